// Project and preset files: a timeline of real clips made with ffmpeg saves,
// reloads into a fresh engine context and saves byte-identically; the
// document layout of single items and headers; the reader's notifications,
// reloads and hostile files; presets; saves cut short by SIGKILL and saves
// into folders that cannot be written.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "core/BaseInst.h"
#include "core/ItemParam.h"
#include "core/OsLayer.h"
#include "core/RellJson.h"
#include "core/Result.h"
#include "item/ItemBase.h"
#include "movie/MovieFileOpen.h"
#include "movie/MovieFileSave.h"
#include "movie/MovieItemGroup.h"
#include "movie/MovieMng.h"
#include "movie/MovieTrack.h"
#include "support/Fixtures.h"
#include "support/TempDir.h"
#include "support/TestGL.h"

namespace {

const std::string& Clip() {
  static const std::string p = velmo_test::MakeMedia(
      "project_clip.mp4", {"-f", "lavfi", "-i", "testsrc2=size=96x64:rate=25:duration=2", "-f", "lavfi", "-i",
                           "sine=frequency=440:sample_rate=48000:duration=2", "-c:v", "libx264", "-pix_fmt", "yuv420p",
                           "-c:a", "aac", "-ac", "2", "-shortest"});
  return p;
}

const std::string& Sound() {
  static const std::string p = velmo_test::MakeMedia(
      "project_sound.wav", {"-f", "lavfi", "-i", "sine=frequency=330:sample_rate=48000:duration=2", "-ac", "2"});
  return p;
}

// One engine context with its timeline, and the host notifications it sent.
struct Engine {
  Engine() {
    CMovieMng::RegisterWithContext();
    CBaseInst::InitManagers(&inst);
    mng = inst.movieMng;
    inst.hostUser = this;
    inst.hostNotify = [](void* user, qorEventItem* info, int32_t) -> int32_t {
      // Media workers notify from their own threads; only the load codes count.
      Engine* self = static_cast<Engine*>(user);
      if (info->code == 0x20000000 || info->code == 0x20000010) {
        std::lock_guard<std::mutex> lock(self->noteLock);
        self->notes.push_back({info->code, (int32_t)info->value});
      }
      return 0;
    };
    CBaseInst::SetEngineState(&inst, CBaseInst::kStateEditing);
  }
  CMovieTrack* Track(int32_t id) {
    if (CMovieTrack* t = mng->FindTrack(id)) return t;
    CMovieTrack* t = new CMovieTrack(&inst, id);
    mng->AddTrack(t);
    return t;
  }
  int32_t Save(const std::string& path) {
    CMovieFileSave w(&inst);
    return w.Save(path.c_str(), 0);
  }
  // A user open (or reload) followed by the host's command 41.
  int32_t Open(const std::string& path, int32_t reload = 0, bool prepare = true) {
    CMovieFileOpen r(&inst);
    int32_t rc = r.Open(path.c_str(), reload);
    if (rc == qor::kOk && prepare) mng->PrepareMedia();
    return rc;
  }
  std::vector<CItemBase*> Items(int32_t track) {
    CMovieTrack* t = mng->FindTrack(track);
    return t ? t->ItemSnapshot() : std::vector<CItemBase*>();
  }

  // Declared first: the context's threads may notify until it is gone.
  std::mutex noteLock;
  std::vector<std::pair<int32_t, int32_t>> notes;
  CBaseInst inst;
  CMovieMng* mng = nullptr;
};

class ProjectFileTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(gl.ok()); }

  // Two video clips and a sound on two tracks, with flags, a group, track
  // switches, rectangles, colour and face blocks, every key-frame array,
  // constant speed and a speed curve, and two sub-items.
  void Build(Engine& e) {
    e.inst.moviePos = 1234;
    e.inst.pixelTime = 7.5;
    e.inst.boardLeft = 300;
    CMovieTrack* t1 = e.Track(1);
    CMovieTrack* t2 = e.Track(2);
    CItemBase* v1 = e.mng->AddItem(t1, Clip().c_str(), 1, 0);
    CItemBase* v2 = e.mng->AddItem(t1, Clip().c_str(), 1, 2000);
    CItemBase* v3 = e.mng->AddItem(t1, Clip().c_str(), 1, 4000);
    CItemBase* a = e.mng->AddItem(t2, Sound().c_str(), 2, 500);
    ASSERT_TRUE(v1 && v2 && v3 && a);
    t2->SetFlag(CMovieTrack::kFlagMute, 1);
    t2->SetFlag(CMovieTrack::kFlagLock, 1);
    e.mng->SetFlag(1, 1000);
    e.mng->SetFlag(1, 2500);
    e.mng->GetFlags()->GetTail()->text = strdup("quote \" back \\ crlf \r\n end");
    std::vector<CItemBase*> group{v1, a};
    ASSERT_EQ(0, e.mng->GetGroups()->Command(CMovieItemGroup::kMakeGroup, 0, 0, &group));

    v1->rectMovie = RECTF(0.1f, 0.2f, 0.9f, 0.75f);
    v1->rectVCrop = RECTF(0.0f, 0.125f, 1.0f, 0.875f);
    if (!v1->colorProp) v1->colorProp = new qorColorProp();
    std::memset(v1->colorProp, 0, sizeof(qorColorProp));
    v1->colorProp->Temp = 12;
    v1->colorProp->Sharpness = -7;
    if (!v1->faceProp) v1->faceProp = new qorFaceProp();
    *v1->faceProp = qorFaceProp{1, 3, 0, 0, 9};
    v1->Alpha = 70;
    v1->Angle = 15;
    v1->FlipX = 1;
    v1->vertexPosX = 0.25f;
    v1->vertexScaleY = 1.5f;
    ASSERT_NE(nullptr, v1->attachedItem);
    v1->attachedItem->Volume = 0.5f;
    v1->attachedItem->FadeIn = 1000;
    v1->keyfrmFlagPos.push_back({100, 0, 1});
    v1->keyfrmAlpha.push_back({200, 0, 40});
    v1->keyfrmAlpha.push_back({900, 0, 90});
    v1->keyfrmAngle.push_back({300, 10, 45});
    v1->keyfrmValue.push_back({400, 0, 60});
    for (int i = 0; i < 8; i++) v1->keyfrmColor[i].push_back({(int64_t)(100 * i), 0, i * 3});
    v1->keyfrmMovieScale.push_back({500, 0, 1.25f, 0.75f});
    v1->keyfrmMoviePosition.push_back({600, 0, -0.5f, 0.5f});
    qorRectKey rk;
    rk.pos = 700;
    rk.rect = RECTF(0.1f, 0.1f, 0.6f, 0.7f);
    v1->keyfrmVideoPosition.push_back(rk);

    double speed = 2.0;
    ASSERT_EQ(0, v2->SetParam(QOR_PARAM_SPEED_CURVE, 1, 0, &speed));
    std::vector<qorPoint> dots{{0.0f, 0.0f, 1}, {0.5f, 0.25f, 1}, {1.0f, 0.0f, 1}};
    ASSERT_EQ(0, v3->SetParam(QOR_PARAM_SPEED_CURVE, 2, 0, &dots));
    ASSERT_EQ(2, v3->speedType);

    for (int i = 0; i < 2; i++) {
      CItemBase* sub = e.mng->CreateItem(t1, 2);
      ASSERT_EQ(0, sub->Open(Sound().c_str(), 2));
      sub->parentItem = v1;
      sub->Volume = 0.125f * (i + 1);
      if (i == 1) sub->itemPrev = v1->itemList.GetHead();
      v1->itemList.AddTail(sub);
    }
    a->Volume = 0.75f;
  }

  velmo_test::GLContext gl;
  velmo_test::TempDir dir;
};

TEST_F(ProjectFileTest, AProjectSavesReloadsAndSavesByteIdentically) {
  std::string first = dir.file("first.qor"), again = dir.file("again.qor"), second = dir.file("second.qor");
  {
    Engine e;
    Build(e);
    ASSERT_EQ(0, e.Save(first));
    ASSERT_EQ(0, e.Save(again));
  }
  std::string text = velmo_test::ReadFileText(first);
  ASSERT_EQ(text, velmo_test::ReadFileText(again));
  ASSERT_EQ(0, text.compare(0, 3, "\xEF\xBB\xBF"));
  // Values precede child objects; flags and groups precede the tracks.
  EXPECT_LT(text.find("\"trackNum\":2"), text.find("\"flagPos\""));
  EXPECT_LT(text.find("\"flagPos\""), text.find("\"groupList\""));
  EXPECT_LT(text.find("\"groupList\""), text.find("\"Track_01\""));

  Engine e;
  ASSERT_EQ(0, e.Open(first));
  ASSERT_EQ(0, e.Save(second));
  EXPECT_EQ(text, velmo_test::ReadFileText(second));

  // What the reload holds, beyond the bytes.
  EXPECT_EQ(1234, e.inst.moviePos);
  EXPECT_DOUBLE_EQ(7.5, e.inst.pixelTime);
  std::vector<CItemBase*> t1 = e.Items(1), t2 = e.Items(2);
  ASSERT_EQ(3u, t1.size());
  ASSERT_EQ(1u, t2.size());
  CItemBase* v1 = t1[0];
  ASSERT_NE(nullptr, v1->attachedItem);
  EXPECT_FLOAT_EQ(0.5f, v1->attachedItem->Volume);
  EXPECT_EQ(1000, v1->attachedItem->FadeIn);
  ASSERT_EQ(2, v1->itemList.GetCount());
  EXPECT_EQ(v1->itemList.GetHead(), v1->itemList.GetTail()->itemPrev);
  EXPECT_EQ(2, v1->keyfrmAlpha.size());
  EXPECT_EQ(90, v1->keyfrmAlpha[1].val);
  EXPECT_DOUBLE_EQ(2.0, t1[1]->Speed);
  EXPECT_EQ(2, t1[2]->speedType);
  EXPECT_EQ(3u, t1[2]->speedDots.size());
  int32_t on = 0;
  e.mng->FindTrack(2)->GetFlag(CMovieTrack::kFlagMute, &on);
  EXPECT_EQ(1, on);
  ASSERT_EQ(1, e.mng->GetGroups()->GetCount());
  EXPECT_EQ(2, e.mng->GetGroups()->groups.GetHead()->members.GetCount());
  EXPECT_NE(0, v1->groupIndex);
  EXPECT_STREQ("quote \" back \\ crlf \r\n end", e.mng->GetFlags()->GetTail()->text);
  // Items made after the load never reuse a loaded id.
  int32_t largest = 0;
  for (CItemBase* it : t1) largest = std::max(largest, it->itemID);
  std::unique_ptr<CItemBase> fresh(e.mng->CreateItem(nullptr, 2));
  EXPECT_GT(fresh->itemID, largest);
  // A second open replaces the groups instead of appending to them.
  ASSERT_EQ(0, e.Open(first));
  EXPECT_EQ(1, e.mng->GetGroups()->GetCount());
}

TEST_F(ProjectFileTest, SingleValuesAndHeadersFollowTheirDefaults) {
  Engine e;
  // An item holding only defaults writes its type, name and media path.
  std::unique_ptr<CItemBase> item(e.mng->CreateItem(nullptr, 2));
  item->itemID = 0;
  item->FileDur = item->MediaDur = item->MediaEnd = 0;
  item->audioTrackSel = 0;
  item->itemFileName = strdup("/media/a.wav");
  CMovieFileSave w(&e.inst);
  CJsonNode root("root");
  w.SaveItem(item.get(), 0, &root);
  CJsonNode* node = root.FindNode("item_000000");
  ASSERT_NE(nullptr, node);
  std::vector<std::string> keys;
  POSITION pos = node->m_lstItem.GetHeadPosition();
  while (pos) keys.push_back(node->m_lstItem.GetNext(pos)->m_pName);
  EXPECT_EQ((std::vector<std::string>{"itemType", "itemName", "itemFileName"}), keys);
  EXPECT_EQ(0, node->m_lstNode.GetCount());
  // Read back onto an item full of other values, every value is a default.
  std::unique_ptr<CItemBase> back(e.mng->CreateItem(nullptr, 2));
  back->Alpha = 5;
  back->MediaEnd = 777;
  back->Speed = 3;
  CMovieFileOpen r(&e.inst);
  r.ExchangeItem(node, back.get());
  EXPECT_EQ(100, back->Alpha);
  EXPECT_EQ(0, back->MediaEnd);
  EXPECT_EQ(1.0, back->Speed);
  EXPECT_EQ(0, back->itemID);

  struct Case {
    const char* what;
    const char* json;
    int32_t width, height, frameTime, channels;
    double pixelTime;
  } cases[] = {
      {"no tracks, flags or groups",
       R"({"Product":"velmoEditor","movieWidth":640,"movieHeight":360,"frameTime":40000,"channels":1})", 0, 0, 1, 2,
       0.0},
      {"a flag keeps the header",
       R"({"Product":"velmoEditor","movieWidth":640,"movieHeight":360,"channels":1,"flagPos":{"flag_0000":{"pos":5}}})",
       640, 360, 40000, 1, 0.0},
      {"pixelTime read", R"({"Product":"velmoEditor","pixelTime":3.25,"flagPos":{"f":{"pos":5}}})", 0, 0, 40000, 2,
       3.25},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(velmo_test::WriteFileText(dir.file("h.qor"), c.json));
    e.inst.pixelTime = 11;
    ASSERT_EQ(0, e.Open(dir.file("h.qor")));
    EXPECT_EQ(c.width, e.inst.movieWidth);
    EXPECT_EQ(c.height, e.inst.movieHeight);
    EXPECT_EQ(c.frameTime, e.inst.frameTime);
    EXPECT_EQ(c.channels, e.inst.channels);
    EXPECT_EQ(c.pixelTime, e.inst.pixelTime);
  }
}

TEST_F(ProjectFileTest, TheReaderWalksObjectsInFileOrderWhateverTheirKeys) {
  Engine e;
  std::string json =
      std::string(R"({"Product":"velmoEditor","flagPos":{"b":{"pos":900},"a":{"pos":100,"text":"x"}},)") +
      R"("someTrack":{"trackIndex":3,"zz":{"itemType":2,"itemID":7,"itemFileName":")" + Sound() +
      R"(","FileDur":-1,"MoviePos":100,"itemNext":8},"aa":{"itemType":2,"itemID":8,"itemFileName":")" + Sound() +
      R"(","MoviePos":50,"itemPrev":7}},"other":{"trackIndex":3,"k":{"itemType":99}}})";
  ASSERT_TRUE(velmo_test::WriteFileText(dir.file("o.qor"), json));
  ASSERT_EQ(0, e.Open(dir.file("o.qor")));
  std::vector<CItemBase*> items = e.Items(3);
  ASSERT_EQ(2u, items.size());
  EXPECT_EQ(7, items[0]->itemID);  // file order, not time or key order
  EXPECT_EQ(4294967295LL, items[0]->FileDur);
  EXPECT_EQ(items[1], items[0]->itemNext);
  EXPECT_EQ(items[0], items[1]->itemPrev);
  ASSERT_EQ(2, e.mng->GetFlags()->GetCount());
  EXPECT_EQ(900, e.mng->GetFlags()->GetHead()->pos);
  EXPECT_STREQ("x", e.mng->GetFlags()->GetTail()->text);
  EXPECT_EQ(1, e.mng->GetTrackCount());  // the second object with id 3 adds to the first
}

TEST_F(ProjectFileTest, UserOpensNotifyAndWaitForTheHostReloadsStayQuiet) {
  Engine e;
  Build(e);
  const std::string p = dir.file("p.qor");
  ASSERT_EQ(0, e.Save(p));
  e.notes.clear();
  ASSERT_EQ(0, e.Open(p, 0, false));
  EXPECT_EQ(1, e.inst.engineState.load());
  EXPECT_EQ((std::vector<std::pair<int32_t, int32_t>>{{0x20000000, 0}, {0x20000010, 0}}), e.notes);
  e.mng->PrepareMedia();
  EXPECT_EQ(2, e.inst.engineState.load());
  // A reload keeps the movie size (a stored size of 0 aside) and posts nothing.
  e.notes.clear();
  e.inst.movieWidth = 96;
  e.inst.movieHeight = 64;
  ASSERT_TRUE(velmo_test::WriteFileText(dir.file("r.qor"), R"({"Product":"velmoEditor","flagPos":{"f":{"pos":1}}})"));
  ASSERT_EQ(0, e.Open(dir.file("r.qor"), 1, false));
  EXPECT_TRUE(e.notes.empty());
  EXPECT_EQ(1, e.inst.engineState.load());
  EXPECT_EQ(0, e.mng->GetTrackCount());
  // Documents that are not projects go to the partner import, which wants
  // "trackCount".
  for (const char* text : {R"({"Product":"velmoPreset","item_000000":{"itemType":1}})", "{}"}) {
    SCOPED_TRACE(text);
    e.notes.clear();
    ASSERT_TRUE(velmo_test::WriteFileText(dir.file("n.qor"), text));
    EXPECT_EQ(qor::kErrFailed, e.Open(dir.file("n.qor")));
    EXPECT_EQ((std::vector<std::pair<int32_t, int32_t>>{{0x20000000, 0}, {0x20000010, -1}}), e.notes);
    EXPECT_EQ(2, e.inst.engineState.load());
  }
}

TEST_F(ProjectFileTest, HostileFilesOpenCleanlyOrAreRefused) {
  std::string longPath(600, 'a');
  std::string deep;
  for (int i = 0; i < 400; i++) deep += "{\"a\":";
  deep += "1";
  for (int i = 0; i < 400; i++) deep += "}";
  std::string random;
  std::mt19937 rng(7);
  for (int i = 0; i < 4096; i++) random += (char)(rng() & 0xFF);
  const std::string shape = "{\"type\":3,\"text\":\"" + std::string(9 * 1024, 'x') + "\"}";
  const std::string item = R"("itemType":2,"itemFileName":")" + Sound() + "\"";
  struct Case {
    const char* what;
    std::string json;
    int32_t rc;
    int32_t frameTime, sampleRate, channels, width, items;
  } cases[] = {
      {"random bytes", random, qor::kErrFailed, -1, -1, -1, -1, -1},
      {"deep nesting", deep, qor::kErrFailed, -1, -1, -1, -1, -1},
      {"link cycle",
       R"({"Product":"velmoEditor","t":{"trackIndex":1,"a":{)" + item +
           R"(,"itemID":1,"itemNext":2,"itemPrev":2},"b":{)" + item +
           R"(,"itemID":2,"itemNext":1,"itemPrev":1},"c":{)" + item + R"(,"itemID":3,"itemNext":3}}})",
       0, 40000, 48000, 2, 0, 3},
      {"frameTime 0, sampleRate 0, channels 99",
       R"({"Product":"velmoEditor","frameTime":0,"sampleRate":0,"channels":99,"flagPos":{"f":{"pos":1}}})", 0, 40000,
       48000, 2, 0, 0},
      {"frameTime 500, movieWidth 100000",
       R"({"Product":"velmoEditor","frameTime":500,"movieWidth":100000,"movieHeight":720,"flagPos":{"f":{"pos":1}}})",
       0, 40000, 48000, 2, 0, 0},
      {"9 KiB shape",
       R"({"Product":"velmoEditor","t":{"trackIndex":1,"a":{)" + item + R"(,"shapeItem":[)" + shape + "]}}}", 0, 40000,
       48000, 2, 0, 1},
      {"mask file outside the draft",
       R"({"Product":"velmoEditor","t":{"trackIndex":1,"a":{)" + item +
           R"(,"maskItem":{"maskType":102,"maskFile":"../x"}}}})",
       0, 40000, 48000, 2, 0, 1},
      {"partner ratio 0.01", R"({"ratio":0.01,"trackCount":1,"tracks":[]})", 0, 33333, -1, -1, 1920, 0},
      {"partner paths of 600 bytes and none",
       R"({"trackCount":1,"tracks":[{"trackIndex":2,"clips":[{"AssetInfo":{"type":2,"srcPath":")" + longPath +
           R"("}},{"AssetInfo":{"type":2}},{"AssetInfo":{"type":2,"srcPath":")" + Sound() + R"("}}]}]})",
       0, 33333, -1, -1, 1920, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    velmo_test::TempDir draft;
    const std::string path = draft.file("d/h.qor");
    DirCreatePath(draft.file("d/").c_str());
    ASSERT_TRUE(velmo_test::WriteFileText(path, c.json));
    Engine e;
    std::snprintf(e.inst.draftFolder, sizeof(e.inst.draftFolder), "%s", draft.file("d/").c_str());
    EXPECT_EQ(c.rc, e.Open(path));
    if (c.frameTime >= 0) {
      EXPECT_EQ(c.frameTime, e.inst.frameTime);
    }
    if (c.sampleRate >= 0) {
      EXPECT_EQ(c.sampleRate, e.inst.sampleRate);
    }
    if (c.channels >= 0) {
      EXPECT_EQ(c.channels, e.inst.channels);
    }
    if (c.width >= 0) {
      EXPECT_EQ(c.width, e.inst.movieWidth);
    }
    if (c.width == 1920) {
      EXPECT_EQ(1080, e.inst.movieHeight);
    }
    if (c.items >= 0) {
      EXPECT_EQ(c.items, e.mng->CountItems());
    }
    // Nothing was written beside the draft folder, and a reload still saves.
    EXPECT_EQ(std::vector<std::string>{"d"}, velmo_test::ListDir(draft.path()));
    EXPECT_EQ(std::vector<std::string>{"h.qor"}, velmo_test::ListDir(draft.file("d/")));
    if (c.rc == 0 && e.inst.engineState.load() == 2) {
      EXPECT_EQ(0, e.Save(draft.file("d/again.qor")));
    }
  }
}

TEST(ProjectFileTextProps, TextPropertiesRoundTripWithTheirSwitchedKeys) {
  CBaseInst inst;
  qorSubttProp p;
  p.version = 1;
  p.baseSize = 0.1f;
  p.Scale = 1.0f;
  p.colorRed = p.colorGreen = p.colorBlue = 255;
  p.Alpha = 255;
  p.Border = 1;
  p.boardWidth = 25;
  p.boardColorGreen = 200;
  p.Shadow = 1;
  p.shadowColorAlpha = 204;
  p.shadowBlue = 5;
  p.shadowDist = 9;
  p.shadowRotate = 45;
  p.boxColorRed = 77;  // the box is off: not written
  p.Text = "line \"one\"\r\nline two \\ end";
  p.fontName = "Noto";
  CMovieFileSave w(&inst);
  CJsonNode node("subttProp");
  ASSERT_EQ(0, w.ExchangeTextProp(&node, &p));
  EXPECT_EQ(nullptr, node.FindItem("boxColorRed"));
  EXPECT_EQ(nullptr, node.FindItem("shadowRotate"));  // equal to its default
  EXPECT_NE(nullptr, node.FindItem("Path"));          // always written
  // Through the document's text and back.
  CRellJson doc;
  doc.GetRoot()->AddNode(new CJsonNode("subttProp"));
  w.ExchangeTextProp(doc.GetRoot()->FindNode("subttProp"), &p);
  char text[4096];
  ASSERT_GT(doc.Write(nullptr, text, sizeof(text)), 0);
  CRellJson back;
  ASSERT_EQ(0, back.Parse(text, 0));
  qorSubttProp q;
  CMovieFileOpen r(&inst);
  ASSERT_EQ(0, r.ExchangeTextProp(back.GetRoot()->FindNode("subttProp"), &q));
  EXPECT_EQ(p.Text, q.Text);
  EXPECT_EQ("Noto", q.fontName);
  EXPECT_EQ(200, q.boardColorGreen);
  EXPECT_EQ(9, q.shadowDist);
  EXPECT_EQ(0, q.boxColorRed);
  EXPECT_FLOAT_EQ(0.1f, q.baseSize);
  EXPECT_EQ(qor::kErrArg, r.ExchangeTextProp(nullptr, &q));
}

TEST(ProjectFileNames, MaskDataFilesAreOnlyPlainNamesInTheDraftFolder) {
  struct Case {
    const char* name;
    bool plain;
  } cases[] = {{"qorMaskData_12.dat", true},
               {"qorMaskData.dat", true},
               {"../x", false},
               {"a/b", false},
               {"a\\b", false},
               {"..", false},
               {"", false},
               {nullptr, false}};
  for (const Case& c : cases) EXPECT_EQ(c.plain, MovieFilePlainName(c.name)) << (c.name ? c.name : "null");
}

TEST_F(ProjectFileTest, PartnerDraftsImportTimesKindsSpeedAndKeys) {
  const std::string png = velmo_test::PngPicture();
  const std::string json =
      R"({"ratio":0.5625,"trackCount":2,"tracks":[)"
      R"({"clips":[{"AssetInfo":{"type":3,"duration":3000,"srcPath":")" +
      png +
      R"("},"30021":0,"30011":0,"30012":3000}]},)"
      R"({"trackIndex":4,"clips":[{"AssetInfo":{"type":1,"duration":2000,"srcPath":")" +
      Clip() +
      R"(","frameRateNum":25,"frameRateDen":1},"30021":2000,"30011":100,"30012":1500,"10043":80,)"
      R"("10037":[0.25,-0.5],"1000d":1,"ZSpeedInfo":{"ZSpeedType":1,"speedRate":1.00001},)"
      R"("keyFrameArray":[{"id":"10043","timeStamp":500,"metaType":2,"value":40},{"timeStamp":9}]},)"
      R"({"AssetInfo":{"type":7,"srcPath":")" +
      Sound() + R"("}},{"AssetInfo":{"type":10,"srcPath":"x"}}]}]})";
  ASSERT_TRUE(velmo_test::WriteFileText(dir.file("zept.json"), json));
  Engine e;
  e.inst.movieRatio = 3;
  ASSERT_EQ(0, e.Open(dir.file("zept.json")));
  EXPECT_EQ((std::vector<std::pair<int32_t, int32_t>>{{0x20000000, 0}, {0x20000010, 1}}), e.notes);
  EXPECT_EQ(2, e.inst.engineState.load());
  EXPECT_EQ(1920, e.inst.movieWidth);
  EXPECT_EQ(3412, e.inst.movieHeight);
  EXPECT_EQ(0, e.inst.movieRatio);
  EXPECT_EQ(33333, e.inst.frameTime);
  // A track without "trackIndex" is track 5.
  std::vector<CItemBase*> still = e.Items(5);
  ASSERT_EQ(1u, still.size());
  EXPECT_EQ(1, still[0]->itemType);
  EXPECT_EQ(1, still[0]->isPicture);
  EXPECT_EQ(3000, still[0]->MediaDur);
  std::vector<CItemBase*> clips = e.Items(4);
  // Kind 7 makes a transition (with no second clip to join, it joins none);
  // kind 10 makes nothing.
  ASSERT_EQ(2u, clips.size());
  EXPECT_EQ(7, clips[1]->itemType);
  EXPECT_EQ(nullptr, clips[1]->itemPrev);
  CItemBase* v = clips[0];
  EXPECT_EQ(2000, v->MoviePos);
  EXPECT_EQ(100, v->MediaPos);
  EXPECT_EQ(1500, v->MediaEnd);
  EXPECT_EQ(0, v->speedType);              // 1.00001 counts as 1.0
  EXPECT_EQ(25 * 1000 / 1, v->frameTime);  // frameRateNum * 1000 / frameRateDen
  EXPECT_FLOAT_EQ(0.25f, v->vertexPosX);
  EXPECT_FLOAT_EQ(-0.5f, v->vertexPosY);
  EXPECT_EQ(0, v->UseAudio);  // muted
  ASSERT_EQ(1u, v->keyfrmAlpha.size());
  EXPECT_EQ(40, v->keyfrmAlpha[0].val);
  // The item keeps its keys in media time.
  EXPECT_EQ(2500, v->keyfrmAlpha[0].pos - v->MediaPos + v->MoviePos);
}

TEST_F(ProjectFileTest, PresetsRoundTripOntoNewItems) {
  Engine e;
  Build(e);
  CItemBase* v1 = e.Items(1)[0];
  const std::string preset = dir.file("look.qor"), again = dir.file("again.qor");
  CMovieFileSave w(&e.inst);
  ASSERT_EQ(0, w.SavePreset(preset.c_str(), v1));
  std::string text = velmo_test::ReadFileText(preset);
  EXPECT_NE(std::string::npos, text.find("\"Product\":\"velmoPreset\""));
  EXPECT_NE(std::string::npos, text.find("\"itemListNum\":2"));
  EXPECT_EQ(std::string::npos, text.find("trackNum"));
  CItemBase* made = e.mng->AddItem(e.Track(7), preset.c_str(), 300, 9000);
  ASSERT_NE(nullptr, made);
  EXPECT_NE(v1->itemID, made->itemID);
  EXPECT_EQ(70, made->Alpha);
  EXPECT_EQ(2, made->itemList.GetCount());
  EXPECT_EQ(2u, made->keyfrmAlpha.size());
  EXPECT_EQ(1, made->FlipX);
  EXPECT_FLOAT_EQ(0.5f, made->Volume);
  ASSERT_NE(nullptr, made->colorProp);
  EXPECT_EQ(-7, made->colorProp->Sharpness);
  EXPECT_EQ(0, std::memcmp(&v1->rectMovie, &made->rectMovie, sizeof(RECTF)));
  EXPECT_FLOAT_EQ(0.25f, made->itemList.GetTail()->Volume);
  EXPECT_EQ(made->itemList.GetHead(), made->itemList.GetTail()->itemPrev);
  // The item's own media is not opened: it has no file and keeps its place.
  EXPECT_EQ(nullptr, made->itemFileName);
  EXPECT_EQ(9000, made->MoviePos);
  // Applied onto a second item, the preset gives the same values again.
  CItemBase* other = e.mng->AddItem(e.Track(8), preset.c_str(), 300, 0);
  ASSERT_NE(nullptr, other);
  EXPECT_NE(made->itemID, other->itemID);
  CMovieFileSave w2(&e.inst);
  ASSERT_EQ(0, w2.SavePreset(again.c_str(), made));
  const std::string first = velmo_test::ReadFileText(again);
  other->itemID = made->itemID;
  other->MoviePos = made->MoviePos;
  for (POSITION a = made->itemList.GetHeadPosition(), b = other->itemList.GetHeadPosition(); a && b;) {
    CItemBase* sa = made->itemList.GetNext(a);
    CItemBase* sb = other->itemList.GetNext(b);
    sb->MoviePos = sa->MoviePos;
  }
  ASSERT_EQ(0, w2.SavePreset(again.c_str(), other));
  EXPECT_EQ(first, velmo_test::ReadFileText(again));
  EXPECT_EQ(nullptr, e.mng->AddItem(e.Track(7), dir.file("missing.qor").c_str(), 300, 0));
}

TEST_F(ProjectFileTest, SavesCutShortLeaveAProjectThatOpens) {
  Engine e;
  Build(e);
  const std::string target = dir.file("kill.qor");
  ASSERT_EQ(0, e.Save(target));
  const std::string good = velmo_test::ReadFileText(target);
  std::mt19937 rng(11);
  for (int i = 0; i < 200; i++) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      for (;;) e.Save(target);
    }
    TimeSleepUs((int64_t)(rng() % 4000));
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_EQ(good, velmo_test::ReadFileText(target)) << "after kill " << i;
  }
  Engine back;
  EXPECT_EQ(0, back.Open(target));
}

TEST_F(ProjectFileTest, SavesIntoFoldersThatCannotBeWrittenFail) {
  Engine e;
  Build(e);
  ASSERT_TRUE(velmo_test::WriteFileText(dir.file("plain"), "x"));
  std::vector<std::string> targets{dir.file("missing/p.qor"), dir.file("plain/p.qor")};
  if (geteuid() != 0) {
    DirCreatePath(dir.file("ro/").c_str());
    chmod(dir.file("ro").c_str(), 0555);
    targets.push_back(dir.file("ro/p.qor"));
  }
  CMovieFileSave w(&e.inst);
  for (const std::string& t : targets) {
    SCOPED_TRACE(t);
    EXPECT_EQ(qor::kErrFailed, w.Save(t.c_str(), 0));
    EXPECT_EQ(qor::kErrFailed, w.SavePreset(t.c_str(), e.Items(1)[0]));
  }
  chmod(dir.file("ro").c_str(), 0755);
}

}  // namespace
