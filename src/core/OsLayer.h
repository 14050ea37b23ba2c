// Operating-system layer: the plain functions through which the program
// reaches the system for dynamic libraries, the clipboard, files and folders,
// text lines and case, UTF-8/UTF-16 conversion, time, threads and priorities.
//
// Paths are UTF-8 with '/' (or '\') separators. Functions that log use the
// name "ULIBFunc". This is the only place that includes the POSIX headers for
// what it offers; callers include this header instead.
#pragma once
#include <cstddef>
#include <cstdint>
#include "core/Result.h"

// Opaque handle of an object of this layer (a thread created by ThreadCreate,
// or the calling-thread pseudo handle from ThreadGetCurrent).
typedef void* qorHandle;

// Thread start routine: runs on the new thread; its result is ignored.
typedef uint32_t (*qorThreadProc)(void* arg);

// ---- Dynamic libraries -------------------------------------------------------

// Loads a library by its name without extension. The name maps to
// "lib<name>.so" (a name ending in ".dll" loses that suffix first; a name that
// already holds ".so" is taken as it stands). When that fails, the same name
// is tried below the fallback folder (LibSetFallbackDir). Each attempt's text
// is at most 255 bytes (a longer one is not tried). Logs the outcome.
void* LibLoad(const char* name);
// Frees a library loaded by LibLoad; logs it. Always 0.
int32_t LibFree(void* lib);
// Address of an exported symbol, null when missing.
void* LibGetSymbol(void* lib, const char* name);
inline void* LibGetProc(void* lib, const char* name) { return LibGetSymbol(lib, name); }
// Sets the process-wide fallback folder of LibLoad (the program folder; the
// engine context writes it). At most 1023 bytes are kept.
void LibSetFallbackDir(const char* dir);
// Copies the fallback folder into buf (capacity bytes); empty before it is set.
void LibGetFallbackDir(char* buf, int32_t capacity);

// ---- Clipboard (GLFW's clipboard; call on the interface thread) -------------

// Puts `length` bytes of UTF-8 text (length <= 0: the text's length) on the
// clipboard. 0; qor::kErrArg for a null text.
int32_t ClipboardSetText(const char* text, int32_t length);
// Zero-fills buf and copies at most capacity-1 bytes of the clipboard text as
// UTF-16 (little-endian units; a unit may be cut in half). Returns the byte
// count; 0 when the clipboard holds no text; qor::kNotAvailable when it cannot be
// read; qor::kErrArg for a null buffer or a capacity of 0 or less.
int32_t ClipboardGetText(void* buf, int32_t capacity);

// ---- Files and folders ---------------------------------------------------------

// Creates every missing folder of the path. True when the whole path already
// existed, else false (also for a path without '/' or longer than 2047 bytes).
bool DirCreatePath(const char* path);
// Deletes a file. Always 0.
int32_t FileDelete(const char* path);
// Deletes the folder and everything in it. Symbolic links inside are removed
// as links, never followed. True when the folder was removed or did not
// exist; false when it could not be listed or removed.
bool DirDeleteTree(const char* path);
// Folder of a module's file (null: the program) with '/' separators and a
// trailing '/'. 0; qor::kErrArg (buffer left empty) for a null or too small
// buffer or an unknown module.
int32_t ModuleGetDir(void* module, char* buf, int32_t capacity);
// Makes the program folder (ModuleGetDir with a null module) another folder:
// tests run the program's folders inside a temporary one. The text gets a
// trailing '/' when it lacks one; null or empty returns to the executable's
// own folder. At most 1023 bytes are kept.
void ModuleSetProgramDir(const char* dir);
// The folder of the user's data (material folder, drafts, settings, caches,
// downloaded packages: everything the program writes): "$XDG_DATA_HOME/velmo/"
// when XDG_DATA_HOME is an absolute path, else "$HOME/.local/share/velmo/",
// with a trailing '/'. It is created when missing; `created` (optional)
// tells whether this call made it. The program's own read-only files stay
// in the program folder. 0; qor::kErrArg for a null or too small buffer;
// qor::kErrFailed when no home folder is known.
int32_t UserDataGetDir(char* buf, int32_t capacity, bool* created = nullptr);
// True for an existing file or folder.
bool FileExists(const char* path);
// Size of a file in bytes, 0 when it cannot be opened or the path is null. A
// relative path that does not open is tried again below the program folder.
int64_t FileGetSizeAppRel(const char* path);

// ---- System information --------------------------------------------------------

int32_t SysGetCpuCount();
// Available physical memory in bytes.
uint64_t SysGetFreeMemory();

// ---- Text ------------------------------------------------------------------------

// Copies the first line of text (without its CR/LF) into buf when the line
// with its break is shorter than capacity; returns the length consumed
// including the break (0 for a null text).
int32_t TextGetLine(const char* text, int32_t length, char* buf, int32_t capacity);
// In-place ASCII case change, byte by byte; returns the text's length.
int32_t TextToLower(char* text);
int32_t TextToUpper(char* text);
// 0 when both texts are equal ignoring ASCII case over the shorter length,
// else 1 (1 when either is null).
int32_t TextComparePrefixNoCase(const char* a, const char* b);
// UTF-8 to UTF-16 into dst (capacity units, terminator included). Malformed
// bytes become U+FFFD. Returns the units written without the terminator, or
// -1 (dst emptied) when it does not fit or an argument is null.
int32_t TextUtf8ToUtf16(const char* src, char16_t* dst, int32_t capacity);
// UTF-16 (srcUnits units, or up to the terminator when negative) to UTF-8
// into dst (capacity bytes, terminator included). Unpaired surrogates become
// U+FFFD. Returns the bytes written without the terminator, or -1 (dst
// emptied) when it does not fit or an argument is null.
int32_t TextUtf16ToUtf8(const char16_t* src, int32_t srcUnits, char* dst, int32_t capacity);

// ---- Time --------------------------------------------------------------------------

// Monotonic milliseconds with the top bit cleared (0..2147483647).
int32_t TimeGetTick();
// Sleeps us/1000 whole milliseconds; under 1000 us only yields.
void TimeSleepUs(int64_t us);

// ---- Threads ---------------------------------------------------------------------

// Closes a handle of this layer (a thread handle: the thread goes on running
// and releases itself when it ends). 0; qor::kErrArg for null.
int32_t HandleClose(qorHandle handle);
// Priority levels 0..6 <-> priorities 15, 2, 1, 0, -1, -2, -15.
// toPriority true: *level -> *priority; false: *priority -> *level. Values
// outside the table leave the output unchanged. Always 0.
int32_t ThreadPriorityMap(int32_t* level, int32_t* priority, bool toPriority);
// Starts a thread with the default stack running proc(arg). The handle is
// written before the routine runs. 0; qor::kErrBuffer when the thread was not
// created; qor::kErrArg without a handle out or routine.
int32_t ThreadCreate(qorHandle* handle, uint32_t* threadId, qorThreadProc proc, void* arg);
// Pseudo handle of the calling thread (needs no HandleClose).
qorHandle ThreadGetCurrent();
// Kernel id of the calling thread (the id printed in log lines).
uint32_t ThreadGetCurrentId();
// Names a thread (0: the calling thread) for debuggers; cut to 15 bytes.
void ThreadSetDebugName(uint32_t threadId, const char* name);
// Applies a priority level (unknown: normal) to a thread through its nice
// value; when the system does not permit it, the level is only recorded.
// 0; qor::kErrArg for a null handle.
int32_t ThreadSetPriority(qorHandle thread, int32_t level);
// The level last set on the thread through ThreadSetPriority (3 before any).
int32_t ThreadGetPriority(qorHandle thread);
