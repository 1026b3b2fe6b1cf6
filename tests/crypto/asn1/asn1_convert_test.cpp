// ASN.1 conversions: OIDs both ways (against OpenSSL), integers, number texts and times.
#include "crypto/asn1/asn1_convert.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "testsupport/testsupport.h"

using testsupport::FromHex;
using testsupport::Hex;

namespace {

// Checks the conversions between ASN.1 nodes and OID texts, integers, hash kinds and times, along
// with the plain number parsers. Most cases build a node in memory from text or hex, run one
// converter and compare the outcome with a fixed value. OID encodings are compared with files that
// the openssl tool writes, and both time tests go through ExpectTimesAsPython, which gets its
// expected values from a Python script. Output variables are often loaded with a marker value
// first, so a failed conversion that still writes its output is noticed. Both command line tools
// must therefore be available when the tests run.
ASN1 Node(uint8_t tag, const std::string& content) {
  return ASN1(tag, reinterpret_cast<const unsigned char*>(content.data()), content.size());
}

ASN1 HexNode(uint8_t tag, const std::string& hex) {
  const std::vector<uint8_t> b = FromHex(hex);
  return ASN1(tag, b.data(), b.size());
}

std::string HexOf(const ByteArray& a) { return Hex(a.GetData(), static_cast<size_t>(a.Length())); }

// Each case's text read by parse (bool(const Case&, int64_t&)) against
// Python's reading of its ISO time (iso "fail": no reading, and the time
// left as it was).
template <typename Case, size_t N, typename Parse>
void ExpectTimesAsPython(const Case (&cases)[N], Parse parse) {
  // All times go on one command line, so Python starts once. Its answers are read back word by
  // word and must come in the order of the cases.
  std::string isos;
  for (const Case& c : cases) isos += std::string(c.iso) + " ";
  std::istringstream py(
      testsupport::RunOrFail(testsupport::PythonTool("crypto/tools/asn1_times.py") + " " + isos));
  for (const Case& c : cases) {
    std::string want;
    py >> want;
    // 777 marks an untouched output: for a "fail" case the text compared below is "777", so
    // writing to t before refusing the input breaks the test.
    int64_t t = 777;
    const bool ok = parse(c, t);
    EXPECT_EQ(want != "fail", ok) << c.text;
    EXPECT_EQ(want == "fail" ? "777" : want, std::to_string(t)) << c.text;
  }
}

TEST(Asn1Convert, OidsBothWaysAgreeWithOpenssl) {
  // The last entry puts arcs on both sides of each seven-bit step: 127 fits one octet and 128
  // needs two, 16383 and 16384 need two and three, 2097151 and 2097152 three and four, 268435455
  // and 268435456 four and five.
  const char* oids[] = {
      "1.2.840.113549.1.1.5", "2.5.29.19",
      "1.3.14.3.2.26",        "2.16.840.1.101.3.4.2.1",
      "1.3.6.1.4.1.311.10.1", "0.9.2342.19200300.100.1.25",
      "2.39.4294967295",      "1.2.127.128.16383.16384.2097151.2097152.268435455.268435456"};
  testsupport::FixtureDir dir("oids");
  for (const char* oid : oids) {
    SCOPED_TRACE(oid);
    const std::string file = dir.file(std::string(oid) + ".der");
    testsupport::RunOrFail("openssl asn1parse -genstr OID:" + std::string(oid) + " -noout -out " + file);
    std::string der;
    ASSERT_TRUE(testsupport::ReadFile(file, &der));
    if (std::strcmp(oid, "2.39.4294967295") != 0) {  // arcs beyond 32 signed bits are not encoded
      ByteArray ours;
      ASSERT_TRUE(ASN1Convert::EncodeOID(oid, ours));
      EXPECT_EQ(Hex(der), HexOf(ours));
    }
    // Decoding starts from the file openssl wrote, so it is also tested for the OID whose encoding
    // was skipped above.
    ByteArray bytes;
    ASSERT_TRUE(
        bytes.CopyData(static_cast<long>(der.size()), reinterpret_cast<const unsigned char*>(der.data())));
    CountedPtr<ASN1> node = ASN1::From(bytes, true);
    ASSERT_TRUE(node);
    Oid text;
    ASSERT_TRUE(ASN1Convert::ToOid(*node, text));
    EXPECT_STREQ(oid, text.GetData());
    scoped_malloc_ptr<wchar_t> wide;
    ASSERT_TRUE(ASN1Convert::ToOid(*node, wide));
    EXPECT_EQ(std::wstring(oid, oid + strlen(oid)), std::wstring(wide.get()));
  }
}

TEST(Asn1Convert, OidTextEdgeCases) {
  char buf[64];
  size_t len = 0;
  // 0x78 is 120. The first arc is at most 2, so it splits as 2 * 40 + 40 and reads "2.40", not
  // "3.0". With a null buffer the call only reports the length, 4, which leaves out the
  // terminator.
  ASN1 single = HexNode(0x06, "78");
  ASSERT_TRUE(ASN1Convert::ToOid(single, static_cast<char*>(nullptr), len));
  EXPECT_EQ(4u, len);
  len = sizeof buf;
  ASSERT_TRUE(ASN1Convert::ToOid(single, buf, len));
  EXPECT_STREQ("2.40", buf);

  ASN1 sha1 = HexNode(0x06, "2a864886f70d010105");
  len = 20;  // exactly the text length: no room for the terminator
  EXPECT_FALSE(ASN1Convert::ToOid(sha1, buf, len));
  // The text has 20 characters, so 21 is the smallest capacity that also holds the terminator. The
  // wide form below counts in characters too, not in bytes.
  len = 21;
  EXPECT_TRUE(ASN1Convert::ToOid(sha1, buf, len));
  EXPECT_STREQ("1.2.840.113549.1.1.5", buf);
  wchar_t wbuf[32];
  len = 21;
  ASSERT_TRUE(ASN1Convert::ToOid(sha1, wbuf, len));
  EXPECT_EQ(std::wstring(L"1.2.840.113549.1.1.5"), wbuf);

  // 300 octets with the continuation bit: each read once, the open arc dropped.
  std::string longOid = "\x2b" + std::string(299, '\xff');
  Oid o;
  // 0x2b is 43, or 1 * 40 + 3, which gives "1.3". None of the 299 octets of 0xff ends an arc, so
  // no further number is printed.
  ASSERT_TRUE(ASN1Convert::ToOid(Node(0x06, longOid), o));
  EXPECT_STREQ("1.3", o.GetData());
  ASN1 empty(0x06);
  EXPECT_FALSE(ASN1Convert::ToOid(empty, o));

  ByteArray enc;
  // The result is a whole element with tag and length. The first two arcs share an octet: 1 * 40 +
  // 3 is 2b, and in the next case 2 * 40 + 16 is 60 and 840 becomes 86 48, as 6 * 128 + 72.
  ASSERT_TRUE(ASN1Convert::EncodeOID("1.3.14.3.2.26", enc));
  EXPECT_EQ("06052b0e03021a", HexOf(enc));
  ASSERT_TRUE(ASN1Convert::EncodeOID("2.16.840.1.101.3.4.2.1", enc));
  EXPECT_EQ("0609608648016503040201", HexOf(enc));
  // Under a first arc of 1 the second may not exceed 39, since both share one number.
  EXPECT_FALSE(ASN1Convert::EncodeOID("1.256.3", enc));
}

TEST(Asn1Convert, OidClass) {
  Oid a;
  EXPECT_TRUE(a.IsEmpty());
  EXPECT_FALSE(a.Equal("1.2"));
  ASSERT_TRUE(a.Set("1.2.3.4"));
  // The length counts the allocation, not the text: seven characters and a terminator make 8.
  EXPECT_EQ(8u, a.GetLength());
  ASSERT_TRUE(a.Set("1.2"));
  EXPECT_EQ(8u, a.GetLength());  // the allocation is reused
  EXPECT_TRUE(a.Equal("1.2"));
  Oid b(a), c;
  c = b;
  // Assigning an object to itself must not lose the text.
  c = c;
  EXPECT_TRUE(c.Equal("1.2"));
  // Copies hold equal text in separate buffers, so changing one cannot alter the other.
  EXPECT_NE(a.GetData(), c.GetData());
}

TEST(Asn1Convert, IntegersAndHashKinds) {
  int32_t v = -1;
  struct {
    const char* hex;
    int32_t value;
  } ints[] = {{"0100", 256}, {"ff", 255}, {"0102030405", 0x02030405}, {"", 0}, {"80000000", INT32_MIN}};
  for (const auto& c : ints) {
    ASSERT_TRUE(ASN1Convert::ToInt32(HexNode(0x02, c.hex), v)) << c.hex;
    EXPECT_EQ(c.value, v) << c.hex;
  }
  v = 7;
  // The tag 0x04 is not an INTEGER, so the call refuses it and leaves the 7 in place.
  EXPECT_FALSE(ASN1Convert::ToInt32(HexNode(0x04, "01"), v));
  EXPECT_EQ(7, v);

  // Type 0 marks an OID that must have no hash kind. The last row extends a known OID by one arc,
  // which shows that a matching prefix is not enough.
  struct {
    const char* oid;
    int type;
  } kinds[] = {{"1.2.840.113549.1.1.2", 1},   {"1.2.840.113549.1.1.4", 2},   {"1.2.840.113549.1.1.5", 3},
               {"1.3.14.3.2.29", 3},          {"1.2.840.10040.4.3", 3},      {"1.3.14.3.2.26", 3},
               {"2.16.840.1.101.3.4.2.1", 5}, {"2.16.840.1.101.3.4.2.2", 6}, {"2.16.840.1.101.3.4.2.3", 7},
               {"1.2.840.113549.1.1.11", 0},  {"2.16.840.1.101.3.4.2.4", 0}, {"1.2.840.113549.1.1.5.1", 0}};
  for (const auto& k : kinds) {
    Oid oid;
    ASSERT_TRUE(oid.Set(k.oid));
    HashAlgorithm::HashAlgorithmType type = static_cast<HashAlgorithm::HashAlgorithmType>(99);
    EXPECT_EQ(k.type != 0, OidToHashType(oid, type)) << k.oid;
    EXPECT_EQ(k.type ? k.type : 99, static_cast<int>(type)) << k.oid;
  }
}

TEST(Asn1Convert, NumberTexts) {
  // Code 34 goes with values outside the range, which are clamped to the nearest limit, and 22
  // with a base of 1 or 37. Text without digits is no error: it gives 0 with nothing consumed.
  // "zz" in base 36 is 35 * 36 + 35, or 1295.
  struct {
    const char* text;
    int base;
    int code;
    uint32_t value;
    int consumed;
  } cases[] = {
      {"42", 10, 0, 42, 2},
      {"  +42x", 10, 0, 42, 5},
      {"-42", 10, 0, uint32_t(-42), 3},
      {"0x1F", 0, 0, 31, 4},
      {"017", 0, 0, 15, 3},
      {"0x1f", 16, 0, 31, 4},
      {"zz", 36, 0, 1295, 2},
      {"", 10, 0, 0, 0},
      {"x", 10, 0, 0, 0},
      {"2147483647", 10, 0, 2147483647u, 10},
      {"2147483648", 10, 34, 2147483647u, 10},
      {"-2147483648", 10, 0, 0x80000000u, 11},
      {"-2147483649", 10, 34, 0x80000000u, 11},
      {"99999999999999", 10, 34, 2147483647u, 14},
      {"1", 1, 22, 0, 0},
      {"1", 37, 22, 0, 0},
  };
  for (const auto& c : cases) {
    uint32_t v = 12345;
    const char* end = nullptr;
    EXPECT_EQ(c.code, Convert::strtoxl_ec(c.text, &end, c.base, 0, &v)) << c.text;
    if (c.code != 22) {
      EXPECT_EQ(c.value, v) << c.text;
    }
    // Leading blanks and the sign count as consumed, so "  +42x" ends at 5. Out-of-range digits
    // are still read to the end, 14 in the longest case.
    EXPECT_EQ(c.consumed, end - c.text) << c.text;
  }
  uint32_t u = 0;
  // The fourth argument, 1 here and 0 in the table, moves the upper limit from 2147483647 to
  // 4294967295.
  EXPECT_EQ(34, Convert::strtoxl_ec("4294967296", nullptr, 10, 1, &u));
  EXPECT_EQ(0xFFFFFFFFu, u);
  EXPECT_EQ(0, Convert::strtoxl_ec("4294967295", nullptr, 10, 1, &u));
  EXPECT_EQ(22, Convert::strtoxl_ec(nullptr, nullptr, 10, 0, &u));

  // 64-bit forms against python's int().
  int64_t q = 0;
  EXPECT_TRUE(Convert::ToInt64(" +42", q));
  EXPECT_EQ(42, q);
  EXPECT_TRUE(Convert::ToInt64("9223372036854775807", q));
  EXPECT_EQ(INT64_MAX, q);
  EXPECT_FALSE(Convert::ToInt64("9223372036854775808", q));
  // One below the smallest 64-bit value is reported as out of range, and the output is clamped to
  // that minimum.
  EXPECT_EQ(34, Convert::_atoi64_ec("-9223372036854775809", &q));
  EXPECT_EQ(INT64_MIN, q);
  int32_t i = 0;
  EXPECT_EQ(0, Convert::_atoi_ec("-17", &i));
  EXPECT_EQ(-17, i);

  uint8_t b = 9;
  EXPECT_TRUE(Convert::ToByte("255", b));
  EXPECT_EQ(255, b);
  EXPECT_FALSE(Convert::ToByte("256", b));
  EXPECT_FALSE(Convert::ToByte("-1", b));
  EXPECT_FALSE(Convert::ToByte(nullptr, b));
  // Empty text succeeds with 0, while a null pointer is refused; as in the table above, missing
  // digits are not an error.
  EXPECT_TRUE(Convert::ToByte("", b));
  EXPECT_EQ(0, b);
  EXPECT_TRUE(Convert::ToByte("x", b));
}

// Zone offsets are taken off to reach UTC: 23:59:59+0100 becomes 22:59:59, and -0200 carries
// 23:59:59 into the next year. The two-digit year 50 reads as 2050 and 70 as 1970, while 51 is
// refused. Accepted fractions leave the seconds as they are. February 29 fails in 2100 but passes
// in 2400, which is divisible by 400.
TEST(Asn1Convert, TimesAgreeWithPython) {
  // Value, GeneralizedTime?, expected UTC time (ISO, for python) or "fail".
  struct Case {
    const char* text;
    bool generalized;
    const char* iso;
  } cases[] = {
      {"500101000000Z", false, "2050-01-01T00:00:00"},
      {"510101000000Z", false, "fail"},
      {"700101000000Z", false, "1970-01-01T00:00:00"},
      {"9912312359Z", false, "1999-12-31T23:59:00"},
      {"991231235959Z", false, "1999-12-31T23:59:59"},
      {"991231235959+0100", false, "1999-12-31T22:59:59"},
      {"991231235959-0200", false, "2000-01-01T01:59:59"},
      {"991231235959+0130", false, "fail"},
      {"000229000000Z", false, "2000-02-29T00:00:00"},
      {"010229000000Z", false, "fail"},
      {"991231240000Z", false, "fail"},
      {"991231235960Z", false, "fail"},
      {"991331235959Z", false, "fail"},
      {"991200235959Z", false, "fail"},
      {"20301231235959Z", false, "2030-12-31T23:59:59"},
      {"9912312359", false, "fail"},
      {"99123123595Z", false, "fail"},
      {"99a231235959Z", false, "fail"},
      {"991231235959", false, "fail"},
      {"991231235959+01", false, "fail"},
      {"20301231235959Z", true, "2030-12-31T23:59:59"},
      {"20301231235959.123Z", true, "2030-12-31T23:59:59"},
      {"20301231235959,5Z", true, "2030-12-31T23:59:59"},
      {"20301231235959.Z", true, "2030-12-31T23:59:59"},
      {"20301231235959.1234Z", true, "fail"},
      {"30010101000000Z", true, "fail"},
      {"30000101000000Z", true, "3000-01-01T00:00:00"},
      {"19691231235959Z", true, "fail"},
      {"21000229000000Z", true, "fail"},
      {"24000229120000+0500", true, "2400-02-29T07:00:00"},
      {"20301231235959", true, "fail"},
      {"2030123123595", true, "fail"},
      {"20301231235959.0000000001Z", true, "2030-12-31T23:59:59"},
      {"20301231235959.00000000001Z", true, "fail"},
      // What follows the zone is not read, however long the value.
      {"20301231235959Zxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx",
       true, "2030-12-31T23:59:59"},
  };
  ExpectTimesAsPython(cases, [](const Case& c, int64_t& t) {
    // Tag 0x18 is GeneralizedTime and 0x17 is UTCTime. The four-digit year under 0x17 in the table
    // goes through ToDateTime and is still accepted.
    ASN1 node = Node(c.generalized ? 0x18 : 0x17, c.text);
    return c.generalized ? ASN1Convert::GeneralizedTimeToQirTimeT(node, t) : ASN1Convert::ToDateTime(node, t);
  });
  int64_t t = 5;
  ASN1 empty(0x17);
  EXPECT_FALSE(ASN1Convert::ToDateTime(empty, t));
  EXPECT_EQ(5, t);
}

// The year 3001, refused by the other converter, must be read here. 5200 is a leap year and 5100
// is not, so the calendar rules are seen to hold far out as well.
TEST(Asn1Convert, GeneralizedTimesOfAnyYearAgreeWithPython) {
  // Past the time parser's last year (3000) every field is checked as before it.
  struct Case {
    const char* text;
    const char* iso;  // or "fail"
  } cases[] = {
      {"20301231235959Z", "2030-12-31T23:59:59"},
      {"30000101000000Z", "3000-01-01T00:00:00"},
      {"30010101000000Z", "3001-01-01T00:00:00"},
      {"34001231235959Z", "3400-12-31T23:59:59"},
      {"34010101000000Z", "3401-01-01T00:00:00"},
      {"99991231235959Z", "9999-12-31T23:59:59"},
      {"99991231235959.999Z", "9999-12-31T23:59:59"},
      {"52000229120000+0500", "5200-02-29T07:00:00"},
      {"51000229000000Z", "fail"},
      {"99991399999999Z", "fail"},
      {"99990001000000Z", "fail"},
      {"99990100000000Z", "fail"},
      {"99990631000000Z", "fail"},
      {"99991231240000Z", "fail"},
      {"99991231236000Z", "fail"},
      {"99991231235960Z", "fail"},
      {"99991231235959.1234Z", "fail"},
      {"99991231235959", "fail"},
      {"9a991231235959Z", "fail"},
      {"999", "fail"},
  };
  ExpectTimesAsPython(cases, [](const Case& c, int64_t& t) {
    return ASN1Convert::GeneralizedTimeAnyYear(Node(0x18, c.text), t);
  });
}

}  // namespace
