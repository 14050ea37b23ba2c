// Items drawn by render modules: colour, effect, filter and image items
// against recording modules (the module libraries are not linked into the
// item tests), with GL read-back where the item itself draws.
#include <gtest/gtest.h>

#include <vector>

#include "core/BaseInst.h"
#include "core/ItemParam.h"
#include "core/Result.h"
#include "item/ItemModules.h"
#include "support/TestGL.h"

namespace {

// What the modules were asked.
struct Recorder {
  // Call counters for each module entry; the tests compare them to show that a module was created,
  // or its length asked, once rather than once per frame.
  int creates = 0, inits = 0, destroys = 0, durationAsks = 0;
  // Length in ms that RecDuration hands back; StickerLengthAskedOnce expects the sticker's
  // MediaEnd to become this 4000.
  int32_t duration = 4000;
  std::vector<qorRenderFrame> frames;
  std::vector<qorEffectParam> effectParams;
  uint32_t paint = 0;  // when set, Rend fills its target with this colour
  // Assigning a fresh Recorder resets every field to its initializer, so each test and each table
  // row starts with no calls recorded, a duration of 4000 and paint off.
  void Clear() { *this = Recorder(); }
} g_rec;

int32_t RecInit(void*, int32_t, const qorRndInitInfo*) {
  ++g_rec.inits;
  return 0;
}

int32_t RecRend(void*, qorRenderFrame* f, void* param) {
  // A copy of every frame handed over is kept, so a test can check the size and viewport the item
  // chose after Render has returned.
  g_rec.frames.push_back(*f);
  // Only some calls pass a parameter block. When one is passed it is read as a qorEffectParam;
  // FilterIntensityFromValue reads its intensity and time from here.
  if (param) g_rec.effectParams.push_back(*static_cast<qorEffectParam*>(param));
  if (g_rec.paint && f->targetTexture) {
    // The target is attached to whichever framebuffer is bound, which in the fixtures is their own
    // fbo, and then cleared to the paint colour.
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, f->targetTexture, 0);
    const uint32_t c = g_rec.paint;
    // The low byte is red and the top byte alpha, so 0xFFFF00FF clears to red 1, green 0, blue 1,
    // alpha 1, the magenta that EffectRegions looks for.
    glClearColor((c & 0xFF) / 255.f, ((c >> 8) & 0xFF) / 255.f, ((c >> 16) & 0xFF) / 255.f, (c >> 24) / 255.f);
    glClear(GL_COLOR_BUFFER_BIT);
  }
  return 0;
}

// The image module places the sticker: corners around its centre at its
// scale and a handle above it.
int32_t RecImageRend(void*, qorRenderFrame* f, void* param) {
  g_rec.frames.push_back(*f);
  auto* p = static_cast<qorImageParam*>(param);
  // hx and hy are half the scale, so the sticker spans scaleX by scaleY around its centre.
  const float cx = p->centerX, cy = p->centerY, hx = p->scaleX / 2, hy = p->scaleY / 2;
  // Four corners in order, then the handle at 1.2 times the half height above the centre. At scale
  // 0, hx and hy are 0 and all five points fall on the centre.
  const float pts[10] = {cx - hx, cy - hy, cx + hx, cy - hy, cx + hx, cy + hy, cx - hx, cy + hy, cx, cy - hy * 1.2f};
  // The ten coordinates are written through outPoints, which must have room for ten floats.
  std::copy(pts, pts + 10, p->outPoints);
  return 0;
}

int32_t RecDuration(void*) {
  // Counting the asks lets StickerLengthAskedOnce show that a second prepare asked nothing.
  ++g_rec.durationAsks;
  return g_rec.duration;
}

// Fills the table the item passes in, with its handle pointing at the recorder. Only the image
// module gets GetDuration; for colour and effect that entry is left as it was.
int32_t Fill(qorRndModule* r, bool image) {
  r->version = QOR_TABLE_VERSION;
  r->handle = &g_rec;
  r->Init = RecInit;
  r->Rend = image ? RecImageRend : RecRend;
  if (image) r->GetDuration = RecDuration;
  ++g_rec.creates;
  return 0;
}

int32_t Destroy(void* record) {
  ++g_rec.destroys;
  // The record is read as a qorRndModule, and its handle is cleared.
  static_cast<qorRndModule*>(record)->handle = nullptr;
  return 0;
}

}  // namespace

extern "C" {
// The colour and effect creates share the plain recording Rend. The image create gets the
// sticker-placing Rend and the duration entry. Every create and destroy is counted.
int32_t qorCreateColorRnd(qorRndModule* r, void*) { return Fill(r, false); }
int32_t qorCreateEffectRnd(qorRndModule* r, void*) { return Fill(r, false); }
int32_t qorCreateImageRnd(qorRndModule* r, void*) { return Fill(r, true); }
int32_t qorDestroyColorRnd(void* r) { return Destroy(r); }
int32_t qorDestroyEffectRnd(void* r) { return Destroy(r); }
int32_t qorDestroyImageRnd(void* r) { return Destroy(r); }
}

namespace {

std::vector<qorEventItem> g_events;
// Every event the item sends to the host is kept in order, so tests can count them by code and
// read the param of the last one.
int32_t OnNotify(void*, qorEventItem* e, int32_t) {
  g_events.push_back(*e);
  return 0;
}
// Counts the recorded events with the given code; ColourMediaReplaceNotifiesOnce expects exactly
// one after three draws.
int Count(int32_t code) {
  int n = 0;
  for (auto& e : g_events) n += e.code == code;
  return n;
}

class ModuleItems : public ::testing::Test {
 protected:
  static constexpr int W = 1920, H = 1080;
  void SetUp() override {
    // Every later GL call needs the context, so SetUp stops here when there is none.
    ASSERT_TRUE(ctx.ok());
    // The recorder and event list are globals that outlive each test, so they are emptied before
    // the items are made.
    g_rec.Clear();
    g_events.clear();
    inst.hostNotify = OnNotify;
    inst.movieWidth = W;
    inst.movieHeight = H;
    CBaseInst::SetEngineState(&inst, CBaseInst::kStateEditing);
    // This framebuffer stays bound for the whole test; RecRend and Pixel attach their textures to
    // it.
    glGenFramebuffers(1, &fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    // A core-profile context draws nothing without a bound vertex array.
    glGenVertexArrays(1, &vao);
    glBindVertexArray(vao);
    // Each uint32 is stored as RGBA bytes, low byte first, so 0xFF0000FF makes an opaque red
    // picture. EffectRegions finds that red outside the module's region.
    std::vector<uint32_t> pic((size_t)W * H, 0xFF0000FFu);
    input = velmo_test::MakeRgbaTexture(W, H, pic.data(), GL_NEAREST);
    // Empty target of the same size, which the module or the item draws into.
    target = velmo_test::MakeRgbaTexture(W, H, nullptr, GL_NEAREST);
  }
  void TearDown() override {
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &fbo);
    glDeleteVertexArrays(1, &vao);
    glDeleteTextures(1, &input);
    glDeleteTextures(1, &target);
  }
  // The time defaults to 100, which FilterIntensityFromValue expects to find in the effect
  // parameter.
  qorRenderFrame Frame(int64_t time = 100) {
    qorRenderFrame f;
    f.width = W;
    f.height = H;
    f.viewport[2] = W;
    f.viewport[3] = H;
    f.inTexture = input;
    f.targetTexture = target;
    f.time = time;
    return f;
  }
  void Pixel(int x, int y, uint8_t out[4]) {
    // The target is attached again before reading, because RecRend may have left a region texture
    // attached instead.
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target, 0);
    glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, out);
  }

  velmo_test::GLContext ctx;
  CBaseInst inst;
  GLuint fbo = 0, vao = 0, input = 0, target = 0;
};

// Each row sets the inside flag, the vertex scale and posX, then gives the expected Rend call
// count, the frame size the module sees, whether a region texture was made and the result. At
// scale 0.5 the region is 960 by 540, a quarter of 1920 by 1080. With inside 0 the scale is
// ignored and the whole picture goes to the module. With posX 4 the region lies wholly off the
// picture, so nothing is drawn and Render answers kErrState.
TEST_F(ModuleItems, EffectRegions) {
  struct Case {
    int inside;
    float scale, posX;
    int rends, width, height;
    bool regionTexture;
    int32_t result;
  } cases[] = {
      {1, 0.5f, 0, 1, 960, 540, true, qor::kOk},     // a quarter of the picture, in the middle
      {1, 1.0f, 0, 1, 1920, 1080, false, qor::kOk},  // the whole picture: one call, no region texture
      {0, 0.5f, 0, 1, 1920, 1080, false, qor::kOk},  // not inside: the whole picture
      {1, 0.5f, 4, 0, 0, 0, false, qor::kErrState},  // clamped to nothing: no texture, no call
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.inside << " " << c.scale << " " << c.posX);
    g_rec.Clear();
    // Painting makes the module's output visible in the target, so the pixel checks can tell the
    // region from the picture.
    g_rec.paint = 0xFFFF00FFu;  // magenta
    CItemEffect e(nullptr, &inst);
    e.SetParam(QOR_PARAM_EFFECT_INSIDE, c.inside, 0, nullptr);
    e.vertexScaleX = e.vertexScaleY = c.scale;
    e.vertexPosX = c.posX;
    qorRenderFrame f = Frame();
    EXPECT_EQ(e.Render(&f), c.result);
    ASSERT_EQ((int)g_rec.frames.size(), c.rends);
    EXPECT_EQ(e.regionTex[0] != 0, c.regionTexture);
    if (c.rends) {
      EXPECT_EQ(g_rec.frames[0].width, c.width);
      EXPECT_EQ(g_rec.frames[0].height, c.height);
      EXPECT_EQ(g_rec.frames[0].viewport[2], c.width);
      // After a draw the item hands its target on as the next input, so the caller's frame now
      // points at the target.
      EXPECT_EQ(f.inTexture, target);
    }
    if (c.regionTexture) {
      // The module's region lands at (480, 270), the rest is the picture.
      uint8_t px[4];
      // The region covers x from 480 to 1439 and y from 270 to 809. (481, 271) is inside and
      // magenta, while (478, 271) is outside and keeps the picture's red with blue 0. (1439, 809)
      // is the last pixel inside, and (1441, 811) lies past the far corner.
      Pixel(481, 271, px);
      EXPECT_NEAR(px[0], 255, 2);
      EXPECT_NEAR(px[2], 255, 2);
      Pixel(478, 271, px);
      EXPECT_NEAR(px[0], 255, 2);
      EXPECT_NEAR(px[2], 0, 2);
      Pixel(1439, 809, px);
      EXPECT_NEAR(px[2], 255, 2);
      Pixel(1441, 811, px);
      EXPECT_NEAR(px[2], 0, 2);
    }
  }
}

TEST_F(ModuleItems, FilterIntensityFromValue) {
  CItemFilter flt(nullptr, &inst);
  // A value of 50 reaches the module as an intensity of 0.5, the value read as a percentage.
  EXPECT_EQ(flt.SetParam(QOR_PARAM_FILTER_VALUE, 50, 0, nullptr), qor::kOk);
  int32_t v = 0;
  flt.GetParam(QOR_PARAM_FILTER_VALUE, &v, nullptr, nullptr);
  EXPECT_EQ(v, 50);
  qorRenderFrame f = Frame();
  EXPECT_EQ(flt.Render(&f), qor::kOk);
  ASSERT_EQ(g_rec.effectParams.size(), 1u);
  EXPECT_FLOAT_EQ(g_rec.effectParams[0].intensity, 0.5f);
  EXPECT_EQ(g_rec.effectParams[0].time, 100);
  EXPECT_EQ(flt.itemType, QOR_ITEM_FILTER);
}

TEST_F(ModuleItems, StickerLengthAskedOnce) {
  CItemImage img(nullptr, &inst);
  // Before its module is asked, a sticker ends at 1999. After the prepare it takes the module's
  // 4000 and reports it in one event whose param is the new length.
  EXPECT_EQ(img.MediaEnd, 1999);
  EXPECT_EQ(img.PrepareImageRenderer(), qor::kOk);
  EXPECT_EQ(img.MediaEnd, 4000);
  EXPECT_EQ(g_rec.durationAsks, 1);
  ASSERT_EQ(Count(0x13000003), 1);
  EXPECT_EQ(g_events.back().param, 4000);
  // A second opening with the out-point already set asks nothing.
  qorDestroyImageRnd(&img.module);
  EXPECT_EQ(img.PrepareImageRenderer(), qor::kOk);
  EXPECT_EQ(g_rec.durationAsks, 1);
  EXPECT_EQ(Count(0x13000003), 1);
}

TEST_F(ModuleItems, ZeroScaleStickerHasFiveEqualPoints) {
  CItemImage img(nullptr, &inst);
  // Zero scale and centre (0.2, -0.1); the five points are expected at (0.2, 0.1), with y of
  // opposite sign to vertexPosY.
  img.vertexScaleX = img.vertexScaleY = 0;
  img.vertexPosX = 0.2f;
  img.vertexPosY = -0.1f;
  qorRenderFrame f = Frame();
  EXPECT_EQ(img.Render(&f), qor::kOk);
  for (int i = 0; i < 5; i++) {
    EXPECT_FLOAT_EQ(img.vertices[2 * i], 0.2f) << i;
    EXPECT_FLOAT_EQ(img.vertices[2 * i + 1], 0.1f) << i;
  }
}

TEST_F(ModuleItems, ColourMediaReplaceNotifiesOnce) {
  CItemColor c(nullptr, &inst);
  c.MediaEnd = 5000;
  // The replacement path is handed over as the data pointer, with MediaEnd already set.
  EXPECT_EQ(c.SetParam(QOR_PARAM_MEDIA_REPLACE, 0, 0, (void*)"/material/color/warm"), qor::kOk);
  qorRenderFrame f = Frame();
  // Three draws create the module once, call Rend on each draw, and send the event only once.
  for (int i = 0; i < 3; i++) EXPECT_EQ(c.Draw(&f), qor::kOk);
  EXPECT_EQ(Count(0x13000003), 1);
  EXPECT_EQ(g_rec.creates, 1);
  EXPECT_EQ((int)g_rec.frames.size(), 3);
  EXPECT_EQ(c.itemType, QOR_ITEM_COLOR);
}

}  // namespace
