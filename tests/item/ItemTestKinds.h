// Small item kinds for the item tests. Items are normally made by the
// timeline's factory; here a test makes a kind directly. A services double
// records what an item asks of its track and the timeline; the texture holder
// is served by these kinds, standing in for a part not built yet.
#pragma once
#include <GL/glew.h>

#include <vector>

#include "item/ItemAnmt.h"
#include "item/ItemBase.h"
#include "item/ItemTrackServices.h"
#include "support/TestGL.h"

namespace item_test {

// Records what an item asks of its track and the timeline.
class RecordingServices : public CItemTrackServices {
 public:
  int arranges = 0;
  int sorts = 0;
  int invalidates = 0;
  int drawn = 0;
  int durations = 0;

  int32_t ArrangeItems() override {
    ++arranges;
    return 0;
  }
  int32_t SortItems() override {
    ++sorts;
    return 0;
  }
  void InvalidateFrames(CItemBase*, int32_t, int32_t) override { ++invalidates; }
  void CountDrawnItem() override { ++drawn; }
  void UpdateDuration() override { ++durations; }
};

class TestItem : public CItemBase {
 public:
  explicit TestItem(CBaseInst* inst = nullptr, int32_t type = 3) : CItemBase(nullptr, inst) {
    itemType = type;
    trackServices = &services;
  }

  RecordingServices services;
  int& lengthRequests = services.durations;
  int& drawnCount = services.drawn;
  int renderCalls = 0;
  int applyPending = 0;
  int32_t mediaFrameTime = 0;
  int32_t renderResult = 0;

  int32_t Render(qorRenderFrame* frame) override {
    (void)frame;
    ++renderCalls;
    return renderResult;
  }
  int32_t ApplyPendingMedia() override {
    ++applyPending;
    return 0;
  }

 protected:
  int32_t QueryMediaFrameTime() override { return mediaFrameTime; }
};

// Hands out RGBA textures the way the timeline's texture holder does; they
// live as long as the holder.
class TexturePool {
 public:
  ~TexturePool() {
    if (!textures.empty()) glDeleteTextures((GLsizei)textures.size(), textures.data());
  }
  GLuint Take(int32_t width, int32_t height) {
    GLuint t = velmo_test::MakeRgbaTexture(width, height, nullptr, GL_LINEAR);
    textures.push_back(t);
    return t;
  }
  std::vector<GLuint> textures;
};

// A picture kind drawing its frame's input texture with the item program,
// through the animation target while an animation runs.
class PictureItem : public CItemAnmt {
 public:
  explicit PictureItem(CBaseInst* inst, int32_t type = 3) : CItemAnmt(nullptr, inst) { itemType = type; }

  TexturePool* pool = nullptr;
  int texturesTaken = 0;
  AVFrame* picture = nullptr;  // drawn instead of the frame's input when set

  int32_t Render(qorRenderFrame* frame) override {
    itemFrame = *frame;
    return DrawItemPicture(picture);
  }

 protected:
  uint32_t TakeFrameTexture(int32_t width, int32_t height, uint32_t format, int32_t rowLength) override {
    (void)format;
    (void)rowLength;
    if (!pool) return 0;
    ++texturesTaken;
    return pool->Take(width, height);
  }
};

// Attaches `target` to `fbo`, clears it over a size x size viewport and
// returns a frame that draws `input` into that target at `t`.
inline qorRenderFrame ClearedTargetFrame(int64_t t, GLuint input, GLuint target, GLuint fbo, int size) {
  glBindFramebuffer(GL_FRAMEBUFFER, fbo);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target, 0);
  glViewport(0, 0, size, size);
  glClearColor(0, 0, 0, 0);
  glClear(GL_COLOR_BUFFER_BIT);
  qorRenderFrame f;
  f.time = t;
  f.inTexture = input;
  f.width = f.height = size;
  f.viewport[2] = f.viewport[3] = size;
  f.targetTexture = target;
  f.targetFbo = fbo;
  return f;
}

}  // namespace item_test
