/*
 * Computes enter and leave animations for a drawable item and applies them on the GPU. The span to
 * animate defaults to the item's own span and is clipped to the parent item. Times inside the
 * first enterTime or last leaveTime of that span give a transform matrix and an alpha.
 * DrawItemPicture draws the picture into a temporary texture taken by BeginAnimationTarget instead
 * of the real target. It then restores the target and lets DrawAnimated draw that texture through
 * the animation program with the computed matrix and alpha. Outside both windows the picture goes
 * straight to the target.
 */
#include "item/ItemAnmt.h"

#include <algorithm>

#include <glm/gtc/matrix_transform.hpp>

#include "core/ShaderImp.h"
#include "item/ItemUtil.h"
#include "item/ShaderText.h"

using namespace qor_item;

namespace {

constexpr float kDegToRad = 0.017453292f;

enum {
  kAnmtAlpha = 1,
  kAnmtZoomSlow = 2,
  kAnmtZoomFast = 3,  // ZoomOut when leaving
  kAnmtMoveDown = 5,
  kAnmtMoveUp = 6,
  kAnmtRotate = 7,
  kAnmtMoveLeft = 8,
  kAnmtMoveRight = 9,
  kAnmtFlipX = 10,  // entering only
  kAnmtFlipY = 11,
};

// Move translates with a z of 1 rather than 0.
glm::mat4 Scale(double x, double y) { return glm::scale(glm::mat4(1.0f), glm::vec3((float)x, (float)y, 1.0f)); }

glm::mat4 Move(double x, double y) { return glm::translate(glm::mat4(1.0f), glm::vec3((float)x, (float)y, 1.0f)); }

}  // namespace

CItemAnmt::CItemAnmt(CMovieTrack* trk, CBaseInst* inst) : CItemOpgl(trk, inst) { SetName("CItemAnmt"); }

CItemAnmt::~CItemAnmt() {
  delete anmtProgram;
  if (anmtBuffer) glDeleteBuffers(1, &anmtBuffer);
  if (anmtArray) glDeleteVertexArrays(1, &anmtArray);
}

void CItemAnmt::AnimationSpan(int64_t* start, int64_t* end) {
  // A negative bound stands for the item's own start or end. Both bounds are then narrowed to the
  // parent's span when a parent exists.
  if (*start < 0) *start = GetMoviePos();
  if (*end < 0) *end = GetMovieEnd();
  if (parentItem) {
    *start = std::max(*start, parentItem->GetMoviePos());
    *end = std::min(*end, parentItem->GetMovieEnd());
  }
}

bool CItemAnmt::GetAnimationAt(int64_t t, int64_t start, int64_t end, glm::mat4* matrix, float* alpha) {
  AnimationSpan(&start, &end);
  glm::mat4 M(1.0f);
  double a = 1.0;
  // The enter window is tested first, so when a short item's windows overlap, the enter animation
  // wins.
  if (start <= t && t <= start + enterTime) {
    // A window of length 0 shows the item as it is (progress 1).
    float u = enterTime > 0 ? (float)(t - start) / (float)enterTime : 1.0f;
    // Scaling progress by 1.5 lets the effect finish at two-thirds of the window. For example,
    // with enterTime 1000 and t 400 after start, u is 0.4 and alpha is 0.6, reaching 1 at about
    // 667.
    double u15 = 1.5f * u;
    switch (enterType) {
      case kAnmtAlpha:
        a = std::min(1.0, u15);
        break;
      case kAnmtZoomSlow: {
        // The item grows from half size to full size over the whole window. With u 0.4 the scale
        // is 0.9.
        double s = std::min(1.0, 0.5 + (double)u);
        M = Scale(s, s);
        break;
      }
      case kAnmtZoomFast: {
        double s = std::min(1.0, u15);
        M = Scale(s, s);
        break;
      }
      case kAnmtMoveDown:
        // The item starts one unit below and rises linearly to rest. With u 0.4 the offset is
        // -0.6.
        M = Move(0, std::min(0.0, (double)u - 1));
        break;
      case kAnmtMoveUp:
        M = Move(0, std::max(0.0, 1 - (double)u));
        break;
      case kAnmtRotate: {
        // Both the scale and the angle clamp at two-thirds of the window, so the item makes one
        // full turn while growing. The ortho projection that follows uses contentRatioX as its
        // vertical half-extent.
        double s = std::min(1.0, u15), deg = std::min(360.0, (double)(1.5f * u * 360.0f));
        float m = contentRatioX;
        M = glm::ortho(-1.0f, 1.0f, -m, m, 0.1f, 0.0f) *
            glm::rotate(glm::mat4(1.0f), (float)deg * kDegToRad, glm::vec3(0, 0, 1)) * Scale(s, s);
        break;
      }
      case kAnmtMoveLeft:
        M = Move(std::max(0.0, 1 - (double)u), 0);
        break;
      case kAnmtMoveRight:
        M = Move(std::min(0.0, (double)u - 1), 0);
        break;
      case kAnmtFlipX:
        M = Scale(1, std::min(1.0, (double)u));
        break;
      case kAnmtFlipY:
        M = Scale(std::min(1.0, (double)u), 1);
        break;
      default:
        break;
    }
  } else if (end - leaveTime <= t && t <= end) {
    int64_t e = t - (end - leaveTime);
    // r runs from 1 at the window's start down to 0 at the end. For example, with leaveTime 1000
    // and 250 elapsed, r is 0.75.
    float r = leaveTime > 0 ? (float)(leaveTime - e) / (float)leaveTime : 1.0f;
    double r15 = 1.5f * r;
    switch (leaveType) {
      case kAnmtAlpha:
        a = std::min(1.0, r15);
        break;
      case kAnmtZoomSlow: {
        double s = std::min(1.0, 0.5 + (double)r);
        M = Scale(s, s);
        break;
      }
      case kAnmtZoomFast: {
        // Unlike entering, this leaving form shrinks linearly to nothing without the 1.5 factor.
        double s = std::min(1.0, (double)r);
        M = Scale(s, s);
        break;
      }
      case kAnmtMoveDown:
        M = Move(0, std::max(0.0, 1 - (double)r));
        break;
      case kAnmtMoveUp:
        M = Move(0, std::min(0.0, (double)r - 1));
        break;
      case kAnmtRotate: {
        double s = std::min(1.0, r15), deg = std::min(360.0, (double)(1.5f * r * 360.0f));
        float m = contentRatioX;
        M = glm::ortho(-1.0f, 1.0f, -m, m, 0.1f, 0.0f) *
            glm::rotate(glm::mat4(1.0f), (float)deg * kDegToRad, glm::vec3(0, 0, 1)) * Scale(s, s);
        break;
      }
      case kAnmtMoveLeft:
        M = Move(std::max(0.0, 1 - (double)r), 0);
        break;
      case kAnmtMoveRight:
        M = Move(std::min(0.0, (double)r - 1), 0);
        break;
      case kAnmtFlipY:
        M = Scale(std::min(1.0, (double)r), 1);
        break;
      default:  // FlipX has no leaving form
        break;
    }
  } else {
    // Outside both windows the outputs are left untouched.
    return false;
  }
  if (matrix) *matrix = M;
  if (alpha) *alpha = (float)a;
  return true;
}

GLuint CItemAnmt::BeginAnimationTarget(qorRenderFrame* frame, int64_t start, int64_t end) {
  if (!frame) return 0;
  AnimationSpan(&start, &end);
  int64_t t = frame->time;
  int32_t vw = frame->viewport[2] - frame->viewport[0], vh = frame->viewport[3] - frame->viewport[1];
  GLuint texture = 0;
  // A texture is taken only when an animation type is set and the time lies in its window.
  // Otherwise 0 tells the caller to draw directly.
  if (enterType > 0 && start <= t && t <= start + enterTime)
    texture = TakeFrameTexture(vw, vh, GL_RGBA, frame->width);
  else if (leaveType > 0 && end - leaveTime <= t && t <= end)
    texture = TakeFrameTexture(vw, vh, GL_RGBA, frame->width);
  if (texture) {
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    glClearColor(0, 0, 0, 0);
    // Clearing to transparent black means pixels the item does not cover blend to nothing when the
    // texture is drawn again.
    glClear(GL_COLOR_BUFFER_BIT);
  }
  return texture;
}

int32_t CItemAnmt::CreateAnimationProgram() {
  if (BuildProgram(kShaderTransformVert, kShaderAnimationFrag, &anmtProgram) != kOk) return kErrFailed;
  if (!anmtBuffer) glGenBuffers(1, &anmtBuffer);
  if (!anmtArray) glGenVertexArrays(1, &anmtArray);
  return kOk;
}

int32_t CItemAnmt::SetupAnimationVertices(qorRenderFrame* frame) {
  if (!frame || !anmtProgram) return kErrArg;
  LoadQuad(anmtProgram, anmtArray, anmtBuffer);
  const int32_t* v = frame->viewport;
  // The viewport holds corner coordinates, so its width and height are differences, e.g.
  // {0,0,1280,720} gives 1280 by 720.
  glViewport(v[0], v[1], v[2] - v[0], v[3] - v[1]);
  return kOk;
}

int32_t CItemAnmt::DrawAnimated(qorRenderFrame* frame, int64_t start, int64_t end) {
  if (!frame) return kErrArg;
  // The program is built lazily on first use. If building fails, the call returns an error rather
  // than drawing.
  if (!anmtProgram) CreateAnimationProgram();
  if (!anmtProgram) return kErrFailed;
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, frame->targetTexture, 0);
  glEnable(GL_BLEND);
  // Color uses straight alpha blending, while the destination alpha accumulates as source alpha
  // plus the remaining destination.
  glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
  anmtProgram->Use();
  SetupAnimationVertices(frame);
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, frame->inTexture);
  anmtProgram->SetIntCached("smpVideo", 0);
  glm::mat4 M(1.0f);
  float alpha = 1.0f;
  // When the frame time is outside both windows, nothing is drawn into the target.
  if (GetAnimationAt(frame->time, start, end, &M, &alpha)) {
    anmtProgram->SetMat4("matTransvs", M);
    anmtProgram->SetFloatCached("fAlpha", alpha);
    anmtProgram->SetIntCached("nVideo", itemType == 1 ? 1 : 0);
    glBindVertexArray(anmtArray);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  }
  anmtProgram->Unuse();
  return kOk;
}

int32_t CItemAnmt::DrawItemPicture(AVFrame* picture) {
  qorRenderFrame* f = &itemFrame;
  GLuint target = f->targetTexture;
  GLuint animation = BeginAnimationTarget(f, -1, -1);
  // The item draws into the temporary texture while the caller's target is saved, so it can be
  // restored on every return path.
  if (animation) f->targetTexture = animation;
  glEnable(GL_BLEND);
  glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, f->targetTexture, 0);
  if (!itemProgram && CreateProgram() != kOk) {
    f->targetTexture = target;
    return kErrFailed;
  }
  itemProgram->Use();
  SetupFlipAlpha(f);
  SetupTransform(f);
  SetupYuvSampling(f, picture);
  itemProgram->Unuse();
  if (!animation) return kOk;
  f->targetTexture = target;
  GLuint input = f->inTexture;
  // The picture just drawn becomes the input of the animation pass, which writes into the restored
  // target. The input texture is put back afterwards.
  f->inTexture = animation;
  int32_t r = DrawAnimated(f, -1, -1);
  f->inTexture = input;
  return r;
}
