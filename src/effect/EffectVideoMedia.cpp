/*
 * Demuxes one video clip with FFmpeg through a custom I/O context whose read, write and seek
 * callbacks go to the clip's own file reader, and decodes its selected video stream on demand.
 * Open builds, in order, the I/O buffer, the file reader, the I/O and format contexts, the chosen
 * stream and a codec context for EffectVideoDec; Close frees them all and resets the state. Reads
 * keep a growing prefix of the file in m_cache, so repeated reads near its start come from memory.
 * Frames come from packets read in order, after a backward seek, or from the key entries of the
 * stream's index.
 */
#include "effect/EffectVideoMedia.h"

#include <cstring>

#include "core/BaseLog.h"
#include "core/Result.h"

namespace qor_effect {

namespace {

// The opaque pointer is the EffectVideoMedia given to avio_alloc_context in OpenClip; each
// callback forwards to that object.
int ReadCallback(void* opaque, uint8_t* buffer, int size) {
  return static_cast<EffectVideoMedia*>(opaque)->ReadData(buffer, size);
}

int WriteCallback(void* opaque, uint8_t* buffer, int size) {
  return static_cast<EffectVideoMedia*>(opaque)->WriteData(buffer, size);
}

int64_t SeekCallback(void* opaque, int64_t offset, int whence) {
  return static_cast<EffectVideoMedia*>(opaque)->SeekData(offset, whence);
}

// ticks * 1000 * num / den, in 64-bit integers.
int64_t TicksToMs(int64_t ticks, AVRational tb) {
  // A zero denominator gives 0 instead of a division by zero. Example: 3000 ticks at 1/90000 give
  // 3000 * 1000 * 1 / 90000 = 33 ms, truncated.
  if (tb.den == 0) return 0;
  return ticks * 1000 * tb.num / tb.den;
}

}  // namespace

// ---- EffectVideoDec ------------------------------------------------------------

EffectVideoDec::~EffectVideoDec() { DropQueued(); }

void EffectVideoDec::DropQueued() {
  // Clearing also cancels a pending drain and marks the input idle, so the next DecodeTo starts
  // from a fresh queue.
  for (AVPacket* p : m_queued) av_packet_free(&p);
  m_queued.clear();
  m_drainQueued = false;
  m_inputIdle = true;
}

void EffectVideoDec::Flush() {
  DropQueued();
  // The queue is emptied first so none of its packets reaches the decoder after the flush.
  CVideoDecCore::Flush();
}

int32_t EffectVideoDec::Close() {
  DropQueued();
  return CVideoDecCore::Close();
}

bool EffectVideoDec::SendQueued() {
  while (!m_queued.empty()) {
    // Packets are sent only from the front, which keeps their decode order.
    const int sent = avcodec_send_packet(m_pCodecCtx, m_queued.front());
    if (sent == AVERROR(EAGAIN)) return true;  // kept for the next step
    // Any result other than EAGAIN means the decoder took or refused this packet; either way it
    // leaves the queue, and a refusal returns false.
    av_packet_free(&m_queued.front());
    m_queued.pop_front();
    if (sent < 0) return false;
    // The decoder now holds input, so a queued drain waits until a receive reports EAGAIN.
    m_inputIdle = false;
  }
  // The drain request goes only to a decoder that has taken every packet
  // (it asked for more input): one sent while a packet still waits inside
  // the decoder's input would end the stream before that packet.
  if (m_drainQueued && m_inputIdle) {
    const int sent = avcodec_send_packet(m_pCodecCtx, nullptr);
    if (sent == AVERROR(EAGAIN)) return true;  // the drain request waits too
    m_drainQueued = false;
    if (sent < 0) return false;
  }
  return true;
}

int32_t EffectVideoDec::DecodeTo(AVPacket* packet, AVFrame* frame) {
  if (!m_pCodecCtx || !frame) return -1;
  // Every step decodes with the default discard settings, whatever the context had before.
  m_pCodecCtx->skip_loop_filter = AVDISCARD_DEFAULT;
  m_pCodecCtx->skip_frame = AVDISCARD_DEFAULT;
  if (packet) {
    // The decoder may refuse a packet while its output is full (EAGAIN);
    // packets wait here, in order, until it takes them, so none is lost.
    AVPacket* copy = av_packet_clone(packet);
    if (!copy) return -1;
    m_queued.push_back(copy);
  } else if (m_pLastPacket) {
    m_drainQueued = true;  // the drain request follows the waiting packets
  }
  m_pLastPacket = packet;
  // Each round hands over what the decoder takes and receives; a round
  // without a frame lets the decoder take the next waiting packet.
  for (size_t round = 0; round <= m_queued.size() + 1; ++round) {
    if (!SendQueued()) return -1;
    const int got = avcodec_receive_frame(m_pCodecCtx, frame);
    if (got == 0) {
      // A frame without pts takes the decoder's best-effort timestamp.
      if (frame->pts == AV_NOPTS_VALUE) frame->pts = frame->best_effort_timestamp;
      return 0;
    }
    if (got != AVERROR(EAGAIN)) return -1;
    // EAGAIN from receive means the decoder wants input, which is when a queued drain may be sent.
    m_inputIdle = true;
    // Nothing is left to send, so no frame can come from this call.
    if (m_queued.empty() && !m_drainQueued) return -1;
  }
  return -1;
}

// The returned frame is the decoder's reused m_pFrame, overwritten by the next step.
AVFrame* EffectVideoDec::Decode(AVPacket* packet) { return DecodeTo(packet, m_pFrame) == 0 ? m_pFrame : nullptr; }

// ---- EffectVideoMedia ----------------------------------------------------------

EffectVideoMedia::EffectVideoMedia() : m_cache((size_t)kCacheCapacity) { ResetState(); }

// From a destructor a virtual call reaches no override, so this class's Close runs.
EffectVideoMedia::~EffectVideoMedia() { EffectVideoMedia::Close(); }

void EffectVideoMedia::ResetState() {
  m_fmt = nullptr;
  m_streamIndex = -1;
  m_stream = nullptr;
  m_keyCursor = 0;
  m_duration = 0;
  m_io = nullptr;
  m_readPos = 0;
  m_fileSize = 0;
}

int32_t EffectVideoMedia::Open(const char* path, int32_t mode) {
  // A clip that does not open leaves the source empty, as after Close.
  const int32_t r = OpenClip(path, mode);
  if (r != 0) Close();
  return r;
}

int32_t EffectVideoMedia::OpenClip(const char* path, int32_t mode) {
  Close();
  m_mode = mode;
  m_eos = false;
  m_cached = 0;
  m_path = path ? path : "";
  // After avio_alloc_context the I/O context holds this buffer; until then each failure path frees
  // it here.
  uint8_t* ioBuffer = (uint8_t*)av_malloc((size_t)m_ioBufferSize);
  if (!ioBuffer) return qor::kErrFailed;
  m_file.reset(new CFileIO());
  const int32_t opened = m_file->Open(m_path.c_str(), 0, 0, kIOFlagRead);
  if (opened != 0) {
    av_free(ioBuffer);
    return opened;
  }
  m_fileSize = m_file->GetSize();
  // A write flag of 0 makes the context read-only; the write callback only reports 0 bytes.
  m_io = avio_alloc_context(ioBuffer, m_ioBufferSize, 0, this, ReadCallback, WriteCallback, SeekCallback);
  if (!m_io) {
    av_free(ioBuffer);
    return qor::kErrFailed;
  }
  m_fmt = avformat_alloc_context();
  // Returning here leaves m_io allocated; Open's Close frees it.
  if (!m_fmt) return qor::kErrFailed;
  m_fmt->pb = m_io;
  m_fmt->flags |= AVFMT_FLAG_CUSTOM_IO;
  // On failure avformat_open_input frees the context (not the I/O context).
  if (avformat_open_input(&m_fmt, nullptr, nullptr, nullptr) < 0) return qor::kErrFailed;
  if (avformat_find_stream_info(m_fmt, nullptr) < 0) return qor::kErrFailed;
  if (mode == 0 || mode == 2) {
    const int index = av_find_best_stream(m_fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (index >= 0) {
      m_streamIndex = index;
      m_stream = m_fmt->streams[index];
      m_duration = m_stream->duration;
    } else if (mode == 0) {
      return qor::kErrFailed;
    }
  }
  // Any mode without a selected stream fails here: mode 2 with no video stream, and modes other
  // than 0 and 2.
  if (!m_stream) return qor::kErrFailed;
  m_streamCtx = avcodec_alloc_context3(nullptr);
  if (!m_streamCtx || avcodec_parameters_to_context(m_streamCtx, m_stream->codecpar) < 0) return qor::kErrFailed;
  // pkt_timebase tells the decoder that packet times are in the stream's ticks.
  m_streamCtx->pkt_timebase = m_stream->time_base;
  // A codec without a decoder still opens: every decode then gives nothing.
  m_dec.Open(m_streamCtx);
  m_frameDuration = CalcFrameDuration();
  return 0;
}

int32_t EffectVideoMedia::Close() {
  m_dec.Close();
  // avformat_close_input accepts a null context and sets the pointer to null.
  avformat_close_input(&m_fmt);
  if (m_io) {
    // The buffer is freed through the context, since the demuxer may replace the one OpenClip
    // allocated.
    av_freep(&m_io->buffer);
    avio_context_free(&m_io);
  }
  avcodec_free_context(&m_streamCtx);
  // ResetState runs after the frees because it nulls the pointers they use.
  ResetState();
  ClearPackets();
  FreeFrames(m_frameCache);
  m_file.reset();
  m_frameDuration = 0;
  return 0;
}

int64_t EffectVideoMedia::CalcFrameDuration() const {
  if (!m_stream) return 0;
  AVRational rate = {0, 1};
  if (m_stream->avg_frame_rate.num > 0 && m_stream->avg_frame_rate.den > 0)
    rate = m_stream->avg_frame_rate;
  else if (m_stream->r_frame_rate.num > 0 && m_stream->r_frame_rate.den > 0)
    rate = m_stream->r_frame_rate;
  // Without a positive rate a frame has no length: every index then shows
  // the first frame.
  if (rate.num <= 0 || m_stream->time_base.num <= 0 || m_stream->time_base.den <= 0) return 0;
  // Ticks per frame are the inverse time base over the rate. Example: time base 1/90000 at 30 fps
  // gives 90000 / 30 = 3000 ticks; 1/24000 at 24000/1001 gives 1001.
  return (int64_t)av_q2d(av_div_q(av_inv_q(m_stream->time_base), rate));
}

float EffectVideoMedia::GetFrameRate() const {
  if (!m_stream || m_stream->avg_frame_rate.den == 0) return 0.0f;
  return (float)m_stream->avg_frame_rate.num / (float)m_stream->avg_frame_rate.den;
}

int32_t EffectVideoMedia::GetWidth() const { return m_stream ? m_stream->codecpar->width : 0; }

int32_t EffectVideoMedia::GetHeight() const { return m_stream ? m_stream->codecpar->height : 0; }

AVRational EffectVideoMedia::GetTimeBase() const { return m_stream ? m_stream->time_base : AVRational{0, 1}; }

int32_t EffectVideoMedia::GetFrameCount() {
  if (!m_stream) return 0;
  // Only the low 32 bits are kept; a result that is not positive, including the unknown count 0,
  // gives 0.
  const int32_t n = (int32_t)(uint32_t)(uint64_t)m_stream->nb_frames;
  return n > 0 ? n : 0;
}

bool EffectVideoMedia::SameKeyRange(int64_t a, int64_t b) const {
  if (!m_stream) return false;
  const int ia = av_index_search_timestamp(m_stream, a, AVSEEK_FLAG_BACKWARD);
  const int ib = av_index_search_timestamp(m_stream, b, AVSEEK_FLAG_BACKWARD);
  // A time before the first entry, or a stream without an index, gives -1, which never matches.
  return ia >= 0 && ia == ib;
}

// ---- I/O callbacks ---------------------------------------------------------------

int32_t EffectVideoMedia::ReadData(uint8_t* buffer, int32_t size) {
  if (!m_file || !buffer || size < 0) return AVERROR(EINVAL);
  // A read at or past the end reports EOF before touching the file.
  if (m_readPos >= m_fileSize) return AVERROR_EOF;
  const int64_t end = m_readPos + size;
  // A request that lies wholly in the cached prefix is served from memory.
  if (end <= m_cached) {
    memcpy(buffer, m_cache.data() + m_readPos, (size_t)size);
    m_readPos = end;
    return size;
  }
  const int64_t half = m_cacheCapacity / 2;
  // Example: with a capacity of 0x400000, half is 2 MiB; a read ending below it, once anything is
  // cached, grows the cache to 2 MiB (or the file size) with a single ReadAt.
  if (end < half && m_cached > 0) {
    // Fill the cache up to half its capacity (the whole file when smaller).
    const int64_t upTo = m_fileSize < half ? m_fileSize : half;
    const int64_t want = upTo - m_cached;
    if (want > 0) {
      const int32_t got = m_file->ReadAt(m_cached, m_cache.data() + m_cached, (int32_t)want);
      if (got > 0) m_cached += got;
    }
    if (end <= m_cached) {
      memcpy(buffer, m_cache.data() + m_readPos, (size_t)size);
      m_readPos = end;
      return size;
    }
  }
  int32_t count = size;
  // The read is clamped to the bytes left in the file.
  if (m_fileSize - m_readPos < count) count = (int32_t)(m_fileSize - m_readPos);
  const int32_t got = m_file->ReadAt(m_readPos, buffer, count);
  // Both 0 and qor::kEnd from the reader mean the end of the file.
  if (got == 0 || got == qor::kEnd) return AVERROR_EOF;
  if (got < 0) return AVERROR(EIO);
  // A read that continues the cached prefix is kept, when it fits whole.
  if (m_readPos == m_cached && m_readPos + got <= m_cacheCapacity) {
    memcpy(m_cache.data() + m_cached, buffer, (size_t)got);
    m_cached += got;
  }
  m_readPos += got;
  return got;
}

int32_t EffectVideoMedia::WriteData(const uint8_t*, int32_t) { return 0; }

int64_t EffectVideoMedia::SeekData(int64_t offset, int32_t whence) {
  // AVSEEK_FORCE is ignored; only the seek mode matters.
  whence &= ~AVSEEK_FORCE;
  // AVSEEK_SIZE asks for the file size and leaves the read position as it is.
  if (whence == AVSEEK_SIZE) return m_fileSize;
  int64_t pos;
  if (whence == SEEK_SET)
    pos = offset;
  else if (whence == SEEK_CUR)
    pos = m_readPos + offset;
  else
    return -1;
  // A position outside the file is refused and the old one kept.
  if (pos < 0 || pos > m_fileSize) return -1;
  m_readPos = pos;
  return 0;
}

// ---- Packets ---------------------------------------------------------------------

AVPacket* EffectVideoMedia::GetPacket(int32_t kind) {
  // Once the pool holds more than ten packets, its oldest is unreferenced and reused, so a packet
  // from ReadPacket stays intact only until it reaches the head of a full pool.
  if (kind == 0 && m_packets.GetCount() > 10) {
    AVPacket* p = m_packets.RemoveHead();
    av_packet_unref(p);
    return p;
  }
  return av_packet_alloc();
}

void EffectVideoMedia::FreePackets(CObjectList<AVPacket>& list) {
  while (AVPacket* p = list.RemoveHead()) av_packet_free(&p);
}

void EffectVideoMedia::ClearPackets() { FreePackets(m_packets); }

int32_t EffectVideoMedia::FreeFrames(std::vector<AVFrame*>& frames) {
  const int32_t n = (int32_t)frames.size();
  for (AVFrame*& f : frames) av_frame_free(&f);
  frames.clear();
  return n;
}

AVPacket* EffectVideoMedia::ReadPacket(int32_t kind) {
  if (kind != 0 || m_eos || !m_fmt) return nullptr;
  for (;;) {
    AVPacket* p = GetPacket(0);
    if (!p) return nullptr;
    // The packet of a failed read stays in the pool to be freed with it; the end flag stops
    // further reads until a seek.
    if (av_read_frame(m_fmt, p) < 0) {
      m_packets.AddTail(p);
      m_eos = true;
      return nullptr;
    }
    if (p->stream_index == m_streamIndex) {
      m_packets.AddTail(p);
      return p;
    }
    // Packets of other streams are freed at once and never pooled.
    av_packet_free(&p);
  }
}

int32_t EffectVideoMedia::SeekTimestamp(int64_t ticks) {
  int r = -1;
  if (m_fmt) {
    r = av_seek_frame(m_fmt, m_streamIndex, ticks, AVSEEK_FLAG_BACKWARD);
    if (r < 0) r = av_seek_frame(m_fmt, m_streamIndex, ticks, AVSEEK_FLAG_BACKWARD);
  }
  // The pool is emptied whatever the seek gave, so packets returned before the seek are freed.
  ClearPackets();
  m_eos = false;
  m_keyCursor = 0;
  return r == 0 ? qor::kOk : qor::kErrFailed;
}

int32_t EffectVideoMedia::Seek(int64_t ms) {
  if (!m_stream || m_stream->time_base.num == 0) return qor::kErrFailed;
  // Example: 1000 ms at a time base of 1/90000 gives 1000 * 90000 / 1 / 1000 = 90000 ticks.
  const int64_t ticks = ms * m_stream->time_base.den / m_stream->time_base.num / 1000;
  return SeekTimestamp(ticks);
}

AVPacket* EffectVideoMedia::ReadKeyFrame(int64_t ms) {
  if (!m_stream) return nullptr;
  const int entries = avformat_index_get_entries_count(m_stream);
  // Entries before m_keyCursor were already returned; SeekTimestamp sets the cursor back to 0.
  if (m_keyCursor >= entries) return nullptr;
  const AVRational tb = m_stream->time_base;
  int chosen = -1;
  for (int i = m_keyCursor; i < entries; ++i) {
    const AVIndexEntry* e = avformat_index_get_entry(m_stream, i);
    // The mask keeps key entries that lack the discard flag.
    if (!e || (e->flags & 3) != AVINDEX_KEYFRAME) continue;
    if (ms <= 0 || TicksToMs(e->timestamp, tb) >= ms) {
      chosen = i;
      break;
    }
  }
  if (chosen < 0) return nullptr;
  // The next call starts after this entry, so repeated calls walk forward through the key entries.
  m_keyCursor = chosen + 1;
  const AVIndexEntry* e = avformat_index_get_entry(m_stream, chosen);
  // A forward seek to the entry's own time lands on that entry. (Index
  // times may be decode times while the demuxer seeks by presentation time:
  // a backward seek would then fall back to the key frame before.)
  if (av_seek_frame(m_fmt, m_streamIndex, e->timestamp, 0) != 0) return nullptr;
  for (;;) {
    if (m_eos) return nullptr;
    AVPacket* p = GetPacket(0);
    if (!p) return nullptr;
    if (av_read_frame(m_fmt, p) < 0) {
      av_packet_free(&p);
      m_eos = true;
      return nullptr;
    }
    if (p->stream_index != m_streamIndex) {
      av_packet_free(&p);
      continue;
    }
    if (p->pts != AV_NOPTS_VALUE) p->pts = TicksToMs(p->pts, tb);
    if (p->dts != AV_NOPTS_VALUE) p->dts = TicksToMs(p->dts, tb);
    p->duration = TicksToMs(p->duration, tb);
    m_packets.AddTail(p);
    return p;
  }
}

// ---- Frames ----------------------------------------------------------------------

AVFrame* EffectVideoMedia::DecodeKeyFrame(int64_t ms) {
  // Times outside [0, m_duration] give null without reading.
  if (ms < 0 || ms > m_duration) return nullptr;
  for (;;) {
    AVPacket* p = ReadKeyFrame(ms);
    if (!p) return nullptr;
    // A key packet that yields no frame moves on to the next key entry.
    if (AVFrame* f = m_dec.Decode(p)) return f;
  }
}

AVFrame* EffectVideoMedia::GetCachedFrame(int32_t index) {
  // The index must be inside both the cache and the stream's frame count.
  if (index < 0 || (size_t)index >= m_frameCache.size() || index >= GetFrameCount()) return nullptr;
  return m_frameCache[(size_t)index];
}

AVFrame* EffectVideoMedia::DecodePacket(AVPacket* packet) { return m_dec.Decode(packet); }

AVFrame* EffectVideoMedia::DecodeNext() {
  while (AVPacket* p = ReadPacket(0))
    if (AVFrame* f = m_dec.Decode(p)) return f;
  // After the last packet, a null packet drains the decoder one frame per call.
  return m_dec.Decode(nullptr);
}

AVFrame* EffectVideoMedia::DecodeAt(int64_t ticks) {
  if (ticks < 0 || ticks > m_duration) {
    QLOG_INFO("[warn info] pos:%lld out of range", (long long)ticks);
    return nullptr;
  }
  // The decoder is flushed after the seek so frames buffered from before it do not come out.
  if (SeekTimestamp(ticks) != 0) return nullptr;
  m_dec.Flush();
  return DecodeNext();
}

}  // namespace qor_effect
