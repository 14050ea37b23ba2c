/*
 * Bridges the C-style render entry points to CRndModuleObject virtuals. Each entry resolves its
 * opaque handle through RndObjectOf and a dynamic_cast, returns kErrArg when that fails, and
 * otherwise forwards the call. The base class answers every operation with kErrNotSupported, so a
 * subclass overrides only what it supports. RndModuleFill zeroes a record and stores the version
 * and the renderer's handle, and the destroy exports read that handle back from byte 8 of a record
 * and delete its object.
 */
#include "render/RndModule.h"

#include <cstring>

#include "core/Result.h"

using namespace qor;

CRndModuleObject::CRndModuleObject(CBaseInst* inst) : CBaseObject(inst) { SetName("CRndModuleObject"); }

CRndModuleObject::~CRndModuleObject() {}

// These defaults report kErrNotSupported, so an entry point that reaches a renderer lacking the
// operation gets that code back.
int32_t CRndModuleObject::Init(int32_t, const qorRndInitInfo*) { return kErrNotSupported; }
int32_t CRndModuleObject::Rend(qorRenderFrame*, void*) { return kErrNotSupported; }
int32_t CRndModuleObject::RendPair(qorRenderFrame*, qorRenderFrame*, void*) { return kErrNotSupported; }
int32_t CRndModuleObject::GetDuration() { return kErrNotSupported; }
int32_t CRndModuleObject::InitSubtt(int32_t, const qorRndInitInfo*, qorSubttProp*) { return kErrNotSupported; }
int32_t CRndModuleObject::SetFont(const char*, qorSubttProp*) { return kErrNotSupported; }

CRndModuleObject* RndModuleOf(void* handle) {
  if (!handle) return nullptr;
  // dynamic_cast yields null for an object that is not a CRndModuleObject, which the callers turn
  // into kErrArg.
  return dynamic_cast<CRndModuleObject*>(RndObjectOf(handle));
}

void RndModuleFill(qorRndModule* record, size_t recordSize, CBaseObject* renderer) {
  // The size is clamped so that a caller passing a larger size gets only this library's record
  // zeroed.
  if (recordSize > sizeof(qorRndModule)) recordSize = sizeof(qorRndModule);
  std::memset(static_cast<void*>(record), 0, recordSize);
  record->version = QOR_TABLE_VERSION;
  record->handle = renderer ? RndHandleOf(renderer) : nullptr;
}

int32_t RndModuleInit(void* handle, int32_t reserved, const qorRndInitInfo* info) {
  CRndModuleObject* r = RndModuleOf(handle);
  return r ? r->Init(reserved, info) : kErrArg;
}

int32_t RndModuleRend(void* handle, qorRenderFrame* frame, void* param) {
  CRndModuleObject* r = RndModuleOf(handle);
  return r ? r->Rend(frame, param) : kErrArg;
}

int32_t SwitchRndRend(void* handle, qorRenderFrame* from, qorRenderFrame* to, void* param) {
  CRndModuleObject* r = RndModuleOf(handle);
  return r ? r->RendPair(from, to, param) : kErrArg;
}

int32_t ImageRndGetDuration(void* handle) {
  CRndModuleObject* r = RndModuleOf(handle);
  return r ? r->GetDuration() : kErrArg;
}

int32_t SubttRndInit(void* handle, int32_t reserved, const qorRndInitInfo* info, qorSubttProp* prop) {
  CRndModuleObject* r = RndModuleOf(handle);
  return r ? r->InitSubtt(reserved, info, prop) : kErrArg;
}

// Subtitle rendering shares the Rend virtual with RndModuleRend, passing prop as its param.
int32_t SubttRndRend(void* handle, qorRenderFrame* frame, void* prop) {
  CRndModuleObject* r = RndModuleOf(handle);
  return r ? r->Rend(frame, prop) : kErrArg;
}

int32_t SubttRndSetFont(void* handle, const char* fontFile, qorSubttProp* prop) {
  CRndModuleObject* r = RndModuleOf(handle);
  // Unlike the other entries, this one also rejects a null prop with kErrArg before forwarding.
  if (!r || !prop) return kErrArg;
  return r->SetFont(fontFile, prop);
}

namespace {

// The handle sits at byte 8 of every record.
constexpr size_t kHandleOffset = 8;
static_assert(offsetof(qorRndModule, handle) == kHandleOffset, "handle offset");
static_assert(offsetof(qorViewRndModule, handle) == kHandleOffset, "handle offset");

int32_t DestroyRecord(void* record) {
  if (!record) return kErrArg;
  unsigned char* bytes = static_cast<unsigned char*>(record);
  void* handle = nullptr;
  // memcpy reads the pointer without assuming the record's type or alignment, so one routine
  // serves both record layouts checked above.
  std::memcpy(&handle, bytes + kHandleOffset, sizeof(handle));
  if (!handle) return kErrArg;
  // Cleared first, so that nothing reached from the destructor sees a
  // handle that is going away.
  void* none = nullptr;
  std::memcpy(bytes + kHandleOffset, &none, sizeof(none));
  // A second call on the same record finds the handle null and returns kErrArg, so the object is
  // not deleted twice.
  delete RndObjectOf(handle);
  return kOk;
}

}  // namespace

QOR_RND_API int32_t qorDestroyColorRnd(void* record) { return DestroyRecord(record); }

// The other four names are aliases of the same routine.
QOR_RND_API int32_t qorDestroyEffectRnd(void* record) __attribute__((alias("qorDestroyColorRnd")));
QOR_RND_API int32_t qorDestroyImageRnd(void* record) __attribute__((alias("qorDestroyColorRnd")));
QOR_RND_API int32_t qorDestroySwitchRnd(void* record) __attribute__((alias("qorDestroyColorRnd")));
QOR_RND_API int32_t qorDestroyViewRnd(void* record) __attribute__((alias("qorDestroyColorRnd")));

QOR_RND_API int32_t qorDestroySubttRnd(void* record) { return DestroyRecord(record); }
