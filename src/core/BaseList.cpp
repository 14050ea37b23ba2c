/*
 * Implements CBaseList's node chain. Every add takes a node from AllocNode, which reuses a pooled
 * free node before allocating a new one. Every single removal hands its node to FreeNode, which
 * keeps up to m_poolMax nodes and deletes the rest. m_head, m_tail and m_count describe only the
 * live chain, while pooled nodes are chained through next alone. RemoveAll deletes nodes outright,
 * and the destructor then also empties the pool.
 */
#include "core/BaseList.h"

#include <new>

struct qorListNode {
  qorListNode* prev;
  qorListNode* next;
  void* data;
};

// A negative pool size becomes 0, so every freed node is deleted.
CBaseList::CBaseList(int32_t poolSize) : m_poolMax(poolSize < 0 ? 0 : poolSize) {}

CBaseList::~CBaseList() {
  RemoveAll();
  while (m_poolHead) {
    qorListNode* n = m_poolHead;
    m_poolHead = n->next;
    delete n;
  }
  m_poolCount = 0;
}

// A failed nothrow allocation returns null; each add method then returns a null position and
// leaves the list unchanged.
qorListNode* CBaseList::AllocNode() {
  if (m_poolHead) {
    qorListNode* n = m_poolHead;
    m_poolHead = n->next;
    m_poolCount--;
    return n;
  }
  return new (std::nothrow) qorListNode{nullptr, nullptr, nullptr};
}

void CBaseList::FreeNode(qorListNode* node) {
  if (!node) return;
  // Example: with m_poolMax 10 and 10 nodes already pooled, the eleventh freed node is deleted.
  if (m_poolCount >= m_poolMax) {
    delete node;
    return;
  }
  node->next = m_poolHead;
  m_poolHead = node;
  m_poolCount++;
}

POSITION CBaseList::AddHead(void* element) {
  qorListNode* n = AllocNode();
  if (!n) return nullptr;
  n->data = element;
  n->prev = nullptr;
  n->next = m_head;
  if (m_head)
    m_head->prev = n;
  else
    m_tail = n;
  m_head = n;
  m_count++;
  return n;
}

POSITION CBaseList::AddTail(void* element) {
  qorListNode* n = AllocNode();
  if (!n) return nullptr;
  n->data = element;
  n->next = nullptr;
  n->prev = m_tail;
  if (m_tail)
    m_tail->next = n;
  else
    m_head = n;
  m_tail = n;
  m_count++;
  return n;
}

// A null pos inserts at the head, and the tail case goes through AddTail so m_tail moves. Below,
// pos->next is therefore never null.
POSITION CBaseList::InsertAfter(POSITION pos, void* element) {
  if (!pos) return AddHead(element);
  if (pos == m_tail) return AddTail(element);
  qorListNode* n = AllocNode();
  if (!n) return nullptr;
  n->data = element;
  n->prev = pos;
  n->next = pos->next;
  pos->next->prev = n;
  pos->next = n;
  m_count++;
  return n;
}

// The head and null cases go to AddHead, so pos->prev is never null below.
POSITION CBaseList::InsertBefore(POSITION pos, void* element) {
  if (!pos || pos == m_head) return AddHead(element);
  qorListNode* n = AllocNode();
  if (!n) return nullptr;
  n->data = element;
  n->next = pos;
  n->prev = pos->prev;
  pos->prev->next = n;
  pos->prev = n;
  m_count++;
  return n;
}

// Linear scan from the head; with duplicates, the first match wins.
POSITION CBaseList::Find(void* element) const {
  for (qorListNode* n = m_head; n; n = n->next)
    if (n->data == element) return n;
  return nullptr;
}

void* CBaseList::GetAt(POSITION pos) const { return pos ? pos->data : nullptr; }

void* CBaseList::GetNext(POSITION& pos) const {
  if (!pos) return nullptr;
  void* d = pos->data;
  pos = pos->next;
  return d;
}

void* CBaseList::GetPrev(POSITION& pos) const {
  if (!pos) return nullptr;
  void* d = pos->data;
  pos = pos->prev;
  return d;
}

POSITION CBaseList::NextPosition(POSITION pos) const { return pos ? pos->next : m_head; }

// pos must be a live node of this list; the end cases update m_head or m_tail.
void* CBaseList::RemoveAt(POSITION pos) {
  if (!pos) return nullptr;
  void* d = pos->data;
  if (pos->prev)
    pos->prev->next = pos->next;
  else
    m_head = pos->next;
  if (pos->next)
    pos->next->prev = pos->prev;
  else
    m_tail = pos->prev;
  FreeNode(pos);
  m_count--;
  return d;
}

void* CBaseList::RemoveHead() { return RemoveAt(m_head); }

void* CBaseList::RemoveTail() { return RemoveAt(m_tail); }

// Removes only the first occurrence of element.
bool CBaseList::Remove(void* element) {
  if (!element) return false;
  POSITION p = Find(element);
  if (!p) return false;
  RemoveAt(p);
  return true;
}

void CBaseList::RemoveAll() {
  qorListNode* n = m_head;
  while (n) {
    qorListNode* next = n->next;
    delete n;
    n = next;
  }
  m_head = m_tail = nullptr;
  m_count = 0;
}
