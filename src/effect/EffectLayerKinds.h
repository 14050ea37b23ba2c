// The built-in layer kinds beyond copy and transform: blurs, colour
// correction, LUT, patterns, still frames, wraps, curves, noise, masks,
// distortions, stylize looks and anti-aliasing. Each kind reads its own
// parameters in Init and feeds them to the program registered under its
// name.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "effect/EffectGaussianRows.h"
#include "effect/EffectLayer.h"

namespace qor_effect {

// Adds the programs of the kinds declared here to the built-in registry. A
// kind that reads its input at the pass's own pixel also gets the program
// "<kind> texels", whose reads there are single texel fetches.
void AddKindShaders(LayerShaderMap& map);
constexpr const char* kTexelReadsSuffix = " texels";
// Fragment texts (after LayerFragmentHeader) of the specialised passes: the
// gaussian pass with a fixed count of tap pairs, its centre read as one
// texel when `exactCentre`; the sharpen box read as whole texels.
std::string GaussianPassText(int pairs, bool exactCentre);
std::string GaussianWholeTexelText(int taps);
constexpr int kGaussianPack = 4;
std::string GaussianPackedText(int taps, bool vertical);
std::string GaussianUnpackText();
std::string SharpenWholeTexelText();

// The "c" text of a parameter object (member looked up without regard to
// letter case); null when there is no "c" or it is not a text.
const char* ParamText(const cJSON* member);
// The integer at the start of a text in base 10; 0 when it does not begin
// with a number.
int32_t LeadingInt(const char* text);

// Shared steps of the kinds' passes.
class EffectKindLayer : public EffectBaseLayer {
 public:
  using Defaults = std::vector<std::pair<std::string, float>>;

 protected:
  // InitBase, registers the defaults, then walks the parameter object:
  // OnMember sees each member first; a member it does not take is parsed as
  // a keyed value when its name is registered.
  int32_t InitKind(const EffectLayerConfig& config, const Defaults& defaults);
  virtual bool OnMember(const cJSON* member, const EffectLayerConfig& config);
  // Attaches `texture` as colour attachment 0 of the bound framebuffer.
  static void Attach(GLuint texture, bool clear, float alpha = 0.0f);
  // Attaches the target (cleared on request), makes the program current and
  // binds the input on unit 0 as "u_inputImage". Where the pass's pixels sit
  // on the input's texel centres, the kind's program is the one that reads
  // the input there with texel fetches (see AddKindShaders).
  void Begin(qorRenderFrame* frame, bool clear);
  // Every registered keyed value as a float uniform of its name at t.
  void SendParams(float t);
  void SendSize(qorRenderFrame* frame);
  float Value(const std::string& name, float t) const { return EvalParam(m_params, name, t); }
  // Sets up the quad, draws the strip and waits for it.
  void Draw();
  // A pass over the whole frame done in plain code on the picture's levels
  // (for contexts that draw on the processor): the input read back into
  // `in`, `work` from `in` into `out`, and `out` put into the target. False
  // (nothing done) unless the pass would draw the whole frame (the viewport
  // over it, no blending, no scissor box) from an input of its size into a
  // target of its size, both of 8-bit RGBA levels (FitsProcessorPass).
  static bool FitsProcessorPass(const qorRenderFrame* frame);
  static bool PassOnProcessor(const qorRenderFrame* frame, std::vector<uint8_t>& in, std::vector<uint8_t>& out,
                              const std::function<void(const uint8_t*, uint8_t*)>& work);
  // The same for a pass whose every output pixel needs only the input's
  // pixel at the same place: the frame goes through in bands of rows that
  // stay in the processor's cache, each read back into `in`, worked by
  // `work(in, out, rows)` and put into the target from `out`. Without a way
  // to read part of a texture the frame is one band.
  static bool RowsOnProcessor(const qorRenderFrame* frame, std::vector<uint8_t>& in, std::vector<uint8_t>& out,
                              const std::function<void(const uint8_t*, uint8_t*, int32_t)>& work);
  // True when a pass over the whole frame reads `texture` at its texel
  // centres: the texture has the frame's size.
  static bool ReadsTexelCentres(GLuint texture, const qorRenderFrame* frame);
  // The program of `name` built from the layer vertex text and `fragment`,
  // made once and shared.
  static std::shared_ptr<CShaderImp> Specialised(const std::string& name, const std::string& fragment);
  // The texture of frame `index` of a material; 0 when there is no source,
  // no such frame, or the frame could not be decoded, so that a pass never
  // samples what another pass left on a unit.
  // The frame is bound on `unit` (texture 0 when it is not usable) and unit
  // 0 is made active again.
  static GLuint BindFrame(const std::shared_ptr<EffectTextureSource>& source, int32_t index, int32_t unit);
  // A material below the package folder; none for a path that leaves it.
  std::shared_ptr<EffectTextureSource> Material(const EffectLayerConfig& config, const char* name, int32_t filter);

 private:
  // Makes m_program the kind's texel-fetch program where `frame` allows it,
  // else the kind's own; a program the layer chose itself stays.
  void PickInputProgram(const qorRenderFrame* frame);
  bool m_texelLooked = false;
  std::shared_ptr<CShaderImp> m_kindProgram;   // the kind's own (filtered reads)
  std::shared_ptr<CShaderImp> m_texelProgram;  // "<kind> texels"; null when none
};

// clang-format off
#define QOR_KIND_LAYER(Class, kind)                                                                \
  class Class : public EffectKindLayer {                                                           \
   public:                                                                                         \
    static const char* LogName() { return #Class; }                                                \
    int32_t Init(const EffectLayerConfig& config) override;                                        \
    int32_t Rend(qorRenderFrame* frame, EffectRenderParam* param, EffectLayerRendInfo* info) override; \
    std::string GetName() override { return kind; }

QOR_KIND_LAYER(EffectGaussianBlurLayer, "gaussianBlur")
 protected:
  std::shared_ptr<CShaderImp> PassProgram(int pairs, bool exactCentre);
  std::shared_ptr<CShaderImp> m_general;  // any radius; copies below 0.05
  std::shared_ptr<CShaderImp> m_passPrograms[2][32];  // [exact centre][pairs - 1]
  std::shared_ptr<CShaderImp> m_texelPrograms[32];    // [pairs - 1], whole texels
  std::shared_ptr<CShaderImp> TexelProgram(int pairs);

 public:
  ~EffectGaussianBlurLayer() override;

 protected:
  // The packed passes (see GaussianPackedText): false when the frame does
  // not allow them or a program did not build.
  bool RendPacked(qorRenderFrame* frame, float radius, int pairs);
  std::shared_ptr<CShaderImp> m_packPrograms[2][32];  // [vertical][pairs - 1]
  std::shared_ptr<CShaderImp> m_unpack;
  GLuint m_packTextures[2] = {0, 0};  // array textures of the two passes
  GLuint m_packFbos[2] = {0, 0};      // their layers as colour attachments
  int32_t m_packWidth = 0, m_packHeight = 0;
  // On a context that draws on the processor, the same passes in plain code
  // (see GaussianRowBlur) where the packed passes would run: the input read
  // back, blurred and put into the target. False when the frame or the
  // textures do not allow it.
  bool RendOnProcessor(qorRenderFrame* frame, float radius, int pairs);
  GaussianRowBlur m_rows;
  std::vector<uint8_t> m_inPixels, m_outPixels;  // the input and the blurred picture
};
QOR_KIND_LAYER(EffectDirectBlurLayer, "dirBlur")
  int32_t GetMipmap() const { return m_mipmap; }

 protected:
  bool OnMember(const cJSON* member, const EffectLayerConfig& config) override;
  int32_t m_mipmap = 1;
};
QOR_KIND_LAYER(EffectSharpenLayer, "sharpen")
 protected:
  std::shared_ptr<CShaderImp> m_general;     // filters every tap
  std::shared_ptr<CShaderImp> m_wholeTexel;  // one texel a tap
};
QOR_KIND_LAYER(EffectZoomBlurLayer, "zoomBlur")
 protected:
  bool OnMember(const cJSON* member, const EffectLayerConfig& config) override;
  int32_t m_mipmap = 1;
};
QOR_KIND_LAYER(EffectSpiralBlurLayer, "spiralBlur")
 protected:
  bool OnMember(const cJSON* member, const EffectLayerConfig& config) override;
};

QOR_KIND_LAYER(EffectBasicColorCorrectLayer, "basicCC")
};
QOR_KIND_LAYER(EffectHueColorCorrectLayer, "hueColorCorrection")
};
QOR_KIND_LAYER(EffectLutLayer, "lut")
  const std::string& GetLutPath() const { return m_lutPath; }
  const std::shared_ptr<EffectTextureSource>& GetLutSource() const { return m_lut; }

 protected:
  bool OnMember(const cJSON* member, const EffectLayerConfig& config) override;
  int32_t m_reverse = 0;
  std::string m_lutPath;
  std::shared_ptr<EffectTextureSource> m_lut;
  std::shared_ptr<CShaderImp> m_copy;  // draws the input unchanged when no LUT loaded
  bool m_layoutLogged = false;         // the unusable table shape is logged once
};
QOR_KIND_LAYER(EffectVignetteLayer, "vignette")
 protected:
  bool OnMember(const cJSON* member, const EffectLayerConfig& config) override;
  std::vector<float> m_color{0.0f, 0.0f, 0.0f, 1.0f};
};
QOR_KIND_LAYER(EffectColorRemapLayer, "colorRemap")
  const std::vector<float>& GetCurve(int index) const { return m_curves[index]; }
  // Fills `curve` from a curve text; false (curve unchanged) when the text
  // does not give between six and fourteen points.
  static bool FillCurve(const std::string& text, std::vector<float>& curve);

 protected:
  std::vector<float> m_curves[4];  // master, red, green, blue
};

QOR_KIND_LAYER(EffectAlphaMaskLayer, "alphaPattern")
  int32_t GetOrder() override { return LayerKindOrder("alphaPattern"); }
  int32_t GetLoopMode() const { return m_loopMode; }
  int32_t GetFrameRate() const { return m_frameRate; }

 protected:
  bool OnMember(const cJSON* member, const EffectLayerConfig& config) override;
  std::shared_ptr<EffectTextureSource> m_source;
  std::shared_ptr<EffectTextureSource> m_alphaSource;
  int32_t m_loopMode = 1;
  bool m_hasSource = false;
  bool m_hasAlpha = false;
  int32_t m_frameRate = 20;
};
QOR_KIND_LAYER(EffectStaticFrameLayer, "staticFrame")
  int32_t GetSegment(double time) const;

 protected:
  std::shared_ptr<EffectTexture> m_held;
  int32_t m_lastSegment = -1;
  int32_t m_interval = 0;
  int32_t m_startTime = 0;
  float m_lastTime = 0.0f;
};

QOR_KIND_LAYER(EffectWrappingLayer, "wrapping")
 protected:
  bool OnMember(const cJSON* member, const EffectLayerConfig& config) override;
  int32_t m_wrapMode = 0;
};
QOR_KIND_LAYER(EffectChromaticAberrationLayer, "chromaticAberration")
 protected:
  bool OnMember(const cJSON* member, const EffectLayerConfig& config) override;
  int32_t m_grayscale = 0;
  int32_t m_wrapMode = 0;
  int32_t m_blendingMode = 0;
};

QOR_KIND_LAYER(EffectMosaicLayer, "mosaic")
};
QOR_KIND_LAYER(EffectNoiseLayer, "noise")
 protected:
  bool OnMember(const cJSON* member, const EffectLayerConfig& config) override;
  int32_t m_grayscale = 0;
  int32_t m_enableTex = 0;
  std::shared_ptr<EffectTextureSource> m_noise;
};
QOR_KIND_LAYER(EffectNoiseWaveLayer, "noiseWave")
};
QOR_KIND_LAYER(EffectEdgeLayer, "edge")
 protected:
  bool OnMember(const cJSON* member, const EffectLayerConfig& config) override;
  int32_t m_keepRGB = 0;
  std::vector<float> m_color{1.0f, 1.0f, 1.0f, 1.0f};
};

QOR_KIND_LAYER(EffectSwitchMaskLayer, "switchMask")
 protected:
  bool OnMember(const cJSON* member, const EffectLayerConfig& config) override;
  std::shared_ptr<EffectTextureSource> m_mask;
  int32_t m_maskType = 1;
  int32_t m_inputIndex = 0;
};
QOR_KIND_LAYER(EffectLineLayer, "line")
 protected:
  bool OnMember(const cJSON* member, const EffectLayerConfig& config) override;
  std::shared_ptr<CShaderImp> m_copy;
  int32_t m_style = 0;
};

QOR_KIND_LAYER(EffectLiqueFactionLayer, "liquefaction")
 protected:
  bool OnMember(const cJSON* member, const EffectLayerConfig& config) override;
  int32_t m_type = 0;
};
QOR_KIND_LAYER(EffectWaterRippleLayer, "waterRipple")
 protected:
  bool OnMember(const cJSON* member, const EffectLayerConfig& config) override;
  std::shared_ptr<EffectTextureSource> m_pattern;
};
QOR_KIND_LAYER(EffectVortexLayer, "vortex")
};
QOR_KIND_LAYER(EffectCameraDistortionLayer, "cameraDistortion")
 protected:
  bool OnMember(const cJSON* member, const EffectLayerConfig& config) override;
  int32_t m_wrapMode = 0;
};

QOR_KIND_LAYER(EffectReverseLayer, "reverse")
};
QOR_KIND_LAYER(EffectHorrorLayer, "horror")
};
QOR_KIND_LAYER(EffectParticleBlurLayer, "particleBlur")
};
QOR_KIND_LAYER(EffectMultiShotsLayer, "multiShots")
};
QOR_KIND_LAYER(EffectSignalGeneratorLayer, "signalGenerator")
};
QOR_KIND_LAYER(EffectFxaaLayer, "fxaa")
};

#undef QOR_KIND_LAYER
// clang-format on

// A layer of one of the kinds above for its name ("fastBlur" gives the
// gaussian blur); none for any other name.
std::shared_ptr<EffectBaseLayer> CreateKindLayer(const std::string& name);

}  // namespace qor_effect
