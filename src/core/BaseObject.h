// Common base of nearly every class: the engine context the object belongs to
// and the short name that every log line of the object carries.
#pragma once
#include "core/BaseLog.h"

class CBaseInst;

class CBaseObject {
 public:
  explicit CBaseObject(CBaseInst* inst);
  virtual ~CBaseObject();

  // Keeps the part of `name` after its last separator (\ first, then /):
  // whole when shorter than 64 characters, else its first 62. Null leaves
  // the name unchanged.
  virtual void SetName(const char* name);

  const char* GetName() const { return m_szObjName; }
  CBaseInst* GetInst() const { return m_pBaseInst; }

 protected:
  // Logging macros inside members resolve LogName() to the object's name.
  const char* LogName() const { return m_szObjName; }

  CBaseInst* m_pBaseInst;
  char m_szObjName[64];
};
