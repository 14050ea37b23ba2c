// The colour module: colour items and the video item's colour settings
// correct a frame through it. qorCreateColorRnd fills a 32-byte record whose
// renderer object is only a token; the drawing is done by one CItemColorRnd
// per OpenGL context, made (and initialised) by the first ColorRndInit or
// ColorRndRend that runs with that context current and kept until the
// process ends. A failed initialisation is tried again by the next
// ColorRndInit in that context; until it succeeds ColorRndRend answers
// 0x80100001 and draws nothing.
//
// One Rend runs up to two passes between two intermediate textures of the
// input size (pass 0 colour adjustment, pass 1 sharpening) and ends with a
// copy into the frame's target texture; into an 8-bit target of the input's
// size the last pass draws directly. On a context that draws on the
// processor the passes are worked out in plain code where they would read
// the input one texel per pixel (the pass programs then do not run).
#pragma once
#include <GL/glew.h>

#include <array>
#include <cstdint>
#include <vector>

#include "core/QorRecords.h"
#include "core/ShaderImp.h"
#include "render/RndModule.h"

class CItemColorRnd : public CRndModuleObject {
 public:
  // `renderer`: one of the shared renderers (made by GetInstance); a
  // record's token is not, and its Init answers 0x80100003.
  explicit CItemColorRnd(bool renderer);
  // Token and renderer alike free no GL objects here: a renderer lives as
  // long as the process, and its names belong to a context that may already
  // be gone.
  ~CItemColorRnd() override;

  // Creates the intermediate texture names and builds the copy program and
  // the two pass programs (logging "Compiling Color Shader %d" before each
  // pass). Parts already built are kept; a second call builds what failed.
  // 0, or 0x80100001 when a program does not build.
  int32_t Init(int32_t reserved, const qorRndInitInfo* info) override;
  // Draws the corrected input into the frame's target (see the class note).
  int32_t RendColor(const qorRenderFrame* frame, const qorColorParam* block);

  bool IsBuilt() const { return m_bBuilt; }

  // The renderer of the current context: made and initialised on first use;
  // with `retry`, an earlier failed initialisation is run again.
  static CItemColorRnd* GetInstance(bool retry);

  // Inspection for tests and diagnostics.
  GLuint GetIntermediate(int i) const { return m_uTex[i & 1]; }
  // The program (of its two variants) pass i ran with last; 0 before.
  GLuint GetPassProgram(int i) const;
  // Bit 0: pass 0 ran in the last Rend; bit 1: pass 1 ran (as a program or
  // in plain code).
  int32_t GetLastPasses() const { return m_nLastPasses; }
  // How many times the intermediate textures were given new storage.
  int32_t GetStorageCount() const { return m_nStorageCount; }

 private:
  // Whether this renderer's objects are those of the current context.
  bool OwnsCurrentContext() const;
  void DrawQuad(GLuint source, bool fromInput, GLuint target, CShaderImp* program, const qorRenderFrame* frame);
  // On a context that draws on the processor: both passes worked out in
  // plain code from the input read back once, and the result put into the
  // target. False (nothing done) unless the draws would read the input one
  // texel per pixel and write the whole target; the programs then run.
  bool PassesOnProcessor(const qorRenderFrame* frame, const qorColorParam* block, bool colour, const float inputUv[4]);

  GLuint m_uVbo = 0;
  GLuint m_uVao = 0;
  float m_fQuad[20];
  // Programs come in two variants: [0] filtered, [1] for draws that read one
  // texel per pixel.
  CShaderImp* m_pCopy[2] = {nullptr, nullptr};
  GLuint m_uTex[2] = {0, 0};
  std::vector<std::array<CShaderImp*, 2>> m_passes;
  CShaderImp* m_pLastPass[2] = {nullptr, nullptr};
  int32_t m_geometry[5] = {0, 0, 0, 0, 0};
  bool m_bGeometrySeen = false;
  bool m_bRenderer;
  bool m_bBuilt = false;
  int32_t m_nLastPasses = 0;
  int32_t m_nStorageCount = 0;
  uint32_t m_uSerial = 0;  // marks this renderer's objects in its context
  // The processor path's pictures, kept from frame to frame.
  std::vector<uint8_t> m_cpuIn, m_cpuMid, m_cpuOut;
};

// Operations of the colour record: 0x80100004 for a null handle.
// ColorRndInit makes sure the current context has its renderer (answering 0
// even when its initialisation failed); ColorRndRend draws through it.
int32_t ColorRndInit(void* handle, int32_t reserved, const qorRndInitInfo* info);
int32_t ColorRndRend(void* handle, qorRenderFrame* frame, void* block);

// Fills a 32-byte colour record; the second argument is ignored.
QOR_RND_API int32_t qorCreateColorRnd(qorRndModule* record, void* unused);
