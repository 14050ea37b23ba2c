// Base64 in the standard alphabet of RFC 4648 with '=' fill and no line
// breaks, as the statistics endpoint expects it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

// Appends the encoding of `length` bytes to `out`.
void Base64Encode(const void* data, size_t length, std::string* out);
// Decodes a Base64 text ('=' fill optional); false for a character outside
// the alphabet or a fill in the middle.
bool Base64Decode(const char* text, size_t length, std::string* out);
