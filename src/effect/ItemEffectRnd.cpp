/*
 * Implements the effect render module. Init reads the package's config.json and takes its "type".
 * It asks the factory for one renderer for the default aspect and one for each aspect that has its
 * own config file, then builds a typeless renderer kept as m_none. Rend turns the host's
 * qorEffectParam into an EffectRenderParam. Unless InputReadsAsCopy shows the input reads the same
 * as a copy, it routes the input through m_none into a pooled copy. It then draws with the
 * renderer for the current aspect, which only a tracks package changes by frame size. It finishes
 * with m_none's alpha pass, or with the state that pass would leave when the tracks already made
 * the target opaque.
 */
#include "effect/ItemEffectRnd.h"

#include <cjson/cJSON.h>

#include <algorithm>
#include <new>

#include "core/BaseIO.h"
#include "core/BaseLog.h"
#include "core/Result.h"
#include "effect/EffectResource.h"
#include "effect/EffectTracksRnd.h"

using namespace qor_effect;

// Each module holds one reference on the shared resource manager for as long as it lives; the
// destructor gives it back.
CItemEffectRnd::CItemEffectRnd() : CRndModuleObject(nullptr) {
  CBaseObject::SetName("CItemEffectRnd");
  EffectResourceManager::AddRef();
}

CItemEffectRnd::~CItemEffectRnd() {
  EffectResourceManager::Release();
  m_none.reset();
  m_renderers.clear();
}

float CItemEffectRnd::Progress(int32_t time, int32_t duration) {
  // A zero duration gives 1 for a positive time and 0 otherwise, as the
  // limits of the division would.
  if (duration == 0) return time > 0 ? 1.0f : 0.0f;
  // For time 1500 and duration 1000, p is 1.5 and is limited to 1; a negative time gives a
  // negative p, limited to 0.
  const float p = (float)time / (float)duration;
  return std::min(std::max(p, 0.0f), 1.0f);
}

bool CItemEffectRnd::InputReadsAsCopy(const qorRenderFrame* frame) {
  // An input that is also the target would be read while it is drawn into, so that case always
  // takes the copy.
  if (!frame || !frame->inTexture || frame->inTexture == frame->targetTexture) return false;
  const int32_t w = frame->width, h = frame->height;
  // The size and format checks run first, so the GL state queries below only run for a texture
  // that could qualify.
  if (!EffectTools::ReadsTexelCentres(frame->inTexture, w, h) || !GLIsRgba8Texture(frame->inTexture, w, h))
    return false;
  // The current 2D binding is saved and bound again after the queries, so the caller's texture
  // unit is left as it was.
  GLint bound = 0;
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
  glBindTexture(GL_TEXTURE_2D, frame->inTexture);
  GLint minFilter = 0, magFilter = 0, wrapS = 0, wrapT = 0, baseLevel = -1;
  GLint swizzle[4] = {0, 0, 0, 0};
  glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &minFilter);
  glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, &magFilter);
  glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, &wrapS);
  glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, &wrapT);
  glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_BASE_LEVEL, &baseLevel);
  glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_RGBA, swizzle);
  glBindTexture(GL_TEXTURE_2D, (GLuint)bound);
  // The pool's textures: GL_LINEAR both ways (a minifying filter without
  // mipmaps reads level 0 only), clamped to the edge.
  return minFilter == GL_LINEAR && magFilter == GL_LINEAR && wrapS == GL_CLAMP_TO_EDGE && wrapT == GL_CLAMP_TO_EDGE &&
         baseLevel == 0 && swizzle[0] == GL_RED && swizzle[1] == GL_GREEN && swizzle[2] == GL_BLUE &&
         swizzle[3] == GL_ALPHA;
}

int32_t CItemEffectRnd::Init(int32_t, const qorRndInitInfo* info) {
  if (!info || !info->path) {
    QLOG_INFO("[error info] pJsonFile pointer is null");
    return qor::kErrPackage;
  }
  m_folder = info->path;
  CFileIO file;
  if (file.Load(EffectTools::JoinPath(m_folder, "config.json").c_str()) < 0) {
    QLOG_INFO("[error info] read %s error", m_folder.c_str());
    return qor::kErrFailed;
  }
  // The buffer is copied into a string so that cJSON_Parse gets a terminator and the renderers get
  // the raw text as their description.
  const std::string text(reinterpret_cast<const char*>(file.GetBuffer()), (size_t)file.GetSize());
  cJSON* root = cJSON_Parse(text.c_str());
  if (!root) {
    QLOG_INFO("[error info] root pointer is null,path dir:%s \n", m_folder.c_str());
    return qor::kErrPackage;
  }
  // A root that is not an object, such as an array or a number, fails in the same way as a missing
  // type.
  const cJSON* type = cJSON_IsObject(root) ? cJSON_GetObjectItem(root, "type") : nullptr;
  if (!cJSON_IsString(type) || !type->valuestring) {
    QLOG_INFO("[error info] type pointer is null,path dir:%s \n", m_folder.c_str());
    cJSON_Delete(root);
    return qor::kErrPackage;
  }
  const std::string typeName = type->valuestring;
  EffectRndConfig config;
  config.description = text;
  config.folder = m_folder;
  config.clearColor[3] = 1.0f;
  // The factory's result is stored even when it is empty; Rend then logs it and draws nothing with
  // it.
  m_renderers[EffectTools::kDefaultAspect] = EffectRndFactory(typeName, config);

  // Only a tracks package switches aspect by frame size; any other type always draws with the
  // default-aspect renderer.
  if (typeName == "effect_tracks") m_tracks = true;
  for (const EffectTools::AspectEntry& a : EffectTools::kAspects) {
    if (m_renderers.count(a.name)) continue;
    const std::string path = EffectTools::JoinPath(m_folder, std::string("config") + a.name + ".json");
    if (!EffectTools::IsFileExist(path)) continue;
    CFileIO aspectFile;
    if (aspectFile.Load(path.c_str()) < 0) {
      QLOG_INFO("[error info] read file %s error", path.c_str());
      cJSON_Delete(root);
      return qor::kErrFailed;
    }
    // The same config is reused: only the description changes, while the folder and the opaque
    // clear alpha carry over.
    config.description.assign(reinterpret_cast<const char*>(aspectFile.GetBuffer()), (size_t)aspectFile.GetSize());
    m_renderers[a.name] = EffectRndFactory(typeName, config);
  }
  cJSON_Delete(root);
  config.description.clear();
  // The description is cleared before the empty type is built, giving the plain renderer used for
  // the copy and the alpha pass.
  m_none = std::static_pointer_cast<EffectNoneRnd>(EffectRndFactory("", config));
  m_initialised = true;
  return 0;
}

int32_t CItemEffectRnd::Rend(qorRenderFrame* frame, void* p) {
  if (!m_initialised) {
    QLOG_INFO("init failed,config path:%s", m_folder.c_str());
    return qor::kErrFailed;
  }
  const qorEffectParam* ep = static_cast<const qorEffectParam*>(p);
  if (!frame || !ep) return qor::kErrArg;
  m_savedInput = frame->inTexture;
  m_savedTarget = frame->targetTexture;

  EffectRenderParam param;
  param.time = ep->time;
  param.unstretchedTime = ep->time;
  param.duration = ep->duration;
  param.progress = Progress(ep->time, ep->duration);
  param.intensity = ep->intensity;
  param.drawn = false;
  param.aspect = EffectTools::kDefaultAspect;

  // The renderers read the input, never write it: where it reads as a
  // pooled copy of it would (the merge's unprocessed picture, the layers'
  // filtered reads, the second frame of a switch), the copy is left out.
  EffectPooledTexture copy;
  if (m_none && !InputReadsAsCopy(frame)) {
    // `copy` holds the pooled texture until Rend returns, which keeps it valid while the renderer
    // below reads it as input.
    copy = AcquireTexture(frame->width, frame->height, GL_LINEAR);
    frame->targetTexture = copy.GetTextureId();
    // m_none draws the host's input into the copy; the frame then names the copy as input and the
    // host's target again as target.
    m_none->Rend(frame, &param);
    frame->inTexture = copy.GetTextureId();
    frame->targetTexture = m_savedTarget;
  }

  // The aspect is looked up only when the size changes; the stored size starts at 0, so the first
  // frame of non-zero size always looks it up.
  if (m_tracks && (frame->width != m_lastWidth || frame->height != m_lastHeight)) {
    m_aspect = EffectTools::GetClosestRatio(frame->width, frame->height, false);
    m_lastWidth = frame->width;
    m_lastHeight = frame->height;
    // An aspect without a renderer of its own falls back to the default-aspect one.
    if (!m_renderers.count(m_aspect)) m_aspect = EffectTools::kDefaultAspect;
  }
  param.aspect = m_aspect;

  int32_t result = 0;
  auto it = m_renderers.find(m_aspect);
  // The tracks may write the opaque alpha themselves where they write the
  // whole target last; the alpha pass after them is then left out.
  EffectTracksRnd* tracks =
      m_tracks && it != m_renderers.end() ? dynamic_cast<EffectTracksRnd*>(it->second.get()) : nullptr;
  // The tracks learn before drawing whether an alpha pass will follow, which is the case only when
  // m_none exists.
  if (tracks) tracks->SetOpaqueAfter(m_none != nullptr);
  if (it != m_renderers.end() && it->second) {
    // Results are OR-ed, so a failure in either this pass or the alpha pass makes the returned
    // value non-zero.
    result |= it->second->Rend(frame, &param);
  } else {
    QLOG_INFO("[error info] pointer is null ,init path:%s", m_folder.c_str());
  }
  if (m_none && tracks && tracks->MadeOpaque()) {
    // The state the alpha pass leaves: the target attached over the frame,
    // its blend function, blending off.
    glBindFramebuffer(GL_FRAMEBUFFER, frame->targetFbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, frame->targetTexture, 0);
    glViewport(0, 0, frame->width, frame->height);
    glBlendFuncSeparate(GL_ZERO, GL_ONE, GL_ONE, GL_ZERO);
    glDisable(GL_BLEND);
  } else if (m_none) {
    // Mode 2 is the alpha pass that the branch above stands in for when the tracks made the target
    // opaque themselves.
    result |= m_none->RendOutput(frame, &param, 2);
  }

  // The host's input and target are put back even when the copy replaced the input, so the
  // caller's frame is left as it came in.
  frame->inTexture = m_savedInput;
  frame->targetTexture = m_savedTarget;
  return result;
}

QOR_RND_API int32_t qorCreateEffectRnd(qorRndModule* record, void*) {
  if (!record) return qor::kErrArg;
  CItemEffectRnd* module = new (std::nothrow) CItemEffectRnd;
  // The record gets the generic RndModuleInit and RndModuleRend entries, which lead to this
  // module's Init and Rend.
  RndModuleFill(record, QOR_RND_MODULE_SIZE2, module);
  record->Init = RndModuleInit;
  record->Rend = RndModuleRend;
  return qor::kOk;
}
