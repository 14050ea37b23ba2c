#include "render/ImageTrack.h"

#include <GL/glew.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <sstream>

#include "core/BaseLog.h"
#include "render/ImageResourceManager.h"
#include "render/MediaMngTools.h"

namespace qor_image {

namespace {

int32_t Lookup(const std::map<std::string, int32_t>& table, const char* name) {
  if (!name) return 0;
  auto it = table.find(name);
  return it == table.end() ? 0 : it->second;
}

const rapidjson::Value* Member(const rapidjson::Value& node, const char* name) {
  if (!node.IsObject()) return nullptr;
  auto it = node.FindMember(name);
  return it == node.MemberEnd() ? nullptr : &it->value;
}

// Integers and numbers; text (descriptions converted from XML) is read as a
// number too.
bool IntOf(const rapidjson::Value* v, int32_t* out) {
  if (!v) return false;
  if (v->IsInt()) {
    *out = v->GetInt();
  } else if (v->IsNumber()) {
    *out = (int32_t)v->GetDouble();
  } else if (v->IsString()) {
    *out = (int32_t)std::strtol(v->GetString(), nullptr, 10);
  } else {
    return false;
  }
  return true;
}

bool DoubleOf(const rapidjson::Value* v, double* out) {
  if (!v) return false;
  if (v->IsNumber()) {
    *out = v->GetDouble();
  } else if (v->IsString()) {
    *out = std::strtod(v->GetString(), nullptr);
  } else {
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
  if (!v) return;
  if (v->IsArray()) {
    for (const auto& c : v->GetArray()) fn(c);
  } else if (v->IsObject()) {
    for (const auto& m : v->GetObject()) fn(m.value);
  }
}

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
  m_frames.reset();
  m_secondFrames.reset();
}

std::string BaseTrack::OwnerText() const { return std::to_string((uintptr_t)GetOwnerKey()); }

int32_t BaseTrack::SetSize(int32_t sceneWidth, int32_t sceneHeight) {
  m_sceneWidth = sceneWidth;
  m_sceneHeight = sceneHeight;
  return 0;
}

int32_t BaseTrack::GetEndTime() { return (int32_t)std::min<int64_t>((int64_t)m_clipStart + m_clipDuration, kOpenEnd); }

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

void BaseTrack::parseCommonTrackParams(const rapidjson::Value& node) {
  IntOf(Member(node, "clipStart"), &m_clipStart);
  IntOf(Member(node, "clipDuration"), &m_clipDuration);
  m_mode = GetTimeAmendmentMode(TextOf(Member(node, "timeAmendmentMode")));
  const char* source = TextOf(Member(node, "source"));
  if (source && *source) {
    const std::string text = source;
    const size_t comma = text.find(',');
    if (comma != std::string::npos && HasMp4(text)) {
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
      for (const std::string& name : SplitNames(text)) paths.push_back(tools.JoinPath(m_folder, name));
      m_frames = ImageResourceManager::GetSequenceTextures(paths, OwnerText(), false, GL_LINEAR);
    }
  }
  double rate = 0;
  if (DoubleOf(Member(node, "sourceFrameRate"), &rate)) m_frameRate = (float)rate;
  m_loopMode = GetCafLoopMode(TextOf(Member(node, "cafLoopMode")));
  if (m_mode == kNoChange) {
    int32_t repeat = 0;
    if (IntOf(Member(node, "repeat"), &repeat)) m_repeat = repeat != 0;
    IntOf(Member(node, "repeatInterval"), &m_repeatInterval);
  }
  m_blending = GetBlendingMode(TextOf(Member(node, "blendingMode")));
}

int64_t BaseTrack::Excess(int64_t itemDuration) { return std::max<int64_t>(itemDuration - GetRootDuration(), 0); }

bool BaseTrack::MapTime(int64_t t, int64_t itemDuration, int32_t* local) {
  if (!m_parent) {
    *local = (int32_t)t;
    return true;
  }
  const int64_t e = Excess(itemDuration);
  int64_t start = m_clipStart;
  int64_t length = m_clipDuration;
  const bool open = m_clipDuration == kOpenEnd;
  if (m_mode == kChangeDuration && !open) length += e;
  if (m_mode == kTranslation) start += e;
  if (m_repeat && t >= start) {
    const int64_t period = length + m_repeatInterval;
    if (period > 0) t = start + (t - start) % period;
  }
  if (t < start || (!open && t >= start + length)) return false;
  *local = (int32_t)(t - start);
  return true;
}

int32_t BaseTrack::GetEffectiveDuration(int64_t itemDuration) {
  const int32_t end = GetEndTime();
  int64_t d = (int64_t)end - m_clipStart;
  if (m_mode == kChangeDuration || (m_mode == kNoChange && end == GetRootDuration())) d += Excess(itemDuration);
  return (int32_t)std::min<int64_t>(d, kOpenEnd);
}

int32_t GroupTrack::parseTrackParams(const rapidjson::Value& node, const qorRndInitInfo* info) {
  m_groupDuration = m_info.duration;
  bool failed = false;
  ForEachChild(Member(node, "trackGroup"), [&](const rapidjson::Value& child) {
    auto group = std::make_shared<GroupTrack>(GetOwnerKey(), this, m_folder, m_resourceRoot, m_sceneWidth,
                                              m_sceneHeight, m_info);
    if (group->Init(child, info) == 0)
      m_children.push_back(group);
    else if (group->m_unsupported)
      failed = true;
  });
  ForEachChild(Member(node, "track"), [&](const rapidjson::Value&) { failed = true; });
  if (failed) {
    m_unsupported = true;
    QLOG_INFO("[error info] element tracks are not supported:%s", m_folder.c_str());
    return -1;
  }
  parseParams(node);
  parseCommonTrackParams(node);
  const char* mode = TextOf(Member(node, "timeAmendmentMode"));
  m_mode = GetTimeAmendmentMode(mode ? mode : "changeDuration");
  return 0;
}

int32_t GroupTrack::Init(const rapidjson::Value& node, const qorRndInitInfo* info) {
  if (parseTrackParams(node, info) != 0) return -1;
  if (m_parent) {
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
    if (std::strcmp(name, "transform") != 0) {
      QLOG_INFO("do not support effect:%s", name);
      return;
    }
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
  for (auto& child : m_children) end = std::max(end, child->GetEndTime());
  return end;
}

int32_t GroupTrack::Rend(const qorRenderFrame* frame, qorImageParam* param) {
  if (!frame || !param) return -1;
  const int64_t itemDuration = param->endTime - param->startTime;
  int32_t local = 0;
  if (!MapTime(frame->time, itemDuration, &local)) return 0;
  qorRenderFrame copy = *frame;
  if (!m_parent) {
    copy.viewport[0] = 0;
    copy.viewport[1] = 0;
    copy.viewport[2] = frame->viewport[2] - frame->viewport[0];
    copy.viewport[3] = frame->viewport[3] - frame->viewport[1];
  }
  copy.time = local;
  copy.duration = GetEffectiveDuration(itemDuration);
  m_lastTime = copy.time;
  m_lastWidth = copy.width;
  m_lastHeight = copy.height;
  int32_t result = 0;
  for (auto& child : m_children) {
    result = child->Rend(&copy, param);
    if (result < 0) return result;
  }
  return result;
}

}  // namespace qor_image
