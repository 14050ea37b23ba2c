// The default keyboard shortcuts of the real editor program, pressed through
// XTest (xdotool) into its window with a clip on the board: Ctrl+B splits
// at the play head, Ctrl+Z and Ctrl+Shift+Z undo and redo the split, G adds
// a flag at the play head, Delete and Backspace delete the clicked item, the
// arrows step the play head a frame per press (the ruler's head moves and
// comes back), Space starts and stops playback, and Ctrl+Q quits. Each
// function is checked on what the engine saved (the draft's project, its
// undo snapshots and flags) or on the ruler's pixels, once per key press.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "core/RellJson.h"
#include "support/EditorBoard.h"
#include "support/EditorProcess.h"
#include "support/Fixtures.h"
#include "support/TempDir.h"

using namespace velmo_test;

namespace {

class KeysWindow : public EditorWindowTest {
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

  // Flag times of the draft's saved project.
  std::vector<int64_t> Flags() {
    std::vector<int64_t> out;
    const std::string project = DraftProject(editor);
    CRellJson doc;
    if (project.empty() || doc.Load(project.c_str()) != 0 || !doc.GetRoot()) return out;
    CJsonNode* list = doc.GetRoot()->FindNode("flagPos");
    POSITION p = list ? list->m_lstNode.GetHeadPosition() : nullptr;
    while (p) out.push_back(list->m_lstNode.GetNext(p)->GetInt64("pos", false, -1));
    return out;
  }
  // x of the play-head head on the ruler (the middle of its 11 px wide
  // top), -1 when not found.
  int HeadX() {
    std::vector<uint32_t> px;
    if (!editor.Grab(&px) || rulerTop < 0) return -1;
    const int y = rulerTop + 6;
    int first = -1, last = -1;
    for (int x = 60; x < W - 30; ++x) {
      if (!NearRgb(px[(size_t)y * W + x], BoardPicture::kHead, 8)) {
        if (first >= 0 && last - first >= 8) break;
        first = last = -1;
        continue;
      }
      if (first < 0) first = x;
      last = x;
    }
    return first >= 0 && last - first >= 8 ? (first + last) / 2 : -1;
  }
  // Puts the play head at x by clicking the ruler, again while a window
  // still rebuilding its rows lets the click go; true once the head is there
  // (within a frame: the play head keeps to the frame grid).
  bool PlaceHead(int x) {
    for (int attempt = 0; attempt < 6; ++attempt) {
      Click(x, rulerTop + 10);
      Move(W / 2, 12);
      if (WaitFor([&] { return std::abs(HeadX() - x) <= 12; }, 5000)) return true;
    }
    return false;
  }
  // Waits until the head stands still over two grabs 400 ms apart.
  // The head's place once it has not moved over three looks 400 ms apart: on
  // a loaded machine a playing board can miss a redraw for one interval.
  int SteadyHeadX() {
    int x = -1;
    WaitFor(
        [&] {
          const int a = HeadX();
          usleep(400000);
          const int b = HeadX();
          if (a < 0 || a != b) return false;
          usleep(400000);
          x = HeadX();
          return b == x;
        },
        20000);
    return x;
  }

  // With VELMO_BOARD_SHOTS set, pictures of the window are written there.
  void Shot(const std::string& name) {
    if (const char* dir = getenv("VELMO_BOARD_SHOTS")) editor.SavePpm(std::string(dir) + "/keys-" + name + ".ppm");
  }

  int rulerTop = -1;
};

TEST_F(KeysWindow, DefaultShortcutsRunTheirFunctionsOnTheEngine) {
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

  // The rows begin below the ruler.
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
  rulerTop = rowsTop - 32;

  // The tile dropped at the start of row 0.
  Drag(tileX, tileY, BoardPicture::kOrigin + 4, rowsTop + 16);
  ASSERT_TRUE(WaitFor([&] { return Saved().size() == 1; }, 30000)) << "the drop made no item";
  const SavedItem dropped = Saved()[0];
  ASSERT_EQ(0, dropped.start);
  const int itemY = rowsTop + 36;

  // The item's right end on the screen gives the scale: the last bright
  // pixel of its row (the rows' own fills are all dark), twice the same.
  int right = -1, last = -2;
  auto bright = [](uint32_t p) { return ((p >> 16) & 0xFF) > 0x50 || ((p >> 8) & 0xFF) > 0x50 || (p & 0xFF) > 0x50; };
  ASSERT_TRUE(WaitFor(
      [&] {
        if (!editor.Grab(&px)) return false;
        last = right;
        right = -1;
        for (int x = BoardPicture::kOrigin + 3; x < W - 100; ++x)
          if (bright(px[(size_t)itemY * W + x])) right = x;
        return right > BoardPicture::kOrigin + 60 && right == last;
      },
      20000))
      << "the item is not drawn";
  Shot("dropped");
  const double msPerPx = (double)(dropped.end - dropped.start) / (right - BoardPicture::kOrigin);
  auto xOf = [&](int64_t ms) { return BoardPicture::kOrigin + (int)(ms / msPerPx); };

  // The item clicked (current and selected), the play head put at 2400 ms
  // on the ruler, Ctrl+B: two parts.
  Click(xOf(1000), itemY);
  ASSERT_TRUE(PlaceHead(xOf(2400))) << "the ruler click did not move the play head";
  const int undo0 = CountSnapshots(editor, "undo_");
  Key("ctrl+b");
  ASSERT_TRUE(WaitFor([&] { return Saved().size() == 2; }, 20000)) << "no split: " << Describe(Saved());
  const int64_t cut = Saved()[0].end;
  EXPECT_NEAR(2400, cut, 2 * msPerPx + 40);
  EXPECT_TRUE(WaitFor([&] { return CountSnapshots(editor, "undo_") == undo0 + 1; }, 10000));

  // Undo and redo, once per press.
  Key("ctrl+z");
  ASSERT_TRUE(WaitFor([&] { return Saved().size() == 1; }, 20000)) << "no undo: " << Describe(Saved());
  Key("ctrl+shift+z");
  ASSERT_TRUE(WaitFor([&] { return Saved().size() == 2; }, 20000)) << "no redo: " << Describe(Saved());

  // G with nothing current nor selected (a click on an empty row): one
  // ruler flag at the play head, put at 2000 ms on the ruler.
  // (The empty row's click moves the play head too: the ruler comes after.)
  Click(W - 200, rowsTop + 72 + 16);
  ASSERT_TRUE(PlaceHead(xOf(2000))) << "the ruler click did not move the play head";
  Key("g");
  std::vector<int64_t> flags;
  ASSERT_TRUE(WaitFor([&] { return (flags = Flags()).size() == 1; }, 20000)) << "no flag saved";
  EXPECT_NEAR(2000, flags[0], 2 * msPerPx + 41);

  // The arrows: ten presses to the right move the head ten frames (40 ms
  // each), ten to the left bring it back.
  const int head0 = SteadyHeadX();
  ASSERT_GT(head0, 0) << "no play-head head on the ruler";
  for (int i = 0; i < 10; ++i) Key("Right");
  const int expect = head0 + (int)(400 / msPerPx);
  int head1 = -1;
  EXPECT_TRUE(WaitFor([&] { return std::abs((head1 = HeadX()) - expect) <= 2; }, 20000))
      << "head at " << head1 << ", expected " << expect << " from " << head0;
  for (int i = 0; i < 10; ++i) Key("Left");
  EXPECT_TRUE(WaitFor([&] { return std::abs((head1 = HeadX()) - head0) <= 1; }, 20000))
      << "head at " << head1 << ", expected " << head0;

  // Delete removes the clicked part, Backspace the other one.
  Click(xOf(cut + 1500), itemY);
  Move(W / 2, 12);
  Key("Delete");
  ASSERT_TRUE(WaitFor([&] { return Saved().size() == 1; }, 20000)) << "Delete: " << Describe(Saved());
  EXPECT_EQ(0, Saved()[0].start);
  Click(xOf(cut / 2), itemY);
  Move(W / 2, 12);
  Key("BackSpace");
  ASSERT_TRUE(WaitFor([&] { return Saved().empty(); }, 20000)) << "Backspace: " << Describe(Saved());
  Key("ctrl+z");
  ASSERT_TRUE(WaitFor([&] { return Saved().size() == 1; }, 20000)) << "no undo of the delete";

  // Space plays (the head runs), Space again stops it where it is.
  ASSERT_TRUE(PlaceHead(xOf(200))) << "the ruler click did not move the play head";
  const int before = SteadyHeadX();
  Key("space");
  EXPECT_TRUE(WaitFor([&] { return HeadX() > before + 5; }, 20000)) << "playback did not start";
  Key("space");
  const int stopped = SteadyHeadX();
  EXPECT_GT(stopped, before);
  usleep(600000);
  EXPECT_EQ(stopped, HeadX()) << "playback did not stop";

  // Ctrl+Q ends the program.
  Key("ctrl+q");
  int status = 0;
  EXPECT_TRUE(WaitFor([&] { return waitpid(editor.Pid(), &status, WNOHANG) == editor.Pid(); }, 30000))
      << "the editor did not quit";
}

}  // namespace
