#include "app/ViewWin.h"

#include <GLFW/glfw3.h>

#include "core/Result.h"

CViewWin::CViewWin(void* window) : CBaseObject(nullptr), m_pWindow(window) { SetName("CViewWin"); }

CViewWin::~CViewWin() = default;

int32_t CViewWin::RootSetFrameCallback(void* user, qorViewFrameFn callback) {
  m_pUser = user;
  m_pCallback = callback;
  return 0;
}

int32_t CViewWin::RootOpenLastDraft(const char*, const char*, int32_t) { return 0; }

int32_t CViewWin::RootStart(const char*, int32_t, float scaleX, float scaleY) {
  // The first size comes from the window itself, in view units.
  int w = 0, h = 0;
  if (m_pWindow) glfwGetWindowSize(static_cast<GLFWwindow*>(m_pWindow), &w, &h);
  if (scaleX > 0.0f && scaleY > 0.0f && w > 0 && h > 0) {
    m_nWidth = (int32_t)(w / scaleX);
    m_nHeight = (int32_t)(h / scaleY);
  }
  m_bDirty = true;
  return 0;
}

int32_t CViewWin::RootResize(int32_t width, int32_t height) {
  if (width < 1 || height < 1) return qor::kErrArg;
  m_nWidth = width;
  m_nHeight = height;
  m_bDirty = true;
  return 0;
}

void CViewWin::RootGetZoom(float* zoomX, float* zoomY) {
  if (zoomX) *zoomX = 1.0f;
  if (zoomY) *zoomY = 1.0f;
}

int32_t CViewWin::RootSetValue(int32_t id, int32_t, int64_t, void*) {
  // List scales (17, 18) are taken as they are; dropped files need the
  // media library, which is not there yet.
  return (id == 17 || id == 18) ? 0 : qor::kErrState;
}

int32_t CViewWin::RootStep(int32_t code) {
  if (code == 100) m_bDirty = true;
  if (!m_bDirty) return 0;
  m_bDirty = false;
  return PresentAll();
}

int32_t CViewWin::PresentAll() {
  if (!m_pCallback || m_nWidth < 1 || m_nHeight < 1) return 0;
  m_Bitmap.resize((size_t)m_nWidth * m_nHeight * 4);
  uint32_t* px = reinterpret_cast<uint32_t*>(m_Bitmap.data());
  const uint8_t c[4] = {0x1E, 0x1E, 0x1E, 0xFF};
  uint32_t v;
  static_assert(sizeof(v) == 4, "");
  __builtin_memcpy(&v, c, 4);
  for (size_t i = 0, n = (size_t)m_nWidth * m_nHeight; i < n; ++i) px[i] = v;
  qorRenderFrame f;
  f.planes[0] = m_Bitmap.data();
  f.lineSize[0] = m_nWidth * 4;
  f.width = m_nWidth;
  f.height = m_nHeight;
  f.viewport[0] = 0;
  f.viewport[1] = 0;
  f.viewport[2] = m_nWidth;
  f.viewport[3] = m_nHeight;
  f.dstRect.left = 0.0f;  // not a zoom record
  f.dstRect.top = 0.0f;
  return m_pCallback(m_pUser, &f, 1);
}

CBaseObject* CreateViewWin(void* window) { return new CViewWin(window); }

void RegisterViewWin() { SetViewRootFactory(CreateViewWin); }
