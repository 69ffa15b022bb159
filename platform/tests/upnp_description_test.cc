// Device description documents: the fields the finder reads, the device it picks, and the
// documents it refuses.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "platform/safe_xml.h"
#include "platform/upnp_finder.h"

using namespace platform;

namespace {

// Binary mode keeps the bytes as stored, which the size checks rely on. A file that cannot be
// opened gives an empty string.
std::string Fixture(const std::string& name) {
  std::ifstream in(std::string(UPNP_TESTDATA_DIR) + "/" + name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// For literals that are known to parse; the result is dereferenced without a check.
HttpUrl Url(const char* text) { return *ParseHttpUrl(text); }

// UTF-16LE with a byte-order mark: a DOCTYPE in it is invisible to a byte scan.
std::string Utf16(const std::string& ascii) {
  // The two bytes mark little-endian order, so each character's zero byte follows it: "<!" becomes
  // 3C 00 21 00. Takes ASCII only.
  std::string out = "\xff\xfe";
  for (char c : ascii) {
    out.push_back(c);
    out.push_back('\0');
  }
  return out;
}

TEST(UpnpDescription, ReadsTheRootDeviceFields) {
  const std::string xml = Fixture("camera_root_device.xml");
  // Stops here when the fixture is missing, so that this does not look like a parser failure.
  ASSERT_FALSE(xml.empty());
  auto d = ParseDeviceDescription(xml, kSsdpRootDevice, Url("http://10.0.0.5/desc.xml"));
  ASSERT_TRUE(d);
  EXPECT_EQ(d->deviceType, "urn:schemas-upnp-org:device:Basic:1");
  EXPECT_EQ(d->udn, "uuid:11111111-2222-3333-4444-555555555555");
  EXPECT_EQ(d->friendlyName, "Lobby Camera");  // trimmed of the line breaks around it
  EXPECT_EQ(d->manufacturer, "Example Vision");
  EXPECT_EQ(d->manufacturerUrl, "http://www.example.com/");
  EXPECT_EQ(d->modelName, "EV-2100");
  EXPECT_EQ(d->modelNumber, "2100-B");
  EXPECT_EQ(d->presentationUrl, "http://10.0.0.5/index.html");
}

TEST(UpnpDescription, PicksTheDeviceOfTheSearchedType) {
  const std::string xml = Fixture("recorder_embedded_devices.xml");
  const HttpUrl location = Url("http://10.1.1.9:49152/desc.xml");

  auto root = ParseDeviceDescription(xml, kSsdpRootDevice, location);
  ASSERT_TRUE(root);
  EXPECT_EQ(root->udn, "uuid:root-recorder");
  // The port is 8080 and not the location's 49152, which shows that the document's own base wins
  // over the address it was fetched from.
  EXPECT_EQ(root->presentationUrl, "http://10.1.1.9:8080/base/setup/main.cgi");  // against URLBase

  auto camera = ParseDeviceDescription(xml, "urn:schemas-upnp-org:device:Camera:1", location);
  ASSERT_TRUE(camera);
  EXPECT_EQ(camera->udn, "uuid:camera-1");
  // XML text cannot hold a bare ampersand or "<", so this name and the model name below show that
  // escaped characters are decoded.
  EXPECT_EQ(camera->friendlyName, "Camera & Lens");
  EXPECT_EQ(camera->modelName, "Dome <IR>");
  // Empty fields do not make a device unusable, and an empty presentation address stays empty
  // instead of resolving to the base.
  EXPECT_EQ(camera->manufacturer, "");
  EXPECT_EQ(camera->presentationUrl, "");

  // No device of the searched type means no result; the root device is not given in its place.
  EXPECT_FALSE(ParseDeviceDescription(xml, "urn:schemas-upnp-org:device:Printer:1", location));
}

TEST(UpnpDescription, RefusesBadDocuments) {
  const std::string good = Fixture("camera_root_device.xml");
  // The entities expand to just 6 x 10 = 60 characters, so the refusal does not hang on a large
  // expansion.
  const std::string laughs =
      "<?xml version=\"1.0\"?><!DOCTYPE root [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;\">]>"
      "<root><device><UDN>&b;</UDN></device></root>";
  // Resolving this entity would put a local file's text into the UDN.
  const std::string external =
      "<?xml version=\"1.0\"?><!DOCTYPE root [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>"
      "<root><device><UDN>&x;</UDN></device></root>";
  const std::string plainDoctype = "<!doctype root><root><device><UDN>uuid:a</UDN></device></root>";
  const std::string hiddenDoctype = Utf16(
      "<?xml version=\"1.0\" encoding=\"UTF-16\"?><!DOCTYPE root [<!ENTITY e \"x\">]>"
      "<root><device><UDN>uuid:a</UDN></device></root>");
  // Some cases hold a complete device and are still refused: the one cut before its last closing
  // tag has every field, and the one with two top elements starts with a valid root. A document
  // must be well formed to its end before any field counts.
  struct Case {
    const char* name;
    std::string xml;
  } cases[] = {
      {"empty", ""},
      {"not XML", "HTTP/1.1 200 OK"},
      {"truncated", good.substr(0, good.size() / 2)},
      {"cut before the last closing tag", good.substr(0, good.rfind("</root>"))},
      {"internal entities", laughs},
      {"external entity", external},
      {"DOCTYPE without entities, in lower case", plainDoctype},
      {"DOCTYPE in UTF-16", hiddenDoctype},
      {"other root element", "<scpd><device><UDN>uuid:a</UDN></device></scpd>"},
      {"root without device", "<root><specVersion/></root>"},
      {"two top elements", "<root><device><UDN>uuid:a</UDN></device></root><root/>"},
      {"mismatched tags", "<root><device><UDN>uuid:a</device></UDN></root>"},
  };
  const HttpUrl location = Url("http://10.0.0.5/desc.xml");
  // The search is for the root device, so a device type that does not match cannot be the reason
  // for a refusal.
  for (const auto& c : cases) EXPECT_FALSE(ParseDeviceDescription(c.xml, kSsdpRootDevice, location)) << c.name;
  // The same UTF-16 document without its DOCTYPE is read: the refusal above is the DOCTYPE's.
  auto utf16 = ParseDeviceDescription(
      Utf16("<?xml version=\"1.0\" encoding=\"UTF-16\"?><root><device><UDN>uuid:a</UDN></device></root>"),
      kSsdpRootDevice, location);
  ASSERT_TRUE(utf16);
  EXPECT_EQ(utf16->udn, "uuid:a");
}

TEST(UpnpDescription, SizeCapCountsEveryByte) {
  const std::string good = Fixture("camera_root_device.xml");
  const HttpUrl location = Url("http://10.0.0.5/desc.xml");
  // The limit is inclusive: a document of exactly that size is read, and one byte less of
  // allowance refuses it.
  EXPECT_TRUE(ParseDeviceDescription(good, kSsdpRootDevice, location, good.size()));
  EXPECT_FALSE(ParseDeviceDescription(good, kSsdpRootDevice, location, good.size() - 1));
  // A comment after the root element is legal XML, so only the size can be at fault. The padding
  // alone fills the whole cap, and the document and the 7 comment marks come on top.
  const std::string padded = good + "<!--" + std::string(kMaxDescriptionBytes, ' ') + "-->";
  EXPECT_FALSE(ParseDeviceDescription(padded, kSsdpRootDevice, location));
  EXPECT_FALSE(ParseXmlSafely(padded, kMaxDescriptionBytes));
}

TEST(UpnpDescription, ResolvesPresentationReferences) {
  // Port, folder and query are all present, so each case shows which of them survives.
  const HttpUrl base = Url("http://10.0.0.5:8200/dev/desc.xml?v=1");
  struct Case {
    const char* reference;
    const char* expected;
  } cases[] = {
      {"", ""},
      {"http://10.0.0.6/", "http://10.0.0.6/"},
      {"https://cam/x", "https://cam/x"},
      {"/", "http://10.0.0.5:8200/"},
      {"/a/b.html", "http://10.0.0.5:8200/a/b.html"},
      {"index.html", "http://10.0.0.5:8200/dev/index.html"},
      {"//10.0.0.7/x", "http://10.0.0.7/x"},
  };
  for (const auto& c : cases) EXPECT_EQ(ResolveHttpReference(c.reference, base), c.expected) << c.reference;
  // A base without a path still gets a slash between host and reference.
  EXPECT_EQ(ResolveHttpReference("x", Url("http://h")), "http://h/x");
}

// The listed address is the one that answered; a description naming another host keeps only its
// port and path.
TEST(UpnpDescription, PresentationUrlIsAnchoredToTheAnsweringAddress) {
  struct Case {
    const char* url;
    const char* expected;
  } cases[] = {
      {"http://10.0.0.5:8080/index.html", "http://10.0.0.5:8080/index.html"},
      {"http://10.0.0.5/", "http://10.0.0.5/"},
      {"http://10.0.0.99:8080/index.html", "http://10.0.0.5:8080/index.html"},
      {"http://evil.example/login?x=1", "http://10.0.0.5/login?x=1"},
      {"http://010.000.000.005/", "http://10.0.0.5/"},
      {"https://10.0.0.5/", "http://10.0.0.5/"},
      {"http://user@10.0.0.5/", "http://10.0.0.5/"},
      {"", "http://10.0.0.5/"},
  };
  for (const auto& c : cases) EXPECT_EQ(AnchorPresentationUrl(c.url, "10.0.0.5"), c.expected) << c.url;
}

}  // namespace
