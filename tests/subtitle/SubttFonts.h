// Fonts and layouts of the subtitle tests: Debian font packages, and a fontconfig
// configuration made at test time whose only folder holds DejaVu Sans. Every
// subtitle test program points FONTCONFIG_FILE at it before main runs, so
// the process-wide font registry sees that font alone.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "subtitle/TextRender.h"

namespace subtt_test {

constexpr const char* kDejaVuSans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr const char* kWqyMicroHei = "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc";
constexpr const char* kTerminus = "/usr/share/fonts/opentype/terminus/terminus-normal.otb";

// Folder of the test configuration (with trailing '/'): "fonts.conf",
// "fonts/DejaVuSans.ttf" and fontconfig's cache folder.
const std::string& FontConfigDir();

// One layout with the usual arguments of the font effect.
struct Layout {
  std::vector<CharLayout*> glyphs;
  std::vector<GlyphQuad> fillStrips, borderStrips;
  std::vector<int> lineCounts;
  float width = -1, height = -1, margin = -1;
  int extent = -1;
  int count = -1;

  ~Layout() {
    for (CharLayout* g : glyphs) delete g;
  }
  int Run(TextRender& r, const std::string& text, uint32_t size, float outline = 0, bool bold = false,
          bool italic = false, bool underline = false, int align = 0, float boxW = 0, float boxH = 0,
          int maxCount = -1) {
    fillStrips.clear();
    borderStrips.clear();
    count = r.layoutText(text, boxW, boxH, width, height, size, outline, 0, 0, true, bold, italic, underline, glyphs,
                         fillStrips, borderStrips, lineCounts, margin, extent, align, maxCount);
    return count;
  }
};

}  // namespace subtt_test
