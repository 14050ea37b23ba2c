/*
 * Small GL helpers that read and resize texture storage, bind a texture as a framebuffer colour
 * target, fill in default sizes and load an interleaved quad; each leaves GL_TEXTURE_2D bound or
 * unbound as its declaration states.
 */
#include "render/QuadGl.h"

namespace quad_gl {

void TextureSize(GLuint texture, int32_t* width, int32_t* height) {
  GLint w = 0, h = 0;
  glBindTexture(GL_TEXTURE_2D, texture);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &w);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &h);
  *width = w;
  *height = h;
}

void FitTexture(GLuint texture, int32_t width, int32_t height, GLint internalFormat) {
  int32_t w = 0, h = 0;
  TextureSize(texture, &w, &h);
  // Storage is reallocated only when the size differs; an equal size keeps the contents, filters
  // and existing format even if internalFormat differs.
  if (w != width || h != height) {
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    // With null data the storage is allocated with undefined contents, which BindTarget clears
    // when asked to.
    glTexImage2D(GL_TEXTURE_2D, 0, internalFormat, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  }
  glBindTexture(GL_TEXTURE_2D, 0);
}

void BindTarget(GLuint framebuffer, GLuint texture, int32_t width, int32_t height, bool clear, GLint internalFormat,
                const float clearRgb[3]) {
  if (clear) FitTexture(texture, width, height, internalFormat);
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
  if (clear) {
    // Alpha is always 0, so a cleared target is fully transparent.
    glClearColor(clearRgb[0], clearRgb[1], clearRgb[2], 0.0f);
    glClear(GL_COLOR_BUFFER_BIT);
  }
}

void DefaultSizes(GLuint target, GLuint input, int32_t* width, int32_t* height, float* contentWidth,
                  float* contentHeight) {
  // Either dimension being 0 reloads both from the target texture.
  if (*width == 0 || *height == 0) TextureSize(target, width, height);
  if (*contentWidth == 0 || *contentHeight == 0) {
    int32_t w = 0, h = 0;
    TextureSize(input, &w, &h);
    *contentWidth = (float)w;
    *contentHeight = (float)h;
  }
  glBindTexture(GL_TEXTURE_2D, 0);
}

void SetupQuad(GLuint* vertexArray, GLuint* vertexBuffer, const float* quad, GLsizeiptr bytes, GLuint program) {
  // Handles are generated only while they are 0, so repeated calls reuse them and only reload the
  // buffer data.
  if (!*vertexArray) glGenVertexArrays(1, vertexArray);
  glBindVertexArray(*vertexArray);
  if (!*vertexBuffer) glGenBuffers(1, vertexBuffer);
  glBindBuffer(GL_ARRAY_BUFFER, *vertexBuffer);
  glBufferData(GL_ARRAY_BUFFER, bytes, quad, GL_STATIC_DRAW);
  if (!program) return;
  const GLint pos = glGetAttribLocation(program, "aVertexPos");
  const GLint tex = glGetAttribLocation(program, "aTexturPos");
  if (pos >= 0) {
    // A stride of 20 is five 4-byte floats; the texture coordinate starts at byte 12, after x, y
    // and z.
    glVertexAttribPointer((GLuint)pos, 3, GL_FLOAT, GL_FALSE, 20, (const void*)0);
    glEnableVertexAttribArray((GLuint)pos);
  }
  if (tex >= 0) {
    glVertexAttribPointer((GLuint)tex, 2, GL_FLOAT, GL_FALSE, 20, (const void*)12);
    glEnableVertexAttribArray((GLuint)tex);
  }
}

}  // namespace quad_gl
