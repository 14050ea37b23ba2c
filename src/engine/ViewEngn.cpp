/*
 * Wraps the engine's function table for the interface thread. Calls that change the object graph
 * go to the engine thread through a single command slot: Post stores a Command and its code in
 * pending, and RunPending runs it through Execute. cmdMutex and cmdCond guard the slot, and
 * pending is 0 while the slot is free. Reads, and settings that allow it, go straight to the
 * table. Deferred saves are queued in savePending and run at the start of RunPending, and each
 * save that changes the project file first keeps the file's previous content as an undo snapshot
 * that Undo and Redo reopen on the engine thread.
 */
#include "engine/ViewEngn.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "core/BaseIO.h"
#include "core/BaseLog.h"
#include "core/ItemParam.h"
#include "core/OsLayer.h"
#include "core/Result.h"
#include "core/SubttEdit.h"
#include "engine/EngineApi.h"

namespace {

// Engine settings that change the object graph and run on the engine thread
// (19 adds or removes timeline flags, a list the engine reads while it runs).
bool IsMarshalledSetting(int32_t code) {
  return code == 19 || code == 40 || code == 99 || code == 100 || code == 288 || code == 289 || code == 0x50000;
}

// Group commands: they change the item-group lists, which the engine thread
// also changes when it deletes items, so they run on the engine thread.
bool IsGroupCommand(int32_t code) { return code == 320 || code == 321; }

// Engine settings passed straight on without waiting for a pending request.
bool IsDirectSetting(int32_t code) {
  switch (code) {
    case 4:
    case 7:
    case 8:
    case 9:
    case 10:
    case 12:
    case 13:
    case 16:
    case 20:
    case 21:
    case 33:
    case 41:
    case 53:
    case 54:
    case 257:
      return true;
    default:
      return false;
  }
}

// Item properties written straight through, with no broadcast.
bool IsPlainParam(int32_t id) {
  return id == 0x10008 || id == 0x10019 || id == 0x10021 || id == 0x1004C || (id >= 0x10067 && id <= 0x1006A) ||
         id == 0x30010 || (id >= 0x4004A && id <= 0x4004D);
}

// Item properties whose writes make or release engine objects.
bool IsMarshalledParam(int32_t id) {
  return (id >= 0x10075 && id <= 0x1007E) || id == 0x10090 || id == 0x20100 || id == 0x20107 || id == 0x1004F ||
         id == 0x10020 || id == 0x10007 || id == 0x20101 || id == 0x20102 || id == 0x10016 || id == 0x20106 ||
         // Sentence edits change the list the engine thread draws and speaks from.
         id == QOR_PARAM_SENTENCE_TIMES || id == QOR_PARAM_SENTENCE_DELETE || id == QOR_PARAM_SENTENCE_INSERT ||
         id == QOR_PARAM_SENTENCE_SELECT || id == QOR_PARAM_SENTENCE_SPEECH;
}

// Returns a malloc copy that the caller frees with free. Null text, or a failed allocation, gives
// null, which SaveProject then treats as no save-as path.
char* CopyText(const char* text) {
  if (!text) return nullptr;
  size_t n = std::strlen(text) + 1;
  char* copy = static_cast<char*>(std::malloc(n));
  if (copy) std::memcpy(copy, text, n);
  return copy;
}

// True when both files read whole and hold the same bytes.
bool SameFile(const char* a, const char* b) {
  CIORead ra, rb;
  char* ta = nullptr;
  char* tb = nullptr;
  int32_t na = ra.Read(a, &ta);
  int32_t nb = rb.Read(b, &tb);
  // A file that cannot be read counts as different, so SaveWithHistory then makes a record.
  if (na < 0 || nb < 0 || !ta || !tb) return false;
  return na == nb && std::memcmp(ta, tb, (size_t)na) == 0;
}

}  // namespace

CViewEngn::CViewEngn(CViewEngnOwner* owner) : CBaseObject(nullptr), owner(owner) {
  SetName("CViewEngn");
  // Zeroing the table makes every api.handle test fail until CreateEngine fills it, so calls made
  // before then return kErrState, null or -1.
  std::memset(static_cast<void*>(&api), 0, sizeof(api));
}

CViewEngn::~CViewEngn() {
  std::free(projectPath);
  std::free(saveAsPath);
  // The records are freed but their snapshot files stay on disk, because deleteFiles is false.
  DeleteList(undoList, false);
  DeleteList(redoList, false);
}

bool CViewEngn::OnEngineThread() const { return std::this_thread::get_id() == engineThread; }

// ---- Engine life -------------------------------------------------------------------------------

int32_t CViewEngn::CreateEngine() {
  // Every test against engineThread (Post running inline, SetInfo skipping its wait) depends on
  // CreateEngine being called on the thread that later calls RunPending.
  engineThread = std::this_thread::get_id();
  std::memset(static_cast<void*>(&api), 0, sizeof(api));
  qorCreateEngine(&api, this);
  // These calls run on the recorded engine thread, so none of them is posted. Codes 22, 23 and 48
  // are neither direct nor group settings, so each goes to the table and is then broadcast.
  SetInfo(22, owner->GetHwVideoDec(), 0, nullptr);
  SetInfo(23, owner->GetHwVideoEnc(), 0, nullptr);
  owner->PostUsage(0, 0, 0, nullptr, 0);
  SetInfo(48, 0, 0, const_cast<char*>(owner->GetMaterialFolder()));
  return qor::kOk;
}

int32_t CViewEngn::DestroyEngine() {
  qorDestroyEngine(&api);
  std::memset(static_cast<void*>(&api), 0, sizeof(api));
  return qor::kOk;
}

// ---- Command protocol --------------------------------------------------------------------------

bool CViewEngn::IsIdle(bool check) { return !check || pending.load() == 0; }

int32_t CViewEngn::WaitIdle(int32_t ms) {
  (void)ms;
  while (pending.load() != 0) TimeSleepUs(1000);
  return qor::kOk;
}

int32_t CViewEngn::WaitIdleFor(int32_t ms) {
  if (pending.load() == 0) return qor::kOk;
  // The tick difference is compared with ms as it stands. The wait gives up on the first poll
  // after more than ms ticks while a request is still pending.
  int32_t start = TimeGetTick();
  while (pending.load() != 0) {
    if (TimeGetTick() - start > ms) return qor::kErrPending;
    TimeSleepUs(1000);
  }
  return qor::kOk;
}

int32_t CViewEngn::Post(int32_t cmd, Command& io) {
  // A request made on the engine thread itself would wait for its own pass:
  // it runs at once instead.
  if (OnEngineThread()) {
    Execute(cmd, io);
    return qor::kOk;
  }
  // A request that cannot be made or is not taken within the wait is given
  // up: the interface never waits longer for the engine thread. It is
  // logged, as the action it carried is lost.
  auto givenUp = [this, cmd](const char* why) {
    QLOG_WARN("The engine request %d is given up: %s within %d ms.", cmd, why, (int)kWaitMs);
    return qor::kErrPending;
  };
  if (WaitIdleFor(kWaitMs) != qor::kOk) return givenUp("an earlier request did not end");
  std::unique_lock<std::mutex> lock(cmdMutex);
  // Another poster may have stored its request since the unlocked test; wait
  // for that one too rather than replacing it.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
  // wait_until with a predicate returns the predicate's value at the deadline, so false means the
  // slot was still taken after kWaitMs.
  if (!cmdCond.wait_until(lock, deadline, [this] { return pending.load() == 0; }))
    return givenUp("an earlier request did not end");
  // The runner reads pending again under cmdMutex, so it sees these arguments together with the
  // code.
  command = io;
  pending.store(cmd);
  deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
  // This wait releases cmdMutex so that RunPending can take it. The predicate turns true once the
  // runner stores 0 after Execute.
  if (!cmdCond.wait_until(lock, deadline, [this] { return pending.load() == 0; })) {
    // Not taken in time. The runner holds the command mutex for the whole
    // run, so the request has not started: withdraw it, so that it never
    // runs with the arguments of a caller that has returned.
    pending.store(0);
    command = Command();
    cmdCond.notify_all();
    return givenUp("the engine thread did not take it");
  }
  // The engine's outputs (result, outItem, outTrack, position) come back through io. The slot is
  // then emptied so that no caller pointers stay in it.
  io = command;
  command = Command();
  return qor::kOk;
}

void CViewEngn::Execute(int32_t cmd, Command& c) {
  void* eng = api.handle;
  // result starts at 0, so commands that set no result, and unknown codes, report success.
  c.result = 0;
  switch (cmd) {
    case kCmdOpenProject:
      c.result = eng ? api.OpenProject(eng, c.path, 0) : qor::kErrState;
      break;
    case kCmdUndo:
    case kCmdUndoSteps:
      // The step count comes from the member stepCount, which RequestUndo and RequestRedo set
      // before posting, not from the Command.
      Undo(cmd == kCmdUndoSteps);
      break;
    case kCmdRedo:
    case kCmdRedoSteps:
      Redo(cmd == kCmdRedoSteps);
      break;
    case kCmdGetTrack:
      c.outTrack = eng ? api.GetTrack(eng, c.value) : nullptr;
      break;
    case kCmdRemoveTrack:
      c.result = eng ? api.RemoveTrack(eng, c.track) : qor::kErrState;
      break;
    case kCmdAddItem:
      c.outItem = eng ? api.AddItem(eng, c.track, c.path, c.type, c.time) : nullptr;
      break;
    case kCmdDeleteItem:
      c.result = eng ? api.DeleteItem(eng, c.item) : qor::kErrState;
      break;
    case kCmdMoveItem:
      c.result = eng ? api.MoveItem(eng, c.item, c.track, c.time) : qor::kErrState;
      break;
    case kCmdSplitItem:
      c.outItem = nullptr;
      c.result = eng ? api.SplitItem(eng, c.item, c.time, c.type, &c.outItem) : qor::kErrState;
      break;
    case kCmdSeek:
      c.position = eng ? api.Seek(eng, c.time) : -1;
      break;
    case kCmdSetInfo:
      c.result = eng ? api.SetInfo(eng, c.code, c.value, c.arg, c.ptr) : qor::kErrState;
      break;
    case kCmdSetParam:
      // Item parameters need no engine handle, only the SetParam entry of the table.
      c.result = api.SetParam ? api.SetParam(c.item, c.code, c.value, c.arg, c.ptr) : qor::kErrState;
      break;
    default:
      break;
  }
}

int32_t CViewEngn::RunPending() {
  // saveMutex stays held for the whole call, including the command, so ClearHistory and the
  // queueing in SaveProject wait for a run in progress.
  std::lock_guard<std::mutex> save(saveMutex);
  // A queued save runs before the command, on the engine thread.
  if (savePending) {
    savePending = false;
    SaveWithHistory();
  }
  // The unlocked test avoids taking cmdMutex on passes with nothing to run. The code is read again
  // under the lock because Post may withdraw it in between.
  if (pending.load() == 0) return qor::kNotAvailable;
  std::unique_lock<std::mutex> lock(cmdMutex);
  int32_t cmd = pending.load();
  if (cmd == 0) return qor::kNotAvailable;  // withdrawn meanwhile
  Execute(cmd, command);
  // pending becomes 0 only after Execute, while cmdMutex is held, so a poster that timed out
  // cannot withdraw a request that has already run.
  pending.store(0);
  lock.unlock();
  // notify_all wakes both the poster waiting for its result and any poster waiting for the slot.
  cmdCond.notify_all();
  return qor::kOk;
}

// ---- Marshalled requests -----------------------------------------------------------------------

int32_t CViewEngn::RequestUndo(int32_t steps) {
  Command c;
  // Steps below 1 ask for one step. With steps n of 1 or more, Reopen first moves n records across
  // and then reopens the next one. For example, with undo records u1, u2, u3 and n 1, u3 moves and
  // u2 is reopened. The Post result is ignored.
  stepCount = steps;
  Post(steps < 1 ? kCmdUndo : kCmdUndoSteps, c);
  return qor::kOk;
}

int32_t CViewEngn::RequestRedo(int32_t steps) {
  Command c;
  stepCount = steps;
  Post(steps < 1 ? kCmdRedo : kCmdRedoSteps, c);
  return qor::kOk;
}

void* CViewEngn::GetTrack(int32_t trackId) {
  if (!api.handle) return nullptr;
  Command c;
  c.value = trackId;
  // The output is read only on success, so a request that was given up returns null, as a missing
  // track does.
  if (Post(kCmdGetTrack, c) != qor::kOk) return nullptr;
  return c.outTrack;
}

int32_t CViewEngn::RemoveTrack(void* track) {
  if (!api.handle) return qor::kErrState;
  Command c;
  c.track = track;
  int32_t rc = Post(kCmdRemoveTrack, c);
  return rc != qor::kOk ? rc : c.result;
}

void* CViewEngn::AddItem(void* track, const char* path, int32_t type, int64_t start) {
  if (!api.handle) return nullptr;
  Command c;
  c.track = track;
  c.path = path;
  c.type = type;
  c.time = start;
  if (Post(kCmdAddItem, c) != qor::kOk) return nullptr;
  // Usage is posted only for an item added to a track, and only after the request has run.
  if (track) owner->PostUsage(2, 0, 0, path, path ? (int32_t)std::strlen(path) : 0);
  return c.outItem;
}

int32_t CViewEngn::DeleteItem(void* item) {
  if (!api.handle) return qor::kErrState;
  Command c;
  c.item = item;
  int32_t rc = Post(kCmdDeleteItem, c);
  if (rc != qor::kOk) return rc;
  owner->PostUsage(3, 0, 0, nullptr, 0);
  return c.result;
}

int32_t CViewEngn::MoveItem(void* item, void* track, int64_t start) {
  if (!api.handle || !item) return qor::kErrState;
  Command c;
  c.item = item;
  c.track = track;
  c.time = start;
  int32_t rc = Post(kCmdMoveItem, c);
  if (rc != qor::kOk) return rc;
  owner->PostUsage(4, 0, 0, nullptr, 0);
  return c.result;
}

int32_t CViewEngn::SplitItem(void* item, int64_t time, int32_t mode, void** newItem) {
  if (newItem) *newItem = nullptr;
  if (!api.handle) return qor::kErrState;
  Command c;
  c.item = item;
  c.time = time;
  c.type = mode;
  int32_t rc = Post(kCmdSplitItem, c);
  if (rc != qor::kOk) return rc;
  if (newItem) *newItem = c.outItem;
  owner->PostUsage(4, 0, 0, nullptr, 0);
  return c.result;
}

void CViewEngn::Seek(int64_t time) {
  if (!api.handle) return;
  // While editing, the seek goes straight to the engine on the calling thread. Otherwise it is
  // posted.
  if (owner->IsEditing()) {
    api.Seek(api.handle, time);
    if (owner->HasRecordingItem()) owner->SetRecordingStartPos(time);
    return;
  }
  Command c;
  c.time = time;
  Post(kCmdSeek, c);  // dropped when an earlier request did not finish
}

int32_t CViewEngn::SetInfo(int32_t code, int32_t value, int64_t arg, void* ptr) {
  if (!api.handle) return qor::kErrState;
  // Before code 290 is passed on, the engine's current value for 290 is read, and a recording item
  // is paused when that value is non-zero.
  if (code == 290 && owner->HasRecordingItem()) {
    int32_t running = 0;
    GetInfo(290, &running, nullptr, nullptr);
    owner->SetRecordingPaused(running != 0);
  }
  // Code 49 drops a built project path and builds it again from the owner's current draft folder
  // and name. When no path has been built yet, nothing happens here.
  if (code == 49 && projectPath) {
    std::free(projectPath);
    projectPath = nullptr;
    BuildProjectPath();
  }
  // Direct settings skip both the idle wait and the broadcast. SetPreviewSize (13), SetMovieSize
  // (12) and StartExport (20) take this branch.
  if (IsDirectSetting(code)) return api.SetInfo(api.handle, code, value, arg, ptr);
  // Group commands are posted without the idle wait and return without a broadcast.
  if (IsGroupCommand(code)) {
    Command c;
    c.code = code;
    c.value = value;
    c.arg = arg;
    c.ptr = ptr;
    int32_t rc = Post(kCmdSetInfo, c);
    return rc != qor::kOk ? rc : c.result;
  }
  // Every other setting first waits for a free slot, except on the engine thread, where Post runs
  // inline anyway.
  if (!OnEngineThread() && WaitIdleFor(kWaitMs) != qor::kOk) return qor::kErrPending;
  int32_t result;
  if (IsMarshalledSetting(code)) {
    Command c;
    c.code = code;
    c.value = value;
    c.arg = arg;
    c.ptr = ptr;
    int32_t rc = Post(kCmdSetInfo, c);
    result = rc != qor::kOk ? rc : c.result;
  } else {
    result = api.SetInfo(api.handle, code, value, arg, ptr);
  }
  // The broadcast follows even when the setting failed or was given up.
  owner->BroadcastEvent(code, 0);
  return result;
}

int32_t CViewEngn::PostParam(void* item, int32_t id, int32_t value, int64_t arg, void* ptr) {
  // Parameters that are not marshalled go straight to the table on the calling thread.
  if (!IsMarshalledParam(id)) return api.SetParam ? api.SetParam(item, id, value, arg, ptr) : qor::kErrState;
  Command c;
  c.item = item;
  c.code = id;
  c.value = value;
  c.arg = arg;
  c.ptr = ptr;
  int32_t rc = Post(kCmdSetParam, c);
  return rc != qor::kOk ? rc : c.result;
}

int32_t CViewEngn::SetParam(void* item, int32_t id, int32_t value, int64_t arg, void* ptr, bool broadcast) {
  if (!api.handle || !item) return qor::kErrArg;
  // Plain parameters return before the broadcast, whatever broadcast says.
  if (IsPlainParam(id)) return api.SetParam(item, id, value, arg, ptr);
  int32_t rc = PostParam(item, id, value, arg, ptr);
  // During a drag of kind 4, position, scale and angle writes only ask for a redraw. They skip the
  // broadcast and report kOk even when the write failed.
  if (owner->GetDragKind() == 4 && (id == QOR_PARAM_POSITION || id == QOR_PARAM_SCALE || id == QOR_PARAM_ANGLE)) {
    owner->RequestDraw(true);
    return qor::kOk;
  }
  // The third argument is true for ids above 0x19999, for example 0x20100 but not 0x10075.
  if (broadcast) owner->BroadcastItemParam(item, id, id > 0x19999);
  return rc;
}

int32_t CViewEngn::SetParamSelected(void* item, int32_t id, int32_t value, int64_t arg, void* ptr, bool broadcast) {
  if (!api.handle) return qor::kErrState;
  int32_t count = owner->GetSelectedCount();
  // An explicit item, or a selection of at most one, is written to that item or to the current
  // item. A larger selection is written to each selected item in turn, and the results are
  // dropped.
  if (item || count <= 1) {
    SetParam(item ? item : owner->GetCurrentItem(), id, value, arg, ptr, broadcast);
  } else {
    for (int32_t i = 0; i < count; i++) SetParam(owner->GetSelectedItem(i), id, value, arg, ptr, broadcast);
  }
  int32_t handle = owner->GetCanvasHandleCode();
  // A deferred save is queued after the writes only when the canvas handle code is 0 or 1002.
  if (handle == 0 || handle == 1002) SaveProject(nullptr, false);
  return qor::kOk;
}

// ---- Direct operations -------------------------------------------------------------------------

int32_t CViewEngn::OpenProject(const char* path) {
  if (!api.handle) return qor::kErrState;
  owner->PostUsage(1, 0, 0, nullptr, 0);
  // Forgetting the path makes the next BuildProjectPath take the owner's draft folder and name
  // again.
  ForgetProjectPath();
  // The records of the previous draft name snapshots that are gone.
  ClearHistory();
  // The open rebuilds the timeline: it runs on the engine thread, between
  // two compositions.
  Command c;
  c.path = path;
  int32_t rc = Post(kCmdOpenProject, c);
  return rc != qor::kOk ? rc : c.result;
}

bool CViewEngn::CanUndo() {
  std::lock_guard<std::recursive_mutex> hold(historyMutex);
  return undoList.GetHead() != nullptr;
}

bool CViewEngn::CanRedo() {
  std::lock_guard<std::recursive_mutex> hold(historyMutex);
  return redoList.GetHead() != nullptr;
}

int32_t CViewEngn::StartPreview() {
  if (!api.handle) return qor::kErrState;
  owner->PostUsage(5, 0, 0, nullptr, 0);
  if (owner->HasRecordingItem()) owner->SetRecordingPaused(false);
  return api.StartPreview(api.handle);
}

int32_t CViewEngn::StartExport(const char* path) {
  if (!api.handle) return qor::kErrState;
  owner->PostUsage(6, 0, 0, path, path ? (int32_t)std::strlen(path) : 0);
  SetInfo(20, owner->GetCodecProfile(), 0, nullptr);
  return api.StartExport(api.handle, path);
}

int32_t CViewEngn::Stop() {
  if (!api.handle) return qor::kErrState;
  int32_t rc = api.Stop(api.handle);
  if (owner->HasRecordingItem() && owner->GetRecordingStartPos() >= 0) owner->StopRecording(false);
  return rc;
}

int32_t CViewEngn::SetCallbacks(void* user, qorNotifyFn notify, qorGenericFn further) {
  return api.handle ? api.SetCallbacks(api.handle, user, notify, further) : qor::kErrState;
}

int32_t CViewEngn::SetCallbacksEx(void* user, qorGenericFn a, qorGenericFn b) {
  return api.handle ? api.SetCallbacksEx(api.handle, user, a, b) : qor::kErrState;
}

int32_t CViewEngn::RenderAt(int64_t time, int32_t a, int32_t b, int32_t mode) {
  return api.handle ? api.RenderAt(api.handle, time, a, b, mode) : qor::kErrState;
}

int32_t CViewEngn::RenderFrame(qorRenderFrame* request) {
  return api.handle ? api.RenderFrame(api.handle, request) : qor::kErrState;
}

int32_t CViewEngn::ReadAudio(void* block) { return api.handle ? api.ReadAudio(api.handle, block) : qor::kErrState; }

int64_t CViewEngn::GetPosition() { return api.handle ? api.GetPosition(api.handle) : -1; }
int64_t CViewEngn::GetDuration() { return api.handle ? api.GetDuration(api.handle) : 0; }

void CViewEngn::SetBoardView(double msPerPixel, int64_t scrollPos, int64_t rightEdge) {
  if (!api.handle) return;
  api.SetInfo(api.handle, 33, 0, scrollPos, nullptr);
  api.SetInfo(api.handle, 34, 0, rightEdge, nullptr);
  api.SetInfo(api.handle, 35, 0, 0, &msPerPixel);
}

void CViewEngn::SendNullInfo(int32_t ignored) {
  (void)ignored;
  if (api.handle) api.SetInfo(api.handle, 0, 0, 0, nullptr);
}

void CViewEngn::SetPreviewSize(int32_t width, int32_t height) {
  if (api.handle) SetInfo(13, width, height, nullptr);
}

void CViewEngn::SetMovieSize(int32_t width, int32_t height) {
  if (api.handle) SetInfo(12, width, height, nullptr);
}

int32_t CViewEngn::GetTrackCount() { return api.handle ? api.GetTrackCount(api.handle) : qor::kErrState; }

void* CViewEngn::GetTrackAt(int32_t index, int32_t* trackId) {
  return api.handle ? api.GetTrackAt(api.handle, index, trackId) : nullptr;
}

int32_t CViewEngn::GetItemCount(void* track) {
  return api.handle ? api.GetItemCount(api.handle, track) : qor::kErrState;
}

void* CViewEngn::GetItemAt(void* track, int32_t index) {
  return api.handle ? api.GetItemAt(api.handle, track, index) : nullptr;
}

int32_t CViewEngn::GetInfo(int32_t code, int32_t* outInt, int64_t* outI64, void* ptr) {
  return api.handle ? api.GetInfo(api.handle, code, outInt, outI64, ptr) : qor::kErrState;
}

int32_t CViewEngn::GetItemPicture(void* item, int64_t time, int32_t mode, qorRenderFrame* target) {
  return api.handle ? api.GetItemPicture(item, time, mode, target) : qor::kErrState;
}

int32_t CViewEngn::GetParam(void* item, int32_t id, int32_t* outInt, int64_t* outI64, void* ptr) {
  if (!api.handle) return qor::kErrState;
  if (!item) return qor::kErrArg;
  return api.GetParam(item, id, outInt, outI64, ptr);
}

// ---- Saves and history -------------------------------------------------------------------------

void CViewEngn::ForgetProjectPath() {
  std::free(projectPath);
  projectPath = nullptr;
}

void CViewEngn::BuildProjectPath() {
  // An existing path is kept. Code 49 and OpenProject clear it to force a rebuild.
  if (projectPath) return;
  const char* folder = owner->GetDraftFolder();
  const char* name = owner->GetDraftName();
  if (!folder || !name) return;
  projectPath = static_cast<char*>(std::calloc(1, 1024));
  // The folder is joined as it stands, so it must end with a separator: folder "d/" and name "a"
  // give "d/a.qor". Paths of 1024 bytes or more are cut short by snprintf.
  if (projectPath) std::snprintf(projectPath, 1024, "%s%s.qor", folder, name);
}

int32_t CViewEngn::SaveProject(const char* path, bool immediate) {
  const char* folder = owner->GetDraftFolder();
  if (!owner->IsEditing() || !folder || !*folder || !api.handle) return qor::kErrState;
  BuildProjectPath();
  if (immediate) {
    // Save-as and the save on quitting: the caller learns whether the file
    // was written.
    const char* target = path ? path : projectPath;
    if (!target) return qor::kErrState;
    return api.SaveProject(api.handle, target, 0);
  }
  // A deferred save notifies the owner and queues the work for RunPending. A later call before
  // that run replaces the save-as path, and a null path clears it, so the draft file is then saved
  // with history.
  owner->PostEvent(0x50000400, 1, 0, nullptr);
  {
    std::lock_guard<std::mutex> save(saveMutex);
    savePending = true;
    std::free(saveAsPath);
    saveAsPath = CopyText(path);
  }
  owner->ReloadPropertyPanel();
  return qor::kOk;
}

void CViewEngn::MakeRecord(CObjectList<CHistItem>& list, const char* prefix) {
  std::lock_guard<std::recursive_mutex> hold(historyMutex);
  CHistItem* rec = new CHistItem();
  // The name joins the prefix, the wall-clock seconds and the tick count.
  std::snprintf(rec->name, sizeof(rec->name), "%s_%d_%d.qor", prefix, (int)std::time(nullptr), (int)TimeGetTick());
  // Two records within one tick would share a name: add a suffix.
  for (int n = 1;; n++) {
    bool clash = false;
    // The clash test covers both lists, because records move from one list to the other.
    for (CObjectList<CHistItem>* l : {&undoList, &redoList}) {
      POSITION pos = l->GetHeadPosition();
      while (pos && !clash) clash = std::strcmp(l->GetNext(pos)->name, rec->name) == 0;
    }
    if (!clash) break;
    std::snprintf(rec->name, sizeof(rec->name), "%s_%d_%d_%d.qor", prefix, (int)std::time(nullptr), (int)TimeGetTick(),
                  n);
  }
  // The record is listed before its file is copied. Without a project path or a snapshot folder it
  // has no file, a case that Reopen handles.
  list.AddTail(rec);
  rec->tick = TimeGetTick();
  if (projectPath && owner->GetSnapshotFolder()) {
    std::string target = std::string(owner->GetSnapshotFolder()) + rec->name;
    // The snapshot holds the project file as last saved, not the engine's unsaved state.
    FileCopy(projectPath, target.c_str());
  }
}

void CViewEngn::DeleteList(CObjectList<CHistItem>& list, bool deleteFiles) {
  std::lock_guard<std::recursive_mutex> hold(historyMutex);
  // Records are freed from the head. With deleteFiles, and a snapshot folder set, their snapshot
  // files are removed as well.
  while (CHistItem* rec = list.RemoveHead()) {
    if (deleteFiles && owner->GetSnapshotFolder())
      FileDelete((std::string(owner->GetSnapshotFolder()) + rec->name).c_str());
    delete rec;
  }
}

void CViewEngn::ClearHistory() {
  // Taking saveMutex keeps the history from being cleared while RunPending saves with history.
  std::lock_guard<std::mutex> save(saveMutex);
  DeleteList(undoList, false);
  DeleteList(redoList, false);
}

int32_t CViewEngn::SaveWithHistory() {
  if (!api.handle) return qor::kOk;
  // A queued save-as writes only the given path and makes no history record. The path is used up
  // by this save.
  if (saveAsPath) {
    api.SaveProject(api.handle, saveAsPath, 0);
    std::free(saveAsPath);
    saveAsPath = nullptr;
    return qor::kOk;
  }
  BuildProjectPath();
  if (!projectPath) return qor::kOk;
  // With no undo record yet, changed stays true, so the first save always makes a record.
  // Otherwise the project file on disk, before this save, is compared with the newest undo
  // snapshot.
  bool changed = true;
  std::string newest;
  {
    std::lock_guard<std::recursive_mutex> hold(historyMutex);
    if (CHistItem* rec = undoList.GetTail()) newest = rec->name;
  }
  if (!newest.empty()) {
    std::string snap = std::string(owner->GetSnapshotFolder() ? owner->GetSnapshotFolder() : "") + newest;
    changed = !SameFile(projectPath, snap.c_str());
  }
  if (changed) {
    // The undo record copies the file as it was before this save, so an undo returns to the last
    // saved state. A changed save drops every redo record and its file.
    MakeRecord(undoList, "undo");
    DeleteList(redoList, true);
  }
  api.SaveProject(api.handle, projectPath, 0);
  return qor::kOk;
}

int32_t CViewEngn::Reopen(CObjectList<CHistItem>& from, CObjectList<CHistItem>& to, bool steps) {
  CHistItem* rec;
  {
    std::lock_guard<std::recursive_mutex> hold(historyMutex);
    if (steps) {
      // With steps, stepCount records move from the tail of from to to without being opened, and
      // they keep their files. The record after them is the one reopened.
      for (int32_t i = 0; i < stepCount; i++) {
        CHistItem* moved = from.RemoveTail();
        if (!moved) break;
        to.AddTail(moved);
      }
    }
    // An empty list leaves nothing to reopen, although the caller has already added its record to
    // the other list.
    rec = from.RemoveTail();
  }
  if (!rec) return qor::kOk;
  std::string snap = std::string(owner->GetSnapshotFolder() ? owner->GetSnapshotFolder() : "") + rec->name;
  if (FileExists(snap.c_str())) {
    // The snapshot is opened and copied over the project file, so the next save compares against
    // it.
    if (api.handle) api.OpenProject(api.handle, snap.c_str(), 1);
    if (projectPath) FileCopy(snap.c_str(), projectPath);
  } else if (api.handle) {
    // The record of a new draft's first edit copied a project file that
    // did not exist yet: it stands for the empty timeline. Empty the engine
    // and save that as the project, so that a later record copies it.
    for (int32_t i = api.GetTrackCount(api.handle) - 1; i >= 0; i--) {
      void* track = api.GetTrackAt(api.handle, i, nullptr);
      if (!track) continue;
      for (int32_t k = api.GetItemCount(api.handle, track) - 1; k >= 0; k--)
        if (void* item = api.GetItemAt(api.handle, track, k)) api.DeleteItem(api.handle, item);
      api.RemoveTrack(api.handle, track);
    }
    if (projectPath) api.SaveProject(api.handle, projectPath, 0);
  }
  // The snapshot file and its record are removed once used, because their state now lives in the
  // project file.
  FileDelete(snap.c_str());
  delete rec;
  return qor::kOk;
}

int32_t CViewEngn::Undo(bool steps) {
  BuildProjectPath();
  // The current project file is recorded on the redo list first, so that a Redo can return to it.
  MakeRecord(redoList, "redo");
  return Reopen(undoList, redoList, steps);
}

int32_t CViewEngn::Redo(bool steps) {
  BuildProjectPath();
  // The current project file is recorded on the undo list first, so that an Undo can return to it.
  MakeRecord(undoList, "undo");
  return Reopen(redoList, undoList, steps);
}
