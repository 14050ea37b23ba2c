/*
 * Reads a sticker package's description and drives its root group track for the image render
 * module. Load checks the folder, then ParseSticker reads the text through ReadDescription
 * (config.json, else sticker.xml converted to JSON), refuses over-deep text and too many tracks or
 * groups, and builds the root GroupTrack from the "storyboard" object. On each frame Rend shifts
 * the time to the sticker's start and measures the viewport. When the viewport's aspect class
 * changes, ParseScene re-reads the description and resizes the root before drawing. CItemImageRnd
 * makes a new TrackManager on each Init and holds a reference on the shared ImageResourceManager
 * for its lifetime; qorCreateImageRnd puts it behind a module record.
 */
#include "render/StickerPackage.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <new>

#include "core/BaseIO.h"
#include "core/BaseLog.h"
#include "core/Result.h"
#include "render/ImageResourceManager.h"
#include "render/MediaMngTools.h"
#include "render/StickerXml.h"

namespace qor_image {

namespace {

constexpr int32_t kDefaultSceneWidth = 1280;
constexpr int32_t kDefaultSceneHeight = 720;

// A number from a description as an int: values beyond the int range are
// clamped to it, and a value that is not a number takes the fallback.
int32_t ClampToInt(double v, int32_t fallback) {
  // NaN is answered first because converting it to an int is undefined; in-range values truncate
  // toward zero, so 3.9 gives 3 and -3.9 gives -3.
  if (std::isnan(v)) return fallback;
  if (v >= 2147483647.0) return 2147483647;
  if (v <= -2147483648.0) return INT32_MIN;
  return (int32_t)v;
}

// An integer member of `obj`, else `fallback`.
int32_t IntMember(const rapidjson::Value& obj, const char* name, int32_t fallback) {
  if (!obj.IsObject()) return fallback;
  auto it = obj.FindMember(name);
  if (it == obj.MemberEnd()) return fallback;
  if (it->value.IsInt()) return it->value.GetInt();
  // Doubles and integers outside the int range pass through ClampToInt: 2.5 gives 2 and 1e12 gives
  // 2147483647. Text goes through strtod on the next line, which reads the leading number, so
  // "720" and "720px" both give 720.
  if (it->value.IsNumber()) return ClampToInt(it->value.GetDouble(), fallback);
  // Descriptions converted from XML hold every value as text.
  if (it->value.IsString()) return ClampToInt(std::strtod(it->value.GetString(), nullptr), fallback);
  // Booleans, null, arrays and objects keep the fallback.
  return fallback;
}

// Counts the tracks ("track" and "trackGroup" entries) below a group node
// and the deepest group nesting. The walk stops once a limit is passed; the
// description's nesting is already bounded, so the recursion is too.
void CountTracks(const rapidjson::Value& group, int32_t depth, int32_t* tracks, int32_t* deepest) {
  // The depth is recorded before the limit test, so a group one level past kStickerMaxGroupDepth
  // still lifts *deepest above the limit and the caller sees the refusal.
  if (depth > *deepest) *deepest = depth;
  if (!group.IsObject() || *tracks > kStickerMaxTracks || *deepest > kStickerMaxGroupDepth) return;
  auto each = [&](const char* name, bool isGroup) {
    auto it = group.FindMember(name);
    if (it == group.MemberEnd()) return;
    auto visit = [&](const rapidjson::Value& child) {
      // Checked again for each child, so a long list stops counting once a limit is passed. Each
      // entry, group or plain track, adds one.
      if (*tracks > kStickerMaxTracks || *deepest > kStickerMaxGroupDepth) return;
      ++*tracks;
      if (isGroup) CountTracks(child, depth + 1, tracks, deepest);
    };
    // An array lists entries one by one; for an object, each member value is counted as an entry.
    if (it->value.IsArray()) {
      for (const auto& c : it->value.GetArray()) visit(c);
    } else if (it->value.IsObject()) {
      for (const auto& m : it->value.GetObject()) visit(m.value);
    }
  };
  // Example: {"trackGroup":[{"track":[{},{}]}],"track":[{}]} counts the group (1), its two tracks
  // at depth 1 (3), then the plain track (4), with deepest 1.
  each("trackGroup", true);
  each("track", false);
}

// A scene size of 0 or below takes the default size: the tracks divide by it.
void SaneScene(int32_t& width, int32_t& height) {
  if (width <= 0 || height <= 0) {
    width = kDefaultSceneWidth;
    height = kDefaultSceneHeight;
  }
}

// Reads the whole file into `text`; false when CFileIO cannot load it.
bool ReadFileText(const std::string& path, std::string& text) {
  CFileIO file;
  if (file.Load(path.c_str()) < 0) return false;
  text.assign(reinterpret_cast<const char*>(file.GetBuffer()), (size_t)file.GetSize());
  return true;
}

}  // namespace

TrackManager::TrackManager(void* ownerKey, const std::string& packagePath, const std::string& resourceRoot)
    : COpenGLObject(ownerKey), m_packagePath(packagePath), m_resourceRoot(resourceRoot) {
  // Aspect classes are keyed by the highest biased width/height ratio each covers. The map keeps
  // the keys ascending, which GetAspect's first-match scan relies on.
  m_aspects[0.5625f] = {9, 16};
  m_aspects[0.75f] = {3, 4};
  m_aspects[1.0f] = {1, 1};
  m_aspects[1.34f] = {4, 3};
  m_aspects[1.78f] = {16, 9};
  m_aspects[2.34f] = {21, 9};
}

TrackManager::~TrackManager() { m_root.reset(); }

void TrackManager::GetConfigPath(std::string& path) { path = m_packagePath + "/config.json"; }

int32_t TrackManager::Load(const qorRndInitInfo* info) {
  CMediaMngTools tools;
  if (!tools.IsFileExist(m_packagePath)) {
    QLOG_INFO("[error info] %s not exit", m_packagePath.c_str());
    return -1;
  }
  std::string config;
  GetConfigPath(config);
  // Without config.json the package is still accepted when its folder lists files, since
  // ReadDescription looks for sticker.xml later. It is refused when the path formed by appending
  // "temp_data/animationsticker" directly to the package path exists.
  if (!tools.IsFileExist(config)) {
    if (tools.IsFileExist(m_packagePath + "temp_data" + "/animationsticker")) return -1;
    if (tools.GetFileList(m_packagePath).empty()) {
      QLOG_INFO("[error info] %s filenames size empty", m_packagePath.c_str());
      return -1;
    }
  }
  // ParseSticker's failures are mapped to -1, so Load only ever answers 0 or -1.
  return ParseSticker(info) == 0 ? 0 : -1;
}

int32_t TrackManager::ReadDescription(std::string& text) {
  CMediaMngTools tools;
  std::string config;
  GetConfigPath(config);
  // config.json is used whenever it exists, even when sticker.xml is also present.
  if (tools.IsFileExist(config)) {
    if (!ReadFileText(config, text)) return -1;
  } else {
    std::string xml;
    if (!ReadFileText(m_packagePath + "/sticker.xml", xml)) return -1;
    // One element level may become two JSON levels, so XML is held to half of kStickerMaxDepth
    // before conversion.
    if (XmlTextDepth(xml.data(), xml.size(), kStickerMaxDepth / 2) > kStickerMaxDepth / 2) {
      QLOG_INFO("[error info] %s nests deeper than %d levels, refused", m_packagePath.c_str(), kStickerMaxDepth / 2);
      return -1;
    }
    // "track", "param" and "key" always become arrays, so a single entry has the same shape as
    // several.
    text = StickerXmlToJson(xml, {"track", "param", "key"});
    if (text.empty()) return -1;
  }
  // The JSON reader recurses per level: deep text is refused unread.
  if (JsonTextDepth(text.data(), text.size(), kStickerMaxDepth) > kStickerMaxDepth) {
    QLOG_INFO("[error info] %s nests deeper than %d levels, refused", m_packagePath.c_str(), kStickerMaxDepth);
    return -1;
  }
  return 0;
}

int32_t TrackManager::ParseSticker(const qorRndInitInfo* info) {
  std::string text;
  if (ReadDescription(text) != 0) return -1;
  rapidjson::Document doc;
  doc.Parse(text.c_str(), text.size());
  // The description must be a JSON object holding a "storyboard" object; everything below reads
  // from that storyboard.
  if (doc.HasParseError() || !doc.IsObject()) return -1;
  auto sb = doc.FindMember("storyboard");
  if (sb == doc.MemberEnd() || !sb->value.IsObject()) return -1;
  const rapidjson::Value& storyboard = sb->value;
  int32_t tracks = 0, groupDepth = 0;
  CountTracks(storyboard, 0, &tracks, &groupDepth);
  if (tracks > kStickerMaxTracks || groupDepth > kStickerMaxGroupDepth) {
    QLOG_INFO("[error info] %s declares more than %d tracks or groups deeper than %d, refused", m_packagePath.c_str(),
              kStickerMaxTracks, kStickerMaxGroupDepth);
    return -1;
  }
  // When absent, the scene size defaults to 1280x720, the duration to 2000 ms and the poster time
  // to 0.
  int32_t sceneWidth = IntMember(storyboard, "sceneWidth", kDefaultSceneWidth);
  int32_t sceneHeight = IntMember(storyboard, "sceneHeight", kDefaultSceneHeight);
  SaneScene(sceneWidth, sceneHeight);
  m_duration = IntMember(storyboard, "stickerDuration", 2000);
  m_posterTime = IntMember(storyboard, "stickerPosterTimeHint", 0);
  StickerInfo sticker;
  sticker.centerX = IntMember(storyboard, "stickerCenterX", 0);
  sticker.centerY = IntMember(storyboard, "stickerCenterY", 0);
  sticker.width = IntMember(storyboard, "stickerWidth", 0);
  sticker.height = IntMember(storyboard, "stickerHeight", 0);
  sticker.duration = m_duration;
  // With a nothrow allocation, a failed new leaves m_root null and Load reports -1.
  m_root.reset(new (std::nothrow)
                   GroupTrack(GetOwnerKey(), nullptr, m_packagePath, m_resourceRoot, sceneWidth, sceneHeight, sticker));
  if (!m_root) return -1;
  QLOG_INFO("create new group track:%s", m_packagePath.c_str());
  if (m_root->Init(storyboard, info) != 0) {
    QLOG_INFO("[error info] track init error:%s", m_packagePath.c_str());
    return -1;
  }
  return 0;
}

TrackManager::Aspect TrackManager::GetAspect(int32_t width, int32_t height) {
  // A zero height keeps the current class rather than dividing by zero.
  if (height == 0) return m_aspect;
  // The 0.07 bias pushes a ratio toward a higher class. For 1920x1080, 1.778 - 0.07 = 1.708, and
  // the first key not below that is 1.78, giving 16:9. For 1080x1920 the biased ratio is 0.4925,
  // giving 9:16.
  const float r = (float)((double)((float)width / (float)height) - 0.07);
  for (const auto& e : m_aspects)
    if (!(e.first < r)) return e.second;
  // A biased ratio still above 2.34 (3:1 gives 2.93) keeps the current class.
  return m_aspect;
}

int32_t TrackManager::ParseScene(float ratio) {
  std::string text;
  // The description is read and parsed again on each class change. Only the scene size is taken
  // from it, from the document's top level.
  if (ReadDescription(text) != 0) return -1;
  rapidjson::Document doc;
  doc.Parse(text.c_str(), text.size());
  if (doc.HasParseError() || !doc.IsObject()) return -1;
  int32_t width = IntMember(doc, "sceneWidth", kDefaultSceneWidth);
  int32_t height = IntMember(doc, "sceneHeight", kDefaultSceneHeight);
  SaneScene(width, height);
  const float scene = (float)width / (float)height;
  // Within 0.01 the scene keeps its size; otherwise one side shrinks to fit the ratio. For
  // example, 1280x720 (1.778) becomes 540x720 for 3:4, and 1280x548 for 21:9 (2.333).
  if (std::fabs(scene - ratio) > 0.01f) {
    if (ratio < scene)
      width = (int32_t)((float)height * ratio);
    else
      height = (int32_t)((float)width / ratio);
  }
  return m_root ? m_root->SetSize(width, height) : -1;
}

int32_t TrackManager::Rend(const qorRenderFrame* frame, qorImageParam* param) {
  if (!m_root || !frame || !param) return -1;
  // The caller's frame is left untouched. The tracks get a copy carrying the time since the
  // sticker's start and the viewport's width and height.
  qorRenderFrame copy = *frame;
  copy.time = frame->time - param->startTime;
  copy.width = frame->viewport[2] - frame->viewport[0];
  copy.height = frame->viewport[3] - frame->viewport[1];
  const Aspect aspect = GetAspect(copy.width, copy.height);
  // m_aspect is updated before the re-fit. So when ParseScene fails, this frame returns -1, and
  // later frames of the same class draw without trying again.
  if (aspect != m_aspect) {
    m_aspect = aspect;
    if (ParseScene((float)aspect.first / (float)aspect.second) < 0) return -1;
  }
  return m_root->Rend(&copy, param);
}

}  // namespace qor_image

// CRndModuleObject gets no instance, and the owner key goes to COpenGLObject. Each module holds
// one reference on the shared image resources until its destructor runs.
CItemImageRnd::CItemImageRnd(void* ownerKey) : CRndModuleObject(nullptr), COpenGLObject(ownerKey) {
  CBaseObject::SetName("CItemImageRnd");
  ImageResourceManager::AddRef();
}

CItemImageRnd::~CItemImageRnd() {
  // The last image module empties the shared caches before its tracks go.
  ImageResourceManager::Release();
  m_manager.reset();
}

// Each Init replaces any earlier manager, which is freed once no other shared owner holds it.
int32_t CItemImageRnd::Init(int32_t, const qorRndInitInfo* info) {
  if (!info || !info->path) {
    QLOG_INFO("[error info] init path is null");
    return -1;
  }
  // No resource root is given, so the manager gets an empty one.
  m_manager = std::make_shared<qor_image::TrackManager>(GetOwnerKey(), info->path, std::string());
  QLOG_INFO("init %s", info->path);
  return m_manager->Load(info);
}

int32_t CItemImageRnd::Rend(qorRenderFrame* frame, void* p) {
  qorImageParam* param = static_cast<qorImageParam*>(p);
  if (!param) return qor::kErrArg;
  // A near-zero scale draws nothing: all five output points (ten floats) collapse to the centre
  // and 0 is returned.
  if (std::fabs(param->scaleX) < 1e-5f || std::fabs(param->scaleY) < 1e-5f) {
    for (int i = 0; i < 5; ++i) {
      param->outPoints[2 * i] = param->centerX;
      param->outPoints[2 * i + 1] = param->centerY;
    }
    return 0;
  }
  // Rend before any Init draws nothing and returns 0.
  return m_manager ? m_manager->Rend(frame, param) : 0;
}

int32_t CItemImageRnd::GetDuration() {
  if (!m_manager) return 2000;
  // For example, 1500 ms reports as 2000 and 3500 ms as 3500.
  return std::max(m_manager->GetDuration(), 2000);
}

QOR_RND_API int32_t qorCreateImageRnd(qorRndModule* record, void* ownerKey) {
  if (!record) return qor::kErrArg;
  // With nothrow new the module may be null. The record is still filled and kOk returned, and the
  // stored operations then refuse the null handle with 0x80100004.
  CItemImageRnd* module = new (std::nothrow) CItemImageRnd(ownerKey);
  RndModuleFill(record, QOR_RND_MODULE_SIZE3, module);
  record->Init = RndModuleInit;
  record->Rend = RndModuleRend;
  record->GetDuration = ImageRndGetDuration;
  return qor::kOk;
}
