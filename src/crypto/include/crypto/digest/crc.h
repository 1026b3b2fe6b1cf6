// Table-driven CRCs.
#pragma once

#include <cstdint>

// CRC with the polynomial 0x1021, most significant bit first, no reflection
// and no final XOR, continued from crc (0: XMODEM, 0xFFFF: CCITT-FALSE).
unsigned short c_crc16(const void* data, unsigned long length, unsigned short crc);
// The CRC-32 of IEEE 802.3; 0 starts a new CRC, a previous result continues it.
unsigned int c_crc32(const void* data, unsigned long length, unsigned int crc);
// Two CRC-32s in one value: the high half over the first length / 2 bytes,
// the low half over the rest, each continued from its half of start.
unsigned long long double_crc32(const void* data, unsigned long length, unsigned long long start);

extern const uint16_t crc16tab[256];
extern const uint32_t crc32tab[256];
