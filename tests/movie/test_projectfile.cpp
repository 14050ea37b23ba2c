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

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "core/BaseInst.h"
#include "core/ItemParam.h"
#include "core/OsLayer.h"
#include "core/RellJson.h"
#include "core/Result.h"
#include "item/ItemBase.h"
#include "item/ItemMask.h"
#include "item/ItemShape.h"
#include "item/ItemSubtt.h"
#include "item/ItemSwitch.h"
#include "movie/MediaBase.h"
#include "movie/MediaMng.h"
#include "movie/MovieFileOpen.h"
#include "movie/MovieFileSave.h"
#include "movie/MovieItemGroup.h"
#include "movie/MovieMng.h"
#include "movie/MovieTrack.h"
#include "support/Fixtures.h"
#include "support/TempDir.h"
#include "support/TestGL.h"

namespace {

// Builds the clip once per process, on the first call, and keeps its path in a function-local
// static so every later call returns the same file. The arguments are ffmpeg options: a 96x64 test
// pattern at 25 fps and a 440 Hz sine, both 2 s long, encoded as H.264 and stereo AAC. -shortest
// ends the file at the shorter of the two streams.
const std::string& Clip() {
  static const std::string p = velmo_test::MakeMedia(
      "project_clip.mp4", {"-f", "lavfi", "-i", "testsrc2=size=96x64:rate=25:duration=2", "-f", "lavfi", "-i",
                           "sine=frequency=440:sample_rate=48000:duration=2", "-c:v", "libx264", "-pix_fmt", "yuv420p",
                           "-c:a", "aac", "-ac", "2", "-shortest"});
  return p;
}

// Same one-time pattern as Clip(): a 2 s, 330 Hz, stereo WAV at 48 kHz. The sub-item checks near
// the end rely on these facts: 48000 Hz, 2 channels and a file length above 1900 ms.
const std::string& Sound() {
  static const std::string p = velmo_test::MakeMedia(
      "project_sound.wav", {"-f", "lavfi", "-i", "sine=frequency=330:sample_rate=48000:duration=2", "-ac", "2"});
  return p;
}

// The draft folder every engine made from now on works in (the program
// folder when empty).
std::string& DraftFolder() {
  // A static rather than a fixture member, so the Engine constructor can read it without a
  // reference to the fixture. SetUp points it at the temporary folder and TearDown empties it
  // again.
  static std::string folder;
  return folder;
}

// One engine context with its timeline, and the host notifications it sent.
struct Engine {
  // Order matters: the context is registered and its managers are made before movieMng is read.
  // The folders and the host callback are set before the engine enters the editing state.
  Engine() {
    CMovieMng::RegisterWithContext();
    CBaseInst::InitManagers(&inst);
    // Subtitle items find their style packages below the material folder.
    const char* src = std::getenv("VELMO_SOURCE_DIR");
    // The trailing slash lets "subtt/default" resolve directly below the folder. Without
    // VELMO_SOURCE_DIR the path is relative to the current directory, and snprintf truncates it to
    // the buffer.
    std::snprintf(inst.materialFolder, sizeof(inst.materialFolder), "%s/res/", src ? src : ".");
    // With an empty DraftFolder the draftFolder that InitManagers left is kept as it is.
    if (!DraftFolder().empty()) std::snprintf(inst.draftFolder, sizeof(inst.draftFolder), "%s", DraftFolder().c_str());
    mng = inst.movieMng;
    // The lambda below captures nothing, so it can become a plain function pointer; it reaches
    // this Engine only through hostUser.
    inst.hostUser = this;
    // Returns 0 for every notification. Only the two load codes are recorded, with the value
    // narrowed to 32 bits.
    inst.hostNotify = [](void* user, qorEventItem* info, int32_t) -> int32_t {
      // Media workers notify from their own threads; only the load codes count.
      Engine* self = static_cast<Engine*>(user);
      // The lock guards notes against worker threads. Entries stay in order of arrival, and the
      // tests compare whole sequences against it.
      if (info->code == 0x20000000 || info->code == 0x20000010) {
        std::lock_guard<std::mutex> lock(self->noteLock);
        self->notes.push_back({info->code, (int32_t)info->value});
      }
      return 0;
    };
    // After a user Open the tests expect engineState 1, and 2 once PrepareMedia has run.
    CBaseInst::SetEngineState(&inst, CBaseInst::kStateEditing);
  }
  // Returns the existing track with this id, or makes one and hands it to the manager; nothing in
  // this file deletes it. Two tracks with one id can only come from calling AddTrack directly.
  CMovieTrack* Track(int32_t id) {
    if (CMovieTrack* t = mng->FindTrack(id)) return t;
    CMovieTrack* t = new CMovieTrack(&inst, id);
    mng->AddTrack(t);
    return t;
  }
  // A fresh writer on each call, with mode 0. The return is the writer's code, 0 on success.
  int32_t Save(const std::string& path) {
    CMovieFileSave w(&inst);
    return w.Save(path.c_str(), 0);
  }
  // A user open (or reload) followed by the host's command 41.
  int32_t Open(const std::string& path, int32_t reload = 0, bool prepare = true) {
    // The reload flag is passed to the reader unchanged.
    CMovieFileOpen r(&inst);
    int32_t rc = r.Open(path.c_str(), reload);
    // PrepareMedia plays the role of the host's command 41. Passing prepare=false lets a test
    // observe state 1 and the notes before the media are registered.
    if (rc == qor::kOk && prepare) mng->PrepareMedia();
    return rc;
  }
  // Returns an empty vector for a missing track, so size assertions fail cleanly instead of
  // dereferencing null.
  std::vector<CItemBase*> Items(int32_t track) {
    CMovieTrack* t = mng->FindTrack(track);
    return t ? t->ItemSnapshot() : std::vector<CItemBase*>();
  }

  // Declared first: the context's threads may notify until it is gone.
  std::mutex noteLock;
  // Pairs of notification code and value, in arrival order. Tests clear it before the open they
  // check.
  std::vector<std::pair<int32_t, int32_t>> notes;
  // Members are destroyed in reverse order, so inst goes first and the mutex and vector outlive
  // its threads.
  CBaseInst inst;
  // Borrowed from inst.movieMng; the Engine never deletes it.
  CMovieMng* mng = nullptr;
};

// The bytes of a small PNG picture of the given size.
std::string PngBytes(int width, int height) { return velmo_test::ReadFileText(velmo_test::PngPicture(width, height)); }

// Yields null both when the item has no mask and when maskItem is some other type.
CItemMask* MaskOf(CItemBase* item) { return dynamic_cast<CItemMask*>(item->maskItem); }

// Gives an empty string for no mask, a zero or negative size, or a null buffer. Tests therefore
// compare against "" to mean "no mask data".
std::string MaskBytes(CItemBase* item) {
  CItemMask* mask = MaskOf(item);
  const uint8_t* bytes = nullptr;
  const int32_t size = mask ? mask->GetMaskData(&bytes) : 0;
  // Copies exactly size bytes, so PNG data containing zero bytes is kept whole.
  return size > 0 && bytes ? std::string(reinterpret_cast<const char*>(bytes), (size_t)size) : std::string();
}

// Returns a copy of the holder's vector; the pointers stay owned by the holder. Without a shape
// holder the result is empty.
std::vector<CShapeItem*> ShapesOf(CItemBase* item) {
  auto* holder = dynamic_cast<CItemShape*>(item->shapeItem);
  return holder ? holder->shapes : std::vector<CShapeItem*>();
}

// Each test gets a GL context and its own temporary folder. Every Engine made inside a test works
// in that folder, so mask data files land there.
class ProjectFileTest : public ::testing::Test {
 protected:
  // Without a GL context the test stops here, before any engine is built.
  void SetUp() override {
    ASSERT_TRUE(gl.ok());
    DraftFolder() = dir.path();
  }
  // Clearing it means Engines built after this test fall back to the program folder.
  void TearDown() override { DraftFolder().clear(); }

  // Two video clips and a sound on two tracks, with flags, a group, track
  // switches, rectangles, colour and face blocks, every key-frame array,
  // constant speed and a speed curve, and two sub-items.
  void Build(Engine& e) {
    // Header values that the reload in the first test checks: 1234, 7.5 and 300.
    e.inst.moviePos = 1234;
    e.inst.pixelTime = 7.5;
    e.inst.boardLeft = 300;
    CMovieTrack* t1 = e.Track(1);
    CMovieTrack* t2 = e.Track(2);
    // AddItem takes track, media path, kind and timeline position. Three 2 s clips at 0, 2000 and
    // 4000 ms go on track 1, and the sound at 500 ms on track 2.
    CItemBase* v1 = e.mng->AddItem(t1, Clip().c_str(), 1, 0);
    CItemBase* v2 = e.mng->AddItem(t1, Clip().c_str(), 1, 2000);
    CItemBase* v3 = e.mng->AddItem(t1, Clip().c_str(), 1, 4000);
    CItemBase* a = e.mng->AddItem(t2, Sound().c_str(), 2, 500);
    ASSERT_TRUE(v1 && v2 && v3 && a);
    // Mute and lock on the sound's track; the reload checks mute.
    t2->SetFlag(CMovieTrack::kFlagMute, 1);
    t2->SetFlag(CMovieTrack::kFlagLock, 1);
    // Two flags at 1000 and 2500 ms. The tail flag then gets a text with a quote, a backslash and
    // CR LF, so the writer's escaping must round-trip exactly.
    e.mng->SetFlag(1, 1000);
    e.mng->SetFlag(1, 2500);
    e.mng->GetFlags()->GetTail()->text = strdup("quote \" back \\ crlf \r\n end");
    std::vector<CItemBase*> group{v1, a};
    // One group across two tracks. The reload expects one group with two members and a non-zero
    // groupIndex on v1.
    ASSERT_EQ(0, e.mng->GetGroups()->Command(CMovieItemGroup::kMakeGroup, 0, 0, &group));

    v1->rectMovie = RECTF(0.1f, 0.2f, 0.9f, 0.75f);
    v1->rectVCrop = RECTF(0.0f, 0.125f, 1.0f, 0.875f);
    // Allocated only when absent, then zeroed, so every field besides Temp and Sharpness is 0 in
    // the saved file.
    if (!v1->colorProp) v1->colorProp = new qorColorProp();
    std::memset(v1->colorProp, 0, sizeof(qorColorProp));
    v1->colorProp->Temp = 12;
    v1->colorProp->Sharpness = -7;
    if (!v1->faceProp) v1->faceProp = new qorFaceProp();
    *v1->faceProp = qorFaceProp{1, 3, 0, 0, 9};
    // Alpha 70, FlipX 1, the colour Sharpness of -7 and rectMovie are also what the preset test
    // checks on the item made from this clip.
    v1->Alpha = 70;
    v1->Angle = 15;
    v1->FlipX = 1;
    v1->vertexPosX = 0.25f;
    v1->vertexScaleY = 1.5f;
    // AddItem must have given the clip an attached item; its volume of 0.5 and fade-in of 1000 are
    // checked after the reload.
    ASSERT_NE(nullptr, v1->attachedItem);
    v1->attachedItem->Volume = 0.5f;
    v1->attachedItem->FadeIn = 1000;
    // Every key-frame array gets at least one entry, so the document holds each array kind.
    // keyfrmAlpha gets two entries and the reload checks the second value, 90.
    v1->keyfrmFlagPos.push_back({100, 0, 1});
    v1->keyfrmAlpha.push_back({200, 0, 40});
    v1->keyfrmAlpha.push_back({900, 0, 90});
    v1->keyfrmAngle.push_back({300, 10, 45});
    v1->keyfrmValue.push_back({400, 0, 60});
    // Eight colour arrays, one key each: positions 0, 100, …, 700 and values 0, 3, …, 21.
    for (int i = 0; i < 8; i++) v1->keyfrmColor[i].push_back({(int64_t)(100 * i), 0, i * 3});
    v1->keyfrmMovieScale.push_back({500, 0, 1.25f, 0.75f});
    v1->keyfrmMoviePosition.push_back({600, 0, -0.5f, 0.5f});
    qorRectKey rk;
    rk.pos = 700;
    rk.rect = RECTF(0.1f, 0.1f, 0.6f, 0.7f);
    v1->keyfrmVideoPosition.push_back(rk);

    // Mode 1 sets a constant speed of 2.0; the reload reads it back as Speed on the second clip.
    double speed = 2.0;
    ASSERT_EQ(0, v2->SetParam(QOR_PARAM_SPEED_CURVE, 1, 0, &speed));
    std::vector<qorPoint> dots{{0.0f, 0.0f, 1}, {0.5f, 0.25f, 1}, {1.0f, 0.0f, 1}};
    // Mode 2 takes a three-point curve and switches speedType to 2. The reload expects speedType 2
    // and three dots.
    ASSERT_EQ(0, v3->SetParam(QOR_PARAM_SPEED_CURVE, 2, 0, &dots));
    ASSERT_EQ(2, v3->speedType);

    // Two sound sub-items of v1 with volumes 0.125 and 0.25. Only the second links itemPrev to the
    // first, and that link must survive the save.
    for (int i = 0; i < 2; i++) {
      CItemBase* sub = e.mng->CreateItem(t1, 2);
      ASSERT_EQ(0, sub->Open(Sound().c_str(), 2));
      sub->parentItem = v1;
      sub->Volume = 0.125f * (i + 1);
      // Takes the head before the second AddTail, so the head is the first sub-item.
      if (i == 1) sub->itemPrev = v1->itemList.GetHead();
      v1->itemList.AddTail(sub);
    }
    a->Volume = 0.75f;

    // Two picture-data masks with bytes of their own and a polyline mask.
    const std::string pngA = PngBytes(64, 48), pngB = PngBytes(32, 32);
    // Kind 102 takes a byte count and a buffer. The two masks get pictures of different sizes, so
    // each mask must be saved to, and read from, a file of its own.
    ASSERT_EQ(0, v1->SetParam(QOR_PARAM_MASK_TYPE, 102, (int64_t)pngA.size(), (void*)pngA.data()));
    // The blur value comes back as the mask's feather, 30.
    ASSERT_EQ(0, v1->SetParam(QOR_PARAM_MASK_BLUR, 30, 0, nullptr));
    ASSERT_EQ(0, v1->SetParam(QOR_PARAM_MASK_REVERSE, 1, 0, nullptr));
    v1->maskItem->Angle = 12;
    v1->maskItem->vertexScaleX = 0.5f;
    v1->maskItem->keyfrmAngle.push_back({150, 0, 25});
    // v2's 32x32 picture is the second data mask; its file is named by v2's id.
    ASSERT_EQ(0, v2->SetParam(QOR_PARAM_MASK_TYPE, 102, (int64_t)pngB.size(), (void*)pngB.data()));
    std::vector<qorPoint> line{{0.1f, 0.1f, 1}, {0.9f, 0.2f, 1}, {0.5f, 0.8f, 1}};
    // Kind 110 takes a vector of points instead of bytes. The reload reads them back through
    // QOR_PARAM_MASK_POINTS and checks the third y, 0.8.
    ASSERT_EQ(0, v3->SetParam(QOR_PARAM_MASK_TYPE, 110, 0, &line));
    v3->maskItem->vertexPosX = -0.25f;
    v3->maskItem->keyfrmMoviePosition.push_back({250, 0, 0.125f, -0.125f});
    v3->maskItem->keyfrmMovieScale.push_back({260, 0, 2.0f, 1.5f});

    // Vector shapes, one with its own place, alpha and keys, and a colour cut-out.
    const char* rect = R"({"shape":"rectangle","type":3,"radius":0.3,"color":-16776961,"lineW":5,"fillC":1})";
    // As a signed 32-bit value, -16776961 in the rectangle's "color" is the bit pattern
    // 0xFF0000FF, which is what the reload expects in the shape's color.
    const char* star = R"({"shape":"starFive","type":4,"radius":0.25,"flash":400})";
    const char* heart = R"({"shape":"love","type":11})";
    // The shape kind is passed both as the value and in the JSON "type". Shapes keep the order
    // they were added: rectangle, star, heart.
    ASSERT_EQ(0, v1->SetParam(QOR_PARAM_SHAPE_ADD, 3, 0, (void*)rect));
    ASSERT_EQ(0, v1->SetParam(QOR_PARAM_SHAPE_ADD, 4, 0, (void*)star));
    ASSERT_EQ(0, v1->SetParam(QOR_PARAM_SHAPE_ADD, 11, 0, (void*)heart));
    // Index 1 is the star, the second shape added; its own place, alpha, times and key are checked
    // after the reload.
    CShapeItem* s = ShapesOf(v1)[1];
    s->vertexPosX = 0.2f;
    s->Alpha = 80;
    s->Angle = 30;
    s->MediaPos = 100;
    s->MediaEnd = 1200;
    s->keyfrmAlpha.push_back({300, 0, 50});
    // Key colour 0x00FF00, tolerance 37 and strength 5 on v2. The reload reads back colour and
    // tolerance.
    ASSERT_EQ(0, v2->SetParam(QOR_PARAM_KEY_COLOR, 0x00FF00, 0, nullptr));
    ASSERT_EQ(0, v2->SetParam(QOR_PARAM_KEY_TOLERANCE, 37, 0, nullptr));
    ASSERT_EQ(0, v2->SetParam(QOR_PARAM_KEY_STRENGTH, 5, 0, nullptr));

    // A styled text with sentences on a track of its own, and one as a
    // sub-item of a clip.
    auto* text = dynamic_cast<CItemSubtt*>(e.mng->AddItem(e.Track(3), "subtt/default", 4, 1000));
    // The text item needs its own property record before its fields can be set.
    ASSERT_NE(nullptr, text);
    ASSERT_NE(nullptr, text->ownTextProp);
    text->ownTextProp->Text = "first \"line\"\r\nsecond \\ line";
    text->ownTextProp->Border = 1;
    text->ownTextProp->boardWidth = 30;
    text->ownTextProp->boardColorRed = 200;
    text->ownTextProp->Box = 1;
    text->ownTextProp->boxColorApha = 128;
    text->SetDisplayText(text->ownTextProp->Text.c_str());  // as editing on the canvas leaves it
    // AddSubText takes a text, a start and an end in ms. The second sentence, starting at 2000,
    // carries quotes and CR LF to exercise escaping.
    ASSERT_EQ(0, text->AddSubText("one", 0, 1500));
    ASSERT_EQ(0, text->AddSubText("two \"quoted\"\r\n", 2000, 3500));
    // The tail is the sentence added last.
    qorSubttText* second = text->subTextList.GetTail();
    second->SpeechType = 1;
    second->SpeechFile = "/speech/two.spc";
    second->enterType = 3;
    second->vertexScaleX = 1.5f;
    // The sentence gets its own copy of the item's record, then differs in green, shadow and
    // shadow distance. The reload checks green 10 and distance 8.
    second->subttTextProp = new qorSubttProp(*text->ownTextProp);
    second->subttTextProp->colorGreen = 10;
    second->subttTextProp->Shadow = 1;
    second->subttTextProp->shadowDist = 8;
    // CreateItem makes the item without placing it, and it is opened by hand. The caption ends up
    // only in v2's item list.
    auto* caption = dynamic_cast<CItemSubtt*>(e.mng->CreateItem(t1, 4));
    ASSERT_NE(nullptr, caption);
    ASSERT_EQ(0, caption->Open("subtt/default", 4));
    // The caption's ownTextProp is checked only after PrepareRenderer has run.
    caption->PrepareRenderer();
    ASSERT_NE(nullptr, caption->ownTextProp);
    caption->ownTextProp->Text = "caption";
    caption->ownTextProp->Italic = 1;
    caption->SetDisplayText("caption");
    caption->parentItem = v2;
    v2->itemList.AddTail(caption);

    // Two clips joined by a transition on a track of their own.
    CMovieTrack* t4 = e.Track(4);
    // Two clips at 0 and 2000 ms, with a transition placed at 1700 ms. AddItem links the
    // transition to its neighbours, and itemPrev being set shows it found the outgoing clip.
    ASSERT_NE(nullptr, e.mng->AddItem(t4, Clip().c_str(), 1, 0));
    ASSERT_NE(nullptr, e.mng->AddItem(t4, Clip().c_str(), 1, 2000));
    // The reload expects the transition between the two clips, named "Copy" from the package, with
    // a duration of 1000.
    CItemBase* fade = e.mng->AddItem(t4, SwitchPackage().c_str(), 7, 1700);
    ASSERT_NE(nullptr, fade);
    ASSERT_NE(nullptr, fade->itemPrev);
  }

  // A transition package whose effect track copies the outgoing clip.
  std::string SwitchPackage() {
    // Writes a minimal switch package into dir/fade and returns the folder path without a trailing
    // slash. Each call rewrites the same config.json.
    const std::string folder = dir.file("fade");
    // The trailing slash makes the folder itself be created.
    DirCreatePath((folder + "/").c_str());
    EXPECT_TRUE(velmo_test::WriteFileText(
        folder + "/config.json",
        R"({"type":"switch_tracks","title":"Copy","isOverlap":0,"tracks":[{"eMS":5000,"layers":{"copy":{}}}]})"));
    return folder;
  }

  velmo_test::GLContext gl;
  velmo_test::TempDir dir;
};

// The first engine saves twice; equal bytes show that saving is deterministic and leaves the
// timeline unchanged. A second engine then reloads the file and saves it again, and the bytes must
// match once more.
TEST_F(ProjectFileTest, AProjectSavesReloadsAndSavesByteIdentically) {
  std::string first = dir.file("first.qor"), again = dir.file("again.qor"), second = dir.file("second.qor");
  {
    // Scoped so the first context is gone before the reload starts.
    Engine e;
    Build(e);
    ASSERT_EQ(0, e.Save(first));
    ASSERT_EQ(0, e.Save(again));
  }
  std::string text = velmo_test::ReadFileText(first);
  // ASSERT rather than EXPECT, because every later comparison uses this text as the reference.
  ASSERT_EQ(text, velmo_test::ReadFileText(again));
  // The file starts with the UTF-8 byte-order mark.
  ASSERT_EQ(0, text.compare(0, 3, "\xEF\xBB\xBF"));
  // Values precede child objects; flags and groups precede the tracks.
  EXPECT_LT(text.find("\"trackNum\":4"), text.find("\"flagPos\""));
  EXPECT_LT(text.find("\"flagPos\""), text.find("\"groupList\""));
  EXPECT_LT(text.find("\"groupList\""), text.find("\"Track_01\""));

  // Made in the same test, so its draft folder is still dir and the mask data files are found
  // there.
  Engine e;
  ASSERT_EQ(0, e.Open(first));
  // Byte equality here covers everything Build set, including masks, shapes, texts and the
  // transition.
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
  // The second sub-item's itemPrev must point at the reloaded first sub-item, not at a stale
  // pointer.
  EXPECT_EQ(v1->itemList.GetHead(), v1->itemList.GetTail()->itemPrev);
  EXPECT_EQ(2, v1->keyfrmAlpha.size());
  EXPECT_EQ(90, v1->keyfrmAlpha[1].val);
  EXPECT_DOUBLE_EQ(2.0, t1[1]->Speed);
  EXPECT_EQ(2, t1[2]->speedType);
  EXPECT_EQ(3u, t1[2]->speedDots.size());
  // GetFlag writes through a pointer; it starts at 0 so a missing write fails the check.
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
  // A track-less item owned by unique_ptr. Its id must be above every id loaded on track 1.
  std::unique_ptr<CItemBase> fresh(e.mng->CreateItem(nullptr, 2));
  EXPECT_GT(fresh->itemID, largest);

  // Each data mask keeps its own bytes, in a file named by its item.
  EXPECT_EQ(PngBytes(64, 48), MaskBytes(t1[0]));
  EXPECT_EQ(PngBytes(32, 32), MaskBytes(t1[1]));
  for (CItemBase* v : {t1[0], t1[1]}) {
    // Example: an item with id 12 uses "qorMaskData_12.dat" in dir, and the document names the
    // same file under "maskFile".
    const std::string name = "qorMaskData_" + std::to_string(v->itemID) + ".dat";
    EXPECT_EQ(MaskBytes(v), velmo_test::ReadFileText(dir.file(name))) << name;
    EXPECT_NE(std::string::npos, text.find("\"maskFile\":\"" + name + "\""));
  }
  ASSERT_NE(nullptr, MaskOf(t1[0]));
  EXPECT_EQ(30, MaskOf(t1[0])->feather);
  EXPECT_EQ(1, MaskOf(t1[0])->reverse);
  EXPECT_EQ(12, MaskOf(t1[0])->Angle);
  ASSERT_EQ(1u, MaskOf(t1[0])->keyfrmAngle.size());
  ASSERT_NE(nullptr, MaskOf(t1[2]));
  EXPECT_EQ(110, MaskOf(t1[2])->GetMaskKind());
  std::vector<qorPoint> line;
  // Polyline points come back through GetParam, into the vector passed last.
  ASSERT_EQ(0, MaskOf(t1[2])->GetParam(QOR_PARAM_MASK_POINTS, nullptr, nullptr, &line));
  ASSERT_EQ(3u, line.size());
  EXPECT_FLOAT_EQ(0.8f, line[2].y);
  EXPECT_FLOAT_EQ(-0.25f, MaskOf(t1[2])->vertexPosX);
  // Shapes and the cut-out.
  std::vector<CShapeItem*> shapes = ShapesOf(t1[0]);
  ASSERT_EQ(3u, shapes.size());
  EXPECT_EQ(3, shapes[0]->shapeKind);
  EXPECT_TRUE(shapes[0]->fill);
  // 0xFF0000FF is the unsigned form of the -16776961 stored in the JSON.
  EXPECT_EQ(0xFF0000FFu, shapes[0]->color);
  EXPECT_EQ(400, shapes[1]->flash);
  EXPECT_FLOAT_EQ(0.2f, shapes[1]->vertexPosX);
  EXPECT_EQ(80, shapes[1]->Alpha);
  EXPECT_EQ(1200, shapes[1]->MediaEnd);
  EXPECT_EQ(1u, shapes[1]->keyfrmAlpha.size());
  EXPECT_EQ("love", shapes[2]->shapeName);
  int32_t tolerance = 0, color = 0;
  t1[1]->GetParam(QOR_PARAM_KEY_TOLERANCE, &tolerance, nullptr, nullptr);
  t1[1]->GetParam(QOR_PARAM_KEY_COLOR, &color, nullptr, nullptr);
  EXPECT_EQ(37, tolerance);
  EXPECT_EQ(0x00FF00, color);
  // The text item's record and sentences, and the caption sub-item.
  std::vector<CItemBase*> t3 = e.Items(3);
  // Track 3 holds only the styled text item.
  ASSERT_EQ(1u, t3.size());
  auto* styled = dynamic_cast<CItemSubtt*>(t3[0]);
  ASSERT_NE(nullptr, styled);
  ASSERT_NE(nullptr, styled->ownTextProp);
  // The quotes, backslash and CR LF in the text survive both the escaping and the reading.
  EXPECT_EQ("first \"line\"\r\nsecond \\ line", styled->ownTextProp->Text);
  EXPECT_EQ(30, styled->ownTextProp->boardWidth);
  EXPECT_EQ(128, styled->ownTextProp->boxColorApha);
  ASSERT_EQ(2, styled->subTextList.GetCount());
  qorSubttText* two = styled->subTextList.GetTail();
  EXPECT_EQ("two \"quoted\"\r\n", two->Text);
  EXPECT_EQ(2000, two->Start);
  EXPECT_EQ("/speech/two.spc", two->SpeechFile);
  EXPECT_FLOAT_EQ(1.5f, two->vertexScaleX);
  ASSERT_NE(nullptr, two->subttTextProp);
  EXPECT_EQ(10, two->subttTextProp->colorGreen);
  EXPECT_EQ(8, two->subttTextProp->shadowDist);
  ASSERT_EQ(1, t1[1]->itemList.GetCount());
  auto* caption = dynamic_cast<CItemSubtt*>(t1[1]->itemList.GetHead());
  ASSERT_NE(nullptr, caption);
  ASSERT_NE(nullptr, caption->ownTextProp);
  EXPECT_EQ("caption", caption->ownTextProp->Text);
  EXPECT_EQ(1, caption->ownTextProp->Italic);

  // The transition between its two clips.
  std::vector<CItemBase*> t4 = e.Items(4);
  // Order on track 4: clip, transition, clip. Both neighbours link to the transition and it links
  // back to both.
  ASSERT_EQ(3u, t4.size());
  auto* fade = dynamic_cast<CItemSwitch*>(t4[1]);
  ASSERT_NE(nullptr, fade);
  EXPECT_STREQ("Copy", fade->itemName);
  EXPECT_EQ(t4[0], fade->itemPrev);
  EXPECT_EQ(t4[2], fade->itemNext);
  EXPECT_EQ(fade, t4[0]->itemNext);
  EXPECT_EQ(fade, t4[2]->itemPrev);
  EXPECT_EQ(1000, fade->GetDuration());

  // A second open replaces the groups instead of appending to them.
  ASSERT_EQ(0, e.Open(first));
  // Still one group, not two, after opening the same file over the loaded engine.
  EXPECT_EQ(1, e.mng->GetGroups()->GetCount());
}

TEST_F(ProjectFileTest, SingleValuesAndHeadersFollowTheirDefaults) {
  Engine e;
  // An item holding only defaults writes its type, name and media path.
  std::unique_ptr<CItemBase> item(e.mng->CreateItem(nullptr, 2));
  // The id and durations are zeroed so they equal their defaults and are left out of the object.
  item->itemID = 0;
  item->FileDur = item->MediaDur = item->MediaEnd = 0;
  item->audioTrackSel = 0;
  item->itemFileName = strdup("/media/a.wav");
  CMovieFileSave w(&e.inst);
  CJsonNode root("root");
  // Index 0 puts the object under the name "item_000000".
  w.SaveItem(item.get(), 0, &root);
  CJsonNode* node = root.FindNode("item_000000");
  ASSERT_NE(nullptr, node);
  std::vector<std::string> keys;
  // m_lstItem holds the plain values in write order; m_lstNode holds child objects, and there are
  // none.
  POSITION pos = node->m_lstItem.GetHeadPosition();
  while (pos) keys.push_back(node->m_lstItem.GetNext(pos)->m_pName);
  // Only type, name and media path remain; every other value equalled its default.
  EXPECT_EQ((std::vector<std::string>{"itemType", "itemName", "itemFileName"}), keys);
  EXPECT_EQ(0, node->m_lstNode.GetCount());
  // Read back onto an item full of other values, every value is a default.
  std::unique_ptr<CItemBase> back(e.mng->CreateItem(nullptr, 2));
  // Values that differ from the defaults, so the read must overwrite them rather than skip absent
  // keys.
  back->Alpha = 5;
  back->MediaEnd = 777;
  back->Speed = 3;
  CMovieFileOpen r(&e.inst);
  // Reading an object resets each absent key to its default: Alpha 100, MediaEnd 0, Speed 1.0 and
  // id 0.
  r.ExchangeItem(node, back.get());
  EXPECT_EQ(100, back->Alpha);
  EXPECT_EQ(0, back->MediaEnd);
  EXPECT_EQ(1.0, back->Speed);
  EXPECT_EQ(0, back->itemID);

  // Each case lists the header values expected after opening its document.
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
  // Case one has no timeline content and expects width 0, height 0, frameTime 1, channels 2 and
  // pixelTime 0. Case two has a flag and takes the stored size with frameTime 40000, a value the
  // document does not hold. Case three reads pixelTime 3.25.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(velmo_test::WriteFileText(dir.file("h.qor"), c.json));
    // Set before every open, so a pixelTime of 0 or 3.25 afterwards shows the open overwrote it.
    e.inst.pixelTime = 11;
    ASSERT_EQ(0, e.Open(dir.file("h.qor")));
    EXPECT_EQ(c.width, e.inst.movieWidth);
    EXPECT_EQ(c.height, e.inst.movieHeight);
    EXPECT_EQ(c.frameTime, e.inst.frameTime);
    EXPECT_EQ(c.channels, e.inst.channels);
    EXPECT_EQ(c.pixelTime, e.inst.pixelTime);
  }
}

// Flags "b" before "a" and items "zz" before "aa" show that file order decides, not key names.
// Item 7 comes first even though it starts later, at 100 ms against 50.
TEST_F(ProjectFileTest, TheReaderWalksObjectsInFileOrderWhateverTheirKeys) {
  Engine e;
  // "other" repeats trackIndex 3 and holds an item of kind 99, which makes no item.
  std::string json =
      std::string(R"({"Product":"velmoEditor","flagPos":{"b":{"pos":900},"a":{"pos":100,"text":"x"}},)") +
      R"("someTrack":{"trackIndex":3,"zz":{"itemType":2,"itemID":7,"itemFileName":")" + Sound() +
      R"(","FileDur":-1,"MoviePos":100,"itemNext":8},"aa":{"itemType":2,"itemID":8,"itemFileName":")" + Sound() +
      R"(","MoviePos":50,"itemPrev":7}},"other":{"trackIndex":3,"k":{"itemType":99}}})";
  ASSERT_TRUE(velmo_test::WriteFileText(dir.file("o.qor"), json));
  ASSERT_EQ(0, e.Open(dir.file("o.qor")));
  std::vector<CItemBase*> items = e.Items(3);
  // Only the two sound items load; the kind-99 object adds none.
  ASSERT_EQ(2u, items.size());
  EXPECT_EQ(7, items[0]->itemID);  // file order, not time or key order
  // The stored -1 comes back as 4294967295, that is 2^32 − 1.
  EXPECT_EQ(4294967295LL, items[0]->FileDur);
  EXPECT_EQ(items[1], items[0]->itemNext);
  EXPECT_EQ(items[0], items[1]->itemPrev);
  // The flag that came first in the file is the head, with pos 900.
  ASSERT_EQ(2, e.mng->GetFlags()->GetCount());
  EXPECT_EQ(900, e.mng->GetFlags()->GetHead()->pos);
  EXPECT_STREQ("x", e.mng->GetFlags()->GetTail()->text);
  EXPECT_EQ(1, e.mng->GetTrackCount());  // the second object with id 3 adds to the first
}

// A user open posts the two load codes with value 0 and stops in state 1. Only PrepareMedia moves
// it to state 2.
TEST_F(ProjectFileTest, UserOpensNotifyAndWaitForTheHostReloadsStayQuiet) {
  Engine e;
  Build(e);
  const std::string p = dir.file("p.qor");
  ASSERT_EQ(0, e.Save(p));
  // Build's own work may have posted notes, so they are cleared before the checked open.
  e.notes.clear();
  ASSERT_EQ(0, e.Open(p, 0, false));
  // State 1 after loading, before command 41.
  EXPECT_EQ(1, e.inst.engineState.load());
  EXPECT_EQ((std::vector<std::pair<int32_t, int32_t>>{{0x20000000, 0}, {0x20000010, 0}}), e.notes);
  e.mng->PrepareMedia();
  EXPECT_EQ(2, e.inst.engineState.load());
  // A reload keeps the movie size (a stored size of 0 aside) and posts nothing.
  e.notes.clear();
  // The size is set only before the reload; the document holds nothing but a flag.
  e.inst.movieWidth = 96;
  e.inst.movieHeight = 64;
  ASSERT_TRUE(velmo_test::WriteFileText(dir.file("r.qor"), R"({"Product":"velmoEditor","flagPos":{"f":{"pos":1}}})"));
  // Reload flag 1: no notes, state stays 1, and the tracks loaded earlier are all gone.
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
    // A preset document and an empty object both fail with kErrFailed. The second note carries -1
    // and the state still reaches 2.
    EXPECT_EQ(qor::kErrFailed, e.Open(dir.file("n.qor")));
    EXPECT_EQ((std::vector<std::pair<int32_t, int32_t>>{{0x20000000, 0}, {0x20000010, -1}}), e.notes);
    EXPECT_EQ(2, e.inst.engineState.load());
  }
}

// Each case gives the expected return and header values, with -1 meaning "not checked". Cases that
// open must leave only the draft's own file and still save.
TEST_F(ProjectFileTest, HostileFilesOpenCleanlyOrAreRefused) {
  std::string longPath(600, 'a');
  std::string deep;
  // 400 nested objects, all with key "a".
  for (int i = 0; i < 400; i++) deep += "{\"a\":";
  deep += "1";
  for (int i = 0; i < 400; i++) deep += "}";
  std::string random;
  // A fixed seed gives the same 4096 bytes on every run.
  std::mt19937 rng(7);
  for (int i = 0; i < 4096; i++) random += (char)(rng() & 0xFF);
  // A shape object just over 9 KiB because of its "note" field.
  const std::string shape =
      R"({"shape":"rectangle","type":3,"radius":0.3,"note":")" + std::string(9 * 1024, 'x') + "\"}";
  const std::string item = R"("itemType":2,"itemFileName":")" + Sound() + "\"";
  // A field of -1 skips its check. A width of 1920 also checks a height of 1080.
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
  // Each case runs in a fresh engine with its own temporary draft folder.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The project sits in the "d" subfolder, so a file written beside it, or one level up, shows
    // in the listings below.
    velmo_test::TempDir draft;
    const std::string path = draft.file("d/h.qor");
    DirCreatePath(draft.file("d/").c_str());
    ASSERT_TRUE(velmo_test::WriteFileText(path, c.json));
    Engine e;
    // Overrides the fixture's DraftFolder for this engine only.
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
    // Partner imports that open set 1920x1080.
    if (c.width == 1920) {
      EXPECT_EQ(1080, e.inst.movieHeight);
    }
    if (c.items >= 0) {
      EXPECT_EQ(c.items, e.mng->CountItems());
    }
    // The whole shape object is read, and its radius of 0.3 comes through.
    if (std::string(c.what) == "9 KiB shape") {
      std::vector<CItemBase*> items = e.Items(1);
      ASSERT_EQ(1u, items.size());
      ASSERT_EQ(1u, ShapesOf(items[0]).size());  // not cut at 8192 bytes
      EXPECT_FLOAT_EQ(0.3f, ShapesOf(items[0])[0]->radius);
    }
    // Nothing was written beside the draft folder, and a reload still saves.
    EXPECT_EQ(std::vector<std::string>{"d"}, velmo_test::ListDir(draft.path()));
    EXPECT_EQ(std::vector<std::string>{"h.qor"}, velmo_test::ListDir(draft.file("d/")));
    // Saving is tried only for cases that opened and reached state 2.
    if (c.rc == 0 && e.inst.engineState.load() == 2) {
      EXPECT_EQ(0, e.Save(draft.file("d/again.qor")));
    }
  }
}

// A standalone context and a record set field by field, without an engine.
TEST(ProjectFileTextProps, TextPropertiesRoundTripWithTheirSwitchedKeys) {
  CBaseInst inst;
  qorSubttProp p;
  // Fields are written only when set and different from their defaults, as the checks below show.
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
  // The box is off, so its colour is not written.
  p.boxColorRed = 77;  // the box is off: not written
  p.Text = "line \"one\"\r\nline two \\ end";
  p.fontName = "Noto";
  CMovieFileSave w(&inst);
  CJsonNode node("subttProp");
  // Writes into a bare node with no document around it.
  ASSERT_EQ(0, w.ExchangeTextProp(&node, &p));
  // The box is off, so box colours are not written even though red is 77.
  EXPECT_EQ(nullptr, node.FindItem("boxColorRed"));
  EXPECT_EQ(nullptr, node.FindItem("shadowRotate"));  // equal to its default
  EXPECT_NE(nullptr, node.FindItem("Path"));          // always written
  // Through the document's text and back.
  CRellJson doc;
  // The record now goes through the real document text: written, parsed and read into a fresh
  // record.
  doc.GetRoot()->AddNode(new CJsonNode("subttProp"));
  w.ExchangeTextProp(doc.GetRoot()->FindNode("subttProp"), &p);
  // 4096 bytes is enough for this record; Write must return a positive length.
  char text[4096];
  ASSERT_GT(doc.Write(nullptr, text, sizeof(text)), 0);
  CRellJson back;
  // Mode 0 parse of the written text.
  ASSERT_EQ(0, back.Parse(text, 0));
  qorSubttProp q;
  CMovieFileOpen r(&inst);
  ASSERT_EQ(0, r.ExchangeTextProp(back.GetRoot()->FindNode("subttProp"), &q));
  EXPECT_EQ(p.Text, q.Text);
  EXPECT_EQ("Noto", q.fontName);
  EXPECT_EQ(200, q.boardColorGreen);
  EXPECT_EQ(9, q.shadowDist);
  // boxColorRed was not written, so the fresh record keeps 0.
  EXPECT_EQ(0, q.boxColorRed);
  EXPECT_FLOAT_EQ(0.1f, q.baseSize);
  // A null node is rejected with kErrArg.
  EXPECT_EQ(qor::kErrArg, r.ExchangeTextProp(nullptr, &q));
}

// Only names without path separators, other than ".." and empty or null, are plain. Non-plain
// names are never used to reach a data file.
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
  // A null name prints as "null" in the failure message.
  for (const Case& c : cases) EXPECT_EQ(c.plain, MovieFilePlainName(c.name)) << (c.name ? c.name : "null");
}

// Partner drafts: times, kinds, speed and key frames.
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
  // A ratio set beforehand, which the import must reset to 0.
  e.inst.movieRatio = 3;
  ASSERT_EQ(0, e.Open(dir.file("zept.json")));
  // A successful partner import posts value 1 in the second note, where a failed open posts -1.
  EXPECT_EQ((std::vector<std::pair<int32_t, int32_t>>{{0x20000000, 0}, {0x20000010, 1}}), e.notes);
  EXPECT_EQ(2, e.inst.engineState.load());
  EXPECT_EQ(1920, e.inst.movieWidth);
  // The ratio 0.5625 and a width of 1920 yield a height of 3412.
  EXPECT_EQ(3412, e.inst.movieHeight);
  EXPECT_EQ(0, e.inst.movieRatio);
  // The partner frame time, set whatever the document holds.
  EXPECT_EQ(33333, e.inst.frameTime);
  // A track without "trackIndex" is track 5.
  std::vector<CItemBase*> still = e.Items(5);
  ASSERT_EQ(1u, still.size());
  // The picture, kind 3 in the draft, becomes item type 1 with isPicture set and its duration of
  // 3000.
  EXPECT_EQ(1, still[0]->itemType);
  EXPECT_EQ(1, still[0]->isPicture);
  EXPECT_EQ(3000, still[0]->MediaDur);
  std::vector<CItemBase*> clips = e.Items(4);
  ASSERT_EQ(1u, clips.size());  // kind 7 makes nothing; the transition has no clips around it
  CItemBase* v = clips[0];
  EXPECT_EQ(2000, v->MoviePos);
  EXPECT_EQ(100, v->MediaPos);
  EXPECT_EQ(1500, v->MediaEnd);
  // speedRate 1.00001 counts as 1.0, so the clip gets no speed change.
  EXPECT_EQ(0, v->speedType);              // 1.00001 counts as 1.0
  // 25 × 1000 / 1 = 25000.
  EXPECT_EQ(25 * 1000 / 1, v->frameTime);  // frameRateNum * 1000 / frameRateDen
  EXPECT_FLOAT_EQ(0.25f, v->vertexPosX);
  EXPECT_FLOAT_EQ(-0.5f, v->vertexPosY);
  // The "1000d" key with value 1 leaves UseAudio at 0.
  EXPECT_EQ(0, v->UseAudio);  // muted
  // The key without an "id" is dropped; only the 10043 key with value 40 lands in keyfrmAlpha.
  ASSERT_EQ(1u, v->keyfrmAlpha.size());
  // The key's timeStamp is 500 on the clip. On the timeline that is 2000 + 500 = 2500, so it is
  // stored as 500 + MediaPos 100 = 600 in media time.
  EXPECT_EQ(40, v->keyfrmAlpha[0].val);
  // The item keeps its keys in media time.
  EXPECT_EQ(2500, v->keyfrmAlpha[0].pos - v->MediaPos + v->MoviePos);
}

TEST_F(ProjectFileTest, PartnerDraftsImportTextsFiltersEffectsAndColours) {
  // The temporary folder serves as the package path of the filter, effect and colour clips.
  const std::string folder = dir.path();
  const std::string json = R"({"trackCount":1,"tracks":[{"trackIndex":6,"clips":[)"
                           R"({"AssetInfo":{"type":4,"srcPath":"subtt/default","content":"one\\ntwo"},"30012":2000,)"
                           R"("10105":"Sans","10083":1,"10043":60},)"
                           R"({"AssetInfo":{"type":8,"srcPath":")" +
                           folder +
                           R"("},"30021":100},)"
                           R"({"AssetInfo":{"type":9,"srcPath":")" +
                           folder +
                           R"("},"30021":200,"10501":40},)"
                           R"({"AssetInfo":{"type":11,"srcPath":")" +
                           folder + R"("},"30021":300,"10051":12}]}]})";
  // Four clips of kinds 4, 8, 9 and 11 on track 6.
  ASSERT_TRUE(velmo_test::WriteFileText(dir.file("zept2.json"), json));
  Engine e;
  ASSERT_EQ(0, e.Open(dir.file("zept2.json")));
  std::vector<CItemBase*> items = e.Items(6);
  ASSERT_EQ(4u, items.size());
  std::map<int32_t, CItemBase*> byType;
  // Items are looked up by item type, so the test does not depend on their order on the track.
  for (CItemBase* it : items) byType[it->itemType] = it;
  auto* text = dynamic_cast<CItemSubtt*>(byType[QOR_ITEM_SUBTT]);
  ASSERT_NE(nullptr, text);
  ASSERT_NE(nullptr, text->ownTextProp);
  // In the JSON text "\\n" is a backslash followed by n, and the import turns that pair into a CR.
  EXPECT_EQ("one\rtwo", text->ownTextProp->Text);  // the draft's "\n" pairs become CR
  EXPECT_EQ("Sans", text->ownTextProp->fontName);
  EXPECT_EQ(1, text->ownTextProp->Bold);
  EXPECT_EQ(60, text->Alpha);
  int32_t v = 0;
  ASSERT_NE(nullptr, byType[QOR_ITEM_FILTER]);
  // The filter clip has no intensity key, so it takes 100.
  byType[QOR_ITEM_FILTER]->GetParam(QOR_PARAM_FILTER_VALUE, &v, nullptr, nullptr);
  EXPECT_EQ(100, v);  // absent intensity
  ASSERT_NE(nullptr, byType[QOR_ITEM_EFFECT]);
  byType[QOR_ITEM_EFFECT]->GetParam(QOR_PARAM_EFFECT_VALUE, &v, nullptr, nullptr);
  EXPECT_EQ(40, v);
  ASSERT_NE(nullptr, byType[QOR_ITEM_COLOR]);
  // The colour clip's value is read through parameter 0x10051, which holds 12 from the draft.
  byType[QOR_ITEM_COLOR]->GetParam(0x10051, &v, nullptr, nullptr);
  EXPECT_EQ(12, v);
}

// The transition's path gets one extra character in front, which the import must strip before it
// finds the folder.
TEST_F(ProjectFileTest, PartnerTransitionsLinkBetweenTheClipsAroundThem) {
  // The draft's transition path carries one character before the folder.
  const std::string pkg = "X" + SwitchPackage();
  // A 2 s clip object, reused three times.
  const std::string clip = R"({"AssetInfo":{"type":1,"duration":2000,"srcPath":")" + Clip() + "\"}";
  // Track 1: clips at 0 and 2000 ms with a transition at 1500 ms. Track 2: one clip and a
  // transition with nothing after it.
  const std::string json = R"({"trackCount":2,"tracks":[{"trackIndex":1,"clips":[)" + clip +
                           R"(,"30021":0,"30012":2000},)" + clip +
                           R"(,"30021":2000,"30012":2000},)"
                           R"({"AssetInfo":{"type":10,"srcPath":")" +
                           pkg +
                           R"("},"30021":1500,"30012":1000}]},)"
                           R"({"trackIndex":2,"clips":[)" +
                           clip +
                           R"(,"30021":0,"30012":2000},)"
                           R"({"AssetInfo":{"type":10,"srcPath":")" +
                           pkg + R"("},"30021":1500,"30012":1000}]}]})";
  ASSERT_TRUE(velmo_test::WriteFileText(dir.file("zept3.json"), json));
  Engine e;
  ASSERT_EQ(0, e.Open(dir.file("zept3.json")));
  std::vector<CItemBase*> t1 = e.Items(1);
  ASSERT_EQ(3u, t1.size());
  // The transition sits between the outgoing and incoming clips and is linked both ways.
  auto* fade = dynamic_cast<CItemSwitch*>(t1[1]);  // right after its outgoing clip
  ASSERT_NE(nullptr, fade);
  EXPECT_EQ(t1[0], fade->itemPrev);
  EXPECT_EQ(t1[2], fade->itemNext);
  EXPECT_EQ(fade, t1[0]->itemNext);
  // Track 2 keeps only its clip.
  EXPECT_EQ(fade, t1[2]->itemPrev);
  // Without an incoming clip the transition is left out.
  EXPECT_EQ(1u, e.Items(2).size());
}

// A preset saved from v1 and applied onto new items; a second application must give the same
// values again.
TEST_F(ProjectFileTest, PresetsRoundTripOntoNewItems) {
  Engine e;
  Build(e);
  CItemBase* v1 = e.Items(1)[0];
  const std::string preset = dir.file("look.qor"), again = dir.file("again.qor");
  CMovieFileSave w(&e.inst);
  // SavePreset writes one item with its sub-items.
  ASSERT_EQ(0, w.SavePreset(preset.c_str(), v1));
  std::string text = velmo_test::ReadFileText(preset);
  // The preset is marked by its Product and carries no track header.
  EXPECT_NE(std::string::npos, text.find("\"Product\":\"velmoPreset\""));
  EXPECT_NE(std::string::npos, text.find("\"itemListNum\":2"));
  EXPECT_EQ(std::string::npos, text.find("trackNum"));
  // Passing a preset path to AddItem makes an item from it, here with kind 300 at 9000 ms. The
  // item gets a new id.
  CItemBase* made = e.mng->AddItem(e.Track(7), preset.c_str(), 300, 9000);
  ASSERT_NE(nullptr, made);
  // The new item's id differs from the one it was saved from.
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
  // The position comes from AddItem's argument, not from the preset.
  EXPECT_EQ(9000, made->MoviePos);
  // Applied onto a second item, the preset gives the same values again.
  CItemBase* other = e.mng->AddItem(e.Track(8), preset.c_str(), 300, 0);
  // A second application, at 0 ms on track 8.
  ASSERT_NE(nullptr, other);
  EXPECT_NE(made->itemID, other->itemID);
  // Presets of the two items are compared. Ids and positions are copied first, because those
  // legitimately differ.
  CMovieFileSave w2(&e.inst);
  ASSERT_EQ(0, w2.SavePreset(again.c_str(), made));
  const std::string first = velmo_test::ReadFileText(again);
  // Sub-item positions are copied too, pair by pair, until either list ends.
  other->itemID = made->itemID;
  other->MoviePos = made->MoviePos;
  for (POSITION a = made->itemList.GetHeadPosition(), b = other->itemList.GetHeadPosition(); a && b;) {
    CItemBase* sa = made->itemList.GetNext(a);
    CItemBase* sb = other->itemList.GetNext(b);
    sb->MoviePos = sa->MoviePos;
  }
  ASSERT_EQ(0, w2.SavePreset(again.c_str(), other));
  // Identical preset bytes show the second application gave the same values.
  EXPECT_EQ(first, velmo_test::ReadFileText(again));
  // A missing preset file makes no item.
  EXPECT_EQ(nullptr, e.mng->AddItem(e.Track(7), dir.file("missing.qor").c_str(), 300, 0));
}

// A save killed at any moment must leave the target holding the previous complete project.
TEST_F(ProjectFileTest, SavesCutShortLeaveAProjectThatOpens) {
  Engine e;
  Build(e);
  const std::string target = dir.file("kill.qor");
  ASSERT_EQ(0, e.Save(target));
  const std::string good = velmo_test::ReadFileText(target);
  std::mt19937 rng(11);
  // 200 rounds from seed 11, so the kill times repeat from run to run.
  for (int i = 0; i < 200; i++) {
    // The child inherits the engine and saves in an endless loop until it is killed.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // The child never leaves this loop; the parent's SIGKILL ends it.
      for (;;) e.Save(target);
    }
    // A random wait of 0–3999 µs lands the kill at varying points of a save.
    TimeSleepUs((int64_t)(rng() % 4000));
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    // The target must equal the first complete save byte for byte after every kill.
    ASSERT_EQ(good, velmo_test::ReadFileText(target)) << "after kill " << i;
  }
  Engine back;
  // A fresh engine still opens the target after all the kills.
  EXPECT_EQ(0, back.Open(target));
}

// Save and SavePreset both return kErrFailed when the target folder is missing, is a plain file or
// is read-only.
TEST_F(ProjectFileTest, SavesIntoFoldersThatCannotBeWrittenFail) {
  Engine e;
  Build(e);
  ASSERT_TRUE(velmo_test::WriteFileText(dir.file("plain"), "x"));
  // "plain" is a file, so "plain/p.qor" cannot be made.
  std::vector<std::string> targets{dir.file("missing/p.qor"), dir.file("plain/p.qor")};
  // The read-only case is added only when not running as root, since root ignores the mode bits.
  if (geteuid() != 0) {
    DirCreatePath(dir.file("ro/").c_str());
    // 0555 takes away write permission on the folder.
    chmod(dir.file("ro").c_str(), 0555);
    targets.push_back(dir.file("ro/p.qor"));
  }
  CMovieFileSave w(&e.inst);
  for (const std::string& t : targets) {
    SCOPED_TRACE(t);
    // The same writer is used for every target.
    EXPECT_EQ(qor::kErrFailed, w.Save(t.c_str(), 0));
    EXPECT_EQ(qor::kErrFailed, w.SavePreset(t.c_str(), e.Items(1)[0]));
  }
  // Write access is given back so the temporary folder can be removed.
  chmod(dir.file("ro").c_str(), 0755);
}

// Every mask kind must save, reopen and save again to identical bytes, keeping blur, reverse,
// angle, place and key.
TEST_F(ProjectFileTest, EveryMaskKindRoundTrips) {
  const std::string png = velmo_test::PngPicture(64, 48);
  const std::string bytes = PngBytes(64, 48);
  std::vector<qorPoint> line{{0.2f, 0.2f, 1}, {0.8f, 0.3f, 1}, {0.6f, 0.9f, 1}, {0.1f, 0.7f, 1}};
  // The kinds that need data: 100 takes a picture path, 102 bytes with their size, and 110 a point
  // vector. The rest take nothing.
  for (int32_t kind : {1, 2, 3, 4, 5, 6, 100, 102, 110, 1000}) {
    SCOPED_TRACE(kind);
    const std::string first = dir.file("k.qor"), second = dir.file("k2.qor");
    {
      Engine e;
      CItemBase* v = e.mng->AddItem(e.Track(1), Clip().c_str(), 1, 0);
      ASSERT_NE(nullptr, v);
      // Only kind 102 passes a size.
      const void* data = kind == 100   ? (const void*)png.c_str()
                         : kind == 102 ? (const void*)bytes.data()
                         : kind == 110 ? (const void*)&line
                                       : nullptr;
      // The engine is scoped so it is destroyed before the reopen.
      v->SetParam(QOR_PARAM_MASK_TYPE, kind, kind == 102 ? (int64_t)bytes.size() : 0, (void*)data);
      CItemMask* mask = MaskOf(v);
      ASSERT_NE(nullptr, mask);
      ASSERT_EQ(kind, mask->GetMaskKind());
      EXPECT_EQ(0, mask->SetMaskParam(QOR_PARAM_MASK_BLUR, 20, 0, nullptr));
      EXPECT_EQ(0, mask->SetMaskParam(QOR_PARAM_MASK_REVERSE, 1, 0, nullptr));
      // Only kind 3 gets a corner value; every other kind must reopen with roundness 0.
      if (kind == 3) {
        EXPECT_EQ(0, mask->SetMaskParam(QOR_PARAM_MASK_CORNER, 40, 0, nullptr));
      }
      mask->Angle = 33;
      mask->vertexPosX = 0.5f;
      mask->keyfrmAngle.push_back({400, 0, 90});
      ASSERT_EQ(0, e.Save(first));
    }
    // The fixture's draft folder lets the data mask find its file.
    Engine e;
    ASSERT_EQ(0, e.Open(first));
    ASSERT_EQ(0, e.Save(second));
    EXPECT_EQ(velmo_test::ReadFileText(first), velmo_test::ReadFileText(second));
    std::vector<CItemBase*> items = e.Items(1);
    ASSERT_EQ(1u, items.size());
    CItemMask* mask = MaskOf(items[0]);
    ASSERT_NE(nullptr, mask);
    EXPECT_EQ(kind, mask->GetMaskKind());
    EXPECT_EQ(20, mask->feather);
    EXPECT_EQ(1, mask->reverse);
    // Corner 40 only for kind 3.
    EXPECT_EQ(kind == 3 ? 40 : 0, mask->roundness);
    EXPECT_EQ(33, mask->Angle);
    EXPECT_FLOAT_EQ(0.5f, mask->vertexPosX);
    EXPECT_EQ(1u, mask->keyfrmAngle.size());
    if (kind == 102) {
      EXPECT_EQ(bytes, MaskBytes(items[0]));
    }
    if (kind == 110) {
      std::vector<qorPoint> back;
      mask->GetParam(QOR_PARAM_MASK_POINTS, nullptr, nullptr, &back);
      ASSERT_EQ(line.size(), back.size());
      EXPECT_FLOAT_EQ(0.9f, back[2].y);
    }
  }
}

// A mask file name that is plain and exists inside the draft is read. Any other name falls back to
// the shared "qorMaskData.dat", and a plain name that is missing leaves no mask at all.
TEST_F(ProjectFileTest, MaskDataNamesFallBackToTheSharedFileInsideTheDraft) {
  const std::string bytes = PngBytes(32, 32);
  // The shared file holds the 32x32 picture, and own.dat the 64x48 one, so the result shows which
  // file was read.
  ASSERT_TRUE(velmo_test::WriteFileText(dir.file("qorMaskData.dat"), bytes));
  ASSERT_TRUE(velmo_test::WriteFileText(dir.file("own.dat"), PngBytes(64, 48)));
  // Each case gives a maskFile value and the bytes expected for it.
  struct Case {
    const char* maskFile;
    std::string expect;
  } cases[] = {
      {"qorMaskData.dat", bytes},  // drafts of earlier versions
      {"own.dat", PngBytes(64, 48)}, {"../own.dat", bytes}, {"/etc/passwd", bytes},
      {"d/own.dat", bytes},          {"missing.dat", ""},  // no bytes, no mask
  };
  // Each case writes its own one-clip project with maskBlur 10.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.maskFile);
    const std::string json = R"({"Product":"velmoEditor","t":{"trackIndex":1,"a":{"itemType":1,"itemFileName":")" +
                             Clip() + R"(","maskItem":{"maskType":102,"maskBlur":10,"maskFile":")" + c.maskFile +
                             "\"}}}}";
    ASSERT_TRUE(velmo_test::WriteFileText(dir.file("m.qor"), json));
    Engine e;
    ASSERT_EQ(0, e.Open(dir.file("m.qor")));
    std::vector<CItemBase*> items = e.Items(1);
    ASSERT_EQ(1u, items.size());
    // An empty expect string means no bytes.
    EXPECT_EQ(c.expect, MaskBytes(items[0]));
    // No bytes means the item has no mask at all.
    EXPECT_EQ(c.expect.empty(), MaskOf(items[0]) == nullptr);
  }
}

// A data mask whose file cannot be written fails both saves, yet the document is still written.
TEST_F(ProjectFileTest, AMaskDataFileThatCannotBeWrittenFailsTheSave) {
  Engine e;
  CItemBase* v = e.mng->AddItem(e.Track(1), Clip().c_str(), 1, 0);
  ASSERT_NE(nullptr, v);
  const std::string bytes = PngBytes(32, 32);
  ASSERT_EQ(0, v->SetParam(QOR_PARAM_MASK_TYPE, 102, (int64_t)bytes.size(), (void*)bytes.data()));
  // A draft folder that does not exist, so the mask data file cannot be created.
  std::snprintf(e.inst.draftFolder, sizeof(e.inst.draftFolder), "%s", dir.file("missing/").c_str());
  CMovieFileSave w(&e.inst);
  // The same failure for a preset of the item.
  EXPECT_EQ(qor::kErrFailed, w.Save(dir.file("p.qor").c_str(), 0));
  EXPECT_EQ(qor::kErrFailed, w.SavePreset(dir.file("look.qor").c_str(), v));
  // The document is still written, naming no data file it could not write.
  const std::string text = velmo_test::ReadFileText(dir.file("p.qor"));
  // The mask is still described by its kind, but no "maskFile" is named.
  EXPECT_NE(std::string::npos, text.find("\"maskType\":102"));
  EXPECT_EQ(std::string::npos, text.find("maskFile"));
  // With the folder back, the same writer succeeds.
  std::snprintf(e.inst.draftFolder, sizeof(e.inst.draftFolder), "%s", dir.path().c_str());
  // The same writer object works again once the draft folder is back.
  EXPECT_EQ(0, w.Save(dir.file("p.qor").c_str(), 0));
  // The file name is built from the item's id.
  EXPECT_EQ(bytes, velmo_test::ReadFileText(dir.file("qorMaskData_" + std::to_string(v->itemID) + ".dat")));
}

// Loading registers no media. Each PrepareMedia lists every item once, even when it runs twice.
TEST_F(ProjectFileTest, HostCommand41RegistersLoadedMediaOnce) {
  const std::string p = dir.file("p.qor");
  {
    Engine e;
    Build(e);
    ASSERT_EQ(0, e.Save(p));
  }
  Engine e;
  // Opened with prepare=false, so command 41 has not run yet.
  ASSERT_EQ(0, e.Open(p, 0, false));
  CMediaMng* pool = e.inst.mediaMng;
  ASSERT_NE(nullptr, pool);
  std::vector<CItemBase*> clips = e.Items(1);
  ASSERT_EQ(3u, clips.size());
  // Loading registers nothing and starts no media worker.
  EXPECT_EQ(nullptr, pool->FindSource(clips[0], true));
  // No worker on track 1 until command 41.
  EXPECT_EQ(nullptr, e.mng->FindTrack(1)->GetWorker());
  // A second round checks that PrepareMedia adds no duplicates.
  for (int round = 0; round < 2; round++) {
    SCOPED_TRACE(round);
    ASSERT_EQ(0, e.mng->PrepareMedia());
    EXPECT_EQ(2, e.inst.engineState.load());
    EXPECT_NE(nullptr, e.mng->FindTrack(1)->GetWorker());
    CMediaBase* video = pool->FindSource(clips[0], true);
    ASSERT_NE(nullptr, video);
    // The five clips share one file and one source, each listed once.
    EXPECT_EQ(5, video->ItemCount());
    for (CItemBase* c : clips) EXPECT_TRUE(video->HasListedItem(c));
    CItemBase* sound = e.Items(2)[0];
    CMediaBase* audio = pool->FindSource(sound, false);
    ASSERT_NE(nullptr, audio);
    EXPECT_TRUE(audio->HasListedItem(sound));
    // The sub-items of a clip are registered with it.
    EXPECT_TRUE(audio->HasListedItem(clips[0]->itemList.GetHead()));
  }
  // A reload makes the sources forget the old items; the next command 41
  // lists the new ones.
  ASSERT_EQ(0, e.Open(p, 1, false));
  // The source outlives the reload; it is found through the new first clip.
  CMediaBase* video = pool->FindSource(e.Items(1)[0], true);
  ASSERT_NE(nullptr, video);
  // The reload leaves the source with no items listed.
  EXPECT_EQ(0, video->ItemCount());
  ASSERT_EQ(0, e.mng->PrepareMedia());
  EXPECT_EQ(5, video->ItemCount());
  // All clips still share one video source.
  EXPECT_EQ(1, pool->VideoSourceCount());
}

}  // namespace

// Partner tracks without "trackIndex" get free ids starting at 5, skipping 6, which is taken. The
// ids survive a save and a reopen.
TEST_F(ProjectFileTest, PartnerTracksKeepIdsOfTheirOwnThroughSaveAndReopen) {
  const std::string png = velmo_test::PngPicture();
  // A one-picture track with no "trackIndex".
  std::string clip = R"({"clips":[{"AssetInfo":{"type":3,"duration":3000,"srcPath":")" + png +
                     R"("},"30021":0,"30011":0,"30012":3000}]})";
  // Three tracks without "trackIndex" and one whose id is taken already.
  std::string json = R"({"trackCount":4,"tracks":[)" + clip + "," + clip + "," + clip + "," +
                     R"({"trackIndex":6,"clips":[{"AssetInfo":{"type":3,"duration":3000,"srcPath":")" + png +
                     R"("},"30021":0,"30011":0,"30012":3000}]}]})";
  // Three unnumbered tracks, then one numbered 6.
  ASSERT_TRUE(velmo_test::WriteFileText(dir.file("ids.json"), json));
  const std::string saved = dir.file("ids.qor");
  {
    Engine e;
    ASSERT_EQ(0, e.Open(dir.file("ids.json")));
    std::set<int32_t> ids;
    for (CMovieTrack* t : e.mng->TrackSnapshot()) ids.insert(t->GetNumber());
    // The first unnumbered track gets 5, and the next two skip 6 and take 7 and 8.
    EXPECT_EQ((std::set<int32_t>{5, 6, 7, 8}), ids);
    ASSERT_EQ(0, e.Save(saved));
  }
  Engine again;
  ASSERT_EQ(0, again.Open(saved));
  size_t items = 0;
  std::vector<CMovieTrack*> tracks = again.mng->TrackSnapshot();
  // Four tracks with one item each after the reopen.
  EXPECT_EQ(4u, tracks.size());
  for (CMovieTrack* t : tracks) {
    EXPECT_EQ(1u, t->ItemSnapshot().size());
    items += t->ItemSnapshot().size();
  }
  EXPECT_EQ(4u, items);
}

// Two tracks with one id are saved under different names and reopen as two tracks.
TEST_F(ProjectFileTest, TwoTracksWithOneIdAreNeverWrittenUnderOneName) {
  const std::string saved = dir.file("twice.qor");
  {
    Engine e;
    // Added directly, bypassing Track(), which would have returned the first track.
    CMovieTrack* a = new CMovieTrack(&e.inst, 3);
    e.mng->AddTrack(a);
    CMovieTrack* b = new CMovieTrack(&e.inst, 3);
    e.mng->AddTrack(b);
    ASSERT_NE(nullptr, e.mng->AddItem(a, Sound().c_str(), 2, 0));
    ASSERT_NE(nullptr, e.mng->AddItem(b, Sound().c_str(), 2, 500));
    // The saved file must hold both tracks.
    ASSERT_EQ(0, e.Save(saved));
  }
  Engine again;
  ASSERT_EQ(0, again.Open(saved));
  std::vector<CMovieTrack*> tracks = again.mng->TrackSnapshot();
  ASSERT_EQ(2u, tracks.size());
  // The reopened tracks get different numbers.
  EXPECT_NE(tracks[0]->GetNumber(), tracks[1]->GetNumber());
  for (CMovieTrack* t : tracks) EXPECT_EQ(1u, t->ItemSnapshot().size());
}

// A loaded project saved twice gives the same bytes: numbers of a valid
// project are replaced by values from outside the usual ranges, and each
// mutated file that opens is saved, reopened and saved again.
TEST_F(ProjectFileTest, MutatedProjectsSaveTheSameBytesTwice) {
  // The base project from Build; its numbers are the mutation sites.
  std::string base = dir.file("base.qor");
  {
    Engine e;
    Build(e);
    ASSERT_EQ(0, e.Save(base));
  }
  const std::string text = velmo_test::ReadFileText(base);
  // Where the numbers stand: after a ':' or '[' or ',' up to the next
  // separator.
  std::vector<std::pair<size_t, size_t>> numbers;
  // Finds each number that follows ':', '[' or ','. Its length runs over digits, '.', 'e', 'E',
  // '+' and '-'.
  for (size_t i = 1; i < text.size(); i++) {
    const char c = text[i];
    // Starting at 1 keeps text[i - 1] in range.
    if ((c == '-' || (c >= '0' && c <= '9')) && (text[i - 1] == ':' || text[i - 1] == '[' || text[i - 1] == ',')) {
      size_t end = i + 1;
      while (end < text.size() && std::strchr("0123456789.eE+-", text[end])) end++;
      numbers.push_back({i, end - i});
      // Skips to the end of the number. The loop's i++ then passes the separator, which cannot
      // start a number.
      i = end;
    }
  }
  // The scan must find more than 50 numbers in the base project.
  ASSERT_GT(numbers.size(), 50u);
  // Replacement values: integers just past 32-bit ranges, doubles beyond their range (1e400), tiny
  // fractions, and non-number tokens such as a string, null, true, an empty array and an empty
  // object.
  const char* const kValues[] = {"0",     "-1",          "1e30",       "-1e30",     "2147483648", "-2147483649",
                                 "1e-30", "9.9e307",     "4294967296", "123456789", "-0.000001",  "3.999999",
                                 "1e400", "-2147483648", "65536",      "7",         "\"x\"",      "null",
                                 "true",  "[]",          "{}",         "1",         "2",          "3"};
  std::mt19937 rng(42);
  int opened = 0;
  // 48 rounds from seed 42. Rounds 3, 7, …, 47 drop pairs instead of replacing values.
  for (int round = 0; round < 48; round++) {
    std::string mutated = text;
    // Three numbers per round, replaced from the back so offsets hold;
    // every fourth round drops the pair instead of replacing its value.
    std::vector<size_t> picks;
    // Three picks, which may repeat.
    for (int k = 0; k < 3; k++) picks.push_back(rng() % numbers.size());
    // Offsets are taken from the original text, so edits run from the highest offset down to keep
    // the lower offsets valid.
    std::sort(picks.rbegin(), picks.rend());
    // Removes repeated picks so one site is not edited twice.
    picks.erase(std::unique(picks.begin(), picks.end()), picks.end());
    std::string what;
    for (size_t p : picks) {
      const char* v = kValues[rng() % (sizeof(kValues) / sizeof(kValues[0]))];
      const size_t at = numbers[p].first, len = numbers[p].second;
      what +=
          text.substr(at > 40 ? at - 40 : 0, 40) + (round % 4 == 3 ? " <- dropped\n" : std::string(" <- ") + v + "\n");
      // Only numbers that follow ':' are key values that can be dropped. Array elements are always
      // replaced.
      if (round % 4 == 3 && text[at - 1] == ':') {
        // The key starts at the quote before the ':'; a following ','
        // goes with it (else a preceding one).
        size_t keyStart = text.rfind('"', text.rfind('"', at - 2) - 1);
        // Example: for ,"Alpha":70, at points to '7'; the second rfind finds the opening quote of
        // "Alpha", and the span runs to the end of 70.
        size_t end = at + len;
        if (end < mutated.size() && mutated[end] == ',') {
          end++;
        } else if (keyStart > 0 && mutated[keyStart - 1] == ',') {
          keyStart--;
        }
        // Removes the key, its value and one adjoining comma, so the object stays valid JSON.
        mutated.erase(keyStart, end - keyStart);
      } else {
        // Replaces the number's text with the chosen token.
        mutated.replace(at, len, v);
      }
    }
    SCOPED_TRACE(what);
    const std::string in = dir.file("m.qor"), a = dir.file("a.qor"), b = dir.file("b.qor");
    ASSERT_TRUE(velmo_test::WriteFileText(in, mutated));
    {
      Engine e;
      // Mutants that fail to open, or stop short of state 2, are skipped.
      if (e.Open(in) != 0 || e.inst.engineState.load() != 2) continue;
      ASSERT_EQ(0, e.Save(a));
    }
    // Counts mutants that opened and were saved.
    opened++;
    Engine e;
    ASSERT_EQ(0, e.Open(a));
    ASSERT_EQ(0, e.Save(b));
    const std::string first = velmo_test::ReadFileText(a), second = velmo_test::ReadFileText(b);
    // On a mismatch, reports the first differing offset with 60 bytes before it from each file.
    if (first != second) {
      size_t at = 0;
      while (at < first.size() && at < second.size() && first[at] == second[at]) at++;
      ADD_FAILURE() << "round " << round << " differs at " << at << ": " << first.substr(at > 60 ? at - 60 : 0, 120)
                    << "\n vs \n"
                    << second.substr(at > 60 ? at - 60 : 0, 120);
    }
  }
  // More than half of the 48 mutants must open.
  EXPECT_GT(opened, 24);
}

// Out-of-range partner numbers are clamped or replaced by their defaults.
TEST_F(ProjectFileTest, PartnerNumbersOutOfRangeAreClampedOrTakeTheirDefaults) {
  // Positions of ±1e400, a scale of 1e30 and another of 1e-400, a frame rate of 2147483647 over 1,
  // huge matting values, and a speed of 1e400.
  const std::string json =
      R"({"trackCount":1,"tracks":[{"trackIndex":4,"clips":[{"AssetInfo":{"type":1,"duration":2000,"srcPath":")" +
      Clip() +
      R"(","frameRateNum":2147483647,"frameRateDen":1},"30021":0,"30011":100,"30012":1500,)"
      R"("10037":[1e400,-1e400],"10038":[1e30,1e-400],"10301":1e300,)"
      R"("mattingInfo":{"mattingOpen":1,"mattingTolerance":1e300,"mattingRadius":-1e300},)"
      R"("ZSpeedInfo":{"ZSpeedType":1,"speedRate":1e400}}]}]})";
  ASSERT_TRUE(velmo_test::WriteFileText(dir.file("nums.json"), json));
  Engine e;
  ASSERT_EQ(0, e.Open(dir.file("nums.json")));
  std::vector<CItemBase*> items = e.Items(4);
  ASSERT_EQ(1u, items.size());
  CItemBase* v = items[0];
  // Positions beyond the double range are clamped to ±1e6.
  EXPECT_FLOAT_EQ(1e6f, v->vertexPosX);
  EXPECT_FLOAT_EQ(-1e6f, v->vertexPosY);
  // A scale of 1e30 is clamped to 1e6; the 1e-400 scale stays finite.
  EXPECT_FLOAT_EQ(1e6f, v->vertexScaleX);
  EXPECT_TRUE(std::isfinite(v->vertexScaleY));
  // 2147483647 × 1000 exceeds int32, so frameTime is clamped to INT32_MAX.
  EXPECT_EQ(INT32_MAX, v->frameTime);
  // A speed factor beyond the number range takes the default.
  EXPECT_EQ(100, v->MediaPos);
  // The trim times stay 100 and 1500 ms because the speed keeps its default.
  EXPECT_EQ(1500, v->MediaEnd);
}

// Text percentages at both int32 limits still import as one text item.
TEST_F(ProjectFileTest, PartnerTextPercentagesOfAnySizeImportCleanly) {
  const std::string json = R"({"trackCount":1,"tracks":[{"trackIndex":6,"clips":[)"
                           R"({"AssetInfo":{"type":4,"srcPath":"subtt/default","content":"x"},"30012":2000,)"
                           R"("10097":2147483647,"10103":-2147483648}]}]})";
  ASSERT_TRUE(velmo_test::WriteFileText(dir.file("pct.json"), json));
  Engine e;
  ASSERT_EQ(0, e.Open(dir.file("pct.json")));
  // One item on track 6 after the import.
  ASSERT_EQ(1u, e.Items(6).size());
}

// A still's length of 3000 survives save and reopen. A group stored without members stays empty
// and leaves items ungrouped.
TEST_F(ProjectFileTest, StillLengthsAndEmptyGroupsSurviveSaveAndReopen) {
  const std::string png = velmo_test::PngPicture();
  // A 3 s picture on track 2.
  const std::string json = R"({"trackCount":1,"tracks":[{"trackIndex":2,"clips":[{"AssetInfo":{"type":3,)"
                           R"("duration":3000,"srcPath":")" +
                           png + R"("},"30021":0,"30011":0,"30012":3000}]}]})";
  ASSERT_TRUE(velmo_test::WriteFileText(dir.file("still.json"), json));
  const std::string saved = dir.file("still.qor");
  {
    Engine e;
    ASSERT_EQ(0, e.Open(dir.file("still.json")));
    ASSERT_EQ(1u, e.Items(2).size());
    // The picture keeps a MediaDur of 3000 from the draft.
    ASSERT_EQ(3000, e.Items(2)[0]->MediaDur);
    ASSERT_EQ(0, e.Save(saved));
  }
  {
    Engine e;
    ASSERT_EQ(0, e.Open(saved));
    ASSERT_EQ(1u, e.Items(2).size());
    EXPECT_EQ(3000, e.Items(2)[0]->MediaDur);
  }
  // A group written without members, whose index equals an item's id.
  const std::string groups = R"({"Product":"velmoEditor","groupList":{"groupList_0":{"groupIndex":1}},)"
                             R"("Track_01":{"trackIndex":1,"item_000000":{"itemType":2,"itemID":1,"itemFileName":")" +
                             Sound() + R"("}}})";
  // groupIndex 1 equals the item's id, but the item does not join the group.
  ASSERT_TRUE(velmo_test::WriteFileText(dir.file("groups.qor"), groups));
  Engine e;
  ASSERT_EQ(0, e.Open(dir.file("groups.qor")));
  ASSERT_EQ(1u, e.Items(1).size());
  CMovieItemGroup* list = e.mng->GetGroups();
  ASSERT_NE(nullptr, list);
  ASSERT_EQ(1, list->GetCount());
  // The group loads with no members.
  EXPECT_EQ(0, list->groups.GetHead()->members.GetCount());
  // The item stays ungrouped.
  EXPECT_EQ(0, e.Items(1)[0]->groupIndex);
}

// Curve keys read from a draft keep their positions through a save and a reopen, and the two saves
// match byte for byte.
TEST_F(ProjectFileTest, SpeedCurveKeysStayWhereTheyWereSaved) {
  // Keys are listed in reverse time order (1500, then 300) on a clip with a speed curve.
  const std::string json =
      R"({"trackCount":1,"tracks":[{"trackIndex":4,"clips":[{"AssetInfo":{"type":1,"duration":2000,"srcPath":")" +
      Clip() +
      R"(","frameRateNum":25,"frameRateDen":1},"30021":0,"30011":0,"30012":2000,)"
      R"("ZSpeedInfo":{"ZSpeedType":2,"pointListX":[0,0.5,1],"pointListY":[1,5,1]},)"
      R"("keyFrameArray":[{"id":"10043","timeStamp":1500,"metaType":2,"value":40},)"
      R"({"id":"10043","timeStamp":300,"metaType":2,"value":90}]}]}]})";
  ASSERT_TRUE(velmo_test::WriteFileText(dir.file("curve.json"), json));
  const std::string a = dir.file("curve_a.qor"), b = dir.file("curve_b.qor");
  std::vector<int64_t> first;
  {
    Engine e;
    ASSERT_EQ(0, e.Open(dir.file("curve.json")));
    ASSERT_EQ(1u, e.Items(4).size());
    // Key positions as the import left them.
    for (auto& k : e.Items(4)[0]->keyfrmAlpha) first.push_back(k.pos);
    ASSERT_EQ(0, e.Save(a));
  }
  std::vector<int64_t> second;
  {
    Engine e;
    ASSERT_EQ(0, e.Open(a));
    ASSERT_EQ(1u, e.Items(4).size());
    for (auto& k : e.Items(4)[0]->keyfrmAlpha) second.push_back(k.pos);
    ASSERT_EQ(0, e.Save(b));
  }
  // Same positions after the reopen.
  EXPECT_EQ(first, second);
  EXPECT_EQ(velmo_test::ReadFileText(a), velmo_test::ReadFileText(b));
}

// A clip trimmed after its speed curve was laid keeps the curve where it was
// through a save and a reopen: the curve is not laid again over the trimmed
// range, which would change the clip's speeds and its length.
TEST_F(ProjectFileTest, ACurveClipTrimmedAfterItsCurveReopensUnchanged) {
  // The curve clip is trimmed after its curve is laid and must keep its facts through a save and a
  // reopen.
  const std::string a = dir.file("trim_a.qor"), b = dir.file("trim_b.qor");
  struct Facts {
    int64_t mediaEnd, mediaDur, curveStart;
    int32_t curveLength;
  };
  // The trim end, media length, and the curve's start and length.
  auto factsOf = [](CItemBase* v) { return Facts{v->MediaEnd, v->MediaDur, v->curveStart, v->curveLength}; };
  Facts before{};
  {
    Engine e;
    CItemBase* v = e.mng->AddItem(e.Track(1), Clip().c_str(), 1, 0);
    ASSERT_NE(nullptr, v);
    std::vector<qorPoint> dots{{0.0f, 0.0f, 1}, {0.5f, 0.6f, 1}, {1.0f, 0.0f, 1}};
    ASSERT_EQ(0, v->SetParam(QOR_PARAM_SPEED_CURVE, 2, 0, &dots));
    // The length the curve gave the clip.
    const int64_t laidDur = v->MediaDur;
    // Trims the clip to half of that length.
    ASSERT_EQ(0, v->SetMediaEnd(laidDur / 2));
    before = factsOf(v);
    // The trimmed range is shorter than the curve, so the trim really cut into it.
    ASSERT_LT(before.mediaEnd - v->MediaPos, (int64_t)before.curveLength);
    ASSERT_EQ(0, e.Save(a));
  }
  Engine e;
  ASSERT_EQ(0, e.Open(a));
  ASSERT_EQ(1u, e.Items(1).size());
  const Facts after = factsOf(e.Items(1)[0]);
  // Every fact must match after the reopen.
  EXPECT_EQ(before.mediaEnd, after.mediaEnd);
  EXPECT_EQ(before.mediaDur, after.mediaDur);
  EXPECT_EQ(before.curveStart, after.curveStart);
  EXPECT_EQ(before.curveLength, after.curveLength);
  ASSERT_EQ(0, e.Save(b));
  EXPECT_EQ(velmo_test::ReadFileText(a), velmo_test::ReadFileText(b));
}

// A clip at twice the speed whose file length the project does not know
// takes the length its media source has, halved on the timeline as the speed
// change made it.
TEST_F(ProjectFileTest, AFastClipOfUnknownLengthTakesTheFilesLengthAtItsSpeed) {
  // Shared fields of both clip objects, MediaEnd 2000 among them.
  const std::string clip = R"(","videoWidth":96,"videoHeight":64,"frameTime":40000,"MediaEnd":2000,)";
  const std::string text =
      R"({"Product":"velmoEditor","Track_01":{"trackIndex":1,"item_000000":{"itemType":1,"itemID":1,)"
      R"("itemFileName":")" +
      Clip() + clip + R"("FileDur":2000,"MediaDur":2000},"item_000001":{"itemType":1,"itemID":2,)"
      R"("itemFileName":")" +
      Clip() + clip + R"("FileDur":-1,"MoviePos":2000,"speedType":1,"Speed":2.0}}})";
  // The second clip has FileDur -1 and speed 2.0.
  ASSERT_TRUE(velmo_test::WriteFileText(dir.file("fast.qor"), text));
  Engine e;
  ASSERT_EQ(0, e.Open(dir.file("fast.qor")));
  ASSERT_EQ(2u, e.Items(1).size());
  CItemBase* v = e.Items(1)[1];
  // The file length, 2000 ms, comes from the media source.
  ASSERT_EQ(2000, v->FileDur);
  // 2000 ms at twice the speed is 1000 ms on the timeline.
  EXPECT_EQ(1000, v->MediaDur);
}

// Times at the int64 limits load within ±2^40, about 1.1e12 ms.
TEST_F(ProjectFileTest, ItemTimesFromTheFileAreBounded) {
  const std::string text =
      R"({"Product":"velmoEditor","Track_01":{"trackIndex":1,"item_000000":{"itemType":2,"itemID":5,)"
      R"("itemFileName":")" +
      Sound() +
      R"(","MoviePos":9223372036854775807,"MediaPos":-9223372036854775808,"MediaEnd":9223372036854775807,)"
      R"("MediaDur":9223372036854775807,"OffsetPos":-9223372036854775807}}})";
  ASSERT_TRUE(velmo_test::WriteFileText(dir.file("times.qor"), text));
  Engine e;
  ASSERT_EQ(0, e.Open(dir.file("times.qor")));
  std::vector<CItemBase*> items = e.Items(1);
  ASSERT_EQ(1u, items.size());
  for (int64_t t :
       {items[0]->MoviePos, items[0]->MediaPos, items[0]->MediaEnd, items[0]->MediaDur, items[0]->OffsetPos}) {
    // Every loaded time lies within ±2^40.
    EXPECT_LE(t, (int64_t)1 << 40);
    EXPECT_GE(t, -((int64_t)1 << 40));
  }
  // The duration update and a save both work on the bounded times.
  e.mng->UpdateDuration();
  ASSERT_EQ(0, e.Save(dir.file("times2.qor")));
}

// A clip's sub-items take their values from their objects after their media
// opened: values an object holds win, and what an object leaves out keeps
// what the open found in the file (a 2 s stereo sound at 48 kHz) instead of
// turning into an empty medium.
TEST_F(ProjectFileTest, SubItemsKeepTheMediaFactsTheirObjectsLeaveOut) {
  // One clip with two sound sub-items. The first leaves out MediaDur; the second holds 1800.
  const std::string text =
      R"({"Product":"velmoEditor","Track_01":{"trackIndex":1,"item_000000":{"itemType":1,"itemID":1,)"
      R"("itemFileName":")" +
      Clip() +
      R"(","MoviePos":0,"MediaPos":0,"MediaEnd":2000,"itemListNum":2,"itemList":{)"
      R"("item_000000":{"itemType":2,"itemID":2,"itemFileName":")" +
      Sound() +
      R"(","MoviePos":500,"MediaPos":0,"MediaEnd":1000},)"
      R"("item_000001":{"itemType":2,"itemID":3,"itemFileName":")" +
      Sound() + R"(","MoviePos":700,"MediaPos":0,"MediaEnd":1500,"MediaDur":1800}}}}})";
  ASSERT_TRUE(velmo_test::WriteFileText(dir.file("subs.qor"), text));
  Engine e;
  ASSERT_EQ(0, e.Open(dir.file("subs.qor")));
  std::vector<CItemBase*> items = e.Items(1);
  ASSERT_EQ(1u, items.size());
  ASSERT_EQ(2, items[0]->itemList.GetCount());
  CItemBase* sparse = items[0]->itemList.GetHead();
  CItemBase* full = items[0]->itemList.GetTail();
  // Each case gives the expected media length, trim end and rate of one sub-item.
  struct Case {
    const char* name;
    CItemBase* sub;
    int64_t mediaDur, mediaEnd;
    int32_t rate;
  } cases[] = {{"object without media facts", sparse, 2000, 1000, 48000},
               {"object with its own values", full, 1800, 1500, 48000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Within 30 ms of the expected length, which allows for the media's measured length.
    EXPECT_NEAR((double)c.mediaDur, (double)c.sub->MediaDur, 30.0);
    EXPECT_EQ(c.mediaEnd, c.sub->MediaEnd);
    // The 48 kHz stereo facts come from the opened file for both sub-items.
    EXPECT_EQ(c.rate, c.sub->SampleRate);
    EXPECT_EQ(2, c.sub->Channels);
    EXPECT_GT(c.sub->FileDur, 1900);
    EXPECT_EQ(items[0], c.sub->parentItem);
  }

  // A sound item that opens its own file knows the file's size at once: a
  // save made before the media pool's worker has run writes it too.
  std::unique_ptr<CItemBase> own(e.mng->CreateItem(nullptr, 2));
  ASSERT_EQ(0, own->Open(Sound().c_str(), 2));
  // Zero-initialised before stat fills it.
  struct stat st {};
  ASSERT_EQ(0, stat(Sound().c_str(), &st));
  // FileSize must equal the size stat reports, right after Open.
  EXPECT_EQ((int64_t)st.st_size, own->FileSize);
}
