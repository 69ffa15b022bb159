// Frames per second and the latency proxy_cam adds: the frame test driver loaded in process
// against the same driver behind proxy_cam and devhost, for 1 kB, 100 kB and 2 MB frames, sent
// back to back (interval 0: the most frames per second) and at a camera's 30 frames per second
// (interval 33: the latency of a frame that finds the slot free). Latency is the time from the
// driver handing a frame over to the host's callback.
//   proxy_cam_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "devhost/proxy_cam_entry.h"
#include "host/stand_in_host.h"
#include "platform/ini_file.h"
#include "test_driver/frame_stamp.h"

namespace {

// Counts frames of the expected size and sums their latency.
class Sink {
 public:
  explicit Sink(int32_t length) : m_length(length) {}
  static void OnData(void* user, CODEC_TYPE, ULONG, LONG length, int, int, int, char* data) {
    static_cast<Sink*>(user)->Add(length, data);
  }
  static void OnStatus(void*, int) {}

  void Reset() {
    std::lock_guard<std::mutex> g(m_lock);
    m_frames = 0;
    m_latencyNs = 0;
  }
  // Waits for the frame after the count seen so far; false after two seconds without one.
  bool WaitNext() {
    std::unique_lock<std::mutex> g(m_lock);
    uint64_t seen = m_frames;
    return m_cv.wait_for(g, std::chrono::seconds(2), [&] { return m_frames > seen; });
  }
  uint64_t Frames() {
    std::lock_guard<std::mutex> g(m_lock);
    return m_frames;
  }
  double MeanLatencyUs() {
    std::lock_guard<std::mutex> g(m_lock);
    return m_frames ? double(m_latencyNs) / double(m_frames) / 1000.0 : 0.0;
  }

 private:
  void Add(LONG length, const char* data) {
    if (length != m_length || !data) return;
    FrameStamp stamp;
    std::memcpy(&stamp, data, sizeof stamp);
    uint64_t now = MonotonicNs();
    {
      std::lock_guard<std::mutex> g(m_lock);
      ++m_frames;
      m_latencyNs += now - stamp.sentNs;
    }
    m_cv.notify_all();
  }

  int32_t m_length;
  std::mutex m_lock;
  std::condition_variable m_cv;
  uint64_t m_frames = 0;
  uint64_t m_latencyNs = 0;
};

enum class Path { InProcess, ThroughProxy };

void RunFrames(benchmark::State& state, Path path) {
  const int32_t size = static_cast<int32_t>(state.range(0));
  host::HostFolder folder;
  std::string control = folder.Path() + "control.ini";
  setenv("FRAMECAM_CONTROL", control.c_str(), 1);
  platform::IniFile::WriteInt(control, "cam", "size", size);
  platform::IniFile::WriteInt(control, "cam", "interval_ms", static_cast<int>(state.range(1)));

  std::string driverPath = host::BinFolder() + "frame_test_cam.so";
  host::DriverLibrary lib;
  IQVNetDevSrcCtrl* device = nullptr;
  if (path == Path::InProcess) {
    if (lib.Load(driverPath)) device = lib.CreateAs<IQVNetDevSrcCtrl>(IID_IQVNetDevSrcCtrl);
  } else if (lib.Load(host::BinFolder() + "proxy_cam.so")) {
    auto create2 = reinterpret_cast<PFN_CREATE2>(lib.Symbol("Create2"));
    void* out = nullptr;
    if (create2 && SUCCEEDED(create2(IID_IQVNetDevSrcCtrl, &out, 1, driverPath.data())))
      device = static_cast<IQVNetDevSrcCtrl*>(out);
  }
  if (!device) {
    state.SkipWithError("cannot load the driver");
    return;
  }
  Sink sink(size);
  char address[] = "127.0.0.1", user[] = "", password[] = "", model[] = "";
  if (FAILED(device->Connect(&sink, address, 1, 80, user, password, 0, CODEC_H264, model)) ||
      FAILED(device->StartRecieve(&Sink::OnData, &Sink::OnStatus)) || !sink.WaitNext()) {
    state.SkipWithError("no frames");
  } else {
    sink.Reset();
    for (auto _ : state)
      if (!sink.WaitNext()) {
        state.SkipWithError("frames stopped");
        break;
      }
    uint64_t frames = sink.Frames();
    state.SetItemsProcessed(static_cast<int64_t>(frames));
    state.SetBytesProcessed(static_cast<int64_t>(frames) * size);
    state.counters["latency_us"] = sink.MeanLatencyUs();
  }
  device->Disconnect();
  device->Release();
}

void BM_InProcess(benchmark::State& state) { RunFrames(state, Path::InProcess); }
void BM_ThroughProxy(benchmark::State& state) { RunFrames(state, Path::ThroughProxy); }

// Arguments: frame size in bytes, interval in milliseconds.
void Cases(benchmark::internal::Benchmark* b) {
  b->ArgNames({"bytes", "interval_ms"})->UseRealTime()->Unit(benchmark::kMicrosecond);
  for (int interval : {0, 33})
    for (int size : {1 << 10, 100 << 10, 2 << 20}) b->Args({size, interval});
}
BENCHMARK(BM_InProcess)->Apply(Cases);
BENCHMARK(BM_ThroughProxy)->Apply(Cases);

}  // namespace

BENCHMARK_MAIN();
