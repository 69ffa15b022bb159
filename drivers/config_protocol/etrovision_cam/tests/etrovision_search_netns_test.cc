// The driver's search over the encp discovery, inside a network namespace of the test's own: the
// fake responder answers the broadcast searches with device descriptions, and the driver lists the
// models it knows under their brands.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <string>
#include <utility>

#include "encp_discovery_responder.h"
#include "etrovision_device.h"
#include "host/stand_in_host.h"

namespace {

using netdev_test::EncpDescription;
using netdev_test::EncpDescriptionBytes;

TEST(EtrovisionSearch, ListsTheModelsItKnowsUnderTheirBrands) {
  host::HostFolder folder;
  std::ofstream(folder.ModelListFile()) << "[Etrovision]\nModelNum=1\nModel0=EV8580/EV3000\n";
  const std::string ini = folder.Path() + "search.ini";
  std::ofstream(ini) << "[Login]\nUser=root\nPassword=kive\n";
  EncpDescription yoko;  // the others differ in hardware address, model and HTTP port
  yoko.model = "RYKVS110";
  yoko.httpPort = 8080;
  EncpDescription dlink = yoko;
  dlink.mac[5] = 4;
  dlink.model = "DVS-310-1";
  dlink.version = 2;  // no HTTP port in a reply of version 2: 80
  EncpDescription etro = yoko;
  etro.mac[5] = 5;
  etro.model = "EV3000";
  etro.httpPort = 81;
  EncpDescription other = yoko;
  other.mac[5] = 6;
  other.model = "XYZ-1";
  netdev_test::EncpDiscoveryResponder responder;
  responder.SetReplies({EncpDescriptionBytes(yoko), EncpDescriptionBytes(dlink), EncpDescriptionBytes(etro),
                        EncpDescriptionBytes(other)});
  etrovision::CEtrovisionDriver d(ini, folder.Path() + "none.inc");
  int count = -1;
  ASSERT_EQ(d.SearchIPCam(1500, &count), S_OK);
  // Two searches went out, each answered by every device; each device is listed once, an unknown
  // model not at all.
  EXPECT_GE(responder.Received().size(), 2u);
  ASSERT_EQ(count, 3);
  std::set<std::pair<std::string, int>> listed;
  for (int i = 0; i < count; ++i) {
    char model[64] = "", address[128] = "";
    int port = 0;
    // 1 for a label whose model is not in the supported list (the YOKO and D-Link ones).
    ASSERT_TRUE(SUCCEEDED(d.GetIPCamModelFromSearch(i, model, address, &port)));
    EXPECT_NE(address[0], '\0');
    listed.insert({model, port});
  }
  EXPECT_EQ(listed, (std::set<std::pair<std::string, int>>{
                        {"YOKO - VS011", 8080}, {"D-Link - DVS-310-1", 80}, {"Etrovision - EV3000", 81}}));
  EXPECT_EQ(d.SearchIPCam(0, nullptr), E_POINTER);
}

}  // namespace
