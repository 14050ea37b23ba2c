// The board view of a subtitle or text item: each sentence drawn as its own
// block with its text, selectable with the mouse, movable, stretchable at
// either end and deletable, while the item keeps the common gestures when
// no sentence is involved. The view works on its own copy of the sentence
// times and texts; every change of the engine's sentence list is one
// property write per gesture through the engine bridge, which runs it on
// the engine thread, so the list the engine renders and speaks from is
// never changed on the interface thread.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "board/ViewItemKinds.h"

class CViewItemSubtt : public CViewItemEvent {
 public:
  static constexpr int32_t kMinSentenceWidth = 48;
  static constexpr int32_t kZoneSentences = 9;

  struct Sentence {
    std::string text;
    int64_t start = 0, end = 0;
    bool selected = false;
    int64_t dragStart = -1, dragEnd = -1;
    int32_t speechType = 0;
  };

  CViewItemSubtt(CViewBoardTrack* row, CViewInst* inst);
  CViewItemSubtt(CViewItemBase* parentVideo, void* item, CViewInst* inst);

  int32_t InitFromEngine(void* item) override;
  int32_t OnMouseEvent(int32_t code, int32_t x, int32_t y, int32_t flags, int32_t extra) override;
  int32_t Paint(AVFrame* rowBitmap, bool full) override;
  using CViewItemBase::OnTrim;
  int32_t OnTrim(int32_t code, int64_t delta, int32_t zone) override;
  int32_t OnMove(AVFrame* dragBitmap, int32_t y, int32_t dx, int32_t dy) override;
  int32_t DeleteSelectedParts() override;
  int32_t SetSelected(bool on) override;
  bool HasParts() override { return !sentences.empty(); }
  bool PartAt(int32_t x, int32_t y) override;
  int32_t HitZone(int32_t x, int32_t y) override;
  int32_t DrawBody(AVFrame* bitmap) override;
  int32_t DrawTitle(AVFrame* bitmap, const qorRect* rect) override;
  int32_t DrawSpeechWave(AVFrame* bitmap) override;
  int32_t GetRowHeight() override { return 40; }

  virtual int32_t CountSelected();
  virtual int32_t DrawSentence(AVFrame* bitmap, Sentence& s);
  virtual int32_t SentenceRect(const Sentence& s, int32_t bitmapWidth, qorRect* out);
  int32_t CountSelectedOrZero() { return CountSelected(); }

  std::vector<Sentence>& Sentences() { return sentences; }
  // Re-reads the sentence copy from the engine's list.
  void ReadSentences();
  // Takes the lines' texts from the engine's list when it holds as many
  // lines as the copy: a text retyped in the subtitle pages or the text bar
  // shows on the next paint, while the copy's times and selection (which a
  // drag on the board changes before the engine does) stay.
  void SyncTexts();

 protected:
  void InitLook();
  // Hands the times of the selected sentences to the engine thread; on a
  // refusal the copy is read again from the engine.
  int32_t CommitTimes();
  // The sentence whose block (in row pixels) contains x, null when none.
  Sentence* SentenceAt(int32_t x, bool selectedOnly);
  int32_t BlockLeft() const;

  std::vector<Sentence> sentences;
  Sentence* active = nullptr;
  double barHeights[64] = {0};
  bool dragging = false;
  int32_t minWidth = kMinSentenceWidth;
  int32_t lastBitmapWidth = 0;
};
