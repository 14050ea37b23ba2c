// The small tile lists that property pages embed: the shapes of the marks
// page, the masks of the mask page with its category column, and the voices
// of the text-to-speech page. Each shows plain tiles from a list file of the
// interface archive and reports the pressed tile to its page, which applies
// the choice.
#pragma once
#include <cstdint>
#include <string>

#include "medialib/MediaList.h"

class CRellJson;
class CJsonNode;

// The press handling the three lists share: a press picks the tile under
// it; every other code is taken with no effect.
class CViewMediaPropList : public CViewMediaList {
 public:
  CViewMediaPropList(CViewInst* inst, CViewMediaListEvent* owner, const char* name, int32_t type);
  int32_t OnMouseEvent(int32_t code, int32_t x, int32_t y, int32_t flags, int32_t extra) override;
  int32_t LoadIndex(const char* file) override;
  // Index 100 or more changes nothing; else the index-th tile (from 0) is
  // the only checked one.
  int32_t SelectItem(int32_t index) override;
  int32_t GetCurrentIndex() const { return currentIndex; }

 protected:
  int32_t currentIndex = -1;
};

class CViewMediaShape : public CViewMediaPropList {
 public:
  CViewMediaShape(CViewInst* inst, CViewMediaListEvent* owner);
  int32_t SetListSource(const char* source, int32_t kind) override;
};

class CViewMediaMask : public CViewMediaPropList {
 public:
  CViewMediaMask(CViewInst* inst, CViewMediaListEvent* owner);
  int32_t SetListSource(const char* source, int32_t kind) override;
  // Moves the check mark to the current item's mask before drawing.
  int32_t DrawTo(AVFrame* target, const qorRect* clip) override;
  int32_t GetCategory() const { return category; }
  // The mask type of the current item as the list reads it; -1 without one.
  int32_t (*readMaskType)(void* user) = nullptr;
  void* readMaskTypeUser = nullptr;

 private:
  int32_t category = 11;
};

class CViewMediaSpeech : public CViewMediaPropList {
 public:
  CViewMediaSpeech(CViewInst* inst, CViewMediaListEvent* owner);
  int32_t SetListSource(const char* source, int32_t kind) override;
  // Every check mark goes, then the index-th tile gets it; no upper guard.
  int32_t SelectItem(int32_t index) override;
};

// What the mask category column tells its page.
class CViewMediaMaskOwner {
 public:
  virtual ~CViewMediaMaskOwner() {}
  virtual int32_t SetCategory(const char* listFile, int32_t category, int32_t extra) = 0;
};

// The column of mask categories beside the mask list.
class CViewMediaMaskLeft : public CViewBorderBase {
 public:
  static constexpr int32_t kRowLeft = 8, kFirstTop = 16, kRowHeight = 32;

  CViewMediaMaskLeft(CViewInst* inst, CViewMediaMaskOwner* owner);
  ~CViewMediaMaskLeft() override;
  int32_t DrawTitle() override;
  int32_t DrawTo(AVFrame* target, const qorRect* clip) override;
  int32_t OnLButtonDown(int32_t x, int32_t y, int32_t flags, int32_t extra) override;
  int32_t OnMouseWheel(int32_t x, int32_t y, int32_t flags, int32_t extra) override;

  // Reads the category file (the same file again changes nothing); 0, or
  // 0x80100001 when it cannot be read or parsed.
  virtual int32_t LoadCategories(const char* file, int32_t index);
  // Selects the row and hands its list file and category to the owner.
  virtual int32_t SelectRow(int32_t index);
  virtual int32_t GetSelectIndex() { return selectIndex; }
  int32_t RowCount() const;

 private:
  CJsonNode* RowAt(int32_t index) const;
  int32_t Notify(CJsonNode* row);

  CViewMediaMaskOwner* owner = nullptr;
  std::string file;
  CRellJson* doc = nullptr;
  int32_t selectIndex = 0;
  int32_t scroll = 0;
  int32_t contentHeight = 0;
  int32_t lastScrollTick = -100000;
};
