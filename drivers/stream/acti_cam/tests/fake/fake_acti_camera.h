// A fake ACTi camera on loopback: the key-value CGI ("/cgi-bin/system", "/cgi-bin/mpeg4", user and
// password in the query, every request recorded) on an HTTP fake, and the video port on a scripted
// TCP server: the 128-byte login record, its 128-byte reply, opening frames with 12-byte headers,
// then one frame every 10 ms until the test drops it.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "netdev_test/http_fake_server.h"
#include "netdev_test/scripted_tcp_server.h"

namespace fakes {

struct ActiConfig {
  // Replies by the request's last item; "" answers nothing but the status.
  std::string systemInfo = "Production ID = ACM4200-05-01\r\nCompany Name = ACTi\r\n";
  std::string videoStatus = "VIDEO_RESOLUTION='N352x288'\r\nVIDEO_FPS_NUM='15'\r\nVIDEO_BRIGHTNESS='40'\r\n"
                            "VIDEO_CONTRAST='60'\r\nVIDEO_SATURATION='55'\r\nVIDEO_HUE='7'\r\n";
  std::string imageValues;  // the image query's reply; empty: videoStatus
  int status = 200;         // of every CGI reply
  int portVideo = 0;        // the PORT_VIDEO answered; 0: the stream server's port
  std::string portsExtra;   // more lines of the PORT reply
  uint8_t loginReply = 0;   // the reply record's first byte
  std::string opening;      // the stream's first frames
  std::string repeated;     // then this, every 10 ms; empty: the stream holds after the opening
  bool closeAfterOpening = false;  // the connection ends right after the opening
};

// One frame: the 12-byte header (start code, type, length), for video types 1, 4 and 5 the 32-byte
// video information with the resolution code and the frame rate, and the payload.
std::string ActiFrame(int type, const std::string& payload, int resolutionCode = 4, int fps = 15);
// A header only, with the length as given.
std::string ActiHeader(int type, int32_t length, bool startCode = true);

class ActiCamera {
 public:
  explicit ActiCamera(ActiConfig config);
  int Port() const { return m_http.Port(); }
  int StreamPort() const { return m_stream.Port(); }
  void DropAll() { m_stream.DropAll(); }
  std::vector<netdev_test::HttpRequestRecord> Requests() { return m_http.Requests(); }
  // The login records the stream connections sent.
  std::vector<std::string> Logins();
  netdev_test::HttpFakeServer& Http() { return m_http; }

 private:
  netdev_test::HttpReply Answer(const netdev_test::HttpRequestRecord& r);
  void Serve(netdev_test::TcpConnection& c);
  ActiConfig m_config;
  std::mutex m_mutex;
  std::vector<std::string> m_logins;
  netdev_test::ScriptedTcpServer m_stream;
  netdev_test::HttpFakeServer m_http;
};

}  // namespace fakes
