// The subtitle and text item (type codes 4 and 9): draws its text, or the
// sentence under the play head, through the subtitle render module of its
// style package, with the item's look at the frame time, the timer and
// frame-counter styles, the enter and leave animations of sentences, the
// blinking caret while editing in place, and a switch to the default style
// when its own style cannot render. The item also speaks: the speech file of
// the whole item, or of each sentence, is mixed into the timeline's sound.
#pragma once
#include <string>

#include "item/ItemSubttFunc.h"

class CFileIO;
class CFFMpegResample;
struct AVFrame;
struct qorMixBlock;

class CItemSubtt : public CItemSubttFunc {
 public:
  static constexpr int32_t kBlinkInterval = 500;  // ms

  CItemSubtt(CMovieTrack* track, CBaseInst* inst);
  ~CItemSubtt() override;

  // The property store's copy (without the speed kind), then the source's
  // own text record with its text; 0.
  int32_t CopyFrom(CItemProp* src) override;
  int32_t Open(const char* path, int32_t type) override;
  int32_t PrepareRenderer() override;
  int32_t ApplyPendingMedia() override;
  int32_t Render(qorRenderFrame* frame) override;

  // Writing the speech file first closes the open speech reader.
  int32_t SetParam(int32_t id, int32_t value, int64_t arg, void* data) override;
  // Mixes the speech at the block's time into the block (or repositions
  // for a block with a negative size); the bytes added.
  int32_t FillAudio(qorMixBlock* block) override;
  // The timeline restarts its sound at `time`.
  int32_t SeekTo(int64_t time) override;

  // ---- Speech sound --------------------------------------------------------
  // Speech files: raw 32-bit float little-endian samples, one channel, 22050 Hz.
  static constexpr int32_t kSpeechRate = 22050;
  static constexpr int32_t kSpeechReadSamples = 1024;
  static constexpr int32_t kSpeechOutCapacity = 4096;

  virtual int32_t SeekAudio(int64_t time);
  // The speech entry at timeline time `t`: the sentence there, or the
  // whole-item entry for an item without sentences that speaks; null when
  // nothing speaks at `t`.
  virtual qorSubttText* FindSpeechEntry(int64_t t);
  // Opens the entry's file and positions it `time` ms into the entry.
  virtual int32_t SeekSpeech(int64_t time, qorSubttText* entry);
  // Adds the entry's samples into the block; the bytes filled.
  virtual int32_t MixSpeech(qorMixBlock* block, qorSubttText* entry);
  // The time handed to SeekSpeech for an entry at timeline time `t`.
  int64_t SpeechEntryTime(int64_t t, const qorSubttText* entry) const;

  // Applies a pending style folder: the text stays, the module and the text
  // record are made again from the new style.
  virtual int32_t ReloadMaterial();
  // The text the timer and frame-counter styles show at timeline time `t`.
  std::string ClockText(int64_t t) const;
  std::string FrameNumberText(int64_t t) const;

  int32_t blinkCount = 0;
  int32_t blinkTick = 0;

  CFFMpegResample* speechResampler = nullptr;  // owned
  AVFrame* speechOutFrame = nullptr;           // owned; nb_samples = samples waiting to be mixed
  AVFrame* speechInFrame = nullptr;            // owned
  int32_t speechRate = kSpeechRate;
  int32_t speechChannels = 1;
  CFileIO* speechReader = nullptr;  // owned; the file of the last entry
  uint8_t speechEof = 0;
  qorSubttText wholeSpeech;  // stands for the item's own speech file
  const qorSubttText* lastSpeech = nullptr;
  std::string speechOpenFile;  // the path the reader was opened on

 protected:
  void EnsureModule();
  void CloseSpeechReader();
  // The entry differs from the one the reader was opened for.
  bool IsOtherSpeech(const qorSubttText* entry) const;
  // Makes the frames and the resampler on first use; false when they cannot be made.
  bool EnsureSpeechFrames();
  // Runs `fn` with the item's animation kinds and lengths replaced by the
  // sentence's (the item's own where the sentence has 0).
  template <typename Fn>
  auto WithSentenceAnimation(const qorSubttText* s, Fn fn) -> decltype(fn());
};
