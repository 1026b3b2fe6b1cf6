// Foundation's string formatting: the printf conversions plus "%@", which
// prints an object's description (CFCopyDescription; "(null)" for nil).
//
// A "%@" argument is any object seen as a CoreFoundation object pointer: a
// string object, a CoreFoundation string, array, URL or bundle. Positional
// arguments ("%1$d") and conversions outside printf's and "%@" end the
// formatting: the rest of the format is written as it stands and no further
// argument is read. "%n" reads its pointer and stores nothing.
#pragma once

#include <stdarg.h>

#include <string>

#include "macos/Foundation.h"

namespace macos {

// Formats UTF-8 `format` with `args` into `out` (UTF-8); false only when out
// of memory (out is then unspecified).
bool FormatUTF8(const char* format, va_list args, std::string* out);

// A new string formatted from `format` (owned by the caller, release()); null
// for a null format, when out of memory, or when the result is not UTF-8.
NSString* StringWithFormat(const NSString* format, ...);
NSString* StringWithFormatV(const NSString* format, va_list args);

}  // namespace macos
