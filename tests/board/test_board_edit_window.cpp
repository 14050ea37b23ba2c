// The board of the real editor program, edited only through XTest input
// (xdotool) into its window as a person does: an ffmpeg-made clip imported
// through the media library's file dialog and its tile dragged onto row 1, a
// split at the play head (ruler click, Ctrl+B), copy and paste on row 2 at
// 3000 ms (Ctrl+C, the play head moved by the arrow keys, Ctrl+V), an end
// trimmed by dragging it, and a rubber band over two rows deleted with the
// Delete key. After each edit the project the engine saved holds exactly
// the items the rows draw, the edit made exactly one undo snapshot, and undo
// then redo (the keys the editor maps to them) bring the rows back to the
// same picture.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/EditorBoard.h"
#include "support/EditorProcess.h"
#include "support/Fixtures.h"
#include "support/TempDir.h"

using namespace velmo_test;

namespace {

class BoardEditWindow : public EditorWindowTest {
 protected:
  // A press, a path of small steps and a release, as a hand drags.
  void Drag(int x0, int y0, int x1, int y1) {
    Move(x0, y0);
    editor.Xdotool({"mousedown", "1"});
    usleep(100000);
    Move(x0 + (x1 > x0 ? 3 : -3), y0);
    for (int step = 1; step <= 10; ++step) Move(x0 + (x1 - x0) * step / 10, y0 + (y1 - y0) * step / 10);
    usleep(100000);
    editor.Xdotool({"mouseup", "1"});
    usleep(150000);
  }
  // A click on row 0's empty space left of the time origin: nothing is
  // selected (undo and redo select nothing either), the play head goes to 0.
  void Quiet() { Click(BoardPicture::kOrigin - 1, RowY({}, 0)); }
  // The pointer rests on the top bar, away from the board's hover marks.
  void Park() { Move(W / 2, 12); }

  // Waits until the saved project holds `want` and the undo snapshots number
  // `undo`, then until the board shows the same picture twice in a row
  // (nothing left to draw).
  bool Settle(const std::vector<SavedItem>& want, int undo, const char* what) {
    Park();
    const bool saved = WaitFor([&] { return Saved() == want && CountSnapshots(editor, "undo_") == undo; }, 20000);
    EXPECT_TRUE(saved) << what << ": saved " << Describe(Saved()) << " want " << Describe(want) << "; undo snapshots "
                       << CountSnapshots(editor, "undo_") << " want " << undo;
    // The rows end their hover state 3 s after the pointer left them and
    // redraw then: wait that out before the picture counts.
    usleep(3500000);
    std::vector<uint32_t> last;
    WaitFor(
        [&] {
          if (!board.Grab(editor, W - 150)) return false;
          const bool same = board.Rows() == last;
          last = board.Rows();
          return same && board.Compare(want, kRows).empty();
        },
        15000);
    return saved;
  }
  // After an edit that left `now` (and `before` it): the rows draw `now`;
  // undo brings back `before` with one snapshot less, redo `now` again with
  // the same rows' picture. The shortcut table's keys: Ctrl+Z undoes,
  // Ctrl+Shift+Z redoes.
  void CheckEdit(const std::vector<SavedItem>& before, const std::vector<SavedItem>& now, int& undo, const char* what) {
    SCOPED_TRACE(what);
    ++undo;
    Quiet();
    EXPECT_TRUE(Settle(now, undo - fileless, what));
    EXPECT_EQ("", board.Compare(now, kRows)) << "after the edit";
    const std::vector<uint32_t> picture = board.Rows(now, kRows);
    if (::testing::Test::HasFailure()) Shot(std::string("edit-") + what);
    Move(W / 2, 12);
    Key("ctrl+z");
    EXPECT_TRUE(Settle(before, std::max(undo - 1 - fileless, 0), "undo"));
    // Redo records the timeline it leaves, which now has a project file.
    fileless = 0;
    EXPECT_EQ("", board.Compare(before, kRows)) << "after undo";
    EXPECT_EQ(1, CountSnapshots(editor, "redo_"));
    Key("ctrl+shift+z");
    EXPECT_TRUE(Settle(now, undo, "redo"));
    EXPECT_EQ("", board.Compare(now, kRows)) << "after redo";
    EXPECT_EQ(0, CountSnapshots(editor, "redo_"));
    EXPECT_EQ("", board.Difference(picture, board.Rows(now, kRows))) << "undo then redo did not rebuild the same rows";
    if (::testing::Test::HasFailure()) Shot(std::string("redo-") + what);
  }
  void Shot(const std::string& name) {
    if (const char* dir = getenv("VELMO_BOARD_SHOTS")) editor.SavePpm(std::string(dir) + "/" + name + ".ppm");
  }
  // The y of the middle of a row's body line.
  int RowY(const std::vector<SavedItem>& items, int32_t row) { return board.RowTop(items, row) + 20; }

  static constexpr int kRows = 4;
  // The first edit of a new draft has no earlier project file to copy: its
  // undo record stands for the empty timeline without a file of its own
  // until an undo and redo of it.
  int fileless = 1;
  BoardPicture board;
};

TEST_F(BoardEditWindow, EditsThroughTheWindowMatchTheEngineAndUndoRedoRebuildsTheRows) {
  TempDir media;
  const std::string clip = media.path() + "clip.mp4";
  ASSERT_EQ(0, RunProgram({"cp", VideoClip(6, 320, 180), clip}));

  // Import through the media library's add button and its file dialog.
  const int paneRight = (int)(W * 0.3333) - 4;
  const uint32_t panelFill = 0x1B1B1C;
  ASSERT_TRUE(WaitFor([&] { return NearRgb(editor.Pixel(120, 200), panelFill, 4); }, 30000));
  Click(paneRight - 144 + 14, 36 + 55 + 11);
  ASSERT_TRUE(editor.ChooseInFileDialog(clip, [&] {
    for (const std::string& f : editor.FindFiles("qorMediaLocalVideo.json"))
      if (ReadFileText(f).find(clip) != std::string::npos) return true;
    return false;
  })) << "the clip never reached the media list";
  const int tileX = 72 + (120 - 100) / 2 + 50, tileY = 36 + 81 + 32 + 6 + 20;
  ASSERT_TRUE(WaitFor([&] { return !NearRgb(editor.Pixel(tileX, tileY), panelFill, 10); }, 30000)) << "no tile";
  ASSERT_TRUE(WaitFor([&] { return board.Grab(editor, W - 150); }, 30000)) << "no board";
  ASSERT_EQ(0, CountSnapshots(editor, "undo_"));
  int undo = 0;
  ASSERT_EQ("", board.Compare({}, kRows));

  // 1. The tile dragged onto row 1, a few pixels right of the time origin:
  // the clip lands there at 0 ms.
  std::vector<SavedItem> none;
  Drag(tileX, tileY, BoardPicture::kOrigin + 4, RowY(none, 1));
  ASSERT_TRUE(WaitFor([&] { return !Saved().empty(); }, 20000)) << "the drop made no item";
  std::vector<SavedItem> dropped = Saved();
  ASSERT_EQ(1u, dropped.size()) << Describe(dropped);
  EXPECT_EQ(1, dropped[0].track);
  EXPECT_EQ(1, dropped[0].type);
  EXPECT_EQ(0, dropped[0].start);
  const int64_t length = dropped[0].end;
  EXPECT_NEAR(6000, length, 100);
  CheckEdit(none, dropped, undo, "drop");
  if (HasFatalFailure()) return;

  // 2. Split at the play head: the item clicked (it becomes the current
  // item), the ruler clicked at about 2000 ms, Ctrl+B.
  Click(board.XOf(dropped, kRows, 4000), RowY(dropped, 1));
  Click(board.XOf(dropped, kRows, 2000), board.rulerTop + 10);
  Move(W / 2, 12);
  Key("ctrl+b");
  ASSERT_TRUE(WaitFor([&] { return Saved().size() == 2; }, 20000)) << "no split: " << Describe(Saved());
  std::vector<SavedItem> split = Saved();
  const int64_t cut = split[0].end;
  EXPECT_NEAR(2000, cut, 60);
  std::vector<SavedItem> wantSplit = {dropped[0], dropped[0]};
  wantSplit[0].end = cut;
  wantSplit[1].start = cut;
  EXPECT_EQ(wantSplit, split) << Describe(split);
  CheckEdit(dropped, split, undo, "split");
  if (HasFatalFailure()) return;

  // 3. Copy the first part, paste it on row 2 at 3000 ms: a click on row
  // 2's empty space at the time origin makes it the active row and puts the
  // play head at 0, then 75 frames (40 ms) to the right with the arrow key.
  Click(board.XOf(split, kRows, cut / 2), RowY(split, 1));
  Key("ctrl+c");
  Click(BoardPicture::kOrigin - 1, RowY(split, 2));
  editor.Xdotool({"key", "--delay", "30", "--repeat", "75", "Right"});
  usleep(300000);
  Key("ctrl+v");
  ASSERT_TRUE(WaitFor([&] { return Saved().size() == 3; }, 20000)) << "no paste: " << Describe(Saved());
  std::vector<SavedItem> pasted = Saved();
  ASSERT_EQ(3u, pasted.size());
  // The paste lands at the play head, 75 frames from 0. A step whose key
  // stays down past the display's auto-repeat delay (xdotool stalled on a
  // loaded machine between press and release) steps once more: then the
  // play head, and the paste, stand one frame later.
  const int64_t at = pasted[2].start;
  EXPECT_TRUE(at == 3000 || at == 3040) << Describe(pasted);
  std::vector<SavedItem> wantPaste = split;
  SavedItem copy = split[0];
  copy.track = 2;
  copy.start = at;
  copy.end = at + cut;
  wantPaste.push_back(copy);
  std::sort(wantPaste.begin(), wantPaste.end());
  EXPECT_EQ(wantPaste, pasted) << Describe(pasted);
  CheckEdit(split, pasted, undo, "paste");
  if (HasFatalFailure()) return;

  // 4. Trim the pasted item's end: selected with a click, its right edge
  // dragged 50 px to the left.
  const int y2 = RowY(pasted, 2);
  Click(board.XOf(pasted, kRows, at + cut / 2), y2);
  const int endX = board.XOf(pasted, kRows, at + cut) - 2;
  Drag(endX, y2, endX - 50, y2);
  ASSERT_TRUE(WaitFor([&] { return Saved() != pasted && Saved().size() == 3; }, 20000)) << "no trim";
  std::vector<SavedItem> trimmed = Saved();
  ASSERT_EQ(3u, trimmed.size());
  EXPECT_EQ(2, trimmed[2].track);
  EXPECT_EQ(at, trimmed[2].start);
  EXPECT_LT(trimmed[2].end, at + cut - 100) << Describe(trimmed);
  EXPECT_GT(trimmed[2].end, at + 100) << Describe(trimmed);
  EXPECT_EQ(split, std::vector<SavedItem>(trimmed.begin(), trimmed.begin() + 2));
  CheckEdit(pasted, trimmed, undo, "trim");
  if (HasFatalFailure()) return;

  // 5. A rubber band from empty space right of everything on row 2 to
  // 2500 ms on row 1 takes the second part of row 1 and the pasted item;
  // Delete removes both.
  Drag(board.XOf(trimmed, kRows, length) + 60, RowY(trimmed, 2), board.XOf(trimmed, kRows, cut + 500),
       RowY(trimmed, 1));
  Key("Delete");
  ASSERT_TRUE(WaitFor([&] { return Saved().size() == 1; }, 20000)) << "no delete: " << Describe(Saved());
  std::vector<SavedItem> deleted = Saved();
  EXPECT_EQ(std::vector<SavedItem>{split[0]}, deleted) << Describe(deleted);
  CheckEdit(trimmed, deleted, undo, "delete");
  Shot("final");
}

}  // namespace
