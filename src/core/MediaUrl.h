// Plain helpers shared by the interface and the network code: the media kind
// of a file from its extension, the size of a file, percent-encoding and
// splitting of URLs.
#pragma once
#include <cstdint>
#include "core/Result.h"

// Media kind of a file name: 0 none, 1 video, 2 audio, 3 picture, 4 subtitle.
// The extension is the text after the last '.' (compared without case); an
// extension of more than 4 letters, or none, gives 0; an unlisted one gives 1.
int32_t MediaTypeFromExt(const char* name);
// Track kind of a file name: 0 none, 1 video track (videos and pictures),
// 2 audio, 4 subtitle; same rules.
int32_t MediaTrackTypeFromExt(const char* name);

// Size in bytes of the file at a UTF-8 path; 0 for a null path or a file that
// cannot be opened.
int64_t FileGetSize(const char* path);

// Copies a UTF-8 text into buffer (size bytes, zero-filled first), writing
// every byte of 0x80 or above as '%' and two upper-case hexadecimal digits;
// ASCII passes unchanged. Returns the encoded length, or -1 for a null
// argument or when the text and its terminator do not fit (the buffer is
// then left empty).
int32_t UrlEncode(const char* text, char* buffer, int32_t size);
// Encodes a text for use as one query value or path segment: every byte
// other than A-Z a-z 0-9 '-' '.' '_' '~' becomes '%' and two upper-case
// hexadecimal digits, so '&', '=', '?', '#', '/', '+' and blanks can never
// start another parameter. Same results as UrlEncode.
int32_t UrlEncodeComponent(const char* text, char* buffer, int32_t size);

// Splits a URL ("http://", "https://" or "rtmp://" prefix, or none) into
// host, port (80, or 443 for https, unless given after ':') and path (the
// text after the host's '/', with a "domain=" query parameter taken out), and
// puts that parameter's value into domain when a domain buffer is given.
// Each output holds at most its capacity - 1 characters. 0; qor::kErrArg for
// a null URL, host, path or port, a part that does not fit or a port that is
// not a number from 0 to 65535 (the outputs are then left empty).
int32_t UrlSplit(const char* url, char* host, int32_t hostSize, char* path, int32_t pathSize, int32_t* port,
                 char* domain = nullptr, int32_t domainSize = 0);

// Copies a zero-terminated text into destination (size bytes). 0, or
// qor::kErrArg for a null argument or a text that does not fit (destination
// then empty).
int32_t StringCopy(const char* source, char* destination, int32_t size);
