// ASN.1 codec: parse (deep and lazy), decode lazy children, check every
// definite length against its length octets, rebuild the tree in memory,
// re-encode it, and check that parsing the re-encoding gives the same tree
// again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "crypto/asn1/asn1.h"

namespace {

ASN1 Rebuild(const ASN1& node) {
  if (!(node.Tag() & 0x20) || !node.IsParsed()) return ASN1(node.Tag(), node.Value());
  ASN1 out(node.Tag());
  if (node.IsIndefiniteLength()) out.SetASN1Flag(ASN1_Flags::IndefiniteLength);
  for (int i = 0; i < node.Count(); ++i) out.Add(Rebuild(node[i]));
  return out;
}

// A definite length read back from the node's own length octets, apart
// from the codec: leading zero octets aside, at most eight octets, and their
// value is the length of the node's value. A length cut to fewer bits would
// give the same octets a second reading.
void CheckLengthOctets(const ASN1& node, int depth) {
  if (depth > 1100) return;
  const ByteArray& enc = node.GetBytes();
  if (!node.IsIndefiniteLength() && enc.HasData() && enc.Length() >= 2) {
    const unsigned char* p = enc.GetData();
    uint64_t value = p[1];
    if (p[1] > 0x80) {
      int64_t n = p[1] - 0x80, i = 0;
      if (n > enc.Length() - 2) abort();
      while (i < n && p[2 + i] == 0) ++i;
      if (n - i > 8) abort();
      value = 0;
      for (; i < n; ++i) value = (value << 8) | p[2 + i];
    }
    if (value != static_cast<uint64_t>(node.Length())) abort();
  }
  for (int i = 0; i < node.Count(); ++i) CheckLengthOctets(node[i], depth + 1);
}

void Touch(ASN1& node, int depth) {
  if (depth > 64) return;
  node.DecodeItself(false);
  for (int i = 0; i < node.Count(); ++i) Touch(node[i], depth + 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ByteArray bytes;
  if (size == 0 || !bytes.CopyData(static_cast<long>(size), data)) return 0;

  CountedPtr<ASN1> lazy = ASN1::From(bytes, false);
  if (lazy) Touch(*lazy, 0);

  CountedPtr<ASN1> root = ASN1::From(bytes, true);
  if (!root) return 0;
  CheckLengthOctets(*root, 0);
  ASN1 first = Rebuild(*root);
  const ByteArray& encoded = first.GetBytes();
  if (encoded.IsEmpty()) return 0;
  // The bytes of a copy of the re-encoding, so that the second parse sees
  // storage of its own.
  ByteArray copy;
  if (!copy.TruncatedClone(encoded, 0)) return 0;
  CountedPtr<ASN1> again = ASN1::From(copy, true);
  if (!again) abort();
  ASN1 second = Rebuild(*again);
  if (!ByteArray::Compare(second.GetBytes(), copy)) abort();
  return 0;
}
