// The resource archives linked into the program at build time (one assembler
// .incbin per archive), found by number:
//   1001 the interface archive (res/: json/, ui/, subtt/)
//   1003 the CJK font "hanzi.ttf"
// Numbers the build did not link answer false.
#pragma once
#include <cstddef>
#include <cstdint>

enum : int32_t {
  kResInterface = 1001,
  kResSpeech = 1002,
  kResFont = 1003,
  kResUpdater = 1004,
  kResSearch = 1005,
  kResAudioLib = 1006,
};

// Bytes and size of the resource; false (outputs null and 0) when the
// program carries no such resource or it is empty.
bool ResourceFind(int32_t id, const uint8_t** data, size_t* size);
