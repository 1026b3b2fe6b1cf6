// Base64 encoding (plain and MIME line-broken) and decoding of byte and UTF-16
// texts into caller buffers.
#include "platform/text/base64.h"

#include <cstdint>
#include <cstring>

#include "text/text_len.h"

namespace {

// A character's position is its 6-bit value. DecodeTable builds the reverse mapping from this
// string, so both directions stay in step.
const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Classes of input bytes for decoding.
enum : uint8_t { kPad = 64, kSpace = 65, kInvalid = 66 };

// Maps a byte to its value 0 to 63 or to one of the classes from 64 up. Everything starts as
// invalid and is then overwritten, so the order of the steps matters.
struct DecodeTable {
  uint8_t v[256];
  DecodeTable() {
    for (int i = 0; i < 256; ++i) v[i] = kInvalid;
    for (int i = 0; i < 64; ++i) v[static_cast<unsigned char>(kAlphabet[i])] = static_cast<uint8_t>(i);
    v[static_cast<unsigned char>('=')] = kPad;
    v[0x09] = v[0x0A] = v[0x0D] = v[0x20] = kSpace;
  }
};
const DecodeTable kDecode;

// Rounds up without computing n + 2, which could wrap: 4 bytes make 2 groups.
size_t Groups(size_t n) { return n / 3 + (n % 3 != 0 ? 1 : 0); }

// Encodes n bytes into out (which has room for 4 x ceil(n / 3)); returns the
// characters written.
size_t EncodeRun(const unsigned char* in, size_t n, char* out) {
  char* o = out;
  size_t i = 0;
  for (; i + 3 <= n; i += 3) {
    // The bytes of "Man" give 0x4D616E, which splits into 19, 22, 5 and 46, that is "TWFu".
    uint32_t v = (uint32_t(in[i]) << 16) | (uint32_t(in[i + 1]) << 8) | in[i + 2];
    o[0] = kAlphabet[v >> 18];
    o[1] = kAlphabet[(v >> 12) & 63];
    o[2] = kAlphabet[(v >> 6) & 63];
    o[3] = kAlphabet[v & 63];
    o += 4;
  }
  // One byte left over fills two characters: "M" becomes "TQ==". Two left over fill three: "Ma"
  // becomes "TWE=".
  if (n - i == 1) {
    uint32_t v = uint32_t(in[i]) << 16;
    o[0] = kAlphabet[v >> 18];
    o[1] = kAlphabet[(v >> 12) & 63];
    o[2] = '=';
    o[3] = '=';
    o += 4;
  } else if (n - i == 2) {
    uint32_t v = (uint32_t(in[i]) << 16) | (uint32_t(in[i + 1]) << 8);
    o[0] = kAlphabet[v >> 18];
    o[1] = kAlphabet[(v >> 12) & 63];
    o[2] = kAlphabet[(v >> 6) & 63];
    o[3] = '=';
    o += 4;
  }
  return static_cast<size_t>(o - out);
}

// True for 0 as well as for sizes in the upper half of the range, which would be negative as a
// signed number.
bool NegativeSize(size_t size) { return static_cast<intptr_t>(size) <= 0; }

// Shared decoder over byte-sized units. The caller has checked the room.
template <typename Unit>
bool DecodeUnits(const Unit* text, size_t length, unsigned char* out, size_t size, size_t* written) {
  bool ok = true;
  size_t w = 0;
  uint8_t group[4];
  int count = 0;
  size_t i = 0;
  while (i < length) {
    // Fast path: four data characters in a row, room for three bytes.
    if (count == 0) {
      while (i + 4 <= length && w + 3 <= size) {
        uint8_t a = kDecode.v[static_cast<unsigned char>(text[i])];
        uint8_t b = kDecode.v[static_cast<unsigned char>(text[i + 1])];
        uint8_t c = kDecode.v[static_cast<unsigned char>(text[i + 2])];
        uint8_t d = kDecode.v[static_cast<unsigned char>(text[i + 3])];
        // Data values stay below 64 and each class has the bit 64 set, so one OR tests all four.
        // On a break, i is unchanged and the slow path reads the same characters again.
        if ((a | b | c | d) >= 64) break;
        uint32_t v = (uint32_t(a) << 18) | (uint32_t(b) << 12) | (uint32_t(c) << 6) | d;
        out[w] = static_cast<unsigned char>(v >> 16);
        out[w + 1] = static_cast<unsigned char>(v >> 8);
        out[w + 2] = static_cast<unsigned char>(v);
        w += 3;
        i += 4;
      }
      if (i >= length) break;
    }
    uint8_t c = kDecode.v[static_cast<unsigned char>(text[i])];
    ++i;
    if (c == kSpace) continue;
    // An invalid character makes the result false but is otherwise skipped, so the rest of the
    // text is still decoded.
    if (c == kInvalid) {
      ok = false;
      continue;
    }
    group[count++] = c;
    if (count < 4) continue;
    count = 0;
    // A full group.
    size_t bytes;
    // Padding counts only at the end of a group: "TQ==" gives one byte and "TWE=" two, while
    // "TQ=A" gives none.
    if (group[0] == kPad || group[1] == kPad) {
      bytes = 0;
    } else if (group[2] == kPad) {
      bytes = group[3] == kPad ? 1 : 0;
    } else if (group[3] == kPad) {
      bytes = 2;
    } else {
      bytes = 3;
    }
    bool pad = group[2] == kPad || group[3] == kPad || bytes == 0;
    if (w + bytes > size) {
      ok = false;
      break;
    }
    // The mask turns a stored '=' (64) into 0, so padding adds no bits.
    uint32_t v = (uint32_t(group[0] & 63) << 18) | (uint32_t(group[1] & 63) << 12) |
                 (uint32_t(group[2] & 63) << 6) | (group[3] & 63);
    if (bytes >= 1) out[w] = static_cast<unsigned char>(v >> 16);
    if (bytes >= 2) out[w + 1] = static_cast<unsigned char>(v >> 8);
    if (bytes >= 3) out[w + 2] = static_cast<unsigned char>(v);
    w += bytes;
    // A padded group ends the text, and whatever follows it is not looked at.
    if (pad) {
      *written = w;
      return ok;
    }
  }
  if (count > 0) {
    // An unfinished last group: its data characters before any '=' still
    // carry whole bytes (two characters one byte, three characters two); a
    // lone character cannot, and is reported.
    int data = 0;
    while (data < count && group[data] != kPad) ++data;
    size_t bytes = data >= 2 ? static_cast<size_t>(data - 1) : 0;
    if (data == 1 && count == 1) ok = false;
    if (w + bytes > size) {
      ok = false;
    } else if (bytes > 0) {
      uint32_t v = (uint32_t(group[0]) << 18) | (uint32_t(group[1]) << 12) |
                   (uint32_t(data > 2 ? group[2] : 0) << 6);
      out[w] = static_cast<unsigned char>(v >> 16);
      if (bytes >= 2) out[w + 1] = static_cast<unsigned char>(v >> 8);
      w += bytes;
    }
  }
  *written = w;
  return ok;
}

template <typename Unit>
bool DecodeCommon(const Unit* text, size_t length, char* out, size_t size, size_t* written) {
  if (text == nullptr || written == nullptr || (out == nullptr && size != 0)) return false;
  *written = 0;
  if (length == static_cast<size_t>(-1)) length = qir::detail::Len(text);
  // Lengths in the upper half of the range are refused, which also keeps the size computed below
  // from wrapping.
  if (static_cast<intptr_t>(length) < 0) return false;

  size_t needed = 3 * (length / 4 + (length % 4 != 0 ? 1 : 0));
  if (size < needed) {
    // The first estimate allows three bytes for each started group. If that does not fit, the
    // exact need without the trailing '=' is tried: "TQ==" drops from 3 to 1, so a one-byte buffer
    // is enough.
    size_t b = length;
    while (b > 0 && text[b - 1] == '=') --b;
    if (b % 4 != 0) needed = 3 * (b / 4) + (b % 4) - 1;
    if (size < needed) {
      *written = needed;
      return false;
    }
  }
  // A size of 0 gets this far only if no bytes are needed, which counts as success; a size that is
  // too large to be real fails.
  if (out == nullptr || NegativeSize(size)) return size == 0;

  // The decoder cuts units to one byte, so U+0141 would pass as 0x41, an 'A'. Wide text is checked
  // in full before anything is written.
  if (sizeof(Unit) > 1) {
    for (size_t i = 0; i < length; ++i) {
      if (static_cast<uint32_t>(text[i]) > 255) return false;
    }
  }
  return DecodeUnits(text, length, reinterpret_cast<unsigned char*>(out), size, written);
}

}  // namespace

bool encode_base64(const char* data, size_t n, char* out, size_t size, size_t* written) {
  if (written == nullptr) return false;
  *written = 0;
  if (data == nullptr) return false;
  // Keeps the size computation below from wrapping.
  if (n > (SIZE_MAX - 2) / 4 * 3 - 3) return false;
  size_t required = 4 * Groups(n) + 2;
  // On this failure *written holds the size to provide; on success it counts the characters and
  // the terminator, 5 for three input bytes.
  if (NegativeSize(size) || out == nullptr || size < required) {
    *written = required;
    return false;
  }
  size_t len = EncodeRun(reinterpret_cast<const unsigned char*>(data), n, out);
  out[len] = 0;
  *written = len + 1;
  return true;
}

size_t get_base64_size(size_t n, bool mime) {
  size_t s = 4 * Groups(n) + 1;
  // Matches the room that encode_base64_mime_compliant asks for: 57 bytes give 77 + 2 + 2 = 81 in
  // both.
  if (mime) s += 2 * (n / 57 + (n % 57 != 0 ? 1 : 0)) + 2;
  return s;
}

bool encode_base64_mime_compliant(const char* data, size_t n, char* out, size_t size) {
  if (data == nullptr || out == nullptr) return false;
  if (n > (SIZE_MAX - 3) / 2) return false;
  size_t required = 4 * Groups(n) + 2 * (n / 57 + (n % 57 != 0 ? 1 : 0)) + 3;
  if (size < required) return false;
  const unsigned char* in = reinterpret_cast<const unsigned char*>(data);
  size_t pos = 0;
  // 57 bytes make 76 characters, the longest line MIME allows. As 57 is a multiple of 3, padding
  // can occur only in the last line.
  for (size_t i = 0; i < n; i += 57) {
    size_t chunk = n - i < 57 ? n - i : 57;
    if (size - pos < 4 * Groups(chunk) + 3) return false;
    pos += EncodeRun(in + i, chunk, out + pos);
    // The last line gets its line break too. Empty input skips the loop and gives an empty string.
    out[pos++] = '\r';
    out[pos++] = '\n';
  }
  out[pos] = 0;
  return true;
}

bool decode_base64(const char* text, size_t length, char* out, size_t size, size_t* written) {
  return DecodeCommon(text, length, out, size, written);
}

bool decode_wbase64(const char16_t* text, size_t length, char* out, size_t size, size_t* written) {
  return DecodeCommon(text, length, out, size, written);
}
