// A camera of the settings-file drivers on 127.0.0.1: CGI pages answered by path (and query), an
// optional Basic or Digest challenge, and a record of every request with its arrival time, for
// the samsung_cam_v2, acti_cam_v3, stardot_cam and fitivision_cam tests and their lifetime rows.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "netdev_test/http_fake_server.h"

namespace fakes {

struct IniCamRequest {
  std::string method, target, authorization, body;
  std::chrono::steady_clock::time_point at;
};

class FakeIniCamera {
 public:
  // Pages answer the path (without the query); a page's function may look at the whole request.
  using Page = std::function<netdev_test::HttpReply(const netdev_test::HttpRequestRecord&)>;
  FakeIniCamera();
  ~FakeIniCamera();

  int Port() const { return m_http.Port(); }
  netdev_test::HttpFakeServer& Http() { return m_http; }
  // A 200 text page, or a page of its own; a path without a page answers 404.
  void SetPage(const std::string& path, std::string body);
  void SetPage(const std::string& path, Page page);
  // Every request is refused with this status (0: the pages answer).
  void RefuseAll(int status);

  // Every request that reached a page (authorized), in order.
  std::vector<IniCamRequest> Requests();
  std::vector<IniCamRequest> RequestsContaining(const std::string& text);
  bool WaitForRequests(const std::string& text, size_t count, int timeoutMs);
  void Clear();

 private:
  netdev_test::HttpReply Serve(const netdev_test::HttpRequestRecord& r);

  std::mutex m_mutex;
  std::map<std::string, Page> m_pages;
  std::vector<IniCamRequest> m_requests;
  int m_refuse = 0;
  // Last: destroyed first, so no worker still serves while the pages and records go.
  netdev_test::HttpFakeServer m_http;
};

}  // namespace fakes
