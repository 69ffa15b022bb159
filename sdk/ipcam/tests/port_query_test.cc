// Address resolution and the protocol choice of the port query against the fake group camera:
// the DDNS redirect behind the optional DDNS_Host key, and which stream each answer leads to.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "cam_socket.h"
#include "fake_dorn_camera.h"
#include "http_stream.h"
#include "netdev_test/scripted_tcp_server.h"
#include "rtsp_client.h"
#include "sdk_settings.h"
#include "test_timeouts.h"

namespace {

using fakes::FakeDornCamera;

// The remembered DDNS address outlives a test, so it is cleared on both sides of each one.
class PortQuery : public ::testing::Test {
 protected:
  void SetUp() override { SetDdnsAddress(""); }
  void TearDown() override { SetDdnsAddress(""); }
  void DdnsHost(const std::string& host) {
    // Changes the host in a copy of the current settings, so the shortened time-outs of the
    // fixture stay in force.
    SdkSettingsValues v = CurrentSdkSettings();
    v.ddnsHost = host;
    SetCurrentSdkSettings(v);
  }
  ScopedTimeouts timeouts{1000};
};

TEST_F(PortQuery, DdnsRedirectOnlyForANameOfTheService) {
  FakeDornCamera service, camera;
  // The service redirects to the second fake's port, so the port found in the record tells whether
  // the redirect was followed.
  service.SetReply("", "HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:" + std::to_string(camera.Port()) + "/\r\n\r\n");
  struct Case {
    const char* name;
    const char* address;
    const char* ddnsHost;
    size_t serviceRequests;
    int port;
  } cases[] = {
      {"dotted address", "127.0.0.1", "localhost", 0, service.Port()},
      {"name without the key", "localhost", "", 0, service.Port()},
      {"name of the service", "localhost", "localhost", 1, camera.Port()},
  };
  for (const Case& c : cases) {
    DdnsHost(c.ddnsHost);
    // Clears what an earlier round may have remembered, so each case starts without a service
    // address.
    SetDdnsAddress("");
    // All cases share one service, so its requests are counted as a difference.
    const size_t before = service.CountRequests("GET / HTTP/1.1\r\nHost:localhost\r\n");
    CCamRecord record(c.address, service.Port(), "admin", "pw", 3);
    record.m_bVideoRun = true;
    EXPECT_EQ(ResolveCameraAddress(&record), 0) << c.name;
    EXPECT_STREQ(record.m_szHostIp, "127.0.0.1") << c.name;
    EXPECT_EQ(record.m_nHttpPort, c.port) << c.name;
    EXPECT_EQ(service.CountRequests("GET / HTTP/1.1\r\nHost:localhost\r\n") - before, c.serviceRequests) << c.name;
    EXPECT_STREQ(record.m_szAuth, "YWRtaW46cHc=") << c.name;
  }
  // The .invalid domain is reserved and never resolves, so the failure does not depend on the
  // network.
  CCamRecord unknown("no-such-host.invalid", 80, "", "", 4);
  unknown.m_bVideoRun = true;
  EXPECT_EQ(ResolveCameraAddress(&unknown), -6);
}

TEST_F(PortQuery, ProtocolChoiceByPortsAndCapabilities) {
  netdev_test::ScriptedTcpServer separate([](netdev_test::TcpConnection& c) {
    std::string login;
    // Twelve characters are the length of the credentials set below; sending them back lets the
    // test see what was sent on connecting.
    if (c.Receive(64, &login)) c.Send(login.substr(0, 12));  // echoes the credentials it got
    c.WaitForDrop(3000);
  });
  // The second case starts as type 5 and lists an RTSP port, yet ends as type 4 because its code
  // has 0x100 and not 0x200. The third has 0x200 but port 1, so opening fails with -8 after the
  // type and reader are already chosen.
  struct Case {
    const char* name;
    int cameraType;
    int typeCode;
    std::string network;  // what GetNetwork.cgi lists besides its paths
    int result, type;
    CamReadFn reader;
  } cases[] = {
      {"no ports: the HTTP stream on the HTTP port", 1, 0x100 | 41, "", 0, 4, ReadVideoGen1},
      {"RTSP camera without the RTSP bit", 5, 0x100 | 41, "Rtsp_Port=554<br>", 0, 4, ReadVideoGen1},
      {"RTSP only", 1, 0x200 | 41, "Rtsp_Port=1<br>", -8, 5, ReadRtspVideo},
      {"separate ports", 1, 41, "Video_Port=" + std::to_string(separate.Port()) + "<br>Audio_Port=1<br>", 0, 1, nullptr},
  };
  for (const Case& c : cases) {
    FakeDornCamera cam;
    cam.SetCgi("GetNetwork.cgi", c.network + "Path_Live1=live<br>");
    cam.SetCgi("GetTime.cgi", "Localtime=0<br>");
    fakes::DornStream stream;
    cam.SetStream("GetStream.cgi?Video=", stream);
    CCamRecord record("127.0.0.1", cam.Port(), "admin", "pw", 5);
    record.m_bVideoRun = true;
    record.m_nCameraType = c.cameraType;
    record.m_nCameraTypeCode = c.typeCode;
    // Filled in by hand, because ResolveCameraAddress, which otherwise sets it, is not called
    // here.
    std::strcpy(record.m_szAuth, "YWRtaW46cHc=");
    EXPECT_EQ(QueryPortsAndOpen(&record, 0), c.result) << c.name;
    EXPECT_EQ(record.m_nCameraType.load(), c.type) << c.name;
    EXPECT_EQ(record.m_pfnReadVideo.load(), c.reader) << c.name;
    if (c.type == 4) {
      EXPECT_EQ(record.m_nVideoPort, cam.Port()) << c.name;
      // The count shows that choosing the HTTP stream also opened it, with exactly one request.
      EXPECT_EQ(cam.CountRequests("GET /GetStream.cgi?Video=0 HTTP/1.1\r\n"), 1u) << c.name;
    }
    // A null reader marks the separate-ports case, whose stream is read straight from the socket
    // here.
    if (c.reader == nullptr) {
      // One byte more than is received, so the zero-filled array stays a terminated string.
      char echo[13] = {};
      EXPECT_EQ(RecvExact(record.m_sockVideo, echo, 12, 2000), 12) << c.name;
      EXPECT_STREQ(echo, "YWRtaW46cHc=") << c.name;
    }
    // Which socket is open depends on the case, so both are closed, before the fake camera of this
    // round goes away.
    CloseTcp(&record.m_sockVideo);
    CloseTcp(&record.m_sockRtsp);
  }
}

}  // namespace
