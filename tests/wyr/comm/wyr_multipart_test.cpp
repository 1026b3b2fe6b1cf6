// Multipart reply framing: the line state machine of ParseMultiPartImpl with
// its malformed cases, nesting and its bound, the dispatch by content type,
// the part records and the XML-part lookup.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "wyr/comm/wyr_comm_protocol.h"

namespace {

using Rep = CWyrCommProtocol::WYR_MULTI_PART_REP;

// The dash stands for an absent name or absent data, so that it differs from an empty string. Test
// data must therefore not be a lone dash.
struct Record {
  uint32_t type;
  std::string name;  // UTF-16LE name narrowed (test names are ASCII); "-" when unnamed
  std::string data;  // "-" when there is no data
  bool operator==(const Record& o) const { return type == o.type && name == o.name && data == o.data; }
};

// gtest finds this operator through the type's namespace and uses it to print both lists when a
// comparison fails.
std::ostream& operator<<(std::ostream& os, const Record& r) {
  return os << "{" << r.type << ", " << r.name << ", " << r.data << "}";
}

std::vector<Record> Records(const CBuffer& parts) {
  std::vector<Record> out;
  const char* base = parts.GetBuffer();
  size_t length = parts.GetLength(), offset = 0;
  while (length - offset >= sizeof(Rep)) {
    Rep h;
    memcpy(&h, base + offset, sizeof h);
    // A bad size ends the walk without a message of its own. The final comparison of offset with
    // length then fails and reports it.
    if (h.totalSize < sizeof h || h.totalSize > length - offset) break;
    Record r{h.type, "-", "-"};
    if (h.nameOffset != 0) {
      r.name.clear();
      // Only the low byte of each UTF-16 unit is kept, and the loop stops at a unit whose two
      // bytes are both zero.
      for (size_t i = offset + h.nameOffset; base[i] != 0 || base[i + 1] != 0; i += 2) r.name += base[i];
    }
    if (h.dataOffset != 0) r.data.assign(base + offset + h.dataOffset, h.dataSize);
    // The record has no padding: 32 bytes of header, two bytes per name character and its
    // terminator, then the data. The name r1 with two bytes of data gives 32 + 6 + 2 = 40.
    EXPECT_EQ(h.totalSize,
              32 + (h.nameOffset ? 2 * (r.name.size() + 1) : 0) + (h.dataOffset ? h.dataSize : 0));
    out.push_back(r);
    offset += h.totalSize;
  }
  EXPECT_EQ(length, offset);
  return out;
}

// The caller owns the returned buffer, and the tests hold it in a unique_ptr. For an empty text
// nothing is added, so this also tests a buffer that was never filled.
CBuffer* Body(const std::string& text) {
  auto* b = new CBuffer;
  if (!text.empty()) b->AddToBuffer(text.data(), text.size());
  return b;
}

// The headers must bring their own line ends, and the line end added after them makes the empty
// line that closes the header block. The line end after the data belongs to the next delimiter,
// not to the data. Part("", "x") gives "--B\r\n\r\nx\r\n".
std::string Part(const std::string& headers, const std::string& data, const std::string& boundary = "B") {
  return "--" + boundary + "\r\n" + headers + "\r\n" + data + "\r\n";
}

TEST(MultiPart, LineStateMachine) {
  const std::string xmlHdr =
      "Content-Disposition: form-data; name=\"wyr-message\"\r\nContent-Type: text/xml\r\n";
  // The records are those found in the output even when the result is an error, since records
  // written before the fault are not taken back.
  struct Case {
    const char* what;
    std::string body;
    int result;
    std::vector<Record> records;
  } cases[] = {
      {"two parts, preamble and epilogue skipped",
       "preamble\r\n" + Part(xmlHdr, "<x/>") +
           Part("Content-Disposition: form-data; name=\"r1\"\r\n"
                "Content-Type: image/png\r\n",
                "\x01\x02") +
           "--B--\r\nepilogue\r\n",
       0,
       {{0, "wyr-message", "<x/>"}, {1, "r1", "\x01\x02"}}},
      {"no Content-Type line keeps type 0, no disposition no name",
       Part("X-Other: 1\r\n", "abc") + "--B--",
       0,
       {{0, "-", "abc"}}},
      {"filename wins over name",
       Part("Content-Disposition: form-data; name=\"n\"; filename=\"f\"\r\n", "d") + "--B--",
       0,
       {{0, "f", "d"}}},
      {"an unquoted filename leaves the quoted name",
       Part("Content-Disposition: form-data; filename=x; name=\"a\"\r\n", "d") + "--B--",
       0,
       {{0, "a", "d"}}},
      {"file; disposition, header names in other case",
       Part("content-disposition:\t FILE; name=\"q\"\r\nCONTENT-TYPE: TEXT/plain\r\n", "d") + "--B--",
       0,
       {{0, "q", "d"}}},
      {"other disposition kind gives no name",
       Part("Content-Disposition: inline; name=\"q\"\r\n", "d") + "--B--",
       0,
       {{0, "-", "d"}}},
      {"empty name is none",
       Part("Content-Disposition: form-data; name=\"\"\r\n", "d") + "--B--",
       0,
       {{0, "-", "d"}}},
      {"data with CR LF and dashes inside",
       Part("", "a\r\n--C\r\n-B\r\nz") + "--B--",
       0,
       {{0, "-", "a\r\n--C\r\n-B\r\nz"}}},
      // The delimiter is found by its prefix: a line "--Bx" ends the data.
      {"delimiter matched as a prefix", Part("", "a\r\n--Bx\r\nz") + "--B--", 0, {{0, "-", "a"}}},
      {"no closing line keeps the records read",
       Part("", "one") + Part("", "two") + "--B\r\n",
       0,
       {{0, "-", "one"}, {0, "-", "two"}}},
      {"closing line may carry anything after it", Part("", "one") + "--B--trailing", 0, {{0, "-", "one"}}},
      {"empty data fails after its record",
       "--B\r\n\r\n\r\n--B--\r\n",
       HTTP_CLIENT_ERROR_MALFORMED_REPLY,
       {{0, "-", "-"}}},
      {"disposition before the first boundary",
       "Content-Disposition: form-data; name=\"x\"\r\n" + Part("", "d"),
       HTTP_CLIENT_ERROR_MALFORMED_REPLY,
       {}},
      {"content type before the first boundary",
       "Content-Type: text/xml\r\n" + Part("", "d"),
       HTTP_CLIENT_ERROR_MALFORMED_REPLY,
       {}},
      {"empty line before the first boundary", "\r\n" + Part("", "d"), HTTP_CLIENT_ERROR_MALFORMED_REPLY, {}},
      {"closing line before any part", "--B--\r\n", HTTP_CLIENT_ERROR_MALFORMED_REPLY, {}},
      {"boundary inside part headers", "--B\r\n--B\r\n", HTTP_CLIENT_ERROR_MALFORMED_REPLY, {}},
      {"closing line inside part headers", "--B\r\nX: y\r\n--B--\r\n", HTTP_CLIENT_ERROR_MALFORMED_REPLY, {}},
      {"Multipart/Mixed passes the prefix but has no boundary (case-sensitive)",
       Part("Content-Type: Multipart/Mixed; Boundary=I\r\n", "--I\r\n\r\nx\r\n--I--"),
       HTTP_CLIENT_ERROR_MALFORMED_REPLY,
       {}},
      {"data without a following delimiter: record without data", "--B\r\n\r\ndangling", 0, {{0, "-", "-"}}},
      {"empty body", "", 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<CBuffer> body(Body(c.body));
    CBuffer out;
    EXPECT_EQ(c.result, CWyrCommProtocol::ParseMultiPartImpl(*body, "B", out));
    // The comparison also runs for failing rows: an empty part ends with an error, yet its record
    // without data is already in the output.
    EXPECT_EQ(c.records, Records(out));
  }
}

TEST(MultiPart, NestedMixedPartsComeInOrderAndNestingIsBounded) {
  std::string inner = Part("Content-Type: image/gif\r\n", "i1", "I") + Part("", "i2", "I") + "--I--\r\n";
  std::string body = Part("", "first") + Part("Content-Type: multipart/mixed; boundary=I\r\n", "", "B");
  // The nested body follows the outer part's empty line directly.
  body = Part("", "first") + "--B\r\nContent-Type: multipart/mixed; boundary=I\r\n\r\n" + inner +
         Part("", "last") + "--B--\r\n";
  std::unique_ptr<CBuffer> b(Body(body));
  CBuffer out;
  ASSERT_EQ(0, CWyrCommProtocol::ParseMultiPartImpl(*b, "B", out));
  // Nested parts are put in line with the outer ones, with no record for the multipart/mixed part
  // itself. The image gives type 1, and parts without a content type give type 0.
  std::vector<Record> expected = {{0, "-", "first"}, {1, "-", "i1"}, {0, "-", "i2"}, {0, "-", "last"}};
  EXPECT_EQ(expected, Records(out));

  // Levels 0..kMaxNesting parse; one more is refused.
  auto nested = [](int levels) {
    // The innermost body is built first, with the boundary of the deepest level. For levels = 2
    // that is L2, which the loop wraps in L1 and then in L0.
    std::string text = Part("", "leaf", "L" + std::to_string(levels)) + "--L" + std::to_string(levels) +
                       "--\r\n";
    for (int i = levels - 1; i >= 0; --i) {
      std::string b = "L" + std::to_string(i), inner = "L" + std::to_string(i + 1);
      // The inner text follows the empty line directly and brings its own closing line, after
      // which the outer level closes with its own.
      text = "--" + b + "\r\nContent-Type: multipart/mixed; boundary=" + inner + "\r\n\r\n" + text + "--" +
             b + "--\r\n";
    }
    return text;
  };
  // The two values lie on either side of the bound, so a limit that is off by one in either
  // direction fails the test.
  for (int levels : {CWyrCommProtocol::kMaxNesting, CWyrCommProtocol::kMaxNesting + 1}) {
    std::unique_ptr<CBuffer> deep(Body(nested(levels)));
    CBuffer records;
    EXPECT_EQ(levels <= CWyrCommProtocol::kMaxNesting ? 0 : HTTP_CLIENT_ERROR_MALFORMED_REPLY,
              CWyrCommProtocol::ParseMultiPartImpl(*deep, "L0", records))
        << levels;
  }
  CBuffer none;
  // A null boundary is an argument error and is told apart from a malformed reply.
  EXPECT_EQ(HTTP_CLIENT_ERROR_INVALID_ARG, CWyrCommProtocol::ParseMultiPartImpl(none, nullptr, none));
}

TEST(MultiPart, ResponseDispatchByContentType) {
  // Rows that do not match the multipart form are not errors: the call returns 0 and the whole
  // body becomes one record of type 0. A missing content type is treated the same way, even with
  // an empty body.
  struct Case {
    const char* contentType;
    std::string body;
    std::vector<Record> records;
  } cases[] = {
      {"text/xml", "<a/>\r\n--B\r\n", {{0, "-", "<a/>\r\n--B\r\n"}}},
      {nullptr, "", {{0, "-", "-"}}},
      {"multipart/form-data; boundary=B", Part("", "x") + "--B--", {{0, "-", "x"}}},
      {"multipart/mixed; boundary=B", Part("", "x") + "--B--", {{0, "-", "x"}}},
      // The boundary is the rest of the value, quotes and parameters included.
      {"multipart/form-data; boundary=\"q\"; x=1",
       Part("", "x", "\"q\"; x=1") + "--\"q\"; x=1--",
       {{0, "-", "x"}}},
      // Without "boundary=" after the multipart type the body is one XML part.
      {"multipart/form-data", "raw", {{0, "-", "raw"}}},
      {"boundary=B; multipart/mixed", "raw", {{0, "-", "raw"}}},
      {"Multipart/Form-Data; boundary=B", "raw", {{0, "-", "raw"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.contentType ? c.contentType : "(none)");
    std::unique_ptr<CBuffer> body(Body(c.body));
    CBuffer out;
    EXPECT_EQ(0, CWyrCommProtocol::ParseResponse(*body, c.contentType, out));
    EXPECT_EQ(c.records, Records(out));
  }
}

TEST(MultiPart, XmlPartLookup) {
  CBuffer parts;
  ASSERT_TRUE(CWyrCommProtocol::AddPartToOutputBuffer(1, "bin", "b", 1, parts));
  ASSERT_TRUE(
      CWyrCommProtocol::AddPartToOutputBuffer(0, nullptr, nullptr, 0, parts));  // no data: no candidate
  ASSERT_TRUE(CWyrCommProtocol::AddPartToOutputBuffer(0, "x1", "first", 5, parts));
  // The starting value is not a length used below, so the test notices if the lookup leaves the
  // size unset.
  uint32_t size = 7;
  // With true, the lookup demands exactly one candidate, which is a record of type 0 that has
  // data. The binary record and the one without data do not count, so x1 is still the single
  // match.
  const char* xml = CWyrCommProtocol::GetXmlPart(parts, true, &size);
  ASSERT_NE(nullptr, xml);
  EXPECT_EQ("first", std::string(xml, size));
  ASSERT_TRUE(CWyrCommProtocol::AddPartToOutputBuffer(0, "x2", "second", 6, parts));
  // A second candidate makes the strict lookup fail, and the size is set to 0 with it. The lookup
  // with false below takes the first one instead.
  EXPECT_EQ(nullptr, CWyrCommProtocol::GetXmlPart(parts, true, &size));
  EXPECT_EQ(0u, size);
  xml = CWyrCommProtocol::GetXmlPart(parts, false, &size);
  ASSERT_NE(nullptr, xml);
  EXPECT_EQ("first", std::string(xml, size));
  // A record whose size overruns the buffer ends the walk.
  CBuffer cut;
  cut.AddToBuffer(parts.GetBuffer(), parts.GetLength() - 1);
  Rep first;
  memcpy(&first, cut.GetBuffer(), sizeof first);
  // The first record now claims far more bytes than the buffer holds. The walk has to stop there,
  // so the XML record behind it is not reached and the result is null.
  first.totalSize = 1u << 30;
  memcpy(cut.GetBuffer(), &first, sizeof first);
  EXPECT_EQ(nullptr, CWyrCommProtocol::GetXmlPart(cut, false, &size));
}

TEST(MultiPart, ReadLineAdvancesAndTakesTheLastBytesWithoutCrLf) {
  std::unique_ptr<CBuffer> b(Body("one\r\n\r\ntwo\rthree"));
  std::vector<std::string> lines;
  // The returned line belongs to the caller and is released with free. An empty line comes back as
  // an empty string, and null means that the buffer is used up, so the blank line in the middle
  // does not end the loop.
  while (char* line = CWyrCommProtocol::ReadLine(*b)) {
    lines.emplace_back(line);
    free(line);
  }
  // A CR without an LF stays inside the line, and the last bytes count as a line although no line
  // end follows them.
  EXPECT_EQ((std::vector<std::string>{"one", "", "two\rthree"}), lines);
  EXPECT_EQ(0u, b->GetLength());
}

TEST(MultiPart, BoundaryOfARequest) {
  // The extra byte is for the terminating zero, which the length does not include.
  char boundary[CWyrCommProtocol::kBoundaryLength + 1];
  CWyrCommProtocol::MakeBoundary(0x1234abcdefULL, boundary);
  // Only the low 32 bits of the number appear, as eight hexadecimal digits: 0x1234abcdef ends in
  // 34abcdef.
  EXPECT_EQ("------------------------3kMBisMe34abcdef", std::string(boundary));
  CWyrCommProtocol::MakeBoundary(0xabc, boundary);
  // A short number is padded on the left with spaces: abc gets five of them. The boundary thus
  // keeps its 40 characters, on which the size computed before sending depends.
  EXPECT_EQ("------------------------3kMBisMe     abc", std::string(boundary));
  EXPECT_EQ(40u, strlen(boundary));
}

}  // namespace
