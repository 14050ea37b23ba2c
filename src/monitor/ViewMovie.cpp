/*
 * Implements the monitor pane, which builds a top strip, a picture canvas and a control bar from
 * its layout and hands the canvas to the other two. The pane composes the three into its own
 * bitmap and passes mouse input to every child except the canvas. The bar drives playback through
 * the shared view instance and engine info codes, and opens speed, ratio and window menus; a
 * replaced or chosen menu is parked for later deletion. The top strip draws the title and current
 * item name, and saves snapshots through a file dialog.
 */
#include "monitor/ViewMovie.h"

#include <cstdio>
#include <cstring>
#include <ctime>

#include "core/FrameDraw.h"
#include "core/ItemParam.h"
#include "core/OsLayer.h"
#include "core/Result.h"
#include "engine/ViewEngn.h"
#include "monitor/ViewMovieCvs.h"
#include "view/BaseDraw.h"
#include "view/ViewEvent.h"
#include "view/ViewInst.h"
#include "view/ViewMenu.h"
#include "view/ViewPixels.h"

extern "C" {
#include <libavutil/frame.h>
}

using namespace qor;

namespace {

// Null for a null instance or when the root view is not a CViewEvent, so every caller checks the
// result.
CViewEvent* Root(CViewInst* inst) { return inst ? dynamic_cast<CViewEvent*>(inst->rootView) : nullptr; }

// Menus closed from inside their own report are deleted later, once no
// call of theirs is running.
void Retire(CViewMenu** menu, CViewMenu** retired) {
  // With no current menu the parked one stays; otherwise the earlier parked menu is deleted, so at
  // most one waits at a time.
  if (!*menu) return;
  delete *retired;
  *retired = *menu;
  *menu = nullptr;
}

}  // namespace

// ---- Control bar ---------------------------------------------------------------------------

CViewMovieBar::CViewMovieBar(CViewInst* view) : CViewBar(view) { CBaseObject::SetName("CViewMovieBar"); }

// Clears the owner before hiding and deleting, the same order used when a menu is replaced or
// chosen.
CViewMovieBar::~CViewMovieBar() {
  if (menu) {
    menu->SetOwner(nullptr);
    menu->Hide();
    delete menu;
  }
  delete retiredMenu;
}

CViewBase* CViewMovieBar::Button(int32_t id) { return dynamic_cast<CViewBase*>(FindById(id)); }

int32_t CViewMovieBar::CreateChild(CJsonNode* node) {
  // A node named viewEditMovieTime is refused with kErrFormat, so the bar never builds that child;
  // other nodes go to the base bar.
  if (node && node->m_pName && strcmp(node->m_pName, "viewEditMovieTime") == 0) return kErrFormat;
  return CViewBar::CreateChild(node);
}

int32_t CViewMovieBar::Create(CViewBase* p, CJsonNode* node) {
  // Buttons are looked up only after the base Create has built the children; pause starts hidden
  // so only play shows.
  int32_t r = CViewBar::Create(p, node);
  playBtn = Button(kIdPlay);
  pauseBtn = Button(kIdPause);
  speedBtn = Button(kIdSpeed);
  ratioBtn = Button(kIdRatio);
  if (pauseBtn) pauseBtn->SetShow(false);
  return r;
}

int32_t CViewMovieBar::Play() {
  menuPaused = false;
  if (playBtn) playBtn->SetShow(false);
  if (pauseBtn) pauseBtn->SetShow(true);
  SetDirty(true);
  // The buttons are swapped even when there is no canvas, which returns kErrState.
  return canvas ? canvas->StartPreviewPlayback() : kErrState;
}

int32_t CViewMovieBar::Pause() {
  menuPaused = false;
  if (canvas) canvas->StopPreviewPlayback();
  // A previewed item is removed from the engine and the play position returns to previewStart;
  // previewItem is cleared even when the canvas has no bridge.
  if (inst && inst->previewItem) {
    CViewEngn* bridge = canvas ? canvas->GetBridge() : nullptr;
    if (bridge) bridge->DeleteItem(inst->previewItem);
    inst->previewItem = nullptr;
    inst->SetPlayPos(inst->previewStart, 0, 0);
    if (parent) {
      parent->SetDirty(true);
      parent->Draw(true);
    }
  }
  if (playBtn) playBtn->SetShow(true);
  if (pauseBtn) pauseBtn->SetShow(false);
  SetDirty(true);
  return 0;
}

void CViewMovieBar::StepTo(int64_t t) {
  if (!inst) return;
  inst->SetPlayPos(t, 0, 0);
  CViewEvent* root = Root(inst);
  if (root) root->BoardDraw();
}

int32_t CViewMovieBar::SetRatio(int32_t w, int32_t h) {
  // The first call records the movie size as the reference, falling back to 1920x1080 when it is
  // unset. Example with 1920x1080: 16:9 keeps width 1920, height 9*1920/16 = 1080, code
  // (16<<16)+9; 9:16 keeps height 1080, width 9*1080/16 = 607.
  if (w <= 0 || h <= 0 || !inst) return kErrArg;
  if (inst->movieWidth <= 0 || inst->movieHeight <= 0) {
    inst->movieWidth = 1920;
    inst->movieHeight = 1080;
  }
  if (initialW == 0 || initialH == 0) {
    initialW = inst->movieWidth;
    initialH = inst->movieHeight;
  }
  // Code 0 means the reference width was asked for; only the width is compared, not the height.
  const int32_t code = w == initialW ? 0 : (w << 16) + h;
  shownAspect = code;
  if (inst->engn) inst->engn->SetInfo(18, code, 0, nullptr);
  if (w < h) {
    inst->movieHeight = initialH;
    inst->movieWidth = (int32_t)((int64_t)w * initialH / h);
  } else {
    inst->movieWidth = initialW;
    inst->movieHeight = (int32_t)((int64_t)h * initialW / w);
  }
  lastAspect = code;
  if (canvas) canvas->FitPicture();
  if (canvas) canvas->Refresh(true, 3);
  return 0;
}

int32_t CViewMovieBar::OpenMenu(CViewBase* source) {
  // The open menu is detached, hidden and parked before a new one replaces it.
  if (menu) {
    menu->SetOwner(nullptr);
    menu->Hide();
    Retire(&menu, &retiredMenu);
  }
  menu = new CViewMenu(inst);
  const char* file = source == speedBtn ? kMenuSpeed : source == ratioBtn ? kMenuRatio : kMenuWindow;
  // When the menu file cannot be loaded the new menu is deleted and menu stays null.
  if (menu->CreateFromFile(file, this) != 0) {
    delete menu;
    menu = nullptr;
    return kErrFailed;
  }
  CViewEvent* root = Root(inst);
  int32_t x = source ? source->GetScreenLeft() : GetScreenLeft();
  // By default the menu opens 2 px below the top of the board pane, or under the bar when there is
  // none. In mode 1 the canvas is hidden, x is kept 12 px inside the root's right edge, and the
  // menu sits above the source by its height plus 24.
  int32_t y = root && root->boardPane ? root->boardPane->GetScreenTop() + 2 : GetScreenTop() + GetHeight();
  if (root && root->modeSwitch && root->modeSwitch->GetMode() == 1) {
    if (canvas) canvas->SetShow(false);
    if (x + menu->GetWidth() >= root->GetWidth()) x = root->GetWidth() - menu->GetWidth() - 12;
    y = (source ? source->GetScreenTop() : GetScreenTop()) - menu->GetHeight() - 24;
  }
  menu->Show(x, y);
  return 0;
}

int32_t CViewMovieBar::OnMenuChoice(int32_t id) {
  struct Speed {
    int32_t id;
    const char* text;
    double speed;
  } speeds[] = {{0x10001285, "10.X", 10.0}, {0x10001280, "5.0X", 5.0}, {0x10001281, "2.0X", 2.0},
                {0x10001282, "1.0X", 1.0},  {0x10001283, "0.5X", 0.5}, {0x10001284, "0.2X", 0.2}};
  // A speed choice sets the title, passes the factor to engine info 15 as a double, and resumes
  // playback if opening the menu paused it.
  for (const Speed& s : speeds) {
    if (s.id != id) continue;
    if (speedBtn) speedBtn->SetTitle(s.text);
    double v = s.speed;
    if (inst && inst->engn) inst->engn->SetInfo(15, 0, 0, &v);
    if (menuPaused) Play();
    SetDirty(true);
    return 0;
  }
  struct Ratio {
    int32_t id;
    const char* title;
    int32_t w, h;
  } ratios[] = {{0x10001262, "16:9", 16, 9}, {0x10001263, "9:16", 9, 16}, {0x10001264, "21:9", 21, 9},
                {0x10001265, "4:3", 4, 3},   {0x10001266, "3:4", 3, 4},   {0x10001267, "1:1", 1, 1}};
  // The reset choice restores the reference size, which SetRatio turns into code 0; it only acts
  // once a reference has been recorded, though the title changes regardless.
  if (id == 0x10001261) {
    if (ratioBtn) ratioBtn->SetTitle("原始");
    if (initialW > 0 && initialH > 0) SetRatio(initialW, initialH);
    SetDirty(true);
    return 0;
  }
  for (const Ratio& r : ratios) {
    if (r.id != id) continue;
    if (ratioBtn) ratioBtn->SetTitle(r.title);
    SetRatio(r.w, r.h);
    SetDirty(true);
    return 0;
  }
  if (id == kIdWindowFull) {
    if (CViewEvent* root = Root(inst)) root->SetFullScreen(true);
    return 0;
  }
  if (id == kIdWindowSplit) return canvas ? canvas->SetDetached(!canvas->IsDetached()) : kErrState;
  return kErrArg;
}

int32_t CViewMovieBar::OnChildNotify(CViewBase* sender, int32_t kind, int32_t value, int32_t extra) {
  // The menu is parked before the choice runs, because this call comes from inside the menu's own
  // report.
  if (menu && sender == menu && kind == CViewMenu::kNotifyChosen) {
    menu->SetOwner(nullptr);
    menu->Hide();
    Retire(&menu, &retiredMenu);
    OnMenuChoice(value);
    CViewEvent* root = Root(inst);
    if (root && root->modeSwitch && root->modeSwitch->GetMode() == 1 && canvas) canvas->SetShow(true);
    if (root) root->BoardDraw();
    return 0;
  }
  // A menu closed without a choice only shows the canvas again in mode 1 and redraws the board.
  if (menu && sender == menu && kind == CViewPopup::kNotifyClosed) {
    CViewEvent* root = Root(inst);
    if (root && root->modeSwitch && root->modeSwitch->GetMode() == 1 && canvas) canvas->SetShow(true);
    if (root) root->BoardDraw();
    return 0;
  }
  // Kind 3 from the speed, ratio or window button opens its menu, pausing first if playing.
  if (kind == 3 && sender && (sender == speedBtn || sender == ratioBtn || sender->GetViewID() == kIdWindow)) {
    if (inst && inst->IsPlaying()) {
      Pause();
      // Set after Pause, because Pause clears it; the next speed choice uses it to resume.
      menuPaused = true;
    }
    return OpenMenu(sender);
  }
  return CViewBar::OnChildNotify(sender, kind, value, extra);
}

int32_t CViewMovieBar::OnChildEvent(CViewBase* sender, int32_t code) {
  CViewBar::OnChildEvent(sender, code);
  if (code != kMouseLUp || !sender || !inst) return 0;
  const int32_t id = sender->GetViewID();
  // frameDuration is in microseconds, so 40000 gives 40 ms frame steps.
  const int64_t frameMs = inst->frameDuration / 1000;
  switch (id) {
    case kIdPlay:
    case kIdPause:
      // While playing, either button sends info 290 with the current position instead of Play or
      // Pause. When stopped, pause on a tile preview only stops the canvas and keeps the preview
      // item, unlike a full Pause.
      if (inst->IsPlaying()) {
        if (inst->engn) inst->engn->SetInfo(290, 0, inst->playPos, nullptr);
      } else if (id == kIdPlay) {
        Play();
      } else if (tilePreviewed) {
        if (canvas) canvas->StopPreviewPlayback();
        if (playBtn) playBtn->SetShow(true);
        if (pauseBtn) pauseBtn->SetShow(false);
      } else {
        Pause();
      }
      break;
    case kIdFull:
      if (CViewEvent* root = Root(inst)) root->SetFullScreen(true);
      break;
    case kIdNext: {
      Pause();
      int64_t t = inst->playPos + frameMs;
      const int64_t dur = inst->engn ? inst->engn->GetDuration() : inst->duration;
      // The step forward is clamped to the duration only when one is known (greater than 0).
      if (dur > 0 && dur < t) t = dur;
      StepTo(t);
      break;
    }
    case kIdPrev: {
      Pause();
      int64_t t = inst->playPos - frameMs;
      StepTo(t < 0 ? 0 : t);
      break;
    }
    case kIdFirst:
      Pause();
      inst->viewStart = 0;
      // The board view restarts at 0 and spans boardWidth times zoom.
      inst->viewEnd = (int64_t)((double)inst->boardWidth * inst->zoom);
      StepTo(0);
      break;
    case kIdLast: {
      Pause();
      inst->UpdateZoom();
      const int64_t dur = inst->engn ? inst->engn->GetDuration() : inst->duration;
      const double span = (double)inst->boardWidth * inst->zoom;
      // The view moves only if the end lies before d or the start is past the end. Example:
      // duration 60000 and span 20000 give d 65000 and start 45000, then playback steps to 59990.
      const int64_t d = dur + (int64_t)(span / 4);
      if (inst->viewEnd < d || inst->viewStart >= dur) {
        inst->viewEnd = d;
        inst->viewStart = inst->SnapTime(d - (int64_t)span > 0 ? d - (int64_t)span : 0);
      }
      StepTo(dur - 10 > 0 ? dur - 10 : 0);
      break;
    }
    case kIdRatio:
    case kIdSpeed:
    case kIdWindow:
      // The same path as a menu notify, so clicks and notifies open menus alike.
      OnChildNotify(sender, 3, 0, 0);
      break;
    case kIdMuted:
      // Mute and sound swap visibility, so exactly one of the pair shows after each click.
      if (inst->engn) inst->engn->SetInfo(11, 1, 0, nullptr);
      if (CViewBase* b = Button(kIdSound)) b->SetShow(true);
      sender->SetShow(false);
      break;
    case kIdSound:
      if (inst->engn) inst->engn->SetInfo(11, 0, 0, nullptr);
      if (CViewBase* b = Button(kIdMuted)) b->SetShow(true);
      sender->SetShow(false);
      break;
    default:
      return 0;
  }
  SetDirty(true);
  Draw(true);
  return 0;
}

int32_t CViewMovieBar::OnAppEvent(int32_t code, int32_t value) {
  // While playing, info 290 reports whether the engine runs; play shows at 0, pause otherwise.
  if (code == 290 && inst && inst->IsPlaying() && inst->engn) {
    int64_t running = 0;
    inst->engn->GetInfo(290, &running);
    if (playBtn) playBtn->SetShow(running == 0);
    if (pauseBtn) pauseBtn->SetShow(running != 0);
    SetDirty(true);
    Draw(true);
    return 0;
  }
  if (code == CViewInst::kBroadcastPlayPos) SetDirty(true);
  return CViewBar::OnAppEvent(code, value);
}

std::string CViewMovieBar::FormatTime(int64_t pos, int64_t dur, int32_t frameUs) {
  char a[48], b[112];
  // Result "HH:MM:SS-F | HH:MM:SS", F the 1-based frame within the second. Example: pos 61520,
  // frameUs 40000, duration 125000 give 520*1000/40000+1 = 14, so "00:01:01-14 | 00:02:05". At
  // 1000 us or less F is 0.
  const int64_t s = pos / 1000;
  if (frameUs > 1000)
    snprintf(a, sizeof(a), "%02d:%02d:%02d-%02d", (int)(s / 3600), (int)(s / 60 % 60), (int)(s % 60),
             (int)((pos % 1000) * 1000 / frameUs + 1));
  else
    snprintf(a, sizeof(a), "%02d:%02d:%02d-0", (int)(s / 3600), (int)(s / 60 % 60), (int)(s % 60));
  const int64_t d = dur / 1000;
  snprintf(b, sizeof(b), "%s | %02d:%02d:%02d", a, (int)(d / 3600), (int)(d / 60 % 60), (int)(d % 60));
  return b;
}

int32_t CViewMovieBar::Draw(bool present) {
  SetDirty(true);
  // The engine is asked for the aspect code when none is shown yet or the two copies differ.
  if (inst && inst->engn && (shownAspect == -1 || shownAspect != lastAspect)) {
    int64_t code = 0;
    if (inst->engn->GetInfo(18, &code) == 0) {
      shownAspect = (int32_t)code;
      lastAspect = (int32_t)code;
    }
  }
  if (ratioBtn && shownAspect != -1) {
    char title[32];
    // Codes of 0 or less show the reset title; others unpack width and height, 1048585 becoming
    // "16:9".
    if (shownAspect <= 0)
      snprintf(title, sizeof(title), "原始");
    else
      snprintf(title, sizeof(title), "%d:%d", shownAspect >> 16, shownAspect & 0xFFFF);
    ratioBtn->SetTitle(title);
  }
  return CViewBar::Draw(present);
}

int32_t CViewMovieBar::DrawBackground() {
  CViewBar::DrawBackground();
  if (!bitmap || !inst || !inst->painter) return 0;
  const int64_t dur = inst->engn ? inst->engn->GetDuration() : inst->duration;
  const std::string text = FormatTime(inst->playPos, dur, inst->frameDuration);
  qorTextStyle style = inst->textStyle;
  style.color = textColor;
  style.size = 14;
  style.flags = 1;
  // The time text sits 16 px in, in the left half, roughly centred for a 14 px font.
  qorRect r = {16, GetHeight() / 2 - 7, GetWidth() / 2 - 90, GetHeight()};
  inst->painter->DrawText(bitmap, text.c_str(), &r, &style, true);
  return 0;
}

// ---- Top strip ---------------------------------------------------------------------------------

CViewMovieTop::CViewMovieTop(CViewInst* view) : CViewBorderBase(view) { CBaseObject::SetName("CViewMovieTop"); }

int32_t CViewMovieTop::CreateChild(CJsonNode* node) { return CViewBorderBase::CreateChild(node); }

std::string CViewMovieTop::SnapshotName(const struct tm& t) {
  // Year, month, day, hour, minute and second, zero-padded, under a qor_ prefix with a .jpg
  // extension.
  char name[512];
  snprintf(name, sizeof(name), "qor_%d%02d%02d_%02d%02d%02d.jpg", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour,
           t.tm_min, t.tm_sec);
  return name;
}

int32_t CViewMovieTop::Draw(bool present) {
  SetDirty(true);
  CViewBorderBase::Draw(false);
  if (bitmap && inst && inst->painter) {
    qorTextStyle style = inst->textStyle;
    style.color = 0xffdddddd;
    style.size = 16;
    style.flags = 1;
    qorRect r = {12, 8, GetWidth(), GetHeight()};
    inst->painter->DrawText(bitmap, inst->GetText("qorPlayerTitle", "Player"), &r, &style, true);
    // The name is cleared each draw, so a missing item or failed lookup shows only the title.
    shownName.clear();
    if (inst->currentItem && inst->engn) {
      const char* name = nullptr;
      int64_t out = 0;
      if (inst->engn->GetParam(inst->currentItem, QOR_PARAM_ITEM_NAME, 0, &out, &name) == 0 && name) {
        shownName.assign(name, strnlen(name, 64));
        // A cut inside a UTF-8 sequence drops the partial character.
        while (!shownName.empty() && (shownName.back() & 0xC0) == 0x80 && strlen(name) > 64) {
          size_t lead = shownName.size() - 1;
          while (lead > 0 && (shownName[lead] & 0xC0) == 0x80) --lead;
          shownName.resize(lead);
        }
        style.flags = 2;
        // The name starts at x 72 and stops 120 px before the right edge.
        qorRect c = {72, 8, GetWidth() - 120, GetHeight()};
        if (!shownName.empty()) inst->painter->DrawText(bitmap, shownName.c_str(), &c, &style, true);
      }
    }
  }
  if (present) Present();
  return 0;
}

int32_t CViewMovieTop::OnSelectItem(void* item) {
  // Clears dirty before the base handles the selection.
  SetDirty(false);
  return CViewBorderBase::OnSelectItem(item);
}

int32_t CViewMovieTop::SnapshotTo(const char* path) {
  // An empty or null path fails without asking the canvas.
  if (!path || !*path) return kErrFailed;
  return canvas ? canvas->RequestSnapshot(path) : kErrState;
}

int32_t CViewMovieTop::OnChildEvent(CViewBase* sender, int32_t code) {
  if (code != kMouseLUp || !sender) return 0;
  switch (sender->GetViewID()) {
    case kIdCapture: {
      time_t now = time(nullptr);
      struct tm local;
      localtime_r(&now, &local);
      std::string name = SnapshotName(local);
      char buffer[512];
      // The buffer holds the default name and its size goes to the dialog, whose result path is
      // then saved.
      snprintf(buffer, sizeof(buffer), "%s", name.c_str());
      CViewEvent* root = Root(inst);
      if (!root) return kErrState;
      // The canvas is hidden while the dialog is open and shown again whatever the dialog returns.
      if (canvas) canvas->SetShow(false);
      const int32_t r = root->FileDialog(13, false, true, buffer, (int32_t)sizeof(buffer));
      if (canvas) canvas->SetShow(true);
      if (r != 0) return kErrFailed;
      return SnapshotTo(buffer);
    }
    case kIdFull:
      if (CViewEvent* root = Root(inst)) root->SetFullScreen(true);
      return 0;
    case kIdSplit:
      return canvas ? canvas->SetDetached(!canvas->IsDetached()) : kErrState;
    default:
      return 0;
  }
}

// ---- Pane ----------------------------------------------------------------------------------------

CViewMovie::CViewMovie(CViewInst* view) : CViewBorderBase(view) { CBaseObject::SetName("CViewMovie"); }

int32_t CViewMovie::Create(CViewBase* p, CJsonNode* node) {
  int32_t r = CViewBorderBase::Create(p, node);
  // If the layout node built no canvas, the pane loads its own layout; the canvas, possibly null,
  // then goes to both children.
  if (!canvas) LoadJsonFile(kLayout, 0);
  if (bar) bar->SetCanvas(canvas);
  if (top) top->SetCanvas(canvas);
  return r;
}

int32_t CViewMovie::CreateChild(CJsonNode* node) {
  if (!node || !node->m_pName) return 0;
  const char* key = node->m_pName;
  // Keys match by substring; a second node of a kind already built is ignored, keeping the first.
  if (strstr(key, "viewMovieBar")) {
    if (bar) return 0;
    bar = new CViewMovieBar(inst);
    bar->Create(this, node);
  } else if (strstr(key, "viewMovieCvs")) {
    if (canvas) return 0;
    canvas = new CViewMovieCvs(inst);
    canvas->Create(this, node);
  } else if (strstr(key, "viewMovieTop")) {
    if (top) return 0;
    top = new CViewMovieTop(inst);
    top->Create(this, node);
  } else {
    return CViewBorderBase::CreateChild(node);
  }
  return 0;
}

void CViewMovie::OnInterfaceStep() {
  if (canvas) canvas->OnInterfaceStep();
  // The canvas steps every call; the bar is redrawn only while playing, when the position changed,
  // and at most every 100 ms.
  if (!bar || !inst || !inst->IsPlaying() || inst->playPos == barTime) return;
  const int32_t now = TimeGetTick();
  if (now - barTick < 100) return;
  barTick = now;
  barTime = inst->playPos;
  bar->SetDirty(true);
  bar->Draw(true);
}

int32_t CViewMovie::UpdateLayout() {
  // The bitmap is resized after the base layout and before the children relayout, so they lay out
  // against the new size.
  CViewBorderBase::UpdateLayout();
  ResizeBitmap();
  POSITION pos = children.GetHeadPosition();
  while (pos) children.GetNext(pos)->Relayout();
  return 0;
}

bool CViewMovie::NeedRedraw() {
  // A hidden pane can still need a redraw when the top strip or the bar does.
  return (dirty && viewShow) || (top && top->NeedRedraw()) || (bar && bar->NeedRedraw());
}

int32_t CViewMovie::Draw(bool present) {
  if (!viewShow || !bitmap) return kErrState;
  if (inst && inst->painter) inst->painter->PresentOverlay(&bitmapInfo.rect, nullptr);
  SetDirty(true);
  DrawBackground();
  // Children are composed in order: top, canvas, then bar, each over the last.
  if (top) top->DrawTo(bitmap, nullptr);
  if (canvas) canvas->DrawTo(bitmap, nullptr);
  if (bar) bar->DrawTo(bitmap, nullptr);
  dirty = false;
  if (present) Present();
  return 0;
}

int32_t CViewMovie::DrawTo(AVFrame* target, const qorRect*) {
  // Forces a full redraw without presenting, then blends at the pane's offset; kErrArg for a null
  // target or bitmap.
  dirty = true;
  Draw(false);
  if (!target || !bitmap) return kErrArg;
  return ViewBlend(target, bitmap, rect.left, rect.top);
}

int32_t CViewMovie::DispatchMouse(int32_t code, int32_t x, int32_t y, int32_t flags, int32_t extra) {
  // Only the listed mouse codes are handled; others return kNotAvailable.
  if (code != kMouseLDown && code != kMouseLUp && code != kMouseMove && code != kMouseWheel && code != kMouseRDown &&
      code != kMouseRUp && code != kMouseDblClk)
    return kNotAvailable;
  POSITION pos = children.GetHeadPosition();
  while (pos) {
    CViewBase* child = children.GetNext(pos);
    // The canvas is skipped; the first child to return 0 consumes the event.
    if (child == canvas) continue;
    if (CallHandler(child, code, x, y, flags, extra) == 0) return 0;
  }
  return kNotAvailable;
}
