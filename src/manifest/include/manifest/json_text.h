// The JSON values the manifest objects read, and how their texts are written.
#pragma once

#include <ostream>
#include <string>

#include "platform/json/json.h"

namespace Manifest {

// Writes the UTF-8 text of a key name; nothing for an empty string.
std::ostream& operator<<(std::ostream& os, const tavrinjson::string& s);

// Text of a JSON string view as UTF-8, up to its first zero unit ("" when it
// has none).
std::string toStdString(const tavrinjson::string& s);

}  // namespace Manifest
