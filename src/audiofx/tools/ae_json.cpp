/*
 * Gives each cJSON call a second, prefixed entry point. Every function hands its arguments
 * straight to the cJSON function with the same suffix and returns that result unchanged. None of
 * them adds checks, locking or state of its own. Since aeJSON is the same type as cJSON, nodes,
 * hooks and printed strings pass freely between the two prefixes. Memory from either prefix can be
 * released through the other, as long as both use the same allocator hooks. Ownership follows
 * cJSON's rules: items from Parse, Duplicate and the Create calls belong to the caller until
 * attached to a parent.
 */
#include "audiofx/tools/ae_json.h"

// Thin forwarders to cJSON; declared with C linkage in the header.
const char* aeJSON_Version(void) { return cJSON_Version(); }
// Replaces the allocator pair used by every later call here, including aeJSON_malloc and
// aeJSON_free; NULL restores malloc and free. Set it before building any tree, or nodes may be
// freed by a different allocator than the one that made them.
void aeJSON_InitHooks(aeJSON_Hooks* hooks) { cJSON_InitHooks(hooks); }
// Returns NULL on malformed input, after which aeJSON_GetErrorPtr points into value near where
// parsing failed.
aeJSON* aeJSON_Parse(const char* value) { return cJSON_Parse(value); }
// With require_null_terminated set, text after the JSON value fails the parse, so "{} x" is
// rejected while "{}" is accepted; return_parse_end receives the stop position.
aeJSON* aeJSON_ParseWithOpts(const char* value, const char** return_parse_end, aeJSON_bool require_null_terminated) {
  return cJSON_ParseWithOpts(value, return_parse_end, require_null_terminated);
}
// The returned string is newly allocated and owned by the caller; release it with aeJSON_free.
// NULL means allocation failed.
char* aeJSON_Print(const aeJSON* item) { return cJSON_Print(item); }
char* aeJSON_PrintUnformatted(const aeJSON* item) { return cJSON_PrintUnformatted(item); }
// prebuffer is only a first size guess; the output buffer is grown as printing needs it.
char* aeJSON_PrintBuffered(const aeJSON* item, int prebuffer, aeJSON_bool fmt) {
  return cJSON_PrintBuffered(item, prebuffer, fmt);
}
// Prints into the caller's buffer of length bytes without allocating, and returns false when the
// text does not fit.
aeJSON_bool aeJSON_PrintPreallocated(aeJSON* item, char* buffer, const int length, const aeJSON_bool format) {
  return cJSON_PrintPreallocated(item, buffer, length, format);
}
// Frees the item, every nested child and every sibling after it in its list. Detach an item from
// its parent first, or the parent keeps a dangling pointer.
void aeJSON_Delete(aeJSON* item) { cJSON_Delete(item); }
// Counts by walking the child list, so looping over indexes with aeJSON_GetArrayItem costs
// quadratic time in the array length.
int aeJSON_GetArraySize(const aeJSON* array) { return cJSON_GetArraySize(array); }
aeJSON* aeJSON_GetArrayItem(const aeJSON* array, int index) { return cJSON_GetArrayItem(array, index); }
// Keys are compared ignoring case and the first match wins; duplicate keys in parsed input are
// kept, so later ones are unreachable here.
aeJSON* aeJSON_GetObjectItem(const aeJSON* const object, const char* const string) {
  return cJSON_GetObjectItem(object, string);
}
aeJSON* aeJSON_GetObjectItemCaseSensitive(const aeJSON* const object, const char* const string) {
  return cJSON_GetObjectItemCaseSensitive(object, string);
}
aeJSON_bool aeJSON_HasObjectItem(const aeJSON* object, const char* string) {
  return cJSON_HasObjectItem(object, string);
}
// Refers to the most recent failed parse and is shared global state, so concurrent parses on
// several threads can overwrite it.
const char* aeJSON_GetErrorPtr(void) { return cJSON_GetErrorPtr(); }
// Yields NULL unless item is a string; the text stays owned by the item and dies with it.
char* aeJSON_GetStringValue(const aeJSON* const item) { return cJSON_GetStringValue(item); }
// The type tests return false for a NULL item, so a missing lookup result can be tested directly.
aeJSON_bool aeJSON_IsInvalid(const aeJSON* const item) { return cJSON_IsInvalid(item); }
aeJSON_bool aeJSON_IsFalse(const aeJSON* const item) { return cJSON_IsFalse(item); }
aeJSON_bool aeJSON_IsTrue(const aeJSON* const item) { return cJSON_IsTrue(item); }
aeJSON_bool aeJSON_IsBool(const aeJSON* const item) { return cJSON_IsBool(item); }
aeJSON_bool aeJSON_IsNull(const aeJSON* const item) { return cJSON_IsNull(item); }
aeJSON_bool aeJSON_IsNumber(const aeJSON* const item) { return cJSON_IsNumber(item); }
aeJSON_bool aeJSON_IsString(const aeJSON* const item) { return cJSON_IsString(item); }
aeJSON_bool aeJSON_IsArray(const aeJSON* const item) { return cJSON_IsArray(item); }
aeJSON_bool aeJSON_IsObject(const aeJSON* const item) { return cJSON_IsObject(item); }
aeJSON_bool aeJSON_IsRaw(const aeJSON* const item) { return cJSON_IsRaw(item); }
aeJSON* aeJSON_CreateNull(void) { return cJSON_CreateNull(); }
aeJSON* aeJSON_CreateTrue(void) { return cJSON_CreateTrue(); }
aeJSON* aeJSON_CreateFalse(void) { return cJSON_CreateFalse(); }
aeJSON* aeJSON_CreateBool(aeJSON_bool boolean) { return cJSON_CreateBool(boolean); }
aeJSON* aeJSON_CreateNumber(double num) { return cJSON_CreateNumber(num); }
aeJSON* aeJSON_CreateString(const char* string) { return cJSON_CreateString(string); }
aeJSON* aeJSON_CreateRaw(const char* raw) { return cJSON_CreateRaw(raw); }
aeJSON* aeJSON_CreateArray(void) { return cJSON_CreateArray(); }
aeJSON* aeJSON_CreateObject(void) { return cJSON_CreateObject(); }
// Stores the pointer without copying; string must outlive the item, and deleting the item does not
// free it.
aeJSON* aeJSON_CreateStringReference(const char* string) { return cJSON_CreateStringReference(string); }
aeJSON* aeJSON_CreateObjectReference(const aeJSON* child) { return cJSON_CreateObjectReference(child); }
aeJSON* aeJSON_CreateArrayReference(const aeJSON* child) { return cJSON_CreateArrayReference(child); }
aeJSON* aeJSON_CreateIntArray(const int* numbers, int count) { return cJSON_CreateIntArray(numbers, count); }
aeJSON* aeJSON_CreateFloatArray(const float* numbers, int count) { return cJSON_CreateFloatArray(numbers, count); }
aeJSON* aeJSON_CreateDoubleArray(const double* numbers, int count) { return cJSON_CreateDoubleArray(numbers, count); }
aeJSON* aeJSON_CreateStringArray(const char* const* strings, int count) {
  return cJSON_CreateStringArray(strings, count);
}
// On success the parent owns item and frees it on delete; putting one item under two parents
// causes a double free.
aeJSON_bool aeJSON_AddItemToArray(aeJSON* array, aeJSON* item) { return cJSON_AddItemToArray(array, item); }
aeJSON_bool aeJSON_AddItemToObject(aeJSON* object, const char* string, aeJSON* item) {
  return cJSON_AddItemToObject(object, string, item);
}
// Keeps the key pointer instead of copying it, so string must stay valid as long as the object,
// e.g. a literal.
aeJSON_bool aeJSON_AddItemToObjectCS(aeJSON* object, const char* string, aeJSON* item) {
  return cJSON_AddItemToObjectCS(object, string, item);
}
// Attaches a non-owning wrapper, leaving item owned by the caller, who must keep it alive while
// the parent exists.
aeJSON_bool aeJSON_AddItemReferenceToArray(aeJSON* array, aeJSON* item) {
  return cJSON_AddItemReferenceToArray(array, item);
}
aeJSON_bool aeJSON_AddItemReferenceToObject(aeJSON* object, const char* string, aeJSON* item) {
  return cJSON_AddItemReferenceToObject(object, string, item);
}
// Detach unlinks the item and returns ownership to the caller, who must delete it; the DeleteItem
// forms detach and free at once.
aeJSON* aeJSON_DetachItemViaPointer(aeJSON* parent, aeJSON* const item) {
  return cJSON_DetachItemViaPointer(parent, item);
}
aeJSON* aeJSON_DetachItemFromArray(aeJSON* array, int which) { return cJSON_DetachItemFromArray(array, which); }
void aeJSON_DeleteItemFromArray(aeJSON* array, int which) { cJSON_DeleteItemFromArray(array, which); }
aeJSON* aeJSON_DetachItemFromObject(aeJSON* object, const char* string) {
  return cJSON_DetachItemFromObject(object, string);
}
aeJSON* aeJSON_DetachItemFromObjectCaseSensitive(aeJSON* object, const char* string) {
  return cJSON_DetachItemFromObjectCaseSensitive(object, string);
}
void aeJSON_DeleteItemFromObject(aeJSON* object, const char* string) { cJSON_DeleteItemFromObject(object, string); }
void aeJSON_DeleteItemFromObjectCaseSensitive(aeJSON* object, const char* string) {
  cJSON_DeleteItemFromObjectCaseSensitive(object, string);
}
// An index past the end appends newitem instead of failing.
aeJSON_bool aeJSON_InsertItemInArray(aeJSON* array, int which, aeJSON* newitem) {
  return cJSON_InsertItemInArray(array, which, newitem);
}
// On success the old item is freed and the parent takes ownership of replacement.
aeJSON_bool aeJSON_ReplaceItemViaPointer(aeJSON* const parent, aeJSON* const item, aeJSON* replacement) {
  return cJSON_ReplaceItemViaPointer(parent, item, replacement);
}
aeJSON_bool aeJSON_ReplaceItemInArray(aeJSON* array, int which, aeJSON* newitem) {
  return cJSON_ReplaceItemInArray(array, which, newitem);
}
aeJSON_bool aeJSON_ReplaceItemInObject(aeJSON* object, const char* string, aeJSON* newitem) {
  return cJSON_ReplaceItemInObject(object, string, newitem);
}
aeJSON_bool aeJSON_ReplaceItemInObjectCaseSensitive(aeJSON* object, const char* string, aeJSON* newitem) {
  return cJSON_ReplaceItemInObjectCaseSensitive(object, string, newitem);
}
// With recurse false only the item itself is copied, leaving the copy without children.
aeJSON* aeJSON_Duplicate(const aeJSON* item, aeJSON_bool recurse) { return cJSON_Duplicate(item, recurse); }
aeJSON_bool aeJSON_Compare(const aeJSON* const a, const aeJSON* const b, const aeJSON_bool case_sensitive) {
  return cJSON_Compare(a, b, case_sensitive);
}
// Rewrites json in place, dropping whitespace and comments; the result is never longer, so the
// buffer size stays valid.
void aeJSON_Minify(char* json) { cJSON_Minify(json); }
// These helpers create a child, attach it under name and return it (NULL on failure) so the caller
// can fill it without owning it.
aeJSON* aeJSON_AddNullToObject(aeJSON* const object, const char* const name) {
  return cJSON_AddNullToObject(object, name);
}
aeJSON* aeJSON_AddTrueToObject(aeJSON* const object, const char* const name) {
  return cJSON_AddTrueToObject(object, name);
}
aeJSON* aeJSON_AddFalseToObject(aeJSON* const object, const char* const name) {
  return cJSON_AddFalseToObject(object, name);
}
aeJSON* aeJSON_AddBoolToObject(aeJSON* const object, const char* const name, const aeJSON_bool boolean) {
  return cJSON_AddBoolToObject(object, name, boolean);
}
aeJSON* aeJSON_AddNumberToObject(aeJSON* const object, const char* const name, const double number) {
  return cJSON_AddNumberToObject(object, name, number);
}
aeJSON* aeJSON_AddStringToObject(aeJSON* const object, const char* const name, const char* const string) {
  return cJSON_AddStringToObject(object, name, string);
}
aeJSON* aeJSON_AddRawToObject(aeJSON* const object, const char* const name, const char* const raw) {
  return cJSON_AddRawToObject(object, name, raw);
}
aeJSON* aeJSON_AddObjectToObject(aeJSON* const object, const char* const name) {
  return cJSON_AddObjectToObject(object, name);
}
aeJSON* aeJSON_AddArrayToObject(aeJSON* const object, const char* const name) {
  return cJSON_AddArrayToObject(object, name);
}
// Sets valuedouble and a saturated valueint together; writing valuedouble alone leaves valueint
// stale. For example, 3e10 yields valueint INT_MAX.
double aeJSON_SetNumberHelper(aeJSON* object, double number) { return cJSON_SetNumberHelper(object, number); }
// Allocates through the current hooks, so blocks passed to aeJSON_free must come from here or from
// the same hooks.
void* aeJSON_malloc(size_t size) { return cJSON_malloc(size); }
void aeJSON_free(void* object) { cJSON_free(object); }
