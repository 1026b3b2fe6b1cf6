// Reader of string tables in the ".strings" format:
//
//   /* comment */  // comment
//   "key" = "value";
//   "key";                      (the value is the key)
//   unquoted_key = unquoted.value;
//
// Quoted texts take the escapes \n \t \r \a \b \f \v \" \' \\, \ooo (octal)
// and \Uhhhh / \uhhhh (a UTF-16 code unit; two make a surrogate pair). The file
// is UTF-16 (big or little endian) when it starts with that byte-order mark,
// else UTF-8 (an optional UTF-8 mark is skipped); a file without a mark that
// holds NUL bytes and reads as UTF-16 text is taken as such.
#pragma once

#include <map>
#include <string>

namespace macos {

typedef std::map<std::u16string, std::u16string> StringsTable;

constexpr const char kStringsOutOfMemory[] = "out of memory";

// Parses the bytes of a .strings file into table (later entries replace
// earlier ones). False with a message ("line N: ...") on malformed input, or
// kStringsOutOfMemory when memory ran out; table then holds nothing.
bool ParseStringsFile(const std::string& bytes, StringsTable* table, std::string* error);

// UTF-8 <-> UTF-16 (strict: no overlong forms, no encoded surrogates, no
// unpaired surrogates on the way back). False on invalid input.
bool DecodeUTF8(const std::string& in, std::u16string* out);
bool DecodeUTF8(const char* text, size_t n, std::u16string* out);
bool EncodeUTF8(const std::u16string& in, std::string* out);

}  // namespace macos
