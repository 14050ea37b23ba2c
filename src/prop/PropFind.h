// Lookups in the panels' view trees.
#pragma once
#include <cstdint>

#include "prop/ViewPropRow.h"
#include "view/ViewBase.h"

// The first descendant with the view id and type, depth first, the view
// itself first.
template <typename T>
T* FindTyped(CViewBase* view, int32_t id) {
  if (!view) return nullptr;
  if (view->GetViewID() == id)
    if (T* t = dynamic_cast<T*>(view)) return t;
  POSITION pos = view->Children().GetHeadPosition();
  while (pos)
    if (T* t = FindTyped<T>(view->Children().GetNext(pos), id)) return t;
  return nullptr;
}

// The property row that holds a control (the loop row holds a switch and an
// adjuster).
inline CViewBase* RowOf(CViewBase* control) {
  for (CViewBase* v = control ? control->GetParent() : nullptr; v; v = v->GetParent())
    if (dynamic_cast<CViewPropRow*>(v)) return v;
  return nullptr;
}
