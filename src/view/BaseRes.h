// The resource store of a window. At start-up it loads the interface archive
// into memory, unpacks the auxiliary archives (the CJK font, ...) into the
// data folder when they are not there yet and copies a few default files
// out of the interface archive; afterwards every view reads its interface
// files through ReadResource, which answers "ui/", "json/" and "subtt/"
// paths from memory and everything else from disk. The store also knows the
// user's folders, holds the drafts root and decodes WebP pictures.
#pragma once
#include <cstdint>
#include <thread>
#include <unordered_map>
#include <vector>

#include "core/BaseObject.h"
#include "core/MutexLock.h"

extern "C" {
#include <libavutil/frame.h>
}

class CViewInst;
class CIORead;

// One file of the interface archive held in memory.
struct CQorRes {
  char* name = nullptr;     // entry name such as "json/qorText.json"
  uint8_t* data = nullptr;  // size + 1 bytes, the last one 0
  int32_t size = 0;         // without a leading byte-order mark
};

class CBaseRes : public CBaseObject {
 public:
  enum {
    kFolderDocuments = 1,
    kFolderVideos = 2,
    kFolderPictures = 3,
    kFolderMusic = 4,
    kFolderCommonData = 5,
    kFolderUserData = 6,
    kFolderProgram = 7,
    kFolderProjects = 10,
  };

  explicit CBaseRes(CViewInst* view);
  ~CBaseRes() override;

  // Bytes of a resource (the store keeps them): a leading "res/" is
  // dropped; "ui/", "json/" and "subtt/" come from the interface archive,
  // other paths and misses from disk (CIORead rules, the path as given). A
  // disk buffer stays valid until the calling thread's next disk lookup.
  // Returns the size; 0x80100008 for a null path; 0x80100001 when missing.
  virtual int32_t ReadResource(const char* path, uint8_t** data);
  // A WebP picture as a new RGBA frame (caller frees), null when none.
  virtual AVFrame* DecodeImage(const uint8_t* data, int32_t size);
  virtual int32_t GetVideoFolder(void* unused, char* buf, int32_t capacity);
  virtual int32_t GetPictureFolder(void* unused, char* buf, int32_t capacity);
  virtual int32_t GetMusicFolder(void* unused, char* buf, int32_t capacity);
  // User folders by kind (see the enum). 0; 0x80100001 for kinds 5 and 6
  // when no data home is known; 0x80100004 for a missing buffer.
  virtual int32_t GetFolder(void* unused, char* buf, int32_t capacity, int32_t kind);
  // Start-up extraction. 0, or 0x80100001 when the interface archive
  // cannot be read.
  virtual int32_t ExtractAll();
  // Writes the linked resource to the path; always 0.
  virtual int32_t SaveResource(int32_t id, const char* path);

  const char* GetDraftRoot() const { return m_szDraftRoot; }
  // Sets the drafts root again to the program folder + "qorDraft/".
  void ResetDraftRoot();
  int32_t GetTableCount() const { return (int32_t)m_vecTable.size(); }

 private:
  void ClearTable();
  bool Missing(const char* relPath) const;
  void CopyDefault(const char* resPath, const char* relPath);

  CViewInst* m_pView;
  CMutexLock m_lock;
  std::vector<CQorRes*> m_vecTable;
  std::unordered_map<std::thread::id, CIORead*> m_mapReader;
  char m_szDraftRoot[256] = {0};
  char m_szVideos[256] = {0};
  char m_szMusic[256] = {0};
  char m_szPictures[256] = {0};
};
