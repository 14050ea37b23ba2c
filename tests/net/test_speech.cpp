// Text-to-speech client against a TLS server on 127.0.0.1 that speaks the
// AI-task protocol and serves an AAC file made by ffmpeg.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "NetTestUtil.h"
#include "core/RellJson.h"
#include "core/Result.h"
#include "net/HttpSubttSpeechSender.h"
#include "net/NetOwner.h"
#include "support/Fixtures.h"
#include "support/TempDir.h"

using namespace velmo_test;

namespace {

class DraftOwner : public CNetOwner {
 public:
  // Events are ignored here, because the sender's results are read through the StatusLog.
  int32_t NetPostEvent(int32_t, int32_t, int64_t, void*, int32_t) override { return 0; }
  bool NetIsEditing() override { return true; }
  // The data and draft folders are both the test's temporary folder, so the output file lands
  // where the test lists it.
  const char* NetDataFolder() override { return draft.c_str(); }
  const char* NetDraftFolder() override { return draft.c_str(); }
  std::string draft;
};

class StatusLog : public CHttpSpeechCB {
 public:
  struct Entry {
    int32_t status;
    int32_t index;
    std::string path;
    std::string bytes;  // the output file when the status came
  };
  // This runs on the sender's thread while the test polls from its own, hence the lock. The output
  // file is read at once, so each entry keeps the bytes present when that status came, even if a
  // later download rewrites the file.
  void OnSpeechStatus(CSpeechTask* task, int32_t status, const char* path) override {
    std::lock_guard<std::mutex> lock(mu);
    entries.push_back({status, task ? task->index : -1, path ? path : "", path ? ReadFileText(path) : ""});
  }
  // Returns a copy so callers can go through the entries without holding the lock.
  std::vector<Entry> Entries() {
    std::lock_guard<std::mutex> lock(mu);
    return entries;
  }
  size_t Count() { return Entries().size(); }
  std::mutex mu;
  std::vector<Entry> entries;
};

// Everything after the first blank line, or an empty string when the header never ends.
std::string BodyOf(const std::string& request) {
  size_t end = request.find("\r\n\r\n");
  return end == std::string::npos ? "" : request.substr(end + 4);
}

const std::string kTaskPath = "/x/material/wendal-interface/task";

// A scripted AI-task service: the POST answer, the number of "state 1"
// answers before "state 4", the result URLs and the audio replies in turn.
struct Service {
  int postStatus = 200;
  // The task id holds a space, a slash and an ampersand so that the test can check how they are
  // encoded in the poll path.
  std::string postAnswer = "{\"code\":0,\"data\":{\"task_id\":\"t-1 /&\"}}";
  int pending = 1;  // polls answered with state 1 (negative: forever)
  std::vector<std::string> urls;
  std::string resultAnswer;            // replaces the poll answers when set
  std::function<NetReply(int)> audio;  // by download number
  std::atomic<int> polls{0};
  std::atomic<int> downloads{0};

  // Dispatches on the request. The task POST must be followed by a space, so only that exact path
  // matches; then come result polls and audio downloads, and anything else gets 404.
  NetReply Answer(const std::string& r) {
    std::string path = RequestPath(r);
    if (r.rfind("POST " + kTaskPath + " ", 0) == 0) return HttpReply(postAnswer, "", postStatus);
    if (path.rfind(kTaskPath + "/result?", 0) == 0) {
      // n is the number of polls before this one. With pending 1, poll 0 answers state 1 and poll
      // 1 answers state 4 with the URL list.
      int n = polls++;
      if (!resultAnswer.empty()) return HttpReply(resultAnswer);
      if (pending < 0 || n < pending) return HttpReply("{\"data\":{\"state\":1}}");
      std::string list;
      // Builds the results array: two URLs A and B give [{"url":"A"},{"url":"B"}].
      for (const std::string& u : urls) list += (list.empty() ? "" : ",") + std::string("{\"url\":\"") + u + "\"}";
      return HttpReply("{\"data\":{\"state\":4,\"result\":{\"results\":[" + list + "]}}}");
    }
    // downloads counts calls, so audio gets 0 for the first download and 1 for the second.
    if (path.rfind("/audio/", 0) == 0) return audio(downloads++);
    return HttpReply("", "", 404);
  }
};

class SpeechTest : public NetTest {
 protected:
  void SetUp() override {
    NetTest::SetUp();
    CNetServiceTiming t;
    // A 20 ms retry wait keeps the poll loop short enough for the tests.
    t.speechRetryMs = 20;
    NetSetTiming(t);
    owner.draft = draft.path();
    // One second of a 440 Hz tone encoded as AAC. The size check catches a failed encode before
    // any test relies on the bytes.
    aac = ReadFileText(
        MakeMedia("net_speech_440.aac", {"-f", "lavfi", "-i", "sine=frequency=440:duration=1", "-c:a", "aac"}));
    ASSERT_GT(aac.size(), 1000u);
  }
  void TearDown() override {
    NetSetTiming(CNetServiceTiming());
    NetTest::TearDown();
  }
  void Start(Service& service) {
    // The handler holds service by reference, so the Service must outlive the server. Each call
    // replaces the previous server.
    server.reset(new ScriptServer([&service](const std::string& r) { return service.Answer(r); }, &TestCA::Get().good));
    CNetSettings s = NetGetSettings();
    snprintf(s.speechHost, sizeof(s.speechHost), "127.0.0.1");
    s.speechPort = server->port();
    NetSetSettings(s);
    // Unless a test set its own, every download answers with the whole AAC file.
    if (!service.audio) service.audio = [this](int) { return HttpReply(aac); };
  }
  // The expected text of these values in the task body is checked below: pitch 0.5 is sent as
  // "0.500000" and speech rate -1.25 as "-1.250000".
  static std::unique_ptr<CSpeechTask> Job(const char* text, int index) {
    std::unique_ptr<CSpeechTask> t(new CSpeechTask());
    t->SetText(text);
    t->SetVoice("xiaoyun");
    t->engineKind = 2;
    t->volume = 1.0;
    t->pitchRate = 0.5;
    t->speechRate = -1.25;
    t->index = index;
    return t;
  }
  // The bodies of the POST requests, in arrival order.
  std::vector<std::string> Posts() {
    std::vector<std::string> out;
    for (const std::string& r : server->requests())
      if (r.rfind("POST ", 0) == 0) out.push_back(BodyOf(r));
    return out;
  }

  DraftOwner owner;
  TempDir draft;
  StatusLog log;
  std::string aac;
  std::unique_ptr<ScriptServer> server;
};

TEST_F(SpeechTest, JobPostsPollsAndDownloadsTheAudio) {
  Service service;
  Start(service);
  // The URLs are set after Start because they need the server's port. Answer reads them only when
  // a poll finishes.
  service.urls = {server->Url("/audio/a.aac")};
  CHttpSubttSpeechSender sender(&owner, inst, &log);
  auto job = Job("hello", 7);
  ASSERT_EQ(sender.AddTask(job.get()), 0);
  ASSERT_TRUE(WaitUntil([&] { return log.Count() >= 1; }));
  auto e = log.Entries();
  ASSERT_EQ(e.size(), 1u);
  // Status 100 means the audio arrived. The path is the fixed file name in the draft folder, and
  // that file holds the served bytes.
  EXPECT_EQ(e[0].status, 100);
  EXPECT_EQ(e[0].index, 7);
  EXPECT_EQ(e[0].path, draft.file("qorSpeechData.aac"));
  EXPECT_EQ(e[0].bytes, aac);

  auto reqs = server->requests();
  // One POST, two polls (pending is 1) and one download make four requests.
  ASSERT_EQ(reqs.size(), 4u);
  EXPECT_EQ(reqs[0].rfind("POST " + kTaskPath + " HTTP/1.1\r\nContent-Type: application/json\r\n", 0), 0u);
  // The service's task id goes into the path encoded.
  EXPECT_EQ(RequestPath(reqs[1]), kTaskPath + "/result?model_id=tts_zept_pc&task_id=t-1%20%2F%26");
  EXPECT_EQ(RequestPath(reqs[2]), RequestPath(reqs[1]));
  EXPECT_EQ(RequestPath(reqs[3]), "/audio/a.aac");
  // Nothing else is left behind in the draft folder.
  EXPECT_EQ(ListDir(draft.path()), std::vector<std::string>{"qorSpeechData.aac"});
}

// Task bodies: engine, format, volume and a text with JSON's special
// characters, each answered with 500 (the job then ends with -100).
TEST_F(SpeechTest, TaskBodiesCarryTheJobsValues) {
  Service service;
  service.postStatus = 500;
  Start(service);
  struct Case {
    int engine, format;
    double volume;
    const char* text;
    const char* wantEngine;
    const char* wantFormat;
    int wantVolume;
  } cases[] = {
      {2, 0, 1.0, "plain", "ali", "mp3", 50},
      {1, 1, 0.5, "say \"hi\" \\ now", "zuno", "aac", 25},
      {0, 0, 1.01, "line\nbreak", "ali", "mp3", 51},
  };
  CHttpSubttSpeechSender sender(&owner, inst, &log);
  // Jobs added in order must give POST bodies in the same order, which the index-by-index
  // comparison below relies on.
  for (size_t i = 0; i < 3; i++) {
    auto job = Job(cases[i].text, (int)i);
    job->engineKind = cases[i].engine;
    job->format = cases[i].format;
    job->volume = cases[i].volume;
    sender.AddTask(job.get());
  }
  ASSERT_TRUE(WaitUntil([&] { return log.Count() >= 3; }));
  // The 500 answer ends each job with -100, the status of the POST step.
  for (auto& e : log.Entries()) EXPECT_EQ(e.status, -100);
  auto posts = Posts();
  ASSERT_EQ(posts.size(), 3u);
  for (size_t i = 0; i < 3; i++) {
    SCOPED_TRACE(i);
    CRellJson doc;
    ASSERT_EQ(doc.Parse(posts[i].c_str(), 0), 0) << posts[i];
    // The body must begin with model_id and then raw_params with voice_engine first, not merely
    // contain them.
    EXPECT_EQ(posts[i].rfind("{\"model_id\":\"tts_zept_pc\",\"raw_params\":{\"voice_engine\":", 0), 0u) << posts[i];
    CJsonNode* p = doc.FindNode("raw_params");
    ASSERT_TRUE(p);
    EXPECT_STREQ(p->GetValue("voice_engine"), cases[i].wantEngine);
    EXPECT_STREQ(p->GetValue("format"), cases[i].wantFormat);
    // The expected volumes fit volume × 50 rounded: 1.0 gives 50, 0.5 gives 25, and 1.01 gives
    // 50.5, which becomes 51.
    EXPECT_EQ(p->GetInt("volume", false, -1), cases[i].wantVolume);
    EXPECT_STREQ(p->GetValue("voice"), "xiaoyun");
    EXPECT_STREQ(p->GetValue("pitch_rate"), "0.500000");
    EXPECT_STREQ(p->GetValue("speech_rate"), "-1.250000");
    EXPECT_EQ(p->GetInt("sample_rate", false, 0), 24000);
    // logid is 36 characters long in every body.
    EXPECT_EQ(strlen(p->GetValue("logid")), 36u);
    CJsonNode* d = doc.FindNode("raw_data");
    ASSERT_TRUE(d);
    // The quotes, backslash and newline come back unchanged after parsing, which shows the text
    // was escaped for JSON.
    EXPECT_STREQ(d->GetValue("0"), cases[i].text);
  }
}

TEST_F(SpeechTest, AServiceThatNeverFinishesEndsTheJobWithCheckFailure) {
  Service service;
  // Every poll answers state 1.
  service.pending = -1;
  Start(service);
  CHttpSubttSpeechSender sender(&owner, inst, &log);
  auto job = Job("wait", 3);
  sender.AddTask(job.get());
  ASSERT_TRUE(WaitUntil([&] { return log.Count() >= 1; }));
  auto e = log.Entries();
  EXPECT_EQ(e[0].status, -200);
  EXPECT_EQ(e[0].index, 3);
  // The job ends after one poll and six retries, seven polls in all. It ends with -200, the status
  // of the polling step, and writes no output file.
  EXPECT_EQ(sender.GetRetryCount(), 6);
  EXPECT_EQ(service.polls.load(), 7);
  EXPECT_FALSE(FileExists(draft.file("qorSpeechData.aac").c_str()));
}

// Answers without the expected member end the job with the step's status.
TEST_F(SpeechTest, AnswersWithoutTheExpectedMemberAreReported) {
  struct Case {
    std::string post, result;
    int want;
  } cases[] = {
      {"{\"code\":0,\"data\":{}}", "", -100},
      {"not json", "", -100},
      {"", "{\"code\":1}", -200},
      {"", "{\"data\":{\"state\":4}}", -200},
      {"", "{\"data\":{\"state\":4,\"result\":{}}}", -200},
      {"", "{\"data\":{\"state\":4,\"result\":{\"results\":[{\"link\":\"x\"}]}}}", -200},
  };
  // Each case builds its own service, server and log. The first two break the POST answer (no
  // task_id, not JSON) and end with -100. The rest break the poll answer (code 1, no result, no
  // results list, a result without url) and end with -200.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.post + c.result);
    Service service;
    if (!c.post.empty()) service.postAnswer = c.post;
    // pending 0 together with resultAnswer makes the very first poll return the case's answer.
    service.pending = 0;
    service.resultAnswer = c.result;
    Start(service);
    StatusLog local;
    CHttpSubttSpeechSender sender(&owner, inst, &local);
    auto job = Job("x", 1);
    sender.AddTask(job.get());
    ASSERT_TRUE(WaitUntil([&] { return local.Count() >= 1; }));
    EXPECT_EQ(local.Entries()[0].status, c.want);
  }
}

TEST_F(SpeechTest, TwoResultUrlsGiveTwoDownloads) {
  Service service;
  service.pending = 0;
  Start(service);
  service.urls = {server->Url("/audio/1.aac"), server->Url("/audio/2.aac")};
  CHttpSubttSpeechSender sender(&owner, inst, &log);
  auto job = Job("two", 9);
  sender.AddTask(job.get());
  // Each URL is downloaded and reported on its own: two entries, both with status 100, the job's
  // index and the whole file.
  ASSERT_TRUE(WaitUntil([&] { return log.Count() >= 2; }));
  for (auto& e : log.Entries()) {
    EXPECT_EQ(e.status, 100);
    EXPECT_EQ(e.index, 9);
    EXPECT_EQ(e.bytes, aac);
  }
  EXPECT_EQ(service.downloads.load(), 2);
}

TEST_F(SpeechTest, ADownloadCutMidBodyIsRetriedAndLeavesAWholeFile) {
  Service service;
  service.pending = 0;
  // The first download sends a header with the full Content-Length but only half the body, then
  // hangs up; the second download gets it all.
  service.audio = [this](int n) {
    if (n > 0) return HttpReply(aac);
    NetReply r;
    r.pieces.push_back(
        {HttpHeader(200, "Content-Length: " + std::to_string(aac.size()) + "\r\n") + aac.substr(0, aac.size() / 2)});
    r.close = true;
    return r;
  };
  Start(service);
  service.urls = {server->Url("/audio/cut.aac")};
  // A file from earlier already has the output name. The status entry below must still show
  // exactly the served audio.
  ASSERT_TRUE(WriteFileText(draft.file("qorSpeechData.aac"), "older speech"));
  CHttpSubttSpeechSender sender(&owner, inst, &log);
  auto job = Job("cut", 2);
  sender.AddTask(job.get());
  ASSERT_TRUE(WaitUntil([&] { return log.Count() >= 1; }));
  EXPECT_EQ(log.Entries()[0].status, 100);
  EXPECT_EQ(log.Entries()[0].bytes, aac);
  // Two downloads give one status and leave only the single output file in the folder.
  EXPECT_EQ(service.downloads.load(), 2);
  EXPECT_EQ(ListDir(draft.path()), std::vector<std::string>{"qorSpeechData.aac"});
}

TEST_F(SpeechTest, WithoutServiceHostEveryJobFailsWithoutConnecting) {
  // Without Start, the speech host is left as NetTest set it, and each job fails with -100 with no
  // server to reach.
  CHttpSubttSpeechSender sender(&owner, inst, &log);
  auto a = Job("a", 1), b = Job("b", 2);
  sender.AddTask(a.get());
  sender.AddTask(b.get());
  ASSERT_TRUE(WaitUntil([&] { return log.Count() >= 2; }));
  for (auto& e : log.Entries()) EXPECT_EQ(e.status, -100);
  // A null task is refused with kErrArg.
  EXPECT_EQ(sender.AddTask(nullptr), qor::kErrArg);
}

}  // namespace
