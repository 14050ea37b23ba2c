/*
 * Tests for the engine context and its named base object. They cover how SetName trims a path to
 * its last element, and the defaults of a fresh CBaseInst. They also cover which managers
 * InitManagers creates, including the registered address-cache factory, how Notify gates host
 * callbacks on engineState, and the per-thread nesting table. File-scope globals record what the
 * callbacks saw. Every Notify case resets g_seen first, and the factory test unregisters its hooks
 * at the end so later InitManagers calls create no cache.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

#include "core/BaseInst.h"
#include "core/BaseObject.h"
#include "core/LibCuda.h"
#include "core/MutexLock.h"
#include "core/OsLayer.h"

#include "CoreTestUtil.h"
#include "core/Result.h"

namespace {

// Exposes the raw name buffer so the test can check the bytes after the terminator, which GetName
// alone cannot show.
class Named : public CBaseObject {
 public:
  // Built with a null argument; the name test expects GetInst() to come back null for such an
  // object.
  Named() : CBaseObject(nullptr) {}
  const char* Raw() const { return m_szObjName; }
};

using velmo_core_test::ProgramDir;

// Host callback that records what it was handed.
struct Seen {
  int calls = 0;
  void* user = nullptr;
  int32_t code = 0, value = 0, delay = 0;
  int64_t param = 0;
  void* sender = nullptr;
  bool sync = false;
};
// HostNotify has no context of its own to write to, so it records into this single global; each
// case resets it with Seen() before calling Notify.
Seen g_seen;
// Copies every field of the event item so each case can compare all of them with what was passed
// to Notify; returning 0 makes 0 the expected result for delivered events.
int32_t HostNotify(void* user, qorEventItem* r, int32_t sync) {
  g_seen.calls++;
  g_seen.user = user;
  g_seen.code = r->code;
  g_seen.value = r->value;
  g_seen.param = r->param;
  // The item's data field carries the sender pointer given to Notify.
  g_seen.sender = r->data;
  g_seen.delay = r->delay;
  g_seen.sync = sync != 0;
  return 0;
}

}  // namespace

TEST(BaseObject, SetNameKeepsLastPathElement) {
  // Lengths around the limit: 63 characters stay whole, while 64 and a 100-character last element
  // are both cut to 62.
  const std::string n63(63, 'n'), n64(64, 'm'), n100(100, 'k');
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"CEngnEditor", "CEngnEditor"},
      {"src\\core\\CFileIO", "CFileIO"},
      {"a\\b/c", "b/c"},  // '\' wins even when '/' follows it
      {"a/b/CItemBase", "CItemBase"},
      {"trailing/", ""},
      {n63, n63},
      {n64, n64.substr(0, 62)},
      {"dir\\" + n100, n100.substr(0, 62)},
  };
  for (const Case& c : cases) {
    Named obj;
    // Before any SetName the object reports its class name.
    EXPECT_STREQ(obj.GetName(), "CBaseObject");
    obj.SetName(c.in.c_str());
    EXPECT_EQ(std::string(obj.GetName()), c.out) << c.in;
    // Every byte from the terminator up to 64 must be zero, so a shorter name leaves no tail of an
    // earlier one.
    for (size_t i = strlen(obj.Raw()); i < 64; i++) ASSERT_EQ(obj.Raw()[i], 0) << c.in;
  }
  Named obj;
  obj.SetName("Kept");
  // A null name is ignored and the previous name stays.
  obj.SetName(nullptr);
  EXPECT_STREQ(obj.GetName(), "Kept");
  EXPECT_EQ(obj.GetInst(), nullptr);
}

TEST(BaseInst, FreshContextDefaults) {
  CBaseInst inst;
  std::string dir = ProgramDir();
  // What the engine writes before the interface hands over its folders goes
  // to the user's data folder, never beside the program.
  char data[1024];
  // Until the interface hands over its folders, the project, draft and material folders all equal
  // the user data folder.
  ASSERT_EQ(UserDataGetDir(data, sizeof(data)), 0);
  EXPECT_EQ(std::string(inst.projectFolder), data);
  EXPECT_EQ(std::string(inst.draftFolder), data);
  EXPECT_EQ(std::string(inst.materialFolder), data);
  EXPECT_NE(std::string(inst.materialFolder).find("/velmo/"), std::string::npos);
  char fallback[1024];
  // The fallback folder, unlike the data folders, is the program's own folder.
  LibGetFallbackDir(fallback, sizeof(fallback));
  EXPECT_EQ(std::string(fallback), dir);
  for (auto pred : {CBaseInst::IsEditing, CBaseInst::IsExporting, CBaseInst::IsLoading, CBaseInst::IsClosing})
    EXPECT_FALSE(pred(&inst));
  EXPECT_EQ(inst.engineState, 0);
  EXPECT_EQ(inst.movieEnc, 1);
  EXPECT_EQ(inst.pictureDur, 5000);
  EXPECT_DOUBLE_EQ(inst.pixelTime, 11.0);
  EXPECT_EQ(inst.thumbWidth, 48);
  EXPECT_EQ(inst.thumbHeight, 36);
  EXPECT_DOUBLE_EQ(inst.playSpeed, 1.0);
  EXPECT_EQ(inst.timeScale, 1);
  EXPECT_EQ(inst.frameTime, 1);
  EXPECT_EQ(inst.exportQuality, 60);
  EXPECT_EQ(inst.sampleRate, 48000);
  EXPECT_EQ(inst.channels, 2);
  EXPECT_EQ(inst.audioBitRate, 128000);
  EXPECT_EQ(inst.codecProfile, 2);
  EXPECT_EQ(inst.hwVideoDec, 1);
  EXPECT_EQ(inst.hwVideoEnc, 1);
  EXPECT_EQ(inst.verDraft, 60);
  EXPECT_EQ(inst.netTimeout, 5000);
  EXPECT_STREQ(inst.dnsMode, "");
  EXPECT_FALSE(inst.exportDone);
  EXPECT_FALSE(inst.mediaPreview);
  EXPECT_EQ(inst.libCuda, nullptr);  // only InitManagers creates managers
  EXPECT_EQ(inst.engine, nullptr);
  EXPECT_NE(inst.threadLock, nullptr);

  // Each state value paired with the one predicate that must accept it.
  struct {
    int32_t state;
    bool (*pred)(CBaseInst*);
  } states[] = {
      {1, CBaseInst::IsLoading}, {2, CBaseInst::IsEditing}, {4, CBaseInst::IsExporting}, {100, CBaseInst::IsClosing}};
  for (auto& s : states) {
    inst.engineState = s.state;
    EXPECT_TRUE(s.pred(&inst)) << s.state;
  }
  // State 3 holds the bits of both 1 and 2, yet no predicate accepts it, so the predicates compare
  // for equality rather than testing bits.
  inst.engineState = 3;
  for (auto& s : states) EXPECT_FALSE(s.pred(&inst));
}

TEST(BaseInst, InitManagersCreatesUnloadedCudaLoader) {
  CBaseInst* inst = new CBaseInst();
  // InitManagers returns the context it was given. Without a registered factory, only the CUDA
  // loader is created, and it does not load the driver.
  EXPECT_EQ(CBaseInst::InitManagers(inst), inst);
  ASSERT_NE(inst->libCuda, nullptr);
  EXPECT_FALSE(inst->libCuda->IsDriverLoaded());
  EXPECT_EQ(inst->ipMng, nullptr);
  EXPECT_EQ(inst->mediaMng, nullptr);
  EXPECT_EQ(inst->movieMng, nullptr);
  delete inst;  // frees the loader and the lock (leak checker)
}

namespace {
// Only the address of this int is used, as an opaque CIPMng pointer that the test compares but
// never dereferences.
int g_fakeCache = 0;
CBaseInst* g_createdFor = nullptr;
CIPMng* g_deleted = nullptr;
}  // namespace

TEST(BaseInst, AddressCacheComesFromTheRegisteredFactory) {
  // The network library registers the real factory; here a stand-in records
  // that the cache is made first and deleted with the context.
  CBaseInst::SetIPMngFactory(
      [](CBaseInst* inst) {
        g_createdFor = inst;
        return reinterpret_cast<CIPMng*>(&g_fakeCache);
      },
      [](CIPMng* ipMng) { g_deleted = ipMng; });
  // InitManagers must pass the new context to the create hook.
  CBaseInst* inst = CBaseInst::InitManagers(new CBaseInst());
  EXPECT_EQ(g_createdFor, inst);
  EXPECT_EQ(inst->ipMng, reinterpret_cast<CIPMng*>(&g_fakeCache));
  delete inst;
  // Deleting the context hands the same pointer to the delete hook.
  EXPECT_EQ(g_deleted, reinterpret_cast<CIPMng*>(&g_fakeCache));
  // Unregisters the hooks so other tests get a null ipMng again.
  CBaseInst::SetIPMngFactory(nullptr, nullptr);
}

TEST(BaseInst, NotifyGatesOnEngineState) {
  CBaseInst inst;
  int sender = 0;
  g_seen = Seen();
  // With no hostNotify set, Notify answers 0 and calls nothing.
  EXPECT_EQ(CBaseInst::Notify(&inst, 0x13000001, 1, 2, &sender, 0), 0);  // no callback: 0
  EXPECT_EQ(g_seen.calls, 0);

  inst.hostNotify = HostNotify;
  inst.hostUser = &inst;
  struct Case {
    int32_t state;
    int32_t code;
    int32_t delay;
    int32_t result;
    bool reaches;
    bool sync;
  } cases[] = {
      {1, 0x13000001, 0, qor::kErrState, false, false},
      {1, 0x20000010, 0, 0, true, false},
      {1, 0x20000000, 5, 0, true, false},
      {100, 0x20000000, 0, qor::kErrState, false, false},
      {2, 0x13000001, -1, 0, true, true},
      {2, 0x13000001, 0, 0, true, false},
      {0, 0x12000003, 250, 0, true, false},
  };
  for (const Case& c : cases) {
    g_seen = Seen();
    inst.engineState = c.state;
    // The parameter 0x123456789 needs more than 32 bits, so the case shows it travels as a 64-bit
    // value. Per the table, state 1 refuses 0x13000001 but passes both 0x20000000 codes, state 100
    // refuses even 0x20000000, and only a delay of -1 reports a synchronous call.
    EXPECT_EQ(CBaseInst::Notify(&inst, c.code, 7, 0x123456789LL, &sender, c.delay), c.result) << c.code;
    EXPECT_EQ(g_seen.calls, c.reaches ? 1 : 0) << c.code;
    if (!c.reaches) continue;
    EXPECT_EQ(g_seen.user, &inst);
    EXPECT_EQ(g_seen.code, c.code);
    EXPECT_EQ(g_seen.value, 7);
    EXPECT_EQ(g_seen.param, 0x123456789LL);
    EXPECT_EQ(g_seen.sender, &sender);
    EXPECT_EQ(g_seen.delay, c.delay);
    EXPECT_EQ(g_seen.sync, c.sync);
  }
}

TEST(BaseInst, ThreadTableCountsNestedEntries) {
  CBaseInst inst;
  uint32_t self = ThreadGetCurrentId();
  // EnterThread returns the calling thread's nesting depth: 1 on the first entry, 2 when nested.
  EXPECT_EQ(inst.EnterThread(), 1u);
  EXPECT_EQ(inst.EnterThread(), 2u);
  EXPECT_EQ(inst.threadIds[0], self);
  // A second thread takes the next free row, index 1, and has its own count.
  std::thread other([&] {
    EXPECT_EQ(inst.EnterThread(), 1u);
    EXPECT_EQ(inst.threadIds[1], ThreadGetCurrentId());
    EXPECT_EQ(inst.LeaveThread(), 0u);
    EXPECT_EQ(inst.threadIds[1], 0u);
    // Leaving from a thread that has no row answers 0 and changes nothing.
    EXPECT_EQ(inst.LeaveThread(), 0u);  // no row: table unchanged
  });
  other.join();
  EXPECT_EQ(inst.LeaveThread(), 1u);
  EXPECT_EQ(inst.LeaveThread(), 0u);
  EXPECT_EQ(inst.threadIds[0], 0u);
  EXPECT_EQ(inst.threadCounts[0], 0u);

  // A full table of other threads: entry answers 1 and records nothing.
  for (int i = 0; i < CBaseInst::kThreadRows; i++) {
    // Every row is given a made-up foreign id with count 1, so no row is free for this thread.
    inst.threadIds[i] = 0x7FFF0000u + (uint32_t)i;
    inst.threadCounts[i] = 1;
  }
  // With the table full, entry still answers 1 but records nothing, and the following leave
  // answers 0.
  EXPECT_EQ(inst.EnterThread(), 1u);
  EXPECT_EQ(inst.LeaveThread(), 0u);
  for (int i = 0; i < CBaseInst::kThreadRows; i++) {
    ASSERT_EQ(inst.threadIds[i], 0x7FFF0000u + (uint32_t)i);
    ASSERT_EQ(inst.threadCounts[i], 1u);
  }
  // ResetThreads answers 0 and clears the rows; checking row 100 relies on kThreadRows being above
  // 100.
  EXPECT_EQ(inst.ResetThreads(), 0);
  EXPECT_EQ(inst.threadIds[100], 0u);
  EXPECT_EQ(inst.threadCounts[100], 0u);
}
