// The media library's own-file panels on real files in a temporary folder:
// the exported-movie panel (order, rows, removal with hostile ids), the
// folder panel (extension rule, hidden names, roots, the scan worker,
// import into the local panel), the preset and media panels and the batch
// list.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

extern "C" {
#include <libavutil/frame.h>
}

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/OsLayer.h"
#include "core/RellJson.h"
#include "core/Result.h"
#include "medialib/MediaBatch.h"
#include "medialib/MediaDraft.h"
#include "medialib/MediaFolder.h"
#include "medialib/MediaItem.h"
#include "medialib/MediaLocal.h"
#include "medialib/MediaMovie.h"
#include "medialib/MediaPreset.h"
#include "medialib/MediaShell.h"
#include "support/Fixtures.h"
#include "view/BaseRes.h"
#include "view/ViewEditTxt.h"
#include "view/ViewMenu.h"
#include "view/ViewTreeUtil.h"

using namespace velmo_test;

namespace {

// Events may come from the scan worker: recorded under a lock.
class LockedMainView : public CViewMainLink {
 public:
  // Stores only the event code and returns 0 without acting on it. The mutex is needed because the
  // folder panel's scan worker can post while the test thread is drawing or reading codes.
  int32_t PostEvent(qorEventItem* e, bool) override {
    std::lock_guard<std::mutex> g(mu);
    codes.push_back(e->code);
    return 0;
  }
  // The remaining link callbacks do nothing and return 0, so a panel that reports selection or
  // parameters just carries on.
  int32_t OnSelectItem(void*, int64_t, int64_t) override { return 0; }
  int32_t OnItemParam(void*, int32_t, int64_t) override { return 0; }
  int32_t OnAppEvent(int32_t, int32_t, int64_t) override { return 0; }
  std::mutex mu;
  std::vector<int32_t> codes;
};

class PanelTest : public ::testing::Test {
 protected:
  // Order matters here. The main view is attached before the draft is opened, and OpenDraft must
  // return 0 or the test stops. The draft folder path keeps its trailing slash. snprintf cuts the
  // path to the fixed buffers instead of overrunning them. The 600x400 parent is built last, so it
  // sees the prepared instance.
  void SetUp() override {
    inst.reset(new CViewInst());
    inst->SetMainView(&mainView);
    ASSERT_EQ(0, inst->OpenDraft(nullptr, nullptr, 2));
    draft = env.tmp.path() + "draft/";
    DirCreatePath(draft.c_str());
    snprintf(inst->draftFolder, sizeof(inst->draftFolder), "%s", draft.c_str());
    snprintf(inst->draftName, sizeof(inst->draftName), "draft");
    parent.reset(MakeParent(inst.get(), 600, 400));
  }
  // The parent and the panels under it were created with inst.get(), so the parent is released
  // first and no panel outlives its instance.
  void TearDown() override {
    parent.reset();
    inst.reset();
  }
  template <class T>
  T* Make(int w = 400, int h = 300, const std::string& children = "") {
    // Builds a layout with one node "p" at 0,0. For example, Make<T>(400, 300) gives
    // {"p":{"viewLeft":"0","viewTop":"0","viewWidth":"400","viewHeight":"300"}}. The children text
    // is pasted raw inside "p", so it must start with a comma. The panel is not deleted here;
    // tests drop it through parent->RemoveChild.
    LayoutDoc doc("{\"p\":{\"viewLeft\":\"0\",\"viewTop\":\"0\",\"viewWidth\":\"" + std::to_string(w) +
                  "\",\"viewHeight\":\"" + std::to_string(h) + "\"" + children + "}}");
    T* p = new T(inst.get(), nullptr);
    p->Create(parent.get(), doc.Node("p"));
    return p;
  }
  // Joined without a separator, so dataFolder must already end in '/'.
  std::string Movies() { return std::string(inst->dataFolder) + "local/movie/"; }

  ViewEnv env;
  LockedMainView mainView;
  std::unique_ptr<CViewInst> inst;
  std::unique_ptr<CViewBase> parent;
  std::string draft;
};

// Walks the tiles from the head, in display order. An empty list gives an empty vector.
std::vector<std::string> Names(CViewMediaList* list) {
  std::vector<std::string> out;
  POSITION pos = list->Tiles().GetHeadPosition();
  while (pos) out.push_back(list->Tiles().GetNext(pos)->name);
  return out;
}

// Returns the first tile with that exact name, or nullptr if none matches.
CViewMediaItem* TileNamed(CViewMediaList* list, const std::string& name) {
  POSITION pos = list->Tiles().GetHeadPosition();
  while (pos) {
    CViewMediaItem* t = list->Tiles().GetNext(pos);
    if (t->name == name) return t;
  }
  return nullptr;
}

// Produces a leading comma plus "id":{body}, so records can be appended after the header fields.
// For example, MovieRecord("k", "\"name\":\"m\"") gives ,"k":{"name":"m"}. The id and body are
// inserted unescaped.
std::string MovieRecord(const std::string& id, const std::string& body) { return ",\"" + id + "\":{" + body + "}"; }

}  // namespace

// Only b.mp4, c.mp4 and a.gif exist on disk. The "gone" record points at z.mp4, which is never
// written, so it must not produce a tile.
TEST_F(PanelTest, MoviesShowNewestNameFirstAndSkipMissingFiles) {
  const std::string dir = env.tmp.path() + "out/";
  for (const char* n : {"b.mp4", "c.mp4", "a.gif"}) WriteFileAt(dir + n, "x");
  std::string index = "{\"product\":\"qorEditor\",\"version\":\"v1.1\",\"user\":\"qortest\"";
  index += MovieRecord("id1", "\"name\":\"b.mp4\",\"mediaFile\":\"" + dir + "b.mp4\",\"duration\":3723500");
  index += MovieRecord("id2", "\"name\":\"c.mp4\",\"mediaFile\":\"" + dir +
                                  "c.mp4\",\"modifyTime\":\"2024-01-02_03:04:05\",\"duration\":59999");
  // No name: the key shows.
  index += MovieRecord("a.gif", "\"mediaFile\":\"" + dir + "a.gif\"");
  index += MovieRecord("gone", "\"name\":\"z.mp4\",\"mediaFile\":\"" + dir + "z.mp4\"");
  index += "}";
  WriteFileAt(Movies() + "qorMediaLocalMovie.json", index);

  CViewMediaMovie* p = Make<CViewMediaMovie>(400, 300);
  // Before any list name is set, a null source is refused with kErrState instead of reading
  // nothing.
  EXPECT_EQ(qor::kErrState, p->SetListSource(nullptr, 24));  // no path yet
  ASSERT_EQ(0, p->SetListSource("qorMediaLocalMovie.json", 24));
  // The tiles are checked only after a draw has run.
  p->DrawTo(parent->GetBitmap(), nullptr);
  // Descending name order: "c.mp4" > "b.mp4" > "a.gif". The record without a name shows its key
  // "a.gif".
  EXPECT_EQ((std::vector<std::string>{"c.mp4", "b.mp4", "a.gif"}), Names(p));
  // modifyTime is copied exactly as written. A record without it leaves the field empty.
  EXPECT_EQ("2024-01-02_03:04:05", TileNamed(p, "c.mp4")->modifyTime);
  EXPECT_EQ("", TileNamed(p, "b.mp4")->modifyTime);
  EXPECT_EQ(1, TileNamed(p, "c.mp4")->GetItemType());

  // Rows: the panel's width - 64, 62 high, half a row below the last.
  EXPECT_EQ(336, p->Tiles().GetHead()->GetRect().right);
  EXPECT_EQ(62, p->Tiles().GetHead()->GetRect().bottom);
  EXPECT_EQ(3 * 62 + 31, p->GetContentHeight());
  // A y offset of 62 + 30 lies in the second row (62 to 124), and that row holds b.mp4 under the
  // order above.
  EXPECT_EQ(TileNamed(p, "b.mp4"), p->ItemAt(p->GetScreenLeft() + 10, p->GetScreenTop() + 62 + 30));

  struct {
    int64_t ms;
    const char* text;
  } const durations[] = {{3723500, "01:02:03-500"}, {59999, "00:00:59-999"}, {0, "00:00:00-000"}};
  for (const auto& d : durations) EXPECT_EQ(d.text, CViewMediaItemMovie::DurationText(d.ms));
  // The record of the missing file stays in the index.
  CRellJson idx;
  ASSERT_EQ(0, idx.Load((Movies() + "qorMediaLocalMovie.json").c_str()));
  EXPECT_NE(nullptr, idx.GetRoot()->FindNode("gone"));
}

TEST_F(PanelTest, MovieRemovalDeletesOnlyTheRecordsOwnFolder) {
  const std::string dir = env.tmp.path() + "out/";
  // Hostile ids from the index: none of them may delete anything.
  const char* ids[] = {"good", "", ".", "..", "a/b", "../x", "lnk"};
  std::string index = "{\"product\":\"qorEditor\",\"version\":\"v1.1\",\"user\":\"qortest\"";
  int n = 0;
  for (const char* id : ids) {
    const std::string file = dir + "m" + std::to_string(n++) + ".mp4";
    WriteFileAt(file, "movie");
    index +=
        MovieRecord(id, "\"name\":\"" + std::string("n") + std::to_string(n) + "\",\"mediaFile\":\"" + file + "\"");
  }
  index += MovieRecord("keep", "\"name\":\"keep\",\"mediaFile\":\"" + dir + "m0.mp4\"");
  index += "}";
  WriteFileAt(Movies() + "qorMediaLocalMovie.json", index);
  // Only good/ belongs to a record that will be removed. keep/ belongs to a surviving record. a/b/
  // is what "a/b" would reach, local/x is what "../x" aims at outside the movie folder, and
  // elsewhere is reachable only through the lnk symlink.
  WriteFileAt(Movies() + "good/part.bin", "own");
  WriteFileAt(Movies() + "keep/part.bin", "other");
  WriteFileAt(Movies() + "a/b/part.bin", "nested");
  WriteFileAt(env.tmp.path() + "local/x/part.bin", "outside");
  WriteFileAt(env.tmp.path() + "elsewhere/part.bin", "linked");
  ASSERT_EQ(0, symlink((env.tmp.path() + "elsewhere").c_str(), (Movies() + "lnk").c_str()));

  // Accepted: a single plain name that is not a symlink. Rejected: empty, "." and "..", any '/' or
  // '\\', and the link, even though lnk really exists inside the folder.
  EXPECT_TRUE(MediaSafeChild(Movies(), "good"));
  for (const char* bad : {"", ".", "..", "a/b", "../x", "lnk", "a\\b"})
    EXPECT_FALSE(MediaSafeChild(Movies(), bad)) << bad;

  CViewMediaMovie* p = Make<CViewMediaMovie>();
  ASSERT_EQ(0, p->SetListSource("qorMediaLocalMovie.json", 24));
  p->DrawTo(parent->GetBitmap(), nullptr);
  // All eight records list, including the hostile ids, because every record's media file exists.
  ASSERT_EQ(8u, Names(p).size());
  POSITION pos = p->Tiles().GetHeadPosition();
  while (pos) {
    CViewMediaItem* t = p->Tiles().GetNext(pos);
    // Every tile except "keep" is checked.
    t->SetChecked(t->name != "keep");
  }
  ASSERT_EQ(0, p->RemoveChecked());
  EXPECT_EQ((std::vector<std::string>{"keep"}), Names(p));
  // Of all the folders, only good/ may be deleted; every other file keeps its content.
  EXPECT_FALSE(FileExists((Movies() + "good/").c_str()));
  EXPECT_EQ("other", ReadFileText(Movies() + "keep/part.bin"));
  EXPECT_EQ("nested", ReadFileText(Movies() + "a/b/part.bin"));
  EXPECT_EQ("outside", ReadFileText(env.tmp.path() + "local/x/part.bin"));
  EXPECT_EQ("linked", ReadFileText(env.tmp.path() + "elsewhere/part.bin"));
  // The movie files stay; the removed records leave the index.
  for (int i = 0; i < 7; ++i) EXPECT_EQ("movie", ReadFileText(dir + "m" + std::to_string(i) + ".mp4"));
  CRellJson idx;
  ASSERT_EQ(0, idx.Load((Movies() + "qorMediaLocalMovie.json").c_str()));
  EXPECT_EQ(nullptr, idx.GetRoot()->FindNode("good"));
  EXPECT_NE(nullptr, idx.GetRoot()->FindNode("keep"));
}

TEST_F(PanelTest, MovieMenuStacksEntriesAndEditOpensOnlyAnExistingDraft) {
  const std::string dir = env.tmp.path() + "out/";
  WriteFileAt(dir + "a.mp4", "x");
  // Drafts live under the resources' draft root when it is non-empty, otherwise under the data
  // folder.
  const char* root = inst->resources->GetDraftRoot()[0] ? inst->resources->GetDraftRoot() : inst->dataFolder;
  const std::string drafts = std::string(root) + "local/draft/";
  // d9/ exists but has no d9.qor, which is the case EditDraft must refuse.
  DirCreatePath((drafts + "d9/").c_str());  // a draft folder without its project
  WriteFileAt(Movies() + "qorMediaLocalMovie.json",
              "{\"product\":\"qorEditor\",\"version\":\"v1.1\",\"user\":\"qortest\"" +
                  MovieRecord("id", "\"name\":\"a.mp4\",\"draftId\":\"d9\",\"mediaFile\":\"" + dir + "a.mp4\"") + "}");
  CViewMediaMovie* p = Make<CViewMediaMovie>(400, 300);
  p->SetListSource("qorMediaLocalMovie.json", 24);
  p->DrawTo(parent->GetBitmap(), nullptr);
  ASSERT_EQ(1u, Names(p).size());
  // With no current tile the menu is refused.
  EXPECT_EQ(qor::kErrState, p->ShowItemMenu(0, 0));
  p->SetCurrent(p->Tiles().GetHead());
  // Near the bottom right corner the menu moves inside the panel.
  ASSERT_EQ(0, p->ShowItemMenu(p->GetScreenLeft() + 399, p->GetScreenTop() + 299));
  ASSERT_NE(nullptr, p->GetItemMenu());
  EXPECT_EQ(124, p->GetItemMenu()->GetHeight());
  EXPECT_EQ(p->GetScreenLeft() + 400 - 136 - 8, p->GetItemMenu()->GetScreenLeft());
  EXPECT_EQ(p->GetScreenTop() + 300 - 124 - 4, p->GetItemMenu()->GetScreenTop());
  // Refused until d9/d9.qor exists; it succeeds once the project file is written.
  EXPECT_EQ(qor::kErrState, p->EditDraft());
  WriteFileAt(drafts + "d9/d9.qor", "{}");
  EXPECT_EQ(0, p->EditDraft());
  // Without a publishing page in the settings nothing opens.
  EXPECT_EQ(qor::kErrState, p->OpenPublishPage());
}

TEST_F(PanelTest, FolderKindsFollowTheExtensionListsAndHideDotNames) {
  struct {
    const char* name;
    int32_t kind;
  } const cases[] = {{"clip.MP4", 1}, {"song.a", 1}, {"notes.txt", 0}, {"tune.mp3", 2}, {"pic.JPG", 1},
                     {"sub.srt", 4},  {"noext", 0},  {"x.avi", 1},     {"y.flac", 2},   {"z.webm", 1}};
  // Extensions match regardless of case (MP4, JPG). Unknown extensions and names without a dot
  // give kind 0. "song.a" counts as kind 1.
  for (const auto& c : cases) EXPECT_EQ(c.kind, CViewMediaFolder::KindOfName(c.name)) << c.name;

  const std::string dir = env.tmp.path() + "browse/";
  WriteFileAt(dir + "zeta/keep.txt", "x");
  WriteFileAt(dir + "alpha/keep.txt", "x");
  // Names beginning with '.' are hidden, folders as well as media files. notes.txt is left out
  // because its kind is 0.
  WriteFileAt(dir + ".hidden/keep.txt", "x");
  WriteFileAt(dir + ".secret.mp4", "x");
  WriteFileAt(dir + "song.a", "x");
  WriteFileAt(dir + "notes.txt", "x");
  WriteFileAt(dir + "words.srt", "1\n");
  WriteFileText(dir + "clip.MP4", ReadFileText(VideoClip(1)));
  WriteFileText(dir + "tone.wav", ReadFileText(AudioWav(1)));

  CViewMediaFolder* p = Make<CViewMediaFolder>(
      400, 300,
      ",\"viewBarMediaFolder\":{\"viewLeft\":\"4\",\"viewTop\":\"4\",\"viewWidth\":\"-4\",\"viewHeight\":\"24\"}");
  ASSERT_NE(nullptr, p->GetFolderBar());
  ASSERT_EQ(0, p->OpenFolder(dir.c_str()));
  // Folders come first in name order, then media files in name order. Tile names drop the
  // extension.
  EXPECT_EQ((std::vector<std::string>{"alpha", "zeta", "clip", "song", "tone", "words"}), Names(p));
  EXPECT_EQ(1, TileNamed(p, "song")->GetItemType());
  EXPECT_EQ(4, TileNamed(p, "words")->GetItemType());
  // Folder tiles carry duration -1 because they have no length.
  EXPECT_EQ(-1, TileNamed(p, "alpha")->duration);
  EXPECT_EQ(dir, p->GetFolderBar()->GetPath());

  // The worker reads the clip's length and makes its thumbnail; the tiles
  // take them when the panel draws on this thread.
  for (int i = 0; i < 400 && (p->PendingScans() > 0 || TileNamed(p, "clip")->thumbFile.empty()); ++i) {
    p->DrawTo(parent->GetBitmap(), nullptr);
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  CViewMediaItem* clip = TileNamed(p, "clip");
  EXPECT_FALSE(clip->thumbFile.empty());
  EXPECT_GT(FileGetSizeAppRel(clip->thumbFile.c_str()), 0);
  EXPECT_NEAR(1000, clip->duration, 100);
  // The audio length can arrive after the clip's results, so it gets its own wait.
  for (int i = 0; i < 400 && TileNamed(p, "tone")->duration <= 0; ++i) {
    p->DrawTo(parent->GetBitmap(), nullptr);
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  EXPECT_NEAR(1000, TileNamed(p, "tone")->duration, 100);

  // Removing checked tiles leaves the files; listing again shows them.
  TileNamed(p, "song")->SetChecked(true);
  // RemoveChecked drops only the tile. The file stays on disk, so listing the folder again brings
  // it back.
  ASSERT_EQ(0, p->RemoveChecked());
  EXPECT_EQ(nullptr, TileNamed(p, "song"));
  EXPECT_TRUE(FileExists((dir + "song.a").c_str()));
  p->OpenFolder(dir.c_str());
  EXPECT_NE(nullptr, TileNamed(p, "song"));

  // A double click on a folder tile lists it.
  CViewMediaItem* alpha = TileNamed(p, "alpha");
  const qorRect r = alpha->GetRect();
  // Aims 4 pixels inside the tile's box, which is centred in its cell by (cellWidth - boxWidth)/2
  // and starts kTileTop below the tile's top. ItemAt confirms the hit before the double click.
  const int32_t x = p->GetScreenLeft() + r.left + (p->cellWidth - p->boxWidth) / 2 + 4;
  const int32_t y = p->GetScreenTop() + r.top + CViewMediaFolder::kTileTop + 4;
  ASSERT_EQ(alpha, p->ItemAt(x, y));
  ASSERT_EQ(0, p->OnLButtonDblClk(x, y, 0, 0));
  EXPECT_EQ(dir + "alpha/", p->GetFolder());
  // alpha/ holds only keep.txt, which is kind 0, so the listing is empty.
  EXPECT_TRUE(Names(p).empty());  // keep.txt is no media
}

TEST_F(PanelTest, FolderRootsLastFolderAndImportIntoTheLocalPanel) {
  // Roots: the user folders, "/", the home folder and real mounts.
  const std::string mounts = env.tmp.path() + "mounts";
  // The text uses the mounts-file layout. Per the expectation, the proc and tmpfs lines and the
  // "/" mount are dropped, and the octal escape \040 is decoded to a space.
  WriteFileText(mounts,
                "proc /proc proc rw 0 0\n/dev/sda1 / ext4 rw 0 0\n/dev/sdb1 /media/usb\\040stick vfat rw 0 0\n"
                "tmpfs /run tmpfs rw 0 0\n/dev/sdc1 /data ext4 rw 0 0\n");
  EXPECT_EQ((std::vector<std::string>{"/media/usb stick", "/data"}), CViewMediaFolder::MountPoints(mounts.c_str()));

  const std::string dir = env.tmp.path() + "browse/";
  WriteFileAt(dir + "clip.mp4", ReadFileText(VideoClip(1)));
  CViewMediaFolder* p = Make<CViewMediaFolder>(400, 300);
  // With no remembered folder, the panel lists roots instead of a folder. Those roots must include
  // "/" and the home folder.
  ASSERT_EQ(0, p->SetListSource("qorMediaLocalFolder.json", 21));
  EXPECT_TRUE(p->GetFolder().empty());
  std::vector<std::string> roots = Names(p);
  ASSERT_GE(roots.size(), 2u);
  EXPECT_NE(roots.end(), std::find(roots.begin(), roots.end(), "/"));
  EXPECT_NE(roots.end(), std::find(roots.begin(), roots.end(), env.home));

  ASSERT_EQ(0, p->OpenFolder(dir.c_str()));
  // Import: the local panel gets a tile for the file.
  LayoutDoc doc(
      "{\"viewMediaLocal\":{\"viewLeft\":\"0\",\"viewTop\":\"0\",\"viewWidth\":\"400\",\"viewHeight\":\"300\","
      "\"viewBarMediaLocal\":{\"viewLeft\":\"0\",\"viewTop\":\"0\",\"viewWidth\":\"0\",\"viewHeight\":\"28\"}}}");
  // The local panel is built by hand because its layout node and bar child have their own names.
  CViewMediaLocal* local = new CViewMediaLocal(inst.get(), nullptr);
  local->Create(parent.get(), doc.Node("viewMediaLocal"));
  local->LoadIndex("qorMediaLocalFiles.json");
  p->SetImportTarget(local);
  // Import needs a current tile; without one it returns kErrState.
  EXPECT_EQ(qor::kErrState, p->ImportCurrent());  // no current tile
  p->SetCurrent(TileNamed(p, "clip"));
  ASSERT_NE(nullptr, TileNamed(p, "clip"));
  // The import is driven through the child-notify path with kMenuImport as the chosen entry. The
  // local tile then holds the full source path.
  ASSERT_EQ(0, p->OnChildNotify(nullptr, 15, CViewMediaFolder::kMenuImport, 0));
  ASSERT_EQ(1u, Names(local).size());
  EXPECT_EQ(dir + "clip.mp4", local->Tiles().GetHead()->mediaFile);

  // The folder is remembered for the next panel.
  parent->RemoveChild(p, true);
  CViewMediaFolder* again = Make<CViewMediaFolder>(400, 300);
  again->SetListSource("qorMediaLocalFolder.json", 21);
  EXPECT_EQ(dir, again->GetFolder());
  EXPECT_EQ((std::vector<std::string>{"clip"}), Names(again));
}

TEST_F(PanelTest, FolderBarOpensThePartOfThePathClicked) {
  CViewMediaFolder* p = Make<CViewMediaFolder>(
      400, 300,
      ",\"viewBarMediaFolder\":{\"viewLeft\":\"4\",\"viewTop\":\"4\",\"viewWidth\":\"-4\",\"viewHeight\":\"24\"}");
  CViewFolderBar* bar = p->GetFolderBar();
  ASSERT_NE(nullptr, bar);
  bar->SetPath("/srv/media/clips/");
  bar->BuildDisplay();
  // The display text starts with one space before the path.
  EXPECT_EQ(" /srv/media/clips/", bar->GetDisplay());
  std::string folder;
  // FolderAt maps a character index in the display text to the path up to and including that
  // segment's slash. Index 3 in " /srv/media/clips/" is 'r', which gives "/srv/".
  ASSERT_TRUE(bar->FolderAt(3, &folder));  // inside "srv"
  EXPECT_EQ("/srv/", folder);
  ASSERT_TRUE(bar->FolderAt(1, &folder));  // the leading '/'
  EXPECT_EQ("/", folder);
  // The trailing '/' of the last segment maps to no folder.
  EXPECT_FALSE(bar->FolderAt(bar->GetDisplay().size() - 1, &folder));  // the last character
  bar->SetPath("");
  bar->BuildDisplay();
  // An empty path shows the root label, with the same leading space.
  EXPECT_EQ(" 我的电脑", bar->GetDisplay());
}

TEST_F(PanelTest, PresetsAddRenameRemoveAndMediaPanel) {
  const std::string presets = std::string(inst->dataFolder) + "local/preset/";
  WriteFileAt(presets + "qor_20240102_030405.json", "{\"Product\":\"velmoPreset\",\"movieDur\":12000}");
  WriteFileAt(presets + "qor_20240102_030406.json", "{\"Product\":\"velmoPreset\"}");
  {
    CViewMediaPreset* p = Make<CViewMediaPreset>();
    // A missing preset file gives kErrFailed and adds nothing.
    EXPECT_EQ(qor::kErrFailed, p->AddItem((presets + "missing.json").c_str(), 300));
    ASSERT_EQ(0, p->AddItem((presets + "qor_20240102_030406.json").c_str(), 300));
    ASSERT_EQ(0, p->AddItem((presets + "qor_20240102_030405.json").c_str(), 300));
    // The list is read again at the next drawing.
    p->DrawTo(parent->GetBitmap(), nullptr);
    ASSERT_EQ(2u, Names(p).size());
    CViewMediaItem* t = p->Tiles().GetHead();
    // After the draw the head tile is the preset added last. Its name and id are the file's base
    // name, the thumbnail is the same path with .jpg, the duration comes from movieDur, and the
    // item type is the value passed to AddItem.
    EXPECT_EQ("qor_20240102_030405", t->name);
    EXPECT_EQ("qor_20240102_030405", t->itemID);
    EXPECT_EQ(presets + "qor_20240102_030405.jpg", t->thumbFile);
    EXPECT_EQ(12000, t->duration);
    EXPECT_EQ(300, t->GetItemType());
    CRellJson list;
    // AddItem writes the list file immediately, before any save.
    ASSERT_EQ(0, list.Load(p->GetPresetList().c_str()));  // written at once
    EXPECT_NE(nullptr, list.GetRoot()->FindNode("qor_20240102_030405"));

    // Rename: confirmed keeps the key, an empty text or leaving keeps the name.
    EXPECT_EQ(qor::kErrState, (p->SetCurrent(nullptr), p->StartRename()));
    p->SetCurrent(t);
    ASSERT_EQ(0, p->StartRename());
    // A confirmed empty text keeps the old name, and an unconfirmed edit keeps it too. Only a
    // confirmed non-empty text renames, and the list key stays the file's base name.
    dynamic_cast<CViewEditTxt*>(p->GetRenameField())->SetText("");
    p->EndRename(true);
    EXPECT_EQ("qor_20240102_030405", t->name);
    p->StartRename();
    dynamic_cast<CViewEditTxt*>(p->GetRenameField())->SetText("mine");
    p->EndRename(false);
    EXPECT_EQ("qor_20240102_030405", t->name);
    p->StartRename();
    dynamic_cast<CViewEditTxt*>(p->GetRenameField())->SetText("mine");
    p->EndRename(true);
    EXPECT_EQ("mine", t->name);
    p->SaveChanges();
    ASSERT_EQ(0, list.Load(p->GetPresetList().c_str()));
    EXPECT_STREQ("mine", list.GetRoot()->FindNode("qor_20240102_030405")->GetValue("name"));

    // Removing both rewrites the list; the preset files stay.
    p->SelectItem(0xffff);
    ASSERT_EQ(0, p->RemoveChecked());
    ASSERT_EQ(0, list.Load(p->GetPresetList().c_str()));
    EXPECT_EQ(nullptr, list.GetRoot()->FindNode("qor_20240102_030405"));
    EXPECT_TRUE(FileExists((presets + "qor_20240102_030405.json").c_str()));
    EXPECT_TRUE(FileExists((presets + "qor_20240102_030406.json").c_str()));
  }

  // Media panel: emptied by any list source; covers by path, kind 11 only.
  const std::string clip = VideoClip(1);
  CViewMediaList* local = Make<CViewMediaList>();
  for (const char* cover : {"first.jpg", "second.jpg"}) {
    // After each add, whichever tile is at the head gets the cover, so the head ends with
    // second.jpg.
    local->AddItem(clip.c_str(), 1);
    local->Tiles().GetHead()->thumbFile = cover;
  }
  CViewMediaMedia* m = Make<CViewMediaMedia>();
  m->SetCoverSource(local);
  ASSERT_EQ(0, m->AddItem(clip.c_str(), 1));
  EXPECT_EQ(1u, Names(m).size());
  // Any list name, even an unknown one, empties the panel and returns 0.
  EXPECT_EQ(0, m->SetListSource("anything.json", 50));
  EXPECT_TRUE(Names(m).empty());
  // Covers are looked up in the cover source panel by media path, and only for kind 11. Kind 50 or
  // an unknown path gives nullptr.
  ASSERT_NE(nullptr, m->FindCover(clip.c_str(), 11));
  EXPECT_STREQ("second.jpg", m->FindCover(clip.c_str(), 11));  // the first tile in list order
  EXPECT_EQ(nullptr, m->FindCover(clip.c_str(), 50));
  EXPECT_EQ(nullptr, m->FindCover("/nowhere.mp4", 11));
}

TEST_F(PanelTest, BatchListIsPerDraftAndRemovalTouchesNoMovie) {
  const std::string a = env.tmp.path() + "src/a.mov", b = env.tmp.path() + "src/b.mp4";
  WriteFileAt(a, ReadFileText(VideoClip(1)));
  WriteFileAt(b, ReadFileText(VideoClip(2)));
  // A movie record whose id a batch tile's list key could match.
  WriteFileAt(Movies() + "item_0/part.bin", "own");
  WriteFileAt(Movies() + "qorMediaLocalMovie.json",
              "{\"product\":\"qorEditor\",\"version\":\"v1.1\",\"user\":\"qortest\"" +
                  MovieRecord("item_0", "\"name\":\"m\",\"mediaFile\":\"" + b + "\"") + "}");
  {
    CViewMediaBatch* p = Make<CViewMediaBatch>();
    // As with movies, a null source is refused with kErrState.
    EXPECT_EQ(qor::kErrState, p->SetListSource(nullptr, 25));
    ASSERT_EQ(0, p->SetListSource("qorMediaLocalBatch.json", 25));
    ASSERT_EQ(0, p->AddItem(a.c_str(), 1));
    ASSERT_EQ(0, p->AddItem(b.c_str(), 1));
    EXPECT_EQ((std::vector<std::string>{"b", "a"}), Names(p));  // newest import on top
    EXPECT_EQ(qor::kErrState, p->SortItems(0, 0));              // a root without the export chain refuses
    // Detaching with destruction writes the batch list, so the next panel reads the same tiles in
    // the same order.
    parent->RemoveChild(p, true);                               // writes the list
  }
  CViewMediaBatch* p = Make<CViewMediaBatch>();
  ASSERT_EQ(0, p->SetListSource("qorMediaLocalBatch.json", 25));
  EXPECT_EQ((std::vector<std::string>{"b", "a"}), Names(p));
  EXPECT_EQ("item_0", p->Tiles().GetHead()->itemID);
  // Checks every tile. Removal clears the batch list only: the movie folder, the movie record and
  // source a.mov all stay.
  p->SelectItem(0xffff);
  ASSERT_EQ(0, p->RemoveChecked());
  EXPECT_TRUE(Names(p).empty());
  EXPECT_EQ("own", ReadFileText(Movies() + "item_0/part.bin"));
  CRellJson idx;
  ASSERT_EQ(0, idx.Load((Movies() + "qorMediaLocalMovie.json").c_str()));
  EXPECT_NE(nullptr, idx.GetRoot()->FindNode("item_0"));
  EXPECT_TRUE(FileExists(a.c_str()));

  struct {
    const char* src;
    const char* out;
  } const outs[] = {{"/clips/take.one.mov", "/clips/take.one_qorb.mp4"},
                    {"/clips.v2/take", "/clips_qorb.mp4"},
                    {"plain", "plain_qorb.mp4"}};
  for (const auto& o : outs) EXPECT_EQ(o.out, CViewMediaBatch::OutputPath(o.src));
}

TEST_F(PanelTest, DraftIdsThatAreNoPlainFolderNameDeleteNothing) {
  const char* root = inst->resources->GetDraftRoot()[0] ? inst->resources->GetDraftRoot() : inst->dataFolder;
  const std::string drafts = std::string(root) + "local/draft/";
  WriteFileAt(drafts + "d1/d1.qor", "{}");
  WriteFileAt(drafts + "other/other.qor", "{}");
  WriteFileAt(drafts + "a/b/b.qor", "{}");
  // This file lies one level above the draft folder, where the id "../x" would reach.
  WriteFileAt(drafts + "../x/keep.txt", "keep");
  std::string index = "{\"product\":\"qorEditor\",\"version\":\"v1.1\",\"user\":\"qortest\"";
  for (const char* id : {"d1", "", ".", "..", "a/b", "../x"})
    index += std::string(",\"") + id + "\":{\"name\":\"n" + id + "\"}";
  index += "}";
  WriteFileAt(drafts + "qorMediaLocalDraft.json", index);
  // The current draft name is set to "other", whose folder must also survive the deletion.
  snprintf(inst->draftName, sizeof(inst->draftName), "other");
  CViewMediaDraft* p = Make<CViewMediaDraft>();
  ASSERT_EQ(0, p->SetListSource("qorMediaLocalDraft.json", 23));
  p->DrawTo(parent->GetBitmap(), nullptr);
  // All six records list, because draft tiles do not depend on a file existing.
  ASSERT_EQ(6u, Names(p).size());
  p->SelectItem(0xffff);
  ASSERT_EQ(0, p->DeleteCheckedDrafts());
  // Only d1/ is deleted. The nested, parent-reaching and empty ids delete nothing, and the index
  // file itself stays.
  EXPECT_FALSE(FileExists((drafts + "d1/").c_str()));
  EXPECT_TRUE(FileExists((drafts + "other/other.qor").c_str()));
  EXPECT_TRUE(FileExists((drafts + "a/b/b.qor").c_str()));
  EXPECT_TRUE(FileExists((drafts + "qorMediaLocalDraft.json").c_str()));
  EXPECT_EQ("keep", ReadFileText(drafts + "../x/keep.txt"));
}
