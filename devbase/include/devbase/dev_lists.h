// The base's two lists: supported model names and devices found by the last search.
#pragma once

#include <string>
#include <vector>

#include "platform/unknown.h"

class NETDEV_EXPORT CDevModelList {
 public:
  CDevModelList() = default;
  ~CDevModelList() = default;
  // Appends name, cut to 31 characters; NULL is ignored.
  void Add(const char* name);
  int GetNumbsOfModel() const { return static_cast<int>(m_models.size()); }
  // Copies the name into the caller's buffer *name (32 bytes suffice); E_FAIL outside 0..count-1.
  HRESULT GetModelName(int index, char** name) const;
  const std::string* At(int index) const;
  void Clear() { m_models.clear(); }

 private:
  std::vector<std::string> m_models;
};

class NETDEV_EXPORT CSearchedIPCamDevInfo {
 public:
  struct Entry {
    std::string address;  // at most 127 characters
    int port = 0;
    std::string model;  // at most 63 characters: brand, " - ", model name
  };
  CSearchedIPCamDevInfo() = default;
  ~CSearchedIPCamDevInfo() = default;
  HRESULT AddDevInfo(const char* model, const char* address, int port);
  // Copies into the caller's buffers *model (64 bytes) and *address (128 bytes); E_FAIL outside
  // 0..count-1.
  HRESULT GetDevInfo(int index, char** model, char** address, int* port) const;
  int GetDevCounts() const { return static_cast<int>(m_entries.size()); }
  const Entry* At(int index) const;
  void Clear() { m_entries.clear(); }

 private:
  std::vector<Entry> m_entries;
};
