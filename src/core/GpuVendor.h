// The display adapters of the machine, from the DRM class folder of sysfs.
#pragma once
#include <cstdint>
#include <vector>

// Vendor codes as the engine and the interface use them.
enum { kGpuVendorNone = 0, kGpuVendorNvidia = 1, kGpuVendorIntel = 2, kGpuVendorAmd = 3 };

// The vendor code of every "cardN" of the DRM class folder, in card order,
// from the PCI vendor id in "cardN/device/vendor" (0 for another vendor).
std::vector<int32_t> GpuVendorCodes();
// The folder GpuVendorCodes reads; null restores "/sys/class/drm/" (tests
// point it at a folder of their own).
void GpuSetDrmFolder(const char* folder);
