// The media library in the real editor window, driven only through XTest
// input: the add button opens the file dialog (zenity, typed into like a
// person would), the chosen clip becomes a tile with its thumbnail in the
// draft's own list, and dragging the tile onto the board puts the clip on
// the timeline.
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "support/EditorProcess.h"
#include "support/Fixtures.h"
#include "support/TempDir.h"

using namespace velmo_test;

namespace {

bool WaitFor(const std::function<bool()>& ok, int ms) {
  for (int waited = 0; waited < ms; waited += 100) {
    if (ok()) return true;
    usleep(100000);
  }
  return ok();
}

std::string ListHolding(EditorProcess& editor, const std::string& list, const std::string& text) {
  for (const std::string& f : editor.FindFiles(list))
    if (ReadFileText(f).find(text) != std::string::npos) return f;
  return std::string();
}

}  // namespace

TEST(MediaWindow, ImportThroughTheDialogThenDragOntoTheBoard) {
  if (!getenv("DISPLAY")) GTEST_SKIP() << "needs a display";
  if (RunProgram({"sh", "-c", "command -v zenity && command -v xdotool"}) != 0)
    GTEST_SKIP() << "needs zenity and xdotool";
  TempDir media;
  const std::string clip = media.path() + "clip.mp4";
  ASSERT_EQ(0, RunProgram({"cp", VideoClip(6, 320, 180), clip}));

  EditorProcess editor;
  ASSERT_TRUE(editor.Start()) << "no editor window";
  const std::string win = std::to_string(editor.Window());
  const int W = editor.Width(), H = editor.Height();
  // The media pane: the left third under the 36 px top bar; its tab bar's
  // add button stands 144 px from the pane's right edge, 55 px down.
  const int paneRight = (int)(W * 0.3333) - 4;
  const int addX = paneRight - 144 + 14, addY = 36 + 55 + 11;
  const uint32_t panelFill = 0x1B1B1C;
  // The empty panel is drawn before anything is clicked.
  ASSERT_TRUE(WaitFor([&] { return NearRgb(editor.Pixel(120, 200), panelFill, 4); }, 30000));

  ASSERT_EQ(0,
            editor.Xdotool({"mousemove", "--window", win, std::to_string(addX), std::to_string(addY), "click", "1"}));
  // The dialog is a separate program; without a window manager it gets the
  // keyboard through an explicit focus. The path is typed into its location
  // field, again if the dialog is still there after a while (a dialog still
  // setting itself up can drop keys).
  std::string list;
  bool listed = false;
  for (int attempt = 0; attempt < 3 && !listed; ++attempt) {
    std::string dialog;
    if (!WaitFor(
            [&] {
              std::string out;
              RunProgram({"xdotool", "search", "--onlyvisible", "--name", "^Open File$"}, &out);
              dialog = out.substr(0, out.find('\n'));
              return !dialog.empty();
            },
            30000))
      break;
    usleep(1000000);
    editor.Xdotool({"windowfocus", "--sync", dialog});
    usleep(300000);
    editor.Xdotool({"key", "--window", dialog, "ctrl+l"});
    usleep(300000);
    editor.Xdotool({"type", "--delay", "20", clip});
    usleep(300000);
    editor.Xdotool({"key", "--window", dialog, "Return"});
    listed = WaitFor([&] { return !(list = ListHolding(editor, "qorMediaLocalVideo.json", clip)).empty(); }, 20000);
  }
  // The draft's video list names the clip and a tile shows its picture.
  if (!listed)
    listed = WaitFor([&] { return !(list = ListHolding(editor, "qorMediaLocalVideo.json", clip)).empty(); }, 10000);
  ASSERT_TRUE(listed) << "the clip never reached the draft's list";
  const int tileX = 72 + (120 - 100) / 2 + 50, tileY = 36 + 81 + 32 + 6 + 20;
  ASSERT_TRUE(WaitFor([&] { return !NearRgb(editor.Pixel(tileX, tileY), panelFill, 10); }, 30000)) << "no tile picture";
  // Its thumbnail was cached (a ".tmb" JPEG) and the list points at it.
  EXPECT_NE(ReadFileText(list).find(".tmb"), std::string::npos) << ReadFileText(list);

  // Drag the tile onto the board's rows (the lower part of the window), as a
  // hand does: a few pixels on the tile first, then across.
  const int dropX = W / 2, dropY = H - 90;
  auto move = [&](int x, int y) {
    editor.Xdotool({"mousemove", "--window", win, std::to_string(x), std::to_string(y)});
    usleep(50000);
  };
  ASSERT_EQ(0, editor.Xdotool(
                   {"mousemove", "--window", win, std::to_string(tileX), std::to_string(tileY), "mousedown", "1"}));
  move(tileX + 4, tileY + 4);
  move(tileX + 8, tileY + 8);
  for (int step = 1; step <= 10; ++step)
    move(tileX + 8 + (dropX - tileX - 8) * step / 10, tileY + 8 + (dropY - tileY - 8) * step / 10);
  editor.Xdotool({"mouseup", "1"});
  // The engine holds the clip: the draft's project, saved after the drop,
  // names it, and the row under the drop draws the video item's body.
  EXPECT_TRUE(WaitFor(
      [&] {
        for (const std::string& f : editor.FindFiles(".qor", true))
          if (ReadFileText(f).find(clip) != std::string::npos) return true;
        return false;
      },
      30000))
      << "the saved project does not hold the dropped clip";
  // The board draws the video item's body (its blue) on one of its rows.
  EXPECT_TRUE(WaitFor(
      [&] {
        std::vector<uint32_t> px;
        if (!editor.Grab(&px)) return false;
        for (int y = H * 6 / 10; y < H - 20; y += 4)
          for (int x = 70; x < W - 80; x += 8) {
            const uint32_t p = px[(size_t)y * W + x];
            const int r = (int)(p >> 16), g = (int)((p >> 8) & 0xFF), b = (int)(p & 0xFF);
            if (b > r + 50 && g > r + 25) return true;
          }
        return false;
      },
      30000))
      << "the board does not show the dropped clip";
  if (const char* shot = getenv("VELMO_MEDIA_SHOT")) editor.SavePpm(shot);
}
