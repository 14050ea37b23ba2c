// Video items in the real editor window, driven only through XTest input
// (xdotool) and read back with XGetImage:
//  - a clip of four plain-coloured key-frame intervals dropped on the board
//    shows the pictures of its key frames along its row, in their order,
//    compared with what ffmpeg decodes of the same key frames at tile size;
//  - Ctrl+S opens the speed strip over the clip's body; a preset picked on
//    its scale and "Yes" set the engine item's constant speed, and the body
//    drawn afterwards is as long as the engine's new length;
//  - the speed strip's Line button shows segments on the 1x line; one
//    dragged up and applied gives the engine item a speed curve; its
//    reverse button shows the status box while the engine makes the
//    reversed copy, which ffmpeg then reads as the clip backwards;
//  - two clips grouped from the context menu of the selection become one
//    engine item holding both, the group's menu saves a shot and a preset
//    (files in the draft's footage folder and the user's preset folder)
//    and ungroups it again.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "core/RellJson.h"
#include "support/EditorBoard.h"
#include "support/EditorProcess.h"
#include "support/Fixtures.h"
#include "support/TempDir.h"

using namespace velmo_test;

namespace {

// `size` (320x180 unless given) at 25 fps: red, green, blue, then yellow
// for `each` seconds each, one key frame at the start of each colour and
// nowhere else.
std::string ColourClip(int each = 2, const std::string& size = "320x180") {
  std::string graph;
  const char* colours[4] = {"red", "lime", "blue", "yellow"};
  for (int i = 0; i < 4; ++i)
    graph += std::string("color=c=") + colours[i] + ":s=" + size + ":r=25:d=" + std::to_string(each) + "[c" +
             std::to_string(i) + "];";
  graph += "[c0][c1][c2][c3]concat=n=4:v=1:a=0";
  const std::string gop = std::to_string(25 * each);
  return MakeMedia("board_colour_keys_" + std::to_string(4 * each) + "s_" + size + ".mp4",
                   {"-filter_complex", graph, "-c:v", "libx264", "-preset", "ultrafast", "-g", gop, "-keyint_min", gop,
                    "-sc_threshold", "0", "-pix_fmt", "yuv420p"});
}

// The mean 0xRRGGBB colour of each key frame of `file` as ffmpeg decodes
// and scales it to a 48x32 tile.
std::vector<uint32_t> KeyFrameColours(const std::string& file) {
  std::string raw;
  std::vector<uint32_t> out;
  if (RunProgram({"ffmpeg", "-nostdin", "-v", "error", "-skip_frame", "nokey", "-i", file, "-vf", "scale=48:32",
                  "-fps_mode", "passthrough", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"},
                 &raw) != 0)
    return out;
  const size_t tile = 48 * 32 * 3;
  for (size_t at = 0; at + tile <= raw.size(); at += tile) {
    uint64_t sum[3] = {0, 0, 0};
    for (size_t k = 0; k < tile; ++k) sum[k % 3] += (unsigned char)raw[at + k];
    out.push_back((uint32_t)((sum[0] / (48 * 32)) << 16 | (sum[1] / (48 * 32)) << 8 | (sum[2] / (48 * 32))));
  }
  return out;
}

// A value of the first video item of the draft's project (-1 when none).
double ClipValue(EditorProcess& editor, const char* key) {
  const std::string project = DraftProject(editor);
  CRellJson doc;
  if (project.empty() || doc.Load(project.c_str()) != 0 || !doc.GetRoot()) return -1;
  POSITION pos = doc.GetRoot()->m_lstNode.GetHeadPosition();
  while (pos) {
    CJsonNode* track = doc.GetRoot()->m_lstNode.GetNext(pos);
    if (!track->FindItem("trackIndex")) continue;
    POSITION ip = track->m_lstNode.GetHeadPosition();
    while (ip) {
      CJsonNode* item = track->m_lstNode.GetNext(ip);
      if (std::string(item->m_pName).compare(0, 5, "item_") != 0 || item->GetInt("itemType", false, 0) != 1) continue;
      return item->GetDouble(key, false, -1);
    }
  }
  return -1;
}

class VideoWindow : public EditorWindowTest {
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
  void RightClick(int x, int y) {
    Move(x, y);
    editor.Xdotool({"click", "3"});
    usleep(400000);
  }

  // Imports `file` through the media library's add button and its file
  // dialog, waits for its tile and finds the board's first row.
  void Import(const std::string& file) {
    const int paneRight = (int)(W * 0.3333) - 4;
    ASSERT_TRUE(WaitFor([&] { return NearRgb(editor.Pixel(120, 200), 0x1B1B1C, 4); }, 30000));
    Click(paneRight - 144 + 14, 36 + 55 + 11);
    ASSERT_TRUE(editor.ChooseInFileDialog(file, [&] {
      for (const std::string& f : editor.FindFiles("qorMediaLocalVideo.json"))
        if (ReadFileText(f).find(file) != std::string::npos) return true;
      return false;
    })) << "the clip never reached the media list";
    ASSERT_TRUE(WaitFor([&] { return !NearRgb(editor.Pixel(kTileX, kTileY), 0x1B1B1C, 10); }, 30000)) << "no tile";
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
  }
  // Drops the media tile on row 0 at x; true once the engine holds `count`
  // items (a drop a busy window missed is made once more).
  bool DropAt(int x, size_t count) {
    for (int attempt = 0; attempt < 2; ++attempt) {
      if (Saved().size() < count) Drag(kTileX, kTileY, x, rowsTop + 16);
      if (WaitFor([&] { return Saved().size() >= count; }, 25000)) return true;
    }
    return false;
  }
  // The right end (exclusive) of the first body in row 0 along line y, read
  // from the clip's body colour; -1 when none is drawn.
  int BodyRight(int y) {
    BoardPicture pic;
    if (!editor.Grab(&pic.px)) return -1;
    pic.width = W;
    pic.height = H;
    int right = -1;
    for (int x = BoardPicture::kOrigin; x < W - 60; ++x)
      if (NearRgb(pic.At(x, y), pic.video, 10)) right = x + 1;
    return right;
  }
  void Shot(const std::string& name) {
    if (const char* dir = getenv("VELMO_BOARD_SHOTS")) editor.SavePpm(std::string(dir) + "/video-" + name + ".ppm");
  }

  static constexpr int kTileX = 72 + (120 - 100) / 2 + 50, kTileY = 36 + 81 + 32 + 6 + 20;
  int rowsTop = -1;
};

TEST_F(VideoWindow, ThumbnailStripShowsTheKeyFramesAndTheSpeedStripSetsTheSpeed) {
  TempDir media;
  const std::string clip = media.path() + "colours.mp4";
  ASSERT_EQ(0, RunProgram({"cp", ColourClip(), clip}));
  const std::vector<uint32_t> keys = KeyFrameColours(clip);
  ASSERT_EQ(4u, keys.size()) << "the fixture has one key frame per colour";
  Import(clip);
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(DropAt(BoardPicture::kOrigin + 4, 1)) << "the drop made no item";
  const SavedItem dropped = Saved()[0];
  ASSERT_EQ(0, dropped.start);
  ASSERT_NEAR(8000, dropped.end, 100);

  // The body line below the pictures (row top + 56) gives the clip's
  // drawn length and so the scale.
  int right = -1, last = -2;
  ASSERT_TRUE(WaitFor(
      [&] {
        last = right;
        right = BodyRight(rowsTop + 56);
        return right > BoardPicture::kOrigin + 200 && right == last;
      },
      20000))
      << "the clip's body is not drawn (right end " << right << ")";
  const double msPerPx = (double)dropped.end / (right - BoardPicture::kOrigin);

  // The tiles' middle line (row top + 36): going right, the pixels show the
  // key frames' colours one after the other, each over a stretch of tiles,
  // in the order of the key frames; nothing of another colour between.
  auto nearest = [&](uint32_t p) {
    for (size_t k = 0; k < keys.size(); ++k)
      if (NearRgb(p, keys[k], 40)) return (int)k;
    return -1;
  };
  std::vector<int> order, starts;
  auto readTiles = [&] {
    std::vector<uint32_t> px;
    order.clear();
    starts.clear();
    if (!editor.Grab(&px)) return false;
    const int y = rowsTop + 36;
    int cur = -1, from = 0;
    auto close = [&](int x) {
      if (cur >= 0 && x - from >= 12 && (order.empty() || order.back() != cur)) {
        order.push_back(cur);
        starts.push_back(from);
      }
    };
    for (int x = BoardPicture::kOrigin + 4; x < right - 4; ++x) {
      const int k = nearest(px[(size_t)y * W + x]);
      if (k == cur) continue;
      close(x);
      cur = k;
      from = x;
    }
    close(right - 4);
    return order == std::vector<int>({0, 1, 2, 3});
  };
  EXPECT_TRUE(WaitFor(readTiles, 90000)) << "tile colours in order: " << ::testing::PrintToString(order);
  // A tile shows the last key frame at or before its own time: each colour
  // begins within one tile (48 px) after its key frame's place.
  for (size_t k = 1; k < starts.size() && k < 4; ++k) {
    const int keyX = BoardPicture::kOrigin + (int)(2000.0 * k / msPerPx);
    EXPECT_LE(keyX - 2, starts[k]) << "colour " << k;
    EXPECT_GE(keyX + 48 + 2, starts[k]) << "colour " << k;
  }
  Shot("thumbnails");

  // The clip selected, Ctrl+S: the speed strip (158 rows) opens above the
  // body, black with its buttons; the body moves down by as much.
  Click(BoardPicture::kOrigin + 100, rowsTop + 60);
  Move(W / 2, 12);
  Key("ctrl+s");
  ASSERT_TRUE(WaitFor([&] { return BodyRight(rowsTop + 158 + 56) > 0; }, 20000)) << "the speed strip did not open";
  EXPECT_TRUE(NearRgb(editor.Pixel(BoardPicture::kOrigin + 200, rowsTop + 20), 0x000000, 8));
  Shot("speed-strip");

  // The strip's preset marks (6 px wide light ticks, 56..72 rows down the
  // strip, a grey line through their middle; the speed's marker, a lighter
  // tick, covers the mark of the current speed) and its buttons (dark rounded
  // boxes, 132..156 rows down, their texts from row 136), read
  // from the window: left to right along one line each.
  const int stripTop = rowsTop + 2;
  auto runsOf = [&](int y, uint32_t colour, int tolerance, int minRun) {
    std::vector<std::pair<int, int>> runs;
    std::vector<uint32_t> px;
    if (!editor.Grab(&px)) return runs;
    int from = -1;
    for (int x = BoardPicture::kOrigin - 4; x <= right + 4 && x < W; ++x) {
      const bool on = x < right + 4 && NearRgb(px[(size_t)y * W + x], colour, tolerance);
      if (on && from < 0) from = x;
      if (!on && from >= 0) {
        if (x - from >= minRun) runs.push_back({from, x - 1});
        from = -1;
      }
    }
    return runs;
  };
  std::vector<std::pair<int, int>> ticks, buttons;
  ASSERT_TRUE(WaitFor([&] { return (ticks = runsOf(stripTop + 60, 0xE6E6E6, 12, 5)).size() >= 5; }, 10000))
      << "the scale shows " << ticks.size() << " marks";
  // Six buttons on a strip this wide (Line, Upend, Fixed, Curve, Reset, Yes).
  ASSERT_TRUE(WaitFor([&] { return (buttons = runsOf(stripTop + 134, 0x29292D, 8, 40)).size() == 6; }, 10000))
      << "the strip shows " << buttons.size() << " buttons";
  // The fourth mark is 5x (0.1, 0.5, 1, 5, ...): a press just inside its
  // left edge picks it.
  Click(ticks[3].first + 1, stripTop + 60);
  Move(W / 2, 12);
  EXPECT_TRUE(WaitFor([&] { return NearRgb(editor.Pixel(ticks[3].first + 2, stripTop + 60), 0xEEEEEE, 6); }, 10000))
      << "no speed marker at the picked mark";
  Shot("speed-picked");
  const int undo0 = CountSnapshots(editor, "undo_");
  // "Yes" is the rightmost button.
  Click((buttons[5].first + buttons[5].second) / 2, stripTop + 144);
  Move(W / 2, 12);
  double speed = -1;
  ASSERT_TRUE(WaitFor([&] { return std::fabs((speed = ClipValue(editor, "Speed")) - 5.0) < 0.01; }, 20000))
      << "the engine's speed is " << speed;
  EXPECT_EQ(1, (int)ClipValue(editor, "speedType"));
  EXPECT_TRUE(WaitFor([&] { return CountSnapshots(editor, "undo_") > undo0; }, 10000));
  // The engine's length is the media span over the speed: 1600 ms, and the
  // body is drawn that long.
  int shortRight = -1;
  EXPECT_TRUE(WaitFor(
      [&] {
        shortRight = BodyRight(rowsTop + 158 + 56);
        return std::abs(shortRight - (BoardPicture::kOrigin + (int)(1600 / msPerPx))) <= 4;
      },
      20000))
      << "body ends at " << shortRight << ", expected " << BoardPicture::kOrigin + (int)(1600 / msPerPx);
  Shot("speed-set");
}

TEST_F(VideoWindow, LineSegmentsWriteASpeedCurveAndUpendReversesTheClip) {
  TempDir media;
  const std::string clip = media.path() + "colours.mp4";
  // 1280x720, so the reversed copy takes the engine long enough for its
  // progress box to be seen (a small clip is reversed between two grabs).
  ASSERT_EQ(0, RunProgram({"cp", ColourClip(2, "1280x720"), clip}));
  Import(clip);
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(DropAt(BoardPicture::kOrigin + 4, 1)) << "the drop made no item";
  int right = -1, last = -2;
  ASSERT_TRUE(WaitFor(
      [&] {
        last = right;
        right = BodyRight(rowsTop + 56);
        return right > BoardPicture::kOrigin + 500 && right == last;
      },
      20000))
      << "the clip's body is not drawn (right end " << right << ")";
  Click(BoardPicture::kOrigin + 100, rowsTop + 60);
  Move(W / 2, 12);
  Key("ctrl+s");
  ASSERT_TRUE(WaitFor([&] { return BodyRight(rowsTop + 158 + 56) > 0; }, 20000)) << "the speed strip did not open";
  const int stripTop = rowsTop + 2, left = BoardPicture::kOrigin;
  auto runsOf = [&](int y, uint32_t colour, int tolerance, int minRun) {
    std::vector<std::pair<int, int>> runs;
    std::vector<uint32_t> px;
    if (!editor.Grab(&px)) return runs;
    int from = -1;
    for (int x = left - 4; x <= right + 4 && x < W; ++x) {
      const bool on = x < right + 4 && NearRgb(px[(size_t)y * W + x], colour, tolerance);
      if (on && from < 0) from = x;
      if (!on && from >= 0) {
        if (x - from >= minRun) runs.push_back({from, x - 1});
        from = -1;
      }
    }
    return runs;
  };
  // Line, Upend, Fixed, Curve, Reset, Yes from the left.
  std::vector<std::pair<int, int>> buttons;
  ASSERT_TRUE(WaitFor([&] { return (buttons = runsOf(stripTop + 134, 0x29292D, 8, 40)).size() == 6; }, 10000))
      << "the strip shows " << buttons.size() << " buttons";
  auto press = [&](size_t n) {
    Click((buttons[n].first + buttons[n].second) / 2, stripTop + 144);
    Move(W / 2, 12);
  };
  // Line: the second segment (150..198 along the strip) shows its middle
  // box (10 x 8 around row 64) with nothing drawn between its edges above it.
  press(0);
  // The middle box of the segment at 150..198: a light run 10 px wide on a
  // row across it (black around it); its centre column, or -1.
  auto segmentBox = [&](int y) {
    std::vector<uint32_t> px;
    if (!editor.Grab(&px)) return -1;
    for (const auto& run : runsOf(stripTop + y, 0xDDDDDD, 12, 8))
      if (run.first > left + 150 && run.second < left + 200 && run.second - run.first + 1 <= 12)
        return (run.first + run.second) / 2;
    return -1;
  };
  int box = -1;
  const bool segments = WaitFor([&] { return (box = segmentBox(61)) > 0; }, 10000);
  Shot("line");
  ASSERT_TRUE(segments) << "no Line segments";
  // Its middle dragged up to row 24 (6.25x at its peak), then Yes.
  Drag(box, stripTop + 64, box, stripTop + 24);
  EXPECT_TRUE(WaitFor([&] { return std::abs(segmentBox(25) - box) <= 3; }, 10000))
      << "the segment did not follow the pointer";
  Shot("line-dragged");
  buttons = runsOf(stripTop + 134, 0x29292D, 8, 40);
  ASSERT_EQ(6u, buttons.size());
  press(5);
  ASSERT_TRUE(WaitFor([&] { return (int)ClipValue(editor, "speedType") == 2; }, 20000))
      << "the engine's speed type is " << ClipValue(editor, "speedType");

  // Upend: the status box shows the progress of the reversed copy the
  // engine makes of the clip (named by a 32-digit hash in the draft's
  // folder), which ffmpeg reads as the clip backwards: 8 s, yellow first.
  ASSERT_TRUE(WaitFor([&] { return (buttons = runsOf(stripTop + 134, 0x29292D, 8, 40)).size() == 6; }, 10000));
  press(1);
  auto boxShown = [&] {
    std::vector<uint32_t> px;
    if (!editor.Grab(&px)) return false;
    for (int y = 40; y < stripTop - 20; ++y) {
      int run = 0;
      for (int x = 0; x < W; ++x) {
        run = NearRgb(px[(size_t)y * W + x], 0xFF6490, 12) || NearRgb(px[(size_t)y * W + x], 0x343337, 4) ? run + 1 : 0;
        if (run >= 150) return true;
      }
    }
    return false;
  };
  EXPECT_TRUE(WaitFor(boxShown, 20000)) << "no progress box";
  Shot("upend");
  std::string reversed;
  auto copied = [&] {
    for (const std::string& f : editor.FindFiles(".mp4", true)) {
      const std::string name = f.substr(f.find_last_of('/') + 1);
      if (name.size() == 36 && name.find_first_not_of("0123456789abcdef") == 32) reversed = f;
    }
    if (reversed.empty()) return false;
    std::string out;
    if (RunProgram({"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", reversed}, &out) !=
            0 ||
        std::fabs(atof(out.c_str()) - 8.0) > 0.2)
      return false;
    std::string rgb;
    if (RunProgram({"ffmpeg", "-nostdin", "-v", "error", "-i", reversed, "-frames:v", "1", "-vf", "scale=1:1", "-f",
                    "rawvideo", "-pix_fmt", "rgb24", "-"},
                   &rgb) != 0 ||
        rgb.size() < 3)
      return false;
    return NearRgb((uint32_t)((uint8_t)rgb[0] << 16 | (uint8_t)rgb[1] << 8 | (uint8_t)rgb[2]), 0xFFFF00, 40);
  };
  EXPECT_TRUE(WaitFor(copied, 120000)) << "no reversed copy (" << reversed << ")";
  // Once the copy is made the clip switches to it and the box closes by
  // itself, with nothing else pressed.
  EXPECT_TRUE(WaitFor([&] { return !boxShown(); }, 30000)) << "the progress box stayed open";
  Shot("upend-end");
}

TEST_F(VideoWindow, GroupSaveAShotAndAPresetAndUngroupFromTheContextMenu) {
  TempDir media;
  const std::string clip = media.path() + "colours.mp4";
  ASSERT_EQ(0, RunProgram({"cp", ColourClip(1), clip}));
  Import(clip);
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(DropAt(BoardPicture::kOrigin + 4, 1)) << "the first drop made no item";
  int right = -1, last = -2;
  ASSERT_TRUE(WaitFor(
      [&] {
        last = right;
        right = BodyRight(rowsTop + 56);
        return right > BoardPicture::kOrigin + 100 && right == last;
      },
      20000));
  ASSERT_TRUE(DropAt(right + 40, 2)) << "the second drop made no item";
  std::vector<SavedItem> two = Saved();
  ASSERT_EQ(2u, two.size()) << Describe(two);
  ASSERT_EQ(two[0].track, two[1].track) << Describe(two);
  const double msPerPx = (double)two[0].end / (right - BoardPicture::kOrigin);
  auto xOf = [&](int64_t ms) { return BoardPicture::kOrigin + (int)(ms / msPerPx); };
  const int y = rowsTop + 60;
  // The board fits the first clip to its width: the second is pressed near
  // its start.
  const int x0 = xOf((two[0].start + two[0].end) / 2), x1 = xOf(two[1].start) + 30;
  ASSERT_LT(x1, W - 80) << "the second clip is off the board";

  // The menu opens at the pointer, kept inside the window.
  auto menuItem = [&](int x, int menuHeight, int itemTop) {
    const int top = std::min(y, H - 4 - menuHeight);
    Click(x + 40, top + itemTop + 14);
    Move(W / 2, 12);
  };
  auto groupCount = [&] {
    const std::string project = DraftProject(editor);
    const std::string text = project.empty() ? "" : ReadFileText(project);
    const size_t at = text.find("\"itemListNum\"");
    return at == std::string::npos ? 0 : std::atoi(text.c_str() + text.find(':', at) + 1);
  };

  // Both clips selected (the second with Ctrl held), the selection's menu:
  // "合并素材" (group) is its fifth row, 100 px down.
  const int undo0 = CountSnapshots(editor, "undo_");
  Click(x0, y);
  Move(x1, y);
  editor.Xdotool({"keydown", "ctrl"});
  editor.Xdotool({"click", "1"});
  editor.Xdotool({"keyup", "ctrl"});
  usleep(300000);
  RightClick(x1, y);
  Shot("multi-menu");
  menuItem(x1, 142, 100);
  std::vector<SavedItem> grouped;
  ASSERT_TRUE(WaitFor([&] { return (grouped = Saved()).size() == 1 && groupCount() == 2; }, 20000))
      << "not grouped: " << Describe(grouped) << ", " << groupCount() << " in the group";
  EXPECT_EQ(two[0].start, grouped[0].start);
  EXPECT_TRUE(WaitFor([&] { return CountSnapshots(editor, "undo_") == undo0 + 1; }, 10000));
  Shot("grouped");

  // The group's menu: "存为镜头" (save as shot) at 68, "存为预设" (save as
  // preset) at 100, "解除组合" (ungroup) at 36. Each save asks for the file
  // in a dialog that proposes its place; Return takes it.
  auto acceptSave = [&](const std::function<bool()>& written) {
    for (int attempt = 0; attempt < 3; ++attempt) {
      std::string dialog;
      if (!WaitFor(
              [&] {
                std::string out;
                RunProgram({"xdotool", "search", "--onlyvisible", "--name", "^Save File$"}, &out);
                dialog = out.substr(0, out.find('\n'));
                return !dialog.empty();
              },
              30000))
        break;
      usleep(1000000);
      editor.Xdotool({"windowfocus", "--sync", dialog});
      usleep(300000);
      editor.Xdotool({"key", "--window", dialog, "Return"});
      if (WaitFor(written, 20000)) break;
    }
    editor.Xdotool({"windowfocus", "--sync", win});
    return WaitFor(written, 10000);
  };
  auto filesIn = [&](const std::string& folder, const std::string& ext) {
    std::vector<std::string> out;
    for (const std::string& f : editor.FindFiles(ext, true))
      if (f.find(folder) != std::string::npos && BaseName(f).compare(0, 4, "qor_") == 0) out.push_back(f);
    return out;
  };
  const int gx = xOf(two[0].end / 2);
  RightClick(gx, y);
  Shot("group-menu");
  menuItem(gx, 148, 68);
  EXPECT_TRUE(acceptSave([&] {
    return !filesIn("/footage/", ".json").empty() && !filesIn("/footage/", ".jpg").empty();
  })) << "no shot in the draft's footage folder";
  RightClick(gx, y);
  menuItem(gx, 148, 100);
  EXPECT_TRUE(acceptSave([&] { return !filesIn("/local/preset/", ".json").empty(); }))
      << "no preset in the preset folder";
  for (const std::string& f : filesIn("/footage/", ".json")) {
    CRellJson doc;
    EXPECT_EQ(0, doc.Load(f.c_str())) << f << " is no JSON file";
  }

  RightClick(gx, y);
  menuItem(gx, 148, 36);
  std::vector<SavedItem> back;
  EXPECT_TRUE(WaitFor([&] { return (back = Saved()).size() == 2 && groupCount() == 0; }, 20000))
      << "not ungrouped: " << Describe(back);
  if (back.size() == 2) {
    EXPECT_EQ(two[0].start, back[0].start);
    EXPECT_EQ(two[0].end - two[0].start, back[0].end - back[0].start);
    EXPECT_EQ(two[1].end - two[1].start, back[1].end - back[1].start);
  }
  Shot("ungrouped");
}

}  // namespace
