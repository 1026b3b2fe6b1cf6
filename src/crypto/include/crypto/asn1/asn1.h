// ASN1: one BER/DER element (tag, length, value) with its decoded children.
//
// Parsing copies no bytes: every node's value and encoding are views into the
// parsed storage. Nodes built or changed in memory are re-encoded with the
// shortest definite lengths (or the indefinite form when flagged).
#pragma once

#include <cstdint>

#include "crypto/byte_array.h"
#include "crypto/byte_storage.h"
#include "crypto/counted_ptr.h"
#include "platform/containers/arraynothrow.h"

enum class ASN1_Flags : uint8_t {
  Modified = 1,          // the stored encoding no longer matches the node
  IndefiniteLength = 2,  // read, or to be written, with the indefinite length form
  Parsed = 4,            // the content has been decoded into children
};

inline ASN1_Flags operator|(ASN1_Flags a, ASN1_Flags b) {
  return static_cast<ASN1_Flags>(static_cast<uint8_t>(a) | static_cast<uint8_t>(b));
}

class ASN1 {
 public:
  // Deepest nesting of contents that decoding accepts.
  static const int32_t kMaxDepth = 1024;

  ASN1();
  explicit ASN1(uint8_t tag);
  ASN1(uint8_t tag, const unsigned char* bytes, unsigned long count);
  ASN1(uint8_t tag, const ByteArray& bytes);
  ASN1(const ASN1& other);
  ASN1& operator=(const ASN1& other);
  ~ASN1();
  bool Copy(const ASN1& other);

  // Sizes the encoding (fresh storage) to header plus count content octets
  // and writes the length octets; headerLength receives 2 to 6.
  bool SetAndFillLength(int64_t count, bool indefinite, int64_t& headerLength);

  // Parsing. From returns an empty pointer when the bytes do not parse. A
  // definite length must fit the octets that are left (at the top level also
  // 31 bits); one that does not is refused, never cut to fewer bits.
  static CountedPtr<ASN1> From(const ByteArray& bytes, bool deep);
  bool Parse(const ByteArray& bytes, int32_t depth);
  bool ParseIndefiniteLength(const ByteArray& bytes, int64_t& position, int32_t depth);
  bool Decode(const ByteArray& content, int32_t depth);
  bool Decode(const ByteArray& bytes, int64_t& position, int64_t end, int32_t depth);
  bool DecodeTLV(const ByteArray& bytes, int64_t& position, int64_t& contentLength, ASN1& node,
                 int32_t depth) const;
  bool DecodeItself(bool deep);
  // Reads the length field at data without a node. False when its octets
  // run past dataSize or its value needs more than 63 bits; a length beyond
  // the caller's data is for the caller to refuse.
  static bool ParseLength(const unsigned char* data, unsigned long dataSize, unsigned long* length,
                          const unsigned char** end);

  // Access.
  uint8_t Tag() const { return m_tag; }
  int64_t Length() const { return m_value.Length(); }
  int32_t Count() const { return static_cast<int32_t>(m_children.GetSize()); }
  bool IsValidCount(int32_t index) const { return index >= 0 && index < Count(); }
  bool IsValid() const { return m_tag != 0; }
  ASN1& operator[](int64_t index);
  const ASN1& operator[](int64_t index) const;
  ASN1& GetAt(int64_t index) { return (*this)[index]; }
  const ASN1& GetAt(int64_t index) const { return (*this)[index]; }
  // The child at index when it has exactly that tag, else null.
  ASN1* Element(int64_t index, uint8_t tag);
  const ASN1* Element(int64_t index, uint8_t tag) const;
  ByteArray& Value();
  const ByteArray& Value() const;
  const ByteArray& GetBytes() const;
  bool GetBytes3(ByteArrayStorage& out) const;
  int64_t GetBytesSize(bool withHeader) const;

  bool IsModified() const { return GetFlag(ASN1_Flags::Modified); }
  bool IsIndefiniteLength() const { return GetFlag(ASN1_Flags::IndefiniteLength); }
  bool IsParsed() const { return GetFlag(ASN1_Flags::Parsed); }
  // True when all the given bits are set.
  bool GetFlag(ASN1_Flags flags) const {
    return (m_flags & static_cast<uint8_t>(flags)) == static_cast<uint8_t>(flags);
  }
  void SetASN1Flag(ASN1_Flags flags) {
    m_flags = static_cast<uint8_t>(m_flags | static_cast<uint8_t>(flags));
  }
  void ClearASN1Flag(ASN1_Flags flags) {
    m_flags = static_cast<uint8_t>(m_flags & ~static_cast<uint8_t>(flags));
  }
  void ModifyFlag(ASN1_Flags flags, bool on) { on ? SetASN1Flag(flags) : ClearASN1Flag(flags); }

  // Building.
  bool Add(const ASN1& child);
  bool InsertAt(int32_t index, const ASN1& child);

  // Comparison.
  bool Equals(const ByteArray& bytes) const;
  bool CompareValue(const ByteArray& bytes) const;
  bool CompareValueWith(int64_t count, const unsigned char* bytes) const;
  bool CompareArray(const ByteArray& a, const ByteArray& b) const;
  static bool IsContentEqual(const ASN1& a, const ASN1& b);
  bool ShiftRight(int64_t amount, ByteArrayStorage& buffer);

 private:
  struct DecodeFrame;
  bool RunDecoder(const ByteArray* src, int64_t position, int64_t end, int32_t depth, bool range,
                  int64_t* endPosition);
  static bool ReadHeader(const ByteArray& bytes, int64_t start, uint8_t& tag, int64_t& contentStart,
                         int64_t& contentLength, bool& indefinite);
  static void SetViews(ASN1& node, const ByteArray& bytes, int64_t start, int64_t contentStart,
                       int64_t contentLength);
  static bool CopyTree(ASN1& dst, const ASN1& src);
  bool AppendEncoding(ByteArrayStorage& out) const;
  bool Reencode() const;

  uint8_t m_tag;
  mutable uint8_t m_flags;
  ByteArray m_value;
  mutable ByteArray m_encoding;
  CArrayNoThrow<ASN1, ASN1 const&> m_children;
};
