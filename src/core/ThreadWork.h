// Worker threads: CThreadWork runs one system thread through a loop of
// callbacks, can be started, paused and stopped from other threads and keeps
// a small queue of delayed events. CThreadFunc is the interface a threaded
// class mixes in so that a CThreadWork drives its begin, loop and end steps.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "core/BaseList.h"
#include "core/BaseObject.h"
#include "core/MutexLock.h"
#include "core/OsLayer.h"

// Callback of a worker: receives the user pointer given to SetLoopCallback.
typedef void (*qorThreadCallback)(void* user);

// One queued event. The queue owns it from PostEvent until it is popped from
// the done list (then the caller owns it) or deleted by the queue.
class CThreadEvent {
 public:
  CThreadEvent() {}
  CThreadEvent(int32_t key, const char* text, int32_t arg, void* ptr);
  virtual ~CThreadEvent();
  CThreadEvent(const CThreadEvent&) = delete;
  CThreadEvent& operator=(const CThreadEvent&) = delete;

  // Runs the event on the worker thread; the base does nothing.
  virtual int32_t Run();

  // Replaces the text with a copy (null: no text).
  void SetText(const char* text);

  int32_t m_nDue = 0;  // tick in ms, 0 = at once
  int32_t m_nKey = 0;
  char* m_pText = nullptr;  // owned copy, may be null
  int32_t m_nArg = 0;
  void* m_pArg = nullptr;
};

// Interface of classes driven by a CThreadWork. The first five forward to the
// On* operations, which return 0 unless a class overrides them.
class CThreadFunc {
 public:
  virtual ~CThreadFunc() {}
  virtual int32_t ThreadPreLoop(void* arg) { return OnThreadPreLoop(arg); }
  virtual int32_t ThreadLoop() { return OnThreadLoop(); }
  virtual int32_t ThreadBegin() { return OnThreadBegin(); }
  virtual int32_t ThreadEnd() { return OnThreadEnd(); }
  virtual int32_t ThreadExtra() { return OnThreadExtra(); }
  virtual int32_t OnThreadPreLoop(void*) { return 0; }
  virtual int32_t OnThreadLoop() { return 0; }
  virtual int32_t OnThreadBegin() { return 0; }
  virtual int32_t OnThreadEnd() { return 0; }
  virtual int32_t OnThreadExtra() { return 0; }
};

// Trampolines: the user pointer is the CThreadFunc part of the owner.
void ThreadFuncLoopProc(void* user);
void ThreadFuncBeginProc(void* user);
void ThreadFuncEndProc(void* user);

// Thread entry of a CThreadWork (argument: the CThreadWork).
uint32_t ThreadWorkProc(void* arg);

class CThreadWork : public CBaseObject {
 public:
  enum { kStateIdle = 0, kStateRun = 1, kStatePause = 2, kStateStop = 3 };

  explicit CThreadWork(CBaseInst* inst);
  // Stops the thread (never call on the worker's own thread), then clears
  // the events.
  ~CThreadWork() override;

  virtual int32_t SetThreadName(const char* name);
  virtual int32_t Create();
  virtual int32_t Start();
  virtual int32_t Pause();
  virtual int32_t Stop();
  virtual int32_t RequestStop();
  virtual int32_t SetLoopCallback(void* user, qorThreadCallback loopProc);
  virtual int32_t SetPreLoopCallback(qorThreadCallback preLoopProc);
  virtual int32_t SetBeginEndCallbacks(qorThreadCallback beginProc, qorThreadCallback endProc);
  virtual int32_t SetPriority(int32_t level);
  virtual void SetState(int32_t state);
  virtual bool IsActive();
  virtual bool IsRunning();
  virtual CThreadEvent* PopDoneEvent();
  virtual int32_t RemoveEvents(int32_t key);
  virtual int32_t RemoveEvent(CThreadEvent* event);
  virtual int32_t ClearEvents();
  virtual int32_t PostEvent(CThreadEvent* event, int32_t delayMs);
  virtual int32_t ThreadMain();
  virtual void LoopOnce();

  // Called by the loop callback between steps in place of a sleep: waits
  // up to `us` microseconds while the thread is to run, returning at once
  // when Pause, Stop or any other state change needs the thread.
  void IdleWait(int32_t us);

  int32_t GetState() const { return m_state.load(); }
  bool IsInStep() const { return m_inStep.load(); }
  bool HasThread() const { return m_thread.load() != nullptr; }
  int32_t GetPriority() const { return m_priority.load(); }
  const char* GetThreadName() const { return m_threadName; }
  int32_t GetPendingCount();
  int32_t GetDoneCount();

 protected:
  // Shared by Pause and Stop: sets `state` and waits while `waitThread` ?
  // the thread exists : the thread is in a step. The thread signals when it
  // leaves its step or ends; the wait looks again at least every 5 ms.
  void WaitForState(int32_t state, bool waitThread, const char* what);
  // Wakes the waiters of WaitForState and WaitWhileState.
  void Signal();
  // Waits up to `us` microseconds while the state is `state`.
  void WaitWhileState(int32_t state, int32_t us);
  // Stores a state and wakes a thread idling in IdleWait or while paused.
  void StoreState(int32_t state);

  // The signal the thread and its controllers meet on. The thread keeps its
  // own reference, so that its last signal, given after the owner may have
  // deleted this object, still reaches a live one.
  struct Signaller {
    std::mutex mutex;
    std::condition_variable cv;
  };
  std::shared_ptr<Signaller> m_signal = std::make_shared<Signaller>();
  std::atomic<int32_t> m_waiters{0};

  char m_threadName[64];
  void* m_user = nullptr;
  qorThreadCallback m_loopProc = nullptr;
  qorThreadCallback m_preLoopProc = nullptr;
  qorThreadCallback m_beginProc = nullptr;
  qorThreadCallback m_endProc = nullptr;
  CMutexLock m_stateLock;
  std::atomic<qorHandle> m_thread{nullptr};
  std::atomic<int32_t> m_state{0};
  std::atomic<bool> m_inStep{false};
  std::atomic<int32_t> m_priority{3};
  std::atomic<bool> m_priorityChanged{false};
  CMutexLock m_eventLock;
  CObjectList<CThreadEvent> m_doneEvents;
  CObjectList<CThreadEvent> m_pendingEvents;
  // The event now running on the worker (out of both lists, under eventLock);
  // removing or clearing it only marks it, and the worker deletes it after
  // it has run instead of moving it to the done list.
  CThreadEvent* m_running = nullptr;
  bool m_runningCancelled = false;
};

// Threads a pass over a picture done in plain code may use: the machine's
// cores, at most four (more gains little against the memory traffic).
int32_t SplitWorkThreads();

// Runs part(0) .. part(parts - 1): part 0 on the calling thread, the others
// on the threads of a pool the process keeps (or on the calling thread when
// they are busy), all ended before it returns.
void RunSplitWork(int32_t parts, const std::function<void(int32_t)>& part);
