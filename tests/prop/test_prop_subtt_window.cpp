// The subtitle panel in the real editor window, driven only through XTest
// input: a subtitle file imported through the media library and dropped on
// the board; its lines page lists the lines and a press on a row moves the
// play head into that line; the style page's bold box and outline switch
// change the engine item (read back from the draft the bridge saves) and
// the monitor's picture of the line.
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "PropWindowUtil.h"
#include "support/EditorProcess.h"
#include "support/Fixtures.h"
#include "support/TempDir.h"

using namespace velmo_test;
using prop_window::CanvasShot;

namespace {

// Places on the style page, from the page's left edge and top.
constexpr int kBoldX = 16 + 120 + 16;
constexpr int kFirstRowMid = 14;
constexpr int kSwitchX = 16 + 56 + 16;
constexpr int kOutlineRowMid = 7 * 44 + 14;

}  // namespace

TEST(PropSubttWindow, LinesAndStyleChangeTheItemAndThePicture) {
  if (!getenv("DISPLAY")) GTEST_SKIP() << "needs a display";
  if (RunProgram({"sh", "-c", "command -v zenity && command -v xdotool"}) != 0)
    GTEST_SKIP() << "needs zenity and xdotool";
  TempDir media;
  const std::string srt = media.path() + "lines.srt";
  ASSERT_TRUE(WriteFileText(srt,
                            "1\n00:00:00,500 --> 00:00:02,500\nfirst line\n\n"
                            "2\n00:00:03,000 --> 00:00:04,500\nsecond line\n\n"
                            "3\n00:00:05,000 --> 00:00:06,000\nthird line\n\n"));
  EditorProcess editor;
  ASSERT_TRUE(editor.Start()) << "no editor window";
  const std::string win = std::to_string(editor.Window());
  const int W = editor.Width(), H = editor.Height();
  auto click = [&](int x, int y) {
    editor.Xdotool({"mousemove", "--window", win, std::to_string(x), std::to_string(y), "click", "1"});
    usleep(300000);
  };
  const int paneRight = (int)(W * 0.3333) - 4;
  ASSERT_TRUE(WaitFor([&] { return NearRgb(editor.Pixel(120, 200), 0x1B1B1C, 4); }, 30000));
  editor.Xdotool(
      {"mousemove", "--window", win, std::to_string(paneRight - 144 + 14), std::to_string(36 + 55 + 11), "click", "1"});
  ASSERT_TRUE(editor.ChooseInFileDialog(srt, [&] {
    for (const std::string& f : editor.FindFiles("qorMediaLocalSubtt.json"))
      if (ReadFileText(f).find(srt) != std::string::npos) return true;
    return false;
  })) << "the subtitle file never reached the draft's list";
  const int tileX = 72 + (120 - 100) / 2 + 50, tileY = 36 + 81 + 32 + 6 + 20;
  ASSERT_TRUE(WaitFor([&] { return !NearRgb(editor.Pixel(tileX, tileY), 0x1B1B1C, 10); }, 30000));

  // Drop the tile on the first row below the ruler.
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
  bool dropped = false;
  for (int attempt = 0; attempt < 2 && !dropped; ++attempt) {
    drag(tileX, tileY, W / 4, rowsTop + 16 + 32);
    dropped = WaitFor([&] { return !prop_window::Project(editor, "second line").empty(); }, 25000);
  }
  if (!dropped)
    if (const char* shot = getenv("VELMO_SUBTT_SHOT")) editor.SavePpm(shot);
  ASSERT_TRUE(dropped) << "the subtitle never reached the engine";
  usleep(1500000);

  // The subtitle panel shows for the dropped (selected) item: its lines
  // page, "字 幕" in the style tab's own strip.
  const int propLeft = (int)(W * 0.80) + 4;
  const int innerTabY = 36 + 36 + 18, linesTabX = propLeft + 120 + 30, styleTabX = propLeft + 30;
  // Rows of the lines page start 68 px below the page (which starts under
  // both strips); the first row's text is drawn in grey.
  const int pageTop = 36 + 36 + 36;
  const int firstRowY = pageTop + 68 + 8;
  auto rowDrawn = [&]() {
    if (!editor.Grab(&px)) return false;
    for (int x = propLeft + 12; x < propLeft + 120; ++x)
      for (int y = firstRowY - 6; y < firstRowY + 10; ++y)
        if (NearRgb(px[(size_t)y * W + x], 0x888888, 40) || NearRgb(px[(size_t)y * W + x], 0xDDDDDD, 30)) return true;
    return false;
  };
  bool listed = false;
  for (int attempt = 0; attempt < 4 && !listed; ++attempt) {
    click(linesTabX, innerTabY);
    listed = WaitFor(rowDrawn, 5000);
  }
  ASSERT_TRUE(listed) << "the lines page lists no line";
  // A press on the first row puts the play head in the middle of its line,
  // where the monitor shows it.
  click(propLeft + 60, firstRowY);
  if (const char* shot = getenv("VELMO_SUBTT_LINES_SHOT")) editor.SavePpm(shot);

  ASSERT_TRUE(WaitFor([&] { return CanvasShot().Take(editor); }, 20000)) << "no canvas window";
  // The line's text (with the frame of the chosen line around it): bright
  // pixels in a box much narrower than the picture.
  auto textShown = [&](CanvasShot& shot, int* x0, int* y0, int* x1, int* y1) {
    return shot.Take(editor) && shot.Bright(200) > 30 && shot.GlyphBox(200, x0, y0, x1, y1) &&
           *x1 - *x0 < shot.width / 2 && *y1 - *y0 < shot.height / 3;
  };
  CanvasShot before;
  int bx0, by0, bx1, by1;
  ASSERT_TRUE(WaitFor([&] { return textShown(before, &bx0, &by0, &bx1, &by1); }, 20000))
      << "the monitor shows no line text";

  // The style page, through its tab (again when a click came too early).
  auto tabActive = [&](int x) {
    if (!editor.Grab(&px)) return false;
    for (int y = innerTabY - 8; y < innerTabY + 8; ++y)
      for (int xx = x - 20; xx < x + 20; ++xx)
        if (NearRgb(px[(size_t)y * W + xx], 0x3397C9, 40)) return true;
    return false;
  };
  bool styled = false;
  for (int attempt = 0; attempt < 4 && !styled; ++attempt) {
    click(styleTabX, innerTabY);
    styled = WaitFor([&] { return tabActive(styleTabX); }, 3000);
  }
  ASSERT_TRUE(styled) << "the style page did not open";
  if (const char* shot = getenv("VELMO_SUBTT_STYLE_SHOT")) editor.SavePpm(shot);

  // The bold box of the first row: the line under the play head turns bold
  // in the engine and on the monitor.
  const int boldX = propLeft + kBoldX, rowY = pageTop + kFirstRowMid;
  bool bold = false;
  for (int attempt = 0; attempt < 3 && !bold; ++attempt) {
    click(boldX, rowY);
    bold = WaitFor([&] { return !prop_window::Project(editor, "\"Bold\":1").empty(); }, 5000);
  }
  ASSERT_TRUE(bold) << "the bold box did not reach the item";
  CanvasShot thick;
  int tx0, ty0, tx1, ty1;
  ASSERT_TRUE(WaitFor(
      [&] {
        return textShown(thick, &tx0, &ty0, &tx1, &ty1) && thick.px.size() == before.px.size() && thick.px != before.px;
      },
      20000))
      << "the monitor picture did not change, or shows no text";
  EXPECT_LT(std::abs((tx0 + tx1) / 2 - (bx0 + bx1) / 2), 40);
  EXPECT_LT(std::abs((ty0 + ty1) / 2 - (by0 + by1) / 2), 40);

  // The outline switch: its row is the eighth; the picture changes again.
  const int outlineX = propLeft + kSwitchX, outlineY = pageTop + kOutlineRowMid;
  CanvasShot outlined;
  bool changed = false;
  for (int attempt = 0; attempt < 3 && !changed; ++attempt) {
    click(outlineX, outlineY);
    changed = WaitFor([&] { return outlined.Take(editor) && outlined.px != thick.px; }, 5000);
  }
  ASSERT_TRUE(changed) << "the outline switch did not change the picture";
  int ox0, oy0, ox1, oy1;
  EXPECT_TRUE(WaitFor([&] { return textShown(outlined, &ox0, &oy0, &ox1, &oy1); }, 10000)) << "no text left";
  EXPECT_LT(std::abs((ox0 + ox1) / 2 - (bx0 + bx1) / 2), 40);
  if (const char* shot = getenv("VELMO_SUBTT_SHOT")) editor.SavePpm(shot);
}
