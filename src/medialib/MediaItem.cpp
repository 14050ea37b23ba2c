/*
 * Builds and draws the tiles of a media list. Each tile fills its fields from a JSON node or a
 * file path, then finds a picture: a missing-file image, its own or a downloaded cover, a decoded
 * video frame, a bundled resource or a grey placeholder. It draws that picture with a time strip,
 * a label and a download bar into a target frame. Activate and StartCoverDownload queue tasks on
 * the view's URL reader; OnHttpIO records the reports under downloadLock, and ApplyDownload, run
 * at the start of DrawTo, moves them into the tile's fields. Audio, video and draft tiles replace
 * thumbnail loading, and the draft tile also replaces JSON reading and drawing.
 */
#include "medialib/MediaItem.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

#include <cstdio>
#include <cstring>
#include <ctime>

#include "core/BaseIO.h"
#include "core/BaseLog.h"
#include "core/FrameDraw.h"
#include "core/Md5Hash.h"
#include "core/OsLayer.h"
#include "core/Result.h"
#include "media/FFMpegResizeCC.h"
#include "media/FFMpegSource.h"
#include "media/FFMpegVideoDec.h"
#include "media/FFMpegVideoEnc.h"
#include "core/RellJson.h"
#include "medialib/MediaList.h"
#include "medialib/MediaVelmo.h"
#include "net/NetSettings.h"
#include "view/BaseRes.h"
#include "view/ViewInst.h"

using namespace qor;

namespace {
// Codec id handed to EncodeImage by MediaSaveJpeg.
const int32_t kCodecMjpeg = 7;
// Two button-ups closer together than this count as a double click in OnLButtonUp.
const int32_t kDoubleClickMs = 300;
// Fill colour of the placeholder picture made by MakePlaceholder.
const uint32_t kPlaceholder = 0xff888888;
// The frame a video tile shows: the first key frame at or after this time.
const int64_t kThumbTimeMs = 5000;

// Finds the scheme anywhere in the string, not only at its start; OnHttpIO also checks the prefix
// of a play address.
bool IsWebAddress(const std::string& s) {
  return s.find("http://") != std::string::npos || s.find("https://") != std::string::npos;
}

// Turns a picture by the stream's rotation: 180 keeps the size, every other
// non-zero value is taken as 90 or 270 and swaps width and height.
AVFrame* Upright(AVFrame* pic, int32_t rotation) {
  // Ownership passes through: on success the input frame is freed and the turned one is returned;
  // on any failure the input comes back untouched. Example: rotation 90 on a 160x90 picture gives
  // a 90x160 frame.
  if (!pic || rotation == 0) return pic;
  // Any value other than 180 or 90, such as -90, is treated as 270.
  int32_t angle = rotation == 180 ? 180 : (rotation == 90 ? 90 : 270);
  bool swap = angle != 180;
  AVFrame* turned = FrameCreate(swap ? pic->height : pic->width, swap ? pic->width : pic->height, pic->format, 32);
  if (!turned) return pic;
  if (FrameRotate(pic, turned, angle) != 0) {
    av_frame_free(&turned);
    return pic;
  }
  av_frame_free(&pic);
  return turned;
}
}  // namespace

// Gives dataFolder + "local/thumb/" + MD5 of the media path + ".tmb"; a null folder gives a path
// that starts at "local/thumb/".
std::string MediaThumbCachePath(const char* dataFolder, const char* mediaPath) {
  CMd5Hash md5;
  return std::string(dataFolder ? dataFolder : "") + "local/thumb/" + md5.Digest(mediaPath) + ".tmb";
}

// Returns a width x height RGBA frame that the caller frees, with width and height swapped for a
// quarter turn, or null. durationMs is written as soon as the file opens, even when decoding fails
// later.
AVFrame* MediaThumbnailFromVideo(const char* path, int32_t width, int32_t height, int64_t atMs, int64_t* durationMs) {
  if (!path || !*path || width <= 0 || height <= 0) return nullptr;
  CFFMpegSource src(nullptr);
  if (src.Open(path, 0, 0, false) != kOk) {
    QLOG_WARN("it open file  %s failed!", path);
    return nullptr;
  }
  if (durationMs) *durationMs = src.GetDuration();
  AVCodecContext* ctx = src.GetCodecContext(0);
  if (!ctx) {
    QLOG_WARN("it get video info from file %s failed!", path);
    return nullptr;
  }
  CFFMpegVideoDec dec(nullptr);
  AVFrame* decoded = nullptr;
  // First try: the key frame at or after atMs, decoded with the first source.
  if (AVPacket* pkt = src.ReadKeyFrame(atMs)) decoded = dec.DecodePacket(pkt, ctx);
  if (!decoded) {
    // Shorter than the asked time (or no index): the last key frame that
    // decodes, from a source opened afresh.
    CFFMpegSource again(nullptr);
    if (again.Open(path, 0, 0, false) == kOk && again.GetCodecContext(0)) {
      CFFMpegVideoDec dec2(nullptr);
      // Every key frame that decodes replaces the previous one, so the last one wins; the guard
      // bounds the walk.
      for (int guard = 0; guard < 100000; ++guard) {
        AVPacket* pkt = again.ReadKeyFrame(-1);
        if (!pkt) break;
        if (AVFrame* f = dec2.DecodePacket(pkt, again.GetCodecContext(0))) {
          av_frame_free(&decoded);
          decoded = f;
        }
      }
      if (!decoded) {
        // A stream the key-frame walk cannot read: its first picture.
        for (int guard = 0; guard < 1000 && !decoded; ++guard) {
          AVPacket* pkt = again.ReadPacket(0);
          if (!pkt) break;
          decoded = dec2.DecodePacket(pkt, again.GetCodecContext(0));
        }
      }
    }
  }
  if (!decoded) {
    QLOG_WARN("it decoder video from file %s failed!", path);
    return nullptr;
  }
  // The rotation is read from the first source even when the frame came from the second one.
  const int32_t rotation = src.GetRotation();
  // Scaled to the box, then turned: a quarter turn leaves it box height wide.
  AVFrame* box = FrameCreate(width, height, AV_PIX_FMT_RGBA, 32);
  CFFMpegResizeCC scaler(nullptr);
  if (!box || scaler.Convert(decoded, box) != kOk) {
    av_frame_free(&decoded);
    av_frame_free(&box);
    return nullptr;
  }
  av_frame_free(&decoded);
  // Upright frees box when it turns it; the caller owns whichever frame comes back.
  return Upright(box, rotation);
}

// kErrArg for a null argument, kErrFailed when encoding or writing fails. The packet is freed only
// after a successful encode.
int32_t MediaSaveJpeg(AVFrame* picture, const char* path) {
  if (!picture || !path) return kErrArg;
  CFFMpegVideoEnc enc(nullptr);
  AVPacket* pkt = nullptr;
  if (enc.EncodeImage(picture, kCodecMjpeg, &pkt) != kOk || !pkt) return kErrFailed;
  int32_t r = FileSaveWhole(path, pkt->data, pkt->size);
  av_packet_free(&pkt);
  return r == kOk ? kOk : kErrFailed;
}

// ---- CViewMediaItem -----------------------------------------------------------

CViewMediaItem::CViewMediaItem(CViewMediaList* owner, CViewInst* view) : CViewJson(view), list(owner) {
  CBaseObject::SetName("CViewMediaItem");
  // A tile starts with its list's media type; LoadFromJson may override it.
  if (list) mediaType = list->GetMediaType();
  parent = list;
}

CViewMediaItem::~CViewMediaItem() {
  // The cancel waits for a report in progress; no later one reaches the tile.
  if (inst && inst->urlReader) inst->urlReader->CancelTasks(this);
  av_frame_free(&picture);
}

int32_t CViewMediaItem::SetChecked(bool value) {
  checked = value;
  return kOk;
}

// True only for a non-empty local path whose file size is above zero, so an empty file counts as
// missing.
bool CViewMediaItem::MediaPresent() const {
  if (mediaFile.empty() || IsWebAddress(mediaFile)) return false;
  return FileGetSizeAppRel(mediaFile.c_str()) > 0;
}

// Order matters: itemType and mediaType are read before needsDownload is worked out, and mediaType
// decides the voice fields and the missing flag.
int32_t CViewMediaItem::LoadFromJson(CJsonNode* node) {
  if (!node) return kErrArg;
  name = node->GetString("name", false, node->m_pName ? node->m_pName : "");
  mediaFile = node->GetString("mediaFile", false, "");
  thumbFile = node->GetString("thumbFile", false, "");
  modifyTime = node->GetString("modifyTime", false, "");
  jsonFile = node->GetString("jsonFile", false, "");
  itemID = node->GetString("itemID", false, "");
  // In a type-23 list the node's own name serves as the id when no itemID is given.
  if (itemID.empty() && list && list->GetMediaType() == 23 && node->m_pName) itemID = node->m_pName;
  fileSize = node->GetInt64("fileSize", false, 0);
  duration = node->GetInt64("duration", false, 0);
  mediaBeg = node->GetInt64("mediaBeg", false, 0);
  mediaEnd = node->GetInt64("mediaEnd", false, 0);
  moviePos = node->GetInt64("moviePos", false, 0);
  itemType = node->GetInt("itemType", false, itemType);
  mediaType = node->GetInt("mediaType", false, mediaType);
  // Zero means unset: the list's default item type is used instead.
  if (itemType == 0 && list) itemType = list->GetDefaultItemType();
  // A server tile (type 50 or above) without a local path needs a download; StartMediaDownload
  // clears that when the cache file already exists and points mediaFile at it.
  needsDownload = mediaType >= 50 && (mediaFile.empty() || IsWebAddress(mediaFile));
  if (needsDownload) needsDownload = StartMediaDownload();
  // Items of type 300 can be deleted and renamed.
  if (itemType == 300) deletable = renamable = true;
  // The draft that is open in the view shows as checked.
  if (inst && !itemID.empty() && itemID == inst->draftName) checked = true;
  // Durations are milliseconds in every list, music lists included (they
  // are written as seconds x 1000), so no panel rescales them.
  if (mediaType == 1000 || mediaType == 1200 || mediaType == 1300 || mediaType == 1400) duration = -1;
  if (mediaType == 1200) {
    voiceName = node->GetString("voiceName", false, "");
    voiceType = node->GetInt("voiceType", false, 0);
    voiceFormat = node->GetInt("format", false, 0);
    genVolume = node->GetDouble("genVolume", false, 1.0);
    preVolume = node->GetDouble("preVolume", false, 1.0);
    pitchRate = node->GetDouble("pitchRate", false, 0.0);
    voiceRate = node->GetDouble("voiceRate", false, 0.0);
  }
  // A local file that went away keeps its entry: the tile shows the
  // load-failure picture until the user removes it.
  missingMedia = mediaType < 50 && !MediaPresent();
  return kOk;
}

// The name is the last path component, without its extension except for type 9. Example:
// "/a/b/clip.mp4" gives "clip", or "clip.mp4" for type 9. A backslash is looked for only when
// there is no '/', and a path with neither leaves name unchanged.
int32_t CViewMediaItem::InitFromFile(const char* path, int32_t type) {
  if (!path || !*path) return kErrArg;
  mediaFile = path;
  itemType = type;
  std::string p = path;
  size_t slash = p.rfind('/');
  if (slash == std::string::npos) slash = p.rfind('\\');
  if (slash != std::string::npos) {
    std::string file = p.substr(slash + 1);
    size_t dot = file.rfind('.');
    name = (type == 9 || dot == std::string::npos) ? file : file.substr(0, dot);
  }
  needsDownload = false;
  missingMedia = !MediaPresent();
  // A size set earlier is kept.
  if (fileSize == 0) fileSize = FileGetSizeAppRel(path);
  LoadThumbnail();
  return kOk;
}

// Strings are copied only when the source has one, so an empty source field keeps this tile's
// value; numbers and flags are always overwritten. The picture, the checked state and download
// progress are not copied.
int32_t CViewMediaItem::CopyFrom(CViewMediaItem* other) {
  if (!other) return kErrArg;
  if (!other->name.empty()) name = other->name;
  if (!other->mediaFile.empty()) mediaFile = other->mediaFile;
  if (!other->itemID.empty()) itemID = other->itemID;
  if (!other->thumbFile.empty()) thumbFile = other->thumbFile;
  mediaType = other->mediaType;
  itemType = other->itemType;
  fileSize = other->fileSize;
  duration = other->duration;
  pictureFromMedia = other->pictureFromMedia;
  deletable = other->deletable;
  renamable = other->renamable;
  needsDownload = other->needsDownload;
  return kOk;
}

namespace {
// The data subfolder of a server list's downloads.
const char* KindFolder(int32_t type) {
  // Types 50 to 56 map to a folder; any other type gives "", which ServerCoverAddress treats as
  // having no server cover.
  switch (type) {
    case 50:
      return "video/";
    case 51:
      return "audio/";
    case 52:
      return "image/";
    case 53:
      return "subtt/";
    case 54:
      return "effect/";
    case 55:
      return "filter/";
    case 56:
      return "switch/";
    default:
      return "";
  }
}

// One to four ASCII letters or digits. "mp3" passes; "jpg?x=1" and "jpeg2" fail.
bool ExtensionUsable(const std::string& ext) {
  if (ext.empty() || ext.size() > 4) return false;
  for (char c : ext)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  return true;
}

bool EndsWith(const std::string& s, const char* tail) {
  const size_t n = strlen(tail);
  return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}
}  // namespace

bool CViewMediaItem::StartMediaDownload() {
  const int32_t type = list ? list->GetMediaType() : mediaType;
  if (type == 1000) return false;
  if (!mediaFile.empty() && !IsWebAddress(mediaFile)) {
    needsDownload = false;
    return false;
  }
  // needsDownload is kept only for server types; once false, it stays false here.
  if (needsDownload) needsDownload = type >= 50;
  if (!needsDownload) return false;
  if (targetPath.empty() && inst) {
    CMd5Hash hash;
    std::string name =
        mediaFile.size() > 1 ? hash.Digest(mediaFile.c_str()) : hash.Digest(("qorAuidoFile" + itemID).c_str());
    // The extension comes from the server's address: only a short run of
    // letters and digits may end a file name of ours.
    std::string ext;
    const size_t dot = mediaFile.rfind('.');
    if (dot != std::string::npos && ExtensionUsable(mediaFile.substr(dot + 1))) ext = mediaFile.substr(dot);
    if (ext.empty()) ext = type == 51 ? ".mp3" : type == 50 ? ".mp4" : ".zip";
    targetPath = std::string(inst->dataFolder) + KindFolder(type) + name + ext;
  }
  // Without a view no target can be named: the item still needs a download, and Activate then
  // returns kErrState.
  if (targetPath.empty()) return true;
  if (FileGetSizeAppRel(targetPath.c_str()) > 0) {
    // A cached ".zip" target stands for the same name without ".zip"; any other cached file is the
    // media itself.
    mediaFile = EndsWith(targetPath, ".zip") ? targetPath.substr(0, targetPath.size() - 4) : targetPath;
    needsDownload = false;
    return false;
  }
  return true;
}

// Resets progress and stops every task on the reader before queueing a new one. Returns kOk when
// nothing needs fetching.
int32_t CViewMediaItem::Activate() {
  downloadPercent = 0;
  if (!needsDownload) return kOk;
  if (!inst || !inst->urlReader) return kErrState;
  inst->urlReader->StopAll();
  const int32_t type = list ? list->GetMediaType() : mediaType;
  if (type == 51) {
    if (itemID.empty()) return kErrFailed;
    if (mediaFile.size() <= 1) {
      // A track without an address asks the partner music API for it; the
      // id goes into the request's query, so only a plain id is sent.
      if (!MediaServerIdValid(itemID)) return kErrArg;
      CNetSettings s = NetGetSettings();
      std::string host = s.musicApiHost;
      while (!host.empty() && host.back() == '/') host.pop_back();
      if (host.empty()) return kErrState;
      // Builds targetPath now, because OnHttpIO needs it when the play address arrives.
      StartMediaDownload();
      const std::string address = host + "/x/material/bgm/play?sid=" + itemID;
      return inst->urlReader->AddTask(address.c_str(), 0, kKindPlayAddress, 0, this);
    }
  }
  if (!StartMediaDownload()) return kOk;
  if (!IsWebAddress(mediaFile) || targetPath.empty()) return kErrState;
  // A material cache goes to its name without waiting for the disk: what a
  // crash may lose is downloaded again (an empty file counts as missing).
  return inst->urlReader->AddFileTask(mediaFile.c_str(), targetPath.c_str(), nullptr, kKindMedia, 0, this, false);
}

// Three kinds of report, told apart by bit flags and checked in order: play address, cover, media.
void CViewMediaItem::OnHttpIO(int32_t percent, const uint8_t* data, int64_t length, int32_t kind, const char* url) {
  if (kind & kKindPlayAddress) {
    // The play address of a music track: queued as the track's media.
    if (percent < 100 || !data || length <= 0 || length > INT32_MAX) return;
    CRellJson doc;
    const char* text = (const char*)data;
    if (doc.Parse(text, (int32_t)length) != 0 || !doc.GetRoot()) return;
    CJsonNode* d = doc.GetRoot()->FindNode("data");
    const char* play = d ? d->GetValue("play_url") : nullptr;
    // The play address must also begin with "http", not merely contain a scheme.
    if (!play || !IsWebAddress(play) || strncmp(play, "http", 4) != 0 || targetPath.empty() || !inst ||
        !inst->urlReader)
      return;
    inst->urlReader->AddFileTask(play, targetPath.c_str(), nullptr, kKindMedia, 0, this, false);
    return;
  }
  if (kind & kKindCover) {
    // A report from any address other than thumbFile comes from the server thumbnail built by
    // ServerCoverAddress.
    const bool fromServer = url && thumbFile != url;
    if (percent < 0) {
      // The server has no thumbnail of the id: the cover address itself is
      // asked at the next drawing, which the event brings about.
      if (fromServer && serverCover.exchange(false) && inst) inst->PostEvent(kEventTile, 0, 0, this, 0);
      return;
    }
    if (percent < 100 || !data || length <= 0) return;
    // Stored under the same cache name that StartCoverDownload looks for in that mode.
    const std::string path = GetCoverPath(thumbFile, fromServer);
    if (path.empty() || !MediaWriteWhole(path, data, length)) return;
    {
      std::lock_guard<std::mutex> g(downloadLock);
      // Set under the lock; ApplyDownload clears it when the tile is drawn.
      coverArrived = true;
    }
    if (inst) inst->PostEvent(kEventTile, 0, 0, this, 0);
    return;
  }
  if (!(kind & kKindMedia)) return;
  std::string media;
  bool done = false;
  if (percent >= 100) {
    // The queue renamed the complete file into place; anything else is a
    // failure that keeps the tile downloadable.
    if (!targetPath.empty() && FileGetSizeAppRel(targetPath.c_str()) > 0) {
      done = true;
      // After a successful Unzip the media is the target without its extension, but only when the
      // dot lies after the last slash. Example: ".../effect/ab12.zip" becomes ".../effect/ab12".
      if (list && list->Unzip(targetPath.c_str()) == 0) {
        const size_t dot = targetPath.rfind('.');
        const size_t slash = targetPath.rfind('/');
        media = (dot != std::string::npos && (slash == std::string::npos || dot > slash)) ? targetPath.substr(0, dot)
                                                                                          : targetPath;
      } else {
        media = targetPath;
      }
    } else {
      // A finished task with no file in place is reported as -1, a failure.
      percent = -1;
    }
  }
  {
    std::lock_guard<std::mutex> g(downloadLock);
    // A progress value equal to the one still pending is dropped, so no event is posted for it; a
    // completion always passes.
    if (!done && reported && reportPercent == percent) return;
    reported = true;
    // Completion resets progress to 0, which hides the bar in DrawTo.
    reportPercent = done ? 0 : percent;
    reportDone = done;
    reportMedia = media;
  }
  // The event carries 1000 for a completion and 0 for progress.
  if (inst) inst->PostEvent(kEventTile, 0, done ? 1000 : 0, this, 0);
}

// Returns true when the tile changed and must be redrawn. A cover arrival clears pictureShown, so
// the drawing that follows reloads the picture.
bool CViewMediaItem::ApplyDownload() {
  std::lock_guard<std::mutex> g(downloadLock);
  if (coverArrived) {
    // The cover is in its cache file now: the next drawing loads it.
    coverArrived = false;
    pictureShown = false;
    SetDirty(true);
    if (list) list->SetDirty(true);
    // With only a cover pending there is nothing more to apply.
    if (!reported) return true;
  }
  if (!reported) return false;
  reported = false;
  downloadPercent = reportPercent;
  if (reportDone) {
    needsDownload = false;
    // From here on the tile points at the local file or unpacked folder.
    mediaFile = reportMedia;
    reportDone = false;
  }
  SetDirty(true);
  if (list) list->SetDirty(true);
  return true;
}

AVFrame* CViewMediaItem::DecodeResourceAt(const char* path) {
  if (!list) return nullptr;
  // Decoded at the list's box size; null without a list.
  return ViewDecodeResource(inst, path, list->boxWidth, list->boxHeight);
}

// A null frame is ignored and the old picture kept; otherwise the old picture is freed and the
// tile owns the new one.
void CViewMediaItem::SetPicture(AVFrame* frame, bool shown) {
  if (!frame) return;
  av_frame_free(&picture);
  picture = frame;
  pictureShown = shown;
}

void CViewMediaItem::MakePlaceholder() {
  if (!list) return;
  AVFrame* f = FrameCreate(list->boxWidth, list->boxHeight, AV_PIX_FMT_RGBA, 32);
  if (!f) return;
  FrameFillRect(f, kPlaceholder, nullptr);
  SetPicture(f, false);
}

std::string CViewMediaItem::GetCoverPath(const std::string& address, bool serverThumb) const {
  if (address.empty() || !inst) return std::string();
  CMd5Hash md5;
  std::string ext = ".jpg";
  if (!serverThumb) {
    // The address's own extension names the file only when it is short and
    // plain; anything else is stored as ".png".
    const size_t dot = address.rfind('.');
    const size_t slash = address.rfind('/');
    ext = ".png";
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash) &&
        ExtensionUsable(address.substr(dot + 1)))
      ext = address.substr(dot);
  }
  return std::string(inst->dataFolder) + "cover/" + md5.Digest(address.c_str()) + ext;
}

std::string CViewMediaItem::ServerCoverAddress() const {
  const std::string server = MediaServerAddress();
  const int32_t type = list ? list->GetMediaType() : mediaType;
  const char* folder = KindFolder(type);
  if (server.empty() || !*folder || !MediaServerIdValid(itemID)) return std::string();
  return server + "/" + folder + "thumb/" + itemID + ".jpg";
}

int32_t CViewMediaItem::StartCoverDownload() {
  if (!IsWebAddress(thumbFile)) return kOk;
  const bool fromServer = serverCover.load();
  // Either cache file of the cover may already hold it.
  for (bool mode : {fromServer, !fromServer}) {
    const std::string cached = GetCoverPath(thumbFile, mode);
    if (cached.empty() || FileGetSizeAppRel(cached.c_str()) <= 0) continue;
    if (AVFrame* f = DecodeResourceAt(cached.c_str())) {
      SetPicture(f, true);
      return kOk;
    }
    // pictureShown stays false here, so callers fall back to their own covers.
    return kOk;  // a cover that does not decode is not fetched again
  }
  // With no server configured, nothing is fetched, not even the thumbnail's own address.
  if (MediaServerAddress().empty() || !inst || !inst->urlReader) return kOk;
  std::string address = fromServer ? ServerCoverAddress() : std::string();
  if (address.empty()) {
    // Remembers the fallback, so later calls and cache lookups use the own-address mode.
    serverCover.store(false);
    address = thumbFile;
  }
  inst->urlReader->AddTask(address.c_str(), 0, kKindCover, 0, this);
  return kOk;
}

// For a web thumbnail, returns whether a picture is shown, which may have been set by an earlier
// call; for a local one, whether it decoded now.
bool CViewMediaItem::LoadOwnCover() {
  if (thumbFile.empty()) return false;
  if (IsWebAddress(thumbFile)) {
    StartCoverDownload();
    return pictureShown;
  }
  if (AVFrame* f = DecodeResourceAt(thumbFile.c_str())) {
    SetPicture(f, true);
    return true;
  }
  QLOG_WARN("It get thumb from %s failed!", thumbFile.c_str());
  return false;
}

bool CViewMediaItem::ShowMissing() {
  if (!missingMedia) return false;
  if (AVFrame* f = DecodeResourceAt("res/ui/common/qorLoadFailed.jpg")) {
    SetPicture(f, true);
  } else {
    MakePlaceholder();
    // Marked as shown so DrawTo does not retry on every drawing.
    pictureShown = true;  // nothing better will come
  }
  return true;
}

// Tries in order: the missing-file image, a web cover, a local thumbnail, a cover by item type,
// then a placeholder. A thumbFile shorter than two characters counts as none.
int32_t CViewMediaItem::LoadThumbnail() {
  if (ShowMissing()) return kOk;
  if (thumbFile.size() >= 2 && !pictureShown && IsWebAddress(thumbFile)) {
    StartCoverDownload();
    if (pictureShown) return kOk;
  }
  if (thumbFile.size() >= 2 && !pictureShown && !IsWebAddress(thumbFile)) {
    if (AVFrame* f = DecodeResourceAt(thumbFile.c_str())) {
      SetPicture(f, true);
      return kOk;
    }
  }
  // Item type 2 gets the audio cover; types 4 and 9 get the subtitle cover.
  if (!picture && thumbFile.size() < 2) {
    const char* cover = nullptr;
    if (itemType == 2) cover = "res/ui/media/qorAudioCover.png";
    if (itemType == 4 || itemType == 9) cover = "res/ui/media/qorSubttCover.png";
    if (cover) {
      if (AVFrame* f = DecodeResourceAt(cover)) {
        SetPicture(f, true);
        return kOk;
      }
    }
  }
  // The placeholder is made only when there is no picture, so an older picture stays while a cover
  // downloads.
  if (!picture) MakePlaceholder();
  return kOk;
}

const char* CViewMediaItem::CheckAdded() {
  // Only media types 11 to 14 whose list has an addedCheck callback are checked.
  if (mediaType < 11 || mediaType > 14 || !list || !list->addedCheck) return nullptr;
  if (!list->addedCheck(list->addedCheckUser, mediaFile.c_str())) return nullptr;
  // Without a view, the text key itself is returned.
  return inst ? inst->GetText("qorMediaHadAdd", "qorMediaHadAdd") : "qorMediaHadAdd";
}

// Both marks are right-aligned at the box's bottom with 4 px margins, the favourite mark to the
// left of the download mark. Example: box right 200, bottom 150 and a 20x20 download mark give
// markBox {176,126,196,146}, with the favourite mark ending at x 172.
int32_t CViewMediaItem::PlaceMarks(const qorRect* box) {
  if (!box || !list) return kErrArg;
  int32_t x = box->right - 4;
  if (AVFrame* mark = list->markDownload) {
    markBox = {x - mark->width, box->bottom - mark->height - 4, x, box->bottom - 4};
    x -= mark->width + 4;
  }
  if (AVFrame* fav = list->markFavour)
    favourBox = {x - fav->width, box->bottom - fav->height - 4, x, markBox.top + fav->height};
  return kOk;
}

// Applies any pending download first and loads a picture when none is shown. The box is centred
// horizontally in the cell, or in the target without one, 6 px from the top.
int32_t CViewMediaItem::DrawTo(AVFrame* target, const qorRect* cell) {
  ApplyDownload();
  if (!target || !list) return kErrArg;
  if (!picture || !pictureShown) LoadThumbnail();
  const int32_t bw = list->boxWidth, bh = list->boxHeight;
  qorRect box;
  if (cell) {
    // Example: cellWidth 180 and box width 160 give cell.left + 10.
    box.left = cell->left + (list->cellWidth - bw) / 2;
    box.top = cell->top + 6;
  } else {
    box.left = (target->width - bw) / 2;
    box.top = 6;
  }
  box.right = box.left + bw;
  box.bottom = box.top + bh;
  PlaceMarks(&box);
  if (picture) {
    // A checked tile gets a light rounded ring 2 px outside its picture.
    if (checked) {
      qorRect ring = {box.left - 2, box.top - 2, box.right + 2, box.bottom + 2};
      FrameFillRoundRect(target, 0xffeeeeee, &ring, 10);
    }
    AVFrame sub;
    memset(&sub, 0, sizeof(sub));
    qorRect at = {box.left, box.top, box.left + picture->width, box.top + picture->height};
    // Types 1200 and 1400 are blended when unchecked and copied with rounded corners when checked.
    if (mediaType == 1200 || mediaType == 1400) {
      if (!checked)
        FrameBlend(target, picture, &at);
      else if (FrameGetSubFrameRect(target, &at, &sub) == 0)
        FrameCopyRounded(picture, &sub, 10);
    } else if (FrameGetSubFrameRect(target, &at, &sub) == 0) {
      FrameCopyRounded(picture, &sub, 10);
    }
  }
  const int32_t cellW = cell ? cell->right - cell->left : target->width;
  const int32_t cellL = cell ? cell->left : 0;
  const int32_t cellT = cell ? cell->top : 0;
  CBaseDraw* painter = inst ? inst->painter : nullptr;
  // Time strip over the picture's lower edge.
  if (duration >= 0) {
    // A 20 px strip inset 4 px from the box's sides and 2 px above its bottom.
    qorRect strip = {box.left + 4, box.bottom - 22, box.right - 4, box.bottom - 2};
    // Darken: every pixel's colour halved, alpha kept.
    for (int32_t y = std::max(strip.top, 0); y < std::min(strip.bottom, target->height); ++y) {
      uint8_t* row = target->data[0] + (size_t)y * target->linesize[0];
      for (int32_t x = std::max(strip.left, 0); x < std::min(strip.right, target->width); ++x) {
        row[x * 4 + 0] >>= 1;
        row[x * 4 + 1] >>= 1;
        row[x * 4 + 2] >>= 1;
      }
    }
    // Marks the chosen range. Example: strip width 152, duration 10000, mediaBeg 2500 and mediaEnd
    // 5000 span from left+38 to left+76; mediaEnd is capped at the duration.
    if (duration > 0 && mediaBeg < mediaEnd) {
      const int64_t sw = strip.right - strip.left;
      qorRect range = {strip.left + (int32_t)(sw * mediaBeg / duration), strip.top - 1,
                       strip.left + (int32_t)(sw * std::min(mediaEnd, duration) / duration), strip.bottom + 1};
      FrameDrawRect(target, &range, 0xffaaaaaa, 2);
    }
    char text[64];
    // The "already added" text takes the place of the time.
    const char* added = CheckAdded();
    if (added) {
      snprintf(text, sizeof(text), "%s", added);
    } else {
      const int64_t s = duration / 1000;
      // Example: 3723000 ms gives "01:02:03".
      snprintf(text, sizeof(text), "%02d:%02d:%02d", (int)(s / 3600), (int)(s / 60 % 60), (int)(s % 60));
    }
    if (painter) {
      qorRect tr = {strip.left + 2, strip.top + 2, strip.right + 2, strip.bottom + 2};
      painter->DrawTextRaw(target, text, &tr, 0xFFFFFFFF, 12, 1, nullptr, true);
    }
  }
  // Label under the picture.
  qorRect label = {cellL + 4, cellT + bh + 8 + ((mediaType == 1200 || mediaType == 1400) ? 2 : 0), cellL + cellW - 4,
                   cellT + bh + 8 + 22};
  // The label is skipped while the list's RenameCovers reports labelBox as covered; the draft tile
  // also reads labelHidden.
  labelHidden = list->RenameCovers(labelBox);
  if (!labelHidden && painter && !name.empty())
    painter->DrawTextRaw(target, name.c_str(), &label, ColorSwapRB(0xffdddddd), 12,
                         mediaType == 22 ? kAlignLeft : kAlignCenter, nullptr, true);
  // The filled part grows with progress. Example: box width 160 at 50% fills 76 px.
  if (downloadPercent > 0) {
    qorRect bar = {box.left + 4, box.bottom / 2, box.right - 4, box.bottom / 2 + 12};
    FrameFillRect(target, 0xff444444, &bar);
    qorRect done = {bar.left, bar.top + 2, bar.left + (bw - 8) * std::min(downloadPercent, 100) / 100, bar.bottom - 2};
    FrameFillRect(target, 0xffaaaaaa, &done);
  }
  return kOk;
}

int32_t CViewMediaItem::OnLButtonUp(int32_t x, int32_t y, int32_t, int32_t) {
  const int32_t now = TimeGetTick();
  // Item type 7 and media types from 1000 up never double-click.
  const bool single = itemType == 7 || now - lastClick >= kDoubleClickMs || mediaType >= 1000;
  if (single) {
    if (mediaType != 22 && list) {
      // The marks are stored relative to the tile, so they are shifted by its origin before being
      // compared with x and y.
      const int32_t ox = rect.left, oy = rect.top;
      qorRect mark = {markBox.left + ox, markBox.top + oy, markBox.right + ox, markBox.bottom + oy};
      qorRect fav = {favourBox.left + ox, favourBox.top + oy, favourBox.right + ox, favourBox.bottom + oy};
      if (x >= mark.left && x < mark.right && y >= mark.top && y < mark.bottom) {
        if (needsDownload)
          Activate();
        else if (itemType > 0)
          list->PreviewTile(this);
      } else if (mediaType >= 50 && x >= fav.left && x < fav.right && y >= fav.top && y < fav.bottom) {
        if (favourite)
          list->RemoveFavourite(this);
        else
          list->AddFavourite(this);
      }
    }
    // lastClick is updated only on a single click, so a double click is timed from the click
    // before it.
    lastClick = now;
    return kOk;
  }
  // Type-23 tiles cannot be added to the board.
  if (mediaType == 23) return kErrState;
  if (list) list->AddTileToBoard(this);
  return kOk;
}

// ---- Audio tile -----------------------------------------------------------------

CViewMediaItemAudio::CViewMediaItemAudio(CViewMediaList* owner, CViewInst* view) : CViewMediaItem(owner, view) {
  CBaseObject::SetName("CViewMediaItemAudio");
}

int32_t CViewMediaItemAudio::LoadThumbnail() {
  // The generic audio cover is used only when there is neither a missing-file image nor an own
  // cover.
  if (ShowMissing() || LoadOwnCover()) return kOk;
  if (AVFrame* f = DecodeResourceAt("res/ui/media/qorAudioCover.png")) {
    SetPicture(f, true);
  } else {
    QLOG_WARN("It get thumb from %s failed!", "res/ui/media/qorAudioCover.png");
    MakePlaceholder();
  }
  // Returns an error when the file is empty or absent, after the cover is already set.
  if (fileSize == 0) fileSize = FileGetSizeAppRel(mediaFile.c_str());
  if (fileSize <= 0) {
    QLOG_WARN("it open file %s failed!", mediaFile.c_str());
    return kErrFailed;
  }
  CFFMpegSource src(nullptr);
  int32_t r = src.Open(mediaFile.c_str(), 0, 1, false);
  if (r != kOk) {
    QLOG_WARN("it open file  %s failed! Error: 0X%08X", mediaFile.c_str(), (unsigned)r);
    return r;
  }
  // The duration is read from the file on every load.
  duration = src.GetDuration();
  return kOk;
}

// ---- Video tile -----------------------------------------------------------------

CViewMediaItemVideo::CViewMediaItemVideo(CViewMediaList* owner, CViewInst* view) : CViewMediaItem(owner, view) {
  CBaseObject::SetName("CViewMediaItemVideo");
}

// Tries in order: the missing-file image, an own cover, a placeholder for a web clip, a JPEG or
// PNG media file shown directly, then a frame near 5 s decoded from the video. Non-PNG results are
// saved as a JPEG cache and thumbFile points at it.
int32_t CViewMediaItemVideo::LoadThumbnail() {
  if (ShowMissing() || LoadOwnCover()) return kOk;
  if (!list) return kErrState;
  if (IsWebAddress(mediaFile)) {
    // A clip still on the server: its cover comes with its download.
    if (!picture) MakePlaceholder();
    return kOk;
  }
  std::string upper = mediaFile;
  for (char& c : upper) c = (char)toupper((unsigned char)c);
  // Case-insensitive substring test anywhere in the path, so "a.jpg.mp4" counts as a JPEG.
  const bool jpeg = upper.find(".JPG") != std::string::npos || upper.find(".JPEG") != std::string::npos;
  const bool png = !jpeg && upper.find(".PNG") != std::string::npos;
  AVFrame* pic = nullptr;
  if (jpeg || png) {
    pic = DecodeResourceAt(mediaFile.c_str());
    if (!pic) QLOG_WARN("It get thumb from %s failed!", mediaFile.c_str());
    if (pic) {
      pictureFromMedia = true;
      SetPicture(pic, true);
      // A JPEG falls through and is saved again as the cache.
      if (png) return kOk;  // a PNG picture is shown as it is, never cached
    }
  }
  if (!pic) {
    if (!picture) MakePlaceholder();
    if (mediaFile.empty()) return kOk;
    if (fileSize == 0) fileSize = FileGetSizeAppRel(mediaFile.c_str());
    if (fileSize <= 0) {
      QLOG_WARN("it open file %s failed!", mediaFile.c_str());
      return kErrFailed;
    }
    int64_t dur = 0;
    // Decoded at the list's box size; a positive duration from the file replaces the stored one.
    pic = MediaThumbnailFromVideo(mediaFile.c_str(), list->boxWidth, list->boxHeight, kThumbTimeMs, &dur);
    if (!pic) return kErrFailed;
    SetPicture(pic, true);
    pictureFromMedia = true;
    if (dur > 0) duration = dur;
  }
  // Kept as a small JPEG so the next reading of the list needs no decode.
  if (inst && inst->dataFolder[0]) {
    std::string cache = MediaThumbCachePath(inst->dataFolder, mediaFile.c_str());
    // Creates the directory part, including its final slash.
    DirCreatePath(cache.substr(0, cache.rfind('/') + 1).c_str());
    if (MediaSaveJpeg(picture, cache.c_str()) == kOk) thumbFile = cache;
  }
  return kOk;
}

// ---- Draft tile ------------------------------------------------------------------

CViewMediaItemDraft::CViewMediaItemDraft(CViewMediaList* owner, CViewInst* view) : CViewMediaItem(owner, view) {
  CBaseObject::SetName("CViewMediaItemDraft");
  // Drafts start untyped and never download.
  itemType = 0;
  needsDownload = false;
}

bool CViewMediaItemDraft::IsOpenDraft() const { return inst && !itemID.empty() && itemID == inst->draftName; }

// itemID falls back to the node's name; no download, missing-file or type-specific fields are
// read.
int32_t CViewMediaItemDraft::LoadFromJson(CJsonNode* node) {
  if (!node) return kErrArg;
  name = node->GetString("name", false, node->m_pName ? node->m_pName : "");
  mediaFile = node->GetString("mediaFile", false, "");
  thumbFile = node->GetString("thumbFile", false, "");
  jsonFile = node->GetString("jsonFile", false, "");
  modifyTime = node->GetString("modifyTime", false, "");
  itemID = node->GetString("itemID", false, node->m_pName ? node->m_pName : "");
  fileSize = node->GetInt64("fileSize", false, 0);
  duration = node->GetInt64("duration", false, 0);
  itemType = node->GetInt("itemType", false, itemType);
  checked = IsOpenDraft();
  return kOk;
}

// Draft tiles do not run ApplyDownload and ignore the cell: the box sits at (8,4), with three text
// lines to its right.
int32_t CViewMediaItemDraft::DrawTo(AVFrame* target, const qorRect*) {
  if (!target || !list) return kErrArg;
  if (!picture || !pictureShown) {
    // A draft's cover is its saved picture; without one the video cover.
    if (thumbFile.size() >= 2)
      if (AVFrame* f = DecodeResourceAt(thumbFile.c_str())) SetPicture(f, true);
    if (!picture) {
      if (AVFrame* f = DecodeResourceAt("res/ui/media/qorVideoCover.png"))
        SetPicture(f, thumbFile.size() < 2);
      else
        MakePlaceholder();
    }
  }
  const int32_t bw = list->boxWidth, bh = list->boxHeight;
  qorRect box = {8, 4, 8 + bw, 4 + bh};
  if (picture) {
    if (checked) {
      qorRect ring = {box.left - 2, box.top - 2, box.right + 2, box.bottom + 2};
      FrameFillRoundRect(target, 0xffeeeeee, &ring, 10);
    }
    AVFrame sub;
    memset(&sub, 0, sizeof(sub));
    qorRect at = {box.left, box.top, box.left + picture->width, box.top + picture->height};
    if (FrameGetSubFrameRect(target, &at, &sub) == 0) FrameCopyRounded(picture, &sub, 10);
  }
  CBaseDraw* painter = inst ? inst->painter : nullptr;
  if (!painter) return kOk;
  char dur[48];
  const int64_t ms = (int64_t)(uint32_t)duration;
  // Example: 3723456 ms gives "01:02:03-456".
  snprintf(dur, sizeof(dur), "%02d:%02d:%02d-%03d", (int)(ms / 3600000), (int)(ms / 60000 % 60), (int)(ms / 1000 % 60),
           (int)(ms % 1000));
  struct Line {
    const char* key;
    const char* def;
    std::string value;
  } lines[] = {{"draftName", "Name:", labelHidden ? std::string() : name},
               {"draftTime", "Time:", modifyTime},
               {"draftDura", "Dura:", dur}};
  const uint32_t color = ColorSwapRB(0xffaaaaaa);
  for (int i = 0; i < 3; ++i) {
    // Rows are 18 px apart; labels start 8 px right of the box and values 80 px right. Labels are
    // localized, with the default text as fallback.
    const int32_t top = box.top + 2 + 18 * i;
    qorRect label = {box.right + 8, top, target->width - 8, top + 18};
    qorRect value = {box.right + 80, top, target->width - 8, top + 18};
    painter->DrawTextRaw(target, inst->GetText(lines[i].key, lines[i].def), &label, color, 14, kAlignLeft, nullptr,
                         true);
    // An empty value, such as the name while the label is hidden, is not drawn.
    if (!lines[i].value.empty())
      painter->DrawTextRaw(target, lines[i].value.c_str(), &value, color, 14, kAlignLeft, nullptr, true);
  }
  return kOk;
}
