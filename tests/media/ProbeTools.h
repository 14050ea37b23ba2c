// Helpers shared by the source and decoder tests: facts from ffprobe, frame
// checksums from ffmpeg's own decode, a log-line capture and small files.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "core/BaseLog.h"
#include "support/Fixtures.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/md5.h>
#include <libavutil/samplefmt.h>
}

namespace probe {

typedef std::map<std::string, std::string> Record;

// Splits ffprobe's -of flat output into one record per element of a section
// ("packet", "frame", "stream"; "format" gives one record).
inline std::vector<Record> ParseFlat(const std::string& out, const std::string& section) {
  std::vector<Record> recs;
  std::istringstream in(out);
  std::string line;
  std::string head = section == "format" ? "format." : section + "s." + section + ".";
  while (std::getline(in, line)) {
    if (line.compare(0, head.size(), head) != 0) continue;
    std::string rest = line.substr(head.size());
    size_t idx = 0;
    if (section != "format") {
      size_t dot = rest.find('.');
      if (dot == std::string::npos) continue;
      idx = (size_t)std::stoul(rest.substr(0, dot));
      rest = rest.substr(dot + 1);
    }
    size_t eq = rest.find('=');
    if (eq == std::string::npos) continue;
    std::string key = rest.substr(0, eq);
    std::string val = rest.substr(eq + 1);
    if (val.size() >= 2 && val.front() == '"' && val.back() == '"') val = val.substr(1, val.size() - 2);
    if (recs.size() <= idx) recs.resize(idx + 1);
    recs[idx][key] = val;
  }
  return recs;
}

// Runs ffprobe with -show_entries `entries` (sections joined with ':') and
// -of flat; returns its output. Fixtures do not change during a run: each
// question is asked once.
inline std::string ProbeFlat(const std::string& file, const std::string& entries, const std::string& select = "") {
  std::vector<std::string> argv = {"ffprobe", "-v", "error"};
  if (!select.empty()) {
    argv.push_back("-select_streams");
    argv.push_back(select);
  }
  argv.push_back("-show_entries");
  argv.push_back(entries);
  argv.push_back("-of");
  argv.push_back("flat");
  argv.push_back(file);
  static std::map<std::vector<std::string>, std::string> memo;
  auto hit = memo.find(argv);
  if (hit != memo.end()) return hit->second;
  std::string out;
  EXPECT_EQ(velmo_test::RunProgram(argv, &out), 0) << "ffprobe failed on " << file;
  memo[argv] = out;
  return out;
}

// Runs ffprobe with -of flat and returns one record per element of the
// section ("packet", "frame", "stream"; "format" gives one record).
inline std::vector<Record> Probe(const std::string& file, const std::string& section, const std::string& entries,
                                 const std::string& select = "") {
  return ParseFlat(ProbeFlat(file, section + "=" + entries, select), section);
}

inline int64_t ToI64(const std::string& s) { return (int64_t)strtoll(s.c_str(), nullptr, 10); }

// Stream timestamp to ms, truncating toward zero (the source's conversion).
inline int64_t TsToMs(int64_t ts, int64_t num, int64_t den) { return ts * 1000 * num / den; }

// "1/12800" -> {1, 12800}.
inline std::pair<int64_t, int64_t> Rational(const std::string& s) {
  size_t slash = s.find('/');
  return {ToI64(s.substr(0, slash)), ToI64(s.substr(slash + 1))};
}

// MD5 of the picture's planes packed without padding, as ffmpeg's framemd5
// computes it.
inline std::string FrameMd5(const AVFrame* f) {
  int size = av_image_get_buffer_size((AVPixelFormat)f->format, f->width, f->height, 1);
  if (size <= 0) return "";
  std::vector<uint8_t> buf((size_t)size);
  av_image_copy_to_buffer(buf.data(), size, f->data, f->linesize, (AVPixelFormat)f->format, f->width, f->height, 1);
  uint8_t sum[16];
  av_md5_sum(sum, buf.data(), size);
  char hex[33];
  for (int i = 0; i < 16; i++) snprintf(hex + 2 * i, 3, "%02x", sum[i]);
  return hex;
}

// Per-frame MD5 sums of ffmpeg's own decode of one stream ("0:v:0").
inline std::vector<std::string> FfmpegFrameMd5(const std::string& file, const std::string& map,
                                               const std::vector<std::string>& extra = {}) {
  std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-v", "error",     "-i",
                                   file,     "-map",     map,  "-fps_mode", "passthrough"};
  argv.insert(argv.end(), extra.begin(), extra.end());
  argv.insert(argv.end(), {"-f", "framemd5", "-"});
  std::string out;
  EXPECT_EQ(velmo_test::RunProgram(argv, &out), 0) << "ffmpeg framemd5 failed on " << file;
  std::vector<std::string> sums;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    size_t comma = line.rfind(',');
    std::string h = line.substr(comma + 1);
    while (!h.empty() && (h[0] == ' ')) h.erase(0, 1);
    sums.push_back(h);
  }
  return sums;
}

// The shared log-line capture, under the name these tests use.
using velmo_test::LogCapture;

// Whole files in and out.
using velmo_test::ReadFileText;
using velmo_test::WriteFileText;

}  // namespace probe
