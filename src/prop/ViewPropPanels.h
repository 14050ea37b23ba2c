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

// The movie panel: the panel the host shows with no item or a mixed
// selection. Its export settings and item list pages are not built yet:
// it shows its band and title only.
class CViewPropMovie : public CViewPropBase {
 public:
  explicit CViewPropMovie(CViewInst* inst);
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
