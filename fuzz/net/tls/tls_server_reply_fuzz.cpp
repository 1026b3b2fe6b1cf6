// The TLS client's handshake against whatever a server sends: the input
// after its first byte is what the peer writes before it closes; the first
// byte chooses what the verify callback answers (-2 to 47) when the system
// refuses the chain. Covers the engine's I/O functions over a partial and
// ending stream, the break for the peer check, the chain buffer and the
// result mapping.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstdint>

#include "net/tls/qir_ssl.h"
#include "platform/os/qir_socket.h"

namespace {

QirVerifyTrustResult Answer(void* chain, unsigned long length, void* context, unsigned int*) {
  // Walk the buffer as a callback would.
  uint64_t offset = 0;
  const unsigned char* der;
  uint32_t n;
  while (QirChainNextRecord(static_cast<const unsigned char*>(chain), length, &offset, &der, &n) == 1) {
  }
  return *static_cast<int*>(context);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // No system roots: the system refuses every chain and the callback is
  // asked, and no certificate bundle is read for every input.
  setenv("SSL_CERT_FILE", "/dev/null", 1);
  setenv("SSL_CERT_DIR", "/nonexistent", 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 65536) return 0;
  int answer = static_cast<int>(data[0] % 50) - 2;
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return 0;
  // The peer's bytes wait in the socket, then its end closes.
  int buffer = 1 << 20;
  setsockopt(fds[1], SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
  setsockopt(fds[0], SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
  size_t sent = 0;
  while (sent < size - 1) {
    ssize_t r = send(fds[1], data + 1 + sent, size - 1 - sent, MSG_NOSIGNAL);
    if (r <= 0) break;
    sent += static_cast<size_t>(r);
  }
  shutdown(fds[1], SHUT_WR);
  void* h = nullptr;
  if (QirSslInitAsClient("localhost", nullptr, nullptr, nullptr, 30, Answer, &answer, &h, nullptr) ==
      QIR_SSL_OK) {
    QirSslSetTimeout(h, 200);
    QirSslAssignSocket(h, static_cast<uint64_t>(fds[0]));
    if (QirSslStart(h) == QIR_SSL_OK) {
      char buf[256];
      size_t n = sizeof buf;
      QirSslReadDecryptedData(h, buf, &n);
    }
  }
  if (h) QirSslReleaseContext(h);
  close(fds[0]);
  close(fds[1]);
  return 0;
}
