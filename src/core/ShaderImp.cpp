/*
 * Wraps one GLSL program. The constructors record inline texts and file lists; Build prefixes each
 * stage's files with its text, compiles both stages and links them into m_uProgram. The setters
 * then write uniforms by name. Build may run again: it replaces the program and empties the
 * location cache. The setters act on whichever program is current in the context, so Use must come
 * first.
 */
#include "core/ShaderImp.h"

#include <fstream>
#include <glm/gtc/type_ptr.hpp>

#include "core/BaseLog.h"
#include "core/Result.h"

namespace {
// Size of the buffers that receive compile and link logs; a longer log is cut to 2047 characters
// plus its terminator.
constexpr int kMaxMessageLength = 2048;
}  // namespace

CShaderImp::CShaderImp(const char* vertexText, const char* fragmentText, const char* vertexFile,
                       const char* fragmentFile)
    : m_strVertexText(vertexText ? vertexText : ""), m_strFragmentText(fragmentText ? fragmentText : "") {
  if (vertexFile && *vertexFile) m_vertexFiles.emplace_back(vertexFile);
  if (fragmentFile && *fragmentFile) m_fragmentFiles.emplace_back(fragmentFile);
}

// A null name is stored as an empty file name, which cannot be opened, so Build then reports
// kErrFailed.
CShaderImp::CShaderImp(const char* vertexFile, const char* fragmentFile) {
  m_vertexFiles.emplace_back(vertexFile ? vertexFile : "");
  m_fragmentFiles.emplace_back(fragmentFile ? fragmentFile : "");
}

CShaderImp::CShaderImp(const char* vertexText, const char* fragmentText, const std::vector<std::string>& vertexFiles,
                       const std::vector<std::string>& fragmentFiles)
    : m_vertexFiles(vertexFiles),
      m_fragmentFiles(fragmentFiles),
      m_strVertexText(vertexText ? vertexText : ""),
      m_strFragmentText(fragmentText ? fragmentText : "") {}

CShaderImp::~CShaderImp() {
  // A program that was never built made no GL call, so an unbuilt object can
  // go without a current context.
  if (m_uProgram) {
    glUseProgram(0);
    glDeleteProgram(m_uProgram);
    m_uProgram = 0;
  }
}

// getline drops each '\n' and a new one is appended, so a last line without a line break still
// gets one. The extra line feed at the end keeps the next file's first line separate. Opened in
// binary mode, so a CR before each LF stays in the text.
bool CShaderImp::AppendFile(const std::string& file, std::string* out) {
  std::ifstream in(file, std::ios::in | std::ios::binary);
  if (!in.is_open()) {
    QLOG_INFO("%s open failed\n", file.c_str());
    return false;
  }
  std::string line;
  while (std::getline(in, line)) {
    out->append(line);
    out->push_back('\n');
  }
  out->push_back('\n');
  return true;
}

GLuint CShaderImp::CompileShader(GLenum type, const std::string& source) {
  GLuint shader = glCreateShader(type);
  if (shader == 0 || !glIsShader(shader)) {
    QLOG_INFO("[error info]: generate shader id error\n");
    if (shader) glDeleteShader(shader);
    return 0;
  }
  const GLchar* text = source.c_str();
  glShaderSource(shader, 1, &text, nullptr);
  glCompileShader(shader);
  GLint ok = GL_FALSE;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
  if (ok == GL_TRUE) return shader;

  GLint length = 0;
  glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &length);
  // The log is still fetched into the fixed buffer, so only its start appears in the message.
  if (length > kMaxMessageLength) {
    QLOG_INFO("[warn info]: length :%d bigger than MAX_MESSAGE_LENGTH:%d \n", length, kMaxMessageLength);
  }
  char message[kMaxMessageLength] = {0};
  glGetShaderInfoLog(shader, kMaxMessageLength, nullptr, message);
  QLOG_INFO("[error info]:build %u error: \n %s \n", (unsigned)type, message);
  // The failing source goes to the log rather than to a dump file.
  QLOG_INFO("failed shader source:\n%s", source.c_str());
  glDeleteShader(shader);
  return 0;
}

// A failed step does not stop the build: a program is still created and linked. m_uProgram is
// therefore nonzero even when kErrFailed comes back.
int32_t CShaderImp::Build() {
  // Sources are assembled afresh, so a second Build compiles the same text.
  m_strVertexSource = m_strVertexText;
  m_strFragmentSource = m_strFragmentText;
  bool failed = false;
  for (const std::string& f : m_vertexFiles) {
    if (!AppendFile(f, &m_strVertexSource)) failed = true;
  }
  for (const std::string& f : m_fragmentFiles) {
    if (!AppendFile(f, &m_strFragmentSource)) failed = true;
  }

  // Locations belong to the program they were queried from, so the cache is emptied along with the
  // old program.
  if (m_uProgram) {
    glDeleteProgram(m_uProgram);
    m_uniforms.clear();
  }
  m_uProgram = glCreateProgram();
  GLuint vs = CompileShader(GL_VERTEX_SHADER, m_strVertexSource);
  GLuint fs = CompileShader(GL_FRAGMENT_SHADER, m_strFragmentSource);
  if (!vs || !fs) failed = true;
  if (vs) glAttachShader(m_uProgram, vs);
  if (fs) glAttachShader(m_uProgram, fs);
  glLinkProgram(m_uProgram);
  glValidateProgram(m_uProgram);
  // Once attached, a deleted shader is only flagged; GL frees it with the program, so the sources
  // need not be kept.
  if (vs) glDeleteShader(vs);
  if (fs) glDeleteShader(fs);

  GLint linked = GL_FALSE;
  glGetProgramiv(m_uProgram, GL_LINK_STATUS, &linked);
  if (linked != GL_TRUE) {
    GLint length = 0;
    glGetProgramiv(m_uProgram, GL_INFO_LOG_LENGTH, &length);
    char message[kMaxMessageLength] = {0};
    glGetProgramInfoLog(m_uProgram, kMaxMessageLength, nullptr, message);
    QLOG_INFO("glsl program link error,len:%d,(max len:%d),error ms:%s \n", length, kMaxMessageLength, message);
    failed = true;
  }
  return failed ? qor::kErrFailed : 0;
}

// glUniform writes to the program currently in use, not necessarily m_uProgram. An unknown name
// gives location -1, which GL ignores without error.
void CShaderImp::SetInt(const char* name, int value) const {
  glUniform1i(glGetUniformLocation(m_uProgram, name), value);
}

void CShaderImp::SetFloat(const char* name, float value) const {
  glUniform1f(glGetUniformLocation(m_uProgram, name), value);
}

void CShaderImp::SetFloatArray(const char* name, const float* values, int count) const {
  glUniform1fv(glGetUniformLocation(m_uProgram, name), count, values);
}

void CShaderImp::SetMat2(const char* name, const glm::mat2& mat) const {
  glUniformMatrix2fv(glGetUniformLocation(m_uProgram, name), 1, GL_FALSE, glm::value_ptr(mat));
}

void CShaderImp::SetMat4(const char* name, const glm::mat4& mat) const {
  glUniformMatrix4fv(glGetUniformLocation(m_uProgram, name), 1, GL_FALSE, glm::value_ptr(mat));
}

void CShaderImp::SetFloat2(const char* name, float x, float y) const {
  glUniform2f(glGetUniformLocation(m_uProgram, name), x, y);
}

void CShaderImp::SetVec3(const char* name, const glm::vec3& value) const {
  glUniform3fv(glGetUniformLocation(m_uProgram, name), 1, glm::value_ptr(value));
}

void CShaderImp::SetVec4(const char* name, const glm::vec4& value) const {
  glUniform4fv(glGetUniformLocation(m_uProgram, name), 1, glm::value_ptr(value));
}

void CShaderImp::SetFloat4(const char* name, float x, float y, float z, float w) const {
  glUniform4f(glGetUniformLocation(m_uProgram, name), x, y, z, w);
}

// Only found locations are cached; an unknown name is looked up again on each call, so misspelt
// names cost a query every time.
GLint CShaderImp::GetUniformLocation(const char* name) {
  if (!name) return -1;
  auto it = m_uniforms.find(name);
  if (it != m_uniforms.end()) return it->second;
  GLint loc = glGetUniformLocation(m_uProgram, name);
  if (loc >= 0) m_uniforms.emplace(name, loc);
  return loc;
}

// Same current-program rule as the plain setters; only the lookup is saved.
void CShaderImp::SetFloatCached(const char* name, float value) { glUniform1f(GetUniformLocation(name), value); }

void CShaderImp::SetIntCached(const char* name, int value) { glUniform1i(GetUniformLocation(name), value); }

void CShaderImp::SetFloat4Cached(const char* name, float x, float y, float z, float w) {
  glUniform4f(GetUniformLocation(name), x, y, z, w);
}
