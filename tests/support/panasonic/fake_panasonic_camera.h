// A scripted fake of the maker's network cameras on 127.0.0.1: the getuid, getinfo and set_audio
// pages, the PTZ and keep-alive CGIs, the MJPEG and audio multipart streams (held open, with
// more parts pushed by the test) and the talk-back POSTs, with Basic or Digest checks and a
// record of every request. The older series answers "Get?Func=" pages set by the test, streams on
// its "nph" paths and takes talk-back bytes on its audio connection.
#pragma once

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "netdev_test/push_fault.h"
#include "netdev_test/request_gate.h"
#include "netdev_test/scripted_tcp_server.h"

namespace netdev_test {

struct CameraRequest {
  int connection = 0;  // the index of the connection it came on
  std::string method;
  std::string target;  // path and query as sent
  std::string path;
  std::string query;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;  // exactly Content-Length bytes
  bool authorized = true;

  std::string Header(std::string_view name) const;
};

class FakePanasonicCamera {
 public:
  enum class Auth { kNone, kBasic, kDigest };

  FakePanasonicCamera();
  ~FakePanasonicCamera();

  int Port() const { return m_server->Port(); }

  // What the pages answer (the body after the HTTP head).
  void SetUidReply(std::string body);
  void SetInfoReply(std::string body);
  void SetAudioSettingReply(std::string body);
  // The status a path ("/cgi-bin/jpeg", "/cgi-bin/audio_out", ...) answers from now on;
  // kNoAnswer: the request is taken and never answered (until DropAll or the fake's end).
  static constexpr int kNoAnswer = -1;
  void SetStatus(std::string path, int status);
  // From now on requests to path wait at gate before they are answered (null: none waits); the
  // gate outlives the requests that wait at it.
  void HoldPage(std::string path, RequestGate* gate);
  // Basic: every request needs these credentials. Digest: as Basic, except that the getinfo page
  // refuses Basic and answers a Digest challenge; a Digest answer is accepted on every page.
  void RequireAuth(Auth auth, std::string user, std::string password);

  // Bytes sent on every video (/cgi-bin/jpeg?connect=start) or audio (mode=in) stream after the
  // reply head; the connection then stays open for Push and for further requests on it.
  void SetVideoStream(std::string bytes);
  void SetAudioStream(std::string bytes);
  // Sent on every video stream again and again, about every 20 ms, after those bytes until the
  // connection goes; while Fault() plays, what it gives goes in its place.
  void SetVideoRepeat(std::string bytes);
  PushFault& Fault() { return m_fault; }
  // What a page answers from now on: every request whose target starts with prefix
  // ("/Get?Func=Model", "/cgi-bin/getdata?req=RTSPMODE") gets body (the longest prefix wins).
  void SetPage(std::string prefix, std::string body);
  // Every byte the driver sent on audio stream connections after its request (talk-back), and
  // the counts of each such connection in order.
  std::string AudioReceived();
  std::vector<size_t> AudioReceivedPerConnection();
  // Sends bytes on every open video or audio stream connection.
  void PushVideo(std::string bytes);
  void PushAudio(std::string bytes);
  // Closes every open connection.
  void DropAll() { m_server->DropAll(); }

  std::vector<CameraRequest> Requests();
  // Requests whose target starts with prefix.
  std::vector<CameraRequest> RequestsTo(std::string_view prefix);
  bool WaitForRequest(std::string_view prefix, size_t count, int timeoutMs);
  int ConnectionCount() const { return m_server->ConnectionCount(); }

  // One part as the camera frames it: "--myboundary", the type and length, the body.
  static std::string Part(std::string_view type, std::string_view body);
  static std::string StreamHead();
  // A JPEG whose start-of-frame says width x height, padded to size bytes.
  static std::string Jpeg(int width, int height, size_t size);
  // One picture of the older series' "nph" stream: the boundary, the type, the JPEG and the line
  // feed that comes before the next boundary.
  static std::string NphPicture(std::string_view jpeg);

  static constexpr const char* kRealm = "Network Camera";
  static constexpr const char* kNonce = "5f1e9c0a7d3b";

 private:
  void Serve(TcpConnection& c);
  bool ReadRequest(TcpConnection& c, CameraRequest* r, int timeoutMs);
  void Record(const CameraRequest& r);
  bool Check(const CameraRequest& r) const;
  std::string Reply(int status, std::string_view body, bool challenge) const;
  // older: a stream of the older series (its audio connection takes talk-back bytes).
  void HoldStream(TcpConnection& c, bool video, bool older);

  mutable std::mutex m_mutex;
  std::condition_variable m_cv;
  std::string m_uidReply = "UID=4711\r\n";
  std::string m_infoReply = "ratio=4_3\r\n800_600=0\r\naBitrate=32\r\naOutInterval=640\r\n";
  std::string m_audioSetting = "iEncode=0\r\n";
  std::string m_videoStream, m_audioStream, m_videoRepeat;
  PushFault m_fault;
  std::map<std::string, int> m_status;
  std::map<std::string, RequestGate*> m_gates;
  std::map<std::string, std::string> m_pages;
  std::vector<std::shared_ptr<std::string>> m_audioIn;
  Auth m_auth = Auth::kNone;
  std::string m_user, m_password;
  std::vector<CameraRequest> m_requests;
  // Bytes pushed and not yet sent, one queue per open stream connection.
  std::vector<std::pair<bool, std::shared_ptr<std::string>>> m_pushes;
  std::unique_ptr<ScriptedTcpServer> m_server;
};

}  // namespace netdev_test
