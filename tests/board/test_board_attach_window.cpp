// Attached items in the real editor window, driven only through XTest
// input. A draft holding a clip on row 1 and a sound on row 3 opens; the
// sound's body dragged up onto the clip makes the engine keep the sound as
// the clip's own item (the saved project lists it under the clip, no row
// holds it), and the clip's row draws the sound in its own lane above the
// clip while row 3 no longer draws it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "core/OsLayer.h"
#include "core/RellJson.h"
#include "support/EditorBoard.h"
#include "support/EditorProcess.h"
#include "support/Fixtures.h"
#include "support/TempDir.h"

using namespace velmo_test;

namespace {

struct Child {
  int32_t type;
  int64_t start;
};

// The items the saved project lists under the clip of track 1.
std::vector<Child> ChildrenOfTrackOne(const std::string& project) {
  std::vector<Child> out;
  CRellJson doc;
  if (project.empty() || doc.Load(project.c_str()) != 0 || !doc.GetRoot()) return out;
  POSITION pos = doc.GetRoot()->m_lstNode.GetHeadPosition();
  while (pos) {
    CJsonNode* track = doc.GetRoot()->m_lstNode.GetNext(pos);
    if (!track->FindItem("trackIndex") || track->GetInt("trackIndex", false, -1) != 1) continue;
    POSITION ip = track->m_lstNode.GetHeadPosition();
    while (ip) {
      CJsonNode* item = track->m_lstNode.GetNext(ip);
      CJsonNode* list = item->FindNode("itemList");
      if (!list) continue;
      POSITION cp = list->m_lstNode.GetHeadPosition();
      while (cp) {
        CJsonNode* child = list->m_lstNode.GetNext(cp);
        out.push_back({child->GetInt("itemType", false, 0), child->GetInt64("MoviePos", false, -1)});
      }
    }
  }
  return out;
}

// The longest run of pixels of a kind along the line y between x0 and x1:
// its first x and length.
std::pair<int, int> LongestRun(const BoardPicture& b, int y, int x0, int x1, int kind) {
  int best = 0, bestX = -1, run = 0;
  for (int x = x0; x < x1; ++x) {
    run = b.Kind(b.At(x, y)) == kind ? run + 1 : 0;
    if (run > best) {
      best = run;
      bestX = x - run + 1;
    }
  }
  return {bestX, best};
}

// The starts of the clip of track 1 and of the item it carries, as saved.
bool ClipAndChildStarts(const std::string& project, int64_t* clip, int64_t* child) {
  CRellJson doc;
  if (project.empty() || doc.Load(project.c_str()) != 0 || !doc.GetRoot()) return false;
  POSITION pos = doc.GetRoot()->m_lstNode.GetHeadPosition();
  while (pos) {
    CJsonNode* track = doc.GetRoot()->m_lstNode.GetNext(pos);
    if (!track->FindItem("trackIndex") || track->GetInt("trackIndex", false, -1) != 1) continue;
    POSITION ip = track->m_lstNode.GetHeadPosition();
    while (ip) {
      CJsonNode* item = track->m_lstNode.GetNext(ip);
      CJsonNode* list = item->FindNode("itemList");
      if (!list || list->m_lstNode.GetCount() == 0) continue;
      *clip = item->GetInt("MoviePos", false, -1);
      *child = list->m_lstNode.GetHead()->GetInt("MoviePos", false, -1);
      return true;
    }
  }
  return false;
}

// The bounding box of the pixels of one kind in the rows from y0 down to
// (not including) y1.
struct Box {
  int left = -1, right = -1, top = -1, bottom = -1;
  int Width() const { return right - left + 1; }
};
Box KindBox(const BoardPicture& board, int kind, int y0, int y1 = 1 << 30) {
  Box b;
  for (int y = y0; y < board.height - 20 && y < y1; ++y)
    for (int x = BoardPicture::kOrigin; x < board.width - 100; ++x) {
      if (board.Kind(board.At(x, y)) != kind) continue;
      if (b.left < 0 || x < b.left) b.left = x;
      if (x > b.right) b.right = x;
      if (b.top < 0) b.top = y;
      b.bottom = y;
    }
  return b;
}

}  // namespace

// A clip at 1 s on row 1 carrying a 2 s sound at 2 s: the sound's band is
// drawn above the clip's body, 1 s right of the clip's start. The clip's
// body dragged 1.2 s to the right: the engine keeps the sound under the
// clip, 1 s after its new start, and the band is drawn there.
// The draft names only the files and times of its items, as a draft not
// written by this program may: the sound still has its length on the clip.
TEST(AttachWindow, TheSoundOnAClipTravelsWithTheDraggedClip) {
  if (!getenv("DISPLAY")) GTEST_SKIP() << "needs a display";
  if (RunProgram({"sh", "-c", "command -v zenity && command -v xdotool"}) != 0)
    GTEST_SKIP() << "needs zenity and xdotool";
  EditorProcess editor;
  const std::string key = "2024-05-01_11_00_00";
  const std::string drafts = editor.Home() + ".local/share/velmo/qorDraft/local/draft/";
  DirCreatePath((drafts + key + "/hist/").c_str());
  const std::string clip = VideoClip(6, 320, 180), sound = AudioWav(2);
  ASSERT_TRUE(WriteFileText(
      drafts + key + "/" + key + ".qor",
      "{\"Product\":\"velmoEditor\",\"a\":{\"trackIndex\":1,\"item_000000\":{\"itemType\":1,\"itemFileName\":\"" +
          clip +
          "\",\"itemID\":1,\"MoviePos\":1000,\"MediaPos\":0,\"MediaEnd\":6000,\"showItems\":1,\"itemListNum\":1,"
          "\"itemList\":[{\"itemType\":2,\"itemFileName\":\"" +
          sound + "\",\"itemID\":2,\"MoviePos\":2000,\"OffsetPos\":1000,\"MediaPos\":0,\"MediaEnd\":2000}]}}}"));
  ASSERT_TRUE(WriteFileText(
      drafts + "qorMediaLocalDraft.json",
      "{\"product\":\"qorEditor\",\"version\":\"v1.1\",\"user\":\"qortest\",\"lastItem\":\"" + key + "\"}"));
  ASSERT_TRUE(editor.Start()) << "no editor window";
  const std::string win = std::to_string(editor.Window());
  const int W = editor.Width();

  // The band 1 s right of the clip's start, above its body.
  BoardPicture board;
  Box body, band;
  auto drawn = [&](int shift) {
    if (!board.Grab(editor, W - 150)) return false;
    body = KindBox(board, 1, board.rowsTop);
    // Above the clip's body: its pictures may show the colour too.
    band = KindBox(board, 2, board.rowsTop, body.top);
    if (body.left < 0 || band.left < 0 || band.Width() < 40) return false;
    // The scale from the sound's 2 s band (the clip may run past the
    // board's right end at the draft's scale).
    const double pxPerMs = band.Width() / 2000.0;
    const int clipLeft = BoardPicture::kOrigin + (int)((1000 + shift) * pxPerMs);
    if (std::abs(body.left - clipLeft) > 4) return false;
    // The clip's line of text (name, size, start, length) is written only
    // once the draft has loaded, after the board took the draft's scale.
    int text = 0;
    for (int y = body.top; y <= body.bottom; ++y)
      for (int x = body.left; x <= body.right; ++x) text += NearRgb(board.At(x, y), 0xEEEEEE, 4) ? 1 : 0;
    return text > 20 && std::abs(band.left - (body.left + (int)(1000 * pxPerMs))) <= 4 && body.right >= band.right &&
           band.bottom <= body.top + 2 && band.top >= body.top - 52;
  };
  const bool shown = WaitFor([&] { return drawn(0); }, 30000);
  if (!shown)
    if (const char* dir = getenv("VELMO_BOARD_SHOTS")) editor.SavePpm(std::string(dir) + "/riding-failed.ppm");
  ASSERT_TRUE(shown) << "clip " << body.left << ".." << body.right << " x " << body.top << ".." << body.bottom
                     << ", band " << band.left << ".." << band.right << " x " << band.top << ".." << band.bottom;
  if (const char* dir = getenv("VELMO_BOARD_SHOTS")) editor.SavePpm(std::string(dir) + "/riding-before.ppm");
  const double msPerPx = 2000.0 / band.Width();

  // The clip's body (below its pictures) dragged 1.2 s to the right, to a
  // time no item edge lies near (a move snaps to edges within 12 px).
  const int x0 = body.left + 30, y0 = body.bottom - 6, dx = (int)(1200 / msPerPx);
  int64_t clipAt = -1, childAt = -1;
  bool moved = false;
  for (int attempt = 0; attempt < 2 && !moved; ++attempt) {
    editor.Xdotool({"mousemove", "--window", win, std::to_string(x0), std::to_string(y0), "mousedown", "1"});
    usleep(100000);
    for (int k = 1; k <= 2; ++k) {
      editor.Xdotool({"mousemove", "--window", win, std::to_string(x0 + 2 * k), std::to_string(y0)});
      usleep(60000);
    }
    for (int step = 1; step <= 10; ++step) {
      editor.Xdotool({"mousemove", "--window", win, std::to_string(x0 + dx * step / 10), std::to_string(y0)});
      usleep(60000);
    }
    usleep(200000);
    editor.Xdotool({"mouseup", "1"});
    editor.Xdotool({"mousemove", "--window", win, std::to_string(W / 2), "12"});
    moved =
        WaitFor([&] { return ClipAndChildStarts(DraftProject(editor), &clipAt, &childAt) && clipAt > 1000; }, 15000);
  }
  ASSERT_TRUE(moved) << "the clip did not move: " << clipAt;
  // The engine moved the sound with the clip, once.
  EXPECT_NEAR(1000 + dx * msPerPx, (double)clipAt, 3 * msPerPx + 40);
  EXPECT_EQ(clipAt + 1000, childAt);
  // The band follows the body in the picture.
  EXPECT_TRUE(WaitFor([&] { return drawn((int)(clipAt - 1000)); }, 15000))
      << "clip " << body.left << ".." << body.right << ", band " << band.left << ".." << band.right;
  if (const char* dir = getenv("VELMO_BOARD_SHOTS")) editor.SavePpm(std::string(dir) + "/riding-after.ppm");
}

TEST(AttachWindow, ASoundDraggedOntoAClipRidesOnIt) {
  if (!getenv("DISPLAY")) GTEST_SKIP() << "needs a display";
  if (RunProgram({"sh", "-c", "command -v zenity && command -v xdotool"}) != 0)
    GTEST_SKIP() << "needs zenity and xdotool";
  EditorProcess editor;
  // A draft the editor opens directly: its index names it as the last one.
  const std::string key = "2024-05-01_10_00_00";
  const std::string drafts = editor.Home() + ".local/share/velmo/qorDraft/local/draft/";
  DirCreatePath((drafts + key + "/hist/").c_str());
  const std::string clip = VideoClip(4, 320, 180), sound = AudioWav(2);
  ASSERT_TRUE(WriteFileText(
      drafts + key + "/" + key + ".qor",
      "{\"Product\":\"velmoEditor\",\"a\":{\"trackIndex\":1,\"item_000000\":{\"itemType\":1,\"itemFileName\":\"" +
          clip +
          "\",\"itemID\":1,\"MoviePos\":0,\"MediaPos\":0,\"MediaEnd\":4000}},\"b\":{\"trackIndex\":3,\"item_000000\":{"
          "\"itemType\":2,\"itemFileName\":\"" +
          sound + "\",\"itemID\":2,\"MoviePos\":1000,\"MediaPos\":0,\"MediaEnd\":2000}}}"));
  ASSERT_TRUE(WriteFileText(
      drafts + "qorMediaLocalDraft.json",
      "{\"product\":\"qorEditor\",\"version\":\"v1.1\",\"user\":\"qortest\",\"lastItem\":\"" + key + "\"}"));
  ASSERT_TRUE(editor.Start()) << "no editor window";
  const std::string win = std::to_string(editor.Window());
  const int W = editor.Width();
  auto move = [&](int x, int y) {
    editor.Xdotool({"mousemove", "--window", win, std::to_string(x), std::to_string(y)});
    usleep(40000);
  };

  // The rows draw the clip on row 1 and the sound on row 3.
  const std::vector<SavedItem> before = {{1, 1, 0, 4000, clip}, {3, 2, 1000, 3000, sound}};
  BoardPicture board;
  ASSERT_TRUE(WaitFor([&] { return board.Grab(editor, W - 150) && board.Compare(before, 4).empty(); }, 30000))
      << board.Compare(before, 4);

  // The sound's body pressed, dragged up in small steps and let go over
  // the clip. Each try reads the places from a fresh picture of the rows;
  // a drag that reached nothing (no save) is tried again.
  bool attached = false;
  int64_t dropped = -1;
  for (int attempt = 0; attempt < 3 && !attached; ++attempt) {
    // Nothing selected first (a click on row 0 left of the time origin),
    // so that the press picks the sound alone.
    move(BoardPicture::kOrigin - 1, board.RowTop(before, 0) + 16);
    editor.Xdotool({"click", "1"});
    ASSERT_TRUE(WaitFor([&] { return board.Grab(editor, W - 150) && board.Compare(before, 4).empty(); }, 30000))
        << board.Compare(before, 4);
    const int x = board.XOf(before, 4, 2000);
    const int from = board.BodyLine(before, 3), to = board.BodyLine(before, 1) - 20;
    ASSERT_EQ(2, board.Kind(board.At(x, from)));
    ASSERT_EQ(1, board.Kind(board.At(x, board.BodyLine(before, 1))));
    move(x, from);
    editor.Xdotool({"mousedown", "1"});
    // A few pixels along the row first, as a hand starts a drag, then up
    // to the clip's row, ending where the sound began.
    for (int k = 1; k <= 2; ++k) move(x + 2 * k, from);
    for (int step = 1; step <= 10; ++step) move(x + 4 - 4 * step / 10, from + (to - from) * step / 10);
    editor.Xdotool({"mouseup", "1"});
    move(W / 2, 12);
    attached = WaitFor(
        [&] {
          std::vector<SavedItem> items;
          const std::string project = DraftProject(editor);
          if (!ReadSavedItems(project, &items) || items.size() != 1 || items[0].type != 1) return false;
          const std::vector<Child> children = ChildrenOfTrackOne(project);
          if (children.size() != 1 || children[0].type != 2) return false;
          dropped = children[0].start;
          return true;
        },
        15000);
  }
  if (!attached)
    if (const char* dir = getenv("VELMO_BOARD_SHOTS")) editor.SavePpm(std::string(dir) + "/attach-failed.ppm");
  std::vector<SavedItem> saved;
  ReadSavedItems(DraftProject(editor), &saved);
  ASSERT_TRUE(attached) << "the engine does not keep the sound under the clip: " << Describe(saved);
  // The sound keeps its time: the drag ended where it began along the row
  // (one frame of leeway for the snap to the frame grid).
  EXPECT_NEAR(1000.0, (double)dropped, 40.0);

  // The clip's row shows the sound in a lane above the clip body (the
  // 4 s clip fits the board at the draft's scale), half the clip's length
  // long from a quarter of it on; no row below draws a sound body any more.
  std::string seen;
  EXPECT_TRUE(WaitFor(
      [&] {
        if (!board.Grab(editor, W - 150)) return false;
        const int top = board.RowTop(before, 1), x1 = W - 100;
        int clipY = -1;
        std::pair<int, int> clipRun{-1, 0};
        for (int y = top; y < top + 160 && y < board.height - 20 && clipY < 0; ++y) {
          const std::pair<int, int> r = LongestRun(board, y, BoardPicture::kOrigin, x1, 1);
          if (r.second > 200) {
            clipY = y;
            clipRun = r;
          }
        }
        if (clipY < 0) return (seen = "no clip body in row 1"), false;
        std::pair<int, int> laneRun{-1, 0};
        for (int y = top; y < clipY; ++y) {
          const std::pair<int, int> r = LongestRun(board, y, BoardPicture::kOrigin, x1, 2);
          if (r.second > laneRun.second) laneRun = r;
        }
        const double len = clipRun.second;
        if (std::abs(laneRun.second - len / 2) > 6 || std::abs(laneRun.first - clipRun.first - len / 4) > 6) {
          seen = "lane " + std::to_string(laneRun.first) + "+" + std::to_string(laneRun.second) + ", clip " +
                 std::to_string(clipRun.first) + "+" + std::to_string(clipRun.second);
          return false;
        }
        for (int y = clipY + 80; y < board.height - 20; ++y)
          if (LongestRun(board, y, BoardPicture::kOrigin, x1, 2).second > 20)
            return (seen = "a sound body at y " + std::to_string(y)), false;
        return true;
      },
      15000))
      << seen;
  if (const char* dir = getenv("VELMO_BOARD_SHOTS")) editor.SavePpm(std::string(dir) + "/attach.ppm");
}
