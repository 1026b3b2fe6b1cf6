// ByteArray: windows onto shared byte storage: clones, imports, growth,
// insertion, shifting, reversal and comparison.
#include "crypto/byte_array.h"

#include <cstring>

#include "platform/contract_check.h"

namespace {

// Each call gives a separate storage object, so an operation can build its result aside and
// replace m_ptr only once everything has succeeded.
CountedPtr<ByteArrayStorage> NewStorage() { return MakeCounted<ByteArrayStorage>(); }

}  // namespace

ByteArray::ByteArray() : m_offset(0), m_length(0) {}

// Copies the window, not the bytes: both arrays then refer to one storage, and a write through
// either is seen by the other. Clone makes an independent copy.
ByteArray::ByteArray(const ByteArray& other)
    : m_ptr(other.m_ptr), m_offset(other.m_offset), m_length(other.m_length) {}

// Here offset counts from the start of the storage, not from other's window, and neither number is
// checked. SetBuffer takes an offset relative to the window and checks it.
ByteArray::ByteArray(const ByteArray& other, long offset, long length)
    : m_ptr(other.m_ptr), m_offset(offset), m_length(length) {
  if (!m_ptr) m_offset = m_length = 0;
}

ByteArray::~ByteArray() {}

ByteArray& ByteArray::operator=(const ByteArray& other) {
  if (this == &other) return *this;
  m_ptr = other.m_ptr;
  m_offset = other.m_offset;
  m_length = other.m_length;
  return *this;
}

bool ByteArray::MakeStorage() {
  // An existing storage is kept along with its window; only a newly made one resets the window to
  // empty.
  if (m_ptr) return true;
  CountedPtr<ByteArrayStorage> s = NewStorage();
  if (!s) return false;
  m_ptr = s;
  m_offset = 0;
  m_length = 0;
  return true;
}

const unsigned char* ByteArray::WindowBytes() const {
  // Unlike GetData, this gives null for an array without storage instead of breaking a contract,
  // so the comparison and string methods can use it freely.
  if (!m_ptr || !m_ptr->GetData()) return nullptr;
  return m_ptr->GetData() + m_offset;
}

bool ByteArray::Clone(const ByteArray& other) {
  CountedPtr<ByteArrayStorage> s = NewStorage();
  if (!s) return false;
  const ByteArrayStorage* src = other.m_ptr.get();
  // The whole storage is copied, not just the window. That is why other's offset and length can be
  // taken over unchanged.
  const long n = src ? src->GetSize() : 0;
  if (n > 0) {
    if (!s->SetSize(n, -1)) return false;
    std::memcpy(s->GetData(), src->GetData(), static_cast<size_t>(n));
  }
  const int64_t off = other.m_offset, len = other.m_length;
  m_ptr = s;
  m_offset = off;
  m_length = len;
  return true;
}

bool ByteArray::TruncatedClone(const ByteArray& other, long skip) {
  if (other.m_length == 0) return true;
  if (skip < 0 || skip >= other.m_length) return false;
  const ByteArrayStorage* src = other.m_ptr.get();
  // A window that runs past its storage (shrunk under it) has no bytes to copy.
  if (!src || other.m_offset < 0 || other.m_offset + other.m_length > src->GetSize()) return false;
  // Only the tail of the window is copied and the new window starts at 0: a window of 10 bytes
  // with skip 4 gives a storage of 6 bytes.
  const long n = static_cast<long>(other.m_length - skip);
  CountedPtr<ByteArrayStorage> s = NewStorage();
  if (!s || !s->SetSize(n, -1)) return false;
  std::memcpy(s->GetData(), src->GetData() + other.m_offset + skip, static_cast<size_t>(n));
  m_ptr = s;
  m_offset = 0;
  m_length = n;
  return true;
}

bool ByteArray::Import(const ByteArrayStorage& source) {
  // The copy is made aside, so a failure leaves this array as it was.
  CountedPtr<ByteArrayStorage> s = NewStorage();
  if (!s || !s->Copy(source)) return false;
  m_ptr = s;
  m_offset = 0;
  m_length = source.GetSize();
  return true;
}

// Takes ownership of array whether or not it succeeds, so the caller must not delete or use it
// after a false return. It must have been allocated with new.
bool ByteArray::Adopt(ByteArrayStorage* array) {
  QIR_CONTRACT(array != nullptr, "__null!= ba");
  RefCount_del<ByteArrayStorage>* block = RefCount_del<ByteArrayStorage>::Allocate(array);
  if (!block) {
    // Ownership was handed over: the array goes, the window stays as it was.
    delete array;
    return false;
  }
  m_ptr = CountedPtr<ByteArrayStorage>(array, block);
  m_offset = 0;
  m_length = array->GetSize();
  return true;
}

bool ByteArray::SetBuffer(const ByteArray& other, long offset, long length) {
  if (!other.m_ptr) return false;
  if (length < 0 || offset < 0) return false;
  // The sub-window must lie wholly inside other's window (compared without
  // forming offset + length, which could overflow).
  if (offset > other.m_length || length > other.m_length - offset) return false;
  // Offsets add up because other may itself be a window. From a window at 10 with length 20,
  // offset 5 and length 15 give a window at 15; length 16 is refused, since only 15 bytes remain.
  // The sum is taken before any member changes, as other may be this array.
  const int64_t newOffset = other.m_offset + offset;
  if (this != &other) m_ptr = other.m_ptr;
  m_offset = newOffset;
  m_length = length;
  return true;
}

void ByteArray::RemoveAll() {
  // Gives up only this array's reference; other windows on the same storage keep their bytes.
  m_ptr.Release();
  m_offset = 0;
  m_length = 0;
}

unsigned char* ByteArray::GetData() {
  QIR_CONTRACT(m_ptr.get() != nullptr, "__null != m_ptr.get()");
  unsigned char* base = m_ptr->GetData();
  return base ? base + m_offset : nullptr;
}

const unsigned char* ByteArray::GetData() const {
  QIR_CONTRACT(m_ptr.get() != nullptr, "__null != m_ptr.get()");
  const unsigned char* base = m_ptr->GetData();
  return base ? base + m_offset : nullptr;
}

unsigned char ByteArray::GetAt(long index) const {
  QIR_CONTRACT(m_ptr.get() != nullptr, "__null != m_ptr.get()");
  const int64_t at = m_offset + index;
  // The index counts from the window, but the bound is the end of the storage. With an offset of
  // 4, index 2 reads storage byte 6.
  QIR_CONTRACT(at >= 0 && at < m_ptr->GetSize(), "nIndex >= 0 && nIndex < m_nSize");
  return m_ptr->GetData()[at];
}

unsigned char& ByteArray::ElementAt(long index) {
  QIR_CONTRACT(m_ptr.get() != nullptr, "__null != m_ptr.get()");
  const int64_t at = m_offset + index;
  QIR_CONTRACT(at >= 0 && at < m_ptr->GetSize(), "nIndex >= 0 && nIndex < m_nSize");
  return m_ptr->GetData()[at];
}

bool ByteArray::SetSize(long size, long growBy) {
  QIR_CONTRACT(size >= 0, "nNewSize >= 0");
  if (!MakeStorage()) return false;
  if (!m_ptr->SetSize(size, growBy)) return false;
  // The window now covers the storage from its start, whatever its offset was before. The resize
  // acts on the shared storage, so every other window on it is affected too.
  m_offset = 0;
  m_length = size;
  return true;
}

bool ByteArray::CopyData(long size, const unsigned char* data, long growBy) {
  // A size of 0 is refused, not treated as a request to empty the array; RemoveAll does that.
  if (size <= 0 || data == nullptr) return false;
  // data may point into this storage, which SetSize may move.
  const unsigned char* base = m_ptr ? m_ptr->GetData() : nullptr;
  const bool inside = base && data >= base && data < base + m_ptr->GetSize();
  const long at = inside ? static_cast<long>(data - base) : 0;
  if (!SetSize(size, growBy)) return false;
  unsigned char* dst = m_ptr->GetData();
  std::memmove(dst, inside ? dst + at : data, static_cast<size_t>(size));
  return true;
}

bool ByteArray::AppendData(long size, const unsigned char* data, long growBy) {
  if (size <= 0 || data == nullptr) return false;
  const long n = static_cast<long>(m_length);
  const unsigned char* base = m_ptr ? m_ptr->GetData() : nullptr;
  // The source may be part of this very storage, so it is remembered as a position. Appending 3
  // bytes from position 2 of an 8-byte array grows it to 11, then copies from the new base plus 2
  // to the new base plus 8.
  const bool inside = base && data >= base && data < base + m_ptr->GetSize();
  const long at = inside ? static_cast<long>(data - base) : 0;
  if (!SetSize(n + size, growBy)) return false;
  unsigned char* dst = m_ptr->GetData();
  std::memmove(dst + n, inside ? dst + at : data, static_cast<size_t>(size));
  return true;
}

bool ByteArray::AppendData(const ByteArray& other) {
  // An empty source is a failure, so callers with possibly empty data have to test the length
  // first.
  if (other.m_length <= 0 || !other.HasData()) return false;
  return AppendData(other.Length(), other.GetData(), -1);
}

long ByteArray::Append(const ByteArray& other) {
  QIR_CONTRACT(m_ptr.get() != nullptr, "__null != m_ptr.get()");
  // Two arrays on one storage are refused: the resize below would change the source as well.
  QIR_CONTRACT(m_ptr.get() != other.m_ptr.get(), "m_ptr.get() != src.m_ptr.get()");
  const long before = static_cast<long>(m_length);
  const long n = m_ptr->GetSize();
  // Works on whole storages, ignoring both windows, and leaves this window covering everything.
  // The return value is the window length from before the call, or -1 if the storage could not
  // grow.
  const long add = other.m_ptr ? other.m_ptr->GetSize() : 0;
  if (add > 0) {
    if (!m_ptr->SetSize(n + add, -1)) return -1;
    std::memcpy(m_ptr->GetData() + n, other.m_ptr->GetData(), static_cast<size_t>(add));
  }
  m_offset = 0;
  m_length = n + add;
  return before;
}

bool ByteArray::SetAtInsert(long index, ByteArray& other) { return SetAtInsert(index, &other); }

bool ByteArray::SetAtInsert(long index, ByteArray* other) {
  // Despite the name, bytes are overwritten from index on and nothing is moved aside. Index 0 is
  // refused. With a length of 10, writing 5 bytes at index 8 makes the length 13.
  if (index <= 0 || other == nullptr) return false;
  const long count = other->Length();
  if (count == 0) return true;
  // Hold the source's storage so that resizing ours cannot pull it away.
  ByteArray src(*other);
  if (index + count > m_length) {
    if (!SetSize(index + count, -1)) return false;
  }
  std::memmove(GetData() + index, src.GetData(), static_cast<size_t>(count));
  return true;
}

bool ByteArray::BlockCopy(const ByteArray& src, size_t srcOffset, ByteArray& dst, size_t dstOffset,
                          size_t count) {
  if (count == 0) return true;
  const size_t srcLen = static_cast<size_t>(src.m_length);
  // Written as a subtraction so that a huge count cannot overflow the sum and pass the test.
  QIR_CONTRACT(srcOffset <= srcLen && count <= srcLen - srcOffset,
               "Parameter srcOffset or count is not valid");
  // The target must start inside dst, so an offset equal to its length is refused even though dst
  // can grow. With a length of 10, offset 8 and count 4 extend it to 12.
  QIR_CONTRACT(dstOffset < static_cast<size_t>(dst.m_length), "Parameter dstOffset is out of range");
  ByteArray keep(src);
  if (dstOffset + count > static_cast<size_t>(dst.m_length)) {
    if (!dst.SetSize(static_cast<long>(dstOffset + count), -1)) return false;
  }
  // Both pointers are fetched after the resize, which may have moved a storage shared by src and
  // dst; memmove copes with overlapping ranges.
  std::memmove(dst.GetData() + dstOffset, keep.GetData() + srcOffset, count);
  return true;
}

bool ByteArray::CBlockCopy(const ByteArrayStorage& src, size_t srcOffset, ByteArrayStorage& dst,
                           size_t dstOffset, size_t count) {
  if (count == 0) return true;
  const size_t srcLen = static_cast<size_t>(src.GetSize());
  QIR_CONTRACT(srcOffset <= srcLen && count <= srcLen - srcOffset,
               "Parameter srcOffset or count is not valid");
  QIR_CONTRACT(dstOffset < static_cast<size_t>(dst.GetSize()), "Parameter dstOffset is out of range");
  // When source and target are one storage, both addresses are taken from dst once it has been
  // resized.
  if (&src == &dst) {
    if (dstOffset + count > static_cast<size_t>(dst.GetSize()) &&
        !dst.SetSize(static_cast<long>(dstOffset + count), -1))
      return false;
    std::memmove(dst.GetData() + dstOffset, dst.GetData() + srcOffset, count);
    return true;
  }
  if (dstOffset + count > static_cast<size_t>(dst.GetSize())) {
    if (!dst.SetSize(static_cast<long>(dstOffset + count), -1)) return false;
  }
  std::memmove(dst.GetData() + dstOffset, src.GetData() + srcOffset, count);
  return true;
}

bool ByteArray::ShiftRight(long amount) {
  if (!MakeStorage()) return false;
  QIR_CONTRACT(0 <= amount, "0 <= amount");
  if (amount == 0) return false;
  const long n = m_ptr->GetSize();
  if (!SetSize(n + amount, -1)) return false;
  // Bytes move toward the end and the first ones are not cleared: shifting 5 bytes by 3 makes 8,
  // with the old bytes at 3 to 7 and positions 0 to 2 still holding their former values. The
  // ranges can overlap, hence memmove.
  std::memmove(m_ptr->GetData() + amount, m_ptr->GetData(), static_cast<size_t>(n));
  return true;
}

void ByteArray::Reverse() {
  // Also keeps an array without storage away from GetData and its contract. The swap is done in
  // place, so other windows on these bytes see the reversed order.
  if (m_length < 2) return;
  unsigned char* p = GetData();
  for (int64_t i = 0, j = m_length - 1; i < j; ++i, --j) {
    unsigned char t = p[i];
    p[i] = p[j];
    p[j] = t;
  }
}

bool ByteArray::Compare(const ByteArray& a, const ByteArray& b) {
  if (a.m_length != b.m_length) return false;
  // Two empty arrays are equal even without storage; returning here keeps null pointers out of
  // memcmp.
  if (a.m_length == 0) return true;
  return std::memcmp(a.WindowBytes(), b.WindowBytes(), static_cast<size_t>(a.m_length)) == 0;
}

bool ByteArray::CompareWith(const ByteArray& a, long length, const unsigned char* data) {
  if (a.m_length != length) return false;
  if (length == 0) return true;
  if (data == nullptr) return false;
  return std::memcmp(a.WindowBytes(), data, static_cast<size_t>(length)) == 0;
}

long ByteArray::Compare_q(const ByteArray* a, const ByteArray* b) {
  QIR_CONTRACT(a != nullptr, "__null != a");
  QIR_CONTRACT(b != nullptr, "__null != b");
  // Length decides before content, so a shorter array sorts first whatever its bytes: lengths 3
  // and 5 give -2. Only the sign is meaningful to a caller, and the order is not alphabetical.
  if (a->m_length != b->m_length) return static_cast<long>(a->m_length - b->m_length);
  if (a->m_length == 0) return 0;
  const int r = std::memcmp(a->WindowBytes(), b->WindowBytes(), static_cast<size_t>(a->m_length));
  return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

long ByteArray::ToStringA(const ByteArray& a, char* out, size_t size) {
  QIR_CONTRACT(out != nullptr, "__null != data");
  const size_t n = static_cast<size_t>(a.m_length);
  // Room for the terminator is required: 4 bytes need a size of 5. A return of 0 means either too
  // little room, with out untouched, or an empty array, with out set to an empty string.
  if (size < n + 1) return 0;
  if (n) std::memcpy(out, a.WindowBytes(), n);
  out[n] = 0;
  return static_cast<long>(n);
}

long ByteArray::ToStringW(ByteArray& a, wchar_t* out, size_t count) {
  QIR_CONTRACT(out != nullptr, "__null != data");
  // Each byte becomes the wide character of the same value.
  const size_t n = static_cast<size_t>(a.m_length);
  // The capacity is counted in wide characters, not bytes, and includes the terminator.
  if (count < n + 1) return 0;
  const unsigned char* p = n ? a.WindowBytes() : nullptr;
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<wchar_t>(p[i]);
  out[n] = 0;
  return static_cast<long>(n);
}
