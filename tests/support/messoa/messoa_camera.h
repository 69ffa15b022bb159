// A simulated MESSOA camera on 127.0.0.1: param.cgi identification and settings, PTZ and I/O
// CGIs, and server-push video (MJPEG, H.264 or MPEG-4 parts with optional audio parts), all
// behind HTTP Basic authorization. Records every request line.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace fakes {

struct MessoaCameraConfig {
  std::string user = "admin";
  std::string password = "secret";
  // System.ModelType answered by the camera; kNicModel answers the NIC-family reply instead.
  static constexpr int kNicModel = -1000;
  int modelType = 1;
  std::string firmware = "AP_01-00-60_2M_MS00";
  // Body of the Audio&Image group reply.
  std::string imageReply =
      "Image.Appearance.StreamModeEnum=MJPEG(640x480),MPEG4_1(640x480),MPEG4_2(320x240)\r\n"
      "Image.Appearance.Mpeg41FrameRate=0\r\n";
  std::map<std::string, int> sensor = {{"Contrast", 128}, {"Brightness", 100}, {"Hue", 60}, {"Saturation", 90}};
  std::map<int, int> inputs = {{1, 0}};
  // Frames sent on the server-push streams, in a loop.
  std::vector<std::string> jpegFrames;
  std::vector<std::string> h264Frames;
  std::vector<std::string> mpeg4Frames;
  std::string audioPart;  // sent after every video frame when not empty
  int width = 640, height = 480, fps = 25;
  std::string fpsText;  // sent as the X-Framerate value in place of fps when not empty
  // Frames per stream connection before the camera closes it (0: no limit).
  int framesPerConnection = 0;
  // When not empty, the whole reply of every video stream request (another server's bytes, its
  // header included); the connection closes after it.
  std::string rawStream;
  // When set, what a video stream sends in place of each of its parts (header and picture); *seen
  // is the stream's own, 0 when it opens.
  std::function<std::string(const std::string& part, int* seen)> partFilter;
};

class MessoaCamera {
 public:
  explicit MessoaCamera(MessoaCameraConfig config);
  ~MessoaCamera();
  MessoaCamera(const MessoaCamera&) = delete;
  MessoaCamera& operator=(const MessoaCamera&) = delete;

  // Binds 127.0.0.1 at port (0: an ephemeral one) and starts serving.
  bool Start(int port = 0);
  void Stop();
  int Port() const { return m_port; }

  std::vector<std::string> Requests();  // request lines ("GET /... HTTP/1.1")
  int StreamConnections() const { return m_streams.load(); }
  int FramesSent() const { return m_framesSent.load(); }
  // Connection threads not joined yet; finished ones are joined as new connections come.
  size_t WorkerThreads();
  // Closes every open stream connection (the camera "drops" its clients).
  void DropStreams();
  MessoaCameraConfig& Config() { return m_config; }
  int SensorValue(const std::string& name);

 private:
  void AcceptLoop();
  void Serve(int fd);
  void StreamParts(int fd, const std::string& kind);
  bool Authorized(const std::string& headers) const;

  MessoaCameraConfig m_config;
  int m_listen = -1;
  int m_port = 0;
  std::atomic<bool> m_stop{false};
  std::thread m_acceptThread;
  std::mutex m_mutex;
  std::vector<std::thread> m_workers;
  std::vector<std::thread::id> m_finished;  // workers that have served their connection
  std::vector<int> m_openFds;
  std::vector<std::string> m_requests;
  std::atomic<int> m_streams{0};
  std::atomic<int> m_framesSent{0};
};

// Splits a concatenation of JPEG images (as `ffmpeg -f mjpeg` writes) into frames.
std::vector<std::string> SplitJpegStream(const std::string& bytes);
// Splits an H.264 Annex B stream into access units at its access unit delimiters (NAL type 9, as
// `ffmpeg -bsf:v h264_metadata=aud=insert` writes them); a stream without them gives no frames.
std::vector<std::string> SplitH264AccessUnits(const std::string& bytes);
std::string ReadFile(const std::string& path);

}  // namespace fakes
