/*
 * Builds a JSON document from the timeline and writes it as a project or preset file. Save writes
 * the product header, the shared header and groups, then each track with items; SaveTrack walks a
 * snapshot of the track's items into SaveItem. SaveItem writes the item's own values and then its
 * sub-items, mask, cutout, shapes and speed dots; SaveSubItems recurses through SaveItem, so
 * nested sub-items get the same blocks. A data mask's bytes go to a side file in the draft folder,
 * and any write that fails there is counted in failedWrites. That count is reset at the start of
 * each save and turns an otherwise written document into a failed result.
 */
#include "movie/MovieFileSave.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <set>

#include <string>
#include <vector>

#include "core/BaseIO.h"
#include "core/BaseInst.h"
#include "core/BaseLog.h"
#include "core/RellJson.h"
#include "core/Result.h"
#include "item/ItemBase.h"
#include "item/ItemMask.h"
#include "item/ItemShape.h"
#include "item/ItemVideoMatting.h"
#include "movie/MovieMng.h"
#include "movie/MovieTrack.h"

CMovieFileSave::CMovieFileSave(CBaseInst* inst) : CMovieFileBase(inst, false) { SetName("CMovieFileSave"); }

CMovieFileSave::~CMovieFileSave() {}

namespace {

// Writes `size` bytes to `path` through a temporary file renamed over it.
int32_t WriteWholeFile(const std::string& path, const uint8_t* data, int32_t size) {
  CFileSaveIO out;
  // Each failure returns before Commit, so the target path is not replaced. A size of 0 skips the
  // write and commits an empty file.
  if (out.Open(path.c_str()) != 0) return qor::kErrFailed;
  if (size > 0 && out.Write(data, size) != size) return qor::kErrFailed;
  return out.Commit() == 0 ? qor::kOk : qor::kErrFailed;
}

// Whether a value text is a JSON number: -?digits[.digits][e[+-]digits].
bool IsJsonNumber(const char* v) {
  // Leading zeros are accepted, for example "007". "1.5e-3" and "-2" pass, while "1.", ".5", "-"
  // and "1e" fail because each required digit run is empty.
  if (!v || !*v) return false;
  const char* p = v;
  if (*p == '-') p++;
  auto digits = [&p]() {
    const char* s = p;
    while (*p >= '0' && *p <= '9') p++;
    return p > s;
  };
  if (!digits()) return false;
  if (*p == '.') {
    p++;
    if (!digits()) return false;
  }
  if (*p == 'e' || *p == 'E') {
    p++;
    if (*p == '+' || *p == '-') p++;
    if (!digits()) return false;
  }
  return *p == 0;
}

void AddProduct(CJsonNode* root, const char* product) {
  root->AddString("Product", product);
  root->AddString("Version", "v1.0");
  root->AddString("User", "tester");
}

}  // namespace

int32_t CMovieFileSave::Save(const char* path, int32_t flag) {
  (void)flag;
  CMovieMng* mng = Timeline();
  // Null path or no timeline returns kErrArg before anything is written.
  if (!path || !mng) return qor::kErrArg;
  failedWrites = 0;
  CRellJson doc;
  CJsonNode* root = doc.GetRoot();
  AddProduct(root, "velmoEditor");
  ExchangeHeader(root);
  ExchangeGroups(root);
  std::vector<CMovieTrack*> tracks = mng->TrackSnapshot();
  int32_t used = 0;
  // The count covers only tracks with items, matching the tracks the loop below writes.
  for (CMovieTrack* t : tracks)
    if (t->GetItemCount() > 0) used++;
  root->AddInt("trackNum", used);
  // Two tracks with one id would be read back as one: only the first of
  // them is saved under its id, a later one under the next free id.
  std::set<int32_t> ids;
  for (CMovieTrack* t : tracks)
    if (t->GetItemCount() > 0) ids.insert(t->GetNumber());
  std::set<int32_t> written;
  for (CMovieTrack* t : tracks) {
    if (t->GetItemCount() == 0) continue;
    int32_t id = t->GetNumber();
    // Tracks 1, 1 and 2 give ids {1,2}. The first 1 is written as 1. The second skips 1 and 2,
    // which are both taken, and becomes 3. Track 2 is then still free and is written as 2.
    if (written.count(id)) {
      while (ids.count(id) || written.count(id)) id++;
      QLOG_WARN("Track id %d is used twice; the second track is saved as %d", t->GetNumber(), id);
    }
    written.insert(id);
    SaveTrack(t, root, id);
  }
  // A failure of the document itself returns here, so failedWrites is not consulted.
  if (doc.Save(path) != 0) return qor::kErrFailed;
  // The document is kept even when a mask data file could not be written
  // (it names only the files that were), but the save is not a success.
  return failedWrites == 0 ? qor::kOk : qor::kErrFailed;
}

int32_t CMovieFileSave::SaveTrack(CMovieTrack* track, CJsonNode* root, int32_t savedId) {
  if (!track || !root) return qor::kErrArg;
  std::vector<CItemBase*> items = track->ItemSnapshot();
  // An empty track writes nothing, not even a node.
  if (items.empty()) return qor::kNotAvailable;
  if (savedId < 0) savedId = track->GetNumber();
  // The buffer is sized like the track's own name, so a long name or id is cut to fit by snprintf.
  char name[sizeof(track->name)];
  // A renumbered track gets a generated name such as "Track_03", so two nodes cannot share a key.
  if (savedId == track->GetNumber())
    std::snprintf(name, sizeof(name), "%s", track->name);
  else
    std::snprintf(name, sizeof(name), "Track_%02d", savedId);
  CJsonNode* node = AddObject(root, name);
  node->AddString("trackName", name);
  node->AddInt("trackIndex", savedId);
  static const int32_t kFlags[4] = {CMovieTrack::kFlagHide, CMovieTrack::kFlagMute, CMovieTrack::kFlagLink,
                                    CMovieTrack::kFlagLock};
  static const char* const kKeys[4] = {"trackHide", "trackMute", "trackLink", "trackLock"};
  // Only flags that are on are written; an off flag leaves no key.
  for (int i = 0; i < 4; i++) {
    int32_t on = 0;
    track->GetFlag(kFlags[i], &on);
    if (on) node->AddInt(kKeys[i], 1);
  }
  node->AddInt("itemNum", (int32_t)items.size());
  int32_t n = 0;
  for (CItemBase* item : items) SaveItem(item, n++, node);
  return qor::kOk;
}

int32_t CMovieFileSave::SaveItem(CItemBase* item, int32_t n, CJsonNode* parent) {
  if (!item || !parent) return qor::kErrArg;
  char key[32];
  // Keys are zero-padded to six digits, so n=7 gives "item_000007".
  std::snprintf(key, sizeof(key), "item_%06d", n);
  CJsonNode* node = AddObject(parent, key);
  // The item's own values come first, then sub-items, then the optional blocks that exist on the
  // item. The speed block is always called and decides for itself whether to write.
  ExchangeItem(node, item);
  SaveSubItems(node, item);
  if (item->maskItem) SaveMask(node, item->maskItem);
  if (item->mattingObj) SaveCutout(node, item->mattingObj);
  if (item->shapeItem) SaveShapes(node, item);
  SaveSpeedDots(node, item);
  return qor::kOk;
}

int32_t CMovieFileSave::SaveSubItems(CJsonNode* node, CItemBase* item) {
  if (!node || !item) return qor::kErrArg;
  struct {
    CObjectList<CItemBase>* list;
    const char* count;
    const char* name;
  } lists[2] = {{&item->anmtList, "anmtListNum", "anmtList"}, {&item->itemList, "itemListNum", "itemList"}};
  for (auto& l : lists) {
    // An empty list writes neither its count nor its object.
    if (l.list->GetCount() == 0) continue;
    node->AddInt(l.count, l.list->GetCount());
    CJsonNode* sub = AddObject(node, l.name);
    int32_t n = 0;
    POSITION pos = l.list->GetHeadPosition();
    while (pos) SaveItem(l.list->GetNext(pos), n++, sub);
  }
  return qor::kOk;
}

std::string CMovieFileSave::MaskDataName(int32_t itemId) {
  char name[64];
  // Item 42 gives "qorMaskData_42.dat".
  std::snprintf(name, sizeof(name), "qorMaskData_%d.dat", itemId);
  return name;
}

int32_t CMovieFileSave::SaveMask(CJsonNode* node, CItemBase* maskItem) {
  auto* mask = dynamic_cast<CItemMask*>(maskItem);
  if (!node || !mask) return qor::kErrArg;
  CJsonNode* m = AddObject(node, "maskItem");
  ExchangeInt(m, "Angle", &mask->Angle, 0);
  ExchangeFloat(m, "vertexPosX", &mask->vertexPosX, 0.0f);
  ExchangeFloat(m, "vertexPosY", &mask->vertexPosY, 0.0f);
  ExchangeFloat(m, "vertexScaleX", &mask->vertexScaleX, 1.0f);
  ExchangeFloat(m, "vertexScaleY", &mask->vertexScaleY, 1.0f);
  const int32_t kind = mask->GetMaskKind();
  m->AddInt("maskType", kind);
  m->AddInt("maskBlur", mask->feather);
  m->AddInt("maskReverse", mask->reverse);
  m->AddInt("maskAngle", mask->roundness);
  int32_t rc = qor::kOk;
  // This kind's picture bytes go to a side file rather than into the document.
  if (kind == 102) {
    const uint8_t* bytes = nullptr;
    const int32_t size = mask->GetMaskData(&bytes);
    if (size > 0 && bytes) {
      // Every data mask has a file of its own, named by its video item.
      const int32_t owner = mask->parentVideo ? mask->parentVideo->itemID : mask->itemID;
      const std::string name = MaskDataName(owner);
      // With an empty draft folder the path is the bare file name.
      std::string path = m_pBaseInst ? m_pBaseInst->draftFolder : "";
      if (!path.empty() && path.back() != '/') path += '/';
      path += name;
      if (WriteWholeFile(path, bytes, size) == qor::kOk) {
        m->AddString("maskFile", name.c_str());
      } else {
        failedWrites++;
        rc = qor::kErrFailed;
      }
    }
  } else if (kind == 110) {
    std::vector<qorPoint> points;
    mask->GetParam(QOR_PARAM_MASK_POINTS, nullptr, nullptr, &points);
    // An empty point list returns here, before the keyframe lists below.
    if (points.empty()) return qor::kOk;
    CJsonNode* line = AddObject(m, "maskPolyline");
    char key[32];
    int32_t n = 0;
    for (const qorPoint& p : points) {
      // Points are keyed in order as "point_000", "point_001" and so on.
      std::snprintf(key, sizeof(key), "point_%03d", n++);
      CJsonNode* pt = AddObject(line, key);
      pt->AddDouble("x", p.x);
      pt->AddDouble("y", p.y);
    }
  }
  ExchangeValueKeys(m, mask, "keyfrmAngle", &mask->keyfrmAngle);
  ExchangePointKeys(m, mask, "keyfrmMovieScale", &mask->keyfrmMovieScale);
  ExchangePointKeys(m, mask, "keyfrmMoviePosition", &mask->keyfrmMoviePosition);
  return rc;
}

int32_t CMovieFileSave::SaveShapes(CJsonNode* node, CItemBase* item) {
  auto* holder = item ? dynamic_cast<CItemShape*>(item->shapeItem) : nullptr;
  if (!node || !holder) return qor::kErrArg;
  std::vector<CShapeItem*> shapes;
  {
    // The pointer list is copied under the holder's lock. The loop below then works on this copy
    // and does not hold the lock.
    CAutoLock guard(&holder->lock);
    shapes = holder->shapes;
  }
  if (shapes.empty()) return qor::kErrArg;
  CJsonNode* list = AddObject(node, "shapeItem", true);
  for (CShapeItem* s : shapes) {
    // The element is added before the description is checked. The array therefore keeps one
    // element per shape even when a description is missing or does not parse.
    CJsonNode* el = AddObject(list, nullptr);
    CRellJson desc;
    const char* text = s->GetDescription();
    if (!text || desc.Parse(text, 0) != 0 || !desc.GetRoot()) continue;
    // The plain values of the description, in their order.
    POSITION pos = desc.GetRoot()->m_lstItem.GetHeadPosition();
    while (pos) {
      CJsonItem* v = desc.GetRoot()->m_lstItem.GetNext(pos);
      auto* copy = new CJsonItem(v->m_pName);
      copy->SetValue(v->m_pValue);
      // The reader keeps every member value as text: numbers go back
      // without quotes, as the description wrote them.
      copy->m_bString = !IsJsonNumber(v->m_pValue);
      el->AddItem(copy);
    }
    CJsonNode* param = AddObject(el, "itemParam");
    param->AddDouble("vertexPosX", s->vertexPosX);
    param->AddDouble("vertexPosY", s->vertexPosY);
    param->AddDouble("vertexScaleX", s->vertexScaleX);
    param->AddDouble("vertexScaleY", s->vertexScaleY);
    param->AddInt("Angle", s->Angle);
    param->AddInt("Alpha", s->Alpha);
    // Media positions are narrowed to 32 bits in this block.
    param->AddInt("MediaPos", (int32_t)s->MediaPos);
    param->AddInt("MediaEnd", (int32_t)s->MediaEnd);
    ExchangeKeyFrames(el, s);
  }
  return qor::kOk;
}

int32_t CMovieFileSave::SaveCutout(CJsonNode* node, CBaseObject* cutout) {
  auto* key = dynamic_cast<CItemVideoMatting*>(cutout);
  if (!node || !key) return qor::kErrArg;
  // The matting object answers its two settings in hundredths, rounded back
  // so that a value read from a file writes the same number again.
  int32_t color = 0, diff = 0, edge = 0;
  key->GetParam(QOR_PARAM_KEY_COLOR, &color);
  key->GetParam(QOR_PARAM_KEY_TOLERANCE, &diff);
  key->GetParam(QOR_PARAM_KEY_STRENGTH, &edge);
  CJsonNode* c = AddObject(node, "cutoutInfo");
  c->AddInt("cutoutColor", color);
  c->AddInt("cutoutDiff", diff);
  c->AddInt("cutoutEdge", edge);
  return qor::kOk;
}

int32_t CMovieFileSave::SaveSpeedDots(CJsonNode* node, CItemBase* item) {
  // Only speed type 2 writes a block; every other case returns kOk with nothing written.
  if (!node || !item || item->speedType != 2) return qor::kOk;
  // The curve spans the clip's media range when it was laid. A clip trimmed
  // since keeps its curve where it was, so that span is written; without it
  // a reopen would lay the curve over the trimmed range and change the
  // clip's speeds and length.
  const int64_t span = std::max<int64_t>(0, std::min<int64_t>(item->MediaEnd - item->MediaPos, INT32_MAX));
  if (item->curveStart != item->MediaPos || item->curveLength != span) {
    node->AddInt64("curveStart", item->curveStart);
    node->AddInt64("curveLength", item->curveLength);
  }
  CJsonNode* dots = AddObject(node, "speedDots");
  char key[32];
  int32_t n = 0;
  for (const qorPoint& p : item->speedDots) {
    // Dots keep their list order as "dot_0000", "dot_0001" and so on.
    std::snprintf(key, sizeof(key), "dot_%04d", n++);
    CJsonNode* d = AddObject(dots, key);
    d->AddDouble("x", p.x);
    d->AddDouble("y", p.y);
  }
  return qor::kOk;
}

int32_t CMovieFileSave::SavePreset(const char* path, CItemBase* item) {
  CBaseInst* c = m_pBaseInst;
  if (!path || !item || !c) return qor::kErrArg;
  CRellJson doc;
  CJsonNode* root = doc.GetRoot();
  failedWrites = 0;
  AddProduct(root, "velmoPreset");
  // The draft version is passed through a local copy; the other header values are exchanged on the
  // instance itself.
  int32_t verDraft = c->verDraft;
  ExchangeInt(root, "verDraft", &verDraft, c->verDraft);
  ExchangeInt(root, "movieWidth", &c->movieWidth, 0);
  ExchangeInt(root, "movieHeight", &c->movieHeight, 0);
  ExchangeInt(root, "movieRatio", &c->movieRatio, 0);
  ExchangeInt(root, "frameTime", &c->frameTime, 40000);
  ExchangeInt(root, "sampleRate", &c->sampleRate, 48000);
  ExchangeInt(root, "channels", &c->channels, 2);
  // The item's duration is narrowed to 32 bits as "movieDur".
  int32_t duration = (int32_t)item->GetDuration();
  ExchangeInt(root, "movieDur", &duration, 0);
  // The single item sits directly under the root as "item_000000", with its sub-items and blocks.
  SaveItem(item, 0, root);
  if (doc.Save(path) != 0) return qor::kErrFailed;
  return failedWrites == 0 ? qor::kOk : qor::kErrFailed;
}
