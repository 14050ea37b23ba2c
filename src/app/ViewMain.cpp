#include "app/ViewMain.h"
#include "app/ViewMainSwitch.h"
#include "view/ViewEventKey.h"
#include "app/ViewMaker.h"
#include "app/ViewInstall.h"
#include "app/ViewStart.h"
#include "app/ViewTopBar.h"
#include "app/WindowShow.h"

#include "board/ViewBoard.h"

#include <GLFW/glfw3.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "core/BaseLog.h"
#include "core/OsLayer.h"
#include "core/RellJson.h"
#include "core/RellJsonPro.h"
#include "core/Result.h"
#include "view/BaseRes.h"
#include "view/ViewBorderBase.h"
#include "view/ViewInst.h"
#include "view/ViewLogText.h"
#include "view/ViewMsgBox.h"
#include "view/ViewPixels.h"
#include "view/ViewPopup.h"
#include "monitor/ViewMovie.h"
#include "monitor/ViewMovieCvs.h"
#include "medialib/Media.h"
#include "prop/ViewProp.h"
#include "view/ViewEngnAdapter.h"
#include "net/AppRegSender.h"

extern "C" {
#include <libavutil/frame.h>
}

extern char** environ;

using namespace qor;

namespace {

// Calls `fn` on every view below `view`, depth first.
template <typename Fn>
void ForEachDescendant(CViewBase* view, Fn fn) {
  if (!view) return;
  CObjectList<CViewBase>& kids = view->Children();
  POSITION pos = kids.GetHeadPosition();
  while (pos) {
    CViewBase* child = kids.GetNext(pos);
    fn(child);
    ForEachDescendant(child, fn);
  }
}

// The record a speech result carries as data: the item, the speech type
// and the audio path, which the queue frees with the record.
struct qorSpeechResult {
  void* item;
  int32_t type;
  char* audioPath;
};

}  // namespace

// ---- Construction ------------------------------------------------------------------

CViewMain::CViewMain(void* glfwWindow) {
  CBaseObject::SetName("CViewMain");
  window = glfwWindow;
  if (inst) {
    inst->SetMainView(this);
    inst->LoadSettings();
  }
  restartRequest = false;
  m_nStartFlags = 0;
}

CViewMain::~CViewMain() {
  if (inst) {
    inst->SaveSettings();
    inst->SetFrameSink(nullptr, nullptr);
  }
  // An export still running stops before the dialog its canvas reads goes;
  // its unfinished file goes with it.
  if (CViewMaker* maker = dynamic_cast<CViewMaker*>(exportDialog)) {
    if (CViewMovieCvs* canvas = MoviePane() ? MoviePane()->Canvas() : nullptr) {
      canvas->EndExport();
      canvas->SetExportSource(nullptr);
    }
    if (maker->GetExportPosition() >= 0 && !maker->Succeeded() && maker->GetOutputPath()[0])
      unlink(maker->GetOutputPath());
  }
  // The panes go with the children; the references are forgotten first.
  topBar = mediaPane = monitorPane = propPane = boardPane = nullptr;
  if (messageBox) {
    RemoveChild(messageBox, false);
    delete messageBox;
    messageBox = nullptr;
  }
  if (toolDialog) RemoveChild(toolDialog, false);
  if (exportDialog) RemoveChild(exportDialog, false);
  delete toolDialog;
  delete exportDialog;
  toolDialog = exportDialog = nullptr;
  if (logView) RemoveChild(logView, false);
  // The canvas thread (and the engine it made) ends with the view tree;
  // the bridge goes after it.
  RemoveAllChildren();
  ClearEvents();
  if (m_pEngine) {
    m_pEngine->Detach();
    delete m_pEngine;
    m_pEngine = nullptr;
  }
  if (inst) {
    inst->SetMainView(nullptr);
    CViewMaker::ForgetPresets(inst);
  }
  free(m_pLayout);
}

// ---- Start and panes --------------------------------------------------------------

int32_t CViewMain::Start(const char* layout, int32_t flags, float scaleX, float scaleY) {
  CViewEvent::Start(layout, flags, scaleX, scaleY);
  if (inst) {
    inst->scaleX = scaleX * zoomSclx;
    inst->scaleY = scaleY * zoomScly;
  }
  free(m_pLayout);
  m_pLayout = strdup(layout ? layout : kMainLayout);
  m_nStartFlags = flags;
  // Every key and character goes through the shortcut table first.
  if (!keys) keys = new CViewEventKey(inst, this);
  // The program opens with its splash and then the start page (when the
  // setting asks for it); the editor panes come when a draft is chosen
  // there. A splash that cannot be shown goes straight on to the page, and a
  // page that cannot be built leaves the way to the editor open.
  // A first run (the data folder was made just now) offers the install
  // first; Run goes on to the start page from there.
  if (startPopups && inst && inst->firstRun && window && !startPage) {
    CViewInstall* popup = new CViewInstall(inst);
    startPage = popup;
    if (popup->LoadJsonFile(CViewInstall::kLayout, 0) == 0) {
      ShowEditorWindow(static_cast<GLFWwindow*>(window));
      return 0;
    }
    startPage = nullptr;
    delete popup;
  }
  if (startPopups && inst && inst->openStartV && window && !startPage) {
    CViewStart* splash = new CViewStart(inst);
    startPage = splash;
    if (splash->Create(this, nullptr) == 0) return 0;
    // Its failure posted its own close: that event goes with it.
    RemoveEventsWithData(splash, 0);
    startPage = nullptr;
    delete splash;
    return OpenStartPage();
  }
  CreatePanes(nullptr, nullptr);
  return 0;
}

int32_t CViewMain::OpenStartPage() {
  if (inst && window && !startPage) {
    // The page is laid out in the window's own size: a splash before it
    // gave the view its last, shrunken size, and the window's size events
    // of its restored placement are still on their way.
    int ww = 0, wh = 0;
    glfwGetWindowSize(static_cast<GLFWwindow*>(window), &ww, &wh);
    const float sx = inst->scaleX > 0 ? inst->scaleX : 1.0f, sy = inst->scaleY > 0 ? inst->scaleY : 1.0f;
    if (ww > 0 && wh > 0) {
      rect.right = rect.left + (int32_t)(ww / sx);
      rect.bottom = rect.top + (int32_t)(wh / sy);
      ResizeBitmap();
    }
    CViewStartDraft* page = new CViewStartDraft(inst);
    startPage = page;
    if (page->LoadJsonFile(CViewStartDraft::kLayout, 0) == 0) {
      // A splash before the page hid the window when it ended.
      ShowEditorWindow(static_cast<GLFWwindow*>(window));
      return 0;
    }
    startPage = nullptr;
    delete page;
  }
  return CreatePanes(nullptr, nullptr);
}

bool CViewMain::startPopups = false;

int32_t CViewMain::OnStartChoice(qorEventItem* e) {
  CViewStart* page = dynamic_cast<CViewStart*>(startPage);
  if (!page) return kErrState;
  if (overChild == page) overChild = nullptr;
  if (e->value == 0x3000) {
    // The way back from the install popup: a fresh start page.
    startPage = nullptr;
    delete page;
    return OpenStartPage();
  }
  const std::string path = e->data ? page->ProjectPath() : "";
  const std::string name = e->data ? page->DraftName() : "";
  // The page goes before the panes come: nothing of it is drawn again.
  startPage = nullptr;
  delete page;
  if (path.empty()) {
    newDraftNext = true;
    return CreatePanes(nullptr, nullptr);
  }
  return CreatePanes(path.c_str(), name.c_str());
}

int32_t CViewMain::CreateMain(CJsonNode* node) {
  ReadProps(node);
  if (!viewName && node && node->m_pName) SetViewName(node->m_pName);
  int w = 0, h = 0;
  if (window) glfwGetWindowSize(static_cast<GLFWwindow*>(window), &w, &h);
  const float sx = inst && inst->scaleX > 0 ? inst->scaleX : 1.0f;
  const float sy = inst && inst->scaleY > 0 ? inst->scaleY : 1.0f;
  rect.left = 0;
  rect.top = 0;
  rect.right = (int32_t)(w / sx);
  rect.bottom = (int32_t)(h / sy);
  return ResizeBitmap();
}

CViewBase* CViewMain::MakePane(const char* name) {
  if (name && strcmp(name, "viewMovie") == 0) return new CViewMovie(inst);
  if (name && strcmp(name, "viewBoard") == 0) return new CViewBoard(inst);
  if (name && strcmp(name, "viewMedia") == 0) return new CViewMedia(inst);
  if (name && strcmp(name, "viewProp") == 0) return new CViewProp(inst);
  if (name && strcmp(name, "viewTopBar") == 0) return new CViewTopBar(inst, static_cast<GLFWwindow*>(window));
  return new CViewBorderBase(inst);
}

int32_t CViewMain::CreatePanes(const char* draftPath, const char* draftName) {
  if (m_nStartFlags != 0) return kErrArg;
  if (!inst || !inst->resources) return kErrState;
  const char* layout = m_pLayout ? m_pLayout : kMainLayout;
  uint8_t* data = nullptr;
  int32_t size = inst->resources->ReadResource(layout, &data);
  if (size <= 0 || !data) {
    QLOG_ERR("It read json file %s error.", layout);
    return kErrFailed;
  }
  CRellJson doc;
  const char* text = (const char*)data;
  if (size >= 3 && data[0] == 0xEF && data[1] == 0xBB && data[2] == 0xBF) text += 3, size -= 3;
  if (doc.Parse(text, size) != 0 || !doc.GetRoot()) {
    QLOG_ERR("It parse json file %s error.", layout);
    return kErrFailed;
  }
  CJsonNode* mainNode = doc.GetRoot()->FindNode("viewMain");
  if (!mainNode) return kErrFailed;
  CreateMain(mainNode);

  struct PaneDef {
    const char* name;
    uint32_t code;
    CViewBase** slot;
  } panes[] = {
      {"viewTopBar", kPaneTopBar, &topBar},      {"viewMedia", kPaneMedia, &mediaPane},
      {"viewMovie", kPaneMonitor, &monitorPane}, {"viewProp", kPaneProp, &propPane},
      {"viewBoard", kPaneBoard, &boardPane},
  };
  CreateEngineBridge();
  for (const PaneDef& def : panes) {
    CJsonNode* node = mainNode->FindNode(def.name);
    if (!node || *def.slot) continue;
    CViewBase* pane = MakePane(def.name);
    pane->Create(this, node);
    pane->SetPaneCode((int32_t)def.code);
    *def.slot = pane;
    pane->DrawTo(bitmap, nullptr);
  }
  ViewMainWireMedia(this, mediaPane);
  if (mediaPane && boardPane && GetHeight() > 0) {
    boardPane->SetViewTop((double)mediaPane->GetRect().bottom / GetHeight());
    boardPane->UpdateLayout();
    boardPane->ResizeBitmap();
  }
  RedrawPanes(0xffff, true);

  // Snapping distance from the primary monitor's work area.
  int count = 0;
  GLFWmonitor** monitors = window ? glfwGetMonitors(&count) : nullptr;
  monitorCount = monitors ? count : 1;
  if (window && glfwGetPrimaryMonitor()) {
    int x = 0, y = 0, w = 0, h = 0;
    glfwGetMonitorWorkarea(glfwGetPrimaryMonitor(), &x, &y, &w, &h);
    snapDistance = SnapDistanceFor(w);
  }

  // The canvas thread is the engine thread: it makes the engine behind the
  // bridge and registers the engine's notifications with this view.
  if (CViewMovie* movie = MoviePane())
    if (movie->Canvas()) movie->Canvas()->StartThread();
  if (draftPath && draftName && strcmp(draftPath, draftName) != 0) {
    OpenLastDraft(draftPath, draftName, 0);
  } else if (draftPath && draftName) {
    // A project of the partner editor opens as a new draft of its own.
    inst->OpenDraft(nullptr, nullptr, 0);
    CRellJsonPro index;
    index.UpdateDraftIndex(inst->draftFolder, inst->draftName, inst);
    const std::string project = draftPath;
    inst->PostEvent(kEvOpenProject, 1, 0, const_cast<char*>(project.c_str()), -1);
  } else if (newDraftNext) {
    newDraftNext = false;
    inst->OpenDraft(nullptr, nullptr, 0);
    CRellJsonPro index;
    index.UpdateDraftIndex(inst->draftFolder, inst->draftName, inst);
  } else {
    OpenLastDraft(nullptr, nullptr, 0);
    CRellJsonPro index;
    index.UpdateDraftIndex(inst->draftFolder, inst->draftName, inst);
  }
  // The pane layout saved with the draft comes back with it (also when no
  // engine reports a finished load, which applies it again).
  if (inst->draftFolder[0]) {
    LoadLayout();
    RedrawPanes(0xffff, true);
  }
  inst->draftFail = 0;
  inst->SaveSettings();
  if (window) {
    ShowEditorWindow(static_cast<GLFWwindow*>(window));
    glfwFocusWindow(static_cast<GLFWwindow*>(window));
  }
  return 0;
}

int32_t CViewMain::SnapDistanceFor(int32_t w) {
  if (w > 3840) return 25;
  if (w > 3200) return 18;
  if (w > 1920) return 15;
  if (w > 1280) return 12;
  return 8;
}

void CViewMain::MarkAboveForRedraw() {
  for (CViewBase* above : {messageBox, toolDialog, logView})
    if (Shown(above)) above->SetDirty(true);
  for (int32_t i = 0; CViewPopup* p = GetPopup(i); ++i) p->SetDirty(true);
}

bool CViewMain::IsAbovePanes(CViewBase* view) {
  if (!view) return false;
  return view == logView || view == messageBox || view == toolDialog || view == exportDialog ||
         dynamic_cast<CViewPopup*>(view) != nullptr;
}

bool CViewMain::SomethingAbove() {
  return Shown(toolDialog) || Shown(exportDialog) || Shown(logView) || Shown(messageBox) || dragTile != nullptr;
}

// ---- Step ---------------------------------------------------------------------------

int32_t CViewMain::Step(int32_t code) {
  if (restartRequest) {
    restartRequest = false;
    return kErrReload;
  }
  if (!inst || !inst->painter) return kErrState;
  bool popupStep = Shown(startPage);
  if (popupStep) {
    if (CViewStart* page = dynamic_cast<CViewStart*>(startPage))
      page->StepSplash();
    else
      startPage->Draw(true);
  } else if (code == 100) {
    if (SomethingAbove() || GetPopupCount() > 0) {
      RedrawPanes(0xffff, false);
      CopyRootAndPresent(false);
      // The window was uncovered (a dialog moved over it): until the next
      // step draws what lies above again, the screen keeps what covered it.
      MarkAboveForRedraw();
    } else {
      RedrawPanes(0xffff, true);
    }
    return 0;
  } else if (code == 1000) {
    RequestCanvasFrame(0);
    return 0;
  }
  if (!popupStep && inst->IsEditing()) {
    if (Shown(messageBox)) {
      messageBox->Draw(true);
    } else if (Shown(toolDialog)) {
      toolDialog->Draw(true);
    } else if (selfRedraw) {
      if (SomethingAbove() || GetPopupCount() > 0)
        Redraw(false);
      else
        Draw(true);
    }
  }
  if (Shown(logView) && logView->NeedRedraw()) logView->Draw(true);
  if (CViewMovie* movie = MoviePane()) movie->OnInterfaceStep();

  CQueuedEvent* taken = nullptr;
  {
    std::lock_guard<std::recursive_mutex> lock(m_QueueLock);
    if (!m_Queue.empty()) {
      const int64_t now = QueueNow();
      for (auto it = m_Queue.begin(); it != m_Queue.end(); ++it) {
        if ((*it)->due <= 0 || (*it)->due <= now) {
          taken = *it;
          m_Queue.erase(it);
          break;
        }
      }
    }
  }
  if (taken) Dispatch(taken);
  std::lock_guard<std::recursive_mutex> lock(m_QueueLock);
  return m_Queue.empty() ? 0 : kAgain;
}

bool CViewMain::PassesModalFilter(int32_t code) {
  // A dialog's answer always goes to whoever asked (the export dialog asks
  // for its output file itself).
  return code == kEvClosePopup || code == kEvFileAnswer || (code >= kEvExportProgress && code <= kEvExportNext);
}

void CViewMain::Dispatch(CQueuedEvent* queued) {
  if (!exportDialog || PassesModalFilter(queued->item.code)) OnEvent(&queued->item);
  FreeOwned(queued, nullptr);
  delete queued;
}

// ---- Queue --------------------------------------------------------------------------

int64_t CViewMain::QueueNow() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (int64_t)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

void CViewMain::FreeOwned(CQueuedEvent* queued, const qorEventItem* keep) {
  qorEventItem& e = queued->item;
  if (!e.data) return;
  if (keep && keep->data == e.data) return;
  if (e.code == kEvOpenProject) {
    free(e.data);
  } else if (e.code == kEvFileAnswer) {
    delete static_cast<qorFileAnswer*>(e.data);
  } else if (e.code == kEvSpeechResult) {
    qorSpeechResult* r = static_cast<qorSpeechResult*>(e.data);
    free(r->audioPath);
    free(r);
  } else {
    return;
  }
  e.data = nullptr;
}

int32_t CViewMain::PostEvent(qorEventItem* event, bool sync) {
  if (!event) return kErrArg;
  if (sync) {
    if (event->code == kEvOpenProject) ClearEvents();
    return OnEvent(event);
  }
  std::lock_guard<std::recursive_mutex> lock(m_QueueLock);
  if (event->code != kEvMediaReady && event->code != kEvCaret) {
    for (auto it = m_Queue.begin(); it != m_Queue.end();) {
      if ((*it)->item.code == event->code && (*it)->item.data == event->data) {
        FreeOwned(*it, event);
        delete *it;
        it = m_Queue.erase(it);
      } else {
        ++it;
      }
    }
  }
  CQueuedEvent* q = new CQueuedEvent();
  q->item = *event;
  q->due = event->delay > 0 ? QueueNow() + event->delay : 0;
  // The text of an open request is the queue's own copy; one that the
  // replaced item owned is handed on, not copied again.
  if (event->code == kEvOpenProject && event->data) q->item.data = strdup(static_cast<const char*>(event->data));
  if (event->code == kEvQuit) ClearEvents();
  m_Queue.push_back(q);
  return 0;
}

int32_t CViewMain::ClearEvents() {
  std::lock_guard<std::recursive_mutex> lock(m_QueueLock);
  for (CQueuedEvent* q : m_Queue) {
    FreeOwned(q, nullptr);
    delete q;
  }
  m_Queue.clear();
  return 0;
}

int32_t CViewMain::RemoveEvents(int32_t code) {
  std::lock_guard<std::recursive_mutex> lock(m_QueueLock);
  for (auto it = m_Queue.begin(); it != m_Queue.end();) {
    if ((*it)->item.code == code) {
      FreeOwned(*it, nullptr);
      delete *it;
      it = m_Queue.erase(it);
    } else {
      ++it;
    }
  }
  return 0;
}

int32_t CViewMain::RemoveEventsWithData(void* data, int32_t code) {
  if (!data) return 0;
  std::lock_guard<std::recursive_mutex> lock(m_QueueLock);
  for (auto it = m_Queue.begin(); it != m_Queue.end();) {
    if ((*it)->item.data == data && (code == 0 || (*it)->item.code == code)) {
      FreeOwned(*it, nullptr);
      delete *it;
      it = m_Queue.erase(it);
    } else {
      ++it;
    }
  }
  return 0;
}

int32_t CViewMain::GetQueuedCount() {
  std::lock_guard<std::recursive_mutex> lock(m_QueueLock);
  return (int32_t)m_Queue.size();
}

int32_t CViewMain::ViewMainPostEvent(void* user, qorEventItem* event, int32_t sync) {
  CViewMain* view = static_cast<CViewMain*>(user);
  return view ? view->PostEvent(event, sync != 0) : kErrArg;
}

int32_t CViewMain::ViewMainNoop(void*, qorEventItem*, int32_t) { return 0; }

// ---- Broadcasts ---------------------------------------------------------------------

int32_t CViewMain::OnSelectItem(void* item, int64_t, int64_t) {
  ForEachDescendant(this, [item](CViewBase* v) { v->OnSelectItem(item); });
  return 0;
}

int32_t CViewMain::OnItemParam(void* item, int32_t paramId, int64_t value) {
  ForEachDescendant(this, [&](CViewBase* v) { v->OnItemParam(item, paramId, value); });
  return 0;
}

int32_t CViewMain::OnAppEvent(int32_t code, int32_t value, int64_t) {
  ForEachDescendant(this, [&](CViewBase* v) { v->OnAppEvent(code, value); });
  return 0;
}

// ---- Resize -------------------------------------------------------------------------

int32_t CViewMain::Resize(int32_t width, int32_t height) {
  // While a start page holds the window it has the page's size: no pane
  // needs the editor's minimum.
  if (startPage && !HasPanes()) {
    if (width < 1 || height < 1) return kErrArg;
    rect.right = rect.left + width;
    rect.bottom = rect.top + height;
    ResizeBitmap();
    return 0;
  }
  if (width < GetMinWidth() || height < GetMinHeight() || width < 1 || height < 1) return kErrArg;
  if (SomethingAbove()) return kErrState;
  rect.right = rect.left + width;
  rect.bottom = rect.top + height;
  ResizeBitmap();
  for (CViewBase* pane : {topBar, mediaPane, propPane, monitorPane}) {
    if (!pane) continue;
    pane->UpdateLayout();
    pane->ResizeBitmap();
    pane->DrawTo(bitmap, nullptr);
  }
  if (boardPane) {
    const int32_t top = (topBar ? topBar->GetHeight() : 0) + (mediaPane ? mediaPane->GetHeight() : 0);
    if (height > 0) boardPane->SetViewTop((double)top / height);
    boardPane->UpdateLayout();
    boardPane->ResizeBitmap();
    boardPane->DrawTo(bitmap, nullptr);
  }
  SetDirty(false);
  return 0;
}

// ---- Drawing ------------------------------------------------------------------------

int32_t CViewMain::Draw(bool) {
  if (Shown(messageBox)) return messageBox->Draw(true), 0;
  if (Shown(logView)) return logView->Draw(true), 0;
  bool drawn = false;
  for (CViewBase* pane : {topBar, mediaPane, propPane, boardPane, monitorPane}) {
    if (pane && pane->NeedRedraw()) {
      pane->Draw(true);
      if (pane != monitorPane) drawn = true;
    }
  }
  if (toolDialog && toolDialog->NeedRedraw()) toolDialog->Draw(true);
  if (GetPopupCount() > 0) Redraw(drawn);
  return 0;
}

int32_t CViewMain::RedrawPanes(uint32_t mask, bool present) {
  if (!bitmap) return kErrState;
  if (mask == 0xffff) {
    qorRect all = {0, 0, GetWidth(), GetHeight()};
    if (inst && inst->painter) inst->painter->PresentOverlay(&all, nullptr);
    DrawBackground();
  }
  struct {
    uint32_t flag;
    CViewBase* pane;
  } order[] = {{kPaneTopBar, topBar},
               {kPaneMedia, mediaPane},
               {kPaneMonitor, monitorPane},
               {kPaneProp, propPane},
               {kPaneBoard, boardPane}};
  for (auto& o : order) {
    if (!(mask & o.flag) || !o.pane) continue;
    o.pane->SetDirty(true);
    o.pane->DrawTo(bitmap, nullptr);
  }
  if (present && m_pCallback) CopyRootAndPresent(true);
  // The whole root covered the overlays, dialogs and popups: the next step
  // draws them on top again (leaving the full-window canvas with
  // Ctrl+Shift+F, closing a box over another).
  if (mask == 0xffff) MarkAboveForRedraw();
  return 0;
}

int32_t CViewMain::CopyRootAndPresent(bool present) {
  if (!bitmap || !m_pCallback) return 0;
  FillRecord(bitmap, this, kTagAlways, 0);
  if (present) return PresentFrame(this, &m_Frame, 0);
  FramePresent(&m_Frame) = 0;
  return m_pCallback(m_pCallbackUser, &m_Frame, 0);
}

CViewBase* CViewMain::PaneAt(int32_t x, int32_t y) {
  for (CViewBase* pane : {mediaPane, propPane, boardPane, monitorPane, topBar}) {
    if (pane && pane->IsShow() && pane->HitTest(x, y)) return pane;
  }
  return nullptr;
}

int32_t CViewMain::Redraw(bool force) {
  if (GetPopupCount() <= 0) return 0;
  if (!force) {
    bool need = NeedRedraw();
    for (int32_t i = 0; CViewPopup* p = GetPopup(i); ++i) need = need || p->NeedRedraw();
    if (!need) return 0;
  }
  if (topBar && topBar->NeedRedraw()) topBar->Draw(false);
  std::vector<CViewBase*> affected;
  std::vector<std::pair<CViewPopup*, CViewBase*>> placed;
  for (int32_t i = 0; CViewPopup* p = GetPopup(i); ++i) {
    CViewBase* pane = PaneAt(p->GetScreenLeft(), p->GetScreenTop());
    if (!pane) continue;
    placed.push_back({p, pane});
    bool listed = false;
    for (CViewBase* a : affected) listed = listed || a == pane;
    if (!listed) affected.push_back(pane);
  }
  for (CViewBase* pane : affected) {
    pane->SetDirty(true);
    pane->Draw(false);
  }
  for (auto& pp : placed) {
    CViewPopup* p = pp.first;
    CViewBase* pane = pp.second;
    p->SetDirty(true);
    p->Draw(false);
    if (p->IsShow() && p->GetBitmap() && pane->GetBitmap())
      ViewBlend(pane->GetBitmap(), p->GetBitmap(), p->GetScreenLeft() - pane->GetScreenLeft(),
                p->GetScreenTop() - pane->GetScreenTop());
  }
  for (CViewBase* pane : affected) PresentView(pane, pane->GetBitmap());
  dirty = false;
  return 0;
}

void CViewMain::FillRecord(AVFrame* bmp, CViewBase* view, int32_t tag, uint32_t texture) {
  m_Frame = qorRenderFrame();
  m_Frame.dstRect.left = 0.0f;
  m_Frame.dstRect.top = 0.0f;
  m_Frame.planes[0] = bmp->data[0];
  m_Frame.lineSize[0] = bmp->linesize[0];
  m_Frame.width = bmp->width;
  m_Frame.height = bmp->height;
  int32_t left = 0, top = 0;
  if (view && view != this) {
    left = view->GetScreenLeft();
    top = view->GetScreenTop();
  } else if (!view) {
    if (qorViewBitmap* info = ViewBitmapInfo(bmp)) left = info->rect.left, top = info->rect.top;
  }
  m_Frame.viewport[0] = left;
  m_Frame.viewport[1] = top;
  m_Frame.viewport[2] = left + bmp->width;
  m_Frame.viewport[3] = top + bmp->height;
  FrameTag(&m_Frame) = tag;
  m_Frame.inTexture = (tag == kTagCanvas && texture > 0) ? texture : 0;
}

int32_t CViewMain::PresentAnimation(CViewBase* owner, AVFrame* bmp, int32_t tag) {
  if (!bmp) return kErrArg;
  if (!m_pCallback) return 0;
  FillRecord(bmp, nullptr, tag, 0);
  return PresentFrame(owner, &m_Frame, 0);
}

CViewModeSwitch* CViewMain::CreateModeSwitch() { return new CViewMainSwitch(inst); }

int32_t CViewMain::PresentView(CViewBase* pane, AVFrame* bmp) { return PresentBitmap(pane, bmp, 0, 0); }

int32_t CViewMain::PresentBitmap(CViewBase* pane, AVFrame* bmp, int32_t tag, uint32_t texture) {
  if (!bmp) return kErrArg;
  if (!m_pCallback) return 0;
  // While the canvas fills the window the panes are hidden behind it; what
  // lies above them (log overlay, message box, dialogs, popups) still shows.
  if (fullScreen && tag != kTagCanvas && !IsAbovePanes(pane)) return 0;
  FillRecord(bmp, pane, tag, texture);
  if (pane && pane != this) {
    const int32_t w = bmp->width, h = bmp->height;
    const uint32_t fill = pane->GetColorFill();
    CViewBorderBase* bordered = dynamic_cast<CViewBorderBase*>(pane);
    // The pane's edge is wiped in its own fill colour before the active
    // pane is marked; rounded panes keep their corners.
    if (inst && inst->IsEditing() && fill != CViewBaseProp::kColorUnset && !(bordered && bordered->HasRoundCorner())) {
      qorRect all = {0, 0, w, h};
      FrameDrawRect(bmp, &all, fill, 1);
    }
    if (inst && inst->IsEditing()) {
      const uint32_t mark = 0xff444444;
      switch (pressPane) {
        case kPaneMedia:
          if (pane == mediaPane) {
            FrameDrawLine(bmp, 0, 0, w - 5, 0, mark, 1);
            FrameDrawLine(bmp, 0, h - 1, w - 5, h - 1, mark, 1);
            FrameDrawLine(bmp, w - 1, 5, w - 1, h - 5, mark, 1);
          }
          break;
        case kPaneProp:
          if (pane == propPane) {
            FrameDrawLine(bmp, 5, 0, w, 0, mark, 1);
            FrameDrawLine(bmp, 5, h - 1, w, h - 1, mark, 1);
            FrameDrawLine(bmp, 0, 5, 0, h - 5, mark, 1);
          }
          break;
        case kPaneMonitor:
        case kPaneBoard:
          if ((pressPane == kPaneMonitor && pane == monitorPane) || (pressPane == kPaneBoard && pane == boardPane)) {
            qorRect all = {0, 0, w, h};
            FrameDrawRect(bmp, &all, mark, 1);
          }
          break;
        default:
          break;
      }
    }
  }
  return PresentFrame(pane, &m_Frame, 0);
}

int32_t CViewMain::PresentFrame(CViewBase* source, qorRenderFrame* frame, int32_t arg) {
  (void)arg;
  if (!m_pCallback || !frame) return 0;
  const bool dragPicture = frame->planes[3] != nullptr;
  FramePresent(frame) = (GetPopupCount() > 0 || previewPlayer || dragPicture) ? 1 : 0;
  if (inst && inst->splitterDrag && FrameTag(frame) != kTagAlways) return m_pCallback(m_pCallbackUser, frame, 0);
  m_pCallback(m_pCallbackUser, frame, (source || dragPicture) ? 1 : 0);
  return 0;
}

int32_t CViewMain::FrameSink(void* user, qorRenderFrame* frame) {
  return static_cast<CViewMain*>(user)->PresentFrame(nullptr, frame, 0);
}

int32_t CViewMain::SetFrameCallback(void* user, qorViewFrameFn callback) {
  m_pCallbackUser = user;
  m_pCallback = callback;
  if (inst) inst->SetFrameSink(callback ? &CViewMain::FrameSink : nullptr, callback ? this : nullptr);
  return 0;
}

// ---- Message box, popups, publishing tool ---------------------------------------------

int32_t CViewMain::ShowMessage(const char* title, const char* text, int32_t mode, CViewBase* owner) {
  // A box already shown is reused, so a box may show the next message from
  // inside its own button's answer.
  return CViewEvent::ShowMessage(title, text, mode, owner);
}

int32_t CViewMain::RemovePopup(CViewPopup* popup) {
  if (!popup) return 0;
  bool listed = false;
  for (int32_t i = 0; CViewPopup* p = GetPopup(i); ++i) listed = listed || p == popup;
  if (!listed) return 0;
  CViewBase* pane = nullptr;
  for (CViewBase* candidate : {mediaPane, propPane, boardPane}) {
    if (!pane && candidate && candidate->HitTest(popup->GetScreenLeft(), popup->GetScreenTop())) pane = candidate;
  }
  const bool wasShown = popup->IsShow();
  CViewEvent::RemovePopup(popup);
  if (pane && wasShown) {
    if (pane == mediaPane) pane->SetDirty(true);
    pane->SetDirty(true);
    pane->Draw(true);
  }
  return 0;
}

int32_t CViewMain::StartPublishTool() {
  if (!inst) return 0;
  const std::string tool = std::string(inst->dataFolder) + "cef/qorPub";
  if (CViewTopBar::Spawn(tool, {}, false) == 0) return 0;
  QLOG_WARN("The publishing tool %s did not start.", tool.c_str());
  // Without the tool the video platform's upload page opens in the
  // browser, when a platform is configured and its address is a web one.
  const std::string url = PublishPageUrl(inst);
  if (!url.empty()) CViewTopBar::Spawn("xdg-open", {url}, true);
  return 0;
}

std::string CViewMain::PublishPageUrl(CViewInst* state) {
  if (!state) return "";
  CRellJson doc;
  if (doc.Load((std::string(state->dataFolder) + CViewTopBar::kSettingsFile).c_str()) != 0 || !doc.GetRoot()) return "";
  const char* v = doc.GetRoot()->GetValue(kPublishHostKey, false);
  std::string site = v ? v : "";
  std::string scheme = "https://";
  for (const char* s : {"http://", "https://"})
    if (site.compare(0, strlen(s), s) == 0) {
      scheme = s;
      site.erase(0, strlen(s));
    }
  while (!site.empty() && site.back() == '/') site.pop_back();
  // Only a host name (with an optional port) is taken: no other scheme,
  // no user part, no path of its own.
  if (site.empty() ||
      site.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-:") != std::string::npos)
    return "";
  const size_t colon = site.find(':');
  if (colon == 0 ||
      (colon != std::string::npos &&
       (colon + 1 == site.size() || site.find_first_not_of("0123456789", colon + 1) != std::string::npos)))
    return "";
  const std::string url = scheme + site + kPublishPagePath;
  return CViewTopBar::IsWebLink(url) ? url : "";
}

int32_t CViewMain::OnChildNotify(CViewBase* child, int32_t kind, int32_t value, int32_t boxKind) {
  CAppRegSender* stats = inst ? inst->stats : nullptr;
  // While the publishing tool is offered (or being downloaded) only the
  // buttons of the offer and of its progress box count.
  if (!stats || stats->packageKind.load() != 1) return CViewEvent::OnChildNotify(child, kind, value, boxKind);
  if (kind != CViewMsgBox::kNotifyAnswer) return 0;
  if (value == CViewMsgBox::kIdYes && boxKind == 6) {
    ShowMessage("qorDownload", "status", 3, this);
    stats->cancelFlag = 0;
    stats->DownloadPubPackage();
  } else if (value == CViewMsgBox::kIdNo && boxKind == 3) {
    stats->cancelFlag = 1;
  }
  return 0;
}

int32_t CViewMain::OfferPublishTool() {
  if (inst && inst->stats) inst->stats->packageKind = 1;
  return ShowMessage("qorVelmo", inst->GetText("qorDownloadPublishTools", "Download Publish"), 6, this);
}
