/*
 * Builds RGBA mask bitmaps and keys video frames into masks on the GPU. CItemMaskBase owns the
 * bitmap and provides bounds-checked pixel access, inversion and an interior fill that turns a
 * one-pixel outline into a solid shape. CItemMaskImage's Generate picks a generator by kind; each
 * generator allocates through CreateBitmap, then fills or outlines, and inversion is applied last.
 * SetKind stores the kind's data and SetSize the render size, and both then regenerate.
 * CItemMaskVideo keeps no bitmap: DrawFromVideo renders a frame through a colour-key program into
 * a work texture, then into the output, with optional smoothing passes between the two.
 */
#include "item/ItemMaskSource.h"

#include <algorithm>
#include <cmath>
#include <cstring>

extern "C" {
#include <libavcodec/codec_id.h>
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

#include "core/BaseLog.h"
#include "core/FrameDraw.h"
#include "core/ItemParam.h"
#include "core/Result.h"
#include "core/ShaderImp.h"
#include "item/ItemGlUtil.h"
#include "item/ShaderText.h"
#include "media/FFMpegVideoDec.h"

using namespace qor;

namespace {

constexpr uint32_t kHeartOutline = 0xFF000088;
// Cell states used by FillInterior; 0 means a cell not yet reached.
constexpr int32_t kCellOutline = 1;
constexpr int32_t kCellInside = 2;
constexpr int32_t kCellOutside = 3;

// A one-pixel line; every pixel is checked against the bitmap by PutPixel.
void DrawLine(CItemMaskBase* m, int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint32_t color) {
  // Integer line stepping: dy is kept negative so that err = dx + dy balances the two axes, and
  // 64-bit values keep the doubled error within range for far endpoints.
  int64_t dx = std::llabs((int64_t)x1 - x0), dy = -std::llabs((int64_t)y1 - y0);
  const int32_t sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
  int64_t err = dx + dy;
  for (;;) {
    m->PutPixel(x0, y0, color);
    if (x0 == x1 && y0 == y1) break;
    // e2 >= dy steps x and e2 <= dx steps y; both may hold, which gives a diagonal step. E.g.
    // (0,0)-(2,1): dx 2, dy -1, err 1; the first e2 of 2 steps both axes to (1,1), and the next e2
    // of 4 steps only x to (2,1).
    const int64_t e2 = 2 * err;
    if (e2 >= dy) {
      err += dy;
      x0 += sx;
    }
    if (e2 <= dx) {
      err += dx;
      y0 += sy;
    }
  }
}

// Polyline points are fractions of the bitmap (0..1 inside it). Points
// farther out than this are pulled in to it: the part of a line beyond the
// bitmap is clipped anyway, and the bound keeps every product with a
// bitmap size far inside the int range.
constexpr float kPolylineFar = 1000.0f;

// Clips the segment (x0, y0)-(x1, y1) to the rectangle -1..w x -1..h, one
// pixel around the bitmap so that a polygon within the bitmap is never cut
// (Liang-Barsky); false when no part of it lies inside.
bool ClipSegment(double& x0, double& y0, double& x1, double& y1, double w, double h) {
  // t0 and t1 bound the visible part of the segment's parameter. Each edge gives p, the direction
  // toward the outside, and q, the distance inside, and r = q / p is where the line crosses that
  // edge.
  double t0 = 0, t1 = 1;
  const double dx = x1 - x0, dy = y1 - y0;
  const double p[4] = {-dx, dx, -dy, dy};
  const double q[4] = {x0 + 1, w - x0, y0 + 1, h - y0};
  for (int i = 0; i < 4; i++) {
    // A segment parallel to an edge is kept only when it lies on the inner side; q < 0 puts it
    // wholly outside.
    if (p[i] == 0) {
      if (q[i] < 0) return false;
      continue;
    }
    const double r = q[i] / p[i];
    // p < 0 means the line enters across this edge, which raises t0; p > 0 means it leaves, which
    // lowers t1. A range that empties rejects the segment.
    if (p[i] < 0) {
      if (r > t1) return false;
      if (r > t0) t0 = r;
    } else {
      if (r < t0) return false;
      if (r < t1) t1 = r;
    }
  }
  // The new start goes into temporaries because the end is computed from the original x0, y0. E.g.
  // w 10 and x from -5 to 5: p -10, q -4, r 0.4, so x0 becomes -1.
  const double ax = x0 + t0 * dx, ay = y0 + t0 * dy;
  x1 = x0 + t1 * dx;
  y1 = y0 + t1 * dy;
  x0 = ax;
  y0 = ay;
  return true;
}

}  // namespace

// ---- CItemMaskBase --------------------------------------------------------------------------------

CItemMaskBase::CItemMaskBase(CBaseInst* inst) : CBaseObject(inst) { SetName("CItemMaskBase"); }

CItemMaskBase::~CItemMaskBase() { av_frame_free(&bitmap); }

// Stores the new render size and rebuilds the bitmap for it through the virtual Generate.
int32_t CItemMaskBase::SetSize(int32_t width, int32_t height) {
  renderWidth = width;
  renderHeight = height;
  return Generate(true);
}

// The base keeps only the kind; subclasses store the kind's data and regenerate.
int32_t CItemMaskBase::SetKind(int32_t k, bool reset, const void* data, int32_t size) {
  (void)reset;
  (void)data;
  (void)size;
  kind = k;
  return kOk;
}

int32_t CItemMaskBase::Generate(bool reset) {
  (void)reset;
  return kOk;
}

// The base has no video or picture bytes, so these two report failure.
int32_t CItemMaskBase::DrawFromVideo(qorRenderFrame* frame, GLuint output) {
  (void)frame;
  (void)output;
  return kErrFailed;
}

int32_t CItemMaskBase::GetData(const uint8_t** out) {
  (void)out;
  return kErrFailed;
}

int32_t CItemMaskBase::SetParam(int32_t id, int32_t value) {
  (void)id;
  (void)value;
  return kOk;
}

int32_t CItemMaskBase::GetParam(int32_t id, void* result) {
  (void)id;
  (void)result;
  return kOk;
}

// The four RGBA bytes are copied in memory order; rows are linesize bytes apart, which may exceed
// width times 4.
uint32_t CItemMaskBase::PixelAt(int32_t x, int32_t y) const {
  if (!bitmap || x < 0 || y < 0 || x >= bitmapWidth || y >= bitmapHeight) return 0;
  uint32_t v;
  std::memcpy(&v, bitmap->data[0] + (size_t)y * bitmap->linesize[0] + (size_t)x * 4, 4);
  return v;
}

void CItemMaskBase::PutPixel(int32_t x, int32_t y, uint32_t value) {
  if (!bitmap || x < 0 || y < 0 || x >= bitmapWidth || y >= bitmapHeight) return;
  std::memcpy(bitmap->data[0] + (size_t)y * bitmap->linesize[0] + (size_t)x * 4, &value, 4);
}

// Each nonzero pixel becomes 0 and each zero pixel becomes fillColor, so outline and fill colours
// both count as set.
int32_t CItemMaskBase::Invert() {
  if (!bitmap) return kErrState;
  for (int32_t y = 0; y < bitmapHeight; y++)
    for (int32_t x = 0; x < bitmapWidth; x++) PutPixel(x, y, PixelAt(x, y) ? 0u : fillColor);
  return kOk;
}

// The old bitmap is freed and the size zeroed first, so a failure leaves no bitmap rather than a
// stale one.
int32_t CItemMaskBase::CreateBitmap(int32_t width, int32_t height) {
  av_frame_free(&bitmap);
  bitmapWidth = bitmapHeight = 0;
  if (width <= 0 || height <= 0) return kErrArg;
  bitmap = FrameCreate(width, height, AV_PIX_FMT_RGBA, 32);
  if (!bitmap) return kErrBuffer;
  // Only width times 4 bytes of each row are cleared; any padding up to linesize is not written.
  for (int32_t y = 0; y < height; y++)
    std::memset(bitmap->data[0] + (size_t)y * bitmap->linesize[0], 0, (size_t)width * 4);
  bitmapWidth = width;
  bitmapHeight = height;
  return kOk;
}

// Bounds are checked here because the interior pass calls this for every labelled cell.
void CItemMaskBase::MarkInside(int32_t column, int32_t row) {
  if (column < 0 || row < 0 || column >= bitmapWidth || row >= bitmapHeight) return;
  PutPixel(column, row, fillColor);
  cells[(size_t)row * bitmapWidth + column] = kCellInside;
}

// Set pixels become outline cells. Each unlabelled region is then flood-filled from its first cell
// in row order, and the whole region is labelled inside or outside by a parity test at that seed.
int32_t CItemMaskBase::FillInterior() {
  if (!bitmap) return kErrState;
  const int32_t w = bitmapWidth, h = bitmapHeight;
  cells.assign((size_t)w * h, 0);
  for (int32_t y = 0; y < h; y++)
    for (int32_t x = 0; x < w; x++)
      if (PixelAt(x, y) != 0) cells[(size_t)y * w + x] = kCellOutline;
  std::vector<int32_t> queue;
  for (int32_t y = 0; y < h; y++) {
    int32_t* row = &cells[(size_t)y * w];
    for (int32_t x = 0; x < w; x++) {
      if (row[x] != 0) continue;
      int32_t ends = 0;
      // Counts outline runs that end left of x in this row: an outline cell followed by a
      // non-outline cell ends one run, and an odd count means inside. E.g. row 0 0 1 1 0 with the
      // seed at x 4: one run ends at 3, so the seed is inside.
      for (int32_t i = 0; i < x; i++)
        if (row[i] == kCellOutline && row[i + 1] != kCellOutline) ends++;
      const int32_t v = (ends & 1) ? kCellInside : kCellOutside;
      row[x] = v;
      // Breadth-first walk over 4-connected neighbours. The queue holds flat indices y*w+x and is
      // reused per region; a cell is labelled before it is pushed, so each one is queued once.
      queue.clear();
      queue.push_back(y * w + x);
      for (size_t head = 0; head < queue.size(); head++) {
        const int32_t cx = queue[head] % w, cy = queue[head] / w;
        const int32_t nx[4] = {cx - 1, cx + 1, cx, cx};
        const int32_t ny[4] = {cy, cy, cy - 1, cy + 1};
        for (int k = 0; k < 4; k++) {
          if (nx[k] < 0 || ny[k] < 0 || nx[k] >= w || ny[k] >= h) continue;
          int32_t& c = cells[(size_t)ny[k] * w + nx[k]];
          if (c != 0) continue;
          c = v;
          queue.push_back(ny[k] * w + nx[k]);
        }
      }
    }
  }
  // Inside cells are painted fillColor while outline pixels keep their colour and outside cells
  // stay 0.
  for (int32_t y = 0; y < h; y++)
    for (int32_t x = 0; x < w; x++)
      if (cells[(size_t)y * w + x] == kCellInside) MarkInside(x, y);
  // The scratch grid is released after each fill.
  cells.clear();
  cells.shrink_to_fit();
  return kOk;
}

// ---- CItemMaskImage -------------------------------------------------------------------------------

CItemMaskImage::CItemMaskImage(CBaseInst* inst) : CItemMaskBase(inst) { SetName("CItemMaskImage"); }

CItemMaskImage::~CItemMaskImage() = default;

int32_t CItemMaskImage::SetKind(int32_t k, bool reset, const void* data, int32_t size) {
  // Kind 102 rejects a pointer and size that disagree before anything is stored. A null pointer
  // with size 0 passes and keeps the earlier bytes.
  if (k == 102 && ((data == nullptr && size > 0) || (data != nullptr && size <= 0))) return kErrArg;
  kind = k;
  // Kind 100 reads data as a NUL-terminated path; kind 110 reads it as a vector of qorPoint and
  // clears the points even when data is null.
  if (k == 100 && data) picturePath = static_cast<const char*>(data);
  if (k == 102 && data) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    pictureData.assign(p, p + size);
  }
  if (k == 110) {
    points.clear();
    if (data) {
      // A point that is not a finite number is refused (left out); far
      // points are pulled in to the bound.
      for (qorPoint p : *static_cast<const std::vector<qorPoint>*>(data)) {
        if (!std::isfinite(p.x) || !std::isfinite(p.y)) {
          QLOG_WARN("A mask point that is not a number is left out");
          continue;
        }
        // E.g. x 5000 becomes 1000, which times a 1920-wide bitmap is 1920000.
        p.x = std::min(std::max(p.x, -kPolylineFar), kPolylineFar);
        p.y = std::min(std::max(p.y, -kPolylineFar), kPolylineFar);
        points.push_back(p);
      }
    }
  }
  // Every kind regenerates at once, so a change shows as soon as a render size is known.
  return Generate(reset);
}

int32_t CItemMaskImage::Generate(bool reset) {
  (void)reset;
  // Before a size is set nothing is built and success is returned. Otherwise the old bitmap is
  // dropped so each generator starts from nothing.
  if (renderWidth <= 0 || renderHeight <= 0) return kOk;
  av_frame_free(&bitmap);
  bitmapWidth = bitmapHeight = 0;
  switch (kind) {
    case 1:
      MakeLinear();
      break;
    case 2:
      MakeMirror();
      break;
    case 3:
      MakeRect();
      break;
    case 4:
      MakeCircle();
      break;
    case 5:
      MakeHeart();
      break;
    case 6:
      MakeStar();
      break;
    case 100:
      LoadFile();
      break;
    case 102:
      LoadData();
      break;
    case 110:
      MakePolyline();
      break;
    default:
      // Unknown kinds leave no bitmap and report kErrFormat.
      return kErrFormat;
  }
  if (invert) Invert();
  // A generator's own error code is not passed on; only whether a bitmap exists decides the
  // result.
  return bitmap ? kOk : kErrFailed;
}

int32_t CItemMaskImage::GetData(const uint8_t** out) {
  if (!out) return kErrArg;
  *out = pictureData.empty() ? nullptr : pictureData.data();
  return (int32_t)pictureData.size();
}

int32_t CItemMaskImage::SetParam(int32_t id, int32_t value) {
  // Rebuilding with invert cleared gives the plain shape, and inversion is then applied once if
  // the value is positive, so repeated calls never invert twice.
  if (id == QOR_PARAM_MASK_REVERSE) {
    invert = 0;
    Generate(false);
    invert = value > 0 ? 1 : 0;
    if (invert) Invert();
  } else if (id == QOR_PARAM_MASK_CORNER) {
    roundness = value;
    MakeRect();
    if (invert) Invert();
  }
  return kOk;
}

int32_t CItemMaskImage::GetParam(int32_t id, void* result) {
  // Copies the filtered points into the caller's std::vector<qorPoint>; other ids leave result
  // untouched.
  if (id == QOR_PARAM_MASK_POINTS) {
    if (!result) return kErrArg;
    *static_cast<std::vector<qorPoint>*>(result) = points;
  }
  return kOk;
}

int32_t CItemMaskImage::SquareSide() const {
  const int32_t w = renderWidth, h = renderHeight;
  // Portrait sizes scale width by width over height, e.g. 720x1280 gives 720*720/1280 = 405. Other
  // sizes give the shorter side. The 64-bit product keeps large sizes in range.
  if (w < h) return h > 0 ? (int32_t)((int64_t)w * w / h) : 0;
  return std::min(w, h);
}

int32_t CItemMaskImage::MakeLinear() {
  const int32_t w = renderWidth, h = renderHeight;
  if (CreateBitmap(w, h) != kOk) return kErrBuffer;
  // The top h/2 rows are filled; for odd h the middle row stays empty, e.g. h 5 fills rows 0 and
  // 1.
  for (int32_t y = 0; y < h / 2; y++)
    for (int32_t x = 0; x < w; x++) PutPixel(x, y, fillColor);
  return kOk;
}

int32_t CItemMaskImage::MakeMirror() {
  const int32_t w = renderWidth, h = renderHeight;
  if (CreateBitmap(w, h) != kOk) return kErrBuffer;
  // Rows h/4 through 3h/4 inclusive are filled, e.g. h 8 fills rows 2 to 6.
  for (int32_t y = h / 4; y <= 3 * h / 4 && y < h; y++)
    for (int32_t x = 0; x < w; x++) PutPixel(x, y, fillColor);
  return kOk;
}

int32_t CItemMaskImage::MakeRect() {
  const int32_t s = SquareSide();
  if (CreateBitmap(s, s) != kOk) return kErrBuffer;
  // roundness is a percentage of half the side, e.g. side 400 and roundness 50 pass 100.
  if (roundness != 0) return FrameFillRoundRect(bitmap, fillColor, nullptr, (s / 2) * roundness / 100);
  return FrameFillRect(bitmap, fillColor, nullptr);
}

int32_t CItemMaskImage::MakeCircle() {
  const int32_t s = SquareSide();
  if (CreateBitmap(s, s) != kOk) return kErrBuffer;
  // The circle is drawn at offset 4,4 with size s - 8; sides of 8 or less stay empty.
  if (s > 8) FrameFillCircle(bitmap, fillColor, 4, 4, s - 8);
  return kOk;
}

int32_t CItemMaskImage::MakeHeart() {
  // The bitmap is a square of two thirds of the render width, and r leaves a 16-pixel margin. The
  // curve is sampled at 62832 values of t in steps of 0.0001.
  const int32_t b = renderWidth / 3;
  if (CreateBitmap(2 * b, 2 * b) != kOk) return kErrBuffer;
  const int32_t r = b - 16;
  const int32_t c13 = 13 * r / 16, c5 = 5 * r / 16, c2 = 2 * r / 16;
  const int32_t steps = (int32_t)std::ceil(6.2831852 / 0.0001);
  for (int32_t i = 0; i < steps; i++) {
    const double t = i * 0.0001;
    const double st = std::sin(t);
    const int32_t xi = (int32_t)(r * st * st * st);
    const int32_t yi = (int32_t)(c13 * std::cos(t) - c5 * std::cos(2 * t) - c2 * std::cos(3 * t));
    // x is shifted right by r + 16 and y is flipped; samples off the bitmap are dropped by
    // PutPixel.
    PutPixel(xi + r + 16, r - yi, kHeartOutline);
  }
  return FillInterior();
}

int32_t CItemMaskImage::MakeStar() {
  const int32_t s = SquareSide();
  if (CreateBitmap(s, s) != kOk) return kErrBuffer;
  // R is the outer radius inside a 4-pixel margin and Ri the inner one at half of it; the centre
  // sits 8 pixels below the square's middle.
  const int32_t R = (s - 8) / 2, Ri = R / 2;
  const int32_t cx = R + 4, cy = R + 12;
  const double a18 = 0.31415926, a54 = 0.94247778, a27 = 0.47123889;
  struct P {
    int32_t x, y;
  };
  const P top{cx, cy - R};
  const P right{cx + (int32_t)(R * std::cos(a18)), cy - (int32_t)(R * std::sin(a18))};
  const P lowRight{cx + (int32_t)(R * std::cos(a54)), cy + (int32_t)(R * std::sin(a54))};
  const P lowLeft{cx - (int32_t)(R * std::cos(a54)), cy + (int32_t)(R * std::sin(a54))};
  const P left{cx - (int32_t)(R * std::cos(a18)), cy - (int32_t)(R * std::sin(a18))};
  const P inUpRight{cx + (int32_t)(Ri * std::cos(a54)), cy - (int32_t)(Ri * std::sin(a54))};
  const P inLowRight{cx + (int32_t)(Ri * std::cos(a27)), cy + (int32_t)(Ri * std::sin(a27))};
  const P inBottom{cx, cy + Ri};
  const P inLowLeft{cx - (int32_t)(Ri * std::cos(a27)), cy + (int32_t)(Ri * std::sin(a27))};
  const P inUpLeft{cx - (int32_t)(Ri * std::cos(a54)), cy - (int32_t)(Ri * std::sin(a54))};
  // The ten segments join the outer tips and inner corners alternately into one closed outline for
  // FillInterior.
  const P lines[10][2] = {{top, inUpRight},     {inUpRight, right},  {inLowRight, right},  {inLowRight, lowRight},
                          {inBottom, lowRight}, {lowLeft, inBottom}, {lowLeft, inLowLeft}, {left, inLowLeft},
                          {left, inUpLeft},     {inUpLeft, top}};
  for (const auto& l : lines) DrawLine(this, l[0].x, l[0].y, l[1].x, l[1].y, fillColor);
  return FillInterior();
}

int32_t CItemMaskImage::LoadFile() {
  if (picturePath.empty()) return kErrState;
  CFFMpegVideoDec dec(m_pBaseInst);
  // On success the decoded frame replaces and owns the bitmap, and its size becomes the bitmap
  // size, not the render size.
  AVFrame* f = dec.DecodeImageFile(picturePath.c_str(), AV_CODEC_ID_PNG, AV_PIX_FMT_RGBA, 0, 0);
  if (!f) {
    QLOG_WARN("It get thumb from %s failed!", picturePath.c_str());
    return kErrFailed;
  }
  av_frame_free(&bitmap);
  bitmap = f;
  bitmapWidth = f->width;
  bitmapHeight = f->height;
  return kOk;
}

int32_t CItemMaskImage::LoadData() {
  if (pictureData.empty()) {
    // With no bytes stored, the mask is every byte 0xFF at the render size.
    if (CreateBitmap(renderWidth, renderHeight) != kOk) return kErrBuffer;
    for (int32_t y = 0; y < bitmapHeight; y++)
      std::memset(bitmap->data[0] + (size_t)y * bitmap->linesize[0], 0xFF, (size_t)bitmapWidth * 4);
    return kOk;
  }
  CFFMpegVideoDec dec(m_pBaseInst);
  AVFrame* f = dec.DecodeImage(pictureData.data(), (int32_t)pictureData.size(), AV_CODEC_ID_PNG, AV_PIX_FMT_RGBA, 0, 0);
  if (!f) {
    QLOG_WARN("It get thumb from %s failed!", "picture data");
    return kErrFailed;
  }
  av_frame_free(&bitmap);
  bitmap = f;
  bitmapWidth = f->width;
  bitmapHeight = f->height;
  return kOk;
}

int32_t CItemMaskImage::MakePolyline() {
  const int32_t w = renderWidth, h = renderHeight;
  if (CreateBitmap(w, h) != kOk) return kErrBuffer;
  // Two or fewer points make no polygon, so the whole bitmap is set.
  if (points.size() <= 2) {
    for (int32_t y = 0; y < h; y++) std::memset(bitmap->data[0] + (size_t)y * bitmap->linesize[0], 0xFF, (size_t)w * 4);
    return kOk;
  }
  const size_t n = points.size();
  for (size_t i = 0; i < n; i++) {
    const qorPoint& a = points[i];
    // The modulo joins the last point back to the first, closing the outline.
    const qorPoint& b = points[(i + 1) % n];
    // Only the part of the line inside the bitmap is walked.
    double x0 = a.x * w, y0 = a.y * h, x1 = b.x * w, y1 = b.y * h;
    if (!ClipSegment(x0, y0, x1, y1, w, h)) continue;
    // Clipped ends are truncated toward zero; they lie at most one pixel outside the bitmap, where
    // PutPixel drops them.
    DrawLine(this, (int32_t)x0, (int32_t)y0, (int32_t)x1, (int32_t)y1, fillColor);
  }
  return FillInterior();
}

// ---- CItemMaskVideo -------------------------------------------------------------------------------

CItemMaskVideo::CItemMaskVideo(CBaseInst* inst) : CItemMaskBase(inst) { SetName("CItemMaskVideo"); }

// GL names are deleted only when they were created; this needs the owning GL context to be
// current.
CItemMaskVideo::~CItemMaskVideo() {
  delete program;
  itemgl::DeleteTexture(&workTexture);
  if (vertexBuffer) glDeleteBuffers(1, &vertexBuffer);
  if (vertexArray) glDeleteVertexArrays(1, &vertexArray);
}

// Keying takes its size from each frame, so explicit sizes are ignored.
int32_t CItemMaskVideo::SetSize(int32_t width, int32_t height) {
  (void)width;
  (void)height;
  return kOk;
}

// Converts 0..255 channels to hue, saturation and lightness in 0..1. E.g. pure red: mx 1, mn 0, l
// 0.5, s 1, and dB - dG = 0 gives h 0.
void CItemMaskVideo::RgbToHsl(uint8_t red, uint8_t green, uint8_t blue, float* h, float* s, float* l) {
  const float r = red / 255.0f, g = green / 255.0f, b = blue / 255.0f;
  const float mx = std::max(r, std::max(g, b)), mn = std::min(r, std::min(g, b));
  *l = (mx + mn) / 2;
  if (mx == mn) {
    *h = *s = 0;
    return;
  }
  const float d = mx - mn;
  *s = *l < 0.5f ? d / (mx + mn) : d / (2 - mx - mn);
  const float dR = ((mx - r) / 6 + d / 2) / d, dG = ((mx - g) / 6 + d / 2) / d, dB = ((mx - b) / 6 + d / 2) / d;
  float hh;
  if (r == mx)
    hh = dB - dG;
  else if (g == mx)
    hh = 1.0f / 3 + dR - dB;
  else
    hh = 2.0f / 3 + dG - dR;
  // Wraps hue back into 0..1.
  if (hh < 0) hh += 1;
  if (hh > 1) hh -= 1;
  *h = hh;
}

void CItemMaskVideo::UpdateRanges() {
  float h, s, l;
  // The low byte of keyColor is red. Hue spans tolerance/40 either side and saturation and
  // lightness tolerance/100, each clamped to 0..1. E.g. tolerance 10 gives 0.25 and 0.1.
  RgbToHsl(keyColor & 0xFF, (keyColor >> 8) & 0xFF, (keyColor >> 16) & 0xFF, &h, &s, &l);
  hueMin = std::max(0.0f, h - tolerance / 40.0f);
  hueMax = std::min(1.0f, h + tolerance / 40.0f);
  satMin = std::max(0.0f, s - tolerance / 100.0f);
  satMax = std::min(1.0f, s + tolerance / 100.0f);
  lightMin = std::max(0.0f, l - tolerance / 100.0f);
  lightMax = std::min(1.0f, l + tolerance / 100.0f);
}

// Colour and tolerance changes recompute the ranges at once, while smoothing is read at draw time;
// unknown ids are ignored.
int32_t CItemMaskVideo::SetParam(int32_t id, int32_t value) {
  if (id == QOR_PARAM_KEY_COLOR) {
    keyColor = (uint32_t)value;
    UpdateRanges();
  } else if (id == QOR_PARAM_KEY_TOLERANCE) {
    tolerance = value;
    UpdateRanges();
  } else if (id == QOR_PARAM_KEY_STRENGTH) {
    smoothing = value;
  }
  return kOk;
}

int32_t CItemMaskVideo::GetParam(int32_t id, void* result) {
  int32_t* out = static_cast<int32_t*>(result);
  // A null result is answered with success and nothing written.
  if (!out) return kOk;
  if (id == QOR_PARAM_KEY_COLOR) *out = (int32_t)keyColor;
  if (id == QOR_PARAM_KEY_TOLERANCE) *out = tolerance;
  if (id == QOR_PARAM_KEY_STRENGTH) *out = smoothing;
  return kOk;
}

int32_t CItemMaskVideo::CreateProgram() {
  if (itemgl::BuildProgram(kShaderPlainVert, kShaderColorKeyFrag, &program) != kOk) return kErrFailed;
  // The buffer and vertex array are made once and reused by later programs.
  if (!vertexBuffer) glGenBuffers(1, &vertexBuffer);
  if (!vertexArray) glGenVertexArrays(1, &vertexArray);
  return kOk;
}

void CItemMaskVideo::SetupVertices() { itemgl::LoadQuad(program, vertexArray, vertexBuffer, quad); }

int32_t CItemMaskVideo::DrawFromVideo(qorRenderFrame* frame, GLuint output) {
  if (!frame) return kErrArg;
  if (!program && CreateProgram() != kOk) return kErrFailed;
  // A size change discards the work texture so that it is recreated at the frame's size.
  if (frame->width != renderWidth || frame->height != renderHeight) {
    itemgl::DeleteTexture(&workTexture);
    renderWidth = frame->width;
    renderHeight = frame->height;
  }
  if (renderWidth <= 0 || renderHeight <= 0) return kErrArg;
  if (!workTexture) workTexture = itemgl::MakeTexture(renderWidth, renderHeight, GL_NEAREST);
  if (!itemgl::AttachTexture(workTexture)) return kErrFailed;
  program->Use();
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, frame->inTexture);
  program->SetInt("smpVideo", 0);
  program->SetInt("nWork", 0);
  // With zero tolerance, fixed ranges are sent instead of those from the key colour.
  if (tolerance != 0) {
    program->SetFloat("fMinR", hueMin);
    program->SetFloat("fMaxR", hueMax);
    program->SetFloat("fMinG", satMin);
    program->SetFloat("fMaxG", satMax);
    program->SetFloat("fMinB", lightMin);
    program->SetFloat("fMaxB", lightMax);
  } else {
    program->SetFloat("fMinR", 0);
    program->SetFloat("fMaxR", 0);
    program->SetFloat("fMinG", 0.5f);
    program->SetFloat("fMaxG", 0.7f);
    program->SetFloat("fMinB", 0);
    program->SetFloat("fMaxB", 0);
  }
  SetupVertices();
  glViewport(0, 0, renderWidth, renderHeight);
  // The work target starts white each frame before the keying pass with nWork 0.
  glClearColor(1, 1, 1, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  glBlendFunc(GL_SRC_ALPHA, GL_ZERO);
  glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);

  // The second pass renders the work texture into output with nWork 1 and the texture size. Unit 0
  // stays active, so rebinding switches the sampler's source.
  itemgl::AttachTexture(output);
  glBindTexture(GL_TEXTURE_2D, workTexture);
  program->SetInt("nWork", 1);
  program->SetInt("nTexW", renderWidth);
  program->SetInt("nTexH", renderHeight);
  glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  // Each full 10 of smoothing adds a pair of nWork 2 passes, output to work and back, so the
  // result ends in output; e.g. smoothing 25 adds two pairs.
  for (int32_t i = 0; i < smoothing / 10; i++) {
    itemgl::AttachTexture(workTexture);
    glBindTexture(GL_TEXTURE_2D, output);
    program->SetInt("nWork", 2);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    itemgl::AttachTexture(output);
    glBindTexture(GL_TEXTURE_2D, workTexture);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  }
  glBindTexture(GL_TEXTURE_2D, 0);
  program->Unuse();
  return kOk;
}
