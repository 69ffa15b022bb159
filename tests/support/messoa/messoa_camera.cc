/*
 * Serves HTTP on the loopback address: one thread accepts, and each connection gets a worker that
 * reads a single request, checks its credentials, answers it or pushes a multipart stream, and
 * closes the socket. m_mutex guards the worker lists, the open descriptors, the request log and
 * the sensor and input values the CGIs use, while m_stop and the counters are atomic. Shutting
 * down relies on its order: accepting ends first, then the open sockets are shut down, then the
 * workers are joined. The splitters at the end cut recorded files into the frames that a stream
 * loops over.
 */
#include "messoa_camera.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>

namespace fakes {

namespace {

bool SendAll(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a client that has
    // gone into an error return instead of a SIGPIPE that would end the process.
    ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

std::string Base64(const std::string& in) {
  // EVP_EncodeBlock also writes a terminating NUL, so the buffer has one byte more than the text:
  // 3 bytes in give 4 * 1 + 1 = 5. The returned length leaves the NUL out, and the resize drops
  // it.
  std::string out(4 * ((in.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(in.data()), static_cast<int>(in.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

// The value runs to the next "&" or space, so "/cgi-bin/io/input.cgi?check=1" gives "1" for
// "check". A missing key and an empty value both give an empty string.
std::string QueryValue(const std::string& target, const std::string& key) {
  size_t at = target.find(key + "=");
  if (at == std::string::npos) return {};
  size_t start = at + key.size() + 1;
  size_t end = target.find_first_of("& ", start);
  return target.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

std::string Ok(const std::string& body) {
  return "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\n\r\n" + body;
}

}  // namespace

MessoaCamera::MessoaCamera(MessoaCameraConfig config) : m_config(std::move(config)) {}

MessoaCamera::~MessoaCamera() { Stop(); }

bool MessoaCamera::Start(int port) {
  m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (m_listen < 0) return false;
  int one = 1;
  ::setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  if (::bind(m_listen, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(m_listen, 16) != 0) {
    ::close(m_listen);
    m_listen = -1;
    return false;
  }
  // Asks the socket for its port, since a bind to port 0 leaves the choice to the system.
  socklen_t len = sizeof a;
  ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&a), &len);
  m_port = ntohs(a.sin_port);
  m_acceptThread = std::thread([this] { AcceptLoop(); });
  return true;
}

void MessoaCamera::Stop() {
  // The destructor calls Stop too, so a second call has to return before it joins or closes
  // anything again.
  if (m_stop.exchange(true)) return;
  if (m_listen >= 0) ::shutdown(m_listen, SHUT_RDWR);
  // Once this thread is gone no new connection can appear, so DropStreams below reaches every open
  // socket. The listening descriptor is closed only later, as the loop polls it until it ends.
  if (m_acceptThread.joinable()) m_acceptThread.join();
  DropStreams();
  std::vector<std::thread> workers;
  {
    std::lock_guard<std::mutex> g(m_mutex);
    // The threads are joined outside the lock because each worker takes m_mutex to finish; joining
    // under it would deadlock.
    workers.swap(m_workers);
  }
  for (auto& t : workers) t.join();
  {
    std::lock_guard<std::mutex> g(m_mutex);
    m_finished.clear();
  }
  if (m_listen >= 0) ::close(m_listen);
  m_listen = -1;
}

size_t MessoaCamera::WorkerThreads() {
  std::lock_guard<std::mutex> g(m_mutex);
  return m_workers.size();
}

void MessoaCamera::AcceptLoop() {
  while (!m_stop) {
    pollfd p{m_listen, POLLIN, 0};
    // The 100 ms limit lets the loop look at m_stop again when no client comes.
    if (::poll(&p, 1, 100) <= 0) continue;
    int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // Finished workers are joined as the camera goes, so a long run keeps no dead threads.
    std::vector<std::thread> done;
    {
      std::lock_guard<std::mutex> g(m_mutex);
      for (auto it = m_workers.begin(); it != m_workers.end();) {
        if (std::find(m_finished.begin(), m_finished.end(), it->get_id()) != m_finished.end()) {
          // The id goes together with its thread: the system may reuse an id after the join, and a
          // stale one would make a live worker look finished.
          m_finished.erase(std::find(m_finished.begin(), m_finished.end(), it->get_id()));
          done.push_back(std::move(*it));
          it = m_workers.erase(it);
        } else {
          ++it;
        }
      }
    }
    for (auto& t : done) t.join();
    // Held until the worker is in the list. A worker that ends at once waits for this lock, so its
    // id never reaches m_finished before its thread is in m_workers.
    std::lock_guard<std::mutex> g(m_mutex);
    m_openFds.push_back(fd);
    m_workers.emplace_back([this, fd] {
      Serve(fd);
      std::lock_guard<std::mutex> g2(m_mutex);
      // Forgets the descriptor before closing it, under one lock, so DropStreams cannot shut down
      // a newer connection that was given the same number.
      m_openFds.erase(std::remove(m_openFds.begin(), m_openFds.end(), fd), m_openFds.end());
      ::close(fd);
      m_finished.push_back(std::this_thread::get_id());
    });
  }
}

void MessoaCamera::DropStreams() {
  std::lock_guard<std::mutex> g(m_mutex);
  // Only shuts the sockets down, which makes the workers' blocked calls return; each worker still
  // closes its own descriptor.
  for (int fd : m_openFds) ::shutdown(fd, SHUT_RDWR);
}

std::vector<std::string> MessoaCamera::Requests() {
  std::lock_guard<std::mutex> g(m_mutex);
  return m_requests;
}

int MessoaCamera::SensorValue(const std::string& name) {
  std::lock_guard<std::mutex> g(m_mutex);
  auto it = m_config.sensor.find(name);
  // A name the camera has no setting for gives -1.
  return it == m_config.sensor.end() ? -1 : it->second;
}

bool MessoaCamera::Authorized(const std::string& headers) const {
  const std::string expected = "Authorization: Basic " + Base64(m_config.user + ":" + m_config.password);
  // The line end belongs to the match, so a longer credential that merely begins with the expected
  // one is refused.
  return headers.find(expected + "\r\n") != std::string::npos;
}

void MessoaCamera::Serve(int fd) {
  std::string head;
  char c;
  // Reads byte by byte up to the blank line or 8192 bytes. A client that is silent for 5 seconds
  // or closes early gets no answer and leaves no entry in the log.
  while (head.size() < 8192 && head.find("\r\n\r\n") == std::string::npos) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 5000) <= 0 || ::recv(fd, &c, 1, 0) != 1) return;
    head.push_back(c);
  }
  const std::string line = head.substr(0, head.find("\r\n"));
  {
    std::lock_guard<std::mutex> g(m_mutex);
    // Logged before the credentials are checked, so refused requests count as well.
    m_requests.push_back(line);
  }
  std::istringstream ls(line);
  std::string method, target;
  ls >> method >> target;
  if (!Authorized(head)) {
    SendAll(fd, "HTTP/1.0 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"camera\"\r\n\r\n401 Unauthorized\r\n");
    return;
  }
  const std::string path = target.substr(0, target.find('?'));
  if (path == "/cgi-bin/admin/param.cgi") {
    std::string body;
    std::lock_guard<std::mutex> g(m_mutex);
    if (QueryValue(target, "action") == "update") {
      // Goes through the settings the camera has, so an update of an unknown name changes nothing
      // yet is answered OK. A setting the request leaves out keeps its value.
      for (auto& [name, value] : m_config.sensor) {
        std::string v = QueryValue(target, "ImageSource.Sensor." + name);
        if (!v.empty()) value = std::atoi(v.c_str());
      }
      body = "OK\r\n";
    } else if (target.find("group=System.ModelType") != std::string::npos) {
      body = m_config.modelType == MessoaCameraConfig::kNicModel
                 ? "ModelName=NIC835 version 30\r\n"
                 : "System.ModelType=" + std::to_string(m_config.modelType) + "\r\n";
    } else if (target.find("group=System.Version.App") != std::string::npos) {
      body = "System.Version.App=" + m_config.firmware + "\r\n";
    } else if (target.find("group=Audio&group=Image") != std::string::npos) {
      body = "Audio.Enabled=yes\r\n" + m_config.imageReply;
    } else if (target.find("group=ImageSource") != std::string::npos) {
      for (const auto& [name, value] : m_config.sensor)
        body += "ImageSource.Sensor." + name + "=" + std::to_string(value) + "\r\n";
    }
    SendAll(fd, Ok(body));
    return;
  }
  if (path == "/cgi-bin/admin/ptz.cgi" || path == "/cgi-bin/io/output.cgi") {
    SendAll(fd, Ok("OK\r\n"));
    return;
  }
  if (path == "/cgi-bin/io/input.cgi") {
    int port = std::atoi(QueryValue(target, "check").c_str());
    std::lock_guard<std::mutex> g(m_mutex);
    // The index operator adds an input that is not configured with the value 0, so asking for one
    // answers 0 and changes the map, which the lock covers.
    SendAll(fd, Ok("Input" + std::to_string(port) + "=" + std::to_string(m_config.inputs[port]) + "\r\n"));
    return;
  }
  if (path == "/ipcam/mjpeg.cgi" || path == "/ipcam/mjpegcif.cgi" || path == "/cgi-bin/mjpg/getstream.cgi") {
    StreamParts(fd, "image/jpeg");
    return;
  }
  if (path == "/ipcam/avc.cgi" || path == "/ipcam/avccif.cgi") {
    StreamParts(fd, "image/avc");
    return;
  }
  if (path == "/ipcam/mpeg4.cgi" || path == "/ipcam/mpeg4cif.cgi") {
    StreamParts(fd, "image/mpeg4");
    return;
  }
  SendAll(fd, "HTTP/1.0 404 Not Found\r\n\r\n");
}

void MessoaCamera::StreamParts(int fd, const std::string& kind) {
  const std::vector<std::string>& frames =
      kind == "image/jpeg" ? m_config.jpegFrames : kind == "image/avc" ? m_config.h264Frames : m_config.mpeg4Frames;
  ++m_streams;
  // The raw bytes bring their own header, so nothing is put before them, and the connection ends
  // after them.
  if (!m_config.rawStream.empty()) {
    SendAll(fd, m_config.rawStream);
    return;
  }
  if (!SendAll(fd, "HTTP/1.0 200 OK\r\nContent-Type: multipart/x-mixed-replace;boundary=myboundary\r\n\r\n")) return;
  // At 25 fps this is 40000 microseconds; a rate of 0 or less counts as 1, which avoids a division
  // by zero.
  const auto interval = std::chrono::microseconds(1000000 / std::max(1, m_config.fps));
  auto next = std::chrono::steady_clock::now();
  int seen = 0;
  // Without frames of this kind the client gets the header alone and then the close.
  for (int sent = 0; !m_stop && !frames.empty(); ++sent) {
    if (m_config.framesPerConnection && sent >= m_config.framesPerConnection) return;
    const std::string& f = frames[static_cast<size_t>(sent) % frames.size()];
    std::string part = "\r\n--myboundary\r\nContent-Type: " + kind + "\r\nContent-Length: " +
                       std::to_string(f.size()) + "\r\n";
    if (kind != "image/jpeg")
      part += "X-Framerate: " + (m_config.fpsText.empty() ? std::to_string(m_config.fps) : m_config.fpsText) + "\r\n";
    part += "X-Resolution: " + std::to_string(m_config.width) + "*" + std::to_string(m_config.height) + "\r\n\r\n";
    // The filter sees header and picture as one string, and seen lives as long as this connection.
    if (!SendAll(fd, m_config.partFilter ? m_config.partFilter(part + f, &seen) : part + f)) return;
    ++m_framesSent;
    if (!m_config.audioPart.empty()) {
      std::string audio = "\r\n--myboundary\r\nContent-Type: audio/wav\r\nContent-Length: " +
                          std::to_string(m_config.audioPart.size()) + "\r\nX-Codec: G711\r\n\r\n" + m_config.audioPart;
      if (!SendAll(fd, audio)) return;
    }
    // Steps from the planned time, not from now, so the time spent sending does not slow the frame
    // rate.
    next += interval;
    std::this_thread::sleep_until(next);
  }
}

std::vector<std::string> SplitJpegStream(const std::string& b) {
  std::vector<std::string> out;
  size_t start = b.find("\xFF\xD8");
  while (start != std::string::npos) {
    size_t end = b.find("\xFF\xD9", start + 2);
    // An image without its end marker is dropped; bytes between two images are skipped.
    if (end == std::string::npos) break;
    out.push_back(b.substr(start, end + 2 - start));
    start = b.find("\xFF\xD8", end + 2);
  }
  return out;
}

std::vector<std::string> SplitH264AccessUnits(const std::string& b) {
  std::vector<std::string> out;
  // The length is given because the literal starts with NUL bytes, which would otherwise end it at
  // once.
  const std::string aud("\x00\x00\x00\x01\x09", 5);
  size_t start = b.find(aud);
  while (start != std::string::npos) {
    size_t next = b.find(aud, start + aud.size());
    // Each unit starts with its delimiter and the last takes the rest of the data; bytes before
    // the first delimiter are lost.
    out.push_back(b.substr(start, next == std::string::npos ? std::string::npos : next - start));
    start = next;
  }
  return out;
}

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace fakes
