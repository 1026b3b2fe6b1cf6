/*
 * Walks a stream of OpenPGP packets once and decides whether its content is signed by an accepted
 * key. PGPVerifySignature checks the key lists and passes the stream to PGPOnePassSignedMessage,
 * whose loop opens a bounded window on the packet body and afterwards skips what is left, so that
 * the next header starts in the right place. A one-pass packet must choose key and digest before
 * the literal data, which is hashed as it is read; the later signature packet completes that
 * digest and checks it. An extension packet may supply a signing key, provided a root key
 * certified it.
 */
#include "crypto/pgp/pgp.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "crypto/rsa/bigint.h"
#include "crypto/byte_array.h"
#include "platform/contract_check.h"
#include "crypto/digest/hash_algorithm.h"
#include "crypto/rsa/rsa.h"
#include "crypto/stream.h"

namespace {

// Size of the buffer through which literal content is hashed, so memory use does not depend on the
// content length.
constexpr size_t kScratchSize = 4096;
// Reported as the signer index when the signer is the key from an extension packet, which has no
// position in signingKeys.
constexpr size_t kCertifiedSigner = size_t(-2);

// Packet tags as they appear in the header, after the old or new format has been unpacked.
enum { kTagSignature = 2, kTagOnePass = 4, kTagPublicKey = 6, kTagLiteral = 11, kTagUserId = 13,
       kTagExtension = 15 };

// A window of at most `limit` octets onto another stream: the packet being
// read. Reads past the window come back short, so no reader of a packet can
// take octets of the next one.
class BoundedInputStream : public IInputStream {
 public:
  // The inner stream is borrowed and must outlive the window. Windows can be nested: reading from
  // an inner packet also uses up the enclosing window.
  BoundedInputStream(IInputStream* inner, uint64_t limit) : inner_(inner), left_(limit) {}
  uint64_t Remaining() const { return left_; }

  // Leaves the inner stream open, because the packets that follow are still to be read from it.
  int Close() override { return 0; }
  int Available(int64_t* out) override {
    int64_t a = 0;
    int r = inner_->Available(&a);
    if (r) return r;
    // A negative count is treated as nothing available, so the unsigned comparison below cannot
    // turn it into a huge number.
    if (a < 0) a = 0;
    *out = uint64_t(a) < left_ ? a : int64_t(left_);
    return 0;
  }
  int Read(void* buffer, size_t count, size_t* read) override {
    // With 10 octets left, a request for 64 becomes 10; once the window is used up the read
    // succeeds with zero octets, which looks like the end of a stream.
    size_t n = Clip(count);
    if (n == 0) {
      *read = 0;
      return 0;
    }
    int r = inner_->Read(buffer, n, read);
    // The window shrinks by what was really delivered, so a short read leaves the remainder
    // available.
    if (r == 0) Consume(*read, n);
    return r;
  }
  int ReadSegments(SegmentWriter writer, void* closure, size_t count, size_t* read) override {
    size_t n = Clip(count);
    if (n == 0) {
      *read = 0;
      return 0;
    }
    int r = inner_->ReadSegments(writer, closure, n, read);
    if (r == 0) Consume(*read, n);
    return r;
  }
  int Seek(int64_t offset, int origin) override {
    // Only forward moves from the current position (origin 1) are accepted. Moving back would need
    // left_ to grow again, and an offset past left_ would enter the next packet.
    if (origin != 1) return kStreamNotSupported;
    if (offset < 0 || uint64_t(offset) > left_) return kStreamInvalidArgument;
    int r = inner_->Seek(offset, 1);
    if (r == 0) left_ -= uint64_t(offset);
    return r;
  }
  int Tell(int64_t* out) override { return inner_->Tell(out); }

 private:
  size_t Clip(size_t count) const { return uint64_t(count) < left_ ? count : size_t(left_); }
  void Consume(size_t& got, size_t asked) {
    // Keeps left_ from wrapping below zero should the inner stream report more than it was asked
    // for.
    if (got > asked) got = asked;
    left_ -= got;
  }
  IInputStream* inner_;
  uint64_t left_;
};

// A packet body opened for reading: typed reads bounded by the body.
class PacketBody {
 public:
  PacketBody(IInputStream* outer, uint64_t length) : bound_(outer, length) {
    // The reader refers to bound_, which is declared first and so is built before the reader and
    // destroyed after it.
    reader_.SetInputStream(&bound_);
  }
  IBinaryInputStream* reader() { return &reader_; }
  uint64_t Remaining() const { return bound_.Remaining(); }
  // Skips what the packet's reader left unread.
  bool SkipRest() {
    // The remaining count is taken from the window again after each discard, so the loop ends when
    // the window itself is empty. An already consumed body returns true without touching the
    // stream.
    uint64_t left = bound_.Remaining();
    while (left > 0) {
      // Keeps a step within the signed 64-bit range of stream offsets.
      size_t step = left > uint64_t(INT64_MAX) ? size_t(INT64_MAX) : size_t(left);
      if (DiscardBytesFromInputStream(&bound_, step) != 0) return false;
      left = bound_.Remaining();
    }
    return true;
  }

 private:
  BoundedInputStream bound_;
  BinaryInputStream reader_;
};

// Reads exactly count octets; 15 when fewer arrive, the stream's code when it fails.
int ReadExact(IBinaryInputStream* s, void* buffer, size_t count) {
  // A single Read is made, so a stream that delivers less than count in one call counts as having
  // ended early.
  size_t got = 0;
  int r = s->Read(buffer, count, &got);
  if (r) return r;
  return got == count ? 0 : kPGPMalformed;
}

void Put32be(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}

void Feed(HashAlgorithm* h, const uint8_t* p, size_t n) {
  // Empty input is skipped, so callers may pass a null pointer together with a zero length.
  if (n) h->TransformBlock(p, 0, static_cast<unsigned long>(n));
}

HashAlgorithm::HashAlgorithmType Kind(int v) { return static_cast<HashAlgorithm::HashAlgorithmType>(v); }

// Sets n to `words` words holding the big-endian number; false when the
// number needs more words or memory runs out.
bool NumberAtWidth(BigInteger& n, const PGPMultiPrecisionInteger& mpi, unsigned words) {
  // The final length test matters to VerifyDSA, which needs its operands at one common width and
  // so must refuse a number that does not fit.
  if (!n.SetLength(words)) return false;
  n.Clear();
  if (!n.Set(mpi.Number(), unsigned(mpi.SizeInBytes()))) return false;
  return n.Length() == words;
}

bool IdInList(const PGP_KEY_ID* id, const PGPKeyIDArray_t* list) {
  // A missing list contains nothing, so without a revocation list no key is treated as revoked.
  if (!id || !list || !list->ids) return false;
  for (size_t i = 0; i < list->count; ++i)
    if (list->ids[i] && *list->ids[i] == *id) return true;
  return false;
}

}  // namespace

// Compares the raw eight octets; byte order plays no part.
bool PGP_KEY_ID::operator==(const PGP_KEY_ID& o) const { return std::memcmp(id, o.id, 8) == 0; }

// ---------------------------------------------------------------------------
// Numbers

PGPMultiPrecisionInteger::PGPMultiPrecisionInteger() : m_bits(0), m_octets(nullptr), m_owned(false) {}

PGPMultiPrecisionInteger::~PGPMultiPrecisionInteger() { Deinitialize(); }

// Frees owned octets only, since borrowed ones belong to whoever called SetNumber. Clearing the
// fields makes a second call harmless.
void PGPMultiPrecisionInteger::Deinitialize() {
  if (m_owned) std::free(m_octets);
  m_octets = nullptr;
  m_owned = false;
  m_bits = 0;
}

// Switches to borrowed storage: the octets must stay valid until this number is reset, refilled or
// destroyed. The const_cast does not lead to writes, because Initialize drops the borrowed pointer
// before allocating.
void PGPMultiPrecisionInteger::SetNumber(uint16_t bits, const uint8_t* octets) {
  Deinitialize();
  m_bits = bits;
  m_octets = const_cast<uint8_t*>(octets);
  m_owned = false;
}

// Makes an owned, unfilled buffer for a number of the given bit length, rounded up to whole
// octets: 1025 bits need (1025 + 7) / 8 = 129. The octet count is stored in size even if the
// allocation then fails.
bool PGPMultiPrecisionInteger::Initialize(uint16_t bits, size_t* size) {
  Deinitialize();
  size_t n = (size_t(bits) + 7) / 8;
  if (size) *size = n;
  m_bits = bits;
  // Zero bits is a success without a buffer, so m_octets stays null.
  if (n == 0) return true;
  m_octets = static_cast<uint8_t*>(std::malloc(n));
  if (!m_octets) {
    m_bits = 0;
    return false;
  }
  m_owned = true;
  return true;
}

// The copy always owns its octets, even when the source borrowed them, so it can outlive the
// source. A source without octets passes on just its bit count.
bool PGPMultiPrecisionInteger::CopyFrom(const PGPMultiPrecisionInteger& other) {
  // Self-copy must stop here, since Initialize would release the source's octets before they were
  // copied.
  if (this == &other) return true;
  size_t n = 0;
  if (!other.m_octets) {
    Deinitialize();
    m_bits = other.m_bits;
    return true;
  }
  if (!Initialize(other.m_bits, &n)) return false;
  if (n) std::memcpy(m_octets, other.m_octets, n);
  return true;
}

// Reads a 16-bit big-endian bit count and then the value straight into this number's own buffer.
// The 16-bit count limits the buffer to 8192 octets.
int PGPMultiPrecisionInteger::Parse(IBinaryInputStream* stream) {
  if (!stream) return kPGPNullArgument;
  Deinitialize();
  uint16_t bits = 0;
  if (stream->Read16be(&bits) != 0) return kPGPMalformed;
  size_t n = 0;
  if (!Initialize(bits, &n)) return kPGPNoMemory;
  if (n == 0) return kPGPOk;
  size_t got = 0;
  int r = stream->Read(m_octets, n, &got);
  if (r) return r;
  // On a short read the bit count and a partly filled buffer remain, so callers must go by the
  // return code.
  return got == n ? kPGPOk : kPGPMalformed;
}

// Feeds the number as it stands in a packet, bit count first: 1024 bits start with the octets 04
// 00. Key fingerprints and certifications depend on this exact form.
int PGPMultiPrecisionInteger::Hash(HashAlgorithm* hash) const {
  if (!hash) return kPGPNullArgument;
  if (!m_octets) return kPGPMalformed;
  uint8_t len[2] = {uint8_t(m_bits >> 8), uint8_t(m_bits)};
  Feed(hash, len, 2);
  Feed(hash, m_octets, SizeInBytes());
  return kPGPOk;
}

// ---------------------------------------------------------------------------
// Keys

PGPPublicKey::PGPPublicKey() : m_type(kNone), m_id(nullptr), m_time(0) {}

// Builds a key over borrowed memory: the id and the number octets are not copied and must outlive
// the key. A null creationTime is stored as 0.
PGPPublicKey::PGPPublicKey(uint32_t type, const PGP_KEY_ID* id, const int64_t* creationTime,
                           uint16_t bits0, const uint8_t* octets0, uint16_t bits1,
                           const uint8_t* octets1, uint16_t bits2, const uint8_t* octets2,
                           uint16_t bits3, const uint8_t* octets3)
    : m_type(type), m_id(id), m_time(creationTime ? *creationTime : 0) {
  m_number[0].SetNumber(bits0, octets0);
  m_number[1].SetNumber(bits1, octets1);
  // Without a third number the last two stay empty, which suits RSA with its modulus and exponent.
  if (octets2) {
    m_number[2].SetNumber(bits2, octets2);
    m_number[3].SetNumber(bits3, octets3);
  }
}

void PGPPublicKey::SetKeyTimeStamp(const uint32_t* time) {
  QIR_CONTRACT(time != nullptr, "__null != aTime");
  m_time = int64_t(*time);
}

bool PGPPublicKey::IsEqualKeyID(const PGP_KEY_ID* id) const {
  // A key without an id matches nothing, not even another missing id.
  return id && m_id && *id == *m_id;
}

// The type decides how many numbers must be present: two for RSA, four for DSA. A reset key has
// type kNone and is invalid.
bool PGPPublicKey::IsValid() const {
  if (m_type == kRSA) return m_number[0].IsValid() && m_number[1].IsValid();
  if (m_type == kDSA)
    return m_number[0].IsValid() && m_number[1].IsValid() && m_number[2].IsValid() &&
           m_number[3].IsValid();
  return false;
}

void PGPPublicKey::Reset() {
  m_type = kNone;
  // The id is borrowed, so the pointer is dropped and not freed.
  m_id = nullptr;
  m_time = 0;
  for (auto& n : m_number) n.Deinitialize();
}

// Copies the numbers but points m_id at idStorage, not at the source's id, so the copy does not
// depend on the source. The caller fills idStorage and keeps it alive. The source must be another
// object, because Reset comes first.
bool PGPPublicKey::CopyFrom(const PGPPublicKey& other, const PGP_KEY_ID* idStorage) {
  Reset();
  for (int i = 0; i < kNumbers; ++i)
    if (!m_number[i].CopyFrom(other.m_number[i])) {
      Reset();
      return false;
    }
  // Type, time and id are set after the numbers have been copied, so running out of memory leaves
  // an empty key of type kNone.
  m_type = other.m_type;
  m_time = other.m_time;
  m_id = idStorage;
  return true;
}

// Both ends are included: 0 to 1 reads the two RSA numbers and 0 to 3 the four DSA numbers, in
// stream order.
int PGPPublicKey::ParseKeyRange(IBinaryInputStream* stream, int first, int last) {
  QIR_CONTRACT(first <= last, "aBegin <= aEnd");
  QIR_CONTRACT(0 <= first, "PGP_NI_BEGIN <= aBegin");
  QIR_CONTRACT(last < kNumbers, "aEnd < PGP_NI_COUNT");
  for (int i = first; i <= last; ++i) {
    int r = m_number[i].Parse(stream);
    if (r) return r;
  }
  return kPGPOk;
}

int PGPPublicKey::ParseFromStream(IBinaryInputStream* stream, uint8_t algorithm) {
  if (!stream) return kPGPNullArgument;
  // Algorithm ids 1 to 3 are the RSA variants and share one layout, modulus then exponent.
  if (algorithm >= 1 && algorithm <= 3) {
    m_type = kRSA;
    return ParseKeyRange(stream, 0, 1);
  }
  // Id 17 is DSA, stored as p, q, g, y; VerifyDSA relies on these positions.
  if (algorithm == 17) {
    m_type = kDSA;
    return ParseKeyRange(stream, 0, 3);
  }
  return kPGPUnsupportedAlgorithm;
}

// Feeds the numbers in the order they were parsed, so the result matches the key part of the
// packet body.
int PGPPublicKey::Hash(HashAlgorithm* hash) const {
  if (!hash) return kPGPNullArgument;
  if (!IsValid()) return kPGPMalformed;
  int count = m_type == kRSA ? 2 : 4;
  for (int i = 0; i < count; ++i) {
    int r = m_number[i].Hash(hash);
    if (r) return r;
  }
  return kPGPOk;
}

// An empty array is as invalid as a null one, and a single bad key rejects the whole array.
bool Validate_PGPPublicKeyArray(const PGPPublicKeyArray_t* keys) {
  if (!keys || keys->count == 0 || !keys->keys) return false;
  for (size_t i = 0; i < keys->count; ++i)
    if (!keys->keys[i] || !keys->keys[i]->IsValid()) return false;
  return true;
}

// ---------------------------------------------------------------------------
// Packet headers and subpackets

int PGPPacket::ParseHeader(IBinaryInputStream* stream) {
  if (!stream) return kPGPNullArgument;
  uint8_t ctb = 0;
  // Failing on the very first octet gives kPGPUnusable; running out later, inside a header, gives
  // kPGPMalformed.
  if (stream->Read8(&ctb) != 0) return kPGPUnusable;
  if (!(ctb & 0x80)) return kPGPBadHeader;
  if (ctb & 0x40) {
    newFormat = true;
    tag = ctb & 0x3f;
    uint8_t o1 = 0;
    if (stream->Read8(&o1) != 0) return kPGPMalformed;
    // headerLength includes the tag octet, so headerLength plus bodyLength is the whole packet;
    // the walk uses that sum to track positions.
    if (o1 < 192) {
      bodyLength = o1;
      headerLength = 2;
    } else if (o1 <= 223) {
      uint8_t o2 = 0;
      if (stream->Read8(&o2) != 0) return kPGPMalformed;
      // For the octets 193 and 10 this gives 256 + 10 + 192 = 458.
      bodyLength = ((uint32_t(o1) - 192) << 8) + o2 + 192;
      headerLength = 3;
    } else if (o1 < 255) {
      // First octets 224 to 254 announce partial bodies sent in chunks, which this parser refuses.
      return kPGPUnsupportedLength;
    } else {
      uint32_t len = 0;
      if (stream->Read32be(&len) != 0) return kPGPMalformed;
      bodyLength = len;
      headerLength = 6;
    }
    return kPGPOk;
  }
  newFormat = false;
  // For 0x88 the tag is 2 and the low two bits are 0, so a one-octet length follows.
  tag = (ctb >> 2) & 0x0f;
  switch (ctb & 3) {
    case 0: {
      uint8_t l = 0;
      if (stream->Read8(&l) != 0) return kPGPMalformed;
      bodyLength = l;
      headerLength = 2;
      break;
    }
    case 1: {
      uint16_t l = 0;
      if (stream->Read16be(&l) != 0) return kPGPMalformed;
      bodyLength = l;
      headerLength = 3;
      break;
    }
    case 2: {
      uint32_t l = 0;
      if (stream->Read32be(&l) != 0) return kPGPMalformed;
      bodyLength = l;
      headerLength = 5;
      break;
    }
    // Old-format length form 3 leaves the body length open, and the walk needs a fixed length to
    // bound the packet.
    default:
      return kPGPUnsupportedLength;
  }
  return kPGPOk;
}

// Decodes just the length and type of a subpacket. It does not check that the body fits into size;
// TryDetectKeyID does that after the call.
int PGPSubPacket::Parse(const uint8_t* octets, size_t size) {
  if (!octets) return kPGPNullArgument;
  if (size < 2) return kPGPMalformed;
  uint8_t o1 = octets[0];
  if (o1 < 192) {
    length = o1;
    headerLength = 2;
  } else if (o1 < 255) {
    if (size < 3) return kPGPMalformed;
    length = ((uint64_t(o1) - 192) << 8) + octets[1] + 192;
    headerLength = 3;
  } else {
    if (size < 6) return kPGPMalformed;
    length = (uint64_t(octets[1]) << 24) | (uint64_t(octets[2]) << 16) |
             (uint64_t(octets[3]) << 8) | octets[4];
    headerLength = 6;
  }
  // length covers the type octet too. The octets 9, 16 mean type 16 with eight octets of data, and
  // headerLength is 2.
  type = octets[headerLength - 1];
  return kPGPOk;
}

// ---------------------------------------------------------------------------
// Digests

int PGPFactory::GetHashAlgorithm(uint8_t hashId, CountedPtr<HashAlgorithm>& out) {
  // Translates the OpenPGP hash id into the library's own number and returns an initialized
  // digest, ready for Feed. An unlisted id is refused before out is touched.
  int kind;
  switch (hashId) {
    case 2: kind = 3; break;   // SHA-1
    case 8: kind = 5; break;   // SHA-256
    case 9: kind = 6; break;   // SHA-384
    case 10: kind = 7; break;  // SHA-512
    case 11: kind = 4; break;  // SHA-224
    default: return kPGPUnsupportedHash;
  }
  out = HashAlgorithm::Create(Kind(kind));
  if (!out) return kPGPNoMemory;
  out->Initialize();
  return kPGPOk;
}

// ---------------------------------------------------------------------------
// Signature packets

PGPSignaturePacket::PGPSignaturePacket()
    : m_version(0), m_type(0), m_publicKeyAlgorithm(0), m_hashAlgorithm(0), m_hashed(nullptr),
      m_unhashed(nullptr), m_issuer(), m_hashPrefix{0, 0} {}

PGPSignaturePacket::~PGPSignaturePacket() { Reset(); }

// Frees both subpacket areas and empties the rest. Parse calls it first, so one object can be used
// for several signatures.
void PGPSignaturePacket::Reset() {
  std::free(m_hashed);
  std::free(m_unhashed);
  m_hashed = m_unhashed = nullptr;
  m_version = m_type = m_publicKeyAlgorithm = m_hashAlgorithm = 0;
  std::memset(&m_issuer, 0, sizeof m_issuer);
  m_hashPrefix[0] = m_hashPrefix[1] = 0;
  m_number[0].Deinitialize();
  m_number[1].Deinitialize();
}

int PGPSignaturePacket::ParseSubpaketset(IBinaryInputStream* stream, PGP_SUBPACKET_SET** area,
                                         uint16_t length) {
  // A length of 0 means that the stream carries a two-octet length of its own. Version 3 passes 5,
  // because its hashed part has a fixed size.
  if (length == 0) {
    if (stream->Read16be(&length) != 0) return kPGPMalformed;
  }
  std::free(*area);
  *area = nullptr;
  // An empty area stays null; TryDetectKeyID and Verify both accept that.
  if (length == 0) return kPGPOk;
  // The length has 16 bits, so a declared size cannot ask for much more than 64 KB.
  auto* set = static_cast<PGP_SUBPACKET_SET*>(std::malloc(size_t(length) + 2));
  if (!set) return kPGPNoMemory;
  set->length = length;
  *area = set;
  // The area already belongs to the packet at this point, so after a short read Reset still frees
  // it.
  return ReadExact(stream, set->octets, length) == 0 ? kPGPOk : kPGPMalformed;
}

// Walks the subpackets of one area until it finds type 16, the issuer key ID, and copies it into
// m_issuer. kPGPNoIssuer means the area was well formed but held none, which lets the caller try
// the other area.
int PGPSignaturePacket::TryDetectKeyID(const PGP_SUBPACKET_SET* area) {
  if (!area) return kPGPNoIssuer;
  const uint8_t* p = area->octets;
  uint64_t left = area->length;
  while (left > 0) {
    PGPSubPacket sub;
    int r = sub.Parse(p, size_t(left));
    if (r) return r;
    // A subpacket without its type octet, or running past its area.
    if (sub.length == 0 || sub.GetEnd() > left) return kPGPMalformed;
    if (sub.type == 16) {
      // The length includes the type octet, so one is taken off before comparing with the eight
      // octets of a key ID.
      if (sub.length - 1 < 8) return kPGPMalformed;
      std::memcpy(m_issuer.id, p + sub.headerLength, 8);
      return kPGPOk;
    }
    // Cannot pass the end of the area, because GetEnd was compared with left above.
    p += sub.GetEnd();
    left -= sub.GetEnd();
  }
  return kPGPNoIssuer;
}

// Reads either signature layout into the same fields, so Verify and the walk need not care where
// the issuer or the algorithms stood.
int PGPSignaturePacket::Parse(IBinaryInputStream* stream) {
  if (!stream) return kPGPNullArgument;
  Reset();
  if (stream->Read8(&m_version) != 0) return kPGPMalformed;
  if (m_version == 3) {
    uint8_t hashedLen = 0;
    // The hashed part of version 3 is always five octets: the signature type and a four-octet
    // time.
    if (stream->Read8(&hashedLen) != 0 || hashedLen != 5) return kPGPMalformed;
    int r = ParseSubpaketset(stream, &m_hashed, 5);
    if (r) return r;
    m_type = m_hashed->octets[0];
    // Version 3 has a fixed field for the issuer, so there are no subpackets to search.
    if (ReadExact(stream, m_issuer.id, 8) != 0) return kPGPMalformed;
    if (stream->Read8(&m_publicKeyAlgorithm) != 0) return kPGPMalformed;
    if (stream->Read8(&m_hashAlgorithm) != 0) return kPGPMalformed;
  } else if (m_version >= 4) {
    if (stream->Read8(&m_type) != 0 || stream->Read8(&m_publicKeyAlgorithm) != 0 ||
        stream->Read8(&m_hashAlgorithm) != 0)
      return kPGPMalformed;
    int r = ParseSubpaketset(stream, &m_hashed, 0);
    if (r) return r;
    r = ParseSubpaketset(stream, &m_unhashed, 0);
    if (r) return r;
    // The unhashed area is searched first. The hashed area is tried only if the first has no
    // issuer; a malformed first area fails the parse at once, and so does finding no issuer in
    // either.
    r = TryDetectKeyID(m_unhashed);
    if (r == kPGPNoIssuer) r = TryDetectKeyID(m_hashed);
    if (r) return r;
  }
  // The first two octets of the signed digest, which Verify compares before any public-key
  // arithmetic.
  if (ReadExact(stream, m_hashPrefix, 2) != 0) return kPGPMalformed;
  // An RSA signature is one number, while DSA has two, r and s. Other algorithms still parse, so
  // the walk can step over them, but Verify refuses them.
  if (m_publicKeyAlgorithm == 1) return m_number[0].Parse(stream);
  if (m_publicKeyAlgorithm == 17) {
    int r = m_number[0].Parse(stream);
    if (r) return r;
    return m_number[1].Parse(stream);
  }
  return kPGPOk;
}

// Expects a digest that has already taken in the signed data, adds the signature's own hashed
// fields and finishes it. The digest is used up by this, so it serves one signature.
int PGPSignaturePacket::Verify(HashAlgorithm* hash, const PGPPublicKey* key) {
  if (!hash || !key) return kPGPNullArgument;
  if (m_version >= 4) {
    uint16_t hl = m_hashed ? m_hashed->length : 0;
    uint8_t head[6] = {m_version, m_type, m_publicKeyAlgorithm, m_hashAlgorithm, uint8_t(hl >> 8),
                       uint8_t(hl)};
    Feed(hash, head, 6);
    if (hl) Feed(hash, m_hashed->octets, hl);
    uint8_t trailer[6] = {m_version, 0xff, 0, 0, 0, 0};
    // The trailer states how many signature octets were hashed: the six in head plus the hashed
    // area. With 26 octets of subpackets that is 32, so a version 4 trailer is 04 ff 00 00 00 20.
    Put32be(trailer + 2, uint32_t(hl) + 6);
    hash->TransformFinalBlock(trailer, 0, 6);
  } else if (m_version == 3) {
    // Version 3 adds just the type and time. Parse has stored exactly these five octets in
    // m_hashed.
    hash->TransformFinalBlock(m_hashed->octets, 0, 5);
  } else {
    hash->TransformFinalBlock(nullptr, 0, 0);
  }
  const unsigned char* digest = hash->Hash();
  if (!digest || hash->HashSize() < 2) return kPGPBadSignature;
  // A cheap test that rejects most mismatched data early; a match proves nothing yet, and the full
  // check follows.
  if (digest[0] != m_hashPrefix[0] || digest[1] != m_hashPrefix[1]) return kPGPBadSignature;
  if (m_publicKeyAlgorithm == 17) return VerifyDSA(key, hash);
  if (m_publicKeyAlgorithm == 1) return VerifyRSA(key, hash);
  return kPGPUnsupportedAlgorithm;
}

bool PGPSignaturePacket::PGPMultiPrecisionInteger2ByteArray(const PGPMultiPrecisionInteger* number,
                                                            ByteArray& out) {
  QIR_CONTRACT(number != nullptr, "__null != aMPI");
  // Filled separately so that out keeps its old value if the copy fails.
  ByteArray fresh;
  if (!fresh.CopyData(long(number->SizeInBytes()), number->Number())) return false;
  out = fresh;
  return true;
}

int PGPSignaturePacket::VerifyRSA(const PGPPublicKey* key, HashAlgorithm* hash) {
  if (key->Type() != PGPPublicKey::kRSA) return kPGPUnusable;
  const PGPMultiPrecisionInteger& n = key->Number(0);
  const PGPMultiPrecisionInteger& e = key->Number(1);
  const PGPMultiPrecisionInteger& s = m_number[0];
  if (n.SizeInBits() == 0 || e.SizeInBits() == 0 || s.SizeInBits() == 0 || !n.IsValid() ||
      !e.IsValid() || !s.IsValid())
    return kPGPUnusable;
  RSAParameters params;
  ByteArray sig, digest;
  if (!PGPMultiPrecisionInteger2ByteArray(&n, params.modulus) ||
      !PGPMultiPrecisionInteger2ByteArray(&e, params.exponent) ||
      !PGPMultiPrecisionInteger2ByteArray(&s, sig) ||
      !digest.CopyData(long(hash->HashSize()), hash->Hash()))
    return kPGPNoMemory;
  CountedPtr<CRSA> engine = RSACryptoServiceProvider::Create();
  if (!engine) return kPGPNoMemory;
  // The engine is sized by the modulus, so its bit count must be given before the parameters are
  // imported.
  if (!engine->Init(n.SizeInBits()) || !engine->ImportParameters(&params)) return kPGPUnusable;
  return PKCS1::Verify_v15(engine.get(), hash, digest, sig, true) ? kPGPOk : kPGPBadSignature;
}

// Recomputes r from the digest, s and the public key, and accepts the signature if the two agree.
// Failed arithmetic returns kPGPUnusable, so it cannot be taken for a match.
int PGPSignaturePacket::VerifyDSA(const PGPPublicKey* key, HashAlgorithm* hash) {
  if (key->Type() != PGPPublicKey::kDSA) return kPGPUnusable;
  // In order: r and s from the signature, then p, q, g and y from the key.
  const PGPMultiPrecisionInteger* nums[6] = {&m_number[0],    &m_number[1],    &key->Number(0),
                                             &key->Number(1), &key->Number(2), &key->Number(3)};
  for (auto* n : nums)
    if (n->SizeInBits() == 0 || !n->IsValid()) return kPGPUnusable;
  // All arithmetic runs at p's width.
  const unsigned width = BigInteger::BytesToAllocationUnit(unsigned(key->Number(0).SizeInBytes()));
  BigInteger r, s, p, q, g, y, h;
  if (!NumberAtWidth(p, key->Number(0), width) || !NumberAtWidth(q, key->Number(1), width) ||
      !NumberAtWidth(g, key->Number(2), width) || !NumberAtWidth(y, key->Number(3), width) ||
      !NumberAtWidth(r, m_number[0], width) || !NumberAtWidth(s, m_number[1], width))
    return kPGPUnusable;
  // DSA requires both r and s to lie strictly between 0 and q; zero or larger values are refused
  // before any arithmetic.
  if (r.IsZero() || s.IsZero() || r.Compare(q) >= 0 || s.Compare(q) >= 0) return kPGPUnusable;

  // The digest's leftmost words, as many as q has.
  unsigned qWords = q.Length();
  while (qWords > 1 && q.GetData()[qWords - 1] == 0) --qWords;
  // h is loaded at the digest's own size, then cut to the size of q and finally widened to the
  // common width. A 32-octet digest with a 20-octet q keeps its leftmost 20 octets.
  if (!h.Set(hash->Hash(), unsigned(hash->HashSize()))) return kPGPNoMemory;
  if (h.Length() > qWords && !h.ResizeWithData(qWords, true)) return kPGPNoMemory;
  if (h.Length() > width) return kPGPUnusable;
  if (!h.ResizeWithData(width, false)) return kPGPNoMemory;

  BigInteger w, u1, u2, a, b, v, quo;
  // Small example with p=23, q=11, g=4, y=18, h=6, r=1, s=4: w=3, u1=18 mod 11=7, u2=3, then a=8,
  // b=13, and v=104 mod 23=12.
  if (!BigInteger::Invm(w, s, q)) return kPGPUnusable;
  if (!BigInteger::Mulm(u1, h, w, q) || !BigInteger::Mulm(u2, r, w, q)) return kPGPUnusable;
  if (!BigInteger::Powm(a, g, u1, p) || !BigInteger::Powm(b, y, u2, p)) return kPGPUnusable;
  if (!BigInteger::Mulm(v, a, b, p)) return kPGPUnusable;
  // The remainder replaces v. In the example 12 mod 11 = 1, which equals r, so the signature
  // holds.
  if (!BigInteger::Div(quo, v, v, q)) return kPGPUnusable;
  return v.Compare(r) == 0 ? kPGPOk : kPGPBadSignature;
}

// ---------------------------------------------------------------------------
// Public-key and user ID packets

PGPPublicKeyPacket::PGPPublicKeyPacket()
    : m_version(0), m_algorithm(0), m_bodyLength(0), m_created(0), m_fingerprint{} {}

void PGPPublicKeyPacket::Reset() {
  m_version = m_algorithm = 0;
  m_bodyLength = 0;
  m_created = 0;
  m_key.Reset();
  std::memset(m_fingerprint, 0, sizeof m_fingerprint);
}

// Reads a version 4 key and derives its fingerprint by hashing it again with SHA-1. The order
// matters: Hash needs the body length, version, time, algorithm and numbers already stored.
int PGPPublicKeyPacket::Parse(IBinaryInputStream* stream, const PGPPacket* header) {
  if (!stream || !header) return kPGPNullArgument;
  Reset();
  // Six octets are the fixed fields: version, four of creation time, and algorithm.
  if (header->bodyLength < 6 || header->tag != kTagPublicKey) return kPGPMalformed;
  m_bodyLength = uint16_t(header->bodyLength);
  if (stream->Read8(&m_version) != 0 || stream->Read32be(&m_created) != 0) return kPGPUnusable;
  m_key.SetKeyTime(int64_t(m_created));
  if (m_version != 4) return kPGPUnsupportedVersion;
  if (stream->Read8(&m_algorithm) != 0) return kPGPUnusable;
  int r = m_key.ParseFromStream(stream, m_algorithm);
  if (r) return r;
  CountedPtr<HashAlgorithm> sha1;
  r = PGPFactory::GetHashAlgorithm(2, sha1);
  if (r) return r;
  r = Hash(sha1.get());
  if (r) return r;
  sha1->TransformFinalBlock(nullptr, 0, 0);
  std::memcpy(m_fingerprint, sha1->Hash(), 20);
  // The key receives its id as the last step, after the fingerprint has been written. Until then
  // IsEqualKeyID matches nothing.
  m_key.SetKeyID(KeyID());
  return kPGPOk;
}

// Hashes the key under a fixed old-format header, 0x99 and a two-octet length, whichever header
// format the stream used. A body of 269 octets begins 99 01 0d. Both the fingerprint and the
// certification check use this form.
int PGPPublicKeyPacket::Hash(HashAlgorithm* hash) const {
  if (!hash) return kPGPNullArgument;
  if (m_bodyLength == 0) return kPGPBadHeader;
  if (m_version < 4) return kPGPUnsupportedVersion;
  uint8_t prefix[9] = {0x99, uint8_t(m_bodyLength >> 8), uint8_t(m_bodyLength), m_version, 0, 0,
                       0, 0, m_algorithm};
  Put32be(prefix + 4, m_created);
  Feed(hash, prefix, 9);
  return m_key.Hash(hash);
}

void PGPUserIDPacket::Reset() {
  std::free(m_octets);
  m_octets = nullptr;
  m_length = 0;
}

int PGPUserIDPacket::Parse(IBinaryInputStream* stream, const PGPPacket* header) {
  if (!stream || !header) return kPGPNullArgument;
  if (header->bodyLength == 0 || header->tag != kTagUserId) return kPGPMalformed;
  // The old user ID is dropped only after the header has been accepted.
  Reset();
  m_octets = static_cast<uint8_t*>(std::malloc(header->bodyLength));
  if (!m_octets) return kPGPNoMemory;
  m_length = header->bodyLength;
  if (ReadExact(stream, m_octets, m_length) != 0) {
    // A partly read user ID is discarded, so one that is present is complete.
    Reset();
    return kPGPMalformed;
  }
  return kPGPOk;
}

// Requires the same length and the same octets, with no trimming or case folding. An empty
// required ID matches nothing.
bool PGPUserIDPacket::IsEqualUserId(const PGPRequiredUserId_t* required) const {
  if (!required || !required->octets || !m_octets) return false;
  if (required->length == 0 || required->length != m_length) return false;
  return std::memcmp(required->octets, m_octets, m_length) == 0;
}

int PGPUserIDPacket::Hash(HashAlgorithm* hash) const {
  if (!hash) return kPGPNullArgument;
  if (!m_octets) return kPGPMalformed;
  // Certifications hash a user ID behind 0xb4 and a four-octet length: 20 octets of text are
  // preceded by b4 00 00 00 14.
  uint8_t prefix[5] = {0xb4, 0, 0, 0, 0};
  Put32be(prefix + 1, m_length);
  Feed(hash, prefix, 5);
  Feed(hash, m_octets, m_length);
  return kPGPOk;
}

// ---------------------------------------------------------------------------
// The walk over one message

namespace {

// Holds the state of one walk: the key a one-pass packet chose, the running digest, the place of
// the literal data and the latest extension result. ParseAndVerify allocates the scratch buffer,
// so an object is good for one call.
class PGPOnePassSignedMessage {
 public:
  PGPOnePassSignedMessage() {}
  ~PGPOnePassSignedMessage() { std::free(m_scratch); }

  int ParseAndVerify(IBinaryInputStream* stream, const PGPPublicKeyArray_t* rootKeys,
                     const PGPPublicKeyArray_t* signingKeys, const PGPKeyIDArray_t* revoked,
                     const PGPRequiredUserId_t* userId, const int64_t* oldestKeyTime,
                     bool parseOnly, size_t* signerIndex, int64_t* signerKeyTime);
  int GetPlaintextDataOffsetAndLength(size_t* offset, size_t* length) const;

 private:
  // kNoUsableKey records that a one-pass packet was seen but named an unknown key; a later packet
  // may still improve on it.
  enum Selection { kNone, kNoUsableKey, kSigningKey, kCertifiedKey };

  int ParseTAVRINExtensionPacket(IBinaryInputStream* stream, const PGPPacket& header,
                                 const PGPPublicKeyArray_t* rootKeys,
                                 const PGPKeyIDArray_t* revoked, const PGPRequiredUserId_t* userId,
                                 const int64_t* oldestKeyTime, bool parseOnly,
                                 PGPKeyVerificationResult* result);
  int VerifyKeySignature(const PGPPublicKeyArray_t* rootKeys, const PGPUserIDPacket& userId,
                         PGPSignaturePacket& signature, PGPKeyVerificationResult* result);
  void SelectOnePass(const PGPPacket& header, int64_t position, const uint8_t body[13],
                     const PGPPublicKeyArray_t* signingKeys, const PGPKeyIDArray_t* revoked);
  int LiteralData(IBinaryInputStream* body, const PGPPacket& header, int64_t position,
                  bool parseOnly);
  bool HasUsableKey() const { return m_selection == kSigningKey || m_selection == kCertifiedKey; }

  static int GetSignaturePreference(const PGP_KEY_ID& id, const PGPPublicKeyArray_t* keys);
  static bool IsKeyRevoked(const PGP_KEY_ID* id, const PGPKeyIDArray_t* revoked) {
    return IdInList(id, revoked);
  }
  static bool IsKeyObsoleted(const int64_t* oldest, int64_t created) {
    // A null or zero limit switches the age check off, and a key without a creation time is not
    // judged. A key created exactly at the limit is still accepted.
    return oldest && *oldest != 0 && created != 0 && created < *oldest;
  }

  // Selected one-pass signature packet.
  PGPPacket m_onePassHeader;
  int64_t m_onePassPosition = -1;
  uint8_t m_onePass[13] = {};
  Selection m_selection = kNone;
  size_t m_selectedIndex = 0;
  // The certified key at the time of its selection: a later extension packet
  // replaces the message's extension key but not the key a one-pass packet
  // already chose.
  PGPPublicKey m_selectedKey;
  PGP_KEY_ID m_selectedKeyId = {};

  // Literal data.
  PGPPacket m_literalHeader;
  int64_t m_literalPosition = -1;
  bool m_literalRead = false;
  uint8_t m_format = 0;
  uint8_t m_nameLength = 0;
  uint32_t m_date = 0;
  char m_fileName[256] = {};

  PGPPacket m_signatureHeader;
  int64_t m_signaturePosition = -1;

  PGPPublicKeyPacket m_extensionKey;
  // Holds kPGPNotVerified until a bundle gives another outcome; the walk uses it to explain why no
  // signer was usable.
  PGPKeyVerificationResult m_extension;
  CountedPtr<HashAlgorithm> m_digest;
  uint8_t* m_scratch = nullptr;
};

// Returns the position of the key in the list, where a lower index means a more preferred signer,
// or -1 if it is absent.
int PGPOnePassSignedMessage::GetSignaturePreference(const PGP_KEY_ID& id,
                                                    const PGPPublicKeyArray_t* keys) {
  if (!keys || !keys->keys) return -1;
  for (size_t i = 0; i < keys->count; ++i)
    if (keys->keys[i] && keys->keys[i]->IsEqualKeyID(&id)) return int(i);
  return -1;
}

// Decides whether a one-pass packet replaces the current choice. The certified extension key wins
// over the listed keys; among those, the lowest index wins. Revoked keys are ignored.
void PGPOnePassSignedMessage::SelectOnePass(const PGPPacket& header, int64_t position,
                                            const uint8_t body[13],
                                            const PGPPublicKeyArray_t* signingKeys,
                                            const PGPKeyIDArray_t* revoked) {
  PGP_KEY_ID k;
  // The key ID follows four single octets: version, signature type, hash algorithm and key
  // algorithm.
  std::memcpy(k.id, body + 4, 8);
  bool take = false;
  if (m_extension.code == 0 && k == m_extension.keyId) {
    const PGPPublicKey* certified = m_extensionKey.GetPublicKey();
    if (certified) {
      // Stored first because the copied key keeps a pointer to this member.
      m_selectedKeyId = m_extension.keyId;
      if (!m_selectedKey.CopyFrom(*certified, &m_selectedKeyId)) return;
      m_selection = kCertifiedKey;
      take = true;
    }
  } else if (IsKeyRevoked(&k, revoked)) {
    return;
  } else if (m_selection == kNone) {
    int idx = GetSignaturePreference(k, signingKeys);
    // The first packet is recorded even if its key is unknown, so later ones are compared with it.
    m_selection = idx >= 0 ? kSigningKey : kNoUsableKey;
    m_selectedIndex = idx >= 0 ? size_t(idx) : 0;
    take = true;
  } else {
    int idx = GetSignaturePreference(k, signingKeys);
    // With index 2 selected, a later packet for index 0 takes over, while one for index 3 changes
    // nothing.
    if (idx >= 0 && (m_selection != kSigningKey || size_t(idx) < m_selectedIndex)) {
      m_selection = kSigningKey;
      m_selectedIndex = size_t(idx);
      take = true;
    }
  }
  if (take) {
    m_onePassHeader = header;
    m_onePassPosition = position;
    // Kept because octet 2 names the hash that LiteralData must start with.
    std::memcpy(m_onePass, body, 13);
  }
}

int PGPOnePassSignedMessage::VerifyKeySignature(const PGPPublicKeyArray_t* rootKeys,
                                                const PGPUserIDPacket& userId,
                                                PGPSignaturePacket& signature,
                                                PGPKeyVerificationResult* result) {
  // Starts as not verified, so each early return below leaves the key unaccepted. The caller reads
  // this code and not the return value.
  result->code = kPGPNotVerified;
  if (!rootKeys || !rootKeys->keys) return kPGPNotVerified;
  const PGPPublicKey* root = nullptr;
  for (size_t i = 0; i < rootKeys->count && !root; ++i)
    if (rootKeys->keys[i] && rootKeys->keys[i]->IsEqualKeyID(&signature.GetIssuer()))
      root = rootKeys->keys[i];
  if (!root) return kPGPNotVerified;
  // Accepts types 0x10 to 0x13, the four kinds of certification of a key and user ID. A signature
  // over a document must not count as one.
  if ((signature.GetSignatureType() & 0xfc) != 0x10) return kPGPNotVerified;

  CountedPtr<HashAlgorithm> digest;
  int r = PGPFactory::GetHashAlgorithm(signature.GetHashAlgorithm(), digest);
  if (r) return r;
  // The signed order is key, then user ID, then the signature's own fields, which Verify adds.
  // Swapping them would give another digest.
  r = m_extensionKey.Hash(digest.get());
  if (r) return r;
  if (!userId.IsPresent()) return kPGPMalformed;
  r = userId.Hash(digest.get());
  if (r) return r;
  r = signature.Verify(digest.get(), root);
  if (r) return r;
  const PGPPublicKey* key = m_extensionKey.GetPublicKey();
  if (!key) return kPGPMalformed;
  // Written only after the signature has been verified, so code 0 always comes with the id and
  // time of the certified key.
  result->code = kPGPOk;
  result->creationTime = m_extensionKey.GetCreatedTimestamp();
  result->keyId = *m_extensionKey.KeyID();
  return kPGPOk;
}

// Reads a bundle of nested packets and judges its key. The verdict goes into result, while the
// return value just tells whether the bundle could be read. A key can be accepted when it comes
// first, then its user ID, then the signature.
int PGPOnePassSignedMessage::ParseTAVRINExtensionPacket(
    IBinaryInputStream* stream, const PGPPacket& header, const PGPPublicKeyArray_t* rootKeys,
    const PGPKeyIDArray_t* revoked, const PGPRequiredUserId_t* userId,
    const int64_t* oldestKeyTime, bool parseOnly, PGPKeyVerificationResult* result) {
  result->code = kPGPNotVerified;
  if (header.bodyLength == 0) return kPGPMalformed;
  uint8_t subtype = 0;
  int r = stream->Read8(&subtype);
  if (r) return r;
  // The subtype octet has been read already, so it no longer counts.
  uint64_t left = uint64_t(header.bodyLength) - 1;
  // Other subtypes are skipped without error, and result stays not verified.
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
    // Both sizes are compared with left before being subtracted, since left is unsigned and would
    // wrap to a huge value. An inner packet therefore cannot claim more than its bundle holds.
    if (inner.headerLength > left) return kPGPMalformed;
    left -= inner.headerLength;
    if (inner.bodyLength > left) return kPGPMalformed;
    PacketBody body(stream, inner.bodyLength);
    IBinaryInputStream* in = body.reader();
    switch (inner.tag) {
      case kTagPublicKey:
        // A second key is refused; otherwise a verdict reached for the first key could be applied
        // to the second.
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
        // The signature has been parsed in any case, so a malformed one still fails the bundle.
        // After one success, further signatures cannot change the verdict.
        if (parseOnly || result->code == kPGPOk || !rootKeys || !keyRead) break;
        const PGP_KEY_ID* id = m_extensionKey.KeyID();
        int64_t created = m_extensionKey.GetCreatedTimestamp();
        // The cheaper rules come before the signature check, and the first that applies decides
        // the code. Key id and time are stored with a refusal, so the caller can report which key
        // it was.
        if (IsKeyRevoked(id, revoked)) {
          *result = {kPGPKeyRevoked, created, *id};
        } else if (IsKeyObsoleted(oldestKeyTime, created)) {
          *result = {kPGPKeyTooOld, created, *id};
        } else if (userId && !bundleUserId.IsEqualUserId(userId)) {
          *result = {kPGPWrongUserId, created, *id};
        } else {
          // The return value is not needed, as the outcome is in result->code.
          VerifyKeySignature(rootKeys, bundleUserId, sig, result);
        }
        break;
      }
      default:
        break;
    }
    // Moves past octets the packet's reader did not use, so the next inner header is read from its
    // true start.
    if (!body.SkipRest()) return kPGPMalformed;
    left -= inner.bodyLength;
  }
  return kPGPOk;
}

// Reads the literal packet's fields and feeds its content to a new digest, or skips the content
// when only parsing. m_literalRead turns true at the very end, so a packet cut short is never
// reported as content.
int PGPOnePassSignedMessage::LiteralData(IBinaryInputStream* body, const PGPPacket& header,
                                         int64_t position, bool parseOnly) {
  m_literalHeader = header;
  m_literalPosition = position;
  m_literalRead = false;
  if (body->Read8(&m_format) != 0 || body->Read8(&m_nameLength) != 0) return kPGPUnusable;
  // The name must leave room for the date; the content length is computed
  // from the rest only after this holds.
  if (header.bodyLength < 6 || m_nameLength > header.bodyLength - 6) return kPGPUnusable;
  if (m_nameLength && ReadExact(body, m_fileName, m_nameLength) != 0) return kPGPUnusable;
  // The name has at most 255 octets, so the terminator fits into the 256-octet array.
  m_fileName[m_nameLength] = '\0';
  if (body->Read32be(&m_date) != 0) return kPGPUnusable;
  if (!parseOnly) {
    // The hash comes from the selected one-pass packet, because the signature packet arrives after
    // the content.
    if (PGPFactory::GetHashAlgorithm(m_onePass[2], m_digest) != 0) return kPGPUnsupportedHash;
  }
  if (header.bodyLength < 7) return kPGPUnusable;
  // Format, name length and date take 6 octets. A body of 20 with a 4-octet name leaves 10 octets
  // of content.
  size_t content = size_t(header.bodyLength) - 6 - m_nameLength;
  if (parseOnly) {
    if (content && DiscardBytesFromInputStream(body, content) != 0) return kPGPUnusable;
    content = 0;
  }
  while (content > 0) {
    size_t want = content < kScratchSize ? content : kScratchSize;
    if (ReadExact(body, m_scratch, want) != 0) return kPGPUnusable;
    // Hashed in pieces of at most 4096 octets; just the content goes in, not the format, name or
    // date.
    Feed(m_digest.get(), m_scratch, want);
    content -= want;
  }
  m_literalRead = true;
  return kPGPOk;
}

// Reads packet after packet until a signature from the selected key gives the result or the stream
// ends. In parse-only mode no signature is checked, so a walk that reaches the end returns
// kPGPNotVerified, which PGPVerifySignature expects.
int PGPOnePassSignedMessage::ParseAndVerify(IBinaryInputStream* stream,
                                            const PGPPublicKeyArray_t* rootKeys,
                                            const PGPPublicKeyArray_t* signingKeys,
                                            const PGPKeyIDArray_t* revoked,
                                            const PGPRequiredUserId_t* userId,
                                            const int64_t* oldestKeyTime, bool parseOnly,
                                            size_t* signerIndex, int64_t* signerKeyTime) {
  m_scratch = static_cast<uint8_t*>(std::malloc(kScratchSize));
  if (!m_scratch) return kPGPNoMemory;
  // Without this the first literal packet could not tell a missing extension from a judged one.
  m_extension = PGPKeyVerificationResult();
  int64_t position = 0;

  for (;;) {
    int64_t avail = 0;
    if (stream->Available(&avail) != 0 || avail <= 0) return kPGPNotVerified;
    PGPPacket header;
    if (header.ParseHeader(stream) != 0) return kPGPMalformed;
    // Limits the reads below to this packet's body; the window is what makes the skip at the end
    // of the loop exact.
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
        // Without a usable key the content need not be hashed. If an extension key was refused,
        // its code and creation time are reported in place of the general kPGPNoSigner.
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
        // Written before the signature has been checked, so the index means something only
        // together with the return code.
        if (signerIndex) *signerIndex = m_selection == kCertifiedKey ? kCertifiedSigner : m_selectedIndex;
        const PGPPublicKey* key = nullptr;
        if (m_selection == kCertifiedKey) {
          key = m_selectedKey.IsValid() ? &m_selectedKey : nullptr;
        } else if (signingKeys && signingKeys->keys && m_selectedIndex < signingKeys->count) {
          key = signingKeys->keys[m_selectedIndex];
        }
        // Leaves the switch but not the loop, so the walk goes on to the next packet and can still
        // find the selected key's signature.
        if (!key || !key->IsEqualKeyID(&sig.GetIssuer())) break;  // another key's signature
        if (signerKeyTime) *signerKeyTime = key->GetKeyTimeStamp();
        // A signature before the content has no digest to check.
        if (!m_literalRead) return kPGPMalformed;
        // Finishes the shared digest, so the walk has to end here whatever the outcome.
        return sig.Verify(m_digest.get(), key);
      }
      case kTagExtension:
        // Each extension packet starts from a clean verdict, so the latest one counts. A key
        // already chosen by a one-pass packet is a separate copy and is not affected.
        m_extension = PGPKeyVerificationResult();
        // The verdict is passed on through m_extension. A refused bundle does not end the walk,
        // since the message may still be signed by a key from signingKeys.
        ParseTAVRINExtensionPacket(in, header, rootKeys, revoked, userId, oldestKeyTime,
                                   parseOnly, &m_extension);
        break;
      default:
        break;
    }
    if (!body.SkipRest()) return kPGPMalformed;
    // Tracks the start of the next packet from the declared sizes. This is where the reported
    // content offset comes from.
    position += int64_t(header.headerLength) + int64_t(header.bodyLength);
  }
}

int PGPOnePassSignedMessage::GetPlaintextDataOffsetAndLength(size_t* offset, size_t* length) const {
  QIR_CONTRACT(offset != nullptr, "__null != aOffset");
  QIR_CONTRACT(length != nullptr, "__null != aLength");
  // The offset counts from where the walk began. A literal packet at 15 with a 3-octet header and
  // an 8-octet name has its content at 15 + 3 + 6 + 8 = 32.
  if (!m_literalRead) return kPGPMalformed;
  *offset = size_t(m_literalPosition) + m_literalHeader.headerLength + 6 + m_nameLength;
  *length = size_t(m_literalHeader.bodyLength) - 6 - m_nameLength;
  return kPGPOk;
}

}  // namespace

// Runs one walk over the stream and reports where the content lies. Offset and length stay 0
// unless the walk ends with kPGPOk or kPGPNotVerified and a literal packet was read completely.
int PGPVerifySignature(IBinaryInputStream* stream, bool parseOnly,
                       const PGPPublicKeyArray_t* rootKeys, const PGPPublicKeyArray_t* signingKeys,
                       const PGPKeyIDArray_t* revokedKeyIds,
                       const PGPRequiredUserId_t* requiredUserId, const int64_t* oldestKeyTime,
                       size_t* contentOffset, size_t* contentLength, size_t* signerIndex,
                       int64_t* signerKeyTime) {
  QIR_CONTRACT(stream != nullptr, "__null != aStream");
  QIR_CONTRACT(contentOffset != nullptr, "__null != aOffset");
  QIR_CONTRACT(contentLength != nullptr, "__null != aLength");
  *contentOffset = 0;
  *contentLength = 0;
  // At least one key list must be given, even in parse-only mode. A list that is given must be
  // non-empty and hold valid keys.
  if (!rootKeys && !signingKeys) return kPGPNullArgument;
  if (rootKeys) QIR_CONTRACT(Validate_PGPPublicKeyArray(rootKeys), "Validate_PGPPublicKeyArray(aRootKeys)");
  if (signingKeys)
    QIR_CONTRACT(Validate_PGPPublicKeyArray(signingKeys), "Validate_PGPPublicKeyArray(aSigningKeys)");

  PGPOnePassSignedMessage* message = new (std::nothrow) PGPOnePassSignedMessage();
  if (!message) return kPGPNoMemory;
  int r = message->ParseAndVerify(stream, rootKeys, signingKeys, revokedKeyIds, requiredUserId,
                                  oldestKeyTime, parseOnly, signerIndex, signerKeyTime);
  // kPGPNotVerified is included because a parse-only walk ends that way. A caller that wants a
  // verified message must therefore test the code and not the offsets.
  if (r == kPGPOk || r == kPGPNotVerified) {
    size_t off = 0, len = 0;
    if (message->GetPlaintextDataOffsetAndLength(&off, &len) == kPGPOk) {
      *contentOffset = off;
      *contentLength = len;
    } else {
      // Neither outcome is useful without complete content, so its absence turns the result into
      // kPGPMalformed.
      r = kPGPMalformed;
    }
  }
  delete message;
  return r;
}
