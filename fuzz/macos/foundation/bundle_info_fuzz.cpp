// A bundle's Info.plist values and locale identifiers of any content.
#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "macos/NSBundle.h"
#include "macos/NSLocale.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  std::string value;
  std::vector<std::string> values;
  macos::PlistString(text, "CFBundleExecutable", &value);
  macos::PlistStringArray(text, "CFBundleLocalizations", &values);
  // The first line as a locale identifier.
  NSLocale locale(text.substr(0, text.find('\n')));
  (void)locale.languageCode().size();
  return 0;
}
