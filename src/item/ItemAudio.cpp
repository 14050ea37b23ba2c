/*
 * CItemAudio plays one sound file on the timeline. It opens the file through the track's audio
 * pool when one is reachable, and otherwise through its own FFmpeg source and decoder. Decoded
 * audio is resampled into a planar float frame at the engine's rate and channel count, and blocks
 * of it are added into mix blocks. FillAudio handles each block: it checks the item's span,
 * restarts repetitions, acquires the source and decoder, and applies a pending seek;
 * MixWithEffects then adds the raw sound or routes it through the effect chain for gain, speed and
 * denoise. Timing methods defer to speedOwner when it is set.
 */
#include "item/ItemAudio.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/mathematics.h>
#include <libavutil/samplefmt.h>
}

#include "core/BaseInst.h"
#include "core/BaseLog.h"
#include "core/ItemParam.h"
#include "core/OsLayer.h"
#include "item/AudioEffect.h"
#include "item/ItemTrackServices.h"
#include "item/ItemSubttText.h"
#include "item/ItemUtil.h"
#include "item/ItemVideoFunc.h"
#include "media/FFMpegAudioDec.h"
#include "media/FFMpegResample.h"
#include "media/FFMpegSource.h"

using namespace qor_item;

namespace {

// Notification sent after QOR_PARAM_MEDIA_REPLACE has reopened the item on a new file.
constexpr int32_t kNotifyMediaChanged = 0x13000003;
// Notification sent after a speech subtitle item has been inserted on a track.
constexpr int32_t kNotifyItemsChanged = 0x12000003;
// speedType of the speed owner that selects segment-by-segment resampling in MixWithEffects.
constexpr int32_t kSpeedCurve = 2;
// Blocks that start within this many ms of a repetition restart the sound.
constexpr int64_t kRestartWindow = 30;
// The quietest gain the effect chain applies; also what a fade gives at its
// silent end, where the logarithm has no value.
constexpr double kMinGainDb = -60.0;
// Largest work block, bytes (a speed of about 8000).
constexpr int64_t kMaxWorkBytes = 16 << 20;
// Packets without a time stamp skipped in a row before reading gives up.
constexpr int kMaxUntimedPackets = 64;

// Absolute tolerance of 1e-6, so a speed such as 1.0000001 counts as normal speed and skips
// scaling.
bool Near(double a, double b) { return std::fabs(a - b) <= 1e-6; }

}  // namespace

// Durations stay zero until OpenAudio reads them from the file, and the speed starts at 1.
CItemAudio::CItemAudio(CMovieTrack* trk, CBaseInst* inst) : CItemBase(trk, inst) {
  SetName("CItemAudio");
  itemType = 2;
  std::snprintf(typeLabel, sizeof(typeLabel), "%s", "音乐");
  FileDur = 0;
  MediaDur = 0;
  MediaEnd = 0;
  Speed = 1.0;
}

// Pool removal comes first because it clears the borrowed pointers and frees the own decoder and
// source; ReleaseAudio then frees the resampler and chain, and the decoded frame goes last.
CItemAudio::~CItemAudio() {
  CItemAudio::PoolRemoveItem();
  CItemAudio::ReleaseAudio();
  av_frame_free(&decodedFrame);
}

// ---- Services of the pools and the track (own resource until they exist) --------------

CItemAudioPool* CItemAudio::Pool() {
  // The item's own track services come first, then the speed owner's, then the parent's; null
  // makes the item open the file itself.
  CItemTrackServices* s = trackServices;
  if (!s && speedOwner) s = speedOwner->trackServices;
  if (!s && parentItem) s = parentItem->trackServices;
  return s ? s->AudioPool() : nullptr;
}

// The pool is remembered in usedPool so that PoolRemoveItem can hand the item back later.
void CItemAudio::PoolAddItem() {
  if (CItemAudioPool* pool = Pool()) {
    pool->PrepareItem(this);
    usedPool = pool;
  }
}

// The borrowed pointers are cleared before the pool takes the item back, and the own decoder,
// opened on the own source's codec context, is freed before that source.
void CItemAudio::PoolRemoveItem() {
  mediaSource = nullptr;
  audioDecoder = nullptr;
  if (usedPool) {
    usedPool->ReleaseItem(this);
    usedPool->RemoveItem(this);
    usedPool = nullptr;
  }
  delete ownDecoder;
  ownDecoder = nullptr;
  delete ownSource;
  ownSource = nullptr;
}

void CItemAudio::PoolReleaseItem() {
  if (usedPool) usedPool->ReleaseItem(this);
}

// With a pool, a missing source triggers one PrepareItem and a second lookup. Without one, the
// item opens its own source once; a failed open, or a file without an audio stream, leaves
// ownSource null so the next call tries again.
CBaseSource* CItemAudio::PoolFindSource() {
  if (CItemAudioPool* pool = Pool()) {
    usedPool = pool;
    CBaseSource* src = pool->FindAudioSource(this);
    if (!src && pool->PrepareItem(this) == kOk) src = pool->FindAudioSource(this);
    return src;
  }
  if (!ownSource) {
    const char* path = GetFileName();
    if (!path) return nullptr;
    ownSource = new CFFMpegSource(m_pBaseInst);
    if (ownSource->Open(path, 0, kSourceAudio, false) != 0 || !ownSource->GetCodecContext(AVMEDIA_TYPE_AUDIO)) {
      delete ownSource;
      ownSource = nullptr;
    }
  }
  return ownSource;
}

// The outputs are written only on success; without a pool, the own decoder is opened once on the
// own source's audio codec context.
bool CItemAudio::PoolAcquire(CBaseSource** source, CBaseAudioDec** decoder) {
  if (CItemAudioPool* pool = Pool()) {
    usedPool = pool;
    return pool->AcquireAudio(this, source, decoder);
  }
  CBaseSource* src = PoolFindSource();
  if (!src) return false;
  if (!ownDecoder) {
    ownDecoder = new CFFMpegAudioDec(m_pBaseInst);
    if (ownDecoder->Open(src->GetCodecContext(AVMEDIA_TYPE_AUDIO)) != 0) {
      delete ownDecoder;
      ownDecoder = nullptr;
      return false;
    }
  }
  *source = src;
  *decoder = ownDecoder;
  return true;
}

// Left empty here; FillAudio calls it once after each SeekTo, guarded by neighbourNoted.
void CItemAudio::PoolReleasePrevious() {}
// These keep the instance's media pool entry and the item's audio range in step; without that pool
// each does nothing.
void CItemAudio::MediaPoolRemove() {
  if (CItemMediaPool* pool = CItemMediaPool::Of(m_pBaseInst)) pool->RemoveItem(this);
}
void CItemAudio::MediaPoolAdd() {
  if (CItemMediaPool* pool = CItemMediaPool::Of(m_pBaseInst)) pool->AddItem(this);
}
void CItemAudio::MediaPoolRefresh() {
  if (CItemMediaPool* pool = CItemMediaPool::Of(m_pBaseInst)) pool->UpdateAudioRange(this);
}

int32_t CItemAudio::CreateSpeechSubtitle(int32_t value, int64_t time, void* request) {
  (void)value;  // the place is the request's time alone
  // out is cleared first, so every failure path leaves the request without an item.
  auto* req = static_cast<qorSubItemInfo*>(request);
  if (!req) return kErrArg;
  req->out = nullptr;
  CItemTrackServices* services = trackServices;
  if (!services && parentItem) services = parentItem->trackServices;
  if (!services) return kErrFailed;
  // The timeline makes the item for the request's track (a handle it checks).
  CItemBase* made = services->CreateTrackItem(req->track, QOR_ITEM_SUBTT);
  // Anything the timeline returns that is not a CItemSubttText is deleted at once.
  auto* subtt = dynamic_cast<CItemSubttText*>(made);
  if (!subtt) {
    delete made;
    return kErrFailed;
  }
  // The style comes from the request's path, the sentences from its text (a
  // recognition result as JSON); either failing drops the new item.
  bool ok = req->path && subtt->Open(req->path, QOR_ITEM_SUBTT) == kOk && FileExists(subtt->itemFileName) &&
            subtt->PrepareRenderer() == kOk && req->text && subtt->LoadSpeechResult(req->text, 1) == kOk;
  // The new item goes onto its own track's services, not this item's.
  CItemTrackServices* target = subtt->trackServices;
  if (!ok || !target || target->InsertItem(subtt, time) != kOk) {
    delete subtt;
    return kErrFailed;
  }
  // Sorting and the duration update come after the insert, so the timeline order and length
  // include the new item.
  target->SortItems();
  target->UpdateDuration();
  req->out = subtt;
  if (m_pBaseInst) CBaseInst::Notify(m_pBaseInst, kNotifyItemsChanged, 0, 0, subtt, 0);
  return kOk;
}

// Falls back to 48000 without an instance or for a rate of zero or less.
int32_t CItemAudio::EngineRate() const {
  int32_t rate = m_pBaseInst ? m_pBaseInst->sampleRate : 48000;
  return rate > 0 ? rate : 48000;
}

// Any count other than 1 becomes 2; a six-channel engine is mixed for in stereo.
int32_t CItemAudio::EngineChannels() const {
  int32_t ch = m_pBaseInst ? m_pBaseInst->channels : 2;
  return ch == 1 ? 1 : 2;
}

// ---- Properties and times -------------------------------------------------------------------

int32_t CItemAudio::CopyFrom(CItemProp* src) {
  int32_t r = CItemBase::CopyFrom(src);
  // Volume keyframes are copied as well; copying onto itself is skipped.
  if (src && src != this) keyfrmVolume = src->keyfrmVolume;
  return r;
}

// Timeline length is the media span divided by the speed: MediaPos 2000, MediaEnd 12000 and Speed
// 2 give 5000.
int64_t CItemAudio::GetDuration() {
  if (speedOwner) return speedOwner->GetDuration();
  return TruncToI32((double)(MediaEnd - MediaPos) / SafeSpeed());
}

// In-point and out-point are stored as media times and reported in timeline units by dividing by
// the speed.
int64_t CItemAudio::GetMediaPos() {
  if (speedOwner) return speedOwner->GetMediaPos();
  return TruncToI64((double)MediaPos / SafeSpeed());
}

int64_t CItemAudio::GetMediaEnd() {
  if (speedOwner) return speedOwner->GetMediaEnd();
  return TruncToI64((double)MediaEnd / SafeSpeed());
}

int64_t CItemAudio::GetMoviePos() {
  if (speedOwner) return speedOwner->GetMoviePos();
  return MoviePos;
}

int64_t CItemAudio::GetMovieEnd() {
  if (speedOwner) return speedOwner->GetMovieEnd();
  return CItemBase::GetMovieEnd();
}

// Times before the item give the in-point. With repetition, the offset wraps by the duration:
// MoviePos 1000, MediaPos 2000, speed 2, duration 5000 and t 13000 give e = 2000 and a media time
// of 6000. A negative result returns t unchanged.
int64_t CItemAudio::MovieToMedia(int64_t t) {
  if (speedOwner) return speedOwner->MovieToMedia(t);
  int64_t start = MoviePos;
  if (t < start) return MediaPos;
  int64_t e = t - start;
  if (Repeat > 0 && RepeatPlay > 1.0) {
    int64_t dur = GetDuration();
    if (dur > 0) e %= dur;
  }
  // The timeline distance scales with the speed; the in-point is a media time.
  int64_t media = TruncToI64((double)e * SafeSpeed() + (double)MediaPos);
  return media < 0 ? t : media;
}

int64_t CItemAudio::MediaToMovie(int64_t t) {
  if (speedOwner) return speedOwner->MediaToMovie(t);
  // Only scales without any offset; at speed 1 the time is returned as is, with no rounding.
  if (Near(Speed, 1.0)) return t;
  return TruncToI64((double)t / SafeSpeed());
}

void CItemAudio::ReclipKeys() {
  // Volume goes in as the point value, so a change that clipping makes to it is written back as
  // the base volume.
  float volume[2] = {Volume, 0.0f};
  ClipPointKeys(&keyfrmVolume, volume);
  Volume = volume[0];
}

int32_t CItemAudio::SetMediaPos(int64_t t) {
  // t is a timeline time and is scaled to media time. An in-point at or past the out-point is
  // refused, and a negative one is set to 0, returning before the keys are clipped.
  int64_t x = TruncToI64((double)t * SafeSpeed());
  if (x >= MediaEnd) return kErrArg;
  if (x < 0) {
    MediaPos = 0;
    return kOk;
  }
  MediaPos = x;
  ReclipKeys();
  // While isTrimming is set, the media pool's range is not refreshed.
  if (!isTrimming) MediaPoolRefresh();
  return kOk;
}

int32_t CItemAudio::SetMediaEnd(int64_t t) {
  // Example: speed 1.5 and t 10000 give c = 15000; with FileDur 12000 the out-point becomes 12000,
  // returning before the keys are clipped.
  int64_t c = TruncToI64((double)t * SafeSpeed());
  if (MediaPos >= c) return kErrArg;
  if (FileDur < c) {
    MediaEnd = FileDur;
    return kOk;
  }
  MediaEnd = c;
  ReclipKeys();
  if (!isTrimming) MediaPoolRefresh();
  return kOk;
}

int32_t CItemAudio::SetParam(int32_t id, int32_t value, int64_t arg, void* data) {
  if (id == QOR_PARAM_SPEECH_SUBTT) {
    // Places a new item on a track: runs without this item's lock, which
    // comes after the track's in the timeline's lock order.
    if (!data) return kErrArg;
    return CreateSpeechSubtitle(value, arg, data);
  }
  // The item lock is taken only after the speech subtitle branch.
  CAutoLock lock(&itemLock);
  switch (id) {
    case QOR_PARAM_MEDIA_REPLACE: {
      if (!data) return kErrArg;
      // The path may be one of the item's own texts, which Open replaces.
      std::string path(static_cast<const char*>(data));
      // The item leaves both pools before Open and rejoins the media pool afterwards, whatever
      // Open returned. The missing mark is cleared too.
      MediaPoolRemove();
      PoolRemoveItem();
      int32_t r = Open(path.c_str(), 0);
      mediaMissing = 0;
      MediaPoolAdd();
      if (m_pBaseInst) CBaseInst::Notify(m_pBaseInst, kNotifyMediaChanged, QOR_PARAM_FILE_NAME, 1, this, 0);
      return r;
    }
    case QOR_PARAM_AUDIO_SPEED: {
      if (!data) return kErrArg;
      // data points to a double that holds the new speed.
      double s = *static_cast<const double*>(data);
      // Durations divide by the speed and the effects scale by it.
      if (!std::isfinite(s) || s <= 0.0) return kErrArg;
      Speed = s;
      return kOk;
    }
    case QOR_PARAM_DENOISE:
      // Levels 0 to 3 are accepted; 0 leaves denoising out of the chain.
      if (value < 0 || value > 3) return kErrArg;
      audioNoise = value;
      return kOk;
    case QOR_PARAM_FADE_IN:
      // Fades arrive in seconds and are stored in ms, so 2 becomes 2000; GetParam divides back,
      // truncating.
      FadeIn = TruncToI32((double)value * 1000.0);
      return kOk;
    case QOR_PARAM_FADE_OUT:
      FadeOut = TruncToI32((double)value * 1000.0);
      return kOk;
    case QOR_PARAM_MUTE:
      audioMute = value;
      return kOk;
    case QOR_PARAM_RESAMPLE_SPEED:
      // A set flag makes MixWithEffects resample for every speed other than 1, instead of changing
      // tempo.
      resampleFlag = value != 0;
      return kOk;
    default:
      return CItemBase::SetParam(id, value, arg, data);
  }
}

int32_t CItemAudio::GetParam(int32_t id, int32_t* value, int64_t* arg, void* data) {
  CAutoLock lock(&itemLock);
  switch (id) {
    case QOR_PARAM_AUDIO_SPEED:
      if (!data) return kErrArg;
      *static_cast<double*>(data) = Speed;
      return kOk;
    case QOR_PARAM_DENOISE:
      if (value) *value = audioNoise;
      return kOk;
    case QOR_PARAM_FADE_IN:
      if (value) *value = FadeIn / 1000;
      return kOk;
    case QOR_PARAM_FADE_OUT:
      if (value) *value = FadeOut / 1000;
      return kOk;
    case QOR_PARAM_MUTE:
      if (value) *value = audioMute;
      return kOk;
    case QOR_PARAM_RESAMPLE_SPEED:
      // Above speed 5, MixWithEffects resamples whatever the flag says, so that case is reported
      // as on too.
      if (value) *value = (Speed > 5.0 || resampleFlag) ? 1 : 0;
      return kOk;
    default:
      return CItemBase::GetParam(id, value, arg, data);
  }
}

// ---- Opening and releasing the sound --------------------------------------------------------

int32_t CItemAudio::Open(const char* path, int32_t flags) {
  if (!path) return kErrArg;
  // Kept as a copy because the path may be one of the item's own strings, which the base Open
  // replaces.
  std::string copy(path);
  int32_t r = CItemBase::Open(copy.c_str(), flags);
  if (r != kOk) return r;
  if (!CBaseInst::IsLoading(m_pBaseInst)) return OpenAudio();
  // A project is loading: a clip whose media is gone stays, marked missing.
  // OpenAudio looks at the file first, so only its failure asks again.
  r = OpenAudio();
  if (r != kOk && FileGetSizeAppRel(itemFileName) <= 0) {
    mediaMissing = 1;
    return kOk;
  }
  return r;
}

int32_t CItemAudio::OpenAudio() {
  // Releasing first makes a reopen start without the old resampler and effect chain.
  ReleaseAudio();
  const int64_t size = itemFileName ? FileGetSizeAppRel(itemFileName) : 0;
  // A missing or empty file fails before any pool is touched.
  if (size <= 0) return kErrFailed;
  // The saved project carries the file's size. An item that opens its own
  // sound takes it here, so a save never depends on whether the media
  // pool's worker has opened the file yet; a size the project gave stays.
  if (FileSize <= 0) FileSize = size;
  PoolAddItem();
  CBaseSource* src = PoolFindSource();
  if (!src) return kErrFailed;
  resampler = new CFFMpegResample(m_pBaseInst);

  // A FileDur of 0 or 0x7FFFFFFF is replaced by the source's duration; any other saved value
  // stays.
  if (FileDur == 0x7FFFFFFF || FileDur == 0) FileDur = src->GetDuration();
  MediaDur = FileDur;
  // An out-point of 0, or one past the end of the file, becomes the file's end.
  if (MediaEnd == 0 || MediaEnd > FileDur) MediaEnd = FileDur;
  if (AVCodecContext* cc = src->GetCodecContext(AVMEDIA_TYPE_AUDIO)) {
    SampleRate = cc->sample_rate;
    Channels = cc->ch_layout.nb_channels;
  }
  audioTrackNum = src->GetAudioTrackCount();
  // A negative selection takes the source's current audio track.
  if (audioTrackSel < 0) audioTrackSel = src->GetAudioTrack();

  // The frame's sample buffer comes with the first decode (RefillDecoded
  // sizes it before every conversion): a project of many clips opens
  // without a buffer per clip that may never play.
  if (!decodedFrame && !(decodedFrame = NewDecodedFrame(0))) return kErrFailed;
  // A sample count of 0 marks the frame as holding nothing to mix.
  decodedFrame->nb_samples = 0;
  return kOk;
}

void CItemAudio::ReleaseAudio() {
  delete resampler;
  resampler = nullptr;
  // Converted samples left in the freed converter are no longer waiting to be drained.
  resamplerFull = false;
  if (audioEffect) {
    delete audioEffect;
    audioEffect = nullptr;
    // A new wrapper starts without nodes.
    reconfigure = true;
  }
}

void CItemAudio::CreateAudioEffect() {
  if (audioEffect) return;
  // The chain runs at the engine's rate and channel count. A failed Create is only logged, and the
  // wrapper is kept.
  engine_audio_format format;
  format.rate = EngineRate();
  format.channels = (uint8_t)EngineChannels();
  format.sample_format = 1;
  audioEffect = new CAudioEffect(format);
  if (!audioEffect->Create()) QLOG_WARN("cannot create the audio effect chain");
}

void CItemAudio::GrowWorkBuffer(size_t bytes) {
  // The buffer never shrinks; the data pointer is taken again because a resize may move the
  // storage.
  if (workBuffer.size() < bytes) workBuffer.resize(bytes);
  workBlock.data = reinterpret_cast<float*>(workBuffer.data());
}

void CItemAudio::AllocWorkBuffer() {
  // Only the first call sizes the block, to kBlockBytesPerChannel bytes per engine channel.
  if (!workBuffer.empty()) return;
  int32_t ch = EngineChannels();
  GrowWorkBuffer((size_t)ch * kBlockBytesPerChannel);
  workBlock.size = ch * kBlockBytesPerChannel;
  workBlock.channels = ch;
  workBlock.sampleRate = EngineRate();
}

AVFrame* CItemAudio::NewDecodedFrame(int32_t samples) {
  AVFrame* f = av_frame_alloc();
  if (!f) return nullptr;
  // The frame is planar float at the engine's format. With 0 samples no buffer is allocated;
  // otherwise the buffer is sized and the count reset to 0, so capacity is read from linesize.
  f->format = AV_SAMPLE_FMT_FLTP;
  av_channel_layout_default(&f->ch_layout, EngineChannels());
  f->sample_rate = EngineRate();
  if (samples > 0) {
    f->nb_samples = samples;
    if (av_frame_get_buffer(f, 0) < 0) {
      av_frame_free(&f);
      return nullptr;
    }
  }
  f->nb_samples = 0;
  return f;
}

bool CItemAudio::EnsureDecodedCapacity(int32_t samples) {
  if (decodedFrame) {
    // Capacity in samples per plane comes from linesize[0], which may exceed the size asked for. A
    // frame that is too small is freed with its contents and replaced by one of at least
    // kDecodedCapacity samples, so RefillDecoded calls this only after emptying it.
    int32_t capacity = decodedFrame->linesize[0] / (int32_t)sizeof(float);
    if (capacity >= samples) return true;
    av_frame_free(&decodedFrame);
  }
  decodedFrame = NewDecodedFrame(std::max(samples, kDecodedCapacity));
  return decodedFrame != nullptr;
}

bool CItemAudio::AcquireResource() {
  // Once held, source and decoder are kept until SeekTo clears them.
  if (mediaSource && audioDecoder) return true;
  CBaseSource* src = nullptr;
  CBaseAudioDec* dec = nullptr;
  if (!PoolAcquire(&src, &dec)) return false;
  mediaSource = src;
  audioDecoder = dec;
  return mediaSource && audioDecoder;
}

void CItemAudio::SelectTrack(int32_t track) {
  // The decoder is reopened on the new track's codec context, and converter state and held samples
  // are dropped; a refused track change leaves everything as it was.
  if (!mediaSource || !audioDecoder || mediaSource->GetAudioTrack() == track) return;
  if (mediaSource->SetAudioTrack(track) != kOk) return;
  audioDecoder->Open(mediaSource->GetCodecContext(AVMEDIA_TYPE_AUDIO));
  if (resampler) resampler->Close();
  if (decodedFrame) decodedFrame->nb_samples = 0;
}

// ---- Positioning ------------------------------------------------------------------------------

int32_t CItemAudio::SeekTo(int64_t time) {
  // The target goes into both mediaPosition and pendingPosition, and FillAudio repositions while
  // the two still match. The source and decoder are given back, so the next block acquires them
  // again.
  CAutoLock lock(&itemLock);
  if (!decodedFrame) OpenAudio();
  mediaPosition = time;
  pendingPosition = time;
  neighbourNoted = false;
  // With no round marked, the next repetition start restarts the sound.
  lastRestartRound = -1;
  mediaSource = nullptr;
  audioDecoder = nullptr;
  if (resampler) resampler->Close();
  resamplerFull = false;
  if (decodedFrame) decodedFrame->nb_samples = 0;
  if (audioEffect) audioEffect->Flush(true);
  PoolReleaseItem();
  return kOk;
}

int32_t CItemAudio::Reposition(int64_t t) {
  if (!decodedFrame) OpenAudio();
  if (!mediaSource || !audioDecoder || !decodedFrame) return kErrState;
  int64_t start = GetMoviePos();
  int64_t dur = GetDuration();
  // The round is marked so that FillAudio does not restart it again. With start 1000, duration
  // 5000 and t 12000 the round is 2; with RepeatPlay above 1, t becomes 3000.
  if (Repeat != 0 && dur > 0 && t >= start) lastRestartRound = (t - start) / dur;
  if (Repeat > 0 && RepeatPlay > 1.0 && dur > 0) t = (t - start) % dur + start;
  if (t < 0) {
    mediaPosition = 0;
    mediaSource->Seek(0);
  } else {
    int64_t pos = MediaPos;
    if (speedOwner) {
      pos = speedOwner->MovieToMedia(std::max(t, start));
      curvePosition = pos;
    } else if (start <= t && t <= GetMovieEnd()) {
      pos = TruncToI64((double)(t - start) * SafeSpeed() + (double)MediaPos);
    }
    mediaPosition = pos;
    mediaSource->Seek(pos);
  }
  // Every stage is flushed so that no sound from before the seek is mixed; reconfigure makes
  // MixWithEffects rebuild the chain.
  mediaSource->Flush();
  audioDecoder->Flush();
  if (resampler) resampler->Close();
  resamplerFull = false;
  decodedFrame->nb_samples = 0;
  if (audioEffect) {
    reconfigure = true;
    audioEffect->Flush(true);
  }
  return kOk;
}

// ---- Decoding ------------------------------------------------------------------------------------

bool CItemAudio::RefillDecoded() {
  if (!mediaSource || !audioDecoder || !resampler || !decodedFrame) return false;
  decodedFrame->nb_samples = 0;
  // Converted samples that did not fit the frame last time come first. The
  // frame is sized so that this only happens when it was filled completely:
  // draining at other times would flush the rate converter in mid-stream.
  if (resamplerFull) {
    resamplerFull = false;
    if (resampler->Convert(nullptr, decodedFrame) == kOk && decodedFrame->nb_samples > 0) return true;
    decodedFrame->nb_samples = 0;
  }
  // untimed counts null packets in a row; reading gives up at end of file or after
  // kMaxUntimedPackets of them.
  int untimed = 0;
  for (;;) {
    AVFrame* f = audioDecoder->Decode(nullptr);
    if (!f) {
      AVPacket* pkt = mediaSource->ReadPacket(AVMEDIA_TYPE_AUDIO);
      if (!pkt) {
        if (mediaSource->IsEof() || ++untimed > kMaxUntimedPackets) return false;
        continue;
      }
      untimed = 0;
      f = audioDecoder->Decode(pkt);
      if (!f) continue;
    }
    int64_t from = mediaPosition;
    // Frames stamped before mediaPosition are skipped; a negative mediaPosition, as ReadRawAudio
    // sets it, keeps every frame.
    if (from >= 0 && f->pts != AV_NOPTS_VALUE && f->pts < from) continue;
    // The room needed is the converted count rounded up plus 64: 1024 samples from 44100 to 48000
    // give 1115 + 64 = 1179.
    int32_t needed = 64;
    if (f->sample_rate > 0)
      needed += (int32_t)av_rescale_rnd(f->nb_samples, decodedFrame->sample_rate, f->sample_rate, AV_ROUND_UP);
    if (!EnsureDecodedCapacity(needed)) return false;
    if (resampler->Convert(f, decodedFrame) != kOk) {
      decodedFrame->nb_samples = 0;
      return false;
    }
    decodedFrame->pts = f->pts;
    // A completely filled frame means the converter may still hold samples, which the next call
    // drains first.
    resamplerFull = decodedFrame->nb_samples >= decodedFrame->linesize[0] / (int32_t)sizeof(float);
    // A conversion that yields nothing keeps the loop reading packets.
    if (decodedFrame->nb_samples > 0) return true;
  }
}

int32_t CItemAudio::ProduceSound(qorMixBlock* target, bool add) {
  // target->size is in bytes of 4-byte floats: 8192 bytes of stereo are 1024 frames. With add set,
  // each channel is added into its own plane at c*frames; otherwise samples overwrite an
  // interleaved layout. A mono source feeds every channel.
  if (!decodedFrame || !target || !target->data || target->size <= 0) return 0;
  const int32_t ch = EngineChannels();
  const int32_t fch = std::max(1, decodedFrame->ch_layout.nb_channels);
  const int64_t frames = target->size / 4 / ch;
  int64_t produced = 0;
  while (produced < frames) {
    int32_t held = decodedFrame->nb_samples;
    if (held > 0) {
      int32_t count = (int32_t)std::min<int64_t>(frames - produced, held);
      for (int32_t c = 0; c < ch; ++c) {
        const float* src = reinterpret_cast<const float*>(decodedFrame->data[std::min(c, fch - 1)]);
        if (add) {
          float* dst = target->data + c * frames + produced;
          for (int32_t i = 0; i < count; ++i) dst[i] += src[i];
        } else {
          float* dst = target->data + produced * ch + c;
          for (int32_t i = 0; i < count; ++i) dst[(int64_t)i * ch] = src[i];
        }
      }
      // Samples left unused move to the front of each plane for the next call.
      int32_t remaining = held - count;
      if (remaining > 0)
        for (int32_t p = 0; p < fch; ++p)
          std::memmove(decodedFrame->data[p], decodedFrame->data[p] + (size_t)count * sizeof(float),
                       (size_t)remaining * sizeof(float));
      decodedFrame->nb_samples = remaining;
      produced += count;
      continue;
    }
    if (!RefillDecoded()) break;
  }
  // Returns bytes written, fewer than size when the media ends.
  return (int32_t)(produced * 4 * ch);
}

// ---- Mixing ---------------------------------------------------------------------------------------

int32_t CItemAudio::FillAudio(qorMixBlock* block) {
  // Null data is accepted only for sizes of zero or less.
  if (!block || (block->size > 0 && !block->data)) return kErrArg;
  CAutoLock lock(&itemLock);
  AllocWorkBuffer();
  if (!decodedFrame) OpenAudio();
  if (!neighbourNoted) {
    PoolReleasePrevious();
    neighbourNoted = true;
  }

  const int32_t state = m_pBaseInst ? m_pBaseInst->engineState.load() : CBaseInst::kStateNone;
  const int64_t start = GetMoviePos();
  // Outside the editing state, blocks outside the item's span give 0, and repetitions restart.
  // With start 1000, duration 5000 and block time 11010, the offset 10010 is round 2 with
  // remainder 10, below kRestartWindow, so the sound restarts unless round 2 is already marked.
  if (state != CBaseInst::kStateEditing && block->size > 0) {
    if (block->time < start || block->time >= GetMovieEnd()) return 0;
    int64_t dur = GetDuration();
    if (Repeat != 0 && dur > 0) {
      // Each repetition restarts its sound once, at its first block; a round
      // the sound was already placed in (by a seek) is not restarted.
      int64_t offset = block->time - start;
      int64_t round = offset / dur;
      if (offset % dur < kRestartWindow && round != lastRestartRound && Reposition(start) == kOk)
        lastRestartRound = round;
    }
  }

  if (!AcquireResource()) return 0;

  if (state == CBaseInst::kStatePreview || state == CBaseInst::kStateExport) {
    // In preview and export, a muted item or a volume of -60 gives silence without decoding.
    if (audioMute > 0 || std::fabs(Volume + 60.0f) < 1e-6f) return 0;
    if (audioTrackSel >= 0) SelectTrack(audioTrackSel);
  }

  // A negative size asks for a seek to the block's time.
  if (block->size < 0) return Reposition(block->time);

  // A seek recorded by SeekTo is applied once, now that the source and decoder are held.
  int64_t pending = pendingPosition;
  if (pending >= 0 && pending == mediaPosition) {
    pendingPosition = -1;
    Reposition(pending);
  }
  return MixWithEffects(block);
}

int32_t CItemAudio::ReadRawAudio(qorMixBlock* block) {
  if (!block || (block->size > 0 && !block->data)) return kErrArg;
  CAutoLock lock(&itemLock);
  AllocWorkBuffer();
  if (!decodedFrame) OpenAudio();
  AcquireResource();
  if (!mediaSource || !audioDecoder || !decodedFrame) return kErrState;
  // Adds the unprocessed sound, without gain, fades or effects, into the block's planes.
  if (block->size >= 0) return ProduceSound(block, true);
  // Back to the start of the media; every decoded frame counts from there.
  mediaSource->Seek(0);
  mediaSource->Flush();
  audioDecoder->Flush();
  if (resampler) resampler->Close();
  resamplerFull = false;
  decodedFrame->nb_samples = 0;
  // With mediaPosition at -1, RefillDecoded keeps every frame from the start.
  mediaPosition = -1;
  return kOk;
}

float CItemAudio::BlockGain(int64_t time) {
  // The result is in dB. A fade scales the amplitude linearly: Volume 0 dB with FadeIn 2000 at 500
  // ms into the item gives 20*log10(0.25), about -12.04 dB.
  double g = Volume;
  if (!keyfrmVolume.empty()) {
    float p[2] = {Volume, 0.0f};
    if (InterpolatePoint(&keyfrmVolume, time, p) == kOk) g = p[0];
  }
  const int64_t start = GetMoviePos(), end = GetMovieEnd();
  if (FadeIn > 0 && time - start < FadeIn)
    g = 20.0 * std::log10((double)(time - start) / FadeIn * std::pow(10.0, g / 20.0));
  if (FadeOut > 0 && end - time < FadeOut)
    g = 20.0 * std::log10((double)(end - time) / FadeOut * std::pow(10.0, g / 20.0));
  // The silent end of a fade (and a block outside the item while editing)
  // has no logarithm: it gets the chain's quietest gain.
  if (!(g >= kMinGainDb)) g = kMinGainDb;
  return (float)g;
}

int32_t CItemAudio::MixWithEffects(qorMixBlock* block) {
  const float gain = BlockGain(block->time);
  const int32_t noise = audioNoise;
  const double speed = SafeSpeed();

  // Curve speed: the chain resamples at a ratio set for each segment in MixCurveSegments.
  if (speedOwner && speedOwner->speedType == kSpeedCurve) {
    CreateAudioEffect();
    if (reconfigure) {
      audioEffect->SetResample(true, 1.0, true);
      if (noise != 0) audioEffect->SetDenoise(true, noise);
    }
    audioEffect->SetGain(true, gain);
    return MixCurveSegments(block);
  }

  // Unity gain, no denoise and speed 1 need no chain, so the decoded sound is added directly.
  if (std::fabs(gain) <= 1e-6f && noise == 0 && Near(speed, 1.0)) return ProduceSound(block, true);

  CreateAudioEffect();
  if (reconfigure) {
    const int64_t ch = EngineChannels();
    // The work block scales with the speed: speed 2 gives 256 frames, or 2048 bytes in stereo. It
    // is rounded up to a multiple of 1024 and capped at kMaxWorkBytes, and the buffer holds twice
    // that.
    int64_t n = (int64_t)TruncToI32(speed * 512.0 / 4.0) * ch * 4;
    n = std::min((n + 1023) / 1024 * 1024, kMaxWorkBytes);
    if ((int64_t)workBuffer.size() < 2 * n) {
      GrowWorkBuffer((size_t)(2 * n));
      workBlock.size = (int32_t)n;
    }
    audioEffect->RemoveAll();
    // Removing the nodes releases what they held of the sound before the
    // repositioning; it is not heard.
    audioEffect->Flush(true);
    // The resample flag, or a speed of 5 or more, resamples; slower speeds change the tempo
    // instead.
    if (!Near(speed, 1.0)) {
      if (resampleFlag)
        audioEffect->SetResample(true, speed, false);
      else if (speed < 5.0)
        audioEffect->SetTempoHD(true, speed, kTempoFftSize);
      else
        audioEffect->SetResample(true, speed, false);
    }
    if (noise != 0) audioEffect->SetDenoise(true, noise);
    // The chain is kept until Reposition or ReleaseAudio asks for a rebuild.
    reconfigure = false;
  }
  audioEffect->SetGain(true, gain);
  return MixThroughChain(block);
}

int32_t CItemAudio::ReceiveInto(qorMixBlock* block, int32_t* sum, int64_t* sampleIndex) {
  const int32_t ch = EngineChannels();
  const int64_t frames = block->size / 4 / ch;
  // Takes no more than the bytes still missing or the buffer holds, in whole floats.
  int64_t want = std::min<int64_t>(block->size - *sum, (int64_t)workBuffer.size());
  want -= want % 4;
  if (want <= 0) return 0;
  int32_t r = audioEffect->Receive(workBuffer.data(), (int32_t)want);
  if (r <= 0) return r;
  const float* in = reinterpret_cast<const float*>(workBuffer.data());
  const int32_t n = r / 4;
  // The chain gives interleaved samples; sampleIndex counts floats across calls, so k % ch is the
  // channel. Each one is added into its plane, and samples beyond the block's frames are dropped.
  for (int32_t i = 0; i < n; ++i) {
    int64_t k = *sampleIndex + i;
    int64_t frame = k / ch;
    if (frame < frames) block->data[(k % ch) * frames + frame] += in[i];
  }
  *sampleIndex += n;
  *sum += r;
  return r;
}

int32_t CItemAudio::FeedEffects() {
  // Returns 1 after feeding a block, 0 at the end of the media once the chain has been flushed,
  // and -1 on failure.
  int32_t n = ProduceSound(&workBlock, false);
  if (n == 0) {
    // End of the media: release what the effects hold back, to be taken next.
    return audioEffect->Flush(false) < 0 ? -1 : 0;
  }
  if (n < 0 || audioEffect->Send(workBuffer.data(), n) <= 0) return -1;
  return 1;
}

int32_t CItemAudio::MixThroughChain(qorMixBlock* block) {
  if (block->size <= 0 || !audioEffect) return 0;
  int32_t sum = 0;
  int64_t index = 0;
  bool last = false;
  // Available output is drained first, and the chain is fed only while the block is short. After
  // the end-of-media flush, one more drain pass runs before the loop stops; the result is bytes
  // mixed.
  for (;;) {
    if (audioEffect->GetAvailable() > 0) {
      if (ReceiveInto(block, &sum, &index) < 0) break;
      if (sum >= block->size) break;
    }
    if (last) break;
    workBlock.sampleRate = EngineRate();
    workBlock.channels = EngineChannels();
    int32_t fed = FeedEffects();
    if (fed < 0) break;
    last = fed == 0;
  }
  return sum;
}

int32_t CItemAudio::MixCurveSegments(qorMixBlock* block) {
  if (block->size <= 0 || !audioEffect) return 0;
  const int32_t ch = EngineChannels();
  const int32_t rate = EngineRate();
  int32_t sum = 0;
  int64_t index = 0;
  bool last = false;
  const qorSpdTime* prev = nullptr;
  int counter = 0;
  const CSpdTimeTable& records = speedOwner->spdTimeList;
  // The records before the current position are skipped; in source order
  // they are found by search instead of a walk.
  size_t next = 0;
  // Without ascending source order, the walk starts at the first record.
  if (records.Ascending(CSpdTimeTable::kSrc)) next = speedOwner->FirstSourceAtLeast(curvePosition);
  for (;;) {
    if (audioEffect->GetAvailable() > 0) {
      int32_t r = ReceiveInto(block, &sum, &index);
      if (r < 0 || sum >= block->size) break;
      // While output keeps coming, it is drained before more is fed.
      if (r > 0) continue;
    }
    if (last || next >= records.GetCount()) break;
    const qorSpdTime* rec = &records[next++];
    if (rec->srcTime / 1000 < curvePosition) continue;
    // The first record at or after curvePosition anchors the first segment.
    if (!prev) {
      prev = rec;
      continue;
    }
    if (++counter < 3) continue;
    // Every third record after the previous one ends a segment.
    curvePosition = rec->srcTime / 1000;
    counter = 0;
    // The segment's rate is source span over timeline span: 2000000 against 1000000 gives 2.
    const double media = (double)(rec->srcTime - prev->srcTime);
    const double timeline = (double)(rec->movieTime - prev->movieTime);
    prev = rec;
    if (timeline > 0) audioEffect->SetResample(true, media / timeline, true);
    // The decoded sound is at the engine's rate, so the segment is measured in it.
    int64_t bytes = (int64_t)((double)rate * media / 1000000.0) * 4 * ch;
    if (bytes <= 0) continue;
    bytes = std::min(bytes, kMaxWorkBytes);
    // The buffer grows to twice the segment.
    if ((int64_t)workBuffer.size() < bytes) GrowWorkBuffer((size_t)(2 * bytes));
    workBlock.size = (int32_t)bytes;
    workBlock.sampleRate = rate;
    workBlock.channels = ch;
    int32_t fed = FeedEffects();
    if (fed < 0) break;
    last = fed == 0;
  }
  return sum;
}
