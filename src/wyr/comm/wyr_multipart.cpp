// Multipart replies of the management protocol: the line-driven parse of a
// body into part records, the part records themselves and the dispatch of a
// reply by its content type.
//
// Lines are taken by advancing the body's read position (never by moving the
// rest of the body), so a parse is linear in the body's size.
//
// Line states
//
// A line is the bytes before the next CR LF, or all that is left. Each level
// of the parse (the body, or a nested multipart/mixed part) is in one of
// three states, and each line moves it on or ends the parse:
//
//   line \ state          initial        part headers         after part data
//   "--" boundary         part headers   malformed            part headers
//   Content-Disposition:  malformed      the part's name      malformed
//   Content-Type:         malformed      type or nesting      malformed
//   empty line            malformed      data: after data     malformed
//   "--" boundary "--"    malformed      malformed            done: success
//   any other line        skipped        skipped              skipped
//
// malformed: the parse ends with HTTP_CLIENT_ERROR_MALFORMED_REPLY; success:
// HTTP_CLIENT_SUCCESS.
//
// A boundary line starts a new part of type text with no name. The empty
// line ends the part's headers: the data up to CR LF "--" boundary becomes
// one record, or, for a nested part, the nested level runs on the same body
// up to its own closing line and its records go to the same output. A body
// that runs out of lines ends the parse with HTTP_CLIENT_SUCCESS and the
// records so far.

#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "wyr/comm/wyr_comm_protocol.h"

const CWyrCommProtocol::_HEADER_STR CWyrCommProtocol::hf_array[] = {
    {"Content-Disposition:", 20},
    {"Content-Type:", 13},
    {"", 0},
    {nullptr, 0},
};

namespace {

char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Whether text starts with prefix, ASCII case ignored.
bool StartsWithNoCase(const char* text, const char* prefix) {
  for (; *prefix != '\0'; ++text, ++prefix) {
    if (*text == '\0' || AsciiLower(*text) != AsciiLower(*prefix)) return false;
  }
  return true;
}

const char* FindIn(const char* begin, size_t n, const char* needle, size_t needleLength) {
  if (needleLength == 0) return begin;
  if (n < needleLength) return nullptr;
  return static_cast<const char*>(memmem(begin, n, needle, needleLength));
}

char* CopyOf(const char* begin, size_t n) {
  char* copy = static_cast<char*>(malloc(n + 1));
  if (copy == nullptr) return nullptr;
  if (n != 0) memcpy(copy, begin, n);
  copy[n] = '\0';
  return copy;
}

// The text after the first key directly followed by a double quote, up to
// the next double quote; null when there is none or the text is empty.
char* QuotedAfter(const char* value, const char* key) {
  const size_t keyLength = strlen(key);
  const char* at = strstr(value, key);
  while (at != nullptr && at[keyLength] != '"') at = strstr(at + 1, key);
  if (at == nullptr) return nullptr;
  const char* begin = at + keyLength + 1;
  const char* end = strchr(begin, '"');
  if (end == nullptr || end == begin) return nullptr;
  return CopyOf(begin, static_cast<size_t>(end - begin));
}

struct FreeOnExit {
  char** p;
  ~FreeOnExit() { free(*p); }
};

// The part data at the front of the buffer: the bytes before the next
// CR LF "--" boundary, in place. Null (*n 0) when the delimiter stands at the
// very start or is not there.
const char* LocateMpData(CBuffer& buffer, const char* boundary, size_t* n) {
  *n = 0;
  const size_t boundaryLength = strlen(boundary);
  const char* begin = buffer.GetBuffer();
  const size_t length = buffer.GetLength();
  if (length == 0) return nullptr;
  const char* at = begin;
  const char* end = begin + length;
  for (;;) {
    const char* crlf = FindIn(at, static_cast<size_t>(end - at), "\r\n--", 4);
    if (crlf == nullptr) return nullptr;
    const size_t rest = static_cast<size_t>(end - crlf) - 4;
    if (rest >= boundaryLength && memcmp(crlf + 4, boundary, boundaryLength) == 0) {
      if (crlf == begin) return nullptr;
      *n = static_cast<size_t>(crlf - begin);
      return begin;
    }
    at = crlf + 2;
  }
}

enum class State { kInitial, kHeaders, kAfterData };

int ParseLevel(CBuffer& body, const char* boundary, CBuffer& out, int depth) {
  if (boundary == nullptr) return HTTP_CLIENT_ERROR_INVALID_ARG;
  if (depth > CWyrCommProtocol::kMaxNesting) return HTTP_CLIENT_ERROR_MALFORMED_REPLY;
  State state = State::kInitial;
  char* name = nullptr;
  char* nested = nullptr;
  FreeOnExit freeName{&name};
  FreeOnExit freeNested{&nested};
  uint32_t type = CWyrCommProtocol::kPartText;
  for (;;) {
    bool failed = false;
    char* line = CWyrCommProtocol::ReadLine(body, &failed);
    if (line == nullptr) return failed ? HTTP_CLIENT_ERROR_NO_MEMORY : HTTP_CLIENT_SUCCESS;
    FreeOnExit freeLine{&line};
    const char* value = nullptr;
    int index = CWyrCommProtocol::ParseHeaderLine(line, boundary, &value);
    switch (index) {
      case CWyrCommProtocol::kLineBoundary:
        if (state == State::kHeaders) return HTTP_CLIENT_ERROR_MALFORMED_REPLY;
        free(name);
        name = nullptr;
        free(nested);
        nested = nullptr;
        type = CWyrCommProtocol::kPartText;
        state = State::kHeaders;
        break;
      case CWyrCommProtocol::kLineDisposition:
        if (state != State::kHeaders) return HTTP_CLIENT_ERROR_MALFORMED_REPLY;
        free(name);
        name = CWyrCommProtocol::ParseContentDisposition(value);
        break;
      case CWyrCommProtocol::kLineContentType:
        if (state != State::kHeaders) return HTTP_CLIENT_ERROR_MALFORMED_REPLY;
        switch (CWyrCommProtocol::ParseContentType(value)) {
          case CWyrCommProtocol::kPartText: type = CWyrCommProtocol::WYR_MP_XML; break;
          case CWyrCommProtocol::kPartNested: {
            const char* inner = CWyrCommProtocol::GetBoundaryFromContentType(value);
            if (inner == nullptr) return HTTP_CLIENT_ERROR_MALFORMED_REPLY;
            free(nested);
            nested = CopyOf(inner, strlen(inner));
            if (nested == nullptr) return HTTP_CLIENT_ERROR_NO_MEMORY;
            break;
          }
          default: type = CWyrCommProtocol::WYR_MP_BINARY; break;
        }
        break;
      case CWyrCommProtocol::kLineEmpty:
        if (state != State::kHeaders) return HTTP_CLIENT_ERROR_MALFORMED_REPLY;
        if (nested != nullptr) {
          int e = ParseLevel(body, nested, out, depth + 1);
          if (e != HTTP_CLIENT_SUCCESS) return e;
        } else {
          // Straight from the body into the record; then the data and its
          // CR LF leave the body, which starts with the delimiter line.
          size_t size = 0;
          const char* data = LocateMpData(body, boundary, &size);
          if (!CWyrCommProtocol::AddPartToOutputBuffer(type, name, data, size, out))
            return HTTP_CLIENT_ERROR_NO_MEMORY;
          if (data != nullptr) {
            size_t consumed = size + 2;
            body.ReadFromBuffer(nullptr, &consumed);
          }
        }
        state = State::kAfterData;
        break;
      case CWyrCommProtocol::kLineClosing:
        if (state != State::kAfterData) return HTTP_CLIENT_ERROR_MALFORMED_REPLY;
        return HTTP_CLIENT_SUCCESS;
      default: break;  // preamble, other header lines, epilogue
    }
  }
}

}  // namespace

const char* CWyrCommProtocol::GetBoundaryFromContentType(const char* contentType) {
  if (contentType == nullptr) return nullptr;
  static const char kKey[] = "boundary=";
  for (const char* kind : {"multipart/form-data", "multipart/mixed"}) {
    const char* at = strstr(contentType, kind);
    if (at == nullptr) continue;
    const char* key = strstr(at + strlen(kind), kKey);
    if (key != nullptr) return key + sizeof kKey - 1;
  }
  return nullptr;
}

bool CWyrCommProtocol::AddPartToOutputBuffer(uint32_t type, const char* name, const void* data, size_t size,
                                             CBuffer& out) {
  if (size > UINT32_MAX) return false;
  // Written in place at the end of out (offsets count from its read
  // position, which a compaction keeps); a failure takes the partial
  // record off again.
  const size_t start = out.GetLength();
  WYR_MULTI_PART_REP header{};
  header.type = type;
  if (out.AddToBuffer(&header, sizeof header) == static_cast<size_t>(-1)) return false;
  if (name != nullptr) {
    // All or nothing: a name that cannot be added leaves its offset 0.
    if (out.AddWStringToBuffer(name) != static_cast<size_t>(-1) && out.GetLength() > start + sizeof header)
      header.nameOffset = static_cast<uint32_t>(sizeof header);
  }
  if (data != nullptr) {
    header.dataSize = static_cast<uint32_t>(size);
    if (size != 0) {
      const size_t at = out.AddToBuffer(data, size);
      if (at == static_cast<size_t>(-1)) {
        out.DeleteFromBuffer(start, out.GetLength() - start);
        return false;
      }
      header.dataOffset = static_cast<uint32_t>(at - start);
    }
  }
  header.totalSize = out.GetLength() - start;
  memcpy(out.GetBuffer() + start, &header, sizeof header);
  return true;
}

char* CWyrCommProtocol::ReadLine(CBuffer& buffer, bool* failed) {
  if (failed != nullptr) *failed = false;
  size_t length = buffer.GetLength();
  if (length == 0) return nullptr;
  const char* begin = buffer.GetBuffer();
  const char* crlf = FindIn(begin, length, "\r\n", 2);
  size_t lineLength = crlf != nullptr ? static_cast<size_t>(crlf - begin) : length;
  char* line = CopyOf(begin, lineLength);
  if (line == nullptr) {
    if (failed != nullptr) *failed = true;
    return nullptr;
  }
  size_t consumed = crlf != nullptr ? lineLength + 2 : lineLength;
  buffer.ReadFromBuffer(nullptr, &consumed);
  return line;
}

int CWyrCommProtocol::GetIndex(const char* line, const char* boundary, const _HEADER_STR* table) {
  if (line == nullptr) return kLineOther;
  if (boundary != nullptr && line[0] == '-' && line[1] == '-') {
    size_t n = strlen(boundary);
    if (strncmp(line + 2, boundary, n) == 0) {
      const char* rest = line + 2 + n;
      if (rest[0] == '\0') return kLineBoundary;
      if (rest[0] == '-' && rest[1] == '-') return kLineClosing;
    }
  }
  if (table != nullptr) {
    for (int i = 0; table[i].name != nullptr; ++i) {
      if (table[i].compareLength == 0) {
        if (strlen(line) == strlen(table[i].name) && StartsWithNoCase(line, table[i].name)) return i;
      } else if (StartsWithNoCase(line, table[i].name)) {
        return i;
      }
    }
  }
  return kLineOther;
}

int CWyrCommProtocol::ParseHeaderLine(const char* line, const char* boundary, const char** value) {
  int index = GetIndex(line, boundary, hf_array);
  if (value != nullptr) {
    *value = nullptr;
    if (index >= kLineDisposition && index <= kLineEmpty) {
      const char* v = line + strlen(hf_array[index].name);
      while (*v == ' ' || *v == '\t') ++v;
      *value = v;
    }
  }
  return index;
}

char* CWyrCommProtocol::ParseContentDisposition(const char* value) {
  if (value == nullptr) return nullptr;
  if (!StartsWithNoCase(value, "form-data;") && !StartsWithNoCase(value, "file;")) return nullptr;
  char* name = QuotedAfter(value, "filename=");
  if (name == nullptr) name = QuotedAfter(value, "name=");
  return name;
}

int CWyrCommProtocol::ParseContentType(const char* value) {
  if (value == nullptr) return kPartBinary;
  if (StartsWithNoCase(value, "text/")) return kPartText;
  if (StartsWithNoCase(value, "multipart/mixed;")) return kPartNested;
  return kPartBinary;
}

char* CWyrCommProtocol::ReadMpData(CBuffer& buffer, const char* boundary, size_t* size) {
  if (size != nullptr) *size = 0;
  if (boundary == nullptr) return nullptr;
  size_t n = 0;
  const char* begin = LocateMpData(buffer, boundary, &n);
  if (begin == nullptr) return nullptr;
  char* data = CopyOf(begin, n);
  if (data == nullptr) return nullptr;
  size_t consumed = n + 2;
  buffer.ReadFromBuffer(nullptr, &consumed);
  if (size != nullptr) *size = n;
  return data;
}

int CWyrCommProtocol::ParseMultiPartImpl(CBuffer& body, const char* boundary, CBuffer& out) {
  return ParseLevel(body, boundary, out, 0);
}

int CWyrCommProtocol::ParseMultiPart(const CBuffer& body, const char* boundary, CBuffer& out) {
  CBuffer copy;
  if (body.GetLength() != 0 &&
      copy.AddToBuffer(body.GetBuffer(), body.GetLength()) == static_cast<size_t>(-1))
    return HTTP_CLIENT_ERROR_NO_MEMORY;
  return ParseMultiPartImpl(copy, boundary, out);
}

int CWyrCommProtocol::ParseResponse(CBuffer& body, const char* contentType, CBuffer& parts) {
  return ParseReplyBody(body, contentType, parts, false);
}

int CWyrCommProtocol::ParseReplyBody(CBuffer& body, const char* contentType, CBuffer& parts, bool consume) {
  const char* boundary = GetBoundaryFromContentType(contentType);
  if (boundary != nullptr) {
    char* copy = CopyOf(boundary, strlen(boundary));
    if (copy == nullptr) return HTTP_CLIENT_ERROR_NO_MEMORY;
    FreeOnExit freeCopy{&copy};
    return consume ? ParseMultiPartImpl(body, copy, parts) : ParseMultiPart(body, copy, parts);
  }
  const void* data = body.GetLength() != 0 ? body.GetBuffer() : nullptr;
  if (!AddPartToOutputBuffer(WYR_MP_XML, nullptr, data, body.GetLength(), parts))
    return HTTP_CLIENT_ERROR_NO_MEMORY;
  return HTTP_CLIENT_SUCCESS;
}

const char* CWyrCommProtocol::GetXmlPart(const CBuffer& parts, bool unique, uint32_t* size) {
  if (size != nullptr) *size = 0;
  const char* base = parts.GetBuffer();
  size_t remaining = parts.GetLength();
  size_t offset = 0;
  const char* found = nullptr;
  uint32_t foundSize = 0;
  while (remaining - offset >= sizeof(WYR_MULTI_PART_REP)) {
    WYR_MULTI_PART_REP header;
    memcpy(&header, base + offset, sizeof header);
    if (header.totalSize < sizeof header || header.totalSize > remaining - offset) break;
    if (header.type == WYR_MP_XML && header.dataOffset != 0 && header.dataSize != 0 &&
        header.dataOffset <= header.totalSize && header.dataSize <= header.totalSize - header.dataOffset) {
      if (found != nullptr) {
        if (unique) return nullptr;
      } else {
        found = base + offset + header.dataOffset;
        foundSize = header.dataSize;
        if (!unique) break;
      }
    }
    offset += static_cast<size_t>(header.totalSize);
  }
  if (found != nullptr && size != nullptr) *size = foundSize;
  return found;
}
