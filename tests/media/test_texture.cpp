// Plane upload of decoded pictures into GL textures: texture sizes and
// formats per pixel kind, the uniforms a binder sets, strided planes, and the
// hardware binders on a machine without a GPU.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/PixelKind.h"
#include "core/ShaderImp.h"
#include "media/ColorShaders.h"
#include "media/TextureBinder.h"
#include "media/TextureBinderCuda.h"
#include "media/TextureBinderHwTransfer.h"
#include "support/TestGL.h"
#include "core/Result.h"

extern "C" {
#include <libavutil/buffer.h>
#include <libavutil/hwcontext.h>
}

namespace {

// Planes of a software picture in memory, with a chosen padding per row.
struct Picture {
  std::vector<uint8_t> bytes[3];
  qorRenderFrame rec;

  // `rowBytes` and `rows` per plane; a plane with 0 rows is absent.
  Picture(int32_t kind, int32_t w, int32_t h, const int32_t rowBytes[3], const int32_t rows[3]) {
    rec.pixKind = kind;
    rec.width = w;
    rec.height = h;
    for (int i = 0; i < 3; ++i) {
      if (rows[i] == 0) continue;
      bytes[i].resize((size_t)rowBytes[i] * rows[i]);
      for (size_t k = 0; k < bytes[i].size(); ++k) bytes[i][k] = (uint8_t)(k * 7 + i * 31);
      rec.planes[i] = bytes[i].data();
      rec.lineSize[i] = rowBytes[i];
    }
  }
};

struct TexInfo {
  GLint width = 0, height = 0, internalFormat = 0;
};

TexInfo Info(GLuint tex) {
  TexInfo t;
  glBindTexture(GL_TEXTURE_2D, tex);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &t.width);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &t.height);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &t.internalFormat);
  glBindTexture(GL_TEXTURE_2D, 0);
  return t;
}

class TextureBinderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(gl_.ok());
    std::string v = std::string("#version 330 core \n") + ColorShaderVertexText();
    std::string f = std::string("#version 330 core \n") + ColorShaderFragmentText();
    program_.reset(new CShaderImp(v.c_str(), f.c_str(), "", ""));
    ASSERT_EQ(program_->Build(), 0);
    program_->Use();
    glGenTextures(3, tex_);
  }
  void TearDown() override {
    glDeleteTextures(3, tex_);
    if (program_) program_->Unuse();
    program_.reset();
  }
  GLint Uniform(const char* name) {
    GLint v = -12345;
    glGetUniformiv(program_->GetProgram(), glGetUniformLocation(program_->GetProgram(), name), &v);
    return v;
  }

  velmo_test::GLContext gl_;
  std::unique_ptr<CShaderImp> program_;
  GLuint tex_[3] = {0, 0, 0};
};

// Texture sizes and formats, the NV12 flag and the channel order for every
// upload path; each plane row is padded past the picture width.
TEST_F(TextureBinderTest, PlanesGetTheirSizesAndFormats) {
  // Plane 0 is the picture size in `lumaFormat`; planes 1 .. planes-1 are
  // `chroma`. Each plane holds as many rows in memory as its texture.
  struct Case {
    const char* name;
    int32_t kind, w, h;
    int32_t rowBytes[3];
    GLint lumaFormat;
    TexInfo chroma;
    int32_t planes, nv12, space;
  } cases[] = {
      {"nv12_1080p", QOR_PIX_NV12, 1920, 1080, {2048, 2048, 0}, GL_R8, {960, 540, GL_RG8}, 2, 1, 0},
      {"p010", QOR_PIX_P010, 64, 48, {128, 128, 0}, GL_R16, {32, 24, GL_RG16}, 2, 1, 0},
      {"p016", QOR_PIX_P016, 64, 48, {160, 160, 0}, GL_R16, {32, 24, GL_RG16}, 2, 1, 0},
      {"yuv420p", QOR_PIX_YUV420P, 64, 48, {64, 32, 32}, GL_R8, {32, 24, GL_R8}, 3, 0, 0},
      {"yuvj420p_odd", QOR_PIX_YUVJ420P, 63, 47, {64, 32, 32}, GL_R8, {32, 24, GL_R8}, 3, 0, 0},
      {"yuv420p10", QOR_PIX_YUV420P10, 64, 48, {128, 64, 64}, GL_R16, {32, 24, GL_R16}, 3, 0, 0},
      {"yuv420p12", QOR_PIX_YUV420P12, 64, 48, {128, 64, 64}, GL_R16, {32, 24, GL_R16}, 3, 0, 0},
      {"yuv420p16", QOR_PIX_YUV420P16, 64, 48, {128, 64, 64}, GL_R16, {32, 24, GL_R16}, 3, 0, 0},
      {"yuv444p", QOR_PIX_YUV444P, 64, 48, {64, 64, 64}, GL_R8, {64, 48, GL_R8}, 3, 0, 0},
      {"yuv444p16", QOR_PIX_YUV444P16, 64, 48, {128, 128, 128}, GL_R16, {64, 48, GL_R16}, 3, 0, 0},
      {"rgba", QOR_PIX_RGBA, 64, 48, {256, 0, 0}, GL_RGBA8, {}, 1, 0, 1},
      {"bgra", QOR_PIX_BGRA, 64, 48, {256, 0, 0}, GL_RGBA8, {}, 1, 0, 2},
      {"rgb24", QOR_PIX_RGB24, 64, 48, {192, 0, 0}, GL_RGB8, {}, 1, 0, 1},
      {"bgr24_odd", QOR_PIX_BGR24, 50, 10, {160, 0, 0}, GL_RGB8, {}, 1, 0, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int planes = c.planes;
    TexInfo expect[3];
    int32_t rows[3] = {0, 0, 0};
    for (int i = 0; i < planes; ++i) {
      expect[i] = i == 0 ? TexInfo{c.w, c.h, c.lumaFormat} : c.chroma;
      rows[i] = expect[i].height;
    }
    GLuint tex[3];
    glGenTextures(3, tex);
    Picture pic(c.kind, c.w, c.h, c.rowBytes, rows);
    pic.rec.colorRange = 2;
    TextureBinder binder(nullptr);
    EXPECT_EQ(binder.Bind(&pic.rec, tex, program_.get()), 0);
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
    // The planes sit on units 0.. in order (checked before Info rebinds unit 0).
    for (int i = 0; i < planes; ++i) {
      GLint bound = 0;
      glActiveTexture(GL_TEXTURE0 + i);
      glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
      EXPECT_EQ((GLuint)bound, tex[i]) << "unit " << i;
    }
    glActiveTexture(GL_TEXTURE0);
    for (int i = 0; i < 3; ++i) {
      TexInfo t = Info(tex[i]);
      EXPECT_EQ(t.width, expect[i].width) << "plane " << i;
      EXPECT_EQ(t.height, expect[i].height) << "plane " << i;
      if (expect[i].width) {
        EXPECT_EQ(t.internalFormat, expect[i].internalFormat) << "plane " << i;
      }
    }
    EXPECT_EQ(Uniform("useNV12"), c.nv12);
    EXPECT_EQ(Uniform("nColorSpace"), c.space);
    EXPECT_EQ(Uniform("nColorRange"), 2);
    EXPECT_EQ(binder.GetBindCount(), 1);
    glActiveTexture(GL_TEXTURE0);
    EXPECT_EQ(Uniform("sampleY"), 0);
    if (planes > 1) {
      EXPECT_EQ(Uniform("sampleU"), 1);
    }
    if (planes > 2) {
      EXPECT_EQ(Uniform("sampleV"), 2);
    }
    glDeleteTextures(3, tex);
  }
}

TEST(TextureBinderLayout, TableAndGlFormats) {
  qorPlaneLayout l;
  EXPECT_EQ(PixKindPlaneLayout(QOR_PIX_YUV444P10, 64, 48, &l), 0);
  EXPECT_EQ(l.planes, 3);
  EXPECT_EQ(l.bits, 10);
  EXPECT_EQ(l.chromaWidth, 64);
  EXPECT_EQ(PixKindPlaneLayout(QOR_PIX_NV12, 1920, 1080, &l), 0);
  EXPECT_EQ(l.planes, 2);
  EXPECT_EQ(l.comps[1], 2);
  EXPECT_EQ(l.chromaWidth, 960);
  EXPECT_EQ(l.chromaHeight, 540);
  // Kinds without a layout keep the defaults.
  EXPECT_EQ(PixKindPlaneLayout(QOR_PIX_CUDA, 64, 48, &l), -1);
  EXPECT_EQ(l.planes, 1);
  EXPECT_EQ(l.bits, 8);
  EXPECT_EQ(l.comps[0], 0);

  struct Case {
    int32_t comps, bits;
    GLint internal;
    GLenum format, type;
  } cases[] = {
      {1, 8, GL_R8, GL_RED, GL_UNSIGNED_BYTE},     {1, 10, GL_R16, GL_RED, GL_UNSIGNED_SHORT},
      {2, 8, GL_RG8, GL_RG, GL_UNSIGNED_BYTE},     {2, 16, GL_RG16, GL_RG, GL_UNSIGNED_SHORT},
      {3, 8, GL_RGB8, GL_RGB, GL_UNSIGNED_BYTE},   {3, 12, GL_RGB16, GL_RGB, GL_UNSIGNED_SHORT},
      {4, 8, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE}, {5, 16, GL_RGBA16, GL_RGBA, GL_UNSIGNED_SHORT},
  };
  for (const Case& c : cases) {
    qorPlaneGlFormat f = PlaneGlFormat(c.comps, c.bits);
    EXPECT_EQ(f.internalFormat, c.internal) << c.comps << "x" << c.bits;
    EXPECT_EQ(f.format, c.format) << c.comps << "x" << c.bits;
    EXPECT_EQ(f.type, c.type) << c.comps << "x" << c.bits;
  }
}

// A padded plane is read with its line size as the row stride, for 8-bit and
// 16-bit samples and for pixels of several components.
TEST_F(TextureBinderTest, StridedPlanesAreReadRowByRow) {
  struct Case {
    const char* name;
    int32_t w, h, lineSize, comps, bits;
    GLenum format, type;
  } cases[] = {
      {"r8_pad", 60, 5, 64, 1, 8, GL_RED, GL_UNSIGNED_BYTE},
      {"r8_1920_in_2048", 1920, 3, 2048, 1, 8, GL_RED, GL_UNSIGNED_BYTE},
      {"rg16_pad", 30, 4, 128, 2, 16, GL_RG, GL_UNSIGNED_SHORT},
      {"rgb8_odd", 50, 4, 160, 3, 8, GL_RGB, GL_UNSIGNED_BYTE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int bpc = (c.bits + 7) / 8;
    const int rowBytes = c.w * c.comps * bpc;
    std::vector<uint8_t> src((size_t)c.lineSize * c.h, 0xEE);
    for (int y = 0; y < c.h; ++y)
      for (int x = 0; x < rowBytes; ++x) src[(size_t)y * c.lineSize + x] = (uint8_t)(x * 3 + y * 17 + 1);
    TextureBinder binder(nullptr);
    ASSERT_EQ(binder.UploadPlane(src.data(), c.w, c.h, c.lineSize, c.comps, c.bits, tex_[0], 0), 0);
    std::vector<uint8_t> back((size_t)rowBytes * c.h + 16, 0);
    glBindTexture(GL_TEXTURE_2D, tex_[0]);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, c.format, c.type, back.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    for (int y = 0; y < c.h; ++y)
      ASSERT_EQ(0, memcmp(&back[(size_t)y * rowBytes], &src[(size_t)y * c.lineSize], rowBytes)) << "row " << y;
    GLint rowLength = -1;
    glGetIntegerv(GL_UNPACK_ROW_LENGTH, &rowLength);
    EXPECT_EQ(rowLength, 0);
  }
}

// One texture receiving plane after plane, as a playing clip's does: each
// upload leaves exactly that plane in it, whether the size and format stay
// (the storage is written again) or change (new storage).
TEST_F(TextureBinderTest, SuccessivePlanesReplaceTheLastOne) {
  struct Step {
    int32_t w, h, comps, bits;
    uint8_t seed;
    GLenum format, type, internalFormat;
  } steps[] = {
      {64, 8, 1, 8, 1, GL_RED, GL_UNSIGNED_BYTE, GL_R8},      // first storage
      {64, 8, 1, 8, 9, GL_RED, GL_UNSIGNED_BYTE, GL_R8},      // same size: new content
      {32, 4, 1, 8, 5, GL_RED, GL_UNSIGNED_BYTE, GL_R8},      // smaller
      {32, 4, 2, 8, 7, GL_RG, GL_UNSIGNED_BYTE, GL_RG8},      // same size, other format
      {32, 4, 2, 16, 3, GL_RG, GL_UNSIGNED_SHORT, GL_RG16},   // deeper samples
      {32, 4, 2, 16, 11, GL_RG, GL_UNSIGNED_SHORT, GL_RG16},  // same again
  };
  TextureBinder binder(nullptr);
  for (const Step& s : steps) {
    SCOPED_TRACE(testing::Message() << s.w << "x" << s.h << " comps " << s.comps << " bits " << s.bits);
    const int rowBytes = s.w * s.comps * ((s.bits + 7) / 8);
    std::vector<uint8_t> src((size_t)rowBytes * s.h);
    for (size_t k = 0; k < src.size(); ++k) src[k] = (uint8_t)(k * s.seed + s.seed);
    ASSERT_EQ(binder.UploadPlane(src.data(), s.w, s.h, rowBytes, s.comps, s.bits, tex_[0], 0), 0);
    TexInfo t = Info(tex_[0]);
    EXPECT_EQ(t.width, s.w);
    EXPECT_EQ(t.height, s.h);
    EXPECT_EQ(t.internalFormat, (GLint)s.internalFormat);
    std::vector<uint8_t> back(src.size() + 16, 0);
    glBindTexture(GL_TEXTURE_2D, tex_[0]);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, s.format, s.type, back.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    EXPECT_EQ(0, memcmp(back.data(), src.data(), src.size()));
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
  }
}

TEST_F(TextureBinderTest, BadPlanesAreRefused) {
  TextureBinder binder(nullptr);
  std::vector<uint8_t> src(64 * 4);
  // A line size shorter than one row would read past the plane.
  EXPECT_EQ(binder.UploadPlane(src.data(), 64, 4, 32, 1, 8, tex_[0], 0), -1);
  EXPECT_EQ(binder.UploadPlane(src.data(), 64, 4, -64, 1, 8, tex_[0], 0), -1);
  EXPECT_EQ(binder.UploadPlane(src.data(), 64, 4, 64, 0, 8, tex_[0], 0), -1);
  EXPECT_EQ(binder.UploadPlane(src.data(), 0, 4, 64, 1, 8, tex_[0], 0), -1);
  EXPECT_EQ(Info(tex_[0]).width, 0);
  // Null data only gives the texture its storage.
  EXPECT_EQ(binder.UploadPlane(nullptr, 16, 8, 0, 2, 16, tex_[0], 1), 0);
  TexInfo t = Info(tex_[0]);
  EXPECT_EQ(t.width, 16);
  EXPECT_EQ(t.height, 8);
  EXPECT_EQ(t.internalFormat, GL_RG16);
  EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
}

// 10-bit 4:4:4 and unknown kinds have no upload path: -1, nothing uploaded,
// and the uniforms still describe the picture.
TEST_F(TextureBinderTest, KindsWithoutUploadPathFail) {
  const int32_t rows[3] = {48, 48, 48};
  const int32_t rowBytes[3] = {128, 128, 128};
  for (int32_t kind : {(int32_t)QOR_PIX_YUV444P10, 0, 4, 26}) {
    SCOPED_TRACE(kind);
    Picture pic(kind, 64, 48, rowBytes, rows);
    TextureBinder binder(nullptr);
    EXPECT_EQ(binder.Bind(&pic.rec, tex_, program_.get()), -1);
    for (GLuint t : tex_) EXPECT_EQ(Info(t).width, 0);
    EXPECT_EQ(Uniform("useNV12"), 0);
    EXPECT_EQ(Uniform("nColorSpace"), 0);
    EXPECT_EQ(binder.GetBindCount(), 1);
  }
  TextureBinder binder(nullptr);
  EXPECT_EQ(binder.Bind(nullptr, tex_, program_.get()), qor::kErrArg);
  EXPECT_EQ(binder.GetBindCount(), 0);
}

// The plain binder takes software pictures only; a hardware picture is
// refused without touching its planes.
TEST_F(TextureBinderTest, PlainBinderRefusesHardwarePictures) {
  TextureBinder binder(nullptr);
  qorRenderFrame rec;
  rec.pixKind = QOR_PIX_CUDA;
  rec.width = 64;
  rec.height = 48;
  rec.planes[0] = reinterpret_cast<uint8_t*>(0x10);  // a device address, never read
  EXPECT_TRUE(TextureBinder::IsHwPicture(&rec));
  EXPECT_EQ(binder.Bind(&rec, tex_, program_.get()), qor::kErrNotSupported);
  qorRenderFrame out;
  EXPECT_EQ(binder.CopyFrame(&rec, &out), qor::kErrNotSupported);
  EXPECT_EQ(Info(tex_[0]).width, 0);
  rec.pixKind = QOR_PIX_D3D11;
  EXPECT_EQ(binder.Bind(&rec, tex_, program_.get()), qor::kErrNotSupported);
  rec.pixKind = QOR_PIX_NV12;
  rec.planes[0] = nullptr;
  EXPECT_FALSE(TextureBinder::IsHwPicture(&rec));
}

struct BufferUnref {
  void operator()(AVBufferRef* b) const { av_buffer_unref(&b); }
};
using BufferPtr = std::unique_ptr<AVBufferRef, BufferUnref>;

// A frames context on a device of `type` that was allocated but never opened
// (no driver is needed for that).
BufferPtr UnopenedFrames(AVHWDeviceType type, AVPixelFormat hwFmt, AVPixelFormat swFmt) {
  BufferPtr dev(av_hwdevice_ctx_alloc(type));
  if (!dev) return nullptr;
  BufferPtr frames(av_hwframe_ctx_alloc(dev.get()));
  if (!frames) return nullptr;
  AVHWFramesContext* ctx = reinterpret_cast<AVHWFramesContext*>(frames->data);
  ctx->format = hwFmt;
  ctx->sw_format = swFmt;
  ctx->width = 64;
  ctx->height = 48;
  return frames;
}

// On this machine there is no CUDA driver: the CUDA binder says so with -1
// and uploads nothing, whatever the picture carries.
TEST_F(TextureBinderTest, CudaBinderWithoutCudaFailsCleanly) {
  if (TextureBinderCUDA::DriverAvailable()) GTEST_SKIP() << "a CUDA driver is present";
  AVBufferRef* device = nullptr;
  EXPECT_LT(av_hwdevice_ctx_create(&device, AV_HWDEVICE_TYPE_CUDA, nullptr, nullptr, 0), 0);
  av_buffer_unref(&device);

  BufferPtr cudaFrames = UnopenedFrames(AV_HWDEVICE_TYPE_CUDA, AV_PIX_FMT_CUDA, AV_PIX_FMT_NV12);
  BufferPtr vaapiFrames = UnopenedFrames(AV_HWDEVICE_TYPE_VAAPI, AV_PIX_FMT_VAAPI, AV_PIX_FMT_NV12);
  ASSERT_TRUE(cudaFrames && vaapiFrames);
  EXPECT_NE(TextureBinderCUDA::GetDeviceContext(cudaFrames.get()), nullptr);
  EXPECT_EQ(TextureBinderCUDA::GetDeviceContext(vaapiFrames.get()), nullptr);
  EXPECT_EQ(TextureBinderCUDA::GetDeviceContext(nullptr), nullptr);

  TextureBinderCUDA binder(nullptr);
  qorRenderFrame rec;
  rec.pixKind = QOR_PIX_CUDA;
  rec.width = 64;
  rec.height = 48;
  rec.planes[0] = reinterpret_cast<uint8_t*>(0x1000);
  rec.planes[1] = reinterpret_cast<uint8_t*>(0x2000);
  rec.lineSize[0] = rec.lineSize[1] = 64;
  AVBufferRef* contexts[] = {nullptr, vaapiFrames.get(), cudaFrames.get()};
  for (AVBufferRef* frames : contexts) {
    rec.hwFrames = frames;
    EXPECT_EQ(binder.Bind(&rec, tex_, program_.get()), -1);
  }
  EXPECT_EQ(binder.UploadPlane(nullptr, 64, 48, 64, 1, 8, tex_[0], 0), -1);
  EXPECT_EQ(binder.UploadPlane(rec.planes[0], 64, 48, 64, 1, 8, tex_[0], 0), -1);
  EXPECT_EQ(binder.GetBindCount(), 0);
  for (GLuint t : tex_) EXPECT_EQ(Info(t).width, 0);
}

// The transfer binder takes software pictures on the common path and reports
// a hardware picture it cannot copy without uploading anything.
TEST_F(TextureBinderTest, TransferBinderPaths) {
  TextureBinderHwTransfer binder(nullptr);
  const int32_t rows[3] = {48, 24, 0};
  const int32_t rowBytes[3] = {64, 64, 0};
  Picture pic(QOR_PIX_NV12, 64, 48, rowBytes, rows);
  EXPECT_EQ(binder.Bind(&pic.rec, tex_, program_.get()), 0);
  EXPECT_EQ(Info(tex_[1]).width, 32);
  EXPECT_EQ(Uniform("useNV12"), 1);

  GLuint fresh[3];
  glGenTextures(3, fresh);
  qorRenderFrame hw;
  hw.width = 64;
  hw.height = 48;
  hw.avFormat = AV_PIX_FMT_VAAPI;
  hw.planes[3] = reinterpret_cast<uint8_t*>(0x4000000);  // a surface id
  // Without its frames context the surface cannot be reached.
  qorRenderFrame out;
  EXPECT_EQ(binder.CopyFrame(&hw, &out), qor::kErrState);
  // A frames context whose device never opened: the transfer fails.
  BufferPtr frames = UnopenedFrames(AV_HWDEVICE_TYPE_VAAPI, AV_PIX_FMT_VAAPI, AV_PIX_FMT_NV12);
  ASSERT_TRUE(frames);
  hw.hwFrames = frames.get();
  EXPECT_TRUE(TextureBinder::IsHwPicture(&hw));
  EXPECT_EQ(binder.Bind(&hw, fresh, program_.get()), qor::kErrFailed);
  for (GLuint t : fresh) EXPECT_EQ(Info(t).width, 0);
  EXPECT_EQ(binder.GetBindCount(), 1);
  glDeleteTextures(3, fresh);
}

}  // namespace
