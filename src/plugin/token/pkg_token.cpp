// Reading and appending the deployment token block of a package file.

#include "plugin/token/pkg_token.h"

#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <exception>
#include <limits>

#ifdef __SSE2__
#include <immintrin.h>
#endif

namespace {

constexpr unsigned char kMagicBegin[12] = {'T',  'V',  'X',  0x01, 0x02, 0x03,
                                           0x05, 0x08, 0x0D, 0x15, 0x22, 0x37};
constexpr unsigned char kMagicEnd[12] = {0x01, 0x02, 0x03, 0x05, 0x08, 0x0D, 0x15, 0x22, 0x37, 'T', 'V', 'X'};
constexpr size_t kMagicSize = sizeof kMagicBegin;
constexpr size_t kHeaderSize = kMagicSize + 8;  // start magic and length
constexpr uint64_t kFrameSize = 41;             // everything of a block but its data
constexpr size_t kWindow = 4096;
// The largest n the end check takes from the last window; from 4055 on the
// block is read after a seek, although 4055 would just fit.
constexpr uint64_t kMaxInWindow = kWindow - kFrameSize - 1;
constexpr size_t kReadOnChunk = 64 * 1024;

uint64_t BigEndian64(const unsigned char* p) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = v << 8 | p[i];
  return v;
}

void PutBigEndian64(uint64_t v, unsigned char* p) {
  for (int i = 7; i >= 0; --i, v >>= 8) p[i] = static_cast<unsigned char>(v);
}

unsigned char Sum(const unsigned char* p, size_t n) {
  uint64_t s = 0;
  size_t i = 0;
#ifdef __SSE2__
  // Eight byte sums per lane, 16 bytes at a time.
  __m128i acc = _mm_setzero_si128();
  for (; i + 16 <= n; i += 16)
    acc = _mm_add_epi64(acc, _mm_sad_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)),
                                          _mm_setzero_si128()));
  s = static_cast<uint64_t>(_mm_cvtsi128_si64(acc)) +
      static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(acc, acc)));
#endif
  for (; i < n; ++i) s += p[i];
  return static_cast<unsigned char>(s);
}

// Reads until `size` bytes or the end of the file: the count read, -1 on a
// read error.
ssize_t ReadFull(int fd, unsigned char* buffer, size_t size) {
  size_t done = 0;
  while (done < size) {
    ssize_t r = read(fd, buffer + done, size - done);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return -1;
    if (r == 0) break;
    done += static_cast<size_t>(r);
  }
  return static_cast<ssize_t>(done);
}

// As ReadFull, at a file offset, leaving the file position alone.
ssize_t ReadFullAt(int fd, unsigned char* buffer, size_t size, uint64_t at) {
  size_t done = 0;
  while (done < size) {
    ssize_t r = pread(fd, buffer + done, size - done, static_cast<off_t>(at + done));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return -1;
    if (r == 0) break;
    done += static_cast<size_t>(r);
  }
  return static_cast<ssize_t>(done);
}

#if defined(__x86_64__) && defined(__GNUC__)
// The first multiple of 64 from which on a pair "TV" may stand (see below),
// 32 bytes per step where the processor has the wider registers.
__attribute__((target("avx2"))) size_t SkipWithoutPairWide(const unsigned char* p, size_t count) {
  const __m256i first = _mm256_set1_epi8(static_cast<char>(kMagicBegin[0]));
  const __m256i second = _mm256_set1_epi8(static_cast<char>(kMagicBegin[1]));
  size_t i = 0;
  for (; i + 64 <= count; i += 64) {
    const __m256i a0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
    const __m256i b0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + 1));
    const __m256i a1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + 32));
    const __m256i b1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + 33));
    const __m256i m = _mm256_or_si256(
        _mm256_and_si256(_mm256_cmpeq_epi8(a0, first), _mm256_cmpeq_epi8(b0, second)),
        _mm256_and_si256(_mm256_cmpeq_epi8(a1, first), _mm256_cmpeq_epi8(b1, second)));
    if (!_mm256_testz_si256(m, m)) break;
  }
  return i;
}

const bool kWideRegisters = __builtin_cpu_supports("avx2");
#endif

// The first i < count at which p[i] and p[i + 1] are the start magic's first
// two bytes ("TV"), else count; p[count] must be readable. Random package
// data hold such a pair once in 64 KiB, so the 12-byte comparison is rare.
size_t FindMagicStart(const unsigned char* p, size_t count) {
  size_t i = 0;
#ifdef __SSE2__
  const __m128i first = _mm_set1_epi8(static_cast<char>(kMagicBegin[0]));
  const __m128i second = _mm_set1_epi8(static_cast<char>(kMagicBegin[1]));
  auto pairs = [&](size_t at) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at + 1));
    return _mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(b, second));
  };
  // 64 bytes at a time while nothing is found; the 16-byte steps below then
  // name the position.
#if defined(__x86_64__) && defined(__GNUC__)
  if (kWideRegisters) i = SkipWithoutPairWide(p, count);
#endif
  for (; i + 64 <= count; i += 64) {
    const __m128i any = _mm_or_si128(_mm_or_si128(pairs(i), pairs(i + 16)),
                                     _mm_or_si128(pairs(i + 32), pairs(i + 48)));
    if (_mm_movemask_epi8(any) != 0) break;
  }
  for (; i + 16 <= count; i += 16) {
    const int mask = _mm_movemask_epi8(pairs(i));
    if (mask != 0) return i + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
  }
#endif
  for (; i < count; ++i)
    if (p[i] == kMagicBegin[0] && p[i + 1] == kMagicBegin[1]) return i;
  return count;
}

// Takes `n` data bytes into `token`: false when out of memory.
bool Assign(std::vector<unsigned char>& token, const unsigned char* data, size_t n) {
  try {
    token.assign(data, data + n);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// The block whose data length is n and that ends at the end of the file,
// longer than the last window: read from n + 41 bytes before the end.
int ReadLongBlockAtEnd(int fd, uint64_t file_size, uint64_t n, std::vector<unsigned char>& token) {
  // The length comes from the file: one the file cannot hold is no block,
  // refused before anything is sought or allocated. file_size >= 4096, so
  // the subtraction cannot wrap, and n + 41 cannot overflow below it.
  if (n > file_size - kFrameSize) return -1;
  const uint64_t block_size = n + kFrameSize;
  if (block_size > static_cast<uint64_t>(std::numeric_limits<off_t>::max())) return -1;
  if (lseek(fd, -static_cast<off_t>(block_size), SEEK_END) < 0) return -1;
  unsigned char header[kHeaderSize];
  if (ReadFull(fd, header, sizeof header) != static_cast<ssize_t>(sizeof header)) return -1;
  if (memcmp(header, kMagicBegin, kMagicSize) != 0) return 0;
  if (n >= std::numeric_limits<size_t>::max() ||
      n > static_cast<uint64_t>(std::numeric_limits<ssize_t>::max()))
    return -1;
  std::vector<unsigned char> data;
  try {
    data.resize(static_cast<size_t>(n) + 1);  // the data and the sum byte
  } catch (const std::exception&) {
    return -1;
  }
  if (ReadFull(fd, data.data(), data.size()) != static_cast<ssize_t>(data.size())) return -1;
  const unsigned char sum = data.back();
  data.pop_back();
  if (Sum(data.data(), data.size()) != sum) return 0;
  token.swap(data);
  return 1;
}

// The forward scan over the whole file.
//
// A candidate is valid when its data bytes add up to its sum byte: with S(x)
// a running sum, modulo 256, of the file's bytes before offset x (counted
// from the first candidate's window on), S(sum byte) - S(data) = sum byte.
// The scan carries S from window to window, so a candidate whose sum byte
// lies in the window costs nothing more. For a sum byte further on, a
// read-ahead front sums the file ahead of the scan, once, noting S every
// kStep bytes: a sum byte the front has passed costs one read of at most
// kStep bytes, one further on moves the front. The work is linear in the
// file size however many candidates there are and however far their data
// reach; the memory is one byte per kStep bytes ahead of the scan.
class Scanner {
 public:
  explicit Scanner(int fd) : m_fd(fd) {}

  int Run(std::vector<unsigned char>& token);

 private:
  // Whether the candidate at window position `pos` (its 20 header bytes in
  // the window) is a valid block; -1 on a read error.
  int Examine(size_t pos);
  // S at window position `i` (at most m_length).
  unsigned char SumBefore(size_t i);
  // The window's first `count` bytes are done with: the window's start
  // moves on by `count` bytes.
  void Consume(size_t count);
  // S at file offset `at`, beyond the window, and the byte there. 1: found;
  // 0: the file ends before `at`; -1: a read error.
  int SumAhead(uint64_t at, unsigned char& sum, unsigned char& byte);
  // Moves the front on to just past `at`, reading the file.
  int AdvanceFront(uint64_t at, unsigned char& sum, unsigned char& byte);

  static constexpr size_t kStep = 256;

  const int m_fd;
  uint64_t m_fileSize = 0;
  unsigned char m_window[kWindow];
  size_t m_length = 0;                  // bytes in the window
  uint64_t m_base = 0;                  // file offset of the window's first byte
  bool m_summing = false;               // S is being counted
  unsigned char m_baseSum = 0;          // S(m_base)
  unsigned char m_prefix[kWindow + 1];  // S(m_base + i) - S(m_base), once taken
  size_t m_prefixLength = 0;            // entries of m_prefix that hold
  bool m_found = false;                 // the last valid block so far
  uint64_t m_foundData = 0;
  uint64_t m_foundLength = 0;
  // The read-ahead front: bytes from m_origin to m_front summed,
  // m_marks[k] = S(m_origin + k * kStep). Unused while m_marks is empty.
  uint64_t m_origin = 0;
  uint64_t m_front = 0;
  unsigned char m_frontSum = 0;  // S(m_front)
  std::vector<unsigned char> m_marks;
  std::vector<unsigned char> m_chunk;  // the front's last read
  uint64_t m_chunkAt = 0;
  size_t m_chunkLength = 0;
};

int Scanner::Run(std::vector<unsigned char>& token) {
  if (lseek(m_fd, 0, SEEK_SET) != 0) return -1;
  struct stat st;
  if (fstat(m_fd, &st) != 0 || st.st_size < 0) return -1;
  m_fileSize = static_cast<uint64_t>(st.st_size);
  size_t pos = 0;
  for (;;) {
    if (pos >= m_length) {
      Consume(m_length);
      m_length = 0;
      pos = 0;
      ssize_t r = ReadFull(m_fd, m_window, kWindow);
      if (r <= 0) break;  // a read error or the end of the file ends the scan
      m_length = static_cast<size_t>(r);
    }
    // Where a whole header fits in the window, only a whole start magic
    // makes a candidate worth looking at.
    const size_t header_end = m_length >= kHeaderSize ? m_length - kHeaderSize + 1 : 0;
    if (pos < header_end) {
      const size_t at = FindMagicStart(m_window + pos, header_end - pos);
      if (at < header_end - pos) {
        pos += at;
        if (memcmp(m_window + pos, kMagicBegin, kMagicSize) == 0 && Examine(pos) < 0) return -1;
        ++pos;  // also inside the data of a block just found
        continue;
      }
      pos = header_end;
    }
    // Near the window's end: a candidate needs its 20 bytes at hand.
    const void* hit = memchr(m_window + pos, kMagicBegin[0], m_length - pos);
    if (!hit) {
      pos = m_length;
      continue;
    }
    pos = static_cast<size_t>(static_cast<const unsigned char*>(hit) - m_window);
    const size_t rest = m_length - pos;
    // What the window holds of a start magic already differs: no block here,
    // whatever the file holds next.
    if (memcmp(m_window + pos, kMagicBegin, rest < kMagicSize ? rest : kMagicSize) != 0) {
      ++pos;
      continue;
    }
    // The rest of the window moves to its start and the window fills up.
    Consume(pos);
    memmove(m_window, m_window + pos, rest);
    m_length = rest;
    pos = 0;
    ssize_t r = ReadFull(m_fd, m_window + rest, kWindow - rest);
    if (r < 0) return -1;
    m_length += static_cast<size_t>(r);
    if (m_length < kHeaderSize) break;  // fewer than 20 bytes before the end: no block here or after
    if (memcmp(m_window, kMagicBegin, kMagicSize) == 0 && Examine(0) < 0) return -1;
    ++pos;  // also inside the data of a block just found
  }
  if (!m_found) return 0;
  // The data of the last valid block: its length is within the file.
  std::vector<unsigned char> data;
  try {
    data.resize(static_cast<size_t>(m_foundLength));
  } catch (const std::exception&) {
    return -1;
  }
  if (ReadFullAt(m_fd, data.data(), data.size(), m_foundData) != static_cast<ssize_t>(data.size())) return -1;
  token.swap(data);
  return 1;
}

void Scanner::Consume(size_t count) {
  if (m_summing) {
    const unsigned char consumed = count < m_prefixLength ? m_prefix[count] : Sum(m_window, count);
    m_baseSum = static_cast<unsigned char>(m_baseSum + consumed);
  }
  m_base += count;
  m_prefixLength = 0;
}

unsigned char Scanner::SumBefore(size_t i) {
  if (m_prefixLength == 0) {
    m_prefix[0] = 0;
    m_prefixLength = 1;
  }
  for (; m_prefixLength <= i; ++m_prefixLength)
    m_prefix[m_prefixLength] = static_cast<unsigned char>(m_prefix[m_prefixLength - 1] +
                                                          m_window[m_prefixLength - 1]);
  return static_cast<unsigned char>(m_baseSum + m_prefix[i]);
}

int Scanner::Examine(size_t pos) {
  m_summing = true;
  const uint64_t n = BigEndian64(m_window + pos + kMagicSize);
  const uint64_t data_at = m_base + pos + kHeaderSize;
  // The data and the sum byte must lie within the file.
  if (data_at >= m_fileSize || n > m_fileSize - data_at - 1) return 0;
  const uint64_t sum_at = data_at + n;
  unsigned char through, sum_byte;  // S(sum_at) and the sum byte
  if (n < m_length - pos - kHeaderSize) {
    const size_t i = pos + kHeaderSize + static_cast<size_t>(n);
    through = SumBefore(i);
    sum_byte = m_window[i];
  } else {
    const int r = SumAhead(sum_at, through, sum_byte);
    if (r <= 0) return r;
  }
  const int valid = static_cast<unsigned char>(through - SumBefore(pos + kHeaderSize)) == sum_byte;
  if (valid) {
    m_found = true;
    m_foundData = data_at;
    m_foundLength = n;
  }
  return valid;
}

int Scanner::SumAhead(uint64_t at, unsigned char& sum, unsigned char& byte) {
  const uint64_t window_end = m_base + m_length;
  if (m_marks.empty() || m_front < window_end) {
    // The front starts (again) where the window ends.
    m_marks.clear();
    try {
      m_marks.push_back(SumBefore(m_length));
    } catch (const std::exception&) {
      return -1;
    }
    m_origin = m_front = window_end;
    m_frontSum = m_marks[0];
    m_chunkLength = 0;
  }
  if (at >= m_front) return AdvanceFront(at, sum, byte);
  // Behind the front: from the mark at or before `at` up to it.
  const uint64_t k = (at - m_origin) / kStep;
  const uint64_t from = m_origin + k * kStep;
  const size_t count = static_cast<size_t>(at - from) + 1;
  unsigned char local[kStep];
  const unsigned char* bytes;
  if (from >= m_chunkAt && at < m_chunkAt + m_chunkLength) {
    bytes = m_chunk.data() + (from - m_chunkAt);
  } else {
    const ssize_t r = ReadFullAt(m_fd, local, count, from);
    if (r < 0) return -1;
    if (static_cast<size_t>(r) < count) return 0;  // the file ended first
    bytes = local;
  }
  sum = static_cast<unsigned char>(m_marks[static_cast<size_t>(k)] + Sum(bytes, count - 1));
  byte = bytes[count - 1];
  return 1;
}

int Scanner::AdvanceFront(uint64_t at, unsigned char& sum, unsigned char& byte) {
  if (m_chunk.empty()) {
    try {
      m_chunk.resize(kReadOnChunk);
    } catch (const std::exception&) {
      return -1;
    }
  }
  while (m_front <= at) {
    const uint64_t left = at + 1 - m_front;
    const size_t want = left < kReadOnChunk ? static_cast<size_t>(left) : kReadOnChunk;
    const ssize_t r = ReadFullAt(m_fd, m_chunk.data(), want, m_front);
    if (r < 0) return -1;
    m_chunkAt = m_front;
    m_chunkLength = static_cast<size_t>(r);
    // Sum up to each mark, note it, go on.
    for (size_t done = 0; done < m_chunkLength;) {
      const uint64_t next_mark = m_origin + m_marks.size() * kStep;
      const size_t part = static_cast<size_t>(std::min<uint64_t>(next_mark - m_front, m_chunkLength - done));
      m_frontSum = static_cast<unsigned char>(m_frontSum + Sum(m_chunk.data() + done, part));
      m_front += part;
      done += part;
      if (m_front == next_mark) {
        try {
          m_marks.push_back(m_frontSum);
        } catch (const std::exception&) {
          m_marks.clear();
          return -1;
        }
      }
    }
    if (m_chunkLength < want) return 0;  // the file ended first
  }
  byte = m_chunk[m_chunkLength - 1];
  sum = static_cast<unsigned char>(m_frontSum - byte);
  return 1;
}

}  // namespace

int pkg_token_try_end(int fd, std::vector<unsigned char>& token) {
  const off_t window_at = lseek(fd, -static_cast<off_t>(kWindow), SEEK_END);
  if (window_at < 0) return -1;
  const uint64_t file_size = static_cast<uint64_t>(window_at) + kWindow;
  unsigned char window[kWindow];
  const ssize_t got = ReadFull(fd, window, kWindow);
  if (got < 0) return -1;
  if (static_cast<size_t>(got) < kWindow) return 0;
  if (memcmp(window + kWindow - kMagicSize, kMagicEnd, kMagicSize) != 0) return 0;
  const uint64_t n = BigEndian64(window + kWindow - kMagicSize - 8);
  if (n > kMaxInWindow) return ReadLongBlockAtEnd(fd, file_size, n, token);
  // The whole block lies in the window: start magic at 4055 - n, data from
  // 4075 - n, the sum byte at 4075.
  const unsigned char* block = window + (kWindow - kFrameSize - n);
  if (memcmp(block, kMagicBegin, kMagicSize) != 0) return 0;
  const unsigned char* data = block + kHeaderSize;
  if (Sum(data, static_cast<size_t>(n)) != data[n]) return 0;
  return Assign(token, data, static_cast<size_t>(n)) ? 1 : -1;
}

int pkg_token_read_fd(int fd, std::vector<unsigned char>& token) {
  const int end = pkg_token_try_end(fd, token);
  if (end != 0) return end;
  return Scanner(fd).Run(token);
}

int pkg_token_read_file(const char* path, std::vector<unsigned char>& token) {
  if (!path) return -1;
  int fd;
  do {
    fd = open(path, O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return -1;
  const int result = pkg_token_read_fd(fd, token);
  close(fd);
  return result;
}

int pkg_token_append(const char* path, const std::vector<unsigned char>& token) {
  if (!path || token.empty()) return -1;
  FILE* file = fopen(path, "ab");
  if (!file) return -1;
  unsigned char length[8];
  PutBigEndian64(token.size(), length);
  const unsigned char sum = Sum(token.data(), token.size());
  struct Item {
    const void* bytes;
    size_t size;
  };
  const Item items[] = {{kMagicBegin, kMagicSize},    {length, sizeof length},
                        {token.data(), token.size()}, {&sum, 1},
                        {length, sizeof length},      {kMagicEnd, kMagicSize}};
  for (const Item& item : items) {
    if (fwrite(item.bytes, 1, item.size, file) != item.size) {
      fclose(file);
      return -1;
    }
  }
  // Buffered bytes are written at the close: a failing close is a block not
  // written.
  return fclose(file) == 0 ? 0 : -1;
}
