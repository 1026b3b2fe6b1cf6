// SecureString: a string for secrets (passwords). Its buffer is zero-filled
// when allocated and overwritten with zeros before every release; a
// protected string keeps its bytes scrambled (IceEncrypt) so that the plain
// text stands in memory only in the short-lived copy GetUnprotected makes.
#pragma once

#include <cstdint>

class SecureString {
 public:
  enum SecretState : uint32_t {
    SS_Invalid = 0,
    SS_Plain = 1,
    SS_Protected = 2,  // bytes scrambled in place by IceEncrypt
  };

  SecureString();
  ~SecureString();
  SecureString(const SecureString&) = delete;
  SecureString& operator=(const SecureString&) = delete;

  // Stores count characters of text and its terminator (text must hold it).
  // False when memory runs out: the string is then empty and invalid.
  bool Set(uint64_t count, const char* text, SecretState state);
  bool Set(uint64_t count, const wchar_t* text, SecretState state);
  // Stores (count + 1) x characterSize bytes of source; state must not be
  // SS_Invalid.
  bool SetInternal(const char* source, uint64_t count, uint64_t characterSize, SecretState state);

  // On an empty, invalid string: a zero-filled buffer of size bytes, length
  // 0. False when memory runs out.
  bool AllocBuffer(uint64_t size);

  // The stored bytes (scrambled when protected), or null.
  const char* Get() const { return m_buffer; }
  bool IsValid() const { return m_state != SS_Invalid && m_length != 0 && m_buffer != nullptr; }
  // Characters held, the terminator included; 0 without a character size.
  uint64_t GetLength() const { return m_charSize ? m_length / m_charSize : 0; }
  SecretState State() const { return static_cast<SecretState>(m_state); }

  // out becomes a plain copy of this string's text (the same number of
  // bytes); this string stays as it is. False for an invalid string.
  bool GetUnprotected(SecureString& out) const;

  // Zeroes the whole buffer and invalidates the string; the buffer is kept.
  void DestroySecret();
  // Zeroes and frees the buffer; every field is reset.
  void SecureFree();

  // Zeroes length bytes at p in a way the compiler does not drop as a dead
  // store.
  static void SecureZeroMemory(void* p, uint64_t length);

 private:
  uint32_t m_state;
  uint32_t m_charSize;
  uint64_t m_capacity;
  uint64_t m_length;
  char* m_buffer;
};
