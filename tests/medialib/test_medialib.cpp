// The media library's lists and panels on real files: list files written
// and read back, the local panel's per-draft lists, imports of ffmpeg-made
// media with their thumbnails, sorting, search, favourites, the grid and
// the category column.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

extern "C" {
#include <libavutil/frame.h>
}

#include <algorithm>
#include <memory>
#include <string>

#include "core/Md5Hash.h"
#include "core/OsLayer.h"
#include "core/RellJson.h"
#include "core/Result.h"
#include "medialib/Media.h"
#include "medialib/MediaDraft.h"
#include "medialib/MediaItem.h"
#include "medialib/MediaLeft.h"
#include "medialib/MediaList.h"
#include "medialib/MediaLocal.h"
#include "support/Fixtures.h"
#include "view/BaseRes.h"
#include "view/ViewTreeUtil.h"

using namespace velmo_test;

namespace {

// AddItem returns this code for a file whose extension matches no media kind, whether the
// extension is unknown or missing.
const int32_t kErrNoKind = (int32_t)0x8010000B;
// AddItem returns this code when the local panel shows a single kind and the file belongs to
// another.
const int32_t kErrWrongTab = (int32_t)0x8010000D;

// Each test gets a fresh view instance with a draft open, a draft folder under the test's
// temporary directory, and a 600x400 parent that every panel is created into.
class MediaTest : public ::testing::Test {
 protected:
  // OpenDraft runs first and draftFolder and draftName are overwritten after it, so the local
  // panels write their per-kind lists into the temporary folder that the tests read back as draft
  // + list name. The parent is made last, once the instance is set up.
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
  // The parent is released before the instance because it was built from inst.get(); the reverse
  // order would leave it holding a freed instance.
  void TearDown() override {
    parent.reset();
    inst.reset();
  }
  // A local panel of the given size inside the parent, with its kind bar.
  CViewMediaLocal* MakeLocal(int w = 400, int h = 300) {
    // Every layout size is a quoted text, as in the other layouts here. The kind bar gets a fixed
    // height of 28 inside the panel.
    LayoutDoc doc(
        "{\"viewMediaLocal\":{\"viewLeft\":\"0\",\"viewTop\":\"0\",\"viewWidth\":\"" + std::to_string(w) +
        "\",\"viewHeight\":\"" + std::to_string(h) +
        "\",\"viewBarMediaLocal\":{\"viewLeft\":\"0\",\"viewTop\":\"0\",\"viewWidth\":\"0\",\"viewHeight\":\"28\"}}}");
    CViewMediaLocal* p = new CViewMediaLocal(inst.get(), nullptr);
    p->Create(parent.get(), doc.Node("viewMediaLocal"));
    // This is the same index file the category column selects at row 0, and the panel then shows
    // kind 10, which holds every kind.
    p->LoadIndex("qorMediaLocalFiles.json");
    return p;
  }
  // SetListSource is given no path and sets only the media type; each test then reads its file
  // with LoadList(path).
  CViewMediaList* MakeList(int type, int w = 400, int h = 300) {
    LayoutDoc doc("{\"l\":{\"viewLeft\":\"0\",\"viewTop\":\"0\",\"viewWidth\":\"" + std::to_string(w) +
                  "\",\"viewHeight\":\"" + std::to_string(h) + "\"}}");
    CViewMediaList* p = new CViewMediaList(inst.get(), nullptr);
    p->Create(parent.get(), doc.Node("l"));
    p->SetListSource(nullptr, type);
    return p;
  }
  // The copy keeps the content but takes the given name, so its extension decides the kind AddItem
  // assigns. The media folder is created on every call, so the order of calls does not matter.
  std::string Copy(const std::string& src, const std::string& name) {
    std::string dst = env.tmp.path() + "media/" + name;
    DirCreatePath((env.tmp.path() + "media/").c_str());
    WriteFileText(dst, ReadFileText(src));
    return dst;
  }

  ViewEnv env;
  MainViewDouble mainView;
  std::unique_ptr<CViewInst> inst;
  std::unique_ptr<CViewBase> parent;
  std::string draft;
};

// Tile names from head to tail, which is the order the list lays out and sorts.
std::vector<std::string> Names(CViewMediaList* list) {
  std::vector<std::string> out;
  POSITION pos = list->Tiles().GetHeadPosition();
  while (pos) out.push_back(list->Tiles().GetNext(pos)->name);
  return out;
}

}  // namespace

// The file starts with a UTF-8 byte order mark. fileSize and duration appear both as JSON numbers
// and as quoted texts, and both forms must load as integers. SaveList followed by LoadList must
// then give back all eight fields of each tile in the same order.
TEST_F(MediaTest, ListFileRoundTripKeepsEveryValueAndEscapes) {
  std::string clip = VideoClip(1);
  std::string list = env.tmp.path() + "list.json";
  // Numbers as JSON numbers and as quoted texts; names with quotes and
  // backslashes; a tile without "name" takes its key.
  WriteFileText(list,
                "\xEF\xBB\xBF{\"product\":\"qorEditor\",\"version\":\"v1.1\",\"user\":\"qortest\",\"mediaType\":50,"
                "\"id1\":{\"name\":\"say \\\"hi\\\" \\\\ there\",\"mediaFile\":\"" +
                    clip +
                    "\",\"thumbFile\":\"c.jpg\",\"jsonFile\":\"j.json\",\"itemID\":\"id1\",\"fileSize\":\"1234\","
                    "\"duration\":90000,\"itemType\":1},"
                    "\"id2\":{\"mediaFile\":\"http://127.0.0.1:9/"
                    "a.mp3\",\"itemID\":\"id2\",\"duration\":\"5000\",\"itemType\":\"2\"}}");
  // Type 50 is an ordinary list type, not one of the local kinds 11 to 14.
  CViewMediaList* a = MakeList(50);
  ASSERT_EQ(0, a->LoadList(list.c_str(), false));
  ASSERT_EQ(2, a->Tiles().GetCount());
  CViewMediaItem* t1 = a->Tiles().GetHead();
  EXPECT_EQ("say \"hi\" \\ there", t1->name);
  EXPECT_EQ(1234, t1->fileSize);
  EXPECT_EQ("id2", a->Tiles().GetTail()->name);  // the key stands in for the name
  std::string out = env.tmp.path() + "out.json";
  ASSERT_EQ(0, a->SaveList(out.c_str(), false));
  CViewMediaList* b = MakeList(50);
  ASSERT_EQ(0, b->LoadList(out.c_str(), false));
  ASSERT_EQ(2, b->Tiles().GetCount());
  POSITION pa = a->Tiles().GetHeadPosition(), pb = b->Tiles().GetHeadPosition();
  while (pa && pb) {
    CViewMediaItem* x = a->Tiles().GetNext(pa);
    CViewMediaItem* y = b->Tiles().GetNext(pb);
    EXPECT_EQ(x->name, y->name);
    EXPECT_EQ(x->mediaFile, y->mediaFile);
    EXPECT_EQ(x->thumbFile, y->thumbFile);
    EXPECT_EQ(x->jsonFile, y->jsonFile);
    EXPECT_EQ(x->itemID, y->itemID);
    EXPECT_EQ(x->fileSize, y->fileSize);
    EXPECT_EQ(x->duration, y->duration);
    EXPECT_EQ(x->itemType, y->itemType);
  }
}

// A list must carry the expected product value. A file with only that header loads as success with
// no tiles, while a wrong product, a missing product or a missing file returns kErrFailed and
// leaves the panel empty.
TEST_F(MediaTest, WrongProductEmptiesThePanel) {
  std::string good = env.tmp.path() + "good.json", bad = env.tmp.path() + "bad.json", none = env.tmp.path() + "n.json";
  WriteFileText(good, "{\"product\":\"qorEditor\"}");
  WriteFileText(bad, "{\"product\":\"other\",\"a\":{\"name\":\"x\"}}");
  WriteFileText(none, "{\"a\":{\"name\":\"x\"}}");
  CViewMediaList* l = MakeList(50);
  EXPECT_EQ(0, l->LoadList(good.c_str(), false));
  EXPECT_EQ(0, l->Tiles().GetCount());
  EXPECT_EQ(qor::kErrFailed, l->LoadList(bad.c_str(), false));
  EXPECT_EQ(0, l->Tiles().GetCount());
  EXPECT_EQ(qor::kErrFailed, l->LoadList(none.c_str(), false));
  EXPECT_EQ(qor::kErrFailed, l->LoadList((env.tmp.path() + "missing.json").c_str(), false));
}

// Tile durations are milliseconds in every panel: the music lists are
// written as seconds x 1000, and music mode reads them as they stand.
TEST_F(MediaTest, DurationsStayMillisecondsInMusicMode) {
  // The same 90000 must come back for the audio tile and the video tile, both with music mode on
  // and with it off; neither mode scales it.
  std::string list = env.tmp.path() + "m.json";
  WriteFileText(list,
                "{\"product\":\"qorEditor\",\"a\":{\"itemType\":2,\"duration\":90000,\"itemID\":\"a\"},"
                "\"v\":{\"itemType\":1,\"duration\":90000,\"itemID\":\"v\"}}");
  for (bool music : {true, false}) {
    SCOPED_TRACE(music ? "music" : "audio");
    CViewMediaList* l = MakeList(51);
    l->SetMusicMode(music);
    ASSERT_EQ(0, l->LoadList(list.c_str(), false));
    EXPECT_EQ(90000, l->Tiles().GetHead()->duration);
    EXPECT_EQ(90000, l->Tiles().GetTail()->duration);
  }
}

// Four files are imported through one panel showing kind 10. Each goes to its own draft list:
// video 11, audio 12, image 13, subtitle 14, with item types 1, 2, 1 and 9. Each list holds one
// node, item_0, and no itemID.
TEST_F(MediaTest, ImportFourKindsWritesOneListPerKindAndReloads) {
  CViewMediaLocal* p = MakeLocal();
  ASSERT_EQ(10, p->GetShownKind());
  std::string video = Copy(VideoClip(6, 160, 90), "Clip \"one\".MP4");
  std::string audio = Copy(AudioWav(1), "tone.mp3");
  std::string picture = Copy(PngPicture(64, 48), "pic.png");
  std::string subtitle = env.tmp.path() + "media/words.srt";
  WriteFileText(subtitle, "1\n00:00:00,000 --> 00:00:01,000\nhello\n");
  // The copied video's name contains quotes and an upper-case extension, so both the kind match
  // and the name escaping are exercised.
  for (const std::string& f : {video, audio, picture, subtitle}) ASSERT_EQ(0, p->AddItem(f.c_str(), 0)) << f;
  // Newest first; kinds by extension.
  struct Want {
    const char* file;
    int32_t mediaType;
    int32_t itemType;
    std::string media;
  } want[] = {{"qorMediaLocalVideo.json", 11, 1, video},
              {"qorMediaLocalAudio.json", 12, 2, audio},
              {"qorMediaLocalImage.json", 13, 1, picture},
              {"qorMediaLocalSubtt.json", 14, 9, subtitle}};
  for (const Want& w : want) {
    CRellJson doc;
    ASSERT_EQ(0, doc.Load((draft + w.file).c_str())) << w.file;
    CJsonNode* root = doc.GetRoot();
    EXPECT_STREQ("qorEditor", root->GetValue("product"));
    EXPECT_EQ(w.mediaType, root->GetInt("mediaType", false, 0));
    ASSERT_EQ(1, root->m_lstNode.GetCount()) << w.file;
    CJsonNode* tile = root->FindNode("item_0");
    ASSERT_NE(tile, nullptr);
    EXPECT_EQ(w.itemType, tile->GetInt("itemType", false, -1));
    EXPECT_EQ(w.media, tile->GetString("mediaFile", false, ""));
    for (const char* key : {"name", "modifyTime", "fileSize", "mediaBeg", "mediaEnd", "duration"})
      EXPECT_NE(tile->FindItem(key), nullptr) << w.file << " " << key;
    EXPECT_EQ(nullptr, tile->FindItem("itemID"));
  }
  // Draw once: the video tile makes its picture and thumbnail cache.
  AVFrame* target = parent->GetBitmap();
  p->Relayout();
  p->DrawTo(target, nullptr);
  p->SaveChanges();
  // Exactly the members of a local list, in their order: the header, then
  // per tile "name", the texts it has and the five integers.
  auto keys = [](CJsonNode* node) {
    std::vector<std::string> out;
    POSITION pos = node->m_lstItem.GetHeadPosition();
    while (pos) out.push_back(node->m_lstItem.GetNext(pos)->m_pName);
    return out;
  };
  for (const Want& w : want) {
    SCOPED_TRACE(w.file);
    CRellJson doc;
    ASSERT_EQ(0, doc.Load((draft + w.file).c_str()));
    EXPECT_EQ((std::vector<std::string>{"product", "version", "user", "mediaType"}), keys(doc.GetRoot()));
    CJsonNode* tile = doc.GetRoot()->FindNode("item_0");
    ASSERT_NE(tile, nullptr);
    const bool thumb = tile->FindItem("thumbFile") != nullptr;
    // Only the video tile must have gained a thumbnail; for the other kinds thumbFile is allowed
    // but not required.
    if (w.mediaType == 11) {
      EXPECT_TRUE(thumb);
    }
    std::vector<std::string> members = {"name", "mediaFile"};
    if (thumb) members.push_back("thumbFile");
    for (const char* k : {"modifyTime", "itemType", "fileSize", "mediaBeg", "mediaEnd", "duration"})
      members.push_back(k);
    EXPECT_EQ(members, keys(tile));
  }
  // The cached thumbnail must be a JPEG of 100x64 made from the 160x90 clip, which is the box size
  // MediaThumbnailFromVideo is given elsewhere in these tests.
  std::string cache = MediaThumbCachePath(inst->dataFolder, video.c_str());
  ASSERT_GT(FileGetSizeAppRel(cache.c_str()), 0) << cache;
  std::string probe;
  RunProgram({"ffprobe", "-v", "error", "-show_entries", "stream=codec_name,width,height", "-of", "csv=p=0", cache},
             &probe);
  EXPECT_EQ("mjpeg,100,64\n", probe);

  // A second panel reading the same draft lists must find all four tiles, with the video at the
  // head. Its name loses the extension but keeps the quotes, and its thumbFile points at the cache
  // made above.
  CViewMediaLocal* q = MakeLocal();
  ASSERT_EQ(0, q->LoadList(nullptr, false));
  EXPECT_EQ(4, q->Tiles().GetCount());
  CViewMediaItem* v = q->Tiles().GetHead();
  EXPECT_EQ("Clip \"one\"", v->name);
  EXPECT_EQ(cache, v->thumbFile);
  EXPECT_EQ(FileGetSizeAppRel(video.c_str()), v->fileSize);
  // The 6-second clip must report about 6000 ms, within 100 ms.
  EXPECT_NEAR(6000, v->duration, 100);
}

// The clip is copied without re-encoding and gets a rotation tag of 90. Into a 100x64 box the
// thumbnail comes out 64x100, so the rotation swaps width and height. An audio-only file gives no
// thumbnail.
TEST_F(MediaTest, RotatedVideoThumbnailStandsUpright) {
  std::string rotated = env.tmp.path() + "rot.mp4";
  ASSERT_EQ(0, RunProgram({"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-i", VideoClip(1, 160, 90), "-c",
                           "copy", "-metadata:s:v:0", "rotate=90", rotated}));
  int64_t dur = 0;
  AVFrame* pic = MediaThumbnailFromVideo(rotated.c_str(), 100, 64, 5000, &dur);
  ASSERT_NE(pic, nullptr);
  EXPECT_EQ(64, pic->width);
  EXPECT_EQ(100, pic->height);
  av_frame_free(&pic);
  EXPECT_EQ(nullptr, MediaThumbnailFromVideo(AudioWav(1).c_str(), 100, 64, 5000, &dur));
}

// With a single kind shown (13 for images, 12 for audio), a file of another kind is refused and no
// tile is added.
TEST_F(MediaTest, AddRefusesUnknownAndWrongKinds) {
  CViewMediaLocal* p = MakeLocal();
  std::string odd = env.tmp.path() + "media/file.abcde", bare = env.tmp.path() + "media/noext";
  WriteFileText(odd, "x");
  WriteFileText(bare, "x");
  EXPECT_EQ(kErrNoKind, p->AddItem(odd.c_str(), 0));
  EXPECT_EQ(kErrNoKind, p->AddItem(bare.c_str(), 0));
  p->ShowKind(13);
  EXPECT_EQ(kErrWrongTab, p->AddItem(VideoClip(1).c_str(), 0));
  EXPECT_EQ(0, p->Tiles().GetCount());
  p->ShowKind(12);
  EXPECT_EQ(kErrWrongTab, p->AddItem(PngPicture().c_str(), 0));
}

// The media file is deleted after import. On reload the entry is still listed but marked
// missingMedia, drawing it still shows a picture, and saving keeps it. Only removing the checked
// tile empties the list file.
TEST_F(MediaTest, MissingMediaKeepsItsEntryAndDrawsTheFailurePicture) {
  std::string gone = Copy(VideoClip(1), "gone.mp4");
  CViewMediaLocal* p = MakeLocal();
  ASSERT_EQ(0, p->AddItem(gone.c_str(), 0));
  unlink(gone.c_str());
  CViewMediaLocal* q = MakeLocal();
  ASSERT_EQ(0, q->LoadList(nullptr, false));
  ASSERT_EQ(1, q->Tiles().GetCount());
  EXPECT_TRUE(q->Tiles().GetHead()->missingMedia);
  q->Relayout();
  q->DrawTo(parent->GetBitmap(), nullptr);
  EXPECT_TRUE(q->Tiles().GetHead()->pictureShown);
  q->SaveChanges();
  CRellJson doc;
  ASSERT_EQ(0, doc.Load((draft + "qorMediaLocalVideo.json").c_str()));
  EXPECT_EQ(1, doc.GetRoot()->m_lstNode.GetCount());  // kept until the user removes it
  q->SelectItem(0);
  q->RemoveChecked();
  ASSERT_EQ(0, doc.Load((draft + "qorMediaLocalVideo.json").c_str()));
  EXPECT_EQ(0, doc.GetRoot()->m_lstNode.GetCount());
}

// A list left under the data folder's local/ directory is read once, rewritten into the draft
// folder, and the old file is deleted.
TEST_F(MediaTest, OlderListMovesIntoTheDraftBeforeItIsDeleted) {
  std::string clip = Copy(VideoClip(1), "old.mp4");
  std::string legacy = std::string(inst->dataFolder) + "local/qorMediaLocalVideo.json";
  DirCreatePath((std::string(inst->dataFolder) + "local/").c_str());
  WriteFileText(legacy, "{\"product\":\"qorEditor\",\"mediaType\":11,\"item_0\":{\"name\":\"old\",\"mediaFile\":\"" +
                            clip + "\",\"itemType\":1}}");
  CViewMediaLocal* p = MakeLocal();
  ASSERT_EQ(0, p->LoadList(nullptr, false));
  EXPECT_EQ(std::vector<std::string>{"old"}, Names(p));
  EXPECT_FALSE(FileExists(legacy.c_str()));
  CRellJson doc;
  ASSERT_EQ(0, doc.Load((draft + "qorMediaLocalVideo.json").c_str()));
  EXPECT_EQ(1, doc.GetRoot()->m_lstNode.GetCount());
}

// SortItems(0, 0) sorts names by byte value, so "Beta" comes before "alpha" and "beta";
// SortItems(0, 1) gives the reverse.
TEST_F(MediaTest, SortSearchAndFavourites) {
  std::string list = env.tmp.path() + "s.json";
  WriteFileText(list,
                "{\"product\":\"qorEditor\",\"a\":{\"name\":\"beta\",\"itemID\":\"a\",\"modifyTime\":\"2\"},"
                "\"b\":{\"name\":\"Beta\",\"itemID\":\"b\",\"modifyTime\":\"3\"},"
                "\"c\":{\"name\":\"alpha\",\"itemID\":\"c\"},"
                "\"d\":{\"name\":\"qorFavor00002\",\"itemID\":\"qorFavor00002\"}}");
  CViewMediaList* l = MakeList(50);
  l->SetFavouritePath((env.tmp.path() + "fav.json").c_str());
  ASSERT_EQ(0, l->LoadList(list.c_str(), false));
  l->SortItems(0, 0);
  EXPECT_EQ((std::vector<std::string>{"Beta", "alpha", "beta", "qorFavor00002"}), Names(l));
  l->SortItems(0, 1);
  EXPECT_EQ((std::vector<std::string>{"qorFavor00002", "beta", "alpha", "Beta"}), Names(l));
  std::string timed = env.tmp.path() + "t.json";
  WriteFileText(timed,
                "{\"product\":\"qorEditor\",\"x\":{\"name\":\"a\",\"modifyTime\":\"2024-02\"},"
                "\"y\":{\"name\":\"z\",\"modifyTime\":\"2024-01\"},\"w\":{\"name\":\"m\"}}");
  CViewMediaList* t = MakeList(50);
  ASSERT_EQ(0, t->LoadList(timed.c_str(), false));
  // "z" is dated 2024-01 and "a" 2024-02, so "z" must come first whatever the name order.
  t->SortItems(1, 0);  // by time where both have one; names otherwise
  std::vector<std::string> byTime = Names(t);
  EXPECT_LT(std::find(byTime.begin(), byTime.end(), "z"), std::find(byTime.begin(), byTime.end(), "a"));

  CViewMediaItem* first = nullptr;
  CViewMediaItem* builtIn = nullptr;
  POSITION pos = l->Tiles().GetHeadPosition();
  while (pos) {
    CViewMediaItem* t = l->Tiles().GetNext(pos);
    if (t->itemID == "qorFavor00002") builtIn = t;
    if (t->itemID == "a") first = t;
  }
  ASSERT_TRUE(first && builtIn);
  // Adding the same tile twice fails the second time. The built-in id can be added but not removed
  // (kErrState). After removing "a", the favourites file, of media type 100, holds only the
  // built-in entry.
  ASSERT_EQ(0, l->AddFavourite(first));
  EXPECT_EQ(qor::kErrFailed, l->AddFavourite(first));
  EXPECT_TRUE(first->favourite);
  ASSERT_EQ(0, l->AddFavourite(builtIn));
  EXPECT_EQ(qor::kErrState, l->RemoveFavourite(builtIn));
  EXPECT_EQ(0, l->RemoveFavourite(first));
  EXPECT_FALSE(first->favourite);
  CRellJson fav;
  ASSERT_EQ(0, fav.Load((env.tmp.path() + "fav.json").c_str()));
  EXPECT_EQ(100, fav.GetRoot()->GetInt("mediaType", false, 0));
  EXPECT_EQ(1, fav.GetRoot()->m_lstNode.GetCount());

  // Local kinds filter by name at the next reading.
  CViewMediaList* s = MakeList(12);
  s->SetListSource(list.c_str(), 12);
  s->Search("eta");
  s->LoadList(nullptr, false);
  EXPECT_EQ((std::vector<std::string>{"beta", "Beta"}), Names(s));
  s->Search("");
  s->LoadList(nullptr, false);
  EXPECT_EQ(4, s->Tiles().GetCount());
}

// Seven tiles in a 400-wide list: the third tile sits at left 240, so columns step by 120 and
// three fit per row. Rows step by 96, so the seventh tile opens the third row at top 192, and the
// content height is 3 x 96 + 32 = 320.
TEST_F(MediaTest, GridLayoutAndRubberBand) {
  std::string list = env.tmp.path() + "g.json";
  std::string text = "{\"product\":\"qorEditor\"";
  for (int i = 0; i < 7; ++i)
    text += ",\"t" + std::to_string(i) + "\":{\"name\":\"n\",\"itemID\":\"t" + std::to_string(i) + "\"}";
  WriteFileText(list, text + "}");
  CViewMediaList* l = MakeList(50, 400, 300);
  ASSERT_EQ(0, l->LoadList(list.c_str(), false));
  EXPECT_EQ(96 * 3 + 32, l->GetContentHeight());
  EXPECT_EQ(0, l->Tiles().GetTail()->GetRect().left);  // the seventh tile starts row three
  EXPECT_EQ(192, l->Tiles().GetTail()->GetRect().top);
  EXPECT_EQ(
      240,
      l->Tiles().GetAt(l->Tiles().NextPosition(l->Tiles().NextPosition(l->Tiles().GetHeadPosition())))->GetRect().left);
  // At width 100 not even one 120-wide column fits, yet every tile still sits at left 0 in a
  // single column.
  CViewMediaList* narrow = MakeList(50, 100, 300);
  ASSERT_EQ(0, narrow->LoadList(list.c_str(), false));
  POSITION pos = narrow->Tiles().GetHeadPosition();
  while (pos) EXPECT_EQ(0, narrow->Tiles().GetNext(pos)->GetRect().left);
  narrow->DrawTo(parent->GetBitmap(), nullptr);  // a panel narrower than a cell draws clipped
  // A 5x5 band that touches no whole tile returns kErrState. The band from 0 to 130 wide checks
  // the first two tiles in row one, at left 0 and 120.
  qorRect small = {10, 10, 15, 15};
  EXPECT_EQ(qor::kErrState, l->SelectInRect(&small));
  qorRect band = {0, 0, 130, 40};
  EXPECT_EQ(0, l->SelectInRect(&band));
  EXPECT_EQ(2u, l->CheckedTiles().size());
}

// The type file gives seven categories and a content height of 256. Row 0 selects the files list.
// Reloading the same file with another index keeps the current selection. Index 7 is past the last
// row and yields no file, and a missing type file returns kErrFailed.
TEST_F(MediaTest, CategoryColumnRows) {
  LayoutDoc doc("{\"c\":{\"viewLeft\":\"0\",\"viewTop\":\"0\",\"viewWidth\":\"71\",\"viewHeight\":\"200\"}}");
  CViewMediaLeft* c = new CViewMediaLeft(inst.get());
  c->Create(parent.get(), doc.Node("c"));
  ASSERT_EQ(0, c->LoadCategories("res/json/qorMediaLocalType.json", 0));
  EXPECT_EQ(7, c->CategoryCount());
  EXPECT_EQ(256, c->GetContentHeight());
  EXPECT_STREQ("qorMediaLocalFiles.json", c->GetSelectedJsonFile());
  EXPECT_EQ(0, c->LoadCategories("res/json/qorMediaLocalType.json", 3));
  EXPECT_EQ(0, c->GetSelectIndex());  // the same file again changes nothing
  c->SetSelectIndex(4);
  EXPECT_STREQ("qorMediaLocalDraft.json", c->GetSelectedJsonFile());
  c->SetSelectIndex(7);
  EXPECT_EQ(nullptr, c->GetSelectedJsonFile());
  EXPECT_EQ(qor::kErrFailed, c->LoadCategories("res/json/none.json", 0));
}

// The drafts root falls back to the data folder when the resources give an empty root. The index
// names three drafts plus an id that climbs out of the drafts folder, and d2 is made the open
// draft.
TEST_F(MediaTest, DraftPanelListsRenamesDeletesAndKeepsHistory) {
  const std::string drafts =
      std::string(inst->resources->GetDraftRoot()[0] ? inst->resources->GetDraftRoot() : inst->dataFolder) +
      "local/draft/";
  // Three drafts and one id that would leave the drafts folder.
  DirCreatePath((env.tmp.path() + "outside/").c_str());
  WriteFileText(env.tmp.path() + "outside/keep.txt", "keep");
  std::string index = "{\"product\":\"qorEditor\",\"version\":\"v1.1\",\"user\":\"qortest\",\"lastItem\":\"d2\"";
  for (const char* id : {"d1", "d2", "d3"}) {
    DirCreatePath((drafts + id + "/hist/").c_str());
    WriteFileText(drafts + id + "/" + id + ".qor", "{}");
    index += std::string(",\"") + id + "\":{\"name\":\"name " + id + "\",\"duration\":3725004}";
  }
  index += ",\"../outside\":{\"name\":\"zzz\"}}";
  WriteFileText(drafts + "qorMediaLocalDraft.json", index);
  snprintf(inst->draftName, sizeof(inst->draftName), "d2");
  snprintf(inst->draftFolder, sizeof(inst->draftFolder), "%sd2/", drafts.c_str());

  LayoutDoc doc("{\"p\":{\"viewLeft\":\"0\",\"viewTop\":\"0\",\"viewWidth\":\"400\",\"viewHeight\":\"300\"}}");
  CViewMediaDraft* p = new CViewMediaDraft(inst.get(), nullptr);
  p->Create(parent.get(), doc.Node("p"));
  ASSERT_EQ(0, p->SetListSource("qorMediaLocalDraft.json", 23));
  p->DrawTo(parent->GetBitmap(), nullptr);
  // Tiles come out in reverse order of the index. The escaping id is listed by its name "zzz" like
  // any other tile.
  EXPECT_EQ((std::vector<std::string>{"zzz", "name d3", "name d2", "name d1"}), Names(p));
  CViewMediaItem* open = nullptr;
  POSITION pos = p->Tiles().GetHeadPosition();
  while (pos) {
    CViewMediaItem* t = p->Tiles().GetNext(pos);
    if (t->itemID == "d2") open = t;
  }
  ASSERT_NE(open, nullptr);
  EXPECT_TRUE(open->IsChecked());  // the open draft

  // Rename by the tile's name.
  p->SetCurrent(p->Tiles().GetTail());  // "name d1"
  // Rename writes the new name into the index entry keyed by the tile's id, here d1.
  ASSERT_EQ(0, p->ApplyRename("renamed"));
  CRellJson idx;
  ASSERT_EQ(0, idx.Load((drafts + "qorMediaLocalDraft.json").c_str()));
  EXPECT_STREQ("renamed", idx.GetRoot()->FindNode("d1")->GetValue("name"));

  // History: newest first; deleting one lists the other.
  WriteFileText(drafts + "d3/hist/100.hst", "a");
  WriteFileText(drafts + "d3/hist/200.hst", "b");
  // 100.hst gets an old modification time, so 200.hst is the newest and is listed first.
  struct timespec times[2] = {{1000, 0}, {1000, 0}};
  utimensat(AT_FDCWD, (drafts + "d3/hist/100.hst").c_str(), times, 0);
  p->SetCurrent(p->Tiles().GetAt(p->Tiles().NextPosition(p->Tiles().GetHeadPosition())));  // d3
  ASSERT_EQ(2, p->ListHistory());
  EXPECT_EQ("200.hst", p->History()[0].file);
  p->DeleteSnapshot("200.hst");
  EXPECT_EQ(1, p->ListHistory());
  // A snapshot name containing ".." is refused with kErrArg, and the file it points at stays.
  EXPECT_EQ(qor::kErrArg, p->DeleteSnapshot("../../d1/d1.qor"));
  EXPECT_TRUE(FileExists((drafts + "d1/d1.qor").c_str()));

  // Deleting every checked draft skips the open one and leaves anything
  // outside the drafts folder alone.
  p->SelectItem(0xffff);
  ASSERT_EQ(0, p->DeleteCheckedDrafts());
  EXPECT_EQ((std::vector<std::string>{"name d2"}), Names(p));
  EXPECT_FALSE(FileExists((drafts + "d1/").c_str()));
  EXPECT_FALSE(FileExists((drafts + "d3/").c_str()));
  EXPECT_TRUE(FileExists((drafts + "d2/d2.qor").c_str()));
  EXPECT_EQ("keep", ReadFileText(env.tmp.path() + "outside/keep.txt"));
  ASSERT_EQ(0, idx.Load((drafts + "qorMediaLocalDraft.json").c_str()));
  EXPECT_EQ(nullptr, idx.GetRoot()->FindNode("d1"));
  EXPECT_NE(nullptr, idx.GetRoot()->FindNode("d2"));
}

// A double click on a tile adds its media to the timeline (the main view's
// add at the play head); single clicks add nothing. The last-click time is
// kept only by single clicks, so a third click close after the first adds
// again; draft tiles refuse, and item type 7 takes every click as single.
TEST_F(MediaTest, DoubleClickAddsTheTileToTheTimeline) {
  // The hook counts each add and records the path and item type passed to the main view.
  struct Added {
    std::vector<std::string> paths;
    std::vector<int32_t> types;
  } added;
  auto hook = [](void* user, const char* path, int32_t itemType, int64_t, int64_t) -> int32_t {
    Added* a = static_cast<Added*>(user);
    a->paths.push_back(path);
    a->types.push_back(itemType);
    return 0;
  };
  const std::string video = Copy(VideoClip(2, 160, 90), "dbl.mp4");
  struct Case {
    int32_t mediaType;
    int32_t itemType;  // 0: the file's own kind
    int clicks;
    size_t adds;
  } cases[] = {
      {11, 0, 1, 0},  // one click: picks the tile only
      {11, 0, 2, 1},  // double click: added once
      {11, 0, 3, 2},  // third click within the time of the first: again
      {23, 0, 2, 0},  // draft tiles never add
      {11, 7, 2, 0},  // transitions: every click is single
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.mediaType) + "/" + std::to_string(c.itemType) + " x" + std::to_string(c.clicks));
    added = Added();
    CViewMediaList* l = MakeList(c.mediaType);
    l->addToBoard = hook;
    l->addToBoardUser = &added;
    ASSERT_EQ(0, l->AddItem(video.c_str(), 1));
    CViewMediaItem* tile = l->Tiles().GetHead();
    ASSERT_NE(tile, nullptr);
    if (c.itemType) tile->itemType = c.itemType;
    // The middle of the tile's picture, left of its marks.
    const int32_t x = l->GetScreenLeft() + tile->GetRect().left + 30;
    const int32_t y = l->GetScreenTop() + tile->GetRect().top + l->headerHeight + 20;
    ASSERT_EQ(tile, l->ItemAt(x, y));
    // Each click is a pair of mouse events at the same point. Three clicks give two adds because
    // the second click is the only one that does not store a click time.
    for (int i = 0; i < c.clicks; ++i) {
      l->OnMouseEvent(1001, x, y, 0, 0);
      l->OnMouseEvent(1002, x, y, 0, 0);
    }
    EXPECT_EQ(c.adds, added.paths.size());
    for (size_t i = 0; i < added.paths.size(); ++i) {
      EXPECT_EQ(video, added.paths[i]);
      // With no override, the video tile's own item type is 1.
      EXPECT_EQ(c.itemType ? c.itemType : 1, added.types[i]);
    }
  }
}
