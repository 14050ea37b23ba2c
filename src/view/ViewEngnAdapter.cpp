/*
 * Connects the view state to the engine bridge. The adapter owns the bridge and hands the bridge
 * itself as the bridge's owner. Engine requests from the view state mostly go straight to the
 * bridge; the query and parameter reads also merge the bridge's split output fields into one
 * value. The bridge's owner queries are answered from the view state, and each of them tolerates a
 * null view state. Attach must run before the view state reaches the engine through this adapter,
 * and destruction unregisters it.
 */
#include "view/ViewEngnAdapter.h"

#include "core/Result.h"
#include "view/RecordingHook.h"
#include "view/ViewEvent.h"
#include "view/ViewInst.h"

// Members start in declaration order, so inst is already set when the bridge receives this as its
// owner.
CViewEngnAdapter::CViewEngnAdapter(CViewInst* state) : inst(state), bridge(this) {}

// Unregistering here keeps the view state from holding a link to a destroyed adapter.
CViewEngnAdapter::~CViewEngnAdapter() { Detach(); }

void CViewEngnAdapter::Attach() {
  if (inst) inst->SetEngine(this);
}

void CViewEngnAdapter::Detach() {
  // The identity check leaves alone another adapter that has since been registered in this one's
  // place.
  if (inst && inst->engn == this) inst->SetEngine(nullptr);
}

// ---- The view state's link to the bridge ----------------------------------------------------------

void CViewEngnAdapter::Seek(int64_t timeMs) { bridge.Seek(timeMs); }
// Without an engine the duration is 0 and the bridge is not asked.
int64_t CViewEngnAdapter::GetDuration() { return bridge.HasEngine() ? bridge.GetDuration() : 0; }
void CViewEngnAdapter::SetBoardView(double msPerPixel, int64_t startMs, int64_t endMs) {
  bridge.SetBoardView(msPerPixel, startMs, endMs);
}
int32_t CViewEngnAdapter::SetInfo(int32_t code, int32_t value, int64_t param, void* data) {
  return bridge.SetInfo(code, value, param, data);
}
void CViewEngnAdapter::ForgetProjectPath() { bridge.ForgetProjectPath(); }
int32_t CViewEngnAdapter::SaveProject(const char* path, bool immediate) { return bridge.SaveProject(path, immediate); }
int32_t CViewEngnAdapter::GetInfo(int32_t code, int64_t* out) {
  int32_t value = 0;
  int64_t wide = 0;
  // Both outputs start at zero, so the choice below can tell an unfilled wide field. If a query
  // fills value with 25 and leaves wide at 0, out gets 25. If it fills wide with 90000, out gets
  // 90000 whatever value holds.
  int32_t rc = bridge.GetInfo(code, &value, &wide, nullptr);
  // The frame time (3) comes in microseconds with its time base beside it
  // in the wide field; every other query gives its value in one field.
  if (out) *out = code == 3 ? value : wide != 0 ? wide : value;
  return rc;
}
int32_t CViewEngnAdapter::SetParam(void* item, int32_t id, int32_t value, int64_t param, void* data, bool broadcast) {
  return bridge.SetParam(item, id, value, param, data, broadcast);
}
int32_t CViewEngnAdapter::SetParamSelected(void* item, int32_t id, int32_t value, int64_t param, void* data,
                                           bool broadcast) {
  return bridge.SetParamSelected(item, id, value, param, data, broadcast);
}
int32_t CViewEngnAdapter::GetParam(void* item, int32_t id, int32_t value, int64_t* out, void* data) {
  // The caller's value goes in through v. When the bridge leaves out at 0, v is used instead. For
  // example, value 4 with an untouched out gives out = 4, so a real result of 0 in out cannot be
  // told from no result.
  int32_t v = value;
  int32_t rc = bridge.GetParam(item, id, &v, out, data);
  if (out && *out == 0) *out = v;
  return rc;
}
bool CViewEngnAdapter::CanUndo() { return bridge.CanUndo(); }
bool CViewEngnAdapter::CanRedo() { return bridge.CanRedo(); }
int32_t CViewEngnAdapter::RequestUndo(int32_t count) { return bridge.RequestUndo(count); }
int32_t CViewEngnAdapter::RequestRedo(int32_t count) { return bridge.RequestRedo(count); }
int32_t CViewEngnAdapter::RenderAt(int64_t timeMs, int64_t rangeA, int64_t rangeB, int32_t mode) {
  // The two range bounds are narrowed to int32_t for the bridge.
  return bridge.RenderAt(timeMs, (int32_t)rangeA, (int32_t)rangeB, mode);
}

// The stats argument is unused, and the null track makes the item free-standing.
void* CViewEngnAdapter::CreatePreviewItem(void*, const char* path, int32_t type, int64_t timeMs) {
  return bridge.AddItem(nullptr, path, type, timeMs);
}

// ---- The bridge's owner: the view state -------------------------------------------------------------

bool CViewEngnAdapter::IsEditing() { return inst && inst->IsEditing(); }

void CViewEngnAdapter::PostEvent(int32_t code, int32_t value, int32_t delay, const char* text) {
  // The view state takes the arguments in a different order: param fixed at 0, then the text, then
  // the delay last.
  if (inst) inst->PostEvent(code, value, 0, const_cast<char*>(text), delay);
}

void CViewEngnAdapter::BroadcastEvent(int32_t code, int32_t value) {
  if (inst) inst->BroadcastEvent(code, value, 0);
}

void CViewEngnAdapter::BroadcastItemParam(void* item, int32_t id, bool flag) {
  if (inst) inst->BroadcastItemParam(item, id, flag ? 1 : 0);
}

int32_t CViewEngnAdapter::GetSelectedCount() { return inst ? inst->selection.GetCount() : 0; }

// Walks the selection list up to the index-th view and maps it to its engine item through the
// board link. A negative index, an index past the end or a missing board link gives null.
void* CViewEngnAdapter::GetSelectedItem(int32_t index) {
  if (!inst || !inst->boardLink || index < 0) return nullptr;
  POSITION pos = inst->selection.GetHeadPosition();
  for (int32_t i = 0; pos; i++) {
    CViewItemBase* view = inst->selection.GetNext(pos);
    if (i == index) return inst->boardLink->EngineItemOf(view);
  }
  return nullptr;
}

void* CViewEngnAdapter::GetCurrentItem() { return inst ? inst->currentItem : nullptr; }
int32_t CViewEngnAdapter::GetHwVideoDec() { return inst && inst->hwVideoDec ? 1 : 0; }
int32_t CViewEngnAdapter::GetHwVideoEnc() { return inst && inst->hwVideoEnc ? 1 : 0; }
int32_t CViewEngnAdapter::GetCodecProfile() { return inst ? inst->codecProfile : 0; }
const char* CViewEngnAdapter::GetMaterialFolder() { return inst ? inst->GetDataFolder() : nullptr; }
const char* CViewEngnAdapter::GetDraftFolder() { return inst ? inst->GetDraftFolder() : nullptr; }
const char* CViewEngnAdapter::GetDraftName() { return inst ? inst->GetDraftName() : nullptr; }

// A configured snapshot folder wins. Otherwise the draft folder gets "reundo/" appended, so a
// draft folder "drafts/a/" becomes "drafts/a/reundo/". The result is kept in a member so the
// returned pointer stays valid until the next call.
const char* CViewEngnAdapter::GetSnapshotFolder() {
  if (!inst) return nullptr;
  if (inst->reundoFolder[0]) return inst->reundoFolder;
  snapshotFolder = std::string(inst->GetDraftFolder()) + "reundo/";
  return snapshotFolder.c_str();
}

namespace {
// Null unless the root view is a CViewEvent whose recording item implements CRecordingHook. Each
// recording method looks it up again, so no pointer to a removed item is kept.
CRecordingHook* RecordingOf(CViewInst* inst) {
  CViewEvent* root = inst ? dynamic_cast<CViewEvent*>(inst->rootView) : nullptr;
  return root ? dynamic_cast<CRecordingHook*>(root->recordingItem) : nullptr;
}
}  // namespace

bool CViewEngnAdapter::HasRecordingItem() { return RecordingOf(inst) != nullptr; }

void CViewEngnAdapter::SetRecordingPaused(bool paused) {
  if (CRecordingHook* r = RecordingOf(inst)) r->HookSetPaused(paused);
}

void CViewEngnAdapter::SetRecordingStartPos(int64_t time) {
  if (CRecordingHook* r = RecordingOf(inst)) r->HookSetPosition(time);
}

int64_t CViewEngnAdapter::GetRecordingStartPos() {
  CRecordingHook* r = RecordingOf(inst);
  // -1 signals that no recording item exists.
  return r ? r->HookRecordStart() : -1;
}

void CViewEngnAdapter::StopRecording(bool flag) {
  if (CRecordingHook* r = RecordingOf(inst)) r->HookStop(flag);
}
