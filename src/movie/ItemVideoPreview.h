// The video clip shown by the preview track: a clip added without a track.
// It decodes its pictures from a decode resource of its own (not from a pool
// and not through a track media worker): every request while editing seeks
// to the key frame at or before the time and decodes forward to the picture
// that covers it; while playback runs the pictures simply follow one another.
// Its sound is the video item's own, repositioned once after every seek.
//
// Threads: opening, seeking, stopping and picture requests take the decode
// lock. The pending seek is set by the engine thread (drawing and seeks) and
// read and cleared by the playback worker's mixing, so it is atomic.
#pragma once
#include <atomic>
#include <cstdint>

#include "core/MutexLock.h"
#include "item/ItemTrackServices.h"
#include "item/ItemVideo.h"

class CVideoRes;
struct AVFrame;

class CItemVideoPreview : public CItemVideo {
 public:
  // Tells whether the engine's playback worker is running. Registered by the
  // engine library; without one the worker counts as stopped.
  typedef bool (*PlaybackProbe)(CBaseInst* inst);
  static void SetPlaybackProbe(PlaybackProbe probe);

  CItemVideoPreview(CMovieTrack* track, CBaseInst* inst);
  ~CItemVideoPreview() override;

  // Opens the media as a video clip, measures a clip whose length came out
  // at 1 s or less with a scanning probe, then opens the own decoder.
  int32_t Open(const char* path, int32_t mode) override;
  // Repositions the sound at a pending seek first, then mixes as the clip.
  int32_t FillAudio(qorMixBlock* block) override;
  // Seeks the own decoder to timeline time `t` (when it differs from the
  // pending seek) and makes `t` the pending seek; 0.
  virtual int32_t Seek(int64_t t);
  // Media work stopped: no seek is pending any more; 0.
  virtual int32_t ClearSeek();
  // The picture covering the frame's time from the own decoder; null
  // without a decoder or past the end of the stream.
  const qorVideoFrame* GetVideoFrame(qorRenderFrame* frame, AVFrame** placeholder) override;
  // The preview clip decodes by itself and draws converted pictures only.
  const qorVideoFrame* GetVideoPlanes(qorRenderFrame* frame, bool* asked) override {
    (void)frame;
    *asked = false;
    return nullptr;
  }
  // Replaces the own decode resource by one opened on `path`: 0, 0x80100001
  // for an empty or missing file, else the source's open result. A decoder
  // that does not open leaves the resource without one (no pictures).
  virtual int32_t OpenDecoder(const char* path);

  int64_t PendingSeek() const { return pendingSeek.load(); }
  bool HasDecoder();

 private:
  CMutexLock decodeLock;
  CVideoRes* resource = nullptr;   // owned, in no pool
  AVFrame* lastPicture = nullptr;  // owned copy of the picture last returned
  std::atomic<int64_t> pendingSeek{-1};
  qorVideoFrame held;  // hands the picture to the drawing
};
