// The board view of a sound item: a rounded body in the audio colour with
// the item's waveform (read from the engine's wave blocks of its media
// source, never decoded here), shaded fade ramps, the type icon and the
// name, or a red load-failure body.
#pragma once
#include <cstdint>

#include "board/ViewItemKinds.h"

class CViewItemAudio : public CViewItemEvent {
 public:
  CViewItemAudio(CViewBoardTrack* row, CViewInst* inst);
  CViewItemAudio(CViewItemBase* parentVideo, void* item, CViewInst* inst);
  ~CViewItemAudio() override;

  int32_t OnItemParam(void* item, int32_t id, int64_t value) override;
  int32_t ResetThumbnails() override;
  int32_t DrawBody(AVFrame* bitmap) override;
  virtual int32_t BuildWaveform(AVFrame* bitmap, int32_t height, int64_t start);
  virtual int32_t DrawHeader(AVFrame* bitmap, const qorRect* rect);

  // Gain the last build used (0 when the picture stayed empty).
  double GetLastGain() const { return lastGain; }
  AVFrame* GetWavePicture() const { return wave; }
  int64_t GetWaveStart() const { return waveStart; }
  // Whether the media pool has computed every wave value of the item's
  // media (false without wave data).
  bool WaveComplete();
  // Gain for a peak column value (0 below 0.01).
  static double GainForPeak(double peak);

 protected:
  void InitLook();
  uint32_t waveColor = 0xFF037881;
  float cachedVolume = -1.0f;
  double cachedScale = -1.0;
  int64_t waveStart = 0;
  void* waveBlocks = nullptr;
  int64_t waveCount = 0;
  AVFrame* wave = nullptr;
  double lastGain = 0;
};
