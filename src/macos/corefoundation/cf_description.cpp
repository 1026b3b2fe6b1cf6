// The text "%@" prints for an object.

#include <string>

#include "cf_object.h"

namespace {

// Builds the text for an object by its type: CFCopyDescription calls Describe, which goes into
// nested arrays by calling itself, and Units turns UTF-8 paths into UTF-16.
std::u16string Units(const std::string& ascii_or_utf8) {
  std::u16string out;
  if (!macos::DecodeUTF8(ascii_or_utf8.data(), ascii_or_utf8.size(), &out)) {
    out.clear();  // a path that is not UTF-8: its bytes one by one, as Latin-1
    for (unsigned char c : ascii_or_utf8) out.push_back(c);
  }
  return out;
}

std::u16string Describe(const __CFObject* object, int depth) {
  switch (object->type) {
    case __CFObject::kString: return static_cast<const __CFString*>(object)->units;
    case __CFObject::kURL: return Units("file://" + static_cast<const __CFURL*>(object)->path);
    case __CFObject::kBundle: return Units("CFBundle <" + static_cast<const __CFBundle*>(object)->root + ">");
    case __CFObject::kArray: {
      const auto* array = static_cast<const __CFArray*>(object);
      // Four spaces for each level. An array of "a" and "b" at depth 0 prints "(", then "a," and
      // "b" indented on lines of their own, then ")"; an empty one prints "()".
      const std::u16string indent(static_cast<size_t>(depth) * 4, u' ');
      std::u16string out = u"(";
      for (size_t i = 0; i < array->values.size(); ++i) {
        out += u"\n" + indent + u"    ";
        const auto* v = static_cast<const __CFObject*>(array->values[i]);
        out += v ? Describe(v, depth + 1) : u"(null)";
        if (i + 1 < array->values.size()) out += u",";
      }
      if (!array->values.empty()) out += u"\n" + indent;
      out += u")";
      return out;
    }
  }
  // Types without a case above, such as numbers and dictionaries, give an empty text rather than
  // null.
  return u"";
}

}  // namespace

CFStringRef CFCopyDescription(CFTypeRef object) {
  if (!object) return nullptr;
  return macos::NoThrow<CFStringRef>(nullptr, [&]() -> CFStringRef {
    return macos::NewString(Describe(static_cast<const __CFObject*>(object), 0));
  });
}
