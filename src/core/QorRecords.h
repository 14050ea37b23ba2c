// Records with a fixed byte layout that cross subsystem and module borders:
// the frame record handed to item drawing and the render modules, the
// subtitle text style, key-frame records, the application event record and
// the function tables filled by the exported factories (engine, render
// modules, view renderer).
//
// The render modules, the engine table and the view renderer are reached by
// code built separately from the program, so every size and offset below is
// part of an interface and is pinned with static_asserts. All records are
// little-endian x86-64 with natural alignment.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

struct AVBufferRef;

// ---------------------------------------------------------------------------
// RECTF: normalised rectangle {left, top, right, bottom} in 0..1 units of the
// picture it refers to, (0, 0) the top-left corner. Default: the unit square.
// Project files store it as an object with keys "left", "top", "right",
// "bottom".
// ---------------------------------------------------------------------------
struct RECTF {
  float left = 0.0f;
  float top = 0.0f;
  float right = 1.0f;
  float bottom = 1.0f;

  RECTF() = default;
  RECTF(float l, float t, float r, float b) : left(l), top(t), right(r), bottom(b) {}
};
static_assert(sizeof(RECTF) == 16, "RECTF is four floats");
static_assert(std::is_trivially_copyable<RECTF>::value, "RECTF is copied bytewise");

// ---------------------------------------------------------------------------
// qorRenderFrame (192 bytes)
//
// The frame record the timeline hands to every item it draws, which items
// hand on (as copies) to the render modules. The same record describes a
// decoded picture on its way from a decoder to the GL upload.
//
// Fields beyond the core set live in bytes that were reserved:
//   44  prepMode     preparation mode of a frame request (the monitor sends 3
//                    for normal rendering, 1 for fast rendering)
//   68  width2       second size pair: width (the export engine sets both size
//   88  height2      pairs to the movie size)
//   140 thumbWidth   thumbnail tile size of a thumbnail-strip request
//   172 thumbHeight
//   188 angle        rotation in whole degrees carried by an item's own frame
// In the window path (interface bitmaps to the window compositor) planes 0
// to 3 are the base, overlay A, overlay B and drag pictures; line size 3
// shares byte 44 with prepMode; dstRect left/top of 1.0 or more carry the
// interface zoom; the bitmap's tag rides in thumbWidth (140) and the
// present flag in thumbHeight (172).
// The 64-bit field at 80 has two readings: in a frame request and in every
// track's frame it is the exact export timestamp in microseconds (frame index
// x frame time + 1000 x range start), copied unchanged from the request; in
// the copies items hand to a render module it is the frame duration in ms.
// The four ints at 124 are the target area {x0, y0, x1, y1} in pixels (also
// called the pixel, picture or display rectangle; the monitor sends 0, 0,
// width, height); for a decoded picture they hold the crop left, top, right,
// bottom, and a thumbnail-strip request carries the tile width in x1.
// ---------------------------------------------------------------------------
struct qorRenderFrame {
  uint8_t* planes[4] = {nullptr, nullptr, nullptr, nullptr};  //   0 plane pointers
  int32_t lineSize[3] = {0, 0, 0};                            //  32 bytes per row
  int32_t prepMode = 0;                                       //  44 preparation mode
  int32_t pixKind = 0;                                        //  48 program's pixel kind
  uint32_t inTexture = 0;                                     //  52 GL texture beneath
  int32_t pictureNumber = 0;                                  //  56 carried unchanged
  int32_t width = 0;                                          //  60 pixels
  int32_t height = 0;                                         //  64 pixels
  int32_t width2 = 0;                                         //  68 second size pair
  int64_t time = 0;                                           //  72 timeline ms
  union {                                                     //  80
    int64_t duration;                                         // frame duration in ms (render-module copies)
    int64_t exportTimeUs;                                     // exact export timestamp in µs (requests, tracks)
  };
  int32_t height2 = 0;                 //  88 second size pair
  RECTF srcRect;                       //  92 part of the input to use
  RECTF dstRect;                       // 108 placement on the target
  int32_t viewport[4] = {0, 0, 0, 0};  // 124 x0, y0, x1, y1 (or crop)
  int32_t thumbWidth = 0;              // 140 thumbnail tile width
  int32_t colorRange = 0;              // 144 FFmpeg codes
  int32_t colorPrimaries = 0;          // 148
  int32_t colorTrc = 0;                // 152
  int32_t colorSpace = 0;              // 156
  uint32_t targetTexture = 0;          // 160 GL texture drawn into
  uint32_t targetFbo = 0;              // 164 framebuffer of the target
  int32_t avFormat = 0;                // 168 FFmpeg pixel format
  int32_t thumbHeight = 0;             // 172 thumbnail tile height
  AVBufferRef* hwFrames = nullptr;     // 176 hw frames context ref
  int32_t orientation = 0;             // 184 rotation code
  int32_t angle = 0;                   // 188 degrees

  // Every field zero, both rectangles the unit square.
  qorRenderFrame() : duration(0) {}
};
static_assert(sizeof(qorRenderFrame) == 192, "qorRenderFrame is 192 bytes");
static_assert(std::is_standard_layout<qorRenderFrame>::value, "fixed layout");
static_assert(std::is_trivially_copyable<qorRenderFrame>::value, "copied by value");
static_assert(offsetof(qorRenderFrame, planes) == 0, "layout");
static_assert(offsetof(qorRenderFrame, lineSize) == 32, "layout");
static_assert(offsetof(qorRenderFrame, prepMode) == 44, "layout");
static_assert(offsetof(qorRenderFrame, pixKind) == 48, "layout");
static_assert(offsetof(qorRenderFrame, inTexture) == 52, "layout");
static_assert(offsetof(qorRenderFrame, pictureNumber) == 56, "layout");
static_assert(offsetof(qorRenderFrame, width) == 60, "layout");
static_assert(offsetof(qorRenderFrame, height) == 64, "layout");
static_assert(offsetof(qorRenderFrame, width2) == 68, "layout");
static_assert(offsetof(qorRenderFrame, time) == 72, "layout");
static_assert(offsetof(qorRenderFrame, duration) == 80, "layout");
static_assert(offsetof(qorRenderFrame, exportTimeUs) == 80, "layout");
static_assert(offsetof(qorRenderFrame, height2) == 88, "layout");
static_assert(offsetof(qorRenderFrame, srcRect) == 92, "layout");
static_assert(offsetof(qorRenderFrame, dstRect) == 108, "layout");
static_assert(offsetof(qorRenderFrame, viewport) == 124, "layout");
static_assert(offsetof(qorRenderFrame, thumbWidth) == 140, "layout");
static_assert(offsetof(qorRenderFrame, colorRange) == 144, "layout");
static_assert(offsetof(qorRenderFrame, colorPrimaries) == 148, "layout");
static_assert(offsetof(qorRenderFrame, colorTrc) == 152, "layout");
static_assert(offsetof(qorRenderFrame, colorSpace) == 156, "layout");
static_assert(offsetof(qorRenderFrame, targetTexture) == 160, "layout");
static_assert(offsetof(qorRenderFrame, targetFbo) == 164, "layout");
static_assert(offsetof(qorRenderFrame, avFormat) == 168, "layout");
static_assert(offsetof(qorRenderFrame, thumbHeight) == 172, "layout");
static_assert(offsetof(qorRenderFrame, hwFrames) == 176, "layout");
static_assert(offsetof(qorRenderFrame, orientation) == 184, "layout");
static_assert(offsetof(qorRenderFrame, angle) == 188, "layout");

// Pixel kind the timeline writes when the input is the composer's current
// picture.
constexpr int32_t QOR_FRAME_KIND_COMPOSED = 26;

// ---------------------------------------------------------------------------
// Key-frame records. `pos` is the key's place on the item's media axis
// (in-point + timeline time - item start), `Src` the media time it stands on,
// both in ms. Lists stay sorted by `pos`.
// ---------------------------------------------------------------------------
struct qorValueKey {
  int64_t pos = 0;
  int64_t Src = 0;
  int32_t val = 0;
};
static_assert(sizeof(qorValueKey) == 24, "layout");
static_assert(offsetof(qorValueKey, val) == 16, "layout");

struct qorPointKey {
  int64_t pos = 0;
  int64_t Src = 0;
  float ptx = 0.0f;
  float pty = 0.0f;
};
static_assert(sizeof(qorPointKey) == 24, "layout");
static_assert(offsetof(qorPointKey, ptx) == 16, "layout");
static_assert(offsetof(qorPointKey, pty) == 20, "layout");

struct qorRectKey {
  int64_t pos = 0;
  int64_t Src = 0;
  RECTF rect;  // a new key holds the unit square
};
static_assert(sizeof(qorRectKey) == 32, "layout");
static_assert(offsetof(qorRectKey, rect) == 16, "layout");

// ---------------------------------------------------------------------------
// qorSubttProp (536 bytes): the text style of a subtitle, shared by the
// subtitle item, the project files, tracks, the subtitle render module and
// the font panel. Texts are std::string (32 bytes on this platform).
//
// Members named by their project-file keys come first (up to `Align`, plus
// maxWRatio and maxHRatio); the rest belongs to the renderer and the
// on-canvas editor. Some of those members are known under two names; the
// anonymous unions give both.
// ---------------------------------------------------------------------------
using qorSubttLines = std::vector<std::vector<RECTF>>;

// The plain members; qorSubttProp adds the ownership of the layout-box list.
struct qorSubttPropData {
  int32_t version = 0;             //   0 "version"
  int32_t pad4_ = 0;               //   4
  std::string Path;                //   8 "Path": style package folder
  std::string Text;                //  40 "Text"
  std::string fontName;            //  72 "fontName"
  std::string Font;                // 104 "Font": font file
  float baseSize = 0.0f;           // 136 "baseSize": size relative to the picture
  float posX = 0.0f;               // 140 "posX" (-1..1)
  float posY = 0.0f;               // 144 "posY" (-1..1)
  float Scale = 0.0f;              // 148 "Scale"
  float Angle = 0.0f;              // 152 "Angle" (degrees)
  uint8_t colorRed = 0;            // 156 "colorRed"
  uint8_t colorGreen = 0;          // 157 "colorGreen"
  uint8_t colorBlue = 0;           // 158 "colorBlue"
  uint8_t pad159_ = 0;             // 159
  int32_t Alpha = 0;               // 160 "Alpha" 0..255
  uint8_t Bold = 0;                // 164 "Bold"
  uint8_t Underline = 0;           // 165 "Underline"
  uint8_t Italic = 0;              // 166 "Italic"
  uint8_t Border = 0;              // 167 "Border": outline on
  int32_t boardWidth = 0;          // 168 "boardWidth": outline width
  uint8_t boardColorRed = 0;       // 172 "boardColorRed"
  uint8_t boardColorGreen = 0;     // 173 "boardColorGreen"
  uint8_t boardColorBlue = 0;      // 174 "boardColorBlue"
  uint8_t Box = 0;                 // 175 "Box": background box on
  uint8_t boxColorRed = 0;         // 176 "boxColorRed"
  uint8_t boxColorGreen = 0;       // 177 "boxColorGreen"
  uint8_t boxColorBlue = 0;        // 178 "boxColorBlue"
  uint8_t boxColorApha = 0;        // 179 "boxColorApha": box opacity
  uint8_t Shadow = 0;              // 180 "Shadow"
  uint8_t shadowColorRed = 0;      // 181 "shadowColorRed"
  uint8_t shadowColorGreen = 0;    // 182 "shadowColorGreen"
  uint8_t shadowColorBlue = 0;     // 183 "shadowColorBlue"
  uint8_t shadowColorAlpha = 0;    // 184 "shadowColorAlpha"
  uint8_t pad185_[3] = {0, 0, 0};  // 185
  int32_t shadowBlue = 0;          // 188 "shadowBlue": shadow blur
  int32_t shadowDist = 0;          // 192 "shadowDist"
  int32_t shadowRotate = 0;        // 196 "shadowRotate" (degrees)
  int32_t codeSpace = 0;           // 200 "codeSpace": letter spacing
  int32_t lineSpace = 0;           // 204 "lineSpace"
  int32_t Align = 0;               // 208 "Align"
  int32_t posterMode = 0;          // 212 not 0: render at posterTime
  int64_t posterTime = 0;          // 216 ms
  std::string stylePath;           // 224 folder of the item's style package
  std::string rendText[3];         // 256 further texts of the renderer
  int64_t charPhaseDelay = 0;      // 352 per-character phase delay, ms
  uint8_t reserved360_[16] = {};   // 360
  union {                          // 376 set by the on-canvas editor
    uint8_t layoutChanged;         //     lay the text out again
    uint8_t caretVisible;          //     draw the edit caret
    uint8_t cursorShow;
  };
  uint8_t pad377_[3] = {0, 0, 0};  // 377
  union {                          // 380 caret line length (-1 by default)
    int32_t caretLineLen;
    int32_t caretPrevLine;
  };
  union {  // 384 caret index in the text
    int32_t caretIndex;
    int32_t cursorIndex;
  };
  union {  // 388 caret line (-1: after the last glyph)
    int32_t caretLine;
    int32_t cursorLine;
  };
  union {  // 392 caret column (-1: after the last glyph)
    int32_t caretColumn;
    int32_t cursorColumn;
  };
  int32_t fontPixelSize = 0;    // 396 glyph pixel size of the last render
  int32_t reserved400_ = 0;     // 400
  RECTF textRect;               // 404 text box (unit square at construction)
  int32_t reserved420_ = 0;     // 420
  union {                       // 424 layout boxes: one list of character
    qorSubttLines* lineRects;   //     boxes per line, refilled at every
    qorSubttLines* glyphLines;  //     layout; owned by the record
  };
  float outlinePoints[10] = {};  // 432 four corners and a handle point (x, y)
  union {                        // 472 item span on the timeline, ms
    int64_t startTime;
    int64_t showStart;
  };
  union {  // 480
    int64_t endTime;
    int64_t showEnd;
  };
  float maxWRatio = 0.0f;         // 488 "maxWRatio"
  float maxHRatio = 0.0f;         // 492 "maxHRatio"
  float textCenterX = 0.0f;       // 496 text frame centre from the output centre
  float textCenterY = 0.0f;       // 500
  float alignOffsetX = 0.0f;      // 504 alignment shift of the text box
  float alignOffsetY = 0.0f;      // 508
  float transformShiftX = 0.0f;   // 512 owned by the transform effect
  float transformShiftY = 0.0f;   // 516
  uint8_t reserved520_[16] = {};  // 520

  // Texts empty, text box the unit square, every other member zero.
  qorSubttPropData()
      : layoutChanged(0),
        caretLineLen(0),
        caretIndex(0),
        caretLine(0),
        caretColumn(0),
        lineRects(nullptr),
        startTime(0),
        endTime(0) {}
};

// The record owns its layout-box list: made on first write
// (MutableLineRects), freed with the record and copied with it.
struct qorSubttProp : qorSubttPropData {
  qorSubttProp() = default;
  ~qorSubttProp() { delete lineRects; }
  qorSubttProp(const qorSubttProp& o) : qorSubttPropData(o) {
    lineRects = o.lineRects ? new qorSubttLines(*o.lineRects) : nullptr;
  }
  qorSubttProp& operator=(const qorSubttProp& o) {
    if (this == &o) return *this;
    qorSubttLines* own = lineRects;
    qorSubttPropData::operator=(o);
    lineRects = own;
    if (o.lineRects)
      MutableLineRects() = *o.lineRects;
    else {
      delete lineRects;
      lineRects = nullptr;
    }
    return *this;
  }
  // The layout-box list, made when the record has none.
  qorSubttLines& MutableLineRects() {
    if (!lineRects) lineRects = new qorSubttLines;
    return *lineRects;
  }
};
static_assert(sizeof(std::string) == 32, "texts of qorSubttProp are 32 bytes");
static_assert(sizeof(qorSubttProp) == 536, "qorSubttProp is 536 bytes");
static_assert(offsetof(qorSubttProp, Path) == 8, "layout");
static_assert(offsetof(qorSubttProp, Text) == 40, "layout");
static_assert(offsetof(qorSubttProp, fontName) == 72, "layout");
static_assert(offsetof(qorSubttProp, Font) == 104, "layout");
static_assert(offsetof(qorSubttProp, baseSize) == 136, "layout");
static_assert(offsetof(qorSubttProp, Angle) == 152, "layout");
static_assert(offsetof(qorSubttProp, colorRed) == 156, "layout");
static_assert(offsetof(qorSubttProp, Alpha) == 160, "layout");
static_assert(offsetof(qorSubttProp, Bold) == 164, "layout");
static_assert(offsetof(qorSubttProp, Border) == 167, "layout");
static_assert(offsetof(qorSubttProp, boardWidth) == 168, "layout");
static_assert(offsetof(qorSubttProp, boardColorRed) == 172, "layout");
static_assert(offsetof(qorSubttProp, Box) == 175, "layout");
static_assert(offsetof(qorSubttProp, boxColorRed) == 176, "layout");
static_assert(offsetof(qorSubttProp, boxColorApha) == 179, "layout");
static_assert(offsetof(qorSubttProp, Shadow) == 180, "layout");
static_assert(offsetof(qorSubttProp, shadowColorRed) == 181, "layout");
static_assert(offsetof(qorSubttProp, shadowColorAlpha) == 184, "layout");
static_assert(offsetof(qorSubttProp, shadowBlue) == 188, "layout");
static_assert(offsetof(qorSubttProp, shadowDist) == 192, "layout");
static_assert(offsetof(qorSubttProp, shadowRotate) == 196, "layout");
static_assert(offsetof(qorSubttProp, codeSpace) == 200, "layout");
static_assert(offsetof(qorSubttProp, lineSpace) == 204, "layout");
static_assert(offsetof(qorSubttProp, Align) == 208, "layout");
static_assert(offsetof(qorSubttProp, stylePath) == 224, "layout");
static_assert(offsetof(qorSubttProp, layoutChanged) == 376, "layout");
static_assert(offsetof(qorSubttProp, caretLineLen) == 380, "layout");
static_assert(offsetof(qorSubttProp, caretIndex) == 384, "layout");
static_assert(offsetof(qorSubttProp, caretLine) == 388, "layout");
static_assert(offsetof(qorSubttProp, caretColumn) == 392, "layout");
static_assert(offsetof(qorSubttProp, textRect) == 404, "layout");
static_assert(offsetof(qorSubttProp, lineRects) == 424, "layout");
static_assert(offsetof(qorSubttProp, outlinePoints) == 432, "layout");
static_assert(offsetof(qorSubttProp, startTime) == 472, "layout");
static_assert(offsetof(qorSubttProp, endTime) == 480, "layout");
static_assert(offsetof(qorSubttProp, maxWRatio) == 488, "layout");
static_assert(offsetof(qorSubttProp, maxHRatio) == 492, "layout");

// ---------------------------------------------------------------------------
// qorSubttText: one sentence of a subtitle item (kept in sentence order in a
// CObjectList<qorSubttText>; project files store the list as "subTextList").
// ---------------------------------------------------------------------------
struct qorSubttText {
  std::string Text;                       // "Text"
  int64_t Start = 0;                      // "Start": ms within the item
  int64_t End = 2000;                     // "End": ms within the item
  qorSubttProp* subttTextProp = nullptr;  // own style, owned by the sentence
  uint8_t selected = 0;                   // selected for editing
  int32_t SpeechType = 0;                 // "SpeechType": 0 none
  std::string SpeechFile;                 // "SpeechFile"
  int32_t keyfrmAngle = 0;                // "keyfrmAngle": degrees
  int32_t keyfrmAlpha = 100;              // "keyfrmAlpha": 0..100
  float vertexPosX = 0.0f;                // "vertexPosX"
  float vertexPosY = 0.0f;                // "vertexPosY"
  float vertexScaleX = 1.0f;              // "vertexScaleX"
  float vertexScaleY = 1.0f;              // "vertexScaleY"
  int32_t enterType = 0;                  // "enterType"
  int32_t leaveType = 0;                  // "leaveType"
  int32_t enterTime = 1000;               // "enterTime": ms
  int32_t leaveTime = 1000;               // "leaveTime": ms
};

// ---------------------------------------------------------------------------
// qorEventItem (32 bytes): an application event or engine notification.
// ---------------------------------------------------------------------------
struct qorEventItem {
  int32_t code = 0;      //  0 event code
  int32_t value = 0;     //  4 first argument
  int64_t param = 0;     //  8 second argument
  void* data = nullptr;  // 16 third argument (text, view, record or none)
  int32_t delay = 0;     // 24 at posting: delay in ms (< 0 handle at once);
                         //    once queued: the due tick (<= 0 due at once)
  int32_t pad_ = 0;      // 28
};
static_assert(sizeof(qorEventItem) == 32, "qorEventItem is 32 bytes");
static_assert(offsetof(qorEventItem, value) == 4, "layout");
static_assert(offsetof(qorEventItem, param) == 8, "layout");
static_assert(offsetof(qorEventItem, data) == 16, "layout");
static_assert(offsetof(qorEventItem, delay) == 24, "layout");

// Host notification callback: (user pointer, event, handle at once on the
// calling thread instead of queueing).
typedef int32_t (*qorNotifyFn)(void* user, qorEventItem* event, int32_t sync);
// A callback slot that is stored but whose calls carry no fixed signature.
typedef void (*qorGenericFn)(void);

// Version word of every function table below.
constexpr uint32_t QOR_TABLE_VERSION = 0x10000000;

// ---------------------------------------------------------------------------
// Render modules
// ---------------------------------------------------------------------------

// qorRndInitInfo (16 bytes): handed to a module's Init.
struct qorRndInitInfo {
  int32_t flag = 1;            // 0 always 1
  int32_t pad_ = 0;            // 4
  const char* path = nullptr;  // 8 package or style folder (UTF-8) or null
};
static_assert(sizeof(qorRndInitInfo) == 16, "qorRndInitInfo is 16 bytes");
static_assert(offsetof(qorRndInitInfo, path) == 8, "layout");

// qorEffectParam (16 bytes): per-frame record of effect and filter items.
struct qorEffectParam {
  int32_t flag = 1;        //  0 always 1
  int32_t time = 0;        //  4 ms since the item start
  int32_t duration = 0;    //  8 item duration in ms
  float intensity = 1.0f;  // 12
};
static_assert(sizeof(qorEffectParam) == 16, "qorEffectParam is 16 bytes");
static_assert(offsetof(qorEffectParam, time) == 4, "layout");
static_assert(offsetof(qorEffectParam, duration) == 8, "layout");
static_assert(offsetof(qorEffectParam, intensity) == 12, "layout");

// qorSwitchParam (16 bytes): per-frame record of transition items. Its first
// three fields sit where qorEffectParam keeps flag, time and duration.
struct qorSwitchParam {
  int32_t version = 1;  //  0 always 1
  int32_t elapsed = 0;  //  4 ms since the transition's start
  int32_t length = 0;   //  8 transition length in ms
  uint8_t overlap = 0;  // 12 1 in overlap mode
  uint8_t pad_[3] = {0, 0, 0};
};
static_assert(sizeof(qorSwitchParam) == 16, "qorSwitchParam is 16 bytes");
static_assert(offsetof(qorSwitchParam, elapsed) == offsetof(qorEffectParam, time), "layout");
static_assert(offsetof(qorSwitchParam, length) == offsetof(qorEffectParam, duration), "layout");
static_assert(offsetof(qorSwitchParam, overlap) == 12, "layout");

// qorColorParam (40 bytes): the colour block of colour items and of the
// video item's colour settings, handed to the colour module with each frame.
// Values are whole hundredths. The item model knows it as qorColorProp and
// its first and last fields also as `on` and `Color9`.
struct qorColorParam {
  union {  //  0 the items set 1; not read by the renderer
    int32_t kind;
    int32_t on;
  };
  int32_t Temp;        //  4
  int32_t Hue;         //  8
  int32_t Bright;      // 12
  int32_t Contrast;    // 16
  int32_t HighLight;   // 20
  int32_t Shadow;      // 24
  int32_t Saturation;  // 28
  int32_t Sharpness;   // 32
  union {              // 36
    int32_t Vignette;
    int32_t Color9;
  };
};
using qorColorProp = qorColorParam;
static_assert(sizeof(qorColorParam) == 40, "qorColorParam is 40 bytes");
static_assert(std::is_trivially_copyable<qorColorParam>::value, "copied bytewise");
static_assert(offsetof(qorColorParam, on) == 0, "layout");
static_assert(offsetof(qorColorParam, Temp) == 4, "layout");
static_assert(offsetof(qorColorParam, Hue) == 8, "layout");
static_assert(offsetof(qorColorParam, Bright) == 12, "layout");
static_assert(offsetof(qorColorParam, Contrast) == 16, "layout");
static_assert(offsetof(qorColorParam, HighLight) == 20, "layout");
static_assert(offsetof(qorColorParam, Shadow) == 24, "layout");
static_assert(offsetof(qorColorParam, Saturation) == 28, "layout");
static_assert(offsetof(qorColorParam, Sharpness) == 32, "layout");
static_assert(offsetof(qorColorParam, Vignette) == 36, "layout");
static_assert(offsetof(qorColorParam, Color9) == 36, "layout");

// qorImageParam (104 bytes): per-frame parameters of the image module. The
// image item allocates it zero-filled, sets version 1 and opacity 1.0, and
// rewrites the input fields before every Rend; the module writes the output
// points.
struct qorImageParam {
  int32_t version = 1;                //   0 always 1
  int32_t time = 0;                   //   4 ms since the item start
  int32_t duration = 0;               //   8 media duration in ms
  float rotation = 0.0f;              //  12 degrees
  float centerX = 0.0f;               //  16
  float centerY = 0.0f;               //  20 (the item stores its y negated)
  float scaleX = 0.0f;                //  24
  float scaleY = 0.0f;                //  28
  uint8_t flipV = 0;                  //  32
  uint8_t flipH = 0;                  //  33
  uint8_t pad34_[2] = {0, 0};         //  34
  float outPoints[10] = {};           //  36 corners TL, TR, BR, BL, then a handle point (x, y)
  uint8_t pad76_[4] = {0, 0, 0, 0};   //  76
  int64_t startTime = 0;              //  80 item start on the timeline, ms
  int64_t endTime = 0;                //  88 item end on the timeline, ms
  float opacity = 1.0f;               //  96 0..1
  uint8_t pad100_[4] = {0, 0, 0, 0};  // 100
};
static_assert(sizeof(qorImageParam) == 104, "qorImageParam is 104 bytes");
static_assert(std::is_trivially_copyable<qorImageParam>::value, "copied bytewise");
static_assert(offsetof(qorImageParam, time) == 4, "layout");
static_assert(offsetof(qorImageParam, duration) == 8, "layout");
static_assert(offsetof(qorImageParam, rotation) == 12, "layout");
static_assert(offsetof(qorImageParam, centerX) == 16, "layout");
static_assert(offsetof(qorImageParam, centerY) == 20, "layout");
static_assert(offsetof(qorImageParam, scaleX) == 24, "layout");
static_assert(offsetof(qorImageParam, scaleY) == 28, "layout");
static_assert(offsetof(qorImageParam, flipV) == 32, "layout");
static_assert(offsetof(qorImageParam, flipH) == 33, "layout");
static_assert(offsetof(qorImageParam, outPoints) == 36, "layout");
static_assert(offsetof(qorImageParam, startTime) == 80, "layout");
static_assert(offsetof(qorImageParam, endTime) == 88, "layout");
static_assert(offsetof(qorImageParam, opacity) == 96, "layout");

// Operations of the render-module records. Each takes the handle first and
// answers 0 or an error code (ImageRndGetDuration answers a duration).
// Init of the effect, image and transition modules; the colour module's Init
// has the same shape and ignores the pointer.
typedef int32_t (*qorRndInitFn)(void* handle, int32_t reserved, const qorRndInitInfo* info);
// Init of the subtitle module: also fills the caller's text style.
typedef int32_t (*qorRndSubttInitFn)(void* handle, int32_t reserved, const qorRndInitInfo* info, qorSubttProp* prop);
// Rend of the effect (qorEffectParam*), image (qorImageParam*), colour
// (qorColorParam*) and subtitle (qorSubttProp*) modules.
typedef int32_t (*qorRndRendFn)(void* handle, qorRenderFrame* frame, void* param);
// Rend of the transition module: from frame, to frame, item parameters.
typedef int32_t (*qorRndSwitchRendFn)(void* handle, qorRenderFrame* from, qorRenderFrame* to, void* param);
// Third operation of the image module: the sticker's length in ms.
typedef int32_t (*qorRndGetDurationFn)(void* handle);
// Third operation of the subtitle module.
typedef int32_t (*qorRndSetFontFn)(void* handle, const char* fontFile, qorSubttProp* prop);

// qorRndModule: filled by a module's create export. The colour, effect and
// transition modules use the first 32 bytes (two operations); the image and
// subtitle modules use all 40 (three operations). Callers always provide the
// full 40 bytes; a two-operation module leaves the third slot untouched.
struct qorRndModule {
  uint32_t version = 0;    // 0 QOR_TABLE_VERSION
  uint32_t pad_ = 0;       // 4
  void* handle = nullptr;  // 8 the renderer object
  union {                  // 16
    qorRndInitFn Init;
    qorRndSubttInitFn SubttInit;
  };
  union {  // 24
    qorRndRendFn Rend;
    qorRndSwitchRendFn SwitchRend;
  };
  union {  // 32 (40-byte records only)
    qorRndGetDurationFn GetDuration;
    qorRndSetFontFn SetFont;
  };

  qorRndModule() : Init(nullptr), Rend(nullptr), GetDuration(nullptr) {}
};
constexpr size_t QOR_RND_MODULE_SIZE2 = 32;  // two operations
constexpr size_t QOR_RND_MODULE_SIZE3 = 40;  // three operations
static_assert(sizeof(qorRndModule) == QOR_RND_MODULE_SIZE3, "qorRndModule is 40 bytes");
static_assert(offsetof(qorRndModule, handle) == 8, "layout");
static_assert(offsetof(qorRndModule, Init) == 16, "layout");
static_assert(offsetof(qorRndModule, Rend) == 24, "layout");
static_assert(offsetof(qorRndModule, GetDuration) == QOR_RND_MODULE_SIZE2, "layout");

// ---------------------------------------------------------------------------
// qorEngineApi (256 bytes): the engine table filled by qorCreateEngine.
// Every operation takes the engine handle first, except GetItemPicture,
// SetParam and GetParam, which take an item handle first. Times are int64 ms.
// ---------------------------------------------------------------------------
struct qorEngineApi {
  uint32_t version = 0;    // 0 QOR_TABLE_VERSION
  uint32_t pad_ = 0;       // 4
  void* handle = nullptr;  // 8 the engine

  int32_t (*SetCallbacks)(void* eng, void* user, qorNotifyFn notify,
                          qorGenericFn further) = nullptr;                                     //  16
  int32_t (*SetCallbacksEx)(void* eng, void* user, qorGenericFn a, qorGenericFn b) = nullptr;  // 24
  int32_t (*OpenProject)(void* eng, const char* path, int32_t flags) = nullptr;                //  32
  int32_t (*SaveProject)(void* eng, const char* path, int32_t flags) = nullptr;                //  40
  void* (*GetTrack)(void* eng, int32_t trackId) = nullptr;                                     //  48
  int32_t (*RemoveTrack)(void* eng, void* track) = nullptr;                                    //  56
  void* (*AddItem)(void* eng, void* track, const char* path, int32_t type,
                   int64_t start) = nullptr;                                         //  64
  int32_t (*DeleteItem)(void* eng, void* item) = nullptr;                            //  72
  int32_t (*MoveItem)(void* eng, void* item, void* track, int64_t start) = nullptr;  //  80
  int32_t (*SplitItem)(void* eng, void* item, int64_t time, int32_t mode,
                       void** newItem) = nullptr;      //  88
  int64_t (*GetPosition)(void* eng) = nullptr;         //  96
  int64_t (*Seek)(void* eng, int64_t time) = nullptr;  // 104
  int64_t (*GetDuration)(void* eng) = nullptr;         // 112
  int32_t (*Reserved1)(void* eng) = nullptr;           // 120
  int32_t (*Reserved2)(void* eng) = nullptr;           // 128
  int32_t (*RenderAt)(void* eng, int64_t time, int32_t size1, int32_t size2,
                      int32_t mode) = nullptr;                                // 136
  int32_t (*RenderFrame)(void* eng, qorRenderFrame* request) = nullptr;       // 144
  int32_t (*ReadAudio)(void* eng, void* block) = nullptr;                     // 152
  int32_t (*StartPreview)(void* eng) = nullptr;                               // 160
  int32_t (*StartExport)(void* eng, const char* path) = nullptr;              // 168
  int32_t (*Stop)(void* eng) = nullptr;                                       // 176
  int32_t (*GetTrackCount)(void* eng) = nullptr;                              // 184
  void* (*GetTrackAt)(void* eng, int32_t index, int32_t* trackId) = nullptr;  // 192
  int32_t (*GetItemCount)(void* eng, void* track) = nullptr;                  // 200
  void* (*GetItemAt)(void* eng, void* track, int32_t index) = nullptr;        // 208
  int32_t (*SetInfo)(void* eng, int32_t code, int32_t value, int64_t arg,
                     void* ptr) = nullptr;  // 216
  int32_t (*GetInfo)(void* eng, int32_t code, int32_t* outInt, int64_t* outI64,
                     void* ptr) = nullptr;  // 224
  int32_t (*GetItemPicture)(void* item, int64_t time, int32_t mode,
                            qorRenderFrame* target) = nullptr;  // 232
  int32_t (*SetParam)(void* item, int32_t id, int32_t value, int64_t arg,
                      void* data) = nullptr;  // 240
  int32_t (*GetParam)(void* item, int32_t id, int32_t* outInt, int64_t* time,
                      void* data) = nullptr;  // 248
};
static_assert(sizeof(qorEngineApi) == 256, "qorEngineApi is 256 bytes");
static_assert(offsetof(qorEngineApi, handle) == 8, "layout");
static_assert(offsetof(qorEngineApi, SetCallbacks) == 16, "layout");
static_assert(offsetof(qorEngineApi, GetTrack) == 48, "layout");
static_assert(offsetof(qorEngineApi, GetDuration) == 112, "layout");
static_assert(offsetof(qorEngineApi, RenderAt) == 136, "layout");
static_assert(offsetof(qorEngineApi, RenderFrame) == 144, "layout");
static_assert(offsetof(qorEngineApi, GetTrackCount) == 184, "layout");
static_assert(offsetof(qorEngineApi, SetInfo) == 216, "layout");
static_assert(offsetof(qorEngineApi, GetItemPicture) == 232, "layout");
static_assert(offsetof(qorEngineApi, SetParam) == 240, "layout");
static_assert(offsetof(qorEngineApi, GetParam) == 248, "layout");

// ---------------------------------------------------------------------------
// qorFlagPos (24 bytes): one timeline flag. The timeline keeps its flags in
// ascending time order and owns each flag's text.
// ---------------------------------------------------------------------------
struct qorFlagPos {
  int64_t pos = 0;       //  0 time in ms
  uint8_t flag = 0;      //  8 cleared whenever a flag is made
  uint8_t pad_[7] = {};  //  9
  char* text = nullptr;  // 16 the flag's own text, or null
};
static_assert(sizeof(qorFlagPos) == 24, "qorFlagPos is 24 bytes");
static_assert(offsetof(qorFlagPos, flag) == 8, "layout");
static_assert(offsetof(qorFlagPos, text) == 16, "layout");

// ---------------------------------------------------------------------------
// qorViewRndModule (96 bytes): the view-renderer record filled by
// qorCreateViewRnd. Every operation takes the root view handle first.
// ---------------------------------------------------------------------------
// Receives every finished interface frame: (user pointer, frame, flag).
typedef int32_t (*qorViewFrameFn)(void* user, qorRenderFrame* frame, int32_t flag);

struct qorViewRndModule {
  uint32_t version = 0;    // 0 QOR_TABLE_VERSION
  uint32_t pad_ = 0;       // 4
  void* handle = nullptr;  // 8 the root view

  int32_t (*SetFrameCallback)(void* view, void* user, qorViewFrameFn cb) = nullptr;  // 16
  int32_t (*OpenLastDraft)(void* view, const char* path, const char* name,
                           int32_t mode) = nullptr;  // 24
  int32_t (*Start)(void* view, const char* layout, int32_t flags, float scaleX,
                   float scaleY) = nullptr;                                // 32
  int32_t (*Resize)(void* view, int32_t width, int32_t height) = nullptr;  // 40
  int32_t (*Step)(void* view, int32_t code) = nullptr;                     // 48
  int32_t (*Mouse)(void* view, int32_t code, int32_t x, int32_t y, int32_t a,
                   int32_t b) = nullptr;                                                  // 56
  int32_t (*Key)(void* view, int32_t key, int32_t action, int32_t mods) = nullptr;        // 64
  int32_t (*Char)(void* view, int32_t codePoint, int32_t reserved) = nullptr;             // 72
  int32_t (*SetValue)(void* view, int32_t id, int32_t a, int64_t b, void* c) = nullptr;   // 80
  int32_t (*Reserved)(void* view, int32_t a, int64_t b, int64_t c, int64_t d) = nullptr;  // 88
};
static_assert(sizeof(qorViewRndModule) == 96, "qorViewRndModule is 96 bytes");
static_assert(offsetof(qorViewRndModule, handle) == 8, "layout");
static_assert(offsetof(qorViewRndModule, SetFrameCallback) == 16, "layout");
static_assert(offsetof(qorViewRndModule, Step) == 48, "layout");
static_assert(offsetof(qorViewRndModule, SetValue) == 80, "layout");
static_assert(offsetof(qorViewRndModule, Reserved) == 88, "layout");
