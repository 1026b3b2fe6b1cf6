// Multipart reply bodies of any shape: the parse must end with a result, and
// the records it leaves (also after a failure) must walk cleanly to the end
// of the output with sizes that add up.
//
// Input: one byte n (the boundary's length, n % 32), the boundary, then the
// body. With bit 7 of that byte set the body goes through ParseResponse with
// the content type "multipart/mixed; boundary=" and the boundary.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "wyr/comm/wyr_comm_protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t n = data[0] % 32;
  const bool dispatch = (data[0] & 0x80) != 0;
  if (size - 1 < n) return 0;
  const std::string boundary(reinterpret_cast<const char*>(data + 1), n);
  if (boundary.find('\0') != std::string::npos) return 0;
  CBuffer body, out;
  if (size - 1 - n != 0 && body.AddToBuffer(data + 1 + n, size - 1 - n) == static_cast<size_t>(-1)) return 0;
  if (dispatch) {
    const std::string type = "multipart/mixed; boundary=" + boundary;
    CWyrCommProtocol::ParseResponse(body, type.c_str(), out);
  } else {
    CWyrCommProtocol::ParseMultiPartImpl(body, boundary.c_str(), out);
  }
  size_t offset = 0, payload = 0;
  while (offset < out.GetLength()) {
    CWyrCommProtocol::WYR_MULTI_PART_REP h;
    if (out.GetLength() - offset < sizeof h) __builtin_trap();
    memcpy(&h, out.GetBuffer() + offset, sizeof h);
    if (h.totalSize < sizeof h || h.totalSize > out.GetLength() - offset) __builtin_trap();
    if (h.dataOffset != 0 && (h.dataOffset + static_cast<uint64_t>(h.dataSize) != h.totalSize))
      __builtin_trap();
    payload += h.dataSize;
    offset += static_cast<size_t>(h.totalSize);
  }
  if (payload > size) __builtin_trap();
  uint32_t xmlSize = 0;
  CWyrCommProtocol::GetXmlPart(out, true, &xmlSize);
  return 0;
}
