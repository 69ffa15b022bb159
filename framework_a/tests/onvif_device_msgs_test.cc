// Discovery and device-management messages: builders byte for byte, parsers on replies shaped as
// devices send them, and bad inputs.
#include "framework_a/onvif_device_msgs.h"

#include <gtest/gtest.h>

#include <cstring>
#include <regex>

#include "framework_a/onvif_xml.h"
#include "onvif_msgs_fixture.h"

namespace onvif {
namespace {

// Builds a record with known presets, so that a test can tell a field the parser wrote from one it
// left alone. The zeroing comes first and makes the remaining texts empty strings.
_tagONVIF_DEVICE_INFO ProbeDefaults() {
  _tagONVIF_DEVICE_INFO info;
  std::memset(&info, 0, sizeof info);
  std::strcpy(info.szIP, "10.1.1.1");
  info.nPort = 80;
  std::strcpy(info.szManufacturer, "ONVIF");
  std::strcpy(info.szModel, "Model");
  return info;
}

// The whole text is compared, so a change of attribute order, quoting or white space in a builder
// fails here.
TEST(OnvifDeviceMsgs, BuildersByteForByte) {
  EXPECT_EQ(BuildGetSystemDateAndTimeRequest(),
            std::string(kEnvelopeOpen) +
                "<GetSystemDateAndTime xmlns=\"http://www.onvif.org/ver10/device/wsdl\"/></soap:Body></soap:Envelope>");
  EXPECT_EQ(BuildGetDeviceInformationRequest(),
            std::string(kEnvelopeOpen) +
                "<GetDeviceInformation xmlns=\"http://www.onvif.org/ver10/device/wsdl\"/></soap:Body></soap:Envelope>");
  EXPECT_EQ(BuildGetNetworkInterfacesRequest(),
            std::string(kEnvelopeOpen) +
                "<GetNetworkInterfaces xmlns=\"http://www.onvif.org/ver10/device/wsdl\"/></soap:Body></soap:Envelope>");
  EXPECT_EQ(BuildGetCapabilitiesRequest("All"),
            std::string(kEnvelopeOpen) +
                "<GetCapabilities xmlns=\"http://www.onvif.org/ver10/device/wsdl\"><Category>All</Category>"
                "</GetCapabilities></soap:Body></soap:Envelope>");
}

TEST(OnvifDeviceMsgs, ProbeRequest) {
  const std::string probe = BuildProbeRequest();
  // The message id is random, so the request is matched against a pattern: 36 characters of
  // lower-case hex digits and hyphens, with the rest fixed. regex_match needs the entire text to
  // fit, so nothing may stand before or after the envelope.
  const std::regex form(
      "<soap:Envelope xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\">"
      "<soap:Header xmlns=\"http://www.w3.org/2003/05/soap-envelope\">"
      "<wsa:MessageID xmlns:wsa=\"http://schemas.xmlsoap.org/ws/2004/08/addressing\">urn:uuid:[0-9a-f-]{36}</wsa:MessageID>"
      "<wsa:To xmlns:wsa=\"http://schemas.xmlsoap.org/ws/2004/08/addressing\">urn:schemas-xmlsoap-org:ws:2005:04:discovery</wsa:To>"
      "<wsa:Action xmlns:wsa=\"http://schemas.xmlsoap.org/ws/2004/08/addressing\">http://schemas.xmlsoap.org/ws/2005/04/discovery/Probe</wsa:Action>"
      "</soap:Header><soap:Body>"
      "<Probe xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
      "xmlns=\"http://schemas.xmlsoap.org/ws/2005/04/discovery\">"
      "<Types xmlns:dn=\"http://www.onvif.org/ver10/network/wsdl\">dn:NetworkVideoTransmitter</Types><Scopes/>"
      "</Probe></soap:Body></soap:Envelope>");
  EXPECT_TRUE(std::regex_match(probe, form)) << probe;
  EXPECT_NE(BuildProbeRequest(), probe);  // a new message id each time
}

TEST(OnvifDeviceMsgs, ProbeMatchesCapturedReply) {
  _tagONVIF_DEVICE_INFO info = ProbeDefaults();
  EXPECT_EQ(ParseProbeMatches(Fixture("probe_matches_two_addresses.xml"), &info, ""), 1);
  EXPECT_STREQ(info.szModel, "IPC Camera");  // the first hardware scope only
  EXPECT_STREQ(info.szManufacturer, "Front Door");
  EXPECT_STREQ(info.szIP, "192.168.1.64");  // the IPv4 address; the IPv6 one is ignored
  EXPECT_EQ(info.nPort, 8080);
  // The path is stored without its leading slash.
  EXPECT_STREQ(info.szPath, "onvif/device_service");
}

TEST(OnvifDeviceMsgs, ProbeMatchesCases) {
  // The prefixes are bound to made-up namespaces, so the rows pass only if elements are recognised
  // by their local names.
  auto wrap = [](const std::string& inner) {
    return "<e:Envelope xmlns:e=\"urn:e\" xmlns:d=\"urn:d\"><e:Body><d:ProbeMatches><d:ProbeMatch>" + inner +
           "</d:ProbeMatch></d:ProbeMatches></e:Body></e:Envelope>";
  };
  // Each row gives a reply and the record expected afterwards. A null ip or model stands for a
  // text too long to spell out, which is checked by its length instead. The name scope fills the
  // manufacturer and the hardware scope the model. A match with no address at all is still
  // accepted and keeps the preset IP, while one with only an https address returns 0.
  struct Case {
    const char* name;
    std::string reply;
    const char* hint;
    int found;
    const char *ip, *manufacturer, *model;
    int port;
  } cases[] = {
      {"no path", wrap("<d:XAddrs>http://10.2.2.2:8999</d:XAddrs>"), "", 1, "10.2.2.2", "ONVIF", "Model", 8999},
      {"upper-case scheme", wrap("<d:XAddrs>HTTP://10.3.3.3/onvif</d:XAddrs>"), "", 1, "10.3.3.3", "ONVIF", "Model", 80},
      {"port not a number", wrap("<d:XAddrs>http://10.4.4.4:abc/x</d:XAddrs>"), "", 1, "10.4.4.4", "ONVIF", "Model", 80},
      {"no http address", wrap("<d:XAddrs>https://10.5.5.5/x</d:XAddrs>"), "", 0, "10.1.1.1", "ONVIF", "Model", 80},
      {"scope without value", wrap("<d:Scopes>onvif://www.onvif.org/hardware/</d:Scopes>"), "", 1, "10.1.1.1", "ONVIF",
       "Model", 80},
      {"hint in another form", "<r>maker=acme-corp</r>", "ACME", 0, "10.1.1.1", "ACME", "Model", 80},
      {"hint not present", wrap("<d:Scopes>onvif://www.onvif.org/name/Cam</d:Scopes>"), "zzz", 1, "10.1.1.1", "Cam",
       "Model", 80},
      {"not XML", "<<<<", "", 0, "10.1.1.1", "ONVIF", "Model", 80},
      {"empty", "", "", 0, "10.1.1.1", "ONVIF", "Model", 80},
      {"truncated", wrap("<d:XAddrs>http://10.6.6.6/x</d:XAddrs>").substr(0, 90), "", 0, "10.1.1.1", "ONVIF", "Model", 80},
      {"oversized scope", wrap("<d:Scopes>onvif://www.onvif.org/hardware/" + std::string(3000, 'M') + "</d:Scopes>"),
       "", 1, "10.1.1.1", "ONVIF", nullptr, 80},
      {"oversized host", wrap("<d:XAddrs>http://" + std::string(3000, 'h') + "/x</d:XAddrs>"), "", 1, nullptr, "ONVIF",
       "Model", 80},
  };
  // In the row with the hint in another form, "ACME" is found in "acme-corp" without regard to
  // case and is stored as manufacturer, although the reply holds no match and the result is 0. So
  // a result of 0 does not mean the record is unchanged. The truncated row is cut at 90
  // characters, inside the opening XAddrs tag, which starts after 82.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The presets are renewed for each row so that no row sees what an earlier one wrote.
    _tagONVIF_DEVICE_INFO info = ProbeDefaults();
    EXPECT_EQ(ParseProbeMatches(c.reply, &info, c.hint), c.found);
    if (c.ip) {
      EXPECT_STREQ(info.szIP, c.ip);
    } else {
      // Of 3000 characters, 1023 are kept and the terminator follows them.
      EXPECT_EQ(std::strlen(info.szIP), 1023u);
    }
    EXPECT_STREQ(info.szManufacturer, c.manufacturer);
    if (c.model) {
      EXPECT_STREQ(info.szModel, c.model);
    } else {
      EXPECT_EQ(std::strlen(info.szModel), 1023u);
    }
    EXPECT_EQ(info.nPort, c.port);
  }
}

TEST(OnvifDeviceMsgs, DeviceInformation) {
  _tagONVIF_DEVICE_INFO info = ProbeDefaults();
  EXPECT_EQ(ParseGetDeviceInformationResponse(Fixture("get_device_information.xml"), &info), 1);
  EXPECT_STREQ(info.szManufacturer, "Axis Communications");
  EXPECT_STREQ(info.szModel, "P1435-LE");
  EXPECT_STREQ(info.szFirmware, "10.12.114");
  info = ProbeDefaults();
  // A response with only a serial number is accepted, and a field it does not mention keeps its
  // preset.
  EXPECT_EQ(ParseGetDeviceInformationResponse(
                "<Envelope><Body><GetDeviceInformationResponse><SerialNumber>1</SerialNumber></GetDeviceInformationResponse>"
                "</Body></Envelope>",
                &info),
            1);
  EXPECT_STREQ(info.szManufacturer, "ONVIF");
  // An empty response element is refused, as are a fault and a reply cut off in the middle of a
  // tag.
  for (const char* bad : {"", "<Envelope/>", "<Envelope><Body><Fault><Code/></Fault></Body></Envelope>",
                          "<Envelope><Body><GetDeviceInformationResponse/></Body></Envelope>", "<Envelope><Body><GetDeviceInformationRe"})
    EXPECT_EQ(ParseGetDeviceInformationResponse(bad, &info), 0) << bad;
}

TEST(OnvifDeviceMsgs, SystemDateAndTime) {
  SYSTEMTIME t{};
  // A year of 1 is a marker: after a refused reply it must still be there.
  t.wYear = 1;
  // Only the UTC time is used; a reply with nothing but a local time is refused.
  EXPECT_EQ(ParseGetSystemDateAndTimeResponse(
                "<Envelope><Body><GetSystemDateAndTimeResponse><SystemDateAndTime><LocalDateTime><Date><Year>2020</Year></Date>"
                "</LocalDateTime></SystemDateAndTime></GetSystemDateAndTimeResponse></Body></Envelope>",
                &t),
            0);
  EXPECT_EQ(t.wYear, 1);
  EXPECT_EQ(ParseGetSystemDateAndTimeResponse(
                "<Envelope><Body><GetSystemDateAndTimeResponse><SystemDateAndTime><DateTimeType>NTP</DateTimeType><UTCDateTime>"
                "<Date><Year>2024</Year><Month>2</Month><Day>29</Day></Date></UTCDateTime></SystemDateAndTime>"
                "</GetSystemDateAndTimeResponse></Body></Envelope>",
                &t),
            1);
  EXPECT_EQ(t.wYear, 2024);
  EXPECT_EQ(t.wDay, 29);
  EXPECT_EQ(t.wHour, 0);  // no Time: midnight
  // A time without a date is also enough for success, and a null output pointer is allowed, so a
  // caller can test a reply without storing it.
  EXPECT_EQ(ParseGetSystemDateAndTimeResponse(
                "<Envelope><Body><GetSystemDateAndTimeResponse><SystemDateAndTime><UTCDateTime><Time><Hour>23</Hour><Minute>59"
                "</Minute><Second>58</Second></Time></UTCDateTime></SystemDateAndTime></GetSystemDateAndTimeResponse></Body></Envelope>",
                nullptr),
            1);
}

TEST(OnvifDeviceMsgs, Capabilities) {
  const std::string reply = Fixture("get_capabilities.xml");
  EXPECT_EQ(ParseGetCapabilitiesResponse(reply, "Media"), "http://192.168.0.20/onvif/media_service");
  EXPECT_EQ(ParseGetCapabilitiesResponse(reply, "Events"), "http://192.168.0.20/onvif/event_service");
  EXPECT_EQ(ParseGetCapabilitiesResponse(reply, "PTZ"), "");
  // A slash in the category walks down into nested elements; a category the device does not list
  // gives an empty text.
  EXPECT_EQ(ParseGetCapabilitiesResponse(reply, "Extension/DeviceIO"), "http://192.168.0.20/onvif/deviceio_service");
  int inputs = -1, relays = -1;
  ParseDeviceIOCapabilities(reply, &inputs, &relays);
  EXPECT_EQ(inputs, 4);
  EXPECT_EQ(relays, 2);
  // The counts are set to -1 again so that the unreadable reply can be seen to leave them alone.
  inputs = relays = -1;
  ParseDeviceIOCapabilities("junk", &inputs, &relays);
  EXPECT_EQ(inputs, -1);
}

TEST(OnvifDeviceMsgs, NetworkInterfacesAndMac) {
  // The address of the first interface is returned just as the device wrote it; changing its form
  // is left to FormatMacAddress.
  EXPECT_EQ(ParseGetNetworkInterfacesResponse(
                "<Envelope><Body><GetNetworkInterfacesResponse><NetworkInterfaces><Info><Name>eth0</Name><HwAddress>00:1a:2b:3c:4d:5e"
                "</HwAddress></Info></NetworkInterfaces><NetworkInterfaces><Info><HwAddress>ff</HwAddress></Info>"
                "</NetworkInterfaces></GetNetworkInterfacesResponse></Body></Envelope>"),
            "00:1a:2b:3c:4d:5e");
  EXPECT_EQ(ParseGetNetworkInterfacesResponse(""), "");
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{"00:1a:2b:3c:4d:5e", "00-1A-2B-3C-4D-5E"},
               {"00-1a-2b-3c-4d-5e", "00-1A-2B-3C-4D-5E"},
               {"00:1a:2b:3c:4d:5e:77:88", "00-1A-2B-3C-4D-5E"},
               {"", ""},
               {"ab", "AB"}};
  // Letters become upper case, colons become hyphens, and the text is cut after 17 characters,
  // which is six pairs and five separators. An eight-byte address therefore loses its last two
  // pairs, and a shorter text is not padded.
  for (const Case& c : cases) EXPECT_EQ(FormatMacAddress(c.in), c.out) << c.in;
}

TEST(OnvifDeviceMsgs, UrlPath) {
  std::string path;
  EXPECT_TRUE(GetUrlPath("http://10.0.0.1:8080/onvif/media", &path));
  EXPECT_EQ(path, "onvif/media");
  // There must be a slash after the host, and a scheme before it as the next row shows; otherwise
  // there is no path to return.
  EXPECT_FALSE(GetUrlPath("http://10.0.0.1:8080", &path));
  EXPECT_FALSE(GetUrlPath("10.0.0.1/onvif", &path));
}

}  // namespace
}  // namespace onvif
