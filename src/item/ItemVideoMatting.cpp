#include "item/ItemVideoMatting.h"

#include "core/ItemParam.h"
#include "core/Result.h"
#include "core/ShaderImp.h"
#include "item/ItemGlUtil.h"
#include "item/ShaderText.h"

using namespace qor;

CItemVideoMatting::CItemVideoMatting(CBaseInst* inst) : CBaseObject(inst) { SetName("CItemVideoMatting"); }

CItemVideoMatting::~CItemVideoMatting() {
  delete blurProgram;
  delete keyProgram;
  delete compositeProgram;
  if (vertexBuffer) glDeleteBuffers(1, &vertexBuffer);
  if (vertexArray) glDeleteVertexArrays(1, &vertexArray);
}

int32_t CItemVideoMatting::SetParam(int32_t id, int32_t value) {
  switch (id) {
    case QOR_PARAM_KEY_COLOR:
      keyColor = value;
      keyComponents[0] = (value & 0xFF) / 255.0f;
      keyComponents[1] = ((value >> 8) & 0xFF) / 255.0f;
      keyComponents[2] = ((value >> 16) & 0xFF) / 255.0f;
      break;
    case QOR_PARAM_KEY_TOLERANCE:
      tolerance = value / 100.0f;
      break;
    case QOR_PARAM_KEY_STRENGTH:
      edge = value / 100.0f;
      break;
    default:
      break;
  }
  return kOk;
}

int32_t CItemVideoMatting::GetParam(int32_t id, int32_t* value) {
  if (!value) return kOk;
  // Percentages are rounded back: 0.37f * 100 would truncate to 36.
  if (id == QOR_PARAM_KEY_COLOR) *value = keyColor;
  if (id == QOR_PARAM_KEY_TOLERANCE) *value = (int32_t)(tolerance * 100.0 + 1e-4);
  if (id == QOR_PARAM_KEY_STRENGTH) *value = (int32_t)(edge * 100.0 + 1e-4);
  return kOk;
}

int32_t CItemVideoMatting::CreateProgram(CShaderImp** out, const char* vertex, const char* fragment) {
  if (!out) return kErrArg;
  return itemgl::BuildProgram(vertex, fragment, out);
}

void CItemVideoMatting::CreatePrograms(qorRenderFrame* frame) {
  (void)frame;
  if (!vertexBuffer) glGenBuffers(1, &vertexBuffer);
  if (!vertexArray) glGenVertexArrays(1, &vertexArray);
  if (!blurProgram) CreateProgram(&blurProgram, kShaderMattingBlurVert, kShaderMattingBlurFrag);
  if (!keyProgram) CreateProgram(&keyProgram, kShaderMattingVert, kShaderMattingKeyFrag);
  if (!compositeProgram) CreateProgram(&compositeProgram, kShaderMattingVert, kShaderMattingCompositeFrag);
}

void CItemVideoMatting::SetupVertices(CShaderImp* program) {
  itemgl::LoadQuad(program, vertexArray, vertexBuffer, quad);
}

int32_t CItemVideoMatting::Process(qorRenderFrame* f, const GLuint* work, int32_t index) {
  if (tolerance <= 0.001f || keyColor == 0) return kErrState;
  if (!f || !work || index < 0) return kErrArg;
  if (!blurProgram) {
    workWidth = f->viewport[2];
    workHeight = f->viewport[3];
    CreatePrograms(f);
  }
  if (!blurProgram || !keyProgram || !compositeProgram) return kErrFailed;
  const GLuint input = f->inTexture;
  int32_t i = index;
  auto next = [&]() -> GLuint { return work[(i++) % 2]; };
  const float ww = workWidth > 0 ? (float)workWidth : 1.0f;
  const float wh = workHeight > 0 ? (float)workHeight : 1.0f;

  // Horizontal blur.
  GLuint t1 = next();
  if (!itemgl::AttachTexture(t1)) return kErrFailed;
  blurProgram->Use();
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, input);
  blurProgram->SetInt("inputImageTexture", 0);
  blurProgram->SetFloat("texelWidthOffset", edge * 3 / ww);
  blurProgram->SetFloat("texelHeightOffset", 0);
  glViewport(0, 0, f->viewport[2], f->viewport[3]);
  SetupVertices(blurProgram);
  glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);

  // Vertical blur.
  GLuint t2 = next();
  if (!itemgl::AttachTexture(t2)) {
    blurProgram->Unuse();
    return kErrFailed;
  }
  glBindTexture(GL_TEXTURE_2D, t1);
  blurProgram->SetFloat("texelWidthOffset", 0);
  blurProgram->SetFloat("texelHeightOffset", edge * 3 / wh);
  SetupVertices(blurProgram);
  glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  blurProgram->Unuse();

  // Key mask.
  GLuint t3 = next();
  if (!itemgl::AttachTexture(t3)) return kErrFailed;
  keyProgram->Use();
  glBindTexture(GL_TEXTURE_2D, t2);
  keyProgram->SetInt("inputImageTexture", 0);
  keyProgram->SetVec3("originColor", glm::vec3(keyComponents[0], keyComponents[1], keyComponents[2]));
  keyProgram->SetFloat("positionX", 0);
  keyProgram->SetFloat("positionY", 1);
  keyProgram->SetFloat("tolerance", tolerance);
  keyProgram->SetFloat("softness", 0.25f);
  keyProgram->SetInt("isColorInput", 1);
  SetupVertices(keyProgram);
  glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  keyProgram->Unuse();

  // Composite.
  GLuint t4 = next();
  if (!itemgl::AttachTexture(t4)) return kErrFailed;
  compositeProgram->Use();
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, input);
  compositeProgram->SetInt("inputImageTexture", 0);
  glActiveTexture(GL_TEXTURE1);
  glBindTexture(GL_TEXTURE_2D, t3);
  compositeProgram->SetInt("maskTexture", 1);
  compositeProgram->SetVec3("maskColor", glm::vec3(0, 0, 0));
  compositeProgram->SetVec3("originColor", glm::vec3(keyComponents[0], keyComponents[1], keyComponents[2]));
  SetupVertices(compositeProgram);
  glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  glBindTexture(GL_TEXTURE_2D, 0);
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, 0);
  compositeProgram->Unuse();
  f->inTexture = t4;
  return kOk;
}
