/*
 * Loads subtitle documents and draws them. BaseManager::Init calls the class's Load with the style
 * folder; RenderManager reads renderer.json into one 1280 x 720 text track, while StyleManager
 * picks a style file by the viewport's aspect, builds a root group at the file's scene size and
 * reloads it whenever the aspect class changes between frames.
 */
#include "subtitle/StyleManager.h"

#include "subtitle/GroupTrack.h"
#include "subtitle/TextTrack.h"

BaseManager::BaseManager(void* ownerKey, const std::string& styleFolder, const std::string& appFolder)
    : COpenGLObject(ownerKey), m_styleFolder(styleFolder), m_appFolder(appFolder) {}

BaseManager::~BaseManager() = default;

int32_t BaseManager::Init(qorSubttProp* prop) { return Load(m_styleFolder, prop) < 0 ? -1 : 0; }

RenderManager::RenderManager(void* ownerKey, const std::string& styleFolder, const std::string& appFolder)
    : BaseManager(ownerKey, styleFolder, appFolder) {}

RenderManager::~RenderManager() { m_textTrack.reset(); }

int32_t RenderManager::Load(const std::string& folder, qorSubttProp* prop) {
  if (m_doc.Load((folder + "/renderer.json").c_str()) != 0) return -1;
  m_textTrack = std::make_unique<TextTrack>(GetOwnerKey(), nullptr, folder, m_appFolder, 1280, 720);
  return m_textTrack->Init(m_doc.GetRoot(), prop) < 0 ? -1 : 0;
}

int32_t RenderManager::Rend(const qorRenderFrame* frame, qorSubttProp* prop) {
  if (!m_textTrack || !frame || !prop) return -1;
  qorRenderFrame copy = *frame;
  // Size comes from the viewport; layout, elements and text run in that order and the first
  // negative result is returned.
  copy.width = frame->viewport[2] - frame->viewport[0];
  copy.height = frame->viewport[3] - frame->viewport[1];
  int32_t r = m_textTrack->RendLayout(&copy, prop);
  if (r < 0) return r;
  r = m_textTrack->RendElements(&copy, prop);
  if (r < 0) return r;
  return m_textTrack->RendText(&copy, prop);
}

StyleManager::StyleManager(void* ownerKey, const std::string& styleFolder, const std::string& appFolder)
    : BaseManager(ownerKey, styleFolder, appFolder) {
  // Rows are upper ratio bounds in ascending order; AspectFor takes the first one at or above the
  // viewport's ratio.
  m_aspects = {{0.5625f, {9, 16}}, {0.75f, {3, 4}},  {1.0f, {1, 1}},
               {1.34f, {4, 3}},    {1.78f, {16, 9}}, {2.34f, {21, 9}}};
}

StyleManager::~StyleManager() { m_root.reset(); }

std::string StyleManager::StylePath() {
  static const std::map<Aspect, const char*> kFiles = {{{9, 16}, "/style9v16.json"}, {{3, 4}, "/style3v4.json"},
                                                       {{1, 1}, "/style1v1.json"},   {{4, 3}, "/style4v3.json"},
                                                       {{16, 9}, "/style.json"},     {{21, 9}, "/style21v9.json"}};
  auto it = kFiles.find(m_aspect);
  // An aspect missing from the table falls back to the 16:9 file.
  return m_styleFolder + (it != kFiles.end() ? it->second : "/style.json");
}

StyleManager::Aspect StyleManager::AspectFor(int32_t width, int32_t height) {
  if (height <= 0) return m_aspect;
  // 1920 x 1080 gives 1.777..., first reached by 1.78, so 16:9; 1080 x 1920 gives exactly 0.5625,
  // so 9:16. A ratio above 2.34 or a height of 0 keeps the current aspect.
  const float ratio = (float)width / (float)height;
  for (const auto& row : m_aspects)
    if (row.first >= ratio) return row.second;
  return m_aspect;
}

int32_t StyleManager::Load(const std::string& folder, qorSubttProp* prop) {
  if (m_doc.Load(StylePath().c_str()) != 0) return -1;
  CJsonNode* root = m_doc.GetRoot();
  // Scene size defaults to 1280 x 720 when the file gives none.
  const int32_t w = root->GetInt("sceneWidth", false, 1280);
  const int32_t h = root->GetInt("sceneHeight", false, 720);
  m_root = std::make_unique<GroupTrack>(GetOwnerKey(), nullptr, folder, m_appFolder, w, h);
  return m_root->Init(root, prop) < 0 ? -1 : 0;
}

int32_t StyleManager::Reload() {
  if (m_doc.Load(StylePath().c_str()) != 0) return -1;
  CJsonNode* root = m_doc.GetRoot();
  const int32_t w = root->GetInt("sceneWidth", false, 1280);
  const int32_t h = root->GetInt("sceneHeight", false, 720);
  if (!m_root) return -1;
  // The existing root is re-parsed with a null prop at the new scene size.
  return m_root->Reset(root, nullptr, w, h);
}

int32_t StyleManager::Rend(const qorRenderFrame* frame, qorSubttProp* prop) {
  if (!m_root || !frame || !prop) return -1;
  qorRenderFrame copy = *frame;
  // Tracks see time relative to the item's start.
  copy.time = frame->time - prop->startTime;
  const int32_t w = frame->viewport[2] - frame->viewport[0];
  const int32_t h = frame->viewport[3] - frame->viewport[1];
  copy.width = w;
  copy.height = h;
  const Aspect pair = AspectFor(w, h);
  // m_aspect changes before Reload, so a failed reload returns -1 once and is not retried while
  // the aspect stays the same.
  if (pair != m_aspect) {
    m_aspect = pair;
    if (Reload() < 0) return -1;
  }
  return m_root->Rend(&copy, prop);
}
