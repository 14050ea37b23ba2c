// Two small panels of the media library. The colour panel lists colour
// presets and further local material lists named by its category file.
// The device panel shows one tile per audio capture device, listed once
// when first shown; dropping such a tile on a board row starts a
// microphone recording there. Without any device it asks for a microphone.
#pragma once
#include <cstdint>

#include "medialib/MediaItem.h"
#include "medialib/MediaList.h"

class CViewMediaColor : public CViewMediaList {
 public:
  CViewMediaColor(CViewInst* inst, CViewMediaListEvent* owner);
};

// A capture device's tile: the device's name and its index.
class CViewMediaItemDevice : public CViewMediaItem {
 public:
  using CViewMediaItem::CViewMediaItem;
  int32_t deviceIndex = 0;
};

class CViewMediaDevice : public CViewMediaList {
 public:
  static constexpr const char* kTilePicture = "res/ui/media/device/qorRecAudio.png";

  CViewMediaDevice(CViewInst* inst, CViewMediaListEvent* owner);
  // Lists the capture devices the first time; later calls change nothing.
  // 0x80100001 when the audio library cannot be initialised.
  int32_t LoadList(const char* path, bool favourites) override;
  int32_t DrawTo(AVFrame* target, const qorRect* clip) override;
  bool IsListed() const { return listed; }

 private:
  bool listed = false;
};
