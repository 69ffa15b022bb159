// Stand-in for the maker's serial PTZ SDK: every call is reported, with its arguments and the
// whole of each block it is given, as one text line to a recorder on 127.0.0.1 (the port in
// NETDEV_KMPEG4_RECORDER), and the recorder's answer line is the call's result. So tests can make
// a session open, be refused, or fail at any step. Without a recorder every call fails (0).
#include "kmpeg4/kmpeg4.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// Milliseconds for one wait, not for a whole answer: Report waits anew before each recv, so an
// answer in two pieces may take up to twice this.
constexpr int kWaitMs = 3000;

// A null block is reported as "-", which a recorder can tell from an empty one. Otherwise each
// byte gives two digits, high half first: 0x4f becomes "4f".
std::string Hex(const uint8_t* data, size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  if (!data) return "-";
  out.reserve(size * 2);
  for (size_t i = 0; i < size; ++i) {
    out.push_back(kDigits[data[i] >> 4]);
    out.push_back(kDigits[data[i] & 15]);
  }
  return out;
}

// A hang-up or error counts as ready too, so that the recv that follows returns at once and ends
// the loop. False means the time ran out or poll failed.
bool WaitFor(int fd, short events) {
  pollfd p{fd, events, 0};
  int r;
  do r = ::poll(&p, 1, kWaitMs);
  while (r < 0 && errno == EINTR);
  return r == 1 && (p.revents & (events | POLLHUP | POLLERR));
}

// One report and its answer; 0 when there is no recorder or it does not answer.
long long Report(const std::string& line) {
  const char* port = std::getenv(kKMpeg4RecorderEnv);
  if (!port || !*port) return 0;
  const long number = std::strtol(port, nullptr, 10);
  // Checked before the cast to uint16_t below, which would silently turn 65537 into port 1.
  if (number <= 0 || number > 65535) return 0;
  // Each report has its own connection, closed before the call returns, so no socket is shared
  // between calls or threads.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(number));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  long long result = 0;
  std::string text = line + "\n", answer;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) {
    size_t sent = 0;
    // send may take only part of the text, and a report with a large block is long, so it goes on
    // from where it stopped.
    while (sent < text.size()) {
      // MSG_NOSIGNAL makes a recorder that has closed its end an error return here; without it
      // SIGPIPE could end the process.
      const ssize_t n = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<size_t>(n);
    }
    char buf[64];
    // Waits for an answer only when the whole line went out. Reading stops at the newline, at 64
    // bytes, or when a wait runs out.
    while (sent == text.size() && answer.find('\n') == std::string::npos && answer.size() < 64 && WaitFor(fd, POLLIN)) {
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      answer.append(buf, static_cast<size_t>(n));
    }
    // An answer counts only with its newline: "12" and then a closed connection leaves the result
    // 0.
    if (answer.find('\n') != std::string::npos) result = std::strtoll(answer.c_str(), nullptr, 10);
  }
  ::close(fd);
  return result;
}

std::string Num(long long v) { return std::to_string(v); }

int32_t Call(const std::string& line) { return static_cast<int32_t>(Report(line)); }

}  // namespace

extern "C" {

// The handle is the number the recorder answers. Later calls send it back in decimal, so the
// recorder can tell sessions apart.
KMPEG4_EXPORT KHANDLE KOpenInterface() { return static_cast<KHANDLE>(Report("KOpenInterface")); }

KMPEG4_EXPORT int32_t KSetMediaConfig(KHANDLE h, const uint8_t* block) {
  return Call("KSetMediaConfig " + Num(h) + " " + Hex(block, kKMediaConfigSize));
}

KMPEG4_EXPORT int32_t KConnect(KHANDLE h) { return Call("KConnect " + Num(h)); }

// Returns nothing to the caller but still waits for the recorder's answer, so reports arrive in
// the order of the calls.
KMPEG4_EXPORT void KSendRS232Setting(KHANDLE h, uint8_t settings, uint8_t baudCode, int32_t reserved) {
  Report("KSendRS232Setting " + Num(h) + " " + Num(settings) + " " + Num(baudCode) + " " + Num(reserved));
}

KMPEG4_EXPORT int32_t KEnablePTZProtocol(KHANDLE h, int32_t enable) {
  return Call("KEnablePTZProtocol " + Num(h) + " " + Num(enable));
}

KMPEG4_EXPORT void KPTZLoadProtocol(KHANDLE h, const uint8_t* block) {
  // Reads the full kKPtzProtocolSize bytes, so a block that is not null must be at least that
  // long.
  Report("KPTZLoadProtocol " + Num(h) + " " + Hex(block, kKPtzProtocolSize));
}

KMPEG4_EXPORT int32_t KPTZMove(KHANDLE h, int32_t address, int32_t speed, int32_t direction) {
  return Call("KPTZMove " + Num(h) + " " + Num(address) + " " + Num(speed) + " " + Num(direction));
}

KMPEG4_EXPORT int32_t KPTZZoom(KHANDLE h, int32_t address, int32_t speed, int32_t direction) {
  return Call("KPTZZoom " + Num(h) + " " + Num(address) + " " + Num(speed) + " " + Num(direction));
}

// Has no speed, so its line carries one number fewer than those of zoom and iris.
KMPEG4_EXPORT int32_t KPTZFocus(KHANDLE h, int32_t address, int32_t direction) {
  return Call("KPTZFocus " + Num(h) + " " + Num(address) + " " + Num(direction));
}

KMPEG4_EXPORT int32_t KPTZIris(KHANDLE h, int32_t address, int32_t speed, int32_t direction) {
  return Call("KPTZIris " + Num(h) + " " + Num(address) + " " + Num(speed) + " " + Num(direction));
}

KMPEG4_EXPORT int32_t KPTZPreset(KHANDLE h, int32_t address, int32_t preset, int32_t action) {
  return Call("KPTZPreset " + Num(h) + " " + Num(address) + " " + Num(preset) + " " + Num(action));
}

KMPEG4_EXPORT void KDisconnect(KHANDLE h) { Report("KDisconnect " + Num(h)); }

KMPEG4_EXPORT void KCloseInterface(KHANDLE h) { Report("KCloseInterface " + Num(h)); }
}
