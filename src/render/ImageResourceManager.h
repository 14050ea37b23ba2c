// Process-wide store of the image renderer: GL programs by name and frame
// sources by key, shared by every sticker package open at the same time,
// and the count of live image modules. The last module to go empties both
// caches. The caches are used only on the engine thread, in the context the
// programs and textures were made in; only the count is locked.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/ShaderImp.h"
#include "render/ImageVectorTextures.h"

namespace ImageResourceManager {

inline const char* LogName() { return "ImageResourceManager"; }

// The cached program of `name` (texts not compared), else one built from the
// texts and cached. Empty, logged and not cached when the build fails, so the
// next request builds again.
std::shared_ptr<CShaderImp> GetProgram(const std::string& name, const std::string& vertex, const std::string& fragment);
// The frame source of the picture list for this owner text, flip flag and
// filter; the key holds the whole list, so two lists share a source only
// when they are equal. Empty for an empty list.
std::shared_ptr<qor_image::ImageVectorTextures2> GetSequenceTextures(const std::vector<std::string>& paths,
                                                                     const std::string& owner, bool flip,
                                                                     int32_t filter);
// The frame source of folder/file as a video (cached also when it has no
// frames).
std::shared_ptr<qor_image::ImageVectorTextures2> GetVideoTextures(const std::string& folder, const std::string& file,
                                                                  const std::string& owner, bool flip, int32_t filter);
void AddRef();
// One user less; at 0 both caches are emptied.
void Release();
void Clear();
int32_t GetUserCount();
size_t GetProgramCount();
size_t GetSourceCount();

}  // namespace ImageResourceManager
