// The device's HTTP wrappers against the HTTP fake on loopback.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "common/base64.h"
#include "devbase/net_device.h"
#include "host/stand_in_host.h"
#include "netdev_test/http_fake_server.h"
#include "netdev_test/scripted_tcp_server.h"
#include "test_driver/test_cam.h"
#include "wire_helpers.h"

namespace {

using devbase_test::ScopedEnv;
using netdev_test::HttpFakeServer;
using netdev_test::HttpReply;
using netdev_test::HttpRequestRecord;
using Driver = netdev::CDriverModule<CTestCam>;

// The binary's host folder comes from the environment in stream_wire_test.cc.
class HttpWire : public ::testing::Test {
 protected:
  // A device without stream threads, connected to port with the given credentials.
  std::unique_ptr<Driver> ConnectedDevice(int port, const char* user, const char* password) {
    // Connect takes writable text, so the literals are copied first. These copies are gone when
    // the device is returned, yet its later requests still carry the credentials. The result is
    // checked with EXPECT because ASSERT can't be used in a function that returns a value.
    auto d = std::make_unique<Driver>();
    char address[] = "127.0.0.1";
    std::string u = user, p = password;
    EXPECT_EQ(d->Connect(&rec, address, 1, port, u.data(), p.data(), 1, CODEC_H264, nullptr), S_OK);
    return d;
  }
  ScopedEnv mask{"TESTCAM_MASK", "0"};
  // The device gets this recorder's address as its context. As a member of the fixture it outlives
  // the device, which is a local of the test body and is destroyed first.
  host::CallbackRecorder rec;
};

TEST_F(HttpWire, AuthorizedRequestGives200AndTheWholeReply) {
  HttpFakeServer server;
  server.RequireBasic("admin", "secret");
  server.On("GET", "/cgi-bin/param", [](const HttpRequestRecord&) {
    return HttpReply{200, "root.Brightness=50\n"};
  });
  auto d = ConnectedDevice(server.Port(), "admin", "secret");
  // The text ends without a line end and without an Authorization header; the device supplies what
  // is lacking, as the server's record shows below.
  char request[] = "GET /cgi-bin/param?action=list&group=Image HTTP/1.0\r\nUser-Agent: netdev";
  // The filler holds no NUL, so a reply left unterminated would read on through the filler and its
  // length would no longer equal received.
  std::string buffer(4096, '\x7f');
  char* p = buffer.data();
  unsigned received = 0, status = 0;
  EXPECT_EQ(d->AdvHttpOperation(1, request, 4096, &received, &status, &p, 2000), 1);
  EXPECT_EQ(status, 200u);
  // The buffer gets the raw reply: status line, headers, blank line and body, all counted in
  // received.
  const std::string text = buffer.c_str();
  EXPECT_EQ(text.size(), received);
  EXPECT_EQ(text.rfind("HTTP/1.", 0), 0u);
  EXPECT_NE(text.find("\r\n\r\nroot.Brightness=50\n"), std::string::npos);

  auto reqs = server.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "GET");
  EXPECT_EQ(reqs[0].path, "/cgi-bin/param");
  EXPECT_EQ(reqs[0].query, "action=list&group=Image");
  // The name was sent as User-Agent and is looked up in lower case: the record's header lookup
  // ignores case.
  EXPECT_EQ(reqs[0].Header("user-agent"), "netdev");
  EXPECT_EQ(reqs[0].Header("Authorization"), "Basic " + Base64Credentials("admin", "secret"));
  EXPECT_TRUE(reqs[0].authorized);
  EXPECT_EQ(reqs[0].user, "admin");

  // The same connection data once more: the wrapper reopens the connection for every request.
  EXPECT_EQ(d->AdvHttpOperation(1, request, 4096, &received, &status, &p, 2000), 1);
  EXPECT_EQ(server.RequestCount(), 2u);
}

TEST_F(HttpWire, RefusedRequestGives401AndTheReplyText) {
  HttpFakeServer server;
  server.RequireBasic("admin", "secret");
  auto d = ConnectedDevice(server.Port(), "admin", "wrong");
  char request[] = "GET /cgi-bin/param HTTP/1.0";
  // With 1 the wrong password is sent, with 0 no credentials at all. Both calls return 0 although
  // a reply came, so only the status and the received count tell a refusal from a connection that
  // failed.
  for (int withAuth : {1, 0}) {
    std::string buffer(4096, '\x7f');
    char* p = buffer.data();
    unsigned received = 0, status = 0;
    EXPECT_EQ(d->AdvHttpOperation(withAuth, request, 4096, &received, &status, &p, 2000), 0);
    EXPECT_EQ(status, 401u);
    const std::string text = buffer.c_str();
    EXPECT_EQ(text.size(), received);  // the whole reply, NUL-terminated
    EXPECT_EQ(text.rfind("HTTP/1.1 401", 0), 0u);
    EXPECT_NE(text.find("WWW-Authenticate: Basic realm=\"netdev-test\""), std::string::npos);
    // The expected body is 16 characters long, so this compares exactly the end of the reply.
    EXPECT_EQ(text.substr(text.size() - 16), "401 Unauthorized");
  }
  auto reqs = server.Requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_FALSE(reqs[0].authorized);
  EXPECT_FALSE(reqs[1].HasHeader("Authorization"));
}

TEST_F(HttpWire, NothingListeningLeavesReceivedAndStatusAlone) {
  // The server takes a free port and closes it at the end of the block, which leaves a port number
  // nobody listens on. Connect still gives S_OK for it, so it doesn't need the HTTP port to
  // answer.
  int port;
  {
    netdev_test::ScriptedTcpServer gone(nullptr);
    port = gone.Port();
  }
  auto d = ConnectedDevice(port, "admin", "secret");
  char request[] = "GET / HTTP/1.0";
  char buf[64] = "untouched";
  char* p = buf;
  // Two different nonzero values, so that clearing either one or swapping them would show.
  unsigned received = 77, status = 88;
  EXPECT_EQ(d->AdvHttpOperation(1, request, sizeof buf, &received, &status, &p, 500), 0);
  EXPECT_EQ(received, 77u);
  EXPECT_EQ(status, 88u);
  EXPECT_STREQ(buf, "untouched");
  // The single steps fail the same way: after a failed open, reading a response returns 0 and
  // leaves the outputs alone too.
  EXPECT_EQ(d->OpenHttpConnection(), 0);
  EXPECT_EQ(d->GetHttpResponse(&received, &status, buf, sizeof buf, 100), 0);
  EXPECT_EQ(received, 77u);
  EXPECT_EQ(status, 88u);
}

TEST_F(HttpWire, SingleWrappersAndDefaultCredentials) {
  HttpFakeServer server;
  server.RequireBasic("tester", "");  // the test driver's default user with an empty password
  server.OnAny([](const HttpRequestRecord& r) { return HttpReply{200, "path=" + r.path}; });
  // An empty user selects the driver's default pair, and the password given with it is dropped;
  // were it sent, the server would refuse the request.
  auto d = ConnectedDevice(server.Port(), "", "ignored-password");
  unsigned received = 5, status = 6;
  char buf[512];
  EXPECT_EQ(d->GetHttpResponse(&received, &status, buf, sizeof buf, 100), 0);  // not opened yet
  EXPECT_EQ(received, 5u);
  EXPECT_EQ(status, 6u);
  // The single wrappers work only in this order: open, send, then read the response.
  ASSERT_EQ(d->OpenHttpConnection(), 1);
  char request[] = "GET /x/y HTTP/1.0";
  ASSERT_EQ(d->SendHttpRequest(request, 1), 1);
  EXPECT_EQ(d->GetHttpResponse(&received, &status, buf, sizeof buf, 2000), 1);
  EXPECT_EQ(status, 200u);
  EXPECT_NE(std::strstr(buf, "path=/x/y"), nullptr);
  ASSERT_EQ(server.RequestCount(), 1u);
  EXPECT_TRUE(server.Requests()[0].authorized);
  d->Disconnect();  // closes the HTTP connection
  EXPECT_EQ(d->m_HttpConnection.Socket(), INVALID_SOCKET);
}

}  // namespace
