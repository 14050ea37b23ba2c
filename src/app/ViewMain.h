// The editor's main view: the root of the window's view tree between the
// window shell and the panes. It builds the five panes from the main layout,
// runs one pass of the interface per main-loop step (redraws what changed,
// hands out queued application events), composes pane bitmaps into frame
// records for the compositor, resizes the layout with the window, and keeps
// the application event queue that every thread may post to.
//
// Each pane is made by MakePane from its layout node; a pane that has no
// class of its own is a plain bordered view, and the hooks of CViewEvent
// that reach into it answer 0x80100008.
#pragma once
#include <cstdint>
#include <list>
#include <mutex>
#include <string>
#include <vector>

#include "app/FrameFields.h"
#include "core/QorRecords.h"
#include "view/ViewEvent.h"
#include "view/ViewLinks.h"

// One queued application event: a heap copy of the posted record, with the
// due time held as 64-bit monotonic milliseconds so that a delay never
// meets a wrap of the 31-bit tick.
// The answer of a file dialog that ran in the background, carried by the
// event kEvFileAnswer and freed with it: the result, the chosen paths in
// the packed form (zero bytes inside) and whom to hand them.
struct qorFileAnswer {
  int32_t result = 0;
  std::string paths;
  CViewEvent::FileDialogAnswer answer;
};

struct CQueuedEvent {
  qorEventItem item;
  int64_t due = 0;  // 0: due at once
};

class CViewEngnAdapter;
class CViewMovie;
class CMovieCanvasLink;

class CViewMain : public CViewEvent, public CViewMainLink {
 public:
  // Application event codes the queue and the handler treat specially.
  enum : int32_t {
    kEvPlayHead = 0x12000002,
    kEvItemsAdded = 0x12000003,
    kEvPreviewPos = 0x12000004,
    kEvHistory = 0x12000005,
    kEvImport = 0x13000001,
    kEvItemRemoved = 0x13000002,
    kEvItemParam = 0x13000003,
    kEvItemContent = 0x13000004,
    kEvMediaReady = 0x13000005,
    kEvItemMoved = 0x13000006,
    kEvMediaData = 0x1300000A,
    kEvOpenProject = 0x13000012,
    kEvSaveAs = 0x13000013,
    kEvDelete = 0x14000000,
    kEvReverseProgress = 0x15000000,
    kEvReverseFailed = 0x15000001,
    kEvExportProgress = 0x16000000,
    kEvExportClosed = 0x16000001,
    kEvExportDone = 0x16000002,
    kEvExportNext = 0x16000003,
    kEvQuit = 0x18000001,
    kEvLoadStart = 0x20000000,
    kEvTrackCreated = 0x20000001,
    kEvItemOnTrack = 0x20000002,
    kEvAttachedItem = 0x20000003,
    kEvBoardRedraw = 0x20000004,
    kEvLoadDone = 0x20000010,
    kEvClosePopup = 0x50000001,
    kEvPresentView = 0x50000002,
    kEvDelayed = 0x50000005,
    kEvCaret = 0x50000014,
    kEvTooltip = 0x50000015,
    kEvTileProgress = 0x50000017,
    kEvDownload = 0x50000060,
    kEvStartChoice = 0x50000200,
    kEvFileAnswer = 0x50000601,
    kEvSpeechResult = 0x50000500,
    kEvOpenSpeechDialog = 0x50000510,
    kEvOpenSubttCheck = 0x50000511,
    kEvScrub = 0x50000072,
    kEvAutoScroll = 0x50000300,
    kEvDraftSaved = 0x50000400,
    kEvPreviewChanged = 0x20000101,
    kEvPreviewEnded = 0x20000102,
  };
  // Bitmap tags: the canvas's texture frame, and the tag a splitter drag
  // still lets through.
  static constexpr int32_t kTagCanvas = 64;
  static constexpr int32_t kTagAlways = 0xffff;
  static constexpr const char* kMainLayout = "res/json/qorView_Main.json";

  explicit CViewMain(void* window);
  ~CViewMain() override;

  // ---- Start, panes, step ----
  int32_t Start(const char* layout, int32_t flags, float scaleX, float scaleY) override;
  // Reads the main node: its properties and the view size from the window.
  virtual int32_t CreateMain(CJsonNode* node);
  virtual int32_t CreatePanes(const char* draftPath, const char* draftName);
  // Shows the start page (the draft list) in the window; without a window,
  // or when the page cannot be built, the editor panes come instead.
  virtual int32_t OpenStartPage();
  virtual int32_t Step(int32_t code);
  virtual int32_t Resize(int32_t width, int32_t height);
  int32_t OnWindowSize(int32_t width, int32_t height) override { return Resize(width, height); }

  // ---- Drawing and presenting ----
  int32_t Draw(bool present) override;
  int32_t RedrawPanes(uint32_t mask, bool present) override;
  virtual int32_t Redraw(bool force);
  int32_t PresentView(CViewBase* pane, AVFrame* bitmap) override;
  // PresentView with the bitmap's tag and, for the canvas, its texture.
  virtual int32_t PresentBitmap(CViewBase* pane, AVFrame* bitmap, int32_t tag, uint32_t texture);
  virtual int32_t PresentFrame(CViewBase* source, qorRenderFrame* frame, int32_t arg);
  // Presents a picture at the screen rectangle its bitmap record holds, as
  // the owner pane's picture with that tag (the pane switch's animation).
  virtual int32_t PresentAnimation(CViewBase* owner, AVFrame* bitmap, int32_t tag);
  virtual int32_t SetFrameCallback(void* user, qorViewFrameFn callback);

  // ---- Event queue ----
  int32_t PostEvent(qorEventItem* event, bool sync) override;
  virtual int32_t OnEvent(qorEventItem* event);
  virtual int32_t RemoveEvents(int32_t code);
  virtual int32_t ClearEvents();
  // Removes the queued events (any code, or only `code` when non-zero)
  // whose data is `data`.
  virtual int32_t RemoveEventsWithData(void* data, int32_t code);
  virtual int32_t DropTileEvents(CViewBase* tile) { return RemoveEventsWithData(tile, kEvTileProgress); }
  int32_t RemoveViewEvents(CViewBase* view) override { return RemoveEventsWithData(view, 0); }
  int32_t GetQueuedCount();
  // Monotonic milliseconds of the queue's due times.
  virtual int64_t QueueNow();

  // ---- Broadcasts from the view state ----
  int32_t OnSelectItem(void* item, int64_t a, int64_t b) override;
  int32_t OnItemParam(void* item, int32_t paramId, int64_t value) override;
  int32_t OnAppEvent(int32_t code, int32_t value, int64_t extra) override;

  int32_t ShowMessage(const char* title, const char* text, int32_t mode, CViewBase* owner) override;
  int32_t RemovePopup(CViewPopup* popup) override;
  virtual int32_t StartPublishTool();
  // Answers of the publishing tool's offer and of its download's progress
  // box; every other notification goes to the base.
  int32_t OnChildNotify(CViewBase* child, int32_t kind, int32_t value, int32_t boxKind) override;
  // Offers the publishing tool's download in a confirm box.
  int32_t OfferPublishTool();
  // The video platform's upload page, opened when the publishing tool does
  // not start: the platform's address from the "publishHost" setting of
  // the top bar's settings file (a bare host name means https) with the
  // page's path; empty when no platform is set or the address is not a
  // web one.
  // Rows relayout when the engine adds or moves an item view.
  static constexpr bool kRelayoutOnEvents = true;
  static constexpr const char* kPublishHostKey = "publishHost";
  static constexpr const char* kPublishPagePath = "/platform/upload/video/frame";
  static std::string PublishPageUrl(CViewInst* state);

  // The engine's notification entry and the callback that does nothing.
  static int32_t ViewMainPostEvent(void* user, qorEventItem* event, int32_t sync);
  static int32_t ViewMainNoop(void* user, qorEventItem* event, int32_t sync);
  // Snapping distance in pixels for a primary work-area width.
  static int32_t SnapDistanceFor(int32_t workAreaWidth);
  // Whether the event of this code, taken while a modal view is open, is
  // still handed to the handler.
  static bool PassesModalFilter(int32_t code);

  // Output path of the open export dialog (the export dialog's own class
  // supplies it); null without one.
  virtual const char* ExportOutputPath() { return nullptr; }
  // Items on the board's track area (the board supplies the count).
  virtual int32_t BoardCountItems() { return Board() ? Board()->PaneCountItems() : 0; }

  // ---- The monitor (ViewMainMonitor.cpp) ----
  // The monitor pane made from the main layout's node, and its canvas as
  // the small interface the other panes use; null without them.
  CViewMovie* MoviePane();
  CMovieCanvasLink* CanvasLink();
  // Makes the engine bridge and registers it with the view state; the
  // canvas thread makes the engine behind it.
  void CreateEngineBridge();
  int32_t RequestCanvasFrame(int32_t value) override;
  int32_t PausePlayback() override;
  // Redraws the monitor pane's bar (time, slider) after a play-head step.
  int32_t MonitorBarDraw();
  int32_t StartPlayback() override;
  int32_t QueryPreviewValue() override;
  int32_t ShowCanvas(bool shown) override;
  // The animated landscape/portrait switch.
  CViewModeSwitch* CreateModeSwitch() override;
  int32_t SetCanvasFullWindow(bool on) override;
  bool IsCanvasDetached() override;
  int32_t AttachCanvas() override;

  // ---- Panes ----
  // The view of a pane of the main layout by its node name; a node of any
  // other name gets a plain bordered view.
  virtual CViewBase* MakePane(const char* name);
  // Adds media to the timeline: the board's active row at the play head
  // when trackId and timeMs are -1. 0 when the item was added.
  virtual int32_t AddMediaToBoard(const char* path, int32_t itemType, int32_t trackId, int64_t timeMs);
  // The media library's events (panel redraw, tile progress, column redraw);
  // 0x80100001 for other codes.
  virtual int32_t OnMediaEvent(qorEventItem* event);
  // The microphone recording item: made by a device-tile drop, handed over
  // as an audio item when it finished (event 0x50000080).
  int32_t BoardStartRecording(void* track, int64_t timeMs, const qorDropTile& tile) override;
  virtual int32_t OnRecordingFinished(qorEventItem* event);
  // Ctrl+S and Ctrl+T on the current video item.
  int32_t BoardItemCommand(int32_t command) override;
  // The interface events (ViewMainUi.cpp): draft-saved notice, scrubbing,
  // auto-scroll, monitor frame and play-range events, the preview item;
  // 0x80100001 for other codes.
  virtual int32_t OnUiEvent(qorEventItem* event);

  // ---- Tool dialogs (ViewMainTools.cpp) ----
  // The shortcut dialog and the subtitle check list take the keys (Escape
  // still closes them).
  int32_t OnKey(int32_t key, int32_t action, int32_t mods) override;
  // Makes a tool dialog from its layout, registers it, hides the canvas and
  // presents it; 0x80100008 while another tool dialog is open.
  virtual int32_t OpenToolDialog(CViewBase* dialog, const char* layout);
  virtual int32_t OpenPreferences();
  // The speech-to-subtitle dialog for an audio or video item.
  virtual int32_t OpenSpeechDialog(void* item);
  // The check list of the current subtitle item.
  virtual int32_t OpenSubttCheck();
  // The partner editor's drafts as a tool dialog (File menu).
  virtual int32_t OpenPartnerDrafts();
  // The export shortcut: the top bar's export dialog.
  int32_t OpenExportDialog() override;
  int32_t StartBatchExport(void* firstTile) override;
  // One step of a batch export (0x16000003): the tile given, else the
  // entry after the current one in the shown batch list, is exported;
  // without one the batch ends and the dialog closes.
  virtual int32_t ExportNextBatchItem(void* tile);
  // How each batch entry ended, in order: the output path and whether the
  // export wrote it.
  struct BatchResult {
    std::string output;
    bool ok = false;
  };
  const std::vector<BatchResult>& GetBatchResults() const { return batchResults; }

  // ---- Media library hooks of the root view ----
  int32_t MediaSelectAll() override;
  int32_t MediaRemoveChecked() override;
  int32_t GetDragTile(qorDropTile* tile) override;
  int32_t GetCheckedTiles(std::vector<qorDropTile>* tiles) override;
  bool MediaListAccepts(int32_t x, int32_t y) override;
  int32_t MediaPanelType() override;
  int32_t MediaImport(const char* path, int32_t kind) override;
  int32_t MediaDraw() override;
  int32_t EndPaneGesture(int32_t gesture, int32_t x, int32_t y, int32_t flags, int32_t extra) override;

  bool HasPanes() const { return mediaPane != nullptr; }
  // The choice of the start page (0x50000200): builds the editor with the
  // chosen draft, a new draft or a partner project, or (value 0x3000)
  // shows a fresh start page.
  virtual int32_t OnStartChoice(qorEventItem* event);
  // Whether Start shows the start page (the editor program sets it; a main
  // view made inside another program builds the panes at once).
  static bool startPopups;
  // The next CreatePanes without a draft starts a new draft instead of the
  // last one.
  bool newDraftNext = false;
  AVFrame* RootBitmap() { return bitmap; }
  int32_t snapDistance = 12;
  int32_t monitorCount = 1;
  bool restartRequest = false;
  bool selfRedraw = true;

 protected:
  // Takes the loaded draft's frame time, movie size, sample rate and length
  // from the engine.
  void ReadDraftSettings();
  // Something lies above the panes: a shown dialog, log overlay, message
  // box, modal view or a tile drag. A view holding the capture (a focused
  // edit, a dragged slider or scroll bar) lies inside a pane, not above it.
  bool SomethingAbove();
  // Marks the shown message box, tool dialog, log overlay and popups for a
  // redraw by the next step.
  void MarkAboveForRedraw();
  // The view is one that lies above the panes (overlay, box, dialog, popup).
  bool IsAbovePanes(CViewBase* view);
  // Frees what a queued item owns (the text of an open-project event, the
  // speech result record) unless `keep` refers to the same data.
  static void FreeOwned(CQueuedEvent* queued, const qorEventItem* keep);
  // Handles the taken item as a step does: the modal filter, the handler,
  // then the item's own data.
  void Dispatch(CQueuedEvent* queued);
  // Fills the frame record from a bitmap at its screen rectangle.
  void FillRecord(AVFrame* bitmap, CViewBase* view, int32_t tag, uint32_t texture);
  int32_t CopyRootAndPresent(bool present);
  // The pane (media, property, board, monitor, top bar) holding a point.
  CViewBase* PaneAt(int32_t x, int32_t y);
  static int32_t FrameSink(void* user, qorRenderFrame* frame);
  // Handling of a close request for a popup, dialog or the message box.
  int32_t ClosePopupEvent(qorEventItem* event);
  void ForEachItemUpdate(void* item);

  qorRenderFrame m_Frame;
  std::recursive_mutex m_QueueLock;
  std::list<CQueuedEvent*> m_Queue;
  char* m_pLayout = nullptr;
  int32_t m_nStartFlags = 0;
  void* m_pCallbackUser = nullptr;
  qorViewFrameFn m_pCallback = nullptr;
  CViewEngnAdapter* m_pEngine = nullptr;
  // The batch entry being exported (a tile of the batch panel; compared,
  // never followed, until it is found in the shown list again).
  void* batchCurrent = nullptr;
  std::vector<BatchResult> batchResults;
};

// Hands the media-library panels the main view's timeline entry.
void ViewMainWireMedia(CViewMain* main, CViewBase* pane);
