// JSON text from a parsed value: a text writer with a stack of open
// containers, and JsonValue2Writer, which walks a value and drives it.
//
// Layout: array elements follow each other without spaces ([1,2]); with the
// pretty flag every object member starts on a new line after one space per
// open container, and an object's closing brace stands on its own line.
#pragma once

#include <cstddef>
#include <sstream>
#include <string>

#include "platform/json/json.h"

namespace tavrinjson {

namespace writerimpl {

// The output stream; `written` is set before every piece of output.
template <typename Char>
class StreamEx1T : public std::basic_ostringstream<Char> {
 public:
  explicit StreamEx1T(std::basic_string<Char>& initial) : std::basic_ostringstream<Char>(initial) {}
  bool written = false;
};

template <typename Char>
class StreamEx2T : public StreamEx1T<Char> {
 public:
  using StreamEx1T<Char>::StreamEx1T;
};

}  // namespace writerimpl

// A text with its length.
template <typename Char>
struct strwrap {
  const Char* text;
  size_t length;
};

template <typename Char>
class writer {
 public:
  struct MapBeginT {};
  struct ArrayBeginT {};

  // Bits of a container's stack byte.
  enum : unsigned char {
    kObject = 1,
    kArray = 2,
    kKindMask = 0x0F,
    kHasElement = 0x10,
    kRawValue = 0x20,
    kInName = 0x40,
  };

  writer();

  // Writes a comma when needed, the name when the innermost container is an
  // object, then the value.
  writer& write(const Char* name, bool v);
  writer& write(const Char* name, long long v);
  writer& write(const Char* name, double v);
  writer& write(const Char* name, const strwrap<Char>& v);
  writer& write(const Char* name, const Char (&word)[5]);
  writer& write(const Char* name, MapBeginT);
  writer& write(const Char* name, ArrayBeginT);

  void writeName(const Char* name);
  // Writes text quoted and escaped (length (size_t)-1: up to its NUL), or
  // unchanged when the innermost container asks for a raw value.
  void writeValue(const Char* text, size_t length = static_cast<size_t>(-1));
  // Closes the innermost object.
  void end_map();
  // Finishes the text into `result`.
  writer& str();

  // Container stack, used by JsonValue2Writer.
  void push(unsigned char kind);
  void pop();
  void end_array();
  bool empty() const { return stack.empty(); }

  // Set when memory ran out; the text is then incomplete.
  bool failed = false;

  std::basic_string<Char> result;
  writerimpl::StreamEx2T<Char> stream;
  std::string stack;
  std::string indent;
  bool pretty;

 private:
  void Separator();
  void Mark();
  void Put(const Char* p, size_t n);
};

// Writes value as the member `name` of the innermost open object, or as a
// plain value when name is null. False, with nothing written, for an
// undefined value; false also when memory runs out (the text is then
// incomplete). Never throws.
template <typename Char>
bool JsonValue2Writer(const value& v, writer<Char>& w, const Char* name);

}  // namespace tavrinjson
