/*
 * Turns one JSON layout node into a view's properties and then into a pixel rectangle inside its
 * parent, and paints the view's own RGBA bitmap. ReadProps fills the raw layout values,
 * ComputeLayout turns them into a rectangle relative to the parent's client area, and ApplyMargins
 * shifts that rectangle by the margins and the parent's padding. ResizeBitmap and RecordBitmapRect
 * keep the bitmap sized to the rectangle and tagged with its record. The tree links (parent,
 * children, overChild, root) are shared state that the search, hover and coordinate helpers walk
 * recursively.
 */
#include "view/ViewPixels.h"
#include "view/ViewBaseProp.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/RellJson.h"
#include "core/Result.h"
#include "media/StillPicture.h"
#include "media/FFMpegResizeCC.h"
#include "view/BaseRes.h"
#include "view/ViewBase.h"
#include "view/ViewInst.h"

using namespace qor;

namespace {

// Rectangle coordinates stay well inside int32 so that sums of a few of
// them cannot overflow, whatever a layout file asks for.
constexpr int64_t kCoordLimit = (int64_t)1 << 28;

// Saturates rather than wraps; for example 2^30 becomes 2^28 and -2^30 becomes -2^28.
int32_t ClampCoord(int64_t v) {
  if (v > kCoordLimit) return (int32_t)kCoordLimit;
  if (v < -kCoordLimit) return (int32_t)-kCoordLimit;
  return (int32_t)v;
}

}  // namespace

// Returns null before any read when there is no instance, no resource store, or an empty path, and
// also when the read yields no bytes.
AVFrame* ViewDecodeResource(CViewInst* inst, const char* path, int32_t width, int32_t height) {
  if (!inst || !inst->resources || !path || !*path) return nullptr;
  uint8_t* data = nullptr;
  int32_t size = inst->resources->ReadResource(path, &data);
  if (size <= 0 || !data) return nullptr;
  return StillPictureDecodeAs(data, size, AV_PIX_FMT_RGBA, width, height);
}

void ViewFreeFrame(AVFrame** frame) {
  if (frame && *frame) av_frame_free(frame);
}

// NaN maps to 0 so that a bad double from a layout never reaches the integer cast; infinities fall
// into the clamps.
int64_t CViewBaseProp::Trunc(double value) {
  if (std::isnan(value)) return 0;
  if (value > (double)kCoordLimit) return kCoordLimit;
  if (value < -(double)kCoordLimit) return -kCoordLimit;
  return (int64_t)value;
}

// The value accumulates in unsigned arithmetic, so overlong input wraps instead of overflowing a
// signed integer; negation is also done unsigned.
int32_t CViewBaseProp::ParseInt(const char* text) {
  if (!text) return 0;
  const char* p = text;
  bool negative = false;
  if (*p == '-') {
    negative = true;
    ++p;
  }
  uint32_t value = 0;
  // For example "-0x1F" reads 31 and returns -31; a string of just "0x" returns 0.
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
    for (p += 2; *p; ++p) {
      const char c = *p;
      if (c >= '0' && c <= '9')
        value = value * 16 + (uint32_t)(c - '0');
      else if (c >= 'a' && c <= 'f')
        value = value * 16 + (uint32_t)(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F')
        value = value * 16 + (uint32_t)(c - 'A' + 10);
    }
  } else {
    // A lone "0" takes the octal path and still gives 0; "017" gives 15.
    const uint32_t base = p[0] == '0' ? 8 : 10;
    for (; *p; ++p) value = value * base + (uint32_t)((int32_t)(unsigned char)*p - '0');
  }
  // For example "-0x80000000" gives 0x80000000, which becomes INT32_MIN after the cast.
  return negative ? (int32_t)(0u - value) : (int32_t)value;
}

// The previous text is freed first, so the field must hold heap memory or null.
void CViewBaseProp::CopyText(char** field, const char* text) {
  free(*field);
  *field = text ? strdup(text) : nullptr;
}

// Init runs before the root is looked up, so the tree fields start cleared; the root is taken from
// the instance's root view, or else its main view, and GetRoot computes it lazily when neither is
// set.
CViewBaseProp::CViewBaseProp(CViewInst* view) : CBaseObject(nullptr), inst(view) {
  CBaseObject::SetName("CViewBaseProp");
  Init();
  if (inst) {
    engn = inst->engn;
    root = inst->rootView ? inst->rootView : dynamic_cast<CViewBase*>(inst->mainView);
  }
}

CViewBaseProp::~CViewBaseProp() {
  ViewFreeFrame(&bitmap);
  ViewFreeFrame(&image);
  free(viewName);
  free(viewTitle);
  free(textFont);
  free(imageFile);
  // Unhooks this view from its parent's hover link so that the parent keeps no pointer to a
  // destroyed child.
  if (parent && parent->GetOverChild() == this) parent->overChild = nullptr;
}

// Puts every property back to its default; colours become kColorUnset so that a following
// ReadProps inherits the parent's fill.
void CViewBaseProp::Init() {
  parent = nullptr;
  paneCode = 0;
  overChild = nullptr;
  viewID = 0;
  rect = {0, 0, 0, 0};
  viewLeft = viewTop = viewRight = viewBottom = 0;
  viewWidth = viewHeight = 1.0;
  offsetleft = offsetTop = 0;
  viewMinWidth = viewMinHeight = 0;
  spaceLeft = spaceTop = spaceRight = 0;
  paddingLeft = paddingRight = paddingTop = paddingBottom = 0;
  marginLeft = marginRight = marginTop = marginBottom = 0;
  viewAlpha = 100;
  opaque = true;
  colorFill = colorOver = colorDisable = kColorUnset;
  textColor = 0xFFFAFAFA;
  textColorOver = textColorDisable = kColorUnset;
  textSize = 12;
  dirty = true;
  topMost = false;
  viewShow = true;
  viewEnable = true;
  over = pressed = selected = false;
  imageLeft = imageTop = imageWidth = imageHeight = 0;
  textLeft = textTop = 0;
}

void CViewBaseProp::SetViewName(const char* text) { CopyText(&viewName, text); }

// Drops the decoded picture so that the next DrawImage decodes the new file.
void CViewBaseProp::SetImageFile(const char* path) {
  CopyText(&imageFile, path);
  ViewFreeFrame(&image);
}

void CViewBaseProp::SetPaneCode(int32_t code) {
  paneCode = code;
  // The copy in the bitmap record is kept in step because the record is what travels with the
  // bitmap.
  bitmapInfo.paneCode = code;
}

// Pre-order depth-first search that checks this view before its children and returns the first
// match; FindByName searches the same way.
CViewBaseProp* CViewBaseProp::FindById(int32_t id) {
  if (viewID == id) return this;
  POSITION pos = children.GetHeadPosition();
  while (pos) {
    CViewBaseProp* hit = children.GetNext(pos)->FindById(id);
    if (hit) return hit;
  }
  return nullptr;
}

CViewBaseProp* CViewBaseProp::FindByName(const char* name) {
  if (!name) return nullptr;
  if (viewName && strcmp(viewName, name) == 0) return this;
  POSITION pos = children.GetHeadPosition();
  while (pos) {
    CViewBaseProp* hit = children.GetNext(pos)->FindByName(name);
    if (hit) return hit;
  }
  return nullptr;
}

int32_t CViewBaseProp::SetColorFill(uint32_t color) {
  colorFill = color;
  dirty = true;
  return 0;
}

bool CViewBaseProp::PtInRect(int32_t x, int32_t y, const qorRect* r) {
  return r && r->left <= x && x <= r->right && r->top <= y && y <= r->bottom;
}

bool CViewBaseProp::HitTestRect(const qorRect* r) {
  if (!r) return false;
  qorRect mine;
  mine.left = GetScreenLeft();
  mine.top = GetScreenTop();
  mine.right = mine.left + GetWidth();
  mine.bottom = mine.top + GetHeight();
  return PtInRect(r->left, r->top, &mine) || PtInRect(r->right, r->top, &mine) || PtInRect(r->left, r->bottom, &mine) ||
         PtInRect(r->right, r->bottom, &mine);
}

// The size is capped at the parent's size when the parent has an area, so a child larger than its
// parent only hits inside the parent's extent; the sums use 64 bits.
bool CViewBaseProp::HitTest(int32_t x, int32_t y) {
  int32_t w = GetWidth(), h = GetHeight();
  if (parent && parent->GetWidth() > 0 && parent->GetHeight() > 0) {
    if (w > parent->GetWidth()) w = parent->GetWidth();
    if (h > parent->GetHeight()) h = parent->GetHeight();
  }
  const int64_t left = GetScreenLeft(), top = GetScreenTop();
  return x >= left && x <= left + w && y >= top && y <= top + h;
}

int32_t CViewBaseProp::SetDirty(bool recursive) {
  dirty = true;
  if (recursive) {
    POSITION pos = children.GetHeadPosition();
    while (pos) children.GetNext(pos)->SetDirty(true);
  }
  return 0;
}

// A hidden view reports nothing for its whole subtree; a dirty view counts only while its origin
// lies inside its parent, and a clean one asks its children.
bool CViewBaseProp::NeedRedraw() {
  if (!viewShow) return false;
  if (dirty) return IsInsideParent();
  POSITION pos = children.GetHeadPosition();
  while (pos)
    if (children.GetNext(pos)->NeedRedraw()) return true;
  return false;
}

// Returns kErrFailed when nothing changes, so that a caller can tell a real transition from a
// repeat.
int32_t CViewBaseProp::SetOver(bool value) {
  if (over == value) return kErrFailed;
  over = value;
  if (value) {
    if (parent) {
      // Keeps at most one hovered child for each parent: a sibling that was over is cleared first.
      if (parent->overChild && parent->overChild != this) parent->overChild->SetOver(false);
      parent->overChild = this;
    }
  } else {
    if (parent && parent->overChild == this) parent->overChild = nullptr;
    // Clearing the hover cascades down the chain of hovered descendants.
    if (overChild) overChild->SetOver(false);
  }
  // Only views with a hover colour repaint, because for the others the state changes nothing
  // visible.
  if (colorOver != kColorUnset || textColorOver != kColorUnset) SetDirty(true);
  return 0;
}

int32_t CViewBaseProp::SetPosition(int32_t x, int32_t y, int32_t width, int32_t height) {
  const qorRect pr = parent ? parent->GetRect() : qorRect{0, 0, 0, 0};
  // The bounds are checked against the parent's right and bottom values; without a parent they are
  // 0, so every position is rejected.
  if (x < 0 || x >= pr.right || y < 0 || y >= pr.bottom) return kErrArg;
  const int32_t w = GetWidth(), h = GetHeight();
  rect.right = x + (width > 0 ? width : w);
  rect.bottom = y + (height > 0 ? height : h);
  rect.left = x;
  rect.top = y;
  return 0;
}

int32_t CViewBaseProp::SetSelect(bool value) {
  selected = value;
  dirty = true;
  return 0;
}

int32_t CViewBaseProp::SetTitle(const char* text) {
  if (!text) return 0;
  CopyText(&viewTitle, text);
  return 0;
}

// Caches the top of the parent chain; the cast assumes that the topmost node is a CViewBase.
CViewBase* CViewBaseProp::GetRoot() {
  if (root) return root;
  CViewBaseProp* v = this;
  while (v->parent) v = v->parent;
  root = static_cast<CViewBase*>(v);
  return root;
}

// Sums the top edges of the chain up to the root, clamped at each level; the child argument is
// ignored here, and these four methods are virtual so that a container can adjust for a given
// child.
int32_t CViewBaseProp::GetScreenTop(CViewBaseProp*) {
  return parent ? ClampCoord((int64_t)rect.top + parent->GetScreenTop(this)) : rect.top;
}

int32_t CViewBaseProp::GetScreenLeft(CViewBaseProp*) {
  return parent ? ClampCoord((int64_t)rect.left + parent->GetScreenLeft(this)) : rect.left;
}

int32_t CViewBaseProp::GetPopupTop(CViewBaseProp*) {
  return parent ? ClampCoord((int64_t)rect.top + parent->GetPopupTop(this)) : rect.top;
}

int32_t CViewBaseProp::GetPopupLeft(CViewBaseProp*) {
  return parent ? ClampCoord((int64_t)rect.left + parent->GetPopupLeft(this)) : rect.left;
}

int32_t CViewBaseProp::GetMinWidth() { return (int32_t)Trunc(viewMinWidth); }
int32_t CViewBaseProp::GetMinHeight() { return (int32_t)Trunc(viewMinHeight); }

// The order matters: margins are applied to the rectangle that the layout produced, and only then
// is the final rectangle recorded in the bitmap and the subtree marked for repaint.
int32_t CViewBaseProp::UpdateLayout() {
  ComputeLayout();
  ApplyMargins();
  RecordBitmapRect();
  SetDirty(true);
  return 0;
}

// The record's address is stored in the frame, so the frame's tag is valid only while this view is
// alive.
void CViewBaseProp::RecordBitmapRect() {
  bitmapInfo.rect = rect;
  bitmapInfo.paneCode = paneCode;
  bitmapInfo.tag = this;
  if (bitmap) {
    bitmap->opaque = &bitmapInfo;
    // The crop fields carry the view's offset, with negatives treated as 0, rather than cropping
    // the picture.
    bitmap->crop_left = (size_t)(rect.left > 0 ? rect.left : 0);
    bitmap->crop_top = (size_t)(rect.top > 0 ? rect.top : 0);
  }
}

int32_t CViewBaseProp::ResizeBitmap() {
  const int32_t w = GetWidth(), h = GetHeight();
  // A change of size discards the old bitmap instead of reusing it.
  if (bitmap && (bitmap->width != w || bitmap->height != h)) ViewFreeFrame(&bitmap);
  // A view of no area, or one a hostile layout made huge, has no bitmap and
  // draws nothing.
  if (!bitmap && w > 0 && h > 0 && w <= kMaxBitmapSide && h <= kMaxBitmapSide) {
    bitmap = FrameCreate(w, h, AV_PIX_FMT_RGBA, 32);
    if (bitmap) {
      // Clears row by row because the frame's linesize may exceed the width times 4.
      for (int32_t y = 0; y < h; ++y) memset(bitmap->data[0] + (size_t)y * bitmap->linesize[0], 0, (size_t)w * 4);
    }
  }
  RecordBitmapRect();
  GetRoot();
  return 0;
}

// Only the origin is tested: a view that starts inside its parent counts even when it overflows
// the right or bottom edge.
bool CViewBaseProp::IsInsideParent() {
  if (!parent) return true;
  return rect.left < parent->GetWidth() && rect.top < parent->GetHeight();
}

// Converts the rectangle from client-relative to parent-bitmap coordinates by adding the margins
// and the parent's padding.
int32_t CViewBaseProp::ApplyMargins() {
  int64_t w = (int64_t)rect.right - rect.left, h = (int64_t)rect.bottom - rect.top;
  // Margins shrink only fractional or filling sizes (0 to just under 1); for example a width of
  // 0.5 in a 200-pixel client with 10-pixel side margins becomes 80 pixels wide.
  if (viewHeight >= 0 && viewHeight < 1) h -= (int64_t)marginTop + marginBottom;
  if (viewWidth >= 0 && viewWidth < 1) w -= (int64_t)marginLeft + marginRight;
  int64_t left = (int64_t)rect.left + marginLeft, top = (int64_t)rect.top + marginTop;
  if (parent) {
    left += parent->GetPaddingLeft();
    top += parent->GetPaddingTop();
  }
  rect.left = ClampCoord(left);
  rect.top = ClampCoord(top);
  rect.right = ClampCoord(left + w);
  rect.bottom = ClampCoord(top + h);
  return 0;
}

// The layout values are read by magnitude: a value above 1 is in pixels, one in (0, 1] is a
// fraction of the parent's client size, and a negative one counts back from the far edge. With W =
// 200, viewLeft values of 0.25, -0.25 and -30 give a left edge of 50, 150 and 170.
int32_t CViewBaseProp::ComputeLayout() {
  const int64_t W = parent ? parent->GetClientWidth() : 0;
  const int64_t H = parent ? parent->GetClientHeight() : 0;
  int64_t left, top, w, h;

  const double L = viewLeft;
  if (L > 1)
    left = Trunc(L);
  else if (L > 0)
    left = Trunc((double)W * L);
  else if (L == 0)
    left = 0;
  else if (L > -1)
    left = W + Trunc((double)W * L);
  else
    left = W + Trunc(L);
  left += offsetleft;

  // The top uses >= where the left uses >, so viewTop = -1 gives H - H = 0, while viewLeft = -1
  // gives W - 1.
  const double T = viewTop;
  if (T > 1)
    top = Trunc(T);
  else if (T >= 0)
    top = Trunc((double)H * T);
  else if (T >= -1)
    top = H + Trunc((double)H * T);
  else
    top = H + Trunc(T);
  top += offsetTop;

  // A non-zero right edge takes precedence over the width; the width is then that edge minus the
  // left edge.
  if (viewRight != 0) {
    const double R = viewRight;
    int64_t r;
    if (R > 1)
      r = Trunc(R);
    else if (R > 0)
      r = Trunc((double)W * R);
    else if (R > -1)
      r = W + Trunc((double)W * R);
    else
      r = W + Trunc(R);
    w = r - left;
  } else {
    // A width of 0 fills to the client's right edge; a width of -1 or less subtracts from the
    // parent's full width, padding included, and not from W.
    const double V = viewWidth;
    if (V > 1)
      w = Trunc(V);
    else if (V > 0)
      w = Trunc((double)W * V);
    else if (V == 0)
      w = parent ? W - left : 0;
    else if (V > -1)
      w = W + Trunc((double)W * V);
    else
      w = (parent ? (int64_t)parent->GetWidth() : 0) + Trunc(V) - left;
  }

  if (viewBottom != 0) {
    const double B = viewBottom;
    int64_t b;
    if (B > 1)
      b = Trunc(B);
    else if (B > 0)
      b = Trunc((double)H * B);
    else if (B > -1)
      b = H + Trunc((double)H * B);
    else
      b = H + Trunc(B);
    h = b - top;
  } else {
    const double V = viewHeight;
    if (V > 1)
      h = Trunc(V);
    else if (V > 0)
      h = Trunc((double)H * V);
    else if (V == 0)
      h = parent ? H - top : 0;
    else if (V > -1)
      h = H + Trunc((double)H * V);
    else
      h = H + Trunc(V) - top;
  }

  // An exact 0.5 centres the view: with W = 200 and w = 100 the left edge becomes 100 - 50 = 50.
  if (viewLeft == 0.5) left -= w / 2;
  if (viewTop == 0.5) top -= h / 2;

  // The left and top spaces apply only to views that are not at the parent's origin; each shifts
  // the edge inward and shrinks the size by the same amount.
  if (spaceLeft > 0 && left > 0) {
    left += spaceLeft;
    w -= spaceLeft;
  }
  if (spaceRight > 0 && viewWidth > 0) w -= spaceRight;
  if (spaceTop > 0 && top > 0) {
    top += spaceTop;
    h -= spaceTop;
  }

  int64_t right = left + w;
  if (W > 0 && right > parent->GetRect().right) right = parent->GetRect().right;
  rect.left = ClampCoord(left);
  rect.top = ClampCoord(top);
  rect.right = ClampCoord(right);
  rect.bottom = ClampCoord(top + h);

  const int32_t rw = GetWidth(), rh = GetHeight();
  // The bitmap is resized here unless deferResize is set or the rectangle has no area.
  if (!deferResize && rw > 0 && rh > 0 && (!bitmap || bitmap->width != rw || bitmap->height != rh)) ResizeBitmap();
  return 0;
}

int32_t CViewBaseProp::ReadString(char** field, const char* key, CJsonNode* node) {
  if (!node) return 0;
  CJsonItem* item = node->FindItem(key);
  if (!item) return 0;
  CopyText(field, item->m_pValue ? item->m_pValue : "");
  return 0;
}

bool CViewBaseProp::ReadBool(CJsonNode* node, const char* key, bool def) {
  const char* v = node ? node->GetValue(key) : nullptr;
  if (!v) return def;
  return strcmp(v, "true") == 0;
}

// A null node only recomputes the layout. Keys that are missing keep their current values, except
// for the spaces, the width and the height, which are reset.
int32_t CViewBaseProp::ReadProps(CJsonNode* node) {
  if (!node) return ComputeLayout();
  auto intKey = [node](const char* key, int32_t* out) {
    const char* v = node->GetValue(key);
    if (v) *out = ParseInt(v);
    return v != nullptr;
  };
  // Positions, sizes and spacings are clamped to the coordinate limit, so
  // that sums of them stay inside int32 (colours and ids keep 32 bits).
  auto coordKey = [&intKey](const char* key, int32_t* out) {
    int32_t v = 0;
    if (!intKey(key, &v)) return false;
    *out = ClampCoord(v);
    return true;
  };
  auto dblKey = [node](const char* key, double* out) {
    const char* v = node->GetValue(key);
    if (v) *out = node->GetDouble(key, false, *out);
    return v != nullptr;
  };
  intKey("viewID", &viewID);
  dblKey("viewLeft", &viewLeft);
  dblKey("viewRight", &viewRight);
  dblKey("viewTop", &viewTop);
  dblKey("viewBottom", &viewBottom);
  coordKey("offsetleft", &offsetleft);
  coordKey("offsetTop", &offsetTop);
  // The spaces are read as doubles and truncated, defaulting to 0.
  spaceLeft = (int32_t)Trunc(node->GetDouble("spaceLeft", false, 0));
  spaceRight = (int32_t)Trunc(node->GetDouble("spaceRight", false, 0));
  spaceTop = (int32_t)Trunc(node->GetDouble("spaceTop", false, 0));
  // An absent width or height becomes 0, which ComputeLayout treats as filling the rest of the
  // parent; the minimum sizes default to these values.
  viewWidth = node->GetDouble("viewWidth", false, 0);
  viewHeight = node->GetDouble("viewHeight", false, 0);
  viewMinWidth = node->GetDouble("viewMinWidth", false, viewWidth);
  viewMinHeight = node->GetDouble("viewMinHeight", false, viewHeight);
  int32_t v = 0;
  if (intKey("viewOpaQue", &v)) opaque = v > 0;
  intKey("viewAlpha", &viewAlpha);
  if (intKey("viewShow", &v)) viewShow = v != 0;
  coordKey("imageLeft", &imageLeft);
  coordKey("imageTop", &imageTop);
  coordKey("imageWidth", &imageWidth);
  coordKey("imageHeight", &imageHeight);
  coordKey("textLeft", &textLeft);
  coordKey("textTop", &textTop);
  viewEnable = ReadBool(node, "viewEnable", viewEnable);

  // Colours: a view without its own fill takes its parent's (already in
  // stored form); colours the view had before are in file form and are
  // converted like the values read.
  if (colorFill == kColorUnset) {
    // The fallback fill is used only by a view that has no parent.
    colorFill = parent ? parent->GetColorFill() : 0xFFAAAAAAu;
  } else {
    colorFill = ColorSwapRBOpaque(colorFill);
  }
  int32_t c = 0;
  if (intKey("colorFill", &c)) colorFill = ColorSwapRBOpaque((uint32_t)c);
  textColor = intKey("textColor", &c) ? ColorSwapRBOpaque((uint32_t)c) : ColorSwapRBOpaque(textColor);
  colorOver = intKey("colorOver", &c) ? ColorSwapRB((uint32_t)c) : ColorSwapRB(colorOver);
  colorDisable = intKey("colorDisable", &c) ? ColorSwapRB((uint32_t)c) : ColorSwapRB(colorDisable);
  textColorOver = intKey("textColorOver", &c) ? ColorSwapRB((uint32_t)c) : ColorSwapRB(textColorOver);
  textColorDisable = intKey("textColorDisable", &c) ? ColorSwapRB((uint32_t)c) : ColorSwapRB(textColorDisable);
  coordKey("textSize", &textSize);
  ReadString(&viewName, "viewName", node);
  ReadString(&viewTitle, "viewTitle", node);
  ReadString(&textFont, "textFont", node);
  ReadString(&imageFile, "imageFile", node);

  // Later keys override earlier ones and negative values are ignored; with "margin": 4 and
  // "marginLeft": 10, the left margin is 10 and the others are 4.
  auto sides = [&](const char* all, const char* x, const char* y, const char* l, const char* r, const char* t,
                   const char* b, int32_t* pl, int32_t* pr, int32_t* pt, int32_t* pb) {
    int32_t n = 0;
    if (coordKey(all, &n) && n >= 0) *pl = *pr = *pt = *pb = n;
    if (coordKey(x, &n) && n >= 0) *pl = *pr = n;
    if (coordKey(y, &n) && n >= 0) *pt = *pb = n;
    if (coordKey(l, &n) && n >= 0) *pl = n;
    if (coordKey(r, &n) && n >= 0) *pr = n;
    if (coordKey(t, &n) && n >= 0) *pt = n;
    if (coordKey(b, &n) && n >= 0) *pb = n;
  };
  sides("margin", "marginX", "marginY", "marginLeft", "marginRight", "marginTop", "marginBottom", &marginLeft,
        &marginRight, &marginTop, &marginBottom);
  sides("padding", "paddingX", "paddingY", "paddingLeft", "paddingRight", "paddingTop", "paddingBottom", &paddingLeft,
        &paddingRight, &paddingTop, &paddingBottom);
  return ComputeLayout();
}

// A transparent view, or one without a bitmap, paints nothing; the disabled colour takes priority
// over the hover colour.
int32_t CViewBaseProp::DrawBackground() {
  if (!opaque || !bitmap) return 0;
  uint32_t color = colorFill;
  if (!viewEnable && colorDisable != kColorUnset)
    color = colorDisable;
  else if (over && colorOver != kColorUnset)
    color = colorOver;
  return ViewFillAll(bitmap, color);
}

// Writes into the instance's shared text style, so every title drawn afterwards starts from these
// settings.
int32_t CViewBaseProp::DrawTitle() {
  if (!viewTitle || !bitmap || !inst || !inst->painter) return 0;
  uint32_t color = !viewEnable ? textColorDisable : over ? textColorOver : textColor;
  qorTextStyle& style = inst->textStyle;
  style.color = color;
  style.size = textSize;
  style.flags = kAlignCenter;
  // The title is centred in a band that starts 4 pixels down and is textSize pixels tall.
  qorRect band = {0, 4, bitmap->width, textSize + 4};
  inst->painter->DrawText(bitmap, viewTitle, &band, &style, true);
  return 0;
}

// The picture is decoded once on first draw; after a failure, image stays null and the decode is
// retried on the next draw.
int32_t CViewBaseProp::DrawImage() {
  if (imageFile && !image) {
    int32_t r = LoadImage(&image, imageFile);
    if (r != 0) return r;
  }
  // A picture larger than the bitmap in either direction is not drawn.
  if (image && bitmap && image->width <= bitmap->width && image->height <= bitmap->height)
    FrameOverlayAligned(bitmap, image, 0x22);
  return 0;
}

// On any failure *out is left null; the unscaled decode is freed once it has been scaled.
int32_t CViewBaseProp::LoadImage(AVFrame** out, const char* path) {
  if (!out) return kErrArg;
  *out = ViewDecodeResource(inst, path, 0, 0);
  if (!*out) return kErrFailed;
  const int32_t w = GetWidth(), h = GetHeight();
  if (w > 0 && h > 0 && ((*out)->width > w || (*out)->height > h)) {
    AVFrame* scaled = FrameScale(*out, w, h, AV_PIX_FMT_RGBA);
    ViewFreeFrame(out);
    if (!scaled) return kErrFailed;
    *out = scaled;
  }
  return 0;
}
