// One node of a style's track tree: an optional text track, nested groups
// and element tracks sharing one time frame (stretched to the item by time
// amendment). Its transform animations go down to every descendant; its
// other effects form a post-effect chain run on the group's picture before
// it is blended over the target.
#pragma once
#include <memory>
#include <vector>

#include "subtitle/BaseTrack.h"

class TextTrack;

class GroupTrack : public BaseTrack {
 public:
  GroupTrack(void* ownerKey, GroupTrack* parent, const std::string& styleFolder, const std::string& appFolder,
             int32_t width, int32_t height);
  ~GroupTrack() override;

  int32_t Init(const CJsonNode* node, qorSubttProp* prop) override;
  int32_t Rend(const qorRenderFrame* frame, qorSubttProp* prop) override;
  int64_t GetEnd() override;
  void AddParentTransform(const CJsonNode* node) override;
  // Resets the group with another description at another size.
  int32_t SetSize(const CJsonNode* node, qorSubttProp* prop, int32_t width, int32_t height) override;
  void parseParams(const CJsonNode* node) override;
  virtual int32_t ParseGroup(const CJsonNode* node, qorSubttProp* prop);
  virtual int32_t CompositeGroup(const qorRenderFrame& frame);
  virtual void CanvasSize(int32_t* width, int32_t* height) { (void)width, (void)height; }

  int32_t Reset(const CJsonNode* node, qorSubttProp* prop, int32_t width, int32_t height) {
    return SetSize(node, prop, width, height);
  }
  TextTrack* GetTextTrack() const { return m_textTrack.get(); }
  const std::vector<std::shared_ptr<BaseTrack>>& Children() const { return m_children; }
  int32_t Duration() const { return m_duration; }

 private:
  std::unique_ptr<TextTrack> m_textTrack;
  std::vector<std::shared_ptr<BaseTrack>> m_children;
  int32_t m_duration = 0;
};
