// Small readers of node JSON members (names compared case-sensitively) and
// the text helper that keeps node ids and names.
#pragma once

#include <stdint.h>

#include "audiofx/tools/ae_json.h"

// The member when it exists and holds at least one element, else NULL.
aeJSON* json_helper_get_array(const aeJSON* object, const char* member);
// true only for JSON true; false for another value; the default when missing.
bool json_helper_get_bool(const aeJSON* object, const char* member, bool default_value);
// The member's number; 0 for a member without a number; default when missing.
double json_helper_get_number(const aeJSON* object, const char* member, double default_value);
int32_t json_helper_get_int(const aeJSON* object, const char* member, int32_t default_value);
// The member's text when it is a string, else the default.
const char* json_helper_get_string(const aeJSON* object, const char* member, const char* default_value);

// Returns old_copy when it equals text byte for byte; otherwise frees it and
// returns a fresh copy of text (NULL for a NULL text or when out of memory).
char* string_update(const char* text, char* old_copy);
