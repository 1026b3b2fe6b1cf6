// The operating-system version and its comparisons.
#pragma once

#include <stddef.h>

struct os_version_t {
  int major;
  int minor;
  int patch;
};

// Stores the version in *out and "major.minor.patch" in text (bounded by
// size), each when given. False only when the older query (Gestalt) fails;
// then nothing is stored.
bool sys_info_get_os_version(os_version_t* out, char* text, size_t size);

bool operator==(const os_version_t& a, const os_version_t& b);
bool operator!=(const os_version_t& a, const os_version_t& b);
bool operator<(const os_version_t& a, const os_version_t& b);
bool operator>(const os_version_t& a, const os_version_t& b);
bool operator<=(const os_version_t& a, const os_version_t& b);
bool operator>=(const os_version_t& a, const os_version_t& b);
