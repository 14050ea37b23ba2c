// The main view's application event handler: engine notifications, the
// views' requests and the export chain. It tells panes to redraw, calls the
// engine bridge and posts follow-up events; it never computes media itself.
// Pane operations go through the hooks of CViewEvent, which answer
// 0x80100008 while the pane they need does not exist.
#include <GLFW/glfw3.h>

#include <cstring>
#include <string>
#include <typeinfo>

#include <unistd.h>

#include "app/ViewMain.h"
#include "app/ViewMainSwitch.h"
#include "app/ViewMaker.h"
#include "app/ViewStart.h"
#include "board/ViewBoard.h"
#include "board/ViewBoardMovie.h"
#include "board/ViewItemKinds.h"
#include "monitor/ViewMovie.h"
#include "monitor/ViewMovieCvs.h"
#include "core/BaseLog.h"
#include "core/OsLayer.h"
#include "core/RellJsonPro.h"
#include "core/Result.h"
#include "medialib/Media.h"
#include "medialib/MediaLocal.h"
#include "view/ViewInst.h"
#include "view/ViewMsgBox.h"
#include "view/ViewPopup.h"

using namespace qor;

namespace {

int64_t EngineValue(CViewEngnLink* engn, int32_t code, int64_t def) {
  int64_t v = def;
  if (!engn || engn->GetInfo(code, &v) != 0) return def;
  return v;
}

}  // namespace

void CViewMain::ReadDraftSettings() {
  CViewEngnLink* bridge = inst ? inst->engn : nullptr;
  if (!bridge) return;
  int64_t frameDur = EngineValue(bridge, 3, inst->frameDuration);
  if (frameDur < 10000) frameDur = 40000;
  inst->frameDuration = (int32_t)frameDur;
  inst->movieWidth = (int32_t)EngineValue(bridge, 1, inst->movieWidth);
  inst->movieHeight = (int32_t)EngineValue(bridge, 2, inst->movieHeight);
  inst->audioRate = (int32_t)EngineValue(bridge, 5, inst->audioRate);
  inst->duration = EngineValue(bridge, 38, inst->duration);
}

int32_t CViewMain::OnEvent(qorEventItem* e) {
  if (!e) return kErrArg;
  const int32_t code = e->code;
  if (code == kEvFileAnswer) {
    // A file dialog's answer reaches whoever asked, panes or not.
    qorFileAnswer* a = static_cast<qorFileAnswer*>(e->data);
    if (a && a->answer) a->answer(a->result, a->paths.c_str());
    return 0;
  }
  // Before the editor panes exist only closing popups, download progress
  // and the start page's choice act.
  // The start page's own delayed answers (its version check) reach it too.
  const bool forStartPage = code == kEvDelayed && startPage && e->data == startPage;
  if (!HasPanes() && code != kEvClosePopup && code != kEvDownload && code != kEvStartChoice && !forStartPage)
    return kErrState;
  CViewEngnLink* bridge = inst ? inst->engn : nullptr;

  switch (code) {
    // ---- Timeline and items ----
    case kEvPlayHead: {
      // A step of the play head (param = new time) or the end of the movie
      // reached while playing (param < 0).
      int32_t frame = 0;
      if (e->param >= 0) {
        const int64_t t = inst->SnapTime(e->param);
        inst->playPos = t;
        if (bridge) bridge->Seek(t);
        frame = RequestCanvasFrame(3);
        // The bar's time and slider follow the new position.
        if (frame == 0 && !fullScreen) MonitorBarDraw();
      } else {
        PausePlayback();
        BoardDraw();
      }
      // The board's play-head column moves only when the canvas took the
      // frame and the board is on screen.
      if (frame == 0 && !fullScreen) {
        if (CViewBoard* board = dynamic_cast<CViewBoard*>(boardPane)) {
          if (board->GetMovie()) board->GetMovie()->DrawPlayColumn();
          board->SetDirty(true);
          board->Draw(true);
        }
      }
      return 0;
    }
    case kEvItemsAdded:
      if (modeSwitch && modeSwitch->IsAnimating() && e->data) {
        inst->PostEvent(kEvItemsAdded, e->value, e->param, e->data, 100);
        return 0;
      }
      if (exportDialog || messageBox) return 0;
      if (RequestCanvasFrame(3) == 0 && propPane && inst->currentItem) {
        propPane->SetDirty(true);
        propPane->Draw(true);
      }
      return 0;
    case kEvPreviewPos:
      if (e->value < 0) return RemoveEvents(kEvPreviewPos);
      if (inst->playPos >= inst->viewEnd && inst->zoom > 0) {
        inst->viewStart = inst->playPos;
        inst->viewEnd = inst->viewStart + (int64_t)((double)inst->boardWidth * inst->zoom);
        BoardDraw();
      }
      return 0;
    case kEvHistory:
      if (boardPane) {
        if (e->value == 260) boardPane->SetDirty(true);
        boardPane->Draw(true);
      }
      PropReload();
      RequestCanvasFrame(3);
      return 0;
    case CViewItemEvent::kEventShotPicture:
      // A shot or preset of a board item: the canvas saves its picture.
      if (e->data)
        if (CViewMovieCvs* canvas = MoviePane() ? MoviePane()->Canvas() : nullptr)
          return canvas->RequestSnapshot(static_cast<const char*>(e->data));
      return kErrState;
    case kEvItemRemoved:
      if (e->data && e->value == 0) return RemoveEventsWithData(e->data, 0);
      // An item that rode on a clip loses its attached view.
      if (e->data)
        if (CViewBoard* board = dynamic_cast<CViewBoard*>(boardPane))
          BoardRemoveChildItem(board->GetMovie(), e->data, 0, 0);
      RequestCanvasFrame(3);
      BoardDraw();
      return 0;
    case kEvItemParam:
      return OnItemParam(e->data, e->value, e->param);
    case kEvItemContent:
      if (e->value == 200) ForEachItemUpdate(e->data);
      return 0;
    case kEvMediaReady: {
      // An engine item whose media is ready: its view reads it again; an
      // item without a view gets one, on its clip when it rides on one,
      // else in the row of its track.
      CViewBoard* board = dynamic_cast<CViewBoard*>(boardPane);
      CViewBoardMovie* movie = board ? board->GetMovie() : nullptr;
      if (!e->data || !movie) {
        RequestCanvasFrame(3);
        if (movie) movie->SetDirty(true);
        BoardDraw();
        return 0;
      }
      BoardItemAdded(movie, e->data);
      BoardDraw();
      return 0;
    }
    case kEvMediaData:
      // New thumbnails or wave values: the item views ask the pool again.
      if (CViewBoard* board = dynamic_cast<CViewBoard*>(boardPane))
        if (CViewBoardMovie* movie = board->GetMovie()) movie->RefreshMedia();
      BoardDraw();
      return 0;
    case kEvItemMoved:
      // The engine put an item on another track (value = its id).
      if (CViewBoard* board = dynamic_cast<CViewBoard*>(boardPane))
        if (CViewBoardMovie* movie = board->GetMovie()) movie->MoveItemToTrack(e->data, e->value, kRelayoutOnEvents);
      BoardDraw();
      return 0;
    case kEvDelete:
      BoardDelete();
      PropReload();
      if (bridge) bridge->RenderAt(inst->playPos, 0, 0, 3);
      return 0;
    case kEvReverseProgress:
    case kEvReverseFailed:
      if (CViewMsgBox* box = dynamic_cast<CViewMsgBox*>(messageBox)) {
        if (box->IsShow()) box->SetProgress(code == kEvReverseFailed ? -1 : e->value);
      }
      // The reversed copy is made: a canvas pass switches the clip to it
      // (the engine then reports 100, which closes the box). The pass is
      // asked for even while the box hides the canvas.
      if (code == kEvReverseProgress && e->value == 99)
        if (CViewMovie* movie = MoviePane())
          if (movie->Canvas()) movie->Canvas()->QueueDraw(false);
      return 0;

    // ---- Export ----
    case kEvExportProgress: {
      CViewMaker* maker = dynamic_cast<CViewMaker*>(exportDialog);
      if (!inst->IsExporting() || !maker) return kErrState;
      return maker->OnExportProgress(e->value, e->param, e->data);
    }
    case kEvExportClosed:
      if (!exportDialog) return kErrState;
      RemoveChild(exportDialog, false);
      delete exportDialog;
      exportDialog = nullptr;
      inst->SetState(CViewInst::kStateEditing);
      ShowCanvas(true);
      RedrawPanes(0xffff, true);
      return 0;
    case kEvExportDone: {
      CViewMaker* maker = dynamic_cast<CViewMaker*>(exportDialog);
      if (!maker) return kErrState;
      if (CViewMovie* movie = MoviePane())
        if (movie->Canvas()) movie->Canvas()->EndExport();
      // The dialog stays open after its export: the canvas window, no
      // longer placed over the dialog's picture, would stand over the
      // dialog's right part at the monitor's place. It stays hidden (the
      // monitor shows its last picture) until the dialog closes.
      ShowCanvas(false);
      // Only a file the engine reports as completely written, that exists
      // and is not empty, goes into the exported-movie list; a failed
      // export's broken file is removed.
      const bool ok = maker->OnExportEnded(e->value);
      maker->OnExportFinished();
      const char* out = maker->GetOutputPath();
      if (!ok && out && *out) unlink(out);
      if (CViewMaker::Presets(inst).batchExport) {
        // Each entry's end is recorded; a failed one does not stop the
        // entries after it.
        if (!ok) QLOG_WARN("Batch export of %s failed.", out ? out : "");
        batchResults.push_back({out ? out : "", ok});
        inst->PostEvent(kEvExportNext, 0, 0, nullptr, 500);
        return 0;
      }
      if (!ok) return 0;
      DirCreatePath((std::string(inst->dataFolder) + "local/movie/").c_str());
      CRellJsonPro list;
      list.AddExportedMovie(inst, out);
      inst->SetPlayPos(maker->GetSavedPlayPos(), 0, 0);
      return 0;
    }
    case kEvExportNext:
      return ExportNextBatchItem(e->data);

    // ---- Project load ----
    case kEvLoadStart: {
      inst->SetState(CViewInst::kStateLoading);
      ReadDraftSettings();
      return 0;
    }
    case kEvTrackCreated:
    case kEvItemOnTrack:
    case kEvAttachedItem:
    case kEvBoardRedraw:
      if (!inst->IsReloading()) BoardDraw();
      return 0;
    case kEvLoadDone: {
      if (bridge) bridge->SetInfo(0x50001, 0, 0, nullptr);
      // A partner project opened as a new draft has finished loading: the
      // local panel is offered it (it takes no partner catalogue), the
      // pending path goes, and the draft index records the draft. A load
      // that failed clears the path too, so partner lists work again.
      if (inst->pendingImport) {
        CViewMedia* media = dynamic_cast<CViewMedia*>(mediaPane);
        if (e->value >= 0 && media && media->GetLocalPanel())
          media->GetLocalPanel()->SetListSource(inst->pendingImport, 2000);
        inst->SetPendingImport(nullptr);
        if (e->value >= 0) {
          CRellJsonPro index;
          index.UpdateDraftIndex(inst->draftFolder, inst->draftName, inst);
        }
      }
      if (e->value < 0) {
        inst->SetState(CViewInst::kStateEditing);
        ShowMessage("qorAbout", "Open file failed.", 1, this);
        return 0;
      }
      // The draft's own frame time and sizes, read again now that the whole
      // project is in: the pane layout below fits the picture to them.
      ReadDraftSettings();
      inst->UpdateZoom();
      BoardSyncWithEngine();
      const int64_t now = EngineValue(bridge, 37, 0);
      int64_t perPixel = EngineValue(bridge, 35, 0);
      inst->viewStart = EngineValue(bridge, 33, inst->viewStart);
      inst->SetPlayPos(now, 0, 0);
      // The loaded clips reach the media-source pool and their tracks'
      // decoders (done here, on this thread) before the state lets the
      // canvas thread compose the draft: a composition running meanwhile
      // would find the clips without decoders and show no picture.
      if (bridge) bridge->SetInfo(41, 0, 0, nullptr);
      inst->SetState(CViewInst::kStateEditing);
      inst->zoom = perPixel > 0 ? (double)perPixel : 5.0;
      if (e->value == 1) {
        inst->viewStart = 0;
        inst->viewEnd = (int64_t)((double)inst->boardWidth * inst->zoom);
      }
      // The engine tells the movie's duration only once it has left its
      // loading state, which handing the items to the media workers above
      // ends. The zoom is set after that: with no duration the board keeps
      // its earlier view end and rows, and presses would be placed on
      // another time scale than the one the rows show.
      BoardSetZoom(inst->zoom);
      pressPane = kPaneBoard;
      LoadLayout();
      RedrawPanes(0xffff, true);
      return 0;
    }

    // ---- Interface events ----
    case kEvClosePopup:
      return ClosePopupEvent(e);
    case kEvPresentView:
      if (e->value < 0) return RemoveEvents(kEvPresentView);
      if (CViewBase* v = static_cast<CViewBase*>(e->data)) {
        if (e->value >= 1) v->SetDirty(false);
        v->Draw(false);
        PresentView(v, v->GetBitmap());
      }
      return 0;
    case kEvDownload: {
      CViewMsgBox* box = dynamic_cast<CViewMsgBox*>(messageBox);
      if (!box || !box->IsShow()) return kErrState;
      if (e->value < 0) {
        box->SetShow(false);
        Step(0xffff);
      } else if (e->value == 100) {
        box->SetShow(false);
        if (e->param >= 1)
          restartRequest = true;
        else
          StartPublishTool();
      } else {
        box->SetProgress(e->value);
      }
      return 0;
    }
    case kEvDelayed:
      // A view's own delayed callback (the track area's hover end).
      if (CViewBase* v = static_cast<CViewBase*>(e->data)) return v->OnDelayedEvent(e->value, e->param, e->data);
      return 0;
    case kEvCaret: {
      // A caret tick of a text field: a field given with it takes the
      // capture; the field holding it redraws (and asks for the next tick).
      if (e->data) captureView = static_cast<CViewBase*>(e->data);
      if (CViewBase* field = captureView) {
        field->SetDirty(false);
        field->RequestRedraw(field);
      }
      return 0;
    }
    case kEvTooltip:
      // A tooltip's delay ran out: the hidden tooltips of that view id show.
      for (int32_t i = 0; CViewPopup* p = GetPopup(i); ++i) {
        const char* name = p->GetViewName();
        if (!name || std::strcmp(name, "CViewTooltip") != 0 || p->GetViewID() != e->value || p->IsShow()) continue;
        p->SetShow(true);
        p->SetDirty(false);
      }
      return 0;
    case kEvStartChoice:
      return OnStartChoice(e);
    case kEvSpeechResult:
      if (bridge && e->data) {
        struct Result {
          void* item;
          int32_t type;
          char* path;
        }* r = static_cast<Result*>(e->data);
        bridge->SetParamSelected(r->item, 0x10010, r->type, 0, nullptr, true);
        bridge->SetParamSelected(r->item, 0x10011, 0, 0, r->path, true);
      }
      return 0;
    case 0x50000080:
      return OnRecordingFinished(e);
    case kEvOpenSpeechDialog:
      return OpenSpeechDialog(e->data);
    case kEvOpenSubttCheck:
      return OpenSubttCheck();
    case CViewMainSwitch::kEvSwitchStep: {
      CViewMainSwitch* sw = dynamic_cast<CViewMainSwitch*>(modeSwitch);
      return sw && e->data == static_cast<void*>(sw) ? sw->Step() : kErrState;
    }
    default:
      break;
  }
  const int32_t ui = OnUiEvent(e);
  if (ui != kErrFailed) return ui;
  return OnMediaEvent(e);
}

void CViewMain::ForEachItemUpdate(void* item) {
  struct Walk {
    static void Run(CViewBase* v, void* item) {
      CObjectList<CViewBase>& kids = v->Children();
      POSITION pos = kids.GetHeadPosition();
      while (pos) {
        CViewBase* c = kids.GetNext(pos);
        c->OnItemUpdate(item);
        Run(c, item);
      }
    }
  };
  Walk::Run(this, item);
}

int32_t CViewMain::ClosePopupEvent(qorEventItem* e) {
  CViewBase* view = static_cast<CViewBase*>(e->data);
  if (!view) return 0;
  if (view == messageBox) {
    if (overChild == view) overChild = nullptr;
    RemoveChild(view, false);
    delete view;
    messageBox = nullptr;
    ShowCanvas(true);
    RedrawPanes(0xffff, true);
    return 0;
  }
  if (view == startPage) {
    if (e->value == 1) return StartPublishTool();
    if (e->value == 2) {
      return OfferPublishTool();
    }
    if (overChild == view) overChild = nullptr;
    startPage = nullptr;
    // The splash (a start popup of the base kind) ends into the start page.
    const bool splash = typeid(*view) == typeid(CViewStart);
    if (splash) RemoveEventsWithData(view, 0);
    delete view;
    if (splash) return OpenStartPage();
    inst->SetState(CViewInst::kStateEditing);
    CreatePanes(nullptr, nullptr);
    return 0;
  }
  // A popup still listed is unregistered; a child view is detached.
  if (CViewPopup* popup = dynamic_cast<CViewPopup*>(view)) CViewEvent::RemovePopup(popup);
  RemoveChild(view, false);
  if (overChild == view) overChild = nullptr;
  if (view == toolDialog) toolDialog = nullptr;
  if (view == exportDialog) {
    // The canvas stops a running export before the dialog it reads goes.
    // Closing never records a movie: a cancelled export's partial file is
    // removed, and a cancelled save dialog started nothing.
    CViewMaker* maker = dynamic_cast<CViewMaker*>(view);
    CViewMovieCvs* canvas = MoviePane() ? MoviePane()->Canvas() : nullptr;
    if (canvas) canvas->EndExport();
    if (maker && maker->GetExportPosition() >= 0 && !maker->Succeeded() && maker->GetOutputPath()[0])
      unlink(maker->GetOutputPath());
    if (canvas) canvas->SetExportSource(nullptr);
    exportDialog = nullptr;
    inst->SetState(CViewInst::kStateEditing);
    if (e->value == 1) StartPublishTool();
    if (e->value == 2) {
      if (overChild == view) overChild = nullptr;
      delete view;
      OfferPublishTool();
      RedrawPanes(0xffff, true);
      return 0;
    }
  }
  delete view;
  ShowCanvas(true);
  RedrawPanes(0xffff, true);
  return 0;
}
