// The audio effect library's JSON functions under the prefix aeJSON_. They are
// exported by name (C linkage, default visibility) and forward to the
// system's cJSON, so an aeJSON tree is a cJSON tree.
#pragma once

#include <cjson/cJSON.h>
#include <stddef.h>

// A typedef, not a new struct, so pointers convert without casts and cJSON's public fields such as
// child, next and valuestring are read directly.
typedef cJSON aeJSON;
// Holds the malloc_fn and free_fn pair accepted by aeJSON_InitHooks.
typedef cJSON_Hooks aeJSON_Hooks;
// An int where any nonzero value means true; compare against zero, not against 1.
typedef cJSON_bool aeJSON_bool;

#ifdef __cplusplus
// extern "C" disables C++ name mangling, so exported symbol names equal the function names.
// Default visibility keeps them exported even when the library is built with hidden visibility.
#define AE_JSON_API extern "C" __attribute__((visibility("default")))
#else
// C declarations are already unmangled, so only the visibility attribute is needed here.
#define AE_JSON_API extern __attribute__((visibility("default")))
#endif

// Reports the linked cJSON's version as a static string that must not be freed.
AE_JSON_API const char* aeJSON_Version(void);
AE_JSON_API void aeJSON_InitHooks(aeJSON_Hooks* hooks);
AE_JSON_API aeJSON* aeJSON_Parse(const char* value);
// return_parse_end may be NULL when the caller does not need the stop position.
AE_JSON_API aeJSON* aeJSON_ParseWithOpts(const char* value, const char** return_parse_end,
                                         aeJSON_bool require_null_terminated);
// Every Print variant except PrintPreallocated allocates its result, which the caller releases
// with aeJSON_free.
AE_JSON_API char* aeJSON_Print(const aeJSON* item);
AE_JSON_API char* aeJSON_PrintUnformatted(const aeJSON* item);
AE_JSON_API char* aeJSON_PrintBuffered(const aeJSON* item, int prebuffer, aeJSON_bool fmt);
AE_JSON_API aeJSON_bool aeJSON_PrintPreallocated(aeJSON* item, char* buffer, const int length,
                                                 const aeJSON_bool format);
// Pass only a root or a detached item; deleting a node still linked into a tree corrupts that
// tree.
AE_JSON_API void aeJSON_Delete(aeJSON* item);
AE_JSON_API int aeJSON_GetArraySize(const aeJSON* array);
// Returns NULL for an out-of-range index or when array has no children.
AE_JSON_API aeJSON* aeJSON_GetArrayItem(const aeJSON* array, int index);
AE_JSON_API aeJSON* aeJSON_GetObjectItem(const aeJSON* const object, const char* const string);
AE_JSON_API aeJSON* aeJSON_GetObjectItemCaseSensitive(const aeJSON* const object, const char* const string);
AE_JSON_API aeJSON_bool aeJSON_HasObjectItem(const aeJSON* object, const char* string);
AE_JSON_API const char* aeJSON_GetErrorPtr(void);
AE_JSON_API char* aeJSON_GetStringValue(const aeJSON* const item);
AE_JSON_API aeJSON_bool aeJSON_IsInvalid(const aeJSON* const item);
AE_JSON_API aeJSON_bool aeJSON_IsFalse(const aeJSON* const item);
AE_JSON_API aeJSON_bool aeJSON_IsTrue(const aeJSON* const item);
AE_JSON_API aeJSON_bool aeJSON_IsBool(const aeJSON* const item);
AE_JSON_API aeJSON_bool aeJSON_IsNull(const aeJSON* const item);
AE_JSON_API aeJSON_bool aeJSON_IsNumber(const aeJSON* const item);
AE_JSON_API aeJSON_bool aeJSON_IsString(const aeJSON* const item);
AE_JSON_API aeJSON_bool aeJSON_IsArray(const aeJSON* const item);
AE_JSON_API aeJSON_bool aeJSON_IsObject(const aeJSON* const item);
AE_JSON_API aeJSON_bool aeJSON_IsRaw(const aeJSON* const item);
// Each Create call returns a new, unattached item, or NULL when allocation fails.
AE_JSON_API aeJSON* aeJSON_CreateNull(void);
AE_JSON_API aeJSON* aeJSON_CreateTrue(void);
AE_JSON_API aeJSON* aeJSON_CreateFalse(void);
AE_JSON_API aeJSON* aeJSON_CreateBool(aeJSON_bool boolean);
AE_JSON_API aeJSON* aeJSON_CreateNumber(double num);
AE_JSON_API aeJSON* aeJSON_CreateString(const char* string);
AE_JSON_API aeJSON* aeJSON_CreateRaw(const char* raw);
AE_JSON_API aeJSON* aeJSON_CreateArray(void);
AE_JSON_API aeJSON* aeJSON_CreateObject(void);
// The Reference creators never copy and never free what they point to.
AE_JSON_API aeJSON* aeJSON_CreateStringReference(const char* string);
AE_JSON_API aeJSON* aeJSON_CreateObjectReference(const aeJSON* child);
AE_JSON_API aeJSON* aeJSON_CreateArrayReference(const aeJSON* child);
AE_JSON_API aeJSON* aeJSON_CreateIntArray(const int* numbers, int count);
AE_JSON_API aeJSON* aeJSON_CreateFloatArray(const float* numbers, int count);
AE_JSON_API aeJSON* aeJSON_CreateDoubleArray(const double* numbers, int count);
AE_JSON_API aeJSON* aeJSON_CreateStringArray(const char* const* strings, int count);
// The Add calls move ownership of item into the container on success.
AE_JSON_API aeJSON_bool aeJSON_AddItemToArray(aeJSON* array, aeJSON* item);
AE_JSON_API aeJSON_bool aeJSON_AddItemToObject(aeJSON* object, const char* string, aeJSON* item);
AE_JSON_API aeJSON_bool aeJSON_AddItemToObjectCS(aeJSON* object, const char* string, aeJSON* item);
AE_JSON_API aeJSON_bool aeJSON_AddItemReferenceToArray(aeJSON* array, aeJSON* item);
AE_JSON_API aeJSON_bool aeJSON_AddItemReferenceToObject(aeJSON* object, const char* string, aeJSON* item);
// Returned items are no longer linked to any parent and must be deleted by the caller.
AE_JSON_API aeJSON* aeJSON_DetachItemViaPointer(aeJSON* parent, aeJSON* const item);
AE_JSON_API aeJSON* aeJSON_DetachItemFromArray(aeJSON* array, int which);
AE_JSON_API void aeJSON_DeleteItemFromArray(aeJSON* array, int which);
AE_JSON_API aeJSON* aeJSON_DetachItemFromObject(aeJSON* object, const char* string);
AE_JSON_API aeJSON* aeJSON_DetachItemFromObjectCaseSensitive(aeJSON* object, const char* string);
AE_JSON_API void aeJSON_DeleteItemFromObject(aeJSON* object, const char* string);
AE_JSON_API void aeJSON_DeleteItemFromObjectCaseSensitive(aeJSON* object, const char* string);
AE_JSON_API aeJSON_bool aeJSON_InsertItemInArray(aeJSON* array, int which, aeJSON* newitem);
AE_JSON_API aeJSON_bool aeJSON_ReplaceItemViaPointer(aeJSON* const parent, aeJSON* const item, aeJSON* replacement);
AE_JSON_API aeJSON_bool aeJSON_ReplaceItemInArray(aeJSON* array, int which, aeJSON* newitem);
AE_JSON_API aeJSON_bool aeJSON_ReplaceItemInObject(aeJSON* object, const char* string, aeJSON* newitem);
AE_JSON_API aeJSON_bool aeJSON_ReplaceItemInObjectCaseSensitive(aeJSON* object, const char* string, aeJSON* newitem);
// Returns a fresh tree owned by the caller, independent of item.
AE_JSON_API aeJSON* aeJSON_Duplicate(const aeJSON* item, aeJSON_bool recurse);
AE_JSON_API aeJSON_bool aeJSON_Compare(const aeJSON* const a, const aeJSON* const b, const aeJSON_bool case_sensitive);
// Operates on a writable, null-terminated buffer, so string literals cannot be passed.
AE_JSON_API void aeJSON_Minify(char* json);
AE_JSON_API aeJSON* aeJSON_AddNullToObject(aeJSON* const object, const char* const name);
AE_JSON_API aeJSON* aeJSON_AddTrueToObject(aeJSON* const object, const char* const name);
AE_JSON_API aeJSON* aeJSON_AddFalseToObject(aeJSON* const object, const char* const name);
AE_JSON_API aeJSON* aeJSON_AddBoolToObject(aeJSON* const object, const char* const name, const aeJSON_bool boolean);
AE_JSON_API aeJSON* aeJSON_AddNumberToObject(aeJSON* const object, const char* const name, const double number);
AE_JSON_API aeJSON* aeJSON_AddStringToObject(aeJSON* const object, const char* const name, const char* const string);
AE_JSON_API aeJSON* aeJSON_AddRawToObject(aeJSON* const object, const char* const name, const char* const raw);
AE_JSON_API aeJSON* aeJSON_AddObjectToObject(aeJSON* const object, const char* const name);
AE_JSON_API aeJSON* aeJSON_AddArrayToObject(aeJSON* const object, const char* const name);
AE_JSON_API double aeJSON_SetNumberHelper(aeJSON* object, double number);
// Pairs with aeJSON_free through the hooks set by aeJSON_InitHooks.
AE_JSON_API void* aeJSON_malloc(size_t size);
AE_JSON_API void aeJSON_free(void* object);
