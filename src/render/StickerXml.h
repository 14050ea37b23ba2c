// Converts a sticker description written as XML into the equivalent JSON text,
// so that the package reader only ever walks JSON. Elements become objects of
// their attributes and children, text-only elements strings, empty elements
// null; repeated names, and the names the caller lists, become arrays in
// document order. Attribute values stay strings. A "prefix:" of a name is
// dropped.
#pragma once
#include <string>
#include <vector>

// The compact JSON text of `xml`, or the empty string when the XML is
// ill-formed or holds a node kind other than elements, text and CDATA. The
// buffer is parsed in place and consumed.
std::string StickerXmlToJson(char* xml, const std::vector<std::string>& arrayNames);
std::string StickerXmlToJson(const std::string& xml, const std::vector<std::string>& arrayNames);
