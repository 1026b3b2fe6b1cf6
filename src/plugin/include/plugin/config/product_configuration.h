// The products' configuration files in the work directory, written from a
// configuration document of each product's collection: the management
// agent's document as it stands, the first-generation and consumer security
// products' document as it stands (the first-generation ones joined by the
// fixed second-step file), and for the second-generation products only the
// policy their document carries, decoded and encrypted with the setting
// config.password by the openssl command (the zip command when openssl is
// missing). The installer package's own steps take the files from there.
//
// Main thread only.
#pragma once

#include <string>

#include "plugin/data/tr_vorn_plugin.h"
#include "repository/product.h"

class TRProductConfiguration {
 public:
  static const char* const kWorkDirectory;       // "/tmp/mivra_install"
  static const char* const kKorvConfigName;      // "postflight.plist"
  static const char* const kSecurityConfigName;  // "tavrins_config.mdm"
  static const char* const kStep2ConfigName;     // "step2_config.mdm"
  static const char* const kPolicyName;          // "mivra_policy"
  // The fixed content of the second-step file.
  static const char* const kStep2Config;
  // The environment variable through which the password reaches the
  // encryption command (openssl's -pass env:...); zip gets it in ZIPOPT.
  static const char* const kPasswordVariable;

  // Writes into folder (the work directory unless a test names another).
  explicit TRProductConfiguration(const TRVornPlugin& plugin, std::string folder = kWorkDirectory);

  // Writes the configuration file of product from the collection document
  // named document; true when it was written completely (for the
  // second-generation products: the encryption command got every byte and
  // exited with 0), and then the product is marked as configured. A file
  // that could not be written completely is removed again.
  bool setConfiguration(const std::string& document, Repository::RepositoryProduct& product) const;
  // The decoded content of the text's first data element; empty on failure.
  std::string extractKorvPolicyFromMDM(const std::string& text) const;
  // Writes the fixed second-step file; failures are warnings.
  void createEmptyMDM() const;

  const std::string& folder() const { return m_folder; }

 private:
  bool writePlain(const std::string& target, const std::string& text) const;
  bool writeEncrypted(const std::string& target, const std::string& policy) const;

  const TRVornPlugin& m_plugin;
  std::string m_folder;
};
