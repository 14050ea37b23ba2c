// Time entry: hours, minutes, seconds and frames as four number spinners in
// one row, each followed by a short unit label. Owners set and read the
// time in milliseconds; frames count in the project's frame duration.
#pragma once
#include <cstdint>

#include "view/ViewSlider.h"

class CViewEditTime : public CViewJson {
 public:
  explicit CViewEditTime(CViewInst* inst);
  ~CViewEditTime() override;

  int32_t DrawTitle() override;
  int32_t Create(CViewBase* parent, CJsonNode* node) override;
  int32_t Draw(bool present) override;
  int32_t OnKey(int32_t key, int32_t action, int32_t mods) override;
  // Spinners that do not exist yet (before the first draw) are skipped.
  virtual int32_t SetTime(int64_t ms);
  int64_t GetTime();
  // Spinner n (1 hour .. 4 frame) as a new child; null outside 1..4.
  CViewSpinner* CreateSpinner(int32_t n);
  // Milliseconds per frame: the frame duration, at least 1000/60.
  double FrameLength();

  CViewSpinner* GetSpinner(int32_t n) const { return n >= 1 && n <= 4 ? spinners[n - 1] : nullptr; }

 protected:
  CViewSpinner* spinners[4] = {nullptr, nullptr, nullptr, nullptr};
};
