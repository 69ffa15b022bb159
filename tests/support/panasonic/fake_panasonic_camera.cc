/*
 * Plays a network camera over HTTP for a driver under test, with answers the test sets. Each
 * connection runs Serve on a server thread: it reads a request, checks the login, records it,
 * picks the answer, waits at a gate if one is set, then sends a single reply or a stream head. A
 * stream goes on in HoldStream, which sends what the test pushes until the connection goes. The
 * setters and the server threads share the state under m_mutex, so a test can change answers while
 * requests come in.
 */
#include "fake_panasonic_camera.h"

#include <strings.h>

#include <chrono>
#include <cstdlib>

#include "common/base64.h"
#include "netdev_test/fake_media.h"
#include "netdev_test/http_fake_server.h"

namespace netdev_test {

namespace {

constexpr size_t kMaxBody = 1 << 20;

// Strips spaces and tabs at both ends, and a carriage return at the back only: " close\r" gives
// "close".
std::string Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return std::string(s);
}

// The first parameter with exactly this name. A missing one reads as empty, so Check hashes or
// compares an empty string for it and needs no case of its own.
std::string Param(const std::vector<std::pair<std::string, std::string>>& params, std::string_view name) {
  for (const auto& [k, v] : params)
    if (k == name) return v;
  return "";
}

const char* StatusText(int status) {
  switch (status) {
    case 200: return "OK";
    case 401: return "Unauthorized";
    case 404: return "Not Found";
    default: return "Error";
  }
}

}  // namespace

// Header names match in either case. The sizes are compared first, since strncasecmp over k.size()
// characters alone would take a shorter name for a match. The first of several equal headers wins.
std::string CameraRequest::Header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (k.size() == name.size() && strncasecmp(k.data(), name.data(), k.size()) == 0) return v;
  return "";
}

// m_server is the last member, so the mutex, the replies and the queues exist before a connection
// can run Serve.
FakePanasonicCamera::FakePanasonicCamera()
    : m_server(std::make_unique<ScriptedTcpServer>([this](TcpConnection& c) { Serve(c); })) {}

// Ends the server while the members its threads use are still alive.
FakePanasonicCamera::~FakePanasonicCamera() { m_server.reset(); }

void FakePanasonicCamera::SetUidReply(std::string body) {
  std::lock_guard<std::mutex> g(m_mutex);
  m_uidReply = std::move(body);
}
void FakePanasonicCamera::SetInfoReply(std::string body) {
  std::lock_guard<std::mutex> g(m_mutex);
  m_infoReply = std::move(body);
}
void FakePanasonicCamera::SetAudioSettingReply(std::string body) {
  std::lock_guard<std::mutex> g(m_mutex);
  m_audioSetting = std::move(body);
}
void FakePanasonicCamera::HoldPage(std::string path, RequestGate* gate) {
  std::lock_guard<std::mutex> g(m_mutex);
  m_gates[std::move(path)] = gate;
}

// A status other than 200 also takes away the page's body or stream; a request without a valid
// login still gets 401 first.
void FakePanasonicCamera::SetStatus(std::string path, int status) {
  std::lock_guard<std::mutex> g(m_mutex);
  m_status[std::move(path)] = status;
}
void FakePanasonicCamera::RequireAuth(Auth auth, std::string user, std::string password) {
  std::lock_guard<std::mutex> g(m_mutex);
  m_auth = auth;
  m_user = std::move(user);
  m_password = std::move(password);
}
void FakePanasonicCamera::SetVideoStream(std::string bytes) {
  std::lock_guard<std::mutex> g(m_mutex);
  m_videoStream = std::move(bytes);
}
// HoldStream reads this again on each pass, so a change reaches streams already open. The bytes of
// SetVideoStream are copied when a request is answered and reach later streams only.
void FakePanasonicCamera::SetVideoRepeat(std::string bytes) {
  std::lock_guard<std::mutex> g(m_mutex);
  m_videoRepeat = std::move(bytes);
}
void FakePanasonicCamera::SetAudioStream(std::string bytes) {
  std::lock_guard<std::mutex> g(m_mutex);
  m_audioStream = std::move(bytes);
}
void FakePanasonicCamera::SetPage(std::string prefix, std::string body) {
  std::lock_guard<std::mutex> g(m_mutex);
  m_pages[std::move(prefix)] = std::move(body);
}
// The buffers stay in m_audioIn after their connections end, so this covers closed connections
// too, one after the other in the order they were opened.
std::string FakePanasonicCamera::AudioReceived() {
  std::lock_guard<std::mutex> g(m_mutex);
  std::string all;
  for (const auto& in : m_audioIn) all += *in;
  return all;
}
std::vector<size_t> FakePanasonicCamera::AudioReceivedPerConnection() {
  std::lock_guard<std::mutex> g(m_mutex);
  std::vector<size_t> counts;
  for (const auto& in : m_audioIn) counts.push_back(in->size());
  return counts;
}
// Only queues the bytes; each connection's own thread sends them on its next pass. A stream that
// HoldStream has not registered yet gets none of them.
void FakePanasonicCamera::PushVideo(std::string bytes) {
  std::lock_guard<std::mutex> g(m_mutex);
  for (auto& [video, queue] : m_pushes)
    if (video) *queue += bytes;
}
void FakePanasonicCamera::PushAudio(std::string bytes) {
  std::lock_guard<std::mutex> g(m_mutex);
  for (auto& [video, queue] : m_pushes)
    if (!video) *queue += bytes;
}

std::vector<CameraRequest> FakePanasonicCamera::Requests() {
  std::lock_guard<std::mutex> g(m_mutex);
  return m_requests;
}

// Requests() returns a copy, so moving entries out of it leaves the record whole.
std::vector<CameraRequest> FakePanasonicCamera::RequestsTo(std::string_view prefix) {
  std::vector<CameraRequest> out;
  for (auto& r : Requests())
    if (std::string_view(r.target).substr(0, prefix.size()) == prefix) out.push_back(std::move(r));
  return out;
}

// Counts from the first request ever recorded, not from this call: to wait for one more after two,
// ask for 3. Returns at once when enough are there already, and false when the time runs out.
bool FakePanasonicCamera::WaitForRequest(std::string_view prefix, size_t count, int timeoutMs) {
  std::unique_lock<std::mutex> g(m_mutex);
  return m_cv.wait_for(g, std::chrono::milliseconds(timeoutMs), [&] {
    size_t n = 0;
    for (const auto& r : m_requests)
      if (std::string_view(r.target).substr(0, prefix.size()) == prefix) ++n;
    return n >= count;
  });
}

// The leading line break ends the part before it, and Content-length counts the body alone,
// without that break.
std::string FakePanasonicCamera::Part(std::string_view type, std::string_view body) {
  return "\r\n--myboundary\r\nContent-type: " + std::string(type) + "\r\nContent-length: " +
         std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
}

std::string FakePanasonicCamera::Jpeg(int width, int height, size_t size) {
  return netdev_test::BaselineJpeg(width, height, size);
}

// Carries no length, so a reader has to find the picture's end by the next boundary.
std::string FakePanasonicCamera::NphPicture(std::string_view jpeg) {
  return "--myboundary\r\nContent-Type: image/jpeg\r\n\r\n" + std::string(jpeg) + "\n";
}

std::string FakePanasonicCamera::StreamHead() {
  return "HTTP/1.0 200 OK\r\nContent-Type: multipart/x-mixed-replace; boundary=myboundary\r\n\r\n";
}

void FakePanasonicCamera::Record(const CameraRequest& r) {
  {
    std::lock_guard<std::mutex> g(m_mutex);
    m_requests.push_back(r);
  }
  m_cv.notify_all();
}

// Reads one request head and its body. False on a timeout, a request line without two separate
// spaces, or a body over kMaxBody; r may then be partly filled.
bool FakePanasonicCamera::ReadRequest(TcpConnection& c, CameraRequest* r, int timeoutMs) {
  std::string head;
  if (!c.ReceiveUntil("\r\n\r\n", &head, timeoutMs)) return false;
  r->connection = c.Index();
  size_t eol = head.find("\r\n");
  std::string line = head.substr(0, eol);
  size_t sp1 = line.find(' '), sp2 = line.rfind(' ');
  if (sp1 == std::string::npos || sp2 <= sp1) return false;
  r->method = line.substr(0, sp1);
  // The target lies between the first and the last space: in "GET /a?b=1 HTTP/1.1" these are at 3
  // and 10, which gives the six characters "/a?b=1".
  r->target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  size_t q = r->target.find('?');
  r->path = r->target.substr(0, q);
  r->query = q == std::string::npos ? "" : r->target.substr(q + 1);
  size_t pos = eol + 2;
  while (pos < head.size()) {
    size_t end = head.find("\r\n", pos);
    if (end == std::string::npos || end == pos) break;
    std::string h = head.substr(pos, end - pos);
    pos = end + 2;
    size_t colon = h.find(':');
    if (colon != std::string::npos) r->headers.emplace_back(Trim(h.substr(0, colon)), Trim(h.substr(colon + 1)));
  }
  const std::string length = r->Header("Content-Length");
  if (!length.empty()) {
    // The size is checked before the body is received, so a huge Content-Length ends the request
    // instead of being waited for.
    const size_t n = std::strtoul(length.c_str(), nullptr, 10);
    if (n > kMaxBody || !c.Receive(n, &r->body, timeoutMs)) return false;
  }
  return true;
}

// Copies the login under the lock and does the comparing and hashing without it, so other
// connections need not wait.
bool FakePanasonicCamera::Check(const CameraRequest& r) const {
  std::string user, password;
  Auth auth;
  {
    std::lock_guard<std::mutex> g(m_mutex);
    auth = m_auth;
    user = m_user;
    password = m_password;
  }
  if (auth == Auth::kNone) return true;
  const std::string value = r.Header("Authorization");
  if (value.rfind("Basic ", 0) == 0) {
    // Digest cameras refuse Basic on the page the talk-back sender asks first.
    if (auth == Auth::kDigest && r.path == "/cgi-bin/getinfo") return false;
    return value.substr(6) == Base64Credentials(user.c_str(), password.c_str());
  }
  // Reached with no Authorization header or with another scheme than Basic; only a Digest camera
  // goes on from here.
  if (auth != Auth::kDigest || value.rfind("Digest ", 0) != 0) return false;
  auto p = ParseDigestParams(value);
  if (Param(p, "username") != user || Param(p, "realm") != kRealm || Param(p, "nonce") != kNonce) return false;
  // The uri must be the whole target with its query, since the response is hashed over it.
  if (Param(p, "uri") != r.target) return false;
  const std::string ha1 = Md5Hex(user + ":" + kRealm + ":" + password);
  const std::string ha2 = Md5Hex(r.method + ":" + Param(p, "uri"));
  // The Digest response for a request with qop. The nonce is fixed and nc is not tracked, so a
  // client may go on using one challenge across connections.
  const std::string expected = Md5Hex(ha1 + ":" + kNonce + ":" + Param(p, "nc") + ":" + Param(p, "cnonce") + ":" +
                                      Param(p, "qop") + ":" + ha2);
  return Param(p, "response") == expected;
}

std::string FakePanasonicCamera::Reply(int status, std::string_view body, bool challenge) const {
  std::string out = "HTTP/1.1 " + std::to_string(status) + " " + StatusText(status) + "\r\n";
  if (challenge)
    out += std::string("WWW-Authenticate: Digest realm=\"") + kRealm + "\", nonce=\"" + kNonce +
           "\", qop=\"auth\"\r\n";
  out += "Content-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + std::string(body);
  return out;
}

// Keeps a stream open until the peer closes, the connection is dropped or a send fails. The queue
// is registered for PushVideo and PushAudio on entry and taken out at the end.
void FakePanasonicCamera::HoldStream(TcpConnection& c, bool video, bool older) {
  auto queue = std::make_shared<std::string>();
  {
    std::lock_guard<std::mutex> g(m_mutex);
    m_pushes.emplace_back(video, queue);
  }
  // The older series' audio connection carries talk-back bytes, not requests.
  std::shared_ptr<std::string> talk;
  if (!video && older) {
    talk = std::make_shared<std::string>();
    std::lock_guard<std::mutex> g(m_mutex);
    m_audioIn.push_back(talk);
  }
  int faultsSeen = 0;
  while (!c.Dropped() && !c.PeerClosed()) {
    std::string pending, repeat;
    {
      std::lock_guard<std::mutex> g(m_mutex);
      // Takes the queued bytes and empties the queue in one step under the lock; the send comes
      // after it, so a slow client holds up neither the test nor other streams.
      pending.swap(*queue);
      if (video) repeat = m_videoRepeat;
    }
    if (!repeat.empty()) pending += m_fault.Next(repeat, &faultsSeen);
    if (!pending.empty() && !c.Send(pending)) break;
    if (talk) {
      std::string in;
      // The wait of up to 20 ms also paces the loop, as ReadRequest does for the other streams.
      if (c.ReceiveSome(&in, 20) > 0) {
        std::lock_guard<std::mutex> g(m_mutex);
        *talk += in;
      }
      continue;
    }
    // Requests on the stream connection itself (the stop requests) are recorded, not answered.
    CameraRequest r;
    if (ReadRequest(c, &r, 20)) Record(r);
  }
  std::lock_guard<std::mutex> g(m_mutex);
  // Finds its own entry by the pointer, as several open streams can have the same video flag.
  for (auto it = m_pushes.begin(); it != m_pushes.end(); ++it)
    if (it->second == queue) {
      m_pushes.erase(it);
      break;
    }
}

void FakePanasonicCamera::Serve(TcpConnection& c) {
  CameraRequest r;
  if (!ReadRequest(c, &r, 5000)) return;
  // Checked before it is recorded, so the record holds the verdict, and recorded before the gate,
  // so WaitForRequest sees a request that is still held there.
  r.authorized = Check(r);
  Record(r);
  int status = 200;
  std::string body = "OK\r\n", stream;
  bool isStream = false, video = false, older = false, digestAuth;
  RequestGate* gate = nullptr;
  {
    // The whole answer is picked under one lock, which is released before the gate: the test can
    // still call the setters while a request waits.
    std::lock_guard<std::mutex> g(m_mutex);
    digestAuth = m_auth == Auth::kDigest;
    if (auto it = m_gates.find(r.path); it != m_gates.end()) gate = it->second;
    if (auto it = m_status.find(r.path); it != m_status.end()) status = it->second;
    size_t longest = 0;
    // Pages match the target with its query, gates and statuses the exact path. With "/Get?Func="
    // and "/Get?Func=Model" both set, a request for the latter gets the longer one's page.
    for (const auto& [prefix, page] : m_pages)
      if (r.target.compare(0, prefix.size(), prefix) == 0 && prefix.size() >= longest) {
        longest = prefix.size();
        body = page;
      }
    const bool audioStart = r.path == "/cgi-bin/audio" && r.query.find("connect=start") != std::string::npos;
    // A page set by the test wins over the built-in answers, even on a stream's path, which then
    // gets a plain reply.
    if (longest > 0) {
    } else if (r.path == "/nphMotionJpeg" || r.path == "/cgi-bin/nphContinuousServerPush") {
      isStream = video = older = true;
      stream = m_videoStream;
    } else if (r.path == "/nphAudio" ||
               (audioStart && r.query.find("mode=") == std::string::npos)) {
      isStream = older = true;
      stream = m_audioStream;
    } else if (r.path == "/cgi-bin/getuid") body = m_uidReply;
    else if (r.path == "/cgi-bin/getinfo") body = m_infoReply;
    else if (r.path == "/cgi-bin/set_audio") body = m_audioSetting;
    else if (r.path == "/cgi-bin/jpeg" && r.query.find("connect=start") != std::string::npos) {
      isStream = video = true;
      stream = m_videoStream;
    } else if (r.path == "/cgi-bin/audio" && r.query.find("connect=start") != std::string::npos &&
               r.query.find("mode=in") != std::string::npos) {
      isStream = true;
      stream = m_audioStream;
    }
  }
  if (gate) gate->Pass();
  // Comes before the login check, so a request with a wrong login is left hanging as well.
  if (status == kNoAnswer) {
    c.WaitForDrop();
    return;
  }
  // Only a Digest camera's 401 carries a challenge; a Basic one's has no WWW-Authenticate header.
  if (!r.authorized) {
    c.Send(Reply(401, "", digestAuth));
    return;
  }
  if (status != 200 || !isStream) {
    c.Send(Reply(status, status == 200 ? body : "", false));
    return;
  }
  if (!c.Send(StreamHead() + stream)) return;
  HoldStream(c, video, older);
}

}  // namespace netdev_test
