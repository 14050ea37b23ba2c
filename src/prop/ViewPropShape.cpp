/*
 * Runs the marks page of a shape panel: it builds a shape list and property rows from the layout,
 * shows the selected item's shape style (colour, line width, fill, flash) in four controls, and
 * sends each control change back as a one-key JSON record through the engine bridge. Picking a
 * tile in the shape list sends a full new-shape record instead. OnSelectItem sets the item that
 * writes go to, and OnItemUpdate reads the style of the item it is given. Create looks the four
 * controls up by id, so a layout without one leaves that pointer null, and every use checks for
 * it.
 */
#include "prop/ViewPropShape.h"

#include <cmath>
#include <cstring>

#include "core/ItemParam.h"
#include "core/RellJson.h"
#include "core/Result.h"
#include "engine/ViewEngn.h"
#include "medialib/MediaItem.h"
#include "prop/PropContext.h"
#include "prop/PropFind.h"
#include "prop/ViewProp.h"
#include "prop/ViewPropRow.h"
#include "view/ViewBtn.h"
#include "view/ViewColor.h"
#include "view/ViewEvent.h"
#include "view/ViewInst.h"
#include "view/ViewSlider.h"

using namespace qor;

namespace {

// Entry 0 is null so an item type indexes the table directly; ShapeName accepts only types 1 to
// 11, which covers the 12 entries.
const char* const kShapeNames[] = {nullptr,    "lineOne",    "triangle", "rectangle", "starFive", "circle",
                                   "lineFree", "lineBezier", "arrowOne", "arrowBig",  "lineDot",  "love"};

// A negative count from Write gives an empty string, which the callers treat as failure; otherwise
// the buffer is trimmed to the bytes written.
std::string Serialise(CJsonNode* root, int32_t capacity) {
  std::string text((size_t)capacity, '\0');
  const int32_t n = root->Write(root, &text[0], capacity);
  if (n < 0) return std::string();
  text.resize((size_t)n);
  return text;
}

}  // namespace

const char* CViewPropVideoPosShape::ShapeName(int32_t itemType) {
  if (itemType < 1 || itemType > 11) return nullptr;
  return kShapeNames[itemType];
}

CViewPropVideoPosShape::CViewPropVideoPosShape(CViewInst* view) : CViewBorderBase(view) {
  CBaseObject::SetName("CViewPropVideoPosShape");
}

int32_t CViewPropVideoPosShape::CreateChild(CJsonNode* node) {
  const char* name = node ? node->m_pName : nullptr;
  // The shape list is loaded from its resource file right after it is created, so it has entries
  // before the page is shown.
  if (name && !strcmp(name, "viewPropSharpList")) {
    shapes = new CViewMediaShape(inst, this);
    int32_t r = shapes->Create(this, node);
    SetShapeList("res/json/qorView_PropShapeList.json", 0);
    return r;
  }
  // Any node whose name contains this text becomes a property row, not only an exact match.
  if (name && strstr(name, "viewPropRow")) {
    CViewPropRow* row = new CViewPropRow(inst);
    return row->Create(this, node);
  }
  return CViewBorderBase::CreateChild(node);
}

int32_t CViewPropVideoPosShape::Create(CViewBase* p, CJsonNode* node) {
  int32_t r = CViewBorderBase::Create(p, node);
  if (r != 0) return r;
  // The page id replaces whatever id the layout gave.
  viewID = kPageId;
  colorSelect = FindTyped<CViewColorSelect>(this, kColorId);
  lineSpin = FindTyped<CViewSpinner>(this, kLineWidthId);
  fillSwitch = FindTyped<CViewCheckBox>(this, kFillId);
  flashAdjuster = FindTyped<CViewPropAdjuster>(this, kFlashId);
  return 0;
}

int32_t CViewPropVideoPosShape::Draw(bool present) {
  (void)present;
  // The present flag is ignored: the base draw never presents, so the page only shows through its
  // parent.
  return CViewBorderBase::Draw(false);
}

int32_t CViewPropVideoPosShape::SetShapeList(const char* file, int32_t kind) {
  return shapes ? shapes->SetListSource(file, kind) : kErrState;
}

int32_t CViewPropVideoPosShape::OnSelectItem(void* item) {
  // Only this item receives writes; OnItemUpdate may read a different one.
  target = item;
  return CViewBorderBase::OnSelectItem(item);
}

int32_t CViewPropVideoPosShape::OnItemUpdate(void* item) {
  readItem = item;
  // A null item leaves the controls and the style fields unchanged.
  if (!item) return 0;
  ReadStyle(item);
  if (colorSelect) colorSelect->SetValue(color);
  if (lineSpin) lineSpin->SetValue(lineWidth);
  if (fillSwitch) fillSwitch->SetChecked(fill > 0);
  if (flashAdjuster) flashAdjuster->SetValue(flash);
  SetDirty(true);
  return CViewBorderBase::OnItemUpdate(item);
}

int32_t CViewPropVideoPosShape::ReadStyle(void* item) {
  if (!item) return kErrArg;
  CViewEngn* bridge = PropBridge(inst);
  if (!bridge) return kErrState;
  char text[kReadBytes + 1] = {};
  int32_t capacity = kReadBytes;
  // A failed read returns 0 and keeps the previous style; the last byte is zeroed so the text is
  // always terminated.
  if (bridge->GetParam(item, QOR_PARAM_SHAPE_PARAM, &capacity, nullptr, text) != kOk) return 0;
  text[kReadBytes] = 0;
  CRellJson doc;
  if (doc.Parse(text, (int32_t)strlen(text)) != 0 || !doc.GetRoot()) return kErrFailed;
  CJsonNode* root = doc.GetRoot();
  // Each key falls back to the current field, so a record missing a key keeps that value.
  color = root->GetInt("color", false, color);
  lineWidth = root->GetInt("lineW", false, lineWidth);
  fill = root->GetInt("fillC", false, fill);
  flash = root->GetInt("flash", false, flash);
  return 0;
}

int32_t CViewPropVideoPosShape::WriteStyle(const char* key) {
  if (!key) return kErrFailed;
  int32_t value = 0;
  // Only these four keys are accepted; any other key returns before anything is sent.
  if (!strcmp(key, "color"))
    value = color;
  else if (!strcmp(key, "lineW"))
    value = lineWidth;
  else if (!strcmp(key, "fillC"))
    value = fill;
  else if (!strcmp(key, "flash"))
    value = flash;
  else
    return kErrFailed;
  // The record holds only the changed key, for example lineW with 7, so the engine updates that
  // one style value.
  CJsonNode root(nullptr);
  root.AddInt(key, value);
  std::string text = Serialise(&root, kStyleBytes);
  CViewEngn* bridge = PropBridge(inst);
  if (text.empty() || !bridge || !target) return kErrState;
  return bridge->SetParam(target, QOR_PARAM_SHAPE_PARAM, 0, 0, &text[0], true);
}

// The type, radius and shape name go with the four style values; a type with no name gets an empty
// shape text.
std::string CViewPropVideoPosShape::NewShapeRecord(int32_t itemType) const {
  CJsonNode root(nullptr);
  root.AddInt("type", itemType);
  root.AddDouble("radius", radius);
  root.AddInt("color", color);
  root.AddInt("lineW", lineWidth);
  root.AddInt("fillC", fill);
  root.AddInt("flash", flash);
  const char* name = ShapeName(itemType);
  root.AddString("shape", name ? name : "");
  return Serialise(&root, kStyleBytes);
}

int32_t CViewPropVideoPosShape::OnMediaItemPicked(CViewMediaItem* tile) {
  if (!tile || !viewShow) return 0;
  const int32_t type = tile->GetItemType();
  std::string record = NewShapeRecord(type);
  CViewEngn* bridge = PropBridge(inst);
  // Types without a shape name are not sent, but the host view below is still redrawn.
  if (ShapeName(type) && target && bridge && !record.empty())
    bridge->SetParam(target, QOR_PARAM_SHAPE_ADD, type, 0, &record[0], true);
  for (CViewBase* v = this; v; v = v->GetParent())
    if (CViewProp* host = dynamic_cast<CViewProp*>(v)) {
      host->SetDirty(true);
      host->Draw(true);
      break;
    }
  return 0;
}

int32_t CViewPropVideoPosShape::OnChildValue(CViewBase* sender, int32_t kind, double value, int32_t) {
  // Only kind 10 with a finite value is used; the value is truncated toward zero, so 4.9 becomes a
  // line width of 4.
  if (kind != 10 || !sender || !std::isfinite(value)) return 0;
  if (sender == lineSpin) {
    lineWidth = (int32_t)value;
    WriteStyle("lineW");
  } else if (sender == flashAdjuster) {
    flash = (int32_t)value;
    WriteStyle("flash");
  }
  return 0;
}

int32_t CViewPropVideoPosShape::OnChildNotify(CViewBase* sender, int32_t kind, int32_t value, int32_t) {
  // The colour control is matched by its view id, not by the stored pointer.
  if (kind == CViewColorSelect::kNotifyChanged && sender && sender->GetViewID() == kColorId) {
    color = value;
    WriteStyle("color");
  } else if (kind == 8) {
    if (sender && sender == fillSwitch) {
      fill = value;
      WriteStyle("fillC");
    }
    // Every kind 8 notification marks the page dirty, whether or not it came from the fill switch.
    SetDirty(true);
  }
  // The monitor pane is redrawn after every notification, whatever its kind.
  CViewEvent* root = inst ? dynamic_cast<CViewEvent*>(inst->rootView) : nullptr;
  if (root && root->monitorPane) {
    root->monitorPane->SetDirty(true);
    root->monitorPane->Draw(true);
  }
  return 0;
}

int32_t CViewPropVideoPosShape::DispatchMouse(int32_t code, int32_t x, int32_t y, int32_t flags, int32_t extra) {
  // A shown shape list gets the mouse first, and a zero result stops the event there.
  if (shapes && shapes->IsShow() && shapes->OnMouseEvent(code, x, y, flags, extra) == 0) return 0;
  return CViewBorderBase::DispatchMouse(code, x, y, flags, extra);
}
