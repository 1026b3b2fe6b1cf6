// Numbers: INTEGER values to int32 and the checked text-to-number conversions.
#include "crypto/asn1/asn1_convert.h"

#include <climits>

#include "crypto/asn1/asn1_tags.h"
#include "platform/contract_check.h"

// --- numbers -----------------------------------------------------------------

bool ASN1Convert::ToInt32(const ASN1& node, int32_t& value) {
  // value is written only for an INTEGER tag. The octets run from high to low, so 01 00 gives 256,
  // and an INTEGER without content gives 0.
  if (node.Tag() != ASN1Tag::kInteger) return false;
  const ByteArray& v = node.Value();
  uint32_t acc = 0;
  if (!v.IsEmpty() && v.HasData()) {
    const unsigned char* p = v.GetData();
    for (long i = 0; i < v.Length(); ++i) acc = (acc << 8) | p[i];
  }
  value = static_cast<int32_t>(acc);
  return true;
}

namespace {

int DigitOf(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  return 99;
}

bool IsCSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// bits: 32 or 64. The result is the two's-complement pattern in 64 bits.
int StrToX(const char* text, const char** end, int base, int flags, unsigned bits, uint64_t* value) {
  if (end) *end = text;
  if (!text || !value || !(base == 0 || (base >= 2 && base <= 36))) return Convert::kInvalid;
  const uint64_t maxMag = bits == 64 ? UINT64_MAX : 0xFFFFFFFFull;
  const uint64_t signBit = uint64_t(1) << (bits - 1);
  const char* p = text;
  while (IsCSpace(*p)) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = (*p++ == '-');
  // 0x is a prefix only before a hex digit. With base 0, "0x1F" is 31 and "010" is octal 8, while
  // "0xg" yields 0.
  const bool hexPrefix = p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && DigitOf(p[2]) < 16;
  if (base == 0) base = hexPrefix ? 16 : (p[0] == '0' ? 8 : 10);
  if (base == 16 && hexPrefix) p += 2;
  uint64_t acc = 0;
  bool overflow = false, any = false;
  for (;; ++p) {
    const int d = DigitOf(*p);
    if (d >= base) break;
    any = true;
    if (overflow) continue;
    // Checked before multiplying, because the product could wrap. For 32 bits in base 10,
    // 429496729 followed by 5 is exactly the maximum 4294967295; followed by 6 it overflows.
    if (acc > (maxMag - static_cast<uint64_t>(d)) / static_cast<uint64_t>(base)) {
      overflow = true;
      if (!end) break;
      continue;
    }
    acc = acc * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
  }
  // Text without digits is not an error: value becomes 0 and end returns to the start of text,
  // which sets it apart from a written 0.
  if (!any) {
    if (end) *end = text;
    *value = 0;
    return Convert::kOk;
  }
  if (end) {
    while (DigitOf(*p) < base) ++p;
    *end = p;
  }
  const bool isUnsigned = flags == 1;
  if (overflow) {
    *value = isUnsigned ? maxMag : (negative ? signBit : signBit - 1);
    return Convert::kRange;
  }
  // A negative magnitude may equal signBit, a positive one must stay below it. "-2147483648"
  // passes in 32 bits and ends as the pattern 0x80000000.
  if (!isUnsigned && ((negative && acc > signBit) || (!negative && acc >= signBit))) {
    *value = negative ? signBit : signBit - 1;
    return Convert::kRange;
  }
  *value = (negative ? (~acc + 1) : acc) & maxMag;
  return Convert::kOk;
}

}  // namespace

int Convert::strtoxl_ec(const char* text, const char** end, int base, int flags, uint32_t* value) {
  uint64_t v = 0;
  // A null value reaches StrToX as null and comes back as kInvalid, which guards the store. After
  // kRange the clamped number is stored.
  const int code = StrToX(text, end, base, flags, 32, value ? &v : nullptr);
  if (code != kInvalid) *value = static_cast<uint32_t>(v);
  return code;
}

int Convert::strtoxq_ec(const char* text, const char** end, int base, int flags, uint64_t* value) {
  return StrToX(text, end, base, flags, 64, value);
}

int Convert::_atoi_ec(const char* text, int32_t* value) {
  uint32_t v = 0;
  const int code = strtoxl_ec(text, nullptr, 10, 0, value ? &v : nullptr);
  if (code != kInvalid) *value = static_cast<int32_t>(v);
  return code;
}

int Convert::_atoi64_ec(const char* text, int64_t* value) {
  uint64_t v = 0;
  const int code = strtoxq_ec(text, nullptr, 10, 0, value ? &v : nullptr);
  if (code != kInvalid) *value = static_cast<int64_t>(v);
  return code;
}

bool Convert::ToInt64(const char* text, int64_t& value) {
  QIR_CONTRACT(text != nullptr, "__null != str");
  uint64_t v = 0;
  // Range errors leave value untouched here, whereas _atoi64_ec stores the nearest limit.
  if (strtoxq_ec(text, nullptr, 10, 0, &v) != kOk) return false;
  value = static_cast<int64_t>(v);
  return true;
}

bool Convert::ToByte(const char* text, uint8_t& value) {
  if (!text) return false;
  uint32_t v = 0;
  if (strtoxl_ec(text, nullptr, 10, 0, &v) != kOk) return false;
  // The signed view lets "-1" be recognised as negative; the range check then admits 0 to 255
  // only.
  const int32_t s = static_cast<int32_t>(v);
  if (s < 0 || s > 255) return false;
  value = static_cast<uint8_t>(s);
  return true;
}
