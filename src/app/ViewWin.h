// The root view of the main window: the main view plus the services that
// need the operating system or the window. It is the object behind the view
// renderer record that qorCreateViewRnd fills: font family choice through
// fontconfig, cursor shapes, keeping the display awake, the file open and
// save dialogs (zenity, else kdialog), a media file's audio written to AAC,
// the desktop and application-menu shortcuts, the ADTS header writer and the
// first layer of the application event handler.
#pragma once
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "app/ViewMain.h"
#include "core/Result.h"
#include "render/ViewRnd.h"

struct GLFWcursor;

class CViewWin : public CViewMain, public CViewRndRoot {
 public:
  // Cursor slots: the pictures, the two hands and the crosshair.
  enum { kCursorCount = 10 };
  // Codec id of raw AAC with ADTS headers.
  static constexpr int32_t kCodecAac = 0x15002;
  // Values the window shell sets through the record: the native window was
  // destroyed from outside (save as a quit does, then close); the display
  // connection is gone (save now, touching nothing of the window).
  static constexpr int32_t kOptionWindowGone = 0x7F000001;
  static constexpr int32_t kOptionSaveNow = 0x7F000002;
  // The time stamp (ms) of the left press the shell passes next.
  static constexpr int32_t kOptionPressStamp = 0x7F000003;

  explicit CViewWin(void* window);
  ~CViewWin() override;

  // ---- The record's operations ----
  int32_t RootSetFrameCallback(void* user, qorViewFrameFn callback) override;
  int32_t RootOpenLastDraft(const char* path, const char* name, int32_t mode) override;
  int32_t RootStart(const char* layoutFile, int32_t flags, float scaleX, float scaleY) override;
  int32_t RootResize(int32_t width, int32_t height) override;
  int32_t RootStep(int32_t code) override;
  bool RootIsPlaying() override;
  bool RootIsExporting() override;
  void RootGetZoom(float* zoomX, float* zoomY) override;
  bool RootHasPanes() override;
  int32_t RootLButtonDown(int32_t x, int32_t y, int32_t a, int32_t b) override;
  int32_t RootLButtonUp(int32_t x, int32_t y, int32_t a, int32_t b) override;
  int32_t RootMouseMove(int32_t x, int32_t y, int32_t a, int32_t b) override;
  int32_t RootMouseWheel(int32_t x, int32_t y, int32_t a, int32_t b) override;
  int32_t RootRButtonDown(int32_t x, int32_t y, int32_t a, int32_t b) override;
  int32_t RootRButtonUp(int32_t x, int32_t y, int32_t a, int32_t b) override;
  int32_t RootKey(int32_t key, int32_t action, int32_t mods) override;
  int32_t RootChar(int32_t codePoint, int32_t reserved) override;
  int32_t RootSetValue(int32_t id, int32_t a, int64_t b, void* c) override;
  int32_t RootReserved(int32_t, int64_t, int64_t, int64_t) override { return qor::kErrState; }

  // ---- Root services ----
  int32_t Start(const char* layout, int32_t flags, float scaleX, float scaleY) override;
  int32_t Step(int32_t code) override;
  int32_t OnEvent(qorEventItem* event) override;
  virtual int32_t SetCursorShape(void* window, int32_t shape, int32_t extra);
  // A file dialog of a kind (see DialogFilter): the caller's buffer holds
  // the proposed name and receives the chosen path; several files come as
  // the folder and then each name, each ended by a zero byte, the list by
  // an empty one. 0, or qor::kErrFailed when cancelled or no dialog program
  // is there.
  // It waits for the dialog: only for a thread that may wait.
  virtual int32_t OpenFileDialog(int32_t kind, bool open, bool single, char* buffer, int32_t size);
  // The two forms of the dialog (OpenFileDialog is the wide one); they
  // differ in the filters of a few kinds (see DialogFilter).
  virtual int32_t FileDialogA(int32_t kind, bool open, bool single, char* buffer, int32_t size);
  virtual int32_t FileDialogW(int32_t kind, bool open, bool single, char* buffer, int32_t size);
  // The interface's file dialog: the dialog program runs on a thread of
  // its own and its answer comes back as the event kEvFileAnswer, so the
  // interface keeps drawing while the dialog is open. One dialog at a time
  // (qor::kErrState while one is open); without a dialog program the answer
  // is a cancel, given at once.
  int32_t FileDialogAsync(int32_t kind, bool multi, bool save, const char* proposed, int32_t size,
                          FileDialogAnswer answer) override;
  bool IsDialogOpen() const { return m_bDialogOpen.load(); }
  virtual int32_t ExtractAudioToFile(const char* media, const char* target, int32_t codec, int64_t seek, int64_t from,
                                     int64_t to);
  int32_t CreateShortcuts() override;
  // The drag picture of a dragged tile at a window point: 0x80100008 for a
  // point at or left of / above the origin, 0x80100001 when the picture
  // cannot be shown.
  int32_t DrawDragImage(int32_t x, int32_t y, int32_t flags, int32_t extra) override;
  // 0 when the family is the preferred one (its name becomes the font).
  virtual int32_t OnFontFamily(const char* family);
  virtual int32_t WriteAdtsHeader(uint8_t* out, int32_t size, int32_t rate, int32_t channels, int32_t payload);

  // The root view's entries that other views call.
  int32_t SetCursor(void* window, uint32_t kind, int32_t extra) override {
    return SetCursorShape(window, (int32_t)kind, extra);
  }
  int32_t FileDialog(int32_t kind, bool multi, bool save, char* buffer, int32_t size) override {
    return OpenFileDialog(kind, !save, !multi, buffer, size);
  }
  int32_t ExtractAudio(const char* media, const char* target, int64_t from, int64_t to) override {
    return ExtractAudioToFile(media, target, kCodecAac, from, from, to);
  }

  // Description and patterns of the dialog filter of a kind.
  static void DialogFilter(int32_t kind, int32_t exportFormat, std::string* description,
                           std::vector<std::string>* patterns, bool narrow = false);
  // Arguments of the dialog program ("zenity" or "kdialog") for a request.
  static std::vector<std::string> DialogArgs(const std::string& tool, int32_t kind, bool open, bool single,
                                             const char* proposed, int32_t exportFormat, bool narrow = false);
  // The first dialog program found on PATH; empty when none.
  static std::string FindDialogTool();
  // Packs the dialog program's output (one path per line) into the
  // caller's buffer form. 0, or qor::kErrFailed for no path.
  static int32_t PackPaths(const std::string& output, char* buffer, int32_t size);
  // The desktop folder (XDG) and the applications folder.
  static std::string DesktopFolder();
  static std::string ApplicationsFolder();
  // Writes the desktop entries named `name` (cut to 31 characters, no path
  // parts) that start `target`: one in the desktop folder and one in the
  // applications folder. The files written go to `written` when given.
  static int32_t WriteShortcuts(const std::string& target, const std::string& name,
                                std::vector<std::string>* written = nullptr);

  // What a quit saves: a board with items is saved with its draft index;
  // with `settings` the settings file too (a normal close saves it when the
  // main view goes).
  virtual int32_t SaveAsQuit(bool settings);
  bool IsWindowGone() const { return m_bWindowGone; }

  // Opens a project file through the engine bridge; 0x80100008 without an
  // engine.
  virtual int32_t OpenProjectFile(const char* path);

  GLFWcursor* Cursor(int slot) const { return m_pCursors[slot]; }
  const std::string& PreferredFont() const { return m_sPreferredFont; }
  int32_t m_nAwakeRenewals = 0;  // screen-saver renewals made
  int32_t exportFormat = 0;      // output kind the export dialog chose

 private:
  void MakeCursors();
  // A cursor from a picture of the interface archive, decoded to 32 x 32
  // with its hot spot at the centre; null when the picture cannot be read.
  GLFWcursor* LoadCursorImage(const char* picture);
  int32_t RunFileDialog(bool narrow, int32_t kind, bool open, bool single, char* buffer, int32_t size);
  // What the import, open and save-as requests do with the chosen paths.
  void ImportChosen(int32_t kind, const char* packed);
  void OpenProjectPath(const std::string& path);
  int32_t ExtractChosen(const std::string& media, const std::string& target, int32_t codec, int64_t from, int64_t to);
  void SetWindowIcon();
  void ChooseFont();

  GLFWcursor* m_pCursors[kCursorCount] = {};
  bool m_bWindowGone = false;
  // The background file dialog: its thread, whether it is open and the
  // process id of the dialog program while it runs.
  std::thread m_dialogThread;
  std::atomic<bool> m_bDialogOpen{false};
  std::atomic<pid_t> m_dialogPid{0};
  int64_t m_llAwakeTick = 0;
  std::string m_sPreferredFont;
};

// The factory handed to SetViewRootFactory.
CBaseObject* CreateViewWin(void* window);
// Registers CreateViewWin with the render library.
void RegisterViewWin();
