// One tile of a media-library list: a rounded picture with its name under
// it, a darkened time strip over the picture's lower edge and the marks the
// list paints over it. A tile stands for one material (a local file, a
// draft, a preset, a server material); the list that owns it creates, lays
// out, draws, hit-tests and deletes it, and reads and writes it through the
// media list file.
//
// Interface thread only, except the download reports (OnHttpIO), which run
// on the shared download worker and hand their result to the interface
// thread through a locked mailbox and the tile event 0x50000017.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "net/HttpIO.h"
#include "view/ViewJson.h"

struct AVFrame;
class CJsonNode;
class CViewMediaList;

class CViewMediaItem : public CViewJson, public CHttpIOCB {
 public:
  static constexpr int32_t kEventTile = 0x50000017;
  static constexpr int32_t kKindMedia = 0x40000;
  static constexpr int32_t kKindCover = 0x20000;
  // A JSON answer; with low bits 0 the partner music API's play address.
  static constexpr int32_t kKindPlayAddress = 0x10000;

  CViewMediaItem(CViewMediaList* list, CViewInst* inst);
  ~CViewMediaItem() override;

  virtual int32_t SetChecked(bool value);
  virtual bool IsChecked() { return checked; }
  virtual int32_t GetItemType() { return itemType; }
  // Reads one tile object of a list file. 0; 0x80100004 without an object.
  // A local tile whose media file is missing keeps its entry (and shows the
  // load-failure picture) rather than being dropped from the list.
  virtual int32_t LoadFromJson(CJsonNode* node);
  // Fills the tile from a local file. 0; 0x80100004 without a path.
  virtual int32_t InitFromFile(const char* path, int32_t type);
  // Copies what a favourite keeps of a tile.
  virtual int32_t CopyFrom(CViewMediaItem* other);
  // Starts the media download of a server tile (the whole download queue
  // is stopped first so that it starts at once); nothing for a local one.
  // A music track without an address (list media type 51) first asks the
  // partner music API for its play address. 0; 0x80100001 for a music
  // track without item id; 0x80100004 for an item id that cannot go into
  // the request; 0x80100008 without a download queue, or for a track
  // without address while no music API is set.
  virtual int32_t Activate();
  // Makes the target path of a server tile's media (data folder, the kind
  // folder of the list, the MD5 name of the address, its extension when
  // that is 1 to 4 letters or digits, else the kind's default) and tells
  // whether the media still has to be downloaded. A target already on disk
  // makes the tile present (an archive: its unpacked folder). Queues nothing.
  virtual bool StartMediaDownload();
  // Download report of the media file (worker thread). The file arrives
  // complete in a temporary file and is renamed to the target path by the
  // queue; only then is it unpacked (through the list) and handed over.
  void OnHttpIO(int32_t percent, const uint8_t* data, int64_t length, int32_t kind, const char* url) override;
  // Takes over the last download report (interface thread); true when
  // something changed.
  bool ApplyDownload();
  virtual int32_t LoadThumbnail();
  // A web cover: shown from the cover cache when it is there, else its
  // download is queued (from the material server's thumbnail folder by
  // item id first, then the cover address itself). Nothing is contacted
  // while no material server is set. 0.
  virtual int32_t StartCoverDownload();
  // The cover cache file of an address below the data folder: "cover/",
  // the MD5 name of the address and ".jpg" for a server thumbnail, else
  // the address's own short extension (".png" without one). Empty for no
  // address.
  std::string GetCoverPath(const std::string& address, bool serverThumb) const;
  // The material server's thumbnail address of the tile ("" when there is
  // none: no server, no usable item id, or a list of no server kind).
  std::string ServerCoverAddress() const;
  // The label that marks media already on the timeline, null when not.
  virtual const char* CheckAdded();
  virtual int32_t PlaceMarks(const qorRect* box);

  int32_t DrawTo(AVFrame* target, const qorRect* cell) override;
  int32_t OnLButtonUp(int32_t x, int32_t y, int32_t flags, int32_t extra) override;

  // True when the media file names a local file that exists with bytes.
  bool MediaPresent() const;

  // ---- Fields (the list reads and writes them) ----
  CViewMediaList* list = nullptr;
  std::string name;
  int32_t mediaType = 0;
  std::string mediaFile;
  std::string thumbFile;
  std::string jsonFile;
  std::string modifyTime;
  std::string itemID;
  int64_t fileSize = 0;
  int64_t duration = 0;
  int64_t mediaBeg = 0;
  int64_t mediaEnd = 0;
  int64_t moviePos = 0;
  bool pictureFromMedia = false;
  int32_t itemType = 0;
  bool checked = false;
  bool labelHidden = false;
  bool pictureShown = false;
  AVFrame* picture = nullptr;
  qorRect markBox = {0, 0, 0, 0};
  qorRect favourBox = {0, 0, 0, 0};
  qorRect labelBox = {0, 0, 0, 0};
  bool needsDownload = true;
  int32_t downloadPercent = 0;
  bool favourite = false;
  bool deletable = false;
  bool renamable = false;
  int32_t lastClick = -100000;
  // Set when the picture is the load-failure picture of a missing file.
  bool missingMedia = false;
  // Where a downloaded media file is stored (made once).
  std::string targetPath;
  // The cover is looked for on the material server by item id first; false
  // for good after that failed (the download worker clears it).
  std::atomic<bool> serverCover{true};
  // Voices of the text-to-speech list (media type 1200) only. An empty
  // voice name stands for the speech service's default voice.
  std::string voiceName;
  int32_t voiceType = 0;
  int32_t voiceFormat = 0;
  double genVolume = 1.0, preVolume = 1.0, pitchRate = 0.0, voiceRate = 0.0;

 protected:
  // The picture of the list's box size from a resource ("res/..." or an
  // interface path); null when it cannot be decoded.
  AVFrame* DecodeResourceAt(const char* path);
  // The grey placeholder of the box size.
  void MakePlaceholder();
  void SetPicture(AVFrame* frame, bool shown);
  // The load-failure picture, for media that does not exist any more.
  bool ShowMissing();
  // The tile's own cover file (local or in the archive); true when shown.
  bool LoadOwnCover();

 private:
  // Mailbox of the download worker, taken by ApplyDownload.
  std::mutex downloadLock;
  bool reported = false;      // guarded
  int32_t reportPercent = 0;  // guarded
  bool reportDone = false;    // guarded
  std::string reportMedia;    // guarded
  bool coverArrived = false;  // guarded
};

// The tile of list entries of item type 2: the cover or the default audio
// cover, and the audio file's duration.
class CViewMediaItemAudio : public CViewMediaItem {
 public:
  CViewMediaItemAudio(CViewMediaList* list, CViewInst* inst);
  int32_t LoadThumbnail() override;
};

// The tile of list entries of item type 1: the cover, a picture file, or
// the first key frame of the video at or after 5 s, kept as a small JPEG in
// the thumbnail cache ("local/thumb/<md5 of the path>.tmb").
class CViewMediaItemVideo : public CViewMediaItem {
 public:
  CViewMediaItemVideo(CViewMediaList* list, CViewInst* inst);
  int32_t LoadThumbnail() override;
};

// The tile of a draft: in the editor's draft panel a row with the picture
// on the left and the name, modification time and duration beside it.
class CViewMediaItemDraft : public CViewMediaItem {
 public:
  CViewMediaItemDraft(CViewMediaList* list, CViewInst* inst);
  int32_t LoadFromJson(CJsonNode* node) override;
  int32_t DrawTo(AVFrame* target, const qorRect* cell) override;
  // The open draft's row (the panel frames it).
  bool IsOpenDraft() const;
};

// Thumbnail of a video or picture file at a box size, turned upright by the
// stream's rotation (90 and 270 swap width and height). The frame of the
// first key frame at or after `atMs` (else the last key frame, else one
// decoder drain); `durationMs` receives the file's duration. Null on failure.
AVFrame* MediaThumbnailFromVideo(const char* path, int32_t width, int32_t height, int64_t atMs, int64_t* durationMs);
// Writes an RGBA picture as one JPEG file (written whole, then renamed).
int32_t MediaSaveJpeg(AVFrame* picture, const char* path);
// "local/thumb/<md5>.tmb" below the data folder for a media path.
std::string MediaThumbCachePath(const char* dataFolder, const char* mediaPath);
