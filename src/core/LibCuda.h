// Run-time binding of the CUDA driver and runtime libraries, so the program
// starts and runs on machines without an NVIDIA GPU. On this platform the
// driver is "libcuda.so.1" and the runtime "libcudart.so" (the versioned
// names are tried as well); a missing library means "not loaded".
#pragma once
#include <cstddef>
#include <cstdint>

// Types of the published CUDA interfaces, declared here so that no CUDA
// header is needed to build.
typedef int CUresult;
typedef int CUdevice;
typedef struct CUctx_st* CUcontext;
typedef int cudaError_t;
typedef struct cudaGraphicsResource* cudaGraphicsResource_t;
typedef struct cudaArray* cudaArray_t;
typedef struct CUstream_st* cudaStream_t;

class CLibCuda {
 public:
  typedef CUresult (*PFN_cuDeviceGet)(CUdevice* device, int ordinal);
  typedef CUresult (*PFN_cuDevicePrimaryCtxRetain)(CUcontext* ctx, CUdevice dev);
  typedef CUresult (*PFN_cuDevicePrimaryCtxRelease)(CUdevice dev);
  typedef cudaError_t (*PFN_cudaSetDevice)(int device);
  typedef cudaError_t (*PFN_cudaGraphicsGLRegisterBuffer)(cudaGraphicsResource_t* res, unsigned int buffer,
                                                          unsigned int flags);
  typedef cudaError_t (*PFN_cudaGraphicsUnregisterResource)(cudaGraphicsResource_t res);
  typedef cudaError_t (*PFN_cudaGraphicsMapResources)(int count, cudaGraphicsResource_t* res, cudaStream_t stream);
  typedef cudaError_t (*PFN_cudaGraphicsResourceGetMappedPointer)(void** devPtr, size_t* size,
                                                                  cudaGraphicsResource_t res);
  typedef cudaError_t (*PFN_cudaGraphicsUnmapResources)(int count, cudaGraphicsResource_t* res, cudaStream_t stream);
  typedef cudaError_t (*PFN_cudaMemcpy2D)(void* dst, size_t dpitch, const void* src, size_t spitch, size_t width,
                                          size_t height, int kind);
  typedef cudaError_t (*PFN_cudaGraphicsGLRegisterImage)(cudaGraphicsResource_t* res, unsigned int image,
                                                         unsigned int target, unsigned int flags);
  typedef cudaError_t (*PFN_cudaGraphicsSubResourceGetMappedArray)(cudaArray_t* array, cudaGraphicsResource_t res,
                                                                   unsigned int arrayIndex, unsigned int mipLevel);
  typedef cudaError_t (*PFN_cudaMemcpy2DToArray)(cudaArray_t dst, size_t wOffset, size_t hOffset, const void* src,
                                                 size_t spitch, size_t width, size_t height, int kind);

  // Log tag of this class.
  static const char* LogName() { return "CLibCuda"; }

  CLibCuda();
  virtual ~CLibCuda();
  CLibCuda(const CLibCuda&) = delete;
  CLibCuda& operator=(const CLibCuda&) = delete;

  // 0 when all 13 entry points are resolved (or the driver was already
  // loaded); -1 at the first one missing (logged "Load Func %s Fail").
  virtual int32_t Load();
  // Frees both libraries and clears every entry point. Always 0.
  virtual int32_t Unload();

  // 999 when not resolved (nothing written to the out argument).
  CUresult DeviceGet(CUdevice* device, int ordinal);
  CUresult DevicePrimaryCtxRetain(CUcontext* ctx, CUdevice dev);
  // 30 when not resolved.
  cudaError_t SetDevice(int device);

  bool IsDriverLoaded() const { return m_hDriver != nullptr; }
  bool IsRuntimeLoaded() const { return m_hRuntime != nullptr; }

  void* m_hDriver = nullptr;
  void* m_hRuntime = nullptr;
  PFN_cuDeviceGet cuDeviceGet = nullptr;
  PFN_cuDevicePrimaryCtxRetain cuDevicePrimaryCtxRetain = nullptr;
  PFN_cuDevicePrimaryCtxRelease cuDevicePrimaryCtxRelease = nullptr;
  PFN_cudaSetDevice cudaSetDevice = nullptr;
  PFN_cudaGraphicsGLRegisterBuffer cudaGraphicsGLRegisterBuffer = nullptr;
  PFN_cudaGraphicsUnregisterResource cudaGraphicsUnregisterResource = nullptr;
  PFN_cudaGraphicsMapResources cudaGraphicsMapResources = nullptr;
  PFN_cudaGraphicsResourceGetMappedPointer cudaGraphicsResourceGetMappedPointer = nullptr;
  PFN_cudaGraphicsUnmapResources cudaGraphicsUnmapResources = nullptr;
  PFN_cudaMemcpy2D cudaMemcpy2D = nullptr;
  PFN_cudaGraphicsGLRegisterImage cudaGraphicsGLRegisterImage = nullptr;
  PFN_cudaGraphicsSubResourceGetMappedArray cudaGraphicsSubResourceGetMappedArray = nullptr;
  PFN_cudaMemcpy2DToArray cudaMemcpy2DToArray = nullptr;

 protected:
  // Loads the first library of a null-terminated name list that loads;
  // null when none does.
  virtual void* LoadFirst(const char* const* names);
};
