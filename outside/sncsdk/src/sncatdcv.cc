// Stand-in for the maker's discovery library: "finds" the devices of the file the tests name,
// every name of its list exported.
#include <arpa/inet.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "snc_stand_in.h"

// Reads the file anew on each call and runs the callback on the caller's thread before returning.
// A line is an address, a port and a model; 1 is returned only for a missing callback, and no file
// simply means no devices.
extern "C" SNCSDK_EXPORT int32_t sncdSyncDiscover(SncFoundCallback callback, void* user, const SncIpAddress* adapter,
                                                  int32_t flags) {
  char from[INET_ADDRSTRLEN] = "";
  if (adapter) inet_ntop(AF_INET, adapter->v4, from, sizeof from);
  snc_stand_in::Log(std::string("SyncDiscover ") + from + " " + std::to_string(flags));
  if (!callback) return 1;
  const char* path = std::getenv(kSncSdkDevicesEnv);
  if (!path || !*path) return 0;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::string address, model;
    int port = 0;
    // Empty lines and lines without a numeric port are passed over.
    if (!(fields >> address >> port)) continue;
    // The model is the rest of the line, so it may contain blanks.
    std::getline(fields >> std::ws, model);
    SncFoundDevice d{};
    in_addr a{};
    if (inet_pton(AF_INET, address.c_str(), &a) != 1) continue;
    // in_addr is in network byte order, so the bytes land in the order the address is written.
    std::memcpy(d.address.v4, &a, 4);
    d.port = static_cast<uint16_t>(port);
    // The device was zeroed and the last byte is left alone, so a long model is cut but still
    // terminated.
    std::strncpy(d.model, model.c_str(), sizeof d.model - 1);
    // The device lives for this turn of the loop only, so a callback must copy what it keeps;
    // returning 0 ends the search.
    if (!callback(&d, user)) break;
  }
  return 0;
}

SNC_UNUSED_EXPORT(sncdGetAdapterProfileList)
SNC_UNUSED_EXPORT(sncdReleaseAdapterProfileList)
SNC_UNUSED_EXPORT(sncdAsyncDiscoverStop)
SNC_UNUSED_EXPORT(sncdAsyncDiscoverStart)
SNC_UNUSED_EXPORT(sncdAsyncDiscoverReStart)
SNC_UNUSED_EXPORT(sncdAsyncDiscoverLockList)
SNC_UNUSED_EXPORT(sncdAsyncDiscoverUnLockList)
SNC_UNUSED_EXPORT(sncdAsyncDiscoverList)
SNC_UNUSED_EXPORT(sncdReleaseAsyncDiscoverList)
SNC_UNUSED_EXPORT(sncdSetNetworkInformation)
SNC_UNUSED_EXPORT(sncdSetDeviceDateTime)
SNC_UNUSED_EXPORT(sncdRebootDevice)
