#include "movie/MovieFileOpen.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/BaseInst.h"
#include "core/BaseLog.h"
#include "core/RellJson.h"
#include "core/Result.h"
#include "item/ItemBase.h"
#include "item/ItemMask.h"
#include "item/ItemShape.h"
#include "movie/MediaMng.h"
#include "movie/MovieItemGroup.h"
#include "movie/MovieMng.h"
#include "movie/MovieTrack.h"

namespace {

const char* ValueOf(CJsonNode* node, const char* key) {
  CJsonItem* it = node ? node->FindItem(key) : nullptr;
  return it ? it->m_pValue : nullptr;
}

// A negative media duration stands for an unknown one.
void FixFileDur(CItemBase* item) {
  if (item->FileDur < 0) item->FileDur = 4294967295LL;
}

// Whether following `step` links from `from` reaches `target`.
template <class Step>
bool Reaches(CItemBase* from, CItemBase* target, Step step, int32_t limit) {
  for (int32_t i = 0; from && i <= limit; i++) {
    if (from == target) return true;
    from = step(from);
  }
  return false;
}

// The media facts an item's open reads from its file. None of them is 0 for
// media that opened with content (no length, size, frame time, sample rate
// or channels), so a 0 read from an item object (or its default, for a key
// left out) is no fact and the opened value stays. Once kept, the value is
// saved and read back unchanged.
class OpenedFacts {
 public:
  explicit OpenedFacts(const CItemBase* item) {
    for (int64_t CItemProp::*f : kWide) wide.push_back(item->*f);
    for (int32_t CItemProp::*f : kNarrow) narrow.push_back(item->*f);
  }
  void KeepWhereEmpty(CItemBase* item) const {
    for (size_t i = 0; i < std::size(kWide); ++i)
      if (item->*kWide[i] == 0) item->*kWide[i] = wide[i];
    for (size_t i = 0; i < std::size(kNarrow); ++i)
      if (item->*kNarrow[i] == 0) item->*kNarrow[i] = narrow[i];
  }

 private:
  static constexpr int64_t CItemProp::*kWide[] = {&CItemProp::FileSize, &CItemProp::FileDur, &CItemProp::MediaDur,
                                                  &CItemProp::MediaEnd};
  static constexpr int32_t CItemProp::*kNarrow[] = {&CItemProp::videoWidth, &CItemProp::videoHeight,
                                                    &CItemProp::frameTime,  &CItemProp::SampleRate,
                                                    &CItemProp::Channels,   &CItemProp::audioTrackNum};
  std::vector<int64_t> wide;
  std::vector<int32_t> narrow;
};

}  // namespace

bool MovieFilePlainName(const char* name) {
  if (!name || !*name) return false;
  if (std::strchr(name, '/') || std::strchr(name, '\\')) return false;
  return std::strstr(name, "..") == nullptr;
}

CMovieFileOpen::CMovieFileOpen(CBaseInst* inst) : CMovieFileBase(inst, true) { SetName("CMovieFileOpen"); }

CMovieFileOpen::~CMovieFileOpen() { delete doc; }

void CMovieFileOpen::NoteLoadedId(CItemBase* item) {
  if (item && item->itemID > largestId) largestId = item->itemID;
}

int32_t CMovieFileOpen::Open(const char* path, int32_t reload) {
  CBaseInst* c = m_pBaseInst;
  CMovieMng* mng = Timeline();
  if (!path || !c || !mng) return qor::kErrArg;
  delete doc;
  doc = new CRellJson();
  if (doc->Load(path) != 0 || !doc->GetRoot()) {
    delete doc;
    doc = nullptr;
    CBaseInst::SetEngineState(c, CBaseInst::kStateEditing);
    return qor::kErrFailed;
  }
  CJsonNode* root = doc->GetRoot();
  CBaseInst::SetEngineState(c, CBaseInst::kStateLoading);
  c->reopenFlag = reload;
  const char* product = ValueOf(root, "Product");
  if (!product || std::strcmp(product, kProduct) != 0) return ImportZeptDraft();

  // The media sources forget the items before they go, on every open: a
  // source that still listed a deleted item would read it from its worker.
  if (c->mediaMng) c->mediaMng->ClearItems();
  if (reload)
    mng->Clear(false, false);
  else
    mng->Clear(true, true);
  // The groups of the previous project go: the file names every group.
  if (CMovieItemGroup* groups = mng->GetGroups()) {
    CAutoLock guard(&mng->listLock);
    while (CItemGroup* g = groups->groups.RemoveHead()) delete g;
  }
  largestId = 0;
  ExchangeHeader(root);
  if (!reload) CBaseInst::Notify(c, kNotifyLoadStart, 0, 0, mng, 0);
  POSITION pos = root->m_lstNode.GetHeadPosition();
  while (pos) {
    CJsonNode* node = root->m_lstNode.GetNext(pos);
    if (std::strcmp(node->m_pName, "flagPos") == 0 || std::strcmp(node->m_pName, "groupList") == 0) continue;
    LoadTrack(node);
  }
  ExchangeGroups(root);
  mng->UpdateDuration();
  mng->CountItems();
  CItemProp::RaiseIdCounter(largestId);
  if (!reload) CBaseInst::Notify(c, kNotifyLoadEnd, 0, 0, nullptr, 0);
  return qor::kOk;
}

void CMovieFileOpen::LoadTrack(CJsonNode* node) {
  CMovieMng* mng = Timeline();
  if (!node || !mng) return;
  const int32_t id = node->GetInt("trackIndex", false, 0);
  CMovieTrack* track = mng->FindTrack(id);
  if (!track) {
    track = new CMovieTrack(m_pBaseInst, id);
    track->SetFlag(CMovieTrack::kFlagHide, node->GetInt("trackHide", false, 0));
    track->SetFlag(CMovieTrack::kFlagMute, node->GetInt("trackMute", false, 0));
    track->SetFlag(CMovieTrack::kFlagLink, node->GetInt("trackLink", false, 0));
    track->SetFlag(CMovieTrack::kFlagLock, node->GetInt("trackLock", false, 0));
    mng->AddTrack(track);
  }
  POSITION pos = node->m_lstNode.GetHeadPosition();
  while (pos) LoadItem(track, node->m_lstNode.GetNext(pos));
  if (!m_pBaseInst->reopenFlag) {
    track->SortItems();
    track->ArrangeItems();
  }
  {
    CAutoLock guard(&track->lock);
    LinkNeighbours(&track->items);
  }
  track->RebuildRenderList();
}

void CMovieFileOpen::ReadAttachedSound(CJsonNode* node, CItemBase* item) {
  CItemBase* sound = item->attachedItem;
  if (!sound) return;
  sound->audioNoise = node->GetInt("audioNoise", false, 0);
  sound->Volume = (float)node->GetDouble("Volume", false, 0.0);
  sound->FadeIn = node->GetInt("FadeIn", false, 0);
  sound->FadeOut = node->GetInt("FadeOut", false, 0);
}

int32_t CMovieFileOpen::LoadItem(CMovieTrack* track, CJsonNode* node) {
  CMovieMng* mng = Timeline();
  if (!track || !node || !mng) return qor::kErrArg;
  const int32_t type = node->GetInt("itemType", false, 0);
  const char* fileName = ValueOf(node, "itemFileName");
  CItemBase* item = mng->CreateItem(track, type);
  if (!item) return qor::kErrFailed;
  ExchangeItem(node, item);
  FixFileDur(item);
  // Opening a picture gives it the still length; a still picture keeps the
  // media length the file holds (a partner draft's still sets its own).
  const int64_t fileMediaDur = item->MediaDur;
  if (fileName) {
    const std::string name(fileName);
    int32_t rc = item->Open(name.c_str(), item->itemType);
    if (rc != qor::kOk) {
      delete item;
      return rc;
    }
  }
  if (item->isPicture && fileMediaDur > 0) item->MediaDur = fileMediaDur;
  track->AppendItem(item);
  if (item->itemType == CMovieTrack::kVideo) ReadAttachedSound(node, item);
  LoadMask(node, item);
  LoadShapes(node, item);
  LoadCutout(node, item);
  LoadSpeed(node, item);
  LoadSubItems(node, item);
  NoteLoadedId(item);
  return qor::kOk;
}

void CMovieFileOpen::LoadMask(CJsonNode* node, CItemBase* item) {
  CJsonNode* block = node ? node->FindNode("maskItem") : nullptr;
  if (!block || !item) return;
  const int32_t kind = block->GetInt("maskType", false, 0);
  if (kind == 0) return;
  CJsonNode* line = block->FindNode("maskPolyline");
  if (const char* file = ValueOf(block, "maskFile")) {
    // Each data mask names its own file; the name is only ever taken as a
    // plain name inside the draft folder (older drafts share one file).
    const std::string name = MovieFilePlainName(file) ? file : "qorMaskData.dat";
    std::string path = m_pBaseInst->draftFolder;
    if (!path.empty() && path.back() != '/') path += '/';
    path += name;
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.empty()) return;  // no data, no mask
    item->SetParam(QOR_PARAM_MASK_TYPE, kind, (int64_t)bytes.size(), bytes.data());
  } else if (line) {
    std::vector<qorPoint> points;
    POSITION pos = line->m_lstNode.GetHeadPosition();
    while (pos) {
      CJsonNode* p = line->m_lstNode.GetNext(pos);
      points.push_back(qorPoint{(float)p->GetDouble("x", false, 0.0), (float)p->GetDouble("y", false, 0.0), 1});
    }
    item->SetParam(QOR_PARAM_MASK_TYPE, kind, 0, &points);
  } else {
    item->SetParam(QOR_PARAM_MASK_TYPE, kind, 0, nullptr);
  }
  // Kinds without a bitmap of their own (colour ranges) report a failure
  // yet make their mask: the block applies to whatever mask the item holds.
  auto* mask = dynamic_cast<CItemMask*>(item->maskItem);
  if (!mask) return;
  // Straight to this mask: a clip inside a compound item would otherwise
  // hand the values to its siblings' masks.
  mask->SetMaskParam(QOR_PARAM_MASK_BLUR, block->GetInt("maskBlur", false, 0), 0, nullptr);
  mask->SetMaskParam(QOR_PARAM_MASK_REVERSE, block->GetInt("maskReverse", false, 0), 0, nullptr);
  mask->SetMaskParam(QOR_PARAM_MASK_CORNER, block->GetInt("maskAngle", false, 0), 0, nullptr);
  ExchangeInt(block, "Angle", &mask->Angle, 0);
  ExchangeFloat(block, "vertexPosX", &mask->vertexPosX, 0.0f);
  ExchangeFloat(block, "vertexPosY", &mask->vertexPosY, 0.0f);
  ExchangeFloat(block, "vertexScaleX", &mask->vertexScaleX, 1.0f);
  ExchangeFloat(block, "vertexScaleY", &mask->vertexScaleY, 1.0f);
  ExchangeValueKeys(block, mask, "keyfrmAngle", &mask->keyfrmAngle);
  ExchangePointKeys(block, mask, "keyfrmMovieScale", &mask->keyfrmMovieScale);
  ExchangePointKeys(block, mask, "keyfrmMoviePosition", &mask->keyfrmMoviePosition);
}

void CMovieFileOpen::LoadShapes(CJsonNode* node, CItemBase* item) {
  CJsonNode* list = node ? node->FindNode("shapeItem") : nullptr;
  if (!list || !item) return;
  auto* holder = new CItemShape(item->track, item, m_pBaseInst);
  delete item->shapeItem;
  item->shapeItem = holder;
  std::vector<char> text(8192);
  POSITION pos = list->m_lstNode.GetHeadPosition();
  while (pos) {
    CJsonNode* el = list->m_lstNode.GetNext(pos);
    const int32_t type = el->GetInt("type", false, 0);
    // The element's text, in a buffer as large as the element needs.
    int32_t n;
    while ((n = el->Write(el, text.data(), (int32_t)text.size())) == qor::kErrBuffer && text.size() < (1u << 26))
      text.resize(text.size() * 2);
    if (n < 0) continue;
    auto* shape = new CShapeItem(holder, m_pBaseInst);
    if (shape->Init(type, text.data()) != qor::kOk) {
      delete shape;
      continue;
    }
    {
      CAutoLock guard(&holder->lock);
      holder->shapes.push_back(shape);
    }
    if (CJsonNode* param = el->FindNode("itemParam")) {
      ExchangeFloat(param, "vertexPosX", &shape->vertexPosX, 0.0f);
      ExchangeFloat(param, "vertexPosY", &shape->vertexPosY, 0.0f);
      ExchangeFloat(param, "vertexScaleX", &shape->vertexScaleX, 1.0f);
      ExchangeFloat(param, "vertexScaleY", &shape->vertexScaleY, 1.0f);
      ExchangeInt(param, "Angle", &shape->Angle, 0);
      ExchangeInt(param, "Alpha", &shape->Alpha, 100);
      shape->MediaPos = param->GetInt("MediaPos", false, 0);
      shape->MediaEnd = param->GetInt("MediaEnd", false, 0);
    }
    ExchangeKeyFrames(el, shape);
  }
}

void CMovieFileOpen::LoadCutout(CJsonNode* node, CItemBase* item) {
  CJsonNode* cut = node ? node->FindNode("cutoutInfo") : nullptr;
  if (!cut || !item) return;
  item->SetParam(QOR_PARAM_KEY_COLOR, cut->GetInt("cutoutColor", false, 0), 0, nullptr);
  item->SetParam(QOR_PARAM_KEY_TOLERANCE, cut->GetInt("cutoutDiff", false, 0), 0, nullptr);
  item->SetParam(QOR_PARAM_KEY_STRENGTH, cut->GetInt("cutoutEdge", false, 0), 0, nullptr);
}

void CMovieFileOpen::LoadSpeed(CJsonNode* node, CItemBase* item) {
  if (!node || !item) return;
  if (item->speedType == 2) {
    std::vector<qorPoint> dots;
    if (CJsonNode* list = node->FindNode("speedDots")) {
      POSITION pos = list->m_lstNode.GetHeadPosition();
      while (pos) {
        CJsonNode* d = list->m_lstNode.GetNext(pos);
        dots.push_back(qorPoint{(float)d->GetDouble("x", false, 0.0), (float)d->GetDouble("y", false, 0.0), 1});
      }
    }
    // A span of its own, written for a clip trimmed after its curve was
    // laid, is taken when it is one the curve can have; otherwise the curve
    // spans the clip's media range.
    int64_t range = 0;
    const int64_t start = node->GetInt64("curveStart", false, -1);
    const int64_t length = node->GetInt64("curveLength", false, 0);
    if (start >= 0 && start <= (int64_t)UINT32_MAX && length > 0 && length <= INT32_MAX)
      range = (int64_t)(((uint64_t)start << 32) | (uint64_t)length);
    item->SetParam(QOR_PARAM_SPEED_CURVE, 2, range, &dots);
  } else if (item->speedType == 1) {
    double speed = item->Speed;
    item->SetParam(QOR_PARAM_SPEED_CURVE, 1, 0, &speed);
  }
}

int32_t CMovieFileOpen::LoadSubItems(CJsonNode* node, CItemBase* item) {
  CMovieMng* mng = Timeline();
  if (!node || !item || !mng) return qor::kErrArg;
  CJsonNode* list = node->FindNode("itemList");
  if (node->GetInt("itemListNum", false, 0) <= 0 || !list) return qor::kOk;
  POSITION pos = list->m_lstNode.GetHeadPosition();
  while (pos) {
    CJsonNode* child = list->m_lstNode.GetNext(pos);
    const int32_t type = child->GetInt("itemType", false, 0);
    if (type < 1 || type > 7) continue;
    const char* fileName = ValueOf(child, "itemFileName");
    // Kinds without a factory entry in this build make nothing.
    CItemBase* sub = mng->CreateItem(item->track, type);
    if (!sub) continue;
    sub->parentItem = item;
    if (fileName) {
      const std::string name(fileName);
      if (sub->Open(name.c_str(), type) != qor::kOk) {
        delete sub;
        continue;
      }
    }
    // The sub-item's values come from its object after the open; the media
    // facts the open found stay where the object gives none, so that an
    // object naming only its file and times (a draft not saved by this
    // program) does not make the media empty: no length, no sound. A
    // sub-item without a file opened nothing and reads its object alone.
    const OpenedFacts opened(sub);
    ExchangeItem(child, sub);
    if (fileName) opened.KeepWhereEmpty(sub);
    if (sub->itemType == CMovieTrack::kVideo) {
      if (CItemBase* sound = sub->attachedItem) {
        sound->SampleRate = sub->SampleRate;
        sound->Channels = sub->Channels;
        ReadAttachedSound(child, sub);
      }
      LoadMask(child, sub);
      LoadShapes(child, sub);
      LoadCutout(child, sub);
      LoadSpeed(child, sub);
    }
    FixFileDur(sub);
    item->itemList.AddTail(sub);
    NoteLoadedId(sub);
  }
  LinkNeighbours(&item->itemList);
  return qor::kOk;
}

void CMovieFileOpen::LinkNeighbours(CObjectList<CItemBase>* list) {
  if (!list) return;
  const int32_t count = list->GetCount();
  auto find = [list](int32_t id) -> CItemBase* {
    POSITION pos = list->GetHeadPosition();
    while (pos) {
      CItemBase* it = list->GetNext(pos);
      if (it->itemID == id) return it;
    }
    return nullptr;
  };
  auto prevOf = [](CItemBase* it) { return it->itemPrev; };
  auto nextOf = [](CItemBase* it) { return it->itemNext; };
  POSITION pos = list->GetHeadPosition();
  while (pos) {
    CItemBase* it = list->GetNext(pos);
    if (it->prevItemID != 0) {
      CItemBase* prev = find(it->prevItemID);
      // A link that leads back to the item would make every walk endless.
      if (prev && Reaches(prev, it, prevOf, count)) {
        QLOG_WARN("item %d: previous link to %d closes a cycle, dropped", it->itemID, it->prevItemID);
        prev = nullptr;
      }
      it->itemPrev = prev;
    }
    if (it->nextItemID != 0) {
      CItemBase* next = find(it->nextItemID);
      if (next && Reaches(next, it, nextOf, count)) {
        QLOG_WARN("item %d: next link to %d closes a cycle, dropped", it->itemID, it->nextItemID);
        next = nullptr;
      }
      it->itemNext = next;
    }
  }
}

int32_t CMovieFileOpen::LoadPreset(const char* path, CItemBase* item) {
  if (!path || !item) return qor::kErrArg;
  CRellJson preset;
  if (preset.Load(path) != 0 || !preset.GetRoot()) return qor::kErrFailed;
  CJsonNode* node = preset.GetRoot()->m_lstNode.GetHead();
  if (!node) return qor::kErrFailed;
  // The item keeps its own id: every item made from the same preset would
  // otherwise share the id stored in it.
  const int32_t ownId = item->itemID;
  ExchangeItem(node, item);
  item->itemID = ownId;
  item->prevItemID = item->nextItemID = 0;
  LoadSubItems(node, item);
  CItemProp::RaiseIdCounter(largestId);
  return qor::kOk;
}
