// upnp_cam's search as the host runs it, against fake UPnP devices on the real SSDP group address,
// inside a network namespace of the test's own.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "fake_upnp_device.h"
#include "host/stand_in_host.h"
#include "upnp_search_device.h"

namespace {

using fake_upnp::Description;

struct Listed {
  std::string model, address;
  int port;
  bool operator==(const Listed&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Listed& l) {
  return os << "{" << l.model << ", " << l.address << ", " << l.port << "}";
}

class UpnpCamSearch : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(responder->Running()) << "run inside run_in_netns.sh";
    ASSERT_TRUE(http.Running());
    ASSERT_TRUE(lib.Load(host::BinFolder() + "upnp_cam.so")) << lib.Error();
    cam = lib.CreateAs<IDVRCreateIPCam>(IID_IDVRCreateIPCam);
    ASSERT_NE(cam, nullptr);
  }
  void TearDown() override {
    if (cam) {
      EXPECT_EQ(cam->Release(), 0u);
    }
  }
  void AddDevice(const std::string& path, const std::string& udn, const std::string& manufacturer,
                 const std::string& model, const std::string& presentationUrl) {
    http.Serve(path, Description(udn, "Name", manufacturer, "", model, "1", presentationUrl));
    responder->AddAnswer("upnp:rootdevice", http.Url(path), udn + "::upnp:rootdevice");
  }
  // Searches and reads every listed device.
  std::vector<Listed> Search() {
    int count = -1;
    EXPECT_EQ(cam->SearchIPCam(0, &count), S_OK);
    std::vector<Listed> out;
    for (int i = 0; i < count; ++i) {
      char model[256] = "", address[256] = "";
      int port = -1;
      EXPECT_EQ(cam->GetIPCamModelFromSearch(i, model, address, &port), S_OK);
      out.push_back({model, address, port});
    }
    char model[256], address[256];
    int port;
    EXPECT_EQ(cam->GetIPCamModelFromSearch(count, model, address, &port), E_FAIL);
    EXPECT_EQ(cam->GetIPCamModelFromSearch(-1, model, address, &port), E_FAIL);
    return out;
  }

  std::unique_ptr<fake_upnp::SsdpResponder> responder = std::make_unique<fake_upnp::SsdpResponder>();
  fake_upnp::DescriptionServer http;
  host::DriverLibrary lib;
  IDVRCreateIPCam* cam = nullptr;
};

// A description may name any host: the device is listed at the address that answered (the host
// sends the camera's login there later), with the port its presentation URL names.
TEST_F(UpnpCamSearch, ListsEachDeviceWithAPageAtTheAnsweringAddress) {
  AddDevice("/a.xml", "uuid:a", "Maker", "Model", "http://192.168.0.20:8080/index.html");
  AddDevice("/b.xml", "uuid:b", "Example Vision", "EV-7", "http://camera7/setup");
  AddDevice("/c.xml", "uuid:c", "Colon", "C1", "http://camera7/cgi-bin/view:9090/x");
  AddDevice("/d.xml", "uuid:d", "", "D-Model", "http://127.0.0.1:81/");
  AddDevice("/e.xml", "uuid:e", "NoPage", "E1", "");
  AddDevice("/f.xml", "uuid:f", "Relative", "F1", "/web/");
  const std::vector<Listed> expected = {
      {"Maker - Model", "127.0.0.1", 8080},
      {"Example Vision - EV-7", "127.0.0.1", 80},
      {"Colon - C1", "127.0.0.1", 80},  // the ":" is in the path, not the host part
      {"Device - D-Model", "127.0.0.1", 81},
      // no presentation URL: not listed
      {"Relative - F1", "127.0.0.1", http.Port()},  // resolved against the description's location
  };
  EXPECT_EQ(Search(), expected);
}

TEST_F(UpnpCamSearch, ASecondSearchReplacesTheList) {
  AddDevice("/a.xml", "uuid:a", "Maker", "Model", "http://127.0.0.1:8080/");
  const std::vector<Listed> first = {{"Maker - Model", "127.0.0.1", 8080}};
  EXPECT_EQ(Search(), first);
  EXPECT_EQ(Search(), first);  // the same device again, not twice
  AddDevice("/b.xml", "uuid:b", "Other", "O1", "http://127.0.0.1/");
  const std::vector<Listed> both = {{"Maker - Model", "127.0.0.1", 8080}, {"Other - O1", "127.0.0.1", 80}};
  EXPECT_EQ(Search(), both);
}

TEST_F(UpnpCamSearch, NothingFoundEmptiesTheList) {
  AddDevice("/a.xml", "uuid:a", "Maker", "Model", "http://127.0.0.1/");
  ASSERT_EQ(Search().size(), 1u);
  responder.reset();  // the device leaves the network
  EXPECT_TRUE(Search().empty());
}

}  // namespace
