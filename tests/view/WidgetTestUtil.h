// Shared set-up of the widget tests: a window state with its archive
// extracted, an owner view that records the reports of its children and a
// helper that builds a widget from a layout text below the owner.
#pragma once
#include "view/ViewEvent.h"
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "view/ViewBorderBase.h"
#include "view/ViewTreeUtil.h"

namespace velmo_test {

struct Note {
  CViewBase* sender;
  int32_t kind;
  int32_t value;
  int32_t extra;
};

struct ValueNote {
  CViewBase* sender;
  int32_t kind;
  double value;
  int32_t code;
};

// Records what its children report; optionally deletes a popup on a kind.
class RecordingOwner : public CViewBorderBase {
 public:
  using CViewBorderBase::CViewBorderBase;
  int32_t OnChildEvent(CViewBase* sender, int32_t code) override {
    events.push_back({sender, code, 0, 0});
    return 0;
  }
  int32_t OnChildNotify(CViewBase* sender, int32_t kind, int32_t value, int32_t extra) override {
    notes.push_back({sender, kind, value, extra});
    if (deleteOnKind && kind == deleteOnKind && deletable == sender) {
      delete deletable;
      deletable = nullptr;
    }
    return 0;
  }
  int32_t OnChildValue(CViewBase* sender, int32_t kind, double value, int32_t code) override {
    values.push_back({sender, kind, value, code});
    return 0;
  }
  std::vector<Note> events;
  std::vector<Note> notes;
  std::vector<ValueNote> values;
  int32_t deleteOnKind = 0;
  CViewBase* deletable = nullptr;
};

class WidgetFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    inst.reset(new CViewInst());
    inst->SetMainView(&mainView);
    ASSERT_EQ(0, inst->OpenDraft(nullptr, nullptr, 2));
    owner.reset(new RecordingOwner(inst.get()));
    owner->CreateAt(nullptr, 0, 0, 600, 400);
    owner->SetColorFill(0xFF000000);
  }
  void TearDown() override {
    owner.reset();
    inst.reset();
  }
  template <class T>
  T* Make(const std::string& json, CViewBase* parent = nullptr) {
    LayoutDoc doc("{\"v\":{" + json + "}}");
    EXPECT_TRUE(doc.ok) << json;
    T* v = new T(inst.get());
    v->Create(parent ? parent : owner.get(), doc.Node("v"));
    return v;
  }
  // A press and a release at the point.
  static int32_t Click(CViewBase* v, int x, int y) {
    v->OnLButtonDown(x, y, 0, 0);
    return v->OnLButtonUp(x, y, 0, 0);
  }

  ViewEnv env;
  MainViewDouble mainView;
  std::unique_ptr<CViewInst> inst;
  std::unique_ptr<RecordingOwner> owner;
};

// Widgets inside a real root event view (for focus and capture): the root
// 800x600 with a recording owner view as the widgets' parent.
class RootWidgetFixture : public ::testing::Test {
 protected:
  explicit RootWidgetFixture(int ownerHeight = 400) : ownerHeight_(ownerHeight) {}
  void SetUp() override {
    root.reset(new CViewEvent());
    inst = root->GetInst();
    inst->SetMainView(&mainView);
    ASSERT_EQ(0, inst->OpenDraft(nullptr, nullptr, 2));
    root->CreateAt(nullptr, 0, 0, 800, 600);
    owner = new RecordingOwner(inst);
    owner->CreateAt(root.get(), 0, 0, 600, ownerHeight_);
  }
  void TearDown() override { root.reset(); }
  template <class T>
  T* Make(const std::string& json) {
    LayoutDoc doc("{\"v\":{" + json + "}}");
    EXPECT_TRUE(doc.ok) << json;
    T* v = new T(inst);
    v->Create(owner, doc.Node("v"));
    return v;
  }
  // A key pressed and released.
  static void Key(CViewBase* v, int32_t key) {
    v->OnKey(key, 1, 0);
    v->OnKey(key, 2, 0);
  }

  ViewEnv env;
  MainViewDouble mainView;
  std::unique_ptr<CViewEvent> root;
  CViewInst* inst = nullptr;
  RecordingOwner* owner = nullptr;

 private:
  int ownerHeight_;
};

}  // namespace velmo_test
