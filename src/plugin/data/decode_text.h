// Base64 text to bytes, for the plug-in's own readers of server and manifest
// data.
#pragma once

#include <string>

namespace qir::plugin::detail {

enum class DecodeResult { kOk, kInvalid, kOutOfMemory };

// Asks the decoder for the size first, then decodes into a buffer of that
// size; *out holds the bytes on kOk and is left empty otherwise.
DecodeResult DecodeBase64Text(const std::string& text, std::string* out);

}  // namespace qir::plugin::detail
