// Free helpers shared by the effect engine and the track-based transition
// renderer: the frame aspect table, text splitting, file names, reading text
// files, vertex upload for a program and the custom layers' descriptions.
// Nothing here keeps state; the GL helper needs a current context.
#pragma once
#include <GL/glew.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/ShaderImp.h"

struct cJSON;

namespace qor_effect {

// Material and process settings of a custom shader layer.
struct EffectMaterialConfig {
  int32_t index = -1;
  int32_t toIndex = -1;
  bool needFactor = false;
  bool needSize = false;
  bool needVertex = false;
  bool needClip = false;
  bool needTime = false;
  bool isSequence = false;
  int32_t repeatTimeMs = -1;
  bool needDepthBuffer = false;
  int32_t srcBlend = 0;
  int32_t dstBlend = 1;
  std::vector<std::vector<float>> factorLines;
  std::vector<std::string> preProcessCommands;
  std::vector<std::string> extProcessCommands;
  std::vector<std::string> postProcessCommands;
};

}  // namespace qor_effect

namespace EffectTools {

inline const char* LogName() { return "EffectTools"; }

// The aspect names in scan order and their width / height ratios.
struct AspectEntry {
  const char* name;
  float ratio;
};
extern const AspectEntry kAspects[9];
constexpr const char* kDefaultAspect = "16v9";

// The first aspect within 0.1 of width / height in scan order, else the
// closest one (logged); "16v9" for a zero size.
std::string GetClosestRatio(int32_t width, int32_t height, bool strict);

// Splitters: empty pieces are skipped.
std::vector<std::string> SplitString(std::string text, char delim);
std::vector<int32_t> SplitToInts(std::string text, char delim);
std::vector<float> SplitToFloats(std::string text, char delim);
std::vector<float> ParseFloatList(std::string text, char delim);

int32_t ToInt(const std::string& text);
float ToFloat(const std::string& text);
std::string ToWord(const std::string& text);

// The text after the last '.', lower-cased on request; empty without a '.'.
std::string GetExtension(const std::string& path, bool lower);
// png, jpg or jpeg.
bool IsImageFile(const std::string& path);
std::string JoinPath(const std::string& folder, const std::string& name);
bool IsFileExist(const std::string& path);
// Plain files directly in the folder; an empty folder path leaves the list.
void ListFiles(const std::string& folder, std::vector<std::string>& files);
// The file's lines, each followed by a line feed (a '\r' before it is
// dropped), then one more line feed. 0, or -1 (logged) when it cannot be
// opened.
int32_t ReadTextFile(const std::string& path, std::string& text);

// A file or folder name that a package names, joined below the package
// folder. False (logged, `out` left alone) when the name has a ".."
// component, so that no package value reaches outside its folder.
bool PackagePath(const std::string& folder, const std::string& name, std::string& out);

// Uploads `data` into *buffer (made when 0) and points the program's named
// attributes at it, inside the vertex array *vao (made when 0) that the
// caller owns beside the buffer; the vertex array stays bound for the draw.
// 0, or -1 for a null program or lists of different lengths (no GL call).
// Whether a full-frame quad drawn next into `texture` (attached to the bound
// framebuffer) leaves any of its pixels as they were: true with blending or
// the scissor test on, or when the viewport does not cover the texture.
// A clear before such a draw is needed only then; otherwise the draw
// overwrites every pixel and the clear is wasted work (a software
// rasteriser writes the whole target for it).
bool DrawKeepsPixels(GLuint texture);
// True when a pass drawn over the whole viewport reads `texture` at its texel
// centres: the texture and the viewport have the size width x height.
bool ReadsTexelCentres(GLuint texture, int32_t width, int32_t height);

int32_t SetVertexAttribs(CShaderImp* program, const std::vector<std::string>& names, const std::vector<float>& data,
                         const std::vector<int32_t>& counts, GLuint* buffer, GLuint* vao);

bool ParseMaterialConfig(const cJSON* object, qor_effect::EffectMaterialConfig& config);
bool ParseVertexConfig(const cJSON* object, std::vector<std::string>& names, std::vector<float>& data,
                       std::vector<int32_t>& counts);

}  // namespace EffectTools
