// Texture pools of the GL object registry in a real GL 3.3 core context:
// reuse within one owner key, separation between keys, storage of every
// format code, the soft limit's log line, and the pool's end.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "render/OpenGLObject.h"
#include "support/LogCapture.h"
#include "support/TestGL.h"

using velmo_test::LogCapture;

namespace {

using Tex = std::shared_ptr<CTextureItemWrapper>;

class TexturePool : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(ctx.ok()); }
  Tex Get(void* key, int w = 64, int h = 32, int format = 4) {
    return COpenGLObject::AcquireTexture(key, w, h, format, GL_LINEAR);
  }
  static GLint Level0(GLuint tex, GLenum what) {
    GLint v = -1;
    glBindTexture(GL_TEXTURE_2D, tex);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, what, &v);
    glBindTexture(GL_TEXTURE_2D, 0);
    return v;
  }

  velmo_test::GLContext ctx;
  int keyA = 0, keyB = 0;
};

}  // namespace

TEST_F(TexturePool, OneKeysObjectsReuseEachOthersTextures) {
  COpenGLObject first(&keyA), second(&keyA);
  Tex t = Get(first.GetOwnerKey());
  ASSERT_TRUE(t);
  const GLuint name = t->GetTextureId();
  EXPECT_TRUE(glIsTexture(name));
  t.reset();  // back to the pool
  Tex u = Get(second.GetOwnerKey());
  ASSERT_TRUE(u);
  EXPECT_EQ(name, u->GetTextureId());

  // First in, first out: the texture released longest ago comes back first.
  Tex a = Get(&keyA), b = Get(&keyA);
  const GLuint na = a->GetTextureId();
  EXPECT_NE(na, b->GetTextureId());
  a.reset();
  b.reset();
  u.reset();
  EXPECT_EQ(na, Get(&keyA)->GetTextureId());
}

TEST_F(TexturePool, KeysNeverShareTextures) {
  // Null is an ordinary key beside two non-null ones.
  void* keys[3] = {nullptr, &keyA, &keyB};
  COpenGLObject o0(keys[0]), o1(keys[1]), o2(keys[2]);
  for (int from = 0; from < 3; ++from) {
    Tex released = Get(keys[from]);
    const GLuint name = released->GetTextureId();
    released.reset();
    for (int to = 0; to < 3; ++to) {
      if (to == from) continue;
      Tex other = Get(keys[to]);
      EXPECT_NE(name, other->GetTextureId()) << from << " -> " << to;
      // Hold it so the key's own queue does not hand it straight back.
      other.reset();
    }
    EXPECT_EQ(name, Get(keys[from])->GetTextureId());
  }
}

TEST_F(TexturePool, AKeyWithoutObjectsHasNoPool) {
  LogCapture log;
  {
    COpenGLObject a(&keyA), b(&keyA);
    EXPECT_TRUE(Get(&keyA));
  }
  EXPECT_FALSE(Get(&keyA));
  EXPECT_EQ(1, LogCapture::Count("[warn info], no such texture pool"));
  EXPECT_EQ(1, LogCapture::Count("COpenGLObject"));
  // Registering the key again starts a fresh pool.
  COpenGLObject again(&keyA);
  EXPECT_TRUE(Get(&keyA));
}

TEST_F(TexturePool, AReleasedTextureServesAnySize) {
  COpenGLObject o(&keyA);
  Tex small = Get(&keyA, 640, 360);
  const GLuint name = small->GetTextureId();
  EXPECT_EQ(640, Level0(name, GL_TEXTURE_WIDTH));
  small.reset();
  Tex big = Get(&keyA, 1920, 1080);
  EXPECT_EQ(name, big->GetTextureId());
  EXPECT_EQ(1920, big->GetWidth());
  EXPECT_EQ(1080, big->GetHeight());
  EXPECT_EQ(1920, Level0(name, GL_TEXTURE_WIDTH));
  EXPECT_EQ(1080, Level0(name, GL_TEXTURE_HEIGHT));
}

TEST_F(TexturePool, CreationsAboveTheMaximumLevelLogButStillServe) {
  LogCapture log;
  COpenGLObject o(&keyA);
  std::vector<Tex> held;
  std::set<GLuint> names;
  for (int i = 1; i <= 32; ++i) {
    held.push_back(Get(&keyA, 16, 16));
    ASSERT_TRUE(held.back());
    names.insert(held.back()->GetTextureId());
    const int want = i <= 30 ? 0 : i - 30;
    EXPECT_EQ(want, LogCapture::Count("alloc count")) << "after creation " << i;
  }
  EXPECT_EQ(32u, names.size());
  EXPECT_EQ(1, LogCapture::Count("alloc count 31 > max level:30, width:16,height:16"));
  EXPECT_EQ(1, LogCapture::Count("alloc count 32 > max level:30"));
  EXPECT_EQ(2, LogCapture::Count("CTexturePool"));
}

TEST_F(TexturePool, FormatCodesGiveTheirChannels) {
  struct Case {
    int code;
    bool g, b, a;
  } cases[] = {{1, false, false, false}, {2, true, false, false}, {3, true, true, false},
               {4, true, true, true},    {0, true, true, true},   {7, true, true, true}};
  COpenGLObject o(&keyA);
  for (const Case& c : cases) {
    // Reused and new textures alike take the requested storage.
    for (int round = 0; round < 2; ++round) {
      Tex t = Get(&keyA, 8, 8, c.code);
      const GLuint n = t->GetTextureId();
      EXPECT_GT(Level0(n, GL_TEXTURE_RED_SIZE), 0) << c.code;
      EXPECT_EQ(c.g, Level0(n, GL_TEXTURE_GREEN_SIZE) > 0) << c.code;
      EXPECT_EQ(c.b, Level0(n, GL_TEXTURE_BLUE_SIZE) > 0) << c.code;
      EXPECT_EQ(c.a, Level0(n, GL_TEXTURE_ALPHA_SIZE) > 0) << c.code;
      EXPECT_EQ(c.code, t->GetItem()->format);
    }
  }
  EXPECT_EQ(GL_NO_ERROR, glGetError());
}

TEST_F(TexturePool, ADestroyedPoolDeletesItsQueuedTextures) {
  std::vector<GLuint> names;
  {
    COpenGLObject o(&keyB);
    std::vector<Tex> held;
    for (int i = 0; i < 3; ++i) held.push_back(Get(&keyB));
    for (const Tex& t : held) names.push_back(t->GetTextureId());
    held.clear();  // all three queued
    for (GLuint n : names) EXPECT_TRUE(glIsTexture(n));
  }
  for (GLuint n : names) EXPECT_FALSE(glIsTexture(n)) << n;

  // A wrapper without a pool owns its texture outright.
  qorTextureItem* item = new qorTextureItem;
  glGenTextures(1, &item->texture);
  glBindTexture(GL_TEXTURE_2D, item->texture);
  glBindTexture(GL_TEXTURE_2D, 0);
  const GLuint loose = item->texture;
  { CTextureItemWrapper w(item, nullptr); }
  EXPECT_FALSE(glIsTexture(loose));
}

TEST_F(TexturePool, SteadyFramesCreateNoTexture) {
  LogCapture log;
  COpenGLObject root(&keyA), track(&keyA), effect(&keyA);
  std::set<GLuint> firstFrame;
  for (int frame = 0; frame < 100; ++frame) {
    // A frame: a target and two scratch textures, given back at its end.
    Tex target = Get(&keyA, 1920, 1080);
    Tex scratch1 = Get(&keyA, 1920, 1080);
    {
      Tex scratch2 = Get(&keyA, 960, 540);
      if (frame == 0) {
        firstFrame = {target->GetTextureId(), scratch1->GetTextureId(), scratch2->GetTextureId()};
      } else {
        EXPECT_TRUE(firstFrame.count(scratch2->GetTextureId())) << frame;
      }
    }
    EXPECT_TRUE(firstFrame.count(target->GetTextureId())) << frame;
    EXPECT_TRUE(firstFrame.count(scratch1->GetTextureId())) << frame;
  }
  EXPECT_EQ(3u, firstFrame.size());
  EXPECT_EQ(0, LogCapture::Count("alloc count"));
}
