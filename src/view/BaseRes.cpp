/*
 * Loads and locates the program's resources. ExtractAll reads every file of the interface archive
 * into a table of name and byte entries, taking the archive from the program's built-in data
 * through in-memory minizip hooks or else from qorRes.dat in the data folder. ReadResource serves
 * ui/, json/ and subtt/ names from that table and every other path through a per-thread CIORead.
 * The table and the reader map are shared and guarded by m_lock, so table lookups find nothing
 * until ExtractAll has run. GetFolder resolves user folders from the XDG settings, and DecodeImage
 * turns WebP bytes into an RGBA frame.
 */
#include "view/BaseRes.h"

#include <unzip.h>
#include <webp/decode.h>
#include <webp/demux.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "core/BaseIO.h"
#include "core/FrameDraw.h"
#include "core/OsLayer.h"
#include "core/Result.h"
#include "view/MiniZip.h"
#include "view/ResTable.h"
#include "view/ViewInst.h"

using namespace qor;

namespace {

// Largest entry of the interface archive taken into memory.
const uint32_t kMaxEntryBytes = 256u << 20;

// The built-in interface archive read where it lies in the program's
// memory, through minizip's I/O hooks: no copy of it on disk to write and
// read back on every start.
struct MemoryZip {
  // Read cursor over a byte range; pos stays within 0..size because MemSeek refuses targets past
  // the end and MemRead never advances beyond it.
  const uint8_t* data = nullptr;
  uint64_t size = 0;
  uint64_t pos = 0;
};
// The file name and mode are ignored; the opaque MemoryZip becomes the stream that every other
// hook receives.
voidpf MemOpen(voidpf opaque, const void*, int) { return opaque; }
// Copies at most the bytes left, so a read at the end returns 0; with size 100, pos 90 and n 64,
// only 10 bytes are copied.
uLong MemRead(voidpf, voidpf stream, void* buf, uLong n) {
  auto* m = static_cast<MemoryZip*>(stream);
  const uint64_t left = m->size - m->pos;
  const uLong take = n < left ? n : (uLong)left;
  memcpy(buf, m->data + m->pos, take);
  m->pos += take;
  return take;
}
// Writes always report 0 bytes.
uLong MemWrite(voidpf, voidpf, const void*, uLong) { return 0; }
ZPOS64_T MemTell(voidpf, voidpf stream) { return static_cast<MemoryZip*>(stream)->pos; }
long MemSeek(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
  auto* m = static_cast<MemoryZip*>(stream);
  uint64_t base = 0;
  if (origin == ZLIB_FILEFUNC_SEEK_CUR)
    base = m->pos;
  else if (origin == ZLIB_FILEFUNC_SEEK_END)
    base = m->size;
  else if (origin != ZLIB_FILEFUNC_SEEK_SET)
    return -1;
  // Since pos never exceeds size, size - base cannot wrap; with size 100, pos 90, SEEK_CUR and
  // offset 20, 20 > 10 fails and pos stays 90.
  if (offset > m->size - base) return -1;
  m->pos = base + offset;
  return 0;
}
int MemClose(voidpf, voidpf) { return 0; }
int MemError(voidpf, voidpf) { return 0; }

bool StartsWith(const char* text, const char* prefix) { return strncmp(text, prefix, strlen(prefix)) == 0; }

std::string EnvText(const char* name) {
  const char* v = getenv(name);
  return v ? std::string(v) : std::string();
}

// Trailing slashes are removed but a lone '/' is kept: "/home/u//" gives "/home/u". Empty when
// HOME is unset.
std::string HomeFolder() {
  std::string home = EnvText("HOME");
  while (home.size() > 1 && home.back() == '/') home.pop_back();
  return home;
}

// The value of one XDG user folder from user-dirs.dirs ("$HOME/Videos" or
// an absolute path), or the home folder + fallback when the file or the key
// is missing. Empty when no home is known.
std::string XdgUserDir(const char* key, const char* fallback) {
  std::string home = HomeFolder();
  std::string config = EnvText("XDG_CONFIG_HOME");
  if (config.empty() && !home.empty()) config = home + "/.config";
  std::string result;
  if (!config.empty()) {
    FILE* f = fopen((config + "/user-dirs.dirs").c_str(), "r");
    if (f) {
      char line[1024];
      size_t keyLen = strlen(key);
      while (fgets(line, sizeof(line), f)) {
        const char* p = line;
        while (*p == ' ' || *p == '\t') ++p;
        // The key must be followed directly by '=', so a longer key that starts with it does not
        // match; every matching line overwrites result, so the last valid one wins.
        if (strncmp(p, key, keyLen) != 0 || p[keyLen] != '=') continue;
        p += keyLen + 1;
        if (*p != '"') continue;
        ++p;
        const char* end = strchr(p, '"');
        if (!end) continue;
        std::string value(p, (size_t)(end - p));
        if (StartsWith(value.c_str(), "$HOME")) {
          if (home.empty()) continue;
          // "$HOME/Videos" with home /home/u becomes /home/u/Videos; a $HOME value is dropped when
          // no home is known.
          value = home + value.substr(5);
        } else if (value.empty() || value[0] != '/') {
          continue;  // only absolute or $HOME-relative values are valid
        }
        result = value;
      }
      fclose(f);
    }
  }
  // With no usable entry and home /home/u, key XDG_MUSIC_DIR and fallback "Music" give
  // /home/u/Music.
  if (result.empty() && !home.empty()) result = home + "/" + fallback;
  while (result.size() > 1 && result.back() == '/') result.pop_back();
  return result;
}

// Needs room for the terminating zero: a 14-character text fails with capacity 14 and fits with
// 15.
bool CopyOut(const std::string& text, char* buf, int32_t capacity) {
  if ((int64_t)text.size() >= (int64_t)capacity) return false;
  memcpy(buf, text.data(), text.size());
  buf[text.size()] = 0;
  return true;
}

}  // namespace

// Fills the three media folder buffers at construction, which also creates those folders; a folder
// that cannot be resolved leaves its buffer empty.
CBaseRes::CBaseRes(CViewInst* view) : CBaseObject(nullptr), m_pView(view) {
  SetName("CBaseRes");
  GetFolder(nullptr, m_szVideos, sizeof(m_szVideos), kFolderVideos);
  GetFolder(nullptr, m_szMusic, sizeof(m_szMusic), kFolderMusic);
  GetFolder(nullptr, m_szPictures, sizeof(m_szPictures), kFolderPictures);
  ResetDraftRoot();
  DirCreatePath(m_szDraftRoot);
}

// Frees the table entries, then the per-thread readers.
CBaseRes::~CBaseRes() {
  ClearTable();
  for (auto& kv : m_mapReader) delete kv.second;
  m_mapReader.clear();
}

void CBaseRes::ResetDraftRoot() {
  // Drafts are the user's work: they live in the data folder.
  std::string root = std::string(m_pView ? m_pView->dataFolder : "") + "qorDraft/";
  memset(m_szDraftRoot, 0, sizeof(m_szDraftRoot));
  // A data folder too long for the 256-byte root leaves it empty.
  if (root.size() < sizeof(m_szDraftRoot)) memcpy(m_szDraftRoot, root.data(), root.size());
}

void CBaseRes::ClearTable() {
  // Name and data come from new[] in ExtractAll; any data pointer ReadResource returned for an
  // entry is invalid after this.
  for (CQorRes* r : m_vecTable) {
    delete[] r->name;
    delete[] r->data;
    delete r;
  }
  m_vecTable.clear();
}

int32_t CBaseRes::ReadResource(const char* path, uint8_t** data) {
  if (data) *data = nullptr;
  // *data is set to null first, so callers see null on every failure path.
  if (!path || !data) return kErrState;
  CAutoLock lock(&m_lock);
  // The "res/" prefix is stripped only for the table lookup; the reader still receives the full
  // path.
  const char* name = StartsWith(path, "res/") ? path + 4 : path;
  if (StartsWith(name, "ui/") || StartsWith(name, "json/") || StartsWith(name, "subtt/")) {
    // Linear search by exact name; the returned bytes belong to the table (zero-terminated, BOM
    // removed) and must not be freed by the caller.
    for (CQorRes* r : m_vecTable) {
      if (strcmp(r->name, name) == 0) {
        *data = r->data;
        return r->size;
      }
    }
  }
  // One reader per calling thread, created on first use and kept until destruction; m_lock stays
  // held during the read itself.
  CIORead*& reader = m_mapReader[std::this_thread::get_id()];
  if (!reader) reader = new CIORead();
  char* text = nullptr;
  int32_t n = reader->Read(path, &text);
  if (n <= 0 || !text) return kErrFailed;
  *data = (uint8_t*)text;
  return n;
}

AVFrame* CBaseRes::DecodeImage(const uint8_t* bytes, int32_t size) {
  if (!bytes || size <= 0) return nullptr;
  WebPData webp = {bytes, (size_t)size};
  WebPDemuxer* demux = WebPDemux(&webp);
  if (!demux) return nullptr;
  AVFrame* frame = nullptr;
  uint32_t count = WebPDemuxGetI(demux, WEBP_FF_FRAME_COUNT);
  // WebP frame numbers start at 1; the loop stops at the first frame that decodes, so an animated
  // image yields only that one frame.
  for (uint32_t n = 1; n <= count && !frame; ++n) {
    WebPIterator iter;
    if (!WebPDemuxGetFrame(demux, (int)n, &iter)) continue;
    int w = 0, h = 0;
    uint8_t* rgba = WebPDecodeRGBA(iter.fragment.bytes, iter.fragment.size, &w, &h);
    WebPDemuxReleaseIterator(&iter);
    if (!rgba) continue;
    // Rows are copied one by one because the frame's line size, created with 32-byte alignment,
    // may differ from w*4.
    frame = FrameCreate(w, h, AV_PIX_FMT_RGBA, 32);
    if (frame) {
      for (int y = 0; y < h; ++y)
        memcpy(frame->data[0] + (size_t)y * frame->linesize[0], rgba + (size_t)y * w * 4, (size_t)w * 4);
    }
    WebPFree(rgba);
  }
  WebPDemuxDelete(demux);
  return frame;
}

int32_t CBaseRes::GetVideoFolder(void* unused, char* buf, int32_t capacity) {
  return GetFolder(unused, buf, capacity, kFolderVideos);
}
int32_t CBaseRes::GetPictureFolder(void* unused, char* buf, int32_t capacity) {
  return GetFolder(unused, buf, capacity, kFolderPictures);
}
int32_t CBaseRes::GetMusicFolder(void* unused, char* buf, int32_t capacity) {
  return GetFolder(unused, buf, capacity, kFolderMusic);
}

int32_t CBaseRes::GetFolder(void*, char* buf, int32_t capacity, int32_t kind) {
  if (!buf || capacity <= 0) return kErrArg;
  memset(buf, 0, (size_t)capacity);
  std::string result;
  switch (kind) {
    case kFolderDocuments:
    case kFolderVideos:
    case kFolderPictures:
    case kFolderMusic:
    case kFolderProjects: {
      static const char* const keys[] = {"XDG_DOCUMENTS_DIR", "XDG_VIDEOS_DIR", "XDG_PICTURES_DIR", "XDG_MUSIC_DIR"};
      static const char* const names[] = {"Documents", "Videos", "Pictures", "Music"};
      int index = kind == kFolderProjects ? 0 : kind - 1;
      result = XdgUserDir(keys[index], names[index]);
      if (result.empty()) return 0;  // no home: the buffer stays empty
      // Projects use the Documents key and get a subfolder of it that is not created here; the
      // other four folders are created.
      if (kind == kFolderProjects) {
        result += "/VelmoProject/";
      } else {
        DirCreatePath((result + "/").c_str());
      }
      break;
    }
    case kFolderCommonData:
    case kFolderUserData: {
      // XDG_DATA_HOME counts only when absolute; otherwise ~/.local/share is used, and without a
      // home the call fails. Both data kinds give the same folder.
      std::string base = EnvText("XDG_DATA_HOME");
      if (base.empty() || base[0] != '/') {
        std::string home = HomeFolder();
        if (home.empty()) return kErrFailed;
        base = home + "/.local/share";
      }
      while (base.size() > 1 && base.back() == '/') base.pop_back();
      result = base + "/velmo/";
      DirCreatePath(result.c_str());
      break;
    }
    default: {
      char dir[1024] = {0};
      // Any other kind gives the program's module folder without its trailing slash.
      if (ModuleGetDir(nullptr, dir, sizeof(dir)) != 0) return kErrFailed;
      result = dir;
      if (result.size() > 1 && result.back() == '/') result.pop_back();
      break;
    }
  }
  // A result that does not fit leaves the buffer all zero and returns kErrArg.
  if (!CopyOut(result, buf, capacity)) {
    memset(buf, 0, (size_t)capacity);
    return kErrArg;
  }
  return 0;
}

int32_t CBaseRes::SaveResource(int32_t id, const char* path) {
  const uint8_t* data = nullptr;
  size_t size = 0;
  // Returns 0 in every case, whether or not the resource exists.
  if (!path || !ResourceFind(id, &data, &size) || size > (size_t)INT32_MAX) return 0;
  CIORead writer;
  writer.Write(path, data, (int32_t)size);
  return 0;
}

// A file smaller than one byte, absent or empty, counts as missing.
bool CBaseRes::Missing(const char* relPath) const {
  std::string path = std::string(m_pView->dataFolder) + relPath;
  return FileGetSizeAppRel(path.c_str()) < 1;
}

void CBaseRes::CopyDefault(const char* resPath, const char* relPath) {
  uint8_t* data = nullptr;
  int32_t n = ReadResource(resPath, &data);
  if (n > 0 && data) {
    std::string path = std::string(m_pView->dataFolder) + relPath;
    FileSaveWhole(path.c_str(), data, n);
  }
}

int32_t CBaseRes::ExtractAll() {
  const std::string data = m_pView->dataFolder;
  const std::string archive = data + "qorRes.dat";
  MemoryZip memory;
  size_t builtInSize = 0;
  unzFile zip = nullptr;
  // With a built-in archive the hooks make minizip read it in place; the path is only passed
  // along, since MemOpen ignores it.
  if (ResourceFind(kResInterface, &memory.data, &builtInSize)) {
    memory.size = builtInSize;
    zlib_filefunc64_def io;
    memset(&io, 0, sizeof(io));
    io.zopen64_file = MemOpen;
    io.zread_file = MemRead;
    io.zwrite_file = MemWrite;
    io.ztell64_file = MemTell;
    io.zseek64_file = MemSeek;
    io.zclose_file = MemClose;
    io.zerror_file = MemError;
    io.opaque = &memory;
    zip = unzOpen2_64(archive.c_str(), &io);
  } else {
    zip = unzOpen(archive.c_str());
  }
  if (!zip) {
    QLOG_INFO("The unzOpen file: %s failed!", archive.c_str());
    return kErrFailed;
  }
  unz_global_info global;
  if (unzGetGlobalInfo(zip, &global) != UNZ_OK || unzGoToFirstFile(zip) != UNZ_OK) {
    unzClose(zip);
    return kErrFailed;
  }
  {
    // The old table is emptied first and entries are added one at a time, so a concurrent
    // ReadResource may see only part of the archive until the loop ends.
    CAutoLock lock(&m_lock);
    ClearTable();
  }
  char name[1024];
  int step = UNZ_OK;
  while (step == UNZ_OK) {
    unz_file_info info;
    memset(name, 0, sizeof(name));
    // The name buffer is zeroed and one byte is kept free, so the name is always terminated.
    if (unzGetCurrentFileInfo(zip, &info, name, sizeof(name) - 1, nullptr, 0, nullptr, 0) != UNZ_OK) break;
    size_t len = strlen(name);
    // Directories, empty names, entries above 256 MiB and entries that will not open are skipped,
    // not fatal.
    if (len == 0 || name[len - 1] == '/' || info.uncompressed_size > kMaxEntryBytes ||
        unzOpenCurrentFile(zip) != UNZ_OK) {
      step = unzGoToNextFile(zip);
      continue;
    }
    uint32_t size = (uint32_t)info.uncompressed_size;
    // The extra byte holds the terminating zero written below, so text entries can be used as C
    // strings.
    uint8_t* bytes = new uint8_t[(size_t)size + 1];
    uint32_t got = 0;
    while (got < size) {
      int n = unzReadCurrentFile(zip, bytes + got, size - got);
      if (n <= 0) break;
      got += (uint32_t)n;
    }
    // A short read or a failed close, which in minizip also reports a CRC mismatch, discards the
    // entry.
    bool whole = got == size && unzCloseCurrentFile(zip) == UNZ_OK;
    if (!whole) {
      delete[] bytes;
      step = unzGoToNextFile(zip);
      continue;
    }
    // A UTF-8 byte order mark is removed, so parsers see the content from its first character.
    if (size >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) {
      memmove(bytes, bytes + 3, size - 3);
      size -= 3;
    }
    bytes[size] = 0;
    CQorRes* entry = new CQorRes;
    entry->name = new char[len + 1];
    memcpy(entry->name, name, len + 1);
    entry->data = bytes;
    entry->size = (int32_t)size;
    {
      CAutoLock lock(&m_lock);
      m_vecTable.push_back(entry);
    }
    step = unzGoToNextFile(zip);
  }
  unzClose(zip);
  // The archive's place holds the mark that it was read; a start after the
  // first finds it there already and does not write (and sync) it again.
  char mark[8] = {0};
  // Up to 8 bytes are read, so a longer file gives a size other than 6 and is overwritten with the
  // mark.
  FILE* f = fopen(archive.c_str(), "rb");
  const size_t markSize = f ? fread(mark, 1, sizeof(mark), f) : 0;
  if (f) fclose(f);
  if (markSize != 6 || memcmp(mark, "qorres", 6) != 0) FileSaveWhole(archive.c_str(), "qorres", 6);

  const uint8_t* unused = nullptr;
  size_t unusedSize = 0;
  // Each bundle is written from the program's resources and unpacked only when its target file is
  // missing and the resource exists.
  if (Missing("app/libsdl3.zip") && ResourceFind(kResAudioLib, &unused, &unusedSize)) {
    DirCreatePath((data + "app/").c_str());
    SaveResource(kResAudioLib, (data + "app/libsdl3.zip").c_str());
    CMiniZip().Unzip((data + "app/libsdl3.zip").c_str(), (data + "app/").c_str());
  }
  if (Missing("qorAsr.zip") && ResourceFind(kResSpeech, &unused, &unusedSize)) {
    SaveResource(kResSpeech, (data + "qorAsr.zip").c_str());
    CMiniZip().Unzip((data + "qorAsr.zip").c_str(), data.c_str());
  }
  if (Missing("subtt/default/config.json")) {
    DirCreatePath((data + "subtt/default/").c_str());
    CopyDefault("res/subtt/default/config.json", "subtt/default/config.json");
    CopyDefault("res/subtt/default/renderer.json", "subtt/default/renderer.json");
  }
  // The check looks for the unpacked hanzi.ttf, while the bundle is saved as hanzi.zip beside it.
  if (Missing("local/font/hanzi.ttf") && ResourceFind(kResFont, &unused, &unusedSize)) {
    DirCreatePath((data + "local/font/").c_str());
    SaveResource(kResFont, (data + "local/font/hanzi.zip").c_str());
    CMiniZip().Unzip((data + "local/font/hanzi.zip").c_str(), (data + "local/font/").c_str());
  }
  if (Missing("search/search.zip") && ResourceFind(kResSearch, &unused, &unusedSize)) {
    DirCreatePath((data + "search/").c_str());
    SaveResource(kResSearch, (data + "search/search.zip").c_str());
    CMiniZip().Unzip((data + "search/search.zip").c_str(), (data + "search/").c_str());
  }
  // Default pictures come from the table, so they depend on the ui entries loaded above.
  if (Missing("qorLoadFailed.jpg")) CopyDefault("res/ui/common/qorLoadFailed.jpg", "qorLoadFailed.jpg");
  if (Missing("qorStart.jpg")) CopyDefault("res/ui/main/qorStart.jpg", "qorStart.jpg");
  return 0;
}
