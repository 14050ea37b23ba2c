// The view of one engine item in a board row: a cached copy of the item's
// times read through the engine bridge, its span in the row from the board's
// time scale, its painting (body, icon, name, repeat separators, selection
// frame, flag and key-frame markers), hit tests for the mouse and the
// preview canvas, the selection mirrored into the engine, and the gestures
// that change its times (move, edge trims, content shift, marker drags).
// Every kind of item view derives from it; all engine access goes through
// the bridge by property id.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "view/ViewBase.h"

class CViewBoardTrack;
class CViewBoardMovie;
class CViewEngn;

// Hit rectangle of a flag marker with the identity of its flag key.
struct SFlagPos {
  int32_t left = 0, top = 0, right = 0, bottom = 0;
  int64_t identity = 0;
};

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
    kTypeSubtitle2 = 9,
    kTypeShape = 200,
  };
  // Drag zones (the board's drag modes).
  enum : int32_t { kHitMove = 3, kHitStart = 4, kHitShift = 5, kHitEnd = 6, kHitMarker = 11 };
  // The end step of every gesture.
  static constexpr int64_t kEndStep = 0x7FFFFFFF;
  static constexpr int32_t kEdge = 3;
  static constexpr int32_t kLine = 1;
  static constexpr int32_t kSnapPixels = 12;
  static constexpr int64_t kMinLength = 200;
  // Media kind of the live recording placeholder.
  static constexpr int32_t kMediaRecording = 22;
  static constexpr int32_t kNameCapacity = 256;

  CViewItemBase(CViewBoardTrack* row, CViewInst* inst);
  ~CViewItemBase() override;

  // Makes the view of the kind an item type asks for.
  static CViewItemBase* Create(CViewBoardTrack* row, CViewInst* inst, int32_t type);
  // Fill colour of a kind when the colour table has none (stored pixel form).
  static uint32_t KindColor(int32_t type);

  // ---- Model ----
  // Binds the item and reads its type, lengths, times, sound, picture and
  // media kind; a null item binds nothing and answers 0.
  virtual int32_t InitFromEngine(void* item);
  // Re-reads the times (not the start while a drag runs) and lays out.
  virtual int32_t Refresh(AVFrame* rowBitmap);
  virtual int32_t SetMoviePos(int64_t time);
  virtual int32_t GetRowHeight();
  virtual int64_t GetMediaDurationMs() const { return out - in; }
  int32_t GetMediaDuration() const { return (int32_t)(out - in); }
  virtual int64_t GetMovieDuration() const;
  virtual int64_t GetMovieEnd() const { return start + GetMovieDuration(); }
  virtual int32_t SetSelected(bool on);
  virtual bool IsSelected() const { return selected; }
  int32_t OnSelectItem(void* item) override;
  int32_t OnItemParam(void* item, int32_t id, int64_t value) override;
  int32_t SetDirty(bool all) override;
  bool NeedRedraw() override { return IsVisibleNow(); }
  virtual bool IsVisibleNow();
  virtual int32_t InvalidateCache();
  // Sets only the view's flag (the rubber band leaves the engine alone).
  void MarkSelected(bool value) {
    selected = value;
    dirty = true;
  }

  // ---- Painting ----
  // Paints the item into the row's bitmap (full: body and selection).
  virtual int32_t Paint(AVFrame* rowBitmap, bool full);
  // The row's call: full paints, otherwise only the selection frame again.
  virtual int32_t DrawOnRow(AVFrame* rowBitmap, bool full);
  virtual int32_t DrawBody(AVFrame* bitmap);
  virtual int32_t DrawTitle(AVFrame* bitmap, const qorRect* rect);
  virtual int32_t DrawSelection(AVFrame* bitmap, bool force, int32_t rowHeight);
  virtual int32_t DrawSpeechWave(AVFrame*) { return 0; }
  virtual int32_t DrawKeyFrames(AVFrame* bitmap);
  virtual int32_t DrawFlags(AVFrame* bitmap);
  virtual int32_t DrawValueKeys(AVFrame* bitmap, void* item, int32_t listId);
  virtual int32_t DrawPointKeys(AVFrame* bitmap, void* item, int32_t listId);
  virtual int32_t DrawRectKeys(AVFrame* bitmap, void* item, int32_t listId);
  virtual int32_t DrawKeyFrameTrack(AVFrame* bitmap, int64_t offset);
  virtual int32_t DrawSpeedMark(AVFrame* bitmap, int32_t height, const RECTF* rect, uint32_t color);
  virtual bool NeedsPaint(AVFrame* rowBitmap);
  virtual int32_t GetBandsHeight() { return 0; }
  virtual int32_t SaveCache();
  virtual int32_t DrawCached(bool apply);
  virtual int32_t ResetThumbnails() { return 0; }

  // ---- Hit tests ----
  virtual int32_t HitZone(int32_t x, int32_t y);
  // The board's name for the zone query: x in track-area pixels.
  int32_t HitTestItem(int32_t x, int32_t y) { return HitZone(x, y); }
  virtual int32_t HitMarker(void* item, int32_t x, int32_t y);
  virtual int64_t NearestKeyTime(int64_t time);
  virtual CViewItemBase* ChildAt(int32_t, int32_t) { return this; }
  CViewItemBase* HitChild(int32_t x, int32_t y) { return ChildAt(x, y); }
  virtual CViewItemBase* HitTestCanvas(float x, float y);
  static bool PointInTriangle(float x, float y, const float* triangle);
  static double TriangleArea(double ax, double ay, double bx, double by, double cx, double cy);

  // ---- Gestures ----
  // Body drag step by dx pixels, or its end with dx = kEndStep.
  virtual int32_t OnMove(AVFrame* dragBitmap, int32_t y, int32_t dx, int32_t dy);
  // Edge or content-shift drag step (delta in ms), or its end with kEndStep.
  virtual int32_t OnTrim(int32_t code, int64_t delta, int32_t zone);
  // The board's call: a press (code 1001) starts a gesture without writing;
  // answers 1 at the end when the engine item changed.
  int32_t OnTrim(int32_t code, int64_t delta, int32_t zone, int32_t, int32_t);
  virtual int32_t DragStartEdge(int32_t code, int64_t delta, int32_t zone);
  virtual int32_t DragMarker(int64_t delta);
  virtual int32_t MoveTo(CViewItemBase* target);
  virtual int32_t OnViewCommand(int32_t, int32_t) { return 0; }
  virtual int32_t DeleteSelectedParts() { return (int32_t)0x80100001; }
  virtual int32_t DeleteSelectedParts2() { return (int32_t)0x80100001; }
  virtual bool HasParts() { return false; }
  virtual bool PartAt(int32_t, int32_t) { return false; }
  virtual bool HasStackedChildren() { return false; }
  bool HasNestedClips() { return HasStackedChildren(); }
  virtual int32_t StartRecording() { return 0; }
  virtual int32_t StopRecording() { return 0; }
  virtual int32_t GetRecordedFile() { return 0; }
  virtual int32_t RefreshMedia() { return 0; }
  // A video view lets go of one of its attached item views (not deleted).
  virtual int32_t RemoveAttached(CViewItemBase*) { return (int32_t)0x80100001; }
  // A video view takes an attached item view (owned from then on).
  virtual int32_t AddAttached(CViewItemBase*) { return (int32_t)0x80100001; }
  // A video view orders its attached views by start after re-reading them.
  virtual int32_t LayoutAttached() { return 0; }
  // The attached item views a video view carries; null for other kinds.
  virtual const std::vector<CViewItemBase*>* AttachedViews() const { return nullptr; }

  // ---- Accessors ----
  int64_t GetPosition() const { return start; }
  int64_t GetMediaIn() const { return in; }
  int64_t GetMediaOut() const { return out; }
  int64_t GetMediaLength() const { return mediaLength; }
  int64_t GetMoveOrigin() const { return moveOrigin; }
  // Ends a body drag without writing anything: the view reads its start
  // from the engine again.
  void ResetMoveMemo() {
    memoStart = -1;
    dirty = true;
  }
  int32_t GetType() const { return type; }
  void* GetItem() const { return item; }
  // The item's name, at most kNameCapacity - 1 bytes.
  const char* GetItemName();
  CViewBoardTrack* GetTrack() const { return row; }
  virtual void SetTrack(CViewBoardTrack* value);
  CViewItemBase* GetParentVideo() const { return parentVideo; }
  void SetParentVideo(CViewItemBase* v) { parentVideo = v; }
  int32_t GetRepeatCount() const { return repeatCount; }
  double GetRepeatFactor() const { return repeatFactor; }
  uint32_t GetBodyColor() const { return bodyColor; }
  const std::vector<SFlagPos>& FlagMarkers() const { return flagMarkers; }
  int64_t GetDraggedMarkerTime() const { return markerTime; }
  // Body place inside the row, in row pixels (from the last layout).
  int32_t GetBodyX() const { return bodyX; }
  int32_t GetBodyWidth() const { return bodyWidth; }
  // Lays the body out from the cached times and the board's scale.
  void UpdateBody(int32_t bitmapWidth = -1);
  // Segments painted by the last full paint (x and width in the row).
  struct Segment {
    int32_t x, width, index;
  };
  const std::vector<Segment>& PaintedSegments() const { return segments; }

  bool moving = false;
  int32_t mediaKind = 0;
  uint32_t frameColor = 0xFFFFFFFF;
  int32_t attachedYOffset = 0;
  // A view that follows this one (a mask or shape overlay), told on SetDirty.
  CViewBase* attachedShapeView = nullptr;

 protected:
  CViewEngn* Bridge();
  CViewBoardMovie* Area();
  // Reads a 64-bit property; keeps `value` when the read fails.
  void Read64(int32_t id, int64_t* value);
  void Read32(int32_t id, int32_t* value);
  // Loads a picture of the interface archive once; null when missing.
  AVFrame* LoadPicture(AVFrame** slot, bool* tried, const char* path);
  int64_t SnapNearest(int64_t time, int64_t extra, bool withPlayHead);
  bool WithinSnap(int64_t a, int64_t b) const;
  double Scale() const;
  // Whether the left edge moves the media's in point (sound, clips, shapes).
  bool MovesInPoint() const { return type == kTypeAudio || type == kTypeVideo || type == kTypeShape; }
  int64_t KeyShift() const;
  // Offset of a key in the view (ms from the body's left), or -1.
  void InitKeyLists();
  int32_t KeyMarkerWidth();
  // The segment index of a repeat the body is painted for.
  int32_t paintSegment = 0;

  CViewBoardTrack* row = nullptr;
  CViewItemBase* parentVideo = nullptr;
  void* item = nullptr;
  int32_t type = 0;
  int32_t bodyX = 0, bodyWidth = 0, bodyTop = 0;
  AVFrame* own = nullptr;  // sub-frame holder, never owns pixels
  AVFrame* cache = nullptr;
  int32_t cacheX = 0, cacheWidth = 0;
  int64_t cacheIn = -1;
  AVFrame* iconPicture = nullptr;
  bool iconTried = false;
  AVFrame* markerPicture = nullptr;
  bool markerTried = false;
  char iconPath[256] = {0};
  char nameText[kNameCapacity] = {0};
  int32_t rowHeight = 32;
  uint32_t bodyColor = 0xFFAAAAAA;
  int32_t textSize = 12, titleOffset = 4, radius = 4;
  // Drag memo: in point, out point (or timeline length of a repeated
  // item) and start at drag start; -1 when no drag runs.
  int64_t memoIn = -1, memoOut = -1, memoStart = -1;
  int64_t minLength = kMinLength;
  int64_t memoPlay = -1;
  // Start before the last body move began (what the drop compares with).
  int64_t moveOrigin = -1;
  // Values when a trim began (to tell at the end whether it changed).
  int64_t trimFromIn = -1, trimFromOut = -1, trimFromStart = -1;
  double trimFromFactor = 1.0;
  bool trimStarted = false;
  std::vector<int32_t> keyLists;
  int32_t markerList = 0;
  int64_t markerTime = 0, markerIdentity = 0, markerGrabbed = 0;
  int64_t mediaLength = 0, in = 0, out = 0, start = 0;
  bool hasSound = false;
  int32_t isPicture = 0;
  int32_t repeatCount = 0;
  double repeatFactor = 1.0;
  void* flagList = nullptr;
  bool flagsRead = false;
  std::vector<SFlagPos> flagMarkers;
  std::vector<Segment> segments;
};

// Moves every selected item of every row by the delta (ms).
int32_t BoardShiftSelected(CViewBoardMovie* area, int64_t delta);
