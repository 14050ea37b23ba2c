// A wake-up count that one thread rests on and others advance.
//
// A resting thread takes the count with Sequence() before it looks at the
// work it serves, and after finding none waits with WaitChange() for the
// count to move on. A thread that hands it work changes the shared state
// first and calls Notify() afterwards. Since the count is taken before the
// look, work handed over after the look has moved it on, and work handed
// over before the look is seen by it: no wake-up is lost, whatever the
// order in which the two threads run.
#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

class CWakeSignal {
 public:
  uint64_t Sequence() {
    std::lock_guard<std::mutex> lock(mutex);
    return count;
  }

  void Notify() {
    {
      std::lock_guard<std::mutex> lock(mutex);
      ++count;
    }
    cond.notify_all();
  }

  // Waits until the count is no longer `seen`, at most `ms` milliseconds;
  // true when it moved on.
  bool WaitChange(uint64_t seen, int32_t ms) {
    std::unique_lock<std::mutex> lock(mutex);
    return cond.wait_for(lock, std::chrono::milliseconds(ms < 0 ? 0 : ms), [&] { return count != seen; });
  }

 private:
  std::mutex mutex;
  std::condition_variable cond;
  uint64_t count = 0;
};
