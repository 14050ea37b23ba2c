#include "media/FFMpegVideoEncSoft.h"

#include "core/BaseInst.h"
#include "core/OsLayer.h"
#include "core/QorRecords.h"
#include "core/FrameDraw.h"
#include "media/FFMpegResizeCC.h"
#include "core/Result.h"

namespace {
const int32_t kPoolFrames = 3;
}

CFFMpegVideoEncSoft::CFFMpegVideoEncSoft(CBaseInst* inst, CPacketReciver* sink)
    : CFFMpegVideoEncGL(inst, sink, kVideoEncSoft),
      m_pGifFrames{nullptr, nullptr},
      m_nGifCount(0),
      m_pGifResize(nullptr) {
  SetName("CFFMpegVideoEncSoft");
}

CFFMpegVideoEncSoft::~CFFMpegVideoEncSoft() {
  CFFMpegVideoEncSoft::Close();
  // An encoder stopped inline keeps nothing of its GIF path past the end
  // step; one never started has nothing to free.
  av_frame_free(&m_pGifFrames[0]);
  av_frame_free(&m_pGifFrames[1]);
  delete m_pGifResize;
  m_pGifResize = nullptr;
}

int32_t CFFMpegVideoEncSoft::Open(int32_t codecId, int32_t width, int32_t height) {
  CBaseVideoEnc::Open(codecId, width, height);
  int32_t r = StartThread();
  if (r != 0) return r;
  return m_pCodecCtx ? 0 : qor::kErrFailed;
}

int32_t CFFMpegVideoEncSoft::Close() {
  DeleteTargetTexture();
  StopThread();
  m_rgbaOf.clear();
  return 0;
}

int32_t CFFMpegVideoEncSoft::OpenEncoder() {
  int32_t r = CFFMpegVideoEncGL::OpenEncoder();
  if (r != 0) return r;
  bool editing = m_pBaseInst && m_pBaseInst->engineState == CBaseInst::kStateEditing;
  if (m_nCodecId == AV_CODEC_ID_GIF && !editing) {
    for (AVFrame*& f : m_pGifFrames) {
      av_frame_free(&f);
      f = FrameCreate(m_nWidth, m_nHeight, m_pCodecCtx->pix_fmt, 32);
    }
    delete m_pGifResize;
    m_pGifResize = new CFFMpegResizeCC(m_pBaseInst);
  }
  return 0;
}

int32_t CFFMpegVideoEncSoft::EncodeTexture(qorRenderFrame* frame) {
  int32_t r = PrepareTexture(frame);
  if (r != 0) return r;
  if (!m_pStageFrame) m_pStageFrame = FrameCreate(m_nWidth, m_nHeight, AV_PIX_FMT_NV12, 32);
  // The read-back writes NV12 planes: a staging frame of another kind (the
  // YUV420P one of an editing engine) would be overrun.
  if (!m_pStageFrame || m_pStageFrame->format != AV_PIX_FMT_NV12 || m_pStageFrame->width != m_nWidth ||
      m_pStageFrame->height != m_nHeight)
    return qor::kErrState;
  AVFrame* dst;
  {
    CAutoLock lock(&m_lock);
    dst = m_freePool.RemoveHead();
  }
  if (!dst) return qor::kAgain;
  // On a software renderer the picture is read back as RGBA into the pool
  // frame's own buffer here, and converted into the frame on the encoder's
  // thread while this one composes the next picture. Otherwise the shader
  // passes fill the NV12 staging frame, which is then converted.
  dst->opaque = nullptr;
  std::vector<uint8_t>* rgba = nullptr;
  if (dst->format == AV_PIX_FMT_YUV420P && IsSoftRenderer()) {
    rgba = &m_rgbaOf[dst];
    rgba->resize((size_t)m_nWidth * m_nHeight * 4);
  }
  if (rgba && ReadRgbaOnCpu(frame, rgba->data())) {
    dst->opaque = rgba->data();
  } else {
    ReadBack(frame, m_pStageFrame);
    if (!m_pResize) m_pResize = new CFFMpegResizeCC(m_pBaseInst);
    m_pResize->Convert(m_pStageFrame, dst);
  }
  dst->pts = frame->time;
  CAutoLock lock(&m_lock);
  m_frameQueue.AddTail(dst);
  return 0;
}

int32_t CFFMpegVideoEncSoft::EncodePicture(const AVFrame* picture, int64_t pts) {
  if (!picture || picture->width != m_nWidth || picture->height != m_nHeight) return qor::kErrArg;
  AVFrame* dst;
  {
    CAutoLock lock(&m_lock);
    dst = m_freePool.RemoveHead();
  }
  if (!dst) return qor::kAgain;
  dst->opaque = nullptr;
  if (picture->format != dst->format || av_frame_copy(dst, picture) < 0) {
    CAutoLock lock(&m_lock);
    m_freePool.AddHead(dst);
    return qor::kErrArg;
  }
  dst->pts = pts;
  CAutoLock lock(&m_lock);
  m_frameQueue.AddTail(dst);
  return 0;
}

int32_t CFFMpegVideoEncSoft::OnThreadBegin() {
  int32_t r = OpenEncoder();
  if (r == 0) {
    ClearQueues(true);
    m_nGifCount = 0;
    AddPoolFrames(kPoolFrames, AV_PIX_FMT_YUV420P);
  }
  m_bStarted = true;
  return r;
}

int32_t CFFMpegVideoEncSoft::OnThreadLoop() {
  AVFrame* frame;
  {
    CAutoLock lock(&m_lock);
    frame = m_frameQueue.RemoveHead();
  }
  if (frame) {
    if (frame->opaque) {
      // A picture read back as RGBA: converted here, beside the composition.
      ConvertRgba(static_cast<const uint8_t*>(frame->opaque), m_nWidth, m_nHeight, frame);
      frame->opaque = nullptr;
    }
    AVFrame* send = frame;
    if (m_pGifResize) {
      // Two GIF frames used in turn: the encoder may still hold the previous
      // picture while the next one is converted.
      int32_t i = m_nGifCount % 2;
      m_nGifCount++;
      AVFrame* gifFrame = m_pGifFrames[i];
      if (gifFrame) {
        m_pGifResize->Convert(frame, gifFrame);
        gifFrame->pts = frame->pts;
        send = gifFrame;
      }
    }
    int r = m_pCodecCtx ? avcodec_send_frame(m_pCodecCtx, send) : qor::kErrState;
    if (r == 0) {
      AVPacket* pkt = nullptr;
      if (ReceivePacket(&pkt) == 0 && pkt && m_pSink) m_pSink->OnPacket(pkt);
    } else if (r < 0) {
      QLOG_INFO("avcodec_send_frame error:    % 8d", r);
    }
    CAutoLock lock(&m_lock);
    m_freePool.AddTail(frame);
    return 0;
  }
  if (m_bDraining && m_pCodecCtx) {
    // A refused end of stream is asked for again at the next step.
    if (avcodec_send_frame(m_pCodecCtx, nullptr) != 0) return qor::kAgain;
    DeliverPending();
    if (m_pSink) m_pSink->OnPacket(nullptr);
    m_bDraining = false;
  }
  TimeSleepUs(1000);
  return qor::kAgain;
}

int32_t CFFMpegVideoEncSoft::OnThreadEnd() {
  ClearQueues(true);
  av_frame_free(&m_pGifFrames[0]);
  av_frame_free(&m_pGifFrames[1]);
  delete m_pGifResize;
  m_pGifResize = nullptr;
  if (m_pPacket) av_packet_unref(m_pPacket);
  if (m_pCodecCtx) avcodec_free_context(&m_pCodecCtx);
  return 0;
}
