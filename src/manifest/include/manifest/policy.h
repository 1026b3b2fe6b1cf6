// Read-only views of the installer policy and the application policies. Each
// view holds one value of the parsed document and looks its members up when a
// getter is called; a missing member or one of another type gives the default.
#pragma once

#include <string>
#include <vector>

#include "manifest/json_text.h"

namespace Manifest {

// The section of a policy document, or an undefined value when the document's
// "policy"."version" is not the integer 2.
class Policy {
 public:
  // A version of 1 or 3, or the text "2", leaves the section undefined. The getters then give
  // their defaults, so a caller that must tell this from a section without members has to test
  // section().is_undefined().
  Policy(const tavrinjson::value& document, const tavrinjson::string& section);

  // The reference points into this object. Manifest::getPolicy returns its policy by value, so
  // getPolicy().section() may be used within one expression but not kept as a reference.
  const tavrinjson::value& section() const { return m_value; }

  static const tavrinjson::string scPolicy;
  static const tavrinjson::string scVersion;

 protected:
  // The only data of a policy: the derived classes add getters and key names but no fields, so
  // copying one copies just this value.
  tavrinjson::value m_value;
};

// The getters hand out small views by value, so a chain such as
// getRepository().getServer().getRelease() has no null to test for between the steps. Each view
// stores just its own JSON value and no pointer to the policy.
class UvoPolicy : public Policy {
 public:
  class Eula {
   public:
    explicit Eula(const tavrinjson::value& v) : m_value(v) {}
    bool isAccept() const;
    // True only when both sides accept.
    bool operator==(const Eula& other) const;
    // Not a test for different content: two sides that both refuse give false for == and so true
    // here, and a view that does not accept differs even from itself.
    bool operator!=(const Eula& other) const { return !(*this == other); }
    static const tavrinjson::string scAccept;

   private:
    tavrinjson::value m_value;
  };

  class Proxy {
   public:
    explicit Proxy(const tavrinjson::value& v) : m_value(v) {}
    tavrinjson::string getIpAddress() const;
    int getPort() const;
    tavrinjson::string getUsername() const;
    tavrinjson::string getPassword() const;
    bool operator==(const Proxy& other) const;
    bool operator!=(const Proxy& other) const { return !(*this == other); }
    static const tavrinjson::string scIpAddress;
    static const tavrinjson::string scPort;
    static const tavrinjson::string scUsername;
    static const tavrinjson::string scPassword;

   private:
    tavrinjson::value m_value;
  };

  class Repository {
   public:
    class Server {
     public:
      explicit Server(const tavrinjson::value& v) : m_value(v) {}
      tavrinjson::string getRelease() const;
      tavrinjson::string getPrerelease() const;
      tavrinjson::string getBeta() const;
      bool operator==(const Server& other) const;
      bool operator!=(const Server& other) const { return !(*this == other); }
      static const tavrinjson::string scRelease;
      static const tavrinjson::string scPrerelease;
      static const tavrinjson::string scBeta;

     private:
      tavrinjson::value m_value;
    };

    explicit Repository(const tavrinjson::value& v) : m_value(v) {}
    bool isEnabled() const;
    Server getServer() const;
    // Compares the servers only.
    bool operator==(const Repository& other) const;
    // The enabled flag has no part in this: a repository that is switched on and one that is off,
    // with the same servers, give false here. Compare isEnabled as well where it counts.
    bool operator!=(const Repository& other) const { return !(*this == other); }
    static const tavrinjson::string scEnabled;
    static const tavrinjson::string scServer;

   private:
    tavrinjson::value m_value;
  };

  class Telemetry {
   public:
    class Analytics {
     public:
      explicit Analytics(const tavrinjson::value& v) : m_value(v) {}
      tavrinjson::string getInstallCode() const;
      bool operator==(const Analytics& other) const;
      bool operator!=(const Analytics& other) const { return !(*this == other); }
      static const tavrinjson::string scInstallCode;

     private:
      tavrinjson::value m_value;
    };

    explicit Telemetry(const tavrinjson::value& v) : m_value(v) {}
    bool isEnabled() const;
    Analytics getAnalytics() const;
    // Compares the analytics only.
    bool operator==(const Telemetry& other) const;
    // Gives false for two views with equal analytics even when isEnabled is true for one and false
    // for the other.
    bool operator!=(const Telemetry& other) const { return !(*this == other); }
    static const tavrinjson::string scEnabled;
    static const tavrinjson::string scAnalytics;

   private:
    tavrinjson::value m_value;
  };

  // Explicit, so that a raw JSON value on the right of == or != is not turned into a policy
  // unnoticed.
  explicit UvoPolicy(const tavrinjson::value& document);

  tavrinjson::string getLanguage() const;
  int getUiMode() const;
  Eula getEula() const;
  Proxy getProxy() const;
  Repository getRepository() const;
  Telemetry getTelemetry() const;

  // Language, interface mode, licence acceptance, proxy, repository servers
  // and install code; nothing else of the section takes part.
  bool operator==(const UvoPolicy& other) const;
  // Can be false for two policies whose sections differ, for example just in the enabled flag of
  // the repository, so it cannot serve to detect every change.
  bool operator!=(const UvoPolicy& other) const { return !(*this == other); }

  static const tavrinjson::string scInstaller;
  static const tavrinjson::string scLanguage;
  static const tavrinjson::string scUiMode;
  static const tavrinjson::string scEula;
  static const tavrinjson::string scProxy;
  static const tavrinjson::string scRepository;
  static const tavrinjson::string scTelemetry;
};

// Unlike UvoPolicy it declares no comparison, so two application policies have to be compared
// through their getters.
class AppPolicy : public Policy {
 public:
  class Update {
   public:
    class AppPresence {
     public:
      explicit AppPresence(const tavrinjson::value& v) : m_value(v) {}
      int getCode() const;
      // The management server product that the code stands for.
      const std::string& getName() const;
      static const tavrinjson::string scCode;
      static const tavrinjson::string scVersion;

     private:
      tavrinjson::value m_value;
    };

    // One update filter: a package field, an operator, a value and an option.
    class Filter {
     public:
      explicit Filter(const tavrinjson::value& v) : m_value(v) {}
      tavrinjson::string getKey() const;
      tavrinjson::string getOperator() const;
      tavrinjson::string getValue() const;
      tavrinjson::string getOptionStr() const;
      bool isOption() const;
      int getOption() const;

      // getOption returns a plain int. OptionCaseSensitive is 0, so testing that result for truth
      // would mistake this option for none.
      enum Option {
        OptionCaseSensitive = 0,
        OptionCaseInsensitive = 1,
        OptionRadix10 = 2,
        OptionRadix16 = 3,
      };

      static const tavrinjson::string scKey;
      static const tavrinjson::string scOperator;
      static const tavrinjson::string scValue;
      static const tavrinjson::string scOption;
      static const tavrinjson::string scOptionCaseSensitive;
      static const tavrinjson::string scOptionCaseInsensitive;
      static const tavrinjson::string scOptionRadix10;
      static const tavrinjson::string scOptionRadix16;

     private:
      tavrinjson::value m_value;
    };

    explicit Update(const tavrinjson::value& v) : m_value(v) {}
    bool isEnabled() const;
    AppPresence getAppPresence() const;
    int getFilterCount() const;
    // The filter holds its own JSON value and no link to this Update, so it does not depend on the
    // Update object staying alive.
    Filter getFilter(int index) const;

    static const tavrinjson::string scEnabled;
    static const tavrinjson::string scAppPresence;
    static const tavrinjson::string scFilter;

   private:
    tavrinjson::value m_value;
  };

  // Holds key names and no value. AppPolicy has no getter for this part, so code that reads it
  // starts from section() and looks the keys up there.
  class Directories {
   public:
    static const tavrinjson::string scInstall;
    static const tavrinjson::string scData;
    static const tavrinjson::string scModules;
  };

  class Config {
   public:
    // ActionSet is 0, so the int from getAction has to be compared with these names and not tested
    // for truth.
    enum Action { ActionSet = 0, ActionForce = 1, ActionInherit = 2 };
    explicit Config(const tavrinjson::value& v) : m_value(v) {}
    int getAction() const;
    static const tavrinjson::string scValue;
    static const tavrinjson::string scAction;
    static const tavrinjson::string scActionSet;
    static const tavrinjson::string scActionForce;
    static const tavrinjson::string scActionInherit;

   private:
    tavrinjson::value m_value;
  };

  class Parameters {
   public:
    explicit Parameters(const tavrinjson::value& v) : m_value(v) {}
    // Hands back a JSON value and not a converted one, so the caller has to check its type;
    // getKeys supplies the names to ask for.
    tavrinjson::value getValue(const tavrinjson::string& name) const;
    // Parameter names in document order, as views into the document.
    std::vector<tavrinjson::string> getKeys() const;
    static const tavrinjson::string scValue;

   private:
    tavrinjson::value m_value;
  };

  explicit AppPolicy(const tavrinjson::value& document);

  Update getUpdate() const;
  Config getConfig() const;
  Parameters getParameters() const;

  static const tavrinjson::string scInstaller;
  static const tavrinjson::string scUpdate;
  static const tavrinjson::string scDirectories;
  static const tavrinjson::string scConfig;
  static const tavrinjson::string scParameters;
};

}  // namespace Manifest
