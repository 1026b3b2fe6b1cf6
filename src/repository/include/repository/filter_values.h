// Value types that the update filters compare: a tagged number parsed from
// text, a four-part version and the comparison operator named by a token.
#pragma once

#include <cstdint>
#include <string>

namespace Repository {

class Number {
 public:
  enum Type : int32_t { Undefined = 0, Bool = 1, Int = 2, Uint64 = 3, Float = 4 };

  Number() = default;
  explicit Number(bool v) { Set(v); }
  explicit Number(int v) { Set(v); }
  explicit Number(unsigned long long v) { Set(v); }
  // uint64_t and size_t are unsigned long here: the same uint64 kind, so that
  // a package record's 64-bit fields convert without a cast.
  explicit Number(unsigned long v) { Set(v); }
  explicit Number(float v) { Set(v); }
  explicit Number(const std::string& text) { Set(text); }
  explicit Number(const char* text) { Set(text); }
  Number(const Number&) = default;

  void Set(bool v);
  void Set(int v);
  void Set(unsigned long long v);
  void Set(unsigned long v) { Set(static_cast<unsigned long long>(v)); }
  void Set(float v);
  void Set(const Number& other) { *this = other; }
  void Set(const std::string& text) { Set(text.c_str()); }
  // Parses the text up to its first NUL: "true"/"on"/"yes" and
  // "false"/"off"/"no" (any ASCII case), then an unsigned integer with
  // automatic base, then a float; anything else leaves the number undefined.
  // Independent of the process locale.
  void Set(const char* text);

  Number& operator=(bool v) {
    Set(v);
    return *this;
  }
  Number& operator=(int v) {
    Set(v);
    return *this;
  }
  Number& operator=(unsigned long long v) {
    Set(v);
    return *this;
  }
  Number& operator=(unsigned long v) {
    Set(v);
    return *this;
  }
  Number& operator=(float v) {
    Set(v);
    return *this;
  }
  Number& operator=(const Number&) = default;
  Number& operator=(const std::string& text) {
    Set(text);
    return *this;
  }
  Number& operator=(const char* text) {
    Set(text);
    return *this;
  }

  Type GetType() const { return m_type; }
  bool IsDefined() const { return m_type != Undefined; }

  // Replaces `out` with the text of the value (empty for undefined).
  void ToString(std::string& out) const;

  bool toBool() const;
  int toInt() const;
  unsigned long long toUint64() const;
  float toFloat() const;
  explicit operator bool() const { return toBool(); }
  operator int() const { return toInt(); }
  operator unsigned long long() const { return toUint64(); }
  operator float() const { return toFloat(); }

  // Numbers of different tags compare by tag alone; see the .cpp file for the
  // rules per tag.
  int Compare(const Number& other) const;
  int Compare(bool v) const;
  int Compare(int v) const;
  int Compare(unsigned long long v) const;
  int Compare(unsigned long v) const { return Compare(static_cast<unsigned long long>(v)); }
  int Compare(float v) const;

  bool operator==(const Number& o) const { return Compare(o) == 0; }
  bool operator!=(const Number& o) const { return Compare(o) != 0; }
  bool operator<(const Number& o) const { return Compare(o) < 0; }
  bool operator<=(const Number& o) const { return Compare(o) <= 0; }
  bool operator>(const Number& o) const { return Compare(o) > 0; }
  bool operator>=(const Number& o) const { return Compare(o) >= 0; }

 private:
  Type m_type = Undefined;
  union {
    bool b;
    int32_t i;
    unsigned long long u;
    float f;
  } m_value{};
};

class Version {
 public:
  Version() = default;
  Version(unsigned major, unsigned minor, unsigned build, unsigned lang) { Set(major, minor, build, lang); }
  explicit Version(const std::string& text, unsigned long fields = 4) { Set(text, fields); }
  explicit Version(const char* text, unsigned long fields = 4) { Set(text, fields); }
  // Copies the first `fields` fields and zeroes the others.
  Version(const Version& other, unsigned long fields);
  Version(const Version&) = default;

  void Set(unsigned major, unsigned minor, unsigned build, unsigned lang);
  // Parses "%d.%d.%d.%d"; `fields` is not used.
  void Set(const std::string& text, unsigned long fields = 4) { Decode(text, fields); }
  void Set(const char* text, unsigned long fields = 4) { Decode(text, fields); }
  // Copies the first `fields` fields, zeroes the rest; a count above 4 leaves
  // the value unchanged.
  void Set(const Version& other, unsigned long fields);

  Version& operator=(const Version&) = default;
  Version& operator=(const std::string& text) {
    Decode(text, 0);
    return *this;
  }
  Version& operator=(const char* text) {
    Decode(text, 0);
    return *this;
  }

  // Parses the text; true when at least `fields` fields were read.
  bool Decode(const std::string& text, unsigned long fields) { return Decode(text.c_str(), fields); }
  bool Decode(const char* text, unsigned long fields);
  // Count 0 writes the major and the further fields up to the last non-zero.
  void Encode(std::string& out, unsigned long fields) const;

  unsigned GetMajor() const { return m_f[0]; }
  unsigned GetMinor() const { return m_f[1]; }
  unsigned GetBuild() const { return m_f[2]; }
  unsigned GetLang() const { return m_f[3]; }
  void Clear() { m_f[0] = m_f[1] = m_f[2] = m_f[3] = 0; }
  bool IsDefined() const { return (m_f[0] | m_f[1] | m_f[2] | m_f[3]) != 0; }

  void Zero(unsigned long n);
  void RoundUp(unsigned long n);
  void RoundDown(unsigned long n);

  // Difference of the first differing field (32-bit two's complement) over
  // the first 1, 2 or 3 fields, or all four for 0 and 4 and above.
  int Compare(const Version& other, unsigned long fields) const;

  bool operator==(const Version& o) const { return Compare(o, 4) == 0; }
  bool operator!=(const Version& o) const { return Compare(o, 4) != 0; }
  bool operator<(const Version& o) const { return Compare(o, 4) < 0; }
  bool operator<=(const Version& o) const { return Compare(o, 4) <= 0; }
  bool operator>(const Version& o) const { return Compare(o, 4) > 0; }
  bool operator>=(const Version& o) const { return Compare(o, 4) >= 0; }

 private:
  uint32_t m_f[4] = {0, 0, 0, 0};
};

class ExpressionOperator {
 public:
  enum Operator : int32_t {
    None = 0,
    Equal = 1,         // "=="
    NotEqual = 2,      // "!="
    Less = 3,          // "<"
    LessEqual = 4,     // "<="
    Greater = 5,       // ">"
    GreaterEqual = 6,  // ">="
    Contains = 7,      // "%%"
    NotContains = 8,   // "!%"
    StartsWith = 9,    // "*s"
    EndsWith = 10,     // "s*"
    Regex = 11,        // "re"
  };
  enum Group : int32_t { NoGroup = 0, CompareGroup = 1, SubstringGroup = 2, RegexGroup = 3 };

  ExpressionOperator() = default;
  explicit ExpressionOperator(const std::string& text) { setOperator(text); }
  explicit ExpressionOperator(const char* text) { setOperator(text); }
  ExpressionOperator(Operator code) : m_op(code) {}
  ExpressionOperator(const ExpressionOperator&) = default;
  ExpressionOperator& operator=(const ExpressionOperator&) = default;

  // Exact, case-sensitive match of the whole text; no match gives None.
  void setOperator(const std::string& text) { setOperator(text.c_str()); }
  void setOperator(const char* text);
  void setOperator(Operator code) { m_op = code; }
  void setOperator(const ExpressionOperator& other) { m_op = other.m_op; }

  Operator GetOperator() const { return m_op; }
  int GetGroup() const;

 private:
  Operator m_op = None;
};

}  // namespace Repository
