// What an item asks of the track it lies on and of the timeline: the track
// re-places its transitions and re-sorts its items after a time change, drops
// its worker's decoded frames, and the timeline counts drawn items and
// recomputes the movie length. The track (and, for items on no track, the
// timeline) implements it and hands it to its items, so that the item
// library needs nothing of the timeline library.
#pragma once
#include <cstdint>

class CItemBase;

class CItemTrackServices {
 public:
  // Re-places the transitions between their neighbours and pushes overlaps out.
  virtual int32_t ArrangeItems() = 0;
  // Puts the items back in time order when they are out of it.
  virtual int32_t SortItems() = 0;
  // Drops the frames the track's media worker has decoded ahead.
  virtual void InvalidateFrames(CItemBase* item, int32_t a, int32_t b) = 0;
  // Counts one more item drawn in the current composition.
  virtual void CountDrawnItem() = 0;
  // Recomputes the movie length.
  virtual void UpdateDuration() = 0;

 protected:
  ~CItemTrackServices() = default;
};
