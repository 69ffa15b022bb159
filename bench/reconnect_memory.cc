// Resident memory of the host over many connect and disconnect cycles of onvif_cam: each cycle
// makes a new device object, gives it the RTSP client library, connects it over RTSP/TCP to the
// simulated ONVIF camera (onvif-sim: the fake device and GStreamer's RTSP server, in a process of
// its own), starts the stream, waits for the first frame, disconnects and releases the object.
// The host is this process (callbacks that only count); its resident size is printed after one
// cycle to warm up, every 100 cycles and after the last.
//   reconnect_memory [--cycles N]
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "bench_util.h"
#include "host/stand_in_host.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRtspOverTcp = 1;  // the host's transport numbers: 0 UDP, 1 RTP interleaved in RTSP (TCP), 2 HTTP

struct CountingHost {
  static void OnData(void* user, CODEC_TYPE, ULONG, LONG, int, int, int, char*) { ++static_cast<CountingHost*>(user)->frames; }
  static void OnStatus(void*, int) {}
  std::atomic<int> frames{0};
};

// One cycle; false when a call failed or no frame came within 10 s.
bool Cycle(const host::DriverLibrary& lib, int port) {
  auto* device = lib.CreateAs<IQVNetDevSrcCtrl>(IID_IQVNetDevSrcCtrl);
  if (!device) return false;
  CountingHost host;
  std::string client = host::BinFolder() + "rtsp_client.so";
  std::string address = "127.0.0.1", user = "admin", password = "pw", model = "ONVIF(MainStream)";
  bool ok = device->LoadRTSPClient(client.data()) == S_OK && device->SetRTSPTransport(kRtspOverTcp) == S_OK &&
            device->Connect(&host, address.data(), 1, port, user.data(), password.data(), 1, CODEC_H264,
                            model.data()) == S_OK &&
            device->StartRecieve(&CountingHost::OnData, &CountingHost::OnStatus) == S_OK;
  const auto end = Clock::now() + std::chrono::seconds(10);
  while (ok && host.frames.load() == 0 && Clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ok = ok && host.frames.load() > 0;
  device->Disconnect();
  device->Release();
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  constexpr const char* kUsage = "usage: reconnect_memory [--cycles N]\n";
  if (bench::AsksForHelp(argc, argv)) return bench::Usage(kUsage, true);
  int cycles = 1000;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--cycles") && i + 1 < argc) {
      cycles = bench::CountArg(argv[i], argv[i + 1], 1);
      ++i;
    } else return bench::Usage(kUsage, false);
  }
  char pattern[] = "/tmp/reconnect_memory.XXXXXX";
  if (!::mkdtemp(pattern)) return 1;
  const std::string work = pattern;
  const std::string bin = host::BinFolder();
  bench::Child sim;
  if (!sim.Start({bin + "onvif-sim"}, work + "/sim.out", work + "/sim.err")) return 1;
  const int port = bench::WaitReadyPort(work + "/sim.out", 20000);
  host::HostFolder folder;
  host::DriverLibrary lib;
  int result = 1;
  if (!port) {
    std::fprintf(stderr, "reconnect_memory: onvif-sim did not start\n");
  } else if (!lib.Load(bin + "onvif_cam.so")) {
    std::fprintf(stderr, "onvif_cam.so: %s\n", lib.Error().c_str());
  } else if (!Cycle(lib, port)) {
    std::fprintf(stderr, "reconnect_memory: the first cycle failed\n");
  } else {
    std::printf("onvif_cam.so: resident memory of the host over %d connect and disconnect cycles (a new object\n"
                "each, RTSP over TCP, first frame awaited); load average %s\n",
                cycles, bench::ReadText("/proc/loadavg").substr(0, 14).c_str());
    const long before = bench::RssKb();
    std::printf("%8s %10s\n%8d %10.1f\n", "cycles", "RSS MiB", 0, before / 1024.0);
    std::fflush(stdout);
    int failed = 0;
    const auto start = Clock::now();
    for (int i = 1; i <= cycles; ++i) {
      if (!Cycle(lib, port)) ++failed;
      if (i % 100 == 0 || i == cycles) {
        std::printf("%8d %10.1f\n", i, bench::RssKb() / 1024.0);
        std::fflush(stdout);
      }
    }
    const long after = bench::RssKb();
    std::printf("before %.1f MiB, after %.1f MiB: %+.1f MiB over %d cycles (%d failed; %.0f s)\n", before / 1024.0,
                after / 1024.0, (after - before) / 1024.0, cycles, failed,
                std::chrono::duration<double>(Clock::now() - start).count());
    result = failed ? 1 : 0;
  }
  sim.Stop(SIGTERM);
  ::unlink((work + "/sim.out").c_str());
  ::unlink((work + "/sim.err").c_str());
  ::rmdir(work.c_str());
  return result;
}
