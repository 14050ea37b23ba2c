// The shared shader texts: every program built from them compiles and links
// on Mesa's 3.3 core profile, and the texts with arithmetic of their own give
// the expected colours on a full-frame quad.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/ShaderImp.h"
#include "item/ShaderText.h"
#include "support/TestGL.h"

namespace {

constexpr int kSize = 16;

// The version line is put in front of both shader texts before building. A failed build gives
// null, so a non-null result means the pair compiled and linked.
std::unique_ptr<CShaderImp> Build(const char* vs, const char* fs) {
  std::string v = std::string(QOR_GLSL_VERSION) + vs, f = std::string(QOR_GLSL_VERSION) + fs;
  auto p = std::make_unique<CShaderImp>(v.c_str(), f.c_str(), nullptr, nullptr);
  if (p->Build() != 0) return nullptr;
  return p;
}

class Shaders : public ::testing::Test {
 protected:
  void SetUp() override {
    // The context is made here rather than as a member so that TearDown can free the GL objects
    // while it still exists.
    ctx_ = std::make_unique<velmo_test::GLContext>(kSize, kSize);
    ASSERT_TRUE(ctx_->ok());
    // Four vertices of a full-screen triangle strip, each made of three position floats and two
    // texture floats, 20 bytes in all.
    const float quad[20] = {-1, -1, 0, 0, 1, 1, -1, 0, 1, 1, -1, 1, 0, 0, 0, 1, 1, 0, 1, 0};
    glGenVertexArrays(1, &vao_);
    glGenBuffers(1, &vbo_);
    glBindVertexArray(vao_);
    glBindBuffer(GL_ARRAY_BUFFER, vbo_);
    glBufferData(GL_ARRAY_BUFFER, sizeof(quad), quad, GL_STATIC_DRAW);
    target_ = Texture(nullptr);
    glGenFramebuffers(1, &fbo_);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target_, 0);
    // The viewport matches the 16 by 16 target, so the centre read is pixel (8, 8).
    glViewport(0, 0, kSize, kSize);
  }
  void TearDown() override {
    glDeleteFramebuffers(1, &fbo_);
    for (GLuint t : textures_) glDeleteTextures(1, &t);
    glDeleteBuffers(1, &vbo_);
    glDeleteVertexArrays(1, &vao_);
    // The context goes last, after every object made in it has been deleted.
    ctx_.reset();
  }
  GLuint Texture(const unsigned char* rgba) {
    GLuint t = 0;
    glGenTextures(1, &t);
    glBindTexture(GL_TEXTURE_2D, t);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, kSize, kSize, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    // Every texture is recorded so that TearDown deletes it.
    textures_.push_back(t);
    return t;
  }
  GLuint Solid(unsigned char r, unsigned char g, unsigned char b, unsigned char a) {
    std::vector<unsigned char> px(kSize * kSize * 4);
    for (int i = 0; i < kSize * kSize; ++i) px[i * 4] = r, px[i * 4 + 1] = g, px[i * 4 + 2] = b, px[i * 4 + 3] = a;
    return Texture(px.data());
  }
  // Draws the quad with `p` (textures already bound) and reads the centre.
  void Run(CShaderImp* p, unsigned char out[4]) {
    // Clearing to transparent black lets a test tell that the shader wrote alpha 0 from pixels
    // that were never drawn.
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    // Blending is off, so the target holds exactly what the shader wrote.
    glDisable(GL_BLEND);
    glBindVertexArray(vao_);
    glBindBuffer(GL_ARRAY_BUFFER, vbo_);
    // A shader can lack either attribute, and the link step may drop an unused one, so each is set
    // up only when found.
    GLint pos = glGetAttribLocation(p->GetProgram(), "aVertexPos");
    GLint tex = glGetAttribLocation(p->GetProgram(), "aTexturPos");
    if (pos >= 0) {
      // Positions take three floats at offset 0 and texture coordinates two floats at offset 12,
      // with a stride of 20.
      glVertexAttribPointer(pos, 3, GL_FLOAT, GL_FALSE, 20, (void*)0);
      glEnableVertexAttribArray(pos);
    }
    if (tex >= 0) {
      glVertexAttribPointer(tex, 2, GL_FLOAT, GL_FALSE, 20, (void*)12);
      glEnableVertexAttribArray(tex);
    }
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    p->Unuse();
    velmo_test::ReadPixelRGBA(kSize / 2, kSize / 2, out);
  }
  void Bind(int unit, GLuint t) {
    glActiveTexture(GL_TEXTURE0 + unit);
    glBindTexture(GL_TEXTURE_2D, t);
    // Unit 0 is made active again, so that later binds without Bind land on it.
    glActiveTexture(GL_TEXTURE0);
  }

  std::unique_ptr<velmo_test::GLContext> ctx_;
  GLuint vao_ = 0, vbo_ = 0, fbo_ = 0, target_ = 0;
  std::vector<GLuint> textures_;
};

}  // namespace

TEST_F(Shaders, EveryPairBuilds) {
  struct {
    const char* name;
    const char* vs;
    const char* fs;
  } pairs[] = {
      {"item", kShaderTransformVert, kShaderItemPictureFrag},
      {"animation", kShaderTransformVert, kShaderAnimationFrag},
      {"shape", kShaderTransformVert, kShaderShapeFrag},
      {"mask", kShaderTransformFlipVert, kShaderMaskFrag},
      {"single", kShaderPlainVert, kShaderSingleTextureFrag},
      {"single compact", kShaderPlainVertCompact, kShaderSingleTextureFrag},
      {"rgb to yuv", kShaderPlainVert, kShaderRgbToYuvFrag},
      {"movie", kShaderPlainVert, kShaderMovieFrag},
      {"window", kShaderPlainVert, kShaderWindowFrag},
      {"colour key", kShaderPlainVert, kShaderColorKeyFrag},
      {"mask composite", kShaderPlainVert, kShaderMaskCompositeFrag},
      {"gaussian", kShaderPlainLowpVert, kShaderGaussianBlurFrag},
      {"matting blur", kShaderMattingBlurVert, kShaderMattingBlurFrag},
      {"matting key", kShaderMattingVert, kShaderMattingKeyFrag},
      {"matting composite", kShaderMattingVert, kShaderMattingCompositeFrag},
  };
  // Each pair is only built; a null result fails with the pair's name.
  for (auto& p : pairs) EXPECT_NE(Build(p.vs, p.fs), nullptr) << p.name;
}

TEST_F(Shaders, RgbToYuvIsLimitedRangeBt709) {
  auto p = Build(kShaderPlainVert, kShaderRgbToYuvFrag);
  ASSERT_NE(p, nullptr);
  // Opaque white should give the top of the limited luma range, 235, with both chroma values at
  // the neutral 128.
  Bind(0, Solid(255, 255, 255, 255));
  p->Use();
  p->SetInt("smpTexture", 0);
  unsigned char px[4];
  Run(p.get(), px);
  EXPECT_NEAR(px[0], 128, 1);  // Cb
  EXPECT_NEAR(px[1], 128, 1);  // Cr
  EXPECT_NEAR(px[2], 235, 1);  // Y
  Bind(0, Solid(0, 0, 0, 255));
  p->Use();
  Run(p.get(), px);
  // Opaque black should give the bottom of that range, 16.
  EXPECT_NEAR(px[2], 16, 1);
}

TEST_F(Shaders, WindowAndMovieTexts) {
  auto w = Build(kShaderPlainVert, kShaderWindowFrag);
  ASSERT_NE(w, nullptr);
  Bind(0, Solid(10, 20, 30, 40));
  w->Use();
  w->SetInt("sampleRGB", 0);
  // With nClnText set, the window text writes alpha 0.
  w->SetInt("nClnText", 1);
  unsigned char px[4];
  Run(w.get(), px);
  EXPECT_EQ(px[3], 0);
  w->Use();
  w->SetInt("nClnText", 0);
  // With it cleared, the texture passes through: red 10 and alpha 40.
  Run(w.get(), px);
  EXPECT_NEAR(px[0], 10, 1);
  EXPECT_NEAR(px[3], 40, 1);

  auto m = Build(kShaderPlainVert, kShaderMovieFrag);
  ASSERT_NE(m, nullptr);
  GLuint grey = Solid(128, 128, 128, 255);
  // Y, U and V planes all at 128; the test expects grey with red and green near 128 and full
  // alpha.
  Bind(0, grey);
  Bind(1, grey);
  Bind(2, grey);
  m->Use();
  m->SetInt("sampleY", 0);
  m->SetInt("sampleU", 1);
  m->SetInt("sampleV", 2);
  m->SetInt("nSrcTex", 0);
  Run(m.get(), px);
  EXPECT_NEAR(px[0], 128, 2);
  EXPECT_NEAR(px[1], 128, 2);
  EXPECT_EQ(px[3], 255);
}

TEST_F(Shaders, LoopsWithoutStepEnd) {
  // A blur step of 0 and a shape walk step of 0 must still finish.
  auto g = Build(kShaderPlainLowpVert, kShaderGaussianBlurFrag);
  ASSERT_NE(g, nullptr);
  Bind(0, Solid(200, 100, 50, 255));
  g->Use();
  g->SetInt("inputImageTexture", 0);
  g->SetFloat("u_radius", 4.0f);
  // A step of 0 is set on purpose. The flat input of red 200 must come out unchanged once the loop
  // ends.
  g->SetFloat("u_step", 0.0f);
  g->SetInt("u_mode", 0);
  g->SetInt("u_imageWidth", kSize);
  g->SetInt("u_imageHeight", kSize);
  unsigned char px[4];
  Run(g.get(), px);
  EXPECT_NEAR(px[0], 200, 2);  // a flat picture stays flat

  auto s = Build(kShaderTransformVert, kShaderShapeFrag);
  ASSERT_NE(s, nullptr);
  Bind(0, Solid(0, 0, 0, 255));
  s->Use();
  s->SetMat4("matTransvs", glm::mat4(1.0f));
  s->SetInt("smpShape", 0);
  // Draw type 2 is run from two start points. At (0, 0) the expected alpha is 0, and at (0.05,
  // 0.05) the test expects the fill colour: green 255 and alpha 255.
  s->SetInt("drawType", 2);
  s->SetInt("drawColor", (int)0xFF00FF00u);
  s->SetFloat("texPointX", 0.0f);
  s->SetFloat("texPointY", 0.0f);
  s->SetFloat("pointLeft", 0);
  s->SetFloat("pointRight", 1);
  s->SetFloat("pointTop", 0);
  s->SetFloat("pointBottom", 1);
  Run(s.get(), px);
  EXPECT_EQ(px[3], 0);
  s->Use();
  s->SetFloat("texPointX", 0.05f);
  s->SetFloat("texPointY", 0.05f);
  Run(s.get(), px);
  EXPECT_EQ(px[1], 255);  // enclosed on all four sides: the fill colour
  EXPECT_EQ(px[3], 255);
}

TEST_F(Shaders, MattingKeysOutTheKeyColour) {
  auto key = Build(kShaderMattingVert, kShaderMattingKeyFrag);
  auto comp = Build(kShaderMattingVert, kShaderMattingCompositeFrag);
  ASSERT_NE(key, nullptr);
  ASSERT_NE(comp, nullptr);
  unsigned char px[4];
  // One pass with the key colour green and one with red. The key pass makes a mask red of 0 for
  // green and 255 for red.
  for (bool isKey : {true, false}) {
    GLuint pic = isKey ? Solid(0, 255, 0, 255) : Solid(255, 0, 0, 255);
    Bind(0, pic);
    key->Use();
    key->SetInt("inputImageTexture", 0);
    key->SetVec3("originColor", glm::vec3(0, 1, 0));
    key->SetFloat("positionX", 0);
    key->SetFloat("positionY", 1);
    key->SetFloat("tolerance", 0.25f);
    key->SetFloat("softness", 0.25f);
    key->SetInt("isColorInput", 1);
    Run(key.get(), px);
    EXPECT_EQ(px[0], isKey ? 0 : 255);
    // Composite: the picture with the mask as its transparency.
    GLuint mask = Solid(px[0], px[0], px[0], 255);
    // The picture is bound again, with the mask on unit 1. The composite is expected to give alpha
    // 0 where the key matched, and to keep opaque red where it did not.
    Bind(0, pic);
    Bind(1, mask);
    comp->Use();
    comp->SetInt("inputImageTexture", 0);
    comp->SetInt("maskTexture", 1);
    comp->SetVec3("maskColor", glm::vec3(0));
    comp->SetVec3("originColor", glm::vec3(0, 1, 0));
    Run(comp.get(), px);
    EXPECT_EQ(px[3], isKey ? 0 : 255);
    if (!isKey) {
      EXPECT_EQ(px[0], 255);
    }
  }
}
