/*
 * Builds and draws a tree of sticker tracks from a JSON description. A GroupTrack's Init first
 * builds child GroupTracks and CommonTracks from "trackGroup" and "track". It then pushes its own
 * transform effects down to every descendant and reads the common timing and source fields. At
 * draw time each track maps the frame time into its own clip with MapTime, which lengthens or
 * shifts clips by how much the item outlasts the root duration. A group passes the remapped frame
 * to its children in order. A CommonTrack picks a texture from its frame source, runs its effect
 * into its own texture and merges that into the frame's target.
 */
#include "render/ImageTrack.h"

#include <GL/glew.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <new>
#include <sstream>

#include "core/BaseIO.h"
#include "core/BaseLog.h"
#include "render/ImageResourceManager.h"
#include "render/MediaMngTools.h"
#include "render/QuadGl.h"

namespace qor_image {

namespace {

// Unknown or null names map to 0, so every table falls back to whatever 0 means for it.
int32_t Lookup(const std::map<std::string, int32_t>& table, const char* name) {
  if (!name) return 0;
  auto it = table.find(name);
  return it == table.end() ? 0 : it->second;
}

// Returns null for non-objects and absent members, so it can be chained on any value.
const rapidjson::Value* Member(const rapidjson::Value& node, const char* name) {
  if (!node.IsObject()) return nullptr;
  auto it = node.FindMember(name);
  return it == node.MemberEnd() ? nullptr : &it->value;
}

// A finite number as an int, clamped to the int range (rounded when asked).
int32_t ClampInt(double v, bool round) {
  // nearbyint follows the current rounding mode, which by default rounds to nearest even (2.5
  // gives 2). Without rounding the cast truncates, so 7.9 gives 7, and 3e9 clamps to 2147483647.
  if (round) v = std::nearbyint(v);
  if (v >= 2147483647.0) return 2147483647;
  if (v <= -2147483648.0) return INT32_MIN;
  return (int32_t)v;
}

// Numbers; text (descriptions converted from XML) is read as a number too.
// A value that is not a finite number is not taken.
bool DoubleOf(const rapidjson::Value* v, double* out) {
  if (!v) return false;
  double d = 0;
  if (v->IsNumber()) {
    d = v->GetDouble();
  } else if (v->IsString()) {
    // The leading number of the text is taken: "12px" reads as 12, and text with no number reads
    // as 0.
    d = std::strtod(v->GetString(), nullptr);
  } else {
    return false;
  }
  // Rejects inf and NaN, such as the text "inf", and leaves *out unchanged.
  if (!std::isfinite(d)) return false;
  *out = d;
  return true;
}

// Integers; numbers beyond the int range are clamped to it.
bool IntOf(const rapidjson::Value* v, int32_t* out) {
  if (!v) return false;
  // Exact ints are taken as they are. Other numbers and numeric text truncate toward zero and
  // clamp: 2.9 gives 2, "40" gives 40 and 1e12 gives 2147483647.
  if (v->IsInt()) {
    *out = v->GetInt();
    return true;
  }
  double d = 0;
  if (!DoubleOf(v, &d)) return false;
  *out = ClampInt(d, false);
  return true;
}

// True when every name a source gives stays inside the package folder.
bool SourceInside(const std::vector<std::string>& names) {
  // Stops and logs at the first name outside the folder.
  for (const std::string& name : names)
    if (!PackageNameInside(name)) {
      QLOG_INFO("[error info] source %s leaves the package folder, refused", name.c_str());
      return false;
    }
  return true;
}

const char* TextOf(const rapidjson::Value* v) { return v && v->IsString() ? v->GetString() : nullptr; }

// Splits at every comma; each piece keeps its first blank-delimited word and
// empty pieces go.
std::vector<std::string> SplitNames(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream all(text);
  std::string piece;
  // " a.png b, ,c.png" gives {"a.png", "c.png"}: the word "b" after the first word is dropped, and
  // the blank piece yields nothing.
  while (std::getline(all, piece, ',')) {
    std::stringstream words(piece);
    std::string word;
    if (words >> word) out.push_back(word);
  }
  return out;
}

// Each child of an array, or each member value of an object.
template <typename Fn>
void ForEachChild(const rapidjson::Value* v, Fn fn) {
  // Null or scalar values produce no calls.
  if (!v) return;
  if (v->IsArray()) {
    for (const auto& c : v->GetArray()) fn(c);
  } else if (v->IsObject()) {
    for (const auto& m : v->GetObject()) fn(m.value);
  }
}

// Lines named by class and method ("GroupTrack::parseParams").
#define IMAGE_TRACK_LOG(tag, fmt, ...) \
  LogWrite(3, "@@@QORLOG Info T%08X %s L%d " fmt "\r\n", LogThreadId(), tag, __LINE__, ##__VA_ARGS__)

// Matches anywhere in the text, not only at its end.
bool HasMp4(const std::string& s) { return s.find(".mp4") != std::string::npos || s.find(".MP4") != std::string::npos; }

}  // namespace

BaseTrack::BaseTrack(void* ownerKey, GroupTrack* parent, const std::string& folder, const std::string& resourceRoot,
                     int32_t sceneWidth, int32_t sceneHeight, const StickerInfo& info)
    : COpenGLObject(ownerKey),
      m_parent(parent),
      m_folder(folder),
      m_resourceRoot(resourceRoot),
      m_sceneWidth(sceneWidth),
      m_sceneHeight(sceneHeight),
      m_info(info) {}

BaseTrack::~BaseTrack() {
  m_effect.reset();
  m_frames.reset();
  m_secondFrames.reset();
}

// The owner pointer as decimal text, so the resource manager keys sources per GL owner.
std::string BaseTrack::OwnerText() const { return std::to_string((uintptr_t)GetOwnerKey()); }

int32_t BaseTrack::SetSize(int32_t sceneWidth, int32_t sceneHeight) {
  m_sceneWidth = sceneWidth;
  m_sceneHeight = sceneHeight;
  // The stored scene size also scales size and position in CommonTrack::Rend.
  if (m_effect) m_effect->SetSceneSize(nullptr, sceneWidth, sceneHeight);
  return 0;
}

// Computed in 64 bits and capped at kOpenEnd, so an open clip with a non-zero start does not
// overflow: start 500 plus kOpenEnd gives kOpenEnd.
int32_t BaseTrack::GetEndTime() { return (int32_t)std::min<int64_t>((int64_t)m_clipStart + m_clipDuration, kOpenEnd); }

// Walks up to the root group, whose Init sets m_rootDuration.
int32_t BaseTrack::GetRootDuration() { return m_parent ? m_parent->GetRootDuration() : m_rootDuration; }

void BaseTrack::AddParentTransform(const rapidjson::Value&) {}

int32_t BaseTrack::GetTimeAmendmentMode(const char* name) {
  static const std::map<std::string, int32_t> table = {
      {"noChange", kNoChange}, {"changeDuration", kChangeDuration}, {"translation", kTranslation}};
  return Lookup(table, name);
}

int32_t BaseTrack::GetCafLoopMode(const char* name) {
  static const std::map<std::string, int32_t> table = {{"repeatLastFrame", 1}, {"repeat", 2}};
  return Lookup(table, name);
}

int32_t BaseTrack::GetBlendingMode(const char* name) {
  static const std::map<std::string, int32_t> table = {{"normal", 0}, {"add", 1}, {"screen", 2}, {"multiply", 3}};
  return Lookup(table, name);
}

void BaseTrack::PrepareTarget(GLuint framebuffer, GLuint texture, int32_t width, int32_t height) {
  static const float kClear[3] = {0, 0, 0};
  quad_gl::BindTarget(framebuffer, texture, width, height, true, GL_RGBA, kClear);
}

void BaseTrack::parseParams(const rapidjson::Value& node) {
  // Drops any earlier effect so a re-parse starts afresh; "effect" may be an array or an object of
  // entries.
  m_effect.reset();
  const std::string shaders = m_resourceRoot + "/res/glsl/subtt/";
  ForEachChild(Member(node, "effect"), [&](const rapidjson::Value& entry) {
    std::unique_ptr<BaseEffect> effect =
        CreateImageEffect(GetOwnerKey(), m_folder, shaders, m_sceneWidth, m_sceneHeight, entry);
    if (!effect) {
      IMAGE_TRACK_LOG("GroupTrack::parseParams", "effect not found\n");
      return;
    }
    if (effect->Init(&entry) != 0) return;
    // The first effect that initialises is the track's; later ones go.
    if (!m_effect) m_effect.reset(static_cast<TransformEffect*>(effect.release()));
  });
  // With no usable entry a plain TransformEffect is made, with its Init result unchecked, so every
  // track has an effect after parsing.
  if (!m_effect) {
    m_effect.reset(new TransformEffect(GetOwnerKey(), m_folder, std::string(), m_sceneWidth, m_sceneHeight));
    m_effect->Init(nullptr);
  }
}

void BaseTrack::CalcTransform(ImageEffectRendInfo* info, float x, float y, const qorRenderFrame* frame) {
  info->Clear();
  info->width = frame->viewport[2] - frame->viewport[0];
  info->height = frame->viewport[3] - frame->viewport[1];
  // Converts the offset into normalised device units: x 320 in a 1280-wide viewport gives 0.5, and
  // a zero-size viewport gives 0.
  info->transX = info->width != 0 ? 2.0f * x / (float)info->width : 0.0f;
  info->transY = info->height != 0 ? 2.0f * y / (float)info->height : 0.0f;
  info->rotation = 0;
  info->inputTexture = frame->inTexture;
  info->targetTexture = frame->targetTexture;
  info->framebuffer = frame->targetFbo;
}

void BaseTrack::parseCommonTrackParams(const rapidjson::Value& node) {
  // Absent or non-numeric fields keep their current values.
  IntOf(Member(node, "clipStart"), &m_clipStart);
  IntOf(Member(node, "clipDuration"), &m_clipDuration);
  m_mode = GetTimeAmendmentMode(TextOf(Member(node, "timeAmendmentMode")));
  const char* source = TextOf(Member(node, "source"));
  if (source && *source) {
    const std::string text = source;
    const size_t comma = text.find(',');
    // Text with a comma and ".mp4" or ".MP4" anywhere splits at the first comma into two video
    // names; other text is a comma list. Either form is checked against the package folder before
    // anything loads.
    if (!SourceInside(comma != std::string::npos && HasMp4(text)
                          ? std::vector<std::string>{text.substr(0, comma), text.substr(comma + 1)}
                          : SplitNames(text))) {
      m_badSource = true;
    } else if (comma != std::string::npos && HasMp4(text)) {
      // The first video supplies the colour frames and the text after the comma supplies the
      // frames Rend uses as alpha. "v.mp4,a.mp4" gives v.mp4 and a.mp4, while "v.mp4," leaves no
      // second source.
      m_source = text.substr(0, comma);
      m_secondSource = text.substr(comma + 1);
      m_frames = ImageResourceManager::GetVideoTextures(m_folder, m_source, OwnerText(), false, GL_LINEAR);
      if (!m_secondSource.empty())
        m_secondFrames =
            ImageResourceManager::GetVideoTextures(m_folder, m_secondSource, OwnerText(), false, GL_LINEAR);
    } else {
      m_source = text;
      CMediaMngTools tools;
      std::vector<std::string> paths;
      // Each name is joined to the track folder, and the sequence source is keyed by the whole
      // path list.
      for (const std::string& name : SplitNames(text)) paths.push_back(tools.JoinPath(m_folder, name));
      m_frames = ImageResourceManager::GetSequenceTextures(paths, OwnerText(), false, GL_LINEAR);
    }
  }
  double rate = 0;
  if (DoubleOf(Member(node, "sourceFrameRate"), &rate)) m_frameRate = (float)rate;
  m_loopMode = GetCafLoopMode(TextOf(Member(node, "cafLoopMode")));
  // repeat and repeatInterval are read only in noChange mode; in other modes they keep their
  // values.
  if (m_mode == kNoChange) {
    int32_t repeat = 0;
    if (IntOf(Member(node, "repeat"), &repeat)) m_repeat = repeat != 0;
    IntOf(Member(node, "repeatInterval"), &m_repeatInterval);
  }
  m_blending = GetBlendingMode(TextOf(Member(node, "blendingMode")));
}

// How far the item outlasts the root, never negative: an item of 8000 ms under a root of 5000 ms
// gives 3000.
int64_t BaseTrack::Excess(int64_t itemDuration) { return std::max<int64_t>(itemDuration - GetRootDuration(), 0); }

bool BaseTrack::MapTime(int64_t t, int64_t itemDuration, int32_t* local) {
  // The root passes the time through unchanged.
  if (!m_parent) {
    *local = (int32_t)t;
    return true;
  }
  const int64_t e = Excess(itemDuration);
  int64_t start = m_clipStart;
  int64_t length = m_clipDuration;
  const bool open = m_clipDuration == kOpenEnd;
  // changeDuration lengthens a bounded clip by the excess, while translation delays its start by
  // it. With clipStart 1000, length 2000 and excess 3000, the clip covers 1000..6000 or
  // 4000..6000.
  if (m_mode == kChangeDuration && !open) length += e;
  if (m_mode == kTranslation) start += e;
  // Repeat folds time into periods of length plus interval. With start 1000, length 2000 and
  // interval 500, t 4000 becomes 1500 (local 500), while t 3200 stays 3200, falls in the gap and
  // draws nothing.
  if (m_repeat && t >= start) {
    const int64_t period = length + m_repeatInterval;
    if (period > 0) t = start + (t - start) % period;
  }
  // Times outside the clip return false; an open clip has no upper bound.
  if (t < start || (!open && t >= start + length)) return false;
  *local = (int32_t)(t - start);
  return true;
}

int32_t BaseTrack::GetEffectiveDuration(int64_t itemDuration) {
  const int32_t end = GetEndTime();
  int64_t d = (int64_t)end - m_clipStart;
  // Adds the excess in changeDuration mode, or in noChange mode when the clip ends exactly at the
  // root's end.
  if (m_mode == kChangeDuration || (m_mode == kNoChange && end == GetRootDuration())) d += Excess(itemDuration);
  return (int32_t)std::min<int64_t>(d, kOpenEnd);
}

int32_t GroupTrack::parseTrackParams(const rapidjson::Value& node, const qorRndInitInfo* info) {
  // The group duration starts from the sticker info; 0 lets GetEndTime derive it from the
  // children.
  m_groupDuration = m_info.duration;
  bool failed = false;
  // A nested track whose Init fails is left out; its siblings stay.
  auto add = [&](BaseTrack* track, const rapidjson::Value& child) {
    if (!track) {
      failed = true;
      return;
    }
    // Ownership is taken at once, so a child whose Init fails is deleted.
    std::shared_ptr<BaseTrack> owned(track);
    if (owned->Init(child, info) == 0) m_children.push_back(std::move(owned));
  };
  // Groups are read before plain tracks, so all groups come first in m_children and therefore in
  // drawing order. A failed allocation stops further children and fails the group.
  ForEachChild(Member(node, "trackGroup"), [&](const rapidjson::Value& child) {
    if (failed) return;
    add(new (std::nothrow)
            GroupTrack(GetOwnerKey(), this, m_folder, m_resourceRoot, m_sceneWidth, m_sceneHeight, m_info),
        child);
  });
  ForEachChild(Member(node, "track"), [&](const rapidjson::Value& child) {
    if (failed) return;
    add(new (std::nothrow)
            CommonTrack(GetOwnerKey(), this, m_folder, m_resourceRoot, m_sceneWidth, m_sceneHeight, m_info),
        child);
  });
  if (failed) return -1;
  // The children must exist before parseParams, because it hands the group's transform effects
  // down to them.
  parseParams(node);
  parseCommonTrackParams(node);
  const char* mode = TextOf(Member(node, "timeAmendmentMode"));
  // A group without timeAmendmentMode defaults to changeDuration, replacing the value that
  // parseCommonTrackParams set.
  m_mode = GetTimeAmendmentMode(mode ? mode : "changeDuration");
  return 0;
}

int32_t GroupTrack::Init(const rapidjson::Value& node, const qorRndInitInfo* info) {
  // A bad source fails the group even when its children parsed.
  if (parseTrackParams(node, info) != 0 || m_badSource) return -1;
  if (m_parent) {
    // A nested group's clip runs for its group duration, or else to its children's latest end. At
    // the root, that end becomes the root duration and the root's own clip is open.
    m_clipDuration = m_groupDuration != 0 ? m_groupDuration : GetEndTime();
  } else {
    m_rootDuration = GetEndTime();
    m_clipDuration = kOpenEnd;
  }
  return 0;
}

void GroupTrack::parseParams(const rapidjson::Value& node) {
  ForEachChild(Member(node, "effect"), [&](const rapidjson::Value& effect) {
    const char* name = TextOf(Member(effect, "name"));
    if (!name) return;
    // Only "transform" effects are used; entries without a name are skipped silently, and other
    // names are logged.
    if (std::strcmp(name, "transform") != 0) {
      QLOG_INFO("do not support effect:%s", name);
      return;
    }
    // Sent to every child: nested groups forward it further, and CommonTracks add it to their
    // effect.
    for (auto& child : m_children) child->AddParentTransform(effect);
  });
}

void GroupTrack::AddParentTransform(const rapidjson::Value& node) {
  for (auto& child : m_children) child->AddParentTransform(node);
}

int32_t GroupTrack::SetSize(int32_t sceneWidth, int32_t sceneHeight) {
  BaseTrack::SetSize(sceneWidth, sceneHeight);
  for (auto& child : m_children) child->SetSize(sceneWidth, sceneHeight);
  return 0;
}

int32_t GroupTrack::GetEndTime() {
  if (m_groupDuration != 0) return m_groupDuration;
  int32_t end = 0;
  // The latest end among the children, or 0 when there are none.
  for (auto& child : m_children) end = std::max(end, child->GetEndTime());
  return end;
}

int32_t GroupTrack::Rend(const qorRenderFrame* frame, qorImageParam* param) {
  if (!frame || !param) return -1;
  const int64_t itemDuration = param->endTime - param->startTime;
  int32_t local = 0;
  if (!MapTime(frame->time, itemDuration, &local)) return 0;
  qorRenderFrame copy = *frame;
  // The root moves the viewport to the origin and keeps its size: (100,50,740,530) becomes
  // (0,0,640,480).
  if (!m_parent) {
    copy.viewport[0] = 0;
    copy.viewport[1] = 0;
    copy.viewport[2] = frame->viewport[2] - frame->viewport[0];
    copy.viewport[3] = frame->viewport[3] - frame->viewport[1];
  }
  // Children see the group-local time and the group's effective duration.
  copy.time = local;
  copy.duration = GetEffectiveDuration(itemDuration);
  m_lastTime = copy.time;
  m_lastWidth = copy.width;
  m_lastHeight = copy.height;
  int32_t result = 0;
  // Children draw in order. The first negative result stops the rest and is returned; otherwise
  // the last child's result is returned, or 0 with no children.
  for (auto& child : m_children) {
    result = child->Rend(&copy, param);
    if (result < 0) return result;
  }
  return result;
}

CommonTrack::CommonTrack(void* ownerKey, GroupTrack* parent, const std::string& folder, const std::string& resourceRoot,
                         int32_t sceneWidth, int32_t sceneHeight, const StickerInfo& info)
    : BaseTrack(ownerKey, parent, folder, resourceRoot, sceneWidth, sceneHeight, info),
      m_width(info.width),
      m_height(info.height) {}

CommonTrack::~CommonTrack() {
  if (m_texture) glDeleteTextures(1, &m_texture);
}

int32_t CommonTrack::parseTrackParams(const rapidjson::Value& node) {
  double v = 0;
  if (DoubleOf(Member(node, "stickerCenterX"), &v)) m_centerX = (float)v;
  if (DoubleOf(Member(node, "stickerCenterY"), &v)) m_centerY = (float)v;
  // Sizes are rounded to the nearest int, while the centre stays a float.
  if (DoubleOf(Member(node, "width"), &v)) m_width = ClampInt(v, true);
  if (DoubleOf(Member(node, "height"), &v)) m_height = ClampInt(v, true);
  parseParams(node);
  parseCommonTrackParams(node);
  return 0;
}

int32_t CommonTrack::Init(const rapidjson::Value& node, const qorRndInitInfo*) {
  // parseTrackParams always returns 0, so only m_badSource can fail Init.
  parseTrackParams(node);
  // A track whose source leaves the package is left out.
  if (m_badSource) return -1;
  // The track's target texture is made once in the current GL context, and the destructor deletes
  // it.
  if (!m_texture) glGenTextures(1, &m_texture);
  return 0;
}

void CommonTrack::AddParentTransform(const rapidjson::Value& node) {
  if (m_effect) m_effect->AddParamSet(&node);
}

int32_t CommonTrack::Rend(const qorRenderFrame* frame, qorImageParam* param) {
  if (!frame || !param) return -1;
  const int64_t itemDuration = param->endTime - param->startTime;
  int32_t local = 0;
  // Outside the clip, or without a source or an effect, nothing draws and 0 is returned.
  if (!MapTime(frame->time, itemDuration, &local) || !m_frames || !m_effect) return 0;
  m_frameCount = m_frames->GetFrameCount();
  const int32_t n = m_frameCount;
  if (n <= 0) return 0;
  // The frame number of the local time; a negative one (a negative frame
  // rate) draws nothing.
  const double position = (double)local / 1000.0 * (double)m_frameRate;
  // Also rejects NaN; positions beyond the int range draw nothing.
  if (!(position >= 0.0) || position >= 2147483647.0) return 0;
  const int32_t g = (int32_t)position;
  int32_t i = g % n;
  // Past the last frame, cafLoopMode 1 holds the last frame, 0 stops drawing and 2 wraps. Local
  // 2500 ms at 24 fps is frame 60, so with 50 frames that gives 49, nothing or 10; a single-frame
  // source always shows its frame.
  if (g >= n && n > 1) {
    if (m_loopMode == 1)
      i = n - 1;
    else if (m_loopMode == 0)
      return 0;
  }
  const GLuint texture = m_frames->GetTexture(i);
  const int32_t frameWidth = m_frames->GetWidth(i);
  const int32_t frameHeight = m_frames->GetHeight(i);

  qorRenderFrame copy = *frame;
  copy.time = local;
  copy.duration = GetEffectiveDuration(itemDuration);
  copy.inTexture = texture;
  copy.targetTexture = m_texture;

  GLuint alpha = 0;
  m_secondFrameCount = m_secondFrames ? m_secondFrames->GetFrameCount() : 0;
  if (m_secondFrameCount > 0) {
    const int32_t k = m_secondFrameCount;
    // The alpha source uses the same frame number with its own count, holding its last frame only
    // in mode 1 and wrapping otherwise.
    const int32_t j = (g >= k && m_loopMode == 1) ? k - 1 : g % k;
    alpha = m_secondFrames->GetTexture(j);
    // With an alpha source the size shrinks to the frame size, and the smaller value is stored for
    // later frames.
    m_width = std::min(m_width, frameWidth);
    m_height = std::min(m_height, frameHeight);
  }
  // A zero size is read from the texture itself and then kept.
  if (m_width == 0 || m_height == 0) {
    quad_gl::TextureSize(texture, &m_width, &m_height);
    glBindTexture(GL_TEXTURE_2D, 0);
  }

  const float W = (float)copy.width;
  const float H = (float)copy.height;
  // Sticker units are scaled by the param and the scene-to-output ratio: width 200, scale 1, scene
  // 1000 and output 1920 give 384 pixels, and a centre of 500 gives 960.
  const float sizeX = (float)m_width * param->scaleX / (float)m_sceneWidth * W;
  const float sizeY = (float)m_height * param->scaleY / (float)m_sceneHeight * H;
  const float posX = m_centerX / (float)m_sceneWidth * W;
  const float posY = m_centerY / (float)m_sceneHeight * H;

  ImageEffectRendInfo& info = m_effect->GetRendInfo();
  CalcTransform(&info, posX, posY, &copy);
  info.contentWidth = sizeX;
  info.contentHeight = sizeY;
  info.fillMode = 0;
  info.opacity = param->opacity;
  info.alphaTexture = alpha;
  info.flipX = param->flipH != 0;
  info.flipY = param->flipV != 0;
  info.overwrite = true;

  // The effect draws into the track's own texture, which is then merged into the frame's target
  // with the blending mode; a negative Apply result skips the merge.
  const int32_t result = m_effect->Apply(&copy, param);
  if (result < 0) return result;
  m_effect->MergeTexture(frame->targetFbo, m_texture, frame->targetTexture, m_blending);
  return result;
}

}  // namespace qor_image
