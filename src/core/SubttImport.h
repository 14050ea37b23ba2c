// Subtitle import: reads a SubRip (.srt) or LRC lyrics (.lrc) file and appends
// its sentences to a JSON document as the array "sentences" of objects
// {"text", "begin_time", "end_time"} (times in ms), the same shape the speech
// recognition produces.
#pragma once
#include <cstdint>
#include "core/Result.h"

class CRellJson;

// Largest subtitle file accepted, in bytes.
const int64_t kSubtitleFileMax = 0x400000;

// 0 on success; qor::kErrArg for a null argument; qor::kErrFailed when the file
// cannot be opened or read, is larger than 4 MiB, or the document has no
// root. A path containing ".lrc" (case-sensitive) is read as LRC, every other
// file as SubRip. Failures leave the document unchanged.
int32_t SubtitleFileToJson(const char* path, CRellJson* doc);
// The same for an LRC file.
int32_t SubtitleLrcToJson(const char* path, CRellJson* doc);
