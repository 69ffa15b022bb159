// A UPnP device as a finder meets it on the LAN: an SSDP responder on 239.255.255.250:1900 that
// answers M-SEARCH, and an HTTP server with description documents. The responder joins the group
// on "lo", so it is meant for a network namespace of the test's own (run_in_netns.sh).
#pragma once

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
}

namespace fake_upnp {

// Serves fixed bodies by path on one address of "lo" and counts the requests per path; on the
// given port (inside a test's own namespace), else on one the system picks.
class DescriptionServer {
 public:
  explicit DescriptionServer(const std::string& address = "127.0.0.1", int port = 0);
  ~DescriptionServer();
  bool Running() const { return m_port > 0; }
  int Port() const { return m_port; }
  void Serve(const std::string& path, const std::string& body);
  // "http://<address>:<port><path>"
  std::string Url(const std::string& path) const;
  int Requests(const std::string& path);
  int TotalRequests();

 private:
  std::string m_address;
  std::unique_ptr<httplib::Server> m_server;
  std::thread m_thread;
  std::atomic<bool> m_listenReturned{false};
  int m_port = 0;
  std::mutex m_mutex;
  std::map<std::string, std::string> m_bodies;
  std::map<std::string, int> m_requests;
};

// Answers every M-SEARCH whose ST is an answer's ST (or "ssdp:all") with that answer, from
// 127.0.0.1:1900 to the searcher, in the order the answers were added.
class SsdpResponder {
 public:
  struct Answer {
    std::string st, location, usn;
  };
  SsdpResponder();
  ~SsdpResponder();
  bool Running() const { return m_fd >= 0; }
  void AddAnswer(const std::string& st, const std::string& location, const std::string& usn);
  int Searches();
  // Waits until at least n M-SEARCH requests have arrived.
  bool WaitForSearches(int n, int timeoutMs);

 private:
  void Run();
  int m_fd = -1;
  int m_wake = -1;
  std::thread m_thread;
  std::mutex m_mutex;
  std::condition_variable m_cv;
  std::vector<Answer> m_answers;
  int m_searches = 0;
};

// A minimal valid root device description.
std::string Description(const std::string& udn, const std::string& friendlyName, const std::string& manufacturer,
                        const std::string& manufacturerUrl, const std::string& modelName,
                        const std::string& modelNumber, const std::string& presentationUrl,
                        const std::string& deviceType = "urn:schemas-upnp-org:device:Basic:1");

}  // namespace fake_upnp
