// Decode resources shared per media file, and the per-frame texture pool.
//
// A decode resource is one opened media file (its demuxer and, once needed,
// its decoder). Opening is expensive, so a resource is opened once per file
// and lent to one item at a time: the item that plays (or the track media
// worker decoding for it) takes a resource bound to it and gives it back to
// the idle list when it stops, so that the next item of the same file finds
// it ready. Two items playing one file at once hold two resources.
//
// The timeline manager owns one audio pool, one video pool and one texture
// pool for the life of a project. Every list access holds the pool's
// recursive lock; a resource itself (its source and decoder) is used only by
// the thread that acquired it, without the pool lock.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/BaseList.h"
#include "core/BaseObject.h"
#include "core/MutexLock.h"
#include "item/ItemTrackServices.h"
#include "media/TextureSource.h"

extern "C" {
struct AVFrame;
struct AVStream;
struct AVPacket;
}

class CItemBase;
class CMovieMng;
class CFFMpegSource;
class CFFMpegAudioDec;
class CBaseVideoDec;

// One opened audio file.
class CAudioRes : public CBaseObject {
 public:
  explicit CAudioRes(CBaseInst* inst);
  ~CAudioRes() override;

  // 0 when a decoder is attached; 0x80100008 without source or stream; the
  // decoder's open result on failure (the failed decoder is not kept).
  virtual int32_t OpenDecoder();

  std::string path;
  CFFMpegSource* source = nullptr;     // owned
  AVStream* stream = nullptr;          // best audio stream of the source
  CFFMpegAudioDec* decoder = nullptr;  // owned, null until OpenDecoder
  int32_t codecId = 0;
  CItemBase* boundItem = nullptr;  // the item that took the resource last
};

// One opened video file.
class CVideoRes : public CBaseObject {
 public:
  // How the stream's packets frame their NAL units.
  enum { kFramingUnknown = -1, kFramingStartCodes = 0 };

  explicit CVideoRes(CBaseInst* inst);
  ~CVideoRes() override;

  // Opens a hardware decoder for wide H.264, HEVC and VP9 streams (with
  // hardware decoding on), falling back to software at once; 0 when a
  // decoder is attached, 0x80100008 without source or stream, else the
  // software open's result (the failed decoder is not kept).
  virtual int32_t OpenDecoder();
  // One decode step for the bound item: 0 with a picture in `out` or with
  // nothing yet, 0x80000002 after a loop wrap, 0x80000005 when a late
  // non-reference packet was dropped, 0x80000001 at the end of the media,
  // 0x80100004 without `out` or bound item. The picture belongs to the
  // decoder (valid until the next decoder call).
  virtual int32_t ReadFrame(int64_t mediaTime, int64_t movieTime, AVFrame** out);
  // False only for a packet holding a picture no other picture refers to.
  // The packet's framing is the stream's own (length prefixes of the size
  // its avcC or hvcC record states, or start codes).
  virtual bool IsReferencePacket(int32_t codecId, const uint8_t* data, int32_t size);

  // The reference test for a given framing: `lengthSize` 1 to 4 for length
  // prefixes, kFramingStartCodes for start codes, kFramingUnknown to guess
  // (start codes when the packet begins with one, else 4-byte prefixes).
  static bool IsReferencePacketFramed(int32_t codecId, const uint8_t* data, int32_t size, int32_t lengthSize);

  std::string path;
  CFFMpegSource* source = nullptr;   // owned
  AVStream* stream = nullptr;        // best video stream of the source
  CBaseVideoDec* decoder = nullptr;  // owned, null until OpenDecoder
  int32_t codecId = 0;
  CItemBase* boundItem = nullptr;
  int32_t frameDuration = 40;  // ms
  int64_t loopOffset = 0;      // added to every picture's time (context time unit)
  int32_t nalLengthSize = kFramingUnknown;
  bool hardware = false;  // the attached decoder is the hardware one
};

// The two decode pools. Kind-specific steps are the virtual hooks at the end.
template <class Res>
class CMovieResPool : public CBaseObject {
 public:
  CMovieResPool(CBaseInst* inst, CMovieMng* mng) : CBaseObject(inst), owner(mng) {}
  ~CMovieResPool() override { RemoveAll(); }

  // Makes sure an idle resource exists for the item's file; 0x80100004 for
  // an item the pool does not serve or one without a file name.
  virtual int32_t PrepareItem(CItemBase* item);
  // The item leaves the project: idle resources of its files that no other
  // item uses are closed; 0x80100004 for an item the pool does not serve.
  virtual int32_t RemoveItem(CItemBase* item) = 0;
  virtual int32_t RemoveAll();
  virtual int32_t ResetAll() { return ReleaseAll(); }
  // Opens a new resource for the item's file into the idle list;
  // 0x80100001 without a file name or for an empty or missing file, else
  // the source's open result.
  virtual int32_t CreateRes(CItemBase* item);
  // Closes the idle resources of `path` when no item of the project uses it.
  // While closes are held, the path is only noted.
  virtual int32_t CloseIfUnused(const char* path);
  // Holds closes while many items leave at once (clearing the timeline):
  // each close would walk every item left, so the noted paths are closed
  // (when unused) once, by the matching ReleaseCloses. With `close` false
  // (a reload keeps the pool) they stay open and noted for the next
  // release that closes.
  void HoldCloses();
  void ReleaseCloses(bool close);
  virtual int32_t CountUsers(const char* path) = 0;
  virtual int32_t ReleaseAll();

  // An idle resource of the item's file bound to the item, opening one when
  // none is idle; null when the file cannot be opened.
  Res* AcquireRes(CItemBase* item);
  // The lookup half of AcquireRes, without opening.
  Res* BindFreeRes(CItemBase* item);

  int32_t InUseCount();
  int32_t IdleCount();
  CMutexLock lock;

 protected:
  virtual bool Serves(CItemBase* item) = 0;
  // Opens the source of a new resource and takes its stream facts; 0 or the
  // open result.
  virtual int32_t OpenSource(Res* res) = 0;
  int32_t RemoveItemPaths(CItemBase* item);

  CMovieMng* owner;
  CObjectList<Res> inUse;
  CObjectList<Res> idle;
  int32_t holdDepth = 0;
  std::vector<std::string> heldPaths;
};

class CMovieAudioRes : public CMovieResPool<CAudioRes>, public CItemAudioPool {
 public:
  CMovieAudioRes(CBaseInst* inst, CMovieMng* mng);
  int32_t PrepareItem(CItemBase* item) override { return CMovieResPool<CAudioRes>::PrepareItem(item); }
  int32_t RemoveItem(CItemBase* item) override;
  int32_t ReleaseItem(CItemBase* item) override { return ReleaseRes(item); }
  bool AcquireAudio(CItemBase* item, CBaseSource** source, CBaseAudioDec** decoder) override;
  CBaseSource* FindAudioSource(CItemBase* item) override;
  int32_t CountUsers(const char* path) override;
  // Gives back the resource the item holds (or, when it holds none, the
  // first in-use resource of its media path).
  int32_t ReleaseRes(CItemBase* item);
  // The opened source of the item's media path, in use or idle; null.
  CFFMpegSource* FindSource(CItemBase* item);

 protected:
  bool Serves(CItemBase* item) override;
  int32_t OpenSource(CAudioRes* res) override;
};

class CMovieVideoRes : public CMovieResPool<CVideoRes> {
 public:
  CMovieVideoRes(CBaseInst* inst, CMovieMng* mng);
  int32_t RemoveItem(CItemBase* item) override;
  int32_t CountUsers(const char* path) override;
  // Gives back that very resource when it is in use.
  int32_t ReleaseRes(CVideoRes* res);
  // A new picture (the caller frees it) of the item at timeline time `t`:
  // the first picture at or after the media time, the last picture near the
  // end of the file, null for a file that cannot be opened or decoded.
  AVFrame* DecodeFrameAt(CItemBase* item, int64_t t);

 protected:
  bool Serves(CItemBase* item) override;
  int32_t OpenSource(CVideoRes* res) override;
};

// One pooled texture.
struct qorMovieTex {
  uint32_t texture;
  uint32_t format;
  int32_t rowLength;
  int32_t width;
  int32_t height;
};

// Textures of a size and format lent for one composed frame; all are taken
// back at the start of the next. Textures are used on the engine thread.
class CMovieTex : public CBaseObject, public CTextureSource {
 public:
  explicit CMovieTex(CBaseInst* inst);
  ~CMovieTex() override;

  uint32_t GetTexture(int32_t width, int32_t height, uint32_t format, int32_t rowLength) override;
  virtual int32_t ReleaseAll();

  int32_t InUseCount();
  int32_t IdleCount();

 private:
  CMutexLock lock;
  CObjectList<qorMovieTex> inUse;
  CObjectList<qorMovieTex> idle;
};
