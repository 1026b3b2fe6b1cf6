// Conversion of arbitrary input text: UTF-8 and the locale's charset to wide
// and 16-bit text and back, with output buffers of every small size. Checks
// that nothing is written past a buffer and that every result is terminated.
#include <locale.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "platform/text/tstringutils.h"
#include "platform/text/tutils.h"

namespace {

template <typename C>
struct Guarded {
  explicit Guarded(size_t n) : size(n), mem(n + 4, static_cast<C>(0x5A5A)) {}
  void Check() const {
    for (size_t i = size; i < mem.size(); ++i)
      if (mem[i] != static_cast<C>(0x5A5A)) abort();
    if (size) {
      bool terminated = false;
      for (size_t i = 0; i < size; ++i) terminated |= mem[i] == 0;
      if (!terminated) abort();
    }
  }
  size_t size;
  std::vector<C> mem;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setlocale(LC_ALL, "C.UTF-8");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 2048) return 0;
  size_t cap = data[0] % 40;
  std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  text = text.substr(0, text.find('\0'));
  const char* s = text.c_str();

  uint64_t need = MakeUnicodeStringFromUTF8(s, nullptr, 0);
  Guarded<wchar_t> w(cap);
  uint64_t got = MakeUnicodeStringFromUTF8(s, w.mem.data(), cap);
  w.Check();
  if (cap > 0 && got > need) abort();

  Guarded<char16_t> u(cap);
  MakeUnicodeStringFromAnsi(s, u.mem.data(), cap);
  u.Check();

  Guarded<char> back(cap);
  MakeAnsiStringFromUnicode(u.mem.data(), back.mem.data(), cap);
  back.Check();

  Guarded<wchar_t> mw(cap);
  int64_t r = MakeUnicodeStringFromAnsi(s, mw.mem.data(), cap);
  mw.Check();
  if (cap > 0 && r > static_cast<int64_t>(cap)) abort();

  if (cap > 0 && got > 0) {
    // A fully converted text encodes back within the size it reports.
    uint64_t bytes = MakeUTF8StringFromUnicode(w.mem.data(), nullptr, 0);
    std::vector<char> enc(bytes);
    if (MakeUTF8StringFromUnicode(w.mem.data(), enc.data(), bytes) != bytes) abort();
  }

  // Walking the text character by character never leaves it.
  for (const char* p = s; *p;) {
    uint64_t len = 0;
    DecodeUTF8Char(p, &len);
    if (len == 0 || len > strlen(p)) abort();
    p += len;
  }
  IsValidUTF8String(s);
  Guarded<char> seven(cap);
  str27bit(s, seven.mem.data(), cap);
  seven.Check();

  // Markup and URL decoders over the same text.
  Guarded<wchar_t> tag(cap);
  MakeUnicodeStringFromTag(s, tag.mem.data(), cap);
  tag.Check();
  Guarded<wchar_t> esc(cap);
  DecodeEscapedStringA(s, data[0] % 7 == 0 ? static_cast<uint64_t>(-1) : data[0] % 13, esc.mem.data(), cap);
  esc.Check();
  Guarded<char> utf8(cap);
  int count = 0;
  DecodeEscapedStringA2UTF8(s, static_cast<uint64_t>(-1), utf8.mem.data(), cap, &count);
  utf8.Check();
  Guarded<char> plain(cap);
  RemoveTagA(s, plain.mem.data(), cap);
  plain.Check();
  Guarded<char> attr(cap);
  GetTagAttribTextA(s, "a", attr.mem.data(), cap);
  attr.Check();
  Guarded<char> macro(cap);
  uint64_t msize = cap;
  ExpandMacroExA(macro.mem.data(), s, "${a}=xyz|${b}=", &msize);
  macro.Check();
  return 0;
}
