// Wildcard name masks: '*' matches any run of characters (also none, and
// across '/'), '?' exactly one character, every other character itself. There
// is no escape character and the whole name must match. A null or empty name
// or mask never matches, so even "*" does not match an empty name.
#pragma once

#include <stdint.h>
#include <wchar.h>

// The name ends at its terminator or after `length` characters, whichever
// comes first; (uint64_t)-1 means at the terminator alone. With ICase the
// characters are compared after the C library's lower-case mapping of the
// current locale (narrow bytes of 0x80 and above compare exactly).
template <typename C, bool ICase>
bool TestFileMaskGenericT(const C* name, uint64_t length, const C* mask);

extern template bool TestFileMaskGenericT<char, true>(const char*, uint64_t, const char*);
extern template bool TestFileMaskGenericT<char, false>(const char*, uint64_t, const char*);
extern template bool TestFileMaskGenericT<wchar_t, true>(const wchar_t*, uint64_t, const wchar_t*);
extern template bool TestFileMaskGenericT<wchar_t, false>(const wchar_t*, uint64_t, const wchar_t*);

bool TestFileMaskICaseA(const char* name, uint64_t length, const char* mask);
bool TestFileMaskICaseW(const wchar_t* name, uint64_t length, const wchar_t* mask);
// Case-sensitive forms.
bool TestFileMaskA(const char* name, uint64_t length, const char* mask);
bool TestFileMaskA(const char* name, const char* mask);
// True when name matches any mask of the list, tried in order, separated by
// `separator`; case-sensitive. Name and masks are cut to 1024 characters.
bool TestFileMultiMaskA(const char* name, const char* masks, char separator);
