// The timeline board: the pane at the bottom of the main window. It builds
// its children from its layout (tool bar, ruler, track headers, track area,
// right column, scroll bar), keeps the time axis (visible range and zoom in
// the view state), converts between pointer x and movie time, draws the
// hover line and the rubber band, places the play-head marker and routes
// pointer input to its children: play-head drags on the ruler, selection,
// trims and moves on the track area, rubber bands, wheel scrolling and zoom.
#pragma once
#include <cstdint>

#include "view/ViewBorderBase.h"
#include "view/ViewLinks.h"

class CViewBoardBar;
class CViewBoardMovie;
class CViewBoardRight;
class CViewItemBase;
class CViewEngn;

class CViewBoard : public CViewBorderBase, public CViewBoardPane, public CViewBoardLink {
 public:
  static constexpr int32_t kHeaderWidth = 64;
  static constexpr int32_t kRightReserve = 24;
  static constexpr uint32_t kMarkerColor = 0xffaaaaaa;
  static constexpr uint32_t kBandColor = 0xff888888;
  static constexpr uint32_t kHoverColor = 0xff3a49b8;
  static constexpr int32_t kEndStep = 0x7fffffff;
  // Mouse modes (the view state's board gesture).
  enum : int32_t {
    kModeNone = 0,
    kModePlayHead = 2,
    kModeMove = 3,
    kModeTrimStart = 4,
    kModeShift = 5,
    kModeTrimEnd = 6,
    kModeScroll = 7,
    kModeBand = 10,
    kModeKeyFrame = 11,
    kModeTile = 15,
  };

  explicit CViewBoard(CViewInst* inst);
  ~CViewBoard() override;

  int32_t SetDirty(bool all) override;
  bool NeedRedraw() override;
  int32_t Create(CViewBase* parent, CJsonNode* node) override;
  int32_t CreateChild(CJsonNode* node) override;
  int32_t Draw(bool present) override;
  // Fills the board's background, leaving out the track area's place when
  // that area paints it opaque.
  void DrawBackgroundAroundTracks();
  int32_t RequestRedraw(CViewBase* view) override;
  int32_t Relayout() override;
  int32_t UpdateLayout() override;
  int32_t OnLButtonDown(int32_t x, int32_t y, int32_t flags, int32_t extra) override;
  int32_t OnLButtonUp(int32_t x, int32_t y, int32_t flags, int32_t extra) override;
  int32_t OnMouseMove(int32_t x, int32_t y, int32_t flags, int32_t extra) override;
  int32_t OnMouseWheel(int32_t x, int32_t y, int32_t flags, int32_t extra) override;
  int32_t OnRButtonUp(int32_t x, int32_t y, int32_t flags, int32_t extra) override;
  int32_t OnItemParam(void* item, int32_t paramId, int64_t value) override;

  // Sets the zoom, keeping the play head's x; clamps into the zoom limits.
  virtual int32_t SetZoom(double msPerPixel);
  // Ends a rubber band released outside the board (the root view's call).
  virtual int32_t SelectRect(int32_t x, int32_t y);
  // Hands the band between anchor and corner to the track area.
  int32_t SelectBand();
  virtual int32_t GetTrackAreaWidth();
  // 0: narrow right column; 1: wide, with the item time panel. The track
  // area and the scroll bar end where the column begins.
  virtual int32_t SetItemPanelMode(int32_t mode);
  virtual int32_t EndGesture(int32_t x, int32_t y);

  // Movie time at a board x (the axis rule), and the x of a time.
  int64_t TimeAtX(int32_t x);
  int32_t XOfTime(int64_t time);
  // Tells the track area which bridge to use (tests); otherwise it is the
  // view state's engine bridge.
  void SetBridge(CViewEngn* bridge);
  CViewBoardMovie* GetMovie() const { return movie; }
  CViewBase* GetRuler() const { return ruler; }
  CViewBoardBar* GetBar() const { return bar; }
  CViewBoardRight* GetRight() const { return right; }
  CViewBase* GetLeft() const { return left; }
  CViewBase* GetScrollBar() const { return pos; }
  int32_t GetPlayX() const { return playX; }
  void SetPlayX(int32_t x) { playX = x; }
  bool IsScrubbing() const { return scrubbing; }
  double GetSmallestScale() const { return smallestScale; }
  const qorRect& BandRect() const { return band; }

  // ---- CViewBoardPane ----
  int32_t PaneSetZoom(double msPerPixel) override { return SetZoom(msPerPixel); }
  int32_t PaneSelectAll() override;
  int32_t PaneSplitAtCursor() override;
  int32_t PaneCopy() override;
  int32_t PanePaste() override;
  int32_t PaneCut() override;
  int32_t PaneDelete() override;
  int32_t PaneClearTracks() override;
  int32_t PaneSyncWithEngine() override;
  bool PaneAccepts(int32_t x, int32_t y) override;
  void* PaneTrackAt(int32_t x, int32_t y) override;
  void* PaneItemAt(void* track, int32_t x, int32_t y, int32_t* type, void** engineItem) override;
  int32_t PaneDrawDrag(AVFrame* picture, int32_t x, int32_t y) override;
  int32_t PaneDraw() override;
  int32_t PaneAddMediaAt(const char* path, int32_t type, int32_t x, int32_t y, void** created) override;
  int32_t PaneSelectRect(int32_t x, int32_t y) override { return SelectRect(x, y); }
  int32_t PaneEndAdjust() override;
  int32_t PaneCountItems() override;
  int32_t PaneRowY(CViewBase* itemView, int32_t y) override;
  int32_t PaneAddFlagAtCursor() override;
  int32_t PaneCountSelectedFlags() override;
  int32_t PaneDeleteSelectedFlags() override;
  int32_t PaneNudgeItemEdge(bool earlier) override;
  int32_t PaneToolStates() override;

  // ---- CViewBoardLink ----
  void* TrackOf(CViewItemBase* view) override;
  int32_t TrackOrder(void* track) override;
  int64_t ItemPosition(CViewItemBase* view) override;
  void* EngineItemOf(CViewItemBase* view) override;
  CViewItemBase* FindItemView(void* item) override;
  CViewItemBase* ItemViewAt(int32_t index) override;
  bool IsViewSelected(CViewItemBase* view) override;
  void MarkViewSelected(CViewItemBase* view, bool value) override;

 protected:
  bool OnRuler(int32_t x, int32_t y);
  bool OnTracks(int32_t x, int32_t y);
  int64_t SnapRuler(int64_t t);
  void UpdatePlayX();

  CViewBoardBar* bar = nullptr;
  CViewBase* ruler = nullptr;
  CViewBase* left = nullptr;
  CViewBoardMovie* movie = nullptr;
  CViewBoardRight* right = nullptr;
  CViewBase* pos = nullptr;
  bool scrubbing = false;
  bool scrollRequested = false;
  bool dragWhilePlaying = false;
  int32_t playX = -1;
  CViewItemBase* pressedView = nullptr;
  int64_t savedPlayPos = 0;
  int32_t anchorX = 0, anchorY = 0, cornerX = 0, cornerY = 0;
  int32_t downX = 0, downY = 0, downTick = 0;
  qorRect band = {0, 0, 0, 0};
  double smallestScale = 1.0;
  int64_t lastMoveDx = 0;
};
