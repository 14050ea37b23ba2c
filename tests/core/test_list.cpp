/*
 * Tests CObjectList, a doubly linked list that stores element pointers, through its insert, find,
 * remove and walk calls. After each change the test checks that the forward and backward walks
 * agree. Two helpers collect the values, one walking from the head with GetNext and one from the
 * tail with GetPrev. A subclass exposes the base's pool head, so a test can see freed nodes being
 * kept (ten of fifteen here) and handed out again, most recently freed first. Other tests pin down
 * the null answers on an empty list, removal in the middle of a walk, and that no removal deletes
 * the pointed-to elements.
 */
#include <gtest/gtest.h>

#include <vector>

#include "core/BaseList.h"

namespace {

// GetNext returns the element at pos and moves pos on; pos turns null after the tail, which ends
// the loop.
std::vector<int> Contents(const CObjectList<int>& list) {
  std::vector<int> out;
  POSITION pos = list.GetHeadPosition();
  while (pos) out.push_back(*list.GetNext(pos));
  return out;
}

// Walks the prev links, so comparing it with Contents catches a prev link that an insert or remove
// left stale.
std::vector<int> ContentsBackwards(const CObjectList<int>& list) {
  std::vector<int> out;
  POSITION pos = list.GetTailPosition();
  while (pos) out.push_back(*list.GetPrev(pos));
  return out;
}

// Pool reuse is observed through a list whose node allocator is reachable.
class PeekList : public CObjectList<int> {
 public:
  using CBaseList::m_poolHead;
};

}  // namespace

// On an empty list or a null position, every accessor answers null, false or zero instead of
// failing.
TEST(ObjectList, EmptyListAnswersNull) {
  CObjectList<int> list;
  EXPECT_EQ(list.RemoveHead(), nullptr);
  EXPECT_EQ(list.RemoveTail(), nullptr);
  EXPECT_EQ(list.GetHead(), nullptr);
  EXPECT_EQ(list.GetTail(), nullptr);
  EXPECT_EQ(list.GetAt(nullptr), nullptr);
  EXPECT_EQ(list.RemoveAt(nullptr), nullptr);
  EXPECT_FALSE(list.Remove(nullptr));
  POSITION pos = nullptr;
  EXPECT_EQ(list.GetNext(pos), nullptr);
  EXPECT_EQ(list.GetPrev(pos), nullptr);
  EXPECT_EQ(list.NextPosition(nullptr), nullptr);
  EXPECT_EQ(list.GetCount(), 0);
}

// Covers each insert case: the middle, after the tail (which gives a new tail), before the head
// (which gives a new head), and a null position, which inserts at the head for both InsertBefore
// and InsertAfter.
TEST(ObjectList, InsertPositionsKeepBothDirectionsConsistent) {
  int v[6] = {0, 1, 2, 3, 4, 5};
  CObjectList<int> list;
  POSITION p2 = list.AddTail(&v[2]);
  list.AddHead(&v[0]);
  POSITION p4 = list.AddTail(&v[4]);
  list.InsertAfter(list.GetHeadPosition(), &v[1]);  // middle
  list.InsertBefore(p4, &v[3]);                     // middle
  POSITION p5 = list.InsertAfter(p4, &v[5]);        // tail position: new tail
  EXPECT_EQ(list.GetTailPosition(), p5);
  EXPECT_EQ(Contents(list), (std::vector<int>{0, 1, 2, 3, 4, 5}));
  EXPECT_EQ(ContentsBackwards(list), (std::vector<int>{5, 4, 3, 2, 1, 0}));

  int h = 9, n = 8;
  list.InsertBefore(list.GetHeadPosition(), &h);  // head position: new head
  list.InsertBefore(nullptr, &n);                 // null: head
  list.InsertAfter(nullptr, &n);                  // null: head
  EXPECT_EQ(Contents(list), (std::vector<int>{8, 8, 9, 0, 1, 2, 3, 4, 5}));
  EXPECT_EQ(list.GetCount(), 9);
  // The position that AddTail returned still names the same node after six more inserts, and Find
  // gives the position of the first match.
  EXPECT_EQ(list.Find(&v[2]), p2);
  EXPECT_EQ(list.GetAt(p2), &v[2]);
  EXPECT_EQ(list.NextPosition(nullptr), list.GetHeadPosition());
  EXPECT_EQ(list.GetAt(list.NextPosition(p2)), &v[3]);
  EXPECT_EQ(list.Find(nullptr), nullptr);
}

// Remove matches by pointer and takes only the first occurrence, so 1,2,1,3 becomes 2,1,3.
TEST(ObjectList, RemoveVariants) {
  int a = 1, b = 2, c = 3;
  CObjectList<int> list;
  list.AddTail(&a);
  list.AddTail(&b);
  list.AddTail(&a);  // stored twice
  list.AddTail(&c);
  EXPECT_TRUE(list.Remove(&a));  // only the first occurrence
  EXPECT_EQ(Contents(list), (std::vector<int>{2, 1, 3}));
  int missing = 7;
  EXPECT_FALSE(list.Remove(&missing));
  EXPECT_EQ(list.RemoveTail(), &c);
  EXPECT_EQ(list.RemoveHead(), &b);
  EXPECT_EQ(list.GetHead(), &a);
  EXPECT_EQ(list.GetTail(), &a);
  EXPECT_EQ(list.RemoveAt(list.GetHeadPosition()), &a);
  EXPECT_EQ(list.GetCount(), 0);
  EXPECT_EQ(list.GetHeadPosition(), nullptr);
  EXPECT_EQ(list.GetTailPosition(), nullptr);
  // The list works again after being emptied.
  list.AddHead(&b);
  EXPECT_EQ(Contents(list), (std::vector<int>{2}));
}

// Removing the element just returned is allowed because GetNext has already moved pos to the
// following node, so seen still holds all seven values.
TEST(ObjectList, RemovingCurrentElementKeepsIterationValid) {
  std::vector<int> v = {0, 1, 2, 3, 4, 5, 6};
  CObjectList<int> list;
  for (int& x : v) list.AddTail(&x);
  POSITION pos = list.GetHeadPosition();
  std::vector<int> seen;
  while (pos) {
    int* e = list.GetNext(pos);
    seen.push_back(*e);
    if (*e % 2 == 0) list.Remove(e);
  }
  EXPECT_EQ(seen, v);
  EXPECT_EQ(Contents(list), (std::vector<int>{1, 3, 5}));
  EXPECT_EQ(ContentsBackwards(list), (std::vector<int>{5, 3, 1}));
}

// After 15 removals the pool holds 10 nodes. Each AddTail then returns the node at m_poolHead and
// the count falls to 9 - i, until the pool is empty and nodes come from the heap again.
TEST(ObjectList, PoolKeepsTenNodesAndReusesThem) {
  std::vector<int> v(15);
  PeekList list;
  for (int& x : v) list.AddTail(&x);
  for (int i = 0; i < 15; i++) ASSERT_NE(list.RemoveHead(), nullptr);
  EXPECT_EQ(list.GetPoolCount(), 10);
  // The next ten insertions take the pooled nodes, most recently freed first.
  for (int i = 0; i < 10; i++) {
    POSITION expected = list.m_poolHead;
    EXPECT_EQ(list.AddTail(&v[i]), expected);
    EXPECT_EQ(list.GetPoolCount(), 9 - i);
  }
  EXPECT_EQ(list.m_poolHead, nullptr);
  EXPECT_NE(list.AddTail(&v[10]), nullptr);  // from the heap
  EXPECT_EQ(list.GetCount(), 11);
  // The values are all zero because v(15) is zero-initialised and v[0..10] were added.
  EXPECT_EQ(Contents(list), (std::vector<int>(11, 0)));
}

// RemoveAll empties the list, but the pool stays at the one node from RemoveHead, and the three
// ints are left unchanged.
TEST(ObjectList, RemoveAllLeavesElementsAndPoolAlone) {
  std::vector<int> v = {10, 20, 30};
  CObjectList<int> list;
  for (int& x : v) list.AddTail(&x);
  list.RemoveHead();  // one node to the pool
  list.RemoveAll();
  EXPECT_EQ(list.GetCount(), 0);
  EXPECT_EQ(list.GetHead(), nullptr);
  EXPECT_EQ(list.GetPoolCount(), 1);
  EXPECT_EQ(v, (std::vector<int>{10, 20, 30}));
}

// The list never deletes what it holds, so the caller frees each element it removes; 0 + 1 + ... +
// 24 = 300.
TEST(ObjectList, OwnedElementsAreFreedByWhoeverRemovesThem) {
  // The usual ownership pattern of the program under the leak checker.
  CObjectList<std::vector<int>> list;
  for (int i = 0; i < 25; i++) list.AddTail(new std::vector<int>(3, i));
  int sum = 0;
  while (std::vector<int>* e = list.RemoveHead()) {
    sum += (*e)[0];
    delete e;
  }
  EXPECT_EQ(sum, 300);
}
