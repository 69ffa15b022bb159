// Time to the first frame of each ONVIF driver from the simulated ONVIF camera (onvif-sim, in a
// process of its own; also asking for a login, as the main job runs it), and time to the first frame over RTSP/TCP when the same camera's UDP
// datagrams never arrive (onvif-sim --udp-lost) and the host asked for UDP: how long the picture
// is missing before the driver leaves the silent transport. Each figure is the median [min..max]
// of the runs, from the start of Connect, with the time Connect itself took and the losses (82)
// the host saw before the first frame, and the first run's figure apart (what a process's first
// connection pays over the later ones). --columns picks columns by their numbers from 1, so a
// fresh process can start with any one of them.
//   onvif_timing [--runs N] [--drivers a,b,...] [--columns 2,3,...]
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_util.h"
#include "host/stand_in_host.h"
#include "onvif_drivers.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Host {
  static void OnData(void* user, CODEC_TYPE, ULONG, LONG, int, int, int, char*) {
    auto* h = static_cast<Host*>(user);
    if (h->frames.fetch_add(1) == 0) h->first = Clock::now();
  }
  static void OnStatus(void* user, int code) {
    auto* h = static_cast<Host*>(user);
    if (code == 82 && h->frames.load() == 0) ++h->losses;
  }
  std::atomic<int> frames{0};
  std::atomic<int> losses{0};
  Clock::time_point first;
};

struct Run {
  bool ok = false;
  double connectS = 0, firstFrameS = 0;
  int losses = 0;
};

// One connection; transport -1 leaves the host's transport unset.
Run Measure(const host::DriverLibrary& lib, const char* model, int port, int transport, int waitS) {
  Run r;
  auto* device = lib.CreateAs<IQVNetDevSrcCtrl>(IID_IQVNetDevSrcCtrl);
  if (!device) return r;
  Host h;
  std::string client = host::BinFolder() + "rtsp_client.so";
  std::string address = "127.0.0.1", user = "admin", password = "pw", text = model;
  device->LoadRTSPClient(client.data());
  if (transport >= 0) device->SetRTSPTransport(transport);
  const auto start = Clock::now();
  bool ok = device->Connect(&h, address.data(), 1, port, user.data(), password.data(), 1, CODEC_H264, text.data()) ==
            S_OK;
  r.connectS = std::chrono::duration<double>(Clock::now() - start).count();
  ok = ok && device->StartRecieve(&Host::OnData, &Host::OnStatus) == S_OK;
  const auto end = start + std::chrono::seconds(waitS);
  while (ok && h.frames.load() == 0 && Clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  r.ok = ok && h.frames.load() > 0;
  if (r.ok) r.firstFrameS = std::chrono::duration<double>(h.first - start).count();
  r.losses = h.losses.load();
  device->Disconnect();
  device->Release();
  return r;
}

struct Sim {
  bench::Child child;
  std::string out, err;
  int port = 0;
  bool Start(const std::string& work, const std::string& name, std::vector<std::string> args) {
    out = work + "/" + name + ".out";
    err = work + "/" + name + ".err";
    args.insert(args.begin(), host::BinFolder() + "onvif-sim");
    if (!child.Start(args, out, err)) return false;
    port = bench::WaitReadyPort(out, 20000);
    return port != 0;
  }
  ~Sim() {
    child.Stop(SIGTERM);
    ::unlink(out.c_str());
    ::unlink(err.c_str());
  }
};

void Row(const char* driver, const char* column, const std::vector<Run>& runs) {
  std::vector<double> connect, first, losses;
  int failed = 0;
  for (const Run& r : runs) {
    if (!r.ok) {
      ++failed;
      continue;
    }
    connect.push_back(r.connectS);
    first.push_back(r.firstFrameS);
    losses.push_back(r.losses);
  }
  char firstRun[32] = "failed";
  if (!runs.empty() && runs.front().ok) std::snprintf(firstRun, sizeof firstRun, "%.3f", runs.front().firstFrameS);
  std::printf("%-15s %-22s %-22s %-9s %-22s %-10s %d\n", driver, column, bench::Format(bench::SpreadOf(first), 3).c_str(),
              firstRun, bench::Format(bench::SpreadOf(connect), 3).c_str(),
              bench::Format(bench::SpreadOf(losses), 0).c_str(), failed);
  std::fflush(stdout);
}

// Whether a comma-separated list given on the command line (",a,b," with its outer commas, empty
// for all) names the item. Built by appending: GCC 12 warns falsely on chained string sums.
bool Picked(const std::string& list, const std::string& item) {
  if (list.empty()) return true;
  std::string key = ",";
  key += item;
  key += ',';
  return list.find(key) != std::string::npos;
}

std::string CommaList(const char* text) {
  std::string list = ",";
  list += text;
  list += ',';
  return list;
}

}  // namespace

int main(int argc, char** argv) {
  constexpr const char* kUsage = "usage: onvif_timing [--runs N] [--drivers a,b,...] [--columns 2,3,...]\n";
  if (bench::AsksForHelp(argc, argv)) return bench::Usage(kUsage, true);
  int runs = 3;
  std::string only, onlyColumns;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--runs") && i + 1 < argc) {
      runs = bench::CountArg(argv[i], argv[i + 1], 1);
      ++i;
    } else if (!std::strcmp(argv[i], "--drivers") && i + 1 < argc) only = CommaList(argv[++i]);
    else if (!std::strcmp(argv[i], "--columns") && i + 1 < argc) onlyColumns = CommaList(argv[++i]);
    else return bench::Usage(kUsage, false);
  }
  char pattern[] = "/tmp/onvif_timing.XXXXXX";
  if (!::mkdtemp(pattern)) return 1;
  const std::string work = pattern;
  host::HostFolder folder;
  int result = 0;
  {
    Sim camera, login, silent;
    if (!camera.Start(work, "sim", {}) || !login.Start(work, "login", {"--user", "admin", "--password", "pw"}) ||
        !silent.Start(work, "silent", {"--udp-lost"})) {
      std::fprintf(stderr, "onvif_timing: onvif-sim did not start\n");
      return 1;
    }
    std::printf("ONVIF drivers against onvif-sim, %d runs each; seconds from the start of Connect, median [min..max];\n"
                "load average %s\n",
                runs, bench::ReadText("/proc/loadavg").substr(0, 14).c_str());
    std::printf("%-15s %-22s %-22s %-9s %-22s %-10s %s\n", "driver", "camera, transport", "first frame s", "1st run",
                "Connect s", "82s before", "failed");
    struct Column {
      const char* name;
      Sim* sim;
      int transport;
      int waitS;
    } columns[] = {{"sim, host none", &camera, -1, 30},
                   {"sim, RTSP/TCP (1)", &camera, 1, 30},
                   {"sim, UDP (0)", &camera, 0, 30},
                   {"login, host none", &login, -1, 30},
                   {"login, RTSP/TCP (1)", &login, 1, 30},
                   {"UDP lost, host none", &silent, -1, 40},
                   {"UDP lost, RTSP/TCP (1)", &silent, 1, 40},
                   {"UDP lost, UDP (0)", &silent, 0, 40}};
    for (const netdev_test::OnvifDriver& d : netdev_test::kOnvifDrivers) {
      if (!Picked(only, d.library)) continue;
      host::DriverLibrary lib;
      if (!lib.Load(host::BinFolder() + d.library + ".so")) {
        std::fprintf(stderr, "%s.so: %s\n", d.library, lib.Error().c_str());
        result = 1;
        continue;
      }
      for (size_t k = 0; k < std::size(columns); ++k) {
        const Column& c = columns[k];
        if (!Picked(onlyColumns, std::to_string(k + 1))) continue;
        std::vector<Run> all;
        for (int i = 0; i < runs; ++i) all.push_back(Measure(lib, d.model, c.sim->port, c.transport, c.waitS));
        Row(d.library, c.name, all);
      }
    }
  }
  ::rmdir(work.c_str());
  return result;
}
