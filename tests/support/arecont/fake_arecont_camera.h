// A fake Arecont Vision camera on 127.0.0.1 for the arecontvision_cam tests: the "/get" and "/set"
// values, register 3:66, the aux input and output, and the server-push stream whose parts end at
// "\r\n--fbdr\r\n". Every request is recorded.
#pragma once

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "netdev_test/push_fault.h"
#include "netdev_test/scripted_tcp_server.h"

namespace fakes {

struct ArecontConfig {
  std::string modelToken = "3100";
  int registerValue = 0;
  bool registerAnswers = true;
  // "/get?<name>" answers "<name>=<value>"; "/set?<name>=<v>" stores v.
  std::map<std::string, std::string> values = {{"sensorwidth", "2048"}, {"sensorheight", "1536"}, {"qp", "25"},
                                               {"imgquality", "12"},  {"brightness", "7"},     {"saturation", "90"},
                                               {"auxin", "on"},       {"auxout", "off"}};
  // The stream: its two reply lines, then the bytes sent after them (the rest of the reply header
  // and the parts); the connection is closed after them when closeStream is set, else held.
  std::string streamStatus = "HTTP/1.1 200 OK";
  std::string streamType = "Content-Type: multipart/x-mixed-replace;boundary=fbdr";
  std::string streamBody;
  // Sent again and again after the body, every repeatGapMs, until the connection goes.
  std::string repeated;
  // What the MJPEG stream repeats in place of repeated (empty: the same).
  std::string mjpegRepeated;
  int repeatGapMs = 40;
  bool closeStream = false;
};

class ArecontCamera {
 public:
  // port 0: an ephemeral port of 127.0.0.1; a fixed one only inside a test's network namespace.
  explicit ArecontCamera(ArecontConfig config, int port = 0);
  ~ArecontCamera();

  int Port() const { return m_server->Port(); }
  // The request lines in order of arrival, and whole requests.
  std::vector<std::string> RequestLines();
  std::vector<std::string> Requests();
  // The whole requests whose line begins with prefix; waits up to timeoutMs for at least count.
  std::vector<std::string> WaitForRequests(const std::string& prefix, size_t count, int timeoutMs);
  std::string Value(const std::string& name);
  void SetValue(const std::string& name, const std::string& value);
  void DropAll() { m_server->DropAll(); }
  // What every stream, the open ones included, sends in place of its repeated parts (a new stream
  // sends its body first).
  netdev_test::PushFault& Fault() { return m_fault; }

  // A part: its header lines, the body, and the boundary after it.
  static std::string Part(const std::string& type, const std::string& body);
  // The boundary's own bytes, "\r\n--fbdr\r\n".
  static std::string Boundary();
  // A baseline JPEG start of the given size (the SOF0 header, the rest filler), size bytes long.
  static std::string Jpeg(int width, int height, size_t size);
  // An H.264 key picture: a sequence parameter set of the picture size, then filler bytes.
  static std::string H264Key(int width, int height, size_t size);

 private:
  void Serve(netdev_test::TcpConnection& c);

  std::mutex m_mutex;
  std::condition_variable m_cv;
  ArecontConfig m_config;
  std::vector<std::string> m_requests;
  netdev_test::PushFault m_fault;
  std::unique_ptr<netdev_test::ScriptedTcpServer> m_server;
};

}  // namespace fakes
