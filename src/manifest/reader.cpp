// Manifest::Reader: reading the manifest and its files, their parse as JSON,
// and the readers of a folder.
#include "manifest/reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>


namespace Manifest {

// Builds the path of a manifest or file, gets its bytes through read(), and turns text into JSON.
// The two folder readers at the end supply read() by joining the name to m_folder and loading the
// whole file. A file that cannot be read travels on as an empty string, which toJson answers with
// a default value.
const std::string Reader::_manifestFilename = "manifest.vxm";

std::string Reader::readManifest(const std::string& folder) {
  // Folder "a" gives "a/manifest.vxm"; an empty folder gives the bare name, without a leading
  // slash.
  const std::string path = folder.empty() ? _manifestFilename : folder + "/" + _manifestFilename;
  m_logger.info("Reader: read file: %s", path.c_str());
  return read(path);
}

std::string Reader::readFile(const std::string& path) {
  m_logger.info("Reader: read file: %s", path.c_str());
  return read(path);
}

tavrinjson::value Reader::toJson(const std::string& text) const {
  // An empty text would be taken as zero-terminated; it is no JSON either way.
  if (text.empty() || text.size() > UINT_MAX) return tavrinjson::value();
  return tavrinjson::value::from_string<char>(text.data(), static_cast<unsigned>(text.size()), 0);
}

namespace {

bool isFolder(const std::string& folder) {
  struct stat st;
  return stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string readWhole(const std::string& path) {
  std::string data;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return data;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    // A signal that interrupts the read is no failure; the same read is tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A read error drops what was gathered, so a caller gets no truncated file.
      if (n < 0) data.clear();
      break;
    }
    data.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return data;
}

}  // namespace

bool DirReader::isReady() const { return isFolder(m_folder); }

std::string DirReader::read(const std::string& name) { return readWhole(m_folder + "/" + name); }

bool LocalReader::isReady() const { return isFolder(m_folder); }

std::string LocalReader::read(const std::string& name) { return readWhole(m_folder + "/" + name); }

}  // namespace Manifest
