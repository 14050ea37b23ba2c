/*
 * Keeps groups of timeline items and the group index stored on each member. CMovieItemGroup owns
 * the CItemGroup objects and deletes them. Each CItemGroup holds member pointers only, and its
 * destructor clears the list without deleting items. Command builds a group from a vector of items
 * or removes one by index, resetting members' indexes. DropItem and DropAllMembers only empty
 * member lists and leave the groups in place.
 */
#include "movie/MovieItemGroup.h"

#include "core/Result.h"
#include "item/ItemBase.h"
#include "movie/MovieMng.h"

CItemGroup::CItemGroup(CBaseInst* inst, CMovieMng* mng, int32_t index)
    : CBaseObject(inst), manager(mng), groupIndex(index) {
  SetName("CItemGroup");
}

CItemGroup::~CItemGroup() { members.RemoveAll(); }

int32_t CItemGroup::AddItems(const std::vector<CItemBase*>* list) {
  if (!list) return qor::kErrArg;
  for (CItemBase* item : *list) {
    if (!item) continue;
    // Removing first means an item added twice appears once, at the tail.
    members.Remove(item);
    item->groupIndex = groupIndex;
    members.AddTail(item);
  }
  return qor::kOk;
}

CMovieItemGroup::CMovieItemGroup(CBaseInst* inst, CMovieMng* mng) : CBaseObject(inst), manager(mng) {
  SetName("CMovieItemGroup");
}

CMovieItemGroup::~CMovieItemGroup() {
  while (CItemGroup* g = groups.RemoveHead()) delete g;
}

CItemGroup* CMovieItemGroup::FindGroup(int32_t index) {
  POSITION pos = groups.GetHeadPosition();
  while (pos) {
    CItemGroup* g = groups.GetNext(pos);
    if (g->groupIndex == index) return g;
  }
  return nullptr;
}

CItemGroup* CMovieItemGroup::AppendGroup(int32_t index) {
  CItemGroup* g = new CItemGroup(m_pBaseInst, manager, index);
  groups.AddTail(g);
  return g;
}

int32_t CMovieItemGroup::Command(int32_t code, int32_t value, int64_t arg, void* list) {
  (void)arg;
  switch (code) {
    case kMakeGroup: {
      if (!list) return qor::kErrArg;
      // A new group's index is the current group count plus one, so with two groups it gets 3.
      CItemGroup* g = AppendGroup(groups.GetCount() + 1);
      return g->AddItems(static_cast<const std::vector<CItemBase*>*>(list));
    }
    case kRemoveGroup: {
      CItemGroup* g = FindGroup(value);
      if (!g) return qor::kErrFailed;
      POSITION pos = g->members.GetHeadPosition();
      while (pos) {
        CItemBase* item = g->members.GetNext(pos);
        // Only members the manager still reports get their index reset to 0.
        if (manager && manager->HasItem(item)) item->groupIndex = 0;
      }
      groups.Remove(g);
      delete g;
      return qor::kOk;
    }
    default:
      return qor::kOk;
  }
}

int32_t CMovieItemGroup::Query(int32_t code, int32_t* value, int64_t* arg, void* data) {
  (void)code;
  (void)value;
  (void)arg;
  (void)data;
  return qor::kOk;
}

void CMovieItemGroup::DropItem(CItemBase* item) {
  POSITION pos = groups.GetHeadPosition();
  while (pos) groups.GetNext(pos)->members.Remove(item);
}

void CMovieItemGroup::DropAllMembers() {
  POSITION pos = groups.GetHeadPosition();
  while (pos) groups.GetNext(pos)->members.RemoveAll();
}
