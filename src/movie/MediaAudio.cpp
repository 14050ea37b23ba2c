#include "movie/MediaAudio.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/BaseInst.h"
#include "core/BaseLog.h"
#include "core/OsLayer.h"
#include "core/Result.h"
#include "item/ItemBase.h"
#include "media/FFMpegAudioDec.h"
#include "media/FFMpegResample.h"
#include "media/FFMpegSource.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/samplefmt.h>
}

namespace {
constexpr int32_t kNotifyMediaResults = 0x1300000a;
constexpr int32_t kPcmCapacity = 4096;
}  // namespace

CMediaAudio::CMediaAudio(CBaseInst* inst) : CMediaBase(inst) { SetName("CMediaAudio"); }

CMediaAudio::~CMediaAudio() {
  StopWorker();
  ClearItems();
  Close();
  FreeWaveBlocks();
}

void CMediaAudio::AttachItem(CItemBase* item) {
  CMediaBase::AttachItem(item);
  if (!item) return;
  CAutoLock lock(&itemLock);
  item->SampleRate = sampleRate;
  item->Channels = channelCount;
}

int32_t CMediaAudio::ExtendRange(CItemBase*, int64_t from, int64_t to) {
  {
    CAutoLock lock(&spanLock);
    if (from < 0) from = spanStart;
    if (to <= 0) to = spanEnd;
    if (from >= spanStart && to <= spanEnd) return qor::kOk;
    spanStart = std::min(spanStart, from);
    spanEnd = std::max(spanEnd, to);
    // A worker still in its pass sees the request when the pass ends and
    // runs another one over the wider span.
    if (passLive) {
      rerun = true;
      return qor::kOk;
    }
  }
  StartWorker();
  return qor::kOk;
}

int32_t CMediaAudio::StartWorker() {
  {
    CAutoLock lock(&spanLock);
    if (passLive) return qor::kOk;
    passLive = true;
    rerun = false;
  }
  // A worker that finished its last pass may still be leaving its thread; a
  // start would then find the thread alive and start nothing, so wait for it
  // to end first.
  if (worker && worker->GetState() == CThreadWork::kStateStop) CMediaBase::StopWorker();
  return CMediaBase::StartWorker();
}

int32_t CMediaAudio::StopWorker() {
  int32_t r = CMediaBase::StopWorker();
  CAutoLock lock(&spanLock);
  passLive = false;
  rerun = false;
  return r;
}

bool CMediaAudio::Matches(CItemBase* item) {
  return item && item->itemFileName && path && std::strcmp(item->itemFileName, path) == 0;
}

int32_t CMediaAudio::Open(CItemBase* item, bool) {
  if (!item || !item->itemFileName) return qor::kErrArg;
  if (CBaseInst::IsLoading(m_pBaseInst) && item->SampleRate > 0 && item->Channels > 0 && item->FileDur > 0 &&
      item->FileDur < 0x7FFFFFFF) {
    // The project file carries the sound's information: the file is opened
    // by the worker once the load has ended. A length the project does not
    // know (-1 reads as 4294967295 ms) is never taken: the wave blocks are
    // made per 100 ms of it.
    if (pendingItem) {
      TimeSleepUs(1000);
      return qor::kAgain;
    }
    SetPath(item->itemFileName);
    fileSize = item->FileSize;
    sampleRate = item->SampleRate;
    channelCount = item->Channels;
    duration = item->FileDur;
    pendingItem = item;
    return qor::kOk;
  }
  return OpenFile(item);
}

// Opens the demuxer and decoder of the item's file (or, with no item, of the
// source's own path, for a pass that runs again) and fills the item's sound
// information.
int32_t CMediaAudio::OpenFile(CItemBase* item) {
  const char* name = item ? item->itemFileName : path;
  if (!name) return qor::kErrFailed;
  const int32_t tick = TimeGetTick();
  Close();
  // A pass that runs again reads the same file and keeps the information it
  // has: the engine thread reads it meanwhile for the items it attaches, and
  // must never see it emptied halfway through.
  if (item) {
    CAutoLock lock(&itemLock);
    ResetInfo();
  }
  int64_t size = item ? item->FileSize : 0;
  if (size <= 0) size = FileGetSizeAppRel(name);
  if (size <= 0) return qor::kErrFailed;
  source = new CFFMpegSource(m_pBaseInst);
  int32_t r = source->Open(name, size, kSourceAudio, true);
  if (r != qor::kOk) {
    Close();
    return r;
  }
  QLOG_INFO("The open time: %d", TimeGetTick() - tick);
  AVCodecContext* ctx = source->GetCodecContext(AVMEDIA_TYPE_AUDIO);
  if (!ctx) {
    Close();
    return qor::kErrFailed;
  }
  decoder = new CFFMpegAudioDec(m_pBaseInst);
  r = decoder->Open(ctx);
  if (r != qor::kOk) {
    Close();
    return r;
  }
  resampler = new CFFMpegResample(m_pBaseInst);
  if (item || duration <= 0) {
    CAutoLock lock(&itemLock);
    duration = source->GetDuration();
    fileSize = size;
    sampleRate = ctx->sample_rate;
    channelCount = ctx->ch_layout.nb_channels;
  }
  if (item) {
    item->FileSize = size;
    item->SampleRate = sampleRate;
    item->Channels = channelCount;
    item->audioTrackNum = source->GetAudioTrackCount();
    if (item->audioTrackSel < 0) item->audioTrackSel = source->GetAudioTrack();
    SetPath(item->itemFileName);
  }
  pendingItem = nullptr;
  return qor::kOk;
}

int32_t CMediaAudio::Close() {
  av_frame_free(&pcm);
  delete decoder;
  decoder = nullptr;
  delete resampler;
  resampler = nullptr;
  if (source) source->Close();
  delete source;
  source = nullptr;
  return qor::kOk;
}

int32_t CMediaAudio::OnThreadLoop() {
  if (!prioritySet) {
    prioritySet = true;
    ThreadSetPriority(ThreadGetCurrent(), 4);
  }
  if (!source) {
    if (pendingItem) {
      CItemBase* item = pendingItem;
      if (CBaseInst::IsLoading(m_pBaseInst)) {
        // Still loading: poll again in 1 ms.
        TimeSleepUs(1000);
        return qor::kAgain;
      }
      pendingItem = nullptr;
      // The open fills the item under the item lock, so that the pool cannot
      // forget it (and the timeline delete it) halfway through.
      CAutoLock lock(&itemLock);
      if (OpenFile(HasListedItem(item) ? item : nullptr) != qor::kOk) pendingItem = nullptr;
    } else {
      // A pass that runs again (the span grew) reads the file anew so that
      // the newly covered blocks get values.
      OpenFile(nullptr);
    }
  }
  if (!wavesReady.load()) BuildWaveBlocks();
  ComputeWave();
  Close();
  CBaseInst::Notify(m_pBaseInst, kNotifyMediaResults, 0, 0, LastItem(), 0);
  // One pass per start, unless the span grew meanwhile: then the next step
  // reopens the file and fills the newly covered blocks. The decision and
  // the span change share the lock, so a widening is never lost between
  // this pass's end and the thread's exit.
  CAutoLock lock(&spanLock);
  if (rerun && worker && worker->IsRunning()) {
    rerun = false;
    return qor::kOk;
  }
  passLive = false;
  rerun = false;
  if (worker) worker->RequestStop();
  return qor::kOk;
}

int32_t CMediaAudio::BuildWaveBlocks() {
  const int32_t rate = m_pBaseInst ? m_pBaseInst->sampleRate : 48000;
  const int32_t ch = m_pBaseInst ? m_pBaseInst->channels : 2;
  const int64_t perSecond = (int64_t)rate * ch * 4;
  if (perSecond <= 0) return qor::kErrState;
  const int64_t blockBytes = perSecond / 10;
  const int64_t length = blockBytes * 1000 / perSecond;
  const int32_t count = (int32_t)(blockBytes / ((int64_t)ch * 4) / 10);
  CAutoLock lock(&waveLock);
  if (waves.GetCount() == 0 && duration > 0) {
    int64_t bytes = 0;
    int64_t start = 0;
    do {
      start = bytes * 1000 / perSecond;
      auto* w = new waveData;
      w->start = start;
      w->length = length;
      w->count = count;
      w->first = new float[count]();
      w->second = new float[count]();
      waves.AddTail(w);
      bytes += blockBytes;
    } while (start < duration);
  }
  wavesReady.store(true);
  return qor::kOk;
}

int32_t CMediaAudio::FreeWaveBlocks() {
  CAutoLock lock(&waveLock);
  wavesReady.store(false);
  while (waveData* w = waves.RemoveHead()) {
    delete[] w->first;
    delete[] w->second;
    delete w;
  }
  return qor::kOk;
}

int32_t CMediaAudio::GetWaveData(int64_t* count, CObjectList<waveData>** list) {
  if (!wavesReady.load()) return qor::kErrFailed;
  if (count) *count = computedCount.load();
  if (list) *list = &waves;
  return qor::kOk;
}

int32_t CMediaAudio::ComputeWave() {
  if (!source || !decoder) return qor::kErrState;
  const int32_t rate = m_pBaseInst ? m_pBaseInst->sampleRate : 48000;
  const int32_t ch = m_pBaseInst ? m_pBaseInst->channels : 2;
  const int32_t perSecond = rate * ch * 4;
  const int32_t blockBytes = perSecond / 10;
  std::vector<float> buffer((size_t)perSecond / 5 / 4);
  computedCount.store(0);
  // The span as it is now; a later widening runs another pass.
  int64_t spanFrom = 0, spanTo = 0;
  GetSpan(&spanFrom, &spanTo);

  if (spanFrom > 0) {
    source->Seek(spanFrom);
    for (;;) {
      AVPacket* p = source->ReadPacket(AVMEDIA_TYPE_AUDIO);
      if (!p) {
        if (source->IsEof()) break;
        continue;
      }
      if (p->pts != AV_NOPTS_VALUE && p->pts >= spanFrom) break;
    }
  }

  // Blocks are only read here after the list is complete; the list itself
  // no longer changes, so the walk needs no lock.
  POSITION pos = waves.GetHeadPosition();
  while (pos) {
    if (CBaseInst::IsClosing(m_pBaseInst) || !worker || !worker->IsRunning()) return qor::kErrState;
    if (CBaseInst::IsPlaying(m_pBaseInst) || CBaseInst::IsExporting(m_pBaseInst)) {
      TimeSleepUs(2000);
      continue;
    }
    waveData* w = waves.GetNext(pos);
    if (w->start < spanFrom) continue;
    if (spanTo > 0 && w->start > spanTo) break;
    std::memset(buffer.data(), 0, (size_t)blockBytes);
    int32_t n = ReadPcm(buffer.data(), blockBytes, rate, ch);
    if (n < 0) return qor::kErrFailed;
    if (w->computed.load()) continue;
    const int32_t half = blockBytes / 2 / 4;  // floats in half a block
    // With two channels half a block is rate / 10 floats; with fewer the
    // values stop at the half so that neither half reads the other's sound.
    const int32_t limit = std::min(rate / 10, half);
    for (int32_t part = 0; part < 2; part++) {
      const float* src = buffer.data() + (part ? half : 0);
      float* dst = part ? w->second : w->first;
      int32_t k = 0;
      for (int32_t i = 0; i < limit && k < w->count; i += 10, k++) {
        float sum = 0;
        for (int32_t j = 0; j < 10; j++) sum += std::fabs(src[i + j]);
        dst[k] = sum / 10;
        if (part == 0) computedCount.fetch_add(1);
      }
    }
    w->computed.store(1);
  }
  return qor::kOk;
}

int32_t CMediaAudio::ReadPcm(float* buffer, int32_t size, int32_t rate, int32_t channels) {
  if (!buffer || size <= 0 || channels <= 0 || rate <= 0) return 0;
  int32_t written = 0;
  int32_t wanted = size / 4 / channels;
  float* out = buffer;
  for (;;) {
    if (CBaseInst::IsClosing(m_pBaseInst)) return qor::kErrState;
    if (!pcm || pcmRate != rate || pcmChannels != channels) {
      av_frame_free(&pcm);
      pcm = av_frame_alloc();
      if (!pcm) return written;
      pcm->format = AV_SAMPLE_FMT_FLTP;
      av_channel_layout_default(&pcm->ch_layout, channels);
      pcm->sample_rate = rate;
      pcm->nb_samples = kPcmCapacity;
      if (av_frame_get_buffer(pcm, 32) < 0) {
        av_frame_free(&pcm);
        return written;
      }
      pcm->nb_samples = 0;
      pcmRate = rate;
      pcmChannels = channels;
    }
    int32_t n = pcm->nb_samples;
    if (n > 0) {
      int32_t m = std::min(n, wanted);
      for (int32_t f = 0; f < m; f++)
        for (int32_t c = 0; c < channels; c++) *out++ = reinterpret_cast<float*>(pcm->extended_data[c])[f];
      for (int32_t c = 0; c < channels; c++) {
        float* plane = reinterpret_cast<float*>(pcm->extended_data[c]);
        std::memmove(plane, plane + m, (size_t)(n - m) * 4);
      }
      pcm->nb_samples = n - m;
      wanted -= m;
      written += m * 4 * channels;
      if (wanted <= 0) return written;
      continue;
    }
    // Drain what the resampler still holds.
    if (resampler->Convert(nullptr, pcm) == qor::kOk && pcm->nb_samples > 0) continue;
    pcm->nb_samples = 0;
    AVFrame* frame = decoder->Decode(nullptr);
    while (!frame) {
      if (CBaseInst::IsClosing(m_pBaseInst)) return qor::kErrState;
      AVPacket* p = source->ReadPacket(AVMEDIA_TYPE_AUDIO);
      if (p) {
        frame = decoder->Decode(p);
        continue;
      }
      if (!source->IsEof()) continue;  // a packet without any time
      frame = decoder->Decode(nullptr);
      if (!frame) return written;  // end of the file
    }
    if (resampler->Convert(frame, pcm) != qor::kOk) pcm->nb_samples = 0;
    pcm->pts = frame->pts;
  }
}
