// Discovery of the offline data archive, the package record text and the hash check.
#include "plugin/archive/offline_data.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>

#include "plugin/archive/zip_creator.h"
#include "plugin/data/tr_vorn_plugin.h"
#include "repository/download_storage.h"
#include "wyr/comm/wyr_comm_protocol.h"

namespace OfflineData {

const uint64_t kMaxManifestEntry = CWyrCommProtocol::kMaxReplyBody;

namespace {

// The record's text fields in the order of the record lines after the numbers.
struct TextField {
  const char* key;
  std::string Repository::PackageInfo::*field;
};
const TextField kTextFields[] = {
    {"version", &Repository::PackageInfo::version},
    {"hash", &Repository::PackageInfo::hash},
    {"path", &Repository::PackageInfo::path},
    {"eula", &Repository::PackageInfo::eula},
    {"eulaTag", &Repository::PackageInfo::eulaTag},
    {"changelog", &Repository::PackageInfo::changelog},
    {"displayName", &Repository::PackageInfo::displayName},
    {"osType", &Repository::PackageInfo::osType},
    {"osNames", &Repository::PackageInfo::osNames},
    {"language", &Repository::PackageInfo::language},
    {"description", &Repository::PackageInfo::description},
    {"softwareFamily", &Repository::PackageInfo::softwareFamily},
};

void AppendEscaped(std::string& out, const std::string& value) {
  for (char c : value) {
    if (c == '\\')
      out += "\\\\";
    else if (c == '\n')
      out += "\\n";
    else if (c == '\r')
      out += "\\r";
    else
      out += c;
  }
}

std::string Unescaped(const std::string& value) {
  if (value.find('\\') == std::string::npos) return value;
  std::string out;
  out.reserve(value.size());
  for (size_t i = 0; i < value.size(); ++i) {
    char c = value[i];
    if (c == '\\' && i + 1 < value.size()) {
      char n = value[i + 1];
      if (n == '\\' || n == 'n' || n == 'r') {
        out += n == '\\' ? '\\' : n == 'n' ? '\n' : '\r';
        ++i;
        continue;
      }
    }
    out += c;
  }
  return out;
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// A base-10 number as strtoll reads it: its magnitude and sign; false when
// the magnitude does not fit 64 bits.
bool ReadDecimal(const std::string& text, uint64_t* magnitude, bool* negative) {
  size_t i = 0;
  while (i < text.size() && IsSpace(text[i])) ++i;
  *negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) *negative = text[i++] == '-';
  uint64_t v = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    unsigned d = static_cast<unsigned>(text[i] - '0');
    if (v > (std::numeric_limits<uint64_t>::max() - d) / 10) return false;
    v = v * 10 + d;
  }
  *magnitude = v;
  return true;
}

int64_t SignedValue(const std::string& text, int64_t min, int64_t max) {
  uint64_t m;
  bool neg;
  if (!ReadDecimal(text, &m, &neg)) return 0;
  if (neg) {
    if (m > static_cast<uint64_t>(-(min + 1)) + 1) return 0;
    return m == 0 ? 0 : -static_cast<int64_t>(m - 1) - 1;
  }
  if (m > static_cast<uint64_t>(max)) return 0;
  return static_cast<int64_t>(m);
}

uint64_t UnsignedValue(const std::string& text) {
  uint64_t m;
  bool neg;
  if (!ReadDecimal(text, &m, &neg) || (neg && m != 0)) return 0;
  return m;
}

// The Store's unfinished archive is a file without a name in the archive's
// folder (O_TMPFILE); it is linked under a temporary name only once complete
// and then renamed over the archive. Where the file system makes no unnamed
// files, it is written under that temporary name from the start. The
// temporary name is one no person would give a file: "." + the archive's
// file name + "." + the Store's process id + "." + 16 lower-case hexadecimal
// digits + ".partial". Only names of exactly that form are ever removed.
constexpr char kPartialEnd[] = ".partial";
constexpr size_t kPartialDigits = 16;

bool g_forceNamedTemporary = false;

uint64_t RandomValue() {
  uint64_t value = 0;
  if (::getrandom(&value, sizeof value, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof value)) {
    struct timespec now;
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    value ^= static_cast<uint64_t>(now.tv_nsec) * 0x9E3779B97F4A7C15ull ^ static_cast<uint64_t>(now.tv_sec);
  }
  return value;
}

// A fresh temporary name for the archive's file name.
std::string PartialName(const std::string& name) {
  char tail[64];
  std::snprintf(tail, sizeof tail, ".%ld.%016llx%s", static_cast<long>(::getpid()),
                static_cast<unsigned long long>(RandomValue()), kPartialEnd);
  return "." + name + tail;
}

// Whether entry is a temporary name for the archive's file name; *pid is the
// process id in it.
bool IsPartialName(const char* entry, const std::string& name, long* pid) {
  const size_t length = std::strlen(entry);
  const size_t end = std::strlen(kPartialEnd);
  if (length < name.size() + 2 || entry[0] != '.' ||
      name.compare(0, name.size(), entry + 1, name.size()) != 0)
    return false;
  size_t i = name.size() + 1;
  if (entry[i++] != '.') return false;
  size_t digits = 0;
  long value = 0;
  for (; i < length && entry[i] >= '0' && entry[i] <= '9'; ++i, ++digits) {
    if (digits == 10) return false;  // more than any process id
    value = value * 10 + (entry[i] - '0');
  }
  if (digits == 0 || value == 0 || i >= length || entry[i++] != '.') return false;
  for (size_t n = 0; n < kPartialDigits; ++n, ++i) {
    if (i >= length || !((entry[i] >= '0' && entry[i] <= '9') || (entry[i] >= 'a' && entry[i] <= 'f')))
      return false;
  }
  if (length - i != end || std::strcmp(entry + i, kPartialEnd) != 0) return false;
  *pid = value;
  return true;
}

// The temporary files that earlier Stores left in the folder (they were
// killed before their rename): regular files of this user whose name has
// the temporary form and whose process no longer runs.
void RemoveStalePartials(int dirFd, const std::string& name) noexcept {
  int fd = ::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    ::close(fd);
    return;
  }
  const uid_t me = ::geteuid();
  const long self = static_cast<long>(::getpid());
  while (struct dirent* e = ::readdir(dir)) {
    long pid = 0;
    if (!IsPartialName(e->d_name, name, &pid)) continue;
    // A Store of another process that still runs keeps its file.
    if (pid != self && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM)) continue;
    struct stat st;
    if (::fstatat(dirFd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISREG(st.st_mode) && st.st_uid == me) ::unlinkat(dirFd, e->d_name, 0);
  }
  ::closedir(dir);
}

// Opens the new archive file in the folder: unnamed where the file system
// allows it (*partial stays empty), else under a fresh temporary name
// (*partial). -1 when neither can be made.
int CreateArchiveFile(int dirFd, const std::string& name, std::string* partial) {
  if (!g_forceNamedTemporary) {
    int fd = ::openat(dirFd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
    // Refused by a file system (or a kernel) without unnamed files.
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return -1;
  }
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::string candidate = PartialName(name);
    int fd = ::openat(dirFd, candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      *partial = candidate;
      return fd;
    }
    if (errno != EEXIST) return -1;
  }
  return -1;
}

// Gives the complete unnamed file fd a fresh temporary name in the folder.
bool LinkArchiveFile(int fd, int dirFd, const std::string& name, std::string* partial) {
  char proc[64];
  std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::string candidate = PartialName(name);
    int rc = ::linkat(AT_FDCWD, proc, dirFd, candidate.c_str(), AT_SYMLINK_FOLLOW);
    // Without /proc: by the descriptor itself, where the process may.
    if (rc != 0 && errno != EEXIST) rc = ::linkat(fd, "", dirFd, candidate.c_str(), AT_EMPTY_PATH);
    if (rc == 0) {
      *partial = candidate;
      return true;
    }
    if (errno != EEXIST) return false;
  }
  return false;
}

}  // namespace

bool checkFileExist(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

bool searchOfflineDataFile(TRVornPlugin& plugin) {
  std::string folder = plugin.pkgSourceFolder();
  if (folder.empty()) return false;
  std::string path = folder + "/" + "vorn_data" + "." + "zip";
  if (!checkFileExist(path)) return false;
  plugin.setOfflineDataFilename(path);
  return true;
}

std::string package2string(const Repository::PackageInfo* info) {
  std::string out;
  if (info == nullptr) return out;
  out += "severity=" + std::to_string(info->severity) + "\n";
  out += "level=" + std::to_string(info->level) + "\n";
  out += std::string("legacy=") + (info->legacy ? "1" : "0") + "\n";
  out += "date=" + std::to_string(info->date) + "\n";
  out += "size=" + std::to_string(info->size) + "\n";
  out += "versionId=" + std::to_string(info->versionId) + "\n";
  out += "productFamily=" + std::to_string(info->productFamily) + "\n";
  for (const TextField& f : kTextFields) {
    out += f.key;
    out += '=';
    AppendEscaped(out, info->*f.field);
    out += '\n';
  }
  return out;
}

Repository::PackageInfo string2package(const std::string& text) {
  Repository::PackageInfo info;
  size_t start = 0;
  for (;;) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) break;
    std::string line = text.substr(start, end - start);
    start = end + 1;
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = line.substr(0, eq);
    std::string value = line.substr(eq + 1);
    if (key == "severity") {
      info.severity = static_cast<int32_t>(
          SignedValue(value, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
    } else if (key == "level") {
      info.level = static_cast<int32_t>(
          SignedValue(value, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
    } else if (key == "legacy") {
      info.legacy = SignedValue(value, std::numeric_limits<int64_t>::min(),
                                std::numeric_limits<int64_t>::max()) > 0;
    } else if (key == "date") {
      info.date = UnsignedValue(value);
    } else if (key == "size") {
      info.size = UnsignedValue(value);
    } else if (key == "versionId") {
      info.versionId = UnsignedValue(value);
    } else if (key == "productFamily") {
      info.productFamily = UnsignedValue(value);
    } else {
      for (const TextField& f : kTextFields) {
        if (key == f.key) {
          info.*f.field = Unescaped(value);
          break;
        }
      }
    }
  }
  return info;
}

int hexval(char c) { return Repository::DownloaderHashStorage::hexval(c); }

bool checkHash(const Manifest::Logger* logger, const std::string& hash, sha1_data_struct* sha1) {
  // The rule is the downloads' (Repository::CompareSha1Text); the lines are this check's own.
  switch (Repository::CompareSha1Text(hash, sha1_get_signature(sha1))) {
    case Repository::Sha1TextMatch::Same: return true;
    case Repository::Sha1TextMatch::Different: return false;
    case Repository::Sha1TextMatch::Empty:
      if (logger != nullptr) logger->warning("Hash is empty");
      return true;
    case Repository::Sha1TextMatch::WrongLength:
      if (logger != nullptr) logger->warning("Hash insufficient length");
      return false;
    case Repository::Sha1TextMatch::NotHexadecimal:
      if (logger != nullptr) logger->warning("Hash invalid value");
      return false;
  }
  return false;
}

void forceNamedTemporaryForTesting(bool force) { g_forceNamedTemporary = force; }

bool storeArchive(LogObject* logger, const std::string& path, const ArchiveContents& contents,
                  const std::string& password) {
  std::string folder, name, partial;
  try {
    size_t slash = path.rfind('/');
    folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    name = slash == std::string::npos ? path : path.substr(slash + 1);
  } catch (const std::bad_alloc&) {
    if (logger != nullptr)
      logger->log(LogObject::kError, "Cannot write archive '%s': out of memory", path.c_str());
    return false;
  }
  int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  int fd = -1;
  bool ok = false;
  try {
    if (dirFd >= 0) {
      RemoveStalePartials(dirFd, name);
      fd = CreateArchiveFile(dirFd, name, &partial);
    }
    if (fd < 0) {
      if (logger != nullptr) logger->log(LogObject::kError, "Cannot create archive '%s'", path.c_str());
    } else {
      ZipCreator zip(logger, fd, path, password);
      static const std::string kNone;
      ok = zip.isOpen() &&
           zip.appendEntryData(OSKAL_MANIFEST_ENTRY, contents.manifest ? *contents.manifest : kNone, "") &&
           zip.appendEntryData(OSKAL_KORV_PACKAGE_ENTRY, package2string(contents.korvPackage), "") &&
           zip.appendEntryData(OSKAL_APP_PACKAGE_ENTRY, package2string(contents.appPackage), "") &&
           zip.appendEntryFile(OSKAL_KORV_DATA_ENTRY, contents.korvFile, "") &&
           zip.appendEntryFile(OSKAL_APP_DATA_ENTRY, contents.appFile, "");
      // Closing writes the central directory; a full disk can fail it as well.
      if (!zip.close()) ok = false;
      if (ok && partial.empty() && !LinkArchiveFile(fd, dirFd, name, &partial)) {
        if (logger != nullptr) logger->log(LogObject::kError, "Cannot name archive '%s'", path.c_str());
        ok = false;
      }
      if (ok && ::renameat(dirFd, partial.c_str(), dirFd, name.c_str()) != 0) {
        if (logger != nullptr) logger->log(LogObject::kError, "Cannot rename archive to '%s'", path.c_str());
        ok = false;
      }
    }
  } catch (const std::bad_alloc&) {
    if (logger != nullptr)
      logger->log(LogObject::kError, "Cannot write archive '%s': out of memory", path.c_str());
    ok = false;
  }
  // An unnamed file that was never linked goes with its descriptor.
  if (!ok && !partial.empty()) ::unlinkat(dirFd, partial.c_str(), 0);
  if (fd >= 0) ::close(fd);
  if (dirFd >= 0) ::close(dirFd);
  return ok;
}

}  // namespace OfflineData
