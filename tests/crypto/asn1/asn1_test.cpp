// ASN.1 parsing, building and encoding, on files made by OpenSSL and on hand-made cases.
#include "crypto/asn1/asn1.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "testsupport/testsupport.h"

using testsupport::FromHex;
using testsupport::Hex;

namespace {

// Checks that ASN.1 data is parsed, rebuilt, copied and encoded correctly, and that malformed data
// is refused. The file tests create a certificate, a revocation list and signed messages once,
// then compare a printed tree with the output of openssl asn1parse and re-encode the tree to the
// same bytes. The other tests feed short hex strings through ParseHex or build nodes by hand, with
// the expected octets written beside them. The last ones cover length octets, the nesting limit on
// a small stack and the calls that abort the process. The openssl tool must be installed for the
// file and length tests.
ByteArray Bytes(const std::vector<uint8_t>& v) {
  ByteArray a;
  if (!v.empty()) {
    EXPECT_TRUE(a.CopyData(static_cast<long>(v.size()), v.data()));
  }
  return a;
}
ByteArray Bytes(const std::string& s) { return Bytes(std::vector<uint8_t>(s.begin(), s.end())); }

std::string HexOf(const ByteArray& a) {
  // An empty array has no octets to print, so it gives an empty string, as the tables expect for
  // elements without content.
  return a.IsEmpty() ? std::string() : Hex(a.GetData(), static_cast<size_t>(a.Length()));
}

// Blanks are removed first so that the cases can group octets by element. With deep set, nested
// levels are decoded at once; without it, children keep their own content undecoded.
CountedPtr<ASN1> ParseHex(std::string hex, bool deep = true) {
  hex.erase(std::remove(hex.begin(), hex.end(), ' '), hex.end());
  return ASN1::From(Bytes(FromHex(hex)), deep);
}

// The tag names that openssl asn1parse prints.
std::string TagName(uint8_t tag) {
  static const char* universal[31] = {"EOC",
                                      "BOOLEAN",
                                      "INTEGER",
                                      "BIT STRING",
                                      "OCTET STRING",
                                      "NULL",
                                      "OBJECT",
                                      "OBJECT DESCRIPTOR",
                                      "EXTERNAL",
                                      "REAL",
                                      "ENUMERATED",
                                      "<ASN1 11>",
                                      "UTF8STRING",
                                      "<ASN1 13>",
                                      "<ASN1 14>",
                                      "<ASN1 15>",
                                      "SEQUENCE",
                                      "SET",
                                      "NUMERICSTRING",
                                      "PRINTABLESTRING",
                                      "T61STRING",
                                      "VIDEOTEXSTRING",
                                      "IA5STRING",
                                      "UTCTIME",
                                      "GENERALIZEDTIME",
                                      "GRAPHICSTRING",
                                      "VISIBLESTRING",
                                      "GENERALSTRING",
                                      "UNIVERSALSTRING",
                                      "<ASN1 29>",
                                      "BMPSTRING"};
  // The low five bits are the number and the top two the class. The bit 0x20 for constructed form
  // is ignored here because Dump prints it separately, so 0xa0 gives "cont [ 0 ]". Number 31 has
  // no name in the table and gives "?".
  const int number = tag & 0x1F;
  switch (tag & 0xC0) {
    case 0x00: return number < 31 ? universal[number] : "?";
    case 0x40: return "appl [ " + std::to_string(number) + " ]";
    case 0x80: return "cont [ " + std::to_string(number) + " ]";
    default: return "priv [ " + std::to_string(number) + " ]";
  }
}

// A dump in asn1parse's terms: offset, depth, header length, length, form, tag.
void Dump(const ASN1& node, long base, int depth, bool top, std::ostringstream& out) {
  const ByteArray& enc = node.GetBytes();
  // Offsets count from the start of the shared buffer, so the base of the input is taken off to
  // get positions as openssl prints them.
  const long offset = enc.GetOffset() - base;
  long hl, len;
  std::string l;
  if (node.IsIndefiniteLength()) {
    // An indefinite header is one tag octet and the octet 0x80.
    hl = 2;
    l = "inf";
  } else {
    len = static_cast<long>(node.Length());
    // The root's encoding spans the whole input, even octets after the element, so its header is
    // measured from the start of the value instead. For a child it is encoding minus content:
    // 020105 has 3 - 1 = 2 header octets.
    hl = (top ? static_cast<long>(node.Value().GetOffset()) - enc.GetOffset()
              : static_cast<long>(enc.Length()) - len);
    l = std::to_string(len);
  }
  out << offset << " d=" << depth << " hl=" << hl << " l=" << l << " "
      << ((node.Tag() & 0x20) ? "cons" : "prim") << " " << TagName(node.Tag()) << "\n";
  // End-of-contents markers are children too and get a line, as they do in asn1parse.
  for (int i = 0; i < node.Count(); ++i) Dump(node[i], base, depth + 1, false, out);
}

// Reduces openssl's listing to the line format that Dump writes, so that both can be compared as
// plain text.
std::string OpensslDump(const std::string& file) {
  const std::string raw = testsupport::RunOrFail("openssl asn1parse -i -inform DER -in " + file);
  std::istringstream in(raw);
  std::ostringstream out;
  std::string s;
  while (std::getline(in, s)) {
    long offset = 0;
    // "used" receives the position where the parsed prefix ends. sscanf does not count %n among
    // its results, so four is the full number of fields.
    int depth = 0, hl = 0, used = 0;
    // The length stays text because openssl prints "inf" for the indefinite form. The array has
    // room for 31 characters and the terminator.
    char len[32];
    // Lines that do not start so continue a printed value.
    if (std::sscanf(s.c_str(), " %ld:d=%d hl=%d l=%31s %n", &offset, &depth, &hl, len, &used) < 4) continue;
    const std::string rest = s.substr(static_cast<size_t>(used));
    if (rest.compare(0, 5, "cons:") != 0 && rest.compare(0, 5, "prim:") != 0) continue;
    std::string name = rest.substr(5);
    // The -i option indents names by depth, so leading blanks are dropped first. Then the value
    // after the colon goes, then a hex dump mark, and last the padding left behind the name.
    name = name.substr(name.find_first_not_of(' '));
    name = name.substr(0, name.find(':'));
    const size_t hex = name.find("[HEX DUMP]");
    if (hex != std::string::npos) name = name.substr(0, hex);
    name = name.substr(0, name.find_last_not_of(' ') + 1);
    out << offset << " d=" << depth << " hl=" << hl << " l=" << len << " " << rest.substr(0, 4) << " " << name
        << "\n";
  }
  return out.str();
}

// The same element rebuilt in memory, every constructed node re-encoded.
ASN1 Rebuild(const ASN1& node) {
  // Primitive nodes, and constructed ones whose children were not decoded, are taken over with
  // their content as it is. Only decoded constructed nodes are put together from their children.
  if (!(node.Tag() & 0x20) || !node.IsParsed()) return ASN1(node.Tag(), node.Value());
  ASN1 out(node.Tag());
  // Without this flag the node would be written with a definite length and the streamed message
  // would not come back as the same bytes.
  if (node.IsIndefiniteLength()) out.SetASN1Flag(ASN1_Flags::IndefiniteLength);
  for (int i = 0; i < node.Count(); ++i) EXPECT_TRUE(out.Add(Rebuild(node[i])));
  return out;
}

class Asn1Files : public ::testing::Test {
 protected:
  // Runs once for all tests of the fixture, since generating an RSA key is slow. The directory
  // pointer is static so that each test can reach it.
  static void SetUpTestSuite() {
    m_dir = new testsupport::FixtureDir("files");
    const std::string d = m_dir->path() + "/";
    // Each step needs the files of the one before, and && stops at the first failure. The -stream
    // variant yields a message with indefinite lengths. Message and key are random, so expected
    // results must come from openssl at run time and cannot be stored.
    testsupport::RunOrFail(
        "cd " + d +
        " && openssl req -x509 -newkey rsa:2048 -nodes -keyout k.pem -out c.pem -subj '/CN=asn1 test/O=Org' "
        "-days 30 -addext basicConstraints=critical,CA:TRUE -addext keyUsage=keyCertSign,cRLSign 2>/dev/null"
        " && openssl x509 -in c.pem -outform DER -out cert.der"
        " && head -c 3000 /dev/urandom > m.bin"
        " && openssl cms -sign -in m.bin -signer c.pem -inkey k.pem -binary -nodetach -outform DER -out cms.der"
        " && openssl cms -sign -in m.bin -signer c.pem -inkey k.pem -binary -nodetach -stream -outform DER"
        " -out cms_stream.ber");
    // A CRL with a few revoked entries, signed by the certificate above.
    testsupport::RunOrFail(testsupport::PythonTool("crypto/tools/asn1_crl.py") + " " + d);
  }
  static void TearDownTestSuite() {
    delete m_dir;
    // Cleared so that no dangling pointer to the deleted directory remains.
    m_dir = nullptr;
  }
  static testsupport::FixtureDir* m_dir;
};
testsupport::FixtureDir* Asn1Files::m_dir = nullptr;

TEST_F(Asn1Files, DumpAgreesWithOpensslAndRebuildGivesTheSameBytes) {
  for (const char* name : {"cert.der", "crl.der", "cms.der", "cms_stream.ber"}) {
    SCOPED_TRACE(name);
    const std::string path = m_dir->file(name);
    std::string data;
    ASSERT_TRUE(testsupport::ReadFile(path, &data));
    ByteArray bytes = Bytes(data);
    CountedPtr<ASN1> root = ASN1::From(bytes, true);
    ASSERT_TRUE(root);
    std::ostringstream ours;
    Dump(*root, bytes.GetOffset(), 0, true, ours);
    EXPECT_EQ(OpensslDump(path), ours.str());

    ASN1 rebuilt = Rebuild(*root);
    // The order of these checks matters: a built tree counts as modified until GetBytes encodes
    // it, and only then is the mark gone.
    EXPECT_TRUE(rebuilt.IsModified());
    EXPECT_EQ(Hex(data), HexOf(rebuilt.GetBytes()));
    EXPECT_FALSE(rebuilt.IsModified());
    EXPECT_TRUE(ASN1::IsContentEqual(rebuilt, *root));
    ByteArrayStorage out;
    // A second way to get the encoding, into separate storage, must give the file's bytes as well.
    ASSERT_TRUE(root->GetBytes3(out));
    EXPECT_EQ(Hex(data), Hex(out.GetData(), static_cast<size_t>(out.GetSize())));
  }
}

TEST_F(Asn1Files, TruncatedAndCorruptedFilesFailCleanly) {
  std::string data;
  ASSERT_TRUE(testsupport::ReadFile(m_dir->file("cert.der"), &data));
  // Each prefix, starting with the empty one, lacks octets that the outer length promises. A step
  // of 7 keeps the number of parses down.
  for (size_t n = 0; n < data.size(); n += 7) {
    EXPECT_FALSE(ASN1::From(Bytes(data.substr(0, n)), true)) << n;
  }
  std::string ber;
  ASSERT_TRUE(testsupport::ReadFile(m_dir->file("cms_stream.ber"), &ber));
  for (size_t i = 0; i < 200; ++i) {
    std::string bad = ber;
    // The factor 131 spreads the changes over the file. The mask runs from 1 to 200 and is never
    // 0, so exactly one octet differs each time.
    bad[(i * 131) % bad.size()] ^= static_cast<char>(1 + i % 255);
    CountedPtr<ASN1> node = ASN1::From(Bytes(bad), true);  // must not crash either way
    if (node) {
      // Damaged input may still parse, but then the element must not claim more octets than it was
      // given.
      EXPECT_LE(node->GetBytes().Length(), static_cast<long>(bad.size()));
    }
  }
}

// The children column counts an end-of-contents marker as a child: content 0201050000 gives two,
// an INTEGER and the marker. In 020105ff the extra octet stays out of the value but belongs to the
// top encoding. 3082010000 fails because it promises 256 octets and one is left.
TEST(Asn1, ParseCases) {
  struct Case {
    const char* hex;
    bool ok;
    int children;
    const char* value;
  } cases[] = {
      {"3000", true, 0, ""},
      {"308002010500 00", true, 2, ""},
      {"048103414243", true, 0, "414243"},
      {"020105ff", true, 0, "05"},
      {"3082010000", false, 0, ""},
      {"3084000000 01", false, 0, ""},
      {"30", false, 0, ""},
      {"", false, 0, ""},
      {"308500000000", false, 0, ""},               // length octets missing
      {"3084800000000000", false, 0, ""},           // bit 31 set at the top level
      {"3005 00000201 05", true, 1, "0000020105"},  // end-of-contents stops the run
      {"3004 02010500", true, 1, "02010500"},       // a single trailing octet is ignored
      {"3005 0201050000", true, 2, "0201050000"},
      {"300a 0288ffffffffffffffff", false, 0, ""},   // nested length negative in 64 bits
      {"300a 0288 7fffffffffffffff", false, 0, ""},  // huge nested length must not wrap
      {"3006 3004 02830100", false, 0, ""},          // nested length octets missing
  };
  for (const Case& c : cases) {
    std::string hex = c.hex;
    hex.erase(std::remove(hex.begin(), hex.end(), ' '), hex.end());
    CountedPtr<ASN1> node = ParseHex(hex);
    EXPECT_EQ(c.ok, static_cast<bool>(node)) << c.hex;
    if (!node) continue;
    EXPECT_EQ(c.children, node->Count()) << c.hex;
    EXPECT_EQ(c.value, HexOf(node->Value())) << c.hex;
    EXPECT_EQ(hex, HexOf(node->GetBytes())) << "the top encoding is the whole input";
  }

  CountedPtr<ASN1> empty = ParseHex("3000");
  // A SEQUENCE without content counts as parsed, so it can be told from one that was never
  // decoded.
  EXPECT_TRUE(empty->IsParsed());
  CountedPtr<ASN1> indef = ParseHex("30800201050000");
  EXPECT_TRUE(indef->IsIndefiniteLength());
  EXPECT_EQ(0x02, (*indef)[0].Tag());
  EXPECT_EQ("05", HexOf((*indef)[0].Value()));
  EXPECT_EQ(0x00, (*indef)[1].Tag());
  // Element answers null for an index past the end and for a tag that does not match, so it can be
  // used to probe for optional children.
  EXPECT_EQ(nullptr, indef->Element(2, 0x02));
  EXPECT_EQ(nullptr, indef->Element(0, 0x04));
  EXPECT_NE(nullptr, indef->Element(0, 0x02));

  // An indefinite-length child inside definite content.
  CountedPtr<ASN1> nested = ParseHex("300c 0101ff 2480 040141 0000 0500");
  ASSERT_TRUE(nested);
  ASSERT_EQ(3, nested->Count());
  const ASN1& os = (*nested)[1];
  EXPECT_TRUE(os.IsIndefiniteLength());
  // The two children are the string piece and the end marker. The marker must be part of this
  // element's encoding, or the NULL behind it would not be found as the third child.
  EXPECT_EQ(2, os.Count());
  EXPECT_EQ("24800401410000", HexOf(os.GetBytes()));
  EXPECT_EQ(0x05, (*nested)[2].Tag());
}

// Length octets have one reading: a value that does not fit, or that runs
// past the octets left, is refused, never cut to fewer bits. Each input is
// one whole element, so openssl asn1parse must come to the same verdict.
TEST(Asn1, LengthOctetsHaveOneReadingAsInOpenssl) {
  // Five content octets follow most of the lengths. A length of 2^32 + 5 cut to 32 bits would be 5
  // and look right, so these rows catch a parser that drops the high bits.
  struct Case {
    const char* hex;
    bool ok;
    const char* value;
  } cases[] = {
      {"04 85 0100000005 68656c6c6f", false, ""},  // 2^32 + 5 at the top level
      {"04 88 0000000100000005 68656c6c6f", false, ""},
      {"04 84 80000005 68656c6c6f", false, ""},
      {"04 85 0000000005 68656c6c6f", true, "68656c6c6f"},  // leading zero octets
      {"04 89 000000000000000005 68656c6c6f", true, "68656c6c6f"},
      {"04 06 68656c6c6f", false, ""},
      {"30 10 04 89 010000000000000005 68656c6c6f", false, ""},  // nested 2^64 + 5
      {"30 10 04 89 000000000000000005 68656c6c6f", true, "048900000000000000000568656c6c6f"},
      {"30 0c 04 85 0100000005 68656c6c6f", false, ""},
      {"30 07 04 06 68656c6c6f", false, ""},
  };
  testsupport::FixtureDir dir("lengths");
  int n = 0;
  for (const Case& c : cases) {
    std::string hex = c.hex;
    hex.erase(std::remove(hex.begin(), hex.end(), ' '), hex.end());
    SCOPED_TRACE(c.hex);
    // The nested rows must fail without deep as well, because the headers of direct children are
    // read in both modes.
    for (bool deep : {true, false}) {
      CountedPtr<ASN1> node = ParseHex(hex, deep);
      EXPECT_EQ(c.ok, static_cast<bool>(node)) << (deep ? "deep" : "lazy");
      if (node && c.ok) {
        EXPECT_EQ(c.value, HexOf(node->Value()));
      }
    }
    const std::string file = dir.path() + "/case" + std::to_string(n++) + ".der";
    const std::vector<uint8_t> bytes = FromHex(hex);
    ASSERT_TRUE(testsupport::WriteFile(file, std::string(bytes.begin(), bytes.end())));
    // asn1parse exits with 0 only when it could read the input, so the exit status is its verdict.
    EXPECT_EQ(c.ok, testsupport::Run("openssl asn1parse -inform DER -in " + file + " >/dev/null 2>&1") == 0)
        << "openssl asn1parse";
  }
}

TEST(Asn1, LazyChildrenOfATopLevelIndefiniteElement) {
  CountedPtr<ASN1> node = ParseHex("3080 3003020107 0201 05 0000", false);
  ASSERT_TRUE(node);
  ASSERT_EQ(3, node->Count());
  ASN1& seq = (*node)[0];
  // Only direct children were read, so the SEQUENCE has a header and content but no children until
  // DecodeItself is called on it.
  EXPECT_EQ(0, seq.Count());
  EXPECT_FALSE(seq.IsParsed());
  ASSERT_TRUE(seq.DecodeItself(true));
  EXPECT_EQ(1, seq.Count());
  EXPECT_EQ("07", HexOf(seq[0].Value()));
  EXPECT_FALSE((*node)[1].DecodeItself(true));  // an INTEGER has no children
  CountedPtr<ASN1> deep = ParseHex("3080 3003020107 0201 05 0000", true);
  EXPECT_EQ(1, (*deep)[0].Count());
}

TEST(Asn1, BuildAndEncode) {
  ASN1 seq(0x30);
  EXPECT_EQ("3000", HexOf(seq.GetBytes()));
  const unsigned char five = 5;
  ASSERT_TRUE(seq.Add(ASN1(0x02, &five, 1)));
  // Adding a child makes the earlier encoding 3000 stale. The node is marked as modified, and the
  // next GetBytes writes a new header with length 3.
  EXPECT_TRUE(seq.IsModified());
  EXPECT_EQ("3003020105", HexOf(seq.GetBytes()));
  EXPECT_TRUE(seq.Equals(Bytes(FromHex("3003020105"))));

  // The sizes lie where the header grows: up to 127 the length fits one octet, 128 needs the
  // prefix 81, 256 needs 82, 65536 needs 83 and 0x1000000 needs 84.
  struct Len {
    size_t n;
    const char* header;
  } lengths[] = {{127, "047f"},     {128, "048180"},       {255, "0481ff"},
                 {256, "04820100"}, {65536, "0483010000"}, {0x1000000, "048401000000"}};
  for (const Len& l : lengths) {
    std::vector<uint8_t> content(l.n, 0xAB);
    ASN1 os(0x04, content.data(), content.size());
    // Only the header is compared, as the content can be 16 MiB of equal octets.
    EXPECT_EQ(l.header, HexOf(os.GetBytes()).substr(0, strlen(l.header))) << l.n;
    EXPECT_EQ(static_cast<int64_t>(l.n), os.Length());
    EXPECT_FALSE(os.IsModified());
    // The same content under a re-encoded constructed node.
    ASN1 wrap(0x30);
    ASSERT_TRUE(wrap.Add(os));
    CountedPtr<ASN1> back = ASN1::From(wrap.GetBytes(), true);
    ASSERT_TRUE(back);
    ASSERT_EQ(1, back->Count());
    // The content of the wrapper is the complete inner encoding, so its length includes the inner
    // header.
    EXPECT_EQ(os.GetBytes().Length(), back->Length());
    EXPECT_TRUE(ByteArray::Compare(os.GetBytes(), (*back)[0].GetBytes()));
    EXPECT_TRUE(ASN1::IsContentEqual(*back, wrap));
  }

  // Indefinite form, with and without a written end-of-contents child.
  ASN1 ind(0x30);
  ind.SetASN1Flag(ASN1_Flags::IndefiniteLength);
  ASSERT_TRUE(ind.Add(ASN1(0x02, &five, 1)));
  ASSERT_TRUE(ind.Add(ASN1()));
  // A default node is not valid, and the mark makes GetBytes write it as 00 00. The expected bytes
  // hold one such pair, so the encoder adds no second one after a written marker.
  ind[1].SetASN1Flag(ASN1_Flags::Modified);
  EXPECT_EQ(
      "3080020105"
      "0000",
      HexOf(ind.GetBytes()));

  int64_t header = 0;
  ASN1 h(0x30);
  // 300 is 0x12c, so the header is the tag, 82 and two length octets, 4 in all. With true the form
  // is indefinite, and the header has 2 octets whatever the size.
  ASSERT_TRUE(h.SetAndFillLength(300, false, header));
  EXPECT_EQ(4, header);
  ASSERT_TRUE(h.SetAndFillLength(10, true, header));
  EXPECT_EQ(2, header);

  ASN1 a(0x04, reinterpret_cast<const unsigned char*>("xy"), 2);
  // With true the size covers tag, length and two content octets. With false this node, whose
  // encoding has not been asked for yet, gives 0.
  EXPECT_EQ(4, a.GetBytesSize(true));
  EXPECT_EQ(0, a.GetBytesSize(false));
  EXPECT_TRUE(a.CompareValueWith(2, reinterpret_cast<const unsigned char*>("xy")));
  EXPECT_TRUE(a.CompareValue(Bytes("xy")));
  ASN1 invalid;
  EXPECT_FALSE(invalid.IsValid());
  // Nodes that are not valid never count as equal, not even one compared with itself.
  EXPECT_FALSE(ASN1::IsContentEqual(invalid, invalid));

  ASN1 list(0x30);
  // Inserting past the end fills the gap: positions 0 and 1 get invalid nodes. The insertion at 0
  // below moves everything up, so the 0x05 node goes from 2 to 3.
  ASSERT_TRUE(list.InsertAt(2, ASN1(0x05)));
  EXPECT_EQ(3, list.Count());
  EXPECT_FALSE(list[0].IsValid());
  ASSERT_TRUE(list.InsertAt(0, ASN1(0x01, &five, 1)));
  EXPECT_EQ(0x01, list[0].Tag());
  EXPECT_EQ(0x05, list[3].Tag());
}

TEST(Asn1, CopiesShareBytesAndKeepChildren) {
  CountedPtr<ASN1> node = ParseHex("3006020101020102");
  ASN1 copy(*node);
  ASN1 assigned;
  assigned = copy;
  EXPECT_EQ(2, assigned.Count());
  // Equal buffer pointers show that copying a tree duplicates nodes but not content, down to the
  // value of a child.
  EXPECT_EQ(node->GetBytes().GetBuffer(), assigned.GetBytes().GetBuffer());
  EXPECT_EQ(node->GetBytes().GetBuffer(), assigned[1].Value().GetBuffer());
  node.Release();  // the copies keep the storage alive
  EXPECT_EQ("02", HexOf(assigned[1].Value()));

  // Assigning a node its own child.
  CountedPtr<ASN1> outer = ParseHex("3007 3005 0203010203");
  ASN1 tree(*outer);
  // The source lies inside the target's own children, so the assignment must not destroy them
  // before it has taken what it needs.
  tree = tree[0];
  EXPECT_EQ(1, tree.Count());
  EXPECT_EQ("010203", HexOf(tree[0].Value()));
}

TEST(Asn1, ParseLengthCases) {
  const std::vector<uint8_t> b = FromHex("820100");
  unsigned long len = 0;
  const unsigned char* end = nullptr;
  // 82 announces two more length octets, and 01 00 is 256. The end pointer lands just behind them,
  // where the content would begin.
  ASSERT_TRUE(ASN1::ParseLength(b.data(), 3, &len, &end));
  EXPECT_EQ(256u, len);
  EXPECT_EQ(b.data() + 3, end);
  // One octet short, the call must fail and not read past the given count; with a count of 0 it
  // may not read even the first octet.
  EXPECT_FALSE(ASN1::ParseLength(b.data(), 2, &len, &end));
  EXPECT_FALSE(ASN1::ParseLength(b.data(), 0, &len, &end));
  const unsigned char eighty = 0x80;
  // A lone 0x80 succeeds as 128, so the indefinite form is not told apart by this function's
  // result.
  ASSERT_TRUE(ASN1::ParseLength(&eighty, 1, &len, &end));
  EXPECT_EQ(128u, len);

  // Nine length octets: leading zeros are read, a value beyond 63 bits is refused.
  const std::vector<uint8_t> zeros = FromHex("89000000000000000005");
  ASSERT_TRUE(ASN1::ParseLength(zeros.data(), 10, &len, &end));
  EXPECT_EQ(5u, len);
  EXPECT_EQ(zeros.data() + 10, end);
  // These are 2^64 + 5, 2^63 and 2^64 - 1. The first would become 5 if the high octet were lost,
  // and the other two would turn negative in a signed 64-bit value.
  for (const char* hex : {"89010000000000000005", "888000000000000000", "88ffffffffffffffff"}) {
    const std::vector<uint8_t> v = FromHex(hex);
    EXPECT_FALSE(ASN1::ParseLength(v.data(), static_cast<unsigned long>(v.size()), &len, &end)) << hex;
  }
  // 2^63 - 1 is the largest length accepted.
  const std::vector<uint8_t> top = FromHex("887fffffffffffffff");
  ASSERT_TRUE(ASN1::ParseLength(top.data(), 9, &len, &end));
  EXPECT_EQ(0x7fffffffffffffffu, len);
}

// Nested SEQUENCEs, definite or indefinite.
std::vector<uint8_t> Nested(int levels, bool indefinite) {
  std::vector<uint8_t> v = {0x30, 0x00};
  if (indefinite) {
    std::vector<uint8_t> out;
    // All headers come first and then one end marker for each, since no length has to be known
    // beforehand.
    for (int i = 0; i < levels; ++i) out.insert(out.end(), {0x30, 0x80});
    for (int i = 0; i < levels; ++i) out.insert(out.end(), {0x00, 0x00});
    return out;
  }
  // Definite lengths depend on the size inside, so the value grows outwards from the innermost
  // 3000. That one is already level 1, which is why the count starts at 1.
  for (int i = 1; i < levels; ++i) {
    const size_t n = v.size();
    std::vector<uint8_t> head = {0x30};
    if (n < 0x80) {
      head.push_back(static_cast<uint8_t>(n));
    } else if (n <= 0xFF) {
      head.insert(head.end(), {0x81, static_cast<uint8_t>(n)});
    } else {
      head.insert(head.end(), {0x82, static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)});
    }
    v.insert(v.begin(), head.begin(), head.end());
  }
  return v;
}

TEST(Asn1, DepthIsBoundedAndDeepInputFitsASmallStack) {
  // 512 KiB, the stack of a background worker.
  testsupport::RunOnStack(512 * 1024, [] {
    // 1024 levels are accepted and 1025 are not. The much deeper inputs below must be refused
    // before the recursion uses up the stack.
    CountedPtr<ASN1> ok = ASN1::From(Bytes(Nested(1024, false)), true);
    EXPECT_TRUE(ok);
    EXPECT_FALSE(ASN1::From(Bytes(Nested(1025, false)), true));
    EXPECT_TRUE(ASN1::From(Bytes(Nested(1025, false)), false));  // one level more without deep
    EXPECT_FALSE(ASN1::From(Bytes(Nested(1026, false)), false));
    EXPECT_TRUE(ASN1::From(Bytes(Nested(1000, true)), true));
    EXPECT_FALSE(ASN1::From(Bytes(Nested(5000, true)), true));
    EXPECT_FALSE(ASN1::From(Bytes(Nested(20000, false)), true));
    // A failed EXPECT does not end the test, so the pointer is checked before it is used.
    if (ok) {
      const ASN1* n = ok.get();
      int depth = 1;
      // Walks down in a loop, so the check itself uses no stack per level. The innermost SEQUENCE
      // is empty and ends it, and the root already counts as 1.
      while (n->Count() == 1) {
        n = &(*n)[0];
        ++depth;
      }
      EXPECT_EQ(1024, depth);
      ASN1 copy(*ok);  // copying and destroying a deep tree fit the stack too
      EXPECT_EQ(1, copy.Count());
    }
  });
}

// Unlike Element with a large index, which returns null, the subscript operator aborts past the
// last child, and Element aborts on a negative index. The node has one child, so index 1 is the
// first bad one.
TEST(Asn1DeathTest, CallerErrorsAbort) {
  CountedPtr<ASN1> node = ParseHex("3003020105");
  EXPECT_DEATH((void)(*node)[1], "child index out of range");
  EXPECT_DEATH((void)node->Element(-1, 2), "0 <= index");
}

}  // namespace
