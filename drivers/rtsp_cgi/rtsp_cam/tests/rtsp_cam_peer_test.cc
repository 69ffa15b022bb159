// rtsp_cam against GStreamer's RTSP server through the host's RTSP client library: the host's
// command streams, and a channel without a command is written into the settings file and
// prompted for once, until the user fills it in.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "common/driver_module.h"
#include "host/stand_in_host.h"
#include "platform/ini_file.h"
#include "platform/warning_sink.h"
#include "netdev_test/hostile_proxy.h"
#include "netdev_test/scripted_tcp_server.h"
#include "rtsp_peer.h"
#include "viz_avirad_device.h"

namespace {

using Device = netdev::CDriverModule<CVizAviradDevice>;

class RtspCamPeer : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(m_peer.Start(&error)) << error;
  }
  // A device with the host's client library loaded.
  static void Load(Device& d) {
    std::string lib = host::BinFolder() + "rtsp_client.so";
    ASSERT_EQ(d.LoadRTSPClient(lib.data()), S_OK);
  }
  static HRESULT ConnectTo(Device& d, host::CallbackRecorder& rec, int cameraId) {
    std::string address = "127.0.0.1", user = "", password = "";
    return d.Connect(rec.Context(), address.data(), cameraId, 80, user.data(), password.data(), 1, CODEC_H264,
                     nullptr);
  }
  static std::vector<std::string> Prompts() {
    std::vector<std::string> out;
    for (const auto& w : platform::WarningSink::Instance().Current()) out.push_back(w.source + ": " + w.text);
    return out;
  }
  host::HostFolder m_folder;
  netdev_test::RtspPeer m_peer;
};

TEST_F(RtspCamPeer, HostCommandStreamsToTheDataAndExtendedCallbacks) {
  host::CallbackRecorder rec;
  Device d;
  Load(d);
  std::string url = m_peer.Url("/h264");
  ASSERT_EQ(d.SetRTSPCommand(url.data()), S_OK);
  ASSERT_EQ(d.SetRTSPTransport(1), S_OK);
  ASSERT_EQ(ConnectTo(d, rec, 0), S_OK);
  EXPECT_EQ(d.GetVideoParams()->codec, CODEC_H264);
  EXPECT_EQ(d.GetVideoParams()->vih.bmiHeader.biWidth, 320);
  EXPECT_EQ(d.GetVideoParams()->vih.bmiHeader.biHeight, 240);
  EXPECT_GT(d.GetVideoParams()->nExtraDataLen, 0);
  ASSERT_EQ(d.StartRecieve(&host::CallbackRecorder::OnData, &host::CallbackRecorder::OnStatus), S_OK);
  ASSERT_TRUE(rec.WaitForFrames(5, 30000));
  ASSERT_EQ(d.SetExtDataCallback(&host::CallbackRecorder::OnExtData), S_OK);
  ASSERT_TRUE(rec.WaitFor([&] {
    int extended = 0;
    for (const auto& f : rec.Frames()) extended += f.extended ? 1 : 0;
    return extended >= 5;
  }, 30000));
  for (const auto& f : rec.Frames()) {
    if (f.kind == 3) continue;
    EXPECT_EQ(f.codec, CODEC_H264);
    EXPECT_EQ(f.width, 320);
    EXPECT_EQ(f.height, 240);
  }
  d.Disconnect();
  rec.MarkStopped();
  EXPECT_TRUE(rec.Misuse().empty());
  EXPECT_TRUE(Prompts().empty());
}

// A channel without a command: its keys are written (TransportMode empty, RTSPPort 554), the user
// is asked once, and the Connect fails until the file holds a command; then it streams, over the
// transport an empty TransportMode reads as (0, UDP).
TEST_F(RtspCamPeer, ChannelWithoutACommandIsPromptedOnceUntilFilledIn) {
  const std::string file = m_folder.Path() + "VIZAvirad.ini";
  host::CallbackRecorder rec;
  Device d;
  Load(d);
  EXPECT_EQ(ConnectTo(d, rec, 0), E_FAIL);
  EXPECT_EQ(platform::IniFile::ReadKeyNames(file, "channel01"),
            (std::vector<std::string>{"Command", "TransportMode", "RTSPPort"}));
  EXPECT_EQ(platform::IniFile::ReadString(file, "channel01", "Command", "x"), "");
  EXPECT_EQ(platform::IniFile::ReadString(file, "channel01", "TransportMode", "x"), "");
  EXPECT_EQ(platform::IniFile::ReadString(file, "channel01", "RTSPPort", "x"), "554");
  EXPECT_EQ(Prompts(), std::vector<std::string>{
                           "VOZUVIRIDOZADU: Please input the rtsp command and transport mode for channel  1 in VIZAvirad.ini"});
  d.Disconnect();

  // Still empty: no second prompt, the Connect fails again.
  EXPECT_EQ(ConnectTo(d, rec, 0), E_FAIL);
  EXPECT_EQ(Prompts().size(), 1u);
  d.Disconnect();

  // The user fills the command and port in; the next Connect reads them and streams.
  ASSERT_TRUE(platform::IniFile::WriteString(file, "channel01", "Command", "h264"));
  ASSERT_TRUE(platform::IniFile::WriteString(file, "channel01", "RTSPPort", std::to_string(m_peer.Port()).c_str()));
  ASSERT_EQ(ConnectTo(d, rec, 0), S_OK);
  ASSERT_EQ(d.StartRecieve(&host::CallbackRecorder::OnData, &host::CallbackRecorder::OnStatus), S_OK);
  ASSERT_TRUE(rec.WaitForFrames(5, 30000));
  EXPECT_EQ(rec.Frames()[0].codec, CODEC_H264);
  d.Disconnect();
  rec.MarkStopped();
  EXPECT_TRUE(rec.Misuse().empty());
  // The prompt stays (shown until the user closes it) for the object's life.
  EXPECT_EQ(Prompts().size(), 1u);
  EXPECT_TRUE(d.HasPrompt());
}

TEST_F(RtspCamPeer, CameraIdNineUsesChannelTen) {
  const std::string file = m_folder.Path() + "VIZAvirad.ini";
  ASSERT_TRUE(platform::IniFile::WriteString(file, "channel10", "Command", "mjpeg"));
  ASSERT_TRUE(platform::IniFile::WriteString(file, "channel10", "TransportMode", "1"));
  ASSERT_TRUE(platform::IniFile::WriteString(file, "channel10", "RTSPPort", std::to_string(m_peer.Port()).c_str()));
  host::CallbackRecorder rec;
  Device d;
  Load(d);
  ASSERT_EQ(ConnectTo(d, rec, 9), S_OK);
  ASSERT_EQ(d.StartRecieve(&host::CallbackRecorder::OnData, &host::CallbackRecorder::OnStatus), S_OK);
  ASSERT_TRUE(rec.WaitForFrames(5, 30000));
  d.Disconnect();
  rec.MarkStopped();
  bool mjpeg = false;
  for (const auto& f : rec.Frames()) mjpeg |= f.codec == CODEC_MJPEG;
  EXPECT_TRUE(mjpeg);
  EXPECT_TRUE(Prompts().empty());
  EXPECT_FALSE(platform::IniFile::Load(file).HasSection("channel01"));
}

// A camera that accepts the RTSP connection and never answers holds the Connect inside the
// client's Open; a Disconnect from another thread cuts it, and the Connect fails. Only the
// client's Stop ends that Open: a Disconnect that left it to the end waited for the cut Connect
// for as long as the base waits for one (3 s), then stopped the client. The bound sits below that
// wait and far above what the cut takes; the measured figure is printed.
TEST(RtspCamCut, DisconnectCutsAConnectWaitingInOpen) {
  host::HostFolder folder;
  std::atomic<bool> met{false};
  netdev_test::ScriptedTcpServer silent([&](netdev_test::TcpConnection& c) {
    met = true;
    c.WaitForDrop();
  });
  host::CallbackRecorder rec;
  Device d;
  std::string lib = host::BinFolder() + "rtsp_client.so";
  ASSERT_EQ(d.LoadRTSPClient(lib.data()), S_OK);
  std::string url = "rtsp://127.0.0.1:" + std::to_string(silent.Port()) + "/h264";
  ASSERT_EQ(d.SetRTSPCommand(url.data()), S_OK);
  ASSERT_EQ(d.SetRTSPTransport(1), S_OK);
  std::atomic<bool> returned{false};
  HRESULT hr = S_OK;
  std::thread connecting([&] {
    std::string address = "127.0.0.1", user = "", password = "";
    hr = d.Connect(rec.Context(), address.data(), 0, 80, user.data(), password.data(), 1, CODEC_H264, nullptr);
    returned = true;
  });
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!met && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(met.load());
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // well inside the client's wait
  EXPECT_FALSE(returned.load());
  const auto start = std::chrono::steady_clock::now();
  d.Disconnect();
  const long long ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  connecting.join();
  std::printf("[ measured ] Disconnect of a Connect waiting in Open took %lld ms\n", ms);
  EXPECT_LT(ms, 2500);
  EXPECT_EQ(hr, E_FAIL);
}

// A camera that trickles in the middle of its stream (RTP over TCP, a byte every 100 ms) and
// streams again on a new connection: the stall reaches the host as a status within the client's
// silence limit, and frames come again.
TEST_F(RtspCamPeer, ATrickleInTheStreamIsReported) {
  for (const char* path : {"/h264", "/mjpeg"}) {
    SCOPED_TRACE(path);
    netdev_test::HostileProxy front(m_peer.Port());
    host::CallbackRecorder rec;
    Device d;
    Load(d);
    std::string url = "rtsp://127.0.0.1:" + std::to_string(front.Port()) + path;
    ASSERT_EQ(d.SetRTSPCommand(url.data()), S_OK);
    ASSERT_EQ(d.SetRTSPTransport(1), S_OK);
    ASSERT_EQ(ConnectTo(d, rec, 0), S_OK);
    ASSERT_EQ(d.StartRecieve(&host::CallbackRecorder::OnData, &host::CallbackRecorder::OnStatus), S_OK);
    ASSERT_TRUE(rec.WaitForFrames(5, 30000));
    front.Turn(netdev_test::HostileProxy::Mode::kTrickleMidStream);
    ASSERT_TRUE(front.WaitUntilHostile(20000));
    const auto trickling = std::chrono::steady_clock::now();
    const bool reported = rec.WaitFor([&] { return !rec.Statuses().empty(); }, 30000);
    const long long ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - trickling).count();
    std::printf("[ measured ] %s: status %d %lld ms after the trickle began\n", path,
                reported ? rec.Statuses()[0].code : 0, ms);
    EXPECT_TRUE(reported);
    rec.Clear();
    EXPECT_TRUE(rec.WaitForFrames(5, 30000));
    d.Disconnect();
    rec.MarkStopped();
    EXPECT_TRUE(rec.Misuse().empty());
  }
}

}  // namespace
