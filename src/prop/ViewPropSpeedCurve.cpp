/*
 * Draws the current item's speed curve (a list of points) on a black band of the page's bitmap and
 * edits it: dragging points, adding a point at the play head, choosing one of six presets loaded
 * from a JSON resource, and resetting. ReadCurve copies the item's point list into working
 * whenever no point is being dragged. Mouse edits change working, and releasing the button writes
 * it back through WriteCurve and then AfterChange. Presets are written straight to the item, and
 * working is cleared so that the next draw reads the list again. A point's x runs from 0 to 1
 * across curveRect, and its y is drawn at row half minus y times half, so 1 is at the top and 0 is
 * in the middle.
 */
#include "prop/ViewPropSpeedCurve.h"

#include <cmath>
#include <cstdio>
#include <cstring>

extern "C" {
#include <libavutil/frame.h>
}

#include "core/ItemParam.h"
#include "core/RellJson.h"
#include "core/Result.h"
#include "engine/ViewEngn.h"
#include "prop/PropContext.h"
#include "prop/ViewProp.h"
#include "view/BaseRes.h"
#include "view/ViewEvent.h"
#include "view/ViewInst.h"

using namespace qor;

namespace {

// The new-point search finds the curve by comparing pixels with this exact value, and the
// softening step only replaces pixels equal to kBackColor.
const uint32_t kCurveColor = 0xffdddddd;
const uint32_t kBackColor = 0xff000000;

}  // namespace

CViewPropVideoSpeedCurve::CViewPropVideoSpeedCurve(CViewInst* view) : CViewBorderBase(view) {
  CBaseObject::SetName("CViewPropVideoSpeedCurve");
}

int32_t CViewPropVideoSpeedCurve::Create(CViewBase* p, CJsonNode* node) {
  int32_t r = CViewBorderBase::Create(p, node);
  if (r != 0) return r;
  Layout();
  LoadPresets();
  for (CViewBase* v = p; v; v = v->GetParent())
    if (CViewProp* host = dynamic_cast<CViewProp*>(v)) {
      host->SetSpeedCurve(this);
      break;
    }
  return 0;
}

void CViewPropVideoSpeedCurve::Layout() {
  const int32_t w = GetWidth(), h = GetHeight();
  // For example, with a height of 232 curveRect spans rows 50 to 198, which is 148 rows, so half
  // is 72.
  backRect = {0, 48, w, h - 32};
  curveRect = {5, 50, w - 33, h - 34};
  half = (curveRect.bottom - curveRect.top) / 2 - 2;
}

int32_t CViewPropVideoSpeedCurve::Relayout() {
  int32_t r = CViewBorderBase::Relayout();
  Layout();
  return r;
}

int32_t CViewPropVideoSpeedCurve::LoadPresets() {
  // Every preset is cleared first, so a failed load leaves all six empty; slot 0 is never filled,
  // which lets a preset number be used as the index.
  for (auto& p : presets) p.clear();
  if (!inst || !inst->resources) return kErrFailed;
  uint8_t* data = nullptr;
  int32_t size = inst->resources->ReadResource("res/json/qorSpeedInfo.json", &data);
  if (size <= 0 || !data) return kErrFailed;
  const char* text = (const char*)data;
  // A UTF-8 byte-order mark is skipped before parsing.
  if (size >= 3 && data[0] == 0xEF && data[1] == 0xBB && data[2] == 0xBF) text += 3, size -= 3;
  CRellJson doc;
  if (doc.Parse(text, size) != 0 || !doc.GetRoot()) return kErrFailed;
  int32_t index = 1;
  POSITION pos = doc.GetRoot()->m_lstNode.GetHeadPosition();
  // Only the first six root children are read; each child's own children are points with x and y.
  while (pos && index <= 6) {
    CJsonNode* preset = doc.GetRoot()->m_lstNode.GetNext(pos);
    POSITION at = preset->m_lstNode.GetHeadPosition();
    while (at) {
      CJsonNode* dot = preset->m_lstNode.GetNext(at);
      qorSpeedPoint p;
      p.x = (float)dot->GetDouble("x", false, 0);
      p.y = (float)dot->GetDouble("y", false, 0);
      p.flag = 1;
      presets[index].push_back(p);
    }
    index++;
  }
  return 0;
}

void CViewPropVideoSpeedCurve::ReadCurve() {
  CViewEngn* bridge = PropBridge(inst);
  if (!bridge || !inst || !inst->currentItem) return;
  int32_t mode = 0;
  // Only mode 2 has a point list; in any other mode working keeps what it held.
  if (bridge->GetParam(inst->currentItem, QOR_PARAM_SPEED_CURVE, &mode, nullptr, nullptr) != kOk || mode != 2) return;
  // The curve's data is the item's point list (only in the curve mode).
  std::vector<qorSpeedPoint>* list = nullptr;
  int64_t t = 1;
  // The second query with t set to 1 returns a pointer to the item's list, and working receives a
  // copy of it.
  if (bridge->GetParam(inst->currentItem, QOR_PARAM_SPEED_CURVE, &mode, &t, &list) == kOk && list) working = *list;
}

int32_t CViewPropVideoSpeedCurve::WriteCurve(const std::vector<qorSpeedPoint>& curve) {
  CViewEngn* bridge = PropBridge(inst);
  if (!bridge || !inst || !inst->currentItem) return kErrState;
  std::vector<qorSpeedPoint> copy = curve;
  return bridge->SetParam(inst->currentItem, QOR_PARAM_SPEED_CURVE, 2, 0, &copy, true);
}

// After a change the board pane is redrawn, the canvas is asked to repaint, and the project is
// saved.
void CViewPropVideoSpeedCurve::AfterChange() {
  SetDirty(true);
  if (!inst) return;
  inst->UpdateZoom();
  CViewEvent* root = dynamic_cast<CViewEvent*>(inst->rootView);
  if (root && root->boardPane) {
    root->boardPane->SetDirty(true);
    root->boardPane->Draw(true);
  }
  PropRequestCanvas(inst);
  if (CViewEngn* bridge = PropBridge(inst)) bridge->SaveProject(nullptr, false);
}

int32_t CViewPropVideoSpeedCurve::OnChildEvent(CViewBase* sender, int32_t code) {
  if (code != kMouseLUp || !sender) return 0;
  const int32_t id = sender->GetViewID();
  // The six preset buttons have consecutive ids, so id kPresetFirstId+2 gives preset 3, and only
  // that button stays selected.
  if (id >= kPresetFirstId && id < kPresetFirstId + 6) {
    const int32_t k = id - kPresetFirstId + 1;
    for (int32_t i = 0; i < 6; ++i)
      if (CViewBaseProp* b = FindById(kPresetFirstId + i)) b->SetSelect(i + 1 == k);
    WriteCurve(presets[k]);
    presetIndex = k;
    if (CViewEngn* bridge = PropBridge(inst))
      if (inst && inst->currentItem) bridge->SetParam(inst->currentItem, QOR_PARAM_CURVE_TYPE, k, 0, nullptr, true);
  } else if (id == kResetId) {
    // Reset rewrites the last chosen preset; with none chosen nothing is written, but working is
    // still cleared and AfterChange still runs.
    if (presetIndex >= 1 && presetIndex <= 6) WriteCurve(presets[presetIndex]);
  } else if (id == kNewPointId) {
    // A point on the drawn curve at the play head, inside the selected item.
    if (!inst || !inst->boardLink || !inst->selection.GetHeadPosition() || working.size() < 2) return 0;
    CViewItemBase* view = inst->selection.GetAt(inst->selection.GetHeadPosition());
    void* item = inst->boardLink->EngineItemOf(view);
    CViewEngn* bridge = PropBridge(inst);
    int64_t start = 0, end = 0, in = 0, out = 0;
    if (!bridge || !item) return 0;
    bridge->GetParam(item, QOR_TIME_MOVIE_POS, nullptr, &start, nullptr);
    bridge->GetParam(item, QOR_TIME_MOVIE_END, nullptr, &end, nullptr);
    bridge->GetParam(item, QOR_TIME_MEDIA_POS, nullptr, &in, nullptr);
    bridge->GetParam(item, QOR_TIME_MEDIA_END, nullptr, &out, nullptr);
    const int64_t head = inst->playPos;
    const int32_t wv = curveRect.right - curveRect.left;
    // The play head must lie strictly inside the item on the timeline, and the media span must be
    // positive.
    if (!(start < head && head < end) || out <= in || wv <= 0) return 0;
    // This is the elapsed time over the media length plus a 5/1.5-pixel offset; with start 0, head
    // 2000, in 0, out 8000 and wv 300, x is 0.25 + 0.0111 = 0.2611.
    const float x = (float)((double)(head - start) / (double)(out - in)) + (5.0f / 1.5f) / wv;
    size_t at = 0;
    while (at < working.size() && !(working[at].x > x)) at++;
    if (at >= working.size()) return 0;
    qorSpeedPoint p;
    p.x = x;
    p.y = working[at].y;
    const int32_t c = (int32_t)(x * wv);
    // The y starts as the next point's y, then the bitmap column is scanned from the top for the
    // first curve-coloured pixel; with half 72, a hit at h 36 gives y 0.5.
    if (bitmap && c >= 0 && c < wv) {
      for (int32_t h = 0; h < curveRect.bottom - curveRect.top; ++h) {
        const uint32_t* row = (const uint32_t*)(bitmap->data[0] + (size_t)(curveRect.top + h) * bitmap->linesize[0]);
        if (row[curveRect.left + c] == kCurveColor) {
          p.y = half > 0 ? (float)(half - h) / half : 0;
          break;
        }
      }
    }
    // This path returns early, so working is kept and AfterChange is not called; only the page is
    // redrawn.
    working.insert(working.begin() + (long)at, p);
    WriteCurve(working);
    SetDirty(true);
    RequestRedraw(this);
    return 0;
  } else {
    return 0;
  }
  working.clear();
  AfterChange();
  return 0;
}

int32_t CViewPropVideoSpeedCurve::SetPlayPos(int64_t, int32_t) {
  if (!viewShow) return kErrArg;
  SetDirty(true);
  // The play position arguments are not used; a shown page just redraws so the curve tracks the
  // item.
  return RequestRedraw(this);
}

int32_t CViewPropVideoSpeedCurve::OnReload() {
  // Reload forgets the chosen preset and the working points, and clears every preset highlight.
  presetIndex = 0;
  working.clear();
  for (int32_t i = 0; i < 6; ++i)
    if (CViewBaseProp* b = FindById(kPresetFirstId + i)) b->SetSelect(false);
  return 0;
}

int32_t CViewPropVideoSpeedCurve::Draw(bool present) {
  if (!viewShow || !bitmap) return kErrState;
  CViewEngn* bridge = PropBridge(inst);
  int32_t k = 0;
  // The preset highlight follows the item's stored curve type on every draw when that type is 1 to
  // 6.
  if (bridge && inst && inst->currentItem &&
      bridge->GetParam(inst->currentItem, QOR_PARAM_CURVE_TYPE, &k, nullptr, nullptr) == kOk && k >= 1 && k <= 6)
    for (int32_t i = 0; i < 6; ++i)
      if (CViewBaseProp* b = FindById(kPresetFirstId + i)) b->SetSelect(i + 1 == k);
  SetDirty(true);
  // The base draws without presenting, the curve is painted over it, and only then is the bitmap
  // presented.
  CViewBorderBase::Draw(false);
  DrawCurve();
  if (present) Present();
  return 0;
}

void CViewPropVideoSpeedCurve::SetPixel(int32_t x, int32_t y, uint32_t color) {
  if (!bitmap || x < 0 || y < 0 || x >= bitmap->width || y >= bitmap->height) return;
  uint32_t* row = (uint32_t*)(bitmap->data[0] + (size_t)y * bitmap->linesize[0]);
  row[x] = color;
}

void CViewPropVideoSpeedCurve::DrawBezier(const float* p0, const float* p1, const float* p2) {
  const int32_t wv = curveRect.right - curveRect.left, hv = curveRect.bottom - curveRect.top;
  // At t = 0 the point is p2 and at t = 1 it is p0, so about 500 samples run from p2 back to p0;
  // the first sample outside the area ends the stroke.
  for (float t = 0; t <= 1.0f; t += 0.002f) {
    const float u = 1 - t;
    const float x = (p0[0] * t + p1[0] * u) * t + (p1[0] * t + p2[0] * u) * u;
    const float y = (p0[1] * t + p1[1] * u) * t + (p1[1] * t + p2[1] * u) * u;
    const int32_t col = (int32_t)(x * wv), row = (int32_t)((1 - y) * half);
    if (col < 0 || col > wv || row < 0 || row > hv) return;
    SetPixel(curveRect.left + col, curveRect.top + row, kCurveColor);
    // Soften the neighbours that are still background.
    for (int32_t dx : {-1, 1}) {
      const int32_t nx = curveRect.left + col + dx, ny = curveRect.top + row;
      if (!bitmap || nx < 0 || nx >= bitmap->width || ny < 0 || ny >= bitmap->height) continue;
      uint32_t* px = (uint32_t*)(bitmap->data[0] + (size_t)ny * bitmap->linesize[0]) + nx;
      // Side pixels turn grey only while they still hold the exact background colour, so earlier
      // curve pixels are never dimmed.
      if (*px == kBackColor) *px = 0xff6e6e6e;
    }
  }
}

void CViewPropVideoSpeedCurve::DrawSegment(const qorSpeedPoint* prev, const qorSpeedPoint& p,
                                           const qorSpeedPoint* next) {
  // Each span is drawn as two quadratic halves that meet at its midpoint; the span to next mirrors
  // the sign of b, so it also passes through that midpoint.
  if (prev) {
    const float a = (p.x - prev->x) / 2, b = (p.y - prev->y) / 2;
    const float p0[2] = {prev->x, prev->y}, p1[2] = {prev->x + 0.75f * a, prev->y + 0.15f * b};
    const float m[2] = {prev->x + a, prev->y + b};
    DrawBezier(p0, p1, m);
    const float q1[2] = {m[0] + 0.25f * a, m[1] + 0.85f * b}, q2[2] = {m[0] + a, m[1] + b};
    DrawBezier(m, q1, q2);
  }
  if (next) {
    const float a = (next->x - p.x) / 2, b = (p.y - next->y) / 2;
    const float p0[2] = {p.x, p.y}, p1[2] = {p.x + 0.75f * a, p.y - 0.15f * b};
    const float m[2] = {p.x + a, p.y - b};
    DrawBezier(p0, p1, m);
    const float q1[2] = {m[0] + 0.25f * a, m[1] - 0.85f * b}, q2[2] = {m[0] + a, m[1] - b};
    DrawBezier(m, q1, q2);
  }
}

int32_t CViewPropVideoSpeedCurve::DrawCurve() {
  if (!viewShow || !bitmap) return 0;
  Layout();
  FrameFillRect(bitmap, kBackColor, &backRect);
  const int32_t wv = curveRect.right - curveRect.left;
  // The grid lines sit in the middle and at a quarter and three quarters of the curve height.
  for (int32_t row : {half, half / 2, 3 * half / 2}) {
    qorRect line = {curveRect.left, curveRect.top + row, curveRect.right, curveRect.top + row + 1};
    FrameFillRect(bitmap, ColorSwapRB(0xff888888), &line);
  }
  if (inst && inst->painter) {
    qorTextStyle& style = inst->textStyle;
    style.color = ColorSwapRB(0xff888888);
    style.size = 16;
    style.flags = 0;
    struct {
      const char* text;
      int32_t y;
    } labels[] = {{"10x", 4}, {"1.x", 4 + half}, {"0.1x", 2 * half - 16}};
    for (auto& l : labels) {
      qorRect r = {curveRect.left + 4, curveRect.top + l.y, curveRect.left + 60, curveRect.top + l.y + 18};
      inst->painter->DrawText(bitmap, l.text, &r, &style, true, nullptr);
    }
  }
  // While a point is dragged the item's list is not read back, so the drag stays visible.
  if (dragged < 0) ReadCurve();
  for (size_t i = 0; i + 1 < working.size(); ++i)
    DrawSegment(&working[i], working[i + 1], i + 2 < working.size() ? &working[i + 2] : &working[i + 1]);
  for (const qorSpeedPoint& p : working)
    FrameFillDisc(bitmap, curveRect.left + (int32_t)(p.x * wv), curveRect.top + half - (int32_t)(p.y * half) + 1, 5,
                  kCurveColor);
  // The item's length at its speed.
  CViewEngn* bridge = PropBridge(inst);
  int64_t length = 0;
  if (bridge && inst && inst->currentItem &&
      bridge->GetParam(inst->currentItem, QOR_PARAM_MEDIA_DUR, nullptr, &length, nullptr) == kOk && inst->painter) {
    // The length is split as milliseconds, and 40000 is used when the frame duration is unset;
    // 3723500 with 40000 gives 01:02:03-13.
    const int32_t frame = inst->frameDuration > 0 ? inst->frameDuration : 40000;
    // The table's text is a prefix; one that carries a format of its own
    // (the key serves another view as a time format) is not used.
    const char* prefix = inst->GetText("qorDurFormat", "Dur: ");
    // A table text containing a percent sign is not used as the prefix, so it never reaches
    // snprintf as a format.
    if (!prefix || strchr(prefix, '%')) prefix = "Dur: ";
    char text[96];
    snprintf(text, sizeof(text), "%s%02d:%02d:%02d-%02d", prefix, (int32_t)(length / 3600000),
             (int32_t)(length / 60000 % 60), (int32_t)(length / 1000 % 60),
             (int32_t)((length % 1000) * 1000 / frame + 1));
    qorTextStyle& style = inst->textStyle;
    style.color = kCurveColor;
    style.size = 14;
    style.flags = 0;
    qorRect r = {8, GetHeight() - 24, GetWidth() - 120, GetHeight() - 6};
    inst->painter->DrawText(bitmap, text, &r, &style, true, nullptr);
  }
  FrameDrawRect(bitmap, &curveRect, ColorSwapRB(0xff888888), 1);
  return 0;
}

int32_t CViewPropVideoSpeedCurve::HitPoint(int32_t x, int32_t y) {
  const int32_t wv = curveRect.right - curveRect.left;
  leftLimit = -1;
  rightLimit = wv;
  dragged = -1;
  for (size_t i = 0; i < working.size(); ++i) {
    const qorSpeedPoint& p = working[i];
    // Each point has a 16-pixel hit box centred on it, in curve-area coordinates.
    const int32_t bx = (int32_t)(p.x * wv - 8), by = (int32_t)(half - p.y * half - 8);
    if (x >= bx && x < bx + 16 && y >= by && y < by + 16) {
      dragged = (int32_t)i;
      // A hit on an inner point limits the drag on the right to the next point's column; leftLimit
      // keeps the previous point's column, and stays -1 for the first point.
      if (i + 1 < working.size())
        rightLimit = (int32_t)(working[i + 1].x * wv);
      else
        leftLimit = bx + 8;
      return 0;
    }
    // On a miss dragged stays -1 and leftLimit ends at the last point's column.
    leftLimit = bx + 8;
  }
  return 0;
}

int32_t CViewPropVideoSpeedCurve::OnLButtonDown(int32_t x, int32_t y, int32_t flags, int32_t extra) {
  if (!viewShow || !viewEnable) return kErrArg;
  if (!HitTest(x, y)) return kErrFailed;
  const int32_t rx = x - GetScreenLeft(), ry = y - GetScreenTop();
  // Presses inside the curve area are used for picking points and never reach the base view.
  if (rx >= curveRect.left && rx < curveRect.right && ry >= curveRect.top && ry < curveRect.bottom) {
    pressed = true;
    return HitPoint(rx - curveRect.left, ry - curveRect.top);
  }
  return CViewBorderBase::OnLButtonDown(x, y, flags, extra);
}

int32_t CViewPropVideoSpeedCurve::OnMouseMove(int32_t x, int32_t y, int32_t flags, int32_t extra) {
  if (!viewShow || !viewEnable) return kErrArg;
  if (!HitTest(x, y)) return kErrFailed;
  const int32_t rx = x - GetScreenLeft(), ry = y - GetScreenTop();
  const bool inside = rx >= curveRect.left && rx < curveRect.right && ry >= curveRect.top && ry < curveRect.bottom;
  if (dragged < 0 || !inside) return CViewBorderBase::OnMouseMove(x, y, flags, extra);
  // Movement changes the point only while flag bit 1 is set; nothing is written until the button
  // is released.
  if (!(flags & 1) || dragged >= (int32_t)working.size()) return 0;
  const int32_t wv = curveRect.right - curveRect.left;
  int32_t col = rx - curveRect.left, row = ry - curveRect.top;
  // With leftLimit at -1 the column is forced to 0, so the first point always stays at the left
  // edge.
  col = leftLimit < 0 ? 0 : (col < leftLimit ? leftLimit : col);
  if (col > rightLimit) col = rightLimit;
  float yv = half > 0 ? (float)(half - row) / half : 0;
  // y is held within ±0.9, so a point never reaches the top or bottom row.
  yv = yv < -0.9f ? -0.9f : yv > 0.9f ? 0.9f : yv;
  working[dragged].x = wv > 0 ? (float)col / wv : 0;
  working[dragged].y = yv;
  working[dragged].flag = 1;
  SetDirty(true);
  return 0;
}

int32_t CViewPropVideoSpeedCurve::OnLButtonUp(int32_t x, int32_t y, int32_t flags, int32_t extra) {
  if (!viewShow || !viewEnable) return kErrArg;
  // A release outside the view cancels the drag without writing.
  if (!HitTest(x, y)) {
    dragged = -1;
    return kErrFailed;
  }
  const int32_t rx = x - GetScreenLeft(), ry = y - GetScreenTop();
  const bool inside = rx >= curveRect.left && rx < curveRect.right && ry >= curveRect.top && ry < curveRect.bottom;
  if (!inside) {
    dragged = -1;
    return CViewBorderBase::OnLButtonUp(x, y, flags, extra);
  }
  if (dragged >= 0) {
    WriteCurve(working);
    AfterChange();
  } else if (inst && inst->boardLink && inst->selection.GetHeadPosition()) {
    // A click on the curve area moves the play head to the matching time.
    void* item = inst->boardLink->EngineItemOf(inst->selection.GetAt(inst->selection.GetHeadPosition()));
    CViewEngn* bridge = PropBridge(inst);
    int64_t start = 0, in = 0, out = 0;
    const int32_t wr = curveRect.right - curveRect.left;
    if (bridge && item && wr > 0) {
      bridge->GetParam(item, QOR_TIME_MOVIE_POS, nullptr, &start, nullptr);
      bridge->GetParam(item, QOR_TIME_MEDIA_POS, nullptr, &in, nullptr);
      bridge->GetParam(item, QOR_TIME_MEDIA_END, nullptr, &out, nullptr);
      // The click column is mapped onto the media span from the item's start; column 150 of 300
      // with in 0, out 8000 and start 1000 gives 5000 before snapping.
      const double fraction = (double)(rx - curveRect.left) / wr;
      inst->SetPlayPos(inst->SnapTime((int64_t)(fraction * (double)(out - in)) + start), 0, 0);
      CViewEvent* root = dynamic_cast<CViewEvent*>(inst->rootView);
      if (root && root->boardPane) {
        root->boardPane->SetDirty(true);
        root->boardPane->Draw(true);
      }
    }
  }
  dragged = -1;
  pressed = false;
  return 0;
}
