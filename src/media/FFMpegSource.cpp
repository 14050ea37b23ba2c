#include "media/FFMpegSource.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/BaseInst.h"
#include "core/Result.h"

extern "C" {
#include <libavutil/display.h>
#include <libavutil/mem.h>
}

namespace {

const int64_t kLargeFile = 0x40000000;  // 1 GiB
const int32_t kRingMax = 10;            // a ring holding more reuses its oldest packet

int ReadProc(void* opaque, uint8_t* buf, int size) { return static_cast<CFFMpegSource*>(opaque)->ReadData(buf, size); }

int WriteProc(void* opaque, uint8_t* buf, int size) {
  return static_cast<CFFMpegSource*>(opaque)->WriteData(buf, size);
}

int64_t SeekProc(void* opaque, int64_t offset, int whence) {
  return static_cast<CFFMpegSource*>(opaque)->SeekData(offset, whence);
}

int32_t IndexCount(AVStream* st) { return st ? avformat_index_get_entries_count(st) : 0; }

// The two-bit flag field of an index entry read as a signed number
// (1 key frame, -2 discard, -1 both).
int32_t EntryFlags(const AVIndexEntry* e) { return (int32_t)e->flags; }

}  // namespace

CFFMpegSource::CFFMpegSource(CBaseInst* inst) : CBaseSource(inst) {
  SetName("CFFMpegSource");
  m_pCache = new uint8_t[(size_t)m_nCacheCap];
}

CFFMpegSource::~CFFMpegSource() {
  Close();
  ClearSamples();
  delete[] m_pCache;
}

// ---- Time helpers --------------------------------------------------------------

int64_t CFFMpegSource::ToMs(int64_t ts, AVRational tb) {
  if (ts == AV_NOPTS_VALUE) return AV_NOPTS_VALUE;
  if (tb.num <= 0 || tb.den <= 0) return 0;
  return av_rescale_rnd(ts, (int64_t)tb.num * 1000, tb.den, AV_ROUND_ZERO);
}

int64_t CFFMpegSource::FromMs(int64_t ms, AVRational tb) {
  if (tb.num <= 0 || tb.den <= 0) return 0;
  // t x den / num / 1000 with both divisions truncating equals one division
  // by num x 1000; av_rescale_rnd keeps the product from overflowing.
  return av_rescale_rnd(ms, tb.den, (int64_t)tb.num * 1000, AV_ROUND_ZERO);
}

int64_t CFFMpegSource::StartMs() const { return m_llStartTime / 1000; }

// ---- Byte reader -------------------------------------------------------------

int32_t CFFMpegSource::ReadData(uint8_t* buffer, int32_t length) {
  if (!m_pFile || !buffer || length < 0) return AVERROR(EINVAL);
  if (m_llReadPos >= m_llSize) return AVERROR_EOF;
  if (length == 0) return 0;
  // The position is never negative (a refused seek leaves it alone), so the
  // cache reads below stay inside [0, m_nCached).
  int64_t end = m_llReadPos + length;
  if (end <= m_nCached) {
    memcpy(buffer, m_pCache + m_llReadPos, (size_t)length);
    m_llReadPos = end;
    return length;
  }
  int32_t half = m_nCacheCap / 2;
  if (end < half && m_nCached > 0) {
    // Extend the cache contiguously up to half its capacity (or the end of
    // the file) and serve the request from it.
    int64_t limit = m_llSize < half ? m_llSize : half;
    int64_t want = limit - m_nCached;
    if (want > 0) {
      int32_t got = m_pFile->ReadAt(m_nCached, m_pCache + m_nCached, (int32_t)want);
      if (got > 0 && got <= want) {
        m_nCached += got;
        if (end <= m_nCached) {
          memcpy(buffer, m_pCache + m_llReadPos, (size_t)length);
          m_llReadPos = end;
          return length;
        }
      }
    }
  }
  int64_t count = length;
  if (count > m_llSize - m_llReadPos) count = m_llSize - m_llReadPos;
  int32_t got = m_pFile->ReadAt(m_llReadPos, buffer, (int32_t)count);
  if (got <= 0) {
    // End of data, or an IO failure of the file object: tell the demuxer in
    // its own terms.
    return (got == 0 || got == qor::kEnd) ? AVERROR_EOF : AVERROR(EIO);
  }
  if (got > count) got = (int32_t)count;
  if (m_llReadPos == m_nCached && m_llReadPos + got < m_nCacheCap) {
    memcpy(m_pCache + m_nCached, buffer, (size_t)got);
    m_nCached += got;
  }
  m_llReadPos += got;
  return got;
}

int32_t CFFMpegSource::WriteData(uint8_t*, int32_t) { return 0; }

int64_t CFFMpegSource::SeekData(int64_t offset, int32_t whence) {
  whence &= ~AVSEEK_FORCE;
  if (whence == AVSEEK_SIZE) return m_llSize;
  int64_t pos;
  switch (whence) {
    case SEEK_SET:
      pos = offset;
      break;
    case SEEK_CUR:
      pos = m_llReadPos + offset;
      break;
    case SEEK_END:
      pos = m_llSize - offset;
      break;
    default:
      return -1;
  }
  // A position outside the file is refused and the reader stays where it was.
  if (pos < 0 || pos > m_llSize) return -1;
  m_llReadPos = pos;
  return 0;
}

// ---- Packet queues -----------------------------------------------------------

CObjectList<AVPacket>* CFFMpegSource::RingOf(int32_t type) {
  switch (type) {
    case AVMEDIA_TYPE_VIDEO:
      return &m_lstVideo;
    case AVMEDIA_TYPE_AUDIO:
      return &m_lstAudio;
    case AVMEDIA_TYPE_SUBTITLE:
      return &m_lstSubtt;
    default:
      return nullptr;
  }
}

int32_t CFFMpegSource::StreamIndexOf(int32_t type) const {
  switch (type) {
    case AVMEDIA_TYPE_VIDEO:
      return m_nVideoIndex;
    case AVMEDIA_TYPE_AUDIO:
      return m_nAudioIndex;
    case AVMEDIA_TYPE_SUBTITLE:
      return m_nSubttIndex;
    default:
      return -1;
  }
}

AVPacket* CFFMpegSource::GetPacket(int32_t type) {
  CObjectList<AVPacket>* ring = RingOf(type);
  if (ring && ring->GetCount() > kRingMax) {
    AVPacket* pkt = ring->RemoveHead();
    av_packet_unref(pkt);
    return pkt;
  }
  return av_packet_alloc();
}

void CFFMpegSource::FreePackets(CObjectList<AVPacket>* list) {
  if (!list) return;
  while (AVPacket* pkt = list->RemoveHead()) av_packet_free(&pkt);
}

void CFFMpegSource::ClearPackets() {
  FreePackets(&m_lstSubtt);
  FreePackets(&m_lstAudio);
  FreePackets(&m_lstVideo);
  FreePackets(&m_lstPending);
}

void CFFMpegSource::Flush() { ClearPackets(); }

// ---- Open and close --------------------------------------------------------

void CFFMpegSource::ResetState() {
  m_pFmtCtx = nullptr;
  m_pAudioStream = nullptr;
  m_pVideoStream = nullptr;
  m_pSubttStream = nullptr;
  m_nAudioIndex = -1;
  m_nVideoIndex = -1;
  m_nSubttIndex = -1;
  m_nKeyCursor = 0;
  m_llDuration = 0;
  m_llStartTime = -1;
  m_pAvio = nullptr;
  m_llSize = 0;
  m_llReadPos = 0;
  m_nAudioTrackCount = 0;
  m_nAudioTrack = -1;
}

int32_t CFFMpegSource::Close() {
  if (m_pFmtCtx) avformat_close_input(&m_pFmtCtx);
  if (m_pAvio) {
    av_freep(&m_pAvio->buffer);
    avio_context_free(&m_pAvio);
  }
  av_freep(&m_pAvioBuf);
  avcodec_free_context(&m_pVideoCtx);
  avcodec_free_context(&m_pAudioCtx);
  avcodec_free_context(&m_pSubttCtx);
  ResetState();
  ClearPackets();
  delete m_pFile;
  m_pFile = nullptr;
  return 0;
}

AVCodecContext* CFFMpegSource::MakeCodecContext(AVStream* stream) {
  if (!stream) return nullptr;
  AVCodecContext* ctx = avcodec_alloc_context3(nullptr);
  if (!ctx) return nullptr;
  if (avcodec_parameters_to_context(ctx, stream->codecpar) < 0) {
    avcodec_free_context(&ctx);
    return nullptr;
  }
  ctx->time_base = stream->time_base;
  ctx->pkt_timebase = stream->time_base;
  ctx->framerate = stream->avg_frame_rate;
  return ctx;
}

void CFFMpegSource::SelectAudioStream(int32_t index) {
  avcodec_free_context(&m_pAudioCtx);
  if (index < 0 || !m_pFmtCtx || index >= (int32_t)m_pFmtCtx->nb_streams) {
    m_nAudioIndex = -1;
    m_pAudioStream = nullptr;
    return;
  }
  m_nAudioIndex = index;
  m_pAudioStream = m_pFmtCtx->streams[index];
  m_pAudioCtx = MakeCodecContext(m_pAudioStream);
}

int32_t CFFMpegSource::ReadToEnd(int32_t stream, int64_t* endMs) {
  AVPacket* pkt = av_packet_alloc();
  if (!pkt) return qor::kErrFailed;
  while (av_read_frame(m_pFmtCtx, pkt) >= 0) {
    if (endMs && pkt->stream_index == stream && stream >= 0 && stream < (int32_t)m_pFmtCtx->nb_streams) {
      int64_t ts = pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts;
      if (ts != AV_NOPTS_VALUE) {
        int64_t end = ToMs(ts + (pkt->duration > 0 ? pkt->duration : 0), m_pFmtCtx->streams[stream]->time_base);
        if (end != AV_NOPTS_VALUE && end - StartMs() > *endMs) *endMs = end - StartMs();
      }
    }
    av_packet_unref(pkt);
  }
  av_packet_free(&pkt);
  return 0;
}

int32_t CFFMpegSource::Open(const char* path, int64_t size, int32_t kind, bool scan) {
  Close();
  if (!path) return qor::kErrFailed;
  // A source reopened on another file forgets what it learnt about the old one.
  if (!m_pPath || strcmp(m_pPath, path) != 0) {
    ClearSamples();
    m_nKeyFrameCount = 0;
    m_nFrameTime = 40000;
    m_nFrameCount = 0;
    m_nRotation = 0;
  }
  m_nKind = kind;
  m_bScan = scan;
  m_llSize = size;
  m_bEof = false;
  m_nCached = 0;
  char* copy = strdup(path);
  free(m_pPath);
  m_pPath = copy;

  m_pFile = new CMediaIO();
  int32_t r = m_pFile->Open(path, 0, 0, kIOFlagRead);
  if (r != 0) return r;
  if (m_llSize <= 0) m_llSize = m_pFile->GetSize();

  m_pAvioBuf = (uint8_t*)av_malloc((size_t)m_nAvioBufSize);
  if (m_pAvioBuf) m_pAvio = avio_alloc_context(m_pAvioBuf, m_nAvioBufSize, 0, this, ReadProc, WriteProc, SeekProc);
  if (!m_pAvio) {
    QLOG_WARN("avio_alloc_context failed. return NULL");
    return qor::kErrFailed;
  }
  m_pAvioBuf = nullptr;  // the byte reader owns (and may replace) its buffer now

  m_pFmtCtx = avformat_alloc_context();
  if (!m_pFmtCtx) return qor::kErrFailed;
  m_pFmtCtx->pb = m_pAvio;
  m_pFmtCtx->flags = AVFMT_FLAG_CUSTOM_IO;
  r = avformat_open_input(&m_pFmtCtx, nullptr, nullptr, nullptr);
  if (r < 0) {
    // avformat_open_input frees the context on failure.
    m_pFmtCtx = nullptr;
    QLOG_WARN("avformat_open_input, return  % 8dd", r);
    return qor::kErrFailed;
  }
  m_llDataStart = m_pAvio ? avio_tell(m_pAvio) : 0;
  if (m_llDataStart < 0) m_llDataStart = 0;
  m_pFmtCtx->max_analyze_duration = 40000000;
  r = avformat_find_stream_info(m_pFmtCtx, nullptr);
  if (r < 0) {
    QLOG_WARN("avformat_find_stream_info, return  % 8dd", r);
    return qor::kErrFailed;
  }
  return OpenStreams();
}

int32_t CFFMpegSource::OpenStreams() {
  AVFormatContext* fc = m_pFmtCtx;
  const char* fmtName = (fc->iformat && fc->iformat->name) ? fc->iformat->name : "";
  int64_t fcDuration = fc->duration == AV_NOPTS_VALUE ? 0 : fc->duration;

  // Video.
  int32_t vi = av_find_best_stream(fc, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (vi >= 0) {
    m_nVideoIndex = vi;
    m_pVideoStream = fc->streams[vi];
    AVStream* st = m_pVideoStream;
    int32_t entries = IndexCount(st);
    int64_t dur = ToMs(st->duration, st->time_base);
    if (dur == AV_NOPTS_VALUE || dur < 1) dur = fcDuration / 1000;
    if (dur < 1 && entries > 0) dur = ToMs(avformat_index_get_entry(st, entries - 1)->timestamp, st->time_base);
    m_llDuration = dur < 0 ? 0 : dur;

    int64_t ft = m_nFrameTime;
    if (st->avg_frame_rate.num > 0 && st->avg_frame_rate.den > 0)
      ft = (int64_t)st->avg_frame_rate.den * 1000000 / st->avg_frame_rate.num;
    else if (st->r_frame_rate.num > 0 && st->r_frame_rate.den > 0)
      ft = (int64_t)st->r_frame_rate.den * 1000000 / st->r_frame_rate.num;
    if (ft <= 1) {
      if (st->nb_frames >= 1)
        ft = m_llDuration / st->nb_frames * 1000;
      else if (entries > 0)
        ft = m_llDuration / entries * 1000;
      else
        ft = 40000;
    }
    // A frame time that is still not positive (no duration to divide) falls
    // back to the default so that no caller divides by zero.
    if (ft < 1 || ft > INT32_MAX) ft = 40000;
    m_nFrameTime = (int32_t)ft;

    m_nRotation = 0;
    AVDictionaryEntry* rot = av_dict_get(st->metadata, "rotate", nullptr, 0);
    if (rot && rot->value) {
      m_nRotation = (int32_t)atof(rot->value);
    } else {
      // Containers no longer export "rotate"; the same clockwise angle is the
      // negated rotation of the display matrix, kept in [0, 360).
      size_t sdSize = 0;
      const uint8_t* sd = av_stream_get_side_data(st, AV_PKT_DATA_DISPLAYMATRIX, &sdSize);
      if (sd && sdSize >= 9 * sizeof(int32_t)) {
        double a = av_display_rotation_get(reinterpret_cast<const int32_t*>(sd));
        if (!std::isnan(a)) {
          int32_t deg = (int32_t)lround(-a) % 360;
          if (deg < 0) deg += 360;
          m_nRotation = deg;
        }
      }
    }
    m_nFrameCount = st->nb_frames > INT32_MAX ? INT32_MAX : (int32_t)st->nb_frames;
    if (strstr(fmtName, "gif") && m_nFrameCount > 0 && m_llDuration > 0) {
      int64_t gft = m_llDuration / m_nFrameCount * 1000;
      if (gft >= 1 && gft <= INT32_MAX) m_nFrameTime = (int32_t)gft;
    }
  } else if (m_nKind == kSourceVideo) {
    QLOG_WARN("av_find_best_stream video failed.");
    return qor::kErrFailed;
  }

  // Audio.
  int32_t ai = av_find_best_stream(fc, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  if (ai >= 0) {
    SelectAudioStream(ai);
    AVStream* st = m_pAudioStream;
    if (st->duration == AV_NOPTS_VALUE || st->duration < 0) {
      m_llDuration = fcDuration > 0 ? fcDuration * 1000 / 1000000 : 0;
    } else {
      int64_t adur = ToMs(st->duration, st->time_base);
      if (adur != AV_NOPTS_VALUE && adur > m_llDuration) m_llDuration = adur;
    }
  } else if (m_nKind == kSourceAudio) {
    QLOG_WARN("av_find_best_stream audio failed.");
    return qor::kErrFailed;
  }
  if (!m_pVideoStream && !m_pAudioStream) return qor::kErrFailed;

  // Subtitles, only when asked for.
  if (m_nKind == kSourceSubtitle) {
    int32_t si = av_find_best_stream(fc, AVMEDIA_TYPE_SUBTITLE, -1, -1, nullptr, 0);
    if (si < 0) {
      QLOG_WARN("av_find_best_stream subtitle failed.");
      return qor::kErrFailed;
    }
    m_nSubttIndex = si;
    m_pSubttStream = fc->streams[si];
    m_pSubttCtx = MakeCodecContext(m_pSubttStream);
  }
  if (m_pVideoStream) m_pVideoCtx = MakeCodecContext(m_pVideoStream);

  // Audio tracks.
  m_nAudioTrackCount = 0;
  for (unsigned i = 0; i < fc->nb_streams; i++) {
    if (fc->streams[i]->codecpar->codec_type != AVMEDIA_TYPE_AUDIO) continue;
    if ((int32_t)i == m_nAudioIndex) m_nAudioTrack = m_nAudioTrackCount;
    m_nAudioTrackCount++;
  }

  // Start time: the earlier of the two streams' start times, in microseconds.
  if (m_pAudioStream && m_pAudioStream->start_time == AV_NOPTS_VALUE) m_pAudioStream->start_time = 0;
  if (m_pVideoStream && m_pVideoStream->start_time == AV_NOPTS_VALUE) m_pVideoStream->start_time = 0;
  int64_t vStart = m_pVideoStream ? av_rescale_q(m_pVideoStream->start_time, m_pVideoStream->time_base, m_tbMicro) : 0;
  int64_t aStart = m_pAudioStream ? av_rescale_q(m_pAudioStream->start_time, m_pAudioStream->time_base, m_tbMicro) : 0;
  if (m_pVideoStream && m_pAudioStream)
    m_llStartTime = vStart < aStart ? vStart : aStart;
  else
    m_llStartTime = m_pVideoStream ? vStart : aStart;
  if (m_llStartTime == AV_NOPTS_VALUE) m_llStartTime = 0;

  // Complete a missing video index by seeking through the file in 2 s steps.
  if ((m_nKind == kSourceVideo || m_nKind == kSourceAll) && m_pVideoStream && IndexCount(m_pVideoStream) <= 1) {
    AVStream* st = m_pVideoStream;
    int32_t n = IndexCount(st);
    int64_t last = n > 0 ? avformat_index_get_entry(st, n - 1)->timestamp : 0;
    int64_t step = av_rescale_q(2000000, m_tbMicro, st->time_base);
    for (;;) {
      if (av_seek_frame(fc, m_nVideoIndex, last + step, 0) < 0) break;
      n = IndexCount(st);
      if (n == 0) break;
      int64_t now = avformat_index_get_entry(st, n - 1)->timestamp;
      if (now == last) break;
      last = now;
    }
    n = IndexCount(st);
    if (n > 0) {
      int64_t lastTs = avformat_index_get_entry(st, n - 1)->timestamp;
      int64_t g = ToMs(lastTs, st->time_base) - StartMs();
      // The index ends at the last key frame; the frames after it belong to
      // the duration too (files that state no duration of their own).
      if (av_seek_frame(fc, m_nVideoIndex, lastTs, AVSEEK_FLAG_BACKWARD) >= 0) ReadToEnd(m_nVideoIndex, &g);
      if (m_llDuration < 1 || m_llDuration < g) m_llDuration = g;
    }
    Seek(0);
  }

  // Audio-only files without an index: read them through once.
  if (!m_pVideoStream && m_pAudioStream && IndexCount(m_pAudioStream) == 0) {
    // The duration reaches the end of the last packet; what the index or
    // the reading finds never shortens a duration the file states.
    int64_t end = 0;
    ReadToEnd(m_nAudioIndex, &end);
    int32_t n = IndexCount(m_pAudioStream);
    if (n > 0) {
      int64_t last = ToMs(avformat_index_get_entry(m_pAudioStream, n - 1)->timestamp, m_pAudioStream->time_base);
      if (last != AV_NOPTS_VALUE && last > end) end = last;
    }
    if (end > m_llDuration) m_llDuration = end;
    Seek(0);
  }

  if (m_nKind != kSourceVideo && m_nKind != kSourceAll) return 0;

  if (m_bScan && m_pVideoStream) {
    AVCodecID id = m_pVideoStream->codecpar->codec_id;
    if (id != AV_CODEC_ID_MJPEG && id != AV_CODEC_ID_PNG && (m_llDuration < 11 || IndexCount(m_pVideoStream) == 0)) {
      ReadToEnd();
      Seek(0);
    }
  }

  if (m_pVideoStream) {
    int32_t n = IndexCount(m_pVideoStream);
    int32_t keys = 0;
    for (int32_t i = 0; i < n; i++)
      if (EntryFlags(avformat_index_get_entry(m_pVideoStream, i)) == 1) keys++;
    m_nKeyFrameCount += keys;
  }
  return 0;
}

int32_t CFFMpegSource::SetAudioTrack(int32_t track) {
  if (track < 0 || track >= m_nAudioTrackCount || !m_pFmtCtx) return qor::kErrFailed;
  if (track == m_nAudioTrack) return 0;
  ClearPackets();
  int32_t n = 0;
  for (unsigned i = 0; i < m_pFmtCtx->nb_streams; i++) {
    if (m_pFmtCtx->streams[i]->codecpar->codec_type != AVMEDIA_TYPE_AUDIO) continue;
    if (n == track) {
      m_nAudioTrack = track;
      SelectAudioStream((int32_t)i);
      return 0;
    }
    n++;
  }
  return qor::kErrFailed;
}

AVCodecContext* CFFMpegSource::GetCodecContext(int32_t type) {
  switch (type) {
    case AVMEDIA_TYPE_VIDEO:
      return m_pVideoStream ? m_pVideoCtx : nullptr;
    case AVMEDIA_TYPE_AUDIO:
      return m_pAudioStream ? m_pAudioCtx : nullptr;
    case AVMEDIA_TYPE_SUBTITLE:
      return m_pSubttStream ? m_pSubttCtx : nullptr;
    default:
      return nullptr;
  }
}

AVFormatContext* CFFMpegSource::GetFormatContext() { return m_pFmtCtx; }

AVStream* CFFMpegSource::GetStream(int32_t type, int32_t flags) {
  if (!m_pFmtCtx) return nullptr;
  int32_t i = av_find_best_stream(m_pFmtCtx, (AVMediaType)type, -1, -1, nullptr, flags);
  return i < 0 ? nullptr : m_pFmtCtx->streams[i];
}

// ---- Packets -------------------------------------------------------------------

AVPacket* CFFMpegSource::ReadPacket(int32_t type) {
  CObjectList<AVPacket>* ring = RingOf(type);
  if (!ring) return nullptr;
  int32_t want = StreamIndexOf(type);

  // A packet of this stream read ahead earlier comes first.
  POSITION pos = m_lstPending.GetHeadPosition();
  while (pos) {
    POSITION at = pos;
    AVPacket* pkt = m_lstPending.GetNext(pos);
    if (want >= 0 && pkt->stream_index == want) {
      m_lstPending.RemoveAt(at);
      ring->AddTail(pkt);
      return pkt;
    }
  }
  if (m_bEof || !m_pFmtCtx) return nullptr;

  bool exporting = m_pBaseInst && CBaseInst::IsExporting(m_pBaseInst);
  int64_t startMs = StartMs();
  while (!m_bEof) {
    AVPacket* pkt = GetPacket(type);
    if (!pkt) return nullptr;
    if (av_read_frame(m_pFmtCtx, pkt) < 0) {
      ring->AddTail(pkt);
      m_bEof = true;
      return nullptr;
    }
    if (pkt->pts == AV_NOPTS_VALUE && pkt->dts == AV_NOPTS_VALUE) {
      // Nothing to time it by: hand nothing out, but keep reading next time.
      ring->AddTail(pkt);
      return nullptr;
    }
    if (pkt->pts == AV_NOPTS_VALUE)
      pkt->pts = pkt->dts;
    else if (pkt->dts == AV_NOPTS_VALUE)
      pkt->dts = pkt->pts - 40;
    AVStream* st = (pkt->stream_index >= 0 && pkt->stream_index < (int32_t)m_pFmtCtx->nb_streams)
                       ? m_pFmtCtx->streams[pkt->stream_index]
                       : nullptr;
    if (!st) {
      av_packet_free(&pkt);
      continue;
    }
    if (exporting && pkt->stream_index == m_nVideoIndex) {
      pkt->pos = pkt->pts;
      pkt->duration = pkt->dts;
    } else {
      int64_t d = ToMs(pkt->duration, st->time_base);
      pkt->duration = d == AV_NOPTS_VALUE ? 0 : d;
    }
    pkt->pts = ToMs(pkt->pts, st->time_base) - startMs;
    pkt->dts = ToMs(pkt->dts, st->time_base) - startMs;
    if (want >= 0 && pkt->stream_index == want) {
      ring->AddTail(pkt);
      return pkt;
    }
    if (m_nKind == kSourceAll && (pkt->stream_index == m_nAudioIndex || pkt->stream_index == m_nVideoIndex ||
                                  (m_nSubttIndex >= 0 && pkt->stream_index == m_nSubttIndex))) {
      m_lstPending.AddTail(pkt);
    } else {
      av_packet_free(&pkt);
    }
  }
  return nullptr;
}

// ---- Seeking -------------------------------------------------------------------

int32_t CFFMpegSource::SeekStream(int32_t index, AVStream* stream, int64_t ts) {
  m_nDemuxSeeks++;
  int32_t r = av_seek_frame(m_pFmtCtx, index, ts, AVSEEK_FLAG_BACKWARD);
  if (r < 0) {
    m_nDemuxSeeks++;
    r = av_seek_frame(m_pFmtCtx, -1, av_rescale_q(ts, stream->time_base, m_tbMicro), AVSEEK_FLAG_BACKWARD);
  }
  return r;
}

int32_t CFFMpegSource::SeekStart() {
  if (!m_pFmtCtx) return qor::kErrState;
  const AVInputFormat* fmt = m_pFmtCtx->iformat;
  // A demuxer without a seek of its own (MPEG-TS, MPEG-PS, raw streams)
  // searches timestamps and may resume after the first key frame even for
  // the stream's start; going back to the first packet's byte position
  // cannot miss anything.
  if (fmt && !fmt->read_seek && !fmt->read_seek2 && !(fmt->flags & AVFMT_NO_BYTE_SEEK)) {
    m_nDemuxSeeks++;
    if (av_seek_frame(m_pFmtCtx, -1, m_llDataStart, AVSEEK_FLAG_BYTE) >= 0) return 0;
  }
  // Demuxers with their own seek keep state a byte seek would bypass. They
  // drop what precedes the seek stream's key frame, so seek on the wanted
  // stream whose first packet comes first (an audio packet may come before
  // the first video key frame); the other stream serves when that fails.
  // Packets before the stated start (an encoder's priming packets that an
  // edit list hides) are packets of the file too.
  auto earliest = [](AVStream* st) {
    int64_t ts = st->start_time == AV_NOPTS_VALUE ? 0 : st->start_time;
    if (IndexCount(st) > 0) ts = std::min(ts, avformat_index_get_entry(st, 0)->timestamp);
    return ts;
  };
  AVStream* first = nullptr;
  AVStream* second = nullptr;
  bool video = (m_nKind == kSourceVideo || m_nKind == kSourceAll) && m_pVideoStream;
  bool audio = (m_nKind == kSourceAudio || m_nKind == kSourceAll || !video) && m_pAudioStream;
  if (video) first = m_pVideoStream;
  if (audio) {
    if (!first) {
      first = m_pAudioStream;
    } else if (av_compare_ts(earliest(m_pAudioStream), m_pAudioStream->time_base, earliest(m_pVideoStream),
                             m_pVideoStream->time_base) < 0) {
      second = first;
      first = m_pAudioStream;
    } else {
      second = m_pAudioStream;
    }
  }
  int32_t r = -1;
  for (AVStream* st : {first, second}) {
    if (!st) continue;
    r = SeekStream(st->index, st, earliest(st));
    if (r >= 0) break;
  }
  return r;
}

int32_t CFFMpegSource::FindKeyAfterSeek(int64_t limit) {
  // Packets come in decode order: once a packet is decoded after the limit,
  // no key frame presented at or before it follows.
  for (int32_t empty = 0; empty < 1000;) {
    AVPacket* pkt = ReadPacket(AVMEDIA_TYPE_VIDEO);
    if (!pkt) {
      if (m_bEof) return -1;
      empty++;  // a packet without times; the next one may have them
      continue;
    }
    m_lstVideo.Remove(pkt);
    if (pkt->flags & AV_PKT_FLAG_KEY) {
      if (pkt->pts <= limit) {
        // The next video read returns it again.
        m_lstPending.AddTail(pkt);
        return 1;
      }
      av_packet_free(&pkt);
      return 0;
    }
    // A picture of the group before: it cannot be decoded without its key
    // frame, which lies before the landing.
    bool late = pkt->dts > limit;
    av_packet_free(&pkt);
    if (late) return 0;
  }
  return 0;
}

int32_t CFFMpegSource::Seek(int64_t time) {
  AVStream* st = nullptr;
  int32_t index = -1;
  bool video = (m_nKind == kSourceVideo || m_nKind == kSourceAll) && m_pVideoStream;
  if (video) {
    st = m_pVideoStream;
    index = m_nVideoIndex;
  } else if ((m_nKind == kSourceAudio || m_nKind == kSourceAll) && m_pAudioStream) {
    st = m_pAudioStream;
    index = m_nAudioIndex;
  }
  if (!st || index < 0 || !m_pFmtCtx) return qor::kErrState;

  int64_t s = av_rescale_q(m_llStartTime < 0 ? 0 : m_llStartTime, m_tbMicro, st->time_base);
  int32_t r = time <= 0 ? SeekStart() : SeekStream(index, st, s + FromMs(time, st->time_base));
  ClearPackets();
  m_bEof = false;

  if (r >= 0 && time > 0 && video) {
    // The demuxer's landing is checked: the first key frame read must not be
    // later than the target, or the picture at the target cannot be decoded
    // from it. Otherwise step back, twice as far each time, and after a few
    // steps start from the beginning of the file, so one seek costs a
    // bounded number of demuxer seeks whatever the timestamps of the file.
    const int32_t kMaxSteps = 6;
    int64_t limit = time;
    int64_t step = 5000;
    for (int32_t i = 0;; i++) {
      if (FindKeyAfterSeek(limit) == 1) break;
      ClearPackets();
      m_bEof = false;
      int64_t h = time - step;
      if (i >= kMaxSteps || h <= 0) {
        SeekStart();
        ClearPackets();
        break;
      }
      SeekStream(index, st, s + FromMs(h, st->time_base));
      ClearPackets();
      m_bEof = false;
      step *= 2;
    }
  }
  m_llLastSeek = time;
  m_bEof = false;
  m_nKeyCursor = 0;
  return r < 0 ? qor::kErrFailed : 0;
}

bool CFFMpegSource::FindGop(int64_t current, int64_t* start, int64_t* end) {
  if (!m_pVideoStream || m_lstSamples.GetCount() > 0) return false;
  int32_t n = IndexCount(m_pVideoStream);
  if (n == 0) return false;
  int64_t startMs = StartMs();
  bool found = false;
  int64_t gs = 0;
  int64_t ge = INT64_MAX;  // the last group runs to the end of the stream
  for (int32_t i = 0; i < n; i++) {
    const AVIndexEntry* e = avformat_index_get_entry(m_pVideoStream, i);
    if (EntryFlags(e) != 1) continue;
    int64_t k = ToMs(e->timestamp, m_pVideoStream->time_base) - startMs;
    if (k <= current) {
      gs = k;
      found = true;
    } else {
      ge = k;
      break;
    }
  }
  *start = gs;
  *end = ge;
  return found;
}

int32_t CFFMpegSource::SeekIfNeeded(bool force, int64_t target, int64_t current) {
  if (force || target < current) return Seek(target);
  int64_t gs = 0, ge = 0;
  if (!FindGop(current, &gs, &ge)) return Seek(target);
  if (current < gs || current >= ge || target < gs || target >= ge) return Seek(target);
  return qor::kErrNotSupported;
}

bool CFFMpegSource::CanDecodeForward(int64_t current, int64_t target) {
  if (current == target) return false;
  if (current > target + m_nFrameTime / 1000) return false;
  if (target - current < m_nFrameTime / 100) return true;
  int64_t gs = 0, ge = 0;
  if (!FindGop(current, &gs, &ge)) return true;
  return current >= gs && current < ge && target >= gs && target < ge;
}

AVPacket* CFFMpegSource::ReadKeyFrame(int64_t time) {
  if (!m_pVideoStream || !m_pFmtCtx) return nullptr;
  AVStream* st = m_pVideoStream;
  int64_t startMs = StartMs();
  int64_t lowest = 0;
  if (time > 0) {
    int32_t n = IndexCount(st);
    if (n > 0 && m_lstSamples.GetCount() == 0) {
      if (m_nKeyCursor >= n) return nullptr;
      const AVIndexEntry* chosen = nullptr;
      for (int32_t i = m_nKeyCursor; i < n; i++) {
        const AVIndexEntry* e = avformat_index_get_entry(st, i);
        if (EntryFlags(e) == 1 && ToMs(e->timestamp, st->time_base) - startMs >= time) {
          chosen = e;
          m_nKeyCursor = i + 1;
          break;
        }
      }
      if (!chosen) return nullptr;
      int64_t ts = chosen->timestamp;
      lowest = ts - 1;
      if (av_seek_frame(m_pFmtCtx, m_nVideoIndex, ts, AVSEEK_FLAG_BACKWARD) < 0) return nullptr;
    } else {
      if (m_nKeyCursor >= m_lstSamples.GetCount()) return nullptr;
      const qorSampleItem* chosen = nullptr;
      int32_t keys = 0;
      POSITION pos = m_lstSamples.GetHeadPosition();
      while (pos) {
        qorSampleItem* item = m_lstSamples.GetNext(pos);
        if (item->flags != 1) continue;
        keys++;
        if (item->time >= time) {
          chosen = item;
          m_nKeyCursor = keys;
          break;
        }
      }
      if (!chosen) return nullptr;
      lowest = FromMs(chosen->time + startMs - 10, st->time_base);
      if (lowest < 0) lowest = 0;
      if (av_seek_frame(m_pFmtCtx, m_nVideoIndex, lowest, AVSEEK_FLAG_BACKWARD) < 0) return nullptr;
    }
    // The demuxer has moved: an end reached before no longer holds.
    m_bEof = false;
  }

  while (!m_bEof) {
    AVPacket* pkt = GetPacket(AVMEDIA_TYPE_VIDEO);
    if (!pkt) return nullptr;
    if (av_read_frame(m_pFmtCtx, pkt) < 0) {
      av_packet_free(&pkt);
      m_bEof = true;
      return nullptr;
    }
    if (pkt->stream_index != m_nVideoIndex) {
      av_packet_free(&pkt);
      continue;
    }
    if (pkt->pts == AV_NOPTS_VALUE) pkt->pts = pkt->dts;
    // A packet without any time compares below every acceptable timestamp.
    if (pkt->pts == AV_NOPTS_VALUE || pkt->pts < lowest || pkt->flags != AV_PKT_FLAG_KEY) {
      av_packet_free(&pkt);
      continue;
    }
    if (pkt->dts == AV_NOPTS_VALUE) pkt->dts = pkt->pts;
    pkt->pts = ToMs(pkt->pts, st->time_base) - startMs;
    pkt->dts = ToMs(pkt->dts, st->time_base) - startMs;
    int64_t d = ToMs(pkt->duration, st->time_base);
    pkt->duration = d == AV_NOPTS_VALUE ? 0 : d;
    m_lstVideo.AddTail(pkt);
    return pkt;
  }
  return nullptr;
}

// ---- Sample index ---------------------------------------------------------------

void CFFMpegSource::RepairTime(qorSampleItem* item, int64_t* prev) {
  if ((item->time == 0 || item->time <= *prev) && *prev > 0) item->time = *prev + m_nFrameTime / 1000;
  *prev = item->time;
}

void CFFMpegSource::BuildIndex() {
  CAutoLock lock(&m_lock);
  if (!m_pVideoStream || !m_pFmtCtx) return;
  // The index is built once; a later call finds the records and keeps them.
  if (m_lstSamples.GetCount() > 0) return;
  AVStream* st = m_pVideoStream;
  int64_t startMs = StartMs();
  const char* fmtName = (m_pFmtCtx->iformat && m_pFmtCtx->iformat->name) ? m_pFmtCtx->iformat->name : "";
  int32_t n = IndexCount(st);

  bool fromIndex = strstr(fmtName, "mov") || strstr(fmtName, "mp4");
  if (!fromIndex && m_llSize > kLargeFile && n > 0) {
    fromIndex = true;
    int64_t g = ToMs(avformat_index_get_entry(st, n - 1)->timestamp, st->time_base) - startMs;
    if (m_llDuration <= 0 || m_llDuration < g) m_llDuration = g;
  }

  if (fromIndex && n > 0) {
    int32_t keys = 0;
    for (int32_t i = 0; i < n; i++)
      if (EntryFlags(avformat_index_get_entry(st, i)) == 1) keys++;
    if (keys > 10 && (keys < n / 4 || m_llSize > kLargeFile)) {
      int64_t prev = 0;
      for (int32_t i = 0; i < n; i++) {
        const AVIndexEntry* e = avformat_index_get_entry(st, i);
        qorSampleItem* item = new qorSampleItem;
        item->time = ToMs(e->timestamp, st->time_base) - startMs;
        item->pos = e->pos;
        item->flags = EntryFlags(e);
        item->size = e->size;
        RepairTime(item, &prev);
        m_lstSamples.AddTail(item);
      }
    }
  }
  if (m_lstSamples.GetCount() > 0) return;

  // Every packet of the file is wanted, whatever the reader has read
  // already: start at the beginning (the reader returns to the last seek
  // target below).
  if (SeekStart() < 0) av_seek_frame(m_pFmtCtx, -1, 0, AVSEEK_FLAG_BYTE | AVSEEK_FLAG_BACKWARD);
  AVPacket* pkt = av_packet_alloc();
  if (!pkt) return;
  int64_t prev = 0;
  while (av_read_frame(m_pFmtCtx, pkt) >= 0) {
    if (pkt->stream_index == m_nVideoIndex) {
      int64_t ts = pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts;
      qorSampleItem* item = new qorSampleItem;
      // A packet without any time is placed one frame after the previous one
      // by the repair below instead of being converted.
      item->time = ts == AV_NOPTS_VALUE ? 0 : ToMs(ts, st->time_base) - startMs;
      item->pos = pkt->pos;
      item->flags = pkt->flags;
      item->size = pkt->size;
      RepairTime(item, &prev);
      m_lstSamples.AddTail(item);
    }
    av_packet_unref(pkt);
  }
  av_packet_free(&pkt);

  qorSampleItem* last = m_lstSamples.GetTail();
  if (last) {
    if (m_llDuration != 0) {
      double x = (double)last->time / (double)m_llDuration;
      if (x > 1.9 && x < 2.1) {
        POSITION pos = m_lstSamples.GetHeadPosition();
        while (pos) m_lstSamples.GetNext(pos)->time /= 2;
      }
    } else {
      m_llDuration = last->time;
    }
  }
  Seek(m_llLastSeek);
  last = m_lstSamples.GetTail();
  if (m_llDuration <= 0 && last) m_llDuration = last->time;
  SortSamples();
}

void CFFMpegSource::ShareIndex(CBaseSource* other) {
  if (!other || other == this) return;
  AVStream* mine = m_nKind == kSourceVideo ? m_pVideoStream : m_nKind == kSourceAudio ? m_pAudioStream : nullptr;
  if (!mine) return;
  AVStream* theirs = other->GetStream(m_nKind, 0);
  if (!theirs) return;
  int32_t n = IndexCount(theirs);
  if (n <= 0 || n <= IndexCount(mine)) return;
  // The demuxer's index can only be extended through av_add_index_entry,
  // which keeps it sorted and replaces entries of equal timestamp.
  bool sameBase = av_cmp_q(mine->time_base, theirs->time_base) == 0;
  for (int32_t i = 0; i < n; i++) {
    const AVIndexEntry* e = avformat_index_get_entry(theirs, i);
    if (!e) continue;
    int64_t ts = sameBase ? e->timestamp : av_rescale_q(e->timestamp, theirs->time_base, mine->time_base);
    av_add_index_entry(mine, e->pos, ts, e->size, e->min_distance, e->flags & 3);
  }
}
