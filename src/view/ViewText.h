// The plain text label: one UTF-8 text drawn with the label's own text
// style and an alignment ("gravity") read from the layout, in overlay mode
// at window resolution or, for labels that clear overlayText, from the
// glyph atlas straight into the bitmap.
#pragma once
#include <cstdint>

#include "view/ViewJson.h"

class CViewText : public CViewJson {
 public:
  // Gravity flags.
  enum : int32_t {
    kGravityLeft = 1,
    kGravityCenter = 2,
    kGravityRight = 4,
    kGravityMulti = 8,
    kGravityTop = 16,
    kGravityMiddle = 32,
    kGravityBottom = 64,
  };

  explicit CViewText(CViewInst* inst);
  ~CViewText() override;

  int32_t DrawTitle() override;
  int32_t ReadProps(CJsonNode* node) override;
  virtual int32_t SetText(const char* text);

  // ORs the "|"-separated gravity words of the value into *gravity.
  static void ParseGravity(const char* value, int32_t* gravity);

  const char* GetText() const { return text; }
  int32_t GetGravity() const { return gravity; }
  const qorTextStyle& GetStyle() const { return style; }
  void SetOverlayText(bool value) { overlayText = value; }

 protected:
  qorTextStyle style;
  char* text = nullptr;
  int32_t textWeight = 400;
  char fontName[64] = {'\xCB', '\xCE', '\xCC', '\xE5', 0};
  bool textBold = false, textItalic = false, textUnderline = false;
  int32_t gravity = kGravityLeft;
  bool overlayText = true;
};
