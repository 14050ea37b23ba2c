// Converts a sticker description written as XML into the equivalent JSON text,
// so that the package reader only ever walks JSON. Elements become objects of
// their attributes and children, text-only elements strings, empty elements
// null; repeated names, and the names the caller lists, become arrays in
// document order. Attribute values stay strings. A "prefix:" of a name is
// dropped.
#pragma once
#include <rapidjson/document.h>

#include <cstddef>
#include <string>
#include <vector>

// Deepest nesting of arrays and objects a sticker description may hold
// before it is parsed: the JSON reader, the XML reader and the converter
// recurse once per level, and real descriptions stay below twenty levels.
// Deeper text is refused before any parser sees it.
constexpr int32_t kStickerMaxDepth = 128;

// The deepest nesting of arrays and objects in JSON text (brackets inside
// strings do not count); the scan stops early once `limit` is passed and
// returns a value above it.
int32_t JsonTextDepth(const char* text, size_t size, int32_t limit);
// The deepest nesting of elements in XML text (comments, CDATA, processing
// instructions, declarations and quoted attribute values skipped); stops
// early once `limit` is passed and returns a value above it.
int32_t XmlTextDepth(const char* text, size_t size, int32_t limit);

// The compact JSON text of a value (strings escaped, numbers in their
// shortest exact form), written without rapidjson's writer. The value must
// be no deeper than kStickerMaxDepth (descriptions are checked before they
// are parsed); deeper parts are written as null.
std::string StickerJsonText(const rapidjson::Value& value);

// The compact JSON text of `xml`, or the empty string when the XML is
// ill-formed, nested deeper than kStickerMaxDepth or holds a node kind
// other than elements, text and CDATA. The
// buffer is parsed in place and consumed.
std::string StickerXmlToJson(char* xml, const std::vector<std::string>& arrayNames);
std::string StickerXmlToJson(const std::string& xml, const std::vector<std::string>& arrayNames);
