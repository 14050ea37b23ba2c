// The partner-draft import of the project reader: a Zept draft (a JSON file
// of tracks and clips whose properties are keyed by this system's numeric
// item property ids in lower-case hexadecimal) becomes tracks and items.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "core/BaseInst.h"
#include "core/BaseLog.h"
#include "core/ItemParam.h"
#include "core/RellJson.h"
#include "core/Result.h"
#include "item/ItemBase.h"
#include "item/ItemSubttText.h"
#include "movie/MovieFileOpen.h"
#include "movie/MovieMng.h"
#include "movie/MovieTrack.h"

namespace {

const int32_t kCommonIds[] = {0x1000D, 0x10031, 0x10040, 0x10041, 0x10042, 0x10043, 0x10045};
const int32_t kColorIds[] = {0x10051, 0x10052, 0x10053, 0x10054, 0x10055, 0x10056, 0x10057, 0x10058, 0x10059};
const int32_t kAudioIds[] = {0x10302, 0x10303, 0x10304, 0x10306, 0x10307};
const int32_t kSubtitleIds[] = {0x10082, 0x10083, 0x10084, 0x10085, 0x10087, 0x10088, 0x10089, 0x10093, 0x10094,
                                0x10095, 0x10096, 0x10097, 0x10098, 0x10099, 0x10100, 0x10101, 0x10102, 0x10103};

// Reals a draft gives for positions, scales, values and curve points are
// clamped to this magnitude before they become floats or are multiplied:
// far beyond any meaningful value, far inside the float range.
constexpr double kRealLimit = 1e6;
// A draft's constant speed is kept within these factors.
constexpr double kMinSpeedRate = 0.01;
constexpr double kMaxSpeedRate = 100.0;

// A real from the draft: not a number takes the fallback, the rest is
// clamped to [lo, hi].
double Bounded(double v, double fallback, double lo = -kRealLimit, double hi = kRealLimit) {
  if (std::isnan(v)) return fallback;
  return v < lo ? lo : v > hi ? hi : v;
}

// A media time times a speed factor, kept inside the int64 range.
int64_t ScaledTime(int64_t t, double rate) {
  const double v = (double)t * rate;
  if (v >= 9.0e18) return (int64_t)9.0e18;
  if (v <= -9.0e18) return (int64_t)-9.0e18;
  return (int64_t)v;
}

template <size_t N>
int32_t Count(const int32_t (&)[N]) {
  return (int32_t)N;
}

// Clip kind of the draft to the item type code; 0 for none.
int32_t ItemTypeOfKind(int32_t kind) {
  switch (kind) {
    case 1:
    case 3:
      return 1;
    case 2:
      return 2;
    case 4:
    case 5:
      return 4;
    case 6:
      return 3;
    case 8:
      return 5;
    case 9:
      return 6;
    case 10:
      return 7;
    case 11:
      return 8;
    default:
      return 0;
  }
}

// Partner key-frame id to the item's key-frame list; 0 for none.
int32_t KeyListOfId(int32_t id) {
  switch (id) {
    case 0x10040:
      return 0x21503;
    case 0x10043:
      return 0x21504;
    case 0x10038:
      return 0x21506;
    case 0x10037:
      return 0x21507;
    case 0x10301:
      return 0x21600;
    case 0x10400:
      return 0x215A0;
    case 0x10501:
      return 0x215B0;
    default:
      if (id >= 0x10051 && id <= 0x10059) return 0x21550 + (id - 0x10051);
      return 0;
  }
}

const char* ValueOf(CJsonNode* node, const char* key) {
  CJsonItem* it = node ? node->FindItem(key) : nullptr;
  return it ? it->m_pValue : nullptr;
}

// The movie height for a width of 1920 and an aspect ratio; 1080 when the
// ratio gives no usable height.
int32_t HeightOfRatio(double ratio) {
  if (!(ratio > 0)) return 1080;
  double h = 1920.0 / ratio;
  if (!(h >= 16 && h <= 8192)) return 1080;
  return (int32_t)h & 0xFFFC;
}

}  // namespace

int32_t CMovieFileOpen::ImportIntProps(const int32_t* ids, int32_t count, CItemBase* item, CJsonNode* clip) {
  if (!ids || count <= 0 || !item || !clip) return qor::kErrArg;
  char key[16];
  for (int32_t i = 0; i < count; i++) {
    std::snprintf(key, sizeof(key), "%x", ids[i]);
    const int32_t v = clip->GetInt(key, false, 0);
    switch (ids[i]) {
      case 0x1000D:
        item->audioMute = v;
        break;
      case 0x10031:
        item->UseAudio = v;
        break;
      case 0x10040:
        item->Angle = v;
        break;
      case 0x10041:
        item->FlipX = v;
        break;
      case 0x10042:
        item->FlipY = v;
        break;
      case 0x10043:
        item->Alpha = v;
        break;
      case 0x10045:
        item->Upend = v;
        break;
      default:
        item->SetParam(ids[i], v, v, nullptr);
        break;
    }
  }
  return qor::kOk;
}

int32_t CMovieFileOpen::ImportPairProp(int32_t id, const float* def, CItemBase* item, CJsonNode* clip) {
  if (!def || !item || !clip) return qor::kErrArg;
  char key[16];
  std::snprintf(key, sizeof(key), "%x", id);
  CJsonNode* arr = clip->FindNode(key);
  if (!arr) {
    // An array of plain values reads back as values named by their index.
    return qor::kOk;
  }
  float x = def[0], y = def[1];
  if (CJsonItem* first = arr->m_lstItem.GetHead()) {
    if (first->m_pValue) x = (float)Bounded(std::strtod(first->m_pValue, nullptr), def[0]);
    CJsonItem* last = arr->m_lstItem.GetTail();
    if (last->m_pValue) y = (float)Bounded(std::strtod(last->m_pValue, nullptr), def[1]);
  }
  if (id == 0x10037) {
    item->vertexPosX = x;
    item->vertexPosY = y;
  } else if (id == 0x10038) {
    item->vertexScaleX = x;
    item->vertexScaleY = y;
  }
  return qor::kOk;
}

int32_t CMovieFileOpen::ImportKeyFrames(CItemBase* item, int64_t start, CJsonNode* keys) {
  if (!item || !keys) return qor::kOk;
  POSITION pos = keys->m_lstNode.GetHeadPosition();
  while (pos) {
    CJsonNode* k = keys->m_lstNode.GetNext(pos);
    const char* idText = ValueOf(k, "id");
    if (!idText) continue;
    const int32_t list = KeyListOfId((int32_t)std::strtol(idText, nullptr, 16));
    const int64_t time = start + k->GetInt("timeStamp", false, 0);
    switch (k->GetInt("metaType", false, 0)) {
      case 2:
        item->SetParam(list, k->GetInt("value", false, 0), time, nullptr);
        break;
      case 6: {
        float v = (float)Bounded(k->GetDouble("value", false, 0.0), 0.0);
        item->SetParam(list, 0, time, &v);
        break;
      }
      case 26: {
        float pt[2] = {(float)Bounded(k->GetDouble("pointX", false, 0.0), 0.0),
                       (float)Bounded(k->GetDouble("pointY", false, 0.0), 0.0)};
        item->SetParam(list, 0, time, pt);
        break;
      }
      default:
        break;
    }
  }
  return qor::kOk;
}

int32_t CMovieFileOpen::ImportClip(CMovieTrack* track, CJsonNode* clip) {
  CMovieMng* mng = Timeline();
  CJsonNode* asset = clip->FindNode("AssetInfo");
  if (!asset) return qor::kErrFailed;
  const char* srcPath = ValueOf(asset, "srcPath");
  const char* content = ValueOf(asset, "content");
  const int64_t mediaIn = clip->GetInt("30011", false, 0);
  const int64_t mediaOut = clip->GetInt("30012", false, 0);
  const int64_t start = clip->GetInt("30021", false, 0);
  const int32_t duration = asset->GetInt("duration", false, 0);
  const int32_t kind = asset->GetInt("type", false, 0);
  const int32_t rateNum = asset->GetInt("frameRateNum", false, 0);
  const int32_t rateDen = asset->GetInt("frameRateDen", false, 0);
  const int32_t type = ItemTypeOfKind(kind);
  if (type == 0) return qor::kErrFailed;
  // A clip without a media path, or with one too long for a path, is left out.
  if (!srcPath || std::strlen(srcPath) >= (size_t)kMaxImportPath) {
    QLOG_WARN("partner clip without a usable media path left out");
    return qor::kErrFailed;
  }
  std::string path;
  if (type == 7) {
    for (const char* p = *srcPath ? srcPath + 1 : srcPath; *p; p++)
      if (*p != '\\') path += *p;
  } else {
    path = srcPath;
  }
  CItemBase* item = mng->CreateItem(track, type);
  if (!item) return qor::kErrFailed;
  track->AppendItem(item);
  if (kind == 3) item->isPicture = 1;
  item->MoviePos = start;
  item->MediaPos = mediaIn;
  item->MediaEnd = mediaOut;
  item->MediaDur = duration;
  if (item->MediaDur <= 0 || type >= 3) item->MediaDur = 0x7FFFFFFF;
  ImportIntProps(kCommonIds, Count(kCommonIds), item, clip);
  const float zero[2] = {0, 0}, one[2] = {1, 1};
  ImportPairProp(0x10037, zero, item, clip);
  ImportPairProp(0x10038, one, item, clip);

  if (type == CMovieTrack::kVideo || type == CMovieTrack::kAudio) {
    ImportIntProps(kAudioIds, Count(kAudioIds), item, clip);
    if (type == CMovieTrack::kVideo) ImportIntProps(kColorIds, Count(kColorIds), item, clip);
    float volume = (float)Bounded(clip->GetDouble("10301", false, 0.0), 0.0);
    item->SetParam(QOR_PARAM_VOLUME, 0, 0, &volume);
    if (type == CMovieTrack::kVideo && rateNum >= 1 && rateDen >= 1)
      item->frameTime = (int32_t)std::min<int64_t>((int64_t)rateNum * 1000 / rateDen, INT32_MAX);
    item->FileDur = duration;
  }
  if (type == CMovieTrack::kVideo) {
    // Mask: kinds that make no mask item (every kind in this build) end the
    // clip's video steps, as the keying, speed and crop follow the mask.
    bool go = true;
    if (CJsonNode* mask = clip->FindNode("maskInfo")) {
      int32_t maskType = mask->GetInt("maskType", false, 0);
      if (maskType >= 1) {
        CItemBase* maskItem = nullptr;
        item->SetParam(QOR_PARAM_MASK_TYPE, maskType, 0, nullptr);
        item->GetParam(QOR_PARAM_MASK, nullptr, nullptr, &maskItem);
        if (!maskItem) {
          go = false;
        } else {
          maskItem->SetParam(QOR_PARAM_MASK_BLUR, mask->GetInt("maskFeather", false, 0), 0, nullptr);
          maskItem->SetParam(QOR_PARAM_MASK_REVERSE, mask->GetInt("maskReverse", false, 0), 0, nullptr);
          maskItem->SetParam(QOR_PARAM_MASK_CORNER, mask->GetInt("maskRoundAngle", false, 0), 0, nullptr);
          float centre[2] = {(float)Bounded(mask->GetDouble("maskCenterX", false, 0.0), 0.0),
                             -(float)Bounded(mask->GetDouble("maskCenterY", false, 0.0), 0.0)};
          maskItem->SetParam(0x10037, 100, 0, centre);
          float scale[2] = {(float)Bounded(mask->GetDouble("maskScaleX", false, 1.0), 1.0),
                            (float)Bounded(mask->GetDouble("maskScaleY", false, 1.0), 1.0)};
          maskItem->SetParam(0x10038, 100, 0, scale);
          int32_t rot = mask->GetInt("maskRotation", false, 0);
          maskItem->SetParam(QOR_PARAM_ANGLE, rot, rot, nullptr);
        }
      }
    }
    if (go) {
      if (CJsonNode* key = clip->FindNode("mattingInfo")) {
        if (key->GetInt("mattingOpen", false, 0) >= 1) {
          item->SetParam(QOR_PARAM_KEY_COLOR, key->GetInt("mattingColor", false, 0), 0, nullptr);
          item->SetParam(QOR_PARAM_KEY_TOLERANCE,
                         (int32_t)(Bounded(key->GetDouble("mattingTolerance", false, 0.25), 0.25, 0, 1) * 100), 0,
                         nullptr);
          item->SetParam(QOR_PARAM_KEY_STRENGTH,
                         (int32_t)(Bounded(key->GetDouble("mattingRadius", false, 0.05), 0.05, 0, 1) * 100), 0,
                         nullptr);
        }
      }
    }
    if (go) {
      if (CJsonNode* speed = clip->FindNode("ZSpeedInfo")) {
        int32_t speedType = speed->GetInt("ZSpeedType", false, 0);
        if (speedType == 1) {
          // Not a number, zero or below: the default 1.0; others within the
          // speed range, so that the scaled media times stay in range.
          double rate = speed->GetDouble("speedRate", false, 1.0);
          rate = rate > 0 ? Bounded(rate, 1.0, kMinSpeedRate, kMaxSpeedRate) : 1.0;
          if ((int64_t)(rate * 10000) != 10000) {
            item->MediaPos = ScaledTime(item->MediaPos, rate);
            item->MediaEnd = ScaledTime(item->MediaEnd, rate);
            item->MediaDur = ScaledTime(item->MediaDur, rate);
            item->SetParam(QOR_PARAM_SPEED_CURVE, 1, 0, &rate);
          }
        } else if (speedType == 2) {
          CJsonNode* xs = speed->FindNode("pointListX");
          CJsonNode* ys = speed->FindNode("pointListY");
          if (!xs || !ys) {
            go = false;
          } else {
            std::vector<qorPoint> dots;
            POSITION px = xs->m_lstItem.GetHeadPosition(), py = ys->m_lstItem.GetHeadPosition();
            while (px && py) {
              CJsonItem* ix = xs->m_lstItem.GetNext(px);
              CJsonItem* iy = ys->m_lstItem.GetNext(py);
              double x = ix->m_pValue ? Bounded(std::strtod(ix->m_pValue, nullptr), 0.0) : 0.0;
              double y = iy->m_pValue ? Bounded(std::strtod(iy->m_pValue, nullptr), 1.0) : 0.0;
              y = y > 1 ? (y - 1) / 10 : y - 1;
              dots.push_back(qorPoint{(float)x, (float)y, 1});
            }
            item->SetParam(QOR_PARAM_SPEED_CURVE, 2, 0, &dots);
          }
        }
      }
    }
    if (go) {
      if (CJsonNode* cut = clip->FindNode("cutInfo")) {
        RECTF crop((float)Bounded(cut->GetDouble("left", false, 0.0), 0.0),
                   (float)Bounded(cut->GetDouble("top", false, 0.0), 0.0),
                   (float)Bounded(cut->GetDouble("right", false, 1.0), 1.0),
                   (float)Bounded(cut->GetDouble("bottom", false, 1.0), 1.0));
        const RECTF unit;
        if (std::memcmp(&crop, &unit, sizeof(RECTF)) != 0) item->SetParam(QOR_PARAM_CROP, 0, 0, &crop);
      }
    }
  }
  if (auto* text = dynamic_cast<CItemSubttText*>(item)) {
    if (!text->ownTextProp) {
      text->ownTextProp = NewTextRecord();
      text->ownTextProp->baseSize = 0.1f;
    }
    if (content) {
      // The draft writes line breaks as a backslash and the letter n.
      std::string lines;
      for (const char* p = content; *p; p++) {
        if (p[0] == '\\' && p[1] == 'n') {
          lines += '\r';
          p++;
        } else {
          lines += *p;
        }
      }
      item->SetParam(QOR_PARAM_TEXT, 0, 0, (void*)lines.c_str());
    }
    if (const char* font = ValueOf(clip, "10105")) item->SetParam(QOR_PARAM_TEXT_FONT_NAME, 0, 0, (void*)font);
    ImportIntProps(kSubtitleIds, Count(kSubtitleIds), item, clip);
  } else if (type == QOR_ITEM_FILTER || type == QOR_ITEM_EFFECT) {
    const int32_t id = type == QOR_ITEM_FILTER ? QOR_PARAM_FILTER_VALUE : QOR_PARAM_EFFECT_VALUE;
    char key[16];
    std::snprintf(key, sizeof(key), "%x", id);
    int32_t v = clip->GetInt(key, false, 0);
    if (v == 0) v = 100;
    item->SetParam(id, v, v, nullptr);
  } else if (type == QOR_ITEM_COLOR) {
    ImportIntProps(kColorIds, Count(kColorIds), item, clip);
  }
  if (type == CMovieTrack::kTransition && LinkImportedTransition(track, item) != qor::kOk) {
    track->RemoveItem(item);
    delete item;
    return qor::kErrFailed;
  }

  if (item->Open(path.c_str(), type) != qor::kOk) {
    track->RemoveItem(item);
    delete item;
    return qor::kErrFailed;
  }
  if (kind == 3 && duration > 0) item->MediaDur = duration;
  if (item->audioMute >= 1) item->UseAudio = 0;
  if (CJsonNode* keys = clip->FindNode("keyFrameArray")) {
    ImportKeyFrames(item, item->MoviePos, keys);
    // A reopened project lays its speed curve over the keys it read, which
    // clips them to the curved length; the import ends in that same state,
    // so that what it made is what a save and reopen hold.
    if (item->speedType == 2) item->ReclipKeys();
  }
  return qor::kOk;
}

int32_t CMovieFileOpen::LinkImportedTransition(CMovieTrack* track, CItemBase* trans) {
  if (!track || !trans) return qor::kErrArg;
  const int64_t start = trans->MoviePos, end = trans->GetMovieEnd();
  CItemBase* prev = nullptr;
  CItemBase* next = nullptr;
  CAutoLock guard(&track->lock);
  POSITION pos = track->items.GetHeadPosition();
  while (pos) {
    CItemBase* it = track->items.GetNext(pos);
    if (it == trans || it->itemType != CMovieTrack::kVideo) continue;
    const int64_t from = it->GetMoviePos(), to = it->GetMovieEnd();
    if (from < start && to > start) {
      prev = it;
    } else if (from < end && to > end) {
      next = it;
      break;
    }
  }
  if (!prev || !next) return qor::kErrFailed;
  prev->itemNext = trans;
  trans->itemPrev = prev;
  trans->itemNext = next;
  next->itemPrev = trans;
  // The transition stands right after its outgoing clip.
  track->items.Remove(trans);
  track->items.InsertAfter(track->items.Find(prev), trans);
  return qor::kOk;
}

namespace {
// Highest track id the import gives: track names are "Track_%02d" and the
// timeline holds far fewer tracks than this.
constexpr int32_t kMaxImportTrackId = 9999;
}  // namespace

int32_t CMovieFileOpen::ImportZeptDraft() {
  CBaseInst* c = m_pBaseInst;
  CMovieMng* mng = Timeline();
  CJsonNode* root = doc ? doc->GetRoot() : nullptr;
  if (!c || !mng || !root) return qor::kErrArg;
  c->movieWidth = 1920;
  c->movieHeight = 1080;
  c->movieRatio = 0;
  c->frameTime = 33333;
  const double ratio = root->GetDouble("ratio", false, 0.0);
  if (ratio > 0) c->movieHeight = HeightOfRatio(ratio);
  CBaseInst::Notify(c, kNotifyLoadStart, 0, 0, mng, 0);
  CJsonNode* tracks = root->FindNode("tracks");
  if (root->GetInt("trackCount", false, 0) < 1 || !tracks) {
    CBaseInst::SetEngineState(c, CBaseInst::kStateEditing);
    CBaseInst::Notify(c, kNotifyLoadEnd, -1, 0, nullptr, 0);
    return qor::kErrFailed;
  }
  // Every imported track gets an id of its own: a draft id already taken
  // (or a missing one, read as 5, given twice) moves to the next free id,
  // so that no two tracks are saved under one name and merged on reopen.
  std::set<int32_t> usedIds;
  POSITION pos = tracks->m_lstNode.GetHeadPosition();
  while (pos) {
    CJsonNode* t = tracks->m_lstNode.GetNext(pos);
    int32_t id = t->GetInt("trackIndex", false, 5);
    CJsonNode* clips = t->FindNode("clips");
    if (!clips) continue;
    if (id < 0 || id > kMaxImportTrackId) id = 5;
    while (usedIds.count(id) && id < kMaxImportTrackId) id++;
    if (usedIds.count(id)) {
      QLOG_WARN("No free track id is left for a draft track; it is left out");
      continue;
    }
    usedIds.insert(id);
    CMovieTrack* track = new CMovieTrack(c, id);
    mng->AddTrack(track);
    POSITION cp = clips->m_lstNode.GetHeadPosition();
    while (cp) ImportClip(track, clips->m_lstNode.GetNext(cp));
    track->SortItems();
    track->ArrangeItems();
    track->RebuildRenderList();
  }
  CBaseInst::SetEngineState(c, CBaseInst::kStateEditing);
  mng->UpdateDuration();
  mng->CountItems();
  c->moviePos = 0;
  c->pixelTime = (double)(c->movieDur * 9 / 8) / 1280.0;
  CBaseInst::Notify(c, kNotifyLoadEnd, 1, 0, nullptr, 0);
  return qor::kOk;
}
