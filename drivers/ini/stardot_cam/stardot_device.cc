#include "stardot_device.h"

#include <arpa/inet.h>

#include "platform/datagram.h"
#include "platform/log.h"

namespace stardot {
namespace {

}  // namespace

CStarDotDevice::CStarDotDevice() : ini::CIniCamDevice(kConfig) {}

HRESULT CStarDotDevice::SearchIPCam(int, int* count) {
  platform::DatagramSocket s;
  if (!s.Open() || !s.SetBroadcast()) return E_FAIL;
  // The limited broadcast address: Linux has no per-socket broadcast address query.
  const sockaddr_in to = platform::Ipv4Address(in_addr{htonl(INADDR_BROADCAST)}, kSearchPort);
  const uint8_t probe = 0;
  if (!s.SendTo(to, &probe, 1)) return E_FAIL;
  const std::string filter = GetIniString("brand", "manufacturer_name", BrandName().c_str());
  // Each datagram restarts the wait: the search lasts until the cameras have been quiet for it. A
  // receive error goes back to waiting, but within the same wait, so an error that repeats at once
  // cannot keep the search going.
  platform::Deadline quiet = platform::Deadline::After(kSearchQuietMs);
  for (;;) {
    char buf[256];
    const platform::Datagram got = s.ReceiveFrom(buf, sizeof buf - 1, quiet);
    if (got.status == platform::RecvStatus::kTimedOut || got.status == platform::RecvStatus::kClosed) break;
    if (!got.Ok()) {
      if (quiet.Passed()) break;
      continue;
    }
    quiet = platform::Deadline::After(kSearchQuietMs);
    const auto model = ini::ParseStarDotReply(std::string_view(buf, got.count), filter);
    if (!model) continue;
    char address[INET_ADDRSTRLEN] = "";
    ::inet_ntop(AF_INET, &got.from.sin_addr, address, sizeof address);
    const std::string text = (BrandName() + " - " + *model).substr(0, 63);
    AddSearcheDevInfo(text.c_str(), address, 80);
  }
  if (count) *count = GetSearchedDevCounts();
  return S_OK;
}

}  // namespace stardot
