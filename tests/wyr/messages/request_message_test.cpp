// Request message text: the token message golden, the printer's layout and
// escaping (table) and its bound on the printed length, identifications,
// resources, the nesting bound, and the printed text read back by python3's
// xml.etree.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/os/settings.h"
#include "testsupport/testsupport.h"
#include "wyr/messages/request_message.h"
#include "wyr/messages/xml_printer.h"

namespace {

using wyr::IdentificationW;
using wyr::RequestMessage;
using wyr::RequestXmlWCommand;
using wyr::SendedResource;

std::string Build(const char* data, const IdentificationW& id = {0, nullptr, nullptr, nullptr},
                  std::vector<SendedResource> resources = {}, const char* domain = "tavrin-account") {
  RequestXmlWCommand cmd{"get-token-related-data", "1.0", domain, data, nullptr};
  return RequestMessage::buildXml(cmd, id, resources);
}

// The lines between the command's start and end tags.
std::string CommandContent(const std::string& text) {
  const std::string open = "<wyr:command name=\"get-token-related-data\" version=\"1.0\">";
  size_t a = text.find(open);
  size_t b = text.find("</wyr:command>");
  if (a == std::string::npos || b == std::string::npos) return "<no content: " + text + ">";
  a += open.size();
  return text.substr(a, b - a);
}

TEST(RequestMessage, TokenMessageGolden) {
  const std::string ns = qir::settings::ManagementNamespaceUri();
  const std::string expected =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<wyr:message xmlns:wyr=\"" +
      ns +
      "\">\n"
      "\t<wyr:container type=\"identification\" domain=\"meta\">\n"
      "\t\t<anonymous/>\n"
      "\t</wyr:container>\n"
      "\t<wyr:container domain=\"tavrin-account\" type=\"request\">\n"
      "\t\t<wyr:command name=\"get-token-related-data\" version=\"1.0\">\n"
      "\t\t\t<token>ABC</token>\n"
      "\t\t</wyr:command>\n"
      "\t</wyr:container>\n"
      "</wyr:message>\n"
      "\n";
  EXPECT_EQ(expected, Build("<token>ABC</token>"));
}

TEST(RequestMessage, CommandDataIsPrintedWithTheProtocolEscaping) {
  struct Case {
    const char* data;
    const char* content;  // between the command tags
  };
  const Case cases[] = {
      // predefined references pass unchanged; a bare or incomplete one is escaped
      {"<t>a &amp; b</t>", "\n\t\t\t<t>a &amp; b</t>\n\t\t"},
      {"<t>a & b</t>", "\n\t\t\t<t>a &amp; b</t>\n\t\t"},
      {"<t>&lt;&gt;&apos;&quot;</t>", "\n\t\t\t<t>&lt;&gt;&apos;&quot;</t>\n\t\t"},
      {"<t>&amp</t>", "\n\t\t\t<t>&amp;amp</t>\n\t\t"},
      // a numeric character reference has its ampersand escaped
      {"<t>&#38;&#x26;</t>", "\n\t\t\t<t>&amp;#38;&amp;#x26;</t>\n\t\t"},
      {"<t>a>b it's \"q\"</t>", "\n\t\t\t<t>a&gt;b it&apos;s &quot;q&quot;</t>\n\t\t"},
      // attributes: the quote that does not delimit stays as it is
      {"<t a=\"x'y\"/>", "\n\t\t\t<t a=\"x'y\"/>\n\t\t"},
      {"<t a='x\"y'/>", "\n\t\t\t<t a='x\"y'/>\n\t\t"},
      {"<t a=\"1&amp;2&lt;&#9;\"/>", "\n\t\t\t<t a=\"1&amp;2&lt;&amp;#9;\"/>\n\t\t"},
      // CDATA is printed as it stands, on its own line
      {"<t><![CDATA[<&>]]></t>", "\n\t\t\t<t>\n\t\t\t\t<![CDATA[<&>]]>\n\t\t\t</t>\n\t\t"},
      // several top-level nodes and nesting
      {"<a><b/><c>x</c></a><d/>",
       "\n\t\t\t<a>\n\t\t\t\t<b/>\n\t\t\t\t<c>x</c>\n\t\t\t</a>\n\t\t\t<d/>\n\t\t"},
      // not a fragment: the escaped text of the command
      {"hello", "hello"},
      {"a & b <", "a &amp; b &lt;"},
      {"<t>unclosed", "&lt;t&gt;unclosed"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.content, CommandContent(Build(c.data))) << c.data;
}

TEST(RequestMessage, EmptyDataGivesAnEmptyCommandTag) {
  for (const char* data : {static_cast<const char*>(nullptr), ""}) {
    const std::string text = Build(data);
    EXPECT_NE(std::string::npos,
              text.find("\t\t<wyr:command name=\"get-token-related-data\" version=\"1.0\"/>\n"));
  }
}

TEST(RequestMessage, AttributeWithADoubleQuoteIsDelimitedByApostrophes) {
  const std::string text = Build(nullptr, {0, nullptr, nullptr, nullptr}, {}, "a\"b'c");
  EXPECT_NE(std::string::npos, text.find("<wyr:container domain='a\"b&apos;c' type=\"request\">"));
}

TEST(RequestMessage, IdentificationContainer) {
  struct Case {
    IdentificationW id;
    const char* content;
  };
  const Case cases[] = {
      {{1, "S1", nullptr, nullptr}, "\t\t<seatid>S1</seatid>\n"},
      {{2, "T<1", nullptr, nullptr}, "\t\t<token>T&lt;1</token>\n"},
      {{3, "bob", "u", "p&"},
       "\t\t<creds of=\"bob\">\n\t\t\t<uname>u</uname>\n\t\t\t<passwd>p&amp;</passwd>\n\t\t</creds>\n"},
      {{3, "", "u", "p"}, "\t\t<uname>u</uname>\n\t\t<passwd>p</passwd>\n"},
      {{3, nullptr, "u", "p"}, "\t\t<uname>u</uname>\n\t\t<passwd>p</passwd>\n"},
      {{4, "M", nullptr, nullptr}, "\t\t<masterseatid>M</masterseatid>\n"},
  };
  for (const Case& c : cases) {
    const std::string text = Build(nullptr, c.id);
    const std::string open = "\t<wyr:container type=\"identification\" domain=\"meta\">\n";
    EXPECT_NE(std::string::npos, text.find(open + c.content + "\t</wyr:container>\n")) << text;
  }
  // Unknown type: the container is empty.
  EXPECT_NE(std::string::npos, Build(nullptr, {9, nullptr, nullptr, nullptr})
                                   .find("\t<wyr:container type=\"identification\" domain=\"meta\"/>\n"));
}

TEST(RequestMessage, ResourceContainer) {
  std::vector<SendedResource> res(3);
  res[0].id = 7;
  res[0].idText = "7";
  res[0].name = "part1";
  res[0].kind = wyr::Url;
  res[0].size = 3;
  snprintf(res[0].checksum, sizeof res[0].checksum, "%s", "900150983CD24FB0D6963F7D28E17F72");
  res[1].id = 8;
  res[1].idText = "8";
  res[1].automaticId = "12";
  res[1].kind = 99;  // unknown kind: multipart-data
  res[1].size = 1;
  res[2].id = 9;
  res[2].idText = "9";
  res[2].name = "empty";
  const std::string text = Build(nullptr, {0, nullptr, nullptr, nullptr}, res);
  EXPECT_NE(std::string::npos, text.find("\t</wyr:container>\n"
                                         "\t<wyr:container type=\"resource\" domain=\"meta\">\n"
                                         "\t\t<wyr:resource id=\"7\">\n"
                                         "\t\t\t<url>part1</url>\n"
                                         "\t\t\t<checksum>900150983CD24FB0D6963F7D28E17F72</checksum>\n"
                                         "\t\t</wyr:resource>\n"
                                         "\t\t<wyr:resource id=\"8\">\n"
                                         "\t\t\t<multipart-data>12</multipart-data>\n"
                                         "\t\t</wyr:resource>\n"
                                         "\t\t<wyr:resource id=\"9\"/>\n"
                                         "\t</wyr:container>\n"
                                         "\t<wyr:container domain=\"tavrin-account\" type=\"request\">\n"))
      << text;
}

TEST(RequestMessage, DataNestedTooDeepIsSentAsText) {
  std::string deep;
  for (int i = 0; i < 200; ++i) deep += "<a>";
  for (int i = 0; i < 200; ++i) deep += "</a>";
  const std::string content = CommandContent(Build(deep.c_str()));
  EXPECT_EQ(0u, content.find("&lt;a&gt;&lt;a&gt;"));
  EXPECT_FALSE(wyr::XmlNestingWithin(deep.data(), deep.size(), wyr::kMaxXmlDepth));
  const std::string shallow = deep.substr(200 * 3 - 64 * 3, 64 * 7);
  EXPECT_TRUE(wyr::XmlNestingWithin(shallow.data(), shallow.size(), wyr::kMaxXmlDepth));
}

// The check reads a text as the parser does, up to where the parser stops:
// how deep its elements nest, and how many nodes (elements, texts, CDATA
// sections) and attributes the parse makes.
TEST(XmlNesting, CountsTheElementsTheParserEnters) {
  struct Case {
    const char* text;
    int depth;     // deepest nesting
    size_t nodes;  // nodes and attributes
  };
  const Case cases[] = {
      {"<a/><b/><c></c>", 1, 3},
      {"<a><b><c/></b></a>", 3, 3},
      {"<a x='/>' y=\">\"><b/></a>", 2, 4},
      {"<a x = '>' ><b/></a>", 2, 3},
      // Comments, instructions and declarations make no node, CDATA does.
      {"<a><!-- <b><c> --><![CDATA[<d><e>]]><?pi <f>?><?xml <g>?></a>", 1, 2},
      {"<![CDATA[x]]><a/>", 1, 2},
      // A text inside an element is a node unless it is only whitespace.
      {"<a>x<!---->y<b/>z</a>", 2, 5},
      {"<a> \n\t<b/> </a>", 2, 2},
      // Up to where the parse fails, with the element it had begun.
      {"<a><b", 2, 2},
      // Quotes inside names are name characters.
      {"<x\"a><b><c/></b></x\"a>", 3, 3},
      {"<x'a><b y='1'><c/></b></x'a>", 3, 4},
      // A DOCTYPE skips its bracketed subset whole, an unknown declaration
      // runs to its first '>' (the rest is text).
      {"<a><!DOCTYPE [<!ENTITY e '>'> [</a>]]><b/></a>", 2, 2},
      {"<a><!x <b>><c/></a>", 2, 3},
      // A byte order mark before the first node.
      {"\xEF\xBB\xBF<a><b/></a>", 2, 2},
      // An end tag at the top level ends the parse (as an element without a name).
      {"<a></a></a><b><c/></b>", 1, 2},
  };
  for (const Case& c : cases) {
    const size_t n = strlen(c.text);
    EXPECT_TRUE(wyr::XmlNestingWithin(c.text, n, c.depth)) << c.text;
    EXPECT_FALSE(wyr::XmlNestingWithin(c.text, n, c.depth - 1)) << c.text;
    EXPECT_TRUE(wyr::XmlWithinBounds(c.text, n, c.depth, c.nodes)) << c.text;
    EXPECT_FALSE(wyr::XmlWithinBounds(c.text, n, c.depth, c.nodes - 1)) << c.text;
  }
}

// The printer's bound, on texts read as a reply is (references
// translated): a print that just fits after what out already holds is the
// print without a bound, one byte less is refused; a bound that falls inside
// an escaped text refuses it before any of it is appended (its escaped
// length is counted first), so out never passes the bound.
TEST(XmlPrinter, APrintOneBytePastItsBoundIsRefusedBeforeTheTextIsAppended) {
  struct Case {
    const char* text;
    const char* printed;
    const char* escaped;  // an escaped text of printed; null: none
  };
  const Case cases[] = {
      // quotes and translated references: six bytes each in the print
      {"<t>\"\"\"'</t>", "<t>&quot;&quot;&quot;&apos;</t>\n\n", "&quot;&quot;&quot;&apos;"},
      {"<t>&#34;&#x27;&lt;&amp;</t>", "<t>&quot;&apos;&lt;&amp;</t>\n\n", "&quot;&apos;&lt;&amp;"},
      // an attribute value keeps the quote that does not delimit it
      {"<t a='\">>'/>", "<t a='\"&gt;&gt;'/>\n\n", "\"&gt;&gt;"},
      // CDATA and names are copied, the indent of each line counted
      {"<a><b><![CDATA[<&>]]></b></a>", "<a>\n\t<b>\n\t\t<![CDATA[<&>]]>\n\t</b>\n</a>\n\n", nullptr},
      // an end tag of another name: the element's own name printed twice
      {"<abcdefgh>x</>", "<abcdefgh>x</abcdefgh>\n\n", nullptr},
  };
  const std::string before = "earlier command\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    rapidxml::xml_document<char> doc;
    std::vector<char> storage;
    ASSERT_TRUE(wyr::ParseXmlText(doc, storage, c.text, strlen(c.text), false));
    std::string out;
    ASSERT_TRUE(wyr::PrintXmlNode(out, doc, SIZE_MAX));
    EXPECT_EQ(c.printed, out);
    const size_t fits = before.size() + out.size();
    out = before;
    EXPECT_TRUE(wyr::PrintXmlNode(out, doc, fits));
    EXPECT_EQ(before + c.printed, out);
    out = before;
    EXPECT_FALSE(wyr::PrintXmlNode(out, doc, fits - 1));
    EXPECT_EQ(before + std::string(c.printed, strlen(c.printed) - 1), out);
    if (c.escaped == nullptr) continue;
    const size_t at = std::string(c.printed).find(c.escaped);
    ASSERT_NE(std::string::npos, at);
    out = before;
    EXPECT_FALSE(wyr::PrintXmlNode(out, doc, before.size() + at + strlen(c.escaped) - 1));
    EXPECT_EQ(before + std::string(c.printed, at), out);
  }
}

TEST(RequestMessage, PrintedRequestIsReadBackByXmlEtree) {
  // Each text goes out as the element's text; python3 must read the same
  // text back from the printed request.
  testsupport::FixtureDir dir("request_message_etree");
  // Fragment text and what a reader must see: references translated, the
  // rest as sent.
  const std::vector<std::pair<std::string, std::string>> texts = {
      {"plain", "plain"},         {"a&amp;b", "a&b"}, {"x &gt; y &lt; z", "x > y < z"},
      {"'s' \"d\"", "'s' \"d\""}, {"&#38;", "&#38;"}, {"a & b", "a & b"}};
  std::string expected;
  for (size_t i = 0; i < texts.size(); ++i) {
    const std::string data = "<v>" + texts[i].first + "</v>";
    testsupport::WriteFile(dir.file("req" + std::to_string(i) + ".xml"), Build(data.c_str()));
    expected += texts[i].second + "\n";
  }
  testsupport::WriteFile(
      dir.file("read.py"),
      "import sys, xml.etree.ElementTree as ET\n"
      "ns = {'wyr': sys.argv[1]}\n"
      "for i in range(int(sys.argv[2])):\n"
      "    root = ET.parse('%s/req%d.xml' % (sys.argv[3], i)).getroot()\n"
      "    v = root.find('wyr:container[@type=\"request\"]/wyr:command/v', ns)\n"
      "    assert root.find('wyr:container[@type=\"identification\"]/anonymous', ns) is not None\n"
      "    print(v.text)\n");
  const std::string out = testsupport::RunOrFail(
      "/usr/bin/python3 " + dir.file("read.py") + " " +
      testsupport::ShellQuote(qir::settings::ManagementNamespaceUri()) + " " + std::to_string(texts.size()) +
      " " + dir.path());
  EXPECT_EQ(expected, out);
}

}  // namespace
