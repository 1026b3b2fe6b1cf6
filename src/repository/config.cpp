// Repository::Config: the server endpoint taken from a URL, and the names of
// the spread domains; the terminate hook the plug-in installs.
#include "repository/config.h"

#include "net/http/http_uri.h"
#include "repository/progress_callback.h"

namespace Repository {

namespace {

TerminateHook g_terminate = nullptr;

// The first position of '?' in text from `from` on, or else of '#'.
size_t QueryOrFragment(const std::string& text, size_t from) {
  size_t q = text.find('?', from);
  return q != std::string::npos ? q : text.find('#', from);
}

}  // namespace

TerminateHook SetTerminateHook(TerminateHook hook) {
  TerminateHook before = g_terminate;
  g_terminate = hook;
  return before;
}

void Terminate() {
  if (g_terminate != nullptr) g_terminate();
}

const char* const Config::_spreadDomainDevel = "devel";
const char* const Config::_spreadDomainPreRelease = "pre-release";
const char* const Config::_spreadDomainPreProduction = "pre-production";
const char* const Config::_spreadDomainProduction = "production";

Config::Config(const std::string& url, uint16_t port) {
  server.port = port;
  init(url);
}

void Config::init(const std::string& url) {
  std::string rest;
  uint16_t defaultPort = 80;
  size_t scheme = url.find("://");
  if (scheme == std::string::npos) {
    ssl = false;
    rest = url;
  } else if (url.compare(0, 7, "http://") == 0) {
    ssl = false;
    rest = url.substr(7);
  } else if (url.compare(0, 8, "https://") == 0) {
    ssl = true;
    rest = url.substr(8);
    defaultPort = 443;
  } else {
    ssl = false;
    rest = url.substr(scheme + 3);
  }

  size_t at = rest.find('@');
  if (at != std::string::npos) rest.erase(0, at + 1);

  // The port follows a ':' of the host part, read by the URL port rule
  // (http::ReadUrlPort); one the rule refuses leaves the port unset.
  const size_t hostEnd = rest.find_first_of("/?#");
  size_t colon = rest.find(':');
  if (colon != std::string::npos && colon < hostEnd) {
    const size_t end = hostEnd == std::string::npos ? rest.size() : hostEnd;
    unsigned int number = 0;
    const bool read = http::ReadUrlPort(rest.c_str() + colon + 1, end - colon - 1, &number);
    rest.erase(colon, end - colon);
    if (server.port == 0 && read) server.port = static_cast<uint16_t>(number);
  } else if (server.port == 0) {
    server.port = defaultPort;
  }

  size_t slash = rest.find('/');
  if (slash != std::string::npos) {
    size_t end = QueryOrFragment(rest, slash + 1);
    path = rest.substr(slash + 1, end == std::string::npos ? std::string::npos : end - slash - 1);
    rest.erase(slash);
  }
  server.host = rest.substr(0, QueryOrFragment(rest, 0));
}

std::string Config::toString(SpreadDomain domain) {
  switch (domain) {
    case kSpreadDomainDevel: return _spreadDomainDevel;
    case kSpreadDomainPreRelease: return _spreadDomainPreRelease;
    case kSpreadDomainPreProduction: return _spreadDomainPreProduction;
    case kSpreadDomainProduction: return _spreadDomainProduction;
    default: Terminate(); return std::string();
  }
}

}  // namespace Repository
