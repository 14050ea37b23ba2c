// The sentence layer of the subtitle item: the list of timed sentences (from
// a speech recognition result, a subtitle file or added one by one), the
// sentence under the play head as the text to draw, and in-place editing of
// that text on the canvas (caret, typed characters, editing keys, clicks).
#pragma once
#include <cstdint>
#include <string>

#include "item/ItemAnmt.h"

class CItemSubttText : public CItemAnmt {
 public:
  // Notifications the item sends through the engine context.
  static constexpr int32_t kNotifyRedraw = 0x12000003;
  static constexpr int32_t kNotifyChanged = 0x13000003;

  CItemSubttText(CMovieTrack* track, CBaseInst* inst);
  ~CItemSubttText() override;

  // Fills the sentence list from JSON text (flag != 0), a subtitle file
  // ("srt", "lrc", "ass", "sub") or a JSON file.
  virtual int32_t LoadSpeechResult(const char* source, int32_t flag);
  int32_t OnTextKey(int32_t key, int64_t arg) override;
  int32_t OnTextClick(int32_t x, int64_t y) override;
  int32_t OnTextChar(int32_t ch) override;
  virtual int32_t SortSubTexts();
  virtual int32_t CopyTextProp(const qorSubttProp* src, qorSubttProp* dst);
  virtual int32_t SelectSubTextAt(int64_t t);
  virtual int32_t AddSubText(const char* text, int64_t start, int64_t end);
  virtual int32_t CountSelected();
  virtual int32_t CharToByteOffset(const std::string& text, int32_t n);
  virtual int32_t SetDisplayText(const char* text);
  qorSubttText* FindSubTextAt(int64_t t);
  bool HasSentences() const { return subTextList.GetCount() > 0; }

  qorSubttText* attachedText = nullptr;   // not owned
  qorSubttProp* curTextProp = nullptr;    // the record the next drawing uses
  qorSubttProp* ownTextProp = nullptr;    // the item's own record (owned)
  qorSubttProp* resetTextProp = nullptr;  // copy of the style's defaults (owned)
  char* exportPath = nullptr;             // SRT export, 1024 bytes once made
  int32_t caretPos = -1;
  uint8_t textEdited = 0;

 protected:
  // The text being edited (the sentence at the play head, else the current
  // record's text) and the record holding the caret fields; null when
  // editing is off or there is no record. `forKey` prefers the sentence's
  // own record.
  std::string* EditTarget(qorSubttProp** caretProp, bool forKey);
  void NotifyRedraw(int32_t delay = -1);
};
