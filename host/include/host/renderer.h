// What the host shows: snapshots of the current pane and alert, and the
// three renderers of them (an interactive terminal screen, a plain-text
// transcript, one JSON object per line).
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace host {

// What a progress bar shows besides its text.
struct ProgressSnapshot {
  double min = 0, max = 0, value = 0;
  bool indeterminate = false;
  bool animating = false;
};

struct ViewSnapshot {
  std::string id;
  std::string kind;  // "text", "button", "progress", "image", "view"
  std::string text;  // the value as shown ("value/max" or "indeterminate" for a progress bar)
  bool hidden = false;
  bool enabled = true;
  ProgressSnapshot progress;  // for kind "progress"
};

struct PaneSnapshot {
  int index = 0;  // 1 for the section's first pane entered, counting entries
  std::string title;
  std::vector<ViewSnapshot> views;
  bool next_enabled = false;
  bool previous_enabled = false;
};

struct AlertSnapshot {
  std::string style;  // "warning", "informational", "critical"
  bool sheet = false;
  std::string message;
  std::string informative;
  std::vector<std::string> buttons;
};

class Renderer {
 public:
  virtual ~Renderer() = default;
  virtual void paneEntered(const PaneSnapshot& pane) = 0;
  virtual void viewChanged(const PaneSnapshot& pane, const ViewSnapshot& view,
                           const std::string& property) = 0;
  virtual void buttonsChanged(const PaneSnapshot& pane) = 0;
  virtual void alertShown(const PaneSnapshot& pane, const AlertSnapshot& alert) = 0;
  // button is the index of the answer; by is "auto" or "user".
  virtual void alertAnswered(const PaneSnapshot& pane, const AlertSnapshot& alert, size_t button,
                             const char* by) = 0;
  // Continue or Back pressed ("auto" or "user").
  virtual void pressed(const PaneSnapshot& pane, const std::string& button, const char* by) = 0;
  virtual void finished(int status, const std::string& reason) = 0;
  // Called on every round of the main loop (about every 20 ms), for what
  // moves on its own (a progress bar's animation).
  virtual void tick() {}
};

// out must stay open while the renderer is used.
std::unique_ptr<Renderer> MakeTranscriptRenderer(FILE* out);
std::unique_ptr<Renderer> MakeJsonRenderer(FILE* out);
std::unique_ptr<Renderer> MakeTtyRenderer(FILE* out);

// A progress bar's range, mode and motion: "range 0..100 determinate
// animating" (or "indeterminate", "still").
std::string ProgressText(const ProgressSnapshot& progress);

// The text as a JSON string literal: control characters escaped, bytes that
// are not UTF-8 replaced by U+FFFD, so that every line stays valid JSON.
std::string JsonQuote(const std::string& text);

}  // namespace host
