// The image render module and its sticker package manager. The module record
// filled by qorCreateImageRnd holds a CItemImageRnd; each Init makes a new
// qor_image::TrackManager, which reads the package's description
// ("config.json", else "sticker.xml" converted to JSON), knows the sticker's
// length, turns frame times into sticker time, classes the output's aspect
// and re-fits the scene when that class changes, and lets the root group
// draw.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include <rapidjson/document.h>

#include "core/BaseOpengl.h"
#include "core/QorRecords.h"
#include "render/OpenGLObject.h"
#include "render/RndModule.h"

namespace qor_image {

// stickerCenterX, stickerCenterY, stickerWidth, stickerHeight, stickerDuration.
struct StickerInfo {
  int32_t centerX = 0;
  int32_t centerY = 0;
  int32_t width = 0;
  int32_t height = 0;
  int32_t duration = 2000;
};

// The root of a package's track tree. Only a storyboard without tracks,
// groups or effects can be set up so far: it draws nothing. A storyboard that
// names any of them is refused, so that the item gives the package up
// instead of showing an empty sticker.
class GroupTrack {
 public:
  static const char* LogName() { return "GroupTrack"; }
  GroupTrack(void* ownerKey, const std::string& packagePath, int32_t sceneWidth, int32_t sceneHeight,
             const StickerInfo& info);
  virtual ~GroupTrack() = default;

  // `storyboard` is the description's "storyboard" object.
  virtual int32_t Init(const rapidjson::Value& storyboard, const qorRndInitInfo* info);
  virtual int32_t Rend(const qorRenderFrame* frame, qorImageParam* param);
  virtual int32_t SetSize(int32_t sceneWidth, int32_t sceneHeight);

  int32_t GetSceneWidth() const { return m_sceneWidth; }
  int32_t GetSceneHeight() const { return m_sceneHeight; }
  const StickerInfo& GetStickerInfo() const { return m_info; }
  // The time and size of the last frame handed to Rend.
  int64_t GetLastTime() const { return m_lastTime; }
  int32_t GetLastWidth() const { return m_lastWidth; }
  int32_t GetLastHeight() const { return m_lastHeight; }

 private:
  void* m_ownerKey;
  std::string m_packagePath;
  int32_t m_sceneWidth;
  int32_t m_sceneHeight;
  StickerInfo m_info;
  int64_t m_lastTime = 0;
  int32_t m_lastWidth = 0;
  int32_t m_lastHeight = 0;
};

class TrackManager : public COpenGLObject {
 public:
  static const char* LogName() { return "TrackManager"; }
  using Aspect = std::pair<int32_t, int32_t>;

  TrackManager(void* ownerKey, const std::string& packagePath, const std::string& resourceRoot);
  ~TrackManager() override;

  // 0, or -1 when the package cannot be used.
  virtual int32_t Load(const qorRndInitInfo* info);
  // 0, -1 without a root group or when the scene cannot be re-read, or the
  // root group's negative result.
  virtual int32_t Rend(const qorRenderFrame* frame, qorImageParam* param);
  virtual int32_t GetDuration() { return m_duration; }
  virtual int32_t ParseSticker(const qorRndInitInfo* info);
  // Re-fits the scene to `ratio` (width / height); the root group's result,
  // or -1.
  virtual int32_t ParseScene(float ratio);
  virtual void GetConfigPath(std::string& path);
  // The aspect class of a width x height output.
  virtual Aspect GetAspect(int32_t width, int32_t height);

  GroupTrack* GetRoot() const { return m_root.get(); }
  const Aspect& GetCurrentAspect() const { return m_aspect; }
  int32_t GetPosterTime() const { return m_posterTime; }

 private:
  // The description as JSON text into `text`; -1 when it cannot be read.
  int32_t ReadDescription(std::string& text);

  std::string m_packagePath;
  std::string m_resourceRoot;
  int32_t m_duration = 2000;
  int32_t m_posterTime = 0;
  std::map<float, Aspect> m_aspects;
  std::unique_ptr<GroupTrack> m_root;
  Aspect m_aspect{16, 9};
};

}  // namespace qor_image

class CItemImageRnd : public CRndModuleObject, public CBaseOpengl, public COpenGLObject {
 public:
  static const char* LogName() { return "CItemImageRnd"; }
  explicit CItemImageRnd(void* ownerKey);
  ~CItemImageRnd() override;

  // `info->path` is the package folder; 0 or -1 (also -1, logged, for a null
  // path).
  int32_t Init(int32_t flags, const qorRndInitInfo* info) override;
  // `param` is a qorImageParam. 0, or -1 / a track's negative result.
  int32_t Rend(qorRenderFrame* frame, void* param) override;
  // The sticker's length in ms, at least 2000.
  int32_t GetDuration() override;

  qor_image::TrackManager* GetManager() const { return m_manager.get(); }

 private:
  std::shared_ptr<qor_image::TrackManager> m_manager;
};

// Fills the 40-byte record for a new image module with `ownerKey` as the
// texture-pool owner key. 0x80100004 for a null record.
QOR_RND_API int32_t qorCreateImageRnd(qorRndModule* record, void* ownerKey);
