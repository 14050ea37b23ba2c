/*
 * Runs text-to-speech jobs on a worker thread as three HTTP steps against the speech service: a
 * POST of the text that returns a task id, a poll of that id until the result lists audio URLs,
 * and a download of each URL into one output file. AddTask queues a copy of the caller's job;
 * OnThreadLoop takes the head task when it is due, and handleTask picks the step by which field
 * the task carries. Each finished step queues a follow-up task holding only the next step's field.
 * A kAgain result puts the task back with a delay, and all jobs share one retry counter. For the
 * post and poll steps readResponseHeader reads the whole answer into one buffer; the download step
 * uses the base client's streaming reader.
 */
#include "net/HttpSubttSpeechSender.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/BaseIO.h"
#include "core/BaseInst.h"
#include "core/MediaUrl.h"
#include "core/OsLayer.h"
#include "core/RellJson.h"
#include "core/Result.h"
#include "net/NetOwner.h"
#include "net/TCPSocket.h"

using namespace qor;

namespace {
// Holds header and body of a post or poll answer together; one byte stays free so the zero-filled
// buffer remains terminated.
const int32_t kResponseSize = 0x80000;  // a whole answer of the task service
// Bounds the whole wait for an answer, counted from the first receive and not from the last byte.
const int32_t kHeaderLimitMs = 3000;
const int32_t kPieceSize = 32759;
const char kModelId[] = "tts_zept_pc";

// Tick difference on 31 bits, so a wrap of the tick counter still gives a small positive span:
// start 0x7FFFFFF0 and tick 0x10 give 0x20.
int32_t Elapsed(int32_t start) { return (int32_t)(((uint32_t)TimeGetTick() - (uint32_t)start) & 0x7FFFFFFFu); }
// A due tick in the future makes the difference wrap close to 2^31, above 0x40000000, so the task
// waits: due = tick + 100 gives 0x7FFFFF9C.
bool IsDue(int32_t due) { return due == 0 || Elapsed(due) < 0x40000000; }
// Zero means "at once" in a task's due field, so a computed due of 0 is moved to 1.
int32_t DueIn(int32_t ms) {
  int32_t due = (int32_t)(((uint32_t)TimeGetTick() + (uint32_t)ms) & 0x7FFFFFFFu);
  return due == 0 ? 1 : due;
}
bool Empty(const char* s) { return !s || !*s; }
}  // namespace

CSpeechTask::CSpeechTask() {}

CSpeechTask::~CSpeechTask() {
  free(text);
  free(voice);
  free(spare);
  free(taskId);
  free(url);
}

// Frees the old string before duplicating the new one, so value must not point into the field's
// current string; null clears the field.
void CSpeechTask::Set(char** field, const char* value) {
  free(*field);
  *field = value ? strdup(value) : nullptr;
}

// The output path is the draft folder and the name joined with no separator, so the folder must
// end with one. Without a folder the path stays empty and every download step fails with
// kErrState.
CHttpSubttSpeechSender::CHttpSubttSpeechSender(CNetOwner* owner, CBaseInst* inst, CHttpSpeechCB* sink)
    : CHTTPClient(inst), m_pOwner(owner), m_pSink(sink) {
  SetName("CHttpSubttSpeechSender");
  m_settings = NetGetSettings();
  m_timing = NetGetTiming();
  const char* draft = owner ? owner->NetDraftFolder() : nullptr;
  if (!Empty(draft)) m_strOutput = std::string(draft) + "qorSpeechData.aac";
}

// The worker stops first, so no loop is still using the queue while it is emptied.
CHttpSubttSpeechSender::~CHttpSubttSpeechSender() {
  if (m_pWorker) {
    m_pWorker->Stop();
    delete m_pWorker;
    m_pWorker = nullptr;
  }
  CAutoLock lock(&m_taskLock);
  while (m_tasks.GetCount() > 0) delete m_tasks.RemoveHead();
}

// The caller keeps its task: only the job's parameters are copied, not taskId, url, spare or due,
// so the copy always starts at the post step and runs at once. Adding a job resets the retry
// counter shared by every queued job, and the first job starts the worker.
int32_t CHttpSubttSpeechSender::AddTask(CSpeechTask* task) {
  if (!task) return kErrArg;
  CAutoLock lock(&m_taskLock);
  QLOG_INFO("SpeechDebug: AddTask type: %s", task->voice ? task->voice : "");
  CSpeechTask* copy = new CSpeechTask();
  copy->SetText(task->text);
  copy->SetVoice(task->voice);
  copy->engineKind = task->engineKind;
  copy->format = task->format;
  copy->volume = task->volume;
  copy->voiceValue = task->voiceValue;
  copy->pitchRate = task->pitchRate;
  copy->speechRate = task->speechRate;
  copy->index = task->index;
  copy->page = task->page;
  copy->item = task->item;
  copy->textPtr = task->textPtr;
  m_tasks.AddTail(copy);
  m_nRetry.store(0);
  if (!m_pWorker) {
    m_pWorker = new CThreadWork(m_pBaseInst);
    m_pWorker->SetThreadName("CHttpSubttSpeechSender");
    m_pWorker->SetLoopCallback(static_cast<CThreadFunc*>(this), ThreadFuncLoopProc);
    m_pWorker->Start();
  }
  return 0;
}

int32_t CHttpSubttSpeechSender::GetRetryCount() { return m_nRetry.load(); }

// Follows the same field order as handleTask, so a job whose retries ran out reports the step it
// was stuck at.
int32_t CHttpSubttSpeechSender::StepStatus(const CSpeechTask* task) {
  if (!Empty(task->text)) return kPostFailed;
  if (!Empty(task->taskId)) return kCheckFailed;
  return kDownloadFailed;
}

void CHttpSubttSpeechSender::Report(CSpeechTask* task, int32_t status, const char* path) {
  if (m_pSink) m_pSink->OnSpeechStatus(task, status, path);
}

// A head task that is not yet due goes to the tail, so waiting tasks rotate until one is due; with
// nothing to run the loop sleeps 1 ms.
int32_t CHttpSubttSpeechSender::OnThreadLoop() {
  CSpeechTask* task = nullptr;
  {
    CAutoLock lock(&m_taskLock);
    if (m_tasks.GetCount() > 0) task = m_tasks.RemoveHead();
    if (task && !IsDue(task->due)) {
      m_tasks.AddTail(task);
      task = nullptr;
    }
  }
  if (!task) {
    TimeSleepUs(1000);
    return 0;
  }
  int32_t r = handleTask(task);
  if (r == kAgain) {
    // The counter is shared by all tasks and is reset only by AddTask, so the retries of one job
    // reduce those left for the next. A retried task goes back to the head with a delay of
    // speechRetryMs.
    if (m_nRetry.load() < kMaxRetries) {
      m_nRetry++;
      task->due = DueIn(m_timing.speechRetryMs);
      CAutoLock lock(&m_taskLock);
      m_tasks.AddHead(task);
      return 0;
    }
    // The retries ran out: the job ends with its step's status, so the
    // caller's batch goes on.
    QLOG_WARN("The retries ran out: the job ends.");
    Report(task, StepStatus(task), nullptr);
  }
  // Any other result ends the task. handleTask has already reported its failures, and a successful
  // post or poll has queued its follow-up.
  delete task;
  return 0;
}

// Only kDone and the failure statuses reach the sink; kAgain stays silent so the retry in
// OnThreadLoop can decide.
int32_t CHttpSubttSpeechSender::handleTask(CSpeechTask* task) {
  if (!task) return kErrArg;
  int32_t r;
  if (!Empty(task->text)) {
    QLOG_INFO("handleTask:  sendRequest subtext.");
    r = sendRequest(task);
    if (r != 0 && r != kAgain) {
      QLOG_INFO("sendRequest failed. Error: %08X", (unsigned)r);
      Report(task, kPostFailed, nullptr);
    }
  } else if (!Empty(task->taskId)) {
    QLOG_INFO("handleTask:  checkResult. Task: %s", task->taskId);
    r = checkResult(task);
    if (r != 0 && r != kAgain) {
      QLOG_INFO("checkResult failed. Error: %08X", (unsigned)r);
      Report(task, kCheckFailed, nullptr);
    }
  } else if (!Empty(task->url)) {
    QLOG_INFO("handleTask:  downloadAAC file.");
    r = downloadAAC(task);
    if (r == 0) {
      Report(task, kDone, m_strOutput.c_str());
    } else if (r != kAgain) {
      QLOG_INFO("downloadAAC failed. Error: %08X", (unsigned)r);
      Report(task, kDownloadFailed, nullptr);
    }
  } else {
    r = kErrArg;
  }
  return r;
}

// The follow-up carries only the fields that identify the job for the sink; the caller sets the
// field that selects the next step.
CSpeechTask* CHttpSubttSpeechSender::FollowUp(const CSpeechTask* from) const {
  CSpeechTask* t = new CSpeechTask();
  t->index = from->index;
  t->page = from->page;
  t->item = from->item;
  t->textPtr = from->textPtr;
  return t;
}

// The socket is created once and then reused. A failed connect returns kAgain and is retried,
// while a short send returns an error that ends the job.
int32_t CHttpSubttSpeechSender::SendToService(const std::string& request) {
  if (!m_pSocket) m_pSocket = new CTCPSocket(m_pBaseInst, 0);
  int32_t r = m_pSocket->Connect(m_settings.speechHost, m_settings.speechPort, 1);
  if (r != 0) {
    Close();
    return kAgain;
  }
  int32_t sent = m_pSocket->SendAll(request.data(), (int32_t)request.size());
  if (sent != (int32_t)request.size()) {
    Close();
    int32_t code = sent < 0 ? sent : kErrFailed;
    QLOG_WARN("Send the log data failed! the error is %08X", (unsigned)code);
    return code;
  }
  return 0;
}

// Body bytes are those after the header, cut to Content-Length when it is known: 1200 received, a
// 200-byte header and a length of 900 give 900 bytes.
std::string CHttpSubttSpeechSender::TakeBody() const {
  if (!m_pHeader || m_nHeaderLen <= 0) return std::string();
  int64_t have = m_nHeaderRecv - m_nHeaderLen;
  if (m_nContentLength != kUnknownLength && m_nContentLength < have) have = m_nContentLength;
  return have > 0 ? std::string(m_pHeader + m_nHeaderLen, (size_t)have) : std::string();
}

int32_t CHttpSubttSpeechSender::sendRequest(CSpeechTask* task) {
  // Mode 0 makes readResponseHeader collect the whole answer into one buffer.
  m_nHeaderMode = 0;
  // Without a service host no job can run: each fails without connecting.
  if (!m_settings.speechHost[0]) return kErrState;

  CRellJson doc;
  CJsonNode* root = doc.GetRoot();
  root->AddString("model_id", kModelId);
  CJsonNode* params = new CJsonNode("raw_params", 0);
  params->AddString("voice_engine", task->engineKind == 1 ? "zuno" : "ali");
  params->AddString("format", task->format ? "aac" : "mp3");
  params->AddString("logid", m_settings.speechLogId);
  params->AddInt("method", 0);
  params->AddDouble("pitch_rate", task->pitchRate);
  params->AddDouble("speech_rate", task->speechRate);
  params->AddInt("sample_rate", 24000);
  params->AddInt("task_type", 0);
  params->AddString("voice", task->voice ? task->voice : "");
  // The volume is scaled by 50 and rounded: 1.0 gives 50 and 0.33 gives 17.
  params->AddInt("volume", (int32_t)llround(task->volume * 50.0));
  root->AddNode(params);
  CJsonNode* data = new CJsonNode("raw_data", 0, true);
  data->AddString(task->text ? task->text : "", nullptr);
  root->AddNode(data);
  // Room for the fixed members plus every text the job carries, escaped
  // (a control byte may take six bytes).
  size_t capacity = 8192;
  // A 1000-byte text and a 10-byte voice give 8192 + 6060 = 14252 bytes.
  for (const char* s : {task->text, task->voice, task->spare})
    if (s) capacity += strlen(s) * 6;
  std::vector<char> body(capacity);
  int32_t n = doc.Write(nullptr, body.data(), (int32_t)capacity);
  if (n < 0) return kErrBuffer;

  char head[1024];
  char host[96];
  // The port appears in the Host header unless it is 443.
  if (m_settings.speechPort != 443)
    snprintf(host, sizeof(host), "%s:%d", m_settings.speechHost, m_settings.speechPort);
  else
    snprintf(host, sizeof(host), "%s", m_settings.speechHost);
  int k = snprintf(head, sizeof(head),
                   "POST %s HTTP/1.1\r\nContent-Type: application/json\r\nHost: %s\r\nContent-Length:%d\r\n\r\n",
                   m_settings.speechTaskPath, host, n);
  // A header that snprintf would truncate is refused rather than sent cut.
  if (k < 0 || k >= (int)sizeof(head)) return kErrArg;
  int32_t r = SendToService(std::string(head, (size_t)k) + std::string(body.data(), (size_t)n));
  if (r != 0) return r;

  int32_t result = kErrFailed;
  // A 200 with a task id queues the poll step at the head, due after speechRetryMs. A 429 is
  // retried, a 500 gives kErrState, and any other status or an unreadable answer gives kErrFailed.
  if (readResponseHeader() == 0 && parseResponseHeader() == 0) {
    if (m_nStatus == 200) {
      std::string answer = TakeBody();
      CRellJson reply;
      const char* id = nullptr;
      CJsonNode* node = nullptr;
      if (reply.Parse(answer.c_str(), (int32_t)answer.size()) == 0 && (node = reply.FindNode("data")))
        id = node->GetValue("task_id");
      if (!Empty(id)) {
        CSpeechTask* next = FollowUp(task);
        next->SetTaskId(id);
        next->due = DueIn(m_timing.speechRetryMs);
        CAutoLock lock(&m_taskLock);
        m_tasks.AddHead(next);
        result = 0;
      } else {
        QLOG_WARN("The answer holds no task id.");
        result = kErrFormat;
      }
    } else if (m_nStatus == 429) {
      result = kAgain;
    } else if (m_nStatus == 500) {
      result = kErrState;
    }
  }
  // The exchange ends with Close whatever the result, so the next request connects again.
  Close();
  if (result != 0) QLOG_WARN("The response code is %d when send request.", m_nStatus);
  return result;
}

int32_t CHttpSubttSpeechSender::checkResult(CSpeechTask* task) {
  m_nHeaderMode = 0;
  if (!m_settings.speechHost[0]) return kErrState;
  // The id comes from the service: it goes into the path only encoded, and
  // never with control bytes.
  const char* id = task->taskId;
  // Control bytes are refused before encoding, so the id cannot break the request line.
  for (const unsigned char* p = (const unsigned char*)id; *p; p++)
    if (*p < 0x20 || *p == 0x7F) return kErrArg;
  // Each byte takes at most three characters (%XX), plus the terminator.
  std::vector<char> encoded(strlen(id) * 3 + 1);
  if (UrlEncodeComponent(id, encoded.data(), (int32_t)encoded.size()) < 0) return kErrArg;
  char host[96];
  if (m_settings.speechPort != 443)
    snprintf(host, sizeof(host), "%s:%d", m_settings.speechHost, m_settings.speechPort);
  else
    snprintf(host, sizeof(host), "%s", m_settings.speechHost);
  std::string request = std::string("GET ") + m_settings.speechTaskPath + "/result?model_id=" + kModelId +
                        "&task_id=" + encoded.data() + " HTTP/1.1\r\nContent-Type: application/json\r\nHost: " + host +
                        "\r\n\r\n";
  int32_t r = SendToService(request);
  if (r != 0) return r;

  int32_t result = kErrFailed;
  if (readResponseHeader() == 0 && parseResponseHeader() == 0) {
    if (m_nStatus == 200) {
      std::string answer = TakeBody();
      CRellJson reply;
      CJsonNode* data = nullptr;
      if (reply.Parse(answer.c_str(), (int32_t)answer.size()) != 0 || !(data = reply.FindNode("data"))) {
        QLOG_WARN("The result answer holds no data.");
        result = kErrFormat;
      } else if (data->GetInt("state", false, 0) != 4) {
        result = kAgain;
      } else {
        CJsonNode* res = data->FindNode("result");
        CJsonNode* list = res ? res->FindNode("results") : nullptr;
        if (!res) {
          QLOG_WARN("It can't find the result node.");
        } else if (!list) {
          QLOG_WARN("It can't find the results node.");
        } else {
          std::vector<std::string> urls;
          // Succeeds only if the list is non-empty and every entry has a URL; one entry without a
          // URL queues no download at all.
          bool ok = list->m_lstNode.GetCount() > 0;
          POSITION pos = list->m_lstNode.GetHeadPosition();
          while (pos) {
            const char* url = list->m_lstNode.GetNext(pos)->GetValue("url");
            if (Empty(url)) {
              ok = false;
              break;
            }
            urls.push_back(url);
          }
          if (!ok) {
            QLOG_WARN("It can't find the url link.");
          } else {
            // Each download task goes to the head in turn, so they run before other queued jobs
            // and the last URL runs first.
            CAutoLock lock(&m_taskLock);
            for (const std::string& url : urls) {
              CSpeechTask* next = FollowUp(task);
              next->SetUrl(url.c_str());
              m_tasks.AddHead(next);
            }
            result = 0;
          }
        }
      }
    } else if (m_nStatus == 429) {
      result = kAgain;
    } else if (m_nStatus == 500) {
      result = kErrState;
    }
  }
  Close();
  if (result != 0 && result != kAgain) QLOG_WARN("The response code is %d when check result.", m_nStatus);
  return result;
}

int32_t CHttpSubttSpeechSender::downloadAAC(CSpeechTask* task) {
  // Mode 1 hands header reading to the base client so the body can be streamed by Read.
  m_nHeaderMode = 1;
  if (m_strOutput.empty()) return kErrState;
  // A failed open counts as transient and is retried.
  if (Open(task->url, 0, 0, 0) != 0) {
    Close();
    return kAgain;
  }
  // The audio goes to a temporary file first: a broken transfer never
  // leaves a cut file under the output name.
  std::string temp = m_strOutput + ".part";
  CFileIO file;
  int32_t r = file.Open(temp.c_str(), 0, 0, kIOFlagWrite);
  if (r != 0) {
    Close();
    return r;
  }
  std::vector<char> piece(kPieceSize);
  const int32_t idleLimit = m_pBaseInst ? m_pBaseInst->netTimeout : 5000;
  int32_t idle = TimeGetTick();
  for (;;) {
    r = Read(piece.data(), kPieceSize);
    if (r == kEnd) break;
    if (r > 0) {
      if (file.Write(piece.data(), r) != r) {
        file.Close();
        FileDelete(temp.c_str());
        Close();
        return kErrFailed;
      }
      idle = TimeGetTick();
      continue;
    }
    // An empty read within the idle limit waits 5 ms. Past the limit, or on an error, the partial
    // file is deleted and the step returns kAgain.
    if (r == 0 && Elapsed(idle) <= idleLimit) {
      TimeSleepUs(5000);
      continue;
    }
    QLOG_WARN("It download aac file failed! The error: %d.", r);
    file.Close();
    FileDelete(temp.c_str());
    Close();
    return kAgain;
  }
  file.Close();
  Close();
  // On a failed rename the partial file is removed and the step fails without retry.
  if (std::rename(temp.c_str(), m_strOutput.c_str()) != 0) {
    FileDelete(temp.c_str());
    return kErrFailed;
  }
  return 0;
}

int32_t CHttpSubttSpeechSender::readResponseHeader() {
  if (m_nHeaderMode == 1) return CHTTPClient::readResponseHeader();
  if (!m_pSocket) return kErrState;
  // The whole answer (header and body) is read into one buffer.
  delete[] m_pHeader;
  m_pHeader = new char[kResponseSize]();
  m_nHeaderRecv = 0;
  m_nHeaderLen = 0;
  m_nHeaderUsed = 0;
  m_pHeaderBody = nullptr;
  int32_t start = TimeGetTick();
  for (;;) {
    int32_t space = kResponseSize - 1 - m_nHeaderRecv;
    if (space <= 0) return kErrFailed;
    int32_t r = m_pSocket->Receive(m_pHeader + m_nHeaderRecv, space);
    if (r < 0) {
      // A closed or reset connection is reported as such, not as a time-out.
      if (r == kErrClosed || r == kErrReset || r == kErrState || r == kErrTimeout) return r;
      return kErrSocket;
    }
    if (r > 0) {
      m_nHeaderRecv += r;
      if (m_nHeaderLen == 0) {
        // The header end is searched for until found. parseResponseHeader then provides
        // Content-Length, which marks the end of the answer.
        const char* end = (const char*)memmem(m_pHeader, (size_t)m_nHeaderRecv, "\r\n\r\n", 4);
        if (end) {
          m_nHeaderLen = (int32_t)(end - m_pHeader) + 4;
          if (parseResponseHeader() != 0) return kErrFailed;
        }
      }
      // The answer is complete once the body holds Content-Length bytes. m_pHeaderBody stays null
      // when the body is empty.
      if (m_nHeaderLen > 0 && m_nContentLength != kUnknownLength && m_nHeaderRecv - m_nHeaderLen >= m_nContentLength) {
        m_pHeaderBody = m_nHeaderRecv > m_nHeaderLen ? m_pHeader + m_nHeaderLen : nullptr;
        return 0;
      }
    } else {
      TimeSleepUs(1000);
    }
    if (Elapsed(start) > kHeaderLimitMs) break;
  }
  QLOG_INFO("readResponseHeader time out!");
  return kErrTimeout;
}
