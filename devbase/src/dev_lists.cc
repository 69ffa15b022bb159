/*
 * Keeps model names and searched cameras, cutting each text as it is stored so that the getters
 * can copy it whole into a caller's buffer of known size.
 */
#include "devbase/dev_lists.h"

#include <cstring>

namespace {
std::string Cut(const char* text, size_t max) {
  if (!text) return {};
  // strnlen stops at max, so text without a NUL in its first max bytes is not read further.
  return std::string(text, strnlen(text, max));
}
}  // namespace

void CDevModelList::Add(const char* name) {
  if (!name) return;
  m_models.push_back(Cut(name, 31));
}

const std::string* CDevModelList::At(int index) const {
  if (index < 0 || index >= GetNumbsOfModel()) return nullptr;
  return &m_models[static_cast<size_t>(index)];
}

HRESULT CDevModelList::GetModelName(int index, char** name) const {
  const std::string* m = At(index);
  if (!m) return E_FAIL;
  // *name is the caller's buffer and needs 32 bytes: 31 characters and the NUL.
  if (name && *name) std::memcpy(*name, m->c_str(), m->size() + 1);
  return S_OK;
}

HRESULT CSearchedIPCamDevInfo::AddDevInfo(const char* model, const char* address, int port) {
  // CNetDevice::AddSearcheDevInfo compares addresses cut to 127 to find duplicates, so both limits
  // must change together.
  m_entries.push_back(Entry{Cut(address, 127), port, Cut(model, 63)});
  return S_OK;
}

const CSearchedIPCamDevInfo::Entry* CSearchedIPCamDevInfo::At(int index) const {
  if (index < 0 || index >= GetDevCounts()) return nullptr;
  return &m_entries[static_cast<size_t>(index)];
}

HRESULT CSearchedIPCamDevInfo::GetDevInfo(int index, char** model, char** address, int* port) const {
  const Entry* e = At(index);
  if (!e) return E_FAIL;
  // The caller's buffers need 64 bytes for the model and 128 for the address; a null one is
  // skipped.
  if (model && *model) std::memcpy(*model, e->model.c_str(), e->model.size() + 1);
  if (address && *address) std::memcpy(*address, e->address.c_str(), e->address.size() + 1);
  if (port) *port = e->port;
  return S_OK;
}
