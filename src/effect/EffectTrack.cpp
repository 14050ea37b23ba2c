/*
 * A track is set up once by Parse and then drawn by Rend for each frame. Parse applies the track
 * object's keys in order to timing, input, merge and external-source settings. It builds layers
 * through CreateLayer sorted by order, using one "transform" layer when none result, and makes the
 * merge layer Rend requires. Rend maps the item time into the track's window, or checks progress
 * against the factor window, and picks an input frame or a frame of the package source. It runs
 * the layers alternately into two pooled textures and merges the last output into the chosen
 * frame's target.
 */
#include "effect/EffectTrack.h"

#include <cjson/cJSON.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>

#include "core/BaseLog.h"
#include "core/Result.h"
#include "effect/EffectLayerFactory.h"
#include "effect/EffectLayerKinds.h"
#include "effect/EffectTools.h"

namespace qor_effect {

namespace {

// Integer keys: a number's integer value, true 1, false 0; other types are
// not read.
bool IntOf(const cJSON* e, int32_t* out) {
  // Booleans are accepted beside numbers, so flags written as true or as 1 read the same.
  if (cJSON_IsNumber(e)) {
    *out = e->valueint;
    return true;
  }
  if (cJSON_IsBool(e)) {
    *out = cJSON_IsTrue(e) ? 1 : 0;
    return true;
  }
  return false;
}

bool FloatOf(const cJSON* e, float* out) {
  if (!cJSON_IsNumber(e)) return false;
  *out = (float)e->valuedouble;
  return true;
}

const char* TextOf(const cJSON* e) { return cJSON_IsString(e) && e->valuestring ? e->valuestring : nullptr; }

// Leading blanks, an optional sign and digits; 0 without digits.
int32_t DecimalText(const char* s) {
  // strtol stops at the first non-digit, so "500ms" gives 500 and "ms" gives 0. The clamp matters
  // where long is wider than 32 bits.
  long v = std::strtol(s, nullptr, 10);
  if (v > INT_MAX) v = INT_MAX;
  if (v < INT_MIN) v = INT_MIN;
  return (int32_t)v;
}

// Times from a package can sit anywhere in the 32-bit range: sums and
// differences are formed in 64 bits and brought back into that range.
int32_t Clamp32(int64_t v) { return (int32_t)std::min<int64_t>(INT32_MAX, std::max<int64_t>(INT32_MIN, v)); }

}  // namespace

EffectTrack::EffectTrack() = default;
EffectTrack::~EffectTrack() = default;

int32_t EffectTrack::Parse(const EffectTrackConfig& config) {
  // Without a node nothing is read and no layer is made.
  if (!config.node) return qor::kErrPackage;
  std::copy(config.clearColor, config.clearColor + 4, m_clearColor);
  m_folder = config.folder;
  const cJSON* e = nullptr;
  // Keys apply in document order, so later keys see earlier ones. {"sMS":1000,"durMS":2000} ends
  // at 3000. {"eMS":5000,"sMS":1000} ends at 1000, because sMS recomputes the end from the
  // still-zero duration.
  cJSON_ArrayForEach(e, config.node) {
    if (!e->string) continue;
    const std::string key = e->string;
    int32_t iv = 0;
    float fv = 0.0f;
    const char* text = TextOf(e);
    if (key == "layers") {
      ParseLayers(e, config);
    } else if (key == "src") {
      if (!text) continue;
      const std::string v = text;
      // "_0" and "_1" pick the first or second frame's input, and "_2" the first frame's target.
      // Any other text names a package file.
      if (v == "_0" || v == "_1" || v == "_2") {
        m_inputIndex = v[1] - '0';
      } else {
        std::string path;
        // A refused path leaves the track without an external source.
        if (EffectTools::PackagePath(m_folder, v, path)) {
          m_hasExtSrc = true;
          m_extSrcPath = path;
        }
      }
    } else if (key == "tType") {
      // Any other filter text keeps the linear default.
      if (text && std::string(text) == "nearest") m_extFilter = GL_NEAREST;
    } else if (key == "merge_type") {
      if (!text) continue;
      if (!BlendModeValue(text, &m_merge.mergeType)) QLOG_INFO("[error info] do not support merge type:%s", text);
    } else if (key == "ext_src_param") {
      if (cJSON_IsObject(e)) ParseExtSrcParam(e);
    } else if (key == "sMS") {
      if (IntOf(e, &iv)) {
        m_start = iv;
        // Example: start 2000000000 plus duration 500000000 is 2500000000 in 64 bits and comes
        // back as INT32_MAX instead of wrapping negative.
        m_end = Clamp32((int64_t)m_start + m_duration);
      }
    } else if (key == "durMS") {
      if (IntOf(e, &iv)) {
        m_duration = iv;
        m_end = Clamp32((int64_t)m_start + m_duration);
      }
    } else if (key == "eMS") {
      // eMS sets the end alone and does not change the duration.
      if (IntOf(e, &iv)) m_end = iv;
    } else if (key == "repeatIntervalMS") {
      if (IntOf(e, &iv)) m_repeatInterval = iv;
    } else if (key == "repeatInterval") {
      if (text) m_repeatInterval = DecimalText(text);
    } else if (key == "sF") {
      if (FloatOf(e, &fv)) m_startFactor = fv;
    } else if (key == "eF") {
      if (FloatOf(e, &fv)) m_endFactor = fv;
    } else if (key == "rep") {
      if (IntOf(e, &iv)) m_loop = iv != 0;
    } else if (key == "runByF") {
      if (IntOf(e, &iv)) m_runByFactor = iv != 0;
    } else if (key == "width") {
      if (IntOf(e, &iv)) m_width = iv;
    } else if (key == "height") {
      if (IntOf(e, &iv)) m_height = iv;
    } else if (key == "bgColor") {
      if (!text) continue;
      // "0,0,0,1" sets opaque black. Fewer than four values leave the background unset, and extra
      // values are ignored.
      const std::vector<float> c = EffectTools::SplitToFloats(text, ',');
      if (c.size() >= 4) {
        std::copy(c.begin(), c.begin() + 4, m_merge.bgColor);
        m_merge.hasBgColor = true;
      }
    } else if (key == "cafLoopMode") {
      m_loopMode = GetLoopMode(text);
    } else if (key == "sourceFrameRate") {
      if (IntOf(e, &iv)) m_sourceFrameRate = iv;
    } else if (key == "stretch") {
      // Only the strings "true" and "1" turn stretching on; a JSON boolean has no text and is
      // ignored.
      if (text) m_stretch = std::string(text) == "true" || std::string(text) == "1";
    }
  }
  if (m_hasExtSrc) {
    // Loading waits until all keys are read, so tType applies wherever it sits relative to src.
    m_extSrc = EffectResourceManager::GetTextures(m_extSrcPath, "", 0, m_extFilter);
    if (!m_extSrc) QLOG_INFO("[error info], ext input (%s) error", m_extSrcPath.c_str());
  }
  // A track whose layer list yielded no layer still draws through one default "transform" layer.
  if (m_layers.empty()) {
    EffectLayerConfig lc;
    lc.folder = m_folder;
    lc.groupLayers = config.groupLayers;
    std::shared_ptr<EffectBaseLayer> layer = CreateLayer("transform", lc);
    if (!layer) return qor::kErrFailed;
    m_layers.push_back(layer);
  }
  m_mergeLayer = std::make_shared<EffectMergeLayer>();
  EffectLayerConfig mc;
  mc.folder = m_folder;
  // A failed merge layer is dropped, so every later Rend returns the argument error.
  if (m_mergeLayer->Init(mc) != 0) {
    QLOG_INFO("[error info], build merge layer error");
    m_mergeLayer.reset();
    return qor::kErrArg;
  }
  return 0;
}

int32_t EffectTrack::ParseLayers(const cJSON* layers, const EffectTrackConfig& config) {
  if (!layers) return qor::kErrPackage;
  std::copy(config.clearColor, config.clearColor + 4, m_clearColor);
  int32_t result = 0;
  const cJSON* e = nullptr;
  // Each child is one layer keyed by its kind name. An unnamed child stops the loop with an error
  // but keeps and sorts the layers already made. A failed CreateLayer returns at once, leaving
  // earlier layers unsorted.
  cJSON_ArrayForEach(e, layers) {
    if (!e->string) {
      result = qor::kErrFailed;
      break;
    }
    EffectLayerConfig lc;
    lc.node = e;
    lc.folder = config.folder;
    lc.groupLayers = config.groupLayers;
    std::shared_ptr<EffectBaseLayer> layer = CreateLayer(e->string, lc);
    if (!layer) return qor::kErrFailed;
    m_layers.push_back(layer);
  }
  // stable_sort keeps package order among layers of equal order.
  std::stable_sort(m_layers.begin(), m_layers.end(),
                   [](const std::shared_ptr<EffectBaseLayer>& a, const std::shared_ptr<EffectBaseLayer>& b) {
                     return a->GetOrder() < b->GetOrder();
                   });
  return result;
}

int32_t EffectTrack::ParseExtSrcParam(const cJSON* node) {
  if (!node) return qor::kErrPackage;
  // Source timing turns on as soon as the object is present, even with no keys in it.
  m_srcTiming = true;
  const cJSON* e = nullptr;
  cJSON_ArrayForEach(e, node) {
    if (!e->string) continue;
    const std::string key = e->string;
    int32_t iv = 0;
    float fv = 0.0f;
    if (key == "isRunByFactor") {
      if (IntOf(e, &iv)) m_srcRunByFactor = iv != 0;
    } else if (key == "isLoop") {
      if (IntOf(e, &iv)) m_srcLoop = iv != 0;
    } else if (key == "s") {
      // s and e bound the source window in milliseconds for SourceProgress.
      if (FloatOf(e, &fv)) m_srcStart = fv;
    } else if (key == "e") {
      if (FloatOf(e, &fv)) m_srcEnd = fv;
    }
  }
  return 0;
}

void EffectTrack::FillDuration() {
  // Example: start 1000 and end 3000 with no duration give 2000; a nonzero duration is never
  // changed.
  if (m_duration == 0) m_duration = Clamp32((int64_t)m_end - m_start);
}

bool EffectTrack::MapTime(int32_t* t) {
  FillDuration();
  int64_t time = *t;
  // Example with start 1000, duration 2000 and repeat interval 500: the period is 2500. t = 6200
  // becomes 1200, then 200 within the track, and is active. t = 3400 becomes 900, before the
  // start, and is not.
  if (m_repeatInterval != 0) {
    const int64_t period = (int64_t)m_duration + m_repeatInterval;
    // A period of 0 leaves the time unmapped.
    if (period != 0) time %= period;
  }
  // *t is left unchanged when the time is before the start.
  if (time < m_start) return false;
  time -= m_start;
  // A loop repeats the duration from the start with no end: start 1000, duration 2000 and t = 5500
  // give 500. With a repeat interval the period already bounds the time, so the loop flag is not
  // used.
  if (m_loop && m_repeatInterval == 0) {
    // A loop of 0 ms leaves the time unmapped.
    if (m_duration != 0) time %= m_duration;
    *t = Clamp32(time);
    return true;
  }
  *t = Clamp32(time);
  // The end is inclusive: a time exactly one duration after the start is still active.
  return time <= m_duration;
}

bool EffectTrack::ReadsTargetBeforeMerge() const {
  if (m_inputIndex == 2) return true;
  // The switch mask is the one layer that takes the first frame's target
  // (its "_2" mask input) from the textures it is handed.
  for (const std::shared_ptr<EffectBaseLayer>& layer : m_layers)
    if (dynamic_cast<const EffectSwitchMaskLayer*>(layer.get())) return true;
  return false;
}

bool EffectTrack::IsInFactorRange(float p) const { return p > m_startFactor - 0.0001f && p < m_endFactor + 0.0001f; }

float EffectTrack::SourceProgress(float callerProgress, int32_t time, int32_t duration, bool timingEnabled,
                                  bool runByFactor, bool loop, float start, float end) {
  // Without source timing, progress is the share of the track's duration elapsed.
  if (!timingEnabled) return duration != 0 ? (float)time / (float)duration : 0.0f;
  if (runByFactor) return callerProgress;
  // The window comes from the package: a bound that is no number or lies
  // beyond 64-bit milliseconds gives no progress rather than an undefined
  // conversion.
  const double span = (double)end - (double)start;
  const double kLimit = 4.0e18;
  if (!std::isfinite(span) || std::fabs(span) >= kLimit || std::fabs((double)start) >= kLimit) return 0.0f;
  // Example: start 500, end 1500 and time 2700 give length 1000. Looping, (2700 - 500) % 1000 =
  // 200 gives 0.2; otherwise 2200 / 1000 gives 2.2, unclamped here. A looping time before the
  // start gives a negative remainder.
  const int64_t length = std::llround((float)(end - start));
  // A source window that rounds to 0 ms has no progress.
  if (length == 0) return 0.0f;
  int64_t t;
  if (loop)
    t = ((int64_t)time - (int64_t)std::llround(start)) % length;
  else
    t = (int64_t)((float)time - start);
  return (float)t / (float)length;
}

int32_t EffectTrack::Rend(std::vector<qorRenderFrame*> inputs, EffectRenderParam* param,
                          const EffectTrackRendInfo& rinfo) {
  // The merge layer is null before Parse and after a failed merge-layer Init.
  if (!param || inputs.empty() || !inputs[0] || !m_mergeLayer) return qor::kErrArg;
  // Work goes on a copy, so the caller's time and duration stay as they were; only progress and
  // drawn are written back.
  EffectRenderParam local = *param;
  if (m_stretch) {
    if (m_duration == 0) {
      FillDuration();
      if (m_start != 0) QLOG_INFO("[warn info],m_startTimeMS is %d", m_start);
    }
    // On a 0 ms item the time stays unmapped. The product is formed in
    // float and brought back into the 32-bit range.
    if (param->duration != 0) {
      // Stretching maps the item's time onto the track's duration: a 2000 ms track at 1500 of a
      // 3000 ms item gets time 1000.
      const float scaled = (float)m_duration * ((float)param->time / (float)param->duration);
      local.time = Clamp32(std::llround(std::max(-4.0e18f, std::min(4.0e18f, scaled))));
    }
    local.duration = m_duration;
  }
  local.runByFactor = m_runByFactor;
  // Without a second frame "_1" reads the first.
  qorRenderFrame* src = inputs[0];
  // Index 2 picks the first frame as 0 does.
  const size_t pick = (size_t)(m_inputIndex % 2);
  if (pick < inputs.size() && inputs[pick]) src = inputs[pick];
  local.externalSource = m_hasExtSrc;

  if (!m_runByFactor) {
    int32_t t = local.time;
    // A track outside its window returns kEnd without drawing and without clearing any pending
    // target.
    if (!MapTime(&t)) return qor::kEnd;
    local.time = t;
  } else if (!IsInFactorRange(local.progress)) {
    return qor::kEnd;
  }

  // A target still to be cleared stays so only up to this track's merge,
  // and only when it is the merge's own target and nothing reads it before.
  GLuint* uncleared = rinfo.unclearedTarget && *rinfo.unclearedTarget ? rinfo.unclearedTarget : nullptr;
  // The pending clear is done now when this track's merge will not cover that texture: it targets
  // another one, or something reads the target before the merge. Zeroing the pointer stops later
  // tracks from repeating the clear.
  if (uncleared && (*uncleared != src->targetTexture || ReadsTargetBeforeMerge())) {
    EffectMergeLayer::ClearTransparent(*uncleared);
    *uncleared = 0;
    uncleared = nullptr;
  }

  // The "_2" input reads the first frame's target as it stands before this track's merge.
  GLuint firstInput = m_inputIndex == 2 ? src->targetTexture : src->inTexture;
  qorRenderFrame work = *src;

  EffectLayerRendInfo info;
  info.inputWidth = src->width;
  info.inputHeight = src->height;
  info.progress = param->progress;
  // A width or height of 0 from the package means the scene size.
  info.outputWidth = m_width ? m_width : rinfo.sceneWidth;
  info.outputHeight = m_height ? m_height : rinfo.sceneHeight;
  info.sceneWidth = rinfo.sceneWidth;
  info.sceneHeight = rinfo.sceneHeight;
  // Slots 0 and 1 hold the frames' inputs, with 0 for a missing second frame. Slot 2 holds the
  // first frame's target.
  info.textures[0] = inputs[0]->inTexture;
  info.textures[1] = inputs.size() > 1 && inputs[1] ? inputs[1]->inTexture : 0;
  info.textures[2] = inputs[0]->targetTexture;
  info.aspect = local.aspect;

  const int32_t count = m_extSrc ? m_extSrc->GetCount() : 0;
  if (m_extSrc && count >= 1) {
    // The source runs over the track's own span, not the item's duration.
    FillDuration();
    float p = SourceProgress(param->progress, local.time, m_duration, m_srcTiming, m_srcRunByFactor, m_srcLoop,
                             m_srcStart, m_srcEnd);
    int32_t index = 0;
    const int32_t rate = m_extSrc->GetFrameRate();
    // With no rate from the package or the source, progress picks the frame linearly: 5 frames at
    // p = 0.6 give lround(2.4) = 2. Otherwise a source rate replaces the package rate for this and
    // later frames, and the index follows the track time.
    if (m_sourceFrameRate == 0 && rate == 0) {
      p = std::min(1.0f, std::max(0.0f, p));
      index = (int32_t)std::lround(p * (float)(count - 1));
      index = std::min(count - 1, std::max(0, index));
    } else {
      if (rate != 0) m_sourceFrameRate = rate;
      index = GetFrameIndex(m_sourceFrameRate, local.time, count - 1, m_loopMode);
    }
    param->progress = p;
    local.progress = p;
    firstInput = m_extSrc->GetTexture(index);
    info.inputWidth = m_extSrc->GetWidth(index);
    info.inputHeight = m_extSrc->GetHeight(index);
  }

  // Both pooled textures take the source frame's size, not the output size.
  EffectPooledTexture a = AcquireTexture(src->width, src->height, GL_LINEAR);
  EffectPooledTexture b = AcquireTexture(src->width, src->height, GL_LINEAR);
  GLuint lastOutput = firstInput;
  for (size_t i = 0; i < m_layers.size(); ++i) {
    // Layers alternate: layer 0 reads the first input and writes a, layer 1 reads a and writes b,
    // layer 2 reads b and writes a. Three layers therefore end in a.
    const GLuint in = i == 0 ? firstInput : (i % 2 == 1 ? a.GetTextureId() : b.GetTextureId());
    const GLuint out = i % 2 == 0 ? a.GetTextureId() : b.GetTextureId();
    work.inTexture = in;
    work.targetTexture = out;
    // Attaches to whichever framebuffer is bound, so the caller must have one bound. Each target
    // is cleared to the track's clear colour before its layer draws.
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, out, 0);
    glClearColor(m_clearColor[0], m_clearColor[1], m_clearColor[2], m_clearColor[3]);
    glClear(GL_COLOR_BUFFER_BIT);
    EffectBaseLayer* layer = m_layers[i].get();
    // A type 2 layer draws from all frames at once, so each non-null frame's target points at this
    // step's output until the layer returns.
    if (layer->GetLayerType() == 2) {
      if (i != 0) QLOG_INFO("[warn info] switch result may be error,it should be first layer");
      // Targets are swapped, and given back, only on frames that exist.
      std::vector<qorRenderFrame*> frames;
      std::vector<GLuint> saved;
      for (qorRenderFrame* f : inputs)
        if (f) {
          frames.push_back(f);
          saved.push_back(f->targetTexture);
          f->targetTexture = out;
        }
      layer->RendInputs(frames, &local, &info);
      for (size_t k = 0; k < frames.size(); ++k) frames[k]->targetTexture = saved[k];
    } else {
      layer->Rend(&work, &local, &info);
    }
    lastOutput = out;
  }

  m_merge.last = rinfo.last;
  m_merge.intensity = local.intensity;
  m_merge.srcTexture = src->inTexture;
  m_merge.videoLeft = src->dstRect.left;
  m_merge.videoRight = src->dstRect.right;
  m_merge.videoTop = src->dstRect.top;
  m_merge.videoBottom = src->dstRect.bottom;
  m_merge.targetUncleared = uncleared != nullptr;
  // Only the last track's merge is the last write into the frame's target.
  m_merge.opaqueAfter = rinfo.opaqueAfter && rinfo.last && src->targetTexture == inputs[0]->targetTexture;
  // Blends the chain's output into the chosen frame's target at that frame's size, with its input
  // texture and destination rectangle held in m_merge.
  m_mergeLayer->Merge(lastOutput, src->targetTexture, src->width, src->height, m_merge);
  if (rinfo.madeOpaque && m_merge.opaqueAfter) *rinfo.madeOpaque = m_mergeLayer->WroteOpaque();
  // m_merge persists between calls, so these per-frame flags are reset before the next Rend.
  m_merge.targetUncleared = false;
  m_merge.opaqueAfter = false;
  // The merge has written the whole uncleared target, so it no longer needs clearing.
  if (uncleared) *uncleared = 0;
  param->drawn = true;
  return 0;
}

}  // namespace qor_effect
