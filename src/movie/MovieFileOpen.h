// The project reader: loads a ".qor" project file into the engine's
// timeline (header, flags, tracks, items with their blocks and sub-items,
// item groups), applies preset files onto new items, and hands documents
// that are not the editor's own projects to the partner-draft import.
//
// A user open posts 0x20000000 when it starts reading tracks and 0x20000010
// when it has finished, and leaves the engine in state 1 until the host's
// command 41; a reload (undo and redo) posts nothing and keeps the movie
// size and the video decode pool.
#pragma once
#include <cstdint>

#include "core/BaseList.h"
#include "movie/MovieFileBase.h"

class CRellJson;
class CMovieTrack;

class CMovieFileOpen : public CMovieFileBase {
 public:
  // Notifications of a user open.
  static constexpr int32_t kNotifyLoadStart = 0x20000000;
  static constexpr int32_t kNotifyLoadEnd = 0x20000010;
  // The product names of the two document kinds.
  static constexpr const char* kProduct = "velmoEditor";
  static constexpr const char* kPresetProduct = "velmoPreset";
  // Longest media path a partner clip may name (bytes, terminator included).
  static constexpr int32_t kMaxImportPath = 512;

  explicit CMovieFileOpen(CBaseInst* inst);
  ~CMovieFileOpen() override;

  int32_t SubItemStep(CJsonNode* node, CItemBase* item) override { return LoadSubItems(node, item); }

  // 0 when the editor's own project was read, qor::kErrFailed when the file
  // cannot be read or parsed, else the partner-draft import's result.
  virtual int32_t Open(const char* path, int32_t reload);
  // Applies the preset file's item onto `item`: 0 or qor::kErrFailed.
  virtual int32_t LoadPreset(const char* path, CItemBase* item);
  virtual void LoadTrack(CJsonNode* node);
  virtual int32_t LoadItem(CMovieTrack* track, CJsonNode* node);
  // The mask, vector-shape, colour cut-out and speed blocks of an item.
  virtual void LoadMask(CJsonNode* node, CItemBase* item);
  virtual void LoadShapes(CJsonNode* node, CItemBase* item);
  virtual void LoadCutout(CJsonNode* node, CItemBase* item);
  virtual void LoadSpeed(CJsonNode* node, CItemBase* item);
  virtual int32_t LoadSubItems(CJsonNode* node, CItemBase* item);
  // Resolves the stored neighbour ids among the items of the list; a link
  // that would close a cycle is refused.
  virtual void LinkNeighbours(CObjectList<CItemBase>* list);
  virtual int32_t ImportZeptDraft();
  virtual int32_t ImportIntProps(const int32_t* ids, int32_t count, CItemBase* item, CJsonNode* clip);
  virtual int32_t ImportPairProp(int32_t id, const float* def, CItemBase* item, CJsonNode* clip);
  virtual int32_t ImportKeyFrames(CItemBase* item, int64_t start, CJsonNode* keys);

  // The document of the last open (null before the first).
  CRellJson* GetDocument() const { return doc; }

 private:
  // Reads the four sound values of a video item into its attached item.
  void ReadAttachedSound(CJsonNode* node, CItemBase* item);
  void NoteLoadedId(CItemBase* item);
  int32_t ImportClip(CMovieTrack* track, CJsonNode* clip);
  // Links an imported transition between the video clips of its track that
  // cover its start and its end, and moves it after the first: 0, or
  // qor::kErrFailed without both clips.
  int32_t LinkImportedTransition(CMovieTrack* track, CItemBase* trans);

  CRellJson* doc = nullptr;
  int32_t largestId = 0;
};

// A mask data file name is a plain name inside the draft folder: not empty,
// no '/', '\\' or "..".
bool MovieFilePlainName(const char* name);
