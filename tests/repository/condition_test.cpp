// PackageCondition: machine defaults, setters, JSON escaping, language normalisation.
#include <gtest/gtest.h>

#include "capture_logger.h"
#include "repository/condition.h"
#include "repository/selector_operators.h"
#include "testsupport/testsupport.h"

using namespace Repository;

namespace {

// The object text of the last "adding" line.
std::string LastAdded(const CaptureLogger& log) {
  auto lines = log.lines();
  const std::string marker = ", value = ";
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    size_t pos = it->second.find(marker);
    if (it->second.rfind("PackageCondition: adding key = ", 0) == 0 && pos != std::string::npos) {
      std::string v = it->second.substr(pos + marker.size());
      if (!v.empty() && v.back() == '\n') v.pop_back();
      return v;
    }
  }
  return "<none>";
}

}  // namespace

TEST(PackageCondition, MachineDefaultsAndSetters) {
  CaptureLogger log;
  Condition c(&log);
  c.Clear();
  c.SetPlatform(Condition::platformX64.c_str());
  EXPECT_EQ(LastAdded(log), "{\"Platform\":\"x64\"}");
  c.SetOS(Condition::osTypeMac.c_str(), Condition::osEditionClient.c_str(), nullptr, nullptr);
  EXPECT_EQ(LastAdded(log), "{\"OS\":[\"mac\",\"client\",null,null]}");
  c.SetOsBits(Condition::osBits64.c_str());
  EXPECT_EQ(LastAdded(log), "{\"OsBits\":\"64\"}");
  ASSERT_EQ(c.Entries().size(), 3u);
  EXPECT_EQ(c.Entries().begin()->first, "OS");  // byte-wise key order
  EXPECT_EQ(JsonText(c.Get("OS")["OS"][1], ""), "client");
  EXPECT_TRUE(c.Get("OS")["OS"][2].is_null());
  EXPECT_EQ(log.lines()[0], std::make_pair(2, std::string("PackageCondition: adding key = Platform, value = "
                                                          "{\"Platform\":\"x64\"}\n")));

  c.SetPlatform(nullptr);
  EXPECT_EQ(LastAdded(log), "{\"Platform\":null}");
  EXPECT_TRUE(c.Get("Platform")["Platform"].is_null());
  unsigned long long seven = 7;
  c.SetApplication(nullptr, &seven);
  EXPECT_EQ(LastAdded(log), "{\"Application\":[null,7]}");
  c.SetBase(&seven);
  EXPECT_EQ(LastAdded(log), "{\"Base\":7}");
  c.SetOS("mac", "server", &seven, "x");
  EXPECT_EQ(LastAdded(log), "{\"OS\":[\"mac\",\"server\",7,\"x\"]}");
  double d = 1.5;
  bool t = true;
  EXPECT_EQ(PackageCondition::GetValue(&d), "1.500000");
  EXPECT_EQ(PackageCondition::GetValue(&t), "true");
  EXPECT_EQ(PackageCondition::GetValue(static_cast<const bool*>(nullptr)), "null");
  EXPECT_EQ(Condition::platformX86, "x86");
  EXPECT_EQ(Condition::osEditionServer, "server");
  EXPECT_EQ(Condition::osBits32, "32");
}

TEST(PackageCondition, TextsAreEscapedAsJson) {
  // Every byte from 1 to 255 must come back unchanged through a JSON parser
  // that is not ours.
  std::string raw;
  for (int c = 1; c < 256; ++c) raw += static_cast<char>(c);
  std::string quoted = JsonQuote(raw.data(), raw.size());
  testsupport::TempDir dir;
  ASSERT_TRUE(testsupport::WriteFile(dir.file("q.json"), quoted));
  std::string out = testsupport::RunOrFail(testsupport::PythonTool("repository/tools/json_reader.py") +
                                           " latin1-hex " + testsupport::ShellQuote(dir.file("q.json")));
  EXPECT_EQ(out, testsupport::Hex(raw));

  CaptureLogger log;
  PackageCondition c(&log);
  c.SetDealId("a\"b\\c");
  EXPECT_EQ(LastAdded(log), "{\"DealId\":\"a\\\"b\\\\c\"}");
  EXPECT_EQ(JsonText(c.Get("DealId")["DealId"], ""), "a\"b\\c");
}

TEST(PackageCondition, LanguageNormalisation) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"en-us", "en_US"}, {"PT_br", "pt_BR"}, {"zh-Hans-CN", "zh_HAns_CN"},
      {"en", "en"},       {"de-D", "de-D"},   {"de_DE", "de_DE"},
  };
  for (const auto& c : cases) {
    Condition cond;
    cond.SetLanguage(c.in);
    EXPECT_EQ(JsonText(cond.Get("Language")["Language"], ""), c.out) << c.in;
    Condition other;
    other.SetLanguage(std::string(c.in));
    EXPECT_EQ(JsonText(other.Get("Language")["Language"], ""), c.out) << c.in;
  }
  Condition c;
  c.PackageCondition::SetLanguage("en-us");
  EXPECT_EQ(JsonText(c.Get("Language")["Language"], ""), "en-us");
  using LT = Condition::LangTransform;
  EXPECT_EQ(LT::transform("en_us", LT::Separator::Hyphen, LT::Case::Upper, LT::Case::Lower), "EN-us");
  EXPECT_EQ(LT::transform("en-us", static_cast<LT::Separator>(0), static_cast<LT::Case>(0),
                          static_cast<LT::Case>(9)),
            "en-us");
}

TEST(PackageCondition, AddReplaceRemoveAndBadText) {
  CaptureLogger log;
  PackageCondition c(&log);
  c.Add("K", "{\"K\":1}");
  c.Add("K", "{\"K\":2}");
  EXPECT_EQ(c.Get("K")["K"].get(0LL), 2);
  c.Add("Bad", "{not json");
  EXPECT_TRUE(c.Has("Bad"));
  EXPECT_TRUE(c.Get("Bad").is_undefined());
  EXPECT_TRUE(c.Get("Missing").is_undefined());
  EXPECT_FALSE(c.Has("Missing"));
  c.Remove("Missing");
  c.Remove("K");
  EXPECT_FALSE(c.Has("K"));
  size_t before = log.lines().size();
  c.Clear();
  EXPECT_EQ(log.lines().size(), before);
  EXPECT_TRUE(c.Entries().empty());
  EXPECT_EQ(log.text(),
            "2 PackageCondition: adding key = K, value = {\"K\":1}\n"
            "2 PackageCondition: adding key = K, value = {\"K\":2}\n"
            "2 PackageCondition: adding key = Bad, value = {not json\n"
            "2 PackageCondition: removing key = Missing\n"
            "2 PackageCondition: removing key = K\n");

  // A copy has its own map and shares the logger.
  PackageCondition a(&log);
  a.Add("X", "{\"X\":\"1\"}");
  PackageCondition b = a;
  b.Add("Y", "{\"Y\":1}");
  EXPECT_FALSE(a.Has("Y"));
  EXPECT_EQ(b.GetLogger(), &log);

  PackageCondition quiet;  // no logger: everything works, nothing is written
  quiet.Add("Z", "{\"Z\":true}");
  quiet.Remove("Z");
  EXPECT_FALSE(quiet.Has("Z"));
}
