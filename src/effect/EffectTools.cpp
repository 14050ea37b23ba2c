/*
 * Stateless helpers for the effect code. They match a frame size to a named aspect, split
 * delimited text into words, integers or floats, handle file names and read text files. They query
 * GL state to decide whether a clear or texel-centre sampling applies, upload interleaved vertex
 * data, and read a custom layer's material and vertex settings from cJSON objects. All splitters
 * share one piece iterator and differ only in how each piece is converted, and the two JSON
 * readers build on them. The GL queries put back the 2D texture binding they change, while
 * SetVertexAttribs leaves its vertex array and buffer bound.
 */
#include "effect/EffectTools.h"

#include <cjson/cJSON.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "core/BaseIO.h"
#include "core/BaseLog.h"
#include "core/BaseOpengl.h"
#include "render/MediaMngTools.h"

namespace EffectTools {

// Scan order matters: GetClosestRatio returns the first entry within 0.1, so near-ties go to the
// earlier name.
const AspectEntry kAspects[9] = {
    {"16v9", 16.0f / 9.0f}, {"9v16", 9.0f / 16.0f}, {"21v9", 21.0f / 9.0f}, {"18v9", 18.0f / 9.0f}, {"1v1", 1.0f},
    {"4v3", 4.0f / 3.0f},   {"3v4", 3.0f / 4.0f},   {"9v18", 9.0f / 18.0f}, {"9v21", 9.0f / 21.0f},
};

// Example: 1500 x 1000 gives 1.5, and no entry is within 0.1. The closest is 4v3 at about 0.167,
// so the result is "4v3", or "16v9" when strict. 1920 x 1080 gives about 1.778 and returns "16v9"
// at once.
std::string GetClosestRatio(int32_t width, int32_t height, bool strict) {
  // A zero side would divide by zero, so the default name is returned with no log.
  if (width == 0 || height == 0) return kDefaultAspect;
  const float r = (float)width / (float)height;
  const char* best = kDefaultAspect;
  // Starts above the distances of ordinary ratios; if every distance is at least 100, the default
  // name is kept.
  float bestDiff = 100.0f;
  for (const AspectEntry& e : kAspects) {
    const float d = std::fabs(r - e.ratio);
    if (d < 0.1f) return e.name;
    if (d < bestDiff) {
      bestDiff = d;
      best = e.name;
    }
  }
  // Strict callers get the default rather than an inexact match, and the closest name found is
  // discarded.
  if (strict) {
    QLOG_INFO("[warn info] use default ratio:%s,input w:%d ,h:%d ", kDefaultAspect, width, height);
    return kDefaultAspect;
  }
  QLOG_INFO("[warn info] get closest radio:%s,diff:%0.3f,input w:%d,h:%d", best, bestDiff, width, height);
  return best;
}

namespace {

// Calls `take` with every non-empty piece of `text` between delimiters.
template <typename F>
void ForEachPiece(const std::string& text, char delim, F take) {
  std::stringstream ss(text);
  std::string piece;
  // Example with ',': "a,,b," yields "a" and "b". The empty piece between the commas and the
  // failed read after the trailing comma are skipped, and an empty text yields nothing.
  while (ss.good()) {
    std::getline(ss, piece, delim);
    if (piece.empty()) continue;
    take(piece);
  }
}

// The longest decimal floating-point prefix after leading blanks; 0 without
// one.
float DecimalPrefix(const std::string& s) {
  // Scanning the prefix first limits strtof to plain decimal text. strtof alone would also accept
  // hexadecimal, inf and nan, while here "0x10" reads as 0 and "nan" as 0.
  size_t i = 0;
  while (i < s.size() && std::isspace((unsigned char)s[i])) ++i;
  const size_t start = i;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  size_t digits = 0;
  while (i < s.size() && std::isdigit((unsigned char)s[i])) ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && std::isdigit((unsigned char)s[i])) ++i, ++digits;
  }
  // A sign or '.' without digits, as in "-.", is no number.
  if (digits == 0) return 0.0f;
  // An exponent counts only when digits follow its optional sign. " 1.5e3x" gives 1500, while "2e"
  // and "2e+" stop before the 'e' and give 2.
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    size_t j = i + 1;
    if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
    if (j < s.size() && std::isdigit((unsigned char)s[j])) {
      while (j < s.size() && std::isdigit((unsigned char)s[j])) ++j;
      i = j;
    }
  }
  return std::strtof(s.substr(start, i - start).c_str(), nullptr);
}

}  // namespace

std::vector<std::string> SplitString(std::string text, char delim) {
  std::vector<std::string> out;
  // Each piece is cut to its first blank-delimited word, so " a b ,c" on ',' gives "a" and "c". A
  // piece of blanks only still adds an empty string.
  ForEachPiece(text, delim, [&](const std::string& p) { out.push_back(ToWord(p)); });
  return out;
}

std::vector<int32_t> SplitToInts(std::string text, char delim) {
  std::vector<int32_t> out;
  // Pieces that are not integers add 0 rather than being dropped, so positions match the text:
  // "2-x-4" on '-' gives 2, 0, 4.
  ForEachPiece(text, delim, [&](const std::string& p) { out.push_back(ToInt(p)); });
  return out;
}

std::vector<float> SplitToFloats(std::string text, char delim) {
  std::vector<float> out;
  // Stream extraction reads each piece's leading number after blanks; a piece that does not start
  // with one adds 0.
  ForEachPiece(text, delim, [&](const std::string& p) { out.push_back(ToFloat(p)); });
  return out;
}

std::vector<float> ParseFloatList(std::string text, char delim) {
  std::vector<float> out;
  // Unlike SplitToFloats, each piece goes through DecimalPrefix, so only decimal forms are read.
  ForEachPiece(text, delim, [&](const std::string& p) { out.push_back(DecimalPrefix(p)); });
  return out;
}

int32_t ToInt(const std::string& text) {
  std::stringstream ss(text);
  int32_t v = 0;
  ss >> v;
  // A failed read, including an out-of-range value, gives 0. Text after the number is ignored, so
  // "12abc" gives 12.
  return ss.fail() ? 0 : v;
}

float ToFloat(const std::string& text) {
  std::stringstream ss(text);
  float v = 0.0f;
  ss >> v;
  // As ToInt: "0.5px" gives 0.5, "px" gives 0.
  return ss.fail() ? 0.0f : v;
}

std::string ToWord(const std::string& text) {
  std::stringstream ss(text);
  std::string w;
  ss >> w;
  return w;
}

std::string GetExtension(const std::string& path, bool lower) {
  std::string p = path;
  // Lower-casing works on a copy and happens before the search, so it never moves the dot.
  if (lower) std::transform(p.begin(), p.end(), p.begin(), [](unsigned char c) { return (char)std::tolower(c); });
  const size_t dot = p.rfind('.');
  // "a/B.PNG" gives "png" when lower and "PNG" otherwise; a trailing dot gives an empty extension.
  return dot == std::string::npos ? std::string() : p.substr(dot + 1);
}

bool IsImageFile(const std::string& path) {
  const std::string e = GetExtension(path, true);
  return e == "png" || e == "jpg" || e == "jpeg";
}

std::string JoinPath(const std::string& folder, const std::string& name) {
  // These path helpers each build a temporary CMediaMngTools and forward to it.
  return CMediaMngTools().JoinPath(folder, name);
}

bool IsFileExist(const std::string& path) { return CMediaMngTools().IsFileExist(path); }

void ListFiles(const std::string& folder, std::vector<std::string>& files) {
  // An empty folder returns before the lookup and leaves `files` as it was; otherwise the list is
  // replaced, not appended to.
  if (folder.empty()) return;
  files = CMediaMngTools().GetFileList(folder);
}

int32_t ReadTextFile(const std::string& path, std::string& text) {
  std::ifstream in(path);
  if (!in.is_open()) {
    QLOG_INFO("%s open failed\n", path.c_str());
    return -1;
  }
  std::string out, line;
  while (std::getline(in, line)) {
    // Dropping a trailing '\r' turns CRLF lines into LF: "a\r\nb" becomes "a\nb\n\n".
    if (!line.empty() && line.back() == '\r') line.pop_back();
    out += line;
    out += '\n';
  }
  // Added even for an empty file, which reads as "\n".
  out += '\n';
  // `text` is written only on success; a failed open leaves it as it was.
  text = out;
  return 0;
}

bool PackagePath(const std::string& folder, const std::string& name, std::string& out) {
  // The name is checked before joining, so a refused name never reaches `out`.
  if (!PackageNameInside(name)) {
    QLOG_INFO("[error info] path %s leaves the package folder", name.c_str());
    return false;
  }
  out = JoinPath(folder, name);
  return true;
}

bool ReadsTexelCentres(GLuint texture, int32_t width, int32_t height) {
  // A missing texture or a non-positive size answers false without touching GL state.
  if (!texture || width <= 0 || height <= 0) return false;
  GLint bound = 0, w = 0, h = 0;
  // The caller's 2D binding is saved and put back after the level-0 size query.
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
  glBindTexture(GL_TEXTURE_2D, texture);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &w);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &h);
  glBindTexture(GL_TEXTURE_2D, (GLuint)bound);
  GLint viewport[4] = {0, 0, 0, 0};
  glGetIntegerv(GL_VIEWPORT, viewport);
  // Only sizes are compared, not the viewport origin. A 1280 x 720 viewport over a 1280 x 720
  // texture gives true; over a 1920 x 1080 texture it gives false.
  return w == width && h == height && viewport[2] == w && viewport[3] == h;
}

bool DrawKeepsPixels(GLuint texture) {
  // Blending or scissoring may leave pixels, and texture 0 has no size to compare, so each case
  // answers true without further queries.
  if (glIsEnabled(GL_BLEND) || glIsEnabled(GL_SCISSOR_TEST) || texture == 0) return true;
  GLint view[4] = {0, 0, 0, 0};
  glGetIntegerv(GL_VIEWPORT, view);
  GLint bound = 0;
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
  GLint w = 0, h = 0;
  glBindTexture(GL_TEXTURE_2D, texture);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &w);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &h);
  glBindTexture(GL_TEXTURE_2D, (GLuint)bound);
  // The viewport must start at the origin and reach both far edges. A 0,0,640,720 viewport over a
  // 1280 x 720 texture leaves the right half, so the answer is true.
  return view[0] > 0 || view[1] > 0 || view[0] + view[2] < w || view[1] + view[3] < h;
}

int32_t SetVertexAttribs(CShaderImp* program, const std::vector<std::string>& names, const std::vector<float>& data,
                         const std::vector<int32_t>& counts, GLuint* buffer, GLuint* vao) {
  // These checks come before any GL call, so a rejected call leaves buffers and vertex arrays
  // untouched.
  if (!program || !buffer || !vao) return -1;
  if (names.size() != counts.size()) {
    QLOG_INFO("[error info] attribute names %d and counts %d differ", (int)names.size(), (int)counts.size());
    return -1;
  }
  // Zero handles are generated into the caller's variables and reused on the next call.
  // glBufferData replaces the whole buffer each time.
  if (*vao == 0) glGenVertexArrays(1, vao);
  glBindVertexArray(*vao);
  if (*buffer == 0) glGenBuffers(1, buffer);
  glBindBuffer(GL_ARRAY_BUFFER, *buffer);
  glBufferData(GL_ARRAY_BUFFER, (GLsizeiptr)(data.size() * sizeof(float)), data.data(), GL_STATIC_DRAW);
  int32_t stride = 0;
  // Stride is the sum of counts in floats, times 4 bytes below. Names {pos, uv} with counts {2, 2}
  // give a 16-byte stride and offsets 0 and 8.
  for (int32_t c : counts) stride += c;
  int32_t offset = 0;
  for (size_t i = 0; i < names.size(); ++i) {
    const GLint loc = glGetAttribLocation(program->GetProgram(), names[i].c_str());
    // An attribute the program lacks (location -1) is skipped after GLClearErrors. Its count still
    // advances the offset, so later attributes keep their place in each vertex.
    if (loc < 0) {
      GLClearErrors();
    } else {
      glEnableVertexAttribArray((GLuint)loc);
      glVertexAttribPointer((GLuint)loc, counts[i], GL_FLOAT, GL_FALSE, stride * 4,
                            reinterpret_cast<const void*>((uintptr_t)offset * 4));
    }
    offset += counts[i];
  }
  return 0;
}

namespace {

// true, or a number other than 0; false, null, strings and other types read as false.
bool IsTrue(const cJSON* item) { return cJSON_IsTrue(item) || (cJSON_IsNumber(item) && item->valuedouble != 0); }

}  // namespace

bool ParseMaterialConfig(const cJSON* object, qor_effect::EffectMaterialConfig& c) {
  if (!object) return false;
  const struct {
    const char* key;
    int32_t* field;
  } ints[] = {{"index", &c.index},
              {"to_index", &c.toIndex},
              {"repeat_materials_time_ms", &c.repeatTimeMs},
              {"src_blend", &c.srcBlend},
              {"dst_blend", &c.dstBlend}};
  for (const auto& e : ints) {
    const cJSON* v = cJSON_GetObjectItemCaseSensitive(object, e.key);
    // A number gives its integer value and a boolean gives 1 or 0. Keys that are absent or of
    // another type keep the field's default.
    if (v && (cJSON_IsNumber(v) || cJSON_IsBool(v))) *e.field = cJSON_IsNumber(v) ? v->valueint : cJSON_IsTrue(v);
  }
  const struct {
    const char* key;
    bool* field;
  } flags[] = {{"need_factor", &c.needFactor},
               {"need_size", &c.needSize},
               {"need_vertex", &c.needVertex},
               {"need_clip", &c.needClip},
               {"need_time", &c.needTime},
               {"is_sequence", &c.isSequence},
               {"need_depth_buffer", &c.needDepthBuffer}};
  for (const auto& e : flags) {
    const cJSON* v = cJSON_GetObjectItemCaseSensitive(object, e.key);
    // A present flag of a non-boolean, non-number type is set to false rather than left at its
    // default.
    if (v) *e.field = IsTrue(v);
  }
  const struct {
    const char* key;
    std::vector<std::string>* field;
  } cmds[] = {{"pre_process_command", &c.preProcessCommands},
              {"ext_process_command", &c.extProcessCommands},
              {"post_process_command", &c.postProcessCommands}};
  for (const auto& e : cmds) {
    const cJSON* v = cJSON_GetObjectItemCaseSensitive(object, e.key);
    // Commands are split on '-': "a-b" gives {"a", "b"}.
    if (cJSON_IsString(v) && v->valuestring) *e.field = SplitString(v->valuestring, '-');
  }
  const cJSON* f = cJSON_GetObjectItemCaseSensitive(object, "factor_line_param");
  if (cJSON_IsString(f) && f->valuestring) {
    // Example: "0-0.5-1;0-1-1" gives the lines {0, 0.5, 1} and {0, 1, 1}, appended to any lines
    // already held. Unequal lengths, or fewer than two parts, add nothing.
    const std::vector<std::string> parts = SplitString(f->valuestring, ';');
    if (parts.size() >= 2) {
      std::vector<float> a = SplitToFloats(parts[0], '-');
      std::vector<float> b = SplitToFloats(parts[1], '-');
      if (a.size() == b.size()) {
        c.factorLines.push_back(a);
        c.factorLines.push_back(b);
      }
    }
  }
  // Only a null object fails; missing or malformed keys are skipped.
  return true;
}

bool ParseVertexConfig(const cJSON* object, std::vector<std::string>& names, std::vector<float>& data,
                       std::vector<int32_t>& counts) {
  if (!object) return false;
  const cJSON* name = cJSON_GetObjectItemCaseSensitive(object, "name");
  // A name key that is not a string clears `names`; without the key, `names` is left as it was.
  if (name)
    names =
        cJSON_IsString(name) && name->valuestring ? SplitString(name->valuestring, ',') : std::vector<std::string>();
  const cJSON* layout = cJSON_GetObjectItemCaseSensitive(object, "layout");
  // A missing layout or data returns false, though outputs read before it may already be written.
  if (!layout) return false;
  counts =
      cJSON_IsString(layout) && layout->valuestring ? SplitToInts(layout->valuestring, '-') : std::vector<int32_t>();
  const cJSON* d = cJSON_GetObjectItemCaseSensitive(object, "data");
  if (!d) return false;
  data.clear();
  const cJSON* e = nullptr;
  cJSON_ArrayForEach(e, d) {
    if (!cJSON_IsString(e) || !e->valuestring) continue;
    // Each string entry holds comma-separated floats appended in order: ["-1,-1,0,0", "1,-1,1,0"]
    // gives 8 values. Non-string entries are skipped.
    const std::vector<float> v = ParseFloatList(e->valuestring, ',');
    data.insert(data.end(), v.begin(), v.end());
  }
  return true;
}

}  // namespace EffectTools
