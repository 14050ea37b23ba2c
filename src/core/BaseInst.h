// The engine context: one per editing engine (and one per stand-alone
// download reader). It holds the engine's settings, folders, state, managers
// and host callback; every object of the engine reaches it through its
// CBaseObject context pointer and reads and writes the fields directly (each
// field has one writer). Fields polled across threads are atomic.
#pragma once
#include <atomic>
#include <cstdint>

#include "core/QorRecords.h"
#include "core/Result.h"

class CMutexLock;
class CLibCuda;
class CIPMng;
class CMediaMng;
class CMovieMng;
class CEngnEditor;
class CBaseInst;

// The address cache lives in the network library, above this one: it
// registers how a context creates and deletes one (see SetIPMngFactory).
typedef CIPMng* (*qorIPMngCreateFn)(CBaseInst* inst);
typedef void (*qorIPMngDeleteFn)(CIPMng* ipMng);

class CBaseInst {
 public:
  enum {
    kStateNone = 0,
    kStateLoading = 1,
    kStateEditing = 2,
    kStatePreview = 3,
    kStateExport = 4,
    kStateClosing = 100,
  };
  static const int kThreadRows = 256;

  CBaseInst();
  virtual ~CBaseInst();
  CBaseInst(const CBaseInst&) = delete;
  CBaseInst& operator=(const CBaseInst&) = delete;

  // Count nested entries of the calling thread; both return the calling
  // thread's count after the change.
  virtual uint32_t EnterThread();
  virtual uint32_t LeaveThread();
  virtual int32_t ResetThreads();

  // Creates the managers of a context (address cache, media pool, timeline,
  // CUDA loader) and returns the context.
  static CBaseInst* InitManagers(CBaseInst* inst);
  // Registered by the network library: InitManagers creates the address
  // cache through `create`, the destructor deletes it through `destroy`.
  static void SetIPMngFactory(qorIPMngCreateFn create, qorIPMngDeleteFn destroy);
  static bool IsClosing(CBaseInst* inst);
  static bool IsLoading(CBaseInst* inst);
  static bool IsEditing(CBaseInst* inst);
  static bool IsExporting(CBaseInst* inst);
  static bool IsPlaying(CBaseInst* inst);
  // Sets the engine state (kState*).
  static void SetEngineState(CBaseInst* inst, int32_t state);

  // The timeline manager lives in a library above this one. That library
  // registers how a context makes it, stops it and deletes it; a context made
  // before any registration has no timeline manager.
  struct TimelineMaker {
    CMovieMng* (*create)(CBaseInst* inst);
    void (*stop)(CMovieMng* mng);
    void (*destroy)(CMovieMng* mng);
  };
  static void SetTimelineMaker(const TimelineMaker* maker);
  // The media-source pool lives in the same library and registers itself
  // the same way.
  struct MediaPoolMaker {
    CMediaMng* (*create)(CBaseInst* inst);
    void (*destroy)(CMediaMng* pool);
  };
  static void SetMediaPoolMaker(const MediaPoolMaker* maker);
  // Hands a notification to the host callback. 0, or qor::kErrState while the
  // engine closes, or while it loads for every code but the two load codes.
  static int32_t Notify(CBaseInst* inst, int32_t code, int32_t value, int64_t param, void* sender, int32_t delay);

  int32_t gpuVendor = 0;
  int32_t gpuOrder[3] = {0, 0, 0};
  char projectFolder[1024];
  char materialFolder[1024];
  char draftFolder[1024];
  char outputFolder[1024];
  std::atomic<int32_t> engineState{0};
  int32_t reopenFlag = 0;
  std::atomic<int32_t> muteAudio{0};
  std::atomic<bool> mediaPreview{false};
  int64_t moviePos = 0;
  int64_t movieDur = 0;
  int64_t exportBegin = 0;
  int64_t exportEnd = 0;
  int32_t movieEnc = 1;
  int32_t movieColor = 0;
  int32_t pictureDur = 5000;
  double pixelTime = 11.0;
  int64_t boardLeft = 0;
  int64_t boardRight = 0;  // time at the board's right edge
  int32_t thumbWidth = 48;
  int32_t thumbHeight = 36;
  int32_t canvasWidth = 0;
  int32_t canvasHeight = 0;
  double playSpeed = 1.0;
  int32_t timeScale = 1;
  int32_t frameTime = 1;
  int32_t exportQuality = 60;
  int32_t movieWidth = 0;
  int32_t movieHeight = 0;
  int32_t movieRatio = 0;
  int32_t sampleRate = 48000;
  int32_t channels = 2;
  int32_t audioBitRate = 128000;
  int32_t exportFormat = 0;
  int32_t codecProfile = 2;
  int32_t hwVideoDec = 1;
  int32_t hwVideoEnc = 1;
  int32_t verDraft = 60;
  CEngnEditor* engine = nullptr;
  CIPMng* ipMng = nullptr;
  CMediaMng* mediaMng = nullptr;
  CMovieMng* movieMng = nullptr;
  CLibCuda* libCuda = nullptr;
  std::atomic<int32_t> frameCount{0};
  std::atomic<bool> exportDone{false};
  int32_t netTimeout = 5000;
  char dnsMode[64];
  std::atomic<int32_t> netError{0};
  void* hostUser = nullptr;
  // Host notification callback (qorNotifyFn): called with the user pointer,
  // the record (valid only during the call) and 1 when the host must handle
  // it at once on the calling thread. The further callbacks are only stored.
  qorNotifyFn hostNotify = nullptr;
  qorGenericFn hostCallbacks[3] = {nullptr, nullptr, nullptr};
  CMutexLock* threadLock = nullptr;
  uint32_t threadIds[kThreadRows];
  uint32_t threadCounts[kThreadRows];
};
