// The media-library pane: the tab bar along its top, the category column
// along its left edge and one list panel per media kind, of which exactly
// one (the current panel) is drawn and takes input. It creates the folder
// tree of the material folder that the panels write into, reads the panel
// configuration ("res/json/qorMediaMain.json", or a non-empty
// "qorMediaDebug.json" beside the program), and switches panels when a tab
// or a category is chosen.
#pragma once
#include <cstdint>
#include <vector>

#include "core/BaseList.h"
#include "medialib/MediaListEvent.h"
#include "view/ViewBorderBase.h"

class CViewMediaBar;
class CViewMediaLeft;
class CViewMediaList;
class CViewMediaLocal;
class CViewMediaItem;
class CViewMediaPlayView;

class CViewMedia : public CViewBorderBase, public CViewMediaListEvent {
 public:
  explicit CViewMedia(CViewInst* inst);
  ~CViewMedia() override;

  int32_t Create(CViewBase* parent, CJsonNode* node) override;
  int32_t CreateChild(CJsonNode* node) override;
  bool NeedRedraw() override;
  int32_t Draw(bool present) override;
  int32_t RequestRedraw(CViewBase* view) override;
  int32_t Relayout() override;
  int32_t OnMouseWheel(int32_t x, int32_t y, int32_t flags, int32_t extra) override;
  int32_t DispatchMouse(int32_t code, int32_t x, int32_t y, int32_t flags, int32_t extra) override;
  int32_t OnMediaItemPicked(CViewMediaItem* tile) override;

  virtual int32_t PreviewItem(CViewMediaItem* tile, int32_t flag);
  virtual int32_t ClosePreview();
  virtual int32_t SwitchPanel(int32_t type);
  virtual int32_t ShowLocalPanel(const char* file, int32_t type);
  virtual int32_t CountChecked();
  virtual bool Probe() { return true; }
  virtual int32_t OnNewProject() { return 0; }
  virtual int32_t AddPanel(CJsonNode* node, CViewMediaList* panel);
  virtual int32_t ConfigurePanel(CJsonNode* root, const char* key, CViewMediaList* panel);
  virtual int32_t MakeDataDir(const char* relative);

  CViewMediaList* GetCurrentPanel() { return current; }
  CViewMediaLocal* GetLocalPanel() { return local; }
  CViewMediaLeft* GetColumn() { return column; }
  CViewMediaBar* GetBar() { return bar; }
  // The open preview panel, null when none is open.
  CViewMediaPlayView* GetPreview() { return preview; }
  int32_t GetCurrentType() const { return currentType; }
  CObjectList<CViewMediaList>& Panels() { return panels; }
  // The panel of a media type (first in the panel list), null when none.
  CViewMediaList* PanelOf(int32_t type);

 private:
  CViewMediaBar* bar = nullptr;
  CViewMediaLeft* column = nullptr;
  CViewMediaLocal* local = nullptr;
  // Roles of the local side other than the media files, by media type.
  CViewMediaList* roles[8] = {nullptr};  // 20..26 -> 0..6, 25 batch
  CObjectList<CViewMediaList> panels;
  CViewMediaList* current = nullptr;
  CViewMediaPlayView* preview = nullptr;
  int32_t currentType = 0;
};
