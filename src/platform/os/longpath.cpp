// The long-path helper process: the caller's side and the child's side.
#include "platform/os/qir_longpath.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "file_internal.h"
#include "os_internal.h"
#include "platform/os/qir_socket.h"

namespace {

// Size in bytes for SO_SNDBUF on the child's end of the socket pair; zero, the starting value,
// keeps the system's size.
std::atomic<int> g_send_buffer{0};

// Minimum argument record of each call type.
size_t ArgSize(call_type_t type) {
  switch (type) {
    case CALL_OPEN: return sizeof(call_flags_arg_t);
    case CALL_RENAME:
    case CALL_REMOVE_XATTR: return sizeof(call_name_arg_t);
    case CALL_SET_RAW_INFO: return sizeof(call_raw_info_arg_t);
    case CALL_UTIMES: return sizeof(call_utimes_arg_t);
    case CALL_GET_XATTR: return sizeof(call_get_xattr_arg_t);
    case CALL_SET_XATTR: return sizeof(call_set_xattr_arg_t);
    // The remaining types work on the path alone, so even an empty argument buffer is long enough
    // for them.
    default: return 0;
  }
}

// The argument record sits at offset 0, so no text can start there and 0 doubles as "no text
// given". An offset at or past the buffer's length is refused as well, and callers turn the null
// into EINVAL.
const char* TextAt(const CBuffer& args, uint32_t offset) {
  if (offset == 0 || offset >= args.GetLength()) return nullptr;
  return args.GetBuffer() + offset;
}

// Changes the working directory down the path in steps shorter than the
// short-path limit; returns the remaining path, or null when the walk fails.
const char* Walk(const char* path) {
  // Runs in the child, so the caller's own working directory stays as it was. With a limit of 8,
  // "/aaa/bbb/ccc" (12 characters) is cut at index 4: the step goes to "/aaa" and "bbb/ccc", now 7
  // characters, is returned.
  const char* rest = path;
  while (strlen(rest) > QIR_SHORT_PATH_MAX) {
    size_t cut = 0;
    // The search goes backwards for the longest step that fits. Starting at the limit minus one
    // leaves room in part for the terminating zero; stopping at 1 leaves a leading slash to the
    // branch for the root.
    for (size_t j = QIR_SHORT_PATH_MAX - 1; j >= 1; --j) {
      if (rest[j] == '/') {
        cut = j;
        break;
      }
    }
    char part[QIR_SHORT_PATH_MAX];
    size_t next;
    if (cut > 0) {
      memcpy(part, rest, cut);
      part[cut] = '\0';
      next = cut + 1;
    } else if (rest[0] == '/') {
      // The leading slash is the only one in the window, so the first step is to the root itself
      // and the rest is then taken relative to it.
      part[0] = '/';
      part[1] = '\0';
      next = 1;
    } else {
      // A single name fills the whole window, so there is no directory short enough to step into.
      return nullptr;
    }
    if (chdir(part) != 0) return nullptr;
    rest += next;
  }
  return rest;
}

// The caller sizes the reply for its record before the fork, and the child fills that record in
// place. Take the pointer after anything has been appended to the buffer, so that it holds even if
// the append moved the storage.
template <typename T>
T* Record(CBuffer& b) {
  QIR_ASSERT(b.GetLength() >= sizeof(T));
  return reinterpret_cast<T*>(b.GetBuffer());
}

// The child's side: never returns.
[[noreturn]] void Child(call_type_t type, const char* path, CBuffer& args, CBuffer& reply, int sock) {
  const char* rest = Walk(path);
  // Stopping here sends no reply at all; the caller then learns of the failure from the exit
  // status.
  QIR_ASSERT_EXIT(rest && static_cast<int>(type) >= 0 && type <= CALL_REMOVE_XATTR, "EXIT", 1);
  QIR_ASSERT(args.GetLength() >= ArgSize(type));

  // Stays -1 unless an open succeeds, and later decides how the reply is sent.
  int passed_fd = -1;
  switch (type) {
    case CALL_OPEN: {
      auto* a = reinterpret_cast<call_flags_arg_t*>(args.GetBuffer());
      auto* r = Record<call_base_ret_t>(reply);
      r->result = open_int(rest, a->flags);
      // After a success this errno means nothing; Base reads it only when the result is negative.
      r->error = errno;
      passed_fd = r->result;
      break;
    }
    case CALL_REMOVE:
    case CALL_ACCESS: {
      auto* r = Record<call_base_ret_t>(reply);
      r->result = type == CALL_REMOVE ? remove_int(rest) : access_int(rest);
      r->error = errno;
      break;
    }
    case CALL_RENAME: {
      auto* a = reinterpret_cast<call_name_arg_t*>(args.GetBuffer());
      auto* r = Record<call_base_ret_t>(reply);
      const char* to = TextAt(args, a->name_offset);
      if (!to) {
        r->result = -1;
        r->error = EINVAL;
      } else {
        r->result = rename(rest, to);
        r->error = errno;
      }
      break;
    }
    case CALL_STAT: {
      struct stat st;
      // lstat tells whether the path itself is a link, and stat then replaces the data with the
      // target's. A dangling link therefore fails with the error from stat.
      int rc = lstat(rest, &st);
      int is_link = 0;
      if (rc == 0 && S_ISLNK(st.st_mode)) {
        is_link = 1;
        rc = stat(rest, &st);
      }
      // Saved before the append below, which may change errno.
      int e = errno;
      uint32_t off = 0;
      if (rc == 0) {
        // The stat data goes behind the record, and its offset from the start of the buffer tells
        // the caller where to find it.
        size_t at = reply.AddToBuffer(&st, sizeof st);
        if (at == static_cast<size_t>(-1)) {
          rc = -1;
          e = ENOMEM;
        } else {
          off = static_cast<uint32_t>(at);
        }
      }
      auto* r = Record<call_stat_ret_t>(reply);
      r->result = rc;
      r->error = rc == 0 ? 0 : e;
      r->is_link = is_link;
      r->stat_offset = off;
      break;
    }
    case CALL_STATFS: {
      auto* r = Record<call_statfs_ret_t>(reply);
      r->available = disk_free_space_int(rest);
      r->error = errno;
      break;
    }
    case CALL_GET_RAW_INFO: {
      auto* r = Record<call_raw_info_ret_t>(reply);
      raw_info_t info;
      r->result = fn_get_raw_info_int(rest, info);
      r->error = errno;
      if (r->result == 0) r->info = info;
      break;
    }
    case CALL_SET_RAW_INFO: {
      auto* a = reinterpret_cast<call_raw_info_arg_t*>(args.GetBuffer());
      auto* r = Record<call_base_ret_t>(reply);
      raw_info_t info = a->info;
      r->result = fn_set_raw_info_int(rest, info);
      r->error = errno;
      break;
    }
    case CALL_UTIMES: {
      auto* a = reinterpret_cast<call_utimes_arg_t*>(args.GetBuffer());
      auto* r = Record<call_base_ret_t>(reply);
      r->result = utimes(rest, a->times);
      r->error = errno;
      break;
    }
    case CALL_GET_XATTR: {
      auto* a = reinterpret_cast<call_get_xattr_arg_t*>(args.GetBuffer());
      const char* name = TextAt(args, a->name_offset);
      // These defaults are the answer for a missing name: length -1 and EINVAL.
      int64_t len = -1;
      int e = EINVAL;
      uint32_t off = 0;
      if (name) {
        if (a->size == 0) {
          // A size query, answered as on a short path.
          len = qir::detail::XattrGet(-1, rest, name, nullptr, 0, 0);
          e = errno;
        } else {
          // The value is read into a block of its own first, so that only the bytes really
          // returned are appended to the reply.
          void* buf = malloc(a->size);
          if (!buf) {
            e = ENOMEM;
          } else {
            len = qir::detail::XattrGet(-1, rest, name, buf, a->size, a->position);
            e = errno;
            if (len > 0) {
              size_t at = reply.AddToBuffer(buf, static_cast<size_t>(len));
              if (at == static_cast<size_t>(-1)) {
                len = -1;
                e = ENOMEM;
              } else {
                off = static_cast<uint32_t>(at);
              }
            }
            free(buf);
          }
        }
      }
      auto* r = Record<call_xattr_ret_t>(reply);
      r->length = len;
      r->error = e;
      r->data_offset = off;
      break;
    }
    case CALL_SET_XATTR: {
      auto* a = reinterpret_cast<call_set_xattr_arg_t*>(args.GetBuffer());
      auto* r = Record<call_base_ret_t>(reply);
      const char* name = TextAt(args, a->name_offset);
      // The offset is checked against the length first, so the subtraction cannot wrap. With 100
      // bytes of arguments and data at offset 60, a size of 40 passes and 41 is refused. Empty
      // data needs no offset.
      bool data_ok = a->size == 0 || (a->data_offset != 0 && a->data_offset <= args.GetLength() &&
                                      a->size <= args.GetLength() - a->data_offset);
      if (!name || !data_ok) {
        r->result = -1;
        r->error = EINVAL;
      } else {
        r->result = qir::detail::XattrSet(-1, rest, name, args.GetBuffer() + a->data_offset, a->size,
                                          a->position);
        r->error = errno;
      }
      break;
    }
    case CALL_REMOVE_XATTR: {
      auto* a = reinterpret_cast<call_name_arg_t*>(args.GetBuffer());
      auto* r = Record<call_base_ret_t>(reply);
      const char* name = TextAt(args, a->name_offset);
      if (!name) {
        r->result = -1;
        r->error = EINVAL;
      } else {
        r->result = qir::detail::XattrRemove(-1, rest, name);
        r->error = errno;
      }
      break;
    }
  }

  long sent;
  // A descriptor number has no meaning in another process, so an opened file is handed over
  // together with the reply bytes.
  if (passed_fd >= 0) {
    sent = qir_socket_sendfd(static_cast<unsigned long>(sock), reply.GetBuffer(), reply.GetLength(), 0,
                             passed_fd);
    // Only the child's copy goes; the one handed over keeps the file open.
    close(passed_fd);
  } else {
    sent = 0;
    const char* p = reply.GetBuffer();
    size_t left = reply.GetLength();
    while (left > 0) {
      // Without MSG_NOSIGNAL, a caller that had already closed its end would kill the child with
      // SIGPIPE instead of giving an error here. One send may take only part of the reply, hence
      // the loop.
      ssize_t w = send(sock, p, left, MSG_NOSIGNAL);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        sent = -1;
        break;
      }
      p += w;
      left -= static_cast<size_t>(w);
      sent += w;
    }
  }
  close(sock);
  QIR_ASSERT_EXIT(sent == static_cast<long>(reply.GetLength()), "EXIT", 2);
  // _exit skips the exit handlers and stdio buffers inherited from the caller, which would
  // otherwise run or be flushed a second time.
  _exit(0);
}

}  // namespace

void call_long_path_set_send_buffer(int bytes) { g_send_buffer.store(bytes); }

// The child inherits path and args through fork, so only the reply crosses the socket: first the
// record, over the caller's own, then any appended data up to end of stream. The reply must arrive
// here already sized to its record. The return value tells only whether the exchange worked; the
// result of the file call is in the record.
int call_long_path(call_type_t type, const char* path, CBuffer& args, CBuffer& reply) {
  if (!path) return CALL_LONG_PATH_NULL;
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return CALL_LONG_PATH_SOCKETPAIR;
  int send_buffer = g_send_buffer.load();
  // A test setting: when the system refuses it, the system size stays.
  if (send_buffer > 0) setsockopt(sv[1], SOL_SOCKET, SO_SNDBUF, &send_buffer, sizeof send_buffer);
  pid_t pid = fork();
  if (pid == -1) {
    close(sv[0]);
    close(sv[1]);
    return CALL_LONG_PATH_FORK;
  }
  if (pid == 0) {
    close(sv[0]);
    Child(type, path, args, reply, sv[1]);
  }
  // While the caller kept this end open, its reads would never see the end of the stream.
  close(sv[1]);

  // Read the whole reply before waiting, so that a reply larger than the
  // socket buffer cannot leave the child blocked in its send.
  int result = CALL_LONG_PATH_OK;
  int received_fd = -1;
  // Taken before any data is appended, so it is the size of the record alone.
  size_t record = reply.GetLength();
  char* rec = reply.GetBuffer();
  size_t got = 0;
  while (got < record) {
    long n;
    // The descriptor comes with the first bytes, so only the first read has to look for one.
    if (type == CALL_OPEN && got == 0) {
      int fd = -1;
      n = qir_socket_recvfd(static_cast<unsigned long>(sv[0]), rec, record, 0, &fd);
      if (n > 0 && fd >= 0) received_fd = fd;
    } else {
      n = recv(sv[0], rec + got, record - got, 0);
      if (n < 0 && errno == EINTR) continue;
    }
    if (n < 0) {
      result = CALL_LONG_PATH_RECV_RECORD;
      break;
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  // A partial record is an error at once. When nothing came, the exit status is looked at first,
  // as it tells more.
  if (result == CALL_LONG_PATH_OK && got > 0 && got < record) result = CALL_LONG_PATH_RECV_RECORD;
  while (result == CALL_LONG_PATH_OK && got == record) {
    char* room = reply.LockBufferForAdd(4096);
    if (!room) {
      result = CALL_LONG_PATH_RECV_DATA;
      break;
    }
    ssize_t n = recv(sv[0], room, 4096, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      result = CALL_LONG_PATH_RECV_DATA;
      break;
    }
    if (n == 0) break;
    reply.ReleaseBuffer(static_cast<size_t>(n));
  }
  // Closed before the wait: after a failed read the child may still be sending, and it now gets an
  // error instead of blocking forever.
  close(sv[0]);

  int status = 0;
  pid_t w;
  do {
    // The child is collected after failed reads too, so none is left as a zombie.
    w = waitpid(pid, &status, 0);
  } while (w == -1 && errno == EINTR);
  // An earlier receive error is kept, since a child cut off by it may also end badly.
  if (result == CALL_LONG_PATH_OK) {
    if (w == -1)
      result = CALL_LONG_PATH_WAIT;
    else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
      result = CALL_LONG_PATH_CHILD_FAILED;
    else if (got != record)
      result = CALL_LONG_PATH_RECV_RECORD;
  }
  if (type == CALL_OPEN && result == CALL_LONG_PATH_OK) {
    // The received descriptor, in the caller's numbering, replaces the
    // child's result; without one the child's -1 stays.
    auto* r = reinterpret_cast<call_base_ret_t*>(reply.GetBuffer());
    r->result = received_fd;
  } else if (received_fd != -1) {
    // The open worked but the exchange did not, so the descriptor would leak if it were kept.
    close(received_fd);
  }
  return result;
}
