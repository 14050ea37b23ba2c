// The small interfaces through which the application view state reaches the
// parts of the interface that sit beside or above it: the engine bridge, the
// main view (event queue, broadcasts to the view tree, frame presentation)
// and the timeline board's ordering of selected item views. Each owner
// implements its interface and registers it with CViewInst; until then the
// calls that need it answer 0x80100008.
#pragma once
#include <cstdint>

#include "core/QorRecords.h"
#include "core/Result.h"

class CViewItemBase;
class CViewBase;
struct AVFrame;

// What the view state asks of the engine bridge.
class CViewEngnLink {
 public:
  virtual ~CViewEngnLink() {}
  // Moves the engine's position to the time in ms.
  virtual void Seek(int64_t timeMs) = 0;
  // Movie duration in ms; 0 without engine.
  virtual int64_t GetDuration() = 0;
  // The board's scale (ms per pixel), scroll position and right-edge time.
  virtual void SetBoardView(double msPerPixel, int64_t startMs, int64_t endMs) = 0;
  // Engine-wide setting or command by code.
  virtual int32_t SetInfo(int32_t code, int32_t value, int64_t param, void* data) = 0;
  // Forgets the bridge's current project path (rebuilt at the next save).
  virtual void ForgetProjectPath() = 0;
  // Saves the open project; with `immediate` at once to `path`. 0 when written.
  virtual int32_t SaveProject(const char* path, bool immediate) = 0;

  // Used by the root view's keys, undo, drops and the log overlay. Until a
  // bridge supplies them they answer 0x80100008 (or nothing to step to).
  // An engine-wide value into `out`.
  virtual int32_t GetInfo(int32_t code, int64_t* out) {
    (void)code;
    (void)out;
    return qor::kErrState;
  }
  // Item property by id; 0 when taken.
  virtual int32_t SetParam(void* item, int32_t id, int32_t value, int64_t param, void* data, bool broadcast) {
    (void)item, (void)id, (void)value, (void)param, (void)data, (void)broadcast;
    return qor::kErrState;
  }
  // SetParam on the item, or on every selected item when none is given;
  // saves the project afterwards outside a drag.
  virtual int32_t SetParamSelected(void* item, int32_t id, int32_t value, int64_t param, void* data, bool broadcast) {
    (void)item, (void)id, (void)value, (void)param, (void)data, (void)broadcast;
    return qor::kErrState;
  }
  // Reads an item property into `out`.
  virtual int32_t GetParam(void* item, int32_t id, int32_t value, int64_t* out, void* data) {
    (void)item, (void)id, (void)value, (void)out, (void)data;
    return qor::kErrState;
  }
  // Undo and redo snapshots: whether one exists, and one step (a count of
  // 1 or more asks for the alternative step).
  virtual bool CanUndo() { return false; }
  virtual bool CanRedo() { return false; }
  virtual int32_t RequestUndo(int32_t count) {
    (void)count;
    return qor::kErrState;
  }
  virtual int32_t RequestRedo(int32_t count) {
    (void)count;
    return qor::kErrState;
  }
  // Renders the frame at the time.
  virtual int32_t RenderAt(int64_t timeMs, int64_t rangeA, int64_t rangeB, int32_t mode) {
    (void)timeMs, (void)rangeA, (void)rangeB, (void)mode;
    return qor::kErrState;
  }
  // A free-standing item for the monitor; null on failure.
  virtual void* CreatePreviewItem(void* stats, const char* path, int32_t type, int64_t timeMs) {
    (void)stats, (void)path, (void)type, (void)timeMs;
    return nullptr;
  }
};

// What the view state asks of the main view.
class CViewMainLink {
 public:
  virtual ~CViewMainLink() {}
  // The event queue's entry: handles the record at once on the calling
  // thread when `sync` is set, else queues it.
  virtual int32_t PostEvent(qorEventItem* event, bool sync) = 0;
  // Broadcasts to the view tree.
  virtual int32_t OnSelectItem(void* item, int64_t a, int64_t b) = 0;
  virtual int32_t OnItemParam(void* item, int32_t paramId, int64_t value) = 0;
  virtual int32_t OnAppEvent(int32_t code, int32_t value, int64_t extra) = 0;
  // Hands the finished bitmap of a pane or popup to the window for
  // compositing above the panes (its pane code tells which).
  virtual int32_t PresentView(CViewBase* view, AVFrame* bitmap) {
    (void)view;
    (void)bitmap;
    return qor::kErrState;
  }
};

// What the view state asks of the timeline board to keep the selection in
// board order.
class CViewBoardLink {
 public:
  virtual ~CViewBoardLink() {}
  // The track row that holds the item view.
  virtual void* TrackOf(CViewItemBase* view) = 0;
  // Position of the row in the board's track order (smaller is earlier).
  virtual int32_t TrackOrder(void* track) = 0;
  // Timeline position of the item view in ms (re-read from the engine).
  virtual int64_t ItemPosition(CViewItemBase* view) = 0;
  // The engine item the item view shows.
  virtual void* EngineItemOf(CViewItemBase* view) = 0;

  // What the monitor's on-canvas handles ask of the board (answers of a
  // board that has no item views: none).
  // The item view bound to an engine item; null when none.
  virtual CViewItemBase* FindItemView(void* item) {
    (void)item;
    return nullptr;
  }
  // The item view at `index` counted over all rows in board order; null
  // past the last one.
  virtual CViewItemBase* ItemViewAt(int32_t index) {
    (void)index;
    return nullptr;
  }
  // The item view's selected mark, and setting it without touching the
  // engine or the current item (redraws the view).
  virtual bool IsViewSelected(CViewItemBase* view) {
    (void)view;
    return false;
  }
  virtual void MarkViewSelected(CViewItemBase* view, bool value) {
    (void)view;
    (void)value;
  }
};

// What the root view asks of the timeline board pane. The board implements
// it; the root's board hooks find it on its board pane and answer
// 0x80100008 while the pane is a plain placeholder.
class CViewBoardPane {
 public:
  virtual ~CViewBoardPane() {}
  virtual int32_t PaneSetZoom(double msPerPixel) = 0;
  virtual int32_t PaneSelectAll() = 0;
  virtual int32_t PaneSplitAtCursor() = 0;
  virtual int32_t PaneCopy() = 0;
  virtual int32_t PanePaste() = 0;
  virtual int32_t PaneCut() = 0;
  virtual int32_t PaneDelete() = 0;
  virtual int32_t PaneClearTracks() = 0;
  virtual int32_t PaneSyncWithEngine() = 0;
  // Whether a window point lies on the track area.
  virtual bool PaneAccepts(int32_t x, int32_t y) = 0;
  virtual void* PaneTrackAt(int32_t x, int32_t y) = 0;
  virtual void* PaneItemAt(void* track, int32_t x, int32_t y, int32_t* type, void** engineItem) = 0;
  virtual int32_t PaneDrawDrag(AVFrame* picture, int32_t x, int32_t y) = 0;
  virtual int32_t PaneDraw() = 0;
  virtual int32_t PaneAddMediaAt(const char* path, int32_t type, int32_t x, int32_t y, void** created) = 0;
  // Ends a rubber band released at the window point.
  virtual int32_t PaneSelectRect(int32_t x, int32_t y) = 0;
  // Clears the adjusting flag of every item after a release.
  virtual int32_t PaneEndAdjust() = 0;
  virtual int32_t PaneCountItems() = 0;
  // A window y in the coordinates of the row that holds an item view (the
  // track area's scroll, its screen top and the row's top taken off); the
  // y unchanged when the view is on no row.
  // The ruler's flags: one added at the play head, the selected ones
  // counted and deleted (through the engine). 0x80100008 without a ruler.
  virtual int32_t PaneAddFlagAtCursor() { return qor::kErrState; }
  virtual int32_t PaneCountSelectedFlags() { return 0; }
  virtual int32_t PaneDeleteSelectedFlags() { return qor::kErrState; }
  // Moves the current item's edge nearer to the play head by one frame.
  virtual int32_t PaneNudgeItemEdge(bool earlier) {
    (void)earlier;
    return qor::kErrState;
  }
  // The tool bar shows the snapping and preview switches again.
  virtual int32_t PaneToolStates() { return qor::kErrState; }
  virtual int32_t PaneRowY(CViewBase* itemView, int32_t y) {
    (void)itemView;
    return y;
  }
};

// Receives the painter's overlay records (text layer, icon layer, drag
// layer). The main view sets it to its frame presentation; the record is
// valid only during the call.
typedef int32_t (*qorFrameSinkFn)(void* user, qorRenderFrame* frame);
