// The media library in the real editor window, driven only through XTest
// input: the add button opens the file dialog (zenity, typed into like a
// person would), the chosen clip becomes a tile with its thumbnail in the
// draft's own list, and dragging the tile onto the board puts the clip on
// the timeline.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/Md5Hash.h"
#include "core/OsLayer.h"
#include "support/EditorBoard.h"
#include "support/EditorProcess.h"
#include "support/Fixtures.h"
#include "support/NetServer.h"
#include "support/TempDir.h"

using namespace velmo_test;

namespace {

std::string ListHolding(EditorProcess& editor, const std::string& list, const std::string& text) {
  for (const std::string& f : editor.FindFiles(list))
    if (ReadFileText(f).find(text) != std::string::npos) return f;
  return std::string();
}

// A loopback material server for one tab of the library: `kind` is the
// tab's folder on the server ("effect", "switch"); its index lists
// `categories` (a JSON array) and the first category's page one material,
// whose package `zip` is served as "<kind>/<file>" and whose cover, when
// given, as "<kind>/c.png".
struct Material {
  Material(std::string k, std::string c, std::string n, std::string i, std::string f, int d)
      : kind(std::move(k)),
        categories(std::move(c)),
        name(std::move(n)),
        id(std::move(i)),
        file(std::move(f)),
        duration(d) {}
  std::string kind, categories, name, id, file;
  int duration;
  std::string zip, cover;
};

class MaterialServer {
 public:
  explicit MaterialServer(Material m)
      : m_(std::move(m)), server_([this](const std::string& request) { return Answer(request); }) {}
  int port() const { return server_.port(); }
  std::string Url(const std::string& file) const { return server_.Url(m_.kind + "/" + file); }
  bool Asked(const std::string& path) const {
    for (const std::string& r : server_.requests())
      if (RequestPath(r) == path) return true;
    return false;
  }

 private:
  NetReply Answer(const std::string& request) const {
    const std::string path = RequestPath(request), folder = "/" + m_.kind + "/";
    if (path == folder + "index.json") return HttpReply("{\"data\":{\"categories\":" + m_.categories + "}}");
    if (path == folder + "type_1.json")
      return HttpReply("{\"data\":{\"materials\":[{\"name\":\"" + m_.name + "\",\"id\":\"" + m_.id +
                       "\",\"download_url_self\":\"" + Url(m_.file) + "\",\"cover\":\"" + Url("c.png") +
                       "\",\"duration\":" + std::to_string(m_.duration) + "}]}}");
    if (path == folder + m_.file) return HttpReply(m_.zip);
    if (!m_.cover.empty() && path == folder + "c.png") return HttpReply(m_.cover);
    return HttpReply("missing", "", 404);
  }

  Material m_;
  ScriptServer server_;
};

// A zip made by python3's zipfile from `script`, which writes into `z`.
std::string MakeZip(const std::string& path, const std::string& script, const std::vector<std::string>& args = {}) {
  std::vector<std::string> argv = {
      "python3", "-c", "import zipfile,sys; z=zipfile.ZipFile(sys.argv[1],'w'); " + script + "; z.close()", path};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunProgram(argv) == 0 ? ReadFileText(path) : std::string();
}

// Starts the editor with its material server (a setting of the user's
// settings file) at the loopback `port`.
bool StartWithMaterialServer(EditorProcess& editor, int port) {
  const std::string data = editor.Home() + ".local/share/velmo/";
  RunProgram({"mkdir", "-p", data});
  return WriteFileText(data + "VelmoSetting.json",
                       "{\"network\":{\"materialServer\":\"http://127.0.0.1:" + std::to_string(port) + "\"}}") &&
         editor.Start();
}

// A person's mouse on the editor window, through XTest.
struct Hand {
  explicit Hand(EditorProcess& e) : editor(e), win(std::to_string(e.Window())) {}
  void Move(int x, int y) const {
    editor.Xdotool({"mousemove", "--window", win, std::to_string(x), std::to_string(y)});
    usleep(40000);
  }
  void Click(int x, int y, const std::string& button = "1") const {
    Move(x, y);
    editor.Xdotool({"click", button});
    usleep(200000);
  }
  // Pressed, a few pixels on the spot first, then across in ten steps.
  void Drag(int x0, int y0, int x1, int y1) const {
    Move(x0, y0);
    editor.Xdotool({"mousedown", "1"});
    for (int step = 0; step <= 10; ++step) Move(x0 + 4 + (x1 - x0 - 4) * step / 10, y0 + 4 + (y1 - y0 - 4) * step / 10);
    editor.Xdotool({"mouseup", "1"});
  }
  EditorProcess& editor;
  const std::string win;
};

// The first tile of a material panel: its 100 x 64 picture box, and the
// mark at the box's lower right corner (18 px, 4 px in).
constexpr int kBoxX = 72 + (120 - 100) / 2, kBoxY = 36 + 81 + 6;
constexpr int kMarkX = kBoxX + 100 - 4 - 8, kMarkY = kBoxY + 64 - 4 - 8;

// Whether a tile's preview lies under the first row of tiles: light pixels
// (its picture, trim bar, or at least the labels of its two buttons) where
// the list is otherwise empty.
bool PreviewShown(EditorProcess& editor) {
  std::vector<uint32_t> px;
  if (!editor.Grab(&px)) return false;
  const int W = editor.Width(), right = W / 3 - 20;
  int light = 0;
  for (int y = kBoxY + 100; y < kBoxY + 480 && y < editor.Height(); ++y)
    for (int x = kBoxX - 10; x < right; ++x) {
      const uint32_t p = px[(size_t)y * W + x];
      light += ((p >> 16) & 0xFF) > 0x90 && ((p >> 8) & 0xFF) > 0x90 && (p & 0xFF) > 0x90;
    }
  return light > 30;
}

// The download mark's bottom bar is white where the play mark of a
// downloaded tile is dark.
bool DownloadMarkShown(EditorProcess& editor) { return NearRgb(editor.Pixel(kBoxX + 86, kBoxY + 55), 0xFFFFFF, 60); }

// Downloads the first tile's package as a person does: one click on its
// download mark, then a wait until the tile shows it downloaded and its
// preview, which a finished download opens, lies under the tile. Dragging
// the tile before the preview opened lost the drag: the preview opened
// in the middle of it and took the pointer's moves. The mark is clicked
// again only when the server never heard of the first click: a second
// click on the mark of a downloaded tile opens its preview anew, and a
// busy editor handles a click long after it was made. `there` tells
// whether the package lies unpacked in the data folder.
bool DownloadFirstTile(EditorProcess& editor, const Hand& hand, const std::function<bool()>& asked,
                       const std::function<bool()>& there) {
  for (int attempt = 0; attempt < 3 && !asked(); ++attempt) {
    if (!DownloadMarkShown(editor)) break;
    hand.Click(kMarkX, kMarkY);
    WaitFor(asked, 30000);
  }
  const bool done = WaitFor([&] { return there() && !DownloadMarkShown(editor) && PreviewShown(editor); }, 60000);
  if (!done)
    if (const char* dir = getenv("VELMO_MEDIA_SHOT_DIR")) editor.SavePpm(std::string(dir) + "/download-not-seen.ppm");
  return done;
}

// The items of the draft's saved project.
std::vector<SavedItem> Saved(EditorProcess& editor) {
  std::vector<SavedItem> items;
  const std::string project = DraftProject(editor);
  if (!project.empty()) ReadSavedItems(project, &items);
  return items;
}

}  // namespace

TEST(MediaWindow, TheEffectTabListsTheMaterialServerAndDownloadsAPackage) {
  if (!getenv("DISPLAY")) GTEST_SKIP() << "needs a display";
  if (RunProgram({"sh", "-c", "command -v xdotool && command -v python3"}) != 0)
    GTEST_SKIP() << "needs xdotool and python3";
  TempDir work;
  Material m{"effect", "[{\"name\":\"Glow\",\"id\":\"1\"},{\"name\":\"Blur\",\"id\":2}]", "Spark", "s1", "pk.zip",
             2000};
  m.zip = MakeZip(work.path() + "pk.zip", "z.writestr('effect.json','{}')");
  ASSERT_FALSE(m.zip.empty());
  MaterialServer server(m);
  const int port = server.port();
  auto asked = [&](const std::string& path) { return server.Asked(path); };

  EditorProcess editor;
  const std::string data = editor.Home() + ".local/share/velmo/";
  ASSERT_TRUE(StartWithMaterialServer(editor, port)) << "no editor window";
  const std::string win = std::to_string(editor.Window());
  const int W = editor.Width();
  // The tab bar spreads its nine tabs over the pane; effects are the sixth.
  const int paneRight = (int)(W * 0.3333) - 4;
  const int tabX = paneRight * 11 / 18, tabY = 36 + 21;
  ASSERT_TRUE(WaitFor([&] { return asked("/effect/index.json"); }, 30000)) << "the index was never asked for";
  ASSERT_TRUE(WaitFor(
      [&] {
        if (asked("/effect/type_1.json")) return true;
        editor.Xdotool({"mousemove", "--window", win, std::to_string(tabX), std::to_string(tabY), "click", "1"});
        return WaitFor([&] { return asked("/effect/type_1.json"); }, 3000);
      },
      60000))
      << "the first category's page was never asked for";
  // The tile's picture box shows (the grey stand-in while covers are not fetched).
  const int boxX = kBoxX, boxY = kBoxY;
  ASSERT_TRUE(WaitFor([&] { return NearRgb(editor.Pixel(boxX + 50, boxY + 20), 0x888888, 12); }, 30000)) << "no tile";
  // Its download mark, at the picture's lower right corner.
  CMd5Hash md5;
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/effect/pk.zip";
  const std::string unpacked = data + "effect/" + md5.Digest(url.c_str()) + "/effect.json";
  EXPECT_TRUE(DownloadMarkShown(editor)) << "no download mark on the tile";
  EXPECT_TRUE(DownloadFirstTile(
      editor, Hand(editor), [&] { return asked("/effect/pk.zip"); }, [&] { return FileExists(unpacked.c_str()); }))
      << "the package was not unpacked";
  editor.SavePpm(work.path() + "effect.ppm");
}

TEST(MediaWindow, ImportThroughTheDialogThenDragOntoTheBoard) {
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
  // The media pane: the left third under the 36 px top bar; its tab bar's
  // add button stands 144 px from the pane's right edge, 55 px down.
  const int paneRight = (int)(W * 0.3333) - 4;
  const int addX = paneRight - 144 + 14, addY = 36 + 55 + 11;
  const uint32_t panelFill = 0x1B1B1C;
  // The empty panel is drawn before anything is clicked.
  ASSERT_TRUE(WaitFor([&] { return NearRgb(editor.Pixel(120, 200), panelFill, 4); }, 30000));

  ASSERT_EQ(0,
            editor.Xdotool({"mousemove", "--window", win, std::to_string(addX), std::to_string(addY), "click", "1"}));
  // The dialog is a separate program: the path is typed into it.
  std::string list;
  const bool listed = editor.ChooseInFileDialog(
      clip, [&] { return !(list = ListHolding(editor, "qorMediaLocalVideo.json", clip)).empty(); });
  ASSERT_TRUE(listed) << "the clip never reached the draft's list";
  const int tileX = 72 + (120 - 100) / 2 + 50, tileY = 36 + 81 + 32 + 6 + 20;
  ASSERT_TRUE(WaitFor([&] { return !NearRgb(editor.Pixel(tileX, tileY), panelFill, 10); }, 30000)) << "no tile picture";
  // Its thumbnail was cached (a ".tmb" JPEG) and the list points at it.
  EXPECT_NE(ReadFileText(list).find(".tmb"), std::string::npos) << ReadFileText(list);

  // Drag the tile onto the board's rows (the lower part of the window), as a
  // hand does: a few pixels on the tile first, then across.
  const int dropX = W / 2, dropY = H - 90;
  auto move = [&](int x, int y) {
    editor.Xdotool({"mousemove", "--window", win, std::to_string(x), std::to_string(y)});
    usleep(50000);
  };
  ASSERT_EQ(0, editor.Xdotool(
                   {"mousemove", "--window", win, std::to_string(tileX), std::to_string(tileY), "mousedown", "1"}));
  move(tileX + 4, tileY + 4);
  move(tileX + 8, tileY + 8);
  for (int step = 1; step <= 10; ++step)
    move(tileX + 8 + (dropX - tileX - 8) * step / 10, tileY + 8 + (dropY - tileY - 8) * step / 10);
  editor.Xdotool({"mouseup", "1"});
  // The engine holds the clip: the draft's project, saved after the drop,
  // names it, and the row under the drop draws the video item's body.
  EXPECT_TRUE(WaitFor(
      [&] {
        for (const std::string& f : editor.FindFiles(".qor", true))
          if (ReadFileText(f).find(clip) != std::string::npos) return true;
        return false;
      },
      30000))
      << "the saved project does not hold the dropped clip";
  // The board draws the video item's body (its blue) on one of its rows.
  EXPECT_TRUE(WaitFor(
      [&] {
        std::vector<uint32_t> px;
        if (!editor.Grab(&px)) return false;
        for (int y = H * 6 / 10; y < H - 20; y += 4)
          for (int x = 70; x < W - 80; x += 8) {
            const uint32_t p = px[(size_t)y * W + x];
            const int r = (int)(p >> 16), g = (int)((p >> 8) & 0xFF), b = (int)(p & 0xFF);
            if (b > r + 50 && g > r + 25) return true;
          }
        return false;
      },
      30000))
      << "the board does not show the dropped clip";
  if (const char* shot = getenv("VELMO_MEDIA_SHOT")) editor.SavePpm(shot);
}

// A tile added to the board by the item menu's "添加到时间轴" lands on the
// board's active row at the play head (or the row above when that is taken):
// the saved project holds it and the row draws it.
// The menu opens where the right button went up, also when the program
// handles the release only after the pointer moved on towards the entry.
TEST(MediaWindow, TheItemMenuAddsTheTileOnTheActiveRowAtThePlayHead) {
  if (!getenv("DISPLAY")) GTEST_SKIP() << "needs a display";
  if (RunProgram({"sh", "-c", "command -v zenity && command -v xdotool"}) != 0)
    GTEST_SKIP() << "needs zenity and xdotool";
  TempDir media;
  const std::string clip = media.path() + "clip.mp4";
  ASSERT_EQ(0, RunProgram({"cp", VideoClip(4, 320, 180), clip}));

  EditorProcess editor;
  ASSERT_TRUE(editor.Start()) << "no editor window";
  const int W = editor.Width();
  const Hand hand(editor);
  const int paneRight = (int)(W * 0.3333) - 4;
  const uint32_t panelFill = 0x1B1B1C;
  ASSERT_TRUE(WaitFor([&] { return NearRgb(editor.Pixel(120, 200), panelFill, 4); }, 30000));
  hand.Click(paneRight - 144 + 14, 36 + 55 + 11);
  ASSERT_TRUE(
      editor.ChooseInFileDialog(clip, [&] { return !ListHolding(editor, "qorMediaLocalVideo.json", clip).empty(); }));
  const int tileX = 72 + (120 - 100) / 2 + 50, tileY = 36 + 81 + 32 + 6 + 20;
  ASSERT_TRUE(WaitFor([&] { return !NearRgb(editor.Pixel(tileX, tileY), panelFill, 10); }, 30000)) << "no tile";
  BoardPicture board;
  ASSERT_TRUE(WaitFor([&] { return board.Grab(editor, W - 150); }, 30000)) << "no board";

  // An empty movie takes every add at 0: first a drag onto row 1.
  std::vector<SavedItem> none;
  hand.Move(tileX, tileY);
  editor.Xdotool({"mousedown", "1"});
  for (int step = 0; step <= 10; ++step)
    hand.Move(tileX + 4 + (BoardPicture::kOrigin + 4 - tileX - 4) * step / 10,
              tileY + 4 + (board.RowTop(none, 1) + 16 - tileY - 4) * step / 10);
  editor.Xdotool({"mouseup", "1"});
  ASSERT_TRUE(WaitFor([&] { return Saved(editor).size() == 1; }, 20000)) << "the drag made no item";
  const std::vector<SavedItem> first = Saved(editor);
  // On the row it was dropped on, at the time under the drop (an empty
  // movie takes it at 0).
  EXPECT_EQ(1, first[0].track);
  EXPECT_EQ(0, first[0].start);
  EXPECT_EQ(clip, first[0].file);
  const int64_t length = first[0].end;
  ASSERT_GT(length, 3000);

  // A click on row 3's empty space at the time origin makes it the active
  // row with the play head at 0; 25 frames of 40 ms with the arrow key take
  // the play head to 1000 ms.
  hand.Click(BoardPicture::kOrigin - 1, board.RowTop(first, 3) + 16);
  editor.Xdotool({"key", "--delay", "30", "--repeat", "25", "Right"});
  usleep(300000);

  // The item menu's "添加到时间轴" (the fourth entry of a local tile's
  // menu): the clip on row 3 at 1000 ms; a second time, row 3 holds an item
  // at the play head, so the video goes to the row above. (A double click
  // takes the same path; the list tells it by the time between the presses
  // as the program handles them, which a sanitized, software-drawn program
  // under load stretches past the limit, so it is not driven here.)
  std::vector<SavedItem> want = first;
  SavedItem added = first[0];
  added.start = 1000;
  added.end = 1000 + length;
  for (int32_t row : {3, 2}) {
    hand.Click(tileX, tileY, "3");
    // The pointer moves on at once, onto the entry, and presses it.
    hand.Click(tileX + 40, tileY + 6 + 84 + 14);
    added.track = row;
    want.push_back(added);
    std::sort(want.begin(), want.end());
    EXPECT_TRUE(WaitFor([&] { return Saved(editor) == want; }, 20000))
        << "saved " << Describe(Saved(editor)) << " want " << Describe(want);
  }

  // The rows draw the same items.
  hand.Move(W / 2, 12);
  EXPECT_TRUE(WaitFor([&] { return board.Grab(editor, W - 150) && board.Compare(want, 4).empty(); }, 15000))
      << board.Compare(want, 4);
  if (const char* shot = getenv("VELMO_MEDIA_SHOT")) editor.SavePpm(shot);
}

// The computer panel: chosen from the category column, it lists the folder
// it showed last (kept in its list file) with the clip's thumbnail made by
// the scan worker; the tile menu's "添加到素材库" puts the clip into the
// draft's own media, which the local panel then shows as a tile.
TEST(MediaWindow, TheFolderPanelListsAFolderAndImportsIntoTheLocalPanel) {
  if (!getenv("DISPLAY")) GTEST_SKIP() << "needs a display";
  if (RunProgram({"sh", "-c", "command -v xdotool"}) != 0) GTEST_SKIP() << "needs xdotool";
  EditorProcess editor;
  const std::string clips = editor.Home() + "clips/";
  ASSERT_EQ(0, RunProgram({"mkdir", "-p", clips, editor.Home() + ".local/share/velmo/local/folder"}));
  const std::string clip = clips + "clip.mp4";
  ASSERT_EQ(0, RunProgram({"cp", VideoClip(6, 320, 180), clip}));
  ASSERT_TRUE(WriteFileText(editor.Home() + ".local/share/velmo/local/folder/qorMediaLocalFolder.json",
                            "{\"product\":\"qorEditor\",\"version\":\"v1.1\",\"user\":\"qortest\",\"mediaType\":"
                            "\"localFolder\",\"lastFolder\":\"" +
                                clips + "\"}"));
  ASSERT_TRUE(editor.Start()) << "no editor window";
  const Hand hand(editor);
  const uint32_t panelFill = 0x1B1B1C;
  ASSERT_TRUE(WaitFor([&] { return NearRgb(editor.Pixel(120, 200), panelFill, 4); }, 30000));
  // The category rows: "素 材", "预 设", "电 脑", ... 32 px apart from 16;
  // a row is pressed in its upper half, where its label stands.
  const int rowX = 30, firstRowY = 36 + 81 + 16 + 8;
  const int tileX = 72 + (120 - 100) / 2 + 50, tileY = 36 + 81 + 32 + 6 + 20;
  // The folder bar's fill shows once the computer panel is in front: near
  // the pane's right edge, where the local panel's kind bar has ended.
  const int paneRight = (int)(editor.Width() * 0.3333) - 4;
  hand.Click(rowX, firstRowY + 2 * 32);
  ASSERT_TRUE(WaitFor(
      [&] {
        if (NearRgb(editor.Pixel(paneRight - 30, 36 + 81 + 16), 0x29292D, 6)) return true;
        hand.Click(rowX, firstRowY + 2 * 32);
        return false;
      },
      30000))
      << "the computer panel did not come to the front";
  // The clip's tile gets the worker's thumbnail (testsrc's colours, not the
  // grey cover).
  ASSERT_TRUE(WaitFor(
      [&] {
        const uint32_t p = editor.Pixel(tileX, tileY - 10);
        return !NearRgb(p, panelFill, 10) && !NearRgb(p, 0x888888, 10);
      },
      60000))
      << "no thumbnail on the clip's tile"
      << (getenv("VELMO_FOLDER_SHOT") && editor.SavePpm(getenv("VELMO_FOLDER_SHOT")) ? " (picture saved)" : "");
  if (const char* shot = getenv("VELMO_FOLDER_SHOT")) editor.SavePpm(shot);
  // Its menu: play, delete, add to the material library, add to timeline.
  hand.Click(tileX, tileY, "3");
  hand.Click(tileX + 40, tileY + 6 + 56 + 14);
  std::string list;
  ASSERT_TRUE(WaitFor([&] { return !(list = ListHolding(editor, "qorMediaLocalVideo.json", clip)).empty(); }, 20000))
      << "the clip never reached the draft's list";
  // Back on "素 材" (the folder bar gone) the local panel shows the clip's
  // tile.
  hand.Click(rowX, firstRowY);
  ASSERT_TRUE(WaitFor(
      [&] {
        if (NearRgb(editor.Pixel(paneRight - 30, 36 + 81 + 16), panelFill, 6)) return true;
        hand.Click(rowX, firstRowY);
        return false;
      },
      30000))
      << "the local panel did not come to the front";
  EXPECT_TRUE(WaitFor([&] { return !NearRgb(editor.Pixel(tileX, tileY), panelFill, 10); }, 30000))
      << "no tile in the local panel";
  if (const char* shot = getenv("VELMO_LOCAL_SHOT")) editor.SavePpm(shot);
}

// The batch panel: chosen from the category column ("批 量"), filled through
// the bar's add button and the file dialog, and started with the bar's
// list-sort button; the export dialog runs through the list and leaves a
// "<source>_qorb.mp4" beside each clip, as long as the clip. (The start
// needs a movie on the board: a clip goes there first through the local
// panel's tile menu. The board's clip is the shorter one: the longer entry
// runs past its end.)
TEST(MediaWindow, TheBatchPanelExportsEachListedClipBesideItsSource) {
  if (!getenv("DISPLAY")) GTEST_SKIP() << "needs a display";
  if (RunProgram({"sh", "-c", "command -v zenity && command -v xdotool && command -v ffprobe"}) != 0)
    GTEST_SKIP() << "needs zenity, xdotool and ffprobe";
  TempDir media;
  const std::string first = media.path() + "first.mp4", second = media.path() + "second.mp4";
  ASSERT_EQ(0, RunProgram({"cp", VideoClip(2, 320, 180), first}));
  ASSERT_EQ(0, RunProgram({"cp", VideoClip(3, 320, 180), second}));

  EditorProcess editor;
  ASSERT_TRUE(editor.Start()) << "no editor window";
  const int W = editor.Width();
  const Hand hand(editor);
  const char* shots = getenv("VELMO_BATCH_SHOT");
  auto shot = [&](const std::string& name) {
    if (shots) editor.SavePpm(shots + name + ".ppm");
  };
  // The bar's list buttons stand 144 (add) and 36 (sort) px from the pane's
  // right edge, 55 px down; their icons are light on the bar's dark fill.
  const int paneRight = (int)(W * 0.3333) - 4;
  const int addX = paneRight - 144 + 14, sortX = paneRight - 36 + 14, barY = 36 + 55 + 11;
  auto iconAt = [&](int cx, int cy) {
    std::vector<uint32_t> px;
    if (!editor.Grab(&px)) return false;
    int light = 0;
    for (int y = cy - 9; y <= cy + 9; ++y)
      for (int x = cx - 9; x <= cx + 9; ++x) {
        const uint32_t p = px[(size_t)y * W + x];
        light += ((p >> 16) & 0xFF) > 0x90 && ((p >> 8) & 0xFF) > 0x90 && (p & 0xFF) > 0x90;
      }
    return light >= 8;
  };
  const int rowX = 30, firstRowY = 36 + 81 + 16 + 8;
  const int tileX = 72 + (120 - 100) / 2 + 50, tileY = 36 + 81 + 32 + 6 + 20;
  const uint32_t panelFill = 0x1B1B1C;
  ASSERT_TRUE(WaitFor([&] { return NearRgb(editor.Pixel(120, 200), panelFill, 4); }, 30000));

  // A clip on the board: imported into the local panel, then the tile
  // menu's "添加到时间轴".
  // The add button opens the file dialog; pressed again only while no
  // dialog has come up.
  auto dialogUp = [&] {
    std::string out;
    RunProgram({"xdotool", "search", "--onlyvisible", "--name", "^Open File$"}, &out);
    return out.find_first_of("0123456789") != std::string::npos;
  };
  auto openAddDialog = [&] {
    // The last dialog has gone first: its window may stay a moment after
    // its answer arrived.
    if (!WaitFor([&] { return !dialogUp(); }, 30000)) return false;
    return WaitFor(
        [&] {
          if (dialogUp()) return true;
          hand.Click(addX, barY);
          return WaitFor(dialogUp, 10000);
        },
        60000);
  };
  ASSERT_TRUE(openAddDialog()) << "no file dialog";
  ASSERT_TRUE(
      editor.ChooseInFileDialog(first, [&] { return !ListHolding(editor, "qorMediaLocalVideo.json", first).empty(); }));
  ASSERT_TRUE(WaitFor([&] { return !NearRgb(editor.Pixel(tileX, tileY), panelFill, 10); }, 30000)) << "no tile";
  auto boardItems = [&] {
    std::vector<SavedItem> items;
    const std::string project = DraftProject(editor);
    if (!project.empty()) ReadSavedItems(project, &items);
    return items.size();
  };
  ASSERT_TRUE(WaitFor(
      [&] {
        if (boardItems() > 0) return true;
        hand.Click(tileX, tileY, "3");
        hand.Click(tileX + 40, tileY + 6 + 84 + 14);
        return WaitFor([&] { return boardItems() > 0; }, 10000);
      },
      60000))
      << "the clip never reached the board";

  // The batch panel: the local tile goes, and the bar above it still shows
  // its list buttons.
  hand.Click(rowX, firstRowY + 6 * 32);
  ASSERT_TRUE(WaitFor(
      [&] {
        if (NearRgb(editor.Pixel(tileX, tileY), panelFill, 6)) return true;
        hand.Click(rowX, firstRowY + 6 * 32);
        return false;
      },
      30000))
      << "the batch panel did not come to the front";
  hand.Move(W / 2, 12);
  EXPECT_TRUE(WaitFor([&] { return iconAt(sortX, barY) && iconAt(addX, barY); }, 15000))
      << "the bar over the batch panel shows no buttons";
  shot("batch-empty");

  // Two clips through the add button; each new entry is a row on top, its
  // picture at the row's left.
  const int pictureX = 72 + 8 + 40;
  for (const std::string& clip : {first, second}) {
    const int rows = clip == first ? 1 : 2;
    // Read only with the dialog gone: an open dialog over the panel shows
    // in the editor's picture too, and a dialog just gone can leave its
    // picture there until the editor paints over it; so the entry counts
    // once its picture is still there a second later.
    auto listedNow = [&] {
      return !dialogUp() && !NearRgb(editor.Pixel(pictureX, 36 + 81 + 62 * (rows - 1) + 30), panelFill, 10);
    };
    auto listed = [&] {
      if (!listedNow()) return false;
      usleep(1000000);
      return listedNow();
    };
    // The dialog is opened again only when the entry did not arrive (a
    // dialog still setting itself up can drop the typed path).
    ASSERT_TRUE(WaitFor(
        [&] {
          if (listed()) return true;
          if (!openAddDialog()) return false;
          editor.ChooseInFileDialog(clip, listed);
          return listed();
        },
        180000))
        << clip << " never reached the batch list"
        << (shots && editor.SavePpm(std::string(shots) + "batch-unlisted.ppm") ? " (picture saved)" : "");
  }
  // (The bar's icons are not checked again here: after the file dialog
  // closes over the bar they are sometimes left undrawn until something
  // redraws them; the start below still works, it is checked by its effect.)
  shot("batch-listed");

  // The start; pressed again only while no export has begun (a second
  // start is refused while the export dialog is open anyway).
  const std::string outFirst = media.path() + "first_qorb.mp4", outSecond = media.path() + "second_qorb.mp4";
  auto begun = [&] { return FileExists(outFirst.c_str()) || FileExists(outSecond.c_str()); };
  ASSERT_TRUE(WaitFor(
      [&] {
        if (begun()) return true;
        hand.Click(sortX, barY);
        return WaitFor(begun, 20000);
      },
      120000))
      << "the batch export never began";
  shot("batch-export");
  auto seconds = [&](const std::string& file) {
    std::string out;
    if (RunProgram({"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", file}, &out) != 0)
      return -1.0;
    return std::atof(out.c_str());
  };
  struct {
    const std::string& file;
    double length;
  } const wants[] = {{outFirst, 2.0}, {outSecond, 3.0}};
  // (Each look runs ffprobe: the wait ends well before the test runner's
  // limit even on a loaded machine.)
  for (const auto& w : wants)
    EXPECT_TRUE(WaitFor([&] { return std::fabs(seconds(w.file) - w.length) <= 0.1; }, 60000))
        << w.file << " lasts " << seconds(w.file) << " s";
  shot("batch-done");
}

// The transition tab with the material server set: the tab lists the
// server's category with its tile (the cover fetched from the material's
// cover address once the server has no thumbnail of its id), the download
// mark fetches and unpacks the package, and the tile dragged onto the cut
// between two clips of a row adds a transition there.
TEST(MediaWindow, TheTransitionTabListsTheServerAndItsTileJoinsTwoClips) {
  if (!getenv("DISPLAY")) GTEST_SKIP() << "needs a display";
  if (RunProgram({"sh", "-c", "command -v zenity && command -v xdotool && command -v python3"}) != 0)
    GTEST_SKIP() << "needs zenity, xdotool and python3";
  TempDir work;
  const std::string clip = work.path() + "clip.mp4";
  ASSERT_EQ(0, RunProgram({"cp", VideoClip(4, 320, 180), clip}));
  Material m{"switch", "[{\"name\":\"Basic\",\"id\":\"1\"}]", "Wipe", "w1", "wipe.zip", 1000};
  m.zip = MakeZip(work.path() + "wipe.zip", "z.writestr('config.json','{\"title\":\"wipe\",\"isOverlap\":0}')");
  ASSERT_FALSE(m.zip.empty());
  // A pure red cover, so the tile's picture tells it from the stand-in.
  const std::string coverPath = work.path() + "c.png";
  ASSERT_EQ(0, RunProgram({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                           "color=c=0xff0000:s=100x64", "-frames:v", "1", coverPath}));
  m.cover = ReadFileText(coverPath);
  MaterialServer server(m);
  const int port = server.port();
  auto asked = [&](const std::string& path) { return server.Asked(path); };

  EditorProcess editor;
  const std::string data = editor.Home() + ".local/share/velmo/";
  ASSERT_TRUE(StartWithMaterialServer(editor, port)) << "no editor window";
  const int W = editor.Width();
  const Hand hand(editor);
  const int paneRight = (int)(W * 0.3333) - 4;
  const uint32_t panelFill = 0x1B1B1C;
  ASSERT_TRUE(WaitFor([&] { return NearRgb(editor.Pixel(120, 200), panelFill, 4); }, 30000));

  // Two copies of a clip side by side on row 1.
  hand.Click(paneRight - 144 + 14, 36 + 55 + 11);
  ASSERT_TRUE(
      editor.ChooseInFileDialog(clip, [&] { return !ListHolding(editor, "qorMediaLocalVideo.json", clip).empty(); }));
  const int tileX = 72 + (120 - 100) / 2 + 50, tileY = 36 + 81 + 32 + 6 + 20;
  ASSERT_TRUE(WaitFor([&] { return !NearRgb(editor.Pixel(tileX, tileY), panelFill, 10); }, 30000)) << "no tile";
  BoardPicture board;
  ASSERT_TRUE(WaitFor([&] { return board.Grab(editor, W - 150); }, 30000)) << "no board";
  std::vector<SavedItem> none;
  hand.Drag(tileX, tileY, BoardPicture::kOrigin + 4, board.RowTop(none, 1) + 16);
  ASSERT_TRUE(WaitFor([&] { return Saved(editor).size() == 1; }, 20000)) << "the first drag made no item";
  const std::vector<SavedItem> one = Saved(editor);
  const int64_t length = one[0].end;
  hand.Move(W / 2, 12);
  ASSERT_TRUE(WaitFor([&] { return board.Grab(editor, W - 150) && board.MsPerPixel(one, 4) > 0; }, 15000));
  // Dropped a little right of the first clip's end, it snaps onto it. The
  // second clip runs past the rows' visible end, so the cut's place is taken
  // with the scale the first clip shows.
  const int cutX = board.XOf(one, 4, length);
  hand.Drag(tileX, tileY, cutX + 6, board.RowTop(one, 1) + 16);
  ASSERT_TRUE(WaitFor([&] { return Saved(editor).size() == 2; }, 20000)) << "the second drag made no item";
  const std::vector<SavedItem> two = Saved(editor);
  ASSERT_EQ(1, two[1].track);
  ASSERT_EQ(length, two[1].start) << Describe(two);

  // The transition tab: eighth of the nine tabs over the pane.
  const int tabX = paneRight * 15 / 18, tabY = 36 + 21;
  ASSERT_TRUE(WaitFor([&] { return asked("/switch/index.json"); }, 30000)) << "the index was never asked for";
  ASSERT_TRUE(WaitFor(
      [&] {
        if (asked("/switch/type_1.json")) return true;
        hand.Click(tabX, tabY);
        return WaitFor([&] { return asked("/switch/type_1.json"); }, 3000);
      },
      60000))
      << "the category's page was never asked for";
  // The tab bar still shows its tabs' titles over the new panel.
  EXPECT_TRUE(WaitFor(
      [&] {
        std::vector<uint32_t> px;
        if (!editor.Grab(&px)) return false;
        int marks = 0;
        for (int y = tabY - 8; y <= tabY + 8; ++y)
          for (int x = 4; x < paneRight; ++x) marks += !NearRgb(px[(size_t)y * W + x], 0x29292D, 24);
        return marks > 200;
      },
      15000))
      << "the tab bar lost its tabs";
  const int boxX = kBoxX, boxY = kBoxY;
  // The red cover shows once fetched (the server has no thumbnail of w1).
  ASSERT_TRUE(WaitFor([&] { return NearRgb(editor.Pixel(boxX + 30, boxY + 20), 0xFF0000, 40); }, 30000))
      << "no cover on the tile";
  EXPECT_TRUE(asked("/switch/thumb/w1.jpg"));
  CMd5Hash md5;
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/switch/wipe.zip";
  const std::string folder = data + "switch/" + md5.Digest(url.c_str());
  ASSERT_TRUE(DownloadFirstTile(
      editor, hand, [&] { return asked("/switch/wipe.zip"); },
      [&] { return FileExists((folder + "/config.json").c_str()); }))
      << "the package was not unpacked";

  // The tile onto the cut between the two clips: a transition joins them.
  hand.Drag(boxX + 50, boxY + 30, cutX, board.RowTop(two, 1) + 16);
  EXPECT_TRUE(WaitFor(
      [&] {
        for (const SavedItem& i : Saved(editor))
          if (i.type == 7 && i.track == 1 && i.file.find(md5.Digest(url.c_str())) != std::string::npos &&
              i.start < length && i.end > length)
            return true;
        return false;
      },
      20000))
      << "no transition in the saved project: " << Describe(Saved(editor)) << " "
      << (Saved(editor).size() > 1 ? Saved(editor)[1].file : "");
  if (const char* shot = getenv("VELMO_MEDIA_SHOT")) editor.SavePpm(shot);
}

namespace {

// How many pixels of a window area lie near a colour.
int CountNear(EditorProcess& editor, int x0, int y0, int x1, int y1, uint32_t colour) {
  std::vector<uint32_t> px;
  if (!editor.Grab(&px)) return 0;
  const int W = editor.Width(), H = editor.Height();
  int n = 0;
  for (int y = std::max(0, y0); y < std::min(H, y1); y += 2)
    for (int x = std::max(0, x0); x < std::min(W, x1); x += 2) n += NearRgb(px[(size_t)y * W + x], colour, 40);
  return n;
}

}  // namespace

// The preview of a server effect plays on the engine: an effect package
// whose track shows a picture sequence (red, then blue) is downloaded
// through its tile's mark; a press on the mark then opens the preview
// panel, whose picture comes from the monitor canvas: the effect's red
// picture, then its blue one as the engine plays the effect on, while the
// tab bar above the pane keeps its icons. The panel's close button ends the
// preview and the monitor shows again what it showed before.
TEST(MediaWindow, AnEffectTilesPreviewPlaysTheEffectOnTheEngineAndLeavesTheMonitorAsItWas) {
  if (!getenv("DISPLAY")) GTEST_SKIP() << "needs a display";
  if (RunProgram({"sh", "-c", "command -v xdotool && command -v python3"}) != 0)
    GTEST_SKIP() << "needs xdotool and python3";
  TempDir work;
  for (const char* c : {"red", "blue"})
    ASSERT_EQ(0, RunProgram({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                             std::string("color=c=") + c + ":s=160x90", "-frames:v", "1", work.path() + c + ".png"}));
  const std::string zipPath = work.path() + "flash.zip";
  // The track's window spans 4 s of the item: the pictures follow its
  // progress (red for the first half, blue for the second). A track without
  // "durMS" or "eMS" would be active at its first instant only.
  const std::string config =
      "{\"type\":\"effect_tracks\",\"tracks\":[{\"src\":\"pics\",\"durMS\":4000,\"layers\":{\"copy\":{}}}]}";
  Material m{"effect", "[{\"name\":\"Flash\",\"id\":\"1\"}]", "Flash", "f1", "flash.zip", 4000};
  m.zip = MakeZip(zipPath,
                  "z.writestr('config.json',sys.argv[4]); z.write(sys.argv[2],'pics/0.png'); "
                  "z.write(sys.argv[3],'pics/1.png')",
                  {work.path() + "red.png", work.path() + "blue.png", config});
  ASSERT_FALSE(m.zip.empty());
  MaterialServer server(m);
  const int port = server.port();
  auto asked = [&](const std::string& path) { return server.Asked(path); };

  EditorProcess editor;
  const std::string data = editor.Home() + ".local/share/velmo/";
  ASSERT_TRUE(StartWithMaterialServer(editor, port)) << "no editor window";
  const int W = editor.Width(), H = editor.Height();
  const Hand hand(editor);
  auto shot = [&](const std::string& name) {
    if (const char* dir = getenv("VELMO_MEDIA_SHOT_DIR")) editor.SavePpm(std::string(dir) + "/" + name + ".ppm");
  };
  const int paneRight = (int)(W * 0.3333) - 4;
  const int tabX = paneRight * 11 / 18, tabY = 36 + 21;
  ASSERT_TRUE(WaitFor([&] { return asked("/effect/index.json"); }, 30000)) << "the index was never asked for";
  ASSERT_TRUE(WaitFor(
      [&] {
        if (asked("/effect/type_1.json")) return true;
        hand.Click(tabX, tabY);
        return WaitFor([&] { return asked("/effect/type_1.json"); }, 3000);
      },
      60000))
      << "the category's page was never asked for";
  const int boxX = kBoxX, boxY = kBoxY;
  ASSERT_TRUE(WaitFor([&] { return NearRgb(editor.Pixel(boxX + 50, boxY + 20), 0x888888, 12); }, 30000)) << "no tile";
  CMd5Hash md5;
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/effect/flash.zip";
  const std::string unpacked = data + "effect/" + md5.Digest(url.c_str()) + "/pics/1.png";
  ASSERT_TRUE(DownloadFirstTile(
      editor, hand, [&] { return asked("/effect/flash.zip"); }, [&] { return FileExists(unpacked.c_str()); }))
      << "the package was not unpacked";

  // Every fourth pixel of a window area.
  auto sample = [&](int x0, int y0, int x1, int y1) {
    std::vector<uint32_t> px, out;
    if (!editor.Grab(&px)) return out;
    for (int y = y0; y < y1; y += 4)
      for (int x = x0; x < x1; x += 4) out.push_back(px[(size_t)y * W + x] & 0xffffff);
    return out;
  };
  auto differing = [&](const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
    if (a.size() != b.size()) return -1;
    int n = 0;
    for (size_t i = 0; i < a.size(); ++i) n += !NearRgb(a[i], b[i], 8);
    return n;
  };
  // The monitor (the window right of the media pane, above the board)
  // before the preview.
  auto monitor = [&] { return sample(paneRight + 20, 60, W - 20, H / 2 - 60); };
  std::vector<uint32_t> before = monitor();
  ASSERT_FALSE(before.empty());
  // The tab bar above the media pane, with its icons and labels (light or
  // blue pixels on the dark bar).
  auto tabBar = [&] { return sample(4, 38, paneRight - 4, 90); };
  auto inked = [](const std::vector<uint32_t>& px) {
    int n = 0;
    for (uint32_t p : px) n += (p & 0xff) > 0x80 || ((p >> 8) & 0xff) > 0x80;
    return n;
  };
  std::vector<uint32_t> tabsBefore;
  ASSERT_TRUE(WaitFor([&] { return inked(tabsBefore = tabBar()) > 40; }, 10000)) << "the tab bar shows no icons";

  // The mark of the downloaded tile opens the preview, under the tile.
  int left = 0, top = 0, width = 0;
  ASSERT_TRUE(WaitFor(
      [&] {
        if (FindPreviewPanel(editor, boxY, &left, &top, &width)) return true;
        hand.Click(kMarkX, kMarkY);
        return WaitFor([&] { return FindPreviewPanel(editor, boxY, &left, &top, &width); }, 5000);
      },
      60000))
      << "no preview panel";
  // The picture area: the content rectangle above the range labels.
  const int px0 = left + 10, px1 = left + width - 10, py0 = top + 10, py1 = top + 260;
  const int area = ((px1 - px0) / 2) * ((py1 - py0) / 2);
  // The effect's first picture fills it, and the second follows as the
  // engine plays the effect on.
  EXPECT_TRUE(WaitFor([&] { return CountNear(editor, px0, py0, px1, py1, 0xFF0000) > area / 2; }, 30000))
      << "the preview never showed the effect's picture";
  shot("effect-preview");
  EXPECT_TRUE(WaitFor([&] { return CountNear(editor, px0, py0, px1, py1, 0x0000FF) > area / 2; }, 30000))
      << "the preview never showed the effect's second picture";
  shot("effect-preview-2");
  // The tab bar keeps its icons and labels while the panel is open.
  std::vector<uint32_t> tabs;
  EXPECT_TRUE(WaitFor([&] { return differing(tabsBefore, tabs = tabBar()) == 0; }, 5000))
      << differing(tabsBefore, tabs) << " tab bar pixels differ while the preview is open";

  // The close button ("退出预览"): the panel goes, the monitor shows what
  // it showed before.
  const int closeX = left + (int)(width * 0.86), closeY = top + 350 - 26 + 10;
  int l2 = 0, t2 = 0, w2 = 0;
  ASSERT_TRUE(WaitFor(
      [&] {
        if (!FindPreviewPanel(editor, boxY, &l2, &t2, &w2)) return true;
        hand.Click(closeX, closeY);
        return WaitFor([&] { return !FindPreviewPanel(editor, boxY, &l2, &t2, &w2); }, 5000);
      },
      30000))
      << "the panel stayed open";
  std::vector<uint32_t> after;
  EXPECT_TRUE(WaitFor([&] { return differing(before, after = monitor()) == 0; }, 20000))
      << differing(before, after) << " monitor pixels differ from before the preview";
  EXPECT_EQ(0, CountNear(editor, 0, 0, W, H, 0xFF0000) + CountNear(editor, 0, 0, W, H, 0x0000FF))
      << "the effect's picture stayed on the window";
  shot("effect-closed");
}

// A transition dropped on a row with three selected clips joins every two
// neighbouring selected clips: a clip on row 1 split three times gives four
// clips side by side; the first three selected (the second and third with
// Ctrl held) and the transition tile dropped on the row, the saved project
// holds a transition over each of the first two cuts and none over the
// third, whose clip was not selected.
TEST(MediaWindow, ATransitionDroppedOnThreeSelectedClipsJoinsEachNeighbouringPair) {
  if (!getenv("DISPLAY")) GTEST_SKIP() << "needs a display";
  if (RunProgram({"sh", "-c", "command -v zenity && command -v xdotool && command -v python3"}) != 0)
    GTEST_SKIP() << "needs zenity, xdotool and python3";
  TempDir work;
  const std::string clip = work.path() + "clip.mp4";
  ASSERT_EQ(0, RunProgram({"cp", VideoClip(8, 320, 180), clip}));
  Material m{"switch", "[{\"name\":\"Basic\",\"id\":\"1\"}]", "Wipe", "w1", "wipe.zip", 1000};
  m.zip = MakeZip(work.path() + "wipe.zip",
                  "z.writestr('config.json','{\"title\":\"wipe\",\"isOverlap\":0,\"type\":\"switch_tracks\","
                  "\"tracks\":[{\"eMS\":1000,\"layers\":{\"copy\":{}}}]}')");
  ASSERT_FALSE(m.zip.empty());
  MaterialServer server(m);
  const int port = server.port();
  auto asked = [&](const std::string& path) { return server.Asked(path); };

  EditorProcess editor;
  const std::string data = editor.Home() + ".local/share/velmo/";
  ASSERT_TRUE(StartWithMaterialServer(editor, port)) << "no editor window";
  const int W = editor.Width();
  const Hand hand(editor);
  auto shot = [&](const std::string& name) {
    if (const char* dir = getenv("VELMO_MEDIA_SHOT_DIR")) editor.SavePpm(std::string(dir) + "/" + name + ".ppm");
  };
  const int paneRight = (int)(W * 0.3333) - 4;
  const uint32_t panelFill = 0x1B1B1C;
  ASSERT_TRUE(WaitFor([&] { return NearRgb(editor.Pixel(120, 200), panelFill, 4); }, 30000));

  // The clip on row 1.
  hand.Click(paneRight - 144 + 14, 36 + 55 + 11);
  ASSERT_TRUE(
      editor.ChooseInFileDialog(clip, [&] { return !ListHolding(editor, "qorMediaLocalVideo.json", clip).empty(); }));
  const int tileX = 72 + (120 - 100) / 2 + 50, tileY = 36 + 81 + 32 + 6 + 20;
  ASSERT_TRUE(WaitFor([&] { return !NearRgb(editor.Pixel(tileX, tileY), panelFill, 10); }, 30000)) << "no tile";
  BoardPicture board;
  ASSERT_TRUE(WaitFor([&] { return board.Grab(editor, W - 150); }, 30000)) << "no board";
  std::vector<SavedItem> none;
  hand.Drag(tileX, tileY, BoardPicture::kOrigin + 4, board.RowTop(none, 1) + 16);
  ASSERT_TRUE(WaitFor([&] { return Saved(editor).size() == 1; }, 20000)) << "the drag made no item";
  const std::vector<SavedItem> one = Saved(editor);
  const int64_t length = one[0].end;
  hand.Move(W / 2, 12);
  ASSERT_TRUE(WaitFor([&] { return board.Grab(editor, W - 150) && board.MsPerPixel(one, 4) > 0; }, 15000));
  // The scale the single clip shows; splits keep it.
  const double msPerPx = board.MsPerPixel(one, 4);
  auto xOf = [&](int64_t ms) { return BoardPicture::kOrigin + (int)(ms / msPerPx + 0.5); };
  const int itemY = board.RowTop(one, 1) + 36;
  const int rulerY = board.rulerTop + 10, splitX = 212 + 14, splitY = board.rulerTop - 36 + 4 + 14;

  // Three splits, each of the last part: the part pressed, the play head
  // put on the ruler, the tool bar's split button.
  const int64_t cuts[] = {length / 4, length / 2, length * 3 / 4};
  for (size_t n = 0; n < 3; ++n) {
    std::vector<SavedItem> parts;
    ASSERT_TRUE(WaitFor(
        [&] {
          if ((parts = Saved(editor)).size() == n + 2) return true;
          hand.Click(xOf(cuts[n] + length / 16), itemY);
          hand.Click(xOf(cuts[n]), rulerY);
          hand.Move(W / 2, 12);
          hand.Click(splitX, splitY);
          return WaitFor([&] { return (parts = Saved(editor)).size() == n + 2; }, 10000);
        },
        60000))
        << "split " << n << ": " << Describe(parts);
  }
  const std::vector<SavedItem> four = Saved(editor);
  ASSERT_EQ(4u, four.size()) << Describe(four);
  for (size_t i = 1; i < 4; ++i) ASSERT_EQ(four[i - 1].end, four[i].start) << Describe(four);
  shot("four-clips");

  // The transition tab: its tile's package downloaded through the mark.
  const int tabX = paneRight * 15 / 18, tabY = 36 + 21;
  ASSERT_TRUE(WaitFor([&] { return asked("/switch/index.json"); }, 30000)) << "the index was never asked for";
  ASSERT_TRUE(WaitFor(
      [&] {
        if (asked("/switch/type_1.json")) return true;
        hand.Click(tabX, tabY);
        return WaitFor([&] { return asked("/switch/type_1.json"); }, 3000);
      },
      60000))
      << "the category's page was never asked for";
  const int boxX = kBoxX, boxY = kBoxY;
  ASSERT_TRUE(WaitFor([&] { return NearRgb(editor.Pixel(boxX + 50, boxY + 20), 0x888888, 12); }, 30000)) << "no tile";
  CMd5Hash md5;
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/switch/wipe.zip";
  const std::string folder = data + "switch/" + md5.Digest(url.c_str());
  ASSERT_TRUE(DownloadFirstTile(
      editor, hand, [&] { return asked("/switch/wipe.zip"); },
      [&] { return FileExists((folder + "/config.json").c_str()); }))
      << "the package was not unpacked";

  // The first three clips selected, the tile dropped on the row over the
  // second clip.
  auto middle = [&](const SavedItem& i) { return xOf((i.start + i.end) / 2); };
  hand.Click(middle(four[0]), itemY);
  for (size_t i = 1; i < 3; ++i) {
    hand.Move(middle(four[i]), itemY);
    editor.Xdotool({"keydown", "ctrl"});
    editor.Xdotool({"click", "1"});
    editor.Xdotool({"keyup", "ctrl"});
    usleep(200000);
  }
  shot("three-selected");
  auto transitions = [&] {
    std::vector<SavedItem> out;
    for (const SavedItem& i : Saved(editor))
      if (i.type == 7) out.push_back(i);
    return out;
  };
  hand.Drag(boxX + 50, boxY + 30, middle(four[1]), itemY);
  std::vector<SavedItem> joins;
  ASSERT_TRUE(WaitFor([&] { return (joins = transitions()).size() >= 2; }, 20000))
      << "no transitions in the saved project: " << Describe(Saved(editor));
  shot("joined");
  ASSERT_EQ(2u, joins.size()) << Describe(Saved(editor));
  // Each lies over one cut between selected clips, on their row; the cut
  // before the unselected clip stays open.
  std::vector<SavedItem> clips;
  for (const SavedItem& i : Saved(editor))
    if (i.type != 7) clips.push_back(i);
  ASSERT_EQ(4u, clips.size()) << Describe(Saved(editor));
  for (size_t k = 0; k < 2; ++k) {
    SCOPED_TRACE(Describe(Saved(editor)));
    const int64_t cut = clips[k + 1].start;
    EXPECT_EQ(1, joins[k].track);
    EXPECT_NE(std::string::npos, joins[k].file.find(md5.Digest(url.c_str()))) << joins[k].file;
    EXPECT_LT(joins[k].start, cut);
    EXPECT_GT(joins[k].end, cut);
    EXPECT_FALSE(joins[k].start < clips[3].start && joins[k].end > clips[3].start);
  }
}
