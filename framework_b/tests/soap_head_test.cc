// The reply head scan and the declaration search over bytes a peer sent and closed, and
// the reply parsers this framework reads its answers with.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "framework_a/onvif_device_msgs.h"
#include "framework_a/onvif_xml.h"
#include "framework_b/soap_exchange.h"

namespace {

struct Scan {
  long long length;
  int status;
  int marker;
  std::string body;
};

// The bytes handed out chunk at a time, as a peer's segments arrive, then the end of the stream.
Scan Read(const std::string& bytes, size_t bodyWant = 64, size_t chunk = 4096) {
  fwb::BlockReader reader(fwb::MemoryBytes(bytes, chunk), platform::Deadline::After(2000));
  Scan s{};
  s.length = fwb::ReadHttpHeader(reader, &s.status);
  s.marker = fwb::ReadUntilMarker(reader, "<?xml");
  if (s.marker) reader.Take(bodyWant, &s.body, 100);
  return s;
}

TEST(FwbSoapHead, Table) {
  const std::string pad240(240 - std::strlen("HTTP/1.1 200 OK\r\nX: \r\n"), 'p');
  struct Case {
    const char* name;
    std::string bytes;
    long long length;
    int status;
    int marker;
  } cases[] = {
      {"plain", "HTTP/1.1 200 OK\r\nContent-Length: 12\r\n\r\n<?xml a=1?>", 12, 200, 1},
      {"blanks before the value", "HTTP/1.0 500 E\r\nContent-length:    7\r\n\r\n<?xml", 7, 500, 1},
      {"truncated head", "HTTP/1.1 401 Unauthorized\r\nContent-Len", 0, 401, 0},
      {"empty", "", 0, 0, 0},
      {"no status line", "Content-Length: 9\r\n\r\n<?xml", 9, 0, 1},
      {"value without line end", "HTTP/1.1 200 OK\r\nContent-Length: 123", 0, 200, 0},
      // Only 15 bytes of the value are read.
      {"value of more than 15 bytes", "HTTP/1.1 200 OK\r\nContent-Length: 0000000000000042\r\n\r\n<?xml", 0, 200, 0},
      // "Content-Length:" ends at byte 255 exactly: found; one byte later: not.
      {"ends at 255", "HTTP/1.1 200 OK\r\nX: " + pad240 + "\r\nContent-Length: 5\r\n\r\n<?xml", 5, 200, 1},
      {"ends at 256", "HTTP/1.1 200 OK\r\nX: " + pad240 + "p\r\nContent-Length: 5\r\n\r\n<?xml", 0, 200, 0},
      {"declaration too far", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n" + std::string(300, ' ') + "<?xml", 5, 200, 0},
  };
  // The scan does not depend on how the bytes were cut into segments.
  for (const size_t chunk : {size_t{1}, size_t{7}, size_t{4096}}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", blocks of " + std::to_string(chunk));
      const Scan s = Read(c.bytes, 64, chunk);
      EXPECT_EQ(s.length, c.length);
      EXPECT_EQ(s.status, c.status);
      if (c.length) {
        EXPECT_EQ(s.marker, c.marker);
      }
    }
  }
  EXPECT_EQ(std::string("HTTP/1.1 200 OK\r\nX: " + pad240 + "\r\nContent-Length:").size(), 255u);
}

TEST(FwbSoapHead, BodyIsReadBehindTheMarkerUpToTheWantedCount) {
  const Scan s = Read("HTTP/1.1 200 OK\r\nContent-Length: 11\r\n\r\n\xEF\xBB\xBF<?xml abcdefXYZ", 6);
  EXPECT_EQ(s.marker, 1);
  EXPECT_EQ(s.body, " abcde");
}

// The reply parsers: element base names, exact case, scopes and addresses.
TEST(FwbReplyParsers, Table) {
  auto probe = [](const std::string& matchBody) {
    return "<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\" "
           "xmlns:d=\"http://schemas.xmlsoap.org/ws/2005/04/discovery\"><s:Body><d:ProbeMatches><d:ProbeMatch>" +
           matchBody + "</d:ProbeMatch></d:ProbeMatches></s:Body></s:Envelope>";
  };
  struct Case {
    const char* name;
    std::string reply;
    int result;
    const char* ip;
    int port;
    const char* manufacturer;
    const char* model;
  } cases[] = {
      {"%20 scopes",
       probe("<d:Scopes>onvif://www.onvif.org/hardware/IPC%20X onvif://www.onvif.org/name/Big%20Co</d:Scopes>"), 1, "",
       0, "Big Co", "IPC X"},
      {"two XAddrs with a port", probe("<d:XAddrs>http://10.0.0.5:8080/onvif/device_service http://[fe80::1]/x</d:XAddrs>"),
       1, "10.0.0.5", 8080, "ONVIF", "Model"},
      {"two XAddrs without a port", probe("<d:XAddrs>http://10.0.0.5/onvif/device_service http://10.0.0.6/x</d:XAddrs>"),
       1, "10.0.0.5", 80, "ONVIF", "Model"},
      {"wrong case", probe("<d:xaddrs>http://10.0.0.5/x</d:xaddrs><d:scopes>onvif://www.onvif.org/name/A</d:scopes>"), 0,
       "", 0, "ONVIF", "Model"},
      {"DOCTYPE",
       "<!DOCTYPE x [<!ENTITY e SYSTEM \"file:///etc/passwd\">]>" + probe("<d:XAddrs>http://10.0.0.5/&e;</d:XAddrs>"), 0,
       "", 0, "ONVIF", "Model"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    _tagONVIF_DEVICE_INFO info;
    std::memset(&info, 0, sizeof info);
    std::strcpy(info.szManufacturer, "ONVIF");
    std::strcpy(info.szModel, "Model");
    EXPECT_EQ(onvif::ParseProbeMatches(c.reply, &info, ""), c.result);
    EXPECT_STREQ(info.szIP, c.ip);
    EXPECT_EQ(info.nPort, c.port);
    EXPECT_STREQ(info.szManufacturer, c.manufacturer);
    EXPECT_STREQ(info.szModel, c.model);
  }

  const std::string info =
      "<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\" xmlns:tds=\"urn:d\"><s:Body>"
      "<tds:GetDeviceInformationResponse><tds:Manufacturer>M</tds:Manufacturer><tds:model>m</tds:model>"
      "</tds:GetDeviceInformationResponse></s:Body></s:Envelope>";
  _tagONVIF_DEVICE_INFO d;
  std::memset(&d, 0, sizeof d);
  EXPECT_EQ(onvif::ParseGetDeviceInformationResponse(info, &d), 1);
  EXPECT_STREQ(d.szManufacturer, "M");  // the prefixed name matches
  EXPECT_STREQ(d.szModel, "");          // the differently cased one does not

  EXPECT_EQ(onvif::IsSoapResponseOk("plain text, not XML"), 1);
  EXPECT_EQ(onvif::IsSoapResponseOk(""), 0);
}

}  // namespace
