/*
 * The speech-to-subtitles dialog, working on the engine item given by SetItem. Start extracts the
 * item's audio range to an AAC file in the user cache, loads the speech library named by the
 * settings and starts a recognition task. The library answers through OnSpeechCallback, which
 * finds the dialog by its registry number and stores the text under resultLock. Draw takes the
 * text over, steps the progress bar every 200 ms while waiting, and after an answer creates
 * subtitle items in the timeline and closes the dialog.
 */
#include "app/ViewExtSubText.h"

#include <cstdlib>
#include <cstring>
#include <map>

#include "app/ViewExtOption.h"
#include "app/ViewWin.h"
#include "board/ViewBoard.h"
#include "board/ViewBoardMovie.h"
#include "board/ViewBoardTrack.h"
#include "board/ViewItemBase.h"
#include "board/ViewItemKinds.h"
#include "core/BaseLog.h"
#include "core/FrameDraw.h"
#include "core/ItemParam.h"
#include "core/JsonWriter.h"
#include "core/MediaUrl.h"
#include "core/Md5Hash.h"
#include "core/OsLayer.h"
#include "core/RellJson.h"
#include "core/Result.h"
#include "engine/ViewEngn.h"
#include "media/AudioExtract.h"
#include "view/BaseDraw.h"
#include "view/BaseRes.h"
#include "view/ViewEvent.h"
#include "view/ViewInst.h"

using namespace qor;

namespace {

constexpr int32_t kCodecAac = 0x15002;
constexpr int32_t kEvItemsAdded = 0x12000003;
// The item kind of a subtitle, used both as the engine request kind and as the view kind passed to
// MakeItemView.
constexpr int32_t kItemSubtitle = 4;

// The creation record the engine fills (same layout as its sub-item request).
struct qorSpeechSubttRequest {
  int32_t version = 1;
  int32_t reserved = 0;
  int32_t kind = kItemSubtitle;
  const char* path = nullptr;
  const char* text = nullptr;
  void* track = nullptr;
  // Read back after the engine call; the code treats null as no item created.
  void* out = nullptr;
};

// Dialogs a library callback may still reach, by registry number.
std::mutex g_liveLock;
// Maps each live dialog's token to the dialog; the library gets the token instead of the pointer,
// so a callback for a deleted dialog finds no entry.
std::map<uintptr_t, CViewExtSubText*> g_live;
// Tokens start at 1 and only grow, so a deleted dialog's number is not handed to a new one.
uintptr_t g_nextToken = 0;

std::string EnvText(const char* name) {
  const char* v = getenv(name);
  return v ? std::string(v) : std::string();
}

std::string FileText(const std::string& path) {
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return std::string();
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), f)) > 0 && out.size() < (1u << 20)) out.append(buf, n);
  fclose(f);
  return out;
}

}  // namespace

CViewExtSubText::CViewExtSubText(CViewInst* view) : CViewExtFuncBase(view) {
  CBaseObject::SetName("CViewExtSubText");
  if (inst) {
    styleFolder = std::string(inst->dataFolder) + "subtt/default";
    status = inst->GetText("qorAsrSubtt", "VoiceToSubtt");
  }
  std::lock_guard<std::mutex> lock(g_liveLock);
  token = ++g_nextToken;
  g_live[token] = this;
}

CViewExtSubText::~CViewExtSubText() {
  if (inst) inst->PostEvent(kEvPresentView, -1, 0, nullptr, -1);
  {
    // From here on a late callback finds no dialog.
    std::lock_guard<std::mutex> lock(g_liveLock);
    // Erasing under g_liveLock also waits for a callback already inside OnSpeechResult, since the
    // callback holds that lock for the whole call.
    g_live.erase(token);
  }
  // The task is cancelled before UnloadLibrary, which clears fnCancelTask and frees the library.
  if (taskRunning && fnCancelTask) fnCancelTask(taskId, 0);
  UnloadLibrary();
  if (audioPath[0]) FileDelete(audioPath);
}

// ---- Settings and texts -------------------------------------------------------------------------

qorSpeechSettings CViewExtSubText::ReadSettings(const char* dataFolder) {
  qorSpeechSettings s;
  if (dataFolder && *dataFolder) {
    const std::string text = FileText(std::string(dataFolder) + kSettingsFile);
    CRellJson doc;
    const char* p = text.c_str();
    size_t len = text.size();
    if (len >= 3 && (uint8_t)p[0] == 0xEF && (uint8_t)p[1] == 0xBB && (uint8_t)p[2] == 0xBF) p += 3, len -= 3;
    CJsonNode* node = len && doc.Parse(p, (int32_t)len) == 0 ? doc.GetRoot() : nullptr;
    if (node) {
      if (const char* v = node->GetValue("library")) s.library = v;
      if (const char* v = node->GetValue("host")) s.host = v;
      if (const char* v = node->GetValue("appkey")) s.appkey = v;
      if (const char* v = node->GetValue("secret")) s.secret = v;
    }
  }
  const struct {
    const char* name;
    std::string* field;
  } env[] = {{"VELMO_ASR_LIBRARY", &s.library},
             {"VELMO_ASR_HOST", &s.host},
             {"VELMO_ASR_APPKEY", &s.appkey},
             {"VELMO_ASR_SECRET", &s.secret}};
  // Each environment variable that is set replaces the file's value, even when it is empty:
  // VELMO_ASR_HOST= clears a host read from the file.
  for (const auto& e : env)
    if (getenv(e.name)) *e.field = EnvText(e.name);
  return s;
}

std::string CViewExtSubText::BuildConfig(const qorSpeechSettings& s) {
  CJsonWriter w;
  w.BeginObject();
  w.AddString("platform", "pc");
  w.AddString("device_id", "pc_0000");
  w.AddString("build_version", "zept_v205");
  w.AddString("appkey", s.appkey.c_str());
  w.AddString("secret", s.secret.c_str());
  w.AddString("url", s.host.empty() ? "" : ("https://" + s.host).c_str());
  w.AddString("model_id", "8");
  w.AddString("apply_for_source_path", "/x/zept/wendal-interface/resource/create");
  w.AddString("wait_for_complete_path", "/x/zept/wendal-interface/resource/create/complete");
  w.AddString("start_task_path", "/x/zept/wendal-interface/task");
  w.AddString("get_result_path", "/x/zept/wendal-interface/task/result");
  w.AddString("cancel_task_path", "/x/zept/wendal-interface/task/delete");
  w.EndObject();
  return std::string(w.GetText(), w.GetLength());
}

std::string CViewExtSubText::BuildTask(const char* path, const char* name, int64_t size) {
  CJsonWriter w;
  w.BeginObject();
  w.AddString("path", path ? path : "");
  w.AddInt("type", 2);
  w.AddString("name", name ? name : "");
  w.AddString("size", std::to_string(size).c_str());
  w.AddString("suffix", "aac");
  w.EndObject();
  return std::string(w.GetText(), w.GetLength());
}

std::string CViewExtSubText::CleanResult(const char* text) {
  std::string out;
  if (!text) return out;
  for (const char* p = text; *p; ++p) {
    // Drops a backslash that escapes a quote and a quote that opens an object, keeping the next
    // character: "{\"a\"} becomes {"a"}.
    if (p[0] == '\\' && p[1] == '"') continue;
    if (p[0] == '"' && p[1] == '{') continue;
    out += *p;
  }
  return out;
}

std::string CViewExtSubText::CacheFolder() {
  std::string base = EnvText("XDG_CACHE_HOME");
  // A relative or empty XDG_CACHE_HOME falls back to HOME/.cache; trailing slashes are then
  // trimmed, so "/tmp/c//" gives "/tmp/c/velmo/local/cache/".
  if (base.empty() || base[0] != '/') base = EnvText("HOME") + "/.cache";
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  return base + "/velmo/local/cache/";
}

// ---- Layout and drawing -------------------------------------------------------------------------

int32_t CViewExtSubText::DrawBackground() {
  const int32_t r = CViewExtFuncBase::DrawBackground();
  if (!bitmap) return r;
  const int32_t w = GetWidth();
  // Same look as DrawTitleStrip, but 32 pixels tall with the title 8 pixels down, and the strip is
  // filled even without a title.
  const qorRect strip = {0, 0, w, 32};
  FrameFillRect(bitmap, 0xff0c0d13, &strip);
  const char* title = GetTitle();
  if (inst && inst->painter && title && *title) {
    const qorRect at = {0, 8, w, 32};
    inst->painter->DrawTextRaw(bitmap, title, &at, GetTextColor(), 16, kAlignCenter, nullptr, true);
  }
  return r;
}

int32_t CViewExtSubText::LoadJsonFile(const char* path, int32_t flags) {
  const int32_t r = CViewExtFuncBase::LoadJsonFile(path, flags);
  btnStart = static_cast<CViewBase*>(FindById(kIdStart));
  btnStop = static_cast<CViewBase*>(FindById(kIdStop));
  // The stop button shows only while a recognition runs: StartRecognition shows it and Fail hides
  // it.
  if (btnStop) btnStop->SetShow(false);
  // The default subtitle style, refreshed at every load.
  if (inst && inst->resources && inst->dataFolder[0]) {
    const std::string folder = std::string(inst->dataFolder) + "subtt/default/";
    for (const char* name : {"config.json", "renderer.json"}) {
      uint8_t* data = nullptr;
      const int32_t size = inst->resources->ReadResource((std::string("res/subtt/default/") + name).c_str(), &data);
      if (size <= 0 || !data) continue;
      DirCreatePath(folder.c_str());
      const std::string target = folder + name;
      // Each file is written under a .tmp name and renamed only after a full write and close, so a
      // failed copy leaves the previous file in place and the temp file is removed.
      const std::string temp = target + ".tmp";
      FILE* f = fopen(temp.c_str(), "wb");
      if (!f) continue;
      const bool ok = fwrite(data, 1, (size_t)size, f) == (size_t)size;
      if (fclose(f) == 0 && ok)
        rename(temp.c_str(), target.c_str());
      else
        FileDelete(temp.c_str());
    }
  }
  int32_t c = GetHeight();
  // The bar and the status line sit above the last child (or above the bottom without children),
  // measured from the dialog top: a last child 300 below the top gives the bar rows 252 to 276 and
  // the status rows 220 to 268, both inset 16 from the sides.
  if (children.GetCount() > 0) c = children.GetTail()->GetRect().top - GetRect().top;
  barRect = {16, c - 48, GetWidth() - 16, c - 24};
  statusRect = {16, c - 80, GetWidth() - 16, c - 32};
  return r;
}

int32_t CViewExtSubText::Draw(bool present) {
  // The library's answer, handed over under the lock.
  bool arrived = false, failed = false;
  std::string text;
  {
    std::lock_guard<std::mutex> lock(resultLock);
    // The flags are cleared whenever they are set, so an answer that arrives while no wait runs
    // (progress not strictly between 0 and kReceived) is discarded.
    if (resultArrived || resultFailed) {
      arrived = resultArrived;
      failed = resultFailed;
      text.swap(result);
      resultArrived = resultFailed = false;
    }
  }
  if (progress > 0 && progress < kReceived) {
    if (arrived) {
      taskRunning = false;
      result = text;
      progress = kReceived;
    } else if (failed) {
      taskRunning = false;
      Fail("qorAsrFailed", "Recognition failed");
    }
  }
  const int32_t r = CViewExtOption::DrawToolDialog(this, inst, false);
  if (bitmap && barRect.right > barRect.left) {
    FrameFillRect(bitmap, 0xff444444, &barRect);
    // Negative progress draws a full bar; otherwise progress is read as a percentage, so with the
    // bar from 16 to 384, progress 50 fills 16 to 200.
    const int32_t p = progress < 0 ? 100 : progress;
    const qorRect done = {barRect.left, barRect.top, barRect.left + p * (barRect.right - barRect.left) / 100,
                          barRect.bottom};
    if (done.right > done.left) FrameFillRect(bitmap, 0xffdddddd, &done);
    if (inst && inst->painter && !status.empty())
      inst->painter->DrawTextRaw(bitmap, status.c_str(), &statusRect, 0xffdddddd, 16, kAlignCenter, nullptr, true);
  }
  if (present) Present();
  // kReceived moves to kDone before the subtitles are made, so a later Draw does not make them
  // again.
  if (progress == kReceived) {
    progress = kDone;
    CreateSubtitles(result.c_str());
    PostClose();
  } else if (progress > 0 && progress < kReceived) {
    const int32_t now = TimeGetTick();
    // The 31-bit mask keeps the elapsed time right across a tick wraparound; the bar gains one
    // step every 200 ms until kWaitLast and then stays there.
    if (((now - stepTick) & 0x7FFFFFFF) > 200) {
      stepTick = now;
      if (progress < kWaitLast) ++progress;
    }
  }
  return r;
}

// ---- Start, cancel, close -----------------------------------------------------------------------

int32_t CViewExtSubText::SetItem(void* engineItem) {
  item = engineItem;
  if (CViewEvent* root = inst ? dynamic_cast<CViewEvent*>(inst->rootView) : nullptr) root->ShowCanvas(false);
  return Draw(true);
}

// Returns the dialog to idle so Start can be pressed again: status text from the language table,
// buttons swapped back and cursor reset.
void CViewExtSubText::Fail(const char* key, const char* def) {
  status = inst ? inst->GetText(key, def) : def;
  progress = kIdle;
  taskRunning = false;
  if (btnStop) btnStop->SetShow(false);
  if (btnStart) btnStart->SetShow(true);
  if (CViewWin* win = inst ? dynamic_cast<CViewWin*>(inst->rootView) : nullptr) win->SetCursorShape(nullptr, 0, 0);
  SetDirty(true);
}

int32_t CViewExtSubText::StartRecognition() {
  // Only an idle dialog starts; a running or finished one answers kErrState.
  if (progress != kIdle) return kErrState;
  if (btnStop) btnStop->SetShow(true);
  status = inst ? inst->GetText("qorAsrAudio", "Export auido") : "Export auido";
  progress = kIdle;
  // Presented now so the export status is on screen before ExtractAudio is called.
  Draw(true);
  const int32_t r = ExtractAudio();
  if (r != 0) {
    // Nothing was started: say so and wait for another start.
    Fail("qorAsrFailed", "Recognition failed");
    Draw(true);
    return r;
  }
  status = inst ? inst->GetText("qorAsrWendal", "Wendal auido") : "Wendal auido";
  progress = kWaitFirst;
  stepTick = TimeGetTick();
  Draw(true);
  if (CViewWin* win = inst ? dynamic_cast<CViewWin*>(inst->rootView) : nullptr) win->SetCursorShape(nullptr, 1, 0);
  return 0;
}

int32_t CViewExtSubText::OnChildEvent(CViewBase* sender, int32_t code) {
  if (!sender || code != kMouseLUp) return 0;
  switch (sender->GetViewID()) {
    case kIdStart:
      StartRecognition();
      return 0;
    case kIdStop:
    case kIdClose:
      // Stop and Close both cancel a task that is still running, then close the dialog.
      if (progress >= 0 && progress < kReceived && taskRunning && fnCancelTask) {
        fnCancelTask(taskId, 0);
        taskRunning = false;
      }
      if (CViewWin* win = inst ? dynamic_cast<CViewWin*>(inst->rootView) : nullptr) win->SetCursorShape(nullptr, 0, 0);
      return PostClose();
    default:
      return 0;
  }
}

// ---- Library -----------------------------------------------------------------------------------

void CViewExtSubText::UnloadLibrary() {
  if (!library) return;
  // release is called while the library is still loaded; the pointers are cleared so no entry
  // point is called after LibFree.
  if (fnRelease) fnRelease(0);
  LibFree(library);
  library = nullptr;
  fnInitialize = nullptr;
  fnStartTask = nullptr;
  fnCancelTask = nullptr;
  fnRelease = nullptr;
}

int32_t CViewExtSubText::LoadSpeechLibrary() {
  // Each load starts from an unloaded library, so every start rereads the settings and initializes
  // the service again.
  UnloadLibrary();
  const qorSpeechSettings settings = ReadSettings(inst ? inst->dataFolder : nullptr);
  if (settings.library.empty()) return kErrFailed;
  library = LibLoad(settings.library.c_str());
  if (!library) return kErrFailed;
  fnInitialize = reinterpret_cast<qorSpeechInitializeFn>(LibGetSymbol(library, "initialize"));
  fnStartTask = reinterpret_cast<qorSpeechStartTaskFn>(LibGetSymbol(library, "start_task"));
  fnCancelTask = reinterpret_cast<qorSpeechCancelTaskFn>(LibGetSymbol(library, "cancel_task"));
  fnRelease = reinterpret_cast<qorSpeechReleaseFn>(LibGetSymbol(library, "release"));
  if (!fnInitialize) {
    UnloadLibrary();
    return kErrFailed;
  }
  const std::string config = BuildConfig(settings);
  if (fnInitialize(config.c_str(), 0, 0) != 0) {
    QLOG_INFO("The speech service did not start.");
    UnloadLibrary();
    return kErrFailed;
  }
  return 0;
}

int32_t CViewExtSubText::ExtractAudio() {
  if (LoadSpeechLibrary() != 0) return kErrFailed;
  if (!fnStartTask || !inst || !inst->engn || !item) return kErrState;
  const char* media = nullptr;
  inst->engn->GetParam(item, QOR_PARAM_FILE_NAME, 0, nullptr, &media);
  if (!media || !*media) return kErrState;
  const std::string mediaPath = media;
  int64_t in = 0, out = 0;
  int64_t stream = 0;
  inst->engn->GetParam(item, QOR_TIME_MEDIA_POS, 0, &in, nullptr);
  inst->engn->GetParam(item, QOR_TIME_MEDIA_END, 0, &out, nullptr);
  inst->engn->GetParam(item, QOR_PARAM_AUDIO_TRACK_SEL, 0, &stream, nullptr);
  if (audioPath[0]) {
    FileDelete(audioPath);
    audioPath[0] = 0;
  }
  CMd5Hash md5;
  // The audio file is named by the MD5 of the media path, so the same media always maps to the
  // same cache file; the previous task's file was deleted just before.
  const std::string name = std::string(md5.Digest(mediaPath.c_str())) + ".aac";
  const std::string folder = CacheFolder();
  DirCreatePath(folder.c_str());
  const std::string target = folder + name;
  // The path must fit audioPath together with its terminator, else kErrArg.
  if (target.size() >= sizeof(audioPath)) return kErrArg;
  memcpy(audioPath, target.c_str(), target.size() + 1);
  int32_t r = AudioExtract(mediaPath.c_str(), audioPath, kCodecAac, (int32_t)stream, in, out);
  if (r != 0) return r;
  const int64_t size = FileGetSize(audioPath);
  if (size <= 0) return kErrFailed;
  const std::string task = BuildTask(audioPath, name.c_str(), size);
  stepTick = 0;
  {
    std::lock_guard<std::mutex> lock(resultLock);
    // Cleared before the task starts, so an answer left over from before is not taken for this
    // task.
    result.clear();
    resultArrived = resultFailed = false;
  }
  callback.function = &CViewExtSubText::OnSpeechCallback;
  callback.user = reinterpret_cast<void*>(token);
  memset(taskId, 0, sizeof(taskId));
  taskRunning = true;
  fnStartTask(task.c_str(), taskId, &callback);
  // The last byte of taskId is forced to 0 so it stays a terminated string whatever the library
  // wrote.
  taskId[kSpeechTaskIdSize - 1] = 0;
  return 0;
}

void CViewExtSubText::OnSpeechCallback(void* user, int32_t status, const char* text) {
  std::lock_guard<std::mutex> lock(g_liveLock);
  auto it = g_live.find(reinterpret_cast<uintptr_t>(user));
  if (it == g_live.end()) return;
  // This runs under g_liveLock, so the dialog cannot be destroyed between the lookup and the call.
  it->second->OnSpeechResult(status, text);
}

void CViewExtSubText::OnSpeechResult(int32_t code, const char* text) {
  std::lock_guard<std::mutex> lock(resultLock);
  if (!text) {
    // A task that ended without a text failed; otherwise keep waiting.
    if (code != 0) resultFailed = true;
    return;
  }
  // Only the latest text is kept; a second answer that comes before Draw takes the first replaces
  // it.
  result = CleanResult(text);
  resultArrived = true;
}

// ---- Subtitles ---------------------------------------------------------------------------------

int32_t CViewExtSubText::CreateSubtitles(const char* text) {
  createdItem = nullptr;
  CViewEvent* root = inst ? dynamic_cast<CViewEvent*>(inst->rootView) : nullptr;
  CViewBoard* board = root ? dynamic_cast<CViewBoard*>(root->boardPane) : nullptr;
  CViewBoardMovie* movie = board ? board->GetMovie() : nullptr;
  CViewEngnLink* engn = inst ? inst->engn : nullptr;
  if (!movie || !engn || !item) return kErrState;
  CViewItemBase* view = movie->FindItemView(item);
  if (!view || !view->GetTrack()) return kErrState;
  qorSpeechSubttRequest request;
  request.path = styleFolder.c_str();
  request.text = text;
  int64_t t = 0;
  engn->GetParam(item, QOR_TIME_MOVIE_POS, 0, &t, nullptr);
  void* parent = nullptr;
  engn->GetParam(item, QOR_PARAM_PARENT, 0, nullptr, &parent);
  CViewItemBase* videoView = nullptr;
  void* target = nullptr;
  // A video item takes the subtitle itself; another item with a parent attaches it to the parent's
  // view; otherwise an audio item gets a subtitle row instead.
  if (view->GetType() == CViewItemBase::kTypeVideo) {
    videoView = view;
    target = item;
  } else if (parent) {
    videoView = movie->FindItemView(parent);
    target = parent;
  }
  if (videoView && target) {
    // The engine attaches a new item at the item's movie position t and returns it in request.out;
    // the text then becomes its subtitles.
    engn->SetParam(target, QOR_PARAM_ATTACH_NEW, 0, t, &request, true);
    if (request.out) {
      engn->SetParam(request.out, QOR_PARAM_SUBTITLES, 1, 0, const_cast<char*>(text), true);
      if (CViewItemBase* sub = MakeItemView(videoView->GetTrack(), inst, kItemSubtitle)) {
        sub->InitFromEngine(request.out);
        // The new view passes to the video view only when AddAttached succeeds; otherwise it is
        // deleted here.
        if (videoView->AddAttached(sub) != 0) delete sub;
        videoView->LayoutAttached();
        videoView->GetTrack()->SetDirty(true);
      }
      createdItem = request.out;
    }
  } else if (view->GetType() == CViewItemBase::kTypeAudio) {
    const int32_t a = view->GetTrack()->GetTrackId();
    CViewBoardTrack* row = nullptr;
    // The subtitle row is the one just above the item's track id: an item on track 3 uses row 2
    // when that row is free over the item's span. If it is not, the track is handed to
    // RemoveOrInsertTrack and the row is looked up again from the item's possibly changed track
    // id.
    if (a > 0) {
      row = movie->FindTrackExact(a - 1);
      if (!row || !row->IsRangeFree(view->GetPosition(), view->GetMovieEnd())) {
        movie->RemoveOrInsertTrack(view->GetTrack(), false);
        row = movie->FindTrackExact(view->GetTrack()->GetTrackId() - 1);
      }
    } else {
      movie->RemoveOrInsertTrack(view->GetTrack(), false);
      row = movie->FindTrackExact(0);
    }
    CViewEngn* bridge = movie->Bridge();
    if (row && bridge && !row->GetEngineTrack()) row->SetEngineTrack(bridge->GetTrack(row->GetTrackId()));
    if (row && row->GetEngineTrack()) {
      request.track = row->GetEngineTrack();
      engn->SetParam(item, QOR_PARAM_SPEECH_SUBTT, 0, t, &request, true);
      if (request.out) {
        row->AddItemView(request.out);
        createdItem = request.out;
      }
    }
  }
  // These steps run whenever a movie, an engine and an item view were found, whether or not an
  // item was made: the event, a row relayout and a project save.
  inst->PostEvent(kEvItemsAdded, 0, 0, nullptr, -1);
  movie->LayoutRows();
  engn->SaveProject(nullptr, false);
  return 0;
}
