// Indentation and list helpers for the diagnostic dumps.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace Manifest {
namespace detail {

inline std::ostream& indent(std::ostream& os, unsigned n) {
  for (unsigned i = 0; i < n; ++i) os << ' ';
  return os;
}

inline void printList(std::ostream& os, const std::vector<std::string>& list, bool quoted) {
  os << "[";
  for (size_t i = 0; i < list.size(); ++i) {
    if (i) os << ", ";
    if (quoted)
      os << "'" << list[i] << "'";
    else
      os << list[i];
  }
  os << "]";
}

}  // namespace detail
}  // namespace Manifest
