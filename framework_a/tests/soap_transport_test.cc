// The SOAP exchange without a device: request bytes, reply heads and bodies, the log record, its
// redaction and its rotation.
#include "framework_a/soap_transport.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

namespace onvif {
namespace {

TEST(SoapTransport, PostBytes) {
  const std::string request = "<E><B/></E>\r\n\r\n";
  EXPECT_EQ(BuildSoapPost("onvif/device_service", "10.0.0.7", request, ""),
            "POST /onvif/device_service HTTP/1.1\r\n"
            "User-Agent: generichttp\r\n"
            "Host: 10.0.0.7\r\n"
            "Content-Type: application/soap+xml; charset=utf-8\r\n"
            "Connection: Close\r\n"
            "Cache-Control: no-cache\r\n"
            "Content-Length: 49\r\n\r\n"  // 38 + 11: the trailing CR LF CR LF are cut
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?><E><B/></E>");
  const std::string retry = BuildSoapPost("p", "h", "<x/>", "Authorization: Basic YTpi");
  EXPECT_NE(retry.find("Content-Length: 42\r\nAuthorization: Basic YTpi\r\n\r\n<?xml"), std::string::npos) << retry;
}

TEST(SoapTransport, StatusCodes) {
  EXPECT_EQ(GetHttpStatusCode("HTTP/1.1 401 Unauthorized"), 401);
  EXPECT_EQ(GetHttpStatusCode("HTTP/1.0 200 OK"), 200);
  EXPECT_EQ(GetHttpStatusCode("ICY 200 OK"), 0);
  EXPECT_EQ(GetHttpStatusCode(""), 0);
  EXPECT_EQ(GetHttpStatusCode("HTTP/1."), 0);  // cut short: no minor version digit
  EXPECT_EQ(GetHttpStatusCode("xxHTTP/1.1"), 0);
}

TEST(SoapTransport, ReplyHeads) {
  struct Case {
    const char* name;
    const char* head;
    bool ok;
    int status;
    long long length;
    bool chunked;
  } cases[] = {
      {"usual", "HTTP/1.1 200 OK\r\nContent-Length: 512\r\nContent-Type: application/soap+xml", true, 200, 512, false},
      {"lower case", "HTTP/1.1 200 OK\r\ncontent-length: 7", true, 200, 7, false},
      {"odd case and blanks", "HTTP/1.0 400 Bad\r\nCONTENT-LENGTH:   12  ", true, 400, 12, false},
      {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: Chunked", true, 200, -1, true},
      {"no length", "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"x\"", true, 401, -1, false},
      {"same length twice", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 5", true, 200, 5, false},
      {"two lengths", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 6", false},
      {"negative", "HTTP/1.1 200 OK\r\nContent-Length: -1", false},
      {"not a number", "HTTP/1.1 200 OK\r\nContent-Length: 12x", false},
      {"huge", "HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999", false},
      {"no status line", "garbage", true, 0, -1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto h = ParseHttpReplyHead(c.head);
    ASSERT_EQ(h.has_value(), c.ok);
    if (!h) continue;
    EXPECT_EQ(h->status, c.status);
    EXPECT_EQ(h->contentLength, c.length);
    EXPECT_EQ(h->chunked, c.chunked);
  }
}

TEST(SoapTransport, ChunkedBodies) {
  struct Case {
    const char* name;
    std::string body;
    bool decoded, complete;
    std::string text;
  } cases[] = {
      {"two chunks", "3\r\n<a>\r\n4;ext=1\r\n</a>\r\n0\r\n\r\n", true, true, "<a></a>"},
      {"trailer", "2\r\nab\r\n0\r\nX-T: 1\r\n\r\n", true, true, "ab"},
      {"incomplete", "5\r\nab", false, false, ""},
      {"no last chunk yet", "2\r\nab\r\n", false, false, ""},
      {"bad size", "zz\r\nab\r\n0\r\n\r\n", false, true, ""},
      {"missing CR LF after data", "2\r\nabc\r\n0\r\n\r\n", false, true, ""},
      {"over the cap", "100\r\n" + std::string(256, 'x') + "\r\n0\r\n\r\n", false, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bool complete = false;
    auto out = DecodeChunked(c.body, 100, &complete);
    EXPECT_EQ(out.has_value(), c.decoded);
    EXPECT_EQ(complete, c.complete);
    if (out) {
      EXPECT_EQ(*out, c.text);
    }
  }
}

TEST(SoapTransport, ReplyFromBody) {
  EXPECT_EQ(SoapReplyFromBody("<a/>"), "<a/>");
  EXPECT_EQ(SoapReplyFromBody("\r\n  <a/>"), "<a/>");
  EXPECT_EQ(SoapReplyFromBody(std::string(256, ' ') + "<a/>"), "");
  EXPECT_EQ(SoapReplyFromBody("no markup"), "");
}

TEST(SoapTransport, RedactionKeepsSecretsOut) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"<tt:Uri>rtsp://admin:s3cret@10.0.0.5:554/live</tt:Uri>", "<tt:Uri>rtsp://***@10.0.0.5:554/live</tt:Uri>"},
      {"<Uri>rtsp://10.0.0.5/live</Uri>", "<Uri>rtsp://10.0.0.5/live</Uri>"},
      {"<wsse:Password Type=\"x#PasswordDigest\">abcd==</wsse:Password>",
       "<wsse:Password Type=\"x#PasswordDigest\">***</wsse:Password>"},
      {"<Password>pw</Password><Passwords>k</Passwords>", "<Password>***</Password><Passwords>k</Passwords>"},
      {"Authorization: Basic YWRtaW46cHc=\r\nX: 1", "Authorization: ***\r\nX: 1"},
      {"GetStreamUri(http://u:p@h/x, tok)", "GetStreamUri(http://***@h/x, tok)"},
  };
  for (const Case& c : cases) EXPECT_EQ(RedactForLog(c.in), c.out) << c.in;
}

TEST(SoapTransport, LogRecord) {
  SYSTEMTIME t{2024, 5, 5, 17, 8, 30, 15, 7};
  EXPECT_EQ(FormatSoapLogRecord(t, 3, "10.0.0.5", 80, "GetDeviceInfo", 200, "<r/>"),
            "<Message><Time>2024-05-17 08:30:15 007</Time><CameraID>3</CameraID><IP>10.0.0.5</IP><Port>80</Port>"
            "<Request>GetDeviceInfo</Request><HttpCode>200</HttpCode><Response><r/></Response></Message>");
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(SoapTransport, LogRotatesPastTwoMillionBytes) {
  char dir[] = "/tmp/onvif_log_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string folder = std::string(dir) + "/";
  const std::string log = folder + "onvif_cam.log", older = folder + "onvif_cam1.log";
  {
    std::ofstream(older) << "old older part";
    std::ofstream(log) << std::string(kSoapLogRotateBytes, 'a');
  }
  AppendSoapLog(folder, "<Message>1</Message>");  // exactly 2,000,000 bytes: no rotation yet
  struct stat st{};
  ASSERT_EQ(stat(log.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, kSoapLogRotateBytes + 20);
  AppendSoapLog(folder, "<Message>2</Message>");
  EXPECT_EQ(ReadAll(log), "<Message>2</Message>");
  EXPECT_EQ(ReadAll(older).size(), static_cast<size_t>(kSoapLogRotateBytes + 20));
  ASSERT_EQ(stat(log.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::remove(log.c_str());
  std::remove(older.c_str());
  rmdir(dir);
}

}  // namespace
}  // namespace onvif
