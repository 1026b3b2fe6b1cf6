// The probe bundle: a section of two panes on the plug-in's pane base, for
// the host program's tests. The first pane obtains the package path as the
// intro pane does (at once before 10.15, from the host's announcement from
// 10.15 on), creates the plug-in object and shows what the creation found;
// the second shows that it became the current pane and ends the section.

#include "macos/InstallerPlugins.h"
#include "macos/NSProcessInfo.h"
#include "platform/l10n/getstring.h"
#include "plugin/core/host_distribution_path.h"
#include "plugin/core/tr_installer_pane.h"

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

namespace {

constexpr const char* kPluginName = "VornLiveInstaller_flat";

// Leaves $HOME/probe-exit-handler when the process's exit handlers run.
void MarkExit() {
  const char* home = getenv("HOME");
  if (!home) return;
  std::string path = std::string(home) + "/probe-exit-handler";
  if (FILE* f = fopen(path.c_str(), "w")) {
    fputs("ran\n", f);
    fclose(f);
  }
}

NSTextField* AddField(NSView* content, const std::string& id) {
  auto field = std::make_unique<NSTextField>(id);
  NSTextField* raw = field.get();
  content->addSubview(std::move(field));
  return raw;
}

class ProbeEndPane : public TRInstallerPane {
 public:
  ProbeEndPane() { m_current = AddField(contentView(), "isCurrentPane"); }
  std::string title() override { return "Probe done"; }
  void didEnterPane(InstallerSectionDirection direction) override {
    TRInstallerPane::didEnterPane(direction);
    std::shared_ptr<TRPlugin> p = plugin();
    m_current->setStringValue(p && p->currentPane() == this ? "yes" : "no");
  }

 private:
  NSTextField* m_current;
};

class ProbePane : public TRInstallerPane {
 public:
  explicit ProbePane(ProbeEndPane* end) : m_end(end) {
    NSView* c = contentView();
    for (const char* id :
         {"status", "errorState", "hasError", "localeIdentifier", "rfcLanguageName", "pkgSourceFolder",
          "pkgSourceName", "pluginSourceFolder", "stringTableFolder", "greeting"})
      m_fields.push_back(AddField(c, id));
  }
  std::string title() override { return "Probe"; }

  void willEnterPane(InstallerSectionDirection direction) override {
    TRInstallerPane::willEnterPane(direction);
    if (!plugin()) setNextEnabled(false);
  }

  void didEnterPane(InstallerSectionDirection direction) override {
    TRInstallerPane::didEnterPane(direction);
    if (plugin()) return;
    // No announcement comes when there is no host to ask.
    if (!HostViewDistributionPath::packagePath(this).empty() || !WaitsForHost() ||
        !respondsToHostViewController()) {
      Create();
      return;
    }
    Field("status")->setStringValue("waiting for the package path");
    if (!m_observing) addObserver(this, "packagePath", 0, nullptr);
    m_observing = true;
  }

  void observeValueForKeyPath(const std::string& key, NSObject*, bool prior, void*) override {
    if (key != "packagePath" || prior || plugin()) return;
    Field("status")->setStringValue("package path received");
    Create();
  }

  InstallerPane* nextPane() override { return m_end; }

 private:
  static bool WaitsForHost() {
    NSOperatingSystemVersion v = NSProcessInfo::processInfo()->operatingSystemVersion();
    return v.majorVersion > 10 || (v.majorVersion == 10 && v.minorVersion >= 15);
  }

  NSTextField* Field(const std::string& id) {
    return static_cast<NSTextField*>(contentView()->viewWithIdentifier(id));
  }

  void Create() {
    atexit(MarkExit);
    // A background task that is still busy when the Installer ends: the end
    // must neither wait for it nor be kept from running the exit handlers.
    dispatch_async(dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_LOW, 0), [] {
      for (;;) usleep(10000);
    });
    auto p = std::make_shared<TRPlugin>();
    setPlugin(p);
    m_end->setPlugin(p);
    macos::Bind(Field("hasError"), "stringValue", p.get(), "hasError");
    p->initPluginWithName(kPluginName, this);
    Field("errorState")->setStringValue(std::to_string(p->errorState()));
    std::shared_ptr<TRLocale> l = p->locale();
    Field("localeIdentifier")->setStringValue(l ? l->localeIdentifier() : "(none)");
    Field("rfcLanguageName")->setStringValue(l ? l->rfcLanguageName() : "(none)");
    Field("pkgSourceFolder")->setStringValue(p->pkgSourceFolder());
    Field("pkgSourceName")->setStringValue(p->pkgSourceName());
    Field("pluginSourceFolder")->setStringValue(p->pluginSourceFolder());
    Field("stringTableFolder")->setStringValue(p->stringTableFolder());
    if (!p->stringTableFolder().empty())
      Field("greeting")->setStringValue(getstring("IDUS_MIVRA_PROBE_GREETING|Hello"));
    if (p->errorState() == TRErrorOSTooOld) {
      Field("status")->setStringValue("operating system too old");
      return;  // the sheet's button ends the Installer
    }
    Field("status")->setStringValue(p->hasError() ? "failed" : "ready");
    setNextEnabled(true);
  }

  ProbeEndPane* m_end;
  std::vector<NSTextField*> m_fields;
  bool m_observing = false;
};

}  // namespace

extern "C" __attribute__((visibility("default"))) InstallerSection* InstallerSectionCreate(void) {
  auto* section = new InstallerSection;
  auto end = std::make_unique<ProbeEndPane>();
  auto first = std::make_unique<ProbePane>(end.get());
  section->addPane(std::move(first));
  section->addPane(std::move(end));
  return section;
}
