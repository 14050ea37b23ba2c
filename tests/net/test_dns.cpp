// Address cache with fake HTTP-DNS services on 127.0.0.1 set in the settings.
#include <arpa/inet.h>
#include <netinet/in.h>

#include <memory>

#include "NetTestUtil.h"
#include "core/Result.h"
#include "net/IPMng.h"

using namespace velmo_test;
using namespace qor;

namespace {

// Reads the buffer as a sockaddr_in and gives dotted IPv4 text. Any other family comes out as
// "family N", so a wrong entry shows up readably in a failed comparison. The char* from inet_ntoa
// becomes a std::string at once, through the conditional's common type.
std::string AddressText(const uint8_t* addr) {
  const sockaddr_in* sin = (const sockaddr_in*)addr;
  return sin->sin_family == AF_INET ? inet_ntoa(sin->sin_addr) : "family " + std::to_string(sin->sin_family);
}

// The entries of a host as "address/score" texts.
std::vector<std::string> Entries(CIPMng* cache, const char* host) {
  std::vector<std::string> out;
  uint8_t addr[128];
  int32_t len = 0, score = 0;
  for (int i = 0; cache->GetEntry(host, i, addr, &len, &score); i++)
    out.push_back(AddressText(addr) + "/" + std::to_string(score));
  return out;
}

// HTTP-DNS stays off until a test calls StartServices; tests that skip it use only the system
// resolver and literal addresses.
class DnsTest : public NetTest {
 protected:
  // Fake services: the first answers JSON over HTTP, the second a plain list
  // over HTTPS; each answer is what the test sets.
  void StartServices() {
    // Both lambdas read firstReply and secondAnswer on each request rather than copying them, so a
    // test may change an answer between two Resolve calls.
    first.reset(new ScriptServer([this](const std::string&) { return firstReply; }));
    second.reset(new ScriptServer([this](const std::string&) { return HttpReply(secondAnswer); }, &TestCA::Get().good));
    // Starts from TestSettings so the test CA and the long handshake limit stay in force. Hosts
    // ending in the partner suffix go to the first service; every other host goes to the second.
    CNetSettings s = TestSettings();
    snprintf(s.dnsFirstHost, sizeof(s.dnsFirstHost), "127.0.0.1");
    s.dnsFirstPort = first->port();
    snprintf(s.dnsAccount, sizeof(s.dnsAccount), "123456");
    snprintf(s.dnsSecondHost, sizeof(s.dnsSecondHost), "127.0.0.1");
    s.dnsSecondPort = second->port();
    snprintf(s.dnsToken, sizeof(s.dnsToken), "987654321");
    snprintf(s.partnerSuffixes[0], sizeof(s.partnerSuffixes[0]), ".partner.test");
    snprintf(s.dataReportHost, sizeof(s.dataReportHost), "report.partner.test");
    NetSetSettings(s);
  }
  // Returns the cache's result code; `text` is written only on success, so after a failure the
  // caller's string keeps its old value.
  int32_t Resolve(const char* host, std::string* text = nullptr) {
    uint8_t addr[128] = {};
    int32_t len = 0;
    int32_t r = inst->ipMng->Resolve(host, addr, &len);
    if (text && r == 0) *text = AddressText(addr);
    return r;
  }
  // Tests that never route a host to the first service can leave this default reply in place.
  NetReply firstReply = HttpReply("{}");
  std::string secondAnswer;
  std::unique_ptr<ScriptServer> first, second;
};

}  // namespace

// The ';'-separated list becomes two entries with score 0, and the first is returned. The query
// carries the host and the token from the settings, and the second lookup is answered from the
// cache, so the request count stays at 1.
TEST_F(DnsTest, SecondServiceListGivesEveryAddress) {
  StartServices();
  secondAnswer = "1.2.3.4;5.6.7.8";
  std::string got;
  ASSERT_EQ(Resolve("media.example.test", &got), 0);
  EXPECT_EQ(got, "1.2.3.4");
  EXPECT_EQ(Entries(inst->ipMng, "media.example.test"), (std::vector<std::string>{"1.2.3.4/0", "5.6.7.8/0"}));
  ASSERT_EQ(second->requests().size(), 1u);
  EXPECT_EQ(RequestPath(second->requests()[0]), "/d?dn=media.example.test&token=987654321");
  EXPECT_TRUE(first->requests().empty());
  // Known hosts are not asked again.
  ASSERT_EQ(Resolve("media.example.test", &got), 0);
  EXPECT_EQ(second->requests().size(), 1u);
}

// '&' and '=' go out as %26 and %3D, so a host name cannot add query parameters. The second half
// switches firstReply mid-test and uses a partner host, so the first service's path format is
// checked as well.
TEST_F(DnsTest, QueriesEncodeTheHostName) {
  StartServices();
  secondAnswer = "1.2.3.45";
  ASSERT_EQ(Resolve("a&b=c.example.test"), 0);
  ASSERT_EQ(second->requests().size(), 1u);
  EXPECT_EQ(RequestPath(second->requests()[0]), "/d?dn=a%26b%3Dc.example.test&token=987654321");
  firstReply = HttpReply("{\"host\":\"x\",\"ips\":[\"9.8.7.6\"]}");
  ASSERT_EQ(Resolve("a&host=b.partner.test"), 0);
  ASSERT_EQ(first->requests().size(), 1u);
  EXPECT_EQ(RequestPath(first->requests()[0]), "/123456/resolve?host=a%26host%3Db.partner.test");
}

TEST_F(DnsTest, PartnerHostsAskTheFirstService) {
  StartServices();
  firstReply = HttpReply("{\"host\":\"cdn.partner.test\",\"ips\":[\"10.1.1.1\",\"10.2.2.2-10.3.3.3\"],\"ttl\":60}");
  std::string got;
  ASSERT_EQ(Resolve("cdn.partner.test", &got), 0);
  EXPECT_EQ(got, "10.1.1.1");
  EXPECT_EQ(Entries(inst->ipMng, "cdn.partner.test"),
            (std::vector<std::string>{"10.1.1.1/0", "10.2.2.2/0", "10.3.3.3/0"}));
  EXPECT_TRUE(second->requests().empty());
}

// The twenty JSON bytes go out as four 5-byte pieces, 400 ms apart. The answer still comes from
// the second service and each service is asked once, so this complete but slow reply is not used.
TEST_F(DnsTest, FirstServiceInSmallPiecesFallsToTheSecond) {
  StartServices();
  const std::string json = "{\"ips\":[\"10.1.1.1\"]}";
  NetReply slow;
  slow.pieces.push_back({HttpHeader(200, "Content-Length: " + std::to_string(json.size()) + "\r\n")});
  // Far enough apart that a client slowed by a loaded machine still reads
  // the first piece alone: pieces that piled up in between would read as one.
  for (size_t i = 0; i < json.size(); i += 5) slow.pieces.push_back({json.substr(i, 5), 400});
  firstReply = slow;
  secondAnswer = "10.9.9.9";
  std::string got;
  ASSERT_EQ(Resolve("img.partner.test", &got), 0);
  EXPECT_EQ(got, "10.9.9.9");
  EXPECT_EQ(first->requests().size(), 1u);
  EXPECT_EQ(second->requests().size(), 1u);
}

// "localhost" has no partner suffix, so each bad answer comes from the second service. The system
// resolver's entry is recognised by its score of 999999, where HTTP-DNS entries carry 0.
TEST_F(DnsTest, BadAnswersFallBackToTheSystemResolver) {
  StartServices();
  struct Case {
    const char* name;
    std::string answer;
  } cases[] = {
      {"letter", "1.2.3.x"},
      {"empty", ""},
      {"short", "1.2.3"},
      {"overlong", std::string(3000, '1')},
  };
  for (const Case& c : cases) {
    secondAnswer = c.answer;
    // Without the flush, every case after the first would be served from the cache and the request
    // count would not grow.
    inst->ipMng->Flush();
    int before = (int)second->requests().size();
    ASSERT_EQ(Resolve("localhost"), 0) << c.name;
    EXPECT_EQ((int)second->requests().size(), before + 1) << c.name;
    std::vector<std::string> e = Entries(inst->ipMng, "localhost");
    ASSERT_EQ(e.size(), 1u) << c.name;
    EXPECT_NE(e[0].find("/999999"), std::string::npos) << c.name;
  }
}

TEST_F(DnsTest, TestHostsNeverAskHttpDns) {
  StartServices();
  secondAnswer = "1.2.3.4";
  // Both names fail even though a valid answer is set, and neither service sees a request.
  EXPECT_NE(Resolve("uat.nowhere.invalid"), 0);
  EXPECT_NE(Resolve("api-uat-x.nowhere.invalid"), 0);
  EXPECT_TRUE(second->requests().empty());
  EXPECT_TRUE(first->requests().empty());
}

TEST_F(DnsTest, DataReportHostNeverFallsBack) {
  StartServices();
  secondAnswer = "not an address";
  // "localhost" would resolve through the system; as the data-report host it must not.
  CNetSettings s = NetGetSettings();
  snprintf(s.dataReportHost, sizeof(s.dataReportHost), "localhost");
  NetSetSettings(s);
  // Cleared first, so the kErrLookup checked below is set by this call alone.
  inst->netError.store(0);
  // The garbage answer fails, no system lookup follows, and nothing is cached for the host.
  EXPECT_EQ(Resolve("localhost"), kErrFailed);
  EXPECT_EQ(inst->netError.load(), kErrLookup);
  EXPECT_EQ(inst->ipMng->CountEntries("localhost"), 0);
  // An empty data-report name blocks nothing.
  snprintf(s.dataReportHost, sizeof(s.dataReportHost), "%s", "");
  NetSetSettings(s);
  EXPECT_EQ(Resolve("localhost"), 0);
}

// With NetTest's default settings only the system resolver answers: one entry scored 999999. Names
// under ".invalid" fail.
TEST_F(DnsTest, SystemResolverAddsOneAddress) {
  // HTTP-DNS is off by default.
  ASSERT_EQ(Resolve("localhost"), 0);
  std::vector<std::string> e = Entries(inst->ipMng, "localhost");
  ASSERT_EQ(e.size(), 1u);
  EXPECT_NE(e[0].find("/999999"), std::string::npos);
  EXPECT_EQ(Resolve("nothing.invalid"), kErrFailed);
}

TEST_F(DnsTest, DottedHostsAndCacheUpkeep) {
  std::string got;
  ASSERT_EQ(Resolve("10.0.0.1", &got), 0);
  EXPECT_EQ(got, "10.0.0.1");
  EXPECT_EQ(Entries(inst->ipMng, "10.0.0.1"), (std::vector<std::string>{"10.0.0.1/999999"}));
  EXPECT_EQ(Resolve("0.0.0.0"), kErrFailed);

  // An address marked failed is no longer offered; a flush forgets them all.
  uint8_t a[16] = {}, b[16] = {};
  ((sockaddr_in*)a)->sin_family = AF_INET;
  ((sockaddr_in*)a)->sin_addr.s_addr = inet_addr("1.1.1.1");
  ((sockaddr_in*)b)->sin_family = AF_INET;
  ((sockaddr_in*)b)->sin_addr.s_addr = inet_addr("2.2.2.2");
  inst->ipMng->AddAddress("h.test", a, 16, 0);
  inst->ipMng->AddAddress("h.test", b, 16, 5);
  // Adding the same address again does not make a third entry.
  inst->ipMng->AddAddress("h.test", a, 16, 0);
  EXPECT_EQ(inst->ipMng->CountEntries("h.test"), 2);
  ASSERT_EQ(Resolve("h.test", &got), 0);
  EXPECT_EQ(got, "1.1.1.1");
  inst->ipMng->MarkFailed("h.test", a, 16);
  ASSERT_EQ(Resolve("h.test", &got), 0);
  EXPECT_EQ(got, "2.2.2.2");
  // The flush has taken effect by the next Resolve. "h.test" exists only in the cache, so
  // afterwards the lookup fails and no entries remain.
  inst->ipMng->RequestFlush();
  EXPECT_EQ(Resolve("h.test"), kErrFailed);
  EXPECT_EQ(inst->ipMng->CountEntries("h.test"), 0);
}

// A plain test with no fixture, so it calls NetStartup itself. The cache's GetInst points back at
// the context that made it.
TEST(DnsContext, ContextsCreateAndDeleteTheirCache) {
  NetStartup();
  CBaseInst* inst = CBaseInst::InitManagers(new CBaseInst());
  ASSERT_NE(inst->ipMng, nullptr);
  EXPECT_STREQ(inst->ipMng->GetName(), "CIPMng");
  EXPECT_EQ(inst->ipMng->GetInst(), inst);
  delete inst;  // deletes the cache (the leak checker watches)
}
