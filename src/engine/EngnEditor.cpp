/*
 * Owns one editing context and works through it: the constructor builds the context, takes the
 * timeline manager and media pool from it, creates the canvas and records the GPU vendors. The
 * preview, export and reverse engines and the project reader and writer are each created on first
 * use, kept for reuse and deleted in the destructor. The engine state stored in the context
 * controls what may run: preview is refused during an export, an export is refused during another
 * export or playback, and Stop returns the engine to editing. Command and Query dispatch numeric
 * codes to the timeline, its groups, the preview, tracks or items.
 */
#include "engine/EngnEditor.h"

#include <GL/glew.h>
#include <dirent.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "core/BaseInst.h"
#include "core/ItemParam.h"
#include "core/MediaUrl.h"
#include "core/GpuVendor.h"
#include "core/OsLayer.h"
#include "core/QorRecords.h"
#include "core/Result.h"
#include "engine/EngnMaker.h"
#include "engine/EngnPreview.h"
#include "engine/EngnUpend.h"
#include "item/ItemBase.h"
#include "movie/ItemVideoPreview.h"
#include "movie/MovieFileOpen.h"
#include "movie/MovieFileSave.h"
#include "movie/MovieItemGroup.h"
#include "movie/MovieMng.h"
#include "movie/MovieRnd.h"
#include "movie/MovieTrack.h"
#include "movie/CanvasSize.h"

extern "C" {
#include <libavutil/log.h>
}

namespace {

// These codes are matched against the list from GpuVendorCodes and against the vendor argument of
// EstimateExportSize.
enum { kVendorNvidia = 1, kVendorIntel = 2, kVendorAmd = 3 };

// Whether the engine of a context runs its playback worker (the preview
// clip then lets its pictures follow one another instead of seeking).
bool PlaybackRuns(CBaseInst* inst) {
  // A null context or engine, or an engine with no preview yet, counts as not playing.
  CEngnEditor* engine = inst ? inst->engine : nullptr;
  CEngnPreview* preview = engine ? engine->GetPreview() : nullptr;
  return preview && preview->IsPlaying();
}

}  // namespace

void CEngnEditor::SetDrmFolder(const char* folder) { GpuSetDrmFolder(folder); }

CEngnEditor::CEngnEditor() : CBaseObject(nullptr) {
  SetName("CEngnEditor");
  CMovieMng::RegisterWithContext();
  CItemVideoPreview::SetPlaybackProbe(&PlaybackRuns);
  // The timeline and media pool pointers below belong to this context, and deleting it later also
  // destroys the timeline manager.
  context = CBaseInst::InitManagers(new CBaseInst());
  m_pBaseInst = context;
  timeline = context->movieMng;
  mediaPool = context->mediaMng;
  // This back-pointer is how PlaybackRuns gets from a context to this engine's preview.
  context->engine = this;
  canvas = new CMovieCanvas(context);
  // DetectGpu writes into the context, so it must run after the context exists.
  DetectGpu();
  // Limits FFmpeg's own logging to errors.
  av_log_set_level(AV_LOG_ERROR);
}

CEngnEditor::~CEngnEditor() {
  // Stop comes first so that preview, export and reverse work has ended before those engines are
  // deleted below.
  Stop();
  CBaseInst::SetEngineState(context, CBaseInst::kStateClosing);
  // The preview, export and reverse engines, the project reader and writer
  // and the canvas are destroyed here once they exist; then the context,
  // which destroys the timeline manager.
  delete preview;
  preview = nullptr;
  delete maker;
  maker = nullptr;
  delete reader;
  reader = nullptr;
  delete writer;
  writer = nullptr;
  delete upend;
  upend = nullptr;
  delete canvas;
  canvas = nullptr;
  m_pBaseInst = nullptr;
  // The context goes last because every engine deleted above was built on it.
  delete context;
  context = nullptr;
}

// ---- Start-up ----------------------------------------------------------------------------------

int32_t CEngnEditor::Init() {
  // The flag is set before any check, so if Init fails here, the lazy calls in StartExport and
  // GetTrack do not run it again.
  glReady = 1;
  glewExperimental = GL_TRUE;
  GLenum r = glewInit();
  if (r != GLEW_OK) {
    QLOG_INFO("Init glew error, ret:%d. GL_ERR_CODE:%d, %s ", (int)r, (int)glGetError(),
              (const char*)glewGetErrorString(r));
    return qor::kErrFailed;
  }
  glGetError();  // GLEW may leave an error from its extension probing
  const char* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
  // A version string of three characters or fewer is rejected before the digits at index 0 and 2
  // are read.
  if (!version || std::strlen(version) <= 3) return qor::kErrFailed;
  QLOG_INFO("The opengl version: %s ", version);
  // Only versions above 3.2 pass: "3.3.0" passes because index 2 holds '3'; "3.2" and "2.1" fail.
  if (version[0] <= '2' || (version[0] == '3' && version[2] <= '2')) return qor::kErrFailed;
  const char* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
  QLOG_INFO("The opengl render: %s ", renderer ? renderer : "");
  return qor::kOk;
}

int32_t CEngnEditor::DetectGpu() {
  // The first vendor listed becomes gpuVendor, or 0 if none is listed. gpuOrder gets the vendors
  // that are present, in the order 1, 3, 2, with zeros after them. For example, the list {2, 1}
  // gives gpuVendor 2 and order {1, 2, 0}.
  const std::vector<int32_t> vendors = GpuVendorCodes();
  context->gpuVendor = vendors.empty() ? 0 : vendors[0];
  int32_t* order = context->gpuOrder;
  order[0] = order[1] = order[2] = 0;
  int next = 0;
  for (int32_t v : {kVendorNvidia, kVendorAmd, kVendorIntel})
    if (std::find(vendors.begin(), vendors.end(), v) != vendors.end()) order[next++] = v;
  return qor::kOk;
}

// ---- Project, preview and export -------------------------------------------------------------

int32_t CEngnEditor::OpenProject(const char* path, int32_t flags) {
  if (!path || !context || !timeline) return qor::kErrArg;
  // The project folder is the part of the path up to its last '/'.
  if (const char* slash = std::strrchr(path, '/')) {
    // For "/a/b/p.qp" the slash is at index 4, so n is 5 and the folder becomes "/a/b/". The
    // memset leaves the text terminated. A path with no slash, or a folder too long for the
    // buffer, leaves the old folder in place.
    size_t n = (size_t)(slash - path) + 1;
    if (n < sizeof(context->projectFolder)) {
      std::memset(context->projectFolder, 0, sizeof(context->projectFolder));
      std::memcpy(context->projectFolder, path, n);
    }
  }
  // One reader serves every open; Command 0x50001 deletes it so the next open creates a new one.
  if (!reader) reader = new CMovieFileOpen(context);
  return reader->Open(path, flags);
}

int32_t CEngnEditor::SaveProject(const char* path, int32_t flags) {
  // A project can be saved only while the engine is editing.
  if (!CBaseInst::IsEditing(context)) return qor::kErrState;
  if (!path || !timeline) return qor::kErrArg;
  if (!writer) writer = new CMovieFileSave(context);
  return writer->Save(path, flags);
}

int32_t CEngnEditor::StartPreview() {
  // An export drives the composition itself; playback waits for its end.
  if (CBaseInst::IsExporting(context)) return qor::kErrState;
  if (!preview) preview = new CEngnPreview(context);
  CBaseInst::SetEngineState(context, CBaseInst::kStatePreview);
  preview->Start(3);
  return qor::kOk;
}

int32_t CEngnEditor::StartExport(const char* path) {
  // An export needs GL, so Init runs here if it has not run yet.
  if (!glReady && Init() != qor::kOk) return qor::kErrState;
  if (CBaseInst::IsExporting(context) || CBaseInst::IsPlaying(context)) return qor::kErrState;
  if (!maker) maker = new CEngnMaker(context, canvas);
  // A refused export leaves the engine editing; the export engine has
  // notified the failure.
  int32_t r = maker->Start(path);
  if (r != qor::kOk) {
    CBaseInst::SetEngineState(context, CBaseInst::kStateEditing);
    return r;
  }
  CBaseInst::SetEngineState(context, CBaseInst::kStateExport);
  return qor::kOk;
}

int32_t CEngnEditor::StepExport() {
  // The caller drives an export by calling StepExport again and again after a StartExport that
  // succeeded.
  if (!maker || !CBaseInst::IsExporting(context)) return qor::kErrState;
  return maker->Step(-1);
}

int32_t CEngnEditor::Stop() {
  if (preview) preview->Stop();
  if (maker) maker->Stop();
  if (upend) {
    // A copy already made still switches its clip; a running one ends here.
    upend->Finish(this);
    upend->Stop();
  }
  CBaseInst::SetEngineState(context, CBaseInst::kStateEditing);
  return qor::kOk;
}

int32_t CEngnEditor::SetReverse(CItemBase* item, int32_t on) {
  if (!item) return qor::kErrArg;
  // Pictures cannot be reversed. Before any change, a pending copy is applied and the item's
  // cached frames are dropped.
  if (item->isPicture) return qor::kErrState;
  if (upend) upend->Finish(this);
  if (item->track) item->track->InvalidateFrames(item, 0, 0);
  if (on == 0) {
    if (upend) upend->Stop();
    return item->SetParam(QOR_PARAM_UPEND, 0, 0, nullptr);
  }
  // A reversed file left from before, with a size above zero, is reused instead of being made
  // again.
  if (item->upendPath && FileGetSize(item->upendPath) > 0) {
    // The item replaces its path text with the one given: hand it a copy.
    std::string copy(item->upendPath);
    return item->SetParam(QOR_PARAM_UPEND, 1, 0, &copy[0]);
  }
  // Otherwise the single reverse engine starts writing a copy, and Finish switches the clip once
  // the copy is done.
  if (!upend) upend = new CEngnUpend(context);
  return upend->Start(item);
}

// ---- Tracks and items ------------------------------------------------------------------------

int32_t CEngnEditor::GetTrackCount() { return timeline ? timeline->GetTrackCount() : 0; }

CMovieTrack* CEngnEditor::GetTrackAt(int32_t index, int32_t* id) {
  CMovieTrack* t = timeline ? timeline->GetTrackAt(index) : nullptr;
  if (t && id) *id = t->GetNumber();
  return t;
}

int32_t CEngnEditor::GetItemCount(CMovieTrack* track) {
  // A track this timeline does not know reports 0 items; GetItemAt below does not make this check.
  if (!track || CheckMovieTrack(track) != qor::kOk) return 0;
  return track->GetItemCount();
}

CItemBase* CEngnEditor::GetItemAt(CMovieTrack* track, int32_t index) {
  if (!track) return nullptr;
  return track->GetItemAt(index);
}

CMovieTrack* CEngnEditor::GetTrack(int32_t id) {
  if (!glReady && Init() != qor::kOk) return nullptr;
  if (!timeline) return nullptr;
  // The first track request moves the engine from no state to editing.
  if (context->engineState.load() == CBaseInst::kStateNone)
    CBaseInst::SetEngineState(context, CBaseInst::kStateEditing);
  // Returns the track with this id, or creates it and adds it to the timeline.
  if (CMovieTrack* t = timeline->FindTrack(id)) return t;
  CMovieTrack* t = new CMovieTrack(context, id);
  timeline->AddTrack(t);
  return t;
}

int32_t CEngnEditor::RemoveTrack(CMovieTrack* track) {
  if (!track || !timeline) return qor::kErrArg;
  // The track is destroyed with its items on this (the engine) thread.
  return timeline->DestroyTrack(track);
}

CItemBase* CEngnEditor::AddItem(CMovieTrack* track, const char* path, int32_t type, int64_t time) {
  if (context->engineState.load() == CBaseInst::kStateNone)
    CBaseInst::SetEngineState(context, CBaseInst::kStateEditing);
  if (!path || type == 0 || !timeline) return nullptr;
  CItemBase* item = timeline->AddItem(track, path, type, time);
  // On a linked track, adding an item is followed by closing the gaps between items.
  if (item && item->track && item->track->IsLinked()) item->track->CloseGaps(nullptr);
  return item;
}

int32_t CEngnEditor::DeleteItem(CItemBase* item) { return timeline ? timeline->DeleteItem(item) : qor::kErrState; }

int32_t CEngnEditor::MoveItem(CItemBase* item, CMovieTrack* track, int64_t time) {
  return timeline ? timeline->MoveItem(item, track, time) : qor::kErrState;
}

CItemBase* CEngnEditor::SplitItem(CItemBase* item, int64_t time, int32_t mode) {
  return timeline ? timeline->SplitItem(item, time, mode) : nullptr;
}

int64_t CEngnEditor::Seek(int64_t time) {
  // With no state or while editing, a seek only stores the position. During preview or export it
  // goes to the preview, if one exists. In both cases the requested time is returned.
  if (context->engineState.load() <= CBaseInst::kStateEditing)
    context->moviePos = time;
  else if (preview)
    preview->Seek(time);
  return time;
}

int64_t CEngnEditor::GetPosition() { return context->moviePos; }

int64_t CEngnEditor::GetDuration() {
  // The duration is recomputed on each call before the stored value is read.
  if (timeline) timeline->UpdateDuration();
  return context->movieDur;
}

void CEngnEditor::SetBoardScale(double msPerPixel, int64_t left, int64_t right) {
  context->pixelTime = msPerPixel;
  context->boardLeft = left;
  context->boardRight = right;
}

void CEngnEditor::SetThumbSize(int32_t width, int32_t height) {
  context->thumbWidth = width;
  context->thumbHeight = height;
}

void CEngnEditor::SetPreviewSize(int32_t width, int32_t height) {
  StoreCanvasWidth(context, width);
  StoreCanvasHeight(context, height);
}

void CEngnEditor::SetMovieSize(int32_t width, int32_t height) {
  // While a draft loads its own movie size holds: a size the interface
  // queued before it knew of the draft would refit every item to the wrong
  // frame. The interface reads the draft's size when the load is done.
  if (CBaseInst::IsLoading(context)) {
    QLOG_INFO("The movie size %d x %d set while a draft loads is left.", width, height);
    return;
  }
  context->movieWidth = width;
  context->movieHeight = height;
  // The timeline reacts to the new frame size.
  if (timeline) timeline->OnMovieSize();
}

void CEngnEditor::SetFrameTime(int32_t frameTime, int32_t quality) {
  context->frameTime = frameTime;
  context->exportQuality = quality;
}

int32_t CEngnEditor::RenderFrame(qorRenderFrame* request) {
  // The canvas pass runs on the engine thread: a finished reversed copy
  // switches its clip here.
  if (upend) upend->Finish(this);
  if (!canvas) return qor::kErrState;
  return canvas->Render(request);
}

int64_t CEngnEditor::EstimateExportSize(int32_t width, int32_t height, int32_t vendor, int32_t quality) {
  const CBaseInst* c = context;
  // A zero argument falls back to the context's own value.
  int64_t W = width ? width : c->movieWidth;
  int64_t H = height ? height : c->movieHeight;
  int32_t v = vendor ? vendor : c->gpuVendor;
  int64_t q = quality ? quality : c->exportQuality;
  const int64_t T = c->frameTime;
  const int64_t D = c->movieDur;
  const double B = 2073600.0;
  // This test reads the context's quality, not q. Quality above 100 is folded: 150 gives 50; 260
  // gives q1 = 160, then (60)/2 + 100 = 130; 105 gives 5, which is raised to the floor of 10.
  if (c->exportQuality > 100) {
    int64_t q1 = q - 100;
    if (q1 > 100) q1 = (q - 200) / 2 + 100;
    q = std::max<int64_t>(q1, 10);
  }
  // f grows with the frame area by the power 0.7, and is 1 when W*H equals B.
  const float f = std::pow((float)((double)(W * H) / B), 0.7f);
  double S;
  // Without a movie encoder or a hardware video encoder, the software estimate is used. With f = 1
  // and q = 100, a = 691200 and b = 259200, so the average 475200 is multiplied by D and by 1.4 or
  // 1.5, depending on the context's movie width.
  if (c->movieEnc <= 0 || c->hwVideoEnc == 0) {
    int64_t a = (int64_t)(B / 3 * f) / 100 * q;
    int64_t b = (int64_t)(B / 8 * f) / 100 * q;
    S = (double)((a + b) / 2) * (double)D * (c->movieWidth < 1920 ? 1.4 : 1.5);
    int64_t s = (int64_t)S;
    // A frame time T of 33333 leaves the size unchanged. Smaller frame times raise it by (33333 −
    // T)/45000.
    s = (int64_t)((double)s * ((double)(33333 - T) / 45000.0 + 1.0));
    return s / 1000;
  }
  // For hardware encoding, a shorter frame time raises q: a T of 16667 multiplies it by about 1.5.
  if (T < 33333) q = (int64_t)((double)q * ((double)(33333 - T) / 33333.0 + 1.0));
  switch (v) {
    case kVendorNvidia:
      S = ((B * 10 * f / 100) * q + (B * 3 * f / 100) * q) / 2 * (double)D * 0.13;
      break;
    case kVendorIntel:
    case kVendorAmd: {
      int64_t a = (int64_t)(B * 8 * f) / 100 * q;
      int64_t b = (int64_t)(B * 3 * f) / 100 * q;
      S = (double)((a + b) / 2) * (double)D * (v == kVendorIntel ? 0.13 : 0.15);
      break;
    }
    // An unknown vendor gives an estimate of 0.
    default:
      return 0;
  }
  return (int64_t)S / 1000;
}

int32_t CEngnEditor::CheckMovieTrack(CMovieTrack* track) {
  if (!timeline) return qor::kErrState;
  // A null track is accepted; only a non-null track the timeline does not hold fails.
  if (!track || timeline->IsTrack(track)) return qor::kOk;
  QLOG_WARN("It can't find the track %p when CheckMovieTrack.", (void*)track);
  return qor::kErrFailed;
}

int32_t CEngnEditor::CheckMovieItem(CItemBase* item) {
  if (!timeline) return qor::kErrState;
  // The preview track's item is accepted too.
  return (timeline->HasItem(item) || timeline->IsPreviewItem(item)) ? qor::kOk : qor::kErrFailed;
}

// ---- Numeric commands and queries --------------------------------------------------------------

int32_t CEngnEditor::Command(int32_t code, int32_t value, int64_t arg, void* ptr) {
  // Any code not handled here returns success without acting.
  switch (code) {
    case 19:
      return timeline ? timeline->SetFlag(value, arg) : qor::kOk;
    case 25:
      context->audioBitRate = value;
      return qor::kOk;
    case 41:
      return timeline ? timeline->PrepareMedia() : qor::kOk;
    case 90: {
      CMovieTrack* t = static_cast<CMovieTrack*>(ptr);
      if (!t) return qor::kOk;
      // CheckMovieTrack fails when there is no timeline, so SortTracks below always has one.
      if (CheckMovieTrack(t) != qor::kOk) return qor::kErrArg;
      t->SetNumber(value);
      if (arg > 0) timeline->SortTracks();
      return qor::kOk;
    }
    case 99: {
      auto* list = static_cast<CObjectList<CItemBase>*>(ptr);
      if (list) {
        POSITION pos = list->GetHeadPosition();
        // Every item is checked first, so one unknown item rejects the whole list before anything
        // is copied.
        while (pos)
          if (CheckMovieItem(list->GetNext(pos)) != qor::kOk) return qor::kErrArg;
      }
      return timeline ? timeline->CopyItems(list) : qor::kOk;
    }
    case 100: {
      if (!timeline || timeline->GetClipboardCount() == 0) return qor::kErrState;
      // Pastes the clipboard's head item at time arg, and writes the new item through ptr when ptr
      // is given.
      CItemBase* made = timeline->PasteItem(timeline->GetClipboardHead(), arg, value);
      if (!made) return qor::kErrFailed;
      if (ptr) *static_cast<CItemBase**>(ptr) = made;
      return qor::kOk;
    }
    case 260: {
      CMovieTrack* t = static_cast<CMovieTrack*>(ptr);
      if (!t) return qor::kErrFailed;
      if (CheckMovieTrack(t) != qor::kOk) return qor::kErrArg;
      t->CloseGaps(nullptr);
      return qor::kOk;
    }
    case 272:
      return timeline ? timeline->OpenSourcePreview(static_cast<const char*>(ptr)) : qor::kErrState;
    case 290:
      if (preview) preview->Command(code, value, arg, ptr);
      return qor::kOk;
    case 320:
    case 321:
    case 322:
      return timeline ? timeline->GetGroups()->Command(code, value, arg, ptr) : qor::kOk;
    case 0x50000: {
      CItemBase* item = static_cast<CItemBase*>(ptr);
      if (!item) return qor::kOk;
      if (CheckMovieItem(item) != qor::kOk) return qor::kErrArg;
      item->PrepareRenderer();
      return qor::kOk;
    }
    case 0x50001:
      delete reader;
      reader = nullptr;
      return qor::kOk;
    default:
      return qor::kOk;
  }
}

int32_t CEngnEditor::Query(int32_t code, int32_t* outInt, int64_t* outI64, void* ptr) {
  switch (code) {
    case 19:
      if (!ptr) return qor::kErrArg;
      *static_cast<CObjectList<qorFlagPos>**>(ptr) = timeline ? timeline->GetFlags() : nullptr;
      return qor::kOk;
    case 24:
      if (outI64) *outI64 = EstimateExportSize(0, 0, 0, 0);
      return qor::kOk;
    case 25:
      if (outInt) *outInt = context->audioBitRate;
      return qor::kOk;
    case 90: {
      CMovieTrack* t = static_cast<CMovieTrack*>(ptr);
      if (!t || !outInt) return qor::kErrArg;
      if (CheckMovieTrack(t) != qor::kOk) return qor::kErrArg;
      *outInt = t->GetNumber();
      return qor::kOk;
    }
    case 99:
      // This code returns the clipboard count itself rather than a status.
      return timeline ? timeline->GetClipboardCount() : 0;
    case 256:
      // The frame count and play position can only be read once the preview engine exists.
      if (!preview) return qor::kErrState;
      if (outInt) *outInt = context->frameCount.load();
      if (outI64) *outI64 = preview->GetPlayPosition();
      return qor::kOk;
    case 290:
      if (preview) preview->Query(code, outInt, 0);
      return qor::kOk;
    case 323:
    case 324:
      return timeline ? timeline->GetGroups()->Query(code, outInt, outI64, ptr) : qor::kOk;
    default:
      return qor::kOk;
  }
}
