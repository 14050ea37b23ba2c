// Video decoders: software decoding checked frame by frame against ffmpeg's
// own decode, seeking with flush, single pictures, and the hardware decoder's
// way back to software on a machine without a GPU.
#include <gtest/gtest.h>

#include <memory>
#include <random>

#include "support/TestGL.h"
#include "support/TestProcess.h"
#include "core/BaseInst.h"
#include "core/OsLayer.h"
#include "core/Result.h"
#include "media/FFMpegSource.h"
#include "media/FFMpegVideoDec.h"
#include "media/FFMpegVideoDecHwd.h"
#include "media/ProbeTools.h"
#include "support/Fixtures.h"
#include "support/TempDir.h"
#include "core/Result.h"

using probe::FrameMd5;
using probe::LogCapture;

namespace {

// H.264 with B-frames and a key frame every 12 frames.
std::string H264Clip() {
  return velmo_test::MakeMedia(
      "vdec_h264.mp4", {"-f", "lavfi", "-i", "testsrc=size=64x48:rate=25:duration=1", "-c:v", "libx264", "-preset",
                        "fast", "-bf", "2", "-g", "12", "-pix_fmt", "yuv420p"});
}

std::string HevcClip() {
  return velmo_test::MakeMedia(
      "vdec_hevc.mp4", {"-f", "lavfi", "-i", "testsrc=size=64x48:rate=25:duration=1", "-c:v", "libx265", "-preset",
                        "ultrafast", "-x265-params", "log-level=error", "-pix_fmt", "yuv420p"});
}

std::string Mpeg4Clip() {
  return velmo_test::MakeMedia(
      "vdec_mpeg4.mp4", {"-f", "lavfi", "-i", "testsrc=size=64x48:rate=25:duration=1", "-c:v", "mpeg4", "-g", "10"});
}

std::string JpegPicture() {
  return velmo_test::MakeMedia("vdec_pic.jpg", {"-f", "lavfi", "-i", "testsrc=size=64x48:rate=1:duration=1",
                                                "-frames:v", "1", "-pix_fmt", "yuvj420p"});
}

// Decodes every frame of a source's video through a decoder: each packet,
// the frames left after refused sends, then the drain.
std::vector<AVFrame*> DecodeAll(CFFMpegSource& src, CBaseVideoDec& dec) {
  std::vector<AVFrame*> frames;
  auto keep = [&](AVFrame* f) {
    if (f) frames.push_back(av_frame_clone(f));
  };
  while (AVPacket* p = src.ReadPacket(0)) {
    keep(dec.Decode(p));
    while (AVFrame* f = dec.ReceiveFrame(0)) keep(f);
  }
  for (int i = 0; i < 64; i++) {
    AVFrame* f = dec.Decode(nullptr);
    if (!f) break;
    keep(f);
  }
  return frames;
}

void FreeFrames(std::vector<AVFrame*>& frames) {
  for (AVFrame*& f : frames) av_frame_free(&f);
  frames.clear();
}

std::vector<std::string> Sums(const std::vector<AVFrame*>& frames) {
  std::vector<std::string> s;
  for (AVFrame* f : frames) s.push_back(FrameMd5(f));
  return s;
}

// A hardware decoder that believes it holds a hardware context: the context
// it sends to is allocated but never opened, so the first send is refused
// the way a failing GPU refuses it.
class RefusingHwd : public CFFMpegVideoDecHwd {
 public:
  explicit RefusingHwd(CBaseInst* inst) : CFFMpegVideoDecHwd(inst) {}
  void PretendOpen(AVCodecContext* src) {
    Close();
    m_pSrcCtx = src;
    m_pCodecPar = avcodec_parameters_alloc();
    avcodec_parameters_from_context(m_pCodecPar, src);
    m_pCodecCtx = avcodec_alloc_context3(nullptr);
    m_pFrame = av_frame_alloc();
    m_pSwFrame = av_frame_alloc();
  }
};

// A hardware decoder whose next picture the test hands it, to follow the
// picture through the decoder's finishing step (frame time, copy to system
// memory, the decoder's own pointer).
class FinishingHwd : public CFFMpegVideoDecHwd {
 public:
  FinishingHwd() : CFFMpegVideoDecHwd(nullptr) {
    m_pFrame = av_frame_alloc();
    m_pSwFrame = av_frame_alloc();
  }
  AVFrame* Finish(const AVFrame* picture) {
    av_frame_unref(m_pFrame);
    av_frame_ref(m_pFrame, picture);
    return FinishFrame(0);
  }
};

// A picture in GPU memory of a software Vulkan device (Mesa's lavapipe),
// uploaded from `soft`; null where no Vulkan device can be made.
AVFrame* UploadToVulkan(const AVFrame* soft) {
  AVBufferRef* device = nullptr;
  if (av_hwdevice_ctx_create(&device, AV_HWDEVICE_TYPE_VULKAN, nullptr, nullptr, 0) < 0) return nullptr;
  velmo_test::PinGraphicsDrivers();
  AVBufferRef* framesRef = av_hwframe_ctx_alloc(device);
  av_buffer_unref(&device);
  if (!framesRef) return nullptr;
  AVHWFramesContext* frames = reinterpret_cast<AVHWFramesContext*>(framesRef->data);
  frames->format = AV_PIX_FMT_VULKAN;
  frames->sw_format = (AVPixelFormat)soft->format;
  frames->width = soft->width;
  frames->height = soft->height;
  AVFrame* hw = nullptr;
  if (av_hwframe_ctx_init(framesRef) >= 0) {
    hw = av_frame_alloc();
    if (av_hwframe_get_buffer(framesRef, hw, 0) < 0 || av_hwframe_transfer_data(hw, soft, 0) < 0) av_frame_free(&hw);
  }
  av_buffer_unref(&framesRef);
  if (hw) hw->pts = soft->pts;
  return hw;
}

}  // namespace

TEST(VideoDecSoft, FramesMatchFfmpegDecode) {
  std::string files[] = {H264Clip(), HevcClip(), Mpeg4Clip(), velmo_test::PngPicture(), JpegPicture()};
  for (auto& file : files) {
    SCOPED_TRACE(file);
    std::vector<std::string> expect = probe::FfmpegFrameMd5(file, "0:v:0");
    ASSERT_FALSE(expect.empty());
    CFFMpegSource src(nullptr);
    ASSERT_EQ(src.Open(file.c_str(), 0, 0, false), 0);
    CFFMpegVideoDec dec(nullptr);
    ASSERT_EQ(dec.Open(src.GetCodecContext(0)), 0);
    EXPECT_EQ(dec.GetWidth(), 64);
    EXPECT_EQ(dec.GetHeight(), 48);
    ASSERT_NE(dec.GetCodecContext(), nullptr);
    std::vector<AVFrame*> frames = DecodeAll(src, dec);
    EXPECT_EQ(Sums(frames), expect);
    // Frame times are the packets' ms times, in display order.
    for (size_t i = 1; i < frames.size(); i++) EXPECT_EQ(frames[i]->pts - frames[i - 1]->pts, 40) << i;
    if (!frames.empty()) {
      EXPECT_EQ(frames[0]->pts, 0);
    }
    FreeFrames(frames);
  }
}

TEST(VideoDecSoft, FlushAfterSeekDecodesFromTheKeyFrame) {
  std::string file = H264Clip();
  std::map<int64_t, std::string> byTime;
  {
    CFFMpegSource src(nullptr);
    ASSERT_EQ(src.Open(file.c_str(), 0, 0, false), 0);
    CFFMpegVideoDec dec(nullptr);
    ASSERT_EQ(dec.Open(src.GetCodecContext(0)), 0);
    std::vector<AVFrame*> frames = DecodeAll(src, dec);
    for (AVFrame* f : frames) byTime[f->pts] = FrameMd5(f);
    FreeFrames(frames);
  }
  CFFMpegSource src(nullptr);
  ASSERT_EQ(src.Open(file.c_str(), 0, 0, false), 0);
  CFFMpegVideoDec dec(nullptr);
  ASSERT_EQ(dec.Open(src.GetCodecContext(0)), 0);
  for (int64_t t : {700, 200, 900}) {
    SCOPED_TRACE(t);
    // Feed a few packets so that the decoder holds state, then seek.
    for (int i = 0; i < 4; i++) dec.Decode(src.ReadPacket(0));
    ASSERT_EQ(src.Seek(t), 0);
    dec.Flush();
    std::vector<AVFrame*> frames;
    for (int i = 0; i < 40 && frames.size() < 3; i++) {
      AVPacket* p = src.ReadPacket(0);
      AVFrame* f = dec.Decode(p);
      if (f) frames.push_back(av_frame_clone(f));
      while ((f = dec.ReceiveFrame(0))) frames.push_back(av_frame_clone(f));
      if (!p) break;
    }
    ASSERT_FALSE(frames.empty());
    EXPECT_LE(frames[0]->pts, t);
    for (AVFrame* f : frames) {
      ASSERT_TRUE(byTime.count(f->pts)) << f->pts;
      EXPECT_EQ(FrameMd5(f), byTime[f->pts]) << f->pts;
    }
    FreeFrames(frames);
  }
}

TEST(VideoDecSoft, DecodePacketMakesANewFrame) {
  std::string file = H264Clip();
  std::vector<std::string> expect = probe::FfmpegFrameMd5(file, "0:v:0");
  CFFMpegSource src(nullptr);
  ASSERT_EQ(src.Open(file.c_str(), 0, 0, false), 0);
  CFFMpegVideoDec dec(nullptr);
  AVFrame* f = dec.DecodePacket(src.ReadPacket(0), src.GetCodecContext(0));
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(FrameMd5(f), expect[0]);
  EXPECT_EQ(f->pts, 0);
  av_frame_free(&f);
  // The next key frame on the same decoder (it reorders: the picture is
  // drained out of it each time).
  ASSERT_EQ(src.Seek(0), 0);
  AVPacket* k = src.ReadKeyFrame(100);
  ASSERT_NE(k, nullptr);
  f = dec.DecodePacket(k, src.GetCodecContext(0));
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->pts, k->pts);
  EXPECT_EQ(FrameMd5(f), expect[(size_t)(k->pts / 40)]);
  av_frame_free(&f);
  // Bytes that hold no picture.
  LogCapture log;
  AVPacket* junk = av_packet_alloc();
  ASSERT_EQ(av_new_packet(junk, 64), 0);
  memset(junk->data, 0x5A, 64);
  CFFMpegVideoDec fresh(nullptr);
  EXPECT_EQ(fresh.DecodePacket(junk, src.GetCodecContext(0)), nullptr);
  EXPECT_TRUE(log.Has("GetFrame from packet failed!"));
  av_packet_free(&junk);
}

TEST(VideoDecSoft, OpenFailuresAndThreads) {
  LogCapture log;
  CFFMpegVideoDec dec(nullptr);
  EXPECT_EQ(dec.Open(nullptr), qor::kErrArg);
  EXPECT_EQ(dec.Decode(nullptr), nullptr);
  AVCodecContext* none = avcodec_alloc_context3(nullptr);
  EXPECT_EQ(dec.Open(none), qor::kErrFailed);
  EXPECT_TRUE(log.Has("CFFMpegVideoDec L"));
  EXPECT_TRUE(log.Has("avcodec_find_decoder return NULL"));
  EXPECT_EQ(dec.GetCodecContext(), nullptr);
  EXPECT_EQ(dec.OpenCodec(0x7FFF0000), qor::kErrFailed);
  avcodec_free_context(&none);

  // Processors minus one, one fewer while editing, within 1 to 8.
  int32_t cpus = SysGetCpuCount();
  auto clamp = [](int32_t n) { return n < 1 ? 1 : n > 8 ? 8 : n; };
  EXPECT_EQ(dec.ThreadCount(), clamp(cpus - 1));
  CBaseInst inst;
  inst.engineState = CBaseInst::kStateEditing;
  CFFMpegVideoDec editing(&inst);
  EXPECT_EQ(editing.ThreadCount(), clamp(cpus - 2));
  CFFMpegSource src(nullptr);
  ASSERT_EQ(src.Open(H264Clip().c_str(), 0, 0, false), 0);
  ASSERT_EQ(editing.Open(src.GetCodecContext(0)), 0);
  EXPECT_EQ(editing.GetCodecContext()->thread_count, clamp(cpus - 2));
  // A minimum time means nothing to the software decoder.
  AVFrame* f = nullptr;
  for (int i = 0; i < 10 && !f; i++) f = editing.DecodeFrom(src.ReadPacket(0), 1000000);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->pts, 0);
}

// ---- Single pictures ------------------------------------------------------------

TEST(VideoDecImage, DecodesPicturesLikeFfmpeg) {
  std::string png = probe::ReadFileText(velmo_test::PngPicture());
  std::string jpg = probe::ReadFileText(JpegPicture());
  std::string pngRgba = probe::FfmpegFrameMd5(velmo_test::PngPicture(), "0:v:0", {"-pix_fmt", "rgba"}).at(0);
  std::string pngRaw = probe::FfmpegFrameMd5(velmo_test::PngPicture(), "0:v:0").at(0);
  std::string jpgRaw = probe::FfmpegFrameMd5(JpegPicture(), "0:v:0").at(0);
  struct Case {
    std::string data;
    int32_t codec, fmt, w, h;
    AVPixelFormat outFmt;
    int outW, outH;
    std::string md5;
  } cases[] = {
      {png, 0, AV_PIX_FMT_RGBA, 0, 0, AV_PIX_FMT_RGBA, 64, 48, pngRgba},
      {png, 61, -1, 0, 0, AV_PIX_FMT_RGB24, 64, 48, pngRaw},
      {jpg, 0, -1, 0, 0, AV_PIX_FMT_YUV420P, 64, 48, jpgRaw},  // full-range JPEG labelled YUV420P
      {jpg, 7, AV_PIX_FMT_RGBA, 32, 24, AV_PIX_FMT_RGBA, 32, 24, ""},
      {jpg, 0, AV_PIX_FMT_YUV420P, 0, 0, AV_PIX_FMT_YUV420P, 64, 48, jpgRaw},
  };
  CFFMpegVideoDec dec(nullptr);
  for (auto& c : cases) {
    SCOPED_TRACE("codec " + std::to_string(c.codec) + " fmt " + std::to_string(c.fmt));
    // The caller's bytes sit in a buffer of exactly their size: any read
    // past them would be caught.
    std::unique_ptr<uint8_t[]> exact(new uint8_t[c.data.size()]);
    memcpy(exact.get(), c.data.data(), c.data.size());
    AVFrame* f = dec.DecodeImage(exact.get(), (int32_t)c.data.size(), c.codec, c.fmt, c.w, c.h);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->format, c.outFmt);
    EXPECT_EQ(f->width, c.outW);
    EXPECT_EQ(f->height, c.outH);
    if (!c.md5.empty()) {
      EXPECT_EQ(FrameMd5(f), c.md5);
    }
    av_frame_free(&f);
  }
}

TEST(VideoDecImage, BadPictureDataGivesNull) {
  std::string jpg = probe::ReadFileText(JpegPicture());
  std::string png = probe::ReadFileText(velmo_test::PngPicture());
  std::mt19937 rng(11);
  std::string noise(3000, 0);
  for (auto& ch : noise) ch = (char)(rng() & 0xFF);
  {
    LogCapture log;
    CFFMpegVideoDec dec(nullptr);
    // JPEG bytes decoded as PNG.
    EXPECT_EQ(dec.DecodeImage((const uint8_t*)jpg.data(), (int32_t)jpg.size(), 61, -1, 0, 0), nullptr);
    EXPECT_TRUE(log.Has("GetFrame  failed! -1, 0, 0"));
    EXPECT_EQ(dec.DecodeImage(nullptr, 100, 0, -1, 0, 0), nullptr);
    EXPECT_EQ(dec.DecodeImage((const uint8_t*)png.data(), 0, 0, -1, 0, 0), nullptr);
  }
  // Broken data never crashes; a picture that still decodes keeps its size.
  std::string inputs[] = {noise, png.substr(0, png.size() / 2), jpg.substr(0, jpg.size() / 2), png.substr(0, 8),
                          jpg.substr(0, 3)};
  for (auto& d : inputs) {
    CFFMpegVideoDec dec(nullptr);
    std::unique_ptr<uint8_t[]> exact(new uint8_t[d.size()]);
    memcpy(exact.get(), d.data(), d.size());
    AVFrame* f = dec.DecodeImage(exact.get(), (int32_t)d.size(), 0, AV_PIX_FMT_RGBA, 0, 0);
    if (f) {
      EXPECT_EQ(f->width, 64);
      av_frame_free(&f);
    }
  }
}

TEST(VideoDecImage, PictureFiles) {
  velmo_test::TempDir dir;
  std::string fake = dir.file("really_jpeg.png");
  ASSERT_TRUE(probe::WriteFileText(fake, probe::ReadFileText(JpegPicture())));
  LogCapture log;
  CFFMpegVideoDec dec(nullptr);
  AVFrame* f = dec.DecodeImageFile(velmo_test::PngPicture().c_str(), 0, AV_PIX_FMT_RGBA, 0, 0);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->format, AV_PIX_FMT_RGBA);
  av_frame_free(&f);
  f = dec.DecodeImageFile(JpegPicture().c_str(), 0, -1, 0, 0);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->format, AV_PIX_FMT_YUV420P);
  av_frame_free(&f);
  // The name decides: a ".png" name holding a JPEG fails as PNG.
  EXPECT_EQ(dec.DecodeImageFile(fake.c_str(), 0, AV_PIX_FMT_RGBA, 0, 0), nullptr);
  EXPECT_TRUE(log.Has("GetFrame  failed! " + std::to_string(AV_PIX_FMT_RGBA) + ", 0, 0"));
  std::string missing = dir.file("missing.png");
  EXPECT_EQ(dec.DecodeImageFile(missing.c_str(), 0, -1, 0, 0), nullptr);
  EXPECT_TRUE(log.Has("GetFrame  OpenRes " + missing + " failed!"));
  EXPECT_EQ(dec.DecodeImageFile(nullptr, 0, -1, 0, 0), nullptr);
}

// ---- Hardware decoder -------------------------------------------------------------

TEST(VideoDecHwd, NoUsableDeviceFailsOpenCleanly) {
  CFFMpegSource h264(nullptr), mpeg4(nullptr);
  ASSERT_EQ(h264.Open(H264Clip().c_str(), 0, 0, false), 0);
  ASSERT_EQ(mpeg4.Open(Mpeg4Clip().c_str(), 0, 0, false), 0);
  CBaseInst intel;
  intel.gpuVendor = 2;
  {
    // No GPU vendor known, or a codec without hardware decoding.
    struct Case {
      CBaseInst* inst;
      CFFMpegSource* src;
    } cases[] = {{nullptr, &h264}, {&intel, &mpeg4}};
    for (auto& c : cases) {
      LogCapture log;
      CFFMpegVideoDecHwd dec(c.inst);
      EXPECT_EQ(dec.Open(c.src->GetCodecContext(0)), qor::kErrFailed);
      EXPECT_TRUE(log.Has("CFFMpegVideoDecHwd L"));
      EXPECT_TRUE(log.Has("It can't find the device type!"));
      EXPECT_EQ(dec.GetCodecContext(), nullptr);
      EXPECT_EQ(dec.Decode(h264.ReadPacket(0)), nullptr);
      EXPECT_EQ(dec.ReceiveFrame(0), nullptr);
    }
  }
  {
    CFFMpegVideoDecHwd dec(&intel);
    EXPECT_EQ(dec.Open(nullptr), qor::kErrArg);
  }
  // A vendor whose devices are missing on this machine: the device cannot be
  // made, the open fails and the engine opens a software decoder on the same
  // stream, which decodes every frame.
  std::vector<std::string> expect = probe::FfmpegFrameMd5(H264Clip(), "0:v:0");
  for (int32_t vendor : {1, 2, 3}) {
    SCOPED_TRACE(vendor);
    CBaseInst inst;
    inst.gpuVendor = vendor;
    CFFMpegSource src(nullptr);
    ASSERT_EQ(src.Open(H264Clip().c_str(), 0, 0, false), 0);
    LogCapture log;
    std::unique_ptr<CBaseVideoDec> dec(new CFFMpegVideoDecHwd(&inst));
    int32_t r = dec->Open(src.GetCodecContext(0));
    if (r == 0) {
      // A machine with a working device decodes in hardware.
      std::vector<AVFrame*> frames = DecodeAll(src, *dec);
      EXPECT_EQ(frames.size(), expect.size());
      FreeFrames(frames);
      continue;
    }
    EXPECT_EQ(r, qor::kErrFailed);
    EXPECT_TRUE(log.Has("av_hwdevice_ctx_create failed. return "));
    EXPECT_EQ(dec->GetCodecContext(), nullptr);
    dec.reset(new CFFMpegVideoDec(&inst));
    ASSERT_EQ(dec->Open(src.GetCodecContext(0)), 0);
    std::vector<AVFrame*> frames = DecodeAll(src, *dec);
    EXPECT_EQ(Sums(frames), expect);
    FreeFrames(frames);
  }
}

TEST(VideoDecHwd, FirstSendErrorSwitchesToSoftwareForGood) {
  std::string file = H264Clip();
  std::vector<std::string> expect = probe::FfmpegFrameMd5(file, "0:v:0");
  CBaseInst inst;
  inst.gpuVendor = 2;
  LogCapture log;
  RefusingHwd dec(&inst);
  {
    // The source the decoder was opened on is gone before the first error:
    // the fallback works from the decoder's own copy of the parameters.
    CFFMpegSource first(&inst);
    ASSERT_EQ(first.Open(file.c_str(), 0, 0, false), 0);
    dec.PretendOpen(first.GetCodecContext(0));
  }
  CFFMpegSource src(&inst);
  ASSERT_EQ(src.Open(file.c_str(), 0, 0, false), 0);
  EXPECT_FALSE(dec.IsSoftware());
  // The refused first packet is decoded in software, and so is the rest.
  std::vector<AVFrame*> frames = DecodeAll(src, dec);
  EXPECT_TRUE(dec.IsSoftware());
  EXPECT_EQ(log.Count("avcodec_send_packet failed. return "), 1);
  EXPECT_TRUE(log.Has("CFFMpegVideoDecHwd L"));
  EXPECT_EQ(Sums(frames), expect);
  FreeFrames(frames);
  // Once software, always software: a new open is a software open.
  ASSERT_EQ(src.Seek(0), 0);
  ASSERT_EQ(dec.Open(src.GetCodecContext(0)), 0);
  EXPECT_TRUE(dec.IsSoftware());
  EXPECT_EQ(dec.GetCodecContext()->hw_device_ctx, nullptr);
  frames = DecodeAll(src, dec);
  EXPECT_EQ(Sums(frames), expect);
  FreeFrames(frames);
  EXPECT_EQ(log.Count("avcodec_send_packet failed. return "), 1);
}

TEST(VideoDecHwd, ReturnedPicturesCarryTheirDecoder) {
  // A decoded picture in system memory, as the hardware decoder may get it
  // from the codec, and the same picture in GPU memory, which is copied to
  // system memory: both come back with the decoder in data[7], and the copy
  // holds the same picture and time.
  CFFMpegSource src(nullptr);
  ASSERT_EQ(src.Open(H264Clip().c_str(), 0, 0, false), 0);
  CFFMpegVideoDec soft(nullptr);
  ASSERT_EQ(soft.Open(src.GetCodecContext(0)), 0);
  AVFrame* picture = nullptr;
  for (int i = 0; i < 50 && !picture; i++) {
    AVPacket* p = src.ReadPacket(0);
    AVFrame* f = soft.Decode(p);
    if (f) picture = av_frame_clone(f);
    if (!p) break;
  }
  ASSERT_NE(picture, nullptr);
  std::string sum = FrameMd5(picture);

  FinishingHwd dec;
  AVFrame* out = dec.Finish(picture);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(out->data[7], reinterpret_cast<uint8_t*>(&dec));
  EXPECT_EQ(FrameMd5(out), sum);

  AVFrame* gpu = UploadToVulkan(picture);
  if (gpu) {
    ASSERT_NE(gpu->hw_frames_ctx, nullptr);
    out = dec.Finish(gpu);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->hw_frames_ctx, nullptr);
    EXPECT_EQ(out->format, picture->format);
    EXPECT_EQ(out->pts, picture->pts);
    EXPECT_EQ(out->data[7], reinterpret_cast<uint8_t*>(&dec));
    EXPECT_EQ(FrameMd5(out), sum);
    av_frame_free(&gpu);
  } else {
    ADD_FAILURE() << "no Vulkan device (mesa-vulkan-drivers) to make a GPU picture with";
  }
  av_frame_free(&picture);
}
