#include "core/RellJson.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "core/BaseIO.h"

namespace {
const int32_t kErrOpen = (int32_t)0x80100001;
const int32_t kErrFit = (int32_t)0x80100002;
const int32_t kErrArg = (int32_t)0x80100004;

char* CopyText(const char* text, int32_t length) {
  if (!text) text = "";
  size_t n = length > 0 ? (size_t)length : strlen(text);
  char* s = new char[n + 1];
  memcpy(s, text, n);
  s[n] = 0;
  return s;
}

// Copies exactly `length` bytes (0 allowed), decoding escapes when asked.
char* CopyRange(const char* text, int32_t length, bool unescape) {
  char* s = new char[(size_t)length + 1];
  if (length > 0) memcpy(s, text, (size_t)length);
  s[length] = 0;
  if (unescape) JsonUnescapeInPlace(s);
  return s;
}

bool IsBlank(char c) { return c == ' ' || c == '\r' || c == '\n' || c == '\t'; }

// "%.6f" whatever the process locale (the decimal point is always '.').
void FormatFixed6(double value, char* buf, size_t size) {
  auto res = std::to_chars(buf, buf + size - 1, value, std::chars_format::fixed, 6);
  if (res.ec != std::errc()) {
    snprintf(buf, size, "0.000000");
    return;
  }
  *res.ptr = 0;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Four hexadecimal digits; stops at the first non-digit, so it never reads
// past a terminator.
bool Hex4(const char* s, uint32_t* out) {
  uint32_t v = 0;
  for (int i = 0; i < 4; i++) {
    int d = HexDigit(s[i]);
    if (d < 0) return false;
    v = v * 16 + (uint32_t)d;
  }
  *out = v;
  return true;
}

int EncodeUtf8(uint32_t cp, char* out) {
  if (cp < 0x80) {
    out[0] = (char)cp;
    return 1;
  }
  if (cp < 0x800) {
    out[0] = (char)(0xC0 | (cp >> 6));
    out[1] = (char)(0x80 | (cp & 0x3F));
    return 2;
  }
  if (cp < 0x10000) {
    out[0] = (char)(0xE0 | (cp >> 12));
    out[1] = (char)(0x80 | ((cp >> 6) & 0x3F));
    out[2] = (char)(0x80 | (cp & 0x3F));
    return 3;
  }
  out[0] = (char)(0xF0 | (cp >> 18));
  out[1] = (char)(0x80 | ((cp >> 12) & 0x3F));
  out[2] = (char)(0x80 | ((cp >> 6) & 0x3F));
  out[3] = (char)(0x80 | (cp & 0x3F));
  return 4;
}

const char* FindRange(const char* s, const char* end, char c) {
  const char* p = (const char*)memchr(s, c, (size_t)(end - s));
  return p ? p : end;
}

// Finds the quote that closes a string whose text starts at `s` (a
// backslash protects the next character). Returns `end` when there is none.
// Linear in the string's length however many escapes it holds.
const char* ScanString(const char* s, const char* end, bool* escaped) {
  const char* q = FindRange(s, end, '"');
  for (;;) {
    const char* b = (const char*)memchr(s, '\\', (size_t)(q - s));
    if (!b) return q;
    *escaped = true;
    s = b + 2;
    if (s > q) {
      if (s >= end) return end;
      q = FindRange(s, end, '"');
    }
  }
}

// The two-character escapes: the letter after the backslash, and at the same
// index the character it stands for.
const char kEscapeLetters[] = "\"\\bfnrt";
const char kEscapedChars[] = "\"\\\b\f\n\r\t";

// Text an unquoted value may be written as: a number or word without any
// character that would change the document's structure.
bool IsPlainToken(const char* v) {
  if (!*v) return false;
  for (; *v; v++) {
    unsigned char c = (unsigned char)*v;
    if (c <= 0x20 || c == '"' || c == '\\' || c == '{' || c == '}' || c == '[' || c == ']' || c == ',' || c == ':')
      return false;
  }
  return true;
}

// Where the writer's text goes.
class JsonSink {
 public:
  virtual ~JsonSink() {}
  virtual bool Put(const char* s, size_t n) = 0;
  bool Put(char c) { return Put(&c, 1); }
  bool Put(const char* s) { return Put(s, strlen(s)); }

  // The text in double quotes with '"', '\' and control characters escaped.
  bool PutQuoted(const char* s) {
    if (!Put('"')) return false;
    const char* run = s;
    for (;; s++) {
      unsigned char c = (unsigned char)*s;
      if (c >= 0x20 && c != '"' && c != '\\') continue;
      if (s > run && !Put(run, (size_t)(s - run))) return false;
      if (!c) break;
      char esc[8];
      const char* shortEsc = strchr(kEscapedChars, c);
      if (shortEsc) {
        esc[0] = '\\';
        esc[1] = kEscapeLetters[shortEsc - kEscapedChars];
        esc[2] = 0;
      } else {
        snprintf(esc, sizeof(esc), "\\u%04x", c);
      }
      if (!Put(esc)) return false;
      run = s + 1;
    }
    return Put('"');
  }
};

// Appends to a caller's buffer, keeping it terminated; refuses a piece that
// does not fit.
class BufferSink : public JsonSink {
 public:
  BufferSink(char* buf, int32_t cap, int32_t len) : m_buf(buf), m_cap(cap), m_len(len) {}
  bool Put(const char* s, size_t n) override {
    if ((int64_t)m_len + (int64_t)n >= (int64_t)m_cap) return false;
    memcpy(m_buf + m_len, s, n);
    m_len += (int32_t)n;
    m_buf[m_len] = 0;
    return true;
  }
  using JsonSink::Put;
  int32_t Length() const { return m_len; }

 private:
  char* m_buf;
  int32_t m_cap;
  int32_t m_len;
};

// Collects the text in 64 KB pieces for a byte stream.
class StreamSink : public JsonSink {
 public:
  explicit StreamSink(CBaseIO* io) : m_io(io), m_chunk(new char[kChunk]) {}
  bool Put(const char* s, size_t n) override {
    if (m_failed) return false;
    if (m_used + n > kChunk && !Flush()) return false;
    if (n > kChunk) return WriteOut(s, n);
    memcpy(m_chunk.get() + m_used, s, n);
    m_used += n;
    return true;
  }
  using JsonSink::Put;
  bool Flush() {
    bool ok = m_used == 0 || WriteOut(m_chunk.get(), m_used);
    m_used = 0;
    return ok;
  }

 private:
  static const size_t kChunk = 65536;
  bool WriteOut(const char* s, size_t n) {
    while (n > 0) {
      int32_t part = n > (1u << 30) ? (1 << 30) : (int32_t)n;
      if (m_io->Write(s, part, -1) != part) {
        m_failed = true;
        return false;
      }
      s += part;
      n -= (size_t)part;
    }
    return true;
  }
  CBaseIO* m_io;
  std::unique_ptr<char[]> m_chunk;
  size_t m_used = 0;
  bool m_failed = false;
};

// Serialises a node; `top` leaves out its name.
bool WriteNode(JsonSink& out, const CJsonNode* node, bool top) {
  if (!top && node->m_pName[0]) {
    if (!out.PutQuoted(node->m_pName) || !out.Put(':')) return false;
  }
  if (!out.Put(node->m_bArray ? '[' : '{')) return false;
  bool hasChildren = node->m_lstNode.GetCount() > 0;
  POSITION pos = node->m_lstItem.GetHeadPosition();
  while (pos) {
    const CJsonItem* it = node->m_lstItem.GetNext(pos);
    if (!out.PutQuoted(it->m_pName)) return false;
    if (it->m_bString) {
      if (it->m_pValue && (!out.Put(':') || !out.PutQuoted(it->m_pValue))) return false;
    } else {
      if (!out.Put(':')) return false;
      bool ok;
      if (!it->m_pValue) {
        char num[16];
        snprintf(num, sizeof(num), "%d", it->m_nNumber);
        ok = out.Put(num);
      } else if (IsPlainToken(it->m_pValue)) {
        ok = out.Put(it->m_pValue);
      } else {
        ok = out.PutQuoted(it->m_pValue);
      }
      if (!ok) return false;
    }
    if ((pos || hasChildren) && !out.Put(',')) return false;
  }
  bool first = true;
  pos = node->m_lstNode.GetHeadPosition();
  while (pos) {
    const CJsonNode* child = node->m_lstNode.GetNext(pos);
    if (!first && !out.Put(',')) return false;
    first = false;
    if (!WriteNode(out, child, false)) return false;
  }
  return out.Put(node->m_bArray ? ']' : '}');
}

// Counts the parser's nesting for the length of one ParseObject/ParseArray.
struct DepthGuard {
  explicit DepthGuard(int32_t& depth) : m_depth(depth) { ++m_depth; }
  ~DepthGuard() { --m_depth; }
  bool TooDeep() const { return m_depth > kJsonMaxDepth; }
  int32_t& m_depth;
};

CJsonNode* NewNode(const char* key, int32_t length, bool escaped) {
  CJsonNode* node = new CJsonNode("", 0);
  delete[] node->m_pName;
  node->m_pName = CopyRange(key, length, escaped);
  return node;
}

CJsonItem* NewItem(const char* key, int32_t length, bool escaped) {
  CJsonItem* item = length > 0 ? new CJsonItem(key, length) : new CJsonItem("", 0);
  if (escaped) JsonUnescapeInPlace(item->m_pName);
  return item;
}

// Adds an item holding `text` at the end of a node's items; a number is
// written without quotes.
void AppendItem(CObjectList<CJsonItem>& items, const char* name, const char* text, bool isString) {
  CJsonItem* it = new CJsonItem(name);
  it->SetValue(text);
  it->m_bString = isString;
  items.AddTail(it);
}

// Deletes the first entry of a node's items or child nodes called `name`.
template <class T>
void RemoveNamed(CObjectList<T>& list, const char* name) {
  POSITION pos = list.GetHeadPosition();
  while (pos) {
    POSITION cur = pos;
    T* entry = list.GetNext(pos);
    if (strcmp(entry->m_pName, name) == 0) {
      list.RemoveAt(cur);
      delete entry;
      return;
    }
  }
}

// Adds a parsed child under `parent` and links it back.
CJsonNode* Attach(CJsonNode* parent, CJsonNode* child) {
  parent->AddNode(child);
  child->m_pParent = parent;
  return child;
}
CJsonItem* Attach(CJsonNode* parent, CJsonItem* item) {
  parent->AddItem(item);
  item->m_pParent = parent;
  return item;
}
}  // namespace

// ---- Free helpers -------------------------------------------------------------

int32_t JsonParseInt(const char* text) {
  if (!text) return 0;
  const char* p = text;
  bool negative = false;
  if (*p == '-') {
    negative = true;
    p++;
  }
  uint32_t base = 10;
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
    base = 16;
    p += 2;
  } else if (p[0] == '0') {
    base = 8;
    p++;
  }
  uint32_t result = 0;
  for (; *p; p++) {
    if (base == 16) {
      int d = HexDigit(*p);
      if (d < 0) continue;
      result = result * 16 + (uint32_t)d;
    } else {
      uint32_t d = (uint32_t)(unsigned char)*p - '0';
      if (d >= base) break;
      result = result * base + d;
    }
  }
  if (negative) result = 0u - result;
  return (int32_t)result;
}

int32_t JsonUnescapeInPlace(char* text) {
  if (!text) return 0;
  const char* r = text;
  char* w = text;
  while (*r) {
    if (*r != '\\') {
      *w++ = *r++;
      continue;
    }
    char c = r[1];
    const char* shortEsc = c ? strchr(kEscapeLetters, c) : nullptr;
    if (shortEsc || c == '/') {
      *w++ = shortEsc ? kEscapedChars[shortEsc - kEscapeLetters] : c;
      r += 2;
      continue;
    }
    uint32_t cp;
    if (c != 'u' || !Hex4(r + 2, &cp)) {
      // An unknown escape, or \u without four hex digits: kept as it stands.
      *w++ = *r++;
      continue;
    }
    r += 6;
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      uint32_t lo;
      if (r[0] == '\\' && r[1] == 'u' && Hex4(r + 2, &lo) && lo >= 0xDC00 && lo <= 0xDFFF) {
        cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
        r += 6;
      } else {
        cp = 0xFFFD;
      }
    } else if ((cp >= 0xDC00 && cp <= 0xDFFF) || cp == 0) {
      cp = 0xFFFD;
    }
    w += EncodeUtf8(cp, w);
  }
  *w = 0;
  return (int32_t)(w - text);
}

// ---- CJsonItem ----------------------------------------------------------------

CJsonItem::CJsonItem(const char* name, int32_t length) : m_pName(CopyText(name, length)) {}

CJsonItem::~CJsonItem() {
  delete[] m_pName;
  delete[] m_pValue;
}

void CJsonItem::SetValue(const char* text, int32_t length) {
  char* old = m_pValue;
  m_pValue = text ? CopyRange(text, length < 0 ? (int32_t)strlen(text) : length, false) : nullptr;
  delete[] old;
}

// ---- CJsonNode ----------------------------------------------------------------

CJsonNode::CJsonNode(const char* name, int32_t length) : m_pName(CopyText(name, length)) {}

CJsonNode::CJsonNode(const char* name, int32_t length, bool isArray)
    : m_pName(CopyText(name, length)), m_bArray(isArray) {}

CJsonNode::~CJsonNode() {
  while (CJsonItem* it = m_lstItem.RemoveHead()) delete it;
  while (CJsonNode* n = m_lstNode.RemoveHead()) delete n;
  delete[] m_pName;
}

POSITION CJsonNode::AddNode(CJsonNode* node) { return node ? m_lstNode.AddTail(node) : nullptr; }

POSITION CJsonNode::AddItem(CJsonItem* item) { return item ? m_lstItem.AddTail(item) : nullptr; }

void CJsonNode::AddInt(const char* name, int32_t value) {
  if (!name) return;
  char text[32];
  snprintf(text, sizeof(text), "%d", value);
  AppendItem(m_lstItem, name, text, false);
}

void CJsonNode::AddInt64(const char* name, int64_t value) {
  if (!name) return;
  char text[32];
  snprintf(text, sizeof(text), "%lld", (long long)value);
  AppendItem(m_lstItem, name, text, false);
}

void CJsonNode::AddDouble(const char* name, double value) {
  if (!name) return;
  char text[400];
  FormatFixed6(value, text, sizeof(text));
  AppendItem(m_lstItem, name, text, false);
}

void CJsonNode::AddString(const char* name, const char* text) {
  if (!name) return;
  AppendItem(m_lstItem, name, text, true);
}

void CJsonNode::RemoveNode(const char* name) {
  if (name) RemoveNamed(m_lstNode, name);
}

void CJsonNode::RemoveItem(const char* name) {
  if (name) RemoveNamed(m_lstItem, name);
}

CJsonItem* CJsonNode::SetInt(const char* name, int32_t value) {
  CJsonItem* it = FindItem(name, false);
  if (!it) return nullptr;
  char text[32];
  snprintf(text, sizeof(text), "%d", value);
  it->SetValue(text);
  it->m_nNumber = value;
  return it;
}

CJsonItem* CJsonNode::SetDouble(const char* name, double value) {
  CJsonItem* it = FindItem(name, false);
  if (!it) return nullptr;
  char text[400];
  FormatFixed6(value, text, sizeof(text));
  it->SetValue(text);
  return it;
}

const char* CJsonNode::SetString(const char* name, const char* text) {
  CJsonItem* it = FindItem(name, false);
  if (!it) return nullptr;
  it->SetValue(text);
  return it->m_pValue;
}

int32_t CJsonNode::Write(CJsonNode* node, char* buffer, int32_t capacity) {
  if (!node || !buffer) return kErrArg;
  if (capacity < 1) return kErrFit;
  bool top = node == this;
  int32_t len = 0;
  if (top) {
    buffer[0] = 0;
  } else {
    const char* z = (const char*)memchr(buffer, 0, (size_t)capacity);
    if (!z) return kErrFit;
    len = (int32_t)(z - buffer);
  }
  BufferSink out(buffer, capacity, len);
  if (!WriteNode(out, node, top)) return kErrFit;
  return out.Length();
}

CJsonItem* CJsonNode::FindItem(const char* name, bool recursive) const {
  if (!name) return nullptr;
  POSITION pos = m_lstItem.GetHeadPosition();
  while (pos) {
    CJsonItem* it = m_lstItem.GetNext(pos);
    if (strcmp(it->m_pName, name) == 0) return it;
  }
  if (!recursive) return nullptr;
  pos = m_lstNode.GetHeadPosition();
  while (pos) {
    CJsonItem* it = m_lstNode.GetNext(pos)->FindItem(name, true);
    if (it) return it;
  }
  return nullptr;
}

CJsonNode* CJsonNode::FindNode(const char* name, bool recursive) const {
  if (!name) return nullptr;
  POSITION pos = m_lstNode.GetHeadPosition();
  while (pos) {
    CJsonNode* n = m_lstNode.GetNext(pos);
    if (strcmp(n->m_pName, name) == 0) return n;
    if (recursive) {
      CJsonNode* inner = n->FindNode(name, true);
      if (inner) return inner;
    }
  }
  return nullptr;
}

const char* CJsonNode::GetValue(const char* name, bool recursive) const {
  CJsonItem* it = FindItem(name, recursive);
  return it ? it->m_pValue : nullptr;
}

const char* CJsonNode::GetString(const char* name, bool recursive, const char* def) const {
  const char* v = GetValue(name, recursive);
  return v ? v : def;
}

int32_t CJsonNode::GetInt(const char* name, bool recursive, int32_t def) const {
  const char* v = GetValue(name, recursive);
  return v ? JsonParseInt(v) : def;
}

int64_t CJsonNode::GetInt64(const char* name, bool recursive, int64_t def) const {
  const char* v = GetValue(name, recursive);
  return v ? (int64_t)strtoll(v, nullptr, 10) : def;
}

double CJsonNode::GetDouble(const char* name, bool recursive, double def) const {
  const char* v = GetValue(name, recursive);
  if (!v) return def;
  while (IsBlank(*v)) v++;
  if (*v == '+') v++;
  double d = 0.0;
  auto res = std::from_chars(v, v + strlen(v), d, std::chars_format::general);
  return res.ec == std::errc() ? d : 0.0;
}

void CJsonNode::SetName(const char* text, int32_t length) {
  if (!text) return;
  char* old = m_pName;
  m_pName = CopyText(text, length);
  delete[] old;
}

// ---- CRellJson ----------------------------------------------------------------

CRellJson::CRellJson() : m_pRoot(new CJsonNode("JSONROOT")) {}

CRellJson::~CRellJson() { Clear(); }

int32_t CRellJson::Clear() {
  delete m_pRoot;
  m_pRoot = nullptr;
  return 0;
}

int32_t CRellJson::Load(const char* path) {
  CFileIO file;
  if (file.Load(path) != 0) return -1;
  const char* text = (const char*)file.GetBuffer();
  int64_t size = file.GetSize();
  if (size >= 3 && (uint8_t)text[0] == 0xEF && (uint8_t)text[1] == 0xBB && (uint8_t)text[2] == 0xBF) {
    text += 3;
    size -= 3;
  }
  if (size > 0x7FFFFFFF) return -1;
  if (size == 0) return Parse("", 0);
  return Parse(text, (int32_t)size);
}

int32_t CRellJson::Parse(const char* text, int32_t length) {
  if (!text) return -1;
  Clear();
  size_t len = length > 0 ? (size_t)length : strlen(text);

  // Drop blanks outside strings; inside a string a backslash protects the
  // character after it.
  std::unique_ptr<char[]> buf(new char[len + 1]);
  char* o = buf.get();
  bool inString = false;
  for (size_t i = 0; i < len; i++) {
    char c = text[i];
    if (inString) {
      *o++ = c;
      if (c == '\\') {
        if (i + 1 < len) *o++ = text[++i];
      } else if (c == '"') {
        inString = false;
      }
    } else if (!IsBlank(c)) {
      if (c == '"') inString = true;
      *o++ = c;
    }
  }
  *o = 0;
  int64_t compacted = o - buf.get();

  m_pRoot = new CJsonNode("JSONROOT");
  m_nDepth = 0;
  int32_t used = ParseObject(m_pRoot, buf.get(), o);
  if (used < 0) used = 0;
  // The text may end with up to two characters that belong to no value.
  return compacted - used <= 2 ? 0 : -1;
}

int32_t CRellJson::ParseKey(const char* text, const char* end, const char** key, int32_t* keyLength, bool* escaped) {
  const char* p = text;
  while (p < end && *p == ' ') p++;
  if (p >= end || *p != '"') return 0;
  *escaped = false;
  const char* s = p + 1;
  const char* q = ScanString(s, end, escaped);
  if (q >= end) return 0;
  *key = s;
  *keyLength = (int32_t)(q - s);
  p = FindRange(q + 1, end, ':');
  if (p >= end) return 0;
  p++;
  while (p < end && *p == ' ') p++;
  return (int32_t)(p - text);
}

int32_t CRellJson::ParseObject(CJsonNode* node, const char* text, const char* end) {
  const char* p = text;
  if (p >= end || *p != '{') return 0;
  DepthGuard depth(m_nDepth);
  if (depth.TooDeep()) return 0;
  p++;
  if (p < end && *p == '}') return 2;  // an empty object
  while (p < end) {
    const char* key = nullptr;
    int32_t keyLength = 0;
    bool keyEscaped = false;
    int32_t k = ParseKey(p, end, &key, &keyLength, &keyEscaped);
    if (k <= 0) return 0;
    p += k;
    if (p >= end) return 0;
    if (*p == '[') {
      CJsonNode* child = Attach(node, NewNode(key, keyLength, keyEscaped));
      int32_t r = ParseArray(child, p, end);
      if (r <= 0) return r;
      p += r;
    } else if (*p == '{') {
      if (p + 1 < end && p[1] == '}') {
        p += 2;  // an empty object member creates nothing
      } else {
        CJsonNode* child = Attach(node, NewNode(key, keyLength, keyEscaped));
        int32_t r = ParseObject(child, p, end);
        if (r <= 0) return r;
        p += r;
      }
    } else {
      CJsonItem* item = Attach(node, NewItem(key, keyLength, keyEscaped));
      if (*p == '"') {
        const char* s = p + 1;
        bool escaped = false;
        const char* q = ScanString(s, end, &escaped);
        if (q < end && (q + 1 >= end || q[1] == ',' || q[1] == '}')) {
          item->SetValue(s, (int32_t)(q - s));
          if (escaped) Unescape(item);
          p = q + 1;
        } else if (s < end && *s == '{') {
          // Written by earlier versions: object text stored in a string
          // without escapes. The value runs through the brace that closes
          // the first one.
          int32_t braces = 0;
          const char* b = s;
          for (; b < end; b++) {
            if (*b == '{') {
              braces++;
            } else if (*b == '}' && --braces == 0) {
              break;
            }
          }
          if (b >= end) return 0;
          item->SetValue(s, (int32_t)(b + 1 - s));
          p = b + 1;
        } else {
          // Written by earlier versions without escapes: up to the next quote.
          const char* e = FindRange(s, end, '"');
          item->SetValue(s, (int32_t)(e - s));
          p = e;
        }
      } else {
        const char* e = p;
        while (e < end && *e != ',' && *e != '}') e++;
        item->SetValue(p, (int32_t)(e - p));
        p = e;
      }
    }
    while (p < end && *p != ',' && *p != '}') p++;
    if (p >= end) return 0;
    if (*p == '}') return (int32_t)(p + 1 - text);
    p++;
  }
  return 0;
}

int32_t CRellJson::ParseArray(CJsonNode* node, const char* text, const char* end) {
  const char* p = text;
  if (p >= end || *p != '[') return 0;
  DepthGuard depth(m_nDepth);
  if (depth.TooDeep()) return 0;
  p++;
  while (p < end && *p == ' ') p++;
  while (p < end) {
    if (*p == ']') return (int32_t)(p + 1 - text);
    int32_t r;
    if (*p == '{') {
      char name[16];
      snprintf(name, sizeof(name), "%d", node->m_lstNode.GetCount());
      r = ParseObject(Attach(node, new CJsonNode(name)), p, end);
    } else {
      r = ParseArrayValues(node, p, end);
    }
    if (r <= 0) return r;
    p += r;
    while (p < end && *p == ' ') p++;
    if (p < end && *p == ',') p++;
  }
  return 0;
}

int32_t CRellJson::ParseArrayValues(CJsonNode* node, const char* text, const char* end) {
  // Reads plain values up to the ']' that closes the array (or up to an
  // object element, which ParseArray takes over). Elements are found by
  // scanning forward only, so the work stays linear in the text.
  const char* p = text;
  while (p < end) {
    if (*p == ']' || *p == '{') return (int32_t)(p - text);
    char name[16];
    snprintf(name, sizeof(name), "%d", node->m_lstItem.GetCount());
    CJsonItem* item = Attach(node, new CJsonItem(name));
    if (*p == '"') {
      const char* s = p + 1;
      bool escaped = false;
      const char* q = ScanString(s, end, &escaped);
      if (q + 1 < end && (q[1] == ',' || q[1] == ']')) {
        item->SetValue(s, (int32_t)(q - s));
        if (escaped) Unescape(item);
        p = q + 1;
        if (*p == ',') p++;
      } else {
        // Written by earlier versions without escapes: the element ends at a
        // quote directly followed by a comma, else at the ']'.
        const char* e = s;
        while (e < end && *e != ']' && !(e[0] == '"' && e + 1 < end && e[1] == ',')) e++;
        if (e >= end) return 0;
        if (*e == ']') {
          const char* stop = e;
          if (stop > s && stop[-1] == '"') stop--;
          item->SetValue(s, (int32_t)(stop - s));
          p = e;
        } else {
          item->SetValue(s, (int32_t)(e - s));
          p = e + 2;
        }
      }
    } else {
      const char* e = p;
      while (e < end && *e != ',' && *e != ']') e++;
      if (e >= end) return 0;
      item->SetValue(p, (int32_t)(e - p));
      item->m_bString = false;
      item->m_nNumber = JsonParseInt(item->m_pValue);
      p = *e == ',' ? e + 1 : e;
    }
  }
  return 0;
}

void CRellJson::Unescape(CJsonItem* item) {
  if (item && item->m_pValue) JsonUnescapeInPlace(item->m_pValue);
}

int32_t CRellJson::Write(CJsonNode* node, char* buffer, int32_t capacity) {
  if (!buffer || capacity < 32) return kErrArg;
  if (!node) node = m_pRoot;
  if (!node) return kErrArg;
  return node->Write(node, buffer, capacity);
}

int32_t CRellJson::WriteTo(CJsonNode* node, CBaseIO* stream) {
  if (!stream) return kErrArg;
  if (!node) node = m_pRoot;
  StreamSink out(stream);
  bool ok = node ? WriteNode(out, node, node == m_pRoot) : out.Put("{}");
  ok = out.Flush() && ok;
  return ok ? 0 : kErrOpen;
}

int32_t CRellJson::Save(const char* path) {
  CFileSaveIO out;
  if (out.Open(path) != 0) return kErrOpen;
  static const uint8_t kBom[3] = {0xEF, 0xBB, 0xBF};
  if (out.Write(kBom, 3) != 3) return kErrOpen;
  if (WriteTo(m_pRoot, &out) != 0) return kErrOpen;
  return out.Commit() == 0 ? 0 : kErrOpen;
}

CJsonNode* CRellJson::FindNode(const char* name) const { return m_pRoot ? m_pRoot->FindNode(name, true) : nullptr; }

const char* CRellJson::GetValue(CJsonNode* node, const char* name) const {
  if (!node) node = m_pRoot;
  return node ? node->GetValue(name, true) : nullptr;
}
