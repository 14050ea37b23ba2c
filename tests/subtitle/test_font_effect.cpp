// The font effect: style parsing, text drawing with its layers and fills,
// glyph boxes written back into the text record, karaoke and per-character
// timing, and the renderer cache. Drawn in a hidden GL context with DejaVu
// Sans and WenQuanYi Micro Hei, read back from the text texture (row 0 is the
// text's top).
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <set>

#include "SubttFonts.h"
#include "SubttGL.h"
#include "subtitle/FontEffect.h"
#include "subtitle/FontManager.h"

using namespace subtt_test;

namespace {

int g_owner;

// One context for the whole program: programs and frames are cached per
// owner key in the context that first asked for them.
velmo_test::GLContext& Context() {
  static velmo_test::GLContext* ctx = new velmo_test::GLContext;
  return *ctx;
}

// A picture read back from a texture: row 0 is the texture's first row.
struct Picture {
  int w = 0, h = 0;
  std::vector<uint8_t> px;
  const uint8_t* At(int x, int row) const { return &px[((size_t)row * w + x) * 4]; }
  int Alpha(int x, int row) const { return At(x, row)[3]; }
  // Pixels with alpha above `min`.
  int Covered(int min = 0) const {
    int n = 0;
    for (size_t i = 3; i < px.size(); i += 4) n += px[i] > min;
    return n;
  }
  int Partial() const {
    int n = 0;
    for (size_t i = 3; i < px.size(); i += 4) n += px[i] > 0 && px[i] < 255;
    return n;
  }
};

// The text record of an item: red text of one line.
qorSubttProp Item(const std::string& text) {
  qorSubttProp p;
  p.Text = text;
  p.colorRed = 255;
  p.Scale = 1;
  p.endTime = 1000;
  return p;
}

struct Drawer {
  std::unique_ptr<BaseEffect> host;
  std::unique_ptr<FontEffect> effect;
  GLuint tex = 0, fbo = 0;
  float textW = 0, textH = 0;
  int texW = 0, texH = 0;
  uint32_t size = 64;
  qorRenderFrame frame;

  explicit Drawer(const char* style, const std::string& folder = "", const std::string& family = "", int sceneW = 1280,
                  int sceneH = 720) {
    host = std::make_unique<BaseEffect>(&g_owner, "", folder, sceneW, sceneH);
    EXPECT_EQ(host->Init(nullptr), 0);
    effect = std::make_unique<FontEffect>(&g_owner, folder, "", sceneW, sceneH, family, host.get());
    Json j(style);
    EXPECT_EQ(effect->Init(j.root()), 0) << style;
    tex = velmo_test::MakeRgbaTexture(1, 1, nullptr, GL_LINEAR);
    glGenFramebuffers(1, &fbo);
    frame.width = 1280;
    frame.height = 720;
    frame.targetTexture = tex;
    frame.targetFbo = fbo;
  }
  ~Drawer() {
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &fbo);
    glDeleteTextures(1, &tex);
  }
  int Draw(qorSubttProp& prop, uint32_t pixelSize = 64, const std::string& font = kDejaVuSans) {
    size = pixelSize;
    return effect->Rend(frame, prop, font, 0, 0, &textW, &textH, &texW, &texH, &size);
  }
  Picture Read() const {
    Picture p;
    p.w = texW;
    p.h = texH;
    p.px.resize((size_t)texW * texH * 4);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, tex, 0);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, texW, texH, GL_RGBA, GL_UNSIGNED_BYTE, p.px.data());
    return p;
  }
  // Canvas column and row of a point of a glyph box (text pixels from the
  // text's centre, y up).
  int Col(float x) const { return (int)(texW / 2.0f + x); }
  int Row(float y) const { return (int)(texH / 2.0f - y); }
};

// Pixels inside a glyph box: count with alpha 255 and their mean colour.
struct BoxStats {
  int opaque = 0, covered = 0;
  double r = 0, g = 0, b = 0;
};
BoxStats InBox(const Drawer& d, const Picture& pic, const RECTF& box, float fromTop = 0, float toTop = 1) {
  BoxStats s;
  const int left = d.Col(box.left), right = d.Col(box.right);
  const float height = box.top - box.bottom;
  const int top = d.Row(box.top - height * fromTop), bottom = d.Row(box.top - height * toTop);
  for (int row = std::max(top, 0); row < std::min(bottom, pic.h); ++row)
    for (int x = std::max(left, 0); x < std::min(right, pic.w); ++x) {
      const uint8_t* p = pic.At(x, row);
      if (p[3] > 0) ++s.covered;
      if (p[3] < 250) continue;
      ++s.opaque;
      s.r += p[0];
      s.g += p[1];
      s.b += p[2];
    }
  if (s.opaque) s.r /= s.opaque, s.g /= s.opaque, s.b /= s.opaque;
  return s;
}

class FontEffectTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(Context().ok()); }
};

}  // namespace

TEST_F(FontEffectTest, StyleParsing) {
  struct Case {
    const char* name;
    const char* style;
    int component, fillMode, fixedColor;
    float outlineWidth;
    bool outlineLayers;
    int styleFontSize;
  } cases[] = {
      {"no complexRender", "{}", 0, 0, 0, 0, false, 128},
      {"preset",
       R"({"fontSize":120,"complexRender":[{"adjustColor":1,"baseColor":"1,1,1,1","layer":[{"color":"1,1,1,1",
          "component":"body","fillMode":"color","fixedColor":0}]}]})",
       0, 0, 0, 0, false, 120},
      {"adjustColor 0", R"({"complexRender":[{"adjustColor":0,"layer":[{"fixedColor":0}]}]})", 0, 0, 1, 0, false, 128},
      {"outline 2.5", R"({"complexRender":[{"adjustColor":1,"layer":[{"component":"Outline","outlineWidth":2.5}]}]})",
       1, 0, 1, 25, true, 128},
      {"bodyandoutline without width", R"({"complexRender":[{"layer":[{"component":"bodyandoutline"}]}]})", 0, 0, 1, 0,
       true, 128},
      {"unknown names",
       R"({"height":100,"fontSize":120,"complexRender":[{"layer":[{"component":"x","fillMode":"GRADIENT"}]}]})", 0, 2,
       1, 0, false, 120},
      {"height alone", R"({"height":100,"complexRender":[{"layer":[{"fillMode":"image"}]}]})", 0, 1, 1, 0, false, 100},
  };
  for (const Case& c : cases) {
    Drawer d(c.style);
    const auto& layers = d.effect->Layers();
    ASSERT_EQ(layers.size(), 1u) << c.name;
    const FontEffect::FontParam& l = *layers[0];
    EXPECT_EQ(l.component, c.component) << c.name;
    EXPECT_EQ(l.fillMode, c.fillMode) << c.name;
    EXPECT_EQ(l.fixedColor, c.fixedColor) << c.name;
    EXPECT_FLOAT_EQ(l.outlineWidth, c.outlineWidth) << c.name;
    EXPECT_EQ(d.effect->HasOutlineLayers(), c.outlineLayers) << c.name;
    EXPECT_EQ(d.effect->StyleFontSize(), c.styleFontSize) << c.name;
    ASSERT_NE(l.glyphs, nullptr) << c.name;
  }
  {  // The default layer is white and shows the item colour.
    Drawer d("{}");
    const FontEffect::FontParam& l = *d.effect->Layers()[0];
    for (int i = 0; i < 4; ++i) EXPECT_EQ(l.color[i], 1.0f);
    EXPECT_TRUE(d.effect->AdjustColor());
    EXPECT_FALSE(d.effect->IsAnimated());
  }
  {  // Phase keys, karaoke and a gradient of three stops.
    Drawer d(R"({"hasKaraoke":1,"charAnimation":1,"charAnimationDesc":[{"phaseMode":"LeftToRight","phaseTime":300,
      "maxPhaseDiff":0,"charAnimation":[{"firstIndex":0,"period":1},{"firstIndex":1,"period":2}]}],
      "complexRender":[{"layer":[{"fillMode":"gradient","gradientColors":"1,0,0,1|0||0,1,0,1|0.5|0,0,1,1|1"}]}]})");
    EXPECT_TRUE(d.effect->HasKaraoke());
    EXPECT_TRUE(d.effect->IsAnimated());
    EXPECT_EQ(d.effect->PhaseMode(), FontEffect::kPhaseLeftToRight);
    EXPECT_EQ(d.effect->PhaseTime(), 300);
    EXPECT_EQ(d.effect->MaxPhaseDiff(), INT_MAX);
    EXPECT_EQ(d.effect->CharAnimationCount(), 2u);
    const FontEffect::FontParam& l = *d.effect->Layers()[0];
    ASSERT_EQ(l.gradientColors.size(), 3u);
    EXPECT_EQ(l.gradientColors[1][1], 1.0f);
    ASSERT_EQ(l.gradientPercents.size(), 16u);
    EXPECT_FLOAT_EQ(l.gradientPercents[1], 0.5f);
    EXPECT_FLOAT_EQ(l.gradientPercents[2], 1.0f);
    for (size_t i = 3; i < 16; ++i) EXPECT_EQ(l.gradientPercents[i], 0.0f);
    EXPECT_FLOAT_EQ(l.gradientAngle, 270.0f);
  }
  {  // secondaryColor defaults: baseColor for solid body and outline, else the colour.
    Drawer d(R"({"complexRender":[{"baseColor":"0.2,0.3,0.4,1","layer":[
      {"component":"solidbodyandoutline","outlineWidth":1,"color":"1,0,0,1"},
      {"component":"outline","outlineWidth":1,"color":"0,1,0,0.5"},
      {"component":"body","color":"0.5"}]}]})");
    const auto& layers = d.effect->Layers();
    ASSERT_EQ(layers.size(), 3u);
    EXPECT_FLOAT_EQ(layers[0]->secondaryColor[0], 0.2f);
    EXPECT_FLOAT_EQ(layers[0]->secondaryColor[2], 0.4f);
    EXPECT_FLOAT_EQ(layers[1]->secondaryColor[1], 1.0f);
    EXPECT_FLOAT_EQ(layers[1]->secondaryColor[3], 0.5f);
    // A short colour text keeps the components it does not give.
    EXPECT_FLOAT_EQ(layers[2]->color[0], 0.5f);
    EXPECT_FLOAT_EQ(layers[2]->color[1], 0.3f);
    EXPECT_EQ(layers[2]->index, 2);
  }
  {  // Without a host effect Init fails.
    FontEffect e(&g_owner, "", "", 1280, 720, "", nullptr);
    Json j("{}");
    EXPECT_EQ(e.Init(j.root()), -1);
  }
}

TEST_F(FontEffectTest, DrawingLayersAndGlyphBoxes) {
  {  // The default layer takes the item colour; alpha 0 around the glyphs.
    Drawer d("{}");
    qorSubttProp p = Item("Hello");
    ASSERT_EQ(d.Draw(p), 0);
    EXPECT_EQ(d.texW, (int)(d.textW + 4 * 64));
    EXPECT_EQ(d.texH, (int)(d.textH + 4 * 64));
    EXPECT_EQ(d.effect->PixelSize(), 64);
    Picture pic = d.Read();
    int opaque = 0;
    for (int row = 0; row < pic.h; ++row)
      for (int x = 0; x < pic.w; ++x) {
        const uint8_t* c = pic.At(x, row);
        if (c[3] < 255) continue;
        ++opaque;
        EXPECT_EQ(c[0], 255);
        EXPECT_EQ(c[1], 0);
        EXPECT_EQ(c[2], 0);
      }
    EXPECT_GT(opaque, 300);
    EXPECT_EQ(pic.Alpha(0, 0), 0);
    EXPECT_EQ(pic.Alpha(pic.w - 1, pic.h - 1), 0);
    EXPECT_EQ(pic.Alpha(pic.w / 2, 10), 0);
    // One line of five boxes, left to right, about the text's centre.
    ASSERT_NE(p.lineRects, nullptr);
    ASSERT_EQ(p.lineRects->size(), 1u);
    const auto& line = (*p.lineRects)[0];
    ASSERT_EQ(line.size(), 5u);
    for (size_t i = 1; i < 5; ++i) EXPECT_GT(line[i].left, line[i - 1].left);
    EXPECT_NEAR(line[0].left, -d.textW / 2, 8);
    EXPECT_GT(line[0].top, line[0].bottom) << "y up";
    // Inside the "H" box most pixels are opaque red.
    BoxStats h = InBox(d, pic, line[0]);
    EXPECT_GT(h.opaque, 100);
  }

  // Components: what each draws inside the glyph bodies and around them.
  struct Case {
    const char* name;
    const char* style;
    uint8_t border;
    bool bodyOpaque;  // the middle of the "l" stem is opaque
    bool ring;        // opaque pixels outside the body
    int r, g, b;      // colour of the opaque pixels
  } cases[] = {
      {"bodyandoutline draws only the outline",
       R"({"complexRender":[{"layer":[{"component":"bodyandoutline","outlineWidth":5,"color":"0,1,0,1",
          "secondaryColor":"0,0,1,1"}]}]})",
       0, true, true, 0, 0, 255},
      {"outline leaves the inside transparent",
       R"({"complexRender":[{"layer":[{"component":"outline","outlineWidth":5,"color":"0,0,1,1",
          "secondaryColor":"0,0,1,1"}]}]})",
       0, false, true, 0, 0, 255},
      {"item border in the board colour", "{}", 1, true, true, -1, -1, -1},
      {"no border without Border", "{}", 0, true, false, 255, 0, 0},
  };
  Drawer plain("{}");
  qorSubttProp plainProp = Item("l");
  ASSERT_EQ(plain.Draw(plainProp), 0);
  Picture plainPic = plain.Read();
  const RECTF stem = (*plainProp.lineRects)[0][0];
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Drawer d(c.style);
    qorSubttProp p = Item("l");
    p.Border = c.border;
    p.boardWidth = 25;
    p.boardColorGreen = 255;
    ASSERT_EQ(d.Draw(p), 0);
    Picture pic = d.Read();
    ASSERT_EQ(pic.w, plainPic.w);
    ASSERT_EQ(pic.h, plainPic.h);
    // The middle of the stem as the plain text draws it.
    const int cx = plain.Col((stem.left + stem.right) / 2), cy = plain.Row((stem.top + stem.bottom) / 2);
    ASSERT_EQ(plainPic.Alpha(cx, cy), 255);
    EXPECT_EQ(pic.Alpha(cx, cy) == 255, c.bodyOpaque) << pic.Alpha(cx, cy);
    // Just left of the stem: covered only with an outline.
    const int ringX = plain.Col(stem.left) - 1;
    ASSERT_EQ(plainPic.Alpha(ringX, cy), 0);
    EXPECT_EQ(pic.Alpha(ringX, cy) > 100, c.ring) << pic.Alpha(ringX, cy);
    if (c.r >= 0) {
      for (int row = 0; row < pic.h; ++row)
        for (int x = 0; x < pic.w; ++x) {
          const uint8_t* px = pic.At(x, row);
          if (px[3] < 255) continue;
          ASSERT_EQ(px[0], c.r);
          ASSERT_EQ(px[1], c.g);
          ASSERT_EQ(px[2], c.b);
        }
    } else {
      const uint8_t* ring = pic.At(ringX, cy);
      EXPECT_GT(ring[1], 200);
      EXPECT_LT(ring[0], 50);
      const uint8_t* body = pic.At(cx, cy);
      EXPECT_EQ(body[0], 255);
      EXPECT_EQ(body[1], 0);
    }
  }
  {  // The item border is the same as a style outline of 2.5.
    Drawer d("{}");
    qorSubttProp p = Item("l");
    p.Border = 1;
    p.boardWidth = 25;
    ASSERT_EQ(d.Draw(p), 0);
    EXPECT_FLOAT_EQ(d.effect->Layers()[0]->outlineWidth, 25.0f);
    EXPECT_GT(d.effect->Layers()[0]->borderMargin, 0.0f);
  }
  {  // Pixel size 0: a transparent 1 x 1 picture.
    Drawer d("{}");
    qorSubttProp p = Item("Hello");
    ASSERT_EQ(d.Draw(p, 0), 0);
    EXPECT_EQ(d.texW, 1);
    EXPECT_EQ(d.texH, 1);
    EXPECT_EQ(d.Read().Alpha(0, 0), 0);
    ASSERT_NE(p.lineRects, nullptr);
    EXPECT_TRUE(p.lineRects->empty());
  }
  {  // An overlong text: the canvas stops at the largest texture.
    GLint maxTexture = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxTexture);
    Drawer d("{}");
    qorSubttProp p = Item(std::string((size_t)maxTexture / 30, 'W'));
    ASSERT_EQ(d.Draw(p), 0);
    EXPECT_GT(d.textW + 4 * 64, (float)maxTexture);
    EXPECT_EQ(d.texW, maxTexture);
    GLint w = 0;
    glBindTexture(GL_TEXTURE_2D, d.tex);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &w);
    EXPECT_EQ(w, maxTexture);
  }
  {  // Two lines: two lines of boxes with the layout's glyph counts.
    Drawer d("{}");
    qorSubttProp p = Item("Hello\nWo");
    ASSERT_EQ(d.Draw(p), 0);
    const auto& counts = d.effect->LineGlyphCounts();
    ASSERT_EQ(counts.size(), 2u);
    ASSERT_EQ(p.lineRects->size(), 2u);
    EXPECT_EQ((int)(*p.lineRects)[0].size(), counts[0]);
    EXPECT_EQ((int)(*p.lineRects)[1].size(), counts[1]);
    EXPECT_GT((*p.lineRects)[0][0].bottom, (*p.lineRects)[1][0].top) << "the first line is above";
    // A copy of the record carries its own boxes.
    qorSubttProp copy = p;
    p.lineRects->clear();
    EXPECT_EQ(copy.lineRects->size(), 2u);
  }
  {  // "A中" in WenQuanYi Micro Hei: both glyphs are drawn.
    Drawer d("{}");
    qorSubttProp p = Item("A\xE4\xB8\xAD");
    ASSERT_EQ(d.Draw(p, 64, kWqyMicroHei), 0);
    Picture pic = d.Read();
    ASSERT_EQ(p.lineRects->size(), 1u);
    ASSERT_EQ((*p.lineRects)[0].size(), 2u);
    for (const RECTF& box : (*p.lineRects)[0]) EXPECT_GT(InBox(d, pic, box).opaque, 50);
  }
  {  // "Hello 中文" in DejaVu Sans: the Chinese glyphs come from the fallback face.
    std::string family;
    ASSERT_EQ(FontManager::GetInstance()->RegisterFont(kWqyMicroHei, family), 0);
    Drawer d("{}", "", family);
    qorSubttProp p = Item("Hello \xE4\xB8\xAD\xE6\x96\x87");
    ASSERT_EQ(d.Draw(p, 64, kDejaVuSans), 0);
    Picture pic = d.Read();
    ASSERT_EQ(p.lineRects->size(), 1u);
    const auto& line = (*p.lineRects)[0];
    ASSERT_EQ(line.size(), 8u);
    for (size_t i = 0; i < line.size(); ++i) {
      if (i == 5) continue;  // the space
      EXPECT_GT(InBox(d, pic, line[i]).covered, 20) << i;
    }
  }
}

namespace {
// An 8 x 16 PNG whose top half has `top` and bottom half green.
std::string TwoTone(const std::string& top) {
  const std::string name = "two_tone_" + top + ".png";
  velmo_test::MakeMedia(name, {"-filter_complex", "color=c=" + top + ":s=8x8[a];color=c=lime:s=8x8[b];[a][b]vstack",
                               "-frames:v", "1", "-c:v", "png", "-pix_fmt", "rgb24"});
  return name;
}
}  // namespace

TEST_F(FontEffectTest, GradientImageAndBackgroundFills) {
  struct Dir {
    float angle;
    int direction;
  } dirs[] = {{270, -1}, {0, 0}, {90, 1}, {180, 2}, {45, 0}, {-135, -1}, {-180, 2}, {359.6f, 0}};
  for (const Dir& d : dirs) EXPECT_EQ(FontEffect::GradientDirection(d.angle), d.direction) << d.angle;

  {  // Red to blue runs top to bottom across the glyph.
    Drawer d(R"({"complexRender":[{"layer":[{"fillMode":"gradient","gradientColors":"1,0,0,1|0|0,0,1,1|1"}]}]})");
    qorSubttProp p = Item("l");
    ASSERT_EQ(d.Draw(p), 0);
    Picture pic = d.Read();
    const RECTF box = (*p.lineRects)[0][0];
    BoxStats top = InBox(d, pic, box, 0, 0.2f), bottom = InBox(d, pic, box, 0.8f, 1);
    ASSERT_GT(top.opaque, 10);
    ASSERT_GT(bottom.opaque, 10);
    EXPECT_GT(top.r, 180);
    EXPECT_LT(top.b, 75);
    EXPECT_GT(bottom.b, 180);
    EXPECT_LT(bottom.r, 75);
  }

  const std::string folder = FixtureFolder();
  const std::string red = TwoTone("red"), blue = TwoTone("blue");
  {  // Image fill: frame i mod n on glyph i, upright.
    const std::string style =
        R"({"complexRender":[{"layer":[{"fillMode":"image","images":")" + red + "," + blue + R"("}]}]})";
    Drawer d(style.c_str(), folder);
    qorSubttProp p = Item("lll");
    ASSERT_EQ(d.Draw(p), 0);
    Picture pic = d.Read();
    ASSERT_EQ((*p.lineRects)[0].size(), 3u);
    for (int i = 0; i < 3; ++i) {
      SCOPED_TRACE(i);
      const RECTF box = (*p.lineRects)[0][(size_t)i];
      BoxStats top = InBox(d, pic, box, 0.05f, 0.3f), bottom = InBox(d, pic, box, 0.7f, 0.95f);
      ASSERT_GT(top.opaque, 5);
      ASSERT_GT(bottom.opaque, 5);
      if (i == 1) {
        EXPECT_GT(top.b, 200);
        EXPECT_LT(top.r, 50);
      } else {
        EXPECT_GT(top.r, 200);
        EXPECT_LT(top.b, 50);
      }
      EXPECT_GT(bottom.g, 200);
      EXPECT_LT(bottom.r + bottom.b, 50);
    }
  }
  {  // Glyph backgrounds sit upright behind every glyph.
    const std::string style = R"({"glyphBGImages":")" + red + R"("})";
    Drawer d(style.c_str(), folder);
    qorSubttProp p = Item("..");
    p.colorRed = 0;
    p.colorBlue = 255;
    ASSERT_EQ(d.Draw(p), 0);
    Picture pic = d.Read();
    ASSERT_EQ((*p.lineRects)[0].size(), 2u);
    for (const RECTF& box : (*p.lineRects)[0]) {
      const int cx = d.Col((box.left + box.right) / 2), cy = d.Row((box.top + box.bottom) / 2);
      const uint8_t* glyph = pic.At(cx, cy);
      EXPECT_GT(glyph[2], 200) << "the glyph is over its background";
      EXPECT_LT(glyph[0], 50);
      const uint8_t* above = pic.At(cx, cy - 20);
      const uint8_t* below = pic.At(cx, cy + 20);
      EXPECT_EQ(above[3], 255);
      EXPECT_GT(above[0], 200);
      EXPECT_LT(above[1], 50);
      EXPECT_EQ(below[3], 255);
      EXPECT_GT(below[1], 200);
      EXPECT_LT(below[0], 50);
      EXPECT_EQ(pic.Alpha(cx, cy - 40), 0) << "the background is one pixel size high";
    }
  }
  {  // A missing background sequence leaves the text drawn.
    Drawer d(R"({"glyphBGImages":"missing.png"})", folder);
    qorSubttProp p = Item("l");
    ASSERT_EQ(d.Draw(p), 0);
    EXPECT_GT(d.Read().Covered(250), 100);
  }
  {  // Blur softens the edges by radius x pixel size / styleFontSize.
    auto partial = [](const char* style) {
      Drawer d(style);
      qorSubttProp p = Item("l");
      EXPECT_EQ(d.Draw(p), 0);
      return d.Read().Partial();
    };
    const int sharp = partial("{}");
    const int blurred = partial(R"({"complexRender":[{"layer":[{"blurRadius":5,"color":"1,1,1,1","fixedColor":0}]}]})");
    const int wider =
        partial(R"({"fontSize":32,"complexRender":[{"layer":[{"blurRadius":5,"color":"1,1,1,1","fixedColor":0}]}]})");
    EXPECT_GT(blurred, sharp * 3 / 2);
    EXPECT_GT(wider, blurred * 3 / 2);
  }
}

TEST_F(FontEffectTest, KaraokeAndCharacterTiming) {
  {  // Karaoke at half the span: glyphs 0 and 1 blue, 2 and 3 in the item colour.
    Drawer d(R"({"hasKaraoke":1})");
    qorSubttProp p = Item("llll");
    p.startTime = 2000;
    p.endTime = 3000;
    d.frame.time = 500;
    ASSERT_EQ(d.Draw(p), 0);
    Picture pic = d.Read();
    ASSERT_EQ((*p.lineRects)[0].size(), 4u);
    for (int i = 0; i < 4; ++i) {
      BoxStats s = InBox(d, pic, (*p.lineRects)[0][(size_t)i]);
      ASSERT_GT(s.opaque, 20) << i;
      EXPECT_EQ(s.b > 200 && s.r < 50, i < 2) << i;
      EXPECT_EQ(s.r > 200 && s.b < 50, i >= 2) << i;
    }
  }

  // Phase tables.
  struct Table {
    const char* mode;
    const char* animations;
    std::vector<int> lines;
    std::vector<int32_t> want;
  } tables[] = {
      {"lefttoright", R"([{"firstIndex":0,"period":1}])", {3, 4}, {4, 9}},
      {"randominline", R"([{"firstIndex":1,"period":2},{"firstIndex":5,"period":1}])", {3, 6}, {2, 7}},
      {"lefttoright", R"([{"firstIndex":0,"period":0},{"firstIndex":0,"period":-2}])", {3, 4}, {0, 0}},
      {"firsttolast", R"([{"firstIndex":0,"period":1}])", {3, 4}, {7}},
      {"toptobottom", R"([{"firstIndex":0,"period":1}])", {3, 4}, {2}},
      {"none", R"([{"firstIndex":0,"period":1}])", {3, 4}, {}},
  };
  for (const Table& t : tables) {
    const std::string style = std::string(R"({"charAnimation":1,"charAnimationDesc":[{"phaseMode":")") + t.mode +
                              R"(","phaseTime":700,"charAnimation":)" + t.animations + "}]}";
    Drawer d(style.c_str());
    d.effect->SetLineGlyphCounts(t.lines);
    d.effect->BuildPhaseTable(7);
    EXPECT_EQ(d.effect->PhaseTable(), t.want) << t.mode << " " << t.animations;
  }

  {  // Zero divisors and huge indexes stay in the int range.
    Drawer d(R"({"charAnimation":1,"charAnimationDesc":[{"phaseMode":"firsttolast","phaseTime":700,
      "charAnimation":[{"firstIndex":0,"period":0}]}]})");
    d.effect->SetLineGlyphCounts({3});
    d.effect->BuildPhaseTable(0);  // nothing for no glyph
    EXPECT_TRUE(d.effect->PhaseTable().empty());
    EXPECT_EQ(d.effect->GetPhaseDelay(5, 5, 0, 5, 1, 0), INT_MAX) << "a divisor of 0: the step is unlimited";
    EXPECT_EQ(d.effect->GetPhaseDelay(0, 5, 0, 0, 1, 0), 0);
  }

  {  // "randominline": the same delays in every pass and on every frame.
    Drawer d(R"({"charAnimation":1,"charAnimationDesc":[{"phaseMode":"randominline","phaseTime":600,
      "charAnimation":[{"firstIndex":0,"period":1}]}]})");
    d.effect->SetLineGlyphCounts({5});
    d.effect->BuildPhaseTable(5);
    ASSERT_EQ(d.effect->PhaseTable(), std::vector<int32_t>{6});
    std::vector<int> first;
    for (int pass = 0; pass < 3; ++pass) {
      d.effect->ClearLineTiming();
      std::vector<int> delays;
      for (int i = 0; i < 5; ++i) delays.push_back(d.effect->GetPhaseDelay(i, 5, 0, i, 1, 0));
      if (pass == 0) first = delays;
      EXPECT_EQ(delays, first) << pass;
    }
    std::set<int> distinct(first.begin(), first.end());
    EXPECT_EQ(distinct.size(), 5u);
    for (int v : first) EXPECT_EQ(v % 100, 0) << "steps of 600 / 6";
  }

  {  // "transY" moves each glyph at its own delayed time.
    Drawer d(R"({"charAnimation":1,"charAnimationDesc":[{"phaseMode":"firsttolast","phaseTime":400,
      "charAnimation":[{"firstIndex":0,"period":1,"effect":[{"name":"transform","animation":[
        {"paramName":"transY","curveMode":"linear","key":[{"time":0,"value":0},{"time":200,"value":72}]}]}]}]}]})");
    auto tops = [&](int64_t time) {
      qorSubttProp p = Item("ll");
      d.frame.time = time;
      EXPECT_EQ(d.Draw(p), 0);
      EXPECT_EQ(p.charPhaseDelay, 200);
      Picture pic = d.Read();
      std::vector<int> result;
      for (const RECTF& box : (*p.lineRects)[0]) {
        int top = -1;
        for (int row = 0; row < pic.h && top < 0; ++row)
          for (int x = d.Col(box.left); x < d.Col(box.right); ++x)
            if (pic.Alpha(x, row) > 128) top = row;
        result.push_back(top);
      }
      return result;
    };
    std::vector<int> still = tops(0), half = tops(200), full = tops(400);
    ASSERT_EQ(still.size(), 2u);
    EXPECT_EQ(still[0], still[1]);
    EXPECT_NEAR(half[0], still[0] - 72, 1) << "glyph 0 has moved";
    EXPECT_EQ(half[1], still[1]) << "glyph 1 starts 200 ms later";
    EXPECT_NEAR(full[1], still[1] - 72, 1);
    EXPECT_EQ(full[0], half[0]);
  }

  {  // An empty text with character animation, and a gradient without colours.
    Drawer d(R"({"charAnimation":1,"charAnimationDesc":[{"phaseMode":"lefttoright","phaseTime":400,
      "charAnimation":[{"firstIndex":0,"period":1}]}],"complexRender":[{"layer":[{"fillMode":"gradient"}]}]})");
    qorSubttProp p = Item("");
    p.charPhaseDelay = 77;
    ASSERT_EQ(d.Draw(p), 0);
    EXPECT_EQ(p.charPhaseDelay, 0);
    qorSubttProp q = Item("l");
    ASSERT_EQ(d.Draw(q), 0);
    EXPECT_EQ(q.charPhaseDelay, 400);
  }
}

TEST_F(FontEffectTest, RendererCacheByOutlineWidth) {
  {
    Drawer d(R"({"complexRender":[{"layer":[{"component":"outline","outlineWidth":2},
      {"component":"solidbodyandoutline","outlineWidth":3},{"outlineWidth":3}]}]})");
    qorSubttProp p = Item("Hi");
    ASSERT_EQ(d.Draw(p), 0);
    std::vector<float> keys;
    for (const auto& r : d.effect->Renderers()) keys.push_back(r.first);
    EXPECT_EQ(keys, (std::vector<float>{20, 30}));
  }
  {
    Drawer d(R"({"complexRender":[{"layer":[{"outlineWidth":2},{"outlineWidth":3}]}]})");
    qorSubttProp p = Item("Hi");
    p.Border = 1;
    p.boardWidth = 10;
    ASSERT_EQ(d.Draw(p), 0);
    ASSERT_EQ(d.effect->Renderers().size(), 1u);
    EXPECT_EQ(d.effect->Renderers().begin()->first, 0.0f);
    // A new font text rebuilds the renderer of its key.
    const TextRender* before = d.effect->Renderers().begin()->second.get();
    ASSERT_EQ(d.Draw(p, 64, kWqyMicroHei), 0);
    ASSERT_EQ(d.effect->Renderers().size(), 1u);
    const TextRender* after = d.effect->Renderers().begin()->second.get();
    EXPECT_EQ(after->GetFontText(), kWqyMicroHei);
    EXPECT_NE(before, after);
    // A font that cannot be opened fails the draw.
    EXPECT_EQ(d.Draw(p, 64, "/nonexistent/font.ttf"), -1);
    EXPECT_TRUE(d.effect->Renderers().empty());
  }
}
