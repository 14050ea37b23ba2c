// The canvas and handle shader texts: their sizes, and what each uniform
// value draws when built on the test context.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/ShaderImp.h"
#include "support/TestGL.h"
#include "view/ViewShaderText.h"

using namespace velmo_test;

namespace {

// `v` and `f` are declared before `shader`, and members are built in declaration order, so both
// strings exist when their `c_str()` pointers are passed to the shader's constructor. They also
// live as long as the shader.
struct Program {
  // Each source gets the shared version line prepended before it is compiled.
  Program(const char* vert, const char* frag)
      : v(std::string(kViewGlslVersion) + vert),
        f(std::string(kViewGlslVersion) + frag),
        shader(v.c_str(), f.c_str(), nullptr, nullptr) {}
  std::string v, f;
  CShaderImp shader;
};

// A quad over the whole target: positions and texture coordinates.
class Quad {
 public:
  // The four corners are in triangle-strip order: bottom-left, bottom-right, top-left, top-right.
  // Texture coordinate (0,0) sits at the bottom-left, so texture row 0 maps to the bottom of the
  // target.
  explicit Quad(GLuint program) {
    const float pos[] = {-1, -1, 0, 1, -1, 0, -1, 1, 0, 1, 1, 0};
    const float tex[] = {0, 0, 1, 0, 0, 1, 1, 1};
    glGenVertexArrays(1, &vao_);
    // The VAO has to be bound before `Attr` runs, because the attribute setup is recorded in the
    // currently bound VAO.
    glBindVertexArray(vao_);
    glGenBuffers(2, vbo_);
    Attr(program, "aVertexPos", vbo_[0], pos, sizeof(pos), 3);
    Attr(program, "aTexturPos", vbo_[1], tex, sizeof(tex), 2);
  }
  ~Quad() {
    glDeleteBuffers(2, vbo_);
    glDeleteVertexArrays(1, &vao_);
  }
  // The VAO is bound again on every draw because other code may have bound a different one in
  // between.
  void Draw(GLenum mode, GLint first, GLsizei count) {
    glBindVertexArray(vao_);
    glDrawArrays(mode, first, count);
  }

 private:
  static void Attr(GLuint program, const char* name, GLuint vbo, const float* data, size_t size, int n) {
    GLint loc = glGetAttribLocation(program, name);
    // A gtest ASSERT inside a void helper returns only from `Attr`, so a missing attribute fails
    // the test while the constructor goes on.
    ASSERT_GE(loc, 0) << name;
    glBindBuffer(GL_ARRAY_BUFFER, vbo);
    glBufferData(GL_ARRAY_BUFFER, (GLsizeiptr)size, data, GL_STATIC_DRAW);
    glEnableVertexAttribArray((GLuint)loc);
    // The null pointer is an offset into the buffer bound to GL_ARRAY_BUFFER just above, so the
    // bind must come before this call.
    glVertexAttribPointer((GLuint)loc, n, GL_FLOAT, GL_FALSE, 0, nullptr);
  }
  GLuint vao_ = 0, vbo_[2] = {0, 0};
};

}  // namespace

TEST(ShaderText, SizesAndVersionLine) {
  // The lengths pin the exact shader texts; any edit to them makes this test fail until the
  // numbers are updated.
  EXPECT_EQ(146u, strlen(kViewQuadVert));
  EXPECT_EQ(434u, strlen(kViewCanvasFrag));
  EXPECT_EQ(397u, strlen(kViewOverlayFrag));
  EXPECT_STREQ("#version 330 core \n", kViewGlslVersion);
}

TEST(ShaderText, CanvasOrientationAndChannels) {
  GLContext gl;
  ASSERT_TRUE(gl.ok());
  Program p(kViewQuadVert, kViewCanvasFrag);
  ASSERT_EQ(0, p.shader.Build());
  // Texture rows as stored: row 0 red, green; row 1 blue, grey.
  const uint8_t px[] = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 90, 90, 90, 255};
  // GL_NEAREST makes each of the 2×2 framebuffer pixels take exactly one texel, with no blending
  // between the four colours.
  GLuint tex = MakeRgbaTexture(2, 2, px, GL_NEAREST);
  FramebufferTarget fb(2, 2);
  ASSERT_TRUE(fb.Complete());
  glViewport(0, 0, 2, 2);
  Quad quad(p.shader.GetProgram());
  p.shader.Use();
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, tex);
  p.shader.SetInt("sampleTex", 0);
  const struct {
    int view;
    uint8_t bottomLeft[3];
  } cases[] = {{0, {0, 0, 255}}, {1, {255, 0, 0}}, {2, {0, 0, 255}}, {3, {255, 255, 255}}, {5, {255, 0, 0}}};
  for (const auto& c : cases) {
    p.shader.SetInt("nShowView", c.view);
    quad.Draw(GL_TRIANGLE_STRIP, 0, 4);
    unsigned char out[4];
    // Pixel (0,0) is the bottom-left of the framebuffer.
    ReadPixelRGBA(0, 0, out);  // the framebuffer's bottom row samples texture row 0
    EXPECT_EQ(c.bottomLeft[0], out[0]) << c.view;
    EXPECT_EQ(c.bottomLeft[1], out[1]) << c.view;
    EXPECT_EQ(c.bottomLeft[2], out[2]) << c.view;
    EXPECT_EQ(255, out[3]) << c.view;
  }
  // Flipped: the bottom row shows texture row 1 on the right too (grey).
  p.shader.SetInt("nShowView", 0);
  quad.Draw(GL_TRIANGLE_STRIP, 0, 4);
  unsigned char out[4];
  // In mode 0 the bottom-right pixel reads grey (90), the second texel of row 1, which confirms a
  // vertical flip rather than a horizontal one.
  ReadPixelRGBA(1, 0, out);
  EXPECT_EQ(90, out[0]);
  p.shader.Unuse();
  glDeleteTextures(1, &tex);
}

TEST(ShaderText, RoundPointsFadeAtTheirEdge) {
  GLContext gl;
  ASSERT_TRUE(gl.ok());
  Program p(kViewQuadVert, kViewOverlayFrag);
  ASSERT_EQ(0, p.shader.Build());
  FramebufferTarget fb(128, 128, 0, 0, 1, 1);
  ASSERT_TRUE(fb.Complete());
  glViewport(0, 0, 128, 128);
  // One point at the centre: a vertex buffer of its own.
  GLuint vao = 0, vbo = 0;
  const float centre[] = {0, 0, 0};
  glGenVertexArrays(1, &vao);
  glBindVertexArray(vao);
  glGenBuffers(1, &vbo);
  glBindBuffer(GL_ARRAY_BUFFER, vbo);
  glBufferData(GL_ARRAY_BUFFER, sizeof(centre), centre, GL_STATIC_DRAW);
  const GLint loc = glGetAttribLocation(p.shader.GetProgram(), "aVertexPos");
  ASSERT_GE(loc, 0);
  glEnableVertexAttribArray((GLuint)loc);
  glVertexAttribPointer((GLuint)loc, 3, GL_FLOAT, GL_FALSE, 0, nullptr);
  // A 100-pixel point centred at pixel 64 spans about 14 to 114, so the pixels read below sit 10,
  // 48 and 50 pixels from the centre.
  glPointSize(100);
  p.shader.Use();
  p.shader.SetInt("nDrawType", 0);
  glDrawArrays(GL_POINTS, 0, 1);
  unsigned char in[4], edge[4], outside[4];
  ReadPixelRGBA(64 + 10, 64, in);
  // Pixel centre 112.5 is 48.5 pixels from 64, which is 0.485 of the 100-pixel sprite: still
  // inside the circle but in its fading rim.
  ReadPixelRGBA(64 + 48, 64, edge);     // 0.485 of the sprite from its centre
  // Pixel centre 114.5 is 50.5 pixels away, 0.505 of the sprite, past the 0.5 radius, so the
  // fragment is discarded.
  ReadPixelRGBA(64 + 50, 64, outside);  // 0.505: discarded
  EXPECT_EQ(217, in[0]);
  EXPECT_EQ(255, in[3]);
  EXPECT_EQ(217, edge[0]);
  // At the rim only alpha is reduced; red stays 217, as inside.
  EXPECT_GT(edge[3], 150);
  EXPECT_LT(edge[3], 250);
  EXPECT_EQ(0, outside[0]);
  EXPECT_EQ(255, outside[2]);
  EXPECT_EQ(255, outside[3]);
  // Other draw types: flat grey, else cyan.
  p.shader.SetInt("nDrawType", 1);
  glDrawArrays(GL_POINTS, 0, 1);
  // Draw type 1 has no round fade: pixel 113 (0.495 of the sprite) is fully opaque grey.
  ReadPixelRGBA(64 + 49, 64, edge);
  EXPECT_EQ(217, edge[0]);
  EXPECT_EQ(255, edge[3]);
  p.shader.SetInt("nDrawType", 2);
  glDrawArrays(GL_POINTS, 0, 1);
  // Draw type 2 gives zero red and 217 green at the centre.
  ReadPixelRGBA(64, 64, in);
  EXPECT_EQ(0, in[0]);
  EXPECT_EQ(217, in[1]);
  p.shader.Unuse();
  glDeleteBuffers(1, &vbo);
  glDeleteVertexArrays(1, &vao);
}
