// Timeline item type codes and item property ids.
//
// Every item property is read and written by a 32-bit id through one setter
// and one getter (CItemBase::SetParam / CItemBase::GetParam):
//   Set (id, int value, int64 time, void* data)
//   Get (id, int* out, int64* time, void* data)
// Ints and flags travel in `value`, times in ms (and key-frame times) in
// `time`, everything wider through `data`. The same ids are used by the views,
// the engine table, the item classes and the project and key-frame code.
//
// Id groups by their high part:
//   0x1xxxx item values and per-item operations
//   0x2xxxx item structure and key-frame lists (0x215xx, 0x216xx key lists)
//   0x3xxxx times (ms)
//   0x4xxxx interactive operations and flags
//
// A few ids are known under a second name in parts of the program that were
// written against a different vocabulary; those aliases are listed at the end
// and carry the same numbers.
#pragma once
#include <cstdint>
#include "core/Result.h"

// ---------------------------------------------------------------------------
// Item type codes (the int property `itemType`, read with QOR_PARAM_ITEM_TYPE)
// ---------------------------------------------------------------------------
constexpr int32_t QOR_ITEM_VIDEO = 1;    // video clip or picture (CItemVideo)
constexpr int32_t QOR_ITEM_AUDIO = 2;    // audio clip (CItemAudio)
constexpr int32_t QOR_ITEM_IMAGE = 3;    // image or sticker (CItemImage)
constexpr int32_t QOR_ITEM_SUBTT = 4;    // subtitle (CItemSubtt)
constexpr int32_t QOR_ITEM_FILTER = 5;   // filter (CItemFilter)
constexpr int32_t QOR_ITEM_EFFECT = 6;   // effect (CItemEffect)
constexpr int32_t QOR_ITEM_SWITCH = 7;   // transition (CItemSwitch)
constexpr int32_t QOR_ITEM_COLOR = 8;    // colour correction (CItemColor)
constexpr int32_t QOR_ITEM_SUBTT2 = 9;   // subtitle: same item as 4, which reports 4
constexpr int32_t QOR_ITEM_MASK = 100;   // mask of a video item (never on a track)
constexpr int32_t QOR_ITEM_SHAPE = 200;  // vector shape (holder and each shape)

// Length at creation, ms, of the kinds that have a fixed one (video and audio
// start at 0 until their media is opened).
constexpr int64_t QOR_ITEM_LEN_IMAGE = 1999;
constexpr int64_t QOR_ITEM_LEN_SUBTT = 1999;
constexpr int64_t QOR_ITEM_LEN_FILTER = 5000;
constexpr int64_t QOR_ITEM_LEN_EFFECT = 5000;
constexpr int64_t QOR_ITEM_LEN_SWITCH = 1000;
constexpr int64_t QOR_ITEM_LEN_COLOR = 5000;

// Kind labels: the prefix of new display names (UTF-8).
constexpr const char* QOR_ITEM_LABEL_VIDEO = "视频";
constexpr const char* QOR_ITEM_LABEL_AUDIO = "音乐";
constexpr const char* QOR_ITEM_LABEL_IMAGE = "贴纸";
constexpr const char* QOR_ITEM_LABEL_SUBTT = "字幕";
constexpr const char* QOR_ITEM_LABEL_FILTER = "滤镜";
constexpr const char* QOR_ITEM_LABEL_EFFECT = "特效";
constexpr const char* QOR_ITEM_LABEL_SWITCH = "转场";
constexpr const char* QOR_ITEM_LABEL_COLOR = "调色";
constexpr const char* QOR_ITEM_LABEL_MASK = "itemMask";

// ---------------------------------------------------------------------------
// Item values and per-item operations (0x1xxxx)
// ---------------------------------------------------------------------------
constexpr int32_t QOR_PARAM_ITEM_TYPE = 0x10000;        // get int: type code
constexpr int32_t QOR_PARAM_ITEM_NAME = 0x10001;        // get data <- text pointer
constexpr int32_t QOR_PARAM_MEDIA_DUR = 0x10002;        // get time <- usable media length
constexpr int32_t QOR_PARAM_VIDEO_WIDTH = 0x10003;      // get int
constexpr int32_t QOR_PARAM_VIDEO_HEIGHT = 0x10004;     // get int
constexpr int32_t QOR_PARAM_FRAME_TIME = 0x10005;       // get int (time <- 1000 when given)
constexpr int32_t QOR_PARAM_FILE_NAME = 0x10006;        // get data <- full media path
constexpr int32_t QOR_PARAM_MEDIA_REPLACE = 0x10007;    // set data = path
constexpr int32_t QOR_PARAM_THUMB_STRIP = 0x10008;      // set value, time = range, data = qorRenderFrame
constexpr int32_t QOR_PARAM_ITEM_ID = 0x10009;          // get int
constexpr int32_t QOR_PARAM_SAMPLE_RATE = 0x1000A;      // get int
constexpr int32_t QOR_PARAM_CHANNELS = 0x1000B;         // get int
constexpr int32_t QOR_PARAM_MEDIA_RECORD = 0x1000C;     // get int, data: media-pool record (wave data)
constexpr int32_t QOR_PARAM_AUDIO_DETACH = 0x1000D;     // set value or data = request; get int
constexpr int32_t QOR_PARAM_AUDIO_TRACK_NUM = 0x1000E;  // get int
constexpr int32_t QOR_PARAM_AUDIO_TRACK_SEL = 0x1000F;  // set/get int
constexpr int32_t QOR_PARAM_SPEECH_TYPE = 0x10010;      // set/get int
constexpr int32_t QOR_PARAM_SPEECH_FILE = 0x10011;      // set data = path; get data <- path
constexpr int32_t QOR_PARAM_AUDIO_SPEED = 0x10012;      // set/get data = double
constexpr int32_t QOR_PARAM_DENOISE = 0x10013;          // set/get int 0..3
constexpr int32_t QOR_PARAM_IS_PICTURE = 0x10015;       // get int
constexpr int32_t QOR_PARAM_GROUP = 0x10016;            // set value
constexpr int32_t QOR_PARAM_HAS_SUBITEMS = 0x10017;     // get int
constexpr int32_t QOR_PARAM_EDIT_MODE = 0x10019;        // set/get int
constexpr int32_t QOR_PARAM_MEDIA_MISSING = 0x1001A;    // get int
constexpr int32_t QOR_PARAM_SAVE_PRESET = 0x1001B;      // set data = path
constexpr int32_t QOR_PARAM_RIPPLE_REMOVE = 0x10020;    // set
constexpr int32_t QOR_PARAM_ITEM_MEDIA = 0x10021;       // set/get int
constexpr int32_t QOR_PARAM_FLAG = 0x10022;             // set value, time; get data <- list pointer
constexpr int32_t QOR_PARAM_ITEM_HIDE = 0x10025;        // set/get int
constexpr int32_t QOR_PARAM_GROUP_INDEX = 0x10026;      // get int: index of the item's group
constexpr int32_t QOR_PARAM_ITEM_TOP_VIEW = 0x10027;    // set/get int
constexpr int32_t QOR_PARAM_USE_AUDIO = 0x10031;        // set (video)/get int
constexpr int32_t QOR_PARAM_MOVIE_RECT = 0x10032;       // get/set data = RECTF
constexpr int32_t QOR_PARAM_VIDEO_RECT = 0x10033;       // set/get data = RECTF
constexpr int32_t QOR_PARAM_RECT_IN_PARENT = 0x10034;   // get data <- RECTF
constexpr int32_t QOR_PARAM_VERTICES = 0x10035;         // get time = count, data <- floats
constexpr int32_t QOR_PARAM_POSITION = 0x10037;         // set/get data = two floats
constexpr int32_t QOR_PARAM_SCALE = 0x10038;            // set/get data = two floats
constexpr int32_t QOR_PARAM_CONTENT_RATIO = 0x1003A;    // get data <- two floats
constexpr int32_t QOR_PARAM_MATRIX = 0x1003B;           // get data <- 64 bytes
constexpr int32_t QOR_PARAM_CONTENT_SCALE = 0x1003C;    // get data <- two floats
constexpr int32_t QOR_PARAM_QUAD = 0x1003D;             // get data <- eight floats
constexpr int32_t QOR_PARAM_CROP_SHIFT = 0x1003E;       // crop box shift
constexpr int32_t QOR_PARAM_CROP = 0x1003F;             // set value, time, data = RECTF; get RECTF
constexpr int32_t QOR_PARAM_ANGLE = 0x10040;            // set value; get int
constexpr int32_t QOR_PARAM_FLIP_X = 0x10041;           // set (video)/get int
constexpr int32_t QOR_PARAM_FLIP_Y = 0x10042;           // set (video)/get int
constexpr int32_t QOR_PARAM_ALPHA = 0x10043;            // set value; get int 0..100
constexpr int32_t QOR_PARAM_SPEED = 0x10044;            // set/get data = double
constexpr int32_t QOR_PARAM_UPEND = 0x10045;            // set value, data = path; get int, data
constexpr int32_t QOR_PARAM_VALUE = 0x10046;            // set value; get int 0..100
constexpr int32_t QOR_PARAM_POS_OFFSET = 0x10047;       // set/get data = two floats
constexpr int32_t QOR_PARAM_RESET = 0x1004A;            // set
constexpr int32_t QOR_PARAM_SUBTEXT = 0x1004C;          // set/get data = record pointer
constexpr int32_t QOR_PARAM_ITEM_PREV = 0x1004D;        // set/get data = item pointer
constexpr int32_t QOR_PARAM_ITEM_NEXT = 0x1004E;        // set/get data = item pointer
constexpr int32_t QOR_PARAM_TRACK = 0x1004F;            // set data = track, time
constexpr int32_t QOR_PARAM_COLOR = 0x10050;            // get/set data = 40-byte colour block
constexpr int32_t QOR_PARAM_COLOR_TEMP = 0x10051;
constexpr int32_t QOR_PARAM_COLOR_HUE = 0x10052;
constexpr int32_t QOR_PARAM_COLOR_BRIGHT = 0x10053;
constexpr int32_t QOR_PARAM_COLOR_CONTRAST = 0x10054;
constexpr int32_t QOR_PARAM_COLOR_HIGHLIGHT = 0x10055;
constexpr int32_t QOR_PARAM_COLOR_SHADOW = 0x10056;
constexpr int32_t QOR_PARAM_COLOR_SATURATION = 0x10057;
constexpr int32_t QOR_PARAM_COLOR_SHARPNESS = 0x10058;
constexpr int32_t QOR_PARAM_COLOR_9 = 0x10059;
constexpr int32_t QOR_PARAM_FACE = 0x1005C;    // set/get data = 20-byte face block
constexpr int32_t QOR_PARAM_REPEAT = 0x10064;  // set value, data = double; get int, data
constexpr int32_t QOR_PARAM_MASK = 0x10066;    // get data <- mask item pointer
constexpr int32_t QOR_PARAM_ENTER_TYPE = 0x10067;
constexpr int32_t QOR_PARAM_ENTER_TIME = 0x10068;
constexpr int32_t QOR_PARAM_LEAVE_TYPE = 0x10069;
constexpr int32_t QOR_PARAM_LEAVE_TIME = 0x1006A;
constexpr int32_t QOR_PARAM_MASK_TYPE = 0x10075;      // set value = kind, time = size, data
constexpr int32_t QOR_PARAM_MASK_BLUR = 0x10076;      // set/get int 0..100
constexpr int32_t QOR_PARAM_MASK_REVERSE = 0x10077;   // set/get int
constexpr int32_t QOR_PARAM_MASK_CORNER = 0x10078;    // set/get int 0..100 (file key maskAngle)
constexpr int32_t QOR_PARAM_KEY_COLOR = 0x10079;      // set value = 0xRRGGBB
constexpr int32_t QOR_PARAM_KEY_TOLERANCE = 0x1007A;  // set value percent
constexpr int32_t QOR_PARAM_KEY_STRENGTH = 0x1007B;   // set value percent
constexpr int32_t QOR_PARAM_MASK_ENSURE = 0x1007C;    // set value = mask kind
constexpr int32_t QOR_PARAM_MASK_POINTS = 0x1007D;    // get data: polyline points
constexpr int32_t QOR_PARAM_TEXT_FONT_FILE = 0x10081;
constexpr int32_t QOR_PARAM_TEXT_COLOR = 0x10082;
constexpr int32_t QOR_PARAM_TEXT_BOLD = 0x10083;
constexpr int32_t QOR_PARAM_TEXT_UNDERLINE = 0x10084;
constexpr int32_t QOR_PARAM_TEXT_ITALIC = 0x10085;
constexpr int32_t QOR_PARAM_TEXT_ALPHA = 0x10086;
constexpr int32_t QOR_PARAM_TEXT_CHAR_SPACE = 0x10087;
constexpr int32_t QOR_PARAM_TEXT_LINE_SPACE = 0x10088;
constexpr int32_t QOR_PARAM_TEXT_ALIGN = 0x10089;
constexpr int32_t QOR_PARAM_SUBTITLES = 0x10090;  // set data = text or file; get data <- SRT
constexpr int32_t QOR_PARAM_SENTENCES = 0x10091;  // get data <- sentence list pointer
constexpr int32_t QOR_PARAM_TEXT_BORDER = 0x10092;
constexpr int32_t QOR_PARAM_TEXT_BORDER_COLOR = 0x10093;
constexpr int32_t QOR_PARAM_TEXT_BORDER_WIDTH = 0x10094;
constexpr int32_t QOR_PARAM_TEXT_SHADOW = 0x10095;
constexpr int32_t QOR_PARAM_TEXT_SHADOW_COLOR = 0x10096;
constexpr int32_t QOR_PARAM_TEXT_SHADOW_ALPHA = 0x10097;
constexpr int32_t QOR_PARAM_TEXT_SHADOW_BLUR = 0x10098;
constexpr int32_t QOR_PARAM_TEXT_SHADOW_DIST = 0x10099;
constexpr int32_t QOR_PARAM_TEXT_SHADOW_ANGLE = 0x10100;
constexpr int32_t QOR_PARAM_TEXT_BOX = 0x10101;
constexpr int32_t QOR_PARAM_TEXT_BOX_COLOR = 0x10102;
constexpr int32_t QOR_PARAM_TEXT_BOX_ALPHA = 0x10103;
constexpr int32_t QOR_PARAM_TEXT = 0x10104;  // set data = UTF-8 (within 248 bytes)
constexpr int32_t QOR_PARAM_TEXT_FONT_NAME = 0x10105;
constexpr int32_t QOR_PARAM_FRAME_NUMBER = 0x10106;    // set/get int
constexpr int32_t QOR_PARAM_SHOW_TIME = 0x10107;       // set/get int
constexpr int32_t QOR_PARAM_SPEED_CURVE = 0x10200;     // set value = speed type, time, data
constexpr int32_t QOR_PARAM_CURVE_TYPE = 0x10201;      // set/get int
constexpr int32_t QOR_PARAM_SHAPE_ADD = 0x10210;       // set value = shape kind, data
constexpr int32_t QOR_PARAM_SHAPE_DELETE = 0x10211;    // set value < 0
constexpr int32_t QOR_PARAM_SHAPE_PARAM = 0x10212;     // set/get data = parameter text
constexpr int32_t QOR_PARAM_SHAPE_LIST = 0x10220;      // get time, data <- list
constexpr int32_t QOR_PARAM_VOLUME = 0x10301;          // set/get data = float dB
constexpr int32_t QOR_PARAM_FADE_IN = 0x10302;         // set/get int seconds
constexpr int32_t QOR_PARAM_FADE_OUT = 0x10303;        // set/get int seconds
constexpr int32_t QOR_PARAM_MUTE = 0x10304;            // set/get int
constexpr int32_t QOR_PARAM_RESAMPLE_SPEED = 0x10306;  // set/get int
constexpr int32_t QOR_PARAM_FILTER_VALUE = 0x10400;    // as QOR_PARAM_VALUE on filters
constexpr int32_t QOR_PARAM_EFFECT_VALUE = 0x10501;    // as QOR_PARAM_VALUE on effects
constexpr int32_t QOR_PARAM_EFFECT_INSIDE = 0x10502;   // set/get int
constexpr int32_t QOR_PARAM_SWITCH_OVERLAP = 0x10601;  // set/get int

// ---------------------------------------------------------------------------
// Item structure (0x201xx)
// ---------------------------------------------------------------------------
constexpr int32_t QOR_PARAM_ATTACH_NEW = 0x20100;     // set data = request
constexpr int32_t QOR_PARAM_ATTACH_REMOVE = 0x20101;  // set data = item
constexpr int32_t QOR_PARAM_ATTACH_MOVE = 0x20102;    // set value, time, data = item
constexpr int32_t QOR_PARAM_PARENT = 0x20103;         // get data <- item pointer
constexpr int32_t QOR_PARAM_SUBITEM_AT = 0x20105;     // get int in = index, data <- item
constexpr int32_t QOR_PARAM_SUBTT_MERGE = 0x20106;    // set data = subtitle item
constexpr int32_t QOR_PARAM_SPEECH_SUBTT = 0x20107;   // set value, time, data = request
constexpr int32_t QOR_PARAM_SHOW_ITEMS = 0x20116;     // set/get int

// ---------------------------------------------------------------------------
// Key-frame lists (0x215xx, 0x216xx). Set: one key at `time` with `value`
// (the key's value, or the mode for point and rectangle lists). Get: the list
// pointer through data and, for value lists, the value at `time` in the int.
// ---------------------------------------------------------------------------
constexpr int32_t QOR_KEYS_FLAG_POS = 0x21500;        // qorValueKey
constexpr int32_t QOR_KEYS_VIDEO_POSITION = 0x21502;  // qorRectKey (crop box over time)
constexpr int32_t QOR_KEYS_ANGLE = 0x21503;           // qorValueKey
constexpr int32_t QOR_KEYS_ALPHA = 0x21504;           // qorValueKey
constexpr int32_t QOR_KEYS_VALUE = 0x21505;           // qorValueKey
constexpr int32_t QOR_KEYS_SCALE = 0x21506;           // qorPointKey
constexpr int32_t QOR_KEYS_POSITION = 0x21507;        // qorPointKey
constexpr int32_t QOR_KEYS_COLOR_TEMP = 0x21550;      // colour lists in the order of 0x10051..
constexpr int32_t QOR_KEYS_COLOR_HUE = 0x21551;
constexpr int32_t QOR_KEYS_COLOR_BRIGHT = 0x21552;
constexpr int32_t QOR_KEYS_COLOR_CONTRAST = 0x21553;
constexpr int32_t QOR_KEYS_COLOR_HIGHLIGHT = 0x21554;
constexpr int32_t QOR_KEYS_COLOR_SHADOW = 0x21555;
constexpr int32_t QOR_KEYS_COLOR_SATURATION = 0x21556;
constexpr int32_t QOR_KEYS_COLOR_SHARPNESS = 0x21557;
constexpr int32_t QOR_KEYS_COLOR_9 = 0x21558;
constexpr int32_t QOR_KEYS_FILTER_VALUE = 0x215A0;  // as QOR_KEYS_VALUE on filters
constexpr int32_t QOR_KEYS_EFFECT_VALUE = 0x215B0;  // as QOR_KEYS_VALUE on effects
constexpr int32_t QOR_KEYS_VOLUME = 0x21600;        // qorPointKey (volume, 0)
constexpr int32_t QOR_KEYS_RETIME = 0x21660;        // set value = list id, time, data = key

// ---------------------------------------------------------------------------
// Times (0x3xxxx), all in ms
// ---------------------------------------------------------------------------
constexpr int32_t QOR_TIME_TRIMMING = 0x30010;        // set value: edge drag in progress
constexpr int32_t QOR_TIME_MEDIA_POS = 0x30011;       // in-point
constexpr int32_t QOR_TIME_MEDIA_END = 0x30012;       // out-point
constexpr int32_t QOR_TIME_MEDIA_RANGE = 0x30013;     // in-point and length
constexpr int32_t QOR_TIME_MOVIE_POS = 0x30021;       // start on the timeline
constexpr int32_t QOR_TIME_MOVIE_END = 0x30022;       // end on the timeline
constexpr int32_t QOR_TIME_MOVIE_DUR = 0x30023;       // length on the timeline
constexpr int32_t QOR_TIME_MOVIE_TO_MEDIA = 0x30024;  // timeline time -> media time
constexpr int32_t QOR_TIME_MEDIA_TO_MOVIE = 0x30025;  // media time -> timeline time
constexpr int32_t QOR_TIME_OFFSET_POS = 0x30026;      // offset against the parent
constexpr int32_t QOR_TIME_RAW_MEDIA_POS = 0x30031;   // stored in-point (no speed mapping)
constexpr int32_t QOR_TIME_RAW_MEDIA_END = 0x30032;   // stored out-point (no speed mapping)

// ---------------------------------------------------------------------------
// Interactive operations and flags (0x4xxxx)
// ---------------------------------------------------------------------------
constexpr int32_t QOR_FLAG_FREEZE = 0x40049;      // set value, time = record; get
constexpr int32_t QOR_FLAG_SELECTED = 0x4004A;    // set value > 0 selects; get 0 / qor::kErrState
constexpr int32_t QOR_FLAG_TEXT_KEY = 0x4004B;    // set value = key code, time
constexpr int32_t QOR_FLAG_TEXT_CLICK = 0x4004C;  // set value = x, time = y
constexpr int32_t QOR_FLAG_TEXT_CHAR = 0x4004D;   // set value = UTF-16 character

// ---------------------------------------------------------------------------
// Second names of the same ids.
// ---------------------------------------------------------------------------
constexpr int32_t QOR_PARAM_REPLACE_MEDIA = QOR_PARAM_MEDIA_REPLACE;
constexpr int32_t QOR_PARAM_WAVE_DATA = QOR_PARAM_MEDIA_RECORD;
constexpr int32_t QOR_PARAM_NOISE = QOR_PARAM_DENOISE;
constexpr int32_t QOR_PARAM_AUDIO_NOISE = QOR_PARAM_DENOISE;
constexpr int32_t QOR_PARAM_MERGE_SELECTED = QOR_PARAM_GROUP;
constexpr int32_t QOR_PARAM_IS_GROUP = QOR_PARAM_HAS_SUBITEMS;
constexpr int32_t QOR_PARAM_TEXT_EDIT = QOR_PARAM_EDIT_MODE;
constexpr int32_t QOR_PARAM_LOAD_FAILED = QOR_PARAM_MEDIA_MISSING;
constexpr int32_t QOR_PARAM_STILL = QOR_PARAM_MEDIA_MISSING;
constexpr int32_t QOR_PARAM_FLAGS = QOR_PARAM_FLAG;
constexpr int32_t QOR_PARAM_RECT_MOVIE = QOR_PARAM_MOVIE_RECT;
constexpr int32_t QOR_PARAM_KEYS_CLEARED = QOR_PARAM_RESET;
constexpr int32_t QOR_PARAM_SUB_TEXT = QOR_PARAM_SUBTEXT;
constexpr int32_t QOR_PARAM_SUBTT_CURRENT = QOR_PARAM_SUBTEXT;
constexpr int32_t QOR_PARAM_MASK_FEATHER = QOR_PARAM_MASK_BLUR;
constexpr int32_t QOR_PARAM_MASK_ANGLE = QOR_PARAM_MASK_CORNER;
constexpr int32_t QOR_PARAM_CUTOUT_COLOR = QOR_PARAM_KEY_COLOR;
constexpr int32_t QOR_PARAM_CUTOUT_DIFF = QOR_PARAM_KEY_TOLERANCE;
constexpr int32_t QOR_PARAM_CUTOUT_STRENGTH = QOR_PARAM_KEY_TOLERANCE;
constexpr int32_t QOR_PARAM_CUTOUT_EDGE = QOR_PARAM_KEY_STRENGTH;
constexpr int32_t QOR_PARAM_SUBTT_FONT_FILE = QOR_PARAM_TEXT_FONT_FILE;
constexpr int32_t QOR_PARAM_SUBTT_COLOR = QOR_PARAM_TEXT_COLOR;
constexpr int32_t QOR_PARAM_SUBTT_BOLD = QOR_PARAM_TEXT_BOLD;
constexpr int32_t QOR_PARAM_SUBTT_UNDERLINE = QOR_PARAM_TEXT_UNDERLINE;
constexpr int32_t QOR_PARAM_SUBTT_ITALIC = QOR_PARAM_TEXT_ITALIC;
constexpr int32_t QOR_PARAM_SUBTT_ALPHA = QOR_PARAM_TEXT_ALPHA;
constexpr int32_t QOR_PARAM_SUBTT_CODE_SPACE = QOR_PARAM_TEXT_CHAR_SPACE;
constexpr int32_t QOR_PARAM_TEXT_CODE_SPACE = QOR_PARAM_TEXT_CHAR_SPACE;
constexpr int32_t QOR_PARAM_SUBTT_LINE_SPACE = QOR_PARAM_TEXT_LINE_SPACE;
constexpr int32_t QOR_PARAM_SUBTT_ALIGN = QOR_PARAM_TEXT_ALIGN;
constexpr int32_t QOR_PARAM_SUBTITLE_FILE = QOR_PARAM_SUBTITLES;
constexpr int32_t QOR_PARAM_SUBTT_FILE = QOR_PARAM_SUBTITLES;
constexpr int32_t QOR_PARAM_SRT_FILE = QOR_PARAM_SUBTITLES;
constexpr int32_t QOR_PARAM_SUBTT_TEXTS = QOR_PARAM_SENTENCES;
constexpr int32_t QOR_PARAM_SUBTT_LIST = QOR_PARAM_SENTENCES;
constexpr int32_t QOR_PARAM_SUB_TEXT_LIST = QOR_PARAM_SENTENCES;
constexpr int32_t QOR_PARAM_SUBTT_BORDER = QOR_PARAM_TEXT_BORDER;
constexpr int32_t QOR_PARAM_TEXT_OUTLINE = QOR_PARAM_TEXT_BORDER;
constexpr int32_t QOR_PARAM_SUBTT_BORDER_COLOR = QOR_PARAM_TEXT_BORDER_COLOR;
constexpr int32_t QOR_PARAM_TEXT_OUTLINE_COLOR = QOR_PARAM_TEXT_BORDER_COLOR;
constexpr int32_t QOR_PARAM_SUBTT_BORDER_WIDTH = QOR_PARAM_TEXT_BORDER_WIDTH;
constexpr int32_t QOR_PARAM_TEXT_OUTLINE_WIDTH = QOR_PARAM_TEXT_BORDER_WIDTH;
constexpr int32_t QOR_PARAM_SUBTT_SHADOW = QOR_PARAM_TEXT_SHADOW;
constexpr int32_t QOR_PARAM_SUBTT_SHADOW_COLOR = QOR_PARAM_TEXT_SHADOW_COLOR;
constexpr int32_t QOR_PARAM_SUBTT_SHADOW_ALPHA = QOR_PARAM_TEXT_SHADOW_ALPHA;
constexpr int32_t QOR_PARAM_SUBTT_SHADOW_BLUR = QOR_PARAM_TEXT_SHADOW_BLUR;
constexpr int32_t QOR_PARAM_SUBTT_SHADOW_DIST = QOR_PARAM_TEXT_SHADOW_DIST;
constexpr int32_t QOR_PARAM_SUBTT_SHADOW_ROTATE = QOR_PARAM_TEXT_SHADOW_ANGLE;
constexpr int32_t QOR_PARAM_TEXT_SHADOW_ROTATE = QOR_PARAM_TEXT_SHADOW_ANGLE;
constexpr int32_t QOR_PARAM_SUBTT_BOX = QOR_PARAM_TEXT_BOX;
constexpr int32_t QOR_PARAM_SUBTT_BOX_COLOR = QOR_PARAM_TEXT_BOX_COLOR;
constexpr int32_t QOR_PARAM_SUBTT_BOX_ALPHA = QOR_PARAM_TEXT_BOX_ALPHA;
constexpr int32_t QOR_PARAM_SUBTT_TEXT = QOR_PARAM_TEXT;
constexpr int32_t QOR_PARAM_SUBTT_FONT_NAME = QOR_PARAM_TEXT_FONT_NAME;
constexpr int32_t QOR_PARAM_SPEED_TYPE = QOR_PARAM_SPEED_CURVE;
constexpr int32_t QOR_PARAM_SPEED_MODE = QOR_PARAM_SPEED_CURVE;
constexpr int32_t QOR_PARAM_SHAPE_STYLE = QOR_PARAM_SHAPE_PARAM;
constexpr int32_t QOR_PARAM_SHAPES = QOR_PARAM_SHAPE_LIST;
constexpr int32_t QOR_PARAM_SHAPE_ITEMS = QOR_PARAM_SHAPE_LIST;
constexpr int32_t QOR_PARAM_OVERLAP = QOR_PARAM_SWITCH_OVERLAP;
constexpr int32_t QOR_PARAM_SWITCH_FLAG = QOR_PARAM_SWITCH_OVERLAP;
constexpr int32_t QOR_PARAM_SUB_ADD = QOR_PARAM_ATTACH_NEW;
constexpr int32_t QOR_PARAM_SUB_REMOVE = QOR_PARAM_ATTACH_REMOVE;
constexpr int32_t QOR_PARAM_REMOVE_SUB_ITEM = QOR_PARAM_ATTACH_REMOVE;
constexpr int32_t QOR_PARAM_SUB_MOVE = QOR_PARAM_ATTACH_MOVE;
constexpr int32_t QOR_PARAM_DETACH = QOR_PARAM_ATTACH_MOVE;
constexpr int32_t QOR_PARAM_SUB_AT = QOR_PARAM_SUBITEM_AT;
constexpr int32_t QOR_PARAM_SUB_ITEM = QOR_PARAM_SUBITEM_AT;
constexpr int32_t QOR_PARAM_JOIN_ITEM = QOR_PARAM_SUBTT_MERGE;
constexpr int32_t QOR_KEYS_MOVE = QOR_KEYS_RETIME;
constexpr int32_t QOR_PARAM_TRIM_ACTIVE = QOR_TIME_TRIMMING;
constexpr int32_t QOR_PARAM_FREEZE_FRAME = QOR_FLAG_FREEZE;
constexpr int32_t QOR_PARAM_TEXT_KEY = QOR_FLAG_TEXT_KEY;
constexpr int32_t QOR_PARAM_TEXT_CLICK = QOR_FLAG_TEXT_CLICK;
constexpr int32_t QOR_PARAM_TEXT_CURSOR = QOR_FLAG_TEXT_CLICK;
constexpr int32_t QOR_PARAM_TEXT_CHAR = QOR_FLAG_TEXT_CHAR;
