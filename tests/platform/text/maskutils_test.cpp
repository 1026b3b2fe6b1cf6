// Name masks: the table of cases, lengths, several masks, against regular expressions.
#include "platform/text/maskutils.h"

#include <gtest/gtest.h>

#include <random>
#include <regex>
#include <string>

namespace {

TEST(Masks, Table) {
  // One name and mask with the result expected when letter case is ignored and when it counts.
  struct Case {
    const char* name;
    const char* mask;
    bool icase, sensitive;
  };
  const Case cases[] = {
      {"manifest.json", "*.json", true, true},
      {"MANIFEST.JSON", "*.json", true, false},
      {"abc", "a?c", true, true},
      {"ac", "a?c", false, false},
      {"x", "*", true, true},
      {"data/x/y", "data/*", true, true},
      {"xaxb", "*a*b", true, true},
      {"xaxbx", "*a*b", false, false},
      {"", "*", false, false},
      {"", "", false, false},
      {"a", "", false, false},
      {"ab", "ab**", true, true},
      {"ab", "a", false, false},
      {"a", "ab", false, false},
      {"abc", "*?", true, true},
      {"aXbXc", "a*b*c", true, true},
      {"mississippi", "m*iss*ppi", true, true},
      {"mississippi", "m*iss*ipi", false, false},
      {"a\xc3\xa9", "A\xc3\x89", false, false},  // bytes above 0x7F compare exactly
      {"a\xc3\xa9", "A\xc3\xa9", true, false},
  };
  for (const Case& c : cases) {
    // A length of -1 means the name runs to its terminator. An empty name or mask matches nothing,
    // not even "*" against an empty name.
    EXPECT_EQ(TestFileMaskICaseA(c.name, static_cast<uint64_t>(-1), c.mask), c.icase)
        << c.name << " ~ " << c.mask;
    EXPECT_EQ(TestFileMaskA(c.name, c.mask), c.sensitive) << c.name << " ~ " << c.mask;
  }
  EXPECT_FALSE(TestFileMaskA(nullptr, "*"));
  EXPECT_FALSE(TestFileMaskA("a", nullptr));
}

TEST(Masks, LengthEndsTheName) {
  const char name[] = "manifest.json.bak";
  // The first 13 characters are "manifest.json"; with 12 the name ends in ".jso" and the mask
  // fails.
  EXPECT_TRUE(TestFileMaskICaseA(name, 13, "*.json"));
  EXPECT_FALSE(TestFileMaskICaseA(name, 12, "*.json"));
  EXPECT_FALSE(TestFileMaskICaseA(name, 0, "*"));
  // The length is only an upper limit: the terminator ends the name earlier.
  EXPECT_TRUE(TestFileMaskA("ab", 100, "ab"));
  EXPECT_TRUE(TestFileMaskICaseW(L"Caf\u00c9.TXT", static_cast<uint64_t>(-1), L"caf?.txt"));
  EXPECT_TRUE(TestFileMaskICaseW(L"ABC", 2, L"ab"));
}

TEST(Masks, MultiMask) {
  EXPECT_TRUE(TestFileMultiMaskA("a.pkg", "*.txt;*.pkg", ';'));
  EXPECT_FALSE(TestFileMultiMaskA("a.PKG", "*.txt;*.pkg", ';'));
  // The empty mask between the two separators matches nothing, but it does not end the list: the
  // next check matches through the mask after it.
  EXPECT_FALSE(TestFileMultiMaskA("a.pkg", "*.txt;;b*", ';'));
  EXPECT_TRUE(TestFileMultiMaskA("b", "*.txt;;b*", ';'));
  std::string long_name(2000, 'a');
  // Cut to 1024 characters, the name still matches a mask of 1024 'a's.
  EXPECT_TRUE(TestFileMultiMaskA(long_name.c_str(), std::string(1024, 'a').c_str(), ';'));
}

// The mask turned into an ECMAScript regular expression: an independent matcher.
std::regex ToRegex(const std::string& mask, bool icase) {
  std::string re;
  for (char c : mask) {
    // A dot in ECMAScript does not match line ends, so a class of all characters stands for both
    // wildcards.
    if (c == '*')
      re += "[\\s\\S]*";
    else if (c == '?')
      re += "[\\s\\S]";
    else if (isalnum(static_cast<unsigned char>(c)))
      re += c;
    else {
      // Other characters are written as hex escapes so that they lose any special meaning: '.'
      // becomes \x2e.
      re += "\\x";
      char hex[3];
      snprintf(hex, sizeof hex, "%02x", static_cast<unsigned char>(c));
      re += hex;
    }
  }
  auto flags = std::regex::ECMAScript;
  if (icase) flags |= std::regex::icase;
  return std::regex(re, flags);
}

TEST(Masks, AgreesWithRegularExpressions) {
  // The fixed seed repeats the same cases on each run.
  std::mt19937 rng(7);
  // The small alphabet, with both cases of two letters, makes chance matches frequent.
  const std::string name_chars = "aAbB./";
  const std::string mask_chars = "aAbB./*?";
  int matches = 0;
  for (int i = 0; i < 20000; ++i) {
    std::string name, mask;
    // Names have 0 to 8 characters and masks 0 to 6, so empty ones occur as well.
    for (size_t n = rng() % 9; n; --n) name += name_chars[rng() % name_chars.size()];
    for (size_t n = rng() % 7; n; --n) mask += mask_chars[rng() % mask_chars.size()];
    bool icase = rng() % 2;
    // Emptiness is tested separately because the expression made from "*" would accept an empty
    // name, which the mask functions refuse.
    bool expect = !name.empty() && !mask.empty() && std::regex_match(name, ToRegex(mask, icase));
    bool got = icase ? TestFileMaskICaseA(name.c_str(), static_cast<uint64_t>(-1), mask.c_str())
                     : TestFileMaskA(name.c_str(), mask.c_str());
    ASSERT_EQ(got, expect) << "name '" << name << "' mask '" << mask << "' icase " << icase;
    matches += got;
  }
  EXPECT_GT(matches, 500);  // the run covers matching cases, not only misses
}

}  // namespace
