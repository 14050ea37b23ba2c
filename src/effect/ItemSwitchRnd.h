// The transition render module behind the record qorCreateSwitchRnd fills.
// CItemSwitchRnd reads the package's "config.json", builds the renderer its
// "type" names, and for every frame saves the target's picture aside, lets
// the renderer draw the transition over it and draws the saved picture back
// underneath wherever the transition left the target transparent. A
// "switch_tracks" package is drawn by one effect-track renderer per aspect.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "core/BaseOpengl.h"
#include "core/QorRecords.h"
#include "core/ShaderImp.h"
#include "effect/EffectRnd.h"
#include "effect/EffectTracksRnd.h"
#include "render/RndModule.h"

// The per-frame record handed to the transition renderers.
struct SwitchRenderParam {
  int32_t time = 0;       // ms since the transition item's start
  float progress = 0.0f;  // time / item duration in [0, 1]
  int32_t reserved1 = 0;
  int32_t reserved2 = 0;
  int32_t duration = 1000;      // item duration in ms
  int32_t descDuration = 1000;  // length the package's description is authored for
};

namespace qor_switch {

class SwitchBaseRnd : public CBaseOpengl {
 public:
  static const char* LogName() { return "SwitchBaseRnd"; }
  SwitchBaseRnd() = default;
  ~SwitchBaseRnd() override;

  // Uploads the quad ("i_Position", "i_TexturePosition") and points the
  // renderer's program at it; -1 without a program.
  int32_t BindQuad() override;
  virtual int32_t Init(const char* text, const char* folder) = 0;
  virtual int32_t Rend(qorRenderFrame* from, qorRenderFrame* to, SwitchRenderParam* param) = 0;
  virtual std::string GetName() = 0;

 protected:
  GLuint m_quadBuffer = 0;
  GLuint m_quadArray = 0;
  std::shared_ptr<CShaderImp> m_program;
};

// Draws nothing as a transition; also the copier that saves and restores
// the target's picture.
class SwitchNoneRnd : public SwitchBaseRnd {
 public:
  static const char* LogName() { return "SwitchNoneRnd"; }
  int32_t Init(const char* text, const char* folder) override;
  int32_t Rend(qorRenderFrame* from, qorRenderFrame* to, SwitchRenderParam* param) override;
  std::string GetName() override { return "switch_none"; }
  // Draws the frame's input into its target: mode 1 without blending, 2
  // underneath what is there (one-minus-destination-alpha, destination
  // alpha), any other mode over it (source alpha). 0, or 0x80100001 without
  // a program.
  int32_t RendOutput(qorRenderFrame* frame, SwitchRenderParam* param, int32_t mode);
};

class SwitchTracksRnd : public SwitchBaseRnd {
 public:
  static const char* LogName() { return "SwitchTracksRnd"; }
  int32_t Init(const char* text, const char* folder) override;
  int32_t Rend(qorRenderFrame* from, qorRenderFrame* to, SwitchRenderParam* param) override;
  std::string GetName() override { return "switch_tracks"; }

  const std::string& GetCurrentAspect() const { return m_aspect; }
  const std::map<std::string, std::shared_ptr<qor_effect::EffectTracksRnd>>& GetRenderers() const {
    return m_renderers;
  }
  // The effect parameters of the last Rend.
  const qor_effect::EffectRenderParam& GetLastParam() const { return m_lastParam; }
  // How often the aspect was looked up from the input size.
  int32_t GetAspectLookups() const { return m_aspectLookups; }

 private:
  std::map<std::string, std::shared_ptr<qor_effect::EffectTracksRnd>> m_renderers;
  int32_t m_lastWidth = 0;
  int32_t m_lastHeight = 0;
  int32_t m_aspectLookups = 0;
  std::string m_aspect = EffectTools::kDefaultAspect;
  qor_effect::EffectRenderParam m_lastParam;
};

}  // namespace qor_switch

// The renderer `type` names, initialised with the description text and the
// package folder; empty for a null text or folder, another type or a failed
// Init.
std::shared_ptr<qor_switch::SwitchBaseRnd> SwitchRndFactory(const char* type, const char* text, const char* folder);

class CItemSwitchRnd : public CRndModuleObject, public CBaseOpengl {
 public:
  static const char* LogName() { return "CItemSwitchRnd"; }

  CItemSwitchRnd();
  ~CItemSwitchRnd() override;

  // `info->path` is the package folder. 0, 0x8010000F or 0x80100001.
  int32_t Init(int32_t reserved, const qorRndInitInfo* info) override;
  // `param` is a qorEffectParam (time and duration are read). Either frame
  // may be null; the other then serves as both inputs.
  int32_t RendPair(qorRenderFrame* from, qorRenderFrame* to, void* param) override;

  int32_t GetDescDuration() const { return m_descDuration; }
  const std::shared_ptr<qor_switch::SwitchBaseRnd>& GetRenderer() const { return m_renderer; }
  // The last record handed to the renderer.
  const SwitchRenderParam& GetLastParam() const { return m_lastParam; }

  // time / duration limited to [0, 1]; a zero duration gives 1 for a
  // positive time and 0 otherwise.
  static float Progress(int32_t time, int32_t duration);

 private:
  bool m_initialised = false;
  std::shared_ptr<qor_switch::SwitchBaseRnd> m_renderer;
  std::shared_ptr<qor_switch::SwitchNoneRnd> m_copier;
  std::string m_folder;
  int32_t m_descDuration = 1000;
  SwitchRenderParam m_lastParam;
};

// Fills the first 32 bytes of `record` for a new transition module; the
// second argument is not used. 0x80100004 for a null record.
QOR_RND_API int32_t qorCreateSwitchRnd(qorRndModule* record, int32_t unused);
