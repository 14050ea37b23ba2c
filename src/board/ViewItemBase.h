// The view of one engine item on a board row: its place on the time axis,
// selection, hit test, edge trims and a plain body drawing (a rounded block
// in the colour of its item kind with the item's name). The kinds' own
// drawings (thumbnails, waveforms, attached lanes) build on this class.
#pragma once
#include <cstdint>
#include <string>

#include "view/ViewBase.h"

class CViewBoardTrack;
class CViewEngn;

class CViewItemBase : public CViewBase {
 public:
  enum : int32_t {
    kTypeVideo = 1,
    kTypeAudio = 2,
    kTypeImage = 3,
    kTypeSubtitle = 4,
    kTypeFilter = 5,
    kTypeEffect = 6,
    kTypeTransition = 7,
    kTypeColor = 8,
  };
  // Hit-test codes (the board's mouse modes).
  enum : int32_t { kHitMove = 3, kHitStart = 4, kHitShift = 5, kHitEnd = 6 };
  // Pixels around an edge that grab it.
  static constexpr int32_t kEdgeGrab = 6;

  CViewItemBase(CViewBoardTrack* row, CViewInst* inst);
  ~CViewItemBase() override;

  // Binds the view and reads type, name, media in and out points and the
  // timeline place. 0x80100004 for no item, 0x80100008 without a bridge.
  virtual int32_t InitFromEngine(void* item);
  // Draws the body into the row's bitmap; full = false only redraws the
  // selection mark.
  virtual int32_t DrawOnRow(AVFrame* rowBitmap, bool full);
  // x in track-area pixels, y inside the row: 4 start edge, 6 end edge,
  // 5 body of a video with Ctrl held, else 3.
  virtual int32_t HitTestItem(int32_t x, int32_t y);
  virtual CViewItemBase* HitChild(int32_t x, int32_t y);
  // Refused (0x80100008) when selecting on a locked row.
  virtual int32_t SetSelected(bool value);
  // Sets only the view's flag (the rubber band leaves the engine alone).
  void MarkSelected(bool value) {
    selected = value;
    dirty = true;
  }
  // One step of an edge trim (mode 4 or 6); 1001 starts, 1003 moves by
  // `value` ms, 1002 with 0x7fffffff writes the result to the engine.
  // Answers 1 when the engine item changed, else 0.
  virtual int32_t OnTrim(int32_t code, int64_t value, int32_t mode, int32_t x, int32_t y);
  // One step of a move drag by (dx, dy) pixels; dx = 0x7fffffff ends it.
  virtual int32_t OnMove(CViewItemBase* target, int32_t yOffset, int32_t dx, int32_t dy);
  virtual int32_t GetRowHeight();
  virtual int32_t DeleteSelectedParts() { return 1; }
  virtual bool HasNestedClips() { return false; }
  virtual int64_t NearestKeyTime(int64_t) { return INT64_MAX; }
  virtual int32_t RefreshMedia() { return 0; }

  int64_t GetMediaDuration() const { return mediaOut - mediaIn; }
  int64_t GetMovieDuration() const { return end - position; }
  int64_t GetMovieEnd() const { return end; }
  int64_t GetPosition() const { return position; }
  int64_t GetMediaIn() const { return mediaIn; }
  int64_t GetMediaOut() const { return mediaOut; }
  int32_t GetType() const { return type; }
  void* GetItem() const { return item; }
  const std::string& GetItemName() const { return name; }
  CViewBoardTrack* GetTrack() const { return row; }
  void SetTrack(CViewBoardTrack* value) { row = value; }
  // Body place inside the row, in row pixels (computed at the last draw or
  // hit test from the board's scale).
  int32_t GetBodyX() const { return bodyX; }
  int32_t GetBodyWidth() const { return bodyWidth; }
  // Recomputes the body's place from the view state's scale.
  void UpdateBody();
  // Fill colour of the kind (stored pixel form).
  static uint32_t KindColor(int32_t type);

  bool moving = false;
  int32_t mediaKind = 0;

 protected:
  CViewEngn* Bridge();

  CViewBoardTrack* row = nullptr;
  void* item = nullptr;
  int32_t type = 0;
  std::string name;
  int64_t mediaIn = 0, mediaOut = 0;
  int64_t position = 0, end = 0;
  int32_t bodyX = 0, bodyWidth = 0;
  // Trim in progress: the drag offset in ms and the place it started from.
  int64_t trimDelta = 0;
  int32_t trimMode = 0;
  // Move in progress: the pixel offset shown.
  int32_t moveDx = 0;
};
