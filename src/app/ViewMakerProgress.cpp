// The export dialog's lower part, drawn straight into its picture: the range
// bar with its two handles, the time labels above it, the progress fill,
// the output path in the title bar, the length and size line and the
// status line with the percentage and the elapsed time.
#include <algorithm>
#include <cstdio>

#include "app/ViewMaker.h"
#include "core/FrameDraw.h"
#include "core/OsLayer.h"
#include "core/Result.h"
#include "view/BaseDraw.h"
#include "view/ViewInst.h"

using namespace qor;

namespace {

constexpr uint32_t kLabelColor = 0xffaaaaaa;
constexpr uint32_t kBarColor = 0xff343337;
constexpr uint32_t kFrameColor = 0xffdddddd;
constexpr uint32_t kPathColor = 0xff888888;
constexpr uint32_t kFillColor = 0xFFFF6490;

}  // namespace

// Counts the conversions in `fmt`, skipping "%%" and any flag or width characters. A precision, a
// length modifier or any letter other than 'd' rejects the text at once. For example, "%d s  %dM"
// gives n = 2 and passes for count 2, while "%ld" or "%.2d" returns false.
bool CViewMaker::FormatTakesInts(const char* fmt, int32_t count) {
  if (!fmt) return false;
  int32_t n = 0;
  for (const char* c = fmt; *c; ++c) {
    if (*c != '%') continue;
    ++c;
    if (*c == '%') continue;
    // Flags and width only; every conversion must be a plain int.
    while (*c == ' ' || *c == '-' || *c == '0' || *c == '+' || (*c >= '1' && *c <= '9')) ++c;
    if (*c != 'd') return false;
    ++n;
  }
  return n <= count;
}

// Negative times are shown as 0. A frame duration under 1000 µs falls back to 40 ms, so the
// division below never divides by zero. The last field is the frame within the second: t = 3723500
// with 40000 µs gives s = 3723 and 500 / 40 = 12, so the label is "01:02:03-12".
std::string CViewMaker::TimeLabel(int64_t t, int32_t frameUs) {
  if (t < 0) t = 0;
  const int64_t frameMs = (frameUs < 1000 ? 40000 : frameUs) / 1000;
  const int64_t s = t / 1000;
  char text[48];
  snprintf(text, sizeof(text), "%02d:%02d:%02d-%02d", (int)(s / 3600), (int)(s / 60 % 60), (int)(s % 60),
           (int)((t % 1000) / frameMs));
  return text;
}

int32_t CViewMaker::Draw(bool present) {
  // Without a shown view and a picture with pixels there is nothing to draw into.
  if (!viewShow || !bitmap || !bitmap->data[0]) return kErrState;
  const qorRect screen = {GetScreenLeft(), GetScreenTop(), GetScreenLeft() + GetWidth(), GetScreenTop() + GetHeight()};
  if (inst && inst->painter) inst->painter->PresentOverlay(&screen, nullptr);
  SetDirty(true);
  // When the dialog is not opaque, the parent's pixels under it are copied in first, so the border
  // base draws over the real background.
  if (!opaque && parent && parent->GetBitmap()) {
    qorRect at = {rect.left, rect.top, 0, 0};
    FrameCopyOut(parent->GetBitmap(), bitmap, &at);
  }
  const int32_t r = CViewBorderBase::Draw(false);
  if (r != 0) return r;
  // The progress part is drawn only when presenting.
  if (present) {
    UpdateProgress();
    Present();
  }
  return 0;
}

int32_t CViewMaker::UpdateProgress() {
  if (!bitmap || !inst) return 0;
  const int32_t W = GetWidth(), H = GetHeight();
  // Once the export has finished, percent is forced to 100, so the fill covers the whole range and
  // the size line switches to the real file size.
  if (finished && percent != 100) percent = 100;
  // A duration below 1 ms is taken as 10000 so that xOf never divides by zero. xOf maps a time
  // onto the bar: with a 400 px bar and dur 10000, t = 2500 lands 100 px right of its left edge.
  const int64_t dur = Duration() < 1 ? 10000 : Duration();
  const int64_t barW = barRect.right - barRect.left;
  auto xOf = [&](int64_t t) { return (int32_t)(barRect.left + barW * t / dur); };
  const uint32_t fill = colorFill == kColorUnset ? 0xFF1C1B1B : colorFill;
  CBaseDraw* painter = inst->painter;

  // Time labels over the bar.
  int32_t x1 = std::min(xOf(rangeStart), barRect.right - 180);
  // The start label moves 42 px left unless it is near the bar's left end, and the end label moves
  // right in the same way. Labels closer than 180 px are widened by 40 px on each side, then
  // clamped to the bar's left edge and kept at least 180 px wide.
  if (x1 > barRect.left + 80) x1 -= 42;
  int32_t x2 = xOf(rangeEnd);
  if (x2 < barRect.right - 80) x2 += 42;
  if (x2 - x1 < 180) {
    x1 -= 40;
    x2 += 40;
  }
  x1 = std::max(x1, barRect.left);
  if (x2 - x1 < 180) x2 = x1 + 180;
  const qorRect labels = {x1, H - 78, x2, barRect.top};
  FrameFillRect(bitmap, fill, &labels);
  const int64_t pos = position;
  // Before any progress the labels show the range's start and end. During the export they show the
  // position within the range and the range's length.
  const std::string left = TimeLabel(percent > 0 ? pos - rangeStart : rangeStart, inst->frameDuration);
  const std::string right = TimeLabel(percent > 0 ? rangeEnd - rangeStart : rangeEnd, inst->frameDuration);
  if (painter) {
    painter->DrawAsciiText(bitmap, left.c_str(), &labels, kLabelColor, 16, kAlignLeft, nullptr);
    painter->DrawAsciiText(bitmap, right.c_str(), &labels, kLabelColor, 16, kAlignRight, nullptr);
  }

  // Bar, range frame and progress fill.
  FrameFillRect(bitmap, kBarColor, &barRect);
  const int32_t xs = xOf(rangeStart), xe = xOf(rangeEnd);
  const qorRect range = {xs - 2, barRect.top - 2, xe + 2, barRect.bottom + 2};
  // Only the horizontal edges of the handles are set here: each handle is 4 px wide, just outside
  // the range's start or end, for the mouse code to hit.
  startHandle.left = xs - 4;
  startHandle.right = xs;
  endHandle.left = xe;
  endHandle.right = xe + 4;
  // A frame 2 px larger on every side is filled and its inside refilled with the bar colour, which
  // leaves a 2 px outline around the range.
  FrameFillRect(bitmap, kFrameColor, &range);
  const qorRect inner = {range.left + 2, range.top + 2, range.right - 2, range.bottom - 2};
  FrameFillRect(bitmap, kBarColor, &inner);
  if (percent > 0) {
    // The fill is the done share of the range in bar pixels. For example, a 400 px bar with dur
    // 10000, a 5000 ms range and 50 % gives 400 * 5000 * 50 / 100 / 10000 = 100 px.
    const int64_t span = barW * (rangeEnd - rangeStart) * percent / 100 / dur;
    const qorRect done = {xs, barRect.top, (int32_t)(xs + span), barRect.bottom};
    FrameFillRect(bitmap, kFillColor, &done);
  }

  qorTextStyle style;
  // The output path in the title bar.
  if (percent > 0 && painter && outputPath[0]) {
    const qorRect title = {64, 8, W - 64, 32};
    style.color = kPathColor;
    style.size = 12;
    style.flags = kAlignCenter;
    painter->DrawTextRaw(bitmap, outputPath, &title, style.color, style.size, style.flags, nullptr, true);
  }

  // Length and size line.
  sizeLine.clear();
  if (fmtExport1) {
    const qorRect line = {16, H - 16, W - 300, H};
    const int32_t seconds = (int32_t)((rangeEnd - rangeStart) / 1000);
    // The engine value is divided into units of 0x100000 and is never shown as less than 1. Above
    // 9999 with the second format, 12345 is passed as 12 and 345.
    int64_t mb = EngineInt64(24, 0) / 0x100000;
    if (mb < 1) mb = 1;
    char text[512];
    if (mb > 9999 && fmtExport2)
      snprintf(text, sizeof(text), fmtExport2, seconds, (int)(mb / 1000), (int)(mb % 1000));
    else
      snprintf(text, sizeof(text), fmtExport1, seconds, (int)mb);
    sizeLine = text;
    // While running, the software-encoder note is appended when encoder 0 is chosen or no hardware
    // video encoder exists. At 100 the real size of the output file is appended instead.
    if (percent < 100) {
      if (fmtSoftEnc && (encoderIndex == 0 || !inst->hwVideoEnc)) sizeLine += fmtSoftEnc;
    } else {
      int64_t real = FileGetSizeAppRel(outputPath) / 0x100000;
      if (real < 1) real = 1;
      char tail[64];
      if (real > 9999)
        snprintf(tail, sizeof(tail), "  -  %d,%dM", (int)(real / 1000), (int)(real % 1000));
      else
        snprintf(tail, sizeof(tail), "  -  %dM", (int)real);
      sizeLine += tail;
    }
    FrameFillRect(bitmap, fill, &line);
    if (painter) painter->DrawTextRaw(bitmap, sizeLine.c_str(), &line, kFrameColor, 12, kAlignLeft, nullptr, true);
  }

  // Status line.
  statusLine.clear();
  // The status line appears only after a start has set the start tick.
  if (startTick > 0 && fmtStatus) {
    const qorRect line = {16, H - 38, W / 2, H - 22};
    // Elapsed time stops at 100 %. The mask keeps the tick difference non-negative across a wrap,
    // and the format gets percent, seconds and milliseconds.
    if (percent < 100) elapsed = (TimeGetTick() - startTick) & 0x7FFFFFFF;
    char text[256];
    snprintf(text, sizeof(text), fmtStatus, percent, elapsed / 1000, elapsed % 1000);
    statusLine = text;
    FrameFillRect(bitmap, fill, &line);
    if (painter) painter->DrawTextRaw(bitmap, statusLine.c_str(), &line, kLabelColor, 12, kAlignLeft, nullptr, true);
  }
  return 0;
}
