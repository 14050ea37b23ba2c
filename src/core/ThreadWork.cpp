#include "core/ThreadWork.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>
#include "core/Result.h"

namespace {
// Due ticks are 31-bit and wrap after about 24.8 days: an event is due when
// its due tick lies no more than a quarter of the tick range in the future.
bool IsDue(int32_t due, int32_t now) {
  if (due <= 0) return true;
  uint32_t ahead = ((uint32_t)due - (uint32_t)now) & 0x7FFFFFFFu;
  return ahead == 0 || ahead > 0x20000000u;
}
}  // namespace

// ---- CThreadEvent ----

CThreadEvent::CThreadEvent(int32_t key, const char* text, int32_t arg, void* ptr)
    : m_nKey(key), m_nArg(arg), m_pArg(ptr) {
  SetText(text);
}

CThreadEvent::~CThreadEvent() { free(m_pText); }

int32_t CThreadEvent::Run() { return 0; }

void CThreadEvent::SetText(const char* text) {
  free(m_pText);
  m_pText = text ? strdup(text) : nullptr;
}

// ---- CThreadFunc trampolines ----

void ThreadFuncLoopProc(void* user) { static_cast<CThreadFunc*>(user)->ThreadLoop(); }
void ThreadFuncBeginProc(void* user) { static_cast<CThreadFunc*>(user)->ThreadBegin(); }
void ThreadFuncEndProc(void* user) { static_cast<CThreadFunc*>(user)->ThreadEnd(); }

uint32_t ThreadWorkProc(void* arg) {
  CThreadWork* work = static_cast<CThreadWork*>(arg);
  ThreadSetDebugName(ThreadGetCurrentId(), work->GetThreadName());
  work->ThreadMain();
  return 0;
}

// ---- CThreadWork ----

CThreadWork::CThreadWork(CBaseInst* inst) : CBaseObject(inst) {
  SetName("CThreadWork");
  strcpy(m_threadName, "Thread Work");
}

CThreadWork::~CThreadWork() {
  Stop();
  ClearEvents();
}

int32_t CThreadWork::SetThreadName(const char* name) {
  if (!name) return 0;
  size_t n = strnlen(name, sizeof(m_threadName) - 1);
  memcpy(m_threadName, name, n);
  m_threadName[n] = 0;
  return 0;
}

int32_t CThreadWork::Create() {
  if (m_thread.load()) return 0;
  // The new thread counts as in a step until it reaches its loop, so that a
  // Pause right after creation waits for beginProc to finish.
  m_inStep.store(true);
  qorHandle h = nullptr;
  if (ThreadCreate(&h, nullptr, ThreadWorkProc, this) != 0) {
    m_inStep.store(false);
    return 0;
  }
  m_thread.store(h);
  return 0;
}

int32_t CThreadWork::Start() {
  CAutoLock lock(&m_stateLock);
  StoreState(kStateRun);
  Create();
  return 0;
}

void CThreadWork::Signal() {
  std::shared_ptr<Signaller> sig = m_signal;
  // Taking the mutex orders this signal after a waiter's look at the
  // condition: it is either seen there or wakes the wait that follows.
  { std::lock_guard<std::mutex> hold(sig->mutex); }
  sig->cv.notify_all();
}

void CThreadWork::StoreState(int32_t state) {
  m_state.store(state);
  Signal();
}

void CThreadWork::IdleWait(int32_t us) { WaitWhileState(kStateRun, us); }

void CThreadWork::WaitWhileState(int32_t state, int32_t us) {
  if (us <= 0) return;
  std::shared_ptr<Signaller> sig = m_signal;
  std::unique_lock<std::mutex> hold(sig->mutex);
  sig->cv.wait_for(hold, std::chrono::microseconds(us), [&] { return m_state.load() != state; });
}

void CThreadWork::WaitForState(int32_t state, bool waitThread, const char* what) {
  int32_t start = TimeGetTick();
  int32_t count = 0;
  std::shared_ptr<Signaller> sig = m_signal;
  m_waiters.fetch_add(1);
  std::unique_lock<std::mutex> hold(sig->mutex);
  while (waitThread ? m_thread.load() != nullptr : m_inStep.load()) {
    m_state.store(state);
    sig->cv.notify_all();  // a thread idling between steps looks at the state now
    sig->cv.wait_for(hold, std::chrono::milliseconds(5));
    count++;
    int32_t used = (int32_t)(((uint32_t)TimeGetTick() - (uint32_t)start) & 0x7FFFFFFFu);
    if (used > 5000 && count % 100 == 0 && g_qorLogLevel > 1)
      QLOG_WARN("The %s can't %s in work thread! It used Time %8d", m_threadName, what, used);
  }
  hold.unlock();
  m_waiters.fetch_sub(1);
}

int32_t CThreadWork::Pause() {
  CAutoLock lock(&m_stateLock);
  StoreState(kStatePause);
  Create();
  WaitForState(kStatePause, false, "Pause");
  return 0;
}

int32_t CThreadWork::Stop() {
  CAutoLock lock(&m_stateLock);
  StoreState(kStateStop);
  WaitForState(kStateStop, true, "Stop");
  return 0;
}

int32_t CThreadWork::RequestStop() {
  StoreState(kStateStop);
  return 0;
}

int32_t CThreadWork::SetLoopCallback(void* user, qorThreadCallback loopProc) {
  m_user = user;
  m_loopProc = loopProc;
  return 0;
}

int32_t CThreadWork::SetPreLoopCallback(qorThreadCallback preLoopProc) {
  m_preLoopProc = preLoopProc;
  return 0;
}

int32_t CThreadWork::SetBeginEndCallbacks(qorThreadCallback beginProc, qorThreadCallback endProc) {
  m_beginProc = beginProc;
  m_endProc = endProc;
  return 0;
}

int32_t CThreadWork::SetPriority(int32_t level) {
  if (level != m_priority.load()) {
    m_priority.store(level);
    m_priorityChanged.store(true);
  }
  return 0;
}

void CThreadWork::SetState(int32_t state) { StoreState(state); }

bool CThreadWork::IsActive() {
  int32_t s = m_state.load();
  return s == kStateRun || s == kStatePause;
}

bool CThreadWork::IsRunning() { return m_state.load() == kStateRun; }

CThreadEvent* CThreadWork::PopDoneEvent() {
  CAutoLock lock(&m_eventLock);
  return m_doneEvents.RemoveHead();
}

int32_t CThreadWork::RemoveEvents(int32_t key) {
  CAutoLock lock(&m_eventLock);
  int32_t removed = 0;
  POSITION pos = m_pendingEvents.GetHeadPosition();
  while (pos) {
    POSITION at = pos;
    CThreadEvent* e = m_pendingEvents.GetNext(pos);
    if (e->m_nKey != key) continue;
    m_pendingEvents.RemoveAt(at);
    delete e;
    removed++;
  }
  if (m_running && !m_runningCancelled && m_running->m_nKey == key) {
    m_runningCancelled = true;  // deleted by the worker once it has run
    removed++;
  }
  return removed;
}

namespace {
bool SameEvent(const CThreadEvent* a, const CThreadEvent* b) {
  if (a->m_nKey != b->m_nKey || a->m_nArg != b->m_nArg || a->m_pArg != b->m_pArg) return false;
  if (!a->m_pText || !b->m_pText) return !a->m_pText && !b->m_pText;
  return strcmp(a->m_pText, b->m_pText) == 0;
}
}  // namespace

int32_t CThreadWork::RemoveEvent(CThreadEvent* event) {
  if (!event) return 0;
  CAutoLock lock(&m_eventLock);
  POSITION pos = m_pendingEvents.GetHeadPosition();
  while (pos) {
    POSITION at = pos;
    CThreadEvent* e = m_pendingEvents.GetNext(pos);
    if (e == event || !SameEvent(e, event)) continue;
    m_pendingEvents.RemoveAt(at);
    delete e;
    return 0;
  }
  if (m_running && m_running != event && !m_runningCancelled && SameEvent(m_running, event)) m_runningCancelled = true;
  return 0;
}

int32_t CThreadWork::ClearEvents() {
  CAutoLock lock(&m_eventLock);
  while (CThreadEvent* e = m_pendingEvents.RemoveHead()) delete e;
  if (m_running) m_runningCancelled = true;
  while (CThreadEvent* e = m_doneEvents.RemoveHead()) delete e;
  return 0;
}

int32_t CThreadWork::PostEvent(CThreadEvent* event, int32_t delayMs) {
  if (!event) return qor::kErrArg;
  CAutoLock lock(&m_eventLock);
  if (delayMs <= 0) {
    event->m_nDue = 0;
  } else {
    int32_t due = (int32_t)(((uint32_t)TimeGetTick() + (uint32_t)delayMs) & 0x7FFFFFFFu);
    event->m_nDue = due ? due : 1;  // 0 would mean "at once"
  }
  m_pendingEvents.AddTail(event);
  return 0;
}

int32_t CThreadWork::GetPendingCount() {
  CAutoLock lock(&m_eventLock);
  return m_pendingEvents.GetCount() + (m_running && !m_runningCancelled ? 1 : 0);
}

int32_t CThreadWork::GetDoneCount() {
  CAutoLock lock(&m_eventLock);
  return m_doneEvents.GetCount();
}

int32_t CThreadWork::ThreadMain() {
  std::shared_ptr<Signaller> sig = m_signal;  // outlives this object, see below
  // Create stores the handle right after the thread starts; wait for it so
  // that the handle closed and cleared below is this thread's own.
  while (!m_thread.load()) TimeSleepUs(0);
  if (m_user && m_beginProc) m_beginProc(m_user);
  for (;;) {
    int32_t s = m_state.load();
    if (s != kStateRun && s != kStatePause) break;
    LoopOnce();
  }
  if (m_endProc) m_endProc(m_user);
  m_inStep.store(false);
  qorHandle h = m_thread.load();
  HandleClose(h);
  // Last access to this object: Stop returns (and the owner may delete the
  // worker) as soon as it sees the thread gone. The signal is the thread's
  // own reference.
  m_thread.store(nullptr);
  { std::lock_guard<std::mutex> hold(sig->mutex); }
  sig->cv.notify_all();
  return 0;
}

void CThreadWork::LoopOnce() {
  if (m_preLoopProc) m_preLoopProc(m_user);
  // inStep is raised before the state is read so that Pause, which writes the
  // state before reading inStep, never misses a step that is starting.
  m_inStep.store(true);
  if (m_state.load() == kStatePause) {
    m_inStep.store(false);
    if (m_waiters.load() > 0) Signal();  // a Pause waits for this
    WaitWhileState(kStatePause, 10000);
    return;
  }
  if (m_priorityChanged.exchange(false)) ThreadSetPriority(ThreadGetCurrent(), m_priority.load());
  if (m_loopProc) m_loopProc(m_user);

  // Take the first due event out of the pending list; it runs without the
  // lock and stays reachable for RemoveEvent(s) and ClearEvents, which then
  // only mark it so that it is deleted after it has run.
  CThreadEvent* ev = nullptr;
  {
    CAutoLock lock(&m_eventLock);
    int32_t now = TimeGetTick();
    POSITION pos = m_pendingEvents.GetHeadPosition();
    while (pos) {
      POSITION at = pos;
      CThreadEvent* e = m_pendingEvents.GetNext(pos);
      if (!IsDue(e->m_nDue, now)) continue;
      m_pendingEvents.RemoveAt(at);
      ev = e;
      m_running = e;
      m_runningCancelled = false;
      break;
    }
  }
  if (ev) {
    ev->Run();
    CAutoLock lock(&m_eventLock);
    m_running = nullptr;
    if (m_runningCancelled)
      delete ev;
    else
      m_doneEvents.AddTail(ev);
    m_runningCancelled = false;
  } else if (!m_loopProc) {
    WaitWhileState(kStateRun, 10000);
  }
}

int32_t SplitWorkThreads() {
  const unsigned cores = std::thread::hardware_concurrency();
  return (int32_t)std::max(1u, std::min(4u, cores));
}

namespace {

// The threads that run the parts of split work, made when work comes and
// kept while it keeps coming: a pass of a few milliseconds would otherwise
// spend a good part of them making and ending threads (and faulting in
// their stacks). Any thread may hand work to it, several at once.
class CSplitPool {
 public:
  static CSplitPool& Get() {
    static CSplitPool* pool = new CSplitPool();  // never destroyed: a thread may still be leaving
    return *pool;
  }

  void Run(int32_t parts, const std::function<void(int32_t)>& part) {
    Batch batch;
    batch.left = parts - 1;
    {
      std::lock_guard<std::mutex> lock(m_lock);
      for (int32_t t = 1; t < parts; ++t) m_queue.push_back({&part, t, &batch});
      const int32_t want = std::min(m_max, (int32_t)m_queue.size());
      for (; m_threads < want; ++m_threads) std::thread([this] { Serve(); }).detach();
    }
    m_wake.notify_all();
    part(0);
    // The caller helps with waiting parts (its own or another caller's)
    // rather than sit idle, so that work handed over from a pool thread
    // never waits for a pool thread.
    while (batch.left.load() > 0) {
      Task task;
      if (!Take(&task)) break;
      RunTask(task);
    }
    std::unique_lock<std::mutex> lock(batch.lock);
    batch.done.wait(lock, [&] { return batch.left.load() == 0; });
  }

 private:
  struct Batch {
    std::atomic<int32_t> left{0};
    std::mutex lock;
    std::condition_variable done;
  };
  struct Task {
    const std::function<void(int32_t)>* part = nullptr;
    int32_t index = 0;
    Batch* batch = nullptr;
  };

  // One core is the caller's; an unknown count counts as two.
  CSplitPool() : m_max((int32_t)std::max(2u, std::min(8u, std::thread::hardware_concurrency())) - 1) {}

  bool Take(Task* task) {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_queue.empty()) return false;
    *task = m_queue.front();
    m_queue.pop_front();
    return true;
  }

  static void RunTask(const Task& task) {
    (*task.part)(task.index);
    Batch* batch = task.batch;
    // The count falls under the batch's lock: the caller (whose stack holds
    // the batch) returns only after taking that lock and seeing it at 0, so
    // it cannot return while this thread still touches the batch.
    std::lock_guard<std::mutex> lock(batch->lock);
    if (batch->left.fetch_sub(1) == 1) batch->done.notify_all();
  }

  // A pool thread ends after a fifth of a second without work: the threads
  // stay while frames keep coming (playback, an export) and are gone soon
  // after.
  void Serve() {
    std::unique_lock<std::mutex> lock(m_lock);
    for (;;) {
      if (!m_wake.wait_for(lock, std::chrono::milliseconds(200), [&] { return !m_queue.empty(); })) {
        --m_threads;
        return;
      }
      const Task task = m_queue.front();
      m_queue.pop_front();
      lock.unlock();
      RunTask(task);
      lock.lock();
    }
  }

  const int32_t m_max;      // pool threads at most
  int32_t m_threads = 0;    // pool threads alive (under m_lock)
  std::mutex m_lock;
  std::condition_variable m_wake;
  std::deque<Task> m_queue;
};

}  // namespace

void RunSplitWork(int32_t parts, const std::function<void(int32_t)>& part) {
  if (parts <= 0) return;
  if (parts == 1) {
    part(0);
    return;
  }
  CSplitPool::Get().Run(parts, part);
}
