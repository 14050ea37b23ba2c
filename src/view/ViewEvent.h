// The root view of the main window. Every window event enters the
// interface's own logic here: the root owns the application view state and
// the log overlay's hook, keeps the open popups and a short history of
// mouse samples, and decides which overlay, dialog, drag or pane gets each
// mouse event. The main view derives from it, creates the panes and fills
// the pane and dialog references.
//
// Parts of the window that other subsystems build (panes, dialogs, the
// start page, the preview player, the recording item, the log overlay, the
// shortcut table, the engine bridge's queries) are reached through the
// references below and through virtual hooks that do nothing here
// (0x80100008); the main view overrides them.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

struct AVFrame;

#include "view/ViewBase.h"
#include "view/ViewLinks.h"

class CViewPopup;
class CViewMsgBox;
class CViewEventKey;

// The pane switch between the two arrangements (0: media | monitor |
// property over the full-width board; 1: media | property | monitor). Here
// it only holds the mode; the animated switch comes with the main window.
class CViewModeSwitch {
 public:
  virtual ~CViewModeSwitch() {}
  virtual int32_t GetMode() { return mode; }
  virtual int32_t SetMode(int32_t value) {
    mode = value;
    return 0;
  }
  virtual bool IsAnimating() { return false; }

 protected:
  int32_t mode = 0;
};

// A draft id taken from a tile or an index names a folder below the drafts
// folder: one that could leave it (empty, a separator, "..") counts as
// missing.
bool SafeDraftName(const char* id);

// What a drop reads of a media tile of the media library.
struct qorDropTile {
  const char* name = nullptr;
  const char* mediaFile = nullptr;
  const char* jsonFile = nullptr;
  const char* itemID = nullptr;
  int64_t mediaBeg = 0;
  int64_t mediaEnd = 0;
  int32_t itemType = 0;   // 1 video, 2 audio, 3 image, 4 subtitle, 5 filter, 6 effect, 7 transition
  int32_t mediaType = 0;  // 22 recording device, 23 draft
  int32_t device = 0;
  bool checked = false;
  AVFrame* cover = nullptr;
};

// The request that attaches a child item to a video item (item property
// 0x20100); the engine fills in the created item.
struct qorAttachRequest {
  int32_t one = 1;
  int32_t zero = 0;
  int32_t itemType = 0;
  const char* path = nullptr;
  int64_t reserved[2] = {0, 0};
  void* created = nullptr;
};

// What the log hook hands lines to (the log overlay). AddLine runs on the
// thread that logs.
class CViewLogSink {
 public:
  virtual ~CViewLogSink() {}
  virtual int32_t AddLine(const char* line, void* a, void* b) = 0;
};

// The process-wide log hook: hands each line to the target and declines it
// (-1), so the line is printed as well.
int32_t ViewLogHook(const char* line);
// Sets the hook's target. Clearing or replacing it returns only when no
// call into the previous target is running any more.
void ViewLogHookSetTarget(CViewLogSink* target);
CViewLogSink* ViewLogHookGetTarget();

// One mouse sample.
struct CMouseEventItem {
  int32_t code = 0;
  int32_t x = -1;
  int32_t y = -1;
  int32_t extra = 0;
  int32_t time = 0;
};

class CViewEvent : public CViewBase {
 public:
  enum : uint32_t {
    kPaneTopBar = 1,
    kPaneMedia = 2,
    kPaneMonitor = 4,
    kPaneProp = 8,
    kPaneBoard = 16,
    kPaneNone = 0xffff,
  };
  // The upper pane row (media, monitor, property panel) is never dragged
  // lower than this, whatever the layout's minimum heights say.
  static constexpr int32_t kMinUpperRowHeight = 120;
  // Newest mouse samples kept while the mouse moves without clicks.
  static constexpr int32_t kMaxMouseSamples = 64;
  // Left header width of the board's track area.
  static constexpr int32_t kBoardHeaderWidth = 64;

  CViewEvent();
  ~CViewEvent() override;

  int32_t OnLButtonDown(int32_t x, int32_t y, int32_t flags, int32_t extra) override;
  int32_t OnLButtonUp(int32_t x, int32_t y, int32_t flags, int32_t extra) override;
  int32_t OnMouseMove(int32_t x, int32_t y, int32_t flags, int32_t extra) override;
  int32_t OnMouseWheel(int32_t x, int32_t y, int32_t flags, int32_t extra) override;
  int32_t OnRButtonDown(int32_t x, int32_t y, int32_t flags, int32_t extra) override;
  int32_t OnRButtonUp(int32_t x, int32_t y, int32_t flags, int32_t extra) override;
  int32_t OnKey(int32_t key, int32_t action, int32_t mods) override;
  int32_t OnChar(uint32_t code) override;
  // A typed character with the modifiers held (GLFW_MOD_* bits); the
  // one-argument form takes them from the keys the root view saw go down.
  virtual int32_t OnChar(uint32_t code, int32_t mods);
  int32_t HeldModifiers() const;
  int32_t DispatchMouse(int32_t code, int32_t x, int32_t y, int32_t flags, int32_t extra) override;

  virtual int32_t Start(const char* layout, int32_t flags, float scaleX, float scaleY);
  virtual int32_t RedrawPanes(uint32_t mask, bool present);
  virtual int32_t RefreshCanvas(int32_t value);
  virtual int32_t OnWindowSize(int32_t width, int32_t height);
  virtual int32_t AddMediaAt(const char* path, int32_t kind, int32_t x, int32_t y, void** created);
  virtual int32_t RemoveViewEvents(CViewBase* view);
  virtual int32_t SetFullScreen(bool on);
  virtual bool IsModalShown();
  virtual uint32_t GetSplitterKind() { return splitterKind; }
  virtual int32_t GetMouseSpeed(int32_t axis, int32_t count);
  virtual int32_t GetMouseDirection(int32_t count);
  virtual int32_t SetCursor(void* window, uint32_t kind, int32_t extra);
  virtual int32_t FileDialog(int32_t kind, bool multi, bool save, char* buffer, int32_t size);
  // The answer of a file dialog: 0 with the chosen path (several files as
  // the folder and then each name, each ended by a zero byte, the list by
  // an empty one), or qor::kErrFailed when it was cancelled.
  typedef std::function<void(int32_t result, const char* paths)> FileDialogAnswer;
  // A file dialog that never holds up the interface thread: the window
  // class runs the dialog program in the background and the answer comes
  // back as an application event, handled on the interface thread. This
  // base asks FileDialog and answers at once. 0 when the dialog was shown
  // (or answered); qor::kErrState while another dialog is still open.
  virtual int32_t FileDialogAsync(int32_t kind, bool multi, bool save, const char* proposed, int32_t size,
                                  FileDialogAnswer answer);
  virtual int32_t ShowLogText();
  virtual int32_t AddPopup(CViewPopup* popup);
  virtual int32_t RemovePopup(CViewPopup* popup);
  virtual int32_t GetPopupCount() { return popups.GetCount(); }
  virtual int32_t ExtractAudio(const char* media, const char* target, int64_t from, int64_t to);
  virtual int32_t OpenLastDraft(const char* path, const char* name, int32_t mode);
  virtual int32_t CreateShortcuts();
  virtual int32_t ShowMessage(const char* title, const char* text, int32_t mode, CViewBase* owner);
  virtual int32_t SetOption(int32_t type, int64_t value, int64_t position, void* data);
  virtual int32_t RecordMouseSample(int32_t x, int32_t y, int32_t flags, int32_t extra);
  virtual int32_t DrawDragImage(int32_t x, int32_t y, int32_t flags, int32_t extra);
  virtual int32_t DropMedia(int32_t x, int32_t y, int32_t flags, int32_t extra);
  virtual int32_t AddMediaFiles(int32_t count, int64_t position, void* paths);
  virtual int32_t ClearMouseSamples();
  virtual int32_t HoverSplitter(int32_t x, int32_t y);
  virtual int32_t DragSplitter(int32_t x, int32_t y);

  // Hooks into panes and services the main view overrides; each does
  // nothing here and answers 0x80100008 (or "no value").
  // The engine's preview value (code 290); negative when there is none.
  virtual int32_t QueryPreviewValue();
  // Stops preview playback (the monitor's control bar).
  virtual int32_t PausePlayback();
  // Makes the preview canvas draw its current frame again.
  virtual int32_t RequestCanvasFrame(int32_t value);
  // Ends text editing on the canvas for the current item.
  virtual int32_t EndCanvasTextEdit();
  // Lets the board's track area end its gesture.
  virtual int32_t EndBoardGesture();
  // Hands a release to the owner of the current pane gesture (media list
  // rubber band 15, canvas drag 16, board rubber band 10).
  virtual int32_t EndPaneGesture(int32_t gesture, int32_t x, int32_t y, int32_t flags, int32_t extra);
  // Shows or hides the monitor's canvas window; fills the window with it.
  virtual int32_t ShowCanvas(bool shown);
  virtual int32_t SetCanvasFullWindow(bool on);

  // ---- Splitters, layout state, keys, undo and drops ----
  virtual int32_t UpdateSplitterZones();
  virtual int32_t SaveLayout();
  virtual int32_t LoadLayout();
  virtual int32_t Undo(int32_t mode);
  virtual int32_t Redo(int32_t mode);
  // The root's own keys once the shortcut table and the views that hold
  // the input have left the key unconsumed.
  virtual int32_t OnFixedKey(int32_t key, int32_t action);
  // Modifier bits (GLFW's: 1 Shift, 2 Control) that came with the key event
  // being handled: the window passes those held when the key went down, so
  // a quick tap that lets go of Ctrl before the letter keeps its Ctrl.
  int32_t fixedKeyMods = 0;
  // Escape: leaves the next layer (full window, detached canvas, message
  // box, tool dialog, log overlay).
  virtual int32_t OnEscape();

  // Hooks into the shortcut table, the panes and the pane switch; each does
  // nothing here and answers 0x80100008 (the table: not consumed). The
  // board's hooks reach the board pane through CViewBoardPane when the pane
  // implements it.
  virtual int32_t ShortcutKey(int32_t key, int32_t action, int32_t mods);
  virtual int32_t ShortcutChar(uint32_t code, int32_t mods);
  virtual bool IsCanvasDetached() { return false; }
  virtual int32_t AttachCanvas();
  virtual int32_t StartPlayback();
  virtual int32_t OpenExportDialog();
  // Starts the batch export of the media library's batch list with the
  // entry given (a tile of the shown panel): the export dialog opens and
  // the entries are exported one after the other.
  virtual int32_t StartBatchExport(void* firstTile);
  virtual int32_t TopBarCommand(int32_t id);
  virtual int32_t BoardSetZoom(double msPerPixel);
  virtual int32_t BoardSelectAll();
  virtual int32_t BoardSplitAtCursor();
  virtual int32_t BoardCopy();
  virtual int32_t BoardPaste();
  virtual int32_t BoardCut();
  virtual int32_t BoardDelete();
  virtual int32_t BoardShiftSelected(int64_t deltaMs);
  // Flags of the board's ruler: a flag at the play head, the number of
  // selected flags and their deletion.
  virtual int32_t BoardAddFlag();
  virtual int32_t BoardCountSelectedFlags();
  virtual int32_t BoardDeleteSelectedFlags();
  // Moves the current item's edge nearer to the play head by one frame.
  virtual int32_t BoardNudgeItemEdge(bool earlier);
  // The board's tool bar shows the snapping and preview switches again.
  virtual int32_t BoardToolStates();
  // Hands a command to the first selected item view of the board.
  virtual int32_t BoardItemCommand(int32_t command);
  virtual int32_t BoardClearTracks();
  virtual int32_t BoardSyncWithEngine();
  virtual int32_t MediaSelectAll();
  virtual int32_t MediaRemoveChecked();
  // The media list's scroll thumb right edge (positive while it shows).
  virtual int32_t MediaThumbRight() { return 0; }
  virtual int32_t PropReload();
  virtual int32_t PropSelectItem(void* item);
  virtual CViewModeSwitch* CreateModeSwitch() { return new CViewModeSwitch(); }
  // The shortcut table's functions of split and export, which the fixed
  // keys (Ctrl+B, Ctrl+E) leave to the table once it holds them.
  static constexpr int32_t kFuncSplit = 0x20000101;
  static constexpr int32_t kFuncExport = 0x20000181;
  // Whether the shortcut table has an entry of that function.
  bool TableHoldsFunc(int32_t func);
  // Drops: the dragged tile and the checked tiles of the media pane's
  // current list (list order), what the board and monitor accept and do.
  virtual int32_t GetDragTile(qorDropTile* tile);
  virtual int32_t GetCheckedTiles(std::vector<qorDropTile>* tiles);
  virtual bool BoardAccepts(int32_t x, int32_t y);
  virtual bool MonitorAccepts(int32_t x, int32_t y);
  virtual bool MediaListAccepts(int32_t x, int32_t y);
  // The track row under a point (last row as fallback), null without rows.
  virtual void* BoardTrackAt(int32_t x, int32_t y);
  // The item view under a point of a row, its type and engine item.
  virtual void* BoardItemAt(void* track, int32_t x, int32_t y, int32_t* type, void** engineItem);
  // The board's track drawing with the drag picture; 0 when it drew.
  virtual int32_t BoardDrawDrag(AVFrame* picture, int32_t x, int32_t y);
  // Makes the attached child view of a created engine item on a video
  // item view; returns its length in ms (negative: not made).
  virtual int64_t BoardAttachChild(void* videoView, void* engineItem, int32_t itemType);
  virtual int32_t BoardAttachDone(void* videoView);
  virtual int32_t BoardStartRecording(void* track, int64_t timeMs, const qorDropTile& tile);
  virtual int32_t BoardDraw();
  virtual int32_t MediaPanelType();  // -1: the local-media panel is not shown
  virtual int32_t MediaImport(const char* path, int32_t kind);
  virtual int32_t MediaDraw();
  // Timeline time at a board point.
  virtual int64_t BoardTimeAt(int32_t x);
  // Shows the message box as the status of a long drop, placed over the
  // board with its buttons hidden.
  CViewMsgBox* ShowStatusBox();

  // The popup at a position of the registration order (null past the end).
  CViewPopup* GetPopup(int32_t index);
  int32_t GetSampleCount() const { return mouseSamples.GetCount(); }

  // ---- References and state (public: views write them on their root) ----
  void* window = nullptr;
  // The shortcut table, owned; the main view makes it when it starts. Until
  // then keys reach the root's own handling.
  CViewEventKey* keys = nullptr;
  CViewBase* topBar = nullptr;
  CViewBase* mediaPane = nullptr;
  CViewBase* monitorPane = nullptr;
  CViewBase* propPane = nullptr;
  CViewBase* boardPane = nullptr;
  CViewModeSwitch* modeSwitch = nullptr;
  uint32_t pressPane = kPaneNone;
  CViewBase* dragTile = nullptr;
  CViewBase* toolDialog = nullptr;
  CViewBase* exportDialog = nullptr;
  CViewBase* previewPlayer = nullptr;
  CViewBase* captureView = nullptr;
  CViewBase* messageBox = nullptr;
  CViewBase* logView = nullptr;
  CViewBase* recordingItem = nullptr;
  CViewBase* startPage = nullptr;
  AVFrame* dragImage = nullptr;
  bool fullScreen = false;
  qorRect splitterZones[6] = {};
  uint32_t splitterKind = 0;
  int32_t pressWindowX = 0, pressWindowY = 0;
  int32_t pressWidth = 0, pressHeight = 0;
  uint32_t cursorKind = 0;
  uint32_t mousePhase = 0;
  int32_t lastMouseX = -1, lastMouseY = -1;
  int32_t lastMouseExtra = 0;
  int32_t lastMouseTime = 0;
  float zoomSclx = 1.0f, zoomScly = 1.0f;
  int32_t lastSampleTime = 0;

  // The pane child of a given name, null when the pane or child is missing.
  static CViewBase* PaneChild(CViewBase* pane, const char* name);

 protected:
  // The board pane's interface, null while the pane is a placeholder.
  CViewBoardPane* Board() const { return dynamic_cast<CViewBoardPane*>(boardPane); }
  int32_t RecordingY(int32_t y);
  // Takes the board's hover preview down.
  void ClearHoverPreview();
  bool Shown(CViewBase* view) const { return view && view->IsShow(); }

  CObjectList<CMouseEventItem> mouseSamples;
  CObjectList<CViewPopup> popups;
  CViewInst* ownInst = nullptr;
};
