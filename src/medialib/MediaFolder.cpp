/*
 * Implements the computer panel's file browser, its path bar and its file tiles. SetListSource,
 * OpenFolder and double clicks on folder tiles change the listed folder and call either ShowRoots
 * or ScanFolder, which rebuild the tiles and hand the path to the bar. ScanFolder queues each
 * video, picture and audio tile as a job. A worker thread reads each job's file size, length and
 * thumbnail into a result list. Both lists are guarded by one lock. DrawTo moves the results onto
 * the tiles that still exist, so tiles are only changed on the interface thread.
 */
#include "medialib/MediaFolder.h"

extern "C" {
#include <libavutil/frame.h>
}

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "core/BaseLog.h"
#include "core/FrameDraw.h"
#include "core/JsonWriter.h"
#include "core/MediaUrl.h"
#include "core/OsLayer.h"
#include "core/RellJson.h"
#include "core/Result.h"
#include "media/FFMpegSource.h"
#include "medialib/Media.h"
#include "medialib/MediaLocal.h"
#include "view/BaseDraw.h"
#include "view/BaseRes.h"
#include "view/ViewEvent.h"
#include "view/ViewInst.h"
#include "view/ViewMenu.h"
#include "view/ViewPixels.h"

using namespace qor;

namespace {
const int64_t kThumbTimeMs = 5000;
const char* const kNameVideos = "我的视频";
const char* const kNameMusic = "我的音乐";
const char* const kNamePictures = "我的图片";

CViewEvent* RootOf(CViewInst* inst) { return inst ? dynamic_cast<CViewEvent*>(inst->rootView) : nullptr; }

// Returns the user's video (2), music (4) or picture (any other kind) folder with a trailing '/'.
// It returns "" when there is no resource object or the lookup fails, and callers skip folders of
// size 1 or less.
std::string SpecialFolder(CViewInst* inst, int32_t which) {
  if (!inst || !inst->resources) return "";
  char buf[1024] = {0};
  int32_t r = which == 2   ? inst->resources->GetVideoFolder(nullptr, buf, sizeof(buf))
              : which == 4 ? inst->resources->GetMusicFolder(nullptr, buf, sizeof(buf))
                           : inst->resources->GetPictureFolder(nullptr, buf, sizeof(buf));
  if (r != 0) return "";
  std::string s = buf;
  if (!s.empty() && s.back() != '/') s += '/';
  return s;
}

// Octal escapes of the mounts table ("\040" for a blank).
std::string Unescape(const std::string& s) {
  // Each backslash followed by three digits becomes one byte valued in base 8. For "\040" that is
  // 0*64 + 4*8 + 0 = 32. Any other backslash is copied as it stands.
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 3 < s.size() && isdigit((unsigned char)s[i + 1]) && isdigit((unsigned char)s[i + 2]) &&
        isdigit((unsigned char)s[i + 3])) {
      out += (char)((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0'));
      i += 3;
    } else {
      out += s[i];
    }
  }
  return out;
}

// Byte length of the UTF-8 character that starts with `c`.
size_t Utf8Length(unsigned char c) { return c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4; }
}  // namespace

// ---- Folder bar --------------------------------------------------------------------

CViewFolderBar::CViewFolderBar(CViewInst* view) : CViewBorderBase(view) { CBaseObject::SetName("CViewFolderBar"); }

CViewFolderBar::~CViewFolderBar() { av_frame_free(&icon); }

void CViewFolderBar::BuildDisplay() {
  // The kind and special prefix are reset on every call, so a path that has left a special folder
  // falls back to the plain path text.
  rootKind = 0;
  special.clear();
  if (path.empty()) {
    display = " 我的电脑";
    return;
  }
  struct {
    int32_t kind;
    const char* name;
  } const kinds[] = {{2, kNameVideos}, {4, kNameMusic}, {3, kNamePictures}};
  // The special folder must match the whole path or be followed by '/'. For "/home/u/Videos/",
  // "/home/u/Videos/clips" matches and displays as the folder name plus "/clips", while
  // "/home/u/VideosOld" does not match.
  for (const auto& k : kinds) {
    std::string dir = SpecialFolder(inst, k.kind);
    if (dir.size() > 1 && path.compare(0, dir.size() - 1, dir, 0, dir.size() - 1) == 0 &&
        (path.size() == dir.size() - 1 || path[dir.size() - 1] == '/')) {
      rootKind = k.kind;
      special = dir.substr(0, dir.size() - 1);
      display = std::string(" ") + k.name + path.substr(special.size());
      return;
    }
  }
  display = " " + path;
}

bool CViewFolderBar::FolderAt(size_t at, std::string* out) const {
  // For example, with display " /home/u/x" and a click on 'h' (byte 2), the next '/' is at byte 6.
  // That gives cut "/home/", and the folder opened is "/home/". A click on a '/' opens the folder
  // that ends at that slash.
  if (!out || at >= display.size()) return false;
  // The last character, and anything right of the text, opens nothing.
  size_t lastStart = display.size() - 1;
  while (lastStart > 0 && ((unsigned char)display[lastStart] & 0xC0) == 0x80) --lastStart;
  if (at >= lastStart) return false;
  const size_t slash = display.find('/', at);
  if (slash == std::string::npos) return false;
  const std::string cut = display.substr(1, slash);  // without the leading blank, through the '/'
  if (rootKind == 0) {
    *out = cut;
    return true;
  }
  // In a special folder the cut begins with the folder's name, so everything up to the first '/'
  // is replaced by the real folder path. A click on the name alone gives special + "/".
  const size_t first = cut.find('/');
  *out = special + (first == std::string::npos ? std::string("/") : cut.substr(first));
  return true;
}

int32_t CViewFolderBar::DrawTitle() {
  if (!bitmap) return kErrState;
  // The icon is decoded once, on the first draw, and freed in the destructor.
  if (!icon) icon = ViewDecodeResource(inst, "res/ui/media/qorComputer.png", 16, 16);
  if (icon) {
    qorRect at = {0, 2, icon->width, 2 + icon->height};
    FrameBlend(bitmap, icon, &at);
  }
  // The display text, caret positions and byte offsets are rebuilt together on every draw, so a
  // click always maps against the text last drawn.
  BuildDisplay();
  carets.clear();
  caretBytes.clear();
  CBaseDraw* painter = inst ? inst->painter : nullptr;
  if (!painter) return 0;
  // The text starts at x 18, right of the 16-pixel icon. OnLButtonDown subtracts the same 18 when
  // it maps a click to a caret.
  qorRect r = {18, 2, bitmap->width, textSize + 2 + 6};
  painter->DrawTextRaw(bitmap, display.c_str(), &r, textColor, textSize, kAlignLeft, &carets, true);
  // The caret list holds the start and the end of each character in order;
  // remember where each character starts in the text.
  for (size_t i = 0; i < display.size(); i += Utf8Length((unsigned char)display[i])) caretBytes.push_back(i);
  return 0;
}

int32_t CViewFolderBar::OnLButtonDown(int32_t x, int32_t y, int32_t, int32_t) {
  if (!HitTest(x, y)) return kErrFailed;
  CViewMediaFolder* owner = dynamic_cast<CViewMediaFolder*>(parent);
  if (!owner) return 0;
  // The press is made relative to the bar. The character under it is the caret interval that holds
  // it, and the interval's byte offset is then passed to FolderAt.
  const int32_t px = x - GetScreenLeft();
  int32_t hit = -1;
  for (size_t i = 0; i + 1 < carets.size() && i < caretBytes.size(); ++i)
    if (px >= 18 + carets[i] && px < 18 + carets[i + 1]) hit = (int32_t)i;
  // A press left of the first caret lies on the icon and returns to the roots.
  if (hit < 0 && !carets.empty() && px < 18 + carets[0]) {
    owner->OpenFolder("");  // the icon: the roots
    return 0;
  }
  std::string target;
  if (hit >= 0 && FolderAt(caretBytes[hit], &target)) owner->OpenFolder(target.c_str());
  return 0;
}

// ---- File tile ---------------------------------------------------------------------

CViewMediaItemFile::CViewMediaItemFile(CViewMediaList* owner, CViewInst* view) : CViewMediaItem(owner, view) {
  CBaseObject::SetName("CViewMediaItemFile");
  needsDownload = false;
}

// A file tile keeps its full path, while a sub-folder tile from ScanFolder keeps only its name.
// For example, "clip.mp4" of type 1 is named "clip". Folders, and names whose only dot leads, keep
// the whole name.
int32_t CViewMediaItemFile::InitFromFile(const char* path, int32_t type) {
  if (!path || !*path) return kErrArg;
  mediaFile = path;
  itemType = type;
  const char* slash = strrchr(path, '/');
  std::string file = slash ? slash + 1 : path;
  const size_t dot = file.rfind('.');
  name = (type == 0 || dot == std::string::npos || dot == 0) ? file : file.substr(0, dot);
  needsDownload = false;
  // Only media files are deletable. Folders get duration -1.
  deletable = type != 0;
  if (type == 0) duration = -1;
  return kOk;
}

int32_t CViewMediaItemFile::LoadThumbnail() {
  // The worker's thumbnail when it is there, else the cover of the kind.
  if (thumbFile.size() >= 2 && LoadOwnCover()) return kOk;
  const char* cover = itemType == 0   ? "res/ui/media/qorFolderCover.png"
                      : itemType == 2 ? "res/ui/media/qorAudioCover.png"
                      : itemType == 4 ? "res/ui/media/qorSubttCover.png"
                                      : "res/ui/media/qorVideoCover.png";
  // The cover stays until the worker's thumbnail arrives (which marks the
  // picture to be read again).
  if (AVFrame* f = DecodeResourceAt(cover))
    SetPicture(f, true);
  else if (!picture)
    MakePlaceholder();
  pictureShown = true;
  return kOk;
}

int32_t CViewMediaItemFile::OnLButtonUp(int32_t x, int32_t y, int32_t flags, int32_t extra) {
  // A release on a folder does nothing, because folders are opened by OnLButtonDblClk.
  if (itemType == 0) return kOk;  // folders open by a double click of the panel
  return CViewMediaItem::OnLButtonUp(x, y, flags, extra);
}

// ---- Panel -------------------------------------------------------------------------

CViewMediaFolder::CViewMediaFolder(CViewInst* view, CViewMediaListEvent* sink) : CViewMediaList(view, sink) {
  CBaseObject::SetName("CViewMediaFolder");
  mediaType = 21;
  headerHeight = kTileTop;
  // The worker's thumbnail cache lives under the application's data folder, and thumbnails are
  // made only when that folder is known.
  if (inst) thumbRoot = inst->dataFolder;
}

CViewMediaFolder::~CViewMediaFolder() {
  // The worker is stopped before the folder is saved and the tiles are cleared, so no job can run
  // against tiles being freed.
  if (worker) {
    worker->Stop();
    delete worker;
    worker = nullptr;
  }
  if (!listPath.empty()) SaveLastFolder(listPath.c_str());
  ClearItems();
}

CViewMediaItem* CViewMediaFolder::MakeTile(int32_t) { return new CViewMediaItemFile(this, inst); }

int32_t CViewMediaFolder::CreateChild(CJsonNode* node) {
  // Only the first child node whose name contains "viewBarMediaFolder" becomes the path bar. Other
  // nodes go to the list's own creation.
  if (node && node->m_pName && strstr(node->m_pName, "viewBarMediaFolder") && !bar) {
    bar = new CViewFolderBar(inst);
    bar->Create(this, node);
    return 0;
  }
  return CViewMediaList::CreateChild(node);
}

int32_t CViewMediaFolder::KindOfName(const char* fileName) {
  if (!fileName) return 0;
  const char* dot = strrchr(fileName, '.');
  // A name without a dot, or with an extension longer than 31 bytes, is not shown. For example,
  // "photo.PNG" lowers to ".png", misses the video and audio lists and is found in the picture
  // list, giving kind 1.
  if (!dot || strlen(dot) > 31) return 0;
  std::string ext = dot;
  for (char& c : ext) c = (char)tolower((unsigned char)c);
  // Any extension contained in a list counts for it, in this order.
  if (strstr(kVideoExts, ext.c_str())) return 1;
  if (strstr(kAudioExts, ext.c_str())) return 2;
  if (strstr(kPictureExts, ext.c_str())) return 1;
  if (strstr(kSubttExts, ext.c_str())) return 4;
  return 0;
}

std::vector<std::string> CViewMediaFolder::MountPoints(const char* mountsFile) {
  static const char* const kPseudo[] = {
      "proc",    "sysfs",       "devtmpfs", "devpts",          "cgroup",      "cgroup2",   "securityfs",
      "pstore",  "bpf",         "debugfs",  "tracefs",         "mqueue",      "hugetlbfs", "configfs",
      "fusectl", "binfmt_misc", "autofs",   "rpc_pipefs",      "nsfs",        "efivarfs",  "ramfs",
      "tmpfs",   "overlay",     "squashfs", "fuse.gvfsd-fuse", "fuse.portal", "nfsd"};
  std::vector<std::string> out;
  std::ifstream in(mountsFile ? mountsFile : "/proc/self/mounts");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string device, point, type;
    // Each table line starts with device, mount point and file system type. For example,
    // "/dev/sdb1 /media/u/My\040Disk ext4 rw 0 0" gives the point "/media/u/My Disk".
    if (!(fields >> device >> point >> type)) continue;
    point = Unescape(point);
    // Relative points and "/" itself are dropped. "/" is always added by ShowRoots.
    if (point.empty() || point[0] != '/' || point == "/") continue;
    if (std::find_if(std::begin(kPseudo), std::end(kPseudo), [&](const char* p) { return type == p; }) !=
        std::end(kPseudo))
      continue;
    // These are prefix tests, so every point under these system folders is dropped as well.
    if (point.compare(0, 5, "/proc") == 0 || point.compare(0, 4, "/sys") == 0 || point.compare(0, 4, "/dev") == 0 ||
        point.compare(0, 4, "/run") == 0 || point.compare(0, 5, "/snap") == 0)
      continue;
    // A point mounted more than once is listed once, at its first position.
    if (std::find(out.begin(), out.end(), point) == out.end()) out.push_back(point);
  }
  return out;
}

int32_t CViewMediaFolder::SetListSource(const char* source, int32_t) {
  ClearItems();
  // The list file's path is fixed by the first non-empty source and kept for the panel's life. The
  // destructor saves to it.
  if (listPath.empty() && source && *source && inst) {
    const std::string dir = std::string(inst->dataFolder) + "local/folder/";
    DirCreatePath(dir.c_str());
    listPath = dir + source;
  }
  // The saved folder is used only when no folder is listed yet. The 1024-byte limit is the same
  // one OpenFolder and OnLButtonDblClk keep.
  if (folder.empty() && !listPath.empty()) {
    CRellJson doc;
    if (doc.Load(listPath.c_str()) == 0 && doc.GetRoot())
      if (const char* last = doc.GetRoot()->GetValue("lastFolder", false))
        if (strlen(last) < 1024) folder = last;
  }
  return folder.empty() ? ShowRoots() : ScanFolder();
}

int32_t CViewMediaFolder::OpenFolder(const char* path) {
  if (!path) return kErrArg;
  if (strlen(path) >= 1024) return kErrArg;  // a path the panel cannot keep
  folder = path;
  return folder.empty() ? ShowRoots() : ScanFolder();
}

void CViewMediaFolder::AddFolderTile(const std::string& label, const std::string& path) {
  CViewMediaItem* t = MakeTile(0);
  // Kind 0 keeps the path as both the file and the name. The label then replaces the name, while
  // the file keeps the full path that a double click appends to the empty folder.
  t->InitFromFile(path.c_str(), 0);
  t->name = label;
  t->mediaType = mediaType;
  tiles.AddTail(t);
}

int32_t CViewMediaFolder::ShowRoots() {
  ClearItems();
  // An empty folder marks the root view. The bar then shows the computer text, and a double click
  // takes a root tile's path as it stands.
  folder.clear();
  struct {
    int32_t kind;
    const char* label;
  } const specials[] = {{2, kNameVideos}, {4, kNameMusic}, {3, kNamePictures}};
  for (const auto& s : specials) {
    std::string dir = SpecialFolder(inst, s.kind);
    if (dir.size() > 1) AddFolderTile(s.label, dir.substr(0, dir.size() - 1));
  }
  AddFolderTile("/", "/");
  // HOME is listed only when it is absolute and is not "/", which is already a root.
  if (const char* home = getenv("HOME"))
    if (*home == '/' && strcmp(home, "/") != 0) AddFolderTile(home, home);
  for (const std::string& m : MountPoints("/proc/self/mounts")) AddFolderTile(m, m);
  Relayout();
  if (bar) bar->SetPath(folder);
  dirty = true;
  PostRedraw();
  return 0;
}

int32_t CViewMediaFolder::ScanFolder() {
  ClearItems();
  // The trailing '/' lets names be appended directly, both here and in OnLButtonDblClk.
  if (folder.empty() || folder.back() != '/') folder += '/';
  DIR* dir = opendir(folder.c_str());
  if (dir) {
    while (dirent* e = readdir(dir)) {
      const char* n = e->d_name;
      if (n[0] == '.') continue;  // ".", ".." and hidden names
      if (strlen(n) > 255) continue;
      bool isDir = e->d_type == DT_DIR;
      // Unknown entry types and links are resolved with stat, which follows links. Anything that
      // is neither a folder nor a regular file, including a dangling link, is skipped.
      if (e->d_type == DT_UNKNOWN || e->d_type == DT_LNK) {
        struct stat st;
        if (stat((folder + n).c_str(), &st) != 0) continue;
        isDir = S_ISDIR(st.st_mode);
        if (!isDir && !S_ISREG(st.st_mode)) continue;
      } else if (!isDir && e->d_type != DT_REG) {
        continue;
      }
      CViewMediaItem* t = nullptr;
      if (isDir) {
        t = MakeTile(0);
        // A sub-folder tile keeps only its name. A file tile gets its full path, which the worker
        // and imports use.
        t->InitFromFile(n, 0);
      } else {
        const int32_t kind = KindOfName(n);
        if (kind == 0) continue;
        t = MakeTile(kind);
        t->InitFromFile((folder + n).c_str(), kind);
      }
      t->mediaType = mediaType;
      tiles.AddTail(t);
    }
    closedir(dir);
  } else {
    QLOG_WARN("It open folder %s failed!", folder.c_str());
  }
  // Sorting happens before the jobs are queued, but the queue keeps tile pointers, so the job
  // order follows the sorted tiles.
  SortItems(0, 0);
  if (bar) bar->SetPath(folder);
  dirty = true;
  PostRedraw();
  // Videos, pictures and audio files wait for the worker.
  bool any = false;
  {
    CAutoLock guard(&lock);
    POSITION pos = tiles.GetHeadPosition();
    while (pos) {
      CViewMediaItem* t = tiles.GetNext(pos);
      // Subtitle tiles (kind 4) are never queued. They keep their kind's cover and no length.
      if (t->itemType == 1 || t->itemType == 2) queue.push_back({t, t->mediaFile, t->itemType});
    }
    any = !queue.empty();
  }
  // The worker is made once, at the first folder with media, and runs until the destructor stops
  // it.
  if (any && !worker) {
    worker = new CThreadWork(nullptr);
    worker->SetThreadName("CViewMediaFolder");
    worker->SetLoopCallback(static_cast<CThreadFunc*>(this), ThreadFuncLoopProc);
    worker->Start();
  }
  return 0;
}

// The base sort works on the tiles list, so each group is placed there alone and sorted in turn:
// folders first, then files.
int32_t CViewMediaFolder::SortItems(int32_t mode, int32_t direction) {
  // Folders first, each group sorted by the common rule.
  std::vector<CViewMediaItem*> all;
  while (CViewMediaItem* t = tiles.RemoveHead()) all.push_back(t);
  for (CViewMediaItem* t : all)
    if (t->itemType == 0) tiles.AddTail(t);
  CViewMediaList::SortItems(mode, direction);
  CObjectList<CViewMediaItem> folders;
  while (CViewMediaItem* t = tiles.RemoveHead()) folders.AddTail(t);
  for (CViewMediaItem* t : all)
    if (t->itemType != 0) tiles.AddTail(t);
  CViewMediaList::SortItems(mode, direction);
  // Walking the sorted folders from the tail and adding each at the head puts them before the
  // files in their sorted order.
  POSITION pos = folders.GetTailPosition();
  while (pos) tiles.AddHead(folders.GetPrev(pos));
  folders.RemoveAll();
  Relayout();
  return 0;
}

int32_t CViewMediaFolder::ClearItems() {
  {
    CAutoLock guard(&lock);
    // Dropping pending jobs and unread results under the lock keeps the worker from producing
    // results for tiles about to be freed.
    queue.clear();
    done.clear();
  }
  return CViewMediaList::ClearItems();
}

int32_t CViewMediaFolder::RemoveChecked() {
  std::vector<CViewMediaItem*> gone;
  {
    CAutoLock guard(&lock);
    POSITION pos = tiles.GetHeadPosition();
    while (pos) {
      POSITION at = pos;
      CViewMediaItem* t = tiles.GetNext(pos);
      if (!t->IsChecked()) continue;
      tiles.RemoveAt(at);
      gone.push_back(t);
    }
    auto isGone = [&](CViewMediaItem* t) { return std::find(gone.begin(), gone.end(), t) != gone.end(); };
    // Jobs and results for the removed tiles are dropped under the same lock before the tiles are
    // deleted. Outside pointers to them (the drag tile, the preview tile and current) are cleared
    // too.
    queue.erase(std::remove_if(queue.begin(), queue.end(), [&](const ScanJob& j) { return isGone(j.tile); }),
                queue.end());
    done.erase(std::remove_if(done.begin(), done.end(), [&](const ScanResult& r) { return isGone(r.tile); }),
               done.end());
  }
  // The panel forgets the tiles; the user's files stay untouched.
  for (CViewMediaItem* t : gone) {
    if (CViewEvent* root = RootOf(inst))
      if (root->dragTile == t) root->dragTile = nullptr;
    if (inst && inst->previewTile == t) inst->previewTile = nullptr;
    delete t;
  }
  current = nullptr;
  Relayout();
  dirty = true;
  return 0;
}

int32_t CViewMediaFolder::OnThreadLoop() {
  lock.Lock();
  // With nothing queued the worker waits up to 5000 ms before it checks again.
  if (queue.empty()) {
    lock.Unlock();
    if (worker) worker->IdleWait(5000);
    return 0;
  }
  ScanJob job = queue.front();
  queue.erase(queue.begin());
  // The lock stays held for the whole step: clearing or removing tiles on
  // the interface thread waits until this file is read.
  ScanResult r = {job.tile, 0, 0, ""};
  r.size = FileGetSizeAppRel(job.path.c_str());
  // Audio jobs get only a length. Other jobs also get a thumbnail, but only when the cache root is
  // known.
  if (job.kind == 2) {
    CFFMpegSource src(nullptr);
    if (src.Open(job.path.c_str(), 0, 1, false) == kOk)
      r.duration = src.GetDuration();
    else
      QLOG_WARN("it open file  %s failed!", job.path.c_str());
  } else if (!thumbRoot.empty()) {
    const std::string cache = MediaThumbCachePath(thumbRoot.c_str(), job.path.c_str());
    // A cached thumbnail is reused, and the file is opened only to read its length.
    if (FileGetSizeAppRel(cache.c_str()) > 0) {
      r.thumb = cache;
      CFFMpegSource src(nullptr);
      if (src.Open(job.path.c_str(), 0, 0, false) == kOk) r.duration = src.GetDuration();
    } else {
      int64_t dur = 0;
      // A new thumbnail is taken at kThumbTimeMs (5000 ms) and sized to the panel's box. The cache
      // file's folder is created first, and the frame is freed once it is saved.
      if (AVFrame* pic = MediaThumbnailFromVideo(job.path.c_str(), boxWidth, boxHeight, kThumbTimeMs, &dur)) {
        DirCreatePath(cache.substr(0, cache.rfind('/') + 1).c_str());
        if (MediaSaveJpeg(pic, cache.c_str()) == kOk) r.thumb = cache;
        av_frame_free(&pic);
        r.duration = dur;
      } else {
        QLOG_WARN("It get thumb from %s failed!", job.path.c_str());
      }
    }
  }
  done.push_back(r);
  lock.Unlock();
  // The tiles change on the interface thread, when the panel draws.
  if (inst) inst->PostEvent(kEventRedrawPanel, 0, 0, this, 0);
  // A 1000 ms pause is taken between files.
  if (worker) worker->IdleWait(1000);
  return 0;
}

int32_t CViewMediaFolder::PendingScans() {
  CAutoLock guard(&lock);
  return (int32_t)queue.size();
}

int32_t CViewMediaFolder::ApplyScanResults() {
  std::vector<ScanResult> ready;
  {
    CAutoLock guard(&lock);
    // The swap takes every finished result while holding the lock only briefly. Results for tiles
    // no longer listed are then skipped by the Find check.
    ready.swap(done);
  }
  int32_t applied = 0;
  for (const ScanResult& r : ready) {
    if (!tiles.Find(r.tile)) continue;
    r.tile->fileSize = r.size;
    // A length of 0 or less, as from a failed open, leaves the tile's previous length in place.
    if (r.duration > 0) r.tile->duration = r.duration;
    if (!r.thumb.empty()) {
      r.tile->thumbFile = r.thumb;
      r.tile->pictureShown = false;  // the next drawing reads the thumbnail
    }
    ++applied;
  }
  if (applied) dirty = true;
  return applied;
}

int32_t CViewMediaFolder::DrawTo(AVFrame* target, const qorRect* clip) {
  // Results are applied before each draw, so new lengths and thumbnails appear in the same frame.
  ApplyScanResults();
  // The folder bar is a child: it is drawn over the tiles.
  return CViewMediaList::DrawTo(target, clip);
}

int32_t CViewMediaFolder::OnMouseEvent(int32_t code, int32_t x, int32_t y, int32_t flags, int32_t extra) {
  // Events over the bar never reach the tile list. Only code 1001 is passed on to the bar's press
  // handler.
  if (bar && bar->HitTest(x, y)) {
    if (code == 1001) bar->OnLButtonDown(x, y, flags, extra);
    return 0;
  }
  return CViewMediaList::OnMouseEvent(code, x, y, flags, extra);
}

int32_t CViewMediaFolder::OnLButtonDblClk(int32_t x, int32_t y, int32_t, int32_t) {
  if (!HitTest(x, y)) return kErrFailed;
  current = ItemAt(x, y);
  if (!current || current->itemType != 0) return 0;
  // A root tile holds its whole path, a sub-folder its name.
  std::string next = folder + current->mediaFile;
  if (next.size() > 2 && next.back() != '/') next += "/";
  if (next.size() >= 1024) return kErrArg;
  folder = next;
  return ScanFolder();
}

int32_t CViewMediaFolder::ImportCurrent() {
  // Folder tiles and tiles without a file cannot be imported.
  if (!current || current->mediaFile.empty() || current->itemType == 0) return kErrState;
  CViewMediaList* target = importTarget;
  // Without a set target, the local panel of a parent media container receives the file.
  if (!target)
    if (CViewMedia* media = dynamic_cast<CViewMedia*>(parent)) target = media->GetLocalPanel();
  if (!target) return kErrState;
  return target->AddItem(current->mediaFile.c_str(), MediaTypeFromExt(current->mediaFile.c_str()));
}

int32_t CViewMediaFolder::OnChildNotify(CViewBase* sender, int32_t kind, int32_t value, int32_t extra) {
  // Only this menu item is handled here. The item menu is hidden before the import runs, and every
  // other notice goes to the list.
  if (kind == 15 && value == kMenuImport) {
    if (itemMenu) itemMenu->Hide();
    int32_t r = ImportCurrent();
    dirty = true;
    PostRedraw();
    return r;
  }
  return CViewMediaList::OnChildNotify(sender, kind, value, extra);
}

int32_t CViewMediaFolder::SaveLastFolder(const char* path) {
  if (!path || !*path) return kErrArg;
  CJsonWriter doc;
  doc.BeginObject();
  doc.AddString("product", "qorEditor");
  doc.AddString("version", "v1.1");
  doc.AddString("user", "qortest");
  doc.AddString("mediaType", "localFolder");
  // The listed folder is stored under "lastFolder", the key SetListSource reads back. In the root
  // view it is "".
  doc.AddString("lastFolder", folder.c_str());
  doc.EndObject();
  return doc.Save(path) == 0 ? 0 : kErrFailed;
}
