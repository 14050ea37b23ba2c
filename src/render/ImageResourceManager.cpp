/*
 * Keeps two process-lifetime caches, GL programs by name and frame sources by a composed key, plus
 * a locked count of users. Each Get function returns the cached object, or else creates, caches
 * and returns a new one. Release empties both caches when the count falls to zero; only the count
 * itself is locked.
 */
#include "render/ImageResourceManager.h"

#include <mutex>
#include <unordered_map>

#include "core/BaseLog.h"

namespace ImageResourceManager {

namespace {

// Heap-allocated and never freed, so the map is not destroyed at exit.
std::unordered_map<std::string, std::shared_ptr<CShaderImp>>& Programs() {
  static auto* programs = new std::unordered_map<std::string, std::shared_ptr<CShaderImp>>;
  return *programs;
}

std::unordered_map<std::string, std::shared_ptr<qor_image::ImageVectorTextures2>>& Sources() {
  static auto* sources = new std::unordered_map<std::string, std::shared_ptr<qor_image::ImageVectorTextures2>>;
  return *sources;
}

std::mutex g_userLock;
int32_t g_users = 0;

}  // namespace

std::shared_ptr<CShaderImp> GetProgram(const std::string& name, const std::string& vertex,
                                       const std::string& fragment) {
  auto it = Programs().find(name);
  if (it != Programs().end()) return it->second;
  // A program is cached only after Build succeeds.
  auto program = std::make_shared<CShaderImp>(vertex.c_str(), fragment.c_str(), "", "");
  if (program->Build() != 0) {
    QLOG_INFO("[error info], build %s error", name.c_str());
    return nullptr;
  }
  Programs()[name] = program;
  return program;
}

std::shared_ptr<qor_image::ImageVectorTextures2> GetSequenceTextures(const std::vector<std::string>& paths,
                                                                     const std::string& owner, bool flip,
                                                                     int32_t filter) {
  if (paths.empty()) return nullptr;
  // The key is the owner, then each path followed by a newline, then the path count, then filter
  // plus flip as one number. Owner "7", paths {a, b}, filter 2 and flip true give "7a\nb\n23".
  std::string key = owner;
  for (const std::string& p : paths) key += p + '\n';
  key += std::to_string(paths.size()) + std::to_string(filter + (flip ? 1 : 0));
  auto it = Sources().find(key);
  if (it != Sources().end()) return it->second;
  auto source = std::make_shared<qor_image::ImageVectorTextures2>(paths, owner, flip, filter);
  Sources()[key] = source;
  return source;
}

std::shared_ptr<qor_image::ImageVectorTextures2> GetVideoTextures(const std::string& folder, const std::string& file,
                                                                  const std::string& owner, bool flip, int32_t filter) {
  // Concatenates owner, folder/file and filter plus flip with no separator between them.
  const std::string key = owner + folder + "/" + file + std::to_string(filter + (flip ? 1 : 0));
  auto it = Sources().find(key);
  if (it != Sources().end()) return it->second;
  // The video source is created at once and stored even if it yields no frames.
  std::shared_ptr<qor_image::ImageVectorTextures2> source =
      std::make_shared<qor_image::ImageVideoTextures>(folder, file, owner, flip, filter);
  Sources()[key] = source;
  return source;
}

void AddRef() {
  std::lock_guard<std::mutex> lock(g_userLock);
  ++g_users;
}

void Release() {
  std::lock_guard<std::mutex> lock(g_userLock);
  // The count is reset to 0 so a surplus Release cannot leave it negative; Clear runs while the
  // count lock is held.
  if (--g_users <= 0) {
    Clear();
    g_users = 0;
  }
}

void Clear() {
  Programs().clear();
  Sources().clear();
}

int32_t GetUserCount() {
  std::lock_guard<std::mutex> lock(g_userLock);
  return g_users;
}

size_t GetProgramCount() { return Programs().size(); }
size_t GetSourceCount() { return Sources().size(); }

}  // namespace ImageResourceManager
