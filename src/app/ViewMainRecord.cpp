// The main view's side of microphone recording and of the video item
// commands: a device tile dropped on free board space makes the recording
// item there; when the recording finished, the recorded file becomes an
// audio item at the recording's start on the item's row and is listed in
// the local panel, and the recording item goes. Ctrl+S and Ctrl+T reach
// the current video item as its speed-strip and attached-items commands.
#include <algorithm>
#include <string>

#include "app/ViewMain.h"
#include "board/ViewBoard.h"
#include "board/ViewBoardMovie.h"
#include "board/ViewBoardTrack.h"
#include "board/ViewItemVideo.h"
#include "board/ViewMicRecord.h"
#include "core/Result.h"
#include "medialib/Media.h"
#include "medialib/MediaLocal.h"
#include "view/ViewInst.h"

using namespace qor;

int32_t CViewMain::BoardStartRecording(void* track, int64_t timeMs, const qorDropTile& tile) {
  auto* row = static_cast<CViewBoardTrack*>(track);
  if (!row || !inst || inst->recording || recordingItem) return kErrState;
  auto* rec = new CViewItemDevAudio(row, inst);
  rec->SetMoviePos(timeMs);
  rec->SetDevice(tile.mediaFile && *tile.mediaFile ? tile.mediaFile : tile.name, tile.device);
  row->AppendItemView(rec);
  row->Relayout();
  recordingItem = rec;
  row->SetDirty(false);
  BoardDraw();
  return 0;
}

int32_t CViewMain::OnRecordingFinished(qorEventItem*) {
  auto* rec = dynamic_cast<CViewItemDevAudio*>(recordingItem);
  if (!rec) return (int32_t)0x80100008;
  CViewBoardTrack* row = rec->GetTrack();
  CViewBoard* board = dynamic_cast<CViewBoard*>(boardPane);
  if (const char* path = rec->RecordedPath()) {
    const std::string file = path;
    if (board && board->GetMovie() && row)
      board->GetMovie()->AddMediaItem(file.c_str(), 2, row, std::max<int64_t>(0, rec->GetRecordStart()), nullptr);
    if (CViewMedia* media = dynamic_cast<CViewMedia*>(mediaPane)) {
      media->ShowLocalPanel("qorMediaLocalAudio.json", 12);
      if (CViewMediaLocal* local = media->GetLocalPanel()) local->AddDroppedFile(file.c_str(), 2);
      MediaDraw();
    }
  }
  if (row) {
    row->RemoveItemView(rec);
    row->Relayout();
  }
  delete rec;
  recordingItem = nullptr;
  if (inst) inst->recording = false;
  if (board) board->SetDirty(true);
  BoardDraw();
  return 0;
}

int32_t CViewMain::BoardItemCommand(int32_t command) {
  CViewBoard* board = dynamic_cast<CViewBoard*>(boardPane);
  if (!board || !board->GetMovie() || !inst || !inst->currentItem) return kErrState;
  auto* video = dynamic_cast<CViewItemVideo*>(board->GetMovie()->FindItemView(inst->currentItem));
  if (!video) return kErrState;
  const int32_t r = video->OnViewCommand(command, 0);
  board->SetDirty(true);
  BoardDraw();
  return r;
}
