/*
 * Keeps a subtitle item's timed sentences and edits the sentence under the play head on the
 * canvas. LoadSpeechResult fills the list from a recognition result, a sentence document or a
 * converted subtitle file, through AddSubText, and sorts it when the source is a recognition
 * result. FindSubTextAt finds the sentence under a movie time, and SelectSubTextAt copies it into
 * the current record and the item name. The key, character and click handlers go through
 * EditTarget, which picks the text and the record that holds the caret, and they use
 * CharToByteOffset to turn the caret's character index into a byte offset. itemLock guards the
 * list and the text being edited.
 */
#include "item/ItemSubttText.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/BaseIO.h"
#include "core/BaseInst.h"
#include "core/ItemParam.h"
#include "core/MediaUrl.h"
#include "core/OsLayer.h"
#include "core/RellJson.h"
#include "core/Result.h"
#include "core/SubttImport.h"

using namespace qor;

namespace {
// A speech result or sentence document that does not parse.
constexpr int32_t kParseFailed = -1;
// Key codes and actions of the window layer.
constexpr int32_t kKeyEnter = 257, kKeyBackspace = 259, kKeyDelete = 261, kKeyRight = 262, kKeyLeft = 263,
                  kKeyDown = 264, kKeyUp = 265;
// The action is read from the upper 32 bits of a key event's arg. Only a release makes a key act.
constexpr int32_t kActionRelease = 2;
}  // namespace

CItemSubttText::CItemSubttText(CMovieTrack* track, CBaseInst* inst) : CItemAnmt(track, inst) {}

// curTextProp is not deleted here: it points at one of these records or at a sentence's own
// record.
CItemSubttText::~CItemSubttText() {
  ClearSentences();
  delete ownTextProp;
  delete resetTextProp;
  delete[] exportPath;
}

// With a nonzero flag, `source` is the JSON text itself. Otherwise it is a path: a file whose
// extension marks it as a subtitle is converted to JSON, and any other file is read and parsed.
int32_t CItemSubttText::LoadSpeechResult(const char* source, int32_t flag) {
  if (!source) return kErrArg;
  CRellJson doc;
  // Cues of a subtitle file may start at 0 (the first line of most files);
  // recognition results and sentence documents need a start above 0.
  bool subtitleFile = false;
  if (flag) {
    if (doc.Parse(source, 0) != kOk) return kParseFailed;
  } else if (MediaTrackTypeFromExt(source) == 4) {
    if (SubtitleFileToJson(source, &doc) != kOk) return kErrFailed;
    subtitleFile = true;
  } else {
    CIORead reader;
    char* text = nullptr;
    if (reader.Read(source, &text) < 1 || !text) return kErrFailed;
    if (doc.Parse(text, 0) != kOk) return kParseFailed;
  }
  CJsonNode* root = doc.GetRoot();
  if (!root) return kParseFailed;
  // A "wendal_result" node or item marks a recognition result, which keeps its sentences under
  // "utterances" with transcript/start_time/end_time keys. Otherwise the sentences are under
  // "sentences" with text/begin_time/end_time keys.
  bool speech = root->FindNode("wendal_result") != nullptr || root->FindItem("wendal_result") != nullptr;
  CJsonNode* list = nullptr;
  const char *textKey, *startKey, *endKey;
  if (speech) {
    CJsonNode* result = root->FindNode("wendal_result");
    list = result ? result->FindNode("utterances") : nullptr;
    textKey = "transcript", startKey = "start_time", endKey = "end_time";
  } else {
    list = root->FindNode("sentences");
    textKey = "text", startKey = "begin_time", endKey = "end_time";
  }
  if (!list) return kErrFailed;
  // The lock is taken only after parsing has succeeded, so a failed load leaves the old sentences
  // in place.
  CAutoLock lock(&itemLock);
  ClearSentences();
  int64_t maxEnd = 0;
  POSITION pos = list->m_lstNode.GetHeadPosition();
  while (pos) {
    CJsonNode* e = list->m_lstNode.GetNext(pos);
    if (!e) continue;
    const char* text = e->GetValue(textKey);
    // The start is read as an integer and the end as a double cut to an integer.
    int32_t start = e->GetInt(startKey, false, 0);
    int64_t end = (int64_t)e->GetDouble(endKey, false, 0.0);
    if (!text || start < (subtitleFile ? 0 : 1) || end <= 0) continue;
    // Reading stops at the first entry that ends before the last kept one. For ends 1000, 3000,
    // 2500, 4000 only the first two are kept. MediaEnd follows the last kept end.
    if (end < maxEnd) break;
    AddSubText(text, start, end);
    maxEnd = end;
    MediaEnd = end;
  }
  if (speech) SortSubTexts();
  return kOk;
}

int32_t CItemSubttText::AddSubText(const char* text, int64_t start, int64_t end) {
  auto* s = new qorSubttText;
  s->Text = text ? text : "";
  s->Start = start;
  s->End = end;
  if (ownTextProp) {
    // Record alpha 0..255 becomes a percentage: 255 gives 100 and 128 gives 50. posY is stored
    // negated, and SelectSubTextAt negates it back.
    s->keyfrmAlpha = ownTextProp->Alpha * 100 / 255;
    s->keyfrmAngle = (int32_t)ownTextProp->Angle;
    s->vertexPosX = ownTextProp->posX;
    s->vertexPosY = -ownTextProp->posY;
    s->vertexScaleX = s->vertexScaleY = ownTextProp->Scale;
  } else {
    s->keyfrmAlpha = 100;
    s->keyfrmAngle = 0;
  }
  CAutoLock lock(&itemLock);
  subTextList.AddTail(s);
  return kOk;
}

int32_t CItemSubttText::SortSubTexts() {
  // While the engine is loading a project, the list keeps its order as stored.
  if (CBaseInst::IsLoading(m_pBaseInst)) return kOk;
  CAutoLock lock(&itemLock);
  std::vector<qorSubttText*> all;
  while (qorSubttText* s = subTextList.RemoveHead()) all.push_back(s);
  // stable_sort keeps sentences with equal starts in their list order.
  std::stable_sort(all.begin(), all.end(), [](qorSubttText* a, qorSubttText* b) { return a->Start < b->Start; });
  for (qorSubttText* s : all) subTextList.AddTail(s);
  return kOk;
}

qorSubttText* CItemSubttText::FindSubTextAt(int64_t t) {
  if (subTextList.GetCount() == 0) return nullptr;
  // Sentence times are relative to the item's movie position. Both ends match, so at a shared
  // boundary the earlier sentence in the list wins.
  int64_t r = t - MoviePos;
  POSITION pos = subTextList.GetHeadPosition();
  while (pos) {
    qorSubttText* s = subTextList.GetNext(pos);
    if (s && s->Start <= r && r <= s->End) return s;
  }
  return nullptr;
}

int32_t CItemSubttText::SelectSubTextAt(int64_t t) {
  if (!curTextProp) return kErrState;
  qorSubttText* s = FindSubTextAt(t);
  if (!s) return kOk;
  // A sentence with its own record becomes the current record, and it keeps pointing there after
  // this call.
  if (s->subttTextProp) curTextProp = s->subttTextProp;
  int64_t base = GetMoviePos();
  curTextProp->Text = s->Text;
  // The record's show times are absolute: for an item at 5000 and a sentence at 200..900, they are
  // 5200..5900.
  curTextProp->showStart = base + s->Start;
  curTextProp->showEnd = base + s->End;
  curTextProp->posX = s->vertexPosX;
  curTextProp->posY = -s->vertexPosY;
  curTextProp->Scale = s->vertexScaleX;
  SetDisplayText(s->Text.c_str());
  return kOk;
}

int32_t CItemSubttText::SetDisplayText(const char* text) {
  // CR and LF are dropped, and the copy is cut to fit itemName with a terminating zero.
  std::memset(itemName, 0, sizeof(itemName));
  size_t n = 0;
  for (const char* p = text; p && *p && n < sizeof(itemName) - 1; ++p)
    if (*p != '\r' && *p != '\n') itemName[n++] = *p;
  return kOk;
}

int32_t CItemSubttText::CopyTextProp(const qorSubttProp* src, qorSubttProp* dst) {
  // Two null records, or either one null, give kErrArg. The same record passed twice gives kOk
  // without change.
  if (!src || !dst || src == dst) return src && dst ? kOk : kErrArg;
  // Everything but the text and the layout boxes.
  std::string text = dst->Text, font = dst->Font, fontName = dst->fontName;
  qorSubttLines* lines = dst->lineRects;
  // The slice assignment copies the qorSubttPropData part. After it, dst gets back its own
  // lineRects pointer and text. dst also keeps its font and font name wherever src's are empty.
  static_cast<qorSubttPropData&>(*dst) = static_cast<const qorSubttPropData&>(*src);
  dst->lineRects = lines;
  dst->Text = text;
  if (src->Font.empty()) dst->Font = font;
  if (src->fontName.empty()) dst->fontName = fontName;
  return kOk;
}

int32_t CItemSubttText::CountSelected() {
  int32_t n = 0;
  POSITION pos = subTextList.GetHeadPosition();
  while (pos) {
    qorSubttText* s = subTextList.GetNext(pos);
    if (s && s->selected) ++n;
  }
  return n;
}

int32_t CItemSubttText::CharToByteOffset(const std::string& text, int32_t n) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const int32_t len = (int32_t)text.size();
  int32_t i = 0, counted = 0;
  while (i < len) {
    unsigned char c = p[i];
    // Continuation bytes with no lead and the bytes 0xFE and 0xFF are skipped without being
    // counted.
    if ((c >= 0x80 && c <= 0xBF) || c == 0xFE || c == 0xFF) {
      ++i;  // stray continuation byte or invalid lead
      continue;
    }
    int32_t size = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
    // Tabs, and an LF that follows a CR, take no caret position. For "a\tb" and n=1, 'a' counts,
    // the tab is skipped, and the result is 2, the offset of 'b'.
    bool counts = c != '\t' && !(c == '\n' && i > 0 && p[i - 1] == '\r');
    if (counts) {
      if (counted == n) return i;
      ++counted;
    }
    // A lead byte whose sequence runs past the end stops the walk at `len`, which is also the
    // result when n is past the last character.
    i = std::min(len, i + size);
  }
  return len;
}

void CItemSubttText::NotifyRedraw(int32_t delay) { CBaseInst::Notify(m_pBaseInst, kNotifyRedraw, 0, 0, this, delay); }

std::string* CItemSubttText::EditTarget(qorSubttProp** caretProp, bool forKey) {
  if (!editMode || !curTextProp) return nullptr;
  *caretProp = curTextProp;
  if (subTextList.GetCount() > 0) {
    int64_t now = m_pBaseInst ? m_pBaseInst->moviePos : 0;
    if (qorSubttText* s = FindSubTextAt(now)) {
      if (forKey && s->subttTextProp) *caretProp = s->subttTextProp;
      // Until the first edit, caretPos is taken from the record's caretIndex. After that it is
      // kept as typed.
      if (!textEdited) caretPos = (*caretProp)->caretIndex;
      return &s->Text;
    }
  }
  if (!textEdited) caretPos = (*caretProp)->caretIndex;
  return &curTextProp->Text;
}

int32_t CItemSubttText::OnTextChar(int32_t ch) {
  CAutoLock lock(&itemLock);
  qorSubttProp* prop = nullptr;
  std::string* text = EditTarget(&prop, false);
  if (!text) return kErrFailed;
  // Each call converts one UTF-16 unit to UTF-8 on its own.
  char16_t unit = (char16_t)ch;
  char bytes[8] = {};
  int32_t n = TextUtf16ToUtf8(&unit, 1, bytes, sizeof(bytes));
  if (n <= 0) return kErrFailed;
  if (!text->empty()) {
    int32_t at = CharToByteOffset(*text, caretPos);
    if (at < 0) return kOk;
    text->insert((size_t)at, bytes, (size_t)n);
    // caretColumn moves together with caretPos, so the record's caret follows the insertion.
    ++prop->caretColumn;
    ++caretPos;
  } else {
    text->append(bytes, (size_t)n);
    prop->caretColumn = 1;
    caretPos = 1;
  }
  textEdited = 1;
  NotifyRedraw();
  return kOk;
}

int32_t CItemSubttText::OnTextKey(int32_t key, int64_t arg) {
  CAutoLock lock(&itemLock);
  qorSubttProp* prop = nullptr;
  std::string* text = EditTarget(&prop, true);
  if (!text) return kErrFailed;
  // Presses and repeats are ignored but still return kOk.
  if ((int32_t)(arg >> 32) != kActionRelease) return kOk;
  switch (key) {
    case kKeyEnter:
      if (!text->empty()) {
        int32_t at = CharToByteOffset(*text, caretPos);
        if (at < 0) return kOk;
        text->insert((size_t)at, "\n");
        ++caretPos;
        ++prop->caretColumn;
      }
      break;
    case kKeyBackspace: {
      int32_t at = CharToByteOffset(*text, caretPos);
      // At position 0, or when the caret's offset is 0, there is nothing before the caret to
      // erase. Otherwise the bytes of the whole previous character are removed.
      if (at <= 0 || caretPos <= 0) return kOk;
      int32_t from = CharToByteOffset(*text, caretPos - 1);
      text->erase((size_t)from, (size_t)(at - from));
      --prop->caretColumn;
      --caretPos;
      break;
    }
    case kKeyDelete: {
      int32_t at = CharToByteOffset(*text, caretPos);
      // Delete removes the character at the caret and leaves the caret in place.
      if (text->empty() || at >= (int32_t)text->size()) return kOk;
      int32_t to = CharToByteOffset(*text, caretPos + 1);
      text->erase((size_t)at, (size_t)(to - at));
      break;
    }
    // The arrow keys move only the record's caret column and line. caretPos is left unchanged.
    case kKeyRight:
      ++prop->caretColumn;
      break;
    case kKeyLeft:
      --prop->caretColumn;
      break;
    case kKeyDown:
      ++prop->caretLine;
      break;
    case kKeyUp:
      --prop->caretLine;
      break;
    default:
      return kOk;
  }
  NotifyRedraw();
  textEdited = 1;
  return kOk;
}

int32_t CItemSubttText::OnTextClick(int32_t x, int64_t y) {
  CAutoLock lock(&itemLock);
  if (!editMode || !curTextProp || !curTextProp->glyphLines || curTextProp->glyphLines->empty()) return kErrState;
  int32_t w = m_pBaseInst ? m_pBaseInst->movieWidth : 0, h = m_pBaseInst ? m_pBaseInst->movieHeight : 0;
  // Record positions run from -1 to 1 across the movie: with posX 0 and a width of 1920, ox is
  // 960.
  int32_t ox = (int32_t)((curTextProp->posX + 1) * w / 2), oy = (int32_t)((curTextProp->posY + 1) * h / 2);
  const auto& line = curTextProp->glyphLines->front();
  // Only the first glyph line is searched. The caret goes to the first glyph whose vertical span
  // holds y and whose midpoint is at or right of x. A click past the last glyph leaves the column
  // as it was.
  for (size_t k = 0; k < line.size(); ++k) {
    const RECTF& b = line[k];
    int32_t l = (int32_t)b.left + ox, r = (int32_t)b.right + ox;
    int32_t hi = (int32_t)b.top + oy, lo = (int32_t)b.bottom + oy;
    if (lo <= y && y <= hi && x <= (l + r) / 2) {
      curTextProp->caretColumn = (int32_t)k;
      break;
    }
  }
  if (ownTextProp) ownTextProp->caretVisible = 1;
  return kOk;
}
