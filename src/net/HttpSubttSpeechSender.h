// Text to speech through the partner AI-task service over HTTPS. A job is
// one text with its voice values: the client posts a task, polls the task's
// result until the service reports it finished, downloads the produced
// audio into "qorSpeechData.aac" in the draft folder that was open when the
// client was made, and reports the outcome to its status sink. Each step
// runs on the client's worker as a queued CSpeechTask, with a short delay
// between polls and at most 6 retries per batch of jobs.
//
// Every job ends with a report: 100 with the audio path, or the status of
// the step that failed (-100 posting the task, -200 checking its result,
// -300 downloading), also when the retries ran out or an answer lacked the
// expected member. The audio is written to a temporary file that replaces
// the output only when whole.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>

#include "core/BaseList.h"
#include "core/MutexLock.h"
#include "core/ThreadWork.h"
#include "net/HTTPClient.h"
#include "net/NetSettings.h"

class CNetOwner;

// One step of a job. The first task carries the text; the follow-up tasks
// carry the caller's index and pointers and a task id or a result URL.
class CSpeechTask {
 public:
  CSpeechTask();
  virtual ~CSpeechTask();
  CSpeechTask(const CSpeechTask&) = delete;
  CSpeechTask& operator=(const CSpeechTask&) = delete;

  // Replace a text field with a copy (null: none).
  void SetText(const char* value) { Set(&text, value); }
  void SetVoice(const char* value) { Set(&voice, value); }
  void SetSpare(const char* value) { Set(&spare, value); }
  void SetTaskId(const char* value) { Set(&taskId, value); }
  void SetUrl(const char* value) { Set(&url, value); }

  char* text = nullptr;
  char* voice = nullptr;
  char* spare = nullptr;
  char* taskId = nullptr;
  char* url = nullptr;
  int32_t engineKind = 0;  // 1: the partner's own engine
  int32_t format = 0;      // non-zero: AAC, else MP3
  double volume = 1.0;
  double voiceValue = 0.0;  // carried, not sent
  double pitchRate = 0.0;
  double speechRate = 0.0;
  int32_t index = 0;
  void* page = nullptr;
  void* item = nullptr;
  void* textPtr = nullptr;
  int32_t due = 0;  // tick in ms; 0 = at once

 private:
  static void Set(char** field, const char* value);
};

// Status sink of the client, called on its worker thread.
class CHttpSpeechCB {
 public:
  virtual ~CHttpSpeechCB() {}
  // status 100 with the audio path; -100, -200 or -300 with a null path.
  virtual void OnSpeechStatus(CSpeechTask* task, int32_t status, const char* path) = 0;
};

class CHttpSubttSpeechSender : public CHTTPClient, public CThreadFunc {
 public:
  enum { kDone = 100, kPostFailed = -100, kCheckFailed = -200, kDownloadFailed = -300 };
  static constexpr int32_t kMaxRetries = 6;

  // The output path is the owner's draft folder now; the service host, port
  // and log id come from the network settings.
  CHttpSubttSpeechSender(CNetOwner* owner, CBaseInst* inst, CHttpSpeechCB* sink);
  ~CHttpSubttSpeechSender() override;

  // Queues a job (copies the text, voice and values). 0; 0x80100004 for null.
  virtual int32_t AddTask(CSpeechTask* task);
  virtual int32_t GetRetryCount();
  // Runs one step: 0, 0x80000002 (retry later) or an error.
  virtual int32_t handleTask(CSpeechTask* task);
  virtual int32_t sendRequest(CSpeechTask* task);
  virtual int32_t checkResult(CSpeechTask* task);
  virtual int32_t downloadAAC(CSpeechTask* task);
  int32_t readResponseHeader() override;

  int32_t OnThreadLoop() override;

  const char* GetOutputPath() const { return m_strOutput.c_str(); }

 private:
  // Connects to the service (TLS) and sends the request; 0, or the failure.
  int32_t SendToService(const std::string& request);
  // The body of a whole mode-0 response.
  std::string TakeBody() const;
  CSpeechTask* FollowUp(const CSpeechTask* from) const;
  void Report(CSpeechTask* task, int32_t status, const char* path);
  static int32_t StepStatus(const CSpeechTask* task);

  CNetOwner* m_pOwner;
  CHttpSpeechCB* m_pSink;
  CNetSettings m_settings;
  CNetServiceTiming m_timing;
  std::string m_strOutput;
  CMutexLock m_taskLock;
  CObjectList<CSpeechTask> m_tasks;
  CThreadWork* m_pWorker = nullptr;
  std::atomic<int32_t> m_nRetry{0};
  uint8_t m_nHeaderMode = 0;  // 0: wait for the whole body; 1: the base reader
};
