// GL steps shared by the effects that draw one textured quad into a texture
// target: the subtitle effects and tracks and the sticker image effects and
// tracks. Every function runs on the thread of the current GL context.
#pragma once
#include <GL/glew.h>

#include <cstdint>

namespace quad_gl {

// Binds `texture` to GL_TEXTURE_2D and reads the size of its level 0; the
// texture stays bound.
void TextureSize(GLuint texture, int32_t* width, int32_t* height);

// Gives `texture` a width x height storage of `internalFormat` (linear
// filtering, edges clamped) when its size differs; GL_TEXTURE_2D is unbound
// afterwards.
void FitTexture(GLuint texture, int32_t width, int32_t height, GLint internalFormat);

// Binds `framebuffer` with `texture` as its colour attachment 0. With
// `clear`, the texture is first fitted to width x height and the target is
// cleared to (clearRgb, 0).
void BindTarget(GLuint framebuffer, GLuint texture, int32_t width, int32_t height, bool clear, GLint internalFormat,
                const float clearRgb[3]);

// Fills the sizes left 0: width and height from `target`, the content sizes
// from `input`. GL_TEXTURE_2D is unbound afterwards.
void DefaultSizes(GLuint target, GLuint input, int32_t* width, int32_t* height, float* contentWidth,
                  float* contentHeight);

// Makes (on first use) and binds the vertex array and buffer, loads `quad`
// (five floats a vertex: position x y z, texture u v) and, when `program` is
// not 0, points its "aVertexPos" and "aTexturPos" attributes at it.
void SetupQuad(GLuint* vertexArray, GLuint* vertexBuffer, const float* quad, GLsizeiptr bytes, GLuint program);

}  // namespace quad_gl
