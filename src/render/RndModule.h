// Exported render-module records: the create exports fill a caller-owned
// qorRndModule (version word, opaque renderer handle, operation pointers),
// the operations forward to the renderer behind the handle, and one destroy
// routine deletes any handle.
//
// Every handle stored in a record is a CBaseObject* (converted to void*), so
// the destroy routine deletes through CBaseObject's virtual destructor,
// whatever the renderer: colour, effect, image, subtitle, transition or the
// root view of the view renderer record. Renderers reached by the shared
// operations derive from CRndModuleObject; an operation handed a handle of
// another kind refuses it like a null handle.
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/BaseObject.h"
#include "core/QorRecords.h"

// Functions the editor program exports by name (C linkage, default
// visibility) so that dlsym(RTLD_DEFAULT, ...) finds them.
#define QOR_RND_API extern "C" __attribute__((visibility("default")))

// Base of the renderers behind the module records. Each renderer overrides
// the operations its record stores; the others answer 0x80100003.
class CRndModuleObject : public CBaseObject {
 public:
  explicit CRndModuleObject(CBaseInst* inst);
  ~CRndModuleObject() override;

  // Effect, image and transition modules (RndModuleInit).
  virtual int32_t Init(int32_t reserved, const qorRndInitInfo* info);
  // Effect (qorEffectParam*), image (qorImageParam*) and subtitle
  // (qorSubttProp*) modules (RndModuleRend, SubttRndRend).
  virtual int32_t Rend(qorRenderFrame* frame, void* param);
  // Transition module (SwitchRndRend).
  virtual int32_t RendPair(qorRenderFrame* from, qorRenderFrame* to, void* param);
  // Image module (ImageRndGetDuration): the sticker's length in ms.
  virtual int32_t GetDuration();
  // Subtitle module (SubttRndInit, SubttRndSetFont).
  virtual int32_t InitSubtt(int32_t reserved, const qorRndInitInfo* info, qorSubttProp* prop);
  virtual int32_t SetFont(const char* fontFile, qorSubttProp* prop);
};

// The handle a record stores for a renderer, and back.
inline void* RndHandleOf(CBaseObject* object) { return static_cast<void*>(object); }
inline CBaseObject* RndObjectOf(void* handle) { return static_cast<CBaseObject*>(handle); }
// The module renderer behind a handle; null for a null handle or a handle of
// another kind.
CRndModuleObject* RndModuleOf(void* handle);

// Fills a record for a new renderer: the first `recordSize` bytes (32 or 40)
// zeroed, version 0x10000000, the renderer (may be null) as handle. The
// caller stores the operation pointers afterwards.
void RndModuleFill(qorRndModule* record, size_t recordSize, CBaseObject* renderer);

// Operations stored in the records. Each refuses a null handle (or one of
// another kind) with 0x80100004 and otherwise returns the renderer's result.
int32_t RndModuleInit(void* handle, int32_t reserved, const qorRndInitInfo* info);
int32_t RndModuleRend(void* handle, qorRenderFrame* frame, void* param);
int32_t SwitchRndRend(void* handle, qorRenderFrame* from, qorRenderFrame* to, void* param);
int32_t ImageRndGetDuration(void* handle);
int32_t SubttRndInit(void* handle, int32_t reserved, const qorRndInitInfo* info, qorSubttProp* prop);
int32_t SubttRndRend(void* handle, qorRenderFrame* frame, void* prop);
// Also 0x80100004 for a null text style.
int32_t SubttRndSetFont(void* handle, const char* fontFile, qorSubttProp* prop);

// Destroy exports. `record` is any record filled by a create export
// (qorRndModule or qorViewRndModule: the handle sits at byte 8 in both).
// 0x80100004 for a null record or a null handle; otherwise the object is
// deleted, the handle set to null (version and operations stay) and 0 is
// returned. The first five names are one routine.
QOR_RND_API int32_t qorDestroyColorRnd(void* record);
QOR_RND_API int32_t qorDestroyEffectRnd(void* record);
QOR_RND_API int32_t qorDestroyImageRnd(void* record);
QOR_RND_API int32_t qorDestroySwitchRnd(void* record);
QOR_RND_API int32_t qorDestroyViewRnd(void* record);
QOR_RND_API int32_t qorDestroySubttRnd(void* record);
