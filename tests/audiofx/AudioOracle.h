// Outside references for the filter tests: the sox tool run on WAV files
// written here, and the strongest frequency of a signal.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "support/Fixtures.h"
#include "support/TempDir.h"

namespace audiofx_oracle {

// Appends the low byte first; for example, v = 0x1234 with bytes = 2 gives 0x34 then 0x12.
inline void PutLe(std::string& s, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; i++) s.push_back((char)((v >> (8 * i)) & 0xff));
}

inline uint32_t GetLe(const std::string& s, size_t at, int bytes) {
  uint32_t v = 0;
  // The cast through uint8_t stops a byte of 0x80 or more from sign-extending into the higher
  // bits. The caller must keep at + bytes within s.
  for (int i = 0; i < bytes; i++) v |= (uint32_t)(uint8_t)s[at + i] << (8 * i);
  return v;
}

inline bool WriteWav16(const std::string& path, const std::vector<int32_t>& samples, int rate, int channels) {
  std::string s = "RIFF";
  // The RIFF size counts everything after its own field: the 36 header bytes that follow plus 2
  // bytes per sample.
  PutLe(s, (uint32_t)(36 + samples.size() * 2), 4);
  s += "WAVEfmt ";
  PutLe(s, 16, 4);
  PutLe(s, 1, 2);
  PutLe(s, (uint32_t)channels, 2);
  PutLe(s, (uint32_t)rate, 4);
  // Byte rate; for example, 48000 Hz stereo gives 48000 * 2 * 2 = 192000.
  PutLe(s, (uint32_t)(rate * channels * 2), 4);
  PutLe(s, (uint32_t)(channels * 2), 2);
  PutLe(s, 16, 2);
  s += "data";
  PutLe(s, (uint32_t)(samples.size() * 2), 4);
  // Samples are interleaved already and are clamped to the 16-bit range, so 40000 is written as
  // 32767.
  for (int32_t v : samples) PutLe(s, (uint32_t)(uint16_t)(int16_t)std::max(-32768, std::min(32767, v)), 2);
  return velmo_test::WriteFileText(path, s);
}

// Samples of a 16-bit PCM WAV file (plain or extensible header).
inline std::vector<int32_t> ReadWav16(const std::string& path, int* rate, int* channels) {
  std::string s = velmo_test::ReadFileText(path);
  std::vector<int32_t> out;
  if (s.size() < 12 || s.compare(0, 4, "RIFF") != 0 || s.compare(8, 4, "WAVE") != 0) return out;
  int bits = 0;
  for (size_t at = 12; at + 8 <= s.size();) {
    std::string id = s.substr(at, 4);
    size_t size = GetLe(s, at + 4, 4);
    size_t body = at + 8;
    // A chunk that claims more bytes than the file holds is cut to what remains.
    if (body + size > s.size()) size = s.size() - body;
    if (id == "fmt " && size >= 16) {
      *channels = (int)GetLe(s, body + 2, 2);
      *rate = (int)GetLe(s, body + 4, 4);
      bits = (int)GetLe(s, body + 14, 2);
    } else if (id == "data" && bits == 16) {
      // An odd trailing byte is dropped. The int16_t cast restores the sign.
      for (size_t i = 0; i + 1 < size; i += 2) out.push_back((int16_t)GetLe(s, body + i, 2));
      return out;
    }
    // Chunks of odd size are followed by one pad byte.
    at = body + size + (size & 1);
  }
  return out;
}

// Runs `sox -D in.wav out.wav <effect...>` (no dither) on 16-bit samples.
inline std::vector<int32_t> Sox(const std::vector<int32_t>& in, int rate, int channels,
                                const std::vector<std::string>& effect) {
  velmo_test::TempDir dir;
  EXPECT_TRUE(WriteWav16(dir.file("in.wav"), in, rate, channels));
  std::vector<std::string> argv = {"sox", "-D", "-V1", dir.file("in.wav"), dir.file("out.wav")};
  argv.insert(argv.end(), effect.begin(), effect.end());
  std::string log;
  EXPECT_EQ(0, velmo_test::RunProgram(argv, &log, true)) << log;
  int r = 0, c = 0;
  std::vector<int32_t> out = ReadWav16(dir.file("out.wav"), &r, &c);
  // The effect must keep the rate and channel count, or these checks fail.
  EXPECT_EQ(rate, r);
  EXPECT_EQ(channels, c);
  return out;
}

inline void Fft(std::vector<std::complex<double>>& a) {
  const size_t n = a.size();
  // Bit-reversal reordering for the in-place radix-2 transform. n must be a power of two.
  for (size_t i = 1, j = 0; i < n; i++) {
    size_t bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(a[i], a[j]);
  }
  for (size_t len = 2; len <= n; len <<= 1) {
    // The negative exponent makes this the forward transform. The results are not scaled by 1/n.
    const std::complex<double> step = std::polar(1.0, -2 * M_PI / (double)len);
    for (size_t i = 0; i < n; i += len) {
      std::complex<double> w(1.0);
      for (size_t k = 0; k < len / 2; k++, w *= step) {
        std::complex<double> u = a[i + k], v = a[i + k + len / 2] * w;
        a[i + k] = u + v;
        a[i + k + len / 2] = u - v;
      }
    }
  }
}

// Strongest frequency of n samples (a power of two) from begin, Hann
// windowed, refined by a parabola through the log magnitudes.
inline double PeakFrequency(const std::vector<double>& x, size_t begin, size_t n, int rate) {
  std::vector<std::complex<double>> a(n);
  for (size_t j = 0; j < n; j++) a[j] = x[begin + j] * (0.5 - 0.5 * std::cos(2 * M_PI * (double)j / (double)n));
  Fft(a);
  std::vector<double> p(n / 2 + 1);
  for (size_t k = 0; k <= n / 2; k++) p[k] = std::norm(a[k]);
  // The search skips bin 0 and the top bin, so best - 1 and best + 1 always exist.
  size_t best = 1;
  for (size_t k = 2; k < n / 2; k++)
    if (p[k] > p[best]) best = k;
  // The 1e-30 keeps log away from zero power.
  double l = std::log(p[best - 1] + 1e-30), m = std::log(p[best] + 1e-30), r = std::log(p[best + 1] + 1e-30);
  // The vertex offset is added to the bin; for example, with l == r, best = 10, n = 1024 and rate
  // 48000, the result is 468.75 Hz.
  return ((double)best + 0.5 * (l - r) / (l - 2 * m + r)) * rate / (double)n;
}

// Largest absolute difference over [begin, end).
inline int32_t MaxDiff(const std::vector<int32_t>& a, const std::vector<int32_t>& b, size_t begin, size_t end) {
  int32_t worst = 0;
  // The comparison stops at the shorter vector's end, so missing samples add nothing.
  for (size_t i = begin; i < end && i < a.size() && i < b.size(); i++) worst = std::max(worst, std::abs(a[i] - b[i]));
  return worst;
}

}  // namespace audiofx_oracle
