// Fixed-layout records: sizes and offsets are pinned by static_asserts in the
// header; these tests cover what the compiler cannot check (construction
// values, aliases sharing storage, copies) and the id vocabulary.
#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <set>
#include <utility>

#include "core/ItemParam.h"
#include "core/QorRecords.h"

namespace {

// Checks raw bytes in the half-open range [from, to), padding included, so it can see what a
// constructor left unset.
template <typename T>
bool BytesZero(const T& rec, size_t from, size_t to) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(&rec);
  for (size_t i = from; i < to; ++i) {
    if (p[i] != 0) return false;
  }
  return true;
}

// Reads the rectangle through memcpy from a byte offset, so the test does not depend on the field
// name.
template <typename T>
RECTF RectAt(const T& rec, size_t offset) {
  RECTF r;
  std::memcpy(&r, reinterpret_cast<const unsigned char*>(&rec) + offset, sizeof(r));
  return r;
}

void ExpectUnit(const RECTF& r) {
  EXPECT_EQ(r.left, 0.0f);
  EXPECT_EQ(r.top, 0.0f);
  EXPECT_EQ(r.right, 1.0f);
  EXPECT_EQ(r.bottom, 1.0f);
}

TEST(Records, RenderFrameConstructsZeroWithUnitRectangles) {
  // Construct over dirty memory so that every byte the constructor leaves
  // alone would show.
  alignas(qorRenderFrame) unsigned char raw[sizeof(qorRenderFrame)];
  // The 0xA5 fill makes any byte the constructor does not write show up as nonzero.
  std::memset(raw, 0xA5, sizeof(raw));
  // Placement new over the filled array; since the storage is the array, the destructor is called
  // by hand below.
  qorRenderFrame* f = new (raw) qorRenderFrame();
  // Bytes 0 to 91 are zero, two 16-byte unit rectangles sit at 92 and 108, and bytes 124 to 191
  // are zero again.
  EXPECT_TRUE(BytesZero(*f, 0, 92));
  ExpectUnit(RectAt(*f, 92));
  ExpectUnit(RectAt(*f, 108));
  EXPECT_TRUE(BytesZero(*f, 124, 192));
  f->~qorRenderFrame();
}

TEST(Records, RenderFrameExportTimeSharesTheDurationField) {
  qorRenderFrame f;
  f.exportTimeUs = 1234567890123LL;
  EXPECT_EQ(f.duration, 1234567890123LL);
  // Reading offset 80 directly pins the shared slot by position, not by either field name.
  int64_t at80 = 0;
  std::memcpy(&at80, reinterpret_cast<const unsigned char*>(&f) + 80, 8);
  EXPECT_EQ(at80, 1234567890123LL);

  // Copies by value carry every field, reserved-slot fields included.
  f.prepMode = 3;
  // These fields are set so the copy must carry them too; memcmp over the whole size requires a
  // byte-identical copy.
  f.width2 = 1920;
  f.height2 = 1080;
  f.thumbWidth = 48;
  f.thumbHeight = 32;
  f.angle = -90;
  f.dstRect = RECTF(0.25f, 0.5f, 0.75f, 1.0f);
  qorRenderFrame copy = f;
  EXPECT_EQ(std::memcmp(&copy, &f, sizeof(f)), 0);
}

// Each of the eight strings starts empty, the text box is the unit rectangle, and the listed byte
// ranges start zero.
TEST(Records, SubttPropConstructsZeroWithEmptyTextsAndUnitBox) {
  qorSubttProp p;
  for (const std::string* s :
       {&p.Path, &p.Text, &p.fontName, &p.Font, &p.stylePath, &p.rendText[0], &p.rendText[1], &p.rendText[2]}) {
    EXPECT_TRUE(s->empty());
  }
  ExpectUnit(p.textRect);
  EXPECT_EQ(p.version, 0);
  EXPECT_TRUE(BytesZero(p, 136, 224)) << "style values";
  EXPECT_TRUE(BytesZero(p, 352, 404)) << "editor and caret state";
  EXPECT_TRUE(BytesZero(p, 420, 536)) << "renderer members";
}

TEST(Records, SubttPropAliasesShareStorageAndCopiesAreDeep) {
  qorSubttProp p;
  // caretVisible, layoutChanged and cursorShow share one slot, so writing one shows through all
  // three; the cursor and caret position fields pair up the same way.
  p.caretVisible = 1;
  EXPECT_EQ(p.layoutChanged, 1);
  EXPECT_EQ(p.cursorShow, 1);
  p.cursorLine = 4;
  p.cursorColumn = 7;
  p.cursorIndex = 30;
  EXPECT_EQ(p.caretLine, 4);
  EXPECT_EQ(p.caretColumn, 7);
  EXPECT_EQ(p.caretIndex, 30);
  // The line list starts null; MutableLineRects creates it when first called, after which
  // glyphLines shows the same pointer.
  EXPECT_EQ(p.lineRects, nullptr);
  p.MutableLineRects().resize(2);
  p.MutableLineRects()[1].push_back(RECTF(1, 2, 3, 4));
  EXPECT_EQ(p.glyphLines, p.lineRects);
  // showStart shares storage with startTime, and endTime with showEnd.
  p.showStart = 1000;
  p.endTime = 3000;
  EXPECT_EQ(p.startTime, 1000);
  EXPECT_EQ(p.showEnd, 3000);

  p.Text = "a\nb";
  p.fontName = "System";
  // Copying is deep: strings are independent, and the copy gets its own line list with the same
  // contents, so clearing the original leaves the copy's two entries.
  qorSubttProp copy = p;
  p.Text = "changed";
  EXPECT_EQ(copy.Text, "a\nb");
  EXPECT_EQ(copy.fontName, "System");
  ASSERT_NE(copy.lineRects, nullptr);
  EXPECT_NE(copy.lineRects, p.lineRects) << "the record owns its layout list";
  ASSERT_EQ(copy.lineRects->size(), 2u);
  EXPECT_EQ((*copy.lineRects)[1][0].right, 3.0f);
  p.lineRects->clear();
  EXPECT_EQ(copy.lineRects->size(), 2u);

  qorSubttProp empty;
  // Assigning from a record with no list sets the target's list to null, not to an empty list.
  copy = empty;
  EXPECT_EQ(copy.lineRects, nullptr) << "assigning a record without a list drops the list";
  // The target gets its own list copied from p, which is empty because p's list was cleared above.
  empty = p;
  ASSERT_NE(empty.lineRects, nullptr);
  EXPECT_TRUE(empty.lineRects->empty());
}

TEST(Records, SentenceDefaults) {
  // Unlike the zeroed records, a sentence starts with alpha 100, unit vertex scales, and enter and
  // leave times of 1000.
  qorSubttText t;
  EXPECT_TRUE(t.Text.empty());
  EXPECT_TRUE(t.SpeechFile.empty());
  EXPECT_EQ(t.subttTextProp, nullptr);
  EXPECT_EQ(t.keyfrmAlpha, 100);
  EXPECT_EQ(t.vertexScaleX, 1.0f);
  EXPECT_EQ(t.vertexScaleY, 1.0f);
  EXPECT_EQ(t.enterTime, 1000);
  EXPECT_EQ(t.leaveTime, 1000);
}

// Returns info->flag, so the call through the table shows the default flag 1 of a fresh
// qorRndInitInfo.
int32_t FakeInit(void*, int32_t, const qorRndInitInfo* info) { return info ? info->flag : -1; }
// Returns 7 only when both the font name and the record are non-null, so a wrong argument through
// the table shows up.
int32_t FakeSetFont(void*, const char* font, qorSubttProp* prop) { return font && prop ? 7 : -1; }

TEST(Records, RenderModuleRecordsAndTheirSmallRecords) {
  qorRndModule m;
  // A fresh module table is all zero bytes, so every function slot starts null until it is
  // assigned.
  EXPECT_TRUE(BytesZero(m, 0, sizeof(m)));
  m.version = QOR_TABLE_VERSION;
  m.Init = FakeInit;
  m.SetFont = FakeSetFont;
  qorRndInitInfo info;
  EXPECT_EQ(info.flag, 1);
  EXPECT_EQ(info.path, nullptr);
  EXPECT_EQ(m.Init(nullptr, 0, &info), 1);
  qorSubttProp prop;
  EXPECT_EQ(m.SetFont(nullptr, "x.ttf", &prop), 7);

  // Effect parameters start with flag 1 and intensity 1.0.
  qorEffectParam ep;
  EXPECT_EQ(ep.flag, 1);
  EXPECT_EQ(ep.intensity, 1.0f);

  qorEngineApi api;
  EXPECT_TRUE(BytesZero(api, 0, sizeof(api)));
  qorViewRndModule view;
  EXPECT_TRUE(BytesZero(view, 0, sizeof(view)));
  qorEventItem ev;
  EXPECT_TRUE(BytesZero(ev, 0, sizeof(ev)));
  // Only the rectangle of a rect key is checked: it starts as the unit box.
  qorRectKey rk;
  ExpectUnit(rk.rect);
}

TEST(ItemParam, PrimaryIdsAreDistinctAndInTheirGroups) {
  // The group is the high 16 bits of an id; for example 0x20003 >> 16 gives group 2.
  const std::pair<int32_t, int32_t> groups[] = {
      // {id, expected group (id >> 16)}
      {QOR_PARAM_ITEM_TYPE, 1},    {QOR_PARAM_COLOR_9, 1}, {QOR_PARAM_SWITCH_OVERLAP, 1}, {QOR_PARAM_ATTACH_NEW, 2},
      {QOR_PARAM_SHOW_ITEMS, 2},   {QOR_KEYS_FLAG_POS, 2}, {QOR_KEYS_RETIME, 2},          {QOR_TIME_TRIMMING, 3},
      {QOR_TIME_RAW_MEDIA_END, 3}, {QOR_FLAG_FREEZE, 4},   {QOR_FLAG_TEXT_CHAR, 4},
  };
  for (const auto& g : groups) EXPECT_EQ(g.first >> 16, g.second) << std::hex << g.first;

  const int32_t ids[] = {
      QOR_PARAM_ITEM_TYPE,
      QOR_PARAM_ITEM_NAME,
      QOR_PARAM_MEDIA_DUR,
      QOR_PARAM_VIDEO_WIDTH,
      QOR_PARAM_VIDEO_HEIGHT,
      QOR_PARAM_FRAME_TIME,
      QOR_PARAM_FILE_NAME,
      QOR_PARAM_MEDIA_REPLACE,
      QOR_PARAM_THUMB_STRIP,
      QOR_PARAM_ITEM_ID,
      QOR_PARAM_SAMPLE_RATE,
      QOR_PARAM_CHANNELS,
      QOR_PARAM_MEDIA_RECORD,
      QOR_PARAM_AUDIO_DETACH,
      QOR_PARAM_AUDIO_TRACK_NUM,
      QOR_PARAM_AUDIO_TRACK_SEL,
      QOR_PARAM_SPEECH_TYPE,
      QOR_PARAM_SPEECH_FILE,
      QOR_PARAM_AUDIO_SPEED,
      QOR_PARAM_DENOISE,
      QOR_PARAM_IS_PICTURE,
      QOR_PARAM_GROUP,
      QOR_PARAM_HAS_SUBITEMS,
      QOR_PARAM_EDIT_MODE,
      QOR_PARAM_MEDIA_MISSING,
      QOR_PARAM_SAVE_PRESET,
      QOR_PARAM_RIPPLE_REMOVE,
      QOR_PARAM_ITEM_MEDIA,
      QOR_PARAM_FLAG,
      QOR_PARAM_ITEM_HIDE,
      QOR_PARAM_GROUP_INDEX,
      QOR_PARAM_ITEM_TOP_VIEW,
      QOR_PARAM_USE_AUDIO,
      QOR_PARAM_MOVIE_RECT,
      QOR_PARAM_VIDEO_RECT,
      QOR_PARAM_RECT_IN_PARENT,
      QOR_PARAM_VERTICES,
      QOR_PARAM_POSITION,
      QOR_PARAM_SCALE,
      QOR_PARAM_CONTENT_RATIO,
      QOR_PARAM_MATRIX,
      QOR_PARAM_CONTENT_SCALE,
      QOR_PARAM_QUAD,
      QOR_PARAM_CROP_SHIFT,
      QOR_PARAM_CROP,
      QOR_PARAM_ANGLE,
      QOR_PARAM_FLIP_X,
      QOR_PARAM_FLIP_Y,
      QOR_PARAM_ALPHA,
      QOR_PARAM_SPEED,
      QOR_PARAM_UPEND,
      QOR_PARAM_VALUE,
      QOR_PARAM_POS_OFFSET,
      QOR_PARAM_RESET,
      QOR_PARAM_SUBTEXT,
      QOR_PARAM_ITEM_PREV,
      QOR_PARAM_ITEM_NEXT,
      QOR_PARAM_TRACK,
      QOR_PARAM_COLOR,
      QOR_PARAM_COLOR_TEMP,
      QOR_PARAM_COLOR_HUE,
      QOR_PARAM_COLOR_BRIGHT,
      QOR_PARAM_COLOR_CONTRAST,
      QOR_PARAM_COLOR_HIGHLIGHT,
      QOR_PARAM_COLOR_SHADOW,
      QOR_PARAM_COLOR_SATURATION,
      QOR_PARAM_COLOR_SHARPNESS,
      QOR_PARAM_COLOR_9,
      QOR_PARAM_FACE,
      QOR_PARAM_REPEAT,
      QOR_PARAM_MASK,
      QOR_PARAM_ENTER_TYPE,
      QOR_PARAM_ENTER_TIME,
      QOR_PARAM_LEAVE_TYPE,
      QOR_PARAM_LEAVE_TIME,
      QOR_PARAM_MASK_TYPE,
      QOR_PARAM_MASK_BLUR,
      QOR_PARAM_MASK_REVERSE,
      QOR_PARAM_MASK_CORNER,
      QOR_PARAM_KEY_COLOR,
      QOR_PARAM_KEY_TOLERANCE,
      QOR_PARAM_KEY_STRENGTH,
      QOR_PARAM_MASK_ENSURE,
      QOR_PARAM_MASK_POINTS,
      QOR_PARAM_TEXT_FONT_FILE,
      QOR_PARAM_TEXT_COLOR,
      QOR_PARAM_TEXT_BOLD,
      QOR_PARAM_TEXT_UNDERLINE,
      QOR_PARAM_TEXT_ITALIC,
      QOR_PARAM_TEXT_ALPHA,
      QOR_PARAM_TEXT_CHAR_SPACE,
      QOR_PARAM_TEXT_LINE_SPACE,
      QOR_PARAM_TEXT_ALIGN,
      QOR_PARAM_SUBTITLES,
      QOR_PARAM_SENTENCES,
      QOR_PARAM_TEXT_BORDER,
      QOR_PARAM_TEXT_BORDER_COLOR,
      QOR_PARAM_TEXT_BORDER_WIDTH,
      QOR_PARAM_TEXT_SHADOW,
      QOR_PARAM_TEXT_SHADOW_COLOR,
      QOR_PARAM_TEXT_SHADOW_ALPHA,
      QOR_PARAM_TEXT_SHADOW_BLUR,
      QOR_PARAM_TEXT_SHADOW_DIST,
      QOR_PARAM_TEXT_SHADOW_ANGLE,
      QOR_PARAM_TEXT_BOX,
      QOR_PARAM_TEXT_BOX_COLOR,
      QOR_PARAM_TEXT_BOX_ALPHA,
      QOR_PARAM_TEXT,
      QOR_PARAM_TEXT_FONT_NAME,
      QOR_PARAM_FRAME_NUMBER,
      QOR_PARAM_SHOW_TIME,
      QOR_PARAM_SPEED_CURVE,
      QOR_PARAM_CURVE_TYPE,
      QOR_PARAM_SHAPE_ADD,
      QOR_PARAM_SHAPE_DELETE,
      QOR_PARAM_SHAPE_PARAM,
      QOR_PARAM_SHAPE_LIST,
      QOR_PARAM_VOLUME,
      QOR_PARAM_FADE_IN,
      QOR_PARAM_FADE_OUT,
      QOR_PARAM_MUTE,
      QOR_PARAM_RESAMPLE_SPEED,
      QOR_PARAM_FILTER_VALUE,
      QOR_PARAM_EFFECT_VALUE,
      QOR_PARAM_EFFECT_INSIDE,
      QOR_PARAM_SWITCH_OVERLAP,
      QOR_PARAM_ATTACH_NEW,
      QOR_PARAM_ATTACH_REMOVE,
      QOR_PARAM_ATTACH_MOVE,
      QOR_PARAM_PARENT,
      QOR_PARAM_SUBITEM_AT,
      QOR_PARAM_SUBTT_MERGE,
      QOR_PARAM_SPEECH_SUBTT,
      QOR_PARAM_SHOW_ITEMS,
      QOR_KEYS_FLAG_POS,
      QOR_KEYS_VIDEO_POSITION,
      QOR_KEYS_ANGLE,
      QOR_KEYS_ALPHA,
      QOR_KEYS_VALUE,
      QOR_KEYS_SCALE,
      QOR_KEYS_POSITION,
      QOR_KEYS_COLOR_TEMP,
      QOR_KEYS_COLOR_HUE,
      QOR_KEYS_COLOR_BRIGHT,
      QOR_KEYS_COLOR_CONTRAST,
      QOR_KEYS_COLOR_HIGHLIGHT,
      QOR_KEYS_COLOR_SHADOW,
      QOR_KEYS_COLOR_SATURATION,
      QOR_KEYS_COLOR_SHARPNESS,
      QOR_KEYS_COLOR_9,
      QOR_KEYS_FILTER_VALUE,
      QOR_KEYS_EFFECT_VALUE,
      QOR_KEYS_VOLUME,
      QOR_KEYS_RETIME,
      QOR_TIME_TRIMMING,
      QOR_TIME_MEDIA_POS,
      QOR_TIME_MEDIA_END,
      QOR_TIME_MEDIA_RANGE,
      QOR_TIME_MOVIE_POS,
      QOR_TIME_MOVIE_END,
      QOR_TIME_MOVIE_DUR,
      QOR_TIME_MOVIE_TO_MEDIA,
      QOR_TIME_MEDIA_TO_MOVIE,
      QOR_TIME_OFFSET_POS,
      QOR_TIME_RAW_MEDIA_POS,
      QOR_TIME_RAW_MEDIA_END,
      QOR_FLAG_FREEZE,
      QOR_FLAG_SELECTED,
      QOR_FLAG_TEXT_KEY,
      QOR_FLAG_TEXT_CLICK,
      QOR_FLAG_TEXT_CHAR,
  };
  std::set<int32_t> seen;
  // set::insert returns false in .second when the id is already present, which marks a duplicate.
  for (int32_t id : ids) EXPECT_TRUE(seen.insert(id).second) << "duplicate id 0x" << std::hex << id;
  // The colour values and their key lists run in the same order.
  EXPECT_EQ(QOR_PARAM_COLOR_9 - QOR_PARAM_COLOR_TEMP, QOR_KEYS_COLOR_9 - QOR_KEYS_COLOR_TEMP);
}

}  // namespace
