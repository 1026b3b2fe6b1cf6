// The byte source a PE signature check reads: an abstract stream with
// read, seek and length, and the stream over an open platform file.
#pragma once

#include <cstddef>
#include <cstdint>

struct _qir_file_t_;

class IAuthStream {
 public:
  virtual ~IAuthStream() {}
  // Octets read, -1 on failure.
  virtual long Read(void* buffer, size_t count) = 0;
  // origin 0 start, 1 current position, 2 end; the new position or -1.
  virtual long Seek(int64_t offset, int origin) = 0;
  // The size in octets, or -1.
  virtual long Length() = 0;
  virtual long WindowsHandle() = 0;
};

// Owns the file and closes it when destroyed; without a file every
// operation fails.
class QirOsApiAuthStream : public IAuthStream {
 public:
  explicit QirOsApiAuthStream(_qir_file_t_* file) : m_file(file) {}
  ~QirOsApiAuthStream() override;
  QirOsApiAuthStream(const QirOsApiAuthStream&) = delete;
  QirOsApiAuthStream& operator=(const QirOsApiAuthStream&) = delete;

  long Read(void* buffer, size_t count) override;
  long Seek(int64_t offset, int origin) override;
  long Length() override;
  long WindowsHandle() override { return -1; }

 private:
  _qir_file_t_* m_file;
};
