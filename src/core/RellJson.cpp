#include "core/RellJson.h"

#include <atomic>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/BaseIO.h"
#include "core/JsonWriter.h"
#include "core/Result.h"

using qor::kErrArg;
using qor::kErrBuffer;
using qor::kErrFailed;

namespace {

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

// The first quote or backslash from `s` on, or `end`. Strings are short, so
// this looks at 16 bytes at a time inline rather than calling the library.
inline const char* FindQuoteOrBackslash(const char* s, const char* end) {
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\');
  for (; end - s >= 16; s += 16) {
    __m128i v = _mm_loadu_si128((const __m128i*)s);
    int mask = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)));
    if (mask) return s + __builtin_ctz((unsigned)mask);
  }
#endif
  for (; s < end; s++) {
    if (*s == '"' || *s == '\\') return s;
  }
  return end;
}

// Finds the quote that closes a string whose text starts at `s` (a
// backslash protects the next character). Returns `end` when there is none.
// Linear in the string's length however many escapes it holds.
inline const char* ScanString(const char* s, const char* end, bool* escaped) {
  for (;;) {
    s = FindQuoteOrBackslash(s, end);
    if (s >= end || *s == '"') return s;
    *escaped = true;
    if (end - s <= 2) return end;
    s += 2;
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

// Where a node stands: at the top of the text (no key), inside an array
// node (a key only for a non-empty name) or inside an object (always a key,
// an empty one included, so that the member stays a member).
enum class Place { kTop, kInArray, kInObject };

// Serialises a node.
bool WriteNode(JsonSink& out, const CJsonNode* node, Place place) {
  if (place == Place::kInObject || (place == Place::kInArray && node->m_pName[0])) {
    if (!out.PutQuoted(node->m_pName) || !out.Put(':')) return false;
  }
  if (!out.Put(node->m_bArray ? '[' : '{')) return false;
  bool hasChildren = node->m_lstNode.GetCount() > 0;
  POSITION pos = node->m_lstItem.GetHeadPosition();
  while (pos) {
    const CJsonItem* it = node->m_lstItem.GetNext(pos);
    if (!out.PutQuoted(it->m_pName)) return false;
    if (it->m_bString) {
      // Without a value: inside an array the quoted name is the element;
      // inside an object the member gets an empty value.
      if (it->m_pValue) {
        if (!out.Put(':') || !out.PutQuoted(it->m_pValue)) return false;
      } else if (!node->m_bArray && !out.Put(":\"\"")) {
        return false;
      }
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
    if (!WriteNode(out, child, node->m_bArray ? Place::kInArray : Place::kInObject)) return false;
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

// ---- Blocks of items and nodes ------------------------------------------------
//
// Every item and node sits in a block that starts with one word naming the
// chunk it came from (null: a block of its own from the heap). The parser
// cuts its blocks from 64 KB chunks; a chunk counts the blocks still alive
// in it and goes back to the heap with the last one, so a parsed object can
// be deleted on its own, moved to another document or outlive its own.

struct JsonChunk {
  std::atomic<int64_t> live;  // blocks alive, plus one while the parser fills it
  size_t used;                // bytes handed out
  int64_t filled;             // blocks handed out (kept by the parser alone)
};

const size_t kChunkBytes = 64 * 1024;
const size_t kChunkHeader = (sizeof(JsonChunk) + 15) & ~(size_t)15;
const size_t kBlockHeader = sizeof(void*);
// Larger blocks are taken from the heap on their own.
const size_t kLargestChunkBlock = 4096;

// Chunks whose blocks have all gone wait here for the next parse (up to
// kChunkCacheCount of them) instead of going back to the heap: a reader that
// parses again reuses them without new pages or heap work.
const size_t kChunkCacheCount = 1024;  // 64 MB

struct ChunkCache {
  std::mutex lock;
  void* free[kChunkCacheCount];
  size_t count = 0;
};

ChunkCache& Cache() {
  static ChunkCache* cache = new ChunkCache;  // lives as long as the process
  return *cache;
}

void* TakeChunk() {
  ChunkCache& cache = Cache();
  {
    std::lock_guard<std::mutex> hold(cache.lock);
    if (cache.count > 0) return cache.free[--cache.count];
  }
  return malloc(kChunkBytes);
}

void GiveChunk(JsonChunk* chunk) {
  chunk->~JsonChunk();
  ChunkCache& cache = Cache();
  {
    std::lock_guard<std::mutex> hold(cache.lock);
    if (cache.count < kChunkCacheCount) {
      cache.free[cache.count++] = chunk;
      return;
    }
  }
  free(chunk);
}

void* PlainBlock(size_t size) {
  void** block = (void**)::operator new(kBlockHeader + size);
  block[0] = nullptr;
  return block + 1;
}

// Drops `count` blocks of a chunk.
void ReleaseChunk(JsonChunk* chunk, int64_t count = 1) {
  if (chunk->live.fetch_sub(count, std::memory_order_acq_rel) == count) GiveChunk(chunk);
}

// The parser is done with a chunk: from now on only the blocks hold it. No
// block of a chunk is deleted while the parser fills it (its objects are
// not reachable before the parse ends), so `live` is still 1 here.
void FinishChunk(JsonChunk* chunk) {
  if (!chunk) return;
  int64_t add = chunk->filled - 1;
  if (chunk->live.fetch_add(add, std::memory_order_acq_rel) + add == 0) GiveChunk(chunk);
}

JsonChunk* ChunkOf(const void* object) { return (JsonChunk*)((void* const*)object)[-1]; }

// Deletes the entries of a list. Entries the reader made are destroyed in
// place and their chunks told once per run of neighbours, not once each.
template <class T>
void DeleteAll(CObjectList<T>& list) {
  JsonChunk* run = nullptr;
  int64_t inRun = 0;
  while (T* entry = list.RemoveHead()) {
    JsonChunk* chunk = ChunkOf(entry);
    if (!chunk) {
      delete entry;
      continue;
    }
    entry->T::~T();  // blocks in chunks hold exactly T
    if (chunk != run) {
      if (run) ReleaseChunk(run, inRun);
      run = chunk;
      inRun = 0;
    }
    inRun++;
  }
  if (run) ReleaseChunk(run, inRun);
}

void FreeBlock(void* object) {
  if (!object) return;
  void** block = (void**)object - 1;
  if (block[0])
    ReleaseChunk((JsonChunk*)block[0]);
  else
    ::operator delete(block);
}

// ---- The compaction pre-pass ---------------------------------------------------
//
// The reader parses the text with the blanks outside strings removed (inside
// a string a backslash protects the character after it). Texts this program
// writes hold no such blanks; they are parsed where they stand. The scan
// looks at 64 bytes at a time: which bytes are quotes, backslashes and
// blanks, which quotes are escaped, and from those which bytes lie inside
// strings.

struct BlockMasks {
  uint64_t quote;
  uint64_t backslash;
  uint64_t blank;
};

#if defined(__SSE2__)
inline BlockMasks ScanBlock(const char* p) {
  const __m128i quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\'), space = _mm_set1_epi8(' '),
                nl = _mm_set1_epi8('\n'), cr = _mm_set1_epi8('\r'), tab = _mm_set1_epi8('\t');
  BlockMasks m{0, 0, 0};
  for (int k = 0; k < 4; k++) {
    __m128i v = _mm_loadu_si128((const __m128i*)(p + 16 * k));
    __m128i blank = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, space), _mm_cmpeq_epi8(v, nl)),
                                 _mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, tab)));
    m.quote |= (uint64_t)(uint32_t)_mm_movemask_epi8(_mm_cmpeq_epi8(v, quote)) << (16 * k);
    m.backslash |= (uint64_t)(uint32_t)_mm_movemask_epi8(_mm_cmpeq_epi8(v, backslash)) << (16 * k);
    m.blank |= (uint64_t)(uint32_t)_mm_movemask_epi8(blank) << (16 * k);
  }
  return m;
}
#else
inline BlockMasks ScanBlock(const char* p) {
  BlockMasks m{0, 0, 0};
  for (int i = 0; i < 64; i++) {
    char c = p[i];
    uint64_t bit = (uint64_t)1 << i;
    if (c == '"') m.quote |= bit;
    if (c == '\\') m.backslash |= bit;
    if (IsBlank(c)) m.blank |= bit;
  }
  return m;
}
#endif

// Bits of the characters protected by a backslash; `carry` brings in (and
// takes out) a protection that crosses into the next block.
inline uint64_t EscapedBits(uint64_t backslash, uint64_t* carry) {
  uint64_t escaped = *carry;
  *carry = 0;
  backslash &= ~escaped;
  while (backslash) {
    uint64_t low = backslash & (0 - backslash);
    uint64_t next = low << 1;
    if (!next) {
      *carry = 1;
      break;
    }
    escaped |= next;
    backslash &= ~(low | next);
  }
  return escaped;
}

// Bit i set when an odd number of bits 0..i are set.
inline uint64_t PrefixXor(uint64_t x) {
  x ^= x << 1;
  x ^= x << 2;
  x ^= x << 4;
  x ^= x << 8;
  x ^= x << 16;
  x ^= x << 32;
  return x;
}

// The character by character form of the compaction, for texts with a
// backslash outside every string (which the block scan does not model).
size_t CompactSlow(const char* text, size_t len, char* o) {
  char* start = o;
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
  return (size_t)(o - start);
}

// Removes the blanks outside strings. Returns the text to parse: `text`
// itself when there is nothing to remove, else `*copy`, holding `*outLength`
// characters.
const char* Compact(const char* text, size_t len, std::unique_ptr<char[]>* copy, size_t* outLength) {
  char* out = nullptr;  // set once the first blank to drop is found
  size_t o = 0;
  uint64_t escapeCarry = 0, inString = 0;
  for (size_t at = 0; at < len; at += 64) {
    size_t n = len - at < 64 ? len - at : 64;
    BlockMasks m;
    if (n == 64) {
      m = ScanBlock(text + at);
    } else {
      char tail[64];
      memset(tail, 'x', sizeof(tail));
      memcpy(tail, text + at, n);
      m = ScanBlock(tail);
    }
    uint64_t escaped = m.backslash ? EscapedBits(m.backslash, &escapeCarry) : escapeCarry;
    if (!m.backslash) escapeCarry = 0;
    uint64_t quotes = m.quote & ~escaped;
    uint64_t inside = PrefixXor(quotes) ^ (0 - inString);
    inString = inside >> 63;
    if (m.backslash & ~inside) {
      // A backslash outside a string: the slow form decides.
      copy->reset(new char[len + 1]);
      *outLength = CompactSlow(text, len, copy->get());
      (*copy)[*outLength] = 0;
      return copy->get();
    }
    uint64_t drop = m.blank & ~inside;
    if (drop && !out) {
      copy->reset(new char[len + 1]);
      out = copy->get();
      memcpy(out, text, at);
      o = at;
    }
    if (!out) continue;
    if (!drop) {
      memcpy(out + o, text + at, n);
      o += n;
    } else {
      for (size_t i = 0; i < n; i++) {
        out[o] = text[at + i];
        o += (size_t)(~drop >> i) & 1;
      }
    }
  }
  if (!out) {
    *outLength = len;
    return text;
  }
  out[o] = 0;
  *outLength = o;
  return out;
}

// Decimal text of a non-negative index; returns its length.
int32_t IndexName(int32_t index, char* buf) {
  char tmp[16];
  int32_t n = 0;
  uint32_t v = (uint32_t)index;
  do {
    tmp[n++] = (char)('0' + v % 10);
    v /= 10;
  } while (v);
  for (int32_t i = 0; i < n; i++) buf[i] = tmp[n - 1 - i];
  buf[n] = 0;
  return n;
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
  parent->m_lstNode.AddTail(child);
  child->m_pParent = parent;
  return child;
}
CJsonItem* Attach(CJsonNode* parent, CJsonItem* item) {
  parent->m_lstItem.AddTail(item);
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

CJsonItem::CJsonItem(Parsed, char* name, char* value)
    : m_pName(name), m_pValue(value), m_bOwnName(false), m_bOwnValue(false) {}

CJsonItem::~CJsonItem() {
  if (m_bOwnName) delete[] m_pName;
  if (m_bOwnValue) delete[] m_pValue;
}

void* CJsonItem::operator new(size_t size) { return PlainBlock(size); }

void CJsonItem::operator delete(void* block) { FreeBlock(block); }

void CJsonItem::SetValue(const char* text, int32_t length) {
  char* old = m_pValue;
  bool ownedOld = m_bOwnValue;
  m_pValue = text ? CopyRange(text, length < 0 ? (int32_t)strlen(text) : length, false) : nullptr;
  m_bOwnValue = true;
  if (ownedOld) delete[] old;
}

// ---- CJsonNode ----------------------------------------------------------------

CJsonNode::CJsonNode(const char* name, int32_t length) : m_pName(CopyText(name, length)) {}

CJsonNode::CJsonNode(const char* name, int32_t length, bool isArray)
    : m_pName(CopyText(name, length)), m_bArray(isArray) {}

CJsonNode::CJsonNode(Parsed, char* name) : m_pName(name), m_bOwnName(false) {}

CJsonNode::~CJsonNode() {
  DeleteAll(m_lstItem);
  DeleteAll(m_lstNode);
  if (m_bOwnName) delete[] m_pName;
}

void* CJsonNode::operator new(size_t size) { return PlainBlock(size); }

void CJsonNode::operator delete(void* block) { FreeBlock(block); }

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
  if (capacity < 1) return kErrBuffer;
  bool top = node == this;
  int32_t len = 0;
  if (top) {
    buffer[0] = 0;
  } else {
    const char* z = (const char*)memchr(buffer, 0, (size_t)capacity);
    if (!z) return kErrBuffer;
    len = (int32_t)(z - buffer);
  }
  BufferSink out(buffer, capacity, len);
  if (!WriteNode(out, node, top ? Place::kTop : Place::kInArray)) return kErrBuffer;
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
  bool ownedOld = m_bOwnName;
  m_pName = CopyText(text, length);
  m_bOwnName = true;
  if (ownedOld) delete[] old;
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
  std::unique_ptr<char[]> copy;
  size_t compacted = 0;
  const char* body = Compact(text, len, &copy, &compacted);
  int32_t r = ParseCompact(body, body + compacted);
  if (r != 0) {
    // No partial tree: a caller that saves what it read must not write back
    // half a document.
    Clear();
    m_pRoot = new CJsonNode("JSONROOT");
  }
  return r;
}

int32_t CRellJson::ParseCompact(const char* text, const char* end) {
  m_pRoot = new CJsonNode("JSONROOT");
  m_nDepth = 0;
  m_pChunk = nullptr;
  int32_t used = ParseObject(m_pRoot, text, end);
  FinishChunk((JsonChunk*)m_pChunk);
  m_pChunk = nullptr;
  if (used < 0) used = 0;
  // The text may end with up to two characters that belong to no value.
  return (end - text) - used <= 2 ? 0 : -1;
}

inline void* CRellJson::ParseAlloc(size_t size) {
  size_t need = (kBlockHeader + size + 7) & ~(size_t)7;
  if (need > kLargestChunkBlock) return PlainBlock(size);
  JsonChunk* chunk = (JsonChunk*)m_pChunk;
  if (__builtin_expect(!chunk || chunk->used + need > kChunkBytes, 0)) {
    void* fresh = TakeChunk();
    if (!fresh) throw std::bad_alloc();
    FinishChunk(chunk);
    chunk = new (fresh) JsonChunk();
    chunk->live.store(1, std::memory_order_relaxed);
    chunk->used = kChunkHeader;
    chunk->filled = 0;
    m_pChunk = chunk;
  }
  void** block = (void**)((char*)chunk + chunk->used);
  __builtin_prefetch((char*)block + 512, 1);
  chunk->used += need;
  chunk->filled++;
  block[0] = chunk;
  return block + 1;
}

// Copies a short text and terminates it; names and values are mostly a few
// bytes, where a library call costs more than the copy.
inline void CopyShort(char* to, const char* from, int32_t n) {
  if (n <= 16 && n >= 8) {
    uint64_t a, b;
    memcpy(&a, from, 8);
    memcpy(&b, from + n - 8, 8);
    memcpy(to, &a, 8);
    memcpy(to + n - 8, &b, 8);
  } else if (n < 8) {
    for (int32_t i = 0; i < n; i++) to[i] = from[i];
  } else {
    memcpy(to, from, (size_t)n);
  }
  to[n] = 0;
}

CJsonItem* CRellJson::NewParsedItem(const char* name, int32_t nameLength, bool nameEscaped, const char* value,
                                    int32_t valueLength, bool valueEscaped) {
  size_t texts = (size_t)nameLength + 1 + (value ? (size_t)valueLength + 1 : 0);
  void* block = ParseAlloc(sizeof(CJsonItem) + texts);
  char* n = (char*)block + sizeof(CJsonItem);
  CopyShort(n, name, nameLength);
  if (nameEscaped) JsonUnescapeInPlace(n);
  char* v = nullptr;
  if (value) {
    v = n + nameLength + 1;
    CopyShort(v, value, valueLength);
    if (valueEscaped) JsonUnescapeInPlace(v);
  }
  return ::new (block) CJsonItem(CJsonItem::Parsed(), n, v);
}

CJsonNode* CRellJson::NewParsedNode(const char* name, int32_t nameLength, bool nameEscaped) {
  void* block = ParseAlloc(sizeof(CJsonNode) + (size_t)nameLength + 1);
  char* n = (char*)block + sizeof(CJsonNode);
  CopyShort(n, name, nameLength);
  if (nameEscaped) JsonUnescapeInPlace(n);
  return ::new (block) CJsonNode(CJsonNode::Parsed(), n);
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
  p = q + 1 < end && q[1] == ':' ? q + 1 : FindRange(q + 1, end, ':');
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
      CJsonNode* child = Attach(node, NewParsedNode(key, keyLength, keyEscaped));
      int32_t r = ParseArray(child, p, end);
      if (r <= 0) return r;
      p += r;
    } else if (*p == '{') {
      if (p + 1 < end && p[1] == '}') {
        p += 2;  // an empty object member creates nothing
      } else {
        CJsonNode* child = Attach(node, NewParsedNode(key, keyLength, keyEscaped));
        int32_t r = ParseObject(child, p, end);
        if (r <= 0) return r;
        p += r;
      }
    } else {
      const char* value;
      int32_t valueLength;
      bool valueEscaped = false;
      if (*p == '"') {
        const char* s = p + 1;
        bool escaped = false;
        const char* q = ScanString(s, end, &escaped);
        if (q < end && (q + 1 >= end || q[1] == ',' || q[1] == '}')) {
          value = s;
          valueLength = (int32_t)(q - s);
          valueEscaped = escaped;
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
          value = s;
          valueLength = (int32_t)(b + 1 - s);
          p = b + 1;
        } else {
          // Written by earlier versions without escapes: up to the next quote.
          const char* e = FindRange(s, end, '"');
          value = s;
          valueLength = (int32_t)(e - s);
          p = e;
        }
      } else {
        const char* e = p;
        while (e < end && *e != ',' && *e != '}') e++;
        value = p;
        valueLength = (int32_t)(e - p);
        p = e;
      }
      Attach(node, NewParsedItem(key, keyLength, keyEscaped, value, valueLength, valueEscaped));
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
      int32_t n = IndexName(node->m_lstNode.GetCount(), name);
      r = ParseObject(Attach(node, NewParsedNode(name, n, false)), p, end);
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
  // scanning forward only, so the work stays linear in the text. An item is
  // added only once its value has been read.
  const char* p = text;
  while (p < end) {
    if (*p == ']' || *p == '{') return (int32_t)(p - text);
    char name[16];
    int32_t nameLength = IndexName(node->m_lstItem.GetCount(), name);
    if (*p == '"') {
      const char* s = p + 1;
      bool escaped = false;
      const char* q = ScanString(s, end, &escaped);
      if (q + 1 < end && (q[1] == ',' || q[1] == ']')) {
        Attach(node, NewParsedItem(name, nameLength, false, s, (int32_t)(q - s), escaped));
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
          Attach(node, NewParsedItem(name, nameLength, false, s, (int32_t)(stop - s), false));
          p = e;
        } else {
          Attach(node, NewParsedItem(name, nameLength, false, s, (int32_t)(e - s), false));
          p = e + 2;
        }
      }
    } else {
      const char* e = p;
      while (e < end && *e != ',' && *e != ']') e++;
      if (e >= end) return 0;
      CJsonItem* item = Attach(node, NewParsedItem(name, nameLength, false, p, (int32_t)(e - p), false));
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
  bool ok = node ? WriteNode(out, node, node == m_pRoot ? Place::kTop : Place::kInArray) : out.Put("{}");
  ok = out.Flush() && ok;
  return ok ? qor::kOk : kErrFailed;
}

int32_t CRellJson::Save(const char* path) {
  CFileSaveIO out;
  if (out.Open(path) != 0) return kErrFailed;
  static const uint8_t kBom[3] = {0xEF, 0xBB, 0xBF};
  if (out.Write(kBom, 3) != 3) return kErrFailed;
  if (WriteTo(m_pRoot, &out) != 0) return kErrFailed;
  return out.Commit() == 0 ? qor::kOk : kErrFailed;
}

// ---- CJsonWriter ---------------------------------------------------------------

namespace {
// Appends to a growing string.
class StringSink : public JsonSink {
 public:
  bool Put(const char* s, size_t n) override {
    m_text.append(s, n);
    return true;
  }
  using JsonSink::Put;
  std::string m_text;
};
}  // namespace

struct CJsonWriter::Impl {
  StringSink out;
  // Per open object: whether a member was written (a comma comes first).
  std::vector<bool> hasMember;
};

CJsonWriter::CJsonWriter() : m_pImpl(new Impl) {}

CJsonWriter::~CJsonWriter() { delete m_pImpl; }

void CJsonWriter::Key(const char* name) {
  if (!m_pImpl->hasMember.empty()) {
    if (m_pImpl->hasMember.back()) m_pImpl->out.Put(',');
    m_pImpl->hasMember.back() = true;
  }
  if (name) {
    m_pImpl->out.PutQuoted(name);
    m_pImpl->out.Put(':');
  }
}

void CJsonWriter::BeginObject(const char* name) {
  Key(m_pImpl->hasMember.empty() ? nullptr : name ? name : "");
  m_pImpl->out.Put('{');
  m_pImpl->hasMember.push_back(false);
}

void CJsonWriter::EndObject() {
  if (m_pImpl->hasMember.empty()) return;
  m_pImpl->hasMember.pop_back();
  m_pImpl->out.Put('}');
}

void CJsonWriter::AddString(const char* name, const char* text) {
  if (!name) return;
  Key(name);
  if (text)
    m_pImpl->out.PutQuoted(text);
  else
    m_pImpl->out.Put("\"\"");
}

void CJsonWriter::AddInt(const char* name, int32_t value) { AddInt64(name, value); }

void CJsonWriter::AddInt64(const char* name, int64_t value) {
  if (!name) return;
  Key(name);
  char text[32];
  const auto done = std::to_chars(text, text + sizeof(text), value);
  m_pImpl->out.Put(text, (size_t)(done.ptr - text));
}

const char* CJsonWriter::GetText() const { return m_pImpl->out.m_text.c_str(); }

size_t CJsonWriter::GetLength() const { return m_pImpl->out.m_text.size(); }

int32_t CJsonWriter::Save(const char* path) {
  CFileSaveIO out;
  if (!path || out.Open(path) != 0) return kErrFailed;
  static const uint8_t kBom[3] = {0xEF, 0xBB, 0xBF};
  if (out.Write(kBom, 3) != 3) return kErrFailed;
  const std::string& text = m_pImpl->out.m_text;
  size_t done = 0;
  while (done < text.size()) {
    const int32_t part = (int32_t)std::min<size_t>(text.size() - done, (size_t)1 << 30);
    if (out.Write(text.data() + done, part, -1) != part) return kErrFailed;
    done += (size_t)part;
  }
  return out.Commit() == 0 ? qor::kOk : kErrFailed;
}

CJsonNode* CRellJson::FindNode(const char* name) const { return m_pRoot ? m_pRoot->FindNode(name, true) : nullptr; }

const char* CRellJson::GetValue(CJsonNode* node, const char* name) const {
  if (!node) node = m_pRoot;
  return node ? node->GetValue(name, true) : nullptr;
}
