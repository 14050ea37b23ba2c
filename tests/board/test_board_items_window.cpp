// Item gestures in the real editor window, driven only through XTest input
// (xdotool): a clip imported through the media library's dialog and dropped
// on the board is trimmed at its end, dragged to another time and row, then
// trimmed at its start; a subtitle file dropped on the board has a sentence
// dragged along the item and its text edited in the board's text box.
// After each gesture the engine holds the result (the draft's saved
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
  // A drop that a busy window missed is made again (only when nothing of
  // it reached the engine).
  Placed p;
  for (int attempt = 0; attempt < 2 && p.track < 0; ++attempt) {
    drag(tileX, tileY, W / 2, rowsTop + 16);
    WaitFor([&] { return (p = ReadPlaced(editor)).track >= 0; }, 25000);
  }
  ASSERT_GE(p.track, 0) << "the drop never reached the engine (rows from y " << rowsTop << ")";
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

namespace {

// A value of the sentence with the text in the draft's saved project, -1
// when it is not there.
long SentenceValue(EditorProcess& editor, const std::string& text, const std::string& key) {
  for (const std::string& f : editor.FindFiles(".qor", true)) {
    if (f.find("/reundo/") != std::string::npos) continue;
    const std::string all = ReadFileText(f);
    const size_t at = all.find("\"Text\":\"" + text + "\"");
    if (at != std::string::npos) return ValueAfter(all, at, key);
  }
  return -1;
}

bool ProjectHolds(EditorProcess& editor, const std::string& piece) {
  for (const std::string& f : editor.FindFiles(".qor", true))
    if (f.find("/reundo/") == std::string::npos && ReadFileText(f).find(piece) != std::string::npos) return true;
  return false;
}

}  // namespace

TEST(ItemWindow, SentenceDragAndTheTextBox) {
  if (!getenv("DISPLAY")) GTEST_SKIP() << "needs a display";
  if (RunProgram({"sh", "-c", "command -v zenity && command -v xdotool"}) != 0)
    GTEST_SKIP() << "needs zenity and xdotool";
  TempDir media;
  const std::string srt = media.path() + "lines.srt";
  {
    FILE* f = fopen(srt.c_str(), "w");
    ASSERT_NE(nullptr, f);
    fputs(
        "1\n00:00:00,500 --> 00:00:01,500\nfirst line\n\n2\n00:00:02,000 --> 00:00:03,500\nsecond line\n\n"
        "3\n00:00:05,000 --> 00:00:06,000\nthird line\n\n",
        f);
    fclose(f);
  }
  EditorProcess editor;
  ASSERT_TRUE(editor.Start()) << "no editor window";
  const std::string win = std::to_string(editor.Window());
  const int W = editor.Width(), H = editor.Height();
  const int paneRight = (int)(W * 0.3333) - 4;
  const int addX = paneRight - 144 + 14, addY = 36 + 55 + 11;
  ASSERT_TRUE(WaitFor([&] { return NearRgb(editor.Pixel(120, 200), 0x1B1B1C, 4); }, 30000));
  editor.Xdotool({"mousemove", "--window", win, std::to_string(addX), std::to_string(addY), "click", "1"});
  const bool listed = editor.ChooseInFileDialog(srt, [&] {
    for (const std::string& f : editor.FindFiles("qorMediaLocalSubtt.json"))
      if (ReadFileText(f).find(srt) != std::string::npos) return true;
    return false;
  });
  ASSERT_TRUE(listed) << "the subtitle file never reached the draft's list";
  const int tileX = 72 + (120 - 100) / 2 + 50, tileY = 36 + 81 + 32 + 6 + 20;
  ASSERT_TRUE(WaitFor([&] { return !NearRgb(editor.Pixel(tileX, tileY), 0x1B1B1C, 10); }, 30000));

  auto drag = [&](int x0, int y0, int x1, int y1) {
    editor.Xdotool({"mousemove", "--window", win, std::to_string(x0), std::to_string(y0), "mousedown", "1"});
    usleep(100000);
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
  auto click = [&](int x, int y) {
    editor.Xdotool({"mousemove", "--window", win, std::to_string(x), std::to_string(y), "click", "1"});
  };
  // The first row below the ruler, from the row fill.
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
  bool dropped = false;
  for (int attempt = 0; attempt < 2 && !dropped; ++attempt) {
    drag(tileX, tileY, W / 4, rowsTop + 16 + 32);
    dropped = WaitFor([&] { return SentenceValue(editor, "second line", "Start") >= 0; }, 25000);
  }
  ASSERT_TRUE(dropped) << "the subtitle never reached the engine";
  // The drop's own save (the first of a new draft leaves no snapshot) runs
  // on the engine thread's next pass.
  usleep(1500000);
  const long start0 = SentenceValue(editor, "second line", "Start");

  // The sentence block of "second line": the second of the runs of the
  // sentence colour on one line of the board.
  auto findSentence = [&](int* left, int* right, int* y) {
    if (!editor.Grab(&px)) return false;
    for (int yy = rowsTop; yy < H - 20; ++yy) {
      std::vector<std::pair<int, int>> runs;
      int from = -1;
      for (int x = 60; x < W - 40; ++x) {
        const bool on = NearRgb(px[(size_t)yy * W + x], 0xB8493A, 12);
        if (on && from < 0) from = x;
        if (!on && from >= 0) {
          if (x - from > 40) runs.push_back({from, x - 1});
          from = -1;
        }
      }
      // A line through all three blocks (a selected block's frame hides the
      // colour on its top lines).
      if (runs.size() >= 3) {
        *left = runs[1].first;
        *right = runs[1].second;
        *y = yy + 4;
        return true;
      }
    }
    return false;
  };
  int left = -1, right = -1, sy = -1;
  ASSERT_TRUE(WaitFor([&] { return findSentence(&left, &right, &sy); }, 20000)) << "no sentence blocks drawn";
  const int mid = (left + right) / 2;
  // The item is selected by the drop; a click selects the sentence.
  click(mid, sy);
  usleep(800000);
  const int snapshots0 = CountSnapshots(editor);
  drag(mid, sy, mid + 60, sy);
  long start1 = -1;
  ASSERT_TRUE(WaitFor([&] { return (start1 = SentenceValue(editor, "second line", "Start")) > start0; }, 20000))
      << "the sentence drag did not reach the engine";
  EXPECT_EQ(start1 - start0, SentenceValue(editor, "second line", "End") - 3500) << "moved whole";
  EXPECT_TRUE(WaitFor([&] { return CountSnapshots(editor) == snapshots0 + 1; }, 10000)) << CountSnapshots(editor);

  // The text box in the board's bar (its 1-pixel outline) takes typing;
  // the release after typing saves once.
  int boxX = -1, boxY = -1;
  ASSERT_TRUE(WaitFor(
      [&] {
        if (!editor.Grab(&px)) return false;
        for (int y = rowsTop - 80; y < rowsTop && boxX < 0; ++y) {
          int run = 0;
          for (int x = W / 2; x < W - 40; ++x) {
            run = NearRgb(px[(size_t)y * W + x], 0xAAAAAA, 6) ? run + 1 : 0;
            if (run > 100) {
              boxX = x - 50;
              boxY = y + 12;
              break;
            }
          }
        }
        return boxX > 0;
      },
      10000))
      << "no text box for the subtitle";
  const int snapshots1 = CountSnapshots(editor);
  click(boxX, boxY);
  usleep(500000);
  editor.Xdotool({"type", "--delay", "80", "AB"});
  usleep(500000);
  click(boxX, boxY);
  EXPECT_TRUE(WaitFor([&] { return ProjectHolds(editor, "AB\""); }, 20000))
      << "the typed text did not reach the engine";
  EXPECT_TRUE(WaitFor([&] { return CountSnapshots(editor) > snapshots1; }, 10000));
  if (const char* shot = getenv("VELMO_SUBTT_SHOT")) editor.SavePpm(shot);
}
