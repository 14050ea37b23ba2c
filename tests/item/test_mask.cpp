// The mask item: kinds and their geometry, parameter rules, and the mask
// drawn and composited on the GPU (read back from a framebuffer).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include <memory>
#include <vector>

#include "core/BaseInst.h"
#include "core/BaseOpengl.h"
#include "core/ItemParam.h"
#include "core/Result.h"
#include "item/ItemMask.h"
#include "item/ItemMaskSource.h"
#include "item/ItemVideo.h"
#include "support/Fixtures.h"
#include "support/TestGL.h"

namespace {

// A video item of a given source size as the mask's owner.
std::unique_ptr<CItemVideo> Owner(CBaseInst* inst, int w, int h) {
  std::unique_ptr<CItemVideo> v(new CItemVideo(nullptr, inst));
  v->videoWidth = w;
  v->videoHeight = h;
  v->MediaEnd = 5000;
  return v;
}

CItemMask* AddMask(CItemVideo* v, int32_t kind, const void* data = nullptr, int32_t size = 0,
                   int32_t* result = nullptr) {
  if (!v->maskItem) v->maskItem = new CItemMask(nullptr, v, v->GetInst(), kind);
  auto* m = static_cast<CItemMask*>(v->maskItem);
  const int32_t r = m->SetMaskKind(kind, true, data, size);
  if (result) *result = r;
  return m;
}

TEST(MaskItem, KindsAndGeometry) {
  CBaseInst inst;
  inst.movieWidth = 1920;
  inst.movieHeight = 1080;
  const std::string png = velmo_test::PngPicture(40, 30);
  struct Case {
    int kind;
    const void* data;
    int32_t result;
    float scaleX, scaleY, contentX, contentY, aspectX;
  } cases[] = {
      {1, nullptr, qor::kOk, 10, 10, 1, 1, 1},
      {2, nullptr, qor::kOk, 10, 1, 1, 1, 1},
      {3, nullptr, qor::kOk, 0.5625f, 0.5625f, 0.5625f, 1, 1920.0f / 1080},
      {4, nullptr, qor::kOk, 0.5625f, 0.5625f, 0.5625f, 1, 1},
      {5, nullptr, qor::kOk, 1280.0f / 1920, 1280.0f / 1920, 0.5625f, 1, 1},
      {6, nullptr, qor::kOk, 0.5625f, 0.5625f, 0.5625f, 1, 1},
      {100, png.c_str(), qor::kOk, 1, 1, 0.75f, 1, 1},
      {102, nullptr, qor::kOk, 1, 1, 1, 1, 1},
      {110, nullptr, qor::kOk, 1, 1, 1, 1, 1},
      {0, nullptr, qor::kErrFormat, 1, 1, 1, 1, 1},
      {7, nullptr, qor::kErrFormat, 1, 1, 1, 1, 1},
      {101, nullptr, qor::kErrFormat, 1, 1, 1, 1, 1},
      {999, nullptr, qor::kErrFormat, 1, 1, 1, 1, 1},
      {1000, nullptr, qor::kErrState, 1, 1, 1, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    auto v = Owner(&inst, 1920, 1080);
    int32_t r = 0;
    CItemMask* m = AddMask(v.get(), c.kind, c.data, 0, &r);
    EXPECT_EQ(r, c.result);
    EXPECT_EQ(m->GetMaskKind(), c.kind);
    EXPECT_EQ(m->renderWidth, 1920);
    EXPECT_EQ(m->renderHeight, 1080);
    if (r != qor::kOk) continue;
    EXPECT_NEAR(m->vertexScaleX, c.scaleX, 1e-4);
    EXPECT_NEAR(m->vertexScaleY, c.scaleY, 1e-4);
    EXPECT_NEAR(m->contentScaleX, c.contentX, 1e-4);
    EXPECT_NEAR(m->contentScaleY, c.contentY, 1e-4);
    EXPECT_NEAR(m->aspectX, c.aspectX, 1e-4);
  }
  // A negative kind keeps no source and reports success.
  auto v = Owner(&inst, 1920, 1080);
  int32_t r = 1;
  CItemMask* m = AddMask(v.get(), 4);
  m = AddMask(v.get(), -1, nullptr, 0, &r);
  EXPECT_EQ(r, qor::kOk);
  EXPECT_EQ(m->GetSource(), nullptr);
}

TEST(MaskItem, SameKindTwiceChangesNothing) {
  CBaseInst inst;
  auto v = Owner(&inst, 1920, 1080);
  CItemMask* m = AddMask(v.get(), 4);
  CItemMaskBase* src = m->GetSource();
  m->vertexPosX = 0.3f;
  EXPECT_EQ(m->SetMaskKind(4, true, nullptr, 0), qor::kOk);
  EXPECT_EQ(m->GetSource(), src);
  EXPECT_FLOAT_EQ(m->vertexPosX, 0.3f);
  // Picture kinds always rebuild.
  const std::string png = velmo_test::PngPicture(40, 30);
  m = AddMask(v.get(), 100, png.c_str());
  src = m->GetSource();
  m->SetMaskKind(100, true, png.c_str(), 0);
  EXPECT_NE(m->GetSource(), src);
  EXPECT_STREQ(m->GetMaskImagePath(), png.c_str());
}

TEST(MaskItem, WorkingSizeOfTheOwner) {
  CBaseInst inst;
  struct Case {
    int w, h, ww, wh;
  } cases[] = {{3840, 2160, 1920, 1080}, {1920, 1080, 1920, 1080}, {2160, 3840, 1080, 1920}};
  for (const Case& c : cases) {
    auto v = Owner(&inst, c.w, c.h);
    EXPECT_EQ(v->GetWorkWidth(), c.ww);
    EXPECT_EQ(v->GetWorkHeight(), c.wh);
    v->workWidth = 100;
    v->workHeight = 50;
    EXPECT_EQ(v->GetWorkWidth(), 100);
    EXPECT_EQ(v->GetWorkHeight(), 50);
  }
}

TEST(MaskItem, FeatherRadius) {
  CBaseInst inst;
  struct Case {
    int kind, radius;
  } cases[] = {{1, 270}, {2, 270}, {3, 135}, {4, 135}, {6, 135}};
  for (const Case& c : cases) {
    auto v = Owner(&inst, 1920, 1080);
    CItemMask* m = AddMask(v.get(), c.kind);
    EXPECT_EQ(m->SetParam(QOR_PARAM_MASK_BLUR, 100, 0, nullptr), qor::kOk);
    EXPECT_EQ(m->BlurRadius(), c.radius) << c.kind;
  }
}

TEST(MaskItem, ParameterRules) {
  CBaseInst inst;
  auto v = Owner(&inst, 640, 360);
  struct Case {
    int kind, id;
    float x, y;
    int value;
    int32_t result;
  } cases[] = {
      {2, QOR_PARAM_POSITION, 0.5f, 5.0f, 0, qor::kOk},     {2, QOR_PARAM_POSITION, 1.5f, 0.0f, 0, qor::kErrArg},
      {1, QOR_PARAM_POSITION, 0.5f, 1.5f, 0, qor::kErrArg}, {1, QOR_PARAM_POSITION, -1.0f, 1.0f, 0, qor::kOk},
      {4, QOR_PARAM_POSITION, 3.0f, 3.0f, 0, qor::kOk},     {1, QOR_PARAM_SCALE, 2, 2, 0, qor::kErrState},
      {2, QOR_PARAM_SCALE, 2, 3, 0, qor::kErrState},        {4, QOR_PARAM_MASK_BLUR, 0, 0, 101, qor::kErrArg},
      {4, QOR_PARAM_MASK_BLUR, 0, 0, -1, qor::kErrArg},     {4, QOR_PARAM_MASK_CORNER, 0, 0, 50, qor::kErrState},
      {3, QOR_PARAM_MASK_CORNER, 0, 0, 150, qor::kErrArg},  {3, QOR_PARAM_MASK_CORNER, 0, 0, 50, qor::kOk},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.kind << " " << std::hex << c.id);
    CItemMask* m = AddMask(v.get(), c.kind);
    float xy[2] = {c.x, c.y};
    EXPECT_EQ(m->SetParam(c.id, c.value, 0, xy), c.result);
  }
  // A mirror mask keeps the vertical scale although it reports the write refused.
  CItemMask* m = AddMask(v.get(), 2);
  float s[2] = {4, 0.25f};
  m->SetParam(QOR_PARAM_SCALE, 0, 0, s);
  EXPECT_FLOAT_EQ(m->vertexScaleY, 0.25f);
  EXPECT_FLOAT_EQ(m->vertexScaleX, 10.0f);
  // Null position data.
  EXPECT_EQ(m->SetParam(QOR_PARAM_POSITION, 0, 0, nullptr), qor::kErrArg);
  int32_t corner = -1;
  AddMask(v.get(), 3)->SetParam(QOR_PARAM_MASK_CORNER, 40, 0, nullptr);
  v->maskItem->GetParam(QOR_PARAM_MASK_CORNER, &corner, nullptr, nullptr);
  EXPECT_EQ(corner, 40);
}

TEST(MaskItem, KeyedPositionAndTransform) {
  CBaseInst inst;
  auto v = Owner(&inst, 640, 360);
  CItemMask* m = AddMask(v.get(), 4);
  float a[2] = {0, 0}, b[2] = {0.5f, 0.5f};
  m->SetPointKey(1, 0, a, &m->keyfrmMoviePosition);
  m->SetPointKey(1, 1000, b, &m->keyfrmMoviePosition);
  float p[2] = {-0.5f, 0.25f};
  EXPECT_EQ(m->SetParam(QOR_PARAM_POSITION, 0, 1000, p), qor::kOk);
  ASSERT_EQ(m->keyfrmMoviePosition.size(), 2u);
  EXPECT_FLOAT_EQ(m->keyfrmMoviePosition[1].ptx, -0.5f);
  qorRenderFrame f;
  f.time = 500;
  m->SetupTransform(&f);
  EXPECT_NEAR(m->vertexPosX, -0.25f, 1e-4);
  EXPECT_NEAR(m->vertexPosY, 0.125f, 1e-4);
}

TEST(MaskItem, GroupMembersShareTheFeather) {
  CBaseInst inst;
  CItemVideo group(nullptr, &inst);
  auto* a = new CItemVideo(nullptr, &inst);
  auto* b = new CItemVideo(nullptr, &inst);
  auto* c = new CItemVideo(nullptr, &inst);
  for (CItemVideo* x : {a, b, c}) {
    x->videoWidth = 640;
    x->videoHeight = 360;
    x->parentItem = &group;
    group.itemList.AddTail(x);
  }
  AddMask(a, 4);
  AddMask(c, 6);
  EXPECT_EQ(a->maskItem->SetParam(QOR_PARAM_MASK_BLUR, 30, 0, nullptr), qor::kOk);
  int32_t fa = 0, fc = 0;
  a->maskItem->GetParam(QOR_PARAM_MASK_BLUR, &fa, nullptr, nullptr);
  c->maskItem->GetParam(QOR_PARAM_MASK_BLUR, &fc, nullptr, nullptr);
  EXPECT_EQ(fa, 30);
  EXPECT_EQ(fc, 30);
  EXPECT_EQ(b->maskItem, nullptr);
}

// ---- Drawing ----------------------------------------------------------------------------------

class MaskDraw : public ::testing::Test {
 protected:
  static constexpr int W = 64, H = 64;
  void SetUp() override {
    ASSERT_TRUE(ctx.ok());
    glGenFramebuffers(1, &fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glGenVertexArrays(1, &vao);
    glBindVertexArray(vao);
  }
  void TearDown() override {
    GLSetSoftwareRendererOverride(-1);  // also after a failed assertion
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &fbo);
    glDeleteVertexArrays(1, &vao);
    for (GLuint t : textures) glDeleteTextures(1, &t);
  }
  GLuint Texture(const std::vector<uint32_t>* pixels) {
    GLuint t = velmo_test::MakeRgbaTexture(W, H, pixels ? pixels->data() : nullptr, GL_NEAREST);
    textures.push_back(t);
    return t;
  }
  // The texture's pixel at picture row y (the upload order).
  void Read(GLuint tex, int x, int y, uint8_t out[4]) {
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, tex, 0);
    glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, out);
  }
  qorRenderFrame Frame(GLuint in, GLuint target) {
    qorRenderFrame f;
    f.width = W;
    f.height = H;
    f.viewport[2] = W;
    f.viewport[3] = H;
    f.inTexture = in;
    f.targetTexture = target;
    return f;
  }

  velmo_test::GLContext ctx;
  GLuint fbo = 0, vao = 0;
  std::vector<GLuint> textures;
  CBaseInst inst;
};

TEST_F(MaskDraw, AlphaIsTheSmallerOfVideoAndMask) {
  // Half-transparent blue video; a circle mask, plain and reversed.
  std::vector<uint32_t> video(W * H, 0x80FF0000u);
  struct Case {
    int reverse;
    int centre, corner;
  } cases[] = {{0, 128, 0}, {1, 0, 128}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reverse);
    auto v = Owner(&inst, W, H);
    CItemMask* m = AddMask(v.get(), 4);
    m->SetParam(QOR_PARAM_MASK_REVERSE, c.reverse, 0, nullptr);
    GLuint in = Texture(&video), target = Texture(nullptr);
    qorRenderFrame f = Frame(in, target);
    ASSERT_EQ(m->Draw(&f), qor::kOk);
    uint8_t px[4];
    Read(target, W / 2, H / 2, px);
    EXPECT_NEAR(px[3], c.centre, 2);
    EXPECT_NEAR(px[2], 255, 2);
    Read(target, 1, 1, px);
    EXPECT_NEAR(px[3], c.corner, 2);
  }
}

TEST_F(MaskDraw, FeatherSoftensTheEdge) {
  std::vector<uint32_t> video(W * H, 0xFF00FF00u);
  auto v = Owner(&inst, W, H);
  CItemMask* m = AddMask(v.get(), 3);
  m->SetParam(QOR_PARAM_MASK_CORNER, 100, 0, nullptr);
  m->SetParam(QOR_PARAM_MASK_BLUR, 100, 0, nullptr);  // radius 64 * 100 / 800 = 8
  GLuint in = Texture(&video), target = Texture(nullptr);
  qorRenderFrame f = Frame(in, target);
  ASSERT_EQ(m->Draw(&f), qor::kOk);
  EXPECT_EQ(m->GetMaskTexture(), m->blurTex);
  uint8_t centre[4], edge[4];
  Read(target, W / 2, H / 2, centre);
  // The mask quad grows by a fifth with full feather: the circle's edge lies
  // 38 px from the centre, here on the diagonal.
  Read(target, W / 2 + 27, H / 2 + 27, edge);
  EXPECT_NEAR(centre[3], 255, 2);
  EXPECT_GT(edge[3], 20);
  EXPECT_LT(edge[3], 235);
}

TEST_F(MaskDraw, NoMaskTextureLeavesThePictureAlone) {
  // A picture-file mask whose file is missing has no bitmap and no texture.
  std::vector<uint32_t> video(W * H, 0xFF0000FFu);
  auto v = Owner(&inst, W, H);
  int32_t r = 0;
  CItemMask* m = AddMask(v.get(), 100, "/nonexistent/mask.png", 0, &r);
  EXPECT_EQ(r, qor::kErrFailed);
  GLuint in = Texture(&video);
  std::vector<uint32_t> marker(W * H, 0xFF123456u);
  GLuint target = Texture(&marker);
  qorRenderFrame f = Frame(in, target);
  EXPECT_EQ(m->Draw(&f), qor::kErrState);
  uint8_t px[4];
  Read(target, 10, 10, px);
  EXPECT_EQ(px[0], 0x56);
  EXPECT_EQ(px[3], 0xFF);
}

TEST_F(MaskDraw, ColourRangeKeysAGreenBox) {
  std::vector<uint32_t> video(W * H, 0xFF0000FFu);  // red
  for (int y = 16; y < 48; y++)
    for (int x = 16; x < 48; x++) video[y * W + x] = 0xFF00FF00u;  // green
  auto v = Owner(&inst, W, H);
  CItemMask* m = AddMask(v.get(), 1000);
  m->SetParam(QOR_PARAM_KEY_COLOR, 0x00FF00, 0, nullptr);
  m->SetParam(QOR_PARAM_KEY_TOLERANCE, 10, 0, nullptr);
  GLuint in = Texture(&video), target = Texture(nullptr);
  qorRenderFrame f = Frame(in, target);
  ASSERT_EQ(m->Draw(&f), qor::kOk);
  uint8_t px[4];
  Read(target, 32, 32, px);
  EXPECT_NEAR(px[3], 0, 2);
  Read(target, 4, 4, px);
  EXPECT_NEAR(px[3], 255, 2);
  EXPECT_NEAR(px[0], 255, 2);
}

// At 1080 rows the blur takes every third pixel (while editing), so it is
// worked out at a third of the size each way and spread back by the
// composite's linear filtering. Against the same two passes at full size
// the feathered alpha moves only where the taps' lattice shifts by up to
// a pixel and a half along the edge's slope: a feather of 50 (a Gaussian
// of sigma 27 px) rises by at most 0.015 a pixel, a few units of alpha.
// Both run the blur program (on a software renderer the mask would else be
// blurred in plain code and drawn with every third row only).
TEST_F(MaskDraw, FeatherAtTheBlurStepMatchesTheFullSizeBlur) {
  GLSetSoftwareRendererOverride(0);
  const int w = 1920, h = 1080;
  auto v = Owner(&inst, w, h);
  CItemMask* m = AddMask(v.get(), 4);
  m->SetParam(QOR_PARAM_MASK_BLUR, 50, 0, nullptr);
  std::vector<uint32_t> video((size_t)w * h, 0xFFFFFFFFu);
  GLuint in = velmo_test::MakeRgbaTexture(w, h, video.data(), GL_NEAREST);
  GLuint target = velmo_test::MakeRgbaTexture(w, h, nullptr, GL_NEAREST);
  GLuint reference = velmo_test::MakeRgbaTexture(w, h, nullptr, GL_NEAREST);
  textures.insert(textures.end(), {in, target, reference});
  qorRenderFrame f = Frame(in, target);
  f.width = f.viewport[2] = w;
  f.height = f.viewport[3] = h;
  ASSERT_EQ(m->Draw(&f), qor::kOk);
  EXPECT_EQ(m->blurWidth, w / 3);
  EXPECT_EQ(m->blurHeight, h / 3);

  // The same passes into full-size textures, applied in place of the small one.
  GLuint mid = velmo_test::MakeRgbaTexture(w, h, nullptr, GL_LINEAR);
  GLuint full = velmo_test::MakeRgbaTexture(w, h, nullptr, GL_LINEAR);
  textures.insert(textures.end(), {mid, full});
  glDisable(GL_BLEND);
  ASSERT_EQ(m->BlurPass(m->maskTex, mid, m->blurProgram, w, h, 0, m->BlurRadius()), qor::kOk);
  ASSERT_EQ(m->BlurPass(mid, full, m->blurProgram, w, h, 1, m->BlurRadius()), qor::kOk);
  std::swap(m->blurTex, full);
  f.targetTexture = reference;
  const int32_t applied = m->ApplyMask(&f);
  std::swap(m->blurTex, full);
  ASSERT_EQ(applied, qor::kOk);

  std::vector<uint8_t> got((size_t)w * h * 4), want((size_t)w * h * 4);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target, 0);
  glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, got.data());
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, reference, 0);
  glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, want.data());
  int worst = 0, soft = 0;
  double sum = 0;
  for (size_t i = 3; i < got.size(); i += 4) {
    const int d = std::abs((int)got[i] - (int)want[i]);
    worst = std::max(worst, d);
    sum += d;
    soft += want[i] > 10 && want[i] < 245;
  }
  GLSetSoftwareRendererOverride(-1);
  EXPECT_LE(worst, 6);
  EXPECT_LT(sum / (w * h), 0.5);
  EXPECT_GT(soft, w * 20);  // the edge is feathered over many pixels
}

// On a renderer that runs shaders on the processor the feather blur and the
// composite are worked out in plain code; elsewhere by the programs. Both
// give the same picture: the same taps, weights and linear filtering, the
// horizontal pass kept as whole levels as its RGBA8 texture keeps it. The
// blurred mask may differ by one level where a sum falls next to half a
// level: the program sums in the renderer's own order and filters with its
// own sub-texel precision, and each pass rounds to whole levels. The
// composite filters that mask once more and rounds again, so the alpha of
// the whole may land two levels apart; the composite alone stays within one. The cases cover the blur
// steps 3, 2 and 1 (1080, 720 and fewer rows, and exporting), mid columns
// lying every step-th mask column and not (widths not a multiple of the
// step), and mask kinds whose edges run every way. The colours stay the
// video's: the software renderer reads the video picture with nearest
// filtering at its texels' centres.
TEST_F(MaskDraw, FeatherOnTheProcessorMatchesTheBlurProgram) {
  struct Case {
    int kind, feather, reverse, w, h, exporting, step;
  } cases[] = {
      {4, 50, 0, 1920, 1080, 0, 3},                              // the circle of the benchmark
      {3, 100, 1, 640, 1080, 0, 3},                              // 640 is no multiple of 3
      {6, 30, 0, 1280, 720, 0, 2},  {1, 40, 0, 854, 720, 0, 2},  // linear: the radius is twice as long
      {2, 20, 0, 320, 240, 0, 1},   {5, 100, 0, 321, 181, 0, 1},
      {4, 60, 1, 480, 720, 1, 1},  // exporting takes every pixel
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "kind " << c.kind << " " << c.w << "x" << c.h << " exporting " << c.exporting);
    CBaseInst::SetEngineState(&inst, c.exporting ? CBaseInst::kStateExport : CBaseInst::kStateEditing);
    std::vector<uint32_t> video((size_t)c.w * c.h);
    for (int y = 0; y < c.h; y++)
      for (int x = 0; x < c.w; x++)
        video[(size_t)y * c.w + x] = 0xFF000000u | (uint32_t)(x * 255 / c.w) << 8 | (y & 255);
    // Linear filtering, as the work textures have: read at the texels'
    // centres it gives the texels.
    GLuint in = velmo_test::MakeRgbaTexture(c.w, c.h, video.data(), GL_LINEAR);
    GLuint target = velmo_test::MakeRgbaTexture(c.w, c.h, nullptr, GL_NEAREST);
    textures.insert(textures.end(), {in, target});
    auto v = Owner(&inst, c.w, c.h);
    CItemMask* m = AddMask(v.get(), c.kind);
    m->SetParam(QOR_PARAM_MASK_REVERSE, c.reverse, 0, nullptr);
    qorRenderFrame f = Frame(in, target);
    f.width = f.viewport[2] = c.w;
    f.height = f.viewport[3] = c.h;
    std::vector<uint8_t> got[2];
    for (int software : {1, 0}) {
      GLSetSoftwareRendererOverride(software);
      m->SetParam(QOR_PARAM_MASK_BLUR, c.feather, 0, nullptr);  // draws the mask again
      const int32_t r = m->Draw(&f);
      GLSetSoftwareRendererOverride(-1);
      ASSERT_EQ(r, qor::kOk);
      EXPECT_EQ(m->BlurStep(c.h), c.step);
      std::vector<uint8_t>& px = got[software];
      px.resize((size_t)c.w * c.h * 4);
      glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target, 0);
      glReadPixels(0, 0, c.w, c.h, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    }
    int worst = 0, apart[2] = {0, 0}, soft = 0;
    for (size_t i = 0; i < got[0].size(); ++i) {
      const int d = std::abs((int)got[0][i] - (int)got[1][i]);
      worst = std::max(worst, d);
      apart[i % 4 == 3] += d > 0;
      if (i % 4 == 3) soft += got[0][i] > 10 && got[0][i] < 245;
    }
    EXPECT_LE(worst, 2);
    EXPECT_EQ(apart[0], 0);  // the colours are the video's on both paths
    EXPECT_GT(soft, c.w);    // the edge is feathered
    // The composite alone, from the same blurred mask: in plain code on the
    // software renderer, and by the program. The picture's rows differ (a
    // ramp across, the row number in blue), so rows read mirrored or
    // shifted show in the colours, a mask texel off in the alpha. The
    // renderer's filter takes the pixels' coordinates from its own
    // interpolation, its weights to its own precision, and rounds its own
    // way: the alpha may land one level apart.
    std::vector<uint8_t> comp[2];
    for (int software : {1, 0}) {
      GLSetSoftwareRendererOverride(software);
      if (software) m->SetParam(QOR_PARAM_MASK_BLUR, c.feather, 0, nullptr);
      const int32_t r = software ? m->Draw(&f) : m->ApplyMask(&f);
      GLSetSoftwareRendererOverride(-1);
      ASSERT_EQ(r, qor::kOk);
      comp[software].resize((size_t)c.w * c.h * 4);
      glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target, 0);
      glReadPixels(0, 0, c.w, c.h, GL_RGBA, GL_UNSIGNED_BYTE, comp[software].data());
    }
    int compWorst = 0, compApart[2] = {0, 0};
    for (size_t i = 0; i < comp[0].size(); ++i) {
      const int d = std::abs((int)comp[0][i] - (int)comp[1][i]);
      compWorst = std::max(compWorst, d);
      compApart[i % 4 == 3] += d > 0;
    }
    EXPECT_LE(compWorst, 1);
    EXPECT_EQ(compApart[0], 0);
    printf("  composite: alpha apart at %d pixels, colour values apart %d, largest difference %d\n", compApart[1],
           compApart[0], compWorst);
    printf("kind %d %dx%d step %d: alpha apart at %d of %d pixels, colour values apart %d, largest difference %d\n",
           c.kind, c.w, c.h, c.step, apart[1], c.w * c.h, apart[0], worst);
  }
  CBaseInst::SetEngineState(&inst, CBaseInst::kStateNone);
}

}  // namespace
