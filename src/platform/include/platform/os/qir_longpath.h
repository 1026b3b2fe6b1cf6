// The long-path helper: a file operation on a path longer than
// QIR_SHORT_PATH_MAX bytes runs in a forked child that walks down the path
// by changing its own working directory in short steps, performs the one
// system call, and answers over a socket pair with a typed reply record (an
// opened descriptor travels beside it). The caller's working directory never
// changes, so any thread may use it. The child never runs the process's exit
// handlers.
#pragma once

#include <cstdint>
#include <sys/time.h>

#include "platform/containers/cbuffer.h"
#include "platform/os/qir_file.h"

enum call_type_t : int {
  CALL_OPEN = 0,
  CALL_REMOVE = 1,
  CALL_ACCESS = 2,
  CALL_RENAME = 3,
  CALL_STAT = 4,
  CALL_STATFS = 5,
  CALL_GET_RAW_INFO = 6,
  CALL_SET_RAW_INFO = 7,
  CALL_UTIMES = 8,
  CALL_GET_XATTR = 9,
  CALL_SET_XATTR = 10,
  CALL_REMOVE_XATTR = 11,
};

#pragma pack(push, 4)
// Argument records (offsets count from the start of the record).
struct call_flags_arg_t {
  int32_t flags;
};
struct call_name_arg_t {
  uint32_t name_offset;  // 0 when appending the name failed
};
struct call_raw_info_arg_t {
  raw_info_t info;
};
struct call_utimes_arg_t {
  struct timeval times[2];  // access, modification
};
struct call_get_xattr_arg_t {
  uint32_t name_offset;
  uint64_t size;  // the caller's buffer; 0 asks for the stream's size
  uint32_t position;
};
struct call_set_xattr_arg_t {
  uint32_t name_offset;
  uint64_t size;
  uint32_t position;
  uint32_t data_offset;
};

// Reply records: the child's filled copy travels back over the socket.
struct call_base_ret_t {
  int32_t result;
  int32_t error;
};
struct call_stat_ret_t {
  int32_t result;
  int32_t error;
  int32_t is_link;
  uint32_t stat_offset;  // the system's status record appended behind
};
struct call_statfs_ret_t {
  int64_t available;
  int32_t error;
  int32_t padding;
};
struct call_raw_info_ret_t {
  int32_t result;
  int32_t error;
  raw_info_t info;
};
struct call_xattr_ret_t {
  int64_t length;
  int32_t error;
  uint32_t data_offset;
};
#pragma pack(pop)
static_assert(sizeof(call_base_ret_t) == 8, "reply layout");
static_assert(sizeof(call_stat_ret_t) == 16, "reply layout");
static_assert(sizeof(call_statfs_ret_t) == 16, "reply layout");
static_assert(sizeof(call_raw_info_ret_t) == 48, "reply layout");
static_assert(sizeof(call_xattr_ret_t) == 16, "reply layout");

// Results of call_long_path.
enum : int {
  CALL_LONG_PATH_OK = 0,
  CALL_LONG_PATH_NULL = -1,
  CALL_LONG_PATH_SOCKETPAIR = -2,
  CALL_LONG_PATH_FORK = -3,
  CALL_LONG_PATH_WAIT = -4,
  CALL_LONG_PATH_CHILD_FAILED = -5,
  CALL_LONG_PATH_RECV_RECORD = -6,
  CALL_LONG_PATH_RECV_DATA = -7,
};

// Runs one call. args holds the call's argument record (a plain empty buffer
// for types without one); reply holds the zero-filled reply record, which is
// overwritten in place, any further bytes appended behind it. 0 when the
// child answered (the record tells whether its system call succeeded).
int call_long_path(call_type_t type, const char* path, CBuffer& args, CBuffer& reply);

// For tests: from now on, give the child's end of each socket pair a send
// buffer of about `bytes` (the system rounds it and keeps a minimum), so that
// a reply can be made larger than what the socket holds unread; 0, the
// start value, leaves the system's size.
void call_long_path_set_send_buffer(int bytes);
