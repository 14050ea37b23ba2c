// Result codes shared by every library of the program.
//
// Functions return a 32-bit result: 0 (or a non-negative count) for success,
// a value with the top bit set for failure or for "not yet". Every code the
// program uses has one name here; no other file spells the numbers.
#pragma once
#include <cstdint>

namespace qor {

constexpr int32_t kOk = 0;

// Failures (0x8010xxxx).
constexpr int32_t kErrFailed = (int32_t)0x80100001;        // general failure: open or load failed
constexpr int32_t kErrBuffer = (int32_t)0x80100002;        // buffer too small, or thread not created
constexpr int32_t kErrNotSupported = (int32_t)0x80100003;  // not supported or not needed
constexpr int32_t kErrArg = (int32_t)0x80100004;           // bad argument
constexpr int32_t kErrPending = (int32_t)0x80100005;       // an earlier engine request is still pending
constexpr int32_t kErrState = (int32_t)0x80100008;         // wrong state: not open, closing, not found
constexpr int32_t kErrCreate = (int32_t)0x8010000B;        // creation failed
constexpr int32_t kErrReload = (int32_t)0x8010000C;        // reload the view module
constexpr int32_t kErrFormat = (int32_t)0x8010000D;        // unsupported format or unparsable parameter text
constexpr int32_t kErrPackage = (int32_t)0x8010000F;       // package description missing or unusable
constexpr int32_t kErrTimeout = kErrPending;               // a network wait ran out of time
constexpr int32_t kErrAbandoned = kErrReload;              // a TLS handshake given up (closing or aborted)

// Conditions that are not errors (0x8000xxxx).
constexpr int32_t kEnd = (int32_t)0x80000001;           // end of data, or quit
constexpr int32_t kAgain = (int32_t)0x80000002;         // nothing done yet or busy: try again
constexpr int32_t kMore = (int32_t)0x80000005;          // take more input first
constexpr int32_t kNotAvailable = (int32_t)0x80000007;  // not available, no child handled the input

// Export (0x8400xxxx).
constexpr int32_t kErrNoEncoder = (int32_t)0x84000100;  // an export step has video but no video encoder

// Network (0x8120xxxx).
constexpr int32_t kErrSocket = (int32_t)0x81200001;   // socket failure
constexpr int32_t kErrConnect = (int32_t)0x81200002;  // connect or TLS failure
constexpr int32_t kErrClosed = (int32_t)0x81200003;   // the peer closed the connection
constexpr int32_t kErrReset = (int32_t)0x81200004;    // the peer reset the connection
constexpr int32_t kErrLookup = (int32_t)0x81200007;   // address lookup failed

inline bool Failed(int32_t r) { return r < 0; }
inline bool Succeeded(int32_t r) { return r >= 0; }

// A short name for log lines: "ok", "failed", "bad argument", ...; codes
// without a name come back as "result".
const char* ResultName(int32_t r);

}  // namespace qor
