#include "core/BaseInst.h"

#include <cstdio>
#include <cstring>

#include "core/LibCuda.h"
#include "core/MutexLock.h"
#include "core/OsLayer.h"
#include "core/Result.h"

namespace {
std::atomic<const CBaseInst::TimelineMaker*> g_timelineMaker{nullptr};
std::atomic<const CBaseInst::MediaPoolMaker*> g_mediaPoolMaker{nullptr};

// Copies a folder text into a 1024-byte field; a text that does not fit
// leaves the field empty rather than cut.
void SetFolder(char (&field)[1024], const char* a, const char* b = "") {
  int n = snprintf(field, sizeof(field), "%s%s", a, b);
  if (n < 0 || n >= (int)sizeof(field)) field[0] = 0;
}
std::atomic<qorIPMngCreateFn>& IPMngCreate() {
  static std::atomic<qorIPMngCreateFn> fn{nullptr};
  return fn;
}
std::atomic<qorIPMngDeleteFn>& IPMngDelete() {
  static std::atomic<qorIPMngDeleteFn> fn{nullptr};
  return fn;
}
}  // namespace

void CBaseInst::SetIPMngFactory(qorIPMngCreateFn create, qorIPMngDeleteFn destroy) {
  IPMngCreate().store(create);
  IPMngDelete().store(destroy);
}

CBaseInst::CBaseInst() {
  threadLock = new CMutexLock();
  ResetThreads();
  dnsMode[0] = 0;
  char dir[1024];
  if (ModuleGetDir(nullptr, dir, sizeof(dir)) != 0) dir[0] = 0;
  // Until the interface hands over its folders, whatever the engine writes
  // goes to the user's data folder, never beside the program.
  char data[1024];
  if (UserDataGetDir(data, sizeof(data)) != 0) SetFolder(data, dir, "qorMaterial/");
  SetFolder(projectFolder, data);
  SetFolder(materialFolder, data);
  SetFolder(draftFolder, data);
  SetFolder(outputFolder, data);
  // The program folder is also the fallback folder of the library loader.
  LibSetFallbackDir(dir);
}

CBaseInst::~CBaseInst() {
  // Managers go in this order: timeline (stopped first), media pool, CUDA
  // loader, address cache.
  if (movieMng) {
    const TimelineMaker* maker = g_timelineMaker.load();
    if (maker) {
      maker->stop(movieMng);
      maker->destroy(movieMng);
    }
    movieMng = nullptr;
  }
  if (mediaMng) {
    const MediaPoolMaker* pool = g_mediaPoolMaker.load();
    if (pool) pool->destroy(mediaMng);
    mediaMng = nullptr;
  }
  delete libCuda;
  libCuda = nullptr;
  if (ipMng) {
    qorIPMngDeleteFn destroy = IPMngDelete().load();
    if (destroy) destroy(ipMng);
    ipMng = nullptr;
  }
  delete threadLock;
  threadLock = nullptr;
}

CBaseInst* CBaseInst::InitManagers(CBaseInst* inst) {
  if (!inst) return inst;
  // Creation order: address cache, media pool, timeline manager (each
  // constructed with the context), then the CUDA loader, unloaded. The
  // address cache comes from the creator the network library registered
  // (without one the context has none and connections to host names fail),
  // the media pool and the timeline manager from the makers the movie
  // library registered.
  qorIPMngCreateFn create = IPMngCreate().load();
  if (create && !inst->ipMng) inst->ipMng = create(inst);
  const MediaPoolMaker* pool = g_mediaPoolMaker.load();
  if (pool && !inst->mediaMng) inst->mediaMng = pool->create(inst);
  const TimelineMaker* maker = g_timelineMaker.load();
  if (maker && !inst->movieMng) inst->movieMng = maker->create(inst);
  inst->libCuda = new CLibCuda();
  return inst;
}

bool CBaseInst::IsClosing(CBaseInst* inst) { return inst && inst->engineState.load() == kStateClosing; }
bool CBaseInst::IsLoading(CBaseInst* inst) { return inst && inst->engineState.load() == kStateLoading; }
bool CBaseInst::IsEditing(CBaseInst* inst) { return inst && inst->engineState.load() == kStateEditing; }
bool CBaseInst::IsExporting(CBaseInst* inst) { return inst && inst->engineState.load() == kStateExport; }
bool CBaseInst::IsPlaying(CBaseInst* inst) { return inst && inst->engineState.load() == kStatePreview; }

void CBaseInst::SetEngineState(CBaseInst* inst, int32_t state) {
  if (inst) inst->engineState.store(state);
}

void CBaseInst::SetTimelineMaker(const TimelineMaker* maker) { g_timelineMaker.store(maker); }
void CBaseInst::SetMediaPoolMaker(const MediaPoolMaker* maker) { g_mediaPoolMaker.store(maker); }

int32_t CBaseInst::Notify(CBaseInst* inst, int32_t code, int32_t value, int64_t param, void* sender, int32_t delay) {
  if (!inst) return qor::kErrArg;
  int32_t state = inst->engineState.load();
  if (state == kStateClosing) return qor::kErrState;
  if (state == kStateLoading && code != 0x20000000 && code != 0x20000010) return qor::kErrState;
  qorEventItem record;
  record.code = code;
  record.value = value;
  record.param = param;
  record.data = sender;
  record.delay = delay;
  if (inst->hostNotify) inst->hostNotify(inst->hostUser, &record, delay < 0 ? 1 : 0);
  return 0;
}

uint32_t CBaseInst::EnterThread() {
  CAutoLock lock(threadLock);
  uint32_t self = ThreadGetCurrentId();
  int row = -1;
  for (int i = 0; i < kThreadRows; i++)
    if (threadIds[i] == self) {
      row = i;
      break;
    }
  if (row < 0)
    for (int i = 0; i < kThreadRows; i++)
      if (threadIds[i] == 0) {
        row = i;
        break;
      }
  if (row < 0) return 1;  // table full: not counted
  threadIds[row] = self;
  return ++threadCounts[row];
}

uint32_t CBaseInst::LeaveThread() {
  CAutoLock lock(threadLock);
  uint32_t self = ThreadGetCurrentId();
  for (int i = 0; i < kThreadRows; i++) {
    if (threadIds[i] != self) continue;
    if (threadCounts[i] > 0) threadCounts[i]--;
    if (threadCounts[i] == 0) threadIds[i] = 0;
    return threadCounts[i];
  }
  return 0;  // a thread without a row: the table stays unchanged
}

int32_t CBaseInst::ResetThreads() {
  CAutoLock lock(threadLock);
  memset(threadIds, 0, sizeof(threadIds));
  memset(threadCounts, 0, sizeof(threadCounts));
  return 0;
}
