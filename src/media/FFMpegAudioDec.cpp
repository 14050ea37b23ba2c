/*
 * Decodes compressed audio into one reused frame through libavcodec, and offers two paths. Decode
 * feeds whole packets and hands out one frame per call: it queues packets the codec answers with
 * EAGAIN, and times untimed frames from its own packet clock. SendPacket and ReceiveFrame pass
 * straight through to the codec, using only the last sent packet's time as a fallback. Open builds
 * a fresh context from a copy of a source context's parameters. Close and Flush both empty the
 * queue and reset the clocks, and Close also frees the context, parameters and frame.
 */
#include "media/FFMpegAudioDec.h"
#include "core/Result.h"

extern "C" {
#include <libavutil/channel_layout.h>
}

CFFMpegAudioDec::CFFMpegAudioDec(CBaseInst* inst) : CBaseAudioDec(inst) { SetName("CFFMpegAudioDec"); }

CFFMpegAudioDec::~CFFMpegAudioDec() { CFFMpegAudioDec::Close(); }

int32_t CFFMpegAudioDec::Open(AVCodecContext* srcCtx) {
  // Close runs first, so reopening frees the previous context and every early return leaves the
  // decoder fully closed.
  Close();
  if (!srcCtx) return qor::kErrArg;
  const AVCodec* codec = avcodec_find_decoder(srcCtx->codec_id);
  if (!codec) {
    QLOG_WARN("avcodec_find_decoder return NULL");
    return qor::kErrFailed;
  }
  // The parameters are copied out of srcCtx into a new context, so the decoder does not use srcCtx
  // after Open.
  m_pCodecPar = avcodec_parameters_alloc();
  int32_t r = m_pCodecPar ? avcodec_parameters_from_context(m_pCodecPar, srcCtx) : AVERROR(ENOMEM);
  if (r < 0) {
    QLOG_WARN("avcodec_parameters_from_context return %d", r);
    Close();
    return qor::kErrFailed;
  }
  m_pCodecCtx = avcodec_alloc_context3(codec);
  r = m_pCodecCtx ? avcodec_parameters_to_context(m_pCodecCtx, m_pCodecPar) : AVERROR(ENOMEM);
  if (r < 0) {
    QLOG_WARN("avcodec_parameters_to_context return %d", r);
    Close();
    return qor::kErrFailed;
  }
  r = avcodec_open2(m_pCodecCtx, codec, nullptr);
  if (r < 0) {
    QLOG_WARN("avcodec_open2 failed. return %d", r);
    Close();
    return qor::kErrFailed;
  }
  m_pFrame = av_frame_alloc();
  if (!m_pFrame) {
    Close();
    return qor::kErrFailed;
  }
  return 0;
}

// Frees every queued packet, keeping m_nQueued equal to the byte sum of the packets still waiting.
void CFFMpegAudioDec::ClearQueue() {
  while (AVPacket* pkt = m_lstQueue.RemoveHead()) av_packet_free(&pkt);
  m_nQueued = 0;
}

int32_t CFFMpegAudioDec::Close() {
  avcodec_free_context(&m_pCodecCtx);
  avcodec_parameters_free(&m_pCodecPar);
  av_frame_free(&m_pFrame);
  ClearQueue();
  m_llPacketPts = AV_NOPTS_VALUE;
  m_llNextPts = AV_NOPTS_VALUE;
  return 0;
}

// Only a layout with unspecified order is replaced; a frame with no channels or an ordered layout
// keeps what the codec set.
void CFFMpegAudioDec::CompleteLayout(AVFrame* frame) {
  if (frame->ch_layout.order != AV_CHANNEL_ORDER_UNSPEC) return;
  int n = frame->ch_layout.nb_channels;
  if (n < 1) return;
  av_channel_layout_uninit(&frame->ch_layout);
  av_channel_layout_default(&frame->ch_layout, n);
}

// The time is stored only when the codec accepts the packet, so a refused packet never times
// frames of an earlier one.
int32_t CFFMpegAudioDec::SendTimed(AVPacket* packet) {
  int32_t r = avcodec_send_packet(m_pCodecCtx, packet);
  if (r == 0) m_llPacketPts = packet->pts;
  return r;
}

AVFrame* CFFMpegAudioDec::Decode(AVPacket* packet) {
  if (!m_pCodecCtx || !m_pFrame) return nullptr;
  if (packet && packet->size > 0) {
    // Packets go to the codec in order: behind any that still wait.
    int32_t r = m_lstQueue.GetCount() == 0 ? SendTimed(packet) : AVERROR(EAGAIN);
    if (r == AVERROR(EAGAIN)) {
      // Example: with the 0x80000 (524288) byte cap and 500000 bytes waiting, a 30000-byte packet
      // would reach 530000 and is dropped, while a 20000-byte one (520000) is queued.
      if (m_nQueued + packet->size > m_nQueueCap) {
        QLOG_WARN("audio packet of %d bytes dropped, %d bytes wait already", packet->size, m_nQueued);
      } else {
        // The queue holds its own reference, so the caller may free its packet once the call
        // returns.
        AVPacket* copy = av_packet_clone(packet);
        if (copy) {
          m_lstQueue.AddTail(copy);
          m_nQueued += copy->size;
        }
      }
    }
    // Any other refusal is a decoding error: the packet is skipped.
  }
  for (;;) {
    int32_t r = avcodec_receive_frame(m_pCodecCtx, m_pFrame);
    if (r == 0) break;
    // Any error other than EAGAIN, end of stream included, returns null. EAGAIN with an empty
    // queue means the codec needs input only the caller can supply.
    if (r != AVERROR(EAGAIN) || m_lstQueue.GetCount() == 0) return nullptr;
    AVPacket* next = m_lstQueue.GetHead();
    int32_t s = SendTimed(next);
    if (s == AVERROR(EAGAIN)) return nullptr;
    // The head leaves the queue only after the codec accepted it; a refused head stays for the
    // next call.
    m_lstQueue.RemoveHead();
    m_nQueued -= next->size;
    av_packet_free(&next);
  }
  // The codec times the first frame of every packet with the packet's time;
  // further frames of the same packet come without a time and follow the
  // frames before them.
  if (m_pFrame->pts == AV_NOPTS_VALUE) m_pFrame->pts = m_llNextPts != AV_NOPTS_VALUE ? m_llNextPts : m_llPacketPts;
  // Example: a frame at pts 1000 with 1024 samples at 48000 Hz ends at 1000 + 1024*1000/48000 =
  // 1021 (truncated to whole milliseconds). That end time becomes the time of the next untimed
  // frame.
  if (m_pFrame->pts != AV_NOPTS_VALUE && m_pFrame->sample_rate > 0)
    m_llNextPts = m_pFrame->pts + (int64_t)m_pFrame->nb_samples * 1000 / m_pFrame->sample_rate;
  else
    m_llNextPts = AV_NOPTS_VALUE;
  CompleteLayout(m_pFrame);
  return m_pFrame;
}

// Without a context this does nothing. Otherwise queued packets and both clocks are dropped, so
// the next frame is timed from packets sent after the flush.
void CFFMpegAudioDec::Flush() {
  if (!m_pCodecCtx) return;
  ClearQueue();
  m_llPacketPts = AV_NOPTS_VALUE;
  m_llNextPts = AV_NOPTS_VALUE;
  avcodec_flush_buffers(m_pCodecCtx);
}

// This path bypasses Decode's queue and clocks. A null end-of-stream packet leaves the fallback
// time unchanged.
int32_t CFFMpegAudioDec::SendPacket(AVPacket* packet) {
  if (!m_pCodecCtx) return qor::kErrState;
  if (packet) m_llLastPts = packet->pts;
  return avcodec_send_packet(m_pCodecCtx, packet) == 0 ? 0 : qor::kErrFailed;
}

AVFrame* CFFMpegAudioDec::ReceiveFrame() {
  if (!m_pCodecCtx || !m_pFrame) return nullptr;
  if (avcodec_receive_frame(m_pCodecCtx, m_pFrame) < 0) return nullptr;
  // An untimed frame takes the time of the packet last given to SendPacket, so all untimed frames
  // of one packet share it.
  if (m_pFrame->pts == AV_NOPTS_VALUE) m_pFrame->pts = m_llLastPts;
  CompleteLayout(m_pFrame);
  return m_pFrame;
}

AVCodecContext* CFFMpegAudioDec::GetCodecContext() { return m_pCodecCtx; }
