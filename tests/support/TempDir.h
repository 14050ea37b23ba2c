// A temporary folder for one test, removed with everything in it when the
// object goes out of scope.
#pragma once
#include <string>
#include <vector>

namespace velmo_test {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // Folder path with a trailing '/'.
  const std::string& path() const { return path_; }
  // path() + name.
  std::string file(const std::string& name) const { return path_ + name; }

 private:
  std::string path_;
};

// Reads a whole file; empty when it cannot be read.
std::string ReadFileText(const std::string& path);
// Writes a whole file; false on failure.
bool WriteFileText(const std::string& path, const std::string& data);
// Names of the entries of a folder, without "." and "..", sorted; empty when
// the folder cannot be read.
std::vector<std::string> ListDir(const std::string& path);

}  // namespace velmo_test
