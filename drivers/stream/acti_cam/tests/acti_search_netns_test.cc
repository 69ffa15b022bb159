// acti_cam's broadcast search in a network namespace of the test's own, against fake devices that
// hear the request on port 6005 and answer on ports 6005 and 6006: the search's own broadcast is
// not taken for an answer, three records make one device and two none, and the type decides the
// maker word; both phases run out their time.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "acti_device.h"
#include "host/stand_in_host.h"

namespace {

std::string Record(size_t payload, const std::string& model, int port, const std::string& type) {
  std::string r(12 + payload, '\0');
  r.replace(0, 4, "ACTi");
  r[8] = static_cast<char>(payload & 0xFF);
  r[9] = static_cast<char>(payload >> 8);
  r.replace(12 + 24, model.size(), model);
  r.replace(12 + 32, 9, "127.0.0.1");
  r.replace(12 + 116, type.size(), type);
  r[12 + 148] = static_cast<char>(port & 0xFF);
  r[12 + 149] = static_cast<char>(port >> 8);
  return r;
}

// Devices on the segment: they hear broadcasts to port 6005 and answer the first request with
// their datagrams to ports 6005 and 6006 of the searching machine.
class FakeDevices {
 public:
  FakeDevices(std::vector<std::string> to6005, std::vector<std::string> to6006)
      : m_to6005(std::move(to6005)), m_to6006(std::move(to6006)) {
    m_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // Bound to the broadcast address: the searcher's unicast answers on 6005 go to its receiver.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(6005);
    a.sin_addr.s_addr = htonl(INADDR_BROADCAST);
    m_bound = ::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    m_thread = std::thread([this] { Loop(); });
  }
  ~FakeDevices() {
    m_stop = true;
    m_thread.join();
    ::close(m_fd);
  }
  bool Bound() const { return m_bound; }
  std::vector<std::string> Requests() {
    std::lock_guard<std::mutex> g(m_mutex);
    return m_requests;
  }

 private:
  void Loop() {
    while (!m_stop) {
      pollfd p{m_fd, POLLIN, 0};
      if (::poll(&p, 1, 20) != 1) continue;
      char buf[512];
      sockaddr_in from{};
      socklen_t len = sizeof from;
      const ssize_t n = ::recvfrom(m_fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
      if (n <= 0) continue;
      size_t count;
      {
        std::lock_guard<std::mutex> g(m_mutex);
        m_requests.emplace_back(buf, static_cast<size_t>(n));
        count = m_requests.size();
      }
      if (count != 1) continue;
      Send(m_to6005, 6005);
      Send(m_to6006, 6006);
    }
  }
  void Send(const std::vector<std::string>& datagrams, int port) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    for (const std::string& d : datagrams) ::sendto(s, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    ::close(s);
  }

  std::vector<std::string> m_to6005, m_to6006;
  int m_fd = -1;
  bool m_bound = false;
  std::atomic<bool> m_stop{false};
  std::mutex m_mutex;
  std::vector<std::string> m_requests;
  std::thread m_thread;
};

struct Found {
  std::string model, address;
  int port;
};

class ActiBroadcastSearch : public ::testing::Test {
 protected:
  std::vector<Found> Search(int waitMs, int64_t* tookMs) {
    auto* dev = new CActiDriver;
    dev->NonDelegatingAddRef();
    int count = -1;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(dev->SearchIPCam(waitMs, &count), S_OK);
    *tookMs = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    std::vector<Found> found;
    for (int i = 0; i < count; ++i) {
      char model[128] = "", address[128] = "";
      int port = 0;
      dev->GetIPCamModelFromSearch(i, model, address, &port);
      found.push_back({model, address, port});
    }
    EXPECT_EQ(dev->SearchIPCam(waitMs, nullptr), E_POINTER);
    dev->NonDelegatingRelease();
    return found;
  }
  host::HostFolder hostFolder;
};

TEST_F(ActiBroadcastSearch, ThreeRecordsMakeOneDeviceAndTwoNone) {
  struct Case {
    const char* name;
    std::vector<std::string> to6005, to6006;
    std::vector<std::string> models;
  } cases[] = {
      {"one on 6005, two on 6006", {Record(256, "ACM4200", 8080, "IP Camera")},
       {Record(164, "ACM4200", 8080, "x"), Record(164, "ACM4200", 8080, "x")}, {"ACTi - ACM4200"}},
      {"NB in the type", {Record(256, "ACM1", 81, "Video NB"), Record(256, "ACM1", 81, "x")},
       {Record(164, "ACM1", 81, "x")}, {"IPCamera - ACM1"}},
      {"two records only", {Record(256, "ACM4200", 8080, "x")}, {Record(164, "ACM4200", 8080, "x")}, {}},
      {"a record under the other port's size is no record",
       {Record(164, "ACM4200", 8080, "x"), Record(256, "ACM2", 82, "x")},
       {Record(164, "ACM2", 82, "x"), Record(256, "ACM4200", 8080, "x"), Record(164, "ACM2", 82, "x")},
       {"ACTi - ACM2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeDevices devices(c.to6005, c.to6006);
    ASSERT_TRUE(devices.Bound());
    int64_t took = 0;
    const auto found = Search(500, &took);
    ASSERT_EQ(found.size(), c.models.size());
    for (size_t i = 0; i < found.size(); ++i) {
      EXPECT_EQ(found[i].model, c.models[i]);
      EXPECT_EQ(found[i].address, "127.0.0.1");
    }
    if (!found.empty()) {
      EXPECT_GT(found[0].port, 80);
    }
    // Both phases run out their time: the search lasts twice the time-out.
    EXPECT_GE(took, 1000);
    const auto requests = devices.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0], "33664269");
    EXPECT_EQ(requests[1], "33664269");
  }
}

}  // namespace
