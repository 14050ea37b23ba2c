// A stand-in for the interface's root view (the real one belongs to the
// application shell, which is not built yet): records what the view renderer
// record forwards to it and answers with settable results.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/BaseObject.h"
#include "core/Result.h"
#include "render/ViewRnd.h"

namespace velmo_test {

class TestRootView : public CBaseObject, public CViewRndRoot {
 public:
  struct Call {
    std::string op;
    int64_t v[4];
  };

  TestRootView() : CBaseObject(nullptr) {
    SetName("TestRootView");
    ++Live();
  }
  ~TestRootView() override { --Live(); }

  static int& Live() {
    static int live = 0;
    return live;
  }

  int32_t RootSetFrameCallback(void* user, qorViewFrameFn cb) override {
    this->user = user;
    this->callback = cb;
    return Record("callback", 0, 0, 0, 0);
  }
  int32_t RootOpenLastDraft(const char* path, const char* name, int32_t mode) override {
    draftPath = path ? path : "(null)";
    draftName = name ? name : "(null)";
    return Record("open", mode, 0, 0, 0);
  }
  int32_t RootStart(const char* layout, int32_t flags, float sx, float sy) override {
    this->layout = layout ? layout : "";
    scaleX = sx;
    scaleY = sy;
    return Record("start", flags, 0, 0, 0);
  }
  int32_t RootResize(int32_t w, int32_t h) override { return Record("resize", w, h, 0, 0); }
  int32_t RootStep(int32_t code) override {
    Record("step", code, 0, 0, 0);
    return stepResult;
  }
  bool RootIsPlaying() override { return playing; }
  bool RootIsExporting() override { return exporting; }
  void RootGetZoom(float* x, float* y) override {
    *x = zoomX;
    *y = zoomY;
  }
  bool RootHasPanes() override { return panes; }
  int32_t RootLButtonDown(int32_t x, int32_t y, int32_t a, int32_t b) override { return Record("ldown", x, y, a, b); }
  int32_t RootLButtonUp(int32_t x, int32_t y, int32_t a, int32_t b) override { return Record("lup", x, y, a, b); }
  int32_t RootMouseMove(int32_t x, int32_t y, int32_t a, int32_t b) override { return Record("move", x, y, a, b); }
  int32_t RootMouseWheel(int32_t x, int32_t y, int32_t a, int32_t b) override { return Record("wheel", x, y, a, b); }
  int32_t RootRButtonDown(int32_t x, int32_t y, int32_t a, int32_t b) override { return Record("rdown", x, y, a, b); }
  int32_t RootRButtonUp(int32_t x, int32_t y, int32_t a, int32_t b) override { return Record("rup", x, y, a, b); }
  int32_t RootKey(int32_t key, int32_t action, int32_t mods) override { return Record("key", key, action, mods, 0); }
  int32_t RootChar(int32_t cp, int32_t reserved) override { return Record("char", cp, reserved, 0, 0); }
  // Ids 17 and 18 take the 32-bit float at c as the two interface scale
  // factors; other ids do nothing.
  int32_t RootSetValue(int32_t id, int32_t a, int64_t b, void* c) override {
    if (id == 17 && c) uiScale[0] = *static_cast<float*>(c);
    if (id == 18 && c) uiScale[1] = *static_cast<float*>(c);
    Record("value", id, a, b, 0);
    return qor::kOk;
  }
  int32_t RootReserved(int32_t a, int64_t b, int64_t c, int64_t d) override {
    Record("reserved", a, b, c, d);
    return qor::kOk;
  }

  // Made by the factory the tests register.
  static CBaseObject* Make(void* window) {
    TestRootView* v = new TestRootView;
    v->window = window;
    return v;
  }

  std::vector<Call> calls;
  int32_t result = 0;  // answer of the recorded operations
  int32_t stepResult = 0;
  bool playing = false, exporting = false, panes = true;
  float zoomX = 1.0f, zoomY = 1.0f;
  float uiScale[2] = {1.0f, 1.0f};
  void* user = nullptr;
  void* window = nullptr;
  qorViewFrameFn callback = nullptr;
  std::string draftPath, draftName, layout;
  float scaleX = 0, scaleY = 0;

 private:
  int32_t Record(const char* op, int64_t a, int64_t b, int64_t c, int64_t d) {
    calls.push_back({op, {a, b, c, d}});
    return result;
  }
};

// Registers the stand-in root view's factory while alive.
struct TestRootFactory {
  TestRootFactory() { SetViewRootFactory(TestRootView::Make); }
  ~TestRootFactory() { SetViewRootFactory(nullptr); }
};

// The root view behind a record's handle.
inline TestRootView* RootOf(const qorViewRndModule& rec) {
  return dynamic_cast<TestRootView*>(static_cast<CBaseObject*>(rec.handle));
}

}  // namespace velmo_test
