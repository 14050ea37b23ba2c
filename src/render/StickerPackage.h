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
#include "render/ImageTrack.h"
#include "render/OpenGLObject.h"
#include "render/RndModule.h"

namespace qor_image {

// Tracks ("track" and "trackGroup" entries together) one package may
// declare: every track holds textures and is drawn each frame, and real
// stickers hold a few dozen.
constexpr int32_t kStickerMaxTracks = 256;
// Groups nested in groups: the group tree is built, sized and drawn
// recursively, and real stickers nest a few levels.
constexpr int32_t kStickerMaxGroupDepth = 16;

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
