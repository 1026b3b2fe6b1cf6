// Selector operators: the operator table, substring helpers on bytes, nesting depth.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>

#include "platform/json/json.h"
#include "repository/selector_operators.h"

using namespace Repository;
using tavrinjson::value;

namespace {

value J(const std::string& text) { return value::from_string<char>(text.c_str(), 0); }

// {"operatorID": op, "operands": operands}
std::string Cond(const std::string& op, const std::string& operands) {
  return "{\"operatorID\":" + op + (operands.empty() ? "" : ",\"operands\":" + operands) + "}";
}

struct Case {
  const char* fact;  // JSON text of the fact, "" for a missing fact
  std::string condition;
  bool expected;
};

}  // namespace

TEST(SelectorOperators, OperatorTable) {
  const Case cases[] = {
      // string facts
      {"\"x64\"", Cond("\"=\"", "[\"x64\"]"), true},
      {"\"x64\"", Cond("\"=\"", "[\"X64\"]"), false},
      {"\"64\"", Cond("\"=\"", "[64]"), false},  // integer operand reads as ""
      {"\"64\"", Cond("\"!=\"", "[64]"), true},
      {"\"\"", Cond("\"=\"", "[64]"), true},
      {"\"\"", Cond("\"=\"", ""), true},  // no operands: the default
      {"\"b\"", Cond("\">\"", "[\"a\"]"), true},
      {"\"a\"", Cond("\">\"", "[\"B\"]"), true},  // byte order: B < a
      {"\"ab\"", Cond("\"<\"", "[\"abc\"]"), true},
      {"\"abc\"", Cond("\">=\"", "[\"abc\"]"), true},
      {"\"abc\"", Cond("\"<=\"", "[\"abb\"]"), false},
      {"\"x86\"", Cond("\"*s\"", "[\"x\"]"), true},
      {"\"x64\"", Cond("\"s*\"", "[\"64\"]"), true},
      {"\"x\"", Cond("\"*s\"", "[\"x86\"]"), false},
      {"\"4\"", Cond("\"s*\"", "[\"64\"]"), false},
      {"\"anything\"", Cond("\"*s\"", "[\"\"]"), true},
      {"\"anything\"", Cond("\"s*\"", "[\"\"]"), true},
      {"\"anything\"", Cond("\"%%\"", "[\"\"]"), true},
      {"\"anything\"", Cond("\"!%\"", "[\"\"]"), false},
      {"\"client\"", Cond("\"%%\"", "[\"lie\"]"), true},
      {"\"client\"", Cond("\"!%\"", "[\"xx\"]"), true},
      {"\"abc\"", Cond("\"-\"", "[\"a\",\"z\"]"), false},
      {"\"abc\"", Cond("\"!-\"", "[\"a\",\"z\"]"), true},
      {"\"de\"", Cond("\"in\"", "[\"en\",\"de\"]"), true},
      {"\"fr\"", Cond("\"in\"", "[\"en\",\"de\"]"), false},
      {"\"fr\"", Cond("\"notin\"", "[\"en\",\"de\"]"), true},
      {"\"de\"", Cond("\"in\"", "{\"a\":\"en\",\"b\":\"de\"}"), true},  // object operands: member values
      {"\"\"", Cond("\"in\"", "[1]"), true},
      {"\"de\"", Cond("\"in\"", "[]"), false},
      {"\"de\"", Cond("\"notin\"", "[]"), true},
      {"\"de\"", Cond("\"in\"", "\"de\""), false},  // operands that are no container
      {"\"x\"", Cond("\"==\"", "[\"x\"]"), false},
      {"\"x\"", Cond("\"IN\"", "[\"x\"]"), false},
      {"\"x\"", Cond("1", "[\"x\"]"), false},
      {"\"x\"", "{\"operands\":[\"x\"]}", false},
      // integer facts
      {"0", Cond("\"=\"", "[\"abc\"]"), true},  // string operand reads as 0
      {"0", Cond("\"=\"", ""), true},
      {"7", Cond("\"=\"", "[7.0]"), false},  // floating-point operand reads as 0
      {"1", Cond("\"=\"", "[true]"), true},
      {"-5", Cond("\"<\"", "[-4]"), true},
      {"5", Cond("\">=\"", "[5]"), true},
      {"5", Cond("\"<=\"", "[4]"), false},
      {"5", Cond("\"!=\"", "[4]"), true},
      {"5", Cond("\"-\"", "[1,5]"), true},
      {"5", Cond("\"-\"", "[5,1]"), false},
      {"5", Cond("\"-\"", "[1]"), false},
      {"5", Cond("\"-\"", "[1,5,9]"), false},
      {"5", Cond("\"!-\"", "[1]"), true},
      {"5", Cond("\"!-\"", "[1,9]"), false},
      {"5", Cond("\"*s\"", "[5]"), false},
      {"5", Cond("\"!%\"", "[5]"), true},
      {"5", Cond("\"in\"", "[1,5]"), true},
      {"5", Cond("\"notin\"", "[1,5]"), false},
      {"9223372036854775807", Cond("\">\"", "[-9223372036854775808]"), true},
      // floating-point facts
      {"0.5", Cond("\"=\"", "[0.5]"), true},
      {"2.0", Cond("\"=\"", "[2]"), true},
      {"0.5", Cond("\">=\"", "[0.5]"), true},
      {"0.5", Cond("\"<=\"", "[0.25]"), false},
      {"0.5", Cond("\"-\"", "[0,1]"), false},
      {"0.5", Cond("\"!-\"", "[0,1]"), true},
      {"0.5", Cond("\"!%\"", "[1]"), true},
      {"0.5", Cond("\"%%\"", "[1]"), false},
      {"1.0", Cond("\"in\"", "[true]"), true},
      // boolean facts
      {"true", Cond("\"=\"", "[true]"), true},
      {"true", Cond("\"=\"", "[2]"), true},
      {"false", Cond("\"=\"", "[\"x\"]"), true},
      {"true", Cond("\">\"", "[false]"), true},
      {"false", Cond("\"<\"", "[true]"), true},
      {"true", Cond("\"-\"", "[false,true]"), false},
      {"true", Cond("\"!-\"", "[false,true]"), true},
      {"true", Cond("\"notin\"", "[false]"), true},
      // facts that match no operator
      {"", Cond("\"=\"", "[\"x\"]"), false},
      {"", Cond("\"!=\"", "[\"x\"]"), false},
      {"", Cond("\"notin\"", "[]"), false},
      {"null", Cond("\"notin\"", "[]"), false},
      {"{\"a\":1}", Cond("\"!=\"", "[1]"), false},
      // no condition holds for everything, a missing fact included
      {"", "null", true},
      {"", "", true},
      {"{\"a\":1}", "null", true},
      // array facts
      {"[\"mac\",\"client\",null,null]",
       Cond("\"in\"", "[[{\"condition\":" + Cond("\"=\"", "[\"mac\"]") + "}]]"), true},
      {"[\"mac\",\"client\",null,null]",
       Cond("\"in\"", "[[{},{},{\"condition\":" + Cond("\"=\"", "[\"x\"]") + "}]]"), false},
      {"[\"mac\",\"client\",null,null]", Cond("\"in\"", "[[{},{},{\"condition\":null}]]"), true},
      {"[\"mac\",\"server\"]",
       Cond("\"in\"", "[[{\"condition\":" + Cond("\"=\"", "[\"mac\"]") + "},{\"condition\":" +
                          Cond("\"=\"", "[\"client\"]") + "}],[{\"condition\":" + Cond("\"*s\"", "[\"m\"]") +
                          "},{\"condition\":" + Cond("\"in\"", "[\"client\",\"server\"]") + "}]]"),
       true},
      {"[\"mac\",\"server\"]",
       Cond("\"notin\"", "[[{\"condition\":" + Cond("\"=\"", "[\"mac\"]") +
                             "},{\"condition\":" + Cond("\"=\"", "[\"client\"]") + "}]]"),
       true},
      {"[\"mac\"]", Cond("\"in\"", "[[\"no object\"]]"), true},
      {"[\"mac\"]", Cond("\"in\"", "[7]"), true},  // an entry that is no container sets no condition
      {"[\"mac\"]", Cond("\"in\"", "[{\"x\":{\"condition\":" + Cond("\"=\"", "[\"mac\"]") + "}}]"), true},
      {"[\"mac\"]", Cond("\"in\"", "[{\"x\":{\"condition\":" + Cond("\"=\"", "[\"pc\"]") + "}}]"), false},
      {"[]", Cond("\"in\"", "[[]]"), true},
      {"[]", Cond("\"in\"", "[]"), false},
      {"[]", Cond("\"notin\"", "[]"), true},
      {"[\"mac\"]", Cond("\"=\"", "[[\"mac\"]]"), false},
      {"[\"mac\"]", Cond("\"!=\"", "[1]"), false},
      {"[\"mac\"]", Cond("\"!%\"", "[1]"), false},
      // nested array facts
      {"[[1,2]]",
       Cond("\"in\"", "[[{\"condition\":" +
                          Cond("\"in\"", "[[{},{\"condition\":" + Cond("\"=\"", "[2]") + "}]]") + "}]]"),
       true},
      {"[[1,2]]",
       Cond("\"in\"", "[[{\"condition\":" +
                          Cond("\"in\"", "[[{},{\"condition\":" + Cond("\"=\"", "[3]") + "}]]") + "}]]"),
       false},
  };
  for (const Case& c : cases) {
    value fact = c.fact[0] ? J(c.fact) : value();
    if (c.fact[0]) {
      ASSERT_FALSE(fact.is_undefined()) << c.fact;
    }
    value cond = c.condition.empty() ? value() : J(c.condition);
    if (!c.condition.empty()) {
      ASSERT_FALSE(cond.is_undefined()) << c.condition;
    }
    EXPECT_EQ(EvaluateCondition(fact, cond), c.expected) << "fact " << c.fact << " condition " << c.condition;
  }
}

TEST(SelectorOperators, SubstringHelpersOnBytes) {
  EXPECT_TRUE(StartsWith("x86", "x"));
  EXPECT_TRUE(EndsWith("x64", "64"));
  EXPECT_FALSE(EndsWith("4", "64"));
  EXPECT_TRUE(Contains("abc", ""));
  EXPECT_TRUE(Contains(std::string("a\0b", 3), std::string("\0b", 2)));
  EXPECT_FALSE(StartsWith("", "a"));
}

// A fact nested far deeper than any machine fact, tested by an equally deep
// condition, fails instead of exhausting the stack.
TEST(SelectorOperators, DeepNestingFails) {
  const int depth = 100;  // within what the JSON parser accepts
  std::string fact, cond = Cond("\"=\"", "[1]");
  fact = "1";
  for (int i = 0; i < depth; ++i) {
    fact = "[" + fact + "]";
    cond = Cond("\"in\"", "[[{\"condition\":" + cond + "}]]");
  }
  value f = J(fact), c = J(cond);
  ASSERT_TRUE(f.is_array());
  ASSERT_TRUE(c.is_object());
  EXPECT_FALSE(EvaluateCondition(f, c));

  // The same shape within the bound matches.
  std::string fact2 = "1", cond2 = Cond("\"=\"", "[1]");
  for (unsigned i = 0; i < kMaxConditionDepth; ++i) {
    fact2 = "[" + fact2 + "]";
    cond2 = Cond("\"in\"", "[[{\"condition\":" + cond2 + "}]]");
  }
  EXPECT_TRUE(EvaluateCondition(J(fact2), J(cond2)));
}

// Past the nesting bound the whole test is false, whatever operators sit
// above the level that passed it: a matching condition under "notin" must not
// read as "not in", nor may a negation further up turn the refusal into a
// match.
TEST(SelectorOperators, PastTheNestingBoundEveryOperatorIsFalse) {
  const int depth = 70;
  // `ops(i)` is the operator of level i, counted from the innermost array test.
  auto nested = [&](const std::function<const char*(int)>& ops) {
    std::string fact = "1", cond = Cond("\"=\"", "[1]");
    for (int i = 0; i < depth; ++i) {
      fact = "[" + fact + "]";
      cond = Cond(std::string("\"") + ops(i) + "\"", "[[{\"condition\":" + cond + "}]]");
    }
    return std::make_pair(J(fact), J(cond));
  };
  const struct {
    const char* name;
    std::function<const char*(int)> ops;
  } cases[] = {
      {"notin on top", [&](int i) { return i + 1 == depth ? "notin" : "in"; }},
      {"notin in the middle", [&](int i) { return i == depth / 2 ? "notin" : "in"; }},
      {"notin at every level", [](int) { return "notin"; }},
      {"notin at every other level", [](int i) { return i % 2 ? "notin" : "in"; }},
      {"in at every level", [](int) { return "in"; }},
  };
  for (const auto& c : cases) {
    auto fc = nested(c.ops);
    ASSERT_TRUE(fc.first.is_array()) << c.name;
    ASSERT_TRUE(fc.second.is_object()) << c.name;
    EXPECT_FALSE(EvaluateCondition(fc.first, fc.second)) << c.name;
    ConditionWalk walk;
    EXPECT_FALSE(EvaluateCondition(fc.first, fc.second, walk)) << c.name;
    EXPECT_TRUE(walk.tooDeep) << c.name;
  }

  // Within the bound the operators keep their meaning, and the walk reports
  // nothing.
  std::string fact = "1", cond = Cond("\"=\"", "[1]");
  for (unsigned i = 0; i < kMaxConditionDepth; ++i) {
    fact = "[" + fact + "]";
    cond = Cond(i == 0 ? "\"notin\"" : "\"in\"", "[[{\"condition\":" + cond + "}]]");
  }
  ConditionWalk walk;
  EXPECT_FALSE(EvaluateCondition(J(fact), J(cond), walk));  // the entry matches: not "not in"
  EXPECT_FALSE(walk.tooDeep);
  cond = Cond("\"notin\"", "[[{\"condition\":" + Cond("\"=\"", "[2]") + "}]]");
  EXPECT_TRUE(EvaluateCondition(J("[1]"), J(cond)));
}
