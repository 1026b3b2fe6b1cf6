// Bundle string tables (.strings files) in any encoding.
#include <stddef.h>
#include <stdint.h>

#include <string>

#include "macos/strings_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  macos::StringsTable table;
  std::string error;
  std::string bytes(reinterpret_cast<const char*>(data), size);
  if (macos::ParseStringsFile(bytes, &table, &error)) {
    for (const auto& entry : table) {
      std::string key;
      macos::EncodeUTF8(entry.first, &key);
    }
  } else if (!table.empty() || error.empty()) {
    __builtin_trap();  // a refused file leaves no entries and names its fault
  }
  // Text that decodes as UTF-8 encodes back to the same bytes.
  std::u16string units;
  if (macos::DecodeUTF8(bytes, &units)) {
    std::string back;
    if (!macos::EncodeUTF8(units, &back) || back != bytes) __builtin_trap();
  }
  return 0;
}
