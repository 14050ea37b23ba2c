/*
 * Makes small media fixtures with ffmpeg, caches them in a folder shared by parallel test
 * programs, and runs helper programs without a shell. MakeMedia builds the ffmpeg command, writes
 * to a temporary name unique to this process, renames it into place, then stores the argument list
 * in a side file. A later request with the same name and list returns the cached file at once.
 * RunProgram sends the child's output through a pipe, reads it to the end, and then reaps the
 * child. VideoClip, AudioWav and PngPicture put their parameters in the file name, so each variant
 * is cached on its own.
 */
#include "support/Fixtures.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace velmo_test {

std::string FixtureDir() {
  const char* b = getenv("VELMO_BUILD_DIR");
  // An unset or empty VELMO_BUILD_DIR falls back to /tmp; mkdir failing on an existing folder is
  // ignored.
  std::string dir = std::string(b && *b ? b : "/tmp") + "/fixtures/";
  mkdir(dir.c_str(), 0755);
  return dir;
}

std::string WriteFixture(const std::string& name, const std::string& bytes) {
  const std::string path = FixtureDir() + name;
  // The process id in the temporary name keeps two test programs from writing the same partial
  // file, and rename replaces the final file in one step.
  const std::string tmp = path + ".part." + std::to_string(getpid());
  FILE* f = fopen(tmp.c_str(), "wb");
  if (!f) throw std::runtime_error("cannot write fixture " + name);
  const bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  if (fclose(f) != 0 || !ok || rename(tmp.c_str(), path.c_str()) != 0) {
    unlink(tmp.c_str());
    throw std::runtime_error("cannot write fixture " + name);
  }
  return path;
}

int RunProgram(const std::vector<std::string>& argv, std::string* out, bool withStderr) {
  std::vector<char*> av;
  for (auto& a : argv) av.push_back(const_cast<char*>(a.c_str()));
  av.push_back(nullptr);
  int fds[2];
  if (pipe(fds) != 0) return -1;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  if (withStderr) posix_spawn_file_actions_adddup2(&fa, fds[1], 2);
  posix_spawn_file_actions_addclose(&fa, fds[0]);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  pid_t pid;
  int rc = posix_spawnp(&pid, av[0], &fa, nullptr, av.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  // The parent's copy of the write end is closed here, so read returns end of file once every
  // writer has exited.
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    return -1;
  }
  std::string buf;
  char tmp[4096];
  ssize_t n;
  while ((n = read(fds[0], tmp, sizeof(tmp))) > 0) buf.append(tmp, (size_t)n);
  close(fds[0]);
  int st = 0;
  // The pipe is drained before waiting, so a child writing more than the pipe holds cannot stall
  // forever.
  waitpid(pid, &st, 0);
  if (out) *out = buf;
  // A child ended by a signal reports -1, the same value as a failed start.
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

std::string MakeMedia(const std::string& name, const std::vector<std::string>& args) {
  // Guards against threads of one process only; other processes are kept apart by the per-process
  // temporary name.
  static std::mutex mu;
  std::lock_guard<std::mutex> lock(mu);
  std::string path = FixtureDir() + name;
  // The argument list is part of the cache key, kept in a side file. Test
  // programs run in parallel and share this folder, so a name stands for one
  // argument list across all tests.
  std::string key;
  // Each argument ends with a \x1f separator, so {"a","b"} and {"ab"} give different keys.
  for (auto& a : args) key += a + "\x1f";
  std::string keyFile = path + ".args";
  struct stat st;
  // A zero-byte output counts as missing, so an empty leftover is made again.
  if (stat(path.c_str(), &st) == 0 && st.st_size > 0) {
    FILE* f = fopen(keyFile.c_str(), "rb");
    if (f) {
      std::string old;
      char b[512];
      size_t n;
      while ((n = fread(b, 1, sizeof(b), f)) > 0) old.append(b, n);
      fclose(f);
      if (old == key) return path;
      // A different list under one name: either the test changed, or two
      // tests share the name and would replace each other's file.
      if (!old.empty() && old.find('\x1f') != std::string::npos)
        fprintf(stderr, "fixture %s is made again: its argument list changed\n", name.c_str());
    }
  }
  std::string tmp = path + ".part." + std::to_string(getpid());
  std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y"};
  argv.insert(argv.end(), args.begin(), args.end());
  // Keep the container chosen by the final name's extension.
  auto dot = name.rfind('.');
  // ffmpeg cannot pick a container from the ".part.<pid>" name, so the format is passed with -f.
  // For example, "clip.mov" gives -f mp4, while an unlisted extension such as "wav" is passed
  // unchanged.
  if (dot != std::string::npos) {
    argv.push_back("-f");
    std::string ext = name.substr(dot + 1);
    if (ext == "mp4" || ext == "m4a" || ext == "mov")
      ext = "mp4";
    else if (ext == "mkv")
      ext = "matroska";
    else if (ext == "png" || ext == "jpg" || ext == "jpeg")
      ext = "image2";
    else if (ext == "aac")
      ext = "adts";
    else if (ext == "ts" || ext == "m2ts" || ext == "mts")
      ext = "mpegts";
    argv.push_back(ext);
  }
  argv.push_back(tmp);
  if (RunProgram(argv) != 0) throw std::runtime_error("ffmpeg failed making " + name);
  if (rename(tmp.c_str(), path.c_str()) != 0) throw std::runtime_error("rename failed for " + name);
  // The key is written only after the rename; if this write fails, the next call makes the file
  // again.
  FILE* f = fopen(keyFile.c_str(), "wb");
  if (f) {
    fwrite(key.data(), 1, key.size(), f);
    fclose(f);
  }
  return path;
}

std::string VideoClip(int seconds, int width, int height, int fps) {
  std::string size = std::to_string(width) + "x" + std::to_string(height);
  // The defaults give "clip_64x48_25_1s.mp4".
  std::string name = "clip_" + size + "_" + std::to_string(fps) + "_" + std::to_string(seconds) + "s.mp4";
  return MakeMedia(
      name,
      {"-f",       "lavfi",
       "-i",       "testsrc=size=" + size + ":rate=" + std::to_string(fps) + ":duration=" + std::to_string(seconds),
       "-f",       "lavfi",
       "-i",       "sine=frequency=440:sample_rate=48000:duration=" + std::to_string(seconds),
       "-c:v",     "libx264",
       "-preset",  "ultrafast",
       "-pix_fmt", "yuv420p",
       "-g",       "10",
       "-c:a",     "aac",
       "-b:a",     "64k",
       "-shortest"});
}

std::string AudioWav(int seconds, int rate, int channels) {
  std::string name =
      "sine_" + std::to_string(rate) + "_" + std::to_string(channels) + "_" + std::to_string(seconds) + "s.wav";
  return MakeMedia(
      name, {"-f", "lavfi", "-i",
             "sine=frequency=440:sample_rate=" + std::to_string(rate) + ":duration=" + std::to_string(seconds), "-ac",
             std::to_string(channels), "-c:a", "pcm_s16le"});
}

std::string PngPicture(int width, int height) {
  std::string size = std::to_string(width) + "x" + std::to_string(height);
  return MakeMedia("pic_" + size + ".png", {"-f", "lavfi", "-i", "testsrc=size=" + size + ":rate=1:duration=1",
                                            "-frames:v", "1", "-c:v", "png"});
}

}  // namespace velmo_test
