#include "updater/UpdaterInstall.h"

#include <spawn.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <system_error>
#include <vector>

#include "core/OsLayer.h"
#include "updater/Updater.h"
#include "view/MiniZip.h"

extern char** environ;

namespace fs = std::filesystem;

namespace upd {

namespace {
// A package is at most this big once unpacked; an update is the editor's own
// files, far below it, so anything beyond is a broken or hostile archive.
const int64_t kUnpackCap = 4LL << 30;

// Files below `root`, as paths relative to it, in the order the walk met them.
bool ListFiles(const fs::path& root, std::vector<fs::path>* files, std::string* why) {
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    fs::file_status st = it->symlink_status(ec);
    if (ec) break;
    if (fs::is_directory(st)) continue;
    if (!fs::is_regular_file(st)) {
      *why = "the package holds something other than files and folders";
      return false;
    }
    files->push_back(fs::relative(it->path(), root, ec));
    if (ec) break;
  }
  if (ec) {
    *why = "the unpacked package cannot be listed: " + ec.message();
    return false;
  }
  return true;
}

// A new file collides with the install when a folder of its path is a file
// (or a link) there, or when its own name is a folder there. Links are never
// followed into: a linked folder in the install counts as a collision.
bool Collides(const fs::path& target, const fs::path& rel, std::string* why) {
  std::error_code ec;
  fs::path at = target;
  for (auto part = rel.begin(); part != rel.end(); ++part) {
    at /= *part;
    fs::file_status st = fs::symlink_status(at, ec);
    if (ec || !fs::exists(st)) return false;  // the rest is new
    bool last = std::next(part) == rel.end();
    if (!last && !fs::is_directory(st)) {
      *why = at.string() + " is not a folder";
      return true;
    }
    if (last && fs::is_directory(st)) {
      *why = at.string() + " is a folder";
      return true;
    }
  }
  return false;
}

struct Move {
  fs::path placed;  // new file in the install
  fs::path kept;    // the file it replaced, set aside (empty: there was none)
};

void RollBack(const fs::path& target, std::vector<Move>& moves, std::vector<fs::path>& madeDirs) {
  std::error_code ec;
  for (auto m = moves.rbegin(); m != moves.rend(); ++m) {
    fs::remove(m->placed, ec);
    if (!m->kept.empty()) fs::rename(m->kept, m->placed, ec);
  }
  for (auto d = madeDirs.rbegin(); d != madeDirs.rend(); ++d) fs::remove(*d, ec);  // only empty ones go
  (void)target;
}
}  // namespace

int32_t InstallPackageWithFault(const std::string& package, const std::string& target, std::string* why,
                                int32_t failAfterMoves) {
  if (target.size() < 2 || target.back() != '/') {
    *why = "no install folder";
    return 1;
  }
  fs::path root = fs::path(target.substr(0, target.size() - 1));
  std::string base = root.filename().string();
  std::string tag = std::to_string(getpid());
  fs::path stage = root.parent_path() / ("." + base + ".update-" + tag);
  fs::path aside = root.parent_path() / ("." + base + ".replaced-" + tag);
  std::error_code ec;
  DirDeleteTree((stage.string() + "/").c_str());
  DirDeleteTree((aside.string() + "/").c_str());
  auto cleanup = [&]() {
    DirDeleteTree((stage.string() + "/").c_str());
    DirDeleteTree((aside.string() + "/").c_str());
  };

  // 1. Everything unpacked beside the install, or nothing changes.
  CMiniZip zip(kUnpackCap);
  if (zip.Unzip(package.c_str(), (stage.string() + "/").c_str()) != 0) {
    cleanup();
    *why = "the package cannot be unpacked whole";
    return 1;
  }
  std::vector<fs::path> files;
  if (!ListFiles(stage, &files, why)) {
    cleanup();
    return 1;
  }
  if (files.empty()) {
    cleanup();
    *why = "the package holds no file";
    return 1;
  }
  // 2. Every new file must fit the install's folders before one is moved.
  for (const fs::path& rel : files) {
    if (Collides(root, rel, why)) {
      cleanup();
      return 1;
    }
  }
  // 3. Move the files in, keeping each replaced one aside until all are in.
  std::vector<Move> moves;
  std::vector<fs::path> madeDirs;
  auto fail = [&](const std::string& text) {
    RollBack(root, moves, madeDirs);
    cleanup();
    *why = text;
    return 1;
  };
  for (const fs::path& rel : files) {
    if (failAfterMoves >= 0 && (int32_t)moves.size() == failAfterMoves) return fail("a file could not be moved in");
    fs::path dest = root / rel;
    // Folders the new file needs, outermost first, so a roll-back removes
    // them innermost first.
    std::vector<fs::path> need;
    for (fs::path d = dest.parent_path(); !fs::exists(fs::symlink_status(d, ec)); d = d.parent_path()) {
      need.push_back(d);
      if (d == d.parent_path()) break;
    }
    for (auto d = need.rbegin(); d != need.rend(); ++d) {
      if (!fs::create_directory(*d, ec) || ec) return fail("cannot create " + d->string());
      madeDirs.push_back(*d);
    }
    Move m;
    m.placed = dest;
    if (fs::exists(fs::symlink_status(dest, ec))) {
      fs::path keep = aside / rel;
      fs::create_directories(keep.parent_path(), ec);
      fs::rename(dest, keep, ec);
      if (ec) return fail("cannot set aside " + dest.string() + ": " + ec.message());
      m.kept = keep;
    }
    fs::rename(stage / rel, dest, ec);
    if (ec) {
      if (!m.kept.empty()) fs::rename(m.kept, dest, ec);
      return fail("cannot move in " + dest.string());
    }
    moves.push_back(m);
  }
  cleanup();
  sync();
  return 0;
}

int32_t StartProgram(const std::string& path) {
  char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
  pid_t pid = 0;
  return posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, environ) == 0 ? 0 : 1;
}

}  // namespace upd
