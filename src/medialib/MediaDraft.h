// The draft panel of the media library: the user's drafts from the draft
// index ("local/draft/qorMediaLocalDraft.json"), one per row, newest name
// first, the open draft framed. Its menu opens, renames or deletes a draft
// and lists the history snapshots kept in the draft's "hist/" folder; a
// chosen snapshot replaces the draft's project and the draft reopens.
#pragma once
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "medialib/MediaList.h"

// One history snapshot: its file name and the label of its time.
struct CQorDraftItem {
  std::string file;
  std::string label;
};

class CViewMediaDraft : public CViewMediaList {
 public:
  static constexpr int32_t kRowHeight = 62;
  static constexpr int32_t kHistoryRow = 22;

  CViewMediaDraft(CViewInst* inst, CViewMediaListEvent* owner);
  ~CViewMediaDraft() override;

  int32_t DrawTo(AVFrame* target, const qorRect* clip) override;
  int32_t Relayout() override;
  CViewMediaItem* ItemAt(int32_t x, int32_t y) override;
  int32_t OnChildNotify(CViewBase* sender, int32_t kind, int32_t value, int32_t extra) override;
  int32_t OnMouseEvent(int32_t code, int32_t x, int32_t y, int32_t flags, int32_t extra) override;
  int32_t OnMessageBoxResult(int64_t requestCode, int32_t button, intptr_t userData) override;
  int32_t RemoveChecked() override;
  int32_t SetListSource(const char* source, int32_t type) override;
  int32_t LoadList(const char* path, bool favourites) override;
  int32_t BuildItems(CJsonNode* top, CObjectList<CViewMediaItem>* target) override;
  int32_t DrawItems(AVFrame* target) override;
  int32_t SelectInRect(const qorRect* band) override;
  int32_t ShowItemMenu(int32_t x, int32_t y) override;
  int32_t Search(const char*) override { return 0; }  // the draft list stays complete

  virtual int32_t OpenDraft();
  virtual int32_t StartRename();
  virtual int32_t ApplyRename(const char* text);
  virtual int32_t DeleteCheckedDrafts();
  virtual int32_t ListHistory();
  virtual int32_t DrawHistory(AVFrame* target);
  virtual int32_t RestoreSnapshot(const std::string& file);
  virtual int32_t DeleteSnapshot(const std::string& file);

  // Makes a tile current (as a press does).
  void SetCurrent(CViewMediaItem* tile) { current = tile; }
  bool HistoryShown() const { return historyShown; }
  void ShowHistory(bool shown) { historyShown = shown; }
  const std::vector<CQorDraftItem>& History() const { return history; }
  const qorRect& HistoryBox() const { return historyBox; }
  std::string DraftsFolder() const;

 private:
  int32_t RowWidth() const { return std::max(1, rect.right - rect.left - 64); }

  std::string historyFolder;
  bool historyShown = false;
  qorRect historyBox = {0, 0, 0, 0};
  int32_t hovered = 0;
  int32_t lastPress = -100000;
  AVFrame* deleteIcon = nullptr;
  qorRect deleteRect = {0, 0, 0, 0};
  std::vector<CQorDraftItem> history;
  CViewBase* rename = nullptr;
};
