// The subtitle item's sentences, in-place editing, style values, sentence
// values, reset, speech file and SRT export, on a real item bound to the
// style packages of res/subtt through the real subtitle module.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "core/BaseInst.h"
#include "core/ItemParam.h"
#include "core/OsLayer.h"
#include "core/Result.h"
#include "item/ItemSubtt.h"
#include "support/TempDir.h"
#include "support/TestGL.h"

namespace {

// Checkout root from VELMO_SOURCE_DIR, or the working directory; the default style is expected at
// its res/subtt/default.
std::string SourceDir() {
  const char* s = std::getenv("VELMO_SOURCE_DIR");
  return s ? s : ".";
}

class SubttItem : public ::testing::Test {
 protected:
  // Exports go to a fresh temporary output folder per test; the GL context is made once and shared
  // by all tests.
  void SetUp() override {
    static velmo_test::GLContext* ctx = new velmo_test::GLContext;
    ASSERT_TRUE(ctx->ok());
    std::snprintf(inst_.materialFolder, sizeof(inst_.materialFolder), "%s/res/", SourceDir().c_str());
    std::snprintf(inst_.outputFolder, sizeof(inst_.outputFolder), "%s", out_.path().c_str());
    inst_.movieWidth = 1280;
    inst_.movieHeight = 720;
    item_ = std::make_unique<CItemSubtt>(nullptr, &inst_);
    // Every test starts from an opened default-style subtitle item with its own text record, which
    // the tests dereference.
    ASSERT_EQ(item_->Open("subtt/default", 4), qor::kOk);
    ASSERT_EQ(item_->PrepareRenderer(), qor::kOk);
    ASSERT_NE(item_->ownTextProp, nullptr);
  }
  // Flag 1 passes the JSON text itself; the tests below pass 0 with a file path instead.
  int32_t Load(const std::string& json) { return item_->LoadSpeechResult(json.c_str(), 1); }
  std::vector<qorSubttText*> Sentences() {
    // Sentences in list order, head to tail.
    std::vector<qorSubttText*> v;
    POSITION p = item_->subTextList.GetHeadPosition();
    while (p) v.push_back(item_->subTextList.GetNext(p));
    return v;
  }
  int32_t Get(int32_t id) {
    // Preset to a value no case expects, so a GetParam that writes nothing fails the comparison.
    int32_t v = -12345;
    EXPECT_EQ(item_->GetParam(id, &v, nullptr, nullptr), qor::kOk);
    return v;
  }
  CBaseInst inst_;
  velmo_test::TempDir out_;
  std::unique_ptr<CItemSubtt> item_;
};

// Builds the recognition shape: wendal_result.utterances holding the given list.
std::string Utterances(const std::string& list) { return R"({"wendal_result":{"utterances":[)" + list + "]}}"; }
// The end is taken as text so a fractional end such as 1830.9 can be written verbatim.
std::string Utt(const char* text, int start, const char* end) {
  return std::string(R"({"transcript":")") + text + R"(","start_time":)" + std::to_string(start) + R"(,"end_time":)" +
         end + "}";
}

}  // namespace

TEST_F(SubttItem, NewItemTakesTheStyleDefaults) {
  // A fresh item takes its length, text and name from the default style, and curTextProp is its
  // own record while no sentence is selected.
  EXPECT_EQ(item_->itemType, 4);
  EXPECT_STREQ(item_->typeLabel, "字幕");
  EXPECT_EQ(item_->MediaEnd, 1999);
  EXPECT_EQ(item_->ownTextProp->Text, "默认文本");
  EXPECT_STREQ(item_->itemName, "默认文本");
  EXPECT_EQ(item_->ownTextProp->Path, SourceDir() + "/res/subtt/default");
  EXPECT_EQ(item_->curTextProp, item_->ownTextProp);
  ASSERT_NE(item_->resetTextProp, nullptr);
}

TEST_F(SubttItem, SpeechResultsBecomeSentences) {
  // A first utterance at 0 is dropped; a decreasing end stops the load.
  ASSERT_EQ(Load(Utterances(Utt("zero", 0, "500") + "," + Utt("a", 100, "1000") + "," + Utt("b", 1200, "3000") + "," +
                            Utt("c", 2000, "2500") + "," + Utt("d", 2600, "5000"))),
            qor::kOk);
  // Trace: zero starts at 0 and is dropped, a and b load, c ends at 2500 before b's 3000 so
  // loading stops there and d is never read; MediaEnd becomes the last kept end, 3000.
  auto s = Sentences();
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s[0]->Text, "a");
  EXPECT_EQ(s[1]->Text, "b");
  EXPECT_EQ(item_->MediaEnd, 3000);
  // Opacity is Alpha * 100 / 255 truncated: 255 gives 100 and, further down, 128 gives 50.
  EXPECT_EQ(s[0]->keyfrmAlpha, 100) << "Alpha 255 gives opacity 100";

  // "wendal_result" wins over "sentences"; fractional ends are truncated;
  // the recognition shape is sorted by start.
  ASSERT_EQ(Load(R"({"sentences":[{"text":"no","begin_time":5,"end_time":9}],)"
                 R"("wendal_result":{"utterances":[{"transcript":"late","start_time":900,"end_time":1830.9},)"
                 R"({"transcript":"early","start_time":100,"end_time":1900}]}})"),
            qor::kOk);
  s = Sentences();
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s[0]->Text, "early") << "1900 >= 1830: both kept, then sorted by start";
  EXPECT_EQ(s[1]->Text, "late");
  // 1830.9 is cut to 1830, not rounded.
  EXPECT_EQ(s[1]->End, 1830);

  // An empty list empties and keeps MediaEnd.
  int64_t end = item_->MediaEnd;
  EXPECT_EQ(Load(Utterances("")), qor::kOk);
  EXPECT_TRUE(Sentences().empty());
  EXPECT_EQ(item_->MediaEnd, end);

  // Failures leave the list alone.
  Load(Utterances(Utt("x", 10, "20")));
  // A wendal_result without utterances, invalid JSON and a missing path each fail; the parse
  // failure returns -1, the others kErrFailed, and the one seeded sentence stays.
  EXPECT_EQ(Load(R"({"wendal_result":{}})"), qor::kErrFailed);
  EXPECT_EQ(Load("{not json"), -1);
  EXPECT_EQ(item_->LoadSpeechResult(out_.file("missing.json").c_str(), 0), qor::kErrFailed);
  EXPECT_EQ(Sentences().size(), 1u);

  // The second shape from a file, not sorted; Alpha 128 gives opacity 50.
  item_->ownTextProp->Alpha = 128;
  velmo_test::WriteFileText(out_.file("s.json"), R"({"sentences":[{"text":"two","begin_time":500,"end_time":900},)"
                                                 R"({"text":"one","begin_time":100,"end_time":950}]})");
  // The sentences shape keeps file order, so two stays first despite its later start.
  EXPECT_EQ(item_->LoadSpeechResult(out_.file("s.json").c_str(), 0), qor::kOk);
  s = Sentences();
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s[0]->Text, "two");
  EXPECT_EQ(s[0]->keyfrmAlpha, 50);
}

TEST_F(SubttItem, SrtFilesLoadThroughTheImporter) {
  // The first cue starts at 00:00:00,000 and is kept (a file's cue at 0 is
  // the user's line, not a missing time).
  velmo_test::WriteFileText(out_.file("a.srt"),
                            "1\r\n00:00:00,000 --> 00:00:00,800\r\nFirst\r\n\r\n"
                            "2\r\n00:00:01,000 --> 00:00:02,500\r\nHello\r\n\r\n");
  // Flag 0 reads a path; the .srt file is parsed into cues with millisecond times.
  ASSERT_EQ(item_->LoadSpeechResult(out_.file("a.srt").c_str(), 0), qor::kOk);
  auto s = Sentences();
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s[0]->Text, "First");
  EXPECT_EQ(s[0]->Start, 0);
  EXPECT_EQ(s[0]->End, 800);
  EXPECT_EQ(s[1]->Text, "Hello");
  EXPECT_EQ(s[1]->Start, 1000);
  EXPECT_EQ(s[1]->End, 2500);
}

TEST_F(SubttItem, CharToByteOffsetTable) {
  struct Case {
    std::string text;
    int n;
    int want;
  } cases[] = {
      {"a\r\nb", 2, 3},  // CR LF is one character
      {"a\tb", 1, 2},    // a TAB is none
      {"abc", 9, 3},     // past the end: the length
      {"\xE4\xB8\xAD"
       "b",
       1, 3},  // three-byte character
      {"\x80"
       "ab",
       1, 2},  // stray continuation byte skipped
      {"", 0, 0},
  };
  // The offset is the byte position after n characters, counting CR LF as one character, a TAB as
  // none and each multi-byte UTF-8 sequence as one.
  for (const auto& c : cases) EXPECT_EQ(item_->CharToByteOffset(c.text, c.n), c.want) << c.text;
}

TEST_F(SubttItem, EditingInPlace) {
  auto* p = item_->ownTextProp;
  // Character input is refused until editing is switched on.
  EXPECT_EQ(item_->OnTextChar('x'), qor::kErrFailed) << "editing off";
  item_->SetParam(QOR_PARAM_TEXT_EDIT, 1, 0, nullptr);
  p->Text.clear();
  // A caret index past the end of the empty text still inserts at the end, leaving the caret after
  // h.
  p->caretIndex = 7;
  ASSERT_EQ(item_->OnTextChar('h'), qor::kOk);
  EXPECT_EQ(p->Text, "h");
  EXPECT_EQ(item_->caretPos, 1);
  EXPECT_EQ(p->caretColumn, 1);
  // 0x4E2D is stored as its three UTF-8 bytes, while caretPos counts characters and moves to 2.
  ASSERT_EQ(item_->OnTextChar(0x4E2D), qor::kOk);  // a CJK character
  EXPECT_EQ(p->Text, "h\xE4\xB8\xAD");
  EXPECT_EQ(item_->caretPos, 2);

  // The key action sits in the upper 32 bits: 1 press, 2 release, 3 repeat; only a release edits
  // the text.
  const int64_t release = 2LL << 32, press = 1LL << 32, repeat = 3LL << 32;
  EXPECT_EQ(item_->OnTextKey(259, press), qor::kOk);
  EXPECT_EQ(item_->OnTextKey(259, repeat), qor::kOk);
  EXPECT_EQ(p->Text, "h\xE4\xB8\xAD") << "press and repeat change nothing";
  EXPECT_EQ(item_->OnTextKey(259, release), qor::kOk);
  EXPECT_EQ(p->Text, "h");
  // Key 257 inserts a newline at the caret.
  EXPECT_EQ(item_->OnTextKey(257, release), qor::kOk);
  EXPECT_EQ(p->Text, "h\n");
  item_->caretPos = 0;
  EXPECT_EQ(item_->OnTextKey(259, release), qor::kOk);
  EXPECT_EQ(p->Text, "h\n") << "Backspace at 0";
  EXPECT_EQ(item_->OnTextKey(261, release), qor::kOk);
  EXPECT_EQ(p->Text, "\n") << "Delete removes the character at the caret";
  int line = p->caretLine;
  // Key 264 moves the caret one line down.
  EXPECT_EQ(item_->OnTextKey(264, release), qor::kOk);
  EXPECT_EQ(p->caretLine, line + 1);

  // A click outside every glyph leaves the caret but shows it.
  EXPECT_EQ(item_->OnTextClick(5, 5), qor::kErrState) << "no glyph boxes yet";
  // One line with two glyph boxes side by side; the click at (12, 0) lands in the second, giving
  // column 1.
  p->MutableLineRects().push_back({RECTF(), RECTF()});
  (*p->glyphLines)[0][0] = {0, 10, 10, -10};
  (*p->glyphLines)[0][1] = {10, 10, 20, -10};
  p->posX = -1, p->posY = -1;  // origin at (0, 0)
  p->caretColumn = 5;
  p->caretVisible = 0;
  // A click far outside both boxes keeps column 5 but makes the caret visible.
  EXPECT_EQ(item_->OnTextClick(500, 500), qor::kOk);
  EXPECT_EQ(p->caretColumn, 5);
  EXPECT_EQ(p->caretVisible, 1);
  EXPECT_EQ(item_->OnTextClick(12, 0), qor::kOk);
  EXPECT_EQ(p->caretColumn, 1);
}

TEST_F(SubttItem, StyleValuesReadBack) {
  struct Case {
    int32_t id, write, stored, read;
  } cases[] = {
      {QOR_PARAM_TEXT_SHADOW_ALPHA, 50, 127, 49},
      {QOR_PARAM_TEXT_BOX_ALPHA, 100, 255, 100},
      {QOR_PARAM_TEXT_BOLD, -1, 0, 0},
      {QOR_PARAM_TEXT_BOLD, 3, 1, 1},
      {QOR_PARAM_TEXT_OUTLINE, -1, 1, 1},
      {QOR_PARAM_TEXT_COLOR, 0x00FF8000, 0xFF8000, (int32_t)0xFFFF8000},
      {QOR_PARAM_TEXT_LINE_SPACE, 7, 7, 7},
  };
  // Percent alphas are stored as 0..255 and read back truncated: 50 is stored as 127 (50 * 255 /
  // 100 = 127.5) and reads as 49 (127 * 100 / 255 = 49.8), while 100 round-trips through 255; bold
  // clamps into 0..1, the outline turns -1 into 1, and a colour reads back with an opaque alpha
  // byte added, 0xFF8000 becoming 0xFFFF8000.
  auto* p = item_->ownTextProp;
  for (const auto& c : cases) {
    ASSERT_EQ(item_->SetParam(c.id, c.write, 0, nullptr), qor::kOk);
    int32_t stored = 0;
    switch (c.id) {
      case QOR_PARAM_TEXT_SHADOW_ALPHA:
        stored = p->shadowColorAlpha;
        break;
      case QOR_PARAM_TEXT_BOX_ALPHA:
        stored = p->boxColorApha;
        break;
      case QOR_PARAM_TEXT_BOLD:
        stored = p->Bold;
        break;
      case QOR_PARAM_TEXT_OUTLINE:
        stored = p->Border;
        break;
      case QOR_PARAM_TEXT_COLOR:
        // Repacks the three stored channels for comparison with the written RGB value.
        stored = p->colorRed << 16 | p->colorGreen << 8 | p->colorBlue;
        break;
      default:
        stored = p->lineSpace;
    }
    EXPECT_EQ(stored, c.stored) << std::hex << c.id;
    EXPECT_EQ(Get(c.id), c.read) << std::hex << c.id;
  }
}

TEST_F(SubttItem, LongTextsAreCutOnCharacterBoundaries) {
  struct Case {
    std::string text;
    size_t want;
  } cases[] = {
      {std::string(300, 'a'), 248},
      {[] {
         std::string s;
         for (int i = 0; i < 100; ++i) s += "\xE4\xB8\xAD";
         return s;
       }(),
       249},
      {std::string(247, 'a') + "\xE4\xB8\xAD\xE4\xB8\xAD", 250},
      {"short", 5},
  };
  // Every character that starts before byte 248 is kept whole: 300 ASCII bytes keep 248, the 83rd
  // three-byte character starts at 246 and ends at 249, and after 247 ASCII bytes one more
  // three-byte character ends at 250.
  for (const auto& c : cases) {
    ASSERT_EQ(item_->SetParam(QOR_PARAM_TEXT, 0, 0, (void*)c.text.c_str()), qor::kOk);
    const char* got = nullptr;
    int64_t len = 0;
    // GetParam hands back the stored text and its byte length through pointers.
    ASSERT_EQ(item_->GetParam(QOR_PARAM_TEXT, nullptr, &len, &got), qor::kOk);
    EXPECT_EQ((size_t)len, c.want);
    EXPECT_EQ(std::string(got), c.text.substr(0, c.want));
  }
}

TEST_F(SubttItem, SentenceValuesKindsAndReplace) {
  item_->MoviePos = 2000;
  item_->AddSubText("a", 0, 1000);
  item_->AddSubText("b", 1000, 2000);
  auto s = Sentences();
  // Alpha with none selected: every sentence, the item's own stays.
  int32_t alpha = item_->Alpha;
  ASSERT_EQ(item_->SetParam(QOR_PARAM_ALPHA, 40, 0, nullptr), qor::kOk);
  EXPECT_EQ(s[0]->keyfrmAlpha, 40);
  EXPECT_EQ(s[1]->keyfrmAlpha, 40);
  EXPECT_EQ(item_->Alpha, alpha);

  struct Kinds {
    int a, b;
    int32_t result, kind;
  } kinds[] = {{0, 3, qor::kOk, 3}, {3, 3, qor::kOk, 3}, {3, 0, qor::kErrState, 0}};
  // A leading sentence with kind 0 does not stop the read when the rest agree on 3, but 3 followed
  // by 0 answers kErrState.
  for (const auto& k : kinds) {
    s[0]->enterType = k.a, s[1]->enterType = k.b;
    int32_t v = 0;
    EXPECT_EQ(item_->GetParam(QOR_PARAM_ENTER_TYPE, &v, nullptr, nullptr), k.result);
    if (k.result == qor::kOk) {
      EXPECT_EQ(v, k.kind);
    }
  }

  // Replace at 7000 on an item at 2000 adds "text" 5000..6999.
  ASSERT_EQ(item_->SetParam(QOR_PARAM_REPLACE_MEDIA, 0, 7000, nullptr), qor::kOk);
  // The new sentence lasts 1999 ms, the same value a new item takes as MediaEnd, and the item
  // grows to cover it.
  s = Sentences();
  ASSERT_EQ(s.size(), 3u);
  EXPECT_EQ(s[2]->Text, "text");
  EXPECT_EQ(s[2]->Start, 5000);
  EXPECT_EQ(s[2]->End, 6999);
  EXPECT_GE(item_->MediaEnd, 6999);

  // A style write with one selected sentence gives it its own record.
  s[1]->selected = 1;
  // Only the selected sentence gets a record of its own, carrying its text b; the item's record
  // stays non-italic, and the read now comes from the selected sentence.
  ASSERT_EQ(item_->SetParam(QOR_PARAM_TEXT_ITALIC, 1, 0, nullptr), qor::kOk);
  ASSERT_NE(s[1]->subttTextProp, nullptr);
  EXPECT_EQ(s[1]->subttTextProp->Italic, 1);
  EXPECT_EQ(s[1]->subttTextProp->Text, "b");
  EXPECT_EQ(item_->ownTextProp->Italic, 0);
  EXPECT_EQ(Get(QOR_PARAM_TEXT_ITALIC), 1);
}

TEST_F(SubttItem, ResetRestoresTheStyle) {
  item_->SetParam(QOR_PARAM_TEXT_COLOR, 0x123456, 0, nullptr);
  item_->vertexPosX = 0.5f;
  item_->Value = 3;
  // Reset puts back the style's white colour, Value 100 and the style's position, but keeps the
  // current text.
  ASSERT_EQ(item_->SetParam(QOR_PARAM_RESET, 0, 0, nullptr), qor::kOk);
  EXPECT_EQ(Get(QOR_PARAM_TEXT_COLOR), (int32_t)0xFFFFFFFF);
  EXPECT_EQ(item_->Value, 100);
  EXPECT_FLOAT_EQ(item_->vertexPosX, item_->ownTextProp->posX);
  EXPECT_EQ(item_->ownTextProp->Text, "默认文本") << "the text stays";
}

TEST_F(SubttItem, SrtExportBytesAndFailures) {
  const char* path = nullptr;
  // Exporting with no sentences fails with kErrState.
  EXPECT_EQ(item_->GetParam(QOR_PARAM_SUBTITLE_FILE, nullptr, nullptr, &path), qor::kErrState) << "no sentences";
  item_->AddSubText("Hello", 3723004, 3725000);
  item_->AddSubText("two\nlines", 0, 999);
  // Entries are numbered in list order, not time order, after a UTF-8 byte order mark, with CR LF
  // separators and an inner newline kept as is; 3723004 ms prints as 01:02:03,004.
  ASSERT_EQ(item_->GetParam(QOR_PARAM_SUBTITLE_FILE, nullptr, nullptr, &path), qor::kOk);
  ASSERT_NE(path, nullptr);
  std::string first = path;
  // The export file lies inside the output folder.
  EXPECT_EQ(first.rfind(out_.path(), 0), 0u);
  EXPECT_EQ(velmo_test::ReadFileText(first),
            "\xEF\xBB\xBF"
            "1\r\n01:02:03,004 --> 01:02:05,000\r\nHello\r\n\r\n"
            "2\r\n00:00:00,000 --> 00:00:00,999\r\ntwo\nlines\r\n\r\n");
  // A second read answers the first file unchanged.
  item_->AddSubText("more", 5000, 6000);
  // The first path is answered again although a sentence was added.
  ASSERT_EQ(item_->GetParam(QOR_PARAM_SUBTITLE_FILE, nullptr, nullptr, &path), qor::kOk);
  EXPECT_EQ(std::string(path), first);

  // An output folder that cannot take the file: a failure and no path.
  CItemSubtt other(nullptr, &inst_);
  other.Open("subtt/default", 4);
  other.PrepareRenderer();
  other.AddSubText("x", 0, 10);
  // inst_ is shared, so pointing its output folder at a missing directory affects this other
  // item's export.
  std::snprintf(inst_.outputFolder, sizeof(inst_.outputFolder), "%s", out_.file("no/such/folder/").c_str());
  path = nullptr;
  EXPECT_EQ(other.GetParam(QOR_PARAM_SUBTITLE_FILE, nullptr, nullptr, &path), qor::kErrFailed);
  EXPECT_EQ(path, nullptr);
  // After the failure the item holds no export path.
  EXPECT_TRUE(other.exportPath == nullptr || other.exportPath[0] == 0);
}

TEST_F(SubttItem, ClearingTheSpeechFileDeletesOnlyGeneratedFiles) {
  velmo_test::TempDir material;
  // Only files directly in this material folder can count as generated.
  std::snprintf(inst_.materialFolder, sizeof(inst_.materialFolder), "%s", material.path().c_str());
  struct Case {
    std::string path;
    bool deleted;
  } cases[] = {
      {material.file("qorSpeech_1a2b.spc"), true},
      {material.file("qorSpeech_1a2b.wav"), false},
      {material.file("notes.spc"), false},
      {out_.file("qorSpeech_elsewhere.spc"), false},
  };
  // Each file is written, set and then cleared: only a qorSpeech_ name with the .spc ending
  // directly in the material folder is removed, while other names, endings or folders survive.
  for (const auto& c : cases) {
    ASSERT_TRUE(velmo_test::WriteFileText(c.path, "data"));
    ASSERT_EQ(item_->SetParam(QOR_PARAM_SPEECH_FILE, 0, 0, (void*)c.path.c_str()), qor::kOk);
    const char* held = nullptr;
    item_->GetParam(QOR_PARAM_SPEECH_FILE, nullptr, nullptr, &held);
    EXPECT_STREQ(held, c.path.c_str());
    ASSERT_EQ(item_->SetParam(QOR_PARAM_SPEECH_FILE, 0, 0, nullptr), qor::kOk);
    EXPECT_EQ(item_->speechFile, nullptr);
    struct stat st;
    EXPECT_EQ(stat(c.path.c_str(), &st) != 0, c.deleted) << c.path;
  }
  // A subfolder, or a path climbing out with .., is not treated as generated either.
  EXPECT_FALSE(
      CItemSubtt::IsGeneratedSpeechFile((material.path() + "sub/qorSpeech_1.spc").c_str(), material.path().c_str()));
  EXPECT_FALSE(
      CItemSubtt::IsGeneratedSpeechFile((material.path() + "../qorSpeech_1.spc").c_str(), material.path().c_str()));
}

TEST_F(SubttItem, AttachedSentenceCarriesTheTimes) {
  item_->MoviePos = 1000;
  item_->AddSubText("a", 200, 900);
  qorSubttText* s = Sentences()[0];
  // Attaching a sentence makes the item's timeline span MoviePos plus the sentence times: 1000 +
  // 200 = 1200 to 1000 + 900 = 1900, 700 ms long.
  ASSERT_EQ(item_->SetParam(QOR_PARAM_SUB_TEXT, 0, 0, s), qor::kOk);
  EXPECT_EQ(item_->GetMoviePos(), 1200);
  EXPECT_EQ(item_->GetMovieEnd(), 1900);
  EXPECT_EQ(item_->GetDuration(), 700);
  // While attached, a new media end is written to the sentence's End.
  item_->SetMediaEnd(1500);
  EXPECT_EQ(s->End, 1500);
  // Detaching with null restores the item's own times.
  item_->SetParam(QOR_PARAM_SUB_TEXT, 0, 0, nullptr);
  EXPECT_EQ(item_->GetMoviePos(), 1000);
}

TEST_F(SubttItem, JoiningMovesTheOtherItemsContent) {
  item_->MoviePos = 1000;
  item_->MediaEnd = 1999;
  // The item's own text becomes its first sentence, spanning 0..1999.
  item_->ownTextProp->Text = "first";
  auto* other = new CItemSubtt(nullptr, &inst_);  // destroyed by the join
  other->Open("subtt/default", 4);
  other->PrepareRenderer();
  other->MoviePos = 4000;
  other->AddSubText("x", 0, 500);
  other->AddSubText("y", 600, 3000);
  other->MediaEnd = 3000;
  other->subTextList.GetHead()->selected = 1;
  // The other item's sentences shift by 4000 - 1000 = 3000: x starts at 3000, y ends at 3000 +
  // 3000 = 6000, selections are cleared, and that end of 6000 becomes MediaEnd.
  ASSERT_EQ(item_->SetParam(QOR_PARAM_JOIN_ITEM, 0, 0, static_cast<CItemBase*>(other)), qor::kOk);
  auto s = Sentences();
  ASSERT_EQ(s.size(), 3u);
  EXPECT_EQ(s[0]->Text, "first");
  EXPECT_EQ(s[0]->Start, 0);
  EXPECT_EQ(s[0]->End, 1999);
  EXPECT_EQ(s[1]->Text, "x");
  EXPECT_EQ(s[1]->Start, 3000);
  EXPECT_EQ(s[1]->selected, 0);
  EXPECT_EQ(s[2]->End, 6000);
  EXPECT_EQ(item_->MediaEnd, 4000 + 3000 - 1000) << "the joined item's end";
}
