// The process-wide font registry of the render libraries.
//
// It knows every font family that fontconfig reports, adds font files that
// subtitle styles and the editor bring along to this process only, maps
// names to the family fontconfig knows them by, maps the virtual family
// "System" to the desktop's sans-serif family, and hands out the whole bytes
// of a family's font file so that FreeType can open the face from memory.
//
// One object serves the whole process (GetInstance); the engine thread and
// the interface thread both call it, so every operation takes the object's
// lock. Returned font bytes stay valid and unmoved until the object dies.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

typedef struct _FcConfig FcConfig;

class FontManager {
 public:
  // The process-wide registry: created and initialised by the first call
  // (once, whatever the threads), released at process exit.
  static FontManager* GetInstance();

  // An empty registry; Init fills it. The process uses GetInstance; a
  // separate object is only useful where a second, private registry is
  // wanted (tests).
  FontManager();
  ~FontManager();
  FontManager(const FontManager&) = delete;
  FontManager& operator=(const FontManager&) = delete;

  // Enumerates all families, maps "System", sets the default family to
  // "System" and marks the registry loaded (which releases FindFamily).
  void Init();

  // Adds a font file to the process. 0 with the file's family in `family`;
  // -1 when no family could be determined (`family` unchanged). A path
  // registered before answers from the table at once.
  int RegisterFont(const std::string& path, std::string& family);

  // Waits until Init has finished, then maps a name to its family: the alias
  // table first, then the family table. 0, or -1 when the name is unknown.
  int FindFamily(const std::string& name, std::string& family);

  // Bytes of the whole font file of a family (of the whole collection for a
  // face inside one). 0, or -1 on failure or a null `data`. The bytes belong
  // to the registry; the same pointer is returned on every later call.
  int GetFontData(const std::string& name, const uint8_t** data, int64_t* size);

  std::string GetDefaultFamily();

  // Enters one enumerated family. True when the name was known before.
  bool AddFamily(bool trueType, const std::string& name, const std::string& family);

  // Runs the family enumeration (of every family, or of one name). With
  // `lastNew` it receives the last family the run newly added (unchanged
  // when nothing was new).
  void EnumFonts(const char* faceName = nullptr, std::string* lastNew = nullptr);

  // Maps "System" to the desktop's sans-serif family, else to a backup.
  void genSystemFont();

  // Family name of face 0 of a font file by FreeType. 0 when the face opens
  // (`family` stays unchanged when the face has no name), -1 otherwise.
  static int ReadFamilyName(const std::string& path, std::string& family);

  // Bytes of the file that registered a family, read once and cached.
  int LoadFontFile(const std::string& family, const uint8_t** data, int64_t* size);

 private:
  bool addFamilyLocked(bool trueType, const std::string& name, const std::string& family);
  void enumFontsLocked(const char* faceName, std::string* lastNew, std::unordered_set<std::string>* added);
  void genSystemFontLocked();
  int loadFontFileLocked(const std::string& family, const uint8_t** data, int64_t* size);
  int fontDataLocked(const std::string& family, const uint8_t** data, int64_t* size);
  static bool readWholeFile(const std::string& path, std::vector<uint8_t>& out);

  std::unordered_map<std::string, std::string> m_families;        // every enumerated family
  std::unordered_map<std::string, std::string> m_aliases;         // outline families, FreeType names, "System"
  std::unordered_map<std::string, std::string> m_paths;           // registered path -> family
  std::unordered_map<std::string, std::string> m_files;           // family -> registered path
  std::unordered_map<std::string, std::vector<uint8_t>> m_bytes;  // family -> whole font file
  std::string m_defaultFamily;
  bool m_loaded = false;
  bool m_systemFont = false;

  FcConfig* m_config = nullptr;  // this registry's fontconfig configuration
  std::mutex m_mutex;
  std::condition_variable m_loadedCv;
};
