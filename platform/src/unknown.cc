/*
 * Gives COM objects their reference count and base interface lookup. An object without an outer
 * unknown uses its own inner one as owner; the non-delegating methods act on the object itself,
 * and the last release deletes it.
 */
#include "platform/unknown.h"

CUnknown::CUnknown(const char* objectName, IUnknown* outer)
    : m_pOwner(outer ? outer : &m_inner), m_pName(objectName) {}

CUnknown::~CUnknown() = default;

HRESULT CUnknown::GetInterface(IUnknown* p, void** out) {
  if (!out) return E_POINTER;
  *out = p;
  p->AddRef();
  return S_OK;
}

HRESULT CUnknown::NonDelegatingQueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  if (iid == IID_IUnknown) return GetInterface(&m_inner, out);
  *out = nullptr;
  return E_NOINTERFACE;
}

ULONG CUnknown::NonDelegatingAddRef() { return static_cast<ULONG>(++m_cRef); }

ULONG CUnknown::NonDelegatingRelease() {
  LONG n = --m_cRef;
  if (n == 0) {
    // Guard against a re-entrant Release from the destructor.
    m_cRef = 1;
    delete this;
    return 0;
  }
  return static_cast<ULONG>(n);
}
