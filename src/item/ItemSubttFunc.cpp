/*
 * Gives subtitle items their sentence-aware times, the text record and its style parameters, edits
 * of the sentence list, joining of items into sentences, and export of the sentences as an SRT
 * file. While a sentence is attached, the time getters and setters read and write that sentence,
 * so the item stands for it. SetParam and GetParam first handle commands and times, then style ids
 * on the selected sentences' records or the record in use. After those come per-sentence values,
 * then the speech fields, and the base class gets anything else. List edits, merges and export
 * hold itemLock, and sentence edits clear exportPath so the next read writes the file again.
 */
#include "item/ItemSubttFunc.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/BaseIO.h"
#include "core/BaseInst.h"
#include "core/ItemParam.h"
#include "core/Md5Hash.h"
#include "core/OsLayer.h"
#include "core/Result.h"
#include "core/SubttEdit.h"
#include "item/ItemTrackServices.h"
#include "subtitle/SubttRnd.h"

using namespace qor;

namespace {
constexpr int32_t kExportPathSize = 1024;

// Packs 0xRRGGBB; bits above the low 24 are ignored.
void WriteColor(uint8_t* r, uint8_t* g, uint8_t* b, int32_t v) {
  *r = (uint8_t)((v >> 16) & 0xFF);
  *g = (uint8_t)((v >> 8) & 0xFF);
  *b = (uint8_t)(v & 0xFF);
}
// Returns the colour with an opaque alpha byte: 0x123456 reads back as 0xFF123456.
int32_t ReadColor(uint8_t r, uint8_t g, uint8_t b) {
  return (int32_t)(0xFF000000u | (uint32_t)r << 16 | (uint32_t)g << 8 | (uint32_t)b);
}
// In 64 bits: a percentage from a file may be any int.
int32_t PercentToByte(int32_t v) { return (int32_t)((int64_t)v * 255 / 100); }
// Truncates toward zero: the byte 127 reads back as 49.
int32_t ByteToPercent(uint8_t v) { return (int32_t)((float)v / 255.0f * 100.0f); }
// A malloc'd copy that the caller frees; null when allocation fails.
char* CopyText(const std::string& s) {
  char* out = static_cast<char*>(std::malloc(s.size() + 1));
  if (out) std::memcpy(out, s.c_str(), s.size() + 1);
  return out;
}
// Example: 3723456 ms gives "01:02:03,456" followed by `tail`.
void SrtTime(char* out, size_t size, int32_t t, const char* tail) {
  std::snprintf(out, size, "%02d:%02d:%02d,%03d%s", (t / 1000) / 3600, (t / 1000) % 3600 / 60, (t / 1000) % 60,
                t % 1000, tail);
}
}  // namespace

CItemSubttFunc::CItemSubttFunc(CMovieTrack* track, CBaseInst* inst) : CItemSubttText(track, inst) {}

CItemSubttFunc::~CItemSubttFunc() {
  // The module is destroyed here, in the class that creates it.
  if (subttModule.handle) qorDestroySubttRnd(&subttModule);
}

// ---- Times with an attached sentence ------------------------------------------------------

int32_t CItemSubttFunc::SetMoviePos(int64_t t) {
  // The attached sentence's start is set to the offset of `t` from MoviePos as it stands after the
  // base call.
  if (CItemSubttText::SetMoviePos(t) != kOk) return kErrFailed;
  if (attachedText) attachedText->Start = t - MoviePos;
  return kOk;
}
int32_t CItemSubttFunc::SetMediaPos(int64_t t) {
  // With an attached sentence the sentence moves instead of the item, and the keys are clipped in
  // both cases.
  if (attachedText)
    attachedText->Start = t;
  else
    MediaPos = t;
  ReclipKeys();
  return kOk;
}
int32_t CItemSubttFunc::SetMediaEnd(int64_t t) {
  if (attachedText)
    attachedText->End = t;
  else
    MediaEnd = t;
  ReclipKeys();
  return kOk;
}
int64_t CItemSubttFunc::GetDuration() {
  return attachedText ? attachedText->End - attachedText->Start : MediaEnd - MediaPos;
}
int64_t CItemSubttFunc::GetMediaPos() { return attachedText ? attachedText->Start : MediaPos; }
int64_t CItemSubttFunc::GetMediaEnd() { return attachedText ? attachedText->End : MediaEnd; }
// Example: MoviePos 10000 with an attached sentence from 2000 to 4500 gives 12000 and 14500.
int64_t CItemSubttFunc::GetMoviePos() { return attachedText ? MoviePos + attachedText->Start : MoviePos; }
int64_t CItemSubttFunc::GetMovieEnd() { return attachedText ? MoviePos + attachedText->End : MoviePos + GetDuration(); }

// ---- Records ------------------------------------------------------------------------------------

qorSubttProp* CItemSubttFunc::NewTextProp() {
  // A new record carries version 1 and the item's file name as its style path.
  auto* p = new qorSubttProp;
  p->version = 1;
  if (itemFileName) p->Path = itemFileName;
  return p;
}

void CItemSubttFunc::FollowRecord(const qorSubttProp* prop) {
  // The item takes the record's look: alpha byte to percentage (255 gives 100), rounded angle, and
  // y with its sign inverted.
  Alpha = prop->Alpha * 100 / 255;
  Angle = (int32_t)std::lround(prop->Angle);
  vertexPosX = prop->posX;
  vertexPosY = -prop->posY;
  vertexScaleX = prop->Scale;
}

int32_t CItemSubttFunc::InitRenderer() {
  CAutoLock lock(&itemLock);
  // The module may be missing when ReloadMaterial or Render reach here first.
  if (!subttModule.handle) {
    qorCreateSubttRnd(&subttModule, m_pBaseInst);
    subttInit.path = itemFileName;
  }
  if (ownTextProp) {
    // An existing record is kept: the module is initialised with no record to fill, so styled
    // values survive.
    if (subttModule.SubttInit) subttModule.SubttInit(subttModule.handle, 0, &subttInit, nullptr);
  } else {
    // A new record is filled by the module, the item follows it, and a copy is kept as the reset
    // state for ResetProps.
    ownTextProp = NewTextProp();
    if (subttModule.SubttInit) subttModule.SubttInit(subttModule.handle, 0, &subttInit, ownTextProp);
    FollowRecord(ownTextProp);
    delete resetTextProp;
    resetTextProp = NewTextProp();
    CopyTextProp(ownTextProp, resetTextProp);
  }
  if (ownTextProp->Text.empty()) ownTextProp->Text = "默认文本";
  // The displayed text is set before pendingText is applied, so it shows the earlier text until
  // the next SetDisplayText.
  SetDisplayText(ownTextProp->Text.c_str());
  if (!pendingText.empty()) ownTextProp->Text = pendingText;
  pendingText.clear();
  curTextProp = ownTextProp;
  return kOk;
}

int32_t CItemSubttFunc::SetFontFile(const char* path, qorSubttProp* prop, int32_t value) {
  (void)value;
  // `value` is unused; kErrArg when the module has no font call or an argument is null.
  if (!subttModule.handle || !subttModule.SetFont || !path || !prop) return kErrArg;
  return subttModule.SetFont(subttModule.handle, path, prop);
}

// The text is cut only when its run of whole UTF-8 sequences reaches kMaxTextBytes; the cut falls
// after the last whole sequence read. A text that ends or meets a malformed byte before the limit
// keeps its full length. The result is never more than strlen(text).
size_t CItemSubttFunc::CutTextLength(const char* text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  size_t len = std::strlen(text), total = 0;
  while (total < len && total < (size_t)kMaxTextBytes) {
    unsigned char c = p[total];
    size_t n = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
    if (n == 0 || total + n > len) break;
    bool ok = true;
    for (size_t k = 1; k < n; ++k)
      if ((p[total + k] & 0xC0) != 0x80) ok = false;
    if (!ok) break;
    total += n;
  }
  return total < (size_t)kMaxTextBytes ? len : total;
}

int32_t CItemSubttFunc::ApplyTextStyle(qorSubttProp* prop, int32_t id, int32_t value, const char* text) {
  // kErrArg for a null record or an id that is not a style id.
  if (!prop) return kErrArg;
  switch (id) {
    case QOR_PARAM_TEXT_FONT_FILE:
      SetFontFile(text, prop, value);  // a failed registration keeps the old font
      break;
    case QOR_PARAM_TEXT_COLOR:
      WriteColor(&prop->colorRed, &prop->colorGreen, &prop->colorBlue, value);
      break;
    case QOR_PARAM_TEXT_BOLD:
      prop->Bold = value > 0;
      break;
    case QOR_PARAM_TEXT_UNDERLINE:
      prop->Underline = value > 0;
      break;
    case QOR_PARAM_TEXT_ITALIC:
      prop->Italic = value > 0;
      break;
    case QOR_PARAM_TEXT_ALPHA:
      prop->Alpha = value;
      break;
    case QOR_PARAM_TEXT_CODE_SPACE:
      prop->codeSpace = value;
      break;
    case QOR_PARAM_TEXT_LINE_SPACE:
      prop->lineSpace = value;
      break;
    case QOR_PARAM_TEXT_ALIGN:
      prop->Align = value;
      break;
    case QOR_PARAM_TEXT_OUTLINE:
      prop->Border = value != 0;
      break;
    case QOR_PARAM_TEXT_OUTLINE_COLOR:
      WriteColor(&prop->boardColorRed, &prop->boardColorGreen, &prop->boardColorBlue, value);
      break;
    case QOR_PARAM_TEXT_BORDER_WIDTH:
      prop->boardWidth = value;
      break;
    case QOR_PARAM_TEXT_SHADOW:
      prop->Shadow = value != 0;
      break;
    case QOR_PARAM_TEXT_SHADOW_COLOR:
      WriteColor(&prop->shadowColorRed, &prop->shadowColorGreen, &prop->shadowColorBlue, value);
      break;
    case QOR_PARAM_TEXT_SHADOW_ALPHA:
      // Shadow and box alpha arrive as percentages and are stored as bytes: 50 becomes 127.
      prop->shadowColorAlpha = (uint8_t)PercentToByte(value);
      break;
    case QOR_PARAM_TEXT_SHADOW_BLUR:
      prop->shadowBlue = value;
      break;
    case QOR_PARAM_TEXT_SHADOW_DIST:
      prop->shadowDist = value;
      break;
    case QOR_PARAM_TEXT_SHADOW_ROTATE:
      prop->shadowRotate = value;
      break;
    case QOR_PARAM_TEXT_BOX:
      prop->Box = value != 0;
      break;
    case QOR_PARAM_TEXT_BOX_COLOR:
      WriteColor(&prop->boxColorRed, &prop->boxColorGreen, &prop->boxColorBlue, value);
      break;
    case QOR_PARAM_TEXT_BOX_ALPHA:
      prop->boxColorApha = (uint8_t)PercentToByte(value);
      break;
    case QOR_PARAM_TEXT:
      // A null text clears the record's text; otherwise it is cut by CutTextLength.
      prop->Text = text ? std::string(text, CutTextLength(text)) : std::string();
      break;
    case QOR_PARAM_TEXT_FONT_NAME:
      prop->fontName = text ? text : "";
      break;
    default:
      return kErrArg;
  }
  return kOk;
}

int32_t CItemSubttFunc::ReadTextStyle(const qorSubttProp* p, int32_t id, int32_t* value, int64_t* arg, void* data) {
  int32_t v = 0;
  switch (id) {
    case QOR_PARAM_TEXT_FONT_FILE:
    case QOR_PARAM_TEXT_FONT_NAME:
      // Font path and name come back as malloc'd copies that the caller frees; the text comes back
      // as a pointer into the record with its length in `arg`.
      if (data) *static_cast<char**>(data) = CopyText(id == QOR_PARAM_TEXT_FONT_FILE ? p->Font : p->fontName);
      return kOk;
    case QOR_PARAM_TEXT:
      if (data) *static_cast<const char**>(data) = p->Text.c_str();
      if (arg) *arg = (int64_t)p->Text.size();
      return kOk;
    case QOR_PARAM_TEXT_COLOR:
      v = ReadColor(p->colorRed, p->colorGreen, p->colorBlue);
      break;
    case QOR_PARAM_TEXT_BOLD:
      v = p->Bold ? 1 : 0;
      break;
    case QOR_PARAM_TEXT_UNDERLINE:
      v = p->Underline ? 1 : 0;
      break;
    case QOR_PARAM_TEXT_ITALIC:
      v = p->Italic ? 1 : 0;
      break;
    case QOR_PARAM_TEXT_ALPHA:
      v = p->Alpha;
      break;
    case QOR_PARAM_TEXT_CODE_SPACE:
      v = p->codeSpace;
      break;
    case QOR_PARAM_TEXT_LINE_SPACE:
      v = p->lineSpace;
      break;
    case QOR_PARAM_TEXT_ALIGN:
      v = p->Align;
      break;
    case QOR_PARAM_TEXT_OUTLINE:
      v = p->Border ? 1 : 0;
      break;
    case QOR_PARAM_TEXT_OUTLINE_COLOR:
      v = ReadColor(p->boardColorRed, p->boardColorGreen, p->boardColorBlue);
      break;
    case QOR_PARAM_TEXT_BORDER_WIDTH:
      v = p->boardWidth;
      break;
    case QOR_PARAM_TEXT_SHADOW:
      v = p->Shadow ? 1 : 0;
      break;
    case QOR_PARAM_TEXT_SHADOW_COLOR:
      v = ReadColor(p->shadowColorRed, p->shadowColorGreen, p->shadowColorBlue);
      break;
    case QOR_PARAM_TEXT_SHADOW_ALPHA:
      v = ByteToPercent(p->shadowColorAlpha);
      break;
    case QOR_PARAM_TEXT_SHADOW_BLUR:
      v = p->shadowBlue;
      break;
    case QOR_PARAM_TEXT_SHADOW_DIST:
      v = p->shadowDist;
      break;
    case QOR_PARAM_TEXT_SHADOW_ROTATE:
      v = p->shadowRotate;
      break;
    case QOR_PARAM_TEXT_BOX:
      v = p->Box ? 1 : 0;
      break;
    case QOR_PARAM_TEXT_BOX_COLOR:
      v = ReadColor(p->boxColorRed, p->boxColorGreen, p->boxColorBlue);
      break;
    case QOR_PARAM_TEXT_BOX_ALPHA:
      v = ByteToPercent(p->boxColorApha);
      break;
    default:
      return kErrArg;
  }
  // Colours come back with an opaque alpha byte; `value` may be null.
  if (value) *value = v;
  return kOk;
}

bool CItemSubttFunc::IsStyleId(int32_t id) const {
  // Style ids are three contiguous id ranges; SetParam and GetParam route them to text records.
  return (id >= 0x10081 && id <= 0x10089) || (id >= 0x10092 && id <= 0x10099) || (id >= 0x10100 && id <= 0x10105);
}

bool CItemSubttFunc::IsSentenceValueId(int32_t id) const {
  // These values exist per sentence as well as per item.
  return id == QOR_PARAM_POSITION || id == QOR_PARAM_SCALE || id == QOR_PARAM_ANGLE || id == QOR_PARAM_ALPHA ||
         (id >= QOR_PARAM_ENTER_TYPE && id <= QOR_PARAM_LEAVE_TIME);
}

qorSubttText* CItemSubttFunc::FirstSelected() {
  // The first selected sentence in list order, or null.
  POSITION pos = subTextList.GetHeadPosition();
  while (pos) {
    qorSubttText* s = subTextList.GetNext(pos);
    if (s && s->selected) return s;
  }
  return nullptr;
}

int32_t CItemSubttFunc::WriteSentenceValue(qorSubttText* s, int32_t id, int32_t value, const void* data) {
  // Position and scale take two floats from `data`; the other values take `value`.
  const float* xy = static_cast<const float*>(data);
  qorSubttProp* own = s->subttTextProp;
  switch (id) {
    case QOR_PARAM_POSITION:
      if (!xy) return kErrArg;
      s->vertexPosX = xy[0], s->vertexPosY = xy[1];
      // A sentence with its own record mirrors the value there, with y inverted and, for alpha, a
      // percentage turned into a byte (100 gives 255).
      if (own) own->posX = xy[0], own->posY = -xy[1];
      break;
    case QOR_PARAM_SCALE:
      if (!xy) return kErrArg;
      s->vertexScaleX = xy[0], s->vertexScaleY = xy[1];
      if (own) own->Scale = xy[0];
      break;
    case QOR_PARAM_ANGLE:
      s->keyfrmAngle = value;
      if (own) own->Angle = (float)value;
      break;
    case QOR_PARAM_ALPHA:
      s->keyfrmAlpha = value;
      if (own) own->Alpha = value * 255 / 100;
      break;
    case QOR_PARAM_ENTER_TYPE:
      s->enterType = value;
      break;
    case QOR_PARAM_ENTER_TIME:
      s->enterTime = value;
      break;
    case QOR_PARAM_LEAVE_TYPE:
      s->leaveType = value;
      break;
    case QOR_PARAM_LEAVE_TIME:
      s->leaveTime = value;
      break;
    default:
      return kErrArg;
  }
  return kOk;
}

int32_t CItemSubttFunc::ResetProps() {
  // Keyframes are cleared and geometry, angle, flips, alpha and value return to defaults. The
  // record in use is restored from the reset copy made by InitRenderer, and the item follows it.
  ClearKeyLists();
  vertexPosX = vertexPosY = 0;
  vertexScaleX = vertexScaleY = contentScaleX = contentScaleY = contentRatioX = contentRatioY = 1;
  Angle = 0;
  FlipX = FlipY = 0;
  Alpha = 100;
  Value = 100;
  if (resetTextProp) {
    qorSubttProp* rec = RecordInUse();
    if (rec) {
      CopyTextProp(resetTextProp, rec);
      FollowRecord(rec);
    }
  }
  return kOk;
}

bool CItemSubttFunc::IsGeneratedSpeechFile(const char* path, const char* materialFolder) {
  // Accepts only a file directly in the material folder: no subfolder, no backslash and no "..".
  // The name must start with "qorSpeech_", end with ".spc" and have at least one character between
  // them. Example: "qorSpeech_a.spc" (15 characters) passes.
  if (!path || !materialFolder || !*materialFolder) return false;
  std::string folder = materialFolder;
  if (folder.back() != '/') folder += '/';
  size_t n = folder.size();
  if (std::strncmp(path, folder.c_str(), n) != 0) return false;
  const char* name = path + n;
  size_t len = std::strlen(name);
  if (std::strchr(name, '/') || std::strchr(name, '\\') || std::strstr(name, "..")) return false;
  return std::strncmp(name, "qorSpeech_", 10) == 0 && len > 14 && std::strcmp(name + len - 4, ".spc") == 0;
}

// ---- Sentence edits -------------------------------------------------------------------------------

int32_t CItemSubttFunc::InsertSentence(const qorSentenceEdit* edit) {
  // Exactly one time entry with end not before start is accepted.
  if (!edit || edit->count != 1 || !edit->times || edit->times[0].end < edit->times[0].start) return kErrArg;
  CAutoLock lock(&itemLock);
  POSITION at = subTextList.GetHeadPosition();
  for (int32_t i = 0; at && i < edit->times[0].index; ++i) subTextList.GetNext(at);
  // An index at or past the list's end is rejected, so a sentence can only be inserted before an
  // existing one.
  if (edit->times[0].index < 0 || !at) return kErrArg;
  qorSubttText* before = subTextList.GetAt(at);
  if (!before) return kErrArg;
  qorSubttText* s = new qorSubttText();
  s->Text = "Text";
  s->Start = edit->times[0].start;
  s->End = edit->times[0].end;
  s->selected = 1;
  // The new sentence copies the geometry and look of the one it is inserted before. It takes over
  // the selection, and kind 0 makes it use the item's own animations.
  s->keyfrmAngle = before->keyfrmAngle;
  s->keyfrmAlpha = before->keyfrmAlpha;
  s->vertexPosX = before->vertexPosX;
  s->vertexPosY = before->vertexPosY;
  s->vertexScaleX = before->vertexScaleX;
  s->vertexScaleY = before->vertexScaleY;
  s->enterType = s->leaveType = 0;
  s->enterTime = s->leaveTime = 1000;
  before->selected = 0;
  subTextList.InsertBefore(at, s);
  // An inserted sentence makes the exported subtitle file stale.
  if (exportPath) exportPath[0] = 0;
  return kOk;
}

int32_t CItemSubttFunc::SelectSentences(const qorSentenceEdit* edit) {
  // A count of 0 just clears the selection.
  if (!edit || edit->count < 0 || (edit->count > 0 && !edit->indexes)) return kErrArg;
  CAutoLock lock(&itemLock);
  std::vector<qorSubttText*> all;
  POSITION pos = subTextList.GetHeadPosition();
  while (pos) all.push_back(subTextList.GetNext(pos));
  // Every index is checked before any selection changes.
  for (int32_t k = 0; k < edit->count; ++k)
    if (edit->indexes[k] < 0 || edit->indexes[k] >= (int32_t)all.size()) return kErrArg;
  for (qorSubttText* s : all)
    if (s) s->selected = 0;
  for (int32_t k = 0; k < edit->count; ++k)
    if (all[edit->indexes[k]]) all[edit->indexes[k]]->selected = 1;
  return kOk;
}

int32_t CItemSubttFunc::SetSentenceSpeech(const qorSentenceSpeech* speech) {
  // A null file keeps the sentence's old file and changes only the type; IsOtherSpeech notices a
  // changed path on the next mix.
  if (!speech || speech->index < 0) return kErrArg;
  CAutoLock lock(&itemLock);
  POSITION pos = subTextList.GetHeadPosition();
  for (int32_t i = 0; pos && i < speech->index; ++i) subTextList.GetNext(pos);
  qorSubttText* s = pos ? subTextList.GetAt(pos) : nullptr;
  if (!s) return kErrArg;
  s->SpeechType = speech->type;
  if (speech->file) s->SpeechFile = speech->file;
  return kOk;
}

int32_t CItemSubttFunc::EditSentences(int32_t id, const qorSentenceEdit* edit) {
  if (id == QOR_PARAM_SENTENCE_INSERT) return InsertSentence(edit);
  if (id == QOR_PARAM_SENTENCE_SELECT) return SelectSentences(edit);
  if (!edit || edit->count < 0) return kErrArg;
  const bool times = id == QOR_PARAM_SENTENCE_TIMES;
  // Time edits read `times`, deletes read `indexes`; a count of 0 changes nothing but still clears
  // the export path.
  if (edit->count > 0 && (times ? !edit->times : !edit->indexes)) return kErrArg;
  CAutoLock lock(&itemLock);
  std::vector<qorSubttText*> all;
  POSITION pos = subTextList.GetHeadPosition();
  while (pos) all.push_back(subTextList.GetNext(pos));
  // Every index is checked before anything changes.
  for (int32_t k = 0; k < edit->count; ++k) {
    const int32_t i = times ? edit->times[k].index : edit->indexes[k];
    if (i < 0 || i >= (int32_t)all.size() || !all[i]) return kErrArg;
    if (times && (edit->times[k].start < 0 || edit->times[k].end < edit->times[k].start)) return kErrArg;
  }
  if (times) {
    for (int32_t k = 0; k < edit->count; ++k) {
      qorSubttText* s = all[edit->times[k].index];
      s->Start = edit->times[k].start;
      s->End = edit->times[k].end;
    }
  } else {
    // Duplicate indexes mark the same sentence once, so it is deleted once.
    std::vector<bool> doomed(all.size(), false);
    for (int32_t k = 0; k < edit->count; ++k) doomed[edit->indexes[k]] = true;
    // The list is emptied without deleting anything; the kept sentences are then added back in
    // their old order.
    while (subTextList.RemoveHead()) {
    }
    for (size_t i = 0; i < all.size(); ++i) {
      qorSubttText* s = all[i];
      if (!doomed[i]) {
        subTextList.AddTail(s);
        continue;
      }
      // Nothing keeps pointing at a sentence that goes.
      if (attachedText == s) attachedText = nullptr;
      // A deleted sentence's record in use falls back to the item's own record.
      if (s->subttTextProp && curTextProp == s->subttTextProp) curTextProp = ownTextProp;
      delete s->subttTextProp;
      delete s;
    }
  }
  // The subtitle file made from the sentences is made again on its next use.
  if (exportPath) exportPath[0] = 0;
  return kOk;
}

// ---- Property interface -----------------------------------------------------------------------

int32_t CItemSubttFunc::SetParam(int32_t id, int32_t value, int64_t arg, void* data) {
  switch (id) {
    case QOR_PARAM_SUBTITLE_FILE:
      // Loads a speech result from the path in `data`, with `value` passed through.
      return LoadSpeechResult(static_cast<const char*>(data), value);
    case QOR_PARAM_SUB_TEXT:
      // The attached sentence is not owned by the item; EditSentences clears the pointer when that
      // sentence is deleted.
      attachedText = static_cast<qorSubttText*>(data);
      return kOk;
    case QOR_PARAM_JOIN_ITEM:
      // A non-subtitle item casts to null, which JoinItem rejects with kErrArg.
      return JoinItem(dynamic_cast<CItemSubttFunc*>(static_cast<CItemBase*>(data)));
    case QOR_PARAM_MERGE_SELECTED:
      return MergeSelected();
    case QOR_PARAM_SENTENCE_TIMES:
    case QOR_PARAM_SENTENCE_DELETE:
    case QOR_PARAM_SENTENCE_INSERT:
    case QOR_PARAM_SENTENCE_SELECT:
      return EditSentences(id, static_cast<const qorSentenceEdit*>(data));
    case QOR_PARAM_SENTENCE_SPEECH:
      return SetSentenceSpeech(static_cast<const qorSentenceSpeech*>(data));
    case QOR_TIME_MEDIA_END:
    case QOR_TIME_MOVIE_POS:
      return CItemSubttText::SetParam(id, value, arg, data);
    case QOR_PARAM_REPLACE_MEDIA:
      // A negative `arg` goes to the base class; a timeline time adds a sentence there to an item
      // that has sentences.
      if (arg < 0) return CItemSubttText::SetParam(id, value, arg, data);
      if (HasSentences()) {
        CAutoLock lock(&itemLock);
        // Example: arg 15000 with MoviePos 10000 adds a sentence from 5000 to 6999, grows MediaEnd
        // to 6999 if needed, and sorts the list.
        int64_t start = arg - MoviePos, end = start + 1999;
        AddSubText("text", start, end);
        if (MediaEnd < end) MediaEnd = end;
        SortSubTexts();
        return kOk;
      }
      break;
    default:
      break;
  }
  // The record is made before the lock is taken, since InitRenderer takes itemLock itself.
  if (!ownTextProp) InitRenderer();
  CAutoLock lock(&itemLock);
  if (IsStyleId(id)) {
    const char* text = static_cast<const char*>(data);
    if (CountSelected() > 0) {
      POSITION pos = subTextList.GetHeadPosition();
      while (pos) {
        qorSubttText* s = subTextList.GetNext(pos);
        if (!s || !s->selected) continue;
        // With sentences selected, the text goes to each sentence's own text, not to a record.
        if (id == QOR_PARAM_TEXT) {
          s->Text = text ? std::string(text, CutTextLength(text)) : std::string();
          continue;
        }
        // A sentence gets its own record, copied from the record in use, the first time a style is
        // set on it. The result is kOk whatever each ApplyTextStyle returns.
        if (!s->subttTextProp) {
          s->subttTextProp = NewTextProp();
          CopyTextProp(RecordInUse(), s->subttTextProp);
          s->subttTextProp->Text = s->Text;
        }
        ApplyTextStyle(s->subttTextProp, id, value, text);
      }
      return kOk;
    }
    return ApplyTextStyle(RecordInUse(), id, value, text);
  }
  // Values go to the selected sentences, or to all sentences when none is selected. The first
  // failure stops the loop, leaving earlier sentences changed.
  if (IsSentenceValueId(id) && HasSentences()) {
    bool some = CountSelected() > 0;
    POSITION pos = subTextList.GetHeadPosition();
    while (pos) {
      qorSubttText* s = subTextList.GetNext(pos);
      if (s && (!some || s->selected)) {
        int32_t r = WriteSentenceValue(s, id, value, data);
        if (r != kOk) return r;
      }
    }
    return kOk;
  }
  switch (id) {
    case QOR_PARAM_SPEECH_TYPE:
      speechType = value;
      return kOk;
    case QOR_PARAM_SPEECH_FILE:
      // Only a speech file this program generated is removed from disk; any
      // other path (a project may name any file) is just forgotten.
      if (!data && speechFile && m_pBaseInst && IsGeneratedSpeechFile(speechFile, m_pBaseInst->materialFolder))
        FileDelete(speechFile);
      // A null `data` clears the speech file.
      ReplaceText(&speechFile, static_cast<const char*>(data));
      return kOk;
    case QOR_PARAM_RESET:
      return ResetProps();
    default:
      return CItemSubttText::SetParam(id, value, arg, data);
  }
}

int32_t CItemSubttFunc::GetParam(int32_t id, int32_t* value, int64_t* arg, void* data) {
  switch (id) {
    case QOR_PARAM_SUB_TEXT:
      if (data) *static_cast<qorSubttText**>(data) = attachedText;
      return kOk;
    case QOR_PARAM_SUB_TEXT_LIST:
      if (data) *static_cast<CObjectList<qorSubttText>**>(data) = &subTextList;
      return kOk;
    case QOR_PARAM_SUBTITLE_FILE:
      // The SRT file is written on first read and after any sentence edit; kErrState when the item
      // has no sentences.
      if (!exportPath || !exportPath[0]) {
        if (!HasSentences()) return kErrState;
        int32_t r = ExportSrt();
        if (r != kOk) return r;
      }
      if (data) *static_cast<const char**>(data) = exportPath;
      return kOk;
    case QOR_TIME_MOVIE_POS:
    case QOR_TIME_MOVIE_END:
      // A non-null `value` asks for the selected sentence's time; with exactly one selected, its
      // start or end in timeline time is written to `arg`.
      if (value && CountSelected() == 1) {
        qorSubttText* s = FirstSelected();
        if (arg) *arg = GetMoviePos() + (id == QOR_TIME_MOVIE_POS ? s->Start : s->End);
        return kOk;
      }
      break;
    default:
      break;
  }
  CAutoLock lock(&itemLock);
  // kErrState until InitRenderer has made the record.
  if (!ownTextProp) return kErrState;
  if (IsStyleId(id)) {
    qorSubttText* s = FirstSelected();
    if (s && id == QOR_PARAM_TEXT) {
      if (data) *static_cast<const char**>(data) = s->Text.c_str();
      if (arg) *arg = (int64_t)s->Text.size();
      return kOk;
    }
    // A selected sentence's own record is read when it has one, otherwise the record in use.
    qorSubttProp* p = s && s->subttTextProp ? s->subttTextProp : RecordInUse();
    return ReadTextStyle(p, id, value, arg, data);
  }
  if (IsSentenceValueId(id)) {
    if (qorSubttText* s = FirstSelected()) {
      float* xy = static_cast<float*>(data);
      switch (id) {
        case QOR_PARAM_POSITION:
          if (xy) xy[0] = s->vertexPosX, xy[1] = s->vertexPosY;
          return kOk;
        case QOR_PARAM_SCALE:
          if (xy) xy[0] = s->vertexScaleX, xy[1] = s->vertexScaleY;
          return kOk;
        case QOR_PARAM_ANGLE:
          if (value) *value = s->keyfrmAngle;
          return kOk;
        case QOR_PARAM_ALPHA:
          if (value) *value = s->keyfrmAlpha;
          return kOk;
        case QOR_PARAM_ENTER_TYPE:
          if (value) *value = s->enterType;
          return kOk;
        case QOR_PARAM_LEAVE_TYPE:
          if (value) *value = s->leaveType;
          return kOk;
        case QOR_PARAM_ENTER_TIME:
          // A sentence without its own kind reports the item's length, matching
          // WithSentenceAnimation.
          if (value) *value = s->enterType ? s->enterTime : enterTime;
          return kOk;
        case QOR_PARAM_LEAVE_TIME:
          if (value) *value = s->leaveType ? s->leaveTime : leaveTime;
          return kOk;
        default:
          break;
      }
    } else if (id == QOR_PARAM_ENTER_TYPE || id == QOR_PARAM_LEAVE_TYPE) {
      // One kind for the whole item: all sentences must agree.
      int32_t kind = -1;
      // A differing kind is an error only once a nonzero kind has been seen. Example: kinds 0 then
      // 3 give 3, while kinds 3 then 0 give kErrState. With no sentences the value is -1.
      POSITION pos = subTextList.GetHeadPosition();
      while (pos) {
        qorSubttText* t = subTextList.GetNext(pos);
        int32_t k = id == QOR_PARAM_ENTER_TYPE ? t->enterType : t->leaveType;
        if (k != kind) {
          if (kind > 0) return kErrState;
          kind = k;
        }
      }
      if (value) *value = kind;
      return kOk;
    }
  }
  switch (id) {
    case QOR_PARAM_SPEECH_TYPE:
      if (value) *value = speechType;
      return kOk;
    case QOR_PARAM_SPEECH_FILE:
      if (data) *static_cast<const char**>(data) = speechFile;
      return kOk;
    default:
      return CItemSubttText::GetParam(id, value, arg, data);
  }
}

// ---- Merging and export -------------------------------------------------------------------------

int32_t CItemSubttFunc::AppendAsSubTexts(CItemSubttFunc* source) {
  if (!source) return kErrArg;
  // A source with sentences hands them over: they leave the source's list, are deselected, and are
  // shifted by the difference of item starts. Example: source at 20000, this item at 10000, a
  // sentence at 500 becomes 10500.
  if (source != this && source->HasSentences()) {
    int64_t shift = source->MoviePos - MoviePos;
    while (qorSubttText* s = source->subTextList.RemoveHead()) {
      int64_t length = s->End - s->Start;
      s->selected = 0;
      s->Start += shift;
      s->End = s->Start + length;
      subTextList.AddTail(s);
    }
    return kOk;
  }
  // Otherwise the whole source becomes one sentence with its span, geometry, angle, alpha and a
  // copy of its record. Called with this, it turns the item's own text into its first sentence.
  auto* s = new qorSubttText;
  s->Text = source->ownTextProp ? source->ownTextProp->Text : "Text";
  s->Start = source->MoviePos - MoviePos;
  s->End = s->Start + source->GetDuration();
  s->vertexPosX = source->vertexPosX, s->vertexPosY = source->vertexPosY;
  s->vertexScaleX = source->vertexScaleX, s->vertexScaleY = source->vertexScaleY;
  s->keyfrmAngle = source->Angle;
  s->keyfrmAlpha = source->Alpha;
  s->subttTextProp = NewTextProp();
  if (source->ownTextProp) CopyTextProp(source->ownTextProp, s->subttTextProp);
  s->subttTextProp->Text = s->Text;
  subTextList.AddTail(s);
  return kOk;
}

int32_t CItemSubttFunc::JoinItem(CItemSubttFunc* other) {
  if (!other || other == this) return kErrArg;
  {
    // This item's lock is taken before the other's; both are released before the other item is
    // destroyed.
    CAutoLock lock(&itemLock);
    CAutoLock otherLock(&other->itemLock);
    if (!HasSentences()) AppendAsSubTexts(this);
    AppendAsSubTexts(other);
    MediaEnd = std::max(MediaEnd, other->GetMovieEnd() - MoviePos);
  }
  // The joined item leaves its track (which rebuilds its drawing list) and
  // is destroyed.
  DestroyMerged(other);
  return kOk;
}

void CItemSubttFunc::DestroyMerged(CItemSubttFunc* item) {
  // The track services destroy the item when they can; otherwise it is taken off the track and
  // deleted here.
  if (item->trackServices && item->trackServices->DestroyItem(item) == kOk) return;
  if (item->trackServices) item->trackServices->TakeOffTrack(item);
  delete item;
}

int32_t CItemSubttFunc::MergeSelected() {
  if (!trackServices) return kErrFailed;
  std::vector<CItemSubttFunc*> merged;
  for (CItemBase* it : trackServices->TrackItems()) {
    // Only selected items of type 4 on the same track, other than this one, are merged.
    if (it == this || it->itemType != 4 || !it->IsSelected()) continue;
    if (auto* s = dynamic_cast<CItemSubttFunc*>(it)) merged.push_back(s);
  }
  if (merged.empty()) return kErrFailed;
  {
    // The sound mixing takes one item lock at a time; the merged items are
    // destroyed only after both locks are let go (destroying waits for the
    // mixing, which may be waiting for this item).
    CAutoLock lock(&itemLock);
    if (!HasSentences()) AppendAsSubTexts(this);
    for (CItemSubttFunc* other : merged) {
      CAutoLock otherLock(&other->itemLock);
      AppendAsSubTexts(other);
      // MediaEnd is set from each merged item in turn, so the last one in track order decides the
      // end.
      MediaEnd = other->GetMovieEnd() - MoviePos;
    }
  }
  for (CItemSubttFunc* other : merged) DestroyMerged(other);
  return kOk;
}

int32_t CItemSubttFunc::ExportSrt() {
  CMd5Hash hash;
  // The file name comes from a time-based digest in the output folder.
  const char* digest = hash.DigestTime();
  std::string path = std::string(m_pBaseInst ? m_pBaseInst->outputFolder : "") + (digest ? digest : "") + ".srt";
  CFileIO file;
  if (file.Open(path.c_str(), 0, 0, kIOFlagWrite) != kOk) {
    // Nothing was written: no path is kept, so a later read tries again.
    if (exportPath) exportPath[0] = 0;
    return kErrFailed;
  }
  // Starts with the UTF-8 byte-order mark; entries use CRLF line ends and are numbered from 1.
  std::string out = "\xEF\xBB\xBF";
  char line[128];
  int32_t n = 0;
  // The lock is taken only after the file has opened.
  CAutoLock lock(&itemLock);
  POSITION pos = subTextList.GetHeadPosition();
  while (pos) {
    qorSubttText* s = subTextList.GetNext(pos);
    if (!s) continue;
    std::snprintf(line, sizeof(line), "%d\r\n", ++n);
    out += line;
    // Times are narrowed to 32 bits before formatting.
    SrtTime(line, sizeof(line), (int32_t)s->Start, " --> ");
    out += line;
    SrtTime(line, sizeof(line), (int32_t)s->End, "\r\n");
    out += line;
    out += s->Text + "\r\n\r\n";
  }
  int32_t r = file.Write(out.data(), (int32_t)out.size());
  file.Close();
  if (r < 0) {
    // A failed write removes the partial file and keeps the old export path.
    FileDelete(path.c_str());
    return kErrFailed;
  }
  // exportPath is allocated once, zero-filled, and reused by later exports.
  if (!exportPath) exportPath = new char[kExportPathSize]();
  std::snprintf(exportPath, kExportPathSize, "%s", path.c_str());
  return kOk;
}
