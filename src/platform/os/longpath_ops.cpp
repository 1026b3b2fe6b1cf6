// The file API's long-path operations over the helper process.
#include <cerrno>
#include <cstring>

#include "file_internal.h"
#include "platform/os/qir_longpath.h"

namespace qir::detail {

namespace {

// Runs a call; false (errno EACCES) when the helper itself failed.
bool Run(call_type_t type, const char* path, CBuffer& args, CBuffer& reply) {
  // Every failure of the exchange becomes EACCES; errors of the file call itself travel in the
  // reply and are left to the caller of Run.
  if (call_long_path(type, path, args, reply) != CALL_LONG_PATH_OK) {
    errno = EACCES;
    return false;
  }
  return true;
}

// For the calls whose reply is just a result and an error. The result is passed on as it is
// because LongOpen needs the descriptor; the other callers reduce it to 0 or -1.
int Base(call_type_t type, const char* path, CBuffer& args) {
  CParamStructHelper<call_base_ret_t> reply;
  // A length other than the record's means the reply buffer was not set up, so no field of it may
  // be touched.
  if (reply.GetLength() != sizeof(call_base_ret_t) || !Run(type, path, args, reply)) {
    errno = EACCES;
    return -1;
  }
  if (reply->result < 0) {
    errno = reply->error;
    return -1;
  }
  return reply->result;
}

// An argument record naming a text appended behind it.
template <typename T>
bool AddName(CParamStructHelper<T>& args, const char* name, uint32_t* offset) {
  if (!name || args.GetLength() != sizeof(T)) return false;
  // The terminating zero goes along, because the child uses the text in place as a C string.
  size_t at = args.AddToBuffer(name, strlen(name) + 1);
  if (at == static_cast<size_t>(-1)) return false;
  *offset = static_cast<uint32_t>(at);
  return true;
}

}  // namespace

// The descriptor returned belongs to this process: call_long_path has put the received one in
// place of the child's number.
int LongOpen(const char* path, int flags) {
  CParamStructHelper<call_flags_arg_t> args;
  if (args.GetLength() != sizeof(call_flags_arg_t)) {
    errno = EACCES;
    return -1;
  }
  args->flags = flags;
  return Base(CALL_OPEN, path, args);
}

int LongRemove(const char* path) {
  // This call has no argument record, and the child accepts an empty buffer for it.
  CBuffer args;
  return Base(CALL_REMOVE, path, args) < 0 ? -1 : 0;
}

int LongAccess(const char* path) {
  CBuffer args;
  return Base(CALL_ACCESS, path, args) < 0 ? -1 : 0;
}

int LongRename(const char* path, const char* to) {
  CParamStructHelper<call_name_arg_t> args;
  uint32_t off = 0;
  if (!AddName(args, to, &off)) {
    errno = EACCES;
    return -1;
  }
  // Stored only after the append, through a fresh access to the record, so a moved buffer does no
  // harm.
  args->name_offset = off;
  return Base(CALL_RENAME, path, args) < 0 ? -1 : 0;
}

int LongLinkStat(const char* path, struct stat* out, int* is_link) {
  CBuffer args;
  CParamStructHelper<call_stat_ret_t> reply;
  if (reply.GetLength() != sizeof(call_stat_ret_t) || !Run(CALL_STAT, path, args, reply)) {
    errno = EACCES;
    return -1;
  }
  if (reply->result != 0) {
    errno = reply->error;
    return -1;
  }
  uint32_t off = reply->stat_offset;
  // The stat data must lie behind the record and wholly inside the reply. With a 16-byte record
  // and a 144-byte stat, offset 16 needs a reply of at least 160 bytes.
  if (off < sizeof(call_stat_ret_t) || reply.GetLength() < off + sizeof(struct stat)) {
    errno = EACCES;
    return -1;
  }
  // Copied bytewise, as the offset need not be aligned for a struct stat.
  memcpy(out, reply.GetBuffer() + off, sizeof(struct stat));
  // This flag describes the path itself, while out describes the target of a link.
  if (is_link) *is_link = reply->is_link;
  return 0;
}

int64_t LongFreeSpace(const char* path) {
  CBuffer args;
  CParamStructHelper<call_statfs_ret_t> reply;
  if (reply.GetLength() != sizeof(call_statfs_ret_t) || !Run(CALL_STATFS, path, args, reply)) {
    errno = EACCES;
    return -1;
  }
  // The free space doubles as the result, so a negative value is the only sign of failure.
  if (reply->available < 0) {
    errno = reply->error;
    return -1;
  }
  return reply->available;
}

int LongGetRawInfo(const char* path, raw_info_t* out) {
  CBuffer args;
  CParamStructHelper<call_raw_info_ret_t> reply;
  if (reply.GetLength() != sizeof(call_raw_info_ret_t) || !Run(CALL_GET_RAW_INFO, path, args, reply)) {
    errno = EACCES;
    return -1;
  }
  // On failure out is left untouched.
  if (reply->result != 0) {
    errno = reply->error;
    return -1;
  }
  *out = reply->info;
  return 0;
}

int LongSetRawInfo(const char* path, const raw_info_t& in) {
  CParamStructHelper<call_raw_info_arg_t> args;
  if (args.GetLength() != sizeof(call_raw_info_arg_t)) {
    errno = EACCES;
    return -1;
  }
  args->info = in;
  return Base(CALL_SET_RAW_INFO, path, args) < 0 ? -1 : 0;
}

// Does not use Base, which would merge two cases kept apart here: -2 when the helper could not do
// its work, -1 when utimes itself failed. Both entries of times are read, so it must not be null.
int LongUtimes(const char* path, const struct timeval times[2]) {
  CParamStructHelper<call_utimes_arg_t> args;
  CParamStructHelper<call_base_ret_t> reply;
  if (args.GetLength() != sizeof(call_utimes_arg_t) || reply.GetLength() != sizeof(call_base_ret_t)) {
    errno = EACCES;
    return -2;
  }
  args->times[0] = times[0];
  args->times[1] = times[1];
  if (!Run(CALL_UTIMES, path, args, reply)) return -2;
  if (reply->result != 0) {
    errno = reply->error;
    return -1;
  }
  return 0;
}

int64_t LongGetXattr(const char* path, const char* name, void* buf, uint64_t size, uint32_t position) {
  CParamStructHelper<call_get_xattr_arg_t> args;
  CParamStructHelper<call_xattr_ret_t> reply;
  uint32_t off = 0;
  if (reply.GetLength() != sizeof(call_xattr_ret_t) || !AddName(args, name, &off)) {
    errno = EACCES;
    return -1;
  }
  args->name_offset = off;
  // A null buffer asks for the length only, which the child takes from a size of 0.
  args->size = buf ? size : 0;
  args->position = position;
  if (!Run(CALL_GET_XATTR, path, args, reply)) return -1;
  int64_t len = reply->length;
  if (len < 0) {
    errno = reply->error;
    return -1;
  }
  if (!buf) return len;
  // The child left the position out of a size query, so it is applied here. For a 10-byte value,
  // position 10 gives 0, while position 4 leaves 6 bytes that cannot fit and gives ERANGE.
  if (size == 0) {
    // Sent as a size query: no byte of the stream fits.
    if (len <= static_cast<int64_t>(position)) return 0;
    errno = ERANGE;
    return -1;
  }
  uint32_t data = reply->data_offset;
  if (len > 0) {
    // The length must fit the caller's buffer, and the data must lie behind the record and inside
    // the reply. The sum is made in 64 bits, so it cannot wrap as a 32-bit one could.
    if (static_cast<uint64_t>(len) > size || data < sizeof(call_xattr_ret_t) ||
        reply.GetLength() < data + static_cast<uint64_t>(len)) {
      errno = EACCES;
      return -1;
    }
    memcpy(buf, reply.GetBuffer() + data, static_cast<size_t>(len));
  }
  return len;
}

int LongSetXattr(const char* path, const char* name, const void* data, uint64_t size, uint32_t position) {
  CParamStructHelper<call_set_xattr_arg_t> args;
  uint32_t off = 0;
  if (!AddName(args, name, &off)) {
    errno = EACCES;
    return -1;
  }
  // Stays 0 for an empty value, which the child accepts when the size is 0 too.
  uint32_t data_off = 0;
  if (size > 0) {
    size_t at = args.AddToBuffer(data, static_cast<size_t>(size));
    if (at == static_cast<size_t>(-1)) {
      errno = EACCES;
      return -1;
    }
    data_off = static_cast<uint32_t>(at);
  }
  // The fields are filled after both appends, for the same reason as in LongRename.
  args->name_offset = off;
  args->size = size;
  args->position = position;
  args->data_offset = data_off;
  return Base(CALL_SET_XATTR, path, args) < 0 ? -1 : 0;
}

int LongRemoveXattr(const char* path, const char* name) {
  CParamStructHelper<call_name_arg_t> args;
  uint32_t off = 0;
  if (!AddName(args, name, &off)) {
    errno = EACCES;
    return -1;
  }
  args->name_offset = off;
  // The name goes in the same record type as a rename target; the call type tells the child which
  // it is.
  return Base(CALL_REMOVE_XATTR, path, args) < 0 ? -1 : 0;
}

}  // namespace qir::detail
