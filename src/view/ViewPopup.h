// Popups float above the whole window: they are shown at a window position,
// registered with the root view (which offers them mouse input before the
// panes and draws them after), close themselves on a release outside and
// tell their owner when they close. The tooltip is a small popup with one
// line of text; the tooltip wrapper is a bordered view that opens, moves and
// closes its tooltip as the mouse enters, moves over and leaves it.
#pragma once
#include <cstdint>

#include "view/ViewBorderBase.h"

class CViewEvent;

class CViewPopup : public CViewBorderBase {
 public:
  static constexpr int32_t kPaneCode = 4096;
  // The report a popup sends its owner when it closes.
  static constexpr int32_t kNotifyClosed = 6;

  explicit CViewPopup(CViewInst* inst);
  ~CViewPopup() override;

  int32_t Draw(bool present) override;
  int32_t DrawTo(AVFrame* target, const qorRect* clip) override;
  int32_t RequestRedraw(CViewBase* view) override;
  int32_t OnLButtonUp(int32_t x, int32_t y, int32_t flags, int32_t extra) override;
  int32_t OnRButtonUp(int32_t x, int32_t y, int32_t flags, int32_t extra) override;
  virtual int32_t Close();
  virtual int32_t CreateFromNode(CJsonNode* node, CViewBase* owner);
  virtual int32_t CreateFromFile(const char* path, CViewBase* owner);
  virtual int32_t Show(int32_t x, int32_t y);
  virtual int32_t Reshow();
  // Hides and unregisters the popup, then tells the owner (kind 6). The
  // owner may delete the popup in that call: nothing touches it afterwards.
  virtual int32_t Hide();
  virtual bool TakesInput() { return takesInput; }

  bool IsOpen() const { return shown; }
  CViewBase* GetOwner() const { return owner; }
  void SetOwner(CViewBase* view) { owner = view; }

 protected:
  CViewEvent* RootEvent();

  CViewBase* owner = nullptr;
  bool shown = false;
  bool takesInput = true;
};

class CViewTooltip : public CViewPopup {
 public:
  // Application event that makes a delayed tooltip visible.
  static constexpr int32_t kEventShowTooltip = 0x50000015;

  explicit CViewTooltip(CViewInst* inst);
  ~CViewTooltip() override;

  int32_t DrawTitle() override;
  int32_t ReadProps(CJsonNode* node) override;
  // Opens the tooltip invisible and asks the main view to show it after
  // the delay. 0x80100001 when it is open already or without text.
  virtual int32_t Open(int32_t x, int32_t y, int32_t width, const char* text, CViewBase* owner, int32_t delay);
  virtual int32_t SetText(const char* text);
  // Moves the tooltip, kept inside the root view.
  virtual int32_t MoveTo(int32_t x, int32_t y);

  const char* GetText() const { return text; }
  int32_t GetDelay() const { return delay; }

 protected:
  char* text = nullptr;
  int32_t delay = 500;
};

class CViewTooltipWrapper : public CViewBorderBase {
 public:
  explicit CViewTooltipWrapper(CViewInst* inst);
  ~CViewTooltipWrapper() override;

  int32_t SetOver(bool value) override;
  int32_t ReadProps(CJsonNode* node) override;
  int32_t OnLButtonDown(int32_t x, int32_t y, int32_t flags, int32_t extra) override;
  int32_t OnMouseMove(int32_t x, int32_t y, int32_t flags, int32_t extra) override;
  virtual int32_t SetTooltipText(const char* text);
  virtual int32_t OpenTooltip();

  CViewTooltip* GetTooltip() const { return tooltip; }

 protected:
  // Hides and deletes the open tooltip.
  void CloseTooltip();

  CViewTooltip* tooltip = nullptr;
  int32_t tooltipWidth = 48;
  int32_t offsetX = 8;
  int32_t offsetY = 12;
  int32_t delay = 300;
  char* tooltipText = nullptr;
};
