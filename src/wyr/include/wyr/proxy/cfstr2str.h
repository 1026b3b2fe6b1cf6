// Text of CoreFoundation string values of the system's dictionaries.
#pragma once

#include <string>

#include "macos/CoreFoundation.h"

// Whether the reference is a non-null string.
bool is_cfstring(CFStringRef text);
// The UTF-8 text of a string ("" for null or a non-string): the string's own
// C-string storage when it offers it, else converted into a buffer of
// length + 1 bytes, doubled after every failed attempt.
std::string cfstring_to_string(CFStringRef text);
