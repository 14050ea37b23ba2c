// The main view's side of the monitor: it makes the engine bridge, and the
// root view's hooks into the monitor (redraw requests, playback, showing
// and hiding the canvas, full screen and the detached canvas) become calls
// of the monitor pane.
#include "app/ViewMain.h"
#include "core/Result.h"
#include "engine/ViewEngn.h"
#include "monitor/ViewMovie.h"
#include "monitor/ViewMovieCvs.h"
#include "view/ViewEngnAdapter.h"
#include "view/ViewInst.h"

using namespace qor;

CViewMovie* CViewMain::MoviePane() { return dynamic_cast<CViewMovie*>(monitorPane); }

CMovieCanvasLink* CViewMain::CanvasLink() {
  CViewMovie* movie = MoviePane();
  return movie ? movie->Canvas() : nullptr;
}

void CViewMain::CreateEngineBridge() {
  if (m_pEngine || !inst) return;
  // A bridge registered by someone else (a test's double) stays.
  if (inst->engn) return;
  m_pEngine = new CViewEngnAdapter(inst);
  m_pEngine->Attach();
  engn = inst->engn;
}

int32_t CViewMain::RequestCanvasFrame(int32_t value) {
  CViewMovie* movie = MoviePane();
  if (!movie || !movie->Canvas()) return kErrState;
  return movie->Canvas()->Refresh(true, value);
}

int32_t CViewMain::PausePlayback() {
  CViewMovie* movie = MoviePane();
  if (!movie || !movie->Bar()) return kErrState;
  return movie->Bar()->Pause();
}

int32_t CViewMain::MonitorBarDraw() {
  CViewMovie* movie = MoviePane();
  if (!movie || !movie->Bar()) return kErrState;
  movie->Bar()->SetDirty(true);
  return movie->Bar()->Draw(true);
}

int32_t CViewMain::StartPlayback() {
  CViewMovie* movie = MoviePane();
  if (!movie || !movie->Bar() || !inst) return kErrState;
  // Space while playing pauses or resumes the running preview.
  if (inst->IsPlaying()) return inst->engn ? inst->engn->SetInfo(290, 0, inst->playPos, nullptr) : kErrState;
  return movie->Bar()->Play();
}

int32_t CViewMain::QueryPreviewValue() {
  if (!inst || !inst->engn || !inst->IsPlaying()) return -1;
  int64_t v = 0;
  return inst->engn->GetInfo(290, &v) == 0 ? (int32_t)v : -1;
}

int32_t CViewMain::ShowCanvas(bool shown) {
  CViewMovie* movie = MoviePane();
  if (!movie || !movie->Canvas()) return kErrState;
  movie->Canvas()->SetShow(shown);
  return 0;
}

int32_t CViewMain::SetCanvasFullWindow(bool on) {
  CViewMovie* movie = MoviePane();
  if (!movie || !movie->Canvas()) return kErrState;
  return movie->Canvas()->SetFullScreen(on);
}

bool CViewMain::IsCanvasDetached() {
  CViewMovie* movie = MoviePane();
  return movie && movie->Canvas() && movie->Canvas()->IsDetached();
}

int32_t CViewMain::AttachCanvas() {
  CViewMovie* movie = MoviePane();
  if (!movie || !movie->Canvas()) return kErrState;
  return movie->Canvas()->SetDetached(false);
}
