// The preview track: items added without a track, the sizes the first one
// sets, its sound heard alone and repositioned by seeks, its pictures drawn
// over the timeline against ffmpeg's decode, and the notices that tell the
// host where the preview time lies.
#include <gtest/gtest.h>

#include <GL/glew.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/BaseInst.h"
#include "core/OsLayer.h"
#include "core/Result.h"
#include "item/ItemAudio.h"
#include "movie/ItemVideoPreview.h"
#include "movie/MovieMng.h"
#include "movie/MovieTrack.h"
#include "movie/MovieTrackPreview.h"
#include "item/ItemSwitchPreview.h"
#include "render/RndModule.h"
#include "support/Fixtures.h"
#include "support/TempDir.h"
#include "support/TestGL.h"

// The transition module of the render library is stood in for by a module
// that records what it is handed and fills its target with a colour telling
// which sides it got: red the outgoing side only, blue the incoming side
// only, green both.
namespace {

struct SwitchCall {
  bool from = false;
  bool to = false;
  uint32_t fromInput = 0;
  uint32_t toInput = 0;
  qorSwitchParam param;
  int32_t toInputWidth = 0;
  uint8_t toInputPixel[4] = {0, 0, 0, 0};
};
std::vector<SwitchCall> g_switchCalls;

class RecordingSwitch : public CRndModuleObject {
 public:
  RecordingSwitch() : CRndModuleObject(nullptr) {}
  int32_t Init(int32_t, const qorRndInitInfo*) override { return 0; }
  int32_t RendPair(qorRenderFrame* from, qorRenderFrame* to, void* param) override {
    SwitchCall c;
    c.from = from != nullptr;
    c.to = to != nullptr;
    c.fromInput = from ? from->inTexture : 0;
    c.toInput = to ? to->inTexture : 0;
    c.param = *static_cast<qorSwitchParam*>(param);
    if (to && to->inTexture) {
      GLint w = 0, h = 0;
      glBindTexture(GL_TEXTURE_2D, to->inTexture);
      glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &w);
      glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &h);
      c.toInputWidth = w;
      if (w > 0 && h > 0) {
        std::vector<uint8_t> px((size_t)w * h * 4);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
        const size_t mid = ((size_t)(h / 2) * w + w / 2) * 4;
        std::memcpy(c.toInputPixel, px.data() + mid, 4);
      }
      glBindTexture(GL_TEXTURE_2D, 0);
    }
    g_switchCalls.push_back(c);
    glClearColor(c.from && !c.to ? 1.0f : 0.0f, c.from && c.to ? 1.0f : 0.0f, !c.from && c.to ? 1.0f : 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    return 0;
  }
};

}  // namespace

// Found by the timeline's track in place of the render library's factory;
// the render library's own destroy routine deletes the renderer.
extern "C" int32_t qorCreateSwitchRnd(qorRndModule* m, int32_t) {
  RndModuleFill(m, QOR_RND_MODULE_SIZE2, new RecordingSwitch());
  m->Init = RndModuleInit;
  m->SwitchRend = SwitchRndRend;
  return 0;
}

namespace {

constexpr int kW = 320;
constexpr int kH = 240;

// 4 s of 320x240 pictures at 25 fps (key frame every second, B-frames) with
// a sound that is silent for 2 s and then a 440 Hz tone.
const std::string& PreviewClip() {
  static const std::string p = velmo_test::MakeMedia(
      "preview_clip.mp4",
      {"-f",   "lavfi",   "-i",       "testsrc2=size=320x240:rate=25:duration=4,gblur=sigma=1",
       "-f",   "lavfi",   "-i",       "aevalsrc=if(gte(t\\,2)\\,0.5*sin(2*PI*440*t)\\,0):s=48000:d=4",
       "-c:v", "libx264", "-bf",      "2",
       "-g",   "25",      "-pix_fmt", "yuv420p",
       "-c:a", "aac",     "-b:a",     "192k",
       "-ac",  "2",       "-shortest"});
  return p;
}

// ffmpeg's own decode of the clip, RGBA, one picture per 40 ms.
const std::string& ClipPixels() {
  static const std::string pixels = [] {
    std::string out;
    velmo_test::RunProgram({"ffmpeg", "-nostdin", "-v", "error", "-i", PreviewClip(), "-map", "0:v:0", "-fps_mode",
                            "passthrough", "-f", "rawvideo", "-pix_fmt", "rgba", "-"},
                           &out);
    return out;
  }();
  return pixels;
}

std::vector<uint8_t> Reference(int64_t clipTime) {
  const size_t size = (size_t)kW * kH * 4;
  const size_t index = (size_t)(clipTime / 40);
  const std::string& all = ClipPixels();
  if ((index + 1) * size > all.size()) return {};
  return std::vector<uint8_t>(all.begin() + index * size, all.begin() + (index + 1) * size);
}

double Psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  if (a.size() != b.size() || a.empty()) return 0;
  double se = 0;
  size_t n = 0;
  for (size_t i = 0; i < a.size(); i++) {
    if (i % 4 == 3) continue;
    const double d = (double)a[i] - b[i];
    se += d * d;
    ++n;
  }
  if (se == 0) return 99;
  return 10 * std::log10(255.0 * 255.0 / (se / n));
}

double RmsDb(const float* s, size_t n) {
  double sum = 0;
  for (size_t i = 0; i < n; i++) sum += (double)s[i] * s[i];
  return 10 * std::log10(sum / (double)n + 1e-30);
}

struct Notice {
  int32_t code;
  int32_t value;
  int64_t param;
  void* sender;
};

class PreviewTest : public ::testing::Test {
 protected:
  PreviewTest() {
    CMovieMng::RegisterWithContext();
    inst.hostUser = this;
    inst.hostNotify = [](void* user, qorEventItem* ev, int32_t) -> int32_t {
      auto* self = static_cast<PreviewTest*>(user);
      std::lock_guard<std::mutex> g(self->lock);
      self->notices.push_back({ev->code, ev->value, ev->param, ev->data});
      return 0;
    };
    CBaseInst::InitManagers(&inst);
    mng = inst.movieMng;
  }
  void SetUp() override {
    ASSERT_NE(nullptr, mng);
    CBaseInst::SetEngineState(&inst, CBaseInst::kStateEditing);
  }
  CMovieTrack* Track(int32_t id) {
    if (CMovieTrack* t = mng->FindTrack(id)) return t;
    CMovieTrack* t = new CMovieTrack(&inst, id);
    mng->AddTrack(t);
    return t;
  }
  // The preview notices (drawn, outside) posted since the last call.
  std::vector<Notice> TakeNotices() {
    std::lock_guard<std::mutex> g(lock);
    std::vector<Notice> out;
    for (const Notice& n : notices)
      if (n.code == CMovieTrackPreview::kNotifyDrawn || n.code == CMovieTrackPreview::kNotifyOutside) out.push_back(n);
    notices.clear();
    return out;
  }
  // Mixes one block at `time`; the first channel's samples.
  std::vector<float> MixBlock(int64_t time) {
    std::vector<float> buf(2048, 0.0f);
    qorMixBlock block = {};
    block.data = buf.data();
    block.size = (int32_t)(buf.size() * sizeof(float));
    block.time = time;
    block.sampleRate = 48000;
    block.channels = 2;
    EXPECT_EQ(qor::kOk, mng->ReadAudio(&block));
    buf.resize(1024);
    return buf;
  }
  // Mixes 1.5 s of blocks from `from` after a playback start there.
  std::vector<float> Mix(int64_t from) {
    CBaseInst::SetEngineState(&inst, CBaseInst::kStatePreview);
    mng->ResetAudio(from);
    std::vector<float> out;
    for (int64_t frames = 0; frames < 48000 * 3 / 2; frames += 1024) {
      std::vector<float> b = MixBlock(from + frames * 1000 / 48000);
      out.insert(out.end(), b.begin(), b.end());
    }
    CBaseInst::SetEngineState(&inst, CBaseInst::kStateEditing);
    return out;
  }

  // Declared before the context, whose teardown may still post notices.
  std::mutex lock;
  std::vector<Notice> notices;
  CBaseInst inst;
  CMovieMng* mng = nullptr;
};

TEST_F(PreviewTest, AddWithoutTrackReplacesThePreviewItem) {
  EXPECT_EQ(nullptr, mng->GetPreviewTrack());
  CItemBase* first = mng->AddItem(nullptr, PreviewClip().c_str(), CMovieTrack::kVideo, 0);
  ASSERT_NE(nullptr, first);
  CMovieTrackPreview* preview = mng->GetPreviewTrack();
  ASSERT_NE(nullptr, preview);
  EXPECT_EQ(CMovieTrack::kPreviewId, preview->GetNumber());
  EXPECT_NE(nullptr, dynamic_cast<CItemVideoPreview*>(first));
  EXPECT_EQ(CMovieTrack::kVideo, preview->GetPreviewItemType());
  // The preview item is kept apart from the timeline.
  EXPECT_EQ(0, mng->GetTrackCount());
  EXPECT_EQ(0, mng->CountItems());
  EXPECT_FALSE(mng->HasItem(first));
  EXPECT_TRUE(mng->IsPreviewItem(first));

  CItemBase* second = mng->AddItem(nullptr, velmo_test::AudioWav(2).c_str(), CMovieTrack::kAudio, 500);
  ASSERT_NE(nullptr, second);
  EXPECT_EQ(preview, mng->GetPreviewTrack());
  EXPECT_EQ(second, preview->GetPreviewItem());
  EXPECT_EQ(CMovieTrack::kAudio, preview->GetPreviewItemType());
  EXPECT_EQ(500, second->GetMoviePos());
  EXPECT_FALSE(mng->IsPreviewItem(first));

  // Only the preview item leaves through the preview track.
  CItemBase* stranger = mng->AddItem(Track(0), velmo_test::AudioWav(1).c_str(), CMovieTrack::kAudio, 0);
  ASSERT_NE(nullptr, stranger);
  EXPECT_EQ(qor::kErrState, preview->RemoveItem(stranger));
  EXPECT_EQ(second, preview->GetPreviewItem());
  EXPECT_EQ(qor::kOk, mng->DeleteItem(second));
  EXPECT_EQ(nullptr, preview->GetPreviewItem());
  EXPECT_EQ(0, preview->GetPreviewItemType());
  EXPECT_EQ(1, mng->CountItems());
}

TEST_F(PreviewTest, KindsWithoutItemsAndFailedOpens) {
  // A kind the factory does not make adds nothing and leaves the preview.
  CItemBase* kept = mng->AddItem(nullptr, velmo_test::AudioWav(1).c_str(), CMovieTrack::kAudio, 0);
  ASSERT_NE(nullptr, kept);
  EXPECT_EQ(nullptr, mng->AddItem(nullptr, velmo_test::AudioWav(1).c_str(), 12345, 0));
  CMovieTrackPreview* preview = mng->GetPreviewTrack();
  ASSERT_NE(nullptr, preview);
  EXPECT_EQ(nullptr, preview->GetPreviewItem());
  // A failed open answers null, yet the item stays the preview item until
  // the next add replaces it.
  const std::string missing = velmo_test::FixtureDir() + "no_such_preview.wav";
  EXPECT_EQ(nullptr, mng->AddItem(nullptr, missing.c_str(), CMovieTrack::kAudio, 0));
  CItemBase* failed = preview->GetPreviewItem();
  ASSERT_NE(nullptr, failed);
  EXPECT_TRUE(mng->IsPreviewItem(failed));
  EXPECT_EQ(qor::kOk, mng->DeleteItem(failed));
  EXPECT_EQ(nullptr, preview->GetPreviewItem());
}

TEST_F(PreviewTest, FirstAddSetsMissingSizesAndRemovalClearsTheMovieSize) {
  struct Case {
    const char* name;
    int32_t canvas[2];
    int32_t movie[2];
    bool timelineTrack;
    int32_t wantCanvas[2];
    int32_t wantMovie[2];
    int32_t movieAfterRemoval[2];
  };
  const std::vector<Case> cases = {
      {"no sizes", {0, 0}, {0, 0}, false, {1280, 720}, {1920, 1080}, {0, 0}},
      {"canvas height missing", {640, 0}, {0, 0}, false, {1280, 720}, {1920, 1080}, {0, 0}},
      {"both set", {640, 360}, {320, 240}, false, {640, 360}, {320, 240}, {0, 0}},
      {"timeline has a track", {0, 0}, {0, 0}, true, {1280, 720}, {1920, 1080}, {1920, 1080}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CBaseInst one;
    CBaseInst::InitManagers(&one);
    CBaseInst::SetEngineState(&one, CBaseInst::kStateEditing);
    CMovieMng* m = one.movieMng;
    ASSERT_NE(nullptr, m);
    one.canvasWidth = c.canvas[0];
    one.canvasHeight = c.canvas[1];
    one.movieWidth = c.movie[0];
    one.movieHeight = c.movie[1];
    if (c.timelineTrack) m->AddTrack(new CMovieTrack(&one, 0));
    CItemBase* item = m->AddItem(nullptr, velmo_test::AudioWav(1).c_str(), CMovieTrack::kAudio, 0);
    ASSERT_NE(nullptr, item);
    EXPECT_EQ(c.wantCanvas[0], one.canvasWidth);
    EXPECT_EQ(c.wantCanvas[1], one.canvasHeight);
    EXPECT_EQ(c.wantMovie[0], one.movieWidth);
    EXPECT_EQ(c.wantMovie[1], one.movieHeight);
    EXPECT_EQ(qor::kOk, m->DeleteItem(item));
    EXPECT_EQ(c.movieAfterRemoval[0], one.movieWidth);
    EXPECT_EQ(c.movieAfterRemoval[1], one.movieHeight);
    // The preview size stays.
    EXPECT_EQ(c.wantCanvas[0], one.canvasWidth);
  }
}

TEST_F(PreviewTest, FlagsAreRefused) {
  ASSERT_NE(nullptr, mng->AddItem(nullptr, velmo_test::AudioWav(1).c_str(), CMovieTrack::kAudio, 0));
  CMovieTrackPreview* preview = mng->GetPreviewTrack();
  ASSERT_NE(nullptr, preview);
  for (int32_t code : {(int32_t)CMovieTrack::kFlagMute, (int32_t)CMovieTrack::kFlagHide,
                       (int32_t)CMovieTrack::kFlagLock, (int32_t)CMovieTrack::kFlagLink, 0}) {
    SCOPED_TRACE(code);
    EXPECT_EQ(qor::kErrFailed, preview->SetFlag(code, 1));
    int32_t v = -7;
    EXPECT_EQ(qor::kErrFailed, preview->GetFlag(code, &v));
    EXPECT_EQ(-7, v);
  }
  // A mute request does not silence the preview: it is never muted.
  EXPECT_FALSE(preview->IsMuted());
}

TEST_F(PreviewTest, AudioOutsideTheItemIsReported) {
  // 10 s of sound starting at 1 s: a block at 12 s lies after its end.
  CItemBase* audio = mng->AddItem(nullptr, velmo_test::AudioWav(10).c_str(), CMovieTrack::kAudio, 1000);
  ASSERT_NE(nullptr, audio);
  ASSERT_EQ(11000, audio->GetMovieEnd());
  CMovieTrackPreview* preview = mng->GetPreviewTrack();
  TakeNotices();
  MixBlock(12000);
  std::vector<Notice> n = TakeNotices();
  ASSERT_EQ(1u, n.size());
  EXPECT_EQ(CMovieTrackPreview::kNotifyOutside, n[0].code);
  EXPECT_EQ(0, n[0].value);
  EXPECT_EQ(12000 - 1000, n[0].param);
  EXPECT_EQ(static_cast<void*>(preview), n[0].sender);
  // Inside its span the item is heard and nothing is reported.
  std::vector<float> inside = MixBlock(3000);
  EXPECT_TRUE(TakeNotices().empty());
  EXPECT_GT(RmsDb(inside.data(), inside.size()), -30);

  // A video preview at the same time says nothing from the mixing.
  ASSERT_NE(nullptr, mng->AddItem(nullptr, PreviewClip().c_str(), CMovieTrack::kVideo, 1000));
  TakeNotices();
  MixBlock(12000);
  EXPECT_TRUE(TakeNotices().empty());
}

TEST_F(PreviewTest, PreviewSoundIsHeardAloneAndFollowsSeeks) {
  // A loud tone on the timeline is heard until a clip is previewed.
  CItemBase* tone = mng->AddItem(Track(0), velmo_test::AudioWav(6).c_str(), CMovieTrack::kAudio, 0);
  ASSERT_NE(nullptr, tone);
  std::vector<float> before = Mix(200);
  EXPECT_GT(RmsDb(before.data(), before.size()), -30);

  auto* clip = dynamic_cast<CItemVideoPreview*>(mng->AddItem(nullptr, PreviewClip().c_str(), CMovieTrack::kVideo, 0));
  ASSERT_NE(nullptr, clip);
  // The clip is silent for its first two seconds, and so is the mix.
  std::vector<float> quiet = Mix(200);
  EXPECT_LT(RmsDb(quiet.data(), quiet.size()), -100);

  // A playback start at 2.2 s seeks the clip; the first block repositions its
  // sound there and clears the pending seek.
  std::string raw;
  velmo_test::RunProgram({"ffmpeg", "-hide_banner", "-loglevel", "error", "-ss", "2.2", "-t", "1.5", "-i",
                          PreviewClip(), "-vn", "-af", "pan=mono|c0=c0", "-ar", "48000", "-f", "f32le", "-"},
                         &raw);
  ASSERT_GT(raw.size(), 1000u);
  const double want = RmsDb(reinterpret_cast<const float*>(raw.data()), raw.size() / 4);
  std::vector<float> loud = Mix(2200);
  EXPECT_NEAR(want, RmsDb(loud.data(), loud.size()), 0.2);
  EXPECT_EQ(-1, clip->PendingSeek());

  // Seeks set the pending seek; stopping the media work clears it.
  mng->ResetAudio(700);
  EXPECT_EQ(700, clip->PendingSeek());
  mng->StopTracks();
  EXPECT_EQ(-1, clip->PendingSeek());
}

TEST_F(PreviewTest, ReplacingThePreviewWhileMixing) {
  // The playback worker mixes while the engine thread seeks and replaces the
  // preview item: the mixing never reaches a deleted item.
  ASSERT_NE(nullptr, mng->AddItem(nullptr, PreviewClip().c_str(), CMovieTrack::kVideo, 0));
  CBaseInst::SetEngineState(&inst, CBaseInst::kStatePreview);
  std::atomic<bool> stop{false};
  std::atomic<int> blocks{0};
  std::thread mixer([&] {
    std::vector<float> buf(2048);
    int64_t time = 0;
    while (!stop) {
      qorMixBlock block = {};
      block.data = buf.data();
      block.size = (int32_t)(buf.size() * sizeof(float));
      block.time = time;
      block.sampleRate = 48000;
      block.channels = 2;
      mng->ReadAudio(&block);
      time = (time + 21) % 4000;
      ++blocks;
    }
  });
  for (int round = 0; round < 6; round++) {
    const int seen = blocks.load();
    const bool video = round % 2 == 0;
    const std::string path = video ? PreviewClip() : velmo_test::AudioWav(2);
    CItemBase* item = mng->AddItem(nullptr, path.c_str(), video ? CMovieTrack::kVideo : CMovieTrack::kAudio, 0);
    EXPECT_NE(nullptr, item);
    for (int64_t t = 0; t < 2000; t += 250) mng->ResetAudio(t);
    // Let the mixer through a few blocks of this item before the next swap.
    while (blocks.load() < seen + 3) TimeSleepUs(1000);
  }
  CItemBase* last = mng->GetPreviewTrack()->GetPreviewItem();
  EXPECT_EQ(qor::kOk, mng->DeleteItem(last));
  stop = true;
  mixer.join();
}

class PreviewDrawTest : public PreviewTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(gl.ok());
    PreviewTest::SetUp();
    inst.movieWidth = kW;
    inst.movieHeight = kH;
    inst.canvasWidth = kW;
    inst.canvasHeight = kH;
  }
  // Composes `t` and reads the target back; retries the editing rate limit
  // a bounded number of times.
  int32_t ComposeAt(int64_t t, std::vector<uint8_t>* pixels) {
    qorRenderFrame req;
    req.time = t;
    req.width = kW;
    req.height = kH;
    req.prepMode = 3;
    req.viewport[2] = kW;
    req.viewport[3] = kH;
    int32_t r = qor::kAgain;
    for (int i = 0; i < 20 && r == qor::kAgain; i++) {
      TimeSleepUs(3000);
      r = mng->Compose(&req);
    }
    if (pixels) {
      glBindFramebuffer(GL_FRAMEBUFFER, req.targetFbo);
      pixels->assign((size_t)kW * kH * 4, 0);
      glReadPixels(0, 0, kW, kH, GL_RGBA, GL_UNSIGNED_BYTE, pixels->data());
    }
    return r;
  }

  velmo_test::GLContext gl{64, 64};
};

TEST_F(PreviewDrawTest, PicturesMatchFfmpegAndTimesAreReported) {
  inst.movieColor = 0x00FF00;
  CItemBase* clip = mng->AddItem(nullptr, PreviewClip().c_str(), CMovieTrack::kVideo, 1000);
  ASSERT_NE(nullptr, clip);
  ASSERT_EQ(5000, clip->GetMovieEnd());
  CMovieTrackPreview* preview = mng->GetPreviewTrack();
  auto* video = dynamic_cast<CItemVideoPreview*>(clip);
  ASSERT_NE(nullptr, video);
  ASSERT_TRUE(video->HasDecoder());
  TakeNotices();
  // Stepped forward and back frame by frame while editing, and asked twice
  // for one time: every request shows the picture that covers its time.
  for (int64_t clipTime : {1320, 1360, 1320, 1280, 2000, 2000, 40, 3960}) {
    SCOPED_TRACE(clipTime);
    std::vector<uint8_t> px;
    ASSERT_EQ(qor::kOk, ComposeAt(1000 + clipTime, &px));
    EXPECT_GE(Psnr(px, Reference(clipTime)), 30.0);
    std::vector<Notice> n = TakeNotices();
    ASSERT_EQ(1u, n.size());
    EXPECT_EQ(CMovieTrackPreview::kNotifyDrawn, n[0].code);
    EXPECT_EQ(clipTime, n[0].param);
    EXPECT_EQ(static_cast<void*>(preview), n[0].sender);
  }
  // Outside the clip the timeline's background shows and the time is
  // reported as outside, before and after the clip.
  for (int64_t t : {500, 12000}) {
    SCOPED_TRACE(t);
    std::vector<uint8_t> px;
    ASSERT_EQ(qor::kOk, ComposeAt(t, &px));
    EXPECT_EQ(0, px[0]);
    EXPECT_EQ(255, px[1]);
    std::vector<Notice> n = TakeNotices();
    ASSERT_EQ(1u, n.size());
    EXPECT_EQ(CMovieTrackPreview::kNotifyOutside, n[0].code);
    EXPECT_EQ(t - 1000, n[0].param);
  }
}

TEST_F(PreviewDrawTest, PreviewLiesOverTheTimeline) {
  // A timeline clip of another picture covers the whole frame; the preview
  // of the test clip is drawn over it.
  const std::string red = velmo_test::MakeMedia(
      "preview_red.mp4",
      {"-f", "lavfi", "-i", "color=c=red:size=320x240:rate=25:duration=2", "-c:v", "libx264", "-pix_fmt", "yuv420p"});
  ASSERT_NE(nullptr, mng->AddItem(Track(0), red.c_str(), CMovieTrack::kVideo, 0));
  std::vector<uint8_t> px;
  ASSERT_EQ(qor::kOk, ComposeAt(800, &px));
  EXPECT_GT(px[0], 200);
  EXPECT_LT(px[1], 60);
  ASSERT_NE(nullptr, mng->AddItem(nullptr, PreviewClip().c_str(), CMovieTrack::kVideo, 0));
  ASSERT_EQ(qor::kOk, ComposeAt(800, &px));
  EXPECT_GE(Psnr(px, Reference(800)), 30.0);
}

// A transition package of the given mode, written by the test.
std::string WritePackage(const velmo_test::TempDir& dir, const char* name, bool overlap) {
  const std::string folder = dir.file(name);
  velmo_test::RunProgram({"mkdir", "-p", folder});
  velmo_test::WriteFileText(folder + "/config.json",
                            std::string("{\"title\": \"") + name + "\", \"isOverlap\": " + (overlap ? "1" : "0") + "}");
  return folder;
}

TEST_F(PreviewDrawTest, TransitionPreviewWithoutClips) {
  velmo_test::TempDir dir;
  const std::string material = dir.file("material/");
  velmo_test::RunProgram({"mkdir", "-p", material});
  std::snprintf(inst.materialFolder, sizeof(inst.materialFolder), "%s", material.c_str());
  const std::string start = std::string(std::getenv("VELMO_SOURCE_DIR")) + "/res/" + CItemSwitchPreview::kStartPicture;
  const std::string cut = WritePackage(dir, "cut", false);
  const std::string overlap = WritePackage(dir, "overlap", true);

  struct Case {
    const char* name;
    const std::string* package;
    bool startPicture;
    int64_t elapsed;  // of the default 1000 ms
    bool from;
    bool to;
    uint8_t colour[3];
  };
  const std::vector<Case> cases = {
      {"cut, first half", &cut, true, 499, true, false, {255, 0, 0}},
      {"cut, at half the length", &cut, true, 500, false, true, {0, 0, 255}},
      {"overlap", &overlap, true, 200, true, true, {0, 255, 0}},
      {"overlap without a start picture", &overlap, false, 200, true, true, {0, 255, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.startPicture)
      velmo_test::RunProgram({"cp", start, material + CItemSwitchPreview::kStartPicture});
    else
      velmo_test::RunProgram({"rm", "-f", material + CItemSwitchPreview::kStartPicture});
    // A new item each time: the start picture is read once per item.
    CItemBase* item = mng->AddItem(nullptr, c.package->c_str(), CMovieTrack::kTransition, 1000);
    ASSERT_NE(nullptr, dynamic_cast<CItemSwitchPreview*>(item));
    ASSERT_EQ(1000, item->GetDuration());
    g_switchCalls.clear();
    TakeNotices();
    std::vector<uint8_t> px;
    ASSERT_EQ(qor::kOk, ComposeAt(1000 + c.elapsed, &px));
    ASSERT_EQ(1u, g_switchCalls.size());
    const SwitchCall& call = g_switchCalls[0];
    EXPECT_EQ(c.from, call.from);
    EXPECT_EQ(c.to, call.to);
    EXPECT_EQ(c.elapsed, call.param.elapsed);
    EXPECT_EQ(1000, call.param.length);
    // The module's picture is the composed frame.
    EXPECT_EQ(c.colour[0], px[0]);
    EXPECT_EQ(c.colour[1], px[1]);
    EXPECT_EQ(c.colour[2], px[2]);
    std::vector<Notice> n = TakeNotices();
    ASSERT_EQ(1u, n.size());
    EXPECT_EQ(CMovieTrackPreview::kNotifyDrawn, n[0].code);
    EXPECT_EQ(c.elapsed, n[0].param);
    if (!c.to) continue;
    if (c.from && c.to) {
      // Overlap: from the composed picture into the start picture, which
      // stays empty when the file is missing.
      EXPECT_NE(0u, call.fromInput);
      EXPECT_NE(call.fromInput, call.toInput);
      if (c.startPicture) {
        // The picture as ffmpeg decodes it.
        std::string want;
        velmo_test::RunProgram(
            {"ffmpeg", "-nostdin", "-v", "error", "-i", start, "-f", "rawvideo", "-pix_fmt", "rgba", "-"}, &want);
        ASSERT_EQ(320u * 180u * 4u, want.size());
        const size_t mid = ((size_t)90 * 320 + 160) * 4;
        EXPECT_EQ(320, call.toInputWidth);
        // The picture decoder reads the full-range JPEG as limited range,
        // which stretches each channel by up to a dozen levels.
        for (int k = 0; k < 3; k++) EXPECT_NEAR((uint8_t)want[mid + k], call.toInputPixel[k], 12) << k;
      } else {
        EXPECT_EQ(0, call.toInputWidth);
      }
    } else {
      // Cut: the incoming side is the composed picture too.
      EXPECT_NE(0u, call.toInput);
    }
  }
  EXPECT_EQ(qor::kOk, mng->DeleteItem(mng->GetPreviewTrack()->GetPreviewItem()));
}

}  // namespace
