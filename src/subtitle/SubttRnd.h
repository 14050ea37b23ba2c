// The subtitle render module behind qorCreateSubttRnd: resolves the style
// folder, fills the text record with the default style, reads the folder's
// "config.json", builds one style manager and hands it every frame, after
// making sure the record's font file is registered.
#pragma once
#include <memory>
#include <string>

#include "core/RellJson.h"
#include "render/OpenGLObject.h"
#include "render/RndModule.h"

class BaseManager;

class CItemSubttRnd : public CRndModuleObject, public COpenGLObject {
 public:
  explicit CItemSubttRnd(void* ownerKey);
  ~CItemSubttRnd() override;

  int32_t InitSubtt(int32_t reserved, const qorRndInitInfo* info, qorSubttProp* prop) override;
  int32_t Rend(qorRenderFrame* frame, void* param) override;
  int32_t SetFont(const char* fontFile, qorSubttProp* prop) override;

  BaseManager* GetManager() const { return m_manager.get(); }
  const std::string& AppFolder() const { return m_appFolder; }

 private:
  // A relative font path is taken from the application folder.
  std::string FontPath(const std::string& font) const;

  std::unique_ptr<BaseManager> m_manager;
  CRellJson m_config;
  std::string m_appFolder;
};

// The program folder without its trailing '/'.
std::string SubttAppFolder();

QOR_RND_API int32_t qorCreateSubttRnd(qorRndModule* record, void* ownerKey);
