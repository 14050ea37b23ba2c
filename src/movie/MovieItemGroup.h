// Item groups of a project: each group has an index (at least 1) that every
// member item carries; the groups themselves carry no behaviour. Members are
// not owned: an item deleted from the timeline leaves every group.
#pragma once
#include <cstdint>
#include <vector>

#include "core/BaseList.h"
#include "core/BaseObject.h"

class CItemBase;
class CMovieMng;

class CItemGroup : public CBaseObject {
 public:
  CItemGroup(CBaseInst* inst, CMovieMng* mng, int32_t index);
  ~CItemGroup() override;

  // Adds each item once (moved to the end when already listed) and gives it
  // this group's index. 0, or 0x80100004 for a null list.
  virtual int32_t AddItems(const std::vector<CItemBase*>* list);

  CMovieMng* manager;
  int32_t groupIndex;
  CObjectList<CItemBase> members;
};

class CMovieItemGroup : public CBaseObject {
 public:
  enum { kMakeGroup = 320, kRemoveGroup = 321, kGroupCommand3 = 322, kQuery1 = 323, kQuery2 = 324 };

  CMovieItemGroup(CBaseInst* inst, CMovieMng* mng);
  ~CMovieItemGroup() override;

  // 320 makes a group of the items in `list` (a std::vector<CItemBase*>),
  // 321 removes the group with index `value`; other codes do nothing.
  virtual int32_t Command(int32_t code, int32_t value, int64_t arg, void* list);
  virtual int32_t Query(int32_t code, int32_t* value, int64_t* arg, void* data);
  CItemGroup* FindGroup(int32_t index);
  // Appends a group with a given index (a project being opened).
  CItemGroup* AppendGroup(int32_t index);
  // An item leaves the timeline: it leaves every group.
  void DropItem(CItemBase* item);
  // Every item leaves the timeline: the groups keep no members.
  void DropAllMembers();
  int32_t GetCount() const { return groups.GetCount(); }

  CMovieMng* manager;
  CObjectList<CItemGroup> groups;  // owned
};
