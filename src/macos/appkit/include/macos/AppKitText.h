// The AppKit controls of sheets and documents: panels, text views that take
// RTF (read by a small RTF-to-text reader: groups and control words are
// dropped, the text kept), split views, pop-up buttons, the print info and
// print operation (a save job writes a one-font text PDF at its target),
// and the open panel that the host answers.
//
// Main thread only.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "macos/AppKit.h"

class NSPanel : public NSWindow {
 public:
  using NSWindow::NSWindow;
};

class NSTextView : public NSView {
 public:
  using NSView::NSView;
  const std::string& string() const { return m_text; }
  // Reads rtf as RTF and appends its text at the end of the content; false
  // (nothing appended) when rtf is not RTF.
  bool appendRTF(const std::string& rtf);
  // Appends plain text.
  void appendString(const std::string& text);
  void scrollRangeToVisible() {}
  void setNeedsDisplay() {}

 private:
  std::string m_text;
};

class NSSplitView : public NSView {
 public:
  using NSView::NSView;
};

class NSPopUpButton : public NSButton {
 public:
  using NSButton::NSButton;
  void removeAllItems();
  void addItemWithTitle(const std::string& title);
  const std::vector<std::string>& itemTitles() const { return m_items; }

 private:
  std::vector<std::string> m_items;
};

namespace macos {
// The text of an RTF document: "{\rtf" first; groups, control words and
// the destinations that hold no text (font and colour tables, style sheet,
// document info, pictures, "\*" groups) dropped; "\par" and "\line" as line
// breaks, "\tab" as a tab, "\'hh" as a Windows-1252 character, "\uN" as
// that character (its fallback skipped). False for a document that is not
// RTF. Never fails on any bytes otherwise.
bool RtfToText(const std::string& rtf, std::string* text);
// Writes text as a PDF of pages of paper size with the margins, in one
// standard font; false (errno set) when the file cannot be written.
bool WriteTextPdf(const std::string& path, const std::string& text, double width, double height, double top,
                  double left, double right, double bottom);
}  // namespace macos

extern const char* const NSPrintJobDisposition;
extern const char* const NSPrintJobSavingURL;
extern const char* const NSPrintSaveJob;
extern const char* const NSPrintSpoolJob;

typedef long NSPrintingPaginationMode;
enum : NSPrintingPaginationMode { NSPrintingPaginationModeAutomatic = 0, NSPrintingPaginationModeFit = 1 };

class NSPrintInfo {
 public:
  NSPrintInfo() = default;
  explicit NSPrintInfo(std::map<std::string, std::string> dictionary) : m_dictionary(std::move(dictionary)) {}
  static NSPrintInfo* sharedPrintInfo();
  std::shared_ptr<NSPrintInfo> copy() const { return std::make_shared<NSPrintInfo>(*this); }
  std::map<std::string, std::string>& dictionary() { return m_dictionary; }

  double topMargin = 72, leftMargin = 72, rightMargin = 72, bottomMargin = 72;
  bool verticallyCentered = true, horizontallyCentered = true;
  NSPrintingPaginationMode horizontalPagination = NSPrintingPaginationModeAutomatic;
  NSPrintingPaginationMode verticalPagination = NSPrintingPaginationModeAutomatic;
  NSSize paperSize{612, 792};

 private:
  std::map<std::string, std::string> m_dictionary;
};

// A print job as it was run, for the host and the tests.
struct PrintJobRecord {
  std::string viewText;
  std::string disposition;  // "" for printing, NSPrintSaveJob for saving
  std::string target;
  NSPrintInfo info;
  bool success = false;
};

class NSPrintOperation : public NSObject {
 public:
  // Null without view or info.
  static std::shared_ptr<NSPrintOperation> printOperationWithView(NSTextView* view, const NSPrintInfo* info);
  bool canSpawnSeparateThread = true;
  bool showsPrintPanel = true;
  bool showsProgressPanel = true;
  // Runs the job: a save job writes the view's text as a PDF at the saving
  // URL; a print job is recorded. Its success.
  bool runOperation();
  // As runOperation, with completion(success) from the main queue.
  void runOperationModalForWindow(NSWindow* window, std::function<void(bool)> completion);

 private:
  NSTextView* m_view = nullptr;
  NSPrintInfo m_info;
};

namespace macos {
// The jobs run so far (oldest first) and a way to make the next print job
// fail (the host's and the tests' part of the printer).
const std::vector<PrintJobRecord>& PrintJobs();
void ClearPrintJobs();
void FailNextPrintJobs(int count);
}  // namespace macos

// NSOpenPanel: shown as a sheet, answered by the host (UiHost::openPanelShown
// through respond): 1 with the chosen folder, 0 for Cancel.
class NSOpenPanel : public NSObject, public std::enable_shared_from_this<NSOpenPanel> {
 public:
  static std::shared_ptr<NSOpenPanel> openPanel() { return std::make_shared<NSOpenPanel>(); }
  bool canChooseFiles = true, canChooseDirectories = false, canCreateDirectories = false;
  bool allowsMultipleSelection = false, showsHiddenFiles = false;
  std::string prompt;
  const std::vector<std::string>& URLs() const { return m_urls; }
  void beginSheetModalForWindow(NSWindow* window, std::function<void(long)> completion);
  // The host's answer; once.
  void respond(long response, const std::vector<std::string>& urls);

 private:
  std::vector<std::string> m_urls;
  std::function<void(long)> m_completion;
  std::shared_ptr<NSOpenPanel> m_self;
  bool m_answered = false;
};
