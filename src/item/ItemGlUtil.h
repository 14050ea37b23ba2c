// Small GL helpers shared by the item kinds that own programs outside the
// CItemOpgl chain (mask sources, matting, shapes).
#pragma once
#include <GL/glew.h>

#include <cstdint>

class CShaderImp;

namespace itemgl {

// Builds a program from two texts, each prefixed with the GLSL version line.
// On failure the program is deleted, *out cleared, a GL error logged as a
// warning and kErrFailed answered.
int32_t BuildProgram(const char* vertex, const char* fragment, CShaderImp** out);
// Binds `vao` and `vbo`, uploads the 80-byte quad and points the program's
// "aVertexPos" (3 floats) and "aTexturPos" (2 floats at 12) at it.
void LoadQuad(const CShaderImp* program, GLuint vao, GLuint vbo, const float* quad);
// Makes an empty RGBA texture of the size with the filter, clamped to edge.
GLuint MakeTexture(int32_t width, int32_t height, GLint filter);
// Attaches a texture as colour attachment 0 of the bound framebuffer; true
// when the framebuffer is complete.
bool AttachTexture(GLuint texture);
void DeleteTexture(GLuint* texture);

}  // namespace itemgl
