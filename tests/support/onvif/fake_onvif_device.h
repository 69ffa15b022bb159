// A fake ONVIF device on 127.0.0.1 for the ONVIF drivers' wire tests: SOAP 1.2 over HTTP POST, one
// request per connection. Records every request with its exact bytes and time, answers each SOAP
// operation (the base name of the Body's first element) with the test's reply or a canned one
// shaped as cameras send them, and can demand HTTP Basic or Digest or a WS-Security UsernameToken.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "netdev_test/http_fake_server.h"  // HeaderList, Md5Hex, ParseDigestParams

namespace netdev_test {

class ScriptedTcpServer;
class TcpConnection;

struct SoapRequestRecord {
  std::string raw;   // every byte received: head, empty line and body
  std::string head;  // request line and header lines, without the empty line
  std::string method, target;
  HeaderList headers;
  std::string body;
  std::string operation;      // base name of the Body's first element, "" when none
  bool hasWsSecurity = false;    // the request carries a UsernameToken
  bool wsSecurityValid = false;  // ... whose digest matches the configured login
  std::string wsUser;            // its Username
  std::string wsCreated;         // its Created text
  std::chrono::steady_clock::time_point at;
  int status = 0;  // the status of the reply it got (a raw reply says its own)
  int64_t deviceClockMs = 0;  // the device's clock when it arrived (milliseconds since 1970, UTC)
  bool refused = false;       // the login the device asks for failed

  std::string Header(std::string_view name) const;  // first of that name, any case; "" when absent
  bool HasHeader(std::string_view name) const;
};

struct SoapReply {
  int status = 200;
  std::string body;
  std::string contentType = "application/soap+xml; charset=utf-8";
  HeaderList headers;                            // further header lines
  std::string lengthName = "Content-Length";     // spelling of the length field
  bool withLength = true;                        // false: no length field (the body ends at close)
  bool chunked = false;                          // Transfer-Encoding: chunked in 100-byte chunks
  std::optional<std::string> raw;                // sent exactly instead of a formatted reply
};

using SoapHandler = std::function<SoapReply(const SoapRequestRecord&)>;

struct FakeOnvifProfile {
  std::string name, token, encoding = "H264";
  int width = 1280, height = 720, fps = 25;
  std::string quality = "5.0";
  std::string sourceToken = "VideoSource_1";
  std::string ptzNodeToken = "PTZNode_1";
};

// Image values and their ranges (Min, Max) as the camera keeps them; SetImagingSettings changes
// the values.
struct FakeOnvifImaging {
  float brightness = 50, saturation = 50, contrast = 50, sharpness = 5;
  float brightnessRange[2] = {0, 100}, saturationRange[2] = {0, 100}, contrastRange[2] = {0, 100},
        sharpnessRange[2] = {0, 10};
  bool rejectSet = false;  // answer SetImagingSettings with a Fault
};

// What the canned replies say.
struct FakeOnvifIdentity {
  std::string manufacturer = "Acme Vision";
  std::string model = "AV-100";
  std::string firmware = "1.2.3";
  std::string serial = "SN0001";
  std::string hwAddress = "00:1a:2b:3c:4d:5e";
  // The device's UTC time (Year, Month, Day, Hour, Minute, Second).
  int utc[6] = {2024, 5, 17, 8, 30, 15};
  // Host written into the canned service addresses (a camera behind NAT names another address).
  std::string addressHost = "127.0.0.1";
  int inputs = 2, relays = 1;
  std::vector<FakeOnvifProfile> profiles = {
      {"MainStream", "Profile_1", "H264", 1920, 1080, 25, "6.0"},
      {"SubStream", "Profile_2", "JPEG", 640, 360, 10, "4.5"},
  };
  // The GetStreamUri answer (for every profile and protocol): a camera often names an address of
  // its own, not the one it was reached at.
  std::string streamUri = "rtsp://192.0.2.10:554/h264";
  FakeOnvifImaging imaging;
  // PTZ presets {name, token}; SetPreset adds "preset_<name>".
  std::vector<std::pair<std::string, std::string>> presets;
  // Relay output and digital input tokens.
  std::vector<std::string> relayTokens = {"RelayOutputToken_1"};
  std::vector<std::string> inputTokens = {"DigitalInputToken_1", "DigitalInputToken_2"};
};

class FakeOnvifDevice {
 public:
  FakeOnvifDevice();
  ~FakeOnvifDevice();
  FakeOnvifDevice(const FakeOnvifDevice&) = delete;
  FakeOnvifDevice& operator=(const FakeOnvifDevice&) = delete;

  int Port() const;
  // The canned replies: GetDeviceInformation, GetSystemDateAndTime, GetCapabilities,
  // GetNetworkInterfaces.
  void SetIdentity(FakeOnvifIdentity identity);
  FakeOnvifIdentity Identity();
  // The image values as SetImagingSettings left them.
  FakeOnvifImaging Imaging();
  // Answers an operation; a later handler for the same operation replaces the earlier one.
  void On(const std::string& operation, SoapHandler handler);
  // Answers everything no handler and no canned reply takes (default: a SOAP Fault, status 400).
  void OnAny(SoapHandler handler);

  // Authentication asked of every request but GetSystemDateAndTime (which ONVIF leaves open).
  // Basic / Digest: a 401 challenge without the right Authorization header. WS-Security: a 400
  // NotAuthorized fault without a valid UsernameToken; with alsoBasic a valid Basic header is
  // accepted in its place. A GetSystemDateAndTime that carries a UsernameToken has it judged as
  // any other request's (a token dated off the device's clock refused); an unsigned one is answered.
  void RequireBasic(std::string user, std::string password);
  void RequireDigest(std::string user, std::string password, DigestOptions options = {});
  void RequireWsSecurity(std::string user, std::string password, bool alsoBasic = false);
  // As a camera that checks the token's time: a Created more than seconds away from the device's
  // clock fails the token. That clock starts at the identity's utc when the identity is set (or
  // the fake is made) and runs on from there; GetSystemDateAndTime and the event replies tell it.
  void RejectCreatedOffBy(int seconds);
  // The device's clock is this machine's UTC clock plus offsetSeconds from now on (until the next
  // SetIdentity), running on from there.
  void SetClockFromMachine(int64_t offsetSeconds);
  // Moves the device's clock on, as if that much time had passed (a long connection in a short test).
  void AdvanceClock(int64_t seconds);
  // As some cameras do: GetSystemDateAndTime, too, asks for the login (WS-Security), so a device
  // time is only read by a request signed in time.
  void GuardSystemDateAndTime();
  void RequireNoAuth();

  // The events service (off until ServeEvents): GetCapabilities then names WSPullPointSupport, and
  // CreatePullPointSubscription (address ".../onvif/event_subscription_<n>", termination 600 s
  // after the device time), PullMessages, Renew and Unsubscribe are answered. A pull takes the
  // oldest queued answer; with none queued it waits up to emptyPullHoldMs for one, then answers
  // without notifications. Handlers set with On still win.
  void ServeEvents(int emptyPullHoldMs = 200);
  void QueuePull(SoapReply reply);
  size_t QueuedPulls();
  // A PullMessagesResponse (CurrentTime, TerminationTime) around the notifications.
  SoapReply PullReply(const std::vector<std::string>& notifications);
  // One NotificationMessage: topic text, a Source and a Data SimpleItem, the UtcTime when given.
  static std::string Notification(std::string_view topic, std::string_view sourceName, std::string_view sourceValue,
                                  std::string_view dataName, std::string_view dataValue,
                                  std::string_view utcTime = {});

  std::vector<SoapRequestRecord> Requests();
  std::vector<SoapRequestRecord> RequestsFor(std::string_view operation);
  size_t RequestCount();
  bool WaitForRequests(size_t count, int timeoutMs);
  void Clear();

  // Reply helpers.
  // A SOAP 1.2 envelope (prefix "SOAP-ENV", with the usual ONVIF namespace declarations tds, trt,
  // tt, timg, tptz, tmd, tev, wsnt, wsa5) around bodyXml.
  static std::string Envelope(std::string_view bodyXml);
  // A SOAP Fault with Sender and the subcode (e.g. "ter:NotAuthorized"), status 400.
  static SoapReply Fault(std::string_view subcode, std::string_view reason = "Sender not authorized", int status = 400);
  static SoapReply Ok(std::string_view bodyXml);
  // A GetNodeResponse of node PTZNode_1 (8 presets) whose SupportedPTZSpaces holds spacesXml.
  static SoapReply NodeReply(std::string_view spacesXml);
  // One space element of SupportedPTZSpaces ("ContinuousPanTiltVelocitySpace", ...) with its URI
  // and an X range, and a Y range when yMin < yMax.
  static std::string PtzSpace(std::string_view kind, std::string_view uri, float xMin, float xMax, float yMin = 0,
                              float yMax = 0);

 private:
  enum class Auth { None, Basic, Digest, WsSecurity };
  void Serve(TcpConnection& c);
  SoapReply Handle(const SoapRequestRecord& r);
  std::optional<SoapReply> Canned(const SoapRequestRecord& r);
  std::optional<SoapReply> CheckAuth(const SoapRequestRecord& r);
  std::optional<SoapReply> Events(const SoapRequestRecord& r, const FakeOnvifIdentity& id);
  // The device's clock at a moment, in milliseconds since 1970 (UTC).
  int64_t ClockMs(std::chrono::steady_clock::time_point at);
  // The device time now (plus seconds) as an xs:dateTime text.
  std::string DeviceTimeText(int plusSeconds);

  std::mutex m_mutex;
  std::condition_variable m_cv;
  std::vector<SoapRequestRecord> m_requests;
  std::map<std::string, SoapHandler> m_handlers;
  SoapHandler m_fallback;
  FakeOnvifIdentity m_identity;
  Auth m_auth = Auth::None;
  bool m_alsoBasic = false;
  int m_createdSkewSeconds = -1;  // -1: the token's time is not checked
  bool m_timeGuarded = false;
  // The device's clock: m_clockBaseMs at m_clockSetAt, running on from there.
  int64_t m_clockBaseMs = 0;
  std::chrono::steady_clock::time_point m_clockSetAt = std::chrono::steady_clock::now();
  std::string m_user, m_password;
  DigestOptions m_digest;
  bool m_events = false;
  int m_pullHoldMs = 200;
  std::deque<SoapReply> m_pulls;
  // Queued replies taken by a pull whose request is not in m_requests yet: they still count as
  // queued, so a test that sees none queued also sees the pull that took the last.
  size_t m_pullsTakenUnrecorded = 0;
  int m_subscriptions = 0;
  bool m_stopping = false;
  // Read by the connection threads (canned addresses), also while the destructor's reset of
  // m_server, which has already cleared the pointer, waits for them.
  std::atomic<int> m_port{0};
  std::unique_ptr<ScriptedTcpServer> m_server;  // last: its threads stop before the members go
};

// Answers to a write (a relay switched, say) and whether a device took it: only the 2xx ones whose
// body holds no Fault.
struct WriteReplyCase {
  const char* name;
  SoapReply reply;
  bool accepted;
};
std::vector<WriteReplyCase> WriteReplyCases();

// Formats a reply as the fake sends it.
std::string FormatSoapReply(const SoapReply& reply);
// Checks a UsernameToken of a request body: Base64(SHA-1(nonce + created + password)) against the
// Password of type PasswordDigest. Writes the token's user name.
bool VerifyUsernameToken(std::string_view body, const std::string& password, std::string* user,
                         std::string* created = nullptr);
// Seconds since 1970 of an xs:dateTime in UTC ("2024-05-17T08:30:15Z", fractions allowed); false
// when the text is no such time.
bool UtcSecondsOfDateTime(const std::string& text, int64_t* seconds);
// How far a request's token Created was from the device's clock when it arrived, in whole seconds
// (negative: behind); false when the request has no readable Created.
bool TokenOffsetSeconds(const SoapRequestRecord& r, int64_t* seconds);
// Base name of the Body's first element of a SOAP request body.
std::string SoapOperation(std::string_view body);

}  // namespace netdev_test
