/*
 * Draws vector shapes over a video item: CItemShape owns a locked list of CShapeItem records, each
 * built from a JSON text into a flat x,y point list and timed against the holder's parent video.
 * Each frame, Draw renders every shape in its time range into that shape's own frame-sized
 * texture: outlines as quads of the line width, filled shapes through an extra pass in the
 * holder's third stack texture. The drawn textures are then layered by ping-ponging between the
 * first two stack textures, and the result is composited with the frame's input texture into its
 * target. Selection decides which shapes the add, delete and parameter ids act on. Deleted shapes
 * move to a second list and are freed only with the holder.
 */
#include "item/ItemShape.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <glm/gtc/matrix_transform.hpp>

#include "core/BaseInst.h"
#include "core/ItemParam.h"
#include "core/OsLayer.h"
#include "core/Result.h"
#include "core/RellJson.h"
#include "core/ShaderImp.h"
#include "item/ItemGlUtil.h"
#include "item/ShaderText.h"

using namespace qor;

namespace {

constexpr float kDegToRad = 0.017453292f;
constexpr int32_t kNotifyItemAdded = 0x13000004;
constexpr int32_t kStipplePattern = 0x5555;
constexpr int32_t kStippleFactor = 16;
const float kQuad[20] = {-1, -1, 0, 0, 1, 1, -1, 0, 1, 1, -1, 1, 0, 0, 0, 1, 1, 0, 1, 0};

// Projection for a target whose height over width is `a`: x spans -1..1 and y spans -a..a, so a
// model unit covers the same number of pixels in both directions.
glm::mat4 OrthoFor(float a) { return glm::ortho(-1.0f, 1.0f, -a, a, 0.1f, 0.0f); }

// Number of UTF-8 characters in a text.
size_t Utf8Chars(const std::string& s) {
  // Counts every byte that is not a continuation byte (10xxxxxx), so "é", two bytes, counts once.
  size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) n++;
  return n;
}

bool RadiusRequired(int32_t kind) { return (kind >= 1 && kind <= 5) || (kind >= 8 && kind <= 10); }

}  // namespace

// ---- CShapeItem -----------------------------------------------------------------------------------

CShapeItem::CShapeItem(CItemShape* h, CBaseInst* inst) : CItemBase(nullptr, inst), holder(h) {
  SetName("CShapeItem");
  itemType = QOR_ITEM_SHAPE;
  // The shape starts with its parent video's movie position, in- and out-point and file duration
  // as its own.
  parentVideo = h ? h->parentVideo : nullptr;
  parentItem = parentVideo;
  if (parentVideo) {
    MoviePos = parentVideo->GetMoviePos();
    MediaPos = parentVideo->GetMediaPos();
    MediaEnd = parentVideo->GetMediaEnd();
    MediaDur = parentVideo->FileDur;
  }
}

CShapeItem::~CShapeItem() {
  // Releases the shape texture and the GL objects DrawGeometry makes on first use; a zero name
  // means the object was never made.
  itemgl::DeleteTexture(&texture);
  if (vertexBuffer) glDeleteBuffers(1, &vertexBuffer);
  if (vertexArray) glDeleteVertexArrays(1, &vertexArray);
}

// Empty override: reclipping keys leaves a shape's key lists unchanged.
void CShapeItem::ReclipKeys() {}

int32_t CShapeItem::SetMediaPos(int64_t t) {
  CItemBase::SetMediaPos(t);
  // MoviePos is the parent's movie position plus the shape's distance from the parent's in-point.
  // For example, a parent at movie 10000 with in-point 2000 and a shape in-point of 5000 gives
  // 13000.
  if (parentVideo) MoviePos = parentVideo->GetMoviePos() + MediaPos - parentVideo->GetMediaPos();
  return kOk;
}

int64_t CShapeItem::GetMoviePos() {
  if (!parentVideo) return MoviePos;
  // Worked out from the parent on every call, so a shape follows its parent when the parent moves.
  // An in-point before the parent's is clamped to the parent's movie start.
  return parentVideo->GetMoviePos() + std::max<int64_t>(0, MediaPos - parentVideo->GetMediaPos());
}

int64_t CShapeItem::GetMovieEnd() {
  // Without a parent, MediaEnd is added to MoviePos as a length.
  if (!parentVideo) return MoviePos + MediaEnd;
  // A positive MediaEnd is mapped like the in-point; zero or less falls back to the parent's own
  // movie end.
  if (MediaEnd > 0) return parentVideo->GetMoviePos() + std::max<int64_t>(0, MediaEnd - parentVideo->GetMediaPos());
  return parentVideo->GetMovieEnd();
}

void CShapeItem::ClearGeometry() {
  points.clear();
  valueCount = 0;
}

int32_t CShapeItem::Init(int32_t kind, const char* text) {
  // Needs a JSON object with a "shape" key; every other key has a default: radius 0.2, line width
  // 3, colour -1, no fill, no flash.
  if (!text) return kErrArg;
  CRellJson json;
  if (json.Parse(text, 0) != 0 || !json.GetRoot()) return kErrFormat;
  CJsonNode* root = json.GetRoot();
  if (!root->FindItem("shape")) return kErrFormat;
  const std::string name = root->GetString("shape", false, "");
  // The limit counts characters, not bytes.
  if (Utf8Chars(name) > (size_t)kNameChars) return kErrArg;
  shapeKind = kind;
  shapeName = name;
  radius = (float)root->GetDouble("radius", false, 0.2);
  lineWidth = root->GetInt("lineW", false, 3);
  color = (uint32_t)root->GetInt("color", false, -1);
  fill = root->GetInt("fillC", false, 0) > 0;
  flash = root->GetInt("flash", false, 0);
  // Style fields are set and the geometry cleared before the kind is checked, so a call with a bad
  // kind still leaves the shape empty with the new style.
  ClearGeometry();
  // lines chooses segments (1) or one square per point (0). loop joins consecutive points in a
  // ring (1) or pairs them into separate segments (0); see DrawGeometry.
  lines = loop = 1;
  if (kind < 1 || kind > 11) return kErrFailed;
  // Kinds that build their points from the radius need 0 < radius < 1; a NaN radius fails this
  // too.
  if (RadiusRequired(kind) && !(radius > 0 && radius < 1)) return kErrFormat;
  const float r = radius;
  std::vector<float> p;
  auto add = [&](float x, float y) {
    p.push_back(x);
    p.push_back(y);
  };
  const float c30 = std::cos(30 * kDegToRad), s30 = std::sin(30 * kDegToRad);
  const float c20 = std::cos(20 * kDegToRad), s20 = std::sin(20 * kDegToRad);
  // count is the number of floats kept, two per point; -1 means all that were added.
  int32_t count = -1;
  switch (kind) {
    // One horizontal segment of length 2r through the origin.
    case 1:
    case 10:
      loop = 0;
      add(-r, 0);
      add(r, 0);
      break;
    // Three points on a circle of radius r, at -150°, -30° and 90°, joined in a ring.
    case 2:
      add(-r * c30, -r * s30);
      add(r * c30, -r * s30);
      add(0, r);
      break;
    // Four separate edges of the 2r square, written as eight points so that each pair is one
    // segment. DrawOutline's corner widening depends on this order.
    case 3:
      loop = 0;
      add(-r, -r), add(r, -r), add(r, -r), add(r, r);
      add(r, r), add(-r, r), add(-r, r), add(-r, -r);
      break;
    case 4:
      // Ten points 36° apart, starting straight up and alternating between radius r and 2r/5,
      // joined in a ring.
      for (int i = 0; i < 10; i++) {
        const float ang = (90.0f + 36.0f * i) * kDegToRad;
        const float rr = (i % 2 == 0) ? r : 2 * r / 5;
        add(rr * std::cos(ang), rr * std::sin(ang));
      }
      break;
    case 5:
    case 11: {
      // Sampled every 0.001 rad and drawn as points: kind 5 a circle of radius r, kind 11 the
      // curve x = r·sin³t, y = r·(13cos t − 5cos 2t − 2cos 3t)/16.
      lines = 0;
      for (float t = 0; t <= 6.2831852f; t += 0.001f) {
        if (kind == 5) {
          add(r * std::cos(t), r * std::sin(t));
        } else {
          const float st = std::sin(t);
          add(r * st * st * st,
              r * (13.0f / 16 * std::cos(t) - 5.0f / 16 * std::cos(2 * t) - 2.0f / 16 * std::cos(3 * t)));
        }
      }
      // Fixed from the range and step (6.2831852 / 0.001 × 2, truncated to 12566) rather than
      // taken from p. The resize below cuts or zero-pads p to that length plus two.
      count = (int32_t)(6.2831852 / 0.001 * 2);
      break;
    }
    // No points: valueCount stays 0, and DrawGeometry draws nothing.
    case 6:
    case 7:
      break;
    case 8:
      // A shaft from -r to r, plus two strokes to (r,0) from the points 2r/3 out at ±20°, all as
      // separate segments.
      loop = 0;
      add(-r, 0), add(r, 0);
      add(2 * r / 3 * c20, 2 * r / 3 * s20), add(r, 0);
      add(2 * r / 3 * c20, -2 * r / 3 * s20), add(r, 0);
      break;
    case 9:
      // Seven points joined in a ring, spanning x from -r to 2r and y from -r to r.
      add(-r, -r / 2), add(2 * r / 3, -r / 2), add(r / 2, -r), add(2 * r, 0);
      add(r / 2, r), add(2 * r / 3, r / 2), add(-r, r / 2);
      break;
    default:
      break;
  }
  if (count < 0) count = (int32_t)p.size();
  if (count > 0) {
    // Two zero floats are appended past count, and valueCount leaves them out. For example, kind 2
    // gives six floats, so points holds eight and valueCount is 6.
    p.resize((size_t)count + 2, 0.0f);
    points = p;
    valueCount = count;
  }
  // Widens the stored minX..maxX, minY..maxY box to cover each point; GetBounds and
  // UpdateShapeHandles read this box.
  for (int32_t i = 0; i + 1 < valueCount; i += 2) {
    const float x = points[i], y = points[i + 1];
    minX = std::min(minX, x);
    maxX = std::max(maxX, x);
    maxY = std::max(maxY, y);
    minY = std::min(minY, y);
  }
  return kOk;
}

int32_t CShapeItem::BuildDescription() {
  CJsonNode node("");
  node.AddString("shape", shapeName.c_str());
  node.AddInt("type", shapeKind);
  node.AddDouble("radius", radius);
  node.AddInt("color", (int32_t)color);
  node.AddInt("lineW", lineWidth);
  node.AddInt("fillC", fill ? 1 : 0);
  node.AddInt("flash", flash);
  char buf[kDescriptionBytes];
  const int32_t n = node.Write(&node, buf, (int32_t)sizeof(buf));
  // A write error, or output that fills the whole buffer with no room for the terminator, leaves
  // an empty description.
  if (n < 0 || n >= (int32_t)sizeof(buf)) {
    description[0] = 0;
    return kErrArg;
  }
  std::memcpy(description, buf, (size_t)n);
  description[n] = 0;
  return kOk;
}

const char* CShapeItem::GetDescription() {
  // Rebuilt on every call, so it reflects the latest style values.
  BuildDescription();
  return description;
}

uint32_t CShapeItem::DrawColorAt(int64_t t) {
  // Alpha at t (0..100) becomes the top byte, for example 50 → 50·255/100 = 127. The colour's own
  // top byte is dropped.
  const uint32_t a = (uint32_t)(GetAlphaAt(t) * 255 / 100) & 0xFF;
  return (a << 24) | (color & 0xFFFFFF);
}

int32_t CShapeItem::SetParam(int32_t id, int32_t value, int64_t arg, void* data) {
  // Direct scaling applies only while no scale key exists; otherwise the id goes to the base. data
  // holds three floats: scale x, scale y and a handle corner index.
  if (id == QOR_PARAM_SCALE && keyfrmMovieScale.empty()) {
    if (!data) return kErrArg;
    const float* d = static_cast<const float*>(data);
    float old[8];
    // Saves the four handle corners, the first eight floats of vertices, before UpdateShapeHandles
    // recomputes them at time arg.
    std::memcpy(old, vertices, sizeof(old));
    vertexScaleX = d[0];
    vertexScaleY = d[1];
    qorRenderFrame f;
    f.time = arg;
    UpdateShapeHandles(&f);
    // The corner index comes as a float; anything but 0..3 (NaN, huge) names
    // no corner and is checked before it is converted.
    const int k = (d[2] >= 0.0f && d[2] <= 3.0f) ? (int)d[2] : -1;
    float dx = 0, dy = 0;
    if (k >= 0 && k <= 3) {
      // The position moves by how far the chosen corner moved. In x this is new minus old for
      // corners 0 and 1 and old minus new for 2 and 3; in y it is old minus new.
      dx = (k <= 1) ? vertices[2 * k] - old[2 * k] : old[2 * k] - vertices[2 * k];
      dy = old[2 * k + 1] - vertices[2 * k + 1];
    }
    // Per-kind factors adjust the vertical shift; other kinds use it as it is.
    if (shapeKind == 2) dy *= 2;
    if (shapeKind == 4) dy /= std::sin(54 * kDegToRad);
    if (shapeKind == 11) dy /= 1.3f;
    vertexPosX += dx;
    vertexPosY += dy;
    return kOk;
  }
  if (id == QOR_PARAM_SHAPE_PARAM) {
    if (!data) return kErrArg;
    CRellJson json;
    if (json.Parse(static_cast<const char*>(data), 0) != 0 || !json.GetRoot()) return kErrFormat;
    CJsonNode* root = json.GetRoot();
    // Only the style keys are applied, and a missing key keeps its current value. Kind, name,
    // radius and points stay as they are.
    lineWidth = root->GetInt("lineW", false, lineWidth);
    color = (uint32_t)root->GetInt("color", false, (int32_t)color);
    fill = root->GetInt("fillC", false, fill ? 1 : 0) > 0;
    flash = root->GetInt("flash", false, flash);
    return kOk;
  }
  return CItemBase::SetParam(id, value, arg, data);
}

int32_t CShapeItem::GetParam(int32_t id, int32_t* value, int64_t* arg, void* data) {
  switch (id) {
    case QOR_PARAM_CONTENT_SCALE: {
      if (!data) return kErrArg;
      float* out = static_cast<float*>(data);
      // Radius times the texture's width-to-height ratio, in both slots; for example, 0.2 at
      // 1920×1080 gives about 0.356. Before a texture size is known it is the radius itself.
      const float v = texHeight > 0 ? radius * ((float)texWidth / texHeight) : radius;
      out[0] = out[1] = v;
      return kOk;
    }
    case QOR_PARAM_SHAPE_PARAM: {
      if (!data || !value) return kErrArg;
      // *value is the buffer size in bytes. The text must fit with its terminator, so a 40-byte
      // text needs a size of at least 41; the buffer is zero-filled first.
      const int32_t cap = *value;
      BuildDescription();
      const size_t len = std::strlen(description);
      if (cap <= 0 || len >= (size_t)cap) return kErrArg;
      std::memset(data, 0, (size_t)cap);
      std::memcpy(data, description, len);
      return kOk;
    }
    case QOR_FLAG_SELECTED:
      // The answer is the result code itself: kOk when selected, kErrState otherwise.
      return IsSelected() ? kOk : kErrState;
    default:
      return CItemBase::GetParam(id, value, arg, data);
  }
}

int32_t CShapeItem::PrepareTexture(qorRenderFrame* f) {
  // The texture follows the frame size. A change drops it and the next line creates one at the new
  // size; a zero size leaves none, and the call fails.
  if (f->width != texWidth || f->height != texHeight) {
    itemgl::DeleteTexture(&texture);
    texWidth = f->width;
    texHeight = f->height;
  }
  if (!texture && texWidth > 0 && texHeight > 0) texture = itemgl::MakeTexture(texWidth, texHeight, GL_LINEAR);
  return texture ? kOk : kErrFailed;
}

void CShapeItem::UpdateTransform(qorRenderFrame* f) {
  // Multiplies onto the current transform; both callers reset it to identity first.
  const int64_t t = f->time;
  UpdatePositionAt(t);
  UpdateScaleAt(t);
  const int32_t angle = GetAngleAt(t);
  const float a = texWidth > 0 ? (float)texHeight / texWidth : 1.0f;
  // glm applies these right to left: scale, then rotation, then translation, then the projection.
  // y is multiplied by `a` so that a position of 1 reaches the top of the projection's -a..a
  // range.
  transform = glm::translate(transform, glm::vec3(vertexPosX, vertexPosY * a, 0));
  transform = glm::rotate(transform, angle * kDegToRad, glm::vec3(0, 0, 1));
  // Filled shapes skip the scale because DrawFilled has already drawn them scaled into the texture
  // this transform places.
  if (!fill) transform = glm::scale(transform, glm::vec3(vertexScaleX, vertexScaleY, 1));
  transform = OrthoFor(a) * transform;
}

void CShapeItem::DrawGeometry(CShaderImp* program, int32_t width, bool stipple) {
  // Core profiles have no wide lines or point smoothing: segments and points
  // become quads of the line width in window pixels, drawn untransformed.
  const int32_t n = valueCount / 2;
  // Points go through `transform` and from NDC to texture pixels; on a 1000×500 texture, NDC (0,0)
  // lands at (500,250). Without points or a texture size, nothing is drawn.
  if (n <= 0 || texWidth <= 0 || texHeight <= 0) return;
  std::vector<glm::vec2> win((size_t)n);
  for (int32_t i = 0; i < n; i++) {
    glm::vec4 p = transform * glm::vec4(points[2 * i], points[2 * i + 1], 0, 1);
    if (p.w != 0) p /= p.w;
    win[i] = glm::vec2((p.x + 1) * 0.5f * texWidth, (p.y + 1) * 0.5f * texHeight);
  }
  // Half the line width, at least 0.5 px; width 3 gives quads 3 px across.
  const float half = std::max(1, width) * 0.5f;
  std::vector<float> tri;
  auto toNdc = [&](glm::vec2 w) {
    tri.push_back(w.x / texWidth * 2 - 1);
    tri.push_back(w.y / texHeight * 2 - 1);
  };
  auto quad = [&](glm::vec2 a, glm::vec2 b, glm::vec2 c, glm::vec2 d) {
    toNdc(a), toNdc(b), toNdc(c), toNdc(b), toNdc(d), toNdc(c);
  };
  glm::vec2 stippleOrigin(0), stippleDir(1, 0);
  if (lines) {
    std::vector<std::pair<int, int>> segs;
    if (loop) {
      // Each point joins the next, and the last joins the first. With only two points, that
      // closing edge would repeat the first and is dropped.
      for (int32_t i = 0; i < n; i++) segs.emplace_back(i, (i + 1) % n);
      if (n == 2) segs.pop_back();
    } else {
      // Pairs (0,1), (2,3) and so on are separate segments; an odd last point is ignored.
      for (int32_t i = 0; i + 1 < n; i += 2) segs.emplace_back(i, i + 1);
    }
    for (auto& s : segs) {
      glm::vec2 a = win[s.first], b = win[s.second];
      glm::vec2 d = b - a;
      const float len = glm::length(d);
      // A zero-length segment has no direction and is skipped.
      if (len <= 0) continue;
      d /= len;
      // Both ends are offset by half the width along the normal, giving a rectangle as two
      // triangles.
      glm::vec2 nrm(-d.y * half, d.x * half);
      quad(a + nrm, a - nrm, b + nrm, b - nrm);
    }
    // The stipple runs along the first segment, starting at its first point.
    if (stipple && n >= 2 && glm::length(win[1] - win[0]) > 0) {
      stippleOrigin = win[0];
      stippleDir = glm::normalize(win[1] - win[0]);
    }
  } else {
    for (int32_t i = 0; i < n; i++) {
      // Each point becomes a square of the line width centred on it.
      glm::vec2 c = win[i];
      quad(c + glm::vec2(-half, -half), c + glm::vec2(half, -half), c + glm::vec2(-half, half),
           c + glm::vec2(half, half));
    }
  }
  if (tri.empty()) return;
  program->SetMat4("matTransvs", glm::mat4(1.0f));
  program->SetInt("stippleFactor", stipple ? kStippleFactor : 0);
  program->SetInt("stipplePattern", kStipplePattern);
  program->SetFloat2("stippleOrigin", stippleOrigin.x, stippleOrigin.y);
  program->SetFloat2("stippleDir", stippleDir.x, stippleDir.y);
  if (!vertexBuffer) glGenBuffers(1, &vertexBuffer);
  if (!vertexArray) glGenVertexArrays(1, &vertexArray);
  glBindVertexArray(vertexArray);
  glBindBuffer(GL_ARRAY_BUFFER, vertexBuffer);
  glBufferData(GL_ARRAY_BUFFER, (GLsizeiptr)(tri.size() * sizeof(float)), tri.data(), GL_STATIC_DRAW);
  const GLint pos = glGetAttribLocation(program->GetProgram(), "aVertexPos");
  const GLint tex = glGetAttribLocation(program->GetProgram(), "aTexturPos");
  // Only positions are in the buffer, two floats (8 bytes) per vertex. The texture-coordinate
  // attribute is switched off so it is not read from this buffer.
  if (tex >= 0) glDisableVertexAttribArray((GLuint)tex);
  if (pos >= 0) {
    glVertexAttribPointer((GLuint)pos, 2, GL_FLOAT, GL_FALSE, 8, (const void*)0);
    glEnableVertexAttribArray((GLuint)pos);
  }
  glDrawArrays(GL_TRIANGLES, 0, (GLsizei)(tri.size() / 2));
  // Stippling is switched off again so that later draws with this program are solid.
  program->SetInt("stippleFactor", 0);
}

int32_t CShapeItem::DrawOutline(qorRenderFrame* f, CShaderImp* program) {
  if (PrepareTexture(f) != kOk) return kErrFailed;
  glViewport(0, 0, texWidth, texHeight);
  glDisable(GL_BLEND);
  if (!itemgl::AttachTexture(texture)) return kErrFailed;
  glClearColor(0, 0, 0, 0);
  glClear(GL_COLOR_BUFFER_BIT);
  transform = glm::mat4(1.0f);
  UpdateTransform(f);
  program->SetInt("drawType", 1);
  program->SetInt("drawColor", (int32_t)DrawColorAt(f->time));
  if (shapeKind == kRectangle && valueCount >= 16 && texWidth > 0) {
    // The two horizontal edges reach past the corners by up to half the
    // line width, so that they overlap the vertical edges there.
    const std::vector<float> kept = points;
    // For example, line width 6 on a 1000-px-wide texture gives 3/1000 = 0.003; widths above 16
    // are held at 8/texWidth.
    const float g = std::min(lineWidth / 2.0f, 8.0f) / (float)texWidth;
    points[0] -= g;   // first point
    points[10] -= g;  // sixth point
    points[2] += g;   // second point
    points[8] += g;   // fifth point
    DrawGeometry(program, lineWidth, false);
    // The list is restored, so the widening never builds up across frames.
    points = kept;
  } else {
    // Kind 10 is the only outline drawn with a stipple.
    DrawGeometry(program, lineWidth, shapeKind == 10);
  }
  // The handles are refreshed after drawing, so they match this frame's transform.
  UpdateShapeHandles(f);
  return kOk;
}

int32_t CShapeItem::DrawFilled(qorRenderFrame* f, CShaderImp* program) {
  // Three passes follow. First the outline, 1 px wide and scaled only, goes into the shape
  // texture; then a fill pass goes into the holder's third stack texture; then that result is
  // drawn back through the full transform.
  if (PrepareTexture(f) != kOk) return kErrFailed;
  glViewport(0, 0, texWidth, texHeight);
  glDisable(GL_BLEND);
  if (!itemgl::AttachTexture(texture)) return kErrFailed;
  glClearColor(0, 0, 0, 0);
  glClear(GL_COLOR_BUFFER_BIT);
  UpdateScaleAt(f->time);
  // Scale only, with no position or rotation: the shape is filled about the centre and placed in
  // the last pass.
  transform = glm::scale(glm::mat4(1.0f), glm::vec3(vertexScaleX, vertexScaleY, 1));
  const uint32_t drawColor = DrawColorAt(f->time);
  program->SetInt("drawType", 1);
  program->SetInt("drawColor", (int32_t)drawColor);
  DrawGeometry(program, 1, false);

  RECTF b;
  // Bounds of the scaled outline, 5% larger, are turned from NDC into 0..1 texture coordinates, so
  // a left of -0.5 gives 0.25. pointTop receives the lower y edge and pointBottom the upper.
  GetBounds(&b, 1.05f);
  const float pl = (b.left + 1) / 2, pr = (b.right + 1) / 2, pt = (1 + b.bottom) / 2, pb = (1 + b.top) / 2;
  // Without the holder's third stack texture this returns kErrState after the outline pass has
  // already drawn.
  if (!holder || !holder->stackTex[2]) return kErrState;
  if (!itemgl::AttachTexture(holder->stackTex[2])) return kErrFailed;
  glClear(GL_COLOR_BUFFER_BIT);
  program->SetMat4("matTransvs", glm::mat4(1.0f));
  // Size of one texel of the holder's stack, which the fill pass renders into.
  program->SetFloat("texPointX", 1.0f / std::max(1, holder->stackWidth));
  program->SetFloat("texPointY", 1.0f / std::max(1, holder->stackHeight));
  program->SetFloat("pointLeft", pl);
  program->SetFloat("pointRight", pr);
  program->SetFloat("pointTop", pt);
  program->SetFloat("pointBottom", pb);
  program->SetInt("drawType", 2);
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, texture);
  program->SetInt("smpShape", 0);
  holder->SetupQuad();
  glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);

  if (!itemgl::AttachTexture(texture)) return kErrFailed;
  glClear(GL_COLOR_BUFFER_BIT);
  transform = glm::mat4(1.0f);
  UpdateTransform(f);
  program->SetMat4("matTransvs", transform);
  glBindTexture(GL_TEXTURE_2D, holder->stackTex[2]);
  program->SetInt("drawType", 0);
  holder->SetupQuad();
  glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  glBindTexture(GL_TEXTURE_2D, 0);
  UpdateShapeHandles(f);
  return kOk;
}

int32_t CShapeItem::DrawShape(qorRenderFrame* f, CShaderImp* program) {
  // Cleared first, so Draw's layering skips a shape that returns early this frame.
  drawn = 0;
  if (!f || !program) return kErrArg;
  // Nothing is drawn outside the shape's movie range; both ends count as inside.
  if (f->time < GetMoviePos() || f->time > GetMovieEnd()) return kErrState;
  if (CBaseInst::IsEditing(m_pBaseInst)) {
    // While editing, the shape always shows and the flash counters restart.
    flashTick = 0;
    flashCount = 0;
  } else if (flash > 0) {
    // Otherwise the count rises each time more than `flash` ticks have passed since the last rise,
    // and even counts hide the shape.
    const int64_t now = TimeGetTick();
    if (now - flashTick > flash) {
      flashTick = now;
      flashCount++;
    }
    if (flashCount % 2 == 0) return kOk;
  }
  const int32_t r = fill ? DrawFilled(f, program) : DrawOutline(f, program);
  // Set even when the draw call fails.
  drawn = 1;
  return r;
}

void CShapeItem::GetBounds(RECTF* out, float factor) {
  // The corners of the point box go through the current transform, after a scale about the origin
  // by `factor`. Starting at left 1, right -1, top -1, bottom 1, any corner within -1..1 replaces
  // those values; top ends as the largest y.
  const glm::mat4 m = transform * glm::scale(glm::mat4(1.0f), glm::vec3(factor, factor, 1));
  const glm::vec2 c[4] = {{minX, minY}, {maxX, minY}, {maxX, maxY}, {minX, maxY}};
  out->left = 1, out->top = -1, out->right = -1, out->bottom = 1;
  for (const auto& p : c) {
    glm::vec4 v = m * glm::vec4(p.x, p.y, 0, 1);
    out->left = std::min(out->left, v.x);
    out->right = std::max(out->right, v.x);
    out->top = std::max(out->top, v.y);
    out->bottom = std::min(out->bottom, v.y);
  }
}

void CShapeItem::UpdateShapeHandles(qorRenderFrame* f) {
  float x0 = minX, x1 = maxX, y1 = maxY, y0 = minY;
  // There are fourteen handle points. They are the four corners, two copies of a point a tenth of
  // the height below the bottom centre, then a pair 0.2 apart around the middle of each edge.
  const float cx = (x0 + x1) / 2, cy = (y0 + y1) / 2, h = (y0 - y1) * 0.1f;
  // Line kinds have no height, so their handle box gets a ±0.05 band.
  if (shapeKind == 1 || shapeKind == 10) {
    y1 = 0.05f;
    y0 = -0.05f;
  }
  const float p[28] = {x0,        y1,     x1,        y1, x1,        y0,        x0, y0,        cx, y0 + h,
                       cx,        y0 + h, cx - 0.1f, y0, cx + 0.1f, y0,        x1, cy - 0.1f, x1, cy + 0.1f,
                       cx - 0.1f, y1,     cx + 0.1f, y1, x0,        cy + 0.1f, x0, cy - 0.1f};
  const int64_t t = f ? f->time : 0;
  UpdatePositionAt(t);
  UpdateScaleAt(t);
  const int32_t angle = GetAngleAt(t);
  const float a = texWidth > 0 ? (float)texHeight / texWidth : 1.0f;
  const float sx = vertexScaleX != 0 ? vertexScaleX : 1.0f, sy = vertexScaleY != 0 ? vertexScaleY : 1.0f;
  glm::mat4 m = OrthoFor(a);
  m = glm::translate(m, glm::vec3(vertexPosX, vertexPosY * a, 0));
  m = glm::rotate(m, angle * kDegToRad, glm::vec3(0, 0, 1));
  m = glm::scale(m, glm::vec3(vertexScaleX, vertexScaleY, 1));
  // Together with the scale above, the total factor is s + 0.2, for example 2.2 for sx 2. A zero
  // scale is replaced by 1 only in the divisor.
  m = glm::scale(m, glm::vec3(1 + 0.2f / sx, 1 + 0.2f / sy, 1));
  for (int i = 0; i < 14; i++) {
    glm::vec4 v = m * glm::vec4(p[2 * i], p[2 * i + 1], 0, 1);
    vertices[2 * i] = v.x;
    // y is stored negated, flipping the projection's upward axis.
    vertices[2 * i + 1] = -v.y;
  }
  TransformVerticesToParent();
}

// ---- CItemShape -----------------------------------------------------------------------------------

CItemShape::CItemShape(CMovieTrack* trk, CItemBase* parent, CBaseInst* inst)
    : CItemBase(trk, inst), parentVideo(parent) {
  SetName("CItemShape");
  parentItem = parent;
  itemType = QOR_ITEM_SHAPE;
  std::snprintf(typeLabel, sizeof(typeLabel), "%s", "itemShape");
  if (parent) {
    // The stack starts at the parent video's size, and PrepareTextures resizes it to each frame.
    stackWidth = parent->videoWidth;
    stackHeight = parent->videoHeight;
  }
}

CItemShape::~CItemShape() {
  // Removed shapes are freed only here, together with the live ones.
  for (CShapeItem* s : shapes) delete s;
  for (CShapeItem* s : removed) delete s;
  delete program;
  for (GLuint& t : stackTex) itemgl::DeleteTexture(&t);
  if (vertexBuffer) glDeleteBuffers(1, &vertexBuffer);
  if (vertexArray) glDeleteVertexArrays(1, &vertexArray);
}

int32_t CItemShape::CopyFrom(CItemProp* src) { return CItemBase::CopyFrom(src); }

int32_t CItemShape::Count() {
  CAutoLock l(&lock);
  return (int32_t)shapes.size();
}

int32_t CItemShape::SetParam(int32_t id, int32_t value, int64_t arg, void* data) {
  switch (id) {
    case QOR_PARAM_SHAPE_ADD: {
      // value is the kind and data the JSON text for CShapeItem::Init. A shape that fails to
      // initialise is deleted, and the call returns kErrFailed.
      if (!data) return kErrArg;
      CAutoLock l(&lock);
      auto* s = new CShapeItem(this, m_pBaseInst);
      if (s->Init(value, static_cast<const char*>(data)) != kOk) {
        delete s;
        return kErrFailed;
      }
      // The new shape becomes the only selected one, so the delete and parameter ids act on it
      // next.
      for (CShapeItem* o : shapes) o->SetSelected(false);
      shapes.push_back(s);
      s->SetSelected(true);
      if (m_pBaseInst) CBaseInst::Notify(m_pBaseInst, kNotifyItemAdded, QOR_ITEM_SHAPE, 0, s, 0);
      return kOk;
    }
    case QOR_PARAM_SHAPE_DELETE: {
      // Acts only when value is negative and data is null; any other call returns kOk without
      // deleting.
      if (value >= 0 || data) return kOk;
      CAutoLock l(&lock);
      for (auto it = shapes.begin(); it != shapes.end();) {
        if ((*it)->IsSelected()) {
          // Selected shapes move to `removed` rather than being freed, so their pointers stay
          // valid until the holder is destroyed.
          removed.push_back(*it);
          it = shapes.erase(it);
        } else {
          ++it;
        }
      }
      return kOk;
    }
    case QOR_PARAM_SHAPE_PARAM: {
      CAutoLock l(&lock);
      for (CShapeItem* s : shapes)
        if (s->IsSelected()) s->SetParam(id, value, arg, data);
      return kOk;
    }
    default:
      return CItemBase::SetParam(id, value, arg, data);
  }
}

int32_t CItemShape::GetParam(int32_t id, int32_t* value, int64_t* arg, void* data) {
  // data points to a vector of shape pointers that is appended to, not cleared. With no time every
  // shape is listed; with one, only the shapes whose movie range includes it.
  if (id != QOR_PARAM_SHAPE_LIST) return CItemBase::GetParam(id, value, arg, data);
  if (!data) return kErrArg;
  auto* out = static_cast<std::vector<CShapeItem*>*>(data);
  for (CShapeItem* s : shapes)
    if (!arg || (s->GetMoviePos() <= *arg && s->GetMovieEnd() >= *arg)) out->push_back(s);
  return kOk;
}

float CItemShape::GetAspect() { return stackHeight > 0 ? (float)stackWidth / stackHeight : 1.0f; }

// Buffers are made on first use, and every call reloads the quad vertices into them for the
// program.
int32_t CItemShape::SetupQuad() {
  if (!program) return kErrFailed;
  if (!vertexBuffer) glGenBuffers(1, &vertexBuffer);
  if (!vertexArray) glGenVertexArrays(1, &vertexArray);
  itemgl::LoadQuad(program, vertexArray, vertexBuffer, kQuad);
  return kOk;
}

void CItemShape::PrepareTextures(qorRenderFrame* f) {
  // All stack textures share the frame's size. A change drops them, and they are recreated
  // together, with stackTex[0] standing for the whole set.
  if (f->width != stackWidth || f->height != stackHeight) {
    for (GLuint& t : stackTex) itemgl::DeleteTexture(&t);
    stackWidth = f->width;
    stackHeight = f->height;
  }
  if (!stackTex[0] && stackWidth > 0 && stackHeight > 0)
    for (GLuint& t : stackTex) t = itemgl::MakeTexture(stackWidth, stackHeight, GL_LINEAR);
}

int32_t CItemShape::CreateProgram() {
  // Built once and kept for the holder's lifetime.
  if (program) return kOk;
  return itemgl::BuildProgram(kShaderTransformVert, kShaderShapeFrag, &program);
}

// drawType 4 combines the stack on unit 0 with the frame's input texture on unit 1 into the
// target; bindings return to zero afterwards.
void CItemShape::Composite(qorRenderFrame* f, GLuint stack) {
  itemgl::AttachTexture(f->targetTexture);
  program->SetInt("drawType", 4);
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, stack);
  program->SetInt("smpShape", 0);
  glActiveTexture(GL_TEXTURE1);
  glBindTexture(GL_TEXTURE_2D, f->inTexture);
  program->SetInt("smpVideo", 1);
  program->SetMat4("matTransvs", glm::mat4(1.0f));
  SetupQuad();
  glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  glBindTexture(GL_TEXTURE_2D, 0);
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, 0);
}

int32_t CItemShape::Draw(qorRenderFrame* f) {
  if (!f) return kErrArg;
  CAutoLock l(&lock);
  if (shapes.empty()) return kErrState;
  // The program and stack textures are made lazily; without them, no shape is drawn.
  CreateProgram();
  PrepareTextures(f);
  if (!program || !stackTex[0]) return kErrState;
  // The caller's blend state is saved here and restored at the end.
  const GLboolean wasBlending = glIsEnabled(GL_BLEND);
  program->Use();
  glViewport(0, 0, stackWidth, stackHeight);
  itemgl::AttachTexture(stackTex[1]);
  glClearColor(0, 0, 0, 0);
  glClear(GL_COLOR_BUFFER_BIT);
  // Each shape renders into its own texture, and a filled one uses stackTex[2] as scratch; only
  // shapes shown this frame keep `drawn` set.
  for (CShapeItem* s : shapes) s->DrawShape(f, program);

  glViewport(0, 0, stackWidth, stackHeight);
  glEnable(GL_BLEND);
  glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
  itemgl::AttachTexture(stackTex[0]);
  glClear(GL_COLOR_BUFFER_BIT);
  program->SetMat4("matTransvs", glm::mat4(1.0f));
  // Drawn shapes are layered by ping-pong: each pass writes one stack texture while reading the
  // other. With three drawn shapes, pass one writes [1] reading the cleared [0], pass two writes
  // [0] reading [1], and pass three writes [1]. With none drawn, the cleared stackTex[0] is
  // composited.
  int32_t k = 1, last = 0;
  for (CShapeItem* s : shapes) {
    if (!s->drawn) continue;
    last = k % 2;
    k++;
    itemgl::AttachTexture(stackTex[last]);
    program->SetInt("drawType", 3);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, s->texture);
    program->SetInt("smpShape", 0);
    glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D, stackTex[(last + 1) % 2]);
    program->SetInt("smpVideo", 1);
    SetupQuad();
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  }
  glActiveTexture(GL_TEXTURE0);
  // lastStack keeps the final layered texture after Draw returns.
  lastStack = stackTex[last];
  // The stack replaces the target's earlier content rather than blending over it.
  glDisable(GL_BLEND);
  Composite(f, stackTex[last]);
  if (wasBlending) glEnable(GL_BLEND);
  program->Unuse();
  return kOk;
}
