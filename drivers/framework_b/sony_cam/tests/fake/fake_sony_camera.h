// A fake camera on 127.0.0.1 for sony_cam: its inquiry page ("command/inquiry.cgi") and the stream
// the SDK stand-in fetches (kSncStreamPath): the reply's head, then a video record and an audio
// record every 10 ms until EndStream drops it. Every request is recorded.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "netdev_test/push_fault.h"
#include "netdev_test/scripted_tcp_server.h"

namespace fakes {

class FakeSonyCamera {
 public:
  FakeSonyCamera();
  int Port() const { return m_server.Port(); }
  // The inquiry page's body ("" answers 404).
  void SetInquiry(std::string body);
  // The video records: kind (1 JPEG, 2 MPEG-4, 3 H.264), size, frame rate, payload; every other
  // one is a key frame, the first included. The audio records carry audio ("" sends none).
  void SetVideo(uint8_t kind, uint16_t width, uint16_t height, uint16_t rate, std::string payload);
  void SetAudio(std::string payload);
  // What the streams send in place of their records while the test makes the camera go wrong.
  netdev_test::PushFault& Fault() { return m_fault; }
  // Ends every stream (and page) connection; a new request is served again.
  void EndStream() { m_server.DropAll(); }
  // The request lines, in order.
  std::vector<std::string> Requests();
  // How many stream requests came.
  int StreamRequests();
  // One record as the stream sends it.
  static std::string Record(uint8_t type, uint8_t kind, uint8_t key, uint16_t width, uint16_t height, uint16_t rate,
                            const std::string& payload);

 private:
  void Serve(netdev_test::TcpConnection& c);

  std::mutex m_lock;
  std::string m_inquiry;
  uint8_t m_kind = 3;
  uint16_t m_width = 320, m_height = 240, m_rate = 25;
  std::string m_video = "video-frame", m_audio = "audio";
  std::vector<std::string> m_requests;
  int m_streams = 0;
  netdev_test::PushFault m_fault;
  netdev_test::ScriptedTcpServer m_server;
};

}  // namespace fakes
