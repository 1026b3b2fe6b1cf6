// The walk over a one-pass signed OpenPGP message, packet by packet within bounded bodies.
#include "crypto/pgp/pgp.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/contract_check.h"
#include "crypto/digest/hash_algorithm.h"
#include "crypto/stream.h"
#include "pgp/pgp_internal.h"

using namespace qir::crypto::detail;

namespace {

constexpr size_t kScratchSize = 4096;
// Reported as the signer index when the key came from an extension packet and not from
// signingKeys. It sits near the top of size_t, out of reach of a real array index.
constexpr size_t kCertifiedSigner = size_t(-2);

// A window of at most `limit` octets onto another stream: the packet being
// read. Reads past the window come back short, so no reader of a packet can
// take octets of the next one.
class BoundedInputStream : public IInputStream {
 public:
  BoundedInputStream(IInputStream* inner, uint64_t limit) : m_inner(inner), m_left(limit) {}
  uint64_t Remaining() const { return m_left; }

  int Close() override { return 0; }
  int Available(int64_t* out) override {
    int64_t a = 0;
    int r = m_inner->Available(&a);
    if (r) return r;
    // A negative count from the inner stream is treated as nothing available, which also keeps the
    // unsigned comparison below from seeing a huge value.
    if (a < 0) a = 0;
    *out = uint64_t(a) < m_left ? a : int64_t(m_left);
    return 0;
  }
  // An exhausted window reports success with zero octets and does not touch the inner stream. The
  // window shrinks only when the inner read succeeds.
  int Read(void* buffer, size_t count, size_t* read) override {
    size_t n = Clip(count);
    if (n == 0) {
      *read = 0;
      return 0;
    }
    int r = m_inner->Read(buffer, n, read);
    if (r == 0) Consume(*read, n);
    return r;
  }
  int ReadSegments(SegmentWriter writer, void* closure, size_t count, size_t* read) override {
    size_t n = Clip(count);
    if (n == 0) {
      *read = 0;
      return 0;
    }
    int r = m_inner->ReadSegments(writer, closure, n, read);
    if (r == 0) Consume(*read, n);
    return r;
  }
  // Only forward moves from the current position (origin 1) are allowed. Checking the offset
  // against m_left first keeps the subtraction from wrapping and the position inside the packet.
  int Seek(int64_t offset, int origin) override {
    if (origin != 1) return kStreamNotSupported;
    if (offset < 0 || uint64_t(offset) > m_left) return kStreamInvalidArgument;
    int r = m_inner->Seek(offset, 1);
    if (r == 0) m_left -= uint64_t(offset);
    return r;
  }
  int Tell(int64_t* out) override { return m_inner->Tell(out); }

 private:
  // With 10 octets left, a request for 4096 becomes 10 and a request for 4 stays 4.
  size_t Clip(size_t count) const { return uint64_t(count) < m_left ? count : size_t(m_left); }
  // got refers to the caller's own count, so clamping it also corrects what the caller sees. As
  // asked never exceeds m_left, the subtraction cannot wrap.
  void Consume(size_t& got, size_t asked) {
    if (got > asked) got = asked;
    m_left -= got;
  }
  IInputStream* m_inner;
  uint64_t m_left;
};

// A packet body opened for reading: typed reads bounded by the body.
class PacketBody {
 public:
  // The reader keeps a pointer to m_bound inside this same object, so a PacketBody must stay where
  // it was built.
  PacketBody(IInputStream* outer, uint64_t length) : m_bound(outer, length) {
    m_reader.SetInputStream(&m_bound);
  }
  IBinaryInputStream* reader() { return &m_reader; }
  uint64_t Remaining() const { return m_bound.Remaining(); }
  // Skips what the packet's reader left unread.
  bool SkipRest() {
    uint64_t left = m_bound.Remaining();
    while (left > 0) {
      size_t step = left > uint64_t(INT64_MAX) ? size_t(INT64_MAX) : size_t(left);
      if (DiscardBytesFromInputStream(&m_bound, step) != 0) return false;
      // Discarding goes through the window, which lowers its own count, so the rest is read back
      // from it and not computed here.
      left = m_bound.Remaining();
    }
    return true;
  }

 private:
  // Declared before the reader so that it is built first and destroyed last.
  BoundedInputStream m_bound;
  BinaryInputStream m_reader;
};

// A null list or null entries match nothing, so passing no revocation list means that no key
// counts as revoked.
bool IdInList(const PGP_KEY_ID* id, const PGPKeyIDArray_t* list) {
  if (!id || !list || !list->ids) return false;
  for (size_t i = 0; i < list->count; ++i)
    if (list->ids[i] && *list->ids[i] == *id) return true;
  return false;
}

}  // namespace

// ---------------------------------------------------------------------------
// The walk over one message

namespace {

// Holds the state of one walk: a one-pass packet selects the key and hash, the literal packet
// fills the digest, and the signature packet is checked against both. The scratch buffer is
// allocated by ParseAndVerify and freed by the destructor, so one object serves one ParseAndVerify
// call.
class PGPOnePassSignedMessage {
 public:
  PGPOnePassSignedMessage() {}
  ~PGPOnePassSignedMessage() { std::free(m_scratch); }

  int ParseAndVerify(IBinaryInputStream* stream, const PGPPublicKeyArray_t* rootKeys,
                     const PGPPublicKeyArray_t* signingKeys, const PGPKeyIDArray_t* revoked,
                     const PGPRequiredUserId_t* userId, const int64_t* oldestKeyTime, bool parseOnly,
                     size_t* signerIndex, int64_t* signerKeyTime);
  int GetPlaintextDataOffsetAndLength(size_t* offset, size_t* length) const;

 private:
  // kNone means that no one-pass packet has been taken yet; kNoUsableKey means that one was taken
  // but its key is not in signingKeys. Only the last two values let literal data be hashed.
  enum Selection { kNone, kNoUsableKey, kSigningKey, kCertifiedKey };

  int ParseTAVRINExtensionPacket(IBinaryInputStream* stream, const PGPPacket& header,
                                 const PGPPublicKeyArray_t* rootKeys, const PGPKeyIDArray_t* revoked,
                                 const PGPRequiredUserId_t* userId, const int64_t* oldestKeyTime,
                                 bool parseOnly, PGPKeyVerificationResult* result);
  int VerifyKeySignature(const PGPPublicKeyArray_t* rootKeys, const PGPUserIDPacket& userId,
                         PGPSignaturePacket& signature, PGPKeyVerificationResult* result);
  void SelectOnePass(const PGPPacket& header, int64_t position, const uint8_t body[13],
                     const PGPPublicKeyArray_t* signingKeys, const PGPKeyIDArray_t* revoked);
  int LiteralData(IBinaryInputStream* body, const PGPPacket& header, int64_t position, bool parseOnly);
  bool HasUsableKey() const { return m_selection == kSigningKey || m_selection == kCertifiedKey; }

  static int GetSignaturePreference(const PGP_KEY_ID& id, const PGPPublicKeyArray_t* keys);
  static bool IsKeyRevoked(const PGP_KEY_ID* id, const PGPKeyIDArray_t* revoked) {
    return IdInList(id, revoked);
  }
  // A zero on either side switches the age check off. The limit itself is accepted: with an oldest
  // time of 1000, a key created at 999 is too old and one created at 1000 is not.
  static bool IsKeyObsoleted(const int64_t* oldest, int64_t created) {
    return oldest && *oldest != 0 && created != 0 && created < *oldest;
  }

  // Selected one-pass signature packet.
  PGPPacket m_onePassHeader;
  int64_t m_onePassPosition = -1;
  // One-pass body: version, signature type, hash algorithm (octet 2), key algorithm, key ID
  // (octets 4 to 11) and the nested flag.
  uint8_t m_onePass[13] = {};
  Selection m_selection = kNone;
  size_t m_selectedIndex = 0;
  // The certified key at the time of its selection: a later extension packet
  // replaces the message's extension key but not the key a one-pass packet
  // already chose.
  PGPPublicKey m_selectedKey;
  // m_selectedKey points here for its ID, so both must live in the same object and this one must
  // be filled along with the key.
  PGP_KEY_ID m_selectedKeyId = {};

  // Literal data.
  PGPPacket m_literalHeader;
  int64_t m_literalPosition = -1;
  bool m_literalRead = false;
  uint8_t m_format = 0;
  uint8_t m_nameLength = 0;
  uint32_t m_date = 0;
  // The name length is a single octet, so 255 characters and the terminator always fit.
  char m_fileName[256] = {};

  PGPPacket m_signatureHeader;
  int64_t m_signaturePosition = -1;

  PGPPublicKeyPacket m_extensionKey;
  PGPKeyVerificationResult m_extension;
  CountedPtr<HashAlgorithm> m_digest;
  uint8_t* m_scratch = nullptr;
};

// Returns the lowest matching index, which SelectOnePass reads as a rank: index 0 is the most
// preferred key.
int PGPOnePassSignedMessage::GetSignaturePreference(const PGP_KEY_ID& id, const PGPPublicKeyArray_t* keys) {
  if (!keys || !keys->keys) return -1;
  for (size_t i = 0; i < keys->count; ++i)
    if (keys->keys[i] && keys->keys[i]->IsEqualKeyID(&id)) return int(i);
  return -1;
}

// Decides whether this one-pass packet replaces the current choice. A key certified by the
// extension packet takes over whatever was chosen before; a revoked ID is ignored; otherwise a
// listed key wins over an unlisted or certified one, and a lower index over a higher. For keys A
// (0) and B (1), the order B, A ends with A, and A, B stays with A.
void PGPOnePassSignedMessage::SelectOnePass(const PGPPacket& header, int64_t position, const uint8_t body[13],
                                            const PGPPublicKeyArray_t* signingKeys,
                                            const PGPKeyIDArray_t* revoked) {
  PGP_KEY_ID k;
  std::memcpy(k.id, body + 4, 8);
  bool take = false;
  // This comes before the revocation test because ParseTAVRINExtensionPacket compares the bundle's
  // key with the revoked list before it tries to certify it.
  if (m_extension.code == 0 && k == m_extension.keyId) {
    const PGPPublicKey* certified = m_extensionKey.GetPublicKey();
    if (certified) {
      m_selectedKeyId = m_extension.keyId;
      if (!m_selectedKey.CopyFrom(*certified, &m_selectedKeyId)) return;
      m_selection = kCertifiedKey;
      take = true;
    }
  } else if (IsKeyRevoked(&k, revoked)) {
    return;
  } else if (m_selection == kNone) {
    int idx = GetSignaturePreference(k, signingKeys);
    // The first packet is recorded even when its key is unknown; a later one with a listed key can
    // still replace it, since the selection is then not kSigningKey.
    m_selection = idx >= 0 ? kSigningKey : kNoUsableKey;
    m_selectedIndex = idx >= 0 ? size_t(idx) : 0;
    take = true;
  } else {
    int idx = GetSignaturePreference(k, signingKeys);
    if (idx >= 0 && (m_selection != kSigningKey || size_t(idx) < m_selectedIndex)) {
      m_selection = kSigningKey;
      m_selectedIndex = size_t(idx);
      take = true;
    }
  }
  // The stored body must belong to the selected key, because LiteralData takes the hash algorithm
  // from it.
  if (take) {
    m_onePassHeader = header;
    m_onePassPosition = position;
    std::memcpy(m_onePass, body, 13);
  }
}

// Checks that one of the root keys certified the bundle's key and user ID. The result starts as
// kPGPNotVerified and is filled only after the signature verifies, so an early return never leaves
// a success behind.
int PGPOnePassSignedMessage::VerifyKeySignature(const PGPPublicKeyArray_t* rootKeys,
                                                const PGPUserIDPacket& userId, PGPSignaturePacket& signature,
                                                PGPKeyVerificationResult* result) {
  result->code = kPGPNotVerified;
  if (!rootKeys || !rootKeys->keys) return kPGPNotVerified;
  const PGPPublicKey* root = nullptr;
  for (size_t i = 0; i < rootKeys->count && !root; ++i)
    if (rootKeys->keys[i] && rootKeys->keys[i]->IsEqualKeyID(&signature.GetIssuer()))
      root = rootKeys->keys[i];
  if (!root) return kPGPNotVerified;
  // The mask accepts the four certification types 0x10 to 0x13: 0x13 & 0xfc is 0x10, while a
  // subkey binding, 0x18, stays 0x18 and is refused.
  if ((signature.GetSignatureType() & 0xfc) != 0x10) return kPGPNotVerified;

  CountedPtr<HashAlgorithm> digest;
  int r = PGPFactory::GetHashAlgorithm(signature.GetHashAlgorithm(), digest);
  if (r) return r;
  // The order is fixed by the signature format: the key first, then the user ID, then whatever
  // Verify adds.
  r = m_extensionKey.Hash(digest.get());
  if (r) return r;
  if (!userId.IsPresent()) return kPGPMalformed;
  r = userId.Hash(digest.get());
  if (r) return r;
  r = signature.Verify(digest.get(), root);
  if (r) return r;
  const PGPPublicKey* key = m_extensionKey.GetPublicKey();
  if (!key) return kPGPMalformed;
  result->code = kPGPOk;
  result->creationTime = m_extensionKey.GetCreatedTimestamp();
  result->keyId = *m_extensionKey.KeyID();
  return kPGPOk;
}

// Reads a key bundle: a public key, a user ID and signatures over them. The return value tells
// whether the packet could be parsed, while result tells what became of the key; the two are
// independent, so a well-formed bundle may still end as kPGPNotVerified.
int PGPOnePassSignedMessage::ParseTAVRINExtensionPacket(IBinaryInputStream* stream, const PGPPacket& header,
                                                        const PGPPublicKeyArray_t* rootKeys,
                                                        const PGPKeyIDArray_t* revoked,
                                                        const PGPRequiredUserId_t* userId,
                                                        const int64_t* oldestKeyTime, bool parseOnly,
                                                        PGPKeyVerificationResult* result) {
  result->code = kPGPNotVerified;
  if (header.bodyLength == 0) return kPGPMalformed;
  uint8_t subtype = 0;
  int r = stream->Read8(&subtype);
  if (r) return r;
  uint64_t left = uint64_t(header.bodyLength) - 1;
  // Other subtypes are skipped whole and count as parsed, with result left at kPGPNotVerified.
  if (subtype != 1) {
    PacketBody rest(stream, left);
    return rest.SkipRest() ? kPGPOk : kPGPMalformed;
  }

  // Key bundle. The user ID is the bundle's own.
  PGPUserIDPacket bundleUserId;
  bool keyRead = false;
  while (left > 0) {
    PGPPacket inner;
    r = inner.ParseHeader(stream);  // bounded by the extension packet's body
    if (r) return r;
    if (inner.headerLength > left) return kPGPMalformed;
    // left counts the unread octets of the bundle. An extension body of 100 leaves 99 after the
    // subtype; an inner packet with a 3-octet header and a 50-octet body then leaves 96 and 46.
    // Both lengths are tested before the subtraction so that it cannot wrap.
    left -= inner.headerLength;
    if (inner.bodyLength > left) return kPGPMalformed;
    PacketBody body(stream, inner.bodyLength);
    IBinaryInputStream* in = body.reader();
    switch (inner.tag) {
      case kTagPublicKey:
        // A second key is refused, since signatures already checked would otherwise vouch for a
        // key they do not cover.
        if (keyRead) return kPGPMalformed;
        r = m_extensionKey.Parse(in, &inner);
        if (r) return r;
        keyRead = true;
        break;
      case kTagUserId:
        if (inner.bodyLength == 0) return kPGPMalformed;
        r = bundleUserId.Parse(in, &inner);
        if (r) return r;
        break;
      case kTagSignature: {
        PGPSignaturePacket sig;
        r = sig.Parse(in);
        if (r) return r;
        // Each signature is parsed, but it is checked only while no earlier one has succeeded and
        // once the key has been read. A signature placed before the key therefore certifies
        // nothing.
        if (parseOnly || result->code == kPGPOk || !rootKeys || !keyRead) break;
        const PGP_KEY_ID* id = m_extensionKey.KeyID();
        int64_t created = m_extensionKey.GetCreatedTimestamp();
        // The order decides which reason is reported: revoked, too old, wrong user ID, and only
        // then the signature check. Refused keys still carry their time and ID in the result. A
        // null userId skips the user ID comparison.
        if (IsKeyRevoked(id, revoked)) {
          *result = {kPGPKeyRevoked, created, *id};
        } else if (IsKeyObsoleted(oldestKeyTime, created)) {
          *result = {kPGPKeyTooOld, created, *id};
        } else if (userId && !bundleUserId.IsEqualUserId(userId)) {
          *result = {kPGPWrongUserId, created, *id};
        } else {
          VerifyKeySignature(rootKeys, bundleUserId, sig, result);
        }
        break;
      }
      default: break;
    }
    if (!body.SkipRest()) return kPGPMalformed;
    left -= inner.bodyLength;
  }
  return kPGPOk;
}

// Reads format, name and date, then hashes only the content, as the signature of a version 4
// literal message does not cover those leading fields. m_literalRead stays false until the last
// octet has been consumed, so a truncated packet yields neither a signature check nor a content
// range.
int PGPOnePassSignedMessage::LiteralData(IBinaryInputStream* body, const PGPPacket& header, int64_t position,
                                         bool parseOnly) {
  m_literalHeader = header;
  m_literalPosition = position;
  m_literalRead = false;
  if (body->Read8(&m_format) != 0 || body->Read8(&m_nameLength) != 0) return kPGPUnusable;
  // The name must leave room for the date; the content length is computed
  // from the rest only after this holds.
  if (header.bodyLength < 6 || m_nameLength > header.bodyLength - 6) return kPGPUnusable;
  if (m_nameLength && ReadExact(body, m_fileName, m_nameLength) != 0) return kPGPUnusable;
  m_fileName[m_nameLength] = '\0';
  if (body->Read32be(&m_date) != 0) return kPGPUnusable;
  if (!parseOnly) {
    // The algorithm comes from the one-pass packet, which must therefore precede the literal data;
    // the caller has already required a usable key.
    if (PGPFactory::GetHashAlgorithm(m_onePass[2], m_digest) != 0) return kPGPUnsupportedHash;
  }
  if (header.bodyLength < 7) return kPGPUnusable;
  // Six is format, name length and the four date octets: a body of 1000 with an 8-octet name holds
  // 986 octets of content.
  size_t content = size_t(header.bodyLength) - 6 - m_nameLength;
  if (parseOnly) {
    if (content && DiscardBytesFromInputStream(body, content) != 0) return kPGPUnusable;
    content = 0;
  }
  // Hashing in blocks keeps memory constant: 10000 octets go through as 4096, 4096 and 1808.
  while (content > 0) {
    size_t want = content < kScratchSize ? content : kScratchSize;
    if (ReadExact(body, m_scratch, want) != 0) return kPGPUnusable;
    Feed(m_digest.get(), m_scratch, want);
    content -= want;
  }
  m_literalRead = true;
  return kPGPOk;
}

// Walks the packets until one of them settles the outcome. In full mode that is normally the first
// signature issued by the selected key; in parse-only mode nothing is verified, and a well-formed
// message runs to the end of the stream and returns kPGPNotVerified. signerIndex and signerKeyTime
// may be null.
int PGPOnePassSignedMessage::ParseAndVerify(IBinaryInputStream* stream, const PGPPublicKeyArray_t* rootKeys,
                                            const PGPPublicKeyArray_t* signingKeys,
                                            const PGPKeyIDArray_t* revoked, const PGPRequiredUserId_t* userId,
                                            const int64_t* oldestKeyTime, bool parseOnly, size_t* signerIndex,
                                            int64_t* signerKeyTime) {
  m_scratch = static_cast<uint8_t*>(std::malloc(kScratchSize));
  if (!m_scratch) return kPGPNoMemory;
  m_extension = PGPKeyVerificationResult();
  int64_t position = 0;

  for (;;) {
    int64_t avail = 0;
    // The end of the input is reached without a verdict, so the message counts as not verified
    // rather than malformed.
    if (stream->Available(&avail) != 0 || avail <= 0) return kPGPNotVerified;
    PGPPacket header;
    if (header.ParseHeader(stream) != 0) return kPGPMalformed;
    PacketBody body(stream, header.bodyLength);
    IBinaryInputStream* in = body.reader();
    switch (header.tag) {
      case kTagOnePass: {
        uint8_t op[13];
        if (ReadExact(in, op, 13) != 0) return kPGPUnusable;
        SelectOnePass(header, position, op, signingKeys, revoked);
        break;
      }
      case kTagLiteral: {
        // Without a usable key there is no reason to hash the content. If the extension's key was
        // refused, its reason and creation time are reported in place of the plain kPGPNoSigner.
        if (!parseOnly && !HasUsableKey()) {
          if (m_extension.code == kPGPNotVerified) return kPGPNoSigner;
          if (signerIndex) *signerIndex = kCertifiedSigner;
          if (signerKeyTime) *signerKeyTime = m_extension.creationTime;
          return int(m_extension.code);
        }
        int r = LiteralData(in, header, position, parseOnly);
        if (r) return r;
        break;
      }
      case kTagSignature: {
        m_signatureHeader = header;
        m_signaturePosition = position;
        PGPSignaturePacket sig;
        int r = sig.Parse(in);
        if (r) return r;
        if (parseOnly) break;
        if (!HasUsableKey()) {
          if (m_extension.code == kPGPNotVerified) return kPGPNoSigner;
          return int(m_extension.code);
        }
        // Written before the signature is checked, so it can be set even when the call fails; only
        // the return code tells whether the signer is confirmed.
        if (signerIndex) *signerIndex = m_selection == kCertifiedKey ? kCertifiedSigner : m_selectedIndex;
        const PGPPublicKey* key = nullptr;
        if (m_selection == kCertifiedKey) {
          // A failed CopyFrom during a later selection leaves this key empty while m_selection
          // still says kCertifiedKey; IsValid turns that case into no key.
          key = m_selectedKey.IsValid() ? &m_selectedKey : nullptr;
        } else if (signingKeys && signingKeys->keys && m_selectedIndex < signingKeys->count) {
          key = signingKeys->keys[m_selectedIndex];
        }
        // The walk goes on, because a message may carry several signatures and the selected key's
        // may come later.
        if (!key || !key->IsEqualKeyID(&sig.GetIssuer())) break;  // another key's signature
        if (signerKeyTime) *signerKeyTime = key->GetKeyTimeStamp();
        // Until the literal data has been read in full, the digest does not stand for the content.
        if (!m_literalRead) return kPGPMalformed;
        // Only a signature of a binary or a text document signs a message: a
        // certification from a key bundle, replayed over literal data that
        // holds the key and user ID it covers, would check out as well.
        if (sig.GetSignatureType() != kSigBinary && sig.GetSignatureType() != kSigText)
          return kPGPBadSignature;
        return sig.Verify(m_digest.get(), key);
      }
      case kTagExtension:
        // Cleared for each extension packet, so a verdict on an earlier bundle cannot carry over.
        // A failure inside the packet does not stop the walk, which looks only at m_extension.
        m_extension = PGPKeyVerificationResult();
        ParseTAVRINExtensionPacket(in, header, rootKeys, revoked, userId, oldestKeyTime, parseOnly,
                                   &m_extension);
        break;
      default: break;
    }
    // Moves to the next header however much of the body was read, which keeps the stream in step
    // with position.
    if (!body.SkipRest()) return kPGPMalformed;
    position += int64_t(header.headerLength) + int64_t(header.bodyLength);
  }
}

// A literal packet at position 15 with a 3-octet header and an 8-octet name has its content at 15
// + 3 + 6 + 8 = 32. Offsets count from where the stream stood when the walk began. The
// subtractions cannot wrap, because LiteralData checked the lengths before it set m_literalRead.
int PGPOnePassSignedMessage::GetPlaintextDataOffsetAndLength(size_t* offset, size_t* length) const {
  QIR_CONTRACT(offset != nullptr, "__null != aOffset");
  QIR_CONTRACT(length != nullptr, "__null != aLength");
  if (!m_literalRead) return kPGPMalformed;
  *offset = size_t(m_literalPosition) + m_literalHeader.headerLength + 6 + m_nameLength;
  *length = size_t(m_literalHeader.bodyLength) - 6 - m_nameLength;
  return kPGPOk;
}

}  // namespace

// At least one key array is required, even for parse-only calls, and each array given must be
// non-empty and hold valid keys. The content range is zeroed first, so it stays 0, 0 on failures
// that find no content.
int PGPVerifySignature(IBinaryInputStream* stream, bool parseOnly, const PGPPublicKeyArray_t* rootKeys,
                       const PGPPublicKeyArray_t* signingKeys, const PGPKeyIDArray_t* revokedKeyIds,
                       const PGPRequiredUserId_t* requiredUserId, const int64_t* oldestKeyTime,
                       size_t* contentOffset, size_t* contentLength, size_t* signerIndex,
                       int64_t* signerKeyTime) {
  QIR_CONTRACT(stream != nullptr, "__null != aStream");
  QIR_CONTRACT(contentOffset != nullptr, "__null != aOffset");
  QIR_CONTRACT(contentLength != nullptr, "__null != aLength");
  *contentOffset = 0;
  *contentLength = 0;
  if (!rootKeys && !signingKeys) return kPGPNullArgument;
  if (rootKeys) QIR_CONTRACT(Validate_PGPPublicKeyArray(rootKeys), "Validate_PGPPublicKeyArray(aRootKeys)");
  if (signingKeys)
    QIR_CONTRACT(Validate_PGPPublicKeyArray(signingKeys), "Validate_PGPPublicKeyArray(aSigningKeys)");

  PGPOnePassSignedMessage* message = new (std::nothrow) PGPOnePassSignedMessage();
  if (!message) return kPGPNoMemory;
  int r = message->ParseAndVerify(stream, rootKeys, signingKeys, revokedKeyIds, requiredUserId, oldestKeyTime,
                                  parseOnly, signerIndex, signerKeyTime);
  // The range is also given for kPGPNotVerified, which is how a parse-only call ends; having a
  // range does not mean that the content is signed.
  if (r == kPGPOk || r == kPGPNotVerified) {
    size_t off = 0, len = 0;
    if (message->GetPlaintextDataOffsetAndLength(&off, &len) == kPGPOk) {
      *contentOffset = off;
      *contentLength = len;
    } else {
      // Without literal data there is nothing to report on. This also catches a kPGPOk that is
      // merely the extension key's verdict, returned when no one-pass packet selected a key.
      r = kPGPMalformed;
    }
  }
  delete message;
  return r;
}
