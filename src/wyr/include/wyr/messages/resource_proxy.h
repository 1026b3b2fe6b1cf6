// What the reply parser needs of the transport that brought a reply: the
// proxy and its credentials that the reply's URL resources are fetched
// through. CWyrCommProtocol is one.
#pragma once

namespace wyr {

class ResourceProxy {
 public:
  // Null or 0 when unset.
  virtual const char* GetProxyAddress() const = 0;
  virtual unsigned int GetProxyPort() const = 0;
  virtual const char* GetProxyUser() const = 0;
  virtual const char* GetProxyPassword() const = 0;

 protected:
  ~ResourceProxy() = default;
};

}  // namespace wyr
