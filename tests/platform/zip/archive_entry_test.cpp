// Writing an extracted entry out: a failure that shows only at the close.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "platform/zip/archive_extractor.h"
#include "testsupport/testsupport.h"

namespace {

using testsupport::TempDir;

// An entry holding data, as extraction leaves it.
void Fill(ArchiveEntry& e, const std::string& data) {
  ASSERT_TRUE(e.BufferPrepare());
  memcpy(e.Data(), data.data(), data.size());
}

// A few bytes stay in the file's buffer until the close, which is where the
// full device reports ENOSPC. The target is a link to /dev/full, so that the
// removal of the partial file takes the link and never the device.
TEST(ArchiveEntryFlush, FailureAtTheCloseIsAFailureAndLeavesNoFile) {
  struct stat dev;
  if (stat("/dev/full", &dev) != 0 || !S_ISCHR(dev.st_mode)) GTEST_SKIP() << "no /dev/full";
  TempDir dir;
  ASSERT_EQ(symlink("/dev/full", dir.file("full").c_str()), 0);
  const std::string data = "a few bytes";
  ArchiveEntry e("docs/full", data.size());
  Fill(e, data);
  EXPECT_FALSE(e.Flush(dir.path().c_str(), false, nullptr));
  struct stat st;
  EXPECT_NE(lstat(dir.file("full").c_str(), &st), 0) << "the partial file is removed";
  ASSERT_EQ(stat("/dev/full", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
}

}  // namespace
