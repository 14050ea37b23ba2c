// The computer panel of the media library: a file browser over the
// computer's folders. Without a current folder it shows the roots (the
// user's video, music and picture folders, "/", the home folder and the
// mounted file systems); in a folder it shows the sub-folders first, then
// the media files of known extensions, which can be dragged to the
// timeline, previewed or added to the local media panel. A scan worker
// reads each listed media file's length and makes its thumbnail, one file
// at a time; its results reach the tiles on the interface thread. The last
// folder is kept in "local/folder/qorMediaLocalFolder.json".
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/MutexLock.h"
#include "core/ThreadWork.h"
#include "medialib/MediaItem.h"
#include "medialib/MediaList.h"

class CViewMediaFolder;

// The path bar over the folder panel: an icon and the listed folder (the
// user's special folders by name); a click on the path opens that part.
class CViewFolderBar : public CViewBorderBase {
 public:
  explicit CViewFolderBar(CViewInst* inst);
  ~CViewFolderBar() override;

  int32_t DrawTitle() override;
  int32_t OnLButtonDown(int32_t x, int32_t y, int32_t flags, int32_t extra) override;

  void SetPath(const std::string& value) {
    path = value;
    dirty = true;
  }
  const std::string& GetPath() const { return path; }
  const std::string& GetDisplay() const { return display; }
  // Builds the display text and root kind for the path (done at each draw).
  void BuildDisplay();
  // The folder a click at a byte of the display text opens; "" for the
  // root view; false when the click opens nothing.
  bool FolderAt(size_t byteIndex, std::string* folder) const;

 private:
  std::string path;
  std::string display;
  int32_t rootKind = 0;
  std::string special;  // the special folder the display starts with
  std::vector<int32_t> carets;
  std::vector<size_t> caretBytes;  // byte offset of each caret's character
  AVFrame* icon = nullptr;
};

// One tile of the folder panel: a folder or root (kind 0, duration -1) or a
// media file (1 video or picture, 2 audio, 4 subtitle). Filling it reads
// nothing of the media: its length and picture come from the scan worker.
class CViewMediaItemFile : public CViewMediaItem {
 public:
  CViewMediaItemFile(CViewMediaList* list, CViewInst* inst);
  int32_t InitFromFile(const char* path, int32_t type) override;
  int32_t LoadThumbnail() override;
  int32_t OnLButtonUp(int32_t x, int32_t y, int32_t flags, int32_t extra) override;
};

class CViewMediaFolder : public CViewMediaList, public CThreadFunc {
 public:
  static constexpr int32_t kTileTop = 32;
  static constexpr int32_t kMenuImport = 0x10003709;
  static constexpr const char* kVideoExts = ".mp4,.m4s,.mov,.flv,.wmv,.rmvb,.rv,.mkv,.avi,.mpg,.gif,.f4v,.webm";
  static constexpr const char* kAudioExts = ".mp3,.aac,.wma,.ra,.mpa,.m4a,.flac,.wav";
  static constexpr const char* kPictureExts = ".jpeg,.jpg,.png";
  static constexpr const char* kSubttExts = ".srt,.lrc,.ass,.smi,.ssa";

  CViewMediaFolder(CViewInst* inst, CViewMediaListEvent* owner);
  ~CViewMediaFolder() override;

  int32_t DrawTo(AVFrame* target, const qorRect* clip) override;
  int32_t OnChildNotify(CViewBase* sender, int32_t kind, int32_t value, int32_t extra) override;
  int32_t OnMouseEvent(int32_t code, int32_t x, int32_t y, int32_t flags, int32_t extra) override;
  int32_t OnLButtonDblClk(int32_t x, int32_t y, int32_t flags, int32_t extra) override;
  int32_t CreateChild(CJsonNode* node) override;
  int32_t RemoveChecked() override;
  int32_t SetListSource(const char* source, int32_t type) override;
  int32_t ClearItems() override;
  int32_t SortItems(int32_t mode, int32_t direction) override;
  int32_t Search(const char*) override { return 0; }
  CViewMediaItem* MakeTile(int32_t itemType) override;

  virtual int32_t SaveLastFolder(const char* path);
  virtual int32_t OpenFolder(const char* path);
  virtual int32_t ShowRoots();
  virtual int32_t ScanFolder();
  // Adds the current tile's file to the local media panel.
  virtual int32_t ImportCurrent();

  int32_t OnThreadLoop() override;

  // The tile kind of a file name by the extension lists (0: not shown).
  static int32_t KindOfName(const char* name);
  // The roots: the mount points of a mounts table ("/proc/self/mounts"
  // format) that hold real file systems, in table order, without "/".
  static std::vector<std::string> MountPoints(const char* mountsFile);

  const std::string& GetFolder() const { return folder; }
  CViewFolderBar* GetFolderBar() { return bar; }
  // The panel that imports receive; the container's local panel when unset.
  void SetImportTarget(CViewMediaList* target) { importTarget = target; }
  void SetCurrent(CViewMediaItem* tile) { current = tile; }
  // Applies the worker's finished results to the tiles (interface thread).
  int32_t ApplyScanResults();
  // Number of files still waiting for the worker.
  int32_t PendingScans();

 private:
  struct ScanJob {
    CViewMediaItem* tile;  // compared only, never touched by the worker
    std::string path;
    int32_t kind;
  };
  struct ScanResult {
    CViewMediaItem* tile;
    int64_t duration;
    int64_t size;
    std::string thumb;
  };
  void AddFolderTile(const std::string& name, const std::string& path);

  CThreadWork* worker = nullptr;
  CMutexLock lock;
  std::vector<ScanJob> queue;
  std::vector<ScanResult> done;
  CViewFolderBar* bar = nullptr;
  std::string folder;
  std::string listPath;
  std::string thumbRoot;
  CViewMediaList* importTarget = nullptr;
};
