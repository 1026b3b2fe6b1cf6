// NSFileHandle: writes, close, and the background read through a thread of
// its own posting to the main queue.

#include "macos/NSFileHandle.h"

#include <errno.h>
#include <unistd.h>

#include <thread>

#include "macos/dispatch_queue.h"

// Owns a descriptor, writes to it on the calling thread, and reads it one chunk per request on a
// detached thread whose result reaches the handler on the main queue. The lock covers the state
// the threads share, but not the blocking read and write calls. A close asked for during a read is
// put off until that read reports back on the main queue.
std::shared_ptr<NSFileHandle> NSFileHandle::fileHandleWithFileDescriptor(int fd) {
  if (fd < 0) return nullptr;
  std::shared_ptr<NSFileHandle> h(new (std::nothrow) NSFileHandle(fd));
  // The descriptor is taken over even when the allocation fails, so it is closed here.
  if (!h) close(fd);
  return h;
}

NSFileHandle::~NSFileHandle() {
  if (m_fd >= 0) close(m_fd);
}

int NSFileHandle::fileDescriptor() const {
  std::lock_guard<std::mutex> g(m_lock);
  return m_fd;
}

bool NSFileHandle::writeData(const std::string& data) {
  int fd = fileDescriptor();
  if (fd < 0) {
    errno = EBADF;
    return false;
  }
  size_t done = 0;
  while (done < data.size()) {
    // write may take only a part: if 4 of 10 bytes went out, the next call starts at offset 4 with
    // 6 left.
    ssize_t n = write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

void NSFileHandle::setReadCompletionHandler(std::function<void(const std::string&)> handler) {
  std::lock_guard<std::mutex> g(m_lock);
  m_handler = std::move(handler);
}

void NSFileHandle::readInBackgroundAndNotify() {
  std::shared_ptr<NSFileHandle> self = shared_from_this();
  int fd;
  {
    std::lock_guard<std::mutex> g(m_lock);
    // One read runs at a time; a request made while another is pending is dropped.
    if (m_reading || m_fd < 0) return;
    m_reading = true;
    fd = m_fd;
  }
  try {
    // Holding self keeps the destructor from closing fd while the read is blocked on it.
    std::thread([self, fd] {
      std::string bytes;
      char buf[65536];
      ssize_t n;
      do {
        n = read(fd, buf, sizeof buf);
      } while (n < 0 && errno == EINTR);
      // End of file and a read error both leave bytes empty, and the handler then receives an
      // empty string.
      if (n > 0) bytes.assign(buf, static_cast<size_t>(n));
      dispatch_async(dispatch_get_main_queue(), [self, bytes] {
        std::function<void(const std::string&)> handler;
        {
          std::lock_guard<std::mutex> g(self->m_lock);
          self->m_reading = false;
          if (self->m_closeAfterRead && self->m_fd >= 0) {
            close(self->m_fd);
            self->m_fd = -1;
            return;
          }
          // The handler is copied to run outside the lock, so it may ask for the next read itself.
          handler = self->m_handler;
        }
        if (handler) handler(bytes);
      });
    }).detach();
  } catch (...) {
    std::lock_guard<std::mutex> g(m_lock);
    m_reading = false;
  }
}

void NSFileHandle::closeFile() {
  std::lock_guard<std::mutex> g(m_lock);
  if (m_fd < 0) return;
  if (m_reading) {
    m_closeAfterRead = true;
    return;
  }
  close(m_fd);
  m_fd = -1;
}
