#include "item/ItemVideoMatting.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "core/BaseOpengl.h"
#include "core/ItemParam.h"
#include "core/Result.h"
#include "core/ShaderImp.h"
#include "core/ThreadWork.h"
#include "item/ItemGlUtil.h"
#include "item/ShaderText.h"

using namespace qor;

CItemVideoMatting::CItemVideoMatting(CBaseInst* inst) : CBaseObject(inst) { SetName("CItemVideoMatting"); }

CItemVideoMatting::~CItemVideoMatting() {
  for (CShaderImp* p : blurPrograms) delete p;
  for (auto& row : compositePrograms)
    for (CShaderImp* p : row) delete p;
  if (vertexBuffer) glDeleteBuffers(1, &vertexBuffer);
  if (vertexArray) glDeleteVertexArrays(1, &vertexArray);
}

int32_t CItemVideoMatting::SetParam(int32_t id, int32_t value) {
  switch (id) {
    case QOR_PARAM_KEY_COLOR:
      keyColor = value;
      keyComponents[0] = (value & 0xFF) / 255.0f;
      keyComponents[1] = ((value >> 8) & 0xFF) / 255.0f;
      keyComponents[2] = ((value >> 16) & 0xFF) / 255.0f;
      break;
    case QOR_PARAM_KEY_TOLERANCE:
      tolerance = value / 100.0f;
      break;
    case QOR_PARAM_KEY_STRENGTH:
      edge = value / 100.0f;
      break;
    default:
      break;
  }
  return kOk;
}

int32_t CItemVideoMatting::GetParam(int32_t id, int32_t* value) {
  if (!value) return kOk;
  // Percentages are rounded back: 0.37f * 100 would truncate to 36.
  if (id == QOR_PARAM_KEY_COLOR) *value = keyColor;
  if (id == QOR_PARAM_KEY_TOLERANCE) *value = (int32_t)(tolerance * 100.0 + 1e-4);
  if (id == QOR_PARAM_KEY_STRENGTH) *value = (int32_t)(edge * 100.0 + 1e-4);
  return kOk;
}

namespace {

// The cut-out's blur is a cross of nine taps each way (weights kTap), spaced
// `edge` x 3 pixels apart along x in the first pass and along y in the
// second, each tap filtered linearly between the two texels around it; the
// other direction's taps of a pass all fall on the centre texel. So each
// pass is a short kernel over whole texels, worked out once per frame on the
// CPU (BlurKernel) and read with texel fetches: the same sum as the
// filtered taps for a fraction of the sampling work.
const float kTap[5] = {0.2270270270f, 0.1945945946f, 0.1216216216f, 0.0540540541f, 0.0162162162f};
constexpr int kMaxKernel = 16;  // texels each side: 4 x the spacing, rounded up
static_assert(kMaxKernel == CMattingRows::kMaxKernel, "the plain-code path takes the same kernels");

// Weights of texels -kMaxKernel .. kMaxKernel for taps `spacing` texels apart
// (half the cross along the pass, half the centre texel); `radius` gets the
// last texel with a weight.
void BlurKernel(float spacing, float out[2 * kMaxKernel + 1], int* radius) {
  for (int j = 0; j < 2 * kMaxKernel + 1; ++j) out[j] = 0;
  spacing = std::min(std::max(spacing, 0.0f), (kMaxKernel - 1) / 4.0f);
  float centre = kTap[0];
  for (int i = 1; i < 5; ++i) centre += 2 * kTap[i];
  out[kMaxKernel] += 0.5f * (kTap[0] + centre);
  for (int k = -4; k <= 4; ++k) {
    if (k == 0) continue;
    const float at = k * spacing;
    const float low = std::floor(at), f = at - low;
    const int i = (int)low;
    const float w = 0.5f * kTap[k < 0 ? -k : k];
    out[kMaxKernel + i] += w * (1 - f);
    out[kMaxKernel + i + 1] += w * f;
  }
  *radius = 0;
  for (int j = 1; j <= kMaxKernel; ++j)
    if (out[kMaxKernel + j] != 0 || out[kMaxKernel - j] != 0) *radius = j;
}

// One pass of the kernel along u_dir over whole texels, clamped at the
// edges; `radius` texels each side, fixed in the program's text.
std::string KernelText(int radius) {
  return "uniform float u_kernel[33];\n"
         "uniform ivec2 u_dir;\n"
         "vec4 Kernel(sampler2D t, vec2 uv) {\n"
         "  ivec2 size = textureSize(t, 0);\n"
         "  ivec2 at = clamp(ivec2(uv * vec2(size)), ivec2(0), size - ivec2(1));\n"
         "  vec4 sum = texelFetch(t, at, 0) * u_kernel[16];\n"
         "  for (int j = 1; j <= " +
         std::to_string(radius) +
         "; j++) {\n"
         "    sum += texelFetch(t, clamp(at + u_dir * j, ivec2(0), size - ivec2(1)), 0) * u_kernel[16 + j];\n"
         "    sum += texelFetch(t, clamp(at - u_dir * j, ivec2(0), size - ivec2(1)), 0) * u_kernel[16 - j];\n"
         "  }\n"
         "  return sum;\n"
         "}\n";
}

std::string BlurXText(int radius) {
  return "in vec2 textureCoordinate;\n"
         "out vec4 rndColor;\n"
         "uniform sampler2D inputImageTexture;\n" +
         KernelText(radius) +
         "void main() {\n"
         "  rndColor = Kernel(inputImageTexture, textureCoordinate);\n"
         "}\n";
}

// The second pass: the vertical half of the blur, the key mask from the
// blurred colour's chroma distance to the key colour (up to `tolerance` keyed
// out, beyond tolerance + softness kept), and the composite of the unmatted
// picture with that mask (the key colour's tint taken out of half-keyed
// edges), in one draw. The blurred colour and the mask are rounded to 8 bits
// as separate passes would store them. With `wholeTexels` the pass's pixels
// sit on the picture's texel centres (it has the work size), where a
// filtered read gives one texel: one texel fetch reads it.
std::string BlurYKeyCompositeText(int radius, bool wholeTexels) {
  return std::string(
             "in vec2 textureCoordinate;\n"
             "out vec4 rndColor;\n"
             "uniform sampler2D inputImageTexture;\n"
             "uniform sampler2D blurTexture;\n"
             "uniform vec3 originColor;\n"
             "uniform float tolerance;\n"
             "uniform float softness;\n"
             "uniform vec3 maskColor;\n") +
         KernelText(radius) +
         "vec2 chroma(vec3 c) {\n"
         "  float y = 0.299 * c.r + 0.587 * c.g + 0.114 * c.b;\n"
         "  return vec2((c.b - y) * 0.565, (c.r - y) * 0.713);\n"
         "}\n"
         "void main() {\n"
         "  vec3 b = Kernel(blurTexture, textureCoordinate).rgb;\n"
         "  b = floor(clamp(b, 0.0, 1.0) * 255.0 + 0.5) / 255.0;\n"
         "  float d = distance(chroma(b), chroma(originColor));\n"
         "  float m = smoothstep(tolerance, tolerance + max(softness, 0.0001), d);\n"
         "  m = floor(m * 255.0 + 0.5) / 255.0;\n" +
         (wholeTexels ? "  vec4 c = texelFetch(inputImageTexture, ivec2(textureCoordinate * "
                        "vec2(textureSize(inputImageTexture, 0))), 0);\n"
                      : "  vec4 c = texture(inputImageTexture, textureCoordinate);\n") +
         "  vec3 rgb = c.rgb;\n"
         "  if (m < 1.0) {\n"
         "    float spill = max(0.0, dot(rgb, originColor) / max(dot(originColor, "
         "originColor), 0.0001) - 0.5) * (1.0 - m);\n"
         "    rgb = clamp(rgb - originColor * spill, 0.0, 1.0);\n"
         "  }\n"
         "  rndColor = vec4(mix(maskColor, rgb, m), c.a * m);\n"
         "}\n";
}

// The texture's level-0 size; the binding of the active unit is kept.
void TextureSize(GLuint texture, GLint* w, GLint* h) {
  GLint bound = 0;
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
  glBindTexture(GL_TEXTURE_2D, texture);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, w);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, h);
  glBindTexture(GL_TEXTURE_2D, (GLuint)bound);
}

}  // namespace

int32_t CItemVideoMatting::CreateProgram(CShaderImp** out, const char* vertex, const char* fragment) {
  if (!out) return kErrArg;
  return itemgl::BuildProgram(vertex, fragment, out);
}

void CItemVideoMatting::CreatePrograms(qorRenderFrame* frame) {
  (void)frame;
  if (!vertexBuffer) glGenBuffers(1, &vertexBuffer);
  if (!vertexArray) glGenVertexArrays(1, &vertexArray);
}

void CItemVideoMatting::SetupVertices(CShaderImp* program) {
  itemgl::LoadQuad(program, vertexArray, vertexBuffer, quad);
}

bool CItemVideoMatting::ProcessOnProcessor(qorRenderFrame* f, GLuint between, GLuint target, float ww, float wh) {
  if (!GLIsSoftwareRenderer()) return false;
  const int32_t w = f->viewport[2], h = f->viewport[3];
  const GLuint input = f->inTexture;
  // The first pass reads the picture around each pixel it writes, so the
  // picture cannot be the texture between the passes; the second reads only
  // its own pixel of the picture, which may be the target (the clip's
  // ping-pong leaves it there).
  if (w <= 0 || h <= 0 || input == between || between == target) return false;
  // The drawn passes blend into the target when blending is on and keep
  // inside a scissor box when one is set.
  if (glIsEnabled(GL_BLEND) || glIsEnabled(GL_SCISSOR_TEST)) return false;
  // Whole texels of the picture at every pixel, the blur between the passes
  // held as 8-bit levels and the result stored as such.
  if (!GLIsRgba8Texture(input, w, h) || !GLIsRgba8Texture(between, w, h) || !GLIsRgba8Texture(target, w, h))
    return false;
  // The target stays attached and the viewport over the work size, as after
  // the drawn passes. The texture between them is not written: nothing
  // reads it after the second pass.
  if (!itemgl::AttachTexture(target)) return false;
  glViewport(0, 0, w, h);

  CMattingRows::Params p;
  BlurKernel(edge * 3 * (float)w / ww, p.kernelX, &p.radiusX);
  BlurKernel(edge * 3 * (float)h / wh, p.kernelY, &p.radiusY);
  for (int c = 0; c < 3; ++c) p.key[c] = keyComponents[c];
  p.tolerance = tolerance;
  p.softness = 0.25f;  // as the drawn pass is given

  const size_t bytes = (size_t)w * h * 4;
  if (inPixels.size() != bytes) inPixels.assign(bytes, 0);
  if (outPixels.size() != bytes) outPixels.assign(bytes, 0);
  {
    CGLPixelStoreKeeper keep;
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, input);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, inPixels.data());
    rows.Run(inPixels.data(), outPixels.data(), w, h, p, SplitWorkThreads());
    glBindTexture(GL_TEXTURE_2D, target);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, outPixels.data());
  }
  // Unit 0 left with no texture, as the drawn passes leave it.
  glBindTexture(GL_TEXTURE_2D, 0);
  return true;
}

int32_t CItemVideoMatting::Process(qorRenderFrame* f, const GLuint* work, int32_t index) {
  if (tolerance <= 0.001f || keyColor == 0) return kErrState;
  if (!f || !work || index < 0) return kErrArg;
  if (!vertexArray) {
    workWidth = f->viewport[2];
    workHeight = f->viewport[3];
    CreatePrograms(f);
  }
  const GLuint input = f->inTexture;
  const float ww = workWidth > 0 ? (float)workWidth : 1.0f;
  const float wh = workHeight > 0 ? (float)workHeight : 1.0f;
  // The two passes write work[index % 2], then work[(index + 1) % 2]: the
  // result lies where the four separate passes of blur, blur, key and
  // composite would leave it.
  const GLuint t1 = work[index % 2], t2 = work[(index + 1) % 2];

  // The tap spacing is edge x 3 pixels of the work size, counted here in
  // texels of the picture that each pass reads.
  GLint inW = 0, inH = 0;
  TextureSize(input, &inW, &inH);
  if (ProcessOnProcessor(f, t1, t2, ww, wh)) {
    f->inTexture = t2;
    return kOk;
  }
  float kernel[2 * kMaxKernel + 1];
  int radius = 0;

  // Horizontal blur.
  BlurKernel(edge * 3 * (float)inW / ww, kernel, &radius);
  CShaderImp*& blur = blurPrograms[radius];
  if (!blur) CreateProgram(&blur, kShaderMattingVert, BlurXText(radius).c_str());
  blurProgram = blur;
  if (!blurProgram) return kErrFailed;
  if (!itemgl::AttachTexture(t1)) return kErrFailed;
  blurProgram->Use();
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, input);
  blurProgram->SetInt("inputImageTexture", 0);
  blurProgram->SetFloatArray("u_kernel", kernel, 2 * kMaxKernel + 1);
  glUniform2i(glGetUniformLocation(blurProgram->GetProgram(), "u_dir"), 1, 0);
  glViewport(0, 0, f->viewport[2], f->viewport[3]);
  SetupVertices(blurProgram);
  glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  blurProgram->Unuse();

  // Vertical blur, key mask and composite.
  GLint blurW = 0, blurH = 0;
  TextureSize(t1, &blurW, &blurH);
  BlurKernel(edge * 3 * (float)blurH / wh, kernel, &radius);
  const bool wholeTexels = inW == f->viewport[2] && inH == f->viewport[3];
  CShaderImp*& composite = compositePrograms[wholeTexels ? 1 : 0][radius];
  if (!composite) CreateProgram(&composite, kShaderMattingVert, BlurYKeyCompositeText(radius, wholeTexels).c_str());
  compositeProgram = composite;
  if (!compositeProgram) return kErrFailed;
  if (!itemgl::AttachTexture(t2)) return kErrFailed;
  compositeProgram->Use();
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, input);
  compositeProgram->SetInt("inputImageTexture", 0);
  glActiveTexture(GL_TEXTURE1);
  glBindTexture(GL_TEXTURE_2D, t1);
  compositeProgram->SetInt("blurTexture", 1);
  compositeProgram->SetFloatArray("u_kernel", kernel, 2 * kMaxKernel + 1);
  glUniform2i(glGetUniformLocation(compositeProgram->GetProgram(), "u_dir"), 0, 1);
  compositeProgram->SetVec3("originColor", glm::vec3(keyComponents[0], keyComponents[1], keyComponents[2]));
  compositeProgram->SetFloat("tolerance", tolerance);
  compositeProgram->SetFloat("softness", 0.25f);
  compositeProgram->SetVec3("maskColor", glm::vec3(0, 0, 0));
  SetupVertices(compositeProgram);
  glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  glBindTexture(GL_TEXTURE_2D, 0);
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, 0);
  compositeProgram->Unuse();
  f->inTexture = t2;
  return kOk;
}
