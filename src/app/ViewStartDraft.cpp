/*
 * Runs the start page: a view that presents itself, shows the local draft list or the partner
 * list, draws a scrolling banner and a cycling season picture, and sends input to the first taker
 * in this order: a shown message box, the captured view, popups, the lists, then the base class.
 * LoadJsonFile builds the page from the layout. Create then detaches the page and its two picture
 * panels from the parent, so Draw composites and presents them itself. StepSplash is the per-step
 * call: it redraws and, once after a delay, starts an automatic version check. That check runs on
 * a worker thread whose result comes back as a posted event and is handled by OnDelayedEvent and
 * OnVersionAnswer.
 */
#include <GLFW/glfw3.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "app/ViewStart.h"
#include "app/ViewTopBar.h"
#include "core/BaseLog.h"
#include "core/FrameDraw.h"
#include "core/OsLayer.h"
#include "core/RellJson.h"
#include "core/Result.h"
#include "medialib/MediaItem.h"
#include "net/AppRegSender.h"
#include "net/HttpIO.h"
#include "view/BaseRes.h"
#include "view/ViewEvent.h"
#include "view/ViewInst.h"
#include "view/ViewKeyCodes.h"
#include "view/ViewMenu.h"
#include "view/ViewMsgBox.h"
#include "view/ViewPopup.h"

extern "C" {
#include <libavutil/frame.h>
}

using namespace qor;

namespace {

// Ids compared against GetViewID and against chosen menu values. kVersionAnswer tags the posted
// version result. The two millisecond values bound the HTTP wait and set the delay after loading
// before the automatic check.
enum : int32_t {
  kIdClose = 0x10007020,
  kIdImport = 0x10007021,
  kIdBack = 0x10007022,
  kIdSort = 0x10001104,
  kIdUser = 0x10000041,
  kIdStudy = 0x10000043,
  kIdCloud = 0x10000044,
  kIdNewDraft = 0x10000045,
  kIdPartner = 0x10000046,
  kIdPublish = 0x10000047,
  kIdSetting = 0x10000025,
  kMenuSortName = 0x10001110,
  kMenuSortTime = 0x10001111,
  kMenuUpdate = 0x10000304,
  kMenuAbout = 0x10000309,
  kButtonYes = 0x10000096,
  kButtonNo = 0x10000097,
  kVersionAnswer = 0x5601,
  kVersionTimeoutMs = 10000,
  kAutoCheckDelayMs = 2500,
};

// Every caller checks the result, which is null when there is no instance or the root view is not
// a CViewEvent.
CViewEvent* RootOf(CViewInst* inst) { return inst ? dynamic_cast<CViewEvent*>(inst->rootView) : nullptr; }

bool Shown(CViewBase* v) { return v && v->IsShow(); }

// Only the day of the month (1 to 31) in local time; CheckVersion and OnVersionAnswer compare it
// with the stored checkDay.
int32_t Today() {
  time_t now = time(nullptr);
  struct tm local;
  localtime_r(&now, &local);
  return local.tm_mday;
}

}  // namespace

CViewStartDraft::CViewStartDraft(CViewInst* view) : CViewStart(view) { CBaseObject::SetName("CViewStartDraft"); }

// The worker is joined first because its thread captures this and posts events with it. The
// capture pointer is cleared when it is the list's rename field, so the root keeps no pointer into
// the list. imageView and bottomView were detached in Create, so they are deleted here.
// av_frame_free accepts null entries.
CViewStartDraft::~CViewStartDraft() {
  JoinVersionWorker();
  CloseMenu();
  if (CViewEvent* root = RootOf(inst)) {
    if (root->captureView && localList && root->captureView == localList->RenameField()) root->captureView = nullptr;
  }
  delete imageView;
  delete bottomView;
  for (AVFrame*& f : seasons) av_frame_free(&f);
}

// Loads the settings JSON from the data folder on every call. It returns an empty string for no
// instance, a null key, a failed load or a missing key.
std::string CViewStartDraft::Setting(const char* key) {
  if (!inst || !key) return "";
  CRellJson doc;
  if (doc.Load((std::string(inst->dataFolder) + CViewTopBar::kSettingsFile).c_str()) != 0 || !doc.GetRoot()) return "";
  const char* v = doc.GetRoot()->GetValue(key, false);
  return v ? v : "";
}

// ---- Building -----------------------------------------------------------------------------

int32_t CViewStartDraft::LoadJsonFile(const char* path, int32_t) {
  // The layout node named "viewDraft" is read into doc, which stays alive for the whole build
  // below.
  CRellJson doc;
  CJsonNode* node = ReadLayoutNode(path, "viewDraft", &doc);
  if (!node) return kErrFailed;
  Create(inst->rootView, node);
  // The placement saved here is what Leave restores. A saved height equal to the primary monitor's
  // work-area height is stored 2 pixels shorter.
  SavePlacement();
  if (glfwGetPrimaryMonitor()) {
    int x = 0, y = 0, w = 0, h = 0;
    glfwGetMonitorWorkarea(glfwGetPrimaryMonitor(), &x, &y, &w, &h);
    if (h > 0 && savedH == h) savedH -= 2;
  }
  // The size reached by the layout becomes the size DrawSplash fits the window to.
  nominalW = GetWidth();
  nominalH = GetHeight();
  loadTick = TimeGetTick();
  viewShow = true;
  return DrawSplash(true);
}

int32_t CViewStartDraft::Create(CViewBase* p, CJsonNode* node) {
  const int32_t r = CViewBorderBase::Create(p, node);
  // Each button pointer is null when the id is absent or the view is not a CViewBase; both are
  // later shown only with the partner list.
  importButton = FindById(kIdImport) ? dynamic_cast<CViewBase*>(FindById(kIdImport)) : nullptr;
  backButton = FindById(kIdBack) ? dynamic_cast<CViewBase*>(FindById(kIdBack)) : nullptr;
  titleBar = dynamic_cast<CViewBase*>(FindByName("viewBarTitle"));
  imageView = dynamic_cast<CViewBase*>(FindByName("viewBaseImage"));
  bottomView = dynamic_cast<CViewBase*>(FindByName("viewBaseBottom"));
  // The page draws the picture and the seasonal panel itself.
  if (imageView) RemoveChild(imageView, false);
  if (bottomView) RemoveChild(bottomView, false);
  opaque = true;
  // The season pictures, decoded once at the panel's size; a missing one
  // leaves its turn empty.
  if (bottomView) {
    const char* names[4] = {"res/ui/start/qorSpring.jpg", "res/ui/start/qorSummer.jpg", "res/ui/start/qorAutumn.jpg",
                            "res/ui/start/qorWinter.jpg"};
    // seasons keeps the four entries in this order, and AnimateBanners picks one by index 0 to 3.
    for (int i = 0; i < 4; ++i)
      seasons[i] = ViewDecodeResource(inst, names[i], bottomView->GetWidth(), bottomView->GetHeight());
  }
  // The page is no child of the root: it draws and presents itself.
  if (p) p->RemoveChild(this, false);
  // parent is set back to p after the removal, so the page keeps a parent pointer although p no
  // longer lists it.
  parent = p;
  // localList exists by now, because CViewBorderBase::Create above built the children through
  // CreateChild.
  if (localList) localList->SetListSource(CViewMediaStartDraft::kIndexName, CViewMediaStartDraft::kMediaType);
  return r;
}

// Layout nodes whose names contain one of the two substrings become the two draft lists, with this
// page as their sink, so their picks reach OnMediaItemPicked; every other node goes to the base
// class.
int32_t CViewStartDraft::CreateChild(CJsonNode* node) {
  const char* name = node ? node->m_pName : nullptr;
  if (name && strstr(name, "viewMediaDraftQor")) {
    localList = new CViewMediaStartDraft(inst, this);
    localList->Create(this, node);
    return 0;
  }
  if (name && strstr(name, "viewMediaDraftCut")) {
    partnerList = new CViewMediaZeptDraft(inst, this);
    partnerList->Create(this, node);
    return 0;
  }
  return CViewBorderBase::CreateChild(node);
}

// Fits the window to the nominal size, forces a full redraw and presents it, then sleeps 1 ms.
int32_t CViewStartDraft::DrawSplash(bool) {
  FitWindow(nominalW, nominalH, 60);
  SetDirty(true);
  Draw(true);
  TimeSleepUs(1000);
  return 0;
}

// ---- Step and drawing ---------------------------------------------------------------------

int32_t CViewStartDraft::StepSplash() {
  if (!viewShow) return 0;
  // The page is presented when something changed, and for the banner at
  // most once per 16 ms.
  CViewEvent* root = RootOf(inst);
  bool changed = NeedRedraw() || (localList && localList->NeedRedraw()) || (partnerList && partnerList->NeedRedraw()) ||
                 (root && Shown(root->messageBox));
  // Popups are scanned by index until GetPopup returns null or one needs a redraw.
  for (int32_t i = 0; root && !changed; ++i) {
    CViewPopup* p = root->GetPopup(i);
    if (!p) break;
    changed = p->NeedRedraw();
  }
  const int32_t now = TimeGetTick();
  // The tick difference is masked to 31 bits, so a wrap of the tick counter still gives a small
  // elapsed value: now 5 against presentTick 0x7ffffffb gives 10.
  if (changed || ((now - presentTick) & 0x7fffffff) >= 16) {
    presentTick = now;
    Draw(true);
  }
  // autoCheckDone is set before the call, so the automatic check is tried only once, 2500 ms after
  // loading, even when CheckVersion returns early.
  if (!autoCheckDone && ((TimeGetTick() - loadTick) & 0x7fffffff) > kAutoCheckDelayMs) {
    autoCheckDone = true;
    CheckVersion(true);
  }
  return 0;
}

// A full repaint runs only when the page or a list needs one. The banners, popups and message box
// are composited on every call, on top of the last full repaint.
int32_t CViewStartDraft::Draw(bool present) {
  if (!bitmap) return kErrState;
  const bool redraw =
      NeedRedraw() || (localList && localList->NeedRedraw()) || (partnerList && partnerList->NeedRedraw());
  if (redraw) {
    DrawBackground();
    DrawTitle();
    DrawImage();
    // Marked dirty before DrawChildren, so every child repaints onto the new background; the
    // page's own flag is cleared only afterwards.
    SetDirty(true);
    DrawChildren();
    dirty = false;
  }
  AnimateBanners();
  BlendPopups(true);
  CViewEvent* root = RootOf(inst);
  // The message box goes last, above everything else, at its screen position.
  if (root && Shown(root->messageBox)) {
    CViewBase* box = root->messageBox;
    box->SetDirty(true);
    box->Draw(false);
    if (AVFrame* b = box->GetBitmap()) {
      qorRect at = {box->GetScreenLeft(), box->GetScreenTop(), box->GetScreenLeft() + b->width,
                    box->GetScreenTop() + b->height};
      // The box's body is its own fill, not the page under it.
      if (box->GetColorFill() != kColorUnset) FrameFillRect(bitmap, box->GetColorFill(), &at);
      FrameBlend(bitmap, b, &at);
    }
  }
  if (present) Present();
  return 0;
}

// animCounter advances at most once per 16 ms or more, however often this runs, so the animation
// speed does not depend on the call rate.
int32_t CViewStartDraft::AnimateBanners() {
  if (!bitmap) return 0;
  if (((TimeGetTick() - animTick) & 0x7fffffff) > 15) {
    ++animCounter;
    animTick = TimeGetTick();
  }
  if (imageView) {
    AVFrame* pic = imageView->GetBitmap();
    if (pic) {
      imageView->SetDirty(true);
      imageView->Draw(false);
    }
    const qorRect r = imageView->GetRect();
    const int32_t w = r.right - r.left, h = r.bottom - r.top;
    if (pic && w > 0 && h > 0) {
      // Shift grows from 0 to w over 500 steps: w 300 and counter 250 give 300*250/499 = 150.
      const int32_t shift = w * (animCounter % 500) / 499;
      // Rows and columns stay inside the picture and the page, whichever is
      // smaller.
      const int32_t rows = std::min({h, pic->height, bitmap->height - r.top});
      const int32_t cols = std::min({w, pic->width, bitmap->width - r.left});
      // The row loop stops at the first row above the page, so a rect whose top is negative draws
      // nothing.
      for (int32_t y = 0; y < rows && r.top + y >= 0; ++y) {
        const uint32_t* src = reinterpret_cast<const uint32_t*>(pic->data[0] + (size_t)y * pic->linesize[0]);
        uint32_t* dst =
            reinterpret_cast<uint32_t*>(bitmap->data[0] + (size_t)(r.top + y) * bitmap->linesize[0]) + r.left;
        // Each target column takes the source column shift places to its left, wrapping around.
        // With cols 300 and shift 150, column 0 shows source column 150.
        for (int32_t x = 0; x < cols; ++x) dst[x] = src[(x - shift % cols + cols) % cols];
      }
    }
  }
  if (bottomView) {
    // Each season lasts 80 steps of a 320-step cycle: counter 170 gives 170%320/80 = 2, the third
    // picture. A null frame draws nothing for that turn.
    AVFrame* season = seasons[(animCounter % 320) / 80];
    if (season) {
      const qorRect r = bottomView->GetRect();
      qorRect at = {r.left, r.top, r.left + season->width, r.top + season->height};
      FrameBlend(bitmap, season, &at);
    }
  }
  return 0;
}

// ---- Leaving --------------------------------------------------------------------------------

void CViewStartDraft::Leave() {
  // Hides the page and restores the window placement saved in LoadJsonFile.
  viewShow = false;
  RestorePlacement(true);
}

// Acts only on the tile whose itemID equals the key chosen by the local list's double-click, and
// only when the chosen path is set. The path and key are copied into fixed buffers before the
// choice event is posted.
int32_t CViewStartDraft::OnMediaItemPicked(CViewMediaItem* tile) {
  if (!tile || !localList || !localList->ChosenPath()[0]) return 0;
  if (tile->itemID != localList->ChosenKey()) return 0;
  snprintf(projectPath, sizeof(projectPath), "%s", localList->ChosenPath());
  snprintf(draftName, sizeof(draftName), "%s", localList->ChosenKey());
  Leave();
  if (inst) inst->PostEvent(kEvChoice, kValueDone, 0, projectPath, 0);
  return 0;
}

// ---- Buttons and menus -----------------------------------------------------------------------

void CViewStartDraft::ShowPartner(bool shown) {
  // Exactly one list is shown; the import and back buttons appear only with the partner list.
  if (localList) localList->SetShow(!shown);
  if (partnerList) partnerList->SetShow(shown);
  if (importButton) importButton->SetShow(shown);
  if (backButton) backButton->SetShow(shown);
  SetDirty(true);
}

// The member is cleared before Hide and delete, so a notification raised during Hide no longer
// matches menu in OnChildNotify.
void CViewStartDraft::CloseMenu() {
  if (!menu) return;
  CViewMenu* m = menu;
  menu = nullptr;
  if (m->IsOpen()) m->Hide();
  delete m;
}

// At most one menu exists. A new one replaces the old and opens 56 pixels left of and 28 pixels
// below the button's top-left corner.
int32_t CViewStartDraft::OpenMenu(const char* file, CViewBase* button) {
  CloseMenu();
  if (!button) return kErrArg;
  menu = new CViewMenu(inst);
  if (menu->CreateFromFile(file, this) != 0) {
    delete menu;
    menu = nullptr;
    return kErrFailed;
  }
  menu->Show(button->GetScreenLeft() - 56, button->GetScreenTop() + 28);
  SetDirty(true);
  return 0;
}

int32_t CViewStartDraft::ShowSortMenu(CViewBase* button) {
  return OpenMenu("res/json/menu/qorMenu_MediaSort.json", button);
}

int32_t CViewStartDraft::OnChildEvent(CViewBase* sender, int32_t code) {
  // Only a left-button release on a child counts as a click.
  if (!sender || code != kMouseLUp || !inst) return 0;
  switch (sender->GetViewID()) {
    case kIdClose:
      if (GLFWwindow* w = static_cast<GLFWwindow*>(NativeWindow())) glfwSetWindowShouldClose(w, 2);
      return 0;
    case kIdImport:
      return OpenZeptDraft();
    case kIdBack:
      ShowPartner(false);
      return 0;
    case kIdSort:
      return ShowSortMenu(sender);
    case kIdUser:
    case kIdStudy:
    case kIdCloud: {
      // The button id selects a settings key, and the URL is opened with xdg-open only if
      // IsWebLink accepts it.
      const std::string url = Setting(sender->GetViewID() == kIdUser    ? "creatorPage"
                                      : sender->GetViewID() == kIdStudy ? "homePage"
                                                                        : "productPage");
      if (CViewTopBar::IsWebLink(url)) CViewTopBar::Spawn("xdg-open", {url}, true);
      return 0;
    }
    case kIdNewDraft:
      // An empty path and name, with a null path in the event, ask for a new draft rather than an
      // existing one.
      projectPath[0] = 0;
      draftName[0] = 0;
      Leave();
      inst->PostEvent(kEvChoice, kValueDone, 0, nullptr, 0);
      return 0;
    case kIdPartner:
      FindZeptDraftFolder();
      ShowPartner(true);
      return 0;
    case kIdPublish: {
      // Posts kEvClose with 2 when the tool is missing or empty (after creating its folder) and
      // with 1 otherwise.
      const std::string tool = std::string(inst->dataFolder) + "cef/qorPub";
      if (FileGetSizeAppRel(tool.c_str()) <= 0) {
        DirCreatePath((std::string(inst->dataFolder) + "cef/").c_str());
        inst->PostEvent(kEvClose, 2, 0, this, 0);
      } else {
        inst->PostEvent(kEvClose, 1, 0, this, 0);
      }
      return 0;
    }
    case kIdSetting:
      return OpenMenu("res/json/menu/qorMenu_StartSetting.json", sender);
    default:
      return 0;
  }
}

int32_t CViewStartDraft::OnChildNotify(CViewBase* sender, int32_t kind, int32_t value, int32_t extra) {
  if (kind == CViewMenu::kNotifyChosen && menu && sender == menu) {
    CloseMenu();
    switch (value) {
      case kMenuSortName:
      case kMenuSortTime:
        for (CViewMediaList* list :
             {static_cast<CViewMediaList*>(localList), static_cast<CViewMediaList*>(partnerList)})
          if (Shown(list)) list->SortItems(value == kMenuSortTime ? 1 : 0, list->GetSortDirection() == 0 ? 1 : 0);
        break;
      case kMenuUpdate:
        CheckVersion(false);
        break;
      case kMenuAbout:
        if (CViewEvent* root = RootOf(inst)) root->ShowMessage("qorAbout", "qorVersion", 4, this);
        break;
      default:
        break;
    }
    SetDirty(true);
    return 0;
  }
  if (kind == CViewPopup::kNotifyClosed && sender == menu) {
    // The menu closed itself (a release outside): it goes with the next one.
    SetDirty(true);
    return 0;
  }
  if (kind == CViewMsgBox::kNotifyAnswer) {
    CViewEvent* root = RootOf(inst);
    // extra matches the number passed to ShowMessage. Yes on the update prompt (6) starts the
    // download behind status box 3; No on box 3 while a build is pending sets cancelFlag.
    if (value == kButtonYes && extra == 6 && inst && inst->stats && root) {
      root->ShowMessage("qorDownload", "status", 3, this);
      inst->stats->cancelFlag = 0;
      inst->stats->DownloadViewPackage();
    } else if (value == kButtonNo && extra == 3 && inst && inst->stats && inst->stats->pendingBuild.load() > 0) {
      inst->stats->cancelFlag = 1;
    }
    SetDirty(true);
    return 0;
  }
  return 0;
}

// ---- Input ------------------------------------------------------------------------------------

bool CViewStartDraft::InTitle(int32_t x, int32_t y) { return titleBar && titleBar->HitTest(x, y); }

int32_t CViewStartDraft::OnLButtonDown(int32_t x, int32_t y, int32_t flags, int32_t extra) {
  SetDirty(true);
  CViewEvent* root = RootOf(inst);
  // A shown message box takes every press. The captured view takes only presses that hit it.
  if (root && Shown(root->messageBox)) {
    const int32_t r = root->messageBox->OnLButtonDown(x, y, flags, extra);
    root->messageBox->SetDirty(true);
    return r;
  }
  if (root && Shown(root->captureView) && root->captureView->HitTest(x, y))
    return root->captureView->OnLButtonDown(x, y, flags, extra);
  if (InTitle(x, y)) {
    // The bar's own buttons take their presses; the rest drags the window.
    bool onButton = false;
    CObjectList<CViewBase>& kids = titleBar->Children();
    POSITION pos = kids.GetHeadPosition();
    while (pos && !onButton) {
      CViewBase* b = kids.GetNext(pos);
      onButton = b->IsShow() && b->HitTest(x, y);
    }
    if (onButton) return CViewBorderBase::OnLButtonDown(x, y, flags, extra);
    dragging = true;
    dragX = x;
    dragY = y;
    if (GLFWwindow* w = static_cast<GLFWwindow*>(NativeWindow())) glfwGetWindowPos(w, &dragWinX, &dragWinY);
    return 0;
  }
  // A return of 0 means consumed. Any press that reaches the lists first closes an open menu.
  if (ForwardToPopups(kMouseLDown, x, y, flags, extra) == 0) return 0;
  if (menu) CloseMenu();
  if (Shown(localList) && localList->OnMouseEvent(kMouseLDown, x, y, flags, extra) == 0) return 0;
  if (Shown(partnerList) && partnerList->OnMouseEvent(kMouseLDown, x, y, flags, extra) == 0) return 0;
  return CViewBorderBase::OnLButtonDown(x, y, flags, extra);
}

int32_t CViewStartDraft::OnMouseMove(int32_t x, int32_t y, int32_t flags, int32_t extra) {
  CViewEvent* root = RootOf(inst);
  if (root && Shown(root->messageBox)) {
    root->messageBox->OnMouseMove(x, y, flags, extra);
    return 0;
  }
  // Moves the window by the pointer's offset from the press point. Press at x 100 and move to 110:
  // the window moves 10 right, and the pointer is back at x 100 in window coordinates.
  if (dragging && (flags & 1)) {
    GLFWwindow* w = static_cast<GLFWwindow*>(NativeWindow());
    if (w) {
      int wx = 0, wy = 0;
      glfwGetWindowPos(w, &wx, &wy);
      glfwSetWindowPos(w, wx + x - dragX, wy + y - dragY);
    }
    return 0;
  }
  if (InTitle(x, y)) return CViewBorderBase::OnMouseMove(x, y, flags, extra);
  if (ForwardToPopups(kMouseMove, x, y, flags, extra) == 0) return 0;
  // The lists end the move only while bit 0 of flags is set; otherwise it falls through to the
  // base class.
  if (Shown(localList) && localList->OnMouseEvent(kMouseMove, x, y, flags, extra) == 0 && (flags & 1)) return 0;
  if (Shown(partnerList) && partnerList->OnMouseEvent(kMouseMove, x, y, flags, extra) == 0 && (flags & 1)) return 0;
  SetDirty(true);
  return CViewBorderBase::OnMouseMove(x, y, flags, extra);
}

int32_t CViewStartDraft::OnLButtonUp(int32_t x, int32_t y, int32_t flags, int32_t extra) {
  SetDirty(true);
  // Any release ends a title drag, even one handled by the message box.
  dragging = false;
  CViewEvent* root = RootOf(inst);
  if (root && Shown(root->messageBox)) {
    const int32_t r = root->messageBox->OnLButtonUp(x, y, flags, extra);
    // messageBox is read again after its handler has run, before it is marked dirty.
    if (root->messageBox) root->messageBox->SetDirty(true);
    return r;
  }
  if (root && Shown(root->captureView) && root->captureView->HitTest(x, y))
    return root->captureView->OnLButtonUp(x, y, flags, extra);
  if (ForwardToPopups(kMouseLUp, x, y, flags, extra) == 0) return 0;
  // Each list receives the release only when it is shown and hit.
  if (Shown(localList) && localList->HitTest(x, y) && localList->OnMouseEvent(kMouseLUp, x, y, flags, extra) == 0)
    return 0;
  if (Shown(partnerList) && partnerList->HitTest(x, y) && partnerList->OnMouseEvent(kMouseLUp, x, y, flags, extra) == 0)
    return 0;
  return CViewBorderBase::OnLButtonUp(x, y, flags, extra);
}

int32_t CViewStartDraft::OnMouseWheel(int32_t x, int32_t y, int32_t flags, int32_t extra) {
  CViewEvent* root = RootOf(inst);
  // While a message box is shown, wheel, right-button, key and character input return
  // kNotAvailable.
  if (root && Shown(root->messageBox)) return kNotAvailable;
  SetDirty(true);
  // Only the local list scrolls, and only under the pointer.
  if (localList && localList->HitTest(x, y)) return localList->OnMouseWheel(x, y, flags, extra);
  return CViewBorderBase::OnMouseWheel(x, y, flags, extra);
}

int32_t CViewStartDraft::OnRButtonDown(int32_t x, int32_t y, int32_t flags, int32_t extra) {
  CViewEvent* root = RootOf(inst);
  if (root && Shown(root->messageBox)) return kNotAvailable;
  SetDirty(true);
  // Right-button input goes only to the local list, shown or not, before the base class.
  if (localList && localList->OnMouseEvent(kMouseRDown, x, y, flags, extra) == 0) return 0;
  return CViewBorderBase::OnRButtonDown(x, y, flags, extra);
}

int32_t CViewStartDraft::OnRButtonUp(int32_t x, int32_t y, int32_t flags, int32_t extra) {
  CViewEvent* root = RootOf(inst);
  if (root && Shown(root->messageBox)) return kNotAvailable;
  SetDirty(true);
  if (localList && localList->OnMouseEvent(kMouseRUp, x, y, flags, extra) == 0) return 0;
  return CViewBorderBase::OnRButtonUp(x, y, flags, extra);
}

int32_t CViewStartDraft::OnKey(int32_t key, int32_t action, int32_t mods) {
  CViewEvent* root = RootOf(inst);
  if (root && Shown(root->messageBox)) return kNotAvailable;
  SetDirty(true);
  // Keys go to a shown captured view first; otherwise Delete or Backspace with action 2 asks the
  // shown local list to remove its checked tiles.
  if (root && Shown(root->captureView)) return root->captureView->OnKey(key, action, mods);
  if ((key == kKeyDelete || key == kKeyBackspace) && action == 2 && Shown(localList)) return localList->RemoveChecked();
  return 0;
}

int32_t CViewStartDraft::OnChar(uint32_t code) {
  CViewEvent* root = RootOf(inst);
  if (root && Shown(root->messageBox)) return kNotAvailable;
  SetDirty(true);
  if (root && Shown(root->captureView)) return root->captureView->OnChar(code);
  return 0;
}

// ---- Version check ---------------------------------------------------------------------------

void CViewStartDraft::JoinVersionWorker() {
  // Aborting the open request makes a pending read return, so the join below does not wait out the
  // full timeout.
  if (CHttpIO* io = versionIO.load()) io->Abort();
  if (versionThread.joinable()) versionThread.join();
}

int32_t CViewStartDraft::CheckVersion(bool automatic) {
  if (!inst) return 0;
  // Once a server build is known and is not newer than kOwnBuild, no further check runs.
  if (serverBuild > 0 && kOwnBuild >= serverBuild) return 0;
  const std::string dayFile = std::string(inst->dataFolder) + "qorCheckVer.json";
  // An automatic check is skipped when checkDay already equals today's day number.
  if (automatic) {
    CRellJson day;
    if (day.Load(dayFile.c_str()) == 0 && day.GetRoot() && day.GetRoot()->GetInt("checkDay", false, 0) == Today())
      return 0;
  }
  if (versionBusy.load()) return 0;
  // No version host set: no connection at all; the request counts as failed.
  const std::string host = Setting("versionHost");
  // A host that is empty or holds a separator, space, query, fragment, at sign or backslash is
  // never contacted; it is answered as a failed request.
  if (host.empty() || host.find_first_of("/ \t\r\n?#@\\") != std::string::npos) return OnVersionAnswer(-1, automatic);
  // A finished previous worker must be joined before the std::thread is reassigned; assigning over
  // a joinable thread terminates the program.
  if (versionThread.joinable()) versionThread.join();
  versionBusy = true;
  const std::string url = "http://" + host + "/app/qorViewVer.php";
  versionThread = std::thread([this, url, automatic] {
    int32_t build = -1;
    CHttpIO* io = new CHttpIO(nullptr);
    versionIO = io;
    std::atomic<bool> done{false};
    // The watchdog polls every 10 ms and aborts the request after kVersionTimeoutMs. done is set
    // before the join, so it exits early on a normal finish.
    std::thread watchdog([&] {
      const int32_t begin = TimeGetTick();
      while (!done.load() && ((TimeGetTick() - begin) & 0x7FFFFFFF) < kVersionTimeoutMs) TimeSleepUs(10000);
      if (!done.load()) io->Abort();
    });
    if (io->Open(url.c_str(), 0, 0) == 0) {
      // The buffer is one byte longer than the read and zero-filled, so strtol always meets a
      // terminator.
      char buf[257] = {0};
      const int32_t n = io->Read(buf, 256);
      // A reply that parses negative becomes 0. Only an open failure or an empty read leaves -1.
      if (n > 0) build = (int32_t)strtol(buf, nullptr, 10);
      if (n > 0 && build < 0) build = 0;
    }
    done = true;
    watchdog.join();
    versionIO = nullptr;
    delete io;
    if (inst)
      inst->PostEvent(0x50000005, kVersionAnswer, ((int64_t)(automatic ? 1 : 0) << 32) | (uint32_t)build, this, 0);
    // versionBusy is cleared as the worker's last step, and OnDelayedEvent checks it before
    // joining.
    versionBusy = false;
  });
  return 0;
}

int32_t CViewStartDraft::OnDelayedEvent(int32_t value, int64_t argument, void*) {
  if (value != kVersionAnswer) return 0;
  // Joins only once the worker reports not busy, so the handler does not block on a running
  // request.
  if (versionThread.joinable() && !versionBusy.load()) versionThread.join();
  // The low half is cast back through uint32_t to int32_t, which restores -1 from 0xffffffff.
  return OnVersionAnswer((int32_t)(uint32_t)(argument & 0xffffffff), (argument >> 32) != 0);
}

int32_t CViewStartDraft::OnVersionAnswer(int32_t build, bool automatic) {
  CViewEvent* root = RootOf(inst);
  if (!inst || !root) return 0;
  // Only a real answer updates serverBuild and checkDay. A failure keeps any earlier serverBuild,
  // so a newer build known from before still prompts.
  if (build >= 0) {
    serverBuild = build;
    const std::string dayFile = std::string(inst->dataFolder) + "qorCheckVer.json";
    CRellJson day;
    // A manual check, or an unreadable day file, starts from an empty object; an automatic check
    // keeps the file's other keys.
    if (!automatic || day.Load(dayFile.c_str()) != 0 || !day.GetRoot()) {
      day.Clear();
      day.Parse("{}", 2);
    }
    if (day.GetRoot()) {
      // SetInt fails when the key is absent, and then AddInt creates it.
      if (!day.GetRoot()->SetInt("checkDay", Today())) day.GetRoot()->AddInt("checkDay", Today());
      day.Save(dayFile.c_str());
    }
  }
  // A newer build records pendingBuild for the download and shows prompt 6. The "latest" box (5)
  // appears only for a manual check.
  if (kOwnBuild < serverBuild) {
    if (inst->stats) {
      inst->stats->pendingBuild = serverBuild;
      inst->stats->packageKind = 0;
    }
    root->ShowMessage("qorVersion", inst->GetText("qorUpdateVersion", "Update Version"), 6, this);
  } else if (!automatic) {
    root->ShowMessage("qorVersion", inst->GetText("qorLatestVersion", "Latest Version"), 5, this);
  }
  SetDirty(true);
  return 0;
}
