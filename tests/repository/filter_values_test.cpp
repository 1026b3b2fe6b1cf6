// Filter values: numbers (whatever the locale), versions and expression operators.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>

#include "repository/condition.h"
#include "repository/filter_values.h"
#include "testsupport/testsupport.h"

using namespace Repository;

namespace {

// Starts from an empty string, so the result holds just what ToString wrote; the tables expect ""
// for an Undefined number.
std::string Str(const Number& n) {
  std::string s;
  n.ToString(s);
  return s;
}

std::string Enc(const Version& v, unsigned long fields) {
  std::string s;
  v.Encode(s, fields);
  return s;
}

}  // namespace

// Each row checks the type tag and the printed text together. Empty text is a Uint64 zero, not
// Undefined. Words match in any case but allow no leading space, while a leading space before
// digits is accepted; "1.5 " fails because of its trailing space.
TEST(Number, ParsesText) {
  const struct {
    const char* text;
    Number::Type type;
    // Bools print as 1 or 0, not as the word that was parsed.
    const char* printed;
  } cases[] = {
      {"", Number::Uint64, "0"},
      {"TRUE", Number::Bool, "1"},
      {"Yes", Number::Bool, "1"},
      {"on", Number::Bool, "1"},
      {"off", Number::Bool, "0"},
      {"No", Number::Bool, "0"},
      {"0x1F", Number::Uint64, "31"},
      {"010", Number::Uint64, "8"},
      {"-1", Number::Uint64, "18446744073709551615"},
      {"99999999999999999999999", Number::Uint64, "18446744073709551615"},
      {" 12", Number::Uint64, "12"},
      {"1.5", Number::Float, "1.5"},
      {"1e10", Number::Float, "1e+10"},
      {"1.5e6", Number::Float, "1.5e+06"},
      {"1.5 ", Number::Undefined, ""},
      {" yes", Number::Undefined, ""},
      {"abc", Number::Undefined, ""},
      {"ff", Number::Undefined, ""},
      {"1,5", Number::Undefined, ""},
  };
  for (const auto& c : cases) {
    Number n(c.text);
    EXPECT_EQ(n.GetType(), c.type) << c.text;
    EXPECT_EQ(Str(n), c.printed) << c.text;
  }
  // Assignment from text parses by the same rules and replaces tag and value together, so after
  // "garbage" nothing of the earlier 7 remains.
  Number n;
  n = std::string("7");
  EXPECT_EQ(n.toUint64(), 7u);
  n = "garbage";
  EXPECT_EQ(n.GetType(), Number::Undefined);
  // An int keeps its sign when printed, unlike the text "-1" above, which parses as unsigned and
  // wraps to 2^64 - 1.
  EXPECT_EQ(Str(Number(-3)), "-3");
  EXPECT_EQ(Str(Number(false)), "0");
}

TEST(Number, Conversions) {
  Number u(0x1234567890ULL), i(-2), f(-2.75f), b(true), none;
  // Only the low 32 bits survive: 0x1234567890 loses its leading 0x12.
  EXPECT_EQ(u.toInt(), 0x34567890);
  // The int is sign-extended before it becomes unsigned, so -2 gives 2^64 - 2.
  EXPECT_EQ(i.toUint64(), 18446744073709551614ULL);
  EXPECT_EQ(f.toInt(), -2);
  // The fraction is cut off first, -2.75 to -2, and the result then wraps exactly as the int above
  // does.
  EXPECT_EQ(f.toUint64(), static_cast<unsigned long long>(-2LL));
  EXPECT_TRUE(f.toBool());
  EXPECT_EQ(b.toFloat(), 1.0f);
  // An Undefined number converts to the zero of each target type, so a conversion cannot tell it
  // from a real zero; GetType can.
  EXPECT_FALSE(none.toBool());
  EXPECT_EQ(none.toInt(), 0);
  EXPECT_EQ(none.toUint64(), 0u);
  EXPECT_EQ(none.toFloat(), 0.0f);
  // Out-of-range floats saturate instead of being undefined behaviour.
  EXPECT_EQ(Number(1e30f).toInt(), 2147483647);
  EXPECT_EQ(Number(1e30f).toUint64(), 18446744073709551615ULL);
  // Conversion truncates toward zero and does not round, so 3.9 gives 3.
  EXPECT_EQ(static_cast<int>(Number(3.9f)), 3);
}

TEST(Number, CompareRules) {
  Number u5(5ULL), f1(1.0f), f29(2.9f), f20(2.0f), i1(1), none1, none2;
  // Different tags compare by tag alone.
  EXPECT_FALSE(u5 > f1);
  // 5 is less than 1.0 here because the Uint64 tag sorts before Float; the next line shows the int
  // tag sorting before Uint64.
  EXPECT_TRUE(u5 < f1);
  EXPECT_LT(Number(1000000), Number(0ULL));
  // Floats less than 1 apart are equal.
  EXPECT_TRUE(f29 == f20);
  EXPECT_FALSE(f20 < f29);
  // The tolerance makes equality non-transitive: 2.0 equals 2.9 and 2.9 equals 3.5, yet 3.5 is
  // greater than 2.0. Do not rely on this order for sorting floats.
  EXPECT_TRUE(Number(3.5f) > f20);
  // Undefined numbers are never equal and each is less than the other.
  EXPECT_FALSE(none1 == none2);
  EXPECT_TRUE(none1 != none2);
  EXPECT_TRUE(none1 < none2);
  EXPECT_TRUE(none1 <= none2);
  EXPECT_FALSE(none1 > none2);
  EXPECT_FALSE(none1 >= none2);
  // int differences wrap in 32 bits.
  EXPECT_LT(Number(2147483647).Compare(Number(-1)), 0);
  EXPECT_EQ(Number(true).Compare(Number(false)), 1);
  // Two Uint64 values yield just a sign, 1 or -1, since their difference would not fit an int.
  EXPECT_EQ(Number(18446744073709551615ULL).Compare(Number(0ULL)), 1);
  // Huge float differences saturate, NaN is never equal.
  EXPECT_GT(Number(3e38f).Compare(Number(-3e38f)), 0);
  // The text "nan" is accepted as a Float, so a NaN can arrive from parsed input as well as from
  // arithmetic.
  Number nan("nan");
  EXPECT_EQ(nan.GetType(), Number::Float);
  EXPECT_FALSE(nan == nan);
  // Scalar forms convert this number to the argument's type.
  EXPECT_EQ(u5.Compare(5), 0);
  // The int 1 becomes true before the comparison. Between two Number objects the differing tags
  // would have made them unequal.
  EXPECT_EQ(i1.Compare(true), 0);
  EXPECT_EQ(f29.Compare(2.0f), 0);
  // -1 converts to 2^64 - 1, which equals the argument.
  EXPECT_EQ(Number(-1).Compare(18446744073709551615ULL), 0);
  EXPECT_EQ(u5.Compare(7ULL), -1);
}

// The 64-bit fields of a package record (uint64_t) make uint64 numbers
// without a cast, in every form that takes an unsigned 64-bit value.
TEST(Number, FromUint64Fields) {
  // On 64-bit Linux uint64_t and size_t are unsigned long, a type distinct from the unsigned long
  // long of ULL literals, so these calls exercise overload choices that the literals do not.
  const uint64_t big = 18446744073709551615ULL;
  const size_t size = 7;
  Number n(big);
  EXPECT_EQ(n.GetType(), Number::Uint64);
  EXPECT_EQ(n.toUint64(), big);
  Number m;
  m = size;
  EXPECT_EQ(m.GetType(), Number::Uint64);
  m.Set(uint64_t(9));
  EXPECT_EQ(m.toUint64(), 9u);
  EXPECT_EQ(m.Compare(uint64_t(9)), 0);
  EXPECT_EQ(m.Compare(big), -1);
  // Both spellings must produce the same tag; otherwise the comparison would be decided by tag
  // alone and fail.
  EXPECT_TRUE(Number(uint64_t(5)) == Number(5ULL));
}

// The number parser and printer must not follow the process locale.
TEST(Number, IndependentOfCommaDecimalLocale) {
  // The locale is compiled into a fixture directory, so the test does not depend on which locales
  // the machine has installed.
  testsupport::FixtureDir dir("locale");
  std::string out;
  if (testsupport::Run("localedef -i de_DE -f UTF-8 " + testsupport::ShellQuote(dir.file("de_DE.UTF-8")) +
                           " >/dev/null 2>&1",
                       &out) != 0) {
    GTEST_SKIP() << "no comma-decimal locale can be generated here";
  }
  const char* prevPath = std::getenv("LOCPATH");
  setenv("LOCPATH", dir.path().c_str(), 1);
  // Copied into a string because a later setlocale call may overwrite the buffer it returned.
  std::string saved = std::setlocale(LC_ALL, nullptr);
  if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr) {
    if (prevPath)
      setenv("LOCPATH", prevPath, 1);
    else
      unsetenv("LOCPATH");
    GTEST_SKIP() << "generated locale could not be selected";
  }
  char probe[32];
  std::snprintf(probe, sizeof probe, "%.1f", 1.5);
  EXPECT_STREQ(probe, "1,5");  // the locale really is in force
  // Values are gathered while the comma locale is in force and checked after it is restored. "1,5"
  // must stay Undefined even here, where the C library prints 1.5 that way.
  Number a("1.5"), b("1,5");
  std::string s;
  Number(2.25f).ToString(s);
  double half = 0.5;
  std::string fixed = PackageCondition::GetValue(&half);
  // The locale and LOCPATH belong to the whole process, so leaving them changed would affect later
  // tests.
  std::setlocale(LC_ALL, saved.c_str());
  if (prevPath)
    setenv("LOCPATH", prevPath, 1);
  else
    unsetenv("LOCPATH");
  EXPECT_EQ(a.GetType(), Number::Float);
  EXPECT_EQ(a.toFloat(), 1.5f);
  EXPECT_EQ(b.GetType(), Number::Undefined);
  EXPECT_EQ(s, "2.25");
  EXPECT_EQ(fixed, "0.500000");
}

TEST(Version, ParsesLikeTheCScanner) {
  // The reference is the C library's own sscanf with the same format.
  const char* texts[] = {"1.2",
                         "1.2.3.4.5",
                         "a.1",
                         "1.-1",
                         "",
                         "x",
                         "  7. 8.9",
                         "1..2",
                         "1.2.x",
                         "+3.4",
                         "-",
                         "4294967295.4294967296",
                         "99999999999999999999.1",
                         "12.34.56.78",
                         "1.2.3.4junk",
                         "0.0.0.0",
                         "3 .4"};
  for (const char* t : texts) {
    // sscanf leaves unmatched fields untouched, so these zeros are the values expected for the
    // fields a text lacks.
    int v[4] = {0, 0, 0, 0};
    int n = std::sscanf(t, "%d.%d.%d.%d", &v[0], &v[1], &v[2], &v[3]);
    Version ver;
    for (unsigned long fields = 0; fields <= 4; ++fields) {
      // Decode succeeds when at least the requested number of fields was read. For "" sscanf
      // returns EOF, which is negative, so even 0 fields fails; "x" yields 0 matches and passes
      // for 0.
      EXPECT_EQ(ver.Decode(t, fields), n >= static_cast<int>(fields)) << t << " fields " << fields;
    }
    EXPECT_EQ(ver.GetMajor(), static_cast<unsigned>(v[0])) << t;
    EXPECT_EQ(ver.GetMinor(), static_cast<unsigned>(v[1])) << t;
    EXPECT_EQ(ver.GetBuild(), static_cast<unsigned>(v[2])) << t;
    EXPECT_EQ(ver.GetLang(), static_cast<unsigned>(v[3])) << t;
  }
  EXPECT_EQ(Version("1.-1").GetMinor(), 4294967295u);
  // The getter shows the minor field as 4294967295, yet ordering sees it as -1, so this version
  // sorts below 1.0.
  EXPECT_TRUE(Version("1.-1") < Version("1.0"));
  Version v;
  EXPECT_FALSE(v.Decode("", 0));
  EXPECT_TRUE(v.Decode("x", 0));
  EXPECT_FALSE(v.Decode("1.2", 3));
  // The failed Decode above still stored what it had read: asking for 3 fields of "1.2" returns
  // false but leaves 1.2.0.0.
  EXPECT_EQ(Enc(v, 4), "1.2.0.0");
  v = "5.6.7.8";
  EXPECT_EQ(Enc(v, 0), "5.6.7.8");
}

TEST(Version, EncodeCopyArithmeticCompare) {
  const struct {
    Version v;
    // With 0, trailing zeros go but inner zeros and the major field stay; a count above 4 prints
    // four fields.
    unsigned long fields;
    const char* text;
  } enc[] = {
      {Version(1, 0, 0, 0), 0, "1"},
      {Version(1, 2, 0, 0), 0, "1.2"},
      {Version(1, 0, 3, 0), 0, "1.0.3"},
      {Version(1, 0, 0, 4), 0, "1.0.0.4"},
      {Version(0, 0, 0, 0), 0, "0"},
      {Version(1, 2, 0, 0), 4, "1.2.0.0"},
      {Version(1, 2, 3, 4), 2, "1.2"},
      {Version(1, 2, 3, 4), 9, "1.2.3.4"},
      {Version(4294967295u, 0, 0, 0), 1, "4294967295"},
  };
  for (const auto& c : enc) EXPECT_EQ(Enc(c.v, c.fields), c.text);

  Version full(1, 2, 3, 4);
  const char* copies[] = {"0.0.0.0", "1.0.0.0", "1.2.0.0", "1.2.3.0", "1.2.3.4"};
  // The count keeps that many leading fields and zeroes the rest.
  for (unsigned long n = 0; n <= 4; ++n) EXPECT_EQ(Enc(Version(full, n), 4), copies[n]) << n;
  EXPECT_EQ(Enc(Version(full, 0), 4), "0.0.0.0");
  Version keep(9, 9, 9, 9);
  // A count above 4 copies nothing: Set leaves its target as it was, and the constructor below
  // leaves the new object undefined.
  keep.Set(full, 5);
  EXPECT_EQ(keep, Version(9, 9, 9, 9));
  EXPECT_FALSE(Version(full, 7).IsDefined());

  Version a = full;
  a.RoundUp(2);
  EXPECT_EQ(a, Version(1, 3, 0, 0));
  a = full;
  a.RoundDown(4);
  EXPECT_EQ(a, Version(1, 2, 3, 3));
  a = Version(1, 0, 5, 5);
  // There is no borrow from the major field: minor 0 minus 1 wraps to 4294967295.
  a.RoundDown(2);
  EXPECT_EQ(a, Version(1, 4294967295u, 0, 0));
  a = full;
  // Zero counts from the end, unlike the rounding calls: 3 clears the last three fields.
  a.Zero(3);
  EXPECT_EQ(a, Version(1, 0, 0, 0));
  a = full;
  // Arguments outside 1 to 4 change nothing, in any of these three calls.
  a.Zero(0);
  a.RoundUp(5);
  a.RoundDown(0);
  EXPECT_EQ(a, full);
  a.Clear();
  EXPECT_FALSE(a.IsDefined());

  EXPECT_EQ(full.Compare(Version(1, 2, 9, 9), 2), 0);
  EXPECT_LT(full.Compare(Version(1, 2, 9, 9), 3), 0);
  // A count of 0 compares all four fields, so the last one decides: 4 - 5 is -1.
  EXPECT_EQ(full.Compare(Version(1, 2, 3, 5), 0), -1);
  EXPECT_EQ(full.Compare(Version(1, 2, 3, 5), 3), 0);
  // The result is the difference at the first differing field, 7 - 2, and not just a sign.
  EXPECT_EQ(Version(1, 7, 0, 0).Compare(Version(1, 2, 0, 0), 9), 5);
  EXPECT_TRUE(Version(10, 0, 0, 0) > Version(9, 9, 9, 9));
}

// Tokens match exactly, with no trimming or case folding. Codes 1 to 6 form group 1, 7 to 10 group
// 2 and 11 group 3; unknown text gives 0 for both.
TEST(ExpressionOperator, TokensAndGroups) {
  const struct {
    const char* text;
    int code;
    int group;
  } cases[] = {
      {"==", 1, 1}, {"!=", 2, 1},  {"<", 3, 1},  {"<=", 4, 1},  {">", 5, 1},   {">=", 6, 1},
      {"%%", 7, 2}, {"!%", 8, 2},  {"*s", 9, 2}, {"s*", 10, 2}, {"re", 11, 3}, {"=", 0, 0},
      {"RE", 0, 0}, {" ==", 0, 0}, {"", 0, 0},   {"== ", 0, 0},
  };
  for (const auto& c : cases) {
    ExpressionOperator op(c.text);
    EXPECT_EQ(op.GetOperator(), c.code) << c.text;
    EXPECT_EQ(op.GetGroup(), c.group) << c.text;
  }
  ExpressionOperator op(ExpressionOperator::Regex);
  // An unknown token resets the operator to None; the previous Regex is not kept.
  op.setOperator("bogus");
  EXPECT_EQ(op.GetOperator(), ExpressionOperator::None);
  // GetGroup must tolerate values outside the enumeration: 12 is one past the last code, and -1
  // lies below the first.
  EXPECT_EQ(ExpressionOperator(static_cast<ExpressionOperator::Operator>(12)).GetGroup(), 0);
  EXPECT_EQ(ExpressionOperator(static_cast<ExpressionOperator::Operator>(-1)).GetGroup(), 0);
}
