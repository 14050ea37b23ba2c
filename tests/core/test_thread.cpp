#include <gtest/gtest.h>

#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/BaseLog.h"
#include "core/MutexLock.h"
#include "core/OsLayer.h"
#include "core/ThreadWork.h"
#include "support/LogCapture.h"
#include "core/Result.h"

namespace {

using velmo_test::LogCapture;

// Polls a condition for up to 20 s of wall-clock time (a bound, not an
// expectation: a loaded machine may need it).
template <class F>
bool WaitFor(F cond) {
  const int32_t start = TimeGetTick();
  while ((((uint32_t)TimeGetTick() - (uint32_t)start) & 0x7FFFFFFFu) < 20000u) {
    if (cond()) return true;
    TimeSleepUs(1000);
  }
  return cond();
}

// Counters the callbacks of a worker write; the worker's user pointer.
struct Counters {
  std::atomic<int> begin{0}, loop{0}, preLoop{0}, end{0};
  std::atomic<int> nice{-100};
  std::atomic<int> sleepMs{0};  // one loop step sleeps this long, then 0
  std::atomic<bool> hold{false};  // a loop step waits while this is set
};
void BeginCb(void* u) { static_cast<Counters*>(u)->begin++; }
void EndCb(void* u) {
  if (u) static_cast<Counters*>(u)->end++;
}
void PreLoopCb(void* u) {
  Counters* c = static_cast<Counters*>(u);
  c->preLoop++;
  c->nice = getpriority(PRIO_PROCESS, 0);
}
void LoopCb(void* u) {
  Counters* c = static_cast<Counters*>(u);
  c->loop++;
  if (int ms = c->sleepMs.exchange(0)) TimeSleepUs((int64_t)ms * 1000);
  while (c->hold) TimeSleepUs(1000);
  TimeSleepUs(1000);
}

Counters g_nullUserEnds;
void CountingEndNullUser(void* u) {
  EXPECT_EQ(u, nullptr);
  g_nullUserEnds.end++;
}
void CountingBeginNullUser(void*) { g_nullUserEnds.begin++; }

void Wire(CThreadWork& w, Counters& c) {
  w.SetBeginEndCallbacks(BeginCb, EndCb);
  w.SetPreLoopCallback(PreLoopCb);
  w.SetLoopCallback(&c, LoopCb);
}

// An event that records when and in which order it ran.
std::mutex g_runMutex;
std::vector<int> g_runOrder;
struct RecEvent : CThreadEvent {
  RecEvent(int key, const char* text = nullptr, int arg = 0, void* ptr = nullptr) : CThreadEvent(key, text, arg, ptr) {}
  int32_t Run() override {
    ranAt = TimeGetTick();
    std::lock_guard<std::mutex> lk(g_runMutex);
    g_runOrder.push_back(m_nKey);
    return 0;
  }
  std::atomic<int32_t> ranAt{-1};
};

}  // namespace

TEST(MutexLock, RecursiveForOwnerBlocksOthers) {
  CMutexLock lock;
  EXPECT_STREQ(lock.GetName(), "CMutexLock");
  lock.Lock();
  lock.Lock();  // re-entrant
  EXPECT_EQ(lock.GetOwner(), ThreadGetCurrentId());
  EXPECT_EQ(lock.GetDepth(), 2);
  std::atomic<bool> acquired{false};
  std::atomic<uint32_t> otherId{0};
  std::thread other([&] {
    otherId = ThreadGetCurrentId();
    CAutoLock guard(&lock);
    acquired = true;
    EXPECT_EQ(lock.GetOwner(), otherId.load());
    EXPECT_EQ(lock.GetDepth(), 1);
  });
  TimeSleepUs(30000);
  EXPECT_FALSE(acquired);
  lock.Unlock();  // still held once
  TimeSleepUs(30000);
  EXPECT_FALSE(acquired);
  lock.Unlock();
  other.join();
  EXPECT_TRUE(acquired);
  EXPECT_EQ(lock.GetOwner(), 0u);
  EXPECT_EQ(lock.GetDepth(), 0);
  { CAutoLock none(nullptr); }  // null: nothing on either side
}

TEST(ThreadWork, PauseBeforeStartThenResumeRunsBeginOnce) {
  Counters c;
  {
    CThreadWork w(nullptr);
    EXPECT_STREQ(w.GetName(), "CThreadWork");
    EXPECT_STREQ(w.GetThreadName(), "Thread Work");
    Wire(w, c);
    EXPECT_FALSE(w.HasThread());
    EXPECT_EQ(w.Pause(), 0);  // creates a thread that idles
    EXPECT_TRUE(w.HasThread());
    EXPECT_FALSE(w.IsInStep());
    EXPECT_EQ(c.begin, 1);
    EXPECT_TRUE(w.IsActive());
    EXPECT_FALSE(w.IsRunning());
    EXPECT_TRUE(WaitFor([&] { return c.preLoop >= 3; }));  // pre-loop keeps running while paused
    EXPECT_EQ(c.loop, 0);
    EXPECT_EQ(w.Start(), 0);  // resumes the same thread
    EXPECT_TRUE(WaitFor([&] { return c.loop >= 3; }));
    EXPECT_TRUE(w.IsRunning());
    EXPECT_EQ(c.begin, 1);
    EXPECT_EQ(w.Pause(), 0);  // returns with the thread out of its step
    int loops = c.loop;
    TimeSleepUs(30000);
    EXPECT_EQ(c.loop, loops);
    EXPECT_EQ(w.Stop(), 0);
    EXPECT_FALSE(w.HasThread());
    EXPECT_EQ(w.GetState(), 3);
    EXPECT_FALSE(w.IsActive());
    EXPECT_EQ(c.end, 1);
    // Start after the thread ended creates a new one: begin runs again.
    w.Start();
    EXPECT_TRUE(WaitFor([&] { return c.begin == 2 && c.loop > loops; }));
  }  // the destructor stops it
  EXPECT_EQ(c.end, 2);
}

TEST(ThreadWork, StopWithoutThreadAndRequestStop) {
  CThreadWork idle(nullptr);
  EXPECT_EQ(idle.GetState(), 0);
  EXPECT_EQ(idle.Stop(), 0);  // no thread: at once
  EXPECT_EQ(idle.GetState(), 3);

  // beginProc is skipped without a user pointer; endProc still runs.
  g_nullUserEnds.begin = 0;
  g_nullUserEnds.end = 0;
  CThreadWork w(nullptr);
  w.SetBeginEndCallbacks(CountingBeginNullUser, CountingEndNullUser);
  w.Start();
  EXPECT_TRUE(w.HasThread());
  TimeSleepUs(20000);
  w.RequestStop();  // no wait
  EXPECT_TRUE(WaitFor([&] { return !w.HasThread(); }));
  EXPECT_EQ(g_nullUserEnds.begin, 0);
  EXPECT_EQ(g_nullUserEnds.end, 1);
  EXPECT_EQ(w.Stop(), 0);
  // SetState stores any value; values other than 1 and 2 end the loop.
  w.Start();
  w.SetState(7);
  EXPECT_TRUE(WaitFor([&] { return !w.HasThread(); }));
  EXPECT_EQ(g_nullUserEnds.end, 2);
}

TEST(ThreadWork, PriorityAppliedAtNextRunningStep) {
  int base = getpriority(PRIO_PROCESS, getpid());
  Counters c;
  CThreadWork w(nullptr);
  Wire(w, c);
  EXPECT_EQ(w.GetPriority(), 3);
  w.Pause();
  w.SetPriority(5);
  EXPECT_EQ(w.GetPriority(), 5);
  int pre = c.preLoop;
  EXPECT_TRUE(WaitFor([&] { return c.preLoop > pre + 2; }));
  EXPECT_EQ(c.nice, base);  // paused: not applied yet
  w.Start();
  EXPECT_TRUE(WaitFor([&] { return c.nice == std::min(base + 5, 19); }));
  w.SetPriority(5);  // same level: nothing changes
  w.SetPriority(6);
  EXPECT_TRUE(WaitFor([&] { return c.nice == 19; }));
  w.Stop();
}

TEST(ThreadWork, DelayedEventsRunInDueOrder) {
  {
    std::lock_guard<std::mutex> lk(g_runMutex);
    g_runOrder.clear();
  }
  CThreadWork w(nullptr);  // no loop callback: steps sleep 10 ms
  EXPECT_EQ(w.PostEvent(nullptr, 0), qor::kErrArg);
  RecEvent* later = new RecEvent(1);
  RecEvent* now = new RecEvent(2);
  int32_t posted = TimeGetTick();
  // The delay is long enough that a loaded machine does not make both
  // events due before the worker's first step.
  const int32_t delay = 4000;
  EXPECT_EQ(w.PostEvent(later, delay), 0);
  EXPECT_EQ(w.PostEvent(now, 0), 0);
  EXPECT_EQ(now->m_nDue, 0);
  EXPECT_GE(later->m_nDue, posted + delay);
  w.Start();
  EXPECT_TRUE(WaitFor([&] { return w.GetDoneCount() == 2; }));
  EXPECT_LT(now->ranAt - posted, delay);
  EXPECT_GE(later->ranAt - posted, delay);
  CThreadEvent* first = w.PopDoneEvent();
  CThreadEvent* second = w.PopDoneEvent();
  EXPECT_EQ(first, now);
  EXPECT_EQ(second, later);
  EXPECT_EQ(w.PopDoneEvent(), nullptr);
  delete first;
  delete second;
  std::lock_guard<std::mutex> lk(g_runMutex);
  EXPECT_EQ(g_runOrder, (std::vector<int>{2, 1}));
}

namespace {
// An event that posts a follow-up from inside its run (the lock is free).
struct ChainEvent : CThreadEvent {
  explicit ChainEvent(CThreadWork* w) : CThreadEvent(10, nullptr, 0, nullptr), work(w) {}
  int32_t Run() override { return work->PostEvent(new RecEvent(11), 0); }
  CThreadWork* work;
};
// An event that blocks until released, counting its deletion.
std::atomic<int> g_deleted{0};
struct BlockingEvent : CThreadEvent {
  BlockingEvent(std::atomic<bool>* go, std::atomic<bool>* running)
      : CThreadEvent(20, "blk", 0, nullptr), go(go), running(running) {}
  ~BlockingEvent() override { g_deleted++; }
  int32_t Run() override {
    *running = true;
    while (!*go) TimeSleepUs(1000);
    return 0;
  }
  std::atomic<bool>* go;
  std::atomic<bool>* running;
};
}  // namespace

TEST(ThreadWork, EventsPostedFromEventsAndRemovedWhileRunning) {
  CThreadWork w(nullptr);
  w.Start();
  w.PostEvent(new ChainEvent(&w), 0);
  EXPECT_TRUE(WaitFor([&] { return w.GetDoneCount() == 2; }));
  w.ClearEvents();
  EXPECT_EQ(w.GetDoneCount(), 0);

  // Removing the event that is running neither frees it under the worker
  // nor lets it reach the done list.
  std::atomic<bool> go{false}, running{false};
  g_deleted = 0;
  w.PostEvent(new BlockingEvent(&go, &running), 0);
  ASSERT_TRUE(WaitFor([&] { return running.load(); }));
  EXPECT_EQ(w.RemoveEvents(20), 1);
  EXPECT_EQ(g_deleted, 0);
  go = true;
  EXPECT_TRUE(WaitFor([&] { return g_deleted == 1; }));
  EXPECT_EQ(w.GetDoneCount(), 0);

  // The same through RemoveEvent and ClearEvents.
  go = false;
  running = false;
  w.PostEvent(new BlockingEvent(&go, &running), 0);
  ASSERT_TRUE(WaitFor([&] { return running.load(); }));
  CThreadEvent probe(20, "blk", 0, nullptr);
  w.RemoveEvent(&probe);
  w.ClearEvents();
  go = true;
  EXPECT_TRUE(WaitFor([&] { return g_deleted == 2; }));
  EXPECT_EQ(w.GetDoneCount(), 0);
  w.Stop();
}

TEST(ThreadWork, RemoveEventMatchesKeyArgumentsAndText) {
  CThreadWork w(nullptr);  // never started: events stay pending
  int target = 0;
  RecEvent* noText = new RecEvent(5, nullptr, 1, &target);
  RecEvent* withText = new RecEvent(5, "abc", 1, &target);
  RecEvent* otherArg = new RecEvent(5, nullptr, 2, &target);
  RecEvent* otherKey = new RecEvent(6, nullptr, 1, &target);
  for (CThreadEvent* e :
       {(CThreadEvent*)noText, (CThreadEvent*)withText, (CThreadEvent*)otherArg, (CThreadEvent*)otherKey})
    w.PostEvent(e, 500);
  EXPECT_EQ(w.GetPendingCount(), 4);

  CThreadEvent probeNoText(5, nullptr, 1, &target);
  EXPECT_EQ(w.RemoveEvent(&probeNoText), 0);  // removes only the text-less one
  EXPECT_EQ(w.GetPendingCount(), 3);
  EXPECT_EQ(w.RemoveEvent(&probeNoText), 0);  // no second text-less match
  EXPECT_EQ(w.GetPendingCount(), 3);
  CThreadEvent probeOtherText(5, "abd", 1, &target);
  w.RemoveEvent(&probeOtherText);
  EXPECT_EQ(w.GetPendingCount(), 3);
  CThreadEvent probeText(5, "abc", 1, &target);
  w.RemoveEvent(&probeText);
  EXPECT_EQ(w.GetPendingCount(), 2);
  EXPECT_EQ(probeText.m_pText, std::string("abc"));  // the probe is untouched
  EXPECT_EQ(w.RemoveEvent(nullptr), 0);

  EXPECT_EQ(w.RemoveEvents(5), 1);
  EXPECT_EQ(w.RemoveEvents(5), 0);
  EXPECT_EQ(w.GetPendingCount(), 1);
  // The destructor deletes what is still queued (checked by the leak checker).
}

namespace {
class Threaded : public CBaseObject, public CThreadFunc {
 public:
  Threaded() : CBaseObject(nullptr), m_work(nullptr) {
    SetName("CThreaded");
    m_work.SetThreadName(GetName());
    m_work.SetBeginEndCallbacks(ThreadFuncBeginProc, ThreadFuncEndProc);
    m_work.SetLoopCallback(static_cast<CThreadFunc*>(this), ThreadFuncLoopProc);
  }
  int32_t OnThreadBegin() override {
    begins++;
    return 0;
  }
  int32_t OnThreadLoop() override {
    loops++;
    TimeSleepUs(2000);
    return 0;
  }
  int32_t OnThreadEnd() override {
    ends++;
    return 0;
  }
  CThreadWork m_work;
  std::atomic<int> begins{0}, loops{0}, ends{0};
};
}  // namespace

TEST(ThreadWork, ThreadFuncForwarding) {
  Threaded t;
  t.m_work.Start();
  EXPECT_TRUE(WaitFor([&] { return t.loops >= 2; }));
  t.m_work.Stop();
  EXPECT_EQ(t.begins, 1);
  EXPECT_EQ(t.ends, 1);
  EXPECT_STREQ(t.m_work.GetThreadName(), "CThreaded");
  CThreadFunc plain;  // the base answers 0 everywhere
  EXPECT_EQ(
      plain.ThreadPreLoop(nullptr) + plain.ThreadLoop() + plain.ThreadBegin() + plain.ThreadEnd() + plain.ThreadExtra(),
      0);
}

// A loop step that idles for a minute between steps: Pause, Start and Stop
// each end its idle wait at once instead of waiting it out (a wait that was
// not woken would hold each call for the whole minute).
struct Idler {
  CThreadWork* work = nullptr;
  std::atomic<int> steps{0};
};
void IdleLoopCb(void* u) {
  Idler* i = static_cast<Idler*>(u);
  i->steps++;
  i->work->IdleWait(60 * 1000 * 1000);
}

TEST(ThreadWork, IdleWaitEndsForPauseStartAndStop) {
  Idler idler;
  CThreadWork w(nullptr);
  idler.work = &w;
  w.SetLoopCallback(&idler, IdleLoopCb);
  w.Start();
  ASSERT_TRUE(WaitFor([&] { return idler.steps > 0; }));
  for (int round = 0; round < 3; round++) {
    w.Pause();  // ends the idling step and returns once it is over
    EXPECT_FALSE(w.IsInStep());
    const int paused = idler.steps;
    w.Start();  // the paused thread wakes for the next step
    ASSERT_TRUE(WaitFor([&] { return idler.steps > paused; }));
  }
  w.Stop();
  EXPECT_FALSE(w.HasThread());
  // A stop requested from the owner's side ends the idling thread as well.
  w.Start();
  ASSERT_TRUE(WaitFor([&] { return w.HasThread() && idler.steps > 0; }));
  w.RequestStop();
  EXPECT_TRUE(WaitFor([&] { return !w.HasThread(); }));
}

// Many workers deleted one after another while they idle: the thread's last
// signal reaches its own copy of the signal, never the deleted worker.
TEST(ThreadWork, WorkersDeletedRightAfterStopping) {
  for (int round = 0; round < 20; round++) {
    std::vector<std::unique_ptr<Idler>> idlers;
    std::vector<std::unique_ptr<CThreadWork>> works;
    for (int i = 0; i < 8; i++) {
      idlers.push_back(std::make_unique<Idler>());
      works.push_back(std::make_unique<CThreadWork>(nullptr));
      idlers.back()->work = works.back().get();
      works.back()->SetLoopCallback(idlers.back().get(), IdleLoopCb);
      works.back()->Start();
    }
    for (auto& w : works) w->RequestStop();
    works.clear();  // each destructor waits for its own thread
  }
}

TEST(ThreadWork, StopWarnsWhileLoopStepBlocks) {
  LogCapture log;
  Counters c;
  CThreadWork w(nullptr);
  w.SetThreadName("SlowWorker");
  Wire(w, c);
  c.hold = true;
  w.Start();
  ASSERT_TRUE(WaitFor([&] { return c.loop >= 1; }));
  // The step ends once the warning is logged (at most after 60 s). The
  // warning comes every hundredth round of the wait past 5 s, so a step of
  // a fixed length could end between two warnings on a busy machine.
  std::thread release([&] {
    const int32_t start = TimeGetTick();
    while (!LogCapture::Has("can't Stop") && TimeGetTick() - start < 60000) TimeSleepUs(10000);
    c.hold = false;
  });
  int32_t t0 = TimeGetTick();
  w.Stop();
  release.join();
  EXPECT_GE(TimeGetTick() - t0, 5000);
  EXPECT_EQ(c.end, 1);
  EXPECT_FALSE(w.HasThread());
  std::vector<std::string> warns;
  for (const std::string& l : log.Lines())
    if (l.find("can't Stop") != std::string::npos) warns.push_back(l);
  ASSERT_GE(warns.size(), 1u);
  char tid[16];
  snprintf(tid, sizeof(tid), "T%08X", ThreadGetCurrentId());
  const std::string& l = warns[0];
  EXPECT_EQ(l.rfind(std::string("@@@QORLOG Warn  ") + tid + " CThreadWork L", 0), 0u) << l;
  EXPECT_NE(l.find(" The SlowWorker can't Stop in work thread! It used Time "), std::string::npos) << l;
  int ms = atoi(l.c_str() + l.find("Time ") + 5);
  EXPECT_GT(ms, 5000);
  EXPECT_EQ(l.substr(l.size() - 2), "\r\n");
}

// Split work runs on threads the process keeps: many callers at once, with
// parts of very different lengths, a part that splits work of its own, and
// callers that return the moment their last part ends (their parts' state
// lives on their stacks) all get every part run exactly once, before the
// call returns.
TEST(SplitWork, EveryPartRunsOnceBeforeItsCallReturns) {
  std::atomic<int64_t> total{0};
  std::vector<std::thread> callers;
  for (int c = 0; c < 6; ++c)
    callers.emplace_back([c, &total] {
      for (int round = 0; round < 300; ++round) {
        const int parts = 1 + (c + round) % 7;
        std::vector<int> ran(parts, 0);  // on this caller's stack: a late write would be caught
        RunSplitWork(parts, [&](int32_t p) {
          if (p == 1 && round % 50 == 0) {
            std::atomic<int> inner{0};
            RunSplitWork(3, [&](int32_t) { inner.fetch_add(1); });
            EXPECT_EQ(inner.load(), 3);
          }
          if (p % 3 == 2) std::this_thread::sleep_for(std::chrono::microseconds(50));
          ++ran[p];
        });
        for (int p = 0; p < parts; ++p) EXPECT_EQ(ran[p], 1) << "caller " << c << " round " << round;
        total.fetch_add(parts);
      }
    });
  for (std::thread& t : callers) t.join();
  int64_t want = 0;
  for (int c = 0; c < 6; ++c)
    for (int round = 0; round < 300; ++round) want += 1 + (c + round) % 7;
  EXPECT_EQ(total.load(), want);
  RunSplitWork(0, [](int32_t) { ADD_FAILURE() << "no part to run"; });
}
