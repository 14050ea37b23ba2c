/*
 * Converts bytes to Base64 text in the standard alphabet with '=' fill, and back, always appending
 * to the caller's string. Encoding packs each three input bytes into 24 bits and emits four 6-bit
 * alphabet indices. Decoding shifts 6-bit values into an accumulator and emits three bytes per
 * four characters, then turns a leftover group of two or three characters into one or two bytes.
 */
#include "net/Base64.h"

namespace {
const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int ValueOf(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}
}  // namespace

void Base64Encode(const void* data, size_t length, std::string* out) {
  const uint8_t* p = (const uint8_t*)data;
  // Four characters per started group of three bytes, e.g. length 4 reserves 8.
  out->reserve(out->size() + (length + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= length; i += 3) {
    uint32_t v = ((uint32_t)p[i] << 16) | ((uint32_t)p[i + 1] << 8) | p[i + 2];
    out->push_back(kAlphabet[(v >> 18) & 63]);
    out->push_back(kAlphabet[(v >> 12) & 63]);
    out->push_back(kAlphabet[(v >> 6) & 63]);
    out->push_back(kAlphabet[v & 63]);
  }
  size_t rest = length - i;
  if (rest == 0) return;
  // One or two trailing bytes, e.g. the single byte 0x4D gives "TQ==".
  uint32_t v = (uint32_t)p[i] << 16;
  if (rest == 2) v |= (uint32_t)p[i + 1] << 8;
  out->push_back(kAlphabet[(v >> 18) & 63]);
  out->push_back(kAlphabet[(v >> 12) & 63]);
  out->push_back(rest == 2 ? kAlphabet[(v >> 6) & 63] : '=');
  out->push_back('=');
}

bool Base64Decode(const char* text, size_t length, std::string* out) {
  uint32_t bits = 0;
  int count = 0;
  size_t fill = 0;
  for (size_t i = 0; i < length; i++) {
    if (text[i] == '=') {
      fill++;
      continue;
    }
    // A character after any '=' fails the decode, though bytes already appended stay in out.
    if (fill > 0) return false;
    int v = ValueOf(text[i]);
    if (v < 0) return false;
    bits = (bits << 6) | (uint32_t)v;
    if (++count == 4) {
      out->push_back((char)((bits >> 16) & 0xFF));
      out->push_back((char)((bits >> 8) & 0xFF));
      out->push_back((char)(bits & 0xFF));
      bits = 0;
      count = 0;
    }
  }
  // A lone leftover character holds only 6 bits, less than a byte.
  if (fill > 2 || count == 1) return false;
  if (count == 2) {
    // Two characters hold 12 bits: the top 8 form the byte and the low 4 are dropped; three
    // characters hold 18 bits, giving two bytes and dropping 2 bits.
    out->push_back((char)((bits >> 4) & 0xFF));
  } else if (count == 3) {
    out->push_back((char)((bits >> 10) & 0xFF));
    out->push_back((char)((bits >> 2) & 0xFF));
  }
  return true;
}
