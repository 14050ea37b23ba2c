// A view that builds a subtree from a JSON layout: it loads a layout file
// or walks a layout node, creates the widget each object's key names (the
// view factory), lets it read its own keys and recurses into nested objects
// and included files ("jsonFile"). It also appends flat "key":"value" pairs
// to a JSON text for views that save their state.
#pragma once
#include <cstdint>

#include "view/ViewBase.h"

class CBaseIO;

class CViewJson : public CViewBase {
 public:
  // Deepest chain of layout files including one another.
  static constexpr int32_t kMaxIncludeDepth = 16;

  explicit CViewJson(CViewInst* inst);
  ~CViewJson() override;

  int32_t ReadProps(CJsonNode* node) override;
  // Creates the top-level view objects of a layout file as children. 0;
  // 0x80100004 for flags other than 0; 0x80100001 when the file is missing,
  // does not parse, is already being loaded (an include cycle) or lies more
  // than kMaxIncludeDepth includes deep.
  int32_t LoadJsonFile(const char* path, int32_t flags) override;
  int32_t Create(CViewBase* parent, CJsonNode* node) override;
  // The view factory: the first pattern the node's key contains picks the
  // class. Always 0.
  virtual int32_t CreateChild(CJsonNode* node);
  // Append "key":"value" (and a comma unless last) to the writer, the value
  // escaped. Return the number of characters written, 0x80100004 for a null
  // key or writer, 0x80100001 when the writer refuses.
  virtual int32_t WriteJsonString(const char* key, const char* text, bool last, CBaseIO* writer);
  virtual int32_t WriteJsonInt64(const char* key, int64_t value, bool last, CBaseIO* writer);
  virtual int32_t WriteJsonDouble(const char* key, double value, bool last, CBaseIO* writer);

  // The class a factory key makes: the index of the first matching pattern
  // (0-based) or -1.
  static int32_t FactoryIndex(const char* key);
  // The view made for a factory key, null for a key without a class here.
  static CViewBase* MakeView(const char* key, CViewInst* inst);
};
