// Parameter animation, per-character animation with its random order, and
// the caption constraint rule.
#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "core/RellJson.h"
#include "subtitle/CaptionConstraint.h"
#include "subtitle/CharAnimation.h"
#include "subtitle/ParamAnimation.h"

namespace {

// Parses a JSON object text; the root node holds its members.
struct Json {
  CRellJson doc;
  // A parse failure is reported with the text but does not stop the test.
  explicit Json(const std::string& text) { EXPECT_EQ(doc.Parse(text.c_str(), (int32_t)text.size()), 0) << text; }
  CJsonNode* root() { return doc.GetRoot(); }
};

// The tests use the returned animation after this parsed document has gone out of scope.
ParamAnimation Animation(const std::string& text) {
  Json j(text);
  return ParamAnimation(j.root());
}

}  // namespace

// In repeat mode 1500 gives 49.9: the cycle is one past the last key time, 1001, and 1500 - 1001 =
// 499 of 1000 is 49.9. With duration 0 no repeat happens and the last value, 100, holds.
TEST(ParamAnimation, KeysAndWrapModes) {
  const std::string twoKeys = R"("key":[{"time":0,"value":0},{"time":1000,"value":100}])";
  // Each interval key's value equals its time, so an expected value is the key time the clip time
  // maps to: 250 plays straight, 2600 falls 600 into the keys inside a loop of 500, and 3700 and
  // 4000 map 3000 back onto the end of the keys.
  const std::string intervalKeys =
      R"("intervalEndOffset":-500,"intervalLength":500,"wrapMode":"intervalRepeat",)"
      R"("key":[{"time":0,"value":0},{"time":500,"value":500},{"time":1000,"value":1000}])";
  // With two keys at 500, that time gives the first key's 10, while 750 interpolates from the
  // second key's 20 towards 30, giving 25.
  struct Case {
    const char* name;
    std::string json;
    int64_t time, duration;
    double value;
  } cases[] = {
      {"linear middle", R"({"paramName":"x",)" + twoKeys + "}", 500, 5000, 50},
      {"after the last key", R"({"paramName":"x",)" + twoKeys + "}", 1500, 5000, 100},
      {"before the first key", R"({"paramName":"x",)" + twoKeys + "}", -10, 5000, 0},
      {"repeat", R"({"paramName":"x","wrapMode":"repeat",)" + twoKeys + "}", 1500, 5000, 49.9},
      {"repeat without duration", R"({"paramName":"x","wrapMode":"repeat",)" + twoKeys + "}", 1500, 0, 100},
      {"interval: intro", R"({"paramName":"x",)" + intervalKeys + "}", 250, 4000, 250},
      {"interval: loop", R"({"paramName":"x",)" + intervalKeys + "}", 2600, 4000, 600},
      {"interval: outro", R"({"paramName":"x",)" + intervalKeys + "}", 3700, 4000, 700},
      {"interval: end", R"({"paramName":"x",)" + intervalKeys + "}", 4000, 4000, 1000},
      {"same time twice: the first key",
       R"({"paramName":"x","key":[{"time":0,"value":0},{"time":500,"value":10},{"time":500,"value":20},{"time":1000,"value":30}]})",
       500, 5000, 10},
      {"same time twice: the list goes on from the second",
       R"({"paramName":"x","key":[{"time":0,"value":0},{"time":500,"value":10},{"time":500,"value":20},{"time":1000,"value":30}]})",
       750, 5000, 25},
      {"key without curve takes the animation's", R"({"paramName":"x","curveMode":"inQuad",)" + twoKeys + "}", 500,
       5000, 25},
      {"unlisted curve name falls back to linear",
       R"({"paramName":"x","curveMode":"wobble","key":[{"time":0,"value":0,"curveMode":"wobble"},{"time":1000,"value":100}]})",
       500, 5000, 50},
      {"outBounce without amplitude: flat",
       R"({"paramName":"x","key":[{"time":0,"value":0,"curveMode":"outBounce"},{"time":1000,"value":100}]})", 300, 5000,
       0},
      {"outBounce without amplitude: first step",
       R"({"paramName":"x","key":[{"time":0,"value":0,"curveMode":"outBounce"},{"time":1000,"value":100}]})", 400, 5000,
       75},
      {"outBounce without amplitude: at the next key",
       R"({"paramName":"x","key":[{"time":0,"value":0,"curveMode":"outBounce"},{"time":1000,"value":100}]})", 1000,
       5000, 98.4375},
      {"no paramName: no keys", R"({"key":[{"time":0,"value":7}]})", 0, 5000, 0},
      {"hexadecimal time", R"({"paramName":"x","key":[{"time":0,"value":0},{"time":"0x3E8","value":100}]})", 500, 5000,
       50},
  };
  // The outBounce cases without amplitude show a stepped curve: 0 at 300 ms, 75 at 400, and
  // 98.4375 rather than 100 at the next key's own time. The hexadecimal time string reads as 1000,
  // so 500 is halfway.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ParamAnimation a = Animation(c.json);
    EXPECT_NEAR(a.GetValue(c.time, c.duration), c.value, 1e-4);  // progress is a float
  }
  EXPECT_EQ(Animation(R"({"paramName":"opacity"})").GetParamName(), "opacity");
  // A missing paramName reads as an empty name.
  EXPECT_EQ(Animation(R"({"key":[]})").GetParamName(), "");
}

// Each curve is sampled at progress 0, 0.5 and 1 between 0 and 100. The halfway values are the
// curves' own: 0.5² for inQuad, 0.5³ for inCubic and sin(π/4) for outSine, each times 100.
TEST(ParamAnimation, EasingCurves) {
  struct Case {
    const char* curve;
    float amplitude, overshoot;
    double at0, atHalf, at1;
  } cases[] = {
      {"linear", 0, 0, 0, 50, 100},
      {"inQuad", 0, 0, 0, 25, 100},
      {"outQuad", 0, 0, 0, 75, 100},
      {"inCubic", 0, 0, 0, 12.5, 100},
      {"outCubic", 0, 0, 0, 87.5, 100},
      {"inOutCubic", 0, 0, 0, 50, 100},
      {"inOutBack", 0, 0, 0, 50, 100},
      {"inOutBack", 0, 1, 0, 50, 100},
      {"outBounce", 1, 0, 0, 76.5625, 100},
      {"outBounce", 0, 0, 0, 75, 98.4375},
      {"outSine", 0, 0, 0, 70.71067811865476, 100},
  };
  ParamAnimation a = Animation(R"({"paramName":"x"})");
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.curve) + " amplitude " + std::to_string(c.amplitude));
    ParamKey key;
    key.curveMode = ParamAnimation::CurveByName(c.curve);
    ASSERT_NE(key.curveMode, 0);
    // With amplitude 0, outBounce ends at 98.4375 instead of 100; with amplitude 1 it reaches 100
    // and is 76.5625 halfway.
    key.curveAmplitude = c.amplitude;
    key.curveOvershoot = c.overshoot;
    EXPECT_NEAR(a.Ease(0, 100, 0.0f, key), c.at0, 1e-4);
    EXPECT_NEAR(a.Ease(0, 100, 0.5f, key), c.atHalf, 1e-4);
    EXPECT_NEAR(a.Ease(0, 100, 1.0f, key), c.at1, 1e-4);
  }
  // The overshoot pulls inOutBack below its start early on.
  ParamKey back;
  back.curveMode = ParamAnimation::CurveByName("inOutBack");
  back.curveOvershoot = 1;
  EXPECT_LT(a.Ease(0, 100, 0.2f, back), 0);
}

TEST(ParamAnimation, RoundingAndHostileValues) {
  // GetIntValue rounds halves away from zero, 2.5 to 3 and -2.5 to -3, and caps a value beyond 32
  // bits at INT32_MAX.
  EXPECT_EQ(Animation(R"({"paramName":"x","key":[{"time":0,"value":2.5}]})").GetIntValue(0, 1000), 3);
  EXPECT_EQ(Animation(R"({"paramName":"x","key":[{"time":0,"value":-2.5}]})").GetIntValue(0, 1000), -3);
  EXPECT_EQ(Animation(R"({"paramName":"x","key":[{"time":0,"value":1e300}]})").GetIntValue(0, 1000), INT32_MAX);

  const std::string hostile[] = {
      // No loop length.
      R"({"paramName":"x","wrapMode":"intervalRepeat","intervalEndOffset":-500,"intervalLength":0,"key":[{"time":0,"value":0},{"time":1000,"value":100}]})",
      R"({"paramName":"x","wrapMode":"intervalRepeat","intervalLength":-7,"key":[{"time":0,"value":0},{"time":1000,"value":100}]})",
      // Last key time -1: repeat length 0.
      R"({"paramName":"x","wrapMode":"repeat","key":[{"time":-5,"value":1},{"time":-1,"value":5}]})",
      // Last key time at the top of 32 bits: repeat length beyond it.
      R"({"paramName":"x","wrapMode":"repeat","key":[{"time":0,"value":0},{"time":2147483647,"value":100}]})",
      R"({"paramName":"x","wrapMode":"intervalRepeat","intervalEndOffset":2147483647,"intervalLength":3,"key":[{"time":0,"value":0},{"time":2147483647,"value":100}]})",
      R"({"paramName":"x","wrapMode":"intervalRepeat","intervalEndOffset":-2147483648,"intervalLength":2147483647,"key":[{"time":-2147483648,"value":0},{"time":2147483647,"value":100}]})",
  };
  // Each hostile animation is sampled at every pairing of these times and durations, which include
  // values beyond 32 bits and half the 64-bit range in both directions; only a finite result is
  // required.
  const int64_t times[] = {-1, 0, 999, 2000, 3600, INT64_C(5000000000), INT64_MAX / 2, INT64_MIN / 2};
  const int64_t durations[] = {0, 1, 4000, INT32_MAX, INT64_C(9000000000)};
  for (const std::string& json : hostile) {
    SCOPED_TRACE(json);
    ParamAnimation a = Animation(json);
    for (int64_t t : times)
      for (int64_t d : durations) EXPECT_TRUE(std::isfinite(a.GetValue(t, d))) << t << " " << d;
  }
  // Without a loop the interval plays straight through.
  ParamAnimation noLoop = Animation(hostile[0]);
  // With an interval length of 0 the keys play straight: 250 gives 25, and 2000, past the last
  // key, gives 100.
  EXPECT_DOUBLE_EQ(noLoop.GetValue(250, 4000), 25);
  EXPECT_DOUBLE_EQ(noLoop.GetValue(2000, 4000), 100);
  // Keys at -5 and -1 give a repeat length of 0, so no repeat happens and 100 ms holds the last
  // value, 5.
  EXPECT_DOUBLE_EQ(Animation(hostile[2]).GetValue(100, 1000), 5);
}

TEST(CharAnimation, SelectorsAndParameters) {
  Json j(R"({"firstIndex":2,"period":2,"effect":[)"
         R"({"name":"transform","anchorMode":"charTop",)"
         R"("animation":[{"paramName":"scaleX","key":[{"time":0,"value":1},{"time":1000,"value":2}]}],)"
         R"("param":{"opacity":"0.5","scaleX":"3"}},)"
         R"({"name":"transform","anchorMode":"charLeft","param":{"opacity":"0.9","rotationZ":"45"}},)"
         R"({"name":"blur","param":{"transY":"7"}}]})");
  CharAnimation anim(j.root());
  EXPECT_EQ(anim.GetFirstIndex(), 2);
  EXPECT_EQ(anim.GetPeriod(), 2);
  // firstIndex 2 with period 2 accepts 2, 4 and 6 and refuses everything below the first index.
  const bool accepted[] = {false, false, true, false, true, false, true};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(anim.Accepts(i), accepted[i]) << i;

  struct Case {
    const char* name;
    float value;
    int anchor;
  } cases[] = {
      {"scaleX", 1.5f, 1},   // animated beats the constant of the same name
      {"opacity", 0.5f, 1},  // the first transform entry wins
      {"rotationZ", 45, 3},  // from the second entry with its anchor
      {"transY", -1, 0},     // only in a non-transform effect: absent
      {"anchorX", -1, 0},    // absent: the caller's default
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // GetValue's third argument, -1 here, is the answer for a name with no value; at 500 ms of
    // 1000, the scaleX track from 1 to 2 gives 1.5.
    EXPECT_FLOAT_EQ(anim.GetValue(c.name, 500, -1, 1000), c.value);
    EXPECT_EQ(anim.GetAnchorMode(c.name), c.anchor);
  }

  Json defaults(R"({})");
  CharAnimation all(defaults.root());
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(all.Accepts(i));
  // A first index below the period: index mod period.
  Json third(R"({"firstIndex":1,"period":3})");
  CharAnimation every3(third.root());
  for (int i = 0; i < 9; ++i) EXPECT_EQ(every3.Accepts(i), i % 3 == 1) << i;
  // With nothing set, opacity answers the default passed in, 1.
  EXPECT_FLOAT_EQ(all.GetValue("opacity", 0, 1, 0), 1);

  // A period of 0 or below accepts no index at all, negative ones included.
  for (const char* period : {"0", "-3"}) {
    Json bad(std::string(R"({"firstIndex":0,"period":)") + period + "}");
    CharAnimation none(bad.root());
    for (int i = -2; i < 6; ++i) EXPECT_FALSE(none.Accepts(i)) << period << " " << i;
  }
}

TEST(CharAnimation, RandomListIsASeededPermutation) {
  RandomList list;
  EXPECT_EQ(list.GetSeed(), -1);
  EXPECT_EQ(list.Next(), -1);
  list.Reset(5, 0);
  std::vector<int> order;
  // Five draws after Reset(5, 0) give 0 to 4, each once in some order; a sixth gives -1.
  for (int i = 0; i < 5; ++i) order.push_back(list.Next());
  EXPECT_EQ(std::set<int>(order.begin(), order.end()), (std::set<int>{0, 1, 2, 3, 4}));
  EXPECT_EQ(list.Next(), -1);
  EXPECT_EQ(list.GetSize(), 5);
  EXPECT_EQ(list.GetSeed(), 0);

  // For each seed, two lists reset alike give the same sequence, and a copy taken after ten draws
  // gives the remaining thirty in the same order as the original.
  for (int seed : {0, 1, 7, -4}) {
    RandomList a, b;
    a.Reset(40, seed);
    b.Reset(40, seed);
    RandomList copy;
    for (int i = 0; i < 40; ++i) {
      if (i == 10) copy = a;  // a copy carries the engine and what is left
      int x = a.Next();
      EXPECT_EQ(x, b.Next()) << seed << " " << i;
      if (i >= 10) {
        EXPECT_EQ(copy.Next(), x);
      }
    }
  }
  list.Reset(1, 3);
  // A single entry gives 0; sizes 0 and -2 give -1 at the first draw.
  EXPECT_EQ(list.Next(), 0);
  list.Reset(0, 3);
  EXPECT_EQ(list.Next(), -1);
  list.Reset(-2, 3);
  EXPECT_EQ(list.Next(), -1);
}

TEST(CaptionConstraint, RuleTexts) {
  const CaptionConstraint::TextRect t{-100, 50, 100, -50};  // left, top, right, bottom
  // Scene 1920 x 1080 drawn at 960 x 540 with scale 2: scene pixels = output pixels.
  const float W = 960, H = 540, S = 2;
  struct Case {
    const char* rule;
    bool valid;
    float left, right, bottom, top;
  } cases[] = {
      {"cl:cr:cb:ct", true, -100, 100, -50, 50},
      {"cl-10:cr+10:cb-5", false, -100, 100, -50, 50},
      {"cl-10:xx+3:cr+10:cb-5:ct+5", true, -110, 110, -55, 55},
      {"ct+10:cb-10:cl:cr", true, 60, -60, -100, 100},
      {"chc-100:chc+100:cvc-30:cvc+30", true, -100, 100, -30, 30},
      {"cl-20:cr+20:cb-10:ct+10:cl+999", true, -120, 120, -60, 60},
      {"cl-:cr+:cb:ct", true, -100, 100, -50, 50},
      {"", false, -100, 100, -50, 50},
  };
  // Entries fill left, right, bottom and top in that order, whatever text edge they name: in
  // "ct+10:cb-10:cl:cr" the left gets the top 50 plus 10. With fewer than four usable entries the
  // rule is invalid and Apply returns the text's own edges. An unknown entry such as xx+3 is
  // skipped, entries past the fourth are ignored, and an offset with no digits counts as 0.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rule);
    CaptionConstraint rule(c.rule, 1920, 1080);
    EXPECT_EQ(rule.IsValid(), c.valid);
    // chc and cvc come out as 0, the centre of this rectangle, and at this scale offsets move
    // edges by the same number of pixels.
    CaptionConstraint::Box r = rule.Apply(t, W, H, S);
    EXPECT_FLOAT_EQ(r.left, c.left);
    EXPECT_FLOAT_EQ(r.right, c.right);
    EXPECT_FLOAT_EQ(r.bottom, c.bottom);
    EXPECT_FLOAT_EQ(r.top, c.top);
  }
  // A null rule text is accepted and gives an invalid rule.
  CaptionConstraint none(nullptr, 1920, 1080);
  EXPECT_FALSE(none.IsValid());

  // Only the first 63 characters are read: the fourth entry is cut off.
  std::string longRule = "cl-10:cr+10:cb-5:" + std::string(46, 'x') + ":ct+5";
  ASSERT_GT(longRule.size(), 63u);
  EXPECT_FALSE(CaptionConstraint(longRule.c_str(), 1920, 1080).IsValid());
}
