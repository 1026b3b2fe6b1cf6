// Parses arbitrary bytes as a JSON document (narrow and wide) and reads every
// part of the result through the value interface.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/json.h"

namespace {

void Walk(const tavrinjson::value& v, int depth) {
  (void)v.get(false);
  (void)v.get(0);
  (void)v.get(0LL);
  (void)v.get(0.0);
  tavrinjson::string s = v.get<char>("");
  (void)s.u8str();
  (void)s.wstr();
  if (depth > 600) return;
  uint32_t n = v.length();
  for (uint32_t i = 0; i < n; ++i) {
    tavrinjson::value k = v.key(static_cast<int>(i));
    tavrinjson::string ks = k.get<char>("");
    if (v.is_object()) {
      // Every key must find a member, in both key forms.
      if (v[k].is_undefined()) __builtin_trap();
      const wchar_t* w = ks.wstr();
      if (w != nullptr && v[tavrinjson::value(w)].is_undefined()) __builtin_trap();
    }
    Walk(v[static_cast<int>(i)], depth + 1);
  }
  for (tavrinjson::iterator it = v.begin(); it; ++it) (void)it->is_null();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Exactly `size` bytes, without a terminator after them.
  std::vector<char> text(data, data + size);
  if (size > 0) Walk(tavrinjson::value::from_string<char>(text.data(), static_cast<unsigned>(size)), 0);
  std::vector<wchar_t> wide(size);
  for (size_t i = 0; i < size; ++i) wide[i] = static_cast<wchar_t>(data[i]);
  if (size > 0) Walk(tavrinjson::value::from_string<wchar_t>(wide.data(), static_cast<unsigned>(size)), 0);
  return 0;
}
