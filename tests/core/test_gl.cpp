// OpenGL base and shader programs against Mesa's 3.3 core context.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/BaseLog.h"
#include "core/BaseOpengl.h"
#include "core/ShaderImp.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"
#include "support/TestGL.h"
#include "core/Result.h"

namespace {

using velmo_test::LogCapture;

// Positions pass through unchanged with w set to 1, so a quad spanning -1 to 1 in x and y covers
// the whole viewport, and the texture coordinate is handed on to the fragment stage.
const char* kVertex =
    "#version 330 core \n"
    "in vec3 aVertexPos; \n in vec2 aTexturPos; \n out vec2 aTexCoord; \n"
    "void main(void) { gl_Position = vec4(aVertexPos, 1.0); aTexCoord = aTexturPos; }";
// Every fragment gets the same colour, so any pixel of a drawn quad can be checked against the
// uniform.
const char* kColorFragment =
    "#version 330 core \n"
    "uniform vec4 uColor; \n out vec4 rndColor; \n void main() { rndColor = uColor; }";
const char* kTextureFragment =
    "#version 330 core \n"
    "uniform sampler2D sampleY; \n in vec2 aTexCoord; \n out vec4 rndColor; \n"
    "void main() { rndColor = texture(sampleY, aTexCoord); }";

// Exposes the buffer names for the tests.
class TestRenderer : public CBaseOpengl {
 public:
  GLuint Vbo() const { return m_uQuadVbo; }
  GLuint Vao() const { return m_uQuadVao; }
};

// An RGBA framebuffer of w x h bound for drawing and reading, with the
// viewport covering it.
class Target : public velmo_test::FramebufferTarget {
 public:
  // Matching the viewport to the framebuffer maps the full-screen quad onto exactly w by h pixels.
  Target(int w, int h) : FramebufferTarget(w, h) { glViewport(0, 0, w, h); }
};

// The tolerance of 1 absorbs rounding from float to byte. For example, 0.5 times 255 is 127.5,
// which may be stored as 127 or 128.
void ExpectRGBA(const unsigned char px[4], int r, int g, int b, int a) {
  EXPECT_NEAR(px[0], r, 1);
  EXPECT_NEAR(px[1], g, 1);
  EXPECT_NEAR(px[2], b, 1);
  EXPECT_NEAR(px[3], a, 1);
}

// Reads back level 0 of a texture as tightly packed bytes.
std::vector<unsigned char> ReadTexture(GLuint tex, GLenum format, int w, int h, int channels) {
  // Pack alignment 1 below keeps rows unpadded, so w*h*channels bytes is exact. For a 3 x 3
  // single-channel texture the default alignment of 4 would write 12 bytes into this 9-byte
  // buffer. The alignment is left at 1 after return.
  std::vector<unsigned char> out((size_t)w * h * channels);
  glBindTexture(GL_TEXTURE_2D, tex);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glGetTexImage(GL_TEXTURE_2D, 0, format, GL_UNSIGNED_BYTE, out.data());
  return out;
}

class GLTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // GLClearErrors drops errors left over from earlier tests, so each later glGetError check sees
    // only this test's calls.
    ASSERT_TRUE(ctx_.ok()) << "no OpenGL 3.3 core context";
    GLClearErrors();
  }
  // The context is built with the fixture, before SetUp checks it.
  velmo_test::GLContext ctx_;
};

TEST_F(GLTest, ProgramDrawsQuadIntoFramebuffer) {
  TestRenderer r;
  ASSERT_EQ(r.CreateProgram(kVertex, kColorFragment), 0);
  ASSERT_NE(r.GetProgram(), nullptr);
  ASSERT_NE(r.GetProgram()->GetProgram(), 0u);

  Target target(16, 12);
  ASSERT_TRUE(target.Complete());
  r.GetProgram()->Use();
  r.GetProgram()->SetFloat4Cached("uColor", 1.0f, 0.5f, 0.25f, 1.0f);
  ASSERT_EQ(r.BindQuad(), 0);
  EXPECT_NE(r.Vao(), 0u);
  glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);

  unsigned char px[4];
  for (int corner = 0; corner < 4; ++corner) {
    // Bit 0 of corner picks the right column and bit 1 the bottom row. Corner 3 reads (15, 11).
    target.Pixel((corner & 1) ? 15 : 0, (corner & 2) ? 11 : 0, px);
    // 0.5 and 0.25 of 255 are 127.5 and 63.75, so 128 and 64 are within the tolerance.
    ExpectRGBA(px, 255, 128, 64, 255);
  }

  // A second pass with the uncached setter draws the new colour.
  r.GetProgram()->SetFloat4("uColor", 0.0f, 1.0f, 0.0f, 1.0f);
  // BindQuad is called again before the second draw.
  ASSERT_EQ(r.BindQuad(), 0);
  glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  target.Pixel(7, 6, px);
  ExpectRGBA(px, 0, 255, 0, 255);
  r.GetProgram()->Unuse();
}

TEST_F(GLTest, TexturedQuadShowsFirstRowAtTop) {
  TestRenderer r;
  ASSERT_EQ(r.CreateProgram(kVertex, kTextureFragment), 0);
  // 2 x 2 picture: top row red, green; bottom row blue, white.
  const unsigned char pic[16] = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255};
  GLuint tex = 0;
  glGenTextures(1, &tex);
  // The arguments are 8 bytes per row (2 pixels of 4 bytes), 2 rows and 4 bytes per pixel.
  ASSERT_EQ(r.UploadTexture(pic, 8, 2, 4, tex), 0);

  Target target(2, 2);
  r.GetProgram()->Use();
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, tex);
  r.GetProgram()->SetInt("sampleY", 0);
  ASSERT_EQ(r.BindQuad(), 0);
  glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);

  unsigned char px[4];
  // The quad gives texture v=0 to the top clip corners (see the vertex table in the next test), so
  // the first uploaded row lands on pixel row 0.
  target.Pixel(0, 0, px);
  ExpectRGBA(px, 255, 0, 0, 255);
  target.Pixel(1, 0, px);
  ExpectRGBA(px, 0, 255, 0, 255);
  target.Pixel(0, 1, px);
  ExpectRGBA(px, 0, 0, 255, 255);
  target.Pixel(1, 1, px);
  ExpectRGBA(px, 255, 255, 255, 255);
  glDeleteTextures(1, &tex);
}

TEST_F(GLTest, BrokenShaderFailsWithCodeAndLogLines) {
  LogCapture log;
  TestRenderer r;
  const char* broken = "#version 330 core \n out vec4 rndColor; \n void main() { rndColor = undefinedThing; }";
  // A fragment compile error makes CreateProgram return kErrFailed rather than keeping a
  // half-built program.
  EXPECT_EQ(r.CreateProgram(kVertex, broken), qor::kErrFailed);
  EXPECT_EQ(r.GetProgram(), nullptr);  // a failed program is discarded
  EXPECT_EQ(LogCapture::Count("CBaseOpengl L"), 1) << "one line with the class tag";
  EXPECT_EQ(LogCapture::Count("Create video render gl error. GL_ERR_CODE:"), 1);
  EXPECT_GE(LogCapture::Count("CShaderImp L"), 2);
  EXPECT_EQ(LogCapture::Count("[error info]:build 35632 error:"), 1);  // GL_FRAGMENT_SHADER
  EXPECT_EQ(LogCapture::Count("undefinedThing"), 2) << "compiler log and the failing source";
  // Without a program there is nothing to bind.
  EXPECT_EQ(r.BindQuad(), qor::kNotAvailable);
  // The buffer name stays 0 because BindQuad refused before generating anything.
  EXPECT_EQ(r.Vbo(), 0u);
  // A later good build on the same object succeeds.
  EXPECT_EQ(r.CreateProgram(kVertex, kColorFragment), 0);
  EXPECT_EQ(r.BindQuad(), 0);
  EXPECT_NE(r.Vbo(), 0u);
}

TEST_F(GLTest, BindQuadWithoutProgramCreatesNoBuffer) {
  TestRenderer r;
  EXPECT_EQ(r.BindQuad(), qor::kNotAvailable);
  EXPECT_EQ(r.Vbo(), 0u);
  EXPECT_EQ(r.Vao(), 0u);
  const float* q = r.GetQuad();
  // There are four triangle-strip vertices of five floats each: x, y, z, u, v. Vertex 0 is
  // (-1,-1,0) with texture (0,1), and vertex 2 is (-1,1,0) with texture (0,0), so the bottom of
  // clip space samples v=1.
  const float expected[20] = {-1, -1, 0, 0, 1, 1, -1, 0, 1, 1, -1, 1, 0, 0, 0, 1, 1, 0, 1, 0};
  for (int i = 0; i < 20; ++i) EXPECT_EQ(q[i], expected[i]) << i;
  EXPECT_EQ(r.Reserved(nullptr), qor::kErrFailed);
  // Only the width and height are read back; the two float arguments are not checked here.
  EXPECT_EQ(r.SetRenderSize(320, 240, 1.5f, 2.0f), 0);
  EXPECT_EQ(r.GetRenderWidth(), 320);
  EXPECT_EQ(r.GetRenderHeight(), 240);
}

TEST_F(GLTest, ShaderFilesAppendLinesAndEmptyNamesAddNothing) {
  velmo_test::TempDir dir;
  const std::string vsFile = dir.file("quad.vs");
  ASSERT_TRUE(velmo_test::WriteFileText(
      vsFile, "in vec3 aVertexPos;\nvoid main(void) { gl_Position = vec4(aVertexPos, 1.0); }"));

  // Vertex body from the file, fragment text only (empty file name).
  CShaderImp prog("#version 330 core \n", kColorFragment, vsFile.c_str(), "");
  EXPECT_EQ(prog.Build(), 0);
  // The first constructor argument is prefixed to the file's text, and "\n\n" follows it.
  EXPECT_EQ(prog.GetVertexSource(),
            "#version 330 core \nin vec3 aVertexPos;\nvoid main(void) { gl_Position = vec4(aVertexPos, 1.0); }\n\n");
  // With an empty file name the fragment text is used exactly as given.
  EXPECT_EQ(prog.GetFragmentSource(), kColorFragment);

  // Both from files through the list constructor.
  const std::string fsFile = dir.file("color.fs");
  ASSERT_TRUE(velmo_test::WriteFileText(fsFile, "uniform vec4 uColor;\nout vec4 o;\nvoid main() { o = uColor; }\n"));
  // The fragment file has no version line, so the prefix argument supplies it.
  CShaderImp fromLists("#version 330 core \n", "#version 330 core \n", {vsFile}, {fsFile});
  EXPECT_EQ(fromLists.Build(), 0);
  EXPECT_NE(fromLists.GetProgram(), 0u);
}

TEST_F(GLTest, MissingShaderFileFailsAndIsLogged) {
  LogCapture log;
  velmo_test::TempDir dir;
  const std::string missing = dir.file("nothing.vs");
  CBaseOpengl r;
  EXPECT_EQ(r.CreateProgramFromFiles(missing.c_str(), missing.c_str()), qor::kErrFailed);
  // Each of the two missing files logs its own open failure.
  EXPECT_EQ(LogCapture::Count(missing + " open failed"), 2);
  EXPECT_EQ(r.GetProgram(), nullptr);
}

TEST_F(GLTest, UniformCacheKeepsFoundNamesOnly) {
  CShaderImp prog(kVertex, kColorFragment, "", "");
  ASSERT_EQ(prog.Build(), 0);
  prog.Use();
  GLint loc = prog.GetUniformLocation("uColor");
  EXPECT_GE(loc, 0);
  // A repeated lookup of a found name returns the same location.
  EXPECT_EQ(prog.GetUniformLocation("uColor"), loc);
  EXPECT_EQ(prog.GetUniformLocation("uMissing"), -1);
  // An unknown name keeps returning -1 on every lookup.
  EXPECT_EQ(prog.GetUniformLocation("uMissing"), -1);
  // Location -1 is ignored by GL without an error.
  prog.SetFloatCached("uMissing", 1.0f);
  prog.SetIntCached("uMissing", 1);
  prog.SetFloat4Cached("uMissing", 1, 2, 3, 4);
  EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
  prog.Unuse();
}

TEST_F(GLTest, UploadTextureSizesAndPacking) {
  CBaseOpengl r;
  GLuint tex = 0;
  glGenTextures(1, &tex);

  // 400 row bytes at 4 bytes per pixel: a 100-pixel-wide RGBA texture.
  std::vector<unsigned char> rgba(400 * 3);
  for (size_t i = 0; i < rgba.size(); ++i) rgba[i] = (unsigned char)(i * 7);
  // The width is derived as 400 row bytes / 4 bytes per pixel = 100.
  ASSERT_EQ(r.UploadTexture(rgba.data(), 400, 3, 4, tex), 0);
  GLint w = 0, h = 0, filter = 0, wrap = 0;
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &w);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &h);
  glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &filter);
  glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, &wrap);
  EXPECT_EQ(w, 100);
  EXPECT_EQ(h, 3);
  EXPECT_EQ(filter, GL_LINEAR);
  EXPECT_EQ(wrap, GL_CLAMP_TO_EDGE);
  EXPECT_EQ(ReadTexture(tex, GL_RGBA, 100, 3, 4), rgba);

  // One byte per pixel with a row length that is not a multiple of four:
  // rows are read packed, exactly as given.
  const std::vector<unsigned char> gray = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  // Rows of 3 bytes are not multiples of the default alignment of 4, so the data only round-trips
  // if the upload reads rows packed.
  ASSERT_EQ(r.UploadTexture(gray.data(), 3, 3, 1, tex), 0);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &w);
  EXPECT_EQ(w, 3);
  EXPECT_EQ(ReadTexture(tex, GL_RED, 3, 3, 1), gray);

  // Pixel sizes the upload does not know are refused.
  EXPECT_EQ(r.UploadTexture(rgba.data(), 300, 3, 3, tex), qor::kErrArg);
  EXPECT_EQ(r.UploadTexture(rgba.data(), 0, 3, 4, tex), qor::kErrArg);

  GLint align = 0;
  glGetIntegerv(GL_UNPACK_ALIGNMENT, &align);
  // The uploads change the unpack alignment, and it must be back at the default 4 afterwards.
  EXPECT_EQ(align, 4) << "the unpack alignment is restored";
  EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
  glDeleteTextures(1, &tex);
}

TEST_F(GLTest, UploadPlaneReadsRowsOfTheGivenLength) {
  CBaseOpengl r;
  GLuint tex = 0;
  glGenTextures(1, &tex);
  // A 5 x 2 plane inside rows of 7 pixels: the last two of each row are skipped.
  const unsigned char plane[14] = {10, 11, 12, 13, 14, 99, 99, 20, 21, 22, 23, 24, 99, 99};
  // The arguments are width 5, height 2 and a row length of 7 pixels.
  ASSERT_EQ(r.UploadPlane(plane, 5, 2, 7, tex), 0);
  const std::vector<unsigned char> expected = {10, 11, 12, 13, 14, 20, 21, 22, 23, 24};
  EXPECT_EQ(ReadTexture(tex, GL_RED, 5, 2, 1), expected);
  GLint rowLength = -1;
  glGetIntegerv(GL_UNPACK_ROW_LENGTH, &rowLength);
  // A row length of 0 is GL's default, meaning rows are as long as the width.
  EXPECT_EQ(rowLength, 0);
  EXPECT_EQ(r.UploadPlane(plane, 5, 2, 3, tex), qor::kErrArg) << "row shorter than the width";
  EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
  glDeleteTextures(1, &tex);
}

TEST_F(GLTest, CheckGLErrorLogsAndClearsPendingErrors) {
  LogCapture log;
  CBaseOpengl r;
  // 0x1234 is not a capability glEnable accepts, which leaves GL_INVALID_ENUM (0x500) pending.
  glEnable(0x1234);  // GL_INVALID_ENUM
  // CheckGLError still returns 0. It logs the error and drains it rather than failing.
  EXPECT_EQ(r.CheckGLError(), 0);
  EXPECT_EQ(LogCapture::Count("CBaseOpengl L"), 1);
  EXPECT_EQ(LogCapture::Count("Error: 0x500"), 1);
  EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
  // With nothing pending, the second call adds no log line, so the total stays at one.
  EXPECT_EQ(r.CheckGLError(), 0);
  EXPECT_EQ(LogCapture::Lines().size(), 1u);

  glEnable(0x1234);
  // GLClearErrors drains the pending error without logging it.
  GLClearErrors();
  EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
  EXPECT_EQ(LogCapture::Lines().size(), 1u) << "clearing logs nothing";
}

}  // namespace
