// Laying out and rasterising subtitle text (TextRender) beside FFmpeg's
// drawtext filter on the same two-line DejaVu Sans text at 64 px with a
// 3-pixel outline whose first line changes every frame; and the same text
// laid out again unchanged against its first (uncached) layout.
//
// drawtext's cost per frame is the wall time of an ffmpeg run over 250
// frames of 1920x1080 colour with the filter, less the same run without it,
// divided by the frame count. Each figure is the median of five runs with
// its minimum and maximum.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "subtitle/TextRender.h"
#include "support/Fixtures.h"

namespace {

const char* kFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const int kFrames = 250;  // 10 s at 25 frames per second
const int kRuns = 5;
const uint32_t kPixelSize = 64;
const float kOutline = 3.0f * 1000.0f / kPixelSize;  // 3 px in thousandths of the size
const char* kFirstLine = " The quick brown fox";
const char* kSecondLine = "jumps over the lazy dog";

struct Spread {
  double median, min, max;
};

Spread Summarise(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return {v[v.size() / 2], v.front(), v.back()};
}

double Now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

struct Layout {
  std::vector<CharLayout*> glyphs;
  std::vector<GlyphQuad> fill, border;
  std::vector<int> lines;
  ~Layout() {
    for (CharLayout* g : glyphs) delete g;
  }
  int Run(TextRender& r, const std::string& text) {
    float w = 0, h = 0, margin = 0;
    int extent = 0;
    fill.clear();
    border.clear();
    return r.layoutText(text, 0, 0, w, h, kPixelSize, kOutline, 0, 0, true, false, false, false, glyphs, fill, border,
                        lines, margin, extent, 1, -1);
  }
};

std::string FrameText(int frame) { return std::to_string(frame) + kFirstLine + "\n" + kSecondLine; }

// Milliseconds per frame of laying out the changing text over all frames
// with one renderer, as the font effect keeps it.
double OursPerFrame() {
  TextRender r(kFont, false, "", kPixelSize, kOutline, true, false, false, false);
  if (r.Init() != 0) {
    fprintf(stderr, "cannot open %s\n", kFont);
    exit(1);
  }
  Layout l;
  double t0 = Now();
  for (int f = 0; f < kFrames; ++f)
    if (l.Run(r, FrameText(f)) <= 0) exit(1);
  return (Now() - t0) * 1000.0 / kFrames;
}

// First layout of a text with a fresh renderer (every glyph rasterised and
// stroked), then the same text again on the next frame.
void FirstAndUnchanged(double& first, double& unchanged) {
  TextRender r(kFont, false, "", kPixelSize, kOutline, true, false, false, false);
  if (r.Init() != 0) exit(1);
  Layout l;
  const std::string text = FrameText(1234);
  double t0 = Now();
  l.Run(r, text);
  first = (Now() - t0) * 1000.0;
  const int repeats = 200;
  t0 = Now();
  for (int i = 0; i < repeats; ++i) l.Run(r, text);
  unchanged = (Now() - t0) * 1000.0 / repeats;
}

// Wall seconds of one ffmpeg run, with or without the drawtext filter.
double FfmpegSeconds(bool withText) {
  std::vector<std::string> argv = {"ffmpeg", "-hide_banner", "-nostdin", "-benchmark",
                                   "-f",     "lavfi",        "-i",       "color=s=1920x1080:r=25:d=10"};
  if (withText) {
    argv.push_back("-vf");
    argv.push_back(std::string("drawtext=fontfile=") + kFont + ":fontsize=64:borderw=3:text='%{frame_num}" +
                   kFirstLine + "\n" + kSecondLine + "'");
  }
  argv.insert(argv.end(), {"-f", "null", "-"});
  std::string out;
  double t0 = Now();
  if (velmo_test::RunProgram(argv, &out, true) != 0) {
    fprintf(stderr, "ffmpeg failed:\n%s\n", out.c_str());
    exit(1);
  }
  return Now() - t0;
}

}  // namespace

int main() {
  std::vector<double> ours, drawtext, firsts, unchangeds;
  for (int run = 0; run < kRuns; ++run) {
    ours.push_back(OursPerFrame());
    double with = FfmpegSeconds(true), without = FfmpegSeconds(false);
    drawtext.push_back((with - without) * 1000.0 / kFrames);
    double first = 0, unchanged = 0;
    FirstAndUnchanged(first, unchanged);
    firsts.push_back(first);
    unchangeds.push_back(unchanged);
  }
  Spread o = Summarise(ours), d = Summarise(drawtext), fi = Summarise(firsts), u = Summarise(unchangeds);
  std::vector<double> ratio, uratio;
  for (int i = 0; i < kRuns; ++i) {
    ratio.push_back(ours[i] / drawtext[i]);
    uratio.push_back(unchangeds[i] / firsts[i]);
  }
  Spread r = Summarise(ratio), ur = Summarise(uratio);
  printf(
      "two-line text, DejaVu Sans 64 px, outline 3 px, first line changing; %d frames, median of %d runs [min..max]\n",
      kFrames, kRuns);
  printf("  TextRender layout+raster : %8.4f ms/frame [%.4f..%.4f]\n", o.median, o.min, o.max);
  printf("  ffmpeg drawtext          : %8.4f ms/frame [%.4f..%.4f]\n", d.median, d.min, d.max);
  printf("  ratio TextRender/drawtext: %8.3f x [%.3f..%.3f]   (target <= 1.0)\n", r.median, r.min, r.max);
  printf("same text unchanged on the next frame\n");
  printf("  first layout (uncached)  : %8.4f ms [%.4f..%.4f]\n", fi.median, fi.min, fi.max);
  printf("  unchanged next frame     : %8.4f ms [%.4f..%.4f]\n", u.median, u.min, u.max);
  printf("  ratio unchanged/first    : %8.3f x [%.3f..%.3f]   (target <= 0.1)\n", ur.median, ur.min, ur.max);
  return 0;
}
