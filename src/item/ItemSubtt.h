// The subtitle and text item (type codes 4 and 9): draws its text, or the
// sentence under the play head, through the subtitle render module of its
// style package, with the item's look at the frame time, the timer and
// frame-counter styles, the enter and leave animations of sentences, the
// blinking caret while editing in place, and a switch to the default style
// when its own style cannot render.
#pragma once
#include "item/ItemSubttFunc.h"

class CItemSubtt : public CItemSubttFunc {
 public:
  static constexpr int32_t kBlinkInterval = 500;  // ms

  CItemSubtt(CMovieTrack* track, CBaseInst* inst);
  ~CItemSubtt() override;

  int32_t Open(const char* path, int32_t type) override;
  int32_t PrepareRenderer() override;
  int32_t ApplyPendingMedia() override;
  int32_t Render(qorRenderFrame* frame) override;

  // Applies a pending style folder: the text stays, the module and the text
  // record are made again from the new style.
  virtual int32_t ReloadMaterial();
  // The text the timer and frame-counter styles show at timeline time `t`.
  std::string ClockText(int64_t t) const;
  std::string FrameNumberText(int64_t t) const;

  int32_t blinkCount = 0;
  int32_t blinkTick = 0;

 protected:
  void EnsureModule();
  // Runs `fn` with the item's animation kinds and lengths replaced by the
  // sentence's (the item's own where the sentence has 0).
  template <typename Fn>
  auto WithSentenceAnimation(const qorSubttText* s, Fn fn) -> decltype(fn());
};
