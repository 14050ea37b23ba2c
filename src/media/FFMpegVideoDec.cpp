/*
 * Decodes video with libavcodec, plus single PNG or JPEG pictures. The stream path opens a
 * frame-threaded context copied from a source's codec context (SoftOpen) or from codec parameters
 * (SoftOpenParams); both finish in FinishSoftOpen. SoftDecode keeps a referenced copy of the last
 * packet it sent, so that after a refused send ReceiveRefused can resend it once a frame has been
 * taken out. Decoded frames live in m_pFrame, which the next receive overwrites. DecodePacket and
 * the picture path return frames of their own that the caller must free.
 */
#include "media/FFMpegVideoDec.h"

#include <cstring>

#include "core/BaseIO.h"
#include "core/BaseInst.h"
#include "core/OsLayer.h"
#include "media/FFMpegResizeCC.h"
#include "core/Result.h"

CFFMpegVideoDec::CFFMpegVideoDec(CBaseInst* inst) : CBaseVideoDec(inst) { SetName("CFFMpegVideoDec"); }

CFFMpegVideoDec::~CFFMpegVideoDec() { CFFMpegVideoDec::Close(); }

// One core is kept free, and one more while editing, clamped to 1..8. Example: 4 CPUs while
// editing gives 2; 16 CPUs gives 15, clamped to 8.
int32_t CFFMpegVideoDec::ThreadCount() const {
  int32_t n = SysGetCpuCount() - 1;
  if (m_pBaseInst && CBaseInst::IsEditing(m_pBaseInst)) n--;
  if (n > 8) n = 8;
  if (n < 1) n = 1;
  return n;
}

// Drops the old reference first. A null packet frees the copy; if the new reference fails, the
// copy is freed too, so HasPending turns false.
void CFFMpegVideoDec::SetPending(AVPacket* packet) {
  if (m_pPending) av_packet_unref(m_pPending);
  if (!packet) {
    av_packet_free(&m_pPending);
    return;
  }
  if (!m_pPending) m_pPending = av_packet_alloc();
  if (m_pPending && av_packet_ref(m_pPending, packet) < 0) av_packet_free(&m_pPending);
}

bool CFFMpegVideoDec::HasPending() const { return m_pPending != nullptr; }

// Writes the first timestamp that is set (best effort, then pts, then packet dts) into pts; all
// three unset leaves AV_NOPTS_VALUE.
void CFFMpegVideoDec::FixFrameTime(AVFrame* frame) {
  int64_t t = frame->best_effort_timestamp;
  if (t == AV_NOPTS_VALUE) t = frame->pts;
  if (t == AV_NOPTS_VALUE) t = frame->pkt_dts;
  frame->pts = t;
}

// ---- Open and close --------------------------------------------------------

void CFFMpegVideoDec::SoftClose() {
  // m_pSrcCtx is kept, so SoftDecode can reopen from it later.
  avcodec_free_context(&m_pCodecCtx);
  avcodec_parameters_free(&m_pCodecPar);
  av_frame_free(&m_pFrame);
  SetPending(nullptr);
  m_bRefused = false;
}

int32_t CFFMpegVideoDec::Close() {
  SoftClose();
  // Clearing the source context stops SoftDecode from reopening on its own.
  m_pSrcCtx = nullptr;
  return 0;
}

// Copies the source context into fresh parameters and then into a new context. On failure,
// whatever is already allocated stays in the members for the caller's SoftClose.
int32_t CFFMpegVideoDec::MakeContext(AVCodecContext* srcCtx, const AVCodec** codecOut) {
  const AVCodec* codec = avcodec_find_decoder(srcCtx->codec_id);
  if (!codec) {
    QLOG_WARN("avcodec_find_decoder return NULL");
    return qor::kErrFailed;
  }
  m_pCodecPar = avcodec_parameters_alloc();
  int32_t r = m_pCodecPar ? avcodec_parameters_from_context(m_pCodecPar, srcCtx) : AVERROR(ENOMEM);
  if (r < 0) {
    QLOG_WARN("avcodec_parameters_from_context return %d", r);
    return qor::kErrFailed;
  }
  m_pCodecCtx = avcodec_alloc_context3(codec);
  r = m_pCodecCtx ? avcodec_parameters_to_context(m_pCodecCtx, m_pCodecPar) : AVERROR(ENOMEM);
  if (r < 0) {
    QLOG_WARN("avcodec_parameters_to_context return %d", r);
    return qor::kErrFailed;
  }
  *codecOut = codec;
  return 0;
}

int32_t CFFMpegVideoDec::SoftOpen(AVCodecContext* srcCtx) {
  SoftClose();
  // Set before the null check, so a null argument also forgets the old source.
  m_pSrcCtx = srcCtx;
  if (!srcCtx) return qor::kErrArg;
  const AVCodec* codec = nullptr;
  if (MakeContext(srcCtx, &codec) != 0) {
    SoftClose();
    return qor::kErrFailed;
  }
  return FinishSoftOpen(codec);
}

int32_t CFFMpegVideoDec::SoftOpenParams(AVCodecParameters* par) {
  SoftClose();
  if (!par) return qor::kErrArg;
  // The decoder now owns the parameters: SoftClose frees them on failure and on close.
  m_pCodecPar = par;
  const AVCodec* codec = avcodec_find_decoder(par->codec_id);
  if (!codec) {
    QLOG_WARN("avcodec_find_decoder return NULL");
    SoftClose();
    return qor::kErrFailed;
  }
  m_pCodecCtx = avcodec_alloc_context3(codec);
  int32_t r = m_pCodecCtx ? avcodec_parameters_to_context(m_pCodecCtx, m_pCodecPar) : AVERROR(ENOMEM);
  if (r < 0) {
    QLOG_WARN("avcodec_parameters_to_context return %d", r);
    SoftClose();
    return qor::kErrFailed;
  }
  return FinishSoftOpen(codec);
}

int32_t CFFMpegVideoDec::FinishSoftOpen(const AVCodec* codec) {
  m_pCodecCtx->thread_count = ThreadCount();
  m_pCodecCtx->thread_type = FF_THREAD_FRAME;
  m_pCodecCtx->hwaccel_flags = AV_HWACCEL_FLAG_IGNORE_LEVEL;
  int32_t r = avcodec_open2(m_pCodecCtx, codec, nullptr);
  if (r < 0) {
    QLOG_WARN("avcodec_open2 failed. return %d", r);
    SoftClose();
    return qor::kErrFailed;
  }
  m_pFrame = av_frame_alloc();
  if (!m_pFrame) {
    SoftClose();
    return qor::kErrFailed;
  }
  // Size comes from the copied parameters, not from the opened context.
  m_nWidth = m_pCodecPar->width;
  m_nHeight = m_pCodecPar->height;
  return 0;
}

int32_t CFFMpegVideoDec::Open(AVCodecContext* srcCtx) { return SoftOpen(srcCtx); }

// Closes everything first. It opens single-threaded with no parameters, so the codec learns
// everything from the data, and m_nWidth and m_nHeight are not set.
int32_t CFFMpegVideoDec::OpenCodec(int32_t codecId) {
  Close();
  const AVCodec* codec = avcodec_find_decoder((AVCodecID)codecId);
  if (!codec) {
    QLOG_WARN("avcodec_find_decoder return NULL");
    return qor::kErrFailed;
  }
  m_pCodecCtx = avcodec_alloc_context3(codec);
  if (!m_pCodecCtx) return qor::kErrFailed;
  m_pCodecCtx->thread_count = 1;
  m_pCodecCtx->thread_type = FF_THREAD_FRAME;
  int32_t r = avcodec_open2(m_pCodecCtx, codec, nullptr);
  if (r < 0) {
    QLOG_WARN("avcodec_open2 failed. return %d", r);
    SoftClose();
    return qor::kErrFailed;
  }
  m_pCodecCtx->skip_loop_filter = AVDISCARD_DEFAULT;
  m_pCodecCtx->skip_frame = AVDISCARD_DEFAULT;
  m_pFrame = av_frame_alloc();
  if (!m_pFrame) {
    SoftClose();
    return qor::kErrFailed;
  }
  return 0;
}

// ---- Decoding ------------------------------------------------------------------

AVFrame* CFFMpegVideoDec::SoftDecode(AVPacket* packet) {
  // Reopens lazily after SoftClose, as long as a source context is still known.
  if (!m_pCodecCtx && m_pSrcCtx) SoftOpen(m_pSrcCtx);
  if (!m_pCodecCtx || !m_pFrame) return nullptr;
  bool sent = false;
  int32_t r = 0;
  // A null packet is sent only when a copy is pending, which starts draining. With neither, the
  // call only tries to receive.
  if (HasPending() || packet) {
    // A null packet starts draining.
    r = avcodec_send_packet(m_pCodecCtx, packet);
    sent = true;
    // The flag, judged by IsRefused on the send result, is what lets ReceiveRefused act later.
    m_bRefused = IsRefused(r);
  }
  // The copy is taken after every send, whether or not it was accepted; a null packet clears it.
  SetPending(packet);
  if (sent && r < 0) return nullptr;
  if (avcodec_receive_frame(m_pCodecCtx, m_pFrame) < 0) return nullptr;
  FixFrameTime(m_pFrame);
  return m_pFrame;
}

bool CFFMpegVideoDec::ReceiveRefused() {
  // Does nothing unless the last send was refused. A frame is received first, to make room, before
  // the pending packet is resent.
  if (!m_bRefused || !m_pCodecCtx || !m_pFrame) return false;
  int32_t r = avcodec_receive_frame(m_pCodecCtx, m_pFrame);
  int32_t s = 0;
  if (HasPending()) {
    // The refused packet goes in again now that a frame has left.
    s = avcodec_send_packet(m_pCodecCtx, m_pPending);
    if (!IsRefused(s)) SetPending(nullptr);
  }
  // A failed receive, or a resend failing with an error other than refusal, clears the flag and
  // reports no frame.
  if (r < 0 || (s < 0 && !IsRefused(s))) {
    m_bRefused = false;
    return false;
  }
  return true;
}

AVFrame* CFFMpegVideoDec::SoftReceiveFrame() {
  if (!ReceiveRefused()) return nullptr;
  FixFrameTime(m_pFrame);
  return m_pFrame;
}

AVFrame* CFFMpegVideoDec::Decode(AVPacket* packet) { return SoftDecode(packet); }

// The time argument is ignored here and in ReceiveFrame.
AVFrame* CFFMpegVideoDec::DecodeFrom(AVPacket* packet, int64_t) { return SoftDecode(packet); }

AVFrame* CFFMpegVideoDec::ReceiveFrame(int64_t) { return SoftReceiveFrame(); }

void CFFMpegVideoDec::Flush() {
  // No-op while closed; otherwise drops the pending copy and the refusal state with the codec's
  // buffers.
  if (!m_pCodecCtx) return;
  SetPending(nullptr);
  m_bRefused = false;
  avcodec_flush_buffers(m_pCodecCtx);
}

AVCodecContext* CFFMpegVideoDec::GetCodecContext() { return m_pCodecCtx; }

AVFrame* CFFMpegVideoDec::DecodePacket(AVPacket* packet, AVCodecContext* srcCtx) {
  // With no open context, opens a single-threaded one from srcCtx. A null srcCtx then gives null.
  if (!m_pCodecCtx) {
    if (!srcCtx) return nullptr;
    const AVCodec* codec = avcodec_find_decoder(srcCtx->codec_id);
    if (!codec) return nullptr;
    avcodec_parameters_free(&m_pCodecPar);
    m_pCodecPar = avcodec_parameters_alloc();
    if (!m_pCodecPar || avcodec_parameters_from_context(m_pCodecPar, srcCtx) < 0) return nullptr;
    m_pCodecCtx = avcodec_alloc_context3(codec);
    if (!m_pCodecCtx) return nullptr;
    if (avcodec_parameters_to_context(m_pCodecCtx, m_pCodecPar) < 0) {
      avcodec_free_context(&m_pCodecCtx);
      return nullptr;
    }
    m_pCodecCtx->thread_count = 1;
    m_pCodecCtx->thread_type = FF_THREAD_FRAME;
    if (avcodec_open2(m_pCodecCtx, codec, nullptr) < 0) {
      avcodec_free_context(&m_pCodecCtx);
      return nullptr;
    }
  }
  // A new frame on each call, owned by the caller on success and freed here on failure.
  AVFrame* frame = av_frame_alloc();
  if (frame && avcodec_send_packet(m_pCodecCtx, packet) >= 0) {
    int32_t r = avcodec_receive_frame(m_pCodecCtx, frame);
    if (r == AVERROR(EAGAIN)) {
      // A codec that reorders pictures keeps this one back: drain it out,
      // then reset the codec so that it takes the next packet.
      avcodec_send_packet(m_pCodecCtx, nullptr);
      r = avcodec_receive_frame(m_pCodecCtx, frame);
      // The flush also drops any further frames the drain would have given.
      avcodec_flush_buffers(m_pCodecCtx);
    }
    if (r >= 0) {
      if (frame->best_effort_timestamp != AV_NOPTS_VALUE) frame->pts = frame->best_effort_timestamp;
      return frame;
    }
  }
  av_frame_free(&frame);
  QLOG_WARN("GetFrame from packet failed!");
  return nullptr;
}

// ---- Single pictures ----------------------------------------------------------

AVFrame* CFFMpegVideoDec::DecodeImage(const uint8_t* data, int32_t size, int32_t codecId, int32_t pixFmt, int32_t width,
                                      int32_t height) {
  if (!data || size <= 0) return nullptr;
  // With codec id 0, bytes 1 to 3 reading "PNG" pick PNG; anything else is treated as JPEG.
  if (codecId == 0) codecId = (size >= 4 && memcmp(data + 1, "PNG", 3) == 0) ? AV_CODEC_ID_PNG : AV_CODEC_ID_MJPEG;
  if (OpenCodec(codecId) != 0) return nullptr;

  // FFmpeg reads packet data in blocks and expects AV_INPUT_BUFFER_PADDING_SIZE
  // zero bytes behind it; the caller's bytes carry no such guarantee, so
  // they are copied into a padded buffer.
  AVPacket* pkt = av_packet_alloc();
  uint8_t* buf = (uint8_t*)av_malloc((size_t)size + AV_INPUT_BUFFER_PADDING_SIZE);
  AVFrame* frame = nullptr;
  if (pkt && buf) {
    memcpy(buf, data, (size_t)size);
    memset(buf + size, 0, AV_INPUT_BUFFER_PADDING_SIZE);
    if (av_packet_from_data(pkt, buf, size) == 0) {
      // On failure the buffer is still ours, and av_free below frees it; after a hand-over this
      // pointer is null.
      buf = nullptr;  // the packet owns it now
      frame = SoftDecode(pkt);
    }
  }
  av_free(buf);
  // Drops the pending copy before the packet is freed. The codec stays open until the next Close
  // or open.
  SetPending(nullptr);
  av_packet_free(&pkt);

  if (!frame) {
    QLOG_INFO("GetFrame  failed! %d, %d, %d", pixFmt, width, height);
    return nullptr;
  }
  // The frame is the decoder's m_pFrame; DecodedPictureAs hands back a separate frame for the
  // caller.
  return DecodedPictureAs(frame, pixFmt, width, height, m_pBaseInst);
}

AVFrame* DecodedPictureAs(AVFrame* frame, int32_t pixFmt, int32_t width, int32_t height, CBaseInst* inst) {
  // Relabels the input frame in place.
  if (frame->format == AV_PIX_FMT_YUVJ420P) frame->format = AV_PIX_FMT_YUV420P;
  // Converts only for a different format or any given size; -1 keeps the format. A size of 0 or
  // less keeps that dimension without regard to aspect, so width 320, height 0 on 1280x720 gives
  // 320x720.
  if ((pixFmt != -1 && pixFmt != frame->format) || width > 0 || height > 0) {
    AVFrame* out = av_frame_alloc();
    if (!out) return nullptr;
    out->format = pixFmt == -1 ? frame->format : pixFmt;
    out->width = width > 0 ? width : frame->width;
    out->height = height > 0 ? height : frame->height;
    CFFMpegResizeCC resize(inst);
    if (av_frame_get_buffer(out, 32) < 0 || resize.Convert(frame, out) != 0) {
      QLOG_INFO("GetFrame  failed! %d, %d, %d", pixFmt, width, height);
      av_frame_free(&out);
      return nullptr;
    }
    out->pts = frame->pts;
    return out;
  }
  // Unchanged pictures come back as a clone that shares the frame's buffers.
  return av_frame_clone(frame);
}

AVFrame* CFFMpegVideoDec::DecodeImageFile(const char* path, int32_t codecId, int32_t pixFmt, int32_t width,
                                          int32_t height) {
  if (!path) return nullptr;
  // The match is a substring anywhere in the path, and only ".png" or ".Png".
  if (codecId == 0) codecId = (strstr(path, ".png") || strstr(path, ".Png")) ? AV_CODEC_ID_PNG : AV_CODEC_ID_MJPEG;
  CIORead reader;
  char* text = nullptr;
  // Reads the whole file; its length in bytes is the picture size.
  int32_t n = reader.Read(path, &text);
  if (n <= 0 || !text) {
    QLOG_INFO("GetFrame  OpenRes %s failed!", path);
    return nullptr;
  }
  return DecodeImage(reinterpret_cast<const uint8_t*>(text), n, codecId, pixFmt, width, height);
}
