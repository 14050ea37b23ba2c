// The start popups: pages that take over the whole native window before the
// editor panes exist. CViewStart keeps the window's placement, fits the
// window to the page, presents the page's own bitmap and forwards input to
// the popups (menus, message box) opened over it; used by itself it is a
// splash. CViewStartDraft is the start page with the local draft list
// (CViewMediaStartDraft), the partner editor's drafts and the version
// check; choosing a draft or a new draft posts 0x50000200 and the main view
// builds the editor.
//
// Interface thread only.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

#include "medialib/MediaList.h"
#include "medialib/MediaListEvent.h"
#include "view/ViewBorderBase.h"

class CViewMenu;
class CHttpIO;
struct AVFrame;

// A draft key of the index names one folder directly below the drafts
// folder: one non-empty path component, never "." or "..".
bool StartDraftKeySafe(const char* key);
// Deletes `root` + key + "/" with everything in it, only when the key is
// safe and the folder resolves to a direct child of `root`. True when
// something was deleted.
bool StartDeleteDraftFolder(const std::string& root, const std::string& key);

class CRellJson;

class CViewStart : public CViewBorderBase {
 public:
  // Events of the start popups.
  static constexpr int32_t kEvClose = 0x50000001;
  static constexpr int32_t kEvChoice = 0x50000200;
  static constexpr int32_t kValueDone = 8192;

  explicit CViewStart(CViewInst* inst);
  ~CViewStart() override;

  // The splash: reads "local/start/qorView_Start.json" below the data
  // folder (copied from the archive when missing), shows its picture.
  int32_t Create(CViewBase* parent, CJsonNode* node) override;
  int32_t Draw(bool present) override;
  int32_t OnLButtonDown(int32_t, int32_t, int32_t, int32_t) override { return 0; }
  int32_t OnMouseMove(int32_t, int32_t, int32_t, int32_t) override { return 0; }
  int32_t OnLButtonUp(int32_t x, int32_t y, int32_t flags, int32_t extra) override;
  void SetShow(bool value) override;

  virtual int32_t LoadSplash();
  // One main-loop step of the popup.
  virtual int32_t StepSplash();
  // Renders the popup at the current step and fits the window to it.
  virtual int32_t DrawSplash(bool first);
  // Offers a mouse code to the popups open over the page: the first result
  // 0, else 0x80100001.
  virtual int32_t ForwardToPopups(int32_t code, int32_t x, int32_t y, int32_t flags, int32_t extra);
  virtual int32_t BlendPopups(bool force);

  const char* ProjectPath() const { return projectPath; }
  const char* DraftName() const { return draftName; }
  int32_t SavedWidth() const { return savedW; }
  int32_t SavedHeight() const { return savedH; }

 protected:
  // Reads the layout file `path` from the interface archive (a leading
  // byte-order mark skipped) into `doc` and gives its node `name`; null
  // (logged) when the file cannot be read or parsed or has no such node.
  CJsonNode* ReadLayoutNode(const char* path, const char* name, CRellJson* doc);
  // Reads the native window's position and size as the saved placement.
  void SavePlacement();
  // Hides the native window (when asked) and gives it its saved placement.
  void RestorePlacement(bool hide);
  // Moves and resizes the native window to the page, centred on the saved
  // placement and `lift` pixels higher unless that would put it above 12.
  void FitWindow(int32_t width, int32_t height, int32_t lift);
  void* NativeWindow();

  int32_t savedX = 0, savedY = 0, savedW = 0, savedH = 0;
  int32_t nominalW = 1024, nominalH = 768;
  int32_t startTick = 0, showTime = 1000, step = 1;
  std::string linkUrl;
  AVFrame* picture = nullptr;
  char projectPath[256] = {0};
  char draftName[256] = {0};
};

// The local draft list of the start page: one tile per draft of the index,
// newest first; a double click opens a draft, the tile menu renames, copies
// or deletes one.
class CViewMediaStartDraft : public CViewMediaList {
 public:
  static constexpr int32_t kMediaType = 1500;
  static constexpr const char* kIndexName = "qorMediaLocalDraft.json";

  CViewMediaStartDraft(CViewInst* inst, CViewMediaListEvent* owner);
  ~CViewMediaStartDraft() override;

  int32_t DrawTo(AVFrame* target, const qorRect* clip) override;
  int32_t OnChildNotify(CViewBase* sender, int32_t kind, int32_t value, int32_t extra) override;
  int32_t OnLButtonDblClk(int32_t x, int32_t y, int32_t flags, int32_t extra) override;
  int32_t OnMessageBoxResult(int64_t requestCode, int32_t button, intptr_t userData) override;
  int32_t RemoveChecked() override;
  int32_t SetListSource(const char* source, int32_t type) override;
  int32_t LoadList(const char* path, bool favourites) override;
  int32_t BuildItems(CJsonNode* top, CObjectList<CViewMediaItem>* target) override;
  int32_t DrawItems(AVFrame* target) override;
  int32_t ShowItemMenu(int32_t x, int32_t y) override;
  int32_t OnMouseEvent(int32_t code, int32_t x, int32_t y, int32_t flags, int32_t extra) override;

  // Copies a draft found by name (`byName`) or key into a new draft under a
  // fresh key; its index entry is named "<name>_copy". The new key is
  // returned in `newKey` when given. 0, or 0x80100001.
  virtual int32_t CopyDraft(const char* text, bool byName, std::string* newKey = nullptr);
  virtual int32_t DeleteChecked();
  virtual int32_t CopySelected();
  virtual int32_t StartRename();
  // Gives the current tile's draft (matched by key) the name `text`.
  virtual int32_t ApplyRename(const char* text);

  // The folder holding the draft folders and the index (trailing '/').
  std::string DraftsFolder() const;
  std::string IndexPath() const { return DraftsFolder() + kIndexName; }
  const char* ChosenPath() const { return chosenPath; }
  const char* ChosenKey() const { return chosenKey; }
  void SetCurrent(CViewMediaItem* tile) { current = tile; }
  CViewBase* RenameField() const { return rename; }

 private:
  char chosenPath[256] = {0};
  char chosenKey[256] = {0};
  CViewBase* rename = nullptr;
};

// The partner editor's drafts as tiles (media type 2000).
class CViewMediaZeptDraft : public CViewMediaList {
 public:
  static constexpr int32_t kMediaType = 2000;
  CViewMediaZeptDraft(CViewInst* inst, CViewMediaListEvent* owner);
  int32_t OnMouseEvent(int32_t code, int32_t x, int32_t y, int32_t flags, int32_t extra) override;
};

// The partner-draft helpers shared by the start page and the dialog.
namespace zept {
// Decodes the escaped ini value (text after '=') into UTF-8, cut to 127
// units; a trailing '/' is appended.
std::string DecodeIniValue(const char* text);
// The drafts folder: from the ini at `iniPath` when it reads, else
// `fallback`.
std::string FindDraftFolder(const std::string& iniPath, const std::string& fallback);
// Converts "draftinfo.json" of `folder` into the list file `listPath`.
// 0, or 0x80100001 (nothing written).
int32_t ConvertCatalogue(const std::string& folder, const std::string& listPath);
// The newest "*.json" in folder + id + "/": 0 and the path, 0x80100001
// without one, 0x80100004 for an id that is not one path component.
int32_t NewestProject(const std::string& folder, const std::string& id, std::string* path);
// The drafts folder for a data folder: the setting "zeptDraftFolder" when
// set, else the partner editor's configuration below the user's data
// folder, else its default folder in the documents folder; ends in '/'.
std::string LookupDraftFolder(const char* dataFolder);
}  // namespace zept

class CViewStartDraft : public CViewStart, public CViewMediaListEvent {
 public:
  static constexpr const char* kLayout = "res/json/qorView_StartDraft.json";
  static constexpr int32_t kOwnBuild = 142;

  explicit CViewStartDraft(CViewInst* inst);
  ~CViewStartDraft() override;

  int32_t LoadJsonFile(const char* path, int32_t flags) override;
  int32_t Create(CViewBase* parent, CJsonNode* node) override;
  int32_t CreateChild(CJsonNode* node) override;
  int32_t Draw(bool present) override;
  int32_t OnChildEvent(CViewBase* sender, int32_t code) override;
  int32_t OnChildNotify(CViewBase* sender, int32_t kind, int32_t value, int32_t extra) override;
  int32_t OnLButtonDown(int32_t x, int32_t y, int32_t flags, int32_t extra) override;
  int32_t OnLButtonUp(int32_t x, int32_t y, int32_t flags, int32_t extra) override;
  int32_t OnMouseMove(int32_t x, int32_t y, int32_t flags, int32_t extra) override;
  int32_t OnMouseWheel(int32_t x, int32_t y, int32_t flags, int32_t extra) override;
  int32_t OnRButtonDown(int32_t x, int32_t y, int32_t flags, int32_t extra) override;
  int32_t OnRButtonUp(int32_t x, int32_t y, int32_t flags, int32_t extra) override;
  int32_t OnKey(int32_t key, int32_t action, int32_t mods) override;
  int32_t OnChar(uint32_t code) override;
  int32_t OnDelayedEvent(int32_t value, int64_t argument, void* pointer) override;
  bool IsInsideParent() override { return true; }
  int32_t StepSplash() override;
  int32_t DrawSplash(bool first) override;
  int32_t OnMediaItemPicked(CViewMediaItem* tile) override;

  virtual int32_t FindZeptDraftFolder();
  virtual int32_t ImportZeptDrafts();
  virtual int32_t OpenZeptDraft();
  virtual int32_t ShowSortMenu(CViewBase* button);
  virtual int32_t AnimateBanners();
  // The version check: automatic once a day after the page was built, or
  // manual from the settings menu.
  virtual int32_t CheckVersion(bool automatic);
  // Handles the server's answer (build, or -1 for a failed request).
  virtual int32_t OnVersionAnswer(int32_t build, bool automatic);

  CViewMediaStartDraft* LocalList() const { return localList; }
  CViewMediaZeptDraft* PartnerList() const { return partnerList; }
  int32_t ServerBuild() const { return serverBuild; }
  const std::string& ZeptFolder() const { return zeptFolder; }

 private:
  void Leave();
  void ShowPartner(bool shown);
  int32_t OpenMenu(const char* file, CViewBase* button);
  void CloseMenu();
  bool InTitle(int32_t x, int32_t y);
  std::string Setting(const char* key);
  void JoinVersionWorker();

  CViewMediaStartDraft* localList = nullptr;
  CViewMediaZeptDraft* partnerList = nullptr;
  CViewBase* importButton = nullptr;
  CViewBase* backButton = nullptr;
  CViewBase* titleBar = nullptr;
  CViewBase* imageView = nullptr;
  CViewBase* bottomView = nullptr;
  CViewMenu* menu = nullptr;
  int32_t dragX = 0, dragY = 0, dragWinX = 0, dragWinY = 0;
  bool dragging = false;
  int32_t serverBuild = 0;
  int32_t loadTick = 0;
  bool autoCheckDone = false;
  bool zeptLooked = false;
  std::string zeptFolder;
  std::string zeptListPath;
  int32_t animTick = 0, animCounter = 0;
  int32_t presentTick = 0;
  AVFrame* seasons[4] = {nullptr, nullptr, nullptr, nullptr};
  // The version request runs beside the interface thread; its answer comes
  // back as a delayed event.
  std::thread versionThread;
  std::atomic<bool> versionBusy{false};
  std::atomic<CHttpIO*> versionIO{nullptr};
};
