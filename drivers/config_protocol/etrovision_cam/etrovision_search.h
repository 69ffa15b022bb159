// CEncpDeviceListener: one search of the encp discovery and the devices it found. The discovery
// is process-wide, so searches of every listener in the process run one at a time.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "encp/encp_discovery.h"

namespace etrovision {

struct EncpFoundDevice {
  int networkMode = 0;
  uint8_t mac[6] = {};
  std::string address;  // the sender's dotted address
  uint32_t httpPort = 80;
  std::string text2;
  std::string model;
  int status = 0;
};

class CEncpDeviceListener {
 public:
  CEncpDeviceListener() = default;
  ~CEncpDeviceListener();
  CEncpDeviceListener(const CEncpDeviceListener&) = delete;
  CEncpDeviceListener& operator=(const CEncpDeviceListener&) = delete;

  // Clears the list, sends the two searches, collects answers for waitMs and ends the discovery.
  // 0, or the discovery's code when it cannot start or send.
  int Search(int waitMs);

  int Count();
  // A copy of the index-th device; an empty record outside the list.
  EncpFoundDevice At(int index);

 private:
  static int OnItem(HENCPITEM item, int event, int reserved);
  void Add(const EncpFoundDevice& found);

  std::mutex m_lock;
  std::vector<EncpFoundDevice> m_devices;
};

}  // namespace etrovision
