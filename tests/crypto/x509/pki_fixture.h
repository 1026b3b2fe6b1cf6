// The test PKI of the certificate tests, made at test time by
// tests/crypto/tools/x509_pki.py into a fixture folder, and helpers to read
// its certificates and build chain buffers from them.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "crypto/byte_array.h"
#include "crypto/counted_ptr.h"
#include "crypto/x509/x509_certificate.h"
#include "testsupport/testsupport.h"

namespace x509test {

class Pki {
 public:
  // Made once per test program, on first use.
  static const Pki& Get();

  bool ok() const { return m_ok; }
  const std::string& dir() const { return m_dir->path(); }
  std::string file(const std::string& name) const { return m_dir->file(name); }
  std::string Der(const std::string& name) const;
  CountedPtr<X509Certificate> Cert(const std::string& name) const;
  int64_t NotBefore(const std::string& name) const { return m_times.at(name).first; }
  int64_t NotAfter(const std::string& name) const { return m_times.at(name).second; }
  std::vector<std::string> Names() const;

 private:
  Pki();
  std::unique_ptr<testsupport::FixtureDir> m_dir;
  std::map<std::string, std::pair<int64_t, int64_t>> m_times;
  bool m_ok = false;
};

ByteArray Bytes(const std::string& s);
std::string Str(const ByteArray& a);
// A chain buffer of the certificates (DER as stored), in the given order.
std::string ChainBuffer(const std::vector<std::string>& der);

// 2025-01-01 00:00:00 UTC: every ordinary certificate of the PKI is valid then.
const int64_t kNow = 1735689600;

}  // namespace x509test
