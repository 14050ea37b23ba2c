#include "effect/EffectViedoVectorTextures.h"

#include <libyuv.h>

#include <algorithm>
#include <cmath>

#include "core/BaseLog.h"
#include "core/BaseOpengl.h"
#include "core/ThreadWork.h"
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

void EffectViedoVectorTextures::DecodeFrames(int32_t index, bool onCpu, bool ahead, Decoded& out) {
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
  out.converted = onCpu && ConvertRgba(out, !ahead);
}

bool EffectViedoVectorTextures::ConvertRgba(Decoded& out, bool split) {
  const AVFrame* frame = out.frame;
  const AVFrame* alpha = m_hasAlpha ? out.alpha : nullptr;
  const int32_t w = frame->width, h = frame->height;
  if (w <= 0 || h <= 0) return false;
  // Mipmap filters leave the program's planes without the levels they ask
  // for, which the program reads as black; those materials keep it.
  if (m_videoFilter != GL_LINEAR && m_videoFilter != GL_NEAREST) return false;
  // Another layout is not drawn: the program's texture is transparent black.
  if (frame->format != AV_PIX_FMT_YUV420P && frame->format != AV_PIX_FMT_YUVJ420P) {
    out.rgba.assign((size_t)w * (size_t)h, 0);
    return true;
  }
  // The program's chroma texture is the planes' first w / 2 x h / 2 samples
  // (full range is read as limited, as the program reads it).
  const int32_t cw = w / 2, ch = h / 2;
  if (cw <= 0 || ch <= 0) return false;
  if (alpha && (!alpha->data[0] || alpha->width <= 0 || alpha->height <= 0)) return false;
  const bool linear = m_videoFilter == GL_LINEAR;
  YuvFrameRows f;
  f.y = frame->data[0];
  f.u = frame->data[1];
  f.v = frame->data[2];
  f.yStride = frame->linesize[0];
  f.uStride = frame->linesize[1];
  f.vStride = frame->linesize[2];
  f.width = w;
  f.height = h;
  f.matrix = ColorSpaceCode(frame->colorspace);
  BuildYuvAxis(w, cw, linear, m_chromaX);
  BuildYuvAxis(h, ch, linear, m_chromaY);
  f.chromaX = &m_chromaX;
  f.chromaY = &m_chromaY;
  if (alpha) {
    f.a = alpha->data[0];
    f.aStride = alpha->linesize[0];
    // Alpha of another size is read through the material's filter.
    if (alpha->width != w || alpha->height != h) {
      BuildYuvAxis(w, alpha->width, linear, m_alphaX);
      BuildYuvAxis(h, alpha->height, linear, m_alphaY);
      f.alphaX = &m_alphaX;
      f.alphaY = &m_alphaY;
    }
  }
  // The texture's first row is the picture's top one, or its bottom one
  // for a flipped material (see kFragment).
  f.flip = m_videoFlip;
  out.rgba.resize((size_t)w * (size_t)h);
  f.out = out.rgba.data();
  // On the GL thread the rows are split over a few threads, each with its
  // own row buffers. The worker converts alone: it decodes the next frame
  // while the GL thread draws, and threads of its own would only add their
  // start to the processor time (and, on a busy machine, wait for a core).
  const int32_t parts = split ? std::max(1, std::min(SplitWorkThreads(), h / 16)) : 1;
  if (m_rowScratch.size() < (size_t)parts) m_rowScratch.resize((size_t)parts);
  RunSplitWork(parts, [&](int32_t part) {
    ConvertYuvRows(f, h * part / parts, h * (part + 1) / parts, m_rowScratch[(size_t)part]);
  });
  return true;
}

void EffectViedoVectorTextures::AheadLoop() {
  std::unique_lock<std::mutex> lock(m_aheadMutex);
  for (;;) {
    m_aheadWake.wait(lock, [this] { return m_aheadStop || m_aheadBusy; });
    if (m_aheadStop) return;
    const int32_t index = m_aheadIndex;
    const bool onCpu = m_aheadOnCpu;
    lock.unlock();
    DecodeFrames(index, onCpu, true, m_ahead);
    lock.lock();
    m_aheadBusy = false;
    m_aheadWake.notify_all();
  }
}

void EffectViedoVectorTextures::DecodeAhead(int32_t index, bool onCpu) {
  std::lock_guard<std::mutex> lock(m_aheadMutex);
  if (!m_aheadThread.joinable()) m_aheadThread = std::thread([this] { AheadLoop(); });
  m_aheadIndex = index;
  m_aheadOnCpu = onCpu;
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
  // On a software renderer the picture is converted in plain code where
  // the frame is decoded (the worker, for the frame decoded ahead), so the
  // GL thread only uploads it: drawn through the program, the rasterizer's
  // shader code on the GL thread would set the pace. Asked on the GL thread,
  // where the context is current.
  const bool onCpu = GLIsSoftwareRenderer();
  // The frame decoded ahead when it is this one; else the worker's frames
  // are dropped (the clips stay where it left them, which decoding on or a
  // seek from there handles as from any earlier request). A frame the
  // worker took the other way than this request's is put right here.
  if (!TakeAhead(index, m_current)) {
    DecodeFrames(index, onCpu, false, m_current);
  } else if (!onCpu) {
    m_current.converted = false;
  } else if (!m_current.converted && !m_current.failed) {
    m_current.converted = ConvertRgba(m_current, true);
  }
  // The next frame is decoded while this one is converted and drawn, unless
  // it is known to fail or is still in the ring.
  const int32_t next = index + 1;
  if (next < GetCount() && m_state[(size_t)next] != kFailed &&
      std::none_of(m_ring.begin(), m_ring.end(), [next](const Slot& s) { return s.index == next; }))
    DecodeAhead(next, onCpu);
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
  // Tightly packed rows from client memory; the caller's unpack state,
  // buffer bindings and bound texture come back.
  CGLPixelStoreKeeper keep;
  // A ring texture that already has storage of the frame's size keeps it.
  if (slot.width != w || slot.height != h) {
    AllocPlane(reinterpret_cast<const uint8_t*>(in.rgba.data()), w, h, w, 4, slot.texture, m_videoFilter);
    slot.width = w;
    slot.height = h;
  } else {
    UpdatePlane(reinterpret_cast<const uint8_t*>(in.rgba.data()), w, h, w, 4, slot.texture, m_videoFilter);
  }
  ++m_converts;
  ++m_uploads;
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
