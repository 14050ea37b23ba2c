/*
 * Implements the transition module and its two renderers. CItemSwitchRnd::Init reads config.json,
 * takes an optional "duration" and the "type", and gets the renderer from SwitchRndFactory. It
 * also builds a SwitchNoneRnd as the copier. RendPair copies the target's picture into a pooled
 * scratch texture without blending, lets the renderer draw the transition from `from` to `to`, and
 * then draws the scratch back underneath. SwitchTracksRnd maps the transition's progress onto the
 * package's authored duration and passes both frames to the effect-track renderer for the input's
 * aspect.
 */
#include "effect/ItemSwitchRnd.h"

#include <cjson/cJSON.h>

#include <algorithm>
#include <new>

#include "core/BaseIO.h"
#include "core/BaseLog.h"
#include "core/Result.h"
#include "effect/EffectResource.h"
#include "effect/EffectTools.h"

using namespace qor_effect;

namespace {

const char kSwitchVertex[] =
    "#version 330\n"
    "in vec3 i_Position;\n"
    "in vec2 i_TexturePosition;\n"
    "out vec2 uv0;\n"
    "void main() {\n"
    "  gl_Position = vec4(i_Position, 1.0);\n"
    "  uv0 = i_TexturePosition;\n"
    "}\n";

// Reads the input at (u, 1 - v) and writes the texel unchanged, alpha included.
const char kSwitchFragment[] =
    "#version 330\n"
    "in vec2 uv0;\n"
    "out vec4 o_OutputColor;\n"
    "uniform sampler2D inputImageTexture;\n"
    "void main() {\n"
    "  o_OutputColor = texture(inputImageTexture, vec2(uv0.x, 1.0 - uv0.y));\n"
    "}\n";

// Reads a whole file into `text`; false when it cannot be read.
bool ReadWhole(const std::string& path, std::string& text) {
  CFileIO file;
  if (file.Load(path.c_str()) < 0) return false;
  text.assign(reinterpret_cast<const char*>(file.GetBuffer()), (size_t)file.GetSize());
  return true;
}

}  // namespace

namespace qor_switch {

SwitchBaseRnd::~SwitchBaseRnd() {
  if (m_quadBuffer) glDeleteBuffers(1, &m_quadBuffer);
  if (m_quadArray) glDeleteVertexArrays(1, &m_quadArray);
}

int32_t SwitchBaseRnd::BindQuad() {
  // Four triangle-strip vertices of five floats each (x, y, z, u, v); the first is (-1, -1, 0)
  // with (0, 1). Bottom vertices carry v = 1 and top ones v = 0. Combined with the shader's 1 - v,
  // the two flips cancel, so texture row 0 lands on the viewport's bottom row and the picture
  // keeps its orientation.
  static const std::vector<float> kQuad = {-1, -1, 0, 0, 1, 1, -1, 0, 1, 1, -1, 1, 0, 0, 0, 1, 1, 0, 1, 0};
  if (!m_program) return -1;
  return EffectTools::SetVertexAttribs(m_program.get(), {"i_Position", "i_TexturePosition"}, kQuad, {3, 2},
                                       &m_quadBuffer, &m_quadArray);
}

int32_t SwitchNoneRnd::Init(const char*, const char*) {
  // Init reports 0 even if m_program stays empty; RendOutput then returns kErrFailed on every
  // call.
  m_program = EffectResourceManager::GetProgram(GetName(), kSwitchVertex, kSwitchFragment);
  return 0;
}

// Drawing nothing counts as success, so RendPair still goes on to draw the saved picture back.
int32_t SwitchNoneRnd::Rend(qorRenderFrame*, qorRenderFrame*, SwitchRenderParam*) { return 0; }

int32_t SwitchNoneRnd::RendOutput(qorRenderFrame* frame, SwitchRenderParam*, int32_t mode) {
  if (!frame || !m_program) return qor::kErrFailed;
  glBindFramebuffer(GL_FRAMEBUFFER, frame->targetFbo);
  // The target is attached on each call because the same framebuffer serves different targets;
  // while saving, the target is the scratch texture.
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, frame->targetTexture, 0);
  glViewport(0, 0, frame->width, frame->height);
  m_program->Use();
  BindQuad();
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, frame->inTexture);
  m_program->SetIntCached("inputImageTexture", 0);
  if (mode == 1) {
    glDisable(GL_BLEND);
  } else if (mode == 2) {
    // The blend is src*(1 - dstA) + dst*dstA: with destination alpha 0 the input replaces the
    // target, with 1 the target stays, and with 0.25 the result is 0.75 input plus 0.25 target.
    glEnable(GL_BLEND);
    glBlendFunc(GL_ONE_MINUS_DST_ALPHA, GL_DST_ALPHA);
  } else {
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  }
  glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  return 0;
}

int32_t SwitchTracksRnd::Init(const char* text, const char* folder) {
  if (!text || !folder) return qor::kErrPackage;
  EffectRndConfig config;
  config.description = text;
  config.folder = folder;
  auto main = std::make_shared<EffectTracksRnd>();
  // If the default-aspect renderer fails its Init, the whole package fails with kErrArg and no
  // other aspect is tried.
  if (main->Init(config) != 0) return qor::kErrArg;
  m_renderers[EffectTools::kDefaultAspect] = main;
  for (const EffectTools::AspectEntry& a : EffectTools::kAspects) {
    if (m_renderers.count(a.name)) continue;
    const std::string path = EffectTools::JoinPath(folder, std::string("config") + a.name + ".json");
    if (!EffectTools::IsFileExist(path)) continue;
    // Only the description is overwritten for each aspect; the folder stays the package's.
    if (!ReadWhole(path, config.description)) {
      QLOG_INFO("read file %s error", path.c_str());
      return qor::kErrFailed;
    }
    auto rnd = std::make_shared<EffectTracksRnd>();
    if (rnd->Init(config) != 0) return qor::kErrArg;
    m_renderers[a.name] = rnd;
  }
  return 0;
}

int32_t SwitchTracksRnd::Rend(qorRenderFrame* from, qorRenderFrame* to, SwitchRenderParam* sp) {
  if (!from || !sp) return qor::kErrArg;
  EffectRenderParam param;
  // With descDuration 2000 and progress 0.25, time is 500 ms: the tracks run on the package's
  // authored timeline, not on the item's own length.
  param.time = (int32_t)((float)sp->descDuration * sp->progress);
  param.unstretchedTime = param.time;
  param.duration = sp->descDuration;
  param.progress = sp->progress;
  param.intensity = 1.0f;
  // The aspect is looked up only when the size of `from` changes, and each lookup is counted for
  // GetAspectLookups.
  if (from->width != m_lastWidth || from->height != m_lastHeight) {
    ++m_aspectLookups;
    m_aspect = EffectTools::GetClosestRatio(from->width, from->height, false);
    if (!m_renderers.count(m_aspect)) m_aspect = EffectTools::kDefaultAspect;
    m_lastWidth = from->width;
    m_lastHeight = from->height;
  }
  param.aspect = m_aspect;
  // The parameters are kept for GetLastParam before the renderer is looked up, so they are
  // recorded even when that lookup fails.
  m_lastParam = param;
  auto it = m_renderers.find(m_aspect);
  if (it == m_renderers.end() || !it->second) return qor::kErrFailed;
  return it->second->RendTracks(from, to, &param);
}

}  // namespace qor_switch

namespace SwitchRndFactoryLog {
inline const char* LogName() { return "SwitchRndFactory"; }
void Created(const std::string& name) { QLOG_INFO("create switch render:%s \n", name.c_str()); }
}  // namespace SwitchRndFactoryLog

// Only the two type names are known. The creation log line is written only for a renderer whose
// Init returned 0.
std::shared_ptr<qor_switch::SwitchBaseRnd> SwitchRndFactory(const char* type, const char* text, const char* folder) {
  if (!type || !text || !folder) return nullptr;
  std::shared_ptr<qor_switch::SwitchBaseRnd> rnd;
  const std::string name = type;
  if (name == "switch_tracks")
    rnd = std::make_shared<qor_switch::SwitchTracksRnd>();
  else if (name == "switch_none")
    rnd = std::make_shared<qor_switch::SwitchNoneRnd>();
  else
    return nullptr;
  if (rnd->Init(text, folder) != 0) return nullptr;
  SwitchRndFactoryLog::Created(rnd->GetName());
  return rnd;
}

CItemSwitchRnd::CItemSwitchRnd() : CRndModuleObject(nullptr) {
  CBaseObject::SetName("CItemSwitchRnd");
  EffectResourceManager::AddRef();
}

// The renderers are released while this module still holds its reference on the resource manager.
CItemSwitchRnd::~CItemSwitchRnd() {
  m_renderer.reset();
  m_copier.reset();
  EffectResourceManager::Release();
}

float CItemSwitchRnd::Progress(int32_t time, int32_t duration) {
  if (duration == 0) return time > 0 ? 1.0f : 0.0f;
  const float p = (float)time / (float)duration;
  return std::min(std::max(p, 0.0f), 1.0f);
}

int32_t CItemSwitchRnd::Init(int32_t, const qorRndInitInfo* info) {
  if (!info || !info->path) {
    QLOG_INFO("pJsonFile pointer is null");
    return qor::kErrPackage;
  }
  m_folder = info->path;
  std::string text;
  if (!ReadWhole(EffectTools::JoinPath(m_folder, "config.json"), text)) {
    QLOG_INFO("read file %s error", m_folder.c_str());
    return qor::kErrFailed;
  }
  cJSON* root = cJSON_Parse(text.c_str());
  if (!root) {
    QLOG_INFO("root pointer is null,path dir:%s \n", m_folder.c_str());
    return qor::kErrPackage;
  }
  const cJSON* duration = cJSON_IsObject(root) ? cJSON_GetObjectItem(root, "duration") : nullptr;
  // A "duration" that is present but not a number sets 0, which makes SwitchTracksRnd's time
  // always 0; an absent one keeps 1000.
  if (duration) m_descDuration = cJSON_IsNumber(duration) ? duration->valueint : 0;
  const cJSON* type = cJSON_IsObject(root) ? cJSON_GetObjectItem(root, "type") : nullptr;
  if (!cJSON_IsString(type) || !type->valuestring) {
    QLOG_INFO("type pointer is null,path dir:%s \n", m_folder.c_str());
    cJSON_Delete(root);
    return qor::kErrPackage;
  }
  // A renderer that fails does not fail Init: the module still counts as initialised and RendPair
  // reports kErrFailed on each frame instead.
  m_renderer = SwitchRndFactory(type->valuestring, text.c_str(), m_folder.c_str());
  cJSON_Delete(root);
  if (!m_renderer) QLOG_INFO("[error info] init failed,path:%s", m_folder.c_str());
  // SwitchNoneRnd::Init ignores both arguments, so nulls are accepted here.
  m_copier = std::make_shared<qor_switch::SwitchNoneRnd>();
  m_copier->Init(nullptr, nullptr);
  m_initialised = true;
  return 0;
}

int32_t CItemSwitchRnd::RendPair(qorRenderFrame* from, qorRenderFrame* to, void* p) {
  if (!m_initialised) {
    QLOG_INFO("[error info] CItemSwitchRnd init failed,path:%s", m_folder.c_str());
    return qor::kErrFailed;
  }
  if (!from && !to) return qor::kErrFailed;
  // With only `to` given, both pointers name it and the transition runs from that frame to itself.
  if (!from) from = to;
  if (!to) to = from;
  const qorEffectParam* ep = static_cast<const qorEffectParam*>(p);
  if (!ep) return qor::kErrArg;

  // The scratch texture takes the size of `from`; the save and the restore below both draw with
  // that frame's size.
  EffectPooledTexture scratch = AcquireTexture(from->width, from->height, GL_LINEAR);

  SwitchRenderParam sp;
  sp.time = ep->time;
  sp.progress = Progress(ep->time, ep->duration);
  sp.duration = ep->duration;
  sp.descDuration = m_descDuration;
  m_lastParam = sp;

  // Save the target's picture into the scratch texture.
  qorRenderFrame save = *from;
  // The save reads the target as its input and writes into the scratch texture. Mode 1 disables
  // blending, so the scratch takes the target's colour and alpha as they are.
  save.inTexture = from->targetTexture;
  save.targetTexture = scratch.GetTextureId();
  int32_t saved = m_copier->RendOutput(&save, &sp, 1);

  if (!m_renderer) {
    QLOG_INFO("[error info] render pointer is null");
    return qor::kErrFailed;
  }
  const int32_t drawn = m_renderer->Rend(from, to, &sp);

  int32_t restored = 0;
  // The saved picture is drawn back only when both the save and the transition returned 0;
  // otherwise the target keeps what the renderer left.
  if (saved == 0 && drawn == 0) {
    qorRenderFrame restore = *from;
    restore.inTexture = scratch.GetTextureId();
    restored = m_copier->RendOutput(&restore, &sp, 2);
  }
  // Results are OR-ed, so any non-zero step makes the returned value non-zero.
  return saved | drawn | restored;
}

QOR_RND_API int32_t qorCreateSwitchRnd(qorRndModule* record, int32_t) {
  if (!record) return qor::kErrArg;
  CItemSwitchRnd* module = new (std::nothrow) CItemSwitchRnd;
  RndModuleFill(record, QOR_RND_MODULE_SIZE2, module);
  record->Init = RndModuleInit;
  record->SwitchRend = SwitchRndRend;
  return qor::kOk;
}
