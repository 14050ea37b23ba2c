// The subtitle item's panel: a tab container with the style tab (itself a
// tab container with the text style page, the font page and the lines
// page), the animation tab and the read-aloud tab. Every value the pages
// show belongs to the subtitle item and is read and written by property id
// through the engine bridge; the pages keep no copy of the style.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/QorRecords.h"
#include "medialib/MediaFont.h"
#include "medialib/MediaListEvent.h"
#include "prop/ViewProp.h"
#include "view/ViewNav.h"

struct AVFrame;
class CViewCheckBox;
class CViewColorSelect;
class CViewEditSubtext;
class CViewPropAdjuster;
class CViewRatio;
class CViewSpinner;

class CViewPropSubtt : public CViewTabLayout {
 public:
  explicit CViewPropSubtt(CViewInst* inst);
  int32_t OnSelectItem(void* item) override;
  int32_t OnItemParam(void* item, int32_t paramId, int64_t value) override;
  int32_t OnAppEvent(int32_t code, int32_t value) override;
  CViewBase* CreatePage(CJsonNode* node) override;

 private:
  // True when an item is current and the given one is a subtitle item.
  bool ForSubtitle(void* item);
};

class CViewPropSubttFormat : public CViewTabLayout {
 public:
  explicit CViewPropSubttFormat(CViewInst* inst);
  CViewBase* CreatePage(CJsonNode* node) override;
};

// The text style page: colour, bold, underline, italic, spacings,
// alignment, outline, shadow, background box, timer and counter switches,
// and the scale, opacity, position and rotation rows.
class CViewPropSubttFormatText : public CViewPropTabViewBase {
 public:
  // Controls by view id.
  enum : int32_t {
    kColor = 0x10005539,
    kBold = 0x10005528,
    kUnderline = 0x10005529,
    kItalic = 0x10005530,
    kCodeSpace = 0x10005536,
    kLineSpace = 0x10005537,
    kAlign = 0x10005538,
    kOutline = 0x10005540,
    kOutlineGroup = 0x10005541,
    kOutlineColor = 0x10005542,
    kOutlineWidth = 0x10005543,
    kShadow = 0x10005544,
    kShadowGroup = 0x10005545,
    kShadowColor = 0x10005546,
    kShadowAlpha = 0x10005547,
    kShadowBlur = 0x10005548,
    kShadowDist = 0x10005549,
    kShadowAngle = 0x10005550,
    kBox = 0x10005551,
    kBoxGroup = 0x10005552,
    kBoxColor = 0x10005553,
    kBoxAlpha = 0x10005554,
    kShowTime = 0x10005555,
    kFrameNumber = 0x10005556,
  };

  explicit CViewPropSubttFormatText(CViewInst* inst);
  int32_t Create(CViewBase* parent, CJsonNode* node) override;
  int32_t OnChildEvent(CViewBase* sender, int32_t code) override;
  int32_t OnChildValue(CViewBase* sender, int32_t kind, double value, int32_t code) override;
  int32_t OnChildNotify(CViewBase* sender, int32_t kind, int32_t value, int32_t extra) override;
  int32_t OnSelectItem(void* item) override;
  int32_t OnItemParam(void* item, int32_t paramId, int64_t value) override;

  // How many times the page restacked its rows (for the refresh rule).
  int32_t RestackCount() const { return restacks; }

 private:
  // Sets a switch and its group; true when the switch changed.
  bool FollowSwitch(CViewCheckBox* box, CViewBase* group, bool on);

  CViewColorSelect* color = nullptr;
  CViewCheckBox* bold = nullptr;
  CViewCheckBox* underline = nullptr;
  CViewCheckBox* italic = nullptr;
  CViewSpinner* codeSpace = nullptr;
  CViewSpinner* lineSpace = nullptr;
  CViewRatio* align = nullptr;
  CViewCheckBox* outline = nullptr;
  CViewBase* outlineGroup = nullptr;
  CViewColorSelect* outlineColor = nullptr;
  CViewPropAdjuster* outlineWidth = nullptr;
  CViewCheckBox* shadow = nullptr;
  CViewBase* shadowGroup = nullptr;
  CViewColorSelect* shadowColor = nullptr;
  CViewPropAdjuster* shadowAlpha = nullptr;
  CViewPropAdjuster* shadowBlur = nullptr;
  CViewPropAdjuster* shadowDist = nullptr;
  CViewPropAdjuster* shadowAngle = nullptr;
  CViewCheckBox* box = nullptr;
  CViewBase* boxGroup = nullptr;
  CViewColorSelect* boxColor = nullptr;
  CViewPropAdjuster* boxAlpha = nullptr;
  int32_t restacks = 0;
};

// The font page: the holder of the font list of the media library. The
// list decides which font a press or a finished download writes; the page
// writes it to the subtitle items through the engine bridge.
class CViewPropSubttFormatFont : public CViewPropTabViewBase, public CViewMediaListEvent, public CViewMediaFontSink {
 public:
  explicit CViewPropSubttFormatFont(CViewInst* inst);
  int32_t Create(CViewBase* parent, CJsonNode* node) override;
  int32_t OnMouseWheel(int32_t x, int32_t y, int32_t flags, int32_t extra) override;
  int32_t DispatchMouse(int32_t code, int32_t x, int32_t y, int32_t flags, int32_t extra) override;
  int32_t CreateChild(CJsonNode* node) override;

  int32_t OnMediaItemPicked(CViewMediaItem* tile) override;
  int32_t ApplyFontName(const char* family) override;
  int32_t ApplyFontFile(const char* path) override;
  std::string SampleName() override;

  CViewMediaFont* FontList() const { return fontList; }

 private:
  // Writes a font property and saves the project (deferred).
  int32_t WriteFont(void* item, int32_t id, const char* text);

  CViewMediaFont* fontList = nullptr;
};

// One row of the lines page as drawn: its hit band, its icons and the line
// it shows (null for the single row of an item without lines).
struct CTextPos {
  qorRect band = {0, 0, 0, 0};
  qorRect newIcon = {0, 0, 0, 0};
  qorRect delIcon = {0, 0, 0, 0};
  qorRect runIcon = {0, 0, 0, 0};
  // Index of the line in the item's list, -1 without one.
  int32_t entry = -1;
};

// The lines page: the lines of the current subtitle item with their start
// times, following the play head; a press chooses a line, a double press
// edits it, the icons insert a line before it or delete it, the buttons
// export the lines as SRT or as text, or open the check list of the lines.
// Every change of the item's line list
// is a bridge request that runs on the engine thread; the page draws from a
// copy of the lines it takes at each draw.
class CViewPropSubttFormatSubtxt : public CViewPropTabViewBase {
 public:
  static constexpr int32_t kRowHeight = 32;
  static constexpr int32_t kHeaderHeight = 32;
  static constexpr int32_t kEditId = 0x1000311C;
  static constexpr int32_t kExportSrtId = 0x1000551C;
  static constexpr int32_t kExportDocId = 0x1000551D;
  static constexpr int32_t kCorrectId = 0x1000551E;
  // Asks the main view to open the check list of the current item.
  static constexpr int32_t kEvOpenCheckList = 0x50000511;

  // A line as the page last read it.
  struct Line {
    std::string text;
    int64_t start = 0, end = 0;
    bool selected = false;
  };
  // Answers the save dialog: 0 and the chosen path, or a failure.
  typedef std::function<void(int32_t result, const char* path)> SaveAnswer;

  explicit CViewPropSubttFormatSubtxt(CViewInst* inst);
  ~CViewPropSubttFormatSubtxt() override;
  int32_t Create(CViewBase* parent, CJsonNode* node) override;
  int32_t Draw(bool present) override;
  int32_t OnChildEvent(CViewBase* sender, int32_t code) override;
  int32_t OnChildNotify(CViewBase* sender, int32_t kind, int32_t value, int32_t extra) override;
  int32_t OnMouseWheel(int32_t x, int32_t y, int32_t flags, int32_t extra) override;
  int32_t DispatchMouse(int32_t code, int32_t x, int32_t y, int32_t flags, int32_t extra) override;
  int32_t OnAppEvent(int32_t code, int32_t value) override;
  int32_t CreateChild(CJsonNode* node) override;
  int32_t Restack() override { return 0; }
  virtual int32_t DrawLines(AVFrame* target);
  virtual int32_t FormatLineText(char* buffer, int32_t size, int64_t time, const char* text);
  virtual int32_t UpdateExtent();
  virtual int32_t AddLineRecord(AVFrame* target, const qorRect& r, int32_t entry);
  virtual int32_t ClearLineRecords();
  virtual int32_t ExportSrt();
  virtual int32_t ExportText();
  // The save dialog of the main window (tests answer it themselves).
  virtual int32_t ChooseSavePath(const char* proposed, SaveAnswer answer);

  // Writes the text transcript of lines: EF BB BF, then every text and CR LF.
  static int32_t WriteTranscript(const char* path, const std::vector<Line>& lines);
  // Reads the lines of an item through the bridge (empty without a list).
  static std::vector<Line> ReadLines(CViewInst* inst, void* item, bool* hasList);

  const std::vector<CTextPos>& Records() const { return records; }
  const CTextPos* CurrentLine() const { return currentRow >= 0 ? &records[currentRow] : nullptr; }
  int32_t GetScroll() const { return scroll; }
  void SetScroll(int32_t value) { scroll = value; }
  int32_t GetContentHeight() const { return content; }
  CViewEditSubtext* EditBox() const { return edit; }
  const std::vector<Line>& Lines() const { return lines; }
  // The row texts of the last draw, in order.
  const std::vector<std::string>& RowTexts() const { return rowTexts; }
  const std::vector<uint32_t>& RowColors() const { return rowColors; }
  const qorRect& ScrollTrack() const { return track; }
  const qorRect& ScrollThumb() const { return thumb; }

 private:
  void PagePoint(int32_t x, int32_t y, int32_t* px, int32_t* py);
  int32_t InsertBefore(const CTextPos* row);
  int32_t DeleteLine(const CTextPos* row);
  void Changed();
  void RedrawBoard();
  void ClampScroll();
  int64_t ItemStart();
  int64_t ItemEnd();
  void DrawString(AVFrame* target, const char* text, const qorRect& at, uint32_t color);
  void DrawIcon(AVFrame* target, AVFrame* picture, const qorRect& at);

  AVFrame* runIcon = nullptr;
  AVFrame* newIcon = nullptr;
  AVFrame* delIcon = nullptr;
  CViewEditSubtext* edit = nullptr;
  void* shownItem = nullptr;
  int32_t scroll = 0;
  int32_t content = 0;
  qorRect track = {0, 0, 0, 0};
  qorRect thumb = {0, 0, 0, 0};
  bool dragging = false;
  int32_t pressY = 0;
  int32_t pressScroll = 0;
  int32_t lastScrollTime = 0;
  uint32_t lastPressTime = 0;
  bool pressedBefore = false;
  std::vector<CTextPos> records;
  int32_t currentRow = -1;
  std::vector<Line> lines;
  std::vector<std::string> rowTexts;
  std::vector<uint32_t> rowColors;
};
