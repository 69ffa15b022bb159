// hikvision_cam's search inside a network namespace: the ONVIF search's cameras kept when their
// text begins with the brand (any letter case) or names a model the INI file knows; "Model" left
// out.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "fake_onvif_device.h"
#include "fake_ws_discovery.h"
#include "hikvision_device.h"
#include "host/stand_in_host.h"

namespace {

using netdev_test::FakeOnvifDevice;
using netdev_test::FakeOnvifIdentity;
using netdev_test::FakeWsDiscovery;
using netdev_test::WsDiscoveryAnswer;

std::unique_ptr<FakeOnvifDevice> Camera(const char* manufacturer, const char* model) {
  auto d = std::make_unique<FakeOnvifDevice>();
  FakeOnvifIdentity id;
  id.manufacturer = manufacturer;
  id.model = model;
  d->SetIdentity(id);
  return d;
}

WsDiscoveryAnswer At(const std::string& from, int port) {
  WsDiscoveryAnswer a;
  a.from = from;
  a.reply = [from, port](const std::string& probe) {
    return FakeWsDiscovery::ProbeMatches(probe, "http://" + from + ":" + std::to_string(port) + "/onvif/device_service",
                                         "");
  };
  return a;
}

TEST(HikvisionSearch, BrandInOtherCaseKeptModelDropped) {
  host::HostFolder folder;
  const auto ours = Camera("HIKVISION", "DS-2CD2142FWD"), model = Camera("Hikvision", "Model"),
             other = Camera("Acme", "AV-100");
  FakeWsDiscovery responder({At("127.0.0.1", ours->Port()), At("127.0.0.2", model->Port()),
                             At("127.0.0.3", other->Port())});
  ASSERT_TRUE(responder.Listening());
  auto* dev = new CHikvisionDevice;
  dev->NonDelegatingAddRef();
  dev->SetDescriptionFiles(host::BinFolder() + "hikvision_cam.ini", host::BinFolder() + "none.inc");
  // The ONVIF search lists the maker's cameras under [brand] manufacturer_name; the driver keeps
  // those of its brand and the models it knows, and drops "Model".
  dev->BindSecurityAddOn("");
  int count = -1;
  ASSERT_EQ(dev->SearchIPCam(0, &count), S_OK);
  std::vector<std::string> listed;
  for (int i = 0; i < count; ++i) listed.push_back(dev->m_SearchedDevList.At(i)->model);
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed, (std::vector<std::string>{"Hikvision - DS-2CD2142FWD"}));
  delete dev;
}

}  // namespace
