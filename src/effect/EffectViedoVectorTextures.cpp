#include "effect/EffectViedoVectorTextures.h"

#include <libyuv.h>

#include <algorithm>
#include <cmath>

#include "core/BaseLog.h"
#include "effect/EffectResource.h"
#include "effect/EffectTools.h"

extern "C" {
#include <libavutil/mathematics.h>
#include <libavutil/pixfmt.h>
}

namespace qor_effect {

namespace {

const char* kVertex = R"(#version 330
in vec3 aVertexPos;
in vec2 aTexturePos;
out vec2 aTexCoord;
void main() {
  aTexCoord = aTexturePos;
  gl_Position = vec4(aVertexPos, 1.0);
}
)";

// The picture is drawn 1:1 into a texture of the frame's size, so every
// pixel's texture coordinate sits on a luma texel's centre: luma is read
// from a nearest-filtered plane, which gives exactly that one texel (a
// filtered read there gives the same value up to the filter's weight
// steps), and so is alpha when its clip has the same size. The two chroma
// planes are one two-channel texture, filtered in one read.
//
// The program is built once per combination of colour matrix, flip and
// alpha way rather than choosing them per pixel: a software rasterizer runs
// every side of a branch, masked, so the untaken matrices and texture reads
// cost as much as the taken ones. Each variant computes exactly what its
// branch of one general program would.
const char* kFragment = R"(
uniform sampler2D sampleY;
uniform sampler2D sampleUV;
uniform sampler2D sampleA;
in vec2 aTexCoord;
out vec4 rndColor;
void main() {
#if FLIP_Y
  vec2 p = aTexCoord;
#else
  vec2 p = vec2(aTexCoord.x, 1.0 - aTexCoord.y);
#endif
  float alpha = 1.0;
#if WITH_ALPHA
  alpha = texture(sampleA, p).r;
#endif
  vec3 rgb;
#if COLOR_SPACE <= 1
  rgb = texture(sampleY, p).rgb;
#else
  vec2 uv = texture(sampleUV, p).rg - 128.0 / 255.0;
  float y = texture(sampleY, p).r - 16.0 / 255.0;
  float u = uv.r;
  float v = uv.g;
#if COLOR_SPACE == 601
  rgb = vec3(1.164 * y + 1.596 * v, 1.164 * y - 0.392 * u - 0.813 * v, 1.164 * y + 2.017 * u);
#elif COLOR_SPACE == 2020
  rgb = vec3(1.164 * y + 1.4746 * v, 1.164 * y - 0.1645 * u - 0.5713 * v, 1.164 * y + 1.8814 * u - 0.0001 * v);
#else
  rgb = vec3(1.1644 * y + 1.7926 * v, 1.1644 * y - 0.2132 * u - 0.5330 * v, 1.1644 * y + 2.1124 * u);
#endif
#endif
  rndColor = vec4(rgb, alpha);
}
)";

// The conversion program's matrices for ConvertRow: luma coefficient in
// 1/65536, chroma ones in 1/4096 (chroma comes as the sum of 16 weighted
// samples). BT.2020's -0.0001 v in blue is below a hundredth of a level and
// left out.
struct YuvMatrix {
  int32_t y, rv, gu, gv, bu;
};
constexpr int32_t Fixed(double c, int bits) { return (int32_t)(c * (1 << bits) + 0.5); }
constexpr YuvMatrix MakeMatrix(double y, double rv, double gu, double gv, double bu) {
  return {Fixed(y, 16), Fixed(rv, 12), Fixed(gu, 12), Fixed(gv, 12), Fixed(bu, 12)};
}
constexpr YuvMatrix kBt601 = MakeMatrix(1.164, 1.596, 0.392, 0.813, 2.017);
constexpr YuvMatrix kBt2020 = MakeMatrix(1.164, 1.4746, 0.1645, 0.5713, 1.8814);
constexpr YuvMatrix kBt709 = MakeMatrix(1.1644, 1.7926, 0.2132, 0.5330, 2.1124);

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "RGBA words are stored R first");

// One picture row from its luma row `y`, the chroma rows nearest to it and
// next nearest (`un`, `uf`; `vn`, `vf`) and its alpha row `a`, into `out`
// as RGBA words. Chroma is weighted near:far in each direction: 3:1 is what
// a linear filter reads at the pixel centres of a picture twice the chroma
// plane's size (edges repeated), 4:0 what a nearest filter reads. Each
// loop runs over whole rows so that the compiler vectorizes it; a clone for
// AVX2 is picked at run time where the processor has it. `tmp` holds
// 6 x (w + 1) / 2 + 4 values.
__attribute__((target_clones("avx2", "default"), optimize("O3"))) void ConvertRow(
    const uint8_t* __restrict y, const uint8_t* __restrict un, const uint8_t* __restrict uf,
    const uint8_t* __restrict vn, const uint8_t* __restrict vf, const uint8_t* __restrict a, int32_t w,
    int32_t nearWeight, int32_t farWeight, const YuvMatrix& m, int16_t* __restrict tmp, uint32_t* __restrict out) {
  const int32_t cw = (w + 1) / 2;
  // Vertically weighted chroma, one value spare at each end.
  int16_t* tu = tmp;
  int16_t* tv = tu + cw + 2;
  for (int32_t j = 0; j < cw; ++j) {
    tu[j + 1] = (int16_t)(nearWeight * un[j] + farWeight * uf[j]);
    tv[j + 1] = (int16_t)(nearWeight * vn[j] + farWeight * vf[j]);
  }
  tu[0] = tu[1];
  tv[0] = tv[1];
  tu[cw + 1] = tu[cw];
  tv[cw + 1] = tv[cw];
  // Then horizontally, per pixel, less 16 x 128.
  int16_t* fu = tv + cw + 2;
  int16_t* fv = fu + 2 * cw;
  for (int32_t j = 0; j < cw; ++j) {
    fu[2 * j] = (int16_t)(nearWeight * tu[j + 1] + farWeight * tu[j] - 2048);
    fu[2 * j + 1] = (int16_t)(nearWeight * tu[j + 1] + farWeight * tu[j + 2] - 2048);
    fv[2 * j] = (int16_t)(nearWeight * tv[j + 1] + farWeight * tv[j] - 2048);
    fv[2 * j + 1] = (int16_t)(nearWeight * tv[j + 1] + farWeight * tv[j + 2] - 2048);
  }
  const int32_t ky = m.y, rv = m.rv, gu = m.gu, gv = m.gv, bu = m.bu;
  for (int32_t x = 0; x < w; ++x) {
    const int32_t u = fu[x], v = fv[x];
    const int32_t l = ky * (y[x] - 16) + 32768;  // rounds to the nearest level
    int32_t r = (l + rv * v) >> 16, g = (l - gu * u - gv * v) >> 16, b = (l + bu * u) >> 16;
    r = r < 0 ? 0 : r > 255 ? 255 : r;
    g = g < 0 ? 0 : g > 255 ? 255 : g;
    b = b < 0 ? 0 : b > 255 ? 255 : b;
    out[x] = (uint32_t)r | (uint32_t)g << 8 | (uint32_t)b << 16 | (uint32_t)a[x] << 24;
  }
}

// The caller's GL state that a conversion changes, put back when it ends.
class GLStateKeeper {
 public:
  GLStateKeeper() {
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &drawFbo_);
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &readFbo_);
    glGetIntegerv(GL_CURRENT_PROGRAM, &program_);
    glGetIntegerv(GL_ACTIVE_TEXTURE, &activeUnit_);
    for (int i = 0; i < 4; ++i) {
      glActiveTexture(GL_TEXTURE0 + i);
      glGetIntegerv(GL_TEXTURE_BINDING_2D, &textures_[i]);
    }
    glActiveTexture((GLenum)activeUnit_);
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &activeTexture_);
    glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &arrayBuffer_);
    glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &vertexArray_);
    blend_ = glIsEnabled(GL_BLEND);
    glGetIntegerv(GL_BLEND_SRC_RGB, &blendFunc_[0]);
    glGetIntegerv(GL_BLEND_DST_RGB, &blendFunc_[1]);
    glGetIntegerv(GL_BLEND_SRC_ALPHA, &blendFunc_[2]);
    glGetIntegerv(GL_BLEND_DST_ALPHA, &blendFunc_[3]);
    glGetIntegerv(GL_VIEWPORT, viewport_);
    glGetFloatv(GL_COLOR_CLEAR_VALUE, clearColor_);
    glGetIntegerv(GL_UNPACK_ROW_LENGTH, &rowLength_);
  }
  ~GLStateKeeper() {
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, (GLuint)drawFbo_);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, (GLuint)readFbo_);
    glUseProgram((GLuint)program_);
    for (int i = 0; i < 4; ++i) {
      glActiveTexture(GL_TEXTURE0 + i);
      glBindTexture(GL_TEXTURE_2D, (GLuint)textures_[i]);
    }
    glActiveTexture((GLenum)activeUnit_);
    glBindTexture(GL_TEXTURE_2D, (GLuint)activeTexture_);
    glBindVertexArray((GLuint)vertexArray_);
    glBindBuffer(GL_ARRAY_BUFFER, (GLuint)arrayBuffer_);
    if (blend_)
      glEnable(GL_BLEND);
    else
      glDisable(GL_BLEND);
    glBlendFuncSeparate((GLenum)blendFunc_[0], (GLenum)blendFunc_[1], (GLenum)blendFunc_[2], (GLenum)blendFunc_[3]);
    glViewport(viewport_[0], viewport_[1], viewport_[2], viewport_[3]);
    glClearColor(clearColor_[0], clearColor_[1], clearColor_[2], clearColor_[3]);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, rowLength_);
  }
  GLStateKeeper(const GLStateKeeper&) = delete;
  GLStateKeeper& operator=(const GLStateKeeper&) = delete;

 private:
  GLint drawFbo_ = 0, readFbo_ = 0, program_ = 0, activeUnit_ = GL_TEXTURE0, activeTexture_ = 0;
  GLint textures_[4] = {0, 0, 0, 0};
  GLint arrayBuffer_ = 0, vertexArray_ = 0;
  GLboolean blend_ = GL_FALSE;
  GLint blendFunc_[4] = {GL_ONE, GL_ZERO, GL_ONE, GL_ZERO};
  GLint viewport_[4] = {0, 0, 0, 0};
  GLfloat clearColor_[4] = {0, 0, 0, 0};
  GLint rowLength_ = 0;
};

}  // namespace

EffectViedoVectorTextures::EffectViedoVectorTextures(const std::vector<std::string>& paths, const std::string& name,
                                                     bool flip, int32_t filter)
    : EffectVectorTextures2({}, name, flip, filter),
      m_clipPaths(paths),
      m_videoFilter(filter),
      m_videoFlip(flip),
      m_videoName(name) {
  SortPaths(m_clipPaths);
}

EffectViedoVectorTextures::~EffectViedoVectorTextures() {
  StopAhead();
  for (Decoded* d : {&m_ahead, &m_current}) {
    av_frame_free(&d->frame);
    av_frame_free(&d->alpha);
  }
  m_clip.Close();
  if (m_hasAlpha) m_alphaClip.Close();
  for (Slot& slot : m_ring)
    if (slot.texture) glDeleteTextures(1, &slot.texture);
  if (m_emptyTexture) glDeleteTextures(1, &m_emptyTexture);
  if (m_vbo) glDeleteBuffers(1, &m_vbo);
  if (m_vao) glDeleteVertexArrays(1, &m_vao);
  if (m_planes[0]) glDeleteTextures(4, m_planes);
  if (m_fbo) glDeleteFramebuffers(1, &m_fbo);
}

int32_t EffectViedoVectorTextures::ColorSpaceCode(int32_t colorspace) {
  switch (colorspace) {
    case AVCOL_SPC_RGB:
      return 1;
    case AVCOL_SPC_BT470BG:
    case AVCOL_SPC_SMPTE170M:
      return 601;
    case AVCOL_SPC_BT2020_NCL:
    case AVCOL_SPC_BT2020_CL:
      return 2020;
    case AVCOL_SPC_SMPTE2085:
      return 2085;
    case AVCOL_SPC_ICTCP:
      return 2100;
    default:
      return 709;
  }
}

int32_t EffectViedoVectorTextures::Open() {
  if (m_clipPaths.size() == 1) {
    if (!IsMp4Path(m_clipPaths[0])) return -1;
    m_hasAlpha = false;
  } else if (m_clipPaths.size() == 2) {
    if (!IsMp4Path(m_clipPaths[0]) || !IsMp4Path(m_clipPaths[1])) return -1;
  } else {
    return -1;
  }
  if (m_clip.Open(m_clipPaths[0].c_str(), 0) != 0) return -1;
  if (m_hasAlpha && m_alphaClip.Open(m_clipPaths[1].c_str(), 0) != 0) return -1;
  m_width = m_clip.GetWidth();
  m_height = m_clip.GetHeight();
  const int32_t count = m_clip.GetFrameCount();
  // The count comes from the file's header; every frame takes at least one
  // byte of the file, so a larger claim is refused before anything is sized
  // by it.
  if ((int64_t)count > m_clip.GetFileSize()) {
    QLOG_INFO("[error info] %s claims %d frames in %lld bytes", m_clipPaths[0].c_str(), count,
              (long long)m_clip.GetFileSize());
    m_clip.Close();
    if (m_hasAlpha) m_alphaClip.Close();
    return -1;
  }
  m_count = count;
  m_state.assign((size_t)count, kUntried);
  // The ring's textures are named on first use and given storage by the
  // first frame converted into them.
  m_ring.assign((size_t)kRingSize, Slot());
  BuildProgram();
  return 0;
}

void EffectViedoVectorTextures::BuildProgram() {
  if (m_fbo == 0) glGenFramebuffers(1, &m_fbo);
  m_program = Program(709, false, false);
}

std::shared_ptr<CShaderImp> EffectViedoVectorTextures::Program(int32_t code, bool flip, bool alpha) {
  // Matrices without a branch of their own use the BT.709 one.
  if (code != 1 && code != 601 && code != 2020) code = 709;
  const std::string defines = "#version 330\n#define COLOR_SPACE " + std::to_string(code) + "\n#define FLIP_Y " +
                              (flip ? "1" : "0") + "\n#define WITH_ALPHA " + (alpha ? "1" : "0") + "\n";
  const std::string name =
      "EffectViedoVectorTextures " + std::to_string(code) + (flip ? " flip" : "") + (alpha ? " alpha" : "");
  return EffectResourceManager::GetProgram(name, kVertex, defines + kFragment);
}

void EffectViedoVectorTextures::BindTexture(int32_t unit, int32_t index) {
  if (index < 0 || index >= GetCount()) return;
  // Ask first: a conversion puts the active unit back as it found it.
  const GLuint texture = GetTexture(index);
  glActiveTexture(GL_TEXTURE0 + unit);
  glBindTexture(GL_TEXTURE_2D, texture);
}

GLuint EffectViedoVectorTextures::GetTexture(int32_t index) {
  if (index < 0 || index >= GetCount()) return 0;
  ++m_requests;
  uint8_t& state = m_state[(size_t)index];
  if (state != kFailed) {
    Slot* oldest = &m_ring[0];
    for (Slot& slot : m_ring) {
      if (slot.index == index) {
        slot.used = m_requests;
        return slot.texture;
      }
      if (slot.used < oldest->used) oldest = &slot;
    }
    if (oldest->texture == 0) glGenTextures(1, &oldest->texture);
    oldest->used = m_requests;
    if (DecodeFrame(index, *oldest) == 0) {
      oldest->index = index;
      state = kConverted;
      return oldest->texture;
    }
    // Whatever the slot held is gone; it is the first to be taken again.
    oldest->index = -1;
    oldest->used = 0;
    state = kFailed;
  }
  if (m_emptyTexture == 0) glGenTextures(1, &m_emptyTexture);
  return m_emptyTexture;
}

GLuint EffectViedoVectorTextures::GetFrameTexture(int32_t) { return 0; }

int32_t EffectViedoVectorTextures::GetCount() { return m_count; }

int32_t EffectViedoVectorTextures::GetWidth(int32_t) { return m_width; }

int32_t EffectViedoVectorTextures::GetHeight(int32_t) { return m_height; }

std::string EffectViedoVectorTextures::GetName() { return m_videoName; }

int32_t EffectViedoVectorTextures::GetFrameRate() { return (int32_t)std::lround(m_clip.GetFrameRate()); }

AVFrame* EffectViedoVectorTextures::FrameAt(EffectVideoMedia& clip, int64_t target, int64_t* lastPts) {
  AVFrame* frame = nullptr;
  // A target ahead of the last frame and after the same key frame is
  // reached by decoding on; the frames out are those a seek would give.
  if (*lastPts != AV_NOPTS_VALUE && *lastPts < target && clip.SameKeyRange(*lastPts, target)) {
    frame = clip.DecodeNext();
    while (frame && frame->pts < target) frame = clip.DecodeNext();
  }
  if (!frame) {
    frame = clip.DecodeAt(target);
    while (!frame || frame->pts < target) {
      frame = clip.DecodeNext();
      if (!frame) break;
    }
  }
  *lastPts = frame ? frame->pts : AV_NOPTS_VALUE;
  return frame;
}

void EffectViedoVectorTextures::DecodeFrames(int32_t index, Decoded& out) {
  if (!out.frame) out.frame = av_frame_alloc();
  if (!out.alpha) out.alpha = av_frame_alloc();
  av_frame_unref(out.frame);
  av_frame_unref(out.alpha);
  out.failed = 0;
  out.converted = false;
  const int64_t target = (int64_t)index * m_clip.GetFrameDuration();
  AVFrame* frame = FrameAt(m_clip, target, &m_lastPts);
  if (!frame || !out.frame || av_frame_ref(out.frame, frame) < 0) {
    out.failed = 1;
    return;
  }
  if (m_hasAlpha) {
    // The alpha clip is sought in its own time base.
    const AVRational from = m_clip.GetTimeBase(), to = m_alphaClip.GetTimeBase();
    const int64_t alphaTarget = av_cmp_q(from, to) == 0 || to.num == 0 ? target : av_rescale_q(target, from, to);
    AVFrame* alpha = FrameAt(m_alphaClip, alphaTarget, &m_alphaLastPts);
    if (!alpha || !out.alpha || av_frame_ref(out.alpha, alpha) < 0) {
      out.failed = 2;
      return;
    }
  }
  out.converted = ConvertRgba(out);
}

bool EffectViedoVectorTextures::ConvertRgba(Decoded& out) {
  const AVFrame* frame = out.frame;
  const AVFrame* alpha = m_hasAlpha ? out.alpha : nullptr;
  const int32_t w = frame->width, h = frame->height;
  if (w <= 0 || h <= 0) return false;
  // Full-range 4:2:0 is read as limited range, as the program reads it.
  if (frame->format != AV_PIX_FMT_YUV420P && frame->format != AV_PIX_FMT_YUVJ420P) return false;
  const int32_t code = ColorSpaceCode(frame->colorspace);
  if (code == 1) return false;
  if (alpha && (alpha->width != w || alpha->height != h || !alpha->data[0])) return false;
  const YuvMatrix& matrix = code == 601 ? kBt601 : code == 2020 ? kBt2020 : kBt709;
  // The chroma plane is magnified, so only GL_NEAREST reads it unfiltered
  // (a mipmap filter is no magnification filter and leaves it linear).
  const bool linear = m_videoFilter != GL_NEAREST;
  const int32_t nearWeight = linear ? 3 : 4, farWeight = linear ? 1 : 0;
  const int32_t cw = (w + 1) / 2, ch = (h + 1) / 2;
  out.rgba.resize((size_t)w * (size_t)h);
  m_rowChroma.resize((size_t)(6 * cw + 4));
  if (!alpha && m_opaqueRow.size() < (size_t)w) m_opaqueRow.assign((size_t)w, 255);
  for (int32_t r = 0; r < h; ++r) {
    // Chroma row r / 2 and its neighbour on r's side, the edge row repeated.
    const int32_t c = r / 2, c2 = r % 2 ? std::min(c + 1, ch - 1) : std::max(c - 1, 0);
    const uint8_t* u = frame->data[1];
    const uint8_t* v = frame->data[2];
    const int32_t us = frame->linesize[1], vs = frame->linesize[2];
    const uint8_t* a = alpha ? alpha->data[0] + (ptrdiff_t)r * alpha->linesize[0] : m_opaqueRow.data();
    // The texture's first row is the picture's top one, or its bottom one
    // for a flipped material (see kFragment).
    uint32_t* dst = out.rgba.data() + (size_t)(m_videoFlip ? h - 1 - r : r) * (size_t)w;
    ConvertRow(frame->data[0] + (ptrdiff_t)r * frame->linesize[0], u + (ptrdiff_t)c * us, u + (ptrdiff_t)c2 * us,
               v + (ptrdiff_t)c * vs, v + (ptrdiff_t)c2 * vs, a, w, nearWeight, farWeight, matrix, m_rowChroma.data(),
               dst);
  }
  return true;
}

void EffectViedoVectorTextures::AheadLoop() {
  std::unique_lock<std::mutex> lock(m_aheadMutex);
  for (;;) {
    m_aheadWake.wait(lock, [this] { return m_aheadStop || m_aheadBusy; });
    if (m_aheadStop) return;
    const int32_t index = m_aheadIndex;
    lock.unlock();
    DecodeFrames(index, m_ahead);
    lock.lock();
    m_aheadBusy = false;
    m_aheadWake.notify_all();
  }
}

void EffectViedoVectorTextures::DecodeAhead(int32_t index) {
  std::lock_guard<std::mutex> lock(m_aheadMutex);
  if (!m_aheadThread.joinable()) m_aheadThread = std::thread([this] { AheadLoop(); });
  m_aheadIndex = index;
  m_aheadBusy = true;
  m_aheadWake.notify_all();
}

bool EffectViedoVectorTextures::TakeAhead(int32_t index, Decoded& out) {
  std::unique_lock<std::mutex> lock(m_aheadMutex);
  if (m_aheadIndex < 0) return false;
  m_aheadWake.wait(lock, [this] { return !m_aheadBusy; });
  const bool mine = m_aheadIndex == index;
  m_aheadIndex = -1;
  if (mine) std::swap(out, m_ahead);
  return mine;
}

void EffectViedoVectorTextures::StopAhead() {
  {
    std::lock_guard<std::mutex> lock(m_aheadMutex);
    m_aheadStop = true;
  }
  m_aheadWake.notify_all();
  if (m_aheadThread.joinable()) m_aheadThread.join();
}

int32_t EffectViedoVectorTextures::DecodeFrame(int32_t index, Slot& slot) {
  if (index < 0 || index >= GetCount()) {
    QLOG_INFO("[warn info] index out of range:%d", index);
    return -1;
  }
  // The frame decoded ahead when it is this one; else the worker's frames
  // are dropped (the clips stay where it left them, which decoding on or a
  // seek from there handles as from any earlier request).
  if (!TakeAhead(index, m_current)) DecodeFrames(index, m_current);
  // The next frame is decoded while this one is converted and drawn, unless
  // it is known to fail or is still in the ring.
  const int32_t next = index + 1;
  if (next < GetCount() && m_state[(size_t)next] != kFailed &&
      std::none_of(m_ring.begin(), m_ring.end(), [next](const Slot& s) { return s.index == next; }))
    DecodeAhead(next);
  const int32_t failed = m_current.failed;
  if (failed == 1) {
    QLOG_INFO("[error infor] decode0 null frame,index:%d", index);
    return -1;
  }
  if (failed == 2) {
    QLOG_INFO("[error infor] decode1 null frame,index:%d", index);
    return -1;
  }
  const int32_t r = m_current.converted ? UploadFrame(m_current, slot)
                                        : ConvertFrame(m_current.frame, m_hasAlpha ? m_current.alpha : nullptr, slot);
  av_frame_unref(m_current.frame);
  av_frame_unref(m_current.alpha);
  if (r != 0) {
    QLOG_INFO("generate texture error in index:%d", index);
    return -1;
  }
  return 0;
}

void EffectViedoVectorTextures::AllocPlane(const uint8_t* pixels, int32_t width, int32_t height, int32_t rowLength,
                                           int32_t channels, GLuint texture, GLint filter) {
  glBindTexture(GL_TEXTURE_2D, texture);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, rowLength);
  if (channels == 1)
    glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, width, height, 0, GL_RED, GL_UNSIGNED_BYTE, pixels);
  else if (channels == 2)
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RG8, width, height, 0, GL_RG, GL_UNSIGNED_BYTE, pixels);
  else
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  glBindTexture(GL_TEXTURE_2D, 0);
}

void EffectViedoVectorTextures::UpdatePlane(const uint8_t* pixels, int32_t width, int32_t height, int32_t rowLength,
                                            int32_t channels, GLuint texture, GLint filter) {
  glBindTexture(GL_TEXTURE_2D, texture);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, rowLength);
  const GLenum format = channels == 1 ? GL_RED : channels == 2 ? GL_RG : GL_RGBA;
  glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, format, GL_UNSIGNED_BYTE, pixels);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  glBindTexture(GL_TEXTURE_2D, 0);
}

void EffectViedoVectorTextures::SetQuad() {
  static const std::vector<float> quad = {-1, -1, 0, 0, 1, 1, -1, 0, 1, 1, -1, 1, 0, 0, 0, 1, 1, 0, 1, 0};
  EffectTools::SetVertexAttribs(m_program.get(), {"aVertexPos", "aTexturePos"}, quad, {3, 2}, &m_vbo, &m_vao);
}

int32_t EffectViedoVectorTextures::UploadFrame(const Decoded& in, Slot& slot) {
  const int32_t w = in.frame->width, h = in.frame->height;
  GLint bound = 0, rowLength = 0;
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
  glGetIntegerv(GL_UNPACK_ROW_LENGTH, &rowLength);
  // A ring texture that already has storage of the frame's size keeps it.
  if (slot.width != w || slot.height != h) {
    AllocPlane(reinterpret_cast<const uint8_t*>(in.rgba.data()), w, h, w, 4, slot.texture, m_videoFilter);
    slot.width = w;
    slot.height = h;
  } else {
    UpdatePlane(reinterpret_cast<const uint8_t*>(in.rgba.data()), w, h, w, 4, slot.texture, m_videoFilter);
  }
  glBindTexture(GL_TEXTURE_2D, (GLuint)bound);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, rowLength);
  ++m_converts;
  return 0;
}

int32_t EffectViedoVectorTextures::ConvertFrame(const AVFrame* frame, const AVFrame* alpha, Slot& slot) {
  if (!frame || (m_hasAlpha && !alpha)) return -1;
  if (frame->width <= 0 || frame->height <= 0) return -1;
  const int32_t code = ColorSpaceCode(frame->colorspace);
  const bool withAlpha = m_hasAlpha && alpha;
  // Alpha of the frame's own size is read texel by texel, other sizes
  // filtered.
  const bool alphaTexels = withAlpha && alpha->width == frame->width && alpha->height == frame->height;
  m_program = Program(code, m_videoFlip, withAlpha);
  if (!m_program) return -1;
  GLStateKeeper keep;
  glBindFramebuffer(GL_FRAMEBUFFER, m_fbo);
  // A ring texture that already has storage of the frame's size keeps it:
  // new storage costs an allocation that the driver fills with zeros.
  const GLuint texture = slot.texture;
  if (slot.width != frame->width || slot.height != frame->height) {
    AllocPlane(nullptr, frame->width, frame->height, frame->linesize[0], 4, texture, m_videoFilter);
    slot.width = frame->width;
    slot.height = frame->height;
  }
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
  glDisable(GL_BLEND);
  // The conversion below draws every pixel with blending off; a picture of
  // another layout is not drawn and shows as transparent black.
  const bool drawn = frame->format == AV_PIX_FMT_YUV420P || frame->format == AV_PIX_FMT_YUVJ420P;
  if (!drawn) {
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
  }
  // The picture fills its own texture, whatever size the clip started with.
  glViewport(0, 0, frame->width, frame->height);
  m_program->Use();
  SetQuad();
  if (frame->width != m_width || frame->height != m_height) {
    if (m_planes[0]) glDeleteTextures(4, m_planes);
    for (GLuint& p : m_planes) p = 0;
    m_width = frame->width;
    m_height = frame->height;
  }
  if (m_planes[0] == 0) {
    glGenTextures(4, m_planes);
    m_planesAllocated = false;
    m_alphaWidth = m_alphaHeight = 0;
  }
  if (drawn) {
    const int32_t w = frame->width, h = frame->height;
    // The alpha plane gets new storage whenever the alpha clip's size is new.
    const bool alphaSized = !withAlpha || (alpha->width == m_alphaWidth && alpha->height == m_alphaHeight);
    // U and V side by side in one two-channel plane; its rows keep the
    // default 4-byte unpack alignment.
    const int32_t cw = w / 2, ch = h / 2;
    const int32_t uvStride = (cw * 2 + 3) & ~3;
    m_uv.resize((size_t)uvStride * (size_t)ch);
    if (cw > 0 && ch > 0)
      libyuv::MergeUVPlane(frame->data[1], frame->linesize[1], frame->data[2], frame->linesize[2], m_uv.data(),
                           uvStride, cw, ch);
    // Planes read texel by texel are nearest-filtered (see kFragment).
    const GLint alphaFilter = alphaTexels ? GL_NEAREST : m_videoFilter;
    if (!m_planesAllocated) {
      m_planesAllocated = true;
      AllocPlane(frame->data[0], w, h, frame->linesize[0], 1, m_planes[0], GL_NEAREST);
      AllocPlane(m_uv.data(), cw, ch, uvStride / 2, 2, m_planes[1], m_videoFilter);
    } else {
      UpdatePlane(frame->data[0], w, h, frame->linesize[0], 1, m_planes[0], GL_NEAREST);
      UpdatePlane(m_uv.data(), cw, ch, uvStride / 2, 2, m_planes[1], m_videoFilter);
    }
    if (withAlpha) {
      if (!alphaSized || m_alphaWidth == 0) {
        AllocPlane(alpha->data[0], alpha->width, alpha->height, alpha->linesize[0], 1, m_planes[3], alphaFilter);
        m_alphaWidth = alpha->width;
        m_alphaHeight = alpha->height;
      } else {
        UpdatePlane(alpha->data[0], alpha->width, alpha->height, alpha->linesize[0], 1, m_planes[3], alphaFilter);
      }
    }
    const char* samplers[2] = {"sampleY", "sampleUV"};
    for (int i = 0; i < 2; ++i) {
      glActiveTexture(GL_TEXTURE0 + i);
      glBindTexture(GL_TEXTURE_2D, m_planes[i]);
      // The RGB matrix reads no chroma: its program has no such sampler.
      if (i == 0 || code != 1) m_program->SetIntCached(samplers[i], i);
    }
    if (withAlpha) {
      glActiveTexture(GL_TEXTURE3);
      glBindTexture(GL_TEXTURE_2D, m_planes[3]);
      m_program->SetIntCached("sampleA", 3);
    }
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  }
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
  ++m_converts;
  return 0;
}

std::shared_ptr<EffectTextureSource> CreateVideoTextures(const std::vector<std::string>& clips, const std::string& name,
                                                         bool flip, int32_t filter) {
  return std::make_shared<EffectViedoVectorTextures>(clips, name, flip, filter);
}

}  // namespace qor_effect
