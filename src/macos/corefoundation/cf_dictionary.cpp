// Numbers, booleans, dictionaries, type ids and the direct C-string access
// of strings.

#include <cmath>
#include <cstring>
#include <limits>

#include "cf_object.h"

namespace {

// Keeps numbers as either a 64-bit integer or a double, converts them to the type a caller asks
// for, and holds dictionaries as a plain list of key and value pairs. Lookup and replacement walk
// that list with CFEqual, so their cost grows with the number of entries. CFDictionaryCreate is
// built on CFDictionaryCreateMutable and CFDictionarySetValue. The callback arguments have no
// effect: keys and values are retained on entry and released by the destructor.
const __CFObject* Obj(CFTypeRef p) { return static_cast<const __CFObject*>(p); }

bool IsFloatType(CFNumberType type) {
  return type == kCFNumberFloat32Type || type == kCFNumberFloat64Type || type == kCFNumberFloatType ||
         type == kCFNumberDoubleType;
}

// Size in bytes of an integer type (signed), 0 for an unknown one.
size_t IntegerSize(CFNumberType type) {
  switch (type) {
    case kCFNumberSInt8Type:
    case kCFNumberCharType: return 1;
    case kCFNumberSInt16Type:
    case kCFNumberShortType: return 2;
    case kCFNumberSInt32Type:
    case kCFNumberIntType: return 4;
    case kCFNumberSInt64Type:
    case kCFNumberLongType:
    case kCFNumberLongLongType:
    case kCFNumberCFIndexType: return 8;
    default: return 0;
  }
}

template <typename T>
bool StoreInteger(int64_t v, void* out) {
  // The low bytes are stored even when the value does not fit: 300 as int8_t stores 44 and returns
  // false.
  T t = static_cast<T>(v);
  memcpy(out, &t, sizeof t);
  return v >= std::numeric_limits<T>::min() && v <= std::numeric_limits<T>::max();
}

__CFBoolean* MakeBoolean(bool value) {
  auto* b = new __CFBoolean;
  b->value = value;
  // CFRetain and CFRelease skip an immortal object, so unbalanced calls cannot free the shared
  // booleans.
  b->immortal = true;
  return b;
}

}  // namespace

__CFDictionary::~__CFDictionary() {
  for (auto& e : entries) {
    CFRelease(e.first);
    CFRelease(e.second);
  }
}

namespace macos {

bool NumbersEqual(const __CFNumber* a, const __CFNumber* b) {
  if (a->is_float || b->is_float) {
    // A mixed pair is compared as doubles, so integer 3 equals real 3.0. Two integers skip this,
    // as doubles cannot tell 9007199254740993 from 9007199254740992.
    double x = a->is_float ? a->real : static_cast<double>(a->integer);
    double y = b->is_float ? b->real : static_cast<double>(b->integer);
    return x == y;
  }
  return a->integer == b->integer;
}

}  // namespace macos

// The added 1 keeps 0 free as the answer for null; the functions below must add the same.
CFTypeID CFGetTypeID(CFTypeRef object) { return object ? static_cast<CFTypeID>(Obj(object)->type) + 1 : 0; }
CFTypeID CFStringGetTypeID(void) { return __CFObject::kString + 1; }
CFTypeID CFArrayGetTypeID(void) { return __CFObject::kArray + 1; }
CFTypeID CFDataGetTypeID(void) { return __CFObject::kData + 1; }
CFTypeID CFNumberGetTypeID(void) { return __CFObject::kNumber + 1; }
CFTypeID CFBooleanGetTypeID(void) { return __CFObject::kBoolean + 1; }
CFTypeID CFDictionaryGetTypeID(void) { return __CFObject::kDictionary + 1; }

const char* CFStringGetCStringPtr(CFStringRef text, CFStringEncoding encoding) {
  // Only a string made with a kept UTF-8 form has a pointer to give. It belongs to the string and
  // must not be freed.
  if (!text || !text->has_cstring) return nullptr;
  if (encoding == kCFStringEncodingUTF8) return text->cstring.c_str();
  if (encoding == kCFStringEncodingASCII) {
    for (unsigned char c : text->cstring)
      if (c > 0x7F) return nullptr;
    return text->cstring.c_str();
  }
  return nullptr;
}

CFNumberRef CFNumberCreate(CFAllocatorRef, CFNumberType type, const void* value) {
  return macos::NoThrow<CFNumberRef>(nullptr, [&]() -> CFNumberRef {
    if (!value) return nullptr;
    auto* n = new __CFNumber;
    if (IsFloatType(type)) {
      n->is_float = true;
      if (type == kCFNumberFloat32Type || type == kCFNumberFloatType) {
        float f;
        memcpy(&f, value, sizeof f);
        n->real = f;
      } else {
        memcpy(&n->real, value, sizeof n->real);
      }
      return n;
    }
    switch (IntegerSize(type)) {
      case 1: n->integer = *static_cast<const int8_t*>(value); break;
      case 2: {
        int16_t v;
        memcpy(&v, value, sizeof v);
        n->integer = v;
        break;
      }
      case 4: {
        int32_t v;
        memcpy(&v, value, sizeof v);
        n->integer = v;
        break;
      }
      case 8: memcpy(&n->integer, value, sizeof n->integer); break;
      default: delete n; return nullptr;
    }
    return n;
  });
}

Boolean CFNumberGetValue(CFNumberRef number, CFNumberType type, void* value) {
  if (!number || !value) return false;
  if (IsFloatType(type)) {
    double d = number->is_float ? number->real : static_cast<double>(number->integer);
    if (type == kCFNumberFloat32Type || type == kCFNumberFloatType) {
      float f = static_cast<float>(d);
      memcpy(value, &f, sizeof f);
      // 0.5 survives as a float and gives true; 0.1 does not and gives false with the rounded
      // value stored. NaN is tested by itself because it does not equal itself.
      return static_cast<double>(f) == d || std::isnan(d);
    }
    memcpy(value, &d, sizeof d);
    return number->is_float || static_cast<int64_t>(d) == number->integer;
  }
  int64_t v = number->integer;
  bool exact = true;
  if (number->is_float) {
    double d = number->real;
    // The bounds are -2^63, which fits, and 2^63, which is one too many. The negated form also
    // catches NaN, for which both comparisons fail; it becomes the smallest int64_t. Casting such
    // values directly would be undefined.
    if (!(d >= -9.2233720368547758e18 && d < 9.2233720368547758e18)) {
      v = d > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
      exact = false;
    } else {
      v = static_cast<int64_t>(d);
      exact = static_cast<double>(v) == d;
    }
  }
  switch (IntegerSize(type)) {
    // StoreInteger comes before exact in each case, so the value is written even when the result
    // is false: 2.7 stores 2 and returns false.
    case 1: return StoreInteger<int8_t>(v, value) && exact;
    case 2: return StoreInteger<int16_t>(v, value) && exact;
    case 4: return StoreInteger<int32_t>(v, value) && exact;
    case 8: return StoreInteger<int64_t>(v, value) && exact;
    default: return false;
  }
}

// CFEqual has no case for booleans and compares them by address, so code should use these two
// objects.
const CFBooleanRef kCFBooleanTrue = MakeBoolean(true);
const CFBooleanRef kCFBooleanFalse = MakeBoolean(false);

Boolean CFBooleanGetValue(CFBooleanRef boolean) { return boolean && boolean->value; }

const CFDictionaryKeyCallBacks kCFTypeDictionaryKeyCallBacks = {0};
const CFDictionaryKeyCallBacks kCFCopyStringDictionaryKeyCallBacks = {0};
const CFDictionaryValueCallBacks kCFTypeDictionaryValueCallBacks = {0};

CFMutableDictionaryRef CFDictionaryCreateMutable(CFAllocatorRef, CFIndex capacity,
                                                 const CFDictionaryKeyCallBacks*,
                                                 const CFDictionaryValueCallBacks*) {
  return macos::NoThrow<CFMutableDictionaryRef>(nullptr, [&]() -> CFMutableDictionaryRef {
    if (capacity < 0) return nullptr;
    return new __CFDictionary;
  });
}

void CFDictionarySetValue(CFMutableDictionaryRef dict, const void* key, const void* value) {
  if (!dict || !key || !value) return;
  for (auto& e : dict->entries) {
    if (CFEqual(e.first, key)) {
      // Retained before the old one is released, as both may be the same object with a single
      // reference. The key already stored stays.
      CFRetain(value);
      CFRelease(e.second);
      e.second = value;
      return;
    }
  }
  macos::NoThrow<bool>(false, [&]() {
    // Added before the retains: if the list cannot grow, the exception leaves no reference behind.
    dict->entries.emplace_back(key, value);
    CFRetain(key);
    CFRetain(value);
    return true;
  });
}

CFDictionaryRef CFDictionaryCreate(CFAllocatorRef alloc, const void** keys, const void** values,
                                   CFIndex count, const CFDictionaryKeyCallBacks* keyCallBacks,
                                   const CFDictionaryValueCallBacks* valueCallBacks) {
  if (count < 0 || (count && (!keys || !values))) return nullptr;
  // CFDictionarySetValue would skip a null without notice, so the pairs are checked before
  // anything is built.
  for (CFIndex i = 0; i < count; ++i)
    if (!keys[i] || !values[i]) return nullptr;
  CFMutableDictionaryRef d = CFDictionaryCreateMutable(alloc, count, keyCallBacks, valueCallBacks);
  if (!d) return nullptr;
  // A repeated key keeps its first place and takes the last value: a=1, a=2 gives one entry, 2.
  for (CFIndex i = 0; i < count; ++i) CFDictionarySetValue(d, keys[i], values[i]);
  if (CFDictionaryGetCount(d) == 0 && count != 0) {
    CFRelease(d);
    return nullptr;
  }
  return d;
}

CFIndex CFDictionaryGetCount(CFDictionaryRef dict) {
  return dict ? static_cast<CFIndex>(dict->entries.size()) : 0;
}

const void* CFDictionaryGetValue(CFDictionaryRef dict, const void* key) {
  if (!dict || !key) return nullptr;
  for (const auto& e : dict->entries)
    if (CFEqual(e.first, key)) return e.second;
  return nullptr;
}
