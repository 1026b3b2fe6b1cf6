// The deployment token appended to the installer package: a block of n + 41
// bytes at the end of the package file.
//
//   offset  size  field
//   0       12    start magic: "TVX" 01 02 03 05 08 0D 15 22 37
//   12      8     n, the length of the data, big-endian
//   20      n     the token data
//   20 + n  1     the data bytes added modulo 256
//   21 + n  8     n again, big-endian
//   29 + n  12    end magic: 01 02 03 05 08 0D 15 22 37 "TVX"
//
// The reader looks at the end of the file first: the end magic and the
// trailing length in the last 4096 bytes locate the block. When the end holds
// no valid block it scans the whole file for start magics; the last valid
// block in file order wins, also one that starts inside an earlier block's
// data. The reader logs nothing; its result says what it found.
#pragma once

#include <vector>

// 1: a valid block was found and `token` holds its data; 0: no valid block
// (`token` unchanged); -1: the file cannot be opened, positioned or read, is
// shorter than 4096 bytes, or its trailing length is longer than the file.
int pkg_token_read_file(const char* path, std::vector<unsigned char>& token);
// The same on an open descriptor, whose file position it moves.
int pkg_token_read_fd(int fd, std::vector<unsigned char>& token);
// The end check alone, with the same results.
int pkg_token_try_end(int fd, std::vector<unsigned char>& token);

// Appends one block holding `token` to the file at `path`. 0: written; -1: an
// empty token (the file is not touched), or the file could not be opened or
// the block not written in full (what was written stays).
int pkg_token_append(const char* path, const std::vector<unsigned char>& token);
