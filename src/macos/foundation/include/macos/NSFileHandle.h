// NSFileHandle on a file descriptor, named pipes above all: writing,
// closing, and a read in the background whose bytes arrive on the main
// queue, one read as one chunk.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "macos/NSObject.h"

class NSFileHandle : public NSObject, public std::enable_shared_from_this<NSFileHandle> {
 public:
  // Takes fd over: the handle closes it. Null for a negative fd.
  static std::shared_ptr<NSFileHandle> fileHandleWithFileDescriptor(int fd);
  ~NSFileHandle() override;

  int fileDescriptor() const;
  // Writes all of data; false (errno set) when the descriptor refuses it.
  bool writeData(const std::string& data);
  // What a background read delivers: its bytes, empty at the end of the
  // file or on a read error. Runs on the main queue.
  void setReadCompletionHandler(std::function<void(const std::string&)> handler);
  // One read(2) of up to 64 KiB in a thread of its own; the handler gets
  // the bytes from the main queue. A read asked for while one is pending
  // is ignored. The handle stays alive until the read has been delivered.
  void readInBackgroundAndNotify();
  // Closes the descriptor (after a pending read has returned).
  void closeFile();

 private:
  explicit NSFileHandle(int fd) : m_fd(fd) {}
  mutable std::mutex m_lock;
  int m_fd;
  bool m_reading = false;
  bool m_closeAfterRead = false;
  std::function<void(const std::string&)> m_handler;
};
