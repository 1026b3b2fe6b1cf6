// Filter expressions: one reference value and one operator, answering
// whether a candidate (a field of a package record, always the left operand)
// stands in the operator's relation to the reference.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "repository/filter_values.h"

namespace Repository {

class ExpressionBase {
 public:
  enum class Type : int32_t { None = 0, Number = 1, String = 2, Version = 3 };

  explicit ExpressionBase(Type type) : m_type(type) {}
  ExpressionBase(Type type, const std::string& op) : m_type(type), m_op(op) {}
  ExpressionBase(Type type, const ExpressionOperator& op) : m_type(type), m_op(op) {}
  virtual ~ExpressionBase() = default;

  void SetOperator(const std::string& op) { m_op.setOperator(op); }
  void SetOperator(const ExpressionOperator& op) { m_op.setOperator(op); }
  const ExpressionOperator& GetOperator() const { return m_op; }
  Type GetType() const { return m_type; }

  virtual bool isValid() const;

  // "%%", "!%", "*s" and "s*" on two texts (each read up to its first NUL);
  // false for every other operator.
  bool EvalSubstring(const std::string& candidate, const std::string& reference, bool caseSensitive) const;

 protected:
  // The operator applied to the sign of a three-way comparison result.
  bool ApplyCompare(int result) const;

 private:
  Type m_type;
  ExpressionOperator m_op;
};

class ExpressionNumber : public ExpressionBase {
 public:
  explicit ExpressionNumber(const Number& reference);
  ExpressionNumber(const std::string& op, const Number& reference);
  ExpressionNumber(const ExpressionOperator& op, const Number& reference);

  void SetNumber(const Number& n) { m_reference = n; }
  const Number& GetNumber() const { return m_reference; }

  bool isValid() const override;
  using ExpressionBase::EvalSubstring;
  bool Eval(const Number& candidate) const;
  bool EvalCompare(const Number& candidate) const;
  bool EvalSubstring(const Number& candidate) const;

 private:
  Number m_reference;
};

class ExpressionString : public ExpressionBase {
 public:
  ExpressionString(const std::string& reference, bool caseSensitive);
  ExpressionString(const std::string& op, const std::string& reference, bool caseSensitive);
  ExpressionString(const ExpressionOperator& op, const std::string& reference, bool caseSensitive);
  ~ExpressionString() override;

  void SetString(const std::string& s);
  void SetCaseSensitive(bool cs) { m_caseSensitive = cs; }
  const std::string& GetString() const { return m_reference; }
  bool GetCaseSensitive() const { return m_caseSensitive; }

  // With the operator "re" the reference must also compile as a regular
  // expression (see EvalRegex).
  bool isValid() const override;
  bool Eval(const std::string& candidate) const;
  bool EvalCompare(const std::string& candidate) const;
  // Whole-text match of the reference as an ECMAScript regular expression,
  // case-sensitive whatever the case flag says, on the bytes of the
  // candidate. The matcher takes time linear in the candidate's length for
  // every pattern and needs no recursion; what it cannot do in that time
  // (back-references, look-ahead and look-behind) does not compile. Never
  // throws: a pattern that does not compile, or a subject that is too long,
  // gives false.
  bool EvalRegex(const std::string& candidate) const;
  // Why the reference does not compile as a regular expression (the
  // matcher's message); empty when it compiles or the operator is not "re".
  std::string GetPatternError() const;

  // Bounds that keep a hostile pattern from stalling or exhausting the
  // process: longer patterns do not compile, longer subjects never match.
  static constexpr size_t kMaxPatternLength = 1024;
  static constexpr size_t kMaxSubjectLength = 1024;
  // Matching time per character grows with the size of the compiled
  // program: a pattern that compiles to more instructions than this does not
  // compile, so that one match of a subject at the length bound stays within
  // milliseconds. The matcher's memory (program and state cache) is bounded
  // by kMaxMatcherMemory: a pattern whose program needs more does not
  // compile, and a match that would need a larger state cache goes on
  // without it, in the same linear time bound.
  static constexpr int kMaxProgramSize = 4096;
  static constexpr int64_t kMaxMatcherMemory = int64_t(8) << 20;

 private:
  struct Compiled;
  const Compiled* GetCompiled() const;

  std::string m_reference;
  bool m_caseSensitive;
  mutable std::shared_ptr<Compiled> m_compiled;  // made on first use
};

class ExpressionVersion : public ExpressionBase {
 public:
  ExpressionVersion(const Version& reference, unsigned long fields);
  ExpressionVersion(const std::string& op, const Version& reference, unsigned long fields);
  ExpressionVersion(const ExpressionOperator& op, const Version& reference, unsigned long fields);

  void SetVersion(const Version& v) { m_reference = v; }
  void SetFields(unsigned long fields) { m_fields = fields; }
  const Version& GetVersion() const { return m_reference; }
  unsigned long GetFields() const { return m_fields; }

  using ExpressionBase::EvalSubstring;
  bool Eval(const Version& candidate) const;
  bool EvalCompare(const Version& candidate) const;
  bool EvalSubstring(const Version& candidate) const;

 private:
  Version m_reference;
  unsigned long m_fields;
};

// Owns at most one expression and routes typed evaluations and accessors to it.
class ExpressionManager {
 public:
  ExpressionManager() = default;
  explicit ExpressionManager(std::unique_ptr<ExpressionBase> expr) : m_expr(std::move(expr)) {}
  ExpressionManager(const std::string& op, const std::string& reference, bool caseSensitive);
  ExpressionManager(const ExpressionOperator& op, const std::string& reference, bool caseSensitive);
  ExpressionManager(const std::string& op, const Version& reference, unsigned long fields);
  ExpressionManager(const ExpressionOperator& op, const Version& reference, unsigned long fields);
  ExpressionManager(const std::string& op, const Number& reference);
  ExpressionManager(const ExpressionOperator& op, const Number& reference);
  ExpressionManager(const ExpressionManager&) = delete;
  ExpressionManager& operator=(const ExpressionManager&) = delete;

  // True when an expression is held and it is valid.
  bool isValid() const { return m_expr != nullptr && m_expr->isValid(); }
  const ExpressionBase* GetExpression() const { return m_expr.get(); }

  // A text candidate: a string expression evaluates the text, a version
  // expression the version parsed from it, a number expression the number
  // parsed from it.
  bool Eval(const std::string& candidate) const;
  bool Eval(const char* candidate) const { return Eval(std::string(candidate ? candidate : "")); }
  bool Eval(const Version& candidate) const;
  bool Eval(const Number& candidate) const;

  void SetNumber(const Number& n);
  void SetString(const std::string& s);
  void SetCaseSensitive(bool cs);
  void SetVersion(const Version& v);
  void SetFields(unsigned long fields);

  const Number& GetNumber() const;
  const std::string& GetString() const;
  bool GetCaseSensitive() const;
  const Version& GetVersion() const;
  unsigned long GetFields() const;

  static const Number scNumber;
  static const std::string scString;
  static const Version scVersion;

 private:
  ExpressionNumber* AsNumber() const;
  ExpressionString* AsString() const;
  ExpressionVersion* AsVersion() const;

  std::unique_ptr<ExpressionBase> m_expr;
};

}  // namespace Repository
