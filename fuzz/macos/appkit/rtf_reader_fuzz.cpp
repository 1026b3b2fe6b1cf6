// The RTF reader of the text views: any bytes give text or a refusal.
#include <cstddef>
#include <cstdint>
#include <string>

#include "macos/AppKitText.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text;
  macos::RtfToText(std::string(reinterpret_cast<const char*>(data), size), &text);
  return 0;
}
