// Package shaders in a GL 3.3 core context: the one-input and two-input
// wrappings, complete shaders, the uniform table read back from the
// program, materials and their units, own geometry, the depth buffer and
// camera, the 3D layer's stages and blending, the factory keys, and bad
// packages.
#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "core/Result.h"
#include "effect/EffectCustomShaderLayer.h"
#include "effect/EffectLayerFactory.h"
#include "effect/TracksFixture.h"
#include "support/Fixtures.h"
#include "support/LogCapture.h"

using namespace qor_effect;
using namespace effect_test;
using velmo_test::LogCapture;
using velmo_test::RunProgram;

namespace {

struct JsonDoc {
  explicit JsonDoc(const std::string& text) : root(cJSON_Parse(text.c_str())) {}
  ~JsonDoc() { cJSON_Delete(root); }
  cJSON* root;
};

// A complete one-input fragment shader that reads the uniforms of `body`.
std::string Complete(const std::string& decls, const std::string& colour) {
  return "#version 330\nin vec2 uv0;\nout vec4 outputColor;\nuniform sampler2D u_inputImage;\n" + decls +
         "void main() {\n  outputColor = " + colour + ";\n}\n";
}

class CustomShaderTest : public TracksTest {
 protected:
  void Write(const std::string& name, const std::string& text) {
    ASSERT_TRUE(velmo_test::WriteFileText(dir_.file(name), text));
  }
  // A layer of `kind` initialised from `params`; *result gets Init's result.
  template <class L>
  std::shared_ptr<L> Layer(const std::string& params, int32_t* result = nullptr) {
    JsonDoc doc(params);
    EffectLayerConfig c;
    c.node = doc.root;
    c.folder = dir_.path();
    auto layer = std::make_shared<L>();
    const int32_t r = layer->Init(c);
    if (result) *result = r;
    return layer;
  }
  // One pass of the layer over `in` (and `second` through RendInputs) into a
  // transparent target of the frame's size; the output read back.
  Pixels Pass(EffectCustomShaderBase& layer, const Pixels& in, int w, int h, EffectRenderParam param,
              const Pixels* second = nullptr, int32_t* result = nullptr) {
    qorRenderFrame f = Frame(Texture(w, h, &in), Texture(w, h), w, h);
    glBindFramebuffer(GL_FRAMEBUFFER, f.targetFbo);
    int32_t r;
    if (second) {
      qorRenderFrame f2 = f;
      f2.inTexture = Texture(w, h, second);
      r = layer.RendInputs({&f, &f2}, &param, nullptr);
    } else {
      r = layer.Rend(&f, &param, nullptr);
    }
    if (result) *result = r;
    Pixels out = ReadTexture(f.targetTexture, w, h);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    return out;
  }
  static EffectRenderParam Moment(int32_t time, float progress) {
    EffectRenderParam p;
    p.time = time;
    p.progress = progress;
    return p;
  }
  float UniformF(EffectBaseLayer& layer, const char* name) {
    const GLuint prog = layer.GetLayerProgram()->GetProgram();
    float v = -12345.0f;
    const GLint loc = glGetUniformLocation(prog, name);
    if (loc >= 0) glGetUniformfv(prog, loc, &v);
    return v;
  }
  int UniformI(EffectBaseLayer& layer, const char* name) {
    const GLuint prog = layer.GetLayerProgram()->GetProgram();
    GLint v = -12345;
    const GLint loc = glGetUniformLocation(prog, name);
    if (loc >= 0) glGetUniformiv(prog, loc, &v);
    return v;
  }
  // `count` pictures 1.png .. of 4x4 whose red level is 10 x the index.
  void Sequence(const std::string& folder, int count) {
    ASSERT_EQ(mkdir(dir_.file(folder).c_str(), 0755), 0);
    ASSERT_EQ(RunProgram({"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                          "color=c=black:s=4x4:r=25", "-vf", "format=rgb24,geq=r='N*10':g=20:b=40", "-frames:v",
                          std::to_string(count), "-start_number", "1", dir_.file(folder) + "/%d.png"}),
              0);
  }
};

// The one-input wrapping: `effect` reads the input through the macro and
// getColor, the size macro, the factor, the time, world_position and a
// keyed uniform. The quad's texture coordinates put the input's last row
// at the output's first. Without "need_size" the same file does not build.
TEST_F(CustomShaderTest, OneInputEffect) {
  const int w = 32, h = 16;
  Write("a.glsl",
        "uniform float amount;\n"
        "vec4 effect(vec2 uv) {\n"
        "  vec4 c = getColor(inputImageTexture, uv);\n"
        "  float ok = (float(inputImageWidth) == 32.0 && float(inputImageHeight) == 16.0 &&\n"
        "              world_position.z == 0.0) ? 1.0 : 0.0;\n"
        "  return vec4(c.r, u_factor, float(u_time) / 1000.0, amount * ok);\n"
        "}\n");
  auto layer = Layer<EffectCustomShaderLayer>(
      "{\"fs_file\":\"a.glsl\",\"custom_config\":{\"need_size\":1,\"need_factor\":1,\"need_time\":1},"
      "\"uniform\":{\"amount\":{\"c\":\"0.8\"}}}");
  ASSERT_TRUE(layer->GetLayerProgram());
  EffectRenderParam p = Moment(500, 0.25f);
  const Pixels out = Pass(*layer, Quadrants(w, h), w, h, p);
  EXPECT_TRUE(PixelNear(&out[((size_t)3 * w + 3) * 4], 0, 64, 128, 204));          // from the bottom-left (blue)
  EXPECT_TRUE(PixelNear(&out[((size_t)(h - 4) * w + 3) * 4], 255, 64, 128, 204));  // from the top-left (red)
  EXPECT_EQ(layer->GetName(), "customShader");
  EXPECT_EQ(layer->GetOrder(), 50);

  LogCapture log;
  int32_t r = 0;
  Layer<EffectCustomShaderLayer>("{\"fs_file\":\"a.glsl\",\"custom_config\":{\"need_factor\":1,\"need_time\":1}}", &r);
  EXPECT_EQ(r, qor::kErrFailed);
  EXPECT_TRUE(LogCapture::Has("build"));
}

// The two-input wrapping in a track that holds two frames: `transition`
// mixes by `factor` and comes out upright; a "vs_file" is read but the
// built-in two-input vertex text is used.
TEST_F(CustomShaderTest, TwoInputTransition) {
  const int w = 32, h = 16;
  Write("t.glsl",
        "vec4 transition(vec2 uv) {\n"
        "  return mix(getColor(inputImageTexture1, uv), getColor(inputImageTexture2, uv), factor);\n"
        "}\n");
  Write("broken_vs.glsl", "this is not GLSL\n");
  const Pixels a = Quadrants(w, h), b = Solid(w, h, 0, 0, 200);
  Pixels want(a.size());
  for (size_t i = 0; i < a.size(); ++i) want[i] = (uint8_t)std::lround(0.75 * a[i] + 0.25 * b[i]);
  for (const char* vs : {"", ",\"vs_file\":\"broken_vs.glsl\"", ",\"vs_file\":\"missing.glsl\""}) {
    LogCapture log;
    auto r = Make(std::string("{\"tracks\":[{\"durMS\":1000,\"layers\":{\"customShader\":{\"layerType\":2,"
                              "\"fs_file\":\"t.glsl\",\"custom_config\":{\"need_factor\":1}") +
                  vs + "}}}]}");
    ASSERT_EQ(r->GetTracks().size(), 1u) << vs;
    Run run = Draw(*r, a, w, h, Param(w, h, 250, 1000), &b);
    EXPECT_TRUE(Near(run.out, want, 2)) << vs;
    if (std::string(vs).find("missing") != std::string::npos) {
      EXPECT_TRUE(LogCapture::Has("missing.glsl open failed"));
    }
  }
}

// Any other layer type takes the fragment file as a complete shader; it
// still receives the input, the matrix and the ratio (1 without depth).
TEST_F(CustomShaderTest, CompleteShaderType3) {
  const int w = 32, h = 16;
  Write("c.glsl", Complete("uniform mat4 u_MVP;\nuniform float u_ratio;\n",
                           "vec4(texture(u_inputImage, uv0).r, u_MVP[0][0] * 0.5, u_ratio * 0.25, 1.0)"));
  auto layer = Layer<EffectCustomShaderLayer>("{\"layerType\":3,\"fs_file\":\"c.glsl\"}");
  ASSERT_TRUE(layer->GetLayerProgram());
  const Pixels out = Pass(*layer, Solid(w, h, 200, 0, 0), w, h, Moment(0, 0));
  EXPECT_TRUE(PixelNear(&out[((size_t)5 * w + 5) * 4], 200, 128, 64, 255));
  EXPECT_FLOAT_EQ(UniformF(*layer, "u_ratio"), 1.0f);
  EXPECT_EQ(UniformI(*layer, "u_inputImage"), 0);
}

// The uniform table: near and far planes from "z_near" and "z_far" (only
// "z_near" is also a uniform), a key-framed "z_near", the keyed members
// overriding built-in ones, and "u_ratio" in both input modes.
TEST_F(CustomShaderTest, UniformTable) {
  const int w = 32, h = 16;
  const std::string decls =
      "uniform float z_near;\nuniform float z_far;\nuniform float amount;\nuniform float scaleX;\n"
      "uniform float u_ratio;\n";
  // A text of its own per case: a program shared by equal texts keeps the
  // uniforms another layer set.
  for (int i = 0; i < 3; ++i)
    Write("u" + std::to_string(i) + ".glsl",
          "// case " + std::to_string(i) + "\n" + Complete(decls, "vec4(z_near + z_far + amount + scaleX + u_ratio)"));
  int index = 0;
  const struct {
    const char* uniform;
    int32_t time;
    float nearPlane, farPlane, zNear, amount, scaleX;
  } cases[] = {
      {"\"z_near\":{\"c\":\"0.5\"},\"z_far\":{\"c\":\"50\"},\"amount\":{\"c\":\"0.25\"}", 0, 0.5f, 50.0f, 0.5f, 0.25f,
       1.0f},
      {"\"z_near\":{\"k\":\"250,1000;0.2,0.9\"},\"scaleX\":{\"c\":\"2\"}", 625, 250.0f, 100.0f, 0.55f, 0.0f, 2.0f},
      {"\"z_far\":{}", 0, 0.1f, 100.0f, 0.0f, 0.0f, 1.0f},
  };
  for (const auto& c : cases) {
    auto layer = Layer<EffectCustomShaderLayer>("{\"layerType\":3,\"fs_file\":\"u" + std::to_string(index++) +
                                                ".glsl\",\"uniform\":{" + c.uniform + "}}");
    ASSERT_TRUE(layer->GetLayerProgram()) << c.uniform;
    Pass(*layer, Solid(w, h, 0, 0, 0), w, h, Moment(c.time, 0));
    EXPECT_FLOAT_EQ(layer->GetNearPlane(), c.nearPlane) << c.uniform;
    EXPECT_FLOAT_EQ(layer->GetFarPlane(), c.farPlane) << c.uniform;
    EXPECT_NEAR(UniformF(*layer, "z_near"), c.zNear, 1e-5) << c.uniform;
    EXPECT_FLOAT_EQ(UniformF(*layer, "z_far"), 0.0f) << c.uniform;  // never sent
    EXPECT_FLOAT_EQ(UniformF(*layer, "amount"), c.amount) << c.uniform;
    EXPECT_FLOAT_EQ(UniformF(*layer, "scaleX"), c.scaleX) << c.uniform;
    EXPECT_EQ(layer->GetParams().count("z_far"),
              std::string(c.uniform).find("z_far\":{}") != std::string::npos ? 1u : 0u);
  }

  // "u_ratio": 1 for one input without depth, w / h with it, and w / h of
  // the first frame with two inputs.
  Write("r1.glsl", "uniform float u_ratio;\nvec4 effect(vec2 uv) { return vec4(u_ratio * 0.1); }\n");
  Write("r2.glsl", "uniform float u_ratio;\nvec4 transition(vec2 uv) { return vec4(u_ratio * 0.1); }\n");
  const struct {
    const char* params;
    bool two;
    float ratio;
  } ratios[] = {
      {"{\"fs_file\":\"r1.glsl\"}", false, 1.0f},
      {"{\"fs_file\":\"r1.glsl\",\"custom_config\":{\"need_depth_buffer\":1}}", false, 2.0f},
      {"{\"layerType\":2,\"fs_file\":\"r2.glsl\"}", true, 2.0f},
  };
  for (const auto& c : ratios) {
    auto layer = Layer<EffectCustomShaderLayer>(c.params);
    ASSERT_TRUE(layer->GetLayerProgram()) << c.params;
    const Pixels in = Solid(w, h, 0, 0, 0);
    Pass(*layer, in, w, h, Moment(0, 0), c.two ? &in : nullptr);
    EXPECT_FLOAT_EQ(UniformF(*layer, "u_ratio"), c.ratio) << c.params;
  }
}

// Materials: a 25-picture sequence shown by a period or by the progress,
// and the files of a non-sequence material each on a unit of its own,
// named after this layer's sampler name.
TEST_F(CustomShaderTest, Materials) {
  const int w = 8, h = 8;
  Sequence("seq", 25);
  Write("m.glsl", "uniform sampler2D mat;\nvec4 effect(vec2 uv) { return texture(mat, vec2(0.5)); }\n");
  const struct {
    int32_t period;
    int32_t time;
    float progress;
    int index;
  } cases[] = {{1000, 1500, 0, 12}, {1000, 999, 0, 24}, {1000, -500, 0, 0}, {0, 0, 0.5f, 12},
               {0, 0, 1.0f, 24},    {-1, 0, 0.5f, 12},  {-1, 0, 1.0f, 24}};
  for (const auto& c : cases) {
    auto layer = Layer<EffectCustomShaderLayer>(
        "{\"fs_file\":\"m.glsl\",\"material\":{\"dir\":\"seq\",\"glsl_name\":\"mat\"},\"custom_config\":{"
        "\"is_sequence\":1,\"repeat_materials_time_ms\":" +
        std::to_string(c.period) + "}}");
    ASSERT_TRUE(layer->GetMaterial());
    EffectRenderParam p = Moment(c.time, c.progress);
    EXPECT_EQ(layer->GetMaterialFrameIndex(&p, c.period), c.index) << c.period << " " << c.time;
    const Pixels out = Pass(*layer, Solid(w, h, 0, 0, 0), w, h, p);
    EXPECT_TRUE(PixelNear(&out[0], 10 * c.index, 20, 40, 255)) << c.period << " " << c.time;
    EXPECT_EQ(UniformI(*layer, "mat"), 1);
  }

  // Three pictures, not a sequence: mask0..2 on units 1..3 with one input,
  // 2..4 with two.
  Sequence("masks", 3);
  Write("k1.glsl",
        "uniform sampler2D mask0;\nuniform sampler2D mask1;\nuniform sampler2D mask2;\n"
        "vec4 effect(vec2 uv) { return texture(mask0, uv) + texture(mask1, uv) + texture(mask2, uv); }\n");
  Write("k2.glsl",
        "uniform sampler2D mask0;\nuniform sampler2D mask1;\nuniform sampler2D mask2;\n"
        "vec4 transition(vec2 uv) { return texture(mask0, uv) + texture(mask1, uv) + texture(mask2, uv); }\n");
  for (int two = 0; two < 2; ++two) {
    auto layer = Layer<EffectCustomShaderLayer>(std::string("{\"layerType\":") + (two ? "2" : "1") +
                                                ",\"fs_file\":\"k" + (two ? "2" : "1") +
                                                ".glsl\",\"material\":{\"dir\":\"masks\",\"glsl_name\":\"mask\"}}");
    ASSERT_TRUE(layer->GetMaterial());
    const Pixels in = Solid(w, h, 0, 0, 0);
    Pass(*layer, in, w, h, Moment(0, 0), two ? &in : nullptr);
    for (int k = 0; k < 3; ++k) {
      const int unit = 1 + two + k;
      EXPECT_EQ(UniformI(*layer, ("mask" + std::to_string(k)).c_str()), unit) << two;
      glActiveTexture(GL_TEXTURE0 + unit);
      GLint bound = 0;
      glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
      EXPECT_EQ((GLuint)bound, layer->GetMaterial()->GetFrameTexture(k)) << two << " unit " << unit;
    }
    glActiveTexture(GL_TEXTURE0);
  }

  // A second layer on the same material under its own sampler name gets
  // its samplers set under that name.
  Write("n.glsl",
        "uniform sampler2D other0;\nuniform sampler2D other1;\n"
        "vec4 effect(vec2 uv) { return texture(other0, uv) + texture(other1, uv); }\n");
  auto first = Layer<EffectCustomShaderLayer>(
      "{\"fs_file\":\"k1.glsl\",\"material\":{\"dir\":\"masks\","
      "\"glsl_name\":\"mask\"}}");
  auto second = Layer<EffectCustomShaderLayer>(
      "{\"fs_file\":\"n.glsl\",\"material\":{\"dir\":\"masks\","
      "\"glsl_name\":\"other\"}}");
  ASSERT_EQ(first->GetMaterial(), second->GetMaterial());
  Pass(*second, Solid(w, h, 0, 0, 0), w, h, Moment(0, 0));
  EXPECT_EQ(UniformI(*second, "other0"), 1);
  EXPECT_EQ(UniformI(*second, "other1"), 2);
}

// A video folder as a non-sequence material binds nothing (its frames have
// no texture of their own) and the layer still draws.
TEST_F(CustomShaderTest, VideoAsFileMaterial) {
  const int w = 8, h = 8;
  ASSERT_EQ(mkdir(dir_.file("vid").c_str(), 0755), 0);
  ASSERT_EQ(RunProgram({"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                        "testsrc2=size=32x16:rate=25:duration=10", "-c:v", "libx264", "-pix_fmt", "yuv420p",
                        dir_.file("vid") + "/clip.mp4"}),
            0);
  Write("v.glsl",
        "uniform sampler2D clip0;\nvec4 effect(vec2 uv) { return texture(clip0, uv) + vec4(0.0, 0.0, 0.0, 1.0); "
        "}\n");
  auto layer = Layer<EffectCustomShaderLayer>(
      "{\"fs_file\":\"v.glsl\",\"material\":{\"dir\":\"vid\","
      "\"glsl_name\":\"clip\"}}");
  ASSERT_TRUE(layer->GetMaterial());
  EXPECT_EQ(layer->GetMaterial()->GetCount(), 250);
  glActiveTexture(GL_TEXTURE1);
  glBindTexture(GL_TEXTURE_2D, 0);
  glActiveTexture(GL_TEXTURE0);
  const Pixels out = Pass(*layer, Solid(w, h, 0, 0, 0), w, h, Moment(0, 0));
  EXPECT_EQ(out[3], 255);
  EXPECT_EQ(UniformI(*layer, "clip0"), 0);
  glActiveTexture(GL_TEXTURE1);
  GLint bound = -1;
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
  EXPECT_EQ(bound, 0);
  glActiveTexture(GL_TEXTURE0);

  // As a sequence, the frame for the progress is converted in the middle
  // of the pass (with the depth buffer attached) and the pass still draws
  // it into its own target. Grey frames: 1.164 x (24 + 8 n).
  ASSERT_EQ(mkdir(dir_.file("grey").c_str(), 0755), 0);
  ASSERT_EQ(RunProgram({"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                        "color=c=black:s=32x16:r=25", "-vf", "format=yuv420p,geq=lum='40+N*8':cb=128:cr=128",
                        "-frames:v", "30", "-c:v", "libx264", "-pix_fmt", "yuv420p", dir_.file("grey") + "/g.mp4"}),
            0);
  Write("s.glsl", "uniform sampler2D seq;\nvec4 effect(vec2 uv) { return texture(seq, vec2(0.5)); }\n");
  for (const char* depth : {"0", "1"}) {
    auto seq = Layer<EffectCustomShaderLayer>(
        std::string("{\"fs_file\":\"s.glsl\",\"material\":{\"dir\":\"grey\",\"glsl_name\":\"seq\"},"
                    "\"custom_config\":{\"is_sequence\":1,\"repeat_materials_time_ms\":0,\"need_depth_buffer\":") +
        depth + "}}");
    ASSERT_TRUE(seq->GetMaterial());
    const int n = 15 + (depth[0] - '0');  // progress 0.5 and 0.55 of 29
    const Pixels got = Pass(*seq, Solid(w, h, 0, 0, 0), w, h, Moment(0, depth[0] == '1' ? 0.55f : 0.5f));
    const int grey = (int)std::lround(1.164 * (24 + 8 * n));
    EXPECT_TRUE(PixelNear(&got[((size_t)4 * w + 4) * 4], grey, grey, grey, 255, 3)) << depth;
  }
}

// Own geometry: the draw count is the float count over the layout's sum,
// and nothing is drawn for data that is not whole vertices or names and
// sizes that disagree.
TEST_F(CustomShaderTest, OwnGeometry) {
  const int w = 16, h = 16;
  Write("g.glsl", "vec4 effect(vec2 uv) { return vec4(1.0, 0.0, 0.0, 1.0); }\n");
  Write("gv.glsl",
        "#version 330\nin vec2 a_pos;\nin vec2 a_uv;\nin vec3 i_Position;\nout vec2 uv0;\nout vec3 world_position;\n"
        "void main() { gl_Position = vec4(a_pos, 0.0, 1.0); uv0 = a_uv; world_position = vec3(0.0); }\n");
  // Two triangles over the whole frame, 4 floats a vertex.
  const std::string quad = "\"-1,-1,0,0,1,-1,1,0,1,1,1,1\",\"-1,-1,0,0,1,1,1,1,-1,1,0,1\"";
  const struct {
    std::string vertex;
    int drawn;
    bool red;
  } cases[] = {
      {"{\"name\":\"a_pos,a_uv\",\"layout\":\"2-2\",\"data\":[" + quad + "]}", 6, true},
      {"{\"name\":\"a_pos,a_uv\",\"layout\":\"3-2\",\"data\":[" + quad.substr(0, quad.size() - 3) + "\"]}", 0, false},
      {"{\"name\":\"a_pos\",\"layout\":\"2-2\",\"data\":[" + quad + "]}", 0, false},
      {"{\"name\":\"a_pos,a_uv\",\"layout\":\"0-0\",\"data\":[" + quad + "]}", 0, false},
  };
  for (const auto& c : cases) {
    LogCapture log;
    auto layer = Layer<EffectCustomShaderLayer>(
        "{\"fs_file\":\"g.glsl\",\"vs_file\":\"gv.glsl\","
        "\"custom_config\":{\"need_vertex\":1},\"vertex\":" +
        c.vertex + "}");
    ASSERT_TRUE(layer->GetLayerProgram()) << c.vertex;
    const Pixels out = Pass(*layer, Solid(w, h, 0, 0, 0), w, h, Moment(0, 0));
    EXPECT_EQ(layer->GetLastDrawCount(), c.drawn) << c.vertex;
    EXPECT_TRUE(PixelNear(&out[((size_t)8 * w + 8) * 4], c.red ? 255 : 0, 0, 0, 255)) << c.vertex;
  }
}

// The camera: with the depth buffer the default camera shows the quad in
// the middle third of the height and 1/(3r) of the width; without it,
// "rotationY" 30 turns the left half behind the far limit. The
// renderbuffer is made again only when the frame size changes.
TEST_F(CustomShaderTest, DepthAndCamera) {
  Write("d.glsl", "vec4 effect(vec2 uv) { return getColor(inputImageTexture, uv); }\n");
  const int w = 96, h = 48;
  auto depth = Layer<EffectCustomShaderLayer>("{\"fs_file\":\"d.glsl\",\"custom_config\":{\"need_depth_buffer\":1}}");
  Pixels out = Pass(*depth, Solid(w, h, 255, 0, 0), w, h, Moment(0, 0));
  const struct {
    int x, y;
    bool inside;
  } spots[] = {{48, 24, true},  {41, 17, true},  {54, 30, true}, {48, 13, false},
               {48, 34, false}, {37, 24, false}, {58, 24, false}};
  for (const auto& s : spots)
    EXPECT_TRUE(PixelNear(&out[((size_t)s.y * w + s.x) * 4], s.inside ? 255 : 0, 0, 0, s.inside ? 255 : 0))
        << s.x << "," << s.y;
  EXPECT_FALSE(glIsEnabled(GL_BLEND));
  EXPECT_FALSE(glIsEnabled(GL_DEPTH_TEST));

  auto flat = Layer<EffectCustomShaderLayer>("{\"fs_file\":\"d.glsl\",\"uniform\":{\"rotationY\":{\"c\":\"30\"}}}");
  out = Pass(*flat, Solid(w, h, 255, 0, 0), w, h, Moment(0, 0));
  EXPECT_TRUE(PixelNear(&out[((size_t)24 * w + 20) * 4], 0, 0, 0, 255));    // clipped: the opaque clear
  EXPECT_TRUE(PixelNear(&out[((size_t)24 * w + 60) * 4], 255, 0, 0, 255));  // kept
  EXPECT_TRUE(PixelNear(&out[((size_t)24 * w + 93) * 4], 0, 0, 0, 255));    // x = cos 30 < 1

  const struct { int w, h, creations; } sizes[] = {{1920, 1080, 1}, {1920, 1080, 1}, {1280, 720, 2}, {1280, 720, 2}};
  for (const auto& s : sizes) {
    qorRenderFrame f = Frame(Texture(s.w, s.h), Texture(s.w, s.h), s.w, s.h);
    glBindFramebuffer(GL_FRAMEBUFFER, f.targetFbo);
    EffectRenderParam p = Moment(0, 0);
    EXPECT_EQ(depth->Rend(&f, &p, nullptr), 0);
    EXPECT_TRUE(p.drawn);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    EXPECT_EQ(depth->GetDepthBufferCreations(), s.creations + 1) << s.w;  // the first pass above made one
  }
}

// The 3D layer: both stages wrapped, blending by the package's codes in
// the depth mode and set back afterwards, blend state untouched without
// depth, both files required, the size uniforms of both stages.
TEST_F(CustomShaderTest, Custom3D) {
  const int w = 32, h = 32;
  Write("v3.glsl", "// the camera comes from the built-in functions\n");
  Write("f3.glsl", "vec4 effect(vec2 uv) { return vec4(0.5, 0.25, 0.0, 0.5); }\n");
  auto add = Layer<EffectCustom3DShaderLayer>(
      "{\"vs_file\":\"v3.glsl\",\"fs_file\":\"f3.glsl\",\"custom_config\":{\"need_depth_buffer\":1,"
      "\"src_blend\":2,\"dst_blend\":2}}");
  ASSERT_TRUE(add->GetLayerProgram());
  EXPECT_EQ(add->GetName(), "custom3DShader");
  Pixels out = Pass(*add, Solid(w, h, 0, 0, 0), w, h, Moment(0, 0));
  // The opaque clear plus the colour: additive.
  EXPECT_TRUE(PixelNear(&out[((size_t)16 * w + 16) * 4], 128, 64, 0, 255));
  // camZ 2 and a 90 degree view: the quad fills the middle half.
  EXPECT_TRUE(PixelNear(&out[((size_t)4 * w + 16) * 4], 0, 0, 0, 255));
  EXPECT_TRUE(PixelNear(&out[((size_t)10 * w + 16) * 4], 128, 64, 0, 255));
  GLint src = 0, dst = 0;
  glGetIntegerv(GL_BLEND_SRC_RGB, &src);
  glGetIntegerv(GL_BLEND_DST_RGB, &dst);
  EXPECT_EQ(src, GL_SRC_ALPHA);
  EXPECT_EQ(dst, GL_ONE_MINUS_SRC_ALPHA);
  EXPECT_FALSE(glIsEnabled(GL_BLEND));
  EXPECT_FLOAT_EQ(UniformF(*add, "u_ratio"), 1.0f);

  const struct {
    int32_t code;
    GLenum factor;
  } codes[] = {{0, GL_SRC_ALPHA}, {1, GL_ONE_MINUS_SRC_ALPHA}, {2, GL_ONE},       {3, GL_ZERO},
               {4, GL_DST_ALPHA}, {5, GL_ONE_MINUS_DST_ALPHA}, {6, GL_DST_COLOR}, {7, GL_ONE_MINUS_DST_COLOR},
               {9, GL_SRC_ALPHA}, {-1, GL_SRC_ALPHA}};
  for (const auto& c : codes) EXPECT_EQ(EffectCustom3DShaderLayer::BlendFactor(c.code), c.factor) << c.code;

  // No depth buffer: the caller's blend state stays.
  auto plain = Layer<EffectCustom3DShaderLayer>("{\"vs_file\":\"v3.glsl\",\"fs_file\":\"f3.glsl\"}");
  glEnable(GL_BLEND);
  glBlendFunc(GL_ONE, GL_ZERO);
  Pass(*plain, Solid(w, h, 0, 0, 0), w, h, Moment(0, 0));
  EXPECT_TRUE(glIsEnabled(GL_BLEND));
  glGetIntegerv(GL_BLEND_SRC_RGB, &src);
  glGetIntegerv(GL_BLEND_DST_RGB, &dst);
  EXPECT_EQ(src, GL_ONE);
  EXPECT_EQ(dst, GL_ZERO);
  glDisable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);

  int32_t r = 0;
  Layer<EffectCustom3DShaderLayer>("{\"fs_file\":\"f3.glsl\"}", &r);
  EXPECT_EQ(r, qor::kErrFailed);

  Write("t3.glsl", "vec4 transition(vec2 uv) { return vec4(float(u_imageWidth1) / 64.0); }\n");
  auto two = Layer<EffectCustom3DShaderLayer>(
      "{\"layerType\":2,\"vs_file\":\"v3.glsl\",\"fs_file\":\"t3.glsl\",\"custom_config\":{\"need_size\":1}}");
  ASSERT_TRUE(two->GetLayerProgram());
  for (const std::string* text :
       {&two->GetLayerProgram()->GetVertexSource(), &two->GetLayerProgram()->GetFragmentSource()})
    for (const char* u : {"u_imageWidth0", "u_imageHeight0", "u_imageWidth1", "u_imageHeight1"})
      EXPECT_NE(text->find(std::string("uniform int ") + u + ";"), std::string::npos) << u;
  const Pixels in = Solid(w, h, 0, 0, 0);
  Pass(*two, in, w, h, Moment(0, 0), &in);
  EXPECT_EQ(UniformI(*two, "u_imageWidth1"), w);
}

// The factory keys: anything holding customShader is the custom shader
// layer, anything holding custom3DShader the 3D one.
TEST_F(CustomShaderTest, FactoryKeys) {
  Write("f.glsl", "vec4 effect(vec2 uv) { return vec4(1.0); }\n");
  Write("v.glsl", "\n");
  // The 3D kind needs a vertex file; the other reads a given one whole.
  JsonDoc flat("{\"fs_file\":\"f.glsl\"}"), both("{\"fs_file\":\"f.glsl\",\"vs_file\":\"v.glsl\"}");
  const struct {
    const char* key;
    const char* name;
  } cases[] = {{"customShader", "customShader"},
               {"customShader2", "customShader"},
               {"fx_customShader", "customShader"},
               {"custom3DShader", "custom3DShader"},
               {"my_custom3DShader_1", "custom3DShader"}};
  for (const auto& k : cases) {
    EffectLayerConfig c;
    c.node = std::string(k.name) == "customShader" ? flat.root : both.root;
    c.folder = dir_.path();
    auto layer = CreateLayer(k.key, c);
    ASSERT_TRUE(layer) << k.key;
    EXPECT_EQ(layer->GetName(), k.name) << k.key;
  }
}

// Bad packages: paths leaving the folder, a missing fragment file, a
// two-input layer given one frame, and vertex files of equal length (which
// must not share a program).
TEST_F(CustomShaderTest, BadPackages) {
  const int w = 16, h = 8;
  Write("f.glsl", "vec4 effect(vec2 uv) { return vec4(1.0, 0.0, 0.0, 1.0); }\n");
  {
    LogCapture log;
    int32_t r = 0;
    Layer<EffectCustomShaderLayer>("{\"fs_file\":\"../x.glsl\"}", &r);
    EXPECT_EQ(r, qor::kErrFailed);
    EXPECT_TRUE(LogCapture::Has("leaves the package folder"));
    Layer<EffectCustomShaderLayer>("{\"fs_file\":\"nothere.glsl\"}", &r);
    EXPECT_EQ(r, qor::kErrFailed);
    EXPECT_TRUE(LogCapture::Has("nothere.glsl open failed"));
    Layer<EffectCustomShaderLayer>("{}", &r);
    EXPECT_EQ(r, qor::kErrFailed);
    Layer<EffectCustomShaderLayer>("{\"fs_file\":7,\"material\":{\"dir\":3,\"glsl_name\":[]}}", &r);
    EXPECT_EQ(r, qor::kErrFailed);
    // A material path leaving the folder gives no material.
    auto m = Layer<EffectCustomShaderLayer>("{\"fs_file\":\"f.glsl\",\"material\":{\"dir\":\"../..\"}}", &r);
    EXPECT_EQ(r, 0);
    EXPECT_FALSE(m->GetMaterial());
    EffectCustomShaderLayer none;
    EffectLayerConfig empty;
    EXPECT_EQ(none.Init(empty), -1);
  }

  // A two-input layer on an effect item: one frame, no second.
  Write("t.glsl", "vec4 transition(vec2 uv) { return vec4(1.0); }\n");
  auto two = Layer<EffectCustomShaderLayer>("{\"layerType\":2,\"fs_file\":\"t.glsl\"}");
  ASSERT_TRUE(two->GetLayerProgram());
  const Pixels grey = Solid(w, h, 9, 9, 9, 9);
  qorRenderFrame f = Frame(Texture(w, h), Texture(w, h, &grey), w, h);
  glBindFramebuffer(GL_FRAMEBUFFER, f.targetFbo);
  EffectRenderParam p;
  {
    LogCapture log;
    EXPECT_EQ(two->RendInputs({&f, nullptr}, &p, nullptr), qor::kErrFailed);
    EXPECT_EQ(two->RendInputs({&f}, &p, nullptr), qor::kErrFailed);
    EXPECT_TRUE(LogCapture::Has("[warn info] input size :1, should be 2"));
  }
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  EXPECT_FALSE(p.drawn);
  EXPECT_TRUE(Near(ReadTexture(f.targetTexture, w, h), Solid(w, h, 9, 9, 9, 9), 0));
  // Through a track without a second frame: no crash, the track goes on.
  auto r = Make("{\"tracks\":[{\"layers\":{\"customShader\":{\"layerType\":2,\"fs_file\":\"t.glsl\"}}}]}");
  Draw(*r, Solid(w, h, 0, 0, 0), w, h, Param(w, h));

  // Vertex files of equal length with different texts get programs of
  // their own; the same files share one.
  const std::string vs =
      "#version 330\nin vec3 i_Position;\nin vec2 i_TexturePosition;\nout vec2 uv0;\nout vec3 world_position;\n"
      "void main() { gl_Position = vec4(i_Position * S, 1.0); uv0 = i_TexturePosition; world_position = vec3(0.0); "
      "}\n";
  std::string va = vs, vb = vs;
  va.replace(va.find(" S,"), 2, " 1.0");
  vb.replace(vb.find(" S,"), 2, " 0.5");
  ASSERT_EQ(va.size(), vb.size());
  Write("va.glsl", va);
  Write("vb.glsl", vb);
  auto a = Layer<EffectCustomShaderLayer>("{\"fs_file\":\"f.glsl\",\"vs_file\":\"va.glsl\"}");
  auto b = Layer<EffectCustomShaderLayer>("{\"fs_file\":\"f.glsl\",\"vs_file\":\"vb.glsl\"}");
  auto a2 = Layer<EffectCustomShaderLayer>("{\"fs_file\":\"f.glsl\",\"vs_file\":\"va.glsl\"}");
  ASSERT_TRUE(a->GetLayerProgram() && b->GetLayerProgram());
  EXPECT_NE(a->GetLayerProgram(), b->GetLayerProgram());
  EXPECT_EQ(a->GetLayerProgram(), a2->GetLayerProgram());
  const Pixels outA = Pass(*a, Solid(w, h, 0, 0, 0), w, h, Moment(0, 0));
  const Pixels outB = Pass(*b, Solid(w, h, 0, 0, 0), w, h, Moment(0, 0));
  EXPECT_TRUE(PixelNear(&outA[0], 255, 0, 0, 255));
  EXPECT_TRUE(PixelNear(&outB[0], 0, 0, 0, 255));  // the half-size quad leaves the corner
}

}  // namespace
