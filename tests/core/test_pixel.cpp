// Pixel kinds, colour properties and the AVFrame <-> qorRenderFrame copy.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/PixelKind.h"
#include "support/Fixtures.h"
#include "core/Result.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
#include <libavutil/hwcontext.h>
#include <libavutil/pixdesc.h>
}

namespace {

// av_frame_free takes the address of the pointer, so it frees the frame and nulls only this local
// copy; with the FramePtr alias below, frames are released on every exit from a test, including an
// ASSERT that returns early.
struct FrameDeleter {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;

// Sets only format and size, with no pixel buffers; tests that need real memory call
// av_frame_get_buffer themselves, and others point data[] at their own storage.
FramePtr NewFrame(AVPixelFormat fmt, int w = 16, int h = 8) {
  FramePtr f(av_frame_alloc());
  f->format = fmt;
  f->width = w;
  f->height = h;
  return f;
}

// A frames-context reference whose data is a caller-owned AVHWFramesContext:
// enough for the software-format lookups, no device needed.
struct FakeHwFrames {
  // The buffer wraps the member ctx with a free callback that does nothing, so dropping the last
  // reference never frees ctx; the struct lives exactly as long as this object, and only the
  // format and sw_format fields are set for lookups to read.
  explicit FakeHwFrames(AVPixelFormat hw, AVPixelFormat sw) {
    ctx.format = hw;
    ctx.sw_format = sw;
    ref = av_buffer_create(
        reinterpret_cast<uint8_t*>(&ctx), sizeof(ctx), [](void*, uint8_t*) {}, nullptr, 0);
  }
  // Drops only this object's reference; references a frame took with av_buffer_ref are released by
  // that frame.
  ~FakeHwFrames() { av_buffer_unref(&ref); }
  // Value-initialised, so every field besides the two formats is zero.
  AVHWFramesContext ctx{};
  AVBufferRef* ref = nullptr;
};

// Decodes the first video frame of a file; null when none comes out.
FramePtr DecodeFirstFrame(const std::string& path) {
  AVFormatContext* fmt = nullptr;
  if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0) return nullptr;
  FramePtr out;
  const AVCodec* codec = nullptr;
  // Returns the stream index and fills codec; a negative result leaves dec null, so the decode
  // block is skipped and only the input is closed.
  int stream = av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
  AVCodecContext* dec = stream >= 0 ? avcodec_alloc_context3(codec) : nullptr;
  if (dec && avcodec_parameters_to_context(dec, fmt->streams[stream]->codecpar) >= 0 &&
      avcodec_open2(dec, codec, nullptr) >= 0) {
    AVPacket* pkt = av_packet_alloc();
    FramePtr frame(av_frame_alloc());
    bool done = false;
    // Stops at the first decoded frame; packets of other streams are skipped, and every packet is
    // unreferenced so pkt can be reused for the next read.
    while (!done && av_read_frame(fmt, pkt) >= 0) {
      if (pkt->stream_index == stream && avcodec_send_packet(dec, pkt) >= 0) {
        // avcodec_receive_frame fails with EAGAIN while the decoder still wants input, which keeps
        // done false and the loop reading.
        done = avcodec_receive_frame(dec, frame.get()) >= 0;
      }
      av_packet_unref(pkt);
    }
    // A decoder may hold a frame back until input ends; a null packet starts draining so that
    // buffered frame can still be received.
    if (!done) {
      avcodec_send_packet(dec, nullptr);
      done = avcodec_receive_frame(dec, frame.get()) >= 0;
    }
    // On failure frame is freed by its FramePtr when the block ends, and out stays null.
    if (done) out = std::move(frame);
    av_packet_free(&pkt);
  }
  avcodec_free_context(&dec);
  avformat_close_input(&fmt);
  return out;
}

// Every kind here must map to a format and back to itself; per the loop below only kinds 3 and 6
// report range 2, and only 119 and 174 are hardware kinds.
const int32_t kAllKinds[] = {1, 2, 3, 5, 6, 10, 12, 30, 31, 32, 33, 47, 51, 70, 119, 161, 172, 174};

TEST(PixelKind, KindsMapToFormatsAndBack) {
  for (int32_t kind : kAllKinds) {
    // Sentinels show which outputs a call writes: fmt and back must be overwritten, while range
    // stays 77 for every kind that does not imply a range.
    int32_t fmt = -5, back = -5, range = 77;
    EXPECT_EQ(PixKindToFmt(kind, &fmt, &range), 0);
    ASSERT_NE(fmt, AV_PIX_FMT_NONE) << kind;
    EXPECT_EQ(range, (kind == 3 || kind == 6) ? 2 : 77) << kind;
    // Reset so the reverse lookup is checked on its own and not on the value PixKindToFmt left
    // behind.
    range = 77;
    EXPECT_EQ(PixFmtToKind(fmt, &back, &range), 0);
    EXPECT_EQ(back, kind) << av_get_pix_fmt_name((AVPixelFormat)fmt);
    EXPECT_EQ(range, (kind == 3 || kind == 6) ? 2 : 77) << kind;
    EXPECT_EQ(PixKindIsHw(kind), kind == 119 || kind == 174) << kind;
  }
  // Symbols, not numbers: a few spot checks of the mapping itself.
  const std::pair<int32_t, AVPixelFormat> spot[] = {
      {1, AV_PIX_FMT_YUV420P}, {2, AV_PIX_FMT_NV12},     {12, AV_PIX_FMT_YUV420P12LE}, {30, AV_PIX_FMT_RGBA},
      {31, AV_PIX_FMT_BGRA},   {161, AV_PIX_FMT_P010LE}, {119, AV_PIX_FMT_CUDA},       {174, AV_PIX_FMT_D3D11}};
  for (const auto& s : spot) {
    int32_t fmt = 0;
    // A null range pointer is accepted; the return value is not checked here.
    PixKindToFmt(s.first, &fmt, nullptr);
    EXPECT_EQ(fmt, s.second) << s.first;
  }
}

TEST(PixelKind, UnknownKindsAndFormats) {
  // The sentinels show that an unknown format or kind overwrites kind or fmt with 0 or
  // AV_PIX_FMT_NONE, but leaves range as it was.
  int32_t kind = 9, range = 55, fmt = 9;
  PixFmtToKind(AV_PIX_FMT_GRAY8, &kind, &range);
  EXPECT_EQ(kind, 0);
  EXPECT_EQ(range, 55);
  PixKindToFmt(4, &fmt, &range);
  EXPECT_EQ(fmt, AV_PIX_FMT_NONE);
  EXPECT_EQ(range, 55);
  PixKindToFmt(26, &fmt, nullptr);  // the composer's picture kind has no format
  EXPECT_EQ(fmt, AV_PIX_FMT_NONE);
  PixFmtToKind(AV_PIX_FMT_NONE, &kind, nullptr);
  EXPECT_EQ(kind, 0);
  EXPECT_EQ(PixKindToFmt(1, nullptr, nullptr), 0);  // null outputs are allowed

  for (AVPixelFormat hw :
       {AV_PIX_FMT_CUDA, AV_PIX_FMT_QSV, AV_PIX_FMT_D3D11VA_VLD, AV_PIX_FMT_D3D11, AV_PIX_FMT_VAAPI}) {
    EXPECT_TRUE(PixFmtIsHw(hw)) << av_get_pix_fmt_name(hw);
  }
  // AV_PIX_FMT_NONE is included so that an absent format does not count as hardware.
  for (AVPixelFormat sw : {AV_PIX_FMT_YUV420P, AV_PIX_FMT_NV12, AV_PIX_FMT_RGBA, AV_PIX_FMT_NONE}) {
    EXPECT_FALSE(PixFmtIsHw(sw));
  }
  EXPECT_FALSE(PixKindIsHw(0));
}

TEST(PixelKind, HardwareSoftwareFormatsAndBitDepths) {
  // Each of the five lookups returns -1 for a null argument.
  EXPECT_EQ(HwFramesGetSwFormat(nullptr), -1);
  EXPECT_EQ(FrameGetHwSwFormat(nullptr), -1);
  EXPECT_EQ(RenderFrameGetSwKind(nullptr), -1);
  EXPECT_EQ(RenderFrameGetBitDepth(nullptr), -1);
  EXPECT_EQ(FrameGetBitDepth(nullptr), -1);

  // The two contexts differ only in sw_format, so moving rec.hwFrames between them changes the
  // derived kind (2 or 161) and depth (8 or 10).
  FakeHwFrames nv12(AV_PIX_FMT_CUDA, AV_PIX_FMT_NV12);
  FakeHwFrames p010(AV_PIX_FMT_CUDA, AV_PIX_FMT_P010LE);
  EXPECT_EQ(HwFramesGetSwFormat(nv12.ref), AV_PIX_FMT_NV12);

  qorRenderFrame rec;
  EXPECT_EQ(RenderFrameGetSwKind(&rec), -1) << "no frames context";
  rec.pixKind = QOR_PIX_CUDA;
  rec.hwFrames = nv12.ref;
  EXPECT_EQ(RenderFrameGetSwKind(&rec), 2);
  EXPECT_EQ(RenderFrameGetBitDepth(&rec), 8);
  rec.hwFrames = p010.ref;
  EXPECT_EQ(RenderFrameGetSwKind(&rec), 161);
  EXPECT_EQ(RenderFrameGetBitDepth(&rec), 10);
  // Returns 0 for this kind, which differs from the -1 the unknown kind 4 gives further down.
  rec.pixKind = QOR_PIX_D3D11;  // not replaced by the software kind
  EXPECT_EQ(RenderFrameGetBitDepth(&rec), 0);
  rec.pixKind = QOR_PIX_YUV420P12;
  EXPECT_EQ(RenderFrameGetBitDepth(&rec), 12);
  rec.pixKind = 4;
  EXPECT_EQ(RenderFrameGetBitDepth(&rec), -1);

  // For a software frame the depth comes from its own format (P010LE gives 10); once the format is
  // D3D11 with a frames context, it follows sw_format, so NV12 gives 8.
  FramePtr f = NewFrame(AV_PIX_FMT_P010LE);
  EXPECT_EQ(FrameGetBitDepth(f.get()), 10);
  f->format = AV_PIX_FMT_D3D11;
  // The frame owns this extra reference, and av_frame_free in FrameDeleter releases it.
  f->hw_frames_ctx = av_buffer_ref(nv12.ref);
  EXPECT_EQ(FrameGetHwSwFormat(f.get()), AV_PIX_FMT_NV12);
  EXPECT_EQ(FrameGetBitDepth(f.get()), 8);
}

// Decoded pictures of several formats, made and described by the ffmpeg tools:
// the kind and depth we derive agree with ffprobe's pixel format.
TEST(PixelKind, DecodedFramesAgreeWithFfprobe) {
  struct Case {
    const char* name;
    const char* codec;
    const char* pixFmt;
    int32_t kind;
    int32_t depth;
  };
  // The gray case has kind 0 but depth 8, which is why the record-depth check is skipped when the
  // kind is 0.
  const Case cases[] = {
      {"pk_yuvj420p.jpg", "mjpeg", "yuvj420p", 3, 8},
      {"pk_yuv420p12.mkv", "ffv1", "yuv420p12le", 12, 12},
      {"pk_yuv444p10.mkv", "ffv1", "yuv444p10le", 70, 10},
      {"pk_gray.mkv", "ffv1", "gray", 0, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Encodes a single 32x16 test-pattern frame with the case's codec and pixel format.
    std::string path = velmo_test::MakeMedia(c.name, {"-f", "lavfi", "-i", "testsrc=size=32x16:rate=1", "-frames:v",
                                                      "1", "-c:v", c.codec, "-pix_fmt", c.pixFmt, "-strict", "-1"});
    std::string probed;
    // With nw=1:nk=1 ffprobe prints only the pix_fmt value, without a section wrapper or key.
    ASSERT_EQ(velmo_test::RunProgram({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                      "stream=pix_fmt", "-of", "default=nw=1:nk=1", path},
                                     &probed),
              0);
    while (!probed.empty() && (probed.back() == '\n' || probed.back() == '\r')) probed.pop_back();
    FramePtr f = DecodeFirstFrame(path);
    ASSERT_TRUE(f);
    EXPECT_EQ(std::string(av_get_pix_fmt_name((AVPixelFormat)f->format)), probed);

    qorRenderFrame rec;
    ASSERT_EQ(FrameRenderFrameCopy(f.get(), &rec, true), 0);
    EXPECT_EQ(rec.pixKind, c.kind);
    EXPECT_EQ(rec.avFormat, f->format);
    EXPECT_EQ(FrameGetBitDepth(f.get()), c.depth);
    if (c.kind != 0) {
      EXPECT_EQ(RenderFrameGetBitDepth(&rec), c.depth);
    }
    // yuvj420p sets colorRange 2, the value of AVCOL_RANGE_JPEG in FFmpeg's enum.
    if (c.kind == 3) {
      EXPECT_EQ(rec.colorRange, 2);
    }
  }
}

// A frame-to-record-to-frame trip keeps the format and hands back the same plane pointers and line
// sizes, so the copy moves references and never copies pixels.
TEST(PixelKind, FrameRecordRoundTripsKeepFormats) {
  for (AVPixelFormat fmt : {AV_PIX_FMT_YUVJ420P, AV_PIX_FMT_YUV420P12LE, AV_PIX_FMT_NV12, AV_PIX_FMT_GRAY8}) {
    SCOPED_TRACE(av_get_pix_fmt_name(fmt));
    FramePtr src = NewFrame(fmt);
    ASSERT_EQ(av_frame_get_buffer(src.get(), 0), 0);
    // The range is cleared so that the JPEG range found on the way back can only come from the
    // YUVJ format itself.
    src->color_range = AVCOL_RANGE_UNSPECIFIED;
    qorRenderFrame rec;
    ASSERT_EQ(FrameRenderFrameCopy(src.get(), &rec, true), 0);
    FramePtr back(av_frame_alloc());
    ASSERT_EQ(FrameRenderFrameCopy(back.get(), &rec, false), 0);
    EXPECT_EQ(back->format, fmt);
    EXPECT_EQ(back->data[0], src->data[0]);
    EXPECT_EQ(back->linesize[1], src->linesize[1]);
    if (fmt == AV_PIX_FMT_YUVJ420P) {
      EXPECT_EQ(rec.colorRange, 2);
      EXPECT_EQ(back->color_range, AVCOL_RANGE_JPEG);
    }
  }
}

TEST(PixelKind, FrameRecordFieldMapping) {
  FramePtr f = NewFrame(AV_PIX_FMT_YUV420P, 64, 48);
  // Only pointer identity is checked; the frame owns no buffers for these arrays.
  uint8_t planes[4][4];
  f->data[0] = planes[0];
  f->data[1] = planes[1];
  f->data[2] = planes[2];
  // data[7] is set on purpose: the checks show it lands in rec.planes[3] and comes back to
  // data[7].
  f->data[7] = planes[3];
  f->linesize[0] = 64;
  f->linesize[1] = 32;
  f->linesize[2] = 32;
  f->interlaced_frame = 1;
  f->display_picture_number = 17;
  f->pts = 1234;
  // The crop edges land in viewport in left, top, right, bottom order, as the checks on
  // viewport[0]=1 and viewport[3]=4 show.
  f->crop_left = 1;
  f->crop_top = 2;
  f->crop_right = 3;
  f->crop_bottom = 4;
  f->color_range = AVCOL_RANGE_MPEG;
  f->color_primaries = AVCOL_PRI_BT709;
  f->color_trc = AVCOL_TRC_BT709;
  f->colorspace = AVCOL_SPC_BT709;
  // A frames context on a software-format frame is not carried into the record (hwFrames stays
  // null) until the format becomes CUDA.
  FakeHwFrames hw(AV_PIX_FMT_CUDA, AV_PIX_FMT_NV12);
  f->hw_frames_ctx = av_buffer_ref(hw.ref);

  qorRenderFrame rec;
  // Set beforehand to show that the frame-to-record copy leaves these fields alone.
  rec.orientation = 3;
  rec.targetTexture = 9;
  ASSERT_EQ(FrameRenderFrameCopy(f.get(), &rec, true), 0);
  EXPECT_EQ(rec.planes[0], planes[0]);
  EXPECT_EQ(rec.planes[2], planes[2]);
  EXPECT_EQ(rec.planes[3], planes[3]);
  EXPECT_EQ(rec.lineSize[0], 64);
  EXPECT_EQ(rec.lineSize[2], 32);
  EXPECT_EQ(rec.inTexture, 1u);
  EXPECT_EQ(rec.pictureNumber, 17);
  EXPECT_EQ(rec.width, 64);
  EXPECT_EQ(rec.height, 48);
  EXPECT_EQ(rec.time, 1234);
  EXPECT_EQ(rec.viewport[0], 1);
  EXPECT_EQ(rec.viewport[3], 4);
  EXPECT_EQ(rec.colorRange, AVCOL_RANGE_MPEG);
  EXPECT_EQ(rec.colorPrimaries, AVCOL_PRI_BT709);
  EXPECT_EQ(rec.colorTrc, AVCOL_TRC_BT709);
  EXPECT_EQ(rec.colorSpace, AVCOL_SPC_BT709);
  EXPECT_EQ(rec.pixKind, 1);
  EXPECT_EQ(rec.hwFrames, nullptr) << "software picture carries no frames context";
  EXPECT_EQ(rec.orientation, 3) << "untouched";
  EXPECT_EQ(rec.targetTexture, 9u) << "untouched";

  // Changing only the format makes the kind 119 and passes the frame's own reference pointer
  // through, from which the software kind 2 is found.
  f->format = AV_PIX_FMT_CUDA;
  ASSERT_EQ(FrameRenderFrameCopy(f.get(), &rec, true), 0);
  EXPECT_EQ(rec.pixKind, 119);
  EXPECT_EQ(rec.hwFrames, f->hw_frames_ctx);
  EXPECT_EQ(RenderFrameGetSwKind(&rec), 2);

  // Record to frame: the kind decides the format; a record without a known
  // kind keeps its FFmpeg format.
  FramePtr out(av_frame_alloc());
  // The kind wins over avFormat, and a YUVJ kind forces JPEG range even though the record says
  // MPEG.
  rec.pixKind = QOR_PIX_YUVJ444P;
  rec.avFormat = AV_PIX_FMT_YUV444P;
  rec.colorRange = AVCOL_RANGE_MPEG;
  ASSERT_EQ(FrameRenderFrameCopy(out.get(), &rec, false), 0);
  EXPECT_EQ(out->format, AV_PIX_FMT_YUVJ444P);
  EXPECT_EQ(out->color_range, AVCOL_RANGE_JPEG);
  // crop_bottom 4 comes back from viewport[3], set by the earlier copy.
  EXPECT_EQ(out->crop_bottom, 4u);
  EXPECT_EQ(out->data[7], planes[3]);
  EXPECT_EQ(out->hw_frames_ctx, nullptr) << "the reference is not copied back";
  // With kind 0 there is no kind to decide the format, so avFormat is used.
  rec.pixKind = 0;
  rec.avFormat = AV_PIX_FMT_GRAY8;
  ASSERT_EQ(FrameRenderFrameCopy(out.get(), &rec, false), 0);
  EXPECT_EQ(out->format, AV_PIX_FMT_GRAY8);

  // A null frame or a null record gives kErrArg in either direction.
  EXPECT_EQ(FrameRenderFrameCopy(nullptr, &rec, true), qor::kErrArg);
  EXPECT_EQ(FrameRenderFrameCopy(f.get(), nullptr, false), qor::kErrArg);
}

TEST(PixelKind, CopyColorProps) {
  struct Case {
    AVPixelFormat src, dst;
    AVColorRange dstRangeBefore;
    AVColorSpace expectSpace;
    AVColorRange expectRange;
  };
  // Across the cases, primaries and transfer are always copied; colour space is cleared for RGB
  // destinations; range is cleared when exactly one side is YUVJ.
  const Case cases[] = {
      // RGB target: colour space unspecified; one YUVJ side: range cleared.
      {AV_PIX_FMT_YUVJ420P, AV_PIX_FMT_RGBA, AVCOL_RANGE_JPEG, AVCOL_SPC_UNSPECIFIED, AVCOL_RANGE_UNSPECIFIED},
      // Plain YUV to plain YUV: space copied, range left alone.
      {AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUV420P, AVCOL_RANGE_JPEG, AVCOL_SPC_BT709, AVCOL_RANGE_JPEG},
      // Both YUVJ: range left alone.
      {AV_PIX_FMT_YUVJ420P, AV_PIX_FMT_YUVJ444P, AVCOL_RANGE_MPEG, AVCOL_SPC_BT709, AVCOL_RANGE_MPEG},
      // YUVJ target only: range cleared, space copied.
      {AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUVJ420P, AVCOL_RANGE_JPEG, AVCOL_SPC_BT709, AVCOL_RANGE_UNSPECIFIED},
      {AV_PIX_FMT_NV12, AV_PIX_FMT_BGR24, AVCOL_RANGE_MPEG, AVCOL_SPC_UNSPECIFIED, AVCOL_RANGE_MPEG},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(av_get_pix_fmt_name(c.src)) + " -> " + av_get_pix_fmt_name(c.dst));
    FramePtr src = NewFrame(c.src), dst = NewFrame(c.dst);
    src->colorspace = AVCOL_SPC_BT709;
    src->color_primaries = AVCOL_PRI_BT2020;
    src->color_trc = AVCOL_TRC_SMPTE2084;
    src->color_range = AVCOL_RANGE_MPEG;
    dst->color_range = c.dstRangeBefore;
    FrameCopyColorProps(src.get(), dst.get());
    EXPECT_EQ(dst->colorspace, c.expectSpace);
    EXPECT_EQ(dst->color_range, c.expectRange);
    EXPECT_EQ(dst->color_primaries, AVCOL_PRI_BT2020);
    EXPECT_EQ(dst->color_trc, AVCOL_TRC_SMPTE2084);
  }
  // Null on either side must return without touching anything; passing without a crash is the
  // whole check.
  FramePtr f = NewFrame(AV_PIX_FMT_YUV420P);
  FrameCopyColorProps(nullptr, f.get());
  FrameCopyColorProps(f.get(), nullptr);
}

}  // namespace
