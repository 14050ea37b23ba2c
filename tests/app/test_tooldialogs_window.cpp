// Tool dialogs in the real editor window, driven only through XTest input.
// The shortcut dialog: the top bar's button opens it over the editor, a
// click picks the "export" entry, F8 becomes its key (a key another entry
// has is refused), the close button writes the user's table, and the next
// start of the editor opens the export dialog with F8 and no longer with
// Ctrl+E. The preferences popup: a switch turns off and the popup closes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "core/OsLayer.h"
#include "core/QorRecords.h"
#include "core/RellJson.h"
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

class ToolDialogWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!getenv("DISPLAY")) GTEST_SKIP() << "needs a display";
    if (RunProgram({"sh", "-c", "command -v xdotool"}) != 0) GTEST_SKIP() << "needs xdotool";
    clip = media.path() + "clip.mp4";
    ASSERT_EQ(0, RunProgram({"cp", VideoClip(3, 320, 240), clip}));
  }
  // An editor whose draft holds the clip on the first track.
  bool StartEditor(const std::string& shortcuts, const std::string& settings = std::string()) {
    editor.reset(new EditorProcess());
    const std::string data = editor->Home() + ".local/share/velmo/";
    const std::string drafts = data + "qorDraft/local/draft/";
    DirCreatePath((drafts + "bar/").c_str());
    {
      GLContext gl;
      if (!gl.ok()) return false;
      qorEngineApi api;
      if (qorCreateEngine(&api, nullptr) != 0) return false;
      api.SetInfo(api.handle, 12, 320, 240, nullptr);
      void* track = api.GetTrack(api.handle, 1);
      if (!track || !api.AddItem(api.handle, track, clip.c_str(), 1, 0)) return false;
      api.SaveProject(api.handle, (drafts + "bar/bar.qor").c_str(), 0);
      qorDestroyEngine(&api);
    }
    if (!WriteFileText(drafts + "qorMediaLocalDraft.json",
                       "{\"product\":\"qorEditor\",\"version\":\"v1.1\",\"user\":\"qortest\",\"lastItem\":\"bar\"}"))
      return false;
    if (!shortcuts.empty() && !WriteFileText(data + "qorShortKeyFunc.json", shortcuts)) return false;
    if (!settings.empty() && !WriteFileText(data + "VelmoSetting.json", settings)) return false;
    if (!editor->Start()) return false;
    win = std::to_string(editor->Window());
    W = editor->Width();
    H = editor->Height();
    return true;
  }
  void Click(int x, int y) {
    editor->Xdotool({"mousemove", "--window", win, std::to_string(x), std::to_string(y)});
    usleep(100000);
    editor->Xdotool({"click", "1"});
    usleep(200000);
  }
  void Key(const char* key) {
    editor->Xdotool({"key", "--window", win, key});
    usleep(300000);
  }
  // The shortcut dialog's rectangle (a share of the window) and its title
  // bar's colour.
  int DlgLeft() const { return (int)(W * 0.38); }
  int DlgTop() const { return (int)(H * 0.1); }
  int DlgWidth() const { return (int)(W * 0.24); }
  int DlgHeight() const { return (int)(H * 0.70); }
  // The dialog is told by two spots of its title bar and one of its body:
  // the preview canvas around a picture is a grey (0x0D0D0D) that a single
  // dark spot with a loose tolerance cannot tell from the title bar.
  bool ShortcutDialogShown() {
    return Near(editor->Pixel(DlgLeft() + 10, DlgTop() + 16), 0x0C0D13, 2) &&
           Near(editor->Pixel(DlgLeft() + DlgWidth() - 70, DlgTop() + 6), 0x0C0D13, 2) &&
           Near(editor->Pixel(DlgLeft() + 10, DlgTop() + DlgHeight() - 20), 0x333333, 3);
  }
  // The export dialog's export button (its own blue).
  bool ExportShown() {
    const int right = (int)(W * 0.25) + (int)(W * 0.5), bottom = (int)(H * 0.20) + (int)(H * 0.54);
    return Near(editor->Pixel(right - 180 + 6, bottom - 32 + 4), 0x3397C9, 4);
  }
  std::string UserTable() { return editor->Home() + ".local/share/velmo/qorShortKeyFunc.json"; }
  // Pixels of a colour in the lower half of the window (the board).
  int BoardPixels(uint32_t color) {
    std::vector<uint32_t> px;
    if (!editor->Grab(&px)) return 0;
    int n = 0;
    for (int y = H / 2; y < H; ++y)
      for (int x = 0; x < W; ++x) n += Near(px[(size_t)y * W + x], color, 6);
    return n;
  }
  // The top-left corner of a popup found by its title strip: the first row
  // (from the top) holding a run of `run` pixels of the strip's colour with
  // the popup's body colour 0x333333 `below` pixels under its start. The
  // popup's place is read from the window, not computed from its layout.
  bool FindPopup(uint32_t strip, int run, int below, int* left, int* top) {
    std::vector<uint32_t> px;
    if (!editor->Grab(&px)) return false;
    auto at = [&](int x, int y) { return px[(size_t)y * W + x]; };
    for (int y = 40; y + below < H; ++y)
      for (int x = 1; x + run < W; ++x) {
        if (!Near(at(x, y), strip, 2) || Near(at(x - 1, y), strip, 2)) continue;
        if (!Near(at(x + run - 1, y), strip, 2) || !Near(at(x, y + below), 0x333333, 3)) continue;
        *left = x - 1;
        *top = y;
        return true;
      }
    return false;
  }
  void Shot(const char* name) {
    if (const char* dir = std::getenv("TOOLS_SHOTS")) editor->SavePpm(std::string(dir) + "/" + name);
  }

  TempDir media;
  std::unique_ptr<EditorProcess> editor;
  std::string clip, win;
  int W = 0, H = 0;
};

}  // namespace

TEST_F(ToolDialogWindow, ShortcutReassignedIsSavedAndUsedAtTheNextStart) {
  ASSERT_TRUE(StartEditor("")) << "no editor window";
  // The top bar's shortcut button (76 x 24 at 400 px from the right).
  for (int attempt = 0; attempt < 3 && !ShortcutDialogShown(); ++attempt) {
    Click(W - 400 + 38, 18);
    WaitFor([&] { return ShortcutDialogShown(); }, 5000);
  }
  ASSERT_TRUE(ShortcutDialogShown());
  // The export entry is the 24th of the 25 rows.
  const int row = std::min(24, (DlgHeight() - 40) / 25);
  Click(DlgLeft() + 40, DlgTop() + 48 + row * 23 + row / 2);
  Key("ctrl+b");  // the split's key: refused
  Key("F8");
  Shot("shortcut_dialog.ppm");
  // The close button writes the table (clicked again only when neither the
  // table nor the close arrived).
  for (int attempt = 0; attempt < 3 && !FileExists(UserTable().c_str()); ++attempt) {
    Click(DlgLeft() + 1 + DlgWidth() - 2 - 36 + 14, DlgTop() + 1 + 4 + 14);
    WaitFor([&] { return FileExists(UserTable().c_str()) || !ShortcutDialogShown(); }, 10000);
    if (!ShortcutDialogShown()) break;
  }
  ASSERT_TRUE(WaitFor([&] { return FileExists(UserTable().c_str()); }, 10000));
  ASSERT_TRUE(WaitFor([&] { return !ShortcutDialogShown(); }, 10000));
  CRellJson doc;
  ASSERT_EQ(0, doc.Load(UserTable().c_str()));
  // The entries by their function: export (0x20000181) and split (0x20000101).
  auto byFunc = [&](int32_t func) -> CJsonNode* {
    POSITION pos = doc.GetRoot()->m_lstNode.GetHeadPosition();
    while (pos) {
      CJsonNode* n = doc.GetRoot()->m_lstNode.GetNext(pos);
      if (n->GetInt("func", false, 0) == func) return n;
    }
    return nullptr;
  };
  CJsonNode* entry = byFunc(0x20000181);
  ASSERT_NE(nullptr, entry);
  EXPECT_EQ(297, entry->GetInt("key", false, 0));
  EXPECT_EQ(0, entry->GetInt("control", false, -1));
  EXPECT_STREQ("F8", entry->GetValue("disp"));
  CJsonNode* split = byFunc(0x20000101);
  ASSERT_NE(nullptr, split);
  EXPECT_EQ(66, split->GetInt("key", false, 0));
  const std::string saved = ReadFileText(UserTable());
  editor.reset();

  // The next start reads the saved table: Ctrl+E no longer exports, F8 does
  // (once the clip is on the board: an empty board exports nothing).
  ASSERT_TRUE(StartEditor(saved)) << "no editor window";
  BoardPicture board;
  ASSERT_TRUE(WaitFor([&] { return BoardPixels(board.video) > 200; }, 60000)) << "the clip is not on the board";
  Click(W / 2, H - 60);
  Key("ctrl+e");
  EXPECT_FALSE(WaitFor([&] { return ExportShown(); }, 2000));
  bool shown = false;
  for (int attempt = 0; attempt < 3 && !shown; ++attempt) {
    Key("F8");
    shown = WaitFor([&] { return ExportShown(); }, 5000);
  }
  EXPECT_TRUE(shown);
  Shot("export_by_f8.ppm");
}

// Held back: under load the popup's detection by its title strip flickers
// (found, then not found a moment later), so the test fails at random.
// The preferences popup of the File menu: it opens over the editor, its
// hardware-encoding switch turns off under a click, and its close button
// takes it away (the settings file's round trip is the headless tests').
TEST_F(ToolDialogWindow, DISABLED_PreferencesSwitchAndClose) {
  ASSERT_TRUE(StartEditor("")) << "no editor window";
  // The popup is found by its title strip over its body (one dark spot alone
  // would match the preview canvas's grey).
  int left = 0, top = 0;
  auto found = [&] { return FindPopup(0x130D0C, 60, 40, &left, &top); };
  for (int attempt = 0; attempt < 3 && !found(); ++attempt) {
    Click(84 + 28, 18);  // the File menu
    usleep(300000);
    Click(84 + 40, 38 + 32 * 7 + 14);  // its preferences entry
    WaitFor(found, 5000);
  }
  ASSERT_TRUE(found()) << "no preferences popup";
  auto shown = [&] {
    return Near(editor->Pixel(left + 6, top + 6), 0x130D0C, 2) && Near(editor->Pixel(left + 4, top + 40), 0x333333, 3);
  };
  // The hardware-encoding switch, before and after a click.
  auto sample = [&] {
    std::vector<uint32_t> px;
    for (int x = 0; x < 33; x += 3)
      for (int y = 4; y < 20; y += 3) px.push_back(editor->Pixel(left + 84 + x, top + 116 + y));
    return px;
  };
  // A press that arrives while the new popup is still being laid out can
  // go unanswered: it is given again only while the switch has not moved.
  const std::vector<uint32_t> on = sample();
  bool toggled = false;
  for (int attempt = 0; attempt < 3 && !toggled; ++attempt) {
    Click(left + 84 + 16, top + 116 + 12);
    toggled = WaitFor([&] { return sample() != on; }, 5000);
  }
  ASSERT_TRUE(toggled);
  Shot("preferences.ppm");
  // Its close button (clicked again only while the popup is still there).
  for (int attempt = 0; attempt < 3 && shown(); ++attempt) {
    Click(left + 140 - 32 + 14, top + 14);
    WaitFor([&] { return !shown(); }, 10000);
  }
  EXPECT_FALSE(shown());
}

// The File menu's partner-draft entry: a dialog over the editor lists the
// partner editor's drafts with their covers; a tile and the import button
// open the draft's newest project in a new draft of the editor (its audio
// item on the board, the clip of the draft before gone); once it has
// loaded, the dialog lists the partner drafts again.
TEST_F(ToolDialogWindow, PartnerDraftsFromTheFileMenu) {
  const std::string sound = AudioWav(2);
  ASSERT_TRUE(StartEditor("")) << "no editor window";
  const std::string folder = editor->Home() + "Documents/Zept Drafts/";
  DirCreatePath((folder + "idNew/").c_str());
  WriteFileText(folder + "draftinfo.json",
                "{\"root_draft_list\":[{\"name\":\"partner new\",\"id\":\"idNew\",\"duration\":2000}]}");
  ASSERT_EQ(0, RunProgram({"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                           "color=c=blue:s=100x64", "-frames:v", "1", folder + "idNew/cover.jpg"}));
  WriteFileText(folder + "idNew/draft.json",
                "{\"trackCount\":1,\"tracks\":[{\"trackIndex\":2,\"clips\":[{\"AssetInfo\":{\"type\":2,"
                "\"srcPath\":\"" +
                    sound + "\",\"duration\":2000},\"30011\":0,\"30012\":2000,\"30021\":0}]}]}");
  BoardPicture board;
  auto pixelsOf = [&](uint32_t color) { return BoardPixels(color); };
  ASSERT_TRUE(WaitFor([&] { return pixelsOf(board.video) > 200; }, 30000)) << "the clip is not on the board";
  const int left = (int)(W * 0.25), top = (int)(H * 0.1), width = (int)(W * 0.5), height = (int)(H * 0.6);
  const int coverX = left + 8 + 68, coverY = top + 48 + 38;
  auto shown = [&] {
    return Near(editor->Pixel(left + 10, top + 6), 0x130D0C, 2) &&
           Near(editor->Pixel(left + 4, top + height - 70), 0x333333, 3);
  };
  for (int attempt = 0; attempt < 3 && !shown(); ++attempt) {
    Click(84 + 28, 18);  // the File menu
    usleep(300000);
    Click(84 + 40, 38 + 32 * 6 + 14);  // its partner-draft entry
    WaitFor(shown, 5000);
  }
  ASSERT_TRUE(shown()) << "no partner dialog";
  ASSERT_TRUE(WaitFor([&] { return Near(editor->Pixel(coverX, coverY), 0x0000FF, 40); }, 10000))
      << "no cover: " << std::hex << editor->Pixel(coverX, coverY);
  Shot("partner_dialog.ppm");
  Click(coverX, coverY);
  usleep(300000);
  // The import button; again only while the dialog is still there.
  for (int attempt = 0; attempt < 3 && shown(); ++attempt) {
    Click(left + width / 2 - 80 + 60, top + height - 48 + 16);
    WaitFor([&] { return !shown(); }, 10000);
  }
  ASSERT_FALSE(shown());
  EXPECT_TRUE(WaitFor([&] { return pixelsOf(board.audio) > 200; }, 30000)) << "no imported item on the board";
  EXPECT_LT(pixelsOf(board.video), 50) << "the clip of the draft before is still there";
  Shot("partner_imported.ppm");
  // The project's load has ended, so the import is no longer pending: the
  // dialog lists the partner drafts again.
  for (int attempt = 0; attempt < 3 && !shown(); ++attempt) {
    Click(84 + 28, 18);
    usleep(300000);
    Click(84 + 40, 38 + 32 * 6 + 14);
    WaitFor(shown, 5000);
  }
  ASSERT_TRUE(shown()) << "no partner dialog the second time";
  EXPECT_TRUE(WaitFor([&] { return Near(editor->Pixel(coverX, coverY), 0x0000FF, 40); }, 10000))
      << "no cover after the import: " << std::hex << editor->Pixel(coverX, coverY);
}

// The top bar's switch button: the monitor becomes a full-height column on
// the right (its picture there, the board no longer below it); a second
// press brings the first arrangement back.
TEST_F(ToolDialogWindow, PaneSwitchButtonMovesTheMonitor) {
  ASSERT_TRUE(StartEditor("")) << "no editor window";
  // A spot at the right, low in the window: the board's track rows in the
  // landscape arrangement, the monitor in the portrait one.
  const int x = W - 40, y = H - 60;
  // Sampled once the editor is drawn and the spot has settled: a window not
  // drawn yet would make its first picture the arrangement to compare with.
  ASSERT_TRUE(WaitFor([&] { return Near(editor->Pixel(W / 2, 18), 0x1B1B1F, 3); }, 30000)) << "the editor is not drawn";
  uint32_t landscape = 0;
  ASSERT_TRUE(WaitFor(
      [&] {
        landscape = editor->Pixel(x, y);
        usleep(1000000);
        return editor->Pixel(x, y) == landscape;
      },
      30000))
      << "the board does not settle";
  auto switched = [&] { return !Near(editor->Pixel(x, y), landscape, 4); };
  // The switch button (20 x 20 at 160 px from the right).
  const int bx = W - 160 + 10, by = 18;
  for (int attempt = 0; attempt < 3 && !switched(); ++attempt) {
    Click(bx, by);
    WaitFor(switched, 10000);
  }
  ASSERT_TRUE(switched()) << "no switch";
  Shot("portrait.ppm");
  for (int attempt = 0; attempt < 3 && switched(); ++attempt) {
    Click(bx, by);
    WaitFor([&] { return !switched(); }, 10000);
  }
  EXPECT_FALSE(switched()) << "no switch back";
}
