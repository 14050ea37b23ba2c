/*
 * Shared frame of the subtitle post-effects plus the tone curve sampler. PostEffect::Init fetches
 * the program of its kind, calls BeforeParams, reads the animated parameters and then runs the
 * class's InitSteps; Apply checks the input, binds the target and the input on unit 0, and lets
 * SetUniforms add the class's uniforms. ColorRemapEffect turns curve texts into 128 samples,
 * AlphaPatternEffect picks a mask frame by time, and GaussianBlurEffect replaces Apply with three
 * chained passes through two scratch textures.
 */
#include "subtitle/ShaderEffects.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "core/ShaderImp.h"
#include "render/ImageLoader.h"
#include "subtitle/SubttLog.h"
#include "subtitle/SubttProgram.h"

const char* const kIdentityCurveText = "(0,0),(0,0),(0.333333,0.333333),(1,1),(0.666667,0.66667),(1,1)";

// Splits on commas and skips empty pieces, so "(0,0),(1,1)" gives "(0", "0)", "(1", "1)"; the
// identity text gives 12 tokens, the fewest accepted.
bool SampleBezierCurve(const std::string& text, std::vector<float>* out) {
  std::vector<std::string> tokens;
  size_t start = 0;
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    if (comma == std::string::npos) comma = text.size();
    if (comma > start) tokens.push_back(text.substr(start, comma - start));
    start = comma + 1;
  }
  if (tokens.size() % 2 != 0 || tokens.size() < 12) return false;
  std::vector<double> px, py;
  for (size_t i = 0; i + 1 < tokens.size(); i += 2) {
    std::string x = tokens[i], y = tokens[i + 1];
    // Only an opening bracket is stripped from x and a closing one from y; atof reads any other
    // leftover as far as it can.
    x.erase(std::remove(x.begin(), x.end(), '('), x.end());
    y.erase(std::remove(y.begin(), y.end(), ')'), y.end());
    px.push_back(std::atof(x.c_str()));
    py.push_back(std::atof(y.c_str()));
  }
  // Control points p1, p3, p5, p4 (p2 and p6 are not used).
  const size_t ctrl[4] = {0, 2, 4, 3};
  // Power-basis coefficients of the cubic Bezier, so the curve is ((c0 t + c1) t + c2) t + c3. For
  // the identity text the x points are 0, 0.333333, 0.666667 and 1, giving about 0, 0, 1, 0, that
  // is X(t) = t.
  auto coeffs = [&ctrl](const std::vector<double>& v, double c[4]) {
    const double p0 = v[ctrl[0]], p1 = v[ctrl[1]], p2 = v[ctrl[2]], p3 = v[ctrl[3]];
    c[0] = -p0 + 3 * p1 - 3 * p2 + p3;
    c[1] = 3 * p0 - 6 * p1 + 3 * p2;
    c[2] = -3 * p0 + 3 * p1;
    c[3] = p0;
  };
  double X[4], Y[4];
  coeffs(px, X);
  coeffs(py, Y);
  std::vector<float> samples(128);
  // Each sample solves X(t) = x for x = i/127 by Newton steps from t = x, at most eleven and
  // stopping once |X(t) - x| < 0.0001, then stores Y(t); with the identity curve t stays near x,
  // so sample 127 is about 1.
  for (int i = 0; i < 128; ++i) {
    const double x = i / 127.0;
    const double a = X[0], b = X[1], c = X[2], d = X[3] - x;
    double t = 0;
    // With every coefficient zero t stays 0, and a step at zero slope leaves t unchanged instead
    // of dividing by it.
    if (!(a == 0 && b == 0 && c == 0 && d == 0)) {
      auto f = [&](double s) { return ((a * s + b) * s + c) * s + d; };
      auto df = [&](double s) { return (3 * a * s + 2 * b) * s + c; };
      auto step = [&](double s) {
        const double g = df(s);
        return g == 0 ? s : s - f(s) / g;
      };
      t = step(x);
      for (int k = 0; k < 10 && std::fabs(f(t)) >= 0.0001; ++k) t = step(t);
    }
    samples[(size_t)i] = (float)(((Y[0] * t + Y[1]) * t + Y[2]) * t + Y[3]);
  }
  *out = std::move(samples);
  return true;
}

PostEffect::PostEffect(void* ownerKey, const std::string& styleFolder, const std::string& shaderFolder,
                       int32_t sceneWidth, int32_t sceneHeight, int32_t kind, int32_t programKind, const char* initTag)
    : BaseEffect(ownerKey, shaderFolder, styleFolder, sceneWidth, sceneHeight),
      m_nProgramKind(programKind),
      m_pInitTag(initTag) {
  // The kind is set apart from the program kind; DirBlurEffect, for one, has kind 2 with program
  // kind 4.
  m_nKind = kind;
}

int32_t PostEffect::Init(const CJsonNode* node) {
  // BeforeParams runs before the parameters are parsed and InitSteps after, so ColorRemapEffect's
  // identity curves are in place for InitSteps to keep or replace.
  m_pProgram = GetSubttProgram(m_nProgramKind, OwnerValue());
  if (!m_pProgram) {
    SUBTT_LOG(m_pInitTag, "Shader Init Failed");
    return -1;
  }
  BeforeParams();
  ParseAnimation(node, &m_params);
  return InitSteps();
}

bool PostEffect::InputSize(const qorRenderFrame& frame, int32_t* w, int32_t* h) {
  *w = *h = 0;
  if (!m_pProgram) return false;
  glActiveTexture(GL_TEXTURE0);
  TextureSize(frame.inTexture, w, h);
  return *w > 0 && *h > 0 && frame.targetTexture != 0;
}

int32_t PostEffect::Apply(const qorRenderFrame* frame, const qorSubttProp* /*prop*/) {
  if (!frame) return -1;
  int32_t w = 0, h = 0;
  if (!InputSize(*frame, &w, &h)) return -1;
  // The pass covers the whole target at the input's size; the input sits on unit 0 before
  // SetUniforms, so a class may bind more on other units, as AlphaPatternEffect does on unit 1.
  BindTarget(frame->targetFbo, frame->targetTexture, w, h, true);
  glViewport(0, 0, w, h);
  m_pProgram->Use();
  m_quad[8] = 1.0f;
  m_quad[18] = 1.0f;
  SetupVertices();
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, frame->inTexture);
  m_pProgram->SetIntCached("u_inputImage", 0);
  SetUniforms(*frame, w, h);
  glEnable(GL_BLEND);
  glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
  SetMVP(0, 0, (float)h / (float)w, 0, 1, 1);
  return 0;
}

// ---------------------------------------------------------------------------

AlphaPatternEffect::AlphaPatternEffect(void* ownerKey, const std::string& styleFolder, const std::string& shaderFolder,
                                       int32_t sceneWidth, int32_t sceneHeight)
    : PostEffect(ownerKey, styleFolder, shaderFolder, sceneWidth, sceneHeight, 2, 2, "AlphaPatternEffect::Init") {}

int32_t AlphaPatternEffect::InitSteps() {
  // A missing "sourceFrameRate" reads as 0; with several mask frames it becomes 30 below, with one
  // it stays 0 so the single mask serves every time.
  m_fFrameRate = GetParamValue("sourceFrameRate", 0, 0, 0);
  m_strSource = GetParamText("source");
  if (m_strSource.empty()) return -1;
  // Masks are read top row first; the loader is asked per request, so no
  // other load of the process changes orientation.
  m_nFrameCount =
      ImageLoader::Shared().GetFrameCount(m_strResourceFolder, m_strSource, OwnerText(), true, GetOwnerKey());
  if (m_nFrameCount <= 0) return -1;
  if (m_nFrameCount > 1 && m_fFrameRate == 0) m_fFrameRate = 30;
  return 0;
}

void AlphaPatternEffect::SetUniforms(const qorRenderFrame& frame, int32_t w, int32_t h) {
  CShaderImp& p = *m_pProgram;
  p.SetIntCached("u_imageWidth", w);
  p.SetIntCached("u_imageHeight", h);
  const ImageLoader::Frames* frames =
      ImageLoader::Shared().GetTextures(m_strResourceFolder, m_strSource, OwnerText(), true, GetOwnerKey());
  // The mask index is the whole number of frames elapsed: 1500 ms at 30 fps gives 45, and a rate
  // of 0 always gives 0. An index at or past the frame count binds no mask and sets u_hasSrc to 0,
  // so a finished sequence draws unmasked.
  const double index = std::trunc((double)frame.time / 1000.0 * (double)m_fFrameRate);
  m_nLastMask = -1;
  // A negative index (a time before the track) binds no mask.
  if (frames && index >= 0 && index < (double)frames->size() && index < (double)m_nFrameCount) {
    m_nLastMask = (int32_t)index;
    glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D, (*frames)[(size_t)m_nLastMask]->texture);
    // Switched back to unit 0 so later binds land on the input's unit.
    glActiveTexture(GL_TEXTURE0);
    p.SetIntCached("u_maskImage", 1);
    p.SetIntCached("u_hasSrc", 1);
  } else {
    p.SetIntCached("u_hasSrc", 0);
  }
  p.SetFloatCached("scaleX", 1);
  p.SetFloatCached("scaleY", 1);
  p.SetFloatCached("transX", 0);
  p.SetFloatCached("transY", 0);
  p.SetFloatCached("progress", GetParamValue("progress", frame.time, 0, frame.duration));
  p.SetFloatCached("border", GetParamValue("border", frame.time, 0, frame.duration));
  p.SetFloatCached("rotationZ", GetParamValue("rotationZ", frame.time, 0, frame.duration));
}

// ---------------------------------------------------------------------------

ColorRemapEffect::ColorRemapEffect(void* ownerKey, const std::string& styleFolder, const std::string& shaderFolder,
                                   int32_t sceneWidth, int32_t sceneHeight)
    : PostEffect(ownerKey, styleFolder, shaderFolder, sceneWidth, sceneHeight, 3, 3, "ColorRemapEffect::Init") {}

void ColorRemapEffect::BeforeParams() {
  // Each curve starts as the sampled identity with m_replaced false, so SetUniforms leaves that
  // channel off until a text replaces it.
  for (auto& curve : m_curves) SampleBezierCurve(kIdentityCurveText, &curve);
}

int32_t ColorRemapEffect::InitSteps() {
  // The order of these names must match the flag and array names in SetUniforms, since both index
  // m_curves the same way.
  static const char* const names[4] = {"curveRGB", "curveRed", "curveGreen", "curveBlue"};
  for (int i = 0; i < 4; ++i) {
    const std::string text = GetParamText(names[i]);
    // An unusable text keeps the previous curve.
    if (!text.empty() && SampleBezierCurve(text, &m_curves[i])) m_replaced[i] = true;
  }
  return 0;
}

void ColorRemapEffect::SetUniforms(const qorRenderFrame&, int32_t, int32_t) {
  static const char* const flags[4] = {"doCurv", "doCurvR", "doCurvG", "doCurvB"};
  static const char* const arrays[4] = {"beizerCurv", "beizerCurvR", "beizerCurvG", "beizerCurvB"};
  for (int i = 0; i < 4; ++i) {
    // A curve still at the identity is not run: each lookup stretches the
    // levels by 255/254, and the four identity curves together would shift
    // bright colours by two levels.
    if (m_curves[i].empty() || !m_replaced[i]) {
      m_pProgram->SetIntCached(flags[i], 0);
    } else {
      m_pProgram->SetIntCached(flags[i], 1);
      // Uploads the curve's 128 samples as one float array.
      m_pProgram->SetFloatArray(arrays[i], m_curves[i].data(), (int)m_curves[i].size());
    }
  }
}

// ---------------------------------------------------------------------------

ChromaticAberrationEffect::ChromaticAberrationEffect(void* ownerKey, const std::string& styleFolder,
                                                     const std::string& shaderFolder, int32_t sceneWidth,
                                                     int32_t sceneHeight)
    : PostEffect(ownerKey, styleFolder, shaderFolder, sceneWidth, sceneHeight, 6, 6,
                 "ChromaticAberrationEffect::Init") {}

void ChromaticAberrationEffect::SetUniforms(const qorRenderFrame& frame, int32_t, int32_t) {
  static const char* const floats[6] = {"RshiftX", "RshiftY", "GshiftX", "GshiftY", "BshiftX", "BshiftY"};
  static const char* const ints[3] = {"grayScale", "wrapMode", "blendingMode"};
  // The six shifts go as floats and the three modes truncated to int, each read at the frame time
  // over the frame's duration.
  for (const char* name : floats) m_pProgram->SetFloatCached(name, GetParamValue(name, frame.time, 0, frame.duration));
  for (const char* name : ints) m_pProgram->SetIntCached(name, (int)GetParamValue(name, frame.time, 0, frame.duration));
}

// ---------------------------------------------------------------------------

DirBlurEffect::DirBlurEffect(void* ownerKey, const std::string& styleFolder, const std::string& shaderFolder,
                             int32_t sceneWidth, int32_t sceneHeight)
    : PostEffect(ownerKey, styleFolder, shaderFolder, sceneWidth, sceneHeight, 2, 4, "DirBlurEffect::Init") {}

void DirBlurEffect::SetUniforms(const qorRenderFrame& frame, int32_t w, int32_t h) {
  CShaderImp& p = *m_pProgram;
  p.SetIntCached("u_mipmap", (int)GetParamValue("mipmap", frame.time, 0, frame.duration));
  p.SetFloatCached("u_angle", GetParamValue("angle", frame.time, 0, frame.duration));
  p.SetFloatCached("u_length", GetParamValue("length", frame.time, 0, frame.duration));
  p.SetIntCached("u_imageWidth", w);
  p.SetIntCached("u_imageHeight", h);
}

// ---------------------------------------------------------------------------

GaussianBlurEffect::GaussianBlurEffect(void* ownerKey, const std::string& styleFolder, const std::string& shaderFolder,
                                       int32_t sceneWidth, int32_t sceneHeight)
    : PostEffect(ownerKey, styleFolder, shaderFolder, sceneWidth, sceneHeight, 5, 5, "GaussianBlurEffect::Init") {}

float GaussianBlurEffect::OutputRadius(const qorRenderFrame& frame, const qorSubttProp* prop) const {
  // Radius 20 in a 1280-wide scene on a 1920-wide frame at scale 1 gives 30 output pixels; a null
  // prop gives scale 0 and so radius 0.
  if (m_nSceneWidth <= 0) return 0;
  const float scale = prop ? prop->Scale : 0.0f;
  return GetParamValue("radius", frame.time, 0, frame.duration) / (float)m_nSceneWidth * (float)frame.width * scale;
}

int32_t GaussianBlurEffect::Apply(const qorRenderFrame* frame, const qorSubttProp* prop) {
  if (!frame) return -1;
  int32_t w = 0, h = 0;
  if (!InputSize(*frame, &w, &h)) return -1;
  // Both scratch textures must exist; otherwise the scratch is released and the pass fails before
  // drawing.
  PrepareScratch(w, h);
  if (!ScratchTexture(0) || !ScratchTexture(1)) {
    ReleaseScratch();
    return -1;
  }
  glViewport(0, 0, w, h);
  CShaderImp& p = *m_pProgram;
  p.Use();
  m_quad[8] = 1.0f;
  m_quad[18] = 1.0f;
  SetupVertices();
  const float radius = OutputRadius(*frame, prop);
  // Taps at two texels apart out to about three sigma each side.
  const float sigma = std::max(radius, 1.0f) / 6.0f;
  const float taps = std::ceil(3.0f * sigma) + 1.0f;
  // Three passes chain input to scratch 0, scratch 0 to scratch 1, scratch 1 to the frame's
  // target, with u_mode set to the pass index 0, 1, 2.
  const GLuint sources[3] = {frame->inTexture, ScratchTexture(0), ScratchTexture(1)};
  const GLuint targets[3] = {ScratchTexture(0), ScratchTexture(1), frame->targetTexture};
  for (int i = 0; i < 3; ++i) {
    BindTarget(frame->targetFbo, targets[i], w, h, true);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, sources[i]);
    p.SetIntCached("u_inputImage", 0);
    p.SetFloatCached("u_radius", radius);
    p.SetFloatCached("uBlurRadius", taps);
    p.SetIntCached("u_imageWidth", w);
    p.SetIntCached("u_imageHeight", h);
    p.SetIntCached("u_mode", i);
    glEnable(GL_BLEND);
    glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    SetMVP(0, 0, (float)h / (float)w, 0, 1, 1);
  }
  // Released after the last pass, once the result sits in the target.
  ReleaseScratch();
  return 0;
}
