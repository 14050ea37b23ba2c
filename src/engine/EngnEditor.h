// The engine behind one engine table: it owns its engine-instance context
// (and through it the timeline manager), checks the OpenGL version of the
// context it is created in, learns the GPU vendors of the machine, keeps the
// engine state and turns the table's track and item requests into timeline
// calls. It also answers the numeric commands and queries of the table.
#pragma once
#include <cstdint>
#include <string>

#include "core/BaseObject.h"

class CBaseInst;
class CMovieMng;
class CMovieTrack;
class CItemBase;
class CMediaMng;
class CMovieCanvas;
class CEngnMaker;
class CMovieFileOpen;
class CMovieFileSave;
class CEngnPreview;
class CEngnUpend;
struct qorRenderFrame;

class CEngnEditor : public CBaseObject {
 public:
  CEngnEditor();
  ~CEngnEditor() override;

  virtual int32_t OpenProject(const char* path, int32_t flags);
  virtual int32_t SaveProject(const char* path, int32_t flags);
  virtual int32_t StartPreview();
  virtual int32_t StartExport(const char* path);
  virtual int32_t SetReverse(CItemBase* item, int32_t on);
  virtual int32_t Stop();
  virtual int32_t GetTrackCount();
  virtual CMovieTrack* GetTrackAt(int32_t index, int32_t* id);
  virtual int32_t GetItemCount(CMovieTrack* track);
  virtual CItemBase* GetItemAt(CMovieTrack* track, int32_t index);
  virtual CMovieTrack* GetTrack(int32_t id);
  virtual int32_t RemoveTrack(CMovieTrack* track);
  virtual CItemBase* AddItem(CMovieTrack* track, const char* path, int32_t type, int64_t time);
  virtual int32_t DeleteItem(CItemBase* item);
  virtual int32_t MoveItem(CItemBase* item, CMovieTrack* track, int64_t time);
  virtual CItemBase* SplitItem(CItemBase* item, int64_t time, int32_t mode);
  virtual int64_t Seek(int64_t time);
  virtual int64_t GetPosition();
  virtual int64_t GetDuration();
  virtual void SetBoardScale(double msPerPixel, int64_t left, int64_t right);
  virtual void SetThumbSize(int32_t width, int32_t height);
  virtual void SetPreviewSize(int32_t width, int32_t height);
  virtual void SetMovieSize(int32_t width, int32_t height);
  virtual void SetFrameTime(int32_t frameTime, int32_t quality);
  virtual int32_t RenderFrame(qorRenderFrame* request);
  virtual int64_t EstimateExportSize(int32_t width, int32_t height, int32_t vendor, int32_t quality);
  virtual int32_t CheckMovieTrack(CMovieTrack* track);
  virtual int32_t CheckMovieItem(CItemBase* item);
  virtual int32_t Init();
  virtual int32_t Command(int32_t code, int32_t value, int64_t arg, void* ptr);
  virtual int32_t Query(int32_t code, int32_t* outInt, int64_t* outI64, void* ptr);
  virtual int32_t DetectGpu();

  // Folder whose card*/device/vendor files name the GPUs; "/sys/class/drm/"
  // unless a test points it elsewhere.
  static void SetDrmFolder(const char* folder);

  // One step of a running export (engine setting 257); qor::kErrState when
  // no export runs.
  int32_t StepExport();
  CEngnMaker* GetMaker() const { return maker; }
  CEngnPreview* GetPreview() const { return preview; }
  CEngnUpend* GetUpend() const { return upend; }

  CBaseInst* GetContext() const { return context; }
  CMovieMng* GetTimeline() const { return timeline; }

 private:
  CBaseInst* context = nullptr;
  CMovieMng* timeline = nullptr;
  CMediaMng* mediaPool = nullptr;
  uint8_t glReady = 0;
  CMovieCanvas* canvas = nullptr;
  CEngnPreview* preview = nullptr;
  CEngnMaker* maker = nullptr;
  CMovieFileOpen* reader = nullptr;  // kept from the first open until command 0x50001
  CMovieFileSave* writer = nullptr;  // made by the first save
  CEngnUpend* upend = nullptr;
};
