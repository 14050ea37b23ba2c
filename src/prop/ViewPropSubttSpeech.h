// The read-aloud tab of the subtitle panel: a grid of voices and an apply
// button. Choosing a voice speaks a sample of the current subtitle item at
// once; the button turns every line of the current (or every selected)
// subtitle item into speech, one job per line through the text-to-speech
// client, or removes the speech with the voice "none".
//
// The client reports on its worker thread. There the page only decodes a
// result into its speech file (22050 Hz, one channel, 32-bit float, the form
// the subtitle item plays); attaching the file to its line or item, and the
// next job, happen on the interface thread, through the bridge.
#pragma once
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "net/HttpSubttSpeechSender.h"
#include "medialib/MediaListEvent.h"
#include "prop/ViewProp.h"

class CViewMediaItem;
class CViewMediaSpeech;

class CAudioPlayer;

// A voice as the voice list describes it.
struct qorSpeechVoice {
  std::string name = "none";  // "voiceName"
  int32_t type = 0;           // "voiceType": 0 none, 1 and 2 the service's engines
  int32_t format = 0;         // "format"
  double genVolume = 1.0, preVolume = 1.0, pitchRate = 0.0, voiceRate = 0.0;
};

class CViewPropSubttSpeech : public CViewPropTabViewBase, public CViewMediaListEvent, public CHttpSpeechCB {
 public:
  static constexpr int32_t kApplyId = 0x10005560;
  static constexpr int32_t kSampleRate = 22050;
  // The value of the delayed-callback event that hands results over.
  static constexpr int32_t kResultsReady = 0x40;

  explicit CViewPropSubttSpeech(CViewInst* inst);
  ~CViewPropSubttSpeech() override;
  int32_t Create(CViewBase* parent, CJsonNode* node) override;
  int32_t CreateChild(CJsonNode* node) override;
  int32_t OnChildEvent(CViewBase* sender, int32_t code) override;
  int32_t DispatchMouse(int32_t code, int32_t x, int32_t y, int32_t flags, int32_t extra) override;
  int32_t OnMouseWheel(int32_t x, int32_t y, int32_t flags, int32_t extra) override;
  int32_t OnDelayedEvent(int32_t value, int64_t param, void* data) override;

  // A voice chosen in the list: previews it (voice type 0 sends nothing).
  virtual int32_t PickVoice(const qorSpeechVoice& voice);
  // A voice tile pressed in the voice grid: its voice values, then PickVoice.
  int32_t OnMediaItemPicked(CViewMediaItem* tile) override;
  // The voice values a voice tile carries.
  static qorSpeechVoice VoiceOf(const CViewMediaItem* tile);
  CViewMediaSpeech* VoiceList() const { return voiceList; }
  virtual int32_t RunNextTask();
  virtual int32_t ApplyVoice();
  // Decodes a result file into the speech file `target`: 0, 0x80100004 for
  // a missing argument, 0x80100001 when it cannot be read, opened or decoded.
  static int32_t StoreResult(const char* path, const char* target);
  void OnSpeechStatus(CSpeechTask* task, int32_t status, const char* path) override;

  // Hands the results stored on the worker to the items and starts the next
  // job (what the delayed-callback event does on the interface thread).
  int32_t TakeResults();

  bool IsApplying() const { return applyMode.load(); }
  int32_t TaskCount() const { return taskCount; }
  int32_t StartedCount() const { return startedCount; }
  int32_t QueuedCount() const { return (int32_t)queue.size(); }
  const qorSpeechVoice& Voice() const { return voice; }
  CHttpSubttSpeechSender* Client() const { return client.get(); }
  // The speech file of a line (index >= 0) or of a whole item (index < 0).
  std::string SpeechFileName(int32_t itemId, int32_t index) const;

 private:
  // Where a job's result goes.
  struct Target {
    void* item = nullptr;
    int32_t itemId = 0;
    int32_t index = -1;  // line index, -1 for the item itself
    int32_t type = 0;
  };
  struct Result {
    Target target;
    std::string file;
  };
  bool EnsureClient();
  std::vector<void*> TargetItems(bool apply);
  void Changed();
  void RedrawBoard();
  void ShowCheckError();

  CViewMediaSpeech* voiceList = nullptr;
  std::unique_ptr<CHttpSubttSpeechSender> client;
  std::unique_ptr<CAudioPlayer> player;
  qorSpeechVoice voice;
  std::atomic<bool> applyMode{false};
  CSpeechTask previewTask;
  std::vector<std::unique_ptr<CSpeechTask>> queue;
  int32_t taskCount = 0;
  int32_t startedCount = 0;
  bool progressShown = false;

  // Shared with the client's worker.
  std::mutex lock;
  std::map<int32_t, Target> targets;  // by job serial (the task's index)
  std::vector<Result> results;
  std::string pendingPreview;
  bool checkError = false;
  int32_t serial = 0;
};
