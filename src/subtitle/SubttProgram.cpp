/*
 * Builds the subtitle renderer's GLSL programs from the text pieces in subtt_glsl and keeps them
 * in one process-wide cache, keyed by program kind or pass and by owner. Each Get function
 * assembles the shader text, then under the cache mutex returns a stored program or builds and
 * stores a new one; a failed build stores nothing. SubttProgramAddUser and SubttProgramRemoveUser
 * count the modules of each owner. When an owner's last module is removed, every entry of that
 * owner is dropped from both maps. Building and freeing both happen on the calling thread, so the
 * owner's context must be current.
 */
#include "subtitle/SubttProgram.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "core/ShaderImp.h"
#include "subtitle/SubttShaders.h"

namespace {

// Each program is stored with its owner, so SubttProgramRemoveUser can find an owner's entries by
// scanning the values, whatever form the key has.
struct ProgramCache {
  std::mutex mutex;
  // Kind programs, keyed by SubttProgramKey.
  std::unordered_map<std::string, std::pair<int64_t, std::shared_ptr<CShaderImp>>> programs;
  // Live modules per owner; an owner with no entry counts as 0.
  std::unordered_map<int64_t, int32_t> users;
  // Pass programs under "pass/owner" keys and baked blur programs under keys starting with "blur".
  // They are kept apart from programs, so SubttProgramCount counts only the kinds.
  std::unordered_map<std::string, std::pair<int64_t, std::shared_ptr<CShaderImp>>> passes;
};

// Made on first use and never destroyed: programs left at exit are not
// deleted (their context may be gone).
ProgramCache& Cache() {
  static ProgramCache* cache = new ProgramCache;
  return *cache;
}

// Fills the vertex and fragment text of a kind. It returns false for anything outside 0..6, and
// callers turn that into an empty result before touching the cache.
bool TextsOf(int32_t kind, std::string* vertex, std::string* fragment) {
  using namespace subtt_glsl;
  switch (kind) {
    // kSolidColorBody leaves main open after its early returns, so kMergeOrSampleTail must follow
    // it directly to finish the function.
    case 0:
      *vertex = kTextQuadVertex;
      *fragment = std::string(kQuadFragmentHead) + kTextFragmentFunctions + kBlendFunctions + kSolidColorBody +
                  kMergeOrSampleTail;
      return true;
    case 1:
      *vertex = kTextQuadVertex;
      *fragment = std::string(kQuadFragmentHead) + kTextFragmentFunctions + kGradientBody;
      return true;
    case 2:
      *vertex = kMvpVertex;
      *fragment = kAlphaPatternFragment;
      return true;
    case 3:
      *vertex = kPassThroughVertex;
      *fragment = kColorRemapFragment;
      return true;
    case 4:
      *vertex = kPassThroughVertex;
      *fragment = kDirBlurFragment;
      return true;
    case 5:
      *vertex = kPassThroughVertex;
      *fragment = kGaussianBlurFragment;
      return true;
    case 6:
      *vertex = kPassThroughVertex;
      *fragment = kChromaticAberrationFragment;
      return true;
    default:
      return false;
  }
}

// Every pass shares the text head and the helper functions. Only the merge body calls BlendColor,
// so only it also gets kBlendFunctions.
bool PassTextOf(int32_t pass, std::string* fragment) {
  using namespace subtt_glsl;
  const char* body = nullptr;
  switch (pass) {
    case kSubttPassBlur:
      body = kBlurPassBody;
      break;
    case kSubttPassShadow:
      body = kShadowPassBody;
      break;
    case kSubttPassColor:
      body = kColorPassBody;
      break;
    case kSubttPassSample:
      body = kSamplePassBody;
      break;
    case kSubttPassGlyph:
      body = kGlyphPassBody;
      break;
    case kSubttPassMerge:
      *fragment = std::string(kQuadFragmentHead) + kTextFragmentFunctions + kBlendFunctions + kMergePassBody;
      return true;
    default:
      return false;
  }
  *fragment = std::string(kQuadFragmentHead) + kTextFragmentFunctions + body;
  return true;
}

}  // namespace

// The text is assembled before the lock is taken. The build itself runs under the lock, so two
// threads asking for the same key cannot both build it.
std::shared_ptr<CShaderImp> GetSubttPassProgram(int32_t pass, int64_t owner) {
  std::string fragment;
  if (!PassTextOf(pass, &fragment)) return nullptr;
  // For example, pass 3 of owner 42 is stored as "3/42".
  const std::string key = std::to_string(pass) + "/" + std::to_string(owner);
  ProgramCache& cache = Cache();
  std::lock_guard<std::mutex> lock(cache.mutex);
  auto it = cache.passes.find(key);
  if (it != cache.passes.end()) return it->second.second;
  auto program = std::make_shared<CShaderImp>(subtt_glsl::kTextQuadVertex, fragment.c_str(), nullptr, nullptr);
  if (program->Build() != 0) return nullptr;
  cache.passes.emplace(key, std::make_pair(owner, program));
  return program;
}

std::shared_ptr<CShaderImp> GetSubttBlurProgram(float radius, int64_t owner) {
  float w[kSubttBlurMaxTaps + 1];
  const int32_t taps = SubttBlurWeights(radius, w);
  // Both -1 (more than kSubttBlurMaxTaps) and more than 16 taps give an empty result; radius 10
  // keeps 7 taps a side and is baked.
  if (taps < 0 || taps > kSubttBlurBakedTaps) return nullptr;
  // The weights as written in the program: one program per set of weights.
  std::string body =
      "\nvoid main() {\n"
      "  vec2 stepSize = 2.0 / max(uSquareSize, vec2(1.0));\n"
      "  vec2 dir = uBlurPass == 1 ? vec2(stepSize.x, 0.0) : vec2(0.0, stepSize.y);\n";
  // The key holds the exact printed weights, so two radii whose weights print the same share one
  // program.
  std::string key = "blur";
  char line[256];
  // %.9g prints enough significant digits to give back each float exactly.
  std::snprintf(line, sizeof line, "  float sum = %.9g * texture(sampleRGB, aTexCoord).a;\n", (double)w[0]);
  body += line;
  key += line;
  for (int32_t i = 1; i <= taps; ++i) {
    std::snprintf(line, sizeof line,
                  "  sum += %.9g * (texture(sampleRGB, aTexCoord + %d.0 * dir).a + texture(sampleRGB, aTexCoord - "
                  "%d.0 * dir).a);\n",
                  (double)w[i], i, i);
    body += line;
    std::snprintf(line, sizeof line, "/%.9g", (double)w[i]);
    key += line;
  }
  body += "  rndColor = vec4(0.0, 0.0, 0.0, sum);\n}\n";
  key += "/" + std::to_string(owner);
  ProgramCache& cache = Cache();
  std::lock_guard<std::mutex> lock(cache.mutex);
  auto it = cache.passes.find(key);
  if (it != cache.passes.end()) return it->second.second;
  const std::string fragment = std::string(subtt_glsl::kQuadFragmentHead) + subtt_glsl::kTextFragmentFunctions + body;
  auto program = std::make_shared<CShaderImp>(subtt_glsl::kTextQuadVertex, fragment.c_str(), nullptr, nullptr);
  if (program->Build() != 0) return nullptr;
  cache.passes.emplace(key, std::make_pair(owner, program));
  return program;
}

int32_t SubttBlurWeights(float radius, float weights[kSubttBlurMaxTaps + 1]) {
  // This also catches NaN, since every comparison with NaN is false; below 0.01 the result is a
  // single centre tap of weight 1.
  if (!(radius >= 0.01f)) {
    weights[0] = 1.0f;
    return 0;
  }
  // Radii under 1 use sigma 1/6; radius 10 gives sigma 1.667.
  const double sigma = std::max((double)radius, 1.0) / 6.0;
  // Every tap the per-pixel form takes: i < radius.
  int32_t all = 0;
  while ((double)(all + 1) < (double)radius && all < 1023) ++all;
  std::vector<double> w((size_t)all + 1);
  double total = 0;
  for (int32_t i = 0; i <= all; ++i) {
    w[(size_t)i] = std::exp(-(double)i * i / (2.0 * sigma * sigma));
    // Side taps count twice, once for each side of the centre.
    total += i == 0 ? w[0] : 2.0 * w[(size_t)i];
  }
  // The outermost taps go while what they add up to stays negligible.
  int32_t kept = all;
  double dropped = 0;
  while (kept > 0 && dropped + 2.0 * w[(size_t)kept] < total / 16384.0) dropped += 2.0 * w[(size_t)kept--];
  if (kept > kSubttBlurMaxTaps) return -1;
  // Dividing by the kept sum makes the kept weights add up to 1, not to the untrimmed total.
  const double sum = total - dropped;
  for (int32_t i = 0; i <= kept; ++i) weights[i] = (float)(w[(size_t)i] / sum);
  return kept;
}

// There is no separator. For kinds 0..6 the first character is the kind and the rest is the owner,
// e.g. kind 2 with owner -7 gives "2-7".
std::string SubttProgramKey(int32_t kind, int64_t owner) { return std::to_string(kind) + std::to_string(owner); }

std::shared_ptr<CShaderImp> GetSubttProgram(int32_t kind, int64_t owner) {
  std::string vertex, fragment;
  if (!TextsOf(kind, &vertex, &fragment)) return nullptr;
  const std::string key = SubttProgramKey(kind, owner);
  ProgramCache& cache = Cache();
  std::lock_guard<std::mutex> lock(cache.mutex);
  auto it = cache.programs.find(key);
  if (it != cache.programs.end()) return it->second.second;
  auto program = std::make_shared<CShaderImp>(vertex.c_str(), fragment.c_str(), nullptr, nullptr);
  // On failure nothing is stored, so the next request tries the build again.
  if (program->Build() != 0) return nullptr;
  cache.programs.emplace(key, std::make_pair(owner, program));
  return program;
}

void SubttProgramAddUser(int64_t owner) {
  ProgramCache& cache = Cache();
  std::lock_guard<std::mutex> lock(cache.mutex);
  ++cache.users[owner];
}

void SubttProgramRemoveUser(int64_t owner) {
  ProgramCache& cache = Cache();
  std::vector<std::shared_ptr<CShaderImp>> released;
  {
    std::lock_guard<std::mutex> lock(cache.mutex);
    auto u = cache.users.find(owner);
    // An owner with no entry falls through and still has its programs released.
    if (u != cache.users.end() && --u->second > 0) return;
    if (u != cache.users.end()) cache.users.erase(u);
    for (auto* map : {&cache.programs, &cache.passes})
      for (auto it = map->begin(); it != map->end();) {
        if (it->second.first == owner) {
          released.push_back(std::move(it->second.second));
          it = map->erase(it);
        } else {
          ++it;
        }
      }
  }
  // The programs go here, outside the lock, in the caller's (the owner's)
  // context; effects still holding one keep it until they go.
}

size_t SubttProgramCount() {
  ProgramCache& cache = Cache();
  std::lock_guard<std::mutex> lock(cache.mutex);
  return cache.programs.size();
}

// Returns 0 for an owner never added or whose last module has gone.
int32_t SubttProgramUsers(int64_t owner) {
  ProgramCache& cache = Cache();
  std::lock_guard<std::mutex> lock(cache.mutex);
  auto u = cache.users.find(owner);
  return u == cache.users.end() ? 0 : u->second;
}
