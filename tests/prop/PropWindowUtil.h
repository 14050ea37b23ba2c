// What the property pane's window tests share: finding the draft's files,
// and bringing a clip from the file dialog onto the board the way a person
// does (import button, tile, drag onto the board).
#pragma once

#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/EditorProcess.h"
#include "support/Fixtures.h"

namespace prop_window {

using velmo_test::EditorProcess;

// The media list file of the draft that holds `text`.
inline std::string ListHolding(EditorProcess& editor, const std::string& list, const std::string& text) {
  for (const std::string& f : editor.FindFiles(list))
    if (velmo_test::ReadFileText(f).find(text) != std::string::npos) return f;
  return std::string();
}

// The draft project (not an undo snapshot) that names the clip.
inline std::string Project(EditorProcess& editor, const std::string& clip) {
  for (const std::string& f : editor.FindFiles(".qor", true))
    if (f.find("/reundo/") == std::string::npos && velmo_test::ReadFileText(f).find(clip) != std::string::npos)
      return f;
  return std::string();
}

// The preview canvas' picture (a child window of its own) as 0xRRGGBB.
struct CanvasShot {
  int width = 0, height = 0;
  std::vector<uint32_t> px;
  bool Take(EditorProcess& editor) { return editor.GrabChild("plomeCanvas", &width, &height, &px); }
  double Brightness() const {
    double sum = 0;
    for (uint32_t p : px) sum += (p >> 16) + ((p >> 8) & 0xFF) + (p & 0xFF);
    return px.empty() ? -1 : sum / px.size();
  }
  // Pixels brighter than `level` in every channel (white glyphs).
  int Bright(uint32_t level) const {
    int n = 0;
    for (uint32_t p : px) n += IsBright(p, level);
    return n;
  }
  // The box around the bright pixels; false when there are none.
  bool GlyphBox(uint32_t level, int* x0, int* y0, int* x1, int* y1) const {
    *x0 = width, *y0 = height, *x1 = -1, *y1 = -1;
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x)
        if (IsBright(px[(size_t)y * width + x], level)) {
          *x0 = std::min(*x0, x), *y0 = std::min(*y0, y), *x1 = std::max(*x1, x), *y1 = std::max(*y1, y);
        }
    return *x1 >= 0;
  }
  static bool IsBright(uint32_t p, uint32_t level) {
    return ((p >> 16) & 0xFF) > level && ((p >> 8) & 0xFF) > level && (p & 0xFF) > level;
  }
};

// Imports `clip` through the media library, drags its tile onto the board
// and finds the clip's body there. Gives the saved project and a point on
// the body; returns what went wrong, or an empty text.
inline std::string PlaceClipOnBoard(EditorProcess& editor, const std::string& clip, std::string* project, int* bodyX,
                                    int* bodyY) {
  using velmo_test::NearRgb;
  using velmo_test::WaitFor;
  const std::string win = std::to_string(editor.Window());
  const int W = editor.Width(), H = editor.Height();
  auto click = [&](int x, int y) {
    editor.Xdotool({"mousemove", "--window", win, std::to_string(x), std::to_string(y), "click", "1"});
    usleep(300000);
  };
  auto move = [&](int x, int y) {
    editor.Xdotool({"mousemove", "--window", win, std::to_string(x), std::to_string(y)});
    usleep(50000);
  };
  const uint32_t panelFill = 0x1B1B1C;
  if (!WaitFor([&] { return NearRgb(editor.Pixel(120, 200), panelFill, 4); }, 30000)) return "the panes never drew";

  // Import the clip through the media library's file dialog.
  const int paneRight = (int)(W * 0.3333) - 4;
  click(paneRight - 144 + 14, 36 + 55 + 11);
  if (!editor.ChooseInFileDialog(clip, [&] { return !ListHolding(editor, "qorMediaLocalVideo.json", clip).empty(); }))
    return "the clip never reached the draft's list";
  const int tileX = 72 + (120 - 100) / 2 + 50, tileY = 36 + 81 + 32 + 6 + 20;
  if (!WaitFor([&] { return !NearRgb(editor.Pixel(tileX, tileY), panelFill, 10); }, 30000)) return "no tile";

  // Drop it on the board.
  const int dropX = W / 5, dropY = H - 300;
  if (editor.Xdotool({"mousemove", "--window", win, std::to_string(tileX), std::to_string(tileY), "mousedown", "1"}) !=
      0)
    return "no press on the tile";
  move(tileX + 4, tileY + 4);
  move(tileX + 8, tileY + 8);
  for (int step = 1; step <= 10; ++step)
    move(tileX + 8 + (dropX - tileX - 8) * step / 10, tileY + 8 + (dropY - tileY - 8) * step / 10);
  editor.Xdotool({"mouseup", "1"});
  if (!WaitFor([&] { return !(*project = Project(editor, clip)).empty(); }, 30000)) return "no saved project";

  // Find the clip's body on the board (its blue).
  *bodyX = *bodyY = -1;
  const bool shown = WaitFor(
      [&] {
        std::vector<uint32_t> px;
        if (!editor.Grab(&px)) return false;
        for (int y = H * 6 / 10; y < H - 20 && *bodyY < 0; y += 4)
          for (int x = 70; x < W / 2; x += 8) {
            const uint32_t p = px[(size_t)y * W + x];
            const int r = (int)(p >> 16), g = (int)((p >> 8) & 0xFF), b = (int)(p & 0xFF);
            if (b > r + 50 && g > r + 25) {
              *bodyX = x + 60;
              *bodyY = y + 20;
              break;
            }
          }
        return *bodyY > 0;
      },
      30000);
  return shown ? std::string() : "the board does not show the clip";
}

}  // namespace prop_window
