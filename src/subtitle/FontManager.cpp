/*
 * Keeps a process-wide table of font families on top of fontconfig and hands out font file bytes
 * by family name. Init, run once through GetInstance, lists the installed fonts into a
 * name-to-family map and an alias map, then picks the family behind the "System" alias; FindFamily
 * waits until that has finished. RegisterFont adds font files to the fontconfig configuration and
 * records how path and family map to each other. GetFontData resolves a name through the aliases,
 * then the families, and reads the matching file, keeping the bytes per family. Each public method
 * takes m_mutex and calls a *Locked variant that expects the caller to hold it.
 */
#include "subtitle/FontManager.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstring>
#include <memory>

#include "core/BaseIO.h"
#include "subtitle/SubttLog.h"

namespace {

// Families fontconfig reports for one pattern, in its order.
std::vector<std::string> PatternFamilies(FcPattern* pattern) {
  // A pattern can carry several family values, such as localised names; the loop reads index 0, 1,
  // … until fontconfig reports no match. Each value is copied into a string because the pattern
  // owns it.
  std::vector<std::string> names;
  FcChar8* value = nullptr;
  for (int i = 0; FcPatternGetString(pattern, FC_FAMILY, i, &value) == FcResultMatch; ++i)
    names.emplace_back(reinterpret_cast<const char*>(value));
  return names;
}

// An outline sfnt font: what the registry calls a TrueType family.
bool IsTrueType(FcPattern* pattern) {
  // Only outline fonts in TrueType or CFF format count, so bitmap fonts, and outline fonts in any
  // other format, give false.
  FcBool outline = FcFalse;
  if (FcPatternGetBool(pattern, FC_OUTLINE, 0, &outline) != FcResultMatch || !outline) return false;
  FcChar8* format = nullptr;
  if (FcPatternGetString(pattern, FC_FONTFORMAT, 0, &format) != FcResultMatch) return false;
  const char* f = reinterpret_cast<const char*>(format);
  return strcmp(f, "TrueType") == 0 || strcmp(f, "CFF") == 0;
}

// The best match of fontconfig for a family or generic name, or null.
FcPattern* MatchFamily(FcConfig* config, const char* family) {
  // Both substitute steps must run before FcFontMatch, which returns the closest font even when
  // its family differs. The caller destroys the returned pattern.
  FcPattern* pattern = FcPatternCreate();
  if (!pattern) return nullptr;
  FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family));
  FcConfigSubstitute(config, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  FcPattern* match = FcFontMatch(config, pattern, &result);
  FcPatternDestroy(pattern);
  return match;
}

}  // namespace

// call_once runs construction and Init exactly once, even when the first calls arrive together.
// The static shared_ptr keeps the instance alive until the program exits.
FontManager* FontManager::GetInstance() {
  static std::once_flag once;
  static std::shared_ptr<FontManager> instance;
  std::call_once(once, [] {
    instance.reset(new FontManager());
    instance->Init();
  });
  return instance.get();
}

FontManager::FontManager() {}

FontManager::~FontManager() {
  // Fonts added to the configuration need no removal: they go with it.
  if (m_config) FcConfigDestroy(m_config);
}

void FontManager::Init() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Fonts are listed before the system font is chosen, because genSystemFontLocked looks its
    // candidates up in m_aliases.
    if (!m_config) m_config = FcInitLoadConfigAndFonts();
    enumFontsLocked(nullptr, nullptr, nullptr);
    genSystemFontLocked();
    m_defaultFamily = "System";
    m_loaded = true;
  }
  // Waiters in FindFamily are woken only after the lock is released and m_loaded is set.
  m_loadedCv.notify_all();
}

bool FontManager::AddFamily(bool trueType, const std::string& name, const std::string& family) {
  std::lock_guard<std::mutex> lock(m_mutex);
  return addFamilyLocked(trueType, name, family);
}

bool FontManager::addFamilyLocked(bool trueType, const std::string& name, const std::string& family) {
  // emplace never overwrites, so the first family recorded for a name wins. The result tells
  // whether the name was already known. A TrueType family also becomes an alias, and maps to
  // itself: AddFamily(true, "X", "X") fills m_families["X"], m_aliases["X"] and, again,
  // m_aliases["X"].
  bool known = m_families.count(name) != 0;
  m_families.emplace(name, family);
  if (trueType) {
    m_aliases.emplace(name, family);
    m_aliases.emplace(family, family);
  }
  return known;
}

void FontManager::EnumFonts(const char* faceName, std::string* lastNew) {
  std::lock_guard<std::mutex> lock(m_mutex);
  enumFontsLocked(faceName, lastNew, nullptr);
}

void FontManager::enumFontsLocked(const char* faceName, std::string* lastNew, std::unordered_set<std::string>* added) {
  FcPattern* pattern = FcPatternCreate();
  if (!pattern) return;
  // A null or empty faceName lists every font in the configuration. lastNew receives the last name
  // seen for the first time; added collects all of them.
  if (faceName && *faceName) FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(faceName));
  FcObjectSet* objects = FcObjectSetBuild(FC_FAMILY, FC_OUTLINE, FC_FONTFORMAT, nullptr);
  FcFontSet* fonts = objects ? FcFontList(m_config, pattern, objects) : nullptr;
  if (fonts) {
    for (int i = 0; i < fonts->nfont; ++i) {
      FcPattern* font = fonts->fonts[i];
      bool trueType = IsTrueType(font);
      for (const std::string& name : PatternFamilies(font)) {
        // A leading at sign marks a vertical-writing face name.
        if (name.empty() || name[0] == '@') continue;
        bool known = addFamilyLocked(trueType, name, name);
        if (!known) {
          if (lastNew) *lastNew = name;
          if (added) added->insert(name);
        }
      }
    }
    FcFontSetDestroy(fonts);
  }
  if (objects) FcObjectSetDestroy(objects);
  FcPatternDestroy(pattern);
}

void FontManager::genSystemFont() {
  std::lock_guard<std::mutex> lock(m_mutex);
  genSystemFontLocked();
}

void FontManager::genSystemFontLocked() {
  // The desktop's user-interface font is fontconfig's choice for "sans-serif".
  FcPattern* match = MatchFamily(m_config, "sans-serif");
  if (match) {
    std::vector<std::string> names = PatternFamilies(match);
    FcPatternDestroy(match);
    // fontconfig's sans-serif choice is accepted only when it is an alias, that is, a known
    // TrueType family.
    if (!names.empty() && m_aliases.count(names[0])) {
      m_aliases["System"] = names[0];
      m_systemFont = true;
      SUBTT_LOG("FontManager::genSystemFont", "System Font: \"%s\"", names[0].c_str());
      return;
    }
  }
  SUBTT_LOG("FontManager::genSystemFont", "Gen System Font failed");
  for (const char* backup : {"宋体", "SimSun"}) {
    auto it = m_aliases.find(backup);
    if (it == m_aliases.end()) continue;
    m_aliases["System"] = it->second;
    m_systemFont = true;
    SUBTT_LOG("FontManager::genSystemFont", "Use Backup System Font: \"%s\"", backup);
    return;
  }
  // This last fallback takes whichever alias the map yields first and leaves m_systemFont false,
  // so every later RegisterFont moves the default family to its own font. Unlike the assignments
  // above, emplace keeps any "System" alias already present.
  if (!m_aliases.empty()) {
    std::string first = m_aliases.begin()->second;
    m_aliases.emplace("System", first);
  }
}

int FontManager::RegisterFont(const std::string& path, std::string& family) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // Registering the same path again returns the family recorded the first time and does nothing
  // else.
  auto known = m_paths.find(path);
  if (known != m_paths.end()) {
    family = known->second;
    return 0;
  }

  // The enumerated family: the family of the file's first face, when adding
  // the file made it known. A family installed already leaves it empty.
  std::string enumerated;
  // After the file is added, listing the fonts again reveals which families are new. The family of
  // face 0 is used only if it was among them.
  if (FcConfigAppFontAddFile(m_config, reinterpret_cast<const FcChar8*>(path.c_str()))) {
    std::unordered_set<std::string> added;
    enumFontsLocked(nullptr, nullptr, &added);
    int count = 0;
    FcPattern* face = FcFreeTypeQuery(reinterpret_cast<const FcChar8*>(path.c_str()), 0, nullptr, &count);
    if (face) {
      std::vector<std::string> names = PatternFamilies(face);
      if (!names.empty() && added.count(names[0])) enumerated = names[0];
      FcPatternDestroy(face);
    }
  }

  std::string freeTypeName;
  // FreeType's family name stands in when fontconfig gave no new family; otherwise it becomes an
  // extra alias of that family. The FreeType name is read even when fontconfig refused the file.
  if (ReadFamilyName(path, freeTypeName) == 0 && !freeTypeName.empty()) {
    if (enumerated.empty())
      enumerated = freeTypeName;
    else
      m_aliases.emplace(freeTypeName, enumerated);
  }
  if (enumerated.empty()) return -1;

  m_files.emplace(enumerated, path);
  m_paths.emplace(path, enumerated);
  family = enumerated;
  // While no system font has been found, the most recently registered family becomes the default.
  if (!m_systemFont) m_defaultFamily = enumerated;
  SUBTT_LOG("FontManager", "RegisterFont %s successfully. Default: %s", path.c_str(), m_defaultFamily.c_str());
  return 0;
}

int FontManager::FindFamily(const std::string& name, std::string& family) {
  std::unique_lock<std::mutex> lock(m_mutex);
  // Blocks until Init has finished. Aliases are checked before plain family names.
  m_loadedCv.wait(lock, [this] { return m_loaded; });
  auto alias = m_aliases.find(name);
  if (alias != m_aliases.end()) {
    family = alias->second;
    return 0;
  }
  auto it = m_families.find(name);
  if (it == m_families.end()) return -1;
  family = it->second;
  return 0;
}

int FontManager::GetFontData(const std::string& name, const uint8_t** data, int64_t* size) {
  if (!data) return -1;
  std::string family;
  // A name that resolves to no family falls back to the files registered under that name.
  // FindFamily takes m_mutex itself, so the lock is only taken afterwards.
  if (FindFamily(name, family) != 0) {
    std::lock_guard<std::mutex> lock(m_mutex);
    return loadFontFileLocked(name, data, size);
  }
  std::lock_guard<std::mutex> lock(m_mutex);
  return fontDataLocked(family, data, size);
}

int FontManager::fontDataLocked(const std::string& family, const uint8_t** data, int64_t* size) {
  auto cached = m_bytes.find(family);
  if (cached == m_bytes.end()) {
    FcPattern* match = MatchFamily(m_config, family.c_str());
    if (!match) return -1;
    // fontconfig substitutes another family when it has none by that name;
    // only a font of the family itself gives its bytes.
    std::vector<std::string> names = PatternFamilies(match);
    // Example: asking for a family that is not installed makes fontconfig return a substitute. Its
    // family names do not include the one asked for, so `same` stays false and the call returns
    // -1.
    bool same = false;
    for (const std::string& n : names) same = same || n == family;
    FcChar8* file = nullptr;
    std::string path;
    if (same && FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch)
      path = reinterpret_cast<const char*>(file);
    FcPatternDestroy(match);
    std::vector<uint8_t> bytes;
    // A face inside a collection gives the whole collection file.
    if (path.empty() || !readWholeFile(path, bytes)) return -1;
    // The bytes are cached per family, and the returned pointer points into this cache.
    cached = m_bytes.emplace(family, std::move(bytes)).first;
  }
  *data = cached->second.data();
  if (size) *size = (int64_t)cached->second.size();
  return 0;
}

int FontManager::LoadFontFile(const std::string& family, const uint8_t** data, int64_t* size) {
  std::lock_guard<std::mutex> lock(m_mutex);
  return loadFontFileLocked(family, data, size);
}

int FontManager::loadFontFileLocked(const std::string& family, const uint8_t** data, int64_t* size) {
  if (!data) return -1;
  // Only families recorded by RegisterFont have an entry in m_files.
  auto file = m_files.find(family);
  if (file == m_files.end()) return -1;
  auto cached = m_bytes.find(family);
  if (cached == m_bytes.end()) {
    std::vector<uint8_t> bytes;
    if (!readWholeFile(file->second, bytes)) return -1;
    cached = m_bytes.emplace(family, std::move(bytes)).first;
  }
  *data = cached->second.data();
  if (size) *size = (int64_t)cached->second.size();
  return 0;
}

bool FontManager::readWholeFile(const std::string& path, std::vector<uint8_t>& out) {
  CFileIO file;
  if (file.Open(path.c_str(), 0, 0, kIOFlagRead) != 0) return false;
  int64_t total = file.GetSize();
  if (total <= 0) return false;
  out.resize((size_t)total);
  int64_t done = 0;
  while (done < total) {
    int64_t want = total - done;
    // Reads in chunks of at most 1 << 30 bytes so that each count fits Read's int32_t argument. A
    // read returning zero or less ends the loop, and the file counts as read only when every byte
    // arrived; an empty file gives false.
    if (want > (1 << 30)) want = 1 << 30;
    int32_t got = file.Read(out.data() + done, (int32_t)want);
    if (got <= 0) break;
    done += got;
  }
  file.Close();
  return done == total;
}

std::string FontManager::GetDefaultFamily() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_defaultFamily;
}

int FontManager::ReadFamilyName(const std::string& path, std::string& family) {
  // Each call opens and closes its own FreeType library, so no FreeType state is shared between
  // calls. Only face 0 of the file is read.
  FT_Library library = nullptr;
  FT_Error error = FT_Init_FreeType(&library);
  if (error) {
    SUBTT_LOG("FontManager", "Could not load FreeType: %d", error);
    return -1;
  }
  FT_Face face = nullptr;
  error = FT_New_Face(library, path.c_str(), 0, &face);
  if (error) {
    SUBTT_LOG("FontManager", "Could not load font \"%s\": %d", path.c_str(), error);
    FT_Done_FreeType(library);
    return -1;
  }
  // A face without a family name still returns 0 and leaves `family` unchanged, which is why
  // RegisterFont also checks for an empty name.
  if (face->family_name) {
    family = face->family_name;
    SUBTT_LOG("FontManager", "Fontpath \"%s\" family_name: %s ", path.c_str(), face->family_name);
  }
  FT_Done_Face(face);
  FT_Done_FreeType(library);
  return 0;
}
