// Small media files made at test time with the ffmpeg command-line tool.
// Files are cached in <build>/fixtures/ by name, so a second request for the
// same name and arguments reuses the file.
#pragma once
#include <string>
#include <vector>

namespace velmo_test {

// Runs `ffmpeg -hide_banner -loglevel error -y <args...> <out>` (no shell) and
// returns the output path under the fixture folder; throws on failure.
// Example: MakeMedia("clip.mp4", {"-f","lavfi","-i","testsrc=size=64x48:rate=25:duration=1",
//                                "-c:v","libx264","-pix_fmt","yuv420p"});
std::string MakeMedia(const std::string& name, const std::vector<std::string>& args);

// Common fixtures.
std::string VideoClip(int seconds = 1, int width = 64, int height = 48, int fps = 25);  // H.264 + AAC MP4
std::string AudioWav(int seconds = 1, int rate = 48000, int channels = 2);              // sine PCM WAV
std::string PngPicture(int width = 64, int height = 48);

// Runs a program with an argument vector (no shell); returns its exit status
// (-1 when it cannot start) and fills `out` with its standard output, and
// with its standard error as well when `withStderr` is set (otherwise the
// error output goes to this program's own).
int RunProgram(const std::vector<std::string>& argv, std::string* out = nullptr, bool withStderr = false);

// Folder that holds the fixtures (created on first use), with trailing '/'.
std::string FixtureDir();

// Writes `bytes` as the fixture `name` through a temporary file renamed over
// it, so a test program running beside this one never reads it half written;
// returns its path.
std::string WriteFixture(const std::string& name, const std::string& bytes);

}  // namespace velmo_test
