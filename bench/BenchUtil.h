// Small helpers every benchmark uses: a wall clock, the median and spread of
// rounds, ffmpeg's own run time from its -benchmark line, and 16-bit WAV
// files for the audio benchmarks.
#pragma once

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support/Fixtures.h"
#include "support/TempDir.h"

namespace velmo_bench {

inline double NowMs() {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Processor time (user and system, all threads) of this process so far, in
// ms: on a software renderer it counts the rasteriser's threads as well.
inline double ProcessCpuMs() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return (double)(u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 +
         (double)(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

inline double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

inline double Min(const std::vector<double>& v) { return v.empty() ? 0 : *std::min_element(v.begin(), v.end()); }
inline double Max(const std::vector<double>& v) { return v.empty() ? 0 : *std::max_element(v.begin(), v.end()); }

// The last number after "key" in the text, -1 when there is none.
inline double LastValue(const std::string& text, const std::string& key) {
  double v = -1;
  for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 1))
    v = strtod(text.c_str() + at + key.size(), nullptr);
  return v;
}

// Runs ffmpeg with -benchmark before the given arguments and returns its own
// real time (rtime, without process start) in ms; -1 when it fails.
// ffmpeg's own processor time from its -benchmark line (utime + stime) in
// ms; -1 when the log has none.
inline double FfmpegCpuMs(const std::string& log) {
  const double u = LastValue(log, "utime="), st = LastValue(log, "stime=");
  return u < 0 || st < 0 ? -1 : (u + st) * 1000.0;
}

inline double FfmpegRtimeMs(const std::vector<std::string>& args, std::string* log = nullptr) {
  std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "info", "-nostats", "-benchmark"};
  argv.insert(argv.end(), args.begin(), args.end());
  std::string out;
  const int rc = velmo_test::RunProgram(argv, &out, true);
  if (log) *log = out;
  if (rc != 0) return -1;
  const double s = LastValue(out, "rtime=");
  return s < 0 ? -1 : s * 1000.0;
}

// One w x h testsrc2 picture as RGBA bytes, made by ffmpeg in `folder`;
// empty (with a line on stderr) when it cannot be made.
inline std::string TestsrcRgba(const std::string& folder, int w, int h) {
  const std::string raw = folder + (folder.empty() || folder.back() == '/' ? "" : "/") + "frame.rgba";
  const std::string src = "testsrc2=s=" + std::to_string(w) + "x" + std::to_string(h);
  if (velmo_test::RunProgram({"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                              src, "-frames:v", "1", "-pix_fmt", "rgba", "-f", "rawvideo", raw}) != 0) {
    fprintf(stderr, "cannot make the testsrc2 picture\n");
    return std::string();
  }
  std::string px = velmo_test::ReadFileText(raw);
  if (px.size() != (size_t)w * h * 4) {
    fprintf(stderr, "testsrc2 picture has %zu bytes\n", px.size());
    return std::string();
  }
  return px;
}

inline void PutLe(uint8_t* p, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; i++) p[i] = (uint8_t)(v >> (8 * i));
}

// 44-byte header of a 16-bit PCM WAV file.
inline void WavHeader(uint8_t* h, int rate, int channels, uint64_t data_bytes) {
  memcpy(h, "RIFF", 4);
  PutLe(h + 4, (uint32_t)(36 + data_bytes), 4);
  memcpy(h + 8, "WAVEfmt ", 8);
  PutLe(h + 16, 16, 4);
  PutLe(h + 20, 1, 2);
  PutLe(h + 22, (uint32_t)channels, 2);
  PutLe(h + 24, (uint32_t)rate, 4);
  PutLe(h + 28, (uint32_t)(rate * channels * 2), 4);
  PutLe(h + 32, (uint32_t)(channels * 2), 2);
  PutLe(h + 34, 16, 2);
  memcpy(h + 36, "data", 4);
  PutLe(h + 40, (uint32_t)data_bytes, 4);
}

inline bool WriteWav(const std::string& path, const int16_t* samples, size_t count, int rate, int channels) {
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return false;
  uint8_t header[44];
  WavHeader(header, rate, channels, (uint64_t)count * 2);
  bool ok = fwrite(header, 1, sizeof(header), f) == sizeof(header) && fwrite(samples, 2, count, f) == count;
  return fclose(f) == 0 && ok;
}

}  // namespace velmo_bench
