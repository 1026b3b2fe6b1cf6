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
wchar_t* wcscatspec_m(const wchar_t* buffer_start, uint64_t buffer_size, wchar_t* dst,
                      const wchar_t* src);

// ---------------------------------------------------------------------------
// Bounded printing. Size 0 writes nothing and gives 0. A cut text (or a
// formatter error) is terminated at size - 1 and gives size - 1; otherwise
// the number of characters written.
// ---------------------------------------------------------------------------
int sprintf_m(char* buf, uint64_t size, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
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
int qir_vasprintf(char** out, const char* format, va_list args)
    __attribute__((format(printf, 2, 0)));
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
