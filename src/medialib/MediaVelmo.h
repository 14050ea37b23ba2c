// The media-library panels whose material comes from the material server
// (effects, filters, images and stickers). The server's category index of a
// kind becomes the category list file that the category column shows (the
// favourites entry first), and the material page of one category becomes a
// media list file, cached in the data folder, from which the panel builds
// its tiles. A page is shown from its cache at once; a fresh page replaces
// the shown list only when its bytes differ from the cached ones, so the
// library keeps working with the last lists while the server is away.
//
// The server's address is the network setting "materialServer"; with it
// empty the panels show their empty state (or what was cached) and nothing
// is contacted.
//
// Threads: LoadIndex, SetListSource, drawing and destruction run on the
// interface thread. Download reports (OnHttpIO, ParseIndex, ParseMaterials,
// Unzip) run on the shared download worker: they write files only and hand
// the change of list source to the interface thread through a locked
// mailbox and the redraw event 0x50000016; the interface thread takes it in
// ApplyPending (called before drawing and before every list change).
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "medialib/MediaList.h"
#include "net/HttpIO.h"

class CJsonWriter;

// Checks on names that come from the server and become parts of file names:
// an id is 1 to 31 of [A-Za-z0-9_-]; an extension (without its dot) is 1 to
// 4 of [A-Za-z0-9].
bool MediaServerIdValid(const std::string& id);
bool MediaServerExtValid(const std::string& ext);
// A material address with "kivo://" replaced by the CDN base setting (text
// after the first "kivo://" appended); any other address unchanged, and
// unchanged too while the setting is empty.
std::string MediaRewriteAddress(const std::string& address);
// The page id of a page address: the text after the last '=', else the text
// after "type_" up to its last '.'. Empty when there is none or it is not a
// valid id.
std::string MediaPageId(const std::string& address);
// Writes bytes to a temporary file beside `path` and renames it over `path`:
// a failed or short write leaves the old file (or none), never a cut one.
bool MediaWriteWhole(const std::string& path, const uint8_t* data, int64_t length);
// The material server setting ("" when unset).
std::string MediaServerAddress();

class CViewMediaVelmo : public CViewMediaList, public CHttpIOCB {
 public:
  static constexpr int32_t kKindIndex = 0x10001;
  static constexpr int32_t kKindPage = 0x10002;

  CViewMediaVelmo(CViewInst* inst, CViewMediaListEvent* owner);
  ~CViewMediaVelmo() override;

  int32_t Create(CViewBase* parent, CJsonNode* node) override;
  int32_t DrawTo(AVFrame* target, const qorRect* clip) override;
  int32_t SetSelectIndex(int32_t index) override;
  // Starts the panel's content: an empty source means the index of the
  // panel's kind on the material server. 0x80100004 for null.
  int32_t LoadIndex(const char* source) override;
  // Shows a local list file, the favourites or the page of a category
  // address (from its cache, fetching it when needed). 0, 0x80100004 for a
  // page address without a valid id, or what the download queue answers.
  int32_t SetListSource(const char* source, int32_t type) override;
  // Unpacks a downloaded archive into the folder named like it without its
  // extension; the unpacker's result.
  int32_t Unzip(const char* path) override;

  // Category index -> raw copy and category list file. 0, or 0x80100001 for
  // a body that does not parse or lacks "data"/"categories".
  virtual int32_t ParseIndex(const uint8_t* data, int64_t length, const char* address);
  // Material page -> page cache. 0, or 0x80100001 as above for "materials".
  virtual int32_t ParseMaterials(const uint8_t* data, int64_t length, const char* address);

  void OnHttpIO(int32_t percent, const uint8_t* data, int64_t length, int32_t kind, const char* url) override;

  // Takes over what the download worker handed in (interface thread).
  int32_t ApplyPending();
  // The page cache of a page id below the data folder.
  std::string CacheFileOf(const std::string& id) const;
  const std::string& GetKind() const { return kind; }
  const std::string& GetRawIndexFile() const { return rawIndexFile; }

 protected:
  // Sets the files of a panel kind ("effect", "Effect" ...) below the data
  // folder.
  void Configure(int32_t type, int32_t itemType, const char* typeName, const char* folder, const char* stem);
  // Takes the selected category from the category list file.
  void ReadSelectIndex();
  // Hands a list source to the interface thread.
  void HandOver(const std::string& listSource, bool index);
  // Writes a page's list to its cache file and hands it over, unless the
  // file already held the same bytes (the list shown stays as it is).
  int32_t SavePage(CJsonWriter* list, const std::string& id);
  // A press or release on a button bar over the tiles goes to the bar;
  // 0 when the bar took it.
  int32_t ForwardToBar(CViewBase* bar, int32_t code, int32_t x, int32_t y, int32_t flags, int32_t extra);
  std::string DataPath(const std::string& relative) const;

  // Document shapes (the audio panel reads other member names).
  std::string indexMember = "categories";
  std::string pageMember = "materials";
  std::string idMember = "id";
  std::string urlMember = "download_url_self";
  std::string categoryType = "imageItem";  // "mediaType" of the category list
  bool categoryIds = false;                // categories carry "itemID"
  bool audioPage = false;                  // "download_url" unchanged, seconds, empty pages written

  std::string kind;          // server path and data subfolder ("effect")
  std::string cachePrefix;   // cache file = prefix + id + ".json"
  std::string rawIndexFile;  // empty: none
  std::string indexAddress;  // the address the index was asked from
  std::string favouriteTitle = "favorList";
  std::atomic<int32_t> sharedSelect{1};

  std::mutex pendingLock;
  std::string pendingSource;  // guarded
  bool pendingList = false;   // guarded
  bool pendingIndex = false;  // guarded
};

class CViewMediaEffect : public CViewMediaVelmo {
 public:
  CViewMediaEffect(CViewInst* inst, CViewMediaListEvent* owner);
};

class CViewMediaFilter : public CViewMediaVelmo {
 public:
  CViewMediaFilter(CViewInst* inst, CViewMediaListEvent* owner);
};

class CViewMediaImage : public CViewMediaVelmo {
 public:
  CViewMediaImage(CViewInst* inst, CViewMediaListEvent* owner);
};

// Subtitle style packages (media type 53, tab "字幕"). Its favourites always
// begin with the three built-in styles of the interface archive, which
// cannot be removed from them.
class CViewMediaSubtt : public CViewMediaVelmo {
 public:
  CViewMediaSubtt(CViewInst* inst, CViewMediaListEvent* owner);
  // Puts the built-in styles first into a favourites file that lacks them
  // (or starts one), then loads the favourites.
  int32_t LoadFavourites() override;
};

// Transition packages (media type 56, tab "转场"); a downloaded package is
// unpacked into "switch/<md5 of its address>/".
class CViewMediaSwitch : public CViewMediaVelmo {
 public:
  CViewMediaSwitch(CViewInst* inst, CViewMediaListEvent* owner);
};

// The audio panel: music (the default) or sound effects from the material
// server, each with its own index, category list, pages and caches below
// "audio/", sharing one favourites list. Music materials name their id
// "sid" and list under "typelist"/"list"; sound effects use
// "categories"/"materials"/"id". Addresses are copied unchanged and
// durations come in seconds. A page is fetched every time it is chosen
// (its cache shows meanwhile).
class CViewMediaAudio : public CViewMediaVelmo {
 public:
  static constexpr int32_t kTabMusic = 0x10002000;
  static constexpr int32_t kTabEffects = 0x10002001;

  CViewMediaAudio(CViewInst* inst, CViewMediaListEvent* owner);
  int32_t Create(CViewBase* parent, CJsonNode* node) override;
  int32_t OnChildEvent(CViewBase* sender, int32_t code) override;
  int32_t OnMouseEvent(int32_t code, int32_t x, int32_t y, int32_t flags, int32_t extra) override;
  // The two source tabs ("音乐", "音效") in the source bar, the first chosen,
  // unless they are there already. 0; 0x80100008 without a source bar.
  virtual int32_t BuildSourceTabs();
  CViewBase* GetSourceBar() { return sourceBar; }
  int32_t LoadIndex(const char* source) override;
  int32_t SetListSource(const char* source, int32_t type) override;
  // Shows the cached page of an id and queues its download. 0x80100004 for
  // an id that is not usable in a file name.
  virtual int32_t RequestPage(const std::string& id);
  // Chooses music (true) or sound effects and loads that source's index.
  int32_t SetMusic(bool music);
  bool IsMusic() const { return musicSource; }
  const std::string& GetPageId() const { return pageId; }

 private:
  void ConfigureSource();
  CViewBase* sourceBar = nullptr;
  bool musicSource = true;
  std::string pageId = "0";
};
