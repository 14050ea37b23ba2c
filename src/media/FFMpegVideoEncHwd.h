// GPU read-back video encoders.
//
// During an export the engine renders each movie frame into a GL texture and
// hands it to EncodeTexture. The encoder converts the texture on the GPU into
// the two planes of an NV12 picture (BT.709, limited range), reads them back
// into a free frame of its pool and queues the frame; its worker sends queued
// frames to FFmpeg and hands the packets to the sink. The pool holds three
// frames, so at most three pictures are in flight.
//
// CFFMpegVideoEncGL is the shared part: the read-back program and target
// texture, the read-back passes and the FFmpeg encoder setup of every stream
// encoder (rates, GOP, options). CFFMpegVideoEncCuda, CFFMpegVideoEncQsv and
// CFFMpegVideoEncAmf feed FFmpeg's NVENC, QSV and AMF encoders by name; on a
// machine without that hardware their Open fails and the caller falls back.
#pragma once
#include <GL/glew.h>

#include <cstdint>
#include <vector>

#include "core/BaseOpengl.h"
#include "media/BaseVideoEnc.h"
#include "core/Result.h"

class CFFMpegVideoEncGL : public CBaseVideoEnc, public CBaseOpengl {
 public:
  CFFMpegVideoEncGL(CBaseInst* inst, CPacketReciver* sink, int32_t kind);
  ~CFFMpegVideoEncGL() override;

  using CBaseOpengl::CreateProgram;
  // Builds the read-back program and the target texture. 0, or qor::kErrFailed
  // when the program cannot be built (it is then discarded).
  virtual int32_t CreateProgram();
  // Prepares the FFmpeg encoder of this family (run by the begin step).
  // 0 or qor::kErrFailed.
  virtual int32_t OpenEncoder();

  int32_t GetKind() const { return m_nKind; }

 protected:
  // Log lines carry the encoder's object name.
  using CBaseObject::LogName;

  // Draws the texture of `frame` through the read-back program and reads
  // the luma plane and the interleaved chroma plane into `dst` (NV12 of the
  // encoder's size); the presentation time stays the caller's to set.
  void ReadBack(const qorRenderFrame* frame, AVFrame* dst);
  // On a software renderer the shader passes cost more than the whole
  // conversion on the processor: the texture is read back as RGBA and
  // converted here with the same BT.709 limited-range arithmetic, into an
  // NV12 or YUV420P `dst`. False when the texture is not of the encoder's
  // size (the shader passes scale it) or the renderer is a GPU.
  bool ReadBackOnCpu(const qorRenderFrame* frame, AVFrame* dst);
  // True when the current context draws on the processor (llvmpipe,
  // softpipe); asked once.
  bool IsSoftRenderer();
  // The GL half of ReadBackOnCpu: the texture's RGBA pixels into `rgba`
  // (width x height x 4 bytes). False as there.
  bool ReadRgbaOnCpu(const qorRenderFrame* frame, uint8_t* rgba);
  // The processor half: a whole RGBA picture into the planes of `dst`, in
  // bands of rows on a few threads.
  static void ConvertRgba(const uint8_t* rgba, int32_t w, int32_t h, AVFrame* dst);
  // RGBA rows [y0, y1) (pairs of rows) into the NV12 or YUV420P planes of
  // `dst`.
  static void ConvertRgbaRows(const uint8_t* rgba, int32_t w, int32_t y0, int32_t y1, AVFrame* dst);
  // The part of EncodeTexture before the read-back: program, draining and
  // argument checks. 0 when a picture may be read back.
  int32_t PrepareTexture(const qorRenderFrame* frame);
  // Fills the free pool with `count` new frames of the encoder's size.
  void AddPoolFrames(int32_t count, int32_t pixFmt);
  // Deletes the target texture and the read-back framebuffer.
  void DeleteTargetTexture();
  // Binds the encoder's own framebuffer (made on first use) with `texture`
  // attached, for a read-back that does not depend on, or change, the
  // framebuffer the caller has bound; answers that one, for
  // RestoreFramebuffer.
  GLint BindReadFramebuffer(GLuint texture);
  static void RestoreFramebuffer(GLint framebuffer);

  // Family-specific encoder names and log texts.
  const char* EncoderName(bool hevc) const;
  const char* LogTag() const;

  int32_t m_nKind;
  GLuint m_nTargetTex;
  GLuint m_nReadFbo = 0;
  // -1 not known yet, 0 a GPU, 1 a software renderer.
  int32_t m_nSoftRenderer = -1;
  std::vector<uint8_t> m_rgba;
};

// The hardware family: identical apart from their encoder setup, except
// where the NVIDIA encoder differs (pool cleared at the begin step, frames
// sent straight to FFmpeg, no idle sleep, the converter and staging frame
// kept until destruction).
class CFFMpegVideoEncHwd : public CFFMpegVideoEncGL {
 public:
  CFFMpegVideoEncHwd(CBaseInst* inst, CPacketReciver* sink, int32_t kind);
  ~CFFMpegVideoEncHwd() override;

  // Base Open, then the begin step (on the worker while exporting). 0;
  // qor::kErrFailed when no encoder opened; qor::kErrBuffer when no thread started.
  int32_t Open(int32_t codecId, int32_t width, int32_t height) override;
  // Stops the worker and deletes the target texture (the GL context must be
  // current on the calling thread).
  int32_t Close() override;
  // Queues the read-back of the frame's texture. 0 queued; qor::kAgain no
  // free frame yet; qor::kErrArg null record (which also ends the stream) or
  // no texture; qor::kErrFailed when the read-back program cannot be built.
  int32_t EncodeTexture(qorRenderFrame* frame) override;

  int32_t OnThreadBegin() override;
  int32_t OnThreadLoop() override;
  int32_t OnThreadEnd() override;
};

class CFFMpegVideoEncCuda : public CFFMpegVideoEncHwd {
 public:
  CFFMpegVideoEncCuda(CBaseInst* inst, CPacketReciver* sink);
  ~CFFMpegVideoEncCuda() override;
};

class CFFMpegVideoEncQsv : public CFFMpegVideoEncHwd {
 public:
  CFFMpegVideoEncQsv(CBaseInst* inst, CPacketReciver* sink);
  ~CFFMpegVideoEncQsv() override;
};

class CFFMpegVideoEncAmf : public CFFMpegVideoEncHwd {
 public:
  CFFMpegVideoEncAmf(CBaseInst* inst, CPacketReciver* sink);
  ~CFFMpegVideoEncAmf() override;
};
