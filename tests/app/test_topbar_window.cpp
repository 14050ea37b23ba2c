// The top bar in the real editor window, driven only through XTest input:
// the export button opens the export dialog over the editor and its close
// button closes it; the File menu imports a clip (through zenity, typed
// into as a person would), saves the project under a new name, starts a new
// empty project (after which export is refused) and opens the saved project
// again; the zoom button steps the interface through 1.25 and 1.5 back to 1.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "core/OsLayer.h"
#include "core/QorRecords.h"
#include "engine/EngineApi.h"
#include "support/EditorBoard.h"
#include "support/EditorProcess.h"
#include "support/Fixtures.h"
#include "support/TempDir.h"
#include "support/TestGL.h"

using namespace velmo_test;

namespace {

bool Near(uint32_t a, uint32_t b, int tolerance) {
  for (int s : {0, 8, 16}) {
    const int d = (int)((a >> s) & 0xFF) - (int)((b >> s) & 0xFF);
    if (d > tolerance || -d > tolerance) return false;
  }
  return true;
}

void Shot(const char* name) {
  if (const char* dir = std::getenv("TOPBAR_SHOTS"))
    RunProgram({"import", "-window", "root", std::string(dir) + "/" + name});
}

class TopBarWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!getenv("DISPLAY")) GTEST_SKIP() << "needs a display";
    if (RunProgram({"sh", "-c", "command -v zenity && command -v xdotool"}) != 0)
      GTEST_SKIP() << "needs zenity and xdotool";
    clip = media.path() + "clip.mp4";
    ASSERT_EQ(0, RunProgram({"cp", VideoClip(3, 320, 240), clip}));
    // The draft the editor opens: the clip on the first track.
    const std::string drafts = editor.Home() + ".local/share/velmo/qorDraft/local/draft/";
    DirCreatePath((drafts + "bar/").c_str());
    {
      GLContext gl;
      ASSERT_TRUE(gl.ok());
      qorEngineApi api;
      ASSERT_EQ(qorCreateEngine(&api, nullptr), 0);
      api.SetInfo(api.handle, 12, 320, 240, nullptr);
      void* track = api.GetTrack(api.handle, 1);
      ASSERT_NE(track, nullptr);
      ASSERT_NE(api.AddItem(api.handle, track, clip.c_str(), 1, 0), nullptr);
      EXPECT_EQ(api.SaveProject(api.handle, (drafts + "bar/bar.qor").c_str(), 0), 0);
      qorDestroyEngine(&api);
    }
    ASSERT_TRUE(
        WriteFileText(drafts + "qorMediaLocalDraft.json",
                      "{\"product\":\"qorEditor\",\"version\":\"v1.1\",\"user\":\"qortest\",\"lastItem\":\"bar\"}"));
    ASSERT_TRUE(editor.Start()) << "no editor window";
    win = std::to_string(editor.Window());
    W = editor.Width();
    H = editor.Height();
  }

  void Click(int x, int y) {
    editor.Xdotool({"mousemove", "--window", win, std::to_string(x), std::to_string(y)});
    usleep(100000);
    editor.Xdotool({"click", "1"});
    usleep(200000);
  }
  // An entry of the File menu (the bar at zoom 1).
  void FileMenu(int index) {
    Click(84 + 28, 18);
    usleep(300000);
    Click(84 + 40, 38 + 32 * index + 14);
  }
  // The export dialog's export button (its own blue); the board's rows lie
  // there without the dialog.
  bool DialogShown() {
    const int dlgRight = (int)(W * 0.25) + (int)(W * 0.5), dlgBottom = (int)(H * 0.20) + (int)(H * 0.54);
    return Near(editor.Pixel(dlgRight - 180 + 6, dlgBottom - 32 + 4), 0x3397C9, 4);
  }
  // The draft's clip (row 1, from 0 to 3000 ms) is drawn on the board: the
  // rows found in the window's picture, row 1's body line shows the video
  // item's colour over a stretch right of the time origin.
  bool ClipOnBoard() {
    BoardPicture board;
    if (!board.Grab(editor, W - 150)) return false;
    SavedItem clipItem;
    clipItem.track = 1;
    clipItem.type = 1;
    clipItem.end = 3000;
    const int y = board.BodyLine({clipItem}, 1);
    if (y >= H - 20) return false;
    int video = 0;
    for (int x = BoardPicture::kOrigin; x < W - 100; ++x) video += board.Kind(board.At(x, y)) == 1 ? 1 : 0;
    return video >= 20;
  }
  bool Listed(const std::string& list, const std::string& text) {
    for (const std::string& f : editor.FindFiles(list))
      if (ReadFileText(f).find(text) != std::string::npos) return true;
    return false;
  }

  TempDir media;
  EditorProcess editor;
  std::string clip, win;
  int W = 0, H = 0;
};

}  // namespace

TEST_F(TopBarWindow, ExportMenuCommandsAndZoom) {
  // The editor is drawn: the top bar's colour left of its buttons.
  ASSERT_TRUE(WaitFor([&] { return Near(editor.Pixel(W / 2, 18), 0x1B1B1F, 3); }, 30000));
  // The draft's clip is on the board (its first row) before anything is
  // pressed.
  ASSERT_TRUE(WaitFor([&] { return ClipOnBoard(); }, 30000)) << "the draft did not load";
  ASSERT_FALSE(DialogShown());

  // Export button: the dialog opens over the editor; its close button
  // (right of the export button, at the bottom) closes it.
  Click(W - 310 + 36, 18);
  ASSERT_TRUE(WaitFor([&] { return DialogShown(); }, 15000)) << "no export dialog";
  usleep(1000000);
  Shot("topbar_export_dialog.png");
  const int dlgRight = (int)(W * 0.25) + (int)(W * 0.5), dlgBottom = (int)(H * 0.20) + (int)(H * 0.54);
  Click(dlgRight - 90 + 40, dlgBottom - 32 + 12);
  ASSERT_TRUE(WaitFor([&] { return !DialogShown(); }, 15000)) << "the dialog did not close";

  // File > Import: the clip chosen in the dialog reaches the local list.
  FileMenu(3);
  EXPECT_TRUE(editor.ChooseInFileDialog(
      clip, [&] { return Listed("qorMediaLocalVideo.json", clip); }, "^Open File$"))
      << "no import";

  // File > Save as: the project is written where the dialog says.
  const std::string saved = media.path() + "saved.qor";
  FileMenu(2);
  ASSERT_TRUE(editor.ChooseInFileDialog(
      saved, [&] { return FileGetSizeAppRel(saved.c_str()) > 0; }, "^Save File$"))
      << "no saved project";
  EXPECT_NE(ReadFileText(saved).find("clip.mp4"), std::string::npos);

  // Zoom: the bar grows to 45 px at 1.25 and 54 px at 1.5, then back.
  // (At 1.5 the view must stay above its 960-unit minimum width: on a
  // narrower screen the zoom steps are not driven here.)
  const float steps[] = {1.25f, 1.5f, 1.0f};
  float zoom = 1.0f;
  for (float next : steps) {
    if (W * 2 / 3 < 960) break;
    Click(W - (int)((200 - 10) * zoom), (int)(18 * zoom));
    zoom = next;
    // The bar's colour just above its new height, the monitor pane's just
    // below it.
    const int edge = (int)(36 * zoom);
    EXPECT_TRUE(WaitFor(
        [&] {
          return Near(editor.Pixel(W / 2, edge - 3), 0x1B1B1F, 3) && !Near(editor.Pixel(W / 2, edge + 4), 0x1B1B1F, 3);
        },
        10000))
        << next;
    usleep(500000);
    if (next == 1.5f) Shot("topbar_zoom150.png");
    if (next == 1.0f) Shot("topbar_zoom100.png");
  }

  // File > New: an empty project; export is refused.
  FileMenu(0);
  EXPECT_TRUE(WaitFor([&] { return !ClipOnBoard(); }, 15000)) << "the board kept its clip";
  Click(W - 310 + 36, 18);
  usleep(3000000);
  EXPECT_FALSE(DialogShown()) << "export opened on an empty board";

  // File > Open: the saved project comes back and can be exported again.
  FileMenu(1);
  EXPECT_TRUE(editor.ChooseInFileDialog(
      saved, [&] { return ClipOnBoard(); }, "^Open File$"))
      << "the saved project did not open";
  usleep(1000000);
  Click(W - 310 + 36, 18);
  EXPECT_TRUE(WaitFor([&] { return DialogShown(); }, 15000)) << "the opened project has nothing to export";
  Shot("topbar_reopened.png");
}
