/*
 * Records the owner's thread id only at the outermost Lock and clears it when the depth drops back
 * to zero.
 */
#include "core/MutexLock.h"

#include "core/OsLayer.h"

CMutexLock::CMutexLock() : CBaseObject(nullptr) { SetName("CMutexLock"); }

CMutexLock::~CMutexLock() {}

void CMutexLock::Lock() {
  uint32_t self = ThreadGetCurrentId();
  m_section.lock();
  if (m_depth++ == 0) m_ownerThread.store(self, std::memory_order_relaxed);
}

void CMutexLock::Unlock() {
  if (--m_depth == 0) m_ownerThread.store(0, std::memory_order_relaxed);
  m_section.unlock();
}
