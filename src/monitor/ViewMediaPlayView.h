// The popup that previews one material of the media library, opened under
// the tile that was clicked. Video and audio files play through the player
// it derives from, with a thumbnail strip and a trim range kept in the tile
// (mediaBeg, mediaEnd); every other material is rendered by the engine on
// its preview track and read back from the monitor canvas. Its buttons add
// the material with that range to the timeline, close the preview, save
// the range to a new file and toggle a page of media information.
//
// The panel draws only on its own timer (event 0x5000001A, every 10 ms),
// which the main view hands it while it is the open preview.
#pragma once
#include <cstdint>

#include "monitor/MediaPlayItem.h"

class CViewMedia;
class CViewEditTxtTime;
class CFFMpegResizeCC;

class CViewMediaPlayView : public CViewMediaPlayItem {
 public:
  static constexpr int32_t kEvTimer = 0x5000001A;
  static constexpr const char* kLayout = "res/json/qorView_MediaPlay.json";
  static constexpr int32_t kActivityMs = 1500;

  explicit CViewMediaPlayView(CViewInst* inst);
  ~CViewMediaPlayView() override;

  virtual int32_t DrawPlayFrame(int64_t time);
  // 0x80000002 when the canvas did not serve the read-back.
  virtual int32_t DrawEngineFrame(int64_t position);
  virtual int32_t DrawTrimBar(int64_t time);
  virtual int32_t ShowMediaInfo();
  virtual int32_t BuildStripBitmap();

  bool HitTest(int32_t x, int32_t y) override;
  int32_t GetScreenTop(CViewBaseProp* child) override;
  int32_t GetScreenLeft(CViewBaseProp* child) override;
  // Reads the layout, creates the panel inside the media-library pane and
  // decodes the play and pause marks. 0x80100001 when the layout cannot be
  // read or parsed or lacks its node.
  int32_t LoadJsonFile(const char* path, int32_t flags) override;
  int32_t Draw(bool) override { return 0; }
  int32_t DrawTo(AVFrame*, const qorRect*) override { return 0; }
  int32_t OnChildEvent(CViewBase* sender, int32_t code) override;
  int32_t Relayout() override;
  int32_t OnChildNotify(CViewBase* sender, int32_t kind, int32_t value, int32_t extra) override;
  int32_t OnLButtonDown(int32_t x, int32_t y, int32_t flags, int32_t extra) override;
  int32_t OnLButtonUp(int32_t x, int32_t y, int32_t flags, int32_t extra) override;
  int32_t OnMouseMove(int32_t x, int32_t y, int32_t flags, int32_t extra) override;
  int32_t OnRButtonDown(int32_t x, int32_t y, int32_t flags, int32_t extra) override;
  int32_t CreateChild(CJsonNode* node) override;
  // Code 1 unrolls the panel, 2 rebuilds the strip, 3 shows the picture of
  // the clock; 1 and 3 post the next tick.
  int32_t OnTimer(int32_t code, int64_t param) override;
  // (tile, info mode). 0x80100004 for a null tile.
  int32_t Open(CViewMediaItem* tile, bool info) override;
  int32_t Close() override;

  // Runs the close that a button asked for (posted, so that the panel is
  // not deleted inside its own input handling).
  int32_t OnDelayedEvent(int32_t value, int64_t argument, void* pointer) override;
  // The media-library pane that made the panel and closes it.
  void SetOwner(CViewMedia* media) { owner = media; }
  // Places the panel in screen coordinates (tests and the owner).
  void SetScreenRect(const qorRect& r) { screenRect = r; }
  const qorRect& GetScreenRect() const { return screenRect; }
  const qorRect& PictureRect() const { return pictureRect; }
  const qorRect& BarRect() const { return barRect; }
  const qorRect& ContentRect() const { return contentRect; }
  const qorRect& BeginMarker() const { return begMarker; }
  const qorRect& EndMarker() const { return endMarker; }
  const qorRect& BeginLabel() const { return begLabel; }
  const qorRect& EndLabel() const { return endLabel; }
  bool IsInfoMode() const { return infoMode; }
  int32_t GetDragMode() const { return dragMode; }
  int32_t GetOpenStep() const { return openStep; }
  uint32_t GetFillColor() const { return fillColor; }
  bool IsStripComplete() const { return stripComplete; }
  CViewEditTxtTime* BeginField() const { return begField; }
  CViewEditTxtTime* EndField() const { return endField; }

 protected:
  void PostTick(int32_t code, int32_t delay);
  void RequestClose();
  bool InRect(int32_t x, int32_t y, const qorRect& r) const {
    return x >= r.left && x < r.right && y >= r.top && y < r.bottom;
  }
  // Places the two markers from the tile's range.
  void PlaceMarkers();
  int32_t PresentPanel(int32_t height);
  void SeekToBar(int32_t x);
  int32_t QuickCut();
  int32_t Import();
  void ToggleInfo();
  void DrawMark(AVFrame* mark);
  void FreeFrameView(AVFrame** frame);

  CViewMedia* owner = nullptr;
  CFFMpegResizeCC* pictureScaler = nullptr;
  AVFrame* infoFrame = nullptr;
  AVFrame* stripBitmap = nullptr;
  AVFrame* pictureFrame = nullptr;
  AVFrame* rotateBuffer = nullptr;
  AVFrame* enginePicture = nullptr;
  AVFrame* playMark = nullptr;
  AVFrame* pauseMark = nullptr;
  int32_t margin = 8;
  qorRect screenRect = {0, 0, 0, 0};
  qorRect contentRect = {0, 0, 0, 0}, pictureRect = {0, 0, 0, 0}, barRect = {0, 0, 0, 0};
  qorRect begMarker = {0, 0, 0, 0}, endMarker = {0, 0, 0, 0}, begLabel = {0, 0, 0, 0}, endLabel = {0, 0, 0, 0};
  int32_t openStep = 0;
  bool stripComplete = false;
  int32_t lastActivity = 0;
  int32_t dragMode = 0;
  bool infoMode = false;
  bool wasPlaying = false;
  uint32_t fillColor = 0xFF1B1B1C;
  CViewEditTxtTime* begField = nullptr;
  CViewEditTxtTime* endField = nullptr;
  int32_t serial = 0;
};
