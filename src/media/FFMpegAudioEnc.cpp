/*
 * Wraps one libavcodec audio encoder. Open picks the codec, fixes planar float input, a stereo
 * layout and a time base of one sample, then allocates the single packet that ReceivePacket
 * refills. SendFrame and ReceivePacket expose FFmpeg's send/receive cycle and return its codes.
 * Close frees the context and the packet, so the object can be opened again.
 */
#include "media/FFMpegAudioEnc.h"

#include "core/BaseInst.h"
#include "core/Result.h"

extern "C" {
#include <libavutil/channel_layout.h>
}

CFFMpegAudioEnc::CFFMpegAudioEnc(CBaseInst* inst) : CBaseAudioEnc(inst), m_pPacket(nullptr) {
  SetName("CFFMpegAudioEnc");
}

CFFMpegAudioEnc::~CFFMpegAudioEnc() { Close(); }

// Close runs first, so reopening frees the previous context and packet.
int32_t CFFMpegAudioEnc::Open(int32_t sampleRate, int32_t channels, int32_t codecId) {
  Close();
  // MP3 goes to LAME by name; every other id to FFmpeg's first encoder for it
  // (the native encoder for AAC).
  const AVCodec* codec = codecId == AV_CODEC_ID_MP3 ? avcodec_find_encoder_by_name("libmp3lame")
                                                    : avcodec_find_encoder((AVCodecID)codecId);
  if (!codec) {
    QLOG_WARN("avcodec_find_decoder return NULL");
    return qor::kErrFailed;
  }
  m_pCodecCtx = avcodec_alloc_context3(codec);
  if (!m_pCodecCtx) {
    QLOG_WARN("avcodec_find_decoder return NULL");
    return qor::kErrFailed;
  }
  // Engine state 4 is export, as for the video encoder. Only then is the engine's audio bit rate
  // used; otherwise 64000 bit/s.
  bool exporting = m_pBaseInst && m_pBaseInst->engineState == 4;
  m_pCodecCtx->bit_rate = exporting ? m_pBaseInst->audioBitRate : 64000;
  m_pCodecCtx->sample_fmt = AV_SAMPLE_FMT_FLTP;
  // The layout is stereo whatever the channel count: a count other than two
  // makes the layout inconsistent and FFmpeg refuses to open it.
  m_pCodecCtx->ch_layout.order = AV_CHANNEL_ORDER_NATIVE;
  m_pCodecCtx->ch_layout.nb_channels = channels;
  m_pCodecCtx->ch_layout.u.mask = AV_CH_LAYOUT_STEREO;
  m_pCodecCtx->sample_rate = sampleRate;
  // A non-positive rate would make a zero denominator, so 1 is used instead. With one sample per
  // tick, frame pts count samples, e.g. 44100 per second at 44100 Hz.
  m_pCodecCtx->time_base = AVRational{1, sampleRate > 0 ? sampleRate : 1};
  int r = avcodec_open2(m_pCodecCtx, codec, nullptr);
  if (r < 0) {
    QLOG_WARN("avcodec_find_decoder return %d", r);
    return qor::kErrFailed;
  }
  m_pPacket = av_packet_alloc();
  if (!m_pPacket) return qor::kErrFailed;
  return 0;
}

int32_t CFFMpegAudioEnc::Close() {
  if (m_pCodecCtx) avcodec_free_context(&m_pCodecCtx);
  if (m_pPacket) av_packet_free(&m_pPacket);
  return 0;
}

int32_t CFFMpegAudioEnc::SendFrame(AVFrame* frame) {
  if (!m_pCodecCtx) return qor::kErrState;
  int r = avcodec_send_frame(m_pCodecCtx, frame);
  // Only EINVAL goes unlogged. Every negative code, EAGAIN and end of stream included, is returned
  // to the caller.
  if (r < 0 && r != AVERROR(EINVAL)) QLOG_WARN("avcodec_send_frame return %d", r);
  return r;
}

int32_t CFFMpegAudioEnc::ReceivePacket(AVPacket** packet) {
  if (!packet) return qor::kErrArg;
  *packet = nullptr;
  if (!m_pCodecCtx || !m_pPacket) return qor::kErrState;
  // The previous packet is unreferenced first, which is why a returned packet lives only until the
  // next call.
  av_packet_unref(m_pPacket);
  int r = avcodec_receive_packet(m_pCodecCtx, m_pPacket);
  if (r >= 0) *packet = m_pPacket;
  return r;
}

// Discards whatever input the encoder still buffers; a closed encoder is left alone.
void CFFMpegAudioEnc::Flush() {
  if (m_pCodecCtx) avcodec_flush_buffers(m_pCodecCtx);
}
