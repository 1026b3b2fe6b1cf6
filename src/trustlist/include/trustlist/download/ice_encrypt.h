// The in-memory scramble of protected strings: a keystream made of six
// constant tables of prime lengths, XORed over the bytes. Applying it twice
// with the same phase restores the bytes. It only keeps secrets from standing
// in memory as plain text; nothing scrambled is ever stored or sent.
#pragma once

#include <cstdint>

// Scrambles or unscrambles length bytes at buffer in place. The phase sets
// where the tables start (phase mod each table's length); every caller
// passes 0.
void IceEncrypt(void* buffer, uint64_t phase, uint64_t length);
