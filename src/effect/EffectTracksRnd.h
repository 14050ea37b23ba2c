// The renderer of "effect_tracks" packages: one aspect description read into
// an ordered list of tracks, each drawn in turn into the frame's target.
// The track-based transition renderer builds its own instances and draws
// them through RendTracks with its two frames.
#pragma once
#include <memory>
#include <vector>

#include "effect/EffectRnd.h"
#include "effect/EffectTrack.h"

namespace qor_effect {

class EffectTracksRnd : public EffectBaseRnd {
 public:
  static const char* LogName() { return "EffectTracksRnd"; }

  EffectTracksRnd();
  ~EffectTracksRnd() override;

  // 0, 0x8010000F (empty description or folder, not a JSON object) or
  // 0x80100001 (a track was rejected).
  int32_t Init(const EffectRndConfig& config) override;
  // RendTracks without a second frame.
  int32_t Rend(qorRenderFrame* frame, EffectRenderParam* param) override;
  std::string GetName() override { return "effect_tracks"; }
  // Clears the first frame's target to transparent black and draws every
  // track into it; 0.
  virtual int32_t RendTracks(qorRenderFrame* frame, qorRenderFrame* second, EffectRenderParam* param);

  // Tells Rend that the caller makes the frame's alpha 1 after it: the
  // last track's merge may then write alpha 1 itself where it writes every
  // pixel, and MadeOpaque says whether it did on the last Rend.
  void SetOpaqueAfter(bool opaque) { m_opaqueAfter = opaque; }
  bool MadeOpaque() const { return m_madeOpaque; }

  const std::vector<std::shared_ptr<EffectTrack>>& GetTracks() const { return m_tracks; }
  int32_t GetSceneWidth() const { return m_sceneWidth; }
  int32_t GetSceneHeight() const { return m_sceneHeight; }

 private:
  // Parses one track object and appends it; false when it was rejected.
  bool AddTrack(const cJSON* node, const cJSON* groupLayers, const EffectRndConfig& config);

  bool m_opaqueAfter = false;
  bool m_madeOpaque = false;
  int32_t m_sceneWidth = 0;
  int32_t m_sceneHeight = 0;
  std::vector<std::shared_ptr<EffectTrack>> m_tracks;
};

}  // namespace qor_effect
