// The font list of the subtitle font page: a bar of category buttons read
// from a catalogue ("res/json/qorMediaFontType.json") and a grid of font
// tiles for the chosen category, each showing a sample text in its own font.
// Four categories: favourites (11), the fonts installed on the system (12),
// fonts the material server offers for download (13) and a local list (14).
// Choosing a tile writes the subtitle font through the list's sink: a family
// name for installed, favourite and local fonts, a font file for downloaded
// ones. Everything the list keeps on disk lies in "subtt/font/" of the data
// folder.
//
// The online list lives on the material server (the network setting
// "materialServer" followed by the catalogue's path); with the setting empty
// the online category shows what was cached and nothing is contacted. A
// font package is downloaded whole into a temporary file, renamed into
// place, unpacked into a folder of its own and only the package's font file
// "<font file>.ttf" is moved beside the lists. A downloaded font is only
// ever opened by FreeType.
//
// Threads: everything runs on the interface thread except the two download
// reports (OnHttpIO of the list and of the tile), which run on the shared
// download worker. They write files only and hand their result to the
// interface thread through a locked mailbox and the delayed-callback event
// 0x50000005 aimed at the list (value kEventFonts), which the list removes
// from the queue when it goes.
#pragma once
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "medialib/MediaItem.h"
#include "medialib/MediaList.h"
#include "net/HttpIO.h"

class CRellJson;
class CJsonNode;
class CViewBar;

// True when a font file name from a list may become part of a file name:
// one path component of 1 to 128 bytes, no '/', '\\', control characters or
// "..", and not starting with '.'.
bool MediaFontFileValid(const std::string& name);

// What the font list asks of the page that embeds it: the writes to the
// subtitle item and what the previews show.
class CViewMediaFontSink {
 public:
  virtual ~CViewMediaFontSink() {}
  // Writes a family name to the current subtitle item; 0 when written.
  virtual int32_t ApplyFontName(const char* family) = 0;
  // Writes a font file to the current item, or without one to every
  // selected subtitle item; 0x80100008 without any of them.
  virtual int32_t ApplyFontFile(const char* path) = 0;
  // The current item's display name (empty without a current item).
  virtual std::string SampleName() = 0;
};

class CViewMediaFont;

class CViewMediaItemFont : public CViewMediaItem {
 public:
  static constexpr int32_t kPreviewWidth = 152, kPreviewHeight = 40;

  CViewMediaItemFont(CViewMediaFont* list, CViewInst* inst);
  ~CViewMediaItemFont() override;

  // Reads "fontName", "fontValue" and "fontFile" of one list entry. In the
  // online category the tile needs a download while its font file is
  // missing or empty. 0x80100004 without an entry, 0x80100001 for an online
  // entry whose font file cannot be a file name.
  int32_t LoadFont(CJsonNode* entry, int32_t category);
  // Queues the package download of an online font (the queue stopped
  // first). 0; 0x80100008 without a queue or a usable address.
  int32_t Activate() override;
  // Package report (worker thread): unpack, move the font into place, hand
  // the result over.
  void OnHttpIO(int32_t percent, const uint8_t* data, int64_t length, int32_t kind, const char* url) override;
  // Takes over the last download report (interface thread). True when the
  // download finished with the font in place.
  bool TakeDownload();
  // Writes the tile's font file to the subtitle item(s) through the sink.
  int32_t ApplyFontFile();
  int32_t LoadThumbnail() override;
  int32_t PlaceMarks(const qorRect* box) override;
  // A release on the corner mark: starts the download of a missing font,
  // else adds the font to the favourites or removes it.
  int32_t OnLButtonUp(int32_t x, int32_t y, int32_t flags, int32_t extra) override;
  // Opens a font file with FreeType and reads its family. False when the
  // file is no font FreeType can open.
  static bool ReadFontFamily(const std::string& path, std::string* family);
  // Drops the preview so that the next draw renders it again.
  void DropPreview();

  // "<data>/subtt/font/<font file>.ttf" and ".zip".
  std::string FontPath() const;
  std::string PackagePath() const;

  std::string fontValue;
  std::string fontFile;
  int32_t category = 0;

 private:
  CViewMediaFont* fontList = nullptr;
  std::mutex mailLock;
  bool mailSet = false;     // guarded
  int32_t mailPercent = 0;  // guarded
  bool mailDone = false;    // guarded
};

class CViewMediaFont : public CViewMediaList, public CHttpIOCB {
 public:
  static constexpr int32_t kMediaType = 1100;
  static constexpr int32_t kTopOffset = 32;
  static constexpr int32_t kEventDelayed = 0x50000005;
  static constexpr int32_t kEventFonts = 0x1100;
  static constexpr int32_t kKindList = 0x10002;
  static constexpr const char* kCatalogue = "res/json/qorMediaFontType.json";

  CViewMediaFont(CViewInst* inst, CViewMediaListEvent* owner, CViewMediaFontSink* sink);
  ~CViewMediaFont() override;

  int32_t Create(CViewBase* parent, CJsonNode* node) override;
  int32_t DrawTo(AVFrame* target, const qorRect* clip) override;
  void DrawTileMarks(CViewMediaItem* tile) override;
  bool TilesHaveLabels() const override { return false; }
  int32_t OnMouseEvent(int32_t code, int32_t x, int32_t y, int32_t flags, int32_t extra) override;
  int32_t OnChildEvent(CViewBase* sender, int32_t code) override;
  int32_t OnSelectItem(void* item) override;
  int32_t OnDelayedEvent(int32_t value, int64_t argument, void* pointer) override;
  // Reads the catalogue and builds the category buttons. 0; 0x80100001
  // when the catalogue cannot be read.
  int32_t LoadIndex(const char* file) override;
  // Loads a list: a name holding '/' is a path, any other name lies in
  // "subtt/font/" (none: the current list file). 0 or 0x80100001.
  int32_t LoadList(const char* path, bool favourites) override;
  int32_t AddFavourite(CViewMediaItem* tile) override;
  int32_t RemoveFavourite(CViewMediaItem* tile) override;
  int32_t SortItems(int32_t mode, int32_t direction) override;

  // Chooses a category as its button does. 0; 0x80100008 without a
  // catalogue; 0x80100001 for an unknown one.
  int32_t ChooseCategory(int32_t fontType);
  // The online list report (worker thread).
  void OnHttpIO(int32_t percent, const uint8_t* data, int64_t length, int32_t kind, const char* url) override;
  // Takes over what the download worker handed in (interface thread):
  // reloads the online list, applies finished font downloads.
  int32_t ApplyPending();

  // The first favourites entry matching the tile, null when none.
  CJsonNode* FindFavourite(CViewMediaItemFont* tile);
  // Renders a preview: the sample text (the current item's name, cut to 11
  // bytes when longer than 12, else `fallback`) in the font (a family name,
  // or a font file) onto the bitmap with FreeType. 0x80100004 for a bitmap
  // without size; 0x80100001 when the font cannot be opened.
  int32_t RenderPreview(AVFrame* bitmap, const std::string& font, bool file, const std::string& fallback);

  int32_t GetCategory() const { return category; }
  const std::string& GetCurrentList() const { return listFile; }
  CViewBar* GetCategoryBar() const;
  CViewMediaFontSink* Sink() const { return sink; }
  // "<data>/subtt/font/" + name.
  std::string FontFolderPath(const std::string& name) const;
  // The address of the online list (empty without a material server).
  std::string OnlineListAddress() const;
  // The cache file of the online list.
  std::string OnlineCachePath() const;

  // The families fontconfig reports (installed fonts), sorted, without
  // duplicates.
  static std::vector<std::string> InstalledFamilies();
  // Whether an installed family belongs in the system list.
  static bool SystemFamilyShown(const std::string& family);

 private:
  int32_t BuildCategories();
  int32_t BuildSystemFontList(const std::string& name);
  void AddSystemFont(CJsonNode* root, const std::string& family);
  CJsonNode* CatalogueEntry(int32_t fontType) const;
  int32_t SaveFavouriteDoc();
  void PostDelayed();

  CViewMediaFontSink* sink = nullptr;
  CViewBar* bar = nullptr;
  void* ftLibrary = nullptr;  // FreeType library of the previews
  CRellJson* catalogue = nullptr;
  CRellJson* favouriteDoc = nullptr;
  std::string favouriteName;
  int32_t category = 0;
  int32_t systemCounter = 0;

  std::mutex pendingLock;
  bool pendingList = false;  // guarded: the online list arrived
};
