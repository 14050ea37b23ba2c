// The category column at the left of the media library: the rows of the
// category list of the panel in front (local kinds, colour groups, server
// categories). A click makes the container show the category's list.
#pragma once
#include <cstdint>
#include <string>

#include "view/ViewBorderBase.h"

class CRellJson;
class CJsonNode;

class CViewMediaLeft : public CViewBorderBase {
 public:
  static constexpr int32_t kRowHeight = 32;
  static constexpr int32_t kRowLeft = 12;
  static constexpr int32_t kFirstTop = 16;

  explicit CViewMediaLeft(CViewInst* inst);
  ~CViewMediaLeft() override;

  // Reads a category list (the same path again changes nothing). 0;
  // 0x80100001 when it cannot be read or parsed (no rows then).
  virtual int32_t LoadCategories(const char* file, int32_t index);
  virtual int32_t GetSelectIndex() { return selectIndex; }
  virtual int32_t SetSelectIndex(int32_t index);
  // "jsonFile" of the selected category, null when there is none.
  const char* GetSelectedJsonFile();
  // Makes the next LoadCategories read its file even when it is the one
  // loaded (a panel rewrote it).
  void Forget() { file.clear(); }
  int32_t CategoryCount();
  int32_t GetContentHeight() const { return contentHeight; }
  int32_t GetScroll() const { return scroll; }
  void SetTarget(CViewBase* view) { target = view; }

  int32_t DrawTitle() override;
  int32_t DrawTo(AVFrame* target, const qorRect* clip) override;
  int32_t OnLButtonDown(int32_t x, int32_t y, int32_t flags, int32_t extra) override;
  int32_t OnMouseWheel(int32_t x, int32_t y, int32_t flags, int32_t extra) override;

 private:
  CJsonNode* CategoryAt(int32_t index);

  CViewBase* target = nullptr;
  std::string file;
  CRellJson* doc = nullptr;
  int32_t selectIndex = 1;
  int32_t scroll = 0;
  int32_t contentHeight = 0;
  int32_t lastWheelTick = -100000;
};
