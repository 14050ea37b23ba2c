// The audio clip of the timeline, also the sound of every video clip (the
// video item attaches one and makes itself its speed owner). The item decodes
// the sound stream of its media file to planar 32-bit float at the engine's
// sample rate and channel count and adds it into the blocks the timeline
// mixes for preview and export. On the way it applies the volume in dB (with
// key frames), fade-in and fade-out, mute, noise suppression, a constant speed
// (tempo change or resampling) or its owner's speed curve (resampling per
// curve segment), and repetition. Sound processing runs through one
// CAudioEffect per item. The item draws nothing.
//
// Mixing runs on the thread that pulls audio from the timeline, parameter
// changes arrive on the engine thread: the property setter and the mixing
// entries (FillAudio, ReadRawAudio, SeekTo) hold the item lock, so a block is
// always mixed with one consistent set of values.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "item/ItemBase.h"
#include "core/Result.h"

class CAudioEffect;
class CBaseSource;
class CBaseAudioDec;
class CFFMpegResample;
class CFFMpegSource;
class CFFMpegAudioDec;
class CItemAudioPool;

// The audio block the timeline hands to FillAudio (48 bytes).
struct qorMixBlock {
  // 32-bit float samples. In a mixing block planar: the first half of the
  // bytes is channel 0, the second half channel 1. In an item's work block
  // interleaved.
  float* data;
  // Size in bytes; a negative size asks the item to reposition to the
  // block's time instead of mixing.
  int32_t size;
  uint8_t reserved1[12];
  int64_t time;  // time of the first sample on the timeline, ms
  uint8_t reserved2[4];
  int32_t sampleRate;
  int32_t channels;
  uint8_t reserved3[4];
};
static_assert(sizeof(qorMixBlock) == 48, "qorMixBlock layout");
static_assert(offsetof(qorMixBlock, size) == 8 && offsetof(qorMixBlock, time) == 24, "qorMixBlock layout");
static_assert(offsetof(qorMixBlock, sampleRate) == 36 && offsetof(qorMixBlock, channels) == 40, "qorMixBlock layout");

class CItemAudio : public CItemBase {
 public:
  // Bytes per channel of a timeline block and of the item's work block.
  static constexpr int32_t kBlockBytesPerChannel = 4096;
  // Capacity of the decoded frame, samples per channel.
  static constexpr int32_t kDecodedCapacity = 4096;
  // FFT size of the tempo change.
  static constexpr int32_t kTempoFftSize = 512;

  CItemAudio(CMovieTrack* track, CBaseInst* inst);
  ~CItemAudio() override;

  // ---- Replaced operations of the bases ---------------------------------------
  int32_t CopyFrom(CItemProp* src) override;
  int64_t MovieToMedia(int64_t t) override;
  int64_t MediaToMovie(int64_t t) override;
  // Only the volume key list is re-validated.
  void ReclipKeys() override;
  int32_t SetMediaPos(int64_t t) override;
  int32_t SetMediaEnd(int64_t t) override;
  int64_t GetDuration() override;
  int64_t GetMediaPos() override;
  int64_t GetMediaEnd() override;
  int64_t GetMoviePos() override;
  int64_t GetMovieEnd() override;
  int32_t SetParam(int32_t id, int32_t value, int64_t arg, void* data) override;
  int32_t GetParam(int32_t id, int32_t* value, int64_t* arg, void* data) override;
  int32_t Open(const char* path, int32_t flags) override;
  // Adds the item's sound into a block; answers the bytes added.
  int32_t FillAudio(qorMixBlock* block) override;
  // Adds the decoded sound without any processing; a negative size rewinds
  // to the start of the media.
  int32_t ReadRawAudio(qorMixBlock* block) override;
  int32_t SeekTo(int64_t time) override;

  // ---- Own operations ------------------------------------------------------------
  // Opens the sound of the item's media: 0, or qor::kErrFailed when the file is
  // missing or no source can be had for it.
  virtual int32_t OpenAudio();
  // Deletes the resampler and the audio effect.
  virtual void ReleaseAudio();
  // Makes the effect chain for the engine's format when there is none.
  virtual void CreateAudioEffect();
  // Gives the work block its buffer (channels x 4096 bytes) when it has none.
  virtual void AllocWorkBuffer();

  // ---- Fields ------------------------------------------------------------------------
  CItemAudioPool* usedPool = nullptr;  // the timeline's audio pool the item took its resource from
  CBaseSource* mediaSource = nullptr;  // taken from the pool
  CBaseAudioDec* audioDecoder = nullptr;
  CFFMpegResample* resampler = nullptr;  // owned
  AVFrame* decodedFrame = nullptr;       // owned; nb_samples = converted samples not yet mixed
  std::atomic<int64_t> mediaPosition{0};
  std::atomic<int64_t> pendingPosition{-1};
  std::atomic<bool> neighbourNoted{false};
  CItemBase* speedOwner = nullptr;  // the video item whose speed this sound follows
  int64_t curvePosition = 0;
  qorMixBlock workBlock = {};
  std::vector<uint8_t> workBuffer;
  CAudioEffect* audioEffect = nullptr;  // owned
  std::atomic<bool> reconfigure{true};
  std::atomic<bool> resampleFlag{false};

 protected:
  // Services of the timeline's audio resource pool (reached through the
  // services of the item's track, or of the clip or container it belongs
  // to), the engine's media pool and the track. An item outside a timeline
  // keeps one resource of its own (a source and a decoder over its file):
  // acquiring opens it once, handing it back keeps it for the next acquire,
  // and removing the item closes it. The media-pool services do nothing.
  // The timeline's audio pool, or null outside a timeline.
  CItemAudioPool* Pool();
  // Adds the item to the audio pool (its file's resource is made when missing).
  virtual void PoolAddItem();
  // Drops the resources of the item's media and reversed-copy paths.
  virtual void PoolRemoveItem();
  // Moves the item's resource from the used to the free list.
  virtual void PoolReleaseItem();
  // The resource bound to the item (created when missing) with its source
  // opened; false when none can be had.
  virtual bool PoolAcquire(CBaseSource** source, CBaseAudioDec** decoder);
  // The source already opened for the item's file, or null.
  virtual CBaseSource* PoolFindSource();
  // Hands the previous audio item of the track (or the sound of the previous
  // video item) to the pool, so that its resource returns to the free list.
  virtual void PoolReleasePrevious();
  // The engine's media pool: remove, add and refresh the item's record.
  virtual void MediaPoolRemove();
  virtual void MediaPoolAdd();
  virtual void MediaPoolRefresh();
  // Id 0x20107: makes a subtitle item on the request's track (a
  // qorSubItemInfo: style folder in `path`, a speech recognition result as
  // JSON in `text`), places it at `time` and answers it in `out`;
  // qor::kErrFailed, with no item left behind, when any step fails.
  virtual int32_t CreateSpeechSubtitle(int32_t value, int64_t time, void* request);

  // The engine's mixing format.
  int32_t EngineRate() const;
  int32_t EngineChannels() const;

 private:
  // Gain in dB for a block at timeline time `time`: the volume (or the volume
  // keys), with the fades applied.
  float BlockGain(int64_t time);
  int32_t Reposition(int64_t time);
  int32_t MixWithEffects(qorMixBlock* block);
  int32_t MixThroughChain(qorMixBlock* block);
  int32_t MixCurveSegments(qorMixBlock* block);
  // Receives what the chain has ready (at most the block's remaining bytes)
  // and adds it into the block's planes; bytes received, or negative.
  int32_t ReceiveInto(qorMixBlock* block, int32_t* sum, int64_t* sampleIndex);
  // Decodes the work block's worth of sound into the effects; at the end of
  // the media flushes them instead. 1 when fed, 0 at the end, -1 on a failure.
  int32_t FeedEffects();
  // Fills `target` from the decoder: adds into its planes (add) or writes
  // interleaved (replace). Bytes produced; fewer at the end of the media.
  int32_t ProduceSound(qorMixBlock* target, bool add);
  // Refills the decoded frame from the resampler or the decoder; false at
  // the end of the media.
  bool RefillDecoded();
  bool AcquireResource();
  void SelectTrack(int32_t track);
  // Grows the work buffer to at least `bytes` and points the work block at it.
  void GrowWorkBuffer(size_t bytes);
  // Makes the decoded frame (empty) hold at least `samples` per channel.
  bool EnsureDecodedCapacity(int32_t samples);
  // An empty frame in the engine's format with room for `samples` per
  // channel (0: no buffer yet); null when out of memory.
  AVFrame* NewDecodedFrame(int32_t samples);

  int64_t lastRestartRound = -1;  // repetition whose sound was last restarted
  bool resamplerFull = false;     // the last conversion filled the decoded frame
  CFFMpegSource* ownSource = nullptr;
  CFFMpegAudioDec* ownDecoder = nullptr;
};
