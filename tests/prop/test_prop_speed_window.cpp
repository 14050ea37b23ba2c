// The speed-curve editor in the real editor window, driven only through
// XTest input: a clip imported, dropped on the board and selected; the
// video panel's speed tab, the curve mode and a preset chosen; then one of
// the curve's points dragged down. The engine item's curve and its length
// on the timeline change (read back from the draft the bridge saves after
// every finished change).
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

// The number after "key": in the text from `from` on, or `def`.
double Number(const std::string& text, const std::string& key, double def, size_t from = 0) {
  if (from == std::string::npos || from > text.size()) return def;
  std::smatch m;
  const std::string rest = text.substr(from);
  if (std::regex_search(rest, m, std::regex("\"" + key + "\":(-?[0-9.eE+-]+)"))) return std::stod(m[1].str());
  return def;
}

// The speed of one point of the item's saved curve (its y), or `def`.
double DotY(const std::string& text, int index, double def) {
  const size_t list = text.find("\"speedDots\"");
  if (list == std::string::npos) return def;
  char name[16];
  snprintf(name, sizeof(name), "\"dot_%04d\"", index);
  const size_t dot = text.find(name, list);
  return dot == std::string::npos ? def : Number(text, "y", def, dot);
}

// A rectangle of the screen.
struct Box {
  int left = -1, top = -1, right = -1, bottom = -1;
  bool Found() const { return left >= 0 && right - left > 40 && bottom - top > 40; }
};

}  // namespace

TEST(PropSpeedWindow, DraggingACurvePointChangesTheItemsSpeedAndLength) {
  if (!getenv("DISPLAY")) GTEST_SKIP() << "needs a display";
  if (RunProgram({"sh", "-c", "command -v zenity && command -v xdotool"}) != 0)
    GTEST_SKIP() << "needs zenity and xdotool";
  TempDir media;
  const std::string clip = media.path() + "speedclip.mp4";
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
  auto shot = [&](const char* name) {
    if (const char* dir = getenv("VELMO_PROP_SHOTS")) editor.SavePpm(std::string(dir) + "/" + name + ".ppm");
  };
  std::string project;
  int bodyX = -1, bodyY = -1;
  ASSERT_EQ(PlaceClipOnBoard(editor, clip, &project, &bodyX, &bodyY), "");

  // The curve editor's black drawing area inside the property pane.
  const int propLeft = (int)(W * 0.80) + 4, propRight = W - 4;
  Box area;
  auto curveArea = [&]() {
    std::vector<uint32_t> px;
    area = Box();
    if (!editor.Grab(&px)) return false;
    for (int y = 60; y < H * 7 / 10 && area.top < 0; ++y) {
      int run = 0;
      for (int x = propLeft; x < propRight; ++x) {
        run = (px[(size_t)y * W + x] & 0xFFFFFF) == 0 ? run + 1 : 0;
        if (run == 100) {
          area.top = y;
          area.left = x - 99;
          while (area.left > propLeft && (px[(size_t)y * W + area.left - 1] & 0xFFFFFF) == 0) area.left--;
          area.right = x;
          while (area.right + 1 < propRight && (px[(size_t)y * W + area.right + 1] & 0xFFFFFF) == 0) area.right++;
          break;
        }
      }
    }
    if (area.top < 0) return false;
    // Down the left edge while it stays black.
    int y = area.top;
    while (y + 1 < H && (px[(size_t)(y + 1) * W + area.left] & 0xFFFFFF) == 0) y++;
    area.bottom = y;
    return area.Found();
  };
  // Select the clip (after a click on an empty row), choose the speed tab
  // and the curve mode; again when a click came too early.
  const int speedTabX = propLeft + 180 + 30, tabY = 58;
  const int curveButtonX = propRight - 12 - 80 + 32, curveButtonY = 76 + 8 + 45;
  bool shown = false;
  for (int attempt = 0; attempt < 4 && !shown; ++attempt) {
    click(W / 3, H - 60);
    click(bodyX, bodyY);
    usleep(1000000);
    click(speedTabX, tabY);
    click(curveButtonX, curveButtonY);
    shown = WaitFor(curveArea, 5000);
  }
  shot("speed-curve-mode");
  ASSERT_TRUE(shown) << "no speed-curve editor";
  ASSERT_TRUE(WaitFor([&] { return Number(ReadFileText(project), "speedType", 0) == 2; }, 15000))
      << "the item is not in the curve mode";

  // The first preset (its button sits above the drawing area): six points,
  // the third one at a speed code of 0.6.
  const int editorTop = area.top - 48, editorWidth = area.right - area.left + 1;
  const int presetX = area.left + (int)(0.02 * editorWidth) + 20, presetY = editorTop + 3 + 20;
  bool preset = false;
  for (int attempt = 0; attempt < 3 && !preset; ++attempt) {
    click(presetX, presetY);
    preset = WaitFor([&] { return DotY(ReadFileText(project), 5, -9) == 0 && DotY(ReadFileText(project), 2, 0) > 0.5; },
                     8000);
  }
  shot("speed-preset");
  ASSERT_TRUE(preset) << "the preset did not reach the item";
  const double lengthBefore = Number(ReadFileText(project), "MediaDur", -1);
  ASSERT_GT(lengthBefore, 0);

  // The third point's disc on the drawing area, found by its light grey.
  const int curveLeft = area.left + 5, curveTop = area.top + 2;
  const int curveWidth = editorWidth - 38, half = (area.bottom - 1 - curveTop) / 2 - 2;
  const int expectX = curveLeft + curveWidth / 2, expectY = curveTop + half - (int)(0.6 * half) + 1;
  int discX = -1, discY = -1;
  ASSERT_TRUE(WaitFor(
      [&] {
        std::vector<uint32_t> px;
        if (!editor.Grab(&px)) return false;
        int best = 0;
        for (int y = expectY - 12; y <= expectY + 12; ++y)
          for (int x = expectX - 12; x <= expectX + 12; ++x) {
            int lit = 0;
            for (int dy = -3; dy <= 3; ++dy)
              for (int dx = -3; dx <= 3; ++dx) lit += NearRgb(px[(size_t)(y + dy) * W + x + dx], 0xDDDDDD, 8) ? 1 : 0;
            if (lit > best) best = lit, discX = x, discY = y;
          }
        return best >= 30;
      },
      10000))
      << "no point near " << expectX << "," << expectY;

  // Drag it down to a slow speed: the item's curve and length change.
  const int targetY = curveTop + half + half / 2;
  bool dragged = false;
  for (int attempt = 0; attempt < 3 && !dragged; ++attempt) {
    ASSERT_EQ(0, editor.Xdotool(
                     {"mousemove", "--window", win, std::to_string(discX), std::to_string(discY), "mousedown", "1"}));
    for (int step = 1; step <= 8; ++step) move(discX, discY + (targetY - discY) * step / 8);
    editor.Xdotool({"mouseup", "1"});
    dragged = WaitFor([&] { return DotY(ReadFileText(project), 2, 1) < 0; }, 8000);
  }
  shot("speed-dragged");
  ASSERT_TRUE(dragged) << "the dragged point did not reach the item";
  const std::string text = ReadFileText(project);
  EXPECT_NEAR(DotY(text, 2, 1), -0.5, 0.1);
  // The other points stay where the preset put them.
  EXPECT_NEAR(DotY(text, 3, 0), -0.6, 1e-3);
  EXPECT_EQ(DotY(text, 5, -9), 0);
  // Slower in the middle: the item lasts longer on the timeline.
  double lengthAfter = -1;
  EXPECT_TRUE(WaitFor(
      [&] {
        lengthAfter = Number(ReadFileText(project), "MediaDur", -1);
        return lengthAfter > lengthBefore;
      },
      10000))
      << lengthBefore << " -> " << lengthAfter;
}
