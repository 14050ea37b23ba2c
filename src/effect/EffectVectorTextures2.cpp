#include "effect/EffectVectorTextures2.h"

#include <png.h>
#include <stb_image.h>
#include <turbojpeg.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/BaseLog.h"
#include "effect/EffectTools.h"

namespace qor_effect {

namespace {

// Largest side a material picture may have. Larger headers are refused
// before anything is allocated, so that a damaged or hostile file cannot
// ask for terabytes.
constexpr uint32_t kMaxSide = 16384;

// Up to this many frames every frame keeps its own texture.
constexpr int32_t kFewFrames = 5;

bool SizeOk(uint32_t width, uint32_t height, size_t* bytes) {
  if (width == 0 || height == 0 || width > kMaxSide || height > kMaxSide) return false;
  *bytes = (size_t)width * (size_t)height * 4u;
  return true;
}

// Runs the libpng part with only plain C objects alive, since a libpng
// error leaves it through longjmp. Returns 0 with *out malloc'd, else a
// message for the log (null for a file that is not a PNG).
const char* ReadPng(FILE* fp, uint8_t** out, uint32_t* outW, uint32_t* outH) {
  png_byte sig[8];
  if (fread(sig, 1, 8, fp) != 8 || png_sig_cmp(sig, 0, 8) != 0) return nullptr;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!png || !info) {
    png_destroy_read_struct(png ? &png : nullptr, nullptr, nullptr);
    return "[error info] empty png";
  }
  uint8_t* volatile scratch = nullptr;
  uint8_t* volatile pixels = nullptr;
  png_bytep* volatile rows = nullptr;
  const char* volatile stage = "[error info] error in begin";
  if (setjmp(png_jmpbuf(png))) {
    free(rows);
    free(scratch);
    free(pixels);
    png_destroy_read_struct(&png, &info, nullptr);
    return stage;
  }
  png_init_io(png, fp);
  png_set_sig_bytes(png, 8);
  png_read_info(png, info);
  const int bitDepth = png_get_bit_depth(png, info);
  const uint32_t width = png_get_image_width(png, info);
  const uint32_t height = png_get_image_height(png, info);
  const int colorType = png_get_color_type(png, info);
  const bool trns = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
  png_set_packing(png);
  png_set_packswap(png);
  // 16-bit samples are reduced to 8 bits: the buffers below hold one byte
  // per sample.
  if (bitDepth == 16) png_set_strip_16(png);
  if (trns) png_set_expand(png);
  if (colorType == PNG_COLOR_TYPE_GRAY || colorType == PNG_COLOR_TYPE_GRAY_ALPHA) {
    if (bitDepth < 8) png_set_expand(png);
    png_set_gray_to_rgb(png);
  } else if (colorType == PNG_COLOR_TYPE_PALETTE) {
    png_set_expand(png);
  }
  if (trns) png_set_expand(png);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  const int channels = png_get_channels(png, info);
  size_t bytes = 0;
  if (channels < 1 || channels > 4 || png_get_rowbytes(png, info) != (size_t)width * (size_t)channels ||
      !SizeOk(width, height, &bytes)) {
    png_destroy_read_struct(&png, &info, nullptr);
    return "[error info] error in begin";
  }
  stage = "[error info] error in reading";
  pixels = (uint8_t*)malloc(bytes);
  scratch = (uint8_t*)malloc(bytes);
  rows = (png_bytep*)malloc(sizeof(png_bytep) * height);
  if (!pixels || !scratch || !rows) {
    free(rows);
    free(scratch);
    free(pixels);
    png_destroy_read_struct(&png, &info, nullptr);
    return "[error info] error in reading";
  }
  const size_t stride = (size_t)width * (size_t)channels;
  for (uint32_t r = 0; r < height; ++r) rows[r] = scratch + (size_t)r * stride;
  png_read_image(png, rows);
  for (uint32_t r = 0; r < height; ++r) {
    const uint8_t* s = rows[r];
    uint8_t* d = pixels + (size_t)r * width * 4u;
    for (uint32_t x = 0; x < width; ++x, s += channels, d += 4) {
      switch (channels) {
        case 1:
          d[0] = d[1] = d[2] = s[0];
          d[3] = 255;
          break;
        case 2:
          d[0] = d[1] = d[2] = s[0];
          d[3] = s[1];
          break;
        case 3:
          d[0] = s[0];
          d[1] = s[1];
          d[2] = s[2];
          d[3] = 255;
          break;
        default:
          memcpy(d, s, 4);
          break;
      }
    }
  }
  free(rows);
  rows = nullptr;
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  free(scratch);
  *out = pixels;
  *outW = width;
  *outH = height;
  return "";
}

}  // namespace

EffectVectorTextures2::EffectVectorTextures2(const std::vector<std::string>& paths, const std::string& name, bool flip,
                                             int32_t filter)
    : m_filter(filter), m_flip(flip), m_name(name), m_paths(paths) {
  SortPaths(m_paths);
  glGenTextures(1, &m_sharedTexture);
  m_widths.assign(m_paths.size(), 0);
  m_heights.assign(m_paths.size(), 0);
  m_channels.assign(m_paths.size(), 0);
}

EffectVectorTextures2::~EffectVectorTextures2() {
  if (!m_frameTextures.empty()) glDeleteTextures((GLsizei)m_frameTextures.size(), m_frameTextures.data());
  if (m_sharedTexture) glDeleteTextures(1, &m_sharedTexture);
}

void EffectVectorTextures2::SortPaths(std::vector<std::string>& paths) {
  std::stable_sort(paths.begin(), paths.end(), [](const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return a.size() < b.size();
    return a < b;
  });
}

int32_t EffectVectorTextures2::Open() { return 0; }

void EffectVectorTextures2::BindTexture(int32_t unit, int32_t index) {
  if (index < 0 || index >= GetCount()) return;
  glActiveTexture(GL_TEXTURE0 + unit);
  glBindTexture(GL_TEXTURE_2D, GetTexture(index));
}

void EffectVectorTextures2::UnbindTexture() { glBindTexture(GL_TEXTURE_2D, 0); }

GLuint EffectVectorTextures2::GetTexture(int32_t index) {
  if (index < 0 || index >= GetCount()) return 0;
  if (GetCount() <= kFewFrames) return GetFrameTexture(index);
  if (index != m_currentIndex) {
    UploadFrame(index, m_sharedTexture, false);
    m_currentIndex = index;
  }
  return m_sharedTexture;
}

GLuint EffectVectorTextures2::GetFrameTexture(int32_t index) {
  if (index < 0 || index >= GetCount()) return 0;
  if (m_frameTextures.empty()) {
    m_frameTextures.assign(m_paths.size(), 0);
    glGenTextures((GLsizei)m_frameTextures.size(), m_frameTextures.data());
    m_loaded.assign(m_paths.size(), 0);
  }
  if (!m_loaded[index]) {
    UploadFrame(index, m_frameTextures[index], true);
    m_loaded[index] = 1;
  }
  return m_frameTextures[index];
}

int32_t EffectVectorTextures2::GetCount() { return (int32_t)m_paths.size(); }

int32_t EffectVectorTextures2::GetWidth(int32_t index) {
  return index >= 0 && index < GetCount() ? m_widths[index] : 0;
}

int32_t EffectVectorTextures2::GetHeight(int32_t index) {
  return index >= 0 && index < GetCount() ? m_heights[index] : 0;
}

std::string EffectVectorTextures2::GetName() { return m_name; }

int32_t EffectVectorTextures2::GetFrameRate() { return 0; }

EffectPicture EffectVectorTextures2::DecodePng(const std::string& path) {
  EffectPicture pic;
  FILE* fp = fopen(path.c_str(), "rb");
  if (!fp) {
    QLOG_INFO("[error info] fopen error ...");
    return pic;
  }
  uint8_t* pixels = nullptr;
  uint32_t w = 0, h = 0;
  const char* msg = ReadPng(fp, &pixels, &w, &h);
  fclose(fp);
  if (!pixels) {
    if (msg) QLOG_INFO("%s", msg);
    return pic;
  }
  pic.data.assign(pixels, pixels + (size_t)w * h * 4u);
  free(pixels);
  pic.width = (int32_t)w;
  pic.height = (int32_t)h;
  pic.channels = 4;
  return pic;
}

EffectPicture EffectVectorTextures2::DecodeJpeg(const std::string& path) {
  EffectPicture pic;
  FILE* fp = fopen(path.c_str(), "rb");
  if (!fp) {
    fprintf(stderr, "can't open %s\n", path.c_str());
    return pic;
  }
  std::vector<uint8_t> file;
  if (fseek(fp, 0, SEEK_END) == 0) {
    const long size = ftell(fp);
    if (size > 0 && fseek(fp, 0, SEEK_SET) == 0) {
      file.resize((size_t)size);
      if (fread(file.data(), 1, file.size(), fp) != file.size()) file.clear();
    }
  }
  fclose(fp);
  if (file.empty()) return pic;
  tjhandle tj = tjInitDecompress();
  if (!tj) return pic;
  int w = 0, h = 0, subsamp = 0, colorspace = 0;
  size_t bytes = 0;
  if (tjDecompressHeader3(tj, file.data(), (unsigned long)file.size(), &w, &h, &subsamp, &colorspace) != 0 || w <= 0 ||
      h <= 0 || !SizeOk((uint32_t)w, (uint32_t)h, &bytes)) {
    tjDestroy(tj);
    return pic;
  }
  pic.data.resize(bytes);
  if (tjDecompress2(tj, file.data(), (unsigned long)file.size(), pic.data.data(), w, w * 4, h, TJPF_RGBA,
                    TJFLAG_NOREALLOC) != 0) {
    tjDestroy(tj);
    pic.data.clear();
    return pic;
  }
  tjDestroy(tj);
  pic.width = w;
  pic.height = h;
  pic.channels = 4;
  return pic;
}

void EffectVectorTextures2::UploadFrame(int32_t index, GLuint texture, bool useFrameWay) {
  GLint savedRowLength = 0;
  glGetIntegerv(GL_UNPACK_ROW_LENGTH, &savedRowLength);
  const std::string& path = m_paths[index];
  EffectPicture pic;
  stbi_uc* stbData = nullptr;
  const uint8_t* data = nullptr;
  ++m_decodes;
  if (useFrameWay) {
    int w = 0, h = 0, n = 0;
    stbi_set_flip_vertically_on_load_thread(m_flip ? 1 : 0);
    stbData = stbi_load(path.c_str(), &w, &h, &n, 4);
    if (stbData) {
      m_widths[index] = w;
      m_heights[index] = h;
    }
    m_channels[index] = 4;
    data = stbData;
  } else {
    const std::string ext = EffectTools::GetExtension(path, true);
    if (ext == "png") {
      pic = DecodePng(path);
      if (pic.Empty()) {
        QLOG_INFO("[error info] decode png %s failed!", path.c_str());
        glPixelStorei(GL_UNPACK_ROW_LENGTH, savedRowLength);
        return;
      }
    } else if (ext == "jpeg" || ext == "jpg") {
      pic = DecodeJpeg(path);
      if (pic.Empty()) {
        QLOG_INFO("[error info] jpeg decode %s failed !", path.c_str());
        glPixelStorei(GL_UNPACK_ROW_LENGTH, savedRowLength);
        return;
      }
    }
    if (!pic.Empty()) {
      m_widths[index] = pic.width;
      m_heights[index] = pic.height;
      m_channels[index] = pic.channels;
      data = pic.data.data();
    }
  }
  glBindTexture(GL_TEXTURE_2D, texture);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, m_filter);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, m_filter);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, m_widths[index]);
  if (m_channels[index] == 4) {
    // A failed stb_image load leaves no data: nothing is specified then,
    // rather than storage of an unknown size.
    if (data)
      glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, m_widths[index], m_heights[index], 0, GL_RGBA, GL_UNSIGNED_BYTE, data);
  } else {
    QLOG_INFO("[error info] bpp:%d error", m_channels[index]);
  }
  if (stbData) stbi_image_free(stbData);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, savedRowLength);
  glBindTexture(GL_TEXTURE_2D, 0);
}

}  // namespace qor_effect
