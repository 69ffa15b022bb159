// The CGI layer against peers on loopback: exact request bytes, Basic first, one Digest answer,
// the result codes, and the property convention over a real reply.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>

#include "fake_sunapi_camera.h"
#include "generic_test_util.h"
#include "host/stand_in_host.h"
#include "netdev_test/http_fake_server.h"
#include "netdev_test/scripted_tcp_server.h"

using generic_test::DeviceOnFixture;

namespace {

// Drives the CGI request and property calls of the generic device over real loopback sockets. Two
// kinds of peer answer: CapturingPeer stores the raw bytes, so a test can compare the wire text
// exactly, and HttpFakeServer checks credentials and keeps parsed request records. The tests that
// send plain requests name a description file that is never written, since they need no
// properties. The reply below has no Content-Length, so its body ends when the connection closes.
const char* kOk = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nConnection: close\r\n\r\nbrightness=50\r\n";

// A peer that keeps everything it receives until the client closes, then answers.
struct CapturingPeer {
  // Reads one request in three steps, head, body, then a short wait for surplus bytes, and records
  // it before answering. A client that closes before the blank line leaves no record and gets no
  // reply.
  CapturingPeer()
      : server([this](netdev_test::TcpConnection& c) {
          std::string head;
          if (!c.ReceiveUntil("\r\n\r\n", &head)) return;
          std::string body;
          const size_t at = head.find("Content-Length: ");
          // The field name with its colon and space is 16 characters long, so at + 16 is the first
          // digit, and stoul stops at the carriage return: "Content-Length: 9" gives 9. A head
          // without the field counts as an empty body.
          size_t length = at == std::string::npos ? 0 : std::stoul(head.substr(at + 16));
          if (length) c.Receive(length, &body);
          // Anything after the body within a short while is a fault of the client.
          std::string extra;
          c.Receive(1, &extra, 300);
          {
            // CgiRequest blocks the test's thread while this handler runs on another, so both
            // sides take the mutex to touch the vectors.
            std::lock_guard<std::mutex> g(mutex);
            requests.push_back(head + body);
            extras.push_back(extra);
          }
          // Sent after the record is stored, so a test that has this reply finds its request
          // already in the vectors.
          c.Send(kOk);
        }) {}
  std::mutex mutex;
  std::vector<std::string> requests, extras;
  // Declared last, so the mutex and vectors exist before a handler can run and are destroyed after
  // the server.
  netdev_test::ScriptedTcpServer server;
};

TEST(GenericCgiWire, PostAndPutSendExactlyTheirBody) {
  host::HostFolder folder;
  CapturingPeer peer;
  DeviceOnFixture<CGenericCamDevice> f(folder.Path() + "none.ini");
  std::string reply;
  // The prefix selects POST, and the part after the '?' moves from the target into the body: path
  // /cgi-bin/set.cgi with the nine bytes of bright=10.
  EXPECT_EQ(f.dev->CgiRequest("127.0.0.1", peer.server.Port(), "u", "p", "cgi_use_post,cgi-bin/set.cgi?bright=10",
                              &reply),
            S_OK);
  // The character in parentheses replaces '?' as the split point: a.cgi&x=1 becomes path /a.cgi
  // and body x=1.
  EXPECT_EQ(f.dev->CgiRequest("127.0.0.1", peer.server.Port(), "u", "p", "cgi_use_put(&) a.cgi&x=1", &reply), S_OK);
  std::lock_guard<std::mutex> g(peer.mutex);
  ASSERT_EQ(peer.requests.size(), 2u);
  // dTpw is the Base64 form of u:p. Header order and spelling are part of the comparison, so an
  // added or moved header fails here.
  EXPECT_EQ(peer.requests[0],
            "POST /cgi-bin/set.cgi HTTP/1.1\r\nUser-Agent: generichttp\r\nHost: 127.0.0.1\r\nContent-Length: 9\r\n"
            "Connection: Close\r\nCache-Control: no-cache\r\nAuthorization: Basic dTpw\r\n\r\nbright=10");
  EXPECT_EQ(peer.requests[1].substr(0, 17), "PUT /a.cgi HTTP/1");
  EXPECT_EQ(peer.requests[1].substr(peer.requests[1].size() - 3), "x=1");
  EXPECT_EQ(peer.extras[0], "");
  EXPECT_EQ(peer.extras[1], "");
  EXPECT_NE(reply.find("brightness=50"), std::string::npos);
}

TEST(GenericCgiWire, BasicChallengeEndsAfterOneAttemptAndDigestIsAnsweredOnce) {
  host::HostFolder folder;
  DeviceOnFixture<CGenericCamDevice> f(folder.Path() + "none.ini");
  netdev_test::HttpFakeServer basic;
  basic.RequireBasic("admin", "right");
  basic.OnAny([](const netdev_test::HttpRequestRecord&) { return netdev_test::HttpReply{200, "ok"}; });
  std::string reply;
  // The first request already carried these Basic credentials, so repeating them could not
  // succeed.
  EXPECT_EQ(f.dev->CgiRequest("127.0.0.1", basic.Port(), "admin", "wrong", "a.cgi", &reply), E_ACCESSDENIED);
  EXPECT_EQ(basic.RequestCount(), 1u);
  EXPECT_EQ(f.dev->CgiRequest("127.0.0.1", basic.Port(), "admin", "right", "a.cgi", &reply), S_OK);

  netdev_test::HttpFakeServer digest;
  digest.RequireDigest("admin", "right");
  digest.OnAny([](const netdev_test::HttpRequestRecord&) { return netdev_test::HttpReply{200, "ok"}; });
  EXPECT_EQ(f.dev->CgiRequest("127.0.0.1", digest.Port(), "admin", "right", "cgi-bin/v.cgi?a=1", &reply), S_OK);
  auto requests = digest.Requests();
  ASSERT_EQ(requests.size(), 2u);
  // rfind from position 0 matches at the start or not at all, which makes this a prefix test.
  EXPECT_EQ(requests[0].Header("Authorization").rfind("Basic ", 0), 0u);  // Basic from the first request
  EXPECT_FALSE(requests[0].authorized);
  EXPECT_TRUE(requests[1].authorized);
  // A wrong password gets its one Digest answer, refused: no third attempt.
  digest.Clear();
  EXPECT_EQ(f.dev->CgiRequest("127.0.0.1", digest.Port(), "admin", "wrong", "cgi-bin/v.cgi", &reply), E_ACCESSDENIED);
  // Counted from Clear(): the opening Basic request and its one Digest answer.
  EXPECT_EQ(digest.RequestCount(), 2u);
}

TEST(GenericCgiWire, NoAnswerIsAbortAndOtherStatusesFail) {
  host::HostFolder folder;
  DeviceOnFixture<CGenericCamDevice> f(folder.Path() + "none.ini");
  std::string reply;
  // A port that is bound but not listening refuses the connection.
  const int bound = ::socket(AF_INET, SOCK_STREAM, 0);
  // sin_port stays zero, so the system picks a free port, which getsockname then reports.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(bound, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  socklen_t len = sizeof a;
  ::getsockname(bound, reinterpret_cast<sockaddr*>(&a), &len);
  const int port = ntohs(a.sin_port);
  // The socket stays open until the request is over, so no other process can take the port and
  // answer.
  EXPECT_EQ(f.dev->CgiRequest("127.0.0.1", port, "u", "p", "a.cgi", &reply), E_ABORT);
  ::close(bound);
  netdev_test::HttpFakeServer server;
  server.On("GET", "/missing.cgi", [](const netdev_test::HttpRequestRecord&) {
    return netdev_test::HttpReply{404, "no"};
  });
  // The server did answer, hence E_FAIL and not the E_ABORT of a refused connection.
  EXPECT_EQ(f.dev->CgiRequest("127.0.0.1", server.Port(), "u", "p", "missing.cgi", &reply), E_FAIL);
}

TEST(GenericCgiWire, PropertiesThroughTheDescriptionFile) {
  host::HostFolder folder;
  netdev_test::HttpFakeServer server;
  // One body serves both reads, so the name and delimiter keys alone decide which value is cut
  // out.
  server.OnAny([](const netdev_test::HttpRequestRecord& r) {
    if (r.path == "/set.cgi") return netdev_test::HttpReply{200, "done"};
    return netdev_test::HttpReply{200, "<model>  XNP-6320H  </model>\r\nbrightness=50\r\n"};
  });
  const std::string ini = folder.Path() + "props.ini";
  // brightness has no end delimiter and its value stops at the line break; model needs its closing
  // tag named. The temporary stream closes at the end of the statement, so the file is complete
  // before the device reads it.
  std::ofstream(ini) << "[brand]\nauthorization=user=%s&pwd=%s\n[m]\n"
                        "brightness.cgi.getproperty=get.cgi?x=1\nbrightness.cgi.getproperty.name=brightness=\n"
                        "model.cgi.getproperty=get.cgi\nmodel.cgi.getproperty.name=<model>\n"
                        "model.cgi.getproperty.end_delimiter=</model>\n"
                        "brightness.cgi.setproperty=set.cgi?b=%d\n";
  DeviceOnFixture<CGenericCamDevice> f(ini);
  std::string value;
  ASSERT_EQ(f.dev->GetCgiProperty("127.0.0.1", server.Port(), "ad min", "p&w", "m", "brightness.cgi.getproperty",
                                  &value),
            S_OK);
  EXPECT_EQ(value, "50");
  ASSERT_EQ(f.dev->GetCgiProperty("127.0.0.1", server.Port(), "u", "p", "m", "model.cgi.getproperty", &value), S_OK);
  // The two spaces on each side inside the tags are trimmed.
  EXPECT_EQ(value, "XNP-6320H");
  // 7 fills the %d of the template and arrives as b=7.
  EXPECT_EQ(f.dev->SetCgiProperty("127.0.0.1", server.Port(), "u", "p", "m", "brightness.cgi.setproperty", 7, nullptr),
            S_OK);
  const size_t before = server.RequestCount();
  EXPECT_EQ(f.dev->GetCgiProperty("127.0.0.1", server.Port(), "u", "p", "m", "absent.cgi.getproperty", &value),
            E_NOINTERFACE);
  EXPECT_EQ(server.RequestCount(), before);  // no traffic for a missing key
  auto requests = server.Requests();
  ASSERT_GE(requests.size(), 3u);
  // Credentials inserted after the '?', percent-encoded, before the query the text had.
  EXPECT_EQ(requests[0].target, "/get.cgi?user=ad%20min&pwd=p%26w&x=1");
  EXPECT_EQ(requests[1].target, "/get.cgi&");
  EXPECT_EQ(requests[2].target, "/set.cgi?user=u&pwd=p&b=7");
}

}  // namespace
