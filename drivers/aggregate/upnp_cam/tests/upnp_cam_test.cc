// upnp_cam's answers that need no network: its interfaces as the host loads the library, and the
// record a found device is listed with.
#include <gtest/gtest.h>

#include <string>

#include "host/stand_in_host.h"
#include "upnp_search_device.h"

namespace {

// Takes the texts by value and moves them in. The given flag is a separate argument, so a case can
// carry a URL text and still say that the device gave none.
platform::UpnpDeviceInfo Device(std::string manufacturer, std::string model, std::string url, bool given = true) {
  platform::UpnpDeviceInfo d;
  d.manufacturer = std::move(manufacturer);
  d.modelName = std::move(model);
  d.presentationUrl = std::move(url);
  d.presentationUrlGiven = given;
  return d;
}

// One row per rule of MakeDeviceRecord. Rows that expect no record fill label, host and port with
// empty values that are not compared.
TEST(UpnpCamRecord, LabelHostAndPortFromTheDevice) {
  const std::string longText(200, 'x');
  struct Case {
    const char* name;
    platform::UpnpDeviceInfo device;
    bool listed;
    std::string label, host;
    int port;
  } cases[] = {
      {"port in the authority", Device("Maker", "Model7", "http://10.0.0.5:8080/index.html"), true, "Maker - Model7",
       "10.0.0.5", 8080},
      {"no port", Device("Maker", "M", "http://10.0.0.5/setup"), true, "Maker - M", "10.0.0.5", 80},
      {"no path", Device("Maker", "M", "http://10.0.0.5"), true, "Maker - M", "10.0.0.5", 80},
      {"a colon in the path is no port", Device("Maker", "M", "http://10.0.0.5/cgi?a=b:99"), true, "Maker - M",
       "10.0.0.5", 80},
      {"empty manufacturer", Device("", "EV-2100", "http://10.0.0.5/"), true, "Device - EV-2100", "10.0.0.5", 80},
      {"empty model", Device("Maker", "", "http://10.0.0.5/"), true, "Maker - Model", "10.0.0.5", 80},
      {"long texts cut to 127 each, the label to 127",
       Device(longText, longText, "http://10.0.0.5/"), true, std::string(127, 'x'), "10.0.0.5", 80},
      {"no presentation URL given (listed at the answering address by the finder)",
       Device("Maker", "M", "http://10.0.0.5/", false), false, "", "", 0},
      {"empty URL", Device("Maker", "M", ""), false, "", "", 0},
      {"no //", Device("Maker", "M", "10.0.0.5/index.html"), false, "", "", 0},
      {"not http", Device("Maker", "M", "ftp://10.0.0.5/"), false, "", "", 0},
      {"empty host", Device("Maker", "M", "http:///index.html"), false, "", "", 0},
      {"port out of range", Device("Maker", "M", "http://10.0.0.5:70000/"), false, "", "", 0},
      {"host past the URL's 127 characters", Device("Maker", "M", "http://" + longText + "/"), true, "Maker - M",
       std::string(120, 'x'), 80},
  };
  // The rows are independent of each other, but a failed ASSERT_EQ below leaves the whole test, so
  // the rows after it do not run.
  for (const Case& c : cases) {
    // Adds the row's name to a failure message, since the line number is the same for all rows.
    SCOPED_TRACE(c.name);
    auto r = MakeDeviceRecord(c.device);
    ASSERT_EQ(r.has_value(), c.listed);
    // A row that expects no record is finished here; going on would read an empty optional.
    if (!r) continue;
    // Building a std::string from the array reads up to the terminator, so the comparison also
    // depends on the label being terminated.
    EXPECT_EQ(std::string(r->label), c.label);
    EXPECT_EQ(std::string(r->host), c.host);
    EXPECT_EQ(r->port, c.port);
  }
}

// Loads the built library anew for each test. A failed load is fatal in SetUp, so gtest skips the
// test body.
class UpnpCamLibrary : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(lib.Load(host::BinFolder() + "upnp_cam.so")) << lib.Error(); }
  host::DriverLibrary lib;
};

// Works on one object through all its interfaces. Each successful query adds a reference, and each
// is released again, which the last check relies on.
TEST_F(UpnpCamLibrary, InterfacesAndConstantAnswers) {
  auto* create = lib.CreateAs<IDVRCreateIPCam>(IID_IDVRCreateIPCam);
  ASSERT_NE(create, nullptr);
  struct Iface {
    const IID* iid;
    bool answered;
  } ifaces[] = {{&IID_IQVNetDevBrandInfo, true},      {&IID_IQVNetDevExtDataCallback, true},
                {&IID_IQVNetDevDriverInfo, true},     {&IID_IDVRCreateIPCam, true},
                {&IID_IUnknown, true},                {&IID_IQVNetDevSrcCtrl, false},
                {&IID_IQVNetDevStreamProfile, false}, {&IID_IQVNetDevPTZCtrl, false}};
  for (const Iface& i : ifaces) {
    // Starts null so that a refused query, which hands out no interface, leaves nothing to
    // release.
    IUnknown* p = nullptr;
    EXPECT_EQ(create->QueryInterface(*i.iid, reinterpret_cast<void**>(&p)), i.answered ? S_OK : E_NOINTERFACE);
    if (p) p->Release();
  }
  // The null check comes before the interface is looked up, so even a supported one gives
  // E_POINTER.
  EXPECT_EQ(create->QueryInterface(IID_IUnknown, nullptr), E_POINTER);

  // Starts at -1, so the 0 expected below must have been written by the call.
  int count = -1;
  EXPECT_EQ(create->GetSupportedIPCamModelCount(&count), S_OK);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(create->GetSupportedIPCamModelCount(nullptr), E_POINTER);
  char text[256] = "";
  EXPECT_EQ(create->GetSupportedIPCamModel(0, text), E_FAIL);
  EXPECT_EQ(create->CheckIPCamModel(nullptr, 80, nullptr, nullptr, text), E_FAIL);
  EXPECT_EQ(create->CreateIPCamChannelCreator(nullptr, 80, nullptr, nullptr, false, nullptr), E_NOTIMPL);
  // All three start at 1, so a sum of 0 shows that the call cleared them.
  _tagIPCAM_SUPPORTED_CAPS caps{1, 1, 1};
  EXPECT_EQ(create->GetIPCamCaps(0, &caps), S_OK);
  EXPECT_EQ(caps.bAudio + caps.bPTZ + caps.bDio, 0);
  EXPECT_EQ(create->GetIPCamCaps(0, nullptr), E_POINTER);
  char address[256] = "";
  int port = 0;
  EXPECT_EQ(create->GetIPCamModelFromSearch(0, text, address, &port), E_FAIL);  // nothing searched yet
  EXPECT_EQ(create->GetIPCamModel(nullptr, 80, nullptr, nullptr, text, address), E_NOTIMPL);
  EXPECT_EQ(create->GetIPCamModelFromSearchEx(0, text, address, &port, nullptr), E_NOTIMPL);

  IQVNetDevBrandInfo* brand = nullptr;
  ASSERT_EQ(create->QueryInterface(IID_IQVNetDevBrandInfo, reinterpret_cast<void**>(&brand)), S_OK);
  EXPECT_EQ(brand->GetVersion(), 20100511u);
  EXPECT_EQ(brand->GetBrandCount(), 1);
  // GetBrandNames takes the address of a buffer pointer and writes into the buffer, so the result
  // is read from text.
  char* names = text;
  EXPECT_EQ(brand->GetBrandNames(&names), S_OK);
  EXPECT_STREQ(text, "GenUPnP");
  brand->Release();

  IQVNetDevDriverInfo* info = nullptr;
  ASSERT_EQ(create->QueryInterface(IID_IQVNetDevDriverInfo, reinterpret_cast<void**>(&info)), S_OK);
  EXPECT_EQ(info->GetDriverClassID(), platform::Guid("{69D6597B-F59C-4997-94D5-6F56A09566F9}"));
  EXPECT_EQ(info->GetDriverID(), platform::Guid("{F37CCDF4-6983-4B31-9A0E-DC14D47A880B}"));
  EXPECT_EQ(info->GetDriverVersion(), 2011070600);
  EXPECT_EQ(info->GetDriverName(text), S_OK);
  EXPECT_STREQ(text, "GenUPnP");
  info->Release();

  IQVNetDevExtDataCallback* ext = nullptr;
  ASSERT_EQ(create->QueryInterface(IID_IQVNetDevExtDataCallback, reinterpret_cast<void**>(&ext)), S_OK);
  EXPECT_EQ(ext->SetExtDataCallback(&host::CallbackRecorder::OnExtData), E_FAIL);
  ext->Release();

  // The count reaches 0 only if every interface taken above was given back; a leaked reference
  // would show here.
  EXPECT_EQ(create->Release(), 0u);
}

// The model list is empty because the driver answers a supported model count of 0.
TEST_F(UpnpCamLibrary, DescribedByTheHost) {
  host::DriverDescription d;
  std::string error;
  ASSERT_TRUE(host::DescribeDriver(lib, &d, &error)) << error;
  EXPECT_EQ(d.driverName, "GenUPnP");
  EXPECT_EQ(d.driverVersion, 2011070600);
  EXPECT_TRUE(d.models.empty());
}

}  // namespace
