// The materials tab of the movie panel: every item of the project as a
// table, one header row per track that holds items and one row per item
// (items attached to a video item follow it, indented). The page draws the
// whole table itself into the movie panel's bitmap, scrolls it with the
// wheel or its own scroll bar and rebuilds it from the engine on reloads.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/QorRecords.h"
#include "prop/ViewProp.h"

struct AVFrame;

// One row of the table: a track row (no item) or an item row.
struct CItemInfo {
  enum { kHitTime = 0, kHitDuration, kHitIcon, kHitName, kHitDelete, kHitCount };
  void* track = nullptr;
  int32_t trackIndex = 0;
  uint8_t folded = 0;
  void* item = nullptr;
  int32_t type = 0;
  int32_t attached = 0;
  int64_t start = 0, end = 0;
  std::string name;
  qorRect hit[kHitCount] = {};
};

class CViewPropMovieItems : public CViewPropTabViewBase {
 public:
  static constexpr int32_t kRowHeight = 28;
  static constexpr int32_t kTableTop = 68;
  static constexpr int32_t kFirstRowY = 72;
  static constexpr int32_t kEventDeleteSelected = 0x14000000;

  explicit CViewPropMovieItems(CViewInst* inst);
  ~CViewPropMovieItems() override;

  int32_t Create(CViewBase* parent, CJsonNode* node) override;
  int32_t DrawTo(AVFrame* target, const qorRect* clip) override;
  int32_t OnReload() override;
  int32_t OnChildNotify(CViewBase* sender, int32_t kind, int32_t value, int32_t extra) override;
  int32_t OnMouseWheel(int32_t x, int32_t y, int32_t flags, int32_t extra) override;
  int32_t DispatchMouse(int32_t code, int32_t x, int32_t y, int32_t flags, int32_t extra) override;
  int32_t CreateChild(CJsonNode* node) override;
  virtual int32_t DrawList(AVFrame* target);
  virtual int32_t Measure();
  virtual int32_t AddItemRow(void* item, int32_t attached);
  virtual int32_t ClearList();

  // Rebuilds the rows from the engine now.
  int32_t Rebuild();

  const std::vector<std::unique_ptr<CItemInfo>>& Rows() const { return rows; }
  CItemInfo* Selected() const { return selected; }
  int32_t GetScroll() const { return scroll; }
  int32_t GetContentHeight() const { return content; }
  bool NeedsRebuild() const { return rebuild; }
  const qorRect& ScrollTrack() const { return track; }
  const qorRect& ScrollThumb() const { return thumb; }

  // The time texts of a row ("%02d:%02d:%02d-%02d" start, "%02d:%02d-%02d"
  // length) for a frame duration in microseconds.
  static std::string FormatStart(int64_t start, int32_t frameUs);
  static std::string FormatLength(int64_t length, int32_t frameUs);

 private:
  void LoadPictures();
  void DrawIcon(AVFrame* target, AVFrame* picture, const qorRect& at);
  void DrawString(AVFrame* target, const char* text, const qorRect& at, uint32_t color, int32_t size, int32_t align);
  // The table point of a window point.
  void TablePoint(int32_t x, int32_t y, int32_t* tx, int32_t* ty);
  int32_t DeleteRow(CItemInfo* row);
  void Changed();

  std::vector<std::unique_ptr<CItemInfo>> rows;
  bool rebuild = false;
  CItemInfo* selected = nullptr;
  int32_t scroll = 0;
  int32_t content = 0;
  qorRect track = {0, 0, 0, 0};
  qorRect thumb = {0, 0, 0, 0};
  bool dragging = false;
  int32_t dragY = 0;
  int32_t dragScroll = 0;
  // Type icons by item type (1..8), the delete icon and the fold icons.
  AVFrame* typeIcons[9] = {};
  AVFrame* deleteIcon = nullptr;
  AVFrame* showIcon = nullptr;
  AVFrame* hideIcon = nullptr;
};
