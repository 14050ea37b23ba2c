// Sound of video clips through the timeline against ffmpeg's decode, muted
// and hidden tracks, mixing while attached items come and go, picture
// requests without conversion while the worker runs, preview sizes of wide
// clips and the repeating decode step.
#include <gtest/gtest.h>

#include <GL/glew.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

#include "MovieTestUtil.h"
#include "core/BaseInst.h"
#include "core/ItemParam.h"
#include "core/OsLayer.h"
#include "core/Result.h"
#include "item/ItemAudio.h"
#include "item/ItemVideo.h"
#include "media/FFMpegSource.h"
#include "movie/MediaMng.h"
#include "movie/MovieMng.h"
#include "movie/MovieRes.h"
#include "movie/MovieTrack.h"
#include "movie/MovieTrackMedia.h"
#include "support/Fixtures.h"
#include "support/TestGL.h"

namespace {

const std::string& SineClip() {
  static const std::string p = velmo_test::MakeMedia(
      "vsound_clip.mp4", {"-f",       "lavfi",   "-i",   "testsrc2=size=160x120:rate=25:duration=2",
                          "-f",       "lavfi",   "-i",   "sine=frequency=440:sample_rate=48000:duration=2",
                          "-c:v",     "libx264", "-g",   "25",
                          "-pix_fmt", "yuv420p", "-c:a", "aac",
                          "-b:a",     "192k",    "-ac",  "2",
                          "-shortest"});
  return p;
}

const std::string& WideClip() {
  static const std::string p =
      velmo_test::MakeMedia("vsound_uhd.mp4", {"-f", "lavfi", "-i", "testsrc2=size=3840x2160:rate=25:duration=1",
                                               "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"});
  return p;
}

double RmsDb(const float* s, size_t n) {
  double sum = 0;
  for (size_t i = 0; i < n; i++) sum += (double)s[i] * s[i];
  return 10 * std::log10(sum / (double)n + 1e-30);
}

class VideoSoundTest : public movie_test::TimelineTest {
 protected:
  // Mixes blocks from 200 ms to 1700 ms; the planar samples.
  std::vector<float> Mix() {
    CBaseInst::SetEngineState(&inst, CBaseInst::kStatePreview);
    mng->ResetAudio(200);
    std::vector<float> out;
    std::vector<float> buf(2048);
    for (int64_t frames = 0; frames < 48000 * 3 / 2; frames += 1024) {
      std::fill(buf.begin(), buf.end(), 0.0f);
      qorMixBlock block = {};
      block.data = buf.data();
      block.size = (int32_t)(buf.size() * sizeof(float));
      block.time = 200 + frames * 1000 / 48000;
      block.sampleRate = 48000;
      block.channels = 2;
      mng->ReadAudio(&block);
      out.insert(out.end(), buf.begin(), buf.begin() + 1024);  // first channel
    }
    CBaseInst::SetEngineState(&inst, CBaseInst::kStateEditing);
    return out;
  }
};

TEST_F(VideoSoundTest, ClipSoundMatchesFfmpeg) {
  CMovieTrack* t = Track(0);
  ASSERT_NE(nullptr, mng->AddItem(t, SineClip().c_str(), CMovieTrack::kVideo, 0));
  std::vector<float> mixed = Mix();
  std::string raw;
  velmo_test::RunProgram({"ffmpeg", "-hide_banner", "-loglevel", "error", "-ss", "0.2", "-t", "1.5", "-i", SineClip(),
                          "-vn", "-af", "pan=mono|c0=c0", "-ar", "48000", "-f", "f32le", "-"},
                         &raw);
  ASSERT_GT(raw.size(), 1000u);
  const double want = RmsDb(reinterpret_cast<const float*>(raw.data()), raw.size() / 4);
  EXPECT_NEAR(want, RmsDb(mixed.data(), mixed.size()), 0.1);

  // A muted track is silent; a hidden one is still heard.
  t->SetFlag(CMovieTrack::kFlagHide, 1);
  EXPECT_NEAR(want, RmsDb(mixed.data(), mixed.size()), 0.1);
  std::vector<float> hidden = Mix();
  EXPECT_NEAR(want, RmsDb(hidden.data(), hidden.size()), 0.1);
  t->SetFlag(CMovieTrack::kFlagMute, 1);
  std::vector<float> muted = Mix();
  EXPECT_LT(RmsDb(muted.data(), muted.size()), -200);
}

TEST_F(VideoSoundTest, MixingWhileAttachedItemsChange) {
  CMovieTrack* t = Track(0);
  CItemBase* clip = mng->AddItem(t, SineClip().c_str(), CMovieTrack::kVideo, 0);
  ASSERT_NE(nullptr, clip);
  CBaseInst::SetEngineState(&inst, CBaseInst::kStatePreview);
  std::atomic<bool> stop{false};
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
      time = (time + 21) % 1500;
    }
  });
  const std::string sine = velmo_test::AudioWav(1);
  for (int i = 0; i < 8; i++) {
    qorSubItemInfo info;
    info.kind = 2;
    info.path = sine.c_str();
    ASSERT_EQ(qor::kOk, clip->SetParam(QOR_PARAM_SUB_ADD, 0, i * 100, &info));
    TimeSleepUs(5000);
    EXPECT_EQ(qor::kOk, clip->SetParam(QOR_PARAM_SUB_REMOVE, 0, 0, info.out));
  }
  stop = true;
  mixer.join();
  CBaseInst::SetEngineState(&inst, CBaseInst::kStateEditing);
  EXPECT_EQ(0, clip->itemList.GetCount());
}

// Every clip's sound opens its file through the timeline's audio pool: one
// source per file however many clips use it, with the clip's sound facts
// taken from that source, and the source closes once no clip is left.
TEST_F(VideoSoundTest, ClipSoundsShareTheTimelinesAudioSource) {
  CMovieTrack* t = Track(0);
  CMovieAudioRes* pool = mng->GetAudioPool();
  ASSERT_NE(nullptr, pool);
  std::vector<CItemBase*> clips;
  for (int i = 0; i < 4; i++) {
    CItemBase* clip = mng->AddItem(t, SineClip().c_str(), CMovieTrack::kVideo, i * 2000);
    ASSERT_NE(nullptr, clip);
    clips.push_back(clip);
  }
  CFFMpegSource probe(&inst);
  ASSERT_EQ(qor::kOk, probe.Open(SineClip().c_str(), 0, 1, false));
  AVCodecContext* cc = probe.GetCodecContext(1);
  ASSERT_NE(nullptr, cc);
  CFFMpegSource* shared = nullptr;
  for (CItemBase* clip : clips) {
    auto* sound = dynamic_cast<CItemAudio*>(clip->attachedItem);
    ASSERT_NE(nullptr, sound);
    EXPECT_EQ(static_cast<CItemAudioPool*>(pool), sound->usedPool);
    CFFMpegSource* src = pool->FindSource(sound);
    ASSERT_NE(nullptr, src);
    if (!shared) shared = src;
    EXPECT_EQ(shared, src);
    EXPECT_EQ(cc->sample_rate, clip->SampleRate);
    EXPECT_EQ(cc->ch_layout.nb_channels, clip->Channels);
    EXPECT_EQ(probe.GetDuration(), sound->FileDur);
  }
  EXPECT_EQ(1, pool->IdleCount() + pool->InUseCount());
  probe.Close();

  // Mixing draws on the pool: the first clip is heard.
  std::vector<float> mixed = Mix();
  EXPECT_GT(RmsDb(mixed.data(), mixed.size()), -60);

  // The file stays open while a clip of it is left.
  for (size_t i = 0; i + 1 < clips.size(); i++) {
    ASSERT_EQ(qor::kOk, mng->DeleteItem(clips[i]));  // deletes the clip
    EXPECT_NE(nullptr, pool->FindSource(clips.back()->attachedItem)) << i;
  }
  ASSERT_EQ(qor::kOk, mng->DeleteItem(clips.back()));
  EXPECT_EQ(0, pool->IdleCount() + pool->InUseCount());
}

// Clearing the timeline closes the files no item uses once at the end; a
// clear that keeps the pool (a reload) keeps them open for the items that
// come back, and the next full clear closes them.
TEST_F(VideoSoundTest, ClearingKeepsTheSoundFilesOnlyForAReload) {
  CMovieAudioRes* pool = mng->GetAudioPool();
  const std::string wav = velmo_test::AudioWav(1);
  auto fill = [&] {
    for (int id = 0; id < 3; id++) {
      CMovieTrack* t = Track(id);
      ASSERT_NE(nullptr, mng->AddItem(t, SineClip().c_str(), CMovieTrack::kVideo, 0));
      ASSERT_NE(nullptr, mng->AddItem(t, wav.c_str(), CMovieTrack::kAudio, 5000));
    }
  };
  struct Case {
    bool resetPool;
    int openAfter;  // sound files still open after the clear
  };
  for (const Case& c : {Case{false, 2}, Case{false, 2}, Case{true, 0}, Case{true, 0}}) {
    fill();
    EXPECT_EQ(2, pool->IdleCount() + pool->InUseCount());
    // As the engine clears: the media-source pool lets go of the items first.
    if (c.resetPool)
      inst.mediaMng->RemoveAll();
    else
      inst.mediaMng->ClearItems();
    ASSERT_EQ(qor::kOk, mng->Clear(c.resetPool, c.resetPool));
    EXPECT_EQ(0, mng->GetTrackCount());
    EXPECT_EQ(c.openAfter, pool->IdleCount() + pool->InUseCount()) << c.resetPool;
    EXPECT_EQ(0, pool->InUseCount());
  }
}

class VideoPictureTest : public VideoSoundTest {
 protected:
  velmo_test::GLContext gl{64, 64};
};

TEST_F(VideoPictureTest, PicturesWithoutConversionWhileTheWorkerRuns) {
  ASSERT_TRUE(gl.ok());
  CMovieTrack* t = Track(0);
  CItemBase* clip = mng->AddItem(t, SineClip().c_str(), CMovieTrack::kVideo, 0);
  ASSERT_NE(nullptr, clip);
  CMovieTrackMedia* w = t->GetWorker();
  ASSERT_NE(nullptr, w);
  std::atomic<bool> stop{false};
  std::thread mover([&] {
    int64_t time = 0;
    while (!stop) {
      mng->prepTime = time;
      mng->prepMode = 3;
      time = (time + 40) % 1800;
      TimeSleepUs(2000);
    }
  });
  int got = 0;
  for (int i = 0; i < 20; i++) {
    qorVideoFrame* f = w->GetFrame(clip, mng->prepTime, 3, false);
    if (f) {
      ++got;
      EXPECT_EQ(160, f->picture->width);
      // Reading the copy while the worker frees its own frames.
      volatile uint8_t first = f->picture->data[0][0];
      (void)first;
      CMovieTrackMedia::FreeFrame(f);
    }
  }
  stop = true;
  mover.join();
  EXPECT_GT(got, 0);
}

TEST_F(VideoPictureTest, WidePicturesAtHalfSizeWhileEditing) {
  ASSERT_TRUE(gl.ok());
  inst.movieWidth = 1920;
  inst.movieHeight = 1080;
  CMovieTrack* t = Track(0);
  CItemBase* clip = mng->AddItem(t, WideClip().c_str(), CMovieTrack::kVideo, 0);
  ASSERT_NE(nullptr, clip);
  GLuint fbo = 0;
  glGenFramebuffers(1, &fbo);
  glBindFramebuffer(GL_FRAMEBUFFER, fbo);
  mng->prepTime = 200;
  mng->prepMode = 3;
  // A 4K picture may take longer than one request's wait to decode here;
  // the worker keeps at it and a later request gets it.
  qorVideoFrame* f = nullptr;
  for (int i = 0; i < 200 && !f; i++) f = t->GetVideoFrame(clip, 200, 3);
  ASSERT_NE(nullptr, f);
  EXPECT_EQ(1920, f->texWidth);
  EXPECT_EQ(1080, f->texHeight);
  EXPECT_EQ(3840, f->picture->width);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glDeleteFramebuffers(1, &fbo);
}

TEST_F(VideoPictureTest, WidePicturesAtFullSizeWhileExporting) {
  ASSERT_TRUE(gl.ok());
  inst.movieWidth = 1920;
  inst.movieHeight = 1080;
  CMovieTrack* t = Track(0);
  CItemBase* clip = mng->AddItem(t, WideClip().c_str(), CMovieTrack::kVideo, 0);
  ASSERT_NE(nullptr, clip);
  GLuint fbo = 0;
  glGenFramebuffers(1, &fbo);
  glBindFramebuffer(GL_FRAMEBUFFER, fbo);
  inst.timeScale = 1000;
  inst.exportDone = false;
  CBaseInst::SetEngineState(&inst, CBaseInst::kStateExport);
  t->Seek(0);
  // The export's wait goes on while the export runs; a stop ends it.
  std::atomic<bool> finished{false};
  std::thread watchdog([&] {
    for (int i = 0; i < 600 && !finished; i++) TimeSleepUs(100000);
    inst.exportDone = true;
  });
  qorVideoFrame* f = t->GetVideoFrame(clip, 200000, 3);
  finished = true;
  watchdog.join();
  ASSERT_NE(nullptr, f);
  EXPECT_EQ(3840, f->texWidth);
  EXPECT_EQ(2160, f->texHeight);
  t->StopDecoding();
  CBaseInst::SetEngineState(&inst, CBaseInst::kStateEditing);
  inst.timeScale = 1;
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glDeleteFramebuffers(1, &fbo);
}

TEST_F(VideoPictureTest, RepeatingItemWrapsOnce) {
  CItemVideo item(nullptr, &inst);
  ASSERT_EQ(qor::kOk, item.Open(SineClip().c_str(), 0));
  item.SetMediaEnd(1000);
  item.Repeat = 1;
  item.RepeatPlay = 2.0;
  CVideoRes* res = mng->GetVideoPool()->AcquireRes(&item);
  ASSERT_NE(nullptr, res);
  ASSERT_EQ(qor::kOk, res->OpenDecoder());
  int wraps = 0;
  int64_t firstAfter = -1;
  for (int i = 0; i < 400 && firstAfter < 0; i++) {
    AVFrame* pic = nullptr;
    int32_t r = res->ReadFrame(0, 0, &pic);
    if (r == qor::kAgain) ++wraps;
    if (wraps == 1 && pic) firstAfter = pic->pts;
    ASSERT_NE(qor::kEnd, r);
  }
  EXPECT_EQ(1, wraps);
  EXPECT_GE(firstAfter, 1000);
  EXPECT_LT(firstAfter, 1200);
  mng->GetVideoPool()->ReleaseRes(res);
}

}  // namespace
