// What every property panel, page and row shares for one view state: the
// engine bridge they read and write through (the registered adapter's, or
// one a test registers), the canvas edit mode the position panel sets, and
// the write that turns a control's mouse phase into the right bridge call.
#pragma once
#include <cstdint>

class CViewInst;
class CViewEngn;

// Canvas edit modes: the picture itself, its mask, its marks.
enum : int32_t {
  kPropEditItem = 1,
  kPropEditMask = 2,
  kPropEditMarks = 3,
};

// The bridge of the view state: a registered one first, else the engine
// adapter's. Null without either.
CViewEngn* PropBridge(CViewInst* inst);
// Registers a bridge for the view state (null removes it).
void PropSetBridge(CViewInst* inst, CViewEngn* bridge);
int32_t PropCanvasEditMode(CViewInst* inst);
void PropSetCanvasEditMode(CViewInst* inst, int32_t mode);
// Forgets everything kept for the view state.
void PropForget(CViewInst* inst);

// Writes an item property. A write made while the mouse is pressed or moving
// (codes 1001 and 1003) goes to the item (or to every selected item when
// none is given) without an undo snapshot; any other code is a finished
// change and goes through SetParamSelected, which records one snapshot.
int32_t PropWrite(CViewInst* inst, void* item, int32_t id, int32_t value, int64_t time, void* data, bool broadcast,
                  int32_t mouseCode);
// Asks the preview canvas for a new frame.
void PropRequestCanvas(CViewInst* inst);
