// The condition evaluator of the metadata selector: whether one fact of the
// package condition satisfies the condition object of a switch alternative
// ({"operatorID": "=", "operands": [...]}).
#pragma once

#include <string>

#include "platform/json/json.h"

namespace Repository {

// Array tests nested inside array tests deeper than this make the whole test
// false, whatever its operators ("notin" included).
constexpr unsigned kMaxConditionDepth = 64;

// One test through its nested array tests: the level being evaluated, and
// whether some level lay beyond kMaxConditionDepth. Once `tooDeep` is set,
// every level answers false, so that no negation above it reads the refusal
// as a result.
struct ConditionWalk {
  unsigned depth = 0;
  bool tooDeep = false;
};

// A null or undefined condition holds for every fact; a null, object or
// missing fact satisfies no condition. Nesting beyond the bound gives false.
bool EvaluateCondition(const tavrinjson::value& fact, const tavrinjson::value& condition);
// The same, leaving in `walk` whether the bound was passed (for the caller's
// log); `walk.depth` is the level of `condition`.
bool EvaluateCondition(const tavrinjson::value& fact, const tavrinjson::value& condition,
                       ConditionWalk& walk);

// The scalar columns of the operator table; operands are read with the
// fact type's getter and `def`.
bool Evaluator(const std::string& fact, const std::string& op, const tavrinjson::value& operands,
               const std::string& def);
bool Evaluator(long long fact, const std::string& op, const tavrinjson::value& operands, long long def);
bool Evaluator(double fact, const std::string& op, const tavrinjson::value& operands, double def);
bool Evaluator(bool fact, const std::string& op, const tavrinjson::value& operands, bool def);
// "in" and "notin" on an array fact; false for every other operator.
bool ArrayEvaluator(const tavrinjson::value& fact, const std::string& op, const tavrinjson::value& operands);
bool ArrayEvaluator(const tavrinjson::value& fact, const std::string& op, const tavrinjson::value& operands,
                    ConditionWalk& walk);

bool AnyOf(const std::string& fact, const tavrinjson::value& operands, const std::string& def);
bool AnyOf(long long fact, const tavrinjson::value& operands, long long def);
bool AnyOf(double fact, const tavrinjson::value& operands, double def);
bool AnyOf(bool fact, const tavrinjson::value& operands, bool def);
bool AnyOfArray(const tavrinjson::value& fact, const tavrinjson::value& operands);
bool AnyOfArray(const tavrinjson::value& fact, const tavrinjson::value& operands, ConditionWalk& walk);
// Element i of the fact against the "condition" of element i of the entry.
bool ArrayEqual(const tavrinjson::value& fact, const tavrinjson::value& entry);
bool ArrayEqual(const tavrinjson::value& fact, const tavrinjson::value& entry, ConditionWalk& walk);
// Exactly two operands and op0 <= fact <= op1.
bool InRange(long long fact, const tavrinjson::value& operands, long long def);

bool StartsWith(const std::string& text, const std::string& part);
bool EndsWith(const std::string& text, const std::string& part);
bool Contains(const std::string& text, const std::string& part);

// The text of a JSON string value, `def` for every other value.
std::string JsonText(const tavrinjson::value& v, const std::string& def);

}  // namespace Repository
