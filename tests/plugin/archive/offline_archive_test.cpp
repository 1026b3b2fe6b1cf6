// The offline data archive: the writer checked by a decoder written from the
// ZIP format and by unzip's listing, the reader over archives made by
// Info-ZIP zip -P, the package record text, the hash check, and the store
// that keeps an earlier archive when it fails.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "crypto/digest/sha1.h"
#include "data/vorn_testing.h"
#include "plugin/archive/offline_data.h"
#include "plugin/archive/zip_creator.h"
#include "plugin/archive/zip_extractor.h"
#include "plugin/log/log_object.h"
#include "testsupport/testsupport.h"

namespace {

using testsupport::FixtureDir;
using testsupport::ReadFileOrEmpty;
using testsupport::RunOrFail;
using testsupport::ShellQuote;
using testsupport::WriteFile;

// The shell commands below get this password without quotes, so it must stay free of spaces and of
// characters the shell treats specially.
const char* const kPassword = "vorn_secret";

// Hashes data in one go. sha1_flush has to run before sha1_get_signature, and the 20 digest bytes
// become 40 hex digits, the length checkHash accepts.
std::string Sha1Hex(const std::string& data) {
  sha1_data_struct ctx;
  sha1_init(&ctx);
  sha1_compute(&ctx, reinterpret_cast<const unsigned char*>(data.data()), data.size());
  sha1_flush(&ctx);
  return testsupport::Hex(sha1_get_signature(&ctx), 20);
}

// A record made to strain the text form: a negative severity, the largest 64-bit size, a path with
// '=' in it, and a description holding line breaks, a backslash and the words "hash=" at the start
// of a line.
Repository::PackageInfo SampleRecord() {
  Repository::PackageInfo p;
  p.severity = -3;
  p.level = 7;
  p.legacy = true;
  p.date = 1700000000123ull;
  p.size = 18446744073709551615ull;
  p.versionId = 42;
  p.productFamily = 9;
  p.version = "5.1.0";
  p.hash = "00112233445566778899aabbccddeeff00112233";
  p.path = "pkgs/a=b/agent.pkg";
  p.eula = "eula.rtf";
  p.eulaTag = "t1";
  p.changelog = "changes.txt";
  p.displayName = "Agent";
  p.osType = "mac";
  p.osNames = "10.15,11";
  p.language = "en_US";
  p.description = "first line\nhash=\r\nback\\slash";
  p.softwareFamily = "business";
  return p;
}

// Base of the tests here. The log is emptied before each test, so a line that Logged or
// LogContains finds was written by that test.
class OfflineArchiveTest : public ::testing::Test {
 protected:
  void SetUp() override { vorn_testing::ClearLog(); }
  LogObject logger{LogObject::kDebug};
};

// --- the writer

TEST_F(OfflineArchiveTest, StoredArchiveDecodesFromTheFormatAlone) {
  FixtureDir dir("store");
  // Random bytes hardly compress, while the repeated lines of app compress well, so deflate is
  // exercised on both kinds of input.
  const std::string manifest = testsupport::RandomBytes(3000, 1);
  const std::string korv = testsupport::RandomBytes(100000, 2);
  std::string app;
  for (int i = 0; i < 20000; ++i) app += "compressible line " + std::to_string(i % 37) + "\n";
  ASSERT_TRUE(WriteFile(dir.file("korv.in"), korv));
  ASSERT_TRUE(WriteFile(dir.file("app.in"), app));
  Repository::PackageInfo record = SampleRecord();

  OfflineData::ArchiveContents c;
  c.manifest = &manifest;
  c.korvPackage = &record;
  // A null record does not drop its entry: the listing below still has five entries, and
  // app_package decodes to an empty text.
  c.appPackage = nullptr;
  c.korvFile = dir.file("korv.in");
  c.appFile = dir.file("app.in");
  const std::string zip = dir.file("vorn_data.zip");
  ASSERT_TRUE(OfflineData::storeArchive(&logger, zip, c, kPassword));

  RunOrFail("mkdir -p " + dir.file("out"));
  std::string listing = RunOrFail(testsupport::PythonTool("plugin/tools/zip_decode.py") + " " +
                                  ShellQuote(zip) + " " + kPassword + " " + ShellQuote(dir.file("out")));
  // The entries come in this order: manifest, the two records, then korvFile under the name
  // korv_agent and appFile under the name wibm. Method 8 is deflate and bit 0 of the flags marks
  // encryption; even the empty app_package is deflated and encrypted.
  EXPECT_EQ(listing,
            "archive entries=5 comment=0\n"
            "manifest method=8 flags=1 time=0 date=0 lextra=0 extra=0 comment=0 attr=0 crc=ok\n"
            "korv_package method=8 flags=1 time=0 date=0 lextra=0 extra=0 comment=0 attr=0 crc=ok\n"
            "app_package method=8 flags=1 time=0 date=0 lextra=0 extra=0 comment=0 attr=0 crc=ok\n"
            "korv_agent method=8 flags=1 time=0 date=0 lextra=0 extra=0 comment=0 attr=0 crc=ok\n"
            "wibm method=8 flags=1 time=0 date=0 lextra=0 extra=0 comment=0 attr=0 crc=ok\n");
  EXPECT_EQ(ReadFileOrEmpty(dir.file("out/manifest")), manifest);
  EXPECT_EQ(ReadFileOrEmpty(dir.file("out/korv_package")), OfflineData::package2string(&record));
  EXPECT_EQ(ReadFileOrEmpty(dir.file("out/app_package")), "");
  EXPECT_EQ(ReadFileOrEmpty(dir.file("out/korv_agent")), korv);
  EXPECT_EQ(ReadFileOrEmpty(dir.file("out/wibm")), app);

  // unzip's own reading of the layout: deflated, encrypted, nothing extra.
  std::string v;
  // Squeezes each run of spaces to one, so the lines expected below do not depend on how unzip
  // aligns its columns. A space is kept only when the character before it is not a space already.
  for (char ch : RunOrFail("unzip -Z -v " + ShellQuote(zip)))
    if (ch != ' ' || v.empty() || v.back() != ' ') v += ch;
  // Counts matches that do not overlap by jumping past each one found. The text looked for must
  // not be empty, or the position would never advance and the loop would not end.
  auto count = [&v](const std::string& line) {
    size_t n = 0;
    for (size_t at = 0; (at = v.find(line, at)) != std::string::npos; at += line.size()) ++n;
    return n;
  };
  EXPECT_EQ(count("There is no zipfile comment."), 1u) << v;
  EXPECT_EQ(count("compression method: deflated\n"), 5u) << v;
  EXPECT_EQ(count("compression sub-type (deflation): normal\n"), 5u) << v;
  EXPECT_EQ(count("file security status: encrypted\n"), 5u) << v;
  // DOS dates count years from 1980, so a date field of zero reads as 1980 with month 0 and day 0.
  // The zero fields keep the time of the Store out of the archive.
  EXPECT_EQ(count("file last modified on (DOS date/time): 1980 000 0 00:00:00\n"), 5u) << v;
  EXPECT_EQ(count("length of extra field: 0 bytes\n"), 5u) << v;
  EXPECT_EQ(count("MS-DOS file attributes (00 hex): none\n"), 5u) << v;
  EXPECT_EQ(count("There is no file comment."), 5u) << v;
}

TEST_F(OfflineArchiveTest, WithoutAPasswordEntriesArePlainForUnzip) {
  FixtureDir dir("plain");
  const std::string data = testsupport::RandomBytes(10000, 3);
  ASSERT_TRUE(WriteFile(dir.file("f.in"), data));
  {
    // The block ends the creator's life before unzip reads the archive.
    ZipCreator zip(&logger, dir.file("a.zip"), "");
    ASSERT_TRUE(zip.appendEntryData("text", "hello", ""));
    ASSERT_TRUE(zip.appendEntryFile("file", dir.file("f.in"), ""));
    // A source that cannot be opened fails this call alone; the two entries appended before it are
    // still read back below.
    EXPECT_FALSE(zip.appendEntryFile("missing", dir.file("nope"), ""));
  }
  EXPECT_TRUE(vorn_testing::Logged(LOG_ERR, "Cannot open data file '" + dir.file("nope") + "'"));
  // unzip is given no password, so getting the exact bytes back shows that an empty password
  // leaves the entries unencrypted.
  EXPECT_EQ(RunOrFail("unzip -p " + dir.file("a.zip") + " text"), "hello");
  EXPECT_EQ(RunOrFail("unzip -p " + dir.file("a.zip") + " file"), data);
}

// --- the reader

class ZipReaderTest : public OfflineArchiveTest {
 protected:
  void SetUp() override {
    // This override hides the base version, so it has to be called by hand or the log would keep
    // lines of the test before.
    OfflineArchiveTest::SetUp();
    // 5015 bytes, 15 for the first line and 5000 for the run of m; the limits tested below are
    // this size and one less.
    text = "manifest bytes\n" + std::string(5000, 'm');
    bin = testsupport::RandomBytes(300000, 4);
    ASSERT_TRUE(WriteFile(dir.file("MANIFEST"), text));
    ASSERT_TRUE(WriteFile(dir.file("Wibm"), bin));
    // Deflated and stored entries, names in another case than asked for.
    RunOrFail("cd " + dir.path() + " && rm -f ref.zip && zip -q -P " + kPassword +
              " ref.zip MANIFEST && zip -q -0 -P " + kPassword + " ref.zip Wibm");
  }
  // gtest builds a new fixture object for each test, so the archive is made anew every time and
  // damage done by one test cannot reach another.
  FixtureDir dir{"zip-P"};
  std::string text, bin;
};

TEST_F(ZipReaderTest, ReadsZipPEntriesWithoutRegardToCase) {
  ZipExtractor x(&logger, dir.file("ref.zip"), kPassword);
  std::string out;
  ASSERT_TRUE(x.getEntryData("manifest", out, "", OfflineData::kMaxManifestEntry));
  EXPECT_EQ(out, text);
  // The storage knows the expected hash and size. The file is read back while the storage is still
  // alive, so it must have its final name and full content once getEntryFile returns.
  Repository::DownloaderPackageStorage file(logger, dir.file("wibm.out"), Sha1Hex(bin), bin.size());
  ASSERT_TRUE(x.getEntryFile("WIBM", file, ""));
  EXPECT_EQ(ReadFileOrEmpty(dir.file("wibm.out")), bin);
  EXPECT_EQ(x.getGlobalInfo().number_entry, 2u);
  EXPECT_EQ(x.getEntryInfo("wibm").compression_method, 0u);
  // A name the archive does not hold gives a size of 0, so this value alone does not tell a
  // missing entry from an empty one.
  EXPECT_EQ(x.getEntryInfo("nothing").uncompressed_size, 0u);

  std::string none;
  EXPECT_FALSE(x.getEntryData("korv_package", none, "", OfflineData::kMaxManifestEntry));
  EXPECT_TRUE(vorn_testing::Logged(LOG_WARNING, "[-100] Cannot locate entry 'korv_package'"));

  // An entry read whole is bounded by its caller, and refused unread beyond.
  std::string exact, cut;
  // The limit is inclusive: 5015 bytes pass with a limit of 5015. With 5014 the call fails and
  // leaves the output empty instead of handing over the first 5014 bytes.
  EXPECT_TRUE(x.getEntryData("manifest", exact, "", text.size()));
  EXPECT_EQ(exact, text);
  EXPECT_FALSE(x.getEntryData("manifest", cut, "", text.size() - 1));
  EXPECT_EQ(cut, "");
  EXPECT_TRUE(vorn_testing::Logged(LOG_ERR, "Entry 'manifest' holds more than " +
                                                std::to_string(text.size() - 1) + " bytes"));
}

TEST_F(ZipReaderTest, WrongPasswordAndDamagedDataFail) {
  {
    ZipExtractor x(&logger, dir.file("ref.zip"), "other_word");
    std::string out;
    EXPECT_FALSE(x.getEntryData("manifest", out, "", OfflineData::kMaxManifestEntry));
    // With no hash and no size in the record, the storage has nothing to compare the content with,
    // so the refusal has to come from reading the entry.
    Repository::DownloaderPackageStorage file(logger, dir.file("w.out"), "", 0);
    EXPECT_FALSE(x.getEntryFile("wibm", file, ""));  // stored: only the CRC tells
  }
  {
    ZipExtractor x(&logger, dir.file("ref.zip"), "");
    std::string out;
    EXPECT_FALSE(x.getEntryData("manifest", out, "",
                                OfflineData::kMaxManifestEntry));  // encrypted, no password at all
  }
  // A flipped byte inside the stored entry's data: the CRC check fails it.
  std::string zip = ReadFileOrEmpty(dir.file("ref.zip"));
  // Finds the name in the local header, which comes before the central directory's copy. The
  // search needs the case the entry was stored with, unlike a lookup through the extractor.
  size_t local = zip.find("Wibm");
  ASSERT_NE(local, std::string::npos);
  std::string flipped = zip;
  // Skips the 4 bytes of the name and the 12-byte encryption header, then 1000 more. An extra
  // field after the name only shifts the spot, which stays well inside the 300000 bytes of data,
  // so the headers remain intact.
  flipped[local + 4 + 12 + 1000] ^= 0x01;
  ZipExtractor bad(&logger, flipped.data(), flipped.size(), kPassword);
  {
    // The storage is gone at the end of this block, before the folder is listed for names starting
    // with a small w. The source file Wibm does not match that pattern.
    Repository::DownloaderPackageStorage file(logger, dir.file("w2.out"), "", 0);
    EXPECT_FALSE(bad.getEntryFile("wibm", file, ""));
  }
  EXPECT_TRUE(vorn_testing::LogContains("Cannot read from entry"));
  // Nothing of the entries that failed is left.
  EXPECT_EQ(RunOrFail("ls " + dir.path() + " | grep -c '^w' || true"), "0\n");

  // Truncated inside the first entry's data: the central directory is gone.
  std::string cut = zip.substr(0, 200);
  // The constructor has no result to report, so an archive that cannot be opened shows as a failed
  // read.
  ZipExtractor truncated(&logger, cut.data(), cut.size(), kPassword);
  std::string out;
  EXPECT_FALSE(truncated.getEntryData("manifest", out, "", OfflineData::kMaxManifestEntry));
}

TEST_F(ZipReaderTest, ATruncatedEntryIsAFailure) {
  // The entry's compressed size cut short in both headers: inflate runs out
  // of input before the end of the stream.
  FixtureDir d("cut");
  // The creator is a temporary that is destroyed at the end of this statement, before the archive
  // is read. Random data keeps the compressed size far above the 1000 bytes taken off below.
  ZipCreator(&logger, d.file("a.zip"), kPassword)
      .appendEntryData("e", testsupport::RandomBytes(50000, 5), "");
  std::string zip = ReadFileOrEmpty(d.file("a.zip"));
  // The compressed size is a 4-byte little-endian number, 18 bytes into a local header and 20
  // bytes into a central one. Both are lowered by the same 1000, so the headers still agree and
  // the failure must come from the data running out.
  RunOrFail(
      testsupport::Python() + " -c " +
      ShellQuote(
          "import struct,sys\n"
          "p=sys.argv[1]; d=bytearray(open(p,'rb').read())\n"
          "for sig,off in ((b'PK\\x03\\x04',18),(b'PK\\x01\\x02',20)):\n"
          "  i=d.find(sig); c=struct.unpack_from('<I',d,i+off)[0]; struct.pack_into('<I',d,i+off,c-1000)\n"
          "open(p,'wb').write(d)\n") +
      " " + d.file("a.zip"));
  ZipExtractor x(&logger, d.file("a.zip"), kPassword);
  std::string out;
  EXPECT_FALSE(x.getEntryData("e", out, "", OfflineData::kMaxManifestEntry));
}

TEST_F(ZipReaderTest, EntryFileReplacesALinkInsteadOfFollowingIt) {
  ASSERT_TRUE(WriteFile(dir.file("victim"), "keep"));
  // Writing through this link would replace the "keep" in victim, which is checked after the
  // extraction.
  ASSERT_EQ(symlink(dir.file("victim").c_str(), dir.file("target").c_str()), 0);
  ZipExtractor x(&logger, dir.file("ref.zip"), kPassword);
  Repository::DownloaderPackageStorage file(logger, dir.file("target"), "", 0);
  ASSERT_TRUE(x.getEntryFile("wibm", file, ""));
  EXPECT_EQ(ReadFileOrEmpty(dir.file("victim")), "keep");
  struct stat st;
  // lstat looks at the name itself; stat would follow a link and report a regular file even if the
  // link were still there.
  ASSERT_EQ(lstat(dir.file("target").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(ReadFileOrEmpty(dir.file("target")), bin);
}

// A package entry is written only up to its record's size (or, for a record
// without one, the setting repository.max_package_size), whatever the
// setting zip.max_uncompressed says, and only a checked file takes its name;
// nothing is left of one that fails.
TEST_F(ZipReaderTest, EntryFileIsBoundedAndCheckedBeforeItTakesItsName) {
  FixtureDir d("bounded");
  // 8 MiB of zeros, 8388608 bytes, so the entry is well over the lowered setting of 1048576 and
  // over the record size of 4096 used below.
  const std::string zeros(8 << 20, '\0');
  ZipCreator(&logger, d.file("big.zip"), kPassword).appendEntryData("wibm", zeros, "");
  // A recordSize of 0 stands for a record without a size, for which the package setting is the
  // bound. In line is a piece of the log text a failing case must leave, or null.
  struct Case {
    const char* name;
    const char* variable;  // a setting lowered to 1 MiB, null: none
    uint64_t recordSize;
    std::string hash;
    bool ok;
    const char* line;
  } cases[] = {
      {"within the record's size", nullptr, zeros.size(), Sha1Hex(zeros), true, nullptr},
      {"more than zip.max_uncompressed", "MIVRA_ZIP_MAX_UNCOMPRESSED", zeros.size(), Sha1Hex(zeros), true,
       nullptr},
      {"more than the record's size", nullptr, 4096, Sha1Hex(zeros), false, "More than 4096 bytes"},
      {"no size, within the package bound", nullptr, 0, Sha1Hex(zeros), true, nullptr},
      {"no size, more than the package bound", "MIVRA_REPOSITORY_MAX_PACKAGE_SIZE", 0, Sha1Hex(zeros), false,
       "More than 1048576 bytes"},
      {"another hash", nullptr, zeros.size(), Sha1Hex("other"), false, "result=0"},
  };
  // The cases share one folder, and a case that succeeds leaves wibm behind. A failing case after
  // it expects big.zip alone, so the earlier wibm must be gone too, not just the new content.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vorn_testing::ClearLog();
    // Set before the extractor and the storage are built and removed after both are gone, so the
    // lowered value covers the whole extraction and no later case.
    if (c.variable != nullptr) setenv(c.variable, "1048576", 1);
    {
      ZipExtractor x(&logger, d.file("big.zip"), kPassword);
      Repository::DownloaderPackageStorage file(logger, d.file("wibm"), c.hash, c.recordSize);
      EXPECT_EQ(x.getEntryFile("wibm", file, ""), c.ok);
    }
    if (c.variable != nullptr) unsetenv(c.variable);
    if (c.line != nullptr) {
      EXPECT_TRUE(vorn_testing::LogContains(c.line));
    }
    EXPECT_EQ(RunOrFail("ls " + d.path()), c.ok ? "big.zip\nwibm\n" : "big.zip\n");
    if (c.ok) {
      EXPECT_EQ(ReadFileOrEmpty(d.file("wibm")), zeros);
    }
  }
}

// --- records and hashes

TEST_F(OfflineArchiveTest, RecordTextRoundTripsAndEscapesLineBreaks) {
  Repository::PackageInfo p = SampleRecord();
  std::string text = OfflineData::package2string(&p);
  // Pins the order and spelling of the first six fields; legacy is written as 1 for true, and the
  // largest size appears in full without a sign.
  EXPECT_EQ(text.substr(0, text.find("productFamily=")),
            "severity=-3\nlevel=7\nlegacy=1\ndate=1700000000123\nsize=18446744073709551615\nversionId=42\n");
  // Unescaped, the description would put a line starting with "hash=" into the text. As a later
  // line replaces an earlier one with the same key, reading it would lose the real hash.
  EXPECT_NE(text.find("\ndescription=first line\\nhash=\\r\\nback\\\\slash\n"), std::string::npos);
  // One line for each of the 19 fields SampleRecord sets, which also shows that the description
  // added no line of its own.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 19);
  Repository::PackageInfo q = OfflineData::string2package(text);
  EXPECT_EQ(q.hash, p.hash);
  EXPECT_EQ(q.description, p.description);
  EXPECT_EQ(q.path, p.path);
  EXPECT_EQ(q.size, p.size);
  EXPECT_EQ(q.severity, p.severity);
  // SampleRecord never sets this field, and the record read back has it as 0.
  EXPECT_EQ(q.interface, 0);
  // Writing the read record again and comparing the texts covers the written fields that are not
  // compared one by one above.
  EXPECT_EQ(OfflineData::package2string(&q), text);
  // The archive relies on this for a missing record, whose entry is then empty.
  EXPECT_EQ(OfflineData::package2string(nullptr), "");
}

TEST_F(OfflineArchiveTest, RecordTextReadingRules) {
  // Each text is read into a fresh record, and the other members are the values expected. Numbers
  // may start with blanks and a sign and end at the first character that is no digit, so " \t+7"
  // gives 7 and "12abc" gives 12. A value out of range gives 0 and is not clamped, and a size of
  // -1 gives 0 instead of wrapping around. A line is split at its first '=', so "version=a=b"
  // reads as "a=b".
  struct Case {
    const char* text;
    int32_t severity;
    uint64_t size;
    bool legacy;
    const char* version;
  } cases[] = {
      {"size=12abc\n", 0, 12, false, ""},
      {"size= \t+7\nseverity=-12x\n", -12, 7, false, ""},
      {"version=1.0\nversion=2.0\n", 0, 0, false, "2.0"},
      {"version=1.0", 0, 0, false, ""},  // no line feed: not read
      {"nothing here\nversion=a=b\nunknown=1\n", 0, 0, false, "a=b"},
      {"severity=2147483648\nsize=18446744073709551616\n", 0, 0, false, ""},  // out of range: 0
      {"severity=-2147483648\nsize=-1\nlegacy=5\n", INT32_MIN, 0, true, ""},
      {"legacy=0\nlevel=\n", 0, 0, false, ""},
      {"version=old\\value\\\n", 0, 0, false, "old\\value\\"},  // an unknown escape stays
  };
  for (const Case& c : cases) {
    Repository::PackageInfo p = OfflineData::string2package(c.text);
    EXPECT_EQ(p.severity, c.severity) << c.text;
    EXPECT_EQ(p.size, c.size) << c.text;
    EXPECT_EQ(p.legacy, c.legacy) << c.text;
    EXPECT_EQ(p.version, c.version) << c.text;
  }
}

TEST_F(OfflineArchiveTest, HashCheck) {
  const std::string data = "package file";
  const std::string good = Sha1Hex(data);
  std::string upper = good;
  for (char& ch : upper) ch = static_cast<char>(toupper(ch));
  std::string flipped = good;
  // Changes the last digit into another valid one, so the length and the characters pass and only
  // the comparison can refuse it.
  flipped[39] = flipped[39] == '0' ? '1' : '0';
  // A null warning means that nothing at all may be logged, which holds for a plain mismatch too:
  // there only the result tells. An empty hash is accepted with a warning, so a record without a
  // hash is not compared.
  struct Case {
    std::string hash;
    bool ok;
    const char* warning;
  } cases[] = {
      {good, true, nullptr},
      {upper, true, nullptr},
      {flipped, false, nullptr},
      {"", true, "Hash is empty"},
      {good.substr(0, 39), false, "Hash insufficient length"},
      {good + "0", false, "Hash insufficient length"},
      {good.substr(0, 20) + "g" + good.substr(21), false, "Hash invalid value"},
  };
  for (const Case& c : cases) {
    vorn_testing::ClearLog();
    // The digest is computed anew for each case, so nothing a check does to the context can affect
    // the next one.
    sha1_data_struct ctx;
    sha1_init(&ctx);
    sha1_compute(&ctx, reinterpret_cast<const unsigned char*>(data.data()), data.size());
    sha1_flush(&ctx);
    EXPECT_EQ(OfflineData::checkHash(&logger, c.hash, &ctx), c.ok) << c.hash;
    if (c.warning != nullptr)
      EXPECT_TRUE(vorn_testing::Logged(LOG_WARNING, c.warning)) << c.hash;
    else
      EXPECT_TRUE(vorn_testing::LogLines().empty()) << c.hash;
  }
  EXPECT_EQ(OfflineData::hexval('F'), 15);
  // '/' is the character just before '0' in ASCII, so this tests the lower edge of the digits.
  EXPECT_EQ(OfflineData::hexval('/'), -1);
}

// --- storing over an earlier archive

TEST_F(OfflineArchiveTest, AFailedStoreKeepsTheEarlierArchive) {
  FixtureDir dir("keep");
  const std::string manifest = "m";
  ASSERT_TRUE(WriteFile(dir.file("korv.in"), "k"));
  ASSERT_TRUE(WriteFile(dir.file("vorn_data.zip"), "earlier"));
  OfflineData::ArchiveContents c;
  c.manifest = &manifest;
  c.korvFile = dir.file("korv.in");
  // This file becomes wibm, the last entry, so its absence can strike after the others are
  // written. The archive's name must still hold the old content.
  c.appFile = dir.file("missing");
  EXPECT_FALSE(OfflineData::storeArchive(&logger, dir.file("vorn_data.zip"), c, kPassword));
  EXPECT_EQ(ReadFileOrEmpty(dir.file("vorn_data.zip")), "earlier");
  EXPECT_EQ(RunOrFail("ls " + dir.path()), "korv.in\nvorn_data.zip\n");

  // With a readable file the same call succeeds and replaces the earlier archive.
  c.appFile = dir.file("korv.in");
  ASSERT_TRUE(OfflineData::storeArchive(&logger, dir.file("vorn_data.zip"), c, kPassword));
  ZipExtractor x(&logger, dir.file("vorn_data.zip"), kPassword);
  std::string out;
  ASSERT_TRUE(x.getEntryData("wibm", out, "", OfflineData::kMaxManifestEntry));
  EXPECT_EQ(out, "k");
  EXPECT_EQ(RunOrFail("ls " + dir.path()), "korv.in\nvorn_data.zip\n");
}

// The user's files beside the archive, among them names of the form an
// earlier Store's temporary had, a link and a folder, survive a Store, a
// Store killed while it writes and the Store after it; a temporary of the
// Store's own form whose process is gone is all that a Store removes. Both
// with unnamed files and with the named temporary of a file system without
// them.
TEST_F(OfflineArchiveTest, StoresRemoveNothingButTheirOwnTemporaries) {
  // Gets the id of a process that has ended. The child leaves through _exit, so it runs none of
  // the test program's exit handlers, and waitpid reaps it; until then the id would still belong
  // to a zombie and count as existing.
  pid_t gone = fork();
  if (gone == 0) _exit(0);
  ASSERT_GT(gone, 0);
  ASSERT_EQ(waitpid(gone, nullptr, 0), gone);
  const std::string dead = std::to_string(gone);
  for (bool named : {false, true}) {
    SCOPED_TRACE(named ? "named temporary" : "unnamed file");
    OfflineData::forceNamedTemporaryForTesting(named);
    FixtureDir dir(named ? "named" : "unnamed");
    const std::string manifest = "m";
    ASSERT_TRUE(WriteFile(dir.file("korv.in"), "k"));
    ASSERT_TRUE(WriteFile(dir.file("vorn_data.zip"), "earlier"));
    // A temporary is named by a leading dot, the archive's name, a process id, 16 lower-case hex
    // digits and ".partial". These names miss that form by upper-case digits, a further suffix, a
    // digit too few or the missing dot. The one with process 1 fits the form, but that process is
    // always running.
    const std::vector<std::string> mine = {"vorn_data.zip.backup", "vorn_data.zip.2024v1",
                                           "vorn_data.zip.abc123",
                                           // the Store's form, but a running process's ...
                                           ".vorn_data.zip.1.0123456789abcdef.partial",
                                           // ... or not exactly the form
                                           ".vorn_data.zip." + dead + ".0123456789ABCDEF.partial",
                                           ".vorn_data.zip." + dead + ".0123456789abcdef.partial.old",
                                           ".vorn_data.zip." + dead + ".0123456789abcde.partial",
                                           "vorn_data.zip." + dead + ".0123456789abcdef.partial"};
    for (const std::string& name : mine) ASSERT_TRUE(WriteFile(dir.file(name), "mine"));
    ASSERT_EQ(symlink(dir.file("korv.in").c_str(), dir.file("vorn_data.zip.Link99").c_str()), 0);
    ASSERT_EQ(mkdir(dir.file("vorn_data.zip.Dir123").c_str(), 0700), 0);
    // Of the Store's own form, but a folder and a link: not the Store's files.
    const std::string folder = ".vorn_data.zip." + dead + ".00000000000000aa.partial";
    const std::string link = ".vorn_data.zip." + dead + ".00000000000000bb.partial";
    ASSERT_EQ(mkdir(dir.file(folder).c_str(), 0700), 0);
    ASSERT_EQ(symlink(dir.file("korv.in").c_str(), dir.file(link).c_str()), 0);
    // What a killed Store left.
    ASSERT_TRUE(WriteFile(dir.file(".vorn_data.zip." + dead + ".fedcba9876543210.partial"), "partial"));

    // The killed Store's file written just above is left out on purpose: the first Store has to
    // remove it for the listing to match.
    std::vector<std::string> expected = mine;
    for (const std::string& name :
         {std::string("korv.in"), std::string("vorn_data.zip"), std::string("vorn_data.zip.Link99"),
          std::string("vorn_data.zip.Dir123"), folder, link})
      expected.push_back(name);
    std::sort(expected.begin(), expected.end());
    // Lists with -A, as the temporaries start with a dot and a plain ls would hide them. The names
    // are sorted here again because the order of ls depends on the locale, while the comparisons
    // and set_difference need the order of std::string.
    auto listing = [&dir] {
      std::vector<std::string> names;
      std::string all = RunOrFail("ls -A " + dir.path());
      for (size_t at = 0, end; (end = all.find('\n', at)) != std::string::npos; at = end + 1)
        names.push_back(all.substr(at, end - at));
      std::sort(names.begin(), names.end());
      return names;
    };
    // Checks the starting state, so that the same check after the Stores shows that these files
    // were left alone.
    for (const std::string& name : mine) EXPECT_EQ(ReadFileOrEmpty(dir.file(name)), "mine") << name;

    OfflineData::ArchiveContents c;
    c.manifest = &manifest;
    c.korvFile = dir.file("korv.in");
    c.appFile = dir.file("korv.in");
    ASSERT_TRUE(OfflineData::storeArchive(&logger, dir.file("vorn_data.zip"), c, kPassword));
    EXPECT_EQ(listing(), expected);
    const std::string first = ReadFileOrEmpty(dir.file("vorn_data.zip"));
    EXPECT_NE(first, "earlier");

    // The Store dies before its archive is complete, so the name must still lead to the archive of
    // the Store before.
    ASSERT_TRUE(vorn_testing::KillStoreMidWrite(dir.file("vorn_data.zip"), c, kPassword));
    EXPECT_EQ(ReadFileOrEmpty(dir.file("vorn_data.zip")), first);
    std::vector<std::string> afterKill = listing();
    // A named temporary outlives its process, while an unnamed file disappears with the process
    // that held it open, so only the named case leaves anything behind.
    if (named) {
      // The killed Store's own temporary, and nothing else new.
      std::vector<std::string> extra;
      std::set_difference(afterKill.begin(), afterKill.end(), expected.begin(), expected.end(),
                          std::back_inserter(extra));
      // Stops the test here on any other count, as extra[0] is read next.
      ASSERT_EQ(extra.size(), 1u);
      EXPECT_TRUE(
          std::regex_match(extra[0], std::regex(R"(\.vorn_data\.zip\.[0-9]+\.[0-9a-f]{16}\.partial)")))
          << extra[0];
    } else {
      EXPECT_EQ(afterKill, expected);
    }

    // The killed Store's process is gone by now, so this Store removes its temporary and the
    // listing is back to the expected names.
    ASSERT_TRUE(OfflineData::storeArchive(&logger, dir.file("vorn_data.zip"), c, kPassword));
    EXPECT_EQ(listing(), expected);
    for (const std::string& name : mine) EXPECT_EQ(ReadFileOrEmpty(dir.file(name)), "mine") << name;
    struct stat st;
    ASSERT_EQ(stat(dir.file("vorn_data.zip").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ZipExtractor x(&logger, dir.file("vorn_data.zip"), kPassword);
    std::string out;
    ASSERT_TRUE(x.getEntryData("wibm", out, "", OfflineData::kMaxManifestEntry));
    EXPECT_EQ(out, "k");
  }
  // The switch is not tied to this test's object, so it is turned off again for the tests that
  // follow.
  OfflineData::forceNamedTemporaryForTesting(false);
}

TEST_F(OfflineArchiveTest, FileExistence) {
  FixtureDir dir("exist");
  // A folder counts as existing; the check is not limited to regular files.
  EXPECT_TRUE(OfflineData::checkFileExist(dir.path()));
  EXPECT_FALSE(OfflineData::checkFileExist(dir.file("vorn_data.zip")));
  // The target does not exist, so the check has to look at the link itself. One that followed the
  // link would report that nothing is there.
  ASSERT_EQ(symlink("nowhere", dir.file("link").c_str()), 0);
  EXPECT_TRUE(OfflineData::checkFileExist(dir.file("link")));
}

}  // namespace
