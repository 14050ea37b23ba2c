// The track tree of a sticker package. Every track has a window in its
// parent's time (clip start and length), a reaction to an item longer than
// the sticker (keep, stretch or shift the window), optional repetition, a
// media source and a blending mode. Groups hold nested groups and element
// tracks, give them a common time base and draw them in order. Element
// tracks pick the source frame for their time, draw it placed and
// transformed into a texture of their own and blend that into the output.
#pragma once
#include <rapidjson/document.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/QorRecords.h"
#include "render/ImageEffect.h"
#include "render/ImageVectorTextures.h"
#include "render/OpenGLObject.h"

namespace qor_image {

// stickerCenterX, stickerCenterY, stickerWidth, stickerHeight, stickerDuration.
struct StickerInfo {
  int32_t centerX = 0;
  int32_t centerY = 0;
  int32_t width = 0;
  int32_t height = 0;
  int32_t duration = 2000;
};

// Track length meaning "no end".
constexpr int32_t kOpenEnd = 2147483647;

class GroupTrack;

class BaseTrack : public COpenGLObject {
 public:
  static const char* LogName() { return "BaseTrack"; }
  enum { kNoChange = 0, kChangeDuration = 1, kTranslation = 2 };

  BaseTrack(void* ownerKey, GroupTrack* parent, const std::string& folder, const std::string& resourceRoot,
            int32_t sceneWidth, int32_t sceneHeight, const StickerInfo& info);
  ~BaseTrack() override;

  virtual int32_t Init(const rapidjson::Value& node, const qorRndInitInfo* info) = 0;
  virtual int32_t Rend(const qorRenderFrame* frame, qorImageParam* param) = 0;
  virtual int32_t SetSize(int32_t sceneWidth, int32_t sceneHeight);
  virtual int32_t GetEndTime();
  virtual int32_t GetRootDuration();
  virtual void AddParentTransform(const rapidjson::Value& node);
  // Name tables; a missing or unknown name gives 0.
  virtual int32_t GetTimeAmendmentMode(const char* name);
  virtual int32_t GetCafLoopMode(const char* name);
  virtual int32_t GetBlendingMode(const char* name);
  // Clears `texture` to transparent black as colour attachment 0 of
  // `framebuffer`, giving it width x height storage when its size differs.
  virtual void PrepareTarget(GLuint framebuffer, GLuint texture, int32_t width, int32_t height);
  // Timing, source, loop, repetition and blending keys of `node`.
  virtual void parseCommonTrackParams(const rapidjson::Value& node);
  // Makes the track effect from the node's "effect" list (the first
  // "transform" entry), else a default transform effect.
  virtual void parseParams(const rapidjson::Value& node);
  // The track effect's base placement for a centre (x, y) in output pixels
  // from the output centre, drawing `frame`'s input into its target.
  virtual void CalcTransform(ImageEffectRendInfo* info, float x, float y, const qorRenderFrame* frame);
  // Maps the parent's time `t` for an item of `itemDuration` ms into this
  // track's time; false when the track is not visible then.
  virtual bool MapTime(int64_t t, int64_t itemDuration, int32_t* local);
  // The duration handed to the children and the effect.
  virtual int32_t GetEffectiveDuration(int64_t itemDuration);

  int32_t GetClipStart() const { return m_clipStart; }
  int32_t GetClipDuration() const { return m_clipDuration; }
  int32_t GetMode() const { return m_mode; }
  int32_t GetLoopMode() const { return m_loopMode; }
  int32_t GetBlending() const { return m_blending; }
  bool GetRepeat() const { return m_repeat; }
  int32_t GetRepeatInterval() const { return m_repeatInterval; }
  float GetSourceFrameRate() const { return m_frameRate; }
  int32_t GetSceneWidth() const { return m_sceneWidth; }
  int32_t GetSceneHeight() const { return m_sceneHeight; }
  const StickerInfo& GetStickerInfo() const { return m_info; }
  const std::shared_ptr<ImageVectorTextures2>& GetFrames() const { return m_frames; }
  const std::shared_ptr<ImageVectorTextures2>& GetSecondFrames() const { return m_secondFrames; }
  TransformEffect* GetEffect() const { return m_effect.get(); }

 protected:
  // The part of the item longer than the sticker.
  int64_t Excess(int64_t itemDuration);
  std::string OwnerText() const;

  GroupTrack* m_parent;
  std::string m_folder;
  std::string m_resourceRoot;
  int32_t m_sceneWidth;
  int32_t m_sceneHeight;
  int32_t m_rootDuration = 0;
  std::unique_ptr<TransformEffect> m_effect;
  StickerInfo m_info;
  int32_t m_mode = kNoChange;
  int32_t m_clipStart = 0;
  int32_t m_clipDuration = kOpenEnd;
  std::string m_source;
  std::string m_secondSource;
  float m_frameRate = 30.0f;
  int32_t m_loopMode = 0;
  bool m_repeat = false;
  int32_t m_repeatInterval = 0;
  int32_t m_blending = 0;
  std::shared_ptr<ImageVectorTextures2> m_frames;
  std::shared_ptr<ImageVectorTextures2> m_secondFrames;
  // A source name left the package folder: nothing was loaded.
  bool m_badSource = false;
};

class GroupTrack : public BaseTrack {
 public:
  static const char* LogName() { return "GroupTrack"; }
  using BaseTrack::BaseTrack;

  int32_t Init(const rapidjson::Value& node, const qorRndInitInfo* info) override;
  int32_t Rend(const qorRenderFrame* frame, qorImageParam* param) override;
  int32_t SetSize(int32_t sceneWidth, int32_t sceneHeight) override;
  int32_t GetEndTime() override;
  void AddParentTransform(const rapidjson::Value& node) override;
  // Adds the "transform" entries of the node's "effect" list to every track
  // below the group.
  void parseParams(const rapidjson::Value& node) override;
  virtual int32_t parseTrackParams(const rapidjson::Value& node, const qorRndInitInfo* info);

  const std::vector<std::shared_ptr<BaseTrack>>& GetChildren() const { return m_children; }
  // Adds a child after those of the description.
  void AddChild(std::shared_ptr<BaseTrack> child) { m_children.push_back(std::move(child)); }
  int32_t GetGroupDuration() const { return m_groupDuration; }
  // The time and size of the last frame drawn (the root's copy).
  int64_t GetLastTime() const { return m_lastTime; }
  int32_t GetLastWidth() const { return m_lastWidth; }
  int32_t GetLastHeight() const { return m_lastHeight; }

 private:
  std::vector<std::shared_ptr<BaseTrack>> m_children;
  int32_t m_groupDuration = 0;
  int64_t m_lastTime = 0;
  int32_t m_lastWidth = 0;
  int32_t m_lastHeight = 0;
};

// The element track: one picture sequence or video, placed and sized in the
// scene ("stickerCenterX", "stickerCenterY", "width", "height").
class CommonTrack : public BaseTrack {
 public:
  static const char* LogName() { return "CommonTrack"; }
  CommonTrack(void* ownerKey, GroupTrack* parent, const std::string& folder, const std::string& resourceRoot,
              int32_t sceneWidth, int32_t sceneHeight, const StickerInfo& info);
  ~CommonTrack() override;

  // Reads the node and makes the track's own texture name; 0.
  int32_t Init(const rapidjson::Value& node, const qorRndInitInfo* info) override;
  // Draws the frame of the source for the frame's time: 0, also when nothing
  // is drawn, or the track effect's negative result.
  int32_t Rend(const qorRenderFrame* frame, qorImageParam* param) override;
  void AddParentTransform(const rapidjson::Value& node) override;
  virtual int32_t parseTrackParams(const rapidjson::Value& node);

  float GetCenterX() const { return m_centerX; }
  float GetCenterY() const { return m_centerY; }
  int32_t GetWidth() const { return m_width; }
  int32_t GetHeight() const { return m_height; }
  GLuint GetOwnTexture() const { return m_texture; }

 private:
  float m_centerX = 0;
  float m_centerY = 0;
  int32_t m_width;
  int32_t m_height;
  GLuint m_texture = 0;
  int32_t m_frameCount = 0;
  int32_t m_secondFrameCount = 0;
};

}  // namespace qor_image
