#include "movie/MovieFileSave.h"

#include <cstdio>
#include <cstring>

#include "core/BaseInst.h"
#include "core/RellJson.h"
#include "core/Result.h"
#include "item/ItemBase.h"
#include "movie/MovieMng.h"
#include "movie/MovieTrack.h"

CMovieFileSave::CMovieFileSave(CBaseInst* inst) : CMovieFileBase(inst, false) { SetName("CMovieFileSave"); }

CMovieFileSave::~CMovieFileSave() {}

namespace {

void AddProduct(CJsonNode* root, const char* product) {
  root->AddString("Product", product);
  root->AddString("Version", "v1.0");
  root->AddString("User", "tester");
}

}  // namespace

int32_t CMovieFileSave::Save(const char* path, int32_t flag) {
  (void)flag;
  CMovieMng* mng = Timeline();
  if (!path || !mng) return qor::kErrArg;
  CRellJson doc;
  CJsonNode* root = doc.GetRoot();
  AddProduct(root, "velmoEditor");
  ExchangeHeader(root);
  ExchangeGroups(root);
  std::vector<CMovieTrack*> tracks = mng->TrackSnapshot();
  int32_t used = 0;
  for (CMovieTrack* t : tracks)
    if (t->GetItemCount() > 0) used++;
  root->AddInt("trackNum", used);
  for (CMovieTrack* t : tracks) SaveTrack(t, root);
  return doc.Save(path) == 0 ? qor::kOk : qor::kErrFailed;
}

int32_t CMovieFileSave::SaveTrack(CMovieTrack* track, CJsonNode* root) {
  if (!track || !root) return qor::kErrArg;
  std::vector<CItemBase*> items = track->ItemSnapshot();
  if (items.empty()) return qor::kNotAvailable;
  CJsonNode* node = AddObject(root, track->name);
  node->AddString("trackName", track->name);
  node->AddInt("trackIndex", track->GetNumber());
  static const int32_t kFlags[4] = {CMovieTrack::kFlagHide, CMovieTrack::kFlagMute, CMovieTrack::kFlagLink,
                                    CMovieTrack::kFlagLock};
  static const char* const kKeys[4] = {"trackHide", "trackMute", "trackLink", "trackLock"};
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
  std::snprintf(key, sizeof(key), "item_%06d", n);
  CJsonNode* node = AddObject(parent, key);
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
    if (l.list->GetCount() == 0) continue;
    node->AddInt(l.count, l.list->GetCount());
    CJsonNode* sub = AddObject(node, l.name);
    int32_t n = 0;
    POSITION pos = l.list->GetHeadPosition();
    while (pos) SaveItem(l.list->GetNext(pos), n++, sub);
  }
  return qor::kOk;
}

int32_t CMovieFileSave::SaveMask(CJsonNode* node, CItemBase* mask) {
  (void)node, (void)mask;
  return qor::kOk;
}

int32_t CMovieFileSave::SaveShapes(CJsonNode* node, CItemBase* item) {
  (void)node;
  if (!item || !item->shapeItem) return qor::kErrArg;
  return qor::kOk;
}

int32_t CMovieFileSave::SaveCutout(CJsonNode* node, CBaseObject* cutout) {
  (void)node, (void)cutout;
  return qor::kOk;
}

int32_t CMovieFileSave::SaveSpeedDots(CJsonNode* node, CItemBase* item) {
  if (!node || !item || item->speedType != 2) return qor::kOk;
  CJsonNode* dots = AddObject(node, "speedDots");
  char key[32];
  int32_t n = 0;
  for (const qorPoint& p : item->speedDots) {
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
  AddProduct(root, "velmoPreset");
  int32_t verDraft = c->verDraft;
  ExchangeInt(root, "verDraft", &verDraft, c->verDraft);
  ExchangeInt(root, "movieWidth", &c->movieWidth, 0);
  ExchangeInt(root, "movieHeight", &c->movieHeight, 0);
  ExchangeInt(root, "movieRatio", &c->movieRatio, 0);
  ExchangeInt(root, "frameTime", &c->frameTime, 40000);
  ExchangeInt(root, "sampleRate", &c->sampleRate, 48000);
  ExchangeInt(root, "channels", &c->channels, 2);
  int32_t duration = (int32_t)item->GetDuration();
  ExchangeInt(root, "movieDur", &duration, 0);
  SaveItem(item, 0, root);
  return doc.Save(path) == 0 ? qor::kOk : qor::kErrFailed;
}
