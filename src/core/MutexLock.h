// Recursive lock and its scoped guard: the program's only lock.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>

#include "core/BaseObject.h"

class CMutexLock : public CBaseObject {
 public:
  CMutexLock();
  ~CMutexLock() override;
  CMutexLock(const CMutexLock&) = delete;
  CMutexLock& operator=(const CMutexLock&) = delete;

  // Re-entrant for the owner thread; other threads block until the owner has
  // unlocked as often as it locked.
  void Lock();
  // Only the owner unlocks.
  void Unlock();

  uint32_t GetOwner() const { return m_ownerThread.load(std::memory_order_relaxed); }
  int32_t GetDepth() const { return m_depth; }

 private:
  std::recursive_mutex m_section;
  std::atomic<uint32_t> m_ownerThread{0};
  int32_t m_depth = 0;  // written only by the owner while it holds the lock
};

// Holds a CMutexLock (may be null: then does nothing) for the length of a block.
class CAutoLock {
 public:
  explicit CAutoLock(CMutexLock* lock) : m_pLock(lock) {
    if (m_pLock) m_pLock->Lock();
  }
  ~CAutoLock() {
    if (m_pLock) m_pLock->Unlock();
  }
  CAutoLock(const CAutoLock&) = delete;
  CAutoLock& operator=(const CAutoLock&) = delete;

 private:
  CMutexLock* m_pLock;
};
