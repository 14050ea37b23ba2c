// Upload of CUDA pictures (NVDEC output left in device memory): each plane is
// copied from device memory into its GL texture through CUDA-GL interop, so
// the picture never leaves the GPU.
//
// The CUDA driver is bound at run time ("libcuda.so.1"); on a machine
// without it, or for a picture whose frames context has no usable CUDA
// device, Bind answers -1 and uploads nothing.
#pragma once
#include "media/TextureBinder.h"

struct AVBufferRef;
struct AVCUDADeviceContext;
struct CUgraphicsResource_st;

class TextureBinderCUDA : public TextureBinder {
 public:
  explicit TextureBinderCUDA(CBaseInst* inst);
  // Unregisters the plane registrations inside the device's CUDA context,
  // then drops the frames-context reference.
  ~TextureBinderCUDA() override;

  // Takes the picture's frames context and its CUDA device, then runs the
  // common upload. -1 when the reference, the CUDA device context or the
  // CUDA driver is missing.
  int32_t Bind(qorRenderFrame* picture, const GLuint tex[3], CShaderImp* program) override;
  // `data` is a device pointer. Registers the texture with CUDA once per
  // plane (again when the texture or its size changes) and copies the plane
  // into it on the device's stream. -1 without data; otherwise the OR of the
  // CUDA results (0 = success).
  int32_t UploadPlane(const void* data, int32_t width, int32_t height, int32_t lineSize, int32_t comps, int32_t bits,
                      GLuint tex, int32_t plane) override;
  // CUDA device context of the frames context's device; null when the
  // reference is null or its device is not a CUDA device.
  static AVCUDADeviceContext* GetDeviceContext(AVBufferRef* framesRef);

  // True when the CUDA driver library and every entry point this binder
  // uses can be bound on this machine.
  static bool DriverAvailable();

 private:
  struct PlaneReg {
    CUgraphicsResource_st* res = nullptr;
    GLuint tex = 0;
    int32_t width = 0;
    int32_t height = 0;
    int32_t comps = 0;
    int32_t bits = 0;
  };
  void UnregisterAll();

  AVBufferRef* m_pFramesRef = nullptr;
  AVCUDADeviceContext* m_pDevice = nullptr;
  PlaneReg m_planes[3];
};
