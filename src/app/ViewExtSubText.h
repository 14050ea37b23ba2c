// The speech-to-subtitle dialog: extracts the audio of one audio or video
// item (between its in and out points) to an AAC file in the cache folder,
// hands it to the cloud speech library "tmq_cloud_service" as a recognition
// task and, when the library calls back with the recognised sentences, asks
// the engine to build a subtitle item from them on the item's time: a child
// of a video item, or an item on a row above an audio item.
//
// The library calls back on a thread of its own. The callback finds the
// dialog through a registry of live dialogs (the user pointer is a number,
// never the dialog itself), stores the result under a lock and leaves the
// rest to the interface thread's next draw. A dialog leaves the registry
// before it cancels the task, releases and unloads the library.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "app/ViewExtFuncBase.h"
#include "speech/SpeechService.h"

class CViewBtn;

// The recognition service's settings: the library to load (a name LibLoad
// maps to "lib<name>.so", or a path), the partner platform's host (with an
// optional ":port"), the application key and the secret. Read from the
// members "library", "host", "appkey" and "secret" of "qorSpeech.json" in
// the data folder (a file the program only reads), then from the
// environment (VELMO_ASR_LIBRARY, VELMO_ASR_HOST, VELMO_ASR_APPKEY,
// VELMO_ASR_SECRET). The key and the secret are never logged. The defaults
// leave the host, key and secret empty: no service is contacted.
struct qorSpeechSettings {
  std::string library = "tmq_cloud_service";
  std::string host;
  std::string appkey;
  std::string secret;
};

class CViewExtSubText : public CViewExtFuncBase {
 public:
  enum : int32_t {
    kIdClose = 0x10000023,
    kIdStart = 0x10007021,
    kIdStop = 0x10007022,
  };
  // Progress values: idle, the first waiting step, the highest the waiting
  // bar reaches, a result received, done.
  enum : int32_t { kIdle = 0, kWaitFirst = 5, kWaitLast = 95, kReceived = 100, kDone = -1 };
  static constexpr const char* kLayout = "res/json/qorView_SubText.json";
  static constexpr const char* kSettingsFile = "qorSpeech.json";

  explicit CViewExtSubText(CViewInst* inst);
  ~CViewExtSubText() override;

  int32_t DrawBackground() override;
  int32_t LoadJsonFile(const char* path, int32_t flags) override;
  int32_t Draw(bool present) override;
  int32_t OnChildEvent(CViewBase* sender, int32_t code) override;
  virtual int32_t SetItem(void* item);
  // Extracts the audio and starts the task. 0, or the failing step's code
  // (nothing is started then).
  virtual int32_t ExtractAudio();
  virtual int32_t CreateSubtitles(const char* result);
  // Loads the library, resolves the entry points and initialises it. 0, or
  // 0x80100001.
  virtual int32_t LoadSpeechLibrary();
  // On the library's thread: keeps a cleaned copy of the result.
  virtual void OnSpeechResult(int32_t status, const char* result);
  // The plain function the library calls; the user pointer is the dialog's
  // registry number.
  static void OnSpeechCallback(void* user, int32_t status, const char* result);

  // The settings as the data folder's file and the environment give them.
  static qorSpeechSettings ReadSettings(const char* dataFolder);
  // The configuration and task texts handed to the library.
  static std::string BuildConfig(const qorSpeechSettings& settings);
  static std::string BuildTask(const char* path, const char* name, int64_t size);
  // The result text with each backslash before a double quote and each
  // double quote before an opening brace dropped.
  static std::string CleanResult(const char* text);
  // The cache folder of the extracted audio: $XDG_CACHE_HOME/velmo/local/cache/.
  static std::string CacheFolder();

  int32_t GetProgress() const { return progress; }
  const std::string& GetStatus() const { return status; }
  const char* GetAudioPath() const { return audioPath; }
  void* GetItem() const { return item; }
  bool IsLibraryLoaded() const { return library != nullptr; }
  // The item the last CreateSubtitles made, null when none.
  void* GetCreatedItem() const { return createdItem; }
  CViewBase* StartButton() const { return btnStart; }
  CViewBase* StopButton() const { return btnStop; }
  const qorRect& BarRect() const { return barRect; }

 protected:
  // Shows a failure and returns the dialog to idle.
  void Fail(const char* key, const char* def);
  void UnloadLibrary();
  int32_t StartRecognition();

  void* item = nullptr;
  CViewBase* btnStart = nullptr;
  CViewBase* btnStop = nullptr;
  void* library = nullptr;
  qorSpeechInitializeFn fnInitialize = nullptr;
  qorSpeechStartTaskFn fnStartTask = nullptr;
  qorSpeechCancelTaskFn fnCancelTask = nullptr;
  qorSpeechReleaseFn fnRelease = nullptr;
  qorSpeechCallback callback = {nullptr, nullptr};
  uintptr_t token = 0;
  char taskId[kSpeechTaskIdSize] = {0};
  char audioPath[256] = {0};
  std::string styleFolder;
  std::string status;
  int32_t progress = kIdle;
  int32_t progressMax = 100;
  int32_t stepTick = 0;
  bool taskRunning = false;
  void* createdItem = nullptr;
  // Written by the library's thread under the lock.
  std::mutex resultLock;
  std::string result;
  bool resultArrived = false;
  bool resultFailed = false;
  qorRect barRect = {0, 0, 0, 0};
  qorRect statusRect = {0, 0, 0, 0};
};
