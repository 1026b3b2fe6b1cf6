// Character-set conversion between the locale's multibyte text, UTF-8, wide
// text (wchar_t, UCS-4) and 16-bit text (char16_t, UTF-16LE), UTF-8 helpers,
// 7-bit transliteration and the process-wide C-locale object.
//
// Outside input never stops the process here: invalid text is refused or
// skipped as each function says. Only a converter that cannot be opened
// (a fault of the system, not of the text) ends in an assertion.
#pragma once

#include <locale.h>
#include <stddef.h>
#include <stdint.h>
#include <wchar.h>

// Locale multibyte text to wide text (the C library, current C locale).
// Without a buffer or with max 0: the characters needed without terminator,
// -1 when src is invalid. Otherwise at most max characters are stored: an
// invalid src empties out and gives -1; when exactly max characters were
// produced, out[max - 1] becomes the terminator and max is returned; else the
// count without terminator.
int64_t MakeUnicodeStringFromAnsi(const char* src, wchar_t* out, uint64_t max);
// Wide text to the locale's multibyte text, the same conventions. A text cut
// at max - 1 bytes is cut before the first character that does not fit.
int64_t MakeAnsiStringFromUnicode(const wchar_t* src, char* out, uint64_t max);

// Locale text to UTF-16LE into at most count - 1 units, always terminated;
// invalid bytes are skipped. The number of units written.
int64_t MakeUnicodeStringFromAnsi(const char* src, char16_t* out, uint64_t count);
// UTF-16LE to the locale's charset into at most size - 1 bytes, terminated;
// unconvertible units are skipped. The number of bytes written.
int64_t MakeAnsiStringFromUnicode(const char16_t* src, char* out, uint64_t size);

// UTF-8 to wide text. Null src: 0. Without a buffer or with count 0: the
// number of code points plus 1. Otherwise at most count - 1 characters: the
// characters written plus 1, or 0 (the converted part terminated) when src is
// invalid or out is too small.
uint64_t MakeUnicodeStringFromUTF8(const char* src, wchar_t* out, uint64_t count);
// Wide text to UTF-8. Size 0 (or no buffer): the bytes needed including the
// terminator. Otherwise at most size - 1 bytes: the bytes written plus 1, or 0
// (out terminated before the character that did not fit).
uint64_t MakeUTF8StringFromUnicode(const wchar_t* src, char* out, uint64_t size);
// One character in the six-byte UTF-8 scheme for 31-bit values (the sign bit
// ignored); the bytes written, 0 (nothing written) when they do not fit.
uint64_t EncodeWideCharToUTF8(wchar_t c, char* out, uint64_t room);
int UTF8Len(wchar_t c);
uint64_t GetUTF8LenW(const wchar_t* text);
// The code point at s and its byte length (see the .cpp for the rules).
// Null arguments are a violated contract.
uint32_t DecodeUTF8Char(const char* s, uint64_t* length);
bool IsValidUTF8String(const char* text);
uint64_t UTF8StrLen(const char* text);
uint64_t UTF8ByteLen(const char* text);
uint64_t GetAnsiLenA(const char* text);
uint64_t GetAnsiLenW(const wchar_t* text);
int64_t _tcsclen(const char* text);

// Characters below 127 as bytes, every other one as "&#xHHHH;" (its low 16
// bits); stops before the first piece that does not fit; terminated.
void MakeAnsiStringFromUnicode_CharsetNumeric(const wchar_t* src, char* out, uint64_t size);
uint64_t GetAnsiLenW_CharsetNumeric(const wchar_t* src);

// 7-bit transliteration of bytes 0x80 to 0xFF (code page 437 shapes).
extern const char g_hiasciitab[128];
uint64_t str27bit(const char* src, char* dst, uint64_t size);
uint64_t wcs27bit(const wchar_t* src, char* dst, uint64_t size);

// The process-wide C locale (made once, never freed).
locale_t tutils_c_locale();

// The converter from charset `from` to `to` ("" is the locale's charset).
// Invalid input sequences are skipped `skip` bytes at a time; conversion stops
// when the output is full or the input ends in an incomplete sequence. Gives
// the end of the output; the caller terminates it.
char* iconv2(const char* from, const char* to, const char* in, size_t in_bytes, char* out, size_t out_bytes,
             size_t skip);
