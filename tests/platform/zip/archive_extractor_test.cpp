// The zip extractor on archives by Info-ZIP zip and python3: listing, extraction, bad input.
#include "platform/zip/archive_extractor.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "testsupport/alloc_failure.h"
#include "platform/zip/ioapi_mem.h"
#include "testsupport/testsupport.h"

namespace {

using testsupport::ReadFileOrEmpty;
using testsupport::RunOrFail;
using testsupport::ShellQuote;

// Archives made by Info-ZIP zip and python3's zipfile, once for all tests.
class ZipReader : public ::testing::Test {
 protected:
  static testsupport::FixtureDir* m_dir;

  static void SetUpTestSuite() {
    m_dir = new testsupport::FixtureDir("archives");
    const std::string d = m_dir->path();
    // A tree for Info-ZIP: stored and deflated members, folders.
    RunOrFail("mkdir -p " + d + "/tree/docs/sub " + d + "/tree/emptydir");
    testsupport::WriteFile(d + "/tree/manifest.vxm", "{\"manifest\":1}");
    testsupport::WriteFile(d + "/tree/docs/a.json", std::string(5000, 'a') + "tail");
    testsupport::WriteFile(d + "/tree/docs/sub/b.json", testsupport::RandomBytes(70000, 3));
    testsupport::WriteFile(d + "/tree/empty.txt", "");
    RunOrFail("cd " + d + "/tree && zip -q -r ../deflated.zip manifest.vxm docs emptydir empty.txt");
    RunOrFail("cd " + d + "/tree && zip -q -0 -r ../stored.zip manifest.vxm docs emptydir empty.txt");
    RunOrFail("cd " + d + "/tree && zip -q -r ../folders.zip emptydir docs/sub -x 'docs/sub/*'");
    // Info-ZIP's other layouts: streamed to a pipe (data descriptors), a stub
    // before the archive (offsets adjusted), and many members.
    RunOrFail("cd " + d + "/tree && zip -q -r - manifest.vxm docs empty.txt | cat > ../streamed.zip");
    RunOrFail(
        "cd " + d +
        " && printf 'stub before the archive' > sfx.zip && cat deflated.zip >> sfx.zip && zip -q -A sfx.zip");
    RunOrFail(
        "mkdir -p " + d + "/many && cd " + d +
        "/many && for i in $(seq 1 300); do echo member $i > m$i.txt; done && zip -q ../many.zip m*.txt");
    RunOrFail(testsupport::PythonTool("platform/tools/zip_archives.py") + " " + d);
  }

  static void TearDownTestSuite() {
    delete m_dir;
    m_dir = nullptr;
  }

  static std::string Archive(const std::string& name) { return ReadFileOrEmpty(m_dir->file(name)); }

  static std::vector<std::string> Paths(const ArchiveExtractor& x) {
    std::vector<std::string> out;
    for (const ArchiveEntry* e : x) out.push_back(e->Path());
    return out;
  }

  static std::string Data(const ArchiveEntry* e) {
    return std::string(reinterpret_cast<const char*>(e->Data()), e->Size());
  }
};

testsupport::FixtureDir* ZipReader::m_dir = nullptr;

TEST_F(ZipReader, ListsAndExtractsLikeUnzip) {
  for (const char* name : {"deflated.zip", "stored.zip", "zip64.zip", "streamed.zip", "sfx.zip"}) {
    std::string bytes = Archive(name);
    ASSERT_FALSE(bytes.empty()) << name;
    ArchiveExtractorZIP x;
    ASSERT_TRUE(x.LoadMemory(bytes.data(), bytes.size(), true)) << name << " " << x.Refusal();
    EXPECT_TRUE(x.Refusal().empty()) << name;
    ASSERT_GT(x.EntryCount(), 0u);
    for (ArchiveEntry* e : x) {
      EXPECT_FALSE(e->IsExtracted());
      ASSERT_TRUE(x.Extract(e)) << name << " " << e->Path();
      std::string expect = RunOrFail("unzip -p " + ShellQuote(m_dir->file(name)) + " " +
                                     ShellQuote(e->Path()));
      EXPECT_EQ(e->Size(), expect.size()) << e->Path();
      EXPECT_EQ(Data(e), expect) << e->Path();
      EXPECT_FALSE(x.Extract(e));  // at most once; the data stays
      EXPECT_TRUE(e->IsExtracted());
    }
  }
  ArchiveExtractorZIP x;
  std::string bytes = Archive("deflated.zip");
  ASSERT_TRUE(x.LoadMemory(bytes.data(), bytes.size(), true));
  // Folders are not listed; members keep archive order.
  EXPECT_EQ(Paths(x),
            (std::vector<std::string>{"manifest.vxm", "docs/a.json", "docs/sub/b.json", "empty.txt"}));
  ArchiveEntry* sub = x.FileByMask("docs/sub/*");
  ASSERT_NE(sub, nullptr);
  EXPECT_EQ(sub->Directory(), "docs/sub");
  EXPECT_EQ(sub->Name(), "b.json");
}

TEST_F(ZipReader, ReadsEverythingAtOnceWithoutKeepingTheSource) {
  std::string bytes = Archive("deflated.zip");
  ArchiveExtractorZIP x;
  ASSERT_TRUE(x.LoadMemory(bytes.data(), bytes.size(), false));
  ASSERT_EQ(x.EntryCount(), 4u);
  for (ArchiveEntry* e : x) EXPECT_TRUE(e->IsExtracted()) << e->Path();
  ArchiveEntry* empty = x.FileByMask("empty.txt");
  ASSERT_NE(empty, nullptr);
  EXPECT_TRUE(empty->IsExtracted());
  EXPECT_EQ(empty->Size(), 0u);
  bytes.assign(bytes.size(), '\0');  // the source is forgotten, not read again
  EXPECT_EQ(Data(x.FileByMask("manifest.vxm")), "{\"manifest\":1}");
  // An entry without data cannot be extracted once the source is gone.
  ArchiveEntry* a = x.FileByMask("docs/a.json");
  a->BufferRelease();
  EXPECT_FALSE(x.Extract(a));
  EXPECT_EQ(x.EntryCount(), 4u);
}

TEST_F(ZipReader, RefusesWhatIsNoUsableArchive) {
  ArchiveExtractorZIP x;
  std::string good = Archive("stored.zip");
  ASSERT_TRUE(x.LoadMemory(good.data(), good.size(), true));
  size_t listed = x.EntryCount();
  EXPECT_FALSE(x.LoadMemory(nullptr, 10, true));
  EXPECT_FALSE(x.LoadMemory(good.data(), 0, true));
  EXPECT_EQ(x.EntryCount(), listed);  // unchanged

  std::string folders = Archive("folders.zip");
  EXPECT_FALSE(x.LoadMemory(folders.data(), folders.size(), true));  // members are only folders

  const char empty_zip[22] = {'P', 'K', 5, 6};
  std::string junk = "this is not an archive at all, just text";
  ArchiveExtractorZIP y;
  ASSERT_TRUE(y.LoadMemory(good.data(), good.size(), true));
  EXPECT_FALSE(y.LoadMemory(empty_zip, sizeof empty_zip, true));
  EXPECT_EQ(y.EntryCount(), 0u);  // cleared
  EXPECT_FALSE(y.LoadMemory(junk.data(), junk.size(), true));
  EXPECT_FALSE(y.LoadMemory(good.data(), good.size() / 2, true));
}

TEST_F(ZipReader, CorruptMembersAndSizes) {
  std::string crc = Archive("badcrc.zip");
  ArchiveExtractorZIP x;
  ASSERT_TRUE(x.LoadMemory(crc.data(), crc.size(), true));
  ArchiveEntry* good = x.FileByMask("good.txt");
  ArchiveEntry* bad = x.FileByMask("bad.txt");
  ASSERT_TRUE(good && bad);
  EXPECT_TRUE(x.Extract(good));
  EXPECT_FALSE(x.Extract(bad));
  EXPECT_FALSE(bad->IsExtracted());
  // An entry whose member the archive does not hold.
  ArchiveEntry stranger("docs/none.txt", 3);
  char room[3];
  EXPECT_FALSE(x.Extract(&stranger));
  EXPECT_FALSE(x.ExtractTo(&stranger, room, sizeof room));
  EXPECT_FALSE(stranger.IsExtracted());
  ArchiveExtractorZIP all;
  EXPECT_FALSE(all.LoadMemory(crc.data(), crc.size(), false));

  // Declared sizes the archive cannot hold are refused before any allocation:
  // 4 GiB and 2 GiB are more than an archive may hold in all, so not even the
  // listing passes; 1 MiB lists, but the member does not extract.
  for (const char* name : {"huge4g.zip", "huge2g.zip", "huge1m.zip"}) {
    std::string bytes = Archive(name);
    ArchiveExtractorZIP h;
    EXPECT_FALSE(h.LoadMemory(bytes.data(), bytes.size(), false)) << name;
    ArchiveExtractorZIP l;
    const bool listed = l.LoadMemory(bytes.data(), bytes.size(), true);
    EXPECT_EQ(listed, std::string(name) == "huge1m.zip") << name;
    if (!listed) continue;
    EXPECT_FALSE(l.Extract(*l.begin())) << name;
    EXPECT_FALSE((*l.begin())->IsExtracted());
  }

  // A member name longer than the walk's buffer is refused, not cut.
  std::string lng = Archive("long.zip");
  ArchiveExtractorZIP n;
  EXPECT_FALSE(n.LoadMemory(lng.data(), lng.size(), true));
}

TEST_F(ZipReader, ManyMembersFromInfoZip) {
  std::string bytes = Archive("many.zip");
  ArchiveExtractorZIP x;
  ASSERT_TRUE(x.LoadMemory(bytes.data(), bytes.size(), false));
  EXPECT_TRUE(x.Refusal().empty());
  ASSERT_EQ(x.EntryCount(), 300u);
  for (const ArchiveEntry* e : x) {
    EXPECT_EQ(Data(e), "member " + e->Name().substr(1, e->Name().size() - 5) + "\n") << e->Path();
  }
}

// Central directory entries whose local headers or data share bytes of the
// archive are refused when it is opened, by every way of opening it: 64
// entries that point at one deflated member of 1 MiB (each alone passes the
// size check), and a member whose local header lies inside another member's
// stored data. Info-ZIP's unzip refuses both as well.
TEST_F(ZipReader, EntriesThatShareArchiveBytesAreRefused) {
  const struct {
    const char* archive;
    const char* refusal;
  } cases[] = {
      {"overlap.zip", "\"m01.bin\" shares bytes with entry \"m00.bin\" at offset 0"},
      {"inside.zip", "\"inner.txt\" shares bytes with entry \"outer.bin\""},
  };
  for (const auto& c : cases) {
    std::string report;
    EXPECT_NE(testsupport::Run("unzip -t " + ShellQuote(m_dir->file(c.archive)), &report), 0);
    EXPECT_NE(report.find("overlapped components"), std::string::npos) << report;

    std::string bytes = Archive(c.archive);
    ArchiveExtractorZIP kept, all, copy, path;
    EXPECT_FALSE(kept.LoadMemory(bytes.data(), bytes.size(), true)) << c.archive;
    EXPECT_EQ(kept.EntryCount(), 0u);
    EXPECT_NE(kept.Refusal().find(c.refusal), std::string::npos) << kept.Refusal();
    EXPECT_FALSE(all.LoadMemory(bytes.data(), bytes.size(), false)) << c.archive;
    EXPECT_EQ(all.EntryCount(), 0u);
    EXPECT_FALSE(copy.LoadFile(m_dir->file(c.archive).c_str(), false)) << c.archive;
    EXPECT_FALSE(path.ReadFile(m_dir->file(c.archive).c_str(), true)) << c.archive;
    EXPECT_NE(path.Refusal().find(c.refusal), std::string::npos) << path.Refusal();
  }
  // The same member under one central entry is fine.
  std::string shared = Archive("shared.zip");
  ArchiveExtractorZIP one;
  ASSERT_TRUE(one.LoadMemory(shared.data(), shared.size(), false));
  EXPECT_TRUE(one.Refusal().empty());
  EXPECT_EQ(Data(*one.begin()), std::string(1 << 20, '\0'));
}

// One archive's members may hold at most zip.max_uncompressed bytes in all;
// the bound is checked on every walk, extraction included.
TEST_F(ZipReader, TotalUncompressedSizeIsBounded) {
  struct Limit {
    explicit Limit(uint64_t n) { setenv("MIVRA_ZIP_MAX_UNCOMPRESSED", std::to_string(n).c_str(), 1); }
    ~Limit() { unsetenv("MIVRA_ZIP_MAX_UNCOMPRESSED"); }
  };
  std::string bytes = Archive("deflated.zip");
  uint64_t total = 0;
  {
    ArchiveExtractorZIP x;
    ASSERT_TRUE(x.LoadMemory(bytes.data(), bytes.size(), true));
    for (const ArchiveEntry* e : x) total += e->Size();
  }
  ASSERT_EQ(total, 14u + 5004u + 70000u);
  {
    Limit limit(total);
    ArchiveExtractorZIP x;
    EXPECT_TRUE(x.LoadMemory(bytes.data(), bytes.size(), false));
  }
  ArchiveExtractorZIP kept;
  ASSERT_TRUE(kept.LoadMemory(bytes.data(), bytes.size(), true));
  {
    Limit limit(total - 1);
    ArchiveExtractorZIP x;
    EXPECT_FALSE(x.LoadMemory(bytes.data(), bytes.size(), true));
    EXPECT_NE(x.Refusal().find("zip.max_uncompressed"), std::string::npos) << x.Refusal();
    ArchiveEntry* m = kept.FileByMask("manifest.vxm");
    ASSERT_NE(m, nullptr);
    EXPECT_FALSE(kept.Extract(m));
    EXPECT_FALSE(m->IsExtracted());
    EXPECT_EQ(kept.EntryCount(), 4u);  // an extraction keeps the listing
  }
  EXPECT_TRUE(kept.Extract(kept.FileByMask("manifest.vxm")));
}

// Running out of memory at any allocation of a listing or an extraction is a
// false result; what reports success holds the members' full data, and an
// entry whose extraction failed holds none.
TEST_F(ZipReader, RunningOutOfMemoryIsAFailureResult) {
  if (!alloc_failure::AllocFailureAvailable())
    GTEST_SKIP() << "allocation injection is off under AddressSanitizer";
  std::string bytes = Archive("deflated.zip");
  ArchiveExtractorZIP reference;
  ASSERT_TRUE(reference.LoadMemory(bytes.data(), bytes.size(), false));
  std::vector<std::string> paths = Paths(reference);
  std::vector<std::string> datas;
  for (const ArchiveEntry* e : reference) datas.push_back(Data(e));

  bool listed_all = false, extracted_all = false;
  for (long allow = 0; allow < 2000 && !(listed_all && extracted_all); ++allow) {
    ArchiveExtractorZIP all, kept;
    ASSERT_TRUE(kept.LoadMemory(bytes.data(), bytes.size(), true));
    ArchiveEntry* target = kept.FileByMask("docs/sub/b.json");
    ASSERT_NE(target, nullptr);
    bool ok_all, ok_one;
    long failures_all, failures_one;
    {
      alloc_failure::Scope fail(allow);
      ok_all = all.LoadMemory(bytes.data(), bytes.size(), false);
      failures_all = fail.failed();
    }
    {
      alloc_failure::Scope fail(allow);
      ok_one = kept.Extract(target);
      failures_one = fail.failed();
    }
    if (ok_all) {
      ASSERT_EQ(Paths(all), paths) << allow;
      size_t i = 0;
      for (const ArchiveEntry* e : all) EXPECT_EQ(Data(e), datas[i++]) << allow << " " << e->Path();
    } else {
      EXPECT_LT(all.EntryCount(), paths.size()) << allow;
    }
    EXPECT_EQ(target->IsExtracted(), ok_one) << allow;
    if (ok_one) {
      EXPECT_EQ(Data(target), datas[2]) << allow;
    }
    if (failures_all == 0) listed_all = ok_all;
    if (failures_one == 0) extracted_all = ok_one;
  }
  EXPECT_TRUE(listed_all && extracted_all);
}

// A region of more than 4 GiB is read with its full length: an archive at its
// end (after zero bytes, as behind a stub) is found and extracted. Only the
// pages near the end are ever touched.
TEST_F(ZipReader, RegionLargerThan4GiBKeepsItsFullLength) {
  std::string small = Archive("stored.zip");
  const size_t length = (size_t(1) << 32) + 8192 + small.size();
  void* region = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                      -1, 0);
  if (region == MAP_FAILED) GTEST_SKIP() << "no address space for a 4 GiB region";
  unsigned char* bytes = static_cast<unsigned char*>(region);
  memcpy(bytes + length - small.size(), small.data(), small.size());
  ArchiveExtractorZIP x;
  EXPECT_TRUE(x.LoadMemory(bytes, length, true));
  EXPECT_EQ(Paths(x),
            (std::vector<std::string>{"manifest.vxm", "docs/a.json", "docs/sub/b.json", "empty.txt"}));
  ArchiveEntry* m = x.FileByMask("manifest.vxm");
  ASSERT_NE(m, nullptr);
  ASSERT_TRUE(x.Extract(m));
  EXPECT_EQ(Data(m), "{\"manifest\":1}");
  munmap(region, length);
}

TEST_F(ZipReader, ExtractToCallerBuffer) {
  std::string bytes = Archive("deflated.zip");
  ArchiveExtractorZIP x;
  ASSERT_TRUE(x.LoadMemory(bytes.data(), bytes.size(), true));
  ArchiveEntry* a = x.FileByMask("docs/a.json");
  ASSERT_NE(a, nullptr);
  std::vector<char> buf(a->Size());
  EXPECT_FALSE(x.ExtractTo(a, buf.data(), a->Size() - 1));
  ASSERT_TRUE(x.ExtractTo(a, buf.data(), a->Size()));
  EXPECT_EQ(std::string(buf.data(), buf.size()), std::string(5000, 'a') + "tail");
  EXPECT_FALSE(a->IsExtracted());
  ASSERT_TRUE(x.Extract(a));
  char small[4];
  EXPECT_TRUE(x.ExtractTo(a, small, 4));  // from the data already held
  EXPECT_EQ(std::string(small, 4), "aaaa");
}

TEST_F(ZipReader, NamesMasksAndFilters) {
  std::string bs = Archive("backslash.zip");
  ArchiveExtractorZIP x;
  ASSERT_TRUE(x.LoadMemory(bs.data(), bs.size(), true));
  ArchiveEntry* a = x.FileByMask("docs/a.json");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->Directory(), "docs");
  EXPECT_EQ(a->Name(), "a.json");
  // A leading '/' is dropped from the path, and the member still extracts.
  ArchiveEntry* root = x.FileByMask("x");
  ASSERT_NE(root, nullptr);
  EXPECT_TRUE(root->Directory().empty());
  ASSERT_TRUE(x.Extract(root));
  EXPECT_EQ(Data(root), "root");

  std::string mc = Archive("mixedcase.zip");
  ArchiveExtractorZIP m;
  ASSERT_TRUE(m.LoadMemory(mc.data(), mc.size(), true));
  ArchiveEntry* first = m.FileByMask("MANIFEST.*");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->Path(), "manifest.vxm");  // case ignored, first in archive order
  std::vector<ArchiveEntry*> found;
  EXPECT_TRUE(m.FilesByMask(found, "manifest.json"));  // names only, without directory
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0]->Path(), "x/MANIFEST.json");
  EXPECT_FALSE(m.FilesByMask(found, "nothing*"));
  EXPECT_NE(m.FileByMask("*.json"), nullptr);

  ArchiveExtractorZIP f;
  f.IncludeFilter("*.vxm");
  f.IncludeFilter("*.txt");
  f.ExcludeFilter("read*");
  EXPECT_TRUE(f.FilterFile("a.VXM"));
  EXPECT_FALSE(f.FilterFile("readme.txt"));
  EXPECT_FALSE(f.FilterFile("a.json"));
  ASSERT_TRUE(f.LoadMemory(mc.data(), mc.size(), true));
  EXPECT_EQ(Paths(f), (std::vector<std::string>{"manifest.vxm"}));
  ArchiveExtractorZIP none;
  none.IncludeFilter("*.none");
  EXPECT_FALSE(none.LoadMemory(mc.data(), mc.size(), true));  // every member rejected
  f.ClearFilters();
  EXPECT_TRUE(f.FilterFile("a.json"));

  ArchiveEntry* mine = m.FileByMask("readme.txt");
  EXPECT_TRUE(m.Detach(mine));
  EXPECT_FALSE(m.Detach(mine));
  EXPECT_EQ(m.EntryCount(), 2u);
  delete mine;
}

TEST_F(ZipReader, FileSources) {
  ArchiveExtractorZIP copy;
  ASSERT_TRUE(copy.LoadFile(m_dir->file("deflated.zip").c_str(), true));
  ArchiveEntry* b = copy.FileByMask("docs/sub/b.json");
  ASSERT_TRUE(b && copy.Extract(b));
  EXPECT_EQ(Data(b), testsupport::RandomBytes(70000, 3));
  ArchiveExtractorZIP once;
  ASSERT_TRUE(once.LoadFile(m_dir->file("stored.zip").c_str(), false));
  EXPECT_TRUE(once.FileByMask("manifest.vxm")->IsExtracted());
  EXPECT_FALSE(once.LoadFile(m_dir->file("missing.zip").c_str(), true));
  testsupport::WriteFile(m_dir->file("empty.bin"), "");
  EXPECT_FALSE(once.LoadFile(m_dir->file("empty.bin").c_str(), true));

  ArchiveExtractorZIP path;
  std::string moving = m_dir->file("moving.zip");
  RunOrFail("cp " + m_dir->file("deflated.zip") + " " + moving);
  ASSERT_TRUE(path.ReadFile(moving.c_str(), true));
  ArchiveEntry* m = path.FileByMask("manifest.vxm");
  ASSERT_TRUE(path.Extract(m));
  EXPECT_EQ(Data(m), "{\"manifest\":1}");
  // The file is opened again for each walk; when it is gone the entries stay.
  RunOrFail("rm " + moving);
  ArchiveEntry* a = path.FileByMask("docs/a.json");
  EXPECT_FALSE(path.Extract(a));
  EXPECT_EQ(path.EntryCount(), 4u);
  EXPECT_FALSE(a->IsExtracted());
  ArchiveExtractorZIP huge;
  EXPECT_FALSE(huge.ReadFile(m_dir->file("huge4g.zip").c_str(), false));
}

TEST_F(ZipReader, FlushStaysInsideTheTargetFolder) {
  std::string esc = Archive("escape.zip");
  ArchiveExtractorZIP x;
  ASSERT_TRUE(x.LoadMemory(esc.data(), esc.size(), false));
  testsupport::TempDir out;
  std::string target = out.path() + "/t";
  RunOrFail("mkdir " + target);
  int written = 0;
  for (ArchiveEntry* e : x) {
    if (e->Flush(target.c_str(), true, nullptr)) ++written;
  }
  EXPECT_EQ(written, 1);
  EXPECT_EQ(ReadFileOrEmpty(target + "/ok/inner.txt"), "fine");
  std::string listing = RunOrFail("cd " + out.path() + " && find . -type f | sort");
  EXPECT_EQ(listing, "./t/ok/inner.txt\n");
  // Without the tree the names alone are written (a ".." name is refused).
  int flat = 0;
  for (ArchiveEntry* e : x) {
    if (e->Flush(target.c_str(), false, nullptr)) ++flat;
  }
  EXPECT_EQ(flat, 4);
  EXPECT_EQ(ReadFileOrEmpty(target + "/evil.txt"), "e1");
  ArchiveEntry* inner = x.FileByMask("ok/inner.txt");
  EXPECT_TRUE(inner->Flush((target + "/").c_str(), true, "renamed.txt"));
  EXPECT_EQ(ReadFileOrEmpty(target + "/ok/renamed.txt"), "fine");
  ArchiveEntry none("n.txt", 3);
  EXPECT_FALSE(none.Flush(target.c_str(), true, nullptr));
}

TEST(ArchiveEntry, PathsAndStreamAccess) {
  ArchiveEntry e("a/b/c.json", 10);
  EXPECT_EQ(e.Directory(), "a/b");
  EXPECT_EQ(e.Name(), "c.json");
  EXPECT_EQ(e.Path(), "a/b/c.json");
  ArchiveEntry slash("/x", 1);
  EXPECT_EQ(slash.Directory(), "");
  EXPECT_EQ(slash.Path(), "x");
  ArchiveEntry two("dir/", "n", 0);
  EXPECT_EQ(two.Path(), "dir/n");

  EXPECT_EQ(e.Seek(0, 0), -1);
  char buf[16];
  EXPECT_EQ(e.Read(buf, 4), -1);
  ASSERT_TRUE(e.BufferPrepare());
  EXPECT_FALSE(e.BufferPrepare());
  EXPECT_EQ(e.Write("0123456789abc", 13), 10);
  EXPECT_EQ(e.Seek(3, 2), 7);
  EXPECT_EQ(e.Read(buf, 16), 3);
  EXPECT_EQ(std::string(buf, 3), "789");
  EXPECT_EQ(e.Seek(100, 0), 100);
  EXPECT_EQ(e.Read(buf, 4), 0);  // past the end: nothing
  EXPECT_EQ(e.Write("x", 1), 0);
  EXPECT_EQ(e.Seek(1, 5), -1);
  EXPECT_EQ(e.Read(nullptr, 1), -1);

  ArchiveEntry moved("", 0);
  moved = std::move(e);
  EXPECT_EQ(moved.Path(), "a/b/c.json");
  EXPECT_TRUE(moved.IsExtracted());
  EXPECT_EQ(e.Size(), 0u);
  EXPECT_TRUE(e.Name().empty());
  unsigned char mine[2] = {1, 2};
  ArchiveEntry assigned("p", 0);
  EXPECT_FALSE(assigned.BufferAssign(nullptr, 2));
  EXPECT_TRUE(assigned.BufferAssign(mine, 2));
  EXPECT_EQ(assigned.Size(), 2u);
  assigned.Clear();
  EXPECT_FALSE(assigned.IsExtracted());
  EXPECT_EQ(mine[0], 1);  // not owned, not freed
}

TEST(MemoryFile, SeekAndRead) {
  char region[10] = "abcdefghi";
  char name[48];
  snprintf(name, sizeof name, "%p+%x", static_cast<void*>(region), 10u);
  voidpf f = fopen_mem_func(nullptr, name, ZLIB_FILEFUNC_MODE_READ | ZLIB_FILEFUNC_MODE_EXISTING);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(fseek_mem_func(nullptr, f, 0, ZLIB_FILEFUNC_SEEK_END), 0);
  EXPECT_EQ(ftell_mem_func(nullptr, f), 10);
  EXPECT_EQ(fseek_mem_func(nullptr, f, 11, ZLIB_FILEFUNC_SEEK_SET), 1);
  EXPECT_EQ(ftell_mem_func(nullptr, f), 10);
  EXPECT_EQ(fseek_mem_func(nullptr, f, 0, 7), -1);
  EXPECT_EQ(fseek_mem_func(nullptr, f, 7, ZLIB_FILEFUNC_SEEK_SET), 0);
  char buf[8];
  EXPECT_EQ(fread_mem_func(nullptr, f, buf, 8), 3u);
  EXPECT_EQ(std::string(buf, 3), std::string("hi\0", 3));
  EXPECT_EQ(ferror_mem_func(nullptr, f), 0);
  EXPECT_EQ(fclose_mem_func(nullptr, f), 0);
  EXPECT_EQ(fopen_mem_func(nullptr, "not a region", 1), nullptr);
  // A region at or past 4 GiB keeps its full length in the name.
  char wide[64];
  snprintf(wide, sizeof wide, "%p+%llx", static_cast<void*>(region), 0x100000005ULL);
  voidpf g = fopen_mem_func(nullptr, wide, ZLIB_FILEFUNC_MODE_READ);
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(fseek_mem_func(nullptr, g, 0, ZLIB_FILEFUNC_SEEK_END), 0);
  EXPECT_EQ(ftell_mem_func(nullptr, g), 0x100000005LL);
  fclose_mem_func(nullptr, g);
  EXPECT_EQ(unzOpenBuffer(nullptr, 10), nullptr);
}

}  // namespace
