// The part records a management reply is held in: their layout and the part
// types, shared by the transport that writes them and the reply parser that
// reads them. CWyrCommProtocol takes these names in as its own
// (CWyrCommProtocol::WYR_MULTI_PART_REP).
#pragma once

#include <cstdint>

namespace wyr {

struct MultiPartRecords {
  enum _WYR_MULTI_PART_TYPE : uint32_t { WYR_MP_XML = 0, WYR_MP_BINARY = 1 };

  // One part of a reply as laid out in the output buffer (32 bytes, host
  // order), followed by the name (UTF-16LE with a 16-bit NUL, when named)
  // and the data bytes. Offsets count from the record start, 0 for none.
  // Records follow each other without padding, so a record after the first
  // may be unaligned: copy its header out (memcpy) before reading it.
  struct WYR_MULTI_PART_REP {
    uint64_t totalSize;  // 32 + name bytes + data bytes: the distance to the next record
    uint32_t type;       // 0 XML or text, 1 binary
    uint32_t reserved1;
    uint32_t nameOffset;
    uint32_t dataOffset;
    uint32_t dataSize;
    uint32_t reserved2;
  };
};

static_assert(sizeof(MultiPartRecords::WYR_MULTI_PART_REP) == 32, "part record header is 32 bytes");

}  // namespace wyr
