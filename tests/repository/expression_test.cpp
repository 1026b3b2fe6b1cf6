// Expressions: string, number and version comparisons, regular expressions, routing.
#include <gtest/gtest.h>

#include <cstdint>
#include <regex>
#include <string>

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

  // Back-references and look-around cannot be matched in linear time; group
  // forms that ECMAScript does not have (flags, named groups) would change
  // the meaning of a pattern (case-insensitive matching, say).
  for (const char* bad :
       {"a(", "[", "*a", "a{2,1}", "(?<x>a)", "(a)\\1", "(?=a)a", "a(?!b).", "(?<=a)b", "(?<!a)b", "(?i)abc",
        "(?s).", "(?P<n>a)", "(?:a)(?", "[[.a.]]", "a\\", "\\x{41}"}) {
    ExpressionString b("re", bad, true);
    EXPECT_FALSE(b.isValid()) << bad;
    EXPECT_FALSE(b.Eval("a")) << bad;
    EXPECT_FALSE(b.Eval("aa")) << bad;
    EXPECT_FALSE(b.GetPatternError().empty()) << bad;
  }
  // Counted repetitions are bounded by what they expand to: at most 1000
  // repetitions in all (nested counts multiply) and a program of at most
  // kMaxProgramSize instructions. Groups cost nothing extra: a yes/no match
  // keeps no captures.
  const struct {
    const char* pattern;
    bool valid;
  } weights[] = {
      {"[0-9]{1,5}\\.[0-9]{1,5}", true},
      {"(ab|cd){3,}x", true},
      {"a{1000}", true},
      {"(x{2}){500}", true},
      {"a{1001}", false},
      {"a{4000}", false},
      {"(x{2}){1000}", false},
      {"a{5000}", false},
      {"(a{100}){100}", false},
      {"a{2}{3000}", false},
      {"(?:a|b){2,4097}", false},
      {"([0-9]+)\\.([0-9]+)\\.([0-9]+)", true},
      {"a{1000}b{1000}c{1000}d{1000}e{1000}", false},  // over kMaxProgramSize instructions
  };
  std::string manyGroups, manyPlain;
  for (int i = 0; i < 150; ++i) {
    manyGroups += "(a*)";
    manyPlain += "(?:a*)";
  }
  for (const std::string& many : {manyGroups, manyPlain}) {
    ExpressionString e("re", many, true);
    EXPECT_TRUE(e.isValid());
    EXPECT_TRUE(e.Eval(std::string(500, 'a')));
    EXPECT_FALSE(e.Eval(std::string(500, 'a') + "b"));
  }
  for (const auto& w : weights) {
    ExpressionString e("re", w.pattern, true);
    EXPECT_EQ(e.isValid(), w.valid) << w.pattern;
    EXPECT_EQ(e.GetPatternError().empty(), w.valid) << w.pattern;
  }
  EXPECT_TRUE(ExpressionString("re", "[0-9]{1,5}\\.[0-9]{1,5}", true).Eval("10.25"));
  EXPECT_TRUE(ExpressionString("re", "a{1000}", true).Eval(std::string(1000, 'a')));
  EXPECT_FALSE(ExpressionString("re", "a{1000}", true).Eval(std::string(999, 'a')));
  EXPECT_FALSE(
      ExpressionString("re", "a*", true).Eval(std::string(ExpressionString::kMaxSubjectLength + 1, 'a')));
  EXPECT_EQ(ExpressionString("==", "(", true).GetPatternError(), "");  // not a regular expression

  // Changing the reference recompiles.
  ExpressionString s("re", "x+", true);
  EXPECT_TRUE(s.Eval("xxx"));
  s.SetString("y+");
  EXPECT_FALSE(s.Eval("xxx"));
  EXPECT_TRUE(s.Eval("yy"));
  s.SetString("(");
  EXPECT_FALSE(s.isValid());
}

// The patterns policies write keep the meaning the standard library's
// ECMAScript engine gives them: every pattern on every subject, checked
// against std::regex_match on the same pair.
TEST(ExpressionString, EcmaScriptPatternsMatchAsTheStandardEngine) {
  const char* const patterns[] = {
      // versions, paths, languages, names
      "1\\..*",
      "10\\.[0-9]+\\.[0-9]+",
      "[0-9]{1,5}\\.[0-9]{1,5}",
      "\\d+(\\.\\d+){0,3}",
      "^10\\.0\\..*$",
      "(9|10)\\.\\d\\.\\d+",
      "mac/.*/av\\.zip",
      "[^/]+\\.zip",
      "mac/[^/]*/pkg\\.zip",
      "(?:de|en|fr)_[A-Z]{2}",
      "[a-z]{2}_[A-Z]{2}",
      "Endpoint (Security|Antivirus)( Plus)?",
      ".*[Ss]ecurity.*",
      "\\bSec\\w*",
      "[A-Za-z_][A-Za-z0-9_]*",
      "\\w+-\\w+",
      "[\\d.]+",
      "[^\\d.]+",
      // classes and their escapes
      "\\W",
      "\\D*",
      "\\s+",
      "\\S+",
      "[^\\s]+",
      "[\\s\\S]*",
      "[\\S]+",
      "[a-]",
      "[-a]+",
      "[\\-\\]a]+",
      "[.]",
      "[]",
      "[^]",
      "[^]*",
      "[\\b]",
      "\\x41\\x2e",
      "[\\x30-\\x39]+",
      "[[:digit:]]+",
      "[[:alpha:]_]+",
      "[[:alpha:].]+",
      "[^[:space:]]+",
      "caf\xe9",
      "[\xe0-\xff]+",
      "[^a-z]+",
      // dot, anchors, word boundaries
      "a.c",
      ".*",
      ".+",
      "^a",
      "a$",
      "^$",
      "\\bab\\b.*",
      "a\\Bb.*",
      ".*\\b",
      // alternation and groups
      "a|b|",
      "(|x)y",
      "(a|ab)(c|bcd)(d*)",
      "(?:ab)+",
      "((a)|b)+",
      "(a(b(c)))",
      // counted, greedy and lazy repetition
      "a{2}",
      "a{2,}",
      "a{1,3}",
      "x{2}y{1,}z{0,2}",
      "a.*?c",
      "a+?b",
      "(a+?)(b?\?)c",
      "a{1,2}?a",
      "\\.{3}",
      // escaped punctuation and identity escapes
      "\\$\\^\\.\\*\\+\\?\\(\\)\\[\\]\\{\\}\\|\\\\\\/",
      "\\A",
      "\\z",
      "\\Q.\\E",
      "\\e\\y",
      "a\\0?",
  };
  const std::string subjects[] = {
      "",
      "1",
      "1.2.3.4567",
      "10.0.1",
      "10.2.0",
      "9.1.0",
      "10.0.1.",
      "1x2",
      "mac/10.0.1/pkg.zip",
      "mac/8.5.2/av.zip",
      "pkg.zip",
      "de_DE",
      "en_us",
      "Endpoint Security Plus",
      "Endpoint Antivirus",
      "Security",
      "my security",
      "abc",
      "a\nc",
      "a\rc",
      "a\vc",
      "ac",
      "abbc",
      "abcd",
      "ababcdx",
      "xxyyz",
      "a",
      "b",
      "y",
      "xy",
      "aa",
      "aaa",
      "ab",
      "abab",
      "aab",
      "ab cd",
      "a-b",
      " \t",
      "\v",
      "-",
      "]",
      ".",
      "...",
      "A",
      "A.",
      "z",
      "Q.E",
      "ey",
      std::string("a\0", 2),
      std::string(1, '\0'),
      "\b",
      "caf\xe9",
      "\xe9\xff",
      "$^.*+?()[]{}|\\/",
      "_id9",
      "9id",
  };
  for (const char* pattern : patterns) {
    std::regex reference;
    try {
      reference.assign(pattern, std::regex::ECMAScript);
    } catch (const std::regex_error&) {
      ADD_FAILURE() << "the standard engine refuses " << pattern;
      continue;
    }
    ExpressionString e("re", pattern, true);
    EXPECT_TRUE(e.isValid()) << pattern << ": " << e.GetPatternError();
    for (const std::string& subject : subjects) {
      EXPECT_EQ(e.Eval(subject), std::regex_match(subject, reference))
          << "pattern " << pattern << " subject \"" << subject << "\"";
    }
  }
}

// Nesting (?:(?=P).)* around .* makes a pattern whose look-aheads cost the
// standard engine seconds to minutes on a version text. Look-ahead is refused
// at once: the filter is invalid, and says why once.
TEST(ExpressionString, NestedLookAheadIsRefused) {
  std::string pattern = ".*";
  for (int level = 0; level < 22; ++level) pattern = "(?:(?=" + pattern + ").)*";
  ASSERT_LE(pattern.size(), ExpressionString::kMaxPatternLength);
  ExpressionString e("re", pattern, true);
  ASSERT_FALSE(e.isValid());
  EXPECT_NE(e.GetPatternError().find("(?="), std::string::npos) << e.GetPatternError();
  EXPECT_FALSE(e.Eval("1.2.3.4567"));
  EXPECT_FALSE(e.Eval(std::string(ExpressionString::kMaxSubjectLength, 'a')));
}

// Patterns that make a backtracking or caching matcher work hardest, on
// subjects at the length bound, and many different ones: every match
// finishes, with the right answer. Subjects beyond the bound never match.
TEST(ExpressionString, WorstValidPatternsOnLongSubjectsFinish) {
  const size_t length = ExpressionString::kMaxSubjectLength;
  uint32_t seed = 12345;
  auto subject = [&]() {
    std::string s(length, 'a');
    for (char& c : s) {
      seed = seed * 1103515245u + 12345u;
      c = (seed >> 16) & 1 ? 'a' : 'b';
    }
    return s;
  };
  // A distinct state of the matcher at every position: true exactly when the
  // 21st character from the end is an a.
  ExpressionString exponential("re", "[ab]*a[ab]{20}", true);
  // Large states: every a of the last 999 characters is a live position.
  ExpressionString wide("re", "(?:.*a.{999})?.*", true);
  ASSERT_TRUE(exponential.isValid()) << exponential.GetPatternError();
  ASSERT_TRUE(wide.isValid()) << wide.GetPatternError();
  for (int i = 0; i < 64; ++i) {
    const std::string s = subject();
    EXPECT_EQ(exponential.Eval(s), s[length - 21] == 'a') << i;
    EXPECT_TRUE(wide.Eval(s)) << i;
    EXPECT_FALSE(exponential.Eval(s + "a")) << i;
  }
  const std::string huge(size_t(16) << 20, 'a');
  EXPECT_FALSE(ExpressionString("re", ".*", true).Eval(huge));
  EXPECT_FALSE(ExpressionString("re", "(a|aa)*", true).Eval(huge));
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
      {"((a?){60}){60}", std::string(16, 'a'), false},  // 3600 repetitions: does not compile
      {"(a?){9000}a{9000}", longA, false},
      {"((a?){1000}){1000}", "a", false},  // does not compile
      {std::string(150, '(') + "a" + std::string(150, ')'), "a", true},
      {std::string(400, '(') + "a" + std::string(400, ')'), "a", true},  // deep nesting needs no stack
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
