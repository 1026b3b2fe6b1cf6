// Manifest policies: UvoPolicy getters and comparison, AppPolicy filters and presence.
#include <gtest/gtest.h>

#include "manifest/policy.h"
#include "manifest_testing.h"

using manifest_testing::Json;

namespace {

// Checks how the two policy classes read a JSON document: the values their getters give, the
// defaults they fall back to, and what counts as equal. Small builders wrap a section's text in a
// document with a version marker, and the tests then walk the nested views down to single values.
// Many checks run over tables of cases, with the input streamed into the failure message so that
// the failing row can be told apart.
std::string Text(const tavrinjson::string& s) { return Manifest::toStdString(s); }

// Both arguments are pasted in as raw JSON, so a section can be of the wrong kind, and a version
// needs its own quotes to become a string.
Manifest::UvoPolicy Uvo(const std::string& section, const std::string& version = "2") {
  return Manifest::UvoPolicy(
      Json("{\"policy\": {\"version\": " + version + "}, \"installer_uvo\": " + section + "}"));
}

Manifest::AppPolicy App(const std::string& section) {
  return Manifest::AppPolicy(Json("{\"policy\": {\"version\": 2}, \"installer_app\": " + section + "}"));
}

// Values such as ui_mode 2 and port 8080 differ from the default 0, so a getter that falls back is
// noticed. The accepted eula can't show this, because true is its default too.
const char* kFull = R"({"language": "de_DE", "ui_mode": 2, "eula": {"accept": true},
  "proxy": {"ip_address": "10.1.1.1", "port": 8080, "username": "u", "password": "p"},
  "repository": {"enabled": true, "server": {"release": "R", "prerelease": "P", "beta": "B"}},
  "telemetry": {"enabled": true, "analytics": {"install_code": "IC"}}})";

TEST(UvoPolicyTest, Getters) {
  Manifest::UvoPolicy p = Uvo(kFull);
  EXPECT_EQ(Text(p.getLanguage()), "de_DE");
  EXPECT_EQ(p.getUiMode(), 2);
  EXPECT_TRUE(p.getEula().isAccept());
  EXPECT_EQ(Text(p.getProxy().getIpAddress()), "10.1.1.1");
  EXPECT_EQ(p.getProxy().getPort(), 8080);
  EXPECT_EQ(Text(p.getProxy().getUsername()), "u");
  EXPECT_EQ(Text(p.getProxy().getPassword()), "p");
  EXPECT_TRUE(p.getRepository().isEnabled());
  EXPECT_EQ(Text(p.getRepository().getServer().getRelease()), "R");
  EXPECT_EQ(Text(p.getRepository().getServer().getPrerelease()), "P");
  EXPECT_EQ(Text(p.getRepository().getServer().getBeta()), "B");
  EXPECT_TRUE(p.getTelemetry().isEnabled());
  EXPECT_EQ(Text(p.getTelemetry().getAnalytics().getInstallCode()), "IC");

  // Texts stay valid while a view of the document lives.
  tavrinjson::string beta = Manifest::UvoPolicy(p).getRepository().getServer().getBeta();
  // The copied policy and the views taken from it are already destroyed here; p is what still
  // holds the document.
  EXPECT_EQ(Text(beta), "B");
}

TEST(UvoPolicyTest, WrongVersionMarkerGivesDefaults) {
  // The marker must be the integer 2: the string "2", 2.0 and true all fail, as does a missing
  // one. The later rows have a good marker but no usable section, or no JSON object at all.
  const std::vector<std::string> documents = {
      std::string(R"({"policy": {"version": 1}, "installer_uvo": )") + kFull + "}",
      std::string(R"({"policy": {"version": "2"}, "installer_uvo": )") + kFull + "}",
      std::string(R"({"policy": {"version": 2.0}, "installer_uvo": )") + kFull + "}",
      std::string(R"({"policy": {"version": true}, "installer_uvo": )") + kFull + "}",
      std::string(R"({"policy": {}, "installer_uvo": )") + kFull + "}",
      std::string(R"({"installer_uvo": )") + kFull + "}",
      R"({"policy": {"version": 2}})",
      R"({"policy": {"version": 2}, "installer_uvo": 5})",
      "[1, 2]",
      "not json",
  };
  for (const std::string& doc : documents) {
    Manifest::UvoPolicy p{Json(doc)};
    EXPECT_EQ(Text(p.getLanguage()), "") << doc;
    EXPECT_EQ(p.getUiMode(), 0) << doc;
    // An eula counts as accepted by default, unlike the repository and telemetry flags, which
    // start out false.
    EXPECT_TRUE(p.getEula().isAccept()) << doc;
    EXPECT_EQ(p.getProxy().getPort(), 0) << doc;
    EXPECT_FALSE(p.getRepository().isEnabled()) << doc;
    EXPECT_EQ(Text(p.getRepository().getServer().getRelease()), "") << doc;
    EXPECT_FALSE(p.getTelemetry().isEnabled()) << doc;
  }
  EXPECT_TRUE(Manifest::UvoPolicy(Json("{}")) == Manifest::UvoPolicy(tavrinjson::value()));
}

TEST(UvoPolicyTest, Comparison) {
  // Values are compared as the getters read them, so a wrong type equals a missing member: port
  // "8080" reads as 0 and matches {}. The enabled flags of repository and telemetry play no part.
  // Eula is the exception to plain equality: two sides match only when both accept, so false
  // against false is unequal.
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  } cases[] = {
      {"{}", "{}", true},
      {R"({"language": "de"})", R"({"language": "fr"})", false},
      {R"({"language": ""})", "{}", true},
      {R"({"language": 5})", "{}", true},
      {R"({"ui_mode": 1})", R"({"ui_mode": 2})", false},
      {R"({"ui_mode": 0})", R"({"ui_mode": "1"})", true},
      {R"({"eula": {"accept": false}})", R"({"eula": {"accept": false}})", false},
      {R"({"eula": {"accept": true}})", "{}", true},
      {R"({"eula": {"accept": true}})", R"({"eula": {"accept": 0}})", false},
      {R"({"proxy": {"port": "8080"}})", "{}", true},
      {R"({"proxy": {"port": 8080}})", "{}", false},
      {R"({"proxy": {"ip_address": "a"}})", R"({"proxy": {"ip_address": "b"}})", false},
      {R"({"proxy": {"username": "a"}})", R"({"proxy": {"username": "b"}})", false},
      {R"({"proxy": {"password": "a"}})", R"({"proxy": {"password": "b"}})", false},
      {R"({"repository": {"enabled": true}})", R"({"repository": {"enabled": false}})", true},
      {R"({"repository": {"server": {"release": "x"}}})", "{}", false},
      {R"({"repository": {"server": {"prerelease": "x"}}})", "{}", false},
      {R"({"repository": {"server": {"beta": "x"}}})", R"({"repository": {"server": {}}})", false},
      {R"({"telemetry": {"enabled": true}})", "{}", true},
      {R"({"telemetry": {"analytics": {"install_code": "x"}}})", "{}", false},
      {R"({"other": 1, "directories": {}})", R"({"other": 2})", true},
  };
  for (const Case& c : cases) {
    // Each pair is compared in both orders, so a comparison that looks at only one side's members
    // would be caught.
    EXPECT_EQ(Uvo(c.a) == Uvo(c.b), c.equal) << c.a << " vs " << c.b;
    EXPECT_EQ(Uvo(c.b) == Uvo(c.a), c.equal) << c.b << " vs " << c.a;
    EXPECT_EQ(Uvo(c.a) != Uvo(c.b), !c.equal);
  }
  EXPECT_TRUE(Uvo(kFull) == Uvo(kFull));
  // Equal although one side has no eula member, because the missing one reads as accepted.
  EXPECT_TRUE(Uvo(kFull).getEula() == Uvo("{}").getEula());
}

TEST(AppPolicyTest, UpdateAndFilters) {
  // The five filters go from complete to nearly empty; the third to fifth have an option or key of
  // the wrong type.
  Manifest::AppPolicy p = App(R"({"update": {"enabled": true, "filter": [
      {"key": "version", "operator": ">=", "value": "7", "option": "radix_16"},
      {"key": "size", "option": "CASE_INSENSITIVE"},
      {"option": 5},
      {"option": null},
      {"key": 3}
  ]}})");
  Manifest::AppPolicy::Update update = p.getUpdate();
  EXPECT_TRUE(update.isEnabled());
  ASSERT_EQ(update.getFilterCount(), 5);
  auto f0 = update.getFilter(0);
  EXPECT_EQ(Text(f0.getKey()), "version");
  EXPECT_EQ(Text(f0.getOperator()), ">=");
  EXPECT_EQ(Text(f0.getValue()), "7");
  EXPECT_EQ(Text(f0.getOptionStr()), "radix_16");
  EXPECT_TRUE(f0.isOption());
  EXPECT_EQ(f0.getOption(), 3);
  // Option names match by exact case: "CASE_INSENSITIVE" gives 0, while the lower-case spelling
  // gives 1.
  EXPECT_EQ(update.getFilter(1).getOption(), 0);
  // isOption tells whether the member is there, not whether it is usable. The number 5 and null
  // both count as present, yet the number reads as an empty text with code 0.
  EXPECT_TRUE(update.getFilter(2).isOption());
  EXPECT_EQ(Text(update.getFilter(2).getOptionStr()), "");
  EXPECT_EQ(update.getFilter(2).getOption(), 0);
  EXPECT_TRUE(update.getFilter(3).isOption());
  EXPECT_EQ(Text(update.getFilter(4).getKey()), "");
  EXPECT_FALSE(update.getFilter(4).isOption());
  // With five filters the valid indexes are 0 to 4, so 5 is the first one past the end. Bad
  // indexes give an empty filter instead of failing.
  for (int index : {-1, 5, 1000}) {
    auto f = update.getFilter(index);
    EXPECT_EQ(Text(f.getKey()), "");
    EXPECT_EQ(Text(f.getOperator()), "");
    EXPECT_FALSE(f.isOption());
    EXPECT_EQ(f.getOption(), 0);
  }

  // Code 0 stands both for "case_sensitive" and for a text that isn't recognised, such as
  // "radix_8", so the code alone can't tell them apart.
  struct Option {
    const char* text;
    int code;
  } options[] = {{"case_sensitive", 0}, {"case_insensitive", 1}, {"radix_10", 2},
                 {"radix_16", 3},       {"radix_8", 0},          {"", 0}};
  for (const Option& o : options) {
    // f is read after the policy and update it came from are destroyed, so a filter has to keep
    // the document alive by itself.
    auto f = App(std::string(R"({"update": {"filter": [{"option": ")") + o.text + "\"}]}}")
                 .getUpdate()
                 .getFilter(0);
    EXPECT_EQ(f.getOption(), o.code) << o.text;
  }
}

TEST(AppPolicyTest, FilterCountByKind) {
  // Arrays and objects count their members; a string or null counts as no filters.
  struct Case {
    const char* filter;
    int count;
  } cases[] = {{"[]", 0},   {"{}", 0},           {R"("x")", 0},
               {"null", 0}, {"[{}, {}, {}]", 3}, {R"({"a": {"key": "A"}, "b": {"key": "B"}})", 2}};
  for (const Case& c : cases) {
    auto update = App(std::string(R"({"update": {"filter": )") + c.filter + "}}").getUpdate();
    EXPECT_EQ(update.getFilterCount(), c.count) << c.filter;
  }
  auto objects = App(R"({"update": {"filter": {"a": {"key": "A"}, "b": {"key": "B"}}}})");
  // An object's filters are reached by position, not by name: index 1 is member "b".
  EXPECT_EQ(Text(objects.getUpdate().getFilter(1).getKey()), "B");
  EXPECT_EQ(App("{}").getUpdate().getFilterCount(), 0);
  EXPECT_FALSE(App("{}").getUpdate().isEnabled());
}

TEST(AppPolicyTest, AppPresenceConfigAndParameters) {
  // Only the first code selects the vorn name. An unknown code such as 7, or no app_presence at
  // all, gives the same korv name as 33686785.
  struct Presence {
    const char* section;
    const char* name;
  } presences[] = {
      {R"({"update": {"app_presence": {"code": 33689857}}})", "com.tavrin.apps.business.vorn.server.linux"},
      {R"({"update": {"app_presence": {"code": 33686785}}})", "com.tavrin.apps.business.korv.server.linux"},
      {R"({"update": {"app_presence": {"code": 7}}})", "com.tavrin.apps.business.korv.server.linux"},
      {R"({"update": {}})", "com.tavrin.apps.business.korv.server.linux"},
  };
  for (const Presence& c : presences) {
    EXPECT_EQ(App(c.section).getUpdate().getAppPresence().getName(), c.name) << c.section;
  }
  EXPECT_EQ(App(presences[0].section).getUpdate().getAppPresence().getCode(), 33689857);

  // The action must be a string in exact case. "Force" gives 0, and so does the number 1, even
  // though 1 is the code of "force".
  struct Action {
    const char* action;
    int code;
  } actions[] = {{"\"set\"", 0}, {"\"force\"", 1}, {"\"inherit\"", 2}, {"\"Force\"", 0}, {"1", 0}};
  for (const Action& a : actions) {
    EXPECT_EQ(
        App(std::string(R"({"config": {"value": 1, "action": )") + a.action + "}}").getConfig().getAction(),
        a.code)
        << a.action;
  }

  Manifest::AppPolicy p = App(R"({"custom_parameters": {"value": {"zeta": 1, "alpha": "two"}}})");
  std::vector<tavrinjson::string> keys = p.getParameters().getKeys();
  ASSERT_EQ(keys.size(), 2u);
  // Keys come in document order; sorting would put "alpha" first.
  EXPECT_EQ(Text(keys[0]), "zeta");
  EXPECT_EQ(Text(keys[1]), "alpha");
  EXPECT_EQ(p.getParameters().getValue(tavrinjson::string("zeta", 0xFFFFFFFF)).get(0), 1);
  // An unknown name gives an undefined value, which a caller can tell from a stored one.
  EXPECT_TRUE(p.getParameters().getValue(tavrinjson::string("none", 0xFFFFFFFF)).is_undefined());
  // A "value" that isn't an object yields no keys.
  EXPECT_TRUE(App(R"({"custom_parameters": {"value": 3}})").getParameters().getKeys().empty());
}

}  // namespace
