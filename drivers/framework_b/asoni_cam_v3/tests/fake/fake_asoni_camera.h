// An Asoni camera on 127.0.0.1 for the asoni_cam_v3 tests: its vb.htm page, which answers each
// bare key of the query with "key=value" on a line of its own and stores each "key=value" item,
// behind Basic authorization. Every authorized request is recorded in order; the page can be
// made to refuse.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "netdev_test/http_fake_server.h"
#include "netdev_test/request_gate.h"

namespace fakes {

struct AsoniCameraConfig {
  std::string user = "admin";
  std::string password = "admin";
  // The page's values (the identification's included).
  std::map<std::string, std::string> values = {
      {"manufacturer", "Asoni"},     {"modelname", "CAM5M"},     {"macaddress", "00:11:22:33:44:55"},
      {"videosource", "0"},          {"VideoResolution1", "1080P"}, {"bitrate1", "4000"},
      {"ratecontrol1", "2"},         {"framerate1", "15"},       {"VideoGop1", "30"},
      {"VideoResolution2", "270P"},  {"bitrate2", "512"},        {"ratecontrol2", "1"},
      {"framerate2", "10"},          {"VideoGop2", "20"}};
};

class FakeAsoniCamera {
 public:
  explicit FakeAsoniCamera(AsoniCameraConfig config = {});

  int Port() const { return m_http.Port(); }
  netdev_test::HttpFakeServer& Http() { return m_http; }
  // The targets of the authorized requests, in order (path and query as sent).
  std::vector<std::string> Targets();
  std::string Value(const std::string& key);
  void SetValue(const std::string& key, const std::string& value);
  // 404 for vb.htm from now on (refused: true) or again answered.
  void Refuse(bool refused);
  // From now on every request that sets a value waits at gate before it is taken (null: none
  // waits); the gate outlives the requests that wait at it.
  void HoldSettings(netdev_test::RequestGate* gate) { m_settingsGate = gate; }

 private:
  netdev_test::HttpReply Serve(const netdev_test::HttpRequestRecord& r);

  AsoniCameraConfig m_config;
  std::mutex m_mutex;
  bool m_refused = false;
  std::atomic<netdev_test::RequestGate*> m_settingsGate{nullptr};
  // Last: destroyed first, while the state its handlers use still lives.
  netdev_test::HttpFakeServer m_http;
};

}  // namespace fakes
