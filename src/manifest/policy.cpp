// The installer and application policy views: their member look-ups and
// comparisons.
#include "manifest/policy.h"

#include "json_util.h"

namespace Manifest {

// Gives typed, read-only access to the policy documents. The Policy constructor checks the version
// and keeps one section of the document; the getters look their member up on each call and convert
// it, or wrap a nested object in a smaller view of the same design. An absent member gives a
// default, so callers need no check before they go down several levels. The comparisons work on
// the converted values.
#define KEY(name, text) const tavrinjson::string name(text, 0xFFFFFFFF)

KEY(Policy::scPolicy, "policy");
KEY(Policy::scVersion, "version");

KEY(UvoPolicy::scInstaller, "installer_uvo");
KEY(UvoPolicy::scLanguage, "language");
KEY(UvoPolicy::scUiMode, "ui_mode");
KEY(UvoPolicy::scEula, "eula");
KEY(UvoPolicy::scProxy, "proxy");
KEY(UvoPolicy::scRepository, "repository");
KEY(UvoPolicy::scTelemetry, "telemetry");
// The nesting of the classes follows the nesting of the JSON objects: this key is read at
// installer_uvo, eula, accept. Equal texts in different classes, such as the several "enabled"
// keys, belong to different objects.
KEY(UvoPolicy::Eula::scAccept, "accept");
KEY(UvoPolicy::Proxy::scIpAddress, "ip_address");
KEY(UvoPolicy::Proxy::scPort, "port");
KEY(UvoPolicy::Proxy::scUsername, "username");
KEY(UvoPolicy::Proxy::scPassword, "password");
KEY(UvoPolicy::Repository::scEnabled, "enabled");
KEY(UvoPolicy::Repository::scServer, "server");
KEY(UvoPolicy::Repository::Server::scRelease, "release");
KEY(UvoPolicy::Repository::Server::scPrerelease, "prerelease");
KEY(UvoPolicy::Repository::Server::scBeta, "beta");
KEY(UvoPolicy::Telemetry::scEnabled, "enabled");
KEY(UvoPolicy::Telemetry::scAnalytics, "analytics");
KEY(UvoPolicy::Telemetry::Analytics::scInstallCode, "install_code");

// The section differs from the one of UvoPolicy, so the two views read separate parts even when
// they are given the same document.
KEY(AppPolicy::scInstaller, "installer_app");
KEY(AppPolicy::scUpdate, "update");
KEY(AppPolicy::scDirectories, "directories");
KEY(AppPolicy::scConfig, "config");
KEY(AppPolicy::scParameters, "custom_parameters");
KEY(AppPolicy::Update::scEnabled, "enabled");
KEY(AppPolicy::Update::scAppPresence, "app_presence");
KEY(AppPolicy::Update::scFilter, "filter");
KEY(AppPolicy::Update::AppPresence::scCode, "code");
KEY(AppPolicy::Update::AppPresence::scVersion, "version");
KEY(AppPolicy::Update::Filter::scKey, "key");
KEY(AppPolicy::Update::Filter::scOperator, "operator");
KEY(AppPolicy::Update::Filter::scValue, "value");
KEY(AppPolicy::Update::Filter::scOption, "option");
// These four texts are compared in getOption; a new one needs a branch there, or it is read as
// case sensitive.
KEY(AppPolicy::Update::Filter::scOptionCaseSensitive, "case_sensitive");
KEY(AppPolicy::Update::Filter::scOptionCaseInsensitive, "case_insensitive");
KEY(AppPolicy::Update::Filter::scOptionRadix10, "radix_10");
KEY(AppPolicy::Update::Filter::scOptionRadix16, "radix_16");
KEY(AppPolicy::Directories::scInstall, "install");
KEY(AppPolicy::Directories::scData, "data");
KEY(AppPolicy::Directories::scModules, "modules");
KEY(AppPolicy::Config::scValue, "value");
KEY(AppPolicy::Config::scAction, "action");
KEY(AppPolicy::Config::scActionSet, "set");
KEY(AppPolicy::Config::scActionForce, "force");
KEY(AppPolicy::Config::scActionInherit, "inherit");
KEY(AppPolicy::Parameters::scValue, "value");

#undef KEY

using detail::member;

namespace {

const int kPolicyVersion = 2;

// An absent member and one that is no string both give "", so callers cannot tell them from an
// empty text.
tavrinjson::string textOf(const tavrinjson::value& object, const tavrinjson::string& key) {
  return member(object, key).get("");
}

// Follows textOf, so a missing member equals an empty one: {} and {"port": 1} have the same
// username.
bool sameText(const tavrinjson::value& a, const tavrinjson::value& b, const tavrinjson::string& key) {
  return textOf(a, key) == textOf(b, key);
}

}  // namespace

Policy::Policy(const tavrinjson::value& document, const tavrinjson::string& section) {
  const tavrinjson::value version = member(member(document, scPolicy), scVersion);
  // With any version but 2 the section is not looked up and m_value keeps its initial state.
  // Nothing is reported; the getters then answer with their defaults.
  if (version.is_undefined() || version.get(0) != kPolicyVersion) return;
  m_value = member(document, section);
}

// Installer policy

UvoPolicy::UvoPolicy(const tavrinjson::value& document) : Policy(document, scInstaller) {}

tavrinjson::string UvoPolicy::getLanguage() const { return textOf(m_value, scLanguage); }
// 0 is the answer both for an absent mode and for one written as 0.
int UvoPolicy::getUiMode() const { return member(m_value, scUiMode).get(0); }
// The view is built even when the member is absent; its own getters then return their defaults.
UvoPolicy::Eula UvoPolicy::getEula() const { return Eula(member(m_value, scEula)); }
UvoPolicy::Proxy UvoPolicy::getProxy() const { return Proxy(member(m_value, scProxy)); }
UvoPolicy::Repository UvoPolicy::getRepository() const { return Repository(member(m_value, scRepository)); }
UvoPolicy::Telemetry UvoPolicy::getTelemetry() const { return Telemetry(member(m_value, scTelemetry)); }

// Compares through the getters, so the order of the JSON members and members without a getter have
// no influence.
bool UvoPolicy::operator==(const UvoPolicy& other) const {
  return getLanguage() == other.getLanguage() && getUiMode() == other.getUiMode() &&
         getEula() == other.getEula() && getProxy() == other.getProxy() &&
         getRepository() == other.getRepository() && getTelemetry() == other.getTelemetry();
}

// An absent member counts as accepted, whereas the enabled flags in this file default to false.
bool UvoPolicy::Eula::isAccept() const { return member(m_value, scAccept).get(true); }
bool UvoPolicy::Eula::operator==(const Eula& other) const { return isAccept() && other.isAccept(); }

tavrinjson::string UvoPolicy::Proxy::getIpAddress() const { return textOf(m_value, scIpAddress); }
// 0 stands for an absent port, and the comparison below treats the two as equal.
int UvoPolicy::Proxy::getPort() const { return member(m_value, scPort).get(0); }
tavrinjson::string UvoPolicy::Proxy::getUsername() const { return textOf(m_value, scUsername); }
tavrinjson::string UvoPolicy::Proxy::getPassword() const { return textOf(m_value, scPassword); }
bool UvoPolicy::Proxy::operator==(const Proxy& other) const {
  return sameText(m_value, other.m_value, scIpAddress) && getPort() == other.getPort() &&
         sameText(m_value, other.m_value, scUsername) && sameText(m_value, other.m_value, scPassword);
}

bool UvoPolicy::Repository::isEnabled() const { return member(m_value, scEnabled).get(false); }
UvoPolicy::Repository::Server UvoPolicy::Repository::getServer() const {
  return Server(member(m_value, scServer));
}
bool UvoPolicy::Repository::operator==(const Repository& other) const {
  return getServer() == other.getServer();
}

tavrinjson::string UvoPolicy::Repository::Server::getRelease() const { return textOf(m_value, scRelease); }
tavrinjson::string UvoPolicy::Repository::Server::getPrerelease() const {
  return textOf(m_value, scPrerelease);
}
tavrinjson::string UvoPolicy::Repository::Server::getBeta() const { return textOf(m_value, scBeta); }
// All three texts must agree; a channel missing on one side equals an empty text on the other.
bool UvoPolicy::Repository::Server::operator==(const Server& other) const {
  return sameText(m_value, other.m_value, scRelease) && sameText(m_value, other.m_value, scPrerelease) &&
         sameText(m_value, other.m_value, scBeta);
}

bool UvoPolicy::Telemetry::isEnabled() const { return member(m_value, scEnabled).get(false); }
UvoPolicy::Telemetry::Analytics UvoPolicy::Telemetry::getAnalytics() const {
  return Analytics(member(m_value, scAnalytics));
}
bool UvoPolicy::Telemetry::operator==(const Telemetry& other) const {
  return getAnalytics() == other.getAnalytics();
}

tavrinjson::string UvoPolicy::Telemetry::Analytics::getInstallCode() const {
  return textOf(m_value, scInstallCode);
}
bool UvoPolicy::Telemetry::Analytics::operator==(const Analytics& other) const {
  return sameText(m_value, other.m_value, scInstallCode);
}

// Application policy

AppPolicy::AppPolicy(const tavrinjson::value& document) : Policy(document, scInstaller) {}

AppPolicy::Update AppPolicy::getUpdate() const { return Update(member(m_value, scUpdate)); }
AppPolicy::Config AppPolicy::getConfig() const { return Config(member(m_value, scConfig)); }
AppPolicy::Parameters AppPolicy::getParameters() const { return Parameters(member(m_value, scParameters)); }

bool AppPolicy::Update::isEnabled() const { return member(m_value, scEnabled).get(false); }

AppPolicy::Update::AppPresence AppPolicy::Update::getAppPresence() const {
  return AppPresence(member(m_value, scAppPresence));
}

int AppPolicy::Update::getFilterCount() const {
  const tavrinjson::value filters = member(m_value, scFilter);
  // The filters may come as an array or as an object. For any other value the count is 0, which
  // also makes getFilter refuse every index.
  if (!filters.is_array() && !filters.is_object()) return 0;
  return static_cast<int>(filters.length());
}

AppPolicy::Update::Filter AppPolicy::Update::getFilter(int index) const {
  // Valid indexes run from 0 to the count less one: with 3 filters, index 3 gives an empty filter,
  // whose texts are "" and whose isOption is false.
  if (index < 0 || index >= getFilterCount()) return Filter(tavrinjson::value());
  return Filter(member(m_value, scFilter)[index]);
}

int AppPolicy::Update::AppPresence::getCode() const { return member(m_value, scCode).get(0); }

const std::string& AppPolicy::Update::AppPresence::getName() const {
  struct Row {
    int code;
    std::string name;
  };
  // The rows are static because the name is returned by reference and must outlive the call.
  static const Row rows[] = {
      {33686785, "com.tavrin.apps.business.korv.server.linux"},
      {33689857, "com.tavrin.apps.business.vorn.server.linux"},
  };
  static const std::string fallback = "com.tavrin.apps.business.korv.server.linux";
  const int code = getCode();
  for (const Row& row : rows) {
    if (row.code == code) return row.name;
  }
  // A code outside the table, including the 0 of an absent member, gets this name, which is the
  // same as the first row's. Code 33689857 is the one that gives a different name.
  return fallback;
}

tavrinjson::string AppPolicy::Update::Filter::getKey() const { return textOf(m_value, scKey); }
tavrinjson::string AppPolicy::Update::Filter::getOperator() const { return textOf(m_value, scOperator); }
tavrinjson::string AppPolicy::Update::Filter::getValue() const { return textOf(m_value, scValue); }
tavrinjson::string AppPolicy::Update::Filter::getOptionStr() const { return textOf(m_value, scOption); }
// Tells an absent option from a written one, which getOption cannot do, since it answers
// OptionCaseSensitive in both cases when the text is absent or unknown.
bool AppPolicy::Update::Filter::isOption() const { return !member(m_value, scOption).is_undefined(); }
// Compares the whole text with the known options in turn: "radix_16" passes three comparisons and
// matches the fourth. A text that matches none falls through to the default.
int AppPolicy::Update::Filter::getOption() const {
  const tavrinjson::string option = getOptionStr();
  if (option == scOptionCaseSensitive) return OptionCaseSensitive;
  if (option == scOptionCaseInsensitive) return OptionCaseInsensitive;
  if (option == scOptionRadix10) return OptionRadix10;
  if (option == scOptionRadix16) return OptionRadix16;
  return OptionCaseSensitive;
}

int AppPolicy::Config::getAction() const {
  const tavrinjson::string action = textOf(m_value, scAction);
  if (action == scActionSet) return ActionSet;
  if (action == scActionForce) return ActionForce;
  if (action == scActionInherit) return ActionInherit;
  // An absent or unknown action is handled as "set", so a caller always gets one of the three
  // actions.
  return ActionSet;
}

// The parameters lie one level down, in the "value" member: a parameter is read at
// custom_parameters, value, name. An unknown name gives an undefined value.
tavrinjson::value AppPolicy::Parameters::getValue(const tavrinjson::string& name) const {
  return member(member(m_value, scValue), name);
}

std::vector<tavrinjson::string> AppPolicy::Parameters::getKeys() const {
  std::vector<tavrinjson::string> keys;
  const tavrinjson::value values = member(m_value, scValue);
  // Only an object has member names, so an array or an absent member yields an empty list.
  if (!values.is_object()) return keys;
  const int count = static_cast<int>(values.length());
  // The names come in document order, and each can be passed to getValue.
  for (int i = 0; i < count; ++i) keys.push_back(values.key(i).get(""));
  return keys;
}

}  // namespace Manifest
