// Helpers of the manifest tests: the capturing logger and the archive packers.
#include "manifest_testing.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "testsupport/testsupport.h"

namespace manifest_testing {

using testsupport::ShellQuote;

// Gives the manifest tests a logger that keeps formatted lines in memory, functions that pack
// archives and return their bytes, and a JSON parser shortcut. A test hands a CaptureLogger to the
// code it exercises, then searches or dumps the collected lines. Both packers write into a fixture
// folder of their own, run an outside tool and read the result back as a string.
void CaptureLogger::log(Level level, const char* format, va_list args) const {
  char buf[4096];
  // A message longer than 4095 characters is cut to fit the buffer, so an exact match on such a
  // text would fail.
  vsnprintf(buf, sizeof buf, format, args);
  lines.push_back({static_cast<int>(level), buf});
}

int CaptureLogger::find(int level, const std::string& text, int from) const {
  // A negative start counts as 0, and a start past the last line skips the loop and gives -1.
  for (size_t i = static_cast<size_t>(from < 0 ? 0 : from); i < lines.size(); ++i) {
    if (lines[i].level == level && lines[i].text == text) return static_cast<int>(i);
  }
  return -1;
}

bool CaptureLogger::has(int level, const std::string& text) const { return find(level, text) >= 0; }

bool CaptureLogger::anyContains(const std::string& part) const {
  for (const Line& l : lines) {
    if (l.text.find(part) != std::string::npos) return true;
  }
  return false;
}

std::string CaptureLogger::dump() const {
  std::string s;
  for (const Line& l : lines) s += std::to_string(l.level) + " " + l.text + "\n";
  return s;
}

namespace {

// A fixture folder of its own for each archive the running test packs.
std::string ArchiveFolderName() {
  static int made = 0;
  return "archive-" + std::to_string(++made);
}

}  // namespace

std::string ZipFolder(const std::string& folder) {
  testsupport::FixtureDir tmp(ArchiveFolderName());
  const std::string out = tmp.file("archive.zip");
  // The cd makes member names relative to the folder. It also means the output path must not
  // depend on the earlier working directory.
  testsupport::RunOrFail("cd " + ShellQuote(folder) + " && zip -q -r -X " + ShellQuote(out) + " .");
  return testsupport::ReadFileOrEmpty(out);
}

std::string ZipFiles(const std::vector<std::pair<std::string, std::string>>& files) {
  testsupport::FixtureDir tmp(ArchiveFolderName());
  std::string args;
  for (size_t i = 0; i < files.size(); ++i) {
    const std::string data = tmp.file("f" + std::to_string(i));
    testsupport::WriteFile(data, files[i].second);
    // Arguments go in pairs, member name then data file. Contents sit in f0, f1 and so on, so a
    // name like "app/b.json" needs no folder on disk.
    args += " " + ShellQuote(files[i].first) + " " + ShellQuote(data);
  }
  const std::string out = tmp.file("archive.zip");
  testsupport::RunOrFail(testsupport::PythonTool("manifest/tools/zip_files.py") + " " + ShellQuote(out) +
                         args);
  return testsupport::ReadFileOrEmpty(out);
}

std::string DeploymentFolder() { return testsupport::SourceDir() + "/tests/manifest/data/deployment"; }

tavrinjson::value Json(const std::string& text) {
  return tavrinjson::value::from_string<char>(text.data(), static_cast<unsigned>(text.size()), 0);
}

}  // namespace manifest_testing
