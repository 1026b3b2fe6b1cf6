// The condition evaluator of the metadata selector: whether one fact of the
// package condition satisfies the condition object of a switch alternative
// ({"operatorID": "=", "operands": [...]}).
#pragma once

#include <string>

#include "platform/json/json.h"

namespace Repository {

// Array tests inside array tests deeper than this fail.
constexpr unsigned kMaxConditionDepth = 64;

// A null or undefined condition holds for every fact; a null, object or
// missing fact satisfies no condition.
bool EvaluateCondition(const tavrinjson::value& fact, const tavrinjson::value& condition);
bool EvaluateCondition(const tavrinjson::value& fact, const tavrinjson::value& condition, unsigned depth);

// The scalar columns of the operator table; operands are read with the
// fact type's getter and `def`.
bool Evaluator(const std::string& fact, const std::string& op, const tavrinjson::value& operands,
               const std::string& def);
bool Evaluator(long long fact, const std::string& op, const tavrinjson::value& operands, long long def);
bool Evaluator(double fact, const std::string& op, const tavrinjson::value& operands, double def);
bool Evaluator(bool fact, const std::string& op, const tavrinjson::value& operands, bool def);
// "in" and "notin" on an array fact; false for every other operator.
bool ArrayEvaluator(const tavrinjson::value& fact, const std::string& op, const tavrinjson::value& operands,
                    unsigned depth = 0);

bool AnyOf(const std::string& fact, const tavrinjson::value& operands, const std::string& def);
bool AnyOf(long long fact, const tavrinjson::value& operands, long long def);
bool AnyOf(double fact, const tavrinjson::value& operands, double def);
bool AnyOf(bool fact, const tavrinjson::value& operands, bool def);
bool AnyOfArray(const tavrinjson::value& fact, const tavrinjson::value& operands, unsigned depth = 0);
// Element i of the fact against the "condition" of element i of the entry.
bool ArrayEqual(const tavrinjson::value& fact, const tavrinjson::value& entry, unsigned depth = 0);
// Exactly two operands and op0 <= fact <= op1.
bool InRange(long long fact, const tavrinjson::value& operands, long long def);

bool StartsWith(const std::string& text, const std::string& part);
bool EndsWith(const std::string& text, const std::string& part);
bool Contains(const std::string& text, const std::string& part);

// The text of a JSON string value, `def` for every other value.
std::string JsonText(const tavrinjson::value& v, const std::string& def);

}  // namespace Repository
