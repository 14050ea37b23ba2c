// The shared texture pool and program cache in a GL 3.3 core context:
// first-in first-out reuse, re-specification on a size change, the kept
// filter, the over-limit line, textures deleted when the last module goes,
// and programs cached by name with failed builds retried.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/Result.h"
#include "effect/EffectResource.h"
#include "effect/EffectTestUtil.h"
#include "effect/ItemEffectRnd.h"
#include "support/LogCapture.h"

using namespace qor_effect;
using namespace effect_test;
using velmo_test::LogCapture;

namespace {

using EffectPoolTest = GLTest;

GLint TextureParam(GLuint tex, GLenum what) {
  GLint v = 0;
  glBindTexture(GL_TEXTURE_2D, tex);
  if (what == GL_TEXTURE_WIDTH || what == GL_TEXTURE_HEIGHT)
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, what, &v);
  else
    glGetTexParameteriv(GL_TEXTURE_2D, what, &v);
  glBindTexture(GL_TEXTURE_2D, 0);
  return v;
}

TEST_F(EffectPoolTest, FifoReuseResizeAndFilter) {
  GLuint a, b;
  {
    EffectPooledTexture ta = AcquireTexture(64, 36, GL_NEAREST);
    EffectPooledTexture tb = AcquireTexture(64, 36, GL_LINEAR);
    a = ta.GetTextureId();
    b = tb.GetTextureId();
    ASSERT_NE(a, b);
    EXPECT_EQ(TextureParam(a, GL_TEXTURE_WRAP_S), GL_CLAMP_TO_EDGE);
    EXPECT_EQ(TextureParam(a, GL_TEXTURE_WRAP_T), GL_CLAMP_TO_EDGE);
    EXPECT_EQ(PoolCreatedCount(), 2);
    // a goes back first, then b.
    ta.Reset();
  }
  {
    EffectPooledTexture first = AcquireTexture(64, 36, GL_LINEAR);
    EffectPooledTexture second = AcquireTexture(64, 36, GL_LINEAR);
    EXPECT_EQ(first.GetTextureId(), a);
    EXPECT_EQ(second.GetTextureId(), b);
    // Same size: the filter it was made with stays.
    EXPECT_EQ(TextureParam(a, GL_TEXTURE_MIN_FILTER), GL_NEAREST);
    EXPECT_EQ(TextureParam(a, GL_TEXTURE_MAG_FILTER), GL_NEAREST);
    first.Reset();
    second.Reset();
  }
  {
    EffectPooledTexture t = AcquireTexture(32, 20, GL_LINEAR);
    EXPECT_EQ(t.GetTextureId(), a);
    EXPECT_EQ(TextureParam(a, GL_TEXTURE_WIDTH), 32);
    EXPECT_EQ(TextureParam(a, GL_TEXTURE_HEIGHT), 20);
    EXPECT_EQ(TextureParam(a, GL_TEXTURE_MIN_FILTER), GL_LINEAR);
    EXPECT_EQ(t.GetWidth(), 32);
  }
  EXPECT_EQ(PoolCreatedCount(), 2);
  // A handle moved from gives nothing back twice.
  EffectPooledTexture m = AcquireTexture(8, 8, GL_LINEAR);
  EffectPooledTexture n(std::move(m));
  EXPECT_EQ(m.GetTextureId(), 0u);
  EXPECT_NE(n.GetTextureId(), 0u);
}

TEST_F(EffectPoolTest, OverLimitLogsAndServes) {
  LogCapture log;
  std::vector<EffectPooledTexture> held;
  for (int i = 0; i < 32; ++i) held.push_back(AcquireTexture(4 + i, 4, GL_LINEAR));
  EXPECT_EQ(PoolCreatedCount(), 32);
  EXPECT_TRUE(LogCapture::Has("alloc count 31 > max level:30, width:34,height:4"));
  EXPECT_TRUE(LogCapture::Has("alloc count 32 > max level:30, width:35,height:4"));
  EXPECT_EQ(LogCapture::Count("EffectTexturePool"), 2);
  for (const auto& t : held) EXPECT_TRUE(glIsTexture(t.GetTextureId()));
}

// After the last module goes, the textures of the dropped pool are deleted,
// and a new pool starts from a count of 0.
TEST_F(EffectPoolTest, LastReleaseDeletesPooledTextures) {
  std::vector<GLuint> names;
  {
    std::vector<EffectPooledTexture> held;
    for (int i = 0; i < 3; ++i) held.push_back(AcquireTexture(16, 16, GL_LINEAR));
    for (const auto& t : held) names.push_back(t.GetTextureId());
  }
  // A handle still out when the pool goes deletes its texture itself.
  EffectPooledTexture late = AcquireTexture(16, 16, GL_LINEAR);
  const GLuint lateName = late.GetTextureId();
  EffectResourceManager::Release();  // the fixture's count: the last one
  EXPECT_EQ(EffectResourceManager::GetLiveCount(), 0);
  for (GLuint n : names) {
    if (n == lateName) continue;
    EXPECT_FALSE(glIsTexture(n)) << n;
  }
  EXPECT_TRUE(glIsTexture(lateName));
  late.Reset();
  EXPECT_FALSE(glIsTexture(lateName));
  EXPECT_EQ(PoolCreatedCount(), 0);
  // A Release at 0 clears again and keeps the count at 0.
  EffectResourceManager::Release();
  EXPECT_EQ(EffectResourceManager::GetLiveCount(), 0);
  EffectResourceManager::AddRef();  // for the fixture's TearDown
  EffectPooledTexture again = AcquireTexture(16, 16, GL_LINEAR);
  EXPECT_EQ(PoolCreatedCount(), 1);
}

const char* const kVertex = "#version 330\nin vec3 i_Position;\nvoid main() { gl_Position = vec4(i_Position, 1.0); }\n";
const char* const kFragment = "#version 330\nout vec4 c;\nvoid main() { c = vec4(1.0); }\n";
const char* const kBroken = "#version 330\nout vec4 c;\nvoid main() { c = nonsense; }\n";

TEST_F(EffectPoolTest, ProgramCache) {
  auto p1 = EffectResourceManager::GetProgram("p", kVertex, kFragment);
  ASSERT_TRUE(p1);
  auto p2 = EffectResourceManager::GetProgram("p", kVertex, kBroken);
  EXPECT_EQ(p1, p2);

  LogCapture log;
  for (int i = 0; i < 2; ++i) EXPECT_FALSE(EffectResourceManager::GetProgram("bad", kVertex, kBroken));
  EXPECT_EQ(LogCapture::Count("[error info], build bad error"), 2);
  // Not cached: the next call with good sources builds.
  EXPECT_TRUE(EffectResourceManager::GetProgram("bad", kVertex, kFragment));

  // After the last release a request builds the program again; a holder
  // keeps the old one working.
  const GLuint old = p1->GetProgram();
  EffectResourceManager::Release();
  EffectResourceManager::AddRef();
  auto p3 = EffectResourceManager::GetProgram("p", kVertex, kFragment);
  ASSERT_TRUE(p3);
  EXPECT_NE(p3, p1);
  EXPECT_TRUE(glIsProgram(old));
  p1.reset();
  p2.reset();
  EXPECT_FALSE(glIsProgram(old));
}

TEST_F(EffectPoolTest, TextureSourcesByKey) {
  velmo_test::TempDir dir;
  ASSERT_TRUE(velmo_test::WriteFileText(dir.file("a.png"), "x"));
  ASSERT_TRUE(velmo_test::WriteFileText(dir.file("b.png"), "x"));
  auto folder = EffectResourceManager::GetTextures(dir.path(), "", 0, GL_LINEAR);
  ASSERT_TRUE(folder);
  EXPECT_EQ(folder->GetCount(), 2);
  EXPECT_EQ(EffectResourceManager::GetTextures(dir.path(), "", 0, GL_LINEAR), folder);
  EXPECT_NE(EffectResourceManager::GetTextures(dir.path(), "", 1, GL_LINEAR), folder);
  auto one = EffectResourceManager::GetTextures(dir.file("a.png"), "", 0, GL_LINEAR);
  ASSERT_TRUE(one);
  EXPECT_EQ(one->GetCount(), 1);
  velmo_test::TempDir empty;
  EXPECT_FALSE(EffectResourceManager::GetTextures(empty.path(), "", 0, GL_LINEAR));
}

// The module's steady state takes its textures from the free list.
TEST_F(EffectPoolTest, ModuleReusesPooledTextures) {
  velmo_test::TempDir dir;
  WritePackage(dir, "effect_tracks", "\"tracks\":[{\"layers\":{\"copy\":{}}},{\"layers\":{\"transform\":{}}}]");
  qorRndModule rec;
  ASSERT_EQ(qorCreateEffectRnd(&rec, nullptr), qor::kOk);
  qorRndInitInfo info;
  info.path = dir.path().c_str();
  ASSERT_EQ(rec.Init(rec.handle, 0, &info), qor::kOk);
  GLuint in = Texture(32, 18), out = Texture(32, 18);
  qorRenderFrame f = Frame(in, out, 32, 18);
  qorEffectParam p;
  p.duration = 1000;
  ASSERT_EQ(rec.Rend(rec.handle, &f, &p), qor::kOk);
  const int32_t created = PoolCreatedCount();
  EXPECT_GT(created, 0);
  for (int i = 0; i < 5; ++i) ASSERT_EQ(rec.Rend(rec.handle, &f, &p), qor::kOk);
  EXPECT_EQ(PoolCreatedCount(), created);
  qorDestroyEffectRnd(&rec);
}

}  // namespace
