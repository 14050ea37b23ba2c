// The project writer: writes the engine's timeline as a ".qor" project file
// and one item, with its sub-items, as a preset file. Every file goes to a
// temporary name in the same folder and is renamed over the target, so a
// save cut short leaves the previous file; a failed write is reported.
#pragma once
#include <cstdint>
#include <string>

#include "movie/MovieFileBase.h"

class CMovieTrack;

class CMovieFileSave : public CMovieFileBase {
 public:
  explicit CMovieFileSave(CBaseInst* inst);
  ~CMovieFileSave() override;

  int32_t SaveItem(CItemBase* item, int32_t n, CJsonNode* parent) override;
  int32_t SubItemStep(CJsonNode* node, CItemBase* item) override { return SaveSubItems(node, item); }

  // 0, or qor::kErrFailed when the file cannot be written.
  virtual int32_t Save(const char* path, int32_t flag);
  virtual int32_t SavePreset(const char* path, CItemBase* item);
  // qor::kNotAvailable for a track without items (nothing is written).
  // Writes the track under `savedId` (its own id when -1).
  virtual int32_t SaveTrack(CMovieTrack* track, CJsonNode* root, int32_t savedId = -1);
  // The mask block; a picture-data mask's bytes go to a file of their own
  // in the draft folder, named in "maskFile". qor::kErrFailed when that file
  // cannot be written (the block then names no file).
  virtual int32_t SaveMask(CJsonNode* node, CItemBase* mask);
  // qor::kErrArg when the item holds no shape.
  virtual int32_t SaveShapes(CJsonNode* node, CItemBase* item);
  virtual int32_t SaveCutout(CJsonNode* node, CBaseObject* cutout);
  virtual int32_t SaveSpeedDots(CJsonNode* node, CItemBase* item);
  virtual int32_t SaveSubItems(CJsonNode* node, CItemBase* item);

  // The draft-folder file that holds the picture bytes of the data mask of
  // the item with id `itemId`.
  static std::string MaskDataName(int32_t itemId);

 private:
  // Side files (mask data) that could not be written during this save.
  int32_t failedWrites = 0;
};
