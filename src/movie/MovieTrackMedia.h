// The media worker of one track: a thread that decodes the track's video
// clips into a list of queued frames, each a decoded picture stamped with the
// timeline span it covers and its clip, and answers the drawing clips' frame
// requests, converting the picture to an RGBA texture on the engine thread.
// While editing it decodes exactly the frame at the time the timeline was
// last asked to show; while playing and exporting it decodes ahead, a few
// frames per clip. Two decode streams let two overlapping clips (the sides
// of a transition) decode together.
//
// The worker's lock guards the frame list, stream binding and conversion.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>

#include "core/BaseList.h"
#include "core/BaseObject.h"
#include "core/MutexLock.h"
#include "core/QorRecords.h"
#include "core/ThreadWork.h"
#include "item/ItemTrackServices.h"

class CItemBase;
class CMovieTrack;
class CMovieVideoRes;
class CVideoRes;
class CFFMpegResizeCC;
class TextureConvert;
struct AVFrame;

// One decode stream; all zero when idle.
struct qorTrackStream {
  CItemBase* clip = nullptr;
  int32_t reversed = 0;
  CVideoRes* resource = nullptr;
  int64_t mediaTime = 0;
  int64_t position = 0;
  int64_t lastDecoded = 0;
};

class CMovieTrackMedia : public CBaseObject, public CThreadFunc {
 public:
  // Waits for a frame request, ms: editing (for the worker to take the time
  // up, then for the frame), playing, and each wait while exporting.
  static constexpr int32_t kEditWaitMs = 300;
  static constexpr int32_t kPlayWaitMs = 100;
  static constexpr int32_t kExportWaitMs = 500;
  // Frames decoded ahead per clip while playing and while exporting. An
  // export takes the frames in order at its encoder's pace, so a few cover
  // the decoder's unevenness; each is a whole decoded picture (3 MiB at
  // 1080p) held until the export has taken it.
  static constexpr int32_t kAheadPlaying = 5;
  static constexpr int32_t kAheadExporting = 3;
  // How long (ms) before its start the track already draws a clip.
  static constexpr int32_t kDrawLead = 5;

  CMovieTrackMedia(CBaseInst* inst, CMovieTrack* track);
  ~CMovieTrackMedia() override;

  virtual int32_t AddItem(CItemBase* clip);
  virtual int32_t RemoveItem(CItemBase* clip);
  virtual int32_t ResetAll();
  virtual void DropFrames();
  virtual void Seek(int64_t time);
  virtual void Stop();
  // Asks the thread to end after its current step, without waiting (the
  // destructor waits); a worker that is asked is not used again.
  void RequestStop();

  // The frame request: with `convert` the output frame holding the texture
  // (engine thread), else a reference copy of the queued frame that the
  // caller frees with FreeFrame; null when none came in time. With
  // `planes` too, a picture whose planes the clip can sample directly (see
  // CanDrawPlanes) comes without a texture, unconverted.
  qorVideoFrame* GetFrame(CItemBase* clip, int64_t time, int32_t mode, bool convert, bool planes = false);
  static void FreeFrame(qorVideoFrame* frame);
  // The size a picture of `picW` x `picH` is converted to for the editing
  // and playing canvas: no larger than the clip is shown on a canvas of
  // `canvasW` x `canvasH` (its rectangle `rectW` x `rectH` in parts of the
  // movie, turned by `rotate` degrees), never above the picture's own size.
  // Without a canvas size or rectangle the picture's own size.
  static void ShownSize(int32_t picW, int32_t picH, int32_t rotate, float rectW, float rectH, int32_t canvasW,
                        int32_t canvasH, int32_t* outW, int32_t* outH);
  CItemBase* FindItemAt(int64_t time);
  int32_t OnThreadLoop() override;

  // The worker's state in one line (time, mode, streams, queued frames), for
  // the reports of frames that never complete.
  std::string Describe();
  // Marks the next editing step to decode again.
  void SetRefresh() { refresh = true; }
  int32_t QueuedCount();
  // Decoder seeks made so far (a measure of the editing step's choices).
  std::atomic<int32_t> seekCount{0};
  std::atomic<int32_t> decodedPackets{0};

 protected:
  int32_t EditStep();
  int32_t DecodeForEdit(qorTrackStream* s);
  int32_t PlayStep();
  int32_t DecodeAhead(qorTrackStream* s, int64_t time);
  int32_t DecodeNextFrame(qorTrackStream* s);
  int32_t DecodeStill(CItemBase* clip, int64_t time);
  // For a still clip asked for at `time` (scaled): queues its picture for
  // that time on the asking thread, unless a frame of the clip ending after
  // `after` is queued.
  int32_t MakeStillFrame(CItemBase* clip, int64_t time, int64_t after);
  int32_t InsertFrame(qorVideoFrame* frame, CItemBase* clip);
  bool IsActive(CItemBase* clip);
  // Callers hold the track's lock (the clip's times); CoversLocked takes it.
  bool Covers(int64_t time, CItemBase* clip);
  bool CoversLocked(int64_t time, CItemBase* clip);
  // The clip's end, read under the track's lock.
  int64_t ClipEnd(CItemBase* clip);
  int32_t BindStream(qorTrackStream* s, CItemBase* clip, int64_t time);
  void ReleaseStream(qorTrackStream* s);
  // True while `clip` is on the track's render list (track lock only).
  bool InRenderList(CItemBase* clip);
  bool CanDecodeMore(CItemBase* clip);
  int32_t WaitFrames(int32_t limitMs, int32_t count);
  int32_t ConvertFrame(qorVideoFrame* frame, qorVideoFrame* output);
  // True when the canvas may draw the frame's 8-bit 4:2:0 planes straight
  // into its picture (upright, at most 1920 wide), so that no separate
  // conversion pass is drawn: while editing, playing and exporting alike.
  bool CanDrawPlanes(const qorVideoFrame* frame) const;
  // Fills `output` with the frame's picture and times, without a texture.
  void KeepPlanes(qorVideoFrame* frame, qorVideoFrame* output);
  void Reset();
  void ClearFrames();
  bool IsDecodedClip(CItemBase* clip);
  bool Running();

 private:
  CMovieTrack* track;
  CMovieVideoRes* pool;
  // Written by the worker's step, read by frame requests on the engine thread.
  std::atomic<int64_t> position{0};
  std::atomic<int32_t> mode{2};
  std::atomic<bool> refresh{false};
  // True while an editing step decodes (see EditStep).
  std::atomic<bool> stepping{false};
  bool movedForward = true;
  bool jumped = true;
  std::atomic<int64_t> seekTarget{-3};
  qorTrackStream streamA;
  qorTrackStream streamB;
  CObjectList<CItemBase> active;
  CMutexLock lock;
  CObjectList<qorVideoFrame> frames;  // owned
  qorVideoFrame* output = nullptr;
  AVFrame* lastDecoded = nullptr;  // editing: copy of the last decoded picture
  CThreadWork* thread = nullptr;
  TextureConvert* converter = nullptr;
  AVFrame* convFrame = nullptr;
  CFFMpegResizeCC* resizer = nullptr;
  uint32_t texture = 0;
  int32_t texWidth = 0;
  int32_t texHeight = 0;
  qorRenderFrame convRecord;
};
