// Parses arbitrary bytes as a JSON document (narrow and wide) and reads every
// part of the result through the value interface. A narrow document is also
// written out with the JSON writer, and the text must read back to the same
// document (numbers compared by value; a non-finite double is written as null;
// member names end at their first NUL).
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/json/json.h"
#include "platform/json/json_writer.h"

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

bool IsNumber(const tavrinjson::value& v) { return v.is_int() || v.is_float(); }

bool Same(const tavrinjson::value& a, const tavrinjson::value& b) {
  if (IsNumber(a)) {
    double x = a.get(0.0);
    if (!std::isfinite(x)) return b.is_null();
    if (a.is_int()) return b.is_int() && b.get(0LL) == a.get(0LL);
    return IsNumber(b) && b.get(0.0) == x;
  }
  if (a.is_bool()) return b.is_bool() && a.get(false) == b.get(false);
  if (a.is_null()) return b.is_null();
  if (a.is_string()) {
    tavrinjson::string x = a.get<char>(""), y = b.get<char>("");
    return b.is_string() && x.length() == y.length() && memcmp(x.u8str(), y.u8str(), x.length()) == 0;
  }
  if (a.is_array() || a.is_object()) {
    if (a.is_array() != b.is_array() || a.is_object() != b.is_object() || a.length() != b.length())
      return false;
    for (uint32_t i = 0; i < a.length(); ++i) {
      if (a.is_object()) {
        tavrinjson::string x = a.key(static_cast<int>(i)).get<char>("");
        tavrinjson::string y = b.key(static_cast<int>(i)).get<char>("");
        if (strcmp(x.u8str(), y.u8str()) != 0) return false;
      }
      if (!Same(a[static_cast<int>(i)], b[static_cast<int>(i)])) return false;
    }
    return true;
  }
  return false;
}

void WriteAndReadBack(const tavrinjson::value& v) {
  if (v.is_undefined()) return;
  for (int pretty = 0; pretty < 2; ++pretty) {
    tavrinjson::writer<char> w;
    w.pretty = pretty != 0;
    if (!tavrinjson::JsonValue2Writer(v, w, static_cast<const char*>(nullptr))) __builtin_trap();
    const std::string& text = w.str().result;
    tavrinjson::value back = tavrinjson::value::from_string<char>(text.data(),
                                                                  static_cast<unsigned>(text.size()));
    if (!Same(v, back)) __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Exactly `size` bytes, without a terminator after them.
  std::vector<char> text(data, data + size);
  if (size > 0) {
    tavrinjson::value v = tavrinjson::value::from_string<char>(text.data(), static_cast<unsigned>(size));
    Walk(v, 0);
    WriteAndReadBack(v);
  }
  std::vector<wchar_t> wide(size);
  for (size_t i = 0; i < size; ++i) wide[i] = static_cast<wchar_t>(data[i]);
  if (size > 0) Walk(tavrinjson::value::from_string<wchar_t>(wide.data(), static_cast<unsigned>(size)), 0);
  return 0;
}
