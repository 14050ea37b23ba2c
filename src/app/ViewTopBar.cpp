// The top bar: buttons, menus, window move and maximise, interface zoom,
// links, the version check and the export dialog's opening.
#include "app/ViewTopBar.h"
#include "app/ViewStart.h"

#include <GLFW/glfw3.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "app/ViewMain.h"
#include "app/ViewExtOption.h"
#include "app/ViewMainSwitch.h"
#include "app/ViewMaker.h"
#include "app/ViewWin.h"
#include "board/ViewBoard.h"
#include "board/ViewBoardMovie.h"
#include "core/BaseLog.h"
#include "core/OsLayer.h"
#include "core/RellJson.h"
#include "core/RellJsonPro.h"
#include "core/Result.h"
#include "monitor/ViewMovie.h"
#include "net/AppRegSender.h"
#include "net/HttpIO.h"
#include "view/BaseDraw.h"
#include "view/ViewInst.h"
#include "view/ViewCombo.h"
#include "view/ViewMsgBox.h"
#include "view/ViewShortCut.h"

// The process environment, passed unchanged to each helper that Spawn starts.
extern char** environ;

using namespace qor;

namespace {

// Gives null when there is no instance or its root view is not a CViewMain; every caller checks
// for that.
CViewMain* MainOf(CViewInst* inst) { return inst ? dynamic_cast<CViewMain*>(inst->rootView) : nullptr; }

}  // namespace

// Records the primary monitor's work-area size. Create and ToggleMaximize compare the window width
// against workW to tell whether the window already fills the screen.
CViewTopBar::CViewTopBar(CViewInst* view, GLFWwindow* window) : CViewBar(view), glfwWindow(window) {
  CBaseObject::SetName("CViewTopBar");
  if (glfwWindow) {
    if (GLFWmonitor* primary = glfwGetPrimaryMonitor()) {
      int x = 0, y = 0;
      glfwGetMonitorWorkarea(primary, &x, &y, &workW, &workH);
    }
  }
}

// Aborts a running version request and joins its thread, so the worker has finished before the
// object goes away.
CViewTopBar::~CViewTopBar() { JoinVersionWorker(); }

int32_t CViewTopBar::Create(CViewBase* p, CJsonNode* node) {
  const int32_t r = CViewBar::Create(p, node);
  // The bar's children come from its own layout file.
  if (inst && inst->resources) CViewJson::LoadJsonFile(kLayout, 0);
  if (glfwWindow) {
    int w = 0, h = 0;
    glfwGetWindowSize(glfwWindow, &w, &h);
    // A window within 32 pixels of the work-area width counts as maximised, e.g. 1900 wide on a
    // 1920 work area.
    if (workW - w < 32) maximized = true;
  }
  return r;
}

int32_t CViewTopBar::UpdateLayout() {
  const int32_t r = CViewBar::UpdateLayout();
  // Every child is laid out again and gets a bitmap sized to its new layout.
  POSITION pos = children.GetHeadPosition();
  while (pos) {
    CViewBase* child = children.GetNext(pos);
    child->UpdateLayout();
    child->ResizeBitmap();
  }
  return r;
}

// ---- Drawing ----------------------------------------------------------------------------------

int32_t CViewTopBar::Draw(bool present) {
  if (!viewShow || !bitmap) return kErrState;
  // When a redraw is due, the overlay over the bar's own screen rectangle is presented first and
  // the bar is marked dirty, so the base draw below repaints it.
  if (NeedRedraw()) {
    if (inst && inst->painter) {
      const qorRect screen = {GetScreenLeft(), GetScreenTop(), GetScreenLeft() + GetWidth(),
                              GetScreenTop() + GetHeight()};
      inst->painter->PresentOverlay(&screen, nullptr);
    }
    SetDirty(true);
  }
  const int32_t r = CViewBorderBase::Draw(false);
  // The status text is drawn onto the bar's bitmap after the base draw, so it lies above the
  // buttons. It sits in a band from x 224 to 64 pixels short of the right edge.
  if (!status.empty() && inst && inst->painter) {
    const qorRect at = {224, 10, GetWidth() - 64, 34};
    inst->painter->DrawTextRaw(bitmap, status.c_str(), &at, 0xffdddddd, 14, kAlignLeft, nullptr, true);
  }
  if (present) Present();
  return r;
}

// ---- Buttons and menus ------------------------------------------------------------------------

int32_t CViewTopBar::OnChildEvent(CViewBase* sender, int32_t code) {
  // No radio look here: a pressed bar button does not stay selected (its
  // title would vanish in the selected colour on the export button).
  if (!sender || code != kMouseLUp) return 0;
  CViewMain* main = MainOf(inst);
  // While the pane switch animates, the minimise, maximise and close buttons are refused with
  // kErrState; other buttons still act.
  const bool animating = main && main->modeSwitch && main->modeSwitch->IsAnimating();
  switch (sender->GetViewID()) {
    case kIdShortcut:
      return OpenShortcutDialog();
    case kIdExport:
      return OpenExportDialog();
    case kIdSwitch:
      return SwitchPanes();
    case kIdMinimize:
      if (animating) return kErrState;
      if (glfwWindow) glfwIconifyWindow(glfwWindow);
      return 0;
    case kIdMaximize:
      if (animating) return kErrState;
      return ToggleMaximize();
    case kIdClose:
      if (animating) return kErrState;
      return inst ? inst->PostEvent(CViewMain::kEvQuit, 0, 0, nullptr, 0) : kErrState;
    case kIdZoom:
      return CycleUiScale();
    default:
      return 0;
  }
}

int32_t CViewTopBar::OnChildNotify(CViewBase* sender, int32_t kind, int32_t value, int32_t extra) {
  if (!sender) return 0;
  if (kind == CViewDropdown::kNotifyChosen) {
    switch (sender->GetViewID()) {
      case kIdFileMenu:
        OnMenuCommand(value);
        break;
      case kIdEditMenu:
        OnEditMenu(value);
        break;
      case kIdHelpMenu:
        OpenLink(value);
        break;
      default:
        break;
    }
    return 0;
  }
  // Message box answers: only two fixed pairs of value and answer act. One shows a status message
  // and starts the package download; the other sets the cancel flag when a build is pending.
  if (kind == CViewMsgBox::kNotifyAnswer) {
    CAppRegSender* stats = inst ? inst->stats : nullptr;
    if (value == 0x10000096 && extra == 6) {
      if (CViewMain* main = MainOf(inst)) main->ShowMessage("qorDownload", "status", 3, this);
      if (stats) stats->DownloadViewPackage();
    } else if (value == 0x10000097 && extra == 3) {
      if (stats && stats->pendingBuild.load() > 0) stats->cancelFlag = 1;
    }
  }
  return 0;
}

// Runs a File menu command; without an instance or main view every command returns kErrState.
int32_t CViewTopBar::OnMenuCommand(int32_t id) {
  CViewMain* main = MainOf(inst);
  if (!inst || !main) return kErrState;
  switch (id) {
    case kCmdNew:
      return NewProject();
    case kCmdOpen:
      return inst->PostEvent(CViewMain::kEvOpenProject, 0, 0, nullptr, 0);
    case kCmdSaveAs:
      return inst->PostEvent(CViewMain::kEvSaveAs, 0, 0, nullptr, 0);
    case kCmdImport:
      // Into the media library's local panel when it is the one shown.
      if (main->MediaPanelType() < 0) return 0;
      return inst->PostEvent(CViewMain::kEvImport, 1, 0, main->mediaPane, 0);
    case kCmdExport:
      return OpenExportDialog();
    case kCmdShortcuts:
      return main->CreateShortcuts();
    case kCmdExit:
      return inst->PostEvent(CViewMain::kEvQuit, 1, 0, nullptr, 0);
    case kCmdQuitNow:
      return inst->PostEvent(CViewMain::kEvQuit, 0, 0, nullptr, 0);
    case kCmdCopyDraft: {
      // A copy of the open draft under a fresh key, beside it in the index.
      if (!inst->draftName[0]) return kErrState;
      CViewMediaStartDraft copier(inst, nullptr);
      return copier.CopyDraft(inst->draftName, false);
    }
    case kCmdPreferences:
      return main->OpenPreferences();
    case kCmdPartnerDraft:
      return main->OpenPartnerDrafts();
    default:
      return 0;
  }
}

int32_t CViewTopBar::NewProject() {
  CViewMain* main = MainOf(inst);
  if (!inst || !main) return kErrState;
  // A board with no items is left as it is; only the redraw below happens.
  if (main->BoardCountItems() > 0) {
    inst->ClearSelected();
    if (CViewBoard* board = dynamic_cast<CViewBoard*>(main->boardPane))
      if (board->GetMovie()) board->GetMovie()->ClearAll();
    // A new empty draft is opened and the draft index updated for it, before the duration and
    // movie size are reset.
    inst->OpenDraft(nullptr, nullptr, 0);
    CRellJsonPro index;
    index.UpdateDraftIndex(inst->draftFolder, inst->draftName, inst);
    inst->duration = 0;
    inst->movieWidth = 0;
    inst->movieHeight = 0;
    if (main->mediaPane) main->mediaPane->SetDirty(true);
  }
  main->Draw(true);
  return 0;
}

int32_t CViewTopBar::OpenExportDialog() {
  CViewMain* main = MainOf(inst);
  if (!inst || !main) return kErrState;
  // Only one export dialog may exist at a time, and only when the board holds something.
  if (main->exportDialog || main->BoardCountItems() <= 0) return kErrState;
  main->ShowCanvas(false);
  CViewMaker* maker = new CViewMaker(inst);
  // The dialog is dropped only when loading failed and it was not attached to a parent; in that
  // case the canvas hidden above is shown again.
  if (maker->LoadJsonFile(CViewMaker::kLayout, 0) != 0 && !maker->GetParent()) {
    delete maker;
    main->ShowCanvas(true);
    return kErrFailed;
  }
  main->exportDialog = maker;
  maker->Draw(true);
  // The movie canvas is pointed at the dialog and shown for export, then the instance enters the
  // export state.
  if (CViewMovie* movie = main->MoviePane())
    if (CViewMovieCvs* canvas = movie->Canvas()) {
      canvas->SetExportSource(maker);
      canvas->ShowForExport();
    }
  inst->SetState(CViewInst::kStateExport);
  return 0;
}

int32_t CViewTopBar::SwitchPanes() {
  CViewMain* main = MainOf(inst);
  if (!main || !main->HasPanes()) return kErrState;
  // The mode switch is made on first use. Mode 1 switches to 0, and any other mode switches to 1.
  if (!main->modeSwitch) main->modeSwitch = main->CreateModeSwitch();
  CViewMainSwitch* sw = dynamic_cast<CViewMainSwitch*>(main->modeSwitch);
  if (!sw) return kErrState;
  return sw->Start(main, sw->GetMode() == 1 ? 0 : 1);
}

int32_t CViewTopBar::OpenShortcutDialog() {
  CViewMain* main = MainOf(inst);
  if (!main || main->toolDialog) return kErrState;
  main->ShowCanvas(false);
  CViewShortCut* dialog = new CViewShortCut(inst);
  if (dialog->LoadJsonFile(CViewShortCut::kLayout, 0) != 0 && !dialog->GetParent()) {
    delete dialog;
    main->ShowCanvas(true);
    return kErrFailed;
  }
  main->toolDialog = dialog;
  dialog->Draw(true);
  return 0;
}

// ---- Window move and maximise -----------------------------------------------------------------

int32_t CViewTopBar::OnLButtonDown(int32_t x, int32_t y, int32_t flags, int32_t extra) {
  if (!viewShow || !HitTest(x, y)) return kErrFailed;
  const int32_t now = TimeGetTick();
  // A second press within 500 ticks of the last recorded press toggles maximise instead. The mask
  // keeps the difference positive across tick wrap-around.
  if (hasLastPress && ((now - lastPressTick) & 0x7FFFFFFF) < 500) {
    ToggleMaximize();
    lastPressTick = now;
    return 0;
  }
  // A press taken by a child button ends here, so no window drag starts.
  if (DispatchMouse(kMouseLDown, x, y, flags, extra) == 0) return 0;
  lastPressTick = now;
  hasLastPress = true;
  // Gesture 1 marks a window drag by the bar, which OnMouseMove checks.
  if (inst) inst->boardGesture = 1;
  pressX = x;
  // pressY is stored negated so that OnMouseMove can add it: the window moves by the pointer's
  // offset from the press. For example, a press at (100,10) and a move to (130,25) shift the
  // window by (30,15).
  pressY = -y;
  pressFlags = flags;
  pressed = true;
  pressTime = now;
  if (glfwWindow) glfwGetWindowPos(glfwWindow, &windowX, &windowY);
  return 0;
}

int32_t CViewTopBar::OnMouseMove(int32_t x, int32_t y, int32_t flags, int32_t extra) {
  const int32_t mode = inst ? inst->boardGesture : 0;
  // These three gesture codes belong to other interactions, so the bar ignores the move.
  if (mode == 15 || mode == 10 || mode == 16) return kErrState;
  // Outside a drag the move is handled as hover: the child the pointer left loses its highlight,
  // and the move is passed on.
  if (mode != 1) {
    if (!HitTest(x, y)) return kErrFailed;
    if (overChild && !overChild->HitTest(x, y)) overChild->SetOver(false);
    if (!over) SetOver(true);
    DispatchMouse(kMouseMove, x, y, flags, extra);
  }
  // The window follows only while the left button bit is set and a drag begun in this bar is
  // active.
  if ((flags & 1) && mode == 1 && pressed && glfwWindow) {
    moveX = x;
    moveY = y;
    int wx = 0, wy = 0;
    glfwGetWindowPos(glfwWindow, &wx, &wy);
    glfwSetWindowPos(glfwWindow, x + wx - pressX, y + wy + pressY);
  }
  return 0;
}

int32_t CViewTopBar::OnLButtonUp(int32_t x, int32_t y, int32_t flags, int32_t extra) {
  // A release outside the bar still ends a drag.
  if (!HitTest(x, y)) {
    pressed = false;
    return kErrFailed;
  }
  if (DispatchMouse(kMouseLUp, x, y, flags, extra) == 0) return 0;
  releaseX = x;
  releaseY = y;
  pressed = false;
  return 0;
}

int32_t CViewTopBar::ToggleMaximize() {
  if (!glfwWindow) return 0;
  // With no stored restore size, a window that already fills the width is shrunk to four fifths,
  // centred, and left unmaximised; for example, 1920x1080 becomes 1536x864 at (192,108). Otherwise
  // the window's current size becomes the restore size.
  if (restoreW <= 0 || restoreH <= 0) {
    int w = 0, h = 0;
    glfwGetWindowSize(glfwWindow, &w, &h);
    if (workW - w < 32) {
      restoreW = w * 4 / 5;
      restoreH = h * 4 / 5;
      glfwSetWindowSize(glfwWindow, restoreW, restoreH);
      glfwSetWindowPos(glfwWindow, (w - restoreW) / 2, (h - restoreH) / 2);
      maximized = false;
      return 0;
    }
    restoreW = w;
    restoreH = h;
  }
  if (maximized) {
    glfwSetWindowPos(glfwWindow, restoreX, restoreY);
    glfwSetWindowSize(glfwWindow, restoreW, restoreH);
  } else {
    // The current position is kept for restoring. The window then fills the work area of the
    // monitor that holds its top-left corner.
    glfwGetWindowPos(glfwWindow, &restoreX, &restoreY);
    if (windowX < 0 && windowY < 0) glfwGetWindowPos(glfwWindow, &windowX, &windowY);
    int count = 0;
    GLFWmonitor** monitors = glfwGetMonitors(&count);
    bool placed = false;
    for (int i = 0; i < count; ++i) {
      int mx = 0, my = 0, mw = 0, mh = 0;
      glfwGetMonitorWorkarea(monitors[i], &mx, &my, &mw, &mh);
      const GLFWvidmode* mode = glfwGetVideoMode(monitors[i]);
      // A work area reaching the screen's bottom (no panel there) leaves
      // the window one pixel shorter.
      const int shorter = mode && mode->height - (my + mh) < 8 ? 1 : 0;
      if (restoreX >= mx && restoreX < mx + mw && restoreY >= my && restoreY < my + mh) {
        glfwSetWindowPos(glfwWindow, mx, my);
        glfwSetWindowSize(glfwWindow, mw, mh - shorter);
        placed = true;
        break;
      }
    }
    // When no monitor holds the corner, the first monitor's work area is used, one pixel short.
    if (!placed && count > 0) {
      int mx = 0, my = 0, mw = 0, mh = 0;
      glfwGetMonitorWorkarea(monitors[0], &mx, &my, &mw, &mh);
      glfwSetWindowPos(glfwWindow, mx, my);
      glfwSetWindowSize(glfwWindow, mw, mh - 1);
    }
  }
  maximized = !maximized;
  return 0;
}

// ---- Interface zoom ---------------------------------------------------------------------------

float CViewTopBar::NextUiScale(float s) {
  if (std::fabs(s - 1.0f) < 0.001f) return 1.25f;
  if (std::fabs(s - 1.25f) < 0.001f) return 1.5f;
  return 1.0f;
}

int32_t CViewTopBar::CycleUiScale() {
  CViewMain* main = MainOf(inst);
  if (!inst || !main) return kErrState;
  // Cached drawings made at the old scale are dropped first.
  if (inst->painter) inst->painter->ClearCaches();
  const float old = main->zoomSclx > 0 ? main->zoomSclx : 1.0f;
  const float next = NextUiScale(main->zoomSclx);
  main->zoomSclx = main->zoomScly = next;
  // The instance scale changes by the ratio of the steps; for example, going from 1.25 to 1.5
  // multiplies it by 1.2.
  inst->scaleX *= next / old;
  inst->scaleY *= next / old;
  // The window shell learns the zoom from an empty record whose placement
  // carries it.
  qorRenderFrame empty;
  empty.dstRect.left = next;
  empty.dstRect.top = next;
  main->PresentFrame(nullptr, &empty, 0);
  // The logical size shrinks by the same ratio, so the pixel size stays; for example, 1600 at 1.25
  // becomes 1333 at 1.5.
  int32_t w = (int32_t)(main->GetWidth() * old / next), h = (int32_t)(main->GetHeight() * old / next);
  if (glfwWindow) {
    // From the window's pixels, so that a size the view refused (below its
    // minimum) does not carry into the next step.
    int pw = 0, ph = 0;
    glfwGetWindowSize(glfwWindow, &pw, &ph);
    if (pw > 0 && ph > 0 && inst->scaleX > 0 && inst->scaleY > 0) {
      w = (int32_t)(pw / inst->scaleX);
      h = (int32_t)(ph / inst->scaleY);
    }
  }
  main->Resize(w, h);
  main->SetDirty(true);
  main->RedrawPanes(0xffff, true);
  main->SaveLayout();
  return 0;
}

// ---- Links, helper programs -------------------------------------------------------------------

bool CViewTopBar::IsWebLink(const std::string& url) {
  // Accepts only http or https links longer than 8 characters with no space, control character or
  // DEL, so the text handed to xdg-open is a single http or https word.
  if (url.compare(0, 7, "http://") != 0 && url.compare(0, 8, "https://") != 0) return false;
  for (unsigned char c : url)
    if (c < 0x21 || c == 0x7f) return false;
  return url.size() > 8;
}

// Starts program with args and returns without waiting for it. With searchPath, posix_spawnp looks
// the program up on PATH. Without it, the path must name an existing regular executable file;
// otherwise the result is kErrFailed.
int32_t CViewTopBar::Spawn(const std::string& program, const std::vector<std::string>& args, bool searchPath) {
  if (program.empty()) return kErrArg;
  if (!searchPath) {
    struct stat st;
    if (stat(program.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || access(program.c_str(), X_OK) != 0)
      return kErrFailed;
  }
  std::vector<char*> argv;
  // argv[0] is the program as given. The vector points into program and args, which outlive the
  // spawn call.
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int rc = searchPath ? posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ)
                            : posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ);
  return rc == 0 ? 0 : kErrFailed;
}

// Reads the settings file in the data folder, up to about 1 MiB, and parses it as JSON. Returns
// the root's string value for key; any failure or missing key gives an empty string.
std::string CViewTopBar::SettingText(const char* key) {
  if (!inst || !key) return "";
  const std::string path = std::string(inst->dataFolder) + kSettingsFile;
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return "";
  std::string text;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), f)) > 0 && text.size() < (1u << 20)) text.append(buf, n);
  fclose(f);
  CRellJson doc;
  if (doc.Parse(text.c_str(), (int32_t)text.size()) != 0 || !doc.GetRoot()) return "";
  const char* v = doc.GetRoot()->GetValue(key, false);
  return v ? v : "";
}

int32_t CViewTopBar::OpenLink(int32_t id) {
  CViewMain* main = MainOf(inst);
  switch (id) {
    case kLinkFeedback:
    case kLinkQuestion:
    case kLinkService:
    case kLinkHome:
    case kLinkProtocol:
    case kLinkPrivacy: {
      // The pages are settings; an empty setting opens nothing.
      const bool feedback = id == kLinkFeedback || id == kLinkQuestion || id == kLinkService;
      std::string url = SettingText(feedback              ? "feedbackPage"
                                    : id == kLinkHome     ? "homePage"
                                    : id == kLinkProtocol ? "agreementPage"
                                                          : "privacyPage");
      if (!IsWebLink(url)) return 0;
      Spawn("xdg-open", {url}, true);
      return 0;
    }
    case kLinkUpdate:
      return CheckVersion();
    case kLinkAbout:
      if (main) main->ShowMessage("qorAbout", "qorVersion", 4, this);
      return 0;
    default:
      return 0;
  }
}

// Starts the helper qoraux from the program's own folder with one argument, empty when null. A
// missing folder and a failed start are both ignored, and 0 is returned.
int32_t CViewTopBar::RunAuxTool(const char* argument) {
  char dir[1024] = {0};
  if (ModuleGetDir(nullptr, dir, sizeof(dir)) != 0) return 0;
  Spawn(std::string(dir) + "qoraux", {argument ? argument : ""}, false);
  return 0;
}

// ---- Version check ----------------------------------------------------------------------------

void CViewTopBar::JoinVersionWorker() {
  {
    // The abort happens under versionLock because the worker sets and clears versionIO under the
    // same lock. The join comes after the lock is released, since the worker needs the lock to
    // finish.
    std::lock_guard<std::mutex> hold(versionLock);
    if (versionIO) versionIO->Abort();
  }
  if (versionThread.joinable()) versionThread.join();
}

int32_t CViewTopBar::CheckVersion() {
  // Only one check runs at a time; the worker clears versionBusy as its last step.
  if (versionBusy.load()) return 0;
  const std::string host = SettingText("versionHost");
  // No host configured: no request; the own build counts as the newest.
  if (host.empty() || host.find_first_of("/ \t\r\n?#@") != std::string::npos) {
    if (CViewMain* main = MainOf(inst))
      main->ShowMessage("qorVersion", inst->GetText("qorLatestVersion", "Latest Version"), 5, this);
    return 0;
  }
  // A finished earlier worker is joined first, since assigning to a joinable std::thread would
  // terminate the program.
  if (versionThread.joinable()) versionThread.join();
  versionBusy = true;
  versionThread = std::thread(&CViewTopBar::VersionWorker, this, "http://" + host + "/app/qorViewVer.php");
  return 0;
}

void CViewTopBar::VersionWorker(std::string url) {
  // A failed or aborted request reports the own build, which OnDelayedEvent shows as the latest
  // version.
  int32_t build = kOwnBuild;
  CHttpIO* io = new CHttpIO(nullptr);
  {
    std::lock_guard<std::mutex> hold(versionLock);
    versionIO = io;
  }
  // A watchdog aborts a request that takes longer than the bound.
  std::atomic<bool> done{false};
  // The watchdog polls every 10 ms and, if kVersionTimeoutMs passes first, aborts the request
  // under versionLock.
  std::thread watchdog([&] {
    const int32_t begin = TimeGetTick();
    while (!done.load() && ((TimeGetTick() - begin) & 0x7FFFFFFF) < kVersionTimeoutMs) TimeSleepUs(10000);
    if (!done.load()) {
      std::lock_guard<std::mutex> hold(versionLock);
      if (versionIO) versionIO->Abort();
    }
  });
  if (io->Open(url.c_str(), 0, 0) == 0) {
    char buf[257] = {0};
    // At most 256 bytes are read and parsed as a leading decimal number; text that is not a number
    // gives 0.
    const int32_t n = io->Read(buf, 256);
    if (n > 0) {
      buf[n < 256 ? n : 256] = 0;
      build = (int32_t)strtol(buf, nullptr, 10);
    }
  }
  // The watchdog is stopped and joined before versionIO is cleared and io deleted, since it
  // reaches io through versionIO and captures done by reference.
  done = true;
  watchdog.join();
  {
    std::lock_guard<std::mutex> hold(versionLock);
    versionIO = nullptr;
  }
  delete io;
  // The result is posted as a delayed event, which OnDelayedEvent handles.
  if (inst) inst->PostEvent(CViewMain::kEvDelayed, kVersionAnswer, build, this, 0);
  versionBusy = false;
}

// Shows the version answer. A remote build newer than kOwnBuild is stored in the stats as the
// pending build with package kind 0, and the update message is shown; otherwise the latest-version
// message appears.
int32_t CViewTopBar::OnDelayedEvent(int32_t value, int64_t argument, void*) {
  if (value != kVersionAnswer || !inst) return 0;
  CViewMain* main = MainOf(inst);
  if (!main) return 0;
  remoteBuild = (int32_t)argument;
  if (remoteBuild > kOwnBuild) {
    if (inst->stats) {
      inst->stats->pendingBuild = remoteBuild;
      inst->stats->packageKind = 0;
    }
    main->ShowMessage("qorVersion", inst->GetText("qorUpdateVersion", "Update Version"), 6, this);
  } else {
    main->ShowMessage("qorVersion", inst->GetText("qorLatestVersion", "Latest Version"), 5, this);
  }
  return 0;
}
