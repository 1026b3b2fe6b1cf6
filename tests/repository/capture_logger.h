// A Repository::Logger that keeps every formatted line, for checking the log
// texts of the repository code.
#pragma once

#include <cstdio>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "repository/repository_logger.h"

class CaptureLogger : public Repository::Logger {
 public:
  using Repository::Logger::Log;
  std::vector<std::pair<int, std::string>> lines() const {
    std::lock_guard<std::mutex> lock(m_mu);
    return m_lines;
  }
  // All lines joined, each prefixed with its level and a space.
  std::string text() const {
    std::string out;
    for (const auto& l : lines()) out += std::to_string(l.first) + " " + l.second;
    return out;
  }
  void clear() {
    std::lock_guard<std::mutex> lock(m_mu);
    m_lines.clear();
  }

 private:
  void Log(Repository::LogLevel level, const char* format, va_list args) override {
    char buf[4096];
    va_list copy;
    va_copy(copy, args);
    std::vsnprintf(buf, sizeof buf, format, copy);
    va_end(copy);
    std::lock_guard<std::mutex> lock(m_mu);
    m_lines.emplace_back(static_cast<int>(level), buf);
  }

  mutable std::mutex m_mu;
  std::vector<std::pair<int, std::string>> m_lines;
};
