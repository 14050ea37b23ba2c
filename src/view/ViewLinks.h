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
};

// Receives the painter's overlay records (text layer, icon layer, drag
// layer). The main view sets it to its frame presentation; the record is
// valid only during the call.
typedef int32_t (*qorFrameSinkFn)(void* user, qorRenderFrame* frame);
