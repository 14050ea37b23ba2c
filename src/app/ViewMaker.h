// The export dialog: the modal popup in which the user chooses the output
// format, picture size, quality, frame rate and encoder, drags the range of
// the movie to export, picks the output file, starts the export and watches
// its progress. Every choice becomes an engine option; the export itself
// runs on the preview canvas's thread, which reads the output path, the
// position and the latest export frame through CMovieExportSource. The
// range bar, time labels and status lines are drawn straight into the
// dialog's picture (ViewMakerProgress.cpp).
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "monitor/ViewMovieCvs.h"
#include "view/ViewBorderBase.h"

class CViewMenu;
class CViewCombo;
class CViewSlider;
class CViewInst;

// Export settings that outlive the dialog, kept per view state.
struct qorExportPresets {
  int32_t exportWidth = 0;  // 0: not chosen yet (the project's size)
  int32_t exportHeight = 0;
  int32_t nativeWidth = 0;
  int32_t nativeHeight = 0;
  int32_t aspect = 0;        // width part << 16 | height part; 0: none
  int32_t outputKind = 0;    // 0 H.264 MP4, 1 HEVC MP4, 10 GIF, 101 MP3
  bool batchExport = false;  // set by the batch-export panel
  std::string sizeLabel0;    // first entry of the size list, rewritten by the dialog
};

class CViewMaker : public CViewBorderBase, public CMovieExportSource {
 public:
  enum : int32_t {
    kIdClose = 0x10007020,
    kIdStart = 0x10007021,
    kIdStop = 0x10007022,
    kIdPublish = 0x10007023,
    kIdQuality = 0x10007024,
    kMenuCodec = 0x10001100,
    kMenuSize = 0x10001200,
    kMenuQuality = 0x10001300,
    kMenuFrame = 0x10001400,
    kMenuSpeed = 0x10001500,
  };
  // Engine notification of the export's end: the value 100 says the file
  // was written completely.
  static constexpr int32_t kExportSucceeded = 100;
  static constexpr const char* kLayout = "res/json/qorView_Maker.json";

  explicit CViewMaker(CViewInst* inst);
  ~CViewMaker() override;

  // The presets of a view state (made on first use).
  static qorExportPresets& Presets(CViewInst* inst);
  // Drops the presets of a view state that is about to go: a view state
  // made later at the same address starts from fresh presets.
  static void ForgetPresets(CViewInst* inst);

  // ---- View framework ----
  int32_t LoadJsonFile(const char* path, int32_t flags) override;
  int32_t Create(CViewBase* parent, CJsonNode* node) override;
  int32_t Draw(bool present) override;
  int32_t OnChildEvent(CViewBase* sender, int32_t code) override;
  int32_t OnChildValue(CViewBase* sender, int32_t kind, double value, int32_t code) override;
  int32_t OnChildNotify(CViewBase* sender, int32_t kind, int32_t value, int32_t extra) override;
  int32_t DispatchMouse(int32_t code, int32_t x, int32_t y, int32_t flags, int32_t extra) override;
  int32_t CreateChild(CJsonNode* node) override;

  // ---- CMovieExportSource (read by the canvas thread) ----
  qorRect GetPreviewRect() override { return previewRect; }
  int32_t GetDialogLeft() override { return GetScreenLeft(); }
  int32_t GetDialogTop() override { return GetScreenTop(); }
  const char* GetOutputPath() override { return outputPath; }
  int64_t GetExportPosition() override { return position; }
  uint32_t GetExportTexture() override;

  // ---- Export ----
  // The engine's progress (0x16000000) and the export's end (0x16000002).
  virtual int32_t OnExportProgress(int32_t percent, int64_t positionMs, void* frame);
  virtual int32_t OnExportFinished();
  // Records how the engine ended the export: true when it reported
  // success and the output file exists with a size above 0.
  virtual bool OnExportEnded(int32_t value);
  // The batch form of a start: the output path given, no file dialog.
  virtual int32_t StartBatchItem(const char* path);
  // Draws the range bar, time labels and status lines (progress part).
  virtual int32_t UpdateProgress();
  virtual int32_t BuildMenus(CViewCombo* combo);
  virtual int32_t PresentMenu();
  virtual int32_t Publish();
  // The export button: proposes a name, asks for the output file and
  // starts. 0x80100008 while an export runs or a file dialog is open.
  virtual int32_t StartExport();
  // The answer of the save dialog: 0x80100001 when it was cancelled.
  virtual int32_t OnPathChosen(int32_t result, const char* path);
  // Closes the dialog (close and cancel buttons).
  virtual int32_t RequestClose();
  // Sets the range (ms) and tells the engine.
  virtual int32_t SetRange(int64_t start, int64_t end);

  // The proposed output name for the local time, the output kind and
  // whether the board holds sound only.
  static std::string ProposeName(const struct tm& local, int32_t outputKind, bool audioOnly);
  // Appends ".mp4" when the path has none of the known extensions.
  static std::string WithKnownExtension(const std::string& path);
  // Text of the frame-rate combo for a frame duration (µs).
  static const char* FrameRateLabel(int32_t frameDurationUs);
  // Whether a format text from the text table takes at most `count` ints
  // and nothing else (such a text is used; any other is treated as missing).
  static bool FormatTakesInts(const char* fmt, int32_t count);
  // "%02d:%02d:%02d-%02d" of a time with the frame duration (µs).
  static std::string TimeLabel(int64_t timeMs, int32_t frameDurationUs);

  // State, for the main view and the tests.
  bool IsExportRunning() const { return position >= 0 && !finished; }
  bool IsFinished() const { return finished; }
  bool Succeeded() const { return succeeded; }
  bool IsChoosingFile() const { return choosingFile; }
  int32_t GetPercent() const { return percent; }
  int64_t GetRangeStart() const { return rangeStart; }
  int64_t GetRangeEnd() const { return rangeEnd; }
  int64_t GetSavedPlayPos() const { return savedPlayPos; }
  int32_t GetEncoderIndex() const { return encoderIndex; }
  int32_t GetDragMode() const { return dragMode; }
  const qorRect& GetBarRect() const { return barRect; }
  const std::string& GetSizeLine() const { return sizeLine; }
  const std::string& GetStatusLine() const { return statusLine; }
  CViewMenu* GetMenu() const { return menu; }
  CViewCombo* GetCombo(int32_t index) const { return index >= 0 && index < 5 ? combos[index] : nullptr; }
  CViewBase* GetChildById(int32_t id);
  CViewSlider* GetSlider() const { return slider; }

 protected:
  // Engine option reads and writes through the bridge (0 when missing).
  int32_t EngineInt(int32_t code, int32_t def);
  int64_t EngineInt64(int32_t code, int64_t def);
  void EngineSet(int32_t code, int32_t value, int64_t arg);
  // The common start: play head to 0, buttons, start tick, canvas armed.
  void BeginRun();
  void CloseMenu();
  void ApplyMenuChoice(int32_t id);
  int64_t Duration();
  bool AudioOnlyBoard();

  CViewBase* btnStart = nullptr;
  CViewBase* btnStop = nullptr;
  CViewBase* btnPublish = nullptr;
  CViewSlider* slider = nullptr;
  // codec, size, quality, frame rate, encoder
  CViewCombo* combos[5] = {nullptr, nullptr, nullptr, nullptr, nullptr};
  CViewMenu* menu = nullptr;
  CViewCombo* menuCombo = nullptr;
  char outputPath[1024] = {0};
  int32_t createWidth = 0, createHeight = 0;
  qorRect previewRect = {0, 0, 0, 0};
  int32_t percent = 0;
  bool finished = false;
  bool succeeded = false;
  bool choosingFile = false;
  int64_t position = -1;
  void* lastFrame = nullptr;
  int64_t savedPlayPos = 0;
  int64_t rangeStart = 0, rangeEnd = 0;
  qorRect barRect = {0, 0, 0, 0};
  qorRect startHandle = {0, 0, 0, 0};
  qorRect endHandle = {0, 0, 0, 0};
  int32_t dragMode = 0;
  int32_t startTick = 0;
  int32_t elapsed = 0;
  const char* fmtExport1 = nullptr;
  const char* fmtExport2 = nullptr;
  const char* fmtStatus = nullptr;
  const char* fmtSoftEnc = nullptr;
  int32_t encoderIndex = 1;
  std::string sizeLine, statusLine;
  // Cleared when the dialog goes, so that a late file-dialog answer does
  // not reach a deleted dialog.
  std::shared_ptr<bool> alive;
};
