// The renderers: transcript, JSON lines and the terminal screen.

#include <chrono>
#include <cmath>
#include <cstdint>

#include "host/renderer.h"

namespace host {

namespace {

// Length of the valid UTF-8 sequence at s[i], 0 when there is none.
size_t Utf8Length(const std::string& s, size_t i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  size_t n;
  uint32_t cp;
  if (c < 0x80) return 1;
  // The lead bytes 0xC0 and 0xC1 are left out because they could only begin overlong forms of
  // ASCII. The mask keeps the payload bits of the lead byte.
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    cp = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    cp = c & 0x07;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text is invalid; this check also keeps the loop below
  // within the string.
  if (i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    unsigned char d = static_cast<unsigned char>(s[i + k]);
    if ((d & 0xC0) != 0x80) return 0;
    // Each continuation byte adds six bits: C3 A9 starts with 3 and becomes 0xE9.
    cp = (cp << 6) | (d & 0x3F);
  }
  // Refuses values that a shorter form could hold, values above the Unicode range and UTF-16
  // surrogates. E0 80 80, for example, has well-formed bytes but decodes to 0.
  if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
    return 0;
  return n;
}

// The text with control characters shown as escapes, for the plain renderers.
std::string Printable(const std::string& s) {
  // JsonQuote returns at least its two quotation marks, so cutting one character from each end
  // works for an empty text as well. Quotation marks and backslashes inside the text come out
  // escaped too.
  std::string q = JsonQuote(s);
  return q.substr(1, q.size() - 2);
}

// A number in its shortest form, whole byte counts in full; in JSON a
// number that is not finite is null.
std::string Number(double v, bool json = false) {
  if (json && !std::isfinite(v)) return "null";
  char buf[64];
  // Fifteen significant digits print 1234567 in full, where plain %g would give 1.23457e+06, and
  // still show 0.1 as 0.1.
  snprintf(buf, sizeof buf, "%.15g", v);
  return buf;
}

// Builds one line such as button ok: "Go" (disabled). The enabled state is given for buttons only,
// and a progress bar gets its range and state but not its current value.
std::string Describe(const ViewSnapshot& v) {
  std::string line = v.kind + " " + v.id + ": \"" + Printable(v.text) + "\"";
  if (v.kind == "progress") line += " (" + ProgressText(v.progress) + ")";
  if (v.kind == "button") line += v.enabled ? " (enabled)" : " (disabled)";
  if (v.hidden) line += " (hidden)";
  return line;
}

// Starts from a std::string so that the + operators join text rather than offset a pointer.
std::string Buttons(const PaneSnapshot& p) {
  return std::string("Go Back ") + (p.previous_enabled ? "enabled" : "disabled") + ", Continue " +
         (p.next_enabled ? "enabled" : "disabled");
}

// Writes events as plain text lines and keeps no copy of the pane: each call is formatted from its
// arguments alone. Texts from the views and alerts go through Printable, so a line break inside
// one cannot split an output line.
class TranscriptRenderer : public Renderer {
 public:
  explicit TranscriptRenderer(FILE* out) : m_out(out) {}
  void paneEntered(const PaneSnapshot& p) override {
    Line("pane " + std::to_string(p.index) + " \"" + Printable(p.title) + "\" entered");
    for (const ViewSnapshot& v : p.views) Line("  " + Describe(v));
    Line("  buttons: " + Buttons(p));
  }
  void viewChanged(const PaneSnapshot&, const ViewSnapshot& v, const std::string& property) override {
    Line("changed " + property + " of " + Describe(v));
  }
  void buttonsChanged(const PaneSnapshot& p) override { Line("buttons: " + Buttons(p)); }
  void alertShown(const PaneSnapshot&, const AlertSnapshot& a) override {
    std::string buttons;
    for (const std::string& b : a.buttons)
      buttons += (buttons.empty() ? "" : ", ") + ("[" + Printable(b) + "]");
    Line(std::string(a.sheet ? "sheet" : "alert") + " (" + a.style + "): \"" + Printable(a.message) + "\"");
    Line("  informative: \"" + Printable(a.informative) + "\"");
    Line("  buttons: " + buttons);
  }
  void alertAnswered(const PaneSnapshot&, const AlertSnapshot& a, size_t button, const char* by) override {
    // An index beyond the alert's buttons prints as "?" instead of reading past the list.
    Line(std::string(by) + " answers [" + (button < a.buttons.size() ? Printable(a.buttons[button]) : "?") +
         "]");
  }
  void pressed(const PaneSnapshot&, const std::string& button, const char* by) override {
    Line(std::string(by) + " presses [" + button + "]");
  }
  void finished(int status, const std::string& reason) override {
    Line("exit " + std::to_string(status) + ": " + reason);
  }

 private:
  // Flushes after each line so that a reader on a pipe sees an event when it happens, not when the
  // buffer fills.
  void Line(const std::string& s) {
    fprintf(m_out, "%s\n", s.c_str());
    fflush(m_out);
  }
  FILE* m_out;
};

// The members of a progress bar's view object, each after a comma; none
// for other views.
std::string JsonProgress(const ViewSnapshot& v) {
  // The result is appended directly behind the last member of a view object, so an empty string
  // leaves that object well formed.
  if (v.kind != "progress") return "";
  const ProgressSnapshot& p = v.progress;
  return ",\"min\":" + Number(p.min, true) + ",\"max\":" + Number(p.max, true) +
         ",\"value\":" + Number(p.value, true) +
         ",\"indeterminate\":" + (p.indeterminate ? "true" : "false") +
         ",\"animating\":" + (p.animating ? "true" : "false");
}

// Returns the members without the enclosing braces, so that paneEntered can put the event name in
// front of them in the same object.
std::string JsonPane(const PaneSnapshot& p) {
  std::string views;
  for (const ViewSnapshot& v : p.views) {
    if (!views.empty()) views += ",";
    views += "{\"id\":" + JsonQuote(v.id) + ",\"kind\":" + JsonQuote(v.kind) +
             ",\"text\":" + JsonQuote(v.text) + ",\"hidden\":" + (v.hidden ? "true" : "false") +
             ",\"enabled\":" + (v.enabled ? "true" : "false") + JsonProgress(v) + "}";
  }
  return "\"pane\":" + std::to_string(p.index) + ",\"title\":" + JsonQuote(p.title) + ",\"views\":[" + views +
         "],\"next\":" + (p.next_enabled ? "true" : "false") +
         ",\"previous\":" + (p.previous_enabled ? "true" : "false");
}

// Writes one JSON object per line. JsonQuote escapes line breaks inside texts, so a reader can
// split the stream at newlines before parsing.
class JsonRenderer : public Renderer {
 public:
  explicit JsonRenderer(FILE* out) : m_out(out) {}
  void paneEntered(const PaneSnapshot& p) override { Line("{\"event\":\"pane\"," + JsonPane(p) + "}"); }
  void viewChanged(const PaneSnapshot& p, const ViewSnapshot& v, const std::string& property) override {
    Line("{\"event\":\"view\",\"pane\":" + std::to_string(p.index) + ",\"id\":" + JsonQuote(v.id) +
         ",\"property\":" + JsonQuote(property) + ",\"text\":" + JsonQuote(v.text) +
         ",\"hidden\":" + (v.hidden ? "true" : "false") + ",\"enabled\":" + (v.enabled ? "true" : "false") +
         JsonProgress(v) + "}");
  }
  void buttonsChanged(const PaneSnapshot& p) override {
    Line("{\"event\":\"buttons\",\"pane\":" + std::to_string(p.index) +
         ",\"next\":" + (p.next_enabled ? "true" : "false") +
         ",\"previous\":" + (p.previous_enabled ? "true" : "false") + "}");
  }
  void alertShown(const PaneSnapshot&, const AlertSnapshot& a) override {
    std::string buttons;
    for (const std::string& b : a.buttons) buttons += (buttons.empty() ? "" : ",") + JsonQuote(b);
    Line("{\"event\":\"alert\",\"sheet\":" + std::string(a.sheet ? "true" : "false") +
         ",\"style\":" + JsonQuote(a.style) + ",\"message\":" + JsonQuote(a.message) +
         ",\"informative\":" + JsonQuote(a.informative) + ",\"buttons\":[" + buttons + "]}");
  }
  void alertAnswered(const PaneSnapshot&, const AlertSnapshot& a, size_t button, const char* by) override {
    // The index is reported as received; if the alert has no such button, the title is empty.
    Line("{\"event\":\"answer\",\"button\":" + std::to_string(button) + ",\"title\":" +
         JsonQuote(button < a.buttons.size() ? a.buttons[button] : "") + ",\"by\":" + JsonQuote(by) + "}");
  }
  void pressed(const PaneSnapshot& p, const std::string& button, const char* by) override {
    Line("{\"event\":\"press\",\"pane\":" + std::to_string(p.index) + ",\"button\":" + JsonQuote(button) +
         ",\"by\":" + JsonQuote(by) + "}");
  }
  void finished(int status, const std::string& reason) override {
    Line("{\"event\":\"exit\",\"status\":" + std::to_string(status) + ",\"reason\":" + JsonQuote(reason) +
         "}");
  }

 private:
  void Line(const std::string& s) {
    fprintf(m_out, "%s\n", s.c_str());
    fflush(m_out);
  }
  FILE* m_out;
};

// A progress bar as a line of the terminal screen: a determinate bar's
// filled part and percentage, with stripes that run along the whole bar
// while it animates, or an indeterminate bar's band, which moves to and fro
// while it animates. phase counts the frames of the animation.
std::string ProgressBar(const ProgressSnapshot& p, unsigned phase) {
  constexpr int kWidth = 30;
  std::string cells(kWidth, ' ');
  std::string tail;
  if (p.indeterminate) {
    constexpr int kBand = 5;
    int travel = kWidth - kBand;
    // The position runs through a cycle of 2 * 25 = 50 frames. Up to 25 it moves right, and beyond
    // that it is mirrored: phase 30 gives 50 - 30 = 20. The band of five cells therefore ends at
    // cell 29 at the latest, inside the bar.
    int at = p.animating ? static_cast<int>(phase % (2 * travel)) : 0;
    if (at > travel) at = 2 * travel - at;
    for (int i = 0; i < kBand; ++i) cells[at + i] = '#';
  } else {
    double span = p.max - p.min;
    // An empty or reversed range counts as no progress, which also avoids a division by zero.
    double fraction = span > 0 ? (p.value - p.min) / span : 0;
    // Written as a negated comparison because every ordered comparison with NaN is false; fraction
    // < 0 would let NaN through to lround.
    if (!(fraction > 0)) fraction = 0;  // also NaN
    if (fraction > 1) fraction = 1;
    int filled = static_cast<int>(std::lround(fraction * kWidth));
    for (int i = 0; i < kWidth; ++i) {
      // Adding kWidth keeps the left side of % positive, and the cast keeps the subtraction
      // signed. From phase 0 to phase 1 the stripes move from cells 2, 6, 10 to cells 3, 7, 11,
      // one cell to the right.
      bool stripe = p.animating && (i + kWidth - static_cast<int>(phase % kWidth)) % 4 == 0;
      cells[i] = i < filled ? (stripe ? '>' : '=') : (stripe ? '.' : ' ');
    }
    tail = " " + std::to_string(static_cast<int>(std::lround(fraction * 100))) + "%";
  }
  return "[" + cells + "]" + tail;
}

// Draws the whole screen anew on every change: the pane's title, its views,
// the alert when one waits, the buttons and the keys; while a progress bar
// animates, again every few ticks, one frame further.
class TtyRenderer : public Renderer {
 public:
  explicit TtyRenderer(FILE* out) : m_out(out) {}
  // Meant to be called repeatedly between events. It draws from the stored pane, and only while a
  // visible progress bar animates; before the first pane there are no views, so nothing happens.
  void tick() override {
    bool moving = false;
    for (const ViewSnapshot& v : m_pane.views)
      moving = moving || (v.kind == "progress" && !v.hidden && v.progress.animating);
    if (!moving) return;
    auto now = std::chrono::steady_clock::now();
    // Draw sets m_lastFrame for every redraw, so a redraw caused by an event also postpones the
    // next animation frame. The steady clock keeps the pace independent of changes to the system
    // time.
    if (now - m_lastFrame < std::chrono::milliseconds(120)) return;
    ++m_phase;
    Draw();
  }
  void paneEntered(const PaneSnapshot& p) override {
    m_pane = p;
    // A new pane starts without an alert, even if the last one was never reported as answered.
    m_alertShown = false;
    Draw();
  }
  void viewChanged(const PaneSnapshot& p, const ViewSnapshot&, const std::string&) override {
    m_pane = p;
    Draw();
  }
  void buttonsChanged(const PaneSnapshot& p) override {
    m_pane = p;
    Draw();
  }
  void alertShown(const PaneSnapshot& p, const AlertSnapshot& a) override {
    m_pane = p;
    m_alert = a;
    m_alertShown = true;
    Draw();
  }
  void alertAnswered(const PaneSnapshot& p, const AlertSnapshot&, size_t, const char*) override {
    m_pane = p;
    m_alertShown = false;
    Draw();
  }
  // A press draws nothing by itself; the screen changes with the pane, view or button events.
  void pressed(const PaneSnapshot&, const std::string&, const char*) override {}
  void finished(int status, const std::string& reason) override {
    // Goes below the last frame without clearing it, so the final state stays readable.
    fprintf(m_out, "\r\n  Installer ended (%d): %s\r\n", status, reason.c_str());
    fflush(m_out);
  }

 private:
  // Erases the rest of the line behind the text. The explicit carriage return brings the cursor
  // back to the first column even if the terminal does not translate newlines.
  void Put(const std::string& s) { fprintf(m_out, "%s\x1b[K\r\n", s.c_str()); }
  void Draw() {
    m_lastFrame = std::chrono::steady_clock::now();
    // Moves the cursor to the top left corner and clears the screen, so nothing of a longer
    // earlier frame remains.
    fprintf(m_out, "\x1b[H\x1b[2J");
    Put("== Installer ==  " + Printable(m_pane.title));
    Put("");
    for (const ViewSnapshot& v : m_pane.views) {
      if (v.hidden) continue;
      if (v.kind == "progress") {
        Put("  " + v.id + ": " + ProgressBar(v.progress, m_phase));
        continue;
      }
      Put("  " + v.id + ": " + Printable(v.text) + (v.kind == "button" && !v.enabled ? " (disabled)" : ""));
    }
    Put("");
    if (m_alertShown) {
      Put("  +-- " + std::string(m_alert.sheet ? "sheet" : "alert") + " (" + m_alert.style + ") --");
      Put("  | " + Printable(m_alert.message));
      if (!m_alert.informative.empty()) Put("  | " + Printable(m_alert.informative));
      // Numbers start at 1 to match the keys named in the last line of the screen.
      for (size_t i = 0; i < m_alert.buttons.size(); ++i)
        Put("  | " + std::to_string(i + 1) + ") " + Printable(m_alert.buttons[i]));
      Put("  +--");
      Put("");
    }
    // Square brackets mark a button that can be pressed, round ones a disabled button.
    Put(std::string("  ") + (m_pane.previous_enabled ? "[ Go Back ]" : "( Go Back )") + "   " +
        (m_pane.next_enabled ? "[ Continue ]" : "( Continue )"));
    Put("  keys: Enter Continue, b Go Back, 1-9 an alert's button, Ctrl-C quit");
    // One flush for the whole frame, after the last line, reduces the chance of a half-drawn
    // screen.
    fflush(m_out);
  }

  // Borrowed: the renderer writes and flushes but does not close the stream.
  FILE* m_out;
  // A copy of the latest snapshot, replaced by the events that change the screen, so that tick can
  // redraw without being handed one.
  PaneSnapshot m_pane;
  AlertSnapshot m_alert;
  // Decides whether m_alert is drawn; after an answer the old alert stays stored but is ignored.
  bool m_alertShown = false;
  unsigned m_phase = 0;
  std::chrono::steady_clock::time_point m_lastFrame;
};

}  // namespace

// Gives, for example, "range 0..100 determinate still". Number is used in its text form here, so a
// limit that is not finite is printed as such rather than as null.
std::string ProgressText(const ProgressSnapshot& p) {
  return "range " + Number(p.min) + ".." + Number(p.max) +
         (p.indeterminate ? " indeterminate" : " determinate") + (p.animating ? " animating" : " still");
}

// Returns the text as a JSON string literal, quotation marks included. Valid multi-byte characters
// are copied unchanged and bad bytes replaced, so the result is valid UTF-8 whatever the input
// holds.
std::string JsonQuote(const std::string& text) {
  static const char* const hex = "0123456789abcdef";
  std::string out = "\"";
  for (size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    size_t n = Utf8Length(text, i);
    if (n == 0) {
      out += "\\ufffd";
      ++i;
      continue;
    }
    if (n > 1) {
      out.append(text, i, n);
    } else if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c < 0x20 || c == 0x7F) {
      out += "\\u00";
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
    i += n;
  }
  return out + "\"";
}

// The caller owns the renderer returned here, but the stream stays the caller's own and must
// remain open as long as the renderer is used. The same holds for the two functions below.
std::unique_ptr<Renderer> MakeTranscriptRenderer(FILE* out) {
  return std::make_unique<TranscriptRenderer>(out);
}
std::unique_ptr<Renderer> MakeJsonRenderer(FILE* out) { return std::make_unique<JsonRenderer>(out); }
std::unique_ptr<Renderer> MakeTtyRenderer(FILE* out) { return std::make_unique<TtyRenderer>(out); }

}  // namespace host
