// Small file-system helpers of the render libraries: whether a path exists,
// which plain files a folder holds, how two path parts join, and four
// operations that do nothing and answer false (zip unpacking, zip and
// frame-package recognition, removing a temporary path). Paths are UTF-8
// with '/' separators. The operations do not depend on the instance;
// callers make one on the stack.
#pragma once
#include <string>
#include <vector>

class CMediaMngTools {
 public:
  CMediaMngTools() = default;
  virtual ~CMediaMngTools() = default;

  // True when the path exists (file or folder).
  bool IsFileExist(const std::string& path);
  // Full paths of the regular files directly in the folder, in the order the
  // system lists them; entries whose name begins with '.' count as hidden
  // and are left out, as are folders and other non-regular entries. Empty
  // when the folder cannot be listed.
  std::vector<std::string> GetFileList(const std::string& folder);
  // The two parts joined with exactly one '/'; one trailing '/' of the result
  // is dropped.
  std::string JoinPath(const std::string& first, const std::string& second);

  // These do nothing and answer false.
  bool UnzipFile(const std::string& zipFile, const std::string& destFolder);
  bool IsZipFile(const std::string& path);
  bool IsPackageFile(const std::string& path);
  bool RemovePath(const std::string& path);
};
