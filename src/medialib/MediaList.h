// The base of every media-library panel and of the tile lists that property
// pages embed: a scrolling grid of tiles read from a media list file, with
// selection by click and rubber band, dragging tiles to the timeline, a
// context menu per tile, favourites, sorting and search. Panel kinds derive
// from it and override a few operations.
//
// Media list file: one JSON object with the header "product" (must be
// "qorEditor"), "version", "user", "mediaType" and optional tile sizes,
// then one member object per tile ("name", "mediaFile", "thumbFile",
// "modifyTime", "jsonFile", "itemID", "fileSize", "duration", "mediaBeg",
// "mediaEnd", "itemType", "mediaType"). Files are written through the
// program's JSON writer, so names with quotes or backslashes round-trip;
// numbers given as JSON numbers or quoted texts both read.
//
// Interface thread only.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/BaseList.h"
#include "view/ViewBorderBase.h"

class CJsonNode;
class CRellJson;
class CViewMediaItem;
class CViewMediaLeft;
class CViewMediaListEvent;
class CViewMenu;
struct AVFrame;

class CViewMediaList : public CViewBorderBase {
 public:
  static constexpr int32_t kEventRedrawPanel = 0x50000016;
  static constexpr int32_t kEventImport = 0x13000001;

  CViewMediaList(CViewInst* inst, CViewMediaListEvent* owner);
  ~CViewMediaList() override;

  int32_t Create(CViewBase* parent, CJsonNode* node) override;
  int32_t DrawTo(AVFrame* target, const qorRect* clip) override;
  int32_t Relayout() override;
  int32_t OnChildNotify(CViewBase* sender, int32_t kind, int32_t value, int32_t extra) override;
  int32_t OnMouseEvent(int32_t code, int32_t x, int32_t y, int32_t flags, int32_t extra) override;
  int32_t OnMouseWheel(int32_t x, int32_t y, int32_t flags, int32_t extra) override;

  virtual int32_t EndRubberBand(int32_t x, int32_t y);
  virtual int32_t AddItem(const char* path, int32_t itemType);
  virtual int32_t AddDroppedFile(const char* path, int32_t kind);
  virtual int32_t RemoveChecked();
  virtual int32_t SelectItem(int32_t index);
  virtual int32_t SetSelectIndex(int32_t index) {
    selectIndex = index;
    return 0;
  }
  virtual int32_t GetSelectIndex() { return selectIndex; }
  virtual CViewMediaItem* GetCurrentItem() { return current; }
  virtual CViewMediaItem* ItemAt(int32_t x, int32_t y);
  virtual int32_t GetMediaType() { return mediaType; }
  virtual int32_t GetDefaultItemType() { return defaultItemType; }
  virtual int32_t LoadIndex(const char* file);
  virtual int32_t SetListSource(const char* source, int32_t type);
  virtual int32_t Search(const char* text);
  virtual int32_t AddFavourite(CViewMediaItem* tile);
  virtual int32_t RemoveFavourite(CViewMediaItem* tile);
  virtual int32_t LoadFavourites();
  virtual int32_t SaveFavourites();
  virtual int32_t ClearItems();
  virtual int32_t LoadSelectIndex(const char* file);
  virtual const char* GetCategoryFile() { return categoryFile.c_str(); }
  virtual int32_t LoadList(const char* path, bool favourites);
  virtual int32_t SaveList(const char* path, bool favourites);
  virtual int32_t BuildItems(CJsonNode* top, CObjectList<CViewMediaItem>* target);
  virtual int32_t DrawItems(AVFrame* target);
  // The marks drawn over a tile's cell picture (download, play, favourite).
  virtual void DrawTileMarks(CViewMediaItem* tile);
  // Whether tiles get a label box below their picture.
  virtual bool TilesHaveLabels() const { return true; }
  virtual int32_t LoadIcons();
  virtual int32_t SelectInRect(const qorRect* band);
  virtual int32_t ShowItemMenu(int32_t x, int32_t y);
  virtual int32_t SaveChanges() { return 0; }
  virtual int32_t SortItems(int32_t mode, int32_t direction);
  // Unpacks a downloaded material archive for a tile. 0 when unpacked
  // (the tile's media becomes the folder); 0x80100001 in lists that keep
  // downloads as they are.
  virtual int32_t Unzip(const char*) { return 0x80100001; }

  // Tile services.
  // The tile class for an item type (1 video, 2 audio, else plain).
  virtual CViewMediaItem* MakeTile(int32_t itemType);
  // True while the rename field is shown over the label box.
  bool RenameCovers(const qorRect& labelBox);
  // Opens the preview of a tile through the container; 0x80100008 without.
  int32_t PreviewTile(CViewMediaItem* tile);
  // Adds a tile's media at the play head through the main view.
  int32_t AddTileToBoard(CViewMediaItem* tile);
  // The checked tiles, in list order.
  std::vector<CViewMediaItem*> CheckedTiles();
  CObjectList<CViewMediaItem>& Tiles() { return tiles; }
  CObjectList<CViewMediaItem>& Favourites() { return favourites; }
  int32_t GetContentHeight() const { return contentHeight; }
  int32_t GetScroll() const { return scroll; }
  void SetScroll(int32_t value) { scroll = value; }
  const qorRect& GetBand() const { return band; }
  void SetBandEnd(int32_t x, int32_t y) {
    band.right = x;
    band.bottom = y;
  }
  bool NeedsReload() const { return reload; }
  bool IsChanged() const { return changed; }
  void SetFavouritePath(const char* path) { favouritePath = path ? path : ""; }
  void SetMusicMode(bool music) { audioMode = music ? 0 : 1; }
  const std::string& GetSearchText() const { return searchText; }
  int32_t GetSortDirection() const { return sortDirection; }
  const std::string& GetListFile() const { return listFile; }
  void SetCategoryColumn(CViewMediaLeft* column) { left = column; }

  // Geometry (pixels) and the shared marks; tiles read them.
  int32_t cellWidth = 120, cellHeight = 96;
  int32_t boxWidth = 100, boxHeight = 64;
  int32_t headerHeight = 0;
  AVFrame* markDownload = nullptr;
  AVFrame* markFavour = nullptr;
  AVFrame* markFavourFilled = nullptr;
  AVFrame* markPlay = nullptr;
  CViewBase* renameField = nullptr;
  // Tells whether a media path is on the timeline (the board answers);
  // null while there is no board.
  bool (*addedCheck)(void* user, const char* mediaPath) = nullptr;
  void* addedCheckUser = nullptr;
  // Adds media to the timeline at the play head (the main view answers): 0
  // when added.
  int32_t (*addToBoard)(void* user, const char* mediaPath, int32_t itemType, int64_t beg, int64_t end) = nullptr;
  void* addToBoardUser = nullptr;

  std::string product = "qorEditor";
  std::string version = "V1.0";
  std::string user = "qorTester";
  std::string kindName = "unknown";

 protected:
  void PostRedraw(int32_t delay = 0);
  void UncheckAll();
  int32_t ClampScroll(int32_t value) const;
  // Checks a list file's "product" and takes its version and user texts.
  // 0, or 0x80100001 for another product.
  int32_t ReadHeader(CJsonNode* root);
  // Reads one list document into the tiles (header checked). 0 or 0x80100001.
  int32_t ReadDocument(CJsonNode* root, bool favourites);
  // Reads a list file's bytes through the resource store (archive for
  // "res/json/", disk otherwise) into the document.
  bool ReadListFile(const char* path, CRellJson* doc);
  // Makes the item menu from a menu node: its entries stacked top to bottom
  // in file order, the menu as tall as they are (an earlier menu is freed).
  // 0 or 0x80100001.
  int32_t MakeItemMenu(CJsonNode* menu);
  // The same from the "viewMenu" node of a menu file.
  int32_t LoadItemMenu(const char* file);
  // Shows the item menu at the pointer, kept inside the panel.
  void ShowItemMenuAt(int32_t x, int32_t y);
  void DrawScrollBar(AVFrame* target);

  CViewMediaListEvent* owner = nullptr;
  CViewMediaLeft* left = nullptr;
  CObjectList<CViewMediaItem> tiles;
  CObjectList<CViewMediaItem> favourites;
  CViewMediaItem* current = nullptr;
  CViewMediaItem* pendingRemoval = nullptr;
  int32_t mediaType = 0;
  int32_t defaultItemType = 0;
  int32_t selectIndex = 1;
  std::string categoryFile;
  std::string listFile;
  std::string favouritePath;
  std::string categoryId = "0";
  int32_t scroll = 0;
  int32_t contentHeight = 0;
  qorRect trackRect = {0, 0, 0, 0};
  qorRect thumbRect = {0, 0, 0, 0};
  bool thumbDrag = false;
  int32_t dragStartY = 0, dragStartScroll = 0;
  int32_t lastScrollTick = -100000;
  qorRect band = {0, 0, 0, 0};
  bool reload = false;
  bool searching = false;
  bool changed = false;
  bool pressedWasChecked = false;
  int32_t audioMode = 1;
  int32_t sortMode = 0;
  int32_t sortDirection = 0;
  std::string searchText;
  CViewMenu* itemMenu = nullptr;
  AVFrame* cache = nullptr;
  int32_t lastPressTick = -100000;
};

// Copies what a drop needs of a tile into plain values.
struct qorDropTile;
void MediaTileToDrop(CViewMediaItem* tile, qorDropTile* out);
