// lilin_cam_v2's search inside a network namespace of its own: of the UPnP devices only LILIN's
// are listed, as "lilin - <model>" with the model cut before its number, at the answering address
// and the port of the presentation URL.
#include <gtest/gtest.h>

#include <vector>

#include "generic_test_util.h"
#include "lilin_device.h"
#include "upnp_test_support.h"

namespace {

using fake_upnp::Description;

class LilinSearch : public upnp_test::UpnpDevicesTest {};

TEST_F(LilinSearch, OnlyLilinDevicesAreListedWithTheirModelAndPort) {
  // The maker in any case, its URL naming another host (listed at the answering address, on the
  // URL's port); another maker's camera; a LILIN camera whose URL names no port.
  AddDevice("/l.xml", Description("uuid:l", "Cam", "Merit LiLin Ent.", "", "IPR-1052", "1052",
                                  "http://10.0.0.5:8080/index.html"));
  AddDevice("/o.xml", Description("uuid:o", "Cam", "Other Vision", "", "OV-1", "1", "http://127.0.0.1:8081/"));
  AddDevice("/p.xml", Description("uuid:p", "Dome", "LILIN", "", "PIH-2622", "", "http://127.0.0.1"));

  generic_test::DeviceOnFixture<CLilinDevice> dev(host::BinFolder() + "lilin_cam_v2.ini");
  std::snprintf(CNetDevice::m_szModuleIniPath, sizeof CNetDevice::m_szModuleIniPath, "%s", settingsFile.c_str());
  // An earlier result is not kept.
  dev.dev->AddSearcheDevInfo("old - one", "127.0.0.9", 80);
  int count = 0;
  ASSERT_EQ(dev.dev->SearchIPCam(0, &count), S_OK);
  const auto found = upnp_test::SearchedByPort(*dev.dev, count);
  ASSERT_EQ(found.size(), 2u);
  for (const auto& e : found) {
    EXPECT_TRUE(SUCCEEDED(e.hr));
    EXPECT_EQ(e.address, "127.0.0.1");
  }
  EXPECT_EQ(found[0].model, "lilin - PIH-2622");
  EXPECT_EQ(found[0].port, 80);
  EXPECT_EQ(found[1].model, "lilin - IPR");
  EXPECT_EQ(found[1].port, 8080);
}

}  // namespace
