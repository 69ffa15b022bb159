// netdev-host: the stand-in host on the command line.
//   netdev-host info <driver.so>
//       brand, driver information and supported models
//   netdev-host run --driver <driver.so> --address <host> [--port N] [--user U] [--password P]
//       [--model TEXT] [--camera-id N] [--stream N] [--codec N] [--rtsp-client <lib.so>]
//       [--transport 0|1|2] [--audio] [--duration SECONDS] [--first-frame-wait SECONDS] [--out FILE]
//       connects one channel as a host does, shows progress while frames arrive, writes the video
//       frames to FILE (an elementary stream) and ends with a summary. The run lasts --duration
//       seconds; with --first-frame-wait it goes on up to that many seconds more while no frame
//       has come yet (a camera whose encoder is slow to start).
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "host/stand_in_host.h"

namespace {

// On standard output with status 0 when asked for, else on standard error with status 2.
int Usage(std::FILE* out = stderr) {
  std::fprintf(out,
               "usage: netdev-host info <driver.so>\n"
               "       netdev-host run --driver <driver.so> --address <host> [--port N] [--user U]\n"
               "           [--password P] [--model TEXT] [--camera-id N] [--stream N] [--codec N]\n"
               "           [--rtsp-client <lib.so>] [--transport 0|1|2] [--audio] [--duration S]\n"
               "           [--first-frame-wait S] [--out FILE]\n");
  return out == stdout ? 0 : 2;
}

bool LoadOrSay(host::DriverLibrary& lib, const std::string& path) {
  if (!lib.Load(path)) {
    std::fprintf(stderr, "cannot load %s: %s\n", path.c_str(), lib.Error().c_str());
    return false;
  }
  if (!lib.HasCreate()) {
    std::fprintf(stderr, "%s exports no Create\n", path.c_str());
    return false;
  }
  return true;
}

void PrintDescription(const host::DriverDescription& d) {
  std::printf("driver:         %s\n", d.driverName.c_str());
  std::printf("driver version: %d\n", d.driverVersion);
  std::printf("driver id:      %s\n", d.driverId.c_str());
  std::printf("class id:       %s\n", d.classId.c_str());
  std::printf("brand version:  %u\n", d.brandVersion);
  std::printf("brands:        ");
  for (const auto& b : d.brands) std::printf(" %s", b.c_str());
  std::printf("\nmodels:         %zu\n", d.models.size());
  for (const auto& m : d.models) std::printf("  %s\n", m.c_str());
}

int Info(const std::string& path) {
  host::DriverLibrary lib;
  if (!LoadOrSay(lib, path)) return 1;
  host::DriverDescription d;
  std::string error;
  if (!host::DescribeDriver(lib, &d, &error)) {
    std::fprintf(stderr, "%s: %s\n", path.c_str(), error.c_str());
    return 1;
  }
  PrintDescription(d);
  return 0;
}

const char* CodecName(int codec) {
  switch (codec) {
    case 1: return "MPEG-4";
    case 2: return "MJPEG";
    case 3: return "H.263";
    case 4:
    case 8: return "H.264";
    case 7: return "MxPEG";
    case 11: return "H.265";
    case 0x300: return "AAC";
    case 0x600:
    case 0x700: return "G.711 mu-law";
    case 0xD00: return "G.726";
    case 0xE00: return "PCM";
    case 0x1100: return "MPEG-1 Layer II";
    default: return "other";
  }
}

const char* KindName(uint32_t kind) {
  switch (kind) {
    case 0: return "key";
    case 1: return "P";
    case 2: return "B";
    case 3: return "audio";
    case 5: return "event";
    default: return "unknown";
  }
}

struct RunOptions {
  std::string driver, address, user, password, model, rtspClient, out;
  int port = 80, cameraId = 0, stream = 1, codec = 0, transport = -1, duration = 10, firstFrameWait = 0;
  bool audio = false;
};

int Run(const RunOptions& o) {
  host::HostFolder folder;  // the host's INI files live here for the run
  host::DriverLibrary lib;
  if (!LoadOrSay(lib, o.driver)) return 1;
  host::DriverDescription d;
  std::string error;
  if (host::DescribeDriver(lib, &d, &error))
    std::printf("driver %s (version %d), brands:", d.driverName.c_str(), d.driverVersion);
  for (const auto& b : d.brands) std::printf(" %s", b.c_str());
  std::printf("\n");

  auto* src = lib.CreateAs<IQVNetDevSrcCtrl>(IID_IQVNetDevSrcCtrl);
  if (!src) {
    std::fprintf(stderr, "the driver answers no source control\n");
    return 1;
  }
  void* q = nullptr;
  if (o.user.empty()) {
    std::printf("identification skipped: no user given (the driver connects with its default login)\n");
  } else if (SUCCEEDED(src->QueryInterface(IID_IDVRCreateIPCam, &q))) {
    auto* cam = static_cast<IDVRCreateIPCam*>(q);
    char model[256] = {};
    std::string address = o.address, user = o.user, password = o.password;
    HRESULT id = cam->CheckIPCamModel(address.data(), o.port, user.data(), password.data(), model);
    std::printf("identified %s:%d as \"%s\" (result %d)\n", o.address.c_str(), o.port, model, static_cast<int>(id));
    cam->Release();
  }
  std::string rtsp = o.rtspClient;
  // The host's RTSP client sits beside this program in the build folder, and in the drivers'
  // folder of an installed tree.
  const std::string installed =
      std::filesystem::path(host::BinFolder() + NETDEV_INSTALLED_DRIVER_FOLDER).lexically_normal().string();
  for (const std::string& folder : {host::BinFolder(), installed})
    if (rtsp.empty() && access((folder + "rtsp_client.so").c_str(), R_OK) == 0) rtsp = folder + "rtsp_client.so";
  if (!rtsp.empty()) src->LoadRTSPClient(rtsp.data());
  if (o.transport >= 0) src->SetRTSPTransport(o.transport);

  host::CallbackRecorder rec;
  std::ofstream video;
  std::mutex fileMutex;
  uint64_t videoBytes = 0, audioBytes = 0;
  std::map<std::string, int> kinds;
  std::set<std::string> codecs;
  int width = 0, height = 0, rate = 0;
  bool sawKeyFrame = false;
  if (!o.out.empty()) video.open(o.out, std::ios::binary | std::ios::trunc);
  rec.SetFrameObserver([&](const host::FrameRecord& f, const char* data) {
    std::lock_guard<std::mutex> g(fileMutex);
    ++kinds[KindName(f.kind)];
    codecs.insert(CodecName(f.codec));
    if (f.kind == FRAME_AUDIO) {
      audioBytes += static_cast<uint64_t>(f.length);
      return;
    }
    if (f.kind > 2) return;
    videoBytes += static_cast<uint64_t>(f.length);
    width = f.width;
    height = f.height;
    rate = f.rate;
    // The file starts at the first key frame, so a player can decode it from its first byte.
    if (f.kind == FRAME_I) sawKeyFrame = true;
    if (video.is_open() && sawKeyFrame && data && f.length > 0) video.write(data, f.length);
  });

  src->SetAudio(o.audio ? 1 : 0);
  std::string address = o.address, user = o.user, password = o.password, model = o.model;
  HRESULT hr = src->Connect(rec.Context(), address.data(), o.cameraId, o.port, user.data(), password.data(),
                            o.stream, static_cast<CODEC_TYPE>(o.codec), o.model.empty() ? nullptr : model.data());
  _tagVideoParams* vp = src->GetVideoParams();
  DWORD fourcc = vp ? vp->vih.bmiHeader.biCompression : 0;
  std::printf("connect: %s (0x%08X); video %s %dx%d fourcc %.4s, %.1f fps\n", SUCCEEDED(hr) ? "ok" : "failed",
              static_cast<unsigned>(hr), vp ? CodecName(vp->codec) : "?", vp ? vp->vih.bmiHeader.biWidth : 0,
              vp ? vp->vih.bmiHeader.biHeight : 0, reinterpret_cast<const char*>(&fourcc),
              vp && vp->vih.AvgTimePerFrame ? 1e7 / static_cast<double>(vp->vih.AvgTimePerFrame) : 0.0);
  if (FAILED(hr)) {
    src->Disconnect();
    src->Release();
    return 1;
  }
  src->StartRecieve(&host::CallbackRecorder::OnData, &host::CallbackRecorder::OnStatus);
  const auto start = std::chrono::steady_clock::now();
  // A camera whose encoder is slow to start (a loaded machine, a first key frame several seconds
  // away) can be given more time: with nothing received yet, the run waits on for its first frame
  // as long as the caller asked.
  for (int s = 1; s <= o.duration || (rec.FrameCount() == 0 && s <= o.duration + o.firstFrameWait); ++s) {
    std::this_thread::sleep_until(start + std::chrono::seconds(s));
    auto statuses = rec.Statuses();
    std::printf("  %2ds: %zu frames", s, rec.FrameCount());
    if (!statuses.empty()) std::printf(", last status %d", statuses.back().code);
    std::printf("\n");
    std::fflush(stdout);
  }
  src->Disconnect();
  rec.MarkStopped();
  src->Release();
  video.close();

  std::lock_guard<std::mutex> g(fileMutex);
  std::printf("summary:\n  frames:");
  for (const auto& [k, n] : kinds) std::printf(" %s=%d", k.c_str(), n);
  std::printf("\n  codecs:");
  for (const auto& c : codecs) std::printf(" %s", c.c_str());
  std::printf("\n  size: %dx%d\n  frame rate: %d\n  video bytes: %llu\n  audio bytes: %llu\n", width, height, rate,
              static_cast<unsigned long long>(videoBytes), static_cast<unsigned long long>(audioBytes));
  std::printf("  status codes:");
  for (const auto& s : rec.Statuses()) std::printf(" %d", s.code);
  std::printf("\n");
  if (!o.out.empty()) std::printf("  video written to %s\n", o.out.c_str());
  for (const auto& m : rec.Misuse()) std::printf("  host contract violated: %s\n", m.c_str());
  return videoBytes > 0 && rec.Misuse().empty() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) return Usage(stdout);
  if (argc >= 3 && std::strcmp(argv[1], "info") == 0) return Info(argv[2]);
  if (argc >= 2 && std::strcmp(argv[1], "run") == 0) {
    RunOptions o;
    for (int i = 2; i < argc; ++i) {
      std::string k = argv[i];
      auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : ""; };
      if (k == "--driver") o.driver = value();
      else if (k == "--address") o.address = value();
      else if (k == "--port") o.port = std::atoi(value());
      else if (k == "--user") o.user = value();
      else if (k == "--password") o.password = value();
      else if (k == "--model") o.model = value();
      else if (k == "--camera-id") o.cameraId = std::atoi(value());
      else if (k == "--stream") o.stream = std::atoi(value());
      else if (k == "--codec") o.codec = std::atoi(value());
      else if (k == "--rtsp-client") o.rtspClient = value();
      else if (k == "--transport") o.transport = std::atoi(value());
      else if (k == "--audio") o.audio = true;
      else if (k == "--duration") o.duration = std::atoi(value());
      else if (k == "--first-frame-wait") o.firstFrameWait = std::atoi(value());
      else if (k == "--out") o.out = value();
      else return Usage();
    }
    if (o.driver.empty() || o.address.empty()) return Usage();
    return Run(o);
  }
  return Usage();
}
