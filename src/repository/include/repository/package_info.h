// One package record of a product's repository metadata and the enumeration
// naming its fields.
#pragma once

#include <cstdint>
#include <string>

namespace Repository {

// Plain data without behaviour: the enumeration lets a caller name one field of a record, and the
// record holds the values, which stay zero, false or empty until filled.
enum class PackageInfoItem : int32_t {
  None = 0,
  Version = 1,
  Hash = 2,
  Path = 3,
  Eula = 4,
  EulaTag = 5,
  Changelog = 6,
  DisplayName = 7,
  OSType = 8,
  OSNames = 9,
  Language = 10,
  Description = 11,
  SoftwareFamily = 12,
  Severity = 13,
  Level = 14,
  Legacy = 15,
  Date = 16,
  Size = 17,
  VersionID = 18,
  ProductFamily = 19,
  Interface = 20,
};

struct PackageInfo {
  // Taken from the info node that referenced the record, not from the record itself, so one record
  // can be returned twice with different severities.
  int32_t severity = 0;
  int32_t level = 0;
  bool legacy = false;
  uint64_t date = 0;
  uint64_t size = 0;
  uint64_t versionId = 0;
  uint64_t productFamily = 0;
  std::string version;
  std::string hash;
  std::string path;
  std::string eula;
  std::string eulaTag;
  std::string changelog;
  std::string displayName;
  std::string osType;
  std::string osNames;
  std::string language;
  std::string description;
  std::string softwareFamily;
  int32_t interface = 0;
};

}  // namespace Repository
