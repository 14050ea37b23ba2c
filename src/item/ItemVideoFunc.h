// The media level of the video item chain: opening the media of a video or
// picture clip (telling still pictures from moving video and making the
// attached sound item), the still picture's decoded picture and its cached
// ".tmb" thumbnail, the reversed copy's lookup, the clip's share of the mixed
// sound, fitting the source into the movie frame and the crop geometry, and
// the video part of the property setter and getter with the attached items.
//
// A video item without a media path of its own is a container: its attached
// video items carry the media and most property calls go on to them.
//
// Attached-item list changes and sound mixing both hold the item lock, so a
// block is never mixed through an item being removed.
#pragma once
#include <cstdint>
#include <string>

#include <glm/glm.hpp>

#include "item/ItemAnmt.h"

struct AVFrame;
class CItemAudio;

// The request record of QOR_PARAM_SUB_ADD.
struct qorSubItemInfo {
  int32_t version = 1;
  int32_t reserved = 0;
  int32_t kind = 0;  // 2 audio, 3 image, 4 subtitle, 5 filter, 6 effect
  const char* path = nullptr;
  const char* text = nullptr;
  void* track = nullptr;
  CItemBase* out = nullptr;  // the item made
};

class CItemVideoFunc : public CItemAnmt {
 public:
  // Open modes.
  static constexpr int32_t kOpenCopy = 10001;
  static constexpr int32_t kOpenDetach = 10000;
  // FileDur and MediaDur of a still picture.
  static constexpr int64_t kStillDuration = 0x7FFFFFFF;

  CItemVideoFunc(CMovieTrack* track, CBaseInst* inst);
  ~CItemVideoFunc() override;

  // ---- Replaced operations of the bases ------------------------------------------
  void ReclipKeys() override;
  void SetVideoSize(int32_t width, int32_t height) override;
  void SetVideoRatio(int32_t num, int32_t den) override;
  void SetItemMark(uint8_t mark) override;
  int32_t SetMoviePos(int64_t t) override;
  int32_t SetMediaPos(int64_t t) override;
  int32_t SetMediaEnd(int64_t t) override;
  int32_t SetParam(int32_t id, int32_t value, int64_t arg, void* data) override;
  int32_t GetParam(int32_t id, int32_t* value, int64_t* arg, void* data) override;
  int32_t Open(const char* path, int32_t mode) override;
  int32_t FillAudio(qorMixBlock* block) override;
  // Frees the decoded picture when the time leaves the item.
  int32_t ReleaseIdle(int64_t time) override;
  int32_t GetSampleRate() override;
  int32_t GetChannels() override;
  // Canvas positions of the crop frame's 14 handles and of the four corners
  // of the item quad, through the item transform.
  void UpdateHandlePoints() override;

  // ---- Own operations -------------------------------------------------------------------
  // True unless the item is a still picture.
  virtual bool HasVideo();
  // The decoded picture, decoding the first picture of the file on first use.
  virtual AVFrame* DecodePicture();
  // Stores the source size and refits the picture into the movie frame; 4.
  virtual int32_t FitVideoSize(int32_t width, int32_t height);
  // Turns the item into a still picture showing a copy of `picture`.
  virtual int32_t SetStillPicture(AVFrame* picture, int64_t start, int64_t length);
  // rectVCrop from a rectangle (null: the unit square); -1 (0xFFFFFFFF) for
  // one reaching outside the unit square.
  virtual int32_t SetCrop(int32_t value, int64_t time, RECTF* rect);
  virtual AVFrame* LoadThumbFile();
  virtual int32_t SaveThumbFile(AVFrame* picture);
  virtual int32_t FreezeFrame(int64_t time, int32_t length, CItemBase** out);
  // The canvas shift a new crop rectangle causes, written over `rect`.
  virtual int32_t GetCropShift(int64_t* time, RECTF* rect);
  static glm::mat4 BuildMatrix(float aspect, float scaleX, float scaleY, float contentX, float contentY, float posX,
                               float posY, float cropX, float cropY, float angle);

  // The ".tmb" thumbnail path of the item's media; empty without a material
  // folder or media path.
  std::string ThumbFilePath();
  // The path the reversed copy of the item's media has in the draft folder.
  std::string ReversedCopyPath();

  AVFrame* decodedPicture = nullptr;  // owned
  AVFrame* thumbPicture = nullptr;    // owned, RGBA at the thumbnail size

 protected:
  // A new sound item for the clip's media, owned by the clip.
  CItemAudio* NewSound();
  // Keeps the attached sound item's times and the track's worker in step.
  void NotifyItemChanged();
  int32_t ReplaceMedia(const char* path);
  // Moves the clip's sound to a new audio item on the track handle in
  // `record[0]` at `time`, written back into `record[0]`; all or nothing.
  int32_t DetachSound(void** record, int64_t time);
  // Makes, opens and attaches an item of the record's kind at timeline time
  // `time`.
  int32_t AddSubItem(qorSubItemInfo* info, int64_t time);
  // A speech-result or subtitle file into the clip's default subtitle item,
  // made on first use; 0 or 0x80100001.
  int32_t LoadSubtitleFile(const char* path);
  int32_t MoveSubItem(int32_t value, int64_t time, CItemBase* item);
  int32_t RemoveSubItem(CItemBase* item);
  // Makes the thumbnail from a decoded picture (RGBA at the thumbnail size).
  void MakeThumbnail(AVFrame* picture);
};

// The still-picture stage of the chain: the decoded picture that also makes
// and saves the thumbnail, the current picture and the render size.
class CItemVideoPic : public CItemVideoFunc {
 public:
  CItemVideoPic(CMovieTrack* track, CBaseInst* inst);
  ~CItemVideoPic() override;

  int32_t CopyFrom(CItemProp* src) override;
  // DecodePicture, then the thumbnail made and saved when there is none.
  AVFrame* DecodePicture() override;
  // Encodes the picture at timeline `time` as a JPEG in the draft folder and
  // puts a still item of `length` ms showing it on the same track at `time`.
  int32_t FreezeFrame(int64_t time, int32_t length, CItemBase** out) override;

  // The picture size the mask renders at: the size last drawn, else the
  // source size, halved for sources taller than 1080 lines.
  virtual int32_t GetWorkWidth();
  virtual int32_t GetWorkHeight();
  // Takes `src`'s appearance at `time` as fixed values, its working size,
  // mask and cut-out settings.
  virtual int32_t CopyStillFrom(CItemVideoPic* src, int64_t time);

  AVFrame* currentPicture = nullptr;  // not owned: the picture being drawn
  int32_t renderWidth = 0;
  int32_t renderHeight = 0;
  int32_t workWidth = 0;
  int32_t workHeight = 0;

 protected:
  // The working size, mask and cut-out settings of `src`.
  int32_t CopyMaskAndKey(CItemVideoPic* src);
};
