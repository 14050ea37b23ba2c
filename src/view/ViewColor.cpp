/*
 * Builds a colour field whose click opens a popup panel of swatches generated from kPalette. The
 * field creates the panel in OpenPanel, and the panel's Create turns each palette entry into a
 * small JSON node for a CViewColorSelectItem. A swatch click goes from the item to the panel's
 * OnChildEvent, which marks the swatch and reports kNotifyPicked to its owner. The field then
 * stores the colour and tells its own parent kNotifyChanged. The field owns the panel: it deletes
 * it on the panel's closed report or in its destructor.
 */
#include "view/ViewColor.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "core/FrameDraw.h"
#include "core/RellJson.h"
#include "core/Result.h"
#include "view/ViewInst.h"

using namespace qor;

namespace {

// Writes the colour as "0X" plus eight upper-case hex digits, for example 0xFF000000 becomes
// "0XFF000000", which is how values are written in layout JSON.
std::string Hex(uint32_t v) {
  char buf[16];
  snprintf(buf, sizeof(buf), "0X%08X", v);
  return buf;
}

}  // namespace

// Each row has up to 12 entries. The last row is padded with 0, and Create stops a row at the
// first 0, so no swatch ever has the value 0.
const uint32_t CViewColorSelectPanel::kPalette[8][12] = {
    {0xFFFFFFFF, 0xFFCCCCCC, 0xFF999999, 0xFF666666, 0xFF404040, 0xFF000000, 0xFFF7CFD3, 0xFFEF9084, 0xFFEB5F59,
     0xFFEB3A41, 0xFFEA3223, 0xFFA62D26},
    {0xFFF9DAC9, 0xFFF4B492, 0xFFEB8B59, 0xFFF08E3E, 0xFFEE7930, 0xFF9F4F3D, 0xFFF8F3C9, 0xFFFEF497, 0xFFFADE4B,
     0xFFF6C047, 0xFFF3AB3C, 0xFFA2753F},
    {0xFFF9DBE7, 0xFFF3AEC1, 0xFFED6C9C, 0xFFEB427F, 0xFFE93BF7, 0xFF84294B, 0xFFE6E2FD, 0xFFC4C5FA, 0xFF8B82DE,
     0xFF8168F6, 0xFF875CF6, 0xFF3E3892},
    {0xFFBEDBF3, 0xFF98C1F4, 0xFF5C9CEC, 0xFF327CF6, 0xFF002EF5, 0xFF34508F, 0xFFC9F0F4, 0xFFA7E5EB, 0xFF81D8E2,
     0xFF5BCAE1, 0xFF4AA7C9, 0xFF2E6E84},
    {0xFFC5F3CD, 0xFF8EECB3, 0xFF69E282, 0xFF76E966, 0xFF75FA67, 0xFF408646, 0xFFE9E9CB, 0xFFC5CD5E, 0xFF8D9D3C,
     0xFF648330, 0xFF5A773C, 0xFF435B3B},
    {0xFFD8D1CF, 0xFFB1A6A2, 0xFF84776E, 0xFF736254, 0xFF675A50, 0xFF494239, 0xFFEBD3CE, 0xFFC87D74, 0xFF9C545A,
     0xFFEAC29C, 0xFFD39A7B, 0xFFB27F5C},
    {0xFFE6D7AA, 0xFFE7C76E, 0xFFC5AF6D, 0xFFC0C286, 0xFF8C9A77, 0xFF566E5B, 0xFF7A9F9C, 0xFF409188, 0xFF417C73,
     0xFF9AC1CB, 0xFF82BBC0, 0xFF3A7D9B},
    {0xFFA8BCD0, 0xFF718EBC, 0xFF495771, 0xFFC9B8C7, 0xFFA594A7, 0xFF78546B, 0, 0, 0, 0, 0, 0},
};

// ---- CViewColor -----------------------------------------------------------------

CViewColor::CViewColor(CViewInst* view) : CViewPopup(view) { CBaseObject::SetName("CViewColor"); }

// ---- CViewColorSelectItem -------------------------------------------------------

CViewColorSelectItem::CViewColorSelectItem(CViewInst* view) : CViewChildBase(view) {
  CBaseObject::SetName("CViewColorSelectItem");
}

int32_t CViewColorSelectItem::ReadProps(CJsonNode* node) {
  int32_t r = CViewChildBase::ReadProps(node);
  if (node)
    if (const char* v = node->GetValue("value")) value = ParseInt(v);
  return r;
}

// ---- CViewColorSelectPanel ------------------------------------------------------

CViewColorSelectPanel::CViewColorSelectPanel(CViewInst* view) : CViewPopup(view) {
  CBaseObject::SetName("CViewColorSelectPanel");
  paddingLeft = paddingRight = paddingTop = paddingBottom = 8;
  borderRadius = 8;
}

int32_t CViewColorSelectPanel::CreateFromNode(CJsonNode* node, CViewBase* newOwner) {
  // Refuses while the panel is shown or without a node. A null newOwner keeps the current owner.
  if (shown || !node) return kErrFailed;
  if (newOwner) owner = newOwner;
  return Create(nullptr, node);
}

// Swatch k of a row sits at (k*24, row*24) with a size of 20, which leaves a 4-pixel gap. For
// example, row 2, column 3 starts at (72, 48).
int32_t CViewColorSelectPanel::Create(CViewBase* p, CJsonNode* node) {
  int32_t r = CViewBase::Create(p, node);
  for (int row = 0; row < 8; ++row) {
    for (int k = 0; k < 12 && kPalette[row][k] != 0; ++k) {
      const uint32_t c = kPalette[row][k];
      std::string json = "{\"viewColorSelectItem\":{\"viewLeft\":\"" + std::to_string(k * 24) + "\",\"viewTop\":\"" +
                         std::to_string(row * 24) + "\",\"viewWidth\":\"20\",\"viewHeight\":\"20\",\"colorFill\":\"" +
                         Hex(c) + "\",\"value\":\"" + Hex(c) +
                         "\",\"borderColor\":\"0XFF00A1D6\",\"borderRadius\":\"4\"";
      // Only the swatch equal to value gets a border width, so value must be set before Create.
      // OpenPanel calls SetValue first for this reason.
      if ((int32_t)c == value) json += ",\"borderWidth\":\"" + std::to_string(selectedBorder) + "\"";
      json += "}}";
      CRellJson doc;
      // A node that fails to parse skips that one swatch; the rest are still built.
      if (doc.Parse(json.c_str(), (int32_t)json.size()) != 0) continue;
      CViewColorSelectItem* item = new CViewColorSelectItem(inst);
      item->Create(this, doc.FindNode("viewColorSelectItem"));
    }
  }
  return r;
}

int32_t CViewColorSelectPanel::SetValue(int32_t color) {
  // An equal colour changes nothing. Otherwise every swatch is re-bordered: selectedBorder for a
  // match and 0 for the rest.
  if (color == value) return 0;
  SetDirty(false);
  value = color;
  POSITION pos = children.GetHeadPosition();
  while (pos) {
    CViewBase* child = children.GetNext(pos);
    // Top-most children and children that are not swatches are skipped.
    if (child->IsTopMost()) continue;
    CViewColorSelectItem* item = dynamic_cast<CViewColorSelectItem*>(child);
    if (!item) continue;
    item->SetBorderWidth(item->GetValue() == color ? selectedBorder : 0);
    item->SetDirty(false);
  }
  return 0;
}

int32_t CViewColorSelectPanel::OnChildEvent(CViewBase* sender, int32_t code) {
  if (code != CViewChildBase::kEventClicked) return 0;
  CViewColorSelectItem* item = dynamic_cast<CViewColorSelectItem*>(sender);
  // A click on the swatch that is already selected reports nothing.
  if (!item || item->GetValue() == value) return 0;
  const int32_t picked = item->GetValue();
  SetValue(picked);
  CViewBase* tell = owner;
  // The owner gets the colour in layout form and the panel stays open.
  if (tell) tell->OnChildNotify(this, kNotifyPicked, picked, 0);
  return 0;
}

// ---- CViewColorSelect -----------------------------------------------------------

CViewColorSelect::CViewColorSelect(CViewInst* view) : CViewBorderBase(view) {
  CBaseObject::SetName("CViewColorSelect");
  paddingLeft = paddingRight = paddingTop = paddingBottom = 2;
  opaque = false;
  borderRadius = 4;
  radiusTopLeft = radiusTopRight = radiusBottomLeft = radiusBottomRight = 4;
}

CViewColorSelect::~CViewColorSelect() {
  if (panel) {
    // The owner is cleared first so that any report the panel makes while hiding does not reach
    // this object during its destruction.
    panel->SetOwner(nullptr);  // being destroyed: no report back
    panel->Hide();
    delete panel;
    panel = nullptr;
  }
  ViewFreeFrame(&upImage);
  ViewFreeFrame(&downImage);
}

int32_t CViewColorSelect::ReadProps(CJsonNode* node) {
  int32_t r = CViewBaseProp::ReadProps(node);
  if (!node) return r;
  if (const char* v = node->GetValue("value")) value = ParseInt(v);
  // An unknown position string keeps the current position, which defaults to kBottom.
  if (const char* p = node->GetValue("position")) {
    if (strcmp(p, "left") == 0) position = kLeft;
    if (strcmp(p, "right") == 0) position = kRight;
    if (strcmp(p, "top") == 0) position = kTop;
    if (strcmp(p, "bottom") == 0) position = kBottom;
  }
  return r;
}

int32_t CViewColorSelect::Create(CViewBase* p, CJsonNode* node) {
  int32_t r = CViewBase::Create(p, node);
  const int32_t cw = GetClientWidth(), ch = GetClientHeight();
  // The swatch takes the client area minus paddingRight and a 12-pixel strip. The arrow is an 8x8
  // box 2 pixels from the right, centred vertically. With padding 2 and a 40x20 client area, the
  // swatch is {2,2,28,22} and the arrow is {32,8,40,16}.
  swatchRect = {paddingLeft, paddingTop, paddingLeft + cw - paddingRight - 12, paddingTop + ch};
  arrowRect = {paddingLeft + cw - 10, ch / 2 + paddingTop - 4, paddingLeft + cw - 2, ch / 2 + paddingTop + 4};
  return r;
}

int32_t CViewColorSelect::Draw(bool) {
  // Repaints only when marked dirty.
  if (!viewShow || !bitmap || !bitmap->data[0]) return kErrState;
  if (dirty) {
    dirty = false;
    DrawContent();
  }
  return 0;
}

int32_t CViewColorSelect::DrawContent() {
  CViewBorderBase::DrawBackground();
  // A swatch rectangle with no width or height is skipped, for example when the view is narrower
  // than the arrow strip.
  if (swatchRect.right > swatchRect.left && swatchRect.bottom > swatchRect.top)
    FrameFillRoundRect(bitmap, ColorSwapRBOpaque((uint32_t)value), &swatchRect, borderRadius);
  // Each arrow picture is loaded on first use and kept until the destructor. A failed load returns
  // after the swatch has been drawn.
  AVFrame** arrow = panelOpen ? &upImage : &downImage;
  if (!*arrow && LoadImage(arrow, panelOpen ? "ui/common/qorAddSubUp.png" : "ui/common/qorAddSubDown.png") != 0)
    return kErrFailed;
  // The arrow is placed at its own size from arrowRect's top-left corner, not scaled to the
  // rectangle.
  qorRect at = {arrowRect.left, arrowRect.top, arrowRect.left + (*arrow)->width, arrowRect.top + (*arrow)->height};
  FrameOverlay(bitmap, *arrow, &at);
  return 0;
}

int32_t CViewColorSelect::SetValue(int32_t color) {
  if (color != value) {
    value = color;
    SetDirty(false);
  }
  return 0;
}

int32_t CViewColorSelect::OnLButtonUp(int32_t x, int32_t y, int32_t, int32_t) {
  if (!viewShow || !viewEnable) return kErrState;
  if (!HitTest(x, y)) return kErrFailed;
  // pressed is read before the reset, so the panel opens only when the release ends a press this
  // view recorded.
  const bool wasPressed = pressed;
  ResetMouseState(false);
  if (wasPressed) OpenPanel();
  return 0;
}

int32_t CViewColorSelect::OpenPanel() {
  if (panelOpen) return 0;
  panelOpen = true;
  panel = new CViewColorSelectPanel(inst);
  const int32_t x = GetScreenLeft();
  int32_t top = 0;
  // kTop places the 204-high panel 8 pixels above GetPopupTop, and kBottom places it 8 pixels
  // below the field. For example, a popup top of 300 gives 88 for kTop, and 332 for kBottom with a
  // height of 24. kLeft and kRight leave top at 0, and a negative top is raised to 0.
  if (position == kTop) top = GetPopupTop(nullptr) - 212;
  if (position == kBottom) top = GetPopupTop(nullptr) + GetHeight() + 8;
  if (top < 0) top = 0;
  const std::string json = "{\"viewPopup\":{\"viewLeft\":\"" + std::to_string(x - 36) + "\",\"viewTop\":\"" +
                           std::to_string(top) +
                           "\",\"viewWidth\":\"300\",\"viewHeight\":\"204\",\"colorFill\":\"0XFF343337\","
                           "\"borderRadius\":\"8\"}}";
  CRellJson doc;
  // The value is set before creation so the panel's Create borders the matching swatch.
  panel->SetValue(value);
  if (doc.Parse(json.c_str(), (int32_t)json.size()) == 0) panel->CreateFromNode(doc.FindNode("viewPopup"), this);
  panel->Reshow();
  SetDirty(false);
  return 0;
}

int32_t CViewColorSelect::OnChildNotify(CViewBase* sender, int32_t kind, int32_t color, int32_t extra) {
  if (kind == CViewPopup::kNotifyClosed) {
    // A closed report from any object other than the current panel is ignored. panel is cleared
    // before the delete so no later call reaches the freed panel.
    if (panelOpen && sender == panel) {
      panelOpen = false;
      SetDirty(false);
      // The panel is hiding itself and touches nothing after this report.
      CViewColorSelectPanel* gone = panel;
      panel = nullptr;
      gone->SetOwner(nullptr);
      delete gone;
    }
    return 0;
  }
  if (kind == CViewColorSelectPanel::kNotifyPicked) {
    // The field takes the picked colour and passes it on with its own code; the panel stays open.
    SetValue(color);
    if (parent) parent->OnChildNotify(this, kNotifyChanged, color, extra);
  }
  return 0;
}
