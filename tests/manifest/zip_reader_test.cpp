// Manifest::ZipReader: members by mask, archives by Info-ZIP and python3, the caller's bytes, shared members.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "manifest/manifest.h"
#include "manifest/reader.h"
#include "manifest_testing.h"
#include "testsupport/testsupport.h"

using manifest_testing::CaptureLogger;
using manifest_testing::ZipFiles;

namespace {

TEST(ZipReaderTest, ReadsMembersByCaseInsensitiveMask) {
  CaptureLogger log;
  const std::string zip = ZipFiles(
      {{"manifest.vxm", "{\"root\": 1}"}, {"app/b.json", "bee"}, {"app/a.json", "ay"}, {"empty.txt", ""}});
  Manifest::ZipReader reader(log, zip.data(), zip.size());
  ASSERT_TRUE(reader.isReady());
  EXPECT_EQ(reader.read("manifest.vxm"), "{\"root\": 1}");
  EXPECT_EQ(reader.read("MANIFEST.VXM"), "{\"root\": 1}");
  EXPECT_EQ(reader.read("app/a.json"), "ay");
  EXPECT_EQ(reader.read("app/*.json"), "bee");  // first in archive order
  EXPECT_EQ(reader.read("app/?.json"), "bee");
  EXPECT_EQ(reader.read("app/a.json"), "ay");  // read again after extraction
  EXPECT_EQ(reader.read("app/c.json"), "");
  EXPECT_EQ(reader.read("app"), "");
  EXPECT_EQ(reader.read("empty.txt"), "");
  EXPECT_TRUE(log.lines.empty());
}

TEST(ZipReaderTest, FolderArchiveFromInfoZip) {
  CaptureLogger log;
  const std::string zip = manifest_testing::ZipFolder(manifest_testing::DeploymentFolder());
  Manifest::ZipReader reader(log, zip.data(), zip.size());
  ASSERT_TRUE(reader.isReady());
  EXPECT_EQ(reader.read("agent/config.xml"),
            testsupport::ReadFileOrEmpty(manifest_testing::DeploymentFolder() + "/agent/config.xml"));
  EXPECT_EQ(reader.read("agent/"), "");
  EXPECT_EQ(reader.read("agent"), "");
}

TEST(ZipReaderTest, BytesThatAreNoArchive) {
  CaptureLogger log;
  const std::string junk[] = {std::string(), "not a zip", std::string(100, '\0'),
                              testsupport::RandomBytes(4096, 7)};
  for (const std::string& bytes : junk) {
    Manifest::ZipReader reader(log, bytes.data(), bytes.size());
    EXPECT_FALSE(reader.isReady());
    EXPECT_EQ(reader.read("manifest.vxm"), "");
    EXPECT_EQ(reader.read("*"), "");
  }
  Manifest::ZipReader none(log, nullptr, 10);
  EXPECT_FALSE(none.isReady());
  EXPECT_EQ(none.read("*"), "");

  // Cut short: the central directory is gone.
  const std::string zip = ZipFiles({{"manifest.vxm", "{}"}});
  Manifest::ZipReader cut(log, zip.data(), zip.size() / 2);
  EXPECT_FALSE(cut.isReady());
}

TEST(ZipReaderTest, ReadsTheCallersBytesInPlace) {
  CaptureLogger log;
  // A stored member, so its bytes appear as they are in the archive.
  testsupport::FixtureDir tmp("archive");
  ASSERT_TRUE(testsupport::WriteFile(tmp.file("doc.txt"), "ORIGINAL-CONTENT"));
  testsupport::RunOrFail(testsupport::PythonTool("manifest/tools/zip_files.py") + " --stored " +
                         testsupport::ShellQuote(tmp.file("s.zip")) + " doc.txt " +
                         testsupport::ShellQuote(tmp.file("doc.txt")));
  std::string zip = testsupport::ReadFileOrEmpty(tmp.file("s.zip"));
  const size_t at = zip.find("ORIGINAL-CONTENT");
  ASSERT_NE(at, std::string::npos);

  Manifest::ZipReader reader(log, zip.data(), zip.size());
  ASSERT_TRUE(reader.isReady());
  // Changing the caller's bytes after listing changes what extraction sees:
  // the checksum no longer holds, so the member reads as nothing.
  zip[at] = 'X';
  EXPECT_EQ(reader.read("doc.txt"), "");

  // Reading before any change gives the member, and it stays extracted.
  zip[at] = 'O';
  Manifest::ZipReader again(log, zip.data(), zip.size());
  EXPECT_EQ(again.read("doc.txt"), "ORIGINAL-CONTENT");
  zip[at] = 'X';
  EXPECT_EQ(again.read("doc.txt"), "ORIGINAL-CONTENT");
}

// A deployment archive of 64 collections whose manifests are 64
// central entries pointing at one deflated member of 1 MiB. Each entry
// passes the size check on its own; the archive is refused when it is
// opened, and the load is false.
TEST(ZipReaderTest, RefusesEntriesThatShareOneMember) {
  testsupport::FixtureDir tmp("shared");
  std::string top = R"({"manifest": {"version": 2})";
  for (int i = 0; i < 64; ++i) {
    char collection[96];
    snprintf(collection, sizeof collection, R"(, "c%02d": {"collection": {"path": "c%02d", "format": 322}})",
             i, i);
    top += collection;
  }
  top += "}";
  ASSERT_TRUE(testsupport::WriteFile(tmp.file("manifest.vxm"), top));
  ASSERT_TRUE(testsupport::WriteFile(tmp.file("shared"),
                                     R"({"manifest": {"version": 2}})" + std::string(1 << 20, ' ')));
  testsupport::RunOrFail(testsupport::PythonTool("manifest/tools/zip_shared.py") + " " +
                         testsupport::ShellQuote(tmp.file("a.zip")) + " 64 'c%02d/manifest.vxm' " +
                         testsupport::ShellQuote(tmp.file("shared")) + " manifest.vxm " +
                         testsupport::ShellQuote(tmp.file("manifest.vxm")));
  const std::string zip = testsupport::ReadFileOrEmpty(tmp.file("a.zip"));
  // The shared member's local header: its name follows 30 fixed bytes.
  const size_t name = zip.find("c00/manifest.vxm");
  ASSERT_NE(name, std::string::npos);

  CaptureLogger log;
  Manifest::ZipReader reader(log, zip.data(), zip.size());
  EXPECT_FALSE(reader.isReady());
  EXPECT_TRUE(log.has(Manifest::Logger::Error,
                      "ZipReader: archive refused: entry \"c01/manifest.vxm\" shares bytes with entry "
                      "\"c00/manifest.vxm\" at offset " +
                          std::to_string(name - 30)))
      << log.dump();
  Manifest::Manifest manifest(reader, log);
  EXPECT_FALSE(manifest.load());
  EXPECT_TRUE(manifest.collections().empty());

  // The same files, each its own member, load.
  std::vector<std::pair<std::string, std::string>> files = {{"manifest.vxm", top}};
  for (int i = 0; i < 64; ++i) {
    char name[32];
    snprintf(name, sizeof name, "c%02d/manifest.vxm", i);
    files.push_back({name, R"({"manifest": {"version": 2}})"});
  }
  const std::string plain = ZipFiles(files);
  CaptureLogger ok;
  Manifest::ZipReader good(ok, plain.data(), plain.size());
  Manifest::Manifest loaded(good, ok);
  EXPECT_TRUE(loaded.load()) << ok.dump();
  EXPECT_EQ(loaded.collections().size(), 64u);
}

TEST(ZipReaderTest, ArchiveFile) {
  CaptureLogger log;
  testsupport::FixtureDir tmp("archive");
  testsupport::WriteFile(tmp.file("a.zip"), ZipFiles({{"x/manifest.vxm", "nested"}}));
  Manifest::ZipReader reader(log, tmp.file("a.zip"));
  ASSERT_TRUE(reader.isReady());
  EXPECT_EQ(reader.readManifest("x"), "nested");
  Manifest::ZipReader missing(log, tmp.file("none.zip"));
  EXPECT_FALSE(missing.isReady());
}

}  // namespace
