// Items that hand the frame to a render module instead of drawing with
// their own shaders: colour correction (type 8, colour module), effect
// (type 6, over the whole picture or inside the item's rectangle) and filter
// (type 5, whole picture) through the effect module, and stickers and image
// packages (type 3) through the image module with enter and leave animations.
//
// Each item owns one module record, made on the engine's GL thread at its
// first drawing and released through the module's destroy export. The
// module exports are bound weakly: a build without a module library gets a
// clean failure (the item draws nothing).
#pragma once
#include "item/ItemAnmt.h"

class CItemColor : public CItemOpgl {
 public:
  CItemColor(CMovieTrack* track, CBaseInst* inst);
  ~CItemColor() override;

  int32_t CopyFrom(CItemProp* src) override;
  int32_t SetParam(int32_t id, int32_t value, int64_t arg, void* data) override;
  int32_t ApplyPendingMedia() override;
  int32_t Render(qorRenderFrame* frame) override;

  qorRndModule module;
  qorRndInitInfo init;
};

class CItemEffect : public CItemOpgl {
 public:
  CItemEffect(CMovieTrack* track, CBaseInst* inst);
  ~CItemEffect() override;

  int32_t CopyFrom(CItemProp* src) override;
  int32_t SetParam(int32_t id, int32_t value, int64_t arg, void* data) override;
  int32_t GetParam(int32_t id, int32_t* value, int64_t* arg, void* data) override;
  int32_t Open(const char* path, int32_t flags) override;
  int32_t PrepareRenderer() override;
  int32_t ApplyPendingMedia() override;
  int32_t Render(qorRenderFrame* frame) override;
  int32_t CreateProgram() override;
  int32_t SetupVertices(const RECTF& src, const RECTF& placement, const int32_t* viewport) override;

  qorRndModule module;
  qorRndInitInfo init;
  qorEffectParam param;
  qorRenderFrame regionFrame;  // second frame copy
  GLuint regionTex[2] = {0, 0};
  int32_t regionWidth = 0, regionHeight = 0;

 protected:
  // Ids this kind answers as others: its value id and its value key list.
  virtual int32_t MapId(int32_t id) const;
  // Releases the module after an export's last frame of the item.
  int32_t Finish(qorRenderFrame* frame, int32_t rendResult);
  void ReleaseModule();
  void PrepareFrameRecord(qorRenderFrame* frame);
};

class CItemFilter : public CItemEffect {
 public:
  CItemFilter(CMovieTrack* track, CBaseInst* inst);
  int32_t Render(qorRenderFrame* frame) override;

 protected:
  int32_t MapId(int32_t id) const override;
};

class CItemImage : public CItemAnmt {
 public:
  CItemImage(CMovieTrack* track, CBaseInst* inst);
  ~CItemImage() override;

  int32_t CopyFrom(CItemProp* src) override;
  int32_t Open(const char* path, int32_t flags) override;
  int32_t ApplyPendingMedia() override;
  int32_t Render(qorRenderFrame* frame) override;
  int32_t SetupVertices(const RECTF& src, const RECTF& placement, const int32_t* viewport) override;
  void SetVideoSize(int32_t width, int32_t height) override;

  virtual int32_t PrepareImageRenderer();

  qorRndModule module;
  qorRndInitInfo init;
  qorImageParam param;
  bool moduleFailed = false;
};
