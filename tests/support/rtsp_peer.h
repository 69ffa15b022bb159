// GStreamer's RTSP server (rtsp_server.py beside this file) as a child process of a test, serving
// test streams on 127.0.0.1: /h264 (with AAC), /h265 (with G.726), /mjpeg (with G.711 mu-law),
// /mpeg4 (video only), /mpeg4config (video only, configuration headers in the stream), /alaw (H.264 with G.711 A-law), /h264slices (four slices a picture),
// /audioonly (G.711 mu-law), /file (the file of RtspPeerOptions::file).
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>
#include <sys/types.h>

namespace netdev_test {

struct RtspPeerOptions {
  std::string user;  // empty: no login asked
  std::string password;
  bool digest = false;  // Digest instead of Basic authentication
  int port = 0;         // 0: a port the system picks (drivers with a fixed RTSP port need one)
  std::string file;     // an MP4 file (H.264 and AAC) served at /file
  // Further paths, each serving what one of the mounts above serves ({"/live", "/h264"}): the
  // path a driver's description file names for its camera.
  std::vector<std::pair<std::string, std::string>> aliases;
  // RTP interleaved in the RTSP connection only: a SETUP asking for UDP gets 461.
  bool tcpOnly = false;
};

// Any thread may call any member: a test's camera thread asks Running() or restarts the server
// while the test kills or freezes it.
class RtspPeer {
 public:
  explicit RtspPeer(RtspPeerOptions options = {});
  // Kills the server if it still runs.
  ~RtspPeer();
  RtspPeer(const RtspPeer&) = delete;
  RtspPeer& operator=(const RtspPeer&) = delete;

  // Starts the server (/usr/bin/python3, argv only, no shell) on a port the system picks and waits
  // up to 20 s for its ready line. False, with the reason in *error, when it does not come up.
  bool Start(std::string* error = nullptr);
  // Ends the server at once (SIGKILL to its own pid) and reaps it; its connections drop.
  void Kill();
  // Starts the server again on the port it had last (a camera coming back); false as Start.
  bool Restart(std::string* error = nullptr);
  // Stops (SIGSTOP) and resumes (SIGCONT) the server: a camera that hangs without closing.
  void Freeze();
  void Thaw();
  // Asks the server to end (its standard input closes) and waits up to 10 s; its exit status, or
  // -1 when it had to be killed or was not running.
  int Stop();

  bool Running() const { return m_pid > 0; }
  int Port() const { return m_port; }
  // "rtsp://127.0.0.1:<port><path>".
  std::string Url(std::string_view path) const;
  // The errors the server's media met since it started ("<path>: <element>: <message>", one per
  // error the server reported on its standard output so far): a failure of the peer itself.
  std::vector<std::string> MediaErrors();

 private:
  // Held by every member that starts, signals or reaps the server (they call each other).
  std::recursive_mutex m_lock;
  RtspPeerOptions m_options;
  std::atomic<pid_t> m_pid{-1};
  std::atomic<int> m_port{0};
  int m_stdin = -1;   // our end of the server's stdin: it ends when this closes
  int m_stdout = -1;  // our end of the server's stdout, for the ready line and the error reports
  std::string m_unread;  // what the server wrote after its ready line, up to a line's end
  std::vector<std::string> m_mediaErrors;
};

}  // namespace netdev_test
