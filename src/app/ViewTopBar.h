// The title and menu bar across the top of the borderless main window: the
// program icon and name, the File and Help drop-down menus, the status text,
// and the buttons for the shortcut dialog, export, the landscape/portrait
// switch, the interface zoom and the window's minimise, maximise and close.
// A press on the bar that no child takes moves the window; a second press
// within 500 ms maximises or restores it. The version check runs on a
// worker thread and its answer comes back as a delayed-callback event.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "view/ViewBtn.h"

struct GLFWwindow;
class CHttpIO;

class CViewTopBar : public CViewBar {
 public:
  enum : int32_t {
    kIdFileMenu = 0x10000001,
    kIdEditMenu = 0x10000002,
    kIdHelpMenu = 0x10000003,
    kIdShortcut = 0x10000011,
    kIdExport = 0x10000012,
    kIdSwitch = 0x10000020,
    kIdMinimize = 0x10000021,
    kIdMaximize = 0x10000022,
    kIdClose = 0x10000023,
    kIdZoom = 0x10000024,
    kCmdNew = 0x10000101,
    kCmdImport = 0x10000102,
    kCmdCopyDraft = 0x10000103,
    kCmdExport = 0x10000104,
    kCmdPreferences = 0x10000105,
    kCmdQuitNow = 0x10000106,
    kCmdExit = 0x10000107,
    kCmdPartnerDraft = 0x10000108,
    kCmdShortcuts = 0x10000109,
    kCmdOpen = 0x1000010A,
    kCmdSaveAs = 0x1000010B,
    kLinkFeedback = 0x10000301,
    kLinkQuestion = 0x10000302,
    kLinkService = 0x10000303,
    kLinkUpdate = 0x10000304,
    kLinkHome = 0x10000305,
    kLinkProtocol = 0x10000307,
    kLinkPrivacy = 0x10000308,
    kLinkAbout = 0x10000309,
  };
  // The delayed-callback value that carries the version answer.
  static constexpr int32_t kVersionAnswer = 0x7E000001;
  // Longest wait of the version request (it never blocks the interface).
  static constexpr int32_t kVersionTimeoutMs = 3000;
  static constexpr int32_t kOwnBuild = 142;
  static constexpr const char* kLayout = "res/json/qorView_TopBar.json";
  // The bar's own settings in the data folder: the version server's host
  // ("versionHost") and the help pages ("feedbackPage", "homePage",
  // "agreementPage", "privacyPage"); every one empty unless set.
  static constexpr const char* kSettingsFile = "qorTopBar.json";

  CViewTopBar(CViewInst* inst, GLFWwindow* window);
  ~CViewTopBar() override;

  int32_t Create(CViewBase* parent, CJsonNode* node) override;
  int32_t Draw(bool present) override;
  // Lays the bar out again with its children: the buttons placed from the
  // right edge follow a new width (window size, interface zoom).
  int32_t UpdateLayout() override;
  int32_t OnChildEvent(CViewBase* sender, int32_t code) override;
  int32_t OnChildNotify(CViewBase* sender, int32_t kind, int32_t value, int32_t extra) override;
  int32_t OnLButtonDown(int32_t x, int32_t y, int32_t flags, int32_t extra) override;
  int32_t OnLButtonUp(int32_t x, int32_t y, int32_t flags, int32_t extra) override;
  int32_t OnMouseMove(int32_t x, int32_t y, int32_t flags, int32_t extra) override;
  int32_t OnDelayedEvent(int32_t value, int64_t argument, void* pointer) override;

  virtual int32_t CycleUiScale();
  virtual int32_t OpenExportDialog();
  virtual int32_t OnMenuCommand(int32_t id);
  virtual int32_t NewProject();
  virtual int32_t ToggleMaximize();
  virtual int32_t OnEditMenu(int32_t id) { return (void)id, 0; }
  virtual int32_t OpenLink(int32_t id);
  virtual int32_t RunAuxTool(const char* argument);
  virtual int32_t OpenShortcutDialog();
  // Starts the animated move to the other pane arrangement.
  virtual int32_t SwitchPanes();
  virtual int32_t CheckVersion();

  // The status text in the middle of the bar.
  void SetStatusText(const char* text) { status = text ? text : ""; }
  const std::string& StatusText() const { return status; }
  bool IsMaximized() const { return maximized; }
  bool IsCheckingVersion() const { return versionBusy.load(); }
  int32_t GetRemoteBuild() const { return remoteBuild; }
  // The step of the interface zoom after a scale (1.0, 1.25, 1.5, then 1.0).
  static float NextUiScale(float scale);
  // Whether a link may be handed to the browser: http or https only, no
  // control characters.
  static bool IsWebLink(const std::string& url);
  // Starts a program with an argument vector (never a shell); 0 when it
  // started. Without `searchPath` the program must exist at its path.
  static int32_t Spawn(const std::string& program, const std::vector<std::string>& args, bool searchPath);
  // A text of the bar's settings file, empty when not set.
  std::string SettingText(const char* key);

 protected:
  // The version request on the worker thread.
  void VersionWorker(std::string url);
  void JoinVersionWorker();

  GLFWwindow* glfwWindow = nullptr;
  int32_t windowX = -1, windowY = -1;
  int32_t workW = 0, workH = 0;
  bool maximized = false;
  int32_t restoreX = 0, restoreY = 0, restoreW = 0, restoreH = 0;
  std::string status;
  int32_t lastPressTick = 0;
  bool hasLastPress = false;
  int32_t remoteBuild = 0;
  std::thread versionThread;
  std::atomic<bool> versionBusy{false};
  std::mutex versionLock;
  CHttpIO* versionIO = nullptr;  // under versionLock
};
