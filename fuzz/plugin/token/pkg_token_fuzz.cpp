// The package token reader on any file content, against a plain reading of
// the whole file held in memory. The first two input bytes give a count of
// zero bytes put before the rest (at most 8191), so that short inputs reach
// the forward scan and blocks fall across window boundaries.
#include <stddef.h>
#include <stdint.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <vector>

#include "plugin/token/pkg_token.h"

namespace {

const unsigned char kBegin[12] = {'T', 'V', 'X', 1, 2, 3, 5, 8, 0x0D, 0x15, 0x22, 0x37};
const unsigned char kEnd[12] = {1, 2, 3, 5, 8, 0x0D, 0x15, 0x22, 0x37, 'T', 'V', 'X'};

uint64_t Be64(const unsigned char* p) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = v << 8 | p[i];
  return v;
}

// A block with n data bytes starting at `at` (its header within the file);
// sums[i] is the sum of the file's first i bytes, modulo 256.
bool Valid(const std::vector<unsigned char>& f, const std::vector<unsigned char>& sums, size_t at,
           uint64_t n) {
  if (memcmp(&f[at], kBegin, 12) != 0) return false;
  if (n >= f.size() - at - 20) return false;  // the data and the sum byte must be in the file
  const size_t end = at + 20 + static_cast<size_t>(n);
  return static_cast<unsigned char>(sums[end] - sums[at + 20]) == f[end];
}

int Reference(const std::vector<unsigned char>& f, std::vector<unsigned char>* token) {
  if (f.size() < 4096) return -1;
  std::vector<unsigned char> sums(f.size() + 1, 0);
  for (size_t i = 0; i < f.size(); ++i) sums[i + 1] = static_cast<unsigned char>(sums[i] + f[i]);
  if (memcmp(&f[f.size() - 12], kEnd, 12) == 0) {
    const uint64_t n = Be64(&f[f.size() - 20]);
    if (n > f.size() - 41) return -1;
    const size_t at = f.size() - 41 - n;
    if (Valid(f, sums, at, n)) {
      token->assign(f.begin() + at + 20, f.begin() + at + 20 + n);
      return 1;
    }
  }
  int found = 0;
  for (size_t at = 0; at + 20 <= f.size(); ++at) {
    const uint64_t n = Be64(&f[at + 12]);
    if (f[at] == 'T' && Valid(f, sums, at, n)) {
      token->assign(f.begin() + at + 20, f.begin() + at + 20 + n);
      found = 1;
    }
  }
  return found;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > (1u << 20)) return 0;
  const size_t pad = (static_cast<size_t>(data[0]) << 8 | data[1]) % 8192;
  std::vector<unsigned char> file(pad, 0);
  file.insert(file.end(), data + 2, data + size);

  int fd = memfd_create("package", MFD_CLOEXEC);
  if (fd < 0) return 0;
  size_t done = 0;
  while (done < file.size()) {
    ssize_t w = write(fd, file.data() + done, file.size() - done);
    if (w <= 0) {
      close(fd);
      return 0;
    }
    done += static_cast<size_t>(w);
  }
  const std::vector<unsigned char> sentinel = {0xAA, 0x55};
  std::vector<unsigned char> token = sentinel, expected = sentinel;
  const int rc = pkg_token_read_fd(fd, token);
  close(fd);
  const int want = Reference(file, &expected);
  if (rc != want || token != expected) __builtin_trap();
  return 0;
}
