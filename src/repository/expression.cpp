#include "repository/expression.h"

#include <pthread.h>

#include <cstring>
#include <regex>
#include <vector>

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

// Runs `job` on a helper thread with a large stack and waits for it. The
// regular-expression engine follows a pattern's empty transitions by
// recursion, so a pattern that expands into many states needs far more stack
// than a background task may have. Returns false when no thread can be made.
constexpr size_t kRegexStackSize = size_t(64) << 20;

struct RegexJob {
  const std::regex* re;
  const std::string* subject;
  bool result;
};

void* RunRegexJob(void* arg) {
  RegexJob* job = static_cast<RegexJob*>(arg);
  try {
    job->result = std::regex_match(*job->subject, *job->re);
  } catch (...) {
    job->result = false;
  }
  return nullptr;
}

bool MatchOnLargeStack(const std::regex& re, const std::string& subject) {
  RegexJob job{&re, &subject, false};
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  pthread_t thread;
  bool started = pthread_attr_setstacksize(&attr, kRegexStackSize) == 0 &&
                 pthread_create(&thread, &attr, RunRegexJob, &job) == 0;
  pthread_attr_destroy(&attr);
  if (!started) return false;
  pthread_join(thread, nullptr);
  return job.result;
}

// An upper estimate of the automaton a pattern compiles to: every atom counts
// one, a group the sum of its contents plus one, and a counted repetition
// ({n}, {n,} or {n,m}) multiplies what it repeats by its largest count plus
// one, because the engine copies the repeated part that often. Matching time
// grows with this weight times the subject length. Saturates above `limit`.
size_t PatternWeight(const std::string& p, size_t limit) {
  auto add = [limit](size_t a, size_t b) { return a + b > limit ? limit + 1 : a + b; };
  auto mul = [limit](size_t a, size_t b) { return (b != 0 && a > limit / b) ? limit + 1 : a * b; };
  auto digits = [&p](size_t& j, size_t* value) {
    size_t start = j;
    size_t v = 0;
    while (j < p.size() && p[j] >= '0' && p[j] <= '9') {
      if (v < 1000000) v = v * 10 + static_cast<size_t>(p[j] - '0');
      ++j;
    }
    *value = v;
    return j > start;
  };
  std::vector<size_t> groups(1, 0);
  size_t i = 0;
  const size_t n = p.size();
  while (i < n) {
    size_t atom = 1;
    char c = p[i];
    if (c == '(') {
      groups.push_back(0);
      ++i;
      if (i < n && p[i] == '?') i += 2;  // (?: (?= (?!
      continue;
    }
    if (c == ')') {
      if (groups.size() > 1) {
        atom = add(groups.back(), 1);
        groups.pop_back();
      }
      ++i;
    } else if (c == '\\') {
      i += 2;
    } else if (c == '[') {
      ++i;
      if (i < n && p[i] == '^') ++i;
      while (i < n && p[i] != ']') i += (p[i] == '\\') ? 2 : 1;
      ++i;
    } else {
      ++i;
    }
    // Quantifiers after the atom, counted ones multiplying it.
    while (i < n) {
      if (p[i] == '*' || p[i] == '+' || p[i] == '?') {
        ++i;
        continue;
      }
      if (p[i] != '{') break;
      size_t j = i + 1, low = 0, high = 0;
      if (!digits(j, &low)) break;
      high = low;
      if (j < n && p[j] == ',') {
        ++j;
        if (!digits(j, &high)) high = low;
      }
      if (j >= n || p[j] != '}') break;
      atom = mul(atom, add(high, 1));
      i = j + 1;
    }
    groups.back() = add(groups.back(), atom);
  }
  size_t total = 0;
  for (size_t g : groups) total = add(total, g);
  return total;
}

// The number of capturing groups: each state of a match carries one record
// per group, so matching time grows with this count as well.
size_t CaptureGroups(const std::string& p) {
  size_t groups = 0;
  for (size_t i = 0; i < p.size(); ++i) {
    if (p[i] == '\\') {
      ++i;
    } else if (p[i] == '[') {
      ++i;
      if (i < p.size() && p[i] == '^') ++i;
      while (i < p.size() && p[i] != ']') i += (p[i] == '\\') ? 2 : 1;
    } else if (p[i] == '(' && (i + 1 >= p.size() || p[i + 1] != '?')) {
      ++groups;
    }
  }
  return groups;
}

// Whether a pattern is small enough to match quickly (see the bounds in the
// header).
bool PatternWithinBounds(const std::string& p) {
  if (p.size() > ExpressionString::kMaxPatternLength) return false;
  const size_t weight = PatternWeight(p, ExpressionString::kMaxPatternWeight);
  if (weight > ExpressionString::kMaxPatternWeight) return false;
  return weight * (CaptureGroups(p) + 1) <= ExpressionString::kMaxPatternCost;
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

struct ExpressionString::Compiled {
  bool ok = false;
  std::regex re;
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

const ExpressionString::Compiled* ExpressionString::GetCompiled() const {
  if (m_compiled) return m_compiled.get();
  auto c = std::make_shared<Compiled>();
  if (PatternWithinBounds(m_reference)) {
    try {
      // The linear-time (non-backtracking) engine: matching time grows with
      // pattern size times subject length, never exponentially. It refuses
      // back-references, which therefore count as a pattern that does not
      // compile. Whole-text matching gives the same answer as the
      // backtracking engine for every other pattern.
      c->re.assign(m_reference, std::regex_constants::ECMAScript | std::regex_constants::__polynomial);
      c->ok = true;
    } catch (...) {
      c->ok = false;
    }
  }
  m_compiled = std::move(c);
  return m_compiled.get();
}

bool ExpressionString::isValid() const {
  if (!ExpressionBase::isValid() || m_reference.empty()) return false;
  if (GetOperator().GetOperator() == Op::Regex) return GetCompiled()->ok;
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
  if (!c->ok) return false;
  return MatchOnLargeStack(c->re, candidate);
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
