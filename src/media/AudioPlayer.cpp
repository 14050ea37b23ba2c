#include "media/AudioPlayer.h"

#include <cstring>
#include <new>

#include "core/OsLayer.h"
#include "media/AudioRndSDL.h"
#include "media/FFMpegAudioDec.h"
#include "media/FFMpegResample.h"
#include "media/FFMpegSource.h"
#include "media/WaveOutRnd.h"
#include "core/Result.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/mathematics.h>
#include <libavutil/samplefmt.h>
}

namespace {
const int32_t kOutChannels = 2;
const int32_t kFrameSamples = 8192;  // output frame size before any growth
// Silence written after the last samples: more than one SDL callback
// (4096 frames) and more than one waveOut block (4800 frames at 48 kHz), so
// both outputs hand the end of the file to the device.
const int32_t kTailSilence = 8192;
// Room for what the resampler carries over from earlier frames.
const int32_t kResampleSlack = 512;
}  // namespace

CAudioPlayer::CAudioPlayer(CBaseInst* inst) : CBaseObject(inst) {
  SetName("CAudioPlayer");
  m_nOutRate = 48000;
  m_nMixCapacity = kFrameSamples * kOutChannels * 4;
  m_pMix = new uint8_t[m_nMixCapacity];
  m_pOutput = new CAudioRndSDL(inst);
}

CAudioPlayer::~CAudioPlayer() {
  if (m_pWorker) {
    m_pWorker->Stop();
    delete m_pWorker;
    m_pWorker = nullptr;
  }
  if (m_pOutput) m_pOutput->Close();
  Close();
  delete m_pOutput;
  m_pOutput = nullptr;
  delete[] m_pMix;
  av_frame_free(&m_pOutFrame);
}

void CAudioPlayer::ResetStream() {
  m_llBytesWritten.store(0);
  m_llReadPos = 0;
  m_bBlockPending = false;
  m_bDecoderDrained = false;
  m_bResampleDrained = false;
  m_bEnded.store(false);
}

int32_t CAudioPlayer::Open(const char* path) {
  Close();
  // Whatever the output still holds belongs to the earlier file.
  if (m_pOutput) m_pOutput->Reset();
  ResetStream();
  if (!path || FileGetSizeAppRel(path) <= 0) return qor::kErrFailed;
  int64_t size = FileGetSizeAppRel(path);

  m_pSource = new CFFMpegSource(m_pBaseInst);
  int32_t r = m_pSource->Open(path, size, kSourceAudio, true);
  if (r != 0) {
    Close();
    return r;
  }
  AVCodecContext* ctx = m_pSource->GetCodecContext(AVMEDIA_TYPE_AUDIO);
  if (!ctx) {
    Close();
    return qor::kErrFailed;
  }
  m_pDecoder = new CFFMpegAudioDec(m_pBaseInst);
  r = m_pDecoder->Open(ctx);
  if (r != 0) {
    Close();
    return r;
  }
  m_pResample = new CFFMpegResample(m_pBaseInst);
  return 0;
}

int32_t CAudioPlayer::Close() {
  if (m_pWorker) m_pWorker->Pause();
  delete m_pResample;
  m_pResample = nullptr;
  delete m_pDecoder;
  m_pDecoder = nullptr;
  delete m_pSource;
  m_pSource = nullptr;
  return 0;
}

int32_t CAudioPlayer::Play() {
  if (!m_pWorker) {
    m_pWorker = new CThreadWork(m_pBaseInst);
    m_pWorker->SetThreadName(GetName());
    m_pWorker->SetBeginEndCallbacks(ThreadFuncBeginProc, ThreadFuncEndProc);
    m_pWorker->SetLoopCallback(static_cast<CThreadFunc*>(this), ThreadFuncLoopProc);
  }
  if (!m_bOutputOpen) {
    if (m_pOutput->Open(m_nOutRate, kOutChannels) == 0) {
      m_bOutputOpen = true;
    } else {
      // SDL audio does not open here: play through waveOut instead.
      delete m_pOutput;
      m_pOutput = new CWaveOutRnd(m_pBaseInst);
      m_bOutputOpen = m_pOutput->Open(m_nOutRate, kOutChannels) == 0;
    }
  }
  m_pOutput->Resume();
  m_pWorker->Start();
  return 0;
}

int32_t CAudioPlayer::Pause() {
  if (m_pWorker) m_pWorker->Pause();
  if (m_pOutput) m_pOutput->Pause();
  return 0;
}

int32_t CAudioPlayer::Stop() {
  if (!m_pWorker) return qor::kErrState;
  m_pWorker->Pause();
  m_pOutput->Reset();
  m_bBlockPending = false;
  return 0;
}

int32_t CAudioPlayer::Seek(int64_t position) {
  if (!m_pWorker) return qor::kErrState;
  bool running = m_pWorker->IsRunning();
  m_pWorker->Pause();
  if (position < 0) position = 0;
  if (m_pSource && m_pDecoder) {
    m_pSource->Seek(position);
    m_pDecoder->Flush();
    // Samples the resampler still holds belong to the old position.
    delete m_pResample;
    m_pResample = new CFFMpegResample(m_pBaseInst);
  }
  m_pOutput->Reset();
  ResetStream();
  m_llReadPos = position;
  if (running) m_pWorker->Start();
  return 0;
}

int64_t CAudioPlayer::GetPosition() { return m_pOutput ? m_pOutput->GetPosition() : 0; }

bool CAudioPlayer::IsPlaying() { return m_pWorker && m_pWorker->IsRunning(); }

int32_t CAudioPlayer::OnThreadLoop() {
  int32_t r = FeedOutput();
  if (r == qor::kAgain || r == qor::kEnd) {
    TimeSleepUs(2000);
    return qor::kAgain;
  }
  return 0;
}

bool CAudioPlayer::EnsureCapacity(int32_t samples) {
  if (m_pOutFrame && m_pOutFrame->linesize[0] / 4 >= samples) return true;
  AVFrame* frame = av_frame_alloc();
  if (!frame) return false;
  frame->format = AV_SAMPLE_FMT_FLTP;
  av_channel_layout_default(&frame->ch_layout, kOutChannels);
  frame->sample_rate = m_nOutRate;
  frame->nb_samples = samples;
  if (av_frame_get_buffer(frame, 32) < 0) {
    av_frame_free(&frame);
    return false;
  }
  // The mix buffer holds one whole output frame: both planes of as many
  // samples as the frame's buffers can take.
  int32_t capacity = frame->linesize[0] / 4;
  int32_t mixBytes = capacity * kOutChannels * 4;
  if (mixBytes > m_nMixCapacity) {
    uint8_t* mix = new (std::nothrow) uint8_t[mixBytes];
    if (!mix) {
      av_frame_free(&frame);
      return false;
    }
    delete[] m_pMix;
    m_pMix = mix;
    m_nMixCapacity = mixBytes;
  }
  av_frame_free(&m_pOutFrame);
  m_pOutFrame = frame;
  m_nBytesPerSec = m_nOutRate * kOutChannels * 4;
  return true;
}

AVFrame* CAudioPlayer::NextFrame(bool* atEnd) {
  *atEnd = false;
  // Bounded, so that a long run of unusable packets returns to the worker.
  for (int32_t step = 0; step < 256; step++) {
    AVFrame* frame = m_pDecoder->ReceiveFrame();
    if (frame) {
      if (frame->pts != AV_NOPTS_VALUE && frame->pts < m_llReadPos) continue;
      return frame;
    }
    if (m_bDecoderDrained) {
      *atEnd = true;
      return nullptr;
    }
    AVPacket* packet = m_pSource->ReadPacket(AVMEDIA_TYPE_AUDIO);
    if (!packet) {
      if (!m_pSource->IsEof()) continue;  // a packet without any time
      // End of the file: the decoder gives out what it still holds.
      m_pDecoder->SendPacket(nullptr);
      m_bDecoderDrained = true;
      continue;
    }
    m_pDecoder->SendPacket(packet);  // a packet the codec refuses is skipped
  }
  return nullptr;
}

int32_t CAudioPlayer::WriteBlock(int32_t samples, bool silence) {
  int32_t planeBytes = samples * 4;
  m_nBlockBytes = planeBytes * kOutChannels;
  if (silence) {
    memset(m_pMix, 0, m_nBlockBytes);
  } else {
    memcpy(m_pMix, m_pOutFrame->data[0], planeBytes);
    memcpy(m_pMix + planeBytes, m_pOutFrame->data[1], planeBytes);
  }
  m_llBlockTime = m_llBytesWritten.load() * 1000 / m_nBytesPerSec + m_llReadPos;
  int32_t r = m_pOutput->Write(m_pMix, m_nBlockBytes, m_llBlockTime);
  if (r == qor::kAgain) {
    // Nothing taken: the same block is written again on the next step.
    m_bBlockPending = true;
    return r;
  }
  m_llBytesWritten.fetch_add(m_nBlockBytes);
  return 0;
}

int32_t CAudioPlayer::FeedOutput() {
  if (!m_pOutput || m_pOutput->GetFreeBlocks() <= 0) return qor::kAgain;
  if (!m_pOutFrame && !EnsureCapacity(kFrameSamples)) return qor::kAgain;

  if (m_bBlockPending) {
    int32_t r = m_pOutput->Write(m_pMix, m_nBlockBytes, m_llBlockTime);
    if (r == qor::kAgain) return r;
    m_bBlockPending = false;
    m_llBytesWritten.fetch_add(m_nBlockBytes);
    return 0;
  }
  if (m_bEnded.load()) return qor::kEnd;
  if (!m_pSource || !m_pDecoder || !m_pResample) return qor::kAgain;

  bool atEnd = false;
  AVFrame* frame = m_bResampleDrained ? nullptr : NextFrame(&atEnd);
  if (frame) {
    // The output frame takes the whole conversion of this frame plus what
    // the resampler carried over, so no block is larger than the mix buffer.
    int64_t need =
        av_rescale_rnd(frame->nb_samples, m_nOutRate, frame->sample_rate > 0 ? frame->sample_rate : 1, AV_ROUND_UP) +
        kResampleSlack;
    if (need > 0x100000 || !EnsureCapacity((int32_t)need)) return qor::kAgain;
    if (m_pResample->Convert(frame, m_pOutFrame) != 0 || m_pOutFrame->nb_samples <= 0) return 0;
    return WriteBlock(m_pOutFrame->nb_samples, false);
  }
  if (!atEnd && !m_bResampleDrained) return qor::kAgain;

  // End of the file: the resampler's last samples, then silence that pushes
  // them through the output, then nothing more.
  if (!m_bResampleDrained) {
    if (m_pResample->Convert(nullptr, m_pOutFrame) == 0 && m_pOutFrame->nb_samples > 0)
      return WriteBlock(m_pOutFrame->nb_samples, false);
    m_bResampleDrained = true;
    return WriteBlock(kTailSilence, true) == 0 ? 0 : qor::kAgain;
  }
  m_bEnded.store(true);
  return qor::kEnd;
}
