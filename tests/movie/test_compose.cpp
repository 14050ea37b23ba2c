// Decode pools, the texture pool, the track media worker and frame
// composition against ffmpeg's own decode of the same clips.
#include <gtest/gtest.h>

#include <GL/glew.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

#include "core/BaseInst.h"
#include "core/ItemParam.h"
#include "core/MutexLock.h"
#include "core/OsLayer.h"
#include "core/Result.h"
#include "item/ItemAudio.h"
#include "item/ItemVideo.h"
#include "media/FFMpegSource.h"
#include "movie/MovieMng.h"
#include "movie/MovieRes.h"
#include "movie/MovieRnd.h"
#include "movie/MovieTrack.h"
#include "movie/MovieTrackMedia.h"
#include "support/Fixtures.h"
#include "support/TestGL.h"

namespace {

constexpr int kW = 320;
constexpr int kH = 240;

// 320x240 H.264 with B-frames and GOP 25 plus AAC, 4 s. The pattern is
// softened a little: on hard colour edges the GL path's interpolated chroma
// and the ffmpeg tool's default (not interpolated) chroma differ by design.
const std::string& ClipMp4() {
  static const std::string p = velmo_test::MakeMedia(
      "compose_clip.mp4", {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=4,gblur=sigma=1", "-f", "lavfi",
                           "-i", "sine=frequency=440:sample_rate=48000:duration=4", "-c:v", "libx264", "-bf", "2", "-g",
                           "25", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest"});
  return p;
}

// The same pictures in MPEG-TS (Annex-B start codes).
const std::string& ClipTs() {
  static const std::string p = [] {
    // Written under a name of this process's and renamed: another run of
    // this program may read the file meanwhile.
    std::string out = velmo_test::FixtureDir() + "compose_clip_copy.ts";
    std::string part = out + ".part." + std::to_string(getpid());
    velmo_test::RunProgram({"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-i", ClipMp4(), "-an", "-c:v",
                            "copy", "-f", "mpegts", part});
    std::rename(part.c_str(), out.c_str());
    return out;
  }();
  return p;
}

// ffmpeg's decode of every picture of a clip from its first packet, RGBA,
// with each picture's time in ms from the clip's start (truncated as the
// source truncates). Decoded once per clip.
struct FullDecode {
  std::vector<int64_t> times;
  std::string pixels;
};

double ToSeconds(const std::string& s) { return s.empty() || s == "N/A" ? 0 : std::stod(s); }

const FullDecode& DecodeAll(const std::string& clip) {
  static std::map<std::string, FullDecode> memo;
  auto hit = memo.find(clip);
  if (hit != memo.end()) return hit->second;
  FullDecode& d = memo[clip];
  std::string start, times;
  velmo_test::RunProgram(
      {"ffprobe", "-v", "error", "-show_entries", "format=start_time", "-of", "default=nw=1:nk=1", clip}, &start);
  velmo_test::RunProgram({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                          "frame=best_effort_timestamp_time", "-of", "default=nw=1:nk=1", clip},
                         &times);
  const double startMs = ToSeconds(start.substr(0, start.find('\n'))) * 1000;
  std::istringstream in(times);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) d.times.push_back((int64_t)std::floor(ToSeconds(line) * 1000 - startMs + 1e-6));
  velmo_test::RunProgram({"ffmpeg", "-nostdin", "-v", "error", "-i", clip, "-map", "0:v:0", "-fps_mode", "passthrough",
                          "-f", "rawvideo", "-pix_fmt", "rgba", "-"},
                         &d.pixels);
  return d;
}

// The picture on screen at `t` ms, RGBA: the last one of ffmpeg's whole
// decode that starts at or before `t`. Its own -ss is no oracle here: on a
// transport stream its input seek resumes after the key frame before the
// time (at 1320 ms it gives the picture of 2000 ms) and its output seek is
// a picture off.
std::vector<uint8_t> Reference(const std::string& clip, int64_t t) {
  const FullDecode& d = DecodeAll(clip);
  const size_t size = (size_t)kW * kH * 4;
  EXPECT_EQ(d.times.size() * size, d.pixels.size()) << clip;
  size_t pick = d.times.size();
  for (size_t i = 0; i < d.times.size(); i++)
    if (d.times[i] <= t && (pick == d.times.size() || d.times[i] > d.times[pick])) pick = i;
  if (pick == d.times.size() || (pick + 1) * size > d.pixels.size()) return {};
  return std::vector<uint8_t>(d.pixels.begin() + pick * size, d.pixels.begin() + (pick + 1) * size);
}

double Psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  if (a.size() != b.size() || a.empty()) return 0;
  double se = 0;
  size_t n = 0;
  for (size_t i = 0; i < a.size(); i++) {
    if (i % 4 == 3) continue;
    double d = (double)a[i] - b[i];
    se += d * d;
    ++n;
  }
  if (se == 0) return 99;
  return 10 * std::log10(255.0 * 255.0 / (se / n));
}

class ComposeTest : public ::testing::Test {
 protected:
  ComposeTest() {
    CMovieMng::RegisterWithContext();
    CBaseInst::InitManagers(&inst);
    mng = inst.movieMng;
  }
  void SetUp() override {
    ASSERT_TRUE(gl.ok());
    ASSERT_NE(nullptr, mng);
    CBaseInst::SetEngineState(&inst, CBaseInst::kStateEditing);
  }
  CMovieTrack* Track(int32_t id) {
    if (CMovieTrack* t = mng->FindTrack(id)) return t;
    CMovieTrack* t = new CMovieTrack(&inst, id);
    mng->AddTrack(t);
    return t;
  }
  // Composes `t` (retrying the editing rate limit) and reads the target back
  // in picture row order.
  int32_t ComposeAt(int64_t t, std::vector<uint8_t>* pixels, int w = kW, int h = kH) {
    qorRenderFrame req;
    req.time = t;
    req.width = w;
    req.height = h;
    req.prepMode = 3;
    req.viewport[2] = w;
    req.viewport[3] = h;
    int32_t r;
    do {
      TimeSleepUs(3000);
      r = mng->Compose(&req);
    } while (r == qor::kAgain);
    if (pixels) {
      glBindFramebuffer(GL_FRAMEBUFFER, req.targetFbo);
      pixels->resize((size_t)w * h * 4);
      glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, pixels->data());
    }
    return r;
  }

  velmo_test::GLContext gl{64, 64};
  CBaseInst inst;
  CMovieMng* mng = nullptr;
};

TEST(ReferencePacket, FramingTable) {
  struct Case {
    const char* name;
    int32_t codec;
    std::vector<uint8_t> data;
    int32_t lengthSize;
    bool reference;
  };
  const std::vector<Case> cases = {
      {"h264 non-IDR ref 0, 4-byte", 27, {0, 0, 0, 4, 0x01, 0x9a, 0x11, 0x22}, 4, false},
      {"h264 non-IDR ref 2, 4-byte", 27, {0, 0, 0, 4, 0x41, 0x9a, 0x11, 0x22}, 4, true},
      {"h264 IDR", 27, {0, 0, 0, 4, 0x65, 0x88, 0x11, 0x22}, 4, true},
      {"h264 SEI then non-ref slice", 27, {0, 0, 0, 2, 0x06, 0x05, 0, 0, 0, 3, 0x01, 0x9a, 0x11}, 4, false},
      {"h264 2-byte prefixes", 27, {0, 3, 0x09, 0xf0, 0x00, 0, 3, 0x01, 0x9a, 0x11}, 2, false},
      {"annex-b AUD then non-ref slice", 27, {0, 0, 0, 1, 0x09, 0xf0, 0, 0, 1, 0x01, 0x9a, 0x11}, 0, false},
      {"annex-b ref slice", 27, {0, 0, 0, 1, 0x09, 0xf0, 0, 0, 1, 0x21, 0x9a, 0x11}, 0, true},
      {"hevc AUD then TRAIL_N", 173, {0, 0, 0, 3, 0x46, 0x01, 0x50, 0, 0, 0, 3, 0x00, 0x01, 0xaf}, 4, false},
      {"hevc TRAIL_R", 173, {0, 0, 0, 4, 0x02, 0x01, 0xaf, 0x11}, 4, true},
      {"7 bytes", 27, {0, 0, 0, 3, 0x01, 0x9a, 0x11}, 4, true},
      {"other codec", 12, {0, 0, 0, 4, 0x01, 0x9a, 0x11, 0x22}, 4, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.reference,
              CVideoRes::IsReferencePacketFramed(c.codec, c.data.data(), (int32_t)c.data.size(), c.lengthSize));
  }
}

TEST_F(ComposeTest, ReferencePacketsOfTsAndMp4Agree) {
  // Count the non-reference packets each container's framing yields: the
  // same pictures, whatever the framing.
  int counts[2] = {0, 0};
  const std::string* files[2] = {&ClipMp4(), &ClipTs()};
  for (int i = 0; i < 2; i++) {
    CItemVideo item(nullptr, &inst);
    ASSERT_EQ(qor::kOk, item.Open(files[i]->c_str(), 0));
    CVideoRes* res = mng->GetVideoPool()->AcquireRes(&item);
    ASSERT_NE(nullptr, res);
    while (AVPacket* p = res->source->ReadPacket(0))
      if (!res->IsReferencePacket(27, p->data, p->size)) ++counts[i];
    mng->GetVideoPool()->ReleaseRes(res);
  }
  EXPECT_GT(counts[0], 0);
  EXPECT_EQ(counts[0], counts[1]);
}

TEST_F(ComposeTest, TexturePoolRecycles) {
  CMovieTex* pool = mng->GetTexturePool();
  uint32_t a = pool->GetTexture(16, 8, GL_RGBA, 16);
  uint32_t b = pool->GetTexture(16, 8, GL_RGBA, 16);
  EXPECT_NE(0u, a);
  EXPECT_NE(a, b);
  EXPECT_EQ(qor::kOk, pool->ReleaseAll());
  uint32_t c = pool->GetTexture(16, 8, GL_RGBA, 16);
  uint32_t d = pool->GetTexture(16, 8, GL_RGBA, 16);
  EXPECT_EQ((std::vector<uint32_t>{a, b}), (std::vector<uint32_t>{c, d}));
  EXPECT_NE(a, pool->GetTexture(8, 8, GL_RGBA, 8));
}

TEST_F(ComposeTest, AudioPoolPerItemAndKind) {
  CMovieTrack* t = Track(1);
  CItemBase* a = mng->AddItem(t, ClipMp4().c_str(), CMovieTrack::kAudio, 0);
  CItemBase* b = mng->AddItem(t, ClipMp4().c_str(), CMovieTrack::kAudio, 5000);
  ASSERT_NE(nullptr, a);
  ASSERT_NE(nullptr, b);
  CMovieAudioRes* pool = mng->GetAudioPool();
  ASSERT_EQ(qor::kOk, pool->PrepareItem(a));
  CAudioRes* ra = pool->AcquireRes(a);
  CAudioRes* rb = pool->AcquireRes(b);
  ASSERT_NE(nullptr, ra);
  ASSERT_NE(nullptr, rb);
  EXPECT_NE(ra, rb);
  EXPECT_EQ(qor::kOk, ra->OpenDecoder());
  pool->ReleaseRes(a);
  pool->ReleaseRes(b);
  EXPECT_EQ(2, pool->IdleCount());
  EXPECT_EQ(2, pool->CountUsers(a->itemFileName));
  // A video item is the wrong kind for the audio pool.
  CItemVideo video(nullptr, &inst);
  EXPECT_EQ(qor::kErrArg, pool->RemoveItem(&video));
  EXPECT_EQ(2, pool->IdleCount());
  // Deleting one item closes nothing; the last closes both.
  mng->DeleteItem(a);
  EXPECT_EQ(2, pool->IdleCount());
  t->RemoveItem(b);
  pool->RemoveItem(b);
  EXPECT_EQ(0, pool->IdleCount());
  delete b;
}

TEST_F(ComposeTest, DecodeFrameAt) {
  CMovieVideoRes* pool = mng->GetVideoPool();
  CItemVideo item(nullptr, &inst);
  ASSERT_EQ(qor::kOk, item.Open(ClipMp4().c_str(), 0));
  AVFrame* past = pool->DecodeFrameAt(&item, 60000);
  ASSERT_NE(nullptr, past);
  EXPECT_GE(past->pts, 3800);
  av_frame_free(&past);
  AVFrame* mid = pool->DecodeFrameAt(&item, 1500);
  ASSERT_NE(nullptr, mid);
  EXPECT_GE(mid->pts, 1500);
  av_frame_free(&mid);
  EXPECT_EQ(0, pool->InUseCount());
  int idle = pool->IdleCount();
  CItemVideo broken(nullptr, &inst);
  broken.CItemBase::Open("/nonexistent/clip.mp4", 0);
  EXPECT_EQ(nullptr, pool->DecodeFrameAt(&broken, 0));
  EXPECT_EQ(idle, pool->IdleCount());
  EXPECT_EQ(0, pool->InUseCount());
}

TEST_F(ComposeTest, EmptyTimelineIsBackground) {
  inst.movieColor = 0x00FF00;
  std::vector<uint8_t> px;
  ASSERT_EQ(qor::kOk, ComposeAt(0, &px));
  EXPECT_EQ(0, px[0]);
  EXPECT_EQ(255, px[1]);
  EXPECT_EQ(0, px[2]);
  // Editing requests under 2 ms apart: the second is refused. On a busy
  // machine the two calls can land further apart than that, so a few pairs
  // are tried; one refused pair is enough, a pair never refused is a fault.
  qorRenderFrame req;
  req.width = kW;
  req.height = kH;
  bool refused = false;
  for (int i = 0; i < 20 && !refused; i++) {
    TimeSleepUs(5000);
    ASSERT_EQ(qor::kOk, mng->Compose(&req));
    refused = mng->Compose(&req) == qor::kAgain;
  }
  EXPECT_TRUE(refused);
  TimeSleepUs(4000);
  EXPECT_EQ(qor::kOk, mng->Compose(&req));
}

TEST_F(ComposeTest, ComposedFramesMatchFfmpeg) {
  CMovieTrack* t = Track(0);
  CItemBase* clip = mng->AddItem(t, ClipMp4().c_str(), CMovieTrack::kVideo, 0);
  ASSERT_NE(nullptr, clip);
  ASSERT_EQ(1, clip->itemType);
  // Longer than the media: the last picture is held.
  clip->MediaEnd = 4000;
  ASSERT_EQ(qor::kOk, clip->SetMediaEnd(4000));
  struct Case {
    int64_t at;
    int64_t reference;
  };
  for (const Case& c : {Case{0, 0}, Case{2000, 2000}, Case{1320, 1320}, Case{3960, 3960}}) {
    SCOPED_TRACE(c.at);
    std::vector<uint8_t> px;
    ASSERT_EQ(qor::kOk, ComposeAt(c.at, &px));
    EXPECT_GE(Psnr(px, Reference(ClipMp4(), c.reference)), 30.0);
  }
  CMovieTrackMedia* w = t->GetWorker();
  ASSERT_NE(nullptr, w);
  // One frame forward in exact mode decodes on; a step back seeks.
  ASSERT_EQ(qor::kOk, ComposeAt(1320, nullptr));
  int seeks = w->seekCount;
  ASSERT_EQ(qor::kOk, ComposeAt(1360, nullptr));
  EXPECT_EQ(seeks, w->seekCount.load());
  ASSERT_EQ(qor::kOk, ComposeAt(1320, nullptr));
  EXPECT_EQ(seeks + 1, w->seekCount.load());
}

// A picture asked for while editing is the picture of the asked time or
// none. The track is hidden so that its worker does not take the new time
// up, as a busy machine or a long seek would leave it: the picture queued
// for 2000 ms used to come back for 1320 ms after the wait.
TEST_F(ComposeTest, WhileEditingAPictureOfAnotherTimeIsNeverGiven) {
  CMovieTrack* t = Track(0);
  CItemBase* clip = mng->AddItem(t, ClipMp4().c_str(), CMovieTrack::kVideo, 0);
  ASSERT_NE(nullptr, clip);
  ASSERT_EQ(qor::kOk, ComposeAt(2000, nullptr));
  CMovieTrackMedia* w = t->GetWorker();
  ASSERT_NE(nullptr, w);
  ASSERT_EQ(qor::kOk, t->SetFlag(CMovieTrack::kFlagHide, 1));
  TimeSleepUs(50000);
  mng->prepTime = 1320;
  const int64_t sc = inst.timeScale > 0 ? inst.timeScale : 1;
  qorVideoFrame* f = w->GetFrame(clip, 1320 * sc, 3, false);
  if (f) {
    EXPECT_LE(f->start, 1320 * sc);
    EXPECT_GT(f->end, 1320 * sc);
  }
  CMovieTrackMedia::FreeFrame(f);
  // Shown again, the track composes the asked time.
  ASSERT_EQ(qor::kOk, t->SetFlag(CMovieTrack::kFlagHide, 0));
  std::vector<uint8_t> px;
  ASSERT_EQ(qor::kOk, ComposeAt(1320, &px));
  EXPECT_GE(Psnr(px, Reference(ClipMp4(), 1320)), 30.0);
}

// Scales are rounded up to 1/64: 732 x 412 of 1920 x 1080 is 25/64.
TEST(ShownSize, NoLargerThanShownNeverLargerThanThePicture) {
  struct Case {
    int32_t picW, picH, rotate;
    float rectW, rectH;
    int32_t canvasW, canvasH, wantW, wantH;
  };
  for (const Case& c : {
           Case{1920, 1080, 0, 1.0f, 1.0f, 732, 412, 750, 422},      // the whole movie on a small canvas
           Case{1920, 1080, 0, 0.5f, 0.5f, 732, 412, 390, 219},      // a clip at half size
           Case{1920, 1080, 0, 1.0f, 1.0f, 1920, 1080, 1920, 1080},  // a snapshot: the movie's size
           Case{1920, 1080, 0, 2.0f, 2.0f, 1280, 720, 1920, 1080},   // zoomed in: never above the picture
           Case{1920, 1080, 0, 1.0f, 1.0f, 0, 0, 1920, 1080},        // no canvas yet
           Case{1920, 1080, 0, 0.0f, 0.0f, 732, 412, 1920, 1080},    // no rectangle yet
           Case{1920, 1080, 90, 1.0f, 1.0f, 412, 732, 750, 422},     // a quarter turn on a tall canvas
       }) {
    SCOPED_TRACE(::testing::Message() << c.picW << "x" << c.picH << " rot " << c.rotate << " rect " << c.rectW
                                      << " canvas " << c.canvasW << "x" << c.canvasH);
    int32_t w = 0, h = 0;
    CMovieTrackMedia::ShownSize(c.picW, c.picH, c.rotate, c.rectW, c.rectH, c.canvasW, c.canvasH, &w, &h);
    EXPECT_EQ(c.wantW, w);
    EXPECT_EQ(c.wantH, h);
  }
}

// The canvas converts a clip at the size it shows it: a canvas of half the
// movie's size gets the converted picture at half size, and the composed
// picture still matches ffmpeg's decode scaled down the same way.
TEST_F(ComposeTest, ACanvasConvertsAtItsShownSize) {
  CMovieTrack* t = Track(0);
  CItemBase* clip = mng->AddItem(t, ClipMp4().c_str(), CMovieTrack::kVideo, 0);
  ASSERT_NE(nullptr, clip);
  const int w = kW / 2, h = kH / 2;
  inst.movieWidth = kW;
  inst.movieHeight = kH;
  inst.canvasWidth = w;
  inst.canvasHeight = h;
  std::vector<uint8_t> px;
  ASSERT_EQ(qor::kOk, ComposeAt(2000, &px, w, h));
  CMovieTrackMedia* worker = t->GetWorker();
  ASSERT_NE(nullptr, worker);
  qorVideoFrame* shown = worker->GetFrame(clip, 2000, 3, true);
  ASSERT_NE(nullptr, shown);
  EXPECT_EQ(w, shown->texWidth);
  EXPECT_EQ(h, shown->texHeight);
  // ffmpeg's picture averaged over 2 x 2 pixels.
  const std::vector<uint8_t> full = Reference(ClipMp4(), 2000);
  ASSERT_EQ((size_t)kW * kH * 4, full.size());
  std::vector<uint8_t> half((size_t)w * h * 4);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++)
      for (int k = 0; k < 4; k++) {
        int sum = 0;
        for (int dy = 0; dy < 2; dy++)
          for (int dx = 0; dx < 2; dx++) sum += full[((size_t)(2 * y + dy) * kW + 2 * x + dx) * 4 + k];
        half[((size_t)y * w + x) * 4 + k] = (uint8_t)((sum + 2) / 4);
      }
  EXPECT_GE(Psnr(px, half), 30.0);
  // At the movie's size (a snapshot) the whole picture is converted.
  inst.canvasWidth = kW;
  inst.canvasHeight = kH;
  ASSERT_EQ(qor::kOk, ComposeAt(2000, nullptr));
  shown = worker->GetFrame(clip, 2000, 3, true);
  ASSERT_NE(nullptr, shown);
  EXPECT_EQ(kW, shown->texWidth);
  EXPECT_EQ(kH, shown->texHeight);
}

// Largest difference of one colour channel between two RGBA pictures (255
// when their sizes differ).
int MaxDiff(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  if (a.size() != b.size() || a.empty()) return 255;
  int most = 0;
  for (size_t i = 0; i < a.size(); i++)
    if (i % 4 != 3) most = std::max(most, std::abs((int)a[i] - (int)b[i]));
  return most;
}

// A plain clip is drawn from its decoded planes in the draw that places it,
// without a conversion pass: its composed picture matches the picture the
// conversion gives at the same size, for an untagged clip (BT.601 levels)
// and clips tagged BT.709 and BT.2020. On the editing canvas (half the
// movie size) the clip is scaled down; at the movie's own size, as an export
// draws it, each pixel is the conversion's own arithmetic rounded once
// instead of twice (the conversion pass rounds to 8 bits before the placing
// draw), so no channel differs by more than 1.
TEST_F(ComposeTest, APlainClipDrawnFromItsPlanesMatchesItsConvertedPicture) {
  const std::string tagged = velmo_test::MakeMedia(
      "compose_clip709.mp4",
      {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=2,gblur=sigma=1", "-c:v", "libx264", "-pix_fmt",
       "yuv420p", "-colorspace", "bt709", "-color_primaries", "bt709", "-color_trc", "bt709"});
  const std::string tagged2020 = velmo_test::MakeMedia(
      "compose_clip2020.mp4",
      {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=2,gblur=sigma=1", "-c:v", "libx264", "-pix_fmt",
       "yuv420p", "-colorspace", "bt2020nc", "-color_primaries", "bt2020", "-color_trc", "bt709"});
  struct Case {
    const char* name;
    int w, h;
    double minPsnr;
    int maxDiff;
  };
  const Case cases[] = {{"editing canvas, half size", kW / 2, kH / 2, 38.0, 255}, {"movie size", kW, kH, 48.0, 1}};
  inst.movieWidth = kW;
  inst.movieHeight = kH;
  int id = 0;
  for (const Case& c : cases) {
    inst.canvasWidth = c.w;
    inst.canvasHeight = c.h;
    for (const std::string* file : {&ClipMp4(), &tagged, &tagged2020}) {
      SCOPED_TRACE(std::string(c.name) + ", " + *file);
      CMovieTrack* t = Track(id++);
      CItemBase* clip = mng->AddItem(t, file->c_str(), CMovieTrack::kVideo, 0);
      ASSERT_NE(nullptr, clip);
      std::vector<uint8_t> composed;
      ASSERT_EQ(qor::kOk, ComposeAt(1000, &composed, c.w, c.h));
      CMovieTrackMedia* worker = t->GetWorker();
      ASSERT_NE(nullptr, worker);
      qorVideoFrame* planes = worker->GetFrame(clip, 1000, 3, true, true);
      ASSERT_NE(nullptr, planes);
      EXPECT_EQ(0u, planes->texture);
      qorVideoFrame* converted = worker->GetFrame(clip, 1000, 3, true);
      ASSERT_NE(nullptr, converted);
      ASSERT_NE(0u, converted->texture);
      ASSERT_EQ(c.w, converted->texWidth);
      GLuint fbo = 0;
      glGenFramebuffers(1, &fbo);
      glBindFramebuffer(GL_FRAMEBUFFER, fbo);
      glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, converted->texture, 0);
      std::vector<uint8_t> reference((size_t)c.w * c.h * 4);
      glReadPixels(0, 0, c.w, c.h, GL_RGBA, GL_UNSIGNED_BYTE, reference.data());
      glBindFramebuffer(GL_FRAMEBUFFER, 0);
      glDeleteFramebuffers(1, &fbo);
      EXPECT_GE(Psnr(composed, reference), c.minPsnr);
      EXPECT_LE(MaxDiff(composed, reference), c.maxDiff);
      mng->DeleteItem(clip);
    }
  }
}

TEST_F(ComposeTest, LowerTrackCovers) {
  const std::string blue = velmo_test::MakeMedia(
      "compose_blue.mp4",
      {"-f", "lavfi", "-i", "color=c=blue:size=320x240:rate=25:duration=2", "-c:v", "libx264", "-pix_fmt", "yuv420p"});
  const std::string red = velmo_test::MakeMedia(
      "compose_red.mp4",
      {"-f", "lavfi", "-i", "color=c=red:size=320x240:rate=25:duration=2", "-c:v", "libx264", "-pix_fmt", "yuv420p"});
  ASSERT_NE(nullptr, mng->AddItem(Track(1), blue.c_str(), CMovieTrack::kVideo, 0));
  ASSERT_NE(nullptr, mng->AddItem(Track(0), red.c_str(), CMovieTrack::kVideo, 0));
  std::vector<uint8_t> px;
  ASSERT_EQ(qor::kOk, ComposeAt(500, &px));
  size_t mid = ((size_t)kH / 2 * kW + kW / 2) * 4;
  EXPECT_GT(px[mid], 200);
  EXPECT_LT(px[mid + 2], 60);
}

// The luma plane a clip last uploaded for drawing from its planes.
std::vector<uint8_t> LumaPlane(CItemVideo* clip) {
  std::vector<uint8_t> out((size_t)clip->planeWidth * clip->planeHeight);
  if (!clip->planeTex[0] || out.empty()) return {};
  glBindTexture(GL_TEXTURE_2D, clip->planeTex[0]);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glGetTexImage(GL_TEXTURE_2D, 0, GL_RED, GL_UNSIGNED_BYTE, out.data());
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  glBindTexture(GL_TEXTURE_2D, 0);
  return out;
}

const std::string& RedMp4() {
  static const std::string p = velmo_test::MakeMedia(
      "compose_red.mp4",
      {"-f", "lavfi", "-i", "color=c=red:size=320x240:rate=25:duration=2", "-c:v", "libx264", "-pix_fmt", "yuv420p"});
  return p;
}

TEST_F(ComposeTest, WhilePlayingAClipUnderAnOpaqueFullPictureIsNotDrawn) {
  const std::string& red = RedMp4();
  inst.movieWidth = kW;
  inst.movieHeight = kH;
  inst.canvasWidth = kW;
  inst.canvasHeight = kH;
  auto* lower = dynamic_cast<CItemVideo*>(mng->AddItem(Track(1), ClipMp4().c_str(), CMovieTrack::kVideo, 0));
  auto* upper = dynamic_cast<CItemVideo*>(mng->AddItem(Track(0), red.c_str(), CMovieTrack::kVideo, 0));
  ASSERT_NE(nullptr, lower);
  ASSERT_NE(nullptr, upper);
  // The upper clip is changed after a frame in which it covered the
  // picture: a clip that no longer covers it has the frame composed again
  // with the lower clip drawn. Either way the picture is the one composed
  // while editing, where every track draws.
  struct Case {
    const char* name;
    int32_t alpha;
    float scale;
    bool lowerDrawn;
  };
  const Case cases[] = {
      {"opaque over the whole picture", 100, 1.0f, false},
      {"half transparent", 50, 1.0f, true},
      {"scaled to half", 100, 0.5f, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    upper->Alpha = 100;
    upper->vertexScaleX = upper->vertexScaleY = 1.0f;
    CBaseInst::SetEngineState(&inst, CBaseInst::kStateEditing);
    ASSERT_EQ(qor::kOk, ComposeAt(0, nullptr));
    ASSERT_TRUE(Track(0)->coveredTarget);
    const std::vector<uint8_t> lumaAt0 = LumaPlane(lower);
    ASSERT_FALSE(lumaAt0.empty());

    upper->Alpha = c.alpha;
    upper->vertexScaleX = upper->vertexScaleY = c.scale;
    CBaseInst::SetEngineState(&inst, CBaseInst::kStatePreview);
    mng->ResetAudio(1000);
    std::vector<uint8_t> played, edited;
    ASSERT_EQ(qor::kOk, ComposeAt(1000, &played));
    // The lower clip took its picture either way.
    EXPECT_EQ(2, mng->drawnCount);
    EXPECT_EQ(c.lowerDrawn, LumaPlane(lower) != lumaAt0);
    EXPECT_EQ(!c.lowerDrawn, Track(0)->coveredTarget);

    CBaseInst::SetEngineState(&inst, CBaseInst::kStateEditing);
    ASSERT_EQ(qor::kOk, ComposeAt(1000, &edited));
    EXPECT_NE(LumaPlane(lower), lumaAt0);
    EXPECT_TRUE(played == edited) << "PSNR " << Psnr(played, edited);
  }
}

// The covering clip's picture is late (its worker is stopped): the frame
// is not composed, and the try that follows still leaves the clip below
// undrawn, since nothing has said the upper clip stopped covering. The
// late draw used to count as "not covering", so every retry drew the
// clip below in full.
TEST_F(ComposeTest, WhilePlayingALatePictureOverTheWholePictureKeepsTheClipBelowHidden) {
  inst.movieWidth = kW;
  inst.movieHeight = kH;
  inst.canvasWidth = kW;
  inst.canvasHeight = kH;
  auto* lower = dynamic_cast<CItemVideo*>(mng->AddItem(Track(1), ClipMp4().c_str(), CMovieTrack::kVideo, 0));
  auto* upper = dynamic_cast<CItemVideo*>(mng->AddItem(Track(0), RedMp4().c_str(), CMovieTrack::kVideo, 0));
  ASSERT_NE(nullptr, lower);
  ASSERT_NE(nullptr, upper);
  ASSERT_EQ(qor::kOk, ComposeAt(0, nullptr));
  ASSERT_TRUE(Track(0)->coveredTarget);
  const std::vector<uint8_t> lumaAt0 = LumaPlane(lower);
  ASSERT_FALSE(lumaAt0.empty());

  CBaseInst::SetEngineState(&inst, CBaseInst::kStatePreview);
  mng->ResetAudio(1000);
  CMovieTrackMedia* w = Track(0)->GetWorker();
  ASSERT_NE(nullptr, w);
  w->Stop();
  for (int i = 0; i < 5; i++) {
    w->DropFrames();
    TimeSleepUs(20000);
  }
  for (int attempt = 0; attempt < 2; attempt++) {
    SCOPED_TRACE(attempt);
    qorRenderFrame req;
    req.time = 1000;
    req.width = kW;
    req.height = kH;
    req.prepMode = 3;
    req.viewport[2] = kW;
    req.viewport[3] = kH;
    const int32_t r = mng->Compose(&req);
    // kOk only when the worker queued a picture before it stopped.
    EXPECT_TRUE(r == qor::kAgain || r == qor::kOk) << r;
    EXPECT_TRUE(Track(0)->coveredTarget);
    EXPECT_TRUE(LumaPlane(lower) == lumaAt0);
  }
}

TEST_F(ComposeTest, NothingToDecodeGivesNullWithinTheWait) {
  CMovieTrack* t = Track(0);
  CItemBase* clip = mng->AddItem(t, ClipMp4().c_str(), CMovieTrack::kVideo, 0);
  ASSERT_NE(nullptr, clip);
  CMovieTrackMedia* w = t->GetWorker();
  mng->prepTime = 9000;  // beyond the clip
  mng->prepMode = 3;
  const int32_t start = TimeGetTick();
  EXPECT_EQ(nullptr, w->GetFrame(clip, 9000, 3, false));
  EXPECT_LT(TimeGetTick() - start, 2000);
}

// Drawing a clip holds the item's lock while it asks the track for the
// clip's picture, and the worker's decode of a still picture takes that
// lock too: a still must come without waiting for the worker. An export
// waited for it without limit (the engine hung), playing and editing lost
// the picture after their waits.
TEST_F(ComposeTest, AStillAskedForUnderItsItemsLockComesInEveryState) {
  CMovieTrack* t = Track(0);
  CItemBase* pic = mng->AddItem(t, velmo_test::PngPicture().c_str(), CMovieTrack::kVideo, 0);
  ASSERT_NE(nullptr, pic);
  CMovieTrackMedia* w = t->GetWorker();
  ASSERT_NE(nullptr, w);
  const int64_t sc = inst.timeScale > 0 ? inst.timeScale : 1;
  for (int32_t state : {CBaseInst::kStateExport, CBaseInst::kStatePreview, CBaseInst::kStateEditing}) {
    SCOPED_TRACE(state);
    qorVideoFrame* f = nullptr;
    {
      CAutoLock held(&pic->itemLock);
      CBaseInst::SetEngineState(&inst, state);
      mng->prepTime = 1000;
      // Ends an export's wait that would otherwise never end.
      std::atomic<bool> back{false};
      std::thread guard([&] {
        for (int i = 0; i < 1000 && !back; i++) TimeSleepUs(10000);
        if (!back) inst.exportDone = true;
      });
      f = w->GetFrame(pic, 1000 * sc, 3, false);
      back = true;
      guard.join();
    }
    ASSERT_NE(nullptr, f);
    ASSERT_NE(nullptr, f->picture);
    EXPECT_EQ(64, f->picture->width);
    CMovieTrackMedia::FreeFrame(f);
    inst.exportDone = false;
  }
  CBaseInst::SetEngineState(&inst, CBaseInst::kStateEditing);
}

TEST_F(ComposeTest, TsClipAfterABackwardJump) {
  CMovieTrack* t = Track(0);
  CItemBase* clip = mng->AddItem(t, ClipTs().c_str(), CMovieTrack::kVideo, 0);
  ASSERT_NE(nullptr, clip);
  // Key frames at 0, 1000, 2000 ms: the jump back from 2000 to 1320 seeks
  // and decodes on from the key frame at 1000. Each picture must be its own
  // time's: a picture one frame off is told apart from the right one.
  int seeks = 0;
  for (int64_t at : {0, 2000, 1320}) {
    SCOPED_TRACE(at);
    std::vector<uint8_t> px;
    ASSERT_EQ(qor::kOk, ComposeAt(at, &px));
    if (at == 1320) {
      EXPECT_EQ(seeks + 1, t->GetWorker()->seekCount.load());
    }
    seeks = t->GetWorker()->seekCount;
    const double own = Psnr(px, Reference(ClipTs(), at));
    EXPECT_GE(own, 30.0);
    for (int64_t n : {at - 40, at + 40}) {
      if (n >= 0) {
        EXPECT_GT(own, Psnr(px, Reference(ClipTs(), n))) << "the picture of " << n << " ms";
      }
    }
  }
}

TEST_F(ComposeTest, RendererTargets) {
  inst.movieColor = 0x00FF00;
  CMovieRnd rnd(&inst);
  rnd.SetRenderSize(32, 16, 1.0f, 1.0f);
  ASSERT_EQ(qor::kOk, rnd.CreateProgram());
  ASSERT_EQ(qor::kOk, rnd.PrepareTarget(32, 16, true));
  const uint32_t first = rnd.GetTargetTexture();
  ASSERT_EQ(qor::kOk, rnd.PrepareTarget(0, 0, false));
  EXPECT_NE(first, rnd.GetTargetTexture());
  EXPECT_EQ(first, rnd.GetPreviousTexture());
  // The other target was cleared to the background too.
  unsigned char pix[4];
  velmo_test::ReadPixelRGBA(1, 1, pix);
  EXPECT_EQ(0, pix[0]);
  EXPECT_EQ(255, pix[1]);
  ASSERT_EQ(qor::kOk, rnd.PrepareTarget(0, 0, false));
  EXPECT_EQ(first, rnd.GetTargetTexture());
  // A new size makes new targets of that size.
  ASSERT_EQ(qor::kOk, rnd.PrepareTarget(64, 8, true));
  EXPECT_EQ(64, rnd.GetRenderWidth());
  EXPECT_EQ(8, rnd.GetRenderHeight());
  uint32_t spare[2] = {0, 0};
  EXPECT_EQ(qor::kOk, rnd.GetSpareTextures(spare));
  EXPECT_NE(0u, spare[0]);
  EXPECT_NE(spare[0], spare[1]);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

}  // namespace
