/*
 * Implements the subtitle render module. It resolves the style folder, fills the caller's text
 * record with default style values, picks a manager by the "type" field of the folder's
 * config.json and forwards every frame to it. Font files named in the record are registered with
 * FontManager before drawing. Construction adds, and destruction removes, one user of the owner's
 * shared programs.
 */
#include "subtitle/SubttRnd.h"

#include <new>
#include <vector>

#include "core/OsLayer.h"
#include "core/Result.h"
#include "subtitle/FontManager.h"
#include "subtitle/StyleManager.h"
#include "subtitle/SubttLog.h"
#include "subtitle/SubttProgram.h"

using namespace qor;

// Returns an empty string when ModuleGetDir fails; trailing '/' characters are stripped, but a
// lone "/" is kept.
std::string SubttAppFolder() {
  std::vector<char> buf(4096);
  if (ModuleGetDir(nullptr, buf.data(), (int32_t)buf.size()) != 0) return std::string();
  std::string dir(buf.data());
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir;
}

CItemSubttRnd::CItemSubttRnd(void* ownerKey)
    : CRndModuleObject(nullptr), COpenGLObject(ownerKey), m_appFolder(SubttAppFolder()) {
  SetName("CItemSubttRnd");
  // Paired with SubttProgramRemoveUser in the destructor, which uses the same owner key turned
  // into an integer.
  SubttProgramAddUser((int64_t)(intptr_t)ownerKey);
}

CItemSubttRnd::~CItemSubttRnd() {
  // The manager goes first, so its objects are gone before the last user of this owner releases
  // the shared programs.
  m_manager.reset();
  SubttProgramRemoveUser((int64_t)(intptr_t)GetOwnerKey());
}

std::string CItemSubttRnd::FontPath(const std::string& font) const {
  // Empty and absolute paths are kept as they are; "fonts/a.ttf" becomes the application folder
  // plus "/fonts/a.ttf".
  if (font.empty() || font[0] == '/') return font;
  return m_appFolder + "/" + font;
}

int32_t CItemSubttRnd::InitSubtt(int32_t, const qorRndInitInfo* info, qorSubttProp* prop) {
  m_appFolder = SubttAppFolder();
  const std::string given = info && info->path ? info->path : "";
  // With no path given, the default huazi style under the application folder is used.
  const std::string folder = given.empty() ? m_appFolder + "/res/subtt/huazi/default" : given;
  // A null prop is allowed; then only the resource steps below run.
  if (prop) {
    prop->Path = folder;
    prop->Text.clear();
    prop->fontName = "System";
    prop->Font.clear();
    prop->baseSize = 0.1f;
    prop->posX = prop->posY = 0;
    prop->Scale = 1;
    prop->Angle = 0;
    prop->colorRed = prop->colorGreen = prop->colorBlue = 255;
    prop->Alpha = 255;
    prop->Bold = prop->Underline = prop->Italic = prop->Border = 0;
    prop->boardWidth = 25;
    prop->boardColorRed = prop->boardColorGreen = prop->boardColorBlue = 0;
    prop->Box = 0;
    prop->boxColorRed = prop->boxColorGreen = prop->boxColorBlue = 0;
    prop->boxColorApha = 255;
    prop->Shadow = 0;
    prop->shadowColorRed = prop->shadowColorGreen = prop->shadowColorBlue = 0;
    prop->shadowColorAlpha = 204;
    prop->shadowBlue = 5;
    prop->shadowDist = 5;
    prop->shadowRotate = 45;
    prop->codeSpace = prop->lineSpace = 0;
    prop->Align = 0;
    prop->cursorLine = -1;
    prop->cursorColumn = -1;
    prop->caretLineLen = -1;
  }
  // A missing or unreadable config.json ends initialisation with no manager, so Rend returns -1.
  if (m_config.Load((folder + "/config.json").c_str()) != 0) {
    SUBTT_LOG("CItemSubttRnd::Init", "Open Resource Path Failed: %s", given.c_str());
    return -1;
  }
  const char* type = m_config.GetRoot() ? m_config.GetRoot()->GetValue("type") : nullptr;
  // Only type "huazi" gets a RenderManager; any other value, a missing type or a missing root gets
  // a StyleManager.
  if (type && std::string(type) == "huazi")
    m_manager.reset(new (std::nothrow) RenderManager(GetOwnerKey(), folder, m_appFolder));
  else
    m_manager.reset(new (std::nothrow) StyleManager(GetOwnerKey(), folder, m_appFolder));
  if (!m_manager) {
    SUBTT_LOG("CItemSubttRnd::Init", "Open Resource Path Failed: %s", given.c_str());
    return -1;
  }
  if (m_manager->Init(prop) < 0) {
    SUBTT_LOG("CItemSubttRnd::Init", "Rend Manager Init Failed");
    // Dropping the manager makes later Rend calls return -1 instead of drawing a half-loaded
    // style.
    m_manager.reset();
    return -1;
  }
  return 0;
}

int32_t CItemSubttRnd::Rend(qorRenderFrame* frame, void* param) {
  qorSubttProp* prop = static_cast<qorSubttProp*>(param);
  // The font is registered on every frame that names one. The registered family fills fontName
  // only when the caller left it empty.
  if (prop && !prop->Font.empty()) {
    std::string family;
    if (FontManager::GetInstance()->RegisterFont(FontPath(prop->Font), family) != 0)
      SUBTT_LOG("CItemSubttRnd::Rend", "RegisterFont %s Failed", prop->Font.c_str());
    else if (prop->fontName.empty())
      prop->fontName = family;
  }
  // Font registration above runs even when there is no manager.
  if (!m_manager) return -1;
  return m_manager->Rend(frame, prop);
}

int32_t CItemSubttRnd::SetFont(const char* fontFile, qorSubttProp* prop) {
  if (!fontFile || !prop) return kErrArg;
  // An empty name is accepted and leaves the record unchanged.
  if (!*fontFile) return 0;
  std::string family;
  if (FontManager::GetInstance()->RegisterFont(FontPath(fontFile), family) != 0) {
    SUBTT_LOG("CItemSubttRnd::Rend", "RegisterFont %s Failed", fontFile);
    return -1;
  }
  // Unlike Rend, this overwrites any fontName already set.
  prop->fontName = family;
  prop->Font = fontFile;
  return 0;
}

QOR_RND_API int32_t qorCreateSubttRnd(qorRndModule* record, void* ownerKey) {
  if (!record) return kErrArg;
  CItemSubttRnd* module = new (std::nothrow) CItemSubttRnd(ownerKey);
  // The record gets the module and three entry points on top of the common fields.
  RndModuleFill(record, QOR_RND_MODULE_SIZE3, module);
  record->SubttInit = SubttRndInit;
  record->Rend = SubttRndRend;
  record->SetFont = SubttRndSetFont;
  return kOk;
}
