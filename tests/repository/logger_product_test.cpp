// The repository logger's level helpers and Repository::Product.
#include <gtest/gtest.h>

#include "capture_logger.h"
#include "repository/product.h"

using namespace Repository;

// The capture stores each message as a pair of numeric level and formatted text: Debug 1, Info 2,
// Warning 3, Error 4. The helpers are called out of level order, so a swapped mapping would show.
TEST(RepositoryLogger, LevelHelpersForwardLevelAndArguments) {
  CaptureLogger log;
  log.Warning("%s=%d\n", "a", 7);
  log.Debug("d");
  log.Info("i %llu", 5ULL);
  log.Error("e%c", 'x');
  log.Log(LogLevel::Info, "plain %s", "text");
  auto lines = log.lines();
  // Fatal on mismatch, because the lines below index five entries.
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], std::make_pair(3, std::string("a=7\n")));
  EXPECT_EQ(lines[1], std::make_pair(1, std::string("d")));
  EXPECT_EQ(lines[2], std::make_pair(2, std::string("i 5")));
  EXPECT_EQ(lines[3], std::make_pair(4, std::string("ex")));
  EXPECT_EQ(lines[4], std::make_pair(2, std::string("plain text")));
}

// A literal 0, NULL or nullptr as the one argument is an argument, not an
// argument list: each call reaches the variadic Log.
TEST(RepositoryLogger, NullPointerConstantsAreArguments) {
  CaptureLogger capture;
  // Calling through the base reference makes the compiler choose among the overloads visible in
  // Logger.
  Logger& log = capture;
  log.Log(LogLevel::Info, "%d", 0);
  log.Log(LogLevel::Warning, "%ld", NULL);
  log.Log(LogLevel::Error, "%p", nullptr);
  log.Debug("%d", 0);
  // text() joins level, space and message with no separator, so the four records read "2 0", "3
  // 0", "4 (nil)" and "1 0". The "(nil)" is how glibc prints a null pointer.
  EXPECT_EQ(capture.text(), "2 03 04 (nil)1 0");
}

TEST(RepositoryProduct, ActiveLanguageWalksTheList) {
  RepositoryProduct p("install", "coll", productWibId, {"de_DE", "en_US"});
  EXPECT_EQ(p.activeLanguage, "de_DE");
  EXPECT_TRUE(p.tryUpdateActiveLanguage());
  EXPECT_EQ(p.activeLanguage, "en_US");
  // Stepping past the last language still returns true and leaves the active language empty; only
  // the following call returns false. A loop driven by the return value therefore sees one pass
  // with "".
  EXPECT_TRUE(p.tryUpdateActiveLanguage());
  EXPECT_EQ(p.activeLanguage, "");
  EXPECT_FALSE(p.tryUpdateActiveLanguage());

  RepositoryProduct empty("", "", "", {});
  EXPECT_EQ(empty.activeLanguage, "");
  EXPECT_FALSE(empty.tryUpdateActiveLanguage());
  EXPECT_FALSE(empty.hasConfiguration);
  EXPECT_EQ(empty.metaPackage, nullptr);

  RepositoryProduct other("i", "c", productKorvId, {"de_DE", "en_US"});
  other.activeLanguage = "fr_FR";
  // A language that is not in the list has no successor, so the call fails and keeps the value.
  EXPECT_FALSE(other.tryUpdateActiveLanguage());
  EXPECT_EQ(other.activeLanguage, "fr_FR");
}

// The id must match in full and in case: "WIB" and a trailing space are both rejected, while the
// listed ".g2" forms count as ids of their own.
TEST(RepositoryProduct, SecurityProductIds) {
  const struct {
    std::string id;
    bool security;
  } cases[] = {
      {"com.tavrin.apps.business.korv.agent", false}, {"com.tavrin.apps.business.wib.mac", true},
      {"com.tavrin.apps.business.yorl.mac", true},    {"com.tavrin.apps.business.wib.mac.g2", true},
      {"com.tavrin.apps.business.yorl.mac.g2", true}, {"com.tavrin.apps.business.pik.mac", true},
      {"com.tavrin.apps.business.braxo.mac", true},   {"com.tavrin.apps.business.WIB.mac", false},
      {"com.tavrin.apps.business.wib.mac ", false},   {"", false},
  };
  for (const auto& c : cases) {
    RepositoryProduct p("i", "n", c.id, {});
    EXPECT_EQ(p.isSecurityProduct(), c.security) << c.id;
  }
  // Constant names and ids do not line up: productPikId holds the yorl id and productHalmId the
  // pik id. Go by the values.
  EXPECT_EQ(productPikId, "com.tavrin.apps.business.yorl.mac");
  EXPECT_EQ(productHalmId, "com.tavrin.apps.business.pik.mac");
}

TEST(RepositoryProduct, MetaPackageIsReplacedAndOwned) {
  RepositoryProduct p("i", "n", productWibId, {"en_US"});
  PackageInfo a;
  a.version = "1.0";
  p.setMetaPackage(a);
  // Fatal on null, because the next line dereferences the pointer.
  ASSERT_NE(p.metaPackage, nullptr);
  EXPECT_EQ(p.metaPackage->version, "1.0");
  PackageInfo b;
  b.version = "2.0";
  b.versionId = 9;
  p.setMetaPackage(b);  // the first record is freed (the sanitizer build checks for leaks)
  // Read through the product again, since a pointer kept from before the second setMetaPackage
  // would refer to a freed record.
  EXPECT_EQ(p.metaPackage->version, "2.0");
  EXPECT_EQ(p.metaPackage->versionId, 9u);
  p.setMetaPath("mac/wib");
  p.setHasConfiguration(true);
  EXPECT_EQ(p.metaPath, "mac/wib");
  EXPECT_TRUE(p.hasConfiguration);
}
