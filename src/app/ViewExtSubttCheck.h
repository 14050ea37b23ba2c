// The subtitle check list: a scrollable table of one subtitle item's
// sentences with their start times, in the columns "Pos", "Text" and "Doc".
// The dialog keeps the item's handle, never pointers into its sentence list:
// the list belongs to the engine and an edit or an undo may replace it, so
// every draw and every edit reads it again through the bridge, after making
// sure the item still has its view on the board. A click selects a row;
// Delete removes the selected sentence through the bridge.
#pragma once
#include <cstdint>

#include "app/ViewExtFuncBase.h"
#include "core/BaseList.h"

struct qorSubttText;

class CViewExtSubttCheck : public CViewExtFuncBase {
 public:
  enum : int32_t {
    kIdNo = 0x10005050,
    kIdOk = 0x10005051,
    kIdClose = 0x10005052,
    kIdPasteDoc = 0x10006200,
    kIdImportTxt = 0x10006201,
  };
  static constexpr int32_t kRowHeight = 32;
  static constexpr int32_t kHeaderHeight = 60;
  static constexpr const char* kLayout = "res/json/qorView_SubttCheck.json";

  explicit CViewExtSubttCheck(CViewInst* inst);
  ~CViewExtSubttCheck() override;

  int32_t DrawBackground() override;
  // The list takes the place of the title drawing.
  int32_t DrawTitle() override;
  // The base load, then LoadRows; the base's result.
  int32_t LoadJsonFile(const char* path, int32_t flags) override;
  int32_t Draw(bool present) override;
  int32_t OnChildEvent(CViewBase* sender, int32_t code) override;
  int32_t OnMouseWheel(int32_t x, int32_t y, int32_t flags, int32_t extra) override;
  int32_t DispatchMouse(int32_t code, int32_t x, int32_t y, int32_t flags, int32_t extra) override;
  int32_t OnKey(int32_t key, int32_t action, int32_t mods) override;
  virtual int32_t DrawRows(AVFrame* picture);
  virtual int32_t DrawHeader(AVFrame* picture, qorRect* docColumn);
  // Takes the current item of the view state and counts its sentences.
  // 0, or 0x80100008 without an item or a sentence list.
  virtual int32_t LoadRows();
  // Removes the sentence of the selected row through the bridge.
  virtual int32_t DeleteSelected();

  // The item's sentence list, read now; null when the item is gone.
  CObjectList<qorSubttText>* Sentences();
  // "%02d:%02d:%02d" for an item ending at one hour or later, else
  // "%02d:%02d".
  static void FormatTime(int64_t ms, bool hours, char* out, int32_t size);

  void* GetItem() const { return item; }
  int32_t GetScroll() const { return scroll; }
  int32_t GetContentHeight() const { return contentHeight; }
  int32_t GetSelected() const { return selectedRow; }
  // The highest scroll offset the wheel reaches.
  int32_t MaxScroll();
  // The rows drawn by the last draw (index of the first, count).
  int32_t FirstDrawnRow() const { return firstDrawn; }
  int32_t DrawnRowCount() const { return drawnCount; }
  const qorRect& ThumbRect() const { return thumb; }

 protected:
  bool ItemIsLive();
  void ClampScroll();

  void* item = nullptr;
  int32_t rowCount = 0;
  int32_t scroll = 0;
  int32_t contentHeight = 0;
  qorRect track = {0, 0, 0, 0};
  qorRect thumb = {0, 0, 0, 0};
  bool thumbDrag = false;
  int32_t dragY = 0;
  int32_t dragScroll = 0;
  int32_t selectedRow = -1;
  int32_t firstDrawn = -1;
  int32_t drawnCount = 0;
};
