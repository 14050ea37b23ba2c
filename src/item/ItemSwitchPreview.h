// The transition shown by the preview track: a transition material added
// without a track. It has no clips beside it: it blends the picture composed
// so far under it into the start picture "qorStart.jpg" of the material
// folder (overlap mode), or lets the module transform the composed picture
// alone (cut mode). Engine thread only.
#pragma once
#include <GL/glew.h>

#include <cstdint>

#include "item/ItemSwitch.h"

class CItemSwitchPreview : public CItemSwitch {
 public:
  // The start picture's file name in the material folder.
  static constexpr const char* kStartPicture = "qorStart.jpg";

  CItemSwitchPreview(CMovieTrack* track, CBaseInst* inst);
  ~CItemSwitchPreview() override;

  // 0, or 0x80100001 without a transition module.
  int32_t Render(qorRenderFrame* frame) override;

  // The start picture, decoded once on first need; it stays empty when the
  // file is missing or cannot be decoded.
  GLuint startTex = 0;

 private:
  void LoadStartPicture();
};
