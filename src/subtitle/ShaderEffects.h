// The post-effects a subtitle style puts on a track: alpha-pattern reveals,
// tone curves, chromatic aberration, directional and Gaussian blur. Each draws
// the frame's input texture through its built-in program into the frame's
// target texture.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "subtitle/BaseEffect.h"

// Tone curve sampling: a curve text "(x,y),(x,y),..." gives a cubic Bezier
// from its points 1, 3, 5 and 4, sampled at 128 evenly spaced x. False (and
// `out` untouched) for an odd token count or fewer than six points.
bool SampleBezierCurve(const std::string& text, std::vector<float>* out);
// The curve that maps every level to itself.
extern const char* const kIdentityCurveText;

// Common frame of the post-effects: the program kind, Init and the full-target
// pass.
class PostEffect : public BaseEffect {
 public:
  PostEffect(void* ownerKey, const std::string& styleFolder, const std::string& shaderFolder, int32_t sceneWidth,
             int32_t sceneHeight, int32_t kind, int32_t programKind, const char* initTag);

  int32_t Init(const CJsonNode* node) override;
  int32_t Apply(const qorRenderFrame* frame, const qorSubttProp* prop) override;

 protected:
  // Class steps of Init after the parameters are read; 0 or -1.
  virtual int32_t InitSteps() { return 0; }
  // Called before the parameters are read.
  virtual void BeforeParams() {}
  // The class's uniforms of one pass of input size w x h.
  virtual void SetUniforms(const qorRenderFrame& frame, int32_t w, int32_t h) = 0;
  // Input size and target checks of a pass; false when it cannot run.
  bool InputSize(const qorRenderFrame& frame, int32_t* w, int32_t* h);

  int32_t m_nProgramKind;
  const char* m_pInitTag;
};

class AlphaPatternEffect : public PostEffect {
 public:
  AlphaPatternEffect(void* ownerKey, const std::string& styleFolder, const std::string& shaderFolder,
                     int32_t sceneWidth, int32_t sceneHeight);
  int32_t GetFrameCount() const { return m_nFrameCount; }
  float GetFrameRate() const { return m_fFrameRate; }
  // Mask frame bound by the last pass, or -1 when it ran unmasked.
  int32_t GetLastMaskIndex() const { return m_nLastMask; }

 protected:
  int32_t InitSteps() override;
  void SetUniforms(const qorRenderFrame& frame, int32_t w, int32_t h) override;

 private:
  std::string m_strSource;
  int32_t m_nFrameCount = 0;
  float m_fFrameRate = 0;
  int32_t m_nLastMask = -1;
};

class ColorRemapEffect : public PostEffect {
 public:
  ColorRemapEffect(void* ownerKey, const std::string& styleFolder, const std::string& shaderFolder, int32_t sceneWidth,
                   int32_t sceneHeight);
  // 0 RGB, 1 red, 2 green, 3 blue.
  const std::vector<float>& Curve(int index) const { return m_curves[index & 3]; }

 protected:
  void BeforeParams() override;
  int32_t InitSteps() override;
  void SetUniforms(const qorRenderFrame& frame, int32_t w, int32_t h) override;

 private:
  std::vector<float> m_curves[4];
  bool m_replaced[4] = {false, false, false, false};  // by a parameter text
};

class ChromaticAberrationEffect : public PostEffect {
 public:
  ChromaticAberrationEffect(void* ownerKey, const std::string& styleFolder, const std::string& shaderFolder,
                            int32_t sceneWidth, int32_t sceneHeight);

 protected:
  void SetUniforms(const qorRenderFrame& frame, int32_t w, int32_t h) override;
};

class DirBlurEffect : public PostEffect {
 public:
  DirBlurEffect(void* ownerKey, const std::string& styleFolder, const std::string& shaderFolder, int32_t sceneWidth,
                int32_t sceneHeight);

 protected:
  void SetUniforms(const qorRenderFrame& frame, int32_t w, int32_t h) override;
};

class GaussianBlurEffect : public PostEffect {
 public:
  GaussianBlurEffect(void* ownerKey, const std::string& styleFolder, const std::string& shaderFolder,
                     int32_t sceneWidth, int32_t sceneHeight);
  int32_t Apply(const qorRenderFrame* frame, const qorSubttProp* prop) override;
  // Radius in output pixels: "radius" / scene width x frame width x scale;
  // 0 for a scene width of 0 or below.
  float OutputRadius(const qorRenderFrame& frame, const qorSubttProp* prop) const;

 protected:
  void SetUniforms(const qorRenderFrame&, int32_t, int32_t) override {}
};
