#include "prop/PropContext.h"

#include <map>
#include <mutex>

#include "core/Result.h"
#include "engine/ViewEngn.h"
#include "view/ViewEngnAdapter.h"
#include "view/ViewEvent.h"
#include "view/ViewInst.h"

using namespace qor;

namespace {

struct PropState {
  CViewEngn* bridge = nullptr;
};

// Interface thread only; the lock keeps two editors of one process (tests)
// from tearing the map.
std::mutex g_lock;
std::map<CViewInst*, PropState>& States() {
  static std::map<CViewInst*, PropState>* states = new std::map<CViewInst*, PropState>();
  return *states;
}

}  // namespace

CViewEngn* PropBridge(CViewInst* inst) {
  if (!inst) return nullptr;
  {
    std::lock_guard<std::mutex> hold(g_lock);
    auto it = States().find(inst);
    if (it != States().end() && it->second.bridge) return it->second.bridge;
  }
  CViewEngnAdapter* adapter = dynamic_cast<CViewEngnAdapter*>(inst->engn);
  return adapter ? adapter->Bridge() : nullptr;
}

void PropSetBridge(CViewInst* inst, CViewEngn* bridge) {
  std::lock_guard<std::mutex> hold(g_lock);
  States()[inst].bridge = bridge;
}

// The canvas edit mode lives in the view state, where the canvas overlays
// and the board read it too.
int32_t PropCanvasEditMode(CViewInst* inst) { return inst ? inst->canvasMode.load() : kPropEditItem; }

void PropSetCanvasEditMode(CViewInst* inst, int32_t mode) {
  if (inst) inst->canvasMode.store(mode);
}

void PropForget(CViewInst* inst) {
  std::lock_guard<std::mutex> hold(g_lock);
  States().erase(inst);
}

int32_t PropWrite(CViewInst* inst, void* item, int32_t id, int32_t value, int64_t time, void* data, bool broadcast,
                  int32_t mouseCode) {
  CViewEngn* bridge = PropBridge(inst);
  if (!bridge || !inst) return kErrState;
  if (mouseCode != 1001 && mouseCode != 1003) return bridge->SetParamSelected(item, id, value, time, data, broadcast);
  // A step inside a gesture: the item changes, the history does not.
  if (item) return bridge->SetParam(item, id, value, time, data, broadcast);
  if (inst->selection.GetCount() > 1 && inst->boardLink) {
    POSITION pos = inst->selection.GetHeadPosition();
    while (pos) {
      void* each = inst->boardLink->EngineItemOf(inst->selection.GetNext(pos));
      if (each) bridge->SetParam(each, id, value, time, data, broadcast);
    }
    return kOk;
  }
  if (!inst->currentItem) return kErrArg;
  return bridge->SetParam(inst->currentItem, id, value, time, data, broadcast);
}

void PropRequestCanvas(CViewInst* inst) {
  CViewEvent* root = inst ? dynamic_cast<CViewEvent*>(inst->rootView) : nullptr;
  if (root) root->RefreshCanvas(3);
}
