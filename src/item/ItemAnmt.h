// Enter and leave animations of a whole item. During the first `enterTime`
// ms of the item's span and the last `leaveTime` ms, the item is drawn into
// an offscreen texture of the frame's size (the animation target), which is
// then drawn into the real target through the animation program with the
// transform and opacity of the animation kind at the frame time.
//
// Kinds (enter / leave): 1 Alpha, 2 ZoomSlow, 3 ZoomFast / ZoomOut,
// 5 MoveDown, 6 MoveUp, 7 Rotate, 8 MoveLeft, 9 MoveRight, 10 FlipX (enter
// only), 11 FlipY; 0 none.
#pragma once
#include <glm/glm.hpp>

#include "item/ItemOpgl.h"

class CItemAnmt : public CItemOpgl {
 public:
  CItemAnmt(CMovieTrack* track, CBaseInst* inst);
  ~CItemAnmt() override;

  // A cleared texture to draw the item into while an animation runs at the
  // frame time, attached to the bound framebuffer; 0 when none runs. A
  // negative start or end stands for the item's own.
  virtual GLuint BeginAnimationTarget(qorRenderFrame* frame, int64_t start, int64_t end);
  // Draws the frame's input texture into its target texture with the
  // animation of the frame time.
  virtual int32_t DrawAnimated(qorRenderFrame* frame, int64_t start, int64_t end);
  // The animation program's own build and vertex set-up (the item program's
  // are CItemOpgl::CreateProgram and CItemOpgl::SetupVertices).
  virtual int32_t CreateAnimationProgram();
  virtual int32_t SetupAnimationVertices(qorRenderFrame* frame);

  // The animation at timeline time `t` of the span (start, end as for
  // BeginAnimationTarget): false when `t` lies in neither window; otherwise
  // the matrix and opacity the animation program gets.
  bool GetAnimationAt(int64_t t, int64_t start, int64_t end, glm::mat4* matrix, float* alpha);

  // Draws the item frame's picture (its input texture, or `picture`) with the
  // item program into the item frame's target, through the animation target
  // while an animation runs: the drawing order of every picture-drawing kind.
  int32_t DrawItemPicture(AVFrame* picture);

  GLuint anmtBuffer = 0;
  GLuint anmtArray = 0;  // vertex array object of the animation quad
  CShaderImp* anmtProgram = nullptr;

 private:
  // The span of the animation windows: item start and end, within the parent's.
  void AnimationSpan(int64_t* start, int64_t* end);
};
