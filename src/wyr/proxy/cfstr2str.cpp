// Text of CoreFoundation strings.

#include "wyr/proxy/cfstr2str.h"

#include <exception>
#include <vector>

bool is_cfstring(CFStringRef text) { return text != nullptr && CFGetTypeID(text) == CFStringGetTypeID(); }

std::string cfstring_to_string(CFStringRef text) {
  if (!is_cfstring(text)) return std::string();
  try {
    if (const char* direct = CFStringGetCStringPtr(text, kCFStringEncodingUTF8)) return std::string(direct);
    // Each UTF-16 unit takes at most three UTF-8 bytes, so the doubling ends.
    CFIndex size = CFStringGetLength(text) + 1;
    for (;;) {
      std::vector<char> buffer(static_cast<size_t>(size));
      if (CFStringGetCString(text, buffer.data(), size, kCFStringEncodingUTF8))
        return std::string(buffer.data());
      if (size > 4 * (CFStringGetLength(text) + 1)) return std::string();  // no UTF-8 form
      size *= 2;
    }
  } catch (const std::exception&) {
    return std::string();
  }
}
