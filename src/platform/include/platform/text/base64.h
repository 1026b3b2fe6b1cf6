// Base64 (standard alphabet, '=' padding) into caller buffers.
#pragma once

#include <cstddef>

// Encodes n bytes; the text is NUL-terminated and *written counts the NUL.
// A too-small (or null) out gives false with the size needed in *written.
bool encode_base64(const char* data, size_t n, char* out, size_t size, size_t* written);

// Decodes text (length (size_t)-1: strlen). Whitespace is skipped; other
// foreign bytes are skipped but make the result false. Decoding stops after
// the first group that holds '='. A too-small out gives false with the size
// needed in *written; bytes decoded before a fault are written and counted.
bool decode_base64(const char* text, size_t length, char* out, size_t size, size_t* written);

// The same over UTF-16 units; a unit above 255 fails the whole call.
bool decode_wbase64(const char16_t* text, size_t length, char* out, size_t size, size_t* written);

// Size of the encoded text with its NUL (mime: with CR LF after every 76
// characters and two bytes of slack).
size_t get_base64_size(size_t n, bool mime);

// Encodes in lines of 76 characters (57 bytes), each ended by CR LF.
bool encode_base64_mime_compliant(const char* data, size_t n, char* out, size_t size);
