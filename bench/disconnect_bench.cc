// How long Disconnect takes while the camera misbehaves, for the drivers a host reaches over TCP on
// 127.0.0.1 with free ports: the lifetime suite's cameras behind a hostile proxy that turns silent
// (takes the request, never answers), trickles (a status line, then a byte every 100 ms) or stops
// in the middle of what it was sending. Each run streams, turns the camera, waits until the driver
// has met it, then times Disconnect; the table gives the median [min..max] in milliseconds.
//   disconnect_bench [--runs N] [--driver NAME]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_util.h"
#include "common/drivers/appro_cam/tests/appro_lifetime_row.h"
#include "common/drivers/flexwatch_cam/tests/flexwatch_lifetime_row.h"
#include "common/drivers/messoa_cam/tests/messoa_lifetime_row.h"
#include "devhost/tests/proxy_cam_lifetime_row.h"
#include "onvif_cam/tests/onvif_cam_lifetime_row.h"

namespace {

using netdev_lifetime::ActingHost;
using netdev_lifetime::DriverCase;
using netdev_lifetime::HostileProxy;

// One figure: the Disconnect times of the runs that got as far as the measure.
std::string Measure(const host::DriverLibrary& lib, const DriverCase& row, HostileProxy::Mode mode, int runs,
                    const std::string& folder) {
  std::vector<double> ms;
  std::string failure;
  for (int i = 0; i < runs; ++i) {
    std::unique_ptr<netdev_lifetime::FakeCamera> camera = netdev_lifetime::HostileCameraFor(row, folder);
    ActingHost host;
    IQVNetDevSrcCtrl* device = nullptr;
    const netdev_lifetime::HostileDisconnect r =
        netdev_lifetime::DisconnectWhileHostile(lib, row, *camera, mode, host, device);
    if (device) {
      if (!r.failure.empty()) device->Disconnect();
      device->Release();
    }
    if (r.failure.empty()) ms.push_back(static_cast<double>(r.ms));
    else failure = r.failure;
  }
  if (ms.empty()) return "failed: " + failure;
  std::string text = bench::Format(bench::SpreadOf(ms), 0);
  if (static_cast<int>(ms.size()) < runs) text += " (" + std::to_string(runs - ms.size()) + " failed)";
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  constexpr const char* kUsage = "usage: disconnect_bench [--runs N] [--driver NAME]\n";
  if (bench::AsksForHelp(argc, argv)) return bench::Usage(kUsage, true);
  int runs = 5;
  std::string only;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--runs") && i + 1 < argc) {
      runs = bench::CountArg(argv[i], argv[i + 1], 1);
      ++i;
    } else if (!std::strcmp(argv[i], "--driver") && i + 1 < argc) only = argv[++i];
    else return bench::Usage(kUsage, false);
  }
  const DriverCase rows[] = {netdev_lifetime::ApproCase(), netdev_lifetime::FlexWatchCase(),
                             netdev_lifetime::MessoaCase(), netdev_lifetime::OnvifCase(),
                             netdev_lifetime::ProxyApproCase()};
  host::HostFolder folder;
  std::printf("Disconnect while the camera misbehaves, ms, median [min..max] of %d runs\n", runs);
  std::printf("%-12s %-22s %-22s %-22s\n", "driver", "silent", "trickling", "mid-stream");
  for (const DriverCase& row : rows) {
    if (!only.empty() && only != row.name) continue;
    host::DriverLibrary lib;
    if (!lib.Load(host::BinFolder() + row.library)) {
      std::printf("%-12s %s\n", row.name, lib.Error().c_str());
      continue;
    }
    std::string cells[3];
    for (int m = 0; m < 3; ++m) cells[m] = Measure(lib, row, netdev_lifetime::kHostileCases[m].mode, runs, folder.Path());
    std::printf("%-12s %-22s %-22s %-22s\n", row.name, cells[0].c_str(), cells[1].c_str(), cells[2].c_str());
    std::fflush(stdout);
  }
  return 0;
}
