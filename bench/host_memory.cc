// Resident memory of the stand-in host program over a long run: `netdev-host run` against the test
// driver frame_test_cam, which hands over small frames back to back at a chosen rate, for the given
// time. The host's resident size is read from /proc once a second beside the frame count its
// progress lines give; the figures are the size once the stream runs (after the first tenth of the
// run), at the end, and the growth between them per 10,000 frames. A host that keeps something of
// every frame grows by that much a frame for the whole run; one that keeps counts stays flat. In a
// build with AddressSanitizer, whose quarantine holds freed memory, run it with
// ASAN_OPTIONS=quarantine_size_mb=0.
//   host_memory [--seconds S] [--interval-ms N] [--size BYTES]
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_util.h"
#include "host/stand_in_host.h"

namespace {

// VmRSS of another process in KiB; 0 when it cannot be read.
long RssKbOf(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return 0;
}

// The frame count of the host's last progress line ("  12s: 11800 frames"); -1 before any.
long LastFrameCount(const std::string& path) {
  std::istringstream in(bench::ReadText(path));
  long frames = -1;
  for (std::string line; std::getline(in, line);) {
    long seconds = 0, n = 0;
    if (std::sscanf(line.c_str(), " %lds: %ld frames", &seconds, &n) == 2) frames = n;
  }
  return frames;
}

struct Sample {
  double at;  // seconds since the host started
  long frames, rssKb;
};

}  // namespace

int main(int argc, char** argv) {
  constexpr const char* kUsage = "usage: host_memory [--seconds S] [--interval-ms N] [--size BYTES]\n";
  if (bench::AsksForHelp(argc, argv)) return bench::Usage(kUsage, true);
  int seconds = 60, intervalMs = 1, size = 256;
  for (int i = 1; i < argc; i += 2) {
    const std::string k = argv[i];
    if (i + 1 >= argc) return bench::Usage(kUsage, false);
    if (k == "--seconds") seconds = bench::CountArg(argv[i], argv[i + 1], 10);
    else if (k == "--interval-ms") intervalMs = bench::CountArg(argv[i], argv[i + 1], 1);
    else if (k == "--size") size = bench::CountArg(argv[i], argv[i + 1], 64);
    else return bench::Usage(kUsage, false);
  }
  const bench::WorkFolder folder("host_memory");
  if (folder.Path().empty()) return 1;
  const std::string& work = folder.Path();
  const std::string control = work + "/cam.ini";
  {
    std::ofstream ini(control);
    ini << "[cam]\ninterval_ms=" << intervalMs << "\nsize=" << size << "\n";
  }
  ::setenv("FRAMECAM_CONTROL", control.c_str(), 1);
  const std::string bin = host::BinFolder();
  bench::Child hostRun(SIGINT);
  const std::string out = work + "/host.out";
  if (!hostRun.Start({bin + "netdev-host", "run", "--driver", bin + "frame_test_cam.so", "--address", "127.0.0.1",
                      "--duration", std::to_string(seconds), "--host-dir", work + "/host"},
                     out, work + "/host.err")) {
    std::fprintf(stderr, "host_memory: %snetdev-host did not start\n", bin.c_str());
    return 1;
  }
  std::printf("host_memory: netdev-host run with frame_test_cam, a %d-byte frame every %d ms, %d s;\n"
              "resident size of the host process once a second\n\n",
              size, intervalMs, seconds);
  std::vector<Sample> samples;
  const auto start = std::chrono::steady_clock::now();
  for (int s = 1; s <= seconds; ++s) {
    std::this_thread::sleep_until(start + std::chrono::seconds(s) - std::chrono::milliseconds(500));
    const long rss = RssKbOf(hostRun.pid);
    if (!rss) break;
    samples.push_back(Sample{s - 0.5, LastFrameCount(out), rss});
  }
  const int status = hostRun.Wait();
  if (samples.size() < 10 || samples.back().frames <= 0) {
    std::fprintf(stderr, "host_memory: the run gave %zu samples (wait status %d; %s)\n", samples.size(), status,
                 bench::ReadText(work + "/host.err").c_str());
    return 1;
  }
  std::printf("%8s  %10s  %10s\n", "seconds", "frames", "RSS KiB");
  const size_t step = std::max<size_t>(1, samples.size() / 10);
  for (size_t i = 0; i < samples.size(); i += step)
    std::printf("%8.1f  %10ld  %10ld\n", samples[i].at, samples[i].frames, samples[i].rssKb);
  const Sample& from = samples[samples.size() / 10];
  const Sample& to = samples.back();
  const double frames = static_cast<double>(to.frames - from.frames);
  std::printf("\nfrom %.1f s to %.1f s: %.0f frames, RSS %ld -> %ld KiB, %.1f KiB per 10,000 frames (%.1f bytes a "
              "frame)\n",
              from.at, to.at, frames, from.rssKb, to.rssKb,
              frames > 0 ? static_cast<double>(to.rssKb - from.rssKb) * 10000.0 / frames : 0.0,
              frames > 0 ? static_cast<double>(to.rssKb - from.rssKb) * 1024.0 / frames : 0.0);
  return 0;
}
