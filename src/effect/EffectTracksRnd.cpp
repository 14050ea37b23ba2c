#include "effect/EffectTracksRnd.h"

#include <cjson/cJSON.h>

#include "core/BaseLog.h"
#include "core/BaseOpengl.h"
#include "core/Result.h"

namespace AssertPointerLog {
inline const char* LogName() { return "ASSERT POINTER"; }
void Null(const char* what, const char* file, int line) { QLOG_INFO("pointer %s is null(%s,%d)", what, file, line); }
}  // namespace AssertPointerLog

namespace qor_effect {

EffectTracksRnd::EffectTracksRnd() = default;
EffectTracksRnd::~EffectTracksRnd() = default;

bool EffectTracksRnd::AddTrack(const cJSON* node, const cJSON* groupLayers, const EffectRndConfig& config) {
  // A track element that is not an object has no keys to read: skipped.
  if (!cJSON_IsObject(node)) return true;
  auto track = std::make_shared<EffectTrack>();
  EffectTrackConfig tc;
  tc.node = node;
  tc.folder = m_folder;
  tc.groupLayers = groupLayers;
  std::copy(config.clearColor, config.clearColor + 4, tc.clearColor);
  if (track->Parse(tc) != 0) return false;
  m_tracks.push_back(track);
  return true;
}

int32_t EffectTracksRnd::Init(const EffectRndConfig& config) {
  if (config.description.empty() || config.folder.empty()) return qor::kErrPackage;
  m_folder = config.folder;
  cJSON* root = cJSON_Parse(config.description.c_str());
  if (!root || !cJSON_IsObject(root)) {
    if (!root) AssertPointerLog::Null("root", __FILE__, __LINE__);
    cJSON_Delete(root);
    return qor::kErrPackage;
  }
  int32_t result = 0;
  const cJSON* e = nullptr;
  cJSON_ArrayForEach(e, root) {
    if (!e->string) continue;
    const std::string key = e->string;
    if (key == "tracks" || key == "track") {
      const cJSON* t = nullptr;
      cJSON_ArrayForEach(t, e) {
        if (!AddTrack(t, nullptr, config)) {
          result = qor::kErrFailed;
          break;
        }
      }
    } else if (key == "trackGroup") {
      const cJSON* g = nullptr;
      cJSON_ArrayForEach(g, e) {
        // A group that is not an object, or has no track list, is skipped.
        if (!cJSON_IsObject(g)) continue;
        const cJSON* layers = cJSON_GetObjectItem(g, "layers");
        const cJSON* list = cJSON_GetObjectItem(g, "track");
        if (!list) list = cJSON_GetObjectItem(g, "tracks");
        if (!list) continue;
        const cJSON* t = nullptr;
        cJSON_ArrayForEach(t, list) {
          if (!AddTrack(t, layers, config)) {
            result = qor::kErrFailed;
            break;
          }
        }
        if (result != 0) break;
      }
    } else if (key == "sceneWidth") {
      if (cJSON_IsNumber(e)) m_sceneWidth = e->valueint;
    } else if (key == "sceneHeight") {
      if (cJSON_IsNumber(e)) m_sceneHeight = e->valueint;
    }
    if (result != 0) break;
  }
  cJSON_Delete(root);
  if (result != 0) return result;
  return 0;
}

int32_t EffectTracksRnd::Rend(qorRenderFrame* frame, EffectRenderParam* param) {
  return RendTracks(frame, nullptr, param);
}

int32_t EffectTracksRnd::RendTracks(qorRenderFrame* frame, qorRenderFrame* second, EffectRenderParam* param) {
  if (!frame || !param) return qor::kErrArg;
  glBindFramebuffer(GL_FRAMEBUFFER, frame->targetFbo);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, frame->targetTexture, 0);
  glClearColor(0, 0, 0, 0);
  // The target starts transparent. On a software renderer, where a clear
  // costs a pass over the frame, it is left to the first track that draws:
  // that track's merge may write every pixel of it in plain code, reading
  // the transparent picture as it is known (EffectTrack::Rend). The clear
  // moves only where it would have cleared the whole texture.
  GLuint uncleared = 0;
  GLboolean mask[4] = {GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE};
  glGetBooleanv(GL_COLOR_WRITEMASK, mask);
  if (GLIsSoftwareRenderer() && !glIsEnabled(GL_SCISSOR_TEST) && mask[0] && mask[1] && mask[2] && mask[3])
    uncleared = frame->targetTexture;
  else
    glClear(GL_COLOR_BUFFER_BIT);
  glDisable(GL_BLEND);
  m_madeOpaque = false;
  for (size_t i = 0; i < m_tracks.size(); ++i) {
    EffectTrackRendInfo info;
    info.last = i + 1 == m_tracks.size();
    info.sceneWidth = m_sceneWidth;
    info.sceneHeight = m_sceneHeight;
    info.unclearedTarget = &uncleared;
    info.opaqueAfter = m_opaqueAfter && second == nullptr;
    info.madeOpaque = &m_madeOpaque;
    m_tracks[i]->Rend({frame, second}, param, info);
  }
  // No track drew into the target: it is cleared as it would have been.
  if (uncleared) EffectMergeLayer::ClearTransparent(uncleared);
  // Each track attached its own textures: the target goes back on.
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, frame->targetTexture, 0);
  glEnable(GL_BLEND);
  return 0;
}

}  // namespace qor_effect
