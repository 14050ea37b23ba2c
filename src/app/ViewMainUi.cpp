// The interface half of the main view's event handler: the draft-saved
// notice in the top bar, scrubbing with the play head, automatic scrolling
// of the timeline while the play head is dragged near an edge, the monitor's
// frame and play-range events, and the end of the media library's
// temporary preview item.
#include <GLFW/glfw3.h>

#include "app/ViewMain.h"
#include "app/ViewTopBar.h"
#include "core/Result.h"
#include "engine/ViewEngn.h"
#include "monitor/ViewMovie.h"
#include "monitor/ViewMovieCvs.h"
#include "prop/ViewPropAnimate.h"
#include "view/ViewEngnAdapter.h"
#include "view/ViewInst.h"

using namespace qor;

int32_t CViewMain::OnUiEvent(qorEventItem* e) {
  if (!e || !inst) return kErrArg;
  CViewMovie* movie = MoviePane();
  CViewMovieCvs* canvas = movie ? movie->Canvas() : nullptr;
  switch (e->code) {
    case kEvDraftSaved: {
      CViewTopBar* bar = dynamic_cast<CViewTopBar*>(topBar);
      if (!bar) return kErrState;
      if (e->value != 0) {
        bar->SetStatusText(inst->GetText("qorDraftSaved", "Draft saved!"));
        // Queued with the bar as data: a later save replaces the clearing.
        inst->PostEvent(kEvDraftSaved, 0, 0, bar, 2000);
      } else {
        bar->SetStatusText("");
      }
      bar->SetDirty(false);
      bar->Draw(true);
      return 0;
    }
    case 0x50000010:
    case 0x50000050:
      return 0;
    case 0x50000012:
      BoardDraw();
      return 0;
    case kEvScrub:
      // Only a slow pointer moves the play head (at most 96 px/s over the
      // last four samples).
      if (e->value == 0 || GetMouseSpeed(0, 4) > 96) return 0;
      inst->SetPlayPos(e->param, 0, 0);
      if (canvas) canvas->Refresh(true, 3);
      return 0;
    case kEvAutoScroll: {
      const double perPixel = inst->zoom > 0 ? inst->zoom : 1.0;
      inst->viewStart += e->param;
      if (inst->viewStart < 0) inst->viewStart = 0;
      inst->viewEnd = inst->viewStart + (int64_t)((double)inst->boardWidth * perPixel);
      if (inst->engn) inst->engn->SetBoardView(perPixel, inst->viewStart, inst->viewEnd);
      inst->SetPlayPos(inst->playPos + e->param, 0, 0);
      BoardDraw();
      if (monitorPane) {
        monitorPane->SetDirty(false);
        monitorPane->Draw(true);
      }
      const bool held =
          window && glfwGetMouseButton(static_cast<GLFWwindow*>(window), GLFW_MOUSE_BUTTON_LEFT) == GLFW_PRESS;
      if (held && inst->playPos >= 1 && inst->playPos < inst->duration) {
        const int64_t step = (int64_t)(16.0 * perPixel);
        if (inst->playPos + step >= inst->viewEnd)
          inst->PostEvent(kEvAutoScroll, 1, step, nullptr, 10);
        else if (inst->playPos < inst->viewStart + step)
          inst->PostEvent(kEvAutoScroll, -1, -step, nullptr, 10);
      }
      return 0;
    }
    case CViewMovieCvs::kEvFrameShown: {
      CViewBase* bar = movie ? (CViewBase*)movie->Bar() : nullptr;
      if (inst->IsEditing()) {
        if (bar) {
          bar->SetDirty(false);
          bar->Draw(true);
        }
        return 0;
      }
      if (!inst->IsPlaying() || fullScreen) return 0;
      if (bar) {
        bar->SetDirty(false);
        bar->Draw(true);
      }
      if (inst->playPos >= inst->viewEnd && inst->zoom > 0) {
        inst->viewStart = inst->playPos;
        inst->viewEnd = inst->viewStart + (int64_t)((double)inst->boardWidth * inst->zoom);
        if (boardPane) boardPane->SetDirty(true);
      }
      BoardDraw();
      return 0;
    }
    case CViewMovieCvs::kEvRangeEnd: {
      if (e->param < 0) {
        // Past the end: playback pauses and the range is cleared, so the
        // canvas follows edits again.
        PropSetPlayRange(inst, 0, 0);
        if (canvas) canvas->SetPlayRange(0, 0);
        return PausePlayback();
      }
      // The range the property panels chose plays from its start; the
      // canvas stops at its end.
      int64_t start = 0, end = 0;
      PropGetPlayRange(inst, &start, &end);
      if (canvas) canvas->SetPlayRange(start, end);
      inst->SetPlayPos(inst->SnapTime(e->param), 0, 0);
      return StartPlayback();
    }
    case kEvPreviewChanged:
      if (!mediaPane) return kErrState;
      mediaPane->SetDirty(true);
      mediaPane->Draw(true);
      return 0;
    case kEvPreviewEnded: {
      PausePlayback();
      if (CViewEngnAdapter* a = dynamic_cast<CViewEngnAdapter*>(inst->engn))
        if (inst->previewItem) a->Bridge()->DeleteItem(inst->previewItem);
      inst->previewItem = nullptr;
      inst->SetPlayPos(inst->previewStart, 0, 0);
      if (monitorPane) {
        monitorPane->SetDirty(true);
        monitorPane->Draw(true);
      }
      return 0;
    }
    default:
      return kErrFailed;
  }
}
