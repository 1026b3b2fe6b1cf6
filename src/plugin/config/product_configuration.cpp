// The products' configuration files: plain copies of the collection
// documents, the fixed second-step file, and the encrypted policy of the
// second-generation products.

#include "plugin/config/product_configuration.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <new>
#include <vector>

#include "config/piped_command.h"
#include "data/decode_text.h"
#include "platform/os/memory.h"
#include "platform/os/settings.h"
#include "repository/downloader.h"

// Puts a product's configuration file into a given folder. setConfiguration gets the document from
// the plug-in, sorts the product by its id and passes the text to writePlain or writeEncrypted;
// second-generation products first have their policy decoded out of the document's data element.
// Both writers let Repository::prepare_file make the file, open it with OpenPrepared and remove it
// again when writing fails. First-generation products also get a fixed second-step file, whose
// failures are only logged. A product is marked as configured last, once its own file is complete.
const char* const TRProductConfiguration::kWorkDirectory = "/tmp/mivra_install";
const char* const TRProductConfiguration::kKorvConfigName = "postflight.plist";
const char* const TRProductConfiguration::kSecurityConfigName = "tavrins_config.mdm";
const char* const TRProductConfiguration::kStep2ConfigName = "step2_config.mdm";
const char* const TRProductConfiguration::kPolicyName = "mivra_policy";
const char* const TRProductConfiguration::kPasswordVariable = "QIR_CONFIG_PASS";

// createEmptyMDM measures this text with strlen, so it must stay free of zero bytes or the file
// would be cut short.
const char* const TRProductConfiguration::kStep2Config =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<plist version=\"1.0\">\n"
    "\t<array>\n"
    "\t\t<dict>\n"
    "\t\t\t<key>AgentUUID</key>\n"
    "\t\t\t<string>00000000-0000-0000-0000-000000000000</string>\n"
    "\t\t\t<key>Command</key>\n"
    "\t\t\t<dict>\n"
    "\t\t\t\t<key>Data</key>\n"
    "\t\t\t\t<data>"
    "ZXlKd2IyeHBZM2tpT25zaVptOXliV0YwSWpvaU1pSXNJblpsY25OcGIyNWZiV0ZxYjNJaU9pSTBNamswT1RZM01qazFJaXdpZG1WeWMybHZi"
    "bDl0YVc1dmNpSTZJalF5T1RRNU5qY3lPVFVpTENKMlpYSnphVzl1WDJKMWFXeGtJam9pTkRJNU5EazJOekk1TlNJc0ltUmhkR0VpT25zaVpX"
    "NWtjRzlwYm5SZmJXRmpJanA3SW1ObFgzWmxjbk5wYjI1ZmJXRnFiM0lpT2lBaU1DSXNJbU5sWDNabGNuTnBiMjVmYldsdWIzSWlPaUFpTUNJ"
    "c0ltTmxYM1psY25OcGIyNWZZblZwYkdRaU9pQWlNU0o5ZlgwTkNuMD0="
    "</data>\n"
    "\t\t\t\t<key>RequestType</key>\n"
    "\t\t\t\t<string>SetPolicy</string>\n"
    "\t\t\t</dict>\n"
    "\t\t\t<key>CommandUUID</key>\n"
    "\t\t\t<string>00000000-0000-0000-0000-000000000000;00000000-0000-0000-0000-000000000000;"
    "00000000-0000-0000-0000-000000000000</string>\n"
    "\t\t</dict>\n"
    "\t</array>\n"
    "</plist>\n";

namespace {

// The kind decides the target name, the writer and whether a second-step file is made.
// kFirstGeneration and kConsumer share a target name and differ only in that extra file; kNone
// stands for an id not listed in KindOf and gets no file.
enum class Kind { kNone, kKorv, kFirstGeneration, kConsumer, kSecondGeneration };

Kind KindOf(const std::string& id) {
  if (id == Repository::productKorvId) return Kind::kKorv;
  if (id == Repository::productWibId || id == Repository::productPikId) return Kind::kFirstGeneration;
  if (id == Repository::productHalmId || id == Repository::productDraskId) return Kind::kConsumer;
  if (id == Repository::productWibG2Id || id == Repository::productPikG2Id) return Kind::kSecondGeneration;
  return Kind::kNone;
}

// Opens a file that prepare_file has just made, without following a link.
int OpenPrepared(const std::string& path) {
  // There is no O_CREAT, so a file that vanished after prepare_file is an error and is not made
  // anew here. O_CLOEXEC keeps this descriptor from leaking into programs started later.
  return open(path.c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
}

// Closes fd; an interrupted close has closed it on Linux.
bool CloseChecked(int fd) { return close(fd) == 0 || errno == EINTR; }

// Overwrites a text that held a secret before it is freed.
void Scrub(std::string& s) {
  // A plain memset just before the memory is freed may be dropped by the optimizer; explicit_bzero
  // is not.
  if (!s.empty()) explicit_bzero(&s[0], s.size());
}

}  // namespace

TRProductConfiguration::TRProductConfiguration(const TRVornPlugin& plugin, std::string folder)
    : m_plugin(plugin), m_folder(std::move(folder)) {}

// Returns true only when the product's own file was written completely. A product that already has
// a configuration, an empty document, an unknown id and lack of memory all give false and leave
// hasConfiguration as it was.
bool TRProductConfiguration::setConfiguration(const std::string& document,
                                              Repository::RepositoryProduct& product) const {
  try {
    m_plugin.log(LogObject::kInfo, "Configuring application %s", product.name.c_str());
    if (product.hasConfiguration) {
      m_plugin.log(LogObject::kError, "Duplicit configuration file");
      return false;
    }
    std::string text = m_plugin.getDocument(document, product.name);
    if (text.empty()) {
      m_plugin.log(LogObject::kWarning, "Empty or missing configuration file");
      return false;
    }
    const Kind kind = KindOf(product.id);
    if (kind == Kind::kSecondGeneration) {
      text = extractKorvPolicyFromMDM(text);
      if (text.empty()) {
        m_plugin.log(LogObject::kError, "Couldn't extract KORV policy from MDM file");
        return false;
      }
    }
    std::string target;
    switch (kind) {
      case Kind::kKorv: target = m_folder + "/" + kKorvConfigName; break;
      case Kind::kFirstGeneration:
      case Kind::kConsumer: target = m_folder + "/" + kSecurityConfigName; break;
      case Kind::kSecondGeneration: target = m_folder + "/" + kPolicyName; break;
      case Kind::kNone: return false;
    }

    const bool written = kind == Kind::kSecondGeneration ? writeEncrypted(target, text)
                                                         : writePlain(target, text);
    // This does not depend on written: the second-step file is made even when the main file
    // failed, and it has no influence on the result.
    if (kind == Kind::kFirstGeneration) createEmptyMDM();
    if (!written) return false;
    m_plugin.log(LogObject::kDebug, "Configuration file created");
    // Set only after the write has succeeded, because the check at the top refuses a product with
    // this flag; after a failure the call can be repeated.
    product.setHasConfiguration(true);
    return true;
  } catch (const std::bad_alloc&) {
    m_plugin.log(LogObject::kError, "Configuration file: out of memory");
    return false;
  }
}

bool TRProductConfiguration::writePlain(const std::string& target, const std::string& text) const {
  if (Repository::prepare_file(target) != 0) {
    m_plugin.log(LogObject::kError, "Couldn't create configuration file");
    return false;
  }
  int fd = OpenPrepared(target);
  if (fd < 0) {
    m_plugin.log(LogObject::kError, "Couldn't write configuration file: %s", strerror(errno));
    unlink(target.c_str());
    return false;
  }
  bool ok = writefull(fd, text.data(), text.size()) >= 0;
  // Saved at once, since the close below may change errno. If the write and the close both fail,
  // the write's error is the one reported.
  int err = errno;
  // The close stands left of && so that it runs after a failed write too; a failing close counts
  // because a delayed write error may show up only there.
  if (!CloseChecked(fd) && ok) {
    err = errno;
    ok = false;
  }
  if (!ok) {
    m_plugin.log(LogObject::kError, "Couldn't write configuration file: %s", strerror(err));
    unlink(target.c_str());
  }
  return ok;
}

// Encrypts by letting a helper command write straight to the target's descriptor: the policy goes
// in through a pipe and no plain copy is written to disk here. openssl is preferred and zip is the
// fallback, so the same file name can hold either of two formats.
bool TRProductConfiguration::writeEncrypted(const std::string& target, const std::string& policy) const {
  const bool haveOpenssl = qir::plugin::detail::CommandSucceeds({"openssl", "version"});
  if (!haveOpenssl) m_plugin.log(LogObject::kWarning, "OpenSSL not available, using zip to encrypt policy");

  if (Repository::prepare_file(target) != 0) {
    m_plugin.log(LogObject::kError, "Couldn't create configuration file");
    return false;
  }
  int fd = OpenPrepared(target);
  if (fd < 0) {
    m_plugin.log(LogObject::kError, "Couldn't create configuration file");
    unlink(target.c_str());
    return false;
  }

  // The password goes only into the command's own environment: openssl
  // reads it through -pass env:, zip through its default options.
  std::vector<std::string> argv;
  std::vector<std::string> env;
  // The child gets exactly the entries of env and inherits nothing else, so PATH has to be copied
  // over by hand. If it is unset here, it is left out.
  if (const char* path = getenv("PATH")) env.push_back(std::string("PATH=") + path);
  std::string password = qir::settings::ConfigPassword();
  if (haveOpenssl) {
    argv = {"openssl", "aes256", "-pass", std::string("env:") + kPasswordVariable};
    env.push_back(std::string(kPasswordVariable) + "=" + password);
  } else {
    // The first dash sends the archive to standard output, the second takes the entry's content
    // from standard input; -q keeps messages away.
    argv = {"zip", "-q", "-", "-"};
    env.push_back("ZIPOPT=-P " + password);
  }
  // The local copy is done with once env holds the password. The entries of env must last until
  // RunWithInput returns and are scrubbed after it.
  Scrub(password);

  std::string cause;
  qir::plugin::detail::PipeResult result = qir::plugin::detail::RunWithInput(argv, env, fd, policy, &cause);
  for (std::string& e : env) Scrub(e);
  bool ok = result == qir::plugin::detail::PipeResult::kOk;
  // This case has its own message because cause is filled in for kFailed only.
  if (result == qir::plugin::detail::PipeResult::kNoPipe) {
    m_plugin.log(LogObject::kError, "Couldn't open pipe to write encrypted configuration file");
  } else if (!ok) {
    m_plugin.log(LogObject::kError, "Couldn't write encrypted configuration file: %s", cause.c_str());
  }
  if (!CloseChecked(fd) && ok) {
    m_plugin.log(LogObject::kError, "Couldn't write encrypted configuration file: %s", strerror(errno));
    ok = false;
  }
  if (!ok) unlink(target.c_str());
  return ok;
}

// Decodes what stands between the first open tag and the first close tag. For "x<data>QUJD</data>"
// open is 1, begin is 7 and end is 11, so "QUJD" is decoded to "ABC". Every failure gives an empty
// string, which setConfiguration takes as an error.
std::string TRProductConfiguration::extractKorvPolicyFromMDM(const std::string& text) const {
  static const std::string kOpen = "<data>";
  static const std::string kClose = "</data>";
  const size_t open = text.find(kOpen);
  const size_t close = text.find(kClose);
  if (text.size() < 7 || open == std::string::npos || close == std::string::npos) {
    m_plugin.log(LogObject::kError, "Couldn't find data tags in configuration");
    return std::string();
  }
  const size_t begin = open + kOpen.size();
  // Keeps end from falling below begin, as the unsigned end - begin would wrap around otherwise.
  const size_t end = close < begin ? text.size() : close;
  std::string decoded;
  if (qir::plugin::detail::DecodeBase64Text(text.substr(begin, end - begin), &decoded) !=
      qir::plugin::detail::DecodeResult::kOk) {
    m_plugin.log(LogObject::kError, "Couldn't decode string");
    return std::string();
  }
  return decoded;
}

// Returns nothing on purpose of its callers' flow: problems end as warnings, and a partly written
// file is removed.
void TRProductConfiguration::createEmptyMDM() const {
  const std::string target = m_folder + "/" + kStep2ConfigName;
  if (Repository::prepare_file(target) != 0) {
    m_plugin.log(LogObject::kWarning, "Couldn't create step2 configuration file");
    return;
  }
  int fd = OpenPrepared(target);
  if (fd < 0) {
    m_plugin.log(LogObject::kWarning, "Couldn't write to step2 configuration file");
    return;
  }
  bool ok = writefull(fd, kStep2Config, strlen(kStep2Config)) >= 0;
  if (!CloseChecked(fd)) ok = false;
  if (!ok) {
    m_plugin.log(LogObject::kWarning, "Couldn't write to step2 configuration file");
    unlink(target.c_str());
  }
}
