// The media preview panel in the real editor window, driven only through
// XTest input: a clip imported into the media library through the file
// dialog is played from its tile's menu; the panel opens under the tile,
// its picture moves while playing and stands still once a press on it
// pauses, and its import button puts the clip on the timeline.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/EditorProcess.h"
#include "support/Fixtures.h"
#include "support/TempDir.h"

using namespace velmo_test;

namespace {

std::string ListHolding(EditorProcess& editor, const std::string& list, const std::string& text) {
  for (const std::string& f : editor.FindFiles(list))
    if (ReadFileText(f).find(text) != std::string::npos) return f;
  return std::string();
}

// Pixels of the picture area (a band through its middle).
std::vector<uint32_t> PictureBand(EditorProcess& editor, int left, int top) {
  std::vector<uint32_t> px, band;
  if (!editor.Grab(&px)) return band;
  const int W = editor.Width();
  for (int y = top + 40; y < top + 230; y += 3)
    for (int x = left + 10; x < left + 300 && x < W; x += 2) band.push_back(px[(size_t)y * W + x] & 0xffffff);
  return band;
}

int Differing(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
  if (a.size() != b.size()) return -1;
  int n = 0;
  for (size_t i = 0; i < a.size(); ++i) n += !NearRgb(a[i], b[i], 6);
  return n;
}

}  // namespace

TEST(MediaPlayWindow, ATilesPlayEntryOpensThePanelThatPlaysPausesAndImports) {
  if (!getenv("DISPLAY")) GTEST_SKIP() << "needs a display";
  if (RunProgram({"sh", "-c", "command -v zenity && command -v xdotool"}) != 0)
    GTEST_SKIP() << "needs zenity and xdotool";
  TempDir media;
  const std::string clip = media.path() + "clip.mp4";
  ASSERT_EQ(0, RunProgram({"cp", VideoClip(20, 320, 180), clip}));

  EditorProcess editor;
  ASSERT_TRUE(editor.Start(180000)) << "no editor window";
  const std::string win = std::to_string(editor.Window());
  const int W = editor.Width();
  auto move = [&](int x, int y) {
    editor.Xdotool({"mousemove", "--window", win, std::to_string(x), std::to_string(y)});
    usleep(40000);
  };
  auto click = [&](int x, int y, const std::string& button = "1") {
    move(x, y);
    editor.Xdotool({"click", button});
  };
  const int paneRight = (int)(W * 0.3333) - 4;
  const int addX = paneRight - 144 + 14, addY = 36 + 55 + 11;
  const uint32_t panelFill = 0x1B1B1C;
  ASSERT_TRUE(WaitFor([&] { return NearRgb(editor.Pixel(120, 200), panelFill, 4); }, 30000));
  click(addX, addY);
  ASSERT_TRUE(editor.ChooseInFileDialog(clip, [&] {
    return !ListHolding(editor, "qorMediaLocalVideo.json", clip).empty();
  })) << "the clip never reached the draft's list";
  const int tileX = 72 + (120 - 100) / 2 + 50, tileY = 36 + 81 + 32 + 6 + 20;
  ASSERT_TRUE(WaitFor([&] { return !NearRgb(editor.Pixel(tileX, tileY), panelFill, 10); }, 30000)) << "no tile picture";

  // The tile's menu, first entry "播放" (play).
  int left = 0, top = 0, width = 0;
  ASSERT_TRUE(WaitFor(
      [&] {
        if (FindPreviewPanel(editor, tileY, &left, &top, &width)) return true;
        click(tileX, tileY, "3");
        usleep(300000);
        click(tileX + 40, tileY + 6 + 14);
        return WaitFor([&] { return FindPreviewPanel(editor, tileY, &left, &top, &width); }, 5000);
      },
      60000))
      << "no preview panel"
      << (getenv("VELMO_PLAYER_SHOT") && editor.SavePpm(getenv("VELMO_PLAYER_SHOT")) ? " (saved)" : "");
  // It opens under the tile (the tile's cell ends 96 px below the list's
  // 32 px kind bar).
  EXPECT_NEAR(36 + 81 + 32 + 96, top, 2);
  EXPECT_GE(left, 0);
  EXPECT_LE(width, 480);

  // Playing: the picture changes.
  std::vector<uint32_t> first = PictureBand(editor, left, top);
  ASSERT_FALSE(first.empty());
  EXPECT_TRUE(WaitFor([&] { return Differing(first, PictureBand(editor, left, top)) > 50; }, 20000))
      << "the picture did not move";
  if (const char* shot = getenv("VELMO_PLAYER_SHOT")) editor.SavePpm(shot);

  // A press on the picture pauses it: the picture settles (three looks a
  // second apart agree, which also outlasts the 1.5 s pause mark) and then
  // stays as it is. The press is repeated only when nothing settles.
  const int picX = left + width / 2, picY = top + 130;
  std::vector<uint32_t> held;
  auto settled = [&] {
    std::vector<uint32_t> a = PictureBand(editor, left, top);
    for (int look = 0; look < 2; ++look) {
      usleep(1000000);
      std::vector<uint32_t> b = PictureBand(editor, left, top);
      if (Differing(a, b) != 0) return false;
    }
    held = a;
    return true;
  };
  ASSERT_TRUE(WaitFor(
      [&] {
        click(picX, picY);
        return WaitFor(settled, 20000);
      },
      60000))
      << "the picture kept moving after the press";
  for (int look = 0; look < 3; ++look) {
    usleep(1000000);
    EXPECT_EQ(0, Differing(held, PictureBand(editor, left, top))) << "paused picture changed";
  }

  // "导入素材" (import) adds the clip to the timeline and closes the panel:
  // the draft's project, saved after the add, names the clip.
  const int importX = left + (int)(width * 0.62), importY = top + 350 - 26 + 10;
  int l2 = 0, t2 = 0, w2 = 0;
  ASSERT_TRUE(WaitFor(
      [&] {
        if (!FindPreviewPanel(editor, tileY, &l2, &t2, &w2)) return true;
        click(importX, importY);
        return WaitFor([&] { return !FindPreviewPanel(editor, tileY, &l2, &t2, &w2); }, 5000);
      },
      30000))
      << "the panel stayed open";
  EXPECT_TRUE(WaitFor(
      [&] {
        for (const std::string& f : editor.FindFiles(".qor", true))
          if (ReadFileText(f).find(clip) != std::string::npos) return true;
        return false;
      },
      20000))
      << "the import button added nothing";
}
