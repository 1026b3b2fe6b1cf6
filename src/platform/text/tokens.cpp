// Tokenizers, replacing, number parsing and macro expansion.
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "platform/text/tutils.h"
#include "text/text_len.h"

namespace {

using qir::detail::Len;

// Splits, replaces and expands narrow and wide text through shared templates, and parses integers.
// The tokenizers write terminators into the caller's text and hand out pointers into it, so that
// text must be writable and outlive the tokens. ReplaceStr and ExpandMacro edit in place through
// Find and Splice, which keep the text terminated within its size, while ExpandMacroEx builds its
// result in a string of its own and copies it out only if it fits. Nothing is remembered between
// calls; Tok keeps its place in the caller's cursor.
template <typename C>
bool IsDelim(C c, const C* delims) {
  for (const C* d = delims; *d; ++d)
    if (*d == c) return true;
  return false;
}

// Skips leading delimiters, so a run of them gives no empty tokens: "a,,b" split at ',' yields "a"
// and "b". Pass text on the first call and null afterwards, with the same cursor.
template <typename C>
C* Tok(C* text, const C* delims, C** cursor) {
  if (delims == nullptr || cursor == nullptr) return nullptr;
  C* p = text ? text : *cursor;
  if (p == nullptr) return nullptr;
  while (*p && IsDelim(*p, delims)) ++p;
  // The cursor stays on the terminator, so further calls with a null text return null again.
  if (*p == 0) {
    *cursor = p;
    return nullptr;
  }
  C* token = p;
  while (*p && !IsDelim(*p, delims)) ++p;
  if (*p) {
    *p = 0;
    *cursor = p + 1;
  } else {
    *cursor = p;
  }
  return token;
}

template <typename C>
void ReplaceChr(C* text, C from, C to) {
  if (text == nullptr) return;
  // A "to" of 0 works as well: the step to the next character comes before the terminator test, so
  // "a,b,c" with ',' replaced by 0 becomes three strings in a row.
  for (; *text; ++text)
    if (*text == from) *text = to;
}

// The first needle (nl characters, none of them 0) in hay; the comparison
// stops at hay's terminator, so it never reads past the text.
template <typename C>
const C* Find(const C* hay, const C* needle, size_t nl) {
  for (; *hay; ++hay) {
    size_t k = 0;
    while (k < nl && hay[k] == needle[k]) ++k;
    if (k == nl) return hay;
  }
  return nullptr;
}

// Replaces at pos the nl characters by the vl characters of value, in place
// within size characters (len is the current length). Cuts the value to the
// room left when it does not fit; returns the characters of value inserted.
template <typename C>
size_t Splice(C* text, uint64_t size, size_t& len, size_t pos, size_t nl, const C* value, size_t vl) {
  // Needs len < size and a match inside the text, or these subtractions wrap. With len 5, size 8,
  // nl 1 and vl 5, room is 7 - 4 = 3, so three characters go in and len becomes 7.
  size_t tail = len - pos - nl;
  size_t room = static_cast<size_t>(size - 1) - (len - nl);  // characters left for the value
  size_t put = vl < room ? vl : room;
  // The tail moves first, since the value may be written over its old place; tail + 1 takes the
  // terminator along.
  memmove(text + pos + put, text + pos + nl, (tail + 1) * sizeof(C));
  memcpy(text + pos, value, put * sizeof(C));
  len = len - nl + put;
  return put;
}

// Returns the number of replacements. 0 also stands for bad arguments, an empty from and a result
// that would not fit; in the last case the replacements made before it stay in the text.
template <typename C>
int ReplaceStr(C* text, uint64_t size, const C* from, const C* to) {
  if (text == nullptr || from == nullptr || to == nullptr || size == 0) return 0;
  size_t fl = Len(from), tl = Len(to);
  if (fl == 0) return 0;
  size_t len = 0;
  while (len < size && text[len]) ++len;
  if (len >= size) return 0;  // not terminated within its size
  int count = 0;
  size_t pos = 0;
  for (;;) {
    const C* hit = Find(text + pos, from, fl);
    if (hit == nullptr) return count;
    size_t at = static_cast<size_t>(hit - text);
    // Tested before Splice, which would cut the replacement short instead of refusing it.
    if (len - fl + tl > size - 1) return 0;
    Splice(text, size, len, at, fl, to, tl);
    ++count;
    // The search goes on behind the inserted text, so replacing "a" by "aa" comes to an end.
    pos = at + tl;
  }
}

// Macro definitions "NAME=value|...": calls fn(name, value) for each one with
// a name, both cut to 255 characters.
template <typename C, typename Fn>
void ForEachDefinition(const C* defs, Fn fn) {
  const C* p = defs;
  while (*p) {
    const C* end = p;
    while (*end && *end != C('|')) ++end;
    const C* eq = p;
    while (eq < end && *eq != C('=')) ++eq;
    // Entries without '=' or with an empty name are skipped, which also gives Find the non-empty
    // needle it needs. Only the first '=' divides: "B=x=y" has the value "x=y".
    if (eq < end && eq > p) {
      std::basic_string<C> name(p, static_cast<size_t>(eq - p) < 255 ? eq - p : 255);
      std::basic_string<C> value(eq + 1, static_cast<size_t>(end - eq - 1) < 255 ? end - eq - 1 : 255);
      fn(name, value);
    }
    p = *end ? end + 1 : end;
  }
}

// Applies the definitions one after another over the whole text, so a later one also sees what
// earlier ones put in: "A=B|B=C" turns "A" into "B" and then into "C". A value that had to be cut
// makes the result false, but expansion goes on.
template <typename C>
bool ExpandMacro(C* text, uint64_t size, const C* defs) {
  if (defs == nullptr) return false;
  if (text == nullptr || size == 0) return defs[0] == 0;
  size_t len = 0;
  while (len < size && text[len]) ++len;
  if (len >= size) return false;
  bool ok = true;
  ForEachDefinition(defs, [&](const std::basic_string<C>& name, const std::basic_string<C>& value) {
    size_t pos = 0;
    for (;;) {
      const C* hit = Find(text + pos, name.c_str(), name.size());
      if (hit == nullptr) return;
      size_t at = static_cast<size_t>(hit - text);
      size_t put = Splice(text, size, len, at, name.size(), value.c_str(), value.size());
      if (put < value.size()) ok = false;
      pos = at + put;
    }
  });
  return ok;
}

// The value the definitions give for the whole token ("${NAME}"): entries
// "token=value" separated by '|'; empty when there is none.
template <typename C>
std::basic_string<C> LookupToken(const C* defs, const std::basic_string<C>& token) {
  if (defs == nullptr || token.empty()) return {};
  const C* p = defs;
  while (*p) {
    const C* end = p;
    while (*end && *end != C('|')) ++end;
    size_t entry = static_cast<size_t>(end - p);
    // The length test comes first and keeps both memcmp and the look at '=' inside the entry. The
    // first entry that matches wins.
    if (entry > token.size() && memcmp(p, token.data(), token.size() * sizeof(C)) == 0 &&
        p[token.size()] == C('='))
      return std::basic_string<C>(p + token.size() + 1, end);
    p = *end ? end + 1 : end;
  }
  return {};
}

// *size is the room in out in characters, terminator included. If out is null or too small, *size
// is set to what is needed, so a caller can ask first and then allocate: "Hi ${N}!" with
// "${N}=Bob" gives "Hi Bob!" and needs 8. A token without a definition expands to nothing.
template <typename C>
bool ExpandMacroEx(C* out, const C* templ, const C* defs, uint64_t* size) {
  if (size == nullptr) return false;
  std::basic_string<C> result;
  if (templ) {
    for (const C* p = templ; *p;) {
      if (p[0] == C('$') && p[1] == C('{')) {
        const C* close = p + 2;
        while (*close && *close != C('}')) ++close;
        if (*close == C('}')) {
          size_t tl = static_cast<size_t>(close - p) + 1;
          std::basic_string<C> token(p, tl < 255 ? tl : 255);
          result += LookupToken(defs, token);
          p = close + 1;
          continue;
        }
        result.append(p);  // no closing '}': the rest is copied unchanged
        break;
      }
      result += *p++;
    }
  }
  if (result.size() + 1 > *size || out == nullptr) {
    if (out && *size) out[0] = 0;
    *size = result.size() + 1;
    return false;
  }
  memcpy(out, result.c_str(), (result.size() + 1) * sizeof(C));
  return true;
}

}  // namespace

char* strtok_m(char* text, const char* delimiters, char** cursor) { return Tok(text, delimiters, cursor); }
wchar_t* wcstok_m(wchar_t* text, const wchar_t* delimiters, wchar_t** cursor) {
  return Tok(text, delimiters, cursor);
}

void strreplacechr(char* text, char from, char to) { ReplaceChr(text, from, to); }
void wcsreplacechr(wchar_t* text, wchar_t from, wchar_t to) { ReplaceChr(text, from, to); }

int strreplacestr(char* text, uint64_t size, const char* from, const char* to) {
  return ReplaceStr(text, size, from, to);
}
int wcsreplacestr(wchar_t* text, uint64_t size, const wchar_t* from, const wchar_t* to) {
  return ReplaceStr(text, size, from, to);
}

// Cuts text into at most count tokens, stores each through the next char** argument and returns
// how many it found. Slots beyond that number keep their old values. A null slot drops its token
// but still counts it.
int ParseSubstringsV(char* text, const char* separators, int count, va_list args) {
  if (text == nullptr) return 0;
  const char* seps = separators ? separators : ";, ";
  int stored = 0;
  char* p = text;
  while (stored < count) {
    while (*p == ' ') ++p;
    if (*p == 0) break;
    char** slot = va_arg(args, char**);
    char* token;
    if (*p == '"') {
      token = ++p;
      while (*p && *p != '"') ++p;
      if (*p) {
        *p++ = 0;          // the closing quote
        if (*p) *p++ = 0;  // and the separator behind it
      }
    } else {
      // Here a separator right after another gives an empty token: "a,,b" yields "a", "" and "b".
      // The scan tests *p before strchr, because strchr finds the terminator of seps when asked
      // for 0.
      token = p;
      while (*p && !strchr(seps, *p)) ++p;
      if (*p) *p++ = 0;
    }
    if (slot) *slot = token;
    ++stored;
  }
  return stored;
}

int ParseSubstrings(char* text, const char* separators, int count, ...) {
  va_list args;
  va_start(args, count);
  int r = ParseSubstringsV(text, separators, count, args);
  va_end(args);
  return r;
}

// Returns 0 on success and 1 on failure. The whole text must be used up, so "12x" fails; base 0
// lets the prefix decide, as in strtoll. A null out only checks the text.
int _tcsintparse_base(const char* text, int* out, int base) {
  if (text == nullptr || text[0] == 0) return 1;
  if (base != 0 && (base < 2 || base > 36)) return 1;
  char* end = nullptr;
  errno = 0;
  long long v = strtoll(text, &end, base);
  if (end == text || *end != 0) return 1;
  // Keeps the low 32 bits, so "FFFFFFFF" in base 16 gives -1 and not an error.
  if (out) *out = static_cast<int>(static_cast<unsigned long long>(v) & 0xFFFFFFFFu);
  return 0;
}

bool ExpandMacroA(char* text, uint64_t size, const char* definitions) {
  return ExpandMacro(text, size, definitions);
}
bool ExpandMacroW(wchar_t* text, uint64_t size, const wchar_t* definitions) {
  return ExpandMacro(text, size, definitions);
}
bool ExpandMacroExA(char* out, const char* templ, const char* definitions, uint64_t* size) {
  return ExpandMacroEx(out, templ, definitions, size);
}
bool ExpandMacroExW(wchar_t* out, const wchar_t* templ, const wchar_t* definitions, uint64_t* size) {
  return ExpandMacroEx(out, templ, definitions, size);
}
