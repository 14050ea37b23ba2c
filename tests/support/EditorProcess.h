// The editor program started on the test display in a home folder of its
// own, for tests that drive the real window with XTest input (xdotool) and
// read its pixels back with XGetImage.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "support/TempDir.h"

namespace velmo_test {

class EditorProcess {
 public:
  EditorProcess();
  ~EditorProcess();  // ends the program (SIGKILL when it does not end by itself)
  EditorProcess(const EditorProcess&) = delete;
  EditorProcess& operator=(const EditorProcess&) = delete;

  // Starts the program and waits (up to `ms`) for its "plomeVideo" window
  // to be mapped, then gets past the start page as a person does: a double
  // click on the newest draft when there is one, else the new-draft
  // button; true once the editor's window is back. A home whose draft
  // index names a last draft without listing any starts with the page
  // switched off (setting "openStartV" 0), so that draft opens directly.
  // False when any step fails or there is no display.
  bool Start(int ms = 60000);
  // Starts the program and waits for its start page to show (only for its
  // window when `page` is false); false when it does not.
  bool StartToPage(int ms = 60000, bool page = true);
  // On the start page: opens the newest draft (or a new draft when the
  // home holds none) and waits for the editor's window.
  bool PassStartPage(int ms = 60000);
  // A fresh home counts as the program's first run (its data folder is
  // missing), where it offers the install first. Unless a test asks for a
  // first run here, the start-up makes the data folder beforehand, so the
  // program opens as it does on every later run.
  void SetFirstRun(bool value) { firstRun = value; }
  // The install popup's size in window pixels.
  static constexpr int kInstallWidth = 600, kInstallHeight = 240;
  // The start page is shown (its size and its left column's colour).
  bool OnStartPage();
  // Waits until the editor's window (not the start page) is shown.
  bool WaitForEditor(int ms);
  // The start page's size in window pixels.
  static constexpr int kPageWidth = 824, kPageHeight = 600;
  // The home folder the program runs in (trailing '/').
  const std::string& Home() const { return home.path(); }
  unsigned long Window() const { return window; }
  int Width() const { return width; }
  int Height() const { return height; }
  // The whole window as 0xRRGGBB pixels, row by row. False when it cannot be
  // read (not mapped).
  bool Grab(std::vector<uint32_t>* pixels);
  // The same for a mapped child window of the editor named `title` (the
  // preview canvas is "plomeCanvas"), with its size.
  bool GrabChild(const char* title, int* width, int* height, std::vector<uint32_t>* pixels);
  // Where the mapped child window named `title` lies in the editor's
  // window, and its size; false when it is not mapped.
  bool ChildRect(const char* title, int* x, int* y, int* w, int* h);
  uint32_t Pixel(int x, int y);
  // Runs xdotool with the arguments (no shell), bounded to 30 s.
  int Xdotool(const std::vector<std::string>& args);
  // Files below the home folder whose name is `name` (with `suffix`, whose
  // name ends with it), in walk order.
  std::vector<std::string> FindFiles(const std::string& name, bool suffix = false);
  // Types `path` into the open-file dialog (zenity) the editor shows, as a
  // person does: focus, Ctrl+L, the path, Return; again when `chosen` is
  // still false after a while (a dialog still setting itself up can drop
  // keys). True once `chosen` holds. The editor window has the keyboard
  // afterwards.
  // `title` matches the dialog's title ("^Save File$" for a save dialog).
  bool ChooseInFileDialog(const std::string& path, const std::function<bool()>& chosen,
                          const char* title = "^Open File$");
  // Writes the window as a PPM picture (for a person to look at).
  bool SavePpm(const std::string& path);
  pid_t Pid() const { return pid; }
  // Later starts append the program's standard output and error to `path`
  // instead of sharing the test's.
  void SetOutputFile(const std::string& path) { outputPath = path; }
  // The draft index below the home folder (empty when there is none).
  std::string DraftIndex();

 private:
  TempDir home;
  void* display = nullptr;
  unsigned long window = 0;
  int width = 0, height = 0;
  pid_t pid = -1;
  bool firstRun = false;
  std::string outputPath;
};

// Calls `ok` every 100 ms until it holds, for at most `ms`.
bool WaitFor(const std::function<bool()>& ok, int ms);

// A media tile's preview panel below window row `fromY`: its trim bar is
// framed by a 2 px white line across the panel, 6 px in from either side,
// the line's top row 290 px below the panel's top. The panel is as wide as
// the layout's 480 px, or the media pane when that is narrower.
bool FindPreviewPanel(EditorProcess& editor, int fromY, int* left, int* top, int* width);

// Pixels near each other channel by channel.
inline bool NearRgb(uint32_t a, uint32_t b, int tolerance) {
  for (int s : {0, 8, 16}) {
    int d = (int)((a >> s) & 0xFF) - (int)((b >> s) & 0xFF);
    if (d > tolerance || -d > tolerance) return false;
  }
  return true;
}

}  // namespace velmo_test
