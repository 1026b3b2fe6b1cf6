// ASN1: parsing of BER/DER elements into trees of views onto the parsed bytes
// (definite and indefinite lengths, bounded depth), copies, element access,
// comparison and re-encoding.
#include "crypto/asn1/asn1.h"

#include <cstdint>
#include <cstring>

#include "crypto/asn1/asn1_tags.h"
#include "platform/contract_check.h"

namespace {

const uint8_t kModified = static_cast<uint8_t>(ASN1_Flags::Modified);
const uint8_t kIndefinite = static_cast<uint8_t>(ASN1_Flags::IndefiniteLength);
const uint8_t kParsed = static_cast<uint8_t>(ASN1_Flags::Parsed);

// Octets of the shortest definite length form for n content octets.
int DefiniteHeaderLength(int64_t n) {
  if (n < 0x80) return 2;
  if (n <= 0xFF) return 3;
  if (n <= 0xFFFF) return 4;
  if (n <= 0xFFFFFF) return 5;
  return 6;
}

// Writes the length octets for n (shortest definite form) at p; returns the
// number written.
int WriteLength(unsigned char* p, int64_t n) {
  const int header = DefiniteHeaderLength(n);
  if (header == 2) {
    p[0] = static_cast<unsigned char>(n);
    return 1;
  }
  const int count = header - 2;
  p[0] = static_cast<unsigned char>(0x80 | count);
  for (int i = 0; i < count; ++i) p[1 + i] = static_cast<unsigned char>(n >> (8 * (count - 1 - i)));
  return 1 + count;
}

// Reads the n long-form length octets at p, big-endian, into value. False
// when the value exceeds limit: the check comes before every shift, so no
// octet is shifted out and the same octets have no second, shorter reading.
// Leading zero octets are read (the value stays 0 until the first other).
bool ReadLongLength(const unsigned char* p, int64_t n, uint64_t limit, uint64_t& value) {
  uint64_t acc = 0;
  for (int64_t i = 0; i < n; ++i) {
    if (acc > (limit >> 8)) return false;
    acc = (acc << 8) | p[i];
    if (acc > limit) return false;
  }
  value = acc;
  return true;
}

bool AppendBytes(ByteArrayStorage& out, const unsigned char* data, int64_t n) {
  if (n <= 0) return true;
  const int64_t old = out.GetSize();
  if (!out.SetSize(old + n)) return false;
  std::memcpy(out.GetData() + old, data, static_cast<size_t>(n));
  return true;
}

}  // namespace

// One run of elements being decoded into node's children: the content form
// (src is node's value) or the range form (indefinite-length content inside
// src). tlvStart >= 0 marks the content of an indefinite-length child whose
// header began there; its element is completed when the run ends.
struct ASN1::DecodeFrame {
  ASN1* node;
  const ByteArray* src;
  int64_t pos;
  int64_t end;
  int32_t depth;
  bool range;
  bool done;
  int64_t tlvStart;
  int64_t contentStart;
};

ASN1::ASN1() : m_tag(0), m_flags(0) {}

ASN1::ASN1(uint8_t tag) : m_tag(tag), m_flags(0) {
  int64_t header = 0;
  if (!SetAndFillLength(0, false, header)) {
    m_tag = 0;
    return;
  }
  m_encoding.GetData()[0] = tag;
  m_value.SetBuffer(m_encoding, header, 0);
  m_flags = kParsed;
}

ASN1::ASN1(uint8_t tag, const unsigned char* bytes, unsigned long count) : m_tag(tag), m_flags(0) {
  int64_t header = 0;
  const int64_t n = bytes ? static_cast<int64_t>(count) : 0;
  if (n < 0 || !SetAndFillLength(n, false, header)) {
    // No storage for the element: the node stays invalid and empty.
    m_tag = 0;
    m_encoding.RemoveAll();
    return;
  }
  unsigned char* p = m_encoding.GetData();
  p[0] = tag;
  if (n) std::memcpy(p + header, bytes, static_cast<size_t>(n));
  m_value.SetBuffer(m_encoding, header, n);
  m_flags = kParsed;
}

ASN1::ASN1(uint8_t tag, const ByteArray& bytes)
    : ASN1(tag, bytes.HasData() ? bytes.GetData() : nullptr, static_cast<unsigned long>(bytes.Length())) {}

namespace {

struct CopyStep {
  ASN1* dst;
  const ASN1* src;
};

}  // namespace

// Copies src into dst, which has no children, without recursion (a deep tree
// must not exhaust the stack). Fields are copied even when memory for some
// children runs out; the result then is false.
bool ASN1::CopyTree(ASN1& dst, const ASN1& src) {
  CArrayNoThrow<CopyStep> work;
  if (!work.Add(CopyStep{&dst, &src})) return false;
  bool ok = true;
  while (work.GetSize() > 0) {
    const CopyStep step = work[work.GetSize() - 1];
    work.RemoveAt(work.GetSize() - 1);
    ASN1& d = *step.dst;
    const ASN1& from = *step.src;
    d.m_tag = from.m_tag;
    d.m_flags = from.m_flags;
    d.m_value = from.m_value;
    d.m_encoding = from.m_encoding;
    const int64_t n = from.m_children.GetSize();
    if (n == 0) continue;
    // The new slots are default nodes; they are not resized again, so the
    // addresses pushed below stay valid.
    if (!d.m_children.SetSize(n)) {
      ok = false;
      continue;
    }
    for (int64_t i = n - 1; i >= 0; --i) {
      if (!work.Add(CopyStep{&d.m_children[i], &from.m_children[i]})) {
        ok = false;
        break;
      }
    }
  }
  return ok;
}

ASN1::ASN1(const ASN1& other) : m_tag(0), m_flags(0) { CopyTree(*this, other); }

ASN1& ASN1::operator=(const ASN1& other) {
  if (this != &other) Copy(other);
  return *this;
}

ASN1::~ASN1() {}

bool ASN1::Copy(const ASN1& other) {
  if (this == &other) return true;
  // Through a separate tree first: other may lie inside this node's own
  // children, which are released before the copy lands here.
  ASN1 fresh;
  bool ok = CopyTree(fresh, other);
  m_children.SetSize(0);
  ok = CopyTree(*this, fresh) && ok;
  return ok;
}

bool ASN1::SetAndFillLength(int64_t count, bool indefinite, int64_t& headerLength) {
  const int64_t header = indefinite ? 2 : DefiniteHeaderLength(count);
  ByteArray fresh;
  if (!fresh.SetSize(static_cast<long>(header + count))) return false;
  unsigned char* p = fresh.GetData();
  p[0] = m_tag;
  if (indefinite)
    p[1] = 0x80;
  else
    WriteLength(p + 1, count);
  m_encoding = fresh;
  headerLength = header;
  return true;
}

// --- parsing ---------------------------------------------------------------

CountedPtr<ASN1> ASN1::From(const ByteArray& bytes, bool deep) {
  CountedPtr<ASN1> node = MakeCounted<ASN1>();
  if (!node) return node;
  if (!node->Parse(bytes, deep ? 0 : -1)) return CountedPtr<ASN1>();
  return node;
}

bool ASN1::Parse(const ByteArray& bytes, int32_t depth) {
  m_children.SetSize(0);
  m_flags = 0;
  m_value.RemoveAll();
  const int64_t size = bytes.Length();
  if (size < 2 || !bytes.HasData()) return false;
  const unsigned char* p = bytes.GetData();
  m_encoding = bytes;
  m_tag = p[0];
  if (p[1] == 0x80) {
    int64_t pos = 2;
    return ParseIndefiniteLength(bytes, pos, depth);
  }
  int64_t length = p[1];
  int64_t header = 2;
  if (p[1] > 0x80) {
    const int64_t n = p[1] - 0x80;
    if (n > size - 2) return false;
    header = 2 + n;
    // At most what is left of the input, and below 2^31 at the top level.
    const uint64_t left = static_cast<uint64_t>(size - header);
    uint64_t acc = 0;
    if (!ReadLongLength(p + 2, n, left < 0x7FFFFFFFu ? left : 0x7FFFFFFFu, acc)) return false;
    length = static_cast<int64_t>(acc);
  }
  if (length > size - header) return false;
  if (!m_value.SetBuffer(bytes, header, length)) return false;
  if (m_tag & ASN1Tag::kConstructed) {
    if (!Decode(m_value, depth + 1)) return false;
  }
  m_flags &= static_cast<uint8_t>(~kModified);
  return true;
}

bool ASN1::ParseIndefiniteLength(const ByteArray& bytes, int64_t& position, int32_t depth) {
  int64_t end = position;
  if (!RunDecoder(&bytes, position, bytes.Length(), depth, true, &end)) return false;
  position = end;
  m_flags |= kIndefinite;
  return true;
}

bool ASN1::Decode(const ByteArray& content, int32_t depth) {
  return RunDecoder(&content, 0, content.Length(), depth, false, nullptr);
}

bool ASN1::Decode(const ByteArray& bytes, int64_t& position, int64_t end, int32_t depth) {
  int64_t out = position;
  if (!RunDecoder(&bytes, position, end, depth, true, &out)) return false;
  position = out;
  return true;
}

bool ASN1::ReadHeader(const ByteArray& bytes, int64_t start, uint8_t& tag, int64_t& contentStart,
                      int64_t& contentLength, bool& indefinite) {
  const int64_t size = bytes.Length();
  if (start < 0 || start > size || size - start < 2 || !bytes.HasData()) return false;
  const unsigned char* p = bytes.GetData();
  tag = p[start];
  const uint8_t first = p[start + 1];
  int64_t pos = start + 2;
  indefinite = false;
  contentLength = 0;
  if (first == 0x80) {
    indefinite = true;
    contentStart = pos;
    return true;
  }
  if (first < 0x80) {
    contentLength = first;
  } else {
    const int64_t n = first - 0x80;
    if (n > size - pos) return false;
    // At most the octets left behind the length octets.
    uint64_t acc = 0;
    if (!ReadLongLength(p + pos, n, static_cast<uint64_t>(size - pos - n), acc)) return false;
    contentLength = static_cast<int64_t>(acc);
    pos += n;
  }
  // The content must end inside the bytes (compared with what is left, so
  // that a huge length cannot wrap the sum).
  if (contentLength > size - pos) return false;
  contentStart = pos;
  return true;
}

void ASN1::SetViews(ASN1& node, const ByteArray& bytes, int64_t start, int64_t contentStart,
                    int64_t contentLength) {
  node.m_encoding.SetBuffer(bytes, static_cast<long>(start),
                            static_cast<long>(contentStart + contentLength - start));
  node.m_value.SetBuffer(bytes, static_cast<long>(contentStart), static_cast<long>(contentLength));
  node.m_flags &= static_cast<uint8_t>(~kModified);
}

bool ASN1::DecodeTLV(const ByteArray& bytes, int64_t& position, int64_t& contentLength, ASN1& node,
                     int32_t depth) const {
  const int64_t start = position;
  uint8_t tag = 0;
  int64_t content = 0, length = 0;
  bool indefinite = false;
  if (!ReadHeader(bytes, start, tag, content, length, indefinite)) return false;
  node.m_tag = tag;
  if (indefinite) {
    int64_t pos = content;
    if (!node.ParseIndefiniteLength(bytes, pos, depth)) return false;
    length = pos - content;
  }
  SetViews(node, bytes, start, content, length);
  position = content;
  contentLength = length;
  return true;
}

// Decodes without recursion: the runs still open are kept on a heap stack,
// so hostile nesting costs memory bounded by the depth limit, not stack.
bool ASN1::RunDecoder(const ByteArray* src, int64_t position, int64_t end, int32_t depth, bool range,
                      int64_t* endPosition) {
  if (depth > kMaxDepth) return false;
  CArrayNoThrow<DecodeFrame> stack;
  if (!stack.Add(DecodeFrame{this, src, position, end, depth, range, false, -1, 0})) return false;

  // Removes the children whose indefinite-length content was still open.
  auto fail = [&stack]() {
    for (int64_t i = stack.GetSize() - 1; i > 0; --i) {
      if (stack[i].tlvStart < 0) continue;
      CArrayNoThrow<ASN1, ASN1 const&>& siblings = stack[i - 1].node->m_children;
      if (siblings.GetSize() > 0) siblings.RemoveAt(siblings.GetSize() - 1);
    }
    return false;
  };

  // After child's element (content at contentStart, contentLength octets) is
  // read into frame i: the end-of-contents element ends the run, a definite
  // constructed child gets its content decoded next.
  auto afterChild = [&stack](int64_t i, ASN1& child, int64_t contentStart, int64_t contentLength) {
    DecodeFrame& f = stack[i];
    if (f.range) child.m_flags &= static_cast<uint8_t>(~kModified);
    f.pos = contentStart + contentLength;
    if (child.m_tag == 0) {
      f.done = true;
      return true;
    }
    if ((child.m_tag & ASN1Tag::kConstructed) && !(child.m_flags & kIndefinite) && f.depth != -1) {
      const int32_t d = f.depth + 1;
      if (d > kMaxDepth) return false;
      return stack.Add(
          DecodeFrame{&child, &child.m_value, 0, child.m_value.Length(), d, false, false, -1, 0});
    }
    return true;
  };

  while (stack.GetSize() > 0) {
    const int64_t top = stack.GetSize() - 1;
    DecodeFrame& f = stack[top];
    if (!f.done && f.pos < f.end - 1) {
      CArrayNoThrow<ASN1, ASN1 const&>& children = f.node->m_children;
      if (!children.SetSize(children.GetSize() + 1)) return fail();
      ASN1& child = children[children.GetSize() - 1];
      const int32_t childDepth = f.range ? f.depth + 1 : f.depth;
      const ByteArray& bytes = *f.src;
      const int64_t start = f.pos;
      uint8_t tag = 0;
      int64_t content = 0, length = 0;
      bool indefinite = false;
      if (!ReadHeader(bytes, start, tag, content, length, indefinite)) {
        children.RemoveAt(children.GetSize() - 1);
        return fail();
      }
      child.m_tag = tag;
      if (indefinite) {
        if (childDepth > kMaxDepth) {
          children.RemoveAt(children.GetSize() - 1);
          return fail();
        }
        const DecodeFrame next{&child, f.src, content, bytes.Length(), childDepth,
                               true,   false, start,   content};
        if (!stack.Add(next)) {
          children.RemoveAt(children.GetSize() - 1);
          return fail();
        }
        continue;
      }
      SetViews(child, bytes, start, content, length);
      if (!afterChild(top, child, content, length)) return fail();
      continue;
    }

    // The run is complete.
    const DecodeFrame done = f;
    stack.RemoveAt(top);
    done.node->m_flags |= kParsed;
    if (done.range) done.node->m_flags &= static_cast<uint8_t>(~kModified);
    if (stack.GetSize() == 0) {
      if (endPosition) *endPosition = done.pos;
      return true;
    }
    if (done.tlvStart >= 0) {
      ASN1& child = *done.node;
      const int64_t length = done.pos - done.contentStart;
      child.m_flags |= kIndefinite;
      SetViews(child, *done.src, done.tlvStart, done.contentStart, length);
      if (!afterChild(stack.GetSize() - 1, child, done.contentStart, length)) return fail();
    }
  }
  return true;
}

bool ASN1::DecodeItself(bool deep) {
  if (m_flags & kParsed) return true;
  if (!(m_tag & ASN1Tag::kConstructed)) return false;
  if (!Decode(m_value, deep ? 1 : 0)) return false;
  m_flags |= kParsed;
  m_flags &= static_cast<uint8_t>(~kModified);
  return true;
}

bool ASN1::ParseLength(const unsigned char* data, unsigned long dataSize, unsigned long* length,
                       const unsigned char** end) {
  QIR_CONTRACT(data != nullptr && length != nullptr && end != nullptr,
               "__null != data && __null != length && __null != end");
  if (dataSize == 0) return false;
  if (data[0] < 0x81) {
    *length = data[0];
    *end = data + 1;
    return true;
  }
  const unsigned long n = data[0] - 0x80u;
  if (1 + n > dataSize) return false;
  // The caller compares the length with its data; a value beyond 63 bits,
  // which no input holds, is refused rather than cut.
  uint64_t acc = 0;
  if (!ReadLongLength(data + 1, static_cast<int64_t>(n), static_cast<uint64_t>(INT64_MAX), acc)) return false;
  *length = static_cast<unsigned long>(acc);
  *end = data + 1 + n;
  return true;
}

// --- access ----------------------------------------------------------------

ASN1& ASN1::operator[](int64_t index) {
  QIR_CONTRACT(index >= 0 && index < m_children.GetSize(), "child index out of range");
  return m_children[index];
}

const ASN1& ASN1::operator[](int64_t index) const {
  QIR_CONTRACT(index >= 0 && index < m_children.GetSize(), "child index out of range");
  return m_children[index];
}

ASN1* ASN1::Element(int64_t index, uint8_t tag) {
  QIR_CONTRACT(index >= 0, "0 <= index");
  if (index >= m_children.GetSize()) return nullptr;
  ASN1& child = m_children[index];
  return child.m_tag == tag ? &child : nullptr;
}

const ASN1* ASN1::Element(int64_t index, uint8_t tag) const {
  return const_cast<ASN1*>(this)->Element(index, tag);
}

ByteArray& ASN1::Value() {
  if (m_value.IsEmpty() && (m_flags & kModified)) Reencode();
  return m_value;
}

const ByteArray& ASN1::Value() const {
  if (m_value.IsEmpty() && (m_flags & kModified)) Reencode();
  return m_value;
}

bool ASN1::Reencode() const {
  ByteArrayStorage out;
  if (!GetBytes3(out)) return false;
  ByteArray fresh;
  if (!fresh.Import(out)) return false;
  m_encoding = fresh;
  m_flags &= static_cast<uint8_t>(~kModified);
  return true;
}

const ByteArray& ASN1::GetBytes() const {
  if (m_flags & kModified) Reencode();
  return m_encoding;
}

bool ASN1::AppendEncoding(ByteArrayStorage& out) const {
  if (!(m_flags & kModified)) {
    QIR_CONTRACT(m_encoding.GetBuffer() != nullptr, "__null != m_encoding.GetBuffer()");
    if (m_encoding.IsEmpty()) return true;
    return AppendBytes(out, m_encoding.GetData(), m_encoding.Length());
  }
  if (m_tag == 0) {
    static const unsigned char kEoc[2] = {0, 0};
    return AppendBytes(out, kEoc, 2);
  }
  ByteArrayStorage content;
  const unsigned char* contentBytes = nullptr;
  int64_t contentLength = 0;
  if (m_children.GetSize() > 0) {
    if (!content.SetSize(0, GetBytesSize(false) + 6)) return false;
    for (int64_t i = 0; i < m_children.GetSize(); ++i)
      if (!m_children[i].AppendEncoding(content)) return false;
    contentBytes = content.GetData();
    contentLength = content.GetSize();
  } else if (m_value.HasData()) {
    contentBytes = m_value.GetData();
    contentLength = m_value.Length();
  }
  unsigned char header[6];
  header[0] = m_tag;
  int headerLength;
  if (m_flags & kIndefinite) {
    header[1] = 0x80;
    headerLength = 2;
  } else {
    headerLength = 1 + WriteLength(header + 1, contentLength);
  }
  return AppendBytes(out, header, headerLength) && AppendBytes(out, contentBytes, contentLength);
}

bool ASN1::GetBytes3(ByteArrayStorage& out) const {
  if (!out.SetSize(0)) return false;
  return AppendEncoding(out);
}

int64_t ASN1::GetBytesSize(bool withHeader) const {
  int64_t size = 0;
  if (m_children.GetSize() > 0) {
    for (int64_t i = 0; i < m_children.GetSize(); ++i) size += m_children[i].GetBytesSize(true);
  } else if (withHeader) {
    size = m_value.Length();
  }
  if (withHeader) size += DefiniteHeaderLength(size);
  return size;
}

// --- building and comparison -------------------------------------------------

bool ASN1::Add(const ASN1& child) {
  m_flags |= kModified;
  return m_children.Add(child);
}

bool ASN1::InsertAt(int32_t index, const ASN1& child) {
  QIR_CONTRACT(index >= 0, "0 <= index");
  m_flags |= kModified;
  if (index >= m_children.GetSize()) return m_children.SetAtGrow(index, child);
  return m_children.InsertAt(index, child, 1);
}

bool ASN1::Equals(const ByteArray& bytes) const { return ByteArray::Compare(GetBytes(), bytes); }

bool ASN1::CompareValue(const ByteArray& bytes) const { return ByteArray::Compare(m_value, bytes); }

bool ASN1::CompareValueWith(int64_t count, const unsigned char* bytes) const {
  return ByteArray::CompareWith(m_value, static_cast<long>(count), bytes);
}

bool ASN1::CompareArray(const ByteArray& a, const ByteArray& b) const { return ByteArray::Compare(a, b); }

bool ASN1::IsContentEqual(const ASN1& a, const ASN1& b) {
  const ByteArray& ea = a.GetBytes();
  const ByteArray& eb = b.GetBytes();
  if (ea.IsEmpty() || eb.IsEmpty()) return false;
  return ByteArray::Compare(ea, eb);
}

bool ASN1::ShiftRight(int64_t amount, ByteArrayStorage& buffer) {
  QIR_CONTRACT(amount >= 0, "0 <= amount");
  if (amount == 0) return false;
  const int64_t n = buffer.GetSize();
  if (!buffer.SetSize(n + amount)) return false;
  std::memmove(buffer.GetData() + amount, buffer.GetData(), static_cast<size_t>(n));
  return true;
}
