// CCamHttpClient against the scripted TCP server: the exact request bytes, the result of each
// kind of reply, bodies that come in pieces, redirects and credentials.
#include "cam_http_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "icmp_ping.h"
#include "netdev_test/scripted_tcp_server.h"
#include "sdk_settings.h"

namespace {

using netdev_test::ScriptedTcpServer;
using netdev_test::TcpConnection;

// A server that records each request (up to the empty line) and runs reply on the connection.
class CgiPeer {
 public:
  // The handler captures this and takes reply by value, so it stays usable after the constructor's
  // argument is gone. A connection that ends before the empty line is neither recorded nor
  // answered.
  explicit CgiPeer(std::function<void(TcpConnection&)> reply)
      : m_server([this, reply](TcpConnection& c) {
          std::string request;
          if (!c.ReceiveUntil("\r\n\r\n", &request)) return;
          {
            // The lock covers the push alone. A reply may hold its connection open for long, and
            // Requests must be able to read the list meanwhile. Recording before replying also
            // means that an answered request is already in the list.
            std::lock_guard<std::mutex> g(m_lock);
            m_requests.push_back(request);
          }
          reply(c);
        }) {}
  int Port() const { return m_server.Port(); }
  // The requests once count have come (or what came within 5 s).
  std::vector<std::string> Requests(size_t count = 0) {
    // 500 rounds of 10 ms make the 5 s. With count 0 the first round returns at once, which suits
    // a check that nothing came.
    for (int i = 0; i < 500; ++i) {
      {
        std::lock_guard<std::mutex> g(m_lock);
        if (m_requests.size() >= count) return m_requests;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Running out of time is no error here: the short list goes back, and the caller's comparison
    // shows which requests are absent.
    std::lock_guard<std::mutex> g(m_lock);
    return m_requests;
  }

 private:
  std::mutex m_lock;
  std::vector<std::string> m_requests;
  // Declared last, so it is built after the lock and the list its handler uses and destroyed
  // before them. Moved further up, it could run the handler on members that do not exist yet.
  ScriptedTcpServer m_server;
};

// The text is captured by value because the handler runs after this call has returned. The handler
// ends right after the send and the connection closes with it, which replies without a length
// depend on.
std::function<void(TcpConnection&)> Answer(std::string reply) {
  return [reply](TcpConnection& c) { c.Send(reply); };
}

class HttpClient : public ::testing::Test {
 protected:
  void SetUp() override { saved = CurrentSdkSettings(); }
  void TearDown() override {
    SetCurrentSdkSettings(saved);
    // ConnectFailures installs a pointer to an object on its own stack. It is taken back here, so
    // no later test calls through it, even when that test ended early.
    SetIcmpEcho(nullptr);
  }
  // Changes one value in a copy of the current settings, so the others keep what they had.
  // TearDown puts the saved set back.
  void ReceiveTimeout(int ms) {
    SdkSettingsValues v = CurrentSdkSettings();
    v.receiveTimeoutMs = ms;
    SetCurrentSdkSettings(v);
  }
  SdkSettingsValues saved;
};

TEST(HttpReply, Classification) {
  struct Case {
    const char* text;
    int result;
  } cases[] = {
      {"", -12},
      {"HTTP/1.1 200 OK\r\n\r\n", 1},
      {"HTTP/1.0 204 No Content\r\n\r\n", 1},
      {"HTTP/1.1 401 Unauthorized\r\n\r\n", -15},
      {"HTTP/1.1 404 Not Found\r\n\r\n", -16},
      {"HTTP/1.1 500 Error\r\n\r\n<p> 200 </p>", -14},  // " 200 " in a body is not the status
      {"HTTP/1.1 302 Found\r\n\r\n 404 ", -14},
      {"garbage 200 here", -14},
      {"HTTP/1.1 20", -14},
  };
  // An empty reply has its own result, -12, apart from text that is no valid status line, -14.
  // "HTTP/1.1 20" is a status cut short and must not pass for 200.
  for (const Case& c : cases) EXPECT_EQ(ClassifyHttpResponse(c.text), c.result) << c.text;
}

TEST(HttpReply, ContentLength) {
  EXPECT_EQ(ContentLengthOf("Content-Length: 42\r\n"), 42u);
  EXPECT_EQ(ContentLengthOf("Content-Length: \r\n"), std::nullopt);
  EXPECT_EQ(ContentLengthOf("content-length: 42\r\n"), std::nullopt);
  // Twenty nines exceed the largest 64-bit number, about 1.8e19. The result must be no length at
  // all, not a wrapped or clamped one that a body read would then trust.
  EXPECT_EQ(ContentLengthOf("Content-Length: 99999999999999999999\r\n"), std::nullopt);
}

TEST(HttpReply, RedirectLocation) {
  struct Case {
    std::string text;
    bool taken;
    std::string host;
    int port;  // -1: none
  } cases[] = {
      {"HTTP/1.1 302\r\nLocation: http://10.1.2.3:8080/\r\n", true, "10.1.2.3", 8080},
      {"Location: http://cam.example.net/\r\n", true, "cam.example.net", -1},
      {"Location: http://cam:1/\r\n", true, "cam", 1},
      {"Location: http://cam:65535/\r\n", true, "cam", 65535},
      {"Location: http://cam:0/\r\n", false, "", -1},
      {"Location: http://cam:65536/\r\n", false, "", -1},
      {"Location: http://cam:80x/\r\n", false, "", -1},
      {"Location: http://cam:/\r\n", false, "", -1},
      {"Location: http:///\r\n", false, "", -1},
      {"Location: http://bad host/\r\n", false, "", -1},
      {"Location: http://" + std::string(127, 'a') + "/\r\n", true, std::string(127, 'a'), -1},
      {"Location: http://" + std::string(128, 'a') + "/\r\n", false, "", -1},
      {"Location: http://cam:80/path\r\n", false, "", -1},  // no "/\r\n" after the host
      {"Location: http://cam", false, "", -1},
  };
  for (const Case& c : cases) {
    const auto r = ParseRedirectLocation(c.text);
    EXPECT_EQ(r.has_value(), c.taken) << c.text;
    // Host and port are compared only when a redirect was both expected and found, so a wrong
    // refusal fails the check above without reading an empty optional.
    if (r && c.taken) {
      EXPECT_EQ(r->host, c.host);
      // A missing port becomes -1, which lies outside the accepted range 1 to 65535 and so cannot
      // be mistaken for a port that was given.
      EXPECT_EQ(r->port.value_or(-1), c.port);
    }
  }
}

TEST(HttpReply, Credentials) {
  // Room for 55 characters and the terminator. "user:pass" is 9 bytes, three groups of three, and
  // so gives 12 characters without padding.
  char out[56];
  EXPECT_EQ(BuildBasicCredentials("user", "pass", out), 0);
  EXPECT_STREQ(out, "dXNlcjpwYXNz");
  EXPECT_EQ(BuildBasicCredentials("u", "", out), 0);
  // An empty password counts as success with an empty text; in ExactRequestBytes it leads to a
  // request without the Authorization line.
  EXPECT_STREQ(out, "");
  EXPECT_EQ(BuildBasicCredentials(nullptr, "p", out), -19);
  EXPECT_EQ(BuildBasicCredentials("u", nullptr, out), -19);
  // 39 bytes of user, colon and password give 52 characters of Base64; 40 bytes would give 56,
  // one more than the 55 the text holds.
  EXPECT_EQ(BuildBasicCredentials(std::string(19, 'u').c_str(), std::string(19, 'p').c_str(), out), 0);
  EXPECT_EQ(std::strlen(out), 52u);
  EXPECT_EQ(BuildBasicCredentials(std::string(20, 'u').c_str(), std::string(19, 'p').c_str(), out), -19);
  // A refusal empties the text too, so the 52 characters of the call before do not remain to be
  // sent by mistake.
  EXPECT_STREQ(out, "");
}

TEST_F(HttpClient, ExactRequestBytes) {
  // The peer reads one request per connection and then closes, so the seven requests below arrive
  // only if the client connects anew for each, even after sending Keep-Alive.
  CgiPeer peer(Answer("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"));
  CCamHttpClient client;
  client.SetHost("127.0.0.1", peer.Port());
  EXPECT_EQ(client.HttpGet("GetNetwork.cgi"), 1);
  EXPECT_EQ(client.HttpGetQuery("SetTime.cgi", "Localtime=5"), 1);
  char buffer[64];
  unsigned size = sizeof buffer;
  EXPECT_EQ(client.HttpGetToBuffer("GetTime.cgi", buffer, &size), 1);
  ASSERT_EQ(client.SetCredentials("user", "pass"), 0);
  EXPECT_EQ(client.HttpGet("GetCameraType.cgi"), 1);
  EXPECT_EQ(client.HttpGetQuery("a.cgi", "b=1&c=2"), 1);
  // The size goes in as the room and comes out as the length received, so it has to be set again
  // before each call.
  size = sizeof buffer;
  EXPECT_EQ(client.HttpGetToBuffer("c.cgi", buffer, &size), 1);
  ASSERT_EQ(client.SetCredentials("u", ""), 0);  // empty password: no header at all
  EXPECT_EQ(client.HttpGet("d.cgi"), 1);
  const std::vector<std::string> expected = {
      "GET /GetNetwork.cgi HTTP/1.1\r\nConnection: Keep-Alive\r\n\r\n",
      "GET /SetTime.cgi?Localtime=5 HTTP/1.1\r\n\r\n",
      "GET /GetTime.cgi HTTP/1.1\r\n\r\n",
      // Cameras of this family expect no space after the colon.
      "GET /GetCameraType.cgi HTTP/1.1\r\nAuthorization:Basic dXNlcjpwYXNz\r\n\r\n",
      "GET /a.cgi?b=1&c=2 HTTP/1.1\r\nAuthorization:Basic dXNlcjpwYXNz\r\n\r\n",
      "GET /c.cgi HTTP/1.1\r\nAuthorization:Basic dXNlcjpwYXNz\r\n\r\n",
      "GET /d.cgi HTTP/1.1\r\nConnection: Keep-Alive\r\n\r\n",
  };
  // The calls run one after another, so the list must match in order as well as byte for byte.
  EXPECT_EQ(peer.Requests(expected.size()), expected);
}

TEST_F(HttpClient, ResultOfEachReply) {
  // Two of the cases get no end of reply and run into this time-out, so it is kept short.
  ReceiveTimeout(300);
  struct Case {
    const char* name;
    std::function<void(TcpConnection&)> reply;
    int result;
  } cases[] = {
      {"200", Answer("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello"), 1},
      {"200 closed without length", Answer("HTTP/1.0 200 OK\r\n\r\nhello"), 1},
      {"204", Answer("HTTP/1.1 204 No Content\r\nContent-Length: 0\r\n\r\n"), 1},
      {"401", Answer("HTTP/1.1 401 Unauthorized\r\nContent-Length: 0\r\n\r\n"), -15},
      {"404", Answer("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n"), -16},
      {"500 page mentioning 200", Answer("HTTP/1.1 500 Internal\r\nContent-Length: 11\r\n\r\nerror  200 "), -14},
      {"closed without an answer", [](TcpConnection&) {}, -12},
      {"no answer", [](TcpConnection& c) { c.WaitForDrop(); }, -10},
      {"answer without length held open",
       [](TcpConnection& c) {
         // Without a length only the close marks the end of the body. The connection stays open,
         // so the result is the time-out, -10, although a 200 has arrived.
         c.Send("HTTP/1.1 200 OK\r\n\r\nbody");
         c.WaitForDrop();
       },
       -10},
  };
  for (const Case& c : cases) {
    CgiPeer peer(c.reply);
    CCamHttpClient client;
    client.SetHost("127.0.0.1", peer.Port());
    EXPECT_EQ(client.HttpGet("x.cgi"), c.result) << c.name;
  }
}

TEST_F(HttpClient, SplitBodyIsReadUpToItsLengthOnly) {
  // With a minute allowed, a client that waited for the close instead of counting the body would
  // stall here noticeably and not return 1.
  ReceiveTimeout(60000);
  CgiPeer peer([](TcpConnection& c) {
    // The cut falls inside the name "Content-Length", so the length is found only if the header is
    // searched in the joined bytes, not in each piece.
    c.Send("HTTP/1.1 200 OK\r\nContent-");
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    c.Send("Length: 10\r\n\r\n01234");
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    // The rest of the body, then bytes that are not part of this reply.
    c.Send("56789EXTRA");
    c.WaitForDrop();
  });
  CCamHttpClient client;
  client.SetHost("127.0.0.1", peer.Port());
  EXPECT_EQ(client.HttpGet("x.cgi"), 1);
  // The stored response is header and body together. It ends after the tenth body byte, and
  // "EXTRA" does not appear in it.
  EXPECT_STREQ(client.GetResponse(), "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n0123456789");
}

TEST_F(HttpClient, BufferRequestsKeepToTheCallersRoom) {
  CgiPeer peer(Answer("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n" + std::string(100, 'b')));
  CCamHttpClient client;
  client.SetHost("127.0.0.1", peer.Port());
  // One byte more than the 32 the client is told of; the '#' in it shows any write past the room.
  std::vector<char> buffer(32 + 1, '#');
  unsigned size = 32;
  EXPECT_EQ(client.HttpGetToBuffer("x.cgi", buffer.data(), &size), 1);
  // A reply longer than the room is cut and still gives 1: 32 bytes of room hold 31 of text and
  // the terminator.
  EXPECT_EQ(size, 31u);
  EXPECT_EQ(buffer[31], '\0');
  EXPECT_EQ(buffer[32], '#');  // nothing past the room given
  // No room even for the terminator is refused with -7, the result a null argument gives.
  size = 0;
  EXPECT_EQ(client.HttpGetToBuffer("x.cgi", buffer.data(), &size), -7);
  EXPECT_EQ(client.HttpGetToBuffer("x.cgi", nullptr, &size), -7);
  EXPECT_EQ(client.HttpGetToBuffer(nullptr, buffer.data(), &size), -7);
  EXPECT_EQ(client.HttpGet(nullptr), -7);
}

TEST_F(HttpClient, RestartingRequestsReadNoReply) {
  // The peer never answers, so a client that waited for a reply would sit out this minute and not
  // return 0.
  ReceiveTimeout(60000);
  CgiPeer peer([](TcpConnection& c) { c.WaitForDrop(); });
  CCamHttpClient client;
  client.SetHost("127.0.0.1", peer.Port());
  for (const char* path : {"Reboot.cgi", "SetFactoryDefault.cgi", "SetNetwork.cgi", "SetMultimedia.cgi"})
    EXPECT_EQ(client.HttpGetQuery(path, "x=1"), 0) << path;
  // The calls return without waiting for the peer, so its thread may record the last request
  // later; asking for 4 waits for that.
  EXPECT_EQ(peer.Requests(4).size(), 4u);
}

TEST_F(HttpClient, ConnectFailures) {
  int closedPort = 0;
  {
    ScriptedTcpServer s(nullptr);
    // The server is gone at the end of this block, so its port was free a moment ago and now has
    // no listener: the connect is refused, -6.
    closedPort = s.Port();
  }
  CCamHttpClient client;
  client.SetHost("127.0.0.1", closedPort);
  EXPECT_EQ(client.HttpGet("x.cgi"), -6);
  // With the ping switch on, an unanswered echo stops the request before any connection.
  class Silent final : public IIcmpEcho {
   public:
    int calls = 0;
    bool Available() override { return true; }
    // Counts the call, then answers false for an echo without a reply.
    bool Echo(const char*, std::span<const uint8_t>, uint32_t) override { return ++calls, false; }
  } echo;
  SetIcmpEcho(&echo);
  SdkSettingsValues v = CurrentSdkSettings();
  v.pingEnabled = true;
  v.pingTimeoutMs = 10;
  SetCurrentSdkSettings(v);
  // This peer would answer 200, so -5 can only come from the ping.
  CgiPeer peer(Answer("HTTP/1.1 200 OK\r\n\r\n"));
  client.SetHost("127.0.0.1", peer.Port());
  EXPECT_EQ(client.HttpGet("x.cgi"), -5);
  EXPECT_EQ(echo.calls, 1);
  EXPECT_TRUE(peer.Requests().empty());
}

TEST_F(HttpClient, HostText) {
  CCamHttpClient client;
  EXPECT_EQ(client.SetHost("192.168.100.200", 80), 0);
  EXPECT_EQ(client.SetHost("a-name-of-twenty-chr", 80), -1);  // 20 characters do not fit
  EXPECT_EQ(client.SetHost(nullptr, 80), -1);
  EXPECT_EQ(client.SetHost("1.2.3.4", -1), -1);
  EXPECT_EQ(client.SetCredentials(nullptr, nullptr), -19);
}

TEST_F(HttpClient, ProbeRedirect) {
  struct Case {
    const char* name;
    std::string reply;
    int result;  // 0: the byte count
    std::string host;
    int port;
  } cases[] = {
      {"redirect", "HTTP/1.1 302 Found\r\nLocation: http://10.0.0.7:8081/\r\n\r\n", 0, "10.0.0.7", 8081},
      {"redirect without port", "HTTP/1.1 302 Found\r\nLocation: http://10.0.0.8/\r\n\r\n", 0, "10.0.0.8", 80},
      {"bad port not taken", "HTTP/1.1 302 Found\r\nLocation: http://10.0.0.9:99999/\r\n\r\n", -14, "camera.example", 80},
      {"401", "HTTP/1.1 401 Unauthorized\r\n\r\n", -15, "camera.example", 80},
      {"200 without redirect", "HTTP/1.1 200 OK\r\n\r\n", 0, "camera.example", 80},
      {"nothing", "", -12, "camera.example", 80},
  };
  for (const Case& c : cases) {
    CgiPeer peer(Answer(c.reply));
    CCamHttpClient client;
    client.SetHost("127.0.0.1", peer.Port());
    // Goes in as the name for the Host line and comes out as the redirect's target. The connection
    // itself goes to the address given to SetHost.
    char host[kCamHostTextSize] = "camera.example";
    int port = 80;
    const int r = client.ProbeRedirect(host, &port);
    // A 0 in the table stands for success, where the result is the reply's size: "HTTP/1.1 200 OK"
    // and two line ends give 19.
    if (c.result == 0)
      EXPECT_EQ(r, static_cast<int>(c.reply.size())) << c.name;
    else
      EXPECT_EQ(r, c.result) << c.name;
    // Without an accepted redirect, host and port must keep the values they went in with, also
    // when the result is an error.
    EXPECT_EQ(host, c.host) << c.name;
    EXPECT_EQ(port, c.port) << c.name;
    ASSERT_EQ(peer.Requests(1).size(), 1u) << c.name;
    EXPECT_EQ(peer.Requests()[0], "GET / HTTP/1.1\r\nHost:camera.example\r\n\r\n") << c.name;
  }
  CCamHttpClient client;
  EXPECT_EQ(client.ProbeRedirect(nullptr, nullptr), -7);
}

}  // namespace
