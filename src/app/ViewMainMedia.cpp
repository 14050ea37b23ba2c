// The main view's side of the media library: it makes the pane, answers the
// root view's media hooks (dragged and checked tiles, imports, drops, the
// rubber band) and handles the library's redraw events.
#include <climits>
#include <cstring>
#include <string>

#include "app/ViewMain.h"
#include "app/ViewMaker.h"
#include "core/BaseLog.h"
#include "medialib/MediaBatch.h"
#include "core/Result.h"
#include "engine/ViewEngn.h"
#include "medialib/Media.h"
#include "monitor/ViewMediaPlayView.h"
#include "medialib/MediaItem.h"
#include "medialib/MediaLeft.h"
#include "medialib/MediaList.h"
#include "medialib/MediaLocal.h"
#include "view/ViewBorderBase.h"
#include "view/ViewEngnAdapter.h"
#include "view/ViewInst.h"

using namespace qor;

namespace {
CViewMedia* MediaOf(CViewBase* pane) { return dynamic_cast<CViewMedia*>(pane); }

int32_t AddFromTile(void* user, const char* path, int32_t itemType, int64_t beg, int64_t end) {
  CViewMain* main = static_cast<CViewMain*>(user);
  CViewInst* view = main ? main->GetInst() : nullptr;
  if (view && view->engn) {
    view->engn->SetInfo(53, 0, beg, nullptr);
    view->engn->SetInfo(54, 0, end, nullptr);
  }
  return main->AddMediaToBoard(path, itemType, -1, -1);
}
}  // namespace

int32_t CViewMain::AddMediaToBoard(const char* path, int32_t itemType, int32_t trackId, int64_t timeMs) {
  if (!path || !*path || !inst) return kErrArg;
  void* created = nullptr;
  // The board places the media on its active row at the play head; adding
  // leaves the undo snapshot (and the draft's save) to its caller.
  if (trackId < 0 && timeMs < 0 && AddMediaAt(path, itemType, -1, -1, &created) == 0 && created) {
    if (CViewEngnAdapter* adapter = dynamic_cast<CViewEngnAdapter*>(inst->engn))
      adapter->Bridge()->SaveProject(nullptr, false);
    return 0;
  }
  // Without a board: the first track of the kind, at the play head.
  CViewEngnAdapter* adapter = dynamic_cast<CViewEngnAdapter*>(inst->engn);
  if (!adapter) return kErrState;
  CViewEngn* bridge = adapter->Bridge();
  void* track = bridge->GetTrack(trackId >= 0 ? trackId : (itemType == 2 ? 2 : 1));
  if (!track) return kErrFailed;
  created = bridge->AddItem(track, path, itemType, timeMs >= 0 ? timeMs : inst->playPos);
  if (!created) return kErrFailed;
  bridge->SaveProject(nullptr, false);
  return 0;
}

int32_t CViewMain::OnMediaEvent(qorEventItem* e) {
  if (!e) return kErrArg;
  CViewMedia* media = MediaOf(mediaPane);
  switch (e->code) {
    case CViewMediaList::kEventRedrawPanel:  // a panel changed
    case 0x50000017:                         // a tile's download progressed
    case 0x50000018: {                       // the category column's thumb expired
      if (!media) return kErrState;
      CViewBase* data = static_cast<CViewBase*>(e->data);
      if (e->code == CViewMediaList::kEventRedrawPanel && data && data->GetParent() != media) {
        // A list embedded elsewhere (property pages) redraws itself.
        data->SetDirty(true);
        return 0;
      }
      media->SetDirty(true);
      media->Draw(true);
      // A finished media download opens the preview of its tile.
      if (e->code == 0x50000017 && e->param == 1000 && data)
        if (CViewMediaItem* tile = dynamic_cast<CViewMediaItem*>(data)) media->PreviewItem(tile, 0);
      return 0;
    }
    case CViewMediaPlayView::kEvTimer:  // the preview panel's tick
      if (CViewMediaPlayView* panel = dynamic_cast<CViewMediaPlayView*>(previewPlayer))
        return panel->OnTimer(e->value, e->param);
      return 0;
    default:
      return kErrFailed;
  }
}

int32_t CViewMain::MediaSelectAll() {
  CViewMedia* media = MediaOf(mediaPane);
  if (!media || !media->GetCurrentPanel()) return kErrState;
  return media->GetCurrentPanel()->SelectItem(0xffff);
}

int32_t CViewMain::MediaRemoveChecked() {
  CViewMedia* media = MediaOf(mediaPane);
  if (!media || !media->GetCurrentPanel()) return kErrState;
  return media->GetCurrentPanel()->RemoveChecked();
}

int32_t CViewMain::GetDragTile(qorDropTile* tile) {
  CViewMediaItem* item = dynamic_cast<CViewMediaItem*>(dragTile);
  if (!item || !tile) return kErrState;
  MediaTileToDrop(item, tile);
  return 0;
}

int32_t CViewMain::GetCheckedTiles(std::vector<qorDropTile>* tiles) {
  CViewMedia* media = MediaOf(mediaPane);
  if (!tiles || !media || !media->GetCurrentPanel()) return kErrState;
  tiles->clear();
  for (CViewMediaItem* t : media->GetCurrentPanel()->CheckedTiles()) {
    qorDropTile d;
    MediaTileToDrop(t, &d);
    tiles->push_back(d);
  }
  return 0;
}

bool CViewMain::MediaListAccepts(int32_t x, int32_t y) {
  CViewMedia* media = MediaOf(mediaPane);
  return media && media->GetCurrentPanel() && media->GetCurrentPanel()->HitTest(x, y);
}

int32_t CViewMain::MediaPanelType() {
  CViewMedia* media = MediaOf(mediaPane);
  // The batch list takes video files: the dialog offers those.
  if (media && dynamic_cast<CViewMediaBatch*>(media->GetCurrentPanel())) return 11;
  CViewMediaLocal* local = media ? media->GetLocalPanel() : nullptr;
  if (!local || media->GetCurrentPanel() != local) return -1;
  return local->GetShownKind() == 10 ? 10 : local->GetMediaType();
}

int32_t CViewMain::MediaImport(const char* path, int32_t kind) {
  CViewMedia* media = MediaOf(mediaPane);
  // Files chosen while the batch panel is shown become its entries.
  if (CViewMediaBatch* batch = media ? dynamic_cast<CViewMediaBatch*>(media->GetCurrentPanel()) : nullptr)
    return batch->AddItem(path, 1);
  CViewMediaLocal* local = media ? media->GetLocalPanel() : nullptr;
  if (!local) return kErrState;
  return local->AddDroppedFile(path, kind);
}

int32_t CViewMain::MediaDraw() {
  if (!mediaPane) return kErrState;
  mediaPane->SetDirty(true);
  return mediaPane->Draw(true);
}

int32_t CViewMain::EndPaneGesture(int32_t gesture, int32_t x, int32_t y, int32_t, int32_t) {
  CViewMedia* media = MediaOf(mediaPane);
  if (gesture != 15 || !media || !media->GetCurrentPanel()) return kErrState;
  media->GetCurrentPanel()->EndRubberBand(x, y);
  return MediaDraw();
}

// Registered once the pane exists: tiles add media through the main view.
void ViewMainWireMedia(CViewMain* main, CViewBase* pane) {
  CViewMedia* media = MediaOf(pane);
  if (!media || !main) return;
  POSITION pos = media->Panels().GetHeadPosition();
  while (pos) {
    CViewMediaList* p = media->Panels().GetNext(pos);
    p->addToBoard = &AddFromTile;
    p->addToBoardUser = main;
  }
}

// ---- Batch export ------------------------------------------------------------------------------

int32_t CViewMain::StartBatchExport(void* firstTile) {
  if (!inst || !firstTile || exportDialog || BoardCountItems() <= 0) return kErrState;
  qorExportPresets& presets = CViewMaker::Presets(inst);
  presets.batchExport = true;
  batchCurrent = nullptr;
  batchResults.clear();
  if (OpenExportDialog() != 0) {
    presets.batchExport = false;
    return kErrState;
  }
  return inst->PostEvent(kEvExportNext, 0, 0, firstTile, 0);
}

int32_t CViewMain::ExportNextBatchItem(void* tile) {
  CViewMaker* maker = dynamic_cast<CViewMaker*>(exportDialog);
  if (!inst || !maker) {
    batchCurrent = nullptr;
    return kErrState;
  }
  // The entry is looked up in the shown panel's list: a panel switched
  // away ends the batch after the current entry, and a tile removed in the
  // meantime is never followed.
  CViewMedia* media = MediaOf(mediaPane);
  CViewMediaBatch* panel = media ? dynamic_cast<CViewMediaBatch*>(media->GetCurrentPanel()) : nullptr;
  CViewMediaItem* entry = nullptr;
  if (panel) {
    CObjectList<CViewMediaItem>& tiles = panel->Tiles();
    POSITION pos = tiles.GetHeadPosition();
    while (pos) {
      CViewMediaItem* t = tiles.GetNext(pos);
      if (tile && t == tile) {
        entry = t;
        break;
      }
      if (!tile && t == batchCurrent) {
        entry = pos ? tiles.GetNext(pos) : nullptr;
        break;
      }
    }
  }
  batchCurrent = entry;
  CViewEngnLink* engn = inst->engn;
  if (!entry) {
    // The end: the single-file content goes, the dialog closes and the
    // next export from the dialog is an ordinary one again.
    if (engn) engn->SetInfo(272, 0, 0, nullptr);
    CViewMaker::Presets(inst).batchExport = false;
    return inst->PostEvent(kEvClosePopup, 0, 0, maker, 0);
  }
  const std::string output = CViewMediaBatch::OutputPath(entry->mediaFile);
  if (!engn || engn->SetInfo(272, 0, entry->duration, (void*)entry->mediaFile.c_str()) != kOk) {
    // A file the engine cannot open is reported and the batch goes on.
    QLOG_WARN("Batch export could not open %s.", entry->mediaFile.c_str());
    batchResults.push_back({output, false});
    return inst->PostEvent(kEvExportNext, 0, 0, nullptr, 0);
  }
  inst->UpdateZoom();
  return maker->StartBatchItem(output.c_str());
}
