// Joins the application view state and the engine bridge: the view state
// reaches the bridge through its engine link, and the bridge reaches the
// view state (editing state, events, broadcasts, selection, folders,
// settings) through its owner interface. Attach registers the adapter with
// the view state; the adapter owns its bridge.
#pragma once
#include <cstdint>
#include <string>

#include "engine/ViewEngn.h"
#include "view/ViewLinks.h"

class CViewInst;

class CViewEngnAdapter : public CViewEngnLink, public CViewEngnOwner {
 public:
  explicit CViewEngnAdapter(CViewInst* inst);
  ~CViewEngnAdapter() override;
  CViewEngnAdapter(const CViewEngnAdapter&) = delete;
  CViewEngnAdapter& operator=(const CViewEngnAdapter&) = delete;

  // Registers the adapter as the view state's engine link.
  void Attach();
  // Unregisters it (when it is the registered link).
  void Detach();
  CViewEngn* Bridge() { return &bridge; }

  // ---- CViewEngnLink ----
  void Seek(int64_t timeMs) override;
  int64_t GetDuration() override;
  void SetBoardView(double msPerPixel, int64_t startMs, int64_t endMs) override;
  int32_t SetInfo(int32_t code, int32_t value, int64_t param, void* data) override;
  void ForgetProjectPath() override;
  int32_t SaveProject(const char* path, bool immediate) override;
  int32_t GetInfo(int32_t code, int64_t* out) override;
  int32_t SetParam(void* item, int32_t id, int32_t value, int64_t param, void* data, bool broadcast) override;
  int32_t SetParamSelected(void* item, int32_t id, int32_t value, int64_t param, void* data, bool broadcast) override;
  int32_t GetParam(void* item, int32_t id, int32_t value, int64_t* out, void* data) override;
  bool CanUndo() override;
  bool CanRedo() override;
  int32_t RequestUndo(int32_t count) override;
  int32_t RequestRedo(int32_t count) override;
  int32_t RenderAt(int64_t timeMs, int64_t rangeA, int64_t rangeB, int32_t mode) override;
  // The engine's free-standing preview item: an item added without a track.
  void* CreatePreviewItem(void* stats, const char* path, int32_t type, int64_t timeMs) override;

  // ---- CViewEngnOwner ----
  bool IsEditing() override;
  void PostEvent(int32_t code, int32_t value, int32_t delay, const char* text) override;
  void BroadcastEvent(int32_t code, int32_t value) override;
  void BroadcastItemParam(void* item, int32_t id, bool flag) override;
  int32_t GetSelectedCount() override;
  void* GetSelectedItem(int32_t index) override;
  void* GetCurrentItem() override;
  int32_t GetHwVideoDec() override;
  int32_t GetHwVideoEnc() override;
  int32_t GetCodecProfile() override;
  const char* GetMaterialFolder() override;
  const char* GetDraftFolder() override;
  const char* GetDraftName() override;
  const char* GetSnapshotFolder() override;
  // The recording item registered with the root view, when one exists.
  bool HasRecordingItem() override;
  void SetRecordingPaused(bool paused) override;
  void SetRecordingStartPos(int64_t time) override;
  int64_t GetRecordingStartPos() override;
  void StopRecording(bool flag) override;

 private:
  CViewInst* inst;
  CViewEngn bridge;
  std::string snapshotFolder;
};
