// apexx_cam's multicast discovery in a network namespace of the test's own: answers sent to
// 224.1.1.1:3455 while the search listens (the search's own request does not loop back; its bytes
// are checked apart), one device per address and port, answers without "<http1>" ignored, about
// three seconds whatever comes, and a second search adding to the first.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "apexx_device.h"
#include "host/stand_in_host.h"

namespace {

// Sends its answers to the group every 50 ms until destroyed.
class Answerer {
 public:
  explicit Answerer(std::vector<std::string> answers) : m_answers(std::move(answers)) {
    m_thread = std::thread([this] {
      const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
      // A device sends from its own address.
      sockaddr_in self{};
      self.sin_family = AF_INET;
      self.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      ::bind(s, reinterpret_cast<sockaddr*>(&self), sizeof self);
      sockaddr_in to{};
      to.sin_family = AF_INET;
      to.sin_port = htons(3455);
      inet_pton(AF_INET, "224.1.1.1", &to.sin_addr);
      while (!m_stop) {
        for (const std::string& a : m_answers) ::sendto(s, a.data(), a.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      ::close(s);
    });
  }
  ~Answerer() {
    m_stop = true;
    m_thread.join();
  }

 private:
  std::vector<std::string> m_answers;
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
};

std::string AnswerText(int port) {
  return "<discover version=1.1 action=ping_response><ip address>127.0.0.1</ip address><http1>" +
         std::to_string(port) + "</http1></discover>";
}

class ApexxDiscovery : public ::testing::Test {
 protected:
  host::HostFolder hostFolder;
};

TEST_F(ApexxDiscovery, OneDevicePerAddressAndPortForAboutThreeSeconds) {
  auto* dev = new CApexxDriver;
  dev->NonDelegatingAddRef();
  int count = -1;
  {
    Answerer answers({AnswerText(80), AnswerText(80), AnswerText(8080),
                      "<ip address>127.0.0.1</ip address><http>81</http>"});
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(dev->SearchIPCam(0, &count), S_OK);
    EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count(),
              3000);
  }
  ASSERT_EQ(count, 2);
  std::vector<int> ports;
  for (int i = 0; i < count; ++i) {
    char model[128] = "", address[128] = "";
    int port = 0;
    dev->GetIPCamModelFromSearch(i, model, address, &port);
    EXPECT_STREQ(model, "Apexx - SIP Camera");
    EXPECT_STREQ(address, "127.0.0.1");
    ports.push_back(port);
  }
  EXPECT_EQ(ports, (std::vector<int>{80, 8080}));
  {
    // The base's list is not cleared: a second search adds to it.
    Answerer answers({AnswerText(9000)});
    EXPECT_EQ(dev->SearchIPCam(0, &count), S_OK);
  }
  EXPECT_EQ(count, 3);
  EXPECT_EQ(dev->SearchIPCam(0, nullptr), E_POINTER);
  dev->NonDelegatingRelease();
}

}  // namespace
