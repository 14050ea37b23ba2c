/*
 * Moves a draft between a JSON tree and the project, timeline and item objects, in the one
 * direction fixed by `reading` at construction. Each Exchange* call either fills fields from a
 * node or adds fields to it, so loading and saving share a single call list and one key table. The
 * typed helpers write a value only when it differs from its default, and on read they put the
 * default back when a key is absent, so a round trip keeps defaulted values. ExchangeHeader covers
 * the project values and then the flags. ExchangeItem covers every item field and then the color,
 * face, subtitle, switch and key-frame blocks. Groups link items by ID through the timeline's
 * FindItem, so a read only joins items the timeline can already find.
 */
#include "movie/MovieFileBase.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/BaseInst.h"
#include "core/RellJson.h"
#include "core/Result.h"
#include "item/ItemBase.h"
#include "item/ItemSubttText.h"
#include "movie/MovieItemGroup.h"
#include "movie/MovieMng.h"
#include "movie/MovieTrack.h"

namespace {

// A default-constructed RECTF. ExchangeItem passes it as the default for its three rectangles, so
// a rectangle equal to it is not written.
const RECTF kUnitRect;

// Compares raw bytes, not float values: 0.0 and -0.0 count as different, and a NaN counts as equal
// to the same NaN bit pattern.
bool SameRect(const RECTF& a, const RECTF& b) { return std::memcmp(&a, &b, sizeof(RECTF)) == 0; }

// Value of a direct item with a value, or null.
const char* ValueOf(CJsonNode* node, const char* key) {
  CJsonItem* it = node ? node->FindItem(key) : nullptr;
  return it ? it->m_pValue : nullptr;
}

}  // namespace

// The direction is fixed for the object's whole life; every Exchange* method branches on
// `reading`.
CMovieFileBase::CMovieFileBase(CBaseInst* inst, bool isReading) : CBaseObject(inst), reading(isReading) {
  SetName("CMovieFileBase");
}

CMovieFileBase::~CMovieFileBase() {}

// Null when the object has no instance. The flag and group exchanges then return kErrArg.
CMovieMng* CMovieFileBase::Timeline() const { return m_pBaseInst ? m_pBaseInst->movieMng : nullptr; }

// The new node is attached to the parent before it is returned, so the caller only fills it. The
// parent must be non-null. Arrays are built with isArray true, and their elements are added with a
// null name.
CJsonNode* CMovieFileBase::AddObject(CJsonNode* parent, const char* name, bool isArray) {
  CJsonNode* node = new CJsonNode(name, 0, isArray);
  parent->AddNode(node);
  return node;
}

// Returns kOk and leaves the tree unchanged; all three arguments are ignored.
int32_t CMovieFileBase::SaveItem(CItemBase* item, int32_t n, CJsonNode* parent) {
  (void)item, (void)n, (void)parent;
  return qor::kOk;
}

// ---- Typed values ---------------------------------------------------------------------------------

int32_t CMovieFileBase::ExchangeInt(CJsonNode* node, const char* key, int32_t* field, int32_t def) {
  // Null arguments succeed without effect, here and in every typed helper below.
  if (!node || !key || !field) return qor::kOk;
  if (reading)
    *field = node->GetInt(key, false, def);
  else if (*field != def)
    node->AddInt(key, *field);
  return qor::kOk;
}

// Any stored value above zero reads as 1, and zero or a negative value reads as 0, so 5 gives 1
// and -1 gives 0. The flag is written as an integer.
int32_t CMovieFileBase::ExchangeBool(CJsonNode* node, const char* key, uint8_t* field, uint8_t def) {
  if (!node || !key || !field) return qor::kOk;
  if (reading)
    *field = node->GetInt(key, false, def) > 0 ? 1 : 0;
  else if (*field != def)
    node->AddInt(key, *field);
  return qor::kOk;
}

// The cast keeps only the low 8 bits: a stored 300 reads as 44 and -1 reads as 255.
int32_t CMovieFileBase::ExchangeByte(CJsonNode* node, const char* key, uint8_t* field, uint8_t def) {
  if (!node || !key || !field) return qor::kOk;
  if (reading)
    *field = (uint8_t)node->GetInt(key, false, def);
  else if (*field != def)
    node->AddInt(key, *field);
  return qor::kOk;
}

namespace {
// About 35 years in ms: far beyond any media, far inside int64 even in
// microseconds and after a few additions.
constexpr int64_t kFileTimeLimit = (int64_t)1 << 40;
}  // namespace

// Same scheme as ExchangeInt over 64-bit values, which keeps times and sizes whole.
int32_t CMovieFileBase::ExchangeInt64(CJsonNode* node, const char* key, int64_t* field, int64_t def) {
  if (!node || !key || !field) return qor::kOk;
  if (reading)
    *field = node->GetInt64(key, false, def);
  else if (*field != def)
    node->AddInt64(key, *field);
  return qor::kOk;
}

// The test is written as !(a == b), so a NaN field never equals its default and is always written.
int32_t CMovieFileBase::ExchangeDouble(CJsonNode* node, const char* key, double* field, double def) {
  if (!node || !key || !field) return qor::kOk;
  if (reading)
    *field = node->GetDouble(key, false, def);
  else if (!(*field == def))
    node->AddDouble(key, *field);
  return qor::kOk;
}

// The value is read as a double and narrowed to float. On write the float is compared with the
// float default before it is widened again.
int32_t CMovieFileBase::ExchangeFloat(CJsonNode* node, const char* key, float* field, float def) {
  if (!node || !key || !field) return qor::kOk;
  if (reading)
    *field = (float)node->GetDouble(key, false, def);
  else if (!(*field == def))
    node->AddDouble(key, *field);
  return qor::kOk;
}

// Unlike the numeric helpers, an absent key keeps the current text. A present value frees the old
// buffer and stores a fresh copy, so *text must be null or come from malloc. On write a null text
// adds nothing, and there is no default comparison.
int32_t CMovieFileBase::ExchangeString(CJsonNode* node, const char* key, char** text) {
  if (!node || !key || !text) return qor::kOk;
  if (reading) {
    if (const char* v = ValueOf(node, key)) {
      std::free(*text);
      *text = strdup(v);
    }
  } else if (*text) {
    node->AddString(key, *text);
  }
  return qor::kOk;
}

// On read a missing node returns kErrFailed and leaves the rectangle as it was, and each absent
// side keeps its current value. On write a null def means the rectangle is always written.
int32_t CMovieFileBase::ExchangeRect(CJsonNode* node, const char* key, RECTF* rect, const RECTF* def) {
  if (!node || !key || !rect) return qor::kOk;
  if (reading) {
    CJsonNode* r = node->FindNode(key);
    if (!r) return qor::kErrFailed;
    rect->left = (float)r->GetDouble("left", false, rect->left);
    rect->top = (float)r->GetDouble("top", false, rect->top);
    rect->right = (float)r->GetDouble("right", false, rect->right);
    rect->bottom = (float)r->GetDouble("bottom", false, rect->bottom);
    return qor::kOk;
  }
  if (def && SameRect(*rect, *def)) return qor::kOk;
  CJsonNode* r = AddObject(node, key);
  r->AddDouble("left", rect->left);
  r->AddDouble("top", rect->top);
  r->AddDouble("right", rect->right);
  r->AddDouble("bottom", rect->bottom);
  return qor::kOk;
}

// rect is four int32 values in left, top, right, bottom order. They are stored as doubles and read
// back truncated toward zero, so a stored 2.7 gives 2. A missing node on read returns kErrFailed
// and changes nothing.
int32_t CMovieFileBase::ExchangeIntRect(CJsonNode* node, const char* key, int32_t* rect, const int32_t* def) {
  if (!node || !key || !rect) return qor::kOk;
  static const char* const kSides[4] = {"left", "top", "right", "bottom"};
  if (reading) {
    CJsonNode* r = node->FindNode(key);
    if (!r) return qor::kErrFailed;
    for (int i = 0; i < 4; i++) rect[i] = (int32_t)r->GetDouble(kSides[i], false, rect[i]);
    return qor::kOk;
  }
  if (def && std::memcmp(rect, def, 4 * sizeof(int32_t)) == 0) return qor::kOk;
  CJsonNode* r = AddObject(node, key);
  for (int i = 0; i < 4; i++) r->AddDouble(kSides[i], rect[i]);
  return qor::kOk;
}

// ---- Header, flags and groups ---------------------------------------------------------------------

void MovieFileCheckHeader(CBaseInst* inst) {
  // Puts each header value back into its accepted range. A frame time of 1 is kept; any other
  // value outside 1000..1000000 becomes 40000, so 500 gives 40000. If either dimension is out of
  // range the size becomes 0x0, so 1920x10 ends as 0x0.
  if (!inst) return;
  // 1 is the "unset" frame time of an empty project.
  if (inst->frameTime != 1 && (inst->frameTime < 1000 || inst->frameTime > 1000000)) inst->frameTime = 40000;
  if (inst->sampleRate < 8000 || inst->sampleRate > 192000) inst->sampleRate = 48000;
  if (inst->channels < 1 || inst->channels > 2) inst->channels = 2;
  if (inst->movieWidth < 16 || inst->movieWidth > 8192) inst->movieWidth = 0;
  if (inst->movieHeight < 16 || inst->movieHeight > 8192) inst->movieHeight = 0;
  if (inst->movieWidth == 0 || inst->movieHeight == 0) inst->movieWidth = inst->movieHeight = 0;
}

int32_t CMovieFileBase::ExchangeHeader(CJsonNode* root) {
  CBaseInst* c = m_pBaseInst;
  if (!root || !c) return qor::kErrArg;
  int32_t verDraft = c->verDraft;
  ExchangeInt(root, "verDraft", &verDraft, c->verDraft);
  c->verDraft = verDraft;
  ExchangeInt64(root, "moviePos", &c->moviePos, 0);
  ExchangeInt64(root, "boardLeft", &c->boardLeft, 0);
  ExchangeDouble(root, "pixelTime", &c->pixelTime, 0.0);
  ExchangeInt(root, "movieWidth", &c->movieWidth, 0);
  ExchangeInt(root, "movieHeight", &c->movieHeight, 0);
  ExchangeInt(root, "movieRatio", &c->movieRatio, 0);
  ExchangeInt(root, "frameTime", &c->frameTime, 40000);
  ExchangeInt(root, "sampleRate", &c->sampleRate, 48000);
  ExchangeInt(root, "channels", &c->channels, 2);
  ExchangeInt64(root, "movieDur", &c->movieDur, 0);
  ExchangeInt(root, "movieEnc", &c->movieEnc, 1);
  ExchangeInt(root, "movieColor", &c->movieColor, 0);
  ExchangeInt(root, "pictureDur", &c->pictureDur, 5000);
  // The range checks run before the empty-root case, so that case has the last word on size, frame
  // time and channels.
  if (reading) {
    MovieFileCheckHeader(c);
    // An empty project leaves size and frame time for the first item.
    if (root->m_lstNode.GetCount() == 0) {
      c->movieWidth = 0;
      c->movieHeight = 0;
      c->frameTime = 1;
      c->channels = 2;
    }
  }
  // Flags are part of the header. On read they are appended to the timeline's list without
  // clearing it first.
  return ExchangeFlags(root);
}

// On read each child node of "flagPos" becomes one new flag, in order; their names are ignored.
// The appends happen under the timeline's listLock. On write the keys run "flag_0000", "flag_0001"
// and so on, and pos is stored as int32.
int32_t CMovieFileBase::ExchangeFlags(CJsonNode* root) {
  CMovieMng* mng = Timeline();
  if (!root || !mng) return qor::kErrArg;
  CObjectList<qorFlagPos>* flags = mng->GetFlags();
  if (reading) {
    CJsonNode* list = root->FindNode("flagPos");
    if (!list) return qor::kOk;
    CAutoLock guard(&mng->listLock);
    POSITION pos = list->m_lstNode.GetHeadPosition();
    while (pos) {
      CJsonNode* f = list->m_lstNode.GetNext(pos);
      qorFlagPos* flag = new qorFlagPos();
      flag->pos = f->GetInt("pos", false, 0);
      if (const char* text = ValueOf(f, "text")) flag->text = strdup(text);
      flags->AddTail(flag);
    }
    return qor::kOk;
  }
  if (flags->GetCount() == 0) return qor::kOk;
  CJsonNode* list = AddObject(root, "flagPos");
  int32_t n = 0;
  char key[32];
  POSITION pos = flags->GetHeadPosition();
  while (pos) {
    qorFlagPos* flag = flags->GetNext(pos);
    std::snprintf(key, sizeof(key), "flag_%04d", n++);
    CJsonNode* f = AddObject(list, key);
    f->AddInt("pos", (int32_t)flag->pos);
    if (flag->text) f->AddString("text", flag->text);
  }
  return qor::kOk;
}

// Rebuilds or stores the timeline's item groups. On write each group is a child named
// "groupList_N" holding its groupIndex and one "groupItem_M" value per member's itemID. The key
// buffer is shared by both loops.
int32_t CMovieFileBase::ExchangeGroups(CJsonNode* root) {
  CMovieMng* mng = Timeline();
  if (!root || !mng) return qor::kErrArg;
  CMovieItemGroup* groups = mng->GetGroups();
  if (!groups) return qor::kOk;
  char key[64];
  if (reading) {
    CJsonNode* list = root->FindNode("groupList");
    if (!list) return qor::kOk;
    // n counts every group node, not only the ones without an index. A third node without a
    // "groupIndex" therefore gets 3, even when the first two nodes named their own indices.
    int32_t n = 1;
    POSITION pos = list->m_lstNode.GetHeadPosition();
    while (pos) {
      CJsonNode* g = list->m_lstNode.GetNext(pos);
      int32_t index = g->GetInt("groupIndex", false, n++);
      CItemGroup* group = groups->AppendGroup(index);
      // A group that AppendGroup refuses is skipped together with all its members.
      if (!group) continue;
      POSITION ip = g->m_lstItem.GetHeadPosition();
      while (ip) {
        CJsonItem* v = g->m_lstItem.GetNext(ip);
        // Only the member entries name items; "groupIndex" is not one.
        if (!v->m_pValue || !v->m_pName || std::strncmp(v->m_pName, "groupItem_", 10) != 0) continue;
        // The value is parsed as a decimal number and cast to int32. IDs that FindItem does not
        // resolve are skipped, and so are items already in the group; a kept item takes the
        // group's index.
        CItemBase* item = mng->FindItem((int32_t)std::strtoll(v->m_pValue, nullptr, 10));
        if (!item || group->members.Find(item)) continue;
        item->groupIndex = index;
        group->members.AddTail(item);
      }
    }
    return qor::kOk;
  }
  if (groups->GetCount() == 0) return qor::kOk;
  CJsonNode* list = AddObject(root, "groupList");
  int32_t n = 0;
  POSITION pos = groups->groups.GetHeadPosition();
  while (pos) {
    CItemGroup* group = groups->groups.GetNext(pos);
    std::snprintf(key, sizeof(key), "groupList_%d", n++);
    CJsonNode* g = AddObject(list, key);
    g->AddInt("groupIndex", group->groupIndex);
    int32_t m = 0;
    POSITION ip = group->members.GetHeadPosition();
    while (ip) {
      CItemBase* item = group->members.GetNext(ip);
      std::snprintf(key, sizeof(key), "groupItem_%d", m++);
      g->AddInt(key, item->itemID);
    }
  }
  return qor::kOk;
}

// ---- Items ----------------------------------------------------------------------------------------

int32_t CMovieFileBase::ExchangeItem(CJsonNode* node, CItemBase* item) {
  // Field order here is the only link between a key and its field; the same calls serve read and
  // write.
  if (!node || !item) return qor::kErrArg;
  ExchangeInt(node, "itemType", &item->itemType, 0);
  ExchangeInt(node, "itemMedia", &item->itemMedia, 0);
  ExchangeInt(node, "itemID", &item->itemID, 0);
  ExchangeInt(node, "itemAnmt", &item->itemAnmt, 0);
  // Only the neighbour IDs are read here; the itemPrev and itemNext pointers are not set by this
  // method.
  if (reading) {
    item->prevItemID = node->GetInt("itemPrev", false, 0);
    item->nextItemID = node->GetInt("itemNext", false, 0);
  } else {
    // itemName has no default check, so it is written for every item.
    node->AddString("itemName", item->itemName);
    if (item->itemPrev) node->AddInt("itemPrev", item->itemPrev->itemID);
    if (item->itemNext) node->AddInt("itemNext", item->itemNext->itemID);
    if (item->itemFileName) {
      const char* name = item->itemFileName;
      const char* folder = m_pBaseInst ? m_pBaseInst->materialFolder : "";
      // For item types other than 1 and 2, with a non-empty material folder, everything up to and
      // including the first occurrence of the folder is dropped. For example, "/data/mat/a.png"
      // with folder "/data/mat/" is stored as "a.png". strstr matches anywhere in the name, not
      // just at its start.
      if (item->itemType != 1 && item->itemType != 2 && folder[0]) {
        if (const char* at = std::strstr(name, folder)) name = at + std::strlen(folder);
      }
      node->AddString("itemFileName", name);
    }
  }
  ExchangeInt64(node, "FileSize", &item->FileSize, 0);
  ExchangeInt64(node, "FileDur", &item->FileDur, 0);
  ExchangeInt(node, "videoWidth", &item->videoWidth, 0);
  ExchangeInt(node, "videoHeight", &item->videoHeight, 0);
  ExchangeInt(node, "ratioNum", &item->ratioNum, 1);
  ExchangeInt(node, "ratioDen", &item->ratioDen, 1);
  ExchangeInt(node, "videoRotate", &item->videoRotate, 0);
  ExchangeInt(node, "frameTime", &item->frameTime, 0);
  ExchangeInt(node, "SampleRate", &item->SampleRate, 0);
  ExchangeInt(node, "Channels", &item->Channels, 0);
  ExchangeInt(node, "audioTrackNum", &item->audioTrackNum, 0);
  ExchangeInt(node, "audioTrackSel", &item->audioTrackSel, 0);
  ExchangeInt(node, "UseAudio", &item->UseAudio, 1);
  ExchangeInt64(node, "MoviePos", &item->MoviePos, 0);
  ExchangeInt64(node, "OffsetPos", &item->OffsetPos, 0);
  ExchangeInt64(node, "MediaPos", &item->MediaPos, 0);
  ExchangeInt64(node, "MediaEnd", &item->MediaEnd, 0);
  ExchangeInt64(node, "MediaDur", &item->MediaDur, 0);
  // For example, a MediaEnd of 2^50 read from a file becomes 2^40, and -2^50 becomes -2^40.
  // FileSize is not clamped.
  if (reading) {
    // Times from a file are kept within kFileTimeLimit, so that the sums,
    // differences and microsecond forms the item computes from them stay
    // inside int64.
    for (int64_t* t :
         {&item->FileDur, &item->MoviePos, &item->OffsetPos, &item->MediaPos, &item->MediaEnd, &item->MediaDur})
      *t = std::max<int64_t>(-kFileTimeLimit, std::min<int64_t>(*t, kFileTimeLimit));
  }
  ExchangeInt(node, "Angle", &item->Angle, 0);
  ExchangeInt(node, "Alpha", &item->Alpha, 100);
  ExchangeInt(node, "FlipX", &item->FlipX, 0);
  ExchangeInt(node, "FlipY", &item->FlipY, 0);
  ExchangeInt(node, "speedType", &item->speedType, 0);
  ExchangeInt(node, "curveType", &item->curveType, 0);
  ExchangeInt(node, "Upend", &item->Upend, 0);
  ExchangeInt(node, "enterType", &item->enterType, 0);
  ExchangeInt(node, "leaveType", &item->leaveType, 0);
  ExchangeInt(node, "enterTime", &item->enterTime, 1000);
  ExchangeInt(node, "leaveTime", &item->leaveTime, 1000);
  ExchangeInt(node, "effectInside", &item->effectInside, 1);
  ExchangeBool(node, "isPicture", &item->isPicture, 0);
  ExchangeBool(node, "itemHide", &item->itemHide, 0);
  ExchangeInt(node, "itemTopView", &item->itemTopView, 0);
  ExchangeInt(node, "showItems", &item->showItems, 0);
  // A video item's sound values live on its attached audio item.
  CItemProp* sound = item;
  // Only on write is the attached item used. On read these four values land on the item itself.
  if (!reading && item->itemType == 1 && item->attachedItem) sound = item->attachedItem;
  ExchangeInt(node, "audioNoise", &sound->audioNoise, 0);
  ExchangeFloat(node, "Volume", &sound->Volume, 0.0f);
  ExchangeInt(node, "FadeIn", &sound->FadeIn, 0);
  ExchangeInt(node, "FadeOut", &sound->FadeOut, 0);
  // From here on the values belong to the item again, even for a video item with an attached audio
  // item.
  ExchangeInt(node, "Repeat", &item->Repeat, 0);
  ExchangeDouble(node, "RepeatPlay", &item->RepeatPlay, 1.0);
  ExchangeDouble(node, "Speed", &item->Speed, 1.0);
  ExchangeInt(node, "speechType", &item->speechType, 0);
  ExchangeString(node, "speechFile", &item->speechFile);
  ExchangeInt(node, "frameNumber", &item->frameNumber, 0);
  ExchangeInt(node, "showTime", &item->showTime, 0);
  ExchangeFloat(node, "vertexPosX", &item->vertexPosX, 0.0f);
  ExchangeFloat(node, "vertexPosY", &item->vertexPosY, 0.0f);
  ExchangeFloat(node, "vertexScaleX", &item->vertexScaleX, 1.0f);
  ExchangeFloat(node, "vertexScaleY", &item->vertexScaleY, 1.0f);
  ExchangeFloat(node, "contentScaleX", &item->contentScaleX, 1.0f);
  ExchangeFloat(node, "contentScaleY", &item->contentScaleY, 1.0f);
  ExchangeFloat(node, "contentRatioX", &item->contentRatioX, 1.0f);
  ExchangeFloat(node, "contentRatioY", &item->contentRatioY, 1.0f);

  // The kErrFailed that ExchangeRect returns for a missing rectangle is ignored, so that rectangle
  // keeps its current value.
  ExchangeRect(node, "rectMovie", &item->rectMovie, &kUnitRect);
  ExchangeRect(node, "rectVideo", &item->rectVideo, &kUnitRect);
  ExchangeRect(node, "rectVCrop", &item->rectVCrop, &kUnitRect);
  // The sub-block results are ignored; only the key-frame result is returned.
  ExchangeColorProp(node, item);
  ExchangeFaceProp(node, item);
  ExchangeSubttProp(node, item);
  ExchangeSwitchProp(node, item);
  return ExchangeKeyFrames(node, item);
}

// The eight keys pair by index with the fields that ColorValue(i) returns.
int32_t CMovieFileBase::ExchangeColorProp(CJsonNode* node, CItemBase* item) {
  static const char* const kKeys[8] = {"Temp",      "Hue",    "Bright",     "Contrast",
                                       "HighLight", "Shadow", "Saturation", "Sharpness"};
  if (!node || !item) return qor::kErrArg;
  // A present "colorProp" replaces any existing record with a zeroed one before its values are
  // read. An absent node keeps the current record.
  if (reading) {
    CJsonNode* c = node->FindNode("colorProp");
    if (!c) return qor::kOk;
    delete item->colorProp;
    item->colorProp = new qorColorProp();
    std::memset(item->colorProp, 0, sizeof(qorColorProp));
    for (int i = 0; i < 8; i++) ExchangeInt(c, kKeys[i], item->ColorValue(i), 0);
    return qor::kOk;
  }
  // The block is left out when there is no record or all eight values are zero. Inside it only
  // non-zero values are written, because each default is 0.
  if (!item->colorProp) return qor::kOk;
  bool any = false;
  for (int i = 0; i < 8; i++) any = any || *item->ColorValue(i) != 0;
  if (!any) return qor::kOk;
  CJsonNode* c = AddObject(node, "colorProp");
  for (int i = 0; i < 8; i++) ExchangeInt(c, kKeys[i], item->ColorValue(i), 0);
  return qor::kOk;
}

// Read and write share the four field calls through f. Reading a present node replaces the record
// with a zeroed one, and an absent node keeps the current record.
int32_t CMovieFileBase::ExchangeFaceProp(CJsonNode* node, CItemBase* item) {
  if (!node || !item) return qor::kErrArg;
  CJsonNode* f = nullptr;
  if (reading) {
    f = node->FindNode("faceProp");
    if (!f) return qor::kOk;
    delete item->faceProp;
    item->faceProp = new qorFaceProp();
    std::memset(item->faceProp, 0, sizeof(qorFaceProp));
  } else {
    qorFaceProp* p = item->faceProp;
    // A record whose four values are all zero is not written.
    if (!p || (p->Thin == 0 && p->Eyes == 0 && p->Smooth == 0 && p->Whiter == 0)) return qor::kOk;
    f = AddObject(node, "faceProp");
  }
  ExchangeInt(f, "Thin", &item->faceProp->Thin, 0);
  ExchangeInt(f, "Eyes", &item->faceProp->Eyes, 0);
  ExchangeInt(f, "Smooth", &item->faceProp->Smooth, 0);
  ExchangeInt(f, "Whiter", &item->faceProp->Whiter, 0);
  return qor::kOk;
}

int32_t CMovieFileBase::ExchangeSubttProp(CJsonNode* node, CItemBase* item) {
  if (!node || !item) return qor::kErrArg;
  // Only the subtitle and text item holds a text-property record.
  auto* text = dynamic_cast<CItemSubttText*>(item);
  if (!text) return qor::kOk;
  if (reading) {
    CJsonNode* p = node->FindNode("subttProp");
    if (p) {
      // An existing record is reused. Its numeric fields are then overwritten by ExchangeTextProp,
      // with defaults for absent keys.
      if (!text->ownTextProp) text->ownTextProp = NewTextRecord();
      ExchangeTextProp(p, text->ownTextProp);
      // The item shows its text as its name, whether its media was opened
      // before this block (sub-items) or is opened after it.
      text->SetDisplayText(text->ownTextProp->Text.c_str());
    }
  } else {
    if (!text->ownTextProp) return qor::kOk;
    ExchangeTextProp(AddObject(node, "subttProp"), text->ownTextProp);
  }
  // The sub-text list is exchanged for every text item, whether or not a "subttProp" node was
  // present.
  return ExchangeSubTextList(node, item);
}

// On read ExchangeTextProp then sets version from the file, so version becomes 0 when the key is
// absent. A freshly made record written back stores version 1, because 1 differs from the default
// 0.
qorSubttProp* CMovieFileBase::NewTextRecord() {
  auto* p = new qorSubttProp();
  p->version = 1;
  return p;
}

int32_t CMovieFileBase::ExchangeSwitchProp(CJsonNode* node, CItemBase* item) {
  // An item without a switch record is skipped in both directions; a record is never created here.
  if (!node || !item || !item->switchProp) return qor::kOk;
  if (reading) {
    CJsonNode* s = node->FindNode("switchProp");
    if (s) ExchangeInt(s, "Intensity", &item->switchProp->intensity, 0);
    return qor::kOk;
  }
  // On write the "switchProp" node is always added, but Intensity only when it is non-zero.
  CJsonNode* s = AddObject(node, "switchProp");
  ExchangeInt(s, "Intensity", &item->switchProp->intensity, 0);
  return qor::kOk;
}

int32_t CMovieFileBase::ExchangeSubTextList(CJsonNode* node, CItemBase* item) {
  if (!node || !item) return qor::kErrArg;
  auto* text = dynamic_cast<CItemSubttText*>(item);
  if (!text) return qor::kOk;
  CObjectList<qorSubttText>& list = item->subTextList;
  // Reading appends to the item's existing list.
  if (reading) {
    CJsonNode* arr = node->FindNode("subTextList");
    if (!arr) return qor::kOk;
    int64_t n = 0;
    POSITION pos = arr->m_lstNode.GetHeadPosition();
    while (pos) {
      CJsonNode* e = arr->m_lstNode.GetNext(pos);
      auto* s = new qorSubttText();
      if (const char* v = ValueOf(e, "Text")) s->Text = v;
      // Entries with no times are spaced by their position n: entry 0 gets 0..2000 and entry 2
      // gets 8000..10000.
      s->Start = e->GetInt("Start", false, (int32_t)(4000 * n));
      s->End = e->GetInt("End", false, (int32_t)(4000 * n + 2000));
      s->SpeechType = e->GetInt("SpeechType", false, 0);
      // A speech file is read only for a non-zero speech type, matching the write side.
      if (s->SpeechType != 0)
        if (const char* v = ValueOf(e, "SpeechFile")) s->SpeechFile = v;
      s->keyfrmAlpha = e->GetInt("keyfrmAlpha", false, 100);
      s->keyfrmAngle = e->GetInt("keyfrmAngle", false, 0);
      s->vertexPosX = (float)e->GetDouble("vertexPosX", false, 0.0);
      s->vertexPosY = (float)e->GetDouble("vertexPosY", false, 0.0);
      s->vertexScaleX = (float)e->GetDouble("vertexScaleX", false, 1.0);
      s->vertexScaleY = (float)e->GetDouble("vertexScaleY", false, 1.0);
      s->enterType = e->GetInt("enterType", false, 0);
      s->enterTime = e->GetInt("enterTime", false, 1000);
      s->leaveType = e->GetInt("leaveType", false, 0);
      s->leaveTime = e->GetInt("leaveTime", false, 1000);
      if (CJsonNode* p = e->FindNode("subttTextProp")) {
        s->subttTextProp = NewTextRecord();
        ExchangeTextProp(p, s->subttTextProp);
      }
      list.AddTail(s);
      n++;
    }
    return qor::kOk;
  }
  // The list is written only for an item that has its own text record and at least one entry. It
  // is stored as an array of unnamed entries, with every field written and no default checks.
  if (!text->ownTextProp || list.GetCount() == 0) return qor::kOk;
  CJsonNode* arr = AddObject(node, "subTextList", true);
  POSITION pos = list.GetHeadPosition();
  while (pos) {
    qorSubttText* s = list.GetNext(pos);
    CJsonNode* e = AddObject(arr, nullptr);
    e->AddString("Text", s->Text.c_str());
    // Start and End are stored as int32.
    e->AddInt("Start", (int32_t)s->Start);
    e->AddInt("End", (int32_t)s->End);
    e->AddInt("SpeechType", s->SpeechType);
    if (s->SpeechType != 0) e->AddString("SpeechFile", s->SpeechFile.c_str());
    e->AddInt("keyfrmAlpha", s->keyfrmAlpha);
    e->AddInt("keyfrmAngle", s->keyfrmAngle);
    e->AddDouble("vertexPosX", s->vertexPosX);
    e->AddDouble("vertexPosY", s->vertexPosY);
    e->AddDouble("vertexScaleX", s->vertexScaleX);
    e->AddDouble("vertexScaleY", s->vertexScaleY);
    e->AddInt("enterType", s->enterType);
    e->AddInt("enterTime", s->enterTime);
    e->AddInt("leaveType", s->leaveType);
    e->AddInt("leaveTime", s->leaveTime);
    if (s->subttTextProp) ExchangeTextProp(AddObject(e, "subttTextProp"), s->subttTextProp);
  }
  return qor::kOk;
}

// The border, box and shadow details are exchanged only while their flag is set. On read the flag
// comes first, so the details keep their current values when the flag reads as 0.
int32_t CMovieFileBase::ExchangeTextProp(CJsonNode* node, qorSubttProp* p) {
  if (!node || !p) return qor::kErrArg;
  ExchangeInt(node, "version", &p->version, 0);
  ExchangeFloat(node, "baseSize", &p->baseSize, 0.1f);
  ExchangeFloat(node, "posX", &p->posX, 0.0f);
  ExchangeFloat(node, "posY", &p->posY, 0.0f);
  ExchangeFloat(node, "Scale", &p->Scale, 1.0f);
  ExchangeFloat(node, "Angle", &p->Angle, 0.0f);
  ExchangeByte(node, "colorRed", &p->colorRed, 255);
  ExchangeByte(node, "colorGreen", &p->colorGreen, 255);
  ExchangeByte(node, "colorBlue", &p->colorBlue, 255);
  ExchangeInt(node, "Alpha", &p->Alpha, 255);
  ExchangeBool(node, "Bold", &p->Bold, 0);
  ExchangeBool(node, "Underline", &p->Underline, 0);
  ExchangeBool(node, "Italic", &p->Italic, 0);
  ExchangeBool(node, "Border", &p->Border, 0);
  if (p->Border) {
    ExchangeInt(node, "boardWidth", &p->boardWidth, 25);
    ExchangeByte(node, "boardColorRed", &p->boardColorRed, 0);
    ExchangeByte(node, "boardColorGreen", &p->boardColorGreen, 0);
    ExchangeByte(node, "boardColorBlue", &p->boardColorBlue, 0);
  }
  ExchangeBool(node, "Box", &p->Box, 0);
  if (p->Box) {
    ExchangeByte(node, "boxColorRed", &p->boxColorRed, 0);
    ExchangeByte(node, "boxColorGreen", &p->boxColorGreen, 0);
    ExchangeByte(node, "boxColorBlue", &p->boxColorBlue, 0);
    ExchangeByte(node, "boxColorApha", &p->boxColorApha, 255);
  }
  ExchangeBool(node, "Shadow", &p->Shadow, 0);
  if (p->Shadow) {
    ExchangeByte(node, "shadowColorRed", &p->shadowColorRed, 0);
    ExchangeByte(node, "shadowColorGreen", &p->shadowColorGreen, 0);
    ExchangeByte(node, "shadowColorBlue", &p->shadowColorBlue, 0);
    ExchangeByte(node, "shadowColorAlpha", &p->shadowColorAlpha, 204);
    ExchangeInt(node, "shadowBlue", &p->shadowBlue, 5);
    ExchangeInt(node, "shadowDist", &p->shadowDist, 5);
    ExchangeInt(node, "shadowRotate", &p->shadowRotate, 45);
  }
  ExchangeInt(node, "codeSpace", &p->codeSpace, 0);
  ExchangeInt(node, "lineSpace", &p->lineSpace, 0);
  ExchangeInt(node, "Align", &p->Align, 0);
  ExchangeFloat(node, "maxWRatio", &p->maxWRatio, 0.0f);
  ExchangeFloat(node, "maxHRatio", &p->maxHRatio, 0.0f);
  // The JSON layer escapes CR and LF itself, so texts are stored as they are.
  if (reading) {
    if (const char* v = ValueOf(node, "Text")) p->Text = v;
    p->Path = node->GetString("Path", false, "");
    p->Font = node->GetString("Font", false, "");
    p->fontName = node->GetString("fontName", false, "");
  } else {
    if (!p->Text.empty()) node->AddString("Text", p->Text.c_str());
    node->AddString("Path", p->Path.c_str());
    node->AddString("Font", p->Font.c_str());
    node->AddString("fontName", p->fontName.c_str());
  }
  return qor::kOk;
}

// ---- Key frames -----------------------------------------------------------------------------------

int32_t CMovieFileBase::ExchangeKeyFrames(CJsonNode* node, CItemProp* item) {
  // All list results are ignored; after the null check the method returns kOk.
  if (!node || !item) return qor::kErrArg;
  // Index i of this table names the list keyfrmColor[i].
  static const char* const kColorKeys[8] = {"keyfrmColorTemp",      "keyfrmColorHue",   "keyfrmColorBright",
                                            "keyfrmColor'contrast", "keyfrmColorLight", "keyfrmColorShadow",
                                            "keyfrmColorSature",    "keyfrmColorSharp"};
  ExchangeValueKeys(node, item, "keyfrmFlagPos", &item->keyfrmFlagPos);
  ExchangeValueKeys(node, item, "keyfrmAlpha", &item->keyfrmAlpha);
  ExchangeValueKeys(node, item, "keyfrmAngle", &item->keyfrmAngle);
  ExchangeValueKeys(node, item, "keyfrmValue", &item->keyfrmValue);
  for (int i = 0; i < 8; i++) ExchangeValueKeys(node, item, kColorKeys[i], &item->keyfrmColor[i]);
  ExchangePointKeys(node, item, "keyfrmMovieScale", &item->keyfrmMovieScale);
  ExchangePointKeys(node, item, "keyfrmMoviePosition", &item->keyfrmMoviePosition);
  ExchangeRectKeys(node, item, "keyfrmVideoPosition", &item->keyfrmVideoPosition);
  return qor::kOk;
}

// Shared body of the three key-list exchanges. On read each entry is appended, since the list is
// not cleared; pos and Src are set first and then read fills the type's own fields. Key must be
// default-constructible and have pos and Src. On write an empty list adds nothing, otherwise each
// entry becomes an unnamed array element. node is not checked here, because the callers check it.
template <class Key, class Read, class Write>
int32_t CMovieFileBase::ExchangeKeyList(CJsonNode* node, const char* key, std::vector<Key>* list, Read read,
                                        Write write) {
  if (reading) {
    CJsonNode* arr = node->FindNode(key);
    if (!arr) return qor::kOk;
    POSITION pos = arr->m_lstNode.GetHeadPosition();
    while (pos) {
      CJsonNode* k = arr->m_lstNode.GetNext(pos);
      Key v;
      v.pos = k->GetInt("pos", false, 0);
      v.Src = k->GetInt("Src", false, 0);
      read(k, &v);
      list->push_back(v);
    }
    return qor::kOk;
  }
  if (list->empty()) return qor::kOk;
  CJsonNode* arr = AddObject(node, key, true);
  for (const Key& v : *list) {
    CJsonNode* k = AddObject(arr, nullptr);
    // pos and Src are stored as int32.
    k->AddInt("pos", (int32_t)v.pos);
    k->AddInt("Src", (int32_t)v.Src);
    write(k, v);
  }
  return qor::kOk;
}

// A value key without "val" reads as 100; on write val is always stored.
int32_t CMovieFileBase::ExchangeValueKeys(CJsonNode* node, CItemProp* item, const char* key, qorValueKeyList* list) {
  if (!node || !item || !key || !list) return qor::kErrArg;
  return ExchangeKeyList(
      node, key, list, [](CJsonNode* k, qorValueKey* v) { v->val = k->GetInt("val", false, 100); },
      [](CJsonNode* k, const qorValueKey& v) { k->AddInt("val", v.val); });
}

// Absent ptx or pty read as 1.0.
int32_t CMovieFileBase::ExchangePointKeys(CJsonNode* node, CItemProp* item, const char* key, qorPointKeyList* list) {
  if (!node || !item || !key || !list) return qor::kErrArg;
  return ExchangeKeyList(
      node, key, list,
      [](CJsonNode* k, qorPointKey* v) {
        v->ptx = (float)k->GetDouble("ptx", false, 1.0);
        v->pty = (float)k->GetDouble("pty", false, 1.0);
      },
      [](CJsonNode* k, const qorPointKey& v) {
        k->AddDouble("ptx", v.ptx);
        k->AddDouble("pty", v.pty);
      });
}

// Absent sides read as the rectangle 0, 0, 1, 1 for left, top, right, bottom.
int32_t CMovieFileBase::ExchangeRectKeys(CJsonNode* node, CItemProp* item, const char* key, qorRectKeyList* list) {
  if (!node || !item || !key || !list) return qor::kErrArg;
  return ExchangeKeyList(
      node, key, list,
      [](CJsonNode* k, qorRectKey* v) {
        v->rect.top = (float)k->GetDouble("top", false, 0.0);
        v->rect.left = (float)k->GetDouble("left", false, 0.0);
        v->rect.right = (float)k->GetDouble("right", false, 1.0);
        v->rect.bottom = (float)k->GetDouble("bottom", false, 1.0);
      },
      [](CJsonNode* k, const qorRectKey& v) {
        k->AddDouble("top", v.rect.top);
        k->AddDouble("left", v.rect.left);
        k->AddDouble("right", v.rect.right);
        k->AddDouble("bottom", v.rect.bottom);
      });
}
