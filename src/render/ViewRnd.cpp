/*
 * Fills the renderer record handed to the window shell and forwards each of its operations to the
 * root view behind the record's handle. Every operation resolves the handle through RndObjectOf
 * and a dynamic_cast to CViewRndRoot, and answers kErrArg when that yields nothing. The root view
 * comes from the factory kept in an atomic global, so SetViewRootFactory must run before
 * qorCreateViewRnd. Resize sizes and mouse positions are divided by the root's zoom factors before
 * they reach it, and Step holds back reload requests while playback or export runs.
 */
#include "render/ViewRnd.h"

#include <atomic>
#include <cstring>

#include "core/Result.h"

using namespace qor;

namespace {

// Written by SetViewRootFactory and read once per qorCreateViewRnd; being atomic, registration and
// creation may happen on different threads without a data race.
std::atomic<qorViewRootFactory> g_rootFactory{nullptr};

// Null both for a null handle and for an object that is not a CViewRndRoot, so every caller needs
// only one null test.
CViewRndRoot* RootOf(void* handle) {
  if (!handle) return nullptr;
  return dynamic_cast<CViewRndRoot*>(RndObjectOf(handle));
}

// Single-precision division by a zoom factor, truncated toward zero. A
// factor that is not positive counts as 1.
int32_t Unzoom(int32_t v, float zoom) {
  // Example: v 1000 with zoom 1.5 gives 666, since 666.67 is truncated.
  if (!(zoom > 0.0f)) return v;
  return (int32_t)((float)v / zoom);
}

}  // namespace

// Storing null removes the factory, after which qorCreateViewRnd fails with kErrCreate.
void SetViewRootFactory(qorViewRootFactory factory) { g_rootFactory.store(factory); }

int32_t ViewRndSetFrameCallback(void* handle, void* user, qorViewFrameFn callback) {
  CViewRndRoot* root = RootOf(handle);
  return root ? root->RootSetFrameCallback(user, callback) : kErrArg;
}

int32_t ViewRndOpenLastDraft(void* handle, const char* path, const char* name, int32_t mode) {
  CViewRndRoot* root = RootOf(handle);
  return root ? root->RootOpenLastDraft(path, name, mode) : kErrArg;
}

int32_t ViewRndStart(void* handle, const char* layoutFile, int32_t flags, float scaleX, float scaleY) {
  CViewRndRoot* root = RootOf(handle);
  return root ? root->RootStart(layoutFile, flags, scaleX, scaleY) : kErrArg;
}

// The root works in layout units: a 1920x1080 window with zoom 2 on both axes resizes it to
// 960x540. The factors start at 1 in case RootGetZoom leaves an output untouched.
int32_t ViewRndResize(void* handle, int32_t width, int32_t height) {
  CViewRndRoot* root = RootOf(handle);
  if (!root) return kErrArg;
  float zx = 1.0f, zy = 1.0f;
  root->RootGetZoom(&zx, &zy);
  return root->RootResize(Unzoom(width, zx), Unzoom(height, zy));
}

int32_t ViewRndStep(void* handle, int32_t code) {
  CViewRndRoot* root = RootOf(handle);
  if (!root) return kErrArg;
  // The step runs even during playback or export; only the value handed back to the shell changes.
  const int32_t r = root->RootStep(code);
  // While either is active the shell gets kAgain, whatever the step answered.
  if (root->RootIsPlaying() || root->RootIsExporting()) {
    // The shell keeps stepping without sleeping; a reload asked for now is
    // kept and reported once playback and export have ended.
    if (r == kErrReload) root->m_bReloadKept = true;
    return kAgain;
  }
  // The first step after both have ended reports the kept reload once, in place of its own result,
  // and clears the flag.
  if (root->m_bReloadKept) {
    root->m_bReloadKept = false;
    return kErrReload;
  }
  return r;
}

int32_t ViewRndMouse(void* handle, int32_t code, int32_t x, int32_t y, int32_t a, int32_t b) {
  CViewRndRoot* root = RootOf(handle);
  if (!root) return kErrArg;
  // Pointer events are refused with kErrState until a pane exists to receive them.
  if (!root->RootHasPanes()) return kErrState;
  float zx = 1.0f, zy = 1.0f;
  root->RootGetZoom(&zx, &zy);
  x = Unzoom(x, zx);
  y = Unzoom(y, zy);
  // An unknown event code answers kErrCreate; a and b pass through untouched for every known one.
  switch (code) {
    case kViewMouseLDown:
      return root->RootLButtonDown(x, y, a, b);
    case kViewMouseLUp:
      return root->RootLButtonUp(x, y, a, b);
    case kViewMouseMove:
      return root->RootMouseMove(x, y, a, b);
    case kViewMouseWheel:
      return root->RootMouseWheel(x, y, a, b);
    case kViewMouseRDown:
      return root->RootRButtonDown(x, y, a, b);
    case kViewMouseRUp:
      return root->RootRButtonUp(x, y, a, b);
    default:
      return kErrCreate;
  }
}

int32_t ViewRndKey(void* handle, int32_t key, int32_t action, int32_t mods) {
  CViewRndRoot* root = RootOf(handle);
  return root ? root->RootKey(key, action, mods) : kErrArg;
}

int32_t ViewRndChar(void* handle, int32_t codePoint, int32_t reserved) {
  CViewRndRoot* root = RootOf(handle);
  return root ? root->RootChar(codePoint, reserved) : kErrArg;
}

int32_t ViewRndSetValue(void* handle, int32_t id, int32_t a, int64_t b, void* c) {
  CViewRndRoot* root = RootOf(handle);
  return root ? root->RootSetValue(id, a, b, c) : kErrArg;
}

int32_t ViewRndReserved(void* handle, int32_t a, int64_t b, int64_t c, int64_t d) {
  CViewRndRoot* root = RootOf(handle);
  return root ? root->RootReserved(a, b, c, d) : kErrArg;
}

QOR_RND_API int32_t qorCreateViewRnd(qorViewRndModule* record, void* window) {
  if (!record) return kErrArg;
  // The record is zeroed and filled before the factory is consulted, so a failed creation still
  // leaves the version and operations in place with a null handle.
  std::memset(static_cast<void*>(record), 0, sizeof(*record));
  record->version = QOR_TABLE_VERSION;
  record->SetFrameCallback = ViewRndSetFrameCallback;
  record->OpenLastDraft = ViewRndOpenLastDraft;
  record->Start = ViewRndStart;
  record->Resize = ViewRndResize;
  record->Step = ViewRndStep;
  record->Mouse = ViewRndMouse;
  record->Key = ViewRndKey;
  record->Char = ViewRndChar;
  record->SetValue = ViewRndSetValue;
  record->Reserved = ViewRndReserved;

  // The factory is read once here; registering another later does not affect a view already made.
  qorViewRootFactory factory = g_rootFactory.load();
  CBaseObject* view = factory ? factory(window) : nullptr;
  if (view && !dynamic_cast<CViewRndRoot*>(view)) {
    delete view;  // not a root view: refuse it rather than hand it out
    view = nullptr;
  }
  if (!view) return kErrCreate;
  // This handle is what RootOf resolves in every operation above.
  record->handle = RndHandleOf(view);
  return kOk;
}
