// What the item kinds keep and route: a subtitle copy keeps its text and
// style, the geometry ids with 100 or 200 reach a clip's mask or shapes, a
// clip takes subtitle files and subtitle sub-items, the crop frame's handle
// points, a picture's content scale for any aspect, and the subtitle item's
// own object name.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "core/BaseInst.h"
#include "core/ItemParam.h"
#include "core/Result.h"
#include "item/ItemMask.h"
#include "item/ItemModules.h"
#include "item/ItemRndLinks.h"
#include "item/ItemShape.h"
#include "item/ItemSubtt.h"
#include "item/ItemVideo.h"
#include "render/ColorRnd.h"
#include "support/Fixtures.h"
#include "support/TempDir.h"
#include "support/TestGL.h"

namespace {

std::string SourceDir() {
  const char* s = std::getenv("VELMO_SOURCE_DIR");
  return s ? s : ".";
}

// The item kinds over the style packages of res/, in a GL context of the
// whole program (the subtitle module draws through it).
class ItemDataTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static velmo_test::GLContext* ctx = new velmo_test::GLContext;
    ASSERT_TRUE(ctx->ok());
    std::snprintf(inst.materialFolder, sizeof(inst.materialFolder), "%s/res/", SourceDir().c_str());
    // A draft folder below the material folder's "local/".
    std::snprintf(inst.draftFolder, sizeof(inst.draftFolder), "%s/res/local/draft/", SourceDir().c_str());
    inst.movieWidth = 640;
    inst.movieHeight = 360;
    CBaseInst::SetEngineState(&inst, CBaseInst::kStateEditing);
  }
  std::string Style() { return SourceDir() + "/res/subtt/default"; }

  CBaseInst inst;
  velmo_test::TempDir dir;
};

TEST_F(ItemDataTest, SubtitleCopyKeepsTextAndStyle) {
  CItemSubtt src(nullptr, &inst);
  ASSERT_EQ(qor::kOk, src.Open("subtt/default", 4));
  ASSERT_EQ(qor::kOk, src.PrepareRenderer());
  ASSERT_NE(nullptr, src.ownTextProp);
  src.ownTextProp->Text = "Copied words";
  src.ownTextProp->Alpha = 77;
  src.MoviePos = 1500;

  // A copy made as the clipboard and a split make it: before and after its
  // own style is prepared.
  for (bool prepared : {false, true}) {
    SCOPED_TRACE(prepared);
    CItemSubtt copy(nullptr, &inst);
    ASSERT_EQ(qor::kOk, copy.Open("subtt/default", 4));
    if (prepared) {
      ASSERT_EQ(qor::kOk, copy.PrepareRenderer());
    }
    ASSERT_EQ(qor::kOk, copy.CopyFrom(&src));
    if (!prepared) {
      ASSERT_EQ(qor::kOk, copy.PrepareRenderer());
    }
    ASSERT_NE(nullptr, copy.ownTextProp);
    EXPECT_NE(src.ownTextProp, copy.ownTextProp);
    EXPECT_EQ("Copied words", copy.ownTextProp->Text);
    EXPECT_EQ(77, copy.ownTextProp->Alpha);
    EXPECT_STREQ("Copied words", copy.itemName);
    EXPECT_EQ(1500, copy.MoviePos);
  }
}

TEST_F(ItemDataTest, GeometryIdsReachTheMaskOrTheShapes) {
  CItemVideo clip(nullptr, &inst);
  ASSERT_EQ(qor::kOk, clip.Open(velmo_test::VideoClip(1, 160, 120, 25).c_str(), 0));
  ASSERT_EQ(qor::kOk, clip.SetParam(QOR_PARAM_MASK_TYPE, 1, 0, nullptr));
  ASSERT_NE(nullptr, clip.maskItem);
  const std::string shape = "{\"shape\":\"circle\",\"radius\":0.3,\"color\":255,\"lineW\":3,\"fillC\":0,\"flash\":0}";
  ASSERT_EQ(qor::kOk, clip.SetParam(QOR_PARAM_SHAPE_ADD, 6, 0, (void*)shape.c_str()));
  ASSERT_NE(nullptr, clip.shapeItem);

  float pos[2] = {0.3f, 0.2f};
  EXPECT_EQ(qor::kOk, clip.SetParam(QOR_PARAM_POSITION, 100, 0, pos));
  EXPECT_FLOAT_EQ(0.3f, clip.maskItem->vertexPosX);
  EXPECT_FLOAT_EQ(0.0f, clip.vertexPosX);
  float read[2] = {0, 0};
  int32_t which = 100;
  EXPECT_EQ(qor::kOk, clip.GetParam(QOR_PARAM_POSITION, &which, nullptr, read));
  EXPECT_FLOAT_EQ(0.3f, read[0]);

  // 200: the shape holder takes it, the clip stays where it is.
  float scale[2] = {0.5f, 0.5f};
  clip.SetParam(QOR_PARAM_SCALE, 200, 0, scale);
  EXPECT_FLOAT_EQ(1.0f, clip.vertexScaleX);
  EXPECT_FLOAT_EQ(1.0f, clip.vertexScaleY);

  // Any other value moves the clip itself.
  EXPECT_EQ(qor::kOk, clip.SetParam(QOR_PARAM_POSITION, 0, 0, pos));
  EXPECT_NE(0.0f, clip.vertexPosX);
  EXPECT_FLOAT_EQ(0.3f, clip.maskItem->vertexPosX);
}

TEST_F(ItemDataTest, ClipTakesSubtitleFilesAndSubtitleItems) {
  CItemVideo clip(nullptr, &inst);
  ASSERT_EQ(qor::kOk, clip.Open(velmo_test::VideoClip(2, 160, 120, 25).c_str(), 0));
  const std::string srt = dir.file("a.srt");
  velmo_test::WriteFileText(srt, "1\r\n00:00:00,200 --> 00:00:01,500\r\nHello\r\n\r\n");
  ASSERT_EQ(qor::kOk, clip.SetParam(QOR_PARAM_SUBTITLE_FILE, 0, 0, (void*)srt.c_str()));
  ASSERT_EQ(1, clip.itemList.GetCount());
  auto* subtt = dynamic_cast<CItemSubtt*>(clip.itemList.GetHead());
  ASSERT_NE(nullptr, subtt);
  EXPECT_EQ(&clip, subtt->parentItem);
  EXPECT_TRUE(subtt->HasSentences());
  // A second file goes to the same default subtitle.
  velmo_test::WriteFileText(srt,
                            "1\r\n00:00:00,100 --> 00:00:00,900\r\nOne\r\n\r\n2\r\n00:00:01,000 --> "
                            "00:00:01,800\r\nTwo\r\n\r\n");
  ASSERT_EQ(qor::kOk, clip.SetParam(QOR_PARAM_SUBTITLE_FILE, 0, 0, (void*)srt.c_str()));
  EXPECT_EQ(1, clip.itemList.GetCount());
  EXPECT_EQ(2, subtt->subTextList.GetCount());
  // A file that cannot be read leaves the list as it was.
  EXPECT_EQ(qor::kErrFailed, clip.SetParam(QOR_PARAM_SUBTITLE_FILE, 0, 0, (void*)"/nonexistent/x.srt"));

  qorSubItemInfo info;
  info.kind = 4;
  const std::string style = Style();
  info.path = style.c_str();
  ASSERT_EQ(qor::kOk, clip.SetParam(QOR_PARAM_SUB_ADD, 0, 0, &info));
  ASSERT_NE(nullptr, dynamic_cast<CItemSubtt*>(info.out));
  EXPECT_EQ(&clip, info.out->parentItem);
  EXPECT_EQ(2, clip.itemList.GetCount());
}

TEST_F(ItemDataTest, CropFrameHandlePoints) {
  CItemVideo clip(nullptr, &inst);
  RECTF crop(0.25f, 0.25f, 0.75f, 0.75f);
  ASSERT_EQ(qor::kOk, clip.SetCrop(0, 0, &crop));
  clip.matTransvs = glm::mat4(1.0f);
  clip.UpdateHandlePoints();
  const float want[28] = {-0.5f, -0.5f, 0.5f, -0.5f, 0.5f, 0.5f, -0.5f, 0.5f,  0.0f, 0.6f,  0.0f,  0.6f,  -0.1f, 0.5f,
                          0.1f,  0.5f,  0.5f, -0.1f, 0.5f, 0.1f, -0.1f, -0.5f, 0.1f, -0.5f, -0.5f, -0.1f, -0.5f, 0.1f};
  for (int i = 0; i < 28; i++) EXPECT_NEAR(want[i], clip.vertices[i], 1e-5) << i;
  // The corner cache holds the item quad through the transform.
  clip.matTransvs = glm::mat4(0.5f);
  clip.matTransvs[3][3] = 1.0f;
  clip.UpdateHandlePoints();
  float quad[8] = {};
  ASSERT_EQ(qor::kOk, clip.GetParam(QOR_PARAM_QUAD, nullptr, nullptr, quad));
  const float corners[8] = {-0.5f, -0.5f, 0.5f, -0.5f, 0.5f, 0.5f, -0.5f, 0.5f};
  for (int i = 0; i < 8; i++) EXPECT_NEAR(corners[i], quad[i], 1e-5) << i;
}

TEST_F(ItemDataTest, PictureContentScaleForOtherAspects) {
  struct Case {
    int w, h;
    float sx, sy;
  };
  // A 640 x 360 movie.
  const Case cases[] = {
      {640, 360, 1.0f, 1.0f},
      {360, 360, 0.5625f, 1.0f},
      {1000, 100, 1.0f, 0.17778f},
      {100, 400, 0.140625f, 1.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.w * 10000 + c.h);
    CItemImage img(nullptr, &inst);
    img.SetVideoSize(c.w, c.h);
    EXPECT_NEAR(c.sx, img.contentScaleX, 1e-4);
    EXPECT_NEAR(c.sy, img.contentScaleY, 1e-4);
  }
}

TEST_F(ItemDataTest, SubtitleItemsCarryTheirOwnObjectName) {
  CItemSubtt item(nullptr, &inst);
  EXPECT_STREQ("CItemSubtt", static_cast<CBaseObject&>(item).GetName());
  // The colour module's factories are declared once, with the render
  // library's own signatures (this file sees both declarations).
  int32_t (*create)(qorRndModule*, void*) = qorCreateColorRnd;
  int32_t (*destroy)(void*) = qorDestroyColorRnd;
  (void)create;
  (void)destroy;
}

}  // namespace
