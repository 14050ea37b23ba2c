/*
 * Implements the microphone recording item on the board. StartRecording starts a worker whose
 * begin callback opens the capture device and a spool file in the draft folder, whose loop moves
 * full 4096-byte blocks from the device to the spool while `writing` is on, and whose end callback
 * closes both. StopRecording stops the worker, reserves a time-named .aac file, converts the spool
 * into it and then posts the finished event. Meanwhile Refresh stretches the item with the play
 * position, and DrawBody draws the bars and the two buttons whose rectangles OnMouseEvent tests on
 * release.
 */
#include "board/ViewMicRecord.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "board/BoardMath.h"
#include "board/ViewBoardTrack.h"
#include "core/BaseIO.h"
#include "core/BaseLog.h"
#include "core/FrameDraw.h"
#include "core/Md5Hash.h"
#include "core/OsLayer.h"
#include "core/Result.h"
#include "engine/ViewEngn.h"
#include "media/AudioExtract.h"
#include "view/ViewBaseProp.h"
#include "view/ViewEvent.h"
#include "view/ViewInst.h"

extern "C" {
#include <libavutil/frame.h>
}

using namespace qor;

namespace {
constexpr int32_t kNotAvail = (int32_t)0x80100008;
constexpr int32_t kNoMore = (int32_t)0x80000002;
constexpr uint32_t kBarColor = 0xff817803;
const char* const kPictures[3] = {"ui/media/device/qorRecStart.png", "ui/media/device/qorRecPause.png",
                                  "ui/media/device/qorRecClose.png"};

// Gives -1 for an empty path or a failed stat, so callers test "> 0" to mean that a non-empty file
// exists.
int64_t SizeOf(const std::string& path) {
  struct stat st;
  return !path.empty() && stat(path.c_str(), &st) == 0 ? (int64_t)st.st_size : -1;
}

CViewEvent* RootOf(CViewInst* inst) { return inst ? dynamic_cast<CViewEvent*>(inst->rootView) : nullptr; }
}  // namespace

CViewItemDevAudio::CViewItemDevAudio(CViewBoardTrack* owner, CViewInst* state) : CViewItemEvent(owner, state) {
  SetLook("CViewItemDevAudio", "boardMediaAudio", 0xff104758, "ui/board/qorTypeAudio.png");
  type = kTypeAudio;
  mediaKind = kMediaRecording;
  rowHeight = kBodyHeight;
  // Each of the 64 bars gets 0, 0.2, 0.4, 0.6 or 0.8; DrawBody draws them as decoration, not as
  // measured levels.
  for (double& b : bars) b = (rand() % 5) / 5.0;
  memset(&obtained, 0, sizeof(obtained));
  // The item starts with out and the media length at the minimum length, so it has a width before
  // anything is recorded.
  const int64_t m = MinimumLength();
  in = 0;
  out = mediaLength = m;
}

CViewItemDevAudio::~CViewItemDevAudio() {
  if (worker) {
    worker->Stop();
    delete worker;
    worker = nullptr;
  }
  delete spool;
  for (AVFrame*& p : pictures) ViewFreeFrame(&p);
  if (inst) inst->recording = false;
  if (CViewEvent* root = RootOf(inst))
    if (root->recordingItem == this) root->recordingItem = nullptr;
  if (CViewEngn* bridge = Bridge()) bridge->SetInfo(11, 0, 0, nullptr);
}

void CViewItemDevAudio::SetDevice(const char* name, int32_t index) {
  deviceName = name ? name : "";
  deviceIndex = index;
}

std::string CViewItemDevAudio::FileNameFor(int64_t when) {
  const time_t t = (time_t)when;
  struct tm lt;
  localtime_r(&t, &lt);
  char name[64];
  snprintf(name, sizeof(name), "%d%02d%02d_%02d%02d%02d.aac", lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday, lt.tm_hour,
           lt.tm_min, lt.tm_sec);
  return name;
}

int64_t CViewItemDevAudio::MinimumLength() const {
  // The minimum is 88 body rows scaled by T, at least 1; with T of 10 that is 880.
  const double T = board::SafeScale(inst ? inst->zoom : 1.0);
  return std::max<int64_t>(1, (int64_t)((2 * kBodyHeight - 8) * T));
}

// ---- Recording ---------------------------------------------------------------------

int32_t CViewItemDevAudio::StartRecording() {
  CViewEngn* bridge = Bridge();
  // A second call changes no recording state here; `writing` changes only through SetRecordPaused.
  if (worker) {
    // Pause or resume together with the preview.
    if (bridge) bridge->SetInfo(290, 0, inst ? inst->playPos : 0, nullptr);
    dirty = true;
    return 0;
  }
  written = 0;
  dropped = 0;
  recordStart = start;
  // Set before the worker starts, so the first full block is kept.
  writing = true;
  worker = new CThreadWork(nullptr);
  worker->SetThreadName("CViewItemDevAudio");
  worker->SetBeginEndCallbacks(ThreadFuncBeginProc, ThreadFuncEndProc);
  // The item is its own loop callback, so OnThreadBegin, OnThreadLoop and OnThreadEnd run on the
  // worker thread and share block, spool and deviceId with it.
  worker->SetLoopCallback(static_cast<CThreadFunc*>(this), ThreadFuncLoopProc);
  worker->Start();
  if (bridge) bridge->SetInfo(11, 1, 0, nullptr);
  if (CViewEvent* root = RootOf(inst)) root->StartPlayback();
  dirty = true;
  return 0;
}

void CViewItemDevAudio::SetRecordPaused(bool paused) {
  // Without a worker, `writing` stays false, so pausing or resuming before the start does nothing.
  writing = worker ? !paused : false;
  dirty = true;
}

void CViewItemDevAudio::PostFinished() {
  writing = false;
  if (inst) inst->PostEvent(kEventFinished, 0, 0, this, 0);
}

int32_t CViewItemDevAudio::StopRecording(bool stopPlayback) {
  if (!worker) {
    PostFinished();
    return 0;
  }
  if (stopPlayback) {
    // Stopping the preview runs StopRecording(false) through the bridge.
    if (CViewEvent* root = RootOf(inst)) root->PausePlayback();
    // The nested call may already have finished the recording and deleted the worker.
    if (!worker) {
      PostFinished();
      return 0;
    }
  }
  if (CViewEngn* bridge = Bridge()) bridge->SetInfo(11, 0, 0, nullptr);
  worker->Stop();
  delete worker;
  worker = nullptr;
  // A missing or empty spool is not converted; only the finished event is posted and aacPath keeps
  // its value.
  if (SizeOf(spoolPath) > 0) {
    const std::string folder = inst ? inst->draftFolder : "";
    // Two stops within one second get names of their own: the name is
    // reserved by creating the file before the conversion writes it.
    const std::string base = FileNameFor((int64_t)time(nullptr));
    std::string path;
    // O_EXCL makes open fail when the name exists. The next candidate drops ".aac" and adds "_1",
    // "_2" and so on, up to "_999". When all 1000 names are taken, path stays empty and the
    // conversion is skipped as kErrFailed.
    for (int32_t n = 0; n < 1000 && path.empty(); ++n) {
      std::string candidate = folder + base;
      if (n > 0) candidate = folder + base.substr(0, base.size() - 4) + "_" + std::to_string(n) + ".aac";
      const int fd = open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
      if (fd >= 0) {
        close(fd);
        path = candidate;
      }
    }
    // Rate and channels come from the spec OnThreadBegin filled; they are zeros when the device
    // never opened.
    const int32_t rc =
        path.empty() ? kErrFailed : ConvertSpool(spoolPath.c_str(), path.c_str(), obtained.freq, obtained.channels);
    // Success needs both a zero result and a non-empty output file.
    if (rc == 0 && SizeOf(path) > 0) {
      aacPath = path;
      FileDelete(spoolPath.c_str());
      spoolPath.clear();
    } else {
      // The captured sound stays in the spool; no item is made.
      if (!path.empty()) FileDelete(path.c_str());
      aacPath.clear();
      ReportFailure(spoolPath.c_str());
    }
  }
  PostFinished();
  return 0;
}

int32_t CViewItemDevAudio::ConvertSpool(const char* spoolFile, const char* aacFile, int32_t rate, int32_t channels) {
  return AudioPcmToAac(spoolFile, aacFile, rate, channels);
}

void CViewItemDevAudio::ReportFailure(const char* spoolFile) {
  LogWrite(2, "The recording could not be converted; the captured sound is kept in %s.", spoolFile);
  if (CViewEvent* root = RootOf(inst))
    root->ShowMessage(inst->GetText("qorRecordFailedTitle", "Recording"),
                      inst->GetText("qorRecordFailed", "The recording could not be saved."), 0, nullptr);
}

int32_t CViewItemDevAudio::OnThreadBegin() {
  qorSdlAudioSpec desired;
  memset(&desired, 0, sizeof(desired));
  // Cleared so that a failed open leaves zeros for the conversion.
  memset(&obtained, 0, sizeof(obtained));
  desired.freq = 48000;
  desired.format = 0x8120;
  desired.channels = 1;
  desired.samples = 4096;
  deviceId = 0;
  if (SdlInit(kSdlInitAudio) >= 0)
    deviceId = SdlOpenDevice(deviceName.empty() ? nullptr : deviceName.c_str(), 1, &desired, &obtained, 0);
  if (deviceId) {
    deviceOpened = true;
    SdlPauseDevice(deviceId, 0);
  }
  CMd5Hash md5;
  const std::string folder = inst ? inst->draftFolder : "";
  // The spool is made even when the device failed to open. A failed open leaves spool null, and
  // the loop then counts no written bytes.
  spoolPath = folder + md5.DigestTime() + ".pcm";
  blockFill = 0;
  spool = new CFileIO();
  if (spool->Open(spoolPath.c_str(), 0, 0, kIOFlagWrite) != 0) {
    delete spool;
    spool = nullptr;
  }
  return 0;
}

int32_t CViewItemDevAudio::OnThreadLoop() {
  if (worker)
    worker->IdleWait(10000);
  else
    TimeSleepUs(10000);
  // Every pass returns kNoMore; without a device nothing is read.
  if (!deviceId) return kNoMore;
  for (;;) {
    // A short read keeps its bytes for the next pass: nothing captured is lost.
    const uint32_t got = SdlDequeue(deviceId, block + blockFill, (uint32_t)(kBlockSize - blockFill));
    blockFill += (int32_t)got;
    // Example: reads of 3000 and then 1096 bytes fill one block, which is handled and followed by
    // another read, until a read comes up short.
    if (blockFill < kBlockSize) break;
    blockFill = 0;
    if (writing.load()) {
      // A failed write is counted neither as written nor as dropped.
      if (spool && spool->Write(block, kBlockSize) == kBlockSize) written += kBlockSize;
    } else {
      dropped += kBlockSize;
    }
  }
  return kNoMore;
}

int32_t CViewItemDevAudio::OnThreadEnd() {
  if (deviceId) SdlCloseDevice(deviceId);
  deviceId = 0;
  delete spool;
  spool = nullptr;
  return 0;
}

// ---- Item view ---------------------------------------------------------------------

int64_t CViewItemDevAudio::GetMediaDurationMs() const {
  // Example: a minimum of 880, a recording started at 5000 and a play position of 7500 give 3380.
  const int64_t m = MinimumLength();
  if (inst && inst->IsPlaying() && worker && recordStart >= 0)
    return m + std::max<int64_t>(0, inst->playPos - recordStart);
  return m;
}

int32_t CViewItemDevAudio::Refresh(AVFrame* rowBitmap) {
  in = 0;
  out = mediaLength = GetMediaDurationMs();
  // While recording, start is pinned to recordStart, so the growing item keeps its left edge.
  if (inst && inst->IsPlaying() && worker && recordStart >= 0) start = recordStart;
  UpdateBody(rowBitmap ? rowBitmap->width : -1);
  return 0;
}

int32_t CViewItemDevAudio::SetMoviePos(int64_t time) {
  start = time;
  dirty = true;
  return 0;
}

int32_t CViewItemDevAudio::HitZone(int32_t, int32_t) { return kHitMove; }

int32_t CViewItemDevAudio::DrawSelection(AVFrame* bitmap, bool force, int32_t height) {
  // No selection frame is drawn during playback.
  if (inst && inst->IsPlaying()) return 0;
  return CViewItemBase::DrawSelection(bitmap, force, height);
}

int32_t CViewItemDevAudio::OnSelectItem(void*) {
  // The item refuses selection: every select broadcast clears it.
  selected = false;
  dirty = true;
  return 0;
}

int32_t CViewItemDevAudio::OnMove(AVFrame* dragBitmap, int32_t y, int32_t dx, int32_t dy) {
  const int32_t r = CViewItemBase::OnMove(dragBitmap, y, dx, dy);
  // At the end of a drag, the play head jumps to the item's new start.
  if (dx == (int32_t)kEndStep && inst) inst->SetPlayPos(start, 0, 0);
  return r;
}

int32_t CViewItemDevAudio::DrawBody(AVFrame* bitmap) {
  if (!bitmap || bitmap->width <= 0) return kNotAvail;
  const int32_t W = bitmap->width, H = bitmap->height;
  // Example: H of 60 gives top 10 and bottom 50, a 40-row body.
  const int32_t top = (H - kBodyHeight) / 2 + 4, bottom = top + kBodyHeight - 8;
  if (top < 0 || bottom > H) return kNotAvail;
  qorRect body = {0, top, W, bottom};
  FrameFillRoundRect(bitmap, bodyColor, &body, 8);
  if (!picturesTried && inst) {
    picturesTried = true;
    // The pictures are decoded once, 42 pixels square for a 40-row body; a failed decode stays
    // null and is not retried.
    const int32_t side = bottom - top + 2;
    for (int32_t i = 0; i < 3; ++i) pictures[i] = ViewDecodeResource(inst, kPictures[i], side, side);
  }
  const int32_t sw = pictures[0] ? pictures[0]->width : bottom - top + 2;
  const int32_t cw = pictures[2] ? pictures[2]->width : sw;
  // Example: W of 300 with 42-pixel pictures puts start at 214..256 and close at 256..298.
  startRect = {W - 2 * cw - 2, top - 1, W - 2 * cw - 2 + sw, top - 1 + sw};
  closeRect = {W - cw - 2, top - 1, W - 2, top - 1 + cw};
  // The bars are 4 pixels wide with no gap and stop 2*sw from the right edge; the levels repeat
  // every 64 bars. A level of 0 puts the top at H, below bottom, so that bar is skipped.
  for (int32_t k = 0; 4 * k + 4 < W - 2 * sw; ++k) {
    qorRect bar = {4 * k, H - (int32_t)((2.0 * H / 3.0) * bars[k % 64]), 4 * k + 4, bottom};
    bar.top = std::max(bar.top, top);
    if (bar.bottom > bar.top) FrameFillRect(bitmap, kBarColor, &bar);
  }
  // While writing, the second picture replaces the first on the start button.
  AVFrame* first = writing.load() ? pictures[1] : pictures[0];
  if (first && startRect.left >= 0 && startRect.bottom <= H) FrameBlend(bitmap, first, &startRect);
  if (pictures[2] && closeRect.left >= 0 && closeRect.bottom <= H) FrameBlend(bitmap, pictures[2], &closeRect);
  return 0;
}

int32_t CViewItemDevAudio::OnMouseEvent(int32_t code, int32_t x, int32_t y, int32_t flags, int32_t extra) {
  if (code == 1001) {
    pressTick = TimeGetTick();
    return CViewItemEvent::OnMouseEvent(code, x, y, flags, extra);
  }
  if (code == 1002) {
    // A moving press held longer than 200 ticks ends as a drag, not as a button press.
    if (moving && TimeGetTick() - pressTick > 200) return CViewItemEvent::OnMouseEvent(code, x, y, flags, extra);
    // Only x is shifted by bodyX; y is compared as it arrives.
    const int32_t rx = x - bodyX;
    auto inside = [&](const qorRect& r) { return r.left <= rx && rx < r.right && r.top <= y && y < r.bottom; };
    if (inside(startRect)) {
      StartRecording();
      return 0;
    }
    if (inside(closeRect)) {
      StopRecording(true);
      return 0;
    }
  }
  return CViewItemEvent::OnMouseEvent(code, x, y, flags, extra);
}
