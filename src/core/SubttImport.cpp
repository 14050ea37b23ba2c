#include "core/SubttImport.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/BaseIO.h"
#include "core/OsLayer.h"
#include "core/RellJson.h"
#include "core/Result.h"

namespace {

// Size of the line buffer; a longer line keeps its first kLineMax - 1 bytes.
const int32_t kLineMax = 1024;
// A SubRip text line keeps its first 128 bytes; a cue takes no more lines
// once its text is longer than 256 bytes.
const size_t kSrtLineMax = 128;
const size_t kSrtCueMax = 256;

// The decoded file content as UTF-8 and a read position in it.
struct TextReader {
  std::string text;
  size_t pos = 0;

  // Takes the next line into buf (without its CR/LF, zero-terminated) and
  // returns the bytes consumed including the line break; 0 when nothing is
  // left. A line too long for the buffer keeps its first kLineMax - 1 bytes.
  int32_t ReadLine(char* buf) {
    const size_t left = text.size() - pos;
    const char* p = text.data() + pos;
    const int32_t length = (int32_t)std::min<size_t>(left, INT32_MAX);
    int32_t used = TextGetLine(p, length, buf, kLineMax);
    if (used >= kLineMax) {
      int32_t body = used;
      while (body > 0 && (p[body - 1] == '\r' || p[body - 1] == '\n')) body--;
      const int32_t keep = std::min(body, kLineMax - 1);
      memcpy(buf, p, (size_t)keep);
      buf[keep] = '\0';
    }
    pos += (size_t)std::max(used, 0);
    return used;
  }
};

// Reads the whole file and turns it into UTF-8 text: a UTF-8 byte-order mark
// is dropped, UTF-16 little-endian with its mark FF FE is converted, anything
// else is taken as UTF-8.
int32_t LoadSubtitleText(const char* path, CRellJson* doc, TextReader* reader) {
  if (path == nullptr || doc == nullptr) return qor::kErrArg;
  // Paths are UTF-8 on this system: the plain file stream opens them as they are.
  CFileIO io;
  if (io.Open(path, 0, 0, 1) != 0) return qor::kErrFailed;
  const int64_t size = io.GetSize();
  if (size < 0 || size > kSubtitleFileMax || doc->GetRoot() == nullptr) return qor::kErrFailed;
  std::vector<char> data((size_t)size + 1, 0);
  int64_t got = 0;
  while (got < size) {
    int32_t n = io.Read(data.data() + got, (int32_t)(size - got));
    if (n <= 0) return qor::kErrFailed;
    got += n;
  }
  io.Close();

  const unsigned char* u = reinterpret_cast<const unsigned char*>(data.data());
  if (size >= 3 && u[0] == 0xEF && u[1] == 0xBB && u[2] == 0xBF) {
    reader->text.assign(data.data() + 3, (size_t)size - 3);
  } else if (size >= 2 && u[0] == 0xFF && u[1] == 0xFE) {
    const size_t units = (size_t)(size - 2) / 2;
    std::vector<char16_t> wide(units + 1, 0);
    for (size_t i = 0; i < units; i++) wide[i] = (char16_t)(u[2 + 2 * i] | (u[3 + 2 * i] << 8));
    // Every UTF-16 unit takes at most three UTF-8 bytes.
    std::vector<char> utf8((size_t)size * 3 + 4, 0);
    int32_t n = TextUtf16ToUtf8(wide.data(), (int32_t)units, utf8.data(), (int32_t)utf8.size());
    if (n < 0) return qor::kErrFailed;
    reader->text.assign(utf8.data(), (size_t)n);
  } else {
    reader->text.assign(data.data(), (size_t)size);
  }
  // The content ends at its first zero byte, as a terminated text would.
  reader->text.resize(strlen(reader->text.c_str()));
  return 0;
}

CJsonNode* AppendSentences(CRellJson* doc) {
  CJsonNode* node = new CJsonNode("sentences", 0, true);
  doc->GetRoot()->AddNode(node);
  return node;
}

// The first backslash-n pair of the text becomes a space and a line feed.
void ReplaceEscapedBreak(std::string* text) {
  size_t at = text->find("\\n");
  if (at != std::string::npos) text->replace(at, 2, " \n");
}

CJsonNode* AddSentence(CJsonNode* sentences, const std::string& text, int32_t begin) {
  CJsonNode* s = new CJsonNode("", 0);
  s->AddString("text", text.c_str());
  s->AddInt("begin_time", begin);
  sentences->AddNode(s);
  return s;
}

// Times from the file are kept within 0 .. INT32_MAX ms: negative fields
// ("-9:-9:-9,-99", "[-1:-5.-20]") would give the subtitle item negative times.
int32_t ClampTime(int64_t ms) { return (int32_t)std::max<int64_t>(0, std::min<int64_t>(INT32_MAX, ms)); }

void ParseSubRip(TextReader* rd, CJsonNode* sentences) {
  char line[kLineMax];
  for (;;) {
    if (rd->ReadLine(line) == 0) return;  // index line, not interpreted
    int32_t used = rd->ReadLine(line);
    if (used == 0) return;
    if (used < 12) return;  // a time line this short ends the import
    int h0 = 0, m0 = 0, s0 = 0, f0 = 0, h1 = 0, m1 = 0, s1 = 0, f1 = 0;
    sscanf(line, "%02d:%02d:%02d,%03d --> %02d:%02d:%02d,%03d", &h0, &m0, &s0, &f0, &h1, &m1, &s1, &f1);
    const int64_t begin = h0 * 3600000LL + m0 * 60000LL + s0 * 1000LL + f0;
    const int64_t end = h1 * 3600000LL + m1 * 60000LL + s1 * 1000LL + f1;

    std::string text;
    for (;;) {
      if (rd->ReadLine(line) <= 2) break;
      std::string part(line, strnlen(line, kSrtLineMax));
      while (!part.empty() && (part.back() == ' ' || part.back() == '\r' || part.back() == '\n')) part.pop_back();
      if (text.size() > kSrtCueMax || part.empty()) break;
      if (!text.empty()) text += "\r\n";
      text += part;
    }
    ReplaceEscapedBreak(&text);
    // A cue never ends before it begins (times swapped, or an end that did
    // not parse and counts as 0).
    const int32_t b = ClampTime(begin);
    CJsonNode* s = AddSentence(sentences, text, b);
    s->AddInt("end_time", std::max(ClampTime(end), b));
  }
}

void ParseLrc(TextReader* rd, CJsonNode* sentences) {
  char line[kLineMax];
  CJsonNode* last = nullptr;
  int64_t lastTime = 0;
  for (;;) {
    int32_t used = rd->ReadLine(line);
    if (used == 0 || used < 10) break;
    const char* open = strchr(line, '[');
    const char* close = open ? strchr(open, ']') : nullptr;
    if (close == nullptr) continue;
    const std::string tag(open, (size_t)(close - open + 1));
    int a = 0, b = 0, c = 0;
    if (tag.find('.') != std::string::npos)
      sscanf(tag.c_str(), "[%02d:%02d.%d]", &a, &b, &c);
    else if (tag.size() > 8)
      sscanf(tag.c_str(), "[%02d:%02d:%d]", &a, &b, &c);
    else
      sscanf(tag.c_str(), "[%02d:%02d]", &a, &b);
    const int64_t time = ClampTime(a * 60000LL + b * 1000LL + c);

    std::string text(strrchr(line, ']') + 1);
    ReplaceEscapedBreak(&text);
    if (last != nullptr) {
      // A line ends half a second before the next one begins, but never
      // before it began itself (tags out of order or repeated).
      last->AddInt("end_time", ClampTime(std::max(time - 500, lastTime)));
    }
    last = AddSentence(sentences, text, ClampTime(time));
    lastTime = time;
  }
  if (last != nullptr) last->AddInt("end_time", ClampTime(lastTime + 5000));
}

}  // namespace

int32_t SubtitleFileToJson(const char* path, CRellJson* doc) {
  if (path == nullptr || doc == nullptr) return qor::kErrArg;
  if (strstr(path, ".lrc") != nullptr) return SubtitleLrcToJson(path, doc);
  TextReader reader;
  int32_t rc = LoadSubtitleText(path, doc, &reader);
  if (rc != 0) return rc;
  ParseSubRip(&reader, AppendSentences(doc));
  return 0;
}

int32_t SubtitleLrcToJson(const char* path, CRellJson* doc) {
  TextReader reader;
  int32_t rc = LoadSubtitleText(path, doc, &reader);
  if (rc != 0) return rc;
  ParseLrc(&reader, AppendSentences(doc));
  return 0;
}
