// The board's track area: the stack of track rows between the headers and
// the right column. It keeps the rows, lays them out and paints them with
// their numbers and the play-head column, rebuilds them from the engine
// after open, undo and redo, carries out the timeline edits (add media,
// copy, cut, paste, split, freeze, delete, detach audio, in and out points,
// row commands) and the pointer gestures on the rows (routing, rubber band,
// trims, media drops with snapping). Every engine access goes through the
// engine bridge.
#pragma once
#include <cstdint>
#include <vector>

#include "view/ViewBorderBase.h"

class CViewBoard;
class CViewBoardTrack;
class CViewItemBase;
class CViewEngn;
class CViewMenu;

class CViewBoardMovie : public CViewBorderBase {
 public:
  static constexpr int32_t kInitialRows = 32;
  // Rows made for engine tracks with large identifiers stop here: a draft
  // naming a track far beyond it does not make the board allocate rows
  // without end (such a track's items are not shown).
  static constexpr int32_t kMaxRows = 1024;
  static constexpr int32_t kHeaderWidth = 64;
  // Engine command and query codes used here.
  enum : int32_t {
    kCmdMediaIn = 53,
    kCmdMediaOut = 54,
    kCmdTrackOrder = 90,
    kCmdCopy = 99,
    kCmdPaste = 100,
    kCmdCloseGaps = 260,
    kCmdClearTimeline = 288,
    kQuerySampleRate = 5,
    kQueryChannels = 6,
    kQueryClipboard = 99,
  };
  // Menu entries of the empty-area menu.
  enum : int32_t {
    kMenuPaste = 0x10003502,
    kMenuLinkItems = 0x10003505,
    kMenuTrackInsert = 0x10003601,
    kMenuTrackDelete = 0x10003602,
    kMenuTrackUp = 0x10003604,
    kMenuTrackDown = 0x10003605,
  };

  explicit CViewBoardMovie(CViewInst* inst);
  ~CViewBoardMovie() override;

  // ---- View chain ----
  int32_t SetDirty(bool all) override;
  bool NeedRedraw() override;
  int32_t Create(CViewBase* parent, CJsonNode* node) override;
  int32_t Draw(bool present) override;
  int32_t DrawTo(AVFrame* target, const qorRect* clip) override;
  int32_t Relayout() override;
  int32_t OnDelayedEvent(int32_t value, int64_t argument, void* pointer) override;
  int32_t OnChildNotify(CViewBase* sender, int32_t kind, int32_t value, int32_t extra) override;
  int32_t OnMouseWheel(int32_t x, int32_t y, int32_t flags, int32_t extra) override;
  int32_t OnRButtonUp(int32_t x, int32_t y, int32_t flags, int32_t extra) override;
  int32_t OnSelectItem(void* item) override;
  int32_t OnItemParam(void* item, int32_t paramId, int64_t value) override;
  int32_t OnAppEvent(int32_t code, int32_t value) override;
  int32_t DispatchMouse(int32_t code, int32_t x, int32_t y, int32_t flags, int32_t extra) override;

  // ---- Rows and layout ----
  virtual int32_t AddItemToTrack(void* item, int32_t index, bool refresh);
  // Moves the view of an engine item (a row's or one attached to a clip)
  // to the row of the track with the index; the engine moved the item
  // already. 0x80100008 without such a row or view.
  virtual int32_t MoveItemToTrack(void* item, int32_t index, bool refresh);
  virtual int32_t LayoutRows();
  virtual int32_t DrawPlayColumn();
  // Where the play-head column is drawn now (-1: not yet).
  int32_t PlayColumnX() const { return columnX; }
  // True when every pixel the area paints is opaque: the rows, their
  // numbers and the play column always are, the background when its colour
  // is and no corner is rounded. The board then leaves the area's place
  // unfilled and the area copies its picture instead of blending it.
  bool PaintsOpaque() const { return !HasRoundCorner() && (BackgroundColor() >> 24) == 0xFF; }
  virtual int32_t Refresh();
  virtual int32_t ContentHeight();
  virtual bool IsAudioOnly();
  virtual int32_t CountItems();
  virtual int32_t RecountItems();
  virtual int32_t EndAdjust();
  virtual int32_t ClearAll();
  virtual int32_t SyncWithEngine();
  virtual int32_t DeselectAll();
  // The media pool has new pictures or wave values: every row's item views
  // drop what they cached of them, so that the next draw asks again.
  virtual int32_t RefreshMedia();

  // ---- Edit commands ----
  virtual int32_t AddMediaItem(const char* path, int32_t type, CViewBoardTrack* row, int64_t time, void** out);
  virtual int32_t CopyItems(CViewItemBase* view);
  virtual int32_t CutItems(CViewItemBase* view);
  virtual int32_t PasteAt(int32_t x, int32_t y);
  virtual int32_t SplitAtCursor(int32_t freezeMs);
  virtual int32_t DeleteItems(void* item);
  virtual int32_t DetachAudio(void* item);
  virtual int32_t SetInOutAtCursor(int64_t time, bool inPoint);
  virtual void SelectAll();
  virtual int32_t RemoveOrInsertTrack(CViewBoardTrack* row, bool remove);
  virtual int32_t RunRowCommand(int32_t id);

  // ---- Gestures ----
  virtual int32_t AddMediaAt(const char* path, int32_t type, int32_t x, int32_t y, void** out);
  virtual int32_t BroadcastDrag(int32_t code, int64_t value, int32_t mode, int32_t x, int32_t y);
  virtual int32_t SelectInRect(const qorRect& rect);
  virtual int32_t DragAcrossRows(int32_t dx, int32_t dy);
  // Moves the selection to the active row (new rows inserted after it when
  // it is taken); drops transitions without both neighbours on their row.
  virtual int32_t MoveSelectionAcross();
  virtual int32_t DropLooseTransitions();
  // A single dropped audio, image, subtitle, filter or effect rides on the
  // clip under it (a subtitle also merges into a subtitle it lands well
  // inside). 0x80100001 when it does not apply or the engine refuses.
  virtual int32_t AttachDropped(CViewItemBase* view, CViewBoardTrack* row);
  // Every selected item that can ride on a clip goes onto the clip or
  // subtitle under the dragged view. 0x80100001 when none went, 0x80100008
  // when that clip is itself selected.
  virtual int32_t AttachSelection(CViewItemBase* view, CViewBoardTrack* row);
  virtual int32_t DrawDropPreview(AVFrame* picture, int32_t x, int32_t y);
  int64_t SnapCandidate(CViewItemBase* view, int64_t time, int64_t extra, bool withPlayHead);
  int64_t NearestSnapTime(int64_t time);

  // ---- Lookups ----
  CViewBoardTrack* TrackAtY(int32_t x, int32_t y);
  CViewItemBase* ItemAtPoint(int32_t x, int32_t y);
  CViewItemBase* FindSelectedItem();
  CViewBoardTrack* ActiveRow();
  // The row with the index, else the first row.
  CViewBoardTrack* FindTrack(int32_t index);
  // The row with the index, null when none has it.
  CViewBoardTrack* FindTrackExact(int32_t index);
  CViewItemBase* FindItemView(void* item);
  const std::vector<CViewBoardTrack*>& Rows() const { return rows; }
  int32_t GetScroll() const { return scroll; }
  // Sets the vertical scroll offset (px) of the rows, kept at or above 0.
  void SetScroll(int32_t px) { scroll = px > 0 ? px : 0; }
  int32_t GetMenuX() const { return menuX; }
  int32_t GetMenuY() const { return menuY; }
  CViewMenu* GetMenu() const { return menu; }

  // ---- Wiring ----
  CViewBoard* GetBoard();
  void SetBoard(CViewBoard* value) { board = value; }
  // The bridge the board uses: the one set here (tests), else the view
  // state's engine bridge.
  CViewEngn* Bridge();
  void SetBridge(CViewEngn* value) { bridgeOverride = value; }
  int32_t SnapDistance() const { return snapDistance; }
  void SetSnapDistance(int32_t px) { snapDistance = px; }
  // Records an undo snapshot (and the draft's save) through the bridge.
  int32_t SaveSnapshot();
  // Number of snapshots asked for since creation (what a test checks).
  int32_t GetSnapshotCount() const { return snapshotCount; }

 protected:
  CViewBoardTrack* MakeRow(int32_t index);
  // Takes a view off its row and the selection and destroys it.
  void ReleaseRowView(CViewItemBase* view);
  void DestroyRows();
  // Gives a row its engine track (GetTrack with the row's index) when it has none.
  void* EnsureEngineTrack(CViewBoardTrack* row);
  // Whether some row has a selected item under the time.
  bool SelectedUnder(int64_t time);
  // Items in the engine's clipboard.
  int32_t ClipboardCount();
  void NotifySelection();

  CViewBoard* board = nullptr;
  CViewEngn* bridgeOverride = nullptr;
  int32_t scroll = 0;
  int32_t dragOffset = 0;
  std::vector<CViewBoardTrack*> rows;
  int32_t columnX = -1;
  std::vector<uint32_t> savedColumn;
  CViewMenu* menu = nullptr;
  int32_t menuX = 0, menuY = 0;
  bool hover = false;
  int32_t hoverTick = 0;
  bool hoverPosted = false;
  int32_t snapDistance = 12;
  int32_t snapshotCount = 0;
  // Whether the last row insert or delete changed the engine's tracks.
  bool rowsChangedEngine = false;
  AVFrame* previewFrame = nullptr;
};
