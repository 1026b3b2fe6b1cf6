// What the files of the panes share.
#include "panes/pane_common.h"

#include "platform/l10n/getstring.h"
#include "plugin/data/tr_vorn_plugin.h"

namespace qir::plugin::detail {

// Turns text literals of the form "ID|English text" into strings and chooses the ones that
// describe the download. T resolves a literal and Substitute puts a value into its placeholder.
// Title, Products and Finished pick a literal by the plug-in's mode or the product flag and pass
// it through those two. Nothing is cached here, so each call resolves its text again.
std::string T(const char* literal) {
  const char* s = getstring(literal);
  // Building a std::string from a null pointer is undefined, so a missing text becomes an empty
  // one.
  return s ? s : "";
}

std::string Substitute(const std::string& text, const std::string& value) {
  size_t at = text.find("%s");
  if (at == std::string::npos) return text;
  // The 2 skips the characters of "%s". The inserted value is not searched again: "Location: '%s'"
  // with "/a/%s.zip" gives "Location: '/a/%s.zip'".
  return text.substr(0, at) + value + text.substr(at + 2);
}

namespace download_texts {

const char* const kConnect = "IDUS_MIVRA_DOWNLOADER_PROGRESS_CONNECT|Connecting to server...";
const char* const kDownKorv = "IDUS_MIVRA_DOWNLOADER_DOWN_KORV_PKG|Downloading Tavrin Management Agent...";
const char* const kDownWib = "IDUS_MIVRA_DOWNLOADER_DOWN_WIB_PKG|Downloading Tavrin Wib Security package...";
const char* const kDownYorl =
    "IDUS_MIVRA_DOWNLOADER_DOWN_YORL_PKG|Downloading Tavrin Yorl Antivirus package...";
const char* const kAgreed =
    "IDUS_MIVRA_INTRO_PROGRESS_AGREED|Click Continue to continue in the installation.";

namespace {

const char* const kUpperYorl =
    "IDUS_MIVRA_DOWNLOADER_UPPER_INFO_YORL|This installer will download the Tavrin Management Agent and Yorl "
    "Antivirus products.";
const char* const kUpperWib =
    "IDUS_MIVRA_DOWNLOADER_UPPER_INFO_WIB|This installer will download the Tavrin Management Agent and Wib "
    "Security products.";
const char* const kOfflineFinished =
    "IDUS_MIVRA_OFFLINE_FINISHED|The pre-downloaded components have been found for this installation. Continue "
    "with this installation to speed up the deployment process.\n\nLocation: '%s'";
const char* const kFinished =
    "IDUS_MIVRA_DOWNLOADER_FINISHED|All packages have been downloaded, please continue with the installation.";
const char* const kTitleOffline = "IDUS_MIVRA_DOWNLOADER_TITLE_OFFLINE|Installation";
const char* const kTitle = "IDUS_MIVRA_DOWNLOADER_TITLE|Download";

}  // namespace

std::string Title(const TRVornPlugin* plugin) {
  // A null plug-in counts as online and gets the download title; Finished treats it the same way.
  return T(plugin && plugin->isOfflineMode() ? kTitleOffline : kTitle);
}

std::string Products(bool antivirus) { return T(antivirus ? kUpperYorl : kUpperWib); }

std::string Finished(const TRVornPlugin* plugin) {
  return plugin && plugin->isOfflineMode() ? Substitute(T(kOfflineFinished), plugin->offlineDataFilename())
                                           : T(kFinished);
}

}  // namespace download_texts

}  // namespace qir::plugin::detail
