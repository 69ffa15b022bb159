// The simulated MESSOA camera answers its CGIs and pushes parts as a camera does.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "messoa_camera.h"

namespace {

// Reads until the camera closes the connection or at least want bytes have come, so a stream
// without a frame limit would hold it until 1 MiB has arrived.
std::string Exchange(int port, const std::string& request, size_t want = 1 << 20) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ::send(fd, request.data(), request.size(), 0);
  std::string out;
  char buf[4096];
  ssize_t n;
  while (out.size() < want && (n = ::recv(fd, buf, sizeof buf, 0)) > 0) out.append(buf, static_cast<size_t>(n));
  ::close(fd);
  return out;
}

// Finished connection threads are joined as new connections come, not kept until the end.
TEST(MessoaCameraFake, JoinsFinishedConnectionThreads) {
  fakes::MessoaCameraConfig cfg;
  fakes::MessoaCamera cam(cfg);
  ASSERT_TRUE(cam.Start());
  for (int i = 0; i < 50; ++i)
    Exchange(cam.Port(), "GET /cgi-bin/admin/param.cgi?action=list&group=System.ModelType HTTP/1.1\r\n\r\n");
  // The requests carry no credentials, but a refused connection uses a worker like any other. The
  // last worker stays listed, as no later connection comes to join it; without the joining there
  // would be 50.
  EXPECT_LT(cam.WorkerThreads(), 5u);
}

TEST(MessoaCameraFake, AnswersCgisAndPushesParts) {
  fakes::MessoaCameraConfig cfg;
  cfg.user = "u";
  cfg.password = "p";
  cfg.modelType = 12;
  // The first frame is 2 + 8 + 2 = 12 bytes, the Content-Length expected below.
  cfg.jpegFrames = {std::string("\xFF\xD8jpeg-one\xFF\xD9"), std::string("\xFF\xD8two\xFF\xD9")};
  cfg.audioPart = "AUDIO";
  // Makes the camera end the stream, and with it the Exchange that reads it.
  cfg.framesPerConnection = 2;
  fakes::MessoaCamera cam(cfg);
  ASSERT_TRUE(cam.Start());
  const std::string auth = "Authorization: Basic dTpw\r\n\r\n";  // u:p
  std::string r = Exchange(cam.Port(), "GET /cgi-bin/admin/param.cgi?action=list&group=System.ModelType HTTP/1.1\r\n" + auth);
  EXPECT_NE(r.find("HTTP/1.0 200 OK"), std::string::npos);
  EXPECT_NE(r.find("System.ModelType=12"), std::string::npos);
  r = Exchange(cam.Port(), "GET /cgi-bin/admin/param.cgi?action=list&group=System.ModelType HTTP/1.1\r\n\r\n");
  EXPECT_EQ(r.rfind("HTTP/1.0 401", 0), 0u);
  Exchange(cam.Port(), "GET /cgi-bin/admin/param.cgi?action=update&ImageSource.Sensor.Hue=33 HTTP/1.1\r\n" + auth);
  // The camera stores the value before it replies, so it is in place once Exchange returns.
  EXPECT_EQ(cam.SensorValue("Hue"), 33);
  r = Exchange(cam.Port(), "GET /ipcam/mjpeg.cgi HTTP/1.1\r\n" + auth);
  EXPECT_EQ(r.rfind("HTTP/1.0 200 OK\r\n", 0), 0u);
  // JPEG parts carry no X-Framerate line, so the resolution follows the length directly.
  EXPECT_NE(r.find("\r\n--myboundary\r\nContent-Type: image/jpeg\r\nContent-Length: 12\r\nX-Resolution: 640*480\r\n\r\n"
                   "\xFF\xD8jpeg-one\xFF\xD9"),
            std::string::npos);
  EXPECT_NE(r.find("Content-Type: audio/wav\r\nContent-Length: 5\r\nX-Codec: G711\r\n\r\nAUDIO"), std::string::npos);
  // Audio parts are not counted: four parts went out, two of them pictures.
  EXPECT_EQ(cam.FramesSent(), 2);
  // Two model queries, one of them refused, the update and the stream.
  EXPECT_EQ(cam.Requests().size(), 4u);
  EXPECT_EQ(fakes::SplitJpegStream(cfg.jpegFrames[0] + "junk" + cfg.jpegFrames[1]).size(), 2u);
}

}  // namespace
