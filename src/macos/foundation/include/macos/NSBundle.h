// Bundles as far as this system uses them: the bundle that holds a piece of
// code (found from an address in it), the main bundle, their folders, their
// localizations and their localized strings.
//
// A loadable bundle is a folder <name>.bundle with Contents/MacOS/<program>
// and Contents/Resources; code that lies in no such folder belongs to the
// folder of its file. The main bundle is the program's: the folder that
// macos::SetMainBundlePath names, by default the running program's folder
// (for the host, the Installer's bundle is the host's folder).
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "macos/CoreFoundation.h"
#include "macos/NSObject.h"

class NSBundle : public NSObject {
 public:
  // The bundle of the shared object or program that holds address (a
  // function or object of the class asked for); null when the address lies
  // in no loaded file. Bundles are made once per folder and live as long as
  // the process.
  static NSBundle* bundleForAddress(const void* address);
  // The bundle of the running program (the folder CFBundleGetMainBundle is
  // made from); null when that is no folder.
  static NSBundle* mainBundle();
  // The bundle made from a folder; null when it is no folder.
  static NSBundle* bundleWithPath(const std::string& path);

  const std::string& bundlePath() const { return m_path; }
  // Contents/Resources, or the bundle folder itself when it has none.
  const std::string& resourcePath() const { return m_resources; }
  // The localizations the bundle declares (CFBundleLocalizations of
  // Contents/Info.plist), else the names of its .lproj folders.
  std::vector<std::string> localizations() const;
  // Of those, the one that best serves the user's preferred languages, else
  // the development region "en" when the bundle has it (one entry, or none).
  std::vector<std::string> preferredLocalizations() const;
  // The text of key in the string table `table` ("" for the default,
  // Localizable) of the language chosen for this bundle's resources, as
  // CFBundleCopyLocalizedString finds it. A key the table lacks (or a bundle
  // without the table) gives value, or key itself when value is empty; an
  // empty key gives value.
  std::string localizedStringForKey(const std::string& key, const std::string& value,
                                    const std::string& table) const;

 private:
  explicit NSBundle(const std::string& path);
  std::string m_path;
  std::string m_resources;
  mutable std::mutex m_lock;               // guards m_tables
  mutable CFBundleRef m_tables = nullptr;  // made at the first look-up, kept for good
};

namespace macos {

// Values of an Info.plist text (XML form), as far as bundles are read here:
// the <string> that follows <key>key</key>, and the <string> entries of the
// <array> that follows it. False when the key is missing or the value is not
// of that form; text of any content is only searched, never trusted.
bool PlistString(const std::string& plist, const std::string& key, std::string* out);
bool PlistStringArray(const std::string& plist, const std::string& key, std::vector<std::string>* out);

}  // namespace macos
