// Decodes arbitrary bytes as Base64 (narrow and UTF-16) into buffers of every
// interesting size, and checks that encoding round-trips.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/text/base64.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* text = reinterpret_cast<const char*>(data);
  size_t need = 0;
  decode_base64(text, size, nullptr, 0, &need);
  // Output buffers of exactly the room given, so that a write past it is seen.
  for (size_t room : {need, need > 0 ? need - 1 : 0, size}) {
    std::vector<char> out(room);
    size_t written = 0;
    bool ok = decode_base64(text, size, room ? out.data() : nullptr, room, &written);
    if (ok && written > room) __builtin_trap();
  }
  std::vector<char16_t> wide(size / 2);
  if (!wide.empty()) memcpy(wide.data(), data, wide.size() * 2);
  size_t wneed = 0;
  decode_wbase64(wide.data(), wide.size(), nullptr, 0, &wneed);
  std::vector<char> wout(wneed);
  size_t written = 0;
  if (decode_wbase64(wide.data(), wide.size(), wneed ? wout.data() : nullptr, wneed, &written) &&
      written > wneed)
    __builtin_trap();

  std::vector<char> enc(get_base64_size(size, true));
  size_t n = 0;
  if (!encode_base64(text, size, enc.data(), enc.size(), &n)) __builtin_trap();
  std::vector<char> back(size + 3);
  size_t got = 0;
  if (!decode_base64(enc.data(), n - 1, back.data(), back.size(), &got) || got != size ||
      (size && memcmp(back.data(), data, size) != 0))
    __builtin_trap();
  if (!encode_base64_mime_compliant(text, size, enc.data(), enc.size())) __builtin_trap();
  return 0;
}
