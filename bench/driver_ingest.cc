// CPU per frame of a driver reading a simulated camera's stream through the stand-in host, beside
// FFmpeg reading the same stream: `ffmpeg -f mpjpeg -i <the same URL> -c copy -f null -`. Both
// run at once against one simulated camera; each is measured over the same window after a
// warm-up, the driver as this process's CPU time, FFmpeg as its threads' run time.
//   driver_ingest [--seconds S] [--runs N] [--fps N] [--size WxH]
// Drivers with a simulator: messoa_cam (messoa-sim, MJPEG over server push).
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bench_util.h"
#include "host/stand_in_host.h"

namespace {

using bench::Child;
using bench::LastProgressFrame;
using bench::IniValue;
using bench::WaitReadyPort;

struct Sample {
  bool ok = false;
  double driverCpuUs = 0, ffmpegCpuUs = 0;  // per frame
  double driverFrames = 0, ffmpegFrames = 0;
};

Sample RunOnce(const std::string& work, const std::string& mjpeg, int fps, int width, int height, double seconds) {
  Sample s;
  const std::string bin = host::BinFolder();
  const std::string user = IniValue(bin + "messoa_cam.ini", "User"), password = IniValue(bin + "messoa_cam.ini", "Password");
  Child sim;
  const std::string ready = work + "/sim.out";
  if (!sim.Start({bin + "messoa-sim", "--port", "0", "--user", user, "--password", password, "--mjpeg", mjpeg, "--width",
                  std::to_string(width), "--height", std::to_string(height), "--fps", std::to_string(fps)},
                 ready, work + "/sim.err"))
    return s;
  const int port = WaitReadyPort(ready, 5000);
  if (!port) return s;

  // FFmpeg on the same stream, with the same login.
  const std::string progress = work + "/ffmpeg.progress";
  const std::string url = "http://" + user + ":" + password + "@127.0.0.1:" + std::to_string(port) + "/ipcam/mjpeg.cgi";
  Child ffmpeg;
  if (!ffmpeg.Start({"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-stats_period", "0.1", "-progress",
                     progress, "-f", "mpjpeg", "-i", url, "-c", "copy", "-f", "null", "-"},
                    work + "/ffmpeg.out", work + "/ffmpeg.err"))
    return s;

  // The driver through the stand-in host.
  host::HostFolder folder;
  host::DriverLibrary lib;
  if (!lib.Load(bin + "messoa_cam.so")) return s;
  auto* src = lib.CreateAs<IQVNetDevSrcCtrl>(IID_IQVNetDevSrcCtrl);
  if (!src) return s;
  host::CallbackRecorder rec;
  // The count only: a record of each frame would add the host's checksum of every byte, and its
  // memory, to the driver's cost.
  rec.KeepFrameRecords(false);
  std::string address = "127.0.0.1", u = user, p = password, model = "NCB855(MJPEG)";
  bool connected = SUCCEEDED(src->Connect(rec.Context(), address.data(), 1, port, u.data(), p.data(), 1, CODEC_MJPEG,
                                          model.data())) &&
                   SUCCEEDED(src->StartRecieve(&host::CallbackRecorder::OnData, &host::CallbackRecorder::OnStatus));
  if (connected && rec.WaitForFrames(1, 10000)) {
    // Both have their streams going before the window opens.
    for (int waited = 0; LastProgressFrame(progress) < 1 && waited < 10000; waited += 20)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const size_t d0 = rec.FrameCount();
    const long f0 = LastProgressFrame(progress);
    const uint64_t c0 = bench::SelfCpuNs(), e0 = bench::ProcessCpuNs(ffmpeg.pid);
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const size_t d1 = rec.FrameCount();
    const long f1 = LastProgressFrame(progress);
    const uint64_t c1 = bench::SelfCpuNs(), e1 = bench::ProcessCpuNs(ffmpeg.pid);
    s.driverFrames = static_cast<double>(d1 - d0);
    s.ffmpegFrames = static_cast<double>(f1 - f0);
    if (s.driverFrames > 0 && s.ffmpegFrames > 0 && e1 > e0) {
      s.ok = true;
      s.driverCpuUs = static_cast<double>(c1 - c0) / 1000.0 / s.driverFrames;
      s.ffmpegCpuUs = static_cast<double>(e1 - e0) / 1000.0 / s.ffmpegFrames;
    }
  }
  src->Disconnect();
  rec.MarkStopped();
  src->Release();
  ffmpeg.Stop(SIGINT);
  sim.Stop(SIGTERM);
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  constexpr const char* kUsage = "usage: driver_ingest [--seconds S] [--runs N] [--fps N] [--size WxH]\n";
  if (bench::AsksForHelp(argc, argv)) return bench::Usage(kUsage, true);
  double seconds = 20;
  int runs = 3, fps = 25, width = 640, height = 480;
  for (int i = 1; i < argc; i += 2) {
    const std::string k = argv[i];
    if (i + 1 >= argc) return bench::Usage(kUsage, false);
    if (k == "--seconds") seconds = bench::SecondsArg(argv[i], argv[i + 1], 1.0);
    else if (k == "--runs") runs = bench::CountArg(argv[i], argv[i + 1], 1);
    else if (k == "--fps") fps = bench::CountArg(argv[i], argv[i + 1], 1);
    else if (k == "--size" && std::sscanf(argv[i + 1], "%dx%d", &width, &height) == 2) {
    } else {
      return bench::Usage(kUsage, false);
    }
  }
  const bench::WorkFolder folder("driver_ingest");
  if (folder.Path().empty()) return 1;
  const std::string& work = folder.Path();
  const std::string mjpeg = work + "/sim.mjpeg";
  {
    Child make;
    const std::string size = "testsrc=size=" + std::to_string(width) + "x" + std::to_string(height) + ":rate=25";
    if (!make.Start({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", size, "-t", "4", "-q:v", "5", "-f",
                     "mjpeg", mjpeg},
                    work + "/make.out", work + "/make.err") ||
        make.Wait() != 0) {
      std::fprintf(stderr, "driver_ingest: ffmpeg could not make the MJPEG frames\n");
      return 1;
    }
  }
  std::printf("driver_ingest: messoa_cam through the stand-in host beside ffmpeg -f mpjpeg -c copy -f null,\n"
              "one simulated camera (messoa-sim, MJPEG %dx%d at %d fps), %.0f s a run, %d runs;\n"
              "each figure is the median [min..max]\n\n",
              width, height, fps, seconds, runs);
  std::vector<double> driver, ffmpeg, ratio, driverFrames, ffmpegFrames;
  for (int r = 0; r < runs; ++r) {
    Sample s = RunOnce(work, mjpeg, fps, width, height, seconds);
    if (!s.ok) {
      std::fprintf(stderr, "run %d failed (%s)\n", r + 1, bench::ReadText(work + "/sim.err").c_str());
      continue;
    }
    driver.push_back(s.driverCpuUs);
    ffmpeg.push_back(s.ffmpegCpuUs);
    ratio.push_back(s.driverCpuUs / s.ffmpegCpuUs);
    driverFrames.push_back(s.driverFrames);
    ffmpegFrames.push_back(s.ffmpegFrames);
  }
  if (driver.empty()) return 1;
  std::printf("messoa_cam  CPU us per frame %s  (frames %s)\n", bench::Format(bench::SpreadOf(driver), 1).c_str(),
              bench::Format(bench::SpreadOf(driverFrames), 0).c_str());
  std::printf("ffmpeg      CPU us per frame %s  (frames %s)\n", bench::Format(bench::SpreadOf(ffmpeg), 1).c_str(),
              bench::Format(bench::SpreadOf(ffmpegFrames), 0).c_str());
  std::printf("ratio       messoa_cam / ffmpeg %s\n", bench::Format(bench::SpreadOf(ratio), 2).c_str());
  return 0;
}
