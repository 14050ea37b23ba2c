// Usage statistics sender: records, crash-dump upload and package download
// against scripted servers on 127.0.0.1.
#include <gtest/gtest.h>
#include <mbedtls/sha256.h>
#include <zlib.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "NetTestUtil.h"
#include "core/OsLayer.h"
#include "core/RellJson.h"
#include "core/Result.h"
#include "net/AppRegSender.h"
#include "net/Base64.h"
#include "net/NetOwner.h"
#include "support/TempDir.h"
#include "view/MiniZip.h"

using namespace velmo_test;

namespace {

// The interface side of the sender: records the package events.
class TestOwner : public CNetOwner {
 public:
  // Records every event under the lock, then calls onEvent with its value while still holding the
  // lock, so onEvent must not call Events().
  int32_t NetPostEvent(int32_t code, int32_t value, int64_t param, void*, int32_t) override {
    std::lock_guard<std::mutex> lock(mu);
    events.push_back({code, value, param});
    if (onEvent) onEvent(value);
    return 0;
  }
  // editing is atomic because the sender's thread reads it while the test sets it.
  bool NetIsEditing() override { return editing.load(); }
  const char* NetDataFolder() override { return data.c_str(); }
  const char* NetDraftFolder() override { return draft.c_str(); }

  struct Event {
    int32_t code, value;
    int64_t param;
  };
  std::vector<Event> Events() {
    std::lock_guard<std::mutex> lock(mu);
    return events;
  }
  std::mutex mu;
  std::vector<Event> events;
  std::function<void(int32_t)> onEvent;
  std::atomic<bool> editing{false};
  std::string data, draft;
};

// The body of a request text (after the header).
std::string BodyOf(const std::string& request) {
  size_t end = request.find("\r\n\r\n");
  return end == std::string::npos ? "" : request.substr(end + 4);
}

// The JSON text of a "jsonData=" record body.
std::string RecordJson(const std::string& request) {
  // A record body is "jsonData=" followed by Base64 of the JSON text. Any other body, or Base64
  // that does not decode, gives an empty string, which then fails to parse in the tests.
  std::string body = BodyOf(request);
  if (body.compare(0, 9, "jsonData=") != 0) return "";
  std::string json;
  if (!Base64Decode(body.data() + 9, body.size() - 9, &json)) return "";
  return json;
}

// A zip of stored entries (name, bytes), written by hand so that any entry
// name can be tested.
std::string StoredZip(const std::vector<std::pair<std::string, std::string>>& entries) {
  // Each entry gets a local header followed by its name and its bytes unchanged, and a central
  // record pointing back at that header's offset is gathered in central. After the last entry, the
  // central records and a closing record (entry counts, central size and its offset) are appended.
  // Names are copied as given, so "../x" or an absolute path goes into the zip as written.
  std::string out, central;
  // Little-endian: the low byte first.
  auto u16 = [](std::string& s, uint32_t v) {
    s.push_back((char)(v & 0xFF));
    s.push_back((char)((v >> 8) & 0xFF));
  };
  auto u32 = [&](std::string& s, uint32_t v) {
    u16(s, v & 0xFFFF);
    u16(s, v >> 16);
  };
  for (const auto& e : entries) {
    // The CRC of the bytes is written in both records so that a reader can check the stored entry.
    uint32_t crc = (uint32_t)crc32(0, (const Bytef*)e.second.data(), (uInt)e.second.size());
    uint32_t offset = (uint32_t)out.size();
    u32(out, 0x04034b50);
    u16(out, 10), u16(out, 0), u16(out, 0), u16(out, 0), u16(out, 0x21);
    u32(out, crc), u32(out, (uint32_t)e.second.size()), u32(out, (uint32_t)e.second.size());
    u16(out, (uint32_t)e.first.size()), u16(out, 0);
    out += e.first + e.second;
    u32(central, 0x02014b50);
    u16(central, 20), u16(central, 10), u16(central, 0), u16(central, 0), u16(central, 0), u16(central, 0x21);
    u32(central, crc), u32(central, (uint32_t)e.second.size()), u32(central, (uint32_t)e.second.size());
    u16(central, (uint32_t)e.first.size()), u16(central, 0), u16(central, 0), u16(central, 0), u16(central, 0);
    u32(central, 0), u32(central, offset);
    central += e.first;
  }
  // The central directory starts where the last entry ended, and the closing record needs that
  // offset.
  uint32_t at = (uint32_t)out.size();
  out += central;
  u32(out, 0x06054b50);
  u16(out, 0), u16(out, 0), u16(out, (uint32_t)entries.size()), u16(out, (uint32_t)entries.size());
  u32(out, (uint32_t)central.size()), u32(out, at), u16(out, 0);
  return out;
}

std::string Sha256Hex(const std::string& bytes) {
  unsigned char digest[32];
  // The last argument 0 selects SHA-256 in mbedtls rather than SHA-224.
  mbedtls_sha256_ret((const unsigned char*)bytes.data(), bytes.size(), digest, 0);
  char hex[65];
  // Each snprintf writes two lowercase hex digits and a terminator that the next call overwrites.
  // The last terminator lands in hex[64].
  for (int i = 0; i < 32; i++) snprintf(hex + 2 * i, 3, "%02x", digest[i]);
  return hex;
}

// Every file below a folder (relative path and contents), for comparisons.
std::map<std::string, std::string> Tree(const std::string& folder, const std::string& below = "") {
  // Keys are paths relative to folder, e.g. "res/readme.txt" for a file one level down. folder
  // must end with '/' because paths are joined by plain concatenation. Entries that cannot be
  // stat'ed are skipped.
  std::map<std::string, std::string> out;
  for (const std::string& name : ListDir(folder + below)) {
    std::string rel = below + name;
    struct stat st;
    if (stat((folder + rel).c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      auto inner = Tree(folder, rel + "/");
      out.insert(inner.begin(), inner.end());
    } else {
      out[rel] = ReadFileText(folder + rel);
    }
  }
  return out;
}

// Gives the sender the real unpacker. SetUp registers it and TearDown removes it.
int32_t RealUnzip(const char* zip, const char* folder) {
  CMiniZip unzip;
  return unzip.Unzip(zip, folder);
}

class StatsTest : public NetTest {
 protected:
  void SetUp() override {
    NetTest::SetUp();
    // There are 300 ms of quiet time before sending. Dump and stay periods of 1 << 30 ms, about 12
    // days, keep those jobs from firing during a test unless the test shortens them.
    timing.statsQuietMs = 300;
    timing.dumpDelayMs = 1 << 30;
    timing.stayPeriodMs = 1 << 30;
    timing.packageReadGapMs = 1;
    NetSetTiming(timing);
    owner.data = data.path();
    NetSetUnzip(RealUnzip);
  }
  void TearDown() override {
    NetSetUnzip(nullptr);
    NetSetTiming(CNetServiceTiming());
    NetTest::TearDown();
  }
  // Points the statistics host at a plain server.
  void UseStatsServer(const ScriptServer& server) {
    CNetSettings s = NetGetSettings();
    snprintf(s.statsHost, sizeof(s.statsHost), "127.0.0.1");
    s.statsPort = server.port();
    NetSetSettings(s);
  }
  CNetServiceTiming timing;
  TestOwner owner;
  TempDir data;
};

TEST(Base64, Rfc4648Vectors) {
  const char* table[][2] = {{"", ""},
                            {"f", "Zg=="},
                            {"fo", "Zm8="},
                            {"foo", "Zm9v"},
                            {"foob", "Zm9vYg=="},
                            {"fooba", "Zm9vYmE="},
                            {"foobar", "Zm9vYmFy"}};
  // Each input must encode to the listed text and decode back to itself.
  for (const auto& row : table) {
    std::string enc;
    Base64Encode(row[0], strlen(row[0]), &enc);
    EXPECT_EQ(enc, row[1]) << row[0];
    std::string dec;
    ASSERT_TRUE(Base64Decode(enc.data(), enc.size(), &dec));
    EXPECT_EQ(dec, row[0]);
  }
  // With all 256 byte values, the encoding uses only the standard alphabet and padding, and it
  // decodes to the same bytes.
  std::string all;
  for (int i = 0; i < 256; i++) all.push_back((char)i);
  std::string enc, dec;
  Base64Encode(all.data(), all.size(), &enc);
  EXPECT_EQ(enc.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
            std::string::npos);
  ASSERT_TRUE(Base64Decode(enc.data(), enc.size(), &dec));
  EXPECT_EQ(dec, all);
}

TEST_F(StatsTest, RecordsQueuedDuringTheQuietTimeArriveInOrderAfterIt) {
  std::atomic<int64_t> firstAt{0};
  ScriptServer server([&](const std::string&) {
    int64_t zero = 0;
    // The exchange succeeds only while firstAt is 0, so firstAt keeps the time of the first
    // request.
    firstAt.compare_exchange_strong(zero, NowMs());
    return HttpReply("ok");
  });
  UseStatsServer(server);
  int64_t t0 = NowMs();
  CAppRegSender sender(&owner, inst);
  sender.SetUserId("user-1");
  sender.Post(CAppRegSender::kOpen, 0, 0, nullptr, 0);
  sender.Post(CAppRegSender::kAddItem, 0, 0, nullptr, 0);
  sender.Post(CAppRegSender::kPlay, 0, 0, nullptr, 0);
  ASSERT_TRUE(WaitUntil([&] { return server.requests().size() >= 3; }));
  // t0 is taken before the sender exists, so the first request arrives at least the quiet time
  // later.
  EXPECT_GE(firstAt.load() - t0, timing.statsQuietMs);
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 3u);

  // kOpen goes to plomeOpen.php, and the other two records go to plomeEdit.php in the order
  // posted.
  EXPECT_EQ(reqs[0].rfind("POST /database/plomeOpen.php HTTP/1.1\r\n", 0), 0u) << reqs[0];
  // The Host header carries the port as well as the address.
  EXPECT_NE(reqs[0].find("\r\nHost: 127.0.0.1:" + std::to_string(server.port()) + "\r\n"), std::string::npos);
  CRellJson open;
  ASSERT_EQ(open.Parse(RecordJson(reqs[0]).c_str(), 0), 0) << RecordJson(reqs[0]);
  EXPECT_STREQ(open.GetRoot()->GetValue("table"), "plomeOpen");
  CJsonNode* rec = open.FindNode("record");
  ASSERT_TRUE(rec);
  EXPECT_STREQ(open.GetValue(rec, "user"), "user-1");
  EXPECT_STREQ(open.GetValue(rec, "session"), sender.GetSession());
  EXPECT_STREQ(open.GetValue(rec, "version"), "V1.142");
  EXPECT_STREQ(open.GetValue(rec, "os"), sender.GetOsText());
  EXPECT_NE(std::string(sender.GetOsText()).find(" Build:"), std::string::npos);
  EXPECT_STREQ(open.GetValue(rec, "device"), sender.GetDeviceText());
  // The opening record reports a stay of 0 seconds.
  EXPECT_STREQ(open.GetValue(rec, "stay"), "0");

  EXPECT_EQ(reqs[1].rfind("POST /database/plomeEdit.php HTTP/1.1\r\n", 0), 0u);
  // Edit records are compared as whole texts, holding the session and the action and nothing else.
  EXPECT_EQ(RecordJson(reqs[1]), std::string("{\"table\":\"plomeEdit\",\"record\":[{\"session\":\"") +
                                     sender.GetSession() + "\",\"action\":\"addItem\"}]}");
  // The play record comes last, after addItem, matching the order of the Post calls.
  EXPECT_EQ(RecordJson(reqs[2]), std::string("{\"table\":\"plomeEdit\",\"record\":[{\"session\":\"") +
                                     sender.GetSession() + "\",\"action\":\"play\"}]}");
}

TEST_F(StatsTest, StayRecordCarriesWholeSecondsSinceStart) {
  // With quiet time 0 and a 1100 ms stay period, the second request is the stay record. editing is
  // switched on before the sender starts.
  timing.statsQuietMs = 0;
  timing.stayPeriodMs = 1100;
  NetSetTiming(timing);
  std::atomic<int64_t> at{0};
  ScriptServer server([&](const std::string&) {
    at.store(NowMs());
    return HttpReply("ok");
  });
  UseStatsServer(server);
  owner.editing = true;
  int64_t t0 = NowMs();
  CAppRegSender sender(&owner, inst);
  sender.Post(CAppRegSender::kOpen, 0, 0, nullptr, 0);
  ASSERT_TRUE(WaitUntil([&] { return server.requests().size() >= 2; }));
  // upper is the time from t0 to the latest request, and stay counts whole seconds: near 1100 ms
  // the stay is 1, and 1 × 1000 ≤ upper.
  int64_t upper = at.load() - t0;
  CRellJson doc;
  ASSERT_EQ(doc.Parse(RecordJson(server.requests()[1]).c_str(), 0), 0);
  EXPECT_STREQ(doc.GetRoot()->GetValue("table"), "plomeOpen");
  CJsonNode* rec = doc.FindNode("record");
  ASSERT_TRUE(rec);
  int stay = atoi(doc.GetValue(rec, "stay"));
  EXPECT_GE(stay, 1);
  EXPECT_LE(stay * 1000, upper);
}

TEST_F(StatsTest, RefusedRecordsAreDroppedAndTheNextOneIsSent) {
  std::atomic<int> n{0};
  ScriptServer server([&](const std::string&) {
    int i = n++;
    // The first answer is 429, the second 500, and every later one 200.
    return HttpReply("x", "", i == 0 ? 429 : i == 1 ? 500 : 200);
  });
  UseStatsServer(server);
  CAppRegSender sender(&owner, inst);
  // Types 2, 3, 4 and 6 are the addItem, delItem, modItem and make actions checked below.
  for (int type : {2, 3, 4, 6}) sender.Post(type, 0, 0, nullptr, 0);
  ASSERT_TRUE(WaitUntil([&] { return server.requests().size() >= 4; }));
  // The queue is also waited on, so a refused record sent again would show up as a fifth request.
  ASSERT_TRUE(WaitUntil([&] { return sender.GetQueueCount() == 0; }));
  auto reqs = server.requests();
  // Exactly four requests after the queue has emptied means the refused records were dropped, not
  // sent again.
  ASSERT_EQ(reqs.size(), 4u);
  const char* actions[] = {"addItem", "delItem", "modItem", "make"};
  for (int i = 0; i < 4; i++) EXPECT_NE(RecordJson(reqs[i]).find(actions[i]), std::string::npos) << i;
}

TEST_F(StatsTest, WithoutHostNothingIsSentAndNoDumpIsTouched) {
  TempDir dumps;
  ASSERT_TRUE(WriteFileText(dumps.file("crash.dmp"), "dump"));
  CNetSettings s = NetGetSettings();
  snprintf(s.dumpFolder, sizeof(s.dumpFolder), "%s", dumps.path().c_str());
  NetSetSettings(s);
  CAppRegSender sender(&owner, inst);
  CRegTask task(CAppRegSender::kOpen, 0, 0, nullptr, 0);
  // Without a statistics host, a record counts as done with 0, and UploadDumps returns 0 while
  // leaving the dump file as it was.
  EXPECT_EQ(sender.SendRecord(&task), 0);
  EXPECT_EQ(sender.UploadDumps(), 0);
  EXPECT_EQ(ReadFileText(dumps.file("crash.dmp")), "dump");
  CRegTask bad(42, 0, 0, nullptr, 0);
  // The unknown type 42 is refused with kErrFailed, even without a host.
  EXPECT_EQ(sender.SendRecord(&bad), qor::kErrFailed);
}

// Dumps: the record naming the file, then the file; deleted only after 200.
TEST_F(StatsTest, DumpsAreUploadedAndDeletedOnlyAfterSuccess) {
  struct Case {
    int status;
    bool gone;
  } cases[] = {{200, true}, {500, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    TempDir dumps;
    // A name with spaces and an ampersand, to check percent-encoding in the upload path.
    const std::string name = "Velmo a b&c.dmp";
    // 70000 bytes encode to 93336 Base64 characters (23334 groups of four).
    const std::string bytes = Pattern(70000, 3);
    ASSERT_TRUE(WriteFileText(dumps.file(name), bytes));
    ASSERT_TRUE(WriteFileText(dumps.file("notes.txt"), "keep"));
    ScriptServer server([&](const std::string& r) {
      // Only the file upload gets the case's status, while records always get 200.
      return HttpReply("ok", "", r.find("recvFile.php") != std::string::npos ? c.status : 200);
    });
    UseStatsServer(server);
    CNetSettings s = NetGetSettings();
    snprintf(s.dumpFolder, sizeof(s.dumpFolder), "%s", dumps.path().c_str());
    NetSetSettings(s);
    timing.statsQuietMs = 0;
    // A 50 ms dump delay lets the dump step run during the wait below.
    timing.dumpDelayMs = 50;
    NetSetTiming(timing);
    // The sender is held in a unique_ptr so it can be destroyed before the file checks.
    auto sender = std::make_unique<CAppRegSender>(&owner, inst);
    sender->Post(CAppRegSender::kOpen, 0, 0, nullptr, 0);  // starts the worker
    // The requests come in this order: the opening record, then the plomeDump record naming the
    // file, then the file itself.
    ASSERT_TRUE(WaitUntil([&] { return server.requests().size() >= 3; }));
    auto reqs = server.requests();
    CRellJson doc;
    ASSERT_EQ(doc.Parse(RecordJson(reqs[1]).c_str(), 0), 0);
    EXPECT_STREQ(doc.GetRoot()->GetValue("table"), "plomeDump");
    EXPECT_STREQ(doc.GetValue(doc.FindNode("record"), "file"), name.c_str());
    // The file name goes into the query percent-encoded, with spaces as %20 and '&' as %26.
    EXPECT_EQ(reqs[2].rfind("POST /database/recvFile.php?./dumpfile/Velmo%20a%20b%26c.dmp HTTP/1.1\r\n", 0), 0u)
        << reqs[2].substr(0, 120);
    std::string expected = "dumpData=";
    // Base64Encode appends, so expected becomes "dumpData=" followed by the encoded dump.
    Base64Encode(bytes.data(), bytes.size(), &expected);
    EXPECT_EQ(BodyOf(reqs[2]), expected);
    // The sender deletes the file after reading the answer: wait for it to
    // finish with the connection.
    ASSERT_TRUE(WaitUntil([&] { return !c.gone || !FileExists(dumps.file(name).c_str()); }));
    // Resetting ends the worker, so the existence checks below cannot race with it.
    sender.reset();  // the worker has ended
    EXPECT_EQ(FileExists(dumps.file(name).c_str()), !c.gone);
    // notes.txt is not a dump and stays in either case.
    EXPECT_TRUE(FileExists(dumps.file("notes.txt").c_str()));
  }
}

// ---- Packages ----------------------------------------------------------------

class PackageTest : public StatsTest {
 protected:
  void SetUp() override {
    StatsTest::SetUp();
    // A 1 MiB module and a small text file, stored without compression.
    zip = StoredZip({{"qorView150.so", Pattern(1 << 20, 5)}, {"res/readme.txt", "hello"}});
  }
  void UsePrefix(const std::string& prefix) {
    CNetSettings s = NetGetSettings();
    snprintf(s.packagePrefix, sizeof(s.packagePrefix), "%s", prefix.c_str());
    NetSetSettings(s);
    // Publishing the digest of zip lets the default package pass the check. Tests that serve other
    // bytes publish again or overwrite the digest.
    Publish(zip);
  }
  // Publishes the digest of the package both kinds are checked against.
  void Publish(const std::string& package) {
    CNetSettings s = NetGetSettings();
    std::string hex = Sha256Hex(package);
    // The interface and publishing-tool digests get the same value, so either kind of download can
    // be tested with one package.
    snprintf(s.viewPackageSha256, sizeof(s.viewPackageSha256), "%s", hex.c_str());
    snprintf(s.pubPackageSha256, sizeof(s.pubPackageSha256), "%s", hex.c_str());
    NetSetSettings(s);
  }
  std::vector<int32_t> Values() {
    std::vector<int32_t> v;
    for (auto& e : owner.Events()) {
      // Every event the owner receives in these tests must be a package event. Its value is the
      // progress, ending with 100 on success and -1 on failure.
      EXPECT_EQ(e.code, CAppRegSender::kEventPackage);
      v.push_back(e.value);
    }
    return v;
  }
  std::string zip;
};

TEST_F(PackageTest, InterfacePackageIsFetchedOverTlsAndUnpacked) {
  // Only the prefix path followed by "qorView", the build and ".zip" gets the package, and any
  // other path gets an empty body.
  ScriptServer server(
      [&](const std::string& r) { return HttpReply(RequestPath(r) == "/app/qorView150.zip" ? zip : ""); },
      &TestCA::Get().good);
  UsePrefix(server.Url("/app/"));
  CAppRegSender sender(&owner, inst);
  // The build number names the file: 150 asks for qorView150.zip.
  sender.pendingBuild = 150;
  sender.DownloadViewPackage();
  ASSERT_TRUE(WaitUntil([&] { return !owner.Events().empty() && owner.Events().back().value == 100; }));
  auto values = Values();
  // At least one progress value, then 99 and the final 100.
  ASSERT_GE(values.size(), 3u);
  // Progress never goes down (the loop leaves out the last value). 99 comes right before the final
  // 100, and that last event's param is the build.
  for (size_t i = 1; i + 1 < values.size(); i++) EXPECT_GE(values[i], values[i - 1]);
  EXPECT_EQ(values[values.size() - 2], 99);
  EXPECT_EQ(owner.Events().back().param, 150);
  // The zip is kept beside its unpacked files, and no .part file is left.
  EXPECT_EQ(ReadFileText(data.file("app/qorView150.zip")), zip);
  EXPECT_EQ(ReadFileText(data.file("app/qorView150.so")), Pattern(1 << 20, 5));
  EXPECT_EQ(ReadFileText(data.file("app/res/readme.txt")), "hello");
  EXPECT_FALSE(FileExists(data.file("app/qorView150.zip.part").c_str()));
  // pendingBuild returns to 0 once the download is done.
  ASSERT_TRUE(WaitUntil([&] { return sender.pendingBuild.load() == 0; }));
}

TEST_F(PackageTest, PublishingToolGoesToCefAndAFailedUnpackIsReported) {
  NetSetUnzip(nullptr);  // no unpacker registered
  ScriptServer server([&](const std::string& r) { return HttpReply(RequestPath(r) == "/app/qorpub.zip" ? zip : ""); },
                      &TestCA::Get().good);
  UsePrefix(server.Url("/app/"));
  CAppRegSender sender(&owner, inst);
  // packageKind 1 asks for qorpub.zip and places it under cef/.
  sender.packageKind = 1;
  // With no unpacker, the download still reaches 99 and then ends with -1 and kErrFailed.
  EXPECT_EQ(sender.DownloadPackage(), qor::kErrFailed);
  auto values = Values();
  ASSERT_GE(values.size(), 2u);
  EXPECT_EQ(values[values.size() - 2], 99);
  EXPECT_EQ(values.back(), -1);
  // A package that did not unpack is not put in place.
  EXPECT_FALSE(FileExists(data.file("cef/qorpub.zip").c_str()));
  // cef/ stays empty, and no cef.new is left either.
  EXPECT_TRUE(ListDir(data.file("cef/")).empty());
  EXPECT_FALSE(FileExists(data.file("cef.new").c_str()));
}

TEST_F(PackageTest, CancelMidWayLeavesNoFileAndNoFurtherEvent) {
  ScriptServer server(
      [&](const std::string&) {
        NetReply r;
        r.pieces.push_back({HttpHeader(200, "Content-Length: " + std::to_string(zip.size()) + "\r\n")});
        // After the header, the body is split into 64 KiB pieces.
        for (size_t at = 0; at < zip.size(); at += 65536) r.pieces.push_back({zip.substr(at, 65536), 20});
        return r;
      },
      &TestCA::Get().good);
  UsePrefix(server.Url("/app/"));
  CAppRegSender sender(&owner, inst);
  sender.pendingBuild = 151;
  // The first progress event sets cancelFlag. From then on no event may follow, not even -1.
  owner.onEvent = [&](int32_t) { sender.cancelFlag = 1; };
  EXPECT_EQ(sender.DownloadPackage(), qor::kErrFailed);
  auto values = Values();
  ASSERT_EQ(values.size(), 1u);
  // The one event is a progress value from 0 to 98.
  EXPECT_GE(values[0], 0);
  EXPECT_LT(values[0], 99);
  // The cancelled download leaves nothing in app/.
  EXPECT_TRUE(ListDir(data.file("app/")).empty());
}

// Broken transfers: -1, no partial file, an earlier complete package kept.
TEST_F(PackageTest, BrokenTransfersReportFailureAndKeepTheOldPackage) {
  struct Case {
    const char* what;
    std::function<NetReply()> reply;
  };
  std::string half = zip.substr(0, zip.size() / 2);
  Case cases[] = {
      {"chunked",
       [&] {
         NetReply r;
         // Even a complete chunked body must end in failure here.
         r.pieces.push_back({HttpHeader(200, "Transfer-Encoding: chunked\r\n") +
                             ChunkedBody({zip.substr(0, 100000), zip.substr(100000)})});
         return r;
       }},
      {"cut short",
       [&] {
         NetReply r;
         // Content-Length promises the whole zip, but only half is sent before the close.
         r.pieces.push_back({HttpHeader(200, "Content-Length: " + std::to_string(zip.size()) + "\r\n") + half});
         r.close = true;
         return r;
       }},
      {"404", [&] { return HttpReply("missing", "", 404); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir folder;
    owner.data = folder.path();
    owner.events.clear();
    // app/ must exist, whether newly created or already there, to hold the old package.
    ASSERT_TRUE(DirCreatePath(folder.file("app/").c_str()) || FileExists(folder.file("app/").c_str()));
    ASSERT_TRUE(WriteFileText(folder.file("app/qorView152.zip"), "complete old package"));
    ScriptServer server([&](const std::string&) { return c.reply(); }, &TestCA::Get().good);
    UsePrefix(server.Url("/app/"));
    CAppRegSender sender(&owner, inst);
    sender.pendingBuild = 152;
    // Each broken transfer gives kErrFailed, with -1 as its last event.
    EXPECT_EQ(sender.DownloadPackage(), qor::kErrFailed);
    auto values = Values();
    ASSERT_FALSE(values.empty());
    EXPECT_EQ(values.back(), -1);
    EXPECT_EQ(ReadFileText(folder.file("app/qorView152.zip")), "complete old package");
    // The old package is untouched, and nothing else, such as a partial file, is left beside it.
    EXPECT_EQ(ListDir(folder.file("app/")), std::vector<std::string>{"qorView152.zip"});
  }
}

TEST_F(PackageTest, PlainHttpPrefixIsRefusedWithoutConnecting) {
  ScriptServer server([&](const std::string&) { return HttpReply(zip); });
  UsePrefix(server.Url("/app/"));  // http://
  CAppRegSender sender(&owner, inst);
  sender.pendingBuild = 153;
  EXPECT_EQ(sender.DownloadPackage(), qor::kErrArg);
  EXPECT_EQ(Values(), std::vector<int32_t>{-1});
  // Zero connections shows the server was never reached.
  EXPECT_EQ(server.connections(), 0);
  EXPECT_FALSE(FileExists(data.file("app/qorView153.zip").c_str()));
}

TEST_F(PackageTest, EntriesNeverLeaveTheTargetFolder) {
  // The process id keeps the absolute path apart from other runs.
  const std::string absolute = "/tmp/velmo-net-absolute-" + std::to_string(getpid()) + ".txt";
  // There are three entries: one climbing out of the folder, one with an absolute path, and one
  // ordinary. The ordinary one must not be placed either, since the package did not unpack whole.
  std::string evil = StoredZip({{"../escaped.txt", "out"}, {absolute, "abs"}, {"inside.txt", "in"}});
  ScriptServer server([&](const std::string&) { return HttpReply(evil); }, &TestCA::Get().good);
  UsePrefix(server.Url("/app/"));
  // The digest of this package replaces the one UsePrefix published, so the digest check passes
  // and only unpacking can fail.
  Publish(evil);
  CAppRegSender sender(&owner, inst);
  sender.pendingBuild = 154;
  sender.DownloadPackage();
  // Nothing of a package that did not unpack whole is put in place.
  EXPECT_FALSE(FileExists(data.file("app/inside.txt").c_str()));
  EXPECT_FALSE(FileExists(data.file("escaped.txt").c_str()));
  EXPECT_FALSE(FileExists(absolute.c_str()));
  // A package that did not unpack whole is reported as failed.
  EXPECT_EQ(Values().back(), -1);
}

// A package replaces the one in place only when it was downloaded whole,
// matched its published digest and unpacked whole; until then every file of
// the old one stays as it was.
TEST_F(PackageTest, OnlyAWholeCheckedAndUnpackedPackageReplacesTheOldOne) {
  const std::string good = StoredZip({{"qorView160.so", "new module"}, {"res/readme.txt", "new readme"}});
  // broken holds an ordinary module entry and an entry that climbs out of the folder.
  const std::string broken = StoredZip({{"qorView160.so", "half module"}, {"../escaped.txt", "out"}});
  struct Case {
    const char* what;
    std::string served;     // the package the server gives
    std::string published;  // its published digest ("" none)
    int32_t result;
  } cases[] = {
      {"no digest published", good, "", qor::kErrArg},
      {"another package's digest", good, Sha256Hex(good + "x"), qor::kErrFailed},
      {"a package that does not unpack whole", broken, Sha256Hex(broken), qor::kErrFailed},
      {"a whole, checked package", good, Sha256Hex(good), 0},
  };
  // With no digest at all the result is kErrArg and no connection. A digest of other bytes, or a
  // package that does not unpack whole, gives kErrFailed. Only the matching, whole package gives
  // 0.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir folder;
    owner.data = folder.path();
    owner.events.clear();
    DirCreatePath(folder.file("app/res/").c_str());
    ASSERT_TRUE(FileExists(folder.file("app/res/").c_str()));
    ASSERT_TRUE(WriteFileText(folder.file("app/qorView160.zip"), "complete old package"));
    ASSERT_TRUE(WriteFileText(folder.file("app/qorView160.so"), "old module"));
    ASSERT_TRUE(WriteFileText(folder.file("app/res/readme.txt"), "old readme"));
    // The old tree is captured so that every failing case can be compared with it file by file.
    const auto before = Tree(folder.file("app/"));
    ScriptServer server([&](const std::string&) { return HttpReply(c.served); }, &TestCA::Get().good);
    UsePrefix(server.Url("/app/"));
    CNetSettings s = NetGetSettings();
    // Overwrites the digest UsePrefix just published with the case's own, which is empty in the
    // first case.
    snprintf(s.viewPackageSha256, sizeof(s.viewPackageSha256), "%s", c.published.c_str());
    NetSetSettings(s);
    CAppRegSender sender(&owner, inst);
    sender.pendingBuild = 160;
    EXPECT_EQ(sender.DownloadPackage(), c.result);
    auto values = Values();
    ASSERT_FALSE(values.empty());
    EXPECT_FALSE(FileExists(folder.file("escaped.txt").c_str()));
    // No app.new is left behind in any case, and nothing escapes the folder.
    EXPECT_FALSE(FileExists(folder.file("app.new").c_str()));
    if (c.result != 0) {
      EXPECT_EQ(values.back(), -1);
      // A failed case ends with -1 and leaves every old file as it was.
      EXPECT_EQ(Tree(folder.file("app/")), before);
      if (c.published.empty()) {
        // Without a published digest, the server is never contacted.
        EXPECT_EQ(server.connections(), 0);
      }
    } else {
      EXPECT_EQ(values.back(), 100);
      const std::map<std::string, std::string> after = {
          {"qorView160.zip", good}, {"qorView160.so", "new module"}, {"res/readme.txt", "new readme"}};
      // On success the folder holds exactly the new zip and its unpacked files, with the new
      // contents in every file.
      EXPECT_EQ(Tree(folder.file("app/")), after);
    }
  }
}

// A redirect to plain HTTP is never followed for a package, and the package
// in place stays.
TEST_F(PackageTest, ARedirectToPlainHttpNeverReplacesThePackage) {
  ScriptServer plain([&](const std::string&) { return HttpReply(zip); });
  // The TLS server answers every path with a 302 pointing to the same path on the plain server.
  ScriptServer secure(
      [&](const std::string& r) { return HttpReply("", "Location: " + plain.Url(RequestPath(r)) + "\r\n", 302); },
      &TestCA::Get().good);
  DirCreatePath(data.file("app/").c_str());
  ASSERT_TRUE(FileExists(data.file("app/").c_str()));
  ASSERT_TRUE(WriteFileText(data.file("app/qorView162.zip"), "complete old package"));
  UsePrefix(secure.Url("/app/"));
  CAppRegSender sender(&owner, inst);
  sender.pendingBuild = 162;
  // The redirect is not followed: the result is kErrFailed with a single -1, the plain server gets
  // no connection, and the old package is kept.
  EXPECT_EQ(sender.DownloadPackage(), qor::kErrFailed);
  EXPECT_EQ(Values(), std::vector<int32_t>{-1});
  EXPECT_EQ(plain.connections(), 0);
  EXPECT_EQ(ListDir(data.file("app/")), std::vector<std::string>{"qorView162.zip"});
  EXPECT_EQ(ReadFileText(data.file("app/qorView162.zip")), "complete old package");
}

}  // namespace
