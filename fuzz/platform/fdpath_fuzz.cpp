// Paths and names that may come from outside (archive entry names, peers):
// descriptor-path parsing, base names, separator appends, named-stream
// attribute lists, and a local-socket receive of peer bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "platform/os/qir_dir.h"
#include "platform/os/qir_file.h"
#include "platform/os/qir_socket.h"

// Puts one input through independent path, attribute-list and socket checks, aborting when a
// result breaks its rule.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  std::string path = text.c_str();  // up to the first NUL, as a C caller sees it

  int fd = qir_fd_parse(path.c_str());
  if (fd >= 0 && path.compare(0, 8, "/dev/fd/") != 0) abort();
  const char* base = qir_basename(path.c_str());
  // The end itself is allowed, as an empty base name may point at the terminator.
  if (base < path.c_str() || base > path.c_str() + path.size()) abort();

  // Room for the path, one separator and the NUL: "ab" gets 4 bytes.
  std::vector<char> buf(path.size() + 2);
  memcpy(buf.data(), path.c_str(), path.size() + 1);
  // The modulus keeps the stated size between 0 and the real one, so short limits are tried too.
  qir_append_dir_separator_m(buf.data(), size % (buf.size() + 1));
  if (buf[buf.size() - 1] != '\0' && strlen(buf.data()) >= buf.size()) abort();

  // 16 bytes beyond the value, the same total checked below.
  std::vector<unsigned char> list(16 + size);
  auto* attrs = reinterpret_cast<_qir_filename_attrs_t_*>(list.data());
  qir_filename_attrs_init(attrs, list.size());
  if (qir_filename_attrs_add_attr(attrs, list.size(), QIR_FNATTR_STREAM_NAME, data, size) != 0) abort();
  const void* got = nullptr;
  uint64_t len = 0;
  if (qir_filename_attrs_get_attr(attrs, QIR_FNATTR_STREAM_NAME, &got, &len) != 0 || len != size ||
      (size && memcmp(got, data, size) != 0))
    abort();
  if (qir_filename_attrs_get_size(attrs) != 16 + size) abort();

  if (size > 0 && size <= 4096) {
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) == 0) {
      // Sending before receiving on one thread works because at most 4096 bytes must fit the
      // socket's buffer.
      if (send(sv[0], data, size, MSG_NOSIGNAL) == static_cast<ssize_t>(size)) {
        std::vector<char> in(size);
        // Starts at -2 so that the -1 expected below must come from the call.
        int passed = -2;
        long n = qir_socket_recvfd(static_cast<unsigned long>(sv[1]), in.data(), in.size(), 0, &passed);
        // A short receive is accepted; only the n bytes received are compared.
        if (n <= 0 || passed != -1 || memcmp(in.data(), data, static_cast<size_t>(n)) != 0) abort();
      }
      close(sv[0]);
      close(sv[1]);
    }
  }
  return 0;
}
