/*
 * Turns sticker XML into compact JSON text, and measures the nesting depth of raw JSON and XML
 * text before any recursive reader sees it. StickerXmlToJson first checks depth with XmlTextDepth,
 * then parses the buffer in place with rapidxml. Convert and AddChildren turn each node into a
 * rapidjson value built on one document allocator, and StickerJsonText writes the result out.
 * AppendValue and AppendEscaped produce the text themselves and stop descending past
 * kStickerMaxDepth. The depth scanners only count brackets or tags and build nothing, so they
 * bound the work of the recursive readers that follow.
 */
#include "render/StickerXml.h"

#include <rapidjson/document.h>

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <rapidxml/rapidxml.hpp>
#include <set>

namespace {

using Json = rapidjson::Value;
using Alloc = rapidjson::Document::AllocatorType;
using XmlNode = rapidxml::xml_node<char>;

// The name without a namespace prefix ("a:track" -> "track").
std::string LocalName(const char* name, size_t size) {
  std::string n(name, size);
  // Only the first colon splits, so "a:b:c" gives "b:c"; a name without a colon is kept whole.
  const size_t colon = n.find(':');
  return colon == std::string::npos ? n : n.substr(colon + 1);
}

Json MakeString(const char* text, size_t size, Alloc& alloc) {
  Json v;
  // SetString with an allocator copies the text, so the JSON no longer points into the XML buffer.
  v.SetString(text, (rapidjson::SizeType)size, alloc);
  return v;
}

Json MakeName(const std::string& name, Alloc& alloc) {
  Json v;
  v.SetString(name.c_str(), (rapidjson::SizeType)name.size(), alloc);
  return v;
}

bool IsText(const XmlNode* n) { return n->type() == rapidxml::node_data; }

bool Convert(const XmlNode* node, const std::set<std::string>& arrays, Json& out, Alloc& alloc);

void AddAttributes(const XmlNode* node, Json& obj, Alloc& alloc) {
  // Each attribute becomes a string member under its local name, in attribute order.
  for (auto* a = node->first_attribute(); a; a = a->next_attribute())
    obj.AddMember(MakeName(LocalName(a->name(), a->name_size()), alloc), MakeString(a->value(), a->value_size(), alloc),
                  alloc);
}

bool AddChildren(const XmlNode* node, const std::set<std::string>& arrays, Json& obj, Alloc& alloc) {
  // Per-name occurrence counts decide when a member must turn into an array; text and CDATA
  // children all share the empty name.
  std::map<std::string, int> counts;
  for (auto* c = node->first_node(); c; c = c->next_sibling()) {
    const std::string name = c->type() == rapidxml::node_element ? LocalName(c->name(), c->name_size()) : "";
    const int count = ++counts[name];
    Json value;
    if (!Convert(c, arrays, value, alloc)) return false;
    // Example with "a" not listed: <a>1</a><a>2</a> first adds "a":"1". The second finds that
    // string, moves it into a new array, removes the member and adds "a":["1","2"]. A listed name
    // is an array from its first entry.
    if (arrays.count(name) || count > 1) {
      Json list(rapidjson::kArrayType);
      if (count > 1) {
        auto it = obj.FindMember(name.c_str());
        if (it != obj.MemberEnd()) {
          if (it->value.IsArray()) {
            list = it->value;  // moves
          } else {
            list.PushBack(it->value, alloc);
          }
          // The old member is removed before the array is added back under the same name.
          obj.RemoveMember(it);
        }
      }
      list.PushBack(value, alloc);
      obj.AddMember(MakeName(name, alloc), list, alloc);
    } else {
      obj.AddMember(MakeName(name, alloc), value, alloc);
    }
  }
  return true;
}

int ChildCount(const XmlNode* node) {
  int n = 0;
  for (auto* c = node->first_node(); c; c = c->next_sibling()) ++n;
  return n;
}

bool Convert(const XmlNode* node, const std::set<std::string>& arrays, Json& out, Alloc& alloc) {
  switch (node->type()) {
    case rapidxml::node_data:
    case rapidxml::node_cdata:
      out = MakeString(node->value(), node->value_size(), alloc);
      return true;
    case rapidxml::node_element:
      break;
    // Any other node kind, such as a comment or declaration when the parse flags create one, fails
    // the whole conversion.
    default:
      return false;
  }
  const XmlNode* first = node->first_node();
  // onlyText needs exactly one child, and it must be plain text. A lone CDATA child falls through
  // to AddChildren and lands under the empty name.
  const bool onlyText = first && IsText(first) && ChildCount(node) == 1;
  if (node->first_attribute()) {
    out.SetObject();
    // With attributes, the text sits under the empty name ahead of them: <key t="1">5</key>
    // becomes {"":"5","t":"1"}.
    if (onlyText) {
      out.AddMember(MakeName("", alloc), MakeString(first->value(), first->value_size(), alloc), alloc);
      AddAttributes(node, out, alloc);
      return true;
    }
    AddAttributes(node, out, alloc);
    return AddChildren(node, arrays, out, alloc);
  }
  // An element with no attributes and no children, such as <x/>, becomes null.
  if (!first) {
    out.SetNull();
    return true;
  }
  if (onlyText) {
    out = MakeString(first->value(), first->value_size(), alloc);
    return true;
  }
  out.SetObject();
  return AddChildren(node, arrays, out, alloc);
}

void AppendEscaped(std::string& out, const char* text, size_t size) {
  out += '"';
  for (size_t i = 0; i < size; i++) {
    const unsigned char c = (unsigned char)text[i];
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20) {
          char code[8];
          snprintf(code, sizeof(code), "\\u%04x", (unsigned)c);
          out += code;
        } else {
          out += (char)c;
        }
    }
  }
  out += '"';
}

void AppendValue(std::string& out, const rapidjson::Value& v, int32_t depth) {
  char number[40];
  // Past kStickerMaxDepth a value and everything below it are written as null, which keeps this
  // recursion bounded even for a value that was never depth-checked.
  if (depth > kStickerMaxDepth) {
    out += "null";
    return;
  }
  switch (v.GetType()) {
    case rapidjson::kNullType:
      out += "null";
      break;
    case rapidjson::kFalseType:
      out += "false";
      break;
    case rapidjson::kTrueType:
      out += "true";
      break;
    case rapidjson::kStringType:
      AppendEscaped(out, v.GetString(), v.GetStringLength());
      break;
    case rapidjson::kNumberType:
      // Integers keep their exact form; only true doubles go through the digit search.
      if (v.IsInt64()) {
        snprintf(number, sizeof(number), "%" PRId64, v.GetInt64());
      } else if (v.IsUint64()) {
        snprintf(number, sizeof(number), "%" PRIu64, v.GetUint64());
      } else if (std::isfinite(v.GetDouble())) {
        // The shortest of 15 to 17 digits that reads back exactly.
        for (int digits = 15; digits <= 17; digits++) {
          // 0.1 prints as 0.1 at 15 digits. A value that needs 17 digits leaves the last attempt
          // in the buffer, and 17 significant digits always read a double back exactly.
          snprintf(number, sizeof(number), "%.*g", digits, v.GetDouble());
          if (std::strtod(number, nullptr) == v.GetDouble()) break;
        }
      } else {
        // JSON has no NaN or infinity, so they are written as null.
        snprintf(number, sizeof(number), "null");
      }
      out += number;
      break;
    case rapidjson::kArrayType: {
      out += '[';
      bool first = true;
      for (const auto& c : v.GetArray()) {
        if (!first) out += ',';
        first = false;
        AppendValue(out, c, depth + 1);
      }
      out += ']';
      break;
    }
    case rapidjson::kObjectType: {
      out += '{';
      bool first = true;
      for (const auto& m : v.GetObject()) {
        if (!first) out += ',';
        first = false;
        AppendEscaped(out, m.name.GetString(), m.name.GetStringLength());
        out += ':';
        AppendValue(out, m.value, depth + 1);
      }
      out += '}';
      break;
    }
  }
}

// Index of `needle` at or after `from`, else `size`.
size_t FindFrom(const char* text, size_t size, size_t from, const char* needle) {
  // Callers pass a shortened `size` to test for a prefix at exactly `from`. A miss returns `size`,
  // and callers step past it so the scan ends.
  const size_t n = strlen(needle);
  for (size_t i = from; i + n <= size; i++)
    if (memcmp(text + i, needle, n) == 0) return i;
  return size;
}

}  // namespace

int32_t JsonTextDepth(const char* text, size_t size, int32_t limit) {
  int32_t depth = 0, deepest = 0;
  bool inString = false;
  for (size_t i = 0; text && i < size; i++) {
    const char c = text[i];
    if (inString) {
      // A backslash skips the escaped character, so \" does not end the string.
      if (c == '\\')
        i++;
      else if (c == '"')
        inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      // For example, [{"a":"]"}] gives 2, since the bracket inside the string is not counted.
      if (++depth > deepest) deepest = depth;
      if (deepest > limit) return deepest;
    } else if ((c == ']' || c == '}') && depth > 0) {
      depth--;
    }
  }
  return deepest;
}

int32_t XmlTextDepth(const char* text, size_t size, int32_t limit) {
  int32_t depth = 0, deepest = 0;
  size_t i = 0;
  while (text && i < size) {
    if (text[i] != '<') {
      i++;
      continue;
    }
    // The shortened size lets FindFrom match only at i, which turns it into a prefix test. An
    // unclosed comment or CDATA section pushes i past size and ends the scan.
    if (FindFrom(text, i + 4 <= size ? i + 4 : size, i, "<!--") == i) {
      i = FindFrom(text, size, i + 4, "-->") + 3;
    } else if (FindFrom(text, i + 9 <= size ? i + 9 : size, i, "<![CDATA[") == i) {
      i = FindFrom(text, size, i + 9, "]]>") + 3;
    } else if (i + 1 < size && text[i + 1] == '?') {
      i = FindFrom(text, size, i + 2, "?>") + 2;
    } else if (i + 1 < size && text[i + 1] == '!') {
      i = FindFrom(text, size, i + 2, ">") + 1;
    } else if (i + 1 < size && text[i + 1] == '/') {
      // A closing tag at depth 0 is ignored.
      if (depth > 0) depth--;
      i = FindFrom(text, size, i + 2, ">") + 1;
    } else {
      // An opening tag: find its end outside quoted attribute values.
      size_t j = i + 1;
      char quote = 0;
      for (; j < size; j++) {
        if (quote) {
          if (text[j] == quote) quote = 0;
        } else if (text[j] == '"' || text[j] == '\'') {
          quote = text[j];
        } else if (text[j] == '>') {
          break;
        }
      }
      // A self-closing tag ("/>") adds no level, while a tag that runs to the end of the text
      // counts as one. For example, <a><b/><c></c></a> gives 2.
      if (j >= size || text[j - 1] != '/') {
        if (++depth > deepest) deepest = depth;
        if (deepest > limit) return deepest;
      }
      i = j + 1;
    }
  }
  return deepest;
}

std::string StickerJsonText(const rapidjson::Value& value) {
  std::string out;
  AppendValue(out, value, 0);
  return out;
}

std::string StickerXmlToJson(char* xml, const std::vector<std::string>& arrayNames) {
  if (!xml) return std::string();
  // The XML reader and the converter recurse per element level; an element
  // level may become two JSON levels (an object in an array).
  if (XmlTextDepth(xml, strlen(xml), kStickerMaxDepth / 2) > kStickerMaxDepth / 2) return std::string();
  const std::set<std::string> arrays(arrayNames.begin(), arrayNames.end());
  rapidxml::xml_document<char> doc;
  try {
    // rapidxml writes into `xml` while parsing and reports ill-formed input by throwing
    // parse_error.
    doc.parse<0>(xml);
  } catch (const rapidxml::parse_error&) {
    return std::string();
  }
  rapidjson::Document out;
  out.SetObject();
  Alloc& alloc = out.GetAllocator();
  // Each top-level node becomes a member under its local name, so one root element <s>...</s>
  // gives {"s":...}.
  for (auto* n = doc.first_node(); n; n = n->next_sibling()) {
    Json value;
    if (!Convert(n, arrays, value, alloc)) return std::string();
    const std::string name = n->type() == rapidxml::node_element ? LocalName(n->name(), n->name_size()) : "";
    out.AddMember(MakeName(name, alloc), value, alloc);
  }
  return StickerJsonText(out);
}

std::string StickerXmlToJson(const std::string& xml, const std::vector<std::string>& arrayNames) {
  // rapidxml needs a writable, NUL-terminated buffer, so the string is copied rather than parsed
  // in place.
  std::vector<char> copy(xml.begin(), xml.end());
  copy.push_back('\0');
  return StickerXmlToJson(copy.data(), arrayNames);
}
