// The cache of the subtitle renderer's seven built-in programs, one copy per
// program kind and owner key.
//
// Owners are the contexts the subtitle renderer draws in (the engine context,
// the font preview's view state, or none), each used on one thread only. Each
// owner counts its live subtitle modules; when an owner's last module goes,
// only that owner's programs are released, on that owner's thread with its
// context current. The map is guarded by one mutex because both rendering
// threads reach it. The cache itself is never destroyed, so nothing touches GL
// at exit.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

class CShaderImp;

// Program kinds: 0 effect base, 1 font, 2 alpha pattern, 3 colour remap,
// 4 directional blur, 5 Gaussian blur, 6 chromatic aberration.
constexpr int32_t kSubttProgramKinds = 7;

// The shared program of `kind` for `owner`, built in the current context on
// the first request for that pair; empty for a kind outside 0..6 or when the
// build fails (nothing is stored then, so the next request tries again).
std::shared_ptr<CShaderImp> GetSubttProgram(int32_t kind, int64_t owner);

// Programs of one pass (each one branch of kind 0 or 1, with the same
// uniforms): 0 blur, 1 shadow colour, 2 plain colour, 3 texture sample, 4
// merge (kind 0), 5 a glyph in one colour (kind 1). Cached per owner beside
// the kinds above (not counted by SubttProgramCount) and released with them;
// empty for another number or when the build fails.
constexpr int32_t kSubttPassBlur = 0, kSubttPassShadow = 1, kSubttPassColor = 2, kSubttPassSample = 3,
                  kSubttPassMerge = 4, kSubttPassGlyph = 5, kSubttPassKinds = 6;
std::shared_ptr<CShaderImp> GetSubttPassProgram(int32_t pass, int64_t owner);

// The blur pass's Gaussian of `radius` (sigma radius / 6 in steps of two
// texels, taps below the radius) as weights normalised to sum 1: weights[0]
// for the centre, weights[i] for the taps i steps to either side. Taps whose
// joint weight stays under 1/16384 of the whole are left out: they cannot
// move an 8-bit result by more than 1/64 of a step. Returns the taps kept to
// each side, or -1 when more than kSubttBlurMaxTaps would be needed.
constexpr int32_t kSubttBlurMaxTaps = 128;
int32_t SubttBlurWeights(float radius, float weights[kSubttBlurMaxTaps + 1]);

// The blur pass of `radius` with those weights written into the program (no
// per-pixel weights, loop or uniform look-up: the cheapest form on a software
// renderer); it writes the blurred alpha only, the shadow's one channel in
// use. Cached per owner and weights, released with the owner's programs;
// empty past kSubttBlurBakedTaps taps to a side (the pass program of
// kSubttPassBlur serves those) or when the build fails.
constexpr int32_t kSubttBlurBakedTaps = 16;
std::shared_ptr<CShaderImp> GetSubttBlurProgram(float radius, int64_t owner);

// One more live subtitle module of `owner`.
void SubttProgramAddUser(int64_t owner);
// One module of `owner` less; the last one releases that owner's programs.
// Call on the owner's thread with its context current.
void SubttProgramRemoveUser(int64_t owner);

// Number of cached programs (all owners) and the live modules of an owner.
size_t SubttProgramCount();
int32_t SubttProgramUsers(int64_t owner);

// Key of the cache: decimal kind followed by the decimal (signed) owner.
std::string SubttProgramKey(int32_t kind, int64_t owner);
