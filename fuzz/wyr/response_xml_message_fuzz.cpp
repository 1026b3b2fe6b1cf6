// Management replies: the reply record from part records, its resource table,
// and the token items of its body (the same parsed in place as from a copy)
// and of the raw text. The first byte picks
// the form of the rest: even, the XML of a reply followed by two binary parts;
// odd, a part record buffer as it stands.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/containers/cbuffer.h"
#include "platform/containers/tstd.h"
#include "wyr/comm/basic_communicator.h"
#include "wyr/comm/wyr_comm_protocol.h"
#include "wyr/messages/response_message.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const bool raw = (data[0] & 1) != 0;
  const char* text = reinterpret_cast<const char*>(data + 1);
  const size_t n = size - 1;
  CBuffer parts;
  if (raw) {
    if (n != 0 && parts.AddToBuffer(text, n) == static_cast<size_t>(-1)) return 0;
  } else {
    CWyrCommProtocol::AddPartToOutputBuffer(0, nullptr, text, n, parts);
    CWyrCommProtocol::AddPartToOutputBuffer(1, "A", "payload", 7, parts);
    CWyrCommProtocol::AddPartToOutputBuffer(1, "blob", "", 0, parts);
  }
  wyr::ResponseXmlMessage reply(parts);
  if (reply.isValid()) {
    tstd::vector<unsigned char> table;
    reply.getResponseResources(table, nullptr);
    using Items = std::vector<wyr::BasicCommunicator::TokenRelatedData::TokenData>;
    const Items items = wyr::BasicCommunicator::parseTokenBody(reply.body);
    std::string body = reply.body;
    const Items inPlace = wyr::BasicCommunicator::parseTokenBodyInPlace(&body[0], body.size());
    if (inPlace.size() != items.size()) __builtin_trap();
    for (size_t i = 0; i < items.size(); ++i)
      if (inPlace[i].type != items[i].type || inPlace[i].data != items[i].data ||
          inPlace[i].token != items[i].token)
        __builtin_trap();
  }
  wyr::BasicCommunicator::parseTokenBody(std::string(text, n));
  return 0;
}
