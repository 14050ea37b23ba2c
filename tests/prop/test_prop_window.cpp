// The property pane in the real editor window, driven only through XTest
// input: a clip imported and dropped on the board, then selected; the
// transform page's opacity slider dragged, a position typed and a key frame
// set at two play-head times. The engine item changes (read back from the
// draft the bridge saves after every finished change) and so does the
// monitor's picture.
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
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

// The number after "key": in the text, or `def`.
double Number(const std::string& text, const std::string& key, double def) {
  std::smatch m;
  if (std::regex_search(text, m, std::regex("\"" + key + "\":(-?[0-9.]+)"))) return std::stod(m[1].str());
  return def;
}

// Key frames in the item's opacity list.
int AlphaKeys(const std::string& text) {
  const size_t list = text.find("\"keyfrmAlpha\":[");
  if (list == std::string::npos) return 0;
  const size_t end = text.find(']', list);
  int n = 0;
  for (size_t at = text.find("\"val\":", list); at != std::string::npos && at < end; at = text.find("\"val\":", at + 1))
    n++;
  return n;
}

}  // namespace

TEST(PropWindow, SliderPositionAndKeyFramesChangeTheItemAndThePicture) {
  if (!getenv("DISPLAY")) GTEST_SKIP() << "needs a display";
  if (RunProgram({"sh", "-c", "command -v zenity && command -v xdotool"}) != 0)
    GTEST_SKIP() << "needs zenity and xdotool";
  TempDir media;
  const std::string clip = media.path() + "propclip.mp4";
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
  // Select the clip (after a click on an empty row, which clears the
  // selection and puts the play head inside the clip), then choose the
  // position panel's "edit" tab; again when a click came too early.
  const int propLeft = (int)(W * 0.80) + 4, propRight = W - 4;
  // The opacity row's slider thumb at 100 % sits at the right end of its track.
  // Its thumb is found by its blue ring on the row's middle line.
  const int sliderY = 137;
  const int sliderWidth = (propRight - propLeft) - 32 - 56 - 32 - 88;
  int thumbX = -1;
  auto thumbShown = [&]() {
    std::vector<uint32_t> px;
    if (!editor.Grab(&px)) return false;
    for (int x = propLeft + 56; x < propRight - 80; ++x)
      if (NearRgb(px[(size_t)sliderY * W + x], 0x3397C9, 40)) {
        thumbX = x + 5;
        return true;
      }
    return false;
  };
  bool shown = false;
  for (int attempt = 0; attempt < 4 && !shown; ++attempt) {
    click(W / 3, H - 60);
    click(bodyX, bodyY);
    usleep(1000000);
    click(propLeft + 38, 92);
    shown = WaitFor(thumbShown, 5000);
  }
  ASSERT_TRUE(shown) << "no transform page";

  // The monitor picture before any change: the canvas window's brightness.
  ASSERT_TRUE(WaitFor([&] { return CanvasShot().Take(editor); }, 20000)) << "no canvas window";
  auto brightness = [&]() {
    CanvasShot shot;
    return shot.Take(editor) ? shot.Brightness() : -1.0;
  };
  double before = 0;
  ASSERT_TRUE(WaitFor([&] { return (before = brightness()) > 60; }, 20000)) << "the monitor shows no picture";

  // Drag the opacity slider to the left: the item's opacity drops, one
  // snapshot for the whole drag, and the picture darkens.
  auto snapshots = [&]() {
    size_t n = 0;
    for (const std::string& f : editor.FindFiles(".qor", true)) n += f.find("/reundo/undo_") != std::string::npos;
    return n;
  };
  const size_t undoBefore = snapshots();
  ASSERT_EQ(0, editor.Xdotool(
                   {"mousemove", "--window", win, std::to_string(thumbX), std::to_string(sliderY), "mousedown", "1"}));
  // About a third of the track: the opacity ends near 65 %.
  for (int step = 1; step <= 6; ++step) move(thumbX - step * sliderWidth / 18, sliderY);
  editor.Xdotool({"mouseup", "1"});
  double alpha = 100;
  ASSERT_TRUE(WaitFor(
      [&] {
        alpha = Number(ReadFileText(project), "Alpha", 100);
        return alpha < 80;
      },
      15000))
      << "the item's opacity did not change";
  EXPECT_GT(alpha, 30);
  EXPECT_TRUE(WaitFor([&] { return snapshots() >= undoBefore + 1; }, 10000));
  usleep(1000000);
  EXPECT_EQ(snapshots(), undoBefore + 1) << "one undo snapshot per finished drag";
  double darker = 0;
  EXPECT_TRUE(WaitFor([&] { return (darker = brightness()) > 0 && darker < before * 0.9; }, 15000))
      << before << " -> " << darker;

  // Lit pixels in a band of the canvas (from x0 to x1 as fractions of its width).
  auto litIn = [&](double x0, double x1) {
    CanvasShot shot;
    if (!shot.Take(editor) || shot.width < 8) return -1;
    int lit = 0;
    for (int y = shot.height / 4; y < shot.height / 2; y += 2)
      for (int x = (int)(shot.width * x0); x < (int)(shot.width * x1); x += 2) {
        const uint32_t p = shot.px[(size_t)y * shot.width + x];
        lit += ((p >> 16) & 0xFF) > 0x20 || ((p >> 8) & 0xFF) > 0x20 || (p & 0xFF) > 0x20 ? 1 : 0;
      }
    return lit;
  };
  if (const char* dump = getenv("VELMO_PROP_CANVAS")) {
    CanvasShot shot;
    if (shot.Take(editor)) {
      std::string ppm = "P6\n" + std::to_string(shot.width) + " " + std::to_string(shot.height) + "\n255\n";
      for (uint32_t p : shot.px) ppm += std::string{(char)(p >> 16), (char)(p >> 8), (char)p};
      WriteFileText(dump, ppm);
    }
  }
  // The band probed lies between 0.17 and 0.25 of the canvas width: the
  // clip's red and cyan bars there now; after the move below, the item's
  // frame line runs along the picture's new left edge at 0.15, so the band
  // keeps clear of it (the knobs sit on the corners, above and below the
  // band's rows).
  ASSERT_GT(litIn(0.17, 0.25), 100) << "the canvas shows no picture left of its middle";

  // Type a position into the X spinner.
  click(propLeft + 113, 270);
  editor.Xdotool({"key", "--window", win, "ctrl+a"});
  for (int i = 0; i < 6; ++i) editor.Xdotool({"key", "--window", win, "BackSpace"});
  editor.Xdotool({"type", "--window", win, "--delay", "50", "0.3"});
  editor.Xdotool({"key", "--window", win, "Return"});
  double posX = 0;
  ASSERT_TRUE(WaitFor(
      [&] {
        posX = Number(ReadFileText(project), "vertexPosX", 0);
        return posX > 0.25;
      },
      15000))
      << "the item's position did not change";
  EXPECT_NEAR(posX, 0.3, 1e-4);
  // The picture moved right by 0.15 of the canvas width (0.3 of its half
  // width): the band shows the clip's black left part where the bars were.
  EXPECT_TRUE(WaitFor([&] { return litIn(0.17, 0.25) == 0; }, 15000)) << "the picture did not move";

  // Key frames at two play-head times: tick the opacity key box, move the
  // play head on the ruler, tick again.
  const int keyX = propRight - 16 - 8;
  click(keyX, sliderY);
  ASSERT_TRUE(WaitFor([&] { return AlphaKeys(ReadFileText(project)) == 1; }, 15000)) << "no key frame";
  const int rulerY = (int)(H * 0.600) + 40;
  click(bodyX + 120, rulerY);
  usleep(500000);
  click(keyX, sliderY);
  EXPECT_TRUE(WaitFor([&] { return AlphaKeys(ReadFileText(project)) == 2; }, 15000)) << ReadFileText(project);
  if (const char* shot = getenv("VELMO_PROP_SHOT")) editor.SavePpm(shot);
}
