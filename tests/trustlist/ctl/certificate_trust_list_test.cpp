// Parsing of certificate trust lists: the field table, subject sizes by the
// subject algorithm, the nextUpdate time, and the encapsulated-content
// wrapper. The DER comes
// from OpenSSL's ASN.1 generator.
#include "trustlist/ctl/certificate_trust_list.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "trust_fixtures.h"

namespace {

using trustfixtures::GenerateDer;
using trustfixtures::ToByteArray;
using trustfixtures::ToString;

// Checks which trust lists CertificateTrustList accepts and what it reads from them. Configuration
// text goes through GenerateDer to become DER, which is then parsed: ParseList and FromListBytes
// take the bare list, FromBytes the list inside its encapsulated-content wrapper. Tests that vary
// single fields build their text with Ctl, the others start from TrustListConf. In the two table
// tests a row's name goes to GenerateDer and into the failure trace, so names should stay distinct
// within a table.
const std::string kSha1A = "00112233445566778899aabbccddeeff00112233";
const std::string kSha1B = "ffeeddccbbaa99887766554433221100ffeeddcc";
// 64 hex digits make 32 bytes, the length of a SHA-256 digest; the two values above have 40
// digits, 20 bytes, as SHA-1 needs. They are in lower case because the tests compare them with the
// output of Hex.
const std::string kSha256 = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";

// A list whose [ctl] section holds fields; the sections it names follow.
std::string Ctl(const std::string& fields) {
  // The fields land directly under [ctl], so each needs its own newline, the last one too, or the
  // [usage] header would join it. Their order is the order of elements in the SEQUENCE; the names
  // before the equals signs are mere labels and do not reach the DER. Sections that no field
  // refers to have no effect, which lets one text serve good and bad cases alike.
  return "asn1=SEQUENCE:ctl\n[ctl]\n" + fields +
         "[usage]\nu1=OID:1.3.6.1.5.5.7.3.1\n[alg]\no=OID:sha1\n[alg256]\no=OID:sha256\n[badalg]\no=OID:1.2.3.4\n"
         "[subjects]\ns0=SEQUENCE:s0\n[s0]\nid=FORMAT:HEX,OCTETSTRING:" +
         kSha1A + "\n[notseq]\ns0=INTEGER:5\n[ext]\ne=SEQUENCE:usage\n[empty]\n";
}

// Uses both ways to parse a bare list: ParseList fills an existing object and reports a bool,
// FromListBytes returns a pointer that is null when the list is refused. Two different subjects
// are needed to show that their order is kept.
TEST(CertificateTrustList, SubjectsInOrderWithTheirAlgorithm) {
  testsupport::FixtureDir dir("ctl");
  const std::string der = GenerateDer(dir, "two", trustfixtures::TrustListConf({kSha1A, kSha1B}));
  CertificateTrustList list;
  ASSERT_TRUE(list.ParseList(ToByteArray(der)));
  EXPECT_EQ(HashAlgorithm::SHA1, list.GetSubjectAlgorithmType());
  // The size is asserted, not just expected, because the lines below index the array.
  ASSERT_EQ(2, list.GetTrustedSubjects().GetSize());
  EXPECT_EQ(kSha1A, testsupport::Hex(ToString(list.GetTrustedSubjects()[0])));
  EXPECT_EQ(kSha1B, testsupport::Hex(ToString(list.GetTrustedSubjects()[1])));

  const std::string d256 = GenerateDer(dir, "sha256", trustfixtures::TrustListConf({kSha256}, "sha256"));
  CountedPtr<CertificateTrustList> l256 = CertificateTrustList::FromListBytes(ToByteArray(d256));
  ASSERT_TRUE(l256);
  EXPECT_EQ(HashAlgorithm::SHA256, l256->GetSubjectAlgorithmType());
  ASSERT_EQ(1, l256->GetTrustedSubjects().GetSize());
  EXPECT_EQ(32, l256->GetTrustedSubjects()[0].Length());

  // A 20-byte subject in a SHA-256 list, a 32-byte one in a SHA-1 list.
  EXPECT_FALSE(CertificateTrustList::FromListBytes(
      ToByteArray(GenerateDer(dir, "short256", trustfixtures::TrustListConf({kSha1A}, "sha256")))));
  EXPECT_FALSE(CertificateTrustList::FromListBytes(
      ToByteArray(GenerateDer(dir, "long1", trustfixtures::TrustListConf({kSha256}, "sha1")))));
}

// The accepted rows show that a usage sequence, a time and an algorithm are enough, and that what
// "every_field" adds is optional. In "extensions_without_subjects" the [0] element directly
// follows the algorithm and must not be taken for the subjects, hence a count of 0. The refused
// rows leave out a needed element, give one the wrong type, or put something other than [0] after
// the subjects.
TEST(CertificateTrustList, FieldTable) {
  struct Case {
    const char* name;
    std::string fields;
    bool ok;
    // Compared only when ok is true; refused rows carry 0 as a filler.
    int subjects;
  } cases[] = {
      {"minimal", "u=SEQUENCE:usage\nt=UTCTIME:250101000000Z\na=SEQUENCE:alg\n", true, 0},
      {"every_field",
       "v=INTEGER:1\nu=SEQUENCE:usage\nid=FORMAT:HEX,OCTETSTRING:0102\nn=INTEGER:7\n"
       "t=GENTIME:20250101000000Z\nnx=UTCTIME:350101000000Z\na=SEQUENCE:alg\ns=SEQUENCE:subjects\n"
       "x=EXPLICIT:0,SEQUENCE:ext\n",
       true, 1},
      {"extensions_without_subjects",
       "u=SEQUENCE:usage\nt=UTCTIME:250101000000Z\na=SEQUENCE:alg\nx=EXPLICIT:0,SEQUENCE:ext\n", true, 0},
      {"empty_subjects", "u=SEQUENCE:usage\nt=UTCTIME:250101000000Z\na=SEQUENCE:alg\ns=SEQUENCE:empty\n",
       true, 0},
      {"two_elements", "u=SEQUENCE:usage\nt=UTCTIME:250101000000Z\n", false, 0},
      {"usage_not_sequence", "u=INTEGER:3\nt=UTCTIME:250101000000Z\na=SEQUENCE:alg\n", false, 0},
      {"no_this_update",
       "u=SEQUENCE:usage\nid=FORMAT:HEX,OCTETSTRING:01\na=SEQUENCE:alg\ns=SEQUENCE:subjects\n", false, 0},
      {"unknown_algorithm", "u=SEQUENCE:usage\nt=UTCTIME:250101000000Z\na=SEQUENCE:badalg\n", false, 0},
      {"algorithm_not_sequence", "u=SEQUENCE:usage\nt=UTCTIME:250101000000Z\na=OID:sha1\nb=NULL\n", false, 0},
      {"subject_not_sequence",
       "u=SEQUENCE:usage\nt=UTCTIME:250101000000Z\na=SEQUENCE:alg\ns=SEQUENCE:notseq\n", false, 0},
      {"trailing_not_extensions",
       "u=SEQUENCE:usage\nt=UTCTIME:250101000000Z\na=SEQUENCE:alg\ns=SEQUENCE:subjects\nz=INTEGER:1\n", false,
       0},
      {"extensions_wrong_tag",
       "u=SEQUENCE:usage\nt=UTCTIME:250101000000Z\na=SEQUENCE:alg\ns=SEQUENCE:subjects\nx=EXPLICIT:1,SEQUENCE:ext\n",
       false, 0},
  };
  testsupport::FixtureDir dir("cases");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string der = GenerateDer(dir, c.name, Ctl(c.fields));
    // Without this check, a configuration that failed to generate could make a refused row pass
    // without its fields being tested.
    ASSERT_FALSE(der.empty());
    CertificateTrustList list;
    // ASSERT ends the whole test at the first wrong row, so the rows after it are not run.
    ASSERT_EQ(c.ok, list.ParseList(ToByteArray(der)));
    if (c.ok) EXPECT_EQ(c.subjects, list.GetTrustedSubjects().GetSize());
  }
}

// The leap-day rows cover the century rule: 2000 and 2400 have a 29 February, 2100 and 3100 do
// not. Two-digit years are read as 20xx here, up to 49 for 2049. Both fraction rows expect the
// part after the point to be dropped, so 20250101000000.5Z reads as 00:00:00.
TEST(CertificateTrustList, NextUpdate) {
  // The times are written with the type's tag over an IA5String, so that the
  // generator takes impossible ones as they are; what a readable one means
  // comes from date(1).
  struct Case {
    const char* name;
    // IMPLICIT:23U gives the string the universal tag of UTCTime, 24U that of GeneralizedTime.
    const char* value;  // genconf of the field; null: none
    const char* utc;    // the time it reads as, for date -u -d; null: none (or refused)
    // Tells apart the two meanings of a null utc: "none" is a valid list without the field, while
    // the other rows with a null utc must be refused.
    bool ok;
  } cases[] = {
      {"none", nullptr, nullptr, true},
      {"utc", "IMPLICIT:23U,IA5STRING:250102000000Z", "2025-01-02 00:00:00", true},
      {"utc_leap_day", "IMPLICIT:23U,IA5STRING:000229000000Z", "2000-02-29 00:00:00", true},
      {"utc_last_second", "IMPLICIT:23U,IA5STRING:491231235959Z", "2049-12-31 23:59:59", true},
      {"utc_no_leap_day", "IMPLICIT:23U,IA5STRING:010229000000Z", nullptr, false},
      {"utc_month_13", "IMPLICIT:23U,IA5STRING:251301000000Z", nullptr, false},
      {"utc_month_0", "IMPLICIT:23U,IA5STRING:250001000000Z", nullptr, false},
      {"utc_day_0", "IMPLICIT:23U,IA5STRING:250100000000Z", nullptr, false},
      {"utc_april_31", "IMPLICIT:23U,IA5STRING:250431000000Z", nullptr, false},
      {"utc_hour_24", "IMPLICIT:23U,IA5STRING:251231240000Z", nullptr, false},
      {"utc_minute_60", "IMPLICIT:23U,IA5STRING:251231236000Z", nullptr, false},
      {"utc_second_60", "IMPLICIT:23U,IA5STRING:251231235960Z", nullptr, false},
      {"generalized", "IMPLICIT:24U,IA5STRING:20991231235959Z", "2099-12-31 23:59:59", true},
      {"fraction", "IMPLICIT:24U,IA5STRING:20250101000000.5Z", "2025-01-01 00:00:00", true},
      {"generalized_leap_2400", "IMPLICIT:24U,IA5STRING:24000229120000Z", "2400-02-29 12:00:00", true},
      {"generalized_no_leap_2100", "IMPLICIT:24U,IA5STRING:21000229000000Z", nullptr, false},
      {"generalized_hour_24", "IMPLICIT:24U,IA5STRING:20991231240000Z", nullptr, false},
      // Years after 3000, where the time parser stops, are read with the same checks.
      {"far", "IMPLICIT:24U,IA5STRING:99991231235959Z", "9999-12-31 23:59:59", true},
      {"far_fraction", "IMPLICIT:24U,IA5STRING:99991231235959.25Z", "9999-12-31 23:59:59", true},
      {"far_leap_day", "IMPLICIT:24U,IA5STRING:30040229000000Z", "3004-02-29 00:00:00", true},
      {"far_no_leap_day", "IMPLICIT:24U,IA5STRING:31000229000000Z", nullptr, false},
      {"far_month_13_hour_99", "IMPLICIT:24U,IA5STRING:99991399999999Z", nullptr, false},
      {"far_month_13", "IMPLICIT:24U,IA5STRING:99991301000000Z", nullptr, false},
      {"far_day_32", "IMPLICIT:24U,IA5STRING:99991232000000Z", nullptr, false},
      {"far_april_31", "IMPLICIT:24U,IA5STRING:99990431000000Z", nullptr, false},
      {"far_hour_24", "IMPLICIT:24U,IA5STRING:99991231240000Z", nullptr, false},
      {"far_minute_60", "IMPLICIT:24U,IA5STRING:99991231236000Z", nullptr, false},
      {"far_second_60", "IMPLICIT:24U,IA5STRING:99991231235960Z", nullptr, false},
      {"unreadable", "IMPLICIT:23U,IA5STRING:garbage", nullptr, false},
      {"unreadable_far", "IMPLICIT:24U,IA5STRING:99991231235959x", nullptr, false},
  };
  testsupport::FixtureDir dir("next");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string fields = "u=SEQUENCE:usage\nt=UTCTIME:250101000000Z\n";
    // The field has to stand between the first time and the algorithm, so the text is built in
    // three steps. A null value leaves it out altogether.
    if (c.value) fields += std::string("nx=") + c.value + "\n";
    fields += "a=SEQUENCE:alg\ns=SEQUENCE:subjects\n";
    CertificateTrustList list;
    ASSERT_EQ(c.ok, list.ParseList(ToByteArray(GenerateDer(dir, c.name, Ctl(fields)))));
    if (!c.ok) continue;
    // Finding the one subject shows that the fields after the optional time are still read from
    // their right places.
    EXPECT_EQ(1, list.GetTrustedSubjects().GetSize());
    EXPECT_EQ(c.utc != nullptr, list.HasNextUpdate());
    if (c.utc) {
      // date prints seconds since 1970, so "2025-01-02 00:00:00" gives 1735776000. The -u option
      // keeps the machine's time zone out of the result.
      const std::string expected = testsupport::RunOrFail(std::string("date -u -d ") +
                                                          testsupport::ShellQuote(c.utc) + " +%s");
      // stoll ignores the newline that date prints. The far rows need 64 bits: the end of 9999 is
      // 253402300799.
      EXPECT_EQ(std::stoll(expected), list.GetNextUpdate());
    }
  }
}

// FromBytes expects a [0] element holding exactly one OCTET STRING with the list inside. One good
// case comes first, then variants that each break this shape.
TEST(CertificateTrustList, EncapsulatedContentWrapper) {
  testsupport::FixtureDir dir("wrap");
  const std::string good = GenerateDer(dir, "wrapped", trustfixtures::TrustListConf({kSha1A}, "sha1", true));
  CountedPtr<CertificateTrustList> list = CertificateTrustList::FromBytes(ToByteArray(good));
  ASSERT_TRUE(list);
  EXPECT_EQ(1, list->GetTrustedSubjects().GetSize());

  // [1] instead of [0]; [0] around the bare SEQUENCE; [0] with two OCTET STRINGs.
  std::string conf = trustfixtures::TrustListConf({kSha1A});
  // Drops the first line, the asn1= entry, and keeps the sections, so that each variant can put
  // its own outer structure in front of the same list.
  const std::string bare = conf.substr(conf.find('\n') + 1);
  EXPECT_FALSE(CertificateTrustList::FromBytes(
      ToByteArray(GenerateDer(dir, "tag1", "asn1=EXPLICIT:1,OCTWRAP,SEQUENCE:ctl\n" + bare))));
  EXPECT_FALSE(CertificateTrustList::FromBytes(
      ToByteArray(GenerateDer(dir, "nooctets", "asn1=EXPLICIT:0,SEQUENCE:ctl\n" + bare))));
  // IMPLICIT:0 replaces the tag of the SEQUENCE, so both OCTET STRINGs become direct children of
  // [0]. Each holds a valid list, which leaves their number as the reason to refuse.
  EXPECT_FALSE(CertificateTrustList::FromBytes(ToByteArray(GenerateDer(
      dir, "twochildren",
      "asn1=IMPLICIT:0,SEQUENCE:pair\n[pair]\na=OCTWRAP,SEQUENCE:ctl\nb=OCTWRAP,SEQUENCE:ctl\n" + bare))));
  // The bare list is no encapsulated content, and garbage is nothing.
  EXPECT_FALSE(CertificateTrustList::FromBytes(ToByteArray(GenerateDer(dir, "bare", conf))));
  // The lengths run past the end: the outer element claims 5 bytes where 4 follow, and the OCTET
  // STRING claims 3 where 2 follow. The explicit size of 6 makes the string hold exactly these
  // bytes.
  EXPECT_FALSE(CertificateTrustList::FromBytes(ToByteArray(std::string("\xA0\x05\x04\x03\x30\x01", 6))));
  // Empty input must give a null pointer as well.
  EXPECT_FALSE(CertificateTrustList::FromBytes(ByteArray()));
}

}  // namespace
