// The test PKI: made by the fixture maker on first use, read by name.
#include "x509/pki_fixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

namespace x509test {

Pki::Pki() {
  // The folder has to exist before the command is put together, since its path is the tool's
  // argument.
  m_dir.reset(new testsupport::FixtureDir("pki"));
  m_ok = testsupport::Run(testsupport::PythonTool("crypto/tools/x509_pki.py") + " " +
                          testsupport::ShellQuote(m_dir->path()) + " >&2") == 0;
  // Each entry is a name, notBefore and notAfter in Unix seconds; reading stops at the first entry
  // that does not parse.
  std::istringstream in(testsupport::ReadFileOrEmpty(m_dir->file("info.txt")));
  std::string name;
  int64_t nb = 0, na = 0;
  while (in >> name >> nb >> na) m_times[name] = {nb, na};
  // A tool that exits with 0 but leaves no entries counts as failed too.
  if (m_times.empty()) m_ok = false;
}

const Pki& Pki::Get() {
  // Made once and not deleted, so the fixture folder's destructor does not run at program exit.
  static const Pki* pki = new Pki();
  return *pki;
}

std::string Pki::Der(const std::string& name) const {
  std::string der;
  EXPECT_TRUE(testsupport::ReadFile(file(name + ".der"), &der)) << name;
  return der;
}

CountedPtr<X509Certificate> Pki::Cert(const std::string& name) const {
  CountedPtr<X509Certificate> c = X509Certificate::FromBytes(Bytes(Der(name)));
  EXPECT_TRUE(c) << name;
  return c;
}

std::vector<std::string> Pki::Names() const {
  std::vector<std::string> names;
  for (const auto& t : m_times) names.push_back(t.first);
  return names;
}

ByteArray Bytes(const std::string& s) {
  ByteArray a;
  a.CopyData(static_cast<long>(s.size()), reinterpret_cast<const unsigned char*>(s.data()));
  return a;
}

std::string Str(const ByteArray& a) {
  if (a.IsEmpty()) return std::string();
  return std::string(reinterpret_cast<const char*>(a.GetData()), static_cast<size_t>(a.Length()));
}

std::string ChainBuffer(const std::vector<std::string>& der) {
  std::string out;
  for (const std::string& d : der) {
    // The length goes out in host byte order, the form the chain reader expects.
    uint32_t n = static_cast<uint32_t>(d.size());
    out.append(reinterpret_cast<const char*>(&n), sizeof n);
    out += d;
  }
  return out;
}

}  // namespace x509test
