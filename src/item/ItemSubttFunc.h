// The property layer of the subtitle item: its text style record and the
// default text, the style, sentence, speech and reset values it answers
// through the common property interface, the item times while one sentence
// is attached, and the SRT export of the sentence list.
#pragma once
#include <string>

#include "item/ItemSubttText.h"

struct qorSentenceEdit;
struct qorSentenceSpeech;

class CItemSubttFunc : public CItemSubttText {
 public:
  // Longest text a style write keeps, cut on a character boundary.
  static constexpr int32_t kMaxTextBytes = 248;

  CItemSubttFunc(CMovieTrack* track, CBaseInst* inst);
  ~CItemSubttFunc() override;

  int32_t SetMoviePos(int64_t t) override;
  int32_t SetMediaPos(int64_t t) override;
  int32_t SetMediaEnd(int64_t t) override;
  int64_t GetDuration() override;
  int64_t GetMediaPos() override;
  int64_t GetMediaEnd() override;
  int64_t GetMoviePos() override;
  int64_t GetMovieEnd() override;
  int32_t SetParam(int32_t id, int32_t value, int64_t arg, void* data) override;
  int32_t GetParam(int32_t id, int32_t* value, int64_t* arg, void* data) override;

  virtual int32_t InitRenderer();
  // Sentence edits handed over by the board (engine thread): new times of
  // listed sentences, or their deletion. 0x80100004 for a bad record or an
  // index outside the list (nothing changes then).
  int32_t EditSentences(int32_t id, const qorSentenceEdit* edit);
  // One new sentence before a listed one, the selection of sentences, and
  // the speech of one sentence (engine thread; 0x80100004 for a bad record
  // or index, nothing changes then).
  int32_t InsertSentence(const qorSentenceEdit* edit);
  int32_t SelectSentences(const qorSentenceEdit* edit);
  int32_t SetSentenceSpeech(const qorSentenceSpeech* speech);
  // Merges the other selected subtitle items of the track into this item's
  // sentences and destroys them (engine thread only: they leave the track).
  virtual int32_t MergeSelected();
  virtual int32_t AppendAsSubTexts(CItemSubttFunc* source);
  virtual int32_t ExportSrt();
  // Moves another subtitle item's content into this item's sentences and
  // destroys it (engine thread only: it leaves its track).
  virtual int32_t JoinItem(CItemSubttFunc* other);
  virtual int32_t SetFontFile(const char* path, qorSubttProp* prop, int32_t value);
  virtual int32_t ApplyTextStyle(qorSubttProp* prop, int32_t id, int32_t value, const char* text);
  qorSubttProp* NewTextProp();

  // Byte length of `text` cut to the first character boundary at or past
  // kMaxTextBytes (the whole length when shorter).
  static size_t CutTextLength(const char* text);
  // True for a speech file this program generated: a plain "qorSpeech_*.spc"
  // name directly inside `materialFolder`.
  static bool IsGeneratedSpeechFile(const char* path, const char* materialFolder);

  qorRndModule subttModule;
  qorRndInitInfo subttInit;
  std::string pendingText;

 protected:
  bool IsStyleId(int32_t id) const;
  bool IsSentenceValueId(int32_t id) const;
  int32_t ReadTextStyle(const qorSubttProp* prop, int32_t id, int32_t* value, int64_t* arg, void* data);
  int32_t WriteSentenceValue(qorSubttText* s, int32_t id, int32_t value, const void* data);
  int32_t ResetProps();
  // The item's values follow a record's look.
  void FollowRecord(const qorSubttProp* prop);
  qorSubttProp* RecordInUse() { return curTextProp ? curTextProp : ownTextProp; }
  qorSubttText* FirstSelected();
  // Destroys an item whose content was moved into this one: through its
  // track, which holds off the sound mixing meanwhile, or at once off a track.
  static void DestroyMerged(CItemSubttFunc* item);
};
