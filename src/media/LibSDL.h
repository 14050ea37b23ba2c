// Run-time binding of the system's SDL2 audio library and the plain shim
// functions through which the audio outputs, the device lists and the
// microphone recorder reach it.
//
// SDL is not linked: the first SdlInit creates one process-wide CLibSDL,
// which loads "libSDL2-2.0.so.0" by name from the system's library path and
// resolves twelve entry points. Every shim calls its entry point through that
// binding and takes a fixed fallback when the library or the entry point is
// missing, so callers never need to test whether SDL is there.
#pragma once
#include <cstddef>
#include <cstdint>
#include "core/Result.h"

// SDL's audio specification record (SDL2's SDL_AudioSpec, same layout).
typedef void (*qorSdlAudioCallback)(void* user, uint8_t* stream, int32_t len);
struct qorSdlAudioSpec {
  int32_t freq;                  // samples per second
  uint16_t format;               // 0x8010 signed 16-bit LE, 0x8120 32-bit float LE
  uint8_t channels;              // 1 mono, 2 stereo
  uint8_t silence;               // silence byte value (filled in by SDL)
  uint16_t samples;              // sample frames per callback buffer
  uint16_t padding;              // unused
  uint32_t size;                 // bytes per callback buffer (filled in by SDL)
  qorSdlAudioCallback callback;  // null: queued audio (SdlDequeue for capture)
  void* userdata;                // handed to the callback
};
static_assert(sizeof(qorSdlAudioSpec) == 32, "SDL_AudioSpec layout");
static_assert(offsetof(qorSdlAudioSpec, callback) == 16, "SDL_AudioSpec layout");

enum : uint32_t { kSdlInitAudio = 0x10 };
enum : uint16_t { kSdlAudioS16 = 0x8010, kSdlAudioF32 = 0x8120 };

class CLibSDL {
 public:
  typedef int (*InitFn)(uint32_t flags);
  typedef void (*QuitFn)();
  typedef int (*GetNumAudioDevicesFn)(int isCapture);
  typedef const char* (*GetAudioDeviceNameFn)(int index, int isCapture);
  typedef int (*OpenAudioFn)(qorSdlAudioSpec* desired, qorSdlAudioSpec* obtained);
  typedef uint32_t (*OpenAudioDeviceFn)(const char* device, int isCapture, const qorSdlAudioSpec* desired,
                                        qorSdlAudioSpec* obtained, int allowedChanges);
  typedef void (*PauseAudioDeviceFn)(uint32_t dev, int pauseOn);
  typedef void (*CloseAudioDeviceFn)(uint32_t dev);
  typedef uint32_t (*DequeueAudioFn)(uint32_t dev, void* data, uint32_t len);
  typedef void* (*MemsetFn)(void* dst, int c, size_t len);
  typedef void (*DelayFn)(uint32_t ms);
  typedef const char* (*GetErrorFn)();

  CLibSDL();
  virtual ~CLibSDL();
  CLibSDL(const CLibSDL&) = delete;
  CLibSDL& operator=(const CLibSDL&) = delete;

  // 0 when a library is loaded already. Otherwise loads the library named by
  // SdlSetLibraryName (default "libSDL2-2.0.so.0"): qor::kErrFailed when it does
  // not load (nothing resolved); else resolves the twelve entry points, null
  // for any that is missing, and returns 0.
  virtual int32_t Load();
  // Frees the library when loaded and clears the handle; the entry points
  // keep their values.
  virtual int32_t Unload();

  static const char* LogName() { return "CLibSDL"; }

  void* m_hLib = nullptr;
  InitFn m_fnInit = nullptr;
  QuitFn m_fnQuit = nullptr;
  GetNumAudioDevicesFn m_fnGetNumAudioDevices = nullptr;
  GetAudioDeviceNameFn m_fnGetAudioDeviceName = nullptr;
  OpenAudioFn m_fnOpenAudio = nullptr;
  OpenAudioDeviceFn m_fnOpenAudioDevice = nullptr;
  PauseAudioDeviceFn m_fnPauseAudioDevice = nullptr;
  CloseAudioDeviceFn m_fnCloseAudioDevice = nullptr;
  DequeueAudioFn m_fnDequeueAudio = nullptr;
  MemsetFn m_fnMemset = nullptr;
  DelayFn m_fnDelay = nullptr;
  GetErrorFn m_fnGetError = nullptr;
};

// Sets the library file the binding loads (default "libSDL2-2.0.so.0").
// Takes effect only before the first SdlInit. 0; qor::kErrArg for a null,
// empty or overlong (255 bytes or more) name; qor::kErrState once the binding
// exists.
int32_t SdlSetLibraryName(const char* name);

// The first call creates and loads the process-wide binding (thread-safe)
// and returns SDL_Init(flags) (negative = failure), or 0 when SDL_Init is
// missing; every later call returns 0 and calls nothing.
int32_t SdlInit(uint32_t flags);
// SDL's last error text; null without the binding.
const char* SdlLastError();
// Number of audio devices of a direction; -1 without the binding.
int32_t SdlDeviceCount(int32_t isCapture);
// Name of a device; null without the binding.
const char* SdlDeviceName(int32_t index, int32_t isCapture);
// Opens a device (name null = the default device); the id, 0 on failure or
// without the binding.
uint32_t SdlOpenDevice(const char* name, int32_t isCapture, const qorSdlAudioSpec* desired, qorSdlAudioSpec* obtained,
                       int32_t allowedChanges);
// Pauses (1) or runs (0) a device; nothing without the binding.
void SdlPauseDevice(uint32_t id, int32_t pause);
// Closes a device; once it returns, its callback no longer runs. Nothing
// without the binding.
void SdlCloseDevice(uint32_t id);
// Moves up to `bytes` captured bytes out of a queued capture device; the
// count moved, 0 without the binding.
uint32_t SdlDequeue(uint32_t id, void* buffer, uint32_t bytes);
// Fills memory and returns the buffer (the C library's fill without the
// binding).
void* SdlMemSet(void* buffer, int32_t value, size_t bytes);
