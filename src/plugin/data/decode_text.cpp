// Base64 text to bytes through the platform's two-step decoder.

#include "data/decode_text.h"

#include <new>

#include "platform/text/base64.h"

namespace qir::plugin::detail {

// Decodes in two passes, the first without a buffer to learn the size, the second into a local
// string that is cut to the bytes written and swapped into *out only on success.
DecodeResult DecodeBase64Text(const std::string& text, std::string* out) {
  out->clear();
  size_t needed = 0;
  if (decode_base64(text.data(), text.size(), nullptr, 0, &needed))
    return DecodeResult::kOk;  // nothing to decode
  // A refusal that asks for no bytes means the text itself is bad, not that the buffer was
  // missing.
  if (needed == 0) return DecodeResult::kInvalid;
  try {
    std::string bytes(needed, '\0');
    size_t written = 0;
    if (!decode_base64(text.data(), text.size(), &bytes[0], bytes.size(), &written) || written > bytes.size())
      return DecodeResult::kInvalid;
    bytes.resize(written);
    out->swap(bytes);
    return DecodeResult::kOk;
  } catch (const std::bad_alloc&) {
    return DecodeResult::kOutOfMemory;
  }
}

}  // namespace qir::plugin::detail
