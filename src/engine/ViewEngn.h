// The interface's single holder of an engine. Requests that change the
// engine's object graph (tracks, items, some settings and item properties)
// are stored here by the interface thread and run by the engine thread (the
// monitor canvas' render thread) at the start of its next pass; everything
// else is forwarded straight to the engine table. The bridge also keeps the
// draft's undo and redo history and runs its deferred saves.
//
// The bridge sits below the views: it reaches the view state, the timeline
// board's recording item, the canvas, the property panel and the usage
// statistics sender only through CViewEngnOwner, which the view layer
// implements.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "core/BaseList.h"
#include "core/BaseObject.h"
#include "core/QorRecords.h"

// What the bridge needs of the interface that owns it.
class CViewEngnOwner {
 public:
  virtual ~CViewEngnOwner() {}
  // Interface state 2 (editing).
  virtual bool IsEditing() = 0;
  virtual void PostEvent(int32_t code, int32_t value, int32_t delay, const char* text) = 0;
  virtual void BroadcastEvent(int32_t code, int32_t value) = 0;
  virtual void BroadcastItemParam(void* item, int32_t id, bool flag) = 0;
  // Number of selected item views and the engine item of the index-th one.
  virtual int32_t GetSelectedCount() { return 0; }
  virtual void* GetSelectedItem(int32_t index) {
    (void)index;
    return nullptr;
  }
  virtual void* GetCurrentItem() { return nullptr; }
  // Settings hwVideoDec, hwVideoEnc and codecProfile.
  virtual int32_t GetHwVideoDec() { return 0; }
  virtual int32_t GetHwVideoEnc() { return 0; }
  virtual int32_t GetCodecProfile() { return 0; }
  // Folders end with '/'. The draft name has no ".qor".
  virtual const char* GetMaterialFolder() { return nullptr; }
  virtual const char* GetDraftFolder() = 0;
  virtual const char* GetDraftName() = 0;
  // Draft folder + "reundo/".
  virtual const char* GetSnapshotFolder() = 0;
  // One usage record for the statistics sender (0 "open", 1 "openDraft",
  // 2 "addItem", 3 "delItem", 4 "modItem", 5 "play", 6 "make").
  virtual void PostUsage(int32_t kind, int64_t a, int64_t b, const void* data, int32_t count) {
    (void)kind, (void)a, (void)b, (void)data, (void)count;
  }
  // Root view: drag kind (4 while an item handle is dragged on the monitor)
  // and canvas handle code (1001 pressed, 1003 moving, 1002 released, 0 none).
  virtual int32_t GetDragKind() { return 0; }
  virtual int32_t GetCanvasHandleCode() { return 0; }
  // The board's microphone recording item, when one exists.
  virtual bool HasRecordingItem() { return false; }
  virtual void SetRecordingPaused(bool paused) { (void)paused; }
  virtual void SetRecordingStartPos(int64_t time) { (void)time; }
  virtual int64_t GetRecordingStartPos() { return -1; }
  virtual void StopRecording(bool flag) { (void)flag; }
  // Has the property panel, when it exists, re-read its values.
  virtual void ReloadPropertyPanel() {}
  // Asks the canvas for a redraw; with `wait` waits until it has been served.
  virtual int32_t RequestDraw(bool wait) {
    (void)wait;
    return 0;
  }
};

// One undo or redo record: a snapshot file in the snapshot folder.
struct CHistItem {
  char name[128] = {};
  int32_t tick = 0;  // creation tick (ms)
};

class CViewEngn : public CBaseObject {
 public:
  // Command codes of the pending request.
  enum {
    kCmdOpenProject = 1,
    kCmdUndo = 5,
    kCmdRedo = 6,
    kCmdUndoSteps = 7,
    kCmdRedoSteps = 8,
    kCmdGetTrack = 10,
    kCmdRemoveTrack = 11,
    kCmdAddItem = 20,
    kCmdDeleteItem = 21,
    kCmdMoveItem = 22,
    kCmdSplitItem = 23,
    kCmdSeek = 30,
    kCmdSetInfo = 71,
    kCmdSetParam = 81,
  };
  // How long a poster waits for an earlier request and for its own (ms).
  static constexpr int32_t kWaitMs = 1000;

  explicit CViewEngn(CViewEngnOwner* owner);
  ~CViewEngn() override;
  CViewEngn(const CViewEngn&) = delete;
  CViewEngn& operator=(const CViewEngn&) = delete;

  // Engine thread: makes and destroys the engine. The thread that makes it
  // becomes the engine thread.
  virtual int32_t CreateEngine();
  virtual int32_t DestroyEngine();
  virtual int32_t OpenProject(const char* path);
  virtual int32_t SaveProject(const char* path, bool immediate);
  virtual int32_t RequestUndo(int32_t steps);
  virtual int32_t RequestRedo(int32_t steps);
  virtual bool CanUndo();  // an undo snapshot is held (the interface's HasUndo)
  virtual bool CanRedo();  // a redo snapshot is held (the interface's HasRedo)
  virtual int32_t StartPreview();
  virtual int32_t StartExport(const char* path);
  virtual int32_t Stop();
  virtual int32_t SetCallbacks(void* user, qorNotifyFn notify, qorGenericFn further);
  virtual int32_t SetCallbacksEx(void* user, qorGenericFn a, qorGenericFn b);
  virtual void* GetTrack(int32_t trackId);
  virtual int32_t RemoveTrack(void* track);
  virtual void* AddItem(void* track, const char* path, int32_t type, int64_t start);
  virtual int32_t DeleteItem(void* item);
  virtual int32_t MoveItem(void* item, void* track, int64_t start);
  virtual int32_t SplitItem(void* item, int64_t time, int32_t mode, void** newItem);
  virtual int32_t RenderAt(int64_t time, int32_t a, int32_t b, int32_t mode);
  virtual int32_t RenderFrame(qorRenderFrame* request);
  virtual int32_t ReadAudio(void* block);
  virtual void Seek(int64_t time);
  virtual int64_t GetPosition();
  virtual int64_t GetDuration();
  virtual void SetBoardView(double msPerPixel, int64_t scrollPos, int64_t rightEdge);  // the interface's SetViewRange
  virtual void SendNullInfo(int32_t ignored);
  virtual void SetPreviewSize(int32_t width, int32_t height);
  virtual void SetMovieSize(int32_t width, int32_t height);
  virtual int32_t GetTrackCount();
  virtual void* GetTrackAt(int32_t index, int32_t* trackId);
  virtual int32_t GetItemCount(void* track);
  virtual void* GetItemAt(void* track, int32_t index);
  virtual int32_t SetInfo(int32_t code, int32_t value, int64_t arg, void* ptr);
  virtual int32_t GetInfo(int32_t code, int32_t* outInt, int64_t* outI64, void* ptr);
  virtual int32_t GetItemPicture(void* item, int64_t time, int32_t mode, qorRenderFrame* target);
  virtual int32_t SetParam(void* item, int32_t id, int32_t value, int64_t arg, void* ptr, bool broadcast);
  virtual int32_t GetParam(void* item, int32_t id, int32_t* outInt, int64_t* outI64, void* ptr);
  virtual int32_t PostParam(void* item, int32_t id, int32_t value, int64_t arg, void* ptr);
  virtual int32_t SetParamSelected(void* item, int32_t id, int32_t value, int64_t arg, void* ptr, bool broadcast);
  // Engine thread, first in every pass: runs a flagged deferred save and
  // the pending request. 0x80000007 when neither was there.
  virtual int32_t RunPending();
  virtual bool IsIdle(bool check);
  virtual int32_t WaitIdle(int32_t ms);
  virtual int32_t WaitIdleFor(int32_t ms);
  // Engine thread: the deferred save with its undo snapshot, undo and redo.
  virtual int32_t SaveWithHistory();
  virtual int32_t Undo(bool steps);
  virtual int32_t Redo(bool steps);

  // Forgets the project path; it is rebuilt at the next save.
  void ForgetProjectPath();
  // Empties both history lists (their files stay).
  void ClearHistory();
  // The history lists (newest at the tail). Read them under LockHistory,
  // which every change of the lists holds (engine thread) and CanUndo and
  // CanRedo take (interface thread).
  CObjectList<CHistItem>& GetUndoList() { return undoList; }
  CObjectList<CHistItem>& GetRedoList() { return redoList; }
  std::recursive_mutex& LockHistory() { return historyMutex; }
  qorEngineApi* GetApi() { return &api; }
  const char* GetProjectPath() const { return projectPath; }
  int32_t GetStepCount() const { return stepCount; }
  // The code of the request waiting for the engine thread, 0 when none.
  int32_t GetPendingCommand() const { return pending.load(); }
  bool HasEngine() const { return api.handle != nullptr; }

 private:
  // The pending request's arguments and results.
  struct Command {
    void* track = nullptr;
    void* item = nullptr;
    int32_t code = 0;
    int32_t value = 0;
    int64_t arg = 0;
    void* ptr = nullptr;
    const char* path = nullptr;
    int32_t type = 0;
    int64_t time = 0;
    int32_t result = 0;
    int64_t position = 0;
    void* outTrack = nullptr;
    void* outItem = nullptr;
  };

  bool OnEngineThread() const;
  // Stores the request, waits for the engine thread and copies the results
  // back. kErrPending when an earlier request did not finish in time or this
  // one was not taken in time (it is then withdrawn).
  int32_t Post(int32_t cmd, Command& io);
  void Execute(int32_t cmd, Command& c);
  void BuildProjectPath();
  void MakeRecord(CObjectList<CHistItem>& list, const char* prefix);
  void DeleteList(CObjectList<CHistItem>& list, bool deleteFiles);
  int32_t Reopen(CObjectList<CHistItem>& from, CObjectList<CHistItem>& to, bool steps);

  CViewEngnOwner* owner;
  char* projectPath = nullptr;
  qorEngineApi api;
  std::atomic<int32_t> pending{0};
  Command command;
  std::mutex cmdMutex;
  std::condition_variable cmdCond;
  std::mutex saveMutex;
  bool savePending = false;
  char* saveAsPath = nullptr;
  // Guards the two history lists (held only while they are read or changed).
  std::recursive_mutex historyMutex;
  CObjectList<CHistItem> undoList;
  CObjectList<CHistItem> redoList;
  int32_t stepCount = 0;
  std::thread::id engineThread;
};
