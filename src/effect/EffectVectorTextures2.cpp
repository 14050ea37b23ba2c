/*
 * Decodes PNG and JPEG material pictures to 8-bit RGBA and uploads them into GL textures for
 * EffectVectorTextures2. The decoders use libpng, libjpeg-turbo and file I/O with no GL calls,
 * writing into an EffectDecodedPicture that holds the pixel buffer, size and log lines. DecodeFile
 * chooses a decoder by extension. GetTexture sends sequences of up to five frames to
 * GetFrameTexture, which decodes each frame once with stb_image into its own texture. Longer
 * sequences refill one shared texture from an EffectPictureAhead made on the first such request.
 * UploadFrame does all request-time decoding and texture specification, and it restores the unpack
 * row length it changes.
 */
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
#include "effect/EffectPictureAhead.h"
#include "effect/EffectTools.h"

namespace qor_effect {

namespace {

// Largest side a material picture may have. Larger headers are refused
// before anything is allocated, so that a damaged or hostile file cannot
// ask for terabytes.
constexpr uint32_t kMaxSide = 16384;

// Up to this many frames every frame keeps its own texture.
constexpr int32_t kFewFrames = 5;

// Accepts sides from 1 to 16384 and gives the RGBA byte count in size_t. Example: 1920x1080 gives
// 8,294,400 bytes, and the largest allowed, 16384 square, gives 2^30.
bool SizeOk(uint32_t width, uint32_t height, size_t* bytes) {
  if (width == 0 || height == 0 || width > kMaxSide || height > kMaxSide) return false;
  *bytes = (size_t)width * (size_t)height * 4u;
  return true;
}

// Runs the libpng part with only plain C objects alive, since a libpng
// error leaves it through longjmp. Returns "" with the pixels in *out's
// buffer (which owns them, whatever happens), else a message for the log
// (null for a file that is not a PNG).
const char* ReadPng(FILE* fp, EffectDecodedPicture* out, uint32_t* outW, uint32_t* outH) {
  png_byte sig[8];
  // A wrong signature returns null rather than a message, so ReadPngFile fails without a log line.
  if (fread(sig, 1, 8, fp) != 8 || png_sig_cmp(sig, 0, 8) != 0) return nullptr;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!png || !info) {
    png_destroy_read_struct(png ? &png : nullptr, nullptr, nullptr);
    return "[error info] empty png";
  }
  // Both change between setjmp and a possible longjmp, so they are volatile. Otherwise their
  // values after the jump would be indeterminate. stage names the phase a libpng error is reported
  // under.
  png_bytep* volatile rows = nullptr;
  const char* volatile stage = "[error info] error in begin";
  // Every libpng error raised after this point lands here. The row array is freed and the structs
  // destroyed, while the pixel buffer stays owned by out.
  if (setjmp(png_jmpbuf(png))) {
    free(rows);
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
  // Grayscale below 8 bits is widened first, then copied into R, G and B. Palette entries are
  // expanded to RGB.
  if (colorType == PNG_COLOR_TYPE_GRAY || colorType == PNG_COLOR_TYPE_GRAY_ALPHA) {
    if (bitDepth < 8) png_set_expand(png);
    png_set_gray_to_rgb(png);
  } else if (colorType == PNG_COLOR_TYPE_PALETTE) {
    png_set_expand(png);
  }
  if (trns) png_set_expand(png);
  // Every picture comes out as RGB or RGBA; libpng adds an opaque alpha to
  // RGB rows itself, so rows are read straight into the RGBA buffer.
  png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
  // Lets png_read_image assemble every interlace pass into the final rows.
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  const int channels = png_get_channels(png, info);
  size_t bytes = 0;
  // After the transforms each row must be exactly width * 4 bytes, or reading straight into the
  // RGBA buffer would run past its rows. The size limit is checked only now, and these returns
  // need no longjmp.
  if (channels != 4 || png_get_rowbytes(png, info) != (size_t)width * 4u || !SizeOk(width, height, &bytes)) {
    png_destroy_read_struct(&png, &info, nullptr);
    return "[error info] error in begin";
  }
  stage = "[error info] error in reading";
  uint8_t* pixels = out->Reserve(bytes);
  rows = (png_bytep*)malloc(sizeof(png_bytep) * height);
  if (!pixels || !rows) {
    free(rows);
    png_destroy_read_struct(&png, &info, nullptr);
    return "[error info] error in reading";
  }
  // Each row pointer points into the one contiguous buffer, top row first.
  for (uint32_t r = 0; r < height; ++r) rows[r] = pixels + (size_t)r * width * 4u;
  png_read_image(png, rows);
  free(rows);
  rows = nullptr;
  // Consumes the chunks after the image data before the structs are destroyed.
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  *outW = width;
  *outH = height;
  return "";
}

// The JPEG file into out's buffer; false on any failure.
bool ReadJpeg(const std::string& path, EffectDecodedPicture& out) {
  FILE* fp = fopen(path.c_str(), "rb");
  if (!fp) {
    fprintf(stderr, "can't open %s\n", path.c_str());
    return false;
  }
  // The whole file is read into memory for the decompressor. A failed seek, an empty file or a
  // short read leaves the vector empty, which is a failure.
  std::vector<uint8_t> file;
  if (fseek(fp, 0, SEEK_END) == 0) {
    const long size = ftell(fp);
    if (size > 0 && fseek(fp, 0, SEEK_SET) == 0) {
      file.resize((size_t)size);
      if (fread(file.data(), 1, file.size(), fp) != file.size()) file.clear();
    }
  }
  fclose(fp);
  if (file.empty()) return false;
  tjhandle tj = tjInitDecompress();
  if (!tj) return false;
  int w = 0, h = 0, subsamp = 0, colorspace = 0;
  size_t bytes = 0;
  uint8_t* pixels = nullptr;
  // The chain stops at the first failing step. TJFLAG_NOREALLOC makes tjDecompress2 write only
  // into out's buffer, sized from the header, at a pitch of w * 4 bytes.
  const bool ok =
      tjDecompressHeader3(tj, file.data(), (unsigned long)file.size(), &w, &h, &subsamp, &colorspace) == 0 && w > 0 &&
      h > 0 && SizeOk((uint32_t)w, (uint32_t)h, &bytes) && (pixels = out.Reserve(bytes)) != nullptr &&
      tjDecompress2(tj, file.data(), (unsigned long)file.size(), pixels, w, w * 4, h, TJPF_RGBA, TJFLAG_NOREALLOC) == 0;
  tjDestroy(tj);
  if (!ok) return false;
  out.width = w;
  out.height = h;
  return true;
}

bool ReadPngFile(const std::string& path, EffectDecodedPicture& out) {
  FILE* fp = fopen(path.c_str(), "rb");
  if (!fp) {
    out.log.push_back("[error info] fopen error ...");
    return false;
  }
  uint32_t w = 0, h = 0;
  const char* msg = ReadPng(fp, &out, &w, &h);
  fclose(fp);
  // Only "" means success. Null fails silently, and any other message is kept in out.log.
  if (!msg || *msg) {
    if (msg) out.log.push_back(msg);
    return false;
  }
  out.width = (int32_t)w;
  out.height = (int32_t)h;
  return true;
}

EffectPicture ToPicture(bool ok, EffectDecodedPicture& d) {
  EffectPicture pic;
  // Log lines are flushed even on failure, in which case the picture comes back empty.
  for (const std::string& line : d.log) QLOG_INFO("%s", line.c_str());
  if (!ok) return pic;
  pic.data.assign(d.Data(), d.Data() + (size_t)d.width * (size_t)d.height * 4u);
  pic.width = d.width;
  pic.height = d.height;
  pic.channels = 4;
  return pic;
}

}  // namespace

EffectVectorTextures2::EffectVectorTextures2(const std::vector<std::string>& paths, const std::string& name, bool flip,
                                             int32_t filter)
    : m_filter(filter), m_flip(flip), m_name(name), m_paths(paths) {
  // Paths are sorted before the per-frame vectors are sized, so index i always means the sorted
  // order.
  SortPaths(m_paths);
  glGenTextures(1, &m_sharedTexture);
  m_widths.assign(m_paths.size(), 0);
  m_heights.assign(m_paths.size(), 0);
  m_channels.assign(m_paths.size(), 0);
}

EffectVectorTextures2::~EffectVectorTextures2() {
  m_ahead.reset();  // stops and joins its workers
  if (!m_frameTextures.empty()) glDeleteTextures((GLsizei)m_frameTextures.size(), m_frameTextures.data());
  if (m_sharedTexture) glDeleteTextures(1, &m_sharedTexture);
}

void EffectVectorTextures2::SortPaths(std::vector<std::string>& paths) {
  std::stable_sort(paths.begin(), paths.end(), [](const std::string& a, const std::string& b) {
    // Length decides first: "f2.png" (6 bytes) comes before "f10.png" (7), which keeps numbered
    // frames in numeric order without zero padding.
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
  // Short sequences keep one texture per frame. Longer ones refill the shared texture only when
  // the index changes, so asking twice for one index decodes once, while alternating between two
  // indices decodes on every call.
  if (GetCount() <= kFewFrames) return GetFrameTexture(index);
  if (index != m_currentIndex) {
    UploadFrame(index, m_sharedTexture, false);
    m_currentIndex = index;
  }
  return m_sharedTexture;
}

GLuint EffectVectorTextures2::GetFrameTexture(int32_t index) {
  if (index < 0 || index >= GetCount()) return 0;
  // All per-frame textures are generated together on the first request. m_loaded marks a frame as
  // uploaded even when its decode failed, so a failed frame is not tried again.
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
  // Stays 0 until that frame has been uploaded successfully.
  return index >= 0 && index < GetCount() ? m_widths[index] : 0;
}

int32_t EffectVectorTextures2::GetHeight(int32_t index) {
  return index >= 0 && index < GetCount() ? m_heights[index] : 0;
}

std::string EffectVectorTextures2::GetName() { return m_name; }

int32_t EffectVectorTextures2::GetFrameRate() { return 0; }

EffectPicture EffectVectorTextures2::DecodePng(const std::string& path) {
  EffectDecodedPicture d;
  const bool ok = ReadPngFile(path, d);
  return ToPicture(ok, d);
}

EffectPicture EffectVectorTextures2::DecodeJpeg(const std::string& path) {
  EffectDecodedPicture d;
  const bool ok = ReadJpeg(path, d);
  return ToPicture(ok, d);
}

void EffectVectorTextures2::DecodeFile(const std::string& path, EffectDecodedPicture& out) {
  // out is reset first, so a reused buffer carries no earlier result. Any other extension leaves
  // ok false with kind kOther.
  out.ok = false;
  out.width = out.height = 0;
  out.log.clear();
  const std::string ext = EffectTools::GetExtension(path, true);
  if (ext == "png") {
    out.kind = EffectDecodedPicture::kPng;
    out.ok = ReadPngFile(path, out);
  } else if (ext == "jpeg" || ext == "jpg") {
    out.kind = EffectDecodedPicture::kJpeg;
    out.ok = ReadJpeg(path, out);
  } else {
    out.kind = EffectDecodedPicture::kOther;
  }
}

void EffectVectorTextures2::UploadFrame(int32_t index, GLuint texture, bool useFrameWay) {
  GLint savedRowLength = 0;
  // Saved here and restored on every return, because the upload below sets the row length to the
  // picture width.
  glGetIntegerv(GL_UNPACK_ROW_LENGTH, &savedRowLength);
  const std::string& path = m_paths[index];
  std::unique_ptr<EffectDecodedPicture> pic;
  stbi_uc* stbData = nullptr;
  const uint8_t* data = nullptr;
  // Counts every decode attempt, failures included.
  ++m_decodes;
  if (useFrameWay) {
    int w = 0, h = 0, n = 0;
    // The flip flag is set on each call because it applies to the calling thread only.
    stbi_set_flip_vertically_on_load_thread(m_flip ? 1 : 0);
    stbData = stbi_load(path.c_str(), &w, &h, &n, 4);
    if (stbData) {
      m_widths[index] = w;
      m_heights[index] = h;
    }
    // Set to 4 even when stb_image fails. data then stays null, so no storage is specified.
    m_channels[index] = 4;
    data = stbData;
  } else {
    // Pictures of a long sequence are decoded ahead on worker threads.
    if (!m_ahead)
      m_ahead.reset(new EffectPictureAhead(m_paths, EffectPictureAhead::DefaultWorkers(),
                                           EffectPictureAhead::DefaultWorkers() + 2));
    pic = m_ahead->Take(index);
    for (const std::string& line : pic->log) QLOG_INFO("%s", line.c_str());
    // A failed PNG or JPEG leaves the texture untouched, so the shared texture keeps showing its
    // previous picture. A kOther picture falls through with no data, and its channel count stays 0
    // unless an earlier upload set it, which logs the bpp line below.
    if (!pic->ok && pic->kind != EffectDecodedPicture::kOther) {
      if (pic->kind == EffectDecodedPicture::kPng)
        QLOG_INFO("[error info] decode png %s failed!", path.c_str());
      else
        QLOG_INFO("[error info] jpeg decode %s failed !", path.c_str());
      m_ahead->Recycle(std::move(pic));
      glPixelStorei(GL_UNPACK_ROW_LENGTH, savedRowLength);
      return;
    }
    if (pic->ok) {
      m_widths[index] = pic->width;
      m_heights[index] = pic->height;
      m_channels[index] = 4;
      data = pic->Data();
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
    if (data) {
      const bool shared = texture == m_sharedTexture;
      if (shared && m_sharedWidth == m_widths[index] && m_sharedHeight == m_heights[index]) {
        // The shared texture keeps its storage: new storage is an allocation
        // the driver fills before the picture overwrites it.
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, m_widths[index], m_heights[index], GL_RGBA, GL_UNSIGNED_BYTE, data);
      } else {
        // New storage is made for per-frame textures and for a shared texture whose size changed,
        // and the shared size is recorded so the next same-sized picture can use glTexSubImage2D.
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, m_widths[index], m_heights[index], 0, GL_RGBA, GL_UNSIGNED_BYTE, data);
        if (shared) {
          m_sharedWidth = m_widths[index];
          m_sharedHeight = m_heights[index];
        }
      }
    }
  } else {
    QLOG_INFO("[error info] bpp:%d error", m_channels[index]);
  }
  // The stb buffer is freed, and the worker buffer is handed back to EffectPictureAhead for reuse
  // instead of being destroyed.
  if (stbData) stbi_image_free(stbData);
  if (pic) m_ahead->Recycle(std::move(pic));
  glPixelStorei(GL_UNPACK_ROW_LENGTH, savedRowLength);
  glBindTexture(GL_TEXTURE_2D, 0);
}

}  // namespace qor_effect
