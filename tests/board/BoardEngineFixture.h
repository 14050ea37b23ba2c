// The board on the real engine, without a window of its own: the root view
// with plain panes above the board (drops take the root's own path), the
// engine bridge, whose engine this thread makes (it is the engine thread),
// and a draft opened for editing.
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "board/ViewBoard.h"
#include "board/ViewBoardMovie.h"
#include "engine/ViewEngn.h"
#include "support/TestGL.h"
#include "view/ViewEngnAdapter.h"
#include "view/ViewEvent.h"
#include "view/ViewInst.h"
#include "view/ViewTestUtil.h"
#include "view/ViewTreeUtil.h"

class BoardEngineFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(gl.ok());
    root.reset(new CViewEvent());
    inst = root->GetInst();
    inst->SetMainView(&mainView);
    ASSERT_EQ(0, inst->OpenDraft(nullptr, nullptr, 2));
    adapter.reset(new CViewEngnAdapter(inst));
    adapter->Attach();
    ASSERT_EQ(0, Bridge()->CreateEngine());
    project = env.tmp.path() + "drafts/movie.qor";
    ASSERT_EQ(0, inst->OpenDraft(project.c_str(), nullptr, 0));
    inst->SetState(CViewInst::kStateEditing);
    root->CreateAt(nullptr, 0, 0, 1280, 900);
    const int32_t x[] = {0, 400, 800, 1280};
    CViewBase** panes[] = {&root->mediaPane, &root->monitorPane, &root->propPane};
    for (int i = 0; i < 3; ++i) {
      CViewBase* pane = new CViewBase(inst);
      pane->CreateAt(root.get(), x[i], 0, x[i + 1] - x[i], 300);
      *panes[i] = pane;
    }
    velmo_test::LayoutDoc doc(
        "{\"viewBoard\":{\"jsonFile\":\"res/json/qorView_Board.json\",\"viewLeft\":\"0\",\"viewTop\":\"300\","
        "\"viewWidth\":\"0\",\"viewHeight\":\"0\",\"colorFill\":\"0XFF232327\"}}");
    ASSERT_TRUE(doc.ok);
    board = new CViewBoard(inst);
    board->Create(root.get(), doc.Node("viewBoard"));
    root->boardPane = board;
    movie = board->GetMovie();
    ASSERT_NE(nullptr, movie);
  }
  void TearDown() override {
    if (adapter) Bridge()->DestroyEngine();
    adapter.reset();
    root.reset();
  }
  CViewEngn* Bridge() { return adapter->Bridge(); }

  velmo_test::ViewEnv env;
  velmo_test::GLContext gl;
  velmo_test::MainViewDouble mainView;
  std::unique_ptr<CViewEvent> root;
  CViewInst* inst = nullptr;
  std::unique_ptr<CViewEngnAdapter> adapter;
  CViewBoard* board = nullptr;
  CViewBoardMovie* movie = nullptr;
  std::string project;
};
