/*
 * Previews one library tile. Item types 1 and 2 are decoded here on a CThreadWork worker:
 * OnThreadBegin opens the source, decoders, scaler, resampler and an audio output. OnThreadLoop
 * builds a thumbnail strip once, then runs AudioStep and VideoStep, and OnThreadEnd frees
 * everything. Decoded pictures pass through decodedQueue to the interface thread, which picks the
 * picture due for the clock in GetFrameForTime and keeps recent ones in shownList; frameLock
 * guards all three frame lists. Other item types play on the engine's preview track. SaveSegment
 * copies a time range into a new file through a demuxer of its own.
 */
#include "monitor/MediaPlayItem.h"

#include <cstring>
#include <limits>
#include <string>

#include "core/BaseLog.h"
#include "core/FrameDraw.h"
#include "core/ItemParam.h"
#include "core/MediaUrl.h"
#include "core/OsLayer.h"
#include "core/Result.h"
#include "engine/ViewEngn.h"
#include "media/AudioExtract.h"
#include "media/AudioRndSDL.h"
#include "media/FFMpegAudioDec.h"
#include "media/FFMpegMuxer.h"
#include "media/FFMpegResample.h"
#include "media/FFMpegResizeCC.h"
#include "media/FFMpegSource.h"
#include "media/FFMpegVideoDec.h"
#include "media/WaveOutRnd.h"
#include "medialib/MediaItem.h"
#include "medialib/MediaList.h"
#include "view/ViewEngnAdapter.h"
#include "view/ViewInst.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
}

namespace {

// kNothing marks an idle step and kEnded marks exhausted input in the loop; kEnded is also
// SaveSegment's failure code.
constexpr int32_t kNothing = (int32_t)0x80000002;
constexpr int32_t kEnded = (int32_t)0x80000001;
constexpr int32_t kErrMissing = (int32_t)0x80100001;
constexpr int32_t kErrNoSource = (int32_t)0x80100008;

// Falls back to the decoding time when a packet has no presentation time.
int64_t PacketTime(const AVPacket* p) { return p->pts != AV_NOPTS_VALUE ? p->pts : p->dts; }

}  // namespace

// The SDL output is created up front; OnThreadBegin replaces it with a wave output when it cannot
// open. audioBlock holds one converted chunk, the left plane followed by the right plane.
CViewMediaPlayItem::CViewMediaPlayItem(CViewInst* inst) : CViewJson(inst) {
  SetName("CViewMediaPlayItem");
  audioOut = new CAudioRndSDL(nullptr);
  audioBlock = new float[kAudioBlockBytes / sizeof(float)];
}

// The thread is stopped before anything it uses is freed. OnThreadEnd sets each pointer it deletes
// to null, so a second call frees nothing twice.
CViewMediaPlayItem::~CViewMediaPlayItem() {
  if (thread) {
    thread->Stop();
    delete thread;
    thread = nullptr;
  }
  // A thread that never ran leaves its media objects to free here.
  OnThreadEnd();
  delete audioOut;
  audioOut = nullptr;
  delete[] audioBlock;
}

int32_t CViewMediaPlayItem::OnTimer(int32_t, int64_t) { return 0; }

int32_t CViewMediaPlayItem::ListMediaType() {
  return mediaItem && mediaItem->list ? mediaItem->list->GetMediaType() : 0;
}

// firstFrameTime is 0 here, whereas Seek sets it to -1 so that the next decoded picture becomes
// the new reference.
void CViewMediaPlayItem::ResetClockFields() {
  requestedPos = 0;
  targetPos = 0;
  lastDecoded = 0;
  firstFrameTime = 0;
  basePos = 0;
  endOfFile = false;
  audioEnded = false;
}

// Item types 1 and 2 need a mediaFile; other types may fall back to jsonFile. A null tile, or a
// tile with neither file, gives kErrMissing.
int32_t CViewMediaPlayItem::Open(CViewMediaItem* tile, bool) {
  mediaItem = tile;
  if (!tile || tile->mediaFile.empty()) {
    if (!tile || tile->jsonFile.empty() || tile->itemType == 1 || tile->itemType == 2) return kErrMissing;
  }
  ResetClockFields();
  if (tile->itemType == 1 || tile->itemType == 2) {
    openPath = tile->mediaFile;
    Play(0);
    return 0;
  }
  // Every other material plays on the engine's preview track.
  if (inst && !inst->previewItem) {
    // The preview length is 3000 for item type 7 and 5000 otherwise, replaced by the engine's
    // movie duration when the engine reports a positive one.
    duration = tile->itemType == 7 ? 3000 : 5000;
    if (CViewEngnLink* bridge = inst->engn) {
      bridge->SetInfo(53, 0, 0, nullptr);
      bridge->SetInfo(54, 0, duration.load(), nullptr);
      const std::string& path = tile->mediaFile.empty() ? tile->jsonFile : tile->mediaFile;
      void* item = bridge->CreatePreviewItem(nullptr, path.c_str(), tile->itemType, inst->playPos);
      inst->previewItem = item;
      if (item) {
        int64_t len = 0;
        if (bridge->GetParam(item, QOR_TIME_MOVIE_DUR, 0, &len, nullptr) == 0 && len > 0) duration = len;
      }
    }
    // previewStart records the engine's position, so Close can return the engine there.
    inst->previewStart = inst->playPos;
  }
  // For engine previews, the clock counts from the engine's play position, starting now.
  engineStart = inst ? inst->playPos : 0;
  requestedPos = engineStart;
  startTick = TimeGetTick();
  paused = false;
  return 0;
}

// Other types only restart the wall clock. The thread object is created once and reused; when it
// already exists it is paused before being started again.
int32_t CViewMediaPlayItem::Play(int64_t position) {
  if (!mediaItem || (mediaItem->itemType != 1 && mediaItem->itemType != 2)) {
    startTick = TimeGetTick();
    paused = false;
    return 0;
  }
  if (!thread) {
    thread = new CThreadWork(nullptr);
    thread->SetThreadName(GetName() ? GetName() : "CViewMediaPlayItem");
    thread->SetBeginEndCallbacks(ThreadFuncBeginProc, ThreadFuncEndProc);
    thread->SetLoopCallback(static_cast<CThreadFunc*>(this), ThreadFuncLoopProc);
  } else {
    thread->Pause();
  }
  // Only Play(0) rewinds; any other position leaves requestedPos and targetPos as they are.
  if (position == 0) {
    requestedPos = 0;
    targetPos = 0;
  }
  // Writes no samples but passes basePos as the stamp, just as AudioStep passes a frame's time
  // with its first chunk.
  if (basePos > 0 && audioOut && outputClock) audioOut->Write(nullptr, 0, basePos);
  thread->Start();
  startTick = TimeGetTick();
  paused = false;
  return 0;
}

// Pause freezes the clock at basePos, which GetPlayTime returns while paused. The thread is paused
// only while basePos is read and then started again; it keeps decoding pictures, and the paused
// flag holds back AudioStep.
int32_t CViewMediaPlayItem::Pause() {
  if (!thread) {
    basePos = GetPlayTime();
    paused = true;
    return 0;
  }
  thread->Pause();
  basePos = GetPlayTime();
  paused = true;
  thread->Start();
  return 0;
}

// Negative positions become 0. With a running thread, the source, both decoders and the output are
// reset while the thread is paused; otherwise only the fields change, and the thread starts from
// them later.
int32_t CViewMediaPlayItem::Seek(int64_t position) {
  if (position < 0) position = 0;
  const bool running = thread && thread->HasThread();
  if (running) {
    thread->Pause();
    if (source) source->Seek(position);
    if (videoDec) videoDec->Flush();
    if (audioDec) audioDec->Flush();
    if (audioOut) audioOut->Reset();
  }
  // Audio-only files keep their single picture; in either case the strip and the cover stay.
  if (!audioOnly) ClearFrames(true);
  requestedPos = position;
  targetPos = position;
  // -1 tells VideoStep to take the first picture at or after the target as the reference, moving
  // the target up to it.
  firstFrameTime = -1;
  basePos = position;
  startTick = TimeGetTick();
  endOfFile = false;
  audioEnded = false;
  QLOG_INFO("The seek pos: % 8lld", (long long)position);
  if (running) thread->Start();
  return 0;
}

// If the engine is not a CViewEngnAdapter, the preview item is not deleted, but the pointer is
// still cleared and the position still restored.
int32_t CViewMediaPlayItem::Close() {
  if (thread) thread->Stop();
  // Without a thread that ran, media objects are freed here as well.
  if (!thread || !thread->HasThread()) OnThreadEnd();
  if (inst && inst->previewItem) {
    if (CViewEngnAdapter* adapter = dynamic_cast<CViewEngnAdapter*>(inst->engn))
      adapter->Bridge()->DeleteItem(inst->previewItem);
    inst->previewItem = nullptr;
    inst->SetPlayPos(inst->previewStart, 0, 0);
  }
  return 0;
}

// ---- Decode thread ----------------------------------------------------------------

int32_t CViewMediaPlayItem::OnThreadBegin() {
  // Runs on the decode thread. A failure leaves openResult set and leaves the objects already
  // built for OnThreadEnd; a missing or empty file gives kErrMissing.
  openResult = 0;
  fileSize = FileGetSize(openPath.c_str());
  if (fileSize <= 0) {
    openResult = kErrMissing;
    return kErrMissing;
  }
  source = new CFFMpegSource(nullptr);
  int32_t r = source->Open(openPath.c_str(), fileSize, kSourceAll, false);
  if (r != 0) {
    delete source;
    source = nullptr;
    openResult = r;
    return r;
  }
  // Containers whose name contains mp3, aac, wav or flac count as audio-only even if a video
  // stream is present.
  if (AVFormatContext* fmt = source->GetFormatContext()) {
    const char* name = fmt->iformat ? fmt->iformat->name : nullptr;
    if (name &&
        (std::strstr(name, "mp3") || std::strstr(name, "aac") || std::strstr(name, "wav") || std::strstr(name, "flac")))
      audioOnly = true;
  }
  rotation = source->GetRotation();
  // Codec context 0 is decoded as video and 1 as audio; a video decoder that fails to open ends
  // the open before audio is tried.
  if (AVCodecContext* vctx = source->GetCodecContext(0)) {
    videoDec = new CFFMpegVideoDec(nullptr);
    r = videoDec->Open(vctx);
    if (r != 0) {
      delete videoDec;
      videoDec = nullptr;
      openResult = r;
      return r;
    }
    videoWidth = videoDec->GetWidth();
    videoHeight = videoDec->GetHeight();
    videoCodecId = vctx->codec_id;
    scaler = new CFFMpegResizeCC(nullptr);
  }
  if (AVCodecContext* actx = source->GetCodecContext(1)) {
    audioDec = new CFFMpegAudioDec(nullptr);
    r = audioDec->Open(actx);
    if (r != 0) {
      delete audioDec;
      audioDec = nullptr;
      openResult = r;
      return r;
    }
    if (!videoDec) audioOnly = true;
    resampler = new CFFMpegResample(nullptr);
    sampleRate = actx->sample_rate;
    outputClock = true;
    // Stereo output runs at the source's rate. If SDL cannot open, a wave output is tried; if that
    // fails too, outputClock stays false and the clock falls back to ticks.
    if (!audioOut || audioOut->Open(sampleRate, 2) != 0) {
      delete audioOut;
      audioOut = new CWaveOutRnd(nullptr);
      if (audioOut->Open(sampleRate, 2) != 0) outputClock = false;
    }
  }
  endOfFile = false;
  basePos = 0;
  // The tile learns the duration on the interface thread (GetFrameForTime),
  // never from here while the list may be drawing it.
  duration = source->GetDuration();
  stripBuilt = false;
  stripDone = false;
  return 0;
}

// Without a source, for example after a failed open, the thread only idles.
int32_t CViewMediaPlayItem::OnThreadLoop() {
  if (!source) {
    if (thread) thread->IdleWait(2000);
    return kNothing;
  }
  // The strip is built once, before any playback decoding, and only for files with a video decoder
  // that are not audio-only.
  if (!stripBuilt && videoDec && !audioOnly) {
    stripBuilt = true;
    if (BuildStrip() != 0 && thread && thread->GetState() == CThreadWork::kStatePause) {
      // A pause, seek or save broke into the build: the source goes back to
      // where decoding stands, and the strip is built anew on the next step
      // rather than left short for good.
      ClearStrip();
      source->Seek(targetPos);
      videoDec->Flush();
      stripBuilt = false;
    }
  }
  // Sound is skipped while paused, while pictures keep being decoded until the queue is full.
  if (audioDec && !paused) AudioStep();
  // After the end of video input the loop only waits; Seek clears endOfFile so decoding resumes.
  if (endOfFile) {
    if (thread) thread->IdleWait(2000);
    return kEnded;
  }
  // An idle video step, because the queue is full or there is no decoder, waits before the next
  // loop.
  if (VideoStep() == kNothing && thread) thread->IdleWait(2000);
  return 0;
}

// Also called on the interface thread by Close and the destructor when no thread ran. audioOut is
// closed but kept for the next open; ClearFrames(false) also frees the strip, the cover and the
// audio work frame.
int32_t CViewMediaPlayItem::OnThreadEnd() {
  if (audioOut) audioOut->Close();
  ClearFrames(false);
  delete resampler;
  resampler = nullptr;
  delete audioDec;
  audioDec = nullptr;
  delete scaler;
  scaler = nullptr;
  delete videoDec;
  videoDec = nullptr;
  delete source;
  source = nullptr;
  outputClock = false;
  return 0;
}

// Decodes at most one picture per call and queues a clone, so the decoder keeps its own frame.
// Stops at kQueueLimit queued pictures, and for audio-only files after the first picture.
int32_t CViewMediaPlayItem::VideoStep() {
  if (!videoDec || !source) return kNothing;
  {
    CAutoLock lock(&frameLock);
    if (audioOnly && (decodedQueue.GetCount() > 0 || shownList.GetCount() > 0)) return kNothing;
    if (decodedQueue.GetCount() >= kQueueLimit) return kNothing;
  }
  // A position change requested by the interface thread is carried out here, on the thread that
  // owns the source and decoder.
  if (requestedPos != targetPos) {
    targetPos = requestedPos.load();
    lastDecoded = requestedPos.load();
    firstFrameTime = 0;
    source->Seek(targetPos);
    videoDec->Flush();
  }
  AVFrame* picture = videoDec->ReceiveFrame(0);
  if (!picture) {
    if (AVPacket* packet = source->ReadPacket(0)) {
      // With frameSkip on, when the clock is more than kSkipLagMs past the last decoded picture,
      // packets that IsReferencePacket reports as non-reference are dropped undecoded so decoding
      // catches up.
      if (frameSkip && GetPlayTime() - lastDecoded > kSkipLagMs &&
          !IsReferencePacket(videoCodecId, packet->data, packet->size))
        return 0;
      picture = videoDec->Decode(packet);
    } else {
      // When input is exhausted, a null packet drains the decoder; once nothing is left, the file
      // has ended.
      picture = videoDec->Decode(nullptr);
      if (!picture) {
        endOfFile = true;
        return kEnded;
      }
    }
  }
  if (!picture) return 0;
  const int64_t target = targetPos;
  // After a seek, pictures before the target, decoded from the preceding key frame, are discarded.
  if (picture->pts < target && target > 0) return 0;
  CAutoLock lock(&frameLock);
  // Keeps shownList below kShownKeep pictures by freeing the oldest.
  if (shownList.GetCount() > kShownKeep - 1) {
    AVFrame* old = shownList.RemoveHead();
    av_frame_free(&old);
  }
  // Example: a seek to 5000 whose first kept picture has pts 5040 moves both targets to 5040, so
  // GetPlayTime's floor starts at that picture.
  if (firstFrameTime == -1) {
    firstFrameTime = picture->pts;
    if (target > 0 && target < picture->pts) {
      targetPos = picture->pts;
      requestedPos = picture->pts;
    }
  }
  lastDecoded = picture->pts;
  if (AVFrame* clone = av_frame_clone(picture))
    decodedQueue.AddTail(clone);
  else
    QLOG_WARN("The clone video frame failed. % 8lld", (long long)picture->pts);
  return 0;
}

void CViewMediaPlayItem::DropLateAudio() {
  // Without an output nothing paces the sound: its packets are read only up
  // to the pictures already decoded and dropped undecoded.
  while (!audioEnded) {
    AVPacket* p = source->ReadPacket(1);
    if (!p) {
      audioEnded = true;
      return;
    }
    // Reading stops at the first packet later than the last decoded picture; that packet is not
    // used further.
    if (PacketTime(p) > lastDecoded) return;
  }
}

// Runs only while the output keeps the clock and has a free block; with no clocking output, audio
// packets are only skipped.
int32_t CViewMediaPlayItem::AudioStep() {
  if (!audioOut || !source || !audioDec) return kNothing;
  if (!outputClock) {
    DropLateAudio();
    return kNothing;
  }
  if (audioEnded) return kEnded;
  if (audioOut->GetFreeBlocks() <= 0) return kNothing;
  // The work frame is allocated once as planar float stereo at the source rate, with a buffer of
  // 8192 samples, and reused for every chunk.
  if (!audioFrame) {
    audioFrame = av_frame_alloc();
    if (!audioFrame) return kNothing;
    audioFrame->format = AV_SAMPLE_FMT_FLTP;
    av_channel_layout_default(&audioFrame->ch_layout, 2);
    audioFrame->sample_rate = sampleRate;
    audioFrame->nb_samples = 8192;
    if (av_frame_get_buffer(audioFrame, 32) < 0) {
      av_frame_free(&audioFrame);
      return kNothing;
    }
  }
  AVFrame* frame = audioDec->ReceiveFrame();
  // Packets are fed until the decoder yields a frame at or after targetPos, so sound after a seek
  // starts at the target; running out of packets ends audio until the next seek.
  while (!frame || frame->pts < targetPos) {
    AVPacket* packet = source->ReadPacket(1);
    if (!packet) {
      audioEnded = true;
      return kEnded;
    }
    if (audioDec->SendPacket(packet) == 0) frame = audioDec->ReceiveFrame();
  }
  const int64_t time = frame->pts;
  AVFrame* in = frame;
  int64_t stamp = time;
  // The resampler is drained in chunks of kAudioChunk samples: the first call takes the frame, and
  // later calls pass null for what it still holds. Only the first chunk carries the frame's time;
  // the rest are stamped -1. A chunk of 1024 samples is written as 1024*2*4 = 8192 bytes.
  for (;;) {
    audioFrame->nb_samples = kAudioChunk;
    const int32_t r = resampler->Convert(in, audioFrame);
    in = nullptr;
    if (r != 0 || audioFrame->nb_samples <= 0) break;
    const int32_t n = audioFrame->nb_samples;
    std::memcpy(audioBlock, audioFrame->data[0], (size_t)n * sizeof(float));
    std::memcpy(audioBlock + n, audioFrame->data[1], (size_t)n * sizeof(float));
    audioOut->Write(audioBlock, n * 2 * (int32_t)sizeof(float), stamp);
    stamp = -1;
  }
  return kNothing;
}

// Reads the NAL header after a 4-byte length prefix. Null data, packets under 8 bytes and codecs
// other than H.264 and HEVC count as reference, so they are never skipped. For H.264, only a
// non-IDR slice (type 1) with nal_ref_idc 0 is non-reference.
bool CViewMediaPlayItem::IsReferencePacket(int32_t codecId, const uint8_t* data, int32_t size) {
  if (!data || size < 8 || (codecId != AV_CODEC_ID_H264 && codecId != AV_CODEC_ID_HEVC)) return true;
  if (codecId == AV_CODEC_ID_H264) {
    const uint8_t b = data[4];
    const int32_t type = b & 0x1f;
    if (type != 1) return true;
    return (b & 0x60) != 0;
  }
  // For HEVC, up to two leading units of type 35, 39 or 40 (access unit delimiter and SEI) are
  // stepped over, using each unit's own length prefix.
  int32_t offset = 0;
  int32_t type = (data[4] & 0x7e) >> 1;
  for (int32_t i = 0; i < 2 && (type == 35 || type == 39 || type == 40); ++i) {
    const uint32_t len = ((uint32_t)data[offset] << 24) | ((uint32_t)data[offset + 1] << 16) |
                         ((uint32_t)data[offset + 2] << 8) | data[offset + 3];
    const int32_t remaining = size - offset;
    // Example: size 100 and a first length of 20 gives 20 < 92, so the next unit starts at offset
    // 24 and its type is read from byte 28.
    if ((int64_t)len >= (int64_t)remaining - 8) break;
    offset += 4 + (int32_t)len;
    type = (data[offset + 4] & 0x7e) >> 1;
  }
  // The even VCL types up to 14 are the sub-layer non-reference pictures, and only these are
  // reported as skippable.
  return !(type <= 14 && type % 2 == 0);
}

// ---- Strip -------------------------------------------------------------------------

void CViewMediaPlayItem::AddStripPicture(AVFrame* picture) {
  // The first strip picture, unscaled, also becomes the cover that GetFrameForTime returns for
  // time 0.
  if (!coverFrame) coverFrame = av_frame_clone(picture);
  AVFrame* cell = FrameCreate(stripCellWidth, stripCellHeight, AV_PIX_FMT_RGBA, 32);
  if (!cell) return;
  if (!scaler || scaler->Convert(picture, cell) != 0) {
    av_frame_free(&cell);
    return;
  }
  cell->pts = picture->pts;
  CAutoLock lock(&frameLock);
  stripList.AddTail(cell);
}

// Cells are RGBA at the strip cell size; a picture whose scaling fails adds no cell.
int32_t CViewMediaPlayItem::BuildStrip() {
  if (!source || !videoDec) return kErrNoSource;
  const int64_t total = duration;
  const int32_t cells = stripViewWidth / stripCellWidth;
  // Files over 60000 ms take one key frame per cell: 120000 ms on a 640-pixel strip of 80-pixel
  // cells gives 8 cells, each 15000 apart. Shorter files pass -1 on every step until ReadKeyFrame
  // returns none.
  const int64_t interval = (total > 60000 && cells > 0) ? total / cells : -1;
  for (int64_t i = 0;; ++i) {
    if (interval > 0 && i * interval >= total) break;
    AVPacket* key = source->ReadKeyFrame(interval > 0 ? i * interval : -1);
    if (!key) break;
    if (AVFrame* picture = videoDec->Decode(key)) {
      AddStripPicture(picture);
      while (AVFrame* more = videoDec->ReceiveFrame(0)) AddStripPicture(more);
    }
    // A pause or stop of the thread breaks off the build with kErrNoSource, which OnThreadLoop
    // checks so it can build the strip again later.
    if (thread && !thread->IsRunning()) return kErrNoSource;
  }
  while (AVFrame* picture = videoDec->Decode(nullptr)) AddStripPicture(picture);
  // After draining the decoder, the source returns to the tile's mediaBeg and the decoder is
  // flushed, so playback decoding starts clean.
  source->Seek(mediaItem ? mediaItem->mediaBeg : 0);
  videoDec->Flush();
  stripDone = true;
  return 0;
}

// ---- Interface-thread queries -----------------------------------------------------

int64_t CViewMediaPlayItem::GetPlayTime() {
  // While paused, the clock is basePos; with a clocking output, it is the output's position;
  // otherwise it is basePos plus the ticks since startTick, narrowed to 32 bits.
  int64_t t;
  if (paused)
    t = basePos;
  else if (audioOut && audioDec && outputClock)
    t = audioOut->GetPosition();
  else
    t = basePos + (int64_t)(int32_t)(TimeGetTick() - startTick);
  // The clock never reads below targetPos, so after a seek it starts at the target.
  const int64_t floor = targetPos;
  return t < floor ? floor : t;
}

// Interface thread. The decoder's duration is copied to the tile here, for types 1 and 2. Returned
// pictures stay owned by the lists, and shownList keeps a few, so a returned picture outlives some
// later calls.
AVFrame* CViewMediaPlayItem::GetFrameForTime(int64_t time) {
  if (mediaItem && (mediaItem->itemType == 1 || mediaItem->itemType == 2) && duration > 0)
    mediaItem->duration = duration;
  CAutoLock lock(&frameLock);
  if (shownList.GetCount() > kShownKeep - 1) {
    AVFrame* old = shownList.RemoveHead();
    av_frame_free(&old);
  }
  // Time 0 returns the cover whenever there is one.
  if (time == 0 && coverFrame) return coverFrame;
  AVFrame* head = decodedQueue.GetCount() > 0 ? decodedQueue.GetHead() : nullptr;
  if (!head || head->pts > time) {
    if (audioOnly) return shownList.GetCount() > 0 ? shownList.GetHead() : nullptr;
    // Paused, the picture already shown for the clock stays; the next one
    // waits in the queue until the clock reaches it.
    if (paused) return shownList.GetCount() > 0 ? shownList.GetTail() : head;
    return nullptr;
  }
  // Pictures whose time has passed are dropped while the next queued one is
  // due as well: the picture shown is the newest one not after the clock.
  // Dropping every older picture would show the next one ahead of its time
  // (by more than a frame where the decoder skipped pictures to catch up).
  while (AVFrame* f = decodedQueue.RemoveHead()) {
    AVFrame* next = decodedQueue.GetCount() > 0 ? decodedQueue.GetHead() : nullptr;
    // Example: with a queue of 100, 140 and 180 and a time of 150, picture 100 is freed because
    // 140 is also due; 140 is shown and 180 waits. At time 0 the head is shown without dropping.
    if (time != 0 && next && next->pts <= time) {
      av_frame_free(&f);
      continue;
    }
    shownList.AddTail(f);
    return f;
  }
  return nullptr;
}

// Returns the first strip cell at or after the time, else the last cell; null when the strip is
// empty. The cell stays owned by the strip.
AVFrame* CViewMediaPlayItem::GetStripFrame(int64_t time) {
  CAutoLock lock(&frameLock);
  AVFrame* last = nullptr;
  POSITION pos = stripList.GetHeadPosition();
  while (pos) {
    AVFrame* f = stripList.GetNext(pos);
    if (f->pts >= time) return f;
    last = f;
  }
  return last;
}

int32_t CViewMediaPlayItem::GetStripCount() {
  CAutoLock lock(&frameLock);
  return stripList.GetCount();
}

void CViewMediaPlayItem::FreeList(CObjectList<AVFrame>* list) {
  while (AVFrame* f = list->RemoveHead()) av_frame_free(&f);
}

void CViewMediaPlayItem::ClearStrip() {
  CAutoLock lock(&frameLock);
  FreeList(&stripList);
  av_frame_free(&coverFrame);
}

// With keepStrip false, the strip, the cover and the audio work frame are freed too; AudioStep
// then allocates the work frame again.
int32_t CViewMediaPlayItem::ClearFrames(bool keepStrip) {
  CAutoLock lock(&frameLock);
  FreeList(&decodedQueue);
  FreeList(&shownList);
  if (!keepStrip) {
    FreeList(&stripList);
    av_frame_free(&coverFrame);
    av_frame_free(&audioFrame);
  }
  return 0;
}

// ---- Segment copy ------------------------------------------------------------------

namespace {

// The demuxer and the stream parameters one segment copy reads through.
struct SegmentReader {
  // The destructor frees both contexts and closes the input; each of these calls accepts null, so
  // a reader that is only partly opened can be released.
  AVFormatContext* fmt = nullptr;
  AVCodecContext* video = nullptr;
  AVCodecContext* audio = nullptr;
  int32_t videoIndex = -1, audioIndex = -1;
  ~SegmentReader() {
    avcodec_free_context(&video);
    avcodec_free_context(&audio);
    avformat_close_input(&fmt);
  }
};

// Builds a context without a decoder that carries the stream's parameters for the muxer; returns
// null when copying the parameters fails.
AVCodecContext* ContextOf(const AVStream* st) {
  AVCodecContext* ctx = avcodec_alloc_context3(nullptr);
  if (ctx && avcodec_parameters_to_context(ctx, st->codecpar) < 0) avcodec_free_context(&ctx);
  return ctx;
}

// Opens the file for packet reading: only as a local file, and with the
// packets handed out as stored (a copy neither parses nor completes them).
bool OpenSegmentReader(const char* path, SegmentReader* r) {
  if (!path || !*path) return false;
  if (strncmp(path, "file://", 7) == 0) path += 7;
  r->fmt = avformat_alloc_context();
  if (!r->fmt) return false;
  r->fmt->flags |= AVFMT_FLAG_NOPARSE | AVFMT_FLAG_NOFILLIN;
  AVDictionary* opts = nullptr;
  av_dict_set(&opts, "protocol_whitelist", "file", 0);
  const std::string url = std::string("file:") + path;
  const int opened = avformat_open_input(&r->fmt, url.c_str(), nullptr, &opts);
  av_dict_free(&opts);
  if (opened < 0) {
    r->fmt = nullptr;  // freed by the failed open
    return false;
  }
  r->videoIndex = av_find_best_stream(r->fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  // A file without a video stream cannot be copied this way.
  if (r->videoIndex < 0) return false;
  // The audio stream is chosen in relation to the video stream; an audio context without a sample
  // rate is dropped, and audioIndex is reset so only video is copied.
  r->audioIndex = av_find_best_stream(r->fmt, AVMEDIA_TYPE_AUDIO, -1, r->videoIndex, nullptr, 0);
  r->video = ContextOf(r->fmt->streams[r->videoIndex]);
  if (r->audioIndex >= 0) {
    r->audio = ContextOf(r->fmt->streams[r->audioIndex]);
    if (r->audio && r->audio->sample_rate <= 0) avcodec_free_context(&r->audio);
  }
  if (!r->audio) r->audioIndex = -1;
  return r->video != nullptr;
}

}  // namespace

// Audio-only files go to AudioExtract. Times are in ms from the file's start.
int32_t CViewMediaPlayItem::SaveSegment(int64_t begin, int64_t end, const char* path) {
  if (!source || !path) return kErrNoSource;
  if (audioOnly) return AudioExtract(source->GetPath(), path, 0x15002, 0, begin, end);
  // An end of 0 or less means the end of the file.
  if (end <= 0) end = std::numeric_limits<int64_t>::max();
  // The copy reads the file through a demuxer of its own, so the decode
  // thread's source is neither moved nor shared and playback is untouched.
  SegmentReader in;
  if (!OpenSegmentReader(source->GetPath(), &in)) return kErrMissing;
  const AVStream* vst = in.fmt->streams[in.videoIndex];
  const AVStream* ast = in.audioIndex >= 0 ? in.fmt->streams[in.audioIndex] : nullptr;
  // start_time is in microseconds, so /1000 gives ms. The seek uses the video time base and falls
  // back to a whole-file seek in microseconds.
  const int64_t startMs = in.fmt->start_time != AV_NOPTS_VALUE ? in.fmt->start_time / 1000 : 0;
  const AVRational ms{1, 1000};
  // Key frame at or before begin.
  if (av_seek_frame(in.fmt, in.videoIndex, av_rescale_q(begin + startMs, ms, vst->time_base), AVSEEK_FLAG_BACKWARD) < 0)
    av_seek_frame(in.fmt, -1, (begin + startMs) * 1000, AVSEEK_FLAG_BACKWARD);

  CFFMpegMuxer muxer(nullptr);
  if (muxer.Open(path) != 0) return kEnded;
  // The video time base comes from the source's frame time in microseconds, with 40000 used below
  // 1000: 40000 gives 1/25 and 33333 gives 1/30.
  int32_t frameUs = source->GetFrameTime();
  if (frameUs < 1000) frameUs = 40000;
  in.video->time_base = AVRational{1, 1000000 / frameUs};
  int32_t result = muxer.AddStreams(in.video, in.audio) == 0 ? 0 : kEnded;
  const int32_t rate = in.audio ? in.audio->sample_rate : 0;
  AVPacket* p = av_packet_alloc();
  if (!p) result = kEnded;
  // Times in ms from the start of the file; the first video packet's
  // decoding time is the segment's zero.
  auto toMs = [&](int64_t ts, AVRational tb) { return ts == AV_NOPTS_VALUE ? ts : av_rescale_q(ts, tb, ms) - startMs; };
  // base is the first written video packet's time; it stays unset until then, so audio is held
  // back until the first picture.
  int64_t base = AV_NOPTS_VALUE;
  bool videoDone = false, audioDone = !ast;
  // The copy ends when both streams have passed end, when the file ends, or when a write fails; a
  // stream passes end at its first packet later than end.
  while (result == 0 && (!videoDone || !audioDone)) {
    const int read = av_read_frame(in.fmt, p);
    if (read < 0) break;
    const bool isVideo = p->stream_index == in.videoIndex;
    const bool isAudio = ast && p->stream_index == in.audioIndex;
    if ((isVideo && !videoDone) || (isAudio && !audioDone)) {
      const AVRational tb = isVideo ? vst->time_base : ast->time_base;
      const int64_t pts = toMs(p->pts, tb), dts = toMs(p->dts, tb);
      const int64_t at = pts != AV_NOPTS_VALUE ? pts : dts;
      if (at == AV_NOPTS_VALUE) {
        // Nothing to place it by: left out.
      } else if (at > end) {
        (isVideo ? videoDone : audioDone) = true;
      } else if (isVideo) {
        // Example: first video dts 2000 ms, so a packet at pts 2080 is written at 80 and its
        // duration is in ms.
        if (base == AV_NOPTS_VALUE) base = dts != AV_NOPTS_VALUE ? dts : pts;
        p->pts = pts == AV_NOPTS_VALUE ? pts : pts - base;
        p->dts = dts == AV_NOPTS_VALUE ? dts : dts - base;
        p->duration = av_rescale_q(p->duration, tb, ms);
        if (muxer.WriteVideo(p) != 0) result = kEnded;
      } else if (base != AV_NOPTS_VALUE && at >= base) {
        // Sound from the first picture on, in samples.
        const int64_t zero = av_rescale(base + startMs, rate, 1000);
        // Example: rate 48000, base 2000 ms and startMs 0 give zero = 96000 samples, so a packet
        // at 2.5 s is written at 120000 - 96000 = 24000.
        const AVRational samples{1, rate};
        if (p->pts != AV_NOPTS_VALUE) p->pts = av_rescale_q(p->pts, tb, samples) - zero;
        if (p->dts != AV_NOPTS_VALUE) p->dts = av_rescale_q(p->dts, tb, samples) - zero;
        p->duration = av_rescale_q(p->duration, tb, samples);
        if (muxer.WriteAudio(p) != 0) result = kEnded;
      }
    }
    // Each packet is unreferenced after use, whether it was written or not.
    av_packet_unref(p);
  }
  av_packet_free(&p);
  // A file whose trailer or any write failed is reported, not passed off as
  // saved.
  if (muxer.Close() != 0 && result == 0) result = kEnded;
  return result;
}
