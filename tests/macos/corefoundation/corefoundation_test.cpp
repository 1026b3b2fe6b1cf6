// CoreFoundation: CFString, retain and release, arrays, bundles and their languages.
#include "macos/CoreFoundation.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "macos/syslog.h"
#include "testsupport/testsupport.h"

namespace {

// Tests strings, reference counts and localized bundles through the CoreFoundation calls. Text
// enters through S, which returns an owned string, and Ref releases such an object at the end of
// its scope. The bundle tests build a folder tree in a temporary directory, set the preferred
// languages, then make a bundle and look keys up in it. Preferred languages and the main bundle
// path are shared by the whole process, so a test sets them before it relies on them.
struct Ref {
  explicit Ref(CFTypeRef p) : p(p) {}
  ~Ref() { CFRelease(p); }
  CFTypeRef p;
};

// The caller owns the result and must release it. Input that is not valid UTF-8 gives null.
CFStringRef S(const char* utf8) { return CFStringCreateWithCString(nullptr, utf8, kCFStringEncodingUTF8); }

TEST(CFString, EncodingsConversionAndComparison) {
  CFStringRef s = S("Gr\xC3\xBC\xC3\x9F \xF0\x9F\x98\x80");  // "Grüß 😀"
  // Wrapped before the null check, which works because CFRelease accepts null here.
  Ref r(s);
  ASSERT_NE(s, nullptr);
  // Four letters and a space take one unit each, and the emoji takes a surrogate pair: 5 + 2 = 7.
  EXPECT_EQ(CFStringGetLength(s), 7);  // UTF-16 code units
  char buf[32];
  ASSERT_TRUE(CFStringGetCString(s, buf, sizeof buf, kCFStringEncodingUTF8));
  EXPECT_STREQ(buf, "Gr\xC3\xBC\xC3\x9F \xF0\x9F\x98\x80");
  // The text needs 11 bytes and a terminator, so 5 are too few.
  EXPECT_FALSE(CFStringGetCString(s, buf, 5, kCFStringEncodingUTF8));  // does not fit
  EXPECT_FALSE(CFStringGetCString(s, buf, sizeof buf, kCFStringEncodingASCII));
  EXPECT_FALSE(CFStringGetCString(s, buf, sizeof buf, kCFStringEncodingISOLatin1));  // the emoji

  Ref latin(S("Gr\xC3\xBC\xC3\x9F"));
  ASSERT_TRUE(
      CFStringGetCString(static_cast<CFStringRef>(latin.p), buf, sizeof buf, kCFStringEncodingISOLatin1));
  EXPECT_STREQ(buf, "Gr\xFC\xDF");

  // C3 opens a two-byte sequence, but 28 is no continuation byte.
  EXPECT_EQ(S("\xC3\x28"), nullptr);  // not UTF-8
  EXPECT_EQ(CFStringCreateWithCString(nullptr, "\xFC", kCFStringEncodingASCII), nullptr);
  // FF FE marks little-endian UTF-16. The mark sets the byte order and does not become part of the
  // text, so only "hi" remains.
  const UInt8 le[] = {0xFF, 0xFE, 'h', 0, 'i', 0};
  Ref utf16(CFStringCreateWithBytes(nullptr, le, sizeof le, kCFStringEncodingUTF16, true));
  EXPECT_EQ(macos::StringToUTF8(static_cast<CFStringRef>(utf16.p)), "hi");

  Ref a(S("abc")), b(S("abd")), c(S("ab")), d(S("ABC"));
  auto cmp = [](const Ref& x, const Ref& y, CFOptionFlags o = 0) {
    return CFStringCompare(static_cast<CFStringRef>(x.p), static_cast<CFStringRef>(y.p), o);
  };
  EXPECT_EQ(cmp(a, b), kCFCompareLessThan);
  EXPECT_EQ(cmp(b, a), kCFCompareGreaterThan);
  // A string that is a prefix of another sorts before it.
  EXPECT_EQ(cmp(c, a), kCFCompareLessThan);
  EXPECT_EQ(cmp(a, a), kCFCompareEqualTo);
  EXPECT_EQ(cmp(d, a), kCFCompareLessThan);  // exact: upper case sorts first
  EXPECT_EQ(cmp(d, a, kCFCompareCaseInsensitive), kCFCompareEqualTo);
  EXPECT_TRUE(CFEqual(CFSTR("abc"), a.p));
  // This compares the pointers, not the text: equal literals give the same object.
  EXPECT_EQ(CFSTR("abc"), CFSTR("abc"));  // interned

  CFMutableStringRef m = CFStringCreateMutableCopy(nullptr, 0, CFSTR("Welcome to ${ProductName}!"));
  // "Welcome to " is 11 units long, so the match starts at index 11. The range found is passed on
  // to the replacement as it is, and the new text may be shorter than the old.
  CFRange at = CFStringFind(m, CFSTR("${ProductName}"), 0);
  EXPECT_EQ(at.location, 11);
  CFStringReplace(m, at, CFSTR("VORN"));
  EXPECT_EQ(macos::StringToUTF8(m), "Welcome to VORN!");
  EXPECT_EQ(CFStringFind(m, CFSTR("${"), 0).location, kCFNotFound);
  CFRelease(m);

  EXPECT_EQ(CFStringConvertIANACharSetNameToEncoding(CFSTR("UTF-8")), kCFStringEncodingUTF8);
  EXPECT_EQ(CFStringConvertIANACharSetNameToEncoding(CFSTR("ANSI_X3.4-1968")), kCFStringEncodingASCII);
  EXPECT_EQ(CFStringConvertIANACharSetNameToEncoding(CFSTR("ISO-8859-1")), kCFStringEncodingISOLatin1);
  // A name that is not mapped gives the invalid id, not a fallback encoding.
  EXPECT_EQ(CFStringConvertIANACharSetNameToEncoding(CFSTR("KOI8-R")), kCFStringEncodingInvalidId);
}

TEST(CFObject, RetainReleaseAndArrays) {
  CFStringRef s = S("x");
  EXPECT_EQ(CFGetRetainCount(s), 1);
  CFRetain(s);
  const void* values[] = {s, s};
  CFArrayRef a = CFArrayCreate(nullptr, values, 2, &kCFTypeArrayCallBacks);
  // One reference from creation, one from CFRetain and one for each array slot make 4, although
  // both slots hold the same object. Releasing the array takes two away again.
  EXPECT_EQ(CFGetRetainCount(s), 4);
  EXPECT_EQ(CFArrayGetCount(a), 2);
  EXPECT_EQ(CFArrayGetValueAtIndex(a, 1), s);
  // An index equal to the count is out of range and gives null.
  EXPECT_EQ(CFArrayGetValueAtIndex(a, 2), nullptr);
  CFRelease(a);
  EXPECT_EQ(CFGetRetainCount(s), 2);
  CFRelease(s);
  CFRelease(s);
  CFRelease(nullptr);
}

// A bundle with a few language folders.
class BundleTest : public ::testing::Test {
 protected:
  // Builds the tree each bundle test reads. Each table's IDUS_LANG names its own folder, so a
  // lookup shows which table was used. The French table lacks its semicolon on purpose, Base.lproj
  // gets no table, and the table directly in the resources folder holds a key the language tables
  // lack.
  void SetUp() override {
    m_root = m_dir.file("VornLiveInstaller_flat.bundle");
    m_res = m_root + "/Contents/Resources";
    testsupport::RunOrFail("mkdir -p " + m_res + "/en.lproj " + m_res + "/de.lproj " + m_res +
                           "/pt_BR.lproj " + m_res + "/es_419.lproj " + m_res + "/fr.lproj " + m_res +
                           "/Base.lproj");
    Write("en", "\"IDUS_LANG\" = \"en\"; \"HELLO\" = \"Hello\";");
    Write("de", "\"IDUS_LANG\" = \"de\"; \"HELLO\" = \"Hallo\";");
    Write("pt_BR", "\"IDUS_LANG\" = \"pt_BR\";");
    Write("es_419", "\"IDUS_LANG\" = \"es_419\";");
    Write("fr", "\"IDUS_LANG\" = \"fr\" /* no semicolon */");
    ASSERT_TRUE(testsupport::WriteFile(m_res + "/Localizable.strings", "\"ONLY_HERE\" = \"plain\";"));
  }
  // The preferred languages outlive the fixture, so they are reset to keep one test's choice out
  // of the next.
  void TearDown() override { macos::ResetPreferredLanguages(); }

  void Write(const std::string& lang, const std::string& text) {
    ASSERT_TRUE(testsupport::WriteFile(m_res + "/" + lang + ".lproj/Localizable.strings", text));
  }

  // The caller releases the bundle. The URL is needed only for the creation and is released here,
  // also when the path is missing and the result is null.
  static CFBundleRef Make(const std::string& path) {
    CFURLRef url = CFURLCreateFromFileSystemRepresentation(nullptr,
                                                           reinterpret_cast<const UInt8*>(path.c_str()),
                                                           static_cast<CFIndex>(path.size()), true);
    CFBundleRef b = CFBundleCreate(nullptr, url);
    CFRelease(url);
    return b;
  }

  // A null value is passed on as null, which is how a test reaches the fallback to the key. The
  // text is copied out before the result is released.
  static std::string Lookup(CFBundleRef b, const char* key, const char* value) {
    CFStringRef k = S(key);
    CFStringRef v = value ? S(value) : nullptr;
    CFStringRef r = CFBundleCopyLocalizedString(b, k, v, nullptr);
    std::string out = macos::StringToUTF8(r);
    CFRelease(r);
    CFRelease(k);
    if (v) CFRelease(v);
    return out;
  }

  testsupport::TempDir m_dir;
  std::string m_root, m_res;
};

TEST_F(BundleTest, LanguageFolderFollowsPreferredLanguages) {
  // A preference without an exact folder falls back to one of the same language: "pt-PT" takes
  // pt_BR and "es-MX" takes es_419. If no folder fits, the next preference is tried, so "ja" then
  // "de-AT" ends at de. With nothing left the result is en. Letter case does not matter.
  struct Case {
    std::vector<std::string> preferred;
    const char* lang;
  } cases[] = {
      {{"de-DE"}, "de"},       {{"de"}, "de"},         {{"pt-BR"}, "pt_BR"},
      {{"pt-PT"}, "pt_BR"},    {{"es-419"}, "es_419"}, {{"es-MX"}, "es_419"},
      {{"ja", "de-AT"}, "de"}, {{"ja"}, "en"},         {{}, "en"},
      {{"EN-gb"}, "en"},
  };
  for (const Case& c : cases) {
    macos::SetPreferredLanguages(c.preferred);
    CFBundleRef b = Make(m_root);
    ASSERT_NE(b, nullptr);
    // No table contains "xx", so a failed lookup cannot pass for a match.
    EXPECT_EQ(Lookup(b, "IDUS_LANG", "xx"), c.lang) << (c.preferred.empty() ? "" : c.preferred[0]);
    CFRelease(b);
  }
}

TEST_F(BundleTest, MissingKeysMalformedTablesAndPlainFolders) {
  macos::SetPreferredLanguages({"de"});
  CFBundleRef b = Make(m_root);
  EXPECT_EQ(Lookup(b, "HELLO", "default"), "Hallo");
  EXPECT_EQ(Lookup(b, "NOPE", "default"), "default");
  EXPECT_EQ(Lookup(b, "NOPE", ""), "");  // an empty default stays empty
  // Without a default the key itself comes back.
  EXPECT_EQ(Lookup(b, "NOPE", nullptr), "NOPE");
  EXPECT_EQ(Lookup(b, "ONLY_HERE", "d"), "d");  // the language table is the one used
  CFRelease(b);

  // A malformed table serves no text, and says so in the log.
  macos::ClearCapturedLog();
  macos::SetPreferredLanguages({"fr"});
  b = Make(m_root);
  EXPECT_EQ(Lookup(b, "IDUS_LANG", "default"), "default");
  auto log = macos::CapturedLog();
  // The log was cleared just before, so this one entry stems from the French bundle.
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].priority, LOG_ERR);
  EXPECT_NE(log[0].text.find("fr.lproj/Localizable.strings is malformed (line 1: expected ';')"),
            std::string::npos)
      << log[0].text;
  CFRelease(b);

  // The resources folder itself, and a language folder, serve as bundles too.
  macos::SetPreferredLanguages({"de"});
  // Opened directly, the English folder answers with its own table although German is preferred.
  b = Make(m_res + "/en.lproj");
  EXPECT_EQ(Lookup(b, "HELLO", "d"), "Hello");
  CFRelease(b);
  b = Make(m_res);
  EXPECT_EQ(Lookup(b, "HELLO", "d"), "Hallo");
  CFURLRef url = CFBundleCopyResourcesDirectoryURL(b);
  char path[4096];
  ASSERT_TRUE(CFURLGetFileSystemRepresentation(url, true, reinterpret_cast<UInt8*>(path), sizeof path));
  EXPECT_EQ(path, m_res);
  CFRelease(url);
  CFRelease(b);
  // A folder without localizations uses its own table.
  macos::SetPreferredLanguages({"de"});
  testsupport::TempDir plain;
  ASSERT_TRUE(testsupport::WriteFile(plain.file("Localizable.strings"), "\"ONLY_HERE\" = \"plain\";"));
  b = Make(plain.path());
  EXPECT_EQ(Lookup(b, "ONLY_HERE", "d"), "plain");
  CFRelease(b);

  EXPECT_EQ(Make(m_dir.file("missing")), nullptr);
}

TEST_F(BundleTest, MainBundleAndPreferredLanguagesFromTheEnvironment) {
  macos::SetMainBundlePath(m_root);
  macos::SetPreferredLanguages({"de"});
  CFBundleRef main = CFBundleGetMainBundle();
  // Repeated calls return the same object, and as a Get function it passes no ownership, so the
  // test does not release it.
  EXPECT_EQ(main, CFBundleGetMainBundle());
  EXPECT_EQ(Lookup(main, "HELLO", "x"), "Hallo");
  macos::SetMainBundlePath(m_dir.file("missing"));
  EXPECT_EQ(CFBundleGetMainBundle(), nullptr);

  // Drops the list set above; otherwise the environment would not be consulted.
  macos::ResetPreferredLanguages();
  // LC_ALL overrides LANG, so "C" there yields an empty list even with a German LANG. LANGUAGE may
  // hold several entries split at colons and keeps their order. Encoding and modifier suffixes are
  // cut off and the underscore becomes a hyphen: "sr_RS@latin" gives "sr-RS".
  struct Case {
    const char* language;
    const char* lc_all;
    const char* lang;
    std::vector<std::string> expected;
  } cases[] = {
      {nullptr, nullptr, "de_DE.UTF-8", {"de-DE"}},
      {nullptr, "C", "de_DE.UTF-8", {}},
      {"fr_CA:de", nullptr, "C.UTF-8", {"fr-CA", "de"}},
      {nullptr, nullptr, "sr_RS@latin", {"sr-RS"}},
      {nullptr, nullptr, nullptr, {}},
  };
  for (const Case& c : cases) {
    // All four variables are set or removed in each round, so nothing from the caller's
    // environment or the previous case leaks in.
    for (auto [var, value] : {std::pair<const char*, const char*>{"LANGUAGE", c.language},
                              {"LC_ALL", c.lc_all},
                              {"LC_MESSAGES", nullptr},
                              {"LANG", c.lang}}) {
      if (value)
        setenv(var, value, 1);
      else
        unsetenv(var);
    }
    EXPECT_EQ(macos::PreferredLanguages(), c.expected) << (c.lang ? c.lang : "");
  }
  // The last case removed all four variables, so LANG alone decides here.
  setenv("LANG", "pt_BR.UTF-8", 1);
  CFArrayRef langs = CFLocaleCopyPreferredLanguages();
  ASSERT_EQ(CFArrayGetCount(langs), 1);
  EXPECT_EQ(macos::StringToUTF8(static_cast<CFStringRef>(CFArrayGetValueAtIndex(langs, 0))), "pt-BR");
  CFRelease(langs);
  unsetenv("LANG");
}

}  // namespace
