// Fonts of the subtitle tests: Debian font packages, and a fontconfig
// configuration made at test time whose only folder holds DejaVu Sans. Every
// subtitle test program points FONTCONFIG_FILE at it before main runs, so
// the process-wide font registry sees that font alone.
#pragma once
#include <string>

namespace subtt_test {

constexpr const char* kDejaVuSans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr const char* kWqyMicroHei = "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc";
constexpr const char* kTerminus = "/usr/share/fonts/opentype/terminus/terminus-normal.otb";

// Folder of the test configuration (with trailing '/'): "fonts.conf",
// "fonts/DejaVuSans.ttf" and fontconfig's cache folder.
const std::string& FontConfigDir();

// Size of a file in bytes, -1 when it cannot be read.
long long FileSize(const std::string& path);

}  // namespace subtt_test
