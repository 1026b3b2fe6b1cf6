// The Installer's part: the window, the section's panes, Continue and Back,
// alerts, the package-path answer, automatic mode and the watchdog.

#include "host/installer_app.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <chrono>
#include <thread>
#include <vector>

#include "macos/AppKit.h"
#include "macos/AppKitText.h"
#include "macos/CoreFoundation.h"
#include "macos/InstallerPlugins.h"
#include "macos/NSBundle.h"
#include "macos/system_version.h"

namespace host {

namespace {

// A run that the watchdog cannot end in order (the main thread stuck) ends
// this much later at once.
constexpr double kWatchdogGraceSeconds = 5;

std::string ReadSmall(const std::string& path) {
  std::string out;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return out;
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0 && out.size() < 65536) out.append(buf, static_cast<size_t>(n));
  close(fd);
  return out;
}

const char* StyleName(NSAlertStyle s) {
  switch (s) {
    case NSAlertStyleCritical: return "critical";
    case NSAlertStyleInformational: return "informational";
    default: return "warning";
  }
}

class Installer : public macos::UiHost, public InstallerPaneHost {
 public:
  Installer(const Options& o, Renderer* r) : m_options(o), m_renderer(r), m_window("Installer") {}

  int Run(InstallerSection* section) {
    m_section = section;
    NSApplication* app = NSApplication::sharedApplication();
    m_window.setRepresentedFilename(m_options.package);
    m_window.orderFront();
    app->setMainWindow(&m_window);
    app->setKeyWindow(&m_window);
    InstallerPane* first = section->firstPane();
    if (!first) {
      m_renderer->finished(kExitFinished, "the section has no pane");
      return kExitFinished;
    }
    Enter(first, InstallerDirectionForward);
    if (m_afterFirstEntry) m_afterFirstEntry();
    return Loop();
  }

  // --- the screenshot mode: the changer moves the panes, the host shows
  // the pane of each reply and writes the frame into the folder.
  void setAfterFirstEntry(std::function<void()> f) { m_afterFirstEntry = std::move(f); }
  void screenReplied(const std::string& reply, InstallerPane* pane) {
    if (pane && pane != m_current) {
      m_current = pane;
      m_window.setContentView(pane->contentView());
    }
    ++m_snapshots;
    char name[32];
    snprintf(name, sizeof name, "/%03d.txt", m_snapshots);
    std::string text = FrameText(reply);
    if (FILE* f = fopen((m_options.screenshots + name).c_str(), "w")) {
      fwrite(text.data(), 1, text.size(), f);
      fclose(f);
    }
  }

  // The host as a running application: the Installer that terminate()
  // force-terminates from 10.15 on.
  void setOwnApplication(std::shared_ptr<NSRunningApplication> app) { m_ownApplication = std::move(app); }

  // --- UiHost
  void viewChanged(NSView* view, const char* property) override {
    if (!m_current || !InCurrentPane(view)) return;
    PaneSnapshot p = Snapshot();
    m_renderer->viewChanged(p, ViewOf(view), property);
  }
  void applicationTerminated(NSRunningApplication* application) override {
    if (!m_ownApplication || application != m_ownApplication.get()) return;
    // This process is the Installer: it ends, in order.
    fprintf(stderr, "mivra_host: the Installer application (pid %d) was force-terminated\n",
            application->processIdentifier());
    End(kExitTerminated, "the plug-in ended the Installer (force-terminated)");
  }
  void windowChanged(NSWindow* window, const char* property) override {
    if (strcmp(property, "visible") != 0) return;
    if (window == &m_window) {
      // The Installer ends when its window closes.
      if (!window->isVisible()) End(kExitTerminated, "the plug-in ended the Installer");
      return;
    }
    auto it = std::find(m_windows.begin(), m_windows.end(), window);
    if (window->isVisible() && it == m_windows.end()) m_windows.push_back(window);
    if (!window->isVisible() && it != m_windows.end()) m_windows.erase(it);
  }
  void alertShown(NSAlert* alert) override {
    m_alerts.push_back(alert);
    m_renderer->alertShown(Snapshot(), AlertOf(alert));
    if (alert->sheetWindow() == nullptr) TendModalAlert(alert);
  }

  // --- InstallerPaneHost
  // The pane's own move: unlike a press of Continue it goes on also while
  // Continue is disabled.
  void gotoNextPane(InstallerPane* pane) override {
    if (!m_options.screenshots.empty()) return;
    dispatch_async(dispatch_get_main_queue(), [this, pane] {
      if (pane == m_current) Next(true);
    });
  }
  void gotoPreviousPane(InstallerPane* pane) override {
    if (!m_options.screenshots.empty()) return;
    dispatch_async(dispatch_get_main_queue(), [this, pane] {
      if (pane == m_current) Back();
    });
  }
  void buttonsChanged(InstallerPane* pane) override {
    // While a pane is being entered its buttons are part of its entry.
    if (pane == m_current && !m_entering) m_renderer->buttonsChanged(Snapshot());
  }

 private:
  bool InCurrentPane(NSView* view) const {
    for (NSView* v = view; v; v = v->superview())
      if (v == m_current->contentView()) return true;
    return false;
  }

  static ViewSnapshot ViewOf(NSView* v) {
    ViewSnapshot s;
    s.id = v->identifier();
    s.hidden = v->isHidden();
    if (auto* t = dynamic_cast<NSTextField*>(v)) {
      s.kind = "text";
      s.text = t->stringValue();
    } else if (auto* b = dynamic_cast<NSButton*>(v)) {
      s.kind = "button";
      s.text = b->title();
      s.enabled = b->isEnabled();
    } else if (auto* p = dynamic_cast<NSProgressIndicator*>(v)) {
      s.kind = "progress";
      s.progress.min = p->minValue();
      s.progress.max = p->maxValue();
      s.progress.value = p->doubleValue();
      s.progress.indeterminate = p->isIndeterminate();
      s.progress.animating = p->isAnimating();
      char buf[64];
      if (p->isIndeterminate())
        snprintf(buf, sizeof buf, "indeterminate");
      else
        snprintf(buf, sizeof buf, "%.15g/%.15g", p->doubleValue(), p->maxValue());
      s.text = buf;
    } else if (auto* i = dynamic_cast<NSImageView*>(v)) {
      s.kind = "image";
      s.text = i->imageName();
    } else {
      s.kind = "view";
    }
    return s;
  }

  static void Collect(NSView* v, std::vector<ViewSnapshot>* out) {
    for (const auto& sub : v->subviews()) {
      out->push_back(ViewOf(sub.get()));
      Collect(sub.get(), out);
    }
  }

  PaneSnapshot Snapshot() {
    PaneSnapshot p;
    p.index = m_entries;
    if (!m_current) return p;
    p.title = m_current->title();
    if (m_current->contentView()) Collect(m_current->contentView(), &p.views);
    p.next_enabled = m_current->nextEnabled();
    p.previous_enabled = m_current->previousEnabled() && !m_history.empty();
    return p;
  }

  static void FrameViews(NSView* v, int depth, std::string* out) {
    for (const auto& sub : v->subviews()) {
      ViewSnapshot s = ViewOf(sub.get());
      if (auto* t = dynamic_cast<NSTextView*>(sub.get())) {
        s.kind = "textview";
        s.text = t->string();
      } else if (auto* p = dynamic_cast<NSPopUpButton*>(sub.get())) {
        s.kind = "popup";
        s.text.clear();
        for (const std::string& item : p->itemTitles()) s.text += (s.text.empty() ? "" : "|") + item;
      }
      out->append(static_cast<size_t>(depth) * 2, ' ');
      *out += s.kind + " " + s.id + ": " + JsonQuote(s.text);
      if (s.kind == "progress") *out += " " + ProgressText(s.progress);
      if (s.hidden) *out += " hidden";
      if (!s.enabled) *out += " disabled";
      if (CALayer* l = sub->layer()) {
        char b[96];
        snprintf(b, sizeof b, " border %g %s", l->borderWidth, l->borderColor.c_str());
        *out += b;
      }
      *out += "\n";
      FrameViews(sub.get(), depth + 1, out);
    }
  }

  static std::string WindowText(NSWindow* w, const char* what) {
    char head[160];
    const NSRect& f = w->frame();
    snprintf(head, sizeof head, "%s %s frame %g %g %g %g\n", what,
             w->accessibilityIdentifier().empty() ? "-" : w->accessibilityIdentifier().c_str(), f.origin.x,
             f.origin.y, f.size.width, f.size.height);
    std::string out = head;
    if (NSView* c = w->contentView()) {
      if (CALayer* l = c->layer()) {
        char b[96];
        snprintf(b, sizeof b, "  layer border %g %s\n", l->borderWidth, l->borderColor.c_str());
        out += b;
      }
      FrameViews(c, 1, &out);
    }
    return out;
  }

  // The frame as text: the reply, the pane with its views and buttons, a
  // sheet on the window, and the other windows shown.
  std::string FrameText(const std::string& reply) {
    std::string out = "reply: " + JsonQuote(reply) + "\n";
    PaneSnapshot p = Snapshot();
    out += "pane: " + JsonQuote(p.title) + "\n";
    out += std::string("buttons: continue ") + (p.next_enabled ? "on" : "off") + "\n";
    if (m_current && m_current->contentView()) FrameViews(m_current->contentView(), 0, &out);
    for (InstallerPane* pane : {m_current}) {
      NSWindow* w = pane && pane->contentView() ? pane->contentView()->window() : &m_window;
      if (w && w->attachedSheet()) out += WindowText(w->attachedSheet(), "sheet");
    }
    if (NSAlert* a = NSAlert::attachedAlertOfWindow(&m_window)) {
      out += "alert sheet: " + JsonQuote(a->messageText()) + "\n";
      for (const std::string& b : a->buttons()) out += "  button: " + JsonQuote(b) + "\n";
    }
    for (NSWindow* w : m_windows)
      if (w->isVisible() && w != (m_window.attachedSheet())) out += WindowText(w, "window");
    return out;
  }

  static AlertSnapshot AlertOf(NSAlert* a) {
    AlertSnapshot s;
    s.style = StyleName(a->alertStyle());
    s.sheet = a->sheetWindow() != nullptr;
    s.message = a->messageText();
    s.informative = a->informativeText();
    s.buttons = a->buttons();
    return s;
  }

  void Enter(InstallerPane* pane, InstallerSectionDirection direction) {
    m_current = pane;
    m_pressedForEntry = false;
    ++m_entries;
    m_window.setContentView(pane->contentView());
    m_entering = true;
    pane->willEnterPane(direction);
    m_entering = false;
    m_renderer->paneEntered(Snapshot());
    pane->didEnterPane(direction);
  }

  // Continue, or (forced) the pane's own gotoNextPane.
  void Next(bool forced = false) {
    InstallerPane* pane = m_current;
    if (!pane || (!forced && !pane->nextEnabled()) || !pane->shouldExitPane(InstallerDirectionForward))
      return;
    pane->willExitPane(InstallerDirectionForward);
    InstallerPane* next = pane->nextPane();
    pane->didExitPane(InstallerDirectionForward);
    if (!next) {
      macos::StopMainLoop(kExitFinished);
      return;
    }
    m_history.push_back(pane);
    Enter(next, InstallerDirectionForward);
  }

  void Back() {
    InstallerPane* pane = m_current;
    if (!pane || m_history.empty() || !pane->previousEnabled() ||
        !pane->shouldExitPane(InstallerDirectionBackward))
      return;
    pane->willExitPane(InstallerDirectionBackward);
    pane->didExitPane(InstallerDirectionBackward);
    InstallerPane* previous = m_history.back();
    m_history.pop_back();
    Enter(previous, InstallerDirectionBackward);
  }

  NSAlert* PendingAlert() {
    while (!m_alerts.empty() && m_alerts.front()->answered()) m_alerts.erase(m_alerts.begin());
    return m_alerts.empty() ? nullptr : m_alerts.front();
  }

  void Answer(NSAlert* alert, size_t button, const char* by) {
    AlertSnapshot s = AlertOf(alert);
    alert->respond(NSAlertFirstButtonReturn + static_cast<NSModalResponse>(button));
    m_renderer->alertAnswered(Snapshot(), s, button, by);
    // Answered, a modal alert goes when its loop returns: it is not looked at again.
    m_alerts.erase(std::remove(m_alerts.begin(), m_alerts.end(), alert), m_alerts.end());
  }

  // A modal alert turns the main loop itself until it is answered, so the
  // host's own loop stands still meanwhile: its keys, its automatic answer
  // and its watchdog come to the alert from the main queue instead.
  void TendModalAlert(NSAlert* alert) {
    dispatch_after(dispatch_time(DISPATCH_TIME_NOW, 20 * NSEC_PER_MSEC), dispatch_get_main_queue(),
                   [this, alert] {
                     if (std::find(m_alerts.begin(), m_alerts.end(), alert) == m_alerts.end()) return;
                     Serve(true);
                     TendModalAlert(alert);
                   });
  }

  // What the host does on each round of its loop: without --auto it reads
  // Continue, Back and the alert buttons from the input (a terminal or a
  // pipe), with it it makes the automatic move once the round has settled;
  // then the watchdog.
  void Serve(bool settled) {
    if (!m_options.automatic) ReadKeys();
    if (m_options.automatic && settled) Automate();
    if (m_options.watchdog_seconds > 0 && std::chrono::steady_clock::now() - m_start >=
                                              std::chrono::duration<double>(m_options.watchdog_seconds))
      macos::StopMainLoop(kExitWatchdog);
  }

  void Press(bool next, const char* by) {
    m_renderer->pressed(Snapshot(), next ? "Continue" : "Go Back", by);
    if (next)
      Next();
    else
      Back();
  }

  // The summary pane's Store button, when the current pane shows one.
  void PressStore(const char* by) {
    NSView* view = m_current ? m_current->contentView() : nullptr;
    auto* button = view ? dynamic_cast<NSButton*>(view->viewWithIdentifier("infoStoreButton")) : nullptr;
    if (button == nullptr || button->isHidden()) return;
    m_renderer->pressed(Snapshot(), "Store", by);
    button->performClick();
  }

  // Keys of the terminal screen.
  void ReadKeys() {
    struct pollfd p = {STDIN_FILENO, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0 || !(p.revents & POLLIN)) return;
    char keys[16];
    ssize_t n = read(STDIN_FILENO, keys, sizeof keys);
    for (ssize_t i = 0; i < n; ++i) {
      char k = keys[i];
      if (NSAlert* a = PendingAlert()) {
        if (k >= '1' && k <= '9' && static_cast<size_t>(k - '1') < a->buttons().size())
          Answer(a, static_cast<size_t>(k - '1'), "user");
        continue;
      }
      if (k == '\r' || k == '\n')
        Press(true, "user");
      else if (k == 'b')
        Press(false, "user");
      else if (k == 's')
        PressStore("user");
    }
  }

  // Automatic mode acts only when the pane has settled: nothing was waiting
  // on the main queue in the last round.
  void Automate() {
    if (NSAlert* a = PendingAlert()) {
      Answer(a, 0, "auto");
      return;
    }
    if (m_current && m_current->nextEnabled() && !m_pressedForEntry) {
      m_pressedForEntry = true;
      Press(true, "auto");
    }
  }

  int Loop() {
    m_start = std::chrono::steady_clock::now();
    int status = 0;
    while (!macos::MainLoopStopped(&status)) {
      size_t ran = macos::RunMainLoopOnce(20 * NSEC_PER_MSEC);
      if (macos::MainLoopStopped(&status)) break;
      m_renderer->tick();
      Serve(ran == 0);
    }
    std::string reason = status == kExitFinished     ? "the section finished"
                         : status == kExitTerminated ? "the plug-in ended the Installer"
                         : status == kExitWatchdog   ? "watchdog: the run did not end in time"
                                                     : "stopped";
    if (status == m_endStatus && !m_endReason.empty()) reason = m_endReason;
    m_renderer->finished(status, reason);
    return status;
  }

  // Stops the loop with status; the first end is the one told.
  void End(int status, const std::string& reason) {
    if (!macos::MainLoopStopped() && m_endReason.empty()) {
      m_endStatus = status;
      m_endReason = reason;
    }
    macos::StopMainLoop(status);
  }

  const Options& m_options;
  Renderer* m_renderer;
  NSWindow m_window;
  InstallerSection* m_section = nullptr;
  InstallerPane* m_current = nullptr;
  std::vector<InstallerPane*> m_history;
  std::vector<NSAlert*> m_alerts;
  int m_entries = 0;
  bool m_pressedForEntry = false;
  bool m_entering = false;
  std::function<void()> m_afterFirstEntry;
  std::vector<NSWindow*> m_windows;
  int m_snapshots = 0;
  std::chrono::steady_clock::time_point m_start = std::chrono::steady_clock::now();
  std::shared_ptr<NSRunningApplication> m_ownApplication;
  int m_endStatus = 0;
  std::string m_endReason;
};

// The terminal in raw mode while the screen runs; restored at exit.
struct termios g_saved;
bool g_raw = false;

void RestoreTerminal() {
  if (g_raw) tcsetattr(STDIN_FILENO, TCSANOW, &g_saved);
  g_raw = false;
}

void RawTerminal() {
  if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &g_saved) != 0) return;
  struct termios raw = g_saved;
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  raw.c_cc[VMIN] = 0;
  raw.c_cc[VTIME] = 0;
  if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0) {
    g_raw = true;
    atexit(RestoreTerminal);
  }
}

void HandOverPlugin(InstallerSection* section, bool (*set_plugin)(InstallerSection*)) {
  if (set_plugin(section)) return;
  dispatch_after(dispatch_time(DISPATCH_TIME_NOW, 20 * NSEC_PER_MSEC), dispatch_get_main_queue(),
                 [section, set_plugin] { HandOverPlugin(section, set_plugin); });
}

}  // namespace

std::string BundleExecutable(const std::string& bundle) {
  std::string macos_dir = bundle + "/Contents/MacOS";
  std::string name;
  if (macos::PlistString(ReadSmall(bundle + "/Contents/Info.plist"), "CFBundleExecutable", &name)) {
    struct stat st;
    if (!name.empty() && name.find('/') == std::string::npos &&
        stat((macos_dir + "/" + name).c_str(), &st) == 0 && S_ISREG(st.st_mode))
      return macos_dir + "/" + name;
  }
  std::vector<std::string> files;
  if (DIR* d = opendir(macos_dir.c_str())) {
    while (struct dirent* e = readdir(d)) {
      std::string path = macos_dir + "/" + e->d_name;
      struct stat st;
      if (e->d_name[0] != '.' && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) files.push_back(path);
    }
    closedir(d);
  }
  return files.size() == 1 ? files[0] : std::string();
}

int RunInstaller(const Options& o, Renderer* renderer) {
  if (!o.home.empty()) setenv("HOME", o.home.c_str(), 1);
  if (!o.settings_file.empty()) setenv("MIVRA_SETTINGS_FILE", o.settings_file.c_str(), 1);
  macos::SetSimulatedOSVersion(o.os_major, o.os_minor, o.os_patch);
  if (o.languages_given) macos::SetPreferredLanguages(o.languages);

  // From 10.15 on the Installer gives its panes a host view controller.
  std::unique_ptr<macos::DelayedPathHostViewController> controller;
  if (o.host_view_controller && (o.os_major > 10 || (o.os_major == 10 && o.os_minor >= 15))) {
    macos::PathAnswer answer = o.path_answer == "sync"     ? macos::PathAnswer::kAtOnce
                               : o.path_answer == "thread" ? macos::PathAnswer::kOtherThread
                                                           : macos::PathAnswer::kMainQueue;
    controller = std::make_unique<macos::DelayedPathHostViewController>(o.package, o.path_delay_ms, true,
                                                                        answer);
    macos::SetHostViewController(controller.get());
  }

  std::string executable = BundleExecutable(o.bundle);
  if (executable.empty()) {
    fprintf(stderr, "mivra_host: %s: no program in Contents/MacOS\n", o.bundle.c_str());
    return kExitUsage;
  }
  // The bundle stays loaded: its exit handlers run when the process ends.
  void* handle = dlopen(executable.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    fprintf(stderr, "mivra_host: cannot load %s: %s\n", executable.c_str(), dlerror());
    return kExitUsage;
  }
  auto factory = reinterpret_cast<InstallerSectionFactory>(dlsym(handle, kInstallerSectionEntry));
  if (!factory) {
    fprintf(stderr, "mivra_host: %s has no %s\n", executable.c_str(), kInstallerSectionEntry);
    return kExitUsage;
  }

  if (o.watchdog_seconds > 0) {
    // The loop's own watchdog ends the run in order; this one ends a run
    // whose main thread no longer returns to the loop.
    double after = o.watchdog_seconds + kWatchdogGraceSeconds;
    std::thread([after] {
      std::this_thread::sleep_for(std::chrono::duration<double>(after));
      fprintf(stderr, "mivra_host: watchdog: the main thread is stuck; ending at once\n");
      RestoreTerminal();
      _exit(kExitWatchdog);
    }).detach();
  }

  InstallerSection* section = factory();
  if (!section) {
    fprintf(stderr, "mivra_host: the bundle made no section\n");
    return kExitUsage;
  }
  // Section, panes and the Installer object live until the process ends, as
  // the panes hold the plug-in object until then.
  auto* installer = new Installer(o, renderer);
  // The workspace lists this process as the one Installer application.
  auto self = std::make_shared<NSRunningApplication>("com.apple.installer", static_cast<int>(getpid()));
  installer->setOwnApplication(self);
  macos::SetRunningApplications({self});
  macos::SetUiHost(installer);
  macos::SetInstallerPaneHost(installer);
  if (o.renderer == "tty" && !o.automatic) RawTerminal();
  if (!o.screenshots.empty()) {
    using Start = bool (*)(InstallerSection*, void (*)(const char*, InstallerPane*, void*), void (*)(void*),
                           void*);
    using SetPlugin = bool (*)(InstallerSection*);
    auto start = reinterpret_cast<Start>(dlsym(handle, "VornScreenshotsStart"));
    auto set_plugin = reinterpret_cast<SetPlugin>(dlsym(handle, "VornScreenshotsSetPlugin"));
    if (!start || !set_plugin) {
      fprintf(stderr, "mivra_host: %s has no screenshot mode\n", executable.c_str());
      return kExitUsage;
    }
    // Opening the command pipe waits for its writer.
    bool started = start(
        section,
        [](const char* reply, InstallerPane* pane, void* ctx) {
          static_cast<Installer*>(ctx)->screenReplied(reply, pane);
        },
        [](void*) { macos::StopMainLoop(kExitFinished); }, installer);
    if (!started) {
      fprintf(stderr, "mivra_host: the command pipe cannot be used\n");
      return kExitUsage;
    }
    // The first pane makes the plug-in object once the package path is in.
    installer->setAfterFirstEntry([section, set_plugin] { HandOverPlugin(section, set_plugin); });
  }
  return installer->Run(section);
}

}  // namespace host
