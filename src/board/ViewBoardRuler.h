// The time ruler across the top of the board: tick marks and time labels of
// the visible stretch at the current zoom, the play-head marker with its
// head, and the timeline's flags. It adds and deletes flags through the
// engine bridge (the flag list belongs to the engine and is only read
// here), selects a flag near a click, and zooms in and back out on a double
// click of the play-head head.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/BaseList.h"
#include "core/QorRecords.h"
#include "view/ViewBorderBase.h"

class CViewBoard;
class CViewEngn;
class CViewMenu;
struct tm;

// The ruler's scale at a zoom: frame mode (one minor tick a frame, labels
// count frames) once four seconds fill the visible width; otherwise a minor
// tick every k x 200 ms and a label every k seconds, k the smallest whole
// number that keeps minor ticks at least 20 pixels apart.
struct qorRulerScale {
  bool frames = false;
  int32_t k = 1;
  double spacing = 1.0;  // pixels between minor ticks
};

class CViewBoardTime : public CViewBorderBase {
 public:
  static constexpr uint32_t kFillColor = 0xFF101012;
  static constexpr uint32_t kTickColor = 0xFF8A8A8E;
  static constexpr uint32_t kFlagColor = 0xFF0000BB;
  static constexpr uint32_t kFlagSelectedColor = 0xFF0000FF;
  static constexpr int32_t kDoubleClickMs = 300;

  explicit CViewBoardTime(CViewInst* inst);
  ~CViewBoardTime() override;

  static qorRulerScale ComputeScale(double msPerPixel, int64_t visibleWidth, int32_t frameDurationUs);
  // The label of a tick time: "mm:ss" (minutes not wrapped, 100 ms rounded
  // up first) or, in frame mode, "<frame>F".
  static std::string LabelText(int64_t timeMs, bool frames, int32_t frameDurationUs);

  // Menu entries of the ruler's two context menus.
  enum : int32_t {
    kMenuSplit = 0x10003340,
    kMenuFreeze = 0x10003341,
    kMenuTrimIn = 0x10003342,
    kMenuTrimOut = 0x10003343,
    kMenuSnapshot = 0x10003344,
    kMenuMark = 0x10003345,
    kMenuNewFlag = 0x10003520,
    kMenuDelFlag = 0x10003521,
    kMenuClearFlags = 0x10003522,
  };

  int32_t Draw(bool present) override;
  int32_t OnAppEvent(int32_t, int32_t) override { return 0; }
  // From half a head left of the time axis to 29 px before the right edge
  // (the board's right reserve and 5); false before the board is known.
  bool HitTest(int32_t x, int32_t y) override;
  // Opens the play-head menu over the head, else the flag menu.
  int32_t OnRButtonUp(int32_t x, int32_t y, int32_t flags, int32_t extra) override;
  // Runs a chosen menu entry (kind 15).
  int32_t OnChildNotify(CViewBase* sender, int32_t kind, int32_t value, int32_t extra) override;

  // The proposed snapshot file name for a local time.
  static std::string SnapshotName(const struct tm& local);
  // Asks for a path with the save dialog and has the preview canvas write
  // its current frame there.
  virtual int32_t TakeSnapshot();
  CViewMenu* GetMenu() const { return menu; }
  int64_t MenuTime() const { return menuTime; }

  // The board's release on the ruler at a window point: clears the flag
  // selection (unless Shift or Ctrl is held), zooms on a double click of
  // the head, else selects the flag near the play head.
  virtual int32_t OnRulerRelease(int32_t x, int32_t y);
  virtual bool HitHead(int32_t x, int32_t y);
  // A negative time stands for the play head.
  virtual int32_t AddFlag(int64_t time);
  // -1 deletes every flag.
  virtual int32_t DeleteFlag(int64_t time);
  virtual int32_t SelectFlagNear(int64_t time);
  virtual int32_t ClearFlagSelection(bool forget);
  virtual int32_t CountSelectedFlags();
  virtual int32_t DeleteSelectedFlags();
  // The time of the flag nearest to the time; 0 without flags.
  int64_t NearestFlagTime(int64_t time);

  // The flag times as the engine holds them, in order.
  std::vector<int64_t> FlagTimes();
  const std::vector<int64_t>& SelectedFlags() const { return selected; }
  int32_t AxisLeft();
  const qorRect& HeadRect() const { return head; }
  double SavedZoom() const { return savedZoom; }
  const qorRulerScale& Scale() const { return scale; }
  // Labels of the last draw: text and x of the label's centre in the ruler.
  struct Label {
    std::string text;
    int32_t x;
  };
  const std::vector<Label>& Labels() const { return labels; }

 protected:
  CViewBoard* Board();
  CViewEngn* Bridge();
  CObjectList<qorFlagPos>* FlagList();
  int32_t AfterFlagChange();
  void DrawTicks();
  void DrawHead();
  void DrawFlags();
  void CloseMenu();

  CViewBoard* board = nullptr;
  qorRulerScale scale;
  qorRect head = {0, 0, 0, 0};
  bool pressedOnHead = false;
  double savedZoom = 0.0;
  int32_t lastHeadRelease = -100000;
  // Selected flags by time: the flag records are the engine's and are not
  // written from here.
  std::vector<int64_t> selected;
  std::vector<Label> labels;
  CViewMenu* menu = nullptr;
  int64_t menuTime = -1;
  // The ticks and labels of the last scale and scroll position.
  std::vector<uint8_t> cache;
  std::vector<double> cacheKey;
};
