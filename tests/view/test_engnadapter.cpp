// The view state with the engine bridge registered through the adapter:
// opening a draft hands its folder to the engine, a save request of the
// view state becomes the bridge's deferred save (run by the engine
// thread's pass, here the test's own thread), undo records appear, the
// immediate save reports a target that cannot be written, and the bridge
// reads the view state's folders, state and settings.
#include <gtest/gtest.h>

#include <string>

#include "core/BaseInst.h"
#include "core/OsLayer.h"
#include "core/Result.h"
#include "engine/EngnEditor.h"
#include "support/Fixtures.h"
#include "support/TempDir.h"
#include "support/TestGL.h"
#include "view/ViewEngnAdapter.h"
#include "view/ViewInst.h"

namespace {

TEST(EngnAdapter, TheViewStateSavesThroughTheBridge) {
  velmo_test::GLContext gl;
  ASSERT_TRUE(gl.ok());
  velmo_test::TempDir dir;
  CViewInst view;
  EXPECT_EQ(qor::kErrState, view.CreateEngine());
  {
    CViewEngnAdapter adapter(&view);
    adapter.Attach();
    ASSERT_EQ(&adapter, view.engn);
    EXPECT_EQ(0, view.CreateEngine());
    ASSERT_EQ(0, adapter.Bridge()->CreateEngine());  // this thread is the engine thread

    const std::string project = dir.file("drafts/movie.qor");
    ASSERT_EQ(0, view.OpenDraft(project.c_str(), nullptr, 0));
    EXPECT_EQ(dir.file("drafts/"), adapter.GetDraftFolder());
    EXPECT_STREQ("movie", adapter.GetDraftName());
    EXPECT_EQ(dir.file("drafts/reundo/"), adapter.GetSnapshotFolder());
    auto* engine = static_cast<CEngnEditor*>(adapter.Bridge()->GetApi()->handle);
    EXPECT_EQ(dir.file("drafts/"), engine->GetContext()->draftFolder);

    // The frame time is read in microseconds (not its time base), and a
    // movie size as set.
    int64_t info = 0;
    ASSERT_EQ(0, adapter.Bridge()->SetInfo(3, 25, 1000000, nullptr));
    ASSERT_EQ(0, view.engn->GetInfo(3, &info));
    EXPECT_EQ(40000, info);
    ASSERT_EQ(0, adapter.Bridge()->SetInfo(3, 30, 1000000, nullptr));
    ASSERT_EQ(0, view.engn->GetInfo(3, &info));
    EXPECT_EQ(33333, info);
    ASSERT_EQ(0, adapter.Bridge()->SetInfo(1, 1280, 0, nullptr));
    ASSERT_EQ(0, view.engn->GetInfo(1, &info));
    EXPECT_EQ(1280, info);

    // Outside the editing state nothing is saved.
    view.SetState(CViewInst::kStateLoading);
    EXPECT_FALSE(adapter.IsEditing());
    EXPECT_EQ(qor::kErrState, view.SaveProject(nullptr, false));
    view.SetState(CViewInst::kStateEditing);
    void* track = adapter.Bridge()->GetTrack(1);
    ASSERT_NE(nullptr, adapter.Bridge()->AddItem(track, velmo_test::VideoClip(1).c_str(), 1, 0));
    EXPECT_EQ(0, view.SaveProject(nullptr, false));
    EXPECT_FALSE(FileExists(project.c_str()));
    adapter.Bridge()->RunPending();
    EXPECT_TRUE(FileExists(project.c_str()));
    EXPECT_TRUE(view.engn->CanUndo());
    EXPECT_FALSE(view.engn->CanRedo());

    ASSERT_TRUE(velmo_test::WriteFileText(dir.file("plain"), "x"));
    EXPECT_EQ(qor::kErrFailed, view.SaveProject(dir.file("plain/a.qor").c_str(), true));
    EXPECT_EQ(0, view.SaveProject(dir.file("as.qor").c_str(), true));
    EXPECT_TRUE(FileExists(dir.file("as.qor").c_str()));

    view.hwVideoDec = false;
    view.codecProfile = 5;
    EXPECT_EQ(0, adapter.GetHwVideoDec());
    EXPECT_EQ(5, adapter.GetCodecProfile());
    EXPECT_EQ(0, adapter.GetSelectedCount());
    EXPECT_EQ(nullptr, adapter.GetSelectedItem(0));
    adapter.Bridge()->DestroyEngine();
  }
  // The adapter leaves the view state when it goes.
  EXPECT_EQ(nullptr, view.engn);
}

}  // namespace
