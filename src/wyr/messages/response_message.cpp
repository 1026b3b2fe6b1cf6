// Parsing a management reply from its part records, and the resource table.
#include "wyr/messages/response_message.h"

#include <cstdlib>
#include <cstring>

#include "crypto/digest/md5.h"
#include "net/http/http_client.h"
#include "platform/text/tstringutils.h"
#include "wyr/messages/xml_printer.h"

namespace wyr {
namespace {

using Rep = MultiPartRecords::WYR_MULTI_PART_REP;
using Node = rapidxml::xml_node<char>;
using Document = rapidxml::xml_document<char>;

// A record checked against the buffer, its fields read without assuming
// alignment.
struct RecordView {
  const unsigned char* start = nullptr;
  Rep header{};
  // Points into the CBuffer given to ReadRecord, so it holds only while that buffer is neither
  // changed nor freed.
  const unsigned char* data = nullptr;  // dataSize bytes
  std::string name;                     // empty: no name
  bool named = false;
};

// Reads the record at offset; false when it does not fit in the buffer.
bool ReadRecord(CBuffer& parts, unsigned long offset, RecordView* view) {
  const size_t length = parts.GetLength();
  // The offset is compared first, because length - offset would wrap for an offset past the end.
  if (offset >= length || length - offset < sizeof(Rep)) return false;
  const unsigned char* start = reinterpret_cast<const unsigned char*>(parts.GetBuffer()) + offset;
  memcpy(&view->header, start, sizeof(Rep));
  const Rep& h = view->header;
  // The lower limit also keeps WalkRecords moving: a totalSize of 0 would make it read the same
  // record for ever.
  if (h.totalSize < sizeof(Rep) || h.totalSize > length - offset) return false;
  if (h.dataOffset != 0 &&
      (h.dataOffset < sizeof(Rep) || h.dataSize > h.totalSize - h.dataOffset || h.dataOffset > h.totalSize))
    return false;
  view->start = start;
  view->data = h.dataOffset != 0 ? start + h.dataOffset : nullptr;
  // WalkRecords passes the same view for each record, so without this reset a nameless record
  // would keep the name of the one before it.
  view->named = false;
  view->name.clear();
  // A nameOffset out of range does not refuse the record, which then merely counts as unnamed.
  if (h.nameOffset != 0 && h.nameOffset >= sizeof(Rep) && h.nameOffset < h.totalSize) {
    // UTF-16LE up to its 16-bit NUL, within the record.
    const uint64_t end = h.dataOffset > h.nameOffset ? h.dataOffset : h.totalSize;
    std::u16string units;
    // A name without a NUL ends where the data begins if the data lies behind it, otherwise at the
    // end of the record. An odd last byte is left out.
    for (uint64_t at = h.nameOffset; at + 2 <= end; at += 2) {
      // The low byte comes first whatever the host's byte order: 41 00 gives 0x0041, the letter A.
      char16_t u = static_cast<char16_t>(start[at] | (start[at + 1] << 8));
      if (u == 0) break;
      units.push_back(u);
    }
    bool ascii = true;
    for (char16_t u : units) ascii = ascii && u < 0x80;
    if (ascii) {
      // The same in every locale's character set: no converter needed.
      view->name.assign(units.begin(), units.end());
    } else {
      std::vector<char> text(units.size() * 4 + 1);
      MakeAnsiStringFromUnicode(units.c_str(), text.data(), text.size());
      view->name = text.data();
    }
    // Also set when the first unit is already the NUL, so a record can be named and still have an
    // empty name.
    view->named = true;
  }
  return true;
}

// The record walk: visits records that have data, in order.
template <class Visit>
void WalkRecords(CBuffer& parts, Visit visit) {
  unsigned long offset = 0;
  RecordView view;
  while (offset < parts.GetLength()) {
    // A record that does not fit ends the walk without an error; those before it have already been
    // visited.
    if (!ReadRecord(parts, offset, &view)) return;
    // A record without data ends the walk too, and is not stepped over.
    if (view.header.dataOffset == 0 || view.header.dataSize == 0) return;
    if (!visit(view)) return;
    // ReadRecord has limited totalSize to the bytes left, so the sum cannot pass the buffer's
    // length.
    offset += static_cast<unsigned long>(view.header.totalSize);
  }
}

// Reads a code text: white space, an optional 0x, hexadecimal digits up to
// the first other character. False when no digit comes first or the number
// does not fit in 64 bits.
bool ReadHexCode(const char* p, const char* end, uint64_t* out) {
  while (p < end && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\v' || *p == '\f')) ++p;
  // A lone "0x" has no digit after the prefix and so fails, while a lone "0" is read as the number
  // 0.
  if (end - p >= 2 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) p += 2;
  uint64_t value = 0;
  bool any = false;
  for (; p < end; ++p) {
    int d;
    if (*p >= '0' && *p <= '9')
      d = *p - '0';
    else if (*p >= 'a' && *p <= 'f')
      d = *p - 'a' + 10;
    else if (*p >= 'A' && *p <= 'F')
      d = *p - 'A' + 10;
    else
      break;
    // Tests whether the top four bits are still free before the shift. Sixteen significant digits
    // fit, a seventeenth is refused; leading zeros do not count.
    if (value > (UINT64_MAX >> 4)) return false;
    value = (value << 4) | static_cast<uint64_t>(d);
    any = true;
  }
  *out = value;
  return any;
}

// A decimal id; 0 when absent or not a number that fits.
uint32_t ReadDecimal(const char* p, const char* end) {
  uint64_t value = 0;
  bool any = false;
  // Reading stops at the first other character, so "12ab" gives 12, while " 7" gives 0 because
  // white space is not skipped.
  for (; p < end && *p >= '0' && *p <= '9'; ++p) {
    value = value * 10 + static_cast<uint64_t>(*p - '0');
    // Checked after each digit, so the 64-bit product cannot overflow: 4294967295 is accepted,
    // 4294967296 gives 0.
    if (value > UINT32_MAX) return 0;
    any = true;
  }
  return any ? static_cast<uint32_t>(value) : 0;
}

// Makes a copy, because the node's text lies in a buffer that is local to parse().
std::string NodeText(const Node* node) { return std::string(node->value(), node->value_size()); }

}  // namespace

// Returns the record at offset itself, not the one after it; a caller moves on by adding its
// totalSize. The pointer leads into the buffer.
const MultiPartRecords::WYR_MULTI_PART_REP* getNextWyrMPart(CBuffer& parts, unsigned long offset) {
  RecordView view;
  if (!ReadRecord(parts, offset, &view)) return nullptr;
  if (view.header.dataOffset == 0 || view.header.dataSize == 0) return nullptr;
  return reinterpret_cast<const Rep*>(view.start);
}

const MultiPartRecords::WYR_MULTI_PART_REP* getXmlWyrMPart(CBuffer& parts) {
  const Rep* found = nullptr;
  WalkRecords(parts, [&](const RecordView& v) {
    if (v.header.type != MultiPartRecords::WYR_MP_XML) return true;
    found = reinterpret_cast<const Rep*>(v.start);
    return false;
  });
  return found;
}

std::vector<const MultiPartRecords::WYR_MULTI_PART_REP*> getResourceWyrMParts(CBuffer& parts) {
  std::vector<const Rep*> found;
  try {
    WalkRecords(parts, [&](const RecordView& v) {
      if (v.header.type == MultiPartRecords::WYR_MP_BINARY)
        found.push_back(reinterpret_cast<const Rep*>(v.start));
      return true;
    });
  } catch (...) {
    // After a failure the caller gets an empty list, not the part collected so far.
    found.clear();
  }
  return found;
}

ResponseXmlMessage::ResponseXmlMessage(CBuffer& parts) {
  try {
    parse(parts);
  } catch (...) {
    // Memory ran out: the reply is not used.
    m_refused = true;
  }
}

void ResponseXmlMessage::parse(CBuffer& parts) {
  RecordView xml;
  bool found = false;
  WalkRecords(parts, [&](const RecordView& v) {
    if (v.header.type != MultiPartRecords::WYR_MP_XML) return true;
    // The view belongs to WalkRecords and is gone when the walk returns, so it is copied; its data
    // pointer still leads into parts.
    xml = v;
    found = true;
    return false;
  });
  if (!found) return;

  Document doc;
  std::vector<char> text;
  // The parser rewrites the text it works on, so ParseXmlText gives it a copy in text and the
  // reply's own bytes stay as they are. XML that cannot be parsed ends the reading without setting
  // m_refused.
  if (!ParseXmlText(doc, text, reinterpret_cast<const char*>(xml.data), xml.header.dataSize, false)) return;

  if (const Node* msg = FirstChildElement(&doc, "wyr:message")) {
    // Each container's command may hold a response as well, and a code or message found there
    // replaces the one read here.
    parseResponse(FirstChildElement(msg, "wyr:response"));
    for (const Node* c = msg->first_node(); c; c = c->next_sibling()) {
      if (c->type() != rapidxml::node_element || c->name_size() != 13 ||
          memcmp(c->name(), "wyr:container", 13))
        continue;
      const Node* command = FirstChildElement(c, "wyr:command");
      if (command == nullptr) {
        parseCustomContainer(c);
        continue;
      }
      const Node* response = FirstChildElement(command, "wyr:response");
      parseResponse(response);
      // The body is what follows the response; nodes in front of it are left out. Without a
      // response all of the command's children count.
      parseBody(response != nullptr ? response->next_sibling() : command->first_node());
      // A refused reply is read no further.
      if (m_refused) return;
    }
  }
  // Has to come after the loop, since it fills in the resources which the containers have added.
  parseResourceMultiparts(parts);
}

void ResponseXmlMessage::parseResponse(const Node* node) {
  if (node == nullptr) return;
  if (const Node* c = FirstChildElement(node, "code")) {
    uint64_t value = 0;
    // An unreadable code refuses the reply, but a missing one leaves code unchanged and the
    // response still counts as valid.
    if (!ReadHexCode(c->value(), c->value() + c->value_size(), &value)) {
      m_refused = true;
      return;
    }
    // Only the low 32 bits are kept: "0xFFFFFFFF80070005" becomes 0x80070005.
    code = static_cast<uint32_t>(value);
  }
  if (const Node* m = FirstChildElement(node, "message")) message = NodeText(m);
  valid = true;
}

void ResponseXmlMessage::parseBody(const Node* node) {
  if (node == nullptr) return;
  Document fresh;
  // The nodes already have a parent, so clones are appended. The clones share names and values
  // with the source document, and must be printed while its text exists.
  for (const Node* n = node; n; n = n->next_sibling()) fresh.append_node(fresh.clone_node(n));
  // Printed straight onto the body (a failure in the middle refuses the
  // whole reply), never past its bound: escaping may make a text six times
  // as long as the reply held it.
  if (!PrintXmlNode(body, fresh, kMaxBody)) {
    m_refused = true;
    // Drops what earlier containers printed as well, since body collects the output of all
    // commands and kMaxBody limits their sum.
    std::string().swap(body);
    return;
  }
  valid = true;
}

void ResponseXmlMessage::parseCustomContainer(const Node* container) {
  const rapidxml::xml_attribute<char>* type = container->first_attribute("type");
  if (type != nullptr && type->value_size() == 8 && memcmp(type->value(), "resource", 8) == 0)
    parseResourceContainer(container);
}

void ResponseXmlMessage::parseResourceContainer(const Node* container) {
  // Only the first resource element of a container is read.
  const Node* res = FirstChildElement(container, "wyr:resource");
  if (res == nullptr) return;
  ParsedResource r;
  if (const rapidxml::xml_attribute<char>* id = res->first_attribute("id"))
    r.id = ReadDecimal(id->value(), id->value() + id->value_size());
  // The order of the tests decides, not the order in the XML: a url wins over multipart-data, and
  // that over wyr. With none of them the resource is still added, as Invalid.
  const Node* location = nullptr;
  if ((location = FirstChildElement(res, "url")) != nullptr)
    r.kind = Url;
  else if ((location = FirstChildElement(res, "multipart-data")) != nullptr)
    r.kind = MultipartData;
  else if ((location = FirstChildElement(res, "wyr")) != nullptr)
    r.kind = Wyr;
  else
    r.kind = Invalid;
  if (location != nullptr) r.value = NodeText(location);
  if (const Node* sum = FirstChildElement(res, "checksum")) r.checksum = NodeText(sum);
  resources.push_back(std::move(r));
}

void ResponseXmlMessage::parseResourceMultiparts(CBuffer& parts) {
  WalkRecords(parts, [&](const RecordView& v) {
    // Without the test for named, a nameless record would match a resource whose value is empty.
    if (v.header.type != MultiPartRecords::WYR_MP_BINARY || !v.named) return true;
    // There is no early exit, so one record can serve several resources of the same name, and a
    // later record of that name replaces an earlier one.
    for (ParsedResource& r : resources) {
      if (r.kind != MultipartData || r.value != v.name) continue;
      // Not copied: parts must stay unchanged until getResponseResources has built the table.
      r.data = v.data;
      r.size = v.header.dataSize;
    }
    return true;
  });
}

void ResponseXmlMessage::retrieveUrlResources(const ResourceProxy* comm) {
  if (comm == nullptr) return;
  for (ParsedResource& r : resources) {
    if (r.kind != Url || r.value.empty()) continue;
    _HTTP_TARGET_A* target = FillHttpTargetFromUriA(r.value.c_str(), comm->GetProxyAddress(),
                                                    comm->GetProxyPort(), 0);
    // Gives up the remaining URLs too; the table is still built, with entries for them.
    if (target == nullptr) return;
    _HTTP_AUTH_A auth{nullptr, nullptr, comm->GetProxyUser(), comm->GetProxyPassword()};
    _HTTP_INPUT_DATA_A input{0, nullptr, nullptr, nullptr};
    // No verification callback: a resource comes only from a server the
    // system itself trusts (the TLS client then has nothing to overrule it).
    HTTP_HANDLE handle = nullptr;
    const int opened = HTTPOpenRequestA(HTTP_METHOD_GET, target, &auth, &input, &handle, nullptr, 60, nullptr,
                                        nullptr, nullptr);
    // The target is needed only for opening, so it is freed here for success and failure alike.
    free(target);
    if (opened != HTTP_CLIENT_SUCCESS) return;
    unsigned char chunk[1024];
    bool tooLarge = false;
    for (;;) {
      size_t count = 0;
      if (HTTPReadData(handle, chunk, sizeof chunk, &count, true, nullptr) != HTTP_CLIENT_SUCCESS) break;
      // Tested before the bytes are added, so downloaded never grows past kMaxDownload.
      if (r.downloaded.size() + count > kMaxDownload) {
        tooLarge = true;
        break;
      }
      r.downloaded.insert(r.downloaded.end(), chunk, chunk + count);
    }
    HTTPCloseHandle(handle);
    if (tooLarge) {
      r.downloaded.clear();
      r.size = 0;
      return;
    }
    r.size = r.downloaded.size();
  }
}

bool ResponseXmlMessage::getResponseResources(tstd::vector<unsigned char>& table, const ResourceProxy* comm) {
  try {
    // Must run before the sum below, because it sets the sizes of the downloaded resources.
    retrieveUrlResources(comm);
    // The table is a 4-byte count, the entries, then each resource's name with its NUL followed by
    // its data. With E bytes per entry, names "a" and "cfg" and data of 10 and 0 bytes, that makes
    // 4 + 2E + 12 + 4 = 2E + 20.
    size_t total = 4;
    for (const ParsedResource& r : resources)
      total += sizeof(ResponseResourceEntry) + 1 + r.value.size() + r.size;
    table.resize(total);
    if (table.size() != total) return false;
    unsigned char* base = table.data();
    memset(base, 0, total);
    const uint32_t count = static_cast<uint32_t>(resources.size());
    memcpy(base, &count, 4);
    size_t at = 4 + sizeof(ResponseResourceEntry) * resources.size();
    for (size_t i = 0; i < resources.size(); ++i) {
      ParsedResource& r = resources[i];
      ResponseResourceEntry entry{};
      entry.id = r.id;
      entry.kind = r.kind;
      memcpy(base + at, r.value.c_str(), r.value.size() + 1);
      // An absolute address inside the table, as is entry.data, so both become invalid once the
      // table's storage is moved or freed.
      entry.name = reinterpret_cast<const char*>(base + at);
      at += r.value.size() + 1;
      const unsigned char* bytes = nullptr;
      if (r.kind == Url && !r.downloaded.empty())
        bytes = r.downloaded.data();
      else if (r.kind == MultipartData)
        bytes = r.data;
      const bool copied = bytes != nullptr && r.size != 0;
      if (copied) memcpy(base + at, bytes, static_cast<size_t>(r.size));
      bool accepted = true;
      if (copied && !r.checksum.empty()) {
        accepted = false;
        // An MD5 digest is 16 bytes, written as 32 hexadecimal digits; a checksum of another
        // length is not accepted.
        if (r.checksum.size() == 32) {
          unsigned char expected[16];
          for (int k = 0; k < 16; ++k) {
            // Two digits make one byte: "a7" gives 0xa7, or 167.
            const char pair[3] = {r.checksum[2 * k], r.checksum[2 * k + 1], 0};
            expected[k] = static_cast<unsigned char>(strtoul(pair, nullptr, 16));
          }
          md5_ctx ctx;
          unsigned char digest[16];
          md5_init(&ctx);
          // Calculated over the copy in the table, so the bytes checked are the very ones handed
          // out.
          md5_update(&ctx, base + at, static_cast<unsigned long>(r.size));
          md5_final(&ctx, digest, sizeof digest);
          accepted = memcmp(digest, expected, 16) == 0;
        }
        if (!accepted) r.kind = Invalid;
      }
      // If the checksum does not match, data and size stay as entry{} set them, though the bytes
      // remain in the table.
      if (accepted && copied) {
        entry.data = base + at;
        entry.size = static_cast<uint32_t>(r.size);
      }
      // Entries begin at offset 4, where a pointer may not be aligned, so each is built in a local
      // and copied in.
      memcpy(base + 4 + sizeof(ResponseResourceEntry) * i, &entry, sizeof entry);
      // Advances even when the data was not accepted, in step with the sum that sized the table.
      at += static_cast<size_t>(r.size);
    }
    return true;
  } catch (...) {
    // The table may be partly filled by now, so its contents count only when the result is true.
    return false;
  }
}

}  // namespace wyr
