// Expressions: string, number and version comparisons, regular expressions, routing.
#include <gtest/gtest.h>

#include "repository/expression.h"

using namespace Repository;

TEST(ExpressionString, CompareAndCase) {
  const struct {
    const char* op;
    const char* ref;
    bool cs;
    const char* cand;
    bool match;
  } cases[] = {
      {"==", "abc", false, "ABC", true},
      {"==", "abc", true, "ABC", false},
      {"<", "abd", true, "abc", true},
      {"<", "abc", true, "ab", true},
      {">", "abc", true, "ab", false},
      {">=", "abc", true, "abc", true},
      {"<=", "abc", true, "abd", false},
      {"!=", "abc", true, "abc", false},
      {"<", "B", true, "a", false},
      {"<", "B", false, "a", true},
      {"*s", "ab", true, "abc", true},
      {"*s", "ab", true, "cab", false},
      {"s*", "bc", true, "abc", true},
      {"s*", "bc", true, "ab", false},
      {"s*", "bc", true, "bcx", false},
      {"s*", "BC", false, "abc", true},
      {"%%", "Sec", false, "my security", true},
      {"%%", "Sec", true, "my security", false},
      {"!%", "Sec", true, "my security", true},
      {"!%", "sec", true, "my security", false},
  };
  for (const auto& c : cases) {
    ExpressionString e(c.op, c.ref, c.cs);
    EXPECT_TRUE(e.isValid());
    EXPECT_EQ(e.Eval(c.cand), c.match) << c.cand << " " << c.op << " " << c.ref << " cs=" << c.cs;
  }
  // An empty reference makes the expression invalid; evaluated anyway "%%" holds.
  ExpressionString empty("%%", "", true);
  EXPECT_FALSE(empty.isValid());
  EXPECT_TRUE(empty.Eval("anything"));
  EXPECT_FALSE(ExpressionString("", "abc", true).isValid());
  EXPECT_FALSE(ExpressionString("abc", true).isValid());
}

TEST(ExpressionString, RegularExpressions) {
  ExpressionString e("re", "a.c", false);
  EXPECT_TRUE(e.isValid());
  EXPECT_TRUE(e.Eval("abc"));
  EXPECT_FALSE(e.Eval("abcd"));  // the whole text must match
  EXPECT_FALSE(e.Eval("ABC"));   // the case flag does not apply
  ExpressionString alt("re", "1[0-9]\\.(2|3).*", true);
  EXPECT_TRUE(alt.Eval("12.3.4"));
  EXPECT_FALSE(alt.Eval("22.3.4"));

  for (const char* bad : {"a(", "[", "*a", "a{2,1}", "(?<x>a)", "(a)\\1"}) {
    ExpressionString b("re", bad, true);
    EXPECT_FALSE(b.isValid()) << bad;
    EXPECT_FALSE(b.Eval("a")) << bad;
    EXPECT_FALSE(b.Eval("aa")) << bad;
  }
  // Counted repetitions are weighed by how far they expand: ordinary ones
  // compile, ones that would make each match take seconds do not.
  const struct {
    const char* pattern;
    bool valid;
  } weights[] = {
      {"[0-9]{1,5}\\.[0-9]{1,5}", true},
      {"(ab|cd){3,}x", true},
      {"a{4000}", true},
      {"(x{2}){1000}", true},
      {"a{5000}", false},
      {"(a{100}){100}", false},
      {"a{2}{3000}", false},
      {"(?:a|b){2,4097}", false},
      // Capturing groups multiply the cost; non-capturing ones do not.
      {"([0-9]+)\\.([0-9]+)\\.([0-9]+)", true},
  };
  std::string manyGroups, manyPlain;
  for (int i = 0; i < 150; ++i) {
    manyGroups += "(a*)";
    manyPlain += "(?:a*)";
  }
  EXPECT_FALSE(ExpressionString("re", manyGroups, true).isValid());
  EXPECT_TRUE(ExpressionString("re", manyPlain, true).isValid());
  EXPECT_TRUE(ExpressionString("re", manyPlain, true).Eval(std::string(500, 'a')));
  for (const auto& w : weights) {
    EXPECT_EQ(ExpressionString("re", w.pattern, true).isValid(), w.valid) << w.pattern;
  }
  EXPECT_TRUE(ExpressionString("re", "[0-9]{1,5}\\.[0-9]{1,5}", true).Eval("10.25"));
  EXPECT_TRUE(ExpressionString("re", "a{4000}", true).Eval(std::string(4000, 'a')) ==
              false);  // subject bound

  // Changing the reference recompiles.
  ExpressionString s("re", "x+", true);
  EXPECT_TRUE(s.Eval("xxx"));
  s.SetString("y+");
  EXPECT_FALSE(s.Eval("xxx"));
  EXPECT_TRUE(s.Eval("yy"));
  s.SetString("(");
  EXPECT_FALSE(s.isValid());
}

TEST(ExpressionString, HostilePatternsNeitherHangNorCrash) {
  const std::string longA(ExpressionString::kMaxSubjectLength, 'a');
  const struct {
    std::string pattern;
    std::string subject;
    bool match;
  } cases[] = {
      {"(a+)+b", longA, false},  // exponential for a backtracking engine
      {"(a|aa)*c", longA, false},
      {"(.*)*", longA, true},
      {"((a?){30}){30}", std::string(16, 'a'), true},   // deep empty-transition chains
      {"((a?){60}){60}", std::string(16, 'a'), false},  // expands past the weight bound: does not compile
      {"(a?){9000}a{9000}", longA, false},
      {"((a?){1000}){1000}", "a", false},  // too many states: does not compile
      {std::string(150, '(') + "a" + std::string(150, ')'), "a", true},
      {std::string(400, '(') + "a" + std::string(400, ')'), "a", false},  // too many groups: does not compile
      {std::string(ExpressionString::kMaxPatternLength + 1, 'a'), "a", false},
      {"a*", longA + "a", false},  // subject over the bound never matches
  };
  for (const auto& c : cases) {
    ExpressionString e("re", c.pattern, true);
    EXPECT_EQ(e.Eval(c.subject), c.match) << c.pattern.substr(0, 40);
  }
}

TEST(ExpressionNumber, CompareAndSubstring) {
  ExpressionNumber gt(">", Number(1000ULL));
  EXPECT_TRUE(gt.isValid());
  EXPECT_TRUE(gt.Eval(Number(1500ULL)));
  EXPECT_FALSE(gt.Eval(Number(999ULL)));
  ExpressionNumber fl(">", Number(1000.5f));
  for (unsigned long long c : {0ULL, 1000ULL, 5000ULL, 18446744073709551615ULL}) {
    EXPECT_FALSE(fl.Eval(Number(c))) << c;  // tags differ: uint64 is always below float
  }
  EXPECT_TRUE(ExpressionNumber("%%", Number(12ULL)).Eval(Number(3120ULL)));
  EXPECT_FALSE(ExpressionNumber("*s", Number(12ULL)).Eval(Number(3120ULL)));
  EXPECT_TRUE(ExpressionNumber("s*", Number(20ULL)).Eval(Number(3120ULL)));
  EXPECT_FALSE(ExpressionNumber("re", Number(1ULL)).Eval(Number(1ULL)));
  EXPECT_TRUE(ExpressionNumber("re", Number(1ULL)).isValid());  // group is not checked
  EXPECT_FALSE(ExpressionNumber("==", Number("abc")).isValid());
  EXPECT_FALSE(ExpressionNumber(Number(1ULL)).isValid());
}

TEST(ExpressionVersion, FieldsAndSubstring) {
  EXPECT_TRUE(ExpressionVersion("==", Version(1, 2, 0, 0), 2).Eval(Version(1, 2, 7, 7)));
  EXPECT_FALSE(ExpressionVersion("==", Version(1, 2, 0, 0), 4).Eval(Version(1, 2, 7, 7)));
  EXPECT_TRUE(ExpressionVersion("<", Version(10, 0, 0, 0), 4).Eval(Version(9, 9, 0, 0)));
  ExpressionVersion starts("*s", Version("1.2"), 4);
  EXPECT_TRUE(starts.Eval(Version("1.2.0.0")));
  EXPECT_TRUE(starts.Eval(Version("1.20.1")));
  EXPECT_FALSE(starts.Eval(Version("2.1.2")));
  EXPECT_TRUE(ExpressionVersion("==", Version(), 4).isValid());
  EXPECT_FALSE(ExpressionVersion("re", Version(1, 0, 0, 0), 4).Eval(Version(1, 0, 0, 0)));
}

TEST(ExpressionManager, RoutesByKind) {
  ExpressionManager none;
  EXPECT_FALSE(none.isValid());
  EXPECT_FALSE(none.Eval("x"));
  EXPECT_FALSE(none.Eval(Version(1, 0, 0, 0)));
  EXPECT_FALSE(none.Eval(Number(1ULL)));

  ExpressionManager num(">=", Number(1000ULL));
  EXPECT_TRUE(num.isValid());
  EXPECT_FALSE(num.Eval(Version(2000, 0, 0, 0)));
  EXPECT_TRUE(num.Eval(Number(1000ULL)));
  EXPECT_TRUE(num.Eval("0x400"));  // text candidates are parsed as numbers
  EXPECT_EQ(num.GetString(), "");
  EXPECT_EQ(num.GetFields(), 4u);
  EXPECT_FALSE(num.GetCaseSensitive());
  EXPECT_FALSE(num.GetVersion().IsDefined());
  num.SetString("ignored");
  num.SetNumber(Number(5000ULL));
  EXPECT_FALSE(num.Eval(Number(1000ULL)));
  EXPECT_EQ(num.GetNumber().toUint64(), 5000u);

  ExpressionManager ver(ExpressionOperator(ExpressionOperator::Less), Version(2, 0, 0, 0), 1);
  EXPECT_TRUE(ver.Eval("1.9.9"));  // parsed as a version
  EXPECT_FALSE(ver.Eval(Number(1ULL)));
  ver.SetFields(4);
  EXPECT_EQ(ver.GetFields(), 4u);
  EXPECT_EQ(ver.GetNumber().GetType(), Number::Uint64);
  EXPECT_EQ(ver.GetNumber().toUint64(), 0u);

  ExpressionManager str("==", "abc", true);
  EXPECT_FALSE(str.Eval("ABC"));
  str.SetCaseSensitive(false);
  EXPECT_TRUE(str.Eval("ABC"));
  EXPECT_FALSE(str.Eval(Version(1, 0, 0, 0)));

  ExpressionManager owned(std::unique_ptr<ExpressionBase>(new ExpressionString("*s", "ab", true)));
  EXPECT_TRUE(owned.Eval("abz"));
}
