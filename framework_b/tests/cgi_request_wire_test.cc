// Framework B's CGI requests against cameras on loopback: Basic first, one Digest answer, the
// method prefix with its body, the authorization template, and the older request form.
#include <gtest/gtest.h>

#include <mutex>

#include "framework_b/cgi_request.h"
#include "netdev_test/http_fake_server.h"
#include "netdev_test/scripted_tcp_server.h"

namespace {

using netdev_test::HttpFakeServer;
using netdev_test::HttpReply;
using netdev_test::HttpRequestRecord;

// Runs the CGI request functions against servers on the loopback address and checks both the
// returned values and what the servers recorded. A typical test parses a small INI document,
// points a CgiTarget at its server and passes a section and key. The key's value is the request,
// and its .name, .start_delimiter and .end_delimiter companions say how to cut the value out of
// the reply. HttpFakeServer hands back parsed requests, while CapturingCamera keeps raw bytes for
// the tests where header spelling matters. Records are read by arrival order, so a call added to a
// test shifts the indexes and counts checked after it.
fwb::CgiTarget Target(const HttpFakeServer& server, const char* user = "admin", const char* password = "right") {
  fwb::CgiTarget t;
  t.host = "127.0.0.1";
  t.port = server.Port();
  t.user = user;
  t.password = password;
  return t;
}

// Returns the first parameter of that name. A missing one gives an empty string, so a comparison
// against it fails with a readable message.
std::string DigestParam(const std::string& header, const std::string& name) {
  for (const auto& [k, v] : netdev_test::ParseDigestParams(header))
    if (k == name) return v;
  return "";
}

TEST(FwbCgiWire, PropertyWithBasicThenOneDigestAnswer) {
  HttpFakeServer server;
  // From here the server accepts only a Digest answer, so a successful read costs two requests:
  // the Basic attempt and its repeat.
  server.RequireDigest("admin", "right");
  server.On("GET", "/info.cgi", [](const HttpRequestRecord&) { return HttpReply{200, "model=\"XC 5\"\r\nfw=1.2\r\n"}; });
  const platform::IniDocument doc = platform::IniDocument::Parse(
      "[model1]\nfirmware.cgi.getproperty=info.cgi\nfirmware.cgi.getproperty.name=fw\n"
      "firmware.cgi.getproperty.start_delimiter==\nfirmware.cgi.getproperty.end_delimiter=;\n"
      "model.cgi.getproperty=info.cgi\nmodel.cgi.getproperty.name=model=\n");
  char value[64] = {};
  ASSERT_EQ(fwb::GetCgiProperty(doc, "", Target(server), "model1", "firmware.cgi.getproperty", value, sizeof value),
            S_OK);
  // The end delimiter is not in the reply: the value runs to the first white space.
  EXPECT_STREQ(value, "1.2");
  auto requests = server.Requests();
  // Index 0 is the refused Basic request and index 1 the Digest one.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_TRUE(requests[0].Header("Authorization").starts_with("Basic ")) << requests[0].Header("Authorization");
  const std::string digest = requests[1].Header("Authorization");
  EXPECT_TRUE(requests[1].authorized) << digest;
  EXPECT_EQ(DigestParam(digest, "uri"), "/info.cgi");
  // Searched in the raw header, because this pins the order and spacing of the two fields and the
  // absence of quotes, which the parsed parameters would not show.
  EXPECT_NE(digest.find("qop=auth, nc=00000001"), std::string::npos) << digest;
  EXPECT_EQ(requests[1].Header("User-Agent"), "generichttp");

  // A quoted value keeps its quotes (and ends at its first blank).
  ASSERT_EQ(fwb::GetCgiProperty(doc, "", Target(server), "model1", "model.cgi.getproperty", value, sizeof value), S_OK);
  // The .name pattern already ends in '=', so this key needs no start delimiter: the value begins
  // right behind the pattern.
  EXPECT_STREQ(value, "\"XC");
  // Two more on top of the first two. The second read starts again with Basic and does not reuse
  // the earlier challenge.
  EXPECT_EQ(server.RequestCount(), 4u);

  // A wrong password: the Digest answer is refused too and the read fails after two requests.
  server.Clear();
  EXPECT_EQ(fwb::GetCgiProperty(doc, "", Target(server, "admin", "wrong"), "model1", "firmware.cgi.getproperty", value,
                                sizeof value),
            E_FAIL);
  EXPECT_EQ(server.RequestCount(), 2u);
}

TEST(FwbCgiWire, MissingKeysAndFailedStatusesSendNothingOrFail) {
  HttpFakeServer server;
  server.On("GET", "/gone.cgi", [](const HttpRequestRecord&) { return HttpReply{404, "no"}; });
  server.On("GET", "/x.cgi", [](const HttpRequestRecord&) { return HttpReply{200, "a=1"}; });
  const platform::IniDocument doc = platform::IniDocument::Parse(
      "[model1]\nempty.cgi.getproperty=\ngone.cgi.getproperty=gone.cgi\nbad.cgi.getproperty=x.cgi\n"
      "bad.cgi.getproperty.name=b=\nbright.cgi.setproperty=set.cgi?b=%s\n");
  // The marker text shows that a failed read leaves the caller's buffer as it was; it is checked
  // after all the failing reads.
  char value[16] = "kept";
  EXPECT_EQ(fwb::GetCgiProperty(doc, "", Target(server), "model1", "absent.cgi.getproperty", value, 16), E_FAIL);
  EXPECT_EQ(fwb::GetCgiProperty(doc, "", Target(server), "model1", "empty.cgi.getproperty", value, 16), E_FAIL);
  // A template with another conversion than its one integer is not sent.
  EXPECT_EQ(fwb::SetCgiProperty(doc, "", Target(server), "model1", "bright.cgi.setproperty", 5, nullptr, 0), E_FAIL);
  // Covers the three calls above: a key that is absent, a key with an empty value, and a template
  // holding %s. Calls that do reach the server must stay below this line.
  EXPECT_EQ(server.RequestCount(), 0u);
  EXPECT_EQ(fwb::GetCgiProperty(doc, "", Target(server), "model1", "gone.cgi.getproperty", value, 16), E_FAIL);
  // The request succeeds with 200, but the reply "a=1" does not contain the pattern "b=", and that
  // alone fails the read.
  EXPECT_EQ(fwb::GetCgiProperty(doc, "", Target(server), "model1", "bad.cgi.getproperty", value, 16), E_FAIL);
  EXPECT_STREQ(value, "kept");
  // No camera at all.
  fwb::CgiTarget nowhere = Target(server);
  // Relies on nothing listening on port 1 of the loopback address, so the connection itself fails.
  nowhere.port = 1;
  EXPECT_EQ(fwb::CgiRequest("", nowhere, "x.cgi", nullptr, 0), E_FAIL);
}

TEST(FwbCgiWire, PutWithItsJoinCharacterAndTheAuthorizationTemplate) {
  HttpFakeServer server;
  // No Digest is required here, so one call leaves one record.
  server.OnAny([](const HttpRequestRecord&) { return HttpReply{200, "OK"}; });
  const platform::IniDocument doc = platform::IniDocument::Parse(
      "[model1]\nbrightness.cgi.setproperty=cgi_use_put(&) param.cgi&action=update&bright=%d\n"
      "contrast.cgi.setproperty=cgi_use_post,set.cgi?c=%d\n");
  char reply[256] = {};
  // The '&' in "(&)" names the character that parts path from body. The text splits at its first
  // '&' into param.cgi and "action=update&bright=9", which is 22 bytes long.
  ASSERT_EQ(fwb::SetCgiProperty(doc, "", Target(server), "model1", "brightness.cgi.setproperty", 9, reply, sizeof reply),
            S_OK);
  EXPECT_NE(std::string(reply).find("OK"), std::string::npos);
  // The template's credentials are percent-encoded after the first '?'; the value was filled in first.
  ASSERT_EQ(fwb::SetCgiProperty(doc, "user=%s&pwd=%s", Target(server, "admin", "a&b#c"), "model1",
                                "contrast.cgi.setproperty", 40, nullptr, 0),
            S_OK);
  ASSERT_EQ(fwb::CgiRequest("user=%s&pwd=%s", Target(server, "admin", "a&b#c"), "get.cgi?x=1", nullptr, 0), S_OK);
  // A refused template sends nothing.
  EXPECT_EQ(fwb::CgiRequest("user=%s&pwd=%s&%n", Target(server), "get.cgi?x=1", nullptr, 0), E_FAIL);
  auto requests = server.Requests();
  // Four calls, three records: the template with %n was stopped before anything was sent.
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].method, "PUT");
  EXPECT_EQ(requests[0].path, "/param.cgi");
  EXPECT_EQ(requests[0].body, "action=update&bright=9");
  EXPECT_EQ(requests[0].Header("Content-Length"), "22");
  EXPECT_EQ(requests[1].method, "POST");
  EXPECT_EQ(requests[1].path, "/set.cgi");
  // The credentials went in behind the '?' and so travel in the POST body. The number has to be
  // filled in before them, since the encoded password brings percent signs of its own that must
  // not be read as conversions.
  EXPECT_EQ(requests[1].body, "user=admin&pwd=a%26b%23c&c=40");
  EXPECT_EQ(requests[2].target, "/get.cgi?user=admin&pwd=a%26b%23c&x=1");
  // Basic carries the password itself.
  EXPECT_EQ(requests[2].Header("Authorization"), "Basic YWRtaW46YSZiI2M=");
}

// Takes the patterns as arguments instead of INI keys. With ":" as start text and no end text, the
// blank after the colon is skipped and the value stops at the line end. A name that is not in the
// reply gives E_FAIL.
TEST(FwbCgiWire, CgiGetValue) {
  HttpFakeServer server;
  server.OnAny([](const HttpRequestRecord&) { return HttpReply{200, "Port: 8554\r\n"}; });
  char out[16] = {};
  ASSERT_EQ(fwb::CgiGetValue("", Target(server), "port.cgi", "Port", ":", nullptr, out, sizeof out), S_OK);
  EXPECT_STREQ(out, "8554");
  EXPECT_EQ(fwb::CgiGetValue("", Target(server), "port.cgi", "Nothing", nullptr, nullptr, out, sizeof out), E_FAIL);
}

// The older form: exact bytes on the wire, one Digest answer from the INI drivers' shared code.
struct CapturingCamera {
  // Handles one request per connection: reads the head, then as many body bytes as the head
  // announces, records both as one string and replies. With challengeFirst, the first recorded
  // request gets a 401 and later ones get 200.
  explicit CapturingCamera(bool challengeFirst)
      : server([this, challengeFirst](netdev_test::TcpConnection& c) {
          std::string head;
          // A connection that closes before its head is complete leaves no record and gets no
          // reply.
          if (!c.ReceiveUntil("\r\n\r\n", &head)) return;
          size_t length = 0;
          // The 15 is the length of "Content-Length:". std::stoul skips leading blanks, so both
          // "Content-Length:8" and "Content-Length: 3" are understood. Without the header the
          // length stays 0 and no body is read.
          if (size_t at = head.find("Content-Length:"); at != std::string::npos)
            length = std::stoul(head.substr(at + 15));
          std::string body, extra;
          // The read is skipped for a zero length, as for a GET or a POST with an empty body.
          if (length) c.Receive(length, &body);
          // Anything after the body within a short while is a fault of the client.
          c.Receive(1, &extra, 300);
          bool challenge = false;
          {
            // The handler and the test body run on different threads, so the vectors are touched
            // under the lock. The size is tested after the push, which makes 1 mean the first
            // request.
            std::lock_guard<std::mutex> g(mutex);
            requests.push_back(head + body);
            extras.push_back(extra);
            challenge = challengeFirst && requests.size() == 1;
          }
          // The length 21 is that of "bright=55 contrast=40"; change the two together.
          if (challenge)
            c.Send("HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"cam\", nonce=\"abc123\", "
                   "qop=\"auth\"\r\nContent-Length: 0\r\n\r\n");
          else
            c.Send("HTTP/1.1 200 OK\r\nContent-Length: 21\r\n\r\nbright=55 contrast=40");
        }) {}
  // Returns a copy, so the caller can index it without holding the lock.
  std::vector<std::string> Requests() {
    std::lock_guard<std::mutex> g(mutex);
    return requests;
  }
  std::mutex mutex;
  std::vector<std::string> requests, extras;
  // Declared last on purpose: the handler uses the mutex and vectors above, which therefore exist
  // before the server starts and outlive it on destruction.
  netdev_test::ScriptedTcpServer server;
};

// The 2012 form: exact POST and PUT bytes with "Content-Length:%d", no authorization template,
// the Digest answer in the same form.
TEST(FwbCgiWire, EarlyFormBytes) {
  // Only the first request is challenged, so the first call takes two records and the three after
  // it one each.
  CapturingCamera camera(true);
  const platform::IniDocument doc =
      platform::IniDocument::Parse("[model1]\nbrightness.cgi.setproperty=cgi_use_post set.cgi?bright=%d\n");
  fwb::CgiTarget t;
  t.host = "127.0.0.1";
  t.port = camera.server.Port();
  t.user = "u";
  t.password = "p";
  // A fixed client nonce keeps the Digest header the same from run to run.
  t.cnonce = "0a4f113b";
  t.earlyForm = true;
  // The template is passed in deliberately: the expected bytes below hold no user or pwd, which
  // shows that the early form ignores it.
  ASSERT_EQ(fwb::SetCgiProperty(doc, "user=%s&pwd=%s", t, "model1", "brightness.cgi.setproperty", 7, nullptr, 0),
            S_OK);
  ASSERT_EQ(fwb::CgiRequest("user=%s&pwd=%s", t, "cgi_use_put,param.cgi?action=update&b=9", nullptr, 0), S_OK);
  // Without a '?' the body is empty.
  ASSERT_EQ(fwb::CgiRequest("", t, "cgi_use_post reboot.cgi", nullptr, 0), S_OK);
  ASSERT_EQ(fwb::CgiRequest("user=%s&pwd=%s", t, "get.cgi?x=1", nullptr, 0), S_OK);
  const auto requests = camera.Requests();
  ASSERT_EQ(requests.size(), 5u);
  // Starts with the line break that ends the header before it and finishes with the blank line, so
  // a body can be appended directly.
  const std::string tail = "\r\nConnection: Close\r\nCache-Control: no-cache\r\nAuthorization: Basic dTpw\r\n\r\n";
  EXPECT_EQ(requests[0], "POST /set.cgi HTTP/1.1\r\nUser-Agent: generichttp\r\nHost: 127.0.0.1\r\nContent-Length:8" +
                             tail + "bright=7");
  // The Digest uri is the path without the query, matching the request line, because the query has
  // moved into the body.
  EXPECT_TRUE(requests[1].starts_with("POST /set.cgi HTTP/1.1\r\nUser-Agent: generichttp\r\nHost: 127.0.0.1\r\n"
                                      "Content-Length:8\r\nConnection: Close\r\nCache-Control: no-cache\r\n"
                                      "Authorization: Digest username=\"u\", realm=\"cam\", nonce=\"abc123\", "
                                      "uri=\"/set.cgi\""))
      << requests[1];
  EXPECT_TRUE(requests[1].ends_with("\r\n\r\nbright=7"));
  // Back to Basic: the earlier challenge is not carried over to a new call. The body
  // "action=update&b=9" is 17 bytes.
  EXPECT_EQ(requests[2], "PUT /param.cgi HTTP/1.1\r\nUser-Agent: generichttp\r\nHost: 127.0.0.1\r\nContent-Length:17" +
                             tail + "action=update&b=9");
  EXPECT_EQ(requests[3], "POST /reboot.cgi HTTP/1.1\r\nUser-Agent: generichttp\r\nHost: 127.0.0.1\r\nContent-Length:0" +
                             tail);
  // A GET has no length header, so the tail follows the Host line directly.
  EXPECT_EQ(requests[4], "GET /get.cgi?x=1 HTTP/1.1\r\nUser-Agent: generichttp\r\nHost: 127.0.0.1" + tail);
  std::lock_guard<std::mutex> g(camera.mutex);
  // An entry is non-empty if the client sent even one byte beyond its announced length.
  for (const std::string& extra : camera.extras) EXPECT_EQ(extra, "");
}

// A property read cuts its value the 2012 way in the early form (the 2012 row's cut) and the later
// way otherwise.
TEST(FwbCgiWire, EarlyFormValueCut) {
  HttpFakeServer server;
  server.OnAny([](const HttpRequestRecord&) { return HttpReply{200, "name: \"XC 5\" ;\r\nport = 8554;\r\n"}; });
  const platform::IniDocument doc = platform::IniDocument::Parse(
      "[brand]\nmodel_name.cgi.getproperty=info.cgi\nmodel_name.cgi.getproperty.name=name:\n"
      "model_name.cgi.getproperty.end_delimiter=;\nrtsp_port.cgi.getproperty=info.cgi\n"
      "rtsp_port.cgi.getproperty.name=port\nrtsp_port.cgi.getproperty.start_delimiter==\n"
      "rtsp_port.cgi.getproperty.end_delimiter=;\n");
  // The early cut drops the blank after "name:" but keeps the one before the ';'. Where a start
  // delimiter is given, it also keeps the blank behind that, hence " 8554". The later cut trims
  // both sides.
  struct Case {
    bool early;
    const char* key;
    const char* value;
  } cases[] = {
      {true, "model_name.cgi.getproperty", "\"XC 5\" "},
      {false, "model_name.cgi.getproperty", "\"XC 5\""},
      {true, "rtsp_port.cgi.getproperty", " 8554"},
      {false, "rtsp_port.cgi.getproperty", "8554"},
  };
  for (const Case& c : cases) {
    fwb::CgiTarget t = Target(server);
    t.earlyForm = c.early;
    // The cut is a field of its own beside earlyForm, so a test has to set the two together to
    // stand for one build.
    t.cut = c.early ? builds::kFrameworkB2012.replyCut : builds::kFrameworkB2015.replyCut;
    char value[64] = {};
    ASSERT_EQ(fwb::GetCgiProperty(doc, "", t, "brand", c.key, value, sizeof value), S_OK) << c.key << c.early;
    EXPECT_STREQ(value, c.value) << c.key << " early " << c.early;
  }
  // The same pair of cuts again through CgiGetValue, with the patterns passed directly, to show
  // that both entry points follow the target's cut.
  fwb::CgiTarget t = Target(server);
  t.earlyForm = true;
  t.cut = builds::kFrameworkB2012.replyCut;
  char out[16] = {};
  ASSERT_EQ(fwb::CgiGetValue("", t, "info.cgi", "port", "=", ";", out, sizeof out), S_OK);
  EXPECT_STREQ(out, " 8554");
  t.earlyForm = false;
  t.cut = builds::kFrameworkB2015.replyCut;
  ASSERT_EQ(fwb::CgiGetValue("", t, "info.cgi", "port", "=", ";", out, sizeof out), S_OK);
  EXPECT_STREQ(out, "8554");
}

TEST(FwbCgiWire, OlderPostSendsExactlyItsBody) {
  CapturingCamera camera(true);
  const platform::IniDocument doc =
      platform::IniDocument::Parse("[model1]\nbrightness.cgi.setproperty=cgi_use_post set.cgi?bright=%d\n");
  fwb::CgiTarget t;
  t.host = "127.0.0.1";
  t.port = camera.server.Port();
  t.user = "u";
  t.password = "p";
  t.cnonce = "0a4f113b";
  // Property 0 selects the brightness key, and 7 replaces its %d, giving the eight-byte body
  // "bright=7".
  ASSERT_EQ(fwb::older::SetVideoProcAmp(doc, t, "model1", 0, 7), S_OK);
  auto requests = camera.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0],
            "POST /set.cgi HTTP/1.1\r\nUser-Agent: generichttp\r\nHost: 127.0.0.1\r\nContent-Length:8\r\n"
            "Connection: Close\r\nCache-Control: no-cache\r\nAuthorization: Basic dTpw\r\n\r\nbright=7");
  // The cnonce is the one set on the target, and nc is 1 because this is the first use of the
  // server's nonce.
  EXPECT_NE(requests[1].find("Authorization: Digest username=\"u\", realm=\"cam\", nonce=\"abc123\", "
                             "uri=\"/set.cgi\", qop=auth, nc=00000001, cnonce=\"0a4f113b\""),
            std::string::npos)
      << requests[1];
  // The repeated request has to carry the body again, since the camera took the first copy with
  // the request it refused.
  EXPECT_TRUE(requests[1].ends_with("\r\n\r\nbright=7"));
  std::lock_guard<std::mutex> g(camera.mutex);
  for (const std::string& extra : camera.extras) EXPECT_EQ(extra, "");
}

TEST(FwbCgiWire, OlderPropertyReadAndTheWholeReply) {
  // This camera never challenges, so each call below leaves exactly one record.
  CapturingCamera camera(false);
  const platform::IniDocument doc = platform::IniDocument::Parse(
      "[model1]\nbrightness.cgi.getproperty=get.cgi?all\nbrightness.cgi.getproperty.name=bright\n"
      "brightness.cgi.getproperty.start_delimiter==\n");
  fwb::CgiTarget t;
  t.host = "127.0.0.1";
  t.port = camera.server.Port();
  t.user = "u";
  t.password = "p";
  LONG value = 0;
  // The value starts after "bright=" and, with no end delimiter, stops at the blank: "55" is then
  // converted to the number 55.
  ASSERT_EQ(fwb::older::GetVideoProcAmp(doc, t, "model1", 0, &value), S_OK);
  EXPECT_EQ(value, 55);
  char reply[64] = {};
  ASSERT_EQ(fwb::older::CgiGet(t, "get.cgi?all", reply, sizeof reply), S_OK);
  EXPECT_TRUE(std::string(reply).ends_with("bright=55 contrast=40")) << reply;
  // With no '?' in the text the POST has an empty body, seen below as a length of 0 in
  // requests[2].
  EXPECT_EQ(fwb::older::CgiSet(t, "cgi_use_post set.cgi"), S_OK);
  // The method form writes "Content-Length: " and maps an unknown method to PUT.
  int status = 0;
  unsigned received = 0;
  std::string text;
  // Returns 1 when the exchange took place, against 0 for the failed connection further down. The
  // query "x=1" becomes the three-byte body.
  EXPECT_EQ(fwb::older::HttpTransactMethod(t, "a.cgi?x=1", "Basic dTpw", 7, &status, &text, 4096, &received), 1);
  EXPECT_EQ(status, 200);
  EXPECT_EQ(received, text.size());
  auto requests = camera.Requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_TRUE(requests[0].starts_with("GET /get.cgi?all HTTP/1.1\r\n"));
  EXPECT_NE(requests[2].find("Content-Length:0\r\n"), std::string::npos);
  EXPECT_TRUE(requests[3].starts_with("PUT /a.cgi HTTP/1.1\r\n"));
  EXPECT_NE(requests[3].find("Content-Length: 3\r\n"), std::string::npos);
  // No camera: nothing written.
  t.port = 1;
  // A value no HTTP reply would produce, so the check after the call shows that a failed
  // connection leaves the status alone.
  status = -5;
  EXPECT_EQ(fwb::older::HttpTransact(t, "a.cgi", "Basic x", false, &status, &text, 4096, nullptr), 0);
  EXPECT_EQ(status, -5);
}

}  // namespace
