// The video clip item (type code 1): a video clip or a still picture on a
// track. Each composed frame it fetches its picture (from the track's media
// worker, or the load-failure placeholder when its file is missing), runs it
// through its processing stages, each drawing from one of two work textures
// into the other, and draws the result into the composition's target with
// its transform, crop, flips, opacity and enter or leave animation.
//
// Drawing runs on the engine thread with the composition's framebuffer bound.
#pragma once
#include <cstdint>

#include "core/QorRecords.h"
#include "item/ItemVideoFunc.h"

class CFFMpegResizeCC;
class TextureConvert;
struct qorVideoFrame;

class CItemVideo : public CItemVideoPic {
 public:
  // Placeholder shown for a clip whose file is missing, in the material folder.
  static constexpr const char* kLoadFailedFile = "qorLoadFailed.jpg";

  CItemVideo(CMovieTrack* track, CBaseInst* inst);
  ~CItemVideo() override;

  // The picture at a time: mode 2 a thumbnail-size picture, other modes the
  // picture to draw (the placeholder for a missing file).
  virtual AVFrame* GetPicture(int64_t time, int32_t mode);
  // Keeps a copy of the picture as the thumbnail when there is none.
  virtual AVFrame* SetThumbnail(AVFrame* picture);
  int32_t Render(qorRenderFrame* frame) override;

  // The stages, in drawing order.
  virtual int32_t UploadPicture(AVFrame* picture, const qorVideoFrame* held);
  virtual int32_t ApplyCutout();
  virtual int32_t ApplyColor();
  virtual int32_t DrawShapes(AVFrame* picture);
  virtual int32_t ApplyMask(AVFrame* picture);
  virtual int32_t DrawOverlays();
  virtual int32_t ApplyFilters();
  virtual int32_t DrawAnimationList();
  virtual int32_t ApplyEffects();
  virtual int32_t DrawToTarget(qorRenderFrame* frame);

  // The render time of a frame time: wrapped into one play of a repeating
  // clip (a zero duration draws unwrapped).
  int64_t RenderTime(int64_t frameTime);
  // The worker's picture for the frame (null without one); for a missing
  // file `*placeholder` receives the placeholder instead. A clip that
  // decodes by itself (the preview clip) replaces it.
  virtual const qorVideoFrame* GetVideoFrame(qorRenderFrame* frame, AVFrame** placeholder);
  // The worker's picture for a clip that may draw its decoded planes
  // itself (texture 0 then); `*asked` is false where the clip does not
  // fetch its picture this way (GetVideoFrame then).
  virtual const qorVideoFrame* GetVideoPlanes(qorRenderFrame* frame, bool* asked);
  // True when no stage draws between the picture and its place in the
  // composition at render time `t`: no cut-out, colour change, shape, mask,
  // attached overlay, filter or effect, no animation list, not a picture.
  bool DrawsPlainly(int64_t t);
  // True when the last draw placed an opaque picture over every pixel of a
  // target of `width` x `height`: the clip drew from its planes at full
  // opacity, uncropped, without enter or leave motion, and its transformed
  // quad holds the centres of the target's corner pixels.
  bool CoveredTarget(int32_t width, int32_t height) const;
  // Forgets the last draw's placement (before a draw that may not place).
  void ForgetPlacement() { placedOpaque = false; }

  // Set by the track for one draw while playing: an opaque clip above
  // covers the whole composition, so this clip takes its picture (its
  // decoder keeps pace and it is ready when uncovered) and draws nothing.
  bool hiddenUnder = false;

  uint32_t workTex[2] = {0, 0};
  int32_t stage = 0;
  qorRndModule colorModule;
  qorRndInitInfo colorInit;
  AVFrame* convertedPicture = nullptr;  // owned
  CFFMpegResizeCC* scaler = nullptr;    // owned
  TextureConvert* upload = nullptr;     // owned

 private:
  // Draws the processed picture (or, with `planes`, the decoded planes)
  // into the composition's target with the clip's transform.
  void PlaceInTarget(qorRenderFrame* frame, AVFrame* planes);
  // Binds a work texture as the colour target of the bound framebuffer.
  void AttachTarget(uint32_t texture);
  // Work texture for the next stage.
  uint32_t NextWorkTexture() const { return workTex[stage % 2]; }
  // Attached items of the clip (or its container) that lie at the render time.
  void RunAttached(int32_t type, bool intoNext);

  // The programs that place a clip from its planes: the item program's
  // picture branch, its second luma sample and its mask sample are left
  // out, since a software renderer samples every branch's textures. One per
  // colour range (limited, full) and matrix (BT.601, BT.709, SMPTE 240M,
  // BT.2020) a picture comes with, each with its conversion compiled in;
  // made when first needed.
  CShaderImp* planePrograms[2][4] = {};  // owned
  bool planeProgramFailed = false;

  // The last draw's placement, for CoveredTarget.
  bool placedOpaque = false;
  int32_t placedViewport[4] = {0, 0, 0, 0};
};
