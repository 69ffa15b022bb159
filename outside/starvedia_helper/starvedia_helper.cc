// A stand-in for the StarVedia helper program, built from what the driver expects of it. It
// serves UDP 127.0.0.1:6037, answers the driver's requests and sends a transport-stream file to
// the data port it announces in its answer to a play request. It talks to no camera.
//
// The driver starts it with no arguments; the environment it inherits sets it up:
//   STARVEDIA_HELPER_TS        transport-stream file sent, looped, to the data port of each play
//   STARVEDIA_HELPER_LOG       file that receives "pid <n>" at the start, then one line per
//                              datagram: "<type> <hex bytes>", "? <hex bytes>" for one that is
//                              not a well-formed message
//   STARVEDIA_HELPER_DEVICES   found-device texts ("0-<address>-<model>-<port>"), separated by
//                              ';', sent in the answer to a search
//   STARVEDIA_HELPER_PASSWORD  when set, a play request with another password is refused
//   STARVEDIA_HELPER_PACE_US   pause between two stream datagrams (default 5000)
//   STARVEDIA_HELPER_FAULT     file whose first word, read before every stream datagram, makes
//                              every stream go wrong until it is gone or empty: "trickle" (one
//                              packet of the stream every 100 ms), "stall" (nothing), "endless"
//                              (video packets that continue one payload unit without end)
//   STARVEDIA_HELPER_IGNORE_PARENT  when set, it does not watch its parent (as a helper program
//                              that knows nothing of its host would not)
// It ends when its parent process ends (unless told not to watch it), on SIGTERM, or when its port is taken.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "gss_message.h"
#include "platform/datagram.h"
#include "platform/udp_loopback.h"

namespace {

using starvedia::CGssMessage;

constexpr size_t kPacketsPerDatagram = 7;
constexpr size_t kPacketSize = 188;
// The size the helper reports before the stream itself says otherwise.
constexpr uint16_t kNominalWidth = 320;
constexpr uint16_t kNominalHeight = 240;
constexpr uint8_t kNominalRate = 25;
constexpr uint8_t kBrightness = 5;
constexpr unsigned kTrickleGapUs = 100'000;
// The packet identifier of the video the driver gathers.
constexpr uint16_t kVideoPid = 0x100;

std::string Env(const char* name, const char* def = "") {
  const char* v = std::getenv(name);
  return v ? v : def;
}

// A free UDP port on the loopback interface for a stream.
uint16_t PickDataPort() {
  int fd = platform::UdpBindLoopback(0);
  const uint16_t port = fd >= 0 ? platform::LocalPort(fd) : 0;
  platform::CloseFd(fd);
  return port;
}

class Log {
 public:
  explicit Log(const std::string& path) {
    if (!path.empty()) m_out.open(path, std::ios::app);
  }
  void Line(const std::string& line) {
    if (!m_out) return;
    std::lock_guard<std::mutex> g(m_mutex);
    m_out << line << '\n' << std::flush;
  }
  void Datagram(const uint8_t* data, size_t n, bool wellFormed) {
    if (!m_out) return;
    std::string line = wellFormed ? std::to_string(data[5]) : "?";
    line += ' ';
    char hex[4];
    for (size_t i = 0; i < n; ++i) {
      std::snprintf(hex, sizeof hex, "%02X", data[i]);
      line += hex;
    }
    Line(line);
  }

 private:
  std::mutex m_mutex;
  std::ofstream m_out;
};

// The first word of the fault file ("" when there is none).
std::string FaultIn(const std::string& path) {
  if (path.empty()) return "";
  std::ifstream in(path);
  std::string word;
  in >> word;
  return word;
}

// Packets of the video that continue its payload unit (no unit start), payload zero bytes: a
// picture that never ends.
std::vector<uint8_t> EndlessVideoPackets(uint8_t* continuity) {
  std::vector<uint8_t> out(kPacketsPerDatagram * kPacketSize, 0);
  for (size_t i = 0; i < kPacketsPerDatagram; ++i) {
    uint8_t* p = out.data() + i * kPacketSize;
    p[0] = 0x47;
    p[1] = static_cast<uint8_t>(kVideoPid >> 8);
    p[2] = static_cast<uint8_t>(kVideoPid);
    p[3] = static_cast<uint8_t>(0x10 | (*continuity & 0x0F));
    ++*continuity;
  }
  return out;
}

// Sends the transport stream to one data port until stopped. The first datagram waits for the
// driver's settings request that follows its bind of the data socket (or one second).
class Stream {
 public:
  Stream(const std::vector<uint8_t>& ts, uint16_t port, unsigned paceUs, std::string faultPath)
      : m_port(port), m_faultPath(std::move(faultPath)) {
    m_thread = std::thread([this, &ts, paceUs] { Run(ts, paceUs); });
  }
  ~Stream() {
    {
      std::lock_guard<std::mutex> g(m_mutex);
      m_stop = true;
    }
    m_cv.notify_all();
    m_thread.join();
  }
  void Ready() {
    {
      std::lock_guard<std::mutex> g(m_mutex);
      m_ready = true;
    }
    m_cv.notify_all();
  }

 private:
  void Run(const std::vector<uint8_t>& ts, unsigned paceUs) {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_cv.wait_for(lock, std::chrono::seconds(1), [this] { return m_ready || m_stop; });
    const size_t chunk = kPacketsPerDatagram * kPacketSize;
    if (ts.size() < kPacketSize) return;
    platform::DatagramSocket out;
    out.Open();
    const sockaddr_in to = platform::LoopbackAddress(m_port);
    size_t pos = 0;
    uint8_t continuity = 0;
    while (!m_stop && out.IsOpen()) {
      const std::string fault = FaultIn(m_faultPath);
      unsigned gapUs = paceUs;
      if (fault == "endless") {
        const std::vector<uint8_t> packets = EndlessVideoPackets(&continuity);
        out.SendTo(to, packets.data(), packets.size());
      } else if (fault != "stall") {
        const size_t n = std::min(fault == "trickle" ? kPacketSize : chunk, ts.size() - pos);
        out.SendTo(to, ts.data() + pos, n);
        pos = pos + n >= ts.size() ? 0 : pos + n;
        if (fault == "trickle") gapUs = kTrickleGapUs;
      }
      m_cv.wait_for(lock, std::chrono::microseconds(gapUs), [this] { return m_stop; });
    }
  }

  uint16_t m_port;
  std::string m_faultPath;
  std::mutex m_mutex;
  std::condition_variable m_cv;
  bool m_ready = false;
  bool m_stop = false;
  std::thread m_thread;
};

class Helper {
 public:
  Helper()
      : m_log(Env("STARVEDIA_HELPER_LOG")),
        m_devices(Env("STARVEDIA_HELPER_DEVICES")),
        m_password(std::getenv("STARVEDIA_HELPER_PASSWORD") ? std::optional<std::string>(Env("STARVEDIA_HELPER_PASSWORD")) : std::nullopt),
        m_paceUs(static_cast<unsigned>(std::atoi(Env("STARVEDIA_HELPER_PACE_US", "5000").c_str()))),
        m_faultPath(Env("STARVEDIA_HELPER_FAULT")) {
    const std::string tsPath = Env("STARVEDIA_HELPER_TS");
    if (!tsPath.empty()) {
      std::ifstream in(tsPath, std::ios::binary);
      m_ts.assign(std::istreambuf_iterator<char>(in), {});
    }
  }

  int Run() {
    if (!m_socket.Open() || !m_socket.Bind(in_addr{htonl(INADDR_LOOPBACK)}, starvedia::kGssHelperPort)) {
      std::perror("starvedia_helper: port 6037");
      return 1;
    }
    m_log.Line("pid " + std::to_string(::getpid()));
    const pid_t parent = ::getppid();
    const bool watchParent = std::getenv("STARVEDIA_HELPER_IGNORE_PARENT") == nullptr;
    CGssMessage in;
    while (!watchParent || ::getppid() == parent) {
      // Woken every 200 ms, so the parent's end is seen.
      const platform::Datagram got =
          m_socket.ReceiveFrom(in.Buffer(), CGssMessage::Capacity(), platform::Deadline::After(200));
      if (!got.Ok()) continue;
      const bool ok = in.ParseItems(got.count);
      m_log.Datagram(in.Buffer(), got.count, ok);
      if (ok) Handle(in, got.from);
    }
    m_streams.clear();
    return 0;
  }

 private:
  static const starvedia::GssItem* Find(const CGssMessage& m, uint8_t tag) {
    for (const auto& item : m.Items())
      if (item.tag == tag && !item.value.empty()) return &item;
    return nullptr;
  }
  static uint8_t Channel(const CGssMessage& m) {
    const auto* item = Find(m, 1);
    return item ? item->value[0] : 0;
  }

  void Answer(CGssMessage& out, const sockaddr_in& to) {
    out.FinishMessage();
    const auto bytes = out.Bytes();
    m_socket.SendTo(to, bytes.data(), bytes.size());
  }

  void AddWordLittleEndian(CGssMessage& out, uint8_t tag, uint16_t v) {
    const uint8_t b[2] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)};
    out.AddItem(tag, 2, b);
  }

  void Handle(const CGssMessage& in, const sockaddr_in& from) {
    CGssMessage out;
    const uint8_t channel = Channel(in);
    switch (in.Type()) {
      case starvedia::GSS_MSG_SYN_REQ:
        out.BeginMessage(2);
        break;
      case starvedia::GSS_MSG_PLAY_REQ: {
        out.BeginMessage(4);
        const auto* password = Find(in, 3);
        std::string given;
        if (password) {
          const auto* text = reinterpret_cast<const char*>(password->value.data());
          given.assign(text, ::strnlen(text, password->value.size()));
        }
        if (m_password && given != *m_password) {
          out.AddByte(10, 1);
          break;
        }
        const uint16_t port = PickDataPort();
        out.AddByte(1, channel);
        AddWordLittleEndian(out, 4, kNominalWidth);
        AddWordLittleEndian(out, 5, kNominalHeight);
        out.AddByte(7, kNominalRate);
        out.AddWordBigEndian(8, port);
        m_streams.erase(channel);
        m_streams[channel] = std::make_unique<Stream>(m_ts, port, m_paceUs, m_faultPath);
        break;
      }
      case starvedia::GSS_MSG_STOP_REQ:
        m_streams.erase(channel);
        out.BeginMessage(10);
        out.AddByte(1, channel);
        break;
      case starvedia::GSS_MSG_GET_SETTINGS_REQ:
        out.BeginMessage(starvedia::kGssSettingsAnswer);
        out.AddByte(25, kBrightness);
        break;
      case starvedia::GSS_MSG_CLOSE_REQ: {
        out.BeginMessage(starvedia::kGssSearchAnswer);
        size_t start = 0;
        while (start < m_devices.size()) {
          size_t end = m_devices.find(';', start);
          if (end == std::string::npos) end = m_devices.size();
          if (end > start) out.AddText(12, std::string_view(m_devices).substr(start, end - start));
          start = end + 1;
        }
        break;
      }
      case starvedia::GSS_MSG_RS485_GET_SETTINGS_REQ:
        if (auto it = m_streams.find(channel); it != m_streams.end()) it->second->Ready();
        out.BeginMessage(64);
        out.AddByte(1, channel);
        break;
      case starvedia::GSS_MSG_CLOSE_ALL_REQ:
        m_streams.clear();
        out.BeginMessage(241);
        break;
      default:
        return;  // PTZ messages and anything else get no answer
    }
    Answer(out, from);
  }

  Log m_log;
  std::string m_devices;
  std::optional<std::string> m_password;
  unsigned m_paceUs;
  std::string m_faultPath;
  std::vector<uint8_t> m_ts;
  platform::DatagramSocket m_socket;
  std::map<uint8_t, std::unique_ptr<Stream>> m_streams;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
    std::printf(
        "usage: starvedia_helper\n"
        "starvedia_cam.so starts it (the path in starvedia_cam.ini) with no arguments; it serves UDP\n"
        "127.0.0.1:6037 and is set up by its environment: STARVEDIA_HELPER_TS (the transport-stream file\n"
        "sent to each play's data port), STARVEDIA_HELPER_LOG, STARVEDIA_HELPER_DEVICES,\n"
        "STARVEDIA_HELPER_PASSWORD, STARVEDIA_HELPER_PACE_US, STARVEDIA_HELPER_IGNORE_PARENT.\n");
    return 0;
  }
  Helper helper;
  return helper.Run();
}
