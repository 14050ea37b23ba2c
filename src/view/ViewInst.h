// The application view state: the one object every view of a window reaches.
// It holds what belongs to no single view: the data and draft folders, the
// interface state word, the current item and the selection, the play
// position with its frame grid, the board's zoom and visible range, the
// export presets, the shared text style, the settings file's values, the
// text and colour tables, and the services the interface owns (painter,
// resource store; engine bridge, URL reader and statistics sender once they
// are registered). It is the interface's entry to the application event
// queue and the start of broadcasts to the view tree.
//
// It is no CBaseObject; its log lines carry the tag "QORINST".
#pragma once
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "core/BaseList.h"
#include "core/RellJsonPro.h"
#include "net/NetOwner.h"
#include "view/BaseDraw.h"
#include "view/ViewLinks.h"

class CBaseRes;
class CRellJson;
class CHttpIO;
class CAppRegSender;
class CViewBase;

class CViewInst : public CIndexViewState, public CNetOwner {
 public:
  enum {
    kStateNone = 0,
    kStateLoading = 1,
    kStateEditing = 2,
    kStatePlaying = 3,
    kStateExport = 4,
    kStateClosing = 100,
  };
  // Application event codes sent from here.
  static const int32_t kEventOpenProject = 0x13000012;
  static const int32_t kBroadcastZoom = 35;
  static const int32_t kBroadcastPlayPos = 37;
  // Engine setting that carries the draft folder.
  static const int32_t kInfoDraftFolder = 49;

  // Builds the state: data folder (moving an old "material/" folder to
  // "qorMaterial/"), defaults, painter and resource store.
  CViewInst();
  virtual ~CViewInst();
  CViewInst(const CViewInst&) = delete;
  CViewInst& operator=(const CViewInst&) = delete;

  static const char* LogName() { return "QORINST"; }

  // The engine bridge is built by the bridge's own library, which registers
  // itself through SetEngine; until then 0x80100008.
  virtual int32_t CreateEngine();
  // mode 2: the resource store's start-up extraction. Otherwise opens the
  // project file `path` (folder/name.qor), uses a folder `path`, or starts
  // a new dated draft below the drafts root. 0, or the extraction's result.
  virtual int32_t OpenDraft(const char* path, const char* argument, int32_t mode);
  // Settings file "VelmoSetting.json" in the data folder.
  virtual int32_t LoadSettings();
  virtual int32_t SaveSettings();
  // Fits the board scale to the movie the first time a duration is known.
  virtual int32_t UpdateZoom();
  virtual int32_t SetCurrentItem(void* item, int64_t a, int64_t b);
  virtual int32_t BroadcastItemParam(void* item, int32_t paramId, int64_t value);
  virtual int32_t BroadcastEvent(int32_t code, int32_t value, int64_t extra);
  virtual int32_t SetPlayPos(int64_t timeMs, int64_t a, int64_t b);
  virtual int32_t SetZoom(double msPerPixel);
  virtual int32_t AddSelected(CViewItemBase* view);
  virtual int32_t RemoveSelected(CViewItemBase* view);
  virtual int32_t Reserved();
  virtual int32_t GetSelectedCount();
  virtual int32_t ClearSelected();
  // Named colour of "res/json/qorColor.json" (default in file form
  // 0xAARRGGBB) in stored form: red and blue exchanged, opaque.
  virtual uint32_t GetColor(const char* name, uint32_t def);
  // Orders the selection by the board's track order, then by position.
  virtual int32_t UpdateSelected();

  // Text of `key` in the current language from "res/json/qorText.json",
  // else `def` itself.
  const char* GetText(const char* key, const char* def);
  // Builds an application event and hands it to the main view's queue;
  // a negative delay handles it at once on the calling thread.
  int32_t PostEvent(int32_t code, int32_t value, int64_t param, void* data, int32_t delay);
  // Nearest frame start (truncated to a millisecond).
  int64_t SnapTime(int64_t timeMs) const;
  bool IsEditing() const { return state.load() == kStateEditing; }
  bool IsExporting() const { return state.load() == kStateExport; }
  bool IsPlaying() const { return state.load() == kStatePlaying; }
  bool IsReloading() const { return state.load() == kStateLoading; }
  bool IsStateInitial() const { return state.load() == kStateNone; }
  void SetState(int32_t value) { state.store(value); }

  // Registration of the parts that sit beside or above the state.
  void SetEngine(CViewEngnLink* bridge) { engn = bridge; }
  void SetMainView(CViewMainLink* view) { mainView = view; }
  void SetBoard(CViewBoardLink* board) { boardLink = board; }
  void SetFrameSink(qorFrameSinkFn fn, void* user) {
    frameSink = fn;
    frameSinkUser = user;
  }
  // Hands an overlay record to the frame sink; 0x80100008 without one.
  int32_t PresentFrame(qorRenderFrame* frame);

  // The statistics sender's user id and the program's version text.
  const char* GetUserId() const { return userId; }
  const char* GetVersionText() const { return versionText; }

  // CIndexViewState.
  const char* GetDraftFolder() override { return draftFolder; }
  const char* GetDraftName() override { return draftName; }
  int32_t GetMovieDuration() override { return (int32_t)duration; }
  const char* GetDataFolder() override { return dataFolder; }
  void SetLastMovieId(const char* id) override;
  int32_t SaveProject(const char* path, bool immediate) override;

  // CNetOwner: what the statistics sender and the speech client ask.
  int32_t NetPostEvent(int32_t code, int32_t value, int64_t param, void* data, int32_t delay) override {
    return PostEvent(code, value, param, data, delay);
  }
  bool NetIsEditing() override { return IsEditing(); }
  const char* NetDataFolder() override { return dataFolder; }
  const char* NetDraftFolder() override { return draftFolder; }

  // ---- Services and tree ----
  CViewMainLink* mainView = nullptr;
  CViewEngnLink* engn = nullptr;
  CViewBoardLink* boardLink = nullptr;
  CViewBase* rootView = nullptr;  // the root view of the window, set by it
  CHttpIO* urlReader = nullptr;   // shared URL reader with its own network context
  CAppRegSender* stats = nullptr;
  qorTextStyle textStyle;
  CBaseDraw* painter = nullptr;
  CBaseRes* resources = nullptr;
  qorFrameSinkFn frameSink = nullptr;
  void* frameSinkUser = nullptr;

  // ---- Settings and modes ----
  int32_t codecProfile = 2;
  bool hwVideoDec = true;
  bool hwVideoEnc = true;
  bool openStartV = true;
  bool adsorbPos = true;
  bool previewOn = false;
  bool updateCanvas = true;
  int32_t draftFail = 0;
  bool draftOk = true;
  char outputPath[256] = {0};
  char audioPath[256] = {0};

  // ---- Folders and draft ----
  char dataFolder[1024] = {0};
  bool firstRun = false;
  // On a first run, the entries the data folder already held when this run
  // began (drafts taken over from beside the program): the run's clean-up
  // leaves them alone.
  std::vector<std::string> firstRunKept;
  // Set once a first run removed what it made in the data folder: nothing
  // is written there afterwards (the next start is a first run again).
  bool dataRemoved = false;
  // The partner project being opened as a new draft, until its load has
  // ended (owned; malloc'd). While it is set, no list takes a partner
  // catalogue.
  char* pendingImport = nullptr;
  // Replaces the pending import path by a copy of `path` (null clears it).
  void SetPendingImport(const char* path);
  char draftFolder[1024] = {0};
  char draftName[1024] = {0};
  char reundoFolder[512] = {0};
  char lastMovieId[64] = {0};
  int32_t openMode = 0;

  // ---- State, selection, time ----
  std::atomic<int32_t> state{0};
  void* currentItem = nullptr;
  CObjectList<CViewItemBase> selection;
  int32_t selectedTrackCount = 0;
  int64_t playPos = 0;
  int64_t duration = 0;
  int64_t boardWidth = 0;
  int64_t viewStart = 0;
  int64_t viewEnd = 0;
  double zoom = 11.0;
  double maxZoom = 11.0;
  int32_t frameDuration = 40000;
  int32_t movieWidth = 1280;
  int32_t movieHeight = 720;
  float scaleX = 1.0f;
  float scaleY = 1.0f;
  float hostFactor1 = 1.0f;
  float hostFactor2 = 1.0f;
  int32_t audioRate = 48000;
  int32_t gpuVendor = 0;  // display adapter: 1 NVIDIA, 2 Intel, 3 AMD, 0 unknown
  bool shiftDown = false;
  bool controlDown = false;
  bool altDown = false;
  bool dragging = false;
  int32_t boardGesture = 0;
  // ---- Root view: drops, hover preview, splitters, recording ----
  bool dropping = false;
  int64_t hoverTime = -1;
  int32_t trackInset = 3;
  bool splitterDrag = false;
  // Monitor canvas: the edit mode the property panels choose (1 normal,
  // 2 masks, 3 shapes), the marquee state (16 while a marquee is open on
  // the canvas) and whether a handle drag moves an item there. The canvas
  // thread reads the first two.
  std::atomic<int32_t> canvasMode{1};
  std::atomic<int32_t> marqueeState{0};
  bool canvasDrag = false;
  bool recording = false;
  void* previewItem = nullptr;
  void* previewTile = nullptr;
  int64_t previewStart = 0;
  int64_t rememberedItemId = 0;
  int32_t lastTextWidth = 0;  // written by the painter's text measuring
  char language[32] = "Chinese";

  // ---- Export presets ----
  static const char* const kFormatNames[4];
  static const char* const kResolutionNames[5];
  static const char* const kQualityNames[4];
  static const char* const kFrameRateNames[5];
  static const char* const kEncoderNames[2];

 private:
  CRellJson* LoadTable(CRellJson** slot, const char* path);

  CRellJson* m_pTextTable = nullptr;
  CRellJson* m_pColorTable = nullptr;
  char userId[64] = {0};
  char versionText[32] = "V1.142";
};
