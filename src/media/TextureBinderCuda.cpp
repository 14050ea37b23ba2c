/*
 * Copies the planes of CUDA pictures from device memory into GL textures through CUDA-GL interop,
 * calling a driver library bound once per process. Driver() resolves the entry points on first
 * use, and ok is true only when the library loads and every symbol resolves. Bind keeps a
 * reference to the picture's frames context and its CUDA device, then runs the shared BindPlanes,
 * whose virtual UploadPlane calls land here. Each plane slot keeps its texture registration until
 * its texture, size or format changes, the device changes, or the binder ends.
 */
#include "media/TextureBinderCuda.h"

#include <cstring>
#include <mutex>

#include "core/OsLayer.h"
#include "core/Result.h"

// The CUDA types FFmpeg's CUDA device context refers to, declared here so
// that no CUDA toolkit header is needed to build.
typedef struct CUctx_st* CUcontext;
typedef struct CUstream_st* CUstream;
#ifndef CUDA_VERSION
#define CUDA_VERSION 0
#endif

extern "C" {
#include <libavutil/buffer.h>
#include <libavutil/hwcontext.h>
#include <libavutil/hwcontext_cuda.h>
}

namespace {

// The part of the published CUDA driver interface this binder calls.
typedef int CUresult;
typedef unsigned long long CUdeviceptr;
typedef struct CUarray_st* CUarray;
typedef CUgraphicsResource_st* CUgraphicsResource;

const int kCuMemoryTypeDevice = 2;
const int kCuMemoryTypeArray = 3;
const unsigned int kCuRegisterWriteDiscard = 2;

// The driver receives this record by pointer, so its field order and types must match the driver's
// 2D copy descriptor. Callers zero it before filling it in.
struct CuMemcpy2D {
  size_t srcXInBytes;
  size_t srcY;
  int srcMemoryType;
  const void* srcHost;
  CUdeviceptr srcDevice;
  CUarray srcArray;
  size_t srcPitch;
  size_t dstXInBytes;
  size_t dstY;
  int dstMemoryType;
  void* dstHost;
  CUdeviceptr dstDevice;
  CUarray dstArray;
  size_t dstPitch;
  size_t WidthInBytes;
  size_t Height;
};

struct CudaDriver {
  CUresult (*ctxPushCurrent)(CUcontext ctx) = nullptr;
  CUresult (*ctxPopCurrent)(CUcontext* ctx) = nullptr;
  CUresult (*graphicsGLRegisterImage)(CUgraphicsResource* res, GLuint image, GLenum target,
                                      unsigned int flags) = nullptr;
  CUresult (*graphicsUnregisterResource)(CUgraphicsResource res) = nullptr;
  CUresult (*graphicsMapResources)(unsigned int count, CUgraphicsResource* res, CUstream stream) = nullptr;
  CUresult (*graphicsUnmapResources)(unsigned int count, CUgraphicsResource* res, CUstream stream) = nullptr;
  CUresult (*graphicsSubResourceGetMappedArray)(CUarray* array, CUgraphicsResource res, unsigned int index,
                                                unsigned int level) = nullptr;
  CUresult (*memcpy2DAsync)(const CuMemcpy2D* copy, CUstream stream) = nullptr;
  bool ok = false;
};

// The address is copied bytewise into the function-pointer slot, because converting a data pointer
// to a function pointer is only conditionally supported in standard C++.
template <typename Fn>
bool Resolve(void* lib, const char* name, Fn* slot) {
  void* p = LibGetSymbol(lib, name);
  if (!p) return false;
  memcpy(slot, &p, sizeof(p));
  return true;
}

// The process-wide driver table, bound on first use. The library stays
// loaded for the rest of the process.
const CudaDriver& Driver() {
  static CudaDriver driver;
  static std::once_flag once;
  std::call_once(once, [] {
    void* lib = LibLoad("libcuda.so.1");
    if (!lib) return;
    CudaDriver d;
    // The && chain stops at the first missing symbol and leaves ok false. The table is stored in
    // one assignment; if the library fails to load, driver keeps its defaults with ok false.
    d.ok = Resolve(lib, "cuCtxPushCurrent_v2", &d.ctxPushCurrent) &&
           Resolve(lib, "cuCtxPopCurrent_v2", &d.ctxPopCurrent) &&
           Resolve(lib, "cuGraphicsGLRegisterImage", &d.graphicsGLRegisterImage) &&
           Resolve(lib, "cuGraphicsUnregisterResource", &d.graphicsUnregisterResource) &&
           Resolve(lib, "cuGraphicsMapResources", &d.graphicsMapResources) &&
           Resolve(lib, "cuGraphicsUnmapResources", &d.graphicsUnmapResources) &&
           Resolve(lib, "cuGraphicsSubResourceGetMappedArray", &d.graphicsSubResourceGetMappedArray) &&
           Resolve(lib, "cuMemcpy2DAsync_v2", &d.memcpy2DAsync);
    driver = d;
  });
  return driver;
}

}  // namespace

TextureBinderCUDA::TextureBinderCUDA(CBaseInst* inst) : TextureBinder(inst) { SetName("TextureBinderCUDA"); }

TextureBinderCUDA::~TextureBinderCUDA() {
  UnregisterAll();
  av_buffer_unref(&m_pFramesRef);
}

bool TextureBinderCUDA::DriverAvailable() { return Driver().ok; }

void TextureBinderCUDA::UnregisterAll() {
  bool any = false;
  // Nothing is pushed when no slot holds a registration. The slots are cleared in every case, so
  // the next upload registers again.
  for (const PlaneReg& p : m_planes) any = any || p.res;
  if (!any) return;
  const CudaDriver& cu = Driver();
  if (cu.ok && m_pDevice && cu.ctxPushCurrent(m_pDevice->cuda_ctx) == 0) {
    for (PlaneReg& p : m_planes)
      if (p.res) cu.graphicsUnregisterResource(p.res);
    CUcontext dummy = nullptr;
    cu.ctxPopCurrent(&dummy);
  }
  for (PlaneReg& p : m_planes) p = PlaneReg();
}

AVCUDADeviceContext* TextureBinderCUDA::GetDeviceContext(AVBufferRef* framesRef) {
  if (!framesRef || !framesRef->data) return nullptr;
  const AVHWFramesContext* frames = reinterpret_cast<const AVHWFramesContext*>(framesRef->data);
  const AVHWDeviceContext* device = frames->device_ctx;
  if (!device || device->type != AV_HWDEVICE_TYPE_CUDA) return nullptr;
  return static_cast<AVCUDADeviceContext*>(device->hwctx);
}

int32_t TextureBinderCUDA::Bind(qorRenderFrame* picture, const GLuint tex[3], CShaderImp* program) {
  if (!picture || !tex || !program) return qor::kErrArg;
  // Keep the picture's frames context alive while its device is in use.
  AVBufferRef* ref = picture->hwFrames ? av_buffer_ref(picture->hwFrames) : nullptr;
  AVCUDADeviceContext* device = GetDeviceContext(ref);
  if (device != m_pDevice) UnregisterAll();  // registrations belong to the old device
  av_buffer_unref(&m_pFramesRef);
  m_pFramesRef = ref;
  m_pDevice = device;
  if (!m_pFramesRef || !m_pDevice || !m_pDevice->cuda_ctx || !Driver().ok) return -1;
  return BindPlanes(picture, tex, program);
}

int32_t TextureBinderCUDA::UploadPlane(const void* data, int32_t width, int32_t height, int32_t lineSize, int32_t comps,
                                       int32_t bits, GLuint tex, int32_t plane) {
  if (!data || plane < 0 || plane > 2 || comps <= 0 || width <= 0 || height <= 0) return -1;
  const CudaDriver& cu = Driver();
  if (!cu.ok || !m_pDevice) return -1;
  const int32_t bytesPerComp = (bits + 7) / 8;
  // Example: a 1920-wide NV12 chroma plane has width 960 and two 8-bit components, so rowBytes is
  // 1920 and lineSize must be at least that.
  const size_t rowBytes = (size_t)width * comps * bytesPerComp;
  if (lineSize < 0 || (size_t)lineSize < rowBytes) return -1;

  PlaneReg& reg = m_planes[plane];
  const bool changed =
      reg.tex != tex || reg.width != width || reg.height != height || reg.comps != comps || reg.bits != bits;
  CUresult r = cu.ctxPushCurrent(m_pDevice->cuda_ctx);
  if (r != 0) return r;
  if (changed) {
    // A registration covers the texture's storage at the time it was made:
    // a new texture or size needs new storage and a new registration.
    if (reg.res) cu.graphicsUnregisterResource(reg.res);
    reg = PlaneReg();
    // The base upload with null data only gives the texture storage of the new size and format,
    // which must exist before registration. The push gave 0, so r now holds the registration's
    // result. On failure the slot stays empty and no copy runs, but the context is still popped.
    TextureBinder::UploadPlane(nullptr, width, height, lineSize, comps, bits, tex, plane);
    r |= cu.graphicsGLRegisterImage(&reg.res, tex, GL_TEXTURE_2D, kCuRegisterWriteDiscard);
    if (r == 0) {
      reg.tex = tex;
      reg.width = width;
      reg.height = height;
      reg.comps = comps;
      reg.bits = bits;
    } else {
      reg.res = nullptr;
    }
  }
  if (reg.res) {
    CUgraphicsResource res = reg.res;
    // Map, fetch the level-0 array, copy from the device pitch lineSize, and unmap are all queued
    // on the device's stream in that order, so the copy is ordered before the unmap.
    r |= cu.graphicsMapResources(1, &res, m_pDevice->stream);
    CUarray array = nullptr;
    r |= cu.graphicsSubResourceGetMappedArray(&array, res, 0, 0);
    if (array) {
      CuMemcpy2D copy;
      memset(&copy, 0, sizeof(copy));
      copy.srcMemoryType = kCuMemoryTypeDevice;
      copy.srcDevice = (CUdeviceptr)(uintptr_t)data;
      copy.srcPitch = (size_t)lineSize;
      copy.dstMemoryType = kCuMemoryTypeArray;
      copy.dstArray = array;
      copy.WidthInBytes = rowBytes;
      copy.Height = (size_t)height;
      r |= cu.memcpy2DAsync(&copy, m_pDevice->stream);
    }
    r |= cu.graphicsUnmapResources(1, &res, m_pDevice->stream);
  }
  CUcontext dummy = nullptr;
  r |= cu.ctxPopCurrent(&dummy);
  return r;
}
