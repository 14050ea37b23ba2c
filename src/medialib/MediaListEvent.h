// What a media list reports to its owner: the tile the user picked.
#pragma once
#include <cstdint>

class CViewMediaItem;

class CViewMediaListEvent {
 public:
  virtual ~CViewMediaListEvent() {}
  virtual int32_t OnMediaItemPicked(CViewMediaItem* tile) = 0;
};
