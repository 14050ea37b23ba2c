#include "core/BaseObject.h"

#include <cstring>

CBaseObject::CBaseObject(CBaseInst* inst) : m_pBaseInst(inst) {
  m_szObjName[0] = 0;
  SetName("CBaseObject");
}

CBaseObject::~CBaseObject() {}

void CBaseObject::SetName(const char* name) {
  if (!name) return;
  size_t n = strnlen(name, sizeof(m_szObjName) - 1);
  memcpy(m_szObjName, name, n);
  m_szObjName[n] = 0;
}
