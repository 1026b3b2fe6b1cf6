// Manifest::Application: its members, mandatory and optional keys, nested failures.
#include <gtest/gtest.h>

#include <sstream>

#include "manifest/application.h"
#include "manifest/reader.h"
#include "manifest_testing.h"

using manifest_testing::CaptureLogger;
using manifest_testing::Json;

namespace {

// Loads JSON bodies into Manifest::Application and checks the members, the return value and the
// log together. This large body fills the members in one go; the other tests use short bodies in
// which a key is missing or has another type. The capturing logger keeps each line with its level:
// level 1 shows what was read and in which order, level 4 names a missing mandatory key. The token
// values carry a marker word, so one search shows whether they reached the log or the dump.
const char* kFull = R"({
  "id": "com.tavrin.apps.vorn", "path": "products/vorn", "display_name": "Vorn",
  "description": "Security", "version": "7.3", "version_id": 7003, "date": 1700000000,
  "dev_stage": 3, "size": 5000000000, "hash": "abcd", "format": 1, "eula": "eula.txt",
  "changelog": "changes.txt", "eol": 1, "legacy": true,
  "update": {"base": 4, "level": 2},
  "dependencies": {
    "os": {"type": 1, "family": 2, "name": "macOS", "edition": 3, "version_from": 10,
           "version_to": 14, "bits": 64},
    "non_os": {"type": 5, "family": 6, "name": "other", "edition": 7},
    "platform": 1,
    "manager": {"name": "agent", "version_id_from": 100, "version_id_to": 200},
    "package": {"name": "pkg"}
  },
  "tags": ["beta", 5],
  "language": ["en_US", 5, "de_DE"],
  "token": {"id": "TOK-SECRET-1", "deal_id": "DEAL-SECRET-2"}
})";

// The logger comes first because the reader and the application are built with it, and it is
// destroyed after them. The reader's folder need not exist: the tests hand over the JSON directly.
class ApplicationTest : public ::testing::Test {
 protected:
  CaptureLogger m_log;
  Manifest::DirReader m_reader{m_log, "/nonexistent"};
  Manifest::Application m_app{m_reader, m_log};
};

TEST_F(ApplicationTest, LoadsEveryMember) {
  ASSERT_TRUE(m_app.load(Json(kFull))) << m_log.dump();
  EXPECT_EQ(m_app.id, "com.tavrin.apps.vorn");
  EXPECT_EQ(m_app.path, "products/vorn");
  EXPECT_EQ(m_app.display_name, "Vorn");
  EXPECT_EQ(m_app.description, "Security");
  EXPECT_EQ(m_app.version, "7.3");
  EXPECT_EQ(m_app.version_id, 7003);
  EXPECT_EQ(m_app.date, 1700000000);
  EXPECT_EQ(m_app.dev_stage, 3);
  // 5,000,000,000 - 4,294,967,296 (2 to the power of 32) = 705,032,704.
  EXPECT_EQ(m_app.size, 705032704);  // low 32 bits of 5,000,000,000
  EXPECT_EQ(m_app.hash, "abcd");
  EXPECT_EQ(m_app.format, 1);
  EXPECT_EQ(m_app.eula, "eula.txt");
  EXPECT_EQ(m_app.changelog, "changes.txt");
  EXPECT_EQ(m_app.eol, 1);
  // The JSON value is true, which is stored as the number 1.
  EXPECT_EQ(m_app.legacy, 1);
  EXPECT_EQ(m_app.update.base, 4);
  EXPECT_EQ(m_app.update.level, 2);
  // The body gives a single object here, not an array; it becomes a list of one. The same holds
  // for the plain number under "platform".
  ASSERT_EQ(m_app.dependencies.os.size(), 1u);
  EXPECT_EQ(m_app.dependencies.os[0]->name, "macOS");
  EXPECT_EQ(m_app.dependencies.os[0]->bits, 64);
  EXPECT_EQ(m_app.dependencies.os[0]->version_to, 14);
  ASSERT_EQ(m_app.dependencies.non_os.size(), 1u);
  EXPECT_EQ(m_app.dependencies.non_os[0]->edition, 7);
  EXPECT_EQ(m_app.dependencies.platform, std::vector<int32_t>{1});
  ASSERT_EQ(m_app.dependencies.manager.size(), 1u);
  EXPECT_EQ(m_app.dependencies.manager[0]->version_id_to, 200);
  ASSERT_EQ(m_app.dependencies.package.size(), 1u);
  EXPECT_EQ(m_app.dependencies.package[0]->name, "pkg");
  // An element that is not text keeps its place as an empty string, so positions still match the
  // JSON.
  EXPECT_EQ(m_app.tags, (std::vector<std::string>{"beta", ""}));
  EXPECT_EQ(m_app.languages, (std::vector<std::string>{"en_US", "", "de_DE"}));
  EXPECT_EQ(m_app.token.id, "TOK-SECRET-1");
  EXPECT_EQ(m_app.token.deal_id, "DEAL-SECRET-2");

  // The read order is the field order, with "language" last.
  const int id = m_log.find(1, "'id': 'com.tavrin.apps.vorn'");
  const int hash = m_log.find(1, "'hash': 'abcd'");
  const int format = m_log.find(1, "'format': 1");
  const int token = m_log.find(1, "'token': {o}");
  const int lang = m_log.find(1, "'language': 'en_US'");
  // With id known to be at least 0, the rising chain below also rules out a negative result for
  // the other positions.
  EXPECT_GE(id, 0);
  EXPECT_LT(id, hash);
  EXPECT_LT(hash, format);
  EXPECT_LT(format, token);
  EXPECT_LT(token, lang);
  // Every language gets a line of its own, directly after the one before, even the element that
  // was not text.
  EXPECT_EQ(m_log.find(1, "'language': ''"), lang + 1);
  EXPECT_EQ(m_log.find(1, "'language': 'de_DE'"), lang + 2);
  // The log shows the stored, shortened value and not the one in the JSON.
  EXPECT_TRUE(m_log.has(1, "'size': 705032704"));

  // The token's values appear in no line and not in the dump.
  EXPECT_FALSE(m_log.anyContains("SECRET")) << m_log.dump();
  std::ostringstream dump;
  m_app.print(dump, 0);
  EXPECT_EQ(dump.str().find("SECRET"), std::string::npos);
  EXPECT_NE(dump.str().find("id: 'com.tavrin.apps.vorn'"), std::string::npos);
  // The dump names the token's fields; just their values are held back.
  EXPECT_NE(dump.str().find("deal_id"), std::string::npos);
}

TEST_F(ApplicationTest, NullBodyLoadsEmpty) {
  // A JSON null counts as success and leaves the members at their defaults, unlike an object that
  // lacks mandatory keys.
  EXPECT_TRUE(m_app.load(Json("null")));
  EXPECT_TRUE(m_log.has(1, "Manifest is_null"));
  EXPECT_EQ(m_app.id, "");
  EXPECT_EQ(m_app.dev_stage, 0);
}

TEST_F(ApplicationTest, MissingMandatoryKeyStopsAndClears) {
  // Only "hash" is missing. "format" and "language" are present after it, so their absence from
  // the result shows that reading stopped there.
  const char* body = R"({"id": "x", "path": "p", "display_name": "d", "version": "1",
    "version_id": "12", "date": 1, "size": 1, "format": 1, "language": "de_DE"})";
  EXPECT_FALSE(m_app.load(Json(body)));
  EXPECT_TRUE(m_log.has(4, "no mandatory key = hash"));
  EXPECT_TRUE(m_log.has(1, "'version_id': '12'"));  // a text passes the mandatory test
  EXPECT_FALSE(m_log.has(1, "'format': 1"));        // not read after the failure
  EXPECT_EQ(m_app.id, "");
  EXPECT_EQ(m_app.path, "");
  EXPECT_TRUE(m_app.languages.empty());
  // Stays 0 because the text "12" is not converted to a number, although the key counts as
  // present.
  EXPECT_EQ(m_app.version_id, 0);
  EXPECT_EQ(m_app.date, 1);  // numbers keep their values
}

TEST_F(ApplicationTest, OptionalMembersAndOtherTypes) {
  const char* body = R"({"id": "x", "path": "p", "display_name": "d", "version": "1",
    "version_id": "12", "date": 1, "size": 1, "hash": "h", "format": 1,
    "language": "de_DE", "tags": "beta",
    "dependencies": {"os": {"type": 1, "family": 1, "name": "n", "edition": 1}, "platform": 1}})";
  ASSERT_TRUE(m_app.load(Json(body))) << m_log.dump();
  EXPECT_EQ(m_app.version_id, 0);
  EXPECT_EQ(m_app.dev_stage, 0);
  // A single text is taken as a list of one language, whereas "tags" given as a single text yields
  // no tags at all.
  EXPECT_EQ(m_app.languages, std::vector<std::string>{"de_DE"});
  EXPECT_TRUE(m_app.tags.empty());
  EXPECT_EQ(m_app.dependencies.os.size(), 1u);
  EXPECT_EQ(m_app.dependencies.platform, std::vector<int32_t>{1});
  EXPECT_TRUE(m_app.dependencies.non_os.empty());
  EXPECT_TRUE(m_app.dependencies.manager.empty());
  EXPECT_TRUE(m_app.dependencies.package.empty());
  // Missing optional keys must not be reported at the level used for mandatory ones.
  for (const auto& l : m_log.lines) EXPECT_NE(l.level, 4) << l.text;
}

TEST_F(ApplicationTest, LanguageOfOtherTypesGivesNone) {
  // The object is left open so that each load below can add its own ending.
  const char* base = R"({"id": "x", "path": "p", "display_name": "d", "version": "1",
    "version_id": 1, "date": 1, "size": 1, "hash": "h", "format": 1)";
  EXPECT_TRUE(m_app.load(Json(std::string(base) + R"(, "language": 5})")));
  EXPECT_TRUE(m_app.languages.empty());
  // A fresh object, so that the empty list cannot be left over from the load above.
  Manifest::Application other(m_reader, m_log);
  EXPECT_TRUE(other.load(Json(std::string(base) + "}")));
  EXPECT_TRUE(other.languages.empty());
}

TEST_F(ApplicationTest, NestedFailuresDoNotFailTheApplication) {
  // Ends with a comma: a case adds its member and the loop adds the closing brace.
  const std::string base = R"({"id": "x", "path": "p", "display_name": "d", "version": "1",
    "version_id": 1, "date": 1, "size": 1, "hash": "h", "format": 1, )";
  struct Case {
    const char* members;
    const char* missing;
  } cases[] = {
      {R"("dependencies": {"platform": 1})", "no mandatory key = os"},
      {R"("dependencies": {"os": {"type": 1, "family": 1, "name": "n", "edition": 1}})",
       "no mandatory key = platform"},
      {R"("dependencies": {"os": {"family": 1, "name": "n", "edition": 1}, "platform": 1})",
       "no mandatory key = type"},
      {R"("update": {"base": 1})", "no mandatory key = level"},
      {R"("token": {"id": "TOK-SECRET-3"})", "no mandatory key = deal_id"},
      {R"("token": "TOK-SECRET-4")", "no mandatory key = id"},
      {R"("token": ["TOK-SECRET-5"])", "no mandatory key = id"},
  };
  // The failure inside the nested object is logged, yet the application still loads. A token that
  // is text or an array is treated like an object without "id", and its content must not be quoted
  // in the log.
  for (const Case& c : cases) {
    // Without this, a message from an earlier case could satisfy the check; "id" is expected
    // twice.
    m_log.reset();
    Manifest::Application a(m_reader, m_log);
    EXPECT_TRUE(a.load(Json(base + c.members + "}"))) << c.members;
    EXPECT_TRUE(m_log.has(4, c.missing)) << c.members << "\n" << m_log.dump();
    EXPECT_FALSE(m_log.anyContains("SECRET")) << m_log.dump();
    EXPECT_EQ(a.id, "x");
    // A token with an id but no deal_id loses the id as well: a partly read token is cleared.
    EXPECT_EQ(a.token.id, "");
  }

  // An OS object without "type" stays in the list, cleared.
  m_log.reset();
  Manifest::Application a(m_reader, m_log);
  // This case has an OS object that lacks "type". Its failure does not spread to the dependencies
  // around it, so "platform" is still read.
  ASSERT_TRUE(a.load(Json(base + cases[2].members + "}")));
  ASSERT_EQ(a.dependencies.os.size(), 1u);
  EXPECT_EQ(a.dependencies.os[0]->name, "");
  EXPECT_EQ(a.dependencies.platform, std::vector<int32_t>{1});

  // Dependencies without "os" are cleared as a whole.
  Manifest::Application b(m_reader, m_log);
  // This case gives "platform" without "os". Here the failure lies in the dependencies themselves,
  // so the platform list ends up empty too.
  ASSERT_TRUE(b.load(Json(base + cases[0].members + "}")));
  EXPECT_TRUE(b.dependencies.platform.empty());
}

}  // namespace
