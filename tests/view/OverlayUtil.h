// Shared set-up of the root overlay tests: a root view whose hooks into
// panes and services of later subsystems are recorded, plain views for the
// panes and the interface archive loaded.
#pragma once
#include <string>
#include <vector>

#include "core/Result.h"
#include "view/BaseRes.h"
#include "view/ViewEvent.h"
#include "view/ViewTreeUtil.h"

namespace velmo_test {

class OverlayRoot : public CViewEvent {
 public:
  int32_t ShowCanvas(bool shown) override {
    canvas.push_back(shown);
    return 0;
  }
  int32_t RedrawPanes(uint32_t mask, bool present) override {
    redraws.push_back(mask);
    (void)present;
    return 0;
  }
  int32_t SetCanvasFullWindow(bool on) override {
    fullWindow.push_back(on);
    return 0;
  }
  // The window's save dialog: answers with the path set by the test, or
  // cancels when it is empty.
  int32_t FileDialog(int32_t kind, bool multi, bool save, char* buffer, int32_t size) override {
    dialogKinds.push_back(kind);
    proposals.push_back(buffer ? buffer : "");
    (void)multi;
    (void)save;
    if (dialogAnswer.empty() || !buffer || (int32_t)dialogAnswer.size() >= size) return qor::kErrFailed;
    memcpy(buffer, dialogAnswer.c_str(), dialogAnswer.size() + 1);
    return 0;
  }
  std::vector<bool> canvas;
  std::vector<bool> fullWindow;
  std::vector<uint32_t> redraws;
  std::vector<int32_t> dialogKinds;
  std::vector<std::string> proposals;
  std::string dialogAnswer;
};

template <class Root>
class OverlayFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    root.reset(new Root());
    inst = root->GetInst();
    inst->SetMainView(&mainView);
    ASSERT_EQ(0, inst->resources->ExtractAll());
    root->CreateAt(nullptr, 0, 0, W, H);
  }
  void TearDown() override { root.reset(); }

  CViewBase* Pane(CViewBase* parent, int x, int y, int w, int h, const char* name) {
    CViewBase* v = new CViewBase(inst);
    v->CreateAt(parent, x, y, w, h);
    v->SetViewName(name);
    return v;
  }
  void MakePanes() {
    root->topBar = Pane(root.get(), 0, 0, W, 36, "top");
    root->mediaPane = Pane(root.get(), 0, 36, 400, 464, "media");
    root->monitorPane = Pane(root.get(), 400, 36, 800, 464, "monitor");
    root->propPane = Pane(root.get(), 1200, 36, 400, 464, "prop");
    root->boardPane = Pane(root.get(), 0, 500, W, 400, "board");
  }

  int W = 1000, H = 600;
  ViewEnv env;
  MainViewDouble mainView;
  std::unique_ptr<Root> root;
  CViewInst* inst = nullptr;
};

}  // namespace velmo_test
