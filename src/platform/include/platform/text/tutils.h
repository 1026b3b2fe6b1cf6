// Text toolbox of the platform layer: bounded copy, append and print functions
// that never write past the size they are given, allocating copies, searches,
// ASCII case folding and comparison, markup and URL escapes, tokenizers and
// macro expansion, accent folding.
//
// Sizes and counts are in characters of the text kind: `char` (narrow),
// `wchar_t` (wide, UCS-4) or `char16_t` (16-bit, UTF-16LE). Every bounded
// function writes nothing when its size is 0 and always terminates what it
// writes within the size. None of them touches the platform's last error.
//
// Character-set conversions are in platform/tstringutils.h, the wildcard name
// masks in platform/maskutils.h.
#pragma once

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>
#include <wchar.h>

#include <string>

// ---------------------------------------------------------------------------
// Bounded copy and append.
//
// strcat_m: with len the length of dst, nothing happens when len + 1 >= size;
// otherwise as much of src is appended as fits, and the result is terminated.
// strcpy_m: copies src, cut to size - 1 characters, terminated.
// strncpy_m: copies at most min(count, size - 1) characters.
// strncat_m: appends at most count characters (nothing for count 0).
// strcatspec_m: copies src to dst, a position inside the buffer
// [buffer_start, buffer_start + buffer_size), bounded by the buffer's end.
// ---------------------------------------------------------------------------
char* strcpy_m(char* dst, uint64_t size, const char* src);
wchar_t* wcscpy_m(wchar_t* dst, uint64_t size, const wchar_t* src);
char16_t* wcscpy_m(char16_t* dst, uint64_t size, const char16_t* src);
char* strcpymax(char* dst, const char* src, uint64_t size);
wchar_t* wcscpymax(wchar_t* dst, const wchar_t* src, uint64_t size);
// As strcpy_m, but src and dst may overlap.
char* qir_strcpymax(char* dst, const char* src, uint64_t size);

char* strcat_m(char* dst, uint64_t size, const char* src);
wchar_t* wcscat_m(wchar_t* dst, uint64_t size, const wchar_t* src);
char16_t* wcscat_m(char16_t* dst, uint64_t size, const char16_t* src);
char* strcatmax(char* dst, const char* src, uint64_t size);
wchar_t* wcscatmax(wchar_t* dst, const wchar_t* src, uint64_t size);
char* qir_strcatmax(char* dst, const char* src, uint64_t size);

char* strncpy_m(char* dst, uint64_t size, const char* src, uint64_t count);
wchar_t* wcsncpy_m(wchar_t* dst, uint64_t size, const wchar_t* src, uint64_t count);
char* strncat_m(char* dst, uint64_t size, const char* src, uint64_t count);
wchar_t* wcsncat_m(wchar_t* dst, uint64_t size, const wchar_t* src, uint64_t count);

char* strcatspec_m(const char* buffer_start, uint64_t buffer_size, char* dst, const char* src);
wchar_t* wcscatspec_m(const wchar_t* buffer_start, uint64_t buffer_size, wchar_t* dst, const wchar_t* src);

// ---------------------------------------------------------------------------
// Bounded printing. Size 0 writes nothing and gives 0. A cut text (or a
// formatter error) is terminated at size - 1 and gives size - 1; otherwise
// the number of characters written.
// ---------------------------------------------------------------------------
int sprintf_m(char* buf, uint64_t size, const char* format, ...) __attribute__((format(printf, 3, 4)));
int vsprintf_m(char* buf, uint64_t size, const char* format, va_list args)
    __attribute__((format(printf, 3, 0)));
int swprintf_m(wchar_t* buf, uint64_t size, const wchar_t* format, ...);
int vswprintf_m(wchar_t* buf, uint64_t size, const wchar_t* format, va_list args);

// Prints value in hexadecimal ("%lx") for radix 16, else in decimal ("%lu").
// 0 when text was written, 1 when not (size 0).
int _ultoa_s(uint64_t value, char* buf, uint64_t size, int radix);
int _ultow_s(uint64_t value, wchar_t* buf, uint64_t size, int radix);

// Formats into a new heap buffer (release with free); the length, or -1 when
// memory runs out or the format fails. *out is set only on success.
int qir_vasprintf(char** out, const char* format, va_list args) __attribute__((format(printf, 2, 0)));
int qir_asprintf(char** out, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Prints n with "%d" into out; with forms ("one|few|many" printf formats,
// chosen by n: 1, 2 to 4, other) the chosen form is printed over it with n as
// its argument. A form whose conversions are anything but one integer
// conversion (and "%%") is not used, the plain number stays.
void MakeLiteralNumberA(const char* forms, int n, char* out, uint64_t size);

// ---------------------------------------------------------------------------
// Allocating copies (heap memory released with free; NULL when memory runs out).
// strndup, memmem and memrchr are the C library's, which has them with the
// same contracts.
// ---------------------------------------------------------------------------
char* qir_strndup(const char* src, uint64_t n);
char* strcopy(const char* src);
wchar_t* wcscopy(const wchar_t* src);
char* strjoin(const char* a, const char* b);
wchar_t* wcsjoin(const wchar_t* a, const wchar_t* b);
char16_t* wcsdup(const char16_t* src);

// The system's texts are UTF-8 already: these copy up to the first terminator.
std::string ConvertTStringToUTF8(const char* text);
std::string ConvertTStringToUTF8(const std::string& text);
std::string ConvertUTF8ToTString(const char* text);
std::string ConvertUTF8ToTString(const std::string& text);

// 16-bit text helpers.
size_t wcslen(const char16_t* s);
int wcscmp(const char16_t* a, const char16_t* b);

// ---------------------------------------------------------------------------
// Searching. memmem and memrchr are the C library's.
// ---------------------------------------------------------------------------
// First needle lying wholly within the first n characters of hay (the search
// also stops at hay's terminator); hay for an empty needle; NULL when absent.
char* strnstr_m(const char* hay, const char* needle, uint64_t n);
wchar_t* wcsnstr_m(const wchar_t* hay, const wchar_t* needle, uint64_t n);
// Last occurrence; NULL for NULL arguments or an empty needle.
char* strrstr(const char* hay, const char* needle);
wchar_t* wcsrstr(const wchar_t* hay, const wchar_t* needle);
// Last ch within the first n characters, the terminator included (ch 0 finds it).
char* strnrchr(const char* s, uint64_t n, int ch);
wchar_t* wcsnrchr(const wchar_t* s, uint64_t n, wchar_t ch);
// Case-insensitive search within hay_len characters (0: the whole text, also
// for needle_len); NULL for an empty needle.
wchar_t* wcsistr(const wchar_t* hay, const wchar_t* needle, uint64_t hay_len, uint64_t needle_len);
// ASCII-case-insensitive searches; hay for an empty needle.
char* ascii_strcasestr(const char* hay, const char* needle);
char* strcasestr_ascii(const char* hay, const char* needle);
wchar_t* wcscasestr_ascii(const wchar_t* hay, const wchar_t* needle);
// The match starts within the first n characters and lies within them.
char* stricasestr_ascii(const char* hay, const char* needle, uint64_t n);
// The bytes of text (without terminator) in the len bytes of buf.
void* memstr(const void* buf, uint64_t len, const char* text);
void* memstri(const void* buf, uint64_t len, const char* text);

// ---------------------------------------------------------------------------
// ASCII case: only 'A'..'Z' and 'a'..'z' change.
// ---------------------------------------------------------------------------
// Differences of the folded characters as signed 8-bit values.
int ascii_strcasecmp(const char* a, const char* b);
int ascii_strncasecmp(const char* a, const char* b, uint64_t n);
int ascii_wcscasecmp(const wchar_t* a, const wchar_t* b);
int ascii_wcsncasecmp(const wchar_t* a, const wchar_t* b, uint64_t n);
int ascii_wcscasecmp(const char16_t* a, const char16_t* b);
int ascii_wcsncasecmp(const char16_t* a, const char16_t* b, uint64_t n);
// The same with the narrow characters taken as unsigned 8-bit values.
int _stricmp_ascii(const char* a, const char* b);
int _strnicmp_ascii(const char* a, const char* b, uint64_t n);
int _wcsicmp_ascii(const wchar_t* a, const wchar_t* b);
int _wcsnicmp_ascii(const wchar_t* a, const wchar_t* b, uint64_t n);
char ascii_tolower(char c);
char ascii_toupper(char c);
wchar_t ascii_wcstolower(wchar_t c);
wchar_t ascii_wcstoupper(wchar_t c);
char* _strlwr(char* text);
wchar_t* _wcslwr(wchar_t* text);
char* _strupr(char* text);
char* strnlwr_ascii(char* text, uint64_t n);
char* strnupr_ascii(char* text, uint64_t n);
wchar_t* wcsnlwr_ascii(wchar_t* text, uint64_t n);
wchar_t* wcsnupr_ascii(wchar_t* text, uint64_t n);
// Upper-cases the NAME of every %NAME% keyword in place.
char* struprkeywords(char* text);
wchar_t* wcsuprkeywords(wchar_t* text);

// The value of a hexadecimal digit of either case (a code unit of any text
// kind), or -1 for any other character.
inline int qir_hex_digit_value(uint32_t c) {
  if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
  return -1;
}

// ---------------------------------------------------------------------------
// Markup and URL escapes. Outputs always terminated within their size.
// ---------------------------------------------------------------------------
// Escapes for markup; whole pieces only. The length written.
uint64_t MakeTagStringFromUnicode(const wchar_t* src, char* out, uint64_t size);
uint64_t MakeTagStringFromAnsi(const char* src, char* out, uint64_t size);
// Entities and numeric references back to characters (the narrow form keeps
// the low byte of a numeric value). The characters written.
uint64_t MakeUnicodeStringFromTag(const char* src, wchar_t* out, uint64_t count);
uint64_t MakeAnsiStringFromTag(const char* src, char* out, uint64_t size);
// The text without every "<...>".
void RemoveTagA(const char* src, char* out, uint64_t size);
void RemoveTagW(const wchar_t* src, wchar_t* out, uint64_t size);
// The value of name="value" in text; true when it was found and fit whole.
bool GetTagAttribTextA(const char* text, const char* name, char* out, uint64_t size);
bool GetTagAttribTextW(const wchar_t* text, const wchar_t* name, wchar_t* out, uint64_t size);
// The attribute as a number in "%i" notation; *value is 0xFFFFFFFF on failure.
bool GetTagAttribValueA(const char* text, const char* name, uint32_t* value);
bool GetTagAttribValueW(const wchar_t* text, const wchar_t* name, uint32_t* value);
// URL-style escaping: '%XX' for characters up to 255 outside 32..127 and for
// '%', '%uXXXX' above (characters beyond U+FFFF as a surrogate pair). The
// length written.
uint64_t EncodeEscapedStringA(const wchar_t* src, char* out, uint64_t size);
uint64_t EncodeEscapedStringW(const wchar_t* src, wchar_t* out, uint64_t size);
// '%XX' and '%uXXXX' back to characters; a '%' that starts no valid escape
// stays. len (uint64_t)-1: the whole text. The characters written.
uint64_t DecodeEscapedStringA(const char* src, uint64_t len, wchar_t* out, uint64_t count);
uint64_t DecodeEscapedStringW(const wchar_t* src, uint64_t len, wchar_t* out, uint64_t count);
// Two-digit escapes only, into bytes; the Form variant also turns '+' into ' '.
uint64_t DecodeEscapedStringA2A(const char* src, uint64_t len, char* out, uint64_t size);
uint64_t DecodeEscapedStringA2AForm(const char* src, uint64_t len, char* out, uint64_t size);
// Both escape forms written as UTF-8; *count (when given) gets the number of
// escapes decoded. The bytes written.
uint64_t DecodeEscapedStringA2UTF8(const char* src, uint64_t len, char* out, uint64_t size, int* count);

// ---------------------------------------------------------------------------
// Tokens, macros and replacing.
// ---------------------------------------------------------------------------
// Re-entrant tokenizer: text, or NULL to go on from *cursor.
char* strtok_m(char* text, const char* delimiters, char** cursor);
wchar_t* wcstok_m(wchar_t* text, const wchar_t* delimiters, wchar_t** cursor);
void strreplacechr(char* text, char from, char to);
void wcsreplacechr(wchar_t* text, wchar_t from, wchar_t to);
// Replaces every from by to within size characters: the number of
// replacements, or 0 when one did not fit (those made before stay).
int strreplacestr(char* text, uint64_t size, const char* from, const char* to);
int wcsreplacestr(wchar_t* text, uint64_t size, const wchar_t* from, const wchar_t* to);
// Splits text in place into at most count tokens stored through the char**
// arguments; "quoted" tokens lose their quotes. The number of tokens stored.
int ParseSubstrings(char* text, const char* separators, int count, ...);
int ParseSubstringsV(char* text, const char* separators, int count, va_list args);
// 0 when the whole text is a number in base (value cut to 32 bits in *out);
// 1 when it is empty or has characters behind the number.
int _tcsintparse_base(const char* text, int* out, int base);
// Replaces, in place within size characters, every NAME of the definitions
// "NAME=value|..." by its value; false when a value had to be cut (or the
// definitions are NULL).
bool ExpandMacroA(char* text, uint64_t size, const char* definitions);
bool ExpandMacroW(wchar_t* text, uint64_t size, const wchar_t* definitions);
// Copies template to out with every "${...}" token replaced by the value the
// definitions ("${TOKEN}=value|...") give it. When the result does not fit in
// *size characters, *size becomes the size needed and the result is false.
bool ExpandMacroExA(char* out, const char* templ, const char* definitions, uint64_t* size);
bool ExpandMacroExW(wchar_t* out, const wchar_t* templ, const wchar_t* definitions, uint64_t* size);

// ---------------------------------------------------------------------------
// Accented Latin letters.
// ---------------------------------------------------------------------------
void RemoveStringAccents(wchar_t* text);
void ToLowerCase(wchar_t* text);
void ToUpperCase(wchar_t* text);
