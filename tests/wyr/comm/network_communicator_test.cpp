// The management communicator against the python3 management server over
// TLS: connection ids, statuses (reply codes reported as they are, 503 with
// and without Retry-After, failed and invalid exchanges), the store flag, the
// multipart request with resources (read by python3's email package), reply
// resources from binary parts and from a URL, and the proxy setters.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mgmt_fixtures.h"
#include "net/transport/http_client_error.h"
#include "testsupport/http_peers.h"
#include "testsupport/testsupport.h"
#include "wyr/comm/network_communicator.h"
#include "wyr/messages/response_message.h"

namespace {

using wyr::NetworkCommunicator;
using wyr::RequestXml;
using wyr::Response;

// The extra text goes between the closing container and the closing message tag, so further
// containers become siblings of the request container. The element after wyr:response is the part
// that StatusTable expects back as the reply body.
std::string ReplyWithCode(const char* code, const std::string& extra = "") {
  return "<?xml version=\"1.0\"?>\n<wyr:message xmlns:wyr=\"urn:x\">"
         "<wyr:container type=\"request\" domain=\"d\"><wyr:command name=\"c\">"
         "<wyr:response><code>" +
         std::string(code) +
         "</code><message>msg</message></wyr:response><r>body</r></wyr:command></wyr:container>" + extra +
         "</wyr:message>";
}

class CommunicatorTest : public ::testing::Test {
 protected:
  // The server must start first: its port is known only then, and the port is part of the
  // connection that the id stands for. A failed ASSERT here makes gtest skip the test body, so the
  // tests can rely on a listening server and a set id.
  void SetUp() override {
    ASSERT_TRUE(server.StartTls(wyrtest::Certs().server));
    id = comm.getNetworkCommId("127.0.0.1", static_cast<unsigned>(server.port()), "/tzk");
  }
  // The returned request carries the raw body pointer, so the caller's string has to outlive the
  // send. Left at null, the request asks for no body.
  RequestXml Request(tstd::basic_string<char>* body = nullptr) {
    RequestXml r;
    r.connectionId = id;
    r.name = "cmd";
    r.version = "1.0";
    r.domain = "dom";
    r.data = "<q>1</q>";
    r.bodyOut = body;
    return r;
  }
  wyrtest::MgmtServer server;
  NetworkCommunicator comm;
  uint32_t id = 0;
};

TEST_F(CommunicatorTest, ConnectionIds) {
  const unsigned port = static_cast<unsigned>(server.port());
  // Asking again with the same host, port and path gives back the id from SetUp, not a new one.
  EXPECT_EQ(id, comm.getNetworkCommId("127.0.0.1", port, "/tzk"));
  // The path alone makes this a different connection, since host and port are unchanged.
  const uint32_t other = comm.getNetworkCommId("127.0.0.1", port, "/other");
  EXPECT_NE(id, other);
  // The one-argument form is handed a whole URL and answers with all bits set, which is a failure
  // value rather than an id.
  EXPECT_EQ(0xFFFFFFFFu, comm.getNetworkCommId("https://127.0.0.1/tzk"));
  // Ids are process-wide: a new communicator does not start again at 0.
  NetworkCommunicator second;
  // This is the same host, port and path that already has an id in comm. The second communicator
  // still gives it a new, larger number, so the registrations belong to one communicator while the
  // counter is shared.
  EXPECT_GT(second.getNetworkCommId("127.0.0.1", port, "/tzk"), other);
  wyr::NetworkSettings s = comm.connections().getNetworkSettings(comm.connections().getNetworkComm(other));
  EXPECT_EQ("/other", s.requestPath);
  EXPECT_EQ(port, s.port);
}

TEST_F(CommunicatorTest, UnknownConnectionSendsNothing) {
  RequestXml r = Request();
  // SetUp registered a single connection, so an id this far above it is unknown to comm. The send
  // must stop before the network, which the empty request list confirms.
  r.connectionId = id + 1000;
  Response resp;
  EXPECT_FALSE(comm.sendMessage(r, resp));
  EXPECT_EQ(wyr::InvalidChannel, resp.status);
  EXPECT_TRUE(server.Requests().empty());
}

TEST_F(CommunicatorTest, StatusTable) {
  // The code column changes its meaning with the status: the protocol code on Success, the seconds
  // of Retry-After on HttpRetryAfter, the HTTP client's error on HttpError, and 0 on
  // InvalidResponse.
  struct Case {
    const char* mode;
    std::string xml;
    bool ok;
    uint32_t status;
    uint32_t code;
    const char* body;
  };
  const Case cases[] = {
      {"xml", ReplyWithCode("0"), true, wyr::Success, 0, "<r>body</r>\n\n"},
      // the protocol code is reported, not judged
      {"xml", ReplyWithCode("5"), true, wyr::Success, 5, "<r>body</r>\n\n"},
      {"multipart", ReplyWithCode("0"), true, wyr::Success, 0, "<r>body</r>\n\n"},
      {"nested", ReplyWithCode("7"), true, wyr::Success, 7, "<r>body</r>\n\n"},
      {"503-retry", "", false, wyr::HttpRetryAfter, 120, ""},
      {"503", "", false, wyr::HttpError, HTTP_CLIENT_ERROR_UNAVAILABLE, ""},
      {"malformed", ReplyWithCode("0"), false, wyr::HttpError, HTTP_CLIENT_ERROR_MALFORMED_REPLY, ""},
      {"redirect-http", "", false, wyr::HttpError, HTTP_CLIENT_ERROR_BAD_REDIRECT, ""},
      {"empty", "", false, wyr::InvalidResponse, 0, ""},
      {"xml", "<not-closed>", false, wyr::InvalidResponse, 0, ""},
  };
  for (const Case& c : cases) {
    // The inner parentheses are needed: they make a std::string first, and adding the mode to it
    // then works. Two plain character pointers cannot be added.
    SCOPED_TRACE(c.mode + (" " + c.xml));
    server.SetModes({c.mode});
    // A row without XML still gives the server a well-formed reply with code 0, so a failure in
    // such a row comes from the mode and not from the text.
    server.SetXml(c.xml.empty() ? ReplyWithCode("0") : c.xml);
    tstd::basic_string<char> body;
    // The old content makes a missing assignment visible: if a failed send left the string alone,
    // the comparison with the empty body would not hold.
    body.assign("stale");
    RequestXml r = Request(&body);
    Response resp;
    EXPECT_EQ(c.ok, comm.sendMessage(r, resp));
    EXPECT_EQ(c.status, resp.status);
    EXPECT_EQ(c.code, resp.code);
    // A failed exchange still assigns the (empty) body.
    EXPECT_EQ(std::string(c.body), body.c_str());
  }
  // No request above sets the store flag, so even the failed rows must leave the queue empty.
  EXPECT_TRUE(comm.storage().getStoredMessages().empty());
}

TEST_F(CommunicatorTest, StoreFlagKeepsAFailedMessageAndReportsHttpError) {
  server.SetModes({"503-retry"});
  RequestXml r = Request();
  r.flags = wyr::kStoreOnFailure;
  Response resp;
  EXPECT_FALSE(comm.sendMessage(r, resp));
  // The same server mode gives HttpRetryAfter with 120 in StatusTable. With the store flag set,
  // the caller gets HttpError and the client's error number instead, and the waiting time is not
  // reported.
  EXPECT_EQ(wyr::HttpError, resp.status);
  EXPECT_EQ(20033u, resp.code);
  auto stored = comm.storage().getStoredMessages();
  // This must be an ASSERT, because the next lines index the first element.
  ASSERT_EQ(1u, stored.size());
  // The stored text is the exact body that went out, and the port and path are stored with it, so
  // a resend does not need the original request.
  EXPECT_EQ(server.RequestBody(1), stored[0].message);
  EXPECT_EQ(static_cast<uint32_t>(server.port()), stored[0].settings.port);
  EXPECT_EQ("/tzk", stored[0].settings.requestPath);

  // The resend goes to the stored connection and empties the queue on success.
  server.SetModes({"xml"});
  EXPECT_TRUE(comm.retryStoredMessages());
  EXPECT_TRUE(comm.storage().getStoredMessages().empty());
  // Equal bodies show that the resend repeats the stored bytes and does not build the message
  // anew.
  EXPECT_EQ(server.RequestBody(1), server.RequestBody(2));
}

TEST_F(CommunicatorTest, IdentificationOfOutsideRequests) {
  struct Case {
    uint32_t type;
    const char* value;
    const char* user;
    const char* password;
    const char* expect;
  };
  const Case cases[] = {
      {4, "M", nullptr, nullptr, "<anonymous/>"},   // master seat: anonymous from outside
      {1, nullptr, nullptr, nullptr, "<seatid/>"},  // a null value is an empty text
      {2, "T", nullptr, nullptr, "<token>T</token>"},
      {3, nullptr, "u", nullptr, "<uname>u</uname>\n\t\t<passwd/>"},
  };
  // The server numbers its requests from 1 and keeps counting over the loop. One send per case
  // therefore keeps n in step with the request just made.
  int n = 0;
  for (const Case& c : cases) {
    RequestXml r = Request();
    r.identificationType = c.type;
    r.value = c.value;
    r.user = c.user;
    r.password = c.password;
    Response resp;
    EXPECT_TRUE(comm.sendMessage(r, resp));
    // The failure text reads n after the assertion has raised it, so it prints the same body that
    // was searched.
    EXPECT_NE(std::string::npos, server.RequestBody(++n).find(c.expect)) << server.RequestBody(n);
  }
}

TEST_F(CommunicatorTest, MultipartRequestWithResources) {
  const std::string blob = testsupport::RandomBytes(3000, 7);
  tstd::vector<wyr::RequestResource> resources;
  resources.resize(3);
  // The three elements are indexed right below, so the size is settled first.
  ASSERT_EQ(3u, resources.size());
  // The three resources differ on purpose: a named one with 3000 bytes, a nameless one with three
  // bytes, and a named one without data. The first two become parts of the body, while the third
  // appears only as an element in the XML.
  resources[0] = {11, "first", wyr::MultipartData, blob.data(), static_cast<uint32_t>(blob.size())};
  resources[1] = {12, nullptr, wyr::Url, "xyz", 3};
  resources[2] = {13, "empty", wyr::MultipartData, nullptr, 0};
  wyr::RequestXmlW r;
  r.connectionId = id;
  r.command = {"cmd", "1.0", "dom", nullptr, &resources};
  r.identification = {0, nullptr, nullptr, nullptr};
  tstd::basic_string<char> message;
  wyr::ResponseW resp;
  resp.messageOut = &message;
  ASSERT_TRUE(comm.sendMessage(r, resp));
  EXPECT_STREQ("OK", message.c_str());

  // The last request is the multipart POST (a streamed body may be preceded
  // by the HTTP client's empty probe).
  const int n = static_cast<int>(server.Requests().size());
  testsupport::FixtureDir dir("communicator_multipart");
  const std::string headers = server.RequestHeaders(n);
  const size_t cl = headers.find("Content-Length: ");
  ASSERT_NE(std::string::npos, cl);
  // "Content-Length: " has 16 characters, so the value starts at cl + 16 and its length is the
  // newline's position minus cl minus 16. Comparing it with the received body shows that the
  // announced length was exact.
  EXPECT_EQ(std::to_string(server.RequestBody(n).size()),
            headers.substr(cl + 16, headers.find('\n', cl) - cl - 16));
  const size_t ct = headers.find("Content-Type: ");
  ASSERT_NE(std::string::npos, ct);
  // The body alone cannot be split, because its boundary is named in the HTTP Content-Type header.
  // Copying that header line in front of the body gives the email package a complete message.
  testsupport::WriteFile(dir.file("mime"), "MIME-Version: 1.0\r\n" +
                                               headers.substr(ct, headers.find('\n', ct) - ct) + "\r\n\r\n" +
                                               server.RequestBody(n));
  // The script prints one line per part with name, type, length and upper-case MD5, and after the
  // XML part one line per checksum found in it. The output is thus the XML part, its two
  // checksums, then the two resource parts.
  testsupport::WriteFile(
      dir.file("read.py"),
      "import sys, email, hashlib, re\n"
      "m = email.message_from_bytes(open(sys.argv[1], 'rb').read())\n"
      "for p in m.get_payload():\n"
      "    data = p.get_payload(decode=True)\n"
      "    print(p.get_param('name', header='content-disposition'), p.get_content_type(), "
      "len(data), hashlib.md5(data).hexdigest().upper())\n"
      "    if p.get_content_type() == 'text/xml':\n"
      "        for s in re.findall(rb'<checksum>([0-9A-F]+)</checksum>', data): print(s.decode())\n");
  const std::string out = testsupport::RunOrFail("/usr/bin/python3 " + dir.file("read.py") + " " +
                                                 dir.file("mime"));
  // Parts: the XML with its NUL, then the resources with data; the XML
  // names them with their checksums, the nameless one by its automatic id.
  std::vector<std::string> lines;
  // Lines are taken up to each newline, and text after the last newline would be dropped. That
  // loses nothing here, since print ends its lines with one.
  for (size_t a = 0, b; (b = out.find('\n', a)) != std::string::npos; a = b + 1)
    lines.push_back(out.substr(a, b - a));
  // Three parts and two checksums make five lines. The ASSERT guards the fixed indexes used from
  // here on.
  ASSERT_EQ(5u, lines.size()) << out;
  EXPECT_EQ(0u, lines[0].find("wyr-message text/xml "));
  // The MD5 is the last word of a part's line. It was computed by python3 from the received bytes,
  // so matching it with the checksum in the XML checks both the sum and the data.
  const std::string sumBlob = lines[3].substr(lines[3].rfind(' ') + 1);
  EXPECT_EQ("first image/jpeg 3000 " + sumBlob, lines[3]);
  EXPECT_EQ(sumBlob, lines[1]);
  const std::string sumXyz = lines[4].substr(lines[4].rfind(' ') + 1);
  EXPECT_EQ(sumXyz, lines[2]);
  EXPECT_NE(std::string::npos, lines[4].find(" image/jpeg 3 "));
  const std::string xml = server.RequestBody(n);
  EXPECT_NE(std::string::npos, xml.find("<wyr:resource id=\"13\"/>"));
  // The first word of the last line is the name the communicator gave to the nameless part. The
  // XML must refer to the part by that same name, or a receiver could not join the two.
  EXPECT_NE(std::string::npos, xml.find("<url>" + lines[4].substr(0, lines[4].find(' ')) + "</url>"));
}

TEST_F(CommunicatorTest, ReplyResourcesFromPartsAndFromAUrl) {
  // A plain HTTP peer serves the URL resource.
  testsupport::FixtureDir dir("communicator_url");
  testsupport::WriteFile(dir.file("res.bin"), "fetched-bytes");
  wyrtest::MgmtServer files;
  ASSERT_TRUE(files.StartStatic(dir.path()));
  const std::string url = "http://127.0.0.1:" + std::to_string(files.port()) + "/res.bin";
  // Both containers built with this helper use resource id 1, yet two entries are expected in the
  // table. Equal ids therefore must not merge the resources.
  auto res = [](const std::string& inner) {
    return "<wyr:container type=\"resource\"><wyr:resource id=\"1\">" + inner +
           "</wyr:resource></wyr:container>";
  };
  // The file in the server's directory supplies the bytes of the part named blob, which the first
  // resource refers to by that name.
  testsupport::WriteFile(server.dir() + "/blob", "part-bytes");
  server.SetModes({"multipart"});
  server.SetXml(
      ReplyWithCode("0", res("<multipart-data>blob</multipart-data>") + res("<url>" + url + "</url>")));

  wyr::RequestXmlW r;
  r.connectionId = id;
  r.command = {"cmd", "1.0", "dom", nullptr, nullptr};
  r.identification = {0, nullptr, nullptr, nullptr};
  tstd::vector<unsigned char> table;
  r.resourcesOut = &table;
  wyr::ResponseW resp;
  ASSERT_TRUE(comm.sendMessage(r, resp));
  // The table starts with a 4-byte count, followed by the entries one after another. The test
  // allows 80 bytes for two of them.
  ASSERT_GE(table.size(), 4u + 80u);
  uint32_t count;
  // The bytes are copied out rather than read through a cast pointer, because entries that start
  // at offset 4 need not be aligned for the pointers they hold.
  memcpy(&count, table.data(), 4);
  ASSERT_EQ(2u, count);
  wyr::ResponseResourceEntry e[2];
  memcpy(e, table.data() + 4, sizeof e);
  EXPECT_STREQ("blob", e[0].name);
  EXPECT_EQ("part-bytes", std::string(reinterpret_cast<const char*>(e[0].data), e[0].size));
  // A resource fetched by address takes the whole address as its name, while one from a part takes
  // the part's name.
  EXPECT_EQ(url, e[1].name);
  ASSERT_NE(nullptr, e[1].data);
  EXPECT_EQ("fetched-bytes", std::string(reinterpret_cast<const char*>(e[1].data), e[1].size));
}

TEST_F(CommunicatorTest, HttpsUrlResourcesAreFetchedOnlyFromCheckedServers) {
  // Two nginx peers over TLS with the same file: one under the trusted test
  // root, one with a self-signed certificate. Only the first gives bytes.
  testsupport::FixtureDir dir("communicator_https_url");
  testsupport::RunOrFail("mkdir -p " + testsupport::ShellQuote(dir.file("www")));
  ASSERT_TRUE(testsupport::WriteFile(dir.file("www/res.bin"), "tls-bytes"));
  testsupport::TestPki pki(dir.path());
  // This root certificate is used directly as the second server's own certificate, so no chain
  // leads from it to the root that signed the first one.
  const testsupport::TestCert self = pki.Root("127.0.0.1");
  testsupport::NginxPeer trusted, untrusted;
  ASSERT_TRUE(trusted.Start(dir.file("trusted"), {dir.file("www"), "", "", wyrtest::Certs().server.cert,
                                                  wyrtest::Certs().server.key}));
  ASSERT_TRUE(untrusted.Start(dir.file("untrusted"), {dir.file("www"), "", "", self.cert, self.key}));
  auto res = [](int port) {
    return "<wyr:container type=\"resource\"><wyr:resource id=\"1\"><url>https://127.0.0.1:" +
           std::to_string(port) + "/res.bin</url></wyr:resource></wyr:container>";
  };
  struct Case {
    int port;
    const char* bytes;  // null: none
  };
  for (const Case& c : {Case{trusted.port(), "tls-bytes"}, Case{untrusted.port(), nullptr}}) {
    server.SetXml(ReplyWithCode("0", res(c.port)));
    wyr::RequestXmlW r;
    r.connectionId = id;
    r.command = {"cmd", "1.0", "dom", nullptr, nullptr};
    r.identification = {0, nullptr, nullptr, nullptr};
    tstd::vector<unsigned char> table;
    r.resourcesOut = &table;
    wyr::ResponseW resp;
    // The send must succeed for both servers: a resource that cannot be fetched does not fail the
    // exchange. It stays in the table as an entry with null data and size 0.
    ASSERT_TRUE(comm.sendMessage(r, resp));
    wyr::ResponseResourceEntry e;
    ASSERT_GE(table.size(), 4u + sizeof e);
    memcpy(&e, table.data() + 4, sizeof e);
    if (c.bytes == nullptr) {
      EXPECT_EQ(nullptr, e.data);
      EXPECT_EQ(0u, e.size);
    } else {
      ASSERT_NE(nullptr, e.data);
      EXPECT_EQ(c.bytes, std::string(reinterpret_cast<const char*>(e.data), e.size));
    }
  }
}

// The request lines of tinyproxy's log. Its other lines (a connection
// closed, a client gone before its request) may be written a while after
// the exchange that caused them.
std::vector<std::string> ProxyRequestLines(const std::string& log) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < log.size()) {
    size_t end = log.find('\n', at);
    // A last line without a newline runs to the end of the log. Then at becomes size + 1, which
    // ends the loop.
    if (end == std::string::npos) end = log.size();
    const std::string line = log.substr(at, end - at);
    if (line.find("]: Request (") != std::string::npos) lines.push_back(line);
    at = end + 1;
  }
  return lines;
}

TEST_F(CommunicatorTest, ProxySettersApplyAtTheNextExchange) {
  testsupport::TinyproxyPeer proxy;
  testsupport::FixtureDir dir("communicator_proxy");
  ASSERT_TRUE(proxy.Start(dir.path(), "puser", "ppass"));
  // The connection was registered in SetUp, before the proxy was set, so this also shows that the
  // setting reaches connections that already exist.
  comm.setProxyServer("127.0.0.1", static_cast<unsigned>(proxy.port()));
  comm.setProxyAuth("puser", "ppass");
  Response resp;
  EXPECT_TRUE(comm.sendMessage(Request(), resp));
  const std::vector<std::string> before = ProxyRequestLines(proxy.Log());
  ASSERT_FALSE(before.empty()) << proxy.Log();
  // The management server speaks TLS, so the proxy sees a CONNECT to its host and port and not the
  // POST itself.
  EXPECT_NE(std::string::npos, before.back().find("CONNECT 127.0.0.1:")) << proxy.Log();
  // Cleared: direct again.
  comm.setProxyServer(nullptr, 0);
  comm.setProxyAuth(nullptr, nullptr);
  EXPECT_TRUE(comm.sendMessage(Request(), resp));
  // An unchanged list of request lines means that the second exchange did not pass through the
  // proxy. Together with the two requests counted at the server, it shows that the message did
  // arrive by the direct way.
  EXPECT_EQ(before, ProxyRequestLines(proxy.Log()));
  EXPECT_EQ(2u, server.Requests().size());
}

}  // namespace
