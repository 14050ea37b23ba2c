// The view renderer record: the window shell creates the interface's root
// view through qorCreateViewRnd and then drives it through the ten
// operations of the 96-byte qorViewRndModule (frame callback, draft opening,
// start, resize, step, mouse, key, character, set value, reserved). The
// record is released with the common destroy export qorDestroyViewRnd.
//
// The root view lies in a layer above this one. It implements
// CViewRndRoot and is made by a factory that the application registers with
// SetViewRootFactory; without one, qorCreateViewRnd answers 0x8010000B.
#pragma once
#include <cstdint>

#include "core/BaseObject.h"
#include "core/QorRecords.h"
#include "render/RndModule.h"

// What the record's operations need of the root view. The object behind the
// handle is a CBaseObject that also implements this interface.
class CViewRndRoot {
 public:
  virtual ~CViewRndRoot() = default;

  // Keeps the callback that receives every finished interface frame.
  virtual int32_t RootSetFrameCallback(void* user, qorViewFrameFn callback) = 0;
  virtual int32_t RootOpenLastDraft(const char* path, const char* name, int32_t mode) = 0;
  virtual int32_t RootStart(const char* layoutFile, int32_t flags, float scaleX, float scaleY) = 0;
  // Width and height already divided by the zoom factors.
  virtual int32_t RootResize(int32_t width, int32_t height) = 0;
  virtual int32_t RootStep(int32_t code) = 0;
  // Interface state: preview playing (3), export dialog open (4).
  virtual bool RootIsPlaying() = 0;
  virtual bool RootIsExporting() = 0;
  // The zoom factors of the panel layout ("zoomSclx", "zoomScly").
  virtual void RootGetZoom(float* zoomX, float* zoomY) = 0;
  // Whether the timeline board pane, or a start or install page, exists.
  virtual bool RootHasPanes() = 0;
  // Pointer events with positions already divided by the zoom factors.
  virtual int32_t RootLButtonDown(int32_t x, int32_t y, int32_t a, int32_t b) = 0;
  virtual int32_t RootLButtonUp(int32_t x, int32_t y, int32_t a, int32_t b) = 0;
  virtual int32_t RootMouseMove(int32_t x, int32_t y, int32_t a, int32_t b) = 0;
  virtual int32_t RootMouseWheel(int32_t x, int32_t y, int32_t a, int32_t b) = 0;
  virtual int32_t RootRButtonDown(int32_t x, int32_t y, int32_t a, int32_t b) = 0;
  virtual int32_t RootRButtonUp(int32_t x, int32_t y, int32_t a, int32_t b) = 0;
  virtual int32_t RootKey(int32_t key, int32_t action, int32_t mods) = 0;
  virtual int32_t RootChar(int32_t codePoint, int32_t reserved) = 0;
  virtual int32_t RootSetValue(int32_t id, int32_t a, int64_t b, void* c) = 0;
  virtual int32_t RootReserved(int32_t a, int64_t b, int64_t c, int64_t d) = 0;

  // A reload request (0x8010000C) that a step returned while the preview
  // played or the export dialog was open; reported by the first step after.
  bool m_bReloadKept = false;
};

// Makes the root view for a host window; null when it cannot.
typedef CBaseObject* (*qorViewRootFactory)(void* window);
// Registers (or with null removes) the factory qorCreateViewRnd uses.
void SetViewRootFactory(qorViewRootFactory factory);

// Mouse event codes of ViewRndMouse.
enum : int32_t {
  kViewMouseLDown = 1001,
  kViewMouseLUp = 1002,
  kViewMouseMove = 1003,
  kViewMouseWheel = 1004,
  kViewMouseRDown = 1011,
  kViewMouseRUp = 1012,
};

// The record's operations; each answers 0x80100004 for a null handle (or a
// handle that is not a root view).
int32_t ViewRndSetFrameCallback(void* handle, void* user, qorViewFrameFn callback);
int32_t ViewRndOpenLastDraft(void* handle, const char* path, const char* name, int32_t mode);
int32_t ViewRndStart(void* handle, const char* layoutFile, int32_t flags, float scaleX, float scaleY);
int32_t ViewRndResize(void* handle, int32_t width, int32_t height);
int32_t ViewRndStep(void* handle, int32_t code);
int32_t ViewRndMouse(void* handle, int32_t code, int32_t x, int32_t y, int32_t a, int32_t b);
int32_t ViewRndKey(void* handle, int32_t key, int32_t action, int32_t mods);
int32_t ViewRndChar(void* handle, int32_t codePoint, int32_t reserved);
int32_t ViewRndSetValue(void* handle, int32_t id, int32_t a, int64_t b, void* c);
int32_t ViewRndReserved(void* handle, int32_t a, int64_t b, int64_t c, int64_t d);

// Fills the record for the root view of `window`: 0x80100004 for a null
// record (nothing written); otherwise the 96 bytes are zeroed, the version
// and the ten operations stored and the new root view made the handle;
// 0x8010000B (with a null handle) when no root view could be made.
QOR_RND_API int32_t qorCreateViewRnd(qorViewRndModule* record, void* window);
