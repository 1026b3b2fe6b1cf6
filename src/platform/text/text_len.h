// Length of a zero-terminated text of any code-unit width, for the text
// helpers of this folder.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qir::detail {

template <typename C>
size_t Len(const C* s) {
  size_t n = 0;
  while (s[n] != 0) ++n;
  return n;
}

// Like Len, but looks at no more than `max` units.
template <typename C>
size_t LenBounded(const C* s, uint64_t max) {
  size_t n = 0;
  while (n < max && s[n] != 0) ++n;
  return n;
}

}  // namespace qir::detail
