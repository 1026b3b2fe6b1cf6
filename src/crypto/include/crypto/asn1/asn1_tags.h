// The identifier octets of ASN.1 elements: the universal types the code
// reads and writes, the class and form bits, and the context-specific tags
// [n] made from them. Every layer that compares or builds tags takes them
// from here.
#pragma once

#include <cstdint>

namespace ASN1Tag {

// Universal class, primitive form.
constexpr uint8_t kBoolean = 0x01;
constexpr uint8_t kInteger = 0x02;
constexpr uint8_t kBitString = 0x03;
constexpr uint8_t kOctetString = 0x04;
constexpr uint8_t kNull = 0x05;
constexpr uint8_t kOid = 0x06;
constexpr uint8_t kUtf8String = 0x0C;
constexpr uint8_t kPrintableString = 0x13;
constexpr uint8_t kTeletexString = 0x14;  // T61String
constexpr uint8_t kIa5String = 0x16;
constexpr uint8_t kUtcTime = 0x17;
constexpr uint8_t kGeneralizedTime = 0x18;
constexpr uint8_t kBmpString = 0x1E;

// The form bit: set for an element whose content is a series of elements.
constexpr uint8_t kConstructed = 0x20;
// The class bits of a context-specific tag.
constexpr uint8_t kContextSpecific = 0x80;

// Universal class, constructed form.
constexpr uint8_t kConstructedOctetString = kConstructed | kOctetString;  // streamed BER
constexpr uint8_t kSequence = 0x30;
constexpr uint8_t kSet = 0x31;

// [number], primitive (an IMPLICIT primitive type), for numbers below 31.
constexpr uint8_t Context(uint8_t number) { return static_cast<uint8_t>(kContextSpecific | number); }
// [number], constructed (EXPLICIT, or an IMPLICIT SEQUENCE or SET), for
// numbers below 31.
constexpr uint8_t ContextConstructed(uint8_t number) {
  return static_cast<uint8_t>(kContextSpecific | kConstructed | number);
}

}  // namespace ASN1Tag
