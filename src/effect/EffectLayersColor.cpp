// Colour kinds: basic and hue-range correction, LUT, vignette and the
// curve remap.
#include <cjson/cJSON.h>

#include <cctype>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "core/BaseLog.h"
#include "core/BaseOpengl.h"
#include "core/ThreadWork.h"
#include "core/Result.h"
#include "effect/EffectBasicCCRows.h"
#include "effect/EffectLayerKinds.h"
#include "effect/EffectTools.h"

namespace qor_effect {

namespace {

// The names of the four sets of twelve values, "saturation" .. "blueOffset"
// for the whole picture, then "shadowSaturation" .. and so on, in the
// programs' order.
const std::vector<std::string>& BasicCCNames() {
  static const std::vector<std::string> names = [] {
    static const char* const kRows[kBasicCCValues] = {"Saturation", "Contrast",  "BalanceHue",  "BalanceStrength",
                                                      "MainGain",   "RedGain",   "GreenGain",   "BlueGain",
                                                      "MainOffset", "RedOffset", "GreenOffset", "BlueOffset"};
    static const char* const kPrefixes[4] = {"", "shadow", "highlight", "midstrone"};
    std::vector<std::string> all;
    for (const char* prefix : kPrefixes)
      for (const char* row : kRows) {
        std::string name = std::string(prefix) + row;
        if (!*prefix) name[0] = (char)std::tolower((unsigned char)name[0]);
        all.push_back(name);
      }
    return all;
  }();
  return names;
}

EffectKindLayer::Defaults BasicCCDefaults() {
  // Saturation, contrast and the gains are 1, the rest 0.
  EffectKindLayer::Defaults d{{"processTones", 0.0f}};
  const std::vector<std::string>& names = BasicCCNames();
  for (size_t i = 0; i < names.size(); ++i) {
    const size_t row = i % kBasicCCValues;
    d.push_back({names[i], row < 2 || (row >= 4 && row < 8) ? 1.0f : 0.0f});
  }
  return d;
}

}  // namespace

int32_t EffectBasicColorCorrectLayer::Init(const EffectLayerConfig& config) {
  return InitKind(config, BasicCCDefaults());
}

int32_t EffectBasicColorCorrectLayer::Rend(qorRenderFrame* frame, EffectRenderParam* param, EffectLayerRendInfo*) {
  const float t = EvalPoint(param);
  // On a context that draws on the processor the same maps in plain code,
  // where the program would read the input at its own pixel (the input has
  // the frame's size), through buffers the GL thread keeps from frame to
  // frame.
  if (GLIsSoftwareRenderer() && ReadsTexelCentres(frame->inTexture, frame)) {
    const std::vector<std::string>& names = BasicCCNames();
    float sets[4][kBasicCCValues];
    for (int k = 0; k < 4; ++k)
      for (int i = 0; i < kBasicCCValues; ++i) sets[k][i] = Value(names[(size_t)k * kBasicCCValues + i], t);
    const BasicCCMaps maps = BasicCCMapsOf(sets);
    const bool tones = Value("processTones", t) > 0.5f;
    static thread_local std::vector<uint8_t> in, out;
    if (RowsOnProcessor(frame, in, out, [&](const uint8_t* src, uint8_t* dst, int32_t rows) {
          BasicCCRgba8(src, dst, frame->width, rows, maps, tones, 1);
        })) {
      // The target attached and the program holding the frame's values, as
      // after a drawn pass, for anything that reads them back.
      Begin(frame, false);
      SendParams(t);
      return 0;
    }
  }
  Begin(frame, true);
  SendParams(t);
  Draw();
  return 0;
}

int32_t EffectHueColorCorrectLayer::Init(const EffectLayerConfig& config) {
  return InitKind(config, {{"processTones", 0.0f},
                           {"saturationGain", 0.0f},
                           {"hueGain", 0.0f},
                           {"satSoftRight", 0.0f},
                           {"satSoftLeft", 0.0f},
                           {"satHardRight", 0.0f},
                           {"satHardLeft", 0.0f},
                           {"rOffset", 0.0f},
                           {"gOffset", 0.0f},
                           {"bOffset", 0.0f},
                           {"rGain", 1.0f},
                           {"gGain", 1.0f},
                           {"bGain", 1.0f},
                           {"valueGain", 0.0f}});
}

int32_t EffectHueColorCorrectLayer::Rend(qorRenderFrame* frame, EffectRenderParam* param, EffectLayerRendInfo*) {
  Begin(frame, true);
  SendParams(EvalPoint(param));
  Draw();
  return 0;
}

bool EffectLutLayer::OnMember(const cJSON* member, const EffectLayerConfig& config) {
  const char* key = member->string;
  if (std::strcmp(key, "dataFileName") == 0 || std::strcmp(key, "lut") == 0) {
    if (const char* text = ParamText(member)) {
      std::string path;
      // A name that leaves the package folder gives no path.
      m_lutPath = EffectTools::PackagePath(config.folder, text, path) ? path : std::string();
    }
    return true;
  }
  if (std::strcmp(key, "isReverse") == 0) {
    if (const char* text = ParamText(member)) m_reverse = LeadingInt(text);
    return true;
  }
  return false;
}

int32_t EffectLutLayer::Init(const EffectLayerConfig& config) {
  const int32_t r = InitKind(config, {{"intensity", 1.0f}});
  if (r != 0) return r;
  if (!m_lutPath.empty()) m_lut = GetTextureSource(m_lutPath, "", 0, GL_LINEAR);
  m_copy = GetProgram("copy", true, true);
  return 0;
}

int32_t EffectLutLayer::Rend(qorRenderFrame* frame, EffectRenderParam* param, EffectLayerRendInfo*) {
  const float t = EvalPoint(param);
  if (!BindFrame(m_lut, 0, 1)) {
    // No table: the pass copies its input unchanged and binds no frame of a
    // missing source.
    Attach(frame->targetTexture, true);
    if (!m_copy) return 0;
    m_copy->Use();
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, frame->inTexture);
    m_copy->SetIntCached("u_inputImage", 0);
    SetupVertices(m_copy.get());
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    return 0;
  }
  // The program looks up a strip of N tiles of N x N texels (N * N wide, N
  // high); a picture of another shape passes the input through.
  const int32_t w = m_lut->GetWidth(0), h = m_lut->GetHeight(0);
  if ((h < 2 || (int64_t)w != (int64_t)h * h) && !m_layoutLogged) {
    m_layoutLogged = true;
    QLOG_INFO(
        "[warn info] lut picture %s is %dx%d, not a strip of N tiles of NxN (N*N wide, N high): input passes "
        "through unchanged",
        m_lutPath.c_str(), w, h);
  }
  Begin(frame, true);
  m_program->SetIntCached("u_lutImage", 1);
  m_program->SetFloatCached("u_isReverse", (float)m_reverse);
  m_program->SetFloatCached("u_intensity", Value("intensity", t));
  Draw();
  glActiveTexture(GL_TEXTURE0);
  return 0;
}

bool EffectVignetteLayer::OnMember(const cJSON* member, const EffectLayerConfig&) {
  if (std::strcmp(member->string, "color") != 0) return false;
  if (const char* text = ParamText(member)) m_color = EffectTools::SplitToFloats(text, ',');
  return true;
}

int32_t EffectVignetteLayer::Init(const EffectLayerConfig& config) {
  return InitKind(config, {{"degree", 1.0f}, {"maxAlpha", 1.0f}});
}

int32_t EffectVignetteLayer::Rend(qorRenderFrame* frame, EffectRenderParam* param, EffectLayerRendInfo*) {
  const float t = EvalPoint(param);
  Begin(frame, true);
  m_program->SetFloatCached("u_degree", Value("degree", t));
  m_program->SetFloatCached("u_alpha", Value("maxAlpha", t));
  if (m_color.size() == 4) m_program->SetFloat4Cached("u_color", m_color[0], m_color[1], m_color[2], m_color[3]);
  Draw();
  return 0;
}

namespace {

const char* const kDefaultCurve = "(0,0),(0,0),(0.333333,0.333333),(1,1),(0.666667,0.66667),(1,1)";

// Newton's method on a t^3 + b t^2 + c t + d from t0.
float SolveCubic(float a, float b, float c, float d, float t0, int steps, float eps) {
  if (std::fabs(a) < eps && std::fabs(b) < eps && std::fabs(c) < eps && std::fabs(d) < eps) return 0.0f;
  auto f = [&](float t) { return ((a * t + b) * t + c) * t + d; };
  auto df = [&](float t) { return (3.0f * a * t + 2.0f * b) * t + c; };
  float r = std::fabs(df(t0)) < eps ? t0 : t0 - f(t0) / df(t0);
  for (int i = 0; i < steps; ++i) {
    const float g = df(r);
    if (!(std::fabs(g) < eps)) r = r - f(r) / g;
    if (std::fabs(f(r)) < eps) break;
  }
  return r;
}

}  // namespace

bool EffectColorRemapLayer::FillCurve(const std::string& text, std::vector<float>& curve) {
  const std::vector<std::string> tokens = EffectTools::SplitString(text, ',');
  if (tokens.size() % 2 != 0) return false;
  std::vector<float> pts;
  for (size_t i = 0; i + 1 < tokens.size(); i += 2) {
    std::string x = tokens[i], y = tokens[i + 1];
    if (!x.empty() && x[0] == '(') x.erase(0, 1);
    if (!y.empty() && y.back() == ')') y.pop_back();
    pts.push_back(EffectTools::ToFloat(x));
    pts.push_back(EffectTools::ToFloat(y));
  }
  const size_t count = pts.size() / 2;
  // Fewer than six points cannot form the segment; fifteen or more are not
  // used either. The curve keeps what it held.
  if (count < 6 || count >= 15) return false;
  const float b0x = pts[0], b0y = pts[1];  // point 1
  const float b1x = pts[4], b1y = pts[5];  // point 3
  const float b2x = pts[8], b2y = pts[9];  // point 5
  const float b3x = pts[6], b3y = pts[7];  // point 4
  const float ax = -b0x + 3 * b1x - 3 * b2x + b3x, ay = -b0y + 3 * b1y - 3 * b2y + b3y;
  const float bx = 3 * b0x - 6 * b1x + 3 * b2x, by = 3 * b0y - 6 * b1y + 3 * b2y;
  const float cx = -3 * b0x + 3 * b1x, cy = -3 * b0y + 3 * b1y;
  const float dx = b0x, dy = b0y;
  std::vector<float> samples(128);
  for (int i = 0; i < 128; ++i) {
    const float x = (float)i / 127.0f;
    const float t = SolveCubic(ax, bx, cx, dx - x, x, 10, 1e-4f);
    samples[i] = (ay * t * t * t + by * t * t) + (cy * t + dy);
  }
  curve.swap(samples);
  return true;
}

int32_t EffectColorRemapLayer::Init(const EffectLayerConfig& config) {
  if (InitBase(config) != 0) return qor::kErrFailed;
  for (auto& c : m_curves) FillCurve(kDefaultCurve, c);
  static const char* const kKeys[4] = {"curveRGB", "curveRed", "curveGreen", "curveBlue"};
  const cJSON* e = nullptr;
  cJSON_ArrayForEach(e, m_node) {
    if (!e->string) continue;
    for (int i = 0; i < 4; ++i)
      if (std::strcmp(e->string, kKeys[i]) == 0) {
        if (const char* text = ParamText(e)) FillCurve(text, m_curves[i]);
      }
  }
  return 0;
}

int32_t EffectColorRemapLayer::Rend(qorRenderFrame* frame, EffectRenderParam*, EffectLayerRendInfo*) {
  Begin(frame, false);
  static const char* const kSuffix[4] = {"", "R", "G", "B"};
  for (int i = 0; i < 4; ++i) {
    const std::string on = std::string("doCurv") + kSuffix[i];
    const std::string samples = std::string("beizerCurv") + kSuffix[i];
    if (m_curves[i].empty()) {
      m_program->SetIntCached(on.c_str(), 0);
    } else {
      m_program->SetIntCached(on.c_str(), 1);
      m_program->SetFloatArray(samples.c_str(), m_curves[i].data(), (int)m_curves[i].size());
    }
  }
  Draw();
  return 0;
}

}  // namespace qor_effect
