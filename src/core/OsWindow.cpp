#include "core/OsWindow.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstring>
#include <mutex>

namespace {
bool WindowHasTitle(Display* d, Window w, Atom netName, Atom utf8, const char* title) {
  bool match = false;
  Atom type = None;
  int format = 0;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, w, netName, 0, 256, False, utf8, &type, &format, &n, &after, &data) == Success && data) {
    match = type == utf8 && std::strlen(title) == n && std::memcmp(data, title, n) == 0;
    XFree(data);
    if (match) return true;
  }
  char* name = nullptr;
  if (XFetchName(d, w, &name) && name) {
    match = std::strcmp(name, title) == 0;
    XFree(name);
  }
  return match;
}

// Top-level windows and, below a reparenting window manager's frames, their
// clients (two levels are enough for every common manager).
Window FindTitled(Display* d, Window parent, int depth, Atom netName, Atom utf8, const char* title) {
  Window root = 0, par = 0, *kids = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(d, parent, &root, &par, &kids, &count)) return 0;
  Window found = 0;
  for (unsigned int i = 0; i < count && !found; ++i) {
    if (WindowHasTitle(d, kids[i], netName, utf8, title)) found = kids[i];
  }
  for (unsigned int i = 0; i < count && !found && depth > 1; ++i)
    found = FindTitled(d, kids[i], depth - 1, netName, utf8, title);
  if (kids) XFree(kids);
  return found;
}

// A window found in a query may be gone a moment later: errors about it are
// expected and must not end the program (Xlib's default handler exits).
int IgnoreXError(Display*, XErrorEvent*) { return 0; }

enum class Act { kFind, kActivate, kClose };

bool WithTitled(const char* title, Act act) {
  if (!title || !*title) return false;
  // One connection for the process: a caller that looks again and again
  // (the updater waits for the editor's window this way) does not pay for a
  // new connection each time.
  static std::mutex lock;
  static Display* d = nullptr;
  std::lock_guard<std::mutex> hold(lock);
  if (!d) d = XOpenDisplay(nullptr);
  if (!d) return false;
  XErrorHandler old = XSetErrorHandler(IgnoreXError);
  Atom netName = XInternAtom(d, "_NET_WM_NAME", False);
  Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
  Window root = DefaultRootWindow(d);
  Window w = FindTitled(d, root, 2, netName, utf8, title);
  if (w && act != Act::kFind) {
    XEvent ev;
    std::memset(&ev, 0, sizeof(ev));
    ev.xclient.type = ClientMessage;
    ev.xclient.window = w;
    ev.xclient.format = 32;
    if (act == Act::kActivate) {
      ev.xclient.message_type = XInternAtom(d, "_NET_ACTIVE_WINDOW", False);
      ev.xclient.data.l[0] = 1;  // from an application
      ev.xclient.data.l[1] = CurrentTime;
      XSendEvent(d, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
    } else {
      ev.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
      ev.xclient.data.l[0] = (long)XInternAtom(d, "WM_DELETE_WINDOW", False);
      ev.xclient.data.l[1] = CurrentTime;
      XSendEvent(d, w, False, NoEventMask, &ev);
    }
  }
  XSync(d, False);
  XSetErrorHandler(old);
  return w != 0;
}
}  // namespace

bool OsWindowExists(const char* title) { return WithTitled(title, Act::kFind); }
bool OsWindowActivate(const char* title) { return WithTitled(title, Act::kActivate); }
bool OsWindowClose(const char* title) { return WithTitled(title, Act::kClose); }
