/*
 * CViewInst keeps the editor view's shared state and passes events between the engine, the board
 * and the main view. The constructor picks the user data folder and, when that folder is new,
 * moves in data an older layout kept beside the program. It then starts the network services and
 * creates the HTTP reader, stats sender, painter and resources; the destructor deletes them.
 * OpenDraft sets the draft folder and name and rebuilds the draft's hist/ and reundo/ folders
 * before telling the engine. LoadSettings and SaveSettings carry the flags, paths and user id
 * through a JSON file in the data folder. Text and color tables load on first lookup and stay
 * cached until destruction.
 */
#include "view/ViewInst.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "core/FrameDraw.h"
#include "core/Md5Hash.h"
#include "core/OsLayer.h"
#include "core/RellJson.h"
#include "core/Result.h"
#include "net/AppRegSender.h"
#include "net/HttpIO.h"
#include "net/NetSettings.h"
#include "net/TCPSocket.h"
#include "view/BaseRes.h"
#include "view/MiniZip.h"
#include "view/PressStamp.h"

using namespace qor;

const char* const CViewInst::kFormatNames[4] = {"H264", "HEVC", "GIF", "MP3"};
const char* const CViewInst::kResolutionNames[5] = {"原始", "480P", "720P", "1080P", "4K"};
const char* const CViewInst::kQualityNames[4] = {"流畅", "标准", "高清", "定制"};
const char* const CViewInst::kFrameRateNames[5] = {"15fps", "25fps", "30fps", "50fps", "60fps"};
const char* const CViewInst::kEncoderNames[2] = {"文件更小", "速度优先"};

namespace {

const char* const kSettingsFile = "VelmoSetting.json";

// Copies text into a fixed buffer only when it fits whole.
bool CopyWhole(char* dst, size_t capacity, const char* src) {
  if (!src) return false;
  size_t n = strlen(src);
  // n >= capacity leaves no room for the terminator: with capacity 8, a 7-character string is
  // copied with its terminator, while an 8-character one is refused and dst is left untouched.
  if (n >= capacity) return false;
  memcpy(dst, src, n + 1);
  return true;
}

// The names in a folder, without "." and "..".
std::vector<std::string> DirListNames(const char* folder) {
  std::vector<std::string> names;
  DIR* d = opendir(folder);
  // A folder that cannot be opened gives an empty list, the same as an empty folder.
  if (!d) return names;
  while (struct dirent* e = readdir(d))
    if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
  closedir(d);
  return names;
}

// The network services unpack downloaded packages through this.
int32_t UnzipPackage(const char* zipPath, const char* folder) {
  CMiniZip unzip;
  return unzip.Unzip(zipPath, folder);
}

}  // namespace

CViewInst::CViewInst() {
  // The user's data (material, drafts, settings, caches, packages) lives in
  // the XDG data folder, never beside the program: cleaning a build folder
  // must not take a user's work with it.
  char program[1024] = {0};
  // The fallback and migration paths append names straight onto program, so it is expected to end
  // with a separator.
  ModuleGetDir(nullptr, program, sizeof(program));
  char userData[1024] = {0};
  bool created = false;
  std::string data;
  if (UserDataGetDir(userData, sizeof(userData), &created) == 0) {
    data = userData;
  } else {
    data = std::string(program) + "qorMaterial/";
    QLOG_WARN("No home folder: the data folder is %s", data.c_str());
    // In the fallback the folder counts as created only if it is not there yet; DirCreatePath
    // makes it below.
    created = !FileExists(data.c_str());
  }
  // Migration is skipped when the data folder is the fallback beside the program, which is the
  // very folder it would move.
  if (created && data != std::string(program) + "qorMaterial/") {
    // A data folder made just now takes over what an older version kept
    // beside the program: its material folder (also under its oldest name)
    // and its drafts.
    const std::string to = data.substr(0, data.size() - 1);
    for (const char* old : {"qorMaterial", "material"}) {
      const std::string from = std::string(program) + old;
      if (!FileExists(from.c_str())) continue;
      // rename onto an existing directory needs it empty, so the freshly made folder goes first.
      rmdir(to.c_str());  // the empty folder made above
      if (std::rename(from.c_str(), to.c_str()) == 0) {
        // After a successful move the folder holds older data, so this no longer counts as a first
        // run and firstRunKept stays empty.
        created = false;
      } else {
        QLOG_WARN("Moving %s to %s failed", from.c_str(), to.c_str());
        // On failure the removed folder is made again, so the data folder still exists.
        DirCreatePath(data.c_str());
      }
      // Only the first old folder found is moved; qorMaterial wins over material.
      break;
    }
    const std::string drafts = std::string(program) + "qorDraft";
    // Drafts move only when the new folder has no qorDraft yet, so nothing there is overwritten.
    if (FileExists(drafts.c_str()) && !FileExists((data + "qorDraft").c_str()) &&
        std::rename(drafts.c_str(), (data + "qorDraft").c_str()) != 0)
      QLOG_WARN("Moving %s to %sqorDraft failed", drafts.c_str(), data.c_str());
  }
  CopyWhole(dataFolder, sizeof(dataFolder), data.c_str());
  firstRun = created;
  // What a first run finds in its new data folder came from elsewhere (an
  // older version's drafts): not this run's to remove.
  if (created) firstRunKept = DirListNames(data.c_str());
  DirCreatePath(dataFolder);

  NetStartup();
  NetSetUnzip(UnzipPackage);
  urlReader = new CHttpIO();
  // stats is given urlReader's context, so the reader must be created first.
  stats = new CAppRegSender(this, urlReader->GetContext());

  textStyle.color = 0xFFFFFF00;
  textStyle.size = 14;
  CopyWhole(textStyle.font, sizeof(textStyle.font), "Arial");

  painter = new CBaseDraw(this);
  resources = new CBaseRes(this);
}

CViewInst::~CViewInst() {
  SetPendingImport(nullptr);
  // stats holds urlReader's context, so it is deleted before the reader.
  delete stats;
  stats = nullptr;
  delete urlReader;
  urlReader = nullptr;
  delete m_pTextTable;
  delete m_pColorTable;
  delete painter;
  delete resources;
  // Only the list is emptied; the selected views are not deleted here.
  selection.RemoveAll();
}

void CViewInst::SetPendingImport(const char* path) {
  free(pendingImport);
  // pendingImport owns a strdup copy; the old copy is freed first, and null just clears it.
  pendingImport = path ? strdup(path) : nullptr;
}

int32_t CViewInst::CreateEngine() {
  // The bridge lives in the engine's library and registers itself with
  // SetEngine once it exists.
  return engn ? 0 : kErrState;
}

int32_t CViewInst::OpenDraft(const char* path, const char* argument, int32_t mode) {
  (void)argument;
  // Mode 2 extracts all resources and leaves the draft state untouched.
  if (mode == 2) return resources ? resources->ExtractAll() : kErrState;
  // A path too long for draftFolder is refused before any state is cleared.
  if (path && strlen(path) >= sizeof(draftFolder) - 1) return kErrArg;
  memset(draftFolder, 0, sizeof(draftFolder));
  memset(draftName, 0, sizeof(draftName));
  openMode = mode;
  if (path && *path) {
    const char* sep = nullptr;
    // Finds the last separator, slash or backslash.
    for (const char* p = path; *p; ++p)
      if (*p == '/' || *p == '\\') sep = p;
    if (sep) {
      // For a/b/clip.draft the name becomes clip and the folder a/b/, with backslashes turned into
      // slashes.
      std::string name(sep + 1);
      size_t dot = name.rfind('.');
      if (dot != std::string::npos) name.resize(dot);
      CopyWhole(draftName, sizeof(draftName), name.c_str());
      std::string folder(path, (size_t)(sep - path) + 1);
      for (char& c : folder)
        if (c == '\\') c = '/';
      CopyWhole(draftFolder, sizeof(draftFolder), folder.c_str());
      PostEvent(kEventOpenProject, 1, 0, nullptr, -1);
    } else {
      // A folder name without separator: it is the draft folder itself.
      std::string folder = std::string(path) + "/";
      CopyWhole(draftFolder, sizeof(draftFolder), folder.c_str());
      CMd5Hash hash;
      // The path gives no name, so a time-based digest serves as one.
      CopyWhole(draftName, sizeof(draftName), hash.DigestTime());
    }
  } else {
    // No path starts a fresh draft under the draft root, named year-month-day_hour_minute_second
    // from local time with two-digit fields.
    time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    char stamp[64];
    snprintf(stamp, sizeof(stamp), "%d-%02d-%02d_%02d_%02d_%02d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
             local.tm_hour, local.tm_min, local.tm_sec);
    std::string root = resources ? resources->GetDraftRoot() : "";
    std::string folder = root + "local/draft/" + stamp + "/";
    CopyWhole(draftFolder, sizeof(draftFolder), folder.c_str());
    CopyWhole(draftName, sizeof(draftName), stamp);
    // Only a fresh draft switches to the editing state here.
    SetState(kStateEditing);
  }
  DirCreatePath(draftFolder);
  DirCreatePath((std::string(draftFolder) + "hist/").c_str());
  std::string reundo = std::string(draftFolder) + "reundo/";
  memset(reundoFolder, 0, sizeof(reundoFolder));
  CopyWhole(reundoFolder, sizeof(reundoFolder), reundo.c_str());
  // The undo folder is emptied on each open, so undo files never carry over between drafts; it is
  // skipped when the path did not fit.
  if (reundoFolder[0]) {
    DirDeleteTree(reundoFolder);
    DirCreatePath(reundoFolder);
  }
  if (engn) {
    // The engine drops its old project path before it learns the new draft folder.
    engn->ForgetProjectPath();
    engn->SetInfo(kInfoDraftFolder, 0, 0, draftFolder);
  }
  return 0;
}

int32_t CViewInst::LoadSettings() {
  std::string path = std::string(dataFolder) + kSettingsFile;
  CRellJson doc;
  bool userRead = false;
  // A missing or unreadable file keeps every current field and only derives a user id below.
  if (doc.Load(path.c_str()) == 0) {
    CJsonNode* root = doc.GetRoot();
    if (!root) return kErrFailed;
    const char* user = root->GetValue("user");
    if (user && *user && CopyWhole(userId, sizeof(userId), user)) userRead = true;
    if (resources) resources->ResetDraftRoot();
    // Each flag reads with its current value as default, so an absent key leaves it unchanged; any
    // positive number means on.
    updateCanvas = root->GetInt("updateCanvas", false, updateCanvas ? 1 : 0) > 0;
    adsorbPos = root->GetInt("adsorbPos", false, adsorbPos ? 1 : 0) > 0;
    previewOn = root->GetInt("previewOn", false, previewOn ? 1 : 0) > 0;
    hwVideoDec = root->GetInt("hwVideoDec", false, hwVideoDec ? 1 : 0) > 0;
    hwVideoEnc = root->GetInt("hwVideoEnc", false, hwVideoEnc ? 1 : 0) > 0;
    openStartV = root->GetInt("openStartV", false, openStartV ? 1 : 0) > 0;
    codecProfile = root->GetInt("codecProfile", false, codecProfile);
    draftFail = root->GetInt("draftFail", false, draftFail);
    // Entries one archive may hold (0 or absent: the unpacker's default).
    CMiniZip::SetEntryCap(root->GetInt("zipEntryCap", false, 0));
    // A positive draftFail count marks drafts as not ok; zero does not set draftOk back.
    if (draftFail > 0) draftOk = false;
    // Folders of 256 bytes or more do not fit and are ignored.
    CopyWhole(outputPath, sizeof(outputPath), root->GetValue("outputPath"));
    CopyWhole(audioPath, sizeof(audioPath), root->GetValue("audioPath"));
  }
  // Without a stored id, one is hashed from free memory and time plus tick, so it differs between
  // runs; SaveSettings then stores it.
  if (!userRead) {
    char seed[64];
    snprintf(seed, sizeof(seed), "%016lld%016lld", (long long)SysGetFreeMemory(),
             (long long)((int64_t)time(nullptr) + TimeGetTick()));
    CMd5Hash hash;
    CopyWhole(userId, sizeof(userId), hash.Digest(seed));
  }
  if (stats) stats->SetUserId(userId);
  return 0;
}

int32_t CViewInst::SaveSettings() {
  // Once dataRemoved is set nothing is written, and that still counts as success.
  if (dataRemoved) return 0;
  CRellJson doc;
  CJsonNode* root = doc.GetRoot();
  if (!root) return kErrFailed;
  root->AddString("version", versionText);
  root->AddString("user", userId);
  root->AddString("ProjectPath", resources ? resources->GetDraftRoot() : "");
  root->AddInt("updateCanvas", updateCanvas ? 1 : 0);
  root->AddInt("adsorbPos", adsorbPos ? 1 : 0);
  root->AddInt("previewOn", previewOn ? 1 : 0);
  root->AddInt("hwVideoDec", hwVideoDec ? 1 : 0);
  root->AddInt("hwVideoEnc", hwVideoEnc ? 1 : 0);
  root->AddInt("openStartV", openStartV ? 1 : 0);
  root->AddInt("codecProfile", codecProfile);
  root->AddInt("draftFail", draftFail);
  // Empty paths are left out, so a later LoadSettings keeps whatever the fields already hold.
  if (outputPath[0]) root->AddString("outputPath", outputPath);
  if (audioPath[0]) root->AddString("audioPath", audioPath);
  // The network settings read at start go back as they were.
  NetWriteSettings(root);
  std::string path = std::string(dataFolder) + kSettingsFile;
  if (doc.Save(path.c_str()) != 0) {
    QLOG_WARN("Saving %s failed", path.c_str());
    return kErrFailed;
  }
  return 0;
}

int32_t CViewInst::UpdateZoom() {
  if (!engn) return kErrState;
  int64_t previous = duration;
  duration = engn->GetDuration();
  // A zero or negative duration, or no board width, leaves the zoom untouched.
  if (duration <= 0 || boardWidth == 0) return 0;
  // Integer division comes first: duration 10000 and width 800 give 20000/800 = 25 ms per pixel at
  // most.
  maxZoom = (double)(2 * duration / boardWidth);
  // Only the first known duration sets the initial view; later calls update maxZoom alone.
  if (previous != 0) return 0;
  // The board shows 9/8 of the duration: 10000*9/8 = 11250 over 800 pixels is 14.0625 ms per
  // pixel, so viewEnd lands 11250 ms after viewStart.
  zoom = (double)(duration * 9 / 8) / (double)boardWidth;
  viewEnd = (int64_t)((double)boardWidth * zoom) + viewStart;
  engn->SetBoardView(zoom, viewStart, viewEnd);
  return 0;
}

int32_t CViewInst::SetCurrentItem(void* item, int64_t a, int64_t b) {
  // An item already behind a selected view returns at once, leaving currentItem unchanged.
  if (boardLink) {
    POSITION pos = selection.GetHeadPosition();
    while (pos) {
      CViewItemBase* view = selection.GetNext(pos);
      if (boardLink->EngineItemOf(view) == item) return 0;
    }
  }
  if (item == currentItem) return 0;
  currentItem = item;
  if (!mainView) return kErrState;
  // With shift or control held, currentItem still changes but the main view is not told.
  if (!shiftDown && !controlDown) mainView->OnSelectItem(item, a, b);
  return 0;
}

int32_t CViewInst::BroadcastItemParam(void* item, int32_t paramId, int64_t value) {
  if (!mainView) return kErrState;
  mainView->OnItemParam(item, paramId, value);
  return 0;
}

int32_t CViewInst::BroadcastEvent(int32_t code, int32_t value, int64_t extra) {
  if (!mainView) return kErrState;
  mainView->OnAppEvent(code, value, extra);
  return 0;
}

int64_t CViewInst::SnapTime(int64_t timeMs) const {
  if (frameDuration <= 0) return timeMs;
  int64_t fd = frameDuration;
  // Rounds to the nearest frame, with frameDuration in thousandths of a millisecond: at 40000,
  // 1019 gives 1039000/40000 = 25, so 1000 ms, while 1021 gives 26, so 1040 ms.
  return (timeMs * 1000 + fd / 2) / fd * fd / 1000;
}

int32_t CViewInst::SetPlayPos(int64_t timeMs, int64_t, int64_t) {
  if (timeMs < 0) timeMs = 0;
  // Control held keeps the exact time; otherwise it snaps to a frame.
  playPos = controlDown ? timeMs : SnapTime(timeMs);
  if (engn) engn->Seek(playPos);
  // During a drag with board gesture 2 the play position is not broadcast.
  if (!(dragging && boardGesture == 2)) BroadcastEvent(kBroadcastPlayPos, 0, 0);
  return 0;
}

int32_t CViewInst::SetZoom(double msPerPixel) {
  zoom = msPerPixel;
  BroadcastEvent(kBroadcastZoom, 0, 0);
  return 0;
}

int32_t CViewInst::AddSelected(CViewItemBase* view) {
  // Null and duplicate views are ignored; each real add re-sorts the selection through
  // UpdateSelected.
  if (!view || selection.Find(view)) return 0;
  selection.AddTail(view);
  UpdateSelected();
  return 0;
}

int32_t CViewInst::RemoveSelected(CViewItemBase* view) {
  // Removal keeps the order, and selectedTrackCount waits for the next UpdateSelected.
  selection.Remove(view);
  return 0;
}

int32_t CViewInst::Reserved() { return 0; }

int32_t CViewInst::GetSelectedCount() { return selection.GetCount(); }

int32_t CViewInst::ClearSelected() {
  selection.RemoveAll();
  return 0;
}

int32_t CViewInst::UpdateSelected() {
  // Without boardLink the selection stays in its current order.
  if (!boardLink) return kErrState;
  struct Entry {
    CViewItemBase* view;
    void* track;
    int32_t order;
    int64_t position;
    int32_t index;
  };
  std::vector<Entry> entries;
  POSITION pos = selection.GetHeadPosition();
  int32_t index = 0;
  while (pos) {
    CViewItemBase* view = selection.GetNext(pos);
    void* track = boardLink->TrackOf(view);
    entries.push_back({view, track, boardLink->TrackOrder(track), boardLink->ItemPosition(view), index++});
  }
  std::vector<void*> tracks;
  for (const Entry& e : entries)
    if (std::find(tracks.begin(), tracks.end(), e.track) == tracks.end()) tracks.push_back(e.track);
  // Counts the distinct tracks among the selected views.
  selectedTrackCount = (int32_t)tracks.size();
  // Sorts by track order, then by track address so items of one track stay together when orders
  // tie, then by position; the stable sort keeps selection order among equals.
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    if (a.order != b.order) return a.order < b.order;
    if (a.track != b.track) return a.track < b.track;
    return a.position < b.position;
  });
  selection.RemoveAll();
  for (const Entry& e : entries) selection.AddTail(e.view);
  return 0;
}

int32_t CViewInst::PostEvent(int32_t code, int32_t value, int64_t param, void* data, int32_t delay) {
  if (!mainView) return kErrState;
  qorEventItem event;
  event.code = code;
  event.value = value;
  event.param = param;
  event.data = data;
  event.delay = delay;
  return mainView->PostEvent(&event, delay < 0);
}

int32_t CViewInst::PresentFrame(qorRenderFrame* frame) {
  if (!frameSink) return kErrState;
  // The sink is called with the user pointer registered alongside it.
  return frameSink(frameSinkUser, frame);
}

void CViewInst::SetLastMovieId(const char* id) {
  // Cleared first, so a null id or one too long for the buffer leaves it empty.
  memset(lastMovieId, 0, sizeof(lastMovieId));
  if (id) CopyWhole(lastMovieId, sizeof(lastMovieId), id);
}

int32_t CViewInst::SaveProject(const char* path, bool immediate) {
  if (!engn) return kErrState;
  return engn->SaveProject(path, immediate);
}

CRellJson* CViewInst::LoadTable(CRellJson** slot, const char* path) {
  // Each slot loads once and is filled even when reading or parsing fails, so a failed table stays
  // empty, is never retried, and callers always get a non-null table.
  if (*slot) return *slot;
  *slot = new CRellJson();
  uint8_t* data = nullptr;
  int32_t n = resources ? resources->ReadResource(path, &data) : kErrState;
  if (n <= 0 || !data) {
    QLOG_INFO("It was failed to open qorString.json file!");
  } else if ((*slot)->Parse((const char*)data, n) != 0) {
    QLOG_INFO("It was failed to parser qorString.json file!");
  }
  return *slot;
}

const char* CViewInst::GetText(const char* key, const char* def) {
  if (!key) return def;
  CRellJson* table = LoadTable(&m_pTextTable, "res/json/qorText.json");
  CJsonNode* node = table->FindNode(key);
  if (!node) return def;
  // The language field picks which member of the key's node is used; a missing key or language
  // gives def.
  const char* text = node->GetValue(language);
  return text ? text : def;
}

uint32_t CViewInst::GetColor(const char* name, uint32_t def) {
  CRellJson* table = LoadTable(&m_pColorTable, "res/json/qorColor.json");
  CJsonNode* node = table->FindNode("qorColor");
  uint32_t value = def;
  if (node && name) value = (uint32_t)node->GetInt(name, false, (int32_t)def);
  // def goes through the same ColorSwapRBOpaque as file values, so callers give it in the file's
  // byte order.
  return ColorSwapRBOpaque(value);
}

namespace {
// One value for the whole process, shared by the two functions below and tied to no CViewInst.
uint32_t pressStamp = 0;
}  // namespace

uint32_t ViewPressStamp() { return pressStamp; }
void ViewSetPressStamp(uint32_t stamp) { pressStamp = stamp; }
