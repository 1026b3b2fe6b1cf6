// Directories, search, temporary names and the file utilities, on real files.
// Search is checked against python3's glob; everything runs under a temporary
// folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>
#include <vector>

#include "platform/os/qir_dir.h"
#include "platform/qir_error.h"
#include "platform/os/qir_file.h"
#include "platform/os/qir_time.h"
#include "testsupport/testsupport.h"
#include "testsupport/alloc_failure.h"

namespace {

using testsupport::ReadFileOrEmpty;
using testsupport::RunOrFail;
using testsupport::ShellQuote;
using testsupport::TempDir;
using testsupport::WriteFile;

// Points TMPDIR at a folder for one scope and then restores the earlier state, including the state
// of not being set. The environment belongs to the whole process, so it must not be used while
// other threads read it.
class ScopedTmpdir {
 public:
  explicit ScopedTmpdir(const std::string& value) {
    // The old value is copied before setenv runs, because the pointer from getenv may no longer be
    // valid once the variable changes.
    const char* old = getenv("TMPDIR");
    m_had = old;
    if (old) m_old = old;
    setenv("TMPDIR", value.c_str(), 1);
  }
  ~ScopedTmpdir() {
    if (m_had)
      setenv("TMPDIR", m_old.c_str(), 1);
    else
      unsetenv("TMPDIR");
  }

 private:
  // Kept apart from m_old because an empty TMPDIR and a missing one would both leave that string
  // empty, yet need different treatment at the end.
  bool m_had;
  std::string m_old;
};

TEST(Directories, CreateWithParentsAndExistingPaths) {
  TempDir dir;
  // The trailing slash is part of the test: the path must work with it, and the three levels are
  // made in one call.
  std::string deep = dir.file("a/b/c/");
  ASSERT_EQ(qir_directory_create(deep.c_str()), 0);
  struct stat st;
  ASSERT_EQ(stat(dir.file("a/b/c").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(qir_directory_create(deep.c_str()), 0);
  std::string file = dir.file("plain");
  ASSERT_TRUE(WriteFile(file, "x"));
  // Only a directory is an existing success: a file in its place (or a link
  // to one) fails with EEXIST.
  ASSERT_EQ(symlink(file.c_str(), dir.file("link-to-file").c_str()), 0);
  // The name with a slash behind it is a case of its own: the system itself reports ENOTDIR when a
  // plain file is used that way, while the layer has to give EEXIST for all three.
  for (const std::string& taken : {file, file + "/", dir.file("link-to-file")}) {
    SCOPED_TRACE(taken);
    EXPECT_EQ(qir_directory_create(taken.c_str()), -1);
    // The raw error holds the errno value in its upper 32 bits and the kind of error in the lower
    // ones, where 0 stands for errno.
    EXPECT_EQ(qir_get_error_raw(), static_cast<qir_error_raw_t>(EEXIST) << 32);
  }
  EXPECT_EQ(ReadFileOrEmpty(file), "x");
  ASSERT_EQ(symlink(dir.file("a").c_str(), dir.file("link-to-dir").c_str()), 0);
  EXPECT_EQ(qir_directory_create(dir.file("link-to-dir").c_str()), 0);
  // A missing parent that cannot be made is a failure.
  EXPECT_EQ(qir_directory_create((file + "/sub/dir").c_str()), -1);
  EXPECT_EQ(qir_get_last_error(), QIR_ERROR_NOENT);  // ENOTDIR folds like ENOENT

  // With the umask cleared, the bits on disk are those that were asked for. Under a usual mask of
  // 022 a wrong 0770 would also come out as 0750 and go unnoticed.
  mode_t old = umask(0);
  ASSERT_EQ(qir_directory_create_set_access(dir.file("m/n").c_str(), 0750, ~0U, ~0U), 0);
  umask(old);
  ASSERT_EQ(stat(dir.file("m/n").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0750u);
  ASSERT_EQ(stat(dir.file("m").c_str(), &st), 0);
  // The parent made on the way gets the same access as the folder that was named.
  EXPECT_EQ(st.st_mode & 0777, 0750u);

  // Deleting is not recursive: "a" still holds "b" and is refused. The innermost folder is empty
  // and goes.
  EXPECT_EQ(qir_directory_delete(dir.file("a").c_str()), -1);
  EXPECT_EQ(qir_get_last_error(), QIR_ERROR_NOTEMPTY);
  EXPECT_EQ(qir_directory_delete(dir.file("a/b/c").c_str()), 0);
}

// Out of memory is an error result, never an exception out of the layer.
TEST(Directories, OutOfMemoryIsAnErrorResult) {
  if (!alloc_failure::AllocFailureAvailable()) GTEST_SKIP() << "the sanitizer owns the allocator";
  TempDir dir;
  // Both paths are built before the allocator starts failing; building them inside the scope would
  // throw from the test's own code.
  std::string nested = dir.file("missing-parent/child"), file = dir.file("some-file-name");
  ASSERT_TRUE(WriteFile(file, "x"));
  // The thread's error record exists before memory runs out.
  EXPECT_EQ(qir_directory_delete(dir.file("none").c_str()), -1);
  int made, info;
  {
    // The block is kept this small because the checks themselves allocate. Results go into plain
    // ints and are compared once the scope has ended.
    alloc_failure::Scope fail(0);
    made = qir_directory_create(nested.c_str());
    info = qir_filename_get_info(file.c_str(), nullptr, nullptr, nullptr, nullptr);
  }
  EXPECT_EQ(made, -1);
  EXPECT_EQ(info, -1);
  // The error left by the later of the two calls, qir_filename_get_info.
  EXPECT_EQ(qir_get_last_error(), QIR_ERROR_NOMEM);
  // The same call works once memory is back, so the failed attempt left nothing that blocks it.
  EXPECT_EQ(qir_directory_create(nested.c_str()), 0);
}

TEST(Directories, EnumerationSkipsDotEntriesAndFillsInfo) {
  TempDir dir;
  ASSERT_TRUE(WriteFile(dir.file("one"), "1"));
  ASSERT_TRUE(WriteFile(dir.file("two"), "22"));
  ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0700), 0);
  _qir_dir_t_* d = qir_dir_open(dir.path().c_str(), nullptr);
  ASSERT_NE(d, nullptr);
  // A set, since a directory is read in no fixed order. It also copies the name at once, so
  // nothing depends on how long the pointer from qir_dir_next stays valid.
  std::set<std::string> seen;
  const char* name;
  _qir_file_info info;
  while (qir_dir_next(d, &name, &info) == 0) {
    seen.insert(name);
    if (std::string(name) == "two") {
      EXPECT_EQ(info.size, 2);
      EXPECT_EQ(info.attributes, QIR_FILE_ATTR_REGULAR);
    }
    if (std::string(name) == "sub") {
      EXPECT_EQ(info.attributes, QIR_FILE_ATTR_DIRECTORY);
    }
  }
  // The end of the directory and a real failure both stop the loop with a result other than 0. The
  // last error tells them apart: success means that all entries were read.
  EXPECT_EQ(qir_get_last_error(), QIR_ERROR_SUCCESS);
  // Equality of the whole set also shows that "." and ".." were left out.
  EXPECT_EQ(seen, (std::set<std::string>{"one", "two", "sub"}));
  EXPECT_EQ(qir_dir_close(d), 0);
  EXPECT_EQ(qir_dir_close(nullptr), 0);
  EXPECT_EQ(qir_dir_open(dir.file("none").c_str(), nullptr), nullptr);
  EXPECT_EQ(qir_get_last_error(), QIR_ERROR_NOENT);
}

// Each pattern runs through both python's glob and qir_find, and the matches are compared one by
// one, so the order counts as well as the set.
TEST(Search, MatchesPythonGlob) {
  TempDir dir;
  for (const char* n :
       {"a.txt", "b.txt", "ab.log", ".hidden.txt", "c1", "c2", "c10", "sub/x.txt", "sub/y.dat"}) {
    std::string p = dir.file(n);
    // The result is ignored on purpose: the second name under "sub" finds the folder already
    // there. Each file contains its own name, which gives names of different length different
    // sizes to compare.
    if (strchr(n, '/')) mkdir(dir.file("sub").c_str(), 0700);
    ASSERT_TRUE(WriteFile(p, n));
  }
  for (const char* pat : {"*.txt", "?b.*", "c[0-9]", "c*", "sub/*", "*/*.txt", "[ab]*", "nothing*", "*"}) {
    SCOPED_TRACE(pat);
    std::string pattern = dir.file(pat);
    std::string expected = RunOrFail(testsupport::PythonTool("platform/tools/glob_matches.py") + " " +
                                     ShellQuote(pattern));
    std::string got;
    _qir_findfile_t_* f = qir_find_begin(pattern.c_str(), nullptr);
    // No match is reported by a null handle from qir_find_begin, not by a search that ends at
    // once, so there is nothing to step through or close.
    if (expected.empty()) {
      EXPECT_EQ(f, nullptr);
      continue;
    }
    ASSERT_NE(f, nullptr);
    std::vector<std::string> names;
    const char* name;
    _qir_file_info info;
    std::istringstream lines(expected);
    std::string line;
    while (qir_find_next(f, &name, &info) == 0) {
      // Runs out of lines if the search finds more than python did; the check behind the loop
      // catches the opposite case.
      ASSERT_TRUE(std::getline(lines, line));
      EXPECT_STREQ(name, qir_basename(line.c_str()));
      struct stat st;
      ASSERT_EQ(stat(line.c_str(), &st), 0);
      EXPECT_EQ(info.size, static_cast<int64_t>(st.st_size));
    }
    EXPECT_FALSE(std::getline(lines, line)) << "fewer matches than python";
    EXPECT_EQ(qir_find_close(f), 0);
  }

  int fd = open(dir.file("a.txt").c_str(), O_RDONLY);
  // A pattern without wildcards that names an open descriptor. The entry must be called by its
  // number, and its size must be that of the open file, 5 bytes for the text "a.txt".
  std::string fd_pattern = "/dev/fd/" + std::to_string(fd);
  _qir_findfile_t_* f = qir_find_begin(fd_pattern.c_str(), nullptr);
  ASSERT_NE(f, nullptr);
  const char* name;
  _qir_file_info info;
  ASSERT_EQ(qir_find_next(f, &name, &info), 0);
  EXPECT_EQ(std::string(name), std::to_string(fd));
  EXPECT_EQ(info.size, static_cast<int64_t>(strlen("a.txt")));
  // The info pointer may be null. The one match has been consumed, so this call reports the end.
  EXPECT_EQ(qir_find_next(f, &name, nullptr), -1);
  qir_find_close(f);
  close(fd);
}

TEST(TempNames, DirectoriesFilesAndFormats) {
  TempDir dir;
  // Calls below that pass null as folder, or a format without a path, land in this folder. It is
  // declared after dir, so TMPDIR is restored before dir is destroyed.
  ScopedTmpdir tmpdir(dir.path());
  char buf[256];
  ASSERT_EQ(qir_get_temp_dir(buf, sizeof buf), 0);
  EXPECT_EQ(std::string(buf), dir.path());

  char path[256];
  // This overload creates a new folder and does not just report the temporary one. The 5 in the
  // comparison below is the length of "/pre.", after which the generated part follows.
  ASSERT_NE(qir_get_temp_dir("pre", path, sizeof path, nullptr), nullptr);
  struct stat st;
  ASSERT_EQ(stat(path, &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(std::string(path).substr(0, dir.path().size() + 5), dir.path() + "/pre.");

  // The folder is given with a slash at its end, and the check for "//" shows that no second one
  // is added.
  ASSERT_EQ(qir_get_temp_file_name("f", path, sizeof path, (dir.path() + "/").c_str()), 0);
  ASSERT_EQ(stat(path, &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(std::string(path).find("//"), std::string::npos);
  _qir_file_t_* tf = qir_get_temp_file("h", path, sizeof path, nullptr);
  ASSERT_NE(tf, nullptr);
  EXPECT_EQ(qir_file_write(tf, "abc", 3), 3);
  // The write left the position at 3, so without going back the read would find the end of the
  // file.
  EXPECT_EQ(qir_file_seek(tf, 0, 0), 0);
  char rd[4] = {};
  EXPECT_EQ(qir_file_read(tf, rd, 3), 3);
  qir_file_close(tf);
  // A template that does not fit is refused rather than cut.
  EXPECT_EQ(qir_get_temp_fd("prefix", path, 10, nullptr), -1);

  ASSERT_EQ(qir_get_temp_file_name_format("tmp%08x", path, sizeof path), 0);
  std::string made = path;
  EXPECT_EQ(made.substr(0, dir.path().size() + 4), dir.path() + "/tmp");
  // Folder, slash, "tmp" and the eight digits that %08x always yields for a 32-bit number.
  EXPECT_EQ(made.size(), dir.path().size() + 1 + 3 + 8);
  EXPECT_EQ(access(path, F_OK), 0);

  // A format with a path of its own does not use TMPDIR. "some/dir" does not exist yet, so the
  // call also has to create the missing folders.
  std::string fmt = dir.file("some/dir/t%u");
  ASSERT_EQ(qir_get_temp_file_name_format(fmt.c_str(), path, sizeof path), 0);
  EXPECT_EQ(std::string(path).substr(0, dir.file("some/dir/t").size()), dir.file("some/dir/t"));

  // Every candidate taken.
  static int calls;
  // The callback is a plain function pointer, which a lambda with captures cannot become, so the
  // counter is static and set to 0 before each use.
  calls = 0;
  EXPECT_EQ(qir_create_temp_file_name_format("x%u", path, sizeof path,
                                             [](const char*) {
                                               ++calls;
                                               // EEXIST is the one answer that means "this name is
                                               // taken, try another". It is given here each time,
                                               // so the search ends after 32 candidates with an
                                               // empty path and that error.
                                               qir_set_errno(QIR_ETYPE_ERRNO, EEXIST);
                                               return -1;
                                             }),
            -1);
  EXPECT_EQ(calls, 32);
  EXPECT_STREQ(path, "");
  EXPECT_EQ(qir_get_last_error(), QIR_ERROR_EXISTS);

  // Any other cause ends the search at its first candidate and is reported:
  // a permission error, and a folder that cannot be made (a file is in its
  // place, so the name's creation fails with ENOTDIR).
  calls = 0;
  EXPECT_EQ(qir_create_temp_file_name_format("x%u", path, sizeof path,
                                             [](const char*) {
                                               ++calls;
                                               qir_set_errno(QIR_ETYPE_ERRNO, EACCES);
                                               return -1;
                                             }),
            -1);
  EXPECT_EQ(calls, 1);
  EXPECT_STREQ(path, "");
  EXPECT_EQ(qir_get_last_error(), QIR_ERROR_ACCESS_DENIED);
  ASSERT_TRUE(WriteFile(dir.file("plain"), "x"));
  EXPECT_EQ(qir_get_temp_file_name_format(dir.file("plain/t%u").c_str(), path, sizeof path), -1);
  EXPECT_EQ(qir_get_error_raw(), static_cast<qir_error_raw_t>(ENOTDIR) << 32);
  EXPECT_STREQ(path, "");
  // The finished name has to fit before anything is created; 10 bytes are too few, and the error
  // names the buffer and not the missing folder.
  EXPECT_EQ(qir_create_temp_file_name_format("/very/long/dir/x%u", path, 10, create_regular_file), -1);
  EXPECT_EQ(qir_get_last_error(), QIR_ERROR_INSUFFICIENT_BUFFER);
}

// A TMPDIR longer than 1023 bytes is used whole: the folder named by its
// first 1023 bytes (made to exist here) must not receive the new name.
TEST(TempNames, LongTmpdirIsNotCut) {
  TempDir dir;
  std::string prefix = dir.path();
  while (prefix.size() < 1023) {
    // What is left for the next component after its slash. Parts are kept to 200 characters
    // because file systems limit a single name, commonly to 255. From 900, for example, 122 are
    // left, and the slash brings the path to 1023.
    size_t room = 1023 - prefix.size() - 1;
    prefix += "/" + std::string(room > 200 ? 200 : room, 'p');
    ASSERT_EQ(mkdir(prefix.c_str(), 0700), 0) << prefix.size();
  }
  ASSERT_EQ(prefix.size(), 1023u);
  // The full name, 1026 bytes long, does not exist, while its first 1023 bytes do. Both calls must
  // therefore fail; a success would mean that the name was cut on the way.
  ScopedTmpdir tmpdir(prefix + "zzz");
  // Large enough for the whole path, so that a failure cannot come from the output buffer.
  std::vector<char> path(4096);
  EXPECT_EQ(qir_get_temp_dir("pre", path.data(), path.size(), nullptr), nullptr);
  EXPECT_EQ(qir_get_temp_fd("pre", path.data(), path.size(), nullptr), -1);
  EXPECT_EQ(RunOrFail("ls -A " + ShellQuote(prefix)), "") << "nothing made in the cut folder";
}

TEST(PathBuffers, AppendSeparator) {
  struct Case {
    const char* in;
    uint64_t size;
    const char* out;
  } cases[] = {{"dir", 5, "dir/"}, {"dir", 4, "dir"}, {"", 5, ""}, {"dir/", 8, "dir/"}, {"d", 0, "d"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.in) + " size " + std::to_string(c.size));
    char buf[16];
    strcpy(buf, c.in);
    qir_append_dir_separator_m(buf, c.size);
    EXPECT_STREQ(buf, c.out);
    wchar_t w[16];
    char16_t u[16];
    size_t n = strlen(c.in);
    // Copies the NUL too, as i runs up to and including n.
    for (size_t i = 0; i <= n; ++i) w[i] = u[i] = static_cast<unsigned char>(c.in[i]);
    // The wide forms return the length before the slash is added: 3 for "dir" with size 5,
    // although the buffer then holds four characters.
    EXPECT_EQ(qir_append_dir_separator_m(w, c.size), n);
    EXPECT_EQ(qir_append_dir_separator_m(u, c.size), n);
    std::string wout, uout;
    for (size_t i = 0; w[i]; ++i) wout.push_back(static_cast<char>(w[i]));
    for (size_t i = 0; u[i]; ++i) uout.push_back(static_cast<char>(u[i]));
    EXPECT_EQ(wout, c.out);
    EXPECT_EQ(uout, c.out);
  }
}

// For reading and writing, because paste and cut read the rest of the file and write it back at
// another place. The file must exist already.
_qir_file_t_* OpenRw(const std::string& path) {
  return qir_file_open(path.c_str(), nullptr, QIR_FILE_READWRITE, QIR_FILE_OPEN_EXISTING);
}

TEST(FileUtilities, GetdelimReadsLinesAndGrowsTheBuffer) {
  TempDir dir;
  std::string path = dir.file("lines");
  ASSERT_TRUE(WriteFile(path, "ab\ncd"));
  _qir_file_t_* f = OpenRw(path);
  // A null line with size 0 asks the function to allocate. The buffer is passed back in on later
  // calls, grows when needed and is released by the caller with free.
  char* line = nullptr;
  uint64_t size = 0;
  EXPECT_EQ(qir_file_getdelim(f, &line, &size, '\n'), 3);
  EXPECT_STREQ(line, "ab\n");
  EXPECT_EQ(size, 1024u);
  // The last line has no delimiter and is still returned, with its 2 bytes. The call after it
  // gives 0 and an empty text, which is how the end is told from an empty line, whose count is 1.
  EXPECT_EQ(qir_file_getdelim(f, &line, &size, '\n'), 2);
  EXPECT_STREQ(line, "cd");
  EXPECT_EQ(qir_file_getdelim(f, &line, &size, '\n'), 0);
  EXPECT_STREQ(line, "");
  qir_file_close(f);

  ASSERT_TRUE(WriteFile(path, std::string(2000, 'z')));
  f = OpenRw(path);
  EXPECT_EQ(qir_file_getdelim(f, &line, &size, '\n'), 2000);
  // 2000 characters and the NUL do not fit into the 1024 bytes kept from the first file, so the
  // buffer grows to 2048.
  EXPECT_EQ(size, 2048u);
  EXPECT_EQ(strlen(line), 2000u);
  qir_file_close(f);
  free(line);
}

TEST(FileUtilities, PasteAndCutMoveTheRest) {
  TempDir dir;
  std::string path = dir.file("edit");
  // Longer than one 2048-byte chunk so that the moves take several rounds.
  std::string body = testsupport::RandomBytes(5000, 7);
  ASSERT_TRUE(WriteFile(path, body));
  _qir_file_t_* f = OpenRw(path);
  // The 4900 bytes behind offset 100 move up by 6, in rounds of 2048, 2048 and 804. Since source
  // and target overlap, a wrong order of rounds would overwrite bytes not yet moved, and random
  // content makes that visible.
  EXPECT_EQ(qir_file_paste(f, 100, "INSERT", 6), 6);
  // The file is read back by its path, past the open handle, so pending writes have to go out
  // first.
  qir_file_flush(f);
  std::string expect = body.substr(0, 100) + "INSERT" + body.substr(100);
  EXPECT_EQ(ReadFileOrEmpty(path), expect);
  EXPECT_EQ(qir_file_paste(f, static_cast<int64_t>(expect.size()), "END", 3), 3);  // at the end
  expect += "END";
  // An offset equal to the size appends, as above; one byte further would leave a gap and is
  // refused. Neither this call nor the empty paste changes the file, which the comparison below
  // confirms.
  EXPECT_EQ(qir_file_paste(f, static_cast<int64_t>(expect.size()) + 1, "X", 1), -1);
  EXPECT_EQ(qir_file_paste(f, 0, "X", 0), 0);
  qir_file_flush(f);
  EXPECT_EQ(ReadFileOrEmpty(path), expect);

  // The file has 5009 bytes here. The 1959 behind offset 3050 move down to 50, and the length
  // drops to 2009.
  EXPECT_EQ(qir_file_cut(f, 50, 3000), 3000);
  expect.erase(50, 3000);
  qir_file_flush(f);
  EXPECT_EQ(ReadFileOrEmpty(path), expect);
  EXPECT_EQ(qir_file_cut(f, static_cast<int64_t>(expect.size()) - 3, 3), 3);  // only truncates
  expect.resize(expect.size() - 3);
  // One byte more than the file holds: the cut is refused as a whole, not shortened to what is
  // there.
  EXPECT_EQ(qir_file_cut(f, 0, expect.size() + 1), -1);
  qir_file_flush(f);
  EXPECT_EQ(ReadFileOrEmpty(path), expect);
  qir_file_close(f);
}

TEST(FileUtilities, CopyFlagsAndFileInformation) {
  TempDir dir;
  std::string src = dir.file("src"), dst = dir.file("dst");
  ASSERT_TRUE(WriteFile(src, testsupport::RandomBytes(10000, 3)));
  ASSERT_EQ(chmod(src.c_str(), 0640), 0);
  // Access time first, then modification time. The second lies well in the past, so a copy that
  // kept the current time could not match it by chance.
  struct timeval tv[2] = {{1000000000, 0}, {1200000000, 500000}};
  ASSERT_EQ(utimes(src.c_str(), tv), 0);
  ASSERT_TRUE(WriteFile(dst, "old"));
  ASSERT_EQ(chmod(dst.c_str(), 0604), 0);
  struct stat before;
  ASSERT_EQ(stat(dst.c_str(), &before), 0);

  // Without flags an existing destination is an error, and its content, mode and time must stay as
  // they were.
  EXPECT_EQ(qir_copy_file(src.c_str(), nullptr, dst.c_str(), nullptr, 0), -1);
  struct stat st;
  ASSERT_EQ(stat(dst.c_str(), &st), 0);
  EXPECT_EQ(ReadFileOrEmpty(dst), "old");
  EXPECT_EQ(st.st_mode, before.st_mode);
  EXPECT_EQ(st.st_mtim.tv_sec, before.st_mtim.tv_sec);

  // Replacing takes over more than the content: mode 0640 instead of the 0604 set above, and the
  // source's modification time.
  EXPECT_EQ(qir_copy_file(src.c_str(), nullptr, dst.c_str(), nullptr, QIR_COPY_REPLACE), 0);
  EXPECT_EQ(ReadFileOrEmpty(dst), ReadFileOrEmpty(src));
  ASSERT_EQ(stat(dst.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(st.st_mtim.tv_sec, 1200000000);

  // With both flags set, appending wins: the destination already equals the source, so it now
  // holds it twice.
  EXPECT_EQ(qir_copy_file(src.c_str(), nullptr, dst.c_str(), nullptr, QIR_COPY_APPEND | QIR_COPY_REPLACE), 0);
  EXPECT_EQ(ReadFileOrEmpty(dst), ReadFileOrEmpty(src) + ReadFileOrEmpty(src));

  // The source itself as destination (by its name or through a link) is
  // refused and keeps its content, whatever the flags.
  std::string content = ReadFileOrEmpty(src);
  std::string alias = dir.file("alias");
  ASSERT_EQ(symlink(src.c_str(), alias.c_str()), 0);
  for (const std::string& to : {src, alias}) {
    for (uint64_t flags : {QIR_COPY_REPLACE, QIR_COPY_APPEND}) {
      SCOPED_TRACE(to + " " + std::to_string(flags));
      EXPECT_EQ(qir_copy_file(src.c_str(), nullptr, to.c_str(), nullptr, flags), -1);
      EXPECT_EQ(qir_get_last_error(), QIR_ERROR_INVALID_ARG);
      // Opening the destination for replacing would empty the source before it is read, so the
      // refusal has to come before that.
      EXPECT_EQ(ReadFileOrEmpty(src), content);
    }
  }

  std::string fresh = dir.file("fresh");
  EXPECT_EQ(qir_copy_file(src.c_str(), nullptr, fresh.c_str(), nullptr, 0), 0);
  EXPECT_EQ(ReadFileOrEmpty(fresh), ReadFileOrEmpty(src));
  EXPECT_EQ(qir_copy_file(dir.file("none").c_str(), nullptr, fresh.c_str(), nullptr, 1), -1);
  EXPECT_EQ(qir_get_last_error(), QIR_ERROR_NOENT);
}

TEST(FileUtilities, ExecuteStartsADetachedProgram) {
  TempDir dir;
  std::string script = dir.file("prog.sh");
  std::string out = dir.file("out");
  // The script writes under another name and then renames, so the output file appears complete.
  // The wait below tests for its existence alone and could otherwise read a half-written line.
  ASSERT_TRUE(WriteFile(
      script,
      "#!/bin/sh\necho \"$1 $(ps -o pgid= -p $$ | tr -d ' ') $$\" > \"$2.tmp\"\nmv \"$2.tmp\" \"$2\"\n"));
  const char* argv[] = {script.c_str(), "ran", out.c_str(), nullptr};
  ASSERT_EQ(qir_execute(script.c_str(), argv), 0);
  struct stat st;
  ASSERT_EQ(stat(script.c_str(), &st), 0);
  // The test never makes the script executable; its mode is 0755 after the call.
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  // The program runs detached, so there is nothing to wait on but its file. The loop gives up
  // after 400 rounds of 10 ms, at least 4 seconds; the text read is then empty and the check for
  // "ran" fails.
  for (int i = 0; i < 400 && access(out.c_str(), F_OK) != 0; ++i) qir_msleep(10);
  std::istringstream words(ReadFileOrEmpty(out));
  std::string word;
  long pgid = 0, pid = 0;
  words >> word >> pgid >> pid;
  EXPECT_EQ(word, "ran");
  EXPECT_EQ(pgid, pid) << "the program leads its own process group";

  // A program that cannot be started is not reported (only the fork is).
  const char* bad[] = {"/nonexistent", nullptr};
  // The child finds out that the program is missing after the fork has succeeded, so the caller
  // still gets 0 and must not take it as proof that the program runs.
  EXPECT_EQ(qir_execute(dir.file("missing").c_str(), bad), 0);
}

}  // namespace
