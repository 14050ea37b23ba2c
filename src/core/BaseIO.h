// Byte streams: one small interface (open, read, write, seek, size) shared by
// the JSON documents, the media source and muxer, the subtitle importer and
// the audio extractor, its implementation over the C runtime's buffered
// files, the whole-file resource reader, and the writer that saves files
// holding user work through a temporary file renamed over the target.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include "core/Result.h"

// Open flags of CBaseIO::Open: bit 0 read ("rb"), else bit 1 write ("wb"),
// else append ("a+b").
enum : int32_t { kIOFlagRead = 1, kIOFlagWrite = 2 };

class CBaseIO {
 public:
  CBaseIO();
  virtual ~CBaseIO();
  CBaseIO(const CBaseIO&) = delete;
  CBaseIO& operator=(const CBaseIO&) = delete;

  // Reads a whole file. Base: qor::kErrFailed.
  virtual int32_t Load(const char* path);
  // Opens a stream; `unused` is read by no implementation. Base: qor::kErrNotSupported.
  virtual int32_t Open(const char* path, int64_t start, int64_t unused, int32_t flags);
  // Base: size 0, position -1; 0.
  virtual int32_t Close();
  virtual int64_t GetSize();
  // Bytes read, or a result code. Base: qor::kErrNotSupported.
  virtual int32_t Read(void* buffer, int32_t count);
  virtual int32_t ReadAt(int64_t pos, void* buffer, int32_t count);
  // Bytes written, or a result code; callers pass -1 for `unused`. Base: qor::kErrNotSupported.
  virtual int32_t Write(const void* data, int32_t count, int64_t unused = -1);
  // Origin 0 start, 1 current, 2 end (position = size - offset). Base: -1.
  virtual int64_t Seek(int64_t offset, int32_t origin);
  virtual int64_t GetPos();
  // Reserved slots kept for the interface's order; nothing overrides them.
  virtual int32_t Reserved1(int32_t value);
  virtual bool Reserved2();
  virtual int32_t Reserved3();
  // True when the position is past 0 and at or beyond the size.
  virtual bool IsEnd();
  virtual int32_t Reserved4(int32_t value, void* data);
  virtual int32_t Reserved5(int32_t value, void* data);
  virtual int32_t Reserved6(int64_t value);

 protected:
  int64_t m_llSize = 0;
  int64_t m_llPos = -1;
};

// A stream over a C runtime file with a narrow UTF-8 path.
class CFileIO : public CBaseIO {
 public:
  CFileIO();
  ~CFileIO() override;

  // Opens the path for reading and reads it whole into the load buffer
  // (size + 1 bytes, zero-terminated). The file stays open. 0 or qor::kErrFailed.
  int32_t Load(const char* path) override;
  // A leading "file://" is skipped. Closes an open file first. 0 or qor::kErrFailed.
  int32_t Open(const char* path, int64_t start, int64_t unused, int32_t flags) override;
  // Closes the file; size and position become 0. 0.
  int32_t Close() override;
  // No file: qor::kErrFailed; at or past the size: qor::kEnd; a short read that
  // is not at the end of the file: qor::kErrFailed; else the bytes read.
  int32_t Read(void* buffer, int32_t count) override;
  int32_t ReadAt(int64_t pos, void* buffer, int32_t count) override;
  // Writes and flushes at once. No file: qor::kErrFailed; a failed or short write:
  // qor::kErrFailed; else the bytes written.
  int32_t Write(const void* data, int32_t count, int64_t unused = -1) override;
  // No file: qor::kErrState (as a negative number); the new position, or -1 when
  // positioning fails (the position then keeps the requested value).
  int64_t Seek(int64_t offset, int32_t origin) override;

  // The load buffer of the last Load (null before one); GetSize() bytes
  // followed by a zero byte. Owned by the object.
  uint8_t* GetBuffer() const { return m_pBuffer; }
  bool IsOpen() const { return m_hFile != nullptr; }

 protected:
  FILE* m_hFile = nullptr;
  uint8_t* m_pBuffer = nullptr;
};

// Writes a file that holds user work without ever leaving it half written:
// Open creates a fresh temporary file in the target's folder, Commit flushes
// it to disk and renames it over the target. A stream that is closed,
// destroyed or fails before Commit removes its temporary file and leaves the
// target as it was.
class CFileSaveIO : public CFileIO {
 public:
  CFileSaveIO();
  ~CFileSaveIO() override;

  // Starts a save of `path` (flags and start are ignored: always a new,
  // empty file). Temporary files of earlier saves of the same path whose
  // process no longer runs (killed before the rename) are removed first. 0, qor::kErrArg for a null or overlong path,
  // qor::kErrFailed when the temporary file cannot be created.
  int32_t Open(const char* path, int64_t start = 0, int64_t unused = 0, int32_t flags = kIOFlagWrite) override;
  // Abandons an uncommitted save. 0.
  int32_t Close() override;
  int32_t Write(const void* data, int32_t count, int64_t unused = -1) override;
  // Flushes, syncs, closes and renames the temporary file over the target.
  // 0, or qor::kErrFailed when anything failed (also after any failed Write);
  // the target is then untouched and the temporary file removed.
  int32_t Commit();

  // Path of the temporary file while a save is open (empty otherwise).
  const char* GetTempPath() const { return m_szTemp; }

 private:
  void Discard();

  char m_szTarget[1024] = {0};
  char m_szTemp[1100] = {0};
  bool m_bFailed = false;
};

// Writes many files below one folder that the caller trusts, without
// following any link that stands below it: every folder level is opened
// from the one above with O_NOFOLLOW (a link, file or missing level there
// fails the write), a file is written to a fresh temporary file beside its
// name and renamed over it (a rename replaces a link itself, never what it
// points to). No file is synced on its own; one Sync() after the last file
// makes them all durable, so an archive of many small files costs one sync.
// An abandoned or failed file leaves no temporary file behind.
class CFolderWriter {
 public:
  CFolderWriter();
  ~CFolderWriter();
  CFolderWriter(const CFolderWriter&) = delete;
  CFolderWriter& operator=(const CFolderWriter&) = delete;

  // Opens an existing folder as the root. 0 or qor::kErrFailed.
  int32_t Open(const char* folder);
  // Creates the folders of the relative path `rel` (components separated
  // by '/', a trailing '/' allowed) below the root. Every component must be
  // a plain name (not empty, ".", ".."). 0, qor::kErrArg for a bad name,
  // qor::kErrFailed when a level cannot be made or is not a real folder.
  int32_t MakeFolders(const char* rel);
  // Starts the file `rel` below the root; its folders must exist (see
  // MakeFolders). Abandons a file still open. 0, qor::kErrArg, qor::kErrFailed.
  int32_t BeginFile(const char* rel);
  // Appends bytes to the open file: the count, or qor::kErrFailed.
  int32_t Write(const void* data, int32_t count);
  // Closes the open file and renames it over its name. 0 or qor::kErrFailed
  // (the temporary file is then removed and the old file left as it was).
  int32_t Commit();
  // Abandons the open file, removing its temporary file.
  void Discard();
  // Flushes everything written below the root to disk. 0 or qor::kErrFailed.
  int32_t Sync();

 private:
  // A descriptor of the folder `dir` (relative, "" for the root, ending
  // with '/' otherwise), kept for the next file of the same folder.
  int FolderFd(const std::string& dir);
  void ForgetFolder();

  int m_nRoot = -1;
  int m_nDirFd = -1;       // cached folder below the root
  std::string m_sDir;      // its relative path
  int m_nFile = -1;        // the file being written
  std::string m_sTemp;     // its temporary name beside it
  std::string m_sName;     // its final name
  std::string m_sFileDir;  // its folder, relative to the root
  bool m_bFailed = false;
};

// The one rule for names that a package (sticker, effect, layout) gives for
// its own files: true when the name, joined below the package folder, stays
// inside it, i.e. it has no ".." component ('/' and '\\' both separate).
bool PackageNameInside(const std::string& name);

// Saves `count` bytes as the whole file at `path` through CFileSaveIO.
// 0, qor::kErrArg for a null path, qor::kErrFailed when the save failed.
int32_t FileSaveWhole(const char* path, const void* data, int64_t count);

// Copies a file in 65536-byte blocks; the target is written through
// CFileSaveIO. 0, or qor::kErrFailed when either file cannot be opened or the copy
// fails.
int32_t FileCopy(const char* source, const char* target);

// Reads whole files by short resource name or by path.
class CIORead {
 public:
  CIORead();
  virtual ~CIORead();
  CIORead(const CIORead&) = delete;
  CIORead& operator=(const CIORead&) = delete;

  // Resolves the name (ResolveName), reads the whole file and sets *text to
  // its zero-terminated content (past a leading UTF-8 byte-order mark).
  // Returns the byte count (3 less with a mark), qor::kErrArg for a null
  // argument or an unresolvable name, the open's code when the file cannot be
  // opened, qor::kNotAvailable for an empty file. The text belongs to this object
  // until its next Read or its destruction.
  virtual int32_t Read(const char* name, char** text);
  // Saves `count` bytes as the whole file at `path` (temporary file renamed
  // over the target). 0, qor::kErrArg for a null path, qor::kErrFailed on failure.
  virtual int32_t Write(const char* path, const void* data, int32_t count);

  // Turns a resource name into a path below the program folder, or takes a
  // path as it stands (see the rules in the source). 0, or qor::kErrArg when
  // an argument is null or the path does not fit (at most capacity - 1
  // bytes, and never more than 1023).
  static int32_t ResolveName(const char* name, char* out, int32_t capacity);

  int32_t GetLength() const { return m_nLength; }

 private:
  CFileIO* m_pFile = nullptr;
  char* m_pText = nullptr;
  int32_t m_nLength = 0;
};
