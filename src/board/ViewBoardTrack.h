// One row of the board's track area: the item views of one engine track in
// timeline order, the row's height and background, its drawing into the
// track area's bitmap, pointer routing to its items and the edits that act
// on one row (split at the play head, delete the selection, close gaps).
#pragma once
#include <cstdint>
#include <vector>

#include "view/ViewJson.h"

class CViewBoardMovie;
class CViewItemBase;
class CViewEngn;

class CViewBoardTrack : public CViewJson {
 public:
  static constexpr uint32_t kColorActive = 0xFF242425;
  static constexpr uint32_t kColorNormal = 0xFF1B1B1C;
  static constexpr uint32_t kColorLastLine = 0xFF202020;

  CViewBoardTrack(CViewBoardMovie* owner, int32_t trackId, CViewInst* inst);
  ~CViewBoardTrack() override;

  int32_t SetDirty(bool deep) override;
  // Every item view drops its cached thumbnails and waveform; the row is
  // drawn again.
  virtual int32_t ReloadMedia();
  bool NeedRedraw() override;
  int32_t Relayout() override;
  int32_t ResizeBitmap() override;
  int32_t DrawBackground() override;
  // Draws the row (when needed) and copies its lines into the parent bitmap
  // at the band [bandTop, bandBottom).
  virtual int32_t DrawRowTo(AVFrame* parentBitmap, int32_t bandTop, int32_t bandBottom);
  int32_t OnMouseEvent(int32_t code, int32_t x, int32_t y, int32_t flags, int32_t extra) override;
  int32_t OnSelectItem(void* item) override;
  int32_t OnItemParam(void* item, int32_t paramId, int64_t value) override;
  int32_t OnAppEvent(int32_t code, int32_t value) override;

  // Makes the view of an engine item; 0x80100008 when the row shows it
  // already (that view is selected), 0x8010000B for a kind without a view.
  virtual int32_t AddItemView(void* item);
  virtual int32_t AppendItemView(CViewItemBase* view);
  // Unlinks without destroying; 0x80100001 when not in the row.
  virtual int32_t RemoveItemView(CViewItemBase* view);
  virtual int32_t TrimSelected(int32_t code, int64_t value, int32_t mode, int32_t x, int32_t y);
  virtual int32_t MoveSelected(int32_t dx, int32_t dy);
  virtual int32_t DeselectAll();
  // Deletes the selected items (and transitions that lose a neighbour);
  // answers how many engine items were deleted.
  virtual int32_t DeleteSelected();
  // Splits the first item under the play head (strictly inside it); answers
  // 1 when the engine split one, else 0.
  virtual int32_t SplitAt(int32_t freezeMs, bool selectedOnly);
  virtual int32_t CloseGapsFrom(int64_t time);
  // Adds a transition from the material folder `path` between every two
  // neighbouring views of the row that are both selected videos, at the
  // second one's start + 10 ms (the engine joins the pair there). 0 when at
  // least one was added, else 0x80100001.
  virtual int32_t AddTransitions(const char* path);
  virtual bool IsRangeFree(int64_t from, int64_t to);
  virtual int32_t CountSelected();
  virtual int32_t SortItems(bool reread);
  virtual int32_t GetRowHeight() { return rowHeight; }
  static int32_t RowHeightForType(int32_t type);
  virtual int32_t SetEngineTrack(void* track);
  virtual CViewBoardTrack* SetActive(bool value);
  virtual int32_t Clear();

  CViewItemBase* FindByEngineItem(void* item);
  CViewItemBase* FirstSelected();
  CViewItemBase* ItemAtTime(int64_t time);
  // x in board pixels (the axis starts at 64 + margin), y inside the row.
  CViewItemBase* ItemAt(int32_t x, int32_t y);
  CViewItemBase* ItemAtX(int32_t x, int32_t y, int32_t type);
  int64_t PrevItemEnd(CViewItemBase* view);
  int64_t NearestSnapTime(int64_t time);
  CViewItemBase* AdjacentTransition(CViewItemBase* view);

  const std::vector<CViewItemBase*>& Items() const { return items; }
  int32_t GetTrackId() const { return trackId; }
  void SetTrackId(int32_t id) { trackId = id; }
  void* GetEngineTrack() const { return engineTrack; }
  bool IsActive() const { return active; }
  bool IsLocked() const { return locked != 0; }
  bool IsHidden() const { return hidden != 0; }
  bool IsMuted() const { return muted != 0; }
  bool IsLinked() const { return linked != 0; }
  CViewBoardMovie* GetOwner() const { return owner; }
  CViewEngn* Bridge();

 protected:
  // Deletes a view's engine item and the view itself.
  void DestroyView(CViewItemBase* view, bool deleteEngineItem);

  CViewBoardMovie* owner = nullptr;
  int32_t trackId = 0;
  void* engineTrack = nullptr;
  int32_t muted = 0, hidden = 0, linked = 0, locked = 0;
  int32_t rowHeight = 32;
  bool active = false;
  std::vector<CViewItemBase*> items;
  // The scale and visible stretch the row's picture was drawn at: the row
  // keeps its picture while they hold and nothing in it changed.
  double drawnZoom = 0;
  int64_t drawnStart = -1, drawnEnd = -1;
};
