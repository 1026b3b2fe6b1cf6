// The PE signature stream over a platform file.
#include "crypto/authenticode/auth_stream.h"

#include "platform/os/qir_file.h"

// Forwards reads, seeks and length queries to a platform file handle. The stream owns the handle
// and closes it on destruction; without one, the three calls return -1.
QirOsApiAuthStream::~QirOsApiAuthStream() {
  if (m_file) qir_file_close(m_file);
}

long QirOsApiAuthStream::Read(void* buffer, size_t count) {
  if (!m_file) return -1;
  return static_cast<long>(qir_file_read(m_file, buffer, count));
}

long QirOsApiAuthStream::Seek(int64_t offset, int origin) {
  if (!m_file) return -1;
  return static_cast<long>(qir_file_seek(m_file, offset, origin));
}

long QirOsApiAuthStream::Length() {
  if (!m_file) return -1;
  return static_cast<long>(qir_file_get_size(m_file));
}
