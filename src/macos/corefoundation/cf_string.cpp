// Objects (retain, release, equality) and strings.

#include <string.h>

#include <algorithm>
#include <unordered_map>

#include "cf_object.h"

namespace {

// Counts references for all objects, compares them, and builds and reads strings held as UTF-16
// units. Creation functions check their input, decode it through DecodeFrom or copy units, and end
// in NewString, whose result the caller owns. NoThrow around them turns a failed allocation into a
// null result. String lengths, ranges and indexes count UTF-16 units, so a character above U+FFFF
// counts as two. ConstantString differs: it returns one shared immortal object for each text, kept
// in a table under its own lock.
__CFObject* Obj(CFTypeRef p) { return const_cast<__CFObject*>(static_cast<const __CFObject*>(p)); }

const __CFString* Str(CFStringRef s) { return s; }

bool DecodeFrom(const UInt8* bytes, size_t n, CFStringEncoding encoding, bool external, std::u16string* out) {
  switch (encoding) {
    case kCFStringEncodingUTF8: {
      const char* s = reinterpret_cast<const char*>(bytes);
      // Only external data loses a byte order mark here; n drops with s so the end stays the same.
      if (external && n >= 3 && memcmp(s, "\xEF\xBB\xBF", 3) == 0) s += 3, n -= 3;
      return macos::DecodeUTF8(s, n, out);
    }
    case kCFStringEncodingASCII:
    case kCFStringEncodingISOLatin1:
      out->clear();
      for (size_t i = 0; i < n; ++i) {
        // A byte above 0x7F fails ASCII. In Latin-1 every byte is its own code point, so 0xE9
        // becomes U+00E9 unchanged.
        if (encoding == kCFStringEncodingASCII && bytes[i] > 0x7F) return false;
        out->push_back(bytes[i]);
      }
      return true;
    case kCFStringEncodingUTF16:
    case kCFStringEncodingUTF16BE:
    case kCFStringEncodingUTF16LE: {
      if (n % 2) return false;
      bool big = encoding == kCFStringEncodingUTF16BE;
      size_t start = 0;
      // A mark is looked for only in plain UTF-16. FE FF means high byte first, FF FE low byte
      // first; without one, low byte first is assumed.
      if (encoding == kCFStringEncodingUTF16 && n >= 2) {
        if (bytes[0] == 0xFE && bytes[1] == 0xFF)
          big = true, start = 2;
        else if (bytes[0] == 0xFF && bytes[1] == 0xFE)
          big = false, start = 2;
      }
      out->clear();
      for (size_t i = start; i + 1 < n; i += 2)
        out->push_back(
            static_cast<char16_t>(big ? (bytes[i] << 8 | bytes[i + 1]) : (bytes[i + 1] << 8 | bytes[i])));
      return true;
    }
    default: return false;
  }
}

// Code-unit order of two texts. The common prefix is skipped four units at a
// time: the cached-text lookups compare keys that share long prefixes.
int CompareUnits(const std::u16string& x, const std::u16string& y) {
  const char16_t* a = x.data();
  const char16_t* b = y.data();
  size_t n = std::min(x.size(), y.size()), i = 0;
  for (; i + 4 <= n; i += 4) {
    uint64_t u, v;
    memcpy(&u, a + i, sizeof u);
    memcpy(&v, b + i, sizeof v);
    // The 8-byte values only tell whether four units differ. Their order would follow the
    // machine's byte order, so the loop below finds the first differing unit and compares that.
    if (u != v) break;
  }
  for (; i < n; ++i)
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  return x.size() == y.size() ? 0 : (x.size() < y.size() ? -1 : 1);
}

char16_t FoldAscii(char16_t c) { return (c >= 'A' && c <= 'Z') ? static_cast<char16_t>(c + 32) : c; }

}  // namespace

namespace macos {

__CFString* NewString(std::u16string units) {
  auto* s = new __CFString;
  s->units = std::move(units);
  return s;
}

CFStringRef ConstantString(const char* utf8) {
  return macos::NoThrow<CFStringRef>(nullptr, [&]() -> CFStringRef {
    static std::mutex lock;
    // Never freed, so constant strings stay valid while static objects are torn down at exit.
    static auto* interned = new std::unordered_map<std::string, __CFString*>;
    std::lock_guard<std::mutex> g(lock);
    auto it = interned->find(utf8);
    if (it != interned->end()) return it->second;
    std::u16string units;
    if (!DecodeUTF8(utf8, &units)) units.clear();
    __CFString* s = NewString(std::move(units));
    // The table keeps a bare pointer and hands it out without a retain, so the string must outlive
    // any CFRelease.
    s->immortal = true;
    s->has_cstring = StringHasUTF8(s);
    if (s->has_cstring) s->cstring = utf8;
    (*interned)[utf8] = s;
    return s;
  });
}

std::string StringToUTF8(CFStringRef text) {
  std::string out;
  if (!text || !EncodeUTF8(text->units, &out)) return "";
  return out;
}

bool StringHasUTF8(CFStringRef text) {
  std::string out;
  return text && EncodeUTF8(text->units, &out);
}

std::u16string StringToUTF16(CFStringRef text) { return text ? text->units : std::u16string(); }

}  // namespace macos

CFTypeRef CFRetain(CFTypeRef object) {
  // Relaxed is enough, since the caller already holds a reference and the object cannot go away
  // meanwhile.
  if (object && !Obj(object)->immortal) Obj(object)->refs.fetch_add(1, std::memory_order_relaxed);
  return object;
}

void CFRelease(CFTypeRef object) {
  if (!object) return;
  __CFObject* o = Obj(object);
  if (o->immortal) return;
  // fetch_sub returns the count before the step, so 1 means this was the last reference. The
  // acquire and release order makes writes by other threads visible before the delete.
  if (o->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete o;
}

CFIndex CFGetRetainCount(CFTypeRef object) { return object ? Obj(object)->refs.load() : 0; }

Boolean CFEqual(CFTypeRef a, CFTypeRef b) {
  if (a == b) return true;
  if (!a || !b) return false;
  const __CFObject* x = Obj(a);
  const __CFObject* y = Obj(b);
  if (x->type != y->type) return false;
  switch (x->type) {
    case __CFObject::kString:
      return static_cast<const __CFString*>(x)->units == static_cast<const __CFString*>(y)->units;
    case __CFObject::kURL:
      return static_cast<const __CFURL*>(x)->path == static_cast<const __CFURL*>(y)->path;
    case __CFObject::kArray: {
      const auto& u = static_cast<const __CFArray*>(x)->values;
      const auto& v = static_cast<const __CFArray*>(y)->values;
      if (u.size() != v.size()) return false;
      for (size_t i = 0; i < u.size(); ++i)
        if (!CFEqual(u[i], v[i])) return false;
      return true;
    }
    case __CFObject::kData:
      return static_cast<const __CFData*>(x)->bytes == static_cast<const __CFData*>(y)->bytes;
    case __CFObject::kNumber:
      return macos::NumbersEqual(static_cast<const __CFNumber*>(x), static_cast<const __CFNumber*>(y));
    // Booleans, dictionaries and bundles are equal only when they are the same object, caught at
    // the top.
    default: return false;
  }
}

CFStringRef CFStringCreateWithCString(CFAllocatorRef, const char* text, CFStringEncoding encoding) {
  if (!text) return nullptr;
  // strlen stops at the first zero byte, so UTF-16 text such as 41 00 42 00 would be cut after one
  // byte and must go to CFStringCreateWithBytes.
  return CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(text),
                                 static_cast<CFIndex>(strlen(text)), encoding, false);
}

CFStringRef CFStringCreateWithBytes(CFAllocatorRef, const UInt8* bytes, CFIndex length,
                                    CFStringEncoding encoding, Boolean external) {
  return macos::NoThrow<CFStringRef>(nullptr, [&]() -> CFStringRef {
    if (length < 0 || (!bytes && length)) return nullptr;
    std::u16string units;
    if (!DecodeFrom(bytes, static_cast<size_t>(length), encoding, external, &units)) return nullptr;
    return macos::NewString(std::move(units));
  });
}

CFStringRef CFStringCreateWithCharacters(CFAllocatorRef, const UniChar* chars, CFIndex length) {
  return macos::NoThrow<CFStringRef>(nullptr, [&]() -> CFStringRef {
    // Units are taken as they are, unpaired surrogates included; such a string later fails to
    // encode as UTF-8 in CFStringGetCString.
    if (length < 0 || (!chars && length)) return nullptr;
    return macos::NewString(
        std::u16string(reinterpret_cast<const char16_t*>(chars), static_cast<size_t>(length)));
  });
}

CFStringRef CFStringCreateWithSubstring(CFAllocatorRef, CFStringRef text, CFRange range) {
  return macos::NoThrow<CFStringRef>(nullptr, [&]() -> CFStringRef {
    if (!text || range.location < 0 || range.length < 0 ||
        static_cast<size_t>(range.location + range.length) > text->units.size())
      return nullptr;
    return macos::NewString(
        text->units.substr(static_cast<size_t>(range.location), static_cast<size_t>(range.length)));
  });
}

CFStringRef CFStringCreateCopy(CFAllocatorRef, CFStringRef text) {
  return macos::NoThrow<CFStringRef>(nullptr, [&]() -> CFStringRef {
    // A new object even for a constant string, and without its kept UTF-8 form, so
    // CFStringGetCStringPtr gives null for the copy.
    return text ? macos::NewString(text->units) : nullptr;
  });
}

CFMutableStringRef CFStringCreateMutableCopy(CFAllocatorRef, CFIndex, CFStringRef text) {
  return macos::NoThrow<CFMutableStringRef>(nullptr, [&]() -> CFMutableStringRef {
    return macos::NewString(text ? text->units : std::u16string());
  });
}

CFIndex CFStringGetLength(CFStringRef text) { return text ? static_cast<CFIndex>(text->units.size()) : 0; }

UniChar CFStringGetCharacterAtIndex(CFStringRef text, CFIndex index) {
  if (!text || index < 0 || static_cast<size_t>(index) >= text->units.size()) return 0;
  return text->units[static_cast<size_t>(index)];
}

void CFStringGetCharacters(CFStringRef text, CFRange range, UniChar* buffer) {
  if (!text || !buffer || range.location < 0 || range.length < 0 ||
      static_cast<size_t>(range.location + range.length) > text->units.size())
    return;
  // No terminator is added; the buffer needs room for range.length units.
  memcpy(buffer, text->units.data() + range.location, static_cast<size_t>(range.length) * sizeof(UniChar));
}

// Encodes straight into the caller's buffer: no allocation, so the only
// failures are a buffer too small and a character without a form.
Boolean CFStringGetCString(CFStringRef text, char* buffer, CFIndex size, CFStringEncoding encoding) {
  if (!text || !buffer || size <= 0) return false;
  const std::u16string& in = text->units;
  // One byte is held back for the terminator: size 4 takes "abc" and refuses "abcd". On a false
  // result the buffer may hold part of the text with no terminator.
  size_t cap = static_cast<size_t>(size) - 1, n = 0;
  auto put = [&](uint32_t byte) {
    if (n >= cap) return false;
    buffer[n++] = static_cast<char>(byte);
    return true;
  };
  for (size_t i = 0; i < in.size(); ++i) {
    uint32_t c = in[i];
    if (encoding == kCFStringEncodingASCII || encoding == kCFStringEncodingISOLatin1) {
      if (c > (encoding == kCFStringEncodingASCII ? 0x7Fu : 0xFFu) || !put(c)) return false;
      continue;
    }
    if (encoding != kCFStringEncodingUTF8) return false;
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 >= in.size() || in[i + 1] < 0xDC00 || in[i + 1] > 0xDFFF) return false;
      // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. The ++i takes the second half so that
      // the loop does not meet it alone.
      c = 0x10000 + ((c - 0xD800) << 10) + (in[++i] - 0xDC00);
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      return false;
    }
    bool ok;
    if (c < 0x80) {
      ok = put(c);
    } else if (c < 0x800) {
      // U+00E9 gives C3 A9: 0xC0 | 3, then 0x80 | 0x29.
      ok = put(0xC0 | (c >> 6)) && put(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      ok = put(0xE0 | (c >> 12)) && put(0x80 | ((c >> 6) & 0x3F)) && put(0x80 | (c & 0x3F));
    } else {
      ok = put(0xF0 | (c >> 18)) && put(0x80 | ((c >> 12) & 0x3F)) && put(0x80 | ((c >> 6) & 0x3F)) &&
           put(0x80 | (c & 0x3F));
    }
    if (!ok) return false;
  }
  buffer[n] = '\0';
  return true;
}

CFIndex CFStringGetMaximumSizeForEncoding(CFIndex length, CFStringEncoding encoding) {
  switch (encoding) {
    // The worst case for one unit is three bytes. A surrogate pair takes four bytes for its two
    // units, less than the six counted. The terminator is not included, so CFStringGetCString
    // needs one more.
    case kCFStringEncodingUTF8: return length * 3;
    case kCFStringEncodingUTF16:
    case kCFStringEncodingUTF16BE:
    case kCFStringEncodingUTF16LE: return length * 2;
    default: return length;
  }
}

CFComparisonResult CFStringCompare(CFStringRef a, CFStringRef b, CFOptionFlags options) {
  // Null compares as an empty text, so null and "" are equal.
  static const std::u16string empty;
  const std::u16string& x = Str(a) ? a->units : empty;
  const std::u16string& y = Str(b) ? b->units : empty;
  if (!(options & kCFCompareCaseInsensitive)) {
    int r = CompareUnits(x, y);
    return r < 0 ? kCFCompareLessThan : (r > 0 ? kCFCompareGreaterThan : kCFCompareEqualTo);
  }
  size_t n = std::min(x.size(), y.size());
  for (size_t i = 0; i < n; ++i) {
    // Only A to Z are folded: "ABC" equals "abc", but U+00C9 and U+00E9 stay different.
    char16_t c = FoldAscii(x[i]), d = FoldAscii(y[i]);
    if (c != d) return c < d ? kCFCompareLessThan : kCFCompareGreaterThan;
  }
  if (x.size() == y.size()) return kCFCompareEqualTo;
  return x.size() < y.size() ? kCFCompareLessThan : kCFCompareGreaterThan;
}

CFRange CFStringFind(CFStringRef text, CFStringRef find, CFOptionFlags) {
  // The library search would find an empty text at 0; here it counts as not found.
  if (!text || !find || find->units.empty()) return CFRangeMake(kCFNotFound, 0);
  size_t at = text->units.find(find->units);
  if (at == std::u16string::npos) return CFRangeMake(kCFNotFound, 0);
  return CFRangeMake(static_cast<CFIndex>(at), static_cast<CFIndex>(find->units.size()));
}

void CFStringReplace(CFMutableStringRef text, CFRange range, CFStringRef replacement) {
  macos::NoThrow<bool>(false, [&]() -> bool {
    if (!text || range.location < 0 || range.length < 0 ||
        static_cast<size_t>(range.location + range.length) > text->units.size())
      return true;
    // "abcd" with range 1, 2 and "X" gives "aXd"; length 0 inserts, and a null replacement
    // deletes. The replacement is copied first, so a string can replace part of itself.
    text->units.replace(static_cast<size_t>(range.location), static_cast<size_t>(range.length),
                        replacement ? replacement->units : std::u16string());
    return true;
  });
}

void CFStringAppend(CFMutableStringRef text, CFStringRef appended) {
  macos::NoThrow<bool>(false, [&]() -> bool {
    // If memory runs out the string keeps its old text, and the caller is not told.
    if (text && appended) text->units += appended->units;
    return true;
  });
}

CFStringEncoding CFStringConvertIANACharSetNameToEncoding(CFStringRef name) {
  return macos::NoThrow<CFStringEncoding>(kCFStringEncodingInvalidId, [&]() -> CFStringEncoding {
    std::string n = macos::StringToUTF8(name);
    std::string key;
    // Case, '-' and '_' are ignored, so "ISO_8859-1" and "iso8859-1" both give "iso88591", and
    // "ANSI_X3.4-1968" gives "ansix3.41968" with its dot.
    for (char c : n)
      if (c != '-' && c != '_') key.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c));
    if (key == "utf8") return kCFStringEncodingUTF8;
    if (key == "usascii" || key == "ascii" || key == "ansix3.41968" || key == "646")
      return kCFStringEncodingASCII;
    if (key == "iso88591" || key == "latin1" || key == "l1") return kCFStringEncodingISOLatin1;
    if (key == "utf16") return kCFStringEncodingUTF16;
    if (key == "utf16be") return kCFStringEncodingUTF16BE;
    if (key == "utf16le") return kCFStringEncodingUTF16LE;
    if (key == "macintosh" || key == "macroman") return kCFStringEncodingMacRoman;
    return kCFStringEncodingInvalidId;
  });
}
