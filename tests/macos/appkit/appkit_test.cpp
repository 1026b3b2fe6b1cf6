// AppKit stand-in: bindings with a null placeholder and dependent keys, the
// host's view of model changes (a progress bar's range, mode and motion
// among them), and alerts answered by the host.
#include <gtest/gtest.h>

#include <vector>

#include "macos/AppKit.h"
#include "macos/dispatch_queue.h"

namespace {

// Publishes "progress" and "progress_max" (nil while unknown), and a derived
// "fraction" that depends on both.
class Work : public NSObject {
 public:
  void setProgress(uint64_t p) {
    // The write sits between the will and did calls, so whoever reads the key on the second call
    // already gets the new value.
    willChangeValueForKey("progress");
    m_progress = p;
    didChangeValueForKey("progress");
  }
  void setMax(uint64_t m) {
    willChangeValueForKey("progress_max");
    m_max = m;
    // Set before the did call as well: while it is false, valueForKey still answers nil for the
    // maximum and the fraction.
    m_known = true;
    didChangeValueForKey("progress_max");
  }
  macos::Value valueForKey(const std::string& key) override {
    if (key == "progress") return m_progress;
    if (key == "progress_max") return m_known ? macos::Value(m_max) : macos::Value();
    // Nil while the maximum is unknown and also when it is 0, which avoids a division by zero. The
    // cast keeps the division out of integers, where 5 / 20 would give 0 instead of 0.25.
    if (key == "fraction")
      return m_known && m_max ? macos::Value(double(m_progress) / m_max) : macos::Value();
    return macos::Value();
  }
  // The setters announce only their own key. This list is what lets a view bound to "fraction"
  // follow a change of either input.
  std::vector<std::string> keyPathsForValuesAffectingValueForKey(const std::string& key) const override {
    if (key == "fraction") return {"progress", "progress_max"};
    return {};
  }

 private:
  uint64_t m_progress = 0;
  uint64_t m_max = 0;
  bool m_known = false;
};

// Keeps the notifications in the order they arrive, so a test can compare the whole sequence. The
// alert pointers are borrowed and hold only as long as the alert itself lives.
class RecordingHost : public macos::UiHost {
 public:
  void viewChanged(NSView* view, const char* property) override {
    changes.push_back(view->identifier() + "." + property);
  }
  void alertShown(NSAlert* alert) override { alerts.push_back(alert); }
  std::vector<std::string> changes;
  std::vector<NSAlert*> alerts;
};

class AppKitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    macos::ResetMainLoop();
    macos::SetUiHost(&host);
  }
  void TearDown() override {
    // The host is a member of the fixture, so it is withdrawn here before it is destroyed.
    macos::SetUiHost(nullptr);
    macos::ResetMainLoop();
  }
  RecordingHost host;
};

TEST_F(AppKitTest, BindingsFollowTheKeyAndShowThePlaceholderWhileNil) {
  Work work;
  NSProgressIndicator bar("bar");
  macos::Bind(&bar, "value", &work, "progress");
  NSBindingOptions indeterminate;
  indeterminate.nullPlaceholder = true;
  macos::Bind(&bar, "indeterminate", &work, "progress_max", indeterminate);
  NSBindingOptions zero;
  zero.nullPlaceholder = 0.0;
  macos::Bind(&bar, "maxValue", &work, "progress_max", zero);
  EXPECT_TRUE(bar.isIndeterminate());
  EXPECT_EQ(bar.maxValue(), 0);

  work.setProgress(5);
  EXPECT_EQ(bar.doubleValue(), 5);
  work.setMax(20);
  EXPECT_EQ(bar.maxValue(), 20);
  // A number bound to a boolean property: non-zero is true.
  EXPECT_TRUE(bar.isIndeterminate());
  // Binding "value" reports nothing, since progress 0 equals the bar's own 0. The placeholders
  // then turn indeterminate on and move the maximum from 100 to 0. setMax(20) adds only the
  // maximum, because 20 counts as true and indeterminate was true already.
  EXPECT_EQ(host.changes, std::vector<std::string>(
                              {"bar.indeterminate", "bar.maxValue", "bar.doubleValue", "bar.maxValue"}));

  // A derived key through its dependent keys.
  NSTextField label("label");
  macos::Bind(&label, "stringValue", &work, "fraction");
  EXPECT_EQ(label.stringValue(), "0.25");
  work.setProgress(10);
  EXPECT_EQ(label.stringValue(), "0.5");

  // Unbound, the view no longer follows.
  macos::Unbind(&bar, "value");
  work.setProgress(15);
  // The bar keeps the 10 it received before the unbinding; the later 15 does not reach it.
  EXPECT_EQ(bar.doubleValue(), 10);
}

TEST_F(AppKitTest, ProgressIndicatorTellsItsRangeModeAndMotionOnce) {
  NSProgressIndicator bar("bar");
  EXPECT_EQ(bar.minValue(), 0);
  EXPECT_EQ(bar.maxValue(), 100);
  EXPECT_FALSE(bar.isIndeterminate());
  EXPECT_FALSE(bar.isAnimating());
  bar.setMinValue(10);
  bar.setMinValue(10);
  bar.setIndeterminate(true);
  bar.startAnimation();
  bar.startAnimation();
  EXPECT_TRUE(bar.isAnimating());
  bar.stopAnimation();
  bar.stopAnimation();
  EXPECT_FALSE(bar.isAnimating());
  // The minimum is bindable as the maximum is.
  bar.setValueForKey("minValue", macos::Value(uint64_t(3)));
  EXPECT_EQ(macos::NumberOf(bar.valueForKey("minValue")), 3);
  // Eight calls give five entries: the repeated minimum, start and stop change nothing and are not
  // reported.
  EXPECT_EQ(host.changes, std::vector<std::string>({"bar.minValue", "bar.indeterminate", "bar.animating",
                                                    "bar.animating", "bar.minValue"}));
}

TEST_F(AppKitTest, SheetAnswerRunsTheCompletionOnceFromTheMainQueue) {
  NSWindow window("Installer");
  std::vector<NSModalResponse> answers;
  {
    auto alert = std::make_shared<NSAlert>();
    alert->setMessageText("Too old");
    alert->addButtonWithTitle("Finish");
    alert->beginSheetModalForWindow(&window, [&](NSModalResponse r) { answers.push_back(r); });
  }  // the sheet keeps its alert
  ASSERT_EQ(host.alerts.size(), 1u);
  NSAlert* shown = host.alerts[0];
  EXPECT_EQ(shown->sheetWindow(), &window);
  EXPECT_EQ(shown->buttons(), std::vector<std::string>({"Finish"}));
  // Answering only queues the completion, so the list stays empty until the main loop takes a
  // turn.
  shown->respond(NSAlertFirstButtonReturn);
  EXPECT_TRUE(answers.empty()) << "the completion runs from the main queue";
  macos::RunMainLoopOnce(0);
  EXPECT_EQ(answers, std::vector<NSModalResponse>({NSAlertFirstButtonReturn}));
}

TEST_F(AppKitTest, ModalAlertWaitsForTheHostAndTerminateStopsTheLoop) {
  NSAlert alert;
  alert.addButtonWithTitle("OK");
  alert.addButtonWithTitle("Cancel");
  // Queued beforehand because runModal blocks this thread. The block runs while the alert waits,
  // when alertShown has already stored it and back() is valid.
  dispatch_async(dispatch_get_main_queue(), [&] { host.alerts.back()->respond(NSAlertSecondButtonReturn); });
  EXPECT_EQ(alert.runModal(), NSAlertSecondButtonReturn);

  NSApplication::sharedApplication()->terminate();
  int status = 0;
  EXPECT_TRUE(macos::MainLoopStopped(&status));
  EXPECT_EQ(status, kApplicationTerminatedStatus);
  NSAlert unanswered;
  // Nobody answers this alert; with the loop stopped, runModal returns the abort response instead
  // of waiting.
  EXPECT_EQ(unanswered.runModal(), NSModalResponseAbort);
}

TEST_F(AppKitTest, ViewsKnowTheirWindowAndButtonsPressOnlyWhenEnabled) {
  NSWindow window;
  NSView content("content");
  auto button = std::make_unique<NSButton>("go");
  // Taken before the move, which hands the button to the content view and leaves the unique_ptr
  // empty.
  NSButton* go = button.get();
  content.addSubview(std::move(button));
  EXPECT_EQ(go->window(), nullptr);
  window.setContentView(&content);
  // The button was added before its parent had a window, yet it finds the window once the parent
  // is installed.
  EXPECT_EQ(go->window(), &window);
  EXPECT_EQ(content.viewWithIdentifier("go"), go);
  int presses = 0;
  go->setAction([&] { ++presses; });
  go->performClick();
  go->setEnabled(false);
  go->performClick();
  EXPECT_EQ(presses, 1);
}

}  // namespace
