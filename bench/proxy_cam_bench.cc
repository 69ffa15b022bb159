// What proxy_cam costs against the same driver loaded in process: the frame test driver in process
// and behind proxy_cam and devhost, with a plain copy of the same frames as the ceiling.
//
//   back to back, one channel, 1 kB / 100 kB / 1 MB / 2 MB frames: frames per second in process,
//     through proxy_cam and as a plain memcpy of the frame, latency through proxy_cam
//   16 channels of 1 MB frames at 25 frames per second: the rate through proxy_cam against in
//     process, and the latency proxy_cam adds
// Before each frame size's rows, one second of frames through proxy_cam is checked byte for byte
// against the driver's pattern and for order (the identity check).
// Latency is the time from the driver handing a frame over to the host's callback (p50, p99,
// p99.9, max); CPU per frame is this process's (the host, proxy_cam's readers, and the driver
// when in process) and the devhost processes'. devhost's write of a frame is the time the driver
// spends in devhost's data callback (its copy into shared memory and the signal to the reader, as
// the frame test driver reports it), beside a plain memcpy of the same frame size in the same run:
// copied back to back (the cache-warm ceiling) and copied at one channel's pace between buffers
// nothing else touches (what the machine's caches give a copy at that pace). Each figure is the
// median of the runs [min..max]. The run-queue wait per frame is the time the threads of this
// process and of the devhost processes spent ready to run but without a CPU, per frame.
//   proxy_cam_bench [--runs N] [--seconds S] [--channels N] [--fps N] [--size BYTES] [--load N]
// --size runs the back-to-back rows for that frame size only; --channels 0 leaves out the
// multi-channel rows (both for profiling one path). --load N runs N busy processes beside every
// row, as a build beside it would (each works through 64 MB of memory with integer work between,
// and is ended by its pid when the benchmark ends); the load average is printed at the start and
// at the end.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench_util.h"
#include "devhost/proxy_cam_entry.h"
#include "host/stand_in_host.h"
#include "platform/ini_file.h"
#include "test_driver/frame_stamp.h"

namespace {

// Takes the frames of one channel: counts those of the expected size and keeps their latency.
class Sink {
 public:
  // verify: every frame is compared with the driver's pattern, and its sequence must follow the
  // previous one's (the identity check; it costs a read of each frame, so timed runs leave it out).
  Sink(int32_t length, bool verify) : m_length(length), m_verify(verify) { m_latencyNs.reserve(1 << 16); }
  static void OnData(void* user, CODEC_TYPE, ULONG, LONG length, int, int, int, char* data) {
    static_cast<Sink*>(user)->Add(length, data);
  }
  static void OnStatus(void*, int) {}

  void Reset() {
    std::lock_guard<std::mutex> g(m_lock);
    m_latencyNs.clear();
  }
  size_t Frames() {
    std::lock_guard<std::mutex> g(m_lock);
    return m_latencyNs.size();
  }
  size_t Different() {
    std::lock_guard<std::mutex> g(m_lock);
    return m_different;
  }
  // Moves the samples so far out.
  std::vector<uint64_t> Take() {
    std::lock_guard<std::mutex> g(m_lock);
    std::vector<uint64_t> out;
    out.swap(m_latencyNs);
    return out;
  }

 private:
  void Add(LONG length, const char* data) {
    if (length != m_length || !data) return;
    FrameStamp stamp;
    std::memcpy(&stamp, data, sizeof stamp);
    const uint64_t now = MonotonicNs();
    const bool same = !m_verify || (stamp.magic == kFrameStampMagic &&
                                    FramePatternIntact(reinterpret_cast<const uint8_t*>(data), static_cast<size_t>(length)));
    std::lock_guard<std::mutex> g(m_lock);
    if (m_verify && (!same || (m_seen && stamp.sequence <= m_lastSequence))) ++m_different;
    m_seen = true;
    m_lastSequence = stamp.sequence;
    m_latencyNs.push_back(now > stamp.sentNs ? now - stamp.sentNs : 0);
  }

  int32_t m_length;
  bool m_verify;
  bool m_seen = false;
  uint32_t m_lastSequence = 0;
  size_t m_different = 0;
  std::mutex m_lock;
  std::vector<uint64_t> m_latencyNs;
};

enum class Path { InProcess, ThroughProxy };

struct Channel {
  host::DriverLibrary lib;
  IQVNetDevSrcCtrl* device = nullptr;
  std::unique_ptr<Sink> sink;
};

bool Open(Channel* c, Path path, int cameraNumber, int32_t size, bool verify) {
  const std::string driverPath = host::BinFolder() + "frame_test_cam.so";
  if (path == Path::InProcess) {
    if (c->lib.Load(driverPath)) c->device = c->lib.CreateAs<IQVNetDevSrcCtrl>(IID_IQVNetDevSrcCtrl);
  } else if (c->lib.Load(host::BinFolder() + "proxy_cam.so")) {
    auto create2 = reinterpret_cast<PFN_CREATE2>(c->lib.Symbol("Create2"));
    void* out = nullptr;
    std::string driver = driverPath;
    if (create2 && SUCCEEDED(create2(IID_IQVNetDevSrcCtrl, &out, cameraNumber, driver.data())))
      c->device = static_cast<IQVNetDevSrcCtrl*>(out);
  }
  if (!c->device) return false;
  c->sink = std::make_unique<Sink>(size, verify);
  char address[] = "127.0.0.1", user[] = "", password[] = "", model[] = "";
  return SUCCEEDED(c->device->Connect(c->sink.get(), address, cameraNumber, 80, user, password, 0, CODEC_H264, model)) &&
         SUCCEEDED(c->device->StartRecieve(&Sink::OnData, &Sink::OnStatus));
}

void Close(Channel* c) {
  if (!c->device) return;
  c->device->Disconnect();
  c->device->Release();
  c->device = nullptr;
}

struct RunResult {
  bool ok = false;
  double framesPerSecond = 0;
  double p50Us = 0, p99Us = 0, p999Us = 0, maxUs = 0;
  double hostCpuUsPerFrame = 0, devhostCpuUsPerFrame = 0;
  // The driver's time inside the data callback per frame (devhost's write when through proxy_cam,
  // the host's callback in process), and a plain copy of the frame at one channel's pace.
  double callbackUs = 0, pacedCopyUs = 0;
  double hostWaitUsPerFrame = 0, devhostWaitUsPerFrame = 0;  // run-queue wait
  size_t frames = 0, different = 0;  // different: frames that failed the identity check
};

// The "<frames> <ns>" the frame test driver reports for process pid (time_callbacks).
struct CallbackTime {
  uint64_t frames = 0, ns = 0;
};
CallbackTime CallbacksOf(const std::string& control, const std::vector<pid_t>& pids) {
  CallbackTime sum;
  for (pid_t pid : pids) {
    std::string text =
        platform::IniFile::ReadString(control + "." + std::to_string(pid), "report", "callbacks", "0 0");
    unsigned long long frames = 0, ns = 0;
    if (std::sscanf(text.c_str(), "%llu %llu", &frames, &ns) == 2) {
      sum.frames += frames;
      sum.ns += ns;
    }
  }
  return sum;
}

// The source and destination of a plain copy, each on pages of its own. Two vectors of one size lie
// where the allocator puts them: from 16 kB to 128 kB one right after the other, the destination a
// page multiple plus 16 bytes past the source, where glibc's copy is many times slower on some
// processors (its loads seem to wait for the stores a page before them); above, each on a mapping
// of its own. Buffers that start a page each give every frame size the layout of the large ones.
class CopyBuffers {
 public:
  explicit CopyBuffers(int32_t size)
      : m_size(static_cast<size_t>(size)), m_src(Pages(m_size)), m_dst(Pages(m_size)) {
    for (size_t i = 0; i < m_size; ++i) m_src[i] = FramePatternByte(i);
  }
  uint8_t* Source() { return m_src.get(); }
  size_t Size() const { return m_size; }
  // One copy, which the compiler may not leave out.
  void Copy() {
    std::memcpy(m_dst.get(), m_src.get(), m_size);
    asm volatile("" : : "r"(m_dst.get()) : "memory");
  }

 private:
  struct Free {
    void operator()(uint8_t* p) const { std::free(p); }
  };
  static std::unique_ptr<uint8_t[], Free> Pages(size_t size) {
    constexpr size_t kPage = 4096;
    return std::unique_ptr<uint8_t[], Free>(
        static_cast<uint8_t*>(std::aligned_alloc(kPage, (size + kPage - 1) / kPage * kPage)));
  }

  size_t m_size;
  std::unique_ptr<uint8_t[], Free> m_src, m_dst;
};

// Copies a frame of size bytes between two buffers of its own every intervalMs until stopped, and
// keeps each copy's time: what a plain copy costs at one channel's pace, with the caches as the run
// leaves them.
class PacedCopy {
 public:
  PacedCopy(int32_t size, int intervalMs) : m_buffers(size), m_intervalMs(intervalMs) {
    m_thread = std::thread([this] { Loop(); });
  }
  ~PacedCopy() { Stop(); }
  // The median copy time in microseconds of the copies so far.
  double Stop() {
    if (m_thread.joinable()) {
      m_stop = true;
      m_thread.join();
    }
    if (m_ns.empty()) return 0;
    std::sort(m_ns.begin(), m_ns.end());
    return static_cast<double>(bench::Quantile(m_ns, 0.5)) / 1000.0;
  }
  void Reset() { m_reset = true; }

 private:
  void Loop() {
    auto next = std::chrono::steady_clock::now();
    while (!m_stop) {
      if (m_reset.exchange(false)) m_ns.clear();
      const uint64_t t0 = MonotonicNs();
      m_buffers.Copy();
      m_ns.push_back(MonotonicNs() - t0);
      next += std::chrono::milliseconds(m_intervalMs);
      std::this_thread::sleep_until(next);
    }
  }

  CopyBuffers m_buffers;
  int m_intervalMs;
  std::atomic<bool> m_stop{false}, m_reset{false};
  std::vector<uint64_t> m_ns;  // the loop's own until it is joined
  std::thread m_thread;
};

// One measured run of `channels` channels of `size`-byte frames sent every intervalMs (0: back
// to back) for `seconds` after a warm-up.
RunResult Run(Path path, int channels, int32_t size, int intervalMs, double seconds, bool verify = false) {
  host::HostFolder folder;
  const std::string control = folder.Path() + "control.ini";
  setenv("FRAMECAM_CONTROL", control.c_str(), 1);
  platform::IniFile::WriteInt(control, "cam", "size", size);
  platform::IniFile::WriteInt(control, "cam", "interval_ms", intervalMs);
  platform::IniFile::WriteInt(control, "cam", "time_callbacks", verify ? 0 : 1);

  RunResult result;
  std::vector<Channel> all(static_cast<size_t>(channels));
  bool opened = true;
  for (int i = 0; i < channels && opened; ++i) opened = Open(&all[static_cast<size_t>(i)], path, i + 1, size, verify);
  if (opened) {
    // Every channel delivers before the clock starts.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (auto& c : all)
      while (c.sink->Frames() == 0 && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const std::vector<pid_t> devhosts = bench::ChildrenNamed("devhost");
    const std::vector<pid_t> drivers = path == Path::InProcess ? std::vector<pid_t>{::getpid()} : devhosts;
    // The plain copy runs beside the channels only when they are paced: back to back it would take
    // a core from the one channel it is compared with.
    std::unique_ptr<PacedCopy> paced;
    if (!verify && intervalMs > 0) paced = std::make_unique<PacedCopy>(size, intervalMs);
    auto devhostCpu = [&] {
      uint64_t ns = 0;
      for (pid_t p : devhosts) ns += bench::ProcessCpuNs(p);
      return ns;
    };
    auto devhostWait = [&] {
      uint64_t ns = 0;
      for (pid_t p : devhosts) ns += bench::ProcessRunQueueWaitNs(p);
      return ns;
    };
    for (auto& c : all) c.sink->Reset();
    if (paced) paced->Reset();
    const CallbackTime cb0 = CallbacksOf(control, drivers);
    const uint64_t cpu0 = bench::SelfCpuNs(), dev0 = devhostCpu();
    const uint64_t wait0 = bench::ProcessRunQueueWaitNs(::getpid()), devWait0 = devhostWait();
    const auto t0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    std::vector<uint64_t> samples;
    for (auto& c : all) {
      auto s = c.sink->Take();
      samples.insert(samples.end(), s.begin(), s.end());
    }
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const uint64_t cpu1 = bench::SelfCpuNs(), dev1 = devhostCpu();
    const uint64_t wait1 = bench::ProcessRunQueueWaitNs(::getpid()), devWait1 = devhostWait();
    if (paced) result.pacedCopyUs = paced->Stop();
    // The driver reports once a second, so both ends lag by up to a second alike; the window of
    // these figures is as long but may start and end up to a second earlier.
    const CallbackTime cb1 = CallbacksOf(control, drivers);
    if (cb1.frames > cb0.frames)
      result.callbackUs = static_cast<double>(cb1.ns - cb0.ns) / 1000.0 / static_cast<double>(cb1.frames - cb0.frames);
    if (!samples.empty()) {
      std::sort(samples.begin(), samples.end());
      const double frames = static_cast<double>(samples.size());
      result.ok = true;
      result.frames = samples.size();
      for (auto& c : all) result.different += c.sink->Different();
      result.framesPerSecond = frames / elapsed;
      result.p50Us = static_cast<double>(bench::Quantile(samples, 0.50)) / 1000.0;
      result.p99Us = static_cast<double>(bench::Quantile(samples, 0.99)) / 1000.0;
      result.p999Us = static_cast<double>(bench::Quantile(samples, 0.999)) / 1000.0;
      result.maxUs = static_cast<double>(samples.back()) / 1000.0;
      result.hostCpuUsPerFrame = static_cast<double>(cpu1 - cpu0) / 1000.0 / frames;
      result.devhostCpuUsPerFrame = static_cast<double>(dev1 - dev0) / 1000.0 / frames;
      // A thread that ended in the window takes its wait with it: never below 0.
      result.hostWaitUsPerFrame = wait1 > wait0 ? static_cast<double>(wait1 - wait0) / 1000.0 / frames : 0;
      result.devhostWaitUsPerFrame = devWait1 > devWait0 ? static_cast<double>(devWait1 - devWait0) / 1000.0 / frames : 0;
    }
  }
  for (auto& c : all) Close(&c);
  return result;
}

// Frames per second of a plain copy of size bytes into a buffer of the same size.
double CopyRate(int32_t size, double seconds) {
  CopyBuffers buffers(size);
  uint8_t* src = buffers.Source();
  uint64_t frames = 0;
  const auto t0 = std::chrono::steady_clock::now();
  const auto end = t0 + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < end) {
    for (int i = 0; i < 16; ++i) {
      buffers.Copy();
      src[static_cast<size_t>(frames) % buffers.Size()] ^= 1;
      ++frames;
    }
  }
  return static_cast<double>(frames) / std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

struct Figures {
  std::vector<double> fps, p50, p99, p999, max, hostCpu, devCpu, callback, pacedCopy, hostWait, devWait;
  bool failed = false;
  void Add(const RunResult& r) {
    if (!r.ok) {
      failed = true;
      return;
    }
    fps.push_back(r.framesPerSecond);
    p50.push_back(r.p50Us / 1000.0);
    p99.push_back(r.p99Us / 1000.0);
    p999.push_back(r.p999Us / 1000.0);
    max.push_back(r.maxUs / 1000.0);
    hostCpu.push_back(r.hostCpuUsPerFrame);
    devCpu.push_back(r.devhostCpuUsPerFrame);
    hostWait.push_back(r.hostWaitUsPerFrame);
    devWait.push_back(r.devhostWaitUsPerFrame);
    callback.push_back(r.callbackUs);  // 0 when not measured, as pacedCopy
    pacedCopy.push_back(r.pacedCopyUs);
  }
};

std::string Size(int32_t bytes) {
  if (bytes >= (1 << 20)) return std::to_string(bytes >> 20) + " MB";
  return std::to_string(bytes >> 10) + " kB";
}

void PrintLatencyRow(const char* what, const Figures& f) {
  std::printf("  %-22s latency ms p50 %s  p99 %s  p99.9 %s  max %s\n", what,
              bench::Format(bench::SpreadOf(f.p50), 3).c_str(), bench::Format(bench::SpreadOf(f.p99), 3).c_str(),
              bench::Format(bench::SpreadOf(f.p999), 3).c_str(), bench::Format(bench::SpreadOf(f.max), 3).c_str());
  std::printf("  %-22s CPU us per frame: host %s  devhost %s\n", "",
              bench::Format(bench::SpreadOf(f.hostCpu), 1).c_str(), bench::Format(bench::SpreadOf(f.devCpu), 1).c_str());
  std::printf("  %-22s run-queue wait us per frame: host %s  devhost %s\n", "",
              bench::Format(bench::SpreadOf(f.hostWait), 1).c_str(), bench::Format(bench::SpreadOf(f.devWait), 1).c_str());
}

// The driver's time in the data callback per frame beside the plain copies of the same frame size.
// copyUs: the back-to-back copy of each run; the ratios are each run's against its own copies.
// Runs without a figure (0) are left out.
void PrintCopyRow(const char* what, const Figures& f, const std::vector<double>& copyUs) {
  auto measured = [](const std::vector<double>& v) {
    std::vector<double> out;
    for (double x : v)
      if (x > 0) out.push_back(x);
    return out;
  };
  std::vector<double> toCopy, toPaced;
  for (size_t i = 0; i < f.callback.size(); ++i) {
    if (f.callback[i] <= 0) continue;
    if (i < copyUs.size() && copyUs[i] > 0) toCopy.push_back(f.callback[i] / copyUs[i]);
    if (i < f.pacedCopy.size() && f.pacedCopy[i] > 0) toPaced.push_back(f.callback[i] / f.pacedCopy[i]);
  }
  std::printf("  %-22s us per frame in the data callback %s  plain copy back to back %s", what,
              bench::Format(bench::SpreadOf(measured(f.callback)), 1).c_str(),
              bench::Format(bench::SpreadOf(measured(copyUs)), 1).c_str());
  if (!measured(f.pacedCopy).empty())
    std::printf("  at the pace %s", bench::Format(bench::SpreadOf(measured(f.pacedCopy)), 1).c_str());
  std::printf("\n  %-22s callback/copy %s", "", bench::Format(bench::SpreadOf(toCopy), 2).c_str());
  if (!toPaced.empty()) std::printf("  callback/copy at the pace %s", bench::Format(bench::SpreadOf(toPaced), 2).c_str());
  std::printf("\n");
}

// What a build beside the benchmark does to the machine: integer work between reads and writes
// spread over 64 MB, so it takes a core and a share of the caches and of the memory bandwidth.
[[noreturn]] void BusyLoop() {
  std::vector<uint64_t> memory((64u << 20) / sizeof(uint64_t), 1);
  const size_t mask = memory.size() - 1;
  uint64_t x = static_cast<uint64_t>(::getpid());
  for (;;) {
    for (int i = 0; i < 64; ++i) x = x * 6364136223846793005ull + 1442695040888963407ull;
    memory[(x >> 17) & mask] += x;
    asm volatile("" : : "r"(memory.data()) : "memory");
  }
}

std::string LoadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == "--busy") BusyLoop();  // one process of --load
  constexpr const char* kUsage =
      "usage: proxy_cam_bench [--runs N] [--seconds S] [--channels N] [--fps N] [--size BYTES] [--load N]\n";
  if (bench::AsksForHelp(argc, argv)) return bench::Usage(kUsage, true);
  int runs = 3, channels = 16, fps = 25, load = 0;
  std::vector<int32_t> sizes = {1 << 10, 100 << 10, 1 << 20, 2 << 20};
  double seconds = 3, multiSeconds = 10;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string k = argv[i];
    if (k == "--runs") runs = bench::CountArg(argv[i], argv[i + 1], 1);
    else if (k == "--seconds") seconds = multiSeconds = bench::SecondsArg(argv[i], argv[i + 1], 0.5);
    else if (k == "--channels") channels = bench::CountArg(argv[i], argv[i + 1], 0);
    else if (k == "--size") sizes = {std::clamp(std::atoi(argv[i + 1]), int{sizeof(FrameStamp)}, 16 << 20)};
    else if (k == "--fps") fps = bench::CountArg(argv[i], argv[i + 1], 1);
    else if (k == "--load") load = std::clamp(std::atoi(argv[i + 1]), 0, 64);
    else return bench::Usage(kUsage, false);
  }
  // Ended by their own pids as main returns.
  std::vector<std::unique_ptr<bench::Child>> busy;
  for (int i = 0; i < load; ++i) {
    busy.push_back(std::make_unique<bench::Child>(SIGKILL));
    if (!busy.back()->Start({"/proc/self/exe", "--busy"}, "/dev/null", "/dev/null")) {
      std::fprintf(stderr, "proxy_cam_bench: cannot start the load\n");
      return 2;
    }
  }
  if (load) std::this_thread::sleep_for(std::chrono::seconds(2));  // the load is under way before the first row
  std::printf("proxy_cam_bench: %d runs; each figure is the median [min..max]; %d busy processes beside it; load average %s\n\n",
              runs, load, LoadAverage().c_str());
  bool failed = false;

  std::printf("One channel, frames back to back (%.1f s a run)\n", seconds);
  for (int32_t size : sizes) {
    // The identity check first: every frame through proxy_cam compared byte for byte, in order.
    const RunResult identity = Run(Path::ThroughProxy, 1, size, 0, 1.0, /*verify=*/true);
    std::printf(" %s identity through proxy_cam: %zu frames, %s\n", Size(size).c_str(), identity.frames,
                !identity.ok ? "NONE DELIVERED" : identity.different ? "SOME DIFFERENT" : "all byte-identical and in order");
    failed = failed || !identity.ok || identity.different;
    Figures inProcess, proxy;
    std::vector<double> copy, copyUs, ratio;
    for (int r = 0; r < runs; ++r) {
      inProcess.Add(Run(Path::InProcess, 1, size, 0, seconds));
      RunResult through = Run(Path::ThroughProxy, 1, size, 0, seconds);
      proxy.Add(through);
      copy.push_back(CopyRate(size, seconds / 3));
      // One for each run that Figures keeps, so the two line up.
      if (through.ok) copyUs.push_back(copy.back() > 0 ? 1e6 / copy.back() : 0);
      // Each run against the copy measured right after it, so a machine busy for a while shifts both.
      if (through.ok && copy.back() > 0) ratio.push_back(through.framesPerSecond / copy.back());
    }
    failed = failed || inProcess.failed || proxy.failed;
    std::printf(" %s frames per second: in process %s  through proxy_cam %s  plain copy %s  proxy_cam/copy %s\n",
                Size(size).c_str(), bench::Format(bench::SpreadOf(inProcess.fps), 0).c_str(),
                bench::Format(bench::SpreadOf(proxy.fps), 0).c_str(), bench::Format(bench::SpreadOf(copy), 0).c_str(),
                bench::Format(bench::SpreadOf(ratio), 3).c_str());
    PrintLatencyRow("through proxy_cam", proxy);
    PrintCopyRow("devhost's write", proxy, copyUs);
  }

  if (channels == 0) {
    std::printf("\nload average at the end %s\n", LoadAverage().c_str());
    return failed ? 1 : 0;
  }
  const int interval = 1000 / fps;
  std::printf("\n%d channels of 1 MB frames at %d frames per second (%.1f s a run)\n", channels, fps, multiSeconds);
  Figures inProcess, proxy;
  std::vector<double> ratio, copyUs;
  for (int r = 0; r < runs; ++r) {
    RunResult a = Run(Path::InProcess, channels, 1 << 20, interval, multiSeconds);
    RunResult b = Run(Path::ThroughProxy, channels, 1 << 20, interval, multiSeconds);
    inProcess.Add(a);
    proxy.Add(b);
    if (b.ok) {
      const double rate = CopyRate(1 << 20, 1.0);
      copyUs.push_back(rate > 0 ? 1e6 / rate : 0);
    }
    if (a.ok && b.ok) ratio.push_back(b.framesPerSecond / a.framesPerSecond);
  }
  failed = failed || inProcess.failed || proxy.failed;
  std::printf(" frames per second: in process %s  through proxy_cam %s  ratio %s\n",
              bench::Format(bench::SpreadOf(inProcess.fps), 1).c_str(),
              bench::Format(bench::SpreadOf(proxy.fps), 1).c_str(), bench::Format(bench::SpreadOf(ratio), 3).c_str());
  PrintLatencyRow("in process", inProcess);
  PrintLatencyRow("through proxy_cam", proxy);
  PrintCopyRow("devhost's write", proxy, copyUs);
  std::printf("\nload average at the end %s\n", LoadAverage().c_str());
  if (failed) std::printf("\nsome runs delivered no frames (their figures are left out) or failed the identity check\n");
  return failed ? 1 : 0;
}
