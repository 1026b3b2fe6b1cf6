// Repository::Downloader over an HTTP stand-in that records every read size
// (the read loop, progress, errors, the open handle), and prepare_file.
#include "repository/downloader.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include "capture_logger.h"
#include "net/transport/http_client_error.h"
#include "repo_support.h"
#include "testsupport/testsupport.h"

using namespace Repository;

namespace {

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Keeps every update in call order, so a test can compare the whole sequence of (done, total)
// pairs at once and catch an extra, missing or reordered call.
class RecordingProgress : public ProgressCallback {
 public:
  void update_progress(uint64_t done, uint64_t total) override { updates.emplace_back(done, total); }
  std::vector<std::pair<uint64_t, uint64_t>> updates;
};

// Stands in for the real storage and steers the download from both ends: m_refuse makes one chosen
// chunk fail, and m_valid is the verdict given once the data is in.
class StubStorage : public DownloaderStorage {
 public:
  StubStorage(Logger& log, bool valid, int refuseChunk = 0)
      : DownloaderStorage(log), m_valid(valid), m_refuse(refuseChunk) {}
  bool storeData(const char* d, size_t n) override {
    sizes.push_back(n);
    data.append(d, n);
    // The size is pushed before this comparison, so chunks count from 1: with refuseChunk 2 the
    // second call returns false. The default 0 can never equal the count, so nothing is refused. A
    // refused chunk still shows up in sizes and data.
    return static_cast<int>(sizes.size()) != m_refuse;
  }
  bool hasValidData() override {
    ++asked;
    return m_valid;
  }
  std::vector<size_t> sizes;
  std::string data;
  // Lets a test tell a failed transfer, where the verdict is never requested, from a complete one
  // that the storage rejects.
  int asked = 0;

 private:
  bool m_valid;
  int m_refuse;
};

Config Repo(const char* path = "updates") {
  Config c;
  c.init(std::string("http://repo.test/") + path);
  return c;
}

// The total that progress receives when the reply announces no length; the log prints the same
// value as -1.
const uint64_t kAllOnes = ~uint64_t(0);

}  // namespace

TEST(Downloader, ReadsNoFurtherThanTheAnnouncedLength) {
  repotest::FakeHttp http;
  std::string body = testsupport::RandomBytes(10000, 5);
  http.files["updates/pkg"].body = body;
  CaptureLogger log;
  Downloader d(log, Repo());
  StubStorage storage(log, true);
  RecordingProgress progress;
  EXPECT_TRUE(d.download("pkg", storage, &progress));
  // 10000 = 4096 + 4096 + 1808: the last request shrinks to what is left, so the loop ends by
  // count and needs no extra read to find the end.
  EXPECT_EQ(http.readSizes, (std::vector<size_t>{4096, 4096, 1808}));
  EXPECT_EQ(http.readsPastEnd, 0);
  EXPECT_EQ(storage.data, body);
  EXPECT_EQ(storage.asked, 1);
  // The first number is the running total after each chunk, not the size of the chunk.
  EXPECT_EQ(progress.updates,
            (std::vector<std::pair<uint64_t, uint64_t>>{{4096, 10000}, {8192, 10000}, {10000, 10000}}));
  std::string text = log.text();
  char self[32];
  // The log lines carry the address of the downloader, so the expected prefix has to be built at
  // run time from &d.
  snprintf(self, sizeof self, "[%p]", static_cast<void*>(&d));
  const std::string p = std::string("Downloader: downloadData ") + self;
  EXPECT_TRUE(Contains(text, std::string("2 Downloader: download ") + self + ", path='pkg'"));
  EXPECT_TRUE(Contains(text, "2 " + p + ", path='updates/pkg'"));
  EXPECT_TRUE(Contains(text, "1 " + p + ", dataSize=10000"));
  // 4096 of 10000 is 40.96 percent; the expected 40 shows that the fraction is cut off, not
  // rounded.
  EXPECT_TRUE(Contains(text, "1 " + p + ", 4096 of 10000 (40%)"));
  EXPECT_TRUE(Contains(text, "1 " + p + ", 10000 of 10000 (100%)"));
  EXPECT_TRUE(Contains(text, "1 " + p + ", END"));
  EXPECT_FALSE(Contains(text, "No more data"));
  ASSERT_EQ(http.requests.size(), 1u);
  EXPECT_EQ(http.requests[0].headerLines, "Tavrin-Spread-Control: yes; domain=devel\r\n");
}

TEST(Downloader, ShortReadsAskOnlyForTheRest) {
  repotest::FakeHttp http;
  http.files["updates/pkg"].body = std::string(5000, 'x');
  http.files["updates/pkg"].shortReads = 3000;
  CaptureLogger log;
  Downloader d(log, Repo());
  StubStorage storage(log, true);
  EXPECT_EQ(d.downloadData("updates/pkg", storage, nullptr), HTTP_CLIENT_SUCCESS);
  // The first read asks for 4096 bytes but gets 3000. The next asks for 5000 - 3000 = 2000, so the
  // remainder follows from the bytes received, not from the bytes requested.
  EXPECT_EQ(http.readSizes, (std::vector<size_t>{4096, 2000}));
  EXPECT_EQ(storage.sizes, (std::vector<size_t>{3000, 2000}));
}

TEST(Downloader, WithoutALengthReadsToTheEndOfData) {
  repotest::FakeHttp http;
  http.files["updates/pkg"].body = std::string(9000, 'y');
  http.files["updates/pkg"].announceLength = false;
  CaptureLogger log;
  Downloader d(log, Repo());
  StubStorage storage(log, true);
  RecordingProgress progress;
  EXPECT_TRUE(d.download("pkg", storage, &progress));
  // With no length to count down, each read asks for a full 4096. Three reads bring 4096, 4096 and
  // 808 bytes; the fourth finds nothing and ends the loop, which is why there are four reads but
  // only three progress updates.
  EXPECT_EQ(http.readSizes, (std::vector<size_t>{4096, 4096, 4096, 4096}));
  EXPECT_EQ(
      progress.updates,
      (std::vector<std::pair<uint64_t, uint64_t>>{{4096, kAllOnes}, {8192, kAllOnes}, {9000, kAllOnes}}));
  EXPECT_TRUE(Contains(log.text(), "3 Downloader: downloadData ["));
  EXPECT_TRUE(Contains(log.text(), "], No more data, END"));
  EXPECT_TRUE(Contains(log.text(), "], dataSize=-1"));
}

TEST(Downloader, FailuresAndEmptyReplies) {
  CaptureLogger log;
  {
    // A reply of length 0 stores nothing; the storage answers.
    repotest::FakeHttp http;
    http.files["updates/empty"].body = "";
    for (bool valid : {true, false}) {
      Downloader d(log, Repo());
      StubStorage storage(log, valid);
      // With no chunk to store, the result of download is exactly the answer of hasValidData,
      // hence one pass for each answer.
      EXPECT_EQ(d.download("empty", storage, nullptr), valid);
      EXPECT_TRUE(http.readSizes.empty());
      EXPECT_TRUE(storage.sizes.empty());
    }
  }
  {
    // The second chunk refused: HTTP_CLIENT_ERROR_CLOSED_EARLY, and the storage is not asked.
    repotest::FakeHttp http;
    http.files["updates/pkg"].body = std::string(10000, 'z');
    Downloader d(log, Repo());
    StubStorage storage(log, true, 2);
    // The same logger served the downloads above; clearing it makes sure the matches below come
    // from this call.
    log.clear();
    EXPECT_EQ(d.downloadData("updates/pkg", storage, nullptr), HTTP_CLIENT_ERROR_CLOSED_EARLY);
    // Refusal stops the loop at once: the third chunk, the remaining 1808 bytes, is never handed
    // over.
    EXPECT_EQ(storage.sizes.size(), 2u);
    EXPECT_TRUE(Contains(log.text(), "4 Downloader: downloadData ["));
    EXPECT_TRUE(Contains(log.text(), "], Cannot store data"));
    // A new stub is needed because the chunk count lives in the storage: the first one already
    // stands at 2 and would not refuse again.
    StubStorage again(log, true, 2);
    EXPECT_FALSE(d.download("pkg", again, nullptr));
    EXPECT_EQ(again.asked, 0);
  }
  {
    // Open failures come back as they are.
    repotest::FakeHttp http;
    http.files["updates/busy"].openError = HTTP_CLIENT_ERROR_UNAVAILABLE;
    Downloader d(log, Repo());
    StubStorage storage(log, true);
    log.clear();
    EXPECT_EQ(d.downloadData("updates/missing", storage, nullptr), HTTP_CLIENT_ERROR_STATUS);
    EXPECT_EQ(d.downloadData("updates/busy", storage, nullptr), HTTP_CLIENT_ERROR_UNAVAILABLE);
    EXPECT_TRUE(Contains(log.text(), "], Cannot open connection"));
    // download reduces every error code to false; a caller that needs the reason has to use
    // downloadData.
    EXPECT_FALSE(d.download("busy", storage, nullptr));
    EXPECT_EQ(storage.asked, 0);
  }
}

TEST(Downloader, KeepsOneRequestOpenUntilTheNextOrItsEnd) {
  repotest::FakeHttp http;
  http.files["updates/a"].body = "aaa";
  http.files["updates/b"].body = "bbb";
  CaptureLogger log;
  {
    Downloader d(log, Repo());
    StubStorage storage(log, true);
    EXPECT_TRUE(d.download("a", storage, nullptr));
    // A finished download leaves its handle open. The next download replaces it, so the count
    // stays at 1 instead of growing, and after close the same object can still start a new
    // request.
    EXPECT_EQ(http.openHandles, 1);
    EXPECT_TRUE(d.download("b", storage, nullptr));
    EXPECT_EQ(http.openHandles, 1);
    d.close();
    EXPECT_EQ(http.openHandles, 0);
    EXPECT_TRUE(d.download("a", storage, nullptr));
    EXPECT_EQ(http.openHandles, 1);
  }
  EXPECT_EQ(http.openHandles, 0);
}

TEST(Downloader, FullPathIsTheRepositoryPathAndTheFile) {
  repotest::FakeHttp http;
  CaptureLogger log;
  StubStorage storage(log, true);
  // No files are registered here, so the results are ignored; the request is recorded even so, and
  // its path is all that matters. The slash is added even when one side is empty, giving
  // "/info.meta" and "x/".
  Downloader(log, Repo("")).download("info.meta", storage, nullptr);
  Downloader(log, Repo("updates/current")).download("info.meta", storage, nullptr);
  Downloader(log, Repo("x")).download("", storage, nullptr);
  ASSERT_EQ(http.requests.size(), 3u);
  EXPECT_EQ(http.requests[0].path, "/info.meta");
  EXPECT_EQ(http.requests[1].path, "updates/current/info.meta");
  EXPECT_EQ(http.requests[2].path, "x/");
}

TEST(Downloader, RefusesEveryChainItIsAskedAbout) {
  unsigned int detail = 7;
  unsigned char chain[4] = {0, 0, 0, 0};
  EXPECT_EQ(Downloader::verifyCertificate(chain, sizeof chain, nullptr, &detail), QIR_VT_CHAIN_INVALID);
  EXPECT_EQ(Downloader::verifyCertificate(nullptr, 0, nullptr, &detail), QIR_VT_CHAIN_INVALID);
  // The starting value 7 is a marker: it shows that the refusal leaves the caller's detail
  // untouched.
  EXPECT_EQ(detail, 7u);
}

TEST(PrepareFile, CreatesAFreshPrivateFile) {
  testsupport::TempDir tmp;
  const std::string existing = tmp.file("existing");
  ASSERT_TRUE(testsupport::WriteFile(existing, "old content"));
  // The mode is set explicitly so that it does not depend on the umask, and the 0600 checked later
  // can only come from prepare_file.
  ASSERT_EQ(chmod(existing.c_str(), 0644), 0);
  ASSERT_EQ(symlink(existing.c_str(), tmp.file("link").c_str()), 0);
  ASSERT_EQ(mkdir(tmp.file("folder").c_str(), 0700), 0);
  ASSERT_EQ(symlink(tmp.file("nowhere").c_str(), tmp.file("dangling").c_str()), 0);

  struct Row {
    std::string path;
    int result;
    int error;
  } rows[] = {
      {tmp.file("new"), 0, 0},
      {existing, 0, 0},
      // A link is replaced by a file of its own, not followed.
      {tmp.file("link"), 0, 0},
      {tmp.file("dangling"), 0, 0},
      {tmp.file("missing/file"), -1, ENOENT},
      {tmp.file("folder"), -1, EISDIR},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.path);
    // Cleared for each row so that an error left by an earlier row cannot pass for this one.
    errno = 0;
    EXPECT_EQ(prepare_file(r.path), r.result);
    if (r.result != 0) {
      EXPECT_EQ(errno, r.error);
      continue;
    }
    struct stat st;
    // lstat looks at the entry itself; stat would follow a link left in place and report its
    // target as a regular file.
    ASSERT_EQ(lstat(r.path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_size, 0);
  }
  EXPECT_EQ(testsupport::ReadFileOrEmpty(existing), "");
  // Opening the dangling link with creation allowed would have made its target appear; it must
  // still be absent.
  EXPECT_FALSE(testsupport::ReadFile(tmp.file("nowhere"), nullptr));
}
