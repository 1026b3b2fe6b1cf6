// The JSON text writer (values, names, open containers, pretty layout) and
// JsonValue2Writer, which walks a parsed value through it.
#include "platform/json/json_writer.h"

#include <cmath>
#include <cstring>
#include <ios>

namespace tavrinjson {

template <typename Char>
writer<Char>::writer() : stream(result), pretty(true) {
  // Seventeen significant digits let any double be read back exactly, at the price of longer text:
  // 0.1 is written as 0.10000000000000001.
  stream.precision(17);
  stream.fill('0');
}

template <typename Char>
void writer<Char>::Put(const Char* p, size_t n) {
  // str() fetches the text only when this flag is set. The number overloads write to the stream
  // directly, so they set it themselves.
  stream.written = true;
  stream.write(p, static_cast<std::streamsize>(n));
}

template <typename Char>
void writer<Char>::Separator() {
  if (!stack.empty() && (stack.back() & kHasElement)) Put(",", 1);
}

// Records that the innermost container has an element, so the next Separator puts a comma. It runs
// after the value; marking earlier would give a first element a leading comma.
template <typename Char>
void writer<Char>::Mark() {
  if (!stack.empty()) stack.back() = static_cast<char>(stack.back() | kHasElement);
}

template <typename Char>
writer<Char>& writer<Char>::write(const Char* name, bool v) {
  Separator();
  writeName(name);
  if (v)
    Put("true", 4);
  else
    Put("false", 5);
  Mark();
  return *this;
}

template <typename Char>
writer<Char>& writer<Char>::write(const Char* name, long long v) {
  Separator();
  writeName(name);
  stream.written = true;
  stream << v;
  Mark();
  return *this;
}

template <typename Char>
writer<Char>& writer<Char>::write(const Char* name, double v) {
  Separator();
  writeName(name);
  if (std::isfinite(v)) {
    stream.written = true;
    stream << v;
  } else {
    // JSON has no form for infinities and NaN.
    Put("null", 4);
  }
  Mark();
  return *this;
}

template <typename Char>
writer<Char>& writer<Char>::write(const Char* name, const strwrap<Char>& v) {
  Separator();
  writeName(name);
  writeValue(v.text, v.length);
  Mark();
  return *this;
}

// Takes four-character words such as "null". The word is quoted like any string unless the
// container carries kRawValue.
template <typename Char>
writer<Char>& writer<Char>::write(const Char* name, const Char (&word)[5]) {
  Separator();
  writeName(name);
  writeValue(word);
  Mark();
  return *this;
}

// Writes the brace but opens nothing: the caller must push(kObject) next. The mark has to land on
// the parent first; pushed earlier, the new map would look non-empty and start with a comma.
template <typename Char>
writer<Char>& writer<Char>::write(const Char* name, MapBeginT) {
  Separator();
  writeName(name);
  Put("{", 1);
  Mark();
  return *this;
}

template <typename Char>
writer<Char>& writer<Char>::write(const Char* name, ArrayBeginT) {
  Separator();
  writeName(name);
  Put("[", 1);
  Mark();
  return *this;
}

template <typename Char>
void writer<Char>::writeName(const Char* name) {
  // Names count only inside an object; at top level and in arrays they are ignored.
  if (stack.empty() || (stack.back() & kKindMask) != kObject) return;
  if (pretty) {
    Put("\n", 1);
    Put(indent.data(), indent.size());
  }
  // Keeps the name quoted while kRawValue is set for the value, so a null member comes out as
  // "a":null.
  stack.back() = static_cast<char>(stack.back() | kInName);
  writeValue(name ? name : "");
  stack.back() = static_cast<char>(stack.back() & ~kInName);
  Put(":", 1);
}

template <typename Char>
void writer<Char>::writeValue(const Char* text, size_t length) {
  if (text == nullptr) text = "";
  if (!stack.empty() && (stack.back() & kRawValue) && !(stack.back() & kInName)) {
    Put(text, strlen(text));
    return;
  }
  size_t n = length == static_cast<size_t>(-1) ? strlen(text) : length;
  Put("\"", 1);
  // run marks the first character not yet written, so plain stretches go out in one piece. For
  // a"b, the quote at 1 flushes a, writes the escape and sets run to 2; the final flush writes b.
  size_t run = 0;
  for (size_t i = 0; i < n; ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    const char* esc = nullptr;
    switch (c) {
      case '"': esc = "\\\""; break;
      case '\\': esc = "\\\\"; break;
      case 0x08: esc = "\\b"; break;
      case 0x09: esc = "\\t"; break;
      case 0x0A: esc = "\\n"; break;
      case 0x0C: esc = "\\f"; break;
      case 0x0D: esc = "\\r"; break;
      default:
        if (c >= 0x20) continue;
    }
    if (i > run) Put(text + run, i - run);
    run = i + 1;
    if (esc != nullptr) {
      Put(esc, 2);
    } else {
      static const char hex[] = "0123456789abcdef";
      char u[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 15]};
      Put(u, 6);
    }
  }
  if (n > run) Put(text + run, n - run);
  Put("\"", 1);
}

template <typename Char>
void writer<Char>::push(unsigned char kind) {
  stack.push_back(static_cast<char>(kind));
  indent.push_back(' ');
}

template <typename Char>
void writer<Char>::pop() {
  if (!stack.empty()) stack.pop_back();
  if (!indent.empty()) indent.pop_back();
}

template <typename Char>
void writer<Char>::end_map() {
  // Popping first shortens the indent, so the closing brace lines up with the parent's level.
  pop();
  if (pretty) {
    Put("\n", 1);
    Put(indent.data(), indent.size());
  }
  Put("}", 1);
}

template <typename Char>
void writer<Char>::end_array() {
  pop();
  Put("]", 1);
}

// Closes the container if exactly one is open; deeper nesting is left as it stands. Clearing the
// written flag lets a repeated call keep the earlier result, while an exception empties it and
// sets failed.
template <typename Char>
writer<Char>& writer<Char>::str() {
  try {
    if (stack.size() == 1) {
      if ((stack.back() & kKindMask) == kArray)
        end_array();
      else
        end_map();
    }
    if (stream.written) result = stream.str();
  } catch (...) {
    failed = true;
    result.clear();
  }
  stream.written = false;
  return *this;
}

namespace {

template <typename Char>
bool Walk(const value& v, writer<Char>& w, const Char* name) {
  typedef writer<Char> W;
  if (v.is_bool()) {
    w.write(name, v.get(false));
  } else if (v.is_int()) {
    w.write(name, v.get(0LL));
  } else if (v.is_float()) {
    w.write(name, v.get(0.0));
  } else if (v.is_string()) {
    string s = v.get<char>("");
    const char* text = s.u8str();
    // A wide text whose conversion fails (no memory) fails the walk rather
    // than being written as an empty text.
    if (text == nullptr) {
      w.failed = true;
      return false;
    }
    // A narrow text keeps its full length, NUL characters included.
    size_t n = v.wide() ? strlen(text) : s.length();
    // The length of a wide text counts wchar_t units, not UTF-8 bytes, hence the strlen above. The
    // text may belong to s, so it is written before s goes away.
    w.write(name, strwrap<Char>{text, n});
  } else if (v.is_null()) {
    if (w.empty()) {
      // A bare null with no container open (the raw flag lives on a container).
      w.push(W::kArray | W::kRawValue);
      w.write(name, "null");
      w.pop();
    } else {
      // The flag is lifted right after the write, or later strings in this container would lose
      // their quotes.
      w.stack.back() = static_cast<char>(w.stack.back() | W::kRawValue);
      w.write(name, "null");
      w.stack.back() = static_cast<char>(w.stack.back() & ~W::kRawValue);
    }
  } else if (v.is_array()) {
    w.write(name, typename W::ArrayBeginT());
    w.push(W::kArray);
    // The result for each element is dropped: an undefined one writes nothing, not even a comma,
    // and the walk goes on. Conversion failures still reach the caller through w.failed.
    for (iterator it = v.begin(); it; ++it) Walk(*it, w, static_cast<const Char*>(nullptr));
    w.end_array();
  } else if (v.is_object()) {
    w.write(name, typename W::MapBeginT());
    w.push(W::kObject);
    for (iterator it = v.begin(); it; ++it) {
      string k = it.key();
      const char* key = k.u8str();
      if (key == nullptr) {
        w.failed = true;
        return false;
      }
      Walk(*it, w, key);
    }
    w.end_map();
  } else {
    return false;
  }
  return true;
}

}  // namespace

template <typename Char>
bool JsonValue2Writer(const value& v, writer<Char>& w, const Char* name) {
  try {
    bool ok = Walk(v, w, name);
    // Single writes are not checked, so a stream error is picked up here once. failed is not
    // reset, so a writer that failed before reports false again.
    if (!w.stream) w.failed = true;
    return ok && !w.failed;
  } catch (...) {
    w.failed = true;
    return false;
  }
}

// The bodies pass narrow literals and call strlen, so they fit char only.
template class writer<char>;
template bool JsonValue2Writer<char>(const value&, writer<char>&, const char*);

}  // namespace tavrinjson
