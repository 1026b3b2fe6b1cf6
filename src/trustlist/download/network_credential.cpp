// NetworkCredential and HttpProxySettings.
#include "trustlist/download/network_credential.h"

#include <cstdlib>
#include <cstring>

#include "platform/contract_check.h"

// Fills in what the download client reads before it opens a request: a login whose password is
// scrambled as it is stored, and a proxy whose credential is borrowed, so it must outlive its use
// here.
bool NetworkCredential::Init(const char* user, const char* password) {
  QIR_CONTRACT(user != nullptr && password != nullptr);
  if (!m_userName.Set(std::strlen(user), user, SecureString::SS_Plain)) return false;
  return m_password.Set(std::strlen(password), password, SecureString::SS_Protected);
}

HttpProxySettings::~HttpProxySettings() { std::free(m_host); }

bool HttpProxySettings::SetAddress(const char* host, uint32_t port) {
  if (!host) return false;
  char* copy = strdup(host);  // before the free: host may be our own copy
  std::free(m_host);
  m_host = copy;
  if (!m_host) return false;
  // Reached only once the new host is in place; a failed copy leaves the old port beside a null
  // host, which DownloadData treats as no proxy.
  m_port = port;
  return true;
}

bool HttpProxySettings::SetCredentials(NetworkCredential* credential) {
  if (!credential) return false;
  m_credential = credential;
  return true;
}
