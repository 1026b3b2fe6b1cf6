// Loads a deployment manifest from files given as plain text, so that the
// mutations reach the manifest, policy and string-table documents without
// having to keep an archive's checksums intact. The input is a list of files
// separated by zero bytes: the first is "manifest.vxm", every other one is
// its name, a newline and its content.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "manifest_lookups.h"

namespace {

class FilesReader : public Manifest::Reader {
 public:
  FilesReader(Manifest::Logger& logger, const std::string& input) : Reader(logger) {
    size_t start = 0;
    bool first = true;
    while (start <= input.size()) {
      size_t end = input.find('\0', start);
      if (end == std::string::npos) end = input.size();
      const std::string chunk = input.substr(start, end - start);
      if (first) {
        m_files[_manifestFilename] = chunk;
        first = false;
      } else {
        const size_t nl = chunk.find('\n');
        if (nl != std::string::npos) m_files.emplace(chunk.substr(0, nl), chunk.substr(nl + 1));
      }
      start = end + 1;
    }
  }
  bool isReady() const override { return true; }
  std::string read(const std::string& name) override {
    auto it = m_files.find(name);
    return it == m_files.end() ? std::string() : it->second;
  }

 private:
  std::map<std::string, std::string> m_files;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  manifest_fuzz::QuietLogger log;
  FilesReader reader(log, std::string(reinterpret_cast<const char*>(data), size));
  Manifest::Manifest manifest(reader, log);
  manifest.load();
  manifest_fuzz::AskEverything(manifest);
  return 0;
}
