// BigInteger: storage, comparison, word primitives and modular arithmetic against python3.
#include "crypto/rsa/bigint.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "rsa/arithmetic_paths.h"
#include "testsupport/testsupport.h"

namespace {

// Big-endian hex of the whole number (all words).
std::string ToHex(const BigInteger& b) {
  std::string bytes;
  // Words are stored least significant first, so the walk runs from the last index down to print
  // the high word first. A number without words gives an empty string.
  for (unsigned i = b.Length(); i-- > 0;) {
    uint32_t w = b.GetData()[i];
    for (int s = 24; s >= 0; s -= 8) bytes += char((w >> s) & 0xff);
  }
  return testsupport::Hex(bytes);
}

// Sets b to `words` words holding the big-endian hex value.
void FromHexWords(BigInteger& b, const std::string& hex, unsigned words) {
  // Bytes need digit pairs, so an odd count gets a leading zero: "5" is read as "05".
  std::vector<uint8_t> bytes = testsupport::FromHex(hex.size() % 2 ? "0" + hex : hex);
  ASSERT_TRUE(b.SetLength(words));
  // An empty hex string never reaches Set, so the words have to be cleared here for it to stand
  // for zero.
  b.Clear();
  ASSERT_LE(bytes.size(), words * 4u);
  // Set refuses a count of zero bytes, which would fail the assertion for an empty value.
  if (!bytes.empty()) {
    ASSERT_TRUE(b.Set(bytes.data(), unsigned(bytes.size())));
  }
  // Fewer bytes than the number holds must not shrink it: the callers rely on exactly this many
  // words, since the arithmetic refuses operands of mismatched lengths.
  ASSERT_EQ(b.Length(), words);
}

std::string Padded(const std::string& hex, unsigned words) {
  // Eight hex digits make one word, so "7f" for 4 words becomes 30 zeros and then 7f. A string
  // that is already longer comes back unchanged.
  std::string h = hex;
  while (h.size() < words * 8) h = "0" + h;
  return h;
}

// The list starts with the least significant word: {0, 1} is 2^32, and {5, 0} is 5 with a zero
// word on top.
void SetWords(BigInteger& b, std::vector<uint32_t> words) {
  ASSERT_TRUE(b.SetLength(unsigned(words.size())));
  // Set reads big-endian bytes, so they are collected from the last word down, high byte first.
  std::string be;
  for (size_t i = words.size(); i-- > 0;)
    for (int s = 24; s >= 0; s -= 8) be += char((words[i] >> s) & 0xff);
  ASSERT_TRUE(b.Set(reinterpret_cast<const unsigned char*>(be.data()), unsigned(be.size())));
}

}  // namespace

TEST(BigInteger, StorageAndConversion) {
  BigInteger a;
  EXPECT_EQ(a.Length(), 0u);
  EXPECT_EQ(a.GetData(), nullptr);
  const unsigned char five[] = {1, 2, 3, 4, 5};
  ASSERT_TRUE(a.Set(five, 5));
  ASSERT_EQ(a.Length(), 2u);
  // The last four bytes fill word 0, and the leftover leading byte 01 goes into word 1.
  EXPECT_EQ(a.GetData()[0], 0x02030405u);
  EXPECT_EQ(a.GetData()[1], 0x00000001u);
  EXPECT_FALSE(a.Set(five, 0));
  EXPECT_FALSE(a.Set(nullptr, 3));
  EXPECT_EQ(a.GetData()[0], 0x02030405u);

  BigInteger b;
  ASSERT_TRUE(b.SetLength(4));
  // Nonzero filler shows whether Set clears the three words and the upper bytes that its single
  // byte does not reach.
  for (unsigned i = 0; i < 4; ++i) const_cast<uint32_t*>(b.GetData())[i] = 0xdeadbeef;
  const unsigned char one[] = {0x7f};
  ASSERT_TRUE(b.Set(one, 1));
  EXPECT_EQ(b.Length(), 4u);
  EXPECT_EQ(ToHex(b), Padded("7f", 4));

  BigInteger c;
  SetWords(c, {0, 1, 2, 3, 4, 5, 6, 7});
  BigInteger hi, lo;
  ASSERT_TRUE(hi.CopyFrom(c));
  ASSERT_TRUE(lo.CopyFrom(c));
  // When shrinking, true keeps the high words and false the low ones.
  ASSERT_TRUE(hi.ResizeWithData(5, true));
  ASSERT_TRUE(lo.ResizeWithData(5, false));
  EXPECT_EQ(std::vector<uint32_t>(hi.GetData(), hi.GetData() + 5), (std::vector<uint32_t>{3, 4, 5, 6, 7}));
  EXPECT_EQ(std::vector<uint32_t>(lo.GetData(), lo.GetData() + 5), (std::vector<uint32_t>{0, 1, 2, 3, 4}));
  // When growing, the values stay at the low end and the new words on top are zero, even with
  // true.
  ASSERT_TRUE(lo.ResizeWithData(7, true));
  EXPECT_EQ(std::vector<uint32_t>(lo.GetData(), lo.GetData() + 7),
            (std::vector<uint32_t>{0, 1, 2, 3, 4, 0, 0}));

  BigInteger d;
  ASSERT_TRUE(BigInteger::bi2dbi(d, c));
  EXPECT_EQ(d.Length(), 16u);
  EXPECT_TRUE(d == c);
  BigInteger e;
  ASSERT_TRUE(BigInteger::dbi2bi(e, d));
  EXPECT_EQ(e.Length(), 8u);
  EXPECT_TRUE(e == c);

  // The lengths change places too: a had 2 words and c had 8.
  BigInteger::Swap(a, c);
  EXPECT_EQ(a.Length(), 8u);
  EXPECT_EQ(c.Length(), 2u);
}

TEST(BigInteger, CompareAcrossLengths) {
  BigInteger five2, five3, seven, big;
  SetWords(five2, {5, 0});
  SetWords(five3, {5, 0, 0});
  SetWords(seven, {7});
  // This is 2^32, so it must beat 7 although its low word is smaller; a comparison starting at
  // word 0 would get it wrong.
  SetWords(big, {0, 1});
  EXPECT_EQ(five2.Compare(five3), 0);
  EXPECT_TRUE(five2 == five3);
  EXPECT_EQ(seven.Compare(big), -1);
  EXPECT_EQ(big.Compare(seven), 1);
  EXPECT_EQ(seven.Compare(five3), 1);
}

TEST(BigInteger, SmallModularCases) {
  BigInteger three, six, seven, r;
  SetWords(three, {3});
  SetWords(six, {6});
  SetWords(seven, {7});
  // 3 * 5 = 15 = 2 * 7 + 1, so 5 is the inverse.
  ASSERT_TRUE(BigInteger::Invm(r, three, seven));
  EXPECT_EQ(r.GetData()[0], 5u);
  // 6 * 6 = 36 = 5 * 7 + 1, so 6 is its own inverse.
  ASSERT_TRUE(BigInteger::Invm(r, six, seven));
  EXPECT_EQ(r.GetData()[0], 6u);

  // r aliasing an operand.
  BigInteger a;
  SetWords(a, {5});
  ASSERT_TRUE(BigInteger::Mulm(a, a, six, seven));
  EXPECT_EQ(a.GetData()[0], 2u);  // 30 mod 7

  BigInteger zero;
  SetWords(zero, {0});
  EXPECT_FALSE(BigInteger::Mulm(r, three, six, zero));
  BigInteger q;
  // Division by zero fails with both results zeroed, whereas a length mismatch leaves the
  // remainder as it was.
  EXPECT_FALSE(BigInteger::Div(q, r, six, zero));
  EXPECT_TRUE(q.IsZero());
  EXPECT_TRUE(r.IsZero());
  EXPECT_FALSE(BigInteger::Powm(r, three, six, zero));

  ASSERT_TRUE(BigInteger::Powm(r, three, zero, seven));
  EXPECT_EQ(r.GetData()[0], 1u);
}

TEST(BigInteger, MismatchedLengthsAreRefusedAndLeaveTheResult) {
  BigInteger a, e, m, r;
  ASSERT_TRUE(a.SetLength(64));
  a.Clear();
  ASSERT_TRUE(e.SetLength(64));
  e.Clear();
  ASSERT_TRUE(m.SetLength(65));
  m.Clear();
  // The modulus is made nonzero so that a refusal below comes from 64 words meeting 65, not from a
  // zero modulus.
  const_cast<uint32_t*>(m.GetData())[0] = 7;
  // A one-word marker: both its length and its value must survive the refused calls.
  SetWords(r, {42});
  EXPECT_FALSE(BigInteger::Powm(r, a, e, m));
  EXPECT_EQ(r.Length(), 1u);
  EXPECT_EQ(r.GetData()[0], 42u);
  EXPECT_FALSE(BigInteger::Mulm(r, a, e, m));
  EXPECT_FALSE(BigInteger::Invm(r, a, m));
  BigInteger q;
  EXPECT_FALSE(BigInteger::Div(q, r, a, m));
  EXPECT_FALSE(BigInteger::dbi_mul(r, a, m));
  EXPECT_FALSE(BigInteger::dbi_div(q, r, a, m));  // dividend not twice m's words
  EXPECT_EQ(r.GetData()[0], 42u);
}

TEST(BigInteger, WordPrimitives) {
  uint32_t a[3] = {0xffffffff, 0xffffffff, 1};
  const uint32_t b[3] = {1, 0, 0};
  // The carry runs through both full words and ends in the third, giving {0, 0, 2} with no carry
  // out. The subtraction below borrows back along the same way and restores a.
  EXPECT_EQ(BigInteger::Add_h(a, b, 3), 0u);
  EXPECT_EQ(a[0], 0u);
  EXPECT_EQ(a[2], 2u);
  EXPECT_EQ(BigInteger::Sub_h(a, b, 3), 0u);
  EXPECT_EQ(a[0], 0xffffffffu);
  uint32_t z[1] = {0};
  // 0 - 1 does not fit, so the borrow out is 1.
  EXPECT_EQ(BigInteger::Sub_h(z, b, 1), 1u);
  EXPECT_EQ(BigInteger::Add_h(a, b, 0), 0u);
  uint32_t out[4];
  // Each word passes its top four bits up: the middle one is 0xfffffff0 + 0xf = 0xffffffff, and
  // the last is 0x10 + 0xf = 0x1f, with nothing left to return.
  EXPECT_EQ(BigInteger::Mul_h(a, 0x10, out, 3), 0u);
  EXPECT_EQ(out[0], 0xfffffff0u);
  EXPECT_EQ(out[1], 0xffffffffu);
  EXPECT_EQ(out[2], 0x1fu);
  // Even with a count of zero, the first output word is written.
  BigInteger::Mul_h(a, 1, out, 0);
  EXPECT_EQ(out[0], 0u);
  // The highest set bit is bit 16, so 15 shifts bring it to bit 31.
  uint32_t top = 0x00012345;
  EXPECT_EQ(BigInteger::qw_shl_h(&top, 0xf0000000u), 15u);
  EXPECT_EQ(top, 0x91a2f800u);  // 0x12345 << 15 | 0xf0000000 >> 17
  EXPECT_EQ(BigInteger::Cmp_h(a, b, 3), 1);
  EXPECT_EQ(BigInteger::Cmp_h(b, a, 3), -1);
  EXPECT_TRUE(BigInteger::Is_equal_h(a, a, 3));
  // Estimate: (words[1]:words[0]) = 0x00000001:00000000 shifted by 31 over a
  // divisor top of 0x80000000: 2^63 / 2^31.
  const uint32_t w[3] = {0, 0, 1};
  BigInteger::DivEstimate est = BigInteger::Div_h(w + 1, 0x80000000u, 31);
  // The quotient takes 33 bits here, one more than a word holds.
  EXPECT_EQ(est.quotient, uint64_t(1) << 32);
  EXPECT_EQ(est.remainder, 0u);
}

// Randomized comparison with python3's integers over many widths, with
// divisors whose top word takes the extreme values of the quotient estimate,
// and the exponentiation's edge cases; on each arithmetic path.
TEST(BigInteger, AgreesWithPythonIntegers) {
  testsupport::FixtureDir dir("cases");
  // The script runs once and its output is kept, so both arithmetic paths work through identical
  // numbers.
  testsupport::RunOrFail(testsupport::PythonTool("crypto/tools/bigint_cases.py") + " > " + dir.file("cases"));
  const std::string cases = testsupport::ReadFileOrEmpty(dir.file("cases"));
  cryptotest::OnEachArithmeticPath([&] {
    std::istringstream in(cases);
    std::string line;
    int checked = 0;
    while (std::getline(in, line)) {
      std::istringstream ls(line);
      std::string op;
      unsigned n;
      // A line holds the operation, the width n in words, then the hex operands followed by the
      // expected results.
      ls >> op >> n;
      std::vector<std::string> v;
      std::string t;
      while (ls >> t) v.push_back(t);
      SCOPED_TRACE(line.substr(0, 120));
      if (op == "div") {
        BigInteger dbl, m, q, r;
        FromHexWords(dbl, v[0], 2 * n);
        FromHexWords(m, v[1], n);
        ASSERT_TRUE(BigInteger::dbi_div(q, r, dbl, m));
        EXPECT_EQ(ToHex(q), Padded(v[2], n));
        EXPECT_EQ(ToHex(r), Padded(v[3], n));
        // Div of an n-word dividend, with the remainder written over it.
        BigInteger a, q2;
        // The remainder is already below m, so dividing it again must give quotient zero and the
        // same remainder.
        FromHexWords(a, v[3], n);
        ASSERT_TRUE(BigInteger::Div(q2, a, a, m));
        EXPECT_EQ(ToHex(a), Padded(v[3], n));
        EXPECT_TRUE(q2.IsZero());
      } else if (op == "mulm") {
        BigInteger a, b, m, r;
        FromHexWords(a, v[0], n);
        FromHexWords(b, v[1], n);
        FromHexWords(m, v[2], n);
        ASSERT_TRUE(BigInteger::Mulm(r, a, b, m));
        EXPECT_EQ(ToHex(r), Padded(v[3], n));
        ASSERT_TRUE(BigInteger::Mulm(a, a, b, m));  // result over an operand
        EXPECT_EQ(ToHex(a), Padded(v[3], n));
      } else if (op == "mul") {
        BigInteger a, b, d, r;
        FromHexWords(a, v[0], n);
        FromHexWords(b, v[1], n);
        ASSERT_TRUE(BigInteger::dbi_mul(d, a, b));
        // The full product needs 2n words; Mul below is held to n words and has its own expected
        // value.
        EXPECT_EQ(ToHex(d), Padded(v[2], 2 * n));
        ASSERT_TRUE(BigInteger::Mul(r, a, b));
        EXPECT_EQ(ToHex(r), Padded(v[3], n));
        ASSERT_TRUE(BigInteger::dbi_mul(d, a, a));
        BigInteger d2, a2;
        ASSERT_TRUE(a2.CopyFrom(a));
        ASSERT_TRUE(BigInteger::dbi_mul(d2, a, a2));  // squaring path = general path
        EXPECT_EQ(ToHex(d), ToHex(d2));
      } else if (op == "powm") {
        BigInteger a, e, m, r;
        FromHexWords(a, v[0], n);
        FromHexWords(e, v[1], n);
        FromHexWords(m, v[2], n);
        ASSERT_TRUE(BigInteger::Powm(r, a, e, m));
        // With a modulus of 1 only the call's success is checked, not the value.
        if (v[2] != "1") {
          EXPECT_EQ(ToHex(r), Padded(v[3], n));
        }
        ASSERT_TRUE(BigInteger::Powm(a, a, e, m));  // result over the base
        if (v[2] != "1") {
          EXPECT_EQ(ToHex(a), Padded(v[3], n));
        }
      } else if (op == "powm2") {
        BigInteger a1, e1, a2, e2, m, r;
        FromHexWords(a1, v[0], n);
        FromHexWords(e1, v[1], n);
        FromHexWords(a2, v[2], n);
        FromHexWords(e2, v[3], n);
        FromHexWords(m, v[4], n);
        ASSERT_TRUE(BigInteger::Powm2(r, a1, e1, a2, e2, m));
        EXPECT_EQ(ToHex(r), Padded(v[5], n));
        // This call overwrites a2, so it has to follow the one that still needs the original base.
        ASSERT_TRUE(BigInteger::Powm2(a2, a1, e1, a2, e2, m));  // result over the second base
        EXPECT_EQ(ToHex(a2), Padded(v[5], n));
      } else if (op == "invm") {
        BigInteger a, m, r;
        FromHexWords(a, v[0], n);
        FromHexWords(m, v[1], n);
        ASSERT_TRUE(BigInteger::Invm(r, a, m));
        EXPECT_EQ(ToHex(r), Padded(v[2], n));
      } else {
        // FAIL, like a failed ASSERT, returns from this lambda only, so OnEachArithmeticPath still
        // restores the processor's path.
        FAIL() << "unknown case " << op;
      }
      ++checked;
    }
    // Without any input lines the loop would pass having compared nothing.
    EXPECT_GT(checked, 0);
  });
}
