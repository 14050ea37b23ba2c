// What the engine bridge's owner asks of the board's microphone recording
// item (which lives in a layer above): pausing and resuming its writing with
// the preview, moving it with the play head before it starts, its start and
// finishing it when the preview stops.
#pragma once
#include <cstdint>

class CRecordingHook {
 public:
  virtual ~CRecordingHook() {}
  virtual void HookSetPaused(bool paused) = 0;
  virtual void HookSetPosition(int64_t time) = 0;
  // Timeline position of the first start; -1 before it.
  virtual int64_t HookRecordStart() = 0;
  virtual void HookStop(bool stopPlayback) = 0;
};
