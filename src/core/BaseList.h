// Doubly linked list of untyped element pointers with a small pool of free
// nodes, and its typed wrapper CObjectList<T>. The list never owns its
// elements: whoever removes an element deletes it. Not thread-safe; guard a
// shared list with a CMutexLock held through a CAutoLock.
#pragma once
#include <cstdint>

// A position is a node pointer handed out as an opaque value; null = none.
struct qorListNode;
typedef qorListNode* POSITION;

class CBaseList {
 public:
  explicit CBaseList(int32_t poolSize);
  virtual ~CBaseList();
  CBaseList(const CBaseList&) = delete;
  CBaseList& operator=(const CBaseList&) = delete;

  POSITION AddHead(void* element);
  POSITION AddTail(void* element);
  POSITION InsertAfter(POSITION pos, void* element);
  POSITION InsertBefore(POSITION pos, void* element);
  POSITION Find(void* element) const;
  void* GetAt(POSITION pos) const;
  // Returns the element at pos and moves pos to the next (prev) node.
  void* GetNext(POSITION& pos) const;
  void* GetPrev(POSITION& pos) const;
  // Next position; the head position for a null position.
  POSITION NextPosition(POSITION pos) const;
  void* RemoveAt(POSITION pos);
  void* RemoveHead();
  void* RemoveTail();
  bool Remove(void* element);
  // Deletes every node (they do not go to the pool); elements are untouched.
  void RemoveAll();

  int32_t GetCount() const { return m_count; }
  POSITION GetHeadPosition() const { return m_head; }
  POSITION GetTailPosition() const { return m_tail; }
  int32_t GetPoolCount() const { return m_poolCount; }

 protected:
  qorListNode* AllocNode();
  void FreeNode(qorListNode* node);

  qorListNode* m_head = nullptr;
  qorListNode* m_tail = nullptr;
  int32_t m_count = 0;
  int32_t m_poolMax;
  int32_t m_poolCount = 0;
  qorListNode* m_poolHead = nullptr;
};

template <class T>
class CObjectList : public CBaseList {
 public:
  CObjectList() : CBaseList(10) {}
  ~CObjectList() override {}

  POSITION AddTail(T* element) { return CBaseList::AddTail(element); }
  POSITION AddHead(T* element) { return CBaseList::AddHead(element); }
  POSITION InsertAfter(POSITION pos, T* element) { return CBaseList::InsertAfter(pos, element); }
  POSITION InsertBefore(POSITION pos, T* element) { return CBaseList::InsertBefore(pos, element); }
  POSITION Find(T* element) const { return CBaseList::Find(element); }
  T* GetNext(POSITION& pos) const { return static_cast<T*>(CBaseList::GetNext(pos)); }
  T* GetPrev(POSITION& pos) const { return static_cast<T*>(CBaseList::GetPrev(pos)); }
  T* GetAt(POSITION pos) const { return static_cast<T*>(CBaseList::GetAt(pos)); }
  T* GetHead() const { return static_cast<T*>(CBaseList::GetAt(m_head)); }
  T* GetTail() const { return static_cast<T*>(CBaseList::GetAt(m_tail)); }
  bool Remove(T* element) { return CBaseList::Remove(element); }
  T* RemoveAt(POSITION pos) { return static_cast<T*>(CBaseList::RemoveAt(pos)); }
  T* RemoveHead() { return static_cast<T*>(CBaseList::RemoveHead()); }
  T* RemoveTail() { return static_cast<T*>(CBaseList::RemoveTail()); }
};
