// The tab bar along the top of the media library: tabs that switch between
// the local side and the server material kinds, and a row with the list
// buttons (add, delete, information, sort) and the search field of the
// panel in front.
#pragma once
#include <cstdint>

#include "view/ViewBtn.h"

class CViewMedia;
class CViewEditTxt;
class CViewMenu;

class CViewMediaBar : public CViewBar {
 public:
  static constexpr int32_t kIdLocal = 0x10001000;
  static constexpr int32_t kIdAdd = 0x10001101;
  static constexpr int32_t kIdDelete = 0x10001102;
  static constexpr int32_t kIdInfo = 0x10001103;
  static constexpr int32_t kIdSort = 0x10001104;
  static constexpr int32_t kIdSearch = 0x10001107;
  static constexpr int32_t kIdSearchField = 0x10001108;
  static constexpr int32_t kIdCloseSearch = 0x10001109;
  static constexpr int32_t kIdSortName = 0x10001110;
  static constexpr int32_t kIdSortTime = 0x10001111;

  explicit CViewMediaBar(CViewInst* inst);
  ~CViewMediaBar() override;

  int32_t Create(CViewBase* parent, CJsonNode* node) override;
  int32_t CreateChild(CJsonNode* node) override;
  int32_t Draw(bool present) override;
  int32_t DrawTo(AVFrame* target, const qorRect* clip) override;
  int32_t OnChildEvent(CViewBase* sender, int32_t code) override;
  int32_t OnChildNotify(CViewBase* sender, int32_t kind, int32_t value, int32_t extra) override;

  virtual int32_t UpdateButtons();
  virtual int32_t RunSearch();
  virtual int32_t DrawLines();
  virtual int32_t ArrangeTabs();
  virtual int32_t ShowSortMenu(CViewBase* sender);

  CViewEditTxt* GetSearchField() { return searchField; }

 private:
  void ShowSearchButton(bool search);
  CViewBase* Button(int32_t id);

  CViewMedia* owner = nullptr;
  CViewEditTxt* searchField = nullptr;
  CViewMenu* sortMenu = nullptr;
};
