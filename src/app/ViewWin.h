// The window's root view as the view renderer sees it. The main view (panes,
// event queue, handler) is not built yet, so this root paints the window
// background into its RGBA bitmap and hands it to the frame callback; input
// is accepted and ignored.
#pragma once
#include <cstdint>
#include <vector>

#include "core/BaseObject.h"
#include "core/Result.h"
#include "render/ViewRnd.h"

class CViewWin : public CBaseObject, public CViewRndRoot {
 public:
  explicit CViewWin(void* window);
  ~CViewWin() override;

  int32_t RootSetFrameCallback(void* user, qorViewFrameFn callback) override;
  int32_t RootOpenLastDraft(const char* path, const char* name, int32_t mode) override;
  int32_t RootStart(const char* layoutFile, int32_t flags, float scaleX, float scaleY) override;
  int32_t RootResize(int32_t width, int32_t height) override;
  int32_t RootStep(int32_t code) override;
  bool RootIsPlaying() override { return false; }
  bool RootIsExporting() override { return false; }
  void RootGetZoom(float* zoomX, float* zoomY) override;
  bool RootHasPanes() override { return false; }
  int32_t RootLButtonDown(int32_t, int32_t, int32_t, int32_t) override { return 0; }
  int32_t RootLButtonUp(int32_t, int32_t, int32_t, int32_t) override { return 0; }
  int32_t RootMouseMove(int32_t, int32_t, int32_t, int32_t) override { return 0; }
  int32_t RootMouseWheel(int32_t, int32_t, int32_t, int32_t) override { return 0; }
  int32_t RootRButtonDown(int32_t, int32_t, int32_t, int32_t) override { return 0; }
  int32_t RootRButtonUp(int32_t, int32_t, int32_t, int32_t) override { return 0; }
  int32_t RootKey(int32_t, int32_t, int32_t) override { return 0; }
  int32_t RootChar(int32_t, int32_t) override { return 0; }
  int32_t RootSetValue(int32_t id, int32_t a, int64_t b, void* c) override;
  int32_t RootReserved(int32_t, int64_t, int64_t, int64_t) override { return qor::kErrState; }

  // Background colour of the window (RGBA bytes).
  static constexpr uint32_t kBackground = 0xFF1E1E1Eu;

 private:
  // Paints the whole bitmap and hands it over with the present flag.
  int32_t PresentAll();

  void* m_pWindow;
  void* m_pUser = nullptr;
  qorViewFrameFn m_pCallback = nullptr;
  int32_t m_nWidth = 0;
  int32_t m_nHeight = 0;
  bool m_bDirty = false;
  std::vector<uint8_t> m_Bitmap;
};

// The factory handed to SetViewRootFactory.
CBaseObject* CreateViewWin(void* window);
// Registers CreateViewWin with the render library.
void RegisterViewWin();
