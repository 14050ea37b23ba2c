// The monitor pane: the top strip (title, current item's name, snapshot,
// full screen and detach buttons), the preview canvas and the control bar
// (play, pause, frame steps, first and last, the time read-out and the
// speed, ratio and window menus).
#pragma once
#include <cstdint>
#include <string>

#include "view/ViewBtn.h"

class CViewMenu;
class CViewMovieCvs;

class CViewMovieBar : public CViewBar {
 public:
  enum : int32_t {
    kIdPlay = 0x10001201,
    kIdPause = 0x10001202,
    kIdFull = 0x10001203,
    kIdNext = 0x10001205,
    kIdPrev = 0x10001206,
    kIdRatio = 0x10001207,
    kIdMuted = 0x10001208,
    kIdSound = 0x10001209,
    kIdFirst = 0x1000120B,
    kIdLast = 0x1000120C,
    kIdWindow = 0x1000120D,
    kIdSpeed = 0x1000120E,
    kIdWindowFull = 0x10001270,
    kIdWindowSplit = 0x10001271,
  };
  static constexpr const char* kMenuSpeed = "res/json/menu/qorMenu_MovieBarSpeed.json";
  static constexpr const char* kMenuRatio = "res/json/menu/qorMenu_MovieBarRatio.json";
  static constexpr const char* kMenuWindow = "res/json/menu/qorMenu_MovieBarWindow.json";

  explicit CViewMovieBar(CViewInst* inst);
  ~CViewMovieBar() override;

  virtual int32_t Play();
  virtual int32_t Pause();
  // 0x80100004 when either side is 0 or less.
  virtual int32_t SetRatio(int32_t width, int32_t height);
  virtual int32_t OpenMenu(CViewBase* source);
  // Acts on a chosen menu entry (as the menu's report does).
  virtual int32_t OnMenuChoice(int32_t id);

  int32_t Create(CViewBase* parent, CJsonNode* node) override;
  int32_t CreateChild(CJsonNode* node) override;
  int32_t Draw(bool present) override;
  int32_t DrawBackground() override;
  int32_t OnChildEvent(CViewBase* sender, int32_t code) override;
  int32_t OnChildNotify(CViewBase* sender, int32_t kind, int32_t value, int32_t extra) override;
  int32_t OnAppEvent(int32_t code, int32_t value) override;

  // "%02d:%02d:%02d-%02d | %02d:%02d:%02d" of a position and a duration.
  static std::string FormatTime(int64_t posMs, int64_t durationMs, int32_t frameUs);
  void SetCanvas(CViewMovieCvs* cvs) { canvas = cvs; }
  CViewMenu* GetMenu() const { return menu; }
  CViewBase* Button(int32_t id);
  int32_t InitialWidth() const { return initialW; }
  int32_t InitialHeight() const { return initialH; }
  bool MenuPaused() const { return menuPaused; }

 protected:
  void StepTo(int64_t timeMs);

  CViewMovieCvs* canvas = nullptr;
  CViewBase* playBtn = nullptr;
  CViewBase* pauseBtn = nullptr;
  CViewBase* speedBtn = nullptr;
  CViewBase* ratioBtn = nullptr;
  int32_t initialW = 0, initialH = 0;
  int32_t shownAspect = -1;
  CViewMenu* menu = nullptr;
  CViewMenu* retiredMenu = nullptr;
  // The aspect code the engine holds, as last written or read.
  int32_t lastAspect = -1;
  bool menuPaused = false;
  bool tilePreviewed = false;
};

class CViewMovieTop : public CViewBorderBase {
 public:
  enum : int32_t { kIdCapture = 0x10001204, kIdFull = 0x10001210, kIdSplit = 0x10001211 };

  explicit CViewMovieTop(CViewInst* inst);

  int32_t Draw(bool present) override;
  int32_t OnChildEvent(CViewBase* sender, int32_t code) override;
  int32_t OnSelectItem(void* item) override;
  int32_t CreateChild(CJsonNode* node) override;

  // "qor_YYYYMMDD_hhmmss.jpg" of a local time.
  static std::string SnapshotName(const struct tm& local);
  // Takes a snapshot into the path (what the capture button does after the
  // save dialog answered).
  int32_t SnapshotTo(const char* path);
  void SetCanvas(CViewMovieCvs* cvs) { canvas = cvs; }
  // The item name last drawn (at most 64 bytes).
  const std::string& ShownName() const { return shownName; }

 protected:
  CViewMovieCvs* canvas = nullptr;
  std::string shownName;
};

class CViewMovie : public CViewBorderBase {
 public:
  static constexpr const char* kLayout = "res/json/qorView_Movie.json";

  explicit CViewMovie(CViewInst* inst);

  int32_t Create(CViewBase* parent, CJsonNode* node) override;
  int32_t CreateChild(CJsonNode* node) override;
  // Lays the pane out again with its children (the canvas window follows).
  int32_t UpdateLayout() override;
  bool NeedRedraw() override;
  int32_t Draw(bool present) override;
  int32_t DrawTo(AVFrame* target, const qorRect* clip) override;
  int32_t DispatchMouse(int32_t code, int32_t x, int32_t y, int32_t flags, int32_t extra) override;

  // Once per step of the interface loop: the canvas follows the movie
  // size and hands its strips over, and while playing the bar's time
  // read-out follows the clock.
  void OnInterfaceStep();
  CViewMovieCvs* Canvas() const { return canvas; }
  CViewMovieBar* Bar() const { return bar; }
  CViewMovieTop* Top() const { return top; }

 protected:
  CViewMovieCvs* canvas = nullptr;
  CViewMovieBar* bar = nullptr;
  CViewMovieTop* top = nullptr;
  int32_t barTick = 0;
  int64_t barTime = -1;
};
