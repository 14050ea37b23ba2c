// Salted MD5 names: the 32-character names of caches and the ids of drafts,
// exported movies, recordings and statistics records. The digest is the
// standard MD5 of the text followed by a fixed salt, printed in a form of
// its own: each digest byte as two lower-case hexadecimal digits, the low
// nibble first (a byte 0x3a prints as "a3").
#pragma once
#include <cstddef>
#include <cstdint>

class CMd5Hash {
 public:
  CMd5Hash();

  // Digest of the text (null: the empty text) plus the salt, any length.
  // Returns the object's 32-character result text.
  const char* Digest(const char* text);
  // Digest of "% 8d" of the low 32 bits of (seconds since 1970 + tick).
  const char* DigestTime();

 private:
  void Transform(const uint8_t block[64]);
  void Update(const uint8_t* data, size_t length);

  uint64_t m_llLength = 0;  // message bytes taken so far
  uint32_t m_uStateA = 0, m_uStateB = 0, m_uStateC = 0, m_uStateD = 0;
  char m_szSalt[64];
  uint8_t m_aBlock[64];  // message bytes of the block being filled
  char m_szResult[64];
};
