/*
 * Shows the start splash and keeps the native window's placement around the start popups. The
 * splash layout is copied once from the archive into the data folder, then read for its picture,
 * timing and link. The window's placement is saved before the window is fitted to the picture.
 * Once showTime has passed, the picture is redrawn smaller step by step, and after the last step
 * the placement is restored and a close event is posted. Mouse codes are offered to the popups
 * open over the page, and their bitmaps are blended into the page's picture.
 */
#include "app/ViewStart.h"
#include "app/ViewTopBar.h"

#include <GLFW/glfw3.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "core/BaseLog.h"
#include "core/FrameDraw.h"
#include "core/OsLayer.h"
#include "core/RellJson.h"
#include "core/Result.h"
#include "view/BaseDraw.h"
#include "view/BaseRes.h"
#include "view/ViewEvent.h"
#include "view/ViewInst.h"
#include "view/ViewPopup.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

using namespace qor;

namespace {
// Null when there is no view state or its root view is not a CViewEvent, so every window helper
// returns early.
CViewEvent* RootOf(CViewInst* inst) { return inst ? dynamic_cast<CViewEvent*>(inst->rootView) : nullptr; }
}  // namespace

CJsonNode* CViewStart::ReadLayoutNode(const char* path, const char* name, CRellJson* doc) {
  if (!inst || !inst->resources || !path || !doc) return nullptr;
  uint8_t* data = nullptr;
  int32_t size = inst->resources->ReadResource(path, &data);
  if (size <= 0 || !data) {
    QLOG_ERR("It read json file %s error.", path);
    return nullptr;
  }
  const char* text = (const char*)data;
  // A UTF-8 byte-order mark is skipped, since the parser is given the text after it.
  if (size >= 3 && data[0] == 0xEF && data[1] == 0xBB && data[2] == 0xBF) text += 3, size -= 3;
  if (doc->Parse(text, size) != 0 || !doc->GetRoot()) {
    QLOG_ERR("It parse json file %s error.", path);
    return nullptr;
  }
  return doc->GetRoot()->FindNode(name, true);
}

CViewStart::CViewStart(CViewInst* view) : CViewBorderBase(view) {
  CBaseObject::SetName("CViewStart");
  colorFill = 0xff333333;
  colorOver = 0xff333333;
  showTime = 1000;
  step = 1;
}

// Nothing is freed when no picture was ever decoded.
CViewStart::~CViewStart() { av_frame_free(&picture); }

void* CViewStart::NativeWindow() {
  CViewEvent* root = RootOf(inst);
  return root ? root->window : nullptr;
}

void CViewStart::SavePlacement() {
  GLFWwindow* w = static_cast<GLFWwindow*>(NativeWindow());
  if (!w) return;
  glfwGetWindowPos(w, &savedX, &savedY);
  glfwGetWindowSize(w, &savedW, &savedH);
}

void CViewStart::RestorePlacement(bool hide) {
  GLFWwindow* w = static_cast<GLFWwindow*>(NativeWindow());
  if (!w) return;
  if (hide) glfwHideWindow(w);
  // The size and position are restored only when a placement was saved with positive sizes.
  if (savedW > 0 && savedH > 0) {
    glfwSetWindowPos(w, savedX, savedY);
    glfwSetWindowSize(w, savedW, savedH);
  }
}

void CViewStart::FitWindow(int32_t width, int32_t height, int32_t lift) {
  GLFWwindow* w = static_cast<GLFWwindow*>(NativeWindow());
  if (!w) return;
  const float sx = inst && inst->scaleX > 0 ? inst->scaleX : 1.0f;
  const float sy = inst && inst->scaleY > 0 ? inst->scaleY : 1.0f;
  const int32_t ww = (int32_t)(width * sx), wh = (int32_t)(height * sy);
  // For example, a saved placement of 100,50 at 1200x900 and a page of 800x600 at scale 1 give x =
  // 300 and centred = 200. A lift of 250 would put the window at -50, which is under 12, so it
  // stays at 200.
  const int32_t x = (savedW - ww) / 2 + savedX;
  const int32_t centred = (savedH - wh) / 2 + savedY;
  const int32_t y = centred - lift < 12 ? centred : centred - lift;
  glfwSetWindowSize(w, ww, wh);
  glfwSetWindowPos(w, x, y);
}

void CViewStart::SetShow(bool value) {
  viewShow = value;
  // Hiding gives the window back its placement and tells the owner the popup is done.
  if (value) return;
  RestorePlacement(true);
  if (inst) inst->PostEvent(kEvClose, kValueDone, 0, this, 0);
}

// ---- The splash -------------------------------------------------------------------------

int32_t CViewStart::Create(CViewBase* p, CJsonNode*) {
  parent = p;
  const int32_t r = LoadSplash();
  // A failed splash still posts the close, so the owner is not left waiting.
  if (r != 0 && inst) inst->PostEvent(kEvClose, kValueDone, 0, this, 0);
  return r;
}

int32_t CViewStart::LoadSplash() {
  if (!inst || !inst->resources) return kErrFailed;
  const std::string folder = std::string(inst->dataFolder) + "local/start";
  DirCreatePath((folder + "/").c_str());
  const std::string local = folder + "/qorView_Start.json";
  // The copy is made only when the local file is missing or empty, so later edits to it are kept.
  if (FileGetSizeAppRel(local.c_str()) < 1) {
    uint8_t* data = nullptr;
    const int32_t size = inst->resources->ReadResource("res/json/qorView_Start.json", &data);
    if (size <= 0 || !data) return kErrFailed;
    FILE* f = fopen(local.c_str(), "wb");
    if (!f) return kErrFailed;
    fwrite(data, 1, (size_t)size, f);
    fclose(f);
  }
  CRellJson doc;
  if (doc.Load(local.c_str()) != 0 || !doc.GetRoot()) return kErrFailed;
  // The placement is saved before any fitting, so it holds the window as it was before the splash.
  SavePlacement();
  CJsonNode* node = doc.GetRoot()->FindNode("viewStart", true);
  const char* image = node ? node->GetValue("imageFile") : nullptr;
  if (!image || !*image) {
    inst->PostEvent(kEvClose, kValueDone, 0, this, 0);
    return kErrFailed;
  }
  showTime = node->GetInt("showTime", false, showTime);
  linkUrl = node->GetString("linkUrl", false, "");
  nominalW = node->GetInt("viewWidth", false, 1024);
  nominalH = node->GetInt("viewHeight", false, 768);
  // Sizes outside 16..4096 are refused before anything is decoded.
  if (nominalW < 16 || nominalH < 16 || nominalW > 4096 || nominalH > 4096) return kErrFailed;
  av_frame_free(&picture);
  picture = ViewDecodeResource(inst, image, nominalW, nominalH);
  if (!picture) return kErrFailed;
  DrawSplash(true);
  startTick = TimeGetTick();
  viewShow = true;
  return 0;
}

int32_t CViewStart::DrawSplash(bool first) {
  if (!picture) return kErrState;
  // Each step divides the nominal size: 1024x768 becomes 512x384 at step 2 and 204x153 at step 5.
  const int32_t w = std::max(1, nominalW / step), h = std::max(1, nominalH / step);
  rect = {0, 0, w, h};
  ResizeBitmap();
  if (!bitmap) return kErrFailed;
  // Nearest-neighbour scaling of the picture into the popup.
  for (int32_t y = 0; y < h; ++y) {
    // The products are done in 64 bits, and each index is clamped to the last row or column of the
    // picture.
    const int32_t sy = std::min(picture->height - 1, (int32_t)((int64_t)y * picture->height / h));
    const uint32_t* src = reinterpret_cast<const uint32_t*>(picture->data[0] + (size_t)sy * picture->linesize[0]);
    uint32_t* dst = reinterpret_cast<uint32_t*>(bitmap->data[0] + (size_t)y * bitmap->linesize[0]);
    for (int32_t x = 0; x < w; ++x)
      dst[x] = src[std::min(picture->width - 1, (int32_t)((int64_t)x * picture->width / w))];
  }
  // The caption is drawn only on the first render.
  if (first && inst && inst->painter) {
    qorRect at = {0, 8, w, h};
    inst->painter->DrawTextRaw(bitmap, inst->GetText("qorSelectDraft", "Click Space to select draft."), &at, 0xffffffff,
                               20, kAlignCenter, nullptr, true);
  }
  FitWindow(w, h, 0);
  Draw(true);
  TimeSleepUs(10000);
  return 0;
}

int32_t CViewStart::StepSplash() {
  // startTick is not reset here. Once showTime has passed, each call therefore advances one step:
  // steps 2 to 5 redraw smaller, and the fifth such call hides the window and posts the close.
  if (((TimeGetTick() - startTick) & 0x7fffffff) >= showTime && viewShow) {
    ++step;
    if (step > 5) {
      viewShow = false;
      RestorePlacement(true);
      if (inst) inst->PostEvent(kEvClose, kValueDone, 0, this, 0);
    } else {
      DrawSplash(false);
    }
  } else {
    Draw(true);
  }
  return 0;
}

int32_t CViewStart::Draw(bool present) {
  dirty = false;
  if (present) Present();
  return 0;
}

int32_t CViewStart::OnLButtonUp(int32_t, int32_t, int32_t, int32_t) {
  if (linkUrl.empty()) return kNotAvailable;
  // Only http and https links are handed to xdg-open.
  if (linkUrl.compare(0, 8, "https://") != 0 && linkUrl.compare(0, 7, "http://") != 0) return kNotAvailable;
  CViewTopBar::Spawn("xdg-open", {linkUrl}, true);
  return 0;
}

// ---- Popups over the page ---------------------------------------------------------------

int32_t CViewStart::ForwardToPopups(int32_t code, int32_t x, int32_t y, int32_t flags, int32_t extra) {
  CViewEvent* root = RootOf(inst);
  if (!root) return kErrFailed;
  // The walk ends at the first null popup, and popups that are hidden or not open are skipped.
  for (int32_t i = 0; CViewPopup* p = root->GetPopup(i); ++i) {
    if (!p->IsShow() || !p->IsOpen()) continue;
    int32_t r = kErrFailed;
    switch (code) {
      case kMouseLDown:
        r = p->OnLButtonDown(x, y, flags, extra);
        break;
      case kMouseLUp:
        r = p->OnLButtonUp(x, y, flags, extra);
        break;
      case kMouseMove:
        r = p->OnMouseMove(x, y, flags, extra);
        // A move that the popup does not take clears its hover state.
        if (r == kErrFailed && p->IsOver()) p->SetOver(false);
        break;
      case kMouseWheel:
        r = p->OnMouseWheel(x, y, flags, extra);
        break;
      case kMouseRDown:
        r = p->OnRButtonDown(x, y, flags, extra);
        break;
      case kMouseRUp:
        r = p->OnRButtonUp(x, y, flags, extra);
        break;
      default:
        break;
    }
    // The first popup that returns 0 takes the code.
    if (r == 0) return 0;
    // A popup may have closed itself: the list changed under the walk.
    if (root->GetPopup(i) != p) break;
  }
  return kErrFailed;
}

int32_t CViewStart::BlendPopups(bool force) {
  CViewEvent* root = RootOf(inst);
  if (!root || !bitmap) return 0;
  // Nothing is blended without popups, or when neither the page nor any popup needs a redraw.
  bool any = false, redraw = force || NeedRedraw();
  for (int32_t i = 0; CViewPopup* p = root->GetPopup(i); ++i) {
    any = true;
    redraw = redraw || p->NeedRedraw();
  }
  if (!any || !redraw) return 0;
  for (int32_t i = 0; CViewPopup* p = root->GetPopup(i); ++i) {
    // Popups are drawn in list order, so later ones cover earlier ones. Each one is blended at its
    // screen position, sized by its own bitmap.
    if (!p->IsShow()) continue;
    p->SetDirty(true);
    p->Draw(false);
    if (AVFrame* b = p->GetBitmap()) {
      qorRect at = {p->GetScreenLeft(), p->GetScreenTop(), p->GetScreenLeft() + b->width,
                    p->GetScreenTop() + b->height};
      FrameBlend(bitmap, b, &at);
    }
  }
  return 0;
}
