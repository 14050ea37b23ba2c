#include <gtest/gtest.h>

#include <dlfcn.h>

#include <mutex>
#include <string>
#include <vector>

#include "core/BaseLog.h"
#include "core/LibCuda.h"
#include "support/LogCapture.h"

// Stand-ins for the CUDA entry points, exported by this test program. The
// runtime stand-in lacks cudaMemcpy2DToArray on purpose.
extern "C" {
// Ordinal 2 must come back as 42, showing the wrapper passes both the out pointer and the ordinal.
__attribute__((visibility("default"))) int cuDeviceGet(int* device, int ordinal) {
  *device = 40 + ordinal;
  return 0;
}
// A fixed non-null context lets the test tell a real call from an untouched out argument.
__attribute__((visibility("default"))) int cuDevicePrimaryCtxRetain(void** ctx, int) {
  *ctx = reinterpret_cast<void*>(0x1234);
  return 0;
}
__attribute__((visibility("default"))) int cuDevicePrimaryCtxRelease(int) { return 0; }
__attribute__((visibility("default"))) int cudaSetDevice(int device) { return device == 1 ? 0 : 101; }
__attribute__((visibility("default"))) int cudaGraphicsGLRegisterBuffer(void**, unsigned, unsigned) { return 0; }
__attribute__((visibility("default"))) int cudaGraphicsUnregisterResource(void*) { return 0; }
__attribute__((visibility("default"))) int cudaGraphicsMapResources(int, void**, void*) { return 0; }
__attribute__((visibility("default"))) int cudaGraphicsResourceGetMappedPointer(void**, size_t*, void*) { return 0; }
__attribute__((visibility("default"))) int cudaGraphicsUnmapResources(int, void**, void*) { return 0; }
__attribute__((visibility("default"))) int cudaMemcpy2D(void*, size_t, const void*, size_t, size_t, size_t, int) {
  return 0;
}
__attribute__((visibility("default"))) int cudaGraphicsGLRegisterImage(void**, unsigned, unsigned, unsigned) {
  return 0;
}
__attribute__((visibility("default"))) int cudaGraphicsSubResourceGetMappedArray(void**, void*, unsigned, unsigned) {
  return 0;
}
}

namespace {

using velmo_test::LogCapture;

// The loader's own lines.
std::vector<std::string> Own() { return LogCapture::Matching(" CLibCuda L"); }

// Resolves both libraries from this program's own exports.
class ProgramCuda : public CLibCuda {
 protected:
  // dlopen of a null name returns a handle to the program itself, so symbol lookups find the
  // exports above.
  void* LoadFirst(const char* const*) override { return dlopen(nullptr, RTLD_NOW); }
};

bool SystemHasDriver() {
  // RTLD_NOLOAD only finds a copy already loaded; the second call tries a real load, and dlclose
  // balances whichever succeeded.
  void* h = dlopen("libcuda.so.1", RTLD_NOW | RTLD_NOLOAD);
  if (!h) h = dlopen("libcuda.so.1", RTLD_LAZY);
  if (h) dlclose(h);
  return h != nullptr;
}

}  // namespace

TEST(LibCuda, WithoutDriverNothingLoads) {
  if (SystemHasDriver()) GTEST_SKIP() << "a CUDA driver is installed";
  LogCapture log;
  CLibCuda cuda;
  EXPECT_FALSE(cuda.IsDriverLoaded());
  EXPECT_EQ(cuda.SetDevice(0), 30);  // unloaded
  EXPECT_EQ(cuda.Load(), -1);
  auto own = Own();
  ASSERT_EQ(own.size(), 1u);
  EXPECT_NE(own[0].find("@@@QORLOG Info T"), std::string::npos);
  EXPECT_NE(own[0].find(" Load Func DeviceGet Fail\r\n"), std::string::npos) << own[0];
  int device = -7;
  // 999 is the answer of a driver call whose entry point was never resolved.
  EXPECT_EQ(cuda.DeviceGet(&device, 0), 999);
  EXPECT_EQ(device, -7);  // out argument untouched
  CUcontext ctx = nullptr;
  EXPECT_EQ(cuda.DevicePrimaryCtxRetain(&ctx, 0), 999);
  EXPECT_EQ(ctx, nullptr);
  EXPECT_EQ(cuda.SetDevice(0), 30);
  EXPECT_EQ(cuda.Unload(), 0);
}

TEST(LibCuda, StopsAtFirstMissingEntryPoint) {
  LogCapture log;
  ProgramCuda cuda;
  EXPECT_EQ(cuda.Load(), -1);
  auto own = Own();
  ASSERT_EQ(own.size(), 1u);
  EXPECT_NE(own[0].find(" Load Func Memcpy2DToArray Fail\r\n"), std::string::npos) << own[0];
  // Lookup runs in order and stops at the gap without clearing the pointers it already found.
  EXPECT_EQ(cuda.cudaMemcpy2DToArray, nullptr);
  EXPECT_NE(cuda.cudaGraphicsSubResourceGetMappedArray, nullptr);
  int device = -1;
  EXPECT_EQ(cuda.DeviceGet(&device, 2), 0);
  EXPECT_EQ(device, 42);
  CUcontext ctx = nullptr;
  EXPECT_EQ(cuda.DevicePrimaryCtxRetain(&ctx, 42), 0);
  EXPECT_EQ(ctx, reinterpret_cast<CUcontext>(0x1234));
  EXPECT_EQ(cuda.SetDevice(1), 0);
  EXPECT_EQ(cuda.SetDevice(3), 101);
  // The libraries stay loaded: a second load answers 0 at once.
  EXPECT_EQ(cuda.Load(), 0);
  // The repeated load writes no new log line.
  EXPECT_EQ(Own().size(), 1u);
  EXPECT_EQ(cuda.Unload(), 0);
  EXPECT_FALSE(cuda.IsDriverLoaded());
  EXPECT_FALSE(cuda.IsRuntimeLoaded());
  // Unload nulls the resolved pointers, so calls fall back to 999 and 30.
  EXPECT_EQ(cuda.cuDeviceGet, nullptr);
  EXPECT_EQ(cuda.DeviceGet(&device, 0), 999);
  EXPECT_EQ(cuda.SetDevice(1), 30);
}
