// The program's one message box: a panel with a title bar, a message line
// and one or two buttons, or a progress bar in place of the message while a
// long operation runs. The answer (the viewID of the pressed button) goes to
// the owner given with the message and, once, to an optional listener. The
// title bar (also used by the log overlay) draws its centred title and
// passes the clicks of its close button up to the panel.
#pragma once
#include <cstdint>
#include <string>

#include "view/ViewPopup.h"

class CRellJson;

class CViewTitle : public CViewJson {
 public:
  static constexpr int32_t kIdClose = 0x10000095;

  explicit CViewTitle(CViewInst* inst);
  ~CViewTitle() override;

  int32_t DrawTitle() override;
  int32_t OnChildEvent(CViewBase* child, int32_t code) override;
  int32_t OnLButtonDown(int32_t x, int32_t y, int32_t flags, int32_t extra) override;
};

class CViewMsgBox : public CViewPopup {
 public:
  static constexpr int32_t kIdClose = 0x10000095;
  static constexpr int32_t kIdYes = 0x10000096;
  static constexpr int32_t kIdNo = 0x10000097;
  static constexpr int32_t kModeProgress = 3;
  // The kind of the owner's answer report.
  static constexpr int32_t kNotifyAnswer = 3;
  static constexpr int32_t kCodeListClick = 1005;
  static constexpr uint32_t kColorBar = 0xFFFF6490;
  static constexpr uint32_t kColorTrack = 0xFF343337;

  explicit CViewMsgBox(CViewInst* inst);
  ~CViewMsgBox() override;

  // Shows or hides; hiding puts the preview canvas back and redraws the
  // monitor pane.
  void SetShow(bool shown) override;
  int32_t DrawTitle() override;
  // Builds the box from its layout node without joining the parent's
  // children: the box floats above the panes.
  int32_t Create(CViewBase* parent, CJsonNode* node) override;
  int32_t Draw(bool present) override;
  int32_t OnChildEvent(CViewBase* child, int32_t code) override;
  virtual int32_t ShowMessage(const char* title, const char* message, int32_t mode, CViewBase* owner);
  virtual int32_t SetProgress(int32_t percent);
  // An owner about to go away: the box's answer reaches no one.
  void ForgetOwner(CViewBase* who) {
    if (owner == who) owner = nullptr;
  }

  int32_t GetMode() const { return mode; }
  int32_t GetProgress() const { return progress; }
  const qorRect& GetProgressRect() const { return progressRect; }
  const std::string& GetMessage() const { return message; }
  CViewBase* GetTitleBar() const { return titleBar; }
  CViewBase* GetYes() const { return btnYes; }
  CViewBase* GetNo() const { return btnNo; }

  // One-shot answer listener; the owner stores it right after showing.
  CViewBase* listener = nullptr;
  int64_t requestCode = 0;
  intptr_t userData = 0;

 protected:
  void Centre(CViewBase* button);

  std::string title;
  std::string message;
  int32_t mode = 0;
  CViewBase* owner = nullptr;
  CViewBase* titleBar = nullptr;
  CViewBase* btnYes = nullptr;
  CViewBase* btnNo = nullptr;
  qorRect progressRect = {0, 0, 0, 0};
  int32_t progress = 0;
};

// Builds a floating view (message box, log overlay) from its layout node
// with the root as parent but outside the root's children, then its
// children. Shared by the overlays of the root.
int32_t ViewCreateFloating(CViewJson* view, CViewBase* parent, CJsonNode* node);
// The first object of a layout resource, parsed into `doc`.
CJsonNode* ViewLayoutNode(CViewInst* inst, const char* path, CRellJson* doc);
