// The HTTP client against a scripted peer that records the request bytes:
// the exact requests (GET, POST, streamed POST in both framings), odd and
// hostile replies (100 Continue, chunk extensions and trailers, bad chunk
// ends, short bodies, bare LF, over-long lines, huge numbers, a trickled
// header), Basic answers to 401, X-Bypass-Cache, a 407 from an origin, a
// redirect loop and a kept proxy connection that closes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "http_peer_helpers.h"
#include "net/http/http_client.h"
#include "testsupport/http_peers.h"
#include "testsupport/testsupport.h"

namespace {

using httptest::Fetched;
using httptest::Target;

std::string Quote(const std::string& s) {
  std::string out = "\"";
  // The element type must be unsigned: as a negative char, the byte 0xe9 would widen to ffffffe9
  // under %04x and no longer fit the four-digit escape.
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7f) {
      // Room for the six characters of an escape and the terminating zero; a byte never needs more
      // than the four digits.
      char u[8];
      snprintf(u, sizeof u, "\\u%04x", c);
      out += u;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// One exchange in the peer's script, which Script() turns into a JSON object. Tests either name
// the reply and what follows it in braces, or start from a default Step and fill in the timed
// fields.
struct Step {
  // Has to be spelled out, since the constructor below suppresses the implicit one and tests with
  // parts start from an empty Step.
  Step() = default;
  // Deliberately not explicit: this is what lets {kOk} or {"", "close"} stand for a Step inside
  // the list given to Serve().
  Step(std::string r, std::string t = "keep") : reply(std::move(r)), then(std::move(t)) {}
  std::string reply;
  // "keep" leaves the connection open for the next request, "close" ends it after the reply.
  std::string then = "keep";
  std::string read = "request";
  std::vector<std::string> parts;  // sent in turn with pauses between them, instead of reply
  double pause = 0.2;              // seconds between the parts (or the endless pieces)
  std::string endless;             // sent again and again after the reply, when set
  double forSeconds = 10;          // how long the endless pieces go on at most
};

// Writes the steps as a JSON array, one object per step in the order they are played. Step(kOk)
// gives an object with just reply, then and read; the timing keys appear only for steps with parts
// or an endless piece.
std::string Script(const std::vector<Step>& steps) {
  std::string s = "[";
  for (const Step& st : steps) {
    // The string starts as a lone bracket, so a length above 1 means a step is already there and
    // needs a comma after it. The parts below use the same test.
    if (s.size() > 1) s += ",";
    std::string reply = Quote(st.reply);
    if (!st.parts.empty()) {
      reply = "[";
      for (const std::string& part : st.parts) reply += (reply.size() > 1 ? "," : "") + Quote(part);
      // This text runs on past the closing bracket of the array, so pause becomes a key beside
      // reply in the same object.
      reply += "],\"pause\":" + std::to_string(st.pause);
    }
    // The pause is added here only when the parts have not already written it, so the key never
    // appears twice in one object.
    if (!st.endless.empty())
      reply += ",\"endless\":" + Quote(st.endless) + ",\"for\":" + std::to_string(st.forSeconds) +
               (st.parts.empty() ? ",\"pause\":" + std::to_string(st.pause) : "");
    s += "{\"reply\":" + reply + ",\"then\":\"" + st.then + "\",\"read\":\"" + st.read + "\"}";
  }
  return s + "]";
}

// The length is announced, so the client knows where the body ends without a close and the
// connection can carry another request.
const std::string kOk = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";

// Runs one scripted peer at a time. A test calls Serve() first, since the port and the log of
// requests belong to the running peer; a test that needs a second script calls m_peer.Stop()
// before serving it.
class ScriptedTest : public ::testing::Test {
 protected:
  // Starts the peer on a new directory, so Requests() afterwards counts only what this script
  // received. It returns void because ASSERT_TRUE can only be used in a function that returns
  // nothing.
  void Serve(const std::vector<Step>& steps) {
    m_dir.reset(new testsupport::FixtureDir("peer"));
    ASSERT_TRUE(m_peer.Start(m_dir->path(), Script(steps)));
  }
  // Reads the port from the running peer, so a target has to be built after Serve() and again
  // after each restart. It sets no proxy, which makes these requests direct unless the test fills
  // one in.
  Target At(const std::string& path) {
    Target t;
    t.port = static_cast<unsigned>(m_peer.port());
    t.path = path;
    return t;
  }
  std::string HostLine() { return "Host: 127.0.0.1:" + std::to_string(m_peer.port()) + "\r\n"; }
  std::vector<testsupport::ScriptedHttpPeer::Request> Requests() { return m_peer.Requests(); }
  // The bytes an endless step offered after its reply, by connection.
  std::map<int, long> Offered() {
    // A log that does not exist yet gives an empty map, which lets a caller poll until the entry
    // turns up. A later line for the same connection replaces the earlier one.
    std::map<int, long> out;
    std::ifstream in(m_dir->path() + "/requests.log.sent");
    int connection;
    long bytes;
    while (in >> connection >> bytes) out[connection] = bytes;
    return out;
  }

  // Declared before the peer and therefore destroyed after it, so the directory outlives the
  // process that writes its log there.
  std::unique_ptr<testsupport::FixtureDir> m_dir;
  testsupport::ScriptedHttpPeer m_peer;
};

TEST_F(ScriptedTest, ExactGetAndPostRequests) {
  Serve({{kOk}, {kOk}});
  // The path lacks its leading slash and the query holds a space and a slash: the request line
  // below must show /p, with %20 and %2F in the query.
  Fetched f = httptest::Get(At("p"), nullptr, "X-Extra: one\r\n", 4096, "a b/c");
  ASSERT_EQ(f.open, 0);
  EXPECT_EQ(f.body, "ok");

  Target t = At("/post");
  _HTTP_TARGET_A target = t.Get();
  // The whole body is in the call, so the open sends it and takes the reply; no HTTPWriteData
  // follows.
  _HTTP_INPUT_DATA_A input = {5, "hello", nullptr, "text/xml"};
  HTTP_HANDLE h = nullptr;
  ASSERT_EQ(HTTPOpenRequestA(HTTP_METHOD_POST, &target, nullptr, &input, &h, nullptr, 10, nullptr, nullptr,
                             nullptr),
            0);
  HTTPCloseHandle(h);

  auto r = Requests();
  ASSERT_EQ(r.size(), 2u);
  // The caller's extra header comes last, after the client's own Connection line.
  EXPECT_EQ(r[0].bytes,
            "GET /p?a%20b%2Fc HTTP/1.1\r\n" + HostLine() + "Connection: Keep-Alive\r\nX-Extra: one\r\n\r\n");
  EXPECT_EQ(r[1].bytes,
            "POST /post HTTP/1.1\r\n" + HostLine() +
                "Content-Type: text/xml\r\nContent-Length: 5\r\nConnection: Keep-Alive\r\n\r\nhello");
}

TEST_F(ScriptedTest, StreamedPostWithLength) {
  // Two replies for one streamed POST: opening it first sends an empty POST, which takes the first
  // reply, and the body then goes out in a second request.
  Serve({{kOk}, {"HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Length: 4\r\n\r\ndone"}});
  Target place = At("/m");
  _HTTP_TARGET_A target = place.Get();
  // A length with a null body announces 10 bytes that are to come through HTTPWriteData.
  _HTTP_INPUT_DATA_A input = {10, nullptr, nullptr, "text/xml"};
  HTTP_HANDLE h = nullptr;
  ASSERT_EQ(HTTPOpenRequestA(HTTP_METHOD_POST, &target, nullptr, &input, &h, "X-A: 1\r\n", 10, nullptr,
                             nullptr, nullptr),
            0);
  uint64_t size = 0;
  // The reply to the empty POST does not count: until the reply to the real body has been read
  // there is no size to give.
  EXPECT_EQ(HTTPGetOutputDataSize(h, &size), HTTP_CLIENT_ERROR_NO_REPLY);
  EXPECT_EQ(HTTPWriteData(h, "0123", 4), 0);
  // 4 and 6 bytes make up the announced 10, which completes the request and lets the read below
  // wait for its reply.
  EXPECT_EQ(HTTPWriteData(h, "456789", 6), 0);
  char buffer[16];
  size_t got = 0;
  HTTP_RESPONSE_INFO info = {0, 0};
  ASSERT_EQ(HTTPReadData(h, buffer, sizeof buffer, &got, true, &info), 0);
  EXPECT_EQ(std::string(buffer, got), "done");
  EXPECT_EQ(info.status, 200u);
  EXPECT_EQ(HTTPGetOutputDataSize(h, &size), 0);
  EXPECT_EQ(size, 4u);
  // Once the body is complete and the reply has been read, the handle takes no more data.
  EXPECT_EQ(HTTPWriteData(h, "x", 1), HTTP_CLIENT_ERROR_INVALID_ARG);
  HTTPCloseHandle(h);
  auto r = Requests();
  ASSERT_EQ(r.size(), 2u);
  // The empty POST carries neither the content type nor the caller's header; both appear only in
  // the request with the body.
  EXPECT_EQ(r[0].bytes,
            "POST /m HTTP/1.1\r\n" + HostLine() + "Content-Length: 0\r\nConnection: Keep-Alive\r\n\r\n");
  EXPECT_EQ(r[1].bytes,
            "POST /m HTTP/1.1\r\n" + HostLine() +
                "Content-Type: text/xml\r\nContent-Length: 10\r\nConnection: Keep-Alive\r\nX-A: 1\r\n\r\n"
                "0123456789");
  EXPECT_EQ(r[0].connection, r[1].connection);
}

TEST_F(ScriptedTest, StreamedPostTooMuchAndChunked) {
  // The first two replies go to the empty POSTs of the two opens, the third to the chunked body.
  // The refused body uses up no step.
  Serve({{kOk}, {kOk}, {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n0\r\n\r\n"}});
  Target place = At("/m");
  _HTTP_TARGET_A target = place.Get();
  _HTTP_INPUT_DATA_A input = {10, nullptr, nullptr, nullptr};
  HTTP_HANDLE h = nullptr;
  ASSERT_EQ(HTTPOpenRequestA(HTTP_METHOD_POST, &target, nullptr, &input, &h, nullptr, 10, nullptr, nullptr,
                             nullptr),
            0);
  // 11 bytes against an announced 10 are refused, and after that the handle rejects even a single
  // byte that would have fitted.
  EXPECT_EQ(HTTPWriteData(h, "01234567890", 11), HTTP_CLIENT_ERROR_BODY_TOO_LONG);
  EXPECT_EQ(HTTPWriteData(h, "0", 1), HTTP_CLIENT_ERROR_INVALID_ARG);
  HTTPCloseHandle(h);

  input.length = HTTP_LENGTH_CHUNKED;
  ASSERT_EQ(HTTPOpenRequestA(HTTP_METHOD_POST, &target, nullptr, &input, &h, nullptr, 10, nullptr, nullptr,
                             nullptr),
            0);
  EXPECT_EQ(HTTPWriteData(h, "abc", 3), 0);
  EXPECT_EQ(HTTPWriteData(h, "abcdefghijklmnopqrstuvwxyz", 26), 0);
  // A null buffer of length 0 ends a chunked body by sending the final zero chunk. Each earlier
  // write became a chunk of its own, with 26 bytes announced as 1a in hex.
  EXPECT_EQ(HTTPWriteData(h, nullptr, 0), 0);
  char buffer[16];
  size_t got = 0;
  ASSERT_EQ(HTTPReadData(h, buffer, sizeof buffer, &got, true, nullptr), 0);
  EXPECT_EQ(std::string(buffer, got), "ok");
  uint64_t size = 0;
  EXPECT_EQ(HTTPGetOutputDataSize(h, &size), 0);
  // A chunked reply announces no total, and all bits set stands for that unknown size.
  EXPECT_EQ(size, ~uint64_t{0});
  EXPECT_EQ(HTTPReadData(h, buffer, sizeof buffer, &got, true, nullptr), HTTP_CLIENT_ERROR_END_OF_DATA);
  HTTPCloseHandle(h);
  auto r = Requests();
  ASSERT_EQ(r.size(), 3u);  // the first streamed POST never completed its body
  EXPECT_EQ(r[2].bytes, "POST /m HTTP/1.1\r\n" + HostLine() +
                            "Transfer-Encoding: chunked\r\nConnection: Keep-Alive\r\n\r\n"
                            "3\r\nabc\r\n1a\r\nabcdefghijklmnopqrstuvwxyz\r\n0\r\n\r\n");
}

// One reply and what the client must make of it. When open is an error there is no body to read,
// so last holds -1 and is not compared.
struct ReplyRow {
  const char* name;
  std::string reply;
  const char* then;
  int open;
  int last;  // of the read after the body
  std::string body;
};

TEST_F(ScriptedTest, ReplyShapes) {
  // At 71680 bytes this goes past what the client accepts in one line; it is tried both in a
  // header and in a chunk-size line.
  const std::string longLine(70 * 1024, 'a');
  std::string manyLines;
  // 300 short lines test the limit on their number rather than their length, once as headers and
  // once as trailers.
  for (int i = 0; i < 300; ++i) manyLines += "X-Line: " + std::to_string(i) + "\r\n";
  // Chunk sizes are hex: 100000000 is 2^32, one past 32 bits, and 10 announces 16 bytes of which 3
  // arrive. The decimal length 18446744073709551616 is 2^64, one past 64 bits. In rows that say
  // "keep" the peer does not close, so the client must find the end or the error from the framing
  // alone.
  const ReplyRow rows[] = {
      {"100 Continue skipped", "HTTP/1.1 100 Continue\r\n\r\n" + kOk, "keep", 0,
       HTTP_CLIENT_ERROR_END_OF_DATA, "ok"},
      {"every 100 Continue skipped",
       "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 100 Continue\r\nX-A: 1\r\n\r\nHTTP/1.1 100 Continue\r\n\r\n" +
           kOk,
       "keep", 0, HTTP_CLIENT_ERROR_END_OF_DATA, "ok"},
      {"chunk extensions and trailers",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4;name=value\r\nabcd\r\n3 \r\nefg\r\n0;x\r\n"
       "Trailer-One: 1\r\nTrailer-Two: 2\r\n\r\n",
       "keep", 0, HTTP_CLIENT_ERROR_END_OF_DATA, "abcdefg"},
      {"bad chunk end", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nabcdXY\r\n0\r\n\r\n",
       "keep", 0, HTTP_CLIENT_ERROR_MALFORMED_REPLY, "abcd"},
      {"bare LF after a chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nabcd\n0\r\n\r\n",
       "keep", 0, HTTP_CLIENT_ERROR_MALFORMED_REPLY, "abcd"},
      {"chunk size past 32 bits", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n100000000\r\n",
       "close", 0, HTTP_CLIENT_ERROR_MALFORMED_REPLY, ""},
      {"over-long chunk-size line",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4;" + longLine + "\r\nabcd\r\n0\r\n\r\n",
       "close", 0, HTTP_CLIENT_ERROR_MALFORMED_REPLY, ""},
      {"endless trailer", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n" + manyLines + "\r\n",
       "close", 0, HTTP_CLIENT_ERROR_MALFORMED_REPLY, ""},
      {"chunk size not hex", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", "close", 0,
       HTTP_CLIENT_ERROR_MALFORMED_REPLY, ""},
      {"chunk closed early", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10\r\nabc", "close", 0,
       HTTP_CLIENT_ERROR_CLOSED_EARLY, "abc"},
      {"short body", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabcde", "close", 0,
       HTTP_CLIENT_ERROR_CLOSED_EARLY, "abcde"},
      {"body to the close", "HTTP/1.0 200 OK\r\n\r\nuntil the end", "close", 0, HTTP_CLIENT_ERROR_END_OF_DATA,
       "until the end"},
      {"length -1 is none: the body runs to the close",
       "HTTP/1.1 200 OK\r\nContent-Length:  -1\r\n\r\nall of it", "close", 0, HTTP_CLIENT_ERROR_END_OF_DATA,
       "all of it"},
      {"length with a plus sign", "HTTP/1.1 200 OK\r\nContent-Length: +5\r\n\r\nhello", "keep", 0,
       HTTP_CLIENT_ERROR_END_OF_DATA, "hello"},
      {"length not a number", "HTTP/1.1 200 OK\r\nContent-Length: many\r\n\r\n", "keep", 0,
       HTTP_CLIENT_ERROR_END_OF_DATA, ""},
      {"length past 64 bits", "HTTP/1.1 200 OK\r\nContent-Length: 18446744073709551616\r\n\r\n", "close",
       HTTP_CLIENT_ERROR_MALFORMED_REPLY, -1, ""},
      {"bare LF header", "HTTP/1.1 200 OK\nContent-Length: 2\n\nok", "close", HTTP_CLIENT_ERROR_CLOSED_EARLY,
       -1, ""},
      {"no status number", "HTTP/1.1 OK\r\n\r\n", "close", HTTP_CLIENT_ERROR_MALFORMED_REPLY, -1, ""},
      {"over-long header line", "HTTP/1.1 200 OK\r\nX-Long: " + longLine + "\r\n\r\n", "close",
       HTTP_CLIENT_ERROR_MALFORMED_REPLY, -1, ""},
      {"too many header lines", "HTTP/1.1 200 OK\r\n" + manyLines + "\r\n", "close",
       HTTP_CLIENT_ERROR_MALFORMED_REPLY, -1, ""},
      {"closed before any reply", "", "close", HTTP_CLIENT_ERROR_CLOSED_EARLY, -1, ""},
      {"204 has no body", "HTTP/1.1 204 No Content\r\nContent-Length: 5\r\n\r\n", "keep", 0,
       HTTP_CLIENT_ERROR_END_OF_DATA, ""},
  };
  for (const ReplyRow& row : rows) {
    Serve({{row.reply, row.then}});
    Fetched f = httptest::Get(At("/"));
    EXPECT_EQ(f.open, row.open) << row.name;
    // A fault in the header fails the open itself, while one in the body shows only in the last
    // read, after the bytes before it have been delivered.
    if (f.open == 0) {
      EXPECT_EQ(f.last, row.last) << row.name;
      EXPECT_EQ(f.body, row.body) << row.name;
    }
    m_peer.Stop();
  }
}

// A GET or a POST with its body in the call, opened with a time-out of
// seconds; the result of the open, and the body read to its end after it.
std::pair<int, std::string> Fetch(const Target& place, unsigned int seconds, const char* body = nullptr) {
  _HTTP_TARGET_A target = place.Get();
  // A null body makes this a GET with length 0 and no content type. Otherwise strlen sets the
  // length, so the body must be text without a zero byte.
  _HTTP_INPUT_DATA_A input = {body != nullptr ? strlen(body) : 0, body, nullptr,
                              body != nullptr ? "text/xml" : nullptr};
  HTTP_HANDLE h = nullptr;
  int open = HTTPOpenRequestA(body != nullptr ? HTTP_METHOD_POST : HTTP_METHOD_GET, &target, nullptr, &input,
                              &h, nullptr, seconds, nullptr, nullptr, nullptr);
  std::string text;
  // With a failed open there is nothing to read, and the error goes back to the caller with an
  // empty text.
  if (open != 0) return {open, text};
  char buffer[64];
  size_t got = 0;
  int e;
  while ((e = HTTPReadData(h, buffer, sizeof buffer, &got, true, nullptr)) == 0) text.append(buffer, got);
  // A body that breaks off or is malformed fails the test here, so callers only compare the text.
  EXPECT_EQ(e, HTTP_CLIENT_ERROR_END_OF_DATA);
  HTTPCloseHandle(h);
  return {open, text};
}

TEST_F(ScriptedTest, TrickledHeaderEndsAtTheTimeOutATrickledBodyDoesNot) {
  // A byte every 0.25 s, each well within the time-out of 1 s: the header as
  // a whole is due within that one second, and ends as a silent peer's does.
  Step header;
  // kOk is 40 bytes, so at this pace the reply would take about ten seconds, far beyond both the
  // time-out and the three seconds allowed below.
  for (char c : kOk) header.parts.push_back(std::string(1, c));
  header.pause = 0.25;
  // The body may take longer, as long as each piece comes in time.
  Step body;
  body.parts = {"HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\n", "a", "b", "c", "d", "e", "f"};
  // Six pieces at 0.4 s take about 2.4 s, more than the time-out of 1 s in total but less than it
  // between any two.
  body.pause = 0.4;
  Serve({header, body});
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Fetch(At("/trickle"), 1).first, HTTP_CLIENT_ERROR_CLOSED_EARLY);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  auto slow = Fetch(At("/slow-body"), 1);
  EXPECT_EQ(slow.first, 0);
  EXPECT_EQ(slow.second, "abcdef");
}

TEST_F(ScriptedTest, ErrorBodiesThatAreNotSmallAreNotDrained) {
  // A 404 is read and dropped to keep the connection only while its body is
  // small: one announced larger than the bound, one that runs to the close
  // and one that never ends end the call within its time-out (2 s) and a
  // second, whether the peer sends as fast as it can or a little at a time.
  const std::string kilo(1024, 'x');
  const std::string chunked = "HTTP/1.1 404 Not Found\r\nTransfer-Encoding: chunked\r\n\r\n";
  struct Row {
    const char* name;
    std::string head;
    std::string piece;  // sent without end after the head
    double pause;
    long mostOffered;  // 0: not bounded by the test (the sockets buffer what the peer sends at full speed)
  } rows[] = {
      {"to the close", "HTTP/1.1 404 Not Found\r\n\r\n", kilo, 0, 0},
      {"length -1", "HTTP/1.1 404 Not Found\r\nContent-Length: -1\r\n\r\n", kilo, 0, 0},
      {"length -5", "HTTP/1.1 404 Not Found\r\nContent-Length: -5\r\n\r\n", kilo, 0, 0},
      {"length of a gigabyte", "HTTP/1.1 404 Not Found\r\nContent-Length: 1073741824\r\n\r\n", kilo, 0, 0},
      {"chunked without end", chunked, "400\r\n" + kilo + "\r\n", 0, 0},
      // About 50 KiB a second: the bound is reached before the time-out, and
      // what the peer offered by the close is the bound and little more.
      {"chunked, trickled", chunked, "400\r\n" + kilo + "\r\n", 0.02, 100 * 1024},
      {"chunked, a byte at a time", chunked, "1\r\nx\r\n", 0.05, 0},
      {"a short length, trickled", "HTTP/1.1 404 Not Found\r\nContent-Length: 100\r\n\r\n", "x", 0.1, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The head goes out as an ordinary reply and the endless piece follows it. The peer would keep
    // that up for the default 10 s, so an end within three seconds is the client's doing.
    Step step(row.head);
    step.endless = row.piece;
    step.pause = row.pause;
    Serve({step});
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Fetch(At("/missing"), 2).first, HTTP_CLIENT_ERROR_STATUS);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    if (row.mostOffered != 0) {
      // The peer notes what it offered once its next piece finds the connection closed.
      for (int i = 0; i < 300 && Offered().count(1) == 0; ++i) usleep(10000);
      // Checked before the lookup below, because operator[] would add a missing entry as 0 and
      // that would pass the limit.
      ASSERT_EQ(Offered().count(1), 1u);
      // A piece is 1031 bytes every 0.02 s, so 64 KiB are reached after about 64 pieces or 1.3 s,
      // ahead of the 2 s time-out.
      EXPECT_LE(Offered()[1], row.mostOffered);
    }
    m_peer.Stop();
  }
}

TEST_F(ScriptedTest, AChallengeIsAnsweredOnTheSameConnectionAfterASmallBodyOnly) {
  // Ends without the blank line, so that each row can add its own framing headers before closing
  // the header.
  const std::string challenge = "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=r\r\n";
  // Exactly 65536 bytes, the largest body the client still reads off to reuse the connection; the
  // row with 65537 shows the other side of the limit.
  const std::string bound(64 * 1024, 'b');
  struct Row {
    const char* name;
    std::string reply;
    std::string endless;
    bool sameConnection;
  } rows[] = {
      {"a short chunked body", challenge + "Transfer-Encoding: chunked\r\n\r\n5\r\nsmall\r\n0\r\n\r\n", "",
       true},
      {"a body of the bound", challenge + "Content-Length: 65536\r\n\r\n" + bound, "", true},
      {"one byte more", challenge + "Content-Length: 65537\r\n\r\n" + bound + "b", "", false},
      {"a body without end", challenge + "\r\n", std::string(1024, 'e'), false},
  };
  _HTTP_AUTH_A auth = {"user", "pass", nullptr, nullptr};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Step step(row.reply);
    step.endless = row.endless;
    step.pause = 0;
    // The second step answers the request with credentials whichever connection it arrives on, so
    // the open succeeds in every row and only the connection numbers differ.
    Serve({step, {kOk}});
    const auto start = std::chrono::steady_clock::now();
    Target place = At("/a");
    _HTTP_TARGET_A target = place.Get();
    _HTTP_INPUT_DATA_A input = {0, nullptr, nullptr, nullptr};
    HTTP_HANDLE h = nullptr;
    EXPECT_EQ(HTTPOpenRequestA(HTTP_METHOD_GET, &target, &auth, &input, &h, nullptr, 2, nullptr, nullptr,
                               nullptr),
              0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    if (h != nullptr) HTTPCloseHandle(h);
    auto r = Requests();
    ASSERT_EQ(r.size(), 2u);
    EXPECT_NE(r[1].bytes.find("Authorization: Basic"), std::string::npos);
    // Compares two truth values, so a connection kept when it should have been given up fails just
    // as a needless new one does.
    EXPECT_EQ(r[0].connection == r[1].connection, row.sameConnection);
    m_peer.Stop();
  }
}

TEST_F(ScriptedTest, KeptProxyConnectionClosedBeforeTheStatusLineIsNotRetried) {
  // The peer is the proxy. A redirect to the same target keeps the
  // connection; the proxy reads the next request and closes without a word.
  Serve({{"HTTP/1.1 302 Found\r\nLocation: http://origin.test:81/b\r\nContent-Length: 0\r\n\r\n"},
         {"", "close"},
         {kOk}});
  Target place = At("/a");
  // The client connects to the proxy's address, and this name appears only in the requests it
  // sends there.
  place.host = "origin.test";
  place.port = 81;
  place.proxyHost = "127.0.0.1";
  place.proxyPort = static_cast<unsigned>(m_peer.port());
  // The third step would answer a resend with 200, so a retry would show up both as a successful
  // open and as a third request.
  EXPECT_EQ(Fetch(place, 5, "<m/>").first, HTTP_CLIENT_ERROR_CLOSED_EARLY);
  // The body went out once per hop, never again.
  auto r = Requests();
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].connection, r[1].connection);
  // rfind from position 0 tests for a prefix. The request after the 302 is still a POST, in
  // absolute form for the proxy.
  EXPECT_EQ(r[1].bytes.rfind("POST http://origin.test:81/b HTTP/1.1\r\n", 0), 0u) << r[1].bytes;
}

TEST_F(ScriptedTest, BasicAnswerToAServer) {
  // Negotiate comes first, so the client has to look past a scheme it does not answer to find
  // Basic in a second header of the same name.
  const std::string challenge =
      "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Negotiate\r\nWWW-Authenticate: Basic realm=\"r\"\r\n"
      "Content-Length: 3\r\n\r\nno!";
  // Answered once, on the same connection.
  Serve({{challenge}, {kOk}});
  // Both pairs are set so that the exact request below proves the server's 401 gets user:pass and
  // not the proxy pair.
  _HTTP_AUTH_A auth = {"user", "pass", "puser", "ppass"};
  EXPECT_EQ(httptest::Get(At("/a"), &auth).open, 0);
  auto r = Requests();
  ASSERT_EQ(r.size(), 2u);
  // Credentials are not sent until the server asks for them.
  EXPECT_EQ(r[0].bytes.find("Authorization"), std::string::npos);
  EXPECT_EQ(r[1].bytes, "GET /a HTTP/1.1\r\n" + HostLine() +
                            "Connection: Keep-Alive\r\nAuthorization: Basic " +
                            testsupport::RunOrFail("printf user:pass | base64 -w0") + "\r\n\r\n");
  EXPECT_EQ(r[0].connection, r[1].connection);
  m_peer.Stop();

  // A refused answer, an answer on a new connection after a close, a non-Basic challenge.
  Serve({{challenge}, {challenge}});
  EXPECT_EQ(httptest::Get(At("/a"), &auth).open, HTTP_CLIENT_ERROR_AUTH);
  // The second 401 ends the call: the same credentials are not offered again.
  EXPECT_EQ(Requests().size(), 2u);
  m_peer.Stop();
  Serve({{"HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=r\r\nConnection: close\r\n"
          "Content-Length: 0\r\n\r\n",
          "close"},
         {kOk}});
  EXPECT_EQ(httptest::Get(At("/a"), &auth).open, 0);
  r = Requests();
  ASSERT_EQ(r.size(), 2u);
  EXPECT_NE(r[0].connection, r[1].connection);
  m_peer.Stop();
  Serve({{"HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Digest realm=r\r\nContent-Length: 0\r\n\r\n"},
         {kOk}});
  EXPECT_EQ(httptest::Get(At("/a"), &auth).open, HTTP_CLIENT_ERROR_AUTH);
  // With Digest as the only scheme there is no answer to give, so the 200 waiting in the script is
  // never fetched.
  EXPECT_EQ(Requests().size(), 1u);
}

TEST_F(ScriptedTest, ProxyChallengeFromAnOriginIsNotAnswered) {
  Serve({{"HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=p\r\n"
          "Content-Length: 0\r\n\r\n"},
         {kOk}});
  _HTTP_AUTH_A auth = {nullptr, nullptr, "puser", "ppass"};
  // The target has no proxy, so the 407 is returned as an error and the proxy credentials stay
  // unsent, even though the peer offers Basic.
  EXPECT_EQ(httptest::Get(At("/"), &auth).open, HTTP_CLIENT_ERROR_PROXY_AUTH);
  auto r = Requests();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].bytes.find("Proxy-Authorization"), std::string::npos);
}

TEST_F(ScriptedTest, BypassCacheResends) {
  const std::string bypass = "HTTP/1.1 200 OK\r\nX-Bypass-Cache: 1\r\nContent-Length: 4\r\n\r\nskip";
  // Nine replies ask for a resend and the tenth is real, which is exactly the number of sends the
  // client allows.
  std::vector<Step> nine(9, {bypass});
  nine.push_back({kOk});
  Serve(nine);
  Fetched f = httptest::Get(At("/b"));
  EXPECT_EQ(f.open, 0);
  EXPECT_EQ(f.body, "ok");
  auto r = Requests();
  ASSERT_EQ(r.size(), 10u);
  for (const auto& q : r) {
    EXPECT_EQ(q.bytes, r[0].bytes);
    // Staying on one connection means the four-byte body of each skipped reply is read off before
    // the request is sent again.
    EXPECT_EQ(q.connection, r[0].connection);
  }
  m_peer.Stop();
  // One step more than the client may use: ten recorded requests show that it stopped by itself
  // and not for want of replies.
  Serve(std::vector<Step>(11, {bypass}));
  EXPECT_EQ(httptest::Get(At("/b")).open, HTTP_CLIENT_ERROR_BYPASS_CACHE_LOOP);
  EXPECT_EQ(Requests().size(), 10u);
}

TEST_F(ScriptedTest, RedirectsAreBounded) {
  // Each hop of a direct request is a new connection.
  const std::string loop =
      "HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:{port}/again\r\nContent-Length: 0\r\n\r\n";
  Serve(std::vector<Step>(20, {loop}));
  EXPECT_EQ(httptest::Get(At("/")).open, HTTP_CLIENT_ERROR_REDIRECT);
  auto r = Requests();
  // The first request and ten redirects; the script has 20 steps, so the client is what ends the
  // loop.
  EXPECT_EQ(r.size(), 11u);
  ASSERT_GE(r.size(), 2u);
  EXPECT_NE(r[0].connection, r[1].connection);
  m_peer.Stop();

  // A Location that would split the next request is refused.
  Serve(
      {{"HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:{port}/a\rX-Injected: 1\r\nContent-Length: 0\r\n\r\n"},
       {kOk}});
  // The carriage return inside the Location stands alone, without a line feed, and that is enough
  // to refuse it before a second request goes out.
  EXPECT_EQ(httptest::Get(At("/")).open, HTTP_CLIENT_ERROR_MALFORMED_REPLY);
  EXPECT_EQ(Requests().size(), 1u);
}

TEST_F(ScriptedTest, TextsThatWouldSplitTheHeaderAreRefused) {
  Serve({{kOk}});
  struct Row {
    const char* host;
    const char* path;
    const char* query;
  } rows[] = {
      {"127.0.0.1\r\nX: y", "/", nullptr},
      {"127.0.0.1", "/p\r\nX-Injected: 1", nullptr},
      {"127.0.0.1", "/p\n", nullptr},
      {"127.0.0.1", "/p", "a\rb"},
      {"", "/p", nullptr},
  };
  for (const Row& row : rows) {
    Target t = At(row.path);
    t.host = row.host;
    // A carriage return in the query is refused rather than percent-encoded, unlike the space in
    // ExactGetAndPostRequests. The empty host is refused in the same way.
    EXPECT_EQ(httptest::Get(t, nullptr, nullptr, 4096, row.query).open, HTTP_CLIENT_ERROR_INVALID_ARG)
        << row.path;
  }
  // Checked once after the whole table: none of the rows reached the peer, so the texts are
  // rejected before a request is sent.
  EXPECT_TRUE(Requests().empty());
}

TEST_F(ScriptedTest, NonBlockingReads) {
  // The reply of a streamed POST in parts: reads without waiting give
  // HTTP_CLIENT_ERROR_WOULD_BLOCK until a line or chunk is there, and resume
  // where they stopped.
  Step reply;
  // The cuts fall inside a header name, between the CR and LF of the chunk-size line, and before
  // the blank line that ends the trailers, so the client has to keep a half-read line from one
  // call to the next.
  reply.parts = {"HTTP/1.1 200 OK\r\nContent-", "Type: a/b\r\nTransfer-Encoding: chunked\r\n\r\n3\r",
                 "\nabc\r\n0\r\n", "\r\n"};
  Serve({{kOk}, reply});
  Target place = At("/m");
  _HTTP_TARGET_A target = place.Get();
  // One byte is announced, so the single write below completes the request and everything after it
  // concerns the reply.
  _HTTP_INPUT_DATA_A input = {1, nullptr, nullptr, nullptr};
  HTTP_HANDLE h = nullptr;
  ASSERT_EQ(HTTPOpenRequestA(HTTP_METHOD_POST, &target, nullptr, &input, &h, nullptr, 10, nullptr, nullptr,
                             nullptr),
            0);
  ASSERT_EQ(HTTPWriteData(h, "x", 1), 0);
  char buffer[8];
  std::string body;
  int e;
  int wouldBlock = 0;
  // Up to 500 polls of 10 ms give about five seconds, ample for the two pauses of 0.2 s. If they
  // run out, e is still WOULD_BLOCK and the check after the loop fails.
  for (int polls = 0; polls < 500; ++polls) {
    size_t got = 0;
    e = HTTPReadData(h, buffer, sizeof buffer, &got, false, nullptr);
    if (e == HTTP_CLIENT_ERROR_WOULD_BLOCK) {
      // The reply exists but its header is not complete.
      if (wouldBlock == 0) {
        // Asked only at the first empty read, while the header is still cut in the middle of
        // Content-Type; later ones may come after the header is complete.
        EXPECT_EQ(HTTPGetContentTypeA(h, nullptr), HTTP_CLIENT_ERROR_WRONG_STATE);
      }
      ++wouldBlock;
      usleep(10000);
      continue;
    }
    if (e != HTTP_CLIENT_SUCCESS) break;
    body.append(buffer, got);
  }
  EXPECT_EQ(e, HTTP_CLIENT_ERROR_END_OF_DATA);
  EXPECT_EQ(body, "abc");
  // Shows that at least one read really returned without waiting; otherwise the whole reply could
  // have arrived before the first poll and tested nothing.
  EXPECT_GT(wouldBlock, 0);
  char* type = nullptr;
  EXPECT_EQ(HTTPGetContentTypeA(h, &type), 0);
  EXPECT_STREQ(type, "a/b");
  // The caller owns the returned string and releases it with free.
  free(type);
  HTTPCloseHandle(h);
}

}  // namespace
