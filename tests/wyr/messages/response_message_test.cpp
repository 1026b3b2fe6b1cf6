// Reply records: the reply table (result element, bodies, containers, bad
// codes, bad XML, the nesting bound), resources linked to binary parts, the
// resource table with its checksum check, and the record walkers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "testsupport/testsupport.h"
#include "wyr/comm/basic_communicator.h"
#include "wyr/comm/wyr_comm_protocol.h"
#include "wyr/messages/response_message.h"
#include "wyr/messages/xml_printer.h"

namespace {

using wyr::ResponseResourceEntry;
using wyr::ResponseXmlMessage;

const char kOpen[] = "<wyr:message xmlns:wyr=\"urn:x\">";
const char kClose[] = "</wyr:message>";

void AddXml(CBuffer& parts, const std::string& xml) {
  ASSERT_TRUE(CWyrCommProtocol::AddPartToOutputBuffer(0, nullptr, xml.data(), xml.size(), parts));
}

void AddBinary(CBuffer& parts, const char* name, const std::string& data) {
  ASSERT_TRUE(CWyrCommProtocol::AddPartToOutputBuffer(1, name, data.data(), data.size(), parts));
}

TEST(ResponseXmlMessage, ReplyTable) {
  struct Case {
    std::string xml;
    bool valid;
    uint32_t code;
    std::string message;
    std::string body;
  };
  const std::string cmd = "<wyr:container type=\"request\"><wyr:command name=\"c\">";
  const std::string cmdEnd = "</wyr:command></wyr:container>";
  const Case cases[] = {
      {std::string(kOpen) + "<wyr:response><code>1A</code><message>ok</message></wyr:response>" + kClose,
       true, 26, "ok", ""},
      {std::string(kOpen) + "<wyr:response><message>m</message></wyr:response>" + kClose, true, 0, "m", ""},
      {std::string(kOpen) + "<wyr:response><code> 0x10 </code></wyr:response>" + kClose, true, 16, "", ""},
      {std::string(kOpen) + "<wyr:response><code>FFFFFFFF00000005</code></wyr:response>" + kClose, true, 5,
       "", ""},
      // codes that are not numbers make the reply unusable
      {std::string(kOpen) + "<wyr:response><code>zz</code></wyr:response>" + kClose, false, 0, "", ""},
      {std::string(kOpen) + "<wyr:response><code>10000000000000000</code></wyr:response>" + kClose, false, 0,
       "", ""},
      {std::string(kOpen) + "<wyr:response><code/></wyr:response>" + kClose, false, 0, "", ""},
      // a command without a result element: its children are the body
      {std::string(kOpen) + cmd + "<response><type>t</type></response><x a=\"&amp;\">&lt;</x>" + cmdEnd +
           kClose,
       true, 0, "", "<response>\n\t<type>t</type>\n</response>\n<x a=\"&amp;\">&lt;</x>\n\n"},
      // the command's result wins over the message-level one; the body is
      // what follows the result
      {std::string(kOpen) + "<wyr:response><code>1</code><message>outer</message></wyr:response>" + cmd +
           "<wyr:response><code>2</code></wyr:response><b/>" + cmdEnd + kClose,
       true, 2, "outer", "<b/>\n\n"},
      // two commands: the second result wins, both bodies in order
      {std::string(kOpen) + cmd + "<wyr:response><code>3</code></wyr:response><b1/>" + cmdEnd + cmd +
           "<wyr:response><code>4</code></wyr:response><b2><![CDATA[<&>]]></b2>" + cmdEnd + kClose,
       true, 4, "", "<b1/>\n\n<b2>\n\t<![CDATA[<&>]]>\n</b2>\n\n"},
      // a command with neither a result nor children, and nothing else
      {std::string(kOpen) + cmd + cmdEnd + kClose, false, 0, "", ""},
      // not the message root, not well formed, empty
      {"<other><wyr:response><code>0</code></wyr:response></other>", false, 0, "", ""},
      {std::string(kOpen) + "<wyr:response><code>0</code></wyr:response>", false, 0, "", ""},
      {"", false, 0, "", ""},
  };
  for (const Case& c : cases) {
    CBuffer parts;
    AddXml(parts, c.xml);
    ResponseXmlMessage reply(parts);
    EXPECT_EQ(c.valid, reply.isValid()) << c.xml;
    if (!c.valid) continue;
    EXPECT_EQ(c.code, reply.code) << c.xml;
    EXPECT_EQ(c.message, reply.message) << c.xml;
    EXPECT_EQ(c.body, reply.body) << c.xml;
  }
}

TEST(ResponseXmlMessage, ReplyNestedTooDeepIsRefusedBeforeParsing) {
  auto make = [](int depth) {
    std::string x = std::string(kOpen) + "<wyr:response><code>0</code></wyr:response>";
    for (int i = 0; i < depth; ++i) x += "<a>";
    for (int i = 0; i < depth; ++i) x += "</a>";
    return x + kClose;
  };
  for (int depth : {10, 100000}) {
    CBuffer parts;
    AddXml(parts, make(depth));
    ResponseXmlMessage reply(parts);
    EXPECT_EQ(depth == 10, reply.isValid()) << depth;
  }
}

// Two forms the parser enters one level deeper per unit: a quote inside an
// element name (a name character to the parser) and a DOCTYPE whose
// bracketed subset holds an end tag. Deep, every parse of a reply refuses
// them; shallow, they parse. All on a worker-sized stack, where a text the
// parser enters too deep crashes.
TEST(ResponseXmlMessage, NestingHiddenFromANaiveReadingIsRefused) {
  struct Form {
    const char* what;
    const char* head;  // then each unit's start tag, as many end tags, the tail
    const char* unit;
    const char* tail;
  };
  const Form forms[] = {
      {"quote in a name", "<x\"a>", "<a>", "</x\"a>"},
      {"end tag in a DOCTYPE subset", "", "<a><!DOCTYPE [></a>]>", ""},
  };
  const std::string token = "<response><type>t</type><token>k</token></response>";
  testsupport::RunOnStack(256 * 1024, [&] {
    for (const Form& f : forms) {
      for (int units : {10, 80000}) {
        SCOPED_TRACE(std::string(f.what) + ", " + std::to_string(units));
        const bool fits = units == 10;
        std::string text = f.head;
        for (int i = 0; i < units; ++i) text += f.unit;
        for (int i = 0; i < units; ++i) text += "</a>";
        text += f.tail;
        rapidxml::xml_document<char> doc;
        std::vector<char> storage;
        EXPECT_EQ(fits, wyr::ParseXmlText(doc, storage, text.data(), text.size(), false));
        EXPECT_EQ(fits, wyr::ParseXmlText(doc, storage, text.data(), text.size(), true));
        CBuffer parts;
        AddXml(parts, kOpen + ("<wyr:response><code>0</code></wyr:response>" + text) + kClose);
        EXPECT_EQ(fits, ResponseXmlMessage(parts).isValid());
        EXPECT_EQ(fits ? 1u : 0u, wyr::BasicCommunicator::parseTokenBody(token + text).size());
      }
    }
  });
}

// What a reply may hold is bounded in nodes, before the parse: one past the
// bound in each form that costs a node (an element, an attribute, a text, a
// CDATA section) is refused, exactly the bound is read. A long text in one
// element (a deployment archive in base64) is not a node count and passes,
// into the body and the token items.
TEST(ResponseXmlMessage, ReplyOfTooManyNodesIsRefusedALongTextIsNot) {
  // The message element with its attribute, the result element with its
  // code and the code's text.
  const std::string head = std::string(kOpen) + "<wyr:response><code>0</code></wyr:response>";
  const size_t headNodes = 5;
  struct Form {
    const char* what;
    const char* open;  // one node, then units
    const char* unit;  // one node each
    const char* close;
  };
  const Form forms[] = {
      {"empty elements", "<a/>", "<a/>", ""},
      {"attributes", "<a", " b=''", "/>"},
      {"texts", "<a>", "x<!---->", "</a>"},
      {"CDATA sections", "<a>", "<![CDATA[]]>", "</a>"},
  };
  for (const Form& f : forms) {
    for (size_t nodes : {wyr::kMaxXmlNodes, wyr::kMaxXmlNodes + 1}) {
      std::string xml = head + f.open;
      for (size_t i = headNodes + 1; i < nodes; ++i) xml += f.unit;
      xml += f.close;
      xml += kClose;
      CBuffer parts;
      AddXml(parts, xml);
      EXPECT_EQ(nodes == wyr::kMaxXmlNodes, ResponseXmlMessage(parts).isValid()) << f.what << ", " << nodes;
    }
  }

  std::string archive(8u << 20, 'Q');
  const std::string item = "<response><type>UVO_TOKEN</type><data><![CDATA[" + archive +
                           "]]></data></response>";
  const std::string cmd = "<wyr:container type=\"request\"><wyr:command name=\"c\">";
  CBuffer parts;
  AddXml(parts, std::string(kOpen) + cmd + "<wyr:response><code>0</code></wyr:response>" + item +
                    "</wyr:command></wyr:container>" + kClose);
  ResponseXmlMessage reply(parts);
  ASSERT_TRUE(reply.isValid());
  const auto items = wyr::BasicCommunicator::parseTokenBody(reply.body);
  ASSERT_EQ(1u, items.size());
  EXPECT_TRUE(items[0].data == archive);
}

TEST(ResponseXmlMessage, NoXmlPartIsInvalid) {
  CBuffer binaryOnly;
  AddBinary(binaryOnly, "b", "x");
  EXPECT_FALSE(ResponseXmlMessage(binaryOnly).isValid());
  CBuffer empty;
  EXPECT_FALSE(ResponseXmlMessage(empty).isValid());
  // A record without data ends the walk: the XML after it is not found.
  CBuffer noData;
  ASSERT_TRUE(CWyrCommProtocol::AddPartToOutputBuffer(0, nullptr, nullptr, 0, noData));
  AddXml(noData, std::string(kOpen) + "<wyr:response/>" + kClose);
  EXPECT_FALSE(ResponseXmlMessage(noData).isValid());
  // A record claiming more bytes than the buffer holds.
  CBuffer truncated;
  AddXml(truncated, std::string(kOpen) + "<wyr:response/>" + kClose);
  uint64_t big = 1u << 20;
  memcpy(truncated.GetBuffer(), &big, sizeof big);
  EXPECT_FALSE(ResponseXmlMessage(truncated).isValid());
  EXPECT_EQ(nullptr, wyr::getXmlWyrMPart(truncated));
}

std::string Md5Hex(const std::string& data) {
  testsupport::FixtureDir dir("response_md5");
  testsupport::WriteFile(dir.file("d"), data);
  std::string out = testsupport::RunOrFail("openssl dgst -md5 -r " + dir.file("d"));
  std::string hex = out.substr(0, 32);
  for (char& c : hex) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return hex;
}

struct Entry {
  ResponseResourceEntry e;
  std::string name;
  std::string data;
};

std::vector<Entry> ReadTable(const tstd::vector<unsigned char>& table) {
  std::vector<Entry> out;
  uint32_t count;
  memcpy(&count, table.data(), 4);
  for (uint32_t i = 0; i < count; ++i) {
    Entry e;
    memcpy(&e.e, table.data() + 4 + 40 * i, 40);
    e.name = e.e.name;
    if (e.e.data) e.data.assign(reinterpret_cast<const char*>(e.e.data), e.e.size);
    out.push_back(e);
  }
  return out;
}

TEST(ResponseXmlMessage, ResourcesLinkedToPartsAndCheckedByChecksum) {
  const std::string good = Md5Hex("payload-A");
  std::string wrong = good;
  wrong[0] = wrong[0] == 'A' ? 'B' : 'A';
  auto res = [](const char* id, const std::string& inner) {
    return "<wyr:container type=\"resource\"><wyr:resource id=\"" + std::string(id) + "\">" + inner +
           "</wyr:resource><wyr:resource id=\"99\"><wyr>ignored</wyr></wyr:resource></wyr:container>";
  };
  const std::string xml = std::string(kOpen) + "<wyr:response><code>0</code></wyr:response>" +
                          res("1", "<multipart-data>A</multipart-data><checksum>" + good + "</checksum>") +
                          res("2", "<multipart-data>A</multipart-data><checksum>" + wrong + "</checksum>") +
                          res("3", "<multipart-data>A</multipart-data><checksum>" + good.substr(1) +
                                       "</checksum>") +
                          res("4", "<multipart-data>B</multipart-data>") +
                          res("5", "<multipart-data>none</multipart-data>") + res("x", "<wyr>ref</wyr>") +
                          res("6", "") +
                          "<wyr:container type=\"other\"><wyr:resource id=\"7\"/></wyr:container>" + kClose;
  CBuffer parts;
  AddXml(parts, xml);
  AddBinary(parts, "A", "old");
  AddBinary(parts, "B", "bee");
  AddBinary(parts, "A", "payload-A");  // a later part of the same name wins
  ResponseXmlMessage reply(parts);
  ASSERT_TRUE(reply.isValid());
  ASSERT_EQ(7u, reply.resources.size());
  EXPECT_EQ(9u, reply.resources[0].size);
  EXPECT_EQ(0u, reply.resources[4].size);  // no part of that name

  tstd::vector<unsigned char> table;
  ASSERT_TRUE(reply.getResponseResources(table, nullptr));
  size_t expectedSize = 4;
  for (const auto& r : reply.resources) expectedSize += 41 + r.value.size() + r.size;
  EXPECT_EQ(expectedSize, table.size());
  const std::vector<Entry> e = ReadTable(table);
  ASSERT_EQ(7u, e.size());
  struct Want {
    uint32_t id;
    uint32_t kind;  // in the entry
    const char* name;
    const char* data;  // null: no data
    uint32_t parsedKind;
  };
  const Want want[] = {
      {1, wyr::MultipartData, "A", "payload-A", wyr::MultipartData},
      {2, wyr::MultipartData, "A", nullptr, wyr::Invalid},  // digest differs
      {3, wyr::MultipartData, "A", nullptr, wyr::Invalid},  // 31 characters
      {4, wyr::MultipartData, "B", "bee", wyr::MultipartData},
      {5, wyr::MultipartData, "none", nullptr, wyr::MultipartData},
      {0, wyr::Wyr, "ref", nullptr, wyr::Wyr},
      {6, wyr::Invalid, "", nullptr, wyr::Invalid},
  };
  for (size_t i = 0; i < 7; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(want[i].id, e[i].e.id);
    EXPECT_EQ(want[i].kind, e[i].e.kind);
    EXPECT_EQ(want[i].name, e[i].name);
    EXPECT_EQ(want[i].parsedKind, reply.resources[i].kind);
    if (want[i].data == nullptr) {
      EXPECT_EQ(nullptr, e[i].e.data);
      EXPECT_EQ(0u, e[i].e.size);
    } else {
      EXPECT_EQ(want[i].data, e[i].data);
    }
    // Every pointer lies inside the table.
    const unsigned char* lo = table.data();
    const unsigned char* hi = lo + table.size();
    EXPECT_TRUE(reinterpret_cast<const unsigned char*>(e[i].e.name) >= lo &&
                reinterpret_cast<const unsigned char*>(e[i].e.name) < hi);
  }
  // The bytes of a refused resource are still in the table, right after its name.
  const unsigned char* second = reinterpret_cast<const unsigned char*>(e[1].e.name) + 2;
  EXPECT_EQ(0, memcmp(second, "payload-A", 9));
}

TEST(ResponseXmlMessage, RecordWalkers) {
  CBuffer parts;
  AddBinary(parts, "b1", "one");
  AddXml(parts, "<x/>");
  AddBinary(parts, "b2", "two");
  AddXml(parts, "<y/>");
  const CWyrCommProtocol::WYR_MULTI_PART_REP* xml = wyr::getXmlWyrMPart(parts);
  ASSERT_NE(nullptr, xml);
  CWyrCommProtocol::WYR_MULTI_PART_REP h;
  memcpy(&h, xml, sizeof h);
  EXPECT_EQ("<x/>", std::string(reinterpret_cast<const char*>(xml) + h.dataOffset, h.dataSize));
  EXPECT_EQ(2u, wyr::getResourceWyrMParts(parts).size());
  EXPECT_EQ(reinterpret_cast<const void*>(parts.GetBuffer()), wyr::getNextWyrMPart(parts, 0));
  EXPECT_EQ(nullptr, wyr::getNextWyrMPart(parts, parts.GetLength()));
}

}  // namespace
