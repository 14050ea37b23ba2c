// The install popup of a first run: it takes over the whole native window
// like the start page and offers three ways on. Install copies the running
// program into a folder the user picks (with an empty "qorMaterial/" beside
// it), writes its desktop entries, removes what this first run made in the
// data folder and hands over to the installed copy; Run goes on to the
// start page; Close removes what this first run made and ends the program.
// Nothing the data folder held before the run (drafts taken over from an
// older version) is ever removed.
//
// Interface thread only.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "app/ViewStart.h"

// The file work of an install, kept apart from the popup.
namespace install {
// The name of the installed program inside the install folder.
constexpr const char* kProgramName = "Velmo";
// The install folder offered at first: "Velmo" in the user's home folder.
std::string DefaultFolder();
// Whether `folder` may take an install of the program in `programDir`: an
// absolute path without "." or ".." parts or control characters, and not
// the program's own folder.
bool TargetAllowed(const std::string& folder, const std::string& programDir);
// Copies `program` into `folder` as kProgramName (executable) with an empty
// "qorMaterial/" beside it, creating every missing level. The copy is
// written beside its final name and taken only when its size matches the
// program's. On failure everything this call created is removed again.
// 0 and the installed path in `installed`; 0x80100001 when the program
// cannot be read (nothing created), 0x80100004 for a folder refused by
// TargetAllowed, 0x8010000B when the copy could not be made.
int32_t CopyProgram(const std::string& program, const std::string& folder, std::string* installed);
// Removes what a first run made in `dataFolder`: every entry except those
// named in `kept`, then the folder itself when that leaves it empty.
int32_t RemoveRunData(const std::string& dataFolder, const std::vector<std::string>& kept);
}  // namespace install

class CViewInstall : public CViewStart {
 public:
  static constexpr const char* kLayout = "res/json/qorView_Install.json";
  static constexpr int32_t kIdClose = 0x10007020;
  static constexpr int32_t kIdInstall = 0x10007021;
  static constexpr int32_t kIdRun = 0x10007022;
  static constexpr int32_t kIdFolder = 0x10007025;
  // The value of the choice event that asks the main view for the start
  // page.
  static constexpr int32_t kValueRun = 0x3000;
  static constexpr const char* kFailedStatus = "Status: It install plome failed!";

  explicit CViewInstall(CViewInst* inst);

  int32_t LoadJsonFile(const char* path, int32_t flags) override;
  int32_t Create(CViewBase* parent, CJsonNode* node) override;
  int32_t Draw(bool present) override;
  int32_t OnChildEvent(CViewBase* sender, int32_t code) override;
  int32_t OnLButtonDown(int32_t x, int32_t y, int32_t flags, int32_t extra) override;
  int32_t OnLButtonUp(int32_t x, int32_t y, int32_t flags, int32_t extra) override;
  int32_t OnMouseMove(int32_t x, int32_t y, int32_t flags, int32_t extra) override;
  bool IsInsideParent() override { return true; }
  int32_t StepSplash() override;
  int32_t DrawSplash(bool first) override;

  // Writes the desktop entries of the installed program.
  virtual int32_t CreateDesktopShortcut(const std::string& installed);
  // Installs into the folder of the path view: 0 once the copy is in place
  // and the program is closing; 0x80100001 (nothing removed, the popup
  // stays) when the copy could not be made or the folder is refused.
  virtual int32_t Install();
  // Asks for the install folder with the folder dialog; the answer becomes
  // the path view's text.
  virtual int32_t BrowseFolder();

  std::string PathText() const;
  void SetPathText(const char* text);
  std::string StatusText() const;
  // The desktop entries the last install wrote.
  const std::vector<std::string>& Shortcuts() const { return shortcuts; }

 private:
  bool InTitle(int32_t x, int32_t y);
  void SetStatus(const char* text);
  // Removes what this first run made in the data folder.
  void RemoveRunData();
  void CloseWindow();

  CViewBase* titleBar = nullptr;
  CViewBase* pathView = nullptr;
  CViewBase* statusView = nullptr;
  bool dragging = false;
  int32_t dragX = 0, dragY = 0, dragFlags = 0;
  int32_t moveX = 0, moveY = 0, moveFlags = 0;
  int32_t winX = 0, winY = 0;
  std::vector<std::string> shortcuts;
};
