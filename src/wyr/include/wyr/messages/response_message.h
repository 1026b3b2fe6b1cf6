// The reply side of the management messages: a reply, delivered as part
// records, turned into its result code and message, the printed body of its
// command(s) and the resources it names; and the resource table handed to a
// caller that asked for them.
#pragma once

#include <rapidxml/rapidxml.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/containers/cbuffer.h"
#include "platform/containers/tstd.h"
#include "wyr/messages/reply_parts.h"
#include "wyr/messages/request_message.h"
#include "wyr/messages/resource_proxy.h"

namespace wyr {

// One entry of the resource table (40 bytes); pointers point into the table.
struct ResponseResourceEntry {
  uint32_t id;
  const char* name;
  uint32_t kind;
  const unsigned char* data;
  uint32_t size;
};
static_assert(sizeof(ResponseResourceEntry) == 40, "resource table entries are 40 bytes");

class ResponseXmlMessage {
 public:
  struct ParsedResource {
    uint32_t kind = Invalid;
    uint32_t id = 0;
    std::string value;     // part name, URL or reference
    std::string checksum;  // empty when absent
    uint64_t size = 0;
    const unsigned char* data = nullptr;    // into the reply part buffer (MultipartData, once linked)
    std::vector<unsigned char> downloaded;  // Url
  };

  // Most bytes a URL resource may bring; a larger one ends the fetching.
  static constexpr size_t kMaxDownload = 64u * 1024 * 1024;
  // Most bytes the printed body of a reply's commands may take, all
  // commands together: as many as the transport reads of a whole reply
  // (CWyrCommProtocol::kMaxReplyBody). A real body is some MiB of base64,
  // which prints as it stands; a longer print refuses the reply.
  static constexpr size_t kMaxBody = 64u * 1024 * 1024;

  // Parses the reply part records. parts must outlive this object when the
  // reply has multipart-data resources.
  explicit ResponseXmlMessage(CBuffer& parts);
  ResponseXmlMessage(const ResponseXmlMessage&) = delete;
  ResponseXmlMessage& operator=(const ResponseXmlMessage&) = delete;

  bool isValid() const { return valid && !m_refused; }

  // Fetches the URL resources through comm's proxy settings (from servers
  // the system trusts only: no verification callback, so the fallback check
  // of the management connection does not apply), checks the checksums and
  // fills table (layout in ResponseResourceEntry; the pointers
  // go stale when the table moves). False only when memory runs out.
  bool getResponseResources(tstd::vector<unsigned char>& table, const ResourceProxy* comm);

  std::string message;
  uint32_t code = 0;
  std::string body;
  bool valid = false;
  std::vector<ParsedResource> resources;

 private:
  using Node = rapidxml::xml_node<char>;
  void parse(CBuffer& parts);
  void parseResponse(const Node* node);
  void parseBody(const Node* node);
  void parseCustomContainer(const Node* container);
  void parseResourceContainer(const Node* container);
  void parseResourceMultiparts(CBuffer& parts);
  void retrieveUrlResources(const ResourceProxy* comm);

  // Set by a code text that is not a number or a body past kMaxBody: the
  // reply is not used.
  bool m_refused = false;
};

// Record walkers over a reply part buffer. A record that does not fit in the
// buffer (or whose name or data lies outside it) ends the walk.
//
// The record at offset when it lies in the buffer and has data; else null.
const MultiPartRecords::WYR_MULTI_PART_REP* getNextWyrMPart(CBuffer& parts, unsigned long offset);
// The first record of type 0, or null.
const MultiPartRecords::WYR_MULTI_PART_REP* getXmlWyrMPart(CBuffer& parts);
// The records of type 1, in order.
std::vector<const MultiPartRecords::WYR_MULTI_PART_REP*> getResourceWyrMParts(CBuffer& parts);

}  // namespace wyr
