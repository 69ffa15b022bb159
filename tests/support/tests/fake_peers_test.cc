// The fake peers themselves: HTTP challenges and records, the scripted server's cues, UDP answers.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "common/base64.h"
#include "common/sock_helper.h"
#include "netdev_test/http_fake_server.h"
#include "netdev_test/scripted_tcp_server.h"
#include "netdev_test/udp_responder.h"

namespace {

using namespace netdev_test;

// One request on a new connection; the whole reply until the server closes.
std::string Exchange(int port, const std::string& request) {
  // The requests sent through here use HTTP/1.0 or "Connection: close", so the end of the
  // connection marks the end of the reply. A failed or empty receive gives an empty string, and at
  // most 65536 bytes are taken. The checks are EXPECT because ASSERT cannot be used in a function
  // that returns a value.
  SOCKET s = SockCreate(1, 0);
  EXPECT_EQ(SockConnect(s, "127.0.0.1", port), 1);
  EXPECT_EQ(SockSend(s, request.data(), static_cast<unsigned>(request.size())),
            static_cast<int>(request.size()));
  std::string reply(65536, '\0');
  char* p = reply.data();
  int n = SockRecv(s, &p, static_cast<int>(reply.size()), 3000);
  SockClose(&s);
  reply.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return reply;
}

// The request line's uri is separate from the one inside authorization, so a test can make the two
// disagree.
std::string DigestRequest(const std::string& uri, const std::string& authorization) {
  return "GET " + uri + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\nAuthorization: " + authorization +
         "\r\n\r\n";
}

// Parameters must come back in the order written, with quotes removed and \" unescaped. Another
// scheme, or Digest with nothing after it, yields an empty list.
TEST(HttpFake, Md5AndDigestParameters) {
  EXPECT_EQ(Md5Hex(""), "d41d8cd98f00b204e9800998ecf8427e");
  auto p = ParseDigestParams("Digest realm=\"a b\", qop=auth, nonce=\"n\\\"q\"");
  ASSERT_EQ(p.size(), 3u);
  EXPECT_EQ(p[0].second, "a b");
  EXPECT_EQ(p[1].second, "auth");
  EXPECT_EQ(p[2].second, "n\"q");
  EXPECT_TRUE(ParseDigestParams("Basic abc").empty());
  EXPECT_TRUE(ParseDigestParams("Digest").empty());
}

TEST(HttpFake, DigestChallengeAndTheRfc2617Example) {
  HttpFakeServer server;
  DigestOptions opt;
  // Only the realm is set here; the nonce comes from the option defaults and must be the one in
  // the header below, because the known response value was computed over it.
  opt.realm = "testrealm@host.com";
  server.RequireDigest("Mufasa", "Circle Of Life", opt);
  server.On("GET", "/dir/index.html", [](const HttpRequestRecord&) { return HttpReply{200, "secret page"}; });

  std::string challenge =
      Exchange(server.Port(), "GET /dir/index.html HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(HttpStatusOfReply(challenge), 401);
  EXPECT_NE(challenge.find("WWW-Authenticate: Digest realm=\"testrealm@host.com\", qop=\"auth\", "
                           "nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\""),
            std::string::npos);

  // RFC 2617 section 3.5.
  const std::string good =
      "Digest username=\"Mufasa\", realm=\"testrealm@host.com\", "
      "nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", "
      "uri=\"/dir/index.html\", qop=auth, nc=00000001, cnonce=\"0a4f113b\", "
      "response=\"6629fae49393a05397450978507c4ef1\", opaque=\"5ccc069c403ebaf9f0171e9517f40e41\"";
  std::string reply = Exchange(server.Port(), DigestRequest("/dir/index.html", good));
  EXPECT_EQ(HttpStatusOfReply(reply), 200);
  EXPECT_NE(reply.find("secret page"), std::string::npos);

  struct Case {
    const char* name;
    std::string from, to;
  } bad[] = {
      {"wrong response", "6629fae4", "6629fae5"},
      {"wrong user", "Mufasa", "Simba"},
      {"wrong nonce", "nonce=\"dcd9", "nonce=\"dcd8"},
      {"other uri", "uri=\"/dir/index.html\"", "uri=\"/dir/other.html\""},
      {"qop missing", "qop=auth, ", ""},
  };
  // Each case spoils one part of the accepted header, so a 401 can be put down to that part alone.
  // The from text must occur in good: otherwise find returns npos and replace throws.
  for (const auto& b : bad) {
    std::string h = good;
    h.replace(h.find(b.from), b.from.size(), b.to);
    EXPECT_EQ(HttpStatusOfReply(Exchange(server.Port(), DigestRequest("/dir/index.html", h))), 401) << b.name;
  }
  auto reqs = server.Requests();
  // One challenge, one accepted request and five spoiled ones make 7, which shows that refused
  // requests are recorded too.
  ASSERT_EQ(reqs.size(), 7u);
  EXPECT_FALSE(reqs[0].authorized);
  EXPECT_TRUE(reqs[1].authorized);
  EXPECT_EQ(reqs[1].user, "Mufasa");
}

TEST(HttpFake, DigestWithoutQop) {
  HttpFakeServer server;
  DigestOptions opt;
  opt.qop = false;
  server.RequireDigest("u", "p", opt);
  server.OnAny([](const HttpRequestRecord&) { return HttpReply{}; });
  // Without qop the response is MD5(HA1:nonce:HA2), with no nc or cnonce. HA2 covers the method
  // and the uri with its query, so "?b=1" has to be part of the hashed text.
  const std::string ha1 = Md5Hex("u:" + opt.realm + ":p"), ha2 = Md5Hex("GET:/a?b=1");
  const std::string h = "Digest username=\"u\", realm=\"" + opt.realm + "\", nonce=\"" + opt.nonce +
                        "\", uri=\"/a?b=1\", response=\"" + Md5Hex(ha1 + ":" + opt.nonce + ":" + ha2) + "\"";
  EXPECT_EQ(HttpStatusOfReply(Exchange(server.Port(), DigestRequest("/a?b=1", h))), 200);
  // A request without credentials brings back the challenge, which must not offer qop when the
  // option is off.
  std::string challenge = Exchange(server.Port(), "GET / HTTP/1.0\r\n\r\n");
  EXPECT_EQ(challenge.find("qop="), std::string::npos);
}

TEST(HttpFake, BasicRoutesAndRecords) {
  HttpFakeServer server;
  // The wildcard route is registered first on purpose: the POST below must still reach the handler
  // for its own method, while GET falls to the wildcard.
  server.On("*", "/x", [](const HttpRequestRecord& r) { return HttpReply{200, "any " + r.method}; });
  server.On("POST", "/x", [](const HttpRequestRecord& r) { return HttpReply{201, "posted " + r.body}; });
  EXPECT_EQ(HttpStatusOfReply(Exchange(server.Port(), "GET /nothing HTTP/1.0\r\n\r\n")), 404);
  std::string r = Exchange(server.Port(), "GET /x?q=1&r HTTP/1.0\r\nX-Test: yes\r\n\r\n");
  EXPECT_NE(r.find("any GET"), std::string::npos);
  r = Exchange(server.Port(), "POST /x HTTP/1.0\r\nContent-Length: 5\r\nContent-Type: text/xml\r\n\r\nhello");
  EXPECT_EQ(HttpStatusOfReply(r), 201);
  EXPECT_NE(r.find("posted hello"), std::string::npos);
  // The 404 request counts as well, so index 0 is "/nothing", 1 is the GET and 2 is the POST.
  ASSERT_TRUE(server.WaitForRequests(3, 2000));
  auto reqs = server.Requests();
  EXPECT_EQ(reqs[1].path, "/x");
  EXPECT_EQ(reqs[1].query, "q=1&r");
  EXPECT_EQ(reqs[1].target, "/x?q=1&r");
  // The header was sent as "X-Test"; the lookup has to ignore case.
  EXPECT_EQ(reqs[1].Header("x-test"), "yes");
  EXPECT_EQ(reqs[2].method, "POST");
  EXPECT_EQ(reqs[2].body, "hello");

  // Authentication is switched on and off on the running server while its routes stay, so the same
  // "/x" gives 401, then 200 with credentials, and 200 again once none are required.
  server.RequireBasic("a", "b", "cam");
  r = Exchange(server.Port(), "GET /x HTTP/1.0\r\n\r\n");
  EXPECT_EQ(HttpStatusOfReply(r), 401);
  EXPECT_NE(r.find("WWW-Authenticate: Basic realm=\"cam\""), std::string::npos);
  r = Exchange(server.Port(),
               "GET /x HTTP/1.0\r\nAuthorization: Basic " + Base64Credentials("a", "b") + "\r\n\r\n");
  EXPECT_EQ(HttpStatusOfReply(r), 200);
  // "!!!!" is not valid base64, so this covers credentials that cannot be decoded, which must be
  // refused like wrong ones.
  r = Exchange(server.Port(), "GET /x HTTP/1.0\r\nAuthorization: Basic !!!!\r\n\r\n");
  EXPECT_EQ(HttpStatusOfReply(r), 401);
  server.RequireNoAuth();
  EXPECT_EQ(HttpStatusOfReply(Exchange(server.Port(), "GET /x HTTP/1.0\r\n\r\n")), 200);
  server.Clear();
  EXPECT_EQ(server.RequestCount(), 0u);
}

TEST(ScriptedServer, CountsConnectionsAndClosesOnCue) {
  ScriptedTcpServer server([](TcpConnection& c) {
    std::string got;
    // Only a sends the three bytes, so b's script is still waiting here when the connections are
    // dropped, while a's has reached WaitForDrop. The cue has to end both kinds of wait.
    if (!c.Receive(3, &got)) return;
    c.Send("got " + got + " on " + std::to_string(c.Index()));
    c.WaitForDrop();
  });
  SOCKET a = SockCreate(1, 0), b = SockCreate(1, 0);
  ASSERT_EQ(SockConnect(a, "127.0.0.1", server.Port()), 1);
  ASSERT_EQ(SockConnect(b, "127.0.0.1", server.Port()), 1);
  // A client's connect can succeed before the server has accepted it, so the count is read only
  // after this wait.
  ASSERT_TRUE(server.WaitForConnections(2, 2000));
  EXPECT_EQ(server.ConnectionCount(), 2);
  SockSend(a, "abc", 3);
  char buf[32] = {};
  char* p = buf;
  // "got abc on 0" is exactly 12 bytes, and the zeroed buffer ends the string. The 0 is the
  // connection's index: a connected before b.
  ASSERT_GT(SockRecv(a, &p, 12, 2000), 0);
  EXPECT_STREQ(buf, "got abc on 0");
  server.DropAll();  // the cue: both clients see the close
  EXPECT_EQ(SockRecv(a, &p, 1, 2000), 0);
  EXPECT_EQ(SockRecv(b, &p, 1, 2000), 0);
  SockClose(&a);
  SockClose(&b);
  EXPECT_EQ(server.AcceptTimes().size(), 2u);
  server.StopListening();
  SOCKET c = SockCreate(1, 0);
  EXPECT_EQ(SockConnect(c, "127.0.0.1", server.Port()), -1);
}

// The mappings of this process: each thread's stack is one with its guard page, kept until the
// thread is joined.
size_t MemoryMaps() {
  // The kernel lists one mapping a line, so counting newlines counts mappings; a file that cannot
  // be opened gives 0.
  std::ifstream maps("/proc/self/maps");
  return static_cast<size_t>(std::count(std::istreambuf_iterator<char>(maps), std::istreambuf_iterator<char>(), '\n'));
}

// A camera whose client takes each answer over a connection of its own keeps no thread of the
// connections that ended: the test process of such a camera made some 300 a second and ran out
// of memory maps when every thread waited for the server's end.
TEST(ScriptedServer, JoinsTheThreadsOfEndedConnections) {
  ScriptedTcpServer server(AnswerHttpOnce("HTTP/1.0 200 OK\r\n\r\npicture"));
  // One exchange is made before the baseline is taken, so what the first connection maps once for
  // the whole process is not counted as growth. It is also why the server's total is kConnections
  // + 1.
  ASSERT_EQ(Exchange(server.Port(), "GET / HTTP/1.0\r\n\r\n"), "HTTP/1.0 200 OK\r\n\r\npicture");
  const size_t before = MemoryMaps();
  constexpr int kConnections = 400;
  for (int i = 0; i < kConnections; ++i)
    ASSERT_EQ(Exchange(server.Port(), "GET / HTTP/1.0\r\n\r\n"), "HTTP/1.0 200 OK\r\n\r\npicture") << i;
  const size_t after = MemoryMaps();
  // The counts are unsigned, so the min keeps a drop from wrapping round: 120 before and 118 after
  // prints 0.
  std::printf("[ measured ] %d connections answered: %zu memory maps more, %zu script threads left\n", kConnections,
              after - std::min(after, before), server.ScriptThreads());
  EXPECT_EQ(server.ConnectionCount(), kConnections + 1);
  // Each thread kept would keep two (its stack and guard); ThreadSanitizer maps some of its own for
  // the threads it has seen (74 here), AddressSanitizer and a plain build next to none.
  EXPECT_LT(after, before + kConnections / 2);
  // A bound of two instead of zero leaves room for threads that have ended but are not yet joined
  // when the count is read.
  EXPECT_LE(server.ScriptThreads(), 2u);
}

TEST(UdpResponder, AnswersAndRecords) {
  UdpResponder responder([](const UdpDatagram& d) -> std::optional<std::string> {
    if (d.bytes == "quiet") return std::nullopt;
    return "echo:" + d.bytes;
  });
  int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(responder.Port()));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The datagram that gets no answer goes first: had the responder replied to it, that reply would
  // be the first one read below and the check for "echo:ping" would fail.
  sendto(s, "quiet", 5, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  sendto(s, "ping", 4, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  char buf[32] = {};
  timeval limit{2, 0};
  // Waiting with a limit keeps the recv below from blocking for ever when no answer comes.
  ASSERT_EQ(SockWaitReadable(s, &limit), 1);
  // One recv takes one datagram, here the 9 bytes of "echo:ping"; the byte held back keeps the
  // buffer terminated for the string comparison.
  EXPECT_EQ(recv(s, buf, sizeof buf - 1, 0), 9);
  EXPECT_STREQ(buf, "echo:ping");
  // Both datagrams must be recorded, including the unanswered one, and in the order they arrived.
  ASSERT_TRUE(responder.WaitForDatagrams(2, 2000));
  EXPECT_EQ(responder.Received()[0].bytes, "quiet");
  close(s);
}

}  // namespace
