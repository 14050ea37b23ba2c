// The board's tool bar in the real editor program, clicked through XTest
// (xdotool): with a clip on the board, the split button cuts it at the play
// head, the delete button removes the clicked part (both checked on the
// draft the engine saved), and a click on the zoom slider's right end zooms
// in (the remaining part grows on the screen).
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/EditorBoard.h"
#include "support/EditorProcess.h"
#include "support/Fixtures.h"
#include "support/TempDir.h"

using namespace velmo_test;

namespace {

class BarWindow : public EditorWindowTest {
 protected:
  void Drag(int x0, int y0, int x1, int y1) {
    Move(x0, y0);
    editor.Xdotool({"mousedown", "1"});
    usleep(100000);
    for (int k = 1; k <= 2; ++k) Move(x0 + (x1 > x0 ? 2 : -2) * k, y0);
    for (int step = 1; step <= 10; ++step) Move(x0 + (x1 - x0) * step / 10, y0 + (y1 - y0) * step / 10);
    usleep(200000);
    editor.Xdotool({"mouseup", "1"});
    usleep(200000);
  }
  // The last bright pixel of the item row (the rows' own fills are dark);
  // -1 when none.
  int ItemRight(int y) {
    std::vector<uint32_t> px;
    if (!editor.Grab(&px)) return -1;
    auto bright = [](uint32_t p) { return ((p >> 16) & 0xFF) > 0x50 || ((p >> 8) & 0xFF) > 0x50 || (p & 0xFF) > 0x50; };
    int right = -1;
    for (int x = BoardPicture::kOrigin + 3; x < W - 40; ++x)
      if (bright(px[(size_t)y * W + x])) right = x;
    return right;
  }
  // The right end, the same in two grabs 300 ms apart.
  int SteadyItemRight(int y) {
    int right = -1;
    WaitFor(
        [&] {
          const int a = ItemRight(y);
          usleep(300000);
          right = ItemRight(y);
          return a > 0 && a == right;
        },
        20000);
    return right;
  }
  void Shot(const std::string& name) {
    if (const char* dir = getenv("VELMO_BOARD_SHOTS")) editor.SavePpm(std::string(dir) + "/bar-" + name + ".ppm");
  }
};

TEST_F(BarWindow, SplitDeleteAndZoomFromTheToolBar) {
  TempDir media;
  const std::string clip = media.path() + "clip.mp4";
  ASSERT_EQ(0, RunProgram({"cp", VideoClip(6, 320, 180), clip}));

  // Import the clip through the media library's add button and file dialog.
  const int paneRight = (int)(W * 0.3333) - 4;
  ASSERT_TRUE(WaitFor([&] { return NearRgb(editor.Pixel(120, 200), 0x1B1B1C, 4); }, 30000));
  Click(paneRight - 144 + 14, 36 + 55 + 11);
  ASSERT_TRUE(editor.ChooseInFileDialog(clip, [&] {
    for (const std::string& f : editor.FindFiles("qorMediaLocalVideo.json"))
      if (ReadFileText(f).find(clip) != std::string::npos) return true;
    return false;
  })) << "the clip never reached the media list";
  const int tileX = 72 + (120 - 100) / 2 + 50, tileY = 36 + 81 + 32 + 6 + 20;
  ASSERT_TRUE(WaitFor([&] { return !NearRgb(editor.Pixel(tileX, tileY), 0x1B1B1C, 10); }, 30000)) << "no tile";

  int rowsTop = -1;
  std::vector<uint32_t> px;
  ASSERT_TRUE(WaitFor(
      [&] {
        if (!editor.Grab(&px)) return false;
        for (int y = H / 2; y < H - 40 && rowsTop < 0; ++y)
          if (NearRgb(px[(size_t)y * W + W / 2], 0x1C1B1B, 2) || NearRgb(px[(size_t)y * W + W / 2], 0x252424, 2))
            if (NearRgb(px[(size_t)(y + 10) * W + W / 2], px[(size_t)y * W + W / 2], 3)) rowsTop = y;
        return rowsTop > 0;
      },
      10000));
  const int rulerTop = rowsTop - 32, barTop = rulerTop - 36;

  Drag(tileX, tileY, BoardPicture::kOrigin + 4, rowsTop + 16);
  ASSERT_TRUE(WaitFor([&] { return Saved().size() == 1; }, 30000)) << "the drop made no item";
  const SavedItem dropped = Saved()[0];
  const int itemY = rowsTop + 36;
  const int right0 = SteadyItemRight(itemY);
  ASSERT_GT(right0, BoardPicture::kOrigin + 60) << "the item is not drawn";
  const double msPerPx = (double)(dropped.end - dropped.start) / (right0 - BoardPicture::kOrigin);
  auto xOf = [&](int64_t ms) { return BoardPicture::kOrigin + (int)(ms / msPerPx); };
  Shot("dropped");

  // The item clicked, the play head put at 2400 ms on the ruler, the split
  // button (x 212, 28 px wide): two parts.
  Click(xOf(1000), itemY);
  Click(xOf(2400), rulerTop + 10);
  Move(W / 2, 12);
  std::vector<SavedItem> parts;
  for (int attempt = 0; attempt < 3 && parts.size() != 2; ++attempt) {
    Click(212 + 14, barTop + 4 + 14);
    WaitFor([&] { return (parts = Saved()).size() == 2; }, 10000);
  }
  ASSERT_EQ(2u, parts.size()) << "no split: " << Describe(parts);
  const int64_t cut = parts[0].end;
  EXPECT_NEAR(2400, cut, 2 * msPerPx + 40);
  Shot("split");

  // The second part clicked, the delete button (x 168): only the first
  // part stays.
  Click(xOf(cut + 1500), itemY);
  Move(W / 2, 12);
  Click(168 + 14, barTop + 4 + 14);
  ASSERT_TRUE(WaitFor([&] { return Saved().size() == 1; }, 20000)) << "no delete: " << Describe(Saved());
  EXPECT_EQ(0, Saved()[0].start);
  EXPECT_EQ(cut, Saved()[0].end);
  const int right1 = SteadyItemRight(itemY);
  EXPECT_NEAR(xOf(cut), right1, 3);

  // The zoom slider (100 px ending 100 px before the right edge, 12 high
  // at y 12): with the play head at 0 (zooming keeps its x), a click near
  // the slider's right end zooms in and the part grows to the right.
  Click(BoardPicture::kOrigin + 1, rulerTop + 10);
  Move(W - 200 + 2, barTop + 18);
  Click(W - 104, barTop + 18);
  Move(W / 2, 12);
  int right2 = -1;
  EXPECT_TRUE(WaitFor([&] { return (right2 = ItemRight(itemY)) > right1 + 100; }, 20000))
      << "no zoom: the part ends at " << right2 << ", was " << right1;
  Shot("zoomed");
}

}  // namespace
