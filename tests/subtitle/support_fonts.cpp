/*
 * Builds, once per process, a temporary folder holding a copy of DejaVu Sans, a fontconfig file
 * that names only that folder and a cache folder, and sets FONTCONFIG_FILE to that file. A
 * namespace-scope constant calls FontConfigDir during static initialisation, so all of this
 * happens before main.
 */
#include <sys/stat.h>

#include <cstdlib>
#include <stdexcept>

#include "SubttFonts.h"
#include "support/TempDir.h"

namespace subtt_test {

const std::string& FontConfigDir() {
  static velmo_test::TempDir dir;
  static bool made = [] {
    mkdir(dir.file("fonts").c_str(), 0700);
    std::string font = velmo_test::ReadFileText(kDejaVuSans);
    // An exception thrown here escapes static initialisation and ends the program.
    if (font.empty() || !velmo_test::WriteFileText(dir.file("fonts/DejaVuSans.ttf"), font))
      throw std::runtime_error("DejaVu Sans cannot be copied");
    std::string conf = "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n<fontconfig>\n  <dir>" +
                       dir.file("fonts") + "</dir>\n  <cachedir>" + dir.file("cache") + "</cachedir>\n</fontconfig>\n";
    velmo_test::WriteFileText(dir.file("fonts.conf"), conf);
    setenv("FONTCONFIG_FILE", dir.file("fonts.conf").c_str(), 1);
    return true;
  }();
  (void)made;
  return dir.path();
}

namespace {
// Before main: the registry of this process must only ever see the test
// configuration.
const bool kConfigured = !FontConfigDir().empty();
}  // namespace

}  // namespace subtt_test
