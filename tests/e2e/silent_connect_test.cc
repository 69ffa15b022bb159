// The early HTTP drivers, loaded as a host loads them, against a camera that takes every request
// and never answers: Connect fails, as it does for the drivers whose stream fails to open, also
// when the host disconnects while Connect waits for the camera. (A camera that answers, even with
// a refusal or a model the driver does not know, still connects: each driver's own tests.)
#include <gtest/gtest.h>

#include <atomic>
#include <ostream>
#include <chrono>
#include <string>
#include <thread>

#include "devbase/netdev_interfaces.h"
#include "host/stand_in_host.h"
#include "netdev_test/scripted_tcp_server.h"

namespace {

using netdev_test::ScriptedTcpServer;
using netdev_test::TcpConnection;

struct Case {
  const char* library;
  const char* model;
  CODEC_TYPE codec;
};
constexpr Case kCases[] = {
    {"messoa_cam.so", "NCB855(MJPEG)", CODEC_MJPEG},
    {"flexwatch_cam.so", nullptr, CODEC_MJPEG},
    {"appro_cam.so", nullptr, CODEC_MJPEG},
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.library; }

class SilentCamera : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override { ASSERT_TRUE(m_lib.Load(host::BinFolder() + GetParam().library)) << m_lib.Error(); }
  HRESULT Connect(IQVNetDevSrcCtrl* device) {
    std::string address = "127.0.0.1", user = "admin", password = "secret",
                model = GetParam().model ? GetParam().model : "";
    return device->Connect(m_rec.Context(), address.data(), 1, m_camera.Port(), user.data(), password.data(), 1,
                           GetParam().codec, GetParam().model ? model.data() : nullptr);
  }
  host::HostFolder m_folder;
  // Takes the request and holds the connection open without a byte until the test ends.
  ScriptedTcpServer m_camera{[](TcpConnection& c) {
    c.ReceiveUntil("\r\n\r\n", nullptr, netdev_test::kWaitForever);
    c.WaitForDrop();
  }};
  host::DriverLibrary m_lib;
  host::CallbackRecorder m_rec;
};

TEST_P(SilentCamera, ConnectFails) {
  IQVNetDevSrcCtrl* device = m_lib.CreateAs<IQVNetDevSrcCtrl>(IID_IQVNetDevSrcCtrl);
  ASSERT_NE(device, nullptr);
  EXPECT_EQ(Connect(device), E_FAIL);
  EXPECT_GE(m_camera.ConnectionCount(), 1);  // it did ask the camera
  device->Disconnect();
  device->Release();
}

TEST_P(SilentCamera, ConnectCutByDisconnectFails) {
  IQVNetDevSrcCtrl* device = m_lib.CreateAs<IQVNetDevSrcCtrl>(IID_IQVNetDevSrcCtrl);
  ASSERT_NE(device, nullptr);
  std::atomic<HRESULT> result{S_FALSE};
  std::thread host([&] { result = Connect(device); });
  // The Connect is waiting for the camera's answer.
  EXPECT_TRUE(m_camera.WaitForConnections(1, 20000));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  device->Disconnect();
  host.join();
  EXPECT_EQ(result.load(), E_FAIL);
  device->Release();
}

INSTANTIATE_TEST_SUITE_P(EarlyDrivers, SilentCamera, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           std::string name = info.param.library;
                           return name.substr(0, name.find('_'));
                         });

}  // namespace
