#include "netdev_test/http_fake_server.h"

#include <httplib.h>
#include <strings.h>

#include <chrono>

#include "common/base64.h"

namespace netdev_test {

namespace {
bool SameText(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// The first match wins. An absent key and an empty value both give an empty string.
std::string ParamOf(const std::vector<std::pair<std::string, std::string>>& params, std::string_view key) {
  for (const auto& [k, v] : params)
    if (SameText(k, key)) return v;
  return {};
}
// The queue the server asks for each time it listens: the fake's own workers, which outlive it.
class WorkerQueue : public httplib::TaskQueue {
 public:
  explicit WorkerQueue(httplib::ThreadPool& workers) : m_workers(workers) {}
  void enqueue(std::function<void()> fn) override { m_workers.enqueue(std::move(fn)); }
  // Does nothing because the server calls it when listening ends, while the workers belong to the
  // fake and are ended by its destructor.
  void shutdown() override {}

 private:
  httplib::ThreadPool& m_workers;
};
}  // namespace

std::string HttpRequestRecord::Header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (SameText(k, name)) return v;
  return {};
}

// Tells a header sent with an empty value from one not sent, which Header cannot.
bool HttpRequestRecord::HasHeader(std::string_view name) const {
  for (const auto& h : headers)
    if (SameText(h.first, name)) return true;
  return false;
}

HttpFakeServer::HttpFakeServer() : m_server(std::make_unique<httplib::Server>()) {
  auto handler = [this](const httplib::Request& req, httplib::Response& res) {
    HttpRequestRecord r;
    r.method = req.method;
    r.target = req.target;
    size_t q = req.target.find('?');
    // For "/a?b=1" the path is "/a" and the query "b=1". Without a '?' q is npos and the path is
    // the whole target.
    r.path = req.target.substr(0, q);
    r.query = q == std::string::npos ? "" : req.target.substr(q + 1);
    // cpp-httplib adds these four entries itself; the client did not send them, so they stay out
    // of the record.
    for (const auto& [k, v] : req.headers)
      if (k != "REMOTE_ADDR" && k != "REMOTE_PORT" && k != "LOCAL_ADDR" && k != "LOCAL_PORT")
        r.headers.emplace_back(k, v);
    r.body = req.body;
    HttpReply reply = Handle(r);
    res.status = reply.status;
    for (const auto& [k, v] : reply.headers) res.set_header(k, v);
    res.set_content(reply.body, reply.contentType);
  };
  // A pattern that matches every path leaves the choice to Handle, so routes can be added while
  // the server runs.
  m_server->Get(".*", handler);
  m_server->Post(".*", handler);
  m_server->Put(".*", handler);
  m_server->Delete(".*", handler);
  m_server->Options(".*", handler);
  m_server->Patch(".*", handler);
  m_workers = std::make_unique<httplib::ThreadPool>(CPPHTTPLIB_THREAD_POOL_COUNT);
  // The server owns and deletes the queue it gets here, so it is given a thin wrapper and not the
  // pool.
  m_server->new_task_queue = [this] { return new WorkerQueue(*m_workers); };
  // Binding before the thread starts makes the port known when the constructor returns.
  m_port = m_server->bind_to_any_port("127.0.0.1");
  m_thread = std::thread([this] {
    m_server->listen_after_bind();
    m_listenReturned = true;
  });
}

HttpFakeServer::~HttpFakeServer() {
  // stop() is a no-op until the accept loop runs, so wait for it to begin (or to have failed).
  while (!m_server->is_running() && !m_listenReturned)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  m_server->stop();
  // The listening thread hands connections to the workers, so it must have ended before they shut
  // down.
  m_thread.join();
  m_workers->shutdown();  // the requests in hand are answered first
}

// Handle searches from the newest route back, so a later call overrides an earlier one for the
// same method and path. The method "*" matches any, and the path is compared whole, without the
// query.
void HttpFakeServer::On(std::string method, std::string path, HttpResponder responder) {
  std::lock_guard<std::mutex> g(m_mutex);
  m_routes.push_back(Route{std::move(method), std::move(path), std::move(responder)});
}

void HttpFakeServer::OnAny(HttpResponder responder) {
  std::lock_guard<std::mutex> g(m_mutex);
  m_fallback = std::move(responder);
}

void HttpFakeServer::RequireBasic(std::string user, std::string password, std::string realm) {
  std::lock_guard<std::mutex> g(m_mutex);
  m_auth = Auth::Basic;
  m_user = std::move(user);
  m_password = std::move(password);
  m_realm = std::move(realm);
}

void HttpFakeServer::RequireDigest(std::string user, std::string password, DigestOptions options) {
  std::lock_guard<std::mutex> g(m_mutex);
  m_auth = Auth::Digest;
  m_user = std::move(user);
  m_password = std::move(password);
  m_digest = std::move(options);
  // Read from m_digest because options has already been moved from.
  m_realm = m_digest.realm;
}

void HttpFakeServer::RequireNoAuth() {
  std::lock_guard<std::mutex> g(m_mutex);
  m_auth = Auth::None;
}

// With one request allowed per connection, cpp-httplib closes it after the reply.
void HttpFakeServer::CloseAfterEachReply() { m_server->set_keep_alive_max_count(1); }

// Runs under m_mutex, held by Handle, and sets r.user only on success. The split is at the first
// colon, so a password may hold colons: "admin:a:b" is user admin with password a:b.
bool HttpFakeServer::CheckBasic(HttpRequestRecord& r) const {
  std::string value = r.Header("Authorization");
  if (value.size() < 6 || !SameText(std::string_view(value).substr(0, 6), "Basic ")) return false;
  CBase64Codec codec;
  if (!codec.Decode(value.c_str() + 6)) return false;
  std::string decoded(reinterpret_cast<const char*>(codec.GetDecodedData()), codec.GetDecodedLength());
  size_t colon = decoded.find(':');
  if (colon == std::string::npos) return false;
  if (decoded.substr(0, colon) != m_user || decoded.substr(colon + 1) != m_password) return false;
  r.user = m_user;
  return true;
}

// Recomputes the response from the expected credentials and compares it with the client's; nc and
// cnonce enter the hash as the client sent them. Runs under m_mutex like CheckBasic.
bool HttpFakeServer::CheckDigest(HttpRequestRecord& r) const {
  auto p = ParseDigestParams(r.Header("Authorization"));
  if (p.empty()) return false;
  const std::string user = ParamOf(p, "username"), uri = ParamOf(p, "uri"), response = ParamOf(p, "response");
  // cpp-httplib hands header values over percent-decoded, so a uri holding escapes arrives decoded:
  // it stands for the target as sent, over which the client computed its response.
  if (user != m_user || ParamOf(p, "realm") != m_digest.realm || ParamOf(p, "nonce") != m_digest.nonce ||
      (uri != r.target && uri != httplib::detail::decode_url(r.target, false)))
    return false;
  const std::string algorithm = ParamOf(p, "algorithm");
  // A missing algorithm means MD5 in Digest authentication.
  if (!algorithm.empty() && !SameText(algorithm, "MD5")) return false;
  const std::string ha1 = Md5Hex(m_user + ":" + m_digest.realm + ":" + m_password);
  // Hashes the target as sent and not the uri parameter, which may have arrived decoded.
  const std::string ha2 = Md5Hex(r.method + ":" + r.target);
  std::string expected;
  if (m_digest.qop) {
    const std::string qop = ParamOf(p, "qop"), nc = ParamOf(p, "nc"), cnonce = ParamOf(p, "cnonce");
    if (qop != "auth" || nc.empty() || cnonce.empty()) return false;
    expected = Md5Hex(ha1 + ":" + m_digest.nonce + ":" + nc + ":" + cnonce + ":auth:" + ha2);
  } else {
    expected = Md5Hex(ha1 + ":" + m_digest.nonce + ":" + ha2);
  }
  if (!SameText(response, expected)) return false;
  r.user = user;
  return true;
}

// Must agree with CheckDigest: without qop in the challenge, the check expects the short hash that
// leaves out nc and cnonce.
std::string HttpFakeServer::Challenge() const {
  if (m_auth == Auth::Basic) return "Basic realm=\"" + m_realm + "\"";
  std::string c = "Digest realm=\"" + m_digest.realm + "\", ";
  if (m_digest.qop) c += "qop=\"auth\", ";
  c += "nonce=\"" + m_digest.nonce + "\", opaque=\"" + m_digest.opaque + "\", algorithm=MD5";
  return c;
}

// The responder is copied under the lock but called without it, so a slow one does not hold up
// other requests and one that calls back into this object does not deadlock. Refused requests are
// logged too, and the logging comes before the reply, so a client holding its answer can find its
// request.
HttpReply HttpFakeServer::Handle(HttpRequestRecord& r) {
  HttpResponder responder;
  HttpReply reply;
  {
    std::lock_guard<std::mutex> g(m_mutex);
    if (m_auth == Auth::Basic) r.authorized = CheckBasic(r);
    if (m_auth == Auth::Digest) r.authorized = CheckDigest(r);
    if (!r.authorized) {
      reply.status = 401;
      reply.body = "401 Unauthorized";
      reply.headers.emplace_back("WWW-Authenticate", Challenge());
    } else {
      for (auto it = m_routes.rbegin(); it != m_routes.rend() && !responder; ++it)
        if ((it->method == "*" || it->method == r.method) && it->path == r.path) responder = it->responder;
      if (!responder) responder = m_fallback;
    }
    m_requests.push_back(r);
  }
  // Waiters wake before the reply is made, so a test may run ahead of its client here.
  m_cv.notify_all();
  if (!r.authorized) return reply;
  if (!responder) return HttpReply{404, "404 Not Found", "text/plain", {}};
  return responder(r);
}

std::vector<HttpRequestRecord> HttpFakeServer::Requests() {
  std::lock_guard<std::mutex> g(m_mutex);
  return m_requests;
}

size_t HttpFakeServer::RequestCount() {
  std::lock_guard<std::mutex> g(m_mutex);
  return m_requests.size();
}

// Counts the requests logged since the last Clear, refused ones included. Returns at once if there
// are enough, and false on time-out.
bool HttpFakeServer::WaitForRequests(size_t count, int timeoutMs) {
  std::unique_lock<std::mutex> g(m_mutex);
  return m_cv.wait_for(g, std::chrono::milliseconds(timeoutMs), [&] { return m_requests.size() >= count; });
}

// Empties only the log; routes and authentication stay.
void HttpFakeServer::Clear() {
  std::lock_guard<std::mutex> g(m_mutex);
  m_requests.clear();
}

}  // namespace netdev_test
