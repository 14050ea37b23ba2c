/*
 * Edits a video item's playback speed in a strip drawn under it, in three modes: a fixed speed
 * picked on a preset scale, a curve whose points come from the engine's speed table and are bent
 * by dragging, or a row of draggable segments. DrawInto redoes the layout and drawing on each
 * paint. OnMouseEvent routes presses to the scale marker, the buttons, a segment or a point, and
 * later moves to the one held. Edits stay in this view, setting changed, until a button writes
 * them to the engine, rebuilds the owner through RefreshBoard and saves the project.
 */
#include "board/ViewItemSpeedStrip.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "board/BoardMath.h"
#include "board/ViewBoardMovie.h"
#include "board/ViewBoardTrack.h"
#include "board/ViewItemVideo.h"
#include "core/FrameDraw.h"
#include "core/ItemParam.h"
#include "core/Result.h"
#include "engine/ViewEngn.h"
#include "view/BaseDraw.h"
#include "view/ViewEvent.h"
#include "view/ViewInst.h"
#include "view/ViewMsgBox.h"

extern "C" {
#include <libavutil/frame.h>
}

using namespace qor;

namespace {
constexpr int32_t kNotAvail = (int32_t)0x80100008;
// Answered when a press hits no button, point or segment.
constexpr int32_t kRefused = (int32_t)0x80100001;
constexpr uint32_t kLight = 0xFFDDDDDD;
constexpr uint32_t kGrey = 0xFF888888;
constexpr uint32_t kBlack = 0xFF000000;
// Disc radius of a drawn point, and how far from its centre a press still picks it.
constexpr int32_t kPointRadius = 5;
constexpr int32_t kPointTolerance = 8;
const char* const kLabels[8] = {"0.1x    ", "0.5x    ", "1.0x    ", "5.0x   ", "10x   ", "20x   ", "50x   ", "100x"};
// Each row holds the two arguments passed to inst->GetText for button n.
const char* const kButtonKeys[7][2] = {{"", ""},
                                       {"speedYes", "Yes"},
                                       {"speedReset", "Reset"},
                                       {"speedCurve", "Curve"},
                                       {"speedFixed", "Fixed"},
                                       {"speedUpend", "Upend"},
                                       {"speedLine", "Line"}};
constexpr uint32_t kHighlight = 0xFF9064FF;
// Null when there is no state or its root view is not a CViewEvent.
CViewEvent* RootOf(CViewInst* inst) { return inst ? dynamic_cast<CViewEvent*>(inst->rootView) : nullptr; }
}  // namespace

// The speeds at the scale's marks, left to right; ScaleSpeed and DrawMode interpolate linearly
// between neighbours.
const double CViewItemVideoSpd::kPresets[kPresetCount] = {0.1, 0.5, 1, 5, 10, 20, 50, 100};

CViewItemVideoSpd::CViewItemVideoSpd(CViewItemVideo* video, CViewInst* state)
    : CViewBase(state), owner(video), item(video ? video->GetItem() : nullptr) {
  CBaseObject::SetName("CViewItemVideoSpd");
  // Every column starts on the 1x row; strip is later pointed into the caller's frame by
  // FrameGetSubFrame in DrawInto.
  samples.assign(kSamples, kHalf);
  strip = av_frame_alloc();
}

CViewItemVideoSpd::~CViewItemVideoSpd() {
  // The reverse progress box this strip showed must not answer it once gone.
  if (boxShown)
    if (CViewEvent* root = RootOf(inst))
      if (auto* box = dynamic_cast<CViewMsgBox*>(root->messageBox)) box->ForgetOwner(this);
  ClearPoints();
  av_frame_free(&strip);
}

// Falls back to 2, the curve kind, when the engine can't be asked, so an unreadable item opens in
// curve mode.
int32_t CViewItemVideoSpd::EngineMode() {
  CViewEngn* bridge = owner ? owner->EngineBridge() : nullptr;
  int32_t m = 2;
  if (!bridge || !item || bridge->GetParam(item, QOR_PARAM_SPEED_CURVE, &m, nullptr, nullptr) != kOk) return 2;
  return m;
}

// A non-finite answer from the engine is shown as 1x.
double CViewItemVideoSpd::EngineSpeed() {
  CViewEngn* bridge = owner ? owner->EngineBridge() : nullptr;
  double s = 1.0;
  if (bridge && item) bridge->GetParam(item, QOR_PARAM_SPEED, nullptr, nullptr, &s);
  return std::isfinite(s) ? s : 1.0;
}

// Buttons are right-aligned from the strip's right edge in 76-pixel steps, each 64 wide, on rows
// 132 to 156; with width 800, button 1 spans 724 to 788.
qorRect CViewItemVideoSpd::ButtonRect(int32_t n) const {
  qorRect r = {width - n * 76, 132, width - n * 76 + 64, 156};
  return r;
}

void CViewItemVideoSpd::ClearPoints() {
  points.clear();
  selectedPoint = -1;
  segments.clear();
  selectedSegment = -1;
  heldPart = kHoldNone;
}

void CViewItemVideoSpd::SetSpeedValue(double speed) {
  shownSpeed = speed;
  dirty = true;
}

// Kinds 1 and 2 only switch the shown mode; any other kind writes a constant speed to the engine
// (curve kind 0) and reloads the board, leaving mode as it was.
int32_t CViewItemVideoSpd::SetMode(int32_t kind) {
  if (kind == 1) {
    mode = kModeFixed;
    shownSpeed = EngineSpeed();
  } else if (kind == 2) {
    mode = kModeCurve;
  } else {
    ClearPoints();
    CViewEngn* bridge = owner ? owner->EngineBridge() : nullptr;
    if (bridge && item) bridge->SetParam(item, QOR_PARAM_SPEED_CURVE, 0, 0, nullptr, true);
    shownSpeed = EngineSpeed();
    RefreshBoard();
  }
  dirty = true;
  return 0;
}

// ---- Drawing -----------------------------------------------------------------------

int32_t CViewItemVideoSpd::DrawInto(AVFrame* frame, int32_t top) {
  if (!frame || !inst || top < 0) return kErrArg;
  // The sample array holds one column per pixel: the strip never draws
  // wider than it.
  const int32_t w = StripWidth(frame->width);
  // Points are fractions of the width, but they were derived from samples taken at the old zoom,
  // so a change of width or zoom derives them anew.
  if (w != width || inst->zoom != zoomMemo) {
    zoomMemo = inst->zoom;
    ClearPoints();
  }
  width = w;
  // An unset mode follows the engine: curve when it reports kind 2, fixed otherwise.
  if (mode == kModeUnset) mode = EngineMode() == 2 ? kModeCurve : kModeFixed;
  cell = CellWidth(width);
  // The strip is cut to what remains of the frame below top.
  if (FrameGetSubFrame(frame, 0, top, width, std::min(kHeight, frame->height - top), strip) != kOk) return kErrArg;
  FrameFillRect(strip, kBlack, nullptr);
  // Samples load before the mode drawing because DerivePoints reads them; the grid, the points and
  // the buttons are drawn after, on top.
  LoadSamples();
  DrawMode();
  DrawGrid();
  // The upend state read here decides whether the Upend button is highlighted.
  if (CViewEngn* bridge = owner ? owner->EngineBridge() : nullptr)
    if (item) bridge->GetParam(item, QOR_PARAM_UPEND, &reverse, nullptr, nullptr);
  for (int32_t n = kButtonYes; n <= kButtonLine; ++n) DrawButton(n);
  dirty = false;
  return 0;
}

void CViewItemVideoSpd::LoadSamples() {
  const int32_t m = EngineMode();
  if (mode == kModeFixed) {
    // Fixed mode keeps a speed the user picked but has not yet applied; otherwise it shows the
    // engine's speed.
    if (!picked) shownSpeed = EngineSpeed();
    return;
  }
  // Without an engine curve, the plotted line stays flat on the 1x row.
  std::fill(samples.begin(), samples.end(), kHalf);
  if (m == 2) LoadCurveSamples();
  // Plot the line.
  auto put = [&](int32_t x, int32_t y) {
    if (x < 0 || x >= strip->width || y < 0 || y >= strip->height) return;
    reinterpret_cast<uint32_t*>(strip->data[0] + (size_t)y * strip->linesize[0])[x] = kLight;
    SmoothPixel(x, y, kBlack);
  };
  // Each column is joined to the previous one by a vertical run, so a jump between two columns
  // still draws as an unbroken line.
  for (int32_t k = 0; k < width; ++k) {
    put(k, samples[k]);
    if (k > 0) {
      const int32_t a = std::min(samples[k - 1], samples[k]), b = std::max(samples[k - 1], samples[k]);
      for (int32_t y = a; y < b; ++y) put(k, y);
    }
  }
}

void CViewItemVideoSpd::LoadCurveSamples() {
  CViewEngn* bridge = owner ? owner->EngineBridge() : nullptr;
  if (!bridge || !item || !inst) return;
  // The curved item's speed segments: where each source frame starts on
  // the item's speed-adjusted axis and how long it lasts there (us). They
  // are copied at once: the engine lays them out again on a new curve.
  CSpdTimeTable* table = nullptr;
  if (bridge->GetParam(item, QOR_PARAM_SPEED_CURVE, nullptr, nullptr, &table) != kOk || !table) return;
  std::vector<std::pair<int64_t, int64_t>> segments;
  segments.reserve(table->GetCount());
  for (size_t i = 0; i < table->GetCount(); ++i) segments.emplace_back((*table)[i].movieTime, (*table)[i].duration);
  // With fewer than three segments, the samples stay flat.
  if (segments.size() < 3) return;
  // The frame time defaults to 40000 when the engine gives none or a non-positive one.
  int32_t g = 40000;
  if (bridge->GetParam(item, QOR_PARAM_FRAME_TIME, &g, nullptr, nullptr) != kOk || g <= 0) g = 40000;
  const double T = board::SafeScale(inst->zoom);
  // The first column's time is the clip's media in point, plus the part of the clip left of the
  // visible range.
  int64_t t0 = owner->GetMediaIn();
  if (owner->GetPosition() < inst->viewStart) t0 += inst->viewStart - owner->GetPosition();
  size_t at = 0;
  const int32_t columns = std::min<int32_t>(width, (int32_t)samples.size());
  for (int32_t j = 0; j < columns; ++j) {
    // Column time is scaled by 1000 to the table's unit; at then moves forward to the first
    // segment starting at or after it, or to the last segment.
    const int64_t e = (int64_t)(((double)t0 + (double)j * T) * 1000.0);
    while (at + 1 < segments.size() && segments[at].first < e) ++at;
    const int64_t h = segments[at].second;
    int32_t y = kHalf;
    // A segment lasting one frame time is 1x, on the middle row. For example, with kHalf 64 and g
    // 40000, h 80000 (0.5x) lands at 96 and h 20000 (2x) at 32.
    if (h <= 0 || h == g)
      y = kHalf;
    else if (g < h)  // slower than 1x: below the line, down to the bottom
      y = (int32_t)(kHalf + (1.0 - (double)g / (double)h) * kHalf);
    else  // faster: above it (2x at 32, 4x at 16)
      y = (int32_t)((double)h / (double)g * kHalf);
    samples[j] = std::max(0, std::min(2 * kHalf, y));
  }
}

// Blends the pixel at x into its left and right neighbours where they still hold bg, softening the
// drawn line by one pixel; alpha is forced opaque. With kLight over black, each channel becomes
// 0x6E.
void CViewItemVideoSpd::SmoothPixel(int32_t x, int32_t y, uint32_t bg) {
  uint32_t* rowp = reinterpret_cast<uint32_t*>(strip->data[0] + (size_t)y * strip->linesize[0]);
  const uint32_t p = rowp[x];
  auto mean = [&](uint32_t a, uint32_t b) {
    uint32_t out = 0xFF000000;
    for (int32_t s = 0; s < 24; s += 8) out |= ((((a >> s) & 0xFF) + ((b >> s) & 0xFF)) / 2) << s;
    return out;
  };
  if (x + 1 < strip->width && rowp[x + 1] == bg) rowp[x + 1] = mean(p, bg);
  if (x > 0 && rowp[x - 1] == bg) rowp[x - 1] = mean(p, bg);
}

void CViewItemVideoSpd::DrawMode() {
  CBaseDraw* painter = inst ? inst->painter : nullptr;
  if (mode == kModeFixed) {
    // Ticks and labels stop at the first preset that would not fit the width.
    for (int32_t i = 0; i < kPresetCount; ++i) {
      const int32_t x = kScaleLeft + i * cell;
      if (x + 6 > width) break;
      qorRect tick = {x, 56, x + 6, 72};
      FrameFillRect(strip, kLight, &tick);
      qorRect label = {x, 32, std::min(width, x + 32), 56};
      if (painter && label.right > label.left) painter->DrawAsciiText(strip, kLabels[i], &label, kGrey, 16, 1, nullptr);
    }
    // j ends at the first preset above the shown speed. For example, speed 3 with cell 80 gives j
    // 3 and x = kScaleLeft + 160 + (3 - 1) / (5 - 1) * 80 = kScaleLeft + 200.
    int32_t j = 1;
    while (j < kPresetCount && !(kPresets[j] > shownSpeed)) ++j;
    markerBox = {0, 0, 0, 0};
    // At 100x and above, or for a negative speed, no marker is drawn, and the empty markerBox
    // can't be hit.
    if (j >= kPresetCount || shownSpeed < 0) return;
    const int32_t x = (int32_t)((j - 1) * cell + kScaleLeft +
                                (shownSpeed - kPresets[j - 1]) / (kPresets[j] - kPresets[j - 1]) * cell);
    if (x >= 0 && x + 6 <= width) {
      qorRect tick = {x, 56, x + 6, 72};
      FrameFillRect(strip, 0xFFEEEEEE, &tick);
    }
    // The grab box is set even when the tick itself falls outside the strip.
    markerBox = {x - 2, 54, x + 8, 70};
    char text[32];
    snprintf(text, sizeof(text), "%0.2fx", shownSpeed);
    qorRect at = {std::max(0, x + 8), 76, std::min(width, x + 72), 100};
    if (painter && at.right > at.left) painter->DrawAsciiText(strip, text, &at, 0xFFEEEEEE, 16, 1, nullptr);
    return;
  }
  if (mode == kModeLine) {
    if (segments.empty()) BuildSegments();
    for (size_t i = 0; i < segments.size(); ++i)
      owner->DrawSpeedMark(strip, 2 * kHalf, &segments[i], (int32_t)i == selectedSegment ? kHighlight : kLight);
    return;
  }
  // Only points the user has moved (active) get a drawn curve piece, each joined to its two
  // neighbours; the last point is never a middle one.
  if (points.empty()) DerivePoints();
  for (size_t i = 0; i + 1 < points.size(); ++i) {
    const qorPoint& q = points[i + 1];
    if (!q.active) continue;
    if (i + 2 >= points.size()) break;
    DrawCurvePiece(&points[i], q, &points[i + 2]);
  }
}

// Maps column a to a point: x as a fraction of the width, y from +1 at the top through 0 on the 1x
// row to -1 at the bottom. The point stays inactive until dragged, and a must be below the sample
// count.
void CViewItemVideoSpd::AddPointAt(int32_t a) {
  if (width <= 0) return;
  qorPoint p;
  p.x = (float)a / (float)width;
  p.y = (float)(kHalf - samples[a]) / kHalf;
  p.active = 0;
  points.push_back(p);
}

// Walks the samples in windows of 100 columns, adding a point at each window's start and at turns
// of the plotted line. Where the line stops rising on screen and starts falling (samples growing
// again), it also adds the nearest 1x columns before and after the turn within the window.
void CViewItemVideoSpd::DerivePoints() {
  int32_t a = 0;
  while (a < width) {
    AddPointAt(a);
    const int32_t d = std::min(a + 100, width);
    int32_t trend = 0;
    for (int32_t k = a + 1; k <= d - 2; ++k) {
      const int32_t f = samples[k - 1];
      if (f < samples[k]) {
        if (trend < 0) {
          for (int32_t b = k; b >= a + 1; --b)
            if (samples[b] == kHalf) {
              AddPointAt(b);
              break;
            }
          AddPointAt(k);
          for (int32_t b = k; b <= d - 1; ++b)
            if (samples[b] == kHalf) {
              AddPointAt(b);
              break;
            }
        }
        trend = 1;
      } else if (samples[k] < f) {
        if (trend > 0) AddPointAt(k);
        trend = -1;
      }
    }
    // The last window is cut so that the final point lands on column width - 1; for example, width
    // 250 visits 0, 100, 200 and 249.
    if (a + 100 <= width - 1 || a == width - 1) {
      a += 100;
    } else {
      a = width - 1;
    }
  }
}

// Draws a quadratic Bezier from (x2, y2) at s = 0 to (x0, y0) at s = 1, with (x1, y1) as control,
// in steps of 0.002. Coordinates are width fractions and the +1..-1 speed scale, and drawing stops
// at the first step that lands outside the strip.
void CViewItemVideoSpd::DrawBezier(double x0, double y0, double x1, double y1, double x2, double y2) {
  for (double s = 0; s <= 1.0; s += 0.002) {
    const double x = s * s * x0 + 2 * s * (1 - s) * x1 + (1 - s) * (1 - s) * x2;
    const double y = s * s * y0 + 2 * s * (1 - s) * y1 + (1 - s) * (1 - s) * y2;
    const int32_t px = (int32_t)(x * width), py = (int32_t)((1 - y) * kHalf);
    if (px < 0 || px >= strip->width || py < 0 || py >= strip->height) return;
    reinterpret_cast<uint32_t*>(strip->data[0] + (size_t)py * strip->linesize[0])[px] = kLight;
    SmoothPixel(px, py, kBlack);
  }
}

void CViewItemVideoSpd::DrawCurvePiece(const qorPoint* p, const qorPoint& q, const qorPoint* r) {
  auto clear = [&](float from, float to) {
    qorRect cols = {std::max(0, (int32_t)(from * width)), 0, std::min(width, (int32_t)(to * width)), 2 * kHalf};
    if (cols.right > cols.left) FrameFillRect(strip, kBlack, &cols);
  };
  // Each side clears its columns first, so the curve replaces the plotted samples there. It is
  // drawn as two halves meeting at the midpoint: for example, p (0, 0) and q (0.5, 0.5) give a = b
  // = 0.25 and controls (0.1875, 0.0375) and (0.3125, 0.4625).
  if (p) {
    clear(p->x, q.x);
    const double a = (q.x - p->x) / 2.0, b = (q.y - p->y) / 2.0;
    DrawBezier(p->x, p->y, p->x + 0.75 * a, p->y + 0.15 * b, p->x + a, p->y + b);
    DrawBezier(p->x + a, p->y + b, p->x + 1.25 * a, p->y + 1.85 * b, q.x, q.y);
  }
  if (r) {
    clear(q.x, r->x);
    const double a = (r->x - q.x) / 2.0, b = (q.y - r->y) / 2.0;
    DrawBezier(q.x, q.y, q.x + 0.75 * a, q.y - 0.15 * b, q.x + a, q.y - b);
    DrawBezier(q.x + a, q.y - b, q.x + 1.25 * a, q.y - 1.85 * b, r->x, r->y);
  }
}

void CViewItemVideoSpd::DrawGrid() {
  auto line = [&](int32_t y, int32_t x0, int32_t x1, uint32_t c) {
    qorRect r = {std::max(0, x0), y, std::min(width, x1), y + 1};
    if (r.right > r.left && y >= 0 && y < strip->height) FrameFillRect(strip, c, &r);
  };
  // Fixed mode draws only the scale's axis across its seven cells, plus the top and bottom rules.
  if (mode == kModeFixed) {
    line(64, kScaleLeft, std::min(width, kScaleLeft + 7 * cell), kGrey);
    line(2, 0, width, kLight);
    line(128, 0, width, kGrey);
    return;
  }
  for (int32_t y : {64, 2, 32, 96, 128}) line(y, 0, width, kGrey);
  if (CBaseDraw* painter = inst ? inst->painter : nullptr) {
    const struct {
      const char* t;
      int32_t y;
    } labels[] = {{"10x", 4}, {"1.x", 68}, {"0.1x", 132}};
    for (const auto& l : labels) {
      qorRect r = {4, l.y, std::min(width, 60), l.y + 20};
      if (r.right > r.left && r.bottom <= strip->height) painter->DrawAsciiText(strip, l.t, &r, kGrey, 16, 1, nullptr);
    }
  }
  // Discs are drawn only when they lie wholly inside the strip.
  for (const qorPoint& p : points) {
    const int32_t cx = (int32_t)(p.x * width), cy = (int32_t)(kHalf - p.y * kHalf);
    if (cx - kPointRadius >= 0 && cx + kPointRadius < strip->width && cy - kPointRadius >= 0 &&
        cy + kPointRadius < strip->height) {
      FrameFillDisc(strip, cx, cy, kPointRadius, kLight);
      if (selectedPoint >= 0) FrameFillDisc(strip, cx, cy, kPointRadius - 1, kBlack);
    }
  }
  // Runs of more than two columns on the 1x row are traced in the light colour over the grid line.
  for (int32_t k = 0; k < width;) {
    int32_t e = k;
    while (e < width && samples[e] == kHalf) ++e;
    if (e - k > 2) line(64, k, e, kLight);
    k = e > k ? e : k + 1;
  }
}

void CViewItemVideoSpd::DrawButton(int32_t n) {
  qorRect r = ButtonRect(n);
  // A button that does not fit wholly inside the width is not drawn.
  if (r.left < 0 || r.right >= width) return;
  FrameFillRoundRect(strip, 0xFF2D2929, &r, 8);
  CBaseDraw* painter = inst ? inst->painter : nullptr;
  if (!painter) return;
  // The button of the current mode, and Upend while reverse playback is on, take the highlight
  // colour.
  const bool current = (n == kButtonCurve && mode == kModeCurve) || (n == kButtonFixed && mode == kModeFixed) ||
                       (n == kButtonLine && mode == kModeLine) || (n == kButtonUpend && reverse > 0);
  qorRect t = {r.left, r.top + 4, r.right, std::min(r.bottom + 4, strip->height)};
  painter->DrawTextRaw(strip, inst->GetText(kButtonKeys[n][0], kButtonKeys[n][1]), &t, current ? 0xFF9064FF : kLight,
                       12, (int32_t)0x80000002, nullptr, true);
}

// ---- Input -------------------------------------------------------------------------

double CViewItemVideoSpd::ScaleSpeed(int32_t x, int32_t cellWidth) {
  // Answers -1 left of the scale or for a non-positive cell width.
  if (cellWidth <= 0 || x < kScaleLeft) return -1;
  int32_t i = (x - kScaleLeft) / cellWidth;
  // Right of the last mark the scale holds at its top preset.
  if (i >= kPresetCount - 1) return kPresets[kPresetCount - 1];
  const int32_t mark = kScaleLeft + i * cellWidth;
  double s = kPresets[i] + (double)(x - mark) * (kPresets[i + 1] - kPresets[i]) / cellWidth;
  // Speeds within 5% of any preset but the first snap to it. For example, cell 80 and x 78 pixels
  // past the 1x mark give 1 + 78 * 4 / 80 = 4.9, which snaps to 5.
  for (int32_t k = 1; k < kPresetCount; ++k)
    if (0.95 * kPresets[k] < s && s < 1.05 * kPresets[k]) return kPresets[k];
  return s;
}

int32_t CViewItemVideoSpd::PickPresetSpeed(int32_t x) {
  const double s = ScaleSpeed(x, cell);
  if (s > 0) {
    shownSpeed = s;
    picked = true;
  }
  // A press on the scale marks the strip changed even when it picks no speed.
  changed = true;
  dirty = true;
  return 0;
}

int32_t CViewItemVideoSpd::PickPoint(int32_t x, int32_t y) {
  selectedPoint = -1;
  // The first and last points are never picked; neighbours holds the columns of the points on
  // either side, which bound the drag in OnMouseEvent.
  for (size_t i = 1; i + 1 < points.size(); ++i) {
    const int32_t px = (int32_t)(points[i].x * width), py = (int32_t)(kHalf - points[i].y * kHalf);
    if (px - kPointTolerance <= x && x <= px + kPointTolerance && py - kPointTolerance <= y &&
        y <= py + kPointTolerance) {
      selectedPoint = (int32_t)i;
      neighbours = {(int32_t)(points[i - 1].x * width), 0, (int32_t)(points[i + 1].x * width), 2 * kHalf};
      return 0;
    }
  }
  return kRefused;
}

int32_t CViewItemVideoSpd::OnMouseEvent(int32_t code, int32_t x, int32_t y, int32_t flags, int32_t) {
  if (y > StripHeight()) return kNotAvail;
  // From here on, x is in strip columns.
  x -= CViewItemBase::kEdge;
  if (code == 1001) {
    // In fixed mode, a press on the marker starts its drag and a press in the scale area picks a
    // speed at once; neither reaches the buttons.
    if (mode == kModeFixed) {
      markerDrag = false;
      if (markerBox.left <= x && x < markerBox.right && markerBox.top <= y && y < markerBox.bottom) {
        markerDrag = true;
        return 0;
      }
      if (kScaleLeft <= x && x < kScaleLeft + 7 * cell && 40 <= y && y < 88) return PickPresetSpeed(x);
    }
    lastX = x;
    // Buttons come first; only a press that misses them picks a segment or a point for the current
    // mode.
    if (OnButton(x, y) == kRefused) {
      if (mode == kModeLine)
        PickSegment(x, y);
      else if (mode == kModeCurve)
        PickPoint(x, y);
    }
    dirty = true;
    return 0;
  }
  if (code == 1002) {
    // 1002 drops every hold, so later 1003 events drag nothing until the next pick.
    selectedPoint = -1;
    selectedSegment = -1;
    heldPart = kHoldNone;
    markerDrag = false;
    dirty = true;
    return 0;
  }
  // 1003 drags only while bit 1 of flags is set.
  if (code == 1003 && (flags & 1)) {
    if (mode == kModeFixed && markerDrag) PickPresetSpeed(x);
    // A point moves only strictly between its neighbours' columns and within the strip's height.
    // Its speed value is held to ±0.9, and it becomes active so that DrawMode draws a curve
    // through it.
    if (mode == kModeCurve && selectedPoint >= 0 && neighbours.left < x && x < neighbours.right && y >= 0 &&
        y <= 2 * kHalf && width > 0) {
      changed = true;
      qorPoint& p = points[selectedPoint];
      p.x = (float)x / (float)width;
      p.y = std::min(0.9f, std::max(-0.9f, (float)(kHalf - y) / kHalf));
      p.active = 1;
    }
    if (mode == kModeLine && selectedSegment >= 0) DragSegment(x, y);
    dirty = true;
    return 0;
  }
  return kNotAvail;
}

int32_t CViewItemVideoSpd::OnButton(int32_t x, int32_t y) {
  auto hit = [&](int32_t n) {
    const qorRect r = ButtonRect(n);
    return r.left <= x && x < r.right && r.top <= y && y < r.bottom;
  };
  CViewEngn* bridge = owner ? owner->EngineBridge() : nullptr;
  // Reset writes a constant speed to the engine (curve kind 0), drops any picked speed and saves
  // the project at once; Yes writes only when something changed since the last apply.
  if (hit(kButtonFixed)) {
    mode = kModeFixed;
  } else if (hit(kButtonUpend)) {
    ToggleReverse();
  } else if (hit(kButtonLine)) {
    EnterLine();
  } else if (hit(kButtonCurve)) {
    mode = kModeCurve;
  } else if (hit(kButtonReset)) {
    ClearPoints();
    if (bridge && item) bridge->SetParam(item, QOR_PARAM_SPEED_CURVE, 0, 0, nullptr, true);
    shownSpeed = EngineSpeed();
    picked = false;
    RefreshBoard();
    if (bridge) bridge->SaveProject(nullptr, false);
  } else if (hit(kButtonYes)) {
    if (changed) Apply();
  } else {
    return kRefused;
  }
  dirty = true;
  return 0;
}

int32_t CViewItemVideoSpd::Apply() {
  CViewEngn* bridge = owner ? owner->EngineBridge() : nullptr;
  if (!bridge || !item || !inst) return kErrState;
  changed = false;
  if (mode == kModeFixed) {
    // The fixed speed is clamped to 0.01..100. When the media end point is under 1000, the speed
    // is written again scaled by it over 1000 (using 100 when it is below 1); for example, speed 2
    // with end 500 is written as 1.
    double s = std::min(100.0, std::max(0.01, shownSpeed));
    bridge->SetParam(item, QOR_PARAM_SPEED_CURVE, 1, 0, &s, true);
    int64_t o = 0;
    bridge->GetParam(item, QOR_TIME_MEDIA_END, nullptr, &o, nullptr);
    if (o < 1000) {
      if (o < 1) o = 100;
      s = s * (double)o / 1000.0;
      s = std::max(0.01, s);
      bridge->SetParam(item, QOR_PARAM_SPEED_CURVE, 1, 0, &s, true);
    }
    shownSpeed = s;
  } else {
    const double T = board::SafeScale(inst->zoom);
    // The visible span in time is truncated to 32 bits and packed with the start time as (from <<
    // 32) + span into one value; for example, from 3 and span 5000 give 3 * 2^32 + 5000.
    const int64_t span = (int64_t)(uint32_t)(int64_t)(width * T);
    int64_t from = owner->GetMediaIn();
    if (owner->GetPosition() < inst->viewStart) from += inst->viewStart - owner->GetPosition();
    // Line mode sends its segments converted to points; the points are then dropped, so the next
    // paint derives them from the new engine curve.
    std::vector<qorPoint> copy = mode == kModeLine ? SegmentPoints(segments) : points;
    bridge->SetParam(item, QOR_PARAM_SPEED_CURVE, 2, (int64_t)(((uint64_t)from << 32) + (uint64_t)span), &copy, true);
    ClearPoints();
  }
  inst->UpdateZoom();
  picked = false;
  RefreshBoard();
  bridge->SaveProject(nullptr, false);
  return 0;
}

void CViewItemVideoSpd::RefreshBoard() {
  if (!owner) return;
  // Rebuilds the owner's view from its item and calls InvalidateCache on it; the row and its movie
  // area then get SetDirty(false).
  owner->Reinit(owner->GetItem());
  owner->InvalidateCache();
  if (CViewBoardTrack* row = owner->GetTrack()) {
    row->SetDirty(false);
    if (CViewBoardMovie* area = row->GetOwner()) area->SetDirty(false);
  }
}

// ---- Line mode -----------------------------------------------------------------------

void CViewItemVideoSpd::BuildSegments() {
  segments.clear();
  if (width <= 0) return;
  const float W = (float)width, H = (float)(2 * kHalf);
  // Places segments every kSegmentStep pixels, kSegmentWidth wide and centred on the 1x row, with
  // none starting within 30 pixels of the right end; all are stored as fractions of width and
  // height.
  for (int32_t x = 0; x < width - 30; x += kSegmentStep)
    segments.emplace_back((float)x / W, (float)(kHalf - kSegmentHalf) / H,
                          (float)std::min(width, x + kSegmentWidth) / W, (float)(kHalf + kSegmentHalf) / H);
}

int32_t CViewItemVideoSpd::EnterLine() {
  // Entering line mode discards any curve and starts from evenly spaced flat segments.
  if (mode == kModeLine) return 0;
  shownSpeed = 1;
  ClearPoints();
  CViewEngn* bridge = owner ? owner->EngineBridge() : nullptr;
  // Constant speed without a factor: 1x.
  if (bridge && item) bridge->SetParam(item, QOR_PARAM_SPEED_CURVE, 1, 0, nullptr, true);
  mode = kModeLine;
  BuildSegments();
  RefreshBoard();
  return 0;
}

int32_t CViewItemVideoSpd::PickSegment(int32_t x, int32_t y) {
  selectedSegment = -1;
  heldPart = kHoldNone;
  const float W = (float)width, H = (float)(2 * kHalf);
  for (size_t i = 0; i < segments.size(); ++i) {
    const RECTF& r = segments[i];
    const int32_t l = (int32_t)(r.left * W), rr = (int32_t)(r.right * W);
    const int32_t t = (int32_t)(r.top * H), b = (int32_t)(r.bottom * H);
    // A press within 2 pixels of a segment picks it: its first 6 pixels hold the left edge, its
    // last 12 the right edge, and the rest the whole segment.
    if (x < l - 2 || x > rr + 2 || y < t - 2 || y > b + 2) continue;
    selectedSegment = (int32_t)i;
    heldPart = x < l + 6 ? kHoldLeft : x > rr - 12 ? kHoldRight : kHoldMiddle;
    return 0;
  }
  return kRefused;
}

void CViewItemVideoSpd::DragSegment(int32_t x, int32_t y) {
  if (selectedSegment < 0 || selectedSegment >= (int32_t)segments.size() || width <= 0) return;
  const float W = (float)width, H = (float)(2 * kHalf);
  RECTF& r = segments[selectedSegment];
  // A segment stays between its neighbours, so the list keeps its order.
  const float lo = selectedSegment > 0 ? segments[selectedSegment - 1].right : 0.0f;
  const float hi = selectedSegment + 1 < (int32_t)segments.size() ? segments[selectedSegment + 1].left : 1.0f;
  const float minWidth = 12.0f / W;
  const float fx = (float)x / W;
  // Edges keep at least 12 pixels of width and stay off the neighbours. The middle moves by the
  // pointer's step since lastX and recentres vertically on y, kept kSegmentMargin from the strip's
  // top and bottom.
  if (heldPart == kHoldLeft) {
    r.left = std::max(lo, std::min(fx, r.right - minWidth));
  } else if (heldPart == kHoldRight) {
    r.right = std::min(hi, std::max(fx, r.left + minWidth));
  } else {
    const float span = r.right - r.left;
    float left = r.left + (float)(x - lastX) / W;
    left = std::max(lo, std::min(left, hi - span));
    r.left = left;
    r.right = left + span;
    const int32_t mid = std::max(kSegmentMargin, std::min(2 * kHalf - kSegmentMargin, y));
    r.top = (float)(mid - kSegmentHalf) / H;
    r.bottom = (float)(mid + kSegmentHalf) / H;
  }
  lastX = x;
  changed = true;
}

// Turns segments into the curve's points: (0, 0), then for each kept segment a flat point at its
// left edge, an active one at its middle carrying its speed value, and a flat one at its right
// edge, then (1, 0).
std::vector<qorPoint> CViewItemVideoSpd::SegmentPoints(const std::vector<RECTF>& list) {
  std::vector<qorPoint> out;
  auto add = [&](float x, float y, uint8_t curved) {
    qorPoint p;
    p.x = std::max(0.0f, std::min(1.0f, x));
    p.y = y;
    p.active = curved;
    out.push_back(p);
  };
  add(0, 0, 0);
  float last = 0;
  for (const RECTF& r : list) {
    // The middle row of the segment on the curve area's scale (0 = 1x).
    const float v = std::max(-0.9f, std::min(0.9f, 1.0f - (r.top + r.bottom)));
    // Segments within 0.1 of 1x, overlapping the previous kept one, or empty are skipped. For
    // example, a segment centred at a quarter of the height has top + bottom 0.5 and value 0.5,
    // above the 1x row.
    if (std::fabs(v) <= 0.1f || r.left < last || r.right <= r.left) continue;
    add(r.left, 0, 0);
    add((r.left + r.right) / 2, v, 1);
    add(r.right, 0, 0);
    last = r.right;
  }
  add(1, 0, 0);
  return out;
}

// ---- Reverse playback ----------------------------------------------------------------

int32_t CViewItemVideoSpd::ToggleReverse() {
  CViewEngn* bridge = owner ? owner->EngineBridge() : nullptr;
  if (!bridge || !item) return kErrState;
  int32_t state = 0;
  const char* copy = nullptr;
  bridge->GetParam(item, QOR_PARAM_UPEND, &state, nullptr, &copy);
  // The engine's reversed-copy path comes back with the state; a null or empty one means no copy
  // exists yet.
  const int32_t next = state > 0 ? 0 : 1;
  const bool hasCopy = copy && *copy;
  bridge->SetParam(item, QOR_PARAM_UPEND, next, 0, nullptr, true);
  reverse = next;
  // Without a reversed copy the engine makes one first: its progress shows
  // in the status box, whose close or cancel turns reverse playback off.
  if (next && !hasCopy)
    if (CViewEvent* root = RootOf(inst)) {
      root->ShowMessage("speedConvert", "status", CViewMsgBox::kModeProgress, this);
      // boxShown lets OnChildNotify and the destructor deal with this box.
      boxShown = true;
    }
  RefreshBoard();
  return 0;
}

int32_t CViewItemVideoSpd::OnChildNotify(CViewBase* sender, int32_t kind, int32_t value, int32_t extra) {
  // Only one answer to the progress box this strip opened is handled here; all other notices go to
  // the base.
  if (kind == CViewMsgBox::kNotifyAnswer && boxShown) {
    boxShown = false;
    // Close or No turns reverse playback back off, both in the engine and on the button.
    if (value == CViewMsgBox::kIdClose || value == CViewMsgBox::kIdNo) {
      CViewEngn* bridge = owner ? owner->EngineBridge() : nullptr;
      if (bridge && item) bridge->SetParam(item, QOR_PARAM_UPEND, 0, 0, nullptr, true);
      reverse = 0;
      RefreshBoard();
    }
    dirty = true;
    return 0;
  }
  return CViewBase::OnChildNotify(sender, kind, value, extra);
}
