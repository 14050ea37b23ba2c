#include "engine/EngnMaker.h"

#include <GL/glew.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/BaseInst.h"
#include "core/BaseLog.h"
#include "core/FrameDraw.h"
#include "core/OsLayer.h"
#include "core/PixelKind.h"
#include "core/Result.h"
#include "engine/ExportDirect.h"
#include "media/FFMpegAudioEnc.h"
#include "media/FFMpegMuxer.h"
#include "media/FFMpegResample.h"
#include "media/FFMpegResizeCC.h"
#include "media/FFMpegVideoEncHwd.h"
#include "media/FFMpegVideoEncSoft.h"
#include "movie/MovieMng.h"
#include "movie/MovieRnd.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/pixfmt.h>
}

namespace {

constexpr int32_t kCodecH264 = 27;
constexpr int32_t kCodecHevc = 173;
constexpr int32_t kCodecGif = 97;
constexpr int32_t kCodecMp3 = 86017;
constexpr int32_t kCodecAac = 86018;
constexpr int32_t kStepFrames = 10;
constexpr int32_t kStepSoundPasses = 258;
// How long the end of the stream may take to reach the packet sink once the
// encoder was told; a stuck encoder must not hold the close forever.
constexpr int32_t kEndWaitMs = 30000;
// How often the monitor's picture of a directly encoded export is composed.
constexpr int32_t kShowEveryMs = 500;
// A frame whose composition fails this many times, over at least this long,
// ends the export as failed.
constexpr int32_t kFrameFailTries = 50;
constexpr int32_t kFrameFailMs = 2000;

}  // namespace

CEngnMaker::CEngnMaker(CBaseInst* inst, CMovieCanvas* canvas) : CBaseObject(inst), m_pCanvas(canvas) {
  SetName("CEngnMaker");
  std::memset(&m_block, 0, sizeof(m_block));
  if (m_pBaseInst && m_pBaseInst->frameTime == 1) m_pBaseInst->frameTime = 40000;
}

CEngnMaker::~CEngnMaker() {
  Close();
  std::free(m_pBuffer);
  m_pBuffer = nullptr;
  std::free(m_pszPath);
  m_pszPath = nullptr;
}

void CEngnMaker::Reset() {
  if (m_pBaseInst && m_pBaseInst->frameTime == 1) m_pBaseInst->frameTime = 40000;
  std::free(m_pszPath);
  m_pszPath = nullptr;
  m_bHasVideo = m_bHasAudio = true;
  m_pVideoEnc = nullptr;
  m_pAudioEnc = nullptr;
  m_pResample = nullptr;
  m_pMuxer = nullptr;
  m_llFrameIndex = 0;
  m_llPosition = 0;
  m_frame = qorRenderFrame();
  m_llVideoEnd = m_llAudioEnd = 0;
  m_llSamples = 0;
  m_nFrameSamples = 1024;
  m_nCodecId = kCodecH264;
  m_bFileClosed = false;
  m_nCloseResult = 0;
  m_bWriteFailed = false;
  m_bEndNotified = false;
  m_bDirectTaken = false;
  m_bLastDirect = false;
  m_nShownTick = TimeGetTick() - kShowEveryMs;
  m_llShownPos = -1;
  m_nDirectFrames = 0;
  m_llFailedPos = -1;
  m_nFailedTries = 0;
}

void CEngnMaker::NotifyEnd(int32_t value, int64_t arg) {
  m_bEndNotified = true;
  m_running = false;
  CBaseInst::Notify(m_pBaseInst, kNotifyDone, value, arg, nullptr, 0);
}

int32_t CEngnMaker::Fail(int32_t code) {
  NotifyEnd(-1, 0);
  return code;
}

int32_t CEngnMaker::Start(const char* path) {
  CAutoLock lock(&m_lock);
  CBaseInst* c = m_pBaseInst;
  c->exportDone = false;
  if (m_running) return qor::kErrState;
  if (m_pMuxer) Close();  // an earlier export that ended without a stop
  if (!path || !*path) return Fail(qor::kErrArg);
  Reset();
  switch (c->exportFormat) {
    case 0:
      m_nCodecId = kCodecH264;
      break;
    case 1:
      m_nCodecId = kCodecHevc;
      break;
    case 10:
      m_nCodecId = kCodecGif;
      m_bHasAudio = false;
      break;
    case 101:
      m_nCodecId = 0;
      m_bHasVideo = false;
      break;
    default:
      return Fail(qor::kErrArg);
  }
  m_nStartTick = TimeGetTick();
  m_pszPath = strdup(path);

  CMovieMng* mng = c->movieMng;
  if (!mng) return Fail(qor::kErrState);
  mng->UpdateDuration();
  m_llVideoEnd = m_llAudioEnd = 0;
  mng->GetEndTimes(&m_llVideoEnd, &m_llAudioEnd);
  m_llAudioEnd = std::max(m_llAudioEnd, m_llVideoEnd);
  if (mng->HasSourcePreview()) {
    m_llVideoEnd = m_llAudioEnd = c->movieDur;
  } else if (c->exportEnd > 0 && c->exportEnd < c->movieDur) {
    m_llVideoEnd = std::min(m_llVideoEnd, c->exportEnd);
    m_llAudioEnd = std::min(m_llAudioEnd, c->exportEnd);
  }
  const int32_t frameUs = c->frameTime > 0 ? c->frameTime : 40000;
  m_llVideoEnd -= frameUs / 1000;
  m_llRangeStart = c->exportBegin > 0 ? c->exportBegin : 0;
  if (m_llAudioEnd <= m_llRangeStart && m_llVideoEnd < m_llRangeStart) return Fail(qor::kErrState);
  if (m_llAudioEnd <= 0 && m_llVideoEnd <= 0) return Fail(qor::kErrState);

  m_nSampleRate = c->sampleRate > 0 ? c->sampleRate : 48000;
  m_nChannels = std::max(2, c->channels);
  c->timeScale = 1000;
  // The track workers decode ahead from the current time: it is the range
  // start from here on, not whatever play head the engine had (an opened
  // draft keeps the one it was saved with until the host seeks).
  c->moviePos = m_llRangeStart;
  mng->ResetAudio(m_llRangeStart);
  m_frame.width = m_frame.width2 = c->movieWidth;
  m_frame.height = m_frame.height2 = c->movieHeight;
  m_bVideoFinished = false;

  // The encoders run their threads only while the engine exports.
  CBaseInst::SetEngineState(c, CBaseInst::kStateExport);
  int32_t r = OpenOutput();
  if (r != 0) {
    QLOG_WARN("Export output failed to open: %s", qor::ResultName(r));
    ReleaseOutput();
    c->timeScale = 1;
    CBaseInst::SetEngineState(c, CBaseInst::kStateEditing);
    return Fail(qor::kErrFailed);
  }
  m_running = true;
  Step(m_llRangeStart);
  return qor::kOk;
}

CBaseVideoEnc* CEngnMaker::MakeEncoder(int32_t vendor) {
  switch (vendor) {
    case 1:
      return new CFFMpegVideoEncCuda(m_pBaseInst, this);
    case 2:
      return new CFFMpegVideoEncQsv(m_pBaseInst, this);
    case 3:
      return new CFFMpegVideoEncAmf(m_pBaseInst, this);
    default:
      return nullptr;
  }
}

int32_t CEngnMaker::OpenVideoEncoder() {
  CBaseInst* c = m_pBaseInst;
  const int32_t w = c->movieWidth, h = c->movieHeight;
  if (c->movieEnc > 0 && c->hwVideoEnc != 0 && m_nCodecId != kCodecGif) {
    const int32_t first = c->gpuVendor;
    if (CBaseVideoEnc* enc = MakeEncoder(first)) {
      if (enc->Open(m_nCodecId, w, h) == 0) {
        m_pVideoEnc = enc;
        return 0;
      }
      delete enc;
    }
    for (int32_t vendor : c->gpuOrder) {
      if (vendor < 1 || vendor > 3) break;
      if (vendor == first) continue;
      CBaseVideoEnc* enc = MakeEncoder(vendor);
      if (enc->Open(m_nCodecId, w, h) == 0) {
        m_pVideoEnc = enc;
        return 0;
      }
      delete enc;
    }
  }
  m_pVideoEnc = new CFFMpegVideoEncSoft(c, this);
  return m_pVideoEnc->Open(m_nCodecId, w, h);
}

int32_t CEngnMaker::OpenOutput() {
  if (m_pMuxer) return qor::kErrState;
  CBaseInst* c = m_pBaseInst;
  m_pMuxer = new CFFMpegMuxer(c);
  int32_t r = m_pMuxer->Open(m_pszPath);
  if (r != 0) return r;
  if (m_llVideoEnd > 0 && m_bHasVideo) {
    r = OpenVideoEncoder();
    if (r != 0) return r;
  }
  if (m_bHasAudio) {
    m_pAudioEnc = new CFFMpegAudioEnc(c);
    r = m_pAudioEnc->Open(m_nSampleRate, m_nChannels, c->exportFormat == 101 ? kCodecMp3 : kCodecAac);
    if (r != 0) return r;
    // The encoder takes frames of its own size: 1024 samples for AAC, 1152
    // for MP3.
    AVCodecContext* actx = m_pAudioEnc->GetCodecContext();
    if (actx && actx->frame_size > 0) m_nFrameSamples = actx->frame_size;
  }
  AVCodecContext* vctx = m_pVideoEnc ? m_pVideoEnc->GetCodecContext() : nullptr;
  if (vctx) {
    vctx->time_base.den = 1000000 / (c->frameTime > 0 ? c->frameTime : 40000);
    vctx->color_primaries = AVCOL_PRI_BT709;
    vctx->color_trc = AVCOL_TRC_BT709;
    vctx->colorspace = AVCOL_SPC_BT709;
    vctx->color_range = AVCOL_RANGE_MPEG;
  }
  r = m_pMuxer->AddStreams(vctx, m_pAudioEnc ? m_pAudioEnc->GetCodecContext() : nullptr);
  if (r != 0) return r;
  m_pResample = new CFFMpegResample(c);
  return 0;
}

void CEngnMaker::ReleaseOutput() {
  if (!m_pMuxer) return;
  // Deleting the video encoder ends its thread: no packet arrives after.
  delete m_pVideoEnc;
  m_pVideoEnc = nullptr;
  delete m_pAudioEnc;
  m_pAudioEnc = nullptr;
  delete m_pResample;
  m_pResample = nullptr;
  if (!m_bFileClosed) m_pMuxer->Close();
  delete m_pMuxer;
  m_pMuxer = nullptr;
}

int32_t CEngnMaker::Step(int64_t time) {
  CAutoLock lock(&m_lock);
  if (m_bEndNotified || !m_pMuxer) return qor::kEnd;
  const int64_t span = std::max(m_llVideoEnd + m_pBaseInst->frameTime / 1000, m_llAudioEnd) - m_llRangeStart;
  if (m_llVideoEnd > 0 && m_bHasVideo) {
    if (!m_pVideoEnc) return qor::kErrNoEncoder;
    if (m_bVideoFinished) {
      // The file is complete only once the encoder has drained and the
      // muxer has closed it on the encoder's thread.
      if (!m_bFileClosed) {
        TimeSleepUs(2000);
        return qor::kOk;
      }
      const bool ok = m_nCloseResult == 0 && !m_bWriteFailed;
      NotifyEnd(ok ? 100 : -1, ok ? m_llPosition.load() : 0);
      return qor::kEnd;
    }
    if (time >= 0) {
      EncodeVideoFrame(time);
    } else {
      for (int32_t i = 0; i < kStepFrames; i++) {
        int32_t r = EncodeVideoFrame(-1);
        if (r == qor::kEnd) break;
        if (r != 0) {
          if (r != qor::kAgain && !m_bWriteFailed && FrameKeepsFailing(r)) {
            // The movie cannot be completed: end it as failed rather than
            // stepping the same frame for ever.
            QLOG_ERR("Export stopped: the frame at %lld failed %d times", (long long)m_llPosition.load(),
                     m_nFailedTries);
            m_bWriteFailed = true;
          }
          break;
        }
        m_llFailedPos = -1;
      }
    }
    if (m_bWriteFailed && !m_bVideoFinished) {
      // Nothing more can reach the file; end the stream so the close runs.
      m_pVideoEnc->EncodeTexture(nullptr);
      m_bVideoFinished = true;
    }
    if (m_bVideoFinished) return qor::kOk;  // the end is notified once the file is closed
    if (m_bLastDirect && m_pCanvas && ShowDue() && m_llShownPos == m_llPosition) {
      // The export's monitor shows the notified frame's texture (and keeps
      // its last picture without one). A frame that went to the encoder
      // directly is the clip's decoded picture as it stands, so the monitor
      // gets that picture, scaled to about the size the dialog shows it, a
      // few times a second. Composing it instead would convert the clip's
      // picture to RGBA at the full output size and draw it through the
      // clip's stages: tens of MiB of textures and compiled shaders held
      // through the export for a picture a third as large.
      if (uint32_t texture = UploadShownPicture()) m_frame.inTexture = m_frame.targetTexture = texture;
      m_nShownTick = TimeGetTick();
    }
    int64_t done = m_llPosition - m_llRangeStart;
    int32_t percent = span > 0 ? (int32_t)std::min<int64_t>(100, std::max<int64_t>(0, done * 100 / span)) : 100;
    CBaseInst::Notify(m_pBaseInst, kNotifyProgress, percent, m_llPosition, &m_frame, 0);
    return qor::kOk;
  }
  // Sound only.
  const int64_t frameUs = m_pBaseInst->frameTime > 0 ? m_pBaseInst->frameTime : 40000;
  const int64_t soundSpan = m_llAudioEnd - m_llRangeStart;
  int32_t passes = 0;
  while (m_bHasAudio && AudioTime() < soundSpan) {
    m_llPosition = frameUs * m_llFrameIndex / 1000 + m_llRangeStart;
    m_llFrameIndex++;
    EncodeAudioBlock();
    if (m_bWriteFailed) break;
    if (++passes >= kStepSoundPasses) {
      int32_t percent = soundSpan > 0 ? (int32_t)(AudioTime() * 100 / soundSpan) : 100;
      CBaseInst::Notify(m_pBaseInst, kNotifyProgress, percent, AudioTime(), &m_frame, 0);
      return qor::kOk;
    }
  }
  int32_t r = FinishFile();
  const bool ok = r == 0 && !m_bWriteFailed;
  NotifyEnd(ok ? 100 : -1, ok ? m_llPosition.load() : 0);
  return qor::kEnd;
}

bool CEngnMaker::FrameKeepsFailing(int32_t result) {
  // A picture that is not decoded yet answers kAgain; a failure is a module
  // or GL object that could not be made, which retrying seldom mends. It is
  // retried for a while all the same, in case memory comes free.
  const int64_t pos = m_llPosition.load();
  const int32_t now = TimeGetTick();
  if (pos != m_llFailedPos) {
    QLOG_WARN("Export frame at %lld: %s", (long long)pos, qor::ResultName(result));
    m_llFailedPos = pos;
    m_nFailedTries = 0;
    m_nFailedSince = now;
  }
  ++m_nFailedTries;
  return m_nFailedTries >= kFrameFailTries && ((now - m_nFailedSince) & 0x7FFFFFFF) >= kFrameFailMs;
}

void CEngnMaker::ShownSize(int32_t width, int32_t height, int32_t* shownWidth, int32_t* shownHeight) const {
  int32_t n = 1;
  if (m_nShownMaxWidth > 0 && m_nShownMaxHeight > 0)
    while (n < 64 && (width / n > m_nShownMaxWidth || height / n > m_nShownMaxHeight)) ++n;
  // Even sides, as the composition's pictures are 4:2:0.
  *shownWidth = std::max(2, (width / n) & ~1);
  *shownHeight = std::max(2, (height / n) & ~1);
}

int32_t CEngnMaker::EncodeVideoFrame(int64_t time) {
  CBaseInst* c = m_pBaseInst;
  const int64_t frameUs = c->frameTime > 0 ? c->frameTime : 40000;
  int64_t pos = time >= 0 ? time : frameUs * m_llFrameIndex / 1000 + m_llRangeStart;
  m_llPosition = pos;
  c->moviePos = pos;
  if (pos <= m_llVideoEnd) {
    m_frame = qorRenderFrame();
    m_frame.time = pos;
    m_frame.exportTimeUs = m_llFrameIndex * frameUs + 1000 * m_llRangeStart;
    m_frame.width = m_frame.width2 = c->movieWidth;
    m_frame.height = m_frame.height2 = c->movieHeight;
    int32_t r = qor::kOk;
    AVFrame* direct = DirectPicture(&r);
    m_bLastDirect = direct != nullptr;
    if (!direct && r == qor::kOk) r = m_pCanvas ? m_pCanvas->Render(&m_frame) : qor::kErrState;
    if (r != 0) {
      m_llPosition = pos - frameUs / 1000;
      return r;
    }
    m_frame.inTexture = m_frame.targetTexture;
    m_frame.time = pos - m_llRangeStart;
    auto* soft = static_cast<CFFMpegVideoEncSoft*>(m_pVideoEnc);
    while ((r = direct ? soft->EncodePicture(direct, m_frame.time) : m_pVideoEnc->EncodeTexture(&m_frame)) ==
           qor::kAgain) {
      if (c->exportDone) {
        av_frame_free(&direct);
        return qor::kAgain;
      }
      // No free frame yet: the encoder thread frees one as it encodes.
      TimeSleepUs(1000);
    }
    if (direct && r == 0 && m_pCanvas && ShowDue()) KeepShownPicture(direct, pos);
    av_frame_free(&direct);
    m_frame.time = pos;
    if (r != 0) {
      m_bWriteFailed = true;
      return r;
    }
  } else if (!m_bVideoFinished) {
    m_pVideoEnc->EncodeTexture(nullptr);
    m_bVideoFinished = true;
    return qor::kEnd;
  }
  m_llFrameIndex++;
  return 0;
}

AVFrame* CEngnMaker::DirectPicture(int32_t* result) {
  *result = qor::kOk;
  // Only the software encoder takes decoded pictures; the hardware ones read
  // every frame back from GL.
  const bool soft = m_pVideoEnc && dynamic_cast<CFFMpegVideoEncSoft*>(m_pVideoEnc) != nullptr;
  AVFrame* picture = soft && m_bDirectAllowed ? export_direct::FindPicture(m_pBaseInst, &m_frame, result) : nullptr;
  const bool direct = picture != nullptr;
  if (direct) {
    // What the composition would have noted of the frame.
    CMovieMng* mng = m_pBaseInst->movieMng;
    {
      CAutoLock guard(&mng->posLock);
      mng->prepTime = m_frame.time;
      mng->prepMode = m_frame.prepMode;
    }
    if (m_pBaseInst->engineState >= CBaseInst::kStatePreview) ++m_pBaseInst->frameCount;
  }
  if (*result == qor::kOk && direct != m_bDirectTaken) {
    m_bDirectTaken = direct;
    if (direct)
      QLOG_INFO("Export from %lld ms: one opaque clip drawn 1:1, its decoded pictures go straight to the encoder",
                (long long)m_frame.time);
    else
      QLOG_INFO("Export from %lld ms: frames are composed and read back", (long long)m_frame.time);
  }
  if (direct) ++m_nDirectFrames;
  return picture;
}

bool CEngnMaker::ShowDue() const { return ((TimeGetTick() - m_nShownTick) & 0x7FFFFFFF) >= kShowEveryMs; }

void CEngnMaker::KeepShownPicture(AVFrame* picture, int64_t pos) {
  m_llShownPos = -1;
  int32_t w = 0, h = 0;
  ShownSize(picture->width, picture->height, &w, &h);
  if (!m_pShownYuv || m_pShownYuv->width != w || m_pShownYuv->height != h) {
    av_frame_free(&m_pShownYuv);
    av_frame_free(&m_pShownRgba);
    m_pShownYuv = FrameCreate(w, h, AV_PIX_FMT_YUV420P, 32);
    m_pShownRgba = FrameCreate(w, h, AV_PIX_FMT_RGBA, 32);
    if (!m_pShownYuv || !m_pShownRgba) return;
  }
  if (!m_pShownResize) m_pShownResize = new CFFMpegResizeCC(m_pBaseInst);
  // Scaled while still YUV 4:2:0, then converted at the small size with the
  // picture's own matrix (its colour tags go along with the scaled planes).
  if (m_pShownResize->Convert(picture, m_pShownYuv) != qor::kOk) return;
  FrameCopyColorProps(picture, m_pShownYuv);
  if (m_pShownResize->Convert(m_pShownYuv, m_pShownRgba) != qor::kOk) return;
  m_llShownPos = pos;
}

uint32_t CEngnMaker::UploadShownPicture() {
  if (!m_pShownRgba || m_llShownPos < 0) return 0;
  const int32_t w = m_pShownRgba->width, h = m_pShownRgba->height;
  GLuint texture = m_nShownTexture;
  if (!texture) {
    glGenTextures(1, &texture);
    if (!texture) return 0;
    m_nShownTexture = texture;
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  }
  glBindTexture(GL_TEXTURE_2D, texture);
  GLint alignment = 4, rowLength = 0;
  glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
  glGetIntegerv(GL_UNPACK_ROW_LENGTH, &rowLength);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, m_pShownRgba->linesize[0] / 4);
  // The first row at the texture's first row, as a composed target has it.
  if (w != m_nShownTexWidth || h != m_nShownTexHeight) {
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, m_pShownRgba->data[0]);
    m_nShownTexWidth = w;
    m_nShownTexHeight = h;
  } else {
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, m_pShownRgba->data[0]);
  }
  glPixelStorei(GL_UNPACK_ROW_LENGTH, rowLength);
  glPixelStorei(GL_UNPACK_ALIGNMENT, alignment);
  glBindTexture(GL_TEXTURE_2D, 0);
  return texture;
}

void CEngnMaker::ReleaseShown() {
  if (m_nShownTexture) {
    GLuint texture = m_nShownTexture;
    glDeleteTextures(1, &texture);
  }
  m_nShownTexture = 0;
  m_nShownTexWidth = m_nShownTexHeight = 0;
  m_llShownPos = -1;
  av_frame_free(&m_pShownYuv);
  av_frame_free(&m_pShownRgba);
  delete m_pShownResize;
  m_pShownResize = nullptr;
}

int64_t CEngnMaker::AudioTime() const { return m_nSampleRate > 0 ? m_llSamples * 1000 / m_nSampleRate : 0; }

int32_t CEngnMaker::EncodeAudioBlock() {
  if (AudioTime() >= m_llPosition - m_llRangeStart) return 0;
  return EncodeAudioSamples(m_nFrameSamples);
}

int32_t CEngnMaker::EncodeAudioSamples(int32_t samples) {
  if (!m_pAudioEnc || samples <= 0) return qor::kErrState;
  const int32_t full = m_nFrameSamples;
  // One plane per channel, sized from the frame and the channel count.
  const int32_t need = full * 4 * m_nChannels;
  if (!m_pBuffer || m_nBufferBytes < need) {
    std::free(m_pBuffer);
    m_pBuffer = static_cast<float*>(std::calloc(1, (size_t)need));
    m_nBufferBytes = m_pBuffer ? need : 0;
    if (!m_pBuffer) return qor::kErrBuffer;
  }
  if (!m_pAudioFrame) {
    m_pAudioFrame = av_frame_alloc();
    if (!m_pAudioFrame) return qor::kErrBuffer;
  }
  std::memset(m_pBuffer, 0, (size_t)need);
  m_block.data = m_pBuffer;
  m_block.size = need;
  m_block.time = AudioTime() + m_llRangeStart;
  if (m_pBaseInst->movieMng) m_pBaseInst->movieMng->ReadAudio(&m_block);

  AVFrame* f = m_pAudioFrame;
  f->format = AV_SAMPLE_FMT_FLTP;
  f->sample_rate = m_nSampleRate;
  av_channel_layout_uninit(&f->ch_layout);
  av_channel_layout_default(&f->ch_layout, m_nChannels);
  if (m_nChannels == 2) av_channel_layout_from_mask(&f->ch_layout, AV_CH_LAYOUT_STEREO);
  f->nb_samples = std::min(samples, full);
  uint8_t* base = reinterpret_cast<uint8_t*>(m_pBuffer);
  for (int32_t ch = 0; ch < m_nChannels && ch < AV_NUM_DATA_POINTERS; ch++) f->data[ch] = base + (size_t)full * 4 * ch;
  f->extended_data = f->data;
  f->linesize[0] = full * 4;
  f->pts = m_llSamples;
  m_pAudioEnc->SendFrame(f);
  std::memset(f->data, 0, sizeof(f->data));
  DrainAudio();
  m_llSamples += f->nb_samples;
  return 0;
}

void CEngnMaker::DrainAudio() {
  AVPacket* pkt = nullptr;
  while (m_pAudioEnc && m_pAudioEnc->ReceivePacket(&pkt) == 0 && pkt) {
    if (m_pMuxer->WriteAudio(pkt) != 0) m_bWriteFailed = true;
  }
}

int32_t CEngnMaker::FinishFile() {
  if (m_bFileClosed) return m_nCloseResult;
  if (m_bHasAudio && m_pAudioEnc) {
    // The sound ends with the picture (or its own end without video); the
    // last block is cut there.
    int64_t endMs = m_llAudioEnd - m_llRangeStart;
    if (m_pVideoEnc) endMs = std::min(endMs, m_llPosition.load() - m_llRangeStart);
    const int64_t target = endMs * m_nSampleRate / 1000;
    while (m_llSamples < target && !m_bWriteFailed)
      if (EncodeAudioSamples((int32_t)std::min<int64_t>(m_nFrameSamples, target - m_llSamples)) != 0) break;
    // Without the flush the encoder keeps the tail of the sound.
    m_pAudioEnc->SendFrame(nullptr);
    DrainAudio();
  }
  int32_t r = m_pMuxer ? m_pMuxer->Close() : qor::kErrState;
  if (r == 0 && m_bWriteFailed) r = qor::kErrFailed;
  m_nCloseResult = r;
  m_bFileClosed = true;
  return r;
}

int32_t CEngnMaker::OnPacket(AVPacket* packet) {
  if (!packet) {
    FinishFile();
    return 0;
  }
  if (!m_pMuxer || m_bFileClosed) return qor::kErrState;
  if (m_pMuxer->WriteVideo(packet) != 0) m_bWriteFailed = true;
  while (m_bHasAudio && !m_bWriteFailed && AudioTime() < m_llPosition - m_llRangeStart) EncodeAudioBlock();
  return 0;
}

int32_t CEngnMaker::Stop() {
  m_pBaseInst->exportDone = true;
  CAutoLock lock(&m_lock);
  if (m_pBaseInst->movieMng) m_pBaseInst->movieMng->StopTracks();
  return Close();
}

int32_t CEngnMaker::Close() {
  CAutoLock lock(&m_lock);
  if (m_pVideoEnc) {
    m_pVideoEnc->WaitDrained();
    // When the end of the stream was sent, the close of the file follows on
    // the encoder thread; wait for it, within a bound.
    if (m_bVideoFinished) {
      int32_t start = TimeGetTick();
      while (!m_bFileClosed && ((TimeGetTick() - start) & 0x7FFFFFFF) < kEndWaitMs) TimeSleepUs(2000);
    }
  }
  const bool hadOutput = m_pMuxer != nullptr;
  ReleaseOutput();
  if (m_pAudioFrame) av_frame_free(&m_pAudioFrame);
  m_llPosition = 0;
  m_frame = qorRenderFrame();
  // The monitor reads the shown texture through m_frame only, just cleared.
  ReleaseShown();
  m_llVideoEnd = m_llAudioEnd = 0;
  m_llSamples = 0;
  m_running = false;
  if (m_pBaseInst) m_pBaseInst->timeScale = 1;
  if (hadOutput) QLOG_INFO("It used % 8d ms.", (int)((TimeGetTick() - m_nStartTick) & 0x7FFFFFFF));
  return 0;
}
