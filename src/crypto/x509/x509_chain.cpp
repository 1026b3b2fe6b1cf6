// The certificate chain builder: parent and root search, validity and
// revocation checks, the store's cross hint and leaf-acceptance callbacks.
//
// How a build travels
//
// Candidates. Parents come from two places, looked at in this order: the
// handle's trust anchors (GetTrustAnchors, fetched once per build; the
// built-in subset when the flags hold both 0x4 and 0x80) and the storage
// certificates the caller loaded (LoadCertificates, the ones that came with
// the leaf). Before the walk the cross hint lets the store load more trust
// material for the leaf.
//
// Picking a parent (FindCertificateParent, IsParent). A candidate fits when
// its subject is the child's issuer, its subject key identifier is the
// child's authority key identifier (when both can be read), the child's
// signature verifies with its key, and it is current at the build's time
// (any time with QVT_FLAG_ANY_TIME_PARENTS). The first fitting anchor is the
// parent. Else every fitting storage certificate is collected: a trusted
// self-signed one is taken at once, an untrusted self-signed one is passed
// over, and of the others the last is taken (the first collected when all
// were passed over). Each candidate is probed with bits of its own: only the
// chosen one's reach the status; the signature failures of the others are
// kept (m_pendingReason) as the reason given when no parent and no root turn
// up.
//
// The bound. Every probe that passes the name and key-identifier checks
// spends one signature check, kMaxSignatureChecks per build. A probe refused
// for want of one sets m_checksSpent, and the build then ends without a root
// (Refuse) instead of going on with what the search found so far.
//
// The walk (first build). From the leaf, each certificate is appended to the
// chain and is the root when it is trusted (a later trusted one replaces an
// earlier one); then its parent is looked for. The walk ends
//   - at a self-signed certificate, which is not appended;
//   - at a certificate already in the chain (a loop of certificates that
//     issued each other): refused;
//   - at a certificate with the trusted thumbprint, or at the leaf when the
//     leaf-acceptance callback answers: that is the result, no validity check;
//   - when no parent is found, memory runs out or the checks are spent.
// When no trusted certificate was met, the root is the self-signed top if it
// is trusted, else what FindCertificateRoot finds for the top or the last
// certificate appended: an anchor that issued it, an untrusted self-signed
// top itself, or none. A later build does not walk again: it checks that
// each certificate of the kept chain is issued by the next, then takes the
// last trusted one as the root or looks for the root above the chain.
//
// The status (QVT_STATUS_ bits, gathered over the build): TIME a certificate
// was not valid at the time, REVOKED one is on the handle's revocation list
// (with QVT_FLAG_REVOCATION), SIGNATURE a signature did not verify with the
// parent's key, UNTRUSTED_ROOT the path ends at a self-signed certificate
// that is no anchor, NOT_CA a parent that is no anchor is a version 3
// certificate not marked as a CA, NO_ROOT no root was found (only while no
// other bit is set). With no bit set after the search, the chain, the leaf
// and the root must pass IsValid, which may add TIME or REVOKED. The result
// is QIR_VT_OK when no bit is set, or only TIME without QVT_FLAG_TIME_FATAL;
// else QIR_VT_CHAIN_INVALID (QIR_VT_ROOT_INVALID when the chain and the leaf
// pass IsValid and the root does not).
#include "crypto/x509/x509_chain.h"

#include <cstring>

#include "crypto/x509/x509_oids.h"
#include "platform/contract_check.h"

namespace {

bool ReadAuthorityKeyId(const X509Certificate& c, ByteArray& out) {
  CountedPtr<X509ExtensionCollection> ext = c.Extensions();
  if (!ext || !ext->Contains(X509Oid::kAuthorityKeyIdentifier)) return false;
  return AuthorityKeyIdentifierExtension(*ext->Get(X509Oid::kAuthorityKeyIdentifier)).GetKeyIdentifier(out);
}

bool ReadSubjectKeyId(const X509Certificate& c, ByteArray& out) {
  CountedPtr<X509ExtensionCollection> ext = c.Extensions();
  if (!ext || !ext->Contains(X509Oid::kSubjectKeyIdentifier)) return false;
  return SubjectKeyIdentifierExtension(*ext->Get(X509Oid::kSubjectKeyIdentifier))
      .GetSubjectKeyIdentifier(out);
}

bool IsMarkedCA(const X509Certificate& c) {
  CountedPtr<X509ExtensionCollection> ext = c.Extensions();
  if (!ext || !ext->Contains(X509Oid::kBasicConstraints)) return false;
  BasicConstraintsExtension bc(*ext->Get(X509Oid::kBasicConstraints));
  return bc.Decode() && bc.CertificateAuthority();
}

}  // namespace

X509Chain::X509Chain(X509StoreManager* handle)
    : m_storage(MakeCounted<X509CertificateCollection>()),
      m_status(0),
      m_validationFlags(0x80000000u),
      m_timeStamp(-1),
      m_handle(handle),
      m_trustedThumbprint(nullptr),
      m_pendingReason(0),
      m_outOfMemory(false),
      m_signatureChecks(0),
      m_checksSpent(false),
      m_built(false) {}

void X509Chain::LoadCertificates(const CountedPtr<X509CertificateCollection>& certificates) {
  if (!m_storage) return;
  m_storage->Clear();
  if (certificates) m_storage->AddRange(certificates);
}

void X509Chain::Reset() {
  m_timeStamp = -1;
  m_built = false;
  m_status = 0;
  m_anchors.Release();
  if (m_storage) m_storage->Clear();
  m_chain.Release();
}

bool X509Chain::GetStorageSubset() const { return (m_validationFlags & 0x84) == 0x84; }

CountedPtr<X509CertificateCollection> X509Chain::GetTrustAnchors() {
  if (!m_anchors && m_handle) m_anchors = m_handle->GetTrustedRootCertificates(GetStorageSubset() ? 1 : 0);
  return m_anchors;
}

bool X509Chain::IsTrusted(const CountedPtr<X509Certificate>& certificate) const {
  QIR_CONTRACT(certificate.get() != nullptr);
  QIR_CONTRACT(m_built, "the chain is being built");
  if (!m_handle) return false;
  return m_handle->ExistRootCertificate(certificate, GetStorageSubset() ? 1 : 0);
}

bool X509Chain::IsParent(const CountedPtr<X509Certificate>& child, const CountedPtr<X509Certificate>& parent,
                         uint32_t* bits) {
  uint32_t& out = bits ? *bits : m_status;
  if (!ASN1::IsContentEqual(child->Issuer(), parent->Subject())) return false;
  ByteArray aki, ski;
  if (ReadAuthorityKeyId(*child, aki) && ReadSubjectKeyId(*parent, ski) && !ByteArray::Compare(aki, ski))
    return false;
  if (m_signatureChecks >= kMaxSignatureChecks) {
    m_checksSpent = true;
    return false;
  }
  ++m_signatureChecks;
  if (parent->Version() >= 3 && !IsTrusted(parent) && !IsMarkedCA(*parent)) out |= QVT_STATUS_NOT_CA;
  if (!child->VerifySignature(parent->GetRSA())) {
    out |= QVT_STATUS_SIGNATURE;
    return false;
  }
  return true;
}

bool X509Chain::IsCurrentCandidate(const CountedPtr<X509Certificate>& certificate) const {
  return (m_validationFlags & QVT_FLAG_ANY_TIME_PARENTS) || certificate->WasCurrent(m_timeStamp);
}

CountedPtr<X509Certificate> X509Chain::FindCertificateParent(const CountedPtr<X509Certificate>& child) {
  // Each candidate is probed with bits of its own: only the chosen parent's
  // reach the chain, so an extra same-name certificate beside the right one
  // (an old key, a cross-signed twin) does not fail the path.
  uint32_t reason = 0;
  CountedPtr<X509CertificateCollection> anchors = GetTrustAnchors();
  if (anchors) {
    for (int64_t i = 0; i < anchors->Count(); ++i) {
      CountedPtr<X509Certificate> anchor = anchors->GetAt(i);
      uint32_t bits = 0;
      if (IsParent(child, anchor, &bits) && IsCurrentCandidate(anchor)) {
        m_status |= bits;
        return anchor;
      }
      if (m_checksSpent) return CountedPtr<X509Certificate>();
      reason |= bits & QVT_STATUS_SIGNATURE;
    }
  }
  if (m_storage) {
    struct Candidate {
      int64_t index;
      uint32_t bits;
    };
    CArrayNoThrow<Candidate> found;
    for (int64_t i = 0; i < m_storage->Count(); ++i) {
      CountedPtr<X509Certificate> candidate = m_storage->GetAt(i);
      uint32_t bits = 0;
      if (IsParent(child, candidate, &bits) && IsCurrentCandidate(candidate)) {
        if (!found.Add(Candidate{i, bits})) {
          m_outOfMemory = true;
          return CountedPtr<X509Certificate>();
        }
      } else {
        if (m_checksSpent) return CountedPtr<X509Certificate>();
        reason |= bits & QVT_STATUS_SIGNATURE;
      }
    }
    int64_t remembered = -1;
    for (int64_t k = 0; k < found.GetSize(); ++k) {
      CountedPtr<X509Certificate> candidate = m_storage->GetAt(found[k].index);
      if (candidate->IsSelfSigned()) {
        if (IsTrusted(candidate)) {
          m_status |= found[k].bits;
          return candidate;
        }
        continue;
      }
      remembered = k;
    }
    if (remembered < 0 && found.GetSize() > 0) remembered = 0;
    if (remembered >= 0) {
      m_status |= found[remembered].bits;
      return m_storage->GetAt(found[remembered].index);
    }
  }
  m_pendingReason |= reason;
  return CountedPtr<X509Certificate>();
}

CountedPtr<X509Certificate> X509Chain::FindCertificateRoot(const CountedPtr<X509Certificate>& certificate) {
  if (!certificate) {
    m_status |= QVT_STATUS_NO_ROOT;
    return CountedPtr<X509Certificate>();
  }
  if (IsTrusted(certificate)) return certificate;
  CountedPtr<X509CertificateCollection> anchors = GetTrustAnchors();
  if (anchors) {
    for (int64_t i = 0; i < anchors->Count(); ++i) {
      CountedPtr<X509Certificate> anchor = anchors->GetAt(i);
      if (!IsCurrentCandidate(anchor)) continue;
      uint32_t bits = 0;
      if (IsParent(certificate, anchor, &bits)) {
        m_status |= bits;
        return anchor;
      }
      m_pendingReason |= bits & QVT_STATUS_SIGNATURE;
    }
  }
  CountedPtr<X509Certificate> top = certificate;
  if (top->IsSelfSigned()) {
    m_status |= QVT_STATUS_UNTRUSTED_ROOT;
    return top;
  }
  m_status |= m_pendingReason;
  if (m_status == 0) m_status = QVT_STATUS_NO_ROOT;
  return CountedPtr<X509Certificate>();
}

bool X509Chain::IsValid(const CountedPtr<X509Certificate>& certificate) {
  QIR_CONTRACT(m_built, "the chain is being built");
  if (!certificate->WasCurrent(m_timeStamp)) {
    m_status |= QVT_STATUS_TIME;
    if (m_validationFlags & QVT_FLAG_TIME_FATAL) return false;
  }
  if ((m_validationFlags & QVT_FLAG_REVOCATION) && m_handle) {
    _FILETIME date{0};
    if (m_handle->IsRevoked(certificate.get(), date)) {
      m_status |= QVT_STATUS_REVOKED;
      return false;
    }
  }
  return true;
}

HashAlgorithm::HashAlgorithmType X509Chain::GetAlgorithmFromSize(uint64_t length) {
  switch (length) {
    case 16: return HashAlgorithm::MD5;
    case 20: return HashAlgorithm::SHA1;
    case 28: return HashAlgorithm::SHA224;
    case 32: return HashAlgorithm::SHA256;
    case 48: return HashAlgorithm::SHA384;
    case 64: return HashAlgorithm::SHA512;
    default: return static_cast<HashAlgorithm::HashAlgorithmType>(0);
  }
}

QirVerifyTrustResult X509Chain::TAVRINCACrossHint(const CountedPtr<X509Certificate>& leaf, uint32_t flags,
                                                  int64_t) {
  if ((flags & QVT_FLAG_NO_CROSS_HINT) || !m_handle) return QIR_VT_OK;
  CertStoreInterface* store = m_handle->GetCertStoreInterface();
  void* function = nullptr;
  if (!store || !store->GetCallback(CertStoreInterface::kCrossHint, &function)) return QIR_VT_OK;
  if (!function) return QIR_VT_MISSING_FUNCTION;
  ByteArray thumbprint;
  if (!leaf->GetThumbprint(HashAlgorithm::SHA1, thumbprint) || thumbprint.Length() != 20) return QIR_VT_OK;
  _DATA_BLOB_ blob{thumbprint.GetData(), 20};
  return reinterpret_cast<CertStoreInterface::CrossHintFunction>(function)(store, &blob);
}

QirVerifyTrustResult X509Chain::Refuse() {
  if (m_status == 0) m_status = QVT_STATUS_NO_ROOT;
  m_root.Release();
  return QIR_VT_CHAIN_INVALID;
}

bool X509Chain::InChain(const X509Certificate* certificate) const {
  for (int64_t i = 0; i < m_chain->Count(); ++i) {
    CountedPtr<X509Certificate> c = m_chain->GetAt(i);
    if (c.get() == certificate || ByteArray::Compare(c->RawEncoding(), certificate->RawEncoding()))
      return true;
  }
  return false;
}

QirVerifyTrustResult X509Chain::Build(const CountedPtr<X509Certificate>& leaf, uint32_t flags, int64_t time) {
  QIR_CONTRACT(leaf.get() != nullptr);
  const QirVerifyTrustResult hint = TAVRINCACrossHint(leaf, flags, time);
  if (hint != QIR_VT_OK) return hint;

  CertStoreInterface::LeafAcceptanceFunction accept = nullptr;
  if (!(flags & QVT_FLAG_NO_LEAF_CALLBACK) && m_handle && m_handle->GetCertStoreInterface()) {
    void* function = nullptr;
    if (m_handle->GetCertStoreInterface()->GetCallback(CertStoreInterface::kLeafAcceptance, &function))
      accept = reinterpret_cast<CertStoreInterface::LeafAcceptanceFunction>(function);
  }

  m_timeStamp = time;
  m_validationFlags = flags;
  m_built = true;
  m_status = 0;
  m_pendingReason = 0;
  m_outOfMemory = false;
  m_signatureChecks = 0;
  m_checksSpent = false;
  // The anchors follow the flags of this build.
  m_anchors.Release();

  if (!m_chain) {
    m_chain = MakeCounted<X509CertificateCollection>();
    if (!m_chain) return QIR_VT_NO_MEMORY;
    CountedPtr<X509Certificate> cur = leaf, top;
    bool found = false;
    while (cur) {
      if (cur->IsSelfSigned()) {
        top = cur;
        break;
      }
      // A certificate met again closes a loop of mutually issued certificates.
      if (InChain(cur.get())) return Refuse();
      if (!m_chain->Add(cur)) return QIR_VT_NO_MEMORY;
      if (IsTrusted(cur)) {
        found = true;
        m_root = cur;
      }
      if (m_trustedThumbprint) {
        const HashAlgorithm::HashAlgorithmType kind = GetAlgorithmFromSize(m_trustedThumbprint->length);
        ByteArray t;
        if (kind != 0 && cur->GetThumbprint(kind, t) &&
            static_cast<uint64_t>(t.Length()) == m_trustedThumbprint->length &&
            std::memcmp(t.GetData(), m_trustedThumbprint->data, size_t(t.Length())) == 0) {
          m_root = cur;
          return QIR_VT_OK;
        }
      }
      if (accept) {
        ByteArray t;
        if (cur->GetThumbprint(HashAlgorithm::SHA1, t)) {
          QirLeafAcceptance record{24, static_cast<uint32_t>(t.Length()), t.GetData(), -1};
          if (accept(&record) == 0 && record.verdict == 0) {
            m_root = cur;
            return QIR_VT_OK;
          }
          return QIR_VT_LEAF_REFUSED;
        }
      }
      cur = FindCertificateParent(cur);
      if (m_outOfMemory) return QIR_VT_NO_MEMORY;
      if (m_checksSpent) return Refuse();
    }
    if (!found) {
      if (top && IsTrusted(top))
        m_root = top;
      else if (top)
        m_root = FindCertificateRoot(top);
      else
        m_root = FindCertificateRoot(m_chain->IsEmpty() ? leaf : m_chain->GetAt(m_chain->Count() - 1));
      if (m_checksSpent) return Refuse();
    }
  } else {
    // A later build re-checks the path found before: each certificate must
    // still be issued by the next one (the first element is the leaf itself).
    bool path = true;
    for (int64_t i = 1; i < m_chain->Count() && path; ++i)
      path = IsParent(m_chain->GetAt(i - 1), m_chain->GetAt(i));
    CountedPtr<X509Certificate> trusted;
    for (int64_t i = 0; i < m_chain->Count(); ++i)
      if (IsTrusted(m_chain->GetAt(i))) trusted = m_chain->GetAt(i);
    if (!path) {
      m_root.Release();
      if (m_status == 0) m_status = QVT_STATUS_NO_ROOT;
    } else if (trusted) {
      m_root = trusted;
    } else {
      m_root = FindCertificateRoot(m_chain->IsEmpty() ? leaf : m_chain->GetAt(m_chain->Count() - 1));
    }
    if (m_checksSpent) return Refuse();
  }

  if (m_status == 0) {
    for (int64_t i = 0; i < m_chain->Count(); ++i)
      if (!IsValid(m_chain->GetAt(i))) return QIR_VT_CHAIN_INVALID;
    if (!IsValid(leaf)) return QIR_VT_CHAIN_INVALID;
    if (m_root && !IsValid(m_root)) return QIR_VT_ROOT_INVALID;
  }
  if (flags & QVT_FLAG_TIME_FATAL) return m_status == 0 ? QIR_VT_OK : QIR_VT_CHAIN_INVALID;
  return m_status < 4 ? QIR_VT_OK : QIR_VT_CHAIN_INVALID;
}
