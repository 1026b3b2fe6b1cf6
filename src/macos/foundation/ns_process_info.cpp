// Process information over the simulated system version and /proc.

#include "macos/NSProcessInfo.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/random.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>

// Answers questions about the running process from /proc, the environment block and the macos
// version functions, and makes unique strings from random bytes. The /proc answers are read afresh
// on each call, so nothing is cached here. The one shared object is made on first use and never
// destroyed.
extern char** environ;

namespace {

// Reads until read returns 0 or fails, since /proc files do not report their size beforehand. A
// file that cannot be opened gives an empty string.
std::string ReadProcFile(const char* path) {
  std::string out;
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return out;
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  close(fd);
  return out;
}

// 16 random bytes; the system's generator, else (it never fails on a
// supported kernel) a mix of time and a counter, still unique in the process.
void RandomBytes(unsigned char* out, size_t n) {
  size_t got = 0;
  while (got < n) {
    ssize_t r = getrandom(out + got, n - got, 0);
    if (r <= 0) break;
    got += static_cast<size_t>(r);
  }
  if (got == n) return;
  static std::atomic<uint64_t> counter{0};
  // The counter fills the low half of the second word and the process id the high half, so two
  // calls differ even at the same clock reading.
  uint64_t mix[2] = {static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()),
                     counter.fetch_add(1) ^ (static_cast<uint64_t>(getpid()) << 32)};
  memcpy(out, mix, n < sizeof mix ? n : sizeof mix);
}

}  // namespace

NSProcessInfo* NSProcessInfo::processInfo() {
  static NSProcessInfo* info = new NSProcessInfo;
  return info;
}

bool NSProcessInfo::respondsToOperatingSystemVersion() const {
  return macos::ProcessInfoHasOperatingSystemVersion();
}

NSOperatingSystemVersion NSProcessInfo::operatingSystemVersion() const {
  return macos::ProcessInfoOperatingSystemVersion();
}

// The first differing part decides: 11.0.0 is at least 10.15.7 because 11 > 10, whatever follows.
// Equal versions count as at least.
bool NSProcessInfo::isOperatingSystemAtLeastVersion(const NSOperatingSystemVersion& v) const {
  NSOperatingSystemVersion c = operatingSystemVersion();
  if (c.majorVersion != v.majorVersion) return c.majorVersion > v.majorVersion;
  if (c.minorVersion != v.minorVersion) return c.minorVersion > v.minorVersion;
  return c.patchVersion >= v.patchVersion;
}

// The kernel ends the name with a newline, which is stripped, and cuts it to 15 characters.
std::string NSProcessInfo::processName() const {
  std::string name = ReadProcFile("/proc/self/comm");
  while (!name.empty() && name.back() == '\n') name.pop_back();
  return name;
}

int NSProcessInfo::processIdentifier() const { return static_cast<int>(getpid()); }

std::vector<std::string> NSProcessInfo::arguments() const {
  std::vector<std::string> out;
  std::string all = ReadProcFile("/proc/self/cmdline");
  size_t start = 0;
  // Each argument ends in a NUL: for "a\0b\0" start goes 0, 2, 4 and the loop ends without an
  // empty extra entry. An empty argument in the middle is kept.
  while (start < all.size()) {
    size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    out.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> NSProcessInfo::environment() const {
  std::vector<std::pair<std::string, std::string>> out;
  for (char** e = environ; e && *e; ++e) {
    // Only the first '=' separates, so "A=b=c" gives the name A and the value b=c.
    const char* eq = strchr(*e, '=');
    if (!eq) continue;
    out.emplace_back(std::string(*e, static_cast<size_t>(eq - *e)), std::string(eq + 1));
  }
  return out;
}

std::string NSProcessInfo::globallyUniqueString() const {
  unsigned char b[16];
  RandomBytes(b, sizeof b);
  // The text takes 36 characters for the bytes and hyphens, then a hyphen and at most 11 for the
  // process id, so it fits.
  char text[80];
  snprintf(text, sizeof text, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X-%d", b[0],
           b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15],
           static_cast<int>(getpid()));
  return text;
}
