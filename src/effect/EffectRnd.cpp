/*
 * Holds the renderer base's quad upload, the pass-through renderer and the factory. Each renderer
 * owns one vertex buffer and one vertex array, filled by EffectTools::SetVertexAttribs against
 * whatever m_program holds, and deletes them when destroyed. The pass-through renderer fetches two
 * cached programs in Init. Before each draw it picks the texel-fetch or the filtered one for the
 * frame, then copies the input into the frame's target, either plainly (Rend) or with a RendOutput
 * blend mode. The factory falls back to the pass-through renderer when the config lacks a
 * description or folder.
 */
#include "effect/EffectRnd.h"

#include <algorithm>

#include "core/BaseLog.h"
#include "effect/EffectResource.h"
#include "effect/EffectTools.h"
#include "effect/EffectTracksRnd.h"

namespace qor_effect {

// Four triangle-strip vertices of five floats each (x, y, z, u, v), the layout that
// kQuadAttribNames and kQuadAttribCounts describe.
const float kEffectQuad[20] = {
    -1.0f, -1.0f, 0.0f, 0.0f, 1.0f,  //
    1.0f,  -1.0f, 0.0f, 1.0f, 1.0f,  //
    -1.0f, 1.0f,  0.0f, 0.0f, 0.0f,  //
    1.0f,  1.0f,  0.0f, 1.0f, 0.0f,  //
};
// Names in the order their floats sit in a vertex; the counts 3 + 2 = 5 give the stride.
const std::vector<std::string> kQuadAttribNames = {"i_Position", "i_TexturePosition"};
const std::vector<int32_t> kQuadAttribCounts = {3, 2};

namespace {

const char* const kNoneVertex =
    "#version 330\n"
    "in vec3 i_Position;\n"
    "in vec2 i_TexturePosition;\n"
    "out vec2 uv0;\n"
    "void main() {\n"
    "  gl_Position = vec4(i_Position, 1.0);\n"
    "  uv0 = i_TexturePosition;\n"
    "}\n";

// The pass-through: the input read through its filter, which suits any
// size, or, where every pixel lies on a texel centre of the input (a copy at
// the input's own size, the usual case), as one texel fetch: the same texel
// for a fraction of a software rasteriser's filtering work.
const char* const kNoneHead =
    "#version 330\n"
    "in vec2 uv0;\n"
    "uniform sampler2D inputImageTexture;\n"
    "out vec4 o_OutputColor;\n"
    "void main() {\n"
    "  vec2 q = vec2(uv0.x, 1.0 - uv0.y);\n";
const char* const kNoneFiltered = "  o_OutputColor = texture(inputImageTexture, q);\n}\n";
// q times the texture size is the texel index: at a texel centre, q.x = 0.5 / W gives 0.5, which
// truncates to texel 0.
const char* const kNoneTexels =
    "  o_OutputColor = texelFetch(inputImageTexture, ivec2(q * vec2(textureSize(inputImageTexture, 0))), 0);\n}\n";

}  // namespace

EffectBaseRnd::EffectBaseRnd() = default;

// Deletes only names that were generated; GL deletion needs the renderer's context current.
EffectBaseRnd::~EffectBaseRnd() {
  if (m_vertexBuffer) glDeleteBuffers(1, &m_vertexBuffer);
  if (m_vertexArray) glDeleteVertexArrays(1, &m_vertexArray);
}

int32_t EffectBaseRnd::BindQuad() {
  // Built once per process from kEffectQuad and shared by every renderer.
  static const std::vector<float> quad(kEffectQuad, kEffectQuad + 20);
  return EffectTools::SetVertexAttribs(m_program.get(), kQuadAttribNames, quad, kQuadAttribCounts, &m_vertexBuffer,
                                       &m_vertexArray);
}

int32_t EffectBaseRnd::SetVertexAttribs(const std::vector<std::string>& names, const std::vector<float>& data,
                                        const std::vector<int32_t>& counts) {
  return EffectTools::SetVertexAttribs(m_program.get(), names, data, counts, &m_vertexBuffer, &m_vertexArray);
}

// Both programs come from the resource manager's cache by name, so renderers share them, and
// either can be empty after a failed build. Returns 0 regardless; without the filtered program,
// Rend and RendOutput return at once.
int32_t EffectNoneRnd::Init(const EffectRndConfig&) {
  m_filtered = EffectResourceManager::GetProgram(GetName(), kNoneVertex, std::string(kNoneHead) + kNoneFiltered);
  m_texels =
      EffectResourceManager::GetProgram(GetName() + " texels", kNoneVertex, std::string(kNoneHead) + kNoneTexels);
  m_program = m_filtered;
  return 0;
}

void EffectNoneRnd::PickProgram(const qorRenderFrame* frame) {
  // Falls back to the filtered program when the texel program did not build.
  m_program =
      m_texels && EffectTools::ReadsTexelCentres(frame->inTexture, frame->width, frame->height) ? m_texels : m_filtered;
}

int32_t EffectNoneRnd::Rend(qorRenderFrame* frame, EffectRenderParam* param) {
  if (!frame || !m_program) return 0;
  glBindFramebuffer(GL_FRAMEBUFFER, frame->targetFbo);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, frame->targetTexture, 0);
  glDisable(GL_BLEND);
  if (EffectTools::DrawKeepsPixels(frame->targetTexture)) {
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
  }
  PickProgram(frame);
  if (!m_program) return 0;
  m_program->Use();
  BindQuad();
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, frame->inTexture);
  m_program->SetIntCached("inputImageTexture", 0);
  glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  // Tells the caller something reached the target.
  if (param) param->drawn = true;
  return 0;
}

int32_t EffectNoneRnd::RendOutput(qorRenderFrame* frame, EffectRenderParam*, int32_t mode) {
  if (!frame || !m_program) return 0;
  glBindFramebuffer(GL_FRAMEBUFFER, frame->targetFbo);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, frame->targetTexture, 0);
  // Unlike Rend, the viewport is set here to the frame's size.
  glViewport(0, 0, frame->width, frame->height);
  PickProgram(frame);
  if (!m_program) return 0;
  m_program->Use();
  BindQuad();
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, frame->inTexture);
  m_program->SetIntCached("inputImageTexture", 0);
  switch (mode) {
    case 1:
      glDisable(GL_BLEND);
      break;
    case 2: {
      // Keeps the target's colour and makes its alpha 1 over the frame: the
      // blend (zero, one, one, zero) of a quad whose alpha is 1 everywhere.
      // An alpha-only clear limited to the frame gives the same pixels
      // without a shaded pass; the blend function stays as the pass sets it.
      glBlendFuncSeparate(GL_ZERO, GL_ONE, GL_ONE, GL_ZERO);
      // Scissor state and colour mask are saved so the alpha-only clear can restore them.
      const GLboolean scissor = glIsEnabled(GL_SCISSOR_TEST);
      GLint box[4] = {0, 0, 0, 0};
      glGetIntegerv(GL_SCISSOR_BOX, box);
      GLboolean mask[4] = {GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE};
      glGetBooleanv(GL_COLOR_WRITEMASK, mask);
      // The pass was limited by the caller's scissor box as well.
      GLint x0 = 0, y0 = 0, x1 = frame->width, y1 = frame->height;
      if (scissor) {
        // Example: a 1920 x 1080 frame and box (100, 50, 800, 600) give x0 = 100, y0 = 50, x1 =
        // 900, y1 = 650, an 800 x 600 clear; a box wholly outside the frame gives a zero size
        // below.
        x0 = std::max(x0, box[0]);
        y0 = std::max(y0, box[1]);
        x1 = std::min(x1, box[0] + box[2]);
        y1 = std::min(y1, box[1] + box[3]);
      }
      glEnable(GL_SCISSOR_TEST);
      glScissor(x0, y0, std::max(0, x1 - x0), std::max(0, y1 - y0));
      glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_TRUE);
      glClearColor(0, 0, 0, 1);
      glClear(GL_COLOR_BUFFER_BIT);
      glColorMask(mask[0], mask[1], mask[2], mask[3]);
      glScissor(box[0], box[1], box[2], box[3]);
      if (!scissor) glDisable(GL_SCISSOR_TEST);
      // Mode 2 returns here without drawing, leaving blending off.
      glDisable(GL_BLEND);
      return 0;
    }
    case 3:
      glEnable(GL_BLEND);
      // Result is input x (1 - target alpha) + target x target alpha, so the input shows only
      // where the target is transparent.
      glBlendFunc(GL_ONE_MINUS_DST_ALPHA, GL_DST_ALPHA);
      break;
    default:
      glEnable(GL_BLEND);
      // Source-over: the input covers the target by its own alpha.
      glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
      break;
  }
  glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  // Blending is left off for whatever pass follows.
  glDisable(GL_BLEND);
  return 0;
}

}  // namespace qor_effect

namespace EffectRndFactoryLog {
inline const char* LogName() { return "EffectRndFactory"; }
void InitError(const std::string& name) { QLOG_INFO("[error info] init effect render error:%s \n", name.c_str()); }
}  // namespace EffectRndFactoryLog

std::shared_ptr<qor_effect::EffectBaseRnd> EffectRndFactory(const std::string& type,
                                                            const qor_effect::EffectRndConfig& config) {
  using namespace qor_effect;
  // With nothing to load, the pass-through renderer is returned without checking Init, which
  // returns 0 regardless.
  if (config.description.empty() || config.folder.empty()) {
    auto none = std::make_shared<EffectNoneRnd>();
    none->Init(config);
    return none;
  }
  std::shared_ptr<EffectBaseRnd> rnd;
  if (type == "effect_tracks")
    rnd = std::make_shared<EffectTracksRnd>();
  else
    rnd = std::make_shared<EffectNoneRnd>();
  // A failed Init gives an empty pointer, so callers must check the result.
  if (rnd->Init(config) != 0) {
    EffectRndFactoryLog::InitError(rnd->GetName());
    return nullptr;
  }
  return rnd;
}
