/*
 * Runs preview playback. Start picks an audio output and starts the worker, whose OnThreadLoop
 * calls Step to mix one block of the timeline's sound per pass and write it. GetPlayPosition,
 * asked from the canvas side, turns the clock into the next frame to show. At normal speed with
 * working sound the clock is the output's own position; otherwise it is the wall clock, scaled by
 * the speed from m_llStartPos. Seek, Stop and the pause/resume command pause the worker before
 * they reset the clock, the output or the timeline's audio.
 */
#include "engine/EngnPreview.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/BaseInst.h"
#include "core/OsLayer.h"
#include "core/Result.h"
#include "media/AudioRndSDL.h"
#include "media/WaveOutRnd.h"
#include "movie/MovieMng.h"

namespace {

// One block's bytes per channel: kBlockSamples 32-bit float samples, 1024 x 4 = 4096.
constexpr int32_t kBytesPerChannel = CEngnPreview::kBlockSamples * 4;

// Ticks since `tick`, subtracted as unsigned so a counter that wrapped past its top still gives
// the short span.
int32_t TicksSince(int32_t tick) { return (int32_t)((uint32_t)TimeGetTick() - (uint32_t)tick); }

}  // namespace

CEngnPreview::CEngnPreview(CBaseInst* inst) : CBaseObject(inst) {
  SetName("CEngnPreview");
  std::memset(&m_block, 0, sizeof(m_block));
  // Room for a stereo block up front; Step grows it when there are more channels.
  EnsureBuffer(2 * kBytesPerChannel);
}

CEngnPreview::~CEngnPreview() {
  if (m_pWorker) {
    m_pWorker->Stop();
    delete m_pWorker;
    m_pWorker = nullptr;
  }
  if (m_pOutput) {
    m_pOutput->Close();
    delete m_pOutput;
    m_pOutput = nullptr;
  }
  std::free(m_pBuffer);
  m_pBuffer = nullptr;
}

bool CEngnPreview::EnsureBuffer(int32_t bytes) {
  // Never shrinks. A grown buffer starts zeroed and loses the old samples; after a failed
  // allocation the buffer is null and its size 0, so the next call tries again.
  if (m_pBuffer && m_nBufferBytes >= bytes) return true;
  std::free(m_pBuffer);
  m_pBuffer = static_cast<float*>(std::calloc(1, (size_t)bytes));
  m_nBufferBytes = m_pBuffer ? bytes : 0;
  return m_pBuffer != nullptr;
}

int32_t CEngnPreview::Start(int32_t mode) {
  (void)mode;
  CBaseInst* c = m_pBaseInst;
  if (!m_pWorker) {
    m_pWorker = new CThreadWork(c);
    m_pWorker->SetThreadName(GetName());
    m_pWorker->SetLoopCallback(static_cast<CThreadFunc*>(this), ThreadFuncLoopProc);
  }
  if (!m_pOutput) m_pOutput = new CAudioRndSDL(c);
  const int32_t rate = c->sampleRate > 0 ? c->sampleRate : 48000;
  const int32_t channels = c->channels > 0 ? c->channels : 2;
  // Assumed working on each Start; only the failure of both outputs below clears it, which moves
  // GetClock to the wall clock.
  m_bAudioWorking = true;
  if (m_pOutput->Open(rate, channels) != 0) {
    // SDL does not play here: the ALSA output takes its place for good.
    delete m_pOutput;
    m_pOutput = new CWaveOutRnd(c);
    if (m_pOutput->Open(rate, channels) != 0) {
      // Nothing plays: the clock runs on the wall clock.
      m_bAudioWorking = false;
    }
  }
  m_pOutput->Resume();
  // The clock, the next frame and the byte count all start at the movie position, so ResetAudio
  // gets that same position.
  ResetClock(c->moviePos);
  // A frame time of exactly 1 becomes 40000, which GetPlayPosition turns into a 40 ms step.
  if (c->frameTime == 1) c->frameTime = 40000;
  if (c->movieMng) c->movieMng->ResetAudio(m_llNextPos.load());
  m_pWorker->Start();
  return qor::kOk;
}

int32_t CEngnPreview::Stop() {
  if (!m_pWorker) return qor::kErrState;
  // Paused, not stopped, so Start or the resume command can go on with the same worker; the
  // pending block is dropped because the output is reset.
  m_pWorker->Pause();
  if (m_pBaseInst->movieMng) m_pBaseInst->movieMng->StopTracks();
  if (m_pOutput) m_pOutput->Reset();
  m_bBlockPending = false;
  return qor::kOk;
}

int32_t CEngnPreview::ResetClock(int64_t time) {
  CBaseInst* c = m_pBaseInst;
  m_nBaseTick = TimeGetTick();
  m_llStartPos = time;
  m_llNextPos = time;
  c->frameCount = 0;
  m_llBytesWritten = 0;
  m_bBlockPending = false;
  m_nSampleRate = c->sampleRate;
  m_nChannels = c->channels;
  m_llBytesPerSec = (int64_t)m_nSampleRate * m_nChannels * 4;
  return qor::kOk;
}

void CEngnPreview::RestartWallClock() {
  m_llStartPos = m_llNextPos.load();
  m_nBaseTick = TimeGetTick();
}

int64_t CEngnPreview::GetClock() {
  const double speed = m_dSpeed.load();
  // At normal speed the working output is the clock, so pictures follow the sound. Otherwise, e.g.
  // start 10000 and 500 ticks at speed 2, the clock reads 11000.
  if (speed == 1.0 && m_pOutput && m_bAudioWorking) return m_pOutput->GetPosition();
  return m_llStartPos.load() + (int64_t)((double)TicksSince(m_nBaseTick.load()) * speed);
}

int64_t CEngnPreview::GetPlayPosition() {
  CBaseInst* c = m_pBaseInst;
  // Until the canvas has shown two frames, or while paused, the position stays at the next frame.
  if (c->frameCount.load() <= 1 || !IsPlaying()) return m_llNextPos.load();
  const int64_t clock = GetClock();
  int64_t next = m_llNextPos.load();
  // -1: no new frame is due yet.
  if (clock < next) return -1;
  c->moviePos = clock;
  // Whole frames; a frame time below one millisecond still moves the
  // position on by one.
  const int64_t step = std::max<int64_t>(1, c->frameTime / 1000);
  // Moves next to the first whole step past the clock: with step 40, next 1000 and clock 1090 it
  // adds (90 / 40 + 1) x 40 = 120, giving 1120; a clock equal to next moves it one step.
  if (next <= clock) next += ((clock - next) / step + 1) * step;
  m_llNextPos = next;
  return clock;
}

bool CEngnPreview::IsPlaying() { return m_pWorker && m_pWorker->IsRunning(); }

int32_t CEngnPreview::OnThreadLoop() {
  CBaseInst* c = m_pBaseInst;
  if (c->frameCount.load() <= 1) {
    // The canvas has not shown two frames yet.
    TimeSleepUs(2000);
    return qor::kAgain;
  }
  Step();
  // Past the end the notice repeats on every pass; the sleep keeps the loop from spinning.
  if (m_llNextPos.load() >= c->movieDur) {
    CBaseInst::Notify(c, kNotifyPlay, 0, -1, this, 0);
    TimeSleepUs(2000);
  }
  return qor::kOk;
}

int32_t CEngnPreview::Step() {
  CBaseInst* c = m_pBaseInst;
  if (!m_pOutput) return qor::kOk;
  if (m_pOutput->GetFreeBlocks() <= 0) {
    TimeSleepUs(1000);
    return qor::kOk;
  }
  const double speed = c->playSpeed;
  // A speed change only switches clocks on this pass; the next block is written on the following
  // one.
  if (speed != m_dSpeed.load()) {
    if (speed != 1.0) {
      RestartWallClock();
    } else if (c->movieMng) {
      // Back to sound: the audio items reposition their reading at the clock.
      qorMixBlock seek = m_block;
      seek.data = m_pBuffer;
      seek.size = -1;
      seek.time = GetClock();
      c->movieMng->ReadAudio(&seek);
    }
    m_dSpeed = speed;
    return qor::kOk;
  }
  if (speed != 1.0) {
    TimeSleepUs(1000);  // no sound at other speeds
    return qor::kOk;
  }
  const int32_t channels = m_nChannels > 0 ? m_nChannels : 2;
  // Bytes of one block, e.g. stereo 2 x 4096 = 8192.
  const int32_t length = channels * kBytesPerChannel;
  if (!m_bBlockPending) {
    if (!EnsureBuffer(length)) return qor::kErrBuffer;
    const int64_t bps = m_llBytesPerSec;
    // Taken from all bytes written since the reset, so the rounding of one block does not pile up:
    // at 48000 Hz stereo bps is 384000, and after three 8192-byte blocks the time is start + 64.
    m_block.time = (bps > 0 ? m_llBytesWritten.load() * 1000 / bps : 0) + m_llStartPos.load();
    m_block.size = length;
    m_block.data = m_pBuffer;
    m_block.sampleRate = m_nSampleRate;
    m_block.channels = channels;
    std::memset(m_pBuffer, 0, (size_t)length);
    if (c->movieMng) c->movieMng->ReadAudio(&m_block);
    // Counted when mixed, so a block that stays pending is not counted again.
    m_llBytesWritten += length;
    // Muted: timing goes on, the sound is silent.
    if (c->muteAudio.load() != 0) std::memset(m_pBuffer, 0, (size_t)length);
  }
  // An output that refuses keeps the samples; the block goes out next pass.
  m_bBlockPending = m_pOutput->Write(m_pBuffer, length, m_block.time) == qor::kAgain;
  if (m_bBlockPending) TimeSleepUs(1000);
  return qor::kOk;
}

int32_t CEngnPreview::Seek(int64_t time) {
  if (!m_pWorker) return qor::kErrState;
  CBaseInst* c = m_pBaseInst;
  const bool running = m_pWorker->IsRunning();
  // Paused before the clock and the output are reset, so no block of the old position is mixed
  // meanwhile.
  m_pWorker->Pause();
  {
    CAutoLock lock(&m_lock);
    c->moviePos = time;
    ResetClock(time);
  }
  if (m_pOutput) m_pOutput->Reset();
  if (c->movieMng) c->movieMng->ResetAudio(time);
  CBaseInst::Notify(c, kNotifyPlay, -1, 0, this, -1);
  // Only a worker that was playing starts again; a paused preview stays paused at the new
  // position.
  if (running) m_pWorker->Start();
  return qor::kOk;
}

int32_t CEngnPreview::Command(int32_t code, int32_t value, int64_t arg, void* ptr) {
  (void)value;
  (void)arg;
  if (code != kCodePauseResume) return qor::kOk;
  if (!m_pWorker) {
    // No worker yet: reported as not playing.
    if (ptr) *static_cast<int32_t*>(ptr) = 0;
    return qor::kOk;
  }
  if (m_pWorker->IsRunning()) {
    if (m_pOutput) m_pOutput->Pause();
    m_pWorker->Pause();
  } else {
    // At another speed the wall clock restarts, so the paused time is not counted as played.
    if (m_dSpeed.load() != 1.0) RestartWallClock();
    m_pWorker->Start();
    if (m_pOutput) m_pOutput->Resume();
  }
  if (ptr) *static_cast<int32_t*>(ptr) = m_pWorker->IsRunning() ? 1 : 0;
  return qor::kOk;
}

int32_t CEngnPreview::Query(int32_t code, int32_t* out, int64_t arg) {
  (void)arg;
  if (code == kCodePauseResume && out) *out = IsPlaying() ? 1 : 0;
  return qor::kOk;
}
