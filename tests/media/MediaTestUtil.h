// Helpers shared by the encoder and muxer tests: sound frames to encode and
// the box layout of written MP4 files.
#pragma once
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "support/TempDir.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
}

namespace media_test {

// A stereo planar-float frame of a 440 Hz sine at half scale; `pts` is the
// first sample's index, so consecutive frames join without a step.
inline AVFrame* SineFrame(int samples, int rate, int64_t pts) {
  AVFrame* f = av_frame_alloc();
  f->format = AV_SAMPLE_FMT_FLTP;
  f->nb_samples = samples;
  f->sample_rate = rate;
  av_channel_layout_default(&f->ch_layout, 2);
  av_frame_get_buffer(f, 0);
  for (int c = 0; c < 2; c++)
    for (int i = 0; i < samples; i++)
      reinterpret_cast<float*>(f->data[c])[i] = 0.5f * (float)sin(2 * M_PI * 440.0 * (double)(pts + i) / rate);
  f->pts = pts;
  return f;
}

// Top-level box types of an MP4 file in file order.
inline std::vector<std::string> TopLevelBoxes(const std::string& path) {
  std::string data = velmo_test::ReadFileText(path);
  std::vector<std::string> boxes;
  size_t pos = 0;
  while (pos + 8 <= data.size()) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(data.data() + pos);
    uint64_t size = ((uint64_t)p[0] << 24) | ((uint64_t)p[1] << 16) | ((uint64_t)p[2] << 8) | p[3];
    boxes.push_back(data.substr(pos + 4, 4));
    if (size == 1 && pos + 16 <= data.size()) {
      size = 0;
      for (int i = 8; i < 16; i++) size = (size << 8) | p[i];
    } else if (size == 0) {
      size = data.size() - pos;
    }
    if (size < 8) break;
    pos += size;
  }
  return boxes;
}

}  // namespace media_test
