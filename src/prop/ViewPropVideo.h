// The video item's tabbed panel, its picture tab (the position panel with
// its transform page), its audio, colour and advance pages.
#pragma once
#include <cstdint>

#include "prop/ViewProp.h"
#include "view/ViewNav.h"

class CViewCheckBox;
class CViewPropAdjuster;
class CViewSpinner;

class CViewPropVideo : public CViewTabLayout {
 public:
  explicit CViewPropVideo(CViewInst* inst);
  int32_t OnAppEvent(int32_t code, int32_t value) override;
  CViewBase* CreatePage(CJsonNode* node) override;
};

class CViewPropVideoPosition : public CViewTabLayout {
 public:
  static constexpr int32_t kEditNavId = 0x10005198;
  static constexpr int32_t kEditPageId = 0x10005202;
  static constexpr int32_t kMaskPageId = 0x10005204;
  static constexpr int32_t kMarksPageId = 0x1000521A;

  explicit CViewPropVideoPosition(CViewInst* inst);
  int32_t OnChildNotify(CViewBase* sender, int32_t kind, int32_t value, int32_t extra) override;
  int32_t OnRefresh() override;
  int32_t CreateChild(CJsonNode* node) override;
  CViewBase* CreatePage(CJsonNode* node) override;
};

// The position panel's strip starts with no tab chosen: choosing the first
// one is a change of tab as well.
class CPropNavTabs : public CViewNavTabs {
 public:
  explicit CPropNavTabs(CViewInst* inst) : CViewNavTabs(inst) {}
  int32_t SelectTab(int32_t id) override;
};

class CViewPropVideoPosEdit : public CViewPropTabViewBase {
 public:
  explicit CViewPropVideoPosEdit(CViewInst* inst);
  int32_t Create(CViewBase* parent, CJsonNode* node) override;
  int32_t OnChildValue(CViewBase* sender, int32_t kind, double value, int32_t code) override;
  int32_t OnChildNotify(CViewBase* sender, int32_t kind, int32_t value, int32_t extra) override;
  int32_t OnSelectItem(void* item) override;
  int32_t OnItemParam(void* item, int32_t paramId, int64_t value) override;

  int32_t GetLoopFlag() const { return loopFlag; }
  double GetLoopCount() const { return loopCount; }

 private:
  CViewCheckBox* flipX = nullptr;
  CViewCheckBox* flipY = nullptr;
  CViewCheckBox* hide = nullptr;
  CViewCheckBox* loop = nullptr;
  CViewPropAdjuster* loopCountAdjuster = nullptr;
  CViewCheckBox* background = nullptr;
  CViewBase* colorButton = nullptr;
  CViewBase* imageButton = nullptr;
  int32_t loopFlag = 0;
  double loopCount = 1.0;
  int32_t still = 0;
};

class CViewPropVideoSpeed : public CViewPropTabViewBase {
 public:
  // Fixed speeds the adjuster accepts, and the range a speed computed from
  // an entered duration is held to.
  static constexpr double kMinTyped = 0.1, kMaxTyped = 50.0;
  static constexpr double kMinSpeed = 0.01, kMaxSpeed = 100.0;

  explicit CViewPropVideoSpeed(CViewInst* inst);
  int32_t Create(CViewBase* parent, CJsonNode* node) override;
  int32_t OnChildEvent(CViewBase* sender, int32_t code) override;
  int32_t OnChildValue(CViewBase* sender, int32_t kind, double value, int32_t code) override;
  int32_t OnChildNotify(CViewBase* sender, int32_t kind, int32_t value, int32_t extra) override;
  int32_t OnSelectItem(void* item) override;
  int32_t OnItemParam(void* item, int32_t paramId, int64_t value) override;
  int32_t CreateChild(CJsonNode* node) override;
  int32_t Restack() override { return 0; }
  virtual int32_t Refresh();

 private:
  void AfterChange(bool snapshot);

  CViewBase* normal = nullptr;
  CViewBase* line = nullptr;
  CViewBase* curve = nullptr;
  CViewBase* rowBoard = nullptr;
  CViewBase* rowUpend = nullptr;
  CViewBase* rowFixed = nullptr;
  CViewBase* rowDuration = nullptr;
  CViewBase* curveEditor = nullptr;
  CViewCheckBox* showBoard = nullptr;
  CViewCheckBox* upend = nullptr;
  CViewPropAdjuster* speed = nullptr;
  CViewSpinner* duration = nullptr;
};

// The sound of a video item: volume row, noise level, fades, the audio
// stream and whether the video's sound is used, and the subtitle and audio
// buttons (recognise, export audio, export and import subtitles).
class CViewPropVideoAudio : public CViewPropTabViewBase {
 public:
  static constexpr int32_t kRecognizeId = 0x10005165;
  static constexpr int32_t kExportAudioId = 0x10005166;
  static constexpr int32_t kExportSubttId = 0x10005167;
  static constexpr int32_t kImportSubttId = 0x10005168;

  explicit CViewPropVideoAudio(CViewInst* inst);
  int32_t Create(CViewBase* parent, CJsonNode* node) override;
  int32_t OnChildEvent(CViewBase* sender, int32_t code) override;
  int32_t OnChildValue(CViewBase* sender, int32_t kind, double value, int32_t code) override;
  int32_t OnChildNotify(CViewBase* sender, int32_t kind, int32_t value, int32_t extra) override;
  int32_t OnSelectItem(void* item) override;
  int32_t OnItemParam(void* item, int32_t paramId, int64_t value) override;

  CViewSpinner* TrackSpinner() const { return track; }
  CViewCheckBox* UseAudioSwitch() const { return useAudio; }

 private:
  int32_t Recognize();
  int32_t ExportAudio();
  int32_t ExportSubtitles();
  int32_t ImportSubtitles();

  CViewPropAdjuster* fadeIn = nullptr;
  CViewPropAdjuster* fadeOut = nullptr;
  CViewPropAdjuster* noise = nullptr;
  CViewCheckBox* useAudio = nullptr;
  CViewSpinner* track = nullptr;
};

// Face-beauty values of a video item (its tab is hidden): the page shows
// the item's stored values and keeps edits in its own copy.
class CViewPropVideoAdvance : public CViewPropTabViewBase {
 public:
  explicit CViewPropVideoAdvance(CViewInst* inst);
  int32_t Create(CViewBase* parent, CJsonNode* node) override;
  int32_t OnChildValue(CViewBase* sender, int32_t kind, double value, int32_t code) override;
  int32_t OnChildNotify(CViewBase* sender, int32_t kind, int32_t value, int32_t extra) override;
  int32_t OnSelectItem(void* item) override;
  int32_t OnItemParam(void* item, int32_t paramId, int64_t value) override;

  // The page's copy of the face block: a leading word, then thin face, big
  // eyes, smoothing and whitening (0..100 each).
  const int32_t* Face() const { return face; }

 private:
  int32_t face[5] = {0, 0, 0, 0, 0};
  CViewPropAdjuster* adjusters[4] = {nullptr, nullptr, nullptr, nullptr};
  CViewCheckBox* cutout = nullptr;
  CViewCheckBox* trackSwitch = nullptr;
};

class CViewPropVideoColor : public CViewPropTabViewBase {
 public:
  explicit CViewPropVideoColor(CViewInst* inst);
  int32_t OnSelectItem(void* item) override;
};
