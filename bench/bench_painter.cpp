// Painter text speed beside the plain FreeType anchor, measured in the same
// run on the same strings, font and size: 10,000 Latin and CJK labels at
// 14 px drawn into the text overlay (cache misses), drawn again from the
// text cache (hits, against memcpy of the same cached pictures), and blended
// straight into a bitmap (direct, against FT_Load_Char with FT_LOAD_RENDER
// over the labels' characters). Prints each figure as the median of 5 runs
// with the spread, the ratios, and the cache size after 100,000 texts.
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/FrameDraw.h"
#include "core/OsLayer.h"
#include "support/TempDir.h"
#include "view/BaseDraw.h"
#include "view/ViewInst.h"

namespace {

const int kLabels = 10000;
const int kRuns = 5;
const int kSize = 14;

// Builds `count` labels, alternating by index. Odd indices take a cjk word (n % 10) with n split
// into hours (wrapped at 24), minutes and seconds. Even indices take a latin word (n % 8) with n /
// 100 and n % 100. For salt 0, i = 0 gives latin[0] " 0.00" and i = 1 gives cjk[1] " 00:00:01".
// The salt only shifts n, so other salts give other strings.
std::vector<std::string> MakeLabels(int count, int salt) {
  static const char* const cjk[] = {"时间", "草稿", "导出", "视频", "音频", "字幕", "特效", "滤镜", "素材", "关键帧"};
  static const char* const latin[] = {"Clip", "Track", "Export", "Audio", "Title", "Effect", "Filter", "Frame"};
  std::vector<std::string> out;
  char buf[128];
  for (int i = 0; i < count; ++i) {
    int n = i + salt;
    if (i % 2)
      snprintf(buf, sizeof(buf), "%s %02d:%02d:%02d", cjk[n % 10], (n / 3600) % 24, (n / 60) % 60, n % 60);
    else
      snprintf(buf, sizeof(buf), "%s %d.%02d", latin[n % 8], n / 100, n % 100);
    out.push_back(buf);
  }
  return out;
}

struct Stats {
  double median, low, high;
};

// Runs the body kRuns times, passing the run index, and times each run in milliseconds. With five
// runs the sorted middle entry, index 2, is the median; the ends are the min and max.
template <class F>
Stats Measure(F&& body) {
  std::vector<double> ms;
  for (int r = 0; r < kRuns; ++r) {
    auto t0 = std::chrono::steady_clock::now();
    body(r);
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  std::sort(ms.begin(), ms.end());
  return {ms[ms.size() / 2], ms.front(), ms.back()};
}

// The spread pairs our best run with the anchor's worst and the reverse. Painter [10..14] against
// anchor [8..10] prints a spread of 1.00..1.75.
void Print(const char* name, const Stats& ours, const char* anchorName, const Stats& anchor) {
  printf("%-8s painter %8.2f ms [%7.2f..%7.2f]   %-10s %8.2f ms [%7.2f..%7.2f]   ratio %.2f (spread %.2f..%.2f)\n",
         name, ours.median, ours.low, ours.high, anchorName, anchor.median, anchor.low, anchor.high,
         ours.median / anchor.median, ours.low / anchor.high, ours.high / anchor.low);
}

// Ignores the frame and returns 0; it is installed as the view's frame sink.
int32_t NullSink(void*, qorRenderFrame*) { return 0; }

}  // namespace

int main() {
  velmo_test::TempDir tmp;
  std::string program = tmp.path() + "prog/";
  DirCreatePath(program.c_str());
  // Points the home and XDG paths into the temporary directory, so any path the view resolves from
  // them stays there.
  setenv("HOME", (tmp.path() + "home").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (tmp.path() + "home/.config").c_str(), 1);
  setenv("XDG_DATA_HOME", (tmp.path() + "home/.local/share").c_str(), 1);
  ModuleSetProgramDir(program.c_str());
  CViewInst view;
  if (view.OpenDraft(nullptr, nullptr, 2) != 0) {
    fprintf(stderr, "bench_painter: resources could not be extracted\n");
    return 1;
  }
  view.SetFrameSink(&NullSink, nullptr);
  CBaseDraw* painter = view.painter;
  // The FreeType anchor opens this same font file, so both sides draw the same glyphs.
  const std::string fontPath = std::string(view.dataFolder) + "local/font/hanzi.ttf";
  const std::vector<std::string> labels = MakeLabels(kLabels, 0);
  AVFrame* frame = FrameCreate(400, 40, AV_PIX_FMT_RGBA, 32);
  qorRect rect{0, 0, 400, 40};
  const uint32_t color = 0x00FFFFFF;

  // Code points of the labels for the anchor.
  std::vector<std::vector<char32_t>> codes;
  for (const std::string& s : labels) {
    // One slot beyond kMaxCodePoints; only the n code points the conversion reports are kept.
    char32_t buf[CBaseDraw::kMaxCodePoints + 1];
    int n = painter->Utf8ToCodePoints(buf, s.c_str());
    codes.emplace_back(buf, buf + n);
  }
  FT_Library lib;
  FT_Face face;
  if (FT_Init_FreeType(&lib) || FT_New_Face(lib, fontPath.c_str(), 0, &face)) {
    fprintf(stderr, "bench_painter: cannot open %s\n", fontPath.c_str());
    return 1;
  }
  // FreeType sizes are in 1/64 points; at 72 dpi a point is a pixel, so 14 * 64 = 896 gives 14 px
  // glyphs.
  FT_Set_Char_Size(face, kSize * 64, kSize * 64, 72, 72);
  // Results are folded into this volatile so the timed loops have an observable effect.
  volatile unsigned sink = 0;
  Stats ft = Measure([&](int) {
    for (const auto& cps : codes)
      for (char32_t c : cps)
        if (c != U' ' && FT_Load_Char(face, c, FT_LOAD_RENDER) == 0) sink = sink + face->glyph->bitmap.rows;
  });

  // Overlay misses: fresh caches and fresh labels every run.
  std::vector<std::vector<std::string>> missSets;
  // Run r uses missSets[r], salted 100000, 200000 and so on, none of them equal to the hit set's
  // salt of 0.
  for (int r = 0; r < kRuns; ++r) missSets.push_back(MakeLabels(kLabels, (r + 1) * 100000));
  Stats miss = Measure([&](int r) {
    painter->ClearCaches();
    for (const std::string& s : missSets[r])
      painter->DrawTextRaw(frame, s.c_str(), &rect, color, kSize, 0, nullptr, false);
  });

  // Overlay hits: as many labels as the cache holds, each drawn repeatedly.
  const size_t hitLabels = std::min<size_t>(CBaseDraw::kTextCacheEntries, labels.size());
  // Drawings per run reach at least kLabels. If the cache held 4096 entries, repeat would be 10000
  // / 4096 + 1 = 3, giving 12288 drawings.
  const int repeat = kLabels / (int)hitLabels + 1;
  // Fills the cache with exactly the hit labels and keeps plane 1 of layer A after each one
  // (lineSize[1] * height bytes). The memcpy anchor then copies the same pictures the hits
  // produce.
  painter->ClearCaches();
  std::vector<std::vector<uint8_t>> pictures;
  for (size_t i = 0; i < hitLabels; ++i) {
    painter->DrawTextRaw(frame, labels[i].c_str(), &rect, color, kSize, 0, nullptr, false);
    const qorRenderFrame& a = painter->GetLayerA();
    pictures.emplace_back(a.planes[1], a.planes[1] + (size_t)a.lineSize[1] * a.height);
  }
  const int hitCount = (int)hitLabels * repeat;
  Stats hit = Measure([&](int) {
    for (int k = 0; k < repeat; ++k)
      for (size_t i = 0; i < hitLabels; ++i)
        painter->DrawTextRaw(frame, labels[i].c_str(), &rect, color, kSize, 0, nullptr, false);
  });
  // Sized for a whole layer A, so every saved picture fits.
  std::vector<uint8_t> target(CBaseDraw::kLayerABytes);
  Stats copy = Measure([&](int) {
    for (int k = 0; k < repeat; ++k)
      for (size_t i = 0; i < hitLabels; ++i) {
        memcpy(target.data(), pictures[i].data(), pictures[i].size());
        // Reading one copied byte per label keeps each memcpy observable.
        sink = sink + target[i % 64];
      }
  });

  // Direct drawing into a bitmap.
  Stats direct = Measure([&](int) {
    // The final true argument selects direct drawing, per the section comment; the same labels are
    // used every run.
    for (const std::string& s : labels) painter->DrawTextRaw(frame, s.c_str(), &rect, color, kSize, 0, nullptr, true);
  });

  printf("bench_painter: %d labels at %d px (Latin and CJK), %d runs each, median [min..max]\n", kLabels, kSize, kRuns);
  Print("miss", miss, "FreeType", ft);
  Print("direct", direct, "FreeType", ft);
  printf("(hits: %d drawings of %zu cached labels)\n", hitCount, hitLabels);
  Print("hit", hit, "memcpy", copy);

  // Clears the cache, then draws 100000 labels salted apart from every earlier set, so the count
  // and bytes printed show how far the cache grows toward its caps.
  painter->ClearCaches();
  const std::vector<std::string> many = MakeLabels(100000, 7000000);
  for (const std::string& s : many) painter->DrawTextRaw(frame, s.c_str(), &rect, color, kSize, 0, nullptr, false);
  printf("text cache after %zu texts: %zu entries, %zu bytes (cap %zu entries, %zu bytes)\n", many.size(),
         painter->GetTextCacheCount(), painter->GetTextCacheBytes(), CBaseDraw::kTextCacheEntries,
         CBaseDraw::kTextCacheBytes);
  printf("targets: miss and direct <= 1.5x FreeType, hit <= 2x memcpy, cache within its cap\n");
  av_frame_free(&frame);
  FT_Done_Face(face);
  FT_Done_FreeType(lib);
  ModuleSetProgramDir(nullptr);
  // The expression is always 0 but still reads the volatile.
  return (int)(sink & 0);
}
