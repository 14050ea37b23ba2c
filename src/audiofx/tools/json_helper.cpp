/*
 * Looks up object members by exact name and converts them. The default applies only when the
 * member or the object is missing. A present member of the wrong type gives false or 0 for the
 * bool and number readers, but the default for strings. string_update keeps a heap copy of a text
 * in step with its source.
 */
#include "audiofx/tools/json_helper.h"

#include <stdlib.h>
#include <string.h>

#include "audiofx/tools/audio_effect_log.h"

aeJSON* json_helper_get_array(const aeJSON* object, const char* member) {
  aeJSON* item = object ? aeJSON_GetObjectItemCaseSensitive(object, member) : NULL;
  if (!item) {
    const char* error = aeJSON_GetErrorPtr();
    // The library's error text is logged only when it reports one. Otherwise a missing array is
    // silent.
    if (error) AE_LOG(AE_LOG_ERROR, "aeJSON get array error: %s", error);
    return NULL;
  }
  // A member with no elements is treated like a missing one, with an error logged.
  if (aeJSON_GetArraySize(item) <= 0) {
    AE_LOG(AE_LOG_ERROR, "aeJSON array size <= 0");
    return NULL;
  }
  return item;
}

bool json_helper_get_bool(const aeJSON* object, const char* member, bool default_value) {
  aeJSON* item = object ? aeJSON_GetObjectItemCaseSensitive(object, member) : NULL;
  if (!item) return default_value;
  return aeJSON_IsTrue(item) != 0;
}

double json_helper_get_number(const aeJSON* object, const char* member, double default_value) {
  aeJSON* item = object ? aeJSON_GetObjectItemCaseSensitive(object, member) : NULL;
  if (!item) return default_value;
  // A present member that is not a number gives 0.0, not the default.
  return aeJSON_IsNumber(item) ? item->valuedouble : 0.0;
}

int32_t json_helper_get_int(const aeJSON* object, const char* member, int32_t default_value) {
  aeJSON* item = object ? aeJSON_GetObjectItemCaseSensitive(object, member) : NULL;
  if (!item) return default_value;
  return aeJSON_IsNumber(item) ? item->valueint : 0;
}

const char* json_helper_get_string(const aeJSON* object, const char* member, const char* default_value) {
  aeJSON* item = object ? aeJSON_GetObjectItemCaseSensitive(object, member) : NULL;
  if (!item || !aeJSON_IsString(item) || !item->valuestring) return default_value;
  return item->valuestring;
}

char* string_update(const char* text, char* old_copy) {
  // Equal text returns the same pointer, so callers can always store the result over old_copy. A
  // NULL text frees the old copy and yields NULL.
  if (old_copy && text && strcmp(old_copy, text) == 0) return old_copy;
  free(old_copy);
  return text ? strdup(text) : NULL;
}
