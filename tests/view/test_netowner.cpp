// The view state as owner of the network services: it makes the shared URL
// reader and the statistics sender, hands the sender the user id of the
// settings and registers the zip unpacker for downloaded packages.
#include <gtest/gtest.h>

#include "ViewTestUtil.h"
#include "core/Result.h"
#include "net/AppRegSender.h"
#include "net/HttpIO.h"
#include "net/NetOwner.h"

using namespace velmo_test;

TEST(NetOwner, ViewStateOwnsAndServesTheNetworkServices) {
  ViewEnv env;
  {
    CViewInst view;
    ASSERT_NE(view.urlReader, nullptr);
    ASSERT_NE(view.stats, nullptr);
    EXPECT_STREQ(view.stats->GetVersionText(), view.GetVersionText());
    EXPECT_EQ(0, view.LoadSettings());
    EXPECT_STREQ(view.stats->GetUserId(), view.GetUserId());
    EXPECT_EQ(32u, strlen(view.stats->GetUserId()));

    CNetOwner* owner = &view;
    EXPECT_STREQ(owner->NetDataFolder(), env.data().c_str());
    view.SetState(CViewInst::kStateEditing);
    EXPECT_TRUE(owner->NetIsEditing());
    view.SetState(CViewInst::kStatePlaying);
    EXPECT_FALSE(owner->NetIsEditing());
    EXPECT_EQ(owner->NetPostEvent(CAppRegSender::kEventPackage, 5, 0, nullptr, 0), qor::kErrState);  // no main view

    // The registered unpacker answers (a missing archive fails to open).
    EXPECT_EQ(NetUnzip((env.program + "none.zip").c_str(), env.program.c_str()), qor::kErrFailed);
  }
  NetSetUnzip(nullptr);
  EXPECT_EQ(NetUnzip("a.zip", "/tmp/"), qor::kErrNotSupported);
}
