/*
 * Shared video encoder plumbing. A rate table is computed from quality and picture size. A base
 * encoder feeds FFmpeg frames, converting them into a staging frame when format or size differ,
 * rewrites packet durations and decode times in milliseconds, and hands the packets to a sink.
 * During export it can run a worker thread, started and awaited through the m_bStarted flag; the
 * frame queue and free pool are touched here only under m_lock.
 */
#include "media/BaseVideoEnc.h"

#include "core/BaseInst.h"
#include "core/OsLayer.h"
#include "media/FFMpegResizeCC.h"
#include "core/Result.h"

#include <algorithm>
#include <climits>
#include <cmath>

extern "C" {
#include <libavutil/buffer.h>
#include <libavutil/pixfmt.h>
}

// Fills the encoder settings from a quality index, a frame time and a picture size. Example, a
// software encoder at 1920x1080 and quality 100 outside export: a base peak of 691200 and a floor
// of 259200, scaled to max 2764800, min 518400 and average 1425600.
void VideoEncComputeRates(int32_t kind, int32_t quality, int32_t frameTimeUs, int32_t width, int32_t height,
                          bool exporting, bool hevc, qorVideoEncRates* out) {
  // Quality index: up to 100 as given; above, a gentler slope with a floor.
  int64_t v = quality;
  if (quality > 100) {
    v = (int64_t)quality - 100;
    // Example: 101 to 110 become 10 through the floor, 150 gives 50, and 250 gives 125.
    if (v > 100) v = ((int64_t)quality - 200) / 2 + 100;
    v = std::max<int64_t>(v, 10);
  }
  // Hardware encoders get more bits at frame rates above 30.
  if (kind != kVideoEncSoft && frameTimeUs < 33333) {
    // At 60 fps (16667 us) the factor is about 1.5, so 100 becomes 149 after truncation.
    double boosted = (double)v * (1 + (33333 - frameTimeUs) / 33333.0);
    v = boosted >= (double)INT_MAX ? INT_MAX : (int64_t)boosted;
  }
  // Picture factor against 1920 x 1080.
  double c = (double)powf((float)((double)((int64_t)width * height) / 2073600.0), 0.7f);

  // The picture factor c is 1 at 1920x1080 and scales with the pixel count to the power 0.7.
  double kp, kf;
  switch (kind) {
    case kVideoEncCuda:
      kp = 2073600.0 * 10;
      kf = 2073600.0 * 3;
      break;
    case kVideoEncQsv:
    case kVideoEncAmf:
      kp = 2073600.0 * 8;
      kf = 2073600.0 * 3;
      break;
    default:
      kp = 2073600 / 3;
      kf = 2073600 / 8;
      break;
  }
  // 64-bit products: a 4K picture at quality 10000 passes 32 bits.
  double p = (double)((int64_t)(kp * c) / 100 * v);
  // Dividing by 100 before multiplying by v truncates: a product of 259200 gives 2592 per quality
  // point.
  double f = (double)((int64_t)(kf * c) / 100 * v);
  double m = (p + f) / 2.0;

  if (exporting) {
    out->maxBFrames = 2;
    out->keyIntMin = 150;
    out->gopSize = 150;
  } else {
    out->maxBFrames = 0;
    out->keyIntMin = 30;
    out->gopSize = 30;
    // Preview keeps short GOPs without B frames and raises the peak fourfold, the floor twofold
    // and the average threefold.
    p *= 4;
    f *= 2;
    m *= 3;
  }
  double maxRate = p, minRate = f, bitRate = m, buffer = p;
  // HEVC on kVideoEncCuda or kVideoEncQsv uses two thirds of each rate, with the buffer equal to
  // the peak; kVideoEncCuda also drops B frames.
  if (hevc && (kind == kVideoEncCuda || kind == kVideoEncQsv)) {
    if (kind == kVideoEncCuda) out->maxBFrames = 0;
    maxRate = p * 2 / 3;
    minRate = f * 2 / 3;
    bitRate = m * 2 / 3;
    buffer = maxRate;
  }
  // For kVideoEncAmf the floor is set to the peak and the buffer to half of it; with HEVC the peak
  // and the average become sixteen times larger.
  if (kind == kVideoEncAmf) {
    minRate = p;
    buffer = p / 2;
    if (hevc) {
      maxRate = p * 16;
      bitRate = m * 16;
    }
  }
  auto clampRate = [](double r) -> int64_t { return r >= (double)INT_MAX ? INT_MAX : (r <= 0 ? 0 : (int64_t)r); };
  out->maxRate = clampRate(maxRate);
  out->minRate = clampRate(minRate);
  out->bitRate = clampRate(bitRate);
  out->bufferSize = clampRate(buffer);
  out->quality = (int32_t)std::min<int64_t>(v, INT_MAX);
}

// The frame time field is milliseconds taken from the instance's microseconds, or 40 without an
// instance; one reusable packet is allocated here.
CBaseVideoEnc::CBaseVideoEnc(CBaseInst* inst, CPacketReciver* sink)
    : CBaseObject(inst),
      m_pCodecCtx(nullptr),
      m_pSink(sink),
      m_llNextPts(0),
      m_nCodecId(0),
      m_nWidth(0),
      m_nHeight(0),
      m_nFrameTime(inst ? inst->frameTime / 1000 : 40),
      m_llPacketCount(0),
      m_nSendRetries(0),
      m_bDraining(false),
      m_pResize(nullptr),
      m_pStageFrame(nullptr),
      m_pPacket(av_packet_alloc()),
      m_pWorker(nullptr),
      m_bStarted(false) {
  SetName("CBaseVideoEnc");
}

// Base versions are called by name. The thread stops first, then the codec and staging objects are
// released, then every frame of both lists is freed, and the packet goes last.
CBaseVideoEnc::~CBaseVideoEnc() {
  CBaseVideoEnc::StopThread();
  CBaseVideoEnc::Close();
  CBaseVideoEnc::ClearQueues(true);
  av_packet_free(&m_pPacket);
}

bool CBaseVideoEnc::IsExporting() const { return m_pBaseInst && m_pBaseInst->engineState == CBaseInst::kStateExport; }

int32_t CBaseVideoEnc::EngineFrameTimeUs() const { return m_pBaseInst ? m_pBaseInst->frameTime : m_nFrameTime * 1000; }

int32_t CBaseVideoEnc::Open(int32_t codecId, int32_t width, int32_t height) {
  m_nCodecId = codecId;
  m_nWidth = width;
  m_nHeight = height;
  m_bDraining = false;
  // Starting at -4 makes the first received packet count -3, so with a 40000 us frame time its
  // decode time is -120 ms.
  m_llPacketCount = -4;
  return 0;
}

// avcodec_free_context and av_frame_free null their pointers, so a second Close changes nothing.
int32_t CBaseVideoEnc::Close() {
  if (m_pCodecCtx) avcodec_free_context(&m_pCodecCtx);
  delete m_pResize;
  m_pResize = nullptr;
  av_frame_free(&m_pStageFrame);
  return 0;
}

void CBaseVideoEnc::DeliverPending() {
  AVPacket* pkt = nullptr;
  // Each packet is the encoder's own m_pPacket and is unreferenced by the next receive, so a sink
  // keeps it only by referencing or copying it within OnPacket.
  while (ReceivePacket(&pkt) == 0 && pkt) {
    if (m_pSink) m_pSink->OnPacket(pkt);
  }
}

int32_t CBaseVideoEnc::SendFrame(AVFrame* frame) {
  int32_t r = EncodeFrame(frame);
  if (r == 0) {
    AVPacket* pkt = nullptr;
    if (ReceivePacket(&pkt) == 0 && pkt && m_pSink) m_pSink->OnPacket(pkt);
  }
  // Once a null frame has switched to draining, every packet still inside the encoder is passed
  // on.
  if (m_bDraining && m_pSink) DeliverPending();
  if (r < 0) QLOG_WARN("avcodec_send_frame return %d", r);
  return r;
}

int32_t CBaseVideoEnc::EncodeImage(AVFrame*, int32_t, AVPacket** packet) {
  if (packet) *packet = nullptr;
  return qor::kErrFailed;
}

int32_t CBaseVideoEnc::EncodeTexture(qorRenderFrame*) { return qor::kErrFailed; }

int32_t CBaseVideoEnc::EncodeFrame(AVFrame* frame) {
  if (!m_pCodecCtx) return qor::kErrState;
  // A null frame sets the draining flag, which Open clears, and sends end-of-stream to FFmpeg.
  if (!frame) {
    m_bDraining = true;
    return avcodec_send_frame(m_pCodecCtx, nullptr);
  }
  // The caller's frame is tagged BT.709 limited range even when it is converted rather than sent.
  frame->colorspace = AVCOL_SPC_BT709;
  frame->color_primaries = AVCOL_PRI_BT709;
  frame->color_trc = AVCOL_TRC_BT709;
  frame->color_range = AVCOL_RANGE_MPEG;
  if (!m_pStageFrame) return qor::kErrState;
  // A staging frame in another format than the encoder's input (the
  // read-back target of an exporting software encoder) cannot feed it.
  if (m_pStageFrame->format != m_pCodecCtx->pix_fmt) return qor::kErrState;
  if (frame->format == m_pStageFrame->format && frame->width == m_pStageFrame->width &&
      frame->height == m_pStageFrame->height)
    return avcodec_send_frame(m_pCodecCtx, frame);
  // The converter is made on the first mismatch and kept until Close; the staging frame takes the
  // source frame's pts.
  if (!m_pResize) m_pResize = new CFFMpegResizeCC(m_pBaseInst);
  m_pResize->Convert(frame, m_pStageFrame);
  m_pStageFrame->pts = frame->pts;
  return avcodec_send_frame(m_pCodecCtx, m_pStageFrame);
}

int32_t CBaseVideoEnc::ReceivePacket(AVPacket** packet) {
  if (!packet) return qor::kErrArg;
  *packet = nullptr;
  if (!m_pCodecCtx || !m_pPacket) return qor::kErrState;
  av_packet_unref(m_pPacket);
  int r = avcodec_receive_packet(m_pCodecCtx, m_pPacket);
  if (r != 0) return r;
  m_llPacketCount++;
  // Packet times are milliseconds; without a duration the container would
  // give the last picture none and the movie would end one frame early.
  if (m_pPacket->duration <= 0) m_pPacket->duration = EngineFrameTimeUs() / 1000;
  // Export format 10 gets decode times equal to presentation times. Otherwise the decode time
  // follows the packet count and is held strictly below pts: count 5, 40000 us frames and pts 160
  // give 159.
  if (m_pBaseInst && m_pBaseInst->exportFormat == 10) {
    m_pPacket->dts = m_pPacket->pts;
  } else {
    int64_t dts = m_llPacketCount * (int64_t)EngineFrameTimeUs() / 1000;
    if (dts >= m_pPacket->pts) dts = m_pPacket->pts - 1;
    m_pPacket->dts = dts;
  }
  *packet = m_pPacket;
  return 0;
}

void CBaseVideoEnc::Flush() {
  if (m_pCodecCtx) avcodec_flush_buffers(m_pCodecCtx);
}

int32_t CBaseVideoEnc::WaitDrained() {
  int32_t start = TimeGetTick();
  int32_t waited = 0;
  // Polls every 5 ms for up to 10 s; the 31-bit mask keeps a tick wrap from making the wait
  // negative. The result is 0 once the flag is clear, otherwise the milliseconds waited, at least
  // 1.
  while (m_bDraining) {
    TimeSleepUs(5000);
    waited = (TimeGetTick() - start) & 0x7FFFFFFF;
    if (waited > 10000) break;
  }
  return m_bDraining ? (waited > 0 ? waited : 1) : 0;
}

void CBaseVideoEnc::SetFrameTime(int32_t ms) { m_nFrameTime = ms; }

int32_t CBaseVideoEnc::StartThread() {
  // Outside export, ThreadBegin is called on the calling thread and no worker is made.
  if (!IsExporting()) {
    ThreadBegin();
    return 0;
  }
  if (!m_pWorker) {
    m_pWorker = new CThreadWork(m_pBaseInst);
    m_pWorker->SetThreadName(GetName());
    m_pWorker->SetBeginEndCallbacks(ThreadFuncBeginProc, ThreadFuncEndProc);
    m_pWorker->SetLoopCallback(static_cast<CThreadFunc*>(this), ThreadFuncLoopProc);
  }
  // A worker still running from an earlier Open ends first, so that the
  // begin step runs again on a new thread instead of being waited for.
  if (m_pWorker->HasThread()) m_pWorker->Stop();
  m_bStarted = false;
  m_pWorker->Start();
  // The begin step sets the flag on success and on failure. A worker whose
  // thread could not be created never would: give up on it at once.
  while (!m_bStarted) {
    if (!m_pWorker->HasThread()) {
      QLOG_WARN("The encoder thread %s could not be created", GetName());
      m_pWorker->Stop();
      delete m_pWorker;
      m_pWorker = nullptr;
      return qor::kErrBuffer;
    }
    TimeSleepUs(1000);
  }
  return 0;
}

int32_t CBaseVideoEnc::StopThread() {
  if (m_pWorker) {
    // A worker is stopped whatever the engine state is now, so that its end
    // step never runs after the encoder is gone.
    m_pWorker->Stop();
    delete m_pWorker;
    m_pWorker = nullptr;
  } else if (!IsExporting()) {
    ThreadEnd();
  }
  return 0;
}

int32_t CBaseVideoEnc::ClearQueues(bool freeFrames) {
  CAutoLock lock(&m_lock);
  while (AVFrame* f = m_frameQueue.RemoveHead()) m_freePool.AddTail(f);
  if (freeFrames) {
    while (AVFrame* f = m_freePool.RemoveHead()) {
      if (f->hw_frames_ctx) av_buffer_unref(&f->hw_frames_ctx);
      av_frame_free(&f);
    }
  }
  return 0;
}

int32_t CBaseVideoEnc::GetQueuedCount() {
  CAutoLock lock(&m_lock);
  return m_frameQueue.GetCount();
}

int32_t CBaseVideoEnc::GetFreeCount() {
  CAutoLock lock(&m_lock);
  return m_freePool.GetCount();
}

// The base loop body only idles for 2 ms on each pass.
int32_t CBaseVideoEnc::OnThreadLoop() {
  TimeSleepUs(2000);
  return 0;
}
