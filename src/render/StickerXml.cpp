#include "render/StickerXml.h"

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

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
  const size_t colon = n.find(':');
  return colon == std::string::npos ? n : n.substr(colon + 1);
}

Json MakeString(const char* text, size_t size, Alloc& alloc) {
  Json v;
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
  for (auto* a = node->first_attribute(); a; a = a->next_attribute())
    obj.AddMember(MakeName(LocalName(a->name(), a->name_size()), alloc), MakeString(a->value(), a->value_size(), alloc),
                  alloc);
}

bool AddChildren(const XmlNode* node, const std::set<std::string>& arrays, Json& obj, Alloc& alloc) {
  std::map<std::string, int> counts;
  for (auto* c = node->first_node(); c; c = c->next_sibling()) {
    const std::string name = c->type() == rapidxml::node_element ? LocalName(c->name(), c->name_size()) : "";
    const int count = ++counts[name];
    Json value;
    if (!Convert(c, arrays, value, alloc)) return false;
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
    default:
      return false;
  }
  const XmlNode* first = node->first_node();
  const bool onlyText = first && IsText(first) && ChildCount(node) == 1;
  if (node->first_attribute()) {
    out.SetObject();
    if (onlyText) {
      out.AddMember(MakeName("", alloc), MakeString(first->value(), first->value_size(), alloc), alloc);
      AddAttributes(node, out, alloc);
      return true;
    }
    AddAttributes(node, out, alloc);
    return AddChildren(node, arrays, out, alloc);
  }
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

}  // namespace

std::string StickerXmlToJson(char* xml, const std::vector<std::string>& arrayNames) {
  if (!xml) return std::string();
  const std::set<std::string> arrays(arrayNames.begin(), arrayNames.end());
  rapidxml::xml_document<char> doc;
  try {
    doc.parse<0>(xml);
  } catch (const rapidxml::parse_error&) {
    return std::string();
  }
  rapidjson::Document out;
  out.SetObject();
  Alloc& alloc = out.GetAllocator();
  for (auto* n = doc.first_node(); n; n = n->next_sibling()) {
    Json value;
    if (!Convert(n, arrays, value, alloc)) return std::string();
    const std::string name = n->type() == rapidxml::node_element ? LocalName(n->name(), n->name_size()) : "";
    out.AddMember(MakeName(name, alloc), value, alloc);
  }
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  out.Accept(writer);
  return std::string(buffer.GetString(), buffer.GetSize());
}

std::string StickerXmlToJson(const std::string& xml, const std::vector<std::string>& arrayNames) {
  std::vector<char> copy(xml.begin(), xml.end());
  copy.push_back('\0');
  return StickerXmlToJson(copy.data(), arrayNames);
}
