// Shared set-up of the view tests: a temporary program folder with the
// user's home and XDG folders inside it (the data folder is
// home/.local/share/velmo/), so that nothing outside the temporary folder is
// read or written.
#pragma once
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/OsLayer.h"
#include "core/QorRecords.h"
#include "support/TempDir.h"
#include "view/ViewInst.h"

namespace velmo_test {

class ViewEnv {
 public:
  ViewEnv() {
    program = tmp.path() + "prog/";
    home = tmp.path() + "home";
    DirCreatePath(program.c_str());
    DirCreatePath((home + "/").c_str());
    Set("HOME", home);
    Set("XDG_CONFIG_HOME", home + "/.config");
    Set("XDG_DATA_HOME", home + "/.local/share");
    ModuleSetProgramDir(program.c_str());
  }
  // The variables go back to what they were: a later test of the same
  // program that asks for the data folder would otherwise create it again
  // below the removed temporary folder.
  ~ViewEnv() {
    ModuleSetProgramDir(nullptr);
    for (const Saved& v : saved) {
      if (v.was)
        setenv(v.name, v.value.c_str(), 1);
      else
        unsetenv(v.name);
    }
  }
  ViewEnv(const ViewEnv&) = delete;
  ViewEnv& operator=(const ViewEnv&) = delete;

  // The user's data folder below the temporary home.
  std::string data() const { return home + "/.local/share/velmo/"; }

  TempDir tmp;
  std::string program;
  std::string home;

 private:
  struct Saved {
    const char* name;
    bool was;
    std::string value;
  };
  void Set(const char* name, const std::string& value) {
    const char* old = std::getenv(name);
    saved.push_back({name, old != nullptr, old ? old : ""});
    setenv(name, value.c_str(), 1);
  }
  std::vector<Saved> saved;
};

// Records every overlay record the painter hands over.
struct FrameRecorder {
  static int32_t Sink(void* user, qorRenderFrame* frame) {
    static_cast<FrameRecorder*>(user)->frames.push_back(*frame);
    return 0;
  }
  void Attach(CViewInst* view) { view->SetFrameSink(&FrameRecorder::Sink, this); }
  std::vector<qorRenderFrame> frames;
};

// WriteFileText after creating the file's folders.
inline bool WriteFileAt(const std::string& path, const std::string& data) {
  DirCreatePath(path.substr(0, path.rfind('/') + 1).c_str());
  return WriteFileText(path, data);
}

inline int64_t MTimeNs(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return -1;
  return (int64_t)st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec;
}

}  // namespace velmo_test
