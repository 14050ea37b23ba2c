// The exported engine table: creation and destruction, handle checks, the
// engine-wide settings, GPU vendors from a sysfs tree written by the test,
// and the pointer checks of the settings and item operations.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <GL/glew.h>
// glew.h goes before the GLFW header.
#include <GLFW/glfw3.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "support/TestGL.h"
#include "support/TestProcess.h"
#include "EngineTestUtil.h"
#include "core/BaseInst.h"
#include "core/ItemParam.h"
#include "core/Result.h"
#include "movie/MovieMng.h"
#include "support/Fixtures.h"
#include "support/TempDir.h"

using engine_test::EngineFixture;

namespace {

bool AllZero(const void* p, size_t n) {
  const unsigned char* b = static_cast<const unsigned char*>(p);
  for (size_t i = 0; i < n; i++)
    if (b[i]) return false;
  return true;
}

TEST(EngineTable, CreateFillsTheTableAndDestroyEmptiesIt) {
  velmo_test::GLContext gl;
  ASSERT_TRUE(gl.ok());
  EXPECT_EQ(qor::kErrArg, qorCreateEngine(nullptr, nullptr));
  qorEngineApi api;
  // Filling the table with 0xAB first means any field the call leaves unwritten shows up as a
  // nonzero pattern in the checks below.
  std::memset(static_cast<void*>(&api), 0xAB, sizeof(api));
  ASSERT_EQ(0, qorCreateEngine(&api, nullptr));
  // The table is read as raw bytes to check its layout: a 4-byte version at offset 0, then 4 zero
  // bytes, the handle at offset 8, and operation pointers in 8-byte slots from offset 16.
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&api);
  uint32_t version;
  std::memcpy(&version, bytes, 4);
  EXPECT_EQ(0x10000000u, version);
  EXPECT_TRUE(AllZero(bytes + 4, 4));
  void* handle;
  std::memcpy(&handle, bytes + 8, sizeof(handle));
  EXPECT_NE(nullptr, handle);
  // Slot i lies at 16 + 8 * i, so the 30 slots checked end at offset 256; the 8-byte stride fits
  // pointer size on a 64-bit build only.
  for (int i = 0; i < 30; i++) {
    void* op;
    std::memcpy(&op, bytes + 16 + 8 * i, sizeof(op));
    EXPECT_NE(nullptr, op) << "operation " << i;
  }
  EXPECT_EQ(0, api.GetTrackCount(handle));
  EXPECT_EQ(0, api.GetPosition(handle));

  // The copy keeps the handle and the operation pointers after destroy clears the original, so the
  // stale handle can still be passed to the operations.
  qorEngineApi copy = api;
  ASSERT_EQ(0, qorDestroyEngine(&api));
  EXPECT_EQ(nullptr, api.handle);
  // Once destroy has cleared the handle, destroying the same table again is refused, as is a null
  // table.
  EXPECT_EQ(qor::kErrArg, qorDestroyEngine(&api));
  EXPECT_EQ(qor::kErrArg, qorDestroyEngine(nullptr));
  // The old handle is no longer live: every checked operation refuses it.
  EXPECT_EQ(-1, copy.GetPosition(handle));
  EXPECT_EQ(-1, copy.Seek(handle, 10));
  EXPECT_EQ(qor::kErrArg, copy.GetTrackCount(handle));
  EXPECT_EQ(nullptr, copy.GetTrack(handle, 0));
  EXPECT_EQ(qor::kErrArg, copy.SetInfo(handle, 1, 640, 0, nullptr));
  EXPECT_EQ(qor::kErrArg, qorDestroyEngine(&copy));
}

// Run in a child process whose Mesa reports OpenGL 3.2 only.
TEST(EngineTable, ChildBelowGl33) {
  if (!std::getenv("VELMO_ENGINE_CHILD")) GTEST_SKIP() << "runs as a child of RefusesOpenGl32";
  ASSERT_TRUE(glfwInit());
  glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 2);
  glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
  glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
  GLFWwindow* w = glfwCreateWindow(16, 16, "velmo-gl32", nullptr, nullptr);
  ASSERT_NE(nullptr, w);
  glfwMakeContextCurrent(w);
  const char* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
  ASSERT_NE(nullptr, version);
  // Comparing the first three characters shows the override really gave a 3.2 context, so the
  // refusal below comes from the version check and not from a missing context.
  ASSERT_EQ(0, std::strncmp(version, "3.2", 3)) << version;
  qorEngineApi api;
  // After the refused creation every byte of the 0x5A-filled table must be zero, so a failed
  // create leaves no partial table behind.
  std::memset(static_cast<void*>(&api), 0x5A, sizeof(api));
  EXPECT_EQ(qor::kErrCreate, qorCreateEngine(&api, nullptr));
  EXPECT_TRUE(AllZero(&api, sizeof(api)));
  std::printf("CHILD-CHECKED\n");
  glfwDestroyWindow(w);
  velmo_test::PinGraphicsDrivers();
  glfwTerminate();
}

TEST(EngineTable, RefusesOpenGl32) {
  setenv("MESA_GL_VERSION_OVERRIDE", "3.2", 1);
  setenv("VELMO_ENGINE_CHILD", "1", 1);
  std::string out;
  // Both variables are set before the child starts so that it inherits them. The child reruns this
  // test binary through /proc/self/exe with only ChildBelowGl33 selected. They are unset
  // afterwards so later tests in this process run without them.
  int status = velmo_test::RunProgram({"/proc/self/exe", "--gtest_filter=EngineTable.ChildBelowGl33"}, &out, true);
  unsetenv("MESA_GL_VERSION_OVERRIDE");
  unsetenv("VELMO_ENGINE_CHILD");
  EXPECT_EQ(0, status) << out;
  // The marker is needed as well as a zero status, because a child that skipped its test would
  // also exit with 0.
  EXPECT_NE(std::string::npos, out.find("CHILD-CHECKED")) << out;
}

TEST(EngineTable, ProgramExportsTheEntries) {
  // RTLD_DEFAULT looks the names up among the symbols already loaded into this process.
  EXPECT_NE(nullptr, dlsym(RTLD_DEFAULT, "qorCreateEngine"));
  EXPECT_NE(nullptr, dlsym(RTLD_DEFAULT, "qorDestroyEngine"));
  const char* build = std::getenv("VELMO_BUILD_DIR");
  ASSERT_NE(nullptr, build);
  std::string program = std::string(build) + "/src/app/velmo";
  std::string symbols;
  // nm -D --defined-only lists the dynamic symbols the built program defines; a " T " entry means
  // the entry point is exported from its code section.
  ASSERT_EQ(0, velmo_test::RunProgram({"nm", "-D", "--defined-only", program}, &symbols)) << program;
  EXPECT_NE(std::string::npos, symbols.find(" T qorCreateEngine\n"));
  EXPECT_NE(std::string::npos, symbols.find(" T qorDestroyEngine\n"));
}

TEST_F(EngineFixture, SettingsTable) {
  struct Case {
    int32_t code, value;
    int64_t arg;
    int32_t expect;
    // result defaults to 0, so only the refused cases need to name their error code.
    int32_t result = 0;
  };
  // A sample rate or channel count the mixing cannot use is refused, and
  // the refusal is reported.
  const Case cases[] = {
      {1, 1081, 0, 1080},
      {1, -3, 0, -2},
      {2, 721, 0, 720},
      {3, 25, 1000000, 40000},
      {3, 2, 1000, 40000},
      {3, 1, 2000000, 40000},
      {3, 0, 1000000, 40000},
      {4, 150, 0, 150},
      {5, 44100, 0, 44100},
      {5, 7999, 0, 44100, qor::kErrArg},
      {5, 192001, 0, 44100, qor::kErrArg},
      {6, 1, 0, 1},
      {6, 3, 0, 1, qor::kErrArg},
      {6, 0, 0, 1, qor::kErrArg},
      {7, 96, 0, 96},
      {16, 0xFF8800, 0, 0xFF8800},
      {17, 0, 0, 0},
      {21, 3000, 0, 3000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.code << " " << c.value << " " << c.arg);
    EXPECT_EQ(c.result, api.SetInfo(eng, c.code, c.value, c.arg, nullptr));
    // GetInt reads back what was stored. Code 1 stores the even number toward zero, so 1081 gives
    // 1080 and -3 gives -2. Code 3 with 25 and 1000000 stores 1000000 / 25 = 40000; its later
    // cases return 0 but keep 40000.
    EXPECT_EQ(c.expect, GetInt(c.code));
  }
  int32_t ft = 0;
  int64_t base = 0;
  EXPECT_EQ(0, api.GetInfo(eng, 3, &ft, &base, nullptr));
  EXPECT_EQ(40000, ft);
  // Code 3 hands back both the derived 40000 and the 1000000 it was given.
  EXPECT_EQ(1000000, base);

  // A material folder that does not fit keeps the old one.
  CBaseInst* c = Engine()->GetContext();
  EXPECT_EQ(0, api.SetInfo(eng, 48, 0, 0, const_cast<char*>("/tmp/material/")));
  EXPECT_STREQ("/tmp/material/", c->materialFolder);
  // A 1024-character path is answered with 0 but is not stored.
  std::string longPath(1024, 'm');
  EXPECT_EQ(0, api.SetInfo(eng, 48, 0, 0, &longPath[0]));
  EXPECT_STREQ("/tmp/material/", c->materialFolder);
  EXPECT_EQ(0, api.SetInfo(eng, 49, 0, 0, const_cast<char*>("/tmp/draft/")));
  EXPECT_STREQ("/tmp/draft/", c->draftFolder);

  // Code 15 passes its value through the double pointer in both directions.
  double speed = 2.5, readBack = 0;
  EXPECT_EQ(0, api.SetInfo(eng, 15, 0, 0, &speed));
  EXPECT_EQ(0, api.GetInfo(eng, 15, nullptr, nullptr, &readBack));
  EXPECT_EQ(2.5, readBack);
  int64_t left = 0;
  EXPECT_EQ(0, api.SetInfo(eng, 33, 0, 777, nullptr));
  EXPECT_EQ(0, api.GetInfo(eng, 33, nullptr, &left, nullptr));
  EXPECT_EQ(777, left);
  // Code 12 sets codes 1 and 2 together with the same even rounding: 641 by 481 gives 640 by 480.
  EXPECT_EQ(0, api.SetInfo(eng, 12, 641, 481, nullptr));
  EXPECT_EQ(640, GetInt(1));
  EXPECT_EQ(480, GetInt(2));
  // Without a running export, stepping it is refused and does nothing.
  EXPECT_EQ(qor::kErrState, api.SetInfo(eng, 257, 0, 0, nullptr));
  EXPECT_EQ(15000, api.GetDuration(eng));
}

TEST_F(EngineFixture, ExportSizeEstimate) {
  CBaseInst* c = Engine()->GetContext();
  // The estimate depends on size, encoding mode, frame time and quality, and all of them are set
  // here before code 24 is read.
  api.SetInfo(eng, 12, 1920, 1080, nullptr);
  api.SetInfo(eng, 17, 0, 0, nullptr);  // software encoding
  api.SetInfo(eng, 3, 25, 1000000, nullptr);
  c->movieDur = 60000;
  // 1920 x 1080 has the size factor 1; quality 150 counts as 50, 250 as 125.
  for (int32_t quality : {150, 250, 60}) {
    SCOPED_TRACE(quality);
    int32_t q = quality == 150 ? 50 : quality == 250 ? 125 : 60;
    api.SetInfo(eng, 4, quality, 0, nullptr);
    // The integer divisions come before the multiplication by q. With q of 50, a = 691200 / 100 *
    // 50 = 345600 and b = 259200 / 100 * 50 = 129600, whose mean of 237600 is then scaled by 60000
    // and 1.5.
    int64_t a = 2073600 / 3 / 100 * q, b = 2073600 / 8 / 100 * q;
    int64_t s = (int64_t)((double)((a + b) / 2) * 60000 * 1.5);
    // The 40000 here is the frame time that code 3 set above. The estimate is reported in
    // thousands, so s is divided by 1000 before the comparison.
    s = (int64_t)((double)s * ((33333.0 - 40000.0) / 45000.0 + 1.0));
    int64_t size = -1;
    EXPECT_EQ(0, api.GetInfo(eng, 24, nullptr, &size, nullptr));
    EXPECT_EQ(s / 1000, size);
  }
  // Hardware encoding on an unknown vendor estimates nothing.
  api.SetInfo(eng, 17, 1, 0, nullptr);
  // gpuVendor is written directly on the context so that the hardware path sees a vendor of 0.
  c->gpuVendor = 0;
  int64_t size = -1;
  EXPECT_EQ(0, api.GetInfo(eng, 24, nullptr, &size, nullptr));
  EXPECT_EQ(0, size);
}

TEST_F(EngineFixture, GpuVendorsFromSysfs) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> cards;
    int32_t first;
    int32_t order[3];
  };
  // The cases show that first is the vendor of card0. order lists the vendors found in the fixed
  // sequence 1, 3, 2, with 0 for absent ones. An entry named card0-DP-1 adds nothing, and an
  // unknown vendor text or an empty folder gives 0 everywhere.
  const Case cases[] = {
      {{{"card0", "0x1002"}}, 3, {3, 0, 0}},
      {{{"card0", "0x10de"}, {"card1", "0x8086"}, {"card0-DP-1", "0x1002"}}, 1, {1, 2, 0}},
      {{{"card1", "0x1002"}, {"card0", "0x8086"}, {"card2", "0x10de"}}, 2, {1, 3, 2}},
      {{{"card0", "0x1af4"}}, 0, {0, 0, 0}},
      {{}, 0, {0, 0, 0}},
  };
  for (const Case& c : cases) {
    // A fresh temporary folder for each case keeps the cards of earlier cases out of the scan.
    velmo_test::TempDir dir;
    for (const auto& card : c.cards) {
      std::string folder = dir.file(card.first);
      ASSERT_EQ(0, velmo_test::RunProgram({"mkdir", "-p", folder + "/device"}));
      ASSERT_TRUE(velmo_test::WriteFileText(folder + "/device/vendor", card.second + "\n"));
    }
    CEngnEditor::SetDrmFolder(dir.path().c_str());
    Engine()->DetectGpu();
    CBaseInst* ctx = Engine()->GetContext();
    EXPECT_EQ(c.first, ctx->gpuVendor);
    for (int i = 0; i < 3; i++) EXPECT_EQ(c.order[i], ctx->gpuOrder[i]) << i;
  }
  // The folder is reset with null after the loop, since each temporary tree belongs to one case
  // only.
  CEngnEditor::SetDrmFolder(nullptr);
}

TEST_F(EngineFixture, PointerChecks) {
  void* track = api.GetTrack(eng, 0);
  ASSERT_NE(nullptr, track);
  int stranger = 0;
  void* bogus = &stranger;
  int32_t v = 0;
  // Code 4098 needs a track in the pointer: a null pointer gets kErrArg, but a pointer to
  // something that is no track gets kErrState.
  EXPECT_EQ(qor::kErrArg, api.GetInfo(eng, 4098, &v, nullptr, nullptr));
  EXPECT_EQ(qor::kErrState, api.GetInfo(eng, 4098, &v, nullptr, bogus));
  EXPECT_EQ(0, api.SetInfo(eng, 4098, 1, 0, track));
  EXPECT_EQ(0, api.GetInfo(eng, 4098, &v, nullptr, track));
  EXPECT_EQ(1, v);
  // Each of these codes refuses a pointer that is no track of this engine.
  for (int32_t code : {90, 260, 0x50000, 4097, 4100}) {
    SCOPED_TRACE(code);
    EXPECT_EQ(qor::kErrArg, api.SetInfo(eng, code, 1, 0, bogus));
  }
  // Command 90 renumbers a track of this engine.
  EXPECT_EQ(0, api.SetInfo(eng, 90, 7, 1, track));
  // GetInt with a track reads that track's setting, and the track is then found under its new
  // number 7.
  EXPECT_EQ(7, GetInt(90, track));
  EXPECT_EQ(track, api.GetTrack(eng, 7));

  // Another engine's track is foreign here.
  qorEngineApi other;
  ASSERT_EQ(0, qorCreateEngine(&other, nullptr));
  void* foreign = other.GetTrack(other.handle, 0);
  // A live track of another engine is refused by each of these operations that take a track of
  // this engine.
  EXPECT_EQ(nullptr, api.AddItem(eng, foreign, "x.m4a", 2, 0));
  EXPECT_EQ(nullptr, api.GetItemAt(eng, foreign, 0));
  EXPECT_EQ(qor::kErrArg, api.RemoveTrack(eng, foreign));
  // Code 4097 accepts a track alive in any engine, so it shows when the foreign track is
  // destroyed: once the other engine removes it, the same call is refused.
  EXPECT_EQ(0, api.SetInfo(eng, 4097, 1, 0, foreign));  // a live track of some engine
  EXPECT_EQ(0, api.RemoveTrack(other.handle, foreign));
  EXPECT_EQ(0, other.GetTrackCount(other.handle));
  EXPECT_EQ(qor::kErrArg, api.SetInfo(eng, 4097, 1, 0, foreign));  // destroyed with its engine's removal
  qorDestroyEngine(&other);

  // Item operations refuse what is no item of a live engine.
  EXPECT_EQ(qor::kErrArg, api.SetParam(nullptr, QOR_PARAM_ITEM_MEDIA, 1, 0, nullptr));
  EXPECT_EQ(qor::kErrArg, api.SetParam(bogus, QOR_PARAM_ITEM_MEDIA, 1, 0, nullptr));
  EXPECT_EQ(qor::kErrArg, api.GetParam(bogus, QOR_PARAM_ITEM_TYPE, &v, nullptr, nullptr));
  EXPECT_EQ(qor::kErrArg, api.DeleteItem(eng, bogus));
  EXPECT_EQ(qor::kErrArg, api.GetItemPicture(bogus, 0, 0, nullptr));
}

}  // namespace
