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
  // Caps of one layout load (a file with everything it includes). The
  // editor's largest layouts make a few hundred views from a few dozen
  // files; without caps a layout of many views sized as shares of their
  // parent, or of includes fanning out, takes memory and time without end.
  static constexpr int64_t kMaxLayoutViews = 20000;
  static constexpr int32_t kMaxLayoutLoads = 256;
  // Bitmap bytes of the views one load makes: a dozen window-sized views
  // at 4K (3840 x 2160 RGBA is 33 MB each).
  static constexpr int64_t kMaxLayoutBitmapBytes = 400LL << 20;

  explicit CViewJson(CViewInst* inst);
  ~CViewJson() override;

  int32_t ReadProps(CJsonNode* node) override;
  // Creates the top-level view objects of a layout file as children. 0;
  // 0x80100004 for flags other than 0; 0x80100001 when the file is missing,
  // does not parse, is already being loaded (an include cycle) or lies more
  // than kMaxIncludeDepth includes deep, and when the load passes one of the
  // caps above (the views made up to the cap stay).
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
