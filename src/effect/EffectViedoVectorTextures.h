// Material source for a video folder: one clip, or a colour clip and a clip
// whose luma is the alpha. A requested frame is decoded, converted from its
// YUV 4:2:0 planes to RGBA and put into a texture of a small ring; later
// requests for a frame still in the ring return its texture without
// decoding. The ring's textures keep their storage from frame to frame (new
// storage is an allocation the driver fills with zeros), and a clip played
// in order decodes on without seeking. After each frame decoded for a
// request, the next one is decoded ahead on a worker thread while the
// caller draws, and taken from there when it is asked for next.
//
// On a software renderer the conversion is done in plain code next to the
// decode, on the worker when the frame was decoded ahead, so the GL thread
// only uploads the RGBA picture into the ring's texture: drawn through the
// conversion program, the GL thread (the software rasterizer's shader code)
// set the pace. It computes what the program draws there (EffectYuvRows.h):
// the same matrices, chroma and an alpha clip of another size read as the
// rasterizer's filter reads them, rounded once at the end. Materials with a
// mipmap filter and pictures under 2 x 2 are drawn through the program on
// the GL thread, as every frame is on other renderers.
//
// Used on the effect engine's GL thread with its context current. A
// conversion leaves the caller's GL state (framebuffer, program, texture
// bindings, vertex array, blending, viewport) as it found it.
#pragma once
#include <GL/glew.h>

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include "core/ShaderImp.h"
#include "effect/EffectVectorTextures2.h"
#include "effect/EffectVideoMedia.h"
#include "effect/EffectYuvRows.h"

namespace qor_effect {

class EffectViedoVectorTextures : public EffectVectorTextures2 {
 public:
  static const char* LogName() { return "EffectViedoVectorTextures"; }

  EffectViedoVectorTextures(const std::vector<std::string>& paths, const std::string& name, bool flip, int32_t filter);
  ~EffectViedoVectorTextures() override;

  // Textures of the ring: a frame's texture stays valid until this many
  // other frames have been asked for since.
  static constexpr int32_t kRingSize = 8;

  // Opens the clips and counts the colour clip's frames. 0, or -1 when the
  // list is not one or two clips or a clip does not open.
  int32_t Open() override;
  void BindTexture(int32_t unit, int32_t index) override;
  // Frame index's texture: a frame still in the ring is returned as it is;
  // otherwise it is decoded and converted into the ring's least recently
  // used texture. A failed index is not tried again and gives a texture
  // without storage. 0 outside [0, count).
  GLuint GetTexture(int32_t index) override;
  // Video frames have no texture of their own outside GetTexture: 0.
  GLuint GetFrameTexture(int32_t index) override;
  int32_t GetCount() override;
  int32_t GetWidth(int32_t index) override;
  int32_t GetHeight(int32_t index) override;
  std::string GetName() override;
  // The colour clip's average rate, rounded (29.97 gives 30).
  int32_t GetFrameRate() override;

  bool HasAlpha() const { return m_hasAlpha; }
  const std::vector<std::string>& GetClipPaths() const { return m_clipPaths; }
  // Frames converted so far (decoded, and drawn or uploaded), for callers
  // that check reuse.
  int32_t GetConvertCount() const { return m_converts; }
  // Of those, the frames converted in plain code and uploaded.
  int32_t GetUploadCount() const { return m_uploads; }

  // "nColorSpace" code for an FFmpeg colour space.
  static int32_t ColorSpaceCode(int32_t colorspace);

 protected:
  // One texture of the ring and the frame it holds (-1: none).
  struct Slot {
    GLuint texture = 0;
    int32_t index = -1;
    int32_t width = 0;
    int32_t height = 0;
    uint64_t used = 0;  // request stamp of its last use
  };
  // Index states: not tried yet, converted (it may have left the ring since),
  // failed.
  enum : uint8_t { kUntried = 0, kConverted = 1, kFailed = 2 };

  // The frames of one index, references of their own; `failed` 1 when the
  // colour clip gave none, 2 when the alpha clip gave none. When `converted`,
  // `rgba` holds the picture as the texture's rows, one RGBA word a pixel.
  struct Decoded {
    AVFrame* frame = nullptr;
    AVFrame* alpha = nullptr;
    int32_t failed = 0;
    bool converted = false;
    std::vector<uint32_t> rgba;
  };

  // Decodes frame index and converts it into `slot`.
  int32_t DecodeFrame(int32_t index, Slot& slot);
  // The frames of index into `out`; runs on the GL thread or the worker,
  // never both at once.
  // `onCpu`: the picture is also converted by ConvertRgba; `ahead`: on the
  // worker.
  void DecodeFrames(int32_t index, bool onCpu, bool ahead, Decoded& out);
  // Starts decoding index on the worker (started on first use).
  void DecodeAhead(int32_t index, bool onCpu);
  // Waits for the worker's decode; its frames into `out` when it decoded
  // `index`, else they are dropped. True when they were index's.
  bool TakeAhead(int32_t index, Decoded& out);
  void StopAhead();
  void AheadLoop();
  // Converts the frames of `out` to RGBA into out.rgba as the conversion
  // program would draw them on a software renderer, rows split over a few
  // threads when `split`; false leaves them to the program.
  bool ConvertRgba(Decoded& out, bool split);
  // Puts a picture converted by ConvertRgba into `slot`.
  int32_t UploadFrame(const Decoded& in, Slot& slot);
  int32_t ConvertFrame(const AVFrame* frame, const AVFrame* alpha, Slot& slot);
  // The first frame at or after `target` of a clip; null at the end.
  AVFrame* FrameAt(EffectVideoMedia& clip, int64_t target, int64_t* lastPts);
  void AllocPlane(const uint8_t* pixels, int32_t width, int32_t height, int32_t rowLength, int32_t channels,
                  GLuint texture, GLint filter);
  void UpdatePlane(const uint8_t* pixels, int32_t width, int32_t height, int32_t rowLength, int32_t channels,
                   GLuint texture, GLint filter);
  void BuildProgram();
  // The conversion program for a colour space code, the flip flag and an
  // alpha plane or none, built on first use.
  static std::shared_ptr<CShaderImp> Program(int32_t code, bool flip, bool alpha);
  void SetQuad();

  EffectVideoMedia m_clip;
  EffectVideoMedia m_alphaClip;
  int32_t m_count = 0;
  std::vector<Slot> m_ring;
  std::vector<uint8_t> m_state;  // per index
  uint64_t m_requests = 0;
  GLuint m_emptyTexture = 0;  // what a failed index gives
  std::shared_ptr<CShaderImp> m_program;
  std::vector<std::string> m_clipPaths;
  GLuint m_vbo = 0;
  GLuint m_vao = 0;
  GLuint m_planes[4] = {0, 0, 0, 0};  // Y, U and V side by side, unused, A
  std::vector<uint8_t> m_uv;          // the frame's U and V side by side
  GLuint m_fbo = 0;
  int32_t m_width = 0;
  int32_t m_height = 0;
  int32_t m_alphaWidth = 0;
  int32_t m_alphaHeight = 0;
  bool m_planesAllocated = false;
  int32_t m_videoFilter;
  bool m_videoFlip;
  bool m_hasAlpha = true;
  std::string m_videoName;
  int64_t m_lastPts = AV_NOPTS_VALUE;
  int64_t m_alphaLastPts = AV_NOPTS_VALUE;
  int32_t m_converts = 0;
  int32_t m_uploads = 0;
  // ConvertRgba's read positions and its row buffers (one per part of the
  // rows), used by whichever thread decodes.
  YuvAxis m_chromaX, m_chromaY, m_alphaX, m_alphaY;
  std::vector<std::vector<int16_t>> m_rowScratch;

  // The worker that decodes ahead, and the index it decodes or has decoded
  // (-1: none). The clips and the times above belong to the worker while it
  // is busy.
  std::thread m_aheadThread;
  std::mutex m_aheadMutex;
  std::condition_variable m_aheadWake;
  int32_t m_aheadIndex = -1;
  bool m_aheadBusy = false;
  bool m_aheadStop = false;
  bool m_aheadOnCpu = false;  // the worker also converts the picture
  Decoded m_ahead;            // the worker's frames
  Decoded m_current;          // the frames being converted
};

}  // namespace qor_effect
