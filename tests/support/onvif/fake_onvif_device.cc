/*
 * Plays an ONVIF camera over HTTP for tests. For a connection, Serve reads one request, lets
 * CheckAuth refuse it or Handle answer it, records it, wakes the waiters and then sends the reply.
 * Handle looks for an answer in a fixed order: a handler set with On, the built-in answers made
 * from the identity, the OnAny handler, and last a fault. Test threads and connection threads
 * share the identity, clock, pull queue and request list under one mutex, so code holding it must
 * not call a method that locks it again. One condition variable wakes both WaitForRequests and a
 * held PullMessages.
 */
#include "fake_onvif_device.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <openssl/evp.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

#include "common/base64.h"
#include "netdev_test/scripted_tcp_server.h"

namespace netdev_test {
namespace {

// Set by a PullMessages that took a queued reply, for the connection thread that handles it.
thread_local bool t_tookQueuedPull = false;

// The size test comes first so that the loop may index both views with i. The casts are needed
// because tolower is undefined for a negative char.
bool SameText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// Lets a unique_ptr own the libxml2 tree, so the early returns in the functions below free it as
// well.
struct DocFree {
  void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
};
using DocPtr = std::unique_ptr<xmlDoc, DocFree>;

// Gives null for empty text, text over 4 MiB, text that is not well-formed and text with a DTD;
// callers treat these alike.
DocPtr Parse(std::string_view text) {
  static std::once_flag once;
  // Connection threads may parse at the same time, so the library is initialised once before the
  // first of them goes on.
  std::call_once(once, [] { xmlInitParser(); });
  // The upper bound also keeps the cast of the size to int below in range.
  if (text.empty() || text.size() > (4u << 20)) return nullptr;
  // The view is passed with its length because it need not end in a zero byte. NONET keeps the
  // parser off the network, and NOERROR and NOWARNING keep bad input from printing to stderr.
  DocPtr d(xmlReadMemory(text.data(), static_cast<int>(text.size()), "request.xml", nullptr,
                         XML_PARSE_NONET | XML_PARSE_NOBLANKS | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
  // SOAP does not allow a DTD in a message, so a document that brings one counts as unreadable;
  // the smart pointer frees it.
  if (d && (d->intSubset || d->extSubset)) return nullptr;
  return d;
}

// Matching by this name ignores namespaces. libxml2 splits off a declared prefix itself, but
// leaves an undeclared one in the name, so "tds:GetProfiles" is cut to "GetProfiles" here. The
// view points into the tree and must not outlive the document.
std::string_view Local(const xmlNode* n) {
  if (!n || n->type != XML_ELEMENT_NODE) return {};
  std::string_view name(reinterpret_cast<const char*>(n->name));
  size_t c = name.rfind(':');
  return c == std::string_view::npos ? name : name.substr(c + 1);
}

// Looks at direct children and returns the first match. A null parent gives null, so calls can be
// nested along a path without a test at each step.
const xmlNode* Child(const xmlNode* parent, std::string_view name) {
  if (!parent) return nullptr;
  for (const xmlNode* c = parent->children; c; c = c->next)
    if (Local(c) == name) return c;
  return nullptr;
}

// Skips text and comments, which are children too in libxml2.
const xmlNode* FirstElement(const xmlNode* parent) {
  if (!parent) return nullptr;
  for (const xmlNode* c = parent->children; c; c = c->next)
    if (c->type == XML_ELEMENT_NODE) return c;
  return nullptr;
}

// Joins the text of all descendants. libxml2 hands over a copy that must go back through xmlFree,
// hence the detour through a string; a null node gives an empty one.
std::string Text(const xmlNode* n) {
  if (!n) return {};
  xmlChar* c = xmlNodeGetContent(n);
  std::string s = c ? reinterpret_cast<const char*>(c) : "";
  if (c) xmlFree(c);
  return s;
}

// An absent attribute and an empty one both give an empty string. The value is a copy to be freed,
// as in Text.
std::string Prop(const xmlNode* n, const char* name) {
  if (!n) return {};
  xmlChar* v = xmlGetProp(n, reinterpret_cast<const xmlChar*>(name));
  std::string s = v ? reinterpret_cast<const char*>(v) : "";
  if (v) xmlFree(v);
  return s;
}

std::string ToLowerText(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

// The first header of that name wins. An absent header and an empty one look the same here;
// HasHeader tells them apart.
std::string SoapRequestRecord::Header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (SameText(k, name)) return v;
  return {};
}

bool SoapRequestRecord::HasHeader(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (SameText(k, name)) return true;
  return false;
}

// Names the first element inside Body, without its prefix: a Body holding <tds:GetProfiles/> gives
// "GetProfiles". That name picks the handler and the built-in answer. Text that does not parse,
// another root element or an empty Body gives an empty string.
std::string SoapOperation(std::string_view body) {
  DocPtr d = Parse(body);
  if (!d) return {};
  const xmlNode* env = xmlDocGetRootElement(d.get());
  if (Local(env) != "Envelope") return {};
  return std::string(Local(FirstElement(Child(env, "Body"))));
}

// Takes a time such as 2024-05-01T12:00:00Z, with or without a fraction, which is dropped. An
// offset such as +02:00 in place of the Z is refused. On failure *seconds is left as it was.
bool UtcSecondsOfDateTime(const std::string& text, int64_t* seconds) {
  std::tm t{};
  int consumed = 0;
  if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &t.tm_year, &t.tm_mon, &t.tm_mday, &t.tm_hour,
                  &t.tm_min, &t.tm_sec, &consumed) != 6)
    return false;
  // %n stores how many characters were read and does not count as a conversion, so six still means
  // that all the fields were found.
  size_t at = static_cast<size_t>(consumed);
  if (at < text.size() && text[at] == '.') {
    ++at;
    while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]))) ++at;
  }
  // Exactly one character may be left, and it must be the Z; trailing text or a missing zone
  // fails.
  if (at + 1 != text.size() || text[at] != 'Z') return false;
  // struct tm counts years from 1900 and months from 0, so 2024-05 becomes 124 and 4.
  t.tm_year -= 1900;
  t.tm_mon -= 1;
  *seconds = static_cast<int64_t>(timegm(&t));
  return true;
}

// Positive when the client's Created lies ahead of the device clock. It uses the clock value
// stored when the request arrived, so moving the clock later does not change the result. Created
// 12:00:05 against a device clock of 12:00:00.900 gives 5, as the milliseconds are cut off.
bool TokenOffsetSeconds(const SoapRequestRecord& r, int64_t* seconds) {
  int64_t created = 0;
  if (!UtcSecondsOfDateTime(r.wsCreated, &created)) return false;
  *seconds = created - r.deviceClockMs / 1000;
  return true;
}

// Recomputes the WS-Security password digest, Base64(SHA-1(nonce + Created + password)), and
// compares it with the one sent. The user name is not judged here, that is left to CheckAuth. The
// two outputs are filled before the digest is checked, so a record shows them even for a wrong
// password.
bool VerifyUsernameToken(std::string_view body, const std::string& password, std::string* user,
                         std::string* createdText) {
  DocPtr d = Parse(body);
  if (!d) return false;
  // A missing step on this path gives null, which Child passes on to the end.
  const xmlNode* token = Child(Child(Child(xmlDocGetRootElement(d.get()), "Header"), "Security"), "UsernameToken");
  if (!token) return false;
  if (user) *user = Text(Child(token, "Username"));
  const xmlNode* pw = Child(token, "Password");
  const xmlNode* nonce = Child(token, "Nonce");
  const xmlNode* created = Child(token, "Created");
  if (!pw || !nonce || !created) return false;
  if (createdText) *createdText = Text(created);
  // The type is a long URI, so its ending is looked for. A password sent as plain text has another
  // type and fails here.
  if (Prop(pw, "Type").find("#PasswordDigest") == std::string::npos) return false;
  CBase64Codec codec;
  if (!codec.Decode(Text(nonce).c_str())) return false;
  // The digest covers the raw nonce bytes, not their Base64 form. The length is given because a
  // nonce may contain zero bytes.
  std::string material(reinterpret_cast<const char*>(codec.GetDecodedData()), codec.GetDecodedLength());
  // Created goes in with the characters the client sent; a reformatted time would give another
  // digest.
  material += Text(created) + password;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  // Sets n to the digest length, 20 bytes for SHA-1, which the encoder below needs.
  EVP_Digest(material.data(), material.size(), digest, &n, EVP_sha1(), nullptr);
  CBase64Codec enc;
  enc.Encode(reinterpret_cast<const char*>(digest), n);
  return Text(pw) == enc.GetEncodedText();
}

// Turns a reply into the bytes to send. A raw reply goes out untouched and its other fields are
// ignored, which lets a test send broken HTTP. Otherwise chunking wins over withLength, since a
// chunked message must not carry a length as well.
std::string FormatSoapReply(const SoapReply& reply) {
  if (reply.raw) return *reply.raw;
  std::string out = "HTTP/1.1 " + std::to_string(reply.status) + (reply.status == 200 ? " OK" : " Error") + "\r\n";
  out += "Server: fake-onvif\r\n";
  if (!reply.contentType.empty()) out += "Content-Type: " + reply.contentType + "\r\n";
  for (const auto& [k, v] : reply.headers) out += k + ": " + v + "\r\n";
  out += "Connection: close\r\n";
  if (reply.chunked) {
    out += "Transfer-Encoding: chunked\r\n\r\n";
    // Cuts the body into chunks of 100 bytes with their sizes in hex: 250 bytes go out as chunks
    // of 64, 64 and 32. An empty body skips the loop and leaves just the closing chunk.
    for (size_t i = 0; i < reply.body.size(); i += 100) {
      std::string part = reply.body.substr(i, 100);
      char size[16];
      std::snprintf(size, sizeof size, "%zx", part.size());
      out += std::string(size) + "\r\n" + part + "\r\n";
    }
    // A chunk of size zero tells the client that the body is complete.
    out += "0\r\n\r\n";
    return out;
  }
  // Without a length the client has to read until the connection closes. The header's name comes
  // from the reply, so a test can vary its spelling.
  if (reply.withLength) out += reply.lengthName + ": " + std::to_string(reply.body.size()) + "\r\n";
  out += "\r\n" + reply.body;
  return out;
}

// Declares the prefixes that the built-in bodies use, so fragments can go without declarations; a
// fragment with another prefix must declare it itself. The text goes in as it is, so it has to be
// XML with its special characters already escaped.
std::string FakeOnvifDevice::Envelope(std::string_view bodyXml) {
  std::string e =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://www.w3.org/2003/05/soap-envelope\"\n"
      "  xmlns:tds=\"http://www.onvif.org/ver10/device/wsdl\" xmlns:trt=\"http://www.onvif.org/ver10/media/wsdl\"\n"
      "  xmlns:tt=\"http://www.onvif.org/ver10/schema\" xmlns:timg=\"http://www.onvif.org/ver20/imaging/wsdl\"\n"
      "  xmlns:tptz=\"http://www.onvif.org/ver20/ptz/wsdl\" xmlns:tmd=\"http://www.onvif.org/ver10/deviceIO/wsdl\"\n"
      "  xmlns:tev=\"http://www.onvif.org/ver10/events/wsdl\" xmlns:wsnt=\"http://docs.oasis-open.org/wsn/b-2\"\n"
      "  xmlns:wsa5=\"http://www.w3.org/2005/08/addressing\" xmlns:ter=\"http://www.onvif.org/ver10/error\">\n"
      "  <SOAP-ENV:Body>\n";
  e.append(bodyXml);
  e += "\n  </SOAP-ENV:Body>\n</SOAP-ENV:Envelope>\n";
  return e;
}

// The HTTP status is set apart from the fault body, so a test can send a fault with 200, as
// WriteReplyCases does.
SoapReply FakeOnvifDevice::Fault(std::string_view subcode, std::string_view reason, int status) {
  SoapReply r;
  r.status = status;
  r.body = Envelope(std::string("<SOAP-ENV:Fault><SOAP-ENV:Code><SOAP-ENV:Value>SOAP-ENV:Sender</SOAP-ENV:Value>"
                                "<SOAP-ENV:Subcode><SOAP-ENV:Value>") +
                    std::string(subcode) +
                    "</SOAP-ENV:Value></SOAP-ENV:Subcode></SOAP-ENV:Code><SOAP-ENV:Reason>"
                    "<SOAP-ENV:Text xml:lang=\"en\">" +
                    std::string(reason) + "</SOAP-ENV:Text></SOAP-ENV:Reason></SOAP-ENV:Fault>");
  return r;
}

// Sets the body alone; status and content type keep the defaults of SoapReply.
SoapReply FakeOnvifDevice::Ok(std::string_view bodyXml) {
  SoapReply r;
  r.body = Envelope(bodyXml);
  return r;
}

// An answer to GetNode with spaces of the test's choosing, which PtzSpace can build. It is not
// used by the built-in answer, so a test has to return it from a handler set with On.
SoapReply FakeOnvifDevice::NodeReply(std::string_view spacesXml) {
  return Ok("<tptz:GetNodeResponse><tptz:PTZNode token=\"PTZNode_1\"><tt:Name>PTZ</tt:Name><tt:SupportedPTZSpaces>" +
            std::string(spacesXml) +
            "</tt:SupportedPTZSpaces><tt:MaximumNumberOfPresets>8</tt:MaximumNumberOfPresets>"
            "</tptz:PTZNode></tptz:GetNodeResponse>");
}

// Builds one space element for NodeReply. The numbers are written with %g, so -1 stays "-1" and
// 0.5 stays "0.5".
std::string FakeOnvifDevice::PtzSpace(std::string_view kind, std::string_view uri, float xMin, float xMax, float yMin,
                                      float yMax) {
  auto range = [](const char* axis, float min, float max) {
    char text[160];
    std::snprintf(text, sizeof text, "<tt:%s><tt:Min>%g</tt:Min><tt:Max>%g</tt:Max></tt:%s>", axis,
                  static_cast<double>(min), static_cast<double>(max), axis);
    return std::string(text);
  };
  std::string out = "<tt:" + std::string(kind) + "><tt:URI>" + std::string(uri) + "</tt:URI>" + range("XRange", xMin, xMax);
  // An empty or reversed y range leaves YRange out, which is how to describe a space with a single
  // axis: passing 0 and 0 gives XRange alone.
  if (yMin < yMax) out += range("YRange", yMin, yMax);
  return out + "</tt:" + std::string(kind) + ">";
}

namespace {
// The array holds year, month from 1, day, hour, minute and second. timegm reads them as UTC
// whatever time zone the test machine has.
time_t IdentityUtc(const FakeOnvifIdentity& id) {
  std::tm t{};
  t.tm_year = id.utc[0] - 1900;
  t.tm_mon = id.utc[1] - 1;
  t.tm_mday = id.utc[2];
  t.tm_hour = id.utc[3];
  t.tm_min = id.utc[4];
  t.tm_sec = id.utc[5];
  return timegm(&t);
}
}  // namespace

// Replies to a write, each with a label and whether it counts as accepted. Neither status nor body
// decides alone: a fault sent with 200 is a failure, and so is an ordinary reply sent with 404,
// while 204 without a body is a success.
std::vector<WriteReplyCase> WriteReplyCases() {
  const std::string done = "<tds:SetRelayOutputStateResponse/>";
  return {
      {"accepted", FakeOnvifDevice::Ok(done), true},
      {"accepted, no content", SoapReply{204, ""}, true},
      {"400 with a body that is no XML", SoapReply{400, "Bad Request"}, false},
      {"500 with an empty body", SoapReply{500, ""}, false},
      {"Fault with 400", FakeOnvifDevice::Fault("ter:InvalidArgVal", "No such relay"), false},
      {"Fault with 200", FakeOnvifDevice::Fault("ter:InvalidArgVal", "No such relay", 200), false},
      {"200 with a cut Fault", SoapReply{200, "<SOAP-ENV:Envelope><SOAP-ENV:Body><SOAP-ENV:Fault><SOAP-ENV:Co"}, false},
      {"404 with an ordinary reply", SoapReply{404, FakeOnvifDevice::Envelope(done)}, false},
  };
}

FakeOnvifDevice::FakeOnvifDevice() {
  // Set before the server exists, because a request may come in as soon as it does and reads the
  // clock. The callback keeps a pointer to this object, so the device must stay at its address.
  m_clockBaseMs = static_cast<int64_t>(IdentityUtc(m_identity)) * 1000;
  m_server = std::make_unique<ScriptedTcpServer>([this](TcpConnection& c) { Serve(c); });
  m_port = m_server->Port();
}

FakeOnvifDevice::~FakeOnvifDevice() {
  {
    // A held pull ends at once.
    std::lock_guard<std::mutex> g(m_mutex);
    // Set under the mutex so that a pull between testing its condition and going to sleep cannot
    // miss it.
    m_stopping = true;
  }
  m_cv.notify_all();
  // The server goes while the mutex, queue and condition variable still exist, as its connections
  // use them. The lock is already released, because a connection that is finishing needs it to
  // record its request.
  m_server.reset();
}

// Until this is called the event operations have no built-in answer and fall through to the OnAny
// handler or the fault. The hold is how long a PullMessages waits on an empty queue before it gets
// a reply without messages; 0 answers at once.
void FakeOnvifDevice::ServeEvents(int emptyPullHoldMs) {
  std::lock_guard<std::mutex> g(m_mutex);
  m_events = true;
  m_pullHoldMs = emptyPullHoldMs;
}

// Replies leave in the order they were queued, one for each PullMessages, and a pull already
// waiting takes the next one at once.
void FakeOnvifDevice::QueuePull(SoapReply reply) {
  {
    std::lock_guard<std::mutex> g(m_mutex);
    m_pulls.push_back(std::move(reply));
  }
  // Wakes all waiters because WaitForRequests sleeps on the same variable; waking a single one
  // could pick it and leave the pull asleep.
  m_cv.notify_all();
}

// Also counts a reply that a pull has taken while its request is not yet recorded. With one reply
// queued the result stays 1 until Serve has stored that request, so a test that sees 0 finds the
// pull in Requests.
size_t FakeOnvifDevice::QueuedPulls() {
  std::lock_guard<std::mutex> g(m_mutex);
  return m_pulls.size() + m_pullsTakenUnrecorded;
}

// Adds the time passed on the steady clock to the base, so a change of the machine's clock does
// not disturb the device's. With a base of 1000000 ms, 2.5 seconds after it was set gives 1002500.
// Takes the mutex, so the caller must not hold it.
int64_t FakeOnvifDevice::ClockMs(std::chrono::steady_clock::time_point at) {
  std::lock_guard<std::mutex> g(m_mutex);
  return m_clockBaseMs + std::chrono::duration_cast<std::chrono::milliseconds>(at - m_clockSetAt).count();
}

// Device time in the form UtcSecondsOfDateTime reads, moved by plusSeconds; the milliseconds are
// cut off. Locks through ClockMs.
std::string FakeOnvifDevice::DeviceTimeText(int plusSeconds) {
  const int64_t ms = ClockMs(std::chrono::steady_clock::now());
  const time_t s = static_cast<time_t>(ms / 1000 + plusSeconds);
  std::tm o{};
  gmtime_r(&s, &o);
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02dZ", o.tm_year + 1900, o.tm_mon + 1, o.tm_mday,
                o.tm_hour, o.tm_min, o.tm_sec);
  return text;
}

// Wraps ready-made messages, such as those from Notification; an empty list gives a valid reply
// without messages. The times are taken when the reply is built, so one that is queued carries the
// clock of that moment, not of its delivery.
SoapReply FakeOnvifDevice::PullReply(const std::vector<std::string>& notifications) {
  const FakeOnvifIdentity id = Identity();
  std::string body = "<tev:PullMessagesResponse><tev:CurrentTime>" + DeviceTimeText(0) +
                     "</tev:CurrentTime><tev:TerminationTime>" + DeviceTimeText(600) + "</tev:TerminationTime>";
  for (const auto& n : notifications) body += n;
  return Ok(body + "</tev:PullMessagesResponse>");
}

std::string FakeOnvifDevice::Notification(std::string_view topic, std::string_view sourceName,
                                          std::string_view sourceValue, std::string_view dataName,
                                          std::string_view dataValue, std::string_view utcTime) {
  // An empty time leaves the UtcTime attribute out altogether rather than sending it empty.
  std::string utc = utcTime.empty() ? std::string() : " UtcTime=\"" + std::string(utcTime) + "\"";
  return "<wsnt:NotificationMessage><wsnt:Topic Dialect=\"http://www.onvif.org/ver10/tev/topicExpression/"
         "ConcreteSet\">" + std::string(topic) + "</wsnt:Topic><wsnt:Message><tt:Message" + utc +
         " PropertyOperation=\"Changed\"><tt:Source><tt:SimpleItem Name=\"" + std::string(sourceName) +
         "\" Value=\"" + std::string(sourceValue) + "\"/></tt:Source><tt:Data><tt:SimpleItem Name=\"" +
         std::string(dataName) + "\" Value=\"" + std::string(dataValue) +
         "\"/></tt:Data></tt:Message></wsnt:Message></wsnt:NotificationMessage>";
}

// Answers the event operations and returns nothing for others, so that Canned goes on with its own
// list. Called without the mutex held, as it locks for itself.
std::optional<SoapReply> FakeOnvifDevice::Events(const SoapRequestRecord& r, const FakeOnvifIdentity& id) {
  const std::string base = "http://" + id.addressHost + ":" + std::to_string(Port()) + "/onvif/";
  if (r.operation == "CreatePullPointSubscription") {
    int n = 0;
    {
      std::lock_guard<std::mutex> g(m_mutex);
      // Counted under the lock so that two subscriptions at once get different addresses,
      // event_subscription_1 and event_subscription_2. The block ends before the reply is built,
      // because DeviceTimeText locks again.
      n = ++m_subscriptions;
    }
    return Ok("<tev:CreatePullPointSubscriptionResponse><tev:SubscriptionReference><wsa5:Address>" + base +
              "event_subscription_" + std::to_string(n) + "</wsa5:Address></tev:SubscriptionReference>"
              "<wsnt:CurrentTime>" + DeviceTimeText(0) + "</wsnt:CurrentTime><wsnt:TerminationTime>" +
              DeviceTimeText(600) + "</wsnt:TerminationTime></tev:CreatePullPointSubscriptionResponse>");
  }
  if (r.operation == "PullMessages") {
    std::unique_lock<std::mutex> g(m_mutex);
    // Releases the mutex while it waits, so tests can queue replies and other connections can go
    // on. It ends on a queued reply, on destruction or when the hold is over, and the queue is
    // then looked at again.
    m_cv.wait_for(g, std::chrono::milliseconds(m_pullHoldMs), [&] { return m_stopping || !m_pulls.empty(); });
    if (!m_pulls.empty()) {
      SoapReply reply = std::move(m_pulls.front());
      m_pulls.pop_front();
      // Raised in the same locked section as the removal, so QueuedPulls does not drop before the
      // request is recorded. The flag tells Serve, on this same thread, to lower the count again.
      ++m_pullsTakenUnrecorded;
      t_tookQueuedPull = true;
      return reply;
    }
    // PullReply reads the clock, which locks this mutex; calling it with the lock held would block
    // the thread for good.
    g.unlock();
    return PullReply({});
  }
  // Grants 600 seconds from now, whatever duration the request asks for.
  if (r.operation == "Renew")
    return Ok("<wsnt:RenewResponse><wsnt:TerminationTime>" + DeviceTimeText(600) +
              "</wsnt:TerminationTime><wsnt:CurrentTime>" + DeviceTimeText(0) +
              "</wsnt:CurrentTime></wsnt:RenewResponse>");
  if (r.operation == "Unsubscribe") return Ok("<wsnt:UnsubscribeResponse/>");
  return std::nullopt;
}

int FakeOnvifDevice::Port() const { return m_port; }

// Replaces the whole identity, so presets and imaging values written by earlier requests are lost.
// It also restarts the clock from the new identity's time, undoing SetClockFromMachine and
// AdvanceClock.
void FakeOnvifDevice::SetIdentity(FakeOnvifIdentity identity) {
  std::lock_guard<std::mutex> g(m_mutex);
  m_identity = std::move(identity);
  m_clockBaseMs = static_cast<int64_t>(IdentityUtc(m_identity)) * 1000;
  m_clockSetAt = std::chrono::steady_clock::now();
}

// Returns a copy, so the caller can read it without the lock while a request changes the original.
FakeOnvifIdentity FakeOnvifDevice::Identity() {
  std::lock_guard<std::mutex> g(m_mutex);
  return m_identity;
}

// Shows what SetImagingSettings requests have stored so far.
FakeOnvifImaging FakeOnvifDevice::Imaging() {
  std::lock_guard<std::mutex> g(m_mutex);
  return m_identity.imaging;
}

// The name is the operation without prefix, such as "GetProfiles". A later handler replaces an
// earlier one, and an empty one brings the built-in answer back. It runs on the connection's
// thread, after the credentials have passed.
void FakeOnvifDevice::On(const std::string& operation, SoapHandler handler) {
  std::lock_guard<std::mutex> g(m_mutex);
  m_handlers[operation] = std::move(handler);
}

// Asked when an operation has neither its own handler nor a built-in answer, so it cannot override
// the latter; On does that.
void FakeOnvifDevice::OnAny(SoapHandler handler) {
  std::lock_guard<std::mutex> g(m_mutex);
  m_fallback = std::move(handler);
}

void FakeOnvifDevice::RequireBasic(std::string user, std::string password) {
  std::lock_guard<std::mutex> g(m_mutex);
  m_auth = Auth::Basic;
  m_user = std::move(user);
  m_password = std::move(password);
}

void FakeOnvifDevice::RequireDigest(std::string user, std::string password, DigestOptions options) {
  std::lock_guard<std::mutex> g(m_mutex);
  m_auth = Auth::Digest;
  m_user = std::move(user);
  m_password = std::move(password);
  m_digest = std::move(options);
}

// With alsoBasic a request passes on a correct Basic header too, even if its token is missing or
// wrong.
void FakeOnvifDevice::RequireWsSecurity(std::string user, std::string password, bool alsoBasic) {
  std::lock_guard<std::mutex> g(m_mutex);
  m_auth = Auth::WsSecurity;
  m_alsoBasic = alsoBasic;
  m_user = std::move(user);
  m_password = std::move(password);
}

// Takes effect with WS-Security. A limit of 5 accepts a Created that is 5 seconds off in either
// direction and refuses 6; 0 demands the same second, and a negative value turns the check off.
void FakeOnvifDevice::RejectCreatedOffBy(int seconds) {
  std::lock_guard<std::mutex> g(m_mutex);
  m_createdSkewSeconds = seconds;
}

// Makes the device follow the machine's time at a fixed distance, ahead for a positive offset.
// Later changes to the machine's clock are not followed, since the device runs on from here by the
// steady clock.
void FakeOnvifDevice::SetClockFromMachine(int64_t offsetSeconds) {
  const auto wall = std::chrono::system_clock::now();
  std::lock_guard<std::mutex> g(m_mutex);
  m_clockSetAt = std::chrono::steady_clock::now();
  m_clockBaseMs =
      std::chrono::duration_cast<std::chrono::milliseconds>(wall.time_since_epoch()).count() + offsetSeconds * 1000;
}

// Moves the base and leaves the starting instant alone, so the time already passed still counts. A
// negative value sets the clock back.
void FakeOnvifDevice::AdvanceClock(int64_t seconds) {
  std::lock_guard<std::mutex> g(m_mutex);
  m_clockBaseMs += seconds * 1000;
}

// From here on the time request needs credentials like the others, if the device asks for any.
void FakeOnvifDevice::GuardSystemDateAndTime() {
  std::lock_guard<std::mutex> g(m_mutex);
  m_timeGuarded = true;
}

// Lifts the demand but keeps the stored password, so Serve still records whether a token fits it.
void FakeOnvifDevice::RequireNoAuth() {
  std::lock_guard<std::mutex> g(m_mutex);
  m_auth = Auth::None;
}

std::vector<SoapRequestRecord> FakeOnvifDevice::Requests() {
  std::lock_guard<std::mutex> g(m_mutex);
  return m_requests;
}

// Refused requests are included; their refused field tells them apart.
std::vector<SoapRequestRecord> FakeOnvifDevice::RequestsFor(std::string_view operation) {
  std::lock_guard<std::mutex> g(m_mutex);
  std::vector<SoapRequestRecord> out;
  for (const auto& r : m_requests)
    if (r.operation == operation) out.push_back(r);
  return out;
}

size_t FakeOnvifDevice::RequestCount() {
  std::lock_guard<std::mutex> g(m_mutex);
  return m_requests.size();
}

// Counts all requests recorded since the last Clear, not new ones from now on, and returns at once
// if there are enough. False means the time ran out first.
bool FakeOnvifDevice::WaitForRequests(size_t count, int timeoutMs) {
  std::unique_lock<std::mutex> g(m_mutex);
  return m_cv.wait_for(g, std::chrono::milliseconds(timeoutMs), [&] { return m_requests.size() >= count; });
}

// Forgets the requests alone; handlers, identity, clock and queued pulls stay.
void FakeOnvifDevice::Clear() {
  std::lock_guard<std::mutex> g(m_mutex);
  m_requests.clear();
}

// Handles one request on its connection. A request that cannot be read in full gets no answer and
// leaves no record.
void FakeOnvifDevice::Serve(TcpConnection& c) {
  SoapRequestRecord r;
  if (!c.ReceiveUntil("\r\n\r\n", &r.raw, 10000)) return;
  r.at = std::chrono::steady_clock::now();
  // Converts the same instant as r.at, so arrival and device time in the record belong together.
  r.deviceClockMs = ClockMs(r.at);
  // Drops the four characters of the blank line, so the last header line has no line end.
  r.head = r.raw.substr(0, r.raw.size() - 4);
  size_t lineEnd = r.head.find("\r\n");
  std::string requestLine = r.head.substr(0, lineEnd);
  // The target lies between the first and the last space: "POST /onvif/device_service HTTP/1.1"
  // gives POST and /onvif/device_service. With fewer than two spaces both fields stay empty.
  size_t sp1 = requestLine.find(' '), sp2 = requestLine.rfind(' ');
  if (sp1 != std::string::npos && sp2 > sp1) {
    r.method = requestLine.substr(0, sp1);
    r.target = requestLine.substr(sp1 + 1, sp2 - sp1 - 1);
  }
  size_t contentLength = 0;
  // Starts behind the request line. If there is no other line, pos begins at the end and the loop
  // does not run.
  for (size_t pos = lineEnd == std::string::npos ? r.head.size() : lineEnd + 2; pos < r.head.size();) {
    size_t end = r.head.find("\r\n", pos);
    // The last header has no line end left, so it reaches to the end of head; pos then lies beyond
    // it and the loop stops.
    if (end == std::string::npos) end = r.head.size();
    std::string line = r.head.substr(pos, end - pos);
    pos = end + 2;
    size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
    r.headers.emplace_back(line.substr(0, colon), value);
    // A value that is no number gives 0 and thus no body; if the header is repeated, the last one
    // counts.
    if (ToLowerText(line.substr(0, colon)) == "content-length") contentLength = std::strtoul(value.c_str(), nullptr, 10);
  }
  // The same limit as in Parse, tested before the body is read.
  if (contentLength > (4u << 20)) return;
  if (contentLength && !c.Receive(contentLength, &r.body, 10000)) return;
  r.raw += r.body;
  r.operation = SoapOperation(r.body);
  std::string password;
  {
    // Copied out so that parsing and hashing below do not hold up other threads.
    std::lock_guard<std::mutex> g(m_mutex);
    password = m_password;
  }
  // Done whatever scheme is in force, so a test can look at the token even when the device does
  // not ask for one.
  r.wsSecurityValid = VerifyUsernameToken(r.body, password, &r.wsUser, &r.wsCreated);
  // A plain text search, so a token that is incomplete or in the wrong place still counts as sent,
  // though not as valid.
  r.hasWsSecurity = r.body.find("UsernameToken") != std::string::npos;
  // The flag belongs to the thread and may still be set from an earlier request it served.
  t_tookQueuedPull = false;
  std::optional<SoapReply> refusal = CheckAuth(r);
  r.refused = refusal.has_value();
  // A refused request does not reach a handler and so takes no queued pull.
  SoapReply reply = refusal ? *std::move(refusal) : Handle(r);
  r.status = reply.status;
  {
    std::lock_guard<std::mutex> g(m_mutex);
    m_requests.push_back(r);
    // Recording the request and lowering the count share one lock, so QueuedPulls never sees one
    // without the other.
    if (t_tookQueuedPull) --m_pullsTakenUnrecorded;
  }
  m_cv.notify_all();
  // Sent after recording, so a client that has its reply can count on finding its request in
  // Requests.
  c.Send(FormatSoapReply(reply));
}

// An empty result lets the request through; otherwise the reply to refuse it with. The mutex is
// held throughout, so nothing called here may lock it.
std::optional<SoapReply> FakeOnvifDevice::CheckAuth(const SoapRequestRecord& r) {
  std::lock_guard<std::mutex> g(m_mutex);
  // ONVIF leaves the time request open, but a camera that checks tokens judges one sent with it
  // all the same: only an unsigned time request passes unjudged.
  const bool openTime = r.operation == "GetSystemDateAndTime" && !m_timeGuarded &&
                        !(m_auth == Auth::WsSecurity && r.hasWsSecurity);
  if (m_auth == Auth::None || openTime) return std::nullopt;
  const std::string basic = "Basic " + Base64Credentials(m_user.c_str(), m_password.c_str());
  // The whole header must match, including the word Basic in this spelling.
  const bool basicOk = r.Header("Authorization") == basic;
  if (m_auth == Auth::Basic) {
    if (basicOk) return std::nullopt;
    SoapReply c;
    c.status = 401;
    // Leaves out the Content-Type line, as this reply has no body.
    c.contentType.clear();
    c.headers.emplace_back("WWW-Authenticate", "Basic realm=\"fake-onvif\"");
    return c;
  }
  if (m_auth == Auth::WsSecurity) {
    bool inTime = true;
    if (m_createdSkewSeconds >= 0) {
      const int64_t clock = r.deviceClockMs / 1000;
      int64_t created = 0;
      // A Created that is missing or unreadable fails as well. The clock is the one noted on
      // arrival, so time spent since then does not count against the client.
      inTime = UtcSecondsOfDateTime(r.wsCreated, &created) && std::llabs(created - clock) <= m_createdSkewSeconds;
    }
    if ((r.wsSecurityValid && inTime && r.wsUser == m_user) || (m_alsoBasic && basicOk)) return std::nullopt;
    return Fault("ter:NotAuthorized");
  }
  // Digest, as a device checks it: uri = the request target, method POST.
  auto params = ParseDigestParams(r.Header("Authorization"));
  // A parameter the client did not send reads as empty.
  auto get = [&](const char* name) {
    for (const auto& [k, v] : params)
      if (k == name) return v;
    return std::string();
  };
  // The realm and nonce must be those of the challenge, and uri must equal the target of the
  // request line character by character.
  if (!params.empty() && get("username") == m_user && get("realm") == m_digest.realm &&
      get("nonce") == m_digest.nonce && get("uri") == r.target) {
    // The usual Digest steps: HA1 = MD5(user:realm:password), HA2 = MD5(method:uri), response =
    // MD5(HA1:nonce:HA2). With qop, nc, cnonce and the word auth go between nonce and HA2; nc and
    // cnonce are the client's own values.
    const std::string ha1 = Md5Hex(m_user + ":" + m_digest.realm + ":" + m_password);
    const std::string ha2 = Md5Hex(r.method + ":" + r.target);
    const std::string expected =
        m_digest.qop ? Md5Hex(ha1 + ":" + m_digest.nonce + ":" + get("nc") + ":" + get("cnonce") + ":auth:" + ha2)
                     : Md5Hex(ha1 + ":" + m_digest.nonce + ":" + ha2);
    if (get("response") == expected && (!m_digest.qop || get("qop") == "auth")) return std::nullopt;
  }
  // Missing and wrong credentials get the same challenge, with the nonce from the options.
  SoapReply c;
  c.status = 401;
  c.contentType.clear();
  std::string challenge = "Digest realm=\"" + m_digest.realm + "\", ";
  if (m_digest.qop) challenge += "qop=\"auth\", ";
  challenge += "nonce=\"" + m_digest.nonce + "\", opaque=\"" + m_digest.opaque + "\", algorithm=MD5";
  c.headers.emplace_back("WWW-Authenticate", challenge);
  return c;
}

SoapReply FakeOnvifDevice::Handle(const SoapRequestRecord& r) {
  SoapHandler handler;
  {
    std::lock_guard<std::mutex> g(m_mutex);
    auto it = m_handlers.find(r.operation);
    // Copied so that it runs without the lock. It may then call methods of the device, and On may
    // replace it meanwhile.
    if (it != m_handlers.end()) handler = it->second;
  }
  if (handler) return handler(r);
  if (auto canned = Canned(r)) return *canned;
  {
    std::lock_guard<std::mutex> g(m_mutex);
    handler = m_fallback;
  }
  if (handler) return handler(r);
  return Fault("ter:ActionNotSupported", "Optional Action Not Implemented");
}

// The built-in answers. Returns nothing for an operation it does not know, which sends Handle on
// to the OnAny handler.
std::optional<SoapReply> FakeOnvifDevice::Canned(const SoapRequestRecord& r) {
  // The answer is built from one copy, so a SetIdentity at the same moment cannot mix two
  // identities. Changes must go to m_identity, as a change to a copy would be lost.
  const FakeOnvifIdentity id = Identity();
  const std::string base = "http://" + id.addressHost + ":" + std::to_string(Port()) + "/onvif/";
  bool events = false;
  {
    std::lock_guard<std::mutex> g(m_mutex);
    events = m_events;
  }
  // A registered On handler still comes before these, as Handle asks it first.
  if (events)
    if (auto answer = Events(r, id)) return answer;
  if (r.operation == "GetDeviceInformation")
    return Ok("<tds:GetDeviceInformationResponse>\n      <tds:Manufacturer>" + id.manufacturer +
              "</tds:Manufacturer>\n      <tds:Model>" + id.model + "</tds:Model>\n      <tds:FirmwareVersion>" +
              id.firmware + "</tds:FirmwareVersion>\n      <tds:SerialNumber>" + id.serial +
              "</tds:SerialNumber>\n      <tds:HardwareId>1419</tds:HardwareId>\n    </tds:GetDeviceInformationResponse>");
  if (r.operation == "GetSystemDateAndTime") {
    // The clock as it runs, not as the identity set it.
    const time_t now = static_cast<time_t>(ClockMs(std::chrono::steady_clock::now()) / 1000);
    std::tm o{};
    gmtime_r(&now, &o);
    // Back from struct tm to calendar numbers: 124 and 4 become 2024 and 5.
    const int utc[6] = {o.tm_year + 1900, o.tm_mon + 1, o.tm_mday, o.tm_hour, o.tm_min, o.tm_sec};
    auto n = [](int v) { return std::to_string(v); };
    // The local time is fixed at 1 January 1999, 01:02:03, and does not follow the clock, so a
    // client that reads it instead of UTCDateTime is easy to tell.
    return Ok(
        "<tds:GetSystemDateAndTimeResponse><tds:SystemDateAndTime>\n"
        "  <tt:DateTimeType>NTP</tt:DateTimeType><tt:DaylightSavings>false</tt:DaylightSavings>\n"
        "  <tt:TimeZone><tt:TZ>CET-1CEST,M3.5.0,M10.5.0/3</tt:TZ></tt:TimeZone>\n"
        "  <tt:UTCDateTime><tt:Time><tt:Hour>" + n(utc[3]) + "</tt:Hour><tt:Minute>" + n(utc[4]) +
        "</tt:Minute><tt:Second>" + n(utc[5]) + "</tt:Second></tt:Time>\n    <tt:Date><tt:Year>" + n(utc[0]) +
        "</tt:Year><tt:Month>" + n(utc[1]) + "</tt:Month><tt:Day>" + n(utc[2]) +
        "</tt:Day></tt:Date></tt:UTCDateTime>\n"
        "  <tt:LocalDateTime><tt:Time><tt:Hour>1</tt:Hour><tt:Minute>2</tt:Minute><tt:Second>3</tt:Second></tt:Time>"
        "<tt:Date><tt:Year>1999</tt:Year><tt:Month>1</tt:Month><tt:Day>1</tt:Day></tt:Date></tt:LocalDateTime>\n"
        "</tds:SystemDateAndTime></tds:GetSystemDateAndTimeResponse>");
  }
  if (r.operation == "GetNetworkInterfaces")
    return Ok("<tds:GetNetworkInterfacesResponse><tds:NetworkInterfaces token=\"eth0\">\n"
              "  <tt:Enabled>true</tt:Enabled><tt:Info><tt:Name>eth0</tt:Name><tt:HwAddress>" +
              id.hwAddress + "</tt:HwAddress><tt:MTU>1500</tt:MTU></tt:Info>\n"
              "</tds:NetworkInterfaces></tds:GetNetworkInterfacesResponse>");
  // The pull point lines appear once ServeEvents was called. The input and relay counts are fields
  // of their own and need not match the token lists that GetDigitalInputs and GetRelayOutputs
  // send.
  if (r.operation == "GetCapabilities")
    return Ok("<tds:GetCapabilitiesResponse><tds:Capabilities>\n"
              "  <tt:Analytics><tt:XAddr>" + base + "analytics_service</tt:XAddr></tt:Analytics>\n"
              "  <tt:Device><tt:XAddr>" + base + "device_service</tt:XAddr>\n"
              "    <tt:IO><tt:InputConnectors>" + std::to_string(id.inputs) + "</tt:InputConnectors><tt:RelayOutputs>" +
              std::to_string(id.relays) + "</tt:RelayOutputs></tt:IO></tt:Device>\n"
              "  <tt:Events><tt:XAddr>" + base + "event_service</tt:XAddr>" +
              (events ? "<tt:WSSubscriptionPolicySupport>false</tt:WSSubscriptionPolicySupport>"
                        "<tt:WSPullPointSupport>true</tt:WSPullPointSupport>" : "") + "</tt:Events>\n"
              "  <tt:Imaging><tt:XAddr>" + base + "imaging_service</tt:XAddr></tt:Imaging>\n"
              "  <tt:Media><tt:XAddr>" + base + "media_service</tt:XAddr>\n"
              "    <tt:StreamingCapabilities><tt:RTPMulticast>false</tt:RTPMulticast></tt:StreamingCapabilities></tt:Media>\n"
              "  <tt:PTZ><tt:XAddr>" + base + "ptz_service</tt:XAddr></tt:PTZ>\n"
              "  <tt:Extension><tt:DeviceIO><tt:XAddr>" + base + "deviceio_service</tt:XAddr>"
              "<tt:VideoSources>1</tt:VideoSources></tt:DeviceIO></tt:Extension>\n"
              "</tds:Capabilities></tds:GetCapabilitiesResponse>");
  if (r.operation == "GetProfiles") {
    std::string body = "<trt:GetProfilesResponse>\n";
    // Profiles share one video source configuration and one PTZ configuration, but have encoder
    // tokens of their own: a profile "main" gets VEC_main.
    for (const auto& p : id.profiles)
      body += "  <trt:Profiles fixed=\"true\" token=\"" + p.token + "\">\n    <tt:Name>" + p.name +
              "</tt:Name>\n    <tt:VideoSourceConfiguration token=\"VSC_1\"><tt:Name>VSC</tt:Name>"
              "<tt:UseCount>2</tt:UseCount><tt:SourceToken>" + p.sourceToken +
              "</tt:SourceToken><tt:Bounds x=\"0\" y=\"0\" width=\"1920\" height=\"1080\"/>"
              "</tt:VideoSourceConfiguration>\n"
              "    <tt:AudioEncoderConfiguration token=\"AEC_1\"><tt:Encoding>G711</tt:Encoding>"
              "<tt:Bitrate>64</tt:Bitrate></tt:AudioEncoderConfiguration>\n"
              "    <tt:VideoEncoderConfiguration token=\"VEC_" + p.token + "\">\n      <tt:Name>VE</tt:Name>"
              "<tt:UseCount>1</tt:UseCount>\n      <tt:Encoding>" + p.encoding +
              "</tt:Encoding>\n      <tt:Resolution><tt:Width>" + std::to_string(p.width) + "</tt:Width><tt:Height>" +
              std::to_string(p.height) + "</tt:Height></tt:Resolution>\n      <tt:Quality>" + p.quality +
              "</tt:Quality>\n      <tt:RateControl><tt:FrameRateLimit>" + std::to_string(p.fps) +
              "</tt:FrameRateLimit><tt:EncodingInterval>1</tt:EncodingInterval><tt:BitrateLimit>4096</tt:BitrateLimit>"
              "</tt:RateControl>\n      <tt:H264><tt:GovLength>50</tt:GovLength><tt:H264Profile>Main</tt:H264Profile>"
              "</tt:H264>\n    </tt:VideoEncoderConfiguration>\n"
              "    <tt:PTZConfiguration token=\"PTZ_1\"><tt:Name>PTZ</tt:Name><tt:NodeToken>" + p.ptzNodeToken +
              "</tt:NodeToken></tt:PTZConfiguration>\n  </trt:Profiles>\n";
    body += "</trt:GetProfilesResponse>";
    return Ok(body);
  }
  if (r.operation == "GetStreamUri")
    return Ok("<trt:GetStreamUriResponse><trt:MediaUri>\n  <tt:Uri>" + id.streamUri +
              "</tt:Uri>\n  <tt:InvalidAfterConnect>false</tt:InvalidAfterConnect>"
              "<tt:InvalidAfterReboot>false</tt:InvalidAfterReboot><tt:Timeout>PT0S</tt:Timeout>\n"
              "</trt:MediaUri></trt:GetStreamUriResponse>");
  auto num = [](float v) {
    char t[32];
    std::snprintf(t, sizeof t, "%g", v);
    return std::string(t);
  };
  const FakeOnvifImaging& im = id.imaging;
  if (r.operation == "GetOptions") {
    // The pointer leads to two floats, the minimum and then the maximum.
    auto range = [&](const char* name, const float* p) {
      return std::string("<tt:") + name + "><tt:Min>" + num(p[0]) + "</tt:Min><tt:Max>" + num(p[1]) + "</tt:Max></tt:" +
             name + ">\n";
    };
    return Ok("<timg:GetOptionsResponse><timg:ImagingOptions>\n" + range("Brightness", im.brightnessRange) +
              range("ColorSaturation", im.saturationRange) + range("Contrast", im.contrastRange) +
              "<tt:Exposure><tt:Mode>AUTO</tt:Mode></tt:Exposure>\n" + range("Sharpness", im.sharpnessRange) +
              "</timg:ImagingOptions></timg:GetOptionsResponse>");
  }
  if (r.operation == "GetImagingSettings")
    return Ok("<timg:GetImagingSettingsResponse><timg:ImagingSettings>\n  <tt:BacklightCompensation><tt:Mode>OFF"
              "</tt:Mode></tt:BacklightCompensation>\n  <tt:Brightness>" + num(im.brightness) +
              "</tt:Brightness>\n  <tt:ColorSaturation>" + num(im.saturation) + "</tt:ColorSaturation>\n  <tt:Contrast>" +
              num(im.contrast) + "</tt:Contrast>\n  <tt:Sharpness>" + num(im.sharpness) +
              "</tt:Sharpness>\n</timg:ImagingSettings></timg:GetImagingSettingsResponse>");
  if (r.operation == "GetNode")
    return Ok("<tptz:GetNodeResponse><tptz:PTZNode token=\"PTZNode_1\" FixedHomePosition=\"false\">\n"
              "  <tt:Name>PTZ</tt:Name><tt:SupportedPTZSpaces>\n"
              "    <tt:ContinuousPanTiltVelocitySpace><tt:URI>http://www.onvif.org/ver10/tptz/PanTiltSpaces/"
              "VelocityGenericSpace</tt:URI><tt:XRange><tt:Min>-1</tt:Min><tt:Max>1</tt:Max></tt:XRange>"
              "</tt:ContinuousPanTiltVelocitySpace>\n"
              "    <tt:PanTiltSpeedSpace><tt:URI>x</tt:URI><tt:XRange><tt:Min>0</tt:Min><tt:Max>1</tt:Max></tt:XRange>"
              "</tt:PanTiltSpeedSpace>\n"
              "    <tt:ZoomSpeedSpace><tt:URI>x</tt:URI><tt:XRange><tt:Min>0</tt:Min><tt:Max>1</tt:Max></tt:XRange>"
              "</tt:ZoomSpeedSpace>\n  </tt:SupportedPTZSpaces>\n"
              "  <tt:MaximumNumberOfPresets>32</tt:MaximumNumberOfPresets><tt:HomeSupported>true</tt:HomeSupported>\n"
              "</tptz:PTZNode></tptz:GetNodeResponse>");
  if (r.operation == "GetPresets") {
    std::string body = "<tptz:GetPresetsResponse>";
    for (const auto& [name, token] : id.presets)
      body += "<tptz:Preset token=\"" + token + "\"><tt:Name>" + name + "</tt:Name></tptz:Preset>";
    return Ok(body + "</tptz:GetPresetsResponse>");
  }
  if (r.operation == "SetPreset") {
    // The 12 is the length of <PresetName>. <PresetName>Door</PresetName> gives the name Door and
    // the token preset_Door; if either tag is not found in this spelling the name is empty.
    size_t a = r.body.find("<PresetName>"), b = r.body.find("</PresetName>");
    const std::string name = a == std::string::npos || b == std::string::npos ? "" : r.body.substr(a + 12, b - a - 12);
    const std::string token = "preset_" + name;
    {
      std::lock_guard<std::mutex> g(m_mutex);
      // Stored in the shared identity, so the next GetPresets lists it. A name set twice is listed
      // twice with the same token.
      m_identity.presets.emplace_back(name, token);
    }
    return Ok("<tptz:SetPresetResponse><tptz:PresetToken>" + token + "</tptz:PresetToken></tptz:SetPresetResponse>");
  }
  // Acknowledged without effect; a test checks such commands through the recorded requests.
  if (r.operation == "ContinuousMove" || r.operation == "Stop" || r.operation == "GotoPreset")
    return Ok("<tptz:" + r.operation + "Response/>");
  if (r.operation == "GetRelayOutputs") {
    std::string body = "<tds:GetRelayOutputsResponse>";
    for (const auto& t : id.relayTokens)
      body += "<tds:RelayOutputs token=\"" + t + "\"><tt:Properties><tt:Mode>Monostable</tt:Mode><tt:DelayTime>PT5S"
              "</tt:DelayTime><tt:IdleState>open</tt:IdleState></tt:Properties></tds:RelayOutputs>";
    return Ok(body + "</tds:GetRelayOutputsResponse>");
  }
  if (r.operation == "GetDigitalInputs") {
    std::string body = "<tmd:GetDigitalInputsResponse>";
    for (const auto& t : id.inputTokens) body += "<tmd:DigitalInputs token=\"" + t + "\" IdleState=\"closed\"/>";
    return Ok(body + "</tmd:GetDigitalInputsResponse>");
  }
  // No relay state is kept, so GetRelayOutputs answers the same afterwards.
  if (r.operation == "SetRelayOutputState") return Ok("<tds:SetRelayOutputStateResponse/>");
  if (r.operation == "SetImagingSettings") {
    // Refused before anything is read, so the stored values stay as they were.
    if (im.rejectSet) return Fault("ter:InvalidArgVal", "Settings out of range");
    DocPtr d = Parse(r.body);
    // These nodes belong to d, which therefore has to live until the loop below is done.
    const xmlNode* op = d ? FirstElement(Child(xmlDocGetRootElement(d.get()), "Body")) : nullptr;
    const xmlNode* settings = Child(op, "ImagingSettings");
    std::lock_guard<std::mutex> g(m_mutex);
    FakeOnvifImaging& store = m_identity.imaging;
    // Without an ImagingSettings element the loop does not run, and the reply is still a success.
    // Settings the request leaves out keep their values.
    for (const xmlNode* c = settings ? settings->children : nullptr; c; c = c->next) {
      // Text that is no number reads as 0. Elements with other names are passed over.
      const float v = std::strtof(Text(c).c_str(), nullptr);
      if (Local(c) == "Brightness") store.brightness = v;
      else if (Local(c) == "ColorSaturation") store.saturation = v;
      else if (Local(c) == "Contrast") store.contrast = v;
      else if (Local(c) == "Sharpness") store.sharpness = v;
    }
    return Ok("<timg:SetImagingSettingsResponse/>");
  }
  return std::nullopt;
}

}  // namespace netdev_test
