/*
 * Draws the item's text, or the sentence under the play head, through the subtitle render module,
 * and mixes a speech file into the timeline's audio blocks. Render first sets the text record's
 * alpha, angle, position and scale from the item at the frame time. It then lets the module lay
 * out and draw the text, and reads the laid-out position and outline back into the item's
 * vertices; an optional animation target wraps the whole render. Speech flows from a CFileIO
 * reader of raw float samples, through an input frame and a resampler, into an output frame whose
 * held samples are added into each block. SetParam, SeekAudio, FillAudio and ReloadMaterial hold
 * itemLock so the reader does not change while a block is being mixed.
 */
#include "item/ItemSubtt.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/samplefmt.h>
}

#include "core/BaseIO.h"
#include "core/BaseInst.h"
#include "core/ItemParam.h"
#include "core/OsLayer.h"
#include "core/Result.h"
#include "item/ItemAudio.h"
#include "media/FFMpegResample.h"
#include "subtitle/SubttRnd.h"

using namespace qor;

namespace {
// Appended to the instance's material folder; used when opening with type 9 and as the fallback
// style when rendering fails.
constexpr const char* kDefaultStyle = "subtt/default";
}

CItemSubtt::CItemSubtt(CMovieTrack* track, CBaseInst* inst) : CItemSubttFunc(track, inst) {
  SetName("CItemSubtt");
  // MergeSelected compares item types with this value to pick the items it can merge.
  itemType = 4;
  std::snprintf(typeLabel, sizeof(typeLabel), "%s", "字幕");
  if (inst) {
    videoWidth = inst->movieWidth;
    videoHeight = inst->movieHeight;
  }
  // Without an attached sentence GetDuration is MediaEnd - MediaPos, so a new item spans 1999 ms.
  MediaPos = 0;
  MediaEnd = 1999;
}

CItemSubtt::~CItemSubtt() {
  // The reader is closed before the frames and the resampler it feeds are freed; av_frame_free
  // accepts frames that were never allocated.
  CloseSpeechReader();
  delete speechResampler;
  av_frame_free(&speechOutFrame);
  av_frame_free(&speechInFrame);
}

// Only the base properties are copied when the source is not a text item or has no text record,
// and kOk is still returned. curTextProp is set only when it is null, so a sentence record already
// in use stays selected.
int32_t CItemSubtt::CopyFrom(CItemProp* src) {
  if (!src || src == this) return kOk;
  CItemProp::CopyFrom(src);
  auto* other = dynamic_cast<CItemSubttText*>(src);
  if (!other || !other->ownTextProp) return kOk;
  CAutoLock lock(&itemLock);
  if (!ownTextProp) ownTextProp = NewTextProp();
  CopyTextProp(other->ownTextProp, ownTextProp);
  ownTextProp->Text = other->ownTextProp->Text;
  if (!curTextProp) curTextProp = ownTextProp;
  SetDisplayText(ownTextProp->Text.c_str());
  return kOk;
}

int32_t CItemSubtt::SetParam(int32_t id, int32_t value, int64_t arg, void* data) {
  if (id == QOR_PARAM_SPEECH_FILE) {
    // Mixing holds the same lock: the reader never goes away under it.
    CAutoLock lock(&itemLock);
    CloseSpeechReader();
    return CItemSubttFunc::SetParam(id, value, arg, data);
  }
  return CItemSubttFunc::SetParam(id, value, arg, data);
}

// ---- Speech sound -----------------------------------------------------------------------------

void CItemSubtt::CloseSpeechReader() {
  if (speechReader) {
    speechReader->Close();
    delete speechReader;
    speechReader = nullptr;
  }
  speechOpenFile.clear();
}

bool CItemSubtt::IsOtherSpeech(const qorSubttText* entry) const {
  // A sentence may also get another file through the sentence list itself.
  return entry != lastSpeech || (speechReader && entry->SpeechFile != speechOpenFile);
}

// The output frame uses the instance layout (mono when the instance has one channel, otherwise
// stereo) and its rate, or 48000 Hz when none is set. Its buffer holds kSpeechOutCapacity samples
// at 32-byte alignment. The input frame uses the speech file's rate and channels and holds one
// read of kSpeechReadSamples.
bool CItemSubtt::EnsureSpeechFrames() {
  if (!speechOutFrame) {
    AVFrame* f = av_frame_alloc();
    if (!f) return false;
    int32_t channels = m_pBaseInst && m_pBaseInst->channels == 1 ? 1 : 2;
    f->format = AV_SAMPLE_FMT_FLTP;
    av_channel_layout_default(&f->ch_layout, channels);
    f->sample_rate = m_pBaseInst && m_pBaseInst->sampleRate > 0 ? m_pBaseInst->sampleRate : 48000;
    f->nb_samples = kSpeechOutCapacity;
    if (av_frame_get_buffer(f, 32) < 0) {
      av_frame_free(&f);
      return false;
    }
    // From here on nb_samples counts the converted samples still waiting to be mixed; the buffer
    // stays kSpeechOutCapacity long.
    f->nb_samples = 0;
    speechOutFrame = f;
  }
  if (!speechInFrame) {
    AVFrame* f = av_frame_alloc();
    if (!f) return false;
    f->format = AV_SAMPLE_FMT_FLTP;
    av_channel_layout_default(&f->ch_layout, speechChannels);
    f->sample_rate = speechRate;
    f->nb_samples = kSpeechReadSamples;
    if (av_frame_get_buffer(f, 32) < 0) {
      av_frame_free(&f);
      return false;
    }
    speechInFrame = f;
  }
  if (!speechResampler) speechResampler = new CFFMpegResample(m_pBaseInst);
  return true;
}

// Example: an item at MoviePos 10000 with a sentence starting at 2000 gets t=12500 turned into
// 2500; SeekSpeech then subtracts Start and seeks 500 ms into the file. The whole-item entry's
// Start is already in timeline time, so t passes unchanged.
int64_t CItemSubtt::SpeechEntryTime(int64_t t, const qorSubttText* entry) const {
  // Sentence times count from the item's start, the whole-item entry's from
  // the timeline's.
  return entry == &wholeSpeech ? t : t - MoviePos;
}

// The bounds test is inclusive at both ends. The whole-item entry is rebuilt on every call from
// the current speech settings and times, and speechType 0 means the item does not speak.
qorSubttText* CItemSubtt::FindSpeechEntry(int64_t t) {
  if (HasSentences()) {
    if (t < MoviePos || t > GetMovieEnd()) return nullptr;
    return FindSubTextAt(t);
  }
  wholeSpeech.SpeechType = speechType;
  if (speechType == 0 || t < MoviePos || t > GetMovieEnd()) return nullptr;
  wholeSpeech.SpeechFile = speechFile ? speechFile : "";
  wholeSpeech.Start = GetMoviePos();
  wholeSpeech.End = GetMovieEnd();
  return &wholeSpeech;
}

int32_t CItemSubtt::SeekSpeech(int64_t time, qorSubttText* entry) {
  // kErrArg for a missing or silent entry. A changed entry closes the old reader before the
  // empty-file check, so an entry without a file leaves no reader open.
  if (!entry || entry->SpeechType == 0) return kErrArg;
  if (IsOtherSpeech(entry)) CloseSpeechReader();
  if (entry->SpeechFile.empty()) return kErrFailed;
  if (!speechReader) {
    // A file that cannot be opened reads as empty: silence until the next
    // reposition.
    speechReader = new CFileIO;
    speechReader->Open(entry->SpeechFile.c_str(), 0, 0, kIOFlagRead);
    speechOpenFile = entry->SpeechFile;
  }
  // A negative time keeps the current file position; a time before the entry's start seeks to the
  // file start.
  if (time >= 0) {
    const int64_t d = time - entry->Start;
    const int64_t frameBytes = 4LL * speechChannels;
    // Rounds down to whole sample frames so reads stay aligned on samples. Example: 22050 Hz mono
    // (4 bytes a frame), d=1 ms: 22050*4*1/1000 = 88 bytes, already a multiple of 4; d=500 gives
    // 44100 bytes.
    const int64_t offset = d < 0 ? 0 : ((int64_t)speechRate * frameBytes * d) / 1000 / frameBytes * frameBytes;
    speechReader->Seek(offset, 0);
  }
  // After a jump, samples buffered in the resampler and held in the output frame belong to the old
  // position and are dropped.
  speechEof = 0;
  if (speechResampler) speechResampler->Close();
  if (speechOutFrame) speechOutFrame->nb_samples = 0;
  return kOk;
}

int32_t CItemSubtt::SeekAudio(int64_t time) {
  CAutoLock lock(&itemLock);
  // Clearing lastSpeech makes IsOtherSpeech true for any entry, so every seek closes and reopens
  // the speech file.
  lastSpeech = nullptr;
  qorSubttText* entry = FindSpeechEntry(time);
  if (!entry) return kOk;
  SeekSpeech(SpeechEntryTime(time, entry), entry);
  lastSpeech = entry;
  return kOk;
}

int32_t CItemSubtt::SeekTo(int64_t time) { return SeekAudio(time); }

int32_t CItemSubtt::FillAudio(qorMixBlock* block) {
  if (!block) return kErrArg;
  CAutoLock lock(&itemLock);
  qorSubttText* entry = FindSpeechEntry(block->time);
  if (!entry) return kOk;
  // A negative block size asks only for a reposition. lastSpeech is recorded after either path so
  // the next block's IsOtherSpeech compares against this entry.
  int32_t r = block->size < 0 ? SeekSpeech(SpeechEntryTime(block->time, entry), entry) : MixSpeech(block, entry);
  lastSpeech = entry;
  return r;
}

int32_t CItemSubtt::MixSpeech(qorMixBlock* block, qorSubttText* entry) {
  if (!block || !entry || entry->SpeechType == 0) return kErrArg;
  if (IsOtherSpeech(entry)) {
    CloseSpeechReader();
    speechEof = 0;
  }
  // Once the file and the resampler are drained, blocks get nothing until a seek or a change of
  // entry clears speechEof.
  if (speechEof) return kOk;
  if (!EnsureSpeechFrames()) return kErrFailed;
  if (!speechReader) {
    speechReader = new CFileIO;
    speechReader->Open(entry->SpeechFile.c_str(), 0, 0, kIOFlagRead);
    speechOpenFile = entry->SpeechFile;
  }
  // The reader is opened before this check, so an empty block still prepares the file for the next
  // one.
  if (!block->data || block->size <= 0 || block->channels <= 0) return kOk;

  const int32_t channels = block->channels;
  // The block is planar float: plane c starts at data + c*n. Example: size 8192 with 2 channels
  // gives n = 1024 samples per channel.
  const int32_t n = block->size / 4 / channels;  // samples per channel
  // Only the block's own planes are written (a mono block has one), at most
  // the first two.
  const int32_t planes = std::min(channels, 2);
  const int32_t outPlanes = std::max(1, speechOutFrame->ch_layout.nb_channels);
  int32_t done = 0;
  while (done < n) {
    const int32_t held = speechOutFrame->nb_samples;
    if (held > 0) {
      const int32_t m = std::min(n - done, held);
      for (int32_t c = 0; c < planes; ++c) {
        // A mono output frame feeds both block planes through the clamped plane index.
        const float* src = reinterpret_cast<const float*>(speechOutFrame->data[std::min(c, outPlanes - 1)]);
        float* dst = block->data + (int64_t)c * n + done;
        for (int32_t i = 0; i < m; ++i) dst[i] += src[i];
      }
      // Only part of the held samples fit; the rest move to the front of each plane for the next
      // block. Conversion runs only after all held samples are used, so each Convert starts on an
      // empty output frame.
      if (held > m)
        for (int32_t p = 0; p < outPlanes; ++p)
          std::memmove(speechOutFrame->data[p], speechOutFrame->data[p] + (size_t)m * sizeof(float),
                       (size_t)(held - m) * sizeof(float));
      speechOutFrame->nb_samples = held - m;
      done += m;
    }
    if (done >= n) break;
    if (speechEof) {
      // The file is exhausted: the resampler gives out what it still holds.
      // Draining is left until now because draining flushes the rate
      // converter, which mid-stream would splice padding into the speech.
      if (speechResampler->Convert(nullptr, speechOutFrame) == kOk && speechOutFrame->nb_samples > 0) continue;
      speechOutFrame->nb_samples = 0;
      speechResampler->Close();
      break;
    }
    // One read of kSpeechReadSamples sample frames; for 1024 mono samples that is 4096 bytes.
    const int32_t want = kSpeechReadSamples * 4 * speechChannels;
    int32_t got = speechReader->Read(speechInFrame->data[0], want);
    if (got < 0) got = 0;
    // A short read marks the end of the file, but the samples it did return are still converted
    // before the resampler is drained.
    if (got < want) speechEof = 1;
    // A trailing partial sample frame is dropped. With no samples the loop goes back and reaches
    // the drain branch, since speechEof is now set.
    speechInFrame->nb_samples = got / 4 / speechChannels;
    if (speechInFrame->nb_samples == 0) continue;
    if (speechResampler->Convert(speechInFrame, speechOutFrame) != kOk) {
      speechOutFrame->nb_samples = 0;
      break;
    }
  }
  // The bytes of the block covered by speech; it is less than the block size when the file ran out
  // or conversion failed.
  return done * 4 * channels;
}

void CItemSubtt::EnsureModule() {
  // The module is created and the renderer initialised only once; ReloadMaterial destroys the
  // handle to force a new one.
  if (subttModule.handle) return;
  qorCreateSubttRnd(&subttModule, m_pBaseInst);
  subttInit.path = itemFileName;
  InitRenderer();
}

int32_t CItemSubtt::Open(const char* path, int32_t type) {
  int32_t r;
  // Type 9 opens the default style instead of `path`, and `path` is loaded as a speech result with
  // value 0.
  if (type == 9) {
    std::string folder = std::string(m_pBaseInst ? m_pBaseInst->materialFolder : "") + kDefaultStyle;
    r = CItemSubttFunc::Open(folder.c_str(), type);
    PrepareRenderer();
    LoadSpeechResult(path, 0);
  } else {
    r = CItemSubttFunc::Open(path, type);
  }
  SetDisplayText(ownTextProp ? ownTextProp->Text.c_str() : "Text");
  return r;
}

int32_t CItemSubtt::PrepareRenderer() {
  EnsureModule();
  // Markers in the style path turn on the timer style or the frame-counter style; Render checks
  // frameNumber before showTime.
  const char* path = itemFileName ? itemFileName : "";
  if (std::strstr(path, "qorjsq"))
    showTime = 1;
  else if (std::strstr(path, "qorjzq"))
    frameNumber = 1;
  return kOk;
}

int32_t CItemSubtt::ApplyPendingMedia() { return ReloadMaterial(); }

int32_t CItemSubtt::ReloadMaterial() {
  // pendingPath is a malloc'd string owned by the item; without one there is nothing to apply.
  if (!pendingPath) return kOk;
  CAutoLock lock(&itemLock);
  if (ownTextProp) {
    // The text is saved into pendingText, which InitRenderer puts back onto the new record.
    // curTextProp is cleared first so nothing points at the deleted record.
    pendingText = ownTextProp->Text;
    if (curTextProp == ownTextProp) curTextProp = nullptr;
    delete ownTextProp;
    ownTextProp = nullptr;
  }
  // A style change also stops the item's own speech until the speech type is set again.
  speechType = 0;
  if (subttModule.handle) qorDestroySubttRnd(&subttModule);
  // The path is copied before the buffer is freed because Open still needs it.
  std::string path = pendingPath;
  std::free(pendingPath);
  pendingPath = nullptr;
  CItemSubttFunc::Open(path.c_str(), 0);
  qorCreateSubttRnd(&subttModule, m_pBaseInst);
  subttInit.path = itemFileName;
  InitRenderer();
  CBaseInst::Notify(m_pBaseInst, kNotifyChanged, QOR_PARAM_FILE_NAME, 1, this, -1);
  return kOk;
}

std::string CItemSubtt::ClockText(int64_t t) const {
  char buf[64];
  // Example: t = 3723456 ms gives "01:02:03-456".
  std::snprintf(buf, sizeof(buf), "%02d:%02d:%02d-%03d", (int)((t / 1000) / 3600), (int)((t / 1000) % 3600 / 60),
                (int)((t / 1000) % 60), (int)(t % 1000));
  return buf;
}

std::string CItemSubtt::FrameNumberText(int64_t t) const {
  // frameTime is in microseconds; the result is whole frames. Example: 40000 µs is 40 ms a frame,
  // so t = 1000 gives 25.
  int32_t us = m_pBaseInst ? m_pBaseInst->frameTime : 0;
  // A frame time below a millisecond is not a real one: count 25 frames/s.
  if (us < 1000) us = 40000;
  return std::to_string(t / (us / 1000));
}

// A sentence's enter or leave length is used only when that sentence also sets its own kind, the
// same rule GetParam reports. All four item values are restored after `fn`.
template <typename Fn>
auto CItemSubtt::WithSentenceAnimation(const qorSubttText* s, Fn fn) -> decltype(fn()) {
  int32_t et = enterType, lt = leaveType, en = enterTime, ln = leaveTime;
  if (s->enterType) enterType = s->enterType;
  if (s->leaveType) leaveType = s->leaveType;
  if (s->enterTime && s->enterType) enterTime = s->enterTime;
  if (s->leaveTime && s->leaveType) leaveTime = s->leaveTime;
  auto r = fn();
  enterType = et, leaveType = lt, enterTime = en, leaveTime = ln;
  return r;
}

int32_t CItemSubtt::Render(qorRenderFrame* frame) {
  if (!frame) return kErrArg;
  // Nothing is drawn while the instance loads, and an item with sentences draws nothing where no
  // sentence covers `t`.
  if (CBaseInst::IsLoading(m_pBaseInst)) return kOk;
  const int64_t t = frame->time;
  qorSubttText* s = nullptr;
  if (HasSentences()) {
    s = FindSubTextAt(t);
    if (!s) return kOk;
  }
  EnsureModule();
  if (!ownTextProp) InitRenderer();
  if (!ownTextProp) return kErrFailed;
  curTextProp = ownTextProp;
  // Item alpha is a percentage and the record's a byte: 50 becomes 127.
  ownTextProp->Alpha = GetAlphaAt(t) * 255 / 100;
  ownTextProp->Angle = (float)GetAngleAt(t);
  UpdatePositionAt(t);
  UpdateScaleAt(t);
  ownTextProp->posX = vertexPosX;
  // The record's y runs opposite to the item's, as in FollowRecord.
  ownTextProp->posY = -vertexPosY;
  ownTextProp->Scale = vertexScaleX;

  CItemSubttFunc::Render(frame);
  // A copy of the frame is used so the target texture can be swapped for the animation without
  // touching the caller's frame.
  itemFrame = *frame;
  qorRenderFrame* f = &itemFrame;
  int64_t span0 = -1, span1 = -1;
  // Sentence start and end are offsets from the item, turned into timeline times for the
  // animation.
  if (s) span0 = GetMoviePos() + s->Start, span1 = GetMoviePos() + s->End;
  GLuint tex = s ? WithSentenceAnimation(s, [&] { return BeginAnimationTarget(f, span0, span1); })
                 : BeginAnimationTarget(f, -1, -1);
  // With an animation target the text is drawn into that texture and composed onto the real target
  // by DrawAnimated below.
  if (tex) f->targetTexture = tex;

  int32_t r = kErrFailed;
  if (s) {
    SelectSubTextAt(t);
    // The caret state set by the blink code of the previous render is what the module sees now.
    curTextProp->caretVisible = ownTextProp->caretVisible;
    if (subttModule.Rend) r = subttModule.Rend(subttModule.handle, f, curTextProp);
  } else {
    curTextProp->showStart = GetMoviePos();
    curTextProp->showEnd = GetMovieEnd();
    curTextProp->caretVisible = ownTextProp->caretVisible;
    // The frame counter takes precedence over the timer; either replaces the record's text for
    // this frame.
    if (frameNumber > 0)
      curTextProp->Text = FrameNumberText(t);
    else if (showTime > 0)
      curTextProp->Text = ClockText(t);
    if (subttModule.Rend) r = subttModule.Rend(subttModule.handle, f, curTextProp);
    if (r != kOk) {
      // The style cannot render: switch to the default style, keep the text.
      std::string folder = std::string(m_pBaseInst ? m_pBaseInst->materialFolder : "") + kDefaultStyle;
      std::free(pendingPath);
      // Allocated with malloc so the std::free in ReloadMaterial matches. The frame is not drawn;
      // the original target is rebound when an animation target was bound, and kOk is returned.
      pendingPath = static_cast<char*>(std::malloc(256));
      std::snprintf(pendingPath, 256, "%s", folder.c_str());
      ReloadMaterial();
      if (tex) glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, frame->targetTexture, 0);
      return kOk;
    }
  }
  if (r == kOk) {
    // The module's layout of position and scale becomes the item's own values, so handles and
    // later edits follow the drawn text.
    frame->inTexture = frame->targetTexture;
    vertexPosX = curTextProp->posX;
    vertexPosY = -curTextProp->posY;
    vertexScaleX = curTextProp->Scale;
  }
  // Caret blink while editing in place.
  if (editMode && CBaseInst::IsEditing(m_pBaseInst) && !CBaseInst::IsPlaying(m_pBaseInst)) {
    int32_t now = TimeGetTick();
    if ((blinkCount & 1) && now - blinkTick > kBlinkInterval) {
      blinkTick = now;
      ownTextProp->caretVisible = 1;
    } else {
      ownTextProp->caretVisible = 0;
    }
    CBaseInst::Notify(m_pBaseInst, kNotifyRedraw, 0, 0, this, kBlinkInterval);
    ++blinkCount;
  } else {
    ownTextProp->caretVisible = 0;
  }
  // Handle points follow the laid-out text box.
  for (int i = 0; i < 4; ++i) {
    vertices[i * 2] = curTextProp->outlinePoints[(3 - i) * 2];
    vertices[i * 2 + 1] = curTextProp->outlinePoints[(3 - i) * 2 + 1];
  }
  vertices[8] = curTextProp->outlinePoints[8];
  vertices[9] = curTextProp->outlinePoints[9] + 0.05f;
  TransformVerticesToParent();
  SetDisplayText(ownTextProp->Text.c_str());
  textEdited = 0;
  // The texture drawn into becomes the input and the caller's target receives the animated result,
  // with the sentence's animation when one is drawn.
  if (tex) {
    f->inTexture = tex;
    f->targetTexture = frame->targetTexture;
    if (s)
      WithSentenceAnimation(s, [&] { return DrawAnimated(f, span0, span1); });
    else
      DrawAnimated(f, -1, -1);
  }
  return kOk;
}
