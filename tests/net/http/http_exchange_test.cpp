// Exchanges of the message layer over a plain transport to a scripted peer:
// the header-only exchange with its own X-Bypass-Cache repeat, and the
// arguments the readers refuse.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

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
