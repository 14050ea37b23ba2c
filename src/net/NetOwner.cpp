/*
 * Keeps the registered unpacker in an atomic pointer; unpacking with none registered returns
 * qor::kErrNotSupported.
 */
#include "net/NetOwner.h"

#include <atomic>

#include "core/Result.h"

namespace {
std::atomic<qorUnzipFn> g_unzip{nullptr};
}

void NetSetUnzip(qorUnzipFn fn) { g_unzip.store(fn); }

int32_t NetUnzip(const char* zipPath, const char* folder) {
  qorUnzipFn fn = g_unzip.load();
  if (!fn) return qor::kErrNotSupported;
  return fn(zipPath, folder);
}
