// The partner editor's drafts as a dialog over the editor (File menu): the
// same folder lookup, catalogue conversion and tile list as the start page's
// partner view; the chosen draft's newest project opens in a new draft of
// the running editor.
#pragma once
#include <cstdint>
#include <string>

#include "app/ViewExtFuncBase.h"
#include "medialib/MediaListEvent.h"

class CViewMediaZeptDraft;

class CViewExtZeptDraft : public CViewExtFuncBase, public CViewMediaListEvent {
 public:
  enum : int32_t {
    kIdClose = 0x10000023,
    kIdImport = 0x10007021,
    kIdNo = 0x10007022,
  };
  static constexpr const char* kLayout = "res/json/qorView_ZeptDraft.json";

  // Looks the drafts folder up.
  explicit CViewExtZeptDraft(CViewInst* inst);
  ~CViewExtZeptDraft() override;

  // The base load, then ImportDrafts; the base's result.
  int32_t LoadJsonFile(const char* path, int32_t flags) override;
  int32_t CreateChild(CJsonNode* node) override;
  int32_t DrawBackground() override;
  int32_t Draw(bool present) override;
  int32_t OnChildEvent(CViewBase* sender, int32_t code) override;
  int32_t DispatchMouse(int32_t code, int32_t x, int32_t y, int32_t flags, int32_t extra) override;
  int32_t OnMediaItemPicked(CViewMediaItem*) override { return 0; }
  // The catalogue into the list file, shown by the list: 0, or 0x80100001
  // when the catalogue cannot be read (nothing written).
  virtual int32_t ImportDrafts();
  // Opens the newest project of the chosen draft: 0; 0x80100008 without a
  // chosen tile, 0x80100001 without a project file (the dialog stays).
  virtual int32_t ScanDrafts();

  const std::string& Folder() const { return folder; }
  CViewMediaZeptDraft* List() const { return list; }

 private:
  std::string folder;
  std::string listPath;
  CViewMediaZeptDraft* list = nullptr;
};
