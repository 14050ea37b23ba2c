// Item gestures in the real editor window, driven only through XTest input
// (xdotool): a clip imported through the media library's dialog and dropped
// on the board is trimmed at its end, dragged to another time and row, then
// trimmed at its start. After each gesture the engine holds the result (the draft's saved
// project) and the gesture made exactly one undo snapshot.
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

// The clip's values in the draft's project: its track's number, start, in
// and out point (-1 when the project does not hold a video item).
struct Placed {
  int track = -1;
  long start = -1, in = -1, out = -1;
};

long ValueAfter(const std::string& text, size_t from, const std::string& key) {
  const size_t k = text.find("\"" + key + "\"", from);
  if (k == std::string::npos) return -1;
  size_t c = text.find(':', k);
  if (c == std::string::npos) return -1;
  return std::strtol(text.c_str() + c + 1, nullptr, 10);
}

Placed ReadPlaced(EditorProcess& editor) {
  Placed p;
  for (const std::string& f : editor.FindFiles(".qor", true)) {
    if (f.find("/reundo/") != std::string::npos) continue;
    const std::string text = ReadFileText(f);
    size_t at = 0;
    while ((at = text.find("\"Track_", at)) != std::string::npos) {
      const int track = std::atoi(text.c_str() + at + 7);
      const size_t next = text.find("\"Track_", at + 1);
      const size_t type = text.find("\"itemType\"", at);
      if (type != std::string::npos && (next == std::string::npos || type < next) &&
          ValueAfter(text, type, "itemType") == 1) {
        p.track = track;
        const long start = ValueAfter(text, at, "MoviePos");
        p.start = start < 0 ? 0 : start;
        p.in = ValueAfter(text, at, "MediaPos");
        if (p.in < 0) p.in = 0;
        p.out = ValueAfter(text, at, "MediaEnd");
      }
      at += 1;
    }
  }
  return p;
}

int CountSnapshots(EditorProcess& editor) {
  int n = 0;
  for (const std::string& f : editor.FindFiles(".qor", true)) n += f.find("/reundo/") != std::string::npos ? 1 : 0;
  return n;
}

}  // namespace

TEST(ItemWindow, DragToAnotherTimeAndRowThenTrimBothEdges) {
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
  const int paneRight = (int)(W * 0.3333) - 4;
  const int addX = paneRight - 144 + 14, addY = 36 + 55 + 11;
  ASSERT_TRUE(WaitFor([&] { return NearRgb(editor.Pixel(120, 200), 0x1B1B1C, 4); }, 30000));

  // Import the clip through the file dialog, typed into like a person would.
  editor.Xdotool({"mousemove", "--window", win, std::to_string(addX), std::to_string(addY), "click", "1"});
  const bool listed = editor.ChooseInFileDialog(clip, [&] {
    for (const std::string& f : editor.FindFiles("qorMediaLocalVideo.json"))
      if (ReadFileText(f).find(clip) != std::string::npos) return true;
    return false;
  });
  ASSERT_TRUE(listed) << "the clip never reached the draft's list";
  const int tileX = 72 + (120 - 100) / 2 + 50, tileY = 36 + 81 + 32 + 6 + 20;
  ASSERT_TRUE(WaitFor([&] { return !NearRgb(editor.Pixel(tileX, tileY), 0x1B1B1C, 10); }, 30000));

  auto drag = [&](int x0, int y0, int x1, int y1) {
    editor.Xdotool({"mousemove", "--window", win, std::to_string(x0), std::to_string(y0), "mousedown", "1"});
    usleep(100000);
    // A few pixels first, as a hand starts a drag.
    for (int k = 1; k <= 2; ++k) {
      editor.Xdotool({"mousemove", "--window", win, std::to_string(x0 + (x1 > x0 ? 2 : -2) * k), std::to_string(y0)});
      usleep(60000);
    }
    for (int step = 1; step <= 10; ++step) {
      editor.Xdotool({"mousemove", "--window", win, std::to_string(x0 + (x1 - x0) * step / 10),
                      std::to_string(y0 + (y1 - y0) * step / 10)});
      usleep(60000);
    }
    usleep(200000);
    editor.Xdotool({"mouseup", "1"});
  };

  // Rows: the first starts below the ruler; find its top from the row fill.
  std::vector<uint32_t> px;
  int rowsTop = -1;
  ASSERT_TRUE(WaitFor(
      [&] {
        if (!editor.Grab(&px)) return false;
        for (int y = H / 2; y < H - 40 && rowsTop < 0; ++y)
          if (NearRgb(px[(size_t)y * W + W / 2], 0x1C1B1B, 2) || NearRgb(px[(size_t)y * W + W / 2], 0x252424, 2))
            if (NearRgb(px[(size_t)(y + 10) * W + W / 2], px[(size_t)y * W + W / 2], 3)) rowsTop = y;
        return rowsTop > 0;
      },
      10000));
  RecordProperty("rowsTop", rowsTop);

  // Drop the clip on the first row.
  drag(tileX, tileY, W / 2, rowsTop + 16);
  Placed p;
  ASSERT_TRUE(WaitFor([&] { return (p = ReadPlaced(editor)).track >= 0; }, 30000))
      << "the drop never reached the engine (rows from y " << rowsTop << ")";
  ASSERT_TRUE(WaitFor([&] { return CountSnapshots(editor) > 0 || p.track >= 0; }, 5000));
  usleep(1500000);
  const int snapshots0 = CountSnapshots(editor);
  const Placed dropped = ReadPlaced(editor);

  // The selected clip's frame: white side bars left and right of its body,
  // read from one grab of the window.
  auto frameIn = [&](int y, int* left, int* right) {
    *left = *right = -1;
    for (int x = 60; x < W - 50; ++x) {
      if (!NearRgb(px[(size_t)y * W + x], 0xFFFFFF, 8)) continue;
      if (*left < 0) *left = x;
      *right = x;
    }
    return *left >= 0 && *right > *left + 20;
  };
  // The middle of the row band that shows the selected clip, -1 when none.
  auto findClip = [&](int* left, int* right) {
    if (!editor.Grab(&px)) return -1;
    int first = -1, last = -1;
    for (int y = rowsTop; y < H - 30; ++y)
      if (frameIn(y, left, right)) {
        if (first < 0) first = y;
        last = y;
      }
    if (first < 0) return -1;
    const int mid = (first + last) / 2;
    return frameIn(mid, left, right) ? mid : -1;
  };
  int left = -1, right = -1, mid = -1;
  ASSERT_TRUE(WaitFor([&] { return (mid = findClip(&left, &right)) > 0; }, 20000)) << "no selected clip";

  // 1. Trim the right edge 300 pixels left.
  drag(right - 3, mid, right - 303, mid);
  Placed trimmed;
  ASSERT_TRUE(WaitFor([&] { return (trimmed = ReadPlaced(editor)).out > 0 && trimmed.out < dropped.out; }, 30000))
      << "the right trim did not reach the engine";
  EXPECT_EQ(dropped.start, trimmed.start);
  EXPECT_EQ(dropped.track, trimmed.track);
  EXPECT_TRUE(WaitFor([&] { return CountSnapshots(editor) == snapshots0 + 1; }, 10000)) << CountSnapshots(editor);

  // 2. Drag the body 120 pixels right and two rows down.
  ASSERT_TRUE(WaitFor([&] { return (mid = findClip(&left, &right)) > 0 && right < W - 200; }, 20000));
  const int snapshots1 = CountSnapshots(editor);
  drag((left + right) / 2, mid, (left + right) / 2 + 120, mid + 72);
  Placed moved;
  ASSERT_TRUE(WaitFor(
      [&] { return (moved = ReadPlaced(editor)).track != dropped.track && moved.start > trimmed.start; }, 30000))
      << "the move did not reach the engine: track " << moved.track << " start " << moved.start;
  EXPECT_EQ(trimmed.out - trimmed.in, moved.out - moved.in);
  EXPECT_TRUE(WaitFor([&] { return CountSnapshots(editor) == snapshots1 + 1; }, 10000)) << CountSnapshots(editor);

  // 3. Trim the left edge 50 pixels right: the in point and the start move
  // together, the out point stays.
  int midMoved = -1;
  ASSERT_TRUE(WaitFor([&] { return (midMoved = findClip(&left, &right)) > mid + 20; }, 20000))
      << "the moved clip is not drawn";
  const int snapshots2 = CountSnapshots(editor);
  drag(left + 3, midMoved, left + 53, midMoved);
  Placed both;
  ASSERT_TRUE(WaitFor([&] { return (both = ReadPlaced(editor)).in > moved.in; }, 30000))
      << "the left trim did not reach the engine";
  EXPECT_EQ(both.in - moved.in, both.start - moved.start);
  EXPECT_EQ(moved.out, both.out);
  EXPECT_EQ(moved.track, both.track);
  EXPECT_TRUE(WaitFor([&] { return CountSnapshots(editor) == snapshots2 + 1; }, 10000)) << CountSnapshots(editor);
  if (const char* shot = getenv("VELMO_ITEMS_SHOT")) editor.SavePpm(shot);
}
