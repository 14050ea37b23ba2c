/*
 * Installs the running program and drives the first-run install popup. The file work copies the
 * executable into a checked target folder through a hidden part file, creating missing folders and
 * undoing them on failure, and can empty the data folder except for the names to be kept. The
 * popup is detached from the root view and draws and presents itself. Its buttons install, browse
 * for a folder with an external dialog tool, run in place or close. After a successful copy,
 * Install writes shortcuts and removes run data, then starts the installed copy and closes this
 * window. Dragging the title bar moves the native window.
 */
#include "app/ViewInstall.h"

#include <GLFW/glfw3.h>
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "app/ViewWin.h"
#include "core/BaseLog.h"
#include "core/FrameDraw.h"
#include "core/OsLayer.h"
#include "core/RellJson.h"
#include "core/Result.h"
#include "view/BaseRes.h"
#include "view/ViewEvent.h"
#include "view/ViewInst.h"
#include "view/ViewText.h"

extern "C" {
#include <libavutil/frame.h>
}

extern char** environ;

using namespace qor;

// ---- The file work ------------------------------------------------------------------------

namespace install {

namespace {

// Keeps a lone "/", so the root never becomes empty; "/a//" becomes "/a".
std::string WithoutTrailingSlash(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

bool IsDir(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

int64_t SizeOf(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? (int64_t)st.st_size : -1;
}

// Creates every missing level of `folder`, noting each one made in `made`
// (outermost first). False when a level cannot be made.
bool MakeLevels(const std::string& folder, std::vector<std::string>* made) {
  // Starts after the leading slash. "/home/u/Velmo" is built as "/home", then "/home/u", then
  // "/home/u/Velmo", and only the levels that are missing are made and noted.
  size_t at = 1;
  while (at <= folder.size()) {
    size_t slash = folder.find('/', at);
    if (slash == std::string::npos) slash = folder.size();
    const std::string level = folder.substr(0, slash);
    if (!IsDir(level)) {
      if (mkdir(level.c_str(), 0755) != 0) return false;
      made->push_back(level);
    }
    at = slash + 1;
  }
  return true;
}

// Copies the open file `in` into a new file `out`; the bytes copied.
int64_t CopyInto(int in, const std::string& out) {
  // O_NOFOLLOW refuses a symbolic link at the destination, and O_TRUNC clears any old content.
  const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0755);
  if (fd < 0) return -1;
  std::vector<char> buf(1 << 20);
  int64_t total = 0;
  for (;;) {
    const ssize_t n = read(in, buf.data(), buf.size());
    // Interrupted reads and writes are retried; a short write continues from where it stopped.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n < 0) total = -1;
      break;
    }
    ssize_t done = 0;
    while (done < n) {
      const ssize_t w = write(fd, buf.data() + done, (size_t)(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        close(fd);
        return -1;
      }
      done += w;
    }
    total += n;
  }
  // The data is flushed before closing, so a copy that cannot be made durable also counts as
  // failed (-1).
  if (fsync(fd) != 0) total = -1;
  if (close(fd) != 0) total = -1;
  return total;
}

}  // namespace

std::string DefaultFolder() {
  // HOME is used only when it is absolute; otherwise the password database's home folder is used,
  // and with neither the result is empty.
  const char* home = getenv("HOME");
  if (!home || home[0] != '/') {
    const struct passwd* pw = getpwuid(getuid());
    home = pw ? pw->pw_dir : nullptr;
  }
  if (!home || home[0] != '/') return std::string();
  return WithoutTrailingSlash(home) + "/Velmo";
}

bool TargetAllowed(const std::string& folder, const std::string& programDir) {
  // Only absolute paths shorter than PATH_MAX and free of control characters are allowed.
  if (folder.empty() || folder[0] != '/' || folder.size() >= PATH_MAX) return false;
  for (unsigned char c : folder)
    if (c < 0x20 || c == 0x7F) return false;
  size_t at = 1;
  while (at <= folder.size()) {
    size_t slash = folder.find('/', at);
    if (slash == std::string::npos) slash = folder.size();
    const std::string part = folder.substr(at, slash - at);
    // "." and ".." components are refused, so "/a/../b" is rejected; empty components from doubled
    // slashes pass.
    if (part == "." || part == "..") return false;
    at = slash + 1;
  }
  // The program's own folder (also reached through links) is never a target.
  char real[PATH_MAX], own[PATH_MAX];
  // realpath succeeds only for an existing folder, so a folder that does not exist yet can never
  // match the program's own folder.
  if (realpath(folder.c_str(), real) && realpath(programDir.c_str(), own) && strcmp(real, own) == 0) return false;
  return true;
}

int32_t CopyProgram(const std::string& program, const std::string& target, std::string* installed) {
  const int in = open(program.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st;
  if (in < 0) return kErrFailed;
  // Only a regular, non-empty file can be installed, and its size is what the copy is checked
  // against.
  if (fstat(in, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) {
    close(in);
    return kErrFailed;
  }
  const size_t slash = program.rfind('/');
  const std::string programDir = slash == std::string::npos ? "." : program.substr(0, slash + 1);
  const std::string folder = WithoutTrailingSlash(target);
  if (!TargetAllowed(folder, programDir)) {
    close(in);
    return kErrArg;
  }
  std::vector<std::string> made;
  const std::string material = folder + "/qorMaterial";
  const std::string finalPath = folder + "/" + kProgramName;
  // The copy goes to a hidden part file first, so the final name only ever appears with the
  // complete content.
  const std::string part = folder + "/." + kProgramName + ".part";
  bool ok = MakeLevels(folder, &made);
  if (ok && !IsDir(material)) {
    ok = mkdir(material.c_str(), 0755) == 0;
    if (ok) made.push_back(material);
  }
  if (ok) {
    unlink(part.c_str());  // a copy left by an earlier, broken attempt
    // Both the bytes written and the file's size afterwards have to equal the source's size.
    ok = CopyInto(in, part) == (int64_t)st.st_size && SizeOf(part) == (int64_t)st.st_size;
    ok = ok && rename(part.c_str(), finalPath.c_str()) == 0 && SizeOf(finalPath) == (int64_t)st.st_size;
  }
  close(in);
  if (!ok) {
    QLOG_WARN("Installing into %s failed", folder.c_str());
    unlink(part.c_str());
    // Folders are removed innermost first; rmdir leaves any folder that is not empty.
    for (auto it = made.rbegin(); it != made.rend(); ++it) rmdir(it->c_str());
    return kErrCreate;
  }
  // Sets the mode explicitly, because the creation mode 0755 may have been reduced by the umask.
  chmod(finalPath.c_str(), 0755);
  if (installed) *installed = finalPath;
  return 0;
}

int32_t RemoveRunData(const std::string& dataFolder, const std::vector<std::string>& kept) {
  const std::string folder = WithoutTrailingSlash(dataFolder);
  // Refuses an empty path and the root; a folder that cannot be opened counts as nothing to
  // remove.
  if (folder.empty() || folder == "/") return kErrArg;
  DIR* d = opendir(folder.c_str());
  if (!d) return 0;
  std::vector<std::string> names;
  // All names are collected and the directory closed before anything is deleted, so the removals
  // do not change a listing still being read.
  while (struct dirent* e = readdir(d))
    if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
  closedir(d);
  for (const std::string& name : names) {
    // Only top-level names are matched against the kept list.
    if (std::find(kept.begin(), kept.end(), name) != kept.end()) continue;
    const std::string path = folder + "/" + name;
    struct stat st;
    // lstat makes a link to a directory be unlinked rather than followed into.
    if (lstat(path.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode))
      DirDeleteTree((path + "/").c_str());
    else
      unlink(path.c_str());
  }
  rmdir(folder.c_str());  // only when nothing kept is left in it
  return 0;
}

}  // namespace install

// ---- The popup ----------------------------------------------------------------------------

namespace {

// Runs a program with an argument vector and collects its standard output;
// its exit status, -1 when it did not run.
int RunCollect(const std::vector<std::string>& args, std::string* out) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // In the child, the pipe's write end becomes standard output; dup2 clears close-on-exec on the
  // copy, and input comes from /dev/null.
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  // posix_spawnp looks the tool up on PATH.
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent's write end is closed before reading, so the read sees end of file once the child
  // exits.
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    return -1;
  }
  char buf[4096];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof(buf))) > 0 || (n < 0 && errno == EINTR))
    if (n > 0) out->append(buf, (size_t)n);
  close(fds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A child killed by a signal counts as -1, like one that never ran.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

CViewInstall::CViewInstall(CViewInst* view) : CViewStart(view) { CBaseObject::SetName("CViewInstall"); }

int32_t CViewInstall::LoadJsonFile(const char* path, int32_t) {
  CRellJson doc;
  // Only the "viewInstall" node of the layout file is used.
  CJsonNode* node = ReadLayoutNode(path, "viewInstall", &doc);
  if (!node) return kErrFailed;
  Create(inst->rootView, node);
  SavePlacement();
  // The laid-out size is kept so that DrawSplash can fit the window to it.
  nominalW = GetWidth();
  nominalH = GetHeight();
  viewShow = true;
  return DrawSplash(true);
}

int32_t CViewInstall::Create(CViewBase* p, CJsonNode* node) {
  const int32_t r = CViewBorderBase::Create(p, node);
  titleBar = dynamic_cast<CViewBase*>(FindByName("viewBarTitle"));
  pathView = dynamic_cast<CViewBase*>(FindByName("viewTextPath"));
  statusView = dynamic_cast<CViewBase*>(FindByName("viewTextStatus"));
  // The layout's folder is a Windows one: a first run here offers the
  // folder below the user's home.
  const std::string folder = install::DefaultFolder();
  // Without an absolute home folder, the layout's own path text stays.
  if (!folder.empty()) SetPathText(folder.c_str());
  opaque = true;
  // The popup is no child of the root: it draws and presents itself.
  if (p) p->RemoveChild(this, false);
  parent = p;
  return r;
}

std::string CViewInstall::PathText() const {
  CViewText* t = dynamic_cast<CViewText*>(pathView);
  // An empty string when the path view is missing, is not a text view, or holds no text.
  return t && t->GetText() ? t->GetText() : "";
}

void CViewInstall::SetPathText(const char* text) {
  if (CViewText* t = dynamic_cast<CViewText*>(pathView)) t->SetText(text ? text : "");
  SetDirty(true);
}

std::string CViewInstall::StatusText() const {
  CViewText* t = dynamic_cast<CViewText*>(statusView);
  return t && t->GetText() ? t->GetText() : "";
}

void CViewInstall::SetStatus(const char* text) {
  if (CViewText* t = dynamic_cast<CViewText*>(statusView)) t->SetText(text);
  SetDirty(true);
}

int32_t CViewInstall::DrawSplash(bool) {
  // Sizes the window to the layout's size, then draws and presents once before a 1 ms pause.
  FitWindow(nominalW, nominalH, 60);
  SetDirty(true);
  Draw(true);
  TimeSleepUs(1000);
  return 0;
}

int32_t CViewInstall::StepSplash() {
  // Redraws only while shown and only when something asked for a redraw.
  if (viewShow && NeedRedraw()) Draw(true);
  return 0;
}

int32_t CViewInstall::Draw(bool present) {
  if (!bitmap) return kErrState;
  // The flag is cleared before the background is drawn. It is set again so that DrawChildren runs
  // with the popup dirty, then cleared, so any change after this draw shows up in NeedRedraw.
  dirty = false;
  DrawBackground();
  SetDirty(true);
  DrawChildren();
  dirty = false;
  if (pathView) {
    // Outlines the path field, reaching 4 pixels to the left of the view.
    qorRect r = {pathView->GetScreenLeft() - 4, pathView->GetScreenTop(),
                 pathView->GetScreenLeft() + pathView->GetWidth(), pathView->GetScreenTop() + pathView->GetHeight()};
    FrameDrawRect(bitmap, &r, 0xff888888, 1);
  }
  BlendPopups(true);
  if (present) Present();
  return 0;
}

// ---- Buttons ------------------------------------------------------------------------------

void CViewInstall::RemoveRunData() {
  // Runs only on a first run and only once; dataRemoved blocks a second removal.
  if (!inst || !inst->firstRun || inst->dataRemoved) return;
  install::RemoveRunData(inst->dataFolder, inst->firstRunKept);
  inst->dataRemoved = true;
}

void CViewInstall::CloseWindow() {
  if (GLFWwindow* w = static_cast<GLFWwindow*>(NativeWindow())) glfwSetWindowShouldClose(w, 2);
}

int32_t CViewInstall::OnChildEvent(CViewBase* sender, int32_t code) {
  if (!sender || code != kMouseLUp || !inst) return 0;
  switch (sender->GetViewID()) {
    case kIdClose:
      RemoveRunData();
      CloseWindow();
      return 0;
    case kIdInstall:
      SetStatus("");
      // The status is cleared first, so a failure message from an earlier attempt does not stay.
      if (Install() != 0) SetStatus(kFailedStatus);
      return 0;
    case kIdRun:
      // The window's saved placement is restored before the run choice is posted.
      RestorePlacement(false);
      inst->PostEvent(kEvChoice, kValueRun, 0, nullptr, 0);
      return 0;
    case kIdFolder:
      return BrowseFolder();
    default:
      return 0;
  }
}

int32_t CViewInstall::Install() {
  char self[PATH_MAX] = {0};
  // readlink does not terminate the text, so the byte count n is used as the path's length.
  const ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
  if (n <= 0) return kErrFailed;
  std::string installed;
  // Nothing of this run is removed before the copy is in place and checked.
  if (install::CopyProgram(std::string(self, (size_t)n), PathText(), &installed) != 0) return kErrFailed;
  // Shortcut failures are not checked; the install goes on.
  CreateDesktopShortcut(installed);
  RemoveRunData();
  GLFWwindow* w = static_cast<GLFWwindow*>(NativeWindow());
  // The installed copy must not take this window for a running instance.
  if (w) glfwSetWindowTitle(w, "exitPlome");
  // The window is asked to close before the installed copy starts; a failed start is only logged,
  // and the result is still 0.
  CloseWindow();
  char* argv[] = {const_cast<char*>(installed.c_str()), nullptr};
  pid_t pid = 0;
  if (posix_spawn(&pid, installed.c_str(), nullptr, nullptr, argv, environ) != 0)
    QLOG_WARN("Starting %s failed", installed.c_str());
  return 0;
}

int32_t CViewInstall::CreateDesktopShortcut(const std::string& installed) {
  shortcuts.clear();
  const std::string name = inst ? inst->GetText("qorVelmo", "Velmo") : "Velmo";
  return CViewWin::WriteShortcuts(installed, name, &shortcuts);
}

int32_t CViewInstall::BrowseFolder() {
  const std::string tool = CViewWin::FindDialogTool();
  if (tool.empty()) return 0;
  std::string start = PathText();
  // A trailing slash makes the dialog open inside the folder rather than at the folder in its
  // parent.
  if (!start.empty() && start.back() != '/') start += '/';
  std::vector<std::string> args;
  // A tool whose path contains "kdialog" gets its own argument form; any other tool gets the
  // file-selection form.
  if (tool.find("kdialog") != std::string::npos)
    args = {tool, "--title", "Select plome path", "--getexistingdirectory", start.empty() ? "." : start};
  else
    args = {tool, "--file-selection", "--directory", "--title=Select plome path", "--filename=" + start};
  std::string out;
  // A nonzero exit, including a cancelled dialog, leaves the text unchanged.
  if (RunCollect(args, &out) != 0) return 0;  // cancelled: the text stays
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  // Only a single absolute line shorter than 256 characters is accepted as the new path.
  if (!out.empty() && out[0] == '/' && out.size() < 256 && out.find('\n') == std::string::npos)
    SetPathText(out.c_str());
  Draw(true);
  return 0;
}

// ---- Moving the window by its title bar ---------------------------------------------------

bool CViewInstall::InTitle(int32_t x, int32_t y) { return titleBar && titleBar->HitTest(x, y); }

int32_t CViewInstall::OnLButtonDown(int32_t x, int32_t y, int32_t flags, int32_t extra) {
  SetDirty(true);
  if (InTitle(x, y)) {
    // The bar's own button takes its press; the rest drags the window.
    bool onButton = false;
    CObjectList<CViewBase>& kids = titleBar->Children();
    POSITION pos = kids.GetHeadPosition();
    while (pos && !onButton) {
      CViewBase* b = kids.GetNext(pos);
      // Only shown children with a nonzero view ID count as buttons; a press anywhere else on the
      // bar starts a drag.
      onButton = b->IsShow() && b->GetViewID() != 0 && b->HitTest(x, y);
    }
    if (!onButton) {
      dragging = true;
      dragX = x;
      // The press's y is stored negated, so the move handler adds y + dragY to get the vertical
      // offset from the press.
      dragY = -y;
      dragFlags = flags;
      if (GLFWwindow* w = static_cast<GLFWwindow*>(NativeWindow())) glfwGetWindowPos(w, &winX, &winY);
      return 0;
    }
  }
  if (ForwardToPopups(kMouseLDown, x, y, flags, extra) == 0) return 0;
  return CViewBorderBase::OnLButtonDown(x, y, flags, extra);
}

int32_t CViewInstall::OnMouseMove(int32_t x, int32_t y, int32_t flags, int32_t extra) {
  // Bit 1 of the flags is the held left button; a move without it does not drag, even while
  // dragging is set.
  if (dragging && (flags & 1)) {
    moveX = x;
    moveY = y;
    moveFlags = flags;
    if (GLFWwindow* w = static_cast<GLFWwindow*>(NativeWindow())) {
      // The position is read again on every move. The pointer's coordinates are relative to the
      // window, so each step moves the window by the pointer's distance from the press point: a
      // press at x 100 and a move to 110 shift the window 10 to the right.
      glfwGetWindowPos(w, &winX, &winY);
      glfwSetWindowPos(w, winX + x - dragX, winY + y + dragY);
    }
    return 0;
  }
  if (InTitle(x, y)) return CViewBorderBase::OnMouseMove(x, y, flags, extra);
  if (ForwardToPopups(kMouseMove, x, y, flags, extra) == 0) return 0;
  SetDirty(true);
  return CViewBorderBase::OnMouseMove(x, y, flags, extra);
}

int32_t CViewInstall::OnLButtonUp(int32_t x, int32_t y, int32_t flags, int32_t extra) {
  SetDirty(true);
  // Any release ends a drag, whoever then handles it.
  dragging = false;
  if (ForwardToPopups(kMouseLUp, x, y, flags, extra) == 0) return 0;
  return CViewBorderBase::OnLButtonUp(x, y, flags, extra);
}
