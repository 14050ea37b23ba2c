/*
 * Marker views on plain bitmaps. The position marker paints its band straight into its own bitmap
 * over the base background. The ratio group keeps its items' active flags and its selectedId and
 * selectedValue in step, driven by clicks reported from the items or by the select calls.
 */
#include "view/ViewPos.h"

#include <cstring>

#include "core/RellJson.h"
#include "core/Result.h"
#include "view/ViewInst.h"

using namespace qor;

// ---- CViewPos -------------------------------------------------------------------

CViewPos::CViewPos(CViewInst* view) : CViewJson(view) { CBaseObject::SetName("CViewPos"); }

int32_t CViewPos::DrawBackground() {
  CViewBaseProp::DrawBackground();
  // The band is scaled in 64 bits so that w * pos cannot overflow. With w 200, total 100, pos 25,
  // length 10 and offset 0, the band covers columns 50 to 69. It is clamped to both the view width
  // and the bitmap width, and the colour is stored, not blended.
  if (length == 0 || total == 0 || !bitmap || !bitmap->data[0]) return 0;
  const int64_t w = GetWidth();
  const int64_t x = w * pos / total + offset;
  const int64_t n = w * length / total;
  const int64_t bw = bitmap->width;
  int64_t from = x < 0 ? 0 : x, to = x + n;
  if (to > w) to = w;
  if (to > bw) to = bw;
  for (int32_t y = 0; y < bitmap->height; ++y) {
    uint32_t* row = (uint32_t*)(bitmap->data[0] + (size_t)y * bitmap->linesize[0]);
    for (int64_t c = from; c < to; ++c) row[c] = color;
  }
  return 0;
}

// ---- CViewRange -----------------------------------------------------------------

CViewRange::CViewRange(CViewInst* view) : CViewJson(view) { CBaseObject::SetName("CViewRange"); }

// ---- CViewRatioItem -------------------------------------------------------------

CViewRatioItem::CViewRatioItem(CViewInst* view) : CViewChildBase(view) { CBaseObject::SetName("CViewRatioItem"); }

int32_t CViewRatioItem::ReadProps(CJsonNode* node) {
  int32_t r = CViewChildBase::ReadProps(node);
  // An absent value keeps the current one. The base result is returned even when value was read.
  if (node)
    if (const char* v = node->GetValue("value")) value = ParseInt(v);
  return r;
}

// ---- CViewRatio -----------------------------------------------------------------

CViewRatio::CViewRatio(CViewInst* view) : CViewJson(view) { CBaseObject::SetName("CViewRatio"); }

int32_t CViewRatio::Create(CViewBase* p, CJsonNode* node) {
  int32_t r = CViewJson::Create(p, node);
  if (r != 0) return r;
  POSITION pos = children.GetHeadPosition();
  while (pos) {
    CViewChildBase* item = dynamic_cast<CViewChildBase*>(children.GetNext(pos));
    // Once the children exist, the first item marked active becomes the selection.
    if (item && item->IsActive()) {
      SelectById(item->GetViewID());
      break;
    }
  }
  return 0;
}

int32_t CViewRatio::CreateChild(CJsonNode* node) {
  // A node whose name does not contain viewRatioItem is ignored but still counts as success.
  if (!node || !node->m_pName || !strstr(node->m_pName, "viewRatioItem")) return 0;
  CViewRatioItem* item = new CViewRatioItem(inst);
  item->Create(this, node);
  return 0;
}

int32_t CViewRatio::OnChildEvent(CViewBase* sender, int32_t code) {
  if (code != CViewChildBase::kEventClicked || !sender) return 0;
  SelectById(sender->GetViewID());
  OnChildNotify(this, kNotifyChosen, 0, 0);
  return 0;
}

int32_t CViewRatio::SelectById(int32_t id) {
  if (id == selectedId) return 0;
  POSITION pos = children.GetHeadPosition();
  while (pos) {
    CViewBase* child = children.GetNext(pos);
    const bool match = child->GetViewID() == id;
    CViewRatioItem* item = dynamic_cast<CViewRatioItem*>(child);
    if (match) {
      selectedId = id;
      selectedValue = item ? item->GetValue() : 0;
    }
    if (CViewChildBase* entry = dynamic_cast<CViewChildBase*>(child)) entry->SetActive(match);
  }
  SetDirty(true);
  return 0;
}

int32_t CViewRatio::SelectByValue(int32_t v) {
  if (v == selectedValue) return 0;
  POSITION pos = children.GetHeadPosition();
  while (pos) {
    CViewBase* child = children.GetNext(pos);
    CViewRatioItem* item = dynamic_cast<CViewRatioItem*>(child);
    // Items that share the value all become active, and selectedId ends on the last of them.
    const bool match = item && item->GetValue() == v;
    if (match) {
      selectedId = child->GetViewID();
      selectedValue = v;
    }
    if (CViewChildBase* entry = dynamic_cast<CViewChildBase*>(child)) entry->SetActive(match);
  }
  SetDirty(true);
  return 0;
}
