// Render-module records through their exports: creation fills the record,
// every operation refuses a null handle, the destroy routine deletes any
// handle once, and the export names are found with dlsym as a view module
// would find them in the program.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <type_traits>

#include "core/Result.h"
#include "render/ColorRnd.h"
#include "render/RndModule.h"
#include "render/ViewRnd.h"
#include "render/RenderTestUtil.h"

using namespace qor;
using velmo_test::TestRootFactory;
using velmo_test::TestRootView;

namespace {

// A module renderer that records what the shared operations hand it.
class EchoRnd : public CRndModuleObject {
 public:
  // Bumps a counter in a function-local static so the tests can see, through Live(), when a
  // destroy export actually deletes the renderer.
  EchoRnd() : CRndModuleObject(nullptr) { ++Live(); }
  ~EchoRnd() override { --Live(); }
  static int& Live() {
    static int n = 0;
    return n;
  }
  // Returns reserved + 100, so a call with reserved 3 comes back as 103 and proves the argument
  // reached this override.
  int32_t Init(int32_t reserved, const qorRndInitInfo* info) override {
    lastInfo = info;
    return reserved + 100;
  }
  // Keeps the frame and parameter pointers so the test can check that the shared Rend passed them
  // on unchanged.
  int32_t Rend(qorRenderFrame* frame, void* param) override {
    lastFrame = frame;
    lastParam = param;
    return 7;
  }
  // Answers 1 for the same frame twice and 2 for two frames, so SwitchRndRend's result shows which
  // pointers arrived.
  int32_t RendPair(qorRenderFrame* from, qorRenderFrame* to, void*) override { return from == to ? 1 : 2; }
  int32_t GetDuration() override { return 2000; }
  // Answers 11 with a font name and 12 without, so the result shows that the name was passed
  // through.
  int32_t SetFont(const char* font, qorSubttProp*) override { return font ? 11 : 12; }
  const qorRndInitInfo* lastInfo = nullptr;
  qorRenderFrame* lastFrame = nullptr;
  void* lastParam = nullptr;
};

// A void* argument lets one pointer type hold each destroy export, whether it is given a module
// record or a view record.
typedef int32_t (*DestroyFn)(void*);
// The test below expects all five names to resolve to one address. The subtitle destroy is left
// out and only checked for presence.
const char* const kSharedDestroys[] = {"qorDestroyColorRnd", "qorDestroyEffectRnd", "qorDestroyImageRnd",
                                       "qorDestroySwitchRnd", "qorDestroyViewRnd"};

// True when every byte in [from, to) equals v. An empty range gives true.
template <size_t N>
bool AllBytes(const unsigned char (&b)[N], size_t from, size_t to, unsigned char v) {
  for (size_t i = from; i < to; ++i)
    if (b[i] != v) return false;
  return true;
}

}  // namespace

// Null records must fail before anything is written: the second create argument is a canary buffer
// that must keep every 0xA5 byte.
TEST(RndExports, NullRecordsAreRefusedAndNothingIsWritten) {
  alignas(8) unsigned char canary[128];
  std::memset(canary, 0xA5, sizeof(canary));
  EXPECT_EQ(kErrArg, qorCreateColorRnd(nullptr, canary));
  EXPECT_EQ(kErrArg, qorCreateViewRnd(nullptr, canary));
  for (DestroyFn d : {qorDestroyColorRnd, qorDestroyEffectRnd, qorDestroyImageRnd, qorDestroySwitchRnd,
                      qorDestroyViewRnd, qorDestroySubttRnd})
    EXPECT_EQ(kErrArg, d(nullptr));
  EXPECT_TRUE(AllBytes(canary, 0, sizeof(canary), 0xA5));

  // A record whose handle is null: refused, and not one byte changes.
  alignas(8) unsigned char rec[96];
  std::memset(rec, 0xA5, sizeof(rec));
  // Zeroes the eight bytes at offset 8, where this test places the record's handle, and leaves
  // every other byte 0xA5.
  std::memset(rec + 8, 0, 8);
  unsigned char before[96];
  std::memcpy(before, rec, sizeof(rec));
  // Each refusal is compared against the snapshot, so a partial write by any destroy is caught.
  for (DestroyFn d : {qorDestroyColorRnd, qorDestroyViewRnd, qorDestroySubttRnd}) {
    EXPECT_EQ(kErrArg, d(rec));
    EXPECT_EQ(0, std::memcmp(before, rec, sizeof(rec)));
  }
}

TEST(RndExports, ColourCreateFillsThirtyTwoBytesAndDestroyClearsOnlyTheHandle) {
  alignas(8) unsigned char raw[sizeof(qorRndModule) + 8];
  std::memset(raw, 0xA5, sizeof(raw));
  qorRndModule* rec = reinterpret_cast<qorRndModule*>(raw);
  ASSERT_EQ(kOk, qorCreateColorRnd(rec, reinterpret_cast<void*>(0x1234)));
  EXPECT_EQ(QOR_TABLE_VERSION, rec->version);
  EXPECT_EQ(0u, rec->pad_);
  ASSERT_NE(nullptr, rec->handle);
  EXPECT_EQ(reinterpret_cast<void*>(&ColorRndInit), reinterpret_cast<void*>(rec->Init));
  EXPECT_EQ(reinterpret_cast<void*>(&ColorRndRend), reinterpret_cast<void*>(rec->Rend));
  EXPECT_TRUE(AllBytes(raw, QOR_RND_MODULE_SIZE2, sizeof(raw), 0xA5)) << "wrote past the 32-byte record";

  // Destroy clears only the handle. Version and function pointers survive, so the same record can
  // be created again.
  ASSERT_EQ(kOk, qorDestroyColorRnd(rec));
  EXPECT_EQ(nullptr, rec->handle);
  EXPECT_EQ(QOR_TABLE_VERSION, rec->version);
  EXPECT_EQ(reinterpret_cast<void*>(&ColorRndInit), reinterpret_cast<void*>(rec->Init));
  // A second destroy is refused; then the record can be created again.
  EXPECT_EQ(kErrArg, qorDestroyColorRnd(rec));
  ASSERT_EQ(kOk, qorCreateColorRnd(rec, nullptr));
  EXPECT_NE(nullptr, rec->handle);
  // A token handed to the shared Init draws nothing and builds nothing.
  EXPECT_EQ(kErrNotSupported, RndModuleInit(rec->handle, 0, nullptr));
  // The effect destroy deletes the colour handle, because all destroys share one routine. The
  // switch destroy then sees a null handle and refuses.
  EXPECT_EQ(kOk, qorDestroyEffectRnd(rec));
  EXPECT_EQ(kErrArg, qorDestroySwitchRnd(rec));
}

// Only addresses of the uninitialised locals are passed. Each call must reject the null handle
// before reading them.
TEST(RndExports, EveryOperationRefusesANullHandle) {
  qorRenderFrame frame;
  qorColorParam colour{};
  qorSubttProp prop;
  qorRndInitInfo info;
  float f = 1.0f;
  EXPECT_EQ(kErrArg, RndModuleInit(nullptr, 0, &info));
  EXPECT_EQ(kErrArg, RndModuleRend(nullptr, &frame, nullptr));
  EXPECT_EQ(kErrArg, SwitchRndRend(nullptr, &frame, &frame, nullptr));
  EXPECT_EQ(kErrArg, ImageRndGetDuration(nullptr));
  EXPECT_EQ(kErrArg, SubttRndInit(nullptr, 0, &info, &prop));
  EXPECT_EQ(kErrArg, SubttRndRend(nullptr, &frame, &prop));
  EXPECT_EQ(kErrArg, SubttRndSetFont(nullptr, "a.ttf", &prop));
  EXPECT_EQ(kErrArg, ColorRndInit(nullptr, 0, nullptr));
  EXPECT_EQ(kErrArg, ColorRndRend(nullptr, &frame, &colour));
  EXPECT_EQ(kErrArg, ViewRndSetFrameCallback(nullptr, nullptr, nullptr));
  EXPECT_EQ(kErrArg, ViewRndOpenLastDraft(nullptr, nullptr, nullptr, 2));
  EXPECT_EQ(kErrArg, ViewRndStart(nullptr, "res/json/qorView_Main.json", 0, 1.0f, 1.0f));
  EXPECT_EQ(kErrArg, ViewRndResize(nullptr, 800, 600));
  EXPECT_EQ(kErrArg, ViewRndStep(nullptr, 0));
  EXPECT_EQ(kErrArg, ViewRndMouse(nullptr, kViewMouseLDown, 1, 1, 1, 0));
  EXPECT_EQ(kErrArg, ViewRndKey(nullptr, 65, 1, 0));
  EXPECT_EQ(kErrArg, ViewRndChar(nullptr, 'a', 0));
  EXPECT_EQ(kErrArg, ViewRndSetValue(nullptr, 17, 0, 0, &f));
  EXPECT_EQ(kErrArg, ViewRndReserved(nullptr, 0, 0, 0, 0));
}

// RndModuleFill stores a handle for echo. Init and Rend are then pointed at the shared routines,
// so calls travel handle to EchoRnd's overrides.
TEST(RndExports, OperationsForwardToTheRendererAndRefuseAHandleOfAnotherKind) {
  qorRndModule rec;
  EchoRnd* echo = new EchoRnd;
  RndModuleFill(&rec, QOR_RND_MODULE_SIZE3, echo);
  rec.Init = RndModuleInit;
  rec.Rend = RndModuleRend;
  ASSERT_EQ(RndHandleOf(echo), rec.handle);

  qorRndInitInfo info;
  qorRenderFrame a, b;
  qorEffectParam param;
  qorSubttProp prop;
  // 3 + 100 from EchoRnd::Init.
  EXPECT_EQ(103, rec.Init(rec.handle, 3, &info));
  EXPECT_EQ(&info, echo->lastInfo);
  EXPECT_EQ(7, rec.Rend(rec.handle, &a, &param));
  EXPECT_EQ(&a, echo->lastFrame);
  EXPECT_EQ(&param, echo->lastParam);
  EXPECT_EQ(1, SwitchRndRend(rec.handle, &a, &a, &param));
  EXPECT_EQ(2, SwitchRndRend(rec.handle, &a, &b, &param));
  EXPECT_EQ(2000, ImageRndGetDuration(rec.handle));
  EXPECT_EQ(11, SubttRndSetFont(rec.handle, "font.ttf", &prop));
  // A null text style is refused before the renderer is reached.
  EXPECT_EQ(kErrArg, SubttRndSetFont(rec.handle, "font.ttf", nullptr));
  // What the renderer does not override answers "not supported".
  EXPECT_EQ(kErrNotSupported, SubttRndInit(rec.handle, 0, &info, &prop));
  // A module handle is not a root view.
  EXPECT_EQ(kErrArg, ViewRndStep(rec.handle, 0));

  // Live() moving from 1 to 0 shows that qorDestroySubttRnd deleted the EchoRnd, and the repeat
  // call after it is refused because the handle is now null.
  EXPECT_EQ(1, EchoRnd::Live());
  EXPECT_EQ(kOk, qorDestroySubttRnd(&rec));
  EXPECT_EQ(0, EchoRnd::Live());
  EXPECT_EQ(kErrArg, qorDestroySubttRnd(&rec));

  // A root view handed to a module operation is refused, too.
  TestRootFactory factory;
  qorViewRndModule view;
  // With a TestRootFactory alive, creating a view record makes one TestRootView. Its handle must
  // then be rejected by module operations.
  ASSERT_EQ(kOk, qorCreateViewRnd(&view, nullptr));
  EXPECT_EQ(kErrArg, RndModuleInit(view.handle, 0, &info));
  EXPECT_EQ(kErrArg, ImageRndGetDuration(view.handle));
  EXPECT_EQ(kOk, qorDestroyViewRnd(&view));
}

// RTLD_DEFAULT searches the global symbol scope, so the exports are looked up the way another
// loaded module would find them.
TEST(RndExports, ExportNamesResolveAndTheSharedDestroyDeletesAnyHandle) {
  void* first = dlsym(RTLD_DEFAULT, kSharedDestroys[0]);
  ASSERT_NE(nullptr, first);
  // Each name yields the same address: one destroy routine stands behind all five names.
  for (const char* name : kSharedDestroys) EXPECT_EQ(first, dlsym(RTLD_DEFAULT, name)) << name;
  for (const char* name : {"qorDestroySubttRnd", "qorCreateColorRnd", "qorCreateViewRnd"})
    EXPECT_NE(nullptr, dlsym(RTLD_DEFAULT, name)) << name;

  typedef int32_t (*CreateColorFn)(qorRndModule*, void*);
  typedef int32_t (*CreateViewFn)(qorViewRndModule*, void*);
  auto createColor = reinterpret_cast<CreateColorFn>(dlsym(RTLD_DEFAULT, "qorCreateColorRnd"));
  auto createView = reinterpret_cast<CreateViewFn>(dlsym(RTLD_DEFAULT, "qorCreateViewRnd"));
  ASSERT_NE(nullptr, createColor);
  ASSERT_NE(nullptr, createView);

  TestRootFactory factory;
  // Every shared name must delete both kinds of handle: a colour renderer and a root view, whose
  // Live() count falls to zero.
  for (const char* name : kSharedDestroys) {
    auto destroy = reinterpret_cast<DestroyFn>(dlsym(RTLD_DEFAULT, name));
    qorRndModule colour;
    ASSERT_EQ(kOk, createColor(&colour, nullptr));
    ASSERT_NE(nullptr, colour.handle);
    EXPECT_EQ(kOk, destroy(&colour)) << name;
    EXPECT_EQ(nullptr, colour.handle);

    qorViewRndModule view;
    ASSERT_EQ(kOk, createView(&view, nullptr));
    ASSERT_EQ(1, TestRootView::Live());
    EXPECT_EQ(kOk, destroy(&view)) << name;
    EXPECT_EQ(0, TestRootView::Live()) << name;
    EXPECT_EQ(nullptr, view.handle);
    // The cleared view handle makes a repeated destroy fail.
    EXPECT_EQ(kErrArg, destroy(&view));
  }
}

// The static_assert pins both names to one type. Values written through on and Color9 read back as
// kind and Vignette.
TEST(RndRecords, ColourAndImageParametersConstructAsTheItemsExpect) {
  static_assert(std::is_same<qorColorProp, qorColorParam>::value, "one colour block under two names");
  qorColorParam colour{};
  colour.on = 1;
  colour.Color9 = 25;
  EXPECT_EQ(1, colour.kind);
  EXPECT_EQ(25, colour.Vignette);

  // Built over dirty memory: version 1, opacity 1.0, every other byte zero.
  alignas(qorImageParam) unsigned char raw[sizeof(qorImageParam)];
  std::memset(raw, 0xA5, sizeof(raw));
  // Placement new over 0xA5 bytes. Because the whole object, padding included, is compared with
  // memcmp below, the constructor must zero every byte but version and opacity.
  qorImageParam* p = new (raw) qorImageParam();
  EXPECT_EQ(1, p->version);
  EXPECT_EQ(1.0f, p->opacity);
  qorImageParam expect;
  std::memset(static_cast<void*>(&expect), 0, sizeof(expect));
  expect.version = 1;
  expect.opacity = 1.0f;
  EXPECT_EQ(0, std::memcmp(&expect, p, sizeof(expect)));
}
