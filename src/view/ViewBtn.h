// Small widgets that turn a click into a report to the parent: the push
// button (icon and title with a selected look), the button bar that keeps
// one of its buttons selected, the image button (icon left, title beside
// it), the check box (a picture that swaps to its "On" variant) and the
// step control (an up and a down arrow).
#pragma once
#include <cstdint>
#include <string>

#include "view/ViewPopup.h"

class CViewBtn : public CViewTooltipWrapper {
 public:
  explicit CViewBtn(CViewInst* inst);
  ~CViewBtn() override;

  int32_t DrawBackground() override;
  // Loads the pictures on first use, then draws the title in overlay mode.
  // 0x80100001 when the picture cannot be decoded.
  int32_t DrawTitle() override;
  int32_t DrawImage() override;
  int32_t OnLButtonDown(int32_t x, int32_t y, int32_t flags, int32_t extra) override;
  int32_t OnLButtonUp(int32_t x, int32_t y, int32_t flags, int32_t extra) override;

  // Where and how large the last title was drawn (bitmap coordinates).
  const qorRect& GetTitleRect() const { return labelRect; }
  int32_t GetTitleSize() const { return titleSize; }
  AVFrame* GetSelectedImage() const { return selImage; }
  const std::string& GetVariantName() const { return variantName; }

 protected:
  int32_t LoadPictures();
  // Offers the picture to the SVG painter, else blends it into the target.
  void DrawPicture(AVFrame* picture, const char* name, AVFrame* target);

  AVFrame* selImage = nullptr;
  AVFrame* imageTarget = nullptr;
  std::string variantName;
  int32_t titleSize = 0;
};

class CViewBar : public CViewBorderBase {
 public:
  explicit CViewBar(CViewInst* inst);
  int32_t OnChildEvent(CViewBase* sender, int32_t code) override;
};

class CViewImageButton : public CViewBorderBase {
 public:
  explicit CViewImageButton(CViewInst* inst);
  ~CViewImageButton() override;

  int32_t ApplyMargins() override;
  int32_t Draw(bool present) override;
  int32_t OnLButtonUp(int32_t x, int32_t y, int32_t flags, int32_t extra) override;
  virtual int32_t SetText(const char* text);
  virtual int32_t DrawContent();

  const qorRect& GetImageRect() const { return imageRect; }
  const qorRect& GetTextRect() const { return textRect; }
  int32_t GetContentDraws() const { return contentDraws; }

 protected:
  qorRect imageRect = {0, 0, 0, 0};
  qorRect textRect = {0, 0, 0, 0};
  char* lastTitle = nullptr;
  int32_t contentDraws = 0;
};

class CViewCheckBox : public CViewTooltipWrapper {
 public:
  explicit CViewCheckBox(CViewInst* inst);
  ~CViewCheckBox() override;

  int32_t DrawBackground() override;
  int32_t DrawImage() override;
  int32_t ReadProps(CJsonNode* node) override;
  int32_t Draw(bool present) override;
  int32_t OnLButtonUp(int32_t x, int32_t y, int32_t flags, int32_t extra) override;
  virtual bool IsChecked() { return checked; }
  virtual bool SetChecked(bool value);

  uint32_t GetColorActive() const { return colorActive; }

 protected:
  bool checked = false;
  uint32_t colorActive = kColorUnset;
  AVFrame* checkedImage = nullptr;
};

class CViewAddSub : public CViewBorderBase {
 public:
  explicit CViewAddSub(CViewInst* inst);
  ~CViewAddSub() override;

  int32_t Create(CViewBase* parent, CJsonNode* node) override;
  int32_t Draw(bool present) override;
  int32_t OnLButtonDown(int32_t x, int32_t y, int32_t flags, int32_t extra) override;
  int32_t OnLButtonUp(int32_t x, int32_t y, int32_t flags, int32_t extra) override;
  int32_t DrawArrows();

  const qorRect& GetUpRect() const { return upRect; }
  const qorRect& GetDownRect() const { return downRect; }
  bool IsUpPressed() const { return upPressed; }
  bool IsDownPressed() const { return downPressed; }

 protected:
  qorRect upRect = {0, 0, 0, 0};
  qorRect downRect = {0, 0, 0, 0};
  AVFrame* upImage = nullptr;
  AVFrame* downImage = nullptr;
  bool upPressed = false;
  bool downPressed = false;
};
