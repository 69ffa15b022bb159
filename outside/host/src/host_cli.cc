// netdev-host: the stand-in host on the command line (kUsage in cli_options.cc lists the commands).
//   info    brand, driver information, interfaces and supported models of a driver library
//   search  the devices the driver's own LAN search finds
//   run     connects one channel as a host does, shows progress while frames arrive, writes the
//           video frames to a file named after their codec and ends with a summary; a run that
//           fails (no connection, or no frame) ends with what the driver logged and keeps the
//           host folder where that log is.
//   profiles the names of a camera's stream profiles, as the driver reads them
// Each command has a host folder of its own (a new one unless --host-dir names one), holding the
// host's model list and the drivers' log.
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "cli_options.h"
#include "host/stand_in_host.h"
#include "platform/module.h"

namespace {

namespace fs = std::filesystem;

// The host's model list as shipped beside the program; a host folder without one gets a copy.
constexpr const char* kShippedModelList = "netdev-host-models.ini";
constexpr const char* kDriverLogName = "netdev.log";
// How much of each log a failed run shows.
constexpr size_t kLogLinesShown = 6;
constexpr size_t kLogLineWidth = 240;

int Refuse(const std::string& error) {
  std::fprintf(stderr, "netdev-host: %s\n(netdev-host --help lists the options)\n", error.c_str());
  return 2;
}

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

// The host folder of one command, its model list and the log file the drivers append to. Made
// before any driver is loaded: every library reads NETDEV_HOST_DIR and NETDEV_LOG_FILE itself.
class Session {
 public:
  bool Open(const std::string& named, std::string* error) {
    m_folder = named.empty() ? std::make_unique<host::HostFolder>() : std::make_unique<host::HostFolder>(named);
    if (!m_folder->Valid()) {
      *error = named.empty() ? "no host folder could be made in /tmp"
                             : "--host-dir " + Quoted(named) + ": not a folder this program can make or write";
      return false;
    }
    std::error_code ec;
    // Beside the program in the build folder, in the data folder of an installed tree.
    for (const std::string& folder : {host::BinFolder(), host::BinFolder() + NETDEV_INSTALLED_DATA_FOLDER}) {
      const std::string shipped = folder + kShippedModelList;
      if (!fs::exists(m_folder->ModelListFile(), ec) && fs::exists(shipped, ec))
        fs::copy_file(shipped, m_folder->ModelListFile(), ec);
    }
    if (const char* given = std::getenv("NETDEV_LOG_FILE"); given && *given) {
      m_log = given;
    } else {
      m_log = m_folder->Path() + kDriverLogName;
      setenv("NETDEV_LOG_FILE", m_log.c_str(), 1);
    }
    m_started = fs::file_time_type::clock::now();
    m_named = !named.empty();
    return true;
  }
  const std::string& Folder() const { return m_folder->Path(); }
  // A new folder is removed at the end unless the run failed.
  void KeepForReading() {
    m_folder->Keep();
    std::printf("host folder%s %s\n", m_named ? ":" : " kept:", Folder().c_str());
  }
  // The last lines of the drivers' log and of every other log of the host folder written since the
  // command began (the ONVIF drivers' request logs, say).
  void PrintLogTails() const {
    std::vector<std::string> logs{m_log};
    std::error_code ec;
    std::set<std::string> others;
    for (const auto& e : fs::directory_iterator(Folder(), ec)) {
      const std::string path = e.path().string();
      if (path == m_log || e.path().extension() != ".log" || !e.is_regular_file(ec)) continue;
      if (e.last_write_time(ec) >= m_started - std::chrono::seconds(1)) others.insert(path);
    }
    logs.insert(logs.end(), others.begin(), others.end());
    bool any = false;
    for (const auto& path : logs) {
      const std::vector<std::string> lines = LastLines(path);
      if (lines.empty()) continue;
      if (!any) std::printf("what the driver logged (last lines):\n");
      any = true;
      std::printf("  %s:\n", path.c_str());
      for (const auto& line : lines)
        std::printf("    %s%s\n", line.substr(0, kLogLineWidth).c_str(), line.size() > kLogLineWidth ? " ..." : "");
    }
    if (!any) std::printf("the driver logged nothing (%s)\n", m_log.c_str());
  }

 private:
  // The last records of a log: its lines, or, in the ONVIF drivers' request logs (records that
  // follow each other without a line break, each with the whole reply), each record's request,
  // address and HTTP status followed by the text of its reply without the markup (a fault's
  // reason, say).
  static std::vector<std::string> LastLines(const std::string& path) {
    static constexpr std::string_view kRecordEnd = "</Message>", kReply = "<Response>";
    std::ifstream in(path, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const bool requestLog = text.find(kRecordEnd) != std::string::npos;
    std::vector<std::string> lines;
    std::string_view rest = text;
    while (!rest.empty()) {
      const size_t end = requestLog ? rest.find(kRecordEnd) : rest.find('\n');
      const size_t length = end == std::string_view::npos ? rest.size() : end + (requestLog ? kRecordEnd.size() : 1);
      const std::string_view record = rest.substr(0, length);
      rest.remove_prefix(length);
      const size_t reply = requestLog ? record.find(kReply) : std::string_view::npos;
      std::string line;
      bool inTag = false;
      for (size_t i = 0; i < record.size(); ++i) {
        char c = record[i];
        if (reply != std::string_view::npos && i >= reply + kReply.size()) {
          if (c == '<' || c == '>') {
            inTag = c == '<';
            c = ' ';
          } else if (inTag) {
            continue;
          }
        }
        if (c == '\r' || c == '\n' || c == '\t') c = ' ';
        if (c != ' ' || (!line.empty() && line.back() != ' ')) line.push_back(c);
      }
      while (!line.empty() && line.back() == ' ') line.pop_back();
      if (line.empty()) continue;
      lines.push_back(std::move(line));
      if (lines.size() > kLogLinesShown) lines.erase(lines.begin());
    }
    return lines;
  }

  std::unique_ptr<host::HostFolder> m_folder;
  std::string m_log;
  fs::file_time_type m_started;
  bool m_named = false;
};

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
  std::printf("\ninterfaces:    ");
  for (const auto& i : d.interfaces) std::printf(" %s", i.c_str());
  std::printf("\nmodels:         %zu\n", d.models.size());
  for (const auto& m : d.models) std::printf("  %s\n", m.c_str());
}

int Info(const std::string& path) {
  Session session;
  std::string error;
  if (!session.Open("", &error)) return Refuse(error);
  host::DriverLibrary lib;
  if (!LoadOrSay(lib, path)) return 1;
  host::DriverDescription d;
  if (!host::DescribeDriver(lib, &d, &error)) {
    std::fprintf(stderr, "%s: %s\n", path.c_str(), error.c_str());
    return 1;
  }
  PrintDescription(d);
  return 0;
}

int Search(const host::SearchOptions& o) {
  Session session;
  std::string error;
  if (!session.Open("", &error)) return Refuse(error);
  host::DriverLibrary lib;
  if (!LoadOrSay(lib, o.driver)) return 1;
  std::printf("searching with %s for %d s\n", o.driver.c_str(), o.seconds);
  std::fflush(stdout);
  std::vector<host::FoundDevice> found;
  HRESULT result = S_OK;
  if (!host::SearchDevices(lib, o.seconds * 1000, &found, &result, &error)) {
    std::fprintf(stderr, "%s: %s\n", o.driver.c_str(), error.c_str());
    return 1;
  }
  if (found.empty()) {
    std::printf("found no device (the search answered 0x%08X)\n", static_cast<unsigned>(result));
    return 0;
  }
  std::printf("found %zu:\n", found.size());
  for (const auto& f : found) {
    std::printf("  %s  %s:%d%s%s  %s\n", f.model.c_str(), f.address.c_str(), f.port, f.mac.empty() ? "" : "  ",
                f.mac.c_str(), f.supported ? "a supported model" : "not a supported model");
  }
  return 0;
}

const char* CodecName(int codec) {
  switch (codec) {
    case CODEC_MPEG4: return "MPEG-4";
    case CODEC_MJPEG: return "MJPEG";
    case CODEC_H263: return "H.263";
    case CODEC_H264:
    case CODEC_H264_ALT: return "H.264";
    case CODEC_MXPEG: return "MxPEG";
    case CODEC_H265: return "H.265";
    case CODEC_AUDIO_AAC: return "AAC";
    case CODEC_AUDIO_G711U:
    case CODEC_AUDIO_G711U_ALT: return "G.711 mu-law";
    case CODEC_AUDIO_G726: return "G.726";
    case CODEC_AUDIO_PCM: return "PCM";
    case CODEC_AUDIO_MP2: return "MPEG-1 Layer II";
    default: return "other";
  }
}

// The extension of an elementary stream of the codec, as ffmpeg's raw demuxers name them.
const char* CodecExtension(int codec) {
  switch (codec) {
    case CODEC_MPEG4: return ".m4v";
    case CODEC_MJPEG: return ".mjpeg";
    case CODEC_H263: return ".h263";
    case CODEC_H264:
    case CODEC_H264_ALT: return ".h264";
    case CODEC_MXPEG: return ".mxg";
    case CODEC_H265: return ".h265";
    default: return ".raw";
  }
}

const char* KindName(uint32_t kind) {
  switch (kind) {
    case FRAME_I: return "key";
    case FRAME_P: return "P";
    case FRAME_B: return "B";
    case FRAME_AUDIO: return "audio";
    case FRAME_EVENT: return "event";
    default: return "unknown";
  }
}

std::string StatusText(int code) {
  const char* name = host::StatusName(code);
  return *name ? std::to_string(code) + " (" + name + ")" : std::to_string(code);
}

// The received video as one elementary stream. It is written under a name of its own beside the
// file asked for, made for this run alone (two runs to one name never write into one file), and
// takes that file's name, with the extension of the codec that came, only once frames were
// written: a run that receives nothing leaves the last good file as it was, and of two runs to one
// name the one that ends later leaves its whole file there.
class VideoFile {
 public:
  ~VideoFile() {
    if (!m_partial.empty()) std::remove(m_partial.c_str());
  }
  // False with the reason when the name is a folder or the file cannot be made there.
  bool Open(const std::string& name, std::string* error) {
    std::error_code ec;
    if (name.back() == '/' || fs::is_directory(name, ec)) {
      *error = "names a folder";
      return false;
    }
    m_name = name;
    std::string unique = platform::ReplaceExtension(name, ".XXXXXX.part");
    const int fd = ::mkstemps(unique.data(), 5);
    if (fd < 0) {
      *error = std::string("cannot write there (") + std::strerror(errno) + ")";
      return false;
    }
    ::close(fd);
    m_partial = unique;
    m_out.open(m_partial, std::ios::binary | std::ios::trunc);
    if (!m_out.is_open()) {
      *error = std::string("cannot write there (") + std::strerror(errno) + ")";
      std::remove(m_partial.c_str());
      m_partial.clear();
      return false;
    }
    return true;
  }
  void Write(int codec, const char* data, size_t size) {
    if (!m_out.is_open()) return;
    if (m_bytes == 0) m_codec = codec;
    m_out.write(data, static_cast<std::streamsize>(size));
    m_bytes += size;
  }
  // The file's final name, or "" (with *error) when nothing was written or the write failed.
  // The rename replaces a file of that name whole, one another run left there too.
  std::string Finish(std::string* error, uint64_t framesWithoutKey = 0) {
    if (!m_out.is_open()) return {};
    m_out.close();
    if (m_bytes == 0) {
      *error = framesWithoutKey ? "no key frame in " + std::to_string(framesWithoutKey) +
                                      " video frames: no playable video written; no file changed"
                                : "no video written; no file changed";
      return {};
    }
    if (m_out.fail()) {
      *error = "the video could not be written to " + m_partial;
      return {};
    }
    const std::string final = platform::ReplaceExtension(m_name, CodecExtension(m_codec));
    if (std::rename(m_partial.c_str(), final.c_str()) != 0) {
      *error = "the video stays in " + m_partial + " (" + std::strerror(errno) + ")";
      m_partial.clear();
      return {};
    }
    m_partial.clear();
    return final;
  }

 private:
  std::string m_name, m_partial;
  std::ofstream m_out;
  uint64_t m_bytes = 0;
  int m_codec = 0;
};

// The status codes in the order they first came, each with its name and how often it came.
std::string StatusSummary(const std::vector<host::StatusRecord>& statuses) {
  std::vector<std::pair<int, int>> counts;
  for (const auto& s : statuses) {
    auto it = std::find_if(counts.begin(), counts.end(), [&](const auto& c) { return c.first == s.code; });
    if (it == counts.end()) counts.emplace_back(s.code, 1);
    else ++it->second;
  }
  if (counts.empty()) return " none";
  std::string text;
  for (const auto& [code, n] : counts) text += " " + StatusText(code) + (n > 1 ? " x" + std::to_string(n) : "");
  return text;
}

// SIGINT and SIGTERM end a run as the end of its duration does (the driver disconnected and
// released, the file named, the summary), after which the program exits with the signal's status.
// Both are blocked in every thread before the driver is loaded (the drivers' threads inherit the
// mask) and taken by a thread of the host's own; a second one ends the program at once.
class StopSignals {
 public:
  StopSignals() {
    // A handler of our own in place of an ignored one: a shell starts its background jobs with
    // SIGINT ignored, where the signal would be dropped before it reached the waiting thread.
    struct sigaction action {};
    action.sa_handler = [](int) {};
    sigemptyset(&action.sa_mask);
    sigemptyset(&m_set);
    for (const int sig : {SIGINT, SIGTERM}) {
      ::sigaction(sig, &action, nullptr);
      sigaddset(&m_set, sig);
    }
    ::pthread_sigmask(SIG_BLOCK, &m_set, nullptr);
    m_thread = std::thread([this] {
      while (!m_closing) {
        const timespec tick{0, 100 * 1000 * 1000};
        const int sig = ::sigtimedwait(&m_set, nullptr, &tick);
        if (sig <= 0) continue;
        if (m_signal.exchange(sig) != 0) {
          std::fprintf(stderr, "netdev-host: %s again: ending at once\n", Name(sig));
          ::_exit(128 + sig);
        }
      }
    });
  }
  ~StopSignals() {
    m_closing = true;
    m_thread.join();
  }
  int Signal() const { return m_signal; }
  static const char* Name(int sig) { return sig == SIGINT ? "SIGINT" : sig == SIGTERM ? "SIGTERM" : "a signal"; }

 private:
  sigset_t m_set;
  std::atomic<int> m_signal{0};
  std::atomic<bool> m_closing{false};
  std::thread m_thread;
};

// Whether the statuses that came before any frame say the stream is not coming. A refused login, a
// stream the camera does not have, a camera at its limit or an object not made say it at once;
// another failure (a refused or lost connection, an RTSP or request error) may be one the driver
// mends itself, by another try or another transport (a stream over UDP that nothing reaches goes
// on over TCP), so it says it once the driver failed again without an ok between. The code that
// says it, or 0.
int StreamCannotCome(const std::vector<host::StatusRecord>& statuses) {
  int inRow = 0;
  for (const auto& s : statuses) {
    switch (s.code) {
      case NETDEV_STATUS_UNAUTHORIZED:
      case NETDEV_STATUS_NOT_FOUND:
      case NETDEV_STATUS_LIMIT_REACHED:
      case NETDEV_STATUS_CREATE_FAILED:
        return s.code;
      default:
        inRow = *host::StatusName(s.code) && s.code != NETDEV_STATUS_OK ? inRow + 1 : 0;
        if (inRow >= 2) return s.code;
    }
  }
  return 0;
}

// The names of the camera's stream profiles as the object holds them, for a driver that answers
// the profile interface; empty otherwise.
std::vector<std::string> ProfileNames(IUnknown* object) {
  std::vector<std::string> names;
  void* q = nullptr;
  if (FAILED(object->QueryInterface(IID_IQVNetDevStreamProfile, &q)) || !q) return names;
  auto* profiles = static_cast<IQVNetDevStreamProfile*>(q);
  int count = 0;
  if (SUCCEEDED(profiles->GetCountOfProfiles(&count)))
    for (int i = 0; i < count; ++i) {
      int size = 0;
      if (FAILED(profiles->GetProfileNameSize(i, &size)) || size <= 0 || size > 4096) continue;
      std::string name(static_cast<size_t>(size), '\0');
      if (FAILED(profiles->GetProfileName(i, name.data(), size))) continue;
      name.resize(std::strlen(name.c_str()));
      names.push_back(name);
    }
  profiles->Release();
  return names;
}

std::string Joined(const std::vector<std::string>& items) {
  std::string text;
  for (const auto& i : items) text += (text.empty() ? "" : ", ") + i;
  return text;
}

int Profiles(const host::RunOptions& o) {
  Session session;
  std::string error;
  if (!session.Open(o.hostDir, &error)) return Refuse(error);
  host::DriverLibrary lib;
  if (!LoadOrSay(lib, o.driver)) return 1;
  auto* profiles = lib.CreateAs<IQVNetDevStreamProfile>(IID_IQVNetDevStreamProfile);
  if (!profiles) {
    std::fprintf(stderr, "%s answers no stream profiles\n", o.driver.c_str());
    return 1;
  }
  std::string address = o.address, user = o.user, password = o.password, model = o.model;
  HRESULT hr = profiles->InitProfileCtrl(o.cameraId, address.data(), o.port, user.data(), password.data(),
                                         o.model.empty() ? nullptr : model.data());
  if (SUCCEEDED(hr)) hr = profiles->LoadProfiles();
  const std::vector<std::string> names = SUCCEEDED(hr) ? ProfileNames(profiles) : std::vector<std::string>{};
  profiles->DeinitProfileCtrl();
  profiles->Release();
  if (names.empty()) {
    std::printf("no profile read from %s:%d (0x%08X)\n", o.address.c_str(), o.port, static_cast<unsigned>(hr));
    session.PrintLogTails();
    session.KeepForReading();
    return 1;
  }
  std::printf("profiles of %s:%d (--rtsp-command NAME streams one):\n", o.address.c_str(), o.port);
  for (const auto& n : names) std::printf("  %s\n", n.c_str());
  return 0;
}

int Run(const host::RunOptions& o) {
  // Whatever can be refused is refused before the driver is loaded.
  VideoFile video;
  std::string error;
  if (!o.out.empty() && !video.Open(o.out, &error)) return Refuse("--out " + Quoted(o.out) + ": " + error);
  if (!o.rtspClient.empty() && access(o.rtspClient.c_str(), R_OK) != 0)
    return Refuse("--rtsp-client " + Quoted(o.rtspClient) + ": " + std::strerror(errno));
  Session session;
  if (!session.Open(o.hostDir, &error)) return Refuse(error);
  StopSignals stops;

  host::DriverLibrary lib;
  if (!LoadOrSay(lib, o.driver)) return 1;
  host::DriverDescription d;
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
  // The RTSP command and transport exist from this interface generation on; older drivers end
  // their table before them.
  if ((o.rtspCommandGiven || o.transport >= 0) && d.driverVersion < kDriverVersionWithMac) {
    std::printf("the driver (version %d) takes no RTSP command or transport: not passed\n", d.driverVersion);
  } else {
    if (o.rtspCommandGiven) {
      std::string command = o.rtspCommand;
      const HRESULT hr = src->SetRTSPCommand(command.data());
      std::printf("RTSP command \"%s\": %s (0x%08X)\n", o.rtspCommand.c_str(), SUCCEEDED(hr) ? "taken" : "refused",
                  static_cast<unsigned>(hr));
    }
    if (o.transport >= 0) src->SetRTSPTransport(o.transport);
  }

  host::CallbackRecorder rec;
  // A run may last a day: the summary's counts are kept, not a record of every frame.
  rec.KeepFrameRecords(false);
  std::mutex fileMutex;
  uint64_t videoBytes = 0, audioBytes = 0, videoFrames = 0;
  std::map<std::string, int> kinds;
  std::set<std::string> codecs;
  int width = 0, height = 0, rate = 0;
  bool sawKeyFrame = false;
  std::chrono::steady_clock::time_point firstVideo, lastVideo;
  rec.SetFrameObserver([&](const host::FrameRecord& f, const char* data) {
    std::lock_guard<std::mutex> g(fileMutex);
    ++kinds[KindName(f.kind)];
    codecs.insert(CodecName(f.codec));
    if (f.kind == FRAME_AUDIO) {
      audioBytes += static_cast<uint64_t>(f.length);
      return;
    }
    if (f.kind > FRAME_B) return;
    if (videoFrames++ == 0) firstVideo = f.at;
    lastVideo = f.at;
    videoBytes += static_cast<uint64_t>(f.length);
    width = f.width;
    height = f.height;
    rate = f.rate;
    // The file starts at the first key frame, so a player can decode it from its first byte.
    if (f.kind == FRAME_I) sawKeyFrame = true;
    if (sawKeyFrame && data && f.length > 0) video.Write(f.codec, data, static_cast<size_t>(f.length));
  });

  src->SetAudio(o.audio ? 1 : 0);
  std::string address = o.address, user = o.user, password = o.password, model = o.model;
  HRESULT hr = src->Connect(rec.Context(), address.data(), o.cameraId, o.port, user.data(), password.data(),
                            o.stream, static_cast<CODEC_TYPE>(o.codec), o.model.empty() ? nullptr : model.data());
  _tagVideoParams* vp = src->GetVideoParams();
  DWORD fourcc = vp ? vp->vih.bmiHeader.biCompression : 0;
  // A Connect the driver took says no more than that: whether a stream comes shows in its frames.
  std::printf("connect: %s (0x%08X); video %s %dx%d fourcc %.4s, %.1f fps\n",
              SUCCEEDED(hr) ? "ok, the driver took the call" : "failed", static_cast<unsigned>(hr),
              vp ? CodecName(vp->codec) : "?", vp ? vp->vih.bmiHeader.biWidth : 0, vp ? vp->vih.bmiHeader.biHeight : 0,
              reinterpret_cast<const char*>(&fourcc),
              vp && vp->vih.AvgTimePerFrame ? 1e7 / static_cast<double>(vp->vih.AvgTimePerFrame) : 0.0);
  if (FAILED(hr)) {
    src->Disconnect();
    src->Release();
    std::string fileError;
    if (video.Finish(&fileError).empty() && !o.out.empty()) std::printf("  %s\n", fileError.c_str());
    session.PrintLogTails();
    session.KeepForReading();
    return stops.Signal() ? 128 + stops.Signal() : 1;
  }
  // A profile name the camera does not have is taken by the driver as it takes any text: the host
  // says so, with the names it has.
  if (o.rtspCommandGiven) {
    const std::vector<std::string> names = ProfileNames(src);
    if (!names.empty() && std::find(names.begin(), names.end(), o.rtspCommand) == names.end())
      std::printf("RTSP command \"%s\": the camera has no profile of that name (its profiles: %s); the driver "
                  "streams another\n",
                  o.rtspCommand.c_str(), Joined(names).c_str());
  }
  src->StartRecieve(&host::CallbackRecorder::OnData, &host::CallbackRecorder::OnStatus);
  const auto start = std::chrono::steady_clock::now();
  // Before the first frame, statuses saying the stream cannot come end the run at once; after it,
  // a status is the driver's own matter (it reconnects).
  int refusal = 0;
  auto stopNow = [&] {
    if (stops.Signal()) return true;
    if (rec.FrameCount() > 0) return false;
    refusal = StreamCannotCome(rec.Statuses());
    return refusal != 0;
  };
  // A camera whose encoder is slow to start (a loaded machine, a first key frame several seconds
  // away) can be given more time: with nothing received yet, the run waits on for its first frame
  // as long as the caller asked.
  int seconds = 0;
  bool firstShown = false;
  for (int s = 1; s <= o.duration || (rec.FrameCount() == 0 && s <= o.duration + o.firstFrameWait); ++s) {
    const auto until = start + std::chrono::seconds(s);
    rec.WaitFor(stopNow, static_cast<int>(std::max<int64_t>(
                             0, std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now())
                                    .count())));
    if (stopNow()) break;
    seconds = s;
    auto statuses = rec.Statuses();
    std::printf("  %2ds: %zu frames", s, rec.FrameCount());
    if (!statuses.empty()) std::printf(", last status %s", StatusText(statuses.back().code).c_str());
    {
      std::lock_guard<std::mutex> g(fileMutex);
      if (videoFrames > 0 && !firstShown) {
        std::printf(", the first video frame after %.2f s", std::chrono::duration<double>(firstVideo - start).count());
        firstShown = true;
      }
    }
    std::printf("\n");
    std::fflush(stdout);
  }
  const double ranFor = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (stops.Signal())
    std::printf("%s after %.1f s: the run ends as at the end of its duration\n", StopSignals::Name(stops.Signal()),
                ranFor);
  else if (refusal)
    std::printf("status %s after %.1f s, before any frame: the stream cannot come\n", StatusText(refusal).c_str(),
                ranFor);
  src->Disconnect();
  rec.MarkStopped();
  src->Release();

  std::lock_guard<std::mutex> g(fileMutex);
  std::string fileError;
  const std::string written = video.Finish(&fileError, sawKeyFrame ? 0 : videoFrames);
  std::printf("summary:\n  frames:");
  for (const auto& [k, n] : kinds) std::printf(" %s=%d", k.c_str(), n);
  std::printf("\n  codecs:");
  for (const auto& c : codecs) std::printf(" %s", c.c_str());
  // What came, over the time from the first video frame to the last, beside what the driver
  // declared with its frames.
  const double span = std::chrono::duration<double>(lastVideo - firstVideo).count();
  char measured[64] = "no measure (fewer than two video frames)";
  if (videoFrames > 1 && span > 0)
    std::snprintf(measured, sizeof measured, "%.1f measured", static_cast<double>(videoFrames - 1) / span);
  std::printf("\n  size: %dx%d\n  frame rate: %s, %d declared by the driver\n  video bytes: %llu\n  audio bytes: %llu%s\n",
              width, height, measured, rate, static_cast<unsigned long long>(videoBytes),
              static_cast<unsigned long long>(audioBytes),
              o.audio && !o.out.empty() ? " (counted only: the file holds the video)" : "");
  std::printf("  status codes:%s\n", StatusSummary(rec.Statuses()).c_str());
  if (!written.empty()) std::printf("  video written to %s\n", written.c_str());
  else if (!o.out.empty()) std::printf("  %s\n", fileError.c_str());
  const auto misuse = rec.Misuse();
  for (const auto& m : misuse) std::printf("  host contract violated: %s\n", m.c_str());
  if (videoFrames > 0 && !sawKeyFrame) std::printf("no key frame in %d s: no picture of the stream decodes\n", seconds);
  const bool good = videoFrames > 0 && sawKeyFrame && misuse.empty();
  if (videoFrames == 0) {
    if (!stops.Signal() && !refusal) std::printf("no video frame in %d s\n", seconds);
    session.PrintLogTails();
    session.KeepForReading();
  }
  if (stops.Signal()) return 128 + stops.Signal();
  return good ? 0 : 1;
}

std::vector<std::string> Rest(int argc, char** argv, int from) { return std::vector<std::string>(argv + from, argv + argc); }

}  // namespace

int main(int argc, char** argv) {
  // Line by line, in order with the drivers' lines on standard error, also through a pipe.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  // A reader of the output that went away (the other end of a pipe, ended by the same Ctrl-C)
  // leaves the lines unread, not the run unfinished: its file is still named.
  std::signal(SIGPIPE, SIG_IGN);
  const std::string command = argc >= 2 ? argv[1] : "";
  std::string error;
  if (command == "--help" || command == "help") {
    std::fputs(host::kUsage, stdout);
    return 0;
  }
  if (command == "info") {
    if (argc != 3) return Refuse("info takes one driver library");
    return Info(argv[2]);
  }
  if (command == "search") {
    const auto o = host::ParseSearchOptions(Rest(argc, argv, 2), &error);
    return o ? Search(*o) : Refuse(error);
  }
  if (command == "run") {
    const auto o = host::ParseRunOptions(Rest(argc, argv, 2), &error);
    return o ? Run(*o) : Refuse(error);
  }
  if (command == "profiles") {
    const auto o = host::ParseProfilesOptions(Rest(argc, argv, 2), &error);
    return o ? Profiles(*o) : Refuse(error);
  }
  std::fputs(host::kUsage, stderr);
  return 2;
}
