/*
 * Binds SDL2 at run time. The first SdlInit creates one CLibSDL under g_sdlInitLock, loads the
 * named library, resolves its entry points, runs SDL_Init and only then publishes the binding
 * through an atomic pointer. Each shim reads that pointer and calls its entry point, or returns a
 * fixed fallback when the binding or the entry point is null. SdlSetLibraryName works only until
 * that publication.
 */
#include "media/LibSDL.h"

#include <atomic>
#include <cstring>
#include <mutex>

#include "core/BaseLog.h"
#include "core/OsLayer.h"
#include "core/Result.h"

namespace {

// The process-wide binding: created by the first SdlInit, never destroyed
// (SDL itself is never shut down either).
std::atomic<CLibSDL*> g_sdl{nullptr};
// Held through the whole first SdlInit (creation, load, SDL_Init).
std::mutex g_sdlInitLock;
// Guards the library name; taken after g_sdlInitLock when both are needed.
std::mutex g_sdlNameLock;
char g_sdlLibName[256] = "libSDL2-2.0.so.0";

// Acquire pairs with the release store in SdlInit: a caller that sees the pointer also sees every
// entry point resolved before it.
CLibSDL* Binding() { return g_sdl.load(std::memory_order_acquire); }

// Fn is the function-pointer type itself, so the symbol's address is cast straight to it.
template <class Fn>
void Resolve(void* lib, const char* name, Fn* out) {
  *out = reinterpret_cast<Fn>(LibGetSymbol(lib, name));
}

}  // namespace

CLibSDL::CLibSDL() {}

CLibSDL::~CLibSDL() { Unload(); }

int32_t CLibSDL::Load() {
  // Once loaded, the library name is not read again, so a later name change has no effect on this
  // object.
  if (m_hLib) return 0;
  char name[256];
  {
    std::lock_guard<std::mutex> guard(g_sdlNameLock);
    // Copying under the lock lets the load itself run without holding g_sdlNameLock.
    memcpy(name, g_sdlLibName, sizeof(name));
  }
  m_hLib = LibLoad(name);
  if (!m_hLib) return qor::kErrFailed;
  Resolve(m_hLib, "SDL_Init", &m_fnInit);
  Resolve(m_hLib, "SDL_Quit", &m_fnQuit);
  Resolve(m_hLib, "SDL_GetNumAudioDevices", &m_fnGetNumAudioDevices);
  Resolve(m_hLib, "SDL_GetAudioDeviceName", &m_fnGetAudioDeviceName);
  Resolve(m_hLib, "SDL_OpenAudio", &m_fnOpenAudio);
  Resolve(m_hLib, "SDL_OpenAudioDevice", &m_fnOpenAudioDevice);
  Resolve(m_hLib, "SDL_PauseAudioDevice", &m_fnPauseAudioDevice);
  Resolve(m_hLib, "SDL_CloseAudioDevice", &m_fnCloseAudioDevice);
  Resolve(m_hLib, "SDL_DequeueAudio", &m_fnDequeueAudio);
  Resolve(m_hLib, "SDL_memset", &m_fnMemset);
  Resolve(m_hLib, "SDL_Delay", &m_fnDelay);
  Resolve(m_hLib, "SDL_GetError", &m_fnGetError);
  return 0;
}

int32_t CLibSDL::Unload() {
  if (m_hLib) LibFree(m_hLib);
  m_hLib = nullptr;
  return 0;
}

int32_t SdlSetLibraryName(const char* name) {
  // The bound is the buffer size: a 255-byte name fits with its terminator, while one of 256 bytes
  // or more is refused.
  if (!name || !*name || strnlen(name, sizeof(g_sdlLibName)) >= sizeof(g_sdlLibName)) return qor::kErrArg;
  // Holding the init lock keeps this check and the write from interleaving with a SdlInit that is
  // loading.
  std::lock_guard<std::mutex> guard(g_sdlInitLock);
  if (Binding()) return qor::kErrState;
  std::lock_guard<std::mutex> nameGuard(g_sdlNameLock);
  strcpy(g_sdlLibName, name);
  return 0;
}

int32_t SdlInit(uint32_t flags) {
  // Lock-free fast path; the check is repeated under the lock.
  if (Binding()) return 0;
  std::lock_guard<std::mutex> guard(g_sdlInitLock);
  if (Binding()) return 0;  // another thread made it meanwhile
  CLibSDL* lib = new CLibSDL();
  lib->Load();  // a failed load leaves every entry point null
  // When the library or SDL_Init is missing, the result is 0 and the binding is still published,
  // so no later call retries the load.
  int32_t result = lib->m_fnInit ? lib->m_fnInit(flags) : 0;
  // Published only once complete, so the shims never see half-resolved entries.
  g_sdl.store(lib, std::memory_order_release);
  return result;
}

const char* SdlLastError() {
  CLibSDL* lib = Binding();
  return lib && lib->m_fnGetError ? lib->m_fnGetError() : nullptr;
}

int32_t SdlDeviceCount(int32_t isCapture) {
  CLibSDL* lib = Binding();
  return lib && lib->m_fnGetNumAudioDevices ? lib->m_fnGetNumAudioDevices(isCapture) : -1;
}

const char* SdlDeviceName(int32_t index, int32_t isCapture) {
  CLibSDL* lib = Binding();
  return lib && lib->m_fnGetAudioDeviceName ? lib->m_fnGetAudioDeviceName(index, isCapture) : nullptr;
}

uint32_t SdlOpenDevice(const char* name, int32_t isCapture, const qorSdlAudioSpec* desired, qorSdlAudioSpec* obtained,
                       int32_t allowedChanges) {
  CLibSDL* lib = Binding();
  if (!lib || !lib->m_fnOpenAudioDevice || !desired) return 0;
  return lib->m_fnOpenAudioDevice(name, isCapture, desired, obtained, allowedChanges);
}

void SdlPauseDevice(uint32_t id, int32_t pause) {
  CLibSDL* lib = Binding();
  if (lib && lib->m_fnPauseAudioDevice) lib->m_fnPauseAudioDevice(id, pause);
}

void SdlCloseDevice(uint32_t id) {
  CLibSDL* lib = Binding();
  if (lib && lib->m_fnCloseAudioDevice) lib->m_fnCloseAudioDevice(id);
}

uint32_t SdlDequeue(uint32_t id, void* buffer, uint32_t bytes) {
  CLibSDL* lib = Binding();
  return lib && lib->m_fnDequeueAudio ? lib->m_fnDequeueAudio(id, buffer, bytes) : 0;
}

void* SdlMemSet(void* buffer, int32_t value, size_t bytes) {
  CLibSDL* lib = Binding();
  if (lib && lib->m_fnMemset) return lib->m_fnMemset(buffer, value, bytes);
  // A null buffer is passed through unfilled.
  if (buffer) memset(buffer, value, bytes);
  return buffer;
}
