// The render-module factories of the render library that the item kinds use,
// declared once with the signatures the library defines them with. They are
// bound weakly: without the library linked in, their addresses are null and
// the items that need them skip the module's stage.
#pragma once
#include <cstdint>

struct qorRndModule;

extern "C" {
int32_t qorCreateColorRnd(qorRndModule* record, void* unused) __attribute__((weak));
int32_t qorCreateEffectRnd(qorRndModule* record, void* unused) __attribute__((weak));
int32_t qorCreateImageRnd(qorRndModule* record, void* unused) __attribute__((weak));
int32_t qorDestroyColorRnd(void* record) __attribute__((weak));
int32_t qorDestroyEffectRnd(void* record) __attribute__((weak));
int32_t qorDestroyImageRnd(void* record) __attribute__((weak));
}
