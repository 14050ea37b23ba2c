// The board view of a video clip (or a still picture opened as video). It
// owns the views of the items attached to the clip and draws them in bands
// above its 72-pixel body (effect 32, filter 32, subtitle 40, image 32,
// audio 48, in that order from the top), the thumbnail strip with its
// waveform band, and on request the speed editor strip between the bands
// and the body. The clip's edges change its constant speed while the speed
// strip is shown.
#pragma once
#include <cstdint>
#include <vector>

#include "board/ViewItemKinds.h"

class CViewItemThumb;
class CViewItemVideoSpd;
class CViewItemShape;

class CViewItemVideo : public CViewItemEvent {
 public:
  static constexpr int32_t kBodyHeight = 72;
  static constexpr int32_t kCmdShowItems = 0x10003535;
  static constexpr int32_t kCmdSpeedStrip = 0x10003536;
  static constexpr int32_t kHitSpeedStrip = 8;
  // Buttons of the clip's small bar ("qorView_VideoBar.json").
  static constexpr int32_t kBarSound = 0x10005065;
  static constexpr int32_t kBarShowItems = 0x10005064;
  static constexpr int32_t kBarSpeedStrip = 0x10005062;
  static constexpr const char* kBarLayout = "res/json/qorView_VideoBar.json";
  // Speeds a drag may give.
  static constexpr double kMinSpeed = 0.01;
  static constexpr double kMaxSpeed = 100.0;

  CViewItemVideo(CViewBoardTrack* row, CViewInst* inst);
  ~CViewItemVideo() override;

  // ---- Model ----
  int32_t InitFromEngine(void* item) override;
  // The base binding only (the attached views stay).
  virtual int32_t Reinit(void* item);
  int32_t GetRowHeight() override;
  int32_t GetBandsHeight() override;
  // Band height of an attached type (0: no band).
  static int32_t BandHeight(int32_t type);
  virtual int32_t AddChild(CViewItemBase* view);
  virtual int32_t RemoveChild(CViewItemBase* view);
  // The board's attached-item calls are the clip's own child list.
  int32_t AddAttached(CViewItemBase* view) override { return AddChild(view); }
  int32_t RemoveAttached(CViewItemBase* view) override { return RemoveChild(view); }
  int32_t LayoutAttached() override { return LayoutChildren(); }
  // The views riding on the clip (attached items, the shape strip) move
  // to its new row with it: they must never point at a row it left.
  void SetTrack(CViewBoardTrack* value) override;
  const std::vector<CViewItemBase*>* AttachedViews() const override { return &children; }
  virtual int32_t LayoutChildren();
  const std::vector<CViewItemBase*>& Children() const { return children; }
  bool ChildrenHidden() const { return childrenHidden; }
  CViewItemVideoSpd* GetSpeedStrip() const { return speedStrip; }
  bool SpeedStripShown() const;
  CViewItemThumb* GetThumbs() const { return thumbs; }
  // The last body was drawn without all its pictures (the pool had not
  // made them yet).
  bool BodyIncomplete() const { return bodyIncomplete; }
  // The strip of the clip's one selected vector shape, made when the view
  // first reads its engine item.
  CViewItemShape* GetShapeView() const { return shapeView; }

  // ---- Broadcasts ----
  int32_t SetDirty(bool all) override;
  bool NeedRedraw() override;
  int32_t OnItemParam(void* item, int32_t id, int64_t value) override;
  int32_t OnItemUpdate(void* item) override;
  int32_t OnAppEvent(int32_t code, int32_t value) override;
  int32_t OnSelectItem(void* item) override;
  int32_t OnMouseEvent(int32_t code, int32_t x, int32_t y, int32_t flags, int32_t extra) override;
  int32_t SetSelected(bool on) override;

  // ---- Painting ----
  int32_t DrawBody(AVFrame* bitmap) override;
  int32_t DrawSelection(AVFrame* bitmap, bool force, int32_t rowHeight) override;
  // The frame of the whole row, then, while the clip carries attached items
  // and none of them is selected, a second frame around the 72-row body.
  virtual int32_t DrawBodySelection(AVFrame* bitmap, bool force);
  // The row's selection pass draws both frames.
  int32_t DrawOnRow(AVFrame* rowBitmap, bool full) override;
  int32_t DrawCached(bool apply) override;
  int32_t SaveCache() override;
  int32_t ResetThumbnails() override;
  virtual int32_t DrawChildBands(AVFrame* bitmap);
  virtual int32_t DrawChildBand(AVFrame* bitmap, int32_t y, int32_t height, int32_t type);
  virtual int32_t DrawInfo(AVFrame* bitmap);
  // "name | w X h | hh:mm:ss-mmm | hh:mm:ss" (start, then media length).
  static void FormatInfo(char* out, size_t size, const char* name, int32_t width, int32_t height, int64_t start,
                         int64_t length);

  // ---- Hit tests and gestures ----
  int32_t HitZone(int32_t x, int32_t y) override;
  CViewItemBase* ChildAt(int32_t x, int32_t y) override;
  bool HasStackedChildren() override;
  // The picture of an attached item shown over the clip at a canvas point
  // (bands in their drawn order), else the clip itself.
  CViewItemBase* HitTestCanvas(float x, float y) override;
  const int32_t* BandOrder() const { return bandOrder; }
  int64_t NearestKeyTime(int64_t time) override;
  using CViewItemBase::OnTrim;
  int32_t OnTrim(int32_t code, int64_t delta, int32_t zone) override;
  // The body move; while the canvas edits shapes and one shape of the clip
  // is selected, the move goes to that shape's strip.
  int32_t OnMove(AVFrame* dragBitmap, int32_t y, int32_t dx, int32_t dy) override;
  // Edge drag that changes the constant speed (delta in ms; kEndStep ends).
  virtual int32_t OnSpeedDrag(int32_t code, int64_t delta, int32_t zone);
  int32_t OnViewCommand(int32_t id, int32_t extra) override;
  int32_t DeleteSelectedParts() override;
  int32_t OnChildNotify(CViewBase* sender, int32_t kind, int32_t value, int32_t extra) override;
  // Releases of the bar's buttons: the speed strip (not for still
  // pictures), the attached items shown or hidden for this view only (the
  // engine's value stays), the sound button; each followed by the relayout.
  int32_t OnChildEvent(CViewBase* sender, int32_t code) override;
  // The bar made from its layout with this view as its parent (made once);
  // null when the layout cannot be read.
  CViewBase* CreateVideoBar();
  CViewBase* GetVideoBar() const { return videoBar; }

  // Speed an edge drag gives: media span over timeline span, or -1 when
  // the timeline span is not positive (the drag step is refused).
  static double DragSpeed(int64_t mediaSpan, int64_t timelineSpan);

  // ---- For the strip and the speed editor ----
  CViewEngn* EngineBridge() { return Bridge(); }
  int32_t CurrentSegment() const { return paintSegment; }
  bool IsPictureItem() const { return isPicture > 0; }
  bool HasSoundTrack() const { return hasSound; }
  void SetHasSound(bool on) { hasSound = on; }
  // Row y of the speed strip's top (bands above it).
  int32_t SpeedStripTop() { return GetBandsHeight(); }

 protected:
  AVFrame* band = nullptr;
  // Sub-frame of the body for its selection frame.
  AVFrame* bodyFrame = nullptr;
  int32_t bandOrder[5] = {0, 0, 0, 0, 0};
  CViewItemThumb* thumbs = nullptr;
  std::vector<CViewItemBase*> children;
  CViewItemVideoSpd* speedStrip = nullptr;
  CViewItemShape* shapeView = nullptr;
  CViewBase* videoBar = nullptr;
  // Row height, row and board layout after a change of the bands or the
  // speed strip.
  void RelayoutRows();
  // The canvas edits shapes (the picture panel's marking page is open) and
  // the clip has its shape strip.
  bool MarkingActive() const;
  // ...and exactly one shape of the clip is selected: gestures go to it.
  bool ShapeGestures() const;
  bool childrenHidden = true;
  int64_t dragIn = 0, dragOut = 0;
  bool speedPressed = false;
  // The last body lacked its pictures (the pool had none yet).
  bool bodyIncomplete = false;

  void DestroyChildren();
  void AfterChildrenChange();
  CViewItemBase* MakeChild(int32_t type, void* child);
};
