// The request side of the management messages: the command, the sender's
// identification and the resources of one request, and the text of the
// request message built from them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/containers/tstd.h"

namespace wyr {

// The kind of a resource and the name of its location element.
enum ResourceKind : uint32_t {
  MultipartData = 0,  // "multipart-data": a binary part of the multipart message
  Url = 1,            // "url": fetched from the URL that is its text
  Wyr = 2,            // "wyr": carries no bytes
  Invalid = 3,        // replies only: no location element, or a checksum mismatch
};

// One resource a caller attaches to a request; the caller owns name and data.
struct RequestResource {
  uint32_t id;
  const char* name;  // part name, or null for an automatic id
  uint32_t kind;     // a ResourceKind
  const void* data;
  uint32_t size;
};

// The command of one request; the caller owns all texts.
struct RequestXmlWCommand {
  const char* name;
  const char* version;
  const char* domain;
  const char* data;                          // an XML fragment for the command element, or null / empty
  tstd::vector<RequestResource>* resources;  // or null
};

// Identification types.
enum : uint32_t {
  kIdAnonymous = 0,
  kIdSeat = 1,
  kIdToken = 2,
  kIdCredentials = 3,
  kIdMasterSeat = 4,
};

// Who sends the request. Types 1, 2 and 4 need a value; type 3 a user and a
// password (the value, when not empty, names whose credentials they are).
struct IdentificationW {
  uint32_t type;
  const char* value;
  const char* user;
  const char* password;
};

// A request resource prepared for sending.
struct SendedResource {
  uint32_t id = 0;
  const char* name = nullptr;
  uint32_t kind = 0;
  const void* data = nullptr;
  uint32_t size = 0;
  std::string automaticId;  // set only when name is null
  std::string idText;       // decimal id
  char checksum[33] = {};   // MD5 of the data, 32 upper-case hex digits, or empty
  std::string partName;     // filled when the multipart request is assembled

  // The name, or the automatic id when there is no name.
  const char* referenceText() const { return name != nullptr ? name : automaticId.c_str(); }
};

class RequestMessage {
 public:
  // The text of the request message; empty only when memory runs out.
  static std::string buildXml(const RequestXmlWCommand& command, const IdentificationW& identification,
                              std::vector<SendedResource>& resources);
};

// The bytes as a text, unchanged.
std::string convertFromUTF(const char* bytes, unsigned long length);
// A copy of the text.
std::string convertToUTF(const std::string& text);

}  // namespace wyr
