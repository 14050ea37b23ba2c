// The subtitle font page in the real editor window, driven only through
// XTest input, with a material server the test starts on loopback: the
// font tab lists the installed fonts with previews, a press on one gives
// the subtitle item that family (in the saved draft and on the monitor),
// and the online category lists the server's font, whose corner mark
// downloads it and applies it to the item. The read-aloud tab shows the
// voice grid, where a press checks a voice.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "PropWindowUtil.h"
#include "net/NetTestUtil.h"
#include "support/EditorProcess.h"
#include "support/Fixtures.h"
#include "support/NetServer.h"
#include "support/TempDir.h"

using namespace velmo_test;
using prop_window::CanvasShot;

TEST(PropSubttFontWindow, FontsFromTheSystemAndTheServerReachTheItem) {
  if (!getenv("DISPLAY")) GTEST_SKIP() << "needs a display";
  if (RunProgram({"sh", "-c", "command -v zenity && command -v xdotool"}) != 0)
    GTEST_SKIP() << "needs zenity and xdotool";
  TempDir made;
  const std::string zipPath = made.path() + "dvserif.zip";
  WriteFileText(made.path() + "z.py", "import zipfile\nz=zipfile.ZipFile('" + zipPath +
                                          "','w')\nz.write('/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf',"
                                          "'dvserif.ttf')\nz.close()\n");
  ASSERT_EQ(0, RunProgram({"python3", made.path() + "z.py"}));
  const std::string package = ReadFileText(zipPath);
  ASSERT_GT(package.size(), 1000u);
  std::unique_ptr<ScriptServer> server;
  server.reset(new ScriptServer([&](const std::string& r) {
    const std::string path = RequestPath(r);
    if (path == "/material/fontfile/qorMediaFontOnline.json")
      return HttpReply("{\"version\":1,\"f0\":{\"fontName\":\"Serif Online\",\"fontValue\":\"" + server->Url("fonts/") +
                       "\",\"fontFile\":\"dvserif\"}}");
    if (path == "/fonts/dvserif.zip") return HttpReply(package);
    return HttpReply("missing", "", 404);
  }));

  TempDir media;
  const std::string srt = media.path() + "lines.srt";
  ASSERT_TRUE(WriteFileText(srt,
                            "1\n00:00:00,500 --> 00:00:02,500\nfirst line\n\n"
                            "2\n00:00:03,000 --> 00:00:04,500\nsecond line\n\n"
                            "3\n00:00:05,000 --> 00:00:06,000\nthird line\n\n"));
  EditorProcess editor;
  // The material server is a setting of the user's data folder.
  for (const char* level : {".local", ".local/share", ".local/share/velmo"})
    mkdir((editor.Home() + level).c_str(), 0755);
  ASSERT_TRUE(
      WriteFileText(editor.Home() + ".local/share/velmo/VelmoSetting.json",
                    "{\"network\":{\"materialServer\":\"http://127.0.0.1:" + std::to_string(server->port()) + "\"}}"));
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

  // The font tab of the style page's own strip.
  const int propLeft = (int)(W * 0.80) + 4;
  const int innerTabY = 36 + 36 + 18, fontTabX = propLeft + 60 + 30;
  // First the play head into the first line (a press on its row of the
  // lines page), so that the monitor shows the text.
  const int linesTabX = propLeft + 120 + 30, firstRowY = 36 + 36 + 36 + 68 + 8;
  auto rowDrawn = [&]() {
    if (!editor.Grab(&px)) return false;
    for (int x = propLeft + 12; x < propLeft + 120; ++x)
      for (int y = firstRowY - 6; y < firstRowY + 10; ++y)
        if (NearRgb(px[(size_t)y * W + x], 0x888888, 40) || NearRgb(px[(size_t)y * W + x], 0xDDDDDD, 30)) return true;
    return false;
  };
  bool rows = false;
  for (int attempt = 0; attempt < 4 && !rows; ++attempt) {
    click(linesTabX, innerTabY);
    rows = WaitFor(rowDrawn, 5000);
  }
  ASSERT_TRUE(rows) << "the lines page lists no line";
  click(propLeft + 60, firstRowY);
  auto textShown = [&](CanvasShot& shot) { return shot.Take(editor) && shot.Bright(200) > 30; };
  CanvasShot shown;
  ASSERT_TRUE(WaitFor([&] { return textShown(shown); }, 20000)) << "the monitor shows no line text";
  const int listLeft = propLeft + 8, listTop = 36 + 36 + 36;
  // The first tile's preview box (152 x 40, 6 px into its 164 px cell).
  const int boxLeft = listLeft + 6, boxTop = listTop + 32 + 6;
  auto previewShown = [&]() {
    if (!editor.Grab(&px)) return false;
    // The font tab is the chosen one (its title in the strip's blue).
    bool active = false;
    for (int y = innerTabY - 8; y < innerTabY + 8 && !active; ++y)
      for (int x = fontTabX - 20; x < fontTabX + 20 && !active; ++x)
        active = NearRgb(px[(size_t)y * W + x], 0x3397C9, 40);
    if (!active) return false;
    int white = 0;
    for (int y = boxTop + 4; y < boxTop + 36; ++y)
      for (int x = boxLeft + 4; x < boxLeft + 148; ++x) white += NearRgb(px[(size_t)y * W + x], 0xFFFFFF, 60);
    return white > 20;
  };
  bool listed = false;
  for (int attempt = 0; attempt < 4 && !listed; ++attempt) {
    click(fontTabX, innerTabY);
    listed = WaitFor(previewShown, 8000);
  }
  if (const char* shot = getenv("VELMO_FONT_SHOT")) editor.SavePpm(std::string(shot) + "-system.ppm");
  ASSERT_TRUE(listed) << "the font tab shows no preview";
  // The first installed font (the greatest name comes first).
  std::string first;
  for (const std::string& f : editor.FindFiles("qorMediaFontSystem.json")) first = f;
  ASSERT_FALSE(first.empty()) << "the system list was not written";
  bool applied = false;
  for (int attempt = 0; attempt < 3 && !applied; ++attempt) {
    click(boxLeft + 40, boxTop + 20);
    applied = WaitFor([&] { return !prop_window::Project(editor, "\"WenQuanYi Micro Hei Mono\"").empty(); }, 8000);
  }
  ASSERT_TRUE(applied) << "the pressed font did not reach the item";

  // The online category: the server's font, then its corner mark.
  const int onlineX = listLeft + 4 + 128 + 32, barY = listTop + 12;
  auto onlineShown = [&]() {
    for (const std::string& f : editor.FindFiles("qorMediaFontOnline.json")) return !f.empty();
    return false;
  };
  bool fetched = false;
  for (int attempt = 0; attempt < 3 && !fetched; ++attempt) {
    click(onlineX, barY);
    fetched = WaitFor(onlineShown, 8000);
  }
  ASSERT_TRUE(fetched) << "the online list never arrived";
  usleep(1000000);
  if (const char* shot = getenv("VELMO_FONT_SHOT")) editor.SavePpm(std::string(shot) + "-online.ppm");
  CanvasShot mono;
  ASSERT_TRUE(WaitFor([&] { return textShown(mono) && mono.px != shown.px; }, 20000))
      << "the monitor picture did not change with the installed font";
  const int markX = boxLeft + 152 - 4 - 8, markY = boxTop + 40 - 4 - 8;
  bool downloaded = false;
  for (int attempt = 0; attempt < 3 && !downloaded; ++attempt) {
    click(markX, markY);
    downloaded = WaitFor([&] { return !prop_window::Project(editor, "subtt/font/dvserif.ttf").empty(); }, 10000);
  }
  if (const char* shot = getenv("VELMO_FONT_SHOT")) editor.SavePpm(std::string(shot) + "-applied.ppm");
  ASSERT_TRUE(downloaded) << "the downloaded font did not reach the item";
  CanvasShot serif;
  EXPECT_TRUE(WaitFor([&] { return textShown(serif) && serif.px != mono.px; }, 20000))
      << "the monitor picture did not change with the font";

  // The read-aloud tab shows the voice grid (three voices a row); a press on
  // the middle voice of the second row checks its tile (a light ring around
  // its picture).
  const int speechTabX = propLeft + 120 + 30, outerTabY = 36 + 18;
  const int voiceLeft = propLeft + 8 + 72 + (72 - 36) / 2, voiceTop = 36 + 36 + 64 + 6;  // row 2, column 2
  auto ringAt = [&](int x, int y) { return NearRgb(px[(size_t)y * W + x], 0xEEEEEE, 20); };
  auto gridShown = [&]() {
    if (!editor.Grab(&px)) return false;
    int lit = 0;
    for (int y = voiceTop; y < voiceTop + 36; ++y)
      for (int x = voiceLeft; x < voiceLeft + 36; ++x) lit += !NearRgb(px[(size_t)y * W + x], 0x1B1B1C, 12);
    return lit > 30;
  };
  bool grid = false;
  for (int attempt = 0; attempt < 4 && !grid; ++attempt) {
    click(speechTabX, outerTabY);
    grid = WaitFor(gridShown, 5000);
  }
  ASSERT_TRUE(grid) << "the voice grid is not drawn";
  EXPECT_FALSE(ringAt(voiceLeft + 18, voiceTop - 1));
  bool picked = false;
  for (int attempt = 0; attempt < 3 && !picked; ++attempt) {
    click(voiceLeft + 18, voiceTop + 18);
    picked = WaitFor([&] { return editor.Grab(&px) && ringAt(voiceLeft + 18, voiceTop - 1); }, 5000);
  }
  if (const char* shot = getenv("VELMO_FONT_SHOT")) editor.SavePpm(std::string(shot) + "-voices.ppm");
  EXPECT_TRUE(picked) << "the pressed voice is not checked";
}
