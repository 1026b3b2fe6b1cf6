// Filter expressions: comparisons, substring tests and regular-expression
// matching of numbers, texts and versions, and the manager that routes to them.
#include "repository/expression.h"

#include <re2/re2.h>

#include <cstring>
#include <string>

#include "platform/text/tutils.h"

namespace Repository {

namespace {

using Op = ExpressionOperator;

// The text up to its first NUL.
std::string UpToNul(const std::string& s) { return std::string(s.c_str()); }

// Position of the first occurrence of `needle` in `hay`, ignoring ASCII case;
// npos when absent. An empty needle is found at 0. Both texts end at their
// first NUL (the callers cut them there).
size_t FindNoCase(const std::string& hay, const std::string& needle) {
  const char* hit = ascii_strcasestr(hay.c_str(), needle.c_str());
  return hit ? static_cast<size_t>(hit - hay.c_str()) : std::string::npos;
}

// Appends `c` as a hexadecimal escape, which the matcher reads as that one
// character inside and outside a class.
void AppendHexEscape(std::string& out, char c) {
  static const char kHex[] = "0123456789abcdef";
  const unsigned char u = static_cast<unsigned char>(c);
  out += "\\x";
  out += kHex[u >> 4];
  out += kHex[u & 15];
}

bool IsAsciiPunctuation(char c) {
  return (c >= '!' && c <= '/') || (c >= ':' && c <= '@') || (c >= '[' && c <= '`' && c != '_') ||
         (c >= '{' && c <= '~');
}

// Rewrites an ECMAScript pattern in the matcher's syntax with the same
// meaning. The two grammars agree on the ordinary forms (classes, \d, \w, \b,
// groups, alternation, greedy, lazy and counted repetition, anchors) and
// differ in these, which are rewritten:
// - `.` leaves out \n and \r in ECMAScript, only \n in the matcher;
// - `\s` includes \v in ECMAScript;
// - `\0` is NUL, and `\b` inside a class a backspace;
// - an escaped letter without a meaning of its own (`\A`, `\z`, `\Q`) is
//   that letter, while the matcher gives some of them meanings;
// - `[]` matches nothing and `[^]` any character;
// - `\x{...}` exists in the matcher only: refused here;
// - group forms other than (?:...), (?=...), (?!...), (?<=...), (?<!...)
//   do not exist in ECMAScript but would in the matcher (flags such as
//   (?i), named groups): refused here, with `error` set.
// What the matcher cannot do (look-around, back-references, \c, \u) is
// passed on unchanged for it to refuse.
bool ToMatcherSyntax(const std::string& p, std::string& out, std::string& error) {
  out.clear();
  out.reserve(p.size() * 2);
  bool inClass = false;
  const size_t n = p.size();
  for (size_t i = 0; i < n; ++i) {
    const char c = p[i];
    if (c == '\\') {
      if (i + 1 == n) {
        out += c;  // a trailing backslash: the matcher refuses it
        break;
      }
      const char e = p[++i];
      if (e == 's') {
        out += inClass ? "\\t\\n\\v\\f\\r " : "[\\t\\n\\v\\f\\r ]";
      } else if (e == 'S') {
        out += inClass ? "[:^space:]" : "[^\\t\\n\\v\\f\\r ]";
      } else if (e == 'b' && inClass) {
        out += "\\x08";
      } else if (e == '0') {
        out += "\\x00";
      } else if (e == 'x' && i + 1 < n && p[i + 1] == '{') {
        error = "unsupported escape: \\x{";  // ECMAScript takes two hexadecimal digits
        return false;
      } else if (e != '\0' && std::strchr("dDwWbBfnrtvxcu123456789", e) != nullptr) {
        out += '\\';
        out += e;
      } else if (IsAsciiPunctuation(e)) {
        out += '\\';  // the matcher reads escaped punctuation as the character too
        out += e;
      } else {
        AppendHexEscape(out, e);
      }
      continue;
    }
    if (c == '\0') {
      AppendHexEscape(out, c);
      continue;
    }
    if (inClass) {
      const char next = i + 1 < n ? p[i + 1] : '\0';
      if (c == ']') {
        inClass = false;
      } else if (c == '[' && next == ':') {
        const size_t end = p.find(":]", i + 2);  // a named class, [:alpha:], as it is
        if (end != std::string::npos) {
          out.append(p, i, end + 2 - i);
          i = end + 1;
          continue;
        }
      } else if (c == '[' && (next == '.' || next == '=')) {
        error = std::string("unsupported class form: [") + next;
        return false;
      }
      out += c;
      continue;
    }
    if (c == '.') {
      out += "[^\\n\\r]";
    } else if (c == '[') {
      const bool negated = i + 1 < n && p[i + 1] == '^';
      const size_t first = i + (negated ? 2 : 1);
      if (first < n && p[first] == ']') {
        out += negated ? "[\\x00-\\xff]" : "[^\\x00-\\xff]";
        i = first;
      } else {
        out += negated ? "[^" : "[";
        i = first - 1;
        inClass = true;
      }
    } else if (c == '(' && i + 1 < n && p[i + 1] == '?') {
      const char g = i + 2 < n ? p[i + 2] : '\0';
      const char h = i + 3 < n ? p[i + 3] : '\0';
      const bool known = g == ':' || g == '=' || g == '!' || (g == '<' && (h == '=' || h == '!'));
      if (!known) {
        error = "unsupported group form: " + p.substr(i, 3);
        return false;
      }
      out += c;
    } else {
      out += c;
    }
  }
  return true;
}

}  // namespace

// ---------------------------------------------------------------- base

bool ExpressionBase::isValid() const { return m_type != Type::None && m_op.GetOperator() != Op::None; }

bool ExpressionBase::ApplyCompare(int r) const {
  switch (m_op.GetOperator()) {
    case Op::Equal: return r == 0;
    case Op::NotEqual: return r != 0;
    case Op::Less: return r < 0;
    case Op::LessEqual: return r <= 0;
    case Op::Greater: return r > 0;
    case Op::GreaterEqual: return r >= 0;
    default: return false;
  }
}

bool ExpressionBase::EvalSubstring(const std::string& candidateIn, const std::string& referenceIn,
                                   bool caseSensitive) const {
  Op::Operator code = m_op.GetOperator();
  if (code < Op::Contains || code > Op::EndsWith) return false;
  std::string candidate = UpToNul(candidateIn);
  const std::string reference = UpToNul(referenceIn);
  if (code == Op::EndsWith) {
    if (candidate.size() < reference.size()) return false;
    candidate.erase(0, candidate.size() - reference.size());
  }
  size_t pos = caseSensitive ? candidate.find(reference) : FindNoCase(candidate, reference);
  switch (code) {
    case Op::Contains: return pos != std::string::npos;
    case Op::NotContains: return pos == std::string::npos;
    default: return pos == 0;  // "*s", and "s*" on the tail
  }
}

// ---------------------------------------------------------------- number

ExpressionNumber::ExpressionNumber(const Number& reference)
    : ExpressionBase(Type::Number), m_reference(reference) {}
ExpressionNumber::ExpressionNumber(const std::string& op, const Number& reference)
    : ExpressionBase(Type::Number, op), m_reference(reference) {}
ExpressionNumber::ExpressionNumber(const ExpressionOperator& op, const Number& reference)
    : ExpressionBase(Type::Number, op), m_reference(reference) {}

bool ExpressionNumber::isValid() const { return ExpressionBase::isValid() && m_reference.IsDefined(); }

bool ExpressionNumber::Eval(const Number& candidate) const {
  switch (GetOperator().GetGroup()) {
    case Op::CompareGroup: return EvalCompare(candidate);
    case Op::SubstringGroup: return EvalSubstring(candidate);
    default: return false;
  }
}

bool ExpressionNumber::EvalCompare(const Number& candidate) const {
  return ApplyCompare(candidate.Compare(m_reference));
}

bool ExpressionNumber::EvalSubstring(const Number& candidate) const {
  std::string c, r;
  candidate.ToString(c);
  m_reference.ToString(r);
  return ExpressionBase::EvalSubstring(c, r, true);
}

// ---------------------------------------------------------------- string

// A compiled reference: the matcher, or why there is none.
struct ExpressionString::Compiled {
  std::unique_ptr<RE2> re;
  std::string error;
};

ExpressionString::ExpressionString(const std::string& reference, bool caseSensitive)
    : ExpressionBase(Type::String), m_reference(reference), m_caseSensitive(caseSensitive) {}
ExpressionString::ExpressionString(const std::string& op, const std::string& reference, bool caseSensitive)
    : ExpressionBase(Type::String, op), m_reference(reference), m_caseSensitive(caseSensitive) {}
ExpressionString::ExpressionString(const ExpressionOperator& op, const std::string& reference,
                                   bool caseSensitive)
    : ExpressionBase(Type::String, op), m_reference(reference), m_caseSensitive(caseSensitive) {}
ExpressionString::~ExpressionString() = default;

void ExpressionString::SetString(const std::string& s) {
  m_reference = s;
  m_compiled.reset();
}

namespace {

// The matcher for a pattern, or the reason it does not compile in `error`.
std::unique_ptr<RE2> CompilePattern(const std::string& pattern, std::string& error) {
  if (pattern.size() > ExpressionString::kMaxPatternLength) {
    error = "pattern longer than " + std::to_string(ExpressionString::kMaxPatternLength) + " characters";
    return nullptr;
  }
  std::string translated;
  if (!ToMatcherSyntax(pattern, translated, error)) return nullptr;
  RE2::Options options;
  options.set_encoding(RE2::Options::EncodingLatin1);  // bytes, as the candidates are
  options.set_case_sensitive(true);
  options.set_never_capture(true);  // a yes/no answer needs no groups
  options.set_log_errors(false);    // the filter's user logs the refusal
  options.set_max_mem(ExpressionString::kMaxMatcherMemory);
  std::unique_ptr<RE2> re(new RE2(translated, options));
  if (!re->ok()) {
    error = re->error();
    return nullptr;
  }
  if (re->ProgramSize() > ExpressionString::kMaxProgramSize) {
    error = "pattern compiles to " + std::to_string(re->ProgramSize()) + " instructions, more than " +
            std::to_string(ExpressionString::kMaxProgramSize);
    return nullptr;
  }
  return re;
}

}  // namespace

const ExpressionString::Compiled* ExpressionString::GetCompiled() const {
  if (m_compiled) return m_compiled.get();
  static const Compiled kOutOfMemory{nullptr, "out of memory"};
  try {
    auto c = std::make_shared<Compiled>();
    c->re = CompilePattern(m_reference, c->error);
    m_compiled = std::move(c);
  } catch (...) {  // std::bad_alloc from the matcher or a string: not cached, tried again next time
    return &kOutOfMemory;
  }
  return m_compiled.get();
}

std::string ExpressionString::GetPatternError() const {
  if (GetOperator().GetOperator() != Op::Regex) return std::string();
  try {
    return GetCompiled()->error;
  } catch (...) {
    return std::string();
  }
}

bool ExpressionString::isValid() const {
  if (!ExpressionBase::isValid() || m_reference.empty()) return false;
  if (GetOperator().GetOperator() == Op::Regex) return GetCompiled()->re != nullptr;
  return true;
}

bool ExpressionString::Eval(const std::string& candidate) const {
  switch (GetOperator().GetGroup()) {
    case Op::CompareGroup: return EvalCompare(candidate);
    case Op::SubstringGroup: return ExpressionBase::EvalSubstring(candidate, m_reference, m_caseSensitive);
    case Op::RegexGroup: return EvalRegex(candidate);
    default: return false;
  }
}

bool ExpressionString::EvalCompare(const std::string& candidate) const {
  int r;
  if (m_caseSensitive) {
    r = candidate.compare(m_reference);
  } else {
    r = _stricmp_ascii(candidate.c_str(), m_reference.c_str());
  }
  return ApplyCompare(r);
}

bool ExpressionString::EvalRegex(const std::string& candidate) const {
  if (candidate.size() > kMaxSubjectLength) return false;
  const Compiled* c = GetCompiled();
  if (c->re == nullptr) return false;
  try {
    return c->re->Match(candidate, 0, candidate.size(), RE2::ANCHOR_BOTH, nullptr, 0);
  } catch (...) {  // std::bad_alloc from the matcher's state cache
    return false;
  }
}

// ---------------------------------------------------------------- version

ExpressionVersion::ExpressionVersion(const Version& reference, unsigned long fields)
    : ExpressionBase(Type::Version), m_reference(reference), m_fields(fields) {}
ExpressionVersion::ExpressionVersion(const std::string& op, const Version& reference, unsigned long fields)
    : ExpressionBase(Type::Version, op), m_reference(reference), m_fields(fields) {}
ExpressionVersion::ExpressionVersion(const ExpressionOperator& op, const Version& reference,
                                     unsigned long fields)
    : ExpressionBase(Type::Version, op), m_reference(reference), m_fields(fields) {}

bool ExpressionVersion::Eval(const Version& candidate) const {
  switch (GetOperator().GetGroup()) {
    case Op::CompareGroup: return EvalCompare(candidate);
    case Op::SubstringGroup: return EvalSubstring(candidate);
    default: return false;
  }
}

bool ExpressionVersion::EvalCompare(const Version& candidate) const {
  return ApplyCompare(candidate.Compare(m_reference, m_fields));
}

bool ExpressionVersion::EvalSubstring(const Version& candidate) const {
  std::string c, r;
  candidate.Encode(c, 0);
  m_reference.Encode(r, 0);
  return ExpressionBase::EvalSubstring(c, r, true);
}

// ---------------------------------------------------------------- manager

const Number ExpressionManager::scNumber(0ULL);
const std::string ExpressionManager::scString;
const Version ExpressionManager::scVersion;

ExpressionManager::ExpressionManager(const std::string& op, const std::string& reference, bool cs)
    : m_expr(new ExpressionString(op, reference, cs)) {}
ExpressionManager::ExpressionManager(const ExpressionOperator& op, const std::string& reference, bool cs)
    : m_expr(new ExpressionString(op, reference, cs)) {}
ExpressionManager::ExpressionManager(const std::string& op, const Version& reference, unsigned long fields)
    : m_expr(new ExpressionVersion(op, reference, fields)) {}
ExpressionManager::ExpressionManager(const ExpressionOperator& op, const Version& reference,
                                     unsigned long fields)
    : m_expr(new ExpressionVersion(op, reference, fields)) {}
ExpressionManager::ExpressionManager(const std::string& op, const Number& reference)
    : m_expr(new ExpressionNumber(op, reference)) {}
ExpressionManager::ExpressionManager(const ExpressionOperator& op, const Number& reference)
    : m_expr(new ExpressionNumber(op, reference)) {}

ExpressionNumber* ExpressionManager::AsNumber() const {
  return (m_expr && m_expr->GetType() == ExpressionBase::Type::Number)
             ? static_cast<ExpressionNumber*>(m_expr.get())
             : nullptr;
}
ExpressionString* ExpressionManager::AsString() const {
  return (m_expr && m_expr->GetType() == ExpressionBase::Type::String)
             ? static_cast<ExpressionString*>(m_expr.get())
             : nullptr;
}
ExpressionVersion* ExpressionManager::AsVersion() const {
  return (m_expr && m_expr->GetType() == ExpressionBase::Type::Version)
             ? static_cast<ExpressionVersion*>(m_expr.get())
             : nullptr;
}

bool ExpressionManager::Eval(const std::string& candidate) const {
  if (const ExpressionString* s = AsString()) return s->Eval(candidate);
  if (const ExpressionVersion* v = AsVersion()) return v->Eval(Version(candidate));
  if (const ExpressionNumber* n = AsNumber()) return n->Eval(Number(candidate));
  return false;
}

bool ExpressionManager::Eval(const Version& candidate) const {
  const ExpressionVersion* v = AsVersion();
  return v != nullptr && v->Eval(candidate);
}

bool ExpressionManager::Eval(const Number& candidate) const {
  const ExpressionNumber* n = AsNumber();
  return n != nullptr && n->Eval(candidate);
}

void ExpressionManager::SetNumber(const Number& n) {
  if (auto* e = AsNumber()) e->SetNumber(n);
}
void ExpressionManager::SetString(const std::string& s) {
  if (auto* e = AsString()) e->SetString(s);
}
void ExpressionManager::SetCaseSensitive(bool cs) {
  if (auto* e = AsString()) e->SetCaseSensitive(cs);
}
void ExpressionManager::SetVersion(const Version& v) {
  if (auto* e = AsVersion()) e->SetVersion(v);
}
void ExpressionManager::SetFields(unsigned long f) {
  if (auto* e = AsVersion()) e->SetFields(f);
}

const Number& ExpressionManager::GetNumber() const {
  const ExpressionNumber* e = AsNumber();
  return e ? e->GetNumber() : scNumber;
}
const std::string& ExpressionManager::GetString() const {
  const ExpressionString* e = AsString();
  return e ? e->GetString() : scString;
}
bool ExpressionManager::GetCaseSensitive() const {
  const ExpressionString* e = AsString();
  return e ? e->GetCaseSensitive() : false;
}
const Version& ExpressionManager::GetVersion() const {
  const ExpressionVersion* e = AsVersion();
  return e ? e->GetVersion() : scVersion;
}
unsigned long ExpressionManager::GetFields() const {
  const ExpressionVersion* e = AsVersion();
  return e ? e->GetFields() : 4;
}

}  // namespace Repository
