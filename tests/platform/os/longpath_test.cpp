// The long-path helper, on paths of more than 2500 bytes.
// Every call type gives what the same call gives on a short path to the same
// object.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <pthread.h>
#include <climits>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

#include "platform/qir_error.h"
#include "platform/os/qir_file.h"
#include "platform/os/qir_longpath.h"
#include "testsupport/testsupport.h"

namespace {

using testsupport::ReadFileOrEmpty;
using testsupport::TempDir;
using testsupport::WriteFile;

// A folder 25 components of 100 bytes below a temporary folder, and a
// short symbolic link to it.
class Deep : public ::testing::Test {
 protected:
  void SetUp() override {
    m_rel = Components(25);
    m_deep = m_dir.path() + "/" + m_rel;
    std::string p = m_dir.path();
    for (int i = 0; i < 25; ++i) {
      p += "/" + std::string(100, static_cast<char>('a' + i % 26));
      ASSERT_EQ(mkdir(p.c_str(), 0700), 0) << strerror(errno);
    }
    m_short = m_dir.file("s");
    ASSERT_EQ(symlink(m_deep.c_str(), m_short.c_str()), 0);
    ASSERT_GT(m_deep.size(), 2500u);
  }
  static std::string Components(int n) {
    std::string r;
    for (int i = 0; i < n; ++i) {
      if (i) r += "/";
      r += std::string(100, static_cast<char>('a' + i % 26));
    }
    return r;
  }
  std::string Long(const std::string& name) const { return m_deep + "/" + name; }
  std::string Short(const std::string& name) const { return m_short + "/" + name; }

  TempDir m_dir;
  std::string m_rel, m_deep, m_short;
};

TEST_F(Deep, OpenReadWriteAndMissingFiles) {
  std::string lp = Long("f");
  ASSERT_GT(lp.size(), QIR_SHORT_PATH_MAX);
  _qir_file_t_* f = qir_file_open(lp.c_str(), nullptr, QIR_FILE_READWRITE, QIR_FILE_CREATE_NEW);
  ASSERT_NE(f, nullptr) << qir_get_last_error();
  EXPECT_EQ(qir_file_write(f, "long content", 12), 12);
  EXPECT_EQ(qir_file_close(f), 0);
  EXPECT_EQ(ReadFileOrEmpty(Short("f")), "long content");
  char last[1024];
  qir_get_last_filename(last, sizeof last);
  EXPECT_EQ(std::string(last), lp.substr(0, 1023));

  f = qir_file_open(lp.c_str(), nullptr, QIR_FILE_READ, QIR_FILE_OPEN_EXISTING);
  ASSERT_NE(f, nullptr);
  char buf[32] = {};
  EXPECT_EQ(qir_file_read(f, buf, sizeof buf), 12);
  EXPECT_TRUE(fcntl(qir_file_fileno(f), F_GETFD) & FD_CLOEXEC);
  qir_file_close(f);

  // The child's own error comes back, not the helper's EACCES.
  EXPECT_EQ(qir_file_open(Long("none").c_str(), nullptr, QIR_FILE_READ, QIR_FILE_OPEN_EXISTING), nullptr);
  EXPECT_EQ(qir_get_last_error(), QIR_ERROR_NOENT);
  EXPECT_EQ(qir_file_open(lp.c_str(), nullptr, QIR_FILE_WRITE, QIR_FILE_CREATE_NEW), nullptr);
  EXPECT_EQ(qir_get_last_error(), QIR_ERROR_EXIST);
  EXPECT_EQ(qir_delete_file(Long("none").c_str(), nullptr), -1);
  EXPECT_EQ(qir_get_last_error(), QIR_ERROR_NOENT);

  EXPECT_EQ(qir_delete_file(lp.c_str(), nullptr), 0);
  EXPECT_NE(access(Short("f").c_str(), F_OK), 0);
}

TEST_F(Deep, RelativePathWalksFromTheWorkingDirectory) {
  char cwd[PATH_MAX];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir(m_dir.path().c_str()), 0);
  std::string rel = m_rel + "/rel";
  EXPECT_EQ(rel.size(), 2524u + 4u);
  _qir_file_t_* f = qir_file_open(rel.c_str(), nullptr, QIR_FILE_WRITE, QIR_FILE_CREATE_NEW);
  EXPECT_NE(f, nullptr);
  qir_file_close(f);
  char after[PATH_MAX];
  ASSERT_NE(getcwd(after, sizeof after), nullptr);
  EXPECT_STREQ(after, m_dir.path().c_str()) << "the caller's directory never changes";
  ASSERT_EQ(chdir(cwd), 0);
  EXPECT_EQ(access(Short("rel").c_str(), F_OK), 0);
}

TEST_F(Deep, InformationRawInfoTimesAndFreeSpace) {
  ASSERT_TRUE(WriteFile(Short("i"), "12345"));
  ASSERT_EQ(symlink("i", Short("link").c_str()), 0);
  for (const char* name : {"i", "link"}) {
    SCOPED_TRACE(name);
    uint64_t lm = 0, sm = 1;
    int64_t ls = 0, ss = 1;
    int la = 0, sa = 1;
    ASSERT_EQ(qir_filename_get_info(Long(name).c_str(), nullptr, &lm, &ls, &la), 0);
    ASSERT_EQ(qir_filename_get_info(Short(name).c_str(), nullptr, &sm, &ss, &sa), 0);
    EXPECT_EQ(lm, sm);
    EXPECT_EQ(ls, ss);
    EXPECT_EQ(la, sa);
  }
  int attrs = 0;
  ASSERT_EQ(qir_filename_get_attributes(Long("link").c_str(), nullptr, &attrs), 0);
  EXPECT_EQ(attrs, static_cast<int>(QIR_FILE_ATTR_SYMLINK | QIR_FILE_ATTR_REGULAR));

  raw_info_t lr, sr;
  uint64_t size = sizeof lr;
  ASSERT_EQ(qir_filename_get_raw_info(Long("i").c_str(), nullptr, &lr, &size), 0);
  size = sizeof sr;
  ASSERT_EQ(qir_filename_get_raw_info(Short("i").c_str(), nullptr, &sr, &size), 0);
  EXPECT_EQ(memcmp(&lr, &sr, sizeof lr), 0);

  lr.mode = S_IFREG | 0604;
  lr.times.mtime_sec = 1234567890;
  lr.times.mtime_nsec = 5000;
  ASSERT_EQ(qir_filename_set_raw_info(Long("i").c_str(), nullptr, &lr, sizeof lr), 0);
  struct stat st;
  ASSERT_EQ(stat(Short("i").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0604u);
  EXPECT_EQ(st.st_mtim.tv_sec, 1234567890);

  QIR_FILE_UTIMENS t{1111111111, 0, 1222222222, 7000};
  EXPECT_EQ(qir_utimens(-1, Long("i").c_str(), &t), 0);
  ASSERT_EQ(stat(Short("i").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 1222222222);
  EXPECT_EQ(st.st_mtim.tv_nsec, 7000);
  EXPECT_EQ(qir_utimens(-1, Long("none").c_str(), &t), 1);
  EXPECT_EQ(qir_get_last_error(), QIR_ERROR_NOENT);

  int64_t lf = qir_disk_free_space(Long("i").c_str());
  int64_t sf = qir_disk_free_space(Short("i").c_str());
  ASSERT_GT(lf, 0);
  EXPECT_LT(std::llabs(lf - sf), 64LL << 20);
}

TEST_F(Deep, RenameAndExistenceTests) {
  ASSERT_TRUE(WriteFile(Short("r"), "R"));
  ASSERT_TRUE(WriteFile(Short("taken"), "T"));
  // Without the replace bit an existing long destination is refused.
  EXPECT_EQ(qir_rename_file(Short("r").c_str(), nullptr, Long("taken").c_str(), nullptr, 0), -1);
  EXPECT_EQ(qir_get_last_error(), QIR_ERROR_EXIST);
  EXPECT_EQ(ReadFileOrEmpty(Short("taken")), "T");
  EXPECT_EQ(qir_rename_file(Long("r").c_str(), nullptr, Long("moved").c_str(), nullptr, 0), 0);
  EXPECT_EQ(ReadFileOrEmpty(Short("moved")), "R");
  EXPECT_EQ(qir_rename_file(Short("moved").c_str(), nullptr, Long("taken").c_str(), nullptr, 1), 0);
  EXPECT_EQ(ReadFileOrEmpty(Short("taken")), "R");
  // A relative destination is taken from the folder where the walk down the
  // source ended (the folder of the last step, above the remaining short
  // part), not from the caller's working directory.
  EXPECT_EQ(qir_rename_file(Long("taken").c_str(), nullptr, "moved2", nullptr, 0), 0);
  std::string found = testsupport::RunOrFail("find " + testsupport::ShellQuote(m_dir.path()) +
                                             " -name moved2");
  ASSERT_FALSE(found.empty());
  found.pop_back();
  EXPECT_EQ(ReadFileOrEmpty(found), "R");
  EXPECT_EQ(found.compare(0, m_dir.path().size(), m_dir.path()), 0);
  EXPECT_LT(found.size(), Long("moved2").size());
  EXPECT_GT(Long("moved2").size() - found.size(), 400u);
}

TEST_F(Deep, NamedStreams) {
  ASSERT_TRUE(WriteFile(Short("x"), ""));
  if (setxattr(Short("x").c_str(), "user.probe", "1", 1, 0) != 0)
    GTEST_SKIP() << "file system refuses user extended attributes";
  std::string lp = Long("x");
  EXPECT_EQ(qir_ads_set(lp.c_str(), "s", "stream value", 12, 0), 0);
  char buf[64] = {};
  EXPECT_EQ(getxattr(Short("x").c_str(), "user.s", buf, sizeof buf), 12);
  memset(buf, 0, sizeof buf);
  EXPECT_EQ(qir_ads_get(lp.c_str(), "s", buf, sizeof buf, 0), 12);
  EXPECT_STREQ(buf, "stream value");
  EXPECT_EQ(qir_ads_get(lp.c_str(), "s", nullptr, 0, 0), 12) << "size queries answer like short paths";
  EXPECT_EQ(qir_ads_get(lp.c_str(), "s", buf, sizeof buf, 7), 5);
  // A buffer too short for the bytes from the position on fails as on a
  // short path.
  for (uint64_t size : {0, 4}) {
    qir_set_last_error(QIR_ERROR_SUCCESS);
    EXPECT_EQ(qir_ads_get(lp.c_str(), "s", buf, size, 7), -1) << size;
    EXPECT_EQ(qir_get_error_raw(), static_cast<qir_error_raw_t>(ERANGE) << 32) << size;
  }
  EXPECT_EQ(qir_ads_get(lp.c_str(), "s", buf, 0, 12), 0);
  int64_t size = 0;
  alignas(8) unsigned char attrs[64];
  auto* list = reinterpret_cast<_qir_filename_attrs_t_*>(attrs);
  qir_filename_attrs_init(list, sizeof attrs);
  qir_filename_attrs_add_attr(list, sizeof attrs, QIR_FNATTR_STREAM_NAME, "s", 1);
  EXPECT_EQ(qir_filename_get_info(lp.c_str(), list, nullptr, &size, nullptr), 0);
  EXPECT_EQ(size, 12);
  EXPECT_EQ(qir_ads_remove(lp.c_str(), "s"), 0);
  EXPECT_EQ(getxattr(Short("x").c_str(), "user.s", nullptr, 0), -1);
  EXPECT_EQ(qir_ads_get(lp.c_str(), "s", buf, sizeof buf, 0), -1);
  EXPECT_EQ(qir_get_last_error(), QIR_ERROR_NODATA);
}

TEST_F(Deep, ReplyLargerThanTheSocketBuffer) {
  std::string lp = Long("x");
  ASSERT_TRUE(WriteFile(Short("x"), ""));
  std::string big = testsupport::RandomBytes(100 * 1024, 9);
  if (setxattr(Short("x").c_str(), "user.big", big.data(), big.size(), 0) != 0)
    GTEST_SKIP() << "file system refuses a 100 KB extended attribute";
  std::vector<char> back(big.size());
  EXPECT_EQ(qir_ads_get(lp.c_str(), "big", back.data(), back.size(), 0), static_cast<int64_t>(big.size()));
  EXPECT_EQ(std::string(back.data(), back.size()), big);
}

// The largest stream a file system here takes (the system's limit is 64 KB,
// and tmpfs takes close to it) on a file under /dev/shm, and a path of more
// than 1024 bytes to the same file.
class LongPathReply : public ::testing::Test {
 protected:
  void SetUp() override {
    char base[] = "/dev/shm/qir-longpath.XXXXXX";
    if (!mkdtemp(base)) GTEST_SKIP() << "no /dev/shm";
    m_base = base;
    std::string p = m_base;
    for (int i = 0; i < 12; ++i) {
      p += "/" + std::string(100, static_cast<char>('a' + i));
      ASSERT_EQ(mkdir(p.c_str(), 0700), 0);
    }
    std::string shortp = p + "/x";
    m_long = m_base;  // through "/./" steps
    for (int i = 0; i < 12; ++i) m_long += "/./" + std::string(100, static_cast<char>('a' + i));
    m_long += "/./x";
    ASSERT_TRUE(WriteFile(shortp, ""));
    ASSERT_GT(m_long.size(), QIR_SHORT_PATH_MAX);
    for (size_t n : {65536u, 60000u, 32768u}) {
      m_value = testsupport::RandomBytes(n, 11);
      if (setxattr(shortp.c_str(), "user.big", m_value.data(), m_value.size(), 0) == 0) break;
      m_value.clear();
    }
    if (m_value.empty()) GTEST_SKIP() << "no file system here takes a 32 KB extended attribute";
  }
  void TearDown() override {
    if (!m_base.empty()) testsupport::Run("rm -rf " + testsupport::ShellQuote(m_base));
  }

  std::string m_base, m_long, m_value;
};

// The stream comes back whole over many 4 KB receives.
TEST_F(LongPathReply, ManyChunksArriveWhole) {
  std::vector<char> back(m_value.size() + 100);
  EXPECT_EQ(qir_ads_get(m_long.c_str(), "big", back.data(), back.size(), 0),
            static_cast<int64_t>(m_value.size()));
  EXPECT_EQ(std::string(back.data(), m_value.size()), m_value);
  EXPECT_EQ(qir_ads_get(m_long.c_str(), "big", nullptr, 0, 0), static_cast<int64_t>(m_value.size()));
}

// With a send buffer far smaller than the reply, the child can only finish
// its send while the caller reads: a caller that waited for the child first
// would never return. The call runs in a process of its own, so that such a
// hang ends in a failure after a while rather than in a stuck test.
TEST_F(LongPathReply, ReplyLargerThanTheSendBufferArrives) {
  pid_t pid = fork();
  ASSERT_NE(pid, -1);
  if (pid == 0) {
    call_long_path_set_send_buffer(4096);
    std::vector<char> back(m_value.size());
    int64_t n = qir_ads_get(m_long.c_str(), "big", back.data(), back.size(), 0);
    _exit(n == static_cast<int64_t>(m_value.size()) && std::string(back.data(), back.size()) == m_value ? 0
                                                                                                        : 1);
  }
  int status = 0;
  pid_t done = 0;
  for (int i = 0; i < 200 && done == 0; ++i) {
    done = waitpid(pid, &status, WNOHANG);
    if (done == 0) usleep(50 * 1000);
  }
  if (done == 0) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    FAIL() << "the call did not return within 10 s";
  }
  ASSERT_EQ(done, pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

std::atomic<int> g_forks{0};

// A path of exactly the limit goes to the system; one byte more goes to the
// helper (seen as one fork).
TEST_F(Deep, TheLimitIsOneThousandTwentyFourBytes) {
  static bool installed = false;
  if (!installed) {
    pthread_atfork(
        nullptr, [] { ++g_forks; }, nullptr);
    installed = true;
  }
  for (size_t want : {QIR_SHORT_PATH_MAX, QIR_SHORT_PATH_MAX + 1}) {
    SCOPED_TRACE(want);
    // Folders of 200 bytes, then a file name that makes up the length.
    std::string p = m_dir.path();
    while (want - p.size() > 250) {
      p += "/" + std::string(200, 'd');
      mkdir(p.c_str(), 0700);
    }
    p += "/" + std::string(want - p.size() - 1, 'f');
    ASSERT_EQ(p.size(), want);
    int before = g_forks;
    _qir_file_t_* f = qir_file_open(p.c_str(), nullptr, QIR_FILE_WRITE, QIR_FILE_CREATE_ALWAYS);
    ASSERT_NE(f, nullptr);
    qir_file_close(f);
    EXPECT_EQ(g_forks - before, want > QIR_SHORT_PATH_MAX ? 1 : 0);
  }
}

// The helper's child leaves through the immediate exit: the process's exit
// handlers (which remove the work directory) run once, in the process
// itself, and a standard I/O buffer it had not flushed is written once.
const char* g_exit_marker;

TEST_F(Deep, TheChildRunsNoExitHandlersAndFlushesNoBuffers) {
  std::string marker = m_dir.file("marker"), buffered = m_dir.file("buffered");
  std::string lp = Long("e"), bad = m_deep.substr(0, 300) + "/" + std::string(1100, 'z');
  pid_t pid = fork();
  ASSERT_NE(pid, -1);
  if (pid == 0) {
    g_exit_marker = strdup(marker.c_str());
    atexit([] {
      int fd = open(g_exit_marker, O_WRONLY | O_APPEND | O_CREAT, 0600);
      if (write(fd, "H", 1) != 1) _exit(3);
      close(fd);
    });
    FILE* out = fopen(buffered.c_str(), "w");
    fputs("B", out);  // stays in the buffer until the exit
    int code = 0;
    _qir_file_t_* f = qir_file_open(lp.c_str(), nullptr, QIR_FILE_WRITE, QIR_FILE_CREATE_ALWAYS);
    if (!f) code |= 1;
    qir_file_close(f);
    if (qir_filename_get_info(lp.c_str(), nullptr, nullptr, nullptr, nullptr) != 0) code |= 2;
    if (qir_delete_file(bad.c_str(), nullptr) != -1) code |= 4;  // the child ends with status 1
    if (qir_delete_file(lp.c_str(), nullptr) != 0) code |= 8;
    exit(code);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(ReadFileOrEmpty(marker), "H");
  EXPECT_EQ(ReadFileOrEmpty(buffered), "B");
}

TEST_F(Deep, HelperFailuresAreAccessDenied) {
  // A last component too long to walk: the child ends with status 1.
  std::string bad = m_deep.substr(0, 300) + "/" + std::string(1100, 'z');
  CBuffer args;
  CParamStructHelper<call_base_ret_t> reply;
  EXPECT_EQ(call_long_path(CALL_REMOVE, bad.c_str(), args, reply), CALL_LONG_PATH_CHILD_FAILED);
  EXPECT_EQ(qir_delete_file(bad.c_str(), nullptr), -1);
  EXPECT_EQ(qir_get_last_error(), QIR_ERROR_ACCESS_DENIED);
  EXPECT_EQ(call_long_path(CALL_REMOVE, nullptr, args, reply), CALL_LONG_PATH_NULL);
  EXPECT_EQ(call_long_path(static_cast<call_type_t>(12), Long("x").c_str(), args, reply),
            CALL_LONG_PATH_CHILD_FAILED);

  // A failing system call is not a helper failure.
  CParamStructHelper<call_base_ret_t> r2;
  EXPECT_EQ(call_long_path(CALL_REMOVE, Long("missing").c_str(), args, r2), CALL_LONG_PATH_OK);
  EXPECT_EQ(r2->result, -1);
  EXPECT_EQ(r2->error, ENOENT);
}

}  // namespace
