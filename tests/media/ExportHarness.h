// A stand-in for the export engine, shared by the encoder tests and the export
// benchmark: opens the muxer, picks the video encoder (hardware by vendor
// order, then software), opens the audio encoder, feeds pictures rendered
// into GL textures, and as the packet sink writes video packets followed by
// the AAC of a sine that catches up with them. The end of the stream writes
// the rest of the sound and closes the file.
#pragma once
#include <GL/glew.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "MediaTestUtil.h"
#include "core/BaseInst.h"
#include "core/QorRecords.h"
#include "media/FFMpegAudioEnc.h"
#include "media/FFMpegMuxer.h"
#include "media/FFMpegVideoEncHwd.h"
#include "media/FFMpegVideoEncSoft.h"
#include "core/Result.h"

namespace media_test {

// Draws picture `index` of the movie into a texture of the movie's size and
// returns that texture. It may leave any framebuffer bound.
using PictureSource = std::function<GLuint(int32_t index)>;

struct ExportOptions {
  // Try the hardware encoders in the instance's vendor order before the
  // software one (when the instance asks for hardware encoding).
  bool hardwareFirst = true;
  // After WaitDrained, wait until the end of the stream has closed the file
  // (a long drain outlasts WaitDrained's bound); RenderAll then returns the
  // muxer's close result.
  bool waitForClose = false;
};

class ExportHarness : public CPacketReciver {
 public:
  ExportHarness(CBaseInst* inst, std::string path, ExportOptions options = ExportOptions())
      : m_inst(inst), m_path(std::move(path)), m_options(options) {}
  ~ExportHarness() override { Stop(); }

  int32_t Start() {
    m_inst->engineState = CBaseInst::kStateExport;
    m_muxer = new CFFMpegMuxer(m_inst);
    int32_t r = m_muxer->Open(m_path.c_str());
    if (r != 0) return r;
    int32_t fmt = m_inst->exportFormat;
    if (fmt != 101) {
      int32_t codec = fmt == 0 ? 27 : (fmt == 1 ? 173 : 97);
      if (m_options.hardwareFirst && m_inst->movieEnc > 0 && m_inst->hwVideoEnc && fmt != 10) OpenHardware(codec);
      if (!m_video) {
        m_video = new CFFMpegVideoEncSoft(m_inst, this);
        r = m_video->Open(codec, m_inst->movieWidth, m_inst->movieHeight);
        m_tried.push_back(std::string(m_video->GetName()) + ":" + std::to_string(r));
        if (r != 0) return r;
      }
    }
    if (fmt != 10) {
      m_audio = new CFFMpegAudioEnc(m_inst);
      r = m_audio->Open(m_inst->sampleRate, m_inst->channels <= 1 ? 2 : m_inst->channels, fmt == 101 ? 86017 : 86018);
      if (r != 0) return r;
    }
    AVCodecContext* vctx = m_video ? m_video->GetCodecContext() : nullptr;
    if (vctx) {
      vctx->colorspace = AVCOL_SPC_BT709;
      vctx->color_primaries = AVCOL_PRI_BT709;
      vctx->color_trc = AVCOL_TRC_BT709;
      vctx->color_range = AVCOL_RANGE_MPEG;
      vctx->time_base.den = 1000000 / m_inst->frameTime;
    }
    return m_muxer->AddStreams(vctx, m_audio ? m_audio->GetCodecContext() : nullptr);
  }

  // Hands pictures 0 .. count-1 of `picture` to the encoder, waiting while
  // its read-back pool is full, then ends the stream and waits for it. The
  // GL thread's time goes to m_renderSec (drawing, read-back, conversion)
  // and m_waitSec (refused calls and sleeps); m_drainSec runs from the last
  // picture to the end of the wait.
  int32_t RenderAll(int32_t count, const PictureSource& picture) {
    m_endMs = (int64_t)count * m_inst->frameTime / 1000;
    GLuint readFbo = 0;
    glGenFramebuffers(1, &readFbo);
    int32_t result = 0;
    for (int32_t i = 0; i < count && result == 0; i++) {
      double t0 = NowSec();
      qorRenderFrame frame;
      frame.inTexture = picture(i);
      frame.width = m_inst->movieWidth;
      frame.height = m_inst->movieHeight;
      frame.time = (int64_t)i * m_inst->frameTime / 1000;
      glBindFramebuffer(GL_FRAMEBUFFER, readFbo);
      // A full pool is refused before any read-back.
      double waited = 0;
      while ((result = m_video->EncodeTexture(&frame)) == qor::kAgain) {
        double w0 = NowSec();
        usleep(1000);
        waited += NowSec() - w0;
      }
      m_waitSec += waited;
      m_renderSec += NowSec() - t0 - waited;
    }
    if (result == 0) {
      double d0 = NowSec();
      m_video->EncodeTexture(nullptr);
      m_video->WaitDrained();
      if (m_options.waitForClose) {
        while (!m_closed.load()) usleep(1000);
        result = m_closeResult.load();
      }
      m_drainSec = NowSec() - d0;
    }
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &readFbo);
    return result;
  }

  // Audio-only export: the export step encodes and writes the sound itself.
  void WriteAudioOnly(int64_t endMs) {
    m_endMs = endMs;
    EncodeAudioUpTo(endMs, true);
    m_closeResult = m_muxer->Close();
    m_closed = true;
  }

  void Stop() {
    delete m_video;
    m_video = nullptr;
    delete m_audio;
    m_audio = nullptr;
    if (m_muxer) {
      int32_t r = m_muxer->Close();
      if (m_closeResult == 1) m_closeResult = r;
    }
    delete m_muxer;
    m_muxer = nullptr;
    m_inst->engineState = CBaseInst::kStateEditing;
  }

  int32_t OnPacket(AVPacket* packet) override {
    if (!packet) {
      m_endCalls++;
      EncodeAudioUpTo(m_endMs, true);
      m_closeResult = m_muxer->Close();
      m_closed = true;
      return 0;
    }
    m_packets++;
    m_dtsPts.emplace_back(packet->dts, packet->pts);
    int64_t videoMs = packet->pts;
    if (m_muxer->WriteVideo(packet) != 0) m_writeErrors++;
    if (m_audio) EncodeAudioUpTo(videoMs, false);
    return 0;
  }

  std::vector<std::string> m_tried;  // "encoder name:Open result" in the order tried
  std::vector<std::pair<int64_t, int64_t>> m_dtsPts;
  std::atomic<int> m_packets{0};
  std::atomic<int> m_endCalls{0};
  std::atomic<int> m_writeErrors{0};
  std::atomic<int32_t> m_closeResult{1};  // 1: not closed yet
  int64_t m_samples = 0;
  CBaseVideoEnc* m_video = nullptr;
  double m_renderSec = 0;  // GL thread: picture, read-back and conversion
  double m_waitSec = 0;    // GL thread: waiting for a free read-back frame
  double m_drainSec = 0;   // after the last picture until the wait ends

 private:
  static double NowSec() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
  }

  void OpenHardware(int32_t codec) {
    std::vector<int32_t> order = {m_inst->gpuVendor};
    for (int32_t v : m_inst->gpuOrder) {
      if (v < 1 || v > 3) break;
      if (v != m_inst->gpuVendor) order.push_back(v);
    }
    for (int32_t v : order) {
      if (v < 1 || v > 3) break;
      CBaseVideoEnc* enc = MakeHardware(v);
      int32_t open = enc->Open(codec, m_inst->movieWidth, m_inst->movieHeight);
      m_tried.push_back(std::string(enc->GetName()) + ":" + std::to_string(open));
      if (open == 0) {
        m_video = enc;
        return;
      }
      delete enc;
    }
  }

  CBaseVideoEnc* MakeHardware(int32_t vendor) {
    if (vendor == 1) return new CFFMpegVideoEncCuda(m_inst, this);
    if (vendor == 2) return new CFFMpegVideoEncQsv(m_inst, this);
    return new CFFMpegVideoEncAmf(m_inst, this);
  }

  // Encodes sine blocks until the sound reaches `ms`; at the end of the
  // stream the last block is cut at `ms` and the encoder drained.
  void EncodeAudioUpTo(int64_t ms, bool end) {
    if (!m_audio) return;
    AVCodecContext* ctx = m_audio->GetCodecContext();
    const int rate = ctx->sample_rate;
    int block = ctx->frame_size > 0 ? ctx->frame_size : 1024;
    int64_t target = ms * rate / 1000;
    while (m_samples < target) {
      int n = block;
      if (end && target - m_samples < n) n = (int)(target - m_samples);
      AVFrame* f = SineFrame(n, rate, m_samples);
      m_samples += n;
      m_audio->SendFrame(f);
      av_frame_free(&f);
      DrainAudio();
      if (!end && n < block) break;
    }
    if (end) {
      m_audio->SendFrame(nullptr);
      DrainAudio();
    }
  }
  void DrainAudio() {
    AVPacket* pkt = nullptr;
    while (m_audio->ReceivePacket(&pkt) == 0 && pkt) {
      if (m_muxer->WriteAudio(pkt) != 0) m_writeErrors++;
    }
  }

  CBaseInst* m_inst;
  std::string m_path;
  ExportOptions m_options;
  CFFMpegMuxer* m_muxer = nullptr;
  CFFMpegAudioEnc* m_audio = nullptr;
  int64_t m_endMs = 0;
  std::atomic<bool> m_closed{false};
};

}  // namespace media_test
