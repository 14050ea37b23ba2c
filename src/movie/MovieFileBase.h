// The exchange layer of the ".qor" project and preset files. Every block of
// the document is described once, by one operation that reads the block
// when the object is a reader (CMovieFileOpen) and writes it when it is a
// writer (CMovieFileSave), so that reader and writer cannot drift apart.
//
// Encoding: a key is written only when its value differs from its default,
// and a key absent on reading takes that default. Integers are written
// "%d"/"%lld", reals "%.6f". Times are milliseconds, frame times
// microseconds. The reader never relies on the counter names of objects
// ("item_%06d", "flag_%04d", ...): it walks child objects in file order.
#pragma once
#include <cstdint>

#include "core/BaseObject.h"
#include "core/ItemParam.h"
#include "core/QorRecords.h"
#include "item/ItemProp.h"

class CJsonNode;
class CItemBase;
class CItemProp;
class CMovieMng;

class CMovieFileBase : public CBaseObject {
 public:
  CMovieFileBase(CBaseInst* inst, bool reading);
  ~CMovieFileBase() override;

  bool IsReading() const { return reading; }

  // ---- Hooks the reader and the writer fill ------------------------------------
  virtual int32_t Hook1() { return 0; }
  virtual int32_t Hook2() { return 0; }
  // The writer's item step.
  virtual int32_t SaveItem(CItemBase* item, int32_t n, CJsonNode* parent);

  // ---- Blocks ------------------------------------------------------------------
  // Header values, then the flags; on reading also the empty-project reset.
  virtual int32_t ExchangeHeader(CJsonNode* root);
  virtual int32_t ExchangeGroups(CJsonNode* root);
  virtual int32_t ExchangeFlags(CJsonNode* root);
  // Item values, the three rectangles, colour, face, text-property,
  // transition and key-frame blocks.
  virtual int32_t ExchangeItem(CJsonNode* node, CItemBase* item);
  virtual int32_t ExchangeColorProp(CJsonNode* node, CItemBase* item);
  virtual int32_t ExchangeFaceProp(CJsonNode* node, CItemBase* item);
  virtual int32_t ExchangeSubttProp(CJsonNode* node, CItemBase* item);
  virtual int32_t ExchangeSwitchProp(CJsonNode* node, CItemBase* item);
  // Seven block hooks; the sixth is the sub-item step.
  virtual int32_t BlockHook1(CJsonNode*, CItemBase*) { return 0; }
  virtual int32_t BlockHook2(CJsonNode*, CItemBase*) { return 0; }
  virtual int32_t BlockHook3(CJsonNode*, CItemBase*) { return 0; }
  virtual int32_t BlockHook4(CJsonNode*, CItemBase*) { return 0; }
  virtual int32_t BlockHook5(CJsonNode*, CItemBase*) { return 0; }
  virtual int32_t SubItemStep(CJsonNode*, CItemBase*) { return 0; }
  virtual int32_t BlockHook7(CJsonNode*, CItemBase*) { return 0; }
  virtual int32_t ExchangeSubTextList(CJsonNode* node, CItemBase* item);
  // The keys of one text-property record; qor::kErrArg when either is null.
  virtual int32_t ExchangeTextProp(CJsonNode* node, qorSubttProp* prop);
  // The fifteen key-frame arrays of an item.
  virtual int32_t ExchangeKeyFrames(CJsonNode* node, CItemProp* item);
  // One key-frame array; qor::kErrArg when any argument is missing.
  virtual int32_t ExchangeValueKeys(CJsonNode* node, CItemProp* item, const char* key, qorValueKeyList* list);
  virtual int32_t ExchangePointKeys(CJsonNode* node, CItemProp* item, const char* key, qorPointKeyList* list);
  virtual int32_t ExchangeRectKeys(CJsonNode* node, CItemProp* item, const char* key, qorRectKeyList* list);

  // ---- Typed values (node, key, field, default); each returns 0 ------------------
  virtual int32_t ExchangeInt(CJsonNode* node, const char* key, int32_t* field, int32_t def);
  // Written as the stored byte value; read as 1 when the integer is above 0.
  virtual int32_t ExchangeBool(CJsonNode* node, const char* key, uint8_t* field, uint8_t def);
  virtual int32_t ExchangeByte(CJsonNode* node, const char* key, uint8_t* field, uint8_t def);
  virtual int32_t ExchangeInt64(CJsonNode* node, const char* key, int64_t* field, int64_t def);
  virtual int32_t ExchangeDouble(CJsonNode* node, const char* key, double* field, double def);
  virtual int32_t ExchangeFloat(CJsonNode* node, const char* key, float* field, float def);
  // An owned text: on reading a present value replaces the copy; on writing
  // a non-null text is added.
  virtual int32_t ExchangeString(CJsonNode* node, const char* key, char** text);
  // A rectangle written only when it differs from the default (bytewise);
  // on reading an absent object leaves the rectangle (qor::kErrFailed) and
  // an absent key keeps that coordinate.
  virtual int32_t ExchangeRect(CJsonNode* node, const char* key, RECTF* rect, const RECTF* def);
  virtual int32_t ExchangeIntRect(CJsonNode* node, const char* key, int32_t* rect, const int32_t* def);

  // The timeline of the engine context (null without one).
  CMovieMng* Timeline() const;
  // A text-property record made by reading: version 1, every other field
  // zero or empty.
  static qorSubttProp* NewTextRecord();

 protected:
  // A new child object of `parent` (writing).
  static CJsonNode* AddObject(CJsonNode* parent, const char* name, bool isArray = false);
  // Reads the array `key` of key frames into `list` (each element through
  // `read`), or writes a non-empty `list` as that array (through `write`).
  template <class Key, class Read, class Write>
  int32_t ExchangeKeyList(CJsonNode* node, const char* key, std::vector<Key>* list, Read read, Write write);

  bool reading;
};

// Sanitises a loaded movie header: values outside their working ranges take
// the values a new project starts with.
void MovieFileCheckHeader(CBaseInst* inst);
