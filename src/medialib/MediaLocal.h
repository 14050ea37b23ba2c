// The local media panel: the media files the user brought into the open
// draft, shown by kind (all, video, audio, image, subtitle, shots) through a
// tab bar at its top. Each kind keeps its own list file in the draft's
// folder ("qorMediaLocalVideo.json", "qorMediaLocalAudio.json",
// "qorMediaLocalImage.json", "qorMediaLocalSubtt.json",
// "qorMediaLocalFootage.json"), so every draft has its own media. Removing a
// tile never touches the media file.
#pragma once
#include <cstdint>
#include <map>
#include <string>

#include "medialib/MediaList.h"

class CViewBar;

class CViewMediaLocal : public CViewMediaList {
 public:
  CViewMediaLocal(CViewInst* inst, CViewMediaListEvent* owner);
  ~CViewMediaLocal() override;

  int32_t Create(CViewBase* parent, CJsonNode* node) override;
  int32_t DrawTo(AVFrame* target, const qorRect* clip) override;
  int32_t OnChildEvent(CViewBase* sender, int32_t code) override;
  int32_t OnChildNotify(CViewBase* sender, int32_t kind, int32_t value, int32_t extra) override;
  int32_t OnMouseEvent(int32_t code, int32_t x, int32_t y, int32_t flags, int32_t extra) override;

  int32_t AddItem(const char* path, int32_t kind) override;  // the import handler's AddFile
  int32_t AddDroppedFile(const char* path, int32_t kind) override { return AddItem(path, kind); }
  int32_t RemoveChecked() override;
  int32_t LoadIndex(const char* file) override;
  int32_t SetListSource(const char* source, int32_t type) override;
  int32_t LoadList(const char* path, bool favourites) override;
  int32_t SaveChanges() override;

  virtual int32_t LoadLocalList(const char* name);
  virtual int32_t BuildLocalItems(CJsonNode* top);
  virtual int32_t BuildKindBar();
  virtual int32_t SaveLocalList(const char* name, int32_t kind);

  // Renames the current tile (an empty text keeps the old name); the new
  // name is written with the next save of the lists.
  int32_t RenameCurrent(const char* text);
  // Switches the shown kind as a press of its tab does.
  int32_t ShowKind(int32_t kind);
  int32_t GetShownKind() const { return shownKind; }
  const char* KindFile(int32_t kind) const;
  CViewBar* GetKindBar() { return kindBar; }
  const qorRect& GetAddButtonRect() const { return addRect; }

 private:
  int32_t AddShot(const char* path);

  int32_t shownKind = 10;
  std::string kindFileName;
  CViewBar* kindBar = nullptr;
  CViewBase* addButton = nullptr;
  qorRect addRect = {0, 0, 0, 0};
  std::map<int32_t, std::string> kindTable;
  CViewBase* renameEdit = nullptr;
};
