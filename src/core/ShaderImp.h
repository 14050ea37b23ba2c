// One GLSL program: vertex and fragment source texts, optionally extended by
// the contents of source files, compiled and linked by Build, with uniform
// setters by name.
//
// Every call needs the OpenGL 3.3 core context in which the program was built
// to be current; the object belongs to the thread that owns that context.
#pragma once
#include <GL/glew.h>

#include <cstdint>
#include <glm/glm.hpp>
#include <string>
#include <unordered_map>
#include <vector>
#include "core/Result.h"

class CShaderImp {
 public:
  // Tag of every log line of this class.
  static const char* LogName() { return "CShaderImp"; }

  // Texts plus at most one file each; a null or empty file name adds no file.
  CShaderImp(const char* vertexText, const char* fragmentText, const char* vertexFile, const char* fragmentFile);
  // Sources from one file each.
  CShaderImp(const char* vertexFile, const char* fragmentFile);
  // Texts plus lists of files whose contents are appended in list order.
  CShaderImp(const char* vertexText, const char* fragmentText, const std::vector<std::string>& vertexFiles,
             const std::vector<std::string>& fragmentFiles);
  virtual ~CShaderImp();

  CShaderImp(const CShaderImp&) = delete;
  CShaderImp& operator=(const CShaderImp&) = delete;

  // Assembles the sources, compiles and links. 0 on success; qor::kErrFailed when a
  // file could not be read, a shader did not compile or the link failed.
  int32_t Build();

  void Use() const { glUseProgram(m_uProgram); }
  void Unuse() const { glUseProgram(0); }
  GLuint GetProgram() const { return m_uProgram; }

  // Uniform setters that look the location up on every call.
  void SetInt(const char* name, int value) const;
  void SetFloat(const char* name, float value) const;
  void SetFloatArray(const char* name, const float* values, int count) const;
  void SetMat2(const char* name, const glm::mat2& mat) const;
  void SetMat4(const char* name, const glm::mat4& mat) const;
  void SetFloat2(const char* name, float x, float y) const;
  void SetVec3(const char* name, const glm::vec3& value) const;
  void SetVec4(const char* name, const glm::vec4& value) const;
  void SetFloat4(const char* name, float x, float y, float z, float w) const;

  // Setters through the location cache.
  void SetFloatCached(const char* name, float value);
  void SetIntCached(const char* name, int value);
  void SetFloat4Cached(const char* name, float x, float y, float z, float w);

  // The cached location of `name`; a location of 0 or more is stored after
  // the first lookup, -1 (unknown name) is looked up again on every call.
  GLint GetUniformLocation(const char* name);

  // Assembled sources of the last Build (for diagnostics and tests).
  const std::string& GetVertexSource() const { return m_strVertexSource; }
  const std::string& GetFragmentSource() const { return m_strFragmentSource; }

 private:
  // Appends the lines of `file` to `out`, each followed by a line feed, then
  // one more line feed. False (logged) when the file cannot be opened.
  static bool AppendFile(const std::string& file, std::string* out);
  // A compiled shader object, or 0 (logged) when creation or compiling failed.
  static GLuint CompileShader(GLenum type, const std::string& source);

  GLuint m_uProgram = 0;
  std::vector<std::string> m_vertexFiles;
  std::vector<std::string> m_fragmentFiles;
  std::string m_strVertexSource;
  std::string m_strFragmentSource;
  std::string m_strVertexText;
  std::string m_strFragmentText;
  std::unordered_map<std::string, GLint> m_uniforms;
};
