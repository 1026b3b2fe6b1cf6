// SecureString: allocation, zeroing and the protected form of secrets.
#include "trustlist/download/secure_string.h"

#include <cstdlib>
#include <cstring>

#include "platform/contract_check.h"
#include "trustlist/download/ice_encrypt.h"

// Holds a text with its terminator in one heap buffer, either plain or scrambled, and zeroes that
// buffer before it is reused or freed. Both Set overloads go through SetInternal, which
// GetUnprotected also uses to fill the caller's copy before unscrambling it there.
SecureString::SecureString()
    : m_state(SS_Invalid), m_charSize(0), m_capacity(0), m_length(0), m_buffer(nullptr) {}

SecureString::~SecureString() { SecureFree(); }

void SecureString::SecureZeroMemory(void* p, uint64_t length) {
  if (length == 0 || p == nullptr) return;
  // The stores go through a volatile pointer and the barrier tells the
  // compiler the memory is read afterwards, so neither is removed as dead.
  volatile unsigned char* bytes = static_cast<volatile unsigned char*>(p);
  for (uint64_t i = 0; i < length; ++i) bytes[i] = 0;
  __asm__ __volatile__("" : : "r"(p) : "memory");
}

bool SecureString::Set(uint64_t count, const char* text, SecretState state) {
  return SetInternal(text, count, sizeof(char), state);
}

bool SecureString::Set(uint64_t count, const wchar_t* text, SecretState state) {
  return SetInternal(reinterpret_cast<const char*>(text), count, sizeof(wchar_t), state);
}

bool SecureString::SetInternal(const char* source, uint64_t count, uint64_t characterSize,
                               SecretState state) {
  QIR_CONTRACT(state == SS_Plain || state == SS_Protected, "a secret is set plain or protected");
  QIR_CONTRACT(source != nullptr);
  QIR_CONTRACT(characterSize == 1 || characterSize == 4);
  // Keeps the size below from wrapping: with 4-byte characters, a count of UINT64_MAX / 4 plus the
  // terminator would multiply to 2^64, which is 0.
  if (count >= UINT64_MAX / characterSize) {
    SecureFree();
    return false;
  }
  const uint64_t needed = (count + 1) * characterSize;
  if (m_buffer && m_capacity >= needed) {
    // The whole capacity is cleared, not just the old length, so a shorter text leaves no tail of
    // a longer one.
    SecureZeroMemory(m_buffer, m_capacity);
  } else {
    SecureFree();
    m_buffer = static_cast<char*>(std::calloc(1, needed));
    if (!m_buffer) return false;
    m_capacity = needed;
  }
  // Copies the terminator too, so source must hold count + 1 characters: "abc" has count 3 and
  // copies 4 bytes.
  std::memcpy(m_buffer, source, needed);
  m_length = needed;
  m_charSize = static_cast<uint32_t>(characterSize);
  if (state == SS_Protected) IceEncrypt(m_buffer, 0, m_length);
  m_state = state;
  return true;
}

bool SecureString::AllocBuffer(uint64_t size) {
  QIR_CONTRACT(size != 0 && m_state == SS_Invalid && m_length == 0,
               "AllocBuffer on an empty, invalid string");
  SecureFree();
  m_buffer = static_cast<char*>(std::calloc(1, size));
  if (!m_buffer) return false;
  m_capacity = size;
  return true;
}

bool SecureString::GetUnprotected(SecureString& out) const {
  QIR_CONTRACT(&out != this);
  if (!IsValid() || m_charSize == 0) return false;
  const uint64_t characters = m_length / m_charSize;  // the terminator included
  if (characters == 0) return false;
  // The scrambled bytes are copied first, marked plain; the second pass from the same phase 0 then
  // restores them in out, and this object stays scrambled.
  if (!out.SetInternal(m_buffer, characters - 1, m_charSize, SS_Plain)) return false;
  if (m_state == SS_Protected) IceEncrypt(out.m_buffer, 0, out.m_length);
  return true;
}

void SecureString::DestroySecret() {
  // The buffer and its capacity are kept, so a later Set that fits can reuse them.
  SecureZeroMemory(m_buffer, m_capacity);
  m_state = SS_Invalid;
  m_length = 0;
}

void SecureString::SecureFree() {
  if (m_buffer) {
    SecureZeroMemory(m_buffer, m_capacity);
    std::free(m_buffer);
  }
  m_buffer = nullptr;
  m_capacity = 0;
  m_length = 0;
  m_charSize = 0;
  m_state = SS_Invalid;
}
