// An engine made through the exported table in the test's GL 3.3 context.
#pragma once
#include <gtest/gtest.h>

#include "core/QorRecords.h"
#include "engine/EngineApi.h"
#include "engine/EngnEditor.h"
#include "support/TestGL.h"

namespace engine_test {

// Each test gets its own engine, created in SetUp and destroyed in TearDown.
class EngineFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(gl.ok());
    ASSERT_EQ(0, qorCreateEngine(&api, nullptr));
    eng = api.handle;
  }
  void TearDown() override {
    // Skipped when creation never set the handle.
    if (api.handle) qorDestroyEngine(&api);
  }
  CEngnEditor* Engine() const { return static_cast<CEngnEditor*>(eng); }
  int32_t GetInt(int32_t code, void* ptr = nullptr) {
    // The marker stays if GetInfo never writes the value, which makes that visible in the test's
    // check.
    int32_t v = -12345;
    EXPECT_EQ(0, api.GetInfo(eng, code, &v, nullptr, ptr)) << code;
    return v;
  }

  velmo_test::GLContext gl;
  qorEngineApi api;
  void* eng = nullptr;
};

}  // namespace engine_test
