// Helpers of the manifest tests: a logger that keeps every line, and
// deployment archives packed at test time by Info-ZIP zip and python3.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "manifest/json_text.h"
#include "manifest/manifest_logger.h"

namespace manifest_testing {

class CaptureLogger : public Manifest::Logger {
 public:
  struct Line {
    int level;
    std::string text;
  };

  using Manifest::Logger::log;

  // True when a line with this level and exactly this text was logged.
  bool has(int level, const std::string& text) const;
  // Index of the first such line at or after `from`; -1 when there is none.
  int find(int level, const std::string& text, int from = 0) const;
  // True when any line contains the text.
  bool anyContains(const std::string& part) const;
  std::string dump() const;
  void reset() { lines.clear(); }

  mutable std::vector<Line> lines;

 private:
  void log(Level level, const char* format, va_list args) const override;
};

// The files of a folder packed by Info-ZIP zip (folders included).
std::string ZipFolder(const std::string& folder);

// The given files packed by python3's zipfile, in the order given.
std::string ZipFiles(const std::vector<std::pair<std::string, std::string>>& files);

// The fixture folder of a full deployment in the source tree.
std::string DeploymentFolder();

// A text parsed as a JSON document.
tavrinjson::value Json(const std::string& text);

}  // namespace manifest_testing
