/*
 * Writes an audio/video container through libavformat: MOV by default, GIF or MP3 for export
 * formats 10 and 101. All bytes go to a CMediaIO file through custom AVIO callbacks. Calls follow
 * the order Open, AddStreams, WriteVideo/WriteAudio, Close. The header is written as soon as
 * AddStreams can, or later when a video packet flagged as extradata brings the codec
 * configuration, and packets before the header are refused with kErrState. Video packet times
 * arrive in milliseconds and audio times in samples; both are rescaled to their stream's time
 * base. For short movies, the trailer's fast-start pass reads the written file back through
 * IoOpen, using a second AVIO context that Close frees. One mutex serialises header writing,
 * extradata updates and packet writes.
 */
#include "media/FFMpegMuxer.h"

#include <cstdio>
#include <cstring>

#include "core/BaseIO.h"
#include "core/BaseInst.h"
#include "media/BaseSource.h"
#include "core/Result.h"

extern "C" {
#include <libavutil/mem.h>
}

namespace {

// Both AVIO contexts start from a buffer of this size.
const int32_t kAvioBufSize = 0x40000;
// Movies up to this length (ms) get their index moved to the front.
const int64_t kFastStartMaxMs = 300000;

// These free functions forward FFmpeg's C callbacks to the muxer; opaque is the CFFMpegMuxer
// registered with each AVIO context.
int MuxReadCb(void* opaque, uint8_t* buf, int size) { return static_cast<CFFMpegMuxer*>(opaque)->IoRead(buf, size); }
int MuxWriteCb(void* opaque, uint8_t* buf, int size) { return static_cast<CFFMpegMuxer*>(opaque)->IoWrite(buf, size); }
int64_t MuxSeekCb(void* opaque, int64_t offset, int whence) {
  return static_cast<CFFMpegMuxer*>(opaque)->IoSeek(offset, whence);
}
int MuxReadAuxCb(void* opaque, uint8_t* buf, int size) {
  return static_cast<CFFMpegMuxer*>(opaque)->IoReadAux(buf, size);
}
int64_t MuxSeekAuxCb(void* opaque, int64_t offset, int whence) {
  return static_cast<CFFMpegMuxer*>(opaque)->IoSeekAux(offset, whence);
}
// The format context's opaque, set in Open, leads back to the muxer for every extra file
// libavformat asks to open.
int MuxIoOpenCb(AVFormatContext* s, AVIOContext** pb, const char* url, int flags, AVDictionary** options) {
  return static_cast<CFFMpegMuxer*>(s->opaque)->IoOpen(pb, url, flags, options);
}
// The reading context stays with the muxer until Close.
int MuxIoCloseCb(AVFormatContext*, AVIOContext*) { return 0; }

// Frees an AVIO context together with its current buffer (FFmpeg may have
// replaced the buffer it was given).
void FreeAvio(AVIOContext** avio) {
  if (!*avio) return;
  av_freep(&(*avio)->buffer);
  avio_context_free(avio);
}

}  // namespace

CFFMpegMuxer::CFFMpegMuxer(CBaseInst* inst)
    : CBaseMuxer(inst),
      m_pFmtCtx(nullptr),
      m_pAudioStream(nullptr),
      m_pVideoStream(nullptr),
      m_pszPath(nullptr),
      m_pOutFile(nullptr),
      m_pOutAvio(nullptr),
      m_nOutBufSize(kAvioBufSize),
      m_pReadAvio(nullptr),
      m_nReadBufSize(kAvioBufSize),
      m_pReadFile(nullptr),
      m_bHeaderWritten(false) {
  SetName("CFFMpegMuxer");
}

CFFMpegMuxer::~CFFMpegMuxer() { Close(); }

// Returns qor::kErrArg without a path, and qor::kErrFailed when the file, format context or AVIO
// context cannot be made. On failure, what was built so far stays until the next Close, Open or
// destruction.
int32_t CFFMpegMuxer::Open(const char* path) {
  if (!path) return qor::kErrArg;
  // A muxer that is still open is finished first.
  Close();
  // The path is kept so IoOpen can reopen the same file for reading.
  m_pszPath = strdup(path);
  if (!m_pszPath) return qor::kErrFailed;

  m_pOutFile = new CMediaIO();
  if (m_pOutFile->Open(path, 0, 0, kIOFlagWrite) != 0) {
    QLOG_WARN("Open File failed. File Path:%s", path);
    return qor::kErrFailed;
  }

  // With no engine, or any format other than 10 or 101, the container is MOV.
  const char* name = "mov";
  if (m_pBaseInst && m_pBaseInst->exportFormat == 10)
    name = "gif";
  else if (m_pBaseInst && m_pBaseInst->exportFormat == 101)
    name = "mp3";
  // The path only names the output here. FFmpeg opens no file itself, because pb is set to the
  // custom context below.
  int r = avformat_alloc_output_context2(&m_pFmtCtx, nullptr, name, path);
  if (r < 0 || !m_pFmtCtx) {
    QLOG_WARN("avformat_alloc_output_context2 failed. return %d", r);
    return qor::kErrFailed;
  }

  FreeAvio(&m_pOutAvio);
  uint8_t* buf = static_cast<uint8_t*>(av_malloc(m_nOutBufSize));
  // Write flag 1 makes the context writable. The read callback is registered, but IoRead refuses
  // every read.
  if (buf) m_pOutAvio = avio_alloc_context(buf, m_nOutBufSize, 1, this, MuxReadCb, MuxWriteCb, MuxSeekCb);
  if (!m_pOutAvio) {
    av_free(buf);
    QLOG_WARN("avio_alloc_context failed. return NULL");
    return qor::kErrFailed;
  }
  m_pFmtCtx->pb = m_pOutAvio;
  // io_open and io_close2 send every later file open of libavformat, such as the fast-start
  // read-back, through this muxer.
  m_pFmtCtx->io_open = MuxIoOpenCb;
  m_pFmtCtx->io_close2 = MuxIoCloseCb;
  m_pFmtCtx->opaque = this;
  return 0;
}

// Adds a video stream and then an audio stream for each non-null context; each stream's id is its
// index. The result is WriteHeader's, or 0 when the header has to wait.
int32_t CFFMpegMuxer::AddStreams(AVCodecContext* video, AVCodecContext* audio) {
  if (!m_pFmtCtx) return qor::kErrState;
  if (video) {
    AVStream* st = avformat_new_stream(m_pFmtCtx, video->codec);
    if (!st) {
      QLOG_WARN("avformat_new_stream. return NULL");
      return qor::kErrFailed;
    }
    st->id = (int)m_pFmtCtx->nb_streams - 1;
    m_pVideoStream = st;
    AVCodecParameters* par = avcodec_parameters_alloc();
    if (!par) return qor::kErrFailed;
    // With a codec or extradata, the parameters come from the context. Otherwise only type, id,
    // tag, size, bit depth and profile are filled in by hand.
    if (video->codec || video->extradata_size > 0) {
      int r = avcodec_parameters_from_context(par, video);
      if (r < 0) {
        avcodec_parameters_free(&par);
        QLOG_WARN("avcodec_parameters_from_context return %d", r);
        return qor::kErrFailed;
      }
      if (video->codec_id != AV_CODEC_ID_GIF) {
        par->bits_per_raw_sample = 8;
        par->profile = 77;
      }
      // HEVC gets the 'hvc1' tag in both branches.
      if (video->codec_id == AV_CODEC_ID_HEVC) par->codec_tag = MKTAG('h', 'v', 'c', '1');
    } else {
      par->codec_type = AVMEDIA_TYPE_VIDEO;
      par->codec_id = video->codec_id;
      par->codec_tag = video->codec_id == AV_CODEC_ID_HEVC ? MKTAG('h', 'v', 'c', '1') : 0;
      par->width = video->width;
      par->height = video->height;
      par->bits_per_raw_sample = 8;
      par->profile = 77;
    }
    int r = avcodec_parameters_copy(st->codecpar, par);
    avcodec_parameters_free(&par);
    if (r < 0) return qor::kErrFailed;
    int d;
    // Example: a codec time base of 1/30 gives 1/30. Without one, an engine frame time of 40000 us
    // gives 1000000/40000 = 25, and a frame time up to 1000 us (or no engine) falls back to 25.
    if (video->time_base.den > 1)
      d = video->time_base.den;
    else if (!m_pBaseInst || m_pBaseInst->frameTime <= 1000)
      d = 25;
    else
      d = 1000000 / m_pBaseInst->frameTime;
    st->time_base = AVRational{1, d};
  }
  if (audio) {
    AVStream* st = avformat_new_stream(m_pFmtCtx, audio->codec);
    if (!st) {
      QLOG_WARN("avformat_new_stream. return NULL");
      return qor::kErrFailed;
    }
    st->id = (int)m_pFmtCtx->nb_streams - 1;
    m_pAudioStream = st;
    int r = avcodec_parameters_from_context(st->codecpar, audio);
    if (r < 0) {
      QLOG_WARN("avcodec_parameters_from_context return %d", r);
      return qor::kErrFailed;
    }
    // The audio stream is timed in samples; 1 stands in for a zero sample rate so the denominator
    // is never zero.
    st->time_base = AVRational{1, audio->sample_rate > 0 ? audio->sample_rate : 1};
  }
  // With both streams the header waits for the packet that brings the
  // video extradata, when the encoder has none yet.
  if (m_pVideoStream && m_pAudioStream && m_pVideoStream->codecpar->extradata_size <= 0) return 0;
  return WriteHeader();
}

// Writes the header once and returns 0 on later calls. Non-GIF movies of at most 300000 ms get
// movflags=faststart, which makes the trailer reread and rewrite the file.
int32_t CFFMpegMuxer::WriteHeader() {
  CAutoLock lock(&m_lock);
  if (!m_pFmtCtx) return qor::kErrState;
  if (m_bHeaderWritten) return 0;
  AVDictionary* opts = nullptr;
  if (m_pBaseInst && m_pBaseInst->movieDur <= kFastStartMaxMs) {
    // A GIF gets no option ("loop" without a value leaves the list empty).
    if (m_pBaseInst->exportFormat != 10) av_dict_set(&opts, "movflags", "faststart", 0);
  }
  // Null is passed when no option was set. Options FFmpeg did not consume stay in the list and are
  // freed next.
  int r = avformat_write_header(m_pFmtCtx, opts ? &opts : nullptr);
  av_dict_free(&opts);
  if (r < 0) {
    QLOG_WARN("avformat_write_header failed. return %d", r);
    return qor::kErrFailed;
  }
  m_bHeaderWritten = true;
  return 0;
}

int32_t CFFMpegMuxer::WriteVideo(AVPacket* packet) {
  if (!packet) return qor::kErrArg;
  if (!m_pVideoStream) return qor::kErrState;
  // An extradata packet carries no media. Its bytes replace the stream's codec configuration, then
  // the header is attempted.
  if (packet->flags & kPacketFlagExtradata) {
    {
      CAutoLock lock(&m_lock);
      AVCodecParameters* par = m_pVideoStream->codecpar;
      av_freep(&par->extradata);
      par->extradata_size = 0;
      if (packet->size > 0) {
        // FFmpeg reads past the end of extradata: keep its zeroed padding.
        par->extradata = static_cast<uint8_t*>(av_mallocz((size_t)packet->size + AV_INPUT_BUFFER_PADDING_SIZE));
        if (!par->extradata) return qor::kErrFailed;
        memcpy(par->extradata, packet->data, (size_t)packet->size);
        par->extradata_size = packet->size;
      }
    }
    // The lock of the block above is released before WriteHeader takes it again.
    return WriteHeader();
  }
  CAutoLock lock(&m_lock);
  if (!m_bHeaderWritten) return qor::kErrState;
  // A position of -1 leaves the file offset for the muxer to work out.
  packet->pos = -1;
  packet->stream_index = m_pVideoStream->index;
  // Example: with a 1/25 stream time base, a packet at 120 ms becomes 120*25/1000 = 3.
  av_packet_rescale_ts(packet, AVRational{1, 1000}, m_pVideoStream->time_base);
  int64_t dts = packet->dts, pts = packet->pts;
  int size = packet->size;
  // With an audio stream, interleaving orders both streams' packets by time; a video-only file
  // writes each packet directly.
  int r = m_pAudioStream ? av_interleaved_write_frame(m_pFmtCtx, packet) : av_write_frame(m_pFmtCtx, packet);
  if (r < 0) {
    QLOG_WARN("av_interleaved_write_frame video return %d.  % 8lld,   % 8lld   % 6d", r, (long long)dts, (long long)pts,
              size);
    return qor::kErrFailed;
  }
  return 0;
}

int32_t CFFMpegMuxer::WriteAudio(AVPacket* packet) {
  if (!packet) return qor::kErrArg;
  CAutoLock lock(&m_lock);
  if (!m_pAudioStream || !m_bHeaderWritten) return qor::kErrState;
  packet->pos = -1;
  packet->stream_index = m_pAudioStream->index;
  // Audio times arrive in samples and are rescaled from one sample to the stream's time base.
  av_packet_rescale_ts(packet, AVRational{1, m_pAudioStream->codecpar->sample_rate}, m_pAudioStream->time_base);
  int r = av_interleaved_write_frame(m_pFmtCtx, packet);
  if (r < 0) {
    QLOG_WARN("av_interleaved_write_frame audio return %d", r);
    return qor::kErrFailed;
  }
  return 0;
}

// Returns qor::kErrFailed when no header was written, the trailer fails, or the output context
// reports an error. All state is released in every case, so Close may run again.
int32_t CFFMpegMuxer::Close() {
  int32_t result = 0;
  if (m_pFmtCtx) {
    if (m_bHeaderWritten) {
      // The fast-start pass runs here.
      int r = av_write_trailer(m_pFmtCtx);
      if (r < 0) {
        QLOG_WARN("av_write_trailer failed. return %d", r);
        result = qor::kErrFailed;
      }
    } else {
      // Without a header no playable file was written.
      result = qor::kErrFailed;
    }
    // Flushing pushes the last buffered bytes through IoWrite, and any failure there shows up as
    // the context's error.
    if (m_pOutAvio) {
      avio_flush(m_pOutAvio);
      if (m_pOutAvio->error < 0) {
        if (result == 0) QLOG_WARN("write to the output file failed. return %d", m_pOutAvio->error);
        result = qor::kErrFailed;
      }
    }
    avformat_free_context(m_pFmtCtx);
    m_pFmtCtx = nullptr;
  }
  m_pVideoStream = nullptr;
  m_pAudioStream = nullptr;
  m_bHeaderWritten = false;
  free(m_pszPath);
  m_pszPath = nullptr;
  if (m_pOutAvio) FreeAvio(&m_pOutAvio);
  if (m_pOutFile) {
    if (m_pReadFile == m_pOutFile) m_pReadFile = nullptr;
    delete m_pOutFile;
    m_pOutFile = nullptr;
  }
  // The read-back context and its file go last, after the trailer that may have used them.
  FreeReading();
  return result;
}

void CFFMpegMuxer::FreeReading() {
  FreeAvio(&m_pReadAvio);
  delete m_pReadFile;
  m_pReadFile = nullptr;
}

// Maps FFmpeg's seek requests onto the file. AVSEEK_SIZE returns the size without moving,
// AVSEEK_FORCE is ignored, SEEK_SET, SEEK_CUR and SEEK_END map to origins 0, 1 and 2, and failures
// become EIO.
int64_t CFFMpegMuxer::SeekFile(CFileIO* file, int64_t offset, int32_t whence) {
  if (!file || !file->IsOpen()) return AVERROR(EIO);
  if (whence & AVSEEK_SIZE) return file->GetSize();
  whence &= ~AVSEEK_FORCE;
  int64_t r;
  switch (whence) {
    case SEEK_SET:
      r = file->Seek(offset, 0);
      break;
    case SEEK_CUR:
      r = file->Seek(offset, 1);
      break;
    case SEEK_END:
      // The file's end origin counts back from the size.
      r = file->Seek(-offset, 2);
      break;
    default:
      return AVERROR(EINVAL);
  }
  return r < 0 ? AVERROR(EIO) : r;
}

int32_t CFFMpegMuxer::IoRead(uint8_t*, int32_t) {
  // The writing context is never read from.
  return AVERROR(ENOSYS);
}

// Each write must go through in full; a partial count is never passed back to FFmpeg.
int32_t CFFMpegMuxer::IoWrite(uint8_t* buffer, int32_t size) {
  if (!m_pOutFile || !m_pOutFile->IsOpen()) return AVERROR(EIO);
  if (size <= 0) return 0;
  int32_t n = m_pOutFile->Write(buffer, size, -1);
  // A failed or short write (a full disk) fails the container.
  return n == size ? size : AVERROR(EIO);
}

int64_t CFFMpegMuxer::IoSeek(int64_t offset, int32_t whence) { return SeekFile(m_pOutFile, offset, whence); }

// Handles libavformat's request for another file. Only a read of the output path is allowed,
// opened as a second CMediaIO with its own AVIO context that replaces any earlier one.
int32_t CFFMpegMuxer::IoOpen(AVIOContext** pb, const char*, int32_t flags, AVDictionary**) {
  if (!pb) return AVERROR(EINVAL);
  *pb = nullptr;
  // Only the read-back of the file being written is offered.
  if ((flags & AVIO_FLAG_WRITE) || !m_pOutFile || !m_pszPath) return AVERROR(ENOSYS);
  FreeReading();
  m_pReadFile = new CMediaIO();
  if (m_pReadFile->Open(m_pszPath, 0, 0, kIOFlagRead) != 0) {
    QLOG_WARN("Open File failed. File Path:%s", m_pszPath);
    FreeReading();
    return AVERROR(EIO);
  }
  uint8_t* buf = static_cast<uint8_t*>(av_malloc(m_nReadBufSize));
  // Write flag 0 and no write callback make this context read-only.
  if (buf) m_pReadAvio = avio_alloc_context(buf, m_nReadBufSize, 0, this, MuxReadAuxCb, nullptr, MuxSeekAuxCb);
  if (!m_pReadAvio) {
    av_free(buf);
    FreeReading();
    return AVERROR(ENOMEM);
  }
  *pb = m_pReadAvio;
  return 0;
}

// Both the end marker and a zero-byte read mean end of file to FFmpeg; other negative counts
// become EIO.
int32_t CFFMpegMuxer::IoReadAux(uint8_t* buffer, int32_t size) {
  if (!m_pReadFile || !m_pReadFile->IsOpen()) return AVERROR(EIO);
  int32_t n = m_pReadFile->Read(buffer, size);
  if (n == qor::kEnd || n == 0) return AVERROR_EOF;
  return n < 0 ? AVERROR(EIO) : n;
}

int64_t CFFMpegMuxer::IoSeekAux(int64_t offset, int32_t whence) { return SeekFile(m_pReadFile, offset, whence); }
