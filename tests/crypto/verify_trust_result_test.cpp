// The certificate chain buffer and the range of trust results.
#include "crypto/verify_trust_result.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The buffer gets exactly 1204 + 41 = 1245 bytes, so both records must fill it without a gap.
TEST(ChainBuffer, RecordsRoundTripAndOverrunsAreRefused) {
  const std::string leaf(1200, 'L'), ca(37, 'C');
  std::vector<unsigned char> buf(QirChainRecordSize(1200) + QirChainRecordSize(37));
  // A record is a four-byte length followed by the content: 1200 + 4.
  EXPECT_EQ(1204u, QirChainRecordSize(1200));
  size_t at = QirChainWriteRecord(buf.data(), reinterpret_cast<const unsigned char*>(leaf.data()), 1200);
  at += QirChainWriteRecord(buf.data() + at, reinterpret_cast<const unsigned char*>(ca.data()), 37);
  ASSERT_EQ(buf.size(), at);
  uint32_t first;
  memcpy(&first, buf.data(), 4);
  EXPECT_EQ(1200u, first);  // host byte order

  // The cursor starts at 0 and is moved on by the reader, so one variable serves all calls.
  uint64_t offset = 0;
  const unsigned char* der = nullptr;
  uint32_t n = 0;
  ASSERT_EQ(1, QirChainNextRecord(buf.data(), buf.size(), &offset, &der, &n));
  EXPECT_EQ(leaf, std::string(reinterpret_cast<const char*>(der), n));
  ASSERT_EQ(1, QirChainNextRecord(buf.data(), buf.size(), &offset, &der, &n));
  EXPECT_EQ(ca, std::string(reinterpret_cast<const char*>(der), n));
  // Standing exactly at the end is 0, no more records; -1 is kept for damage.
  EXPECT_EQ(0, QirChainNextRecord(buf.data(), buf.size(), &offset, &der, &n));

  // Cut anywhere inside a record: the reader refuses rather than reading on.
  for (uint64_t cut :
       {uint64_t(1), uint64_t(3), uint64_t(5), uint64_t(1203), uint64_t(1206), uint64_t(1244)}) {
    offset = 0;
    int r;
    // Whole records before the cut still read: with 1206, one record passes, then two bytes of the
    // next length field remain.
    while ((r = QirChainNextRecord(buf.data(), cut, &offset, &der, &n)) == 1) {
    }
    EXPECT_EQ(-1, r) << cut;
  }
  // A length field near 2^32 does not wrap.
  unsigned char huge[8] = {0xff, 0xff, 0xff, 0xff, 1, 2, 3, 4};
  // Added to 4 in 32 bits, 0xffffffff would give 3 and seem to fit into these eight bytes.
  offset = 0;
  EXPECT_EQ(-1, QirChainNextRecord(huge, sizeof huge, &offset, &der, &n));
}

TEST(VerifyTrustResult, DefinedRange) {
  EXPECT_TRUE(QirVerifyTrustResultIsDefined(QIR_VT_NOT_DECIDED));
  EXPECT_TRUE(QirVerifyTrustResultIsDefined(QIR_VT_OK));
  EXPECT_TRUE(QirVerifyTrustResultIsDefined(46));
  // 46 is the last defined value, and -2 lies just below the range.
  EXPECT_FALSE(QirVerifyTrustResultIsDefined(47));
  EXPECT_FALSE(QirVerifyTrustResultIsDefined(-2));
}

}  // namespace
