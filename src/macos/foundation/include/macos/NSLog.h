// The application log (NSLog): one line per message on standard error,
// "<date> <time> <process>[<pid>:<thread>] <text>", the text printf-formatted.
// Tests read the recent lines back.
#pragma once

#include <stdarg.h>

#include <string>
#include <vector>

void NSLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
void NSLogv(const char* format, va_list args);

namespace macos {

// The texts of the latest messages (at most 1000), oldest first, each as
// formatted, without the line's prefix and without a line end added.
std::vector<std::string> AppLogMessages();
void ClearAppLog();

}  // namespace macos
