/*
 * Implements the helpers of MediaUrl.h without state of their own. The two extension lookups share
 * FindExt over one ordered table. The two encoders share the Encode template and differ only in
 * which bytes pass unchanged. UrlSplit and StringCopy write their parts through CopyPart, which
 * refuses a part that would not fit together with its terminator.
 */
#include "core/MediaUrl.h"

#include <cstdlib>
#include <cstring>

#include "core/BaseIO.h"
#include "core/Result.h"

namespace {

struct ExtKind {
  const char* ext;
  int32_t type;
  int32_t track;
};

// In the order they are compared; the first match wins.
const ExtKind kExtKinds[] = {
    {"mp4", 1, 1},  {"flv", 1, 1},  {"wmv", 1, 1}, {"rmvb", 1, 1}, {"avi", 1, 1}, {"mkv", 1, 1},
    {"rm", 1, 1},   {"jpeg", 3, 1}, {"jpg", 3, 1}, {"png", 3, 1},  {"gif", 3, 1}, {"mp3", 2, 2},
    {"aac", 2, 2},  {"mpa", 2, 2},  {"m4a", 2, 2}, {"ra", 2, 2},   {"wma", 2, 2}, {"wav", 2, 2},
    {"flac", 2, 2}, {"ogg", 2, 2},  {"srt", 4, 4}, {"lrc", 4, 4},  {"ass", 4, 4}, {"sub", 4, 4},
};

// The matching table row, null for "no usable extension", and kOther for
// an unlisted extension of at most 4 letters.
const ExtKind kOther = {"", 1, 1};
// Example: "Clip.MP4" gives "mp4", the first row, video. "a.tar.gz" gives "gz", unlisted, so
// kOther. "x.webm2" has 5 letters and gives null. "name." has an empty extension, which matches no
// row and so gives kOther.
const ExtKind* FindExt(const char* name) {
  if (!name) return nullptr;
  const char* dot = strrchr(name, '.');
  if (!dot) return nullptr;
  size_t n = strlen(dot + 1);
  if (n > 4) return nullptr;
  char ext[5];
  // The loop runs to i == n so the terminator is copied as well, and strcmp sees a complete text.
  for (size_t i = 0; i <= n; i++) {
    char c = dot[1 + i];
    ext[i] = (c >= 'A' && c <= 'Z') ? (char)(c - 'A' + 'a') : c;
  }
  for (const ExtKind& k : kExtKinds) {
    if (strcmp(k.ext, ext) == 0) return &k;
  }
  return &kOther;
}

// Percent-encodes the bytes for which `keep` is false.
template <class Keep>
int32_t Encode(const char* text, char* buffer, int32_t size, Keep keep) {
  if (!text || !buffer || size <= 0) return -1;
  memset(buffer, 0, (size_t)size);
  static const char kHex[] = "0123456789ABCDEF";
  int32_t n = 0;
  for (const unsigned char* p = (const unsigned char*)text; *p; p++) {
    int32_t need = keep(*p) ? 1 : 3;
    // Keeps one byte free for the terminator, which the zero fill supplies. With size 4 and "é"
    // (two bytes of 0x80 or above), the first byte fits as "%C3", but the second would need 6
    // bytes, so the result is -1.
    if (n + need >= size) {
      memset(buffer, 0, (size_t)size);
      return -1;
    }
    if (need == 1) {
      buffer[n++] = (char)*p;
    } else {
      buffer[n++] = '%';
      buffer[n++] = kHex[*p >> 4];
      buffer[n++] = kHex[*p & 15];
    }
  }
  return n;
}

// Copies `length` bytes into out (capacity bytes); false when they do not fit.
bool CopyPart(char* out, int32_t capacity, const char* text, size_t length) {
  // Equal lengths are refused too, because the terminator needs one more byte.
  if ((int64_t)length >= (int64_t)capacity) return false;
  memcpy(out, text, length);
  out[length] = 0;
  return true;
}
}  // namespace

int32_t MediaTypeFromExt(const char* name) {
  const ExtKind* k = FindExt(name);
  return k ? k->type : 0;
}

int32_t MediaTrackTypeFromExt(const char* name) {
  const ExtKind* k = FindExt(name);
  return k ? k->track : 0;
}

int64_t FileGetSize(const char* path) {
  if (!path) return 0;
  CFileIO file;
  if (file.Open(path, 0, 0, kIOFlagRead) != 0) return 0;
  return file.GetSize();
}

int32_t UrlEncode(const char* text, char* buffer, int32_t size) {
  return Encode(text, buffer, size, [](unsigned char c) { return c < 0x80; });
}

int32_t UrlEncodeComponent(const char* text, char* buffer, int32_t size) {
  return Encode(text, buffer, size, [](unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
  });
}

int32_t UrlSplit(const char* url, char* host, int32_t hostSize, char* path, int32_t pathSize, int32_t* port,
                 char* domain, int32_t domainSize) {
  // Outputs are cleared before the argument checks, so any non-null buffer comes back empty even
  // when an argument is bad.
  if (domain && domainSize > 0) domain[0] = 0;
  if (host && hostSize > 0) host[0] = 0;
  if (path && pathSize > 0) path[0] = 0;
  if (!url || !host || hostSize <= 0 || !path || pathSize <= 0 || !port) return qor::kErrArg;
  if (domain && domainSize <= 0) return qor::kErrArg;

  bool secure = false;
  const char* p = url;
  if (strncmp(p, "http://", 7) == 0) {
    p += 7;
  } else if (strncmp(p, "https://", 8) == 0) {
    p += 8;
    secure = true;
  } else if (strncmp(p, "rtmp://", 7) == 0) {
    p += 7;
  }

  // Host part: up to the first '/' after the scheme; an optional ":port".
  const char* slash = strchr(p, '/');
  size_t hostPart = slash ? (size_t)(slash - p) : strlen(p);
  const char* colon = (const char*)memchr(p, ':', hostPart);
  int32_t thePort = secure ? 443 : 80;
  if (colon) {
    const char* digits = colon + 1;
    size_t count = hostPart - (size_t)(digits - p);
    if (count == 0 || count > 5) goto refuse;
    int32_t value = 0;
    for (size_t i = 0; i < count; i++) {
      if (digits[i] < '0' || digits[i] > '9') goto refuse;
      value = value * 10 + (digits[i] - '0');
    }
    if (value > 65535) goto refuse;
    thePort = value;
    // The host stops before the ':' once the port has been taken.
    hostPart = (size_t)(colon - p);
  }
  if (!CopyPart(host, hostSize, p, hostPart)) goto refuse;

  {
    // The "domain=" parameter: the first "?domain=", else the first "&domain=".
    const char* param = strstr(url, "?domain=");
    bool question = param != nullptr;
    if (!param) param = strstr(url, "&domain=");
    const char* valueEnd = nullptr;  // the '&' after the value, or the end
    if (param) {
      // Starts after the separator, so the next '&' found is the one ending the value.
      const char* amp = strchr(param + 2, '&');
      valueEnd = amp ? amp : param + strlen(param);
      // param + 8 skips the separator and "domain=", which are 8 bytes in both forms.
      if (domain && !CopyPart(domain, domainSize, param + 8, (size_t)(valueEnd - (param + 8)))) goto refuse;
    }

    // Path: the text after the host's '/', without the domain parameter.
    if (slash && slash[1]) {
      const char* rest = slash + 1;
      if (!param || param < rest) {
        if (!CopyPart(path, pathSize, rest, strlen(rest))) goto refuse;
      } else {
        // Example: "h/p?domain=d&x=1" keeps "p", then appends "?x=1". "h/p?a=1&domain=d&b=2" keeps
        // "p?a=1", then appends "&b=2". "h/p?domain=d" leaves just "p".
        size_t head = (size_t)(param - rest);
        if (!CopyPart(path, pathSize, rest, head)) goto refuse;
        if (*valueEnd == '&') {
          // More parameters follow: after "?domain=" they take the '?'.
          const char* more = question ? valueEnd + 1 : valueEnd;
          size_t moreLen = strlen(more);
          // Checks the joined length against the path capacity, with room for the terminator,
          // before writing.
          if ((int64_t)head + (question ? 1 : 0) + (int64_t)moreLen >= (int64_t)pathSize) goto refuse;
          char* o = path + head;
          if (question) *o++ = '?';
          memcpy(o, more, moreLen + 1);
        }
      }
    }
  }
  *port = thePort;
  return 0;

// Reached only after the argument checks, so host and path are non-null here.
refuse:
  host[0] = 0;
  path[0] = 0;
  if (domain) domain[0] = 0;
  return qor::kErrArg;
}

// Refuses a null argument or a text that does not fit, leaving destination empty when it is
// usable.
int32_t StringCopy(const char* source, char* destination, int32_t size) {
  if (!source || !destination || size <= 0) return qor::kErrArg;
  if (!CopyPart(destination, size, source, strlen(source))) {
    destination[0] = 0;
    return qor::kErrArg;
  }
  return 0;
}
