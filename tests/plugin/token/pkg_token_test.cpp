// The package token block: the end check and the forward scan against a
// Python reader written from the block's layout, lengths a file cannot hold,
// packages beyond 4 GiB (sparse files), and appending then reading.
// ctest-property: TIMEOUT 300
#include "plugin/token/pkg_token.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "testsupport/testsupport.h"

namespace {

using testsupport::ShellQuote;
using Bytes = std::vector<unsigned char>;

constexpr uint64_t kGiB = 1ull << 30;

std::string HexOf(const Bytes& b) { return testsupport::Hex(b.data(), b.size()); }

Bytes Random(size_t n, uint32_t seed) {
  std::string s = testsupport::RandomBytes(n, seed);
  return Bytes(s.begin(), s.end());
}

// Segments of a file as the Python maker reads them.
std::string Junk(size_t size, uint32_t seed) {
  return "{\"junk\":" + std::to_string(size) + ",\"seed\":" + std::to_string(seed) + "}";
}
std::string Sparse(uint64_t size) { return "{\"sparse\":" + std::to_string(size) + "}"; }
std::string Raw(const std::string& hex) { return "{\"bytes\":\"" + hex + "\"}"; }
// A block of `data`; `extra` is more JSON fields (",\"n2\":5").
std::string Block(const Bytes& data, const std::string& extra = "") {
  return "{\"block\":\"" + HexOf(data) + "\"" + extra + "}";
}
std::string Field(const char* name, uint64_t value) {
  return std::string(",\"") + name + "\":" + std::to_string(value);
}

struct Layout {
  std::string name;
  std::vector<std::string> segments;
};

// Makes the files of `layouts` in `dir` with the Python maker.
void Make(const testsupport::FixtureDir& dir, const std::vector<Layout>& layouts) {
  std::ostringstream spec;
  spec << "[";
  for (size_t i = 0; i < layouts.size(); ++i) {
    spec << (i ? "," : "") << "{\"path\":\"" << dir.file(layouts[i].name) << "\",\"segments\":[";
    for (size_t j = 0; j < layouts[i].segments.size(); ++j) spec << (j ? "," : "") << layouts[i].segments[j];
    spec << "]}";
  }
  spec << "]";
  ASSERT_TRUE(testsupport::WriteFile(dir.file("spec.json"), spec.str()));
  testsupport::RunOrFail(testsupport::PythonTool("plugin/tools/pkg_token.py") + " make " +
                         ShellQuote(dir.file("spec.json")));
}

// What the Python reader finds in each file: "1 <hex>", "0" or "-1".
std::vector<std::string> PythonRead(const testsupport::FixtureDir& dir, const std::vector<Layout>& layouts) {
  std::string command = testsupport::PythonTool("plugin/tools/pkg_token.py") + " read";
  for (const Layout& l : layouts) command += " " + ShellQuote(dir.file(l.name));
  std::istringstream out(testsupport::RunOrFail(command));
  std::vector<std::string> lines;
  for (std::string line; std::getline(out, line);) lines.push_back(line);
  return lines;
}

std::string Result(int rc, const Bytes& token) { return rc == 1 ? "1 " + HexOf(token) : std::to_string(rc); }

std::string ReadFile(const std::string& path) {
  Bytes token;
  int rc = pkg_token_read_file(path.c_str(), token);
  return Result(rc, token);
}

// The reader and the Python reader must find the same in every file: the
// count of files that hold a block.
int AgreeWithPython(const testsupport::FixtureDir& dir, const std::vector<Layout>& layouts) {
  const std::vector<std::string> python = PythonRead(dir, layouts);
  EXPECT_EQ(python.size(), layouts.size());
  int found = 0;
  for (size_t i = 0; i < layouts.size() && i < python.size(); ++i) {
    EXPECT_EQ(ReadFile(dir.file(layouts[i].name)), python[i]) << layouts[i].name;
    found += python[i][0] == '1';
  }
  return found;
}

std::string TryEnd(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return "cannot open";
  Bytes token;
  int rc = pkg_token_try_end(fd, token);
  close(fd);
  return Result(rc, token);
}

enum class Path { kEnd, kScan };

struct LengthCase {
  const char* what;
  Path path;
  size_t data_size;   // the data bytes the block holds
  std::string extra;  // fields that replace the block's own
  int expected;       // of the whole reader; 1: the data are the token
  int end_expected;   // of the end check alone
};

// Each length through both paths: at the very end of the file (the end
// check decides) and followed by other bytes (the end check gives 0 and the
// scan decides). The Python reader must agree on every file.
TEST(PkgToken, LengthsByPath) {
  const uint64_t max = UINT64_MAX;
  const std::vector<LengthCase> cases = {
      {"n 0", Path::kEnd, 0, "", 1, 1},
      {"n 100", Path::kEnd, 100, "", 1, 1},
      {"n 4054, start magic at window offset 1", Path::kEnd, 4054, "", 1, 1},
      {"n 4055, read after a seek", Path::kEnd, 4055, "", 1, 1},
      {"n 10000", Path::kEnd, 10000, "", 1, 1},
      {"trailing n longer than the file", Path::kEnd, 100, Field("n2", 1ull << 40), -1, -1},
      {"trailing n one longer than the file can hold", Path::kEnd, 100, Field("n2", 5000 + 100 + 1), -1, -1},
      {"trailing n the file can just hold: no start magic there", Path::kEnd, 100, Field("n2", 5000 + 100), 1,
       0},
      {"trailing n 2^64-1", Path::kEnd, 100, Field("n2", max), -1, -1},
      {"trailing n + 41 wraps to 0", Path::kEnd, 100, Field("n2", max - 40), -1, -1},
      {"trailing n + 41 wraps to 20", Path::kEnd, 100, Field("n2", max - 20), -1, -1},
      {"leading n other than the trailing one", Path::kEnd, 100, Field("n", 7), 1, 1},
      {"n 0", Path::kScan, 0, "", 1, 0},
      {"n 100", Path::kScan, 100, "", 1, 0},
      {"n 4054", Path::kScan, 4054, "", 1, 0},
      {"n 4055", Path::kScan, 4055, "", 1, 0},
      {"n 10000, across windows", Path::kScan, 10000, "", 1, 0},
      {"leading n past the end of the file", Path::kScan, 100, Field("n", 1ull << 40), 0, 0},
      {"leading n 2^64-1", Path::kScan, 100, Field("n", max), 0, 0},
      {"leading n + 20 wraps", Path::kScan, 100, Field("n", max - 19), 0, 0},
      {"trailing n wrong: found by the scan", Path::kScan, 100, Field("n2", 101), 1, 0},
  };
  testsupport::FixtureDir dir("lengths");
  std::vector<Layout> layouts;
  for (size_t i = 0; i < cases.size(); ++i) {
    const LengthCase& c = cases[i];
    Layout l{"case" + std::to_string(i), {Junk(5000, 1), Block(Random(c.data_size, 100 + i), c.extra)}};
    // The trailing-length case of the scan path ends in a block whose end
    // check fails; the others are followed by other bytes.
    if (c.path == Path::kScan && c.extra.find("n2") == std::string::npos) l.segments.push_back(Junk(300, 2));
    layouts.push_back(l);
  }
  Make(dir, layouts);
  const std::vector<std::string> python = PythonRead(dir, layouts);
  ASSERT_EQ(python.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    const LengthCase& c = cases[i];
    SCOPED_TRACE(std::string(c.path == Path::kEnd ? "end: " : "scan: ") + c.what);
    const std::string path = dir.file(layouts[i].name);
    const std::string data = HexOf(Random(c.data_size, 100 + i));
    const std::string expected = c.expected == 1 ? "1 " + data : std::to_string(c.expected);
    EXPECT_EQ(ReadFile(path), expected);
    EXPECT_EQ(python[i], expected);
    EXPECT_EQ(TryEnd(path), c.end_expected == 1 ? "1 " + data : std::to_string(c.end_expected));
  }
}

struct LayoutCase {
  Layout layout;
  std::string expected;
};

TEST(PkgToken, Layouts) {
  const Bytes a = Random(100, 11), b = Random(60, 12), inner = Random(30, 13), big = Random(9000, 14);
  const Bytes empty;
  auto sum_of = [](const Bytes& d) {
    unsigned s = 0;
    for (unsigned char c : d) s += c;
    return s % 256;
  };
  auto bad_sum = [&](const Bytes& d) { return Field("sum", (sum_of(d) + 1) % 256); };
  // An outer block whose data hold a whole inner block.
  std::string inner_block_hex;
  {
    Bytes block = {'T', 'V', 'X', 1, 2, 3, 5, 8, 0x0D, 0x15, 0x22, 0x37, 0, 0, 0, 0, 0, 0, 0, 30};
    block.insert(block.end(), inner.begin(), inner.end());
    block.push_back(static_cast<unsigned char>(sum_of(inner)));
    Bytes tail = {0, 0, 0, 0, 0, 0, 0, 30, 1, 2, 3, 5, 8, 0x0D, 0x15, 0x22, 0x37, 'T', 'V', 'X'};
    block.insert(block.end(), tail.begin(), tail.end());
    inner_block_hex = HexOf(block);
  }
  Bytes outer = Random(40, 15);
  {
    Bytes ib = testsupport::FromHex(inner_block_hex);
    outer.insert(outer.end(), ib.begin(), ib.end());
    Bytes more = Random(25, 16);
    outer.insert(outer.end(), more.begin(), more.end());
  }
  const std::string begin_only = "54565801020305080d152237";  // a start magic alone
  std::vector<LayoutCase> cases = {
      {{"short", {Junk(4095, 1)}}, "-1"},
      {{"no block", {Junk(4096, 1)}}, "0"},
      {{"no block, long", {Junk(20000, 1)}}, "0"},
      {{"empty data", {Junk(5000, 1), Block(empty)}}, "1 "},
      {{"wrong sum, no other", {Junk(5000, 1), Block(a, bad_sum(a))}}, "0"},
      {{"wrong sum, earlier valid", {Junk(5000, 1), Block(b), Junk(7000, 2), Block(a, bad_sum(a))}},
       "1 " + HexOf(b)},
      {{"two at the end", {Junk(5000, 1), Block(b), Block(a)}}, "1 " + HexOf(a)},
      {{"two valid, scan keeps the last", {Junk(5000, 1), Block(a), Junk(9000, 3), Block(b), Junk(10, 4)}},
       "1 " + HexOf(b)},
      {{"nested at the end: the end check takes the outer", {Junk(5000, 1), Block(outer)}},
       "1 " + HexOf(outer)},
      {{"nested, scanned: the inner is later", {Junk(5000, 1), Block(outer), Junk(50, 5)}},
       "1 " + HexOf(inner)},
      {{"inner valid, outer sum wrong", {Junk(5000, 1), Block(outer, bad_sum(outer)), Junk(50, 5)}},
       "1 " + HexOf(inner)},
      {{"long block across windows", {Junk(4000, 1), Block(big), Junk(50, 5)}}, "1 " + HexOf(big)},
      {{"bad end magic", {Junk(5000, 1), Block(a, ",\"end\":\"0102030508\"")}}, "1 " + HexOf(a)},
      {{"bad start magic at the end, valid earlier",
        {Junk(5000, 1), Block(b), Block(a, ",\"begin\":\"545658010203050800000000\"")}},
       "1 " + HexOf(b)},
      {{"start magic in the last 19 bytes", {Junk(5000, 1), Raw(begin_only), Raw("0000000000")}}, "0"},
      {{"start magic, then the end", {Junk(5000, 1), Raw(begin_only)}}, "0"},
  };
  // Start magics at and around window boundaries, their header split
  // between two windows.
  for (size_t prefix : {4076, 4077, 4080, 4085, 4090, 4095, 4096, 8191, 8192 - 19}) {
    cases.push_back(
        {{"block at " + std::to_string(prefix), {Junk(prefix, 7), Block(b), Junk(30, 8)}}, "1 " + HexOf(b)});
    cases.push_back({{"long block at " + std::to_string(prefix), {Junk(prefix, 7), Block(big), Junk(30, 8)}},
                     "1 " + HexOf(big)});
  }
  testsupport::FixtureDir dir("layouts");
  std::vector<Layout> layouts;
  for (size_t i = 0; i < cases.size(); ++i) {
    layouts.push_back(cases[i].layout);
    layouts.back().name = "layout" + std::to_string(i);
  }
  Make(dir, layouts);
  const std::vector<std::string> python = PythonRead(dir, layouts);
  ASSERT_EQ(python.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].layout.name);
    EXPECT_EQ(ReadFile(dir.file(layouts[i].name)), cases[i].expected);
    EXPECT_EQ(python[i], cases[i].expected);
  }
}

// Random files of junk, valid and broken blocks, blocks inside blocks' data:
// the reader and the Python reader find the same.
TEST(PkgToken, AgreesWithThePythonReaderOnRandomFiles) {
  std::mt19937 rng(20261219);
  auto pick = [&](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
  testsupport::FixtureDir dir("random");
  std::vector<Layout> layouts;
  for (int i = 0; i < 200; ++i) {
    Layout l{"random" + std::to_string(i), {}};
    const uint32_t parts = 1 + pick(5);
    for (uint32_t p = 0; p < parts; ++p) {
      switch (pick(4)) {
        case 0: l.segments.push_back(Junk(pick(9000), rng())); break;
        case 1: l.segments.push_back(Raw("545658010203050800000000")); break;  // a near start magic
        default: {
          Bytes data = Random(pick(3) == 0 ? pick(6000) : pick(200), rng());
          std::string extra;
          if (pick(4) == 0) extra += Field("sum", pick(256));
          if (pick(6) == 0) extra += Field("n", pick(8) == 0 ? UINT64_MAX - pick(50) : pick(12000));
          if (pick(6) == 0) extra += Field("n2", pick(8) == 0 ? UINT64_MAX - pick(5000) : pick(12000));
          l.segments.push_back(Block(data, extra));
        }
      }
    }
    layouts.push_back(l);
  }
  Make(dir, layouts);
  EXPECT_GT(AgreeWithPython(dir, layouts), 20);  // the files exercise valid blocks, not only refusals
}

// Files crowded with start magics whose data reach far, up to the last byte
// of the file, to pseudo-random bytes before it, just past the window, one
// byte past the end: the sums the scan takes from its window, from the
// read-ahead ahead of it and by reading back behind that must find what the
// Python reader finds. Some sum bytes are then set to make their blocks valid.
TEST(PkgToken, CrowdedFarReachingCandidatesAgreeWithThePythonReader) {
  const unsigned char magic[12] = {'T', 'V', 'X', 1, 2, 3, 5, 8, 0x0D, 0x15, 0x22, 0x37};
  std::mt19937_64 rng(20260307);
  auto pick = [&](uint64_t n) { return rng() % n; };
  testsupport::FixtureDir dir("crowded");
  std::vector<Layout> layouts;
  // File size and the most bytes between candidates: the files beyond the
  // read-ahead's 64 KiB reads are less crowded, to keep the Python reader's
  // work small.
  const std::pair<size_t, uint64_t> shapes[] = {{9000, 40},   {30000, 40},   {70000, 40},  {9000, 700},
                                                {70000, 700}, {200000, 700}, {300000, 700}};
  for (const auto& shape : shapes) {
    const size_t size = shape.first;
    Bytes f = Random(size, static_cast<uint32_t>(size + shape.second));
    struct Candidate {
      size_t at;
      uint64_t n;
    };
    std::vector<Candidate> candidates;
    for (size_t at = pick(100); at + 20 <= f.size(); at += 20 + pick(shape.second)) {
      const uint64_t most = f.size() - 1 - (at + 20);  // the data up to the last byte
      const uint64_t to_window_end = 4096 - (at + 20) % 4096;
      uint64_t n = 0;
      switch (pick(5)) {
        case 0: n = most; break;
        case 1: n = pick(most + 1); break;
        case 2: n = std::min<uint64_t>(most, pick(4000)); break;
        case 3: n = most + 1; break;
        default:
          n = std::min<uint64_t>(most, to_window_end + pick(40) - std::min<uint64_t>(20, to_window_end));
      }
      std::copy(magic, magic + 12, f.begin() + static_cast<long>(at));
      for (int i = 0; i < 8; ++i) f[at + 12 + i] = static_cast<unsigned char>(n >> (56 - 8 * i));
      candidates.push_back({at, n});
    }
    for (int k = 0; k < 8; ++k) {
      const Candidate& c = candidates[pick(candidates.size())];
      if (c.n >= f.size() - c.at - 20) continue;
      unsigned sum = 0;
      for (uint64_t i = 0; i < c.n; ++i) sum += f[c.at + 20 + i];
      f[c.at + 20 + c.n] = static_cast<unsigned char>(sum);
    }
    layouts.push_back({"crowded" + std::to_string(layouts.size()), {}});
    ASSERT_TRUE(testsupport::WriteFile(dir.file(layouts.back().name), std::string(f.begin(), f.end())));
  }
  EXPECT_GE(AgreeWithPython(dir, layouts), 5);  // the files hold valid blocks, not only refusals
}

// Packages larger than 4 GiB, made sparse: offsets beyond 32 bits on both
// paths, and lengths the end check must not allocate for.
TEST(PkgToken, PackagesBeyondFourGiB) {
  const Bytes a = Random(100, 21), big = Random(10000, 22), deep = Random(77, 23);
  const Bytes end_magic = {1, 2, 3, 5, 8, 0x0D, 0x15, 0x22, 0x37, 'T', 'V', 'X'};
  auto trailer = [&](uint64_t n) {
    Bytes t(8);
    for (int i = 0; i < 8; ++i) t[i] = static_cast<unsigned char>(n >> (56 - 8 * i));
    t.insert(t.end(), end_magic.begin(), end_magic.end());
    return Raw(HexOf(t));
  };
  testsupport::FixtureDir dir("sparse");
  const std::vector<Layout> layouts = {
      {"end", {Sparse(5 * kGiB), Block(a)}},
      {"long end", {Sparse(5 * kGiB), Block(big)}},
      {"longer than the file", {Sparse(5 * kGiB), Block(a, Field("n2", 6 * kGiB))}},
      // The trailing length points 4 GiB back at a hole: no start magic, so
      // nothing is allocated, and the scan then finds the block beyond 4 GiB.
      {"scan", {Sparse(4 * kGiB + 3), Block(deep), Sparse(4096), trailer(4 * kGiB)}},
  };
  Make(dir, layouts);
  EXPECT_EQ(ReadFile(dir.file("end")), "1 " + HexOf(a));
  EXPECT_EQ(ReadFile(dir.file("long end")), "1 " + HexOf(big));
  EXPECT_EQ(ReadFile(dir.file("longer than the file")), "-1");
  EXPECT_EQ(TryEnd(dir.file("scan")), "0");
  EXPECT_EQ(ReadFile(dir.file("scan")), "1 " + HexOf(deep));
  for (const Layout& l : layouts) unlink(dir.file(l.name).c_str());
}

TEST(PkgToken, AppendThenRead) {
  testsupport::FixtureDir dir("append");
  const Bytes token = Random(100, 31), second = Random(5000, 32);
  Make(dir, {{"package", {Junk(10000, 33)}}, {"expected", {Junk(10000, 33), Block(token)}}});
  const std::string package = dir.file("package");

  // An empty token is refused before the file is touched.
  EXPECT_EQ(pkg_token_append(package.c_str(), Bytes()), -1);
  EXPECT_EQ(testsupport::ReadFileOrEmpty(package).size(), 10000u);

  ASSERT_EQ(pkg_token_append(package.c_str(), token), 0);
  // Byte for byte what the Python writer makes.
  EXPECT_EQ(testsupport::ReadFileOrEmpty(package), testsupport::ReadFileOrEmpty(dir.file("expected")));
  EXPECT_EQ(ReadFile(package), "1 " + HexOf(token));

  // A second, longer block: the end check reads it after a seek.
  ASSERT_EQ(pkg_token_append(package.c_str(), second), 0);
  EXPECT_EQ(ReadFile(package), "1 " + HexOf(second));
  EXPECT_EQ(PythonRead(dir, {{"package", {}}}), std::vector<std::string>{"1 " + HexOf(second)});

  EXPECT_EQ(pkg_token_append(dir.file("missing/package").c_str(), token), -1);
  EXPECT_EQ(pkg_token_append(nullptr, token), -1);
}

TEST(PkgToken, UnreadableInputs) {
  Bytes token = {1, 2, 3};
  EXPECT_EQ(pkg_token_read_file("/nonexistent/package.pkg", token), -1);
  EXPECT_EQ(pkg_token_read_file(nullptr, token), -1);
  // A descriptor that cannot be positioned.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ASSERT_EQ(write(fds[1], "x", 1), 1);
  EXPECT_EQ(pkg_token_read_fd(fds[0], token), -1);
  close(fds[0]);
  close(fds[1]);
  EXPECT_EQ(token, (Bytes{1, 2, 3}));  // untouched by every failure
}

}  // namespace
