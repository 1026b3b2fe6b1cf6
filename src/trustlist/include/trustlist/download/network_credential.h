// The credentials and the proxy settings handed to the download client: a
// user name kept plain and a password kept protected, and the proxy host,
// port and the proxy's credential.
#pragma once

#include <cstdint>

#include "trustlist/download/secure_string.h"

class NetworkCredential {
 public:
  NetworkCredential() = default;
  NetworkCredential(const NetworkCredential&) = delete;
  NetworkCredential& operator=(const NetworkCredential&) = delete;

  // The user name is stored plain, the password protected. Both must be
  // non-null; false when memory runs out.
  bool Init(const char* user, const char* password);

  const SecureString& UserName() const { return m_userName; }
  const SecureString& SecurePassword() const { return m_password; }

 private:
  SecureString m_userName;
  SecureString m_password;
};

class HttpProxySettings {
 public:
  HttpProxySettings() = default;
  ~HttpProxySettings();
  HttpProxySettings(const HttpProxySettings&) = delete;
  HttpProxySettings& operator=(const HttpProxySettings&) = delete;

  // A copy of host and the port replace the old ones. A null host changes
  // nothing (false); when the copy cannot be made the host becomes null
  // (false).
  bool SetAddress(const char* host, uint32_t port);
  // Borrows credential; false for null.
  bool SetCredentials(NetworkCredential* credential);

  const char* GetAddress() const { return m_host; }
  uint32_t GetPort() const { return m_port; }
  NetworkCredential* GetCredential() const { return m_credential; }

 private:
  char* m_host = nullptr;
  uint32_t m_port = 0;
  NetworkCredential* m_credential = nullptr;
};
