// Connection settings of one update repository: the server and proxy
// endpoints, the repository path, the spread domain, time-out and read size.
#pragma once

#include <cstdint>
#include <string>

namespace Repository {

typedef int32_t SpreadDomain;

enum : SpreadDomain {
  kSpreadDomainDevel = 0,
  kSpreadDomainPreRelease = 1,
  kSpreadDomainPreProduction = 2,
  kSpreadDomainProduction = 3,
};

// One endpoint; an empty host means none.
struct Cfg {
  Cfg() : port(0) {}
  Cfg(const std::string& host_, uint16_t port_, const std::string& user_, const std::string& passwd_)
      : host(host_), port(port_), user(user_), passwd(passwd_) {}
  Cfg(const Cfg&) = default;
  Cfg& operator=(const Cfg&) = default;

  std::string host;
  uint16_t port;
  std::string user;
  std::string passwd;
};

class Config {
 public:
  Config() = default;
  Config(const Config&) = default;
  Config& operator=(const Config&) = default;
  // Sets the server port to `port`, then runs init(url).
  Config(const std::string& url, uint16_t port);
  ~Config() = default;

  // Takes the server host, the server port (only while it is still 0), the
  // path and the scheme from a URL. The scheme is compared case-sensitively
  // ("http://", "https://"; anything else is plain HTTP), user information
  // before an '@' is dropped, a port is kept modulo 65536, the path ends at
  // '?' or else '#', and the query is never taken.
  void init(const std::string& url);

  // "devel", "pre-release", "pre-production" or "production"; any other value
  // ends the installation (Terminate) and gives the empty text.
  static std::string toString(SpreadDomain domain);

  static const char* const _spreadDomainDevel;
  static const char* const _spreadDomainPreRelease;
  static const char* const _spreadDomainPreProduction;
  static const char* const _spreadDomainProduction;

  Cfg server;
  std::string path;   // without a leading slash
  std::string query;  // never filled from a URL
  bool ssl = false;
  Cfg proxy;  // empty host: no proxy
  SpreadDomain spreadDomain = kSpreadDomainDevel;
  int32_t timeout = 15;       // seconds
  uint64_t chunkSize = 4096;  // bytes per read
};

}  // namespace Repository
