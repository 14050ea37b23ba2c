/*
 * Merges an effect's result texture onto a target texture. The usual path has two GPU passes: a
 * blend program for the chosen mode combines result and target into a pooled texture, and a copy
 * program writes that texture back into the target. On the last track the copy pass also mixes in
 * the source picture by intensity and within the video bounds. On a software renderer with
 * full-frame state, MergeOnProcessor instead reads the textures back and merges them on the CPU in
 * rows across threads. ModeProgram caches one program per mode with the mode built in as a
 * constant. Init must succeed before Merge, which otherwise returns kErrArg.
 */
#include "effect/EffectMergeLayer.h"

#include <string>

#include "core/BaseOpengl.h"
#include "core/Result.h"
#include "core/ThreadWork.h"
#include "effect/EffectResource.h"
#include "effect/EffectTools.h"

namespace qor_effect {

// Sixteen names: "none" is -1 and the rest run from 0 to 14, which is why ModeProgram stores mode
// + 1 as the slot.
const BlendModeName kBlendModes[16] = {
    {"none", -1},       {"normal", 0},  {"add", 1},        {"screen", 2},    {"multiply", 3},  {"overlay", 4},
    {"darken", 5},      {"lighten", 6}, {"difference", 7}, {"softLight", 8}, {"hardLight", 9}, {"subtract", 10},
    {"vividLight", 11}, {"dodge", 12},  {"exclusion", 13}, {"hardMix", 14},
};

// Exact, case-sensitive match; *value is left unchanged when the name is unknown.
bool BlendModeValue(const std::string& name, int32_t* value) {
  for (const BlendModeName& m : kBlendModes)
    if (name == m.name) {
      *value = m.value;
      return true;
    }
  return false;
}

int32_t EffectMergeLayer::Init(const EffectLayerConfig&) {
  m_program2 = GetProgram("merge_copy", true, true);
  m_program3 = GetProgram(GetName(), true, true);
  return m_program2 && m_program3 ? 0 : qor::kErrFailed;
}

std::shared_ptr<CShaderImp> EffectMergeLayer::ModeProgram(int32_t mode) {
  // A mode outside -1..14 uses the general program, which then gets the mode as the u_addMode
  // uniform in Merge. Mode 3 uses slot 4.
  if (mode < -1 || mode > 14) return m_program3;
  std::shared_ptr<CShaderImp>& slot = m_modePrograms[mode + 1];
  if (slot) return slot;
  const std::pair<std::string, std::string>* src = LayerShaderSource(GetName());
  const std::string decl = "uniform int u_addMode;\n";
  // A variant is built only when the fragment source contains that exact declaration. Otherwise
  // the general program is stored in the slot, so the search is not repeated.
  const size_t at = src ? src->second.find(decl) : std::string::npos;
  if (at != std::string::npos) {
    std::string fragment = src->second;
    // Mode 3 turns the declaration into "const int u_addMode = 3;\n" and names the program with "
    // mode 3" added.
    fragment.replace(at, decl.size(), "const int u_addMode = " + std::to_string(mode) + ";\n");
    slot = EffectResourceManager::GetProgram(GetName() + " mode " + std::to_string(mode),
                                             std::string(LayerVertexHeader) + src->first,
                                             std::string(LayerFragmentHeader) + fragment);
  }
  if (!slot) slot = m_program3;
  return slot;
}

// Clears the whole texture to transparent whatever the scissor and write mask are, then restores
// both. The texture stays attached.
void EffectMergeLayer::ClearTransparent(GLuint texture) {
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
  const GLboolean scissor = glIsEnabled(GL_SCISSOR_TEST);
  GLboolean mask[4] = {GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE};
  glGetBooleanv(GL_COLOR_WRITEMASK, mask);
  glDisable(GL_SCISSOR_TEST);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  glClearColor(0, 0, 0, 0);
  glClear(GL_COLOR_BUFFER_BIT);
  glColorMask(mask[0], mask[1], mask[2], mask[3]);
  if (scissor) glEnable(GL_SCISSOR_TEST);
}

bool EffectMergeLayer::MergeOnProcessor(GLuint result, GLuint target, int32_t w, int32_t h, const EffectMergeParam& p) {
  // The CPU path needs a software renderer and a mode that MergeRowsHandles accepts. If result and
  // target are the same, the read and the write would hit one texture, so that case is refused.
  if (!GLIsSoftwareRenderer() || !MergeRowsHandles(p.mergeType)) return false;
  if (w <= 0 || h <= 0 || result == target) return false;
  // The passes draw the whole frame with blending off: so must the rows,
  // and they write every level of the target as the passes' rounding does.
  GLint viewport[4] = {0, 0, 0, 0};
  glGetIntegerv(GL_VIEWPORT, viewport);
  if (viewport[0] != 0 || viewport[1] != 0 || viewport[2] != w || viewport[3] != h) return false;
  if (glIsEnabled(GL_SCISSOR_TEST)) return false;
  GLboolean mask[4] = {GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE};
  glGetBooleanv(GL_COLOR_WRITEMASK, mask);
  if (!mask[0] || !mask[1] || !mask[2] || !mask[3]) return false;
  if (!GLIsRgba8Texture(result, w, h) || !GLIsRgba8Texture(target, w, h)) return false;
  // The last track mixes with the unprocessed picture below intensity 1.
  const bool mix = p.last && p.intensity < 1.0f;
  if (mix && (p.srcTexture == target || !GLIsRgba8Texture(p.srcTexture, w, h))) return false;
  // "none" does not read the picture below, nor does a target that still
  // stands for a transparent one.
  const bool readBelow = p.mergeType >= 0 && !p.targetUncleared;

  // The buffers are kept between calls and reallocated only when the size changes: 1920 x 1080
  // needs 8,294,400 bytes each.
  const size_t bytes = (size_t)w * h * 4;
  for (std::vector<uint8_t>* v : {&m_result, &m_out})
    if (v->size() != bytes) v->assign(bytes, 0);
  if (readBelow && m_below.size() != bytes) m_below.assign(bytes, 0);
  if (mix && m_source.size() != bytes) m_source.assign(bytes, 0);
  {
    CGLPixelStoreKeeper keep;
    glBindTexture(GL_TEXTURE_2D, result);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, m_result.data());
    if (readBelow) {
      glBindTexture(GL_TEXTURE_2D, target);
      glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, m_below.data());
    }
    if (mix) {
      glBindTexture(GL_TEXTURE_2D, p.srcTexture);
      glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, m_source.data());
    }
    MergeRowsParam rp;
    rp.mode = p.mergeType;
    rp.mixSource = mix;
    rp.intensity = p.intensity;
    if (p.last) {
      // Video bounds are passed only on the last track; otherwise rp keeps its own values.
      rp.videoLeft = p.videoLeft;
      rp.videoRight = p.videoRight;
      rp.videoTop = p.videoTop;
      rp.videoBottom = p.videoBottom;
    }
    rp.hasBgColor = p.hasBgColor;
    rp.opaque = p.opaqueAfter;
    std::copy(p.bgColor, p.bgColor + 4, rp.bgColor);
    // A null pointer for the lower picture or the source tells the rows that they are not used.
    m_rows.Run(m_result.data(), readBelow ? m_below.data() : nullptr, mix ? m_source.data() : nullptr, m_out.data(), w,
               h, rp, SplitWorkThreads());
    glBindTexture(GL_TEXTURE_2D, target);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, m_out.data());
  }
  // The target is left attached and blending off, as after the passes.
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target, 0);
  glDisable(GL_BLEND);
  glActiveTexture(GL_TEXTURE0);
  return true;
}

int32_t EffectMergeLayer::Merge(GLuint result, GLuint target, int32_t width, int32_t height,
                                const EffectMergeParam& p) {
  if (!m_program2 || !m_program3) return qor::kErrArg;
  glDisable(GL_BLEND);
  // m_wroteOpaque is reset on each call and set only by the CPU path, from opaqueAfter.
  m_wroteOpaque = false;
  if (MergeOnProcessor(result, target, width, height, p)) {
    m_wroteOpaque = p.opaqueAfter;
    return 0;
  }
  // The blend pass reads the target: one that stands for a transparent
  // picture is made one.
  if (p.targetUncleared) ClearTransparent(target);
  EffectPooledTexture t = AcquireTexture(width, height, GL_LINEAR);

  // Both passes draw the full quad with blending off: a clear before them
  // matters only where the viewport leaves part of the texture out.
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, t.GetTextureId(), 0);
  if (EffectTools::DrawKeepsPixels(t.GetTextureId())) {
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
  }
  // The mode is looked up on every merge; after the first call for a mode the cached program is
  // returned.
  const std::shared_ptr<CShaderImp> blend = ModeProgram(p.mergeType);
  blend->Use();
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, result);
  blend->SetIntCached("u_inputImage0", 0);
  glActiveTexture(GL_TEXTURE1);
  glBindTexture(GL_TEXTURE_2D, target);
  blend->SetIntCached("u_inputImage1", 1);
  // Only the general program takes the mode as a uniform; built variants already hold it as a
  // constant.
  if (blend == m_program3) blend->SetIntCached("u_addMode", p.mergeType);
  SetupVertices(blend.get());
  glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);

  // The second pass writes into the target, which the first pass read on unit 1.
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target, 0);
  if (EffectTools::DrawKeepsPixels(target)) {
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
  }
  m_program2->Use();
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, t.GetTextureId());
  m_program2->SetIntCached("u_inputImage", 0);
  SetupVertices(m_program2.get());
  // On the last track the source is mixed by intensity within the video bounds. Otherwise
  // intensity 1 and bounds 0..1 let the blended picture cover the whole frame.
  if (p.last) {
    glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D, p.srcTexture);
    m_program2->SetIntCached("u_srcImage", 1);
    m_program2->SetFloatCached("u_intensity", p.intensity);
    m_program2->SetFloatCached("fVideoLeft", p.videoLeft);
    m_program2->SetFloatCached("fVideoRight", p.videoRight);
    m_program2->SetFloatCached("fVideoTop", p.videoTop);
    m_program2->SetFloatCached("fVideoBottom", p.videoBottom);
  } else {
    // Unit 1 still holds the target from the first pass, which is attached
    // now: bind nothing there, so the shader never reads its own output.
    glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D, 0);
    m_program2->SetIntCached("u_srcImage", 1);
    m_program2->SetFloatCached("u_intensity", 1.0f);
    m_program2->SetFloatCached("fVideoLeft", 0.0f);
    m_program2->SetFloatCached("fVideoRight", 1.0f);
    m_program2->SetFloatCached("fVideoTop", 0.0f);
    m_program2->SetFloatCached("fVideoBottom", 1.0f);
  }
  // The background flag and colour are sent on both branches.
  m_program2->SetIntCached("u_needBgColor", p.hasBgColor ? 1 : 0);
  m_program2->SetFloat4Cached("u_bgColor", p.bgColor[0], p.bgColor[1], p.bgColor[2], p.bgColor[3]);
  glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  // Unbinds unit 1 and leaves unit 0 active.
  glActiveTexture(GL_TEXTURE1);
  glBindTexture(GL_TEXTURE_2D, 0);
  glActiveTexture(GL_TEXTURE0);
  return 0;
}

}  // namespace qor_effect
