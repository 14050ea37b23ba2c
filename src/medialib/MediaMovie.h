// The exported-movie panel of the media library: the movies the editor has
// exported, read from the exported-movie index
// ("local/movie/qorMediaLocalMovie.json" in the data folder), one row each,
// name descending so that the date-made default names show newest first.
// A row's menu plays the movie, opens the publishing page, opens the draft
// it was made from or removes it from the index; the movie file and the
// draft always stay on disk.
#pragma once
#include <algorithm>
#include <cstdint>
#include <string>

#include "medialib/MediaItem.h"
#include "medialib/MediaList.h"
#include "medialib/MediaRows.h"

// One exported movie: picture, name, export date and length in one row.
class CViewMediaItemMovie : public CViewMediaItem {
 public:
  CViewMediaItemMovie(CViewMediaList* list, CViewInst* inst);
  // Reads one index record. 0 when the movie file exists with bytes,
  // 0x80100001 when it does not (the values are read either way),
  // 0x80100004 without a record.
  int32_t LoadFromJson(CJsonNode* node) override;
  int32_t DrawTo(AVFrame* target, const qorRect* cell) override;

  // "%02d:%02d:%02d-%03d" of a length in ms (hours, minutes, seconds, ms).
  static std::string DurationText(int64_t ms);

  std::string draftId;
};

class CViewMediaMovie : public CViewMediaRowList {
 public:
  static constexpr int32_t kMenuPlay = 0x10003701, kMenuPublish = 0x10003706, kMenuEdit = 0x10003707;
  static constexpr const char* kIndexName = "qorMediaLocalMovie.json";

  CViewMediaMovie(CViewInst* inst, CViewMediaListEvent* owner);

  int32_t OnChildNotify(CViewBase* sender, int32_t kind, int32_t value, int32_t extra) override;
  int32_t OnLButtonDblClk(int32_t x, int32_t y, int32_t flags, int32_t extra) override;
  int32_t RemoveChecked() override;
  int32_t SetListSource(const char* source, int32_t type) override;
  int32_t LoadList(const char* path, bool favourites) override;
  int32_t BuildItems(CJsonNode* top, CObjectList<CViewMediaItem>* target) override;
  int32_t ShowItemMenu(int32_t x, int32_t y) override;
  int32_t Search(const char*) override { return 0; }

  // Opens the draft the current movie was made from; nothing (0x80100008)
  // without a draft id or when the draft's project is gone.
  int32_t EditDraft();
  // Opens the publishing page of the settings ("publishPage" in
  // "VelmoSetting.json"); nothing when it is not set.
  int32_t OpenPublishPage();
  void SetCurrent(CViewMediaItem* tile) { current = tile; }
  CViewMenu* GetItemMenu() { return itemMenu; }
  std::string MovieFolder() const;
};
