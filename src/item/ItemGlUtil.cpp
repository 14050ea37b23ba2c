/*
 * Helper functions that wrap common OpenGL steps for the item kinds: building a shader program
 * from two source texts, loading a quad of five floats per vertex into a vertex array, making and
 * freeing empty RGBA textures, and attaching a texture to the bound framebuffer. Each function
 * stands alone and acts on the current GL context and its bindings.
 */
#include "item/ItemGlUtil.h"

#include <string>

#include "core/BaseLog.h"
#include "core/Result.h"
#include "core/ShaderImp.h"
#include "item/ShaderText.h"

namespace itemgl {

int32_t BuildProgram(const char* vertex, const char* fragment, CShaderImp** out) {
  // A null out pointer is rejected before any GL work is done.
  if (!out) return qor::kErrArg;
  // The version line is prepended here, so the shader texts passed in must start without one.
  std::string vs = std::string(QOR_GLSL_VERSION) + vertex;
  std::string fs = std::string(QOR_GLSL_VERSION) + fragment;
  CShaderImp* program = new CShaderImp(vs.c_str(), fs.c_str(), nullptr, nullptr);
  if (program->Build() != 0) {
    delete program;
    *out = nullptr;
    // Only one pending GL error is read and logged; the failure answer does not depend on it.
    GLenum err = glGetError();
    if (err != GL_NO_ERROR)
      QLOG_WARN("Create video render gl error. GL_ERR_CODE:%d, %s ", (int)err,
                reinterpret_cast<const char*>(glewGetErrorString(err)));
    return qor::kErrFailed;
  }
  *out = program;
  return qor::kOk;
}

void LoadQuad(const CShaderImp* program, GLuint vao, GLuint vbo, const float* quad) {
  glBindVertexArray(vao);
  glBindBuffer(GL_ARRAY_BUFFER, vbo);
  // The 80 bytes are four vertices of five floats each (x, y, z, then u, v), which matches the
  // 20-byte stride and the 12-byte offset of the texture coordinates below.
  glBufferData(GL_ARRAY_BUFFER, 80, quad, GL_STATIC_DRAW);
  GLint pos = glGetAttribLocation(program->GetProgram(), "aVertexPos");
  GLint tex = glGetAttribLocation(program->GetProgram(), "aTexturPos");
  // An attribute the program lacks, or one the shader compiler removed, has location -1 and is
  // left unset.
  if (pos >= 0) {
    glVertexAttribPointer((GLuint)pos, 3, GL_FLOAT, GL_FALSE, 20, (const void*)0);
    glEnableVertexAttribArray((GLuint)pos);
  }
  if (tex >= 0) {
    glVertexAttribPointer((GLuint)tex, 2, GL_FLOAT, GL_FALSE, 20, (const void*)12);
    glEnableVertexAttribArray((GLuint)tex);
  }
}

GLuint MakeTexture(int32_t width, int32_t height, GLint filter) {
  GLuint t = 0;
  glGenTextures(1, &t);
  glBindTexture(GL_TEXTURE_2D, t);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  // Passing null data gives storage of the given size with undefined contents, and the texture is
  // unbound again before returning.
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  glBindTexture(GL_TEXTURE_2D, 0);
  return t;
}

bool AttachTexture(GLuint texture) {
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
  return glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
}

void DeleteTexture(GLuint* texture) {
  // A zero name is skipped, and the name is cleared afterwards, so a second call does nothing.
  if (*texture) glDeleteTextures(1, texture);
  *texture = 0;
}

}  // namespace itemgl
