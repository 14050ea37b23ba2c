#include "core/BaseObject.h"

#include <cstring>

CBaseObject::CBaseObject(CBaseInst* inst) : m_pBaseInst(inst) {
  m_szObjName[0] = 0;
  SetName("CBaseObject");
}

CBaseObject::~CBaseObject() {}

void CBaseObject::SetName(const char* name) {
  if (!name) return;
  // Keep only the last path element: after the last '\', else after the
  // last '/', else the whole text.
  const char* part = strrchr(name, '\\');
  if (!part) part = strrchr(name, '/');
  part = part ? part + 1 : name;
  memset(m_szObjName, 0, sizeof(m_szObjName));
  size_t n = strlen(part);
  if (n >= sizeof(m_szObjName)) n = sizeof(m_szObjName) - 2;  // long names keep 62 characters
  memcpy(m_szObjName, part, n);
}
