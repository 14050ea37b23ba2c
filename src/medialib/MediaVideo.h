// The stock-video panel of the media library (media type 50, tab "视频"):
// video clips of the material server. Its category index
// ("<server>/video/index.json") becomes the category list of the column;
// a category may have sub-categories, shown as a row of buttons over the
// tiles ("viewBarMediaVideo"), each of which selects its own page
// ("<server>/video/type_<id>.json"). Every downloaded index and page is kept
// in the data folder's "video/" folder, so a category shows its last page at
// once and the page replaces it only when its bytes changed. Downloaded
// clips stay the files they are (nothing is unpacked).
//
// Threads as for the other material panels: the download worker only writes
// the cache files and hands the change to the interface thread (ApplyPending
// of the base); the index document is read on the interface thread only,
// again after every new index.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "medialib/MediaVelmo.h"

class CRellJson;
class CViewBar;

class CViewMediaVideo : public CViewMediaVelmo {
 public:
  static constexpr int32_t kButtonIdBase = 0x20002000;

  CViewMediaVideo(CViewInst* inst, CViewMediaListEvent* owner);
  ~CViewMediaVideo() override;

  int32_t Create(CViewBase* parent, CJsonNode* node) override;
  int32_t OnChildEvent(CViewBase* sender, int32_t code) override;
  int32_t OnMouseEvent(int32_t code, int32_t x, int32_t y, int32_t flags, int32_t extra) override;
  // Reads the selected index of the category list and queues the index
  // (2 s after start). 0; 0x80100004 for null.
  int32_t LoadIndex(const char* source) override;
  // A server category (no favourites, no plain list, no search hand-over)
  // goes to ShowCategory; anything else empties the sub-category bar and
  // takes the list's own way.
  int32_t SetListSource(const char* source, int32_t type) override;
  // Clips are kept as downloaded.
  int32_t Unzip(const char*) override { return 0x80100001; }
  int32_t ParseMaterials(const uint8_t* data, int64_t length, const char* address) override;
  void OnHttpIO(int32_t percent, const uint8_t* data, int64_t length, int32_t kind, const char* url) override;

  // Builds the sub-category bar of a category address and selects the
  // category or its first sub-category. 0; 0x80100008 without a bar;
  // 0x80100001 when the index cannot be read or lacks the category.
  virtual int32_t ShowCategory(const char* address);
  // Shows the cached page of an id and queues the page. The queue's answer
  // (0 also when no server is set); 0x80100004 for an id that is not usable
  // in a file name.
  virtual int32_t SelectCategory(const std::string& id);

  CViewBar* GetSubBar() { return subBar; }
  const std::string& GetCategoryId() const { return categoryId; }

 private:
  void ClearSubBar();
  CViewBar* subBar = nullptr;
  // The last category index, read from its cache file on the interface
  // thread; dropped whenever the worker writes a new one.
  std::unique_ptr<CRellJson> indexDoc;
  std::atomic<bool> indexStale{true};
};
