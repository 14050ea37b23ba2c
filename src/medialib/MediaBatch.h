// The batch panel of the media library: a one-column list of video files
// to be exported one after the other, each to a file beside its source
// ("<source without extension>_qorb.mp4"). The list is kept per draft in
// the open draft's folder ("qorMediaLocalBatch.json") and written when the
// panel goes. Clicking an entry shows that file alone in the monitor.
#pragma once
#include <algorithm>
#include <cstdint>
#include <string>

#include "medialib/MediaItem.h"
#include "medialib/MediaList.h"
#include "medialib/MediaRows.h"

// One batch entry: a video tile drawn as a row.
class CViewMediaItemBatch : public CViewMediaItemVideo {
 public:
  CViewMediaItemBatch(CViewMediaList* list, CViewInst* inst);
  int32_t DrawTo(AVFrame* target, const qorRect* cell) override;
};

class CViewMediaBatch : public CViewMediaRowList {
 public:
  static constexpr int32_t kEventExportNext = 0x16000003;

  CViewMediaBatch(CViewInst* inst, CViewMediaListEvent* owner);
  ~CViewMediaBatch() override;

  int32_t OnMouseEvent(int32_t code, int32_t x, int32_t y, int32_t flags, int32_t extra) override;
  int32_t OnLButtonDblClk(int32_t x, int32_t y, int32_t flags, int32_t extra) override;
  int32_t AddItem(const char* path, int32_t itemType) override;
  int32_t RemoveChecked() override;
  int32_t SetListSource(const char* source, int32_t type) override;
  int32_t LoadList(const char* path, bool favourites) override;
  int32_t BuildItems(CJsonNode* top, CObjectList<CViewMediaItem>* target) override;
  int32_t Search(const char*) override { return 0; }
  // Starts the batch export (the bar's list-sort button).
  int32_t SortItems(int32_t mode, int32_t direction) override;

  // Writes the list file with the tiles of the media type. 0x80100008
  // without a list path.
  virtual int32_t SaveBatchList(int32_t mediaType);

  // The output of a source: everything from its last '.' replaced by
  // "_qorb.mp4" (no '.' at all: the suffix is appended).
  static std::string OutputPath(const std::string& source);
  void SetCurrent(CViewMediaItem* tile) { current = tile; }
  const std::string& GetBatchList() const { return batchList; }

 private:
  std::string batchList;
};
