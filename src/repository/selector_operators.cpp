// The selector's condition operators: parsing the operator and comparing a
// fact with the operands (equality, order, any-of, ranges, text affixes).
#include "repository/selector_operators.h"

#include <cstring>

namespace Repository {

using tavrinjson::value;

// Gives def for any value that is not a string, so a number is not turned into its digits.
std::string JsonText(const value& v, const std::string& def) {
  if (!v.is_string()) return def;
  tavrinjson::string s = v.get<char>("");
  const char* p = s.u8str();
  if (p == nullptr) return def;
  // The text of a wide value is taken up to its first zero byte. For the others s.length() gives
  // the size, so zero bytes inside the text are kept.
  return v.wide() ? std::string(p) : std::string(p, s.length());
}

namespace {

value Operand(const value& operands, int i) { return operands[i]; }

// The type of def picks the overload, which lets the templates below read an operand in the same
// kind as the fact.
std::string Read(const value& v, const std::string& def) { return JsonText(v, def); }
long long Read(const value& v, long long def) { return v.get(def); }
double Read(const value& v, double def) { return v.get(def); }
bool Read(const value& v, bool def) { return v.get(def); }

// Operators in table order.
enum class SelOp { Eq, Ne, Gt, Lt, Ge, Le, Starts, Ends, Has, HasNot, Range, NotRange, In, NotIn, Unknown };

// The position in kOps is cast straight to SelOp, so table and enum must keep the same order and
// the loop bound must follow the table's size. "in" stands at index 12, which is SelOp::In. The
// match is exact, and a text not in the table gives Unknown.
SelOp ParseOp(const std::string& op) {
  static const char* const kOps[] = {"=",  "!=", ">",  "<", ">=", "<=", "*s",
                                     "s*", "%%", "!%", "-", "!-", "in", "notin"};
  for (int i = 0; i < 14; ++i) {
    if (op == kOps[i]) return static_cast<SelOp>(i);
  }
  return SelOp::Unknown;
}

// Operands that are neither an array nor an object count as an empty list: "in" is then false and
// "notin" true.
template <typename T>
bool AnyOfT(const T& fact, const value& operands, const T& def) {
  // Arrays and objects iterate their elements / member values in document order.
  uint32_t n = operands.is_array() || operands.is_object() ? operands.length() : 0;
  for (uint32_t i = 0; i < n; ++i) {
    if (Read(Operand(operands, static_cast<int>(i)), def) == fact) return true;
  }
  return false;
}

// Order tests shared by the scalar kinds.
template <typename T>
bool Ordered(SelOp op, const T& fact, const T& op0, bool* handled) {
  *handled = true;
  // Every test is built from == and < alone, so a kind needs no other operators. The default
  // branch clears handled, which tells the caller to try the operators of its own kind.
  switch (op) {
    case SelOp::Eq: return fact == op0;
    case SelOp::Ne: return !(fact == op0);
    case SelOp::Gt: return op0 < fact;
    case SelOp::Lt: return fact < op0;
    case SelOp::Ge: return !(fact < op0);
    case SelOp::Le: return !(op0 < fact);
    default: *handled = false; return false;
  }
}

}  // namespace

// An empty b is a prefix of every text.
bool StartsWith(const std::string& a, const std::string& b) {
  return a.size() >= b.size() && a.compare(0, b.size(), b) == 0;
}

// The size test must come first: for a shorter a the unsigned difference would wrap, and compare
// would throw std::out_of_range.
bool EndsWith(const std::string& a, const std::string& b) {
  return a.size() >= b.size() && a.compare(a.size() - b.size(), b.size(), b) == 0;
}

bool Contains(const std::string& a, const std::string& b) { return a.find(b) != std::string::npos; }

bool AnyOf(const std::string& fact, const value& operands, const std::string& def) {
  return AnyOfT(fact, operands, def);
}
bool AnyOf(long long fact, const value& operands, long long def) { return AnyOfT(fact, operands, def); }
bool AnyOf(double fact, const value& operands, double def) { return AnyOfT(fact, operands, def); }
bool AnyOf(bool fact, const value& operands, bool def) { return AnyOfT(fact, operands, def); }

// Both ends belong to the range: with [10, 20] the facts 10 and 20 pass and 21 does not. Anything
// but exactly two operands gives false, which "!-" turns into true. With the lower end above the
// upper one, no fact passes.
bool InRange(long long fact, const value& operands, long long def) {
  bool container = operands.is_array() || operands.is_object();
  if (!container || operands.length() != 2) return false;
  long long lo = Read(Operand(operands, 0), def);
  long long hi = Read(Operand(operands, 1), def);
  return lo <= fact && fact <= hi;
}

// Evaluates a text fact. The first operand is read up front for the comparisons and affix tests,
// while "in" and "notin" go through the whole list. Ranges are not defined for text, so "-" is
// false for every fact and its negation "!-" is true. An unknown operator gives false.
bool Evaluator(const std::string& fact, const std::string& opText, const value& operands,
               const std::string& def) {
  SelOp op = ParseOp(opText);
  std::string op0 = Read(Operand(operands, 0), def);
  bool handled;
  bool r = Ordered(op, fact, op0, &handled);  // byte-wise order of std::string
  if (handled) return r;
  switch (op) {
    case SelOp::Starts: return StartsWith(fact, op0);
    case SelOp::Ends: return EndsWith(fact, op0);
    case SelOp::Has: return Contains(fact, op0);
    case SelOp::HasNot: return !Contains(fact, op0);
    case SelOp::Range: return false;
    case SelOp::NotRange: return true;
    case SelOp::In: return AnyOf(fact, operands, def);
    case SelOp::NotIn: return !AnyOf(fact, operands, def);
    default: return false;
  }
}

// The integer form. The affix and "contains" tests have no meaning for numbers and give false
// through the default branch, while the negated "!%" gives true.
bool Evaluator(long long fact, const std::string& opText, const value& operands, long long def) {
  SelOp op = ParseOp(opText);
  long long op0 = Read(Operand(operands, 0), def);
  bool handled;
  bool r = Ordered(op, fact, op0, &handled);
  if (handled) return r;
  switch (op) {
    case SelOp::HasNot: return true;
    case SelOp::Range: return InRange(fact, operands, def);
    case SelOp::NotRange: return !InRange(fact, operands, def);
    case SelOp::In: return AnyOf(fact, operands, def);
    case SelOp::NotIn: return !AnyOf(fact, operands, def);
    default: return false;
  }
}

namespace {

// The kinds without a range test (double, and bool with false before true).
template <typename T>
bool EvaluatorWithoutRange(T fact, const std::string& opText, const value& operands, T def) {
  SelOp op = ParseOp(opText);
  T op0 = Read(Operand(operands, 0), def);
  bool handled;
  bool r = Ordered(op, fact, op0, &handled);
  if (handled) return r;
  switch (op) {
    // Negated forms of tests that these kinds lack hold for every fact; the plain forms "%%" and
    // "-" fall to the default and give false.
    case SelOp::HasNot:
    case SelOp::NotRange: return true;
    case SelOp::In: return AnyOf(fact, operands, def);
    case SelOp::NotIn: return !AnyOf(fact, operands, def);
    default: return false;
  }
}

}  // namespace

bool Evaluator(double fact, const std::string& opText, const value& operands, double def) {
  return EvaluatorWithoutRange(fact, opText, operands, def);
}

bool Evaluator(bool fact, const std::string& opText, const value& operands, bool def) {
  return EvaluatorWithoutRange(fact, opText, operands, def);
}

// Holds when each element of the fact satisfies the "condition" of the entry's element at the same
// position. The count comes from the fact, so an empty fact array holds for every entry.
bool ArrayEqual(const value& fact, const value& entry, ConditionWalk& walk) {
  uint32_t n = fact.length();
  for (uint32_t i = 0; i < n; ++i) {
    value cond = entry[static_cast<int>(i)]["condition"];
    // Raised only around the nested call, so that siblings are measured at the same depth.
    // tooDeep, in contrast, stays set once it is raised and ends all the loops above.
    ++walk.depth;
    bool holds = EvaluateCondition(fact[static_cast<int>(i)], cond, walk);
    --walk.depth;
    if (!holds || walk.tooDeep) return false;
  }
  return true;
}

bool AnyOfArray(const value& fact, const value& operands, ConditionWalk& walk) {
  uint32_t n = operands.is_array() || operands.is_object() ? operands.length() : 0;
  for (uint32_t i = 0; i < n && !walk.tooDeep; ++i) {
    if (ArrayEqual(fact, operands[static_cast<int>(i)], walk)) return true;
  }
  return false;
}

// Arrays know only "in" and "notin"; any other operator gives false, negated ones included.
bool ArrayEvaluator(const value& fact, const std::string& opText, const value& operands,
                    ConditionWalk& walk) {
  SelOp op = ParseOp(opText);
  if (op != SelOp::In && op != SelOp::NotIn) return false;
  bool any = AnyOfArray(fact, operands, walk);
  if (walk.tooDeep) return false;  // no answer below: "notin" must not negate it
  return op == SelOp::In ? any : !any;
}

namespace {

// A test from its top, false when it went past the nesting bound.
template <typename Test>
bool FromTop(Test test) {
  // A fresh walk for each outside call. Code that is already inside a walk has to use the
  // overloads taking one, or the depth would start again at each level and the bound would not
  // take effect.
  ConditionWalk walk;
  bool result = test(walk);
  return result && !walk.tooDeep;
}

}  // namespace

bool ArrayEqual(const value& fact, const value& entry) {
  return FromTop([&](ConditionWalk& w) { return ArrayEqual(fact, entry, w); });
}

bool AnyOfArray(const value& fact, const value& operands) {
  return FromTop([&](ConditionWalk& w) { return AnyOfArray(fact, operands, w); });
}

bool ArrayEvaluator(const value& fact, const std::string& opText, const value& operands) {
  return FromTop([&](ConditionWalk& w) { return ArrayEvaluator(fact, opText, operands, w); });
}

bool EvaluateCondition(const value& fact, const value& condition) {
  return FromTop([&](ConditionWalk& w) { return EvaluateCondition(fact, condition, w); });
}

// The kind of the fact, not that of the operands, picks the evaluator. For the fact 5 with ">="
// and [3], the integer form reads op0 as 3 and returns !(5 < 3), which is true.
bool EvaluateCondition(const value& fact, const value& condition, ConditionWalk& walk) {
  // A missing condition places no demand on the fact. This comes before the depth test, so it
  // holds at any depth.
  if (condition.is_null() || condition.is_undefined()) return true;
  // A depth equal to the bound is still evaluated; only the level after it raises tooDeep.
  if (walk.depth > kMaxConditionDepth) walk.tooDeep = true;
  if (walk.tooDeep) return false;
  std::string op = JsonText(condition["operatorID"], "");
  value operands = condition["operands"];
  if (fact.is_string()) return Evaluator(JsonText(fact, ""), op, operands, std::string());
  // Asked before is_float, so that integers are compared exactly and get the range operators,
  // which the double form lacks.
  if (fact.is_int64()) return Evaluator(fact.get(0LL), op, operands, 0LL);
  if (fact.is_float()) return Evaluator(fact.get(0.0), op, operands, 0.0);
  if (fact.is_bool()) return Evaluator(fact.get(false), op, operands, false);
  if (fact.is_array()) return ArrayEvaluator(fact, op, operands, walk);
  // A fact of another kind, such as null or an object, fails every condition that is present.
  return false;
}

}  // namespace Repository
