// The diagnostic log overlay over the middle of the window. From the moment
// the root view exists it receives every log line of the process (on the
// thread that logs) and keeps the last 1024 in memory; shown, it draws them
// (mode 0) or the positions of the current timeline item (mode 1), and its
// save button writes the kept lines to a file the user picks.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>

#include "core/BaseList.h"
#include <thread>

#include "view/ViewEvent.h"
#include "view/ViewPopup.h"

// Guards the kept lines. Every logging thread takes it for a compare and
// two list links only, so waiters spin briefly and then yield instead of
// sleeping in the kernel.
class CLogLineLock {
 public:
  void Lock() {
    for (int spins = 0; busy.exchange(true, std::memory_order_acquire); ++spins) {
      while (busy.load(std::memory_order_relaxed)) {
        if (++spins > 64) std::this_thread::yield();
      }
    }
  }
  void Unlock() { busy.store(false, std::memory_order_release); }

 private:
  std::atomic<bool> busy{false};
};

class CLogLineGuard {
 public:
  explicit CLogLineGuard(CLogLineLock* lock) : lock_(lock) { lock_->Lock(); }
  ~CLogLineGuard() { lock_->Unlock(); }
  CLogLineGuard(const CLogLineGuard&) = delete;
  CLogLineGuard& operator=(const CLogLineGuard&) = delete;

 private:
  CLogLineLock* lock_;
};

// One kept log line.
struct qorLogText {
  std::string text;  // from the thread field on, without the line end
  int32_t time = 0;  // tick when it arrived or was last repeated
};

class CViewLogText : public CViewPopup, public CViewLogSink {
 public:
  static constexpr int32_t kMaxLines = 1024;
  static constexpr int32_t kIdClose = 0x10000095;
  static constexpr int32_t kIdSave = 0x10000103;
  static constexpr int32_t kDialogLog = 3000;
  static constexpr uint32_t kColorText = 0xFF00FF00;

  explicit CViewLogText(CViewInst* inst);
  ~CViewLogText() override;

  int32_t DrawTitle() override;
  // Builds the children from the layout node and shows the overlay.
  int32_t Create(CViewBase* parent, CJsonNode* node) override;
  int32_t Draw(bool present) override;
  // Also true while lines arrived since the last draw.
  bool NeedRedraw() override;
  int32_t OnChildEvent(CViewBase* child, int32_t code) override;
  // Keeps a line of the log sink's form; 0x80100001 without a thread field.
  int32_t AddLine(const char* line, void* a, void* b) override;
  virtual int32_t SetMode(int32_t value);
  virtual int32_t DrawLines();
  // 0x80100008 without a current item.
  virtual int32_t DrawPositions();
  // Asks for the file with the root's save dialog; the lines are written
  // when the answer comes. 0x80100001 when the dialog is cancelled or the
  // file cannot be written (as far as known when this returns).
  virtual int32_t SaveLines();
  // Writes the kept lines to the path; 0x80100001 when it cannot.
  virtual int32_t WriteLines(const char* path);
  // Hides the overlay as its close buttons do: canvas shown, panes redrawn.
  virtual int32_t Close() override;

  int32_t GetMode() const { return mode; }
  int32_t GetLineCount();
  // A copy of the kept line at the index (oldest first); false past the end.
  bool GetLine(int32_t index, std::string* text, int32_t* time);
  int32_t GetFirstTime() const { return firstTime; }
  bool IsCreated() const { return titleBar != nullptr; }
  // Redraw flag set from any thread.
  bool TakeRedraw() { return redraw.exchange(false); }

 protected:
  CViewBase* titleBar = nullptr;
  int32_t mode = 0;
  CLogLineLock lock;
  CObjectList<qorLogText> lines;
  int32_t firstTime = 0;
  std::atomic<bool> redraw{false};
};
