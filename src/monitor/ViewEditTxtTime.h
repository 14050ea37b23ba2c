// A one-line editor for a time hh:mm:ss-ff (the media preview panel's trim
// range). Only digits are typed and deleted, so the separators stay; a
// second press within 300 ms on the hidden field fills it with its time
// value and shows it.
#pragma once
#include <cstdint>
#include <string>

#include "view/ViewEditTxt.h"

class CViewEditTxtTime : public CViewEditTxt {
 public:
  static constexpr int32_t kDoublePressMs = 300;

  explicit CViewEditTxtTime(CViewInst* inst);

  // The text as a time in ms; -1 when empty or not even the hours read.
  virtual int64_t ParseTime();
  // The rule of ParseTime for a text and a frame duration (µs). Hours are
  // kept within 0..8, minutes, seconds and frames within 0..60; frame f
  // (counted from 1, as shown) is (f - 1) frame durations.
  static int64_t ParseText(const char* text, int32_t frameUs);
  // "%02d:%02d:%02d-%02d" (frame counted from 1), or "-0" for frame
  // durations of 1000 µs or less.
  static std::string FormatTime(int64_t ms, int32_t frameUs);

  int32_t OnChar(uint32_t code) override;
  int32_t OnKey(int32_t key, int32_t action, int32_t mods) override;
  // Removes the digit before the caret (at it when forward); separators
  // stay. 0x80100008 for an index outside the text.
  int32_t DeleteChar(int32_t at, bool forward) override;
  int32_t OnLButtonDown(int32_t x, int32_t y, int32_t flags, int32_t extra) override;
  int32_t OnLButtonUp(int32_t x, int32_t y, int32_t flags, int32_t extra) override;

  void SetTimeValue(int64_t ms) { timeValue = ms; }
  int64_t GetTimeValue() const { return timeValue; }

 protected:
  int32_t FrameUs() const;

  int64_t timeValue = 0;
  int32_t lastPress = -100000;
};
