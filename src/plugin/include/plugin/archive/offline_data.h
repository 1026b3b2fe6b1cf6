// The offline data archive "vorn_data.zip": its entry names, its discovery
// beside the installer package, the package record text of its two record
// entries, and the hash check of the package files taken from it.
#pragma once

#include <cstdint>
#include <string>

#include "crypto/digest/sha1.h"
#include "manifest/manifest_logger.h"
#include "repository/package_info.h"

class LogObject;
class TRVornPlugin;

#define OSKAL_VORN_DATA_ZIP_FILE "vorn_data.zip"
#define OSKAL_MANIFEST_ENTRY "manifest"
#define OSKAL_KORV_PACKAGE_ENTRY "korv_package"
#define OSKAL_APP_PACKAGE_ENTRY "app_package"
#define OSKAL_KORV_DATA_ENTRY "korv_agent"
#define OSKAL_APP_DATA_ENTRY "wibm"

namespace OfflineData {

// Most bytes of the entries that are read whole into memory. The manifest
// entry is a deployment archive as the management server sent it, so it may
// be as long as a management reply body (CWyrCommProtocol::kMaxReplyBody); a
// record text is 19 lines of a package record. The package entries are
// bounded by their records' sizes instead.
extern const uint64_t kMaxManifestEntry;
constexpr uint64_t kMaxRecordEntry = 64 * 1024;

// The path names a file system object of any kind.
bool checkFileExist(const std::string& path);
// The archive beside the package: when the plug-in object's package folder
// holds "vorn_data.zip", its path becomes the object's offline data file
// name and the result is true.
bool searchOfflineDataFile(TRVornPlugin& plugin);

// The record text: one "key=value" line per field, 19 lines, the interface
// field left out; empty for a null record. '\', CR and LF in a value are
// written as "\\", "\r" and "\n".
std::string package2string(const Repository::PackageInfo* info);
// The record of such a text: lines up to each line feed (text after the last
// one is not read), lines without '=' skipped, unknown keys ignored, a
// repeated key overwriting. Numbers are read as base-10 conversions do
// (leading white space, a sign, the digits before the first other
// character); one outside its field's range, or a negative one for an
// unsigned field, becomes 0.
Repository::PackageInfo string2package(const std::string& text);

// The value of one hexadecimal digit of either case, -1 for another character.
int hexval(char c);
// Whether the finished context's digest is the one the hash text gives (40
// hexadecimal digits). An empty text is accepted with the warning "Hash is
// empty"; a text of another length ("Hash insufficient length") or with a
// character that is no hexadecimal digit ("Hash invalid value") is not. The
// rule is the downloads' own (Repository::CompareSha1Text); only the lines
// differ from theirs (see there).
bool checkHash(const Manifest::Logger* logger, const std::string& hash, sha1_data_struct* sha1);

// What one archive holds: the deployment archive as the server sent it, the
// two chosen package records (null: an empty record entry) and the paths of
// the two package files.
struct ArchiveContents {
  const std::string* manifest = nullptr;
  const Repository::PackageInfo* korvPackage = nullptr;
  const Repository::PackageInfo* appPackage = nullptr;
  std::string korvFile;
  std::string appFile;
};

// Writes the five entries, in their order, into a new file in path's folder
// and renames it to path once all are written; a file already at path stays
// as it was until then, and on a failure nothing of the new file is left.
// The new file has no name while it is written (where the file system makes
// unnamed files; elsewhere, and for the moment between complete and renamed,
// its name is "." + path's file name + "." + process id + "." + 16
// hexadecimal digits + ".partial"). Files of exactly that form that a killed
// Store left, regular files of this user whose process is gone, are removed
// first; nothing else in the folder is touched. An empty password means no
// encryption. Failures are logged at error level.
bool storeArchive(LogObject* logger, const std::string& path, const ArchiveContents& contents,
                  const std::string& password);

// Tests only: true makes every Store write under its temporary name from the
// start, as on a file system without unnamed files.
void forceNamedTemporaryForTesting(bool force);

}  // namespace OfflineData
