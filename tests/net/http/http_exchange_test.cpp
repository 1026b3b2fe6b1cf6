// Exchanges of the message layer over a plain transport to a scripted peer:
// the header-only exchange with its own X-Bypass-Cache repeat, the bound on
// a body that is dropped (over a transport that counts what it hands out),
// and the arguments the readers refuse.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "net/http/http_message.h"
#include "net/transport/transport.h"
#include "testsupport/http_peers.h"
#include "testsupport/testsupport.h"

namespace {

std::string Steps(const std::string& reply, int count) {
  std::string s = "[";
  for (int i = 0; i < count; ++i) s += std::string(i ? "," : "") + "{\"reply\":\"" + reply + "\"}";
  return s + "]";
}

SHttpRequest Get(unsigned port) {
  SHttpRequest r;
  r.method = strdup("GET");
  r.path = strdup("/x");
  r.host = strdup("127.0.0.1");
  r.port = port;
  r.connection = strdup("Keep-Alive");
  return r;
}

TEST(HeaderOnlyExchange, BypassCacheRepeatsTenTimesAtMost) {
  const std::string bypass = "HTTP/1.1 200 OK\\r\\nX-Bypass-Cache: yes\\r\\nContent-Length: 1\\r\\n\\r\\nx";
  const std::string ok = "HTTP/1.1 200 OK\\r\\nContent-Length: 1\\r\\n\\r\\ny";
  for (int bypassing : {9, 10}) {
    testsupport::FixtureDir dir("peer" + std::to_string(bypassing));
    testsupport::ScriptedHttpPeer peer;
    std::string script = Steps(bypass, bypassing);
    script.pop_back();
    script += ",{\"reply\":\"" + ok + "\"}]";
    ASSERT_TRUE(peer.Start(dir.path(), script));
    CTransport t;
    ASSERT_EQ(t.Connect("127.0.0.1", static_cast<unsigned>(peer.port()), 0, 10), 0);
    SHttpRequest r = Get(static_cast<unsigned>(peer.port()));
    SHttpReply reply;
    EXPECT_EQ(http::SendAndReceiveHeader(&t, &r, &reply),
              bypassing == 9 ? HTTP_CLIENT_SUCCESS : HTTP_CLIENT_ERROR_BYPASS_CACHE_LOOP);
    EXPECT_EQ(peer.Requests().size(), 10u);
    r.Free();
  }
}

// A transport that serves a body from memory (the whole text once, or its
// piece again and again) and counts the bytes it hands out.
class MemoryTransport : public CTransport {
 public:
  MemoryTransport(std::string text, bool endless) : m_text(std::move(text)), m_endless(endless) {
    m_socket = 1;  // connected; no descriptor is ever used
  }
  ~MemoryTransport() override { m_socket = NOT_CONNECTED; }
  HTTP_CLIENT_ERROR ReceiveTimeout(void* buffer, size_t size, size_t* received) override {
    *received = 0;
    if (!IsConnected()) return HTTP_CLIENT_ERROR_RECEIVE;
    if (m_at == m_text.size()) {
      if (!m_endless) {
        Disconnect();
        return HTTP_CLIENT_ERROR_END_OF_DATA;
      }
      m_at = 0;
    }
    const size_t n = std::min(size, m_text.size() - m_at);
    memcpy(buffer, m_text.data() + m_at, n);
    m_at += n;
    handedOut += n;
    *received = n;
    return HTTP_CLIENT_SUCCESS;
  }
  HTTP_CLIENT_ERROR Receive(void* buffer, size_t size, size_t* received) override {
    return ReceiveTimeout(buffer, size, received);
  }
  void Disconnect() override { m_socket = NOT_CONNECTED; }
  size_t handedOut = 0;

 private:
  std::string m_text;
  bool m_endless;
  size_t m_at = 0;
};

TEST(DroppedBody, ReadToItsEndOnlyWhileSmallElseTheConnectionCloses) {
  const std::string chunk = "3e8\r\n" + std::string(1000, 'c') + "\r\n";
  const uint64_t none = http::kNoLength;
  struct Row {
    const char* name;
    int status;
    uint64_t length;
    bool chunked;
    std::string body;
    bool endless;
    bool kept;  // the connection stays open for the next request
    size_t mostHandedOut;
  } rows[] = {
      {"short", 404, 10, false, "0123456789", false, true, 10},
      {"exactly the bound", 401, http::kMaxDroppedBody, false, std::string(http::kMaxDroppedBody, 'b'), false,
       true, http::kMaxDroppedBody},
      {"short chunked", 407, none, true, chunk + chunk + "0\r\n\r\n", false, true, 2 * chunk.size() + 5},
      {"no body for 204", 204, 5, false, "x", true, true, 0},
      // Not read at all: announced larger than the bound, or running to the close.
      {"one byte over the bound", 404, http::kMaxDroppedBody + 1, false, "x", true, false, 0},
      {"length -5", 404, uint64_t{0} - 5, false, "x", true, false, 0},
      {"to the close", 404, none, false, "x", true, false, 0},
      // Read up to the bound (and the piece that crosses it), then closed.
      {"chunked without end", 404, none, true, chunk, true, false, http::kMaxDroppedBody + chunk.size()},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    MemoryTransport t(row.body, row.endless);
    SHttpReply reply;
    reply.status = row.status;
    reply.major = reply.minor = 1;
    reply.contentLength = row.length;
    reply.transferEncoding = row.chunked ? 1 : -1;
    reply.headerComplete = true;
    EXPECT_EQ(http::FlushIncommingData(&t, &reply), HTTP_CLIENT_SUCCESS);
    EXPECT_EQ(t.IsConnected(), row.kept);
    EXPECT_LE(t.handedOut, row.mostHandedOut);
    if (row.kept) EXPECT_EQ(t.handedOut, row.mostHandedOut);
  }
}

TEST(Readers, RefusedArguments) {
  CTransport t;
  SHttpReply reply;
  char buffer[4];
  size_t got = 7;
  EXPECT_EQ(http::ReadHeader(&t, &reply, false, nullptr), HTTP_CLIENT_ERROR_INVALID_ARG);
  EXPECT_EQ(http::ReadHeader(nullptr, &reply, true, nullptr), HTTP_CLIENT_ERROR_INVALID_ARG);
  SHttpBodyState state;
  EXPECT_EQ(http::ReadData(&state, buffer, sizeof buffer, &got, true), HTTP_CLIENT_ERROR_INVALID_ARG);
  EXPECT_EQ(got, 0u);
  state.transport = &t;
  state.reply = &reply;
  EXPECT_EQ(http::ReadData(&state, buffer, 0, &got, true), HTTP_CLIENT_ERROR_INVALID_ARG);
  reply.status = 304;
  EXPECT_EQ(http::ReadData(&state, buffer, sizeof buffer, &got, true), HTTP_CLIENT_ERROR_END_OF_DATA);
  EXPECT_EQ(http::GetLine(&t, nullptr, false), HTTP_CLIENT_ERROR_INVALID_ARG);
  // An unsent header: the request is not valid.
  SHttpRequest empty;
  EXPECT_EQ(http::SendHeader(&t, &empty, true), HTTP_CLIENT_ERROR_SEND);
  // Nothing to drop before the header is complete.
  EXPECT_EQ(http::FlushIncommingData(&t, &reply), HTTP_CLIENT_SUCCESS);
}

}  // namespace
