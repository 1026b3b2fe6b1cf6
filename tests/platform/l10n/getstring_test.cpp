// Text lookups: bundles, caching, product name macros, plurals (against gettext), locales.
// ctest-property: LABELS tsan
#include "platform/l10n/getstring.h"

#include <gtest/gtest.h>
#include <string.h>

#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "macos/syslog.h"
#include "platform/qir_error.h"
#include "platform/qir_init.h"
#include "platform/l10n/qir_locale.h"
#include "testsupport/testsupport.h"

namespace {

// A bundle with English, German and Polish tables.
class GetstringTest : public ::testing::Test {
 protected:
  // Builds one .lproj folder per language under a single Resources folder. m_res has to be set
  // first, because Write and Lang derive their paths from it. No table is loaded here: each test
  // calls getstring_init itself with the folder it wants.
  void SetUp() override {
    m_res = m_dir.file("VornLiveInstaller_flat.bundle/Contents/Resources");
    testsupport::RunOrFail("mkdir -p " + m_res + "/en.lproj " + m_res + "/de.lproj " + m_res + "/pl.lproj " +
                           m_res + "/xx.lproj");
    Write("en", "\"IDUS_LANG\" = \"en\";");
    Write("de",
          "\"IDUS_LANG\" = \"de\";\n"
          "\"IDUS_MIVRA_ERROR_UPPER_INFO\" = \"Der Download ist fehlgeschlagen.\";\n"
          "\"IDUS_WELCOME\" = \"Willkommen bei ${ProductName} (${ProductNameShort})\";\n"
          "\"IDUS_ERROR_ENOENT\" = \"Datei oder Verzeichnis nicht gefunden\";\n"
          "\"IDUS_FILES\" = \"%lu Datei|%lu Dateien\";\n");
    Write("pl", "\"IDUS_LANG\" = \"pl\"; \"IDUS_FILES\" = \"%lu plik|%lu pliki|%lu plik\\u00f3w\";");
    // A language code without a locale record. UnknownTableLanguageStops needs a table that loads
    // but whose IDUS_LANG matches nothing.
    Write("xx", "\"IDUS_LANG\" = \"xx\";");
  }
  // Table, product names and plural rule are process-wide, so they are put back to no table, no
  // names and rule 1 (n != 1). Without this, the result of one test would depend on which test ran
  // before it in the same process.
  void TearDown() override {
    getstring_init("/nonexistent", nullptr, nullptr);
    ngetstring_init(1);
  }
  // Replaces the whole table of a language, so keys left out of the new text are gone. A failed
  // ASSERT leaves just this helper, not the calling test, which then goes on with the old file.
  void Write(const std::string& lang, const std::string& text) {
    ASSERT_TRUE(testsupport::WriteFile(m_res + "/" + lang + ".lproj/Localizable.strings", text));
  }
  // The folder of one language. Passing it to getstring_init picks that table directly, while
  // passing the bundle's root lets the preferred languages decide.
  std::string Lang(const char* lang) { return m_res + "/" + lang + ".lproj"; }

  testsupport::TempDir m_dir;
  std::string m_res;
};

TEST_F(GetstringTest, DefaultsBeforeAnyBundle) {
  // A fresh process has no bundle yet; a folder that does not exist neither.
  EXPECT_STREQ(getstring("IDUS_INSTALL_FINISH_BUTTON|Finish"), "Finish");
  // The lookup above runs without an init in this test. If other fixture tests ran earlier in the
  // process, their TearDown has left this same state, so the result does not depend on the order.
  getstring_init("/nonexistent", nullptr, nullptr);
  EXPECT_STREQ(getstring("IDUS_INSTALL_FINISH_BUTTON|Finish"), "Finish");
  EXPECT_STREQ(getstring("IDUS_EMPTY|"), "");
  // The first bar alone ends the key; later bars belong to the default text. ngetstring is what
  // reads them as separators between plural forms.
  EXPECT_STREQ(getstring("IDUS_BARS|a|b|c"), "a|b|c");
  EXPECT_STREQ(getstring("IDUS_W|Welcome to ${ProductName}"), "Welcome to PRODUCT");
  // Not UTF-8: the text behind the bar.
  EXPECT_STREQ(getstring("IDUS_BAD|Gr\xFC\xDF"), "Gr\xFC\xDF");
}

// Follows one literal through its life: found in the table, kept in the cache, kept even when the
// file changes, and looked up anew after the next getstring_init.
TEST_F(GetstringTest, ResolvesAgainstTheBundleAndCaches) {
  getstring_init(Lang("de").c_str(), nullptr, nullptr);
  const char* upper = getstring("IDUS_MIVRA_ERROR_UPPER_INFO|The download failed.");
  EXPECT_STREQ(upper, "Der Download ist fehlgeschlagen.");
  // EXPECT_EQ on two char pointers compares addresses, not text. It fails if the second lookup
  // builds a new string, even an equal one.
  EXPECT_EQ(getstring("IDUS_MIVRA_ERROR_UPPER_INFO|The download failed."), upper);  // the cached pointer
  // This key is not in the German table, so the text behind the bar is used.
  EXPECT_STREQ(getstring("IDUS_MIVRA_ERROR_BOTTOM_INFO|Some downloads have failed."),
               "Some downloads have failed.");
  EXPECT_STREQ(getstring("IDUS_NONE|"), "");
  // A different default text is a different literal, resolved on its own.
  EXPECT_STREQ(getstring("IDUS_MIVRA_ERROR_UPPER_INFO|Other"), "Der Download ist fehlgeschlagen.");

  // After getstring_init the texts are resolved again.
  Write("de", "\"IDUS_MIVRA_ERROR_UPPER_INFO\" = \"Neu\";");
  // The file already says "Neu", but the cached text still answers: a lookup does not go back to
  // the file once its literal is resolved.
  EXPECT_STREQ(getstring("IDUS_MIVRA_ERROR_UPPER_INFO|The download failed."),
               "Der Download ist fehlgeschlagen.");
  getstring_init(Lang("de").c_str(), nullptr, nullptr);
  EXPECT_STREQ(getstring("IDUS_MIVRA_ERROR_UPPER_INFO|The download failed."), "Neu");

  // The whole bundle: the language folder follows the preferred languages.
  macos::SetPreferredLanguages({"pl-PL"});
  getstring_init(m_dir.file("VornLiveInstaller_flat.bundle").c_str(), nullptr, nullptr);
  EXPECT_STREQ(getstring("IDUS_LANG|en"), "pl");
  // The preferred languages are process-wide too and TearDown does not touch them, so the test has
  // to reset them itself.
  macos::ResetPreferredLanguages();

  // The string-object form gives the cached string.
  Write("de", "\"IDUS_ERROR_ENOENT\" = \"Datei oder Verzeichnis nicht gefunden\";");
  getstring_init(Lang("de").c_str(), nullptr, nullptr);
  CFStringRef literal = CFSTR("IDUS_ERROR_ENOENT|No such file or directory");
  CFStringRef r = getstring(literal);
  EXPECT_EQ(macos::StringToUTF8(r), "Datei oder Verzeichnis nicht gefunden");
  EXPECT_EQ(getstring(literal), r);
}

// The NSString, CFString and C forms are checked against one cache, which is searched by the
// characters of the literal and not by the address of the object holding them.
TEST_F(GetstringTest, StringObjectFormSharesTheCache) {
  getstring_init(Lang("de").c_str(), nullptr, nullptr);
  NSString* literal = NSString::stringWithUTF8String("IDUS_MIVRA_ERROR_UPPER_INFO|The download failed.");
  NSString* other = NSString::stringWithUTF8String("IDUS_MIVRA_ERROR_UPPER_INFO|The download failed.");
  ASSERT_NE(literal, nullptr);
  ASSERT_NE(other, nullptr);
  NSString* r = getstring(literal);
  // A fatal check, since the literal is released below: if the lookup handed back its own
  // argument, the later reads of r would touch a released object.
  ASSERT_NE(r, literal);
  EXPECT_EQ(r->UTF8String(), "Der Download ist fehlgeschlagen.");
  // Equal literals in distinct objects give the one cached object, which is
  // also what the CoreFoundation form gives.
  EXPECT_EQ(getstring(other), r);
  EXPECT_EQ(macos::BridgeToCF(r), getstring(CFSTR("IDUS_MIVRA_ERROR_UPPER_INFO|The download failed.")));
  // The cache holds its own reference: the caller's string may go.
  literal->release();
  other->release();
  EXPECT_EQ(r->UTF8String(), "Der Download ist fehlgeschlagen.");

  NSString* missing = NSString::stringWithUTF8String("IDUS_W|Welcome to ${ProductName}");
  EXPECT_EQ(getstring(missing)->UTF8String(), "Welcome to PRODUCT");
  missing->release();
  // The cast selects the NSString overload; a bare nullptr would fit the other pointer overloads
  // just as well. A null literal gives null and does not abort.
  EXPECT_EQ(getstring(static_cast<NSString*>(nullptr)), nullptr);

  // After getstring_init the literal is resolved again.
  Write("de", "\"IDUS_MIVRA_ERROR_UPPER_INFO\" = \"Neu\";");
  getstring_init(Lang("de").c_str(), nullptr, nullptr);
  // The first object was released above, so a new one is made. It still names the same literal,
  // because its characters are equal.
  literal = NSString::stringWithUTF8String("IDUS_MIVRA_ERROR_UPPER_INFO|The download failed.");
  EXPECT_EQ(getstring(literal)->UTF8String(), "Neu");
  literal->release();
}

TEST_F(GetstringTest, CLiteralsNeverTakeTheRecordOfAnotherKey) {
  getstring_init(Lang("de").c_str(), nullptr, nullptr);
  // Both pointers are kept as the identity of their records. The loop at the end compares
  // addresses, so a record taken over by one of the odd keys would show even where the texts
  // agree.
  const char* x = getstring("IDUS_A|x");
  const char* empty = getstring("IDUS_A|");
  // Keys that read like those C literals up to a NUL, or hold texts without
  // a UTF-8 form, cached after them.
  const UniChar with_nul[] = {'I', 'D', 'U', 'S', '_', 'A', '|', 'x', 0, 'y'};
  // Seven plain units and one half of a surrogate pair, eight in all. It cannot be written as
  // UTF-8, so a cache comparing converted text could mistake it for "IDUS_A|" with nothing behind
  // the bar.
  const UniChar lone_surrogate[] = {'I', 'D', 'U', 'S', '_', 'A', '|', 0xD800};
  std::vector<CFStringRef> keys;
  for (CFIndex n : {9, 10})
    keys.push_back(CFStringCreateWithCharacters(nullptr, with_nul, n));  // "...x\0" and "...x\0y"
  keys.push_back(CFStringCreateWithCharacters(nullptr, lone_surrogate, 8));
  for (CFStringRef k : keys) ASSERT_NE(getstring(k), nullptr);
  // Two, four and three byte characters: U+00E9, U+1F600 and U+E000. The last two sort differently
  // by encoding: in UTF-8 bytes EE comes before F0, in UTF-16 units 0xD83D comes before 0xE000.
  EXPECT_STREQ(getstring("IDUS_A|\xC3\xA9"), "\xC3\xA9");
  EXPECT_STREQ(getstring("IDUS_A|\xF0\x9F\x98\x80"), "\xF0\x9F\x98\x80");
  EXPECT_STREQ(getstring("IDUS_A|\xEE\x80\x80"), "\xEE\x80\x80");
  // Each C literal still finds its own record.
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(getstring("IDUS_A|x"), x);
    EXPECT_EQ(getstring("IDUS_A|"), empty);
    // Starts with the cached "IDUS_A|x" but is one character longer, so a match on the prefix
    // would return "x". The first round adds its record and the second looks everything up with
    // that neighbour present.
    EXPECT_STREQ(getstring("IDUS_A|xy"), "xy");
  }
  // The strings come from a Create function, so this test owns them and releases them. The strings
  // returned by getstring are not released here.
  for (CFStringRef k : keys) CFRelease(k);
}

TEST_F(GetstringTest, ProductNameMacros) {
  // Static, so the names outlive the test body: TearDown replaces them after the body's locals are
  // gone, and until then getstring may still be holding these pointers.
  static const char name[] = "VORN Endpoint";
  static const char short_name[] = "VORN";
  getstring_init(Lang("de").c_str(), nullptr, nullptr);
  EXPECT_STREQ(getstring("IDUS_WELCOME|x"), "Willkommen bei PRODUCT (PRODUCT)");
  // The init is needed for more than the names: the expanded text of IDUS_WELCOME is already
  // cached with PRODUCT in it, and would be returned again.
  getstring_init(Lang("de").c_str(), name, short_name);
  EXPECT_STREQ(getstring("IDUS_WELCOME|x"), "Willkommen bei VORN Endpoint (VORN)");
  // ${ProductNameShort} begins with the same characters as ${ProductName}, so the closing brace
  // has to take part in the match. Macros standing side by side are replaced one by one.
  EXPECT_STREQ(getstring("IDUS_W2|${ProductNameShort}${ProductName}${ProductName}!"),
               "VORNVORN EndpointVORN Endpoint!");
  // Without its closing brace a macro is ordinary text and stays as written.
  EXPECT_STREQ(getstring("IDUS_W3|${ProductName"), "${ProductName");
  // A name that itself holds a macro is inserted once, not expanded forever.
  static const char recursive[] = "A ${ProductName} B";
  getstring_init(nullptr, recursive, nullptr);
  EXPECT_STREQ(getstring("IDUS_W4|[${ProductName}]"), "[A ${ProductName} B]");
}

// Eight threads resolve the same 200 literals at once, so the first lookups of a literal race.
// Each literal must end with one record, whichever thread creates it.
TEST_F(GetstringTest, ConcurrentLookupsShareOneRecordPerLiteral) {
  getstring_init(Lang("de").c_str(), nullptr, nullptr);
  std::vector<std::string> literals;
  for (int i = 0; i < 200; ++i)
    literals.push_back("IDUS_T" + std::to_string(i) + "|text " + std::to_string(i));
  // One result list per thread, sized before the threads start. Each thread appends to its own
  // list and merely reads literals, which leaves the lookup itself as the shared state under test.
  std::vector<std::vector<const char*>> seen(8);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (const auto& l : literals) seen[t].push_back(getstring(l.c_str()));
    });
  for (auto& th : threads) th.join();
  for (size_t i = 0; i < literals.size(); ++i) {
    // Thread 0 is checked by text, the other seven by address against it. Together this shows that
    // the text is right and that all threads got the same record.
    EXPECT_STREQ(seen[0][i], ("text " + std::to_string(i)).c_str());
    for (int t = 1; t < 8; ++t) EXPECT_EQ(seen[t][i], seen[0][i]);
  }
}

TEST(GetstringDeathTest, LiteralWithoutBarStops) {
  // The threadsafe style starts the test binary anew for the child instead of continuing from a
  // fork, which matters once earlier tests have run threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  tavrins_print_error_before = nullptr;
  // The brackets are escaped because EXPECT_DEATH matches a regular expression against the child's
  // standard error. The differing numbers tell which of the two checks stopped the process.
  EXPECT_DEATH(getstring("IDUS_NO_BAR"), "\\[ABORT: getstring : 78\\]");
  EXPECT_DEATH(getstring("IDUS_NO_BAR\xFF"), "\\[ABORT: getstring : 54\\]");  // not UTF-8 either
}

// The twelve rules as GNU gettext writes them, evaluated by python3.
const char* const kRuleFormulas[12] = {
    "0",
    "n != 1",
    "n > 1",
    "n%10==1 && n%100!=11 ? 0 : n != 0 ? 1 : 2",
    "n==1 ? 0 : n==2 ? 1 : 2",
    "n==1 ? 0 : (n==0 || (n%100 > 0 && n%100 < 20)) ? 1 : 2",
    "n%10==1 && n%100!=11 ? 0 : n%10>=2 && (n%100<10 || n%100>=20) ? 1 : 2",
    "n%10==1 && n%100!=11 ? 0 : n%10>=2 && n%10<=4 && (n%100<10 || n%100>=20) ? 1 : 2",
    "(n==1) ? 0 : (n>=2 && n<=4) ? 1 : 2",
    "n==1 ? 0 : n%10>=2 && n%10<=4 && (n%100<10 || n%100>=20) ? 1 : 2",
    "n%100==1 ? 0 : n%100==2 ? 1 : n%100==3 || n%100==4 ? 2 : 3",
    "n==0 ? 0 : n==1 ? 1 : n==2 ? 2 : n%100>=3 && n%100<=10 ? 3 : n%100>=11 ? 4 : 5",
};

TEST(Plurals, RulesAgreeWithGettext) {
  std::vector<unsigned long> ns;
  // Up to 1200 each remainder by 10 and by 100 occurs many times. The larger values below add
  // 10011, whose last two digits are 11, both sides of the 32-bit limit and the largest 64-bit
  // number, which a narrower type would cut.
  for (unsigned long n = 0; n <= 1200; ++n) ns.push_back(n);
  for (unsigned long n :
       {10001ul, 10011ul, 10021ul, 10102ul, 123456789ul, 4294967295ul, 4294967296ul, 18446744073709551615ul})
    ns.push_back(n);
  std::string list;
  for (unsigned long n : ns) list += (list.empty() ? "" : ",") + std::to_string(n);
  std::string cmd = testsupport::PythonTool("platform/tools/plural_rules.py") + " " + list;
  for (const char* f : kRuleFormulas) cmd += " " + testsupport::ShellQuote(f);
  // The results are read as one stream: all numbers for the first formula, then all for the
  // second. The loops below must run over rules outside and numbers inside, in the order of the
  // command, or every later pair is shifted.
  std::istringstream out(testsupport::RunOrFail(cmd));

  getstring_init("/nonexistent", nullptr, nullptr);
  for (int rule = 0; rule < 12; ++rule) {
    ngetstring_init(rule);
    for (unsigned long n : ns) {
      // Extraction at the end of the output leaves the variable alone, so a missing result stays
      // -1 and cannot equal any form.
      int expected = -1;
      out >> expected;
      char buf[16];
      // Each form's text is its own index, so the buffer names the form that was chosen. Six forms
      // are given because rule 11 counts from 0 to 5.
      ngetstring("IDUS_FORMS|0|1|2|3|4|5", n, buf, sizeof buf);
      ASSERT_EQ(std::string(buf), std::to_string(expected)) << "rule " << rule << " n " << n;
    }
  }
  ngetstring_init(12);  // out of range: unchanged
  ngetstring_init(-1);
  char buf[16];
  // 100 % 100 is 0, which is neither in 3..10 nor at least 11, so rule 11 gives form 5. Rule 1
  // would have given form 1.
  EXPECT_STREQ(ngetstring("IDUS_FORMS|0|1|2|3|4|5", 100, buf, sizeof buf), "5");  // still rule 11
  // This test has no fixture to restore the rule, so it does so itself.
  ngetstring_init(1);
}

TEST(Plurals, FormsFormattingAndBounds) {
  getstring_init("/nonexistent", nullptr, nullptr);
  ngetstring_init(1);
  char buf[300];
  EXPECT_STREQ(ngetstring("IDUS_F|%lu file|%lu files", 1, buf, sizeof buf), "1 file");
  EXPECT_STREQ(ngetstring("IDUS_F|%lu file|%lu files", 0, buf, sizeof buf), "0 files");
  EXPECT_STREQ(ngetstring("IDUS_F|%lu file|%lu files", 5, buf, sizeof buf), "5 files");
  EXPECT_STREQ(ngetstring("IDUS_ONE|only %d", 7, buf, sizeof buf), "only 7");  // fewer forms: the last
  ngetstring_init(0);
  // Rule 0 picks form 0 for every number, so 5 gets the singular text.
  EXPECT_STREQ(ngetstring("IDUS_F|%lu file|%lu files", 5, buf, sizeof buf), "5 file");
  ngetstring_init(1);
  // Conversions other than one number are text, never a format.
  EXPECT_STREQ(ngetstring("IDUS_X|a|%s %n %d %d 100%% %05lx", 255, buf, sizeof buf),
               "%s %n 255 %d 100% %05lx");
  // A width taken from an argument, a numbered argument and a lone percent sign at the end all
  // remain text. Given to printf, the star would read an argument that was never passed.
  EXPECT_STREQ(ngetstring("IDUS_Y|a|%*d %1$d %", 2, buf, sizeof buf), "%*d %1$d %");
  EXPECT_STREQ(ngetstring("IDUS_Z|a|[%-4u]", 2, buf, sizeof buf), "[2   ]");
  // A form followed by another is cut to 255 characters.
  std::string longform(300, 'w');
  std::string literal = "IDUS_L|" + longform + "|second";
  EXPECT_EQ(std::string(ngetstring(literal.c_str(), 1, buf, sizeof buf)), std::string(255, 'w'));
  literal = "IDUS_L|a|" + longform;  // the last form is not cut, only the buffer bounds it
  // Form 1 has 300 characters and the buffer 300 bytes, so 299 characters and the closing NUL fit.
  EXPECT_EQ(std::string(ngetstring(literal.c_str(), 2, buf, sizeof buf)), std::string(299, 'w'));
  char small[4];
  // Four bytes hold three characters and the NUL, so "12345 files" is cut to "123".
  EXPECT_STREQ(ngetstring("IDUS_F|%lu file|%lu files", 12345, small, sizeof small), "123");
}

TEST_F(GetstringTest, LocalizedPluralsFollowTheTableLanguage) {
  // tavrins_postinit and not getstring_init: it also sets the plural rule that belongs to the
  // table's IDUS_LANG, so the test never names a rule number to ngetstring_init.
  tavrins_postinit(Lang("pl").c_str());
  char buf[64];
  EXPECT_STREQ(ngetstring("IDUS_FILES|%lu file|%lu files", 1, buf, sizeof buf), "1 plik");
  EXPECT_STREQ(ngetstring("IDUS_FILES|%lu file|%lu files", 3, buf, sizeof buf), "3 pliki");
  // 12 ends in 2, but 12 % 100 lies in 10..19, so rule 9 gives form 2. 22 ends in 2 as well and is
  // past that range, so it gets form 1 like 3.
  EXPECT_STREQ(ngetstring("IDUS_FILES|%lu file|%lu files", 12, buf, sizeof buf), "12 plik\xC3\xB3w");
  EXPECT_STREQ(ngetstring("IDUS_FILES|%lu file|%lu files", 22, buf, sizeof buf), "22 pliki");
  EXPECT_EQ(qir_locale_get_plural(qir_locale()), 9u);
  tavrins_postinit(Lang("de").c_str());
  EXPECT_STREQ(qir_locale_get_lang(qir_locale()), "de");
  EXPECT_EQ(qir_locale_get_plural(qir_locale()), 1u);
  EXPECT_STREQ(ngetstring("IDUS_FILES|%lu file|%lu files", 22, buf, sizeof buf), "22 Dateien");
}

TEST_F(GetstringTest, UnknownTableLanguageStops) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  tavrins_print_error_before = nullptr;
  // Loading the table succeeds; the process stops when qir_locale looks for a record of language
  // "xx". That is why this call stands outside the death check.
  getstring_init(Lang("xx").c_str(), nullptr, nullptr);
  EXPECT_DEATH(qir_locale(), "\\[ABORT: nodlocale : 11\\]");
}

TEST(Locales, Table) {
  const qir_locale_t* l = qir_locale_by_lang("es_US");
  ASSERT_NE(l, nullptr);
  EXPECT_STREQ(get_rfc_name(l), "es-mx");
  EXPECT_STREQ(qir_locale_get_winlang(l), "ESL");
  EXPECT_EQ(qir_locale_get_winid(l), 0x340Au);
  EXPECT_EQ(qir_locale_by_lang("EN"), nullptr);
  EXPECT_EQ(qir_locale_by_lang(""), nullptr);
  EXPECT_EQ(qir_locale_by_lang(nullptr), nullptr);
  EXPECT_EQ(qir_locale_by_winid(0), nullptr);
  EXPECT_EQ(qir_locale_by_winlang(""), nullptr);
  // Twenty records share 0x340A. A search by id or by winlang gives the first of them, es_419, and
  // qir_locale_next_alias leads on from there, while the search by language reaches es_US
  // directly.
  EXPECT_STREQ(qir_locale_get_lang(qir_locale_by_winid(0x340A)), "es_419");
  EXPECT_STREQ(qir_locale_get_lang(qir_locale_by_winlang("ESL")), "es_419");
  EXPECT_STREQ(qir_locale_get_lang(qir_locale_by_winlang("SRL")), "sr@latin");
  EXPECT_EQ(qir_locale_get_plural(qir_locale_by_lang("ar")), 11u);
  EXPECT_STREQ(get_rfc_name(qir_locale_by_winid(0x0409)), "en-us");

  std::vector<std::string> aliases;
  for (const qir_locale_t* a = qir_locale_by_winid(0x340A); a; a = qir_locale_next_alias(a))
    aliases.push_back(qir_locale_get_lang(a));
  ASSERT_EQ(aliases.size(), 20u);
  EXPECT_EQ(aliases.front(), "es_419");
  EXPECT_EQ(aliases[1], "es_AR");
  EXPECT_EQ(aliases.back(), "es_VE");
  // A record without aliases ends its chain at once with null instead of running on into the
  // record of another language.
  EXPECT_EQ(qir_locale_next_alias(qir_locale_by_lang("de")), nullptr);
  EXPECT_EQ(qir_locale_next_alias(qir_locale_by_lang("uk")), nullptr);  // the last record

  // Every record is distinct by language, and the tags are lower case.
  std::set<std::string> langs;
  // 34 starting ids: 33 with a single record and 0x340A with its chain of 20 give 33 + 20 = 53
  // languages. A language found twice is stored once in the set, and an unknown id adds nothing,
  // so either one lowers the count.
  for (int id :
       {0x0C01, 0x0402, 0x0804, 0x0404, 0x0405, 0x0406, 0x0407, 0x0409, 0x0C0A, 0x340A, 0x0425, 0x040B,
        0x040C, 0x0C0C, 0x041A, 0x040E, 0x0410, 0x0411, 0x043F, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416,
        0x0816, 0x0418, 0x0419, 0x041B, 0x0424, 0x081A, 0x041D, 0x041E, 0x041F, 0x0422})
    for (const qir_locale_t* a = qir_locale_by_winid(id); a; a = qir_locale_next_alias(a)) {
      langs.insert(a->lang);
      for (const char* c = a->rfc_name; *c; ++c) EXPECT_FALSE(*c >= 'A' && *c <= 'Z') << a->rfc_name;
    }
  EXPECT_EQ(langs.size(), 53u);
}

}  // namespace
