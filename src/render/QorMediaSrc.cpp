/*
 * Demuxes a media file through FFmpeg custom I/O whose read and seek callbacks go to this object's
 * file reader, and hands out packets per stream kind with times in ms. ReadMem copies the file's
 * first bytes into a window as they are read in order, so rereads of that range come from memory.
 * ReadPacket and ReadKeyPacket draw packets from a recycled pool kept in one returned queue per
 * kind. Seek and Close free every queue, and with it every packet handed out earlier.
 */
#include "render/QorMediaSrc.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "core/BaseIO.h"
#include "core/Result.h"
#include "media/FFMpegSource.h"

namespace {

const int32_t kKeepReturned = 10;  // a returned queue holding more reuses its oldest packet
const AVRational kMs = {1, 1000};

// Trampolines from FFmpeg's C callbacks to the object passed as opaque to avio_alloc_context.
int ReadProc(void* opaque, uint8_t* buf, int size) { return static_cast<CQorMediaSrc*>(opaque)->ReadMem(buf, size); }
int WriteProc(void*, uint8_t* buf, int size) { return CQorMediaSrc::WriteMem(buf, size); }
int64_t SeekProc(void* opaque, int64_t offset, int whence) {
  return static_cast<CQorMediaSrc*>(opaque)->SeekMem(offset, whence);
}

// A stream time in ms; a missing time stays missing.
int64_t ToMs(int64_t t, AVRational tb) {
  // A missing time stays AV_NOPTS_VALUE; an unusable time base turns any other time into 0.
  if (t == AV_NOPTS_VALUE || tb.num <= 0 || tb.den <= 0) return t == AV_NOPTS_VALUE ? AV_NOPTS_VALUE : 0;
  return av_rescale_q_rnd(t, tb, kMs, AV_ROUND_ZERO);
}

// A stream's length in ms, the container's when the stream has none.
int64_t StreamMs(const AVFormatContext* fmt, const AVStream* st) {
  if (st->duration != AV_NOPTS_VALUE && st->duration > 0) return ToMs(st->duration, st->time_base);
  // The container duration is in AV_TIME_BASE units (microseconds), so dividing by 1000 gives ms.
  if (fmt->duration != AV_NOPTS_VALUE && fmt->duration > 0) return fmt->duration / 1000;
  return 0;
}

}  // namespace

CQorMediaSrc::CQorMediaSrc() { m_pWindow = new uint8_t[(size_t)m_nWindowCap]; }

CQorMediaSrc::~CQorMediaSrc() {
  Close();
  delete[] m_pPath;
  delete[] m_pWindow;
}

// ---- Queues ------------------------------------------------------------------------

void CQorMediaSrc::FreePackets(CObjectList<AVPacket>* queue) { CFFMpegSource::FreePackets(queue); }

int32_t CQorMediaSrc::WriteMem(uint8_t* buffer, int32_t length) { return CFFMpegSource::WriteData(buffer, length); }

void CQorMediaSrc::ClearQueues() {
  FreePackets(&m_lstPending);
  FreePackets(&m_lstAudio);
  FreePackets(&m_lstVideo);
  FreePackets(&m_lstThird);
}

void CQorMediaSrc::Reset() {
  m_pFmtCtx = nullptr;
  m_nAudioIndex = -1;
  m_pAudioStream = nullptr;
  m_nVideoIndex = -1;
  m_pVideoStream = nullptr;
  m_nThirdIndex = -1;
  m_pThirdStream = nullptr;
  m_nNextIndexEntry = 0;
  m_nReserved = 0;
  m_nFrameTime = 0;
  m_llSeekTarget = 0;
  m_llDuration = 0;
  m_llFileSize = 0;
  m_llReadPos = 0;
  m_pIOCtx = nullptr;
  m_pIOBuffer = nullptr;
}

AVPacket* CQorMediaSrc::GetPacket(CObjectList<AVPacket>* returned) {
  // Once more than kKeepReturned packets are held, the oldest is unreferenced and reused, so a
  // handed-out packet lasts only until enough newer ones of its queue have come out.
  if (returned->GetCount() > kKeepReturned) {
    AVPacket* pkt = returned->RemoveHead();
    av_packet_unref(pkt);
    return pkt;
  }
  return av_packet_alloc();
}

void CQorMediaSrc::StampMs(AVPacket* pkt) {
  // pts, dts and duration are converted from the stream's time base to ms, truncated toward zero;
  // an out-of-range stream index leaves them as they are.
  if (pkt->stream_index < 0 || pkt->stream_index >= (int)m_pFmtCtx->nb_streams) return;
  const AVRational tb = m_pFmtCtx->streams[pkt->stream_index]->time_base;
  pkt->pts = ToMs(pkt->pts, tb);
  pkt->dts = ToMs(pkt->dts, tb);
  pkt->duration = pkt->duration > 0 ? ToMs(pkt->duration, tb) : 0;
}

// ---- Open and close ------------------------------------------------------------------

int32_t CQorMediaSrc::Open(const char* path, int32_t kind) {
  // Closing first lets the object be reopened; every early return below leaves partial state that
  // the next Close or the destructor frees.
  Close();
  if (!path) return qor::kErrArg;
  m_nKind = kind;
  m_bEnd = false;
  m_nWindowFill = 0;
  delete[] m_pPath;
  const size_t len = strlen(path);
  m_pPath = new char[len + 1];
  memcpy(m_pPath, path, len + 1);

  m_pIOBuffer = static_cast<uint8_t*>(av_malloc((size_t)m_nIOBufferSize));
  if (!m_pIOBuffer) return qor::kErrFailed;
  m_pFile = new CFileIO;
  int32_t r = m_pFile->Open(path, 0, 0, kIOFlagRead);
  if (r != 0) return r;
  m_llFileSize = m_pFile->GetSize();
  m_pIOCtx = avio_alloc_context(m_pIOBuffer, m_nIOBufferSize, 0, this, ReadProc, WriteProc, SeekProc);
  if (!m_pIOCtx) return qor::kErrFailed;
  m_pFmtCtx = avformat_alloc_context();
  if (!m_pFmtCtx) return qor::kErrFailed;
  m_pFmtCtx->pb = m_pIOCtx;
  // The custom I/O flag keeps avformat_close_input from freeing the I/O context, which Close frees
  // itself.
  m_pFmtCtx->flags |= AVFMT_FLAG_CUSTOM_IO;
  // A failed open frees the format context and clears the pointer.
  if (avformat_open_input(&m_pFmtCtx, nullptr, nullptr, nullptr) < 0) return qor::kErrFailed;
  if (avformat_find_stream_info(m_pFmtCtx, nullptr) < 0) return qor::kErrFailed;

  if (kind == 0 || kind == 2) {
    int i = av_find_best_stream(m_pFmtCtx, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (i >= 0) {
      m_nVideoIndex = i;
      m_pVideoStream = m_pFmtCtx->streams[i];
      m_llDuration = StreamMs(m_pFmtCtx, m_pVideoStream);
      // Microseconds per frame, worked out in 64 bits.
      const AVRational a = m_pVideoStream->avg_frame_rate, rf = m_pVideoStream->r_frame_rate;
      int64_t us = 0;
      // Example: an average rate of 30000/1001 gives 1001 * 1000000 / 30000 = 33366 µs; with
      // neither rate it stays 0.
      if (a.num > 0)
        us = (int64_t)a.den * 1000000 / a.num;
      else if (rf.num > 0)
        us = (int64_t)rf.den * 1000000 / rf.num;
      m_nFrameTime = (int32_t)(us < 0 ? 0 : us > INT32_MAX ? INT32_MAX : us);
    } else if (kind == 0) {
      return qor::kErrFailed;
    }
  }
  if (kind == 1 || kind == 2) {
    int i = av_find_best_stream(m_pFmtCtx, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (i >= 0) {
      m_nAudioIndex = i;
      m_pAudioStream = m_pFmtCtx->streams[i];
      const int64_t d = StreamMs(m_pFmtCtx, m_pAudioStream);
      if (d > m_llDuration) m_llDuration = d;
    } else if (kind == 1) {
      return qor::kErrFailed;
    }
  }
  return qor::kOk;
}

int32_t CQorMediaSrc::Close() {
  // The free calls accept null, so Close also works on a source that was never opened or only half
  // opened.
  avcodec_free_context(&m_pVideoCtx);
  avcodec_free_context(&m_pAudioCtx);
  if (m_pFmtCtx) avformat_close_input(&m_pFmtCtx);
  if (m_pIOCtx) {
    // The I/O context may have replaced its buffer: free the current one.
    av_freep(&m_pIOCtx->buffer);
    avio_context_free(&m_pIOCtx);
  } else {
    av_freep(&m_pIOBuffer);
  }
  Reset();
  ClearQueues();
  delete m_pFile;
  m_pFile = nullptr;
  return qor::kOk;
}

AVCodecContext* CQorMediaSrc::GetCodecContext(int32_t kind) {
  AVStream* st = nullptr;
  AVCodecContext** slot = nullptr;
  if (kind == 0) {
    st = m_pVideoStream;
    slot = &m_pVideoCtx;
  } else if (kind == 1) {
    st = m_pAudioStream;
    slot = &m_pAudioCtx;
  }
  if (!st || !slot) return nullptr;
  // Built once per kind and reused until Close; a failed build leaves the slot empty, so the next
  // call tries again.
  if (!*slot) {
    AVCodecContext* ctx = avcodec_alloc_context3(nullptr);
    if (!ctx || avcodec_parameters_to_context(ctx, st->codecpar) < 0) {
      avcodec_free_context(&ctx);
      return nullptr;
    }
    ctx->pkt_timebase = st->time_base;
    *slot = ctx;
  }
  return *slot;
}

// ---- File reads -----------------------------------------------------------------------

int32_t CQorMediaSrc::ReadMem(uint8_t* buffer, int32_t length) {
  if (!m_pFile || !buffer || length < 0) return AVERROR(EINVAL);
  if (m_llReadPos >= m_llFileSize) return AVERROR_EOF;
  if (length == 0) return 0;
  const int64_t end = m_llReadPos + length;
  // Case 1: the whole request lies in the window's copy of the file start and is served from
  // memory.
  if (end <= m_nWindowFill) {
    memcpy(buffer, m_pWindow + m_llReadPos, (size_t)length);
    m_llReadPos = end;
    return length;
  }
  const int32_t half = m_nWindowCap / 2;
  // Case 2: a request ending in the window's first half, once the window has started, tops it up
  // to half its capacity (or the file size) in one read.
  if (end < half && m_nWindowFill > 0) {
    const int64_t limit = m_llFileSize < half ? m_llFileSize : half;
    const int64_t want = limit - m_nWindowFill;
    if (want > 0) {
      int32_t got = m_pFile->ReadAt(m_nWindowFill, m_pWindow + m_nWindowFill, (int32_t)want);
      if (got > 0 && got <= want) {
        m_nWindowFill += got;
        if (end <= m_nWindowFill) {
          memcpy(buffer, m_pWindow + m_llReadPos, (size_t)length);
          m_llReadPos = end;
          return length;
        }
      }
    }
  }
  int64_t count = length;
  if (count > m_llFileSize - m_llReadPos) count = m_llFileSize - m_llReadPos;
  int32_t got = m_pFile->ReadAt(m_llReadPos, buffer, (int32_t)count);
  if (got == 0 || got == qor::kEnd) return AVERROR_EOF;
  if (got < 0) return got;
  if (got > count) got = (int32_t)count;
  // Only a read that continues exactly where the window ends extends it, keeping the window a
  // contiguous copy from offset 0. Example: after Open, a first read of 32768 bytes at 0 fills it
  // to 32768, so a later reread of bytes 0..4095 takes case 1.
  if (m_llReadPos < m_nWindowCap && m_llReadPos == m_nWindowFill) {
    // The window grows by what fits; it never holds more than its capacity.
    int32_t room = m_nWindowCap - m_nWindowFill;
    int32_t add = got < room ? got : room;
    memcpy(m_pWindow + m_nWindowFill, buffer, (size_t)add);
    m_nWindowFill += add;
  }
  m_llReadPos += got;
  return got;
}

int64_t CQorMediaSrc::SeekMem(int64_t offset, int32_t whence) {
  whence &= ~AVSEEK_FORCE;
  if (whence == AVSEEK_SIZE) return m_llFileSize;
  int64_t pos;
  switch (whence) {
    case SEEK_SET:
      pos = offset;
      break;
    case SEEK_CUR:
      pos = m_llReadPos + offset;
      break;
    case SEEK_END:
      pos = m_llFileSize + offset;
      break;
    default:
      return -1;
  }
  // Targets outside 0..file size are refused and leave the read position unchanged.
  if (pos < 0 || pos > m_llFileSize) return -1;
  m_llReadPos = pos;
  return 0;
}

// ---- Packets ---------------------------------------------------------------------------

AVPacket* CQorMediaSrc::ReadPacket(int32_t kind) {
  int32_t index;
  CObjectList<AVPacket>* returned;
  switch (kind) {
    case 0:
      index = m_nVideoIndex;
      returned = &m_lstVideo;
      break;
    case 1:
      index = m_nAudioIndex;
      returned = &m_lstAudio;
      break;
    case 3:
      index = m_nThirdIndex;
      returned = &m_lstThird;
      break;
    default:
      return nullptr;
  }
  // Packets of this stream set aside by an earlier call come first, oldest first, and move to the
  // kind's returned queue.
  for (POSITION pos = m_lstPending.GetHeadPosition(); pos;) {
    POSITION at = pos;
    AVPacket* p = m_lstPending.GetNext(pos);
    if (p->stream_index == index) {
      m_lstPending.RemoveAt(at);
      returned->AddTail(p);
      return p;
    }
  }
  if (!m_pFmtCtx) return nullptr;
  // Once the demuxer fails, reading stops until Seek clears the end flag.
  while (!m_bEnd) {
    AVPacket* pkt = GetPacket(returned);
    if (!pkt) return nullptr;
    if (av_read_frame(m_pFmtCtx, pkt) < 0) {
      returned->AddTail(pkt);
      m_bEnd = true;
      return nullptr;
    }
    StampMs(pkt);
    if (pkt->stream_index == index) {
      returned->AddTail(pkt);
      return pkt;
    }
    const int si = pkt->stream_index;
    // Other streams' packets wait for later calls only when both kinds are open. A kind whose
    // stream was never found has index -1, matches no packet, and so reads to the end and returns
    // null.
    if (m_nKind == 2 && si >= 0 && (si == m_nAudioIndex || si == m_nVideoIndex || si == m_nThirdIndex))
      m_lstPending.AddTail(pkt);
    else
      av_packet_free(&pkt);
  }
  return nullptr;
}

int32_t CQorMediaSrc::SeekStream(AVStream* st, int32_t index, int64_t ms) {
  if (!st || index < 0 || !m_pFmtCtx) return qor::kErrFailed;
  const int64_t ts = av_rescale_q(ms, kMs, st->time_base);
  return av_seek_frame(m_pFmtCtx, index, ts, AVSEEK_FLAG_BACKWARD) >= 0 ? qor::kOk : qor::kErrFailed;
}

int32_t CQorMediaSrc::Seek(int64_t ms) {
  int32_t r;
  // Kind 1 seeks on audio, kind 3 on the third stream, kinds 0 and 2 on video; on failure audio,
  // then video, is tried.
  if (m_nKind == 1)
    r = SeekStream(m_pAudioStream, m_nAudioIndex, ms);
  else if (m_nKind == 3)
    r = SeekStream(m_pThirdStream, m_nThirdIndex, ms);
  else
    r = SeekStream(m_pVideoStream, m_nVideoIndex, ms);
  if (r != 0) {
    r = SeekStream(m_pAudioStream, m_nAudioIndex, ms);
    if (r != 0) r = SeekStream(m_pVideoStream, m_nVideoIndex, ms);
  }
  // Queued packets predate the seek, so all queues are freed; the key-frame cursor restarts at the
  // first index entry.
  ClearQueues();
  m_llSeekTarget = ms;
  m_bEnd = false;
  m_nNextIndexEntry = 0;
  return r;
}

AVPacket* CQorMediaSrc::ReadKeyPacket(int64_t ms) {
  if (!m_pVideoStream || !m_pFmtCtx) return nullptr;
  const int count = avformat_index_get_entries_count(m_pVideoStream);
  if (m_nNextIndexEntry >= count) return nullptr;
  const AVIndexEntry* found = nullptr;
  int at = m_nNextIndexEntry;
  // The scan starts at the cursor, so repeated calls with one time step through later key frames.
  for (; at < count; ++at) {
    const AVIndexEntry* e = avformat_index_get_entry(m_pVideoStream, at);
    if (!e || !(e->flags & AVINDEX_KEYFRAME)) continue;
    // A time of 0 or below takes the next key frame left; index timestamps are converted to ms for
    // the comparison.
    if (ms <= 0 || ToMs(e->timestamp, m_pVideoStream->time_base) >= ms) {
      found = e;
      break;
    }
  }
  if (!found) return nullptr;
  m_nNextIndexEntry = at + 1;
  // After the seek, the demuxer is read up to the first video packet; packets of other streams are
  // freed, not queued.
  if (av_seek_frame(m_pFmtCtx, m_nVideoIndex, found->timestamp, AVSEEK_FLAG_BACKWARD) < 0) return nullptr;
  for (;;) {
    AVPacket* pkt = GetPacket(&m_lstVideo);
    if (!pkt) return nullptr;
    if (av_read_frame(m_pFmtCtx, pkt) < 0) {
      av_packet_free(&pkt);
      m_bEnd = true;
      return nullptr;
    }
    if (pkt->stream_index != m_nVideoIndex) {
      av_packet_free(&pkt);
      continue;
    }
    StampMs(pkt);
    m_lstVideo.AddTail(pkt);
    return pkt;
  }
}
