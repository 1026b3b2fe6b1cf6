// CWyrCommProtocol exchanges against the python3 management server over TLS:
// the XML POST and its reply records, the multipart POST (framing checked by
// python3's email package), statuses and the refused https-to-http redirect.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "mgmt_fixtures.h"
#include "wyr/comm/wyr_comm_protocol.h"

namespace {

using Rep = CWyrCommProtocol::WYR_MULTI_PART_REP;

// The flags are kept apart from the strings, so that an absent name or absent data can be told
// from an empty one.
struct Part {
  uint32_t type;
  std::u16string name;
  bool named;
  bool hasData;
  std::string data;
};

// The reply records, read as a reader of the format would.
std::vector<Part> Records(const CBuffer& parts) {
  std::vector<Part> out;
  const char* base = parts.GetBuffer();
  size_t length = parts.GetLength(), offset = 0;
  // The sizes are unsigned, so offset must not pass length or the difference would wrap to a huge
  // value. The check of totalSize against the remaining bytes keeps that true.
  while (length - offset >= sizeof(Rep)) {
    // Records follow each other without padding and may start at an odd offset, so the header is
    // copied out before its fields are read.
    Rep h;
    memcpy(&h, base + offset, sizeof h);
    // A size below the header, such as 0, would keep the walk on the same record for ever, and one
    // above the remaining bytes would lead it out of the buffer.
    if (h.totalSize < sizeof h || h.totalSize > length - offset) {
      ADD_FAILURE() << "bad record size " << h.totalSize;
      break;
    }
    Part p{h.type, {}, h.nameOffset != 0, h.dataOffset != 0, {}};
    if (h.nameOffset != 0) {
      // A name, when there is one, comes directly after the 32-byte header.
      EXPECT_EQ(32u, h.nameOffset);
      // Names are UTF-16LE with a zero at the end. The bound on i + 1 keeps both bytes of a unit
      // inside the record even if that zero were absent.
      for (size_t i = offset + h.nameOffset; i + 1 < offset + h.totalSize; i += 2) {
        // The casts to uint8_t stop a byte of 0x80 or more from being sign-extended into the other
        // half. The bytes 0x41 0x00 give 0x0041, the letter A.
        char16_t c = static_cast<char16_t>(static_cast<uint8_t>(base[i]) | static_cast<uint8_t>(base[i + 1])
                                                                               << 8);
        if (c == 0) break;
        p.name += c;
      }
    }
    if (h.dataOffset != 0) p.data.assign(base + offset + h.dataOffset, h.dataSize);
    EXPECT_EQ(0u, h.reserved1);
    EXPECT_EQ(0u, h.reserved2);
    out.push_back(p);
    offset += h.totalSize;
  }
  // Bytes left over that are too few for another header show up here as a difference.
  EXPECT_EQ(length, offset);
  return out;
}

class ExchangeTest : public ::testing::Test {
 protected:
  // The port passed on is known only after the server has started, so the order is fixed. An
  // ASSERT that fails here skips the test body.
  void SetUp() override {
    ASSERT_TRUE(server.StartTls(wyrtest::Certs().server));
    ASSERT_EQ(0, comm.SetServerAddress("127.0.0.1", static_cast<unsigned>(server.port())));
    ASSERT_EQ(0, comm.SetRequestPath("/tzk"));
  }
  wyrtest::MgmtServer server;
  CWyrCommProtocol comm;
};

const char kRequest[] = "<?xml version=\"1.0\"?><wyr:message/>";

TEST_F(ExchangeTest, XmlPostGivesOneUnnamedRecordWithTheWholeBody) {
  // The line that looks like a delimiter and the mixed line ends would be cut or changed by the
  // multipart parser. A text/xml reply must come back byte for byte.
  const std::string reply = "<?xml version=\"1.0\"?>\n<wyr:message>\r\n--not-a-boundary\r\n</wyr:message>\n";
  server.SetXml(reply);
  CBuffer parts;
  HTTP_RESPONSE_INFO info{};
  ASSERT_EQ(0, comm.SendXmlRequest(kRequest, strlen(kRequest), parts, 60, &info));
  std::vector<Part> records = Records(parts);
  ASSERT_EQ(1u, records.size());
  EXPECT_EQ(0u, records[0].type);
  EXPECT_FALSE(records[0].named);
  EXPECT_EQ(reply, records[0].data);
  EXPECT_EQ(200u, info.status);

  std::vector<std::string> requests = server.Requests();
  ASSERT_EQ(1u, requests.size());
  // The server logs a request as its number, method, path, body length and content type. The
  // length is that of the text without its terminating zero.
  EXPECT_EQ("1 POST /tzk " + std::to_string(strlen(kRequest)) + " text/xml", requests[0]);
  EXPECT_EQ(kRequest, server.RequestBody(1));
}

TEST_F(ExchangeTest, ReplyShapes) {
  // An empty reply still gives one record of type 0, but without data, while a failed exchange
  // gives no records.
  struct Case {
    const char* mode;
    int result;
    std::vector<std::pair<uint32_t, std::string>> records;  // type and data ("" with no data)
  } cases[] = {
      {"empty", 0, {{0, ""}}},
      {"multipart", 0, {{0, "X"}, {1, "BLOB"}}},
      {"nested", 0, {{0, "X"}, {1, "ONE"}, {1, "TWO"}}},
      {"malformed", HTTP_CLIENT_ERROR_MALFORMED_REPLY, {}},
      {"503", HTTP_CLIENT_ERROR_UNAVAILABLE, {}},
  };
  server.SetXml("X");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    server.SetModes({c.mode});
    CBuffer parts;
    ASSERT_EQ(c.result, comm.SendXmlRequest(kRequest, strlen(kRequest), parts, 60, nullptr));
    if (c.result != 0) continue;
    std::vector<Part> records = Records(parts);
    // The loop indexes both lists by the same i, so their sizes must agree before it starts.
    ASSERT_EQ(c.records.size(), records.size());
    for (size_t i = 0; i < records.size(); ++i) {
      EXPECT_EQ(c.records[i].first, records[i].type);
      EXPECT_EQ(c.records[i].second, records[i].data);
      EXPECT_EQ(!c.records[i].second.empty(), records[i].hasData);
    }
  }
}

TEST_F(ExchangeTest, RetryAfterOfA503ReachesTheCaller) {
  server.SetModes({"503-retry"});
  CBuffer parts;
  HTTP_RESPONSE_INFO info{};
  EXPECT_EQ(HTTP_CLIENT_ERROR_UNAVAILABLE, comm.SendXmlRequest(kRequest, strlen(kRequest), parts, 60, &info));
  // The info structure is filled although the call returns an error. That is how a caller learns
  // how long to wait, while the parts stay empty.
  EXPECT_EQ(120u, info.retryAfter);
  EXPECT_EQ(503u, info.status);
  EXPECT_EQ(0u, parts.GetLength());
}

TEST_F(ExchangeTest, RedirectToPlainHttpIsRefused) {
  // The second mode is there for a client that follows the redirect: it would get a good reply.
  // One logged request shows that it did not.
  server.SetModes({"redirect-http", "xml"});
  CBuffer parts;
  EXPECT_EQ(HTTP_CLIENT_ERROR_BAD_REDIRECT,
            comm.SendXmlRequest(kRequest, strlen(kRequest), parts, 60, nullptr));
  EXPECT_EQ(1u, server.Requests().size());
  EXPECT_EQ(0u, parts.GetLength());
}

}  // namespace

namespace {

// The value starts after the name and the two characters ": ". For "Content-Length: 12" with the
// name of 14 characters it starts at 16, and a newline at 18 leaves a length of 2. A header that
// is not found gives an empty string.
std::string HeaderValue(const std::string& headers, const std::string& name) {
  size_t at = headers.find(name + ": ");
  if (at == std::string::npos) return "";
  size_t end = headers.find('\n', at);
  return headers.substr(at + name.size() + 2, end - at - name.size() - 2);
}

TEST_F(ExchangeTest, MultipartPostHasTheExactLengthAndParsesWithEmail) {
  // The zero byte is part of the message and counts in its size, so it is appended as a character.
  const std::string xml = std::string("<wyr:message/>") + '\0';
  // The explicit length of 6 is needed because the data begins with a zero byte, at which a plain
  // C string would end. The line end and dashes look like the start of a delimiter and must pass
  // unchanged.
  const std::string blob = std::string("\x00\xff\r\n--", 6) + std::string(1000, 'z');
  CWyrCommProtocol::WYR_MULTI_PART_REQ parts[] = {
      {40, CWyrCommProtocol::WYR_MP_XML, "wyr-message", xml.data(), xml.size()},
      {39, CWyrCommProtocol::WYR_MP_BINARY, "skipped", "x", 1},  // record size below 40
      {40, CWyrCommProtocol::WYR_MP_BINARY, nullptr, "x", 1},    // no name
      {40, CWyrCommProtocol::WYR_MP_BINARY, "res-7", blob.data(), blob.size()},
  };
  // The HTTP client settles the connection with an empty POST before it
  // streams the body: the body is the second request.
  server.SetModes({"xml", "multipart"});
  server.SetXml("X");
  CBuffer reply;
  ASSERT_EQ(0, comm.SendMultiPartRequest(parts, 4, reply, 60));
  // Two requests are required before the second can be read as the multipart body. The first has
  // to be the empty one.
  ASSERT_EQ(2u, server.Requests().size());
  EXPECT_EQ(0u, server.RequestBody(1).size());
  EXPECT_EQ(2u, Records(reply).size());

  // A part costs its boundary of 40, its name, its data and fixed text, which is 73 for text/xml
  // and 75 for the two letters longer image/jpeg. Here that is 139 + 1126, and the closing line
  // adds 46, which makes 1311. The two skipped parts add nothing.
  const uint64_t expected = (40 + 11 + xml.size() + 73) + (40 + 5 + blob.size() + 75) + 40 + 6;
  EXPECT_EQ(expected, CWyrCommProtocol::GetSizeMp(parts, 4, 40));
  std::string headers = server.RequestHeaders(2);
  // The computed size, the announced length and the received bytes must be the same number, or the
  // server would wait for more data or cut the body.
  EXPECT_EQ(std::to_string(expected), HeaderValue(headers, "Content-Length"));
  EXPECT_EQ(expected, server.RequestBody(2).size());

  std::string out = testsupport::RunOrFail(testsupport::PythonTool("wyr/tools/check_multipart.py") + " " +
                                           testsupport::ShellQuote(server.dir() + "/req-2.headers") + " " +
                                           testsupport::ShellQuote(server.dir() + "/req-2.body"));
  std::string boundary =
      HeaderValue(headers, "Content-Type").substr(strlen("multipart/form-data; boundary="));
  EXPECT_EQ(40u, boundary.size());
  // The first 32 characters are fixed, so the remaining 8 of the 40 are what varies between
  // requests.
  EXPECT_EQ(0u, boundary.find("------------------------3kMBisMe"));
  EXPECT_EQ("boundary=" + boundary + "\nwyr-message|text/xml|" + testsupport::Hex(xml) +
                "\nres-7|image/jpeg|" + testsupport::Hex(blob) + "\n",
            out);
}

TEST_F(ExchangeTest, MultipartPartOfAnotherTypeStopsTheBody) {
  // Type 2 is neither of the two known kinds. Unlike a record that is too small or has no name, it
  // is not skipped but makes the whole request fail.
  CWyrCommProtocol::WYR_MULTI_PART_REQ parts[] = {
      {40, CWyrCommProtocol::WYR_MP_XML, "wyr-message", "<m/>", 4},
      {40, 2, "odd", "x", 1},
  };
  // A size that cannot be computed is reported as HTTP_LENGTH_CHUNKED, and a null array or a count
  // of 0 gives the same answer. Callers must not take the result for a byte count without testing
  // for this value.
  EXPECT_EQ(HTTP_LENGTH_CHUNKED, CWyrCommProtocol::GetSizeMp(parts, 2, 40));
  EXPECT_EQ(HTTP_LENGTH_CHUNKED, CWyrCommProtocol::GetSizeMp(nullptr, 2, 40));
  EXPECT_EQ(HTTP_LENGTH_CHUNKED, CWyrCommProtocol::GetSizeMp(parts, 0, 40));
  CBuffer reply;
  EXPECT_EQ(HTTP_CLIENT_ERROR_INVALID_ARG, comm.SendMultiPartRequest(parts, 2, reply, 60));
  EXPECT_EQ(0u, reply.GetLength());
}

TEST_F(ExchangeTest, ReplyBodyAboveTheCapIsRefused) {
  server.SetModes({"raw"});
  // One byte above the cap is the smallest body that has to be refused. The reply buffer then
  // stays empty and does not hold a truncated body.
  server.SetRaw("text/xml", std::string(CWyrCommProtocol::kMaxReplyBody + 1, 'a'));
  CBuffer parts;
  EXPECT_EQ(HTTP_CLIENT_ERROR_BODY_TOO_LONG,
            comm.SendXmlRequest(kRequest, strlen(kRequest), parts, 60, nullptr));
  EXPECT_EQ(0u, parts.GetLength());
}

TEST(Settings, ArgumentsAndClearing) {
  CWyrCommProtocol comm;
  EXPECT_EQ(HTTP_CLIENT_ERROR_INVALID_ARG, comm.SetServerAddress(nullptr, 443));
  EXPECT_EQ(HTTP_CLIENT_ERROR_INVALID_ARG, comm.SetServerAddress("h", 0));
  EXPECT_EQ(HTTP_CLIENT_ERROR_INVALID_ARG, comm.SetRequestPath(nullptr));
  EXPECT_EQ(0, comm.SetProxyAddress("proxy", 3128));
  EXPECT_EQ(0, comm.SetAuthProxy("u", "p"));
  EXPECT_STREQ("proxy", comm.GetProxyAddress());
  // Null clears the proxy and counts as success, whereas a null server address is an error: a
  // proxy is optional and a server is not.
  EXPECT_EQ(0, comm.SetProxyAddress(nullptr, 0));
  EXPECT_EQ(0, comm.SetAuthProxy(nullptr, nullptr));
  EXPECT_EQ(nullptr, comm.GetProxyAddress());
  EXPECT_EQ(nullptr, comm.GetProxyPassword());
  _HTTP_AUTH_A auth{};
  _HTTP_TARGET_A target{};
  _HTTP_INPUT_DATA_A input{};
  EXPECT_STREQ("text/xml", comm.SetHttpStructures(&auth, &target, &input));
  // The only attempt to set a path was refused, so the default path is still in place.
  EXPECT_STREQ("/", target.path);
  EXPECT_EQ(1, target.protocol);
}

}  // namespace
