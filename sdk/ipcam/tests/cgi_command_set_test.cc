// The command sets and family probes against the fake group camera: which family a camera's
// answers make, what the probes learn, the dispatch rules, and the requests that ready a path.
#include "cgi_command_set.h"

#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <memory>
#include <string>

#include "cam_manager.h"
#include "fake_dorn_camera.h"
#include "netdev_test/refused_port.h"
#include "netdev_test/scripted_tcp_server.h"
#include "sdk_settings.h"
#include "test_timeouts.h"

namespace {

using fakes::FakeDornCamera;

// Records are built directly and not through CreateCamera, so several cameras with id 1 can exist
// at once within a test.
class CgiSets : public ::testing::Test {
 protected:
  std::unique_ptr<CCamRecord> Camera(int port) {
    auto c = std::make_unique<CCamRecord>("127.0.0.1", port, "admin", "pw", 1);
    c->m_bVideoRun = true;  // as on a running camera thread: not being stopped
    return c;
  }
  ScopedTimeouts timeouts{2000};
};

// Each row gets a fresh fake camera and record. Success sets the type and hands over a command
// set; a failure must leave the type at 0 and the pointer null, whatever the error code.
TEST_F(CgiSets, ProtocolChoiceByWhatTheCameraAnswers) {
  struct Case {
    const char* name;
    const char* typeReply;    // GetCameraType.cgi body, or null for none (404)
    const char* myselfReply;  // GetMyself.cgi body, or null
    bool login;               // the camera refuses our credentials
    int result, type;
  } cases[] = {
      {"GetCameraType.cgi makes family B", "CameraType=2162729<br>", nullptr, false, 0, 1},
      {"GetMyself.cgi only makes type 2", nullptr, "CameraName= old\n", false, 0, 2},
      {"model 92 is not served", "CameraType=92<br>", nullptr, false, -18, 0},
      {"a refused login", "CameraType=41<br>", "x", true, -4, 0},
      {"nothing answers", nullptr, nullptr, false, -15, 0},
  };
  for (const Case& c : cases) {
    FakeDornCamera cam;
    if (c.typeReply) cam.SetCgi("GetCameraType.cgi", c.typeReply);
    if (c.myselfReply) cam.SetCgi("GetMyself.cgi", c.myselfReply);
    // The fake wants another login than the admin one that Camera() puts in the record, so it
    // turns down the requests even though both replies are set.
    if (c.login) cam.RequireLogin("nobody");
    auto camera = Camera(cam.Port());
    EXPECT_EQ(ChooseCameraProtocol(camera.get()), c.result) << c.name;
    EXPECT_EQ(camera->m_nCameraType.load(), c.type) << c.name;
    EXPECT_EQ(camera->m_pCgi != nullptr, c.result == 0) << c.name;
    // The test frees the command set itself. On the failing rows the pointer is null, and deleting
    // null does nothing.
    delete camera->m_pCgi;
    camera->m_pCgi = nullptr;
  }
  // No connection at all gives -12, which keeps it apart from the -15 of a camera that connects
  // but answers neither query.
  auto gone = Camera(netdev_test::RefusingLoopbackPort());
  EXPECT_EQ(ChooseCameraProtocol(gone.get()), -12);  // a closed port
  EXPECT_EQ(gone->m_nCameraType.load(), 0);
}

TEST_F(CgiSets, FamilyBProbeLearnsCountsAndStreamLimits) {
  FakeDornCamera cam;
  cam.SetCgi("GetCameraType.cgi", "CameraType=" + std::to_string(0x00210032) + "<br>");
  auto camera = Camera(cam.Port());
  // Both streams start at 3. The type value carries video code 1 (2 streams) and audio code 2 (4
  // streams), and stream numbers count from 0. So 3 is past the video limit and falls back to 0,
  // but is still valid for audio.
  camera->m_nVideoStream = 3;
  camera->m_nAudioStream = 3;
  EXPECT_EQ(ProbeCgiFamilyB(camera.get()), 0);
  EXPECT_EQ(camera->m_nCameraType.load(), 1);
  EXPECT_EQ(camera->m_nInputCount.load(), 2);
  EXPECT_EQ(camera->m_nOutputCount.load(), 4);
  EXPECT_EQ(camera->m_nVideoStream.load(), 0);  // limit 2
  EXPECT_EQ(camera->m_nAudioStream.load(), 3);  // limit 4

  FakeDornCamera recorder;
  recorder.SetCgi("GetCameraType.cgi", "CameraType=94<br>");
  auto r = Camera(recorder.Port());
  EXPECT_EQ(ProbeCgiFamilyB(r.get()), 0);
  EXPECT_STREQ(r->m_szStreamPath[0], "CH01");

  FakeDornCamera network;  // no camera type: GetNetwork.cgi alone still makes family B
  network.SetCgi("GetNetwork.cgi", "Video_Port=8000<br>");
  auto n = Camera(network.Port());
  EXPECT_EQ(ProbeCgiFamilyB(n.get()), 0);
  // No type value was there to decode, and the input count stands at 2.
  EXPECT_EQ(n->m_nInputCount.load(), 2);

  FakeDornCamera noType;
  // The request succeeds but its text lacks the CameraType key, which the probe reports as -3.
  noType.SetCgi("GetCameraType.cgi", "Model=1<br>");
  auto t = Camera(noType.Port());
  EXPECT_EQ(ProbeCgiFamilyB(t.get()), -3);
}

TEST_F(CgiSets, DispatchRules) {
  FakeDornCamera cam;
  auto camera = Camera(cam.Port());
  std::unique_ptr<CCgiCommandSet> a(MakeCommandSetA()), b(MakeCommandSetB());
  // A command is passed as a pointer to its first int, which holds the id; the arrays stand in for
  // whole records.
  int unknown[8] = {7000};
  EXPECT_EQ(a->Execute(camera.get(), unknown), -99);
  EXPECT_EQ(b->Execute(camera.get(), unknown), -99);
  EXPECT_EQ(cam.Requests().size(), 0u);  // no request for an unknown id
  // Family A puts both counts at 2 on any command.
  int none[2] = {1};
  EXPECT_EQ(a->Execute(camera.get(), none), 0);
  EXPECT_EQ(camera->m_nInputCount.load(), 2);
  EXPECT_EQ(camera->m_nOutputCount.load(), 2);
  // Id 257 is known to both sets, so it gives -1 and not the -99 of an unknown id.
  int refused[2] = {257};
  EXPECT_EQ(b->Execute(camera.get(), refused), -1);
  EXPECT_EQ(a->Execute(camera.get(), refused), -1);
}

TEST_F(CgiSets, RawRequestsReadTheirRecords) {
  FakeDornCamera cam;
  cam.SetCgi("GetVer.cgi", "Version=V2.31 build 7<br>");
  cam.SetCgi("GetMultimedia.cgi",
             "VBR=14<br>Bitrate=512<br>Resolution=vga<br>Fps=25<br>GOPSelect=1<br>Audio=1<br>Mode=mpeg4<br>"
             "Format=ntsc<br>Compression_Type=1<br>Jpeg_Quality=3<br>");
  auto camera = Camera(cam.Port());
  camera->m_nVideoStream = 1;
  std::unique_ptr<CCgiCommandSet> b(MakeCommandSetB());
  // The record begins with its id and the answer fields follow in the same struct. Execute gets
  // the address of the id and fills in the rest, so the pointer must belong to a complete record
  // of the kind that the id names.
  CgiVersionRecord version{4101};
  EXPECT_EQ(b->Execute(camera.get(), &version.id), 1);
  EXPECT_STREQ(version.version, "V2.31 build 7");
  CgiMultimediaRecord media{4108};
  EXPECT_EQ(b->Execute(camera.get(), &media.id), 0);
  EXPECT_STREQ(media.audio, "1");
  EXPECT_STREQ(media.mode, "mpeg4");
  EXPECT_STREQ(media.format, "ntsc");
  EXPECT_STREQ(media.jpegQuality, "3");
  // The CH number in the query is the video stream chosen above.
  EXPECT_EQ(cam.CountRequests("GET /GetMultimedia.cgi?CH=1 HTTP/1.1\r\n"), 1u);
  // Two requests have gone out so far, GetVer.cgi and GetMultimedia.cgi, and both carry the login
  // without the camera asking for it.
  EXPECT_EQ(cam.CountRequests("Authorization:Basic YWRtaW46cHc=\r\n"), 2u);
  CgiUserListRecord users{4124};
  EXPECT_EQ(b->Execute(camera.get(), &users.id), -16);  // no GetUser.cgi: the 404 comes back
}

TEST_F(CgiSets, PreparationOfEachPath) {
  FakeDornCamera cam;
  cam.SetCgi("GetVer.cgi", "Version=V1.04<br>");
  cam.SetCgi("GetMultimedia.cgi", "Audio=0<br>");
  auto camera = Camera(cam.Port());
  // Nothing has run the protocol choice on this record, so the command set that the preparation
  // works through is put in by hand.
  camera->m_pCgi = MakeCommandSetB();
  EXPECT_EQ(PrepareCameraForPath(camera.get(), 1, 0), 0);
  EXPECT_DOUBLE_EQ(camera->m_dFirmwareVersion, 1.04);
  EXPECT_EQ(PrepareCameraForPath(camera.get(), 4, 0), 0);
  EXPECT_EQ(cam.CountRequests("GetVer.cgi"), 1u);  // learnt once
  // The last argument picks the path. With Audio=0 the same preparation passed for path 0 above
  // and fails only for path 1.
  EXPECT_EQ(PrepareCameraForPath(camera.get(), 1, 1), -16);  // audio switched off
  cam.SetCgi("GetMultimedia.cgi", "Audio=1<br>");
  // The changed reply takes effect at once: the audio switch is asked for again on each
  // preparation of path 1, unlike the version, which is kept in the record.
  EXPECT_EQ(PrepareCameraForPath(camera.get(), 1, 1), 0);
  EXPECT_EQ(PrepareCameraForPath(camera.get(), 4, 1), 0);
  EXPECT_EQ(PrepareCameraForPath(camera.get(), 7, 0), -16);
  EXPECT_EQ(PrepareCameraForPath(camera.get(), 5, 0), 0);
  EXPECT_EQ(cam.CountRequests("GET /command/motiondetection.cgi?MdAlarmData=on HTTP/1.1\r\n"), 1u);
  delete camera->m_pCgi;

  // Family A: the status flag at column 294 asks for the Basic header on data requests.
  FakeDornCamera old;
  std::string status = "Expires: 0\r\n" + std::string(400, '0');
  // Column 294 counts from the first byte of the whole reply, headers included. The status text is
  // 12 + 400 = 412 bytes, so its length takes 3 digits and the head is 58 + 3 + 4 = 65 bytes, the
  // 4 being the blank line. The flag therefore goes to index 294 - 65 = 229 of the body.
  const size_t head = std::string("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: ").size() +
                      std::to_string(status.size()).size() + 4;
  status[294 - head] = '1';
  old.SetCgi("GetStatus.cgi", status);
  auto a = Camera(old.Port());
  a->m_pCgi = MakeCommandSetA();
  EXPECT_EQ(PrepareCameraForPath(a.get(), 2, 0), 0);
  EXPECT_TRUE(a->m_bAuthOnData.load());
  EXPECT_EQ(PrepareCameraForPath(a.get(), 2, 1), 0);
  old.SetReply("GetStatus.cgi", "HTTP/1.1 500 Error\r\n\r\n");
  EXPECT_EQ(PrepareCameraForPath(a.get(), 2, 0), -16);
  delete a->m_pCgi;
}

TEST_F(CgiSets, UserQueryTellsARefusedLogin) {
  FakeDornCamera cam;
  cam.SetCgi("GetUser.cgi", "Check=1<br>http_admin=admin<br>");
  cam.RequireLogin("nobody");
  auto camera = Camera(cam.Port());
  camera->m_pCgi = MakeCommandSetB();
  // The refused login comes out as -15 here, whereas the protocol choice reports it as -4.
  EXPECT_EQ(QueryCameraUsers(camera.get()), -15);
  delete camera->m_pCgi;
  camera->m_pCgi = nullptr;
  EXPECT_EQ(QueryCameraUsers(camera.get()), -1);  // no command set
}

}  // namespace

namespace {

// A reply cut by a reset: the client reports the socket error (-8), not the part that came.
TEST(CamHttpClientErrors, SocketErrorWhileReadingTheReply) {
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  // Listening starts before the thread does, so the client can connect even if the peer has not
  // reached accept yet.
  ASSERT_EQ(listen(listener, 1), 0);
  socklen_t len = sizeof a;
  // The port was left at 0, so the system picked a free one; reading the address back is what
  // gives the client its port.
  getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
  std::thread peer([listener] {
    const int c = accept(listener, nullptr, nullptr);
    if (c < 0) return;
    char request[512];
    recv(c, request, sizeof request, 0);
    // The header promises 100 bytes and only 3 follow, so the client is still waiting for more
    // when the reset comes.
    const char part[] = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nabc";
    send(c, part, sizeof part - 1, MSG_NOSIGNAL);
    // Gives the part time to arrive, so that the client has a piece of the reply in hand when the
    // error strikes.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Linger on with a time of 0 makes close send a reset. A normal close would look like the end
    // of the stream, not a socket error.
    const linger reset{1, 0};  // close with a reset
    setsockopt(c, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    close(c);
  });
  CCamHttpClient client;
  client.SetHost("127.0.0.1", ntohs(a.sin_port));
  EXPECT_EQ(client.HttpGet("GetVer.cgi"), -8);
  // The thread uses the listener, so it must finish before the socket is closed; destroying a
  // thread that was not joined would also end the process.
  peer.join();
  close(listener);
}

}  // namespace
