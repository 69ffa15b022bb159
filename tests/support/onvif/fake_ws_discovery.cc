/*
 * Answers WS-Discovery probes over UDP multicast from a thread of its own. The constructor opens
 * the receiving socket and one sending socket for each answer, then starts Loop, which records
 * each datagram and sends back what the answers' functions make of it. The answers and sockets are
 * set before the thread starts and stay unchanged until the destructor has joined it, so only the
 * probe list needs the mutex.
 */
#include "fake_ws_discovery.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>

#include "netdev_test/netns_links.h"

namespace netdev_test {
namespace {

// Returns a bound socket that the caller must close, or -1. Port 0 lets the kernel choose a free
// port, as the answering sockets do.
int BindUdp(const char* address, int port) {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  // Lets several fakes hold port 3702 at once, which DevicesOnNetnsLinks needs.
  int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  ::inet_pton(AF_INET, address, &a.sin_addr);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Matches open as bare text, so a namespace prefix does not matter, then skips to the end of that
// tag: "<a:MessageID>urn:1</a:MessageID>" with "MessageID" and "</" gives "urn:1". Empty when a
// part is missing.
std::string Between(const std::string& text, const std::string& open, const std::string& close) {
  size_t a = text.find(open);
  if (a == std::string::npos) return {};
  a = text.find('>', a);
  if (a == std::string::npos) return {};
  size_t b = text.find(close, a);
  return b == std::string::npos ? std::string() : text.substr(a + 1, b - a - 1);
}

}  // namespace

FakeWsDiscovery::FakeWsDiscovery(std::vector<WsDiscoveryAnswer> answers, const std::string& interfaceAddress)
    : m_answers(std::move(answers)) {
  m_fd = BindUdp("0.0.0.0", 3702);
  if (m_fd < 0) return;
  ip_mreq group{};
  ::inet_pton(AF_INET, "239.255.255.250", &group.imr_multiaddr);
  group.imr_interface.s_addr = htonl(INADDR_ANY);
  if (!interfaceAddress.empty()) {
    ::inet_pton(AF_INET, interfaceAddress.c_str(), &group.imr_interface);
    // By default a socket bound to the port receives the group from every interface where any
    // socket of the machine joined it.
    const int off = 0;
    ::setsockopt(m_fd, IPPROTO_IP, IP_MULTICAST_ALL, &off, sizeof off);
  }
  // Without the group no multicast probe would arrive, so a failed join leaves m_fd at -1,
  // Listening() false and no thread started.
  if (::setsockopt(m_fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &group, sizeof group) != 0) {
    ::close(m_fd);
    m_fd = -1;
    return;
  }
  // A failed bind is kept as -1, so that m_senders[i] still belongs to m_answers[i]; Loop skips
  // it.
  for (const auto& a : m_answers) m_senders.push_back(BindUdp(a.from.c_str(), 0));
  m_wakeFd = ::eventfd(0, EFD_CLOEXEC);
  // Started last, because Loop reads the sockets and answers without a lock.
  m_thread = std::thread([this] { Loop(); });
}

FakeWsDiscovery::~FakeWsDiscovery() {
  // Not joinable when the constructor gave up early. Otherwise the write ends the poll, which has
  // no timeout, and the descriptors are closed only after the join, when Loop no longer uses them.
  if (m_thread.joinable()) {
    uint64_t one = 1;
    (void)!::write(m_wakeFd, &one, sizeof one);
    m_thread.join();
  }
  for (int s : m_senders)
    if (s >= 0) ::close(s);
  if (m_wakeFd >= 0) ::close(m_wakeFd);
  if (m_fd >= 0) ::close(m_fd);
}

void FakeWsDiscovery::Loop() {
  std::string buf(65536, '\0');
  for (;;) {
    pollfd p[2] = {{m_fd, POLLIN, 0}, {m_wakeFd, POLLIN, 0}};
    int r = ::poll(p, 2, -1);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 || p[1].revents) return;
    sockaddr_in from{};
    socklen_t len = sizeof from;
    ssize_t n = ::recvfrom(m_fd, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&from), &len);
    if (n <= 0) continue;
    std::string probe = buf.substr(0, static_cast<size_t>(n));
    {
      // Recorded before answering, so a test that holds an answer also finds its probe. The lock
      // ends before the reply functions run, so they may call Probes().
      std::lock_guard<std::mutex> g(m_mutex);
      m_probes.push_back(probe);
    }
    m_cv.notify_all();
    for (size_t i = 0; i < m_answers.size(); ++i) {
      if (m_senders[i] < 0 || !m_answers[i].reply) continue;
      std::string answer = m_answers[i].reply(probe);
      if (!answer.empty())
        ::sendto(m_senders[i], answer.data(), answer.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
    }
  }
}

std::unique_ptr<FakeWsDiscovery> FakeWsDiscovery::DeviceOn(const std::string& address, int port,
                                                           const std::string& scopes) {
  WsDiscoveryAnswer a;
  a.from = address;
  const std::string xaddrs = "http://" + address + ":" + std::to_string(port) + "/onvif/device_service";
  // Captures copies, since the function runs on the responder's thread after DeviceOn has
  // returned.
  a.reply = [xaddrs, scopes](const std::string& probe) { return ProbeMatches(probe, xaddrs, scopes); };
  return std::make_unique<FakeWsDiscovery>(std::vector<WsDiscoveryAnswer>{a}, address);
}

std::vector<std::unique_ptr<FakeWsDiscovery>> FakeWsDiscovery::DevicesOnNetnsLinks() {
  std::vector<std::unique_ptr<FakeWsDiscovery>> out;
  for (const char* address : kNetnsLinkAddresses) {
    out.push_back(DeviceOn(address, 80));
    // Leaving here destroys the responders made so far, which stops their threads.
    if (!out.back()->Listening()) return {};
  }
  return out;
}

std::vector<std::string> FakeWsDiscovery::Probes() {
  std::lock_guard<std::mutex> g(m_mutex);
  return m_probes;
}

bool FakeWsDiscovery::WaitForProbes(size_t count, int timeoutMs) {
  std::unique_lock<std::mutex> g(m_mutex);
  // Counts from construction on, as the list is never emptied; probes already there return at
  // once.
  return m_cv.wait_for(g, std::chrono::milliseconds(timeoutMs), [&] { return m_probes.size() >= count; });
}

std::string FakeWsDiscovery::ProbeMatches(const std::string& probe, const std::string& xaddrs,
                                          const std::string& scopes) {
  const std::string relatesTo = Between(probe, "MessageID", "</");
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://www.w3.org/2003/05/soap-envelope\" "
         "xmlns:wsa=\"http://schemas.xmlsoap.org/ws/2004/08/addressing\" "
         "xmlns:d=\"http://schemas.xmlsoap.org/ws/2005/04/discovery\" "
         "xmlns:dn=\"http://www.onvif.org/ver10/network/wsdl\">\n"
         " <SOAP-ENV:Header>\n  <wsa:MessageID>urn:uuid:8a1c1e2e-0000-4000-8000-000000000001</wsa:MessageID>\n"
         "  <wsa:RelatesTo>" + relatesTo + "</wsa:RelatesTo>\n"
         "  <wsa:To>http://schemas.xmlsoap.org/ws/2004/08/addressing/role/anonymous</wsa:To>\n"
         "  <wsa:Action>http://schemas.xmlsoap.org/ws/2005/04/discovery/ProbeMatches</wsa:Action>\n"
         " </SOAP-ENV:Header>\n <SOAP-ENV:Body>\n  <d:ProbeMatches>\n   <d:ProbeMatch>\n"
         "    <wsa:EndpointReference><wsa:Address>urn:uuid:1419d68a-1dd2-11b2-a105-000000000001</wsa:Address>"
         "</wsa:EndpointReference>\n    <d:Types>dn:NetworkVideoTransmitter</d:Types>\n"
         "    <d:Scopes>" + scopes + "</d:Scopes>\n    <d:XAddrs>" + xaddrs + "</d:XAddrs>\n"
         "    <d:MetadataVersion>1</d:MetadataVersion>\n   </d:ProbeMatch>\n  </d:ProbeMatches>\n"
         " </SOAP-ENV:Body>\n</SOAP-ENV:Envelope>\n";
}

}  // namespace netdev_test
