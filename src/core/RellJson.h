// The program's own JSON document tree, used for its settings, interface
// layouts, project and preset files, draft and movie indexes, media-library
// lists and network replies.
//
// A document (CRellJson) owns a tree of nodes (CJsonNode: objects and
// arrays) whose leaves are values stored as text (CJsonItem). The reader is
// tolerant: blanks outside strings are dropped before parsing, an unquoted
// member value is kept as text, an array of objects comes back as an object
// node whose children are named "0", "1", ..., an array of plain values as
// items named by their index, and an empty object member creates nothing.
// Strings may carry the standard JSON escapes (\" \\ \/ \b \f \n \r \t and
// \uXXXX with surrogate pairs, decoded to UTF-8); files written without
// escapes by earlier versions read as before. Documents nested deeper than
// kJsonMaxDepth objects are refused.
//
// A text that does not parse leaves an empty root, never a partial tree.
//
// The writer produces compact text without blanks or line breaks; names and
// string values are escaped, so any text round-trips. Within a node all
// values are written before all child nodes, each group in insertion order.
// Whatever the tree holds, the writer's text reads back with this reader: an
// object member without a value is written with an empty one, and a member
// with an empty name keeps its empty key.
// Other JSON of the program (effect packages, the audio effect engine) goes
// through cJSON instead.
//
// Items and nodes made by the reader keep their texts in their own block,
// and take their blocks from larger chunks shared with their neighbours;
// each one is still deleted on its own and may outlive its document.
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/BaseList.h"
#include "core/Result.h"

class CBaseIO;
class CJsonNode;

// Deepest nesting of objects and arrays the reader accepts.
const int32_t kJsonMaxDepth = 256;

// One named value of a node.
class CJsonItem {
 public:
  // Copies `length` characters of the name (0 or less: all of it); a null
  // name gives an empty one.
  explicit CJsonItem(const char* name, int32_t length = 0);
  virtual ~CJsonItem();
  CJsonItem(const CJsonItem&) = delete;
  CJsonItem& operator=(const CJsonItem&) = delete;

  // Replaces the value with a copy of `length` bytes of text (negative: up
  // to the terminator); a null text leaves no value.
  void SetValue(const char* text, int32_t length = -1);

  char* m_pName;                   // key (for plain array values: the index)
  CJsonNode* m_pParent = nullptr;  // set by the parser only
  char* m_pValue = nullptr;        // the value as text, without quotes
  bool m_bString = true;           // written in quotes

 private:
  // Beside m_bString, so that an item stays five words long.
  bool m_bOwnName = true;   // m_pName was allocated on its own
  bool m_bOwnValue = true;  // m_pValue (when set) was allocated on its own

 public:
  int32_t m_nNumber = 0;  // written when there is no value and m_bString is false

  static void* operator new(size_t size);
  static void operator delete(void* block);

 private:
  friend class CRellJson;
  struct Parsed {};
  // The reader's items: name and value stored behind the item in its block.
  CJsonItem(Parsed, char* name, char* value);
};

// An object or array node: child nodes and values, each list in insertion
// order. A node owns its items and children.
class CJsonNode {
 public:
  // An object node; `length` 0 or less takes the whole name (null: empty).
  explicit CJsonNode(const char* name, int32_t length = 0);
  // An array node when `isArray` is set.
  CJsonNode(const char* name, int32_t length, bool isArray);
  virtual ~CJsonNode();
  CJsonNode(const CJsonNode&) = delete;
  CJsonNode& operator=(const CJsonNode&) = delete;

  // Appends a child node or an item; ownership passes to this node.
  virtual POSITION AddNode(CJsonNode* node);
  virtual POSITION AddItem(CJsonItem* item);
  // Append a value; nothing happens for a null name. Numbers are written
  // without quotes: "%d", "%lld", "%.6f".
  virtual void AddInt(const char* name, int32_t value);
  virtual void AddInt64(const char* name, int64_t value);
  virtual void AddDouble(const char* name, double value);
  // A string value (copied; a null text leaves the item without value, which
  // inside an array node writes the name alone as the element).
  virtual void AddString(const char* name, const char* text);
  // Delete the first direct child node / item with the name.
  virtual void RemoveNode(const char* name);
  virtual void RemoveItem(const char* name);
  // Replace the value of an existing direct item, keeping its string flag.
  // SetInt also stores the number. Null when the item is missing.
  virtual CJsonItem* SetInt(const char* name, int32_t value);
  virtual CJsonItem* SetDouble(const char* name, double value);
  // Returns the new value text.
  virtual const char* SetString(const char* name, const char* text);
  // Serialises `node` into the buffer (this node is the writer: when `node`
  // is this node, the buffer is started afresh and the node's own name is
  // not written). Returns the length of the text, or qor::kErrBuffer when
  // it does not fit (the buffer then holds the text written so far).
  virtual int32_t Write(CJsonNode* node, char* buffer, int32_t capacity);

  // Lookups compare names exactly. FindItem: own items first, then (when
  // recursive) each child in order, depth first. FindNode: each child in
  // order, the child itself or (when recursive) the match inside it.
  CJsonItem* FindItem(const char* name, bool recursive = false) const;
  CJsonNode* FindNode(const char* name, bool recursive = false) const;
  const char* GetValue(const char* name, bool recursive = false) const;
  // The value, or the default when the item is missing or has no value.
  const char* GetString(const char* name, bool recursive, const char* def) const;
  // JsonParseInt of the value, else the default.
  int32_t GetInt(const char* name, bool recursive, int32_t def) const;
  // Signed decimal reading of the value (leading blanks skipped, stops at
  // the first non-digit), else the default.
  int64_t GetInt64(const char* name, bool recursive, int64_t def) const;
  // Decimal reading of the value ('.' as the decimal point whatever the
  // locale), else the default.
  double GetDouble(const char* name, bool recursive, double def) const;
  // Stores a copy of the first `length` characters (all when 0 or less);
  // nothing for a null text.
  void SetName(const char* text, int32_t length = 0);

  char* m_pName;                   // empty: no key inside an array node
  CJsonNode* m_pParent = nullptr;  // set by the parser only
  bool m_bArray = false;           // written with square brackets
  CObjectList<CJsonNode> m_lstNode;
  CObjectList<CJsonItem> m_lstItem;

  static void* operator new(size_t size);
  static void operator delete(void* block);

 private:
  friend class CRellJson;
  struct Parsed {};
  // The reader's nodes: the name stored behind the node in its block.
  CJsonNode(Parsed, char* name);
  bool m_bOwnName = true;  // m_pName was allocated on its own
};

class CRellJson {
 public:
  // An empty document with the root object "JSONROOT".
  CRellJson();
  virtual ~CRellJson();
  CRellJson(const CRellJson&) = delete;
  CRellJson& operator=(const CRellJson&) = delete;

  // Reads the whole file, skips a UTF-8 byte-order mark and parses the rest.
  // 0, or -1 when the file cannot be opened or the text does not parse.
  virtual int32_t Load(const char* path);
  // Drops the tree and parses `length` bytes of text (0 or less: up to the
  // terminator) into a new one. 0, or -1 for a null text (the tree stays as
  // it was) or a text that does not parse (the root is then empty).
  virtual int32_t Parse(const char* text, int32_t length);
  // Writes EF BB BF and the root to a temporary file beside `path`, flushed
  // and renamed over it. 0, or qor::kErrFailed when the file cannot be
  // written (the old file is then untouched).
  virtual int32_t Save(const char* path);
  // Serialises a node (null: the root). qor::kErrArg for a null buffer, a
  // capacity below 32 or no node; else the result of CJsonNode::Write.
  virtual int32_t Write(CJsonNode* node, char* buffer, int32_t capacity);

 protected:
  // The parser's steps. Each takes the compacted text from `text` to `end`
  // and returns the length consumed, 0 (or less) on failure.
  virtual int32_t ParseObject(CJsonNode* node, const char* text, const char* end);
  virtual int32_t ParseArray(CJsonNode* node, const char* text, const char* end);
  virtual int32_t ParseArrayValues(CJsonNode* node, const char* text, const char* end);
  // Decodes the escapes of a quoted value in place.
  virtual void Unescape(CJsonItem* item);

 public:
  // Deletes the tree; the root becomes null. 0.
  virtual int32_t Clear();

 protected:
  // Reads a quoted key and the colon after it. Returns the length consumed
  // (0 when a quote or the colon is missing) and the key's raw text.
  virtual int32_t ParseKey(const char* text, const char* end, const char** key, int32_t* keyLength, bool* escaped);

 public:
  // Streams a node (the root without a name) to a byte stream. 0, or
  // qor::kErrFailed when the stream refuses a write.
  virtual int32_t WriteTo(CJsonNode* node, CBaseIO* stream);

  // A node with that name anywhere below the root, null without a root.
  CJsonNode* FindNode(const char* name) const;
  // The value of the first item with that name anywhere below the node
  // (null: the root); null when missing.
  const char* GetValue(CJsonNode* node, const char* name) const;
  CJsonNode* GetRoot() const { return m_pRoot; }

  CJsonNode* m_pRoot;

 private:
  // Parses the compacted text from `text` to `end` into a new root.
  int32_t ParseCompact(const char* text, const char* end);
  // New items and nodes of the parser, in the current chunk.
  CJsonItem* NewParsedItem(const char* name, int32_t nameLength, bool nameEscaped, const char* value,
                           int32_t valueLength, bool valueEscaped);
  CJsonNode* NewParsedNode(const char* name, int32_t nameLength, bool nameEscaped);
  void* ParseAlloc(size_t size);

  int32_t m_nDepth = 0;
  void* m_pChunk = nullptr;  // chunk the parser is filling (only during a parse)
};

// Integer reading of the library: an optional '-', then "0x"/"0X" base 16
// (characters other than hexadecimal digits are skipped), a leading '0'
// base 8, else base 10 (reading stops at the first character that is not a
// digit of the base). 32-bit wrap-around; the sign is applied last.
int32_t JsonParseInt(const char* text);

// Decodes the JSON escapes of a zero-terminated text in place (unknown or
// malformed escapes stay as they stand; \u0000 and unpaired surrogates
// become U+FFFD). Returns the new length.
int32_t JsonUnescapeInPlace(char* text);
