// The single-page item panels (audio, colour correction, effect, filter,
// transition), the image panel with its main page, and the movie panel
// shown when no single item kind applies.
#pragma once
#include <cstdint>

#include "prop/ViewProp.h"
#include "view/ViewNav.h"

class CViewCheckBox;
class CViewPropAdjuster;
class CViewSpinner;

class CViewCombo;
class CViewColorSelect;
class CViewMenu;
class CViewText;

// The movie panel: the panel the host shows with no item or a mixed
// selection, with the export settings page and the item list page.
class CViewPropMovie : public CViewTabLayout {
 public:
  explicit CViewPropMovie(CViewInst* inst);
  int32_t OnAppEvent(int32_t code, int32_t value) override;
  CViewBase* CreatePage(CJsonNode* node) override;
};

// Settings the export takes that the view state does not keep yet: the
// export kind (0 H.264, 1 HEVC), the source size (the first item's) and the
// aspect word (numerator in the high 16 bits). Kept per view state.
struct qorPropExportState {
  int32_t exportKind = 0;
  int32_t sourceWidth = 0, sourceHeight = 0;
  int32_t aspect = 0;
};
qorPropExportState& PropExportState(CViewInst* inst);

class CViewPropMovieExport : public CViewPropTabViewBase {
 public:
  explicit CViewPropMovieExport(CViewInst* inst);
  ~CViewPropMovieExport() override;
  int32_t Create(CViewBase* parent, CJsonNode* node) override;
  int32_t Draw(bool present) override;
  int32_t OnChildEvent(CViewBase* sender, int32_t code) override;
  int32_t OnChildValue(CViewBase* sender, int32_t kind, double value, int32_t code) override;
  int32_t OnChildNotify(CViewBase* sender, int32_t kind, int32_t value, int32_t extra) override;
  int32_t DispatchMouse(int32_t code, int32_t x, int32_t y, int32_t flags, int32_t extra) override;
  virtual int32_t Refresh();
  virtual int32_t OpenMenu(CViewCombo* combo);
  // Applies a chosen menu entry (its view id).
  int32_t Choose(int32_t entryId);

  CViewCombo* Combo(int32_t index) const { return combos[index]; }
  CViewMenu* OpenedMenu() const { return menu; }

 private:
  void CloseMenu();

  CViewText* path = nullptr;
  CViewCombo* combos[5] = {nullptr, nullptr, nullptr, nullptr, nullptr};
  CViewColorSelect* color = nullptr;
  CViewSpinner* duration = nullptr;
  CViewMenu* menu = nullptr;
  CViewMenu* retired = nullptr;
};

class CViewPropAudio : public CViewPropBase {
 public:
  explicit CViewPropAudio(CViewInst* inst);
  int32_t Create(CViewBase* parent, CJsonNode* node) override;
  int32_t OnChildEvent(CViewBase* sender, int32_t code) override;
  int32_t OnChildValue(CViewBase* sender, int32_t kind, double value, int32_t code) override;
  int32_t OnChildNotify(CViewBase* sender, int32_t kind, int32_t value, int32_t extra) override;
  int32_t OnSelectItem(void* item) override;
  int32_t OnItemParam(void* item, int32_t paramId, int64_t value) override;

 private:
  CViewPropAdjuster* fadeIn = nullptr;
  CViewPropAdjuster* fadeOut = nullptr;
  CViewCheckBox* mute = nullptr;
  CViewCheckBox* repeat = nullptr;
  CViewPropAdjuster* repeatCount = nullptr;
  CViewPropAdjuster* noise = nullptr;
  CViewPropAdjuster* speed = nullptr;
  int32_t repeatFlag = 0;
  double repeatTimes = 1.0;
  int32_t muteFlag = 0;
};

class CViewPropColor : public CViewPropBase {
 public:
  explicit CViewPropColor(CViewInst* inst);
  int32_t OnSelectItem(void* item) override;
  int32_t OnItemParam(void* item, int32_t paramId, int64_t value) override;
  int32_t CreateChild(CJsonNode* node) override;
};

class CViewPropEffect : public CViewPropBase {
 public:
  explicit CViewPropEffect(CViewInst* inst);
  int32_t Create(CViewBase* parent, CJsonNode* node) override;
  int32_t OnChildValue(CViewBase* sender, int32_t kind, double value, int32_t code) override;
  int32_t OnChildNotify(CViewBase* sender, int32_t kind, int32_t value, int32_t extra) override;
  int32_t OnSelectItem(void* item) override;
  int32_t OnItemParam(void* item, int32_t paramId, int64_t value) override;

 private:
  CViewCheckBox* region = nullptr;
};

class CViewPropFilter : public CViewPropBase {
 public:
  explicit CViewPropFilter(CViewInst* inst);
  int32_t OnChildValue(CViewBase* sender, int32_t kind, double value, int32_t code) override;
  int32_t OnSelectItem(void* item) override;
  int32_t OnItemParam(void* item, int32_t paramId, int64_t value) override;
};

class CViewPropSwitch : public CViewPropBase {
 public:
  explicit CViewPropSwitch(CViewInst* inst);
  int32_t Create(CViewBase* parent, CJsonNode* node) override;
  int32_t OnChildValue(CViewBase* sender, int32_t kind, double value, int32_t code) override;
  int32_t OnSelectItem(void* item) override;
  int32_t OnItemParam(void* item, int32_t paramId, int64_t value) override;

 private:
  CViewPropAdjuster* scale = nullptr;
  CViewSpinner* spinX = nullptr;
  CViewSpinner* spinY = nullptr;
};

class CViewPropImage : public CViewTabLayout {
 public:
  explicit CViewPropImage(CViewInst* inst);
  int32_t OnAppEvent(int32_t code, int32_t value) override;
  CViewBase* CreatePage(CJsonNode* node) override;
};

class CViewPropImageMain : public CViewPropTabViewBase {
 public:
  explicit CViewPropImageMain(CViewInst* inst);
  int32_t Create(CViewBase* parent, CJsonNode* node) override;
  int32_t OnChildValue(CViewBase* sender, int32_t kind, double value, int32_t code) override;
  int32_t OnChildNotify(CViewBase* sender, int32_t kind, int32_t value, int32_t extra) override;
  int32_t OnSelectItem(void* item) override;
  int32_t OnItemParam(void* item, int32_t paramId, int64_t value) override;

 private:
  CViewCheckBox* flipX = nullptr;
  CViewCheckBox* flipY = nullptr;
};

// The item type of `item` through the bridge; -1 when it cannot be read.
int32_t PropItemType(CViewInst* inst, void* item);
