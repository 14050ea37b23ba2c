// The bordered view: the common base of most widgets and panels. A border
// (colour, width, radius), a background with individually rounded corners,
// a title drawn in overlay mode at window resolution and a small loading
// animation. It is not opaque: it starts from its parent's pixels, which
// show through the rounded corners.
#pragma once
#include <cstdint>

#include "view/ViewJson.h"

class CViewBorderBase : public CViewJson {
 public:
  explicit CViewBorderBase(CViewInst* inst);
  ~CViewBorderBase() override;

  int32_t DrawBackground() override;
  int32_t DrawTitle() override;
  int32_t ReadProps(CJsonNode* node) override;
  int32_t Draw(bool present) override;
  virtual uint32_t GetBorderColor() { return borderColor; }
  virtual int32_t SetBorderColor(uint32_t color);
  virtual int32_t GetBorderWidth() { return borderWidth; }
  virtual int32_t SetBorderWidth(int32_t width);
  virtual int32_t GetBorderRadius() { return borderRadius; }
  virtual int32_t SetBorderRadius(int32_t radius);
  // One step of the loading animation into the target (at most every
  // 100 ms); null frees the current picture.
  virtual int32_t DrawLoading(AVFrame* target);
  virtual int32_t DrawBorder();

  int32_t GetLoadingStep() const { return loadingStep; }
  qorCornerRadius GetCornerRadius() const {
    return {radiusTopLeft, radiusTopRight, radiusBottomLeft, radiusBottomRight};
  }
  bool HasRoundCorner() const {
    return borderRadius > 0 || radiusTopLeft > 0 || radiusTopRight > 0 || radiusBottomLeft > 0 || radiusBottomRight > 0;
  }
  // Fills the bitmap with the colour, rounded by the corner radii when any.
  int32_t FillRounded(uint32_t color);
  // The colour DrawBackground fills with in the view's present state.
  uint32_t BackgroundColor() const;

 protected:
  uint32_t borderColor = 0xFFFFFFFE;
  int32_t borderWidth = 0;
  int32_t borderRadius = 0;
  int32_t radiusTopLeft = 0, radiusTopRight = 0, radiusBottomLeft = 0, radiusBottomRight = 0;
  AVFrame* loadingImage = nullptr;
  int32_t loadingStep = 0;
  int32_t loadingTick = 0;
};
