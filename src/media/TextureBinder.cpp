/*
 * Maps program pixel kinds to plane layouts and GL formats, and uploads a picture's planes into up
 * to three GL textures for the conversion program. Bind sends a software picture straight to
 * BindPlanes; a hardware picture first goes through the virtual CopyFrame into the member copy
 * m_swFrame. BindPlanes takes the layout from PixKindPlaneLayout and calls the virtual UploadPlane
 * for each plane, so a subclass can replace the transfer. It then binds the texture units and sets
 * the uniforms. UploadPlane turns an FFmpeg line size into a GL unpack row length and alignment.
 */
#include "media/TextureBinder.h"

#include "core/PixelKind.h"
#include "core/ShaderImp.h"
#include "core/Result.h"

extern "C" {
#include <libavutil/pixdesc.h>
}

namespace {

// Chroma of 4:2:0 pictures: FFmpeg rounds odd sizes up, so the last column
// and row of an odd-sized picture keep their own chroma sample.
int32_t HalfUp(int32_t v) { return (v + 1) / 2; }

// Largest unpack alignment (8, 4, 2 or 1) for which GL's row stride, with
// `rowLength` pixels of `pixelBytes` each, equals `stride` bytes; 0 when none
// does.
GLint UnpackAlignment(int32_t stride, int32_t rowLength, int32_t pixelBytes) {
  // GL pads each row of rowBytes up to a multiple of the alignment, so the stride matches only
  // that padded size. Example: 1366 RGB24 pixels with a 4100-byte stride give rowBytes 4098.
  // Alignment 8 fails because 4100 % 8 = 4, and 4 gives (4098+3)/4*4 = 4100, so 4 is returned.
  const int32_t rowBytes = rowLength * pixelBytes;
  for (GLint align = 8; align >= 1; align /= 2) {
    if (stride % align) continue;
    if ((rowBytes + align - 1) / align * align == stride) return align;
  }
  return 0;
}

}  // namespace

// Components per plane and bits come straight from the kind, and chroma sizes use HalfUp: a
// 1921x1081 4:2:0 picture gets 961x541 chroma. Packed RGB kinds keep 1 plane and chroma sizes of
// 0. A null out returns before anything is written.
int32_t PixKindPlaneLayout(int32_t kind, int32_t width, int32_t height, qorPlaneLayout* out) {
  if (!out) return qor::kErrArg;
  qorPlaneLayout l;
  switch (kind) {
    case QOR_PIX_YUV420P:
    case QOR_PIX_YUVJ420P:
    case QOR_PIX_YUV420P10:
    case QOR_PIX_YUV420P12:
    case QOR_PIX_YUV420P16:
      l.planes = 3;
      l.chromaWidth = HalfUp(width);
      l.chromaHeight = HalfUp(height);
      l.comps[0] = l.comps[1] = l.comps[2] = 1;
      l.bits = kind == QOR_PIX_YUV420P10 ? 10 : kind == QOR_PIX_YUV420P12 ? 12 : kind == QOR_PIX_YUV420P16 ? 16 : 8;
      break;
    case QOR_PIX_NV12:
    case QOR_PIX_P010:
    case QOR_PIX_P016:
      l.planes = 2;
      l.chromaWidth = HalfUp(width);
      l.chromaHeight = HalfUp(height);
      l.comps[0] = 1;
      l.comps[1] = 2;
      l.bits = kind == QOR_PIX_NV12 ? 8 : 16;
      break;
    case QOR_PIX_YUV444P:
    case QOR_PIX_YUVJ444P:
    case QOR_PIX_YUV444P16:
    case QOR_PIX_YUV444P10:
      l.planes = 3;
      l.chromaWidth = width;
      l.chromaHeight = height;
      l.comps[0] = l.comps[1] = l.comps[2] = 1;
      l.bits = kind == QOR_PIX_YUV444P16 ? 16 : kind == QOR_PIX_YUV444P10 ? 10 : 8;
      break;
    case QOR_PIX_RGBA:
    case QOR_PIX_BGRA:
      l.comps[0] = 4;
      break;
    case QOR_PIX_RGB24:
    case QOR_PIX_BGR24:
      l.comps[0] = 3;
      break;
    default:
      *out = l;
      return -1;
  }
  *out = l;
  return 0;
}

// Any comps outside 1 to 3 falls to the four-component format. Any bits above 8 gives 16-bit
// storage of unsigned shorts, so 10-, 12- and 16-bit planes all upload as 16-bit words.
qorPlaneGlFormat PlaneGlFormat(int32_t comps, int32_t bits) {
  const bool deep = bits > 8;
  qorPlaneGlFormat f;
  switch (comps) {
    case 1:
      f.internalFormat = deep ? GL_R16 : GL_R8;
      f.format = GL_RED;
      break;
    case 2:
      f.internalFormat = deep ? GL_RG16 : GL_RG8;
      f.format = GL_RG;
      break;
    case 3:
      f.internalFormat = deep ? GL_RGB16 : GL_RGB8;
      f.format = GL_RGB;
      break;
    default:
      f.internalFormat = deep ? GL_RGBA16 : GL_RGBA8;
      f.format = GL_RGBA;
      break;
  }
  f.type = deep ? GL_UNSIGNED_SHORT : GL_UNSIGNED_BYTE;
  return f;
}

TextureBinder::TextureBinder(CBaseInst* inst) : CBaseObject(inst) { SetName("TextureBinder"); }

TextureBinder::~TextureBinder() {}

bool TextureBinder::IsHwPicture(const qorRenderFrame* picture) {
  if (!picture) return false;
  if (PixKindIsHw(picture->pixKind)) return true;
  // Hardware surfaces without a program kind (VAAPI and the like) are known
  // by their FFmpeg format and the frames context they carry.
  if (!picture->hwFrames) return false;
  const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get((AVPixelFormat)picture->avFormat);
  return desc && (desc->flags & AV_PIX_FMT_FLAG_HWACCEL);
}

int32_t TextureBinder::Bind(qorRenderFrame* picture, const GLuint tex[3], CShaderImp* program) {
  if (!picture || !tex || !program) return qor::kErrArg;
  if (!IsHwPicture(picture)) return BindPlanes(picture, tex, program);
  // m_swFrame is reset before each copy and outlives this call, so the record BindPlanes keeps in
  // m_pFrame stays valid until the next Bind.
  m_swFrame = qorRenderFrame();
  int32_t r = CopyFrame(picture, &m_swFrame);
  if (r != 0) return r;
  return BindPlanes(&m_swFrame, tex, program);
}

int32_t TextureBinder::CopyFrame(const qorRenderFrame*, qorRenderFrame*) { return qor::kErrNotSupported; }

int32_t TextureBinder::UploadPlane(const void* data, int32_t width, int32_t height, int32_t lineSize, int32_t comps,
                                   int32_t bits, GLuint tex, int32_t /*plane*/) {
  if (comps <= 0 || width <= 0 || height <= 0 || bits <= 0) return -1;
  const int32_t bytesPerComp = (bits + 7) / 8;
  const int32_t pixelBytes = comps * bytesPerComp;
  // Rows are read with the line size as their stride; a stride shorter than
  // one row would read past the plane.
  if (data && lineSize < width * pixelBytes) return -1;
  // rowLength is the stride in pixels, not the visible width. A P010 chroma plane with lineSize
  // 3840 and two 2-byte components gives 3840/2/2 = 960.
  const int32_t rowLength = lineSize > 0 ? lineSize / bytesPerComp / comps : 0;
  // Without a line size, GL's default alignment of 4 is used, and row length 0 makes rows follow
  // the width. A stride that no alignment fits fails for real data; a null, allocate-only upload
  // falls back to 1 because no rows are read.
  GLint align = rowLength > 0 ? UnpackAlignment(lineSize, rowLength, pixelBytes) : 4;
  if (data && align == 0) return -1;
  if (align == 0) align = 1;

  const qorPlaneGlFormat f = PlaneGlFormat(comps, bits);
  glBindTexture(GL_TEXTURE_2D, tex);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  // The previous alignment is restored and the row length reset to 0 afterwards, so other uploads
  // on this context see the unpack state they expect.
  GLint oldAlign = 4;
  glGetIntegerv(GL_UNPACK_ALIGNMENT, &oldAlign);
  glPixelStorei(GL_UNPACK_ALIGNMENT, align);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, rowLength);
  // A plane of the size and format the texture already holds (every frame
  // of a playing clip) is written into its storage; only a new size or
  // format makes new storage.
  GLint haveW = 0, haveH = 0, haveFormat = 0;
  if (data) {
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &haveW);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &haveH);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &haveFormat);
  }
  if (data && haveW == width && haveH == height && haveFormat == f.internalFormat)
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, f.format, f.type, data);
  else
    glTexImage2D(GL_TEXTURE_2D, 0, f.internalFormat, width, height, 0, f.format, f.type, data);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  glPixelStorei(GL_UNPACK_ALIGNMENT, oldAlign);
  glBindTexture(GL_TEXTURE_2D, 0);
  return 0;
}

// Hardware kinds are mapped to their software kind, so a picture whose planes are device pointers
// still gets the right layout. Plane results are ORed: one failing plane makes the result nonzero,
// but the other planes are still uploaded.
int32_t TextureBinder::BindPlanes(qorRenderFrame* picture, const GLuint tex[3], CShaderImp* program) {
  m_pFrame = picture;
  int32_t kind = picture->pixKind;
  if (PixKindIsHw(kind)) kind = RenderFrameGetSwKind(picture);

  qorPlaneLayout l;
  // An unknown kind leaves l at its defaults and reaches the default case below, which gives -1
  // and binds no unit.
  PixKindPlaneLayout(kind, picture->width, picture->height, &l);
  const int32_t w = picture->width;
  const int32_t h = picture->height;

  int32_t result = 0;
  int32_t useNV12 = 0;
  int32_t channelOrder = 0;
  int32_t units = 0;
  switch (kind) {
    case QOR_PIX_YUV420P:
    case QOR_PIX_YUVJ420P:
    case QOR_PIX_YUV444P:
    case QOR_PIX_YUVJ444P:
    case QOR_PIX_YUV420P10:
    case QOR_PIX_YUV420P12:
    case QOR_PIX_YUV420P16:
    case QOR_PIX_YUV444P16:
      result |= UploadPlane(picture->planes[0], w, h, picture->lineSize[0], l.comps[0], l.bits, tex[0], 0);
      result |= UploadPlane(picture->planes[1], l.chromaWidth, l.chromaHeight, picture->lineSize[1], l.comps[1], l.bits,
                            tex[1], 1);
      result |= UploadPlane(picture->planes[2], l.chromaWidth, l.chromaHeight, picture->lineSize[2], l.comps[2], l.bits,
                            tex[2], 2);
      units = 3;
      break;
    case QOR_PIX_NV12:
    case QOR_PIX_P010:
    case QOR_PIX_P016:
      result |= UploadPlane(picture->planes[0], w, h, picture->lineSize[0], l.comps[0], l.bits, tex[0], 0);
      result |= UploadPlane(picture->planes[1], l.chromaWidth, l.chromaHeight, picture->lineSize[1], l.comps[1], l.bits,
                            tex[1], 1);
      units = 2;
      useNV12 = 1;
      break;
    case QOR_PIX_RGBA:
    case QOR_PIX_BGRA:
    case QOR_PIX_RGB24:
    case QOR_PIX_BGR24:
      result |= UploadPlane(picture->planes[0], w, h, picture->lineSize[0], l.comps[0], l.bits, tex[0], 0);
      units = 1;
      // nColorSpace carries channel order: 0 for YUV kinds, 1 for RGB order, 2 for BGR order.
      channelOrder = (kind == QOR_PIX_RGBA || kind == QOR_PIX_RGB24) ? 1 : 2;
      break;
    default:
      // No upload path for this kind (10-bit 4:4:4 among others).
      result = -1;
      break;
  }

  static const char* const kSamplers[3] = {"sampleY", "sampleU", "sampleV"};
  // Unit i holds tex[i] and sampler i reads unit i. Unit 0 is made active again afterwards, so
  // later texture binds on this context land there.
  for (int32_t i = 0; i < units; ++i) {
    glActiveTexture(GL_TEXTURE0 + i);
    glBindTexture(GL_TEXTURE_2D, tex[i]);
    program->SetIntCached(kSamplers[i], i);
  }
  glActiveTexture(GL_TEXTURE0);

  program->SetIntCached("nColorRange", picture->colorRange);
  program->SetIntCached("nColorSpace", channelOrder);
  program->SetIntCached("useNV12", useNV12);
  ++m_nBindCount;
  return result;
}
