#pragma once
#include <cstddef>
#include <cstdint>

// Writes JSON text member by member, straight from the values, in exactly the
// form CRellJson writes a tree holding the same members in the same order (no
// blanks, '"', '\\' and control characters escaped, numbers bare). A caller
// that writes a large document once saves building and freeing the tree.
class CJsonWriter {
 public:
  CJsonWriter();
  ~CJsonWriter();
  CJsonWriter(const CJsonWriter&) = delete;
  CJsonWriter& operator=(const CJsonWriter&) = delete;

  // Opens an object: the top one without a name, a member with one.
  void BeginObject(const char* name = nullptr);
  void EndObject();
  void AddString(const char* name, const char* text);
  void AddInt(const char* name, int32_t value);
  void AddInt64(const char* name, int64_t value);
  // The text so far.
  const char* GetText() const;
  size_t GetLength() const;
  // Writes the text to `path` as CRellJson::Save does (byte-order mark first,
  // the file replaced whole).
  int32_t Save(const char* path);

 private:
  void Key(const char* name);
  struct Impl;
  Impl* m_pImpl;
};
