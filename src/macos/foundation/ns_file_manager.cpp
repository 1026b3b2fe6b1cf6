// The file manager: existence checks, and removal that never follows a link.

#include "macos/NSFileManager.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace {

// A folder nested deeper than this is not removed (its descriptors would run out).
constexpr int kMaxDepth = 256;

// Removes name in the folder dir_fd; the entry is examined without following
// a link, and folders are opened with O_NOFOLLOW, so a link swapped in
// meanwhile is not walked either.
bool RemoveAt(int dir_fd, const char* name, int depth, int* err) {
  struct stat st;
  if (fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
    *err = errno;
    return false;
  }
  if (!S_ISDIR(st.st_mode)) {
    if (unlinkat(dir_fd, name, 0) != 0) {
      *err = errno;
      return false;
    }
    return true;
  }
  if (depth >= kMaxDepth) {
    *err = ELOOP;
    return false;
  }
  int fd = openat(dir_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    *err = errno;
    return false;
  }
  DIR* d = fdopendir(fd);
  if (!d) {
    *err = errno;
    close(fd);
    return false;
  }
  std::vector<std::string> names;
  while (struct dirent* e = readdir(d)) {
    if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
    names.push_back(e->d_name);
  }
  bool ok = true;
  for (const std::string& n : names) ok = RemoveAt(dirfd(d), n.c_str(), depth + 1, err) && ok;
  closedir(d);
  if (ok && unlinkat(dir_fd, name, AT_REMOVEDIR) != 0) {
    *err = errno;
    ok = false;
  }
  return ok;
}

}  // namespace

NSFileManager* NSFileManager::defaultManager() {
  static NSFileManager* manager = new NSFileManager;
  return manager;
}

bool NSFileManager::fileExistsAtPath(const std::string& path, bool* is_directory) const {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return false;
  if (is_directory) *is_directory = S_ISDIR(st.st_mode);
  return true;
}

bool NSFileManager::removeItemAtPath(const std::string& path, std::string* error) const {
  // "link/" would name what the link points to: the entry is the link itself.
  std::string entry = path;
  while (entry.size() > 1 && entry.back() == '/') entry.pop_back();
  int err = ENOENT;
  bool ok = !entry.empty() && RemoveAt(AT_FDCWD, entry.c_str(), 0, &err);
  if (!ok && error) *error = strerror(err);
  return ok;
}

std::string NSTemporaryDirectory() {
  const char* dir = getenv("TMPDIR");
  if (dir == nullptr || *dir == '\0') return "/tmp/";
  std::string out(dir);
  if (out.back() != '/') out += '/';
  return out;
}
