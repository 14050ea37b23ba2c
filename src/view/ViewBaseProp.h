// The property part of every view: its place in the tree, the geometry and
// the layout values it is computed from, paddings, margins and spaces,
// colours, texts, a picture, the shown / enabled / over / selected states,
// the redraw flag and the view's own RGBA bitmap. It reads its properties
// from one node of a JSON layout, turns the layout values into a pixel
// rectangle inside its parent and paints background, title and picture.
//
// Colours are stored as the word whose bytes in memory are R, G, B, A (the
// layout form 0xAARRGGBB with red and blue exchanged).
//
// Interface thread only; nothing here is locked.
#pragma once
#include <cstdint>

#include "core/BaseList.h"
#include "core/BaseObject.h"
#include "core/FrameDraw.h"
#include "view/BaseDraw.h"

class CViewInst;
class CViewBase;
class CViewEngnLink;
class CJsonNode;

// The record every view bitmap carries in its `opaque` pointer: the view's
// rectangle, its pane code, the view itself and, for a view that draws its
// title in overlay mode, the window origin of that text.
struct qorViewBitmap {
  qorRect rect = {0, 0, 0, 0};
  int32_t paneCode = 0;
  void* tag = nullptr;
  qorWindowPos* textOrigin = nullptr;
};

// The record of a view bitmap, null for a frame that has none.
inline qorViewBitmap* ViewBitmapInfo(AVFrame* frame) {
  return frame ? static_cast<qorViewBitmap*>(frame->opaque) : nullptr;
}

class CViewBaseProp : public CBaseObject {
 public:
  // Largest bitmap side; a view laid out larger gets no bitmap.
  static constexpr int32_t kMaxBitmapSide = 16384;
  static constexpr uint32_t kColorUnset = 0xFFFFFFFFu;

  explicit CViewBaseProp(CViewInst* inst);
  ~CViewBaseProp() override;
  CViewBaseProp(const CViewBaseProp&) = delete;
  CViewBaseProp& operator=(const CViewBaseProp&) = delete;

  virtual CViewBaseProp* FindById(int32_t id);
  virtual CViewBaseProp* FindByName(const char* name);
  virtual int32_t SetColorFill(uint32_t color);
  virtual uint32_t GetColorFill() { return colorFill; }
  // True when a corner of the window rectangle lies inside the view.
  virtual bool HitTestRect(const qorRect* rect);
  // Window point inside the view (edges included).
  virtual bool HitTest(int32_t x, int32_t y);
  virtual bool PtInRect(int32_t x, int32_t y, const qorRect* rect);
  virtual int32_t SetDirty(bool recursive);
  virtual bool NeedRedraw();
  virtual bool IsOver() { return over; }
  // 0x80100001 when the state does not change.
  virtual int32_t SetOver(bool value);
  // 0x80100004 when (x, y) lies outside the parent's rectangle.
  virtual int32_t SetPosition(int32_t x, int32_t y, int32_t width, int32_t height);
  virtual void SetShow(bool value) { viewShow = value; }
  virtual bool IsShow() { return viewShow; }
  virtual void SetEnable(bool value) { viewEnable = value; }
  virtual bool IsEnable() { return viewEnable; }
  virtual bool IsTopMost() { return topMost; }
  virtual int32_t SetSelect(bool value);
  virtual int32_t SetTitle(const char* text);
  virtual int32_t SetTitleEx(const char* text) { return SetTitle(text); }
  virtual const char* GetTitle() { return viewTitle; }
  virtual CViewBase* GetRoot();
  virtual CViewBase* GetParent() { return parent; }
  virtual int32_t GetViewID() { return viewID; }
  virtual const char* GetViewName() { return viewName; }
  virtual qorRect& GetRect() { return rect; }
  virtual int32_t GetWidth() { return rect.right - rect.left; }
  virtual int32_t GetHeight() { return rect.bottom - rect.top; }
  virtual int32_t GetClientWidth() { return GetWidth() - paddingLeft - paddingRight; }
  virtual int32_t GetClientHeight() { return GetHeight() - paddingTop - paddingBottom; }
  virtual int32_t GetScreenTop(CViewBaseProp* child);
  virtual int32_t GetScreenLeft(CViewBaseProp* child);
  virtual int32_t GetPopupTop(CViewBaseProp* child);
  virtual int32_t GetPopupLeft(CViewBaseProp* child);
  int32_t GetScreenTop() { return GetScreenTop(nullptr); }
  int32_t GetScreenLeft() { return GetScreenLeft(nullptr); }
  virtual int32_t GetPaddingLeft() { return paddingLeft; }
  virtual int32_t GetPaddingRight() { return paddingRight; }
  virtual int32_t GetPaddingTop() { return paddingTop; }
  virtual int32_t GetPaddingBottom() { return paddingBottom; }
  virtual int32_t GetMarginLeft() { return marginLeft; }
  virtual int32_t GetMarginRight() { return marginRight; }
  virtual int32_t GetMarginTop() { return marginTop; }
  virtual int32_t GetMarginBottom() { return marginBottom; }
  virtual void SetPaddingLeft(int32_t v) { paddingLeft = v; }
  virtual void SetPaddingRight(int32_t v) { paddingRight = v; }
  virtual void SetPaddingTop(int32_t v) { paddingTop = v; }
  virtual void SetPaddingBottom(int32_t v) { paddingBottom = v; }
  virtual void SetMarginLeft(int32_t v) { marginLeft = v; }
  virtual void SetMarginRight(int32_t v) { marginRight = v; }
  virtual void SetMarginTop(int32_t v) { marginTop = v; }
  virtual void SetMarginBottom(int32_t v) { marginBottom = v; }
  virtual int32_t UpdateLayout();
  virtual void SetViewLeft(double v) { viewLeft = v; }
  virtual void SetViewTop(double v) { viewTop = v; }
  virtual void SetViewWidth(double v) { viewWidth = v; }
  virtual void SetViewHeight(double v) { viewHeight = v; }
  virtual void SetTextSize(int32_t v) { textSize = v; }
  virtual void SetTextColor(uint32_t v) { textColor = v; }
  virtual void SetColorOver(uint32_t v) { colorOver = v; }
  virtual double GetViewLeft() { return viewLeft; }
  virtual double GetViewTop() { return viewTop; }
  virtual double GetViewWidth() { return viewWidth; }
  virtual double GetViewHeight() { return viewHeight; }
  virtual int32_t GetSpaceTop() { return spaceTop; }
  virtual int32_t GetSpaceLeft() { return spaceLeft; }
  virtual int32_t GetSpaceRight() { return spaceRight; }
  virtual void SetSpaceTop(int32_t v) { spaceTop = v; }
  virtual void SetSpaceLeft(int32_t v) { spaceLeft = v; }
  virtual void SetSpaceRight(int32_t v) { spaceRight = v; }
  virtual int32_t GetMinWidth();
  virtual int32_t GetMinHeight();
  virtual AVFrame* GetBitmap() { return bitmap; }
  virtual AVFrame* GetImage() { return image; }
  CViewInst* GetInst() { return inst; }
  virtual int32_t ResizeBitmap();
  virtual int32_t DrawBackground();
  virtual int32_t DrawTitle();
  virtual int32_t DrawImage();
  // Decodes a resource picture; one larger than the view is scaled to it.
  virtual int32_t LoadImage(AVFrame** out, const char* path);
  virtual int32_t ReadProps(CJsonNode* node);
  virtual int32_t ComputeLayout();
  virtual int32_t ReadString(char** field, const char* key, CJsonNode* node);
  virtual bool ReadBool(CJsonNode* node, const char* key, bool def);
  virtual bool IsInsideParent();
  virtual int32_t ApplyMargins();
  virtual void Init();

  // Records the rectangle (and pane code and text origin) in the bitmap.
  void RecordBitmapRect();
  void SetTopMost(bool value) { topMost = value; }
  void SetPaneCode(int32_t code);
  int32_t GetPaneCode() const { return paneCode; }
  bool IsDirty() const { return dirty; }
  bool IsPressed() const { return pressed; }
  bool IsSelected() const { return selected; }
  bool IsOpaque() const { return opaque; }
  void SetOpaque(bool value) { opaque = value; }
  uint32_t GetColorOver() const { return colorOver; }
  uint32_t GetTextColor() const { return textColor; }
  int32_t GetTextSize() const { return textSize; }
  const char* GetImageFile() const { return imageFile; }
  CObjectList<CViewBase>& Children() { return children; }
  CViewBaseProp* GetOverChild() { return overChild; }
  void SetParentLink(CViewBase* view) { parent = view; }
  void SetViewName(const char* text);  // replaces viewName with a copy
  void SetImageFile(const char* path);

  // Replaces an owned text with a copy (null clears it).
  static void CopyText(char** field, const char* text);
  // The integer rule of layout values: an optional '-', then "0x"/"0X"
  // hexadecimal (other characters skipped), a leading '0' octal, else
  // decimal; in octal and decimal every character adds its code minus the
  // code of '0', so a word is not 0. 32-bit wrap-around.
  static int32_t ParseInt(const char* text);
  // Truncation toward zero kept inside +-2^28.
  static int64_t Trunc(double value);

 protected:
  CViewInst* inst = nullptr;
  CViewEngnLink* engn = nullptr;
  CViewBase* root = nullptr;
  CViewBase* parent = nullptr;
  int32_t paneCode = 0;
  CObjectList<CViewBase> children;
  CViewBaseProp* overChild = nullptr;
  AVFrame* bitmap = nullptr;
  qorViewBitmap bitmapInfo;
  char* viewName = nullptr;
  int32_t viewID = 0;
  qorRect rect = {0, 0, 0, 0};
  double viewLeft = 0, viewTop = 0, viewRight = 0, viewBottom = 0;
  double viewWidth = 1.0, viewHeight = 1.0;
  int32_t offsetleft = 0, offsetTop = 0;
  double viewMinWidth = 0, viewMinHeight = 0;
  int32_t spaceLeft = 0, spaceTop = 0, spaceRight = 0;
  int32_t paddingLeft = 0, paddingRight = 0, paddingTop = 0, paddingBottom = 0;
  int32_t marginLeft = 0, marginRight = 0, marginTop = 0, marginBottom = 0;
  int32_t viewAlpha = 100;
  bool opaque = true;
  uint32_t colorFill = kColorUnset;
  uint32_t colorOver = kColorUnset;
  uint32_t colorDisable = kColorUnset;
  uint32_t textColor = 0xFFFAFAFA;
  uint32_t textColorOver = kColorUnset;
  uint32_t textColorDisable = kColorUnset;
  char* viewTitle = nullptr;
  char* textFont = nullptr;
  int32_t textSize = 12;
  char* imageFile = nullptr;
  AVFrame* image = nullptr;
  bool dirty = true;
  bool topMost = false;
  bool viewShow = true;
  bool viewEnable = true;
  bool over = false;
  bool pressed = false;
  bool selected = false;
  int32_t imageLeft = 0, imageTop = 0, imageWidth = 0, imageHeight = 0;
  int32_t textLeft = 0, textTop = 0;
  // Set while a relayout computes the rectangle: the bitmap is then sized
  // once, after the margins, instead of for the size before them as well.
  bool deferResize = false;
};

// Picture decoding shared by the views: a resource decoded to RGBA at its
// own size (width and height above 0 ask for that size). Null when the
// resource is missing or cannot be decoded; the caller frees the frame.
AVFrame* ViewDecodeResource(CViewInst* inst, const char* path, int32_t width, int32_t height);
// Frees a frame made by the views (null is fine) and clears the pointer.
void ViewFreeFrame(AVFrame** frame);
