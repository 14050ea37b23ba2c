// The common timeline item: every item kind a track holds derives from it.
// It adds to the property store and the speed level the property dispatcher
// by numeric id, the item lock, the owning track, the parent item and the
// attached sub-items, the item geometry (placement rectangle, quad vertices,
// transform), the per-frame drawing entry with its visibility window, the
// media binding and the material configuration.
#pragma once
#include <cstdint>

#include <glm/glm.hpp>

#include "core/MutexLock.h"
#include "item/ItemSpeed.h"

class CMovieTrack;
class CTextureSource;
struct qorMixBlock;
struct AVFrame;

class CItemBase : public CItemSpeed {
 public:
  // Floats of the vertex array: the quad and handle points, then a second quad.
  static constexpr int kVertexFloats = 40;
  static constexpr int kSecondQuad = 32;

  CItemBase(CMovieTrack* track, CBaseInst* inst);
  ~CItemBase() override;

  // ---- Replaced operations of the bases -----------------------------------------
  void Reset() override;
  int32_t SetMoviePos(int64_t t) override;
  int32_t SetMediaPos(int64_t t) override;
  int32_t SetParam(int32_t id, int32_t value, int64_t arg, void* data) override;
  int32_t GetParam(int32_t id, int32_t* value, int64_t* arg, void* data) override;

  // ---- Operations of the common item, in table order -------------------------------
  virtual int32_t Open(const char* path, int32_t flags);
  virtual int32_t PrepareRenderer();
  virtual int32_t Reserved3();
  virtual int32_t LoadSubtitleData(const void* data, int32_t flag);
  virtual bool IsMediaReady();
  virtual int32_t FillAudio(qorMixBlock* block);
  virtual int32_t ReadRawAudio(qorMixBlock* block);
  virtual AVFrame* GetFramePicture(int64_t time, int32_t mode);
  virtual int32_t KeepFramePicture(AVFrame* frame);
  virtual AVFrame* GetFirstFrame();
  virtual CItemBase* GetPrevItem();
  virtual CItemBase* GetNextItem();
  virtual int32_t CountSameTypeSubItems();
  virtual int32_t Reserved14();
  // The drawing entry the track calls for every frame.
  virtual int32_t Draw(qorRenderFrame* frame);
  virtual int32_t ReleaseIdle(int64_t time);
  virtual int32_t OnTextKey(int32_t key, int64_t arg);
  virtual int32_t OnTextClick(int32_t x, int64_t y);
  virtual int32_t OnTextChar(int32_t ch);
  virtual int32_t SeekTo(int64_t time);
  virtual int32_t Reserved21();
  virtual void GetRectInParent(RECTF* out);
  virtual int32_t GetSampleRate();
  virtual int32_t GetChannels();
  virtual bool IsOverlap();
  virtual bool IsLiveEditing();
  // kind 0 value lists, 1 point lists, 2 the rectangle list; null otherwise.
  virtual void* GetKeyList(int32_t id, int32_t kind);
  virtual int32_t Reserved28();
  virtual int32_t LoadMaterialConfig();
  virtual int32_t ApplyPendingMedia();
  // The kind's drawing; the common item draws nothing.
  virtual int32_t Render(qorRenderFrame* frame);
  virtual void UpdateVertices();
  virtual void CentreRectOnPosition(int64_t time);
  virtual void SizeRectFromScale(int64_t time);
  virtual int32_t RetimeKeyFrame(int32_t listId, int64_t t, const void* key);
  virtual void TransformVerticesToParent();
  virtual void ResetGeometry();
  virtual void ResetProperties();

  // Selection mirrored from the interface; deselecting ends text editing.
  virtual void SetSelected(bool on);
  bool IsSelected() const { return itemSelected != 0; }

  // ---- Fields ----------------------------------------------------------------------
  char typeLabel[32] = "item";
  CMutexLock itemLock;
  CTextureSource* movieTex = nullptr;  // the timeline's texture pool, where GL items take textures
  CMovieTrack* track = nullptr;
  CItemBase* parentItem = nullptr;
  int32_t nextItemID = 0;
  int32_t prevItemID = 0;
  char* pendingPath = nullptr;
  uint8_t editMode = 0;
  uint8_t itemSelected = 0;
  float vertices[kVertexFloats] = {};
  glm::mat4 matTransvs{1.0f};
  glm::mat4 matSecond{1.0f};
  CObjectList<CItemBase> itemList;  // attached sub-items (owned)
  CObjectList<CItemBase> anmtList;  // further owned items
  void* videoObjects[3] = {nullptr, nullptr, nullptr};
  CItemBase* maskItem = nullptr;
  CItemBase* shapeItem = nullptr;
  CBaseObject* mattingObj = nullptr;
  uint8_t isOverlap = 0;
  uint8_t isTrimming = 0;
  int64_t trimMediaPos = -1;
  int32_t enterType = 0;
  int32_t leaveType = 0;
  int32_t enterTime = 1000;
  int32_t leaveTime = 1000;

 protected:
  // Services of the track, the timeline manager and the media pool that the
  // common item calls. The track and timeline services go through
  // `trackServices`; the others are a clean failure or do nothing until their
  // parts exist: no texture is handed out.
  // Groups the selected items of this item's kind (value >= 1) or dissolves
  // this compound item (value < 1) through the track.
  virtual int32_t TrackGroupItems(int32_t value);
  // The track re-places its transitions between their neighbours.
  void TrackReplaceTransitions();
  // The track re-sorts its items when they are out of order.
  void TrackResortItems();
  // The track's media worker drops its decoded frames.
  void TrackMarkReread();
  // Raises the timeline's drawn-item counter of the current pass.
  void CountDrawnItem();
  // Unregisters a sub-item from the engine's media pool before it is deleted.
  virtual void ReleaseFromMediaPool(CItemBase* item);
  // A texture from the timeline's texture holder, valid until the next
  // composed frame; 0 when none can be had.
  virtual uint32_t TakeFrameTexture(int32_t width, int32_t height, uint32_t format, int32_t rowLength);

  // Stores a position the interface gives (offset removed).
  void StorePosition(const float* xy);
};
