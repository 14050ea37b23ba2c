// Two small panels of the media library. The media panel collects tiles
// added one at a time from outside, is emptied whenever its list source is
// set, and finds the cover of a local video by the video's path. The preset
// panel shows the presets the timeline saved into "local/preset/", listed
// in "local/preset/qorLocalPreset.json", with renaming and removal from the
// list (the preset files stay on disk).
#pragma once
#include <cstdint>
#include <string>

#include "medialib/MediaList.h"

class CViewMediaMedia : public CViewMediaList {
 public:
  CViewMediaMedia(CViewInst* inst, CViewMediaListEvent* owner);

  int32_t AddItem(const char* path, int32_t itemType) override;
  int32_t SetListSource(const char* source, int32_t type) override;
  int32_t RemoveChecked() override { return 0; }
  // The cover ("thumbFile") of the first local video tile whose media file
  // is `path`, for kind 11; null for every other kind or when none matches.
  virtual const char* FindCover(const char* path, int32_t kind);

  // The panel FindCover searches; the container's local panel when unset.
  void SetCoverSource(CViewMediaList* panel) { coverSource = panel; }

 private:
  CViewMediaList* coverSource = nullptr;
};

class CViewMediaPreset : public CViewMediaList {
 public:
  static constexpr int32_t kMenuRename = 0x10003708;

  CViewMediaPreset(CViewInst* inst, CViewMediaListEvent* owner);
  ~CViewMediaPreset() override;

  int32_t DrawTo(AVFrame* target, const qorRect* clip) override;
  int32_t OnChildNotify(CViewBase* sender, int32_t kind, int32_t value, int32_t extra) override;
  int32_t OnMouseEvent(int32_t code, int32_t x, int32_t y, int32_t flags, int32_t extra) override;
  int32_t SetListSource(const char* source, int32_t type) override;
  int32_t LoadList(const char* path, bool favourites) override;
  int32_t SaveList(const char* path, bool favourites) override;
  int32_t SaveChanges() override { return SaveList(nullptr, false); }
  int32_t AddItem(const char* path, int32_t itemType) override;
  int32_t RemoveChecked() override;

  // Opens the rename field over the current tile's label; 0x80100008
  // without a current tile.
  int32_t StartRename();
  // Ends the rename: a confirmed, non-empty text becomes the name.
  int32_t EndRename(bool confirmed);
  CViewBase* GetRenameField() { return rename; }
  void SetCurrent(CViewMediaItem* tile) { current = tile; }
  const std::string& GetPresetList() const { return presetList; }

 private:
  std::string presetList;
  CViewBase* rename = nullptr;
};
