/*
 * Loads the CUDA driver and runtime shared libraries at run time and binds thirteen entry points
 * into function-pointer fields of CLibCuda. Load fills the fields, and Unload frees both libraries
 * and clears every field. Each wrapper method checks its field first and returns an unknown-error
 * code instead of calling through a null pointer when Load failed or never ran.
 */
#include "core/LibCuda.h"

#include <cstring>

#include "core/BaseLog.h"
#include "core/OsLayer.h"

namespace {
// The driver and runtime libraries of this platform, most specific first.
const char* const kDriverNames[] = {"libcuda.so.1", "libcuda.so", nullptr};
const char* const kRuntimeNames[] = {"libcudart.so", "libcudart.so.12", "libcudart.so.11.0", nullptr};

const CUresult kCuUnknown = 999;      // CUDA_ERROR_UNKNOWN
const cudaError_t kCudaUnknown = 30;  // cudaErrorUnknown
}  // namespace

CLibCuda::CLibCuda() {}

CLibCuda::~CLibCuda() { Unload(); }

// Returns the handle of the first name in the null-terminated list that loads, or nullptr when
// none loads or the list itself is null.
void* CLibCuda::LoadFirst(const char* const* names) {
  for (; names && *names; names++)
    if (void* lib = LibLoad(*names)) return lib;
  return nullptr;
}

int32_t CLibCuda::Load() {
  // A driver handle that is already set marks the object as loaded, so repeated calls return 0
  // without loading the libraries again.
  if (m_hDriver) return 0;
  m_hDriver = LoadFirst(kDriverNames);
  m_hRuntime = LoadFirst(kRuntimeNames);

  struct Entry {
    void* slot;  // address of the function-pointer field
    bool driver;
    const char* symbol;
    const char* shortName;
  };
  // Each entry pairs the address of a field with the library it comes from. Driver entries resolve
  // from the driver handle and the rest from the runtime handle.
  const Entry entries[13] = {
      {static_cast<void*>(&cuDeviceGet), true, "cuDeviceGet", "DeviceGet"},
      {static_cast<void*>(&cuDevicePrimaryCtxRetain), true, "cuDevicePrimaryCtxRetain", "DevicePrimaryCtxRetain"},
      {static_cast<void*>(&cuDevicePrimaryCtxRelease), true, "cuDevicePrimaryCtxRelease", "DevicePrimaryCtxRelease"},
      {static_cast<void*>(&cudaSetDevice), false, "cudaSetDevice", "SetDevice"},
      {static_cast<void*>(&cudaGraphicsGLRegisterBuffer), false, "cudaGraphicsGLRegisterBuffer",
       "GraphicsGLRegisterBuffer"},
      {static_cast<void*>(&cudaGraphicsUnregisterResource), false, "cudaGraphicsUnregisterResource",
       "GraphicsUnregisterResource"},
      {static_cast<void*>(&cudaGraphicsMapResources), false, "cudaGraphicsMapResources", "GraphicsMapResources"},
      {static_cast<void*>(&cudaGraphicsResourceGetMappedPointer), false, "cudaGraphicsResourceGetMappedPointer",
       "GraphicsResourceGetMappedPointer"},
      {static_cast<void*>(&cudaGraphicsUnmapResources), false, "cudaGraphicsUnmapResources", "GraphicsUnmapResources"},
      {static_cast<void*>(&cudaMemcpy2D), false, "cudaMemcpy2D", "Memcpy2D"},
      {static_cast<void*>(&cudaGraphicsGLRegisterImage), false, "cudaGraphicsGLRegisterImage",
       "GraphicsGLRegisterImage"},
      {static_cast<void*>(&cudaGraphicsSubResourceGetMappedArray), false, "cudaGraphicsSubResourceGetMappedArray",
       "GraphicsSubResourceGetMappedArray"},
      {static_cast<void*>(&cudaMemcpy2DToArray), false, "cudaMemcpy2DToArray", "Memcpy2DToArray"},
  };
  for (const Entry& e : entries) {
    void* fn = LibGetSymbol(e.driver ? m_hDriver : m_hRuntime, e.symbol);
    // A missing symbol stops the loop with -1; fields bound before it keep their values until
    // Unload.
    if (!fn) {
      QLOG_INFO("Load Func %s Fail", e.shortName);
      return -1;
    }
    // The symbol address is copied byte for byte into the field, because standard C++ gives no
    // direct conversion from an object pointer to a function pointer.
    memcpy(e.slot, &fn, sizeof(fn));
  }
  return 0;
}

int32_t CLibCuda::Unload() {
  if (m_hDriver) LibFree(m_hDriver);
  if (m_hRuntime) LibFree(m_hRuntime);
  // Clearing the handles lets a later Load bind again. Clearing the fields makes every wrapper
  // report an unknown error.
  m_hDriver = nullptr;
  m_hRuntime = nullptr;
  cuDeviceGet = nullptr;
  cuDevicePrimaryCtxRetain = nullptr;
  cuDevicePrimaryCtxRelease = nullptr;
  cudaSetDevice = nullptr;
  cudaGraphicsGLRegisterBuffer = nullptr;
  cudaGraphicsUnregisterResource = nullptr;
  cudaGraphicsMapResources = nullptr;
  cudaGraphicsResourceGetMappedPointer = nullptr;
  cudaGraphicsUnmapResources = nullptr;
  cudaMemcpy2D = nullptr;
  cudaGraphicsGLRegisterImage = nullptr;
  cudaGraphicsSubResourceGetMappedArray = nullptr;
  cudaMemcpy2DToArray = nullptr;
  return 0;
}

CUresult CLibCuda::DeviceGet(CUdevice* device, int ordinal) {
  // This wrapper, like the others, returns the unknown code rather than calling a null field.
  if (!cuDeviceGet) return kCuUnknown;
  return cuDeviceGet(device, ordinal);
}

CUresult CLibCuda::DevicePrimaryCtxRetain(CUcontext* ctx, CUdevice dev) {
  if (!cuDevicePrimaryCtxRetain) return kCuUnknown;
  return cuDevicePrimaryCtxRetain(ctx, dev);
}

cudaError_t CLibCuda::SetDevice(int device) {
  if (!cudaSetDevice) return kCudaUnknown;
  return cudaSetDevice(device);
}
