/*
 * Turns result codes into short names for log lines. A code that shares its value with another
 * name is reported under the first name: kErrTimeout reads as "request pending" and kErrAbandoned
 * as "reload".
 */
#include "core/Result.h"

namespace qor {

const char* ResultName(int32_t r) {
  switch (r) {
    case kOk:
      return "ok";
    case kErrFailed:
      return "failed";
    case kErrBuffer:
      return "buffer too small";
    case kErrNotSupported:
      return "not supported";
    case kErrArg:
      return "bad argument";
    case kErrPending:
      return "request pending";
    case kErrState:
      return "wrong state";
    case kErrCreate:
      return "creation failed";
    case kErrReload:
      return "reload";
    case kErrFormat:
      return "unsupported format";
    case kErrPackage:
      return "package unusable";
    case kEnd:
      return "end";
    case kAgain:
      return "try again";
    case kMore:
      return "more input";
    case kNotAvailable:
      return "not available";
    case kErrNoEncoder:
      return "no video encoder";
    case kErrSocket:
      return "socket error";
    case kErrConnect:
      return "connect error";
    case kErrClosed:
      return "connection closed";
    case kErrReset:
      return "connection reset";
    case kErrLookup:
      return "lookup error";
    // Unnamed codes split by sign, so a positive count such as 5 reads "ok" and an unknown
    // negative value such as 0x80100006 reads "result".
    default:
      return r >= 0 ? "ok" : "result";
  }
}

}  // namespace qor
