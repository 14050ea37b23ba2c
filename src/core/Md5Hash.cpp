/*
 * Computes the salted MD5 text that CMd5Hash returns. Digest resets the four state words and the
 * length, then feeds the text and then the salt through Update. Update gathers bytes into 64-byte
 * blocks and hands each full block to Transform. Digest then appends the padding and the 64-bit
 * bit count and prints the state. The object holds a single result buffer, so each Digest or
 * DigestTime call overwrites the text returned by the one before.
 */
#include "core/Md5Hash.h"

#include <cstdio>
#include <cstring>
#include <ctime>

#include "core/OsLayer.h"

namespace {
const char kSalt[] = "3B9F06A2C48E17D5F0A63C29B81E4D70";

// Per-round shift amounts and sine constants of RFC 1321.
const uint32_t kShift[64] = {7,  12, 17, 22, 7,  12, 17, 22, 7,  12, 17, 22, 7,  12, 17, 22, 5,  9,  14, 20, 5,  9,
                             14, 20, 5,  9,  14, 20, 5,  9,  14, 20, 4,  11, 16, 23, 4,  11, 16, 23, 4,  11, 16, 23,
                             4,  11, 16, 23, 6,  10, 15, 21, 6,  10, 15, 21, 6,  10, 15, 21, 6,  10, 15, 21};
const uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

// Callers pass only the amounts in kShift, 4 to 23, so neither shift is ever by 0 or 32.
inline uint32_t Rotl(uint32_t x, uint32_t n) { return (x << n) | (x >> (32 - n)); }
}  // namespace

CMd5Hash::CMd5Hash() {
  memcpy(m_szSalt, kSalt, sizeof(kSalt));
  memset(m_aBlock, 0, sizeof(m_aBlock));
  m_szResult[0] = 0;
}

// Reads the block as sixteen little-endian words and runs the 64 steps; g picks the word each step
// mixes in, and the step's sum is added to the saved state at the end.
void CMd5Hash::Transform(const uint8_t block[64]) {
  uint32_t w[16];
  for (int i = 0; i < 16; i++) {
    w[i] = (uint32_t)block[i * 4] | (uint32_t)block[i * 4 + 1] << 8 | (uint32_t)block[i * 4 + 2] << 16 |
           (uint32_t)block[i * 4 + 3] << 24;
  }
  uint32_t a = m_uStateA, b = m_uStateB, c = m_uStateC, d = m_uStateD;
  for (int i = 0; i < 64; i++) {
    uint32_t f;
    int g;
    if (i < 16) {
      f = (b & c) | (~b & d);
      g = i;
    } else if (i < 32) {
      f = (d & b) | (~d & c);
      g = (5 * i + 1) & 15;
    } else if (i < 48) {
      f = b ^ c ^ d;
      g = (3 * i + 5) & 15;
    } else {
      f = c ^ (b | ~d);
      g = (7 * i) & 15;
    }
    uint32_t t = d;
    d = c;
    c = b;
    b = b + Rotl(a + f + kSine[i] + w[g], kShift[i]);
    a = t;
  }
  m_uStateA += a;
  m_uStateB += b;
  m_uStateC += c;
  m_uStateD += d;
}

void CMd5Hash::Update(const uint8_t* data, size_t length) {
  // Bytes already waiting in m_aBlock, found from the running length: 70 bytes taken so far leaves
  // 6 waiting.
  size_t used = (size_t)(m_llLength & 63);
  m_llLength += length;
  while (length > 0) {
    size_t take = 64 - used < length ? 64 - used : length;
    memcpy(m_aBlock + used, data, take);
    used += take;
    data += take;
    length -= take;
    if (used == 64) {
      Transform(m_aBlock);
      used = 0;
    }
  }
}

const char* CMd5Hash::Digest(const char* text) {
  m_uStateA = 0x67452301;
  m_uStateB = 0xefcdab89;
  m_uStateC = 0x98badcfe;
  m_uStateD = 0x10325476;
  m_llLength = 0;
  m_szResult[0] = 0;

  // The message is the text followed by the salt, padded as RFC 1321 does.
  if (text) Update((const uint8_t*)text, strlen(text));
  Update((const uint8_t*)m_szSalt, strlen(m_szSalt));
  // Taken before padding, so the count covers only the text and the salt.
  uint64_t bits = m_llLength * 8;
  static const uint8_t kPad[64] = {0x80};
  size_t used = (size_t)(m_llLength & 63);
  // Pads with 0x80 and zeros to byte 56 of a block. With 3 bytes waiting this adds 53 bytes; with
  // 60 waiting it adds 60, reaching 120. Either way the 8 length bytes end exactly on a block
  // boundary.
  Update(kPad, used < 56 ? 56 - used : 120 - used);
  uint8_t tail[8];
  for (int i = 0; i < 8; i++) tail[i] = (uint8_t)(bits >> (8 * i));
  Update(tail, 8);

  // Each state word from its lowest byte up; each byte low nibble first.
  static const char kHex[] = "0123456789abcdef";
  const uint32_t words[4] = {m_uStateA, m_uStateB, m_uStateC, m_uStateD};
  char* o = m_szResult;
  for (uint32_t w : words) {
    for (int i = 0; i < 4; i++) {
      uint8_t byte = (uint8_t)(w >> (8 * i));
      *o++ = kHex[byte & 15];
      *o++ = kHex[byte >> 4];
    }
  }
  *o = 0;
  return m_szResult;
}

const char* CMd5Hash::DigestTime() {
  // Sums in 64 bits and keeps the low 32, so the wrap is well defined.
  uint32_t stamp = (uint32_t)((uint64_t)time(nullptr) + (uint64_t)TimeGetTick());
  char text[32];
  // The space flag puts a blank before a non-negative value, padded to width 8; a stamp of 2^31 or
  // more prints as a negative number with '-'.
  snprintf(text, sizeof(text), "% 8d", (int32_t)stamp);
  return Digest(text);
}
