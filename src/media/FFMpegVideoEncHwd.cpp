/*
 * Encodes rendered OpenGL textures on a worker thread: H.264 or HEVC for the hardware kinds, or a
 * codec chosen by id for the software kind. CFFMpegVideoEncGL turns each texture into a YUV frame.
 * It does this either on the GPU, through a shader pass that writes luma and then half-size
 * chroma, or, on a software GL renderer, by reading RGBA back and converting it in fixed point on
 * several threads; it also opens the encoder named by the kind. CFFMpegVideoEncHwd runs the
 * pipeline: the caller's EncodeTexture fills a frame from a small pool and queues it under m_lock,
 * while the thread opens the encoder, sends queued frames, hands packets to the sink, returns
 * frames to the pool and drains after a null picture. The three vendor classes only fix the kind
 * and the name.
 */
#include "media/FFMpegVideoEncHwd.h"

#include <algorithm>
#include <cstring>
#include <thread>

#include "core/BaseInst.h"
#include "core/BaseOpengl.h"
#include "core/OsLayer.h"
#include "core/QorRecords.h"
#include "core/ShaderImp.h"
#include "core/FrameDraw.h"
#include "media/FFMpegResizeCC.h"
#include "core/Result.h"

extern "C" {
#include <libavutil/opt.h>
}

namespace {

// The picture is sampled at (x, 1 - y) so that the first row read back is
// the texture's first row; luma goes to blue, Cb to red and Cr to green
// (BT.709), all scaled to the limited range.
const char* kReadBackVertex =
    "#version 330 core \n"
    "in vec3 aVertexPos; in vec2 aTexturPos; out vec2 aTexCoord; void main(void) { gl_Position = "
    "vec4(aVertexPos, 1.0); aTexCoord = aTexturPos; }";
// The limited-range scaling maps luma 0..1 to 16..235 and chroma 0..1 to 16..240 around 128.
// ConvertRgbaRows repeats this arithmetic on the CPU, so both read-back paths give the same
// picture.
const char* kReadBackFragment =
    "#version 330 core \n"
    "uniform sampler2D smpTexture; in vec2 aTexCoord; out vec4 rndColor; void main() { vec4 rgb; vec2 aTexPos = "
    "vec2(aTexCoord.x, 1.0 - aTexCoord.y); rgb = texture(smpTexture, aTexPos); rndColor.b = 0.2126 * rgb.r + 0.7152 "
    "* rgb.g + 0.0722 * rgb.b; rndColor.r = -0.1146 * rgb.r - 0.3854 * rgb.g + 0.5000 * rgb.b + 0.5; rndColor.g = "
    "0.5000 * rgb.r - 0.4542 * rgb.g - 0.0458 * rgb.b + 0.5; rndColor.brg = rndColor.brg*vec3(219.0/255.0, "
    "224.0/255.0, 224.0/255.0) + vec3(16.0/255.0, 16.0/255.0, 16.0/255.0); rndColor.a = 1.0; }";

// Frames allocated for each open. While all of them are queued or being encoded, EncodeTexture
// returns qor::kAgain.
const int32_t kPoolFrames = 3;
// How many times one frame is put back after the encoder answers EAGAIN before that frame is
// dropped.
const int32_t kMaxSendRetries = 10;

}  // namespace

// ---- CFFMpegVideoEncGL ------------------------------------------------------

CFFMpegVideoEncGL::CFFMpegVideoEncGL(CBaseInst* inst, CPacketReciver* sink, int32_t kind)
    : CBaseVideoEnc(inst, sink), CBaseOpengl(), m_nKind(kind), m_nTargetTex(0) {}

CFFMpegVideoEncGL::~CFFMpegVideoEncGL() { DeleteTargetTexture(); }

// Zeroing both names is what lets them be made again on demand: the texture in CreateProgram and
// the framebuffer in BindReadFramebuffer.
void CFFMpegVideoEncGL::DeleteTargetTexture() {
  if (m_nTargetTex) {
    glDeleteTextures(1, &m_nTargetTex);
    m_nTargetTex = 0;
  }
  if (m_nReadFbo) {
    glDeleteFramebuffers(1, &m_nReadFbo);
    m_nReadFbo = 0;
  }
}

// Attaches the texture to one reusable framebuffer, created on first use. It returns the
// previously bound framebuffer so the caller can hand it to RestoreFramebuffer and leave the
// current render target as it was.
GLint CFFMpegVideoEncGL::BindReadFramebuffer(GLuint texture) {
  GLint previous = 0;
  glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previous);
  if (!m_nReadFbo) glGenFramebuffers(1, &m_nReadFbo);
  glBindFramebuffer(GL_FRAMEBUFFER, m_nReadFbo);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
  return previous;
}

void CFFMpegVideoEncGL::RestoreFramebuffer(GLint framebuffer) {
  glBindFramebuffer(GL_FRAMEBUFFER, (GLuint)framebuffer);
}

// The software kind and any unknown kind use libx264 or libx265.
const char* CFFMpegVideoEncGL::EncoderName(bool hevc) const {
  switch (m_nKind) {
    case kVideoEncCuda:
      return hevc ? "hevc_nvenc" : "h264_nvenc";
    case kVideoEncQsv:
      return hevc ? "hevc_qsv" : "h264_qsv";
    case kVideoEncAmf:
      return hevc ? "hevc_amf" : "h264_amf";
    default:
      return hevc ? "libx265" : "libx264";
  }
}

const char* CFFMpegVideoEncGL::LogTag() const {
  switch (m_nKind) {
    case kVideoEncCuda:
      return "cuda";
    case kVideoEncQsv:
      return "qsv";
    case kVideoEncAmf:
      return "amf";
    default:
      return "x264";
  }
}

// Builds the read-back shader once and the target texture once. A failed build leaves m_pProgram
// null, so the next call tries again.
int32_t CFFMpegVideoEncGL::CreateProgram() {
  if (!m_pProgram) {
    m_pProgram = new CShaderImp(kReadBackVertex, kReadBackFragment, "", "");
    if (m_pProgram->Build() != 0) {
      delete m_pProgram;
      m_pProgram = nullptr;
      GLenum err = glGetError();
      if (err != GL_NO_ERROR)
        QLOG_INFO("Create video render gl error. GL_ERR_CODE:%d, %s ", (int)err, (const char*)glewGetErrorString(err));
      return qor::kErrFailed;
    }
  }
  if (!m_nTargetTex) {
    glGenTextures(1, &m_nTargetTex);
    UploadTexture(nullptr, m_nWidth * 4, m_nHeight, 4, m_nTargetTex);
  }
  return 0;
}

// m_bDraining is set before the argument check: a null frame marks the end of the stream for the
// worker thread and still returns qor::kErrArg.
int32_t CFFMpegVideoEncGL::PrepareTexture(const qorRenderFrame* frame) {
  m_bDraining = (frame == nullptr);
  if (!frame || frame->inTexture == 0) return qor::kErrArg;
  // Without the read-back program no picture can be taken: the caller gets a
  // failure it can fall back on.
  if (!m_pProgram && CreateProgram() != 0) return qor::kErrFailed;
  if (!m_pProgram) return qor::kErrFailed;
  return 0;
}

// Worked example: white (255, 255, 255) gives (56284 * 255 + (16 << 16) + (1 << 15)) >> 16 = 235,
// and black gives 16. Luma rows run from y0 to y1 and chroma rows from y0 / 2 to y1 / 2, so an
// even y0 keeps the bands aligned.
void CFFMpegVideoEncGL::ConvertRgbaRows(const uint8_t* rgba, int32_t w, int32_t y0, int32_t y1, AVFrame* dst) {
  // The read-back program's arithmetic in 16-bit fixed point: luma
  // (0.2126, 0.7152, 0.0722) * 219/255 + 16; Cb (-0.1146, -0.3854, 0.5) and
  // Cr (0.5, -0.4542, -0.0458) * 224/255 + 128; rounded to nearest. Chroma
  // takes the mean of each 2 x 2 block, as the half-size pass's linear
  // filter does.
  constexpr int32_t kYr = 11966, kYg = 40254, kYb = 4064;  // * 2^16
  constexpr int32_t kUr = -6597, kUg = -22187, kUb = 28784;
  constexpr int32_t kVr = 28784, kVg = -26148, kVb = -2637;
  const int32_t stride = w * 4;
  for (int32_t y = y0; y < y1; y++) {
    const uint8_t* s = rgba + (size_t)y * stride;
    uint8_t* d = dst->data[0] + (size_t)y * dst->linesize[0];
    for (int32_t x = 0; x < w; x++, s += 4) {
      int32_t v = (kYr * s[0] + kYg * s[1] + kYb * s[2] + (16 << 16) + (1 << 15)) >> 16;
      d[x] = (uint8_t)(v > 255 ? 255 : v);
    }
  }
  // The Cb and Cr coefficients each sum to 0, so a grey block gives ((128 << 18) + (1 << 17)) >>
  // 18 = 128 for both.
  for (int32_t y = y0 / 2; y < y1 / 2; y++) {
    const uint8_t* a = rgba + (size_t)(2 * y) * stride;
    const uint8_t* b = a + stride;
    // NV12 interleaves Cb and Cr in one plane; YUV420P has a plane each.
    const bool planar = dst->format == AV_PIX_FMT_YUV420P;
    uint8_t* d = dst->data[1] + (size_t)y * dst->linesize[1];
    uint8_t* dv = planar ? dst->data[2] + (size_t)y * dst->linesize[2] : d + 1;
    const int32_t step = planar ? 1 : 2;
    // Each step consumes two RGBA pixels (8 bytes) from each of the two source rows.
    for (int32_t x = 0; x < w / 2; x++, a += 8, b += 8) {
      const int32_t r = a[0] + a[4] + b[0] + b[4];
      const int32_t g = a[1] + a[5] + b[1] + b[5];
      const int32_t bl = a[2] + a[6] + b[2] + b[6];
      // Sums of four: the coefficients take the mean with two more bits.
      int32_t u = (kUr * r + kUg * g + kUb * bl + (128 << 18) + (1 << 17)) >> 18;
      int32_t v = (kVr * r + kVg * g + kVb * bl + (128 << 18) + (1 << 17)) >> 18;
      d[step * x] = (uint8_t)(u < 0 ? 0 : (u > 255 ? 255 : u));
      dv[step * x] = (uint8_t)(v < 0 ? 0 : (v > 255 ? 255 : v));
    }
  }
}

// The renderer query runs once and is cached in m_nSoftRenderer: -1 unknown, 0 no, 1 yes.
bool CFFMpegVideoEncGL::IsSoftRenderer() {
  if (m_nSoftRenderer < 0) {
    m_nSoftRenderer = GLIsSoftwareRenderer() ? 1 : 0;
  }
  return m_nSoftRenderer == 1;
}

bool CFFMpegVideoEncGL::ReadRgbaOnCpu(const qorRenderFrame* frame, uint8_t* rgba) {
  const int32_t w = m_nWidth, h = m_nHeight;
  // The CPU path is used only on a software renderer and for pictures of at least 2 x 2; otherwise
  // ReadBack falls back to the shader.
  if (!IsSoftRenderer() || w < 2 || h < 2) return false;
  GLint tw = 0, th = 0;
  glBindTexture(GL_TEXTURE_2D, frame->inTexture);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &tw);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &th);
  glBindTexture(GL_TEXTURE_2D, 0);
  // A texture whose size differs from the encoder's would not fill m_rgba exactly, so it goes to
  // the shader path instead.
  if (tw != w || th != h) return false;
  // Rows of a framebuffer texture read back in the texture's own order: the
  // first row is the texture's first row, as the program samples it.
  const GLint previous = BindReadFramebuffer(frame->inTexture);
  // Rows of w * 4 bytes are always 4-aligned, so alignment 4 with row length 0 packs rows with no
  // gap, matching the w * 4 stride that ConvertRgbaRows expects. Alignment is set back to 1
  // afterwards, the value the shader path leaves.
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  glPixelStorei(GL_PACK_ROW_LENGTH, 0);
  glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  RestoreFramebuffer(previous);
  // Any recorded GL error, including one pending from earlier calls, sends ReadBack to the shader
  // path.
  return glGetError() == GL_NO_ERROR;
}

// Example for h = 1080: step = (270 + 1) & ~1 = 270, giving bands 0-270 here and 270-540, 540-810
// and 810-1080 on three workers. For h = 300, step is 76 and the last band runs to 300. Below 256
// rows a single band runs on this thread.
void CFFMpegVideoEncGL::ConvertRgba(const uint8_t* rgba, int32_t w, int32_t h, AVFrame* dst) {
  // Bands of rows (even row counts) on a few threads.
  const int32_t bands = h >= 256 ? 4 : 1;
  const int32_t step = ((h / bands) + 1) & ~1;
  std::vector<std::thread> workers;
  for (int32_t b = 1; b < bands; b++) {
    const int32_t y0 = std::min(h, b * step), y1 = b + 1 == bands ? h : std::min(h, (b + 1) * step);
    if (y0 < y1) workers.emplace_back(ConvertRgbaRows, rgba, w, y0, y1, dst);
  }
  // The first band runs on the calling thread while the workers run. Joining before returning
  // ensures dst is complete.
  ConvertRgbaRows(rgba, w, 0, std::min(h, step), dst);
  for (std::thread& t : workers) t.join();
}

bool CFFMpegVideoEncGL::ReadBackOnCpu(const qorRenderFrame* frame, AVFrame* dst) {
  // ConvertRgbaRows writes only the NV12 and YUV420P layouts; any other format takes the shader
  // path.
  if (dst->format != AV_PIX_FMT_NV12 && dst->format != AV_PIX_FMT_YUV420P) return false;
  m_rgba.resize((size_t)m_nWidth * m_nHeight * 4);
  if (!ReadRgbaOnCpu(frame, m_rgba.data())) return false;
  ConvertRgba(m_rgba.data(), m_nWidth, m_nHeight, dst);
  return true;
}

// The shader path needs the program that PrepareTexture made sure of. The luma pass and the chroma
// pass draw into the same target texture, and each is read back before the next draw overwrites
// it.
void CFFMpegVideoEncGL::ReadBack(const qorRenderFrame* frame, AVFrame* dst) {
  if (ReadBackOnCpu(frame, dst)) return;
  int32_t w = m_nWidth, h = m_nHeight;
  m_pProgram->Use();
  const GLint previous = BindReadFramebuffer(m_nTargetTex);
  BindQuad();
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, frame->inTexture);
  m_pProgram->SetInt("smpTexture", 0);

  // Luma: the whole picture, blue channel.
  glViewport(0, 0, w, h);
  glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, w);
  // PACK_ROW_LENGTH counts pixels; with one byte per pixel, linesize[0] equals the destination row
  // length in bytes.
  glPixelStorei(GL_PACK_ROW_LENGTH, dst->linesize[0]);
  glReadPixels(0, 0, w, h, GL_BLUE, GL_UNSIGNED_BYTE, dst->data[0]);

  // Chroma: half size, so linear filtering averages each 2 x 2 block; red
  // and green hold the interleaved Cb, Cr pairs of NV12.
  glViewport(0, 0, w / 2, h / 2);
  glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, w / 2);
  // GL_RG writes two bytes per pixel, so the plane's linesize in bytes is halved to give its
  // length in pixels.
  glPixelStorei(GL_PACK_ROW_LENGTH, dst->linesize[1] / 2);
  glReadPixels(0, 0, w / 2, h / 2, GL_RG, GL_UNSIGNED_BYTE, dst->data[1]);

  // Leaves both row lengths at 0 and both alignments at 1 for the GL calls that follow.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glPixelStorei(GL_PACK_ROW_LENGTH, 0);
  m_pProgram->Unuse();
  RestoreFramebuffer(previous);
}

// Runs under m_lock because EncodeTexture and the worker thread both take from and return to
// m_freePool. A frame that fails to allocate is skipped, so the pool can end up smaller than
// count.
void CFFMpegVideoEncGL::AddPoolFrames(int32_t count, int32_t pixFmt) {
  CAutoLock lock(&m_lock);
  for (int32_t i = 0; i < count; i++) {
    AVFrame* f = FrameCreate(m_nWidth, m_nHeight, pixFmt, 32);
    if (f) m_freePool.AddTail(f);
  }
}

// Called on the worker thread from OnThreadBegin. Encoder settings such as GOP and rates come from
// VideoEncComputeRates for the kind, quality, frame time, size, export state and codec.
int32_t CFFMpegVideoEncGL::OpenEncoder() {
  bool hevc = m_nCodecId == AV_CODEC_ID_HEVC;
  bool soft = m_nKind == kVideoEncSoft;
  bool gif = soft && m_nCodecId == AV_CODEC_ID_GIF;
  const AVCodec* codec;
  // Hardware kinds always use a named encoder, so any codec id other than HEVC gets the H.264 one.
  if (!soft || m_nCodecId == AV_CODEC_ID_H264 || hevc)
    codec = avcodec_find_encoder_by_name(EncoderName(hevc));
  else
    codec = avcodec_find_encoder((AVCodecID)m_nCodecId);
  if (!codec) {
    switch (m_nKind) {
      case kVideoEncCuda:
        QLOG_WARN("avcodec_find_encoder_by_name h264_nvenc return NULL");
        break;
      case kVideoEncQsv:
        QLOG_WARN("avcodec_find_encoder_by_name h264_qsv return NULL");
        break;
      case kVideoEncAmf:
        QLOG_WARN("avcodec_find_encoder amf return NULL");
        break;
      default:
        QLOG_WARN("avcodec_find_decoder %d return NULL", m_nCodecId);
        break;
    }
    return qor::kErrFailed;
  }
  // A second Open replaces the encoder of the first.
  if (m_pCodecCtx) avcodec_free_context(&m_pCodecCtx);
  m_pCodecCtx = avcodec_alloc_context3(codec);
  if (!m_pCodecCtx) {
    switch (m_nKind) {
      case kVideoEncCuda:
        QLOG_WARN("avcodec_alloc_context3 h264_nvenc return NULL");
        break;
      case kVideoEncQsv:
        QLOG_WARN("avcodec_alloc_context3 h264_qsv return NULL");
        break;
      case kVideoEncAmf:
        QLOG_WARN("avcodec_alloc_context3 amf return NULL");
        break;
      default:
        QLOG_WARN("avcodec_find_decoder return NULL");
        break;
    }
    return qor::kErrFailed;
  }

  // Without an engine instance, quality defaults to 60 and profile to 2, which sets no profile.
  int32_t quality = m_pBaseInst ? m_pBaseInst->exportQuality : 60;
  int32_t ft = EngineFrameTimeUs();
  int32_t profile = m_pBaseInst ? m_pBaseInst->codecProfile : 2;
  bool exporting = IsExporting();
  qorVideoEncRates rates;
  VideoEncComputeRates(m_nKind, quality, ft, m_nWidth, m_nHeight, exporting, hevc, &rates);
  m_pCodecCtx->max_b_frames = rates.maxBFrames;
  m_pCodecCtx->keyint_min = rates.keyIntMin;
  m_pCodecCtx->gop_size = rates.gopSize;

  void* priv = m_pCodecCtx->priv_data;
  // Profile 0 picks baseline and 1 picks main; any other value keeps the encoder's default.
  const char* profileName = profile == 0 ? "baseline" : (profile == 1 ? "main" : nullptr);
  if (soft) {
    if (m_nCodecId == AV_CODEC_ID_H264) {
      // Scene-change detection off, as the codec context's scene-change
      // threshold of 0 asks; FFmpeg takes it through the x264 parameters.
      av_opt_set(priv, "x264-params", "scenecut=0", 0);
      av_opt_set(priv, "preset", "slow", 0);
      av_opt_set_int(priv, "rc-lookahead", 50, 0);
      if (profileName) av_opt_set(priv, "profile", profileName, 0);
    } else if (hevc) {
      av_opt_set(priv, "preset", "slow", 0);
      av_opt_set(priv, "x265-params", "scenecut=0:rc-lookahead=50", 0);
    } else if (gif) {
      av_opt_set(priv, "gifflags", "offsetting", 0);
      av_opt_set(priv, "gifflags", "transdiff", AV_OPT_SEARCH_CHILDREN);
    }
  } else {
    // Quality up to 100 picks the fast preset. HEVC on any hardware kind other than AMF is set to
    // fast again below, whatever the quality.
    av_opt_set(priv, "preset", quality <= 100 ? "fast" : "slow", 0);
    if (profileName) av_opt_set(priv, "profile", profileName, 0);
    if (hevc) {
      if (m_nKind == kVideoEncAmf) {
        // FFmpeg's AMF encoders have no such option; the result is ignored.
        av_opt_set(priv, "x265-params",
                   "colorprim=bt2020:transfer=smpte2084:colormatrix=bt2020nc:master-display=G(13250,34500)B(7500,"
                   "3000)R(34000,16000)WP(15635,16450)L(10000000,1):max-cll=1000,400:min-luma=0:max-luma=1000",
                   0);
      } else {
        av_opt_set(priv, "preset", "fast", 0);
      }
    }
  }

  m_pCodecCtx->rc_max_rate = rates.maxRate;
  m_pCodecCtx->rc_min_rate = rates.minRate;
  m_pCodecCtx->bit_rate = rates.bitRate;
  m_pCodecCtx->rc_buffer_size = (int)rates.bufferSize;
  m_pCodecCtx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  m_pCodecCtx->width = m_nWidth;
  m_pCodecCtx->height = m_nHeight;
  // Example: ft = 40000 gives 1/25, and ft = 33333 gives 1000000 / 33333 = 30, so 1/30. Frame
  // times up to 1000 fall back to 1/25, which also keeps the division away from zero.
  m_pCodecCtx->time_base = ft <= 1000 ? AVRational{1, 25} : AVRational{1, 1000000 / ft};
  // Hardware encoders take NV12, the layout ReadBack writes; software takes YUV420P, or RGB8 for
  // GIF.
  m_pCodecCtx->pix_fmt = soft ? (gif ? AV_PIX_FMT_RGB8 : AV_PIX_FMT_YUV420P) : AV_PIX_FMT_NV12;

  int r = avcodec_open2(m_pCodecCtx, codec, nullptr);
  if (r < 0) {
    avcodec_free_context(&m_pCodecCtx);
    switch (m_nKind) {
      case kVideoEncCuda:
        QLOG_INFO("avcodec_open2 cuda return %d", r);
        break;
      case kVideoEncQsv:
        QLOG_INFO("avcodec_open2 qsv return %d", r);
        break;
      case kVideoEncAmf:
        QLOG_INFO("avcodec_open2 amf return %d", r);
        break;
      default:
        QLOG_WARN("avcodec_open2 x264/265 return %d", r);
        break;
    }
    return qor::kErrFailed;
  }

  // Staging frame: the read-back target (NV12), or for a software encoder
  // of an editing engine the conversion target of SendFrame (YUV420P).
  int32_t stageFmt = AV_PIX_FMT_NV12;
  if (soft && m_pBaseInst && m_pBaseInst->engineState == CBaseInst::kStateEditing) stageFmt = AV_PIX_FMT_YUV420P;
  av_frame_free(&m_pStageFrame);
  m_pStageFrame = FrameCreate(m_nWidth, m_nHeight, stageFmt, 32);
  QLOG_INFO("It use %s video encoder with %.2f!", LogTag(), (double)rates.bitRate);
  return 0;
}

// ---- CFFMpegVideoEncHwd -------------------------------------------------------

CFFMpegVideoEncHwd::CFFMpegVideoEncHwd(CBaseInst* inst, CPacketReciver* sink, int32_t kind)
    : CFFMpegVideoEncGL(inst, sink, kind) {}

CFFMpegVideoEncHwd::~CFFMpegVideoEncHwd() { CFFMpegVideoEncHwd::Close(); }

// Opening happens on the worker thread in OnThreadBegin, so a context still null after StartThread
// is reported as a failure.
int32_t CFFMpegVideoEncHwd::Open(int32_t codecId, int32_t width, int32_t height) {
  CBaseVideoEnc::Open(codecId, width, height);
  int32_t r = StartThread();
  if (r != 0) return r;
  return m_pCodecCtx ? 0 : qor::kErrFailed;
}

int32_t CFFMpegVideoEncHwd::Close() {
  StopThread();
  DeleteTargetTexture();
  return 0;
}

// Reads the texture into a pool frame outside the lock, then queues it with frame->time as its
// pts. An empty pool returns qor::kAgain, so at most the pool's frames wait or encode at once.
int32_t CFFMpegVideoEncHwd::EncodeTexture(qorRenderFrame* frame) {
  int32_t r = PrepareTexture(frame);
  if (r != 0) return r;
  AVFrame* dst;
  {
    CAutoLock lock(&m_lock);
    dst = m_freePool.RemoveHead();
  }
  if (!dst) return qor::kAgain;
  ReadBack(frame, dst);
  dst->pts = frame->time;
  CAutoLock lock(&m_lock);
  m_frameQueue.AddTail(dst);
  return 0;
}

// m_bStarted is set on both paths, so the thread counts as started even when the encoder failed to
// open. Pool frames are NV12, matching the hardware encoders' pixel format.
int32_t CFFMpegVideoEncHwd::OnThreadBegin() {
  int32_t r = OpenEncoder();
  if (r != 0) {
    m_bStarted = true;
    return r;
  }
  if (m_nKind == kVideoEncCuda) ClearQueues(true);
  AddPoolFrames(kPoolFrames, AV_PIX_FMT_NV12);
  m_nSendRetries = 0;
  m_bStarted = true;
  return 0;
}

// Each step takes the oldest queued frame. CUDA sends it directly with avcodec_send_frame, and
// other kinds go through EncodeFrame; at most one packet goes to the sink per step.
int32_t CFFMpegVideoEncHwd::OnThreadLoop() {
  AVFrame* frame;
  {
    CAutoLock lock(&m_lock);
    frame = m_frameQueue.RemoveHead();
  }
  if (frame) {
    int r = m_nKind == kVideoEncCuda ? (m_pCodecCtx ? avcodec_send_frame(m_pCodecCtx, frame) : qor::kErrState)
                                     : EncodeFrame(frame);
    AVPacket* pkt = nullptr;
    if (r == 0) {
      if (ReceivePacket(&pkt) == 0 && pkt && m_pSink) m_pSink->OnPacket(pkt);
    } else if (r == AVERROR(EAGAIN)) {
      // The encoder wants its output taken first: the same frame goes again
      // at the next step, up to ten times.
      if (ReceivePacket(&pkt) == 0 && pkt && m_pSink) m_pSink->OnPacket(pkt);
      // A frame is requeued at the head, which keeps frame order, while the counter was 0 to 9
      // before the increment. The eleventh EAGAIN returns the frame to the pool, and the counter
      // resets for every frame that leaves the queue.
      int32_t before = m_nSendRetries++;
      if (before < kMaxSendRetries) {
        CAutoLock lock(&m_lock);
        m_frameQueue.AddHead(frame);
        return 0;
      }
      QLOG_INFO("avcodec_send_frame error:    % 8d had tried times: %d", r, m_nSendRetries);
    } else {
      QLOG_INFO("avcodec_send_frame error:    % 8d", r);
    }
    m_nSendRetries = 0;
    CAutoLock lock(&m_lock);
    // A frame goes back to the pool whether its send succeeded or failed.
    m_freePool.AddTail(frame);
    return 0;
  }
  // Draining starts only once the queue is empty. The null frame flushes the encoder,
  // DeliverPending passes on what remains, and the null packet tells the sink the stream has
  // ended.
  if (m_bDraining) {
    EncodeFrame(nullptr);
    DeliverPending();
    if (m_pSink) m_pSink->OnPacket(nullptr);
    m_bDraining = false;
  }
  // Idle kinds other than CUDA wait 1 ms per step. qor::kAgain keeps the loop going.
  if (m_nKind != kVideoEncCuda) TimeSleepUs(1000);
  return qor::kAgain;
}

// CUDA, which sends frames itself, frees only its codec context. The other kinds, which encode
// through EncodeFrame, leave the rest to CBaseVideoEnc::Close.
int32_t CFFMpegVideoEncHwd::OnThreadEnd() {
  ClearQueues(true);
  if (m_pPacket) av_packet_unref(m_pPacket);
  if (m_nKind == kVideoEncCuda) {
    if (m_pCodecCtx) avcodec_free_context(&m_pCodecCtx);
  } else {
    CBaseVideoEnc::Close();
  }
  return 0;
}

// ---- The three vendors -----------------------------------------------------------

CFFMpegVideoEncCuda::CFFMpegVideoEncCuda(CBaseInst* inst, CPacketReciver* sink)
    : CFFMpegVideoEncHwd(inst, sink, kVideoEncCuda) {
  SetName("CFFMpegVideoEncCuda");
}
CFFMpegVideoEncCuda::~CFFMpegVideoEncCuda() {}

CFFMpegVideoEncQsv::CFFMpegVideoEncQsv(CBaseInst* inst, CPacketReciver* sink)
    : CFFMpegVideoEncHwd(inst, sink, kVideoEncQsv) {
  SetName("CFFMpegVideoEncQsv");
}
CFFMpegVideoEncQsv::~CFFMpegVideoEncQsv() {}

CFFMpegVideoEncAmf::CFFMpegVideoEncAmf(CBaseInst* inst, CPacketReciver* sink)
    : CFFMpegVideoEncHwd(inst, sink, kVideoEncAmf) {
  SetName("CFFMpegVideoEncAmf");
}
CFFMpegVideoEncAmf::~CFFMpegVideoEncAmf() {}
