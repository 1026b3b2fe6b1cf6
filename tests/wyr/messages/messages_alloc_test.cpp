// Management messages when memory runs out: building a request, parsing a
// reply with resources into its table and reading token items each end in a
// failure result (an empty text, an invalid reply, no items) for every failed
// allocation, never a stop or an exception, and the part records of a
// multipart reply stay whole; the run without failures gives the full result.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/containers/tstd.h"
#include "testsupport/alloc_sweep.h"
#include "wyr/comm/basic_communicator.h"
#include "wyr/comm/wyr_comm_protocol.h"
#include "wyr/messages/request_message.h"
#include "wyr/messages/response_message.h"

namespace {

using testsupport::SweepAllocationFailures;
using testsupport::UnderFailure;

TEST(MessagesAllocTest, EveryFailedAllocationIsAFailureResult) {
  if (!alloc_failure::AllocFailureAvailable()) GTEST_SKIP() << "the sanitizer owns the allocator";
  std::vector<wyr::SendedResource> none;
  const std::string full = wyr::RequestMessage::buildXml({"get-token-related-data", "1.0", "tavrin-account",
                                                          "<token>A&amp;B</token>", nullptr},
                                                         {0, nullptr, nullptr, nullptr}, none);
  ASSERT_NE(std::string::npos, full.find("<token>A&amp;B</token>"));
  SweepAllocationFailures(UnderFailure::kFails, [&] {
    std::vector<wyr::SendedResource> res;
    const std::string text = wyr::RequestMessage::buildXml({"get-token-related-data", "1.0", "tavrin-account",
                                                            "<token>A&amp;B</token>", nullptr},
                                                           {0, nullptr, nullptr, nullptr}, res);
    return text == full;
  });

  const std::string xml =
      "<wyr:message><wyr:container type=\"resource\"><wyr:resource id=\"1\"><multipart-data>A</multipart-data>"
      "</wyr:resource></wyr:container><wyr:container><wyr:command><wyr:response><code>0</code>"
      "<message>ok</message></wyr:response><response><type>t</type><data><![CDATA[x]]></data></response>"
      "</wyr:command></wyr:container></wyr:message>";
  CBuffer parts;
  ASSERT_TRUE(CWyrCommProtocol::AddPartToOutputBuffer(0, nullptr, xml.data(), xml.size(), parts));
  ASSERT_TRUE(CWyrCommProtocol::AddPartToOutputBuffer(1, "A", "bytes", 5, parts));
  SweepAllocationFailures(UnderFailure::kFails, [&] {
    wyr::ResponseXmlMessage reply(parts);
    if (!reply.isValid()) return false;
    tstd::vector<unsigned char> table;
    if (!reply.getResponseResources(table, nullptr)) return false;
    const auto items = wyr::BasicCommunicator::parseTokenBody(reply.body);
    // The token command's own way: the body in the caller's text, parsed there.
    tstd::basic_string<char> body;
    if (!body.assign(reply.body.c_str())) return false;
    const auto inPlace = wyr::BasicCommunicator::parseTokenBodyInPlace(body.begin_internal(), body.size());
    return reply.message == "ok" && items.size() == 1 && items[0].data == "x" && inPlace.size() == 1 &&
           inPlace[0].data == "x" && table.size() == 4 + 42 + 5;
  });
}

// The part records of a multipart reply are written in place: a failed
// allocation leaves every record in the buffer whole (their sizes add up to
// its length), never a torn one. The binary part is larger than the room a
// buffer first takes, so that its bytes need an allocation of their own.
// (Parts without names: a name's conversion opens the character-set
// converter, which stops the process when memory runs out.)
TEST(MessagesAllocTest, ReplyPartRecordsStayWholeWhenMemoryRunsOut) {
  if (!alloc_failure::AllocFailureAvailable()) GTEST_SKIP() << "the sanitizer owns the allocator";
  const std::string body =
      "--B\r\nContent-Type: text/xml\r\n\r\n<x/>\r\n--B\r\nContent-Type: image/png\r\n\r\n" +
      std::string(10000, 'b') + "\r\n--B--\r\n";
  auto parse = [&](CBuffer& out) {
    CBuffer in;
    if (in.AddToBuffer(body.data(), body.size()) == static_cast<size_t>(-1)) return -1;
    return CWyrCommProtocol::ParseResponse(in, "multipart/form-data; boundary=B", out);
  };
  CBuffer full;
  ASSERT_EQ(0, parse(full));
  const std::string expected(full.GetBuffer(), full.GetLength());
  CBuffer out;
  SweepAllocationFailures(
      UnderFailure::kFails,
      [&] {
        CBuffer fresh;
        out = fresh;  // no room left from the run before
        return parse(out) == 0 && out.GetLength() == expected.size() &&
               memcmp(out.GetBuffer(), expected.data(), expected.size()) == 0;
      },
      [&](const testsupport::SweepRun&) {
        size_t at = 0;
        while (out.GetLength() - at >= 8) {
          uint64_t total;
          memcpy(&total, out.GetBuffer() + at, sizeof total);
          if (total < 32 || total > out.GetLength() - at) break;
          at += static_cast<size_t>(total);
        }
        EXPECT_EQ(out.GetLength(), at);
      });
}

}  // namespace
