// The managers of a subtitle style package: RenderManager draws a "huazi"
// package with one text track described by "renderer.json"; StyleManager
// builds a tree of tracks from the style file of the output's aspect ratio
// and reloads it when the aspect changes.
#pragma once
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "core/QorRecords.h"
#include "core/RellJson.h"
#include "render/OpenGLObject.h"

class GroupTrack;
class TextTrack;

class BaseManager : public COpenGLObject {
 public:
  BaseManager(void* ownerKey, const std::string& styleFolder, const std::string& appFolder);
  ~BaseManager() override;

  // Load with the manager's style folder; 0 or -1.
  virtual int32_t Init(qorSubttProp* prop);
  virtual int32_t Rend(const qorRenderFrame* frame, qorSubttProp* prop) = 0;
  virtual int32_t Load(const std::string& folder, qorSubttProp* prop) = 0;

 protected:
  std::string m_styleFolder;
  std::string m_appFolder;
  CRellJson m_doc;
};

class RenderManager : public BaseManager {
 public:
  RenderManager(void* ownerKey, const std::string& styleFolder, const std::string& appFolder);
  ~RenderManager() override;
  int32_t Rend(const qorRenderFrame* frame, qorSubttProp* prop) override;
  int32_t Load(const std::string& folder, qorSubttProp* prop) override;
  TextTrack* GetTextTrack() const { return m_textTrack.get(); }

 private:
  std::unique_ptr<TextTrack> m_textTrack;
};

class StyleManager : public BaseManager {
 public:
  using Aspect = std::pair<int32_t, int32_t>;

  StyleManager(void* ownerKey, const std::string& styleFolder, const std::string& appFolder);
  ~StyleManager() override;
  int32_t Rend(const qorRenderFrame* frame, qorSubttProp* prop) override;
  int32_t Load(const std::string& folder, qorSubttProp* prop) override;
  // Reloads the style file of the current aspect into the root group.
  virtual int32_t Reload();
  // The style file of the current aspect.
  virtual std::string StylePath();
  // The aspect pair of a rectangle; wider than every row: the current pair.
  virtual Aspect AspectFor(int32_t width, int32_t height);

  Aspect CurrentAspect() const { return m_aspect; }
  GroupTrack* GetRoot() const { return m_root.get(); }

 private:
  std::map<float, Aspect> m_aspects;
  std::unique_ptr<GroupTrack> m_root;
  Aspect m_aspect{16, 9};
};
