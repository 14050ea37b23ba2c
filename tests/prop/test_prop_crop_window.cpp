// The crop page in the real editor window, driven only through XTest input:
// a clip dropped on the board and selected, the position panel's crop tab
// chosen, the crop box's left handle dragged to the right. The engine item's
// crop changes (read back from the draft the bridge saves after the
// release), one undo snapshot is recorded, and the editor darkens the part
// cut away.
#include <gtest/gtest.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <vector>

#include "PropWindowUtil.h"
#include "support/EditorProcess.h"
#include "support/Fixtures.h"
#include "support/TempDir.h"

using namespace velmo_test;
using namespace prop_window;

namespace {

// The left edge of the item's crop rectangle in the draft, or `def`.
double CropLeft(const std::string& text, double def) {
  std::smatch m;
  if (std::regex_search(text, m, std::regex("\"rectVCrop\":\\{\"left\":(-?[0-9.]+)"))) return std::stod(m[1].str());
  return def;
}

bool IsArea(uint32_t p) { return NearRgb(p, 0x222222, 3); }

}  // namespace

TEST(PropCropWindow, DraggingTheLeftHandleCropsTheClip) {
  if (!getenv("DISPLAY")) GTEST_SKIP() << "needs a display";
  if (RunProgram({"sh", "-c", "command -v zenity && command -v xdotool"}) != 0)
    GTEST_SKIP() << "needs zenity and xdotool";
  TempDir media;
  const std::string clip = media.path() + "cropclip.mp4";
  ASSERT_EQ(0, RunProgram({"cp", VideoClip(6, 320, 180), clip}));

  EditorProcess editor;
  ASSERT_TRUE(editor.Start()) << "no editor window";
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
  std::string project;
  int bodyX = -1, bodyY = -1;
  ASSERT_EQ(PlaceClipOnBoard(editor, clip, &project, &bodyX, &bodyY), "");

  // Select the clip, then choose the position panel's crop tab (the second
  // of its five tabs); again when a click came too early. The crop editor
  // shows the clip's picture inside its dark area.
  const int propLeft = (int)(W * 0.80) + 4, propRight = W - 4;
  const int stripLeft = propLeft + 8, stripWidth = (propRight - propLeft) - 16;
  const int cropTabX = stripLeft + stripWidth * 3 / 10;
  int areaLeft = -1, areaTop = -1, picTop = -1, picBottom = -1, picLeft = -1, picRight = -1;
  auto editorShown = [&]() {
    std::vector<uint32_t> px;
    if (!editor.Grab(&px)) return false;
    auto at = [&](int x, int y) { return px[(size_t)y * W + x]; };
    areaTop = -1;
    for (int y = 100; y < H / 2 && areaTop < 0; ++y)
      for (int x = propLeft; x < propLeft + 60; ++x)
        if (IsArea(at(x, y)) && IsArea(at(x + 20, y)) && IsArea(at(x + 40, y))) {
          areaTop = y;
          areaLeft = x;
          break;
        }
    if (areaTop < 0) return false;
    const int mid = areaLeft + stripWidth / 2;
    picTop = picBottom = -1;
    for (int y = areaTop; y < H - 100; ++y) {
      const bool area = IsArea(at(mid, y));
      if (!area && picTop < 0) picTop = y;
      if (area && picTop >= 0) {
        picBottom = y;
        break;
      }
    }
    if (picTop < 0 || picBottom - picTop < 40) return false;
    const int cy = (picTop + picBottom) / 2;
    picLeft = picRight = -1;
    for (int x = propLeft; x < propRight; ++x) {
      const bool area = IsArea(at(x, cy - 20));
      if (!area && picLeft < 0 && x > areaLeft) picLeft = x;
      if (area && picLeft >= 0) {
        picRight = x;
        break;
      }
    }
    if (picRight < 0) picRight = areaLeft + stripWidth;
    return picLeft > 0 && picRight - picLeft > 100;
  };
  bool shown = false;
  for (int attempt = 0; attempt < 4 && !shown; ++attempt) {
    click(W / 3, H - 60);
    click(bodyX, bodyY);
    usleep(1000000);
    click(cropTabX, 92);
    shown = WaitFor(editorShown, 8000);
  }
  ASSERT_TRUE(shown) << "no crop editor with the clip's picture";
  const int cy = (picTop + picBottom) / 2;
  std::vector<uint32_t> before;
  ASSERT_TRUE(editor.Grab(&before));
  // The left handle is white on the picture's left edge.
  EXPECT_TRUE(NearRgb(before[(size_t)cy * W + picLeft + 2], 0xFFFFFF, 8));

  auto snapshots = [&]() {
    size_t n = 0;
    for (const std::string& f : editor.FindFiles(".qor", true)) n += f.find("/reundo/undo_") != std::string::npos;
    return n;
  };
  const size_t undoBefore = snapshots();
  const int width = picRight - picLeft;
  const int dx = width / 4;
  ASSERT_EQ(0, editor.Xdotool(
                   {"mousemove", "--window", win, std::to_string(picLeft + 2), std::to_string(cy), "mousedown", "1"}));
  for (int step = 1; step <= 8; ++step) move(picLeft + 2 + dx * step / 8, cy);
  editor.Xdotool({"mouseup", "1"});

  double left = 0;
  ASSERT_TRUE(WaitFor(
      [&] {
        left = CropLeft(ReadFileText(project), 0);
        return left > 0.1;
      },
      15000))
      << "the item's crop did not change";
  EXPECT_NEAR(left, (double)dx / width, 0.05);
  EXPECT_TRUE(WaitFor([&] { return snapshots() >= undoBefore + 1; }, 10000));
  usleep(1000000);
  EXPECT_EQ(snapshots(), undoBefore + 1) << "one undo snapshot per finished drag";

  // The part cut away is darker than before; the kept part is not.
  auto luma = [](uint32_t p) { return (int)((p >> 16) & 0xFF) + (int)((p >> 8) & 0xFF) + (int)(p & 0xFF); };
  const int probeY = picTop + (picBottom - picTop) / 4;
  auto sum = [&](const std::vector<uint32_t>& px, int x0, int x1) {
    long s = 0;
    for (int x = x0; x < x1; ++x) s += luma(px[(size_t)probeY * W + x]);
    return s;
  };
  const int cutX0 = picLeft + 8, cutX1 = picLeft + dx - 8;
  const int keptX0 = picLeft + dx + 12, keptX1 = picRight - 12;
  std::vector<uint32_t> after;
  const bool darker = WaitFor(
      [&] { return editor.Grab(&after) && sum(after, cutX0, cutX1) * 10 < sum(before, cutX0, cutX1) * 7; }, 10000);
  EXPECT_TRUE(darker) << "the cut part is not darkened";
  EXPECT_GT(sum(after, keptX0, keptX1) * 10, sum(before, keptX0, keptX1) * 9);
  if (const char* shot = getenv("VELMO_PROP_SHOT")) editor.SavePpm(shot);
}
