/*
 * Connects the GLFW/X11 main window to CViewMain on Linux. The Root* entry points forward input
 * and options to the base view. Start picks the font through fontconfig, the GPU vendor and the
 * window icon, and makes the cursors after the base start. File dialogs run an external zenity or
 * kdialog through posix_spawn and pack its answer into a zero-separated folder-and-names list. The
 * asynchronous form uses one worker thread at a time (m_bDialogOpen, m_dialogPid, m_dialogThread),
 * which posts kEvFileAnswer to the instance queue. The destructor stops any dialog still open. The
 * import, open, save-as and quit events build on those dialogs, and desktop entries make the
 * program's shortcuts.
 */
#include "app/ViewWin.h"
#include "view/ViewEngnAdapter.h"

#include <GLFW/glfw3.h>
#define GLFW_EXPOSE_NATIVE_X11
#include <GLFW/glfw3native.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <fontconfig/fontconfig.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>

#include "core/BaseLog.h"
#include "core/OsLayer.h"
#include "core/GpuVendor.h"
#include "core/RellJsonPro.h"
#include "core/Result.h"
#include "media/AudioExtract.h"
#include "view/BaseRes.h"
#include "view/PressStamp.h"
#include "view/ViewInst.h"

extern "C" {
#include <libavutil/frame.h>
}

// The process environment, handed to posix_spawnp so each dialog program inherits the editor's
// variables (DISPLAY, PATH and the like).
extern char** environ;

using namespace qor;

namespace {

// Cursor slot of a shape number, -1 for the default arrow.
int CursorSlot(int32_t shape) {
  // Slot numbers follow the order MakeCursors fills m_pCursors. Shapes 3 and 6 share slot 1, and
  // slots 7 and 8 are both the standard hand. Any shape not listed gives -1, which SetCursorShape
  // turns into GLFW's default arrow.
  switch (shape) {
    case 2:
      return 0;
    case 3:
    case 6:
      return 1;
    case 4:
      return 2;
    case 5:
      return 3;
    case 10:
      return 4;
    case 7:
      return 5;
    case 8:
      return 6;
    case 1:
      return 7;
    case 66:
      return 8;
    case 67:
      return 9;
    default:
      return -1;
  }
}

// An RGBA frame as a tightly packed GLFW image.
bool PackImage(AVFrame* f, std::vector<unsigned char>* pixels, GLFWimage* image) {
  // The frame is taken as four bytes per pixel. A missing or empty frame leaves the image
  // untouched and returns false.
  if (!f || f->width < 1 || f->height < 1) return false;
  // The buffer holds width * height * 4 bytes with no row padding; a 32x32 cursor needs 4096
  // bytes.
  pixels->resize((size_t)f->width * f->height * 4);
  // Copied row by row because linesize may be wider than width * 4 when the decoder pads its rows.
  for (int y = 0; y < f->height; ++y)
    memcpy(pixels->data() + (size_t)y * f->width * 4, f->data[0] + (size_t)y * f->linesize[0], (size_t)f->width * 4);
  image->width = f->width;
  image->height = f->height;
  image->pixels = pixels->data();
  return true;
}

// An unset variable and an empty one both give the default.
std::string EnvOr(const char* name, const std::string& def) {
  const char* v = getenv(name);
  return (v && *v) ? std::string(v) : def;
}

// With HOME unset or empty, desktop and applications folders are built under /tmp.
std::string HomeFolder() { return EnvOr("HOME", "/tmp"); }

// Runs a program with arguments, its output collected. The exit status, or
// -1 when it could not be started.
// `child`, when given, holds the program's process id while it runs.
int RunCollect(const std::vector<std::string>& args, std::string* out, std::atomic<pid_t>* child = nullptr) {
  int fds[2];
  // O_CLOEXEC keeps both pipe ends out of programs other threads spawn at the same moment. dup2
  // below still gives this child its own copy as standard output.
  if (pipe2(fds, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  // Standard input is /dev/null, so the dialog never waits on the editor's terminal. Standard
  // error stays inherited.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // The dialog gets standard input, output and error only: no descriptor
  // of the editor (or of another thread's pipe) stays open in it.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  // posix_spawnp searches PATH only when argv[0] has no slash; FindDialogTool already hands a full
  // path.
  int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent drops its write end so read sees end of file once the child, the only writer left,
  // exits.
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    return -1;
  }
  // Published so the destructor can signal the running dialog.
  if (child) child->store(pid);
  char buf[4096];
  ssize_t n;
  // Reads until end of file or a real error; an interrupted read (EINTR) is simply retried.
  while ((n = read(fds[0], buf, sizeof(buf))) > 0 || (n < 0 && errno == EINTR)) {
    if (n > 0) out->append(buf, (size_t)n);
  }
  close(fds[0]);
  int status = 0;
  // Reaps the child, retrying on EINTR, so no zombie is left behind.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // Cleared once reaped, because the id no longer names this child.
  if (child) child->store(0);
  // A child ended by a signal counts as -1, the same as a failed start. A tool's own nonzero exit,
  // such as a cancelled dialog, is returned as it is.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// One line of a desktop entry: no line breaks inside a value.
std::string OneLine(const std::string& s) {
  std::string r;
  for (char c : s) r += (c == '\n' || c == '\r') ? ' ' : c;
  return r;
}

// A program path quoted for the Exec key.
std::string ExecQuoted(const std::string& path) {
  std::string r = "\"";
  for (char c : path) {
    // Each of the four characters gets two backslashes: one for the quoting rule of the Exec key
    // and one consumed by the value's own string unescaping.
    if (c == '"' || c == '`' || c == '$' || c == '\\') r += "\\\\";
    // '%' starts a field code in Exec, so a literal one is doubled.
    if (c == '%') {
      r += "%%";
      continue;
    }
    r += c;
  }
  return r + "\"";
}

// Writes a desktop entry that starts `target`.
int32_t WriteDesktopEntry(const std::string& target, const std::string& link, const std::string& name) {
  const size_t slash = link.rfind('/');
  // Parent folders are made first; the path up to and including the last slash is passed.
  if (slash != std::string::npos) DirCreatePath(link.substr(0, slash + 1).c_str());
  std::ofstream f(link, std::ios::binary | std::ios::trunc);
  // An entry that cannot be opened is skipped with kErrFailed. The file is truncated, so an old
  // entry at the same path is replaced.
  if (!f) return kErrFailed;
  f << "[Desktop Entry]\nType=Application\nVersion=1.0\nName=" << OneLine(name) << "\nComment=" << OneLine(name)
    << "\nExec=" << ExecQuoted(target) << "\nTerminal=false\n";
  f.close();
  // Checked after close so a write error during the flush also counts as failure.
  if (!f) return kErrFailed;
  // The entry is marked executable; a failing chmod does not change the result.
  chmod(link.c_str(), 0755);
  return 0;
}

}  // namespace

// ---- Construction ---------------------------------------------------------------------

CViewWin::CViewWin(void* window) : CViewMain(window) { CBaseObject::SetName("CViewWin"); }

CViewWin::~CViewWin() {
  if (inst) inst->SetState(CViewInst::kStateClosing);
  // A dialog still open is closed, and its thread joined; its answer, if
  // it was posted, goes with the queue unread.
  for (int i = 0; m_bDialogOpen.load() && i < 200; ++i) {
    // At most 200 rounds of 25 ms, about 5 s. SIGTERM is sent again each round while the worker
    // still reports an open dialog, and a zero pid (not yet started, or already reaped) is not
    // signalled.
    if (pid_t pid = m_dialogPid.load()) kill(pid, SIGTERM);
    usleep(25000);
  }
  // Joined even after the 5 s, so the lambda never outlives the object it captures.
  if (m_dialogThread.joinable()) m_dialogThread.join();
  // Skipped once the window is reported gone, since the GLFW window may no longer be valid.
  if (window && !m_bWindowGone) glfwSetCursor(static_cast<GLFWwindow*>(window), nullptr);
  // Every slot is freed and cleared, including the standard cursors.
  for (GLFWcursor*& c : m_pCursors) {
    if (c) glfwDestroyCursor(c);
    c = nullptr;
  }
}

// ---- The record's operations ---------------------------------------------------------

int32_t CViewWin::RootSetFrameCallback(void* user, qorViewFrameFn callback) { return SetFrameCallback(user, callback); }
int32_t CViewWin::RootOpenLastDraft(const char* path, const char* name, int32_t mode) {
  return OpenLastDraft(path, name, mode);
}
int32_t CViewWin::RootStart(const char* layoutFile, int32_t flags, float scaleX, float scaleY) {
  return Start(layoutFile, flags, scaleX, scaleY);
}
int32_t CViewWin::RootResize(int32_t width, int32_t height) { return Resize(width, height); }
int32_t CViewWin::RootStep(int32_t code) { return Step(code); }
bool CViewWin::RootIsPlaying() { return inst && inst->IsPlaying(); }
bool CViewWin::RootIsExporting() { return inst && inst->IsExporting(); }
void CViewWin::RootGetZoom(float* zoomX, float* zoomY) {
  if (zoomX) *zoomX = zoomSclx;
  if (zoomY) *zoomY = zoomScly;
}
// True when any of the media pane, board pane or start page exists.
bool CViewWin::RootHasPanes() { return mediaPane || boardPane || startPage; }
int32_t CViewWin::RootLButtonDown(int32_t x, int32_t y, int32_t a, int32_t b) {
  // The X server grabs the pointer for the window while a button is held,
  // so drags keep their events outside the window without a capture call.
  return OnLButtonDown(x, y, a, b);
}
int32_t CViewWin::RootLButtonUp(int32_t x, int32_t y, int32_t a, int32_t b) { return OnLButtonUp(x, y, a, b); }
int32_t CViewWin::RootMouseMove(int32_t x, int32_t y, int32_t a, int32_t b) { return OnMouseMove(x, y, a, b); }
int32_t CViewWin::RootMouseWheel(int32_t x, int32_t y, int32_t a, int32_t b) { return OnMouseWheel(x, y, a, b); }
int32_t CViewWin::RootRButtonDown(int32_t x, int32_t y, int32_t a, int32_t b) { return OnRButtonDown(x, y, a, b); }
int32_t CViewWin::RootRButtonUp(int32_t x, int32_t y, int32_t a, int32_t b) { return OnRButtonUp(x, y, a, b); }
int32_t CViewWin::RootKey(int32_t key, int32_t action, int32_t mods) { return OnKey(key, action, mods); }
// GLFW's character callback gives no modifiers: those the key events left
// held are used then.
int32_t CViewWin::RootChar(int32_t codePoint, int32_t mods) {
  // Explicit modifiers win; zero means none were given, and the held set is used instead.
  return OnChar((uint32_t)codePoint, mods ? mods : HeldModifiers());
}
int32_t CViewWin::RootSetValue(int32_t id, int32_t a, int64_t b, void* c) {
  // Marking the window gone also makes the destructor skip resetting the window cursor.
  if (id == kOptionWindowGone) {
    m_bWindowGone = true;
    // The settings too, at once: the teardown that follows may find the
    // display connection gone, and the process then ends without reaching
    // the main view's own save of them.
    SaveAsQuit(true);
    // Only requests the close; the main loop ends the window.
    if (window) glfwSetWindowShouldClose(static_cast<GLFWwindow*>(window), 1);
    return 0;
  }
  if (id == kOptionPressStamp) {
    // The 64-bit argument is narrowed to 32 bits.
    ViewSetPressStamp((uint32_t)b);
    return 0;
  }
  if (id == kOptionSaveNow) {
    // Like a window-gone notice, this also stops the destructor from touching the window cursor,
    // and it saves the settings as well as the project.
    m_bWindowGone = true;
    return SaveAsQuit(true);
  }
  return SetOption(id, a, b, c);
}

// ---- Start ----------------------------------------------------------------------------

int32_t CViewWin::Start(const char* layout, int32_t flags, float scaleX, float scaleY) {
  // The font, the vendor and the icon are set before the base start; the cursors are made after
  // it.
  ChooseFont();
  // The first display adapter names the vendor; an unknown one leaves the
  // code as it was.
  const std::vector<int32_t> vendors = GpuVendorCodes();
  // Only the first entry is used, and only when it names a known vendor.
  if (inst && !vendors.empty() && vendors[0] != kGpuVendorNone) inst->gpuVendor = vendors[0];
  SetWindowIcon();
  const int32_t rc = CViewMain::Start(layout, flags, scaleX, scaleY);
  // Only empty slots are filled, so a second Start makes no second set of cursors.
  MakeCursors();
  return rc;
}

void CViewWin::ChooseFont() {
  // The preferred family is the one fontconfig matches for "sans-serif";
  // the families installed are walked until that one answers.
  if (!FcInit()) return;
  std::string preferred;
  // The "sans-serif" pattern is expanded by the configuration and the defaults before matching, as
  // fontconfig needs for FcFontMatch.
  FcPattern* want = FcNameParse(reinterpret_cast<const FcChar8*>("sans-serif"));
  if (want) {
    FcConfigSubstitute(nullptr, want, FcMatchPattern);
    FcDefaultSubstitute(want);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(nullptr, want, &result);
    FcChar8* family = nullptr;
    // The family string belongs to `match`, so it is copied into `preferred` before the pattern is
    // destroyed.
    if (match && FcPatternGetString(match, FC_FAMILY, 0, &family) == FcResultMatch && family)
      preferred = reinterpret_cast<const char*>(family);
    if (match) FcPatternDestroy(match);
    FcPatternDestroy(want);
  }
  // With no match the text style's font stays as it was and no family list is read.
  if (preferred.empty()) return;
  m_sPreferredFont = preferred;
  // An empty pattern lists every installed font, asking only for the family field.
  FcPattern* all = FcPatternCreate();
  FcObjectSet* os = FcObjectSetBuild(FC_FAMILY, (char*)nullptr);
  FcFontSet* set = (all && os) ? FcFontList(nullptr, all, os) : nullptr;
  if (set) {
    for (int i = 0; i < set->nfont; ++i) {
      FcChar8* family = nullptr;
      if (FcPatternGetString(set->fonts[i], FC_FAMILY, 0, &family) != FcResultMatch || !family) continue;
      // OnFontFamily answers 0 only for the preferred family, so the walk stops at its first
      // listing. A family never listed leaves the style unchanged.
      if (OnFontFamily(reinterpret_cast<const char*>(family)) == 0) break;
    }
    FcFontSetDestroy(set);
  }
  if (os) FcObjectSetDestroy(os);
  if (all) FcPatternDestroy(all);
}

int32_t CViewWin::OnFontFamily(const char* family) {
  if (!family || m_sPreferredFont.empty() || m_sPreferredFont != family || !inst) return kErrFailed;
  // snprintf cuts a long family name to the field's size and always ends it with a zero byte.
  snprintf(inst->textStyle.font, sizeof(inst->textStyle.font), "%s", family);
  return 0;
}

void CViewWin::SetWindowIcon() {
  if (!window || !inst) return;
  AVFrame* logo = ViewDecodeResource(inst, "res/ui/top/velmoLogo.png", 0, 0);
  std::vector<unsigned char> pixels;
  GLFWimage image;
  // GLFW copies the pixels during the call, so the local buffer can go when this returns. A logo
  // that failed to decode leaves the icon unset.
  if (PackImage(logo, &pixels, &image)) glfwSetWindowIcon(static_cast<GLFWwindow*>(window), 1, &image);
  ViewFreeFrame(&logo);
}

void CViewWin::MakeCursors() {
  if (!window || !inst) return;
  const char* pictures[7] = {"res/ui/cursor/qor_cursor_h.png",  "res/ui/cursor/qor_cursor_v.png",
                             "res/ui/cursor/qor_cursor_l.png",  "res/ui/cursor/qor_cursor_r.png",
                             "res/ui/prop/qorCutout_color.png", "res/ui/board/qorDropLeft.png",
                             "res/ui/board/qorDropRight.png"};
  for (int i = 0; i < 7; ++i)
    if (!m_pCursors[i]) m_pCursors[i] = LoadCursorImage(pictures[i]);
  // Slots 7 to 9 are GLFW standard shapes and need no picture.
  if (!m_pCursors[7]) m_pCursors[7] = glfwCreateStandardCursor(GLFW_HAND_CURSOR);
  if (!m_pCursors[8]) m_pCursors[8] = glfwCreateStandardCursor(GLFW_HAND_CURSOR);
  if (!m_pCursors[9]) m_pCursors[9] = glfwCreateStandardCursor(GLFW_CROSSHAIR_CURSOR);
}

GLFWcursor* CViewWin::LoadCursorImage(const char* picture) {
  // Decoded at 32x32, which the cursor hotspot below assumes.
  AVFrame* pic = ViewDecodeResource(inst, picture, 32, 32);
  std::vector<unsigned char> pixels;
  GLFWimage image;
  // The hotspot (16,16) is the centre of the 32x32 picture. A failed decode leaves the slot null,
  // and that shape then shows the default arrow.
  GLFWcursor* cursor = PackImage(pic, &pixels, &image) ? glfwCreateCursor(&image, 16, 16) : nullptr;
  ViewFreeFrame(&pic);
  return cursor;
}

int32_t CViewWin::SetCursorShape(void* target, int32_t shape, int32_t) {
  // The requested shape is recorded even when no cursor can be set.
  cursorKind = (uint32_t)shape;
  // A null target means the main window.
  GLFWwindow* w = static_cast<GLFWwindow*>(target ? target : window);
  const int slot = CursorSlot(shape);
  if (w) glfwSetCursor(w, slot >= 0 ? m_pCursors[slot] : nullptr);
  return 0;
}

// ---- Step -----------------------------------------------------------------------------

int32_t CViewWin::Step(int32_t code) {
  // The screen saver is held off while the editor runs: renewed every 5 s.
  const int64_t now = QueueNow();
  // QueueNow is compared in milliseconds, so 5000 is the 5 s renewal.
  if (now - m_llAwakeTick > 5000) {
    if (window) {
      if (Display* dpy = glfwGetX11Display()) {
        XResetScreenSaver(dpy);
        XFlush(dpy);
        ++m_nAwakeRenewals;
      }
    }
    // The tick moves on even when no window or display was available, so the next try waits
    // another 5 s.
    m_llAwakeTick = now;
  }
  return CViewMain::Step(code);
}

// ---- File dialogs -----------------------------------------------------------------------

void CViewWin::DialogFilter(int32_t kind, int32_t format, std::string* desc, std::vector<std::string>* pats,
                            bool narrow) {
  auto set = [&](const char* d, std::initializer_list<const char*> p) {
    *desc = d;
    pats->assign(p.begin(), p.end());
  };
  // The narrow form knows fewer kinds and lists other patterns for some.
  if (narrow && (kind == 10 || kind == 25 || kind == 14)) kind = -1;
  if (narrow && kind == 53) kind = 14;
  switch (kind) {
    case 10:
      set("media File", {"*.*"});
      break;
    case 11:
    case 25:
      if (narrow)
        set("media video File", {"*.mp4", "*.mov", "*.flv", "*.wmv", "*.avi", "*.rmvb", "*.rm", "*.mkv", "*.webm"});
      else
        set("media video File", {"*.mp4", "*.mov", "*.flv", "*.wmv", "*.avi", "*.rmvb", "*.rm"});
      break;
    case 12:
      if (narrow)
        set("media audio File", {"*.mp3", "*.mpa", "*.m4a", "*.wma", "*.flac", "*.aac", "*.ogg", "*.wav"});
      else
        set("media audio File", {"*.mp3", "*.mpa", "*.m4a", "*.wma", "*.flac", "*.aac", "*.ogg", "*.wav", "*.ra"});
      break;
    case 13:
      if (narrow)
        set("media image File", {"*.png", "*.gif", "*.jpg"});
      else
        set("media image File", {"*.png", "*.gif", "*.jpg", "*.jpeg"});
      break;
    case 14:
      set("subtt File", {"*.json", "*.srt", "*.lrc", "*.ass"});
      break;
    case 24:
      // Export kind: format 10 gives GIF, 101 gives MP3, and every other format gives MP4.
      if (format == 10)
        set("GIF File", {"*.gif"});
      else if (format == 101)
        set("MP3 File", {"*.mp3"});
      else
        set("Movie File", {"*.mp4"});
      break;
    case 1000:
      set("mask File", {"*.png"});
      break;
    case 3000:
      set("Log File", {"*.log"});
      break;
    default:
      set("velmo project File", {"*.qor"});
      break;
  }
}

std::vector<std::string> CViewWin::DialogArgs(const std::string& tool, int32_t kind, bool open, bool single,
                                              const char* proposed, int32_t format, bool narrow) {
  std::string desc;
  std::vector<std::string> pats;
  DialogFilter(kind, format, &desc, &pats, narrow);
  std::string joined;
  // Patterns are joined by single spaces, for example "*.png *.gif *.jpg".
  for (const std::string& p : pats) joined += (joined.empty() ? "" : " ") + p;
  const std::string name = proposed ? proposed : "";
  // Multiple selection is offered only for opening, never for saving.
  const bool multi = open && !single;
  std::vector<std::string> a{tool};
  // Any path containing "kdialog" gets kdialog's options; every other tool gets zenity's.
  if (tool.find("kdialog") != std::string::npos) {
    a.push_back("--title");
    a.push_back(open ? "Open File" : "Save File");
    a.push_back(open ? "--getopenfilename" : "--getsavefilename");
    // kdialog needs a start location as a positional argument, so "." stands in when no name is
    // proposed.
    a.push_back(name.empty() ? "." : name);
    // kdialog takes its filter as "patterns|description".
    a.push_back(joined + "|" + desc);
    if (multi) {
      a.push_back("--multiple");
      a.push_back("--separate-output");
    }
    return a;
  }
  a.push_back("--file-selection");
  a.push_back("--title=" + std::string(open ? "Open File" : "Save File"));
  if (!open) a.push_back("--save");
  if (multi) {
    a.push_back("--multiple");
    // A newline separator gives one path per line, the form PackPaths splits on, like kdialog's
    // --separate-output.
    a.push_back("--separator=\n");
  }
  // zenity takes its filter as "description | patterns".
  a.push_back("--file-filter=" + desc + " | " + joined);
  if (!name.empty()) a.push_back("--filename=" + name);
  return a;
}

std::string CViewWin::FindDialogTool() {
  const char* path = getenv("PATH");
  if (!path) return std::string();
  // zenity is searched in every PATH folder before kdialog is tried at all.
  for (const char* tool : {"zenity", "kdialog"}) {
    std::stringstream ss(path);
    std::string dir;
    while (std::getline(ss, dir, ':')) {
      // An empty PATH entry would mean the current folder and is skipped.
      if (dir.empty()) continue;
      const std::string full = dir + "/" + tool;
      // The first executable found wins and is returned as a full path.
      if (access(full.c_str(), X_OK) == 0) return full;
    }
  }
  return std::string();
}

int32_t CViewWin::PackPaths(const std::string& output, char* buffer, int32_t size) {
  if (!buffer || size < 2) return kErrArg;
  std::vector<std::string> paths;
  std::stringstream ss(output);
  std::string line;
  while (std::getline(ss, line)) {
    // A trailing carriage return is dropped and blank lines are ignored.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) paths.push_back(line);
  }
  // No path at all, as in a cancelled dialog that still exited 0, is a failure.
  if (paths.empty()) return kErrFailed;
  std::string packed;
  // One path gives "path\0\0", so the second string read by ImportChosen is empty.
  if (paths.size() == 1) {
    packed = paths[0];
    packed.push_back('\0');
  } else {
    // Folder first, then the names, each ended by a zero byte; an empty
    // name ends the list.
    const std::string& first = paths[0];
    // The folder comes from the first path only. For "/a/x.mp4\n/a/y.mp4" the list is
    // "/a\0x.mp4\0y.mp4\0\0".
    const std::string folder = first.substr(0, first.rfind('/'));
    packed = folder;
    packed.push_back('\0');
    for (const std::string& p : paths) {
      const size_t slash = p.rfind('/');
      // A path whose folder differs from the first one is left out of the list.
      if (p.compare(0, slash, folder) != 0) continue;
      packed += p.substr(slash + 1);
      packed.push_back('\0');
    }
  }
  // The final zero is the empty name that ends the list.
  packed.push_back('\0');
  // A list cut by the buffer keeps whole names only.
  if ((int32_t)packed.size() > size) {
    int32_t end = 0;
    // `end` becomes one past the last zero byte in the first size-1 bytes. With size 10 and
    // "/a\0x.mp4\0y.mp4\0\0", the zeros at 2 and 8 give end 9: "/a" and "x.mp4" are kept and
    // buffer[9] ends the list.
    for (int32_t i = 0; i < size - 1; ++i)
      if (packed[i] == '\0') end = i + 1;
    if (end == 0) return kErrFailed;
    memcpy(buffer, packed.data(), (size_t)end);
    // The closing zero makes the cut list end with an empty name, as an uncut one does.
    buffer[end < size ? end : size - 1] = '\0';
    return 0;
  }
  memcpy(buffer, packed.data(), packed.size());
  return 0;
}

int32_t CViewWin::OpenFileDialog(int32_t kind, bool open, bool single, char* buffer, int32_t size) {
  return FileDialogW(kind, open, single, buffer, size);
}

int32_t CViewWin::FileDialogA(int32_t kind, bool open, bool single, char* buffer, int32_t size) {
  return RunFileDialog(true, kind, open, single, buffer, size);
}

// Paths are UTF-8 here, so the wide form differs from the narrow one only in
// its filters.
int32_t CViewWin::FileDialogW(int32_t kind, bool open, bool single, char* buffer, int32_t size) {
  return RunFileDialog(false, kind, open, single, buffer, size);
}

int32_t CViewWin::RunFileDialog(bool narrow, int32_t kind, bool open, bool single, char* buffer, int32_t size) {
  // The buffer carries the proposed name in and the packed answer out, so it must hold at least a
  // name and its end.
  if (!buffer || size < 2) return kErrArg;
  const std::string tool = FindDialogTool();
  if (tool.empty()) {
    QLOG_WARN("No file dialog program (zenity, kdialog) was found.");
    return kErrFailed;
  }
  // strnlen keeps the read inside `size` bytes even when the buffer holds no zero byte.
  std::string proposed(buffer, strnlen(buffer, (size_t)size));
  std::string output;
  const int status = RunCollect(DialogArgs(tool, kind, open, single, proposed.c_str(), exportFormat, narrow), &output);
  // Any nonzero exit, including a cancel, fails without touching the buffer.
  if (status != 0) return kErrFailed;
  return PackPaths(output, buffer, size);
}

int32_t CViewWin::FileDialogAsync(int32_t kind, bool multi, bool save, const char* proposed, int32_t size,
                                  FileDialogAnswer answer) {
  // `size` is the space of the packed answer the worker will produce.
  if (size < 2) return kErrArg;
  // One asynchronous dialog at a time; a second request while one is open is refused with
  // kErrState.
  if (m_bDialogOpen.load()) return kErrState;
  // The flag is already false, so the worker is at its end and the join returns at once.
  if (m_dialogThread.joinable()) m_dialogThread.join();  // the last dialog has ended
  const std::string tool = FindDialogTool();
  if (tool.empty()) {
    QLOG_WARN("No file dialog program (zenity, kdialog) was found.");
    // Without a dialog program the answer is called at once, on this thread, and 0 is still
    // returned.
    if (answer) answer(kErrFailed, "");
    return 0;
  }
  const std::vector<std::string> args = DialogArgs(tool, kind, !save, !multi, proposed ? proposed : "", exportFormat);
  m_bDialogOpen = true;
  // `args` and `answer` are copied into the thread, so the caller's values need not outlive the
  // call.
  m_dialogThread = std::thread([this, args, size, answer] {
    std::string output;
    const int status = RunCollect(args, &output, &m_dialogPid);
    qorFileAnswer* record = new qorFileAnswer();
    record->answer = answer;
    // One zero byte more than `size`, so even a full answer is followed by a zero.
    std::vector<char> packed((size_t)size + 1, 0);
    record->result = status == 0 ? PackPaths(output, packed.data(), size) : kErrFailed;
    // All `size` bytes are kept, including inner zeros, so the folder-and-names list survives in
    // the string.
    record->paths.assign(packed.data(), (size_t)size);
    // A posted record belongs to the queue from then on; one that could not be posted is freed
    // here and its answer never runs.
    if (!inst || inst->PostEvent(kEvFileAnswer, 0, 0, record, 0) != 0) delete record;
    // Cleared only after posting, so a new dialog cannot start before this answer is queued.
    m_bDialogOpen = false;
  });
  return 0;
}

int32_t CViewWin::DrawDragImage(int32_t x, int32_t y, int32_t flags, int32_t extra) {
  // Coordinates of zero or below draw nothing and give kErrState; any nonzero base result becomes
  // kErrFailed.
  if (x <= 0 || y <= 0) return kErrState;
  return CViewMain::DrawDragImage(x, y, flags, extra) == 0 ? 0 : kErrFailed;
}

// ---- Audio, shortcuts, ADTS --------------------------------------------------------------

int32_t CViewWin::ExtractAudioToFile(const char* media, const char* target, int32_t codec, int64_t seek, int64_t from,
                                     int64_t to) {
  (void)seek;
  // With a target given, the audio is written at once and its own result returned.
  if (target && *target) return ExtractChosen(media ? media : "", target, codec, from, to);
  if (!media) return kErrArg;
  // localtime_r fills the caller's struct rather than a shared one.
  time_t now = time(nullptr);
  struct tm t;
  localtime_r(&now, &t);
  char name[1024];
  // The proposed name is qor_ followed by the local date as YYYYMMDD, an underscore and the time
  // as HHMMSS, with .aac, in the last audio folder. That folder is empty without an instance.
  snprintf(name, sizeof(name), "%sqor_%d%02d%02d_%02d%02d%02d.aac", inst ? inst->audioPath : "", t.tm_year + 1900,
           t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
  // The target is asked without holding up the interface; the audio is
  // written when the answer comes.
  const std::string source = media;
  // The return here only says whether the dialog started; the extraction's own result is not
  // reported back to the caller.
  return FileDialogAsync(2, false, true, name, 1024, [this, source, codec, from, to](int32_t rc, const char* chosen) {
    if (rc == 0 && chosen && *chosen) ExtractChosen(source, chosen, codec, from, to);
  });
}

int32_t CViewWin::ExtractChosen(const std::string& media, const std::string& out, int32_t codec, int64_t from,
                                int64_t to) {
  // An empty media path is passed as null.
  const int32_t rc = AudioExtract(media.empty() ? nullptr : media.c_str(), out.c_str(), codec, -1, from, to);
  const size_t slash = out.rfind('/');
  // The output's folder, with its trailing slash, is remembered whatever the extraction returned.
  // It is stored only when it and a closing zero fit; the memset leaves the rest zero, so the text
  // stays ended.
  if (inst && slash != std::string::npos && slash + 1 < sizeof(inst->audioPath)) {
    memset(inst->audioPath, 0, sizeof(inst->audioPath));
    memcpy(inst->audioPath, out.data(), slash + 1);
  }
  return rc;
}

std::string CViewWin::DesktopFolder() {
  const std::string home = HomeFolder();
  const std::string config = EnvOr("XDG_CONFIG_HOME", home + "/.config");
  std::ifstream f(config + "/user-dirs.dirs");
  std::string line;
  while (std::getline(f, line)) {
    // Only the XDG_DESKTOP_DIR line counts. A missing file gives no lines and falls through to
    // ~/Desktop.
    if (line.compare(0, 16, "XDG_DESKTOP_DIR=") != 0) continue;
    std::string v = line.substr(16);
    // Surrounding double quotes are removed.
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
    // Only a leading $HOME is expanded; other variables stay as written.
    if (v.compare(0, 5, "$HOME") == 0) v = home + v.substr(5);
    // A value that is not an absolute path after expansion is ignored.
    if (!v.empty() && v[0] == '/') return v;
  }
  return home + "/Desktop";
}

std::string CViewWin::ApplicationsFolder() {
  // XDG_DATA_HOME, or ~/.local/share when it is unset or empty, followed by /applications.
  return EnvOr("XDG_DATA_HOME", HomeFolder() + "/.local/share") + "/applications";
}

int32_t CViewWin::WriteShortcuts(const std::string& target, const std::string& name,
                                 std::vector<std::string>* written) {
  // At most 31 characters, never cut inside a UTF-8 sequence; no path parts.
  std::string shortName;
  int32_t count = 0;
  // `count` counts characters, not bytes, so a 40-character ASCII name keeps its first 31.
  for (size_t i = 0; i < name.size() && count < 31; ++count) {
    size_t len = 1;
    const unsigned char c = (unsigned char)name[i];
    // The length of a character comes from its lead byte; any byte below 0xC0 counts as a one-byte
    // character.
    if (c >= 0xF0)
      len = 4;
    else if (c >= 0xE0)
      len = 3;
    else if (c >= 0xC0)
      len = 2;
    std::string part = name.substr(i, len);
    // Only single-byte slashes and line breaks are replaced, so no name can reach into another
    // folder.
    if (part == "/" || part == "\n" || part == "\r") part = "_";
    shortName += part;
    i += len;
  }
  // An empty name, or one that would name the folder itself or its parent, becomes "Velmo".
  if (shortName.empty() || shortName == "." || shortName == "..") shortName = "Velmo";
  for (const std::string& link :
       {DesktopFolder() + "/" + shortName + ".desktop", ApplicationsFolder() + "/" + shortName + ".desktop"})
    if (WriteDesktopEntry(target, link, shortName) == 0 && written) written->push_back(link);
  return 0;
}

int32_t CViewWin::CreateShortcuts() {
  const std::string name = inst ? inst->GetText("qorVelmo", "Velmo") : "Velmo";
  char self[4096] = {0};
  // readlink does not end the text with a zero, so its length `n` is used. Failure falls back to
  // the bare name "velmo".
  const ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
  const std::string target = n > 0 ? std::string(self, (size_t)n) : std::string("velmo");
  return WriteShortcuts(target, name);
}

int32_t CViewWin::WriteAdtsHeader(uint8_t* out, int32_t size, int32_t rate, int32_t channels, int32_t payload) {
  // The shared writer refuses frame lengths beyond the header's 13 bits.
  return AdtsWriteHeader(out, size, rate, channels, payload);
}

// ---- Root-level events -------------------------------------------------------------------

int32_t CViewWin::OpenProjectFile(const char* path) {
  // The bridge hands the open to the canvas thread, the engine thread.
  CViewEngnAdapter* adapter = inst ? dynamic_cast<CViewEngnAdapter*>(inst->engn) : nullptr;
  // No adapter, no engine or no path gives kErrState without calling the bridge.
  if (!adapter || !adapter->Bridge()->HasEngine() || !path) return kErrState;
  return adapter->Bridge()->OpenProject(path);
}

int32_t CViewWin::OnEvent(qorEventItem* e) {
  if (!e) return kErrArg;
  switch (e->code) {
    case kEvImport:
    case kEvOpenProject:
    case kEvSaveAs:
    case kEvQuit:
      // These four requests need panes; without them they are refused rather than passed to the
      // base view.
      if (!HasPanes()) return kErrState;
      break;
    default:
      return CViewMain::OnEvent(e);
  }
  // The dialogs of these requests run in the background; the work goes on
  // when their answer arrives.
  if (e->code == kEvImport) {
    // The mask page's file tile (100) asks for a mask picture for the
    // current item; the other askers import into the library's panel.
    int32_t kind = e->value == 0x7fffffff ? 10 : e->value == 100 ? 1000 : MediaPanelType();
    // 0x7fffffff asks for all files (kind 10), 100 for a mask picture (kind 1000), and any other
    // value for the media panel's own kind. A negative panel kind also means all files.
    if (kind < 0) kind = 10;
    // Several files may be chosen, so the answer gets 8192 bytes for its folder-and-names list.
    FileDialogAsync(kind, true, false, "", 8192, [this, kind](int32_t rc, const char* packed) {
      if (rc == 0) ImportChosen(kind, packed);
    });
    return 0;
  }
  if (e->code == kEvOpenProject) {
    // Value 1 opens a known path: the event's data when given, otherwise the current draft. Any
    // other value asks the user first.
    if (e->value != 1) {
      FileDialogAsync(0, false, false, "", 1024, [this](int32_t rc, const char* chosen) {
        if (rc == 0 && chosen && *chosen) OpenProjectPath(chosen);
      });
    } else if (e->data) {
      OpenProjectPath(static_cast<const char*>(e->data));
    } else {
      OpenProjectPath(std::string(inst->draftFolder) + inst->draftName + ".qor");
    }
    return 0;
  }
  if (e->code == kEvSaveAs) {
    char buf[256];
    snprintf(buf, sizeof(buf), "qor_%lld.qor", (long long)time(nullptr));
    FileDialogAsync(0, false, true, buf, 1024, [this](int32_t rc, const char* chosen) {
      if (rc == 0 && chosen && *chosen && inst) inst->SaveProject(chosen, true);
    });
    return 0;
  }
  // Quit: a board with items is saved with its draft index first.
  SaveAsQuit(false);
  // A zero event value closes with 1 and any other value with 2, the window's close flag carrying
  // which quit was asked.
  if (window) glfwSetWindowShouldClose(static_cast<GLFWwindow*>(window), e->value == 0 ? 1 : 2);
  return 0;
}

void CViewWin::ImportChosen(int32_t kind, const char* packed) {
  if (!packed || !*packed || !inst) return;
  // For a mask the packed answer goes to the engine as a parameter of the current item, and
  // nothing is imported into the library.
  if (kind == 1000) {
    if (inst->engn) inst->engn->SetParam(inst->currentItem, 0x10075, 100, 0, const_cast<char*>(packed), true);
    return;
  }
  const char* first = packed;
  // The second string tells the two forms apart: empty after one path, a name after a folder when
  // several files were chosen.
  const char* next = first + strlen(first) + 1;
  // Each name is joined to the folder; the walk stops at the empty name that ends the list.
  if (*next) {
    for (const char* name = next; *name; name += strlen(name) + 1)
      MediaImport((std::string(first) + "/" + name).c_str(), kind);
  } else {
    MediaImport(first, kind);
  }
  if (mediaPane) {
    mediaPane->SetDirty(true);
    mediaPane->Draw(true);
  }
}

void CViewWin::OpenProjectPath(const std::string& path) {
  if (!inst) return;
  // The loading state and cleared tracks are set before the request. The bridge only hands the
  // open on, so the load ends later.
  inst->SetState(CViewInst::kStateLoading);
  BoardClearTracks();
  if (OpenProjectFile(path.c_str()) != 0) {
    // When the request fails at once, the state returns to editing.
    inst->SetState(CViewInst::kStateEditing);
    // No load runs, so no load end will clear a pending partner import.
    inst->SetPendingImport(nullptr);
  }
}

int32_t CViewWin::SaveAsQuit(bool settings) {
  if (!inst) return kErrState;
  // A board with no items, or no panes at all, saves nothing and still returns 0.
  if (HasPanes() && BoardCountItems() > 0) {
    inst->UpdateZoom();
    if (inst->engn) inst->engn->SetInfo(33, 0, inst->viewStart, nullptr);
    inst->SaveProject(nullptr, true);
    CRellJsonPro index;
    index.UpdateDraftIndex(inst->draftFolder, inst->draftName, inst);
  }
  // Settings are saved only when asked, whether or not the project was saved.
  if (settings) inst->SaveSettings();
  return 0;
}

// Each call makes a new CViewWin on the heap for the given window.
CBaseObject* CreateViewWin(void* window) { return new CViewWin(window); }

// Installs CreateViewWin as the factory for root views.
void RegisterViewWin() { SetViewRootFactory(CreateViewWin); }
