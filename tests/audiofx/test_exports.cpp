// The engine interface and the aeJSON functions are exported by name with C
// linkage, so that a view module finds them with dlsym in the program.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

#include "audiofx/audio_effect_engine.h"
#include "audiofx/tools/ae_json.h"
#include "audiofx/tools/audio_effect_log.h"

namespace {

// Names of the engine's C entry points. The first test expects 22 of them and looks each one up by
// name, so adding an export means adding its name here and raising that count.
const char* const kEngineExports[] = {
    "engine_create",
    "engine_delete",
    "engine_append_audio_effect_with_parameters",
    "engine_insert_audio_effect_with_parameters",
    "engine_append_audio_effect_with_file",
    "engine_insert_audio_effect_with_file",
    "engine_send_samples",
    "engine_get_number_of_available_samples",
    "engine_receive_samples",
    "engine_flush",
    "engine_abandon_samples",
    "engine_remove_audio_effect",
    "engine_remove_all_audio_effects",
    "engine_set_effect_key_value",
    "engine_get_effect_key_value",
    "engine_set_key_value",
    "engine_get_key_value",
    "engine_get_effect_configurable_type",
    "engine_get_json_parameters",
    "engine_get_version_major",
    "engine_get_version_minor",
    "engine_get_version_patch",
};

// Suffixes of the JSON wrapper functions, looked up with the prefix aeJSON_ added, so "Parse"
// stands for aeJSON_Parse. The list ends with the wrappers for malloc and free, which makes 74
// entries, the count the third test asserts.
const char* const kJsonExports[] = {
    "Version",
    "InitHooks",
    "Parse",
    "ParseWithOpts",
    "Print",
    "PrintUnformatted",
    "PrintBuffered",
    "PrintPreallocated",
    "Delete",
    "GetArraySize",
    "GetArrayItem",
    "GetObjectItem",
    "GetObjectItemCaseSensitive",
    "HasObjectItem",
    "GetErrorPtr",
    "GetStringValue",
    "IsInvalid",
    "IsFalse",
    "IsTrue",
    "IsBool",
    "IsNull",
    "IsNumber",
    "IsString",
    "IsArray",
    "IsObject",
    "IsRaw",
    "CreateNull",
    "CreateTrue",
    "CreateFalse",
    "CreateBool",
    "CreateNumber",
    "CreateString",
    "CreateRaw",
    "CreateArray",
    "CreateObject",
    "CreateStringReference",
    "CreateObjectReference",
    "CreateArrayReference",
    "CreateIntArray",
    "CreateFloatArray",
    "CreateDoubleArray",
    "CreateStringArray",
    "AddItemToArray",
    "AddItemToObject",
    "AddItemToObjectCS",
    "AddItemReferenceToArray",
    "AddItemReferenceToObject",
    "DetachItemViaPointer",
    "DetachItemFromArray",
    "DeleteItemFromArray",
    "DetachItemFromObject",
    "DetachItemFromObjectCaseSensitive",
    "DeleteItemFromObject",
    "DeleteItemFromObjectCaseSensitive",
    "InsertItemInArray",
    "ReplaceItemViaPointer",
    "ReplaceItemInArray",
    "ReplaceItemInObject",
    "ReplaceItemInObjectCaseSensitive",
    "Duplicate",
    "Compare",
    "Minify",
    "AddNullToObject",
    "AddTrueToObject",
    "AddFalseToObject",
    "AddBoolToObject",
    "AddNumberToObject",
    "AddStringToObject",
    "AddRawToObject",
    "AddObjectToObject",
    "AddArrayToObject",
    "SetNumberHelper",
    "malloc",
    "free",
};

}  // namespace

TEST(Exports, EngineFunctionsAreFoundByName) {
  // The count checks the list itself: a name dropped or added without changing the expected number
  // fails here instead of going unnoticed.
  EXPECT_EQ(22u, sizeof(kEngineExports) / sizeof(kEngineExports[0]));
  // RTLD_DEFAULT searches the global symbol scope, so a name resolves only if the program exports
  // it unmangled. The name streamed after the check tells which lookup failed.
  for (const char* name : kEngineExports) EXPECT_NE(nullptr, dlsym(RTLD_DEFAULT, name)) << name;

  // The symbol found is the function itself and works through the pointer.
  typedef engine_context* (*create_fn)(const engine_audio_format*, const engine_audio_format*);
  // engine_delete takes the address of the pointer; the test expects the pointer to be null
  // afterwards.
  typedef void (*delete_fn)(engine_context**);
  typedef int32_t (*version_fn)(void);
  // Each symbol is cast to its declared signature and then called through the pointer. A call
  // through a mismatched signature is undefined, so these typedefs must follow the header.
  auto create = reinterpret_cast<create_fn>(dlsym(RTLD_DEFAULT, "engine_create"));
  auto destroy = reinterpret_cast<delete_fn>(dlsym(RTLD_DEFAULT, "engine_delete"));
  auto major = reinterpret_cast<version_fn>(dlsym(RTLD_DEFAULT, "engine_get_version_major"));
  // Comparing with the address of the directly linked engine_create shows that dlsym found this
  // very function and not another definition with the same name.
  ASSERT_EQ(reinterpret_cast<void*>(&engine_create), reinterpret_cast<void*>(create));
  // The same format serves as both input and output of the engine.
  engine_audio_format format{48000, 2, 1};
  engine_context* engine = create(&format, &format);
  ASSERT_NE(nullptr, engine);
  destroy(&engine);
  EXPECT_EQ(nullptr, engine);
  // The major version returned through the looked-up pointer is expected to be 0.
  EXPECT_EQ(0, major());
}

// The log set-up is found by its C name and is the function itself: a
// message logged afterwards reaches the callback set through the pointer.
TEST(Exports, LogConfigureIsFoundByItsCName) {
  // Matches audio_effect_log_configure: output mode, level, a FILE stream, a callback and the user
  // pointer handed to that callback.
  typedef void (*configure_fn)(int, int, FILE*, audio_effect_log_callback, void*);
  auto configure = reinterpret_cast<configure_fn>(dlsym(RTLD_DEFAULT, "audio_effect_log_configure"));
  ASSERT_NE(nullptr, configure);
  EXPECT_EQ(reinterpret_cast<void*>(&audio_effect_log_configure), reinterpret_cast<void*>(configure));
  std::string got;
  // A lambda without captures converts to a plain function pointer, as a C callback type needs. It
  // appends each message to the string given as the user pointer.
  auto collect = [](void* user, const char* text) { *static_cast<std::string*>(user) += text; };
  // The info threshold lets the warning logged next pass through to the callback.
  configure(AE_LOG_OUTPUT_CALLBACK, AE_LOG_INFO, nullptr, collect, &got);
  AE_LOG(AE_LOG_WARNING, "through the exported set-up %d", 7);
  // Output is switched off before got goes out of scope, so later logging does not reach a pointer
  // to a destroyed string.
  configure(AE_LOG_OUTPUT_OFF, AE_LOG_INFO, nullptr, nullptr, nullptr);
  // The check uses find rather than equality, so any text the logger adds around the formatted
  // message does not matter.
  EXPECT_NE(std::string::npos, got.find("through the exported set-up 7")) << got;
}

TEST(Exports, JsonFunctionsAreFoundByName) {
  EXPECT_EQ(74u, sizeof(kJsonExports) / sizeof(kJsonExports[0]));
  for (const char* name : kJsonExports) {
    // The name is kept in a std::string so that its c_str stays valid for the dlsym call.
    std::string symbol = std::string("aeJSON_") + name;
    EXPECT_NE(nullptr, dlsym(RTLD_DEFAULT, symbol.c_str())) << symbol;
  }
  // The wrappers share the system's cJSON: a tree from one is usable by the other.
  aeJSON* json = aeJSON_Parse("{\"a\":[1,2,3]}");
  ASSERT_NE(nullptr, json);
  EXPECT_EQ(3, cJSON_GetArraySize(cJSON_GetObjectItem(json, "a")));
  char* text = aeJSON_PrintUnformatted(json);
  EXPECT_STREQ("{\"a\":[1,2,3]}", text);
  // The printed text is released with aeJSON_free and the tree with aeJSON_Delete, pairing each
  // allocation with its matching release.
  aeJSON_free(text);
  aeJSON_Delete(json);
  // Matching version strings show the wrappers forward to the same cJSON library.
  EXPECT_STREQ(cJSON_Version(), aeJSON_Version());
}
