// ASN.1 codec: parse (deep and lazy), decode lazy children, rebuild the tree
// in memory, re-encode it, and check that parsing the re-encoding gives the
// same tree again.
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
