// Discovery of the offline data archive, the package record text and the hash check.
#include "plugin/archive/offline_data.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>

#include "plugin/archive/zip_creator.h"
#include "plugin/data/tr_vorn_plugin.h"

namespace OfflineData {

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

// The temporary files of earlier Stores beside path that ended before their
// rename (the process was killed): regular files of this user named path's
// file name, a '.' and the six letters or digits of mkstemp.
void RemoveStaleTemporaries(const std::string& path) noexcept {
  // Best effort: out of memory leaves the old files where they are.
  DIR* dir = nullptr;
  try {
    size_t slash = path.rfind('/');
    std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    std::string prefix = (slash == std::string::npos ? path : path.substr(slash + 1)) + ".";
    dir = ::opendir(folder.c_str());
    if (dir == nullptr) return;
    const uid_t me = ::getuid();
    while (struct dirent* e = ::readdir(dir)) {
      const size_t length = std::strlen(e->d_name);
      if (length != prefix.size() + 6 || prefix.compare(0, prefix.size(), e->d_name, prefix.size()) != 0)
        continue;
      bool pattern = true;
      for (size_t i = prefix.size(); i < length; ++i)
        pattern = pattern && std::isalnum(static_cast<unsigned char>(e->d_name[i])) != 0;
      struct stat st;
      if (!pattern || ::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      if (S_ISREG(st.st_mode) && st.st_uid == me) ::unlinkat(::dirfd(dir), e->d_name, 0);
    }
  } catch (const std::bad_alloc&) {
  }
  if (dir != nullptr) ::closedir(dir);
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

int hexval(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool checkHash(const Manifest::Logger* logger, const std::string& hash, sha1_data_struct* sha1) {
  if (hash.empty()) {
    if (logger != nullptr) logger->warning("Hash is empty");
    return true;
  }
  if (hash.size() != 40) {
    if (logger != nullptr) logger->warning("Hash insufficient length");
    return false;
  }
  unsigned char expected[20];
  for (size_t i = 0; i < 20; ++i) {
    int hi = hexval(hash[2 * i]), lo = hexval(hash[2 * i + 1]);
    if (hi < 0 || lo < 0) {
      if (logger != nullptr) logger->warning("Hash invalid value");
      return false;
    }
    expected[i] = static_cast<unsigned char>(hi << 4 | lo);
  }
  return std::memcmp(expected, sha1_get_signature(sha1), sizeof expected) == 0;
}

bool storeArchive(LogObject* logger, const std::string& path, const ArchiveContents& contents,
                  const std::string& password) {
  // The new archive is made under a unique name in the same folder, so that
  // the rename replaces an earlier archive in one step.
  RemoveStaleTemporaries(path);
  std::string temp;
  try {
    temp = path + ".XXXXXX";
  } catch (const std::bad_alloc&) {
    if (logger != nullptr)
      logger->log(LogObject::kError, "Cannot write archive '%s': out of memory", path.c_str());
    return false;
  }
  int fd = ::mkstemp(&temp[0]);
  if (fd < 0) {
    if (logger != nullptr) logger->log(LogObject::kError, "Cannot create archive '%s'", temp.c_str());
    return false;
  }
  ::close(fd);
  bool ok = false;
  try {
    ZipCreator zip(logger, temp, password);
    static const std::string kNone;
    ok = zip.isOpen() &&
         zip.appendEntryData(OSKAL_MANIFEST_ENTRY, contents.manifest ? *contents.manifest : kNone, "") &&
         zip.appendEntryData(OSKAL_KORV_PACKAGE_ENTRY, package2string(contents.korvPackage), "") &&
         zip.appendEntryData(OSKAL_APP_PACKAGE_ENTRY, package2string(contents.appPackage), "") &&
         zip.appendEntryFile(OSKAL_KORV_DATA_ENTRY, contents.korvFile, "") &&
         zip.appendEntryFile(OSKAL_APP_DATA_ENTRY, contents.appFile, "");
    // Closing writes the central directory; a full disk can fail it as well.
    if (!zip.close()) ok = false;
  } catch (const std::bad_alloc&) {
    if (logger != nullptr)
      logger->log(LogObject::kError, "Cannot write archive '%s': out of memory", path.c_str());
    ok = false;
  }
  if (ok && ::rename(temp.c_str(), path.c_str()) != 0) {
    if (logger != nullptr) logger->log(LogObject::kError, "Cannot rename archive to '%s'", path.c_str());
    ok = false;
  }
  if (!ok) ::unlink(temp.c_str());
  return ok;
}

}  // namespace OfflineData
