// The effect render module behind the record qorCreateEffectRnd fills: one
// effect renderer per aspect of a package, chosen per frame by the frame's
// shape, drawing the input (or a pooled copy of it, where the input could
// read otherwise than the copy) into the target, which it then makes
// opaque.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "core/BaseOpengl.h"
#include "core/QorRecords.h"
#include "effect/EffectRnd.h"
#include "render/RndModule.h"

class CItemEffectRnd : public CRndModuleObject, public CBaseOpengl {
 public:
  static const char* LogName() { return "CItemEffectRnd"; }

  CItemEffectRnd();
  ~CItemEffectRnd() override;

  // `info->path` is the package folder. 0, 0x8010000F or 0x80100001.
  int32_t Init(int32_t flags, const qorRndInitInfo* info) override;
  // `param` is a qorEffectParam. 0x80100001 before a successful Init.
  int32_t Rend(qorRenderFrame* frame, void* param) override;

  const std::string& GetCurrentAspect() const { return m_aspect; }
  bool IsTracks() const { return m_tracks; }
  const std::map<std::string, std::shared_ptr<qor_effect::EffectBaseRnd>>& GetRenderers() const { return m_renderers; }

  // time / duration limited to [0, 1].
  static float Progress(int32_t time, int32_t duration);
  // Whether every read of the frame's input gives what the same read of a
  // pooled copy of it would: a texture apart from the target, of the
  // frame's size and 8-bit RGBA levels, drawn over the whole viewport
  // (so that the copy is texel for texel), and sampled as the pool's
  // textures are (linear filters, no mipmap levels, clamped to the edge,
  // no swizzle). The copy can then be left out.
  static bool InputReadsAsCopy(const qorRenderFrame* frame);

 private:
  std::map<std::string, std::shared_ptr<qor_effect::EffectBaseRnd>> m_renderers;
  bool m_tracks = false;
  bool m_initialised = false;
  int32_t m_lastWidth = 0;
  int32_t m_lastHeight = 0;
  uint32_t m_savedInput = 0;
  uint32_t m_savedTarget = 0;
  std::string m_aspect = EffectTools::kDefaultAspect;
  std::string m_folder;
  std::shared_ptr<qor_effect::EffectNoneRnd> m_none;
};

// Fills the first 32 bytes of `record` for a new effect module; the second
// argument is not used. 0x80100004 for a null record.
QOR_RND_API int32_t qorCreateEffectRnd(qorRndModule* record, void* unused);
