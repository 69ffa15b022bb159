// A fake TRUEN camera on 127.0.0.1: the httpapi pages (system, video, network, audio as texts the
// test sets), image writes, PTZ, input and output states, each request recorded. Every request but
// the video, network and audio pages needs the Basic login the test names; others get 401.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "netdev_test/http_fake_server.h"

namespace fakes {

class FakeTruenCamera {
 public:
  FakeTruenCamera(std::string user, std::string password);
  int Port() const { return m_http.Port(); }
  netdev_test::HttpFakeServer& Http() { return m_http; }

  // The body of ReadParam's page (system, video, network, audio); a page not set answers 404.
  void SetPage(const std::string& page, std::string body);
  // The body GetState answers.
  void SetStates(std::string body);
  // The settings pages too need the login (the camera's own pages refuse the host then).
  void ProtectSettingsPages() { m_protectSettings = true; }
  // Every request answers 401 from now on (a login changed at the camera).
  void RefuseAll() { m_refuseAll = true; }

  // Targets (path and query) of the requests, in order, and the users they came as ("" without
  // a login or with a wrong one).
  struct Request {
    std::string target, user;
    bool authorized = false;
  };
  std::vector<Request> Requests();
  std::vector<Request> RequestsContaining(const std::string& text);

 private:
  netdev_test::HttpReply Serve(const netdev_test::HttpRequestRecord& r);

  const std::string m_user, m_password;
  std::mutex m_mutex;
  std::map<std::string, std::string> m_pages;
  std::string m_states = "GIS_SENSOR1=0\r\nGIS_ALARM1=0\r\n";
  std::atomic<bool> m_protectSettings{false}, m_refuseAll{false};
  std::vector<Request> m_requests;
  // Last: destroyed first, so no worker still serves while the members it uses go.
  netdev_test::HttpFakeServer m_http;
};

}  // namespace fakes
