// Text views with the RTF reader, pop-up buttons, print info and print
// operations with the text PDF writer, and the open panel.

#include <errno.h>
#include <stdio.h>

#include <cstring>

#include "macos/AppKitText.h"
#include "macos/dispatch_queue.h"

// Turns RTF into plain text for text views and prints such text, either to a PDF file or as a mere
// record. RtfToText feeds NSTextView::appendRTF. A print operation takes the view's text when it
// runs, and for the save disposition WriteTextPdf wraps it, divides it into pages and writes the
// file. Each run is recorded in the job list, failures included. Sheet style calls deliver their
// completion later, from the main queue.
const char* const NSPrintJobDisposition = "NSJobDisposition";
const char* const NSPrintJobSavingURL = "NSJobSavingURL";
const char* const NSPrintSaveJob = "NSPrintSaveJob";
const char* const NSPrintSpoolJob = "NSPrintSpoolJob";

namespace {

void AppendUtf8(std::string* out, uint32_t cp) {
  if (cp < 0x80) {
    out->push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Windows-1252's characters 0x80 to 0x9F; the rest is Latin-1.
const uint16_t kCp1252High[32] = {0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                  0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD,
                                  0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                  0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178};

// 0x93 takes entry 19 of the table, 0x201C, while 0xE9 stands for itself. Bytes with no character
// give 0xFFFD.
uint32_t FromCp1252(unsigned char c) { return c >= 0x80 && c < 0xA0 ? kCp1252High[c - 0x80] : c; }

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool IsSkippedDestination(const std::string& word) {
  static const char* const kSkipped[] = {"fonttbl",      "colortbl",  "stylesheet",   "info",
                                         "pict",         "header",    "footer",       "listtable",
                                         "xmlnsmanager", "themedata", "latentstyles", "datastore",
                                         "generator"};
  for (const char* s : kSkipped)
    if (word == s) return true;
  return false;
}

struct GroupState {
  bool skip = false;
  int uc = 1;  // characters of fallback after \uN
};

}  // namespace

namespace macos {

// Returns false just for input that does not start with the RTF header, leaving text empty.
// Unbalanced braces and a lone backslash at the end are tolerated, and what was read up to there
// is kept.
bool RtfToText(const std::string& rtf, std::string* text) {
  text->clear();
  if (rtf.compare(0, 5, "{\\rtf") != 0) return false;
  std::vector<GroupState> stack;
  stack.reserve(16);
  GroupState cur;
  int fallback = 0;  // fallback characters still to skip
  const size_t n = rtf.size();
  // Deeply nested groups are read, but only so deep is remembered.
  const size_t kMaxDepth = 1024;
  // Counts the open groups that were not remembered, so that their closing braces do not pop the
  // state of an outer group. At depth 1026 the count is 2, and the next two closing braces only
  // lower it.
  size_t depth_overflow = 0;
  bool group_start = false;
  for (size_t i = 0; i < n;) {
    char c = rtf[i];
    if (c == '{') {
      if (stack.size() < kMaxDepth)
        stack.push_back(cur);
      else
        ++depth_overflow;
      group_start = true;
      ++i;
      continue;
    }
    if (c == '}') {
      if (depth_overflow) {
        --depth_overflow;
      } else if (!stack.empty()) {
        cur = stack.back();
        stack.pop_back();
      }
      group_start = false;
      // Fallback characters do not reach past the end of their group.
      fallback = 0;
      ++i;
      continue;
    }
    // Holds for the first item after an opening brace, the one place where a word or \* can name a
    // destination.
    bool first_in_group = group_start;
    group_start = false;
    // Line breaks in the source are layout, not text; paragraphs come from \par and its like.
    if (c == '\r' || c == '\n') {
      ++i;
      continue;
    }
    if (c != '\\') {
      if (fallback > 0) {
        --fallback;
      } else if (!cur.skip) {
        AppendUtf8(text, FromCp1252(static_cast<unsigned char>(c)));
      }
      ++i;
      continue;
    }
    // A control word or symbol.
    if (i + 1 >= n) break;
    char d = rtf[i + 1];
    if (!((d >= 'a' && d <= 'z') || (d >= 'A' && d <= 'Z'))) {
      i += 2;
      if (d == '*') {
        // \* marks a destination that a reader may ignore if it does not know it. None of them is
        // read here, so the whole group is skipped.
        if (first_in_group) cur.skip = true;
        continue;
      }
      if (d == '\'') {
        // i is already past the quote. In \'e9 the digits give 14 * 16 + 9 = 233, one character.
        // This is handled before the test of cur.skip so that the digits are consumed in skipped
        // groups too, and the pair counts as one fallback character.
        int h1 = i < n ? HexDigit(rtf[i]) : -1;
        int h2 = i + 1 < n ? HexDigit(rtf[i + 1]) : -1;
        if (h1 >= 0 && h2 >= 0) {
          i += 2;
          if (fallback > 0)
            --fallback;
          else if (!cur.skip)
            AppendUtf8(text, FromCp1252(static_cast<unsigned char>(h1 * 16 + h2)));
        }
        continue;
      }
      if (cur.skip) continue;
      if (d == '\\' || d == '{' || d == '}') {
        if (fallback > 0)
          --fallback;
        else
          text->push_back(d);
      } else if (d == '~') {
        AppendUtf8(text, 0xA0);
      } else if (d == '_') {
        text->push_back('-');
      } else if (d == '\n' || d == '\r') {
        text->push_back('\n');
      }
      continue;
    }
    // A word has at most 32 letters; further letters are read as text.
    size_t j = i + 1;
    while (j < n && ((rtf[j] >= 'a' && rtf[j] <= 'z') || (rtf[j] >= 'A' && rtf[j] <= 'Z')) && j - i < 33) ++j;
    std::string word = rtf.substr(i + 1, j - i - 1);
    bool has_param = false;
    long param = 0;
    bool negative = false;
    if (j < n && rtf[j] == '-') {
      negative = true;
      ++j;
    }
    size_t digits = 0;
    while (j < n && rtf[j] >= '0' && rtf[j] <= '9') {
      // Ten digits fit the 64-bit long of macOS. Further digits are consumed but not added, so a
      // long number cannot overflow.
      if (digits < 10) param = param * 10 + (rtf[j] - '0');
      ++digits;
      ++j;
    }
    has_param = digits > 0;
    if (negative) param = -param;
    // One space after a control word ends the word and is not text. A second space would be.
    if (j < n && rtf[j] == ' ') ++j;
    i = j;
    if (first_in_group && IsSkippedDestination(word)) {
      cur.skip = true;
      continue;
    }
    if (word == "uc" && has_param) {
      // The count is held between 0 and 8, so a damaged file cannot make a long stretch of text
      // vanish as fallback.
      cur.uc = param < 0 ? 0 : param > 8 ? 8 : static_cast<int>(param);
      continue;
    }
    if (cur.skip) continue;
    if (word == "u" && has_param) {
      // RTF writes the parameter as a signed 16-bit number, so -3913 means 61623. Zero, surrogates
      // and values out of range become 0xFFFD.
      long cp = param < 0 ? param + 65536 : param;
      if (cp <= 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
      AppendUtf8(text, static_cast<uint32_t>(cp));
      fallback = cur.uc;
      continue;
    }
    fallback = 0;
    if (word == "par" || word == "line" || word == "sect" || word == "page")
      text->push_back('\n');
    else if (word == "tab")
      text->push_back('\t');
    else if (word == "emdash")
      AppendUtf8(text, 0x2014);
    else if (word == "endash")
      AppendUtf8(text, 0x2013);
    else if (word == "lquote")
      AppendUtf8(text, 0x2018);
    else if (word == "rquote")
      AppendUtf8(text, 0x2019);
    else if (word == "ldblquote")
      AppendUtf8(text, 0x201C);
    else if (word == "rdblquote")
      AppendUtf8(text, 0x201D);
    else if (word == "bullet")
      AppendUtf8(text, 0x2022);
  }
  return true;
}

namespace {

// The text in the font's encoding (Windows-1252), one character at a time.
std::string ToWinAnsi(const std::string& utf8) {
  std::string out;
  for (size_t i = 0; i < utf8.size();) {
    unsigned char c = static_cast<unsigned char>(utf8[i]);
    uint32_t cp;
    // The lead byte gives the length of the sequence. A stray continuation byte or an impossible
    // lead byte counts as length 1 and becomes a question mark.
    size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
    if (len == 1) {
      cp = c < 0x80 ? c : '?';
    } else if (i + len > utf8.size()) {
      cp = '?';
      len = 1;
    } else {
      // Keeps the payload bits of the lead byte: the mask is 0x1F for two bytes, 0x0F for three
      // and 0x07 for four.
      cp = c & (0xFF >> (len + 1));
      for (size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    }
    i += len;
    if (cp == '\t') cp = ' ';
    // Other control characters, such as a carriage return, are dropped, as they have no place in a
    // printed line.
    if (cp < 0x20) continue;
    if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) {
      out.push_back(static_cast<char>(cp));
      continue;
    }
    char mapped = '?';
    // Looks the table up backwards: 0x20AC is entry 0 and becomes byte 0x80. 0xFFFD is excluded
    // because it marks the unassigned entries.
    for (int k = 0; k < 32; ++k)
      if (kCp1252High[k] == cp && cp != 0xFFFD) mapped = static_cast<char>(0x80 + k);
    out.push_back(mapped);
  }
  return out;
}

// Each paragraph yields at least one line, so blank lines survive and empty text gives one empty
// line. The width must be above zero, or the inner loop would not advance.
std::vector<std::string> WrapLines(const std::string& text, size_t width) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start <= text.size()) {
    size_t nl = text.find('\n', start);
    // Converting before cutting makes one byte one character, so a cut cannot split a character.
    std::string para = ToWinAnsi(
        text.substr(start, nl == std::string::npos ? std::string::npos : nl - start));
    while (para.size() > width) {
      // Searching from index width lets a line be exactly width long when a space follows it. At
      // width 10, "hello world foo" is cut at 5 into "hello" and "world foo". Without a usable
      // space the word is broken at the width.
      size_t cut = para.rfind(' ', width);
      if (cut == std::string::npos || cut == 0) cut = width;
      lines.push_back(para.substr(0, cut));
      para.erase(0, cut < para.size() && para[cut] == ' ' ? cut + 1 : cut);
    }
    lines.push_back(para);
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  return lines;
}

// Parentheses delimit a PDF string and the backslash escapes, so these three need a backslash in
// front.
std::string Escape(const std::string& line) {
  std::string out;
  for (char c : line) {
    if (c == '(' || c == ')' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

}  // namespace

bool WriteTextPdf(const std::string& path, const std::string& text, double width, double height, double top,
                  double left, double right, double bottom) {
  const double font_size = 10, leading = 12;
  double usable_w = width - left - right, usable_h = height - top - bottom;
  // Margins larger than the page would give a negative area. The minimum leaves room for at least
  // one line on a page, without which the page loop would not advance.
  if (usable_w < 60) usable_w = 60;
  if (usable_h < leading) usable_h = leading;
  // A character is taken as half the font size wide, an estimate since Helvetica is proportional.
  // A page of 612 by 792 with margins of 72 gives 468 / 5 = 93 characters and 648 / 12 = 54 lines.
  size_t chars = static_cast<size_t>(usable_w / (font_size * 0.5));
  size_t per_page = static_cast<size_t>(usable_h / leading);
  std::vector<std::string> lines = WrapLines(text, chars < 10 ? 10 : chars);
  std::vector<std::string> pages;
  for (size_t at = 0; at < lines.size() || pages.empty(); at += per_page) {
    char head[128];
    // TL sets the distance by which the ' operator moves down before it shows each line.
    snprintf(head, sizeof head, "BT /F1 %g Tf %g TL %g %g Td\n", font_size, leading, left,
             height - top - font_size);
    std::string content = head;
    for (size_t k = at; k < lines.size() && k < at + per_page; ++k)
      content += "(" + Escape(lines[k]) + ") '\n";
    content += "ET\n";
    pages.push_back(content);
    if (lines.empty()) break;
  }
  // Objects: 1 catalog, 2 pages, 3 font, then a page and its content each.
  std::vector<std::string> objects;
  std::string kids;
  // Page p is object 4 + 2p and its content 5 + 2p, so two pages are listed as 4 and 6. The
  // objects must be appended in just this order, because their numbers come from their positions.
  for (size_t p = 0; p < pages.size(); ++p) kids += std::to_string(4 + 2 * p) + " 0 R ";
  objects.push_back("<< /Type /Catalog /Pages 2 0 R >>");
  objects.push_back("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages.size()) + " >>");
  objects.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
  char box[96];
  snprintf(box, sizeof box, "[0 0 %g %g]", width, height);
  for (size_t p = 0; p < pages.size(); ++p) {
    objects.push_back(std::string("<< /Type /Page /Parent 2 0 R /MediaBox ") + box +
                      " /Resources << /Font << /F1 3 0 R >> >> /Contents " + std::to_string(5 + 2 * p) +
                      " 0 R >>");
    objects.push_back("<< /Length " + std::to_string(pages[p].size()) + " >>\nstream\n" + pages[p] +
                      "endstream");
  }
  std::string pdf = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
  std::vector<size_t> offsets;
  for (size_t k = 0; k < objects.size(); ++k) {
    // The offset is taken before the object is appended, and counts from the start of the file
    // with the header included.
    offsets.push_back(pdf.size());
    pdf += std::to_string(k + 1) + " 0 obj\n" + objects[k] + "\nendobj\n";
  }
  size_t xref = pdf.size();
  // The table has one entry more than there are objects, for the free entry 0.
  pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (size_t off : offsets) {
    char entry[32];
    // An entry must be exactly 20 bytes, the space before the line feed included, because readers
    // find entries by multiplication.
    snprintf(entry, sizeof entry, "%010zu 00000 n \n", off);
    pdf += entry;
  }
  pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = fwrite(pdf.data(), 1, pdf.size(), f) == pdf.size();
  // fclose may change errno, so the value left by fwrite is kept. A failure is reported with a
  // non-zero errno, EIO if nothing better is known.
  int saved = errno;
  if (fclose(f) != 0) ok = false;
  if (!ok && errno == 0) errno = saved ? saved : EIO;
  return ok;
}

}  // namespace macos

// --- views

bool NSTextView::appendRTF(const std::string& rtf) {
  // The text is parsed into a local first, so RTF that is refused leaves the view unchanged.
  std::string text;
  if (!macos::RtfToText(rtf, &text)) return false;
  appendString(text);
  return true;
}

void NSTextView::appendString(const std::string& text) {
  if (text.empty()) return;
  m_text += text;
  Changed("string");
}

void NSPopUpButton::removeAllItems() {
  m_items.clear();
  Changed("items");
}

void NSPopUpButton::addItemWithTitle(const std::string& title) {
  m_items.push_back(title);
  Changed("items");
}

// --- printing

namespace {

std::vector<PrintJobRecord>& Jobs() {
  static auto* jobs = new std::vector<PrintJobRecord>();
  return *jobs;
}
// Number of coming operations that are to fail. They are recorded but write no file.
int g_failNext = 0;

}  // namespace

namespace macos {
const std::vector<PrintJobRecord>& PrintJobs() { return Jobs(); }
void ClearPrintJobs() { Jobs().clear(); }
void FailNextPrintJobs(int count) { g_failNext = count; }
}  // namespace macos

NSPrintInfo* NSPrintInfo::sharedPrintInfo() {
  static NSPrintInfo* shared = new NSPrintInfo();
  return shared;
}

// The print info is copied, so later changes to the caller's object do not affect this operation.
// The view's text is read at the run, so the view has to live until then.
std::shared_ptr<NSPrintOperation> NSPrintOperation::printOperationWithView(NSTextView* view,
                                                                           const NSPrintInfo* info) {
  if (!view || !info) return nullptr;
  auto op = std::make_shared<NSPrintOperation>();
  op->m_view = view;
  op->m_info = *info;
  return op;
}

bool NSPrintOperation::runOperation() {
  PrintJobRecord job;
  job.viewText = m_view->string();
  job.info = m_info;
  auto& dict = m_info.dictionary();
  auto disposition = dict.find(NSPrintJobDisposition);
  if (disposition != dict.end()) job.disposition = disposition->second;
  auto target = dict.find(NSPrintJobSavingURL);
  if (target != dict.end()) job.target = target->second;
  if (g_failNext > 0) {
    --g_failNext;
    job.success = false;
  } else if (job.disposition == NSPrintSaveJob) {
    std::string path = job.target;
    if (path.compare(0, 7, "file://") == 0) path.erase(0, 7);
    job.success = !path.empty() &&
                  macos::WriteTextPdf(path, job.viewText, m_info.paperSize.width, m_info.paperSize.height,
                                      m_info.topMargin, m_info.leftMargin, m_info.rightMargin,
                                      m_info.bottomMargin);
  } else {
    // Other dispositions send nothing to a printer; the record is the result.
    job.success = true;
  }
  Jobs().push_back(job);
  return job.success;
}

void NSPrintOperation::runOperationModalForWindow(NSWindow*, std::function<void(bool)> completion) {
  // The operation is finished when this call returns; just the completion waits for the main
  // queue.
  bool ok = runOperation();
  if (completion) dispatch_async(dispatch_get_main_queue(), [completion, ok] { completion(ok); });
}

// --- open panel

void NSOpenPanel::beginSheetModalForWindow(NSWindow*, std::function<void(long)> completion) {
  m_completion = std::move(completion);
  // The panel keeps itself alive until respond. It must be owned by a shared_ptr, or
  // shared_from_this throws.
  m_self = shared_from_this();
  if (macos::UiHost* h = macos::GetUiHost()) h->openPanelShown(this);
}

void NSOpenPanel::respond(long response, const std::vector<std::string>& urls) {
  if (m_answered) return;
  m_answered = true;
  m_urls = urls;
  // The first answer counts. Ownership passes from the panel to the queued block, so the panel and
  // its URLs last until the completion has run.
  std::shared_ptr<NSOpenPanel> keep = std::move(m_self);
  auto completion = std::move(m_completion);
  if (completion)
    dispatch_async(dispatch_get_main_queue(), [keep, completion, response] { completion(response); });
}
