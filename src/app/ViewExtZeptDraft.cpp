/*
 * Runs the partner drafts dialog. The constructor looks up the drafts folder, and loading the
 * layout converts that folder's catalogue into a list file in the data folder that the tile list
 * then shows. Presses and releases go to the list first, so a tile can be chosen. The import
 * button then takes the chosen tile's newest project: it marks it as the pending import, starts a
 * new project through the top bar, posts an open-project event with the path and closes the
 * dialog.
 */
#include "app/ViewExtZeptDraft.h"

#include <cstring>

#include "app/ViewExtOption.h"
#include "app/ViewMain.h"
#include "app/ViewStart.h"
#include "app/ViewTopBar.h"
#include "core/Result.h"
#include "medialib/MediaItem.h"
#include "view/ViewInst.h"

using namespace qor;

CViewExtZeptDraft::CViewExtZeptDraft(CViewInst* view) : CViewExtFuncBase(view) {
  CBaseObject::SetName("CViewExtZeptDraft");
  opaque = true;
  // Looked up once; ImportDrafts and ScanDrafts both use this folder.
  folder = zept::LookupDraftFolder(inst ? inst->dataFolder : nullptr);
}

CViewExtZeptDraft::~CViewExtZeptDraft() {
  // Posts a present-view event naming the dialog as it goes.
  if (inst) inst->PostEvent(kEvPresentView, -1, 0, this, -1);
}

int32_t CViewExtZeptDraft::LoadJsonFile(const char* path, int32_t flags) {
  const int32_t r = CViewExtFuncBase::LoadJsonFile(path, flags);
  ImportDrafts();
  return r;
}

int32_t CViewExtZeptDraft::CreateChild(CJsonNode* node) {
  // Only the layout node named "viewMediaDraft" becomes the tile list, created with this dialog as
  // its second argument; every other node goes to the base.
  if (node && node->m_pName && strcmp(node->m_pName, "viewMediaDraft") == 0) {
    list = new CViewMediaZeptDraft(inst, this);
    list->Create(this, node);
    return 0;
  }
  return CViewExtFuncBase::CreateChild(node);
}

int32_t CViewExtZeptDraft::DrawBackground() {
  const int32_t r = CViewExtFuncBase::DrawBackground();
  CViewExtOption::DrawTitleStrip(this, inst, bitmap);
  return r;
}

int32_t CViewExtZeptDraft::Draw(bool present) { return CViewExtOption::DrawToolDialog(this, inst, present); }

int32_t CViewExtZeptDraft::ImportDrafts() {
  if (!inst) return kErrState;
  listPath = std::string(inst->dataFolder) + "qorZeptDraft.json";
  if (zept::ConvertCatalogue(folder, listPath) != 0) return kErrFailed;
  // The panel reads the list on its next draw; while a partner project
  // is still loading it takes none.
  if (list && list->SetListSource(listPath.c_str(), CViewMediaZeptDraft::kMediaType) == 0) list->SetDirty(true);
  return 0;
}

int32_t CViewExtZeptDraft::ScanDrafts() {
  CViewMediaItem* tile = list ? list->GetCurrentItem() : nullptr;
  if (!tile || tile->mediaFile.empty() || !inst) return kNotAvailable;
  std::string path;
  const int32_t r = zept::NewestProject(folder, tile->mediaFile, &path);
  if (r != 0) return r;
  // The path stays pending until the project's load has ended.
  inst->SetPendingImport(path.c_str());
  // A board with items gives way to a new draft, which the partner's
  // project then fills.
  CViewMain* main = dynamic_cast<CViewMain*>(inst->rootView);
  if (CViewTopBar* bar = main ? dynamic_cast<CViewTopBar*>(main->topBar) : nullptr) bar->NewProject();
  inst->PostEvent(CViewMain::kEvOpenProject, 1, 0, const_cast<char*>(path.c_str()), 0);
  return PostClose();
}

int32_t CViewExtZeptDraft::DispatchMouse(int32_t code, int32_t x, int32_t y, int32_t flags, int32_t extra) {
  // Only presses and releases are offered to the list; moves and other codes go straight to the
  // base.
  if ((code == kMouseLDown || code == kMouseLUp) && list && list->OnMouseEvent(code, x, y, flags, extra) == 0) {
    SetDirty(false);
    return 0;
  }
  return CViewExtFuncBase::DispatchMouse(code, x, y, flags, extra);
}

int32_t CViewExtZeptDraft::OnChildEvent(CViewBase* sender, int32_t code) {
  if (!sender || code != kMouseLUp) return 0;
  switch (sender->GetViewID()) {
    case kIdClose:
    case kIdNo:
      return PostClose();
    case kIdImport:
      return ScanDrafts();
    default:
      return 0;
  }
}
