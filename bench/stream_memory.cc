// Peak resident memory of a driver's stream reader for large frames: messoa_cam through the stand-in
// host reads a simulated camera (messoa-sim, in a process of its own) that sends one JPEG frame of
// the given size over and over. The figure is the host process's peak resident size while the
// frames come, less its resident size just before the stream started, against the frame size; each
// run is a fresh host process (a child of this one).
//   stream_memory [--sizes MiB,MiB,...] [--frames N] [--runs N]
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench_util.h"
#include "host/stand_in_host.h"

namespace {

using bench::Child;

// SOI, bytes without a marker, EOI: a frame of exactly `bytes` that the simulator finds as one JPEG.
bool WriteFrameFile(const std::string& path, size_t bytes) {
  std::string frame(bytes, '\x11');
  frame[0] = '\xFF';
  frame[1] = '\xD8';
  frame[bytes - 2] = '\xFF';
  frame[bytes - 1] = '\xD9';
  std::ofstream out(path, std::ios::binary);
  out.write(frame.data(), static_cast<std::streamsize>(frame.size()));
  return static_cast<bool>(out);
}

// The peak growth in KiB while `frames` frames of the file came; -1 when the run failed.
long RunOnce(const std::string& work, const std::string& file, int frames) {
  const std::string bin = host::BinFolder();
  const std::string user = bench::IniValue(bin + "messoa_cam.ini", "User");
  const std::string password = bench::IniValue(bin + "messoa_cam.ini", "Password");
  Child sim;
  const std::string ready = work + "/sim.out";
  if (!sim.Start({bin + "messoa-sim", "--port", "0", "--user", user, "--password", password, "--mjpeg", file,
                  "--width", "640", "--height", "480", "--fps", "5"},
                 ready, work + "/sim.err"))
    return -1;
  const int port = bench::WaitReadyPort(ready, 10000);
  if (!port) return -1;

  host::HostFolder folder;
  host::DriverLibrary lib;
  if (!lib.Load(bin + "messoa_cam.so")) return -1;
  auto* src = lib.CreateAs<IQVNetDevSrcCtrl>(IID_IQVNetDevSrcCtrl);
  if (!src) return -1;
  host::CallbackRecorder rec;  // keeps the first bytes of each frame only
  std::string address = "127.0.0.1", u = user, p = password, model = "NCB855(MJPEG)";
  long growth = -1;
  if (SUCCEEDED(src->Connect(rec.Context(), address.data(), 1, port, u.data(), p.data(), 1, CODEC_MJPEG,
                             model.data()))) {
    bench::ResetPeakRss();
    const long before = bench::RssKb();
    if (SUCCEEDED(src->StartRecieve(&host::CallbackRecorder::OnData, &host::CallbackRecorder::OnStatus)) &&
        rec.WaitForFrames(static_cast<size_t>(frames), 60000))
      growth = bench::PeakRssKb() - before;
  }
  src->Disconnect();
  rec.MarkStopped();
  src->Release();
  sim.Stop(SIGTERM);
  return growth;
}

// RunOnce in a child process of its own, so that no run starts with memory an earlier one left to
// the allocator (which then counts as resident before the stream starts).
long RunInChild(const std::string& work, const std::string& file, int frames) {
  int fds[2];
  if (::pipe(fds) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    ::close(fds[0]);
    const long kb = RunOnce(work, file, frames);
    (void)!::write(fds[1], &kb, sizeof kb);
    ::_exit(0);
  }
  ::close(fds[1]);
  long kb = -1;
  if (::read(fds[0], &kb, sizeof kb) != static_cast<ssize_t>(sizeof kb)) kb = -1;
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return kb;
}

}  // namespace

int main(int argc, char** argv) {
  constexpr const char* kUsage = "usage: stream_memory [--sizes MiB,MiB,...] [--frames N] [--runs N]\n";
  if (bench::AsksForHelp(argc, argv)) return bench::Usage(kUsage, true);
  std::vector<int> sizesMiB = {1, 4, 16};
  int frames = 4, runs = 3;
  for (int i = 1; i < argc; i += 2) {
    const std::string k = argv[i];
    if (i + 1 >= argc) return bench::Usage(kUsage, false);
    if (k == "--sizes") {
      sizesMiB.clear();
      std::stringstream list(argv[i + 1]);
      for (std::string item; std::getline(list, item, ',');)
        if (int n = std::atoi(item.c_str()); n > 0 && n <= 16) sizesMiB.push_back(n);
    } else if (k == "--frames") {
      frames = bench::CountArg(argv[i], argv[i + 1], 1);
    } else if (k == "--runs") {
      runs = bench::CountArg(argv[i], argv[i + 1], 1);
    } else {
      return bench::Usage(kUsage, false);
    }
  }
  if (!bench::ResetPeakRss()) {
    std::fprintf(stderr, "stream_memory: /proc/self/clear_refs refused; no peak can be measured\n");
    return 1;
  }
  const bench::WorkFolder folder("stream_memory");
  if (folder.Path().empty()) return 1;
  const std::string& work = folder.Path();
  std::printf("stream_memory: messoa_cam through the stand-in host, one simulated camera (messoa-sim) sending\n"
              "one JPEG frame of each size, %d frames a run, %d runs; peak resident growth of the host\n"
              "process while the frames come, median [min..max]\n\n",
              frames, runs);
  std::printf("%10s  %28s  %22s\n", "frame", "peak growth MiB", "growth / frame");
  int failed = 0;
  for (int mib : sizesMiB) {
    // The largest frame a camera may announce is 16 MiB; the frame is exactly that at most.
    const size_t bytes = std::min<size_t>(static_cast<size_t>(mib) << 20, kMaxFrameLength);
    const std::string file = work + "/frame.mjpeg";
    if (!WriteFrameFile(file, bytes)) return 1;
    std::vector<double> growth, ratio;
    for (int r = 0; r < runs; ++r) {
      const long kb = RunInChild(work, file, frames);
      if (kb < 0) {
        std::fprintf(stderr, "%d MiB run %d failed (%s)\n", mib, r + 1, bench::ReadText(work + "/sim.err").c_str());
        ++failed;
        continue;
      }
      growth.push_back(static_cast<double>(kb) / 1024.0);
      ratio.push_back(static_cast<double>(kb) * 1024.0 / static_cast<double>(bytes));
    }
    if (growth.empty()) continue;
    std::printf("%6d MiB  %28s  %22s\n", mib, bench::Format(bench::SpreadOf(growth), 1).c_str(),
                bench::Format(bench::SpreadOf(ratio), 2).c_str());
    ::unlink(file.c_str());
  }
  return failed ? 1 : 0;
}
